// The decoder frozen at commit 6544584: src/vellox.cpp of that commit with
// its public operations renamed frozen_* (vellox_frozen.h). The speed work
// is held to it bit for bit by fuzz/differential_fuzzer.cpp. Made by
// tests/reference/freeze.sh; do not edit: run the script again.
// Changes made since, applied here as in the library
// (tests/reference/fixes/frozen/):
// packed-colour.diff: in the packed formats (RGB888, RGB565, RGB565_BE)
//   green is clamped once, as red and blue are; the planes keep their clamp
//   after each of green's two corrections, grey its luma.

// vellox: a baseline JPEG decoder for machines with very little memory.
//
// The file reads in the order a byte travels through the decoder:
//
//      control                          the caller's callback and options
//   1. input buffer and bit reader      callback -> 256-byte buffer -> bits
//   2. Huffman code tables              canonical codes: a lookup, then a length per test
//   3. table segments                   DHT, DQT (prescaled), DRI
//   4. frame and scan headers           SOF0, SOS
//   5. marker scanner                   SOI search, segment walk
//   6. frame geometry and scan set-up   MCU layout, counts, table checks
//   7. MCU coefficient decoder          Huffman symbols, DC/AC terms, restarts
//   8. inverse DCT                      scaled integer at full size; half, quarter size
//   9. colour and output                YCbCr -> RGB, planes or packed pixels
//  10. public operations                vellox_decode_init, vellox_decode_mcu,
//                                       vellox_skip_mcu, vellox_data_ended_early,
//                                       vellox_input_position
//
// All state is module-level and fixed: about 2.3 KB of RAM in all, the
// largest pieces being the 768-byte output, the 256-byte input buffer and
// the two 256-byte AC symbol arrays. Nothing is allocated, no floating point
// is used, and every name but the public operations has internal linkage.
//
// Names: module-level state is gCamelCase and says what it holds now
// (gMCUsLeft, gEndPhase); constants and constant tables are kCamelCase
// (kZigzagOrder, kPrescale); marker codes are M_ and the standard's name
// (M_SOF0); functions are lowerCamelCase verbs, and a read* function reads a
// whole segment or header. The public names alone carry vellox_ and VELLOX_.
//
// Arithmetic is exact to the bit: 16-bit values wrap as two's complement
// where the comments say so, products are formed in 32 bits, and right
// shifts of negative values floor. wrap16() is the one place where a wide
// value is cut to 16 bits.
//
// `int` may be 16 bits wide (8-bit AVR), so no intermediate value may rely on
// integer promotion to hold more than 16 bits: any sum or product that can
// pass 16 bits is formed in an explicit int32_t or uint32_t, and the output is
// the same on every target.

#include "vellox_frozen.h"

// The few small functions of the inner loops are inlined even where the
// compiler optimises for size (-Os), where a call costs more than their body;
// the rare way out of a clamp is kept out of line, and so are two start-up
// stages, which inlined into their one caller come out larger.
#if defined(__GNUC__)
#define VELLOX_INLINE inline __attribute__((always_inline))
#define VELLOX_RARE __attribute__((noinline, cold))
#define VELLOX_OUTLINE __attribute__((noinline))
#else
#define VELLOX_INLINE inline
#define VELLOX_RARE
#define VELLOX_OUTLINE
#endif

// A pixel's forming and storing are inlined into the pixel loops where the
// compiler optimises for speed; built for size they stay functions of their
// own, called from every loop.
#if defined(__OPTIMIZE_SIZE__)
#define VELLOX_PIXEL_INLINE inline
#else
#define VELLOX_PIXEL_INLINE VELLOX_INLINE
#endif

// Where the compiler optimises for speed, the loop over the eight outputs of
// a column is unrolled, so that they stay in registers; built for size, the
// loop stays.
#if (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)) && !defined(__OPTIMIZE_SIZE__)
#define VELLOX_UNROLL _Pragma("GCC unroll 8")
#else
#define VELLOX_UNROLL
#endif

// The constant tables live in flash on the AVR, which would otherwise copy
// them into RAM at start-up; elsewhere they are plain arrays. Where flash
// reaches past 64 KB the tables may lie beyond a 16-bit address (a firmware
// with large images in flash puts them there), so they are read with far
// addresses.
#if defined(__AVR__)
#include <avr/pgmspace.h>
#define VELLOX_FLASH PROGMEM
#if defined(__AVR_HAVE_ELPM__)
#define VELLOX_FLASH_BYTE(table, i) pgm_read_byte_far(pgm_get_far_address(table) + (i))
#else
#define VELLOX_FLASH_BYTE(table, i) pgm_read_byte(&(table)[i])
#endif
#else
#define VELLOX_FLASH
#define VELLOX_FLASH_BYTE(table, i) ((table)[i])
#endif

namespace {

// Cuts a wide value to its low 16 bits, read as two's complement.
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The fixed-point code relies on >> of a negative value taking the floor.
static_assert((-3 >> 1) == -2, "arithmetic right shift required");

// Marker codes (the second byte after 0xFF).
enum : uint8_t {
    M_TEM = 0x01,
    M_SOF0 = 0xC0, M_SOF1 = 0xC1, M_SOF2 = 0xC2, M_SOF3 = 0xC3,
    M_DHT = 0xC4,
    M_SOF5 = 0xC5, M_SOF6 = 0xC6, M_SOF7 = 0xC7,
    M_JPG = 0xC8,
    M_SOF9 = 0xC9, M_SOF10 = 0xCA, M_SOF11 = 0xCB,
    M_DAC = 0xCC,
    M_SOF13 = 0xCD, M_SOF14 = 0xCE, M_SOF15 = 0xCF,
    M_RST0 = 0xD0, M_RST7 = 0xD7,
    M_SOI = 0xD8, M_EOI = 0xD9, M_SOS = 0xDA, M_DQT = 0xDB, M_DRI = 0xDD,
    M_DHP = 0xDE, M_EXP = 0xDF,
    M_APP0 = 0xE0, M_APP1 = 0xE1, M_APP14 = 0xEE
};

// ---------------------------------------------------------------------------
// Control (two pointers, four bytes): the caller's byte supplier and the
// output options. gCallbackStatus keeps the latest failure of the callback in
// the current decode; the public operations report it in place of their own
// status. gImageOpen says whether the last vellox_decode_init succeeded, so
// that vellox_decode_mcu never decodes with another image's tables.
// ---------------------------------------------------------------------------

vellox_need_bytes_fn *gCallback;
void *gCallbackData;
uint8_t gCallbackStatus;
uint8_t gScaleShift;  // log2 of the scale's n: 0 full size, 1 half, 2 quarter, 3 eighth
uint8_t gOutFormat;   // VELLOX_OUT_* >> 2
uint8_t gImageOpen;

constexpr uint8_t kOutPlanes = VELLOX_OUT_PLANES >> 2;
constexpr uint8_t kOutRGB888 = VELLOX_OUT_RGB888 >> 2;
constexpr uint8_t kOutRGB565 = VELLOX_OUT_RGB565 >> 2;
constexpr uint8_t kOutRGB565BE = VELLOX_OUT_RGB565_BE >> 2;
constexpr uint8_t kOutGrey = VELLOX_OUT_GREY >> 2;

// ---------------------------------------------------------------------------
// 1. Input buffer and bit reader (271 bytes).
//
// gInBuf is refilled through the callback at offsets 4 to 255; offsets 0 to 3
// stay free in front of every fill so that up to two bytes read from the end
// of the previous fill can be pushed back. gInBufOfs and gInBufLeft are 8-bit
// and wrap with the buffer: a push-back after a full fill lands at offset 255.
//
// Two reading modes. Marker mode returns bytes as they are (headers, marker
// search). Entropy mode turns FF 00 into one 0xFF and stops in front of any
// other marker, yielding 1-bits without consuming it, so that the restart
// handling finds the marker next in the buffer.
//
// When the callback delivers nothing, the input reads as FF D9 FF D9 ... (an
// end-of-image marker over and over), so every search comes to an end.
//
// The bit window: bits 15..8 of gBitBuf always hold the next 8 bits of the
// stream (a look-ahead byte), followed by gBitsLeft further valid bits; all
// bits below those are 0. gBitsLeft is 0 to 7 between reads.
//
// Data that ends early. The 1-bits read in front of a marker, or in place of
// missing input, are stand-ins: once one such octet has entered the window in
// entropy mode, every later one does too until the next priming, because the
// marker is never consumed there. So the stand-in bits are always the last
// gStandInBits bits of the window, and the entropy decoder has used one of
// them exactly when gStandInBits exceeds the 8 + gBitsLeft valid bits left
// after a read. Counting happens only where a stand-in octet is made, and
// the comparison once per MCU: the per-bit path pays nothing.
// ---------------------------------------------------------------------------

constexpr uint8_t kFillOffset = 4;   // bytes kept free for push-back
constexpr uint8_t kFillSize = 252;   // 256 - kFillOffset, asked of every fill
constexpr uint8_t kMarkerMode = 0;
constexpr uint8_t kEntropyMode = 1;

uint8_t gInBuf[256];
uint8_t gInBufOfs;   // next byte to hand out
uint8_t gInBufLeft;  // bytes from gInBufOfs on still to hand out
uint8_t gEndPhase;   // end-of-data phase: 0 -> next is 0xFF, 0xFF -> next is 0xD9
uint16_t gBitBuf;
uint8_t gBitsLeft;
uint8_t gInputEnded;   // the last byte handed out stood in for missing input
uint8_t gInputRanOut;  // a fill has come back empty since the reset
uint8_t gHeaderEnded;  // a header field was read from a stand-in byte
uint32_t gInputTotal;  // bytes the callback has delivered since the reset
uint8_t gStandInBits;  // stand-in bits loaded since the last priming, at most 16
uint8_t gEndedEarly;   // the entropy decoder has used a stand-in bit

// 16 already exceeds the 15 valid bits the window can hold between reads, so
// counting further stand-in octets would change no comparison.
constexpr uint8_t kStandInCap = 16;

void fillInBuf()
{
    gInBufOfs = kFillOffset;
    gInBufLeft = 0;
    uint8_t status = gCallback(&gInBuf[kFillOffset], kFillSize, &gInBufLeft, gCallbackData);
    // Values below 64 would read as the decoder's own statuses (1 as a
    // finished image): report them as a failure of the callback.
    if (status)
        gCallbackStatus = status < VELLOX_CALLBACK_CODE_FIRST
                              ? static_cast<uint8_t>(VELLOX_CALLBACK_FAILED)
                              : status;
    // A callback that claims more than it was asked for must not make the
    // reader walk past the end of the buffer.
    if (gInBufLeft > kFillSize)
        gInBufLeft = kFillSize;
    gInputTotal += gInBufLeft;
}

// The buffer has run empty: refill it, or hand out the end-of-data bytes.
uint8_t getCharRefilling()
{
    fillInBuf();
    if (!gInBufLeft) {
        gInputEnded = gInputRanOut = 1;
        gEndPhase = static_cast<uint8_t>(~gEndPhase);
        return gEndPhase ? 0xFF : M_EOI;
    }
    gInputEnded = 0;
    gInBufLeft--;
    return gInBuf[gInBufOfs++];
}

inline uint8_t getChar()
{
    if (!gInBufLeft)
        return getCharRefilling();
    gInBufLeft--;
    return gInBuf[gInBufOfs++];
}

// Pushes one byte back in front of the next; pushes are last in, first out.
void stuffChar(uint8_t c)
{
    gInBuf[--gInBufOfs] = c;
    gInBufLeft++;
}

// In entropy mode, what an 0xFF stands for: itself when stuffed, else the
// 1-bits in front of a marker.
uint8_t octetAfterFF()
{
    uint8_t d = getChar();
    if (d == 0)
        return 0xFF;  // stuffed FF 00
    // A marker: leave it next in the buffer and read 1-bits in front of it.
    stuffChar(d);
    stuffChar(0xFF);
    if (gStandInBits < kStandInCap)
        gStandInBits = static_cast<uint8_t>(gStandInBits + 8);
    return 0xFF;
}

VELLOX_INLINE uint8_t getOctet(uint8_t mode)
{
    uint8_t c = getChar();
    if (mode == kMarkerMode || c != 0xFF)
        return c;
    return octetAfterFF();
}

// A working copy of the bit window, kept in registers while a block is
// decoded: `valid` bits at the top of `bits` (8 + gBitsLeft when loaded),
// 0s below them.
struct BitWindow {
    uint32_t bits;
    uint8_t valid;
};

VELLOX_INLINE BitWindow loadWindow() { return {uint32_t{gBitBuf} << 16, static_cast<uint8_t>(8 + gBitsLeft)}; }

VELLOX_INLINE void storeWindow(const BitWindow &w)
{
    gBitBuf = static_cast<uint16_t>(w.bits >> 16);
    gBitsLeft = static_cast<uint8_t>(w.valid - 8);
}

uint32_t withOctet(uint32_t bits, uint8_t valid, uint8_t mode)
{
    return bits | uint32_t{getOctet(mode)} << (24 - valid);
}

// Fetches octets until n bits (at most 17) can be taken with 8 left over. So
// an octet is fetched only as the window would otherwise drop below 8 bits,
// exactly where a reader taking one bit at a time fetches it.
VELLOX_INLINE void fill(BitWindow &w, uint8_t n, uint8_t mode)
{
    while (w.valid < n + 8) {
        w.bits = withOctet(w.bits, w.valid, mode);
        w.valid = static_cast<uint8_t>(w.valid + 8);
    }
}

// The next n bits (1 to 16), most significant first, right-aligned.
VELLOX_INLINE uint16_t take(BitWindow &w, uint8_t n, uint8_t mode)
{
    fill(w, n, mode);
    uint16_t r = static_cast<uint16_t>(w.bits >> (32 - n));
    w.bits <<= n;
    w.valid = static_cast<uint8_t>(w.valid - n);
    return r;
}

// Header fields, in marker mode: the next byte, or big-endian 16-bit word.
// Headers are read in whole bytes only, so between these reads the window
// holds just the look-ahead byte, with no bits left over.
uint8_t getByte()
{
    uint8_t c = static_cast<uint8_t>(gBitBuf >> 8);
    gHeaderEnded = static_cast<uint8_t>(gHeaderEnded | gInputEnded);  // c stood in
    gBitBuf = static_cast<uint16_t>(uint16_t{getChar()} << 8);
    return c;
}

uint16_t getWord()
{
    uint16_t high = getByte();
    return static_cast<uint16_t>(high << 8 | getByte());
}

// Whatever the window held, afterwards it holds the next octet in its top
// byte and nothing below. The bits dropped here were never used, so the
// stand-in count starts afresh.
void primeBits(uint8_t mode)
{
    gStandInBits = 0;
    gBitBuf = static_cast<uint16_t>(uint16_t{getOctet(mode)} << 8);
    gBitsLeft = 0;
}

// Called once, right after the scan header: the window has already taken the
// first byte of the entropy-coded data in marker mode. Hand it back and read
// it again in entropy mode, so that FF 00 or a marker right at the start of
// the data is seen for what it is.
// When the input ended inside the scan header, that byte is an end-of-input
// byte: it reads back as data, but stands in all the same.
void fixInBuffer()
{
    uint8_t standIn = gInputEnded;
    stuffChar(static_cast<uint8_t>(gBitBuf >> 8));
    primeBits(kEntropyMode);
    if (standIn)
        gStandInBits = 8;
}

// Called after each MCU's reads: a stand-in bit that has left the window was
// used by the entropy decoder (only priming drops bits unused, and it resets
// the count).
void noteStandInsUsed()
{
    if (gStandInBits > 8 + gBitsLeft)
        gEndedEarly = 1;
}

// ---------------------------------------------------------------------------
// 2. Huffman code tables (272 bytes of code tables, 544 of symbols).
//
// A canonical code is kept in two parts. Codes of up to 5 bits, the common
// ones, are looked up by the window's next 5 bits in a 32-entry table that
// gives the code's length and its symbol's position. Longer codes are kept,
// for each length from 6 on, as the largest code of that length aligned to
// the top of 16 bits, and the offset from a code to its symbol's position;
// decoding tries those lengths in turn, from the shortest with codes, each
// with one comparison of the window's top 16 bits: they hold a code of
// length n when they are not above the bound of length n, since every
// shorter code has been ruled out. A length without codes repeats the bound
// before it, which the window has already passed, and the bound after length
// 16 (0xFFFF) ends every search.
//
// The lookup table is built by running that same search over the 32
// patterns, so the two parts agree for every table huffCreate builds,
// oversubscribed ones included. For every such table a code that passed all
// shorter lengths is never below the first code of its length, so a symbol
// position stays below the table's number of codes (at most 12 for DC, with
// 16-byte arrays, and 255 for AC, with 256-byte arrays), and below 32 for a
// code of up to 5 bits: the codes before it cover separate ranges of the
// patterns below it.
// ---------------------------------------------------------------------------

constexpr uint8_t kMaxCodeLength = 16;
constexpr uint8_t kQuickBits = 5;                              // longest code looked up
constexpr uint8_t kQuickPosition = (1 << kQuickBits) - 1;      // a lookup entry's position bits
constexpr uint8_t kFirstLong = kQuickBits + 1;                 // shortest code searched for
constexpr uint8_t kLongLengths = kMaxCodeLength - kQuickBits;  // 6 to 16

struct HuffCodeTable {
    uint8_t quick[1 << kQuickBits];      // by the next 5 bits: length << 5 | symbol position;
                                         // 0 where the code is longer (or missing)
    uint16_t bound[kLongLengths + 1];    // largest code of length i + 6, left-aligned, 1s below
    uint8_t indexDelta[kLongLengths];    // symbol position less the code, modulo 256
    uint8_t firstLong;                   // first length to search: 6, or the shortest with
                                         // codes; 17 when there are none
};

constexpr uint16_t kNoCodes = 0xFFFF;

// A DC symbol is a size category, 0 to 11, so a DC table has at most 12
// codes; an AC table at most 255, so that a symbol's position fits a byte.
constexpr uint8_t kMaxDCCodes = 12;
constexpr uint8_t kMaxACCodes = 255;
constexpr uint16_t kDCSymbols = 16;   // room for a DC table's symbols
constexpr uint16_t kACSymbols = 256;  // and an AC table's

// Table t: DC 0, DC 1, AC 0, AC 1. The symbols of all four share one array,
// the two DC tables' first.
HuffCodeTable gHuffTab[4];
uint8_t gHuffVals[2 * kDCSymbols + 2 * kACSymbols];

uint8_t *huffValues(uint8_t t)
{
    return gHuffVals + (t < 2 ? kDCSymbols * t : 2 * kDCSymbols + kACSymbols * static_cast<uint8_t>(t - 2));
}

// The canonical code of the JPEG standard (ITU-T T.81, Annex C: Figures C.1
// to C.3): codes of each length in order, each length's first code twice
// the one after the last code of the length before. counts[i] is the number
// of codes of length i + 1. Complete, incomplete and oversubscribed codes are
// all built alike; only their total is limited. A length whose largest code
// comes to 0xFFFF, which only a table with too many codes reaches, counts as
// having none.
void huffCreate(const uint8_t *counts, HuffCodeTable *table)
{
    uint16_t code = 0;  // first code of the length, wrapping like the codes
    uint8_t index = 0;  // symbol position of that code
    uint16_t bound = 0;
    table->firstLong = kMaxCodeLength + 1;
    for (uint8_t p = 0; p < (1 << kQuickBits); p++)
        table->quick[p] = 0;
    for (uint8_t length = 1; length <= kMaxCodeLength; length++) {
        uint8_t n = counts[length - 1];
        uint8_t delta = static_cast<uint8_t>(index - code);
        if (n) {
            uint16_t last = static_cast<uint16_t>(code + n - 1);
            if (last != kNoCodes) {
                if (table->firstLong > kMaxCodeLength)
                    table->firstLong = length < kFirstLong ? kFirstLong : length;
                // Past 16 bits every pattern of this length is a code.
                uint32_t above = (uint32_t{last} + 1) << (kMaxCodeLength - length);
                bound = above > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(above - 1);
            }
            index = static_cast<uint8_t>(index + n);
            code = static_cast<uint16_t>(code + n);
        }
        if (length >= kFirstLong) {
            table->bound[length - kFirstLong] = bound;
            table->indexDelta[length - kFirstLong] = delta;
        } else if (table->firstLong <= kMaxCodeLength) {
            // The search at this length, over the patterns not yet matched.
            for (uint8_t p = 0; p < (1 << kQuickBits); p++) {
                uint16_t top = static_cast<uint16_t>(p << (16 - kQuickBits));
                uint8_t position = static_cast<uint8_t>((top >> (16 - length)) + delta);
                if (!table->quick[p] && top <= bound)
                    table->quick[p] =
                        static_cast<uint8_t>(length << kQuickBits | (position & kQuickPosition));
            }
        }
        code = static_cast<uint16_t>(code << 1);
    }
    table->bound[kLongLengths] = 0xFFFF;
}

// ---------------------------------------------------------------------------
// 3. Table segments: DHT, DQT, DRI (260 bytes).
//
// Tables accumulate over the header segments; a table defined again replaces
// the earlier one. The validity masks, cleared by every decode's reset, say
// which tables this image has defined: table contents are never cleared.
// Quantisation tables are stored in zigzag order, already multiplied by the
// inverse DCT's per-coefficient scale factors (kPrescale).
// ---------------------------------------------------------------------------

int16_t gQuant[2][64];
uint8_t gValidHuffTables;   // bit t: Huffman table t defined (DC 0, DC 1, AC 0, AC 1)
uint8_t gValidQuantTables;  // bit t: quantisation table t defined
uint16_t gRestartInterval;  // MCUs between restart markers; 0: none

// round(128 * a(u) * a(v)) in zigzag order, a(0) = 1, a(n) = sqrt(2) cos(n pi / 16).
const uint8_t kPrescale[64] VELLOX_FLASH = {
    128, 178, 178, 167, 246, 167, 151, 232, 232, 151, 128, 209, 219, 209, 128, 101,
    178, 197, 197, 178, 101, 69,  139, 167, 177, 167, 139, 69,  35,  96,  131, 151,
    151, 131, 96,  35,  49,  91,  118, 128, 118, 91,  49,  46,  81,  101, 101, 81,
    46,  42,  69,  79,  69,  42,  35,  54,  54,  35,  28,  37,  28,  19,  19,  10,
};

uint16_t maxHuffCodes(uint8_t t) { return t < 2 ? kMaxDCCodes : kMaxACCodes; }

void prescaleQuant(int16_t *table)
{
    for (uint8_t k = 0; k < 64; k++) {
        int32_t p = int32_t{VELLOX_FLASH_BYTE(kPrescale, k)} * table[k];
        table[k] = wrap16((p + 4) >> 3);
    }
}

// Bytes a table takes in its segment: DHT, its class and index byte and 16
// counts before its symbols; DQT, the precision and index byte and 64
// entries of one or two bytes.
constexpr uint16_t kDHTTableHeader = 1 + 16;
constexpr uint16_t kDQTTable8 = 1 + 64;
constexpr uint16_t kDQTTable16 = 1 + 2 * 64;

// A segment's opening: its length, which counts its own two bytes. False
// when it is below 2; otherwise *left is what follows.
bool openSegment(uint16_t *left)
{
    uint16_t length = getWord();
    *left = static_cast<uint16_t>(length - 2);
    return length >= 2;
}

vellox_status readDHTSegment()
{
    uint16_t left;
    if (!openSegment(&left))
        return VELLOX_DHT_BAD_LENGTH;
    while (left) {
        uint8_t b = getByte();
        if ((b & 0x0E) || (b >> 4) > 1)
            return VELLOX_DHT_BAD_SELECTOR;
        uint8_t t = static_cast<uint8_t>(((b >> 4) & 1) * 2 + (b & 1));
        gValidHuffTables = static_cast<uint8_t>(gValidHuffTables | (1u << t));

        uint8_t counts[16];
        uint16_t total = 0;
        for (uint8_t i = 0; i < 16; i++) {
            counts[i] = getByte();
            total = static_cast<uint16_t>(total + counts[i]);
        }
        if (total > maxHuffCodes(t))
            return VELLOX_DHT_TOO_MANY_CODES;

        uint8_t *values = huffValues(t);
        for (uint16_t i = 0; i < total; i++)
            values[i] = getByte();

        uint16_t used = static_cast<uint16_t>(kDHTTableHeader + total);
        if (left < used)
            return VELLOX_DHT_BAD_LENGTH;
        left = static_cast<uint16_t>(left - used);
        huffCreate(counts, &gHuffTab[t]);
    }
    return VELLOX_OK;
}

// The JPEG standard's default tables (T.81, Annex K.3), for scans whose
// tables the file leaves out, as camera MJPEG frames do: table 0 the
// luminance DC and AC tables, table 1 the chrominance ones. Each starts with
// its counts of codes by length. A DC table's symbols are the sizes 0 to 11
// in order. An AC table's symbols with codes of up to 15 bits follow its
// counts, each length's in ascending order, as the standard lists them; the
// 16-bit codes take every other AC symbol (end of block, sixteen zeros, and
// runs of 0 to 15 zeros before a size of 1 to 10) in ascending order.
const uint8_t kDefaultTables[] VELLOX_FLASH = {
    // DC 0
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    // DC 1
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    // AC 0
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
    0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42,
    0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82,
    // AC 1
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
    0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1,
    0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24,
    0x34, 0xE1, 0x25, 0xF1,
};

// Where AC table 1 starts in kDefaultTables; the others start 16 apart.
constexpr uint8_t kDefaultAC1At = 32 + 16 + 37;

// An AC symbol some code may stand for: end of block (0x00), sixteen zeros
// (0xF0), or a run of zeros before a size of 1 to 10.
bool isACSymbol(uint8_t s) { return s == 0x00 || s == 0xF0 || ((s & 15) >= 1 && (s & 15) <= 10); }

void loadDefaultTable(uint8_t t)
{
    const uint8_t at = t < 3 ? static_cast<uint8_t>(16 * t) : kDefaultAC1At;
    uint8_t counts[16];
    uint8_t shorter = 0;  // codes of up to 15 bits
    for (uint8_t i = 0; i < 16; i++) {
        counts[i] = VELLOX_FLASH_BYTE(kDefaultTables, static_cast<uint8_t>(at + i));
        if (i < 15)
            shorter = static_cast<uint8_t>(shorter + counts[i]);
    }
    uint8_t *values = huffValues(t);
    if (t < 2) {
        for (uint8_t i = 0; i < kMaxDCCodes; i++)
            values[i] = i;
    } else {
        uint8_t listed[32] = {};  // a bit per AC symbol already placed
        for (uint8_t i = 0; i < shorter; i++) {
            uint8_t s = VELLOX_FLASH_BYTE(kDefaultTables, static_cast<uint8_t>(at + 16 + i));
            values[i] = s;
            listed[s >> 3] = static_cast<uint8_t>(listed[s >> 3] | 1u << (s & 7));
        }
        uint8_t n = shorter;
        uint8_t s = 0;
        do {
            if (isACSymbol(s) && !(listed[s >> 3] & (1u << (s & 7))))
                values[n++] = s;
        } while (++s);
    }
    huffCreate(counts, &gHuffTab[t]);
}

vellox_status readDQTSegment()
{
    uint16_t left;
    if (!openSegment(&left))
        return VELLOX_DQT_BAD_LENGTH;
    while (left) {
        uint8_t b = getByte();
        uint8_t precision = static_cast<uint8_t>(b >> 4);  // 0: 8-bit entries, anything else: 16-bit
        uint8_t t = b & 0x0F;
        if (t > 1)
            return VELLOX_DQT_BAD_SELECTOR;
        gValidQuantTables = static_cast<uint8_t>(gValidQuantTables | (1u << t));

        int16_t *table = gQuant[t];
        for (uint8_t k = 0; k < 64; k++)
            table[k] = wrap16(precision ? getWord() : getByte());
        prescaleQuant(table);

        uint16_t used = precision ? kDQTTable16 : kDQTTable8;
        if (left < used)
            return VELLOX_DQT_TABLE_OVERRUN;
        left = static_cast<uint16_t>(left - used);
    }
    return VELLOX_OK;
}

vellox_status readDRISegment()
{
    if (getWord() != 4)
        return VELLOX_DRI_BAD_LENGTH;
    gRestartInterval = getWord();
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 4. Frame and scan headers (27 bytes).
//
// Per-component arrays are indexed by the component's position in the frame
// header; gCompList maps scan positions to frame positions. Each field is
// stored before it is tested and the first failing test ends the read.
// ---------------------------------------------------------------------------

constexpr uint16_t kMaxImageSize = 16384;

uint16_t gImageXSize, gImageYSize;
uint8_t gCompsInFrame;
uint8_t gCompIdent[3];
uint8_t gCompHSamp[3];
uint8_t gCompVSamp[3];
uint8_t gCompQuant[3];
uint8_t gCompsInScan;
uint8_t gCompList[3];
uint8_t gCompDCTab[3];
uint8_t gCompACTab[3];

// A progressive frame (SOF2) is shown from its first scan alone, which must
// code the DC terms of every component or of the luma alone, each the
// decoded value shifted left by gPointShift. A luma-only first scan shows as
// a greyscale image (gGreyPreview).
uint8_t gProgressive;
uint8_t gGreyPreview;
uint8_t gPointShift;

vellox_status readFrameHeader()
{
    uint16_t length = getWord();
    if (getByte() != 8)
        return VELLOX_SOF_BAD_PRECISION;
    gImageYSize = getWord();  // height comes first
    if (gImageYSize == 0 || gImageYSize > kMaxImageSize)
        return VELLOX_SOF_BAD_HEIGHT;
    gImageXSize = getWord();
    if (gImageXSize == 0 || gImageXSize > kMaxImageSize)
        return VELLOX_SOF_BAD_WIDTH;
    gCompsInFrame = getByte();
    if (gCompsInFrame > 3)
        return VELLOX_SOF_TOO_MANY_COMPONENTS;
    if (length != 8u + 3u * gCompsInFrame)
        return VELLOX_SOF_BAD_LENGTH;
    for (uint8_t i = 0; i < gCompsInFrame; i++) {
        gCompIdent[i] = getByte();
        uint8_t factors = getByte();
        gCompHSamp[i] = static_cast<uint8_t>(factors >> 4);
        gCompVSamp[i] = factors & 15;
        gCompQuant[i] = getByte();
        if (gCompQuant[i] > 1)
            return VELLOX_SOF_BAD_QUANT_SELECTOR;
    }
    return VELLOX_OK;
}

vellox_status readScanHeader()
{
    uint16_t length = getWord();
    gCompsInScan = getByte();
    if (length != 6u + 2u * gCompsInScan || gCompsInScan == 0 || gCompsInScan > 3)
        return VELLOX_SOS_BAD_LENGTH;

    bool frameOrder = true;  // the scan names the frame's components in the frame's order
    for (uint8_t i = 0; i < gCompsInScan; i++) {
        uint8_t selector = getByte();
        uint8_t tables = getByte();
        uint8_t c = 0;
        while (c < gCompsInFrame && gCompIdent[c] != selector)
            c++;
        if (c == gCompsInFrame)
            return VELLOX_SOS_BAD_COMPONENT;
        gCompList[i] = c;
        gCompDCTab[c] = static_cast<uint8_t>(tables >> 4);
        gCompACTab[c] = tables & 0x0F;
        frameOrder = frameOrder && c == i;
    }
    // The MCU decoder decodes every frame component as one interleaved scan,
    // its blocks in the frame's order, so a first scan that leaves one out
    // (one scan per component), names one twice or lists them in another
    // order would come out as garbage: refuse it.
    bool whole = gCompsInScan == gCompsInFrame && frameOrder;
    if (!whole && !gProgressive)
        return VELLOX_PARTIAL_SCAN;

    uint8_t spectralStart = getByte();
    uint8_t spectralEnd = getByte();
    uint8_t approximation = getByte();  // high and low bit positions
    if (!gProgressive)
        return VELLOX_OK;
    // The first scan of a progressive frame: a DC scan (the first or only
    // pass over its bits) of every component, or of the luma alone.
    gPointShift = approximation & 15;
    if (spectralStart || spectralEnd || approximation >> 4)
        return VELLOX_PROGRESSIVE;
    if (whole)
        return VELLOX_OK;
    if (gCompsInScan != 1 || gCompList[0] != 0)
        return VELLOX_PROGRESSIVE;
    gGreyPreview = 1;
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 5. Marker scanner (3 bytes: the application marks and the orientation).
//
// Everything here reads in marker mode. The walk dispatches table segments,
// skips what the decoder has no use for, refuses what it cannot decode, and
// stops at SOFn, SOI, EOI or SOS, whose code it hands back.
//
// Three application segments are read on the way. Two tell whether three
// components are RGB or YCbCr: a JFIF APP0 (data beginning "JFIF\0")
// promises YCbCr, and an Adobe APP14 (data beginning "Adobe", at least 12
// bytes) names the colour transform in its data byte 11, 0 meaning none. A
// shorter "Adobe" segment says nothing; of several, the last one counts. The
// first Exif APP1 (data beginning "Exif\0\0", then a TIFF header) gives the
// orientation: tag 0x0112 of the first directory (IFD0), read forward only
// and never past the segment, whatever its offsets say. Anything it cannot
// read there leaves the orientation 0; the segment is passed over alike.
// ---------------------------------------------------------------------------

// Bytes searched for the start-of-image marker after the first two: enough
// for the junk some files carry in front (a header of a container, a
// padding block), little enough that any input ends the search at once.
constexpr uint16_t kSOISearchLimit = 4095;

constexpr uint8_t kSawJFIF = 1;
constexpr uint8_t kSawAdobe = 2;
constexpr uint8_t kSawExif = 4;
constexpr uint8_t kAdobeTransformAt = 11;  // data offset of the transform byte

uint8_t gAppMarks;        // kSawJFIF, kSawAdobe, kSawExif
uint8_t gAdobeTransform;  // of the last Adobe APP14
uint8_t gOrientation;     // of the first Exif APP1: 1 to 8, or 0

// The next marker code: skips stray bytes, FF 00 pairs and FF fill bytes.
uint8_t nextMarker()
{
    for (;;) {
        uint8_t c;
        do
            c = getByte();
        while (c != 0xFF);
        do
            c = getByte();
        while (c == 0xFF);
        if (c)
            return c;
    }
}

vellox_status skipSegment()
{
    uint16_t left;
    if (!openSegment(&left))
        return VELLOX_SEGMENT_BAD_LENGTH;
    for (; left; left--)
        getByte();
    return VELLOX_OK;
}

// A segment's data read byte by byte, never past its end: a read beyond it
// gives 0 and marks the data as short.
struct SegmentData {
    uint16_t left;
    bool ranShort;
};

uint8_t nextByte(SegmentData &d)
{
    if (!d.left) {
        d.ranShort = true;
        return 0;
    }
    d.left--;
    return getByte();
}

// An n-byte field of TIFF data, little-endian or big-endian.
uint32_t nextField(SegmentData &d, bool littleEndian, uint8_t n)
{
    uint32_t v = 0;
    for (uint8_t i = 0; i < n; i++) {
        uint32_t b = nextByte(d);
        v = littleEndian ? v | b << (8 * i) : v << 8 | b;
    }
    return v;
}

// TIFF constants: the header's size and magic number, the orientation tag
// and the SHORT type it must have.
constexpr uint32_t kTIFFHeaderSize = 8;
constexpr uint16_t kTIFFMagic = 42;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTIFFShort = 3;
constexpr uint8_t kIFDEntrySize = 12;  // tag, type, count, value

// The orientation in the TIFF data that follows "Exif\0" (its second 0
// first), or 0.
uint8_t readOrientation(SegmentData &d)
{
    uint8_t order = nextByte(d);  // the second 0 of the identifier
    if (order)
        return 0;
    order = nextByte(d);
    if (nextByte(d) != order || (order != 'I' && order != 'M'))
        return 0;
    const bool little = order == 'I';
    if (nextField(d, little, 2) != kTIFFMagic)
        return 0;
    uint32_t ifd = nextField(d, little, 4);  // from the TIFF header's start
    if (ifd < kTIFFHeaderSize)
        return 0;  // behind what has been read
    for (uint32_t at = kTIFFHeaderSize; at < ifd && !d.ranShort; at++)
        nextByte(d);
    uint16_t n = static_cast<uint16_t>(nextField(d, little, 2));
    if (uint32_t{n} * kIFDEntrySize > d.left)
        return 0;  // the entries run past the segment
    for (; n; n--) {
        uint32_t tag = nextField(d, little, 2);
        uint32_t type = nextField(d, little, 2);
        uint32_t count = nextField(d, little, 4);
        uint32_t value = nextField(d, little, 2);  // a SHORT stands first in the value field
        nextField(d, little, 2);
        if (tag == kOrientationTag)
            return type == kTIFFShort && count == 1 && value >= 1 && value <= 8
                       ? static_cast<uint8_t>(value)
                       : 0;
    }
    return 0;
}

// The identifiers, "JFIF\0", "Adobe" and "Exif\0", as their first four bytes
// read big-endian and their fifth: numbers in the code rather than strings,
// which some targets would copy into RAM.
constexpr uint32_t kJFIFId = 0x4A464946;   // "JFIF"
constexpr uint32_t kAdobeId = 0x41646F62;  // "Adob"
constexpr uint32_t kExifId = 0x45786966;   // "Exif"
constexpr uint8_t kJFIFIdLast = 0;
constexpr uint8_t kAdobeIdLast = 'e';
constexpr uint8_t kExifIdLast = 0;

vellox_status readAppSegment(uint8_t code)
{
    SegmentData d{0, false};
    if (!openSegment(&d.left))
        return VELLOX_SEGMENT_BAD_LENGTH;
    const uint32_t id = nextField(d, false, 4);
    const uint8_t idLast = nextByte(d);
    if (!d.ranShort) {
        if (code == M_APP0 && id == kJFIFId && idLast == kJFIFIdLast) {
            gAppMarks = static_cast<uint8_t>(gAppMarks | kSawJFIF);
        } else if (code == M_APP14 && id == kAdobeId && idLast == kAdobeIdLast) {
            uint8_t transform = 0;
            for (uint8_t i = 5; i <= kAdobeTransformAt; i++)
                transform = nextByte(d);
            if (!d.ranShort) {
                gAppMarks = static_cast<uint8_t>(gAppMarks | kSawAdobe);
                gAdobeTransform = transform;
            }
        } else if (code == M_APP1 && id == kExifId && idLast == kExifIdLast && !(gAppMarks & kSawExif)) {
            gAppMarks = static_cast<uint8_t>(gAppMarks | kSawExif);
            gOrientation = readOrientation(d);
        }
    }
    while (d.left)
        nextByte(d);
    return VELLOX_OK;
}

vellox_status processMarkers(uint8_t *marker)
{
    for (;;) {
        uint8_t code = nextMarker();
        vellox_status status;
        switch (code) {
        case M_TEM:
        case M_JPG:
            return VELLOX_UNEXPECTED_MARKER;
        case M_DAC:
            return VELLOX_ARITHMETIC_CODING;
        case M_DHP:
        case M_EXP:
            return VELLOX_UNSUPPORTED_FRAME;  // hierarchical
        case M_APP0:
        case M_APP1:
        case M_APP14:
            status = readAppSegment(code);
            break;
        case M_SOF0: case M_SOF1: case M_SOF2: case M_SOF3:
        case M_SOF5: case M_SOF6: case M_SOF7:
        case M_SOF9: case M_SOF10: case M_SOF11:
        case M_SOF13: case M_SOF14: case M_SOF15:
        case M_SOI: case M_EOI: case M_SOS:
            *marker = code;
            return VELLOX_OK;
        case M_DHT:
            status = readDHTSegment();
            break;
        case M_DQT:
            status = readDQTSegment();
            break;
        case M_DRI:
            status = readDRISegment();
            break;
        default:
            if (code >= M_RST0 && code <= M_RST7)
                return VELLOX_UNEXPECTED_MARKER;
            status = skipSegment();  // reserved, DNL, APPn, JPGn, COM
            break;
        }
        if (status)
            return status;
    }
}

// Accepts FF D8 as the first two bytes whatever follows; found later, after
// leading bytes, it must be followed by 0xFF (the look-ahead byte, which is
// not consumed). An FF D9 met first ends the search, except as the first two
// bytes.
vellox_status locateSOIMarker()
{
    uint8_t prev = getByte();
    uint8_t cur = getByte();
    if (prev == 0xFF && cur == M_SOI)
        return VELLOX_OK;
    for (uint16_t i = 0; i < kSOISearchLimit; i++) {
        prev = cur;
        cur = getByte();
        if (prev != 0xFF)
            continue;
        if (cur == M_SOI)
            return (gBitBuf >> 8) == 0xFF ? VELLOX_OK : VELLOX_NO_SOI;
        if (cur == M_EOI)
            return VELLOX_NO_SOI;
    }
    return VELLOX_NO_SOI;
}

VELLOX_OUTLINE vellox_status locateSOFMarker()
{
    vellox_status status = locateSOIMarker();
    if (status)
        return status;
    gHeaderEnded = 0;  // from here on, input that ends is no longer "not a JPEG"
    uint8_t marker;
    status = processMarkers(&marker);
    if (status)
        return status;
    switch (marker) {
    case M_SOF0:
    case M_SOF1: return readFrameHeader();  // extended, but 8-bit Huffman: the same decoding
    case M_SOF2: {
        // Shown at 1/8 only; at other scales refused once its size is known.
        gProgressive = 1;
        vellox_status status = readFrameHeader();
        return status || gScaleShift == 3 ? status : static_cast<vellox_status>(VELLOX_PROGRESSIVE);
    }
    case M_SOF9: return VELLOX_ARITHMETIC_CODING;
    default: return VELLOX_UNSUPPORTED_FRAME;
    }
}

// Walks on to the scan header and reads it; any other stop of the walk (an
// end of image among them) is a marker where it may not stand.
vellox_status locateScanHeader()
{
    uint8_t marker;
    vellox_status status = processMarkers(&marker);
    if (status)
        return status;
    return marker == M_SOS ? readScanHeader() : static_cast<vellox_status>(VELLOX_UNEXPECTED_MARKER);
}

// ---------------------------------------------------------------------------
// 6. Frame geometry and scan set-up (17 bytes).
//
// The MCU layout follows from the sampling factors alone. One component is
// greyscale whatever its factors: a one-component scan is not interleaved, so
// each MCU is one 8x8 block. Three components are luma (Hy x Vy blocks) and
// two chroma components of Hc x Vc blocks each, every factor 1 or 2, chroma
// no finer than luma, at most the standard's 10 blocks in an MCU: so up to 8
// blocks, 4 luma and 2 + 2 chroma. The MCU is 8 Hy x 8 Vy pixels, its
// blocks come luma first, then Cb, then Cr, each group left to right and top
// to bottom, and a block at column x and row y of its group stands in the
// plane slot at 64 x + 128 y. A chroma block covers (Hy / Hc) x (Vy / Vc)
// times its own area, from its slot on. RGB components (decided once the
// scan header is known) share the luma's factors and go to their planes as
// luma does. The remaining-MCU count is 32 bits wide: a 16384 x 16384 frame
// has up to 2048 x 2048 MCUs.
// ---------------------------------------------------------------------------

constexpr uint8_t kMaxBlocksPerMCU = 10;

uint8_t gScanType;
uint8_t gBlocksPerMCU;
uint8_t gLumaH, gLumaV;      // luma blocks across and down (grey: 1 x 1)
uint8_t gChromaH, gChromaV;  // blocks of each chroma component (grey: 0 x 0)
uint8_t gColourRGB;          // three components coded as R, G, B
uint8_t gMCUWidth, gMCUHeight;
uint16_t gMCUsPerRow, gMCUsPerCol;
uint32_t gMCUsLeft;

// The MCU decoder's own set-up for a scan, with its state, and the output's.
void startScan();
void setOutput();

// Block b of an MCU: its frame component and its position in that
// component's group of blocks.
struct BlockPlace {
    uint8_t comp;
    uint8_t index;
};

BlockPlace placeOf(uint8_t b)
{
    uint8_t luma = static_cast<uint8_t>(gLumaH * gLumaV);
    if (b < luma)
        return {0, b};
    b = static_cast<uint8_t>(b - luma);
    uint8_t chroma = static_cast<uint8_t>(gChromaH * gChromaV);
    if (b < chroma)
        return {1, b};
    return {2, static_cast<uint8_t>(b - chroma)};
}

// Luma Hy x Vy, chroma Hc x Vc; chroma 0 x 0 for greyscale.
void setLayout(uint8_t hy, uint8_t vy, uint8_t hc, uint8_t vc)
{
    gLumaH = hy;
    gLumaV = vy;
    gChromaH = hc;
    gChromaV = vc;
    gBlocksPerMCU = static_cast<uint8_t>(hy * vy + 2 * hc * vc);
    if (!hc)
        gScanType = VELLOX_SCAN_GRAY;
    else if (hc < hy)
        gScanType = vc < vy ? VELLOX_SCAN_420 : VELLOX_SCAN_422;
    else
        gScanType = vc < vy ? VELLOX_SCAN_440 : VELLOX_SCAN_444;
    gMCUWidth = static_cast<uint8_t>(8 * hy);
    gMCUHeight = static_cast<uint8_t>(8 * vy);
}

bool factorIs1Or2(uint8_t f) { return f == 1 || f == 2; }

vellox_status initFrame()
{
    uint8_t hy = gCompHSamp[0], vy = gCompVSamp[0];
    uint8_t hc = 0, vc = 0;
    if (gCompsInFrame == 1) {
        if (hy < 1 || hy > 4 || vy < 1 || vy > 4)
            return VELLOX_BAD_SAMPLING;
        hy = vy = 1;
    } else if (gCompsInFrame == 3) {
        hc = gCompHSamp[1];
        vc = gCompVSamp[1];
        for (uint8_t c = 0; c < 3; c++)
            if (!factorIs1Or2(gCompHSamp[c]) || !factorIs1Or2(gCompVSamp[c]))
                return VELLOX_BAD_SAMPLING;
        if (gCompHSamp[2] != hc || gCompVSamp[2] != vc || hc > hy || vc > vy)
            return VELLOX_BAD_SAMPLING;
    } else {
        return VELLOX_BAD_COMPONENT_COUNT;
    }

    setLayout(hy, vy, hc, vc);
    if (gBlocksPerMCU > kMaxBlocksPerMCU)
        return VELLOX_BAD_SAMPLING;
    return VELLOX_OK;
}

// Sizes are at most 16384; the sums are formed in 32 bits all the same. An
// MCU is 8 or 16 pixels wide and high: 2^(2 + factor).
void countMCUs()
{
    gMCUsPerRow = static_cast<uint16_t>((uint32_t{gImageXSize} + gMCUWidth - 1) >> (2 + gLumaH));
    gMCUsPerCol = static_cast<uint16_t>((uint32_t{gImageYSize} + gMCUHeight - 1) >> (2 + gLumaV));
    gMCUsLeft = uint32_t{gMCUsPerRow} * gMCUsPerCol;
}

// Three components are RGB when no JFIF APP0 came before the scan and either
// the last Adobe APP14 says "no transform" or, with no Adobe APP14 at all,
// the component identifiers are 'R', 'G', 'B' in that order.
bool codedAsRGB()
{
    if (gCompsInFrame != 3 || (gAppMarks & kSawJFIF))
        return false;
    if (gAppMarks & kSawAdobe)
        return gAdobeTransform == 0;
    return gCompIdent[0] == 'R' && gCompIdent[1] == 'G' && gCompIdent[2] == 'B';
}

// Table t (DC 0, DC 1, AC 0, AC 1) as the file defined it, or else the
// standard's default one.
void useHuffTable(uint8_t t)
{
    if (!(gValidHuffTables & (1u << t))) {
        gValidHuffTables = static_cast<uint8_t>(gValidHuffTables | (1u << t));
        loadDefaultTable(t);
    }
}

// Only DC tables 0 and 1 and AC tables 0 and 1 exist; one that the file has
// not defined is the standard's default one. A progressive file's first scan
// codes DC terms alone and uses no AC table.
vellox_status checkHuffTables()
{
    for (uint8_t i = 0; i < gCompsInScan; i++) {
        uint8_t c = gCompList[i];
        uint8_t dc = gCompDCTab[c], ac = gCompACTab[c];
        if (dc > 1 || (!gProgressive && ac > 1))
            return VELLOX_MISSING_HUFF_TABLE;
        useHuffTable(dc);
        if (!gProgressive)
            useHuffTable(static_cast<uint8_t>(ac + 2));
    }
    return VELLOX_OK;
}

vellox_status checkQuantTables()
{
    for (uint8_t i = 0; i < gCompsInScan; i++) {
        uint8_t q = gCompQuant[gCompList[i]];  // 0 or 1: the frame header refuses others
        if (!(gValidQuantTables & (q ? 2 : 1)))
            return VELLOX_MISSING_QUANT_TABLE;
    }
    return VELLOX_OK;
}

VELLOX_OUTLINE vellox_status initScan()
{
    vellox_status status = locateScanHeader();
    if (status)
        return status;
    // RGB planes take their components as they are, so all three must be
    // sampled alike; the layout is then the luma's, scan type 4:4:4.
    if (codedAsRGB()) {
        if (gChromaH != gLumaH || gChromaV != gLumaV)
            return VELLOX_BAD_SAMPLING;
        if (gGreyPreview)
            return VELLOX_PROGRESSIVE;  // red alone is no picture
        gColourRGB = 1;
    }
    // The luma alone of a colour frame: its blocks come one by one in raster
    // order, and from here on the image is a greyscale one.
    if (gGreyPreview) {
        gCompsInFrame = 1;
        setLayout(1, 1, 0, 0);
    }
    countMCUs();
    status = checkHuffTables();
    if (status)
        return status;
    status = checkQuantTables();
    if (status)
        return status;
    setOutput();
    startScan();
    fixInBuffer();
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 7. MCU coefficient decoder (138 bytes).
//
// Decodes one MCU block by block into gCoeffBuf (natural order), each block
// handed to reconstruction as soon as it is complete; its symbols are
// decoded here with the code tables of section 2. A table selector is 0 or 1
// by now (the headers and the scan set-up refuse others); only its low bit is
// used, so no value can pick a table that does not exist. Restart markers are
// found by raw byte reads: entropy mode never consumes a marker, so the due
// one is still next in the buffer.
// ---------------------------------------------------------------------------

// Bytes searched for a due restart marker, the rest of the interval's data
// and fill bytes together. A sound interval leaves at most a few bytes in
// front of its marker, so this bound only keeps a corrupt file's search
// short: six input buffers' worth.
constexpr uint16_t kRestartSearchBudget = 1536;

// Zigzag position -> natural (row-major) position.
const uint8_t kZigzagOrder[64] VELLOX_FLASH = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

int16_t gCoeffBuf[64];
int16_t gLastDC[3];       // DC predictors, by frame component
uint16_t gRestartsLeft;   // MCUs before the next restart marker is due
uint16_t gNextRestartNum; // 0 to 7

void transformBlock(const BlockPlace &p, uint8_t rows);
bool outputUses(uint8_t comp);

// A restart interval (or the scan) begins: predictors at 0, the next restart
// marker due after gRestartInterval MCUs. (Without restarts the count is
// never read.)
void startInterval()
{
    gLastDC[0] = gLastDC[1] = gLastDC[2] = 0;
    gRestartsLeft = gRestartInterval;
}

void startScan()
{
    startInterval();
    gNextRestartNum = 0;
}

vellox_status processRestart()
{
    uint16_t budget = kRestartSearchBudget;  // shared by the two searches
    uint8_t c;
    // Skip whatever the bit reader left of the interval, up to the 0xFF.
    while ((c = getChar()) != 0xFF)
        if (--budget == 0)
            return VELLOX_BAD_RESTART;
    // Skip fill bytes; the first byte that is not 0xFF is the marker code.
    while (budget) {
        c = getChar();
        if (c != 0xFF)
            break;
        budget--;
    }
    if (!budget || c != M_RST0 + gNextRestartNum)
        return VELLOX_BAD_RESTART;

    startInterval();
    gNextRestartNum = (gNextRestartNum + 1) & 7;
    primeBits(kEntropyMode);
    return VELLOX_OK;
}

// The standard's DECODE procedure (T.81, Figure F.16), after a lookup for the
// short codes, with a whole length per comparison instead of a bit at a time:
// the bounds play the part of MAXCODE. Octets are fetched as soon as the
// length tried would leave the window below 8 bits, as many as that takes (a
// table's shortest code may be longer than the window): a code at least that
// long is certain to be consumed, so octets are fetched at the same points of
// the stream as by a reader taking one bit at a time. (The window always holds
// at least 8 bits, so the lookup itself never needs a fetch.) A bit pattern
// that matches no length takes a 17th bit and gives symbol 0: a DC difference
// of 0, or the end of an AC block.
VELLOX_INLINE uint8_t decodeSymbol(BitWindow &w, const HuffCodeTable *table, const uint8_t *values)
{
    uint8_t quick = table->quick[w.bits >> (32 - kQuickBits)];
    if (quick) {
        uint8_t len = static_cast<uint8_t>(quick >> kQuickBits);
        fill(w, len, kEntropyMode);
        w.bits <<= len;
        w.valid = static_cast<uint8_t>(w.valid - len);
        return values[quick & kQuickPosition];
    }
    uint8_t len = table->firstLong;
    const uint16_t *bound = &table->bound[len - kFirstLong];
    uint8_t reach = static_cast<uint8_t>(w.valid - 8);  // longest length with no fetch
    uint16_t top = static_cast<uint16_t>(w.bits >> 16);
    for (;; len++, bound++) {
        while (len > reach) {
            w.bits = withOctet(w.bits, w.valid, kEntropyMode);
            w.valid = static_cast<uint8_t>(w.valid + 8);
            reach = static_cast<uint8_t>(reach + 8);
            top = static_cast<uint16_t>(w.bits >> 16);
        }
        if (top <= *bound)
            break;
    }
    uint8_t symbol = 0;
    if (len <= kMaxCodeLength)
        symbol = values[static_cast<uint8_t>((w.bits >> (32 - len)) + table->indexDelta[len - kFirstLong])];
    w.bits <<= len;
    w.valid = static_cast<uint8_t>(w.valid - len);
    return symbol;
}

// EXTEND (T.81, Figure F.12): an s-bit x below 2^(s-1) stands for
// x - (2^s - 1). Sizes of 0 and above 15 leave x as it is.
int16_t huffExtend(uint16_t x, uint8_t s)
{
    if (s >= 1 && s <= 15 && x < (1u << (s - 1)))
        return wrap16(int32_t{x} + 1 - (int32_t{1} << s));
    return wrap16(x);
}

// Decodes the next block of frame component c into gCoeffBuf: dequantised
// coefficients in natural order, 0 elsewhere; with `dcOnly` the DC term
// alone is stored, though every code and every extra bit is still read. Bit
// r of *rows is set when row r of the block may hold a non-zero value.
vellox_status decodeBlock(uint8_t c, bool dcOnly, uint8_t *rows)
{
    const int16_t *q = gQuant[gCompQuant[c] & 1];
    if (!dcOnly)
        for (uint8_t i = 0; i < 64; i++)
            gCoeffBuf[i] = 0;

    BitWindow w = loadWindow();
    uint8_t t = gCompDCTab[c] & 1;
    const HuffCodeTable *table = &gHuffTab[t];
    const uint8_t *values = huffValues(t);
    vellox_status status = VELLOX_OK;
    uint8_t nonZeroRows = 1;
    uint8_t k = 0;  // zigzag position of the next coefficient
    do {
        uint8_t s = decodeSymbol(w, table, values);
        uint8_t size = s & 15;
        uint16_t x = size ? take(w, size, kEntropyMode) : 0;
        if (k == 0) {
            // The whole symbol is the size: one of 16 or more extends to x itself.
            int16_t dc = wrap16(int32_t{huffExtend(x, s)} + gLastDC[c]);
            gLastDC[c] = dc;
            if (gProgressive) {
                // A DC scan: the term alone, its low bits to come in later scans.
                gCoeffBuf[0] = wrap16(int32_t{wrap16(int32_t{dc} * (int32_t{1} << gPointShift))} * q[0]);
                break;
            }
            gCoeffBuf[0] = wrap16(int32_t{dc} * q[0]);
            t = static_cast<uint8_t>(2 + (gCompACTab[c] & 1));
            table = &gHuffTab[t];
            values = huffValues(t);
            k = 1;
            continue;
        }
        uint8_t run = static_cast<uint8_t>(s >> 4);
        if (size) {
            if (k + run > 63) {
                status = VELLOX_BAD_BLOCK;
                break;
            }
            k = static_cast<uint8_t>(k + run);
            if (!dcOnly) {
                uint8_t z = VELLOX_FLASH_BYTE(kZigzagOrder, k);
                gCoeffBuf[z] = wrap16(int32_t{huffExtend(x, size)} * q[k]);
                nonZeroRows = static_cast<uint8_t>(nonZeroRows | (1u << (z >> 3)));
            }
            k++;
        } else if (run == 15) {  // sixteen zeros
            if (k > 48) {
                status = VELLOX_BAD_BLOCK;
                break;
            }
            k = static_cast<uint8_t>(k + 16);
        } else {
            break;  // end of block (any run with size 0 but 15)
        }
    } while (k <= 63);
    storeWindow(w);
    *rows = nonZeroRows;
    return status;
}

// Decodes the next MCU into the output; when `skip` is set, reads it alike
// but makes no pixels.
vellox_status decodeNextMCU(bool skip = false)
{
    if (gRestartInterval) {
        if (!gRestartsLeft) {
            vellox_status status = processRestart();
            if (status)
                return status;
        }
        gRestartsLeft--;
    }

    for (uint8_t b = 0; b < gBlocksPerMCU; b++) {
        const BlockPlace p = placeOf(b);
        const bool made = !skip && outputUses(p.comp);
        uint8_t rows;
        vellox_status status = decodeBlock(p.comp, !made || gScaleShift == 3, &rows);
        if (status)
            return status;
        if (made)
            transformBlock(p, rows);
    }
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 8. Inverse DCT (no state of its own; rows in place in gCoeffBuf, samples
// into a plane or back into gCoeffBuf).
//
// A scaled transform of the Arai-Agui-Nakajima kind: the per-coefficient scale
// factors live in the prescaled quantisation tables, so each 8-point pass
// needs five multiplications by 8.8 fixed-point constants. The row pass works
// in 16 bits that wrap, its outputs stored back in place. The column pass
// works in 32 bits: the strong edges of low-quality images (black strokes on
// white at qualities 5 and 10) push its sums past 16 bits, where a wrap would
// turn black into white; without such overflow the two widths give the same
// samples. The prescaled input carries a gain of 16 and the two passes one of
// 8: the descale divides by 128, rounds, adds the level shift and clamps. Rows
// the coefficient decoder saw no value in stay zero and are skipped; a row or
// column with only its first term is flat.
// ---------------------------------------------------------------------------

// w * K / 256 for a constant K of 8 fractional bits, the floor taken after
// adding 128, formed in 32 bits.
inline int32_t imul(int32_t w, int32_t k) { return (w * k + 128) >> 8; }

// Out of range, which is rare: 0 below, 255 above.
VELLOX_RARE uint8_t saturate(int32_t a) { return a < 0 ? 0 : 255; }

// Takes a wide value, so that nothing out of range wraps into 0 to 255 on
// its way here.
VELLOX_INLINE uint8_t clamp(int32_t a) { return (a & ~0xFF) ? saturate(a) : static_cast<uint8_t>(a); }

// Samples from a column output: / 128 rounded, level shift, clamp.
constexpr int32_t kDescaleBias = 64 + (128 << 7);
uint8_t descale(int32_t t) { return clamp((t + kDescaleBias) >> 7); }

// The butterfly network on eight inputs p[0], p[stride] ... p[7 * stride].
// The row pass works in 16 bits that wrap, the column pass in 32.
// Sums and differences are formed in 32 bits either way: wrapping is
// arithmetic modulo 2^16, which sums and differences keep, so only the five
// values that are multiplied need cutting to 16 bits first; the caller cuts
// the outputs. The eight outputs are the even half plus or minus the odd.
inline void idctKernel(const int16_t *p, uint8_t stride, int32_t *out, bool wrap, int32_t bias)
{
    auto cut = [wrap](int32_t v) -> int32_t { return wrap ? wrap16(v) : v; };
    int32_t in0 = p[0], in1 = p[stride], in2 = p[2 * stride], in3 = p[3 * stride];
    int32_t in4 = p[4 * stride], in5 = p[5 * stride], in6 = p[6 * stride], in7 = p[7 * stride];

    int32_t dif53 = in5 - in3;
    int32_t sum53 = in5 + in3;
    int32_t sum17 = in1 + in7;
    int32_t dif17 = in1 - in7;
    int32_t k5 = imul(cut(dif53 - dif17), 196);          // 2 cos(3 pi / 8)
    int32_t k4 = imul(cut(dif17), 277) - k5;              // 1 / cos(pi / 8)
    int32_t k2 = k5 - imul(cut(dif53), 669);              // 1 / cos(3 pi / 8)
    int32_t odd0 = sum17 + sum53;
    int32_t odd1 = k4 - odd0;
    int32_t odd2 = imul(cut(sum17 - sum53), 362) - odd1;  // sqrt(2)
    int32_t odd3 = odd2 + k2;

    int32_t sum04 = in0 + in4 + bias;
    int32_t dif04 = in0 - in4 + bias;
    int32_t sum26 = in2 + in6;
    int32_t k1 = imul(cut(in2 - in6), 362) - sum26;       // sqrt(2)
    int32_t even0 = sum04 + sum26;
    int32_t even3 = sum04 - sum26;
    int32_t even1 = dif04 + k1;
    int32_t even2 = dif04 - k1;

    out[0] = even0 + odd0;
    out[1] = even1 + odd1;
    out[2] = even2 + odd2;
    out[3] = even3 - odd3;
    out[4] = even3 + odd3;
    out[5] = even2 - odd2;
    out[6] = even1 - odd1;
    out[7] = even0 - odd0;
}

VELLOX_INLINE bool acZero(const int16_t *p, uint8_t stride)
{
    return (p[stride] | p[2 * stride] | p[3 * stride] | p[4 * stride] | p[5 * stride] |
            p[6 * stride] | p[7 * stride]) == 0;
}

// Bit r of `rows` is clear when row r is all zero; it stays so.
void idctRows(uint8_t rows)
{
    for (int16_t *row = gCoeffBuf; rows; row += 8, rows = static_cast<uint8_t>(rows >> 1)) {
        if (!(rows & 1))
            continue;
        if (acZero(row, 1)) {  // a flat row: copy its DC term along
            for (uint8_t i = 1; i < 8; i++)
                row[i] = row[0];
            continue;
        }
        int32_t out[8];
        idctKernel(row, 1, out, true, 0);
        for (uint8_t i = 0; i < 8; i++)
            row[i] = wrap16(out[i]);
    }
}

// The samples of column c go to dst[c * step + r * stride], row r. With
// nothing below row 0 every column is flat.
void idctCols(uint8_t rows, uint8_t *dst, uint8_t step, uint8_t stride)
{
    for (uint8_t c = 0; c < 8; c++, dst += step) {
        const int16_t *col = gCoeffBuf + c;
        if (rows == 1 || acZero(col, 8)) {
            uint8_t s = descale(col[0]);
            for (uint8_t i = 0; i < 8; i++)
                dst[i * stride] = s;
            continue;
        }
        // The descale's rounding and level shift ride on the even half:
        // (t + 64) / 128 + 128 is (t + 64 + 128 * 128) / 128.
        int32_t t[8];
        idctKernel(col, 8, t, false, kDescaleBias);
        // One range test for the whole column; the samples are stored again,
        // clamped, only when it fails.
        int32_t any = 0;
        VELLOX_UNROLL
        for (uint8_t i = 0; i < 8; i++) {
            int32_t v = t[i] >> 7;
            any |= v;
            dst[i * stride] = static_cast<uint8_t>(v);
        }
        if (any & ~0xFF)
            for (uint8_t i = 0; i < 8; i++)
                dst[i * stride] = clamp(t[i] >> 7);
    }
}

// A chroma block's samples stay in gCoeffBuf: sample (r, c) in the first
// byte of coefficient (r, c), which only column c reads.
uint8_t *chromaSamples() { return reinterpret_cast<uint8_t *>(gCoeffBuf); }

// The reduced transforms. At half and quarter size a block gives 4 x 4 or
// 2 x 2 samples, each the mean of the 2 x 2 or 4 x 4 samples of the full
// size it stands for. With the prescaled input S(u) = a(u) F(u), a(u) =
// sqrt(2) cos(u pi / 16) (a(0) = 1), the mean of pairs is
//
//     out(m) = S(0) + sum over u of S(u) cos((2m + 1) u pi / 8),
//
// a 4-point transform of S(u) - S(8 - u), and the mean of fours
//
//     out(m) = S(0) +- (0.65328 (S(1) - S(7)) - 0.27060 (S(3) - S(5))),
//
// + for m = 0, - for m = 1 (the even terms cancel). A lone DC term passes
// unchanged, as through the full transform, so the same descale applies.

// One pass over in[0], in[stride] ... in[7 * stride]: `side` (4 or 2)
// outputs, out[0] to out[side - 1].
void idctReducedPass(const int16_t *in, uint8_t stride, uint8_t side, int32_t *out)
{
    const int32_t s0 = in[0];
    const int32_t d1 = int32_t{in[stride]} - in[7 * stride];
    const int32_t d3 = int32_t{in[3 * stride]} - in[5 * stride];
    if (side == 2) {
        const int32_t odd = imul(d1, 167) - imul(d3, 69);  // the two weights above
        out[0] = s0 + odd;
        out[1] = s0 - odd;
        return;
    }
    const int32_t d2 = int32_t{in[2 * stride]} - in[6 * stride];
    const int32_t even0 = s0 + imul(d2, 181);           // cos(pi / 4)
    const int32_t even1 = s0 - imul(d2, 181);
    const int32_t odd0 = imul(d1, 237) + imul(d3, 98);  // cos(pi / 8), cos(3 pi / 8)
    const int32_t odd1 = imul(d1, 98) - imul(d3, 237);
    out[0] = even0 + odd0;
    out[1] = even1 + odd1;
    out[2] = even1 - odd1;
    out[3] = even0 - odd0;
}

// Half and quarter size: `side` 4 or 2 samples a row and column. As at full
// size, the rows are transformed in place in 16 bits that wrap, the columns
// in 32; rows the coefficient decoder saw no value in stay zero, a row with
// only its first term is flat, and so is every column when only the first
// row has values.
void idctReduced(uint8_t rows, uint8_t side, uint8_t *dst, uint8_t step, uint8_t stride)
{
    const bool firstRowOnly = rows == 1;
    for (int16_t *row = gCoeffBuf; rows; row += 8, rows = static_cast<uint8_t>(rows >> 1)) {
        if (!(rows & 1))
            continue;
        int32_t out[4];
        if (acZero(row, 1))
            out[0] = out[1] = out[2] = out[3] = row[0];
        else
            idctReducedPass(row, 1, side, out);
        for (uint8_t i = 0; i < side; i++)
            row[i] = wrap16(out[i]);
    }
    for (uint8_t c = 0; c < side; c++, dst += step) {
        int32_t s[4];
        if (firstRowOnly)
            s[0] = s[1] = s[2] = s[3] = gCoeffBuf[c];
        else
            idctReducedPass(gCoeffBuf + c, 8, side, s);
        for (uint8_t m = 0; m < side; m++)
            dst[m * stride] = descale(s[m]);
    }
}

// The block's samples at the scale 1 / 2^shift, sample (r, c) at
// dst[c * step + r * stride]; at one eighth the one sample is the block's
// mean, which its DC term alone gives.
void inverseTransform(uint8_t shift, uint8_t rows, uint8_t *dst, uint8_t step, uint8_t stride)
{
    switch (shift) {
    case 0:
        idctRows(rows);
#if !defined(__OPTIMIZE_SIZE__)
        // Planes and the kept chroma, with their steps known to the compiler.
        if (step == 1 && stride == 8) {
            idctCols(rows, dst, 1, 8);
            break;
        }
        if (step == 2 && stride == 16) {
            idctCols(rows, dst, 2, 16);
            break;
        }
#endif
        idctCols(rows, dst, step, stride);
        break;
    case 1: idctReduced(rows, 4, dst, step, stride); break;
    case 2: idctReduced(rows, 2, dst, step, stride); break;
    default: *dst = descale(gCoeffBuf[0]); break;
    }
}

// ---------------------------------------------------------------------------
// 9. Colour conversion and output (768 bytes of output, 17 of its layout).
//
// One 768-byte buffer holds the MCU's output. As planes it is red, green and
// blue, 256 bytes each; each plane holds up to four 8x8 slots, offset 0 top
// left, 64 top right, 128 bottom left, 192 bottom right, rows of 8 bytes,
// and at a reduced scale a block's samples fill the top-left corner of its
// slot. Packed, it is the MCU's rows of pixels one after another. Either way
// a pixel has an address in the buffer (pixelAt), and its red, green and
// blue go to that address and 256 and 512 bytes beyond in planes, the next
// two bytes in RGB888. RGB565 and grey pixels are formed from all three and
// stored at the address.
//
// Blocks arrive luma first, then Cb, then Cr. A sample waits at its pixel
// for the rest of its pixel's components: luma at gLumaAt from the pixel's
// address (planes: green; RGB888: green's byte), and each Cb sample at gCbAt
// of the first pixel it covers. When the Cr block arrives, every pixel is
// formed once: red is luma plus the Cr offset, blue luma plus the Cb offset,
// green luma less the Cb offset, clamped, less the Cr offset, clamped again.
// That is the result of applying the corrections one after the other, each
// clamped at once. A chroma sample covers the 1x1, 2x1, 1x2 or 2x2 pixels it
// stands for at every scale, and its pixels lie gStepX and gStepY apart.
//
// The components of an RGB image go to their own channels; RGB565 and grey
// output keep red and green waiting and form each pixel when blue arrives.
// A greyscale image's samples are copied on to all three channels (at one
// eighth, in planes, they go to red alone).
// ---------------------------------------------------------------------------

uint8_t gMCUBuf[3 * 256];
constexpr uint8_t *gMCUBufR = gMCUBuf;
constexpr uint8_t *gMCUBufG = gMCUBuf + 256;
constexpr uint8_t *gMCUBufB = gMCUBuf + 512;

// Where a component's samples go, from the address of their pixel; or kHeld
// (kept in gCoeffBuf for the pixels to be formed from) or kUnused (read but
// not reconstructed: chroma in grey output).
constexpr uint16_t kHeld = 0xFFFF;
constexpr uint16_t kUnused = 0xFFFE;
uint16_t gCompAt[3];
uint16_t gLumaAt, gCbAt;   // where luma and Cb wait for a YCbCr pixel to be formed
uint8_t gPixelBytes;       // address step to the next pixel of a block across
uint8_t gRowBytes;         // and down
uint16_t gStepX, gStepY;   // from a pixel to its right and lower neighbour
uint8_t gChromaShift;      // the scale chroma is reconstructed at, as gScaleShift

// Whether a component's blocks are reconstructed at all.
bool outputUses(uint8_t comp) { return gCompAt[comp] != kUnused; }

// The address of the pixel at (x, y) of the MCU's output.
VELLOX_PIXEL_INLINE uint16_t pixelAt(uint8_t x, uint8_t y)
{
    if (gOutFormat != kOutPlanes)
        return static_cast<uint16_t>(y * gRowBytes + x * gPixelBytes);
    const uint8_t shift = static_cast<uint8_t>(3 - gScaleShift);
    const uint8_t m = static_cast<uint8_t>((1 << shift) - 1);
    return static_cast<uint16_t>(VELLOX_SLOT(x >> shift, y >> shift) + (y & m) * 8 + (x & m));
}

// The first pixel of block `index` of a group `across` (1 or 2) blocks wide.
uint16_t blockAt(uint8_t index, uint8_t across)
{
    const uint8_t shift = static_cast<uint8_t>(3 - gScaleShift);
    const uint8_t bx = across == 2 ? index & 1 : 0;
    const uint8_t by = across == 2 ? static_cast<uint8_t>(index >> 1) : index;
    return pixelAt(static_cast<uint8_t>(bx << shift), static_cast<uint8_t>(by << shift));
}

// BT.601 full range in 8.8 fixed point, each 0 at c = 128. The products reach
// 255 * 198, past a 16-bit int: they are formed in 32 bits.
int16_t cbGreen(uint8_t c) { return static_cast<int16_t>(((int32_t{c} * 88) >> 8) - 44); }       // 0.34414
int16_t cbBlue(uint8_t c) { return static_cast<int16_t>(c + ((int32_t{c} * 198) >> 8) - 227); }  // 1.772
int16_t crRed(uint8_t c) { return static_cast<int16_t>(c + ((int32_t{c} * 103) >> 8) - 179); }   // 1.402
int16_t crGreen(uint8_t c) { return static_cast<int16_t>(((int32_t{c} * 183) >> 8) - 91); }      // 0.71414

struct Chroma {
    int16_t red, blue, greenCb, greenCr;
};

Chroma chromaOf(uint8_t cb, uint8_t cr) { return {crRed(cr), cbBlue(cb), cbGreen(cb), crGreen(cr)}; }

// The output's shape, copied into registers for the pixel loops (stores into
// the buffer could otherwise alias the globals).
struct Shape {
    uint16_t lumaAt, cbAt, stepX, stepY;
    uint8_t format;
};

VELLOX_INLINE Shape outputShape() { return {gLumaAt, gCbAt, gStepX, gStepY, gOutFormat}; }

// Stores a finished pixel at p in the output format: F, or o.format where F
// is kAnyFormat. Planes put red, green and blue 256 bytes apart, RGB888 next
// to each other; RGB565 takes the top 5, 6 and 5 bits; grey weighs the three
// in 8.8 fixed point.
constexpr uint8_t kAnyFormat = 0xFF;

template <uint8_t F>
VELLOX_INLINE void putPixel(uint8_t *p, uint8_t r, uint8_t g, uint8_t b, const Shape &o)
{
    const uint8_t format = F == kAnyFormat ? o.format : F;
    if (format == kOutPlanes) {
        p[0] = r;
        p[256] = g;
        p[512] = b;
    } else if (format == kOutRGB888) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    } else if (format == kOutGrey) {
        p[0] = static_cast<uint8_t>((uint16_t{77} * r + uint16_t{150} * g + uint16_t{29} * b + 128) >> 8);
    } else {
        const uint16_t v = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        const uint8_t high = format & 1;  // RGB565 2, high byte first 3
        p[high ^ 1] = static_cast<uint8_t>(v >> 8);
        p[high] = static_cast<uint8_t>(v);
    }
}

// The pixel at p from its luma (waiting in green's place in planes and
// RGB888, in the pixel's first byte otherwise) and its chroma sample's
// offsets. The planes clamp green after each correction, the packed formats
// once.
template <uint8_t F>
VELLOX_PIXEL_INLINE void formPixel(uint8_t *p, const Chroma &k, const Shape &o)
{
    const uint8_t format = F == kAnyFormat ? o.format : F;
    const int16_t y = p[format == kOutPlanes ? 256 : format == kOutRGB888 ? 1 : 0];
    const uint8_t green = format == kOutPlanes ? clamp(clamp(y - k.greenCb) - k.greenCr) : clamp(y - k.greenCb - k.greenCr);
    putPixel<F>(p, clamp(y + k.red), green, clamp(y + k.blue), o);
}

// Chroma sample size in pixels: 2 where chroma has half the luma's blocks,
// unless it is reconstructed at twice the luma's scale.
uint8_t chromaSpanH() { return gChromaH < gLumaH && gChromaShift == gScaleShift ? 2 : 1; }
uint8_t chromaSpanV() { return gChromaV < gLumaV && gChromaShift == gScaleShift ? 2 : 1; }

// Chroma block `index` of its component, each sample on hx x vy pixels, over
// the pixels it covers from its block's first pixel on. Along a row the
// address steps by hx pixels, and is worked out afresh where a luma block
// begins (in planes, the next slot). Built for speed, the loop is made once
// for each output format; built for size, once for all.
template <uint8_t F>
void upsampleChromaAs(uint8_t index, bool cr)
{
    const Shape o = outputShape();
    const uint8_t hx = chromaSpanH(), vy = chromaSpanV();
    const uint8_t side = static_cast<uint8_t>(8 >> gChromaShift);
    const uint8_t shift = static_cast<uint8_t>(3 - gScaleShift);
    const uint8_t lumaEdge = static_cast<uint8_t>((1 << shift) - 1);
    const uint8_t step = static_cast<uint8_t>(hx * gPixelBytes);
    const uint8_t x0 = static_cast<uint8_t>(gChromaH == 2 ? (index & 1) << shift : 0);
    const uint8_t y0 = static_cast<uint8_t>((gChromaH == 2 ? index >> 1 : index) << shift);
    for (uint8_t r = 0; r < side; r++) {
        const uint8_t *sample = chromaSamples() + 16 * r;
        const uint8_t y = static_cast<uint8_t>(y0 + r * vy);
        uint8_t *p = gMCUBuf;
        for (uint8_t c = 0, x = x0; c < side; c++, x = static_cast<uint8_t>(x + hx), sample += 2) {
            p = (x & lumaEdge) ? p + step : gMCUBuf + pixelAt(x, y);
            if (!cr) {
                p[o.cbAt] = *sample;
                continue;
            }
            const Chroma k = chromaOf(p[o.cbAt], *sample);
            formPixel<F>(p, k, o);
            if (hx == 2)
                formPixel<F>(p + o.stepX, k, o);
            if (vy == 2) {
                formPixel<F>(p + o.stepY, k, o);
                if (hx == 2)
                    formPixel<F>(p + o.stepX + o.stepY, k, o);
            }
        }
    }
}

void upsampleChroma(uint8_t index, bool cr)
{
#if defined(__OPTIMIZE_SIZE__)
    upsampleChromaAs<kAnyFormat>(index, cr);
#else
    switch (gOutFormat) {
    case kOutPlanes: upsampleChromaAs<kOutPlanes>(index, cr); break;
    case kOutRGB888: upsampleChromaAs<kOutRGB888>(index, cr); break;
    case kOutRGB565: upsampleChromaAs<kOutRGB565>(index, cr); break;
    default: upsampleChromaAs<kOutRGB565BE>(index, cr); break;  // grey never forms colour
    }
#endif
}

// The pixels of a greyscale block (its samples at gLumaAt) or of an RGB
// block whose blue is held in gCoeffBuf (red and green at gCompAt[0] and
// [1]): formed over the block's side x side pixels from `first` on.
void finishBlock(uint16_t first, bool rgb)
{
    const Shape o = outputShape();
    const uint16_t redAt = gCompAt[0], greenAt = gCompAt[1];
    const uint8_t side = static_cast<uint8_t>(8 >> gScaleShift);
#if !defined(__OPTIMIZE_SIZE__)
    if (!rgb && o.format == kOutPlanes) {
        // Grey in planes, the common case: green's rows copied on to red and
        // blue. (Built for size, the loop below does it.)
        if (side == 8) {  // a whole slot
            for (uint8_t i = 0; i < 64; i++)
                gMCUBufR[first + i] = gMCUBufB[first + i] = gMCUBufG[first + i];
            return;
        }
        for (uint8_t r = 0; r < side; r++) {
            const uint16_t row = static_cast<uint16_t>(first + 8 * r);
            for (uint8_t c = 0; c < side; c++)
                gMCUBufR[row + c] = gMCUBufB[row + c] = gMCUBufG[row + c];
        }
        return;
    }
#endif
    for (uint8_t r = 0; r < side; r++) {
        const uint8_t *blue = chromaSamples() + 16 * r;
        uint8_t *p = gMCUBuf + first + uint16_t{r} * gRowBytes;
        for (uint8_t c = 0; c < side; c++, blue += 2, p += gPixelBytes) {
            const uint8_t y = p[o.lumaAt];
            putPixel<kAnyFormat>(p, rgb ? p[redAt] : y, rgb ? p[greenAt] : y, rgb ? *blue : y, o);
        }
    }
}

// Reconstructs a decoded block into the output, and forms the pixels it
// completes.
void transformBlock(const BlockPlace &p, uint8_t rows)
{
    const uint16_t at = gCompAt[p.comp];  // never kUnused: those blocks are only read
    if (at == kHeld) {
        inverseTransform(gColourRGB ? gScaleShift : gChromaShift, rows, chromaSamples(), 2, 16);
        if (gColourRGB)
            finishBlock(blockAt(p.index, gLumaH), true);
        else
            upsampleChroma(p.index, p.comp == 2);
        return;
    }
    const uint16_t first = blockAt(p.index, gLumaH);
    inverseTransform(gScaleShift, rows, gMCUBuf + first + at, gPixelBytes, gRowBytes);
    if (gScanType == VELLOX_SCAN_GRAY && gOutFormat != kOutGrey && at == gLumaAt)
        finishBlock(first, false);
}

// Where each component's samples go, for the output options and the image's
// colour model: set once the scan header is known.
void setOutput()
{
    const uint8_t side = static_cast<uint8_t>(8 >> gScaleShift);
    const bool planes = gOutFormat == kOutPlanes;
    gPixelBytes = planes ? 1 : gOutFormat == kOutRGB888 ? 3 : gOutFormat == kOutGrey ? 1 : 2;
    gRowBytes = static_cast<uint8_t>(planes ? 8 : gPixelBytes * side * gLumaH);
    const uint16_t channelStride = planes ? 256 : 1;  // red, green, blue 0, 1, 2 strides apart
    gStepX = pixelAt(1, 0);
    gStepY = pixelAt(0, 1);
    // RGB888 and planes keep luma in green and Cb in blue; the two-byte
    // formats in their two bytes; grey's luma is its output.
    gLumaAt = gOutFormat <= kOutRGB888 ? channelStride : 0;
    gCbAt = gOutFormat <= kOutRGB888 ? static_cast<uint16_t>(2 * channelStride) : 1;
    // At half and quarter size, 4:2:0 chroma is reconstructed at twice the
    // luma's scale, a sample for each pixel, as libjpeg-turbo does: the
    // block has the detail for it, and replicating a sample over 2 x 2
    // pixels of a reduced image would blur colour twice as much as at full
    // size. One eighth keeps its one sample per block.
    gChromaShift = gScanType == VELLOX_SCAN_420 && (gScaleShift == 1 || gScaleShift == 2)
                       ? static_cast<uint8_t>(gScaleShift - 1)
                       : gScaleShift;
    gCompAt[0] = gLumaAt;
    gCompAt[1] = gCompAt[2] = gOutFormat == kOutGrey ? kUnused : kHeld;
    if (gScanType == VELLOX_SCAN_GRAY && planes && gScaleShift == 3)
        gCompAt[0] = 0;  // one eighth in planes: grey goes to red alone
    if (gColourRGB) {
        // Red and green go to their channels (grey output keeps them in the
        // buffer's second and third 256 bytes, past every pixel); blue to
        // its channel where it has one.
        const bool packedLate = gOutFormat >= kOutRGB565;
        const uint16_t stride = gOutFormat == kOutGrey ? 256 : channelStride;
        gCompAt[0] = gOutFormat == kOutGrey ? 256 : 0;
        gCompAt[1] = static_cast<uint16_t>(gCompAt[0] + stride);
        gCompAt[2] = packedLate ? kHeld : static_cast<uint16_t>(2 * stride);
    }
}

// ---------------------------------------------------------------------------
// 10. Public operations.
//
// The reset clears the frame and scan description, the table masks, the
// colour marks, the restart interval, the bit reader and the ended-early
// flag; tables, planes and the rest keep their contents, unread until this
// image writes them. After each stage of the start-up, and after each MCU, a
// callback failure is reported in place of the stage's own status. No MCU is
// decoded unless the last start-up succeeded.
// ---------------------------------------------------------------------------

void init()
{
    gImageXSize = gImageYSize = 0;
    gCompsInFrame = 0;
    gRestartInterval = 0;
    gCompsInScan = 0;
    gValidHuffTables = gValidQuantTables = 0;
    gAppMarks = 0;
    gColourRGB = 0;
    gProgressive = gGreyPreview = gPointShift = 0;
    gOrientation = 0;
    gEndPhase = 0;
    gInBufOfs = gInBufLeft = 0;
    gBitBuf = 0;
    gInputEnded = gHeaderEnded = 0;  // the input's counts are reset by vellox_decode_init
    gEndedEarly = 0;
    primeBits(kMarkerMode);  // the first callback call happens here
}

// A stage's status, or the callback's failure in its place.
vellox_status reported(vellox_status status) { return gCallbackStatus ? gCallbackStatus : status; }

// A scale or-ed with an output format, and nothing else.
bool validOptions(uint8_t options) { return options <= (VELLOX_OUT_GREY | VELLOX_SCALE_1_4); }

// The scale's n, as a shift: options 0 to 3 are 1/1, 1/8, 1/2, 1/4.
uint8_t scaleShiftOf(uint8_t options)
{
    const uint8_t scale = options & 3;
    return scale == VELLOX_SCALE_1_8 ? 3 : scale == VELLOX_SCALE_1_1 ? 0 : static_cast<uint8_t>(scale - 1);
}

// The byte count of the last octet the window holds, which the decoder has
// fetched but not used: 0 for a stand-in, 2 for an FF that came stuffed, 1
// otherwise. In marker mode (no image open) the window holds one raw byte.
uint8_t unusedOctetBytes()
{
    if (!gImageOpen)
        return 1;
    if (gStandInBits >= 8)
        return 0;
    return static_cast<uint8_t>(gBitBuf >> (8 - gBitsLeft)) == 0xFF ? 2 : 1;
}


}  // namespace

vellox_status frozen_decode_init(vellox_image_desc *desc, vellox_need_bytes_fn *callback,
                                            void *callback_data, uint8_t options)
{
    *desc = vellox_image_desc{};
    gImageOpen = 0;
    gInputTotal = 0;  // the position counts from here, even for a refusal
    gInBufLeft = 0;
    gInputRanOut = 0;
    if (!validOptions(options))
        return VELLOX_BAD_OPTIONS;
    gCallback = callback;
    gCallbackData = callback_data;
    gCallbackStatus = 0;
    gScaleShift = scaleShiftOf(options);
    gOutFormat = static_cast<uint8_t>(options >> 2);

    // The start-up's stages in turn, each stopping it on failure; a callback
    // failure is reported after each in place of its status. (Called one by
    // one, not from a table of pointers, which the AVR would keep in RAM.)
    // Past the start-of-image marker, whatever the headers said, a header
    // field that stood in for missing input makes their reading void.
    init();
    vellox_status status = reported(VELLOX_OK);  // the first fill may have failed
    if (!status)
        status = reported(locateSOFMarker());
    if (!status)
        status = reported(initFrame());
    if (!status)
        status = reported(initScan());
    if (gHeaderEnded && !gCallbackStatus && status != VELLOX_NO_SOI)
        status = VELLOX_INPUT_ENDED;
    if (status == VELLOX_PROGRESSIVE && gProgressive && gScaleShift != 3) {
        // Enough for the caller to ask again at 1/8.
        desc->width = gImageXSize;
        desc->height = gImageYSize;
        desc->comps = gCompsInFrame;
        desc->progressive = 1;
    }
    if (status)
        return status;

    desc->width = gImageXSize;
    desc->height = gImageYSize;
    desc->comps = gCompsInFrame;
    desc->mcus_per_row = gMCUsPerRow;
    desc->mcus_per_col = gMCUsPerCol;
    desc->scan_type = gScanType;
    desc->mcu_width = gMCUWidth;
    desc->mcu_height = gMCUHeight;
    const int32_t n1 = (1 << gScaleShift) - 1;
    desc->out_width = (gImageXSize + n1) >> gScaleShift;
    desc->out_height = (gImageYSize + n1) >> gScaleShift;
    desc->out_mcu_width = gMCUWidth >> gScaleShift;
    desc->out_mcu_height = gMCUHeight >> gScaleShift;
    if (gOutFormat == kOutPlanes) {
        desc->mcu_buf_r = gMCUBufR;
        desc->mcu_buf_g = gMCUBufG;
        desc->mcu_buf_b = gMCUBufB;
    } else {
        desc->mcu_pixels = gMCUBuf;
        desc->mcu_stride = gRowBytes;
    }
    // VELLOX_COLOUR_YCBCR + 1 is VELLOX_COLOUR_RGB.
    desc->colour = gCompsInFrame == 1 ? VELLOX_COLOUR_GREY : VELLOX_COLOUR_YCBCR + gColourRGB;
    desc->restart_interval = gRestartInterval;
    desc->progressive = gProgressive;
    desc->grey_preview = gGreyPreview;
    desc->orientation = gOrientation;
    gImageOpen = 1;
    return VELLOX_OK;
}

namespace {

vellox_status nextMCU(bool skip)
{
    if (!gImageOpen)
        return VELLOX_NOT_INITIALIZED;
    if (gCallbackStatus)
        return gCallbackStatus;
    if (!gMCUsLeft)
        return VELLOX_DONE;
    vellox_status status = decodeNextMCU(skip);
    noteStandInsUsed();
    if (gCallbackStatus)
        return gCallbackStatus;
    if (status)
        return status;
    gMCUsLeft--;
    return VELLOX_OK;
}

}  // namespace

vellox_status frozen_decode_mcu(void) { return nextMCU(false); }

vellox_status frozen_skip_mcu(void) { return nextMCU(true); }

uint8_t frozen_data_ended_early(void) { return gEndedEarly; }

uint32_t frozen_input_position(void)
{
    if (gInputRanOut)
        return gInputTotal;
    const uint32_t taken = gInputTotal - gInBufLeft;
    const uint8_t unused = unusedOctetBytes();
    uint32_t position = taken > unused ? taken - unused : 0;
    // Fill bytes in front of the marker that ended the data are passed over,
    // as far as the buffer shows them, so that the position stands on the
    // marker itself.
    if (gImageOpen && gStandInBits >= 8)
        for (uint8_t i = 0; i + 1 < gInBufLeft && gInBuf[static_cast<uint8_t>(gInBufOfs + i + 1)] == 0xFF; i++)
            position++;
    return position;
}
