// The decoder frozen at commit 767156d, the reference the differential
// tests hold the library to: statuses, descriptors, planes and callback
// calls must not move. Made by make_reference.sh; do not edit: change the
// script or its fixes and run it again.
// Fixes made since, applied here as in the library (tests/reference/fixes/):
// frame-order.diff: a first scan that lists the components in another
//   order than the frame is refused (30), no longer decoded as garbage.

// vellox: a baseline JPEG decoder for machines with very little memory.
//
// The file reads in the order a byte travels through the decoder:
//
//   1. input buffer and bit reader      callback -> 256-byte buffer -> bits
//   2. Huffman code tables              canonical codes, one bit at a time
//   3. table segments                   DHT, DQT (prescaled), DRI
//   4. frame and scan headers           SOF0, SOS
//   5. marker scanner                   SOI search, segment walk
//   6. frame geometry and scan set-up   MCU layout, counts, table checks
//   7. MCU coefficient decoder          DC/AC symbols, restarts
//   8. inverse DCT                      scaled integer, 16-bit rows, 32-bit columns
//   9. colour and placement             YCbCr -> RGB into the MCU planes
//  10. reduced output                   one pixel per block from its DC
//  11. public operations                vellox_decode_init, vellox_decode_mcu,
//                                       vellox_data_ended_early
//
// All state is module-level and fixed: about 2.3 KB of RAM in all, the
// largest pieces being the three 256-byte output planes, the 256-byte input
// buffer and the two 256-byte AC symbol arrays. Nothing is allocated, no
// floating point is used, and every name but the three public operations has
// internal linkage.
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

#include "vellox.h"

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
    M_APP0 = 0xE0, M_APP14 = 0xEE
};

// ---------------------------------------------------------------------------
// Control (two pointers, three bytes): the caller's byte supplier and the
// reduced-output flag. gCallbackStatus keeps the latest failure of the
// callback in the current decode; the public operations report it in place of
// their own status. gImageOpen says whether the last vellox_decode_init
// succeeded, so that vellox_decode_mcu never decodes with another image's
// tables.
// ---------------------------------------------------------------------------

vellox_need_bytes_fn *g_pNeedBytesCallback;
void *g_pCallback_data;
uint8_t gCallbackStatus;
uint8_t gReduce;
uint8_t gImageOpen;

// ---------------------------------------------------------------------------
// 1. Input buffer and bit reader (265 bytes).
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
uint8_t gTemFlag;    // end-of-data phase: 0 -> next is 0xFF, 0xFF -> next is 0xD9
uint16_t gBitBuf;
uint8_t gBitsLeft;
uint8_t gInputEnded;   // the last byte handed out stood in for missing input
uint8_t gStandInBits;  // stand-in bits loaded since the last priming, at most 16
uint8_t gEndedEarly;   // the entropy decoder has used a stand-in bit

// 16 already exceeds the 15 valid bits the window can hold between reads, so
// counting further stand-in octets would change no comparison.
constexpr uint8_t kStandInCap = 16;

void fillInBuf()
{
    gInBufOfs = kFillOffset;
    gInBufLeft = 0;
    uint8_t status = g_pNeedBytesCallback(&gInBuf[kFillOffset], kFillSize, &gInBufLeft,
                                          g_pCallback_data);
    // 1 would read as VELLOX_DONE, a finished image: report it as a failure.
    if (status)
        gCallbackStatus = status == 1 ? static_cast<uint8_t>(VELLOX_CALLBACK_FAILED) : status;
    // A callback that claims more than it was asked for must not make the
    // reader walk past the end of the buffer.
    if (gInBufLeft > kFillSize)
        gInBufLeft = kFillSize;
}

uint8_t getChar()
{
    if (!gInBufLeft) {
        fillInBuf();
        if (!gInBufLeft) {
            gInputEnded = 1;
            gTemFlag = static_cast<uint8_t>(~gTemFlag);
            return gTemFlag ? 0xFF : M_EOI;
        }
        gInputEnded = 0;
    }
    gInBufLeft--;
    return gInBuf[gInBufOfs++];
}

// Pushes one byte back in front of the next; pushes are last in, first out.
void stuffChar(uint8_t c)
{
    gInBuf[--gInBufOfs] = c;
    gInBufLeft++;
}

uint8_t getOctet(uint8_t mode)
{
    uint8_t c = getChar();
    if (mode == kMarkerMode || c != 0xFF)
        return c;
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

// The next n bits (1 to 16), most significant first, right-aligned. Takes at
// most two octets: one for the second byte of a field wider than 8 bits, one
// to refill the window behind the bits consumed.
uint16_t getBits(uint8_t n, uint8_t mode)
{
    uint16_t r = gBitBuf;
    uint8_t m = n;
    if (n > 8) {
        gBitBuf = static_cast<uint16_t>(gBitBuf << gBitsLeft);
        gBitBuf |= getOctet(mode);
        gBitBuf = static_cast<uint16_t>(gBitBuf << (8 - gBitsLeft));
        r = static_cast<uint16_t>((r & 0xFF00) | (gBitBuf >> 8));
        m = static_cast<uint8_t>(n - 8);
    }
    if (m <= gBitsLeft) {
        gBitsLeft = static_cast<uint8_t>(gBitsLeft - m);
        gBitBuf = static_cast<uint16_t>(gBitBuf << m);
    } else {
        gBitBuf = static_cast<uint16_t>(gBitBuf << gBitsLeft);
        gBitBuf |= getOctet(mode);
        gBitBuf = static_cast<uint16_t>(gBitBuf << (m - gBitsLeft));
        gBitsLeft = static_cast<uint8_t>(gBitsLeft + 8 - m);
    }
    return static_cast<uint16_t>(r >> (16 - n));
}

uint16_t getBits1(uint8_t n) { return getBits(n, kMarkerMode); }
uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }

// The next bit in entropy mode; fetches an octet once per 8 bits.
uint8_t getBit()
{
    uint8_t b = static_cast<uint8_t>(gBitBuf >> 15);
    if (!gBitsLeft) {
        gBitBuf |= getOctet(kEntropyMode);
        gBitsLeft = 8;
    }
    gBitsLeft--;
    gBitBuf = static_cast<uint16_t>(gBitBuf << 1);
    return b;
}

// Whatever the window held, afterwards it holds the next byte in its top
// byte and nothing below: the first read only shifts, the second loads. The
// bits dropped here were never used, so the stand-in count starts afresh.
void primeBits(uint8_t mode)
{
    gStandInBits = 0;
    gBitsLeft = 8;
    getBits(8, mode);
    getBits(8, mode);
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
// 2. Huffman code tables (320 bytes of code tables, 544 of symbols).
//
// A canonical code is kept as three 16-entry arrays: for each code length the
// first and last code and the position of the first code's symbol. Decoding
// walks the lengths one bit at a time. For every table huffCreate builds, a
// code that passed all shorter lengths is never below the first code of its
// length, so a symbol index stays below the table's number of codes: at most
// 12 for DC (16-byte arrays) and 255 for AC (256-byte arrays).
// ---------------------------------------------------------------------------

struct HuffCodeTable {
    uint16_t firstCode[16];   // smallest code of length i + 1
    uint16_t lastCode[16];    // largest code of length i + 1; 0xFFFF: no codes
    uint8_t firstIndex[16];   // symbol position of firstCode[i]
};

constexpr uint16_t kNoCodes = 0xFFFF;

HuffCodeTable gHuffTab0, gHuffTab1, gHuffTab2, gHuffTab3;  // DC 0, DC 1, AC 0, AC 1
uint8_t gHuffVal0[16], gHuffVal1[16], gHuffVal2[256], gHuffVal3[256];

// counts[i] is the number of codes of length i + 1. Complete, incomplete and
// oversubscribed codes are all built alike; only their total is limited.
void huffCreate(const uint8_t *counts, HuffCodeTable *table)
{
    uint16_t code = 0;
    uint8_t index = 0;
    for (uint8_t i = 0; i < 16; i++) {
        uint8_t n = counts[i];
        if (n) {
            table->firstCode[i] = code;
            table->lastCode[i] = static_cast<uint16_t>(code + n - 1);
            table->firstIndex[i] = index;
            index = static_cast<uint8_t>(index + n);
            code = static_cast<uint16_t>(code + n);
        } else {
            table->firstCode[i] = 0;
            table->lastCode[i] = kNoCodes;
            table->firstIndex[i] = 0;
        }
        code = static_cast<uint16_t>(code << 1);
    }
}

// A bit pattern that matches no length reads a 17th bit and gives symbol 0:
// a DC difference of 0, or the end of an AC block.
uint8_t huffDecode(const HuffCodeTable *table, const uint8_t *values)
{
    uint16_t code = getBit();
    for (uint8_t i = 0; i < 16; i++) {
        uint16_t last = table->lastCode[i];
        if (code <= last && last != kNoCodes) {
            uint8_t index = static_cast<uint8_t>(table->firstIndex[i] + (code - table->firstCode[i]));
            return values[index];
        }
        code = static_cast<uint16_t>((code << 1) | getBit());
    }
    return 0;
}

// EXTEND: an s-bit x below 2^(s-1) stands for x - (2^s - 1). Sizes of 0 and
// above 15 leave x as it is.
uint16_t getExtendTest(uint8_t s)
{
    return (s >= 1 && s <= 15) ? static_cast<uint16_t>(1u << (s - 1)) : 0;
}

int16_t getExtendOffset(uint8_t s)
{
    return (s >= 1 && s <= 15) ? static_cast<int16_t>(1 - (int32_t{1} << s)) : 0;
}

int16_t huffExtend(uint16_t x, uint8_t s)
{
    if (x < getExtendTest(s))
        return wrap16(int32_t{x} + getExtendOffset(s));
    return wrap16(x);
}

// ---------------------------------------------------------------------------
// 3. Table segments: DHT, DQT, DRI (260 bytes).
//
// Tables accumulate over the header segments; a table defined again replaces
// the earlier one. The validity masks, cleared by every decode's reset, say
// which tables this image has defined: table contents are never cleared.
// Quantisation tables are stored in zigzag order, already multiplied by the
// inverse DCT's per-coefficient scale factors (gWinogradQuant).
// ---------------------------------------------------------------------------

int16_t gQuant0[64], gQuant1[64];
uint8_t gValidHuffTables;   // bit t: Huffman table t defined (DC 0, DC 1, AC 0, AC 1)
uint8_t gValidQuantTables;  // bit t: quantisation table t defined
uint16_t gRestartInterval;  // MCUs between restart markers; 0: none

// round(128 * a(u) * a(v)) in zigzag order, a(0) = 1, a(n) = sqrt(2) cos(n pi / 16).
const uint8_t gWinogradQuant[64] = {
    128, 178, 178, 167, 246, 167, 151, 232, 232, 151, 128, 209, 219, 209, 128, 101,
    178, 197, 197, 178, 101, 69,  139, 167, 177, 167, 139, 69,  35,  96,  131, 151,
    151, 131, 96,  35,  49,  91,  118, 128, 118, 91,  49,  46,  81,  101, 101, 81,
    46,  42,  69,  79,  69,  42,  35,  54,  54,  35,  28,  37,  28,  19,  19,  10,
};

HuffCodeTable *getHuffTable(uint8_t t)
{
    switch (t) {
    case 0: return &gHuffTab0;
    case 1: return &gHuffTab1;
    case 2: return &gHuffTab2;
    case 3: return &gHuffTab3;
    default: return nullptr;
    }
}

uint8_t *getHuffVal(uint8_t t)
{
    switch (t) {
    case 0: return gHuffVal0;
    case 1: return gHuffVal1;
    case 2: return gHuffVal2;
    case 3: return gHuffVal3;
    default: return nullptr;
    }
}

// A DC symbol is a size category 0 to 11; an AC array holds at most 255.
uint16_t getMaxHuffCodes(uint8_t t) { return t < 2 ? 12 : 255; }

void createWinogradQuant(int16_t *table)
{
    for (uint8_t k = 0; k < 64; k++) {
        int32_t p = int32_t{gWinogradQuant[k]} * table[k];
        table[k] = wrap16((p + 4) >> 3);
    }
}

vellox_status readDHTMarker()
{
    uint16_t length = getBits1(16);
    if (length < 2)
        return VELLOX_DHT_BAD_LENGTH;
    uint16_t left = static_cast<uint16_t>(length - 2);
    while (left) {
        uint8_t b = static_cast<uint8_t>(getBits1(8));
        if ((b & 0x0E) || (b >> 4) > 1)
            return VELLOX_DHT_BAD_SELECTOR;
        uint8_t t = static_cast<uint8_t>(((b >> 4) & 1) * 2 + (b & 1));
        gValidHuffTables = static_cast<uint8_t>(gValidHuffTables | (1u << t));

        uint8_t counts[16];
        uint16_t total = 0;
        for (uint8_t i = 0; i < 16; i++) {
            counts[i] = static_cast<uint8_t>(getBits1(8));
            total = static_cast<uint16_t>(total + counts[i]);
        }
        if (total > getMaxHuffCodes(t))
            return VELLOX_DHT_TOO_MANY_CODES;

        uint8_t *values = getHuffVal(t);
        for (uint16_t i = 0; i < total; i++)
            values[i] = static_cast<uint8_t>(getBits1(8));

        uint16_t used = static_cast<uint16_t>(total + 17);
        if (left < used)
            return VELLOX_DHT_BAD_LENGTH;
        left = static_cast<uint16_t>(left - used);
        huffCreate(counts, getHuffTable(t));
    }
    return VELLOX_OK;
}

vellox_status readDQTMarker()
{
    uint16_t length = getBits1(16);
    if (length < 2)
        return VELLOX_DQT_BAD_LENGTH;
    uint16_t left = static_cast<uint16_t>(length - 2);
    while (left) {
        uint8_t b = static_cast<uint8_t>(getBits1(8));
        uint8_t precision = b >> 4;  // 0: 8-bit entries, anything else: 16-bit
        uint8_t t = b & 0x0F;
        if (t > 1)
            return VELLOX_DQT_BAD_SELECTOR;
        gValidQuantTables = static_cast<uint8_t>(gValidQuantTables | (1u << t));

        int16_t *table = t ? gQuant1 : gQuant0;
        for (uint8_t k = 0; k < 64; k++)
            table[k] = wrap16(precision ? getBits1(16) : getBits1(8));
        createWinogradQuant(table);

        uint16_t used = precision ? 129 : 65;
        if (left < used)
            return VELLOX_DQT_TABLE_OVERRUN;
        left = static_cast<uint16_t>(left - used);
    }
    return VELLOX_OK;
}

vellox_status readDRIMarker()
{
    if (getBits1(16) != 4)
        return VELLOX_DRI_BAD_LENGTH;
    gRestartInterval = getBits1(16);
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

vellox_status readSOFMarker()
{
    uint16_t length = getBits1(16);
    if (getBits1(8) != 8)
        return VELLOX_SOF_BAD_PRECISION;
    gImageYSize = getBits1(16);  // height comes first
    if (gImageYSize == 0 || gImageYSize > kMaxImageSize)
        return VELLOX_SOF_BAD_HEIGHT;
    gImageXSize = getBits1(16);
    if (gImageXSize == 0 || gImageXSize > kMaxImageSize)
        return VELLOX_SOF_BAD_WIDTH;
    gCompsInFrame = static_cast<uint8_t>(getBits1(8));
    if (gCompsInFrame > 3)
        return VELLOX_SOF_TOO_MANY_COMPONENTS;
    if (length != 8u + 3u * gCompsInFrame)
        return VELLOX_SOF_BAD_LENGTH;
    for (uint8_t i = 0; i < gCompsInFrame; i++) {
        gCompIdent[i] = static_cast<uint8_t>(getBits1(8));
        gCompHSamp[i] = static_cast<uint8_t>(getBits1(4));
        gCompVSamp[i] = static_cast<uint8_t>(getBits1(4));
        gCompQuant[i] = static_cast<uint8_t>(getBits1(8));
        if (gCompQuant[i] > 1)
            return VELLOX_SOF_BAD_QUANT_SELECTOR;
    }
    return VELLOX_OK;
}

vellox_status readSOSMarker()
{
    uint16_t length = getBits1(16);
    gCompsInScan = static_cast<uint8_t>(getBits1(8));
    if (length != 6u + 2u * gCompsInScan || gCompsInScan == 0 || gCompsInScan > 3)
        return VELLOX_SOS_BAD_LENGTH;

    bool frameOrder = true;  // the scan names the frame's components in the frame's order
    for (uint8_t i = 0; i < gCompsInScan; i++) {
        uint8_t selector = static_cast<uint8_t>(getBits1(8));
        uint8_t tables = static_cast<uint8_t>(getBits1(8));
        uint8_t c = 0;
        while (c < gCompsInFrame && gCompIdent[c] != selector)
            c++;
        if (c == gCompsInFrame)
            return VELLOX_SOS_BAD_COMPONENT;
        gCompList[i] = c;
        gCompDCTab[c] = tables >> 4;
        gCompACTab[c] = tables & 0x0F;
        frameOrder = frameOrder && c == i;
    }
    // The MCU decoder decodes every frame component as one interleaved scan,
    // its blocks in the frame's order, so a first scan that leaves one out
    // (one scan per component), names one twice or lists them in another
    // order would come out as garbage: refuse it.
    if (gCompsInScan != gCompsInFrame || !frameOrder)
        return VELLOX_PARTIAL_SCAN;

    getBits1(8);  // start of spectral selection
    getBits1(8);  // end of spectral selection
    getBits1(4);  // successive approximation, high
    getBits1(4);  // successive approximation, low
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 5. Marker scanner (2 bytes: the colour marks).
//
// Everything here reads in marker mode. The walk dispatches table segments,
// skips what the decoder has no use for, refuses what it cannot decode, and
// stops at SOFn, SOI, EOI or SOS, whose code it hands back.
//
// Two application segments are read on the way, because they tell whether
// three components are RGB or YCbCr: a JFIF APP0 (data beginning "JFIF\0")
// promises YCbCr, and an Adobe APP14 (data beginning "Adobe", at least 12
// bytes) names the colour transform in its data byte 11, 0 meaning none. A
// shorter "Adobe" segment says nothing; of several, the last one counts.
// ---------------------------------------------------------------------------

constexpr uint16_t kSOISearchLimit = 4095;  // bytes searched after the first two

constexpr uint8_t kSawJFIF = 1;
constexpr uint8_t kSawAdobe = 2;
constexpr uint8_t kAppIdLength = 5;        // "JFIF\0" and "Adobe"
constexpr uint8_t kAdobeTransformAt = 11;  // data offset of the transform byte

uint8_t gColourMarks;     // kSawJFIF, kSawAdobe
uint8_t gAdobeTransform;  // of the last Adobe APP14

// The next marker code: skips stray bytes, FF 00 pairs and FF fill bytes.
uint8_t nextMarker()
{
    for (;;) {
        uint8_t c;
        do
            c = static_cast<uint8_t>(getBits1(8));
        while (c != 0xFF);
        do
            c = static_cast<uint8_t>(getBits1(8));
        while (c == 0xFF);
        if (c)
            return c;
    }
}

vellox_status skipVariableMarker()
{
    uint16_t length = getBits1(16);
    if (length < 2)
        return VELLOX_SEGMENT_BAD_LENGTH;
    for (uint16_t i = 2; i < length; i++)
        getBits1(8);
    return VELLOX_OK;
}

// The identifier byte at data offset i of an APP0 (JFIF) or APP14 (Adobe)
// segment; written as a switch so that no table occupies RAM on targets that
// copy constants there.
uint8_t appIdByte(uint8_t code, uint8_t i)
{
    if (code == M_APP0) {
        switch (i) {
        case 0: return 'J';
        case 1: return 'F';
        case 2: return 'I';
        case 3: return 'F';
        default: return 0;
        }
    }
    switch (i) {
    case 0: return 'A';
    case 1: return 'd';
    case 2: return 'o';
    case 3: return 'b';
    default: return 'e';
    }
}

// An APP0 or APP14 segment: skipped like any other, its identifier and the
// Adobe transform byte noted on the way.
vellox_status readAppMarker(uint8_t code)
{
    uint16_t length = getBits1(16);
    if (length < 2)
        return VELLOX_SEGMENT_BAD_LENGTH;
    uint16_t dataLength = static_cast<uint16_t>(length - 2);
    bool match = dataLength >= kAppIdLength;
    uint8_t transform = 0;
    for (uint16_t i = 0; i < dataLength; i++) {
        uint8_t c = static_cast<uint8_t>(getBits1(8));
        if (i < kAppIdLength && c != appIdByte(code, static_cast<uint8_t>(i)))
            match = false;
        if (i == kAdobeTransformAt)
            transform = c;
    }
    if (match && code == M_APP0) {
        gColourMarks = static_cast<uint8_t>(gColourMarks | kSawJFIF);
    } else if (match && dataLength > kAdobeTransformAt) {
        gColourMarks = static_cast<uint8_t>(gColourMarks | kSawAdobe);
        gAdobeTransform = transform;
    }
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
        case M_APP14:
            status = readAppMarker(code);
            break;
        case M_SOF0: case M_SOF1: case M_SOF2: case M_SOF3:
        case M_SOF5: case M_SOF6: case M_SOF7:
        case M_SOF9: case M_SOF10: case M_SOF11:
        case M_SOF13: case M_SOF14: case M_SOF15:
        case M_SOI: case M_EOI: case M_SOS:
            *marker = code;
            return VELLOX_OK;
        case M_DHT:
            status = readDHTMarker();
            break;
        case M_DQT:
            status = readDQTMarker();
            break;
        case M_DRI:
            status = readDRIMarker();
            break;
        default:
            if (code >= M_RST0 && code <= M_RST7)
                return VELLOX_UNEXPECTED_MARKER;
            status = skipVariableMarker();  // reserved, DNL, APPn, JPGn, COM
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
    uint8_t prev = static_cast<uint8_t>(getBits1(8));
    uint8_t cur = static_cast<uint8_t>(getBits1(8));
    if (prev == 0xFF && cur == M_SOI)
        return VELLOX_OK;
    for (uint16_t i = 0; i < kSOISearchLimit; i++) {
        prev = cur;
        cur = static_cast<uint8_t>(getBits1(8));
        if (prev != 0xFF)
            continue;
        if (cur == M_SOI)
            return (gBitBuf >> 8) == 0xFF ? VELLOX_OK : VELLOX_NO_SOI;
        if (cur == M_EOI)
            return VELLOX_NO_SOI;
    }
    return VELLOX_NO_SOI;
}

vellox_status locateSOFMarker()
{
    vellox_status status = locateSOIMarker();
    if (status)
        return status;
    uint8_t marker;
    status = processMarkers(&marker);
    if (status)
        return status;
    switch (marker) {
    case M_SOF0:
    case M_SOF1: return readSOFMarker();  // extended, but 8-bit Huffman: the same decoding
    case M_SOF2: return VELLOX_PROGRESSIVE;
    case M_SOF9: return VELLOX_ARITHMETIC_CODING;
    default: return VELLOX_UNSUPPORTED_FRAME;
    }
}

vellox_status locateSOSMarker(uint8_t *foundEOI)
{
    *foundEOI = 0;
    uint8_t marker;
    vellox_status status = processMarkers(&marker);
    if (status)
        return status;
    if (marker == M_EOI) {
        *foundEOI = 1;
        return VELLOX_OK;
    }
    if (marker == M_SOS)
        return readSOSMarker();
    return VELLOX_UNEXPECTED_MARKER;
}

// ---------------------------------------------------------------------------
// 6. Frame geometry and scan set-up (19 bytes).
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
uint8_t gMaxBlocksPerMCU;
uint8_t gLumaH, gLumaV;      // luma blocks across and down (grey: 1 x 1)
uint8_t gChromaH, gChromaV;  // blocks of each chroma component (grey: 0 x 0)
uint8_t gColourRGB;          // three components coded as R, G, B
uint8_t gMaxMCUXSize, gMaxMCUYSize;
uint16_t gMaxMCUSPerRow, gMaxMCUSPerCol;
uint32_t gNumMCUSRemaining;

// Declared with the MCU decoder, which owns them; set up here per scan.
extern int16_t gLastDC[3];
extern uint16_t gRestartsLeft;
extern uint16_t gNextRestartNum;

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

// The plane slot of block `index` of a group `across` (1 or 2) blocks wide.
uint8_t slotOf(uint8_t index, uint8_t across)
{
    return across == 2 ? static_cast<uint8_t>((index & 1) * 64 + (index >> 1) * 128)
                       : static_cast<uint8_t>(index * 128);
}

// Luma Hy x Vy, chroma Hc x Vc; chroma 0 x 0 for greyscale.
void setLayout(uint8_t hy, uint8_t vy, uint8_t hc, uint8_t vc)
{
    gLumaH = hy;
    gLumaV = vy;
    gChromaH = hc;
    gChromaV = vc;
    gMaxBlocksPerMCU = static_cast<uint8_t>(hy * vy + 2 * hc * vc);
    if (!hc)
        gScanType = VELLOX_SCAN_GRAY;
    else if (hc < hy)
        gScanType = vc < vy ? VELLOX_SCAN_420 : VELLOX_SCAN_422;
    else
        gScanType = vc < vy ? VELLOX_SCAN_440 : VELLOX_SCAN_444;
    gMaxMCUXSize = static_cast<uint8_t>(8 * hy);
    gMaxMCUYSize = static_cast<uint8_t>(8 * vy);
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
        if (hy * vy + 2 * hc * vc > kMaxBlocksPerMCU)
            return VELLOX_BAD_SAMPLING;
    } else {
        return VELLOX_BAD_COMPONENT_COUNT;
    }

    setLayout(hy, vy, hc, vc);
    // Sizes are at most 16384; the sums are formed in 32 bits all the same.
    gMaxMCUSPerRow = static_cast<uint16_t>((uint32_t{gImageXSize} + gMaxMCUXSize - 1) >> (hy == 1 ? 3 : 4));
    gMaxMCUSPerCol = static_cast<uint16_t>((uint32_t{gImageYSize} + gMaxMCUYSize - 1) >> (vy == 1 ? 3 : 4));
    gNumMCUSRemaining = uint32_t{gMaxMCUSPerRow} * gMaxMCUSPerCol;
    return VELLOX_OK;
}

// Three components are RGB when no JFIF APP0 came before the scan and either
// the last Adobe APP14 says "no transform" or, with no Adobe APP14 at all,
// the component identifiers are 'R', 'G', 'B' in that order.
bool codedAsRGB()
{
    if (gCompsInFrame != 3 || (gColourMarks & kSawJFIF))
        return false;
    if (gColourMarks & kSawAdobe)
        return gAdobeTransform == 0;
    return gCompIdent[0] == 'R' && gCompIdent[1] == 'G' && gCompIdent[2] == 'B';
}

// Only DC tables 0 and 1 and AC tables 0 and 1 exist.
vellox_status checkHuffTables()
{
    for (uint8_t i = 0; i < gCompsInScan; i++) {
        uint8_t c = gCompList[i];
        uint8_t dc = gCompDCTab[c], ac = gCompACTab[c];
        if (dc > 1 || !(gValidHuffTables & (1u << dc)))
            return VELLOX_MISSING_HUFF_TABLE;
        if (ac > 1 || !(gValidHuffTables & (1u << (ac + 2))))
            return VELLOX_MISSING_HUFF_TABLE;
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

vellox_status initScan()
{
    uint8_t foundEOI;
    vellox_status status = locateSOSMarker(&foundEOI);
    if (status)
        return status;
    if (foundEOI)
        return VELLOX_UNEXPECTED_MARKER;
    // RGB planes take their components as they are, so all three must be
    // sampled alike; the layout is then the luma's, scan type 4:4:4.
    if (codedAsRGB()) {
        if (gChromaH != gLumaH || gChromaV != gLumaV)
            return VELLOX_BAD_SAMPLING;
        gColourRGB = 1;
    }
    status = checkHuffTables();
    if (status)
        return status;
    status = checkQuantTables();
    if (status)
        return status;
    gLastDC[0] = gLastDC[1] = gLastDC[2] = 0;
    if (gRestartInterval) {
        gRestartsLeft = gRestartInterval;
        gNextRestartNum = 0;
    }
    fixInBuffer();
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 7. MCU coefficient decoder (138 bytes).
//
// Decodes one MCU block by block into gCoeffBuf (natural order), each block
// handed to reconstruction as soon as it is complete. Selectors pick table 1
// for any non-zero value. Restart markers are found by raw byte reads: entropy
// mode never consumes a marker, so the due one is still next in the buffer.
// ---------------------------------------------------------------------------

constexpr uint16_t kRestartSearchBudget = 1536;

// Zigzag position -> natural (row-major) position.
const uint8_t ZAG[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

int16_t gCoeffBuf[64];
int16_t gLastDC[3];       // DC predictors, by frame component
uint16_t gRestartsLeft;   // MCUs before the next restart marker is due
uint16_t gNextRestartNum; // 0 to 7

void transformBlock(uint8_t block);
void transformBlockReduce(uint8_t block);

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

    gLastDC[0] = gLastDC[1] = gLastDC[2] = 0;
    gRestartsLeft = gRestartInterval;
    gNextRestartNum = (gNextRestartNum + 1) & 7;
    primeBits(kEntropyMode);
    return VELLOX_OK;
}

vellox_status decodeNextMCU()
{
    if (gRestartInterval) {
        if (!gRestartsLeft) {
            vellox_status status = processRestart();
            if (status)
                return status;
        }
        gRestartsLeft--;
    }

    for (uint8_t b = 0; b < gMaxBlocksPerMCU; b++) {
        uint8_t c = placeOf(b).comp;
        const int16_t *q = gCompQuant[c] ? gQuant1 : gQuant0;

        uint8_t s = gCompDCTab[c] ? huffDecode(&gHuffTab1, gHuffVal1)
                                  : huffDecode(&gHuffTab0, gHuffVal0);
        uint8_t n = s & 15;
        uint16_t x = n ? getBits2(n) : 0;
        // The whole symbol is the size: one of 16 or more extends to x itself.
        int16_t dc = wrap16(int32_t{huffExtend(x, s)} + gLastDC[c]);
        gLastDC[c] = dc;
        gCoeffBuf[0] = wrap16(int32_t{dc} * q[0]);

        const HuffCodeTable *acTable = gCompACTab[c] ? &gHuffTab3 : &gHuffTab2;
        const uint8_t *acValues = gCompACTab[c] ? gHuffVal3 : gHuffVal2;
        uint8_t k = 1;  // zigzag position of the next coefficient
        while (k <= 63) {
            s = huffDecode(acTable, acValues);
            uint8_t size = s & 15;
            uint8_t run = s >> 4;
            x = size ? getBits2(size) : 0;
            if (size) {
                if (k + run > 63)
                    return VELLOX_BAD_BLOCK;
                if (gReduce) {
                    k = static_cast<uint8_t>(k + run + 1);
                    continue;
                }
                for (; run; run--)
                    gCoeffBuf[ZAG[k++]] = 0;
                gCoeffBuf[ZAG[k]] = wrap16(int32_t{huffExtend(x, size)} * q[k]);
                k++;
            } else if (run == 15) {  // sixteen zeros
                if (k > 48)
                    return VELLOX_BAD_BLOCK;
                if (gReduce) {
                    k = static_cast<uint8_t>(k + 16);
                    continue;
                }
                for (uint8_t i = 0; i < 16; i++)
                    gCoeffBuf[ZAG[k++]] = 0;
            } else {
                break;  // end of block (any run with size 0 but 15)
            }
        }

        if (gReduce) {
            transformBlockReduce(b);
        } else {
            while (k <= 63)
                gCoeffBuf[ZAG[k++]] = 0;
            transformBlock(b);
        }
    }
    return VELLOX_OK;
}

// ---------------------------------------------------------------------------
// 8. Inverse DCT (no state; works in place on gCoeffBuf).
//
// A scaled transform of the Arai-Agui-Nakajima kind: the per-coefficient
// scale factors live in the prescaled quantisation tables, so each 8-point
// pass needs five multiplications by 8.8 fixed-point constants. The row pass
// works in 16 bits that wrap, its outputs stored back in place. The column
// pass works in 32 bits: the strong edges of low-quality images (black
// strokes on white at quality 10) push its sums past 16 bits, where a wrap
// would turn black into white; without such overflow the two widths give the
// same samples. The prescaled input carries a gain of 16 and the two passes
// one of 8: the descale divides by 128, rounds, adds the level shift and
// clamps.
// ---------------------------------------------------------------------------

// w * K / 256 for a constant K of 8 fractional bits, the floor taken after
// adding 128. The product is formed in 32 bits; narrow() then cuts the result
// to the width of the pass.
template <typename T> T narrow(int32_t v);
template <> inline int16_t narrow<int16_t>(int32_t v) { return wrap16(v); }
template <> inline int32_t narrow<int32_t>(int32_t v) { return v; }

// Sums and differences of the pass's width: formed in 32 bits, then cut.
template <typename T> T add(T a, T b) { return narrow<T>(int32_t{a} + b); }
template <typename T> T sub(T a, T b) { return narrow<T>(int32_t{a} - b); }

template <typename T> T imul(T w, int32_t k) { return narrow<T>((int32_t{w} * k + 128) >> 8); }
template <typename T> T imul_b1_b3(T w) { return imul(w, 362); }  // sqrt(2)
template <typename T> T imul_b2(T w) { return imul(w, 669); }     // 1 / cos(3 pi / 8)
template <typename T> T imul_b4(T w) { return imul(w, 277); }     // 1 / cos(pi / 8)
template <typename T> T imul_b5(T w) { return imul(w, 196); }     // 2 cos(3 pi / 8)

// Takes a wide value, so that nothing out of range wraps into 0 to 255 on
// its way here.
uint8_t clamp(int32_t a) { return a < 0 ? 0 : a > 255 ? 255 : static_cast<uint8_t>(a); }

// Samples from a column output: / 128 rounded, level shift, clamp.
uint8_t descale(int32_t t) { return clamp(((t + 64) >> 7) + 128); }

// The butterfly network on eight inputs p[0], p[stride] ... p[7 * stride],
// with every intermediate value of type T: 16 bits (wrapping) in the row
// pass, 32 bits in the column pass. The eight outputs, even half plus or
// minus odd half, are left in 32 bits for the caller to cut or not.
template <typename T> void idctKernel(const int16_t *p, uint8_t stride, int32_t *out)
{
    T in0 = p[0], in1 = p[stride], in2 = p[2 * stride], in3 = p[3 * stride];
    T in4 = p[4 * stride], in5 = p[5 * stride], in6 = p[6 * stride], in7 = p[7 * stride];

    T dif53 = sub(in5, in3);
    T sum53 = add(in5, in3);
    T sum17 = add(in1, in7);
    T dif17 = sub(in1, in7);
    T k5 = imul_b5(sub(dif53, dif17));
    T k4 = sub(imul_b4(dif17), k5);
    T k2 = sub(k5, imul_b2(dif53));
    T odd0 = add(sum17, sum53);
    T odd1 = sub(k4, odd0);
    T odd2 = sub(imul_b1_b3(sub(sum17, sum53)), odd1);
    T odd3 = add(odd2, k2);

    T sum04 = add(in0, in4);
    T dif04 = sub(in0, in4);
    T sum26 = add(in2, in6);
    T k1 = sub(imul_b1_b3(sub(in2, in6)), sum26);
    T even0 = add(sum04, sum26);
    T even3 = sub(sum04, sum26);
    T even1 = add(dif04, k1);
    T even2 = sub(dif04, k1);

    out[0] = int32_t{even0} + odd0;
    out[1] = int32_t{even1} + odd1;
    out[2] = int32_t{even2} + odd2;
    out[3] = int32_t{even3} - odd3;
    out[4] = int32_t{even3} + odd3;
    out[5] = int32_t{even2} - odd2;
    out[6] = int32_t{even1} - odd1;
    out[7] = int32_t{even0} - odd0;
}

bool acZero(const int16_t *p, uint8_t stride)
{
    return (p[stride] | p[2 * stride] | p[3 * stride] | p[4 * stride] | p[5 * stride] |
            p[6 * stride] | p[7 * stride]) == 0;
}

void idctRows()
{
    for (int16_t *row = gCoeffBuf; row < gCoeffBuf + 64; row += 8) {
        if (acZero(row, 1)) {  // a flat row: copy its DC term along
            for (uint8_t i = 1; i < 8; i++)
                row[i] = row[0];
            continue;
        }
        int32_t out[8];
        idctKernel<int16_t>(row, 1, out);
        for (uint8_t i = 0; i < 8; i++)
            row[i] = wrap16(out[i]);
    }
}

void idctCols()
{
    for (int16_t *col = gCoeffBuf; col < gCoeffBuf + 8; col++) {
        if (acZero(col, 8)) {
            uint8_t s = descale(col[0]);
            for (uint8_t i = 0; i < 8; i++)
                col[8 * i] = s;
            continue;
        }
        int32_t out[8];
        idctKernel<int32_t>(col, 8, out);
        for (uint8_t i = 0; i < 8; i++)
            col[8 * i] = descale(out[i]);
    }
}

// ---------------------------------------------------------------------------
// 9. Colour conversion and placement (768 bytes of output planes).
//
// Each plane holds up to four 8x8 slots: offset 0 top left, 64 top right,
// 128 bottom left, 192 bottom right, rows of 8 bytes. A luma block is copied
// into all three planes at its slot; the Cb and Cr blocks that follow correct
// them in place (Cb: green and blue, Cr: red and green), each correction
// clamped at once, so green is clamped after Cb and again after Cr. Every Cb
// block of an MCU comes before its Cr blocks, so that order holds for every
// pixel. A chroma sample is replicated over the 1x1, 2x1, 1x2 or 2x2 pixels
// it covers. An RGB block is copied into its own plane only.
// ---------------------------------------------------------------------------

uint8_t gMCUBufR[256], gMCUBufG[256], gMCUBufB[256];

uint8_t addAndClamp(uint8_t pixel, int16_t offset) { return clamp(wrap16(int32_t{pixel} + offset)); }
uint8_t subAndClamp(uint8_t pixel, int16_t offset) { return clamp(wrap16(int32_t{pixel} - offset)); }

// BT.601 full range in 8.8 fixed point, each 0 at c = 128. The products reach
// 255 * 198, past a 16-bit int: they are formed in 32 bits.
int16_t cbGreen(uint8_t c) { return static_cast<int16_t>(((int32_t{c} * 88) >> 8) - 44); }       // 0.34414
int16_t cbBlue(uint8_t c) { return static_cast<int16_t>(c + ((int32_t{c} * 198) >> 8) - 227); }  // 1.772
int16_t crRed(uint8_t c) { return static_cast<int16_t>(c + ((int32_t{c} * 103) >> 8) - 179); }   // 1.402
int16_t crGreen(uint8_t c) { return static_cast<int16_t>(((int32_t{c} * 183) >> 8) - 91); }      // 0.71414

// One chroma sample's correction at plane byte i: Cb adds to blue and takes
// from green, Cr adds to red and takes from green.
struct ChromaCorrection {
    uint8_t *addPlane;
    int16_t add, sub;
};

ChromaCorrection chromaCorrection(uint8_t c, bool cr)
{
    if (cr)
        return {gMCUBufR, crRed(c), crGreen(c)};
    return {gMCUBufB, cbBlue(c), cbGreen(c)};
}

void correct(const ChromaCorrection &k, uint8_t i)
{
    k.addPlane[i] = addAndClamp(k.addPlane[i], k.add);
    gMCUBufG[i] = subAndClamp(gMCUBufG[i], k.sub);
}

// The plane of RGB component c.
uint8_t *planeOf(uint8_t c) { return c == 0 ? gMCUBufR : c == 1 ? gMCUBufG : gMCUBufB; }

void copyY(uint8_t destination)
{
    for (uint8_t i = 0; i < 64; i++) {
        uint8_t v = static_cast<uint8_t>(gCoeffBuf[i]);
        gMCUBufR[destination + i] = gMCUBufG[destination + i] = gMCUBufB[destination + i] = v;
    }
}

void copyToPlane(uint8_t *plane, uint8_t destination)
{
    for (uint8_t i = 0; i < 64; i++)
        plane[destination + i] = static_cast<uint8_t>(gCoeffBuf[i]);
}

// Chroma sample size in pixels: 2 where chroma has half the luma's blocks.
uint8_t chromaSpanH() { return gChromaH < gLumaH ? 2 : 1; }
uint8_t chromaSpanV() { return gChromaV < gLumaV ? 2 : 1; }

// Applies chroma block `index` of its component, each sample on hx x vy
// pixels, to the 8 hx x 8 vy pixels it covers from its slot on. A pixel pair
// of a 2-wide or 2-tall sample never straddles two slots.
void upsampleChroma(uint8_t index, bool cr)
{
    const uint8_t hx = chromaSpanH(), vy = chromaSpanV();
    const uint8_t origin = slotOf(index, gChromaH);
    for (uint8_t y = 0; y < 8; y++) {
        const int16_t *samples = &gCoeffBuf[8 * y];
        const uint8_t py = static_cast<uint8_t>(vy * y);  // pixel row in the covered area
        const uint8_t row = static_cast<uint8_t>(origin + (py >> 3) * 128 + (py & 7) * 8);
        for (uint8_t x = 0; x < 8; x++) {
            ChromaCorrection k = chromaCorrection(static_cast<uint8_t>(samples[x]), cr);
            const uint8_t px = static_cast<uint8_t>(hx * x);
            const uint8_t i = static_cast<uint8_t>(row + (px >> 3) * 64 + (px & 7));
            correct(k, i);
            if (hx == 2)
                correct(k, static_cast<uint8_t>(i + 1));
            if (vy == 2) {
                correct(k, static_cast<uint8_t>(i + 8));
                if (hx == 2)
                    correct(k, static_cast<uint8_t>(i + 9));
            }
        }
    }
}

// Blocks past the MCU's count change no plane.
void transformBlock(uint8_t block)
{
    idctRows();
    idctCols();
    if (block >= gMaxBlocksPerMCU)
        return;
    const BlockPlace p = placeOf(block);
    if (gColourRGB)
        copyToPlane(planeOf(p.comp), slotOf(p.index, gLumaH));
    else if (p.comp == 0)
        copyY(slotOf(p.index, gLumaH));
    else
        upsampleChroma(p.index, p.comp == 2);
}

// ---------------------------------------------------------------------------
// 10. Reduced output (no state).
//
// One pixel per block: the block's mean, which its DC coefficient alone
// gives. A luma or RGB block writes it at the first byte of its slot; a
// chroma block corrects the first byte of every luma slot it covers, with
// the corrections of full decoding. A grey pixel goes to the red plane only.
// ---------------------------------------------------------------------------

void transformBlockReduce(uint8_t block)
{
    if (block >= gMaxBlocksPerMCU)
        return;
    const uint8_t v = descale(gCoeffBuf[0]);
    const BlockPlace p = placeOf(block);
    if (gScanType == VELLOX_SCAN_GRAY) {
        gMCUBufR[0] = v;
    } else if (gColourRGB) {
        planeOf(p.comp)[slotOf(p.index, gLumaH)] = v;
    } else if (p.comp == 0) {
        const uint8_t i = slotOf(p.index, gLumaH);
        gMCUBufR[i] = gMCUBufG[i] = gMCUBufB[i] = v;
    } else {
        const ChromaCorrection k = chromaCorrection(v, p.comp == 2);
        const uint8_t origin = slotOf(p.index, gChromaH);
        for (uint8_t y = 0; y < chromaSpanV(); y++)
            for (uint8_t x = 0; x < chromaSpanH(); x++)
                correct(k, static_cast<uint8_t>(origin + 64 * x + 128 * y));
    }
}

// ---------------------------------------------------------------------------
// 11. Public operations.
//
// The reset clears the frame and scan description, the table masks, the
// colour marks, the restart interval, the bit reader and the ended-early
// flag; tables, planes and the rest keep their contents, unread until this
// image writes them. After each stage of the start-up, and after each MCU, a
// callback failure is reported in place of the stage's own status. No MCU is
// decoded unless the last start-up succeeded.
// ---------------------------------------------------------------------------

vellox_status init()
{
    gImageXSize = gImageYSize = 0;
    gCompsInFrame = 0;
    gRestartInterval = 0;
    gCompsInScan = 0;
    gValidHuffTables = gValidQuantTables = 0;
    gColourMarks = 0;
    gColourRGB = 0;
    gTemFlag = 0;
    gInBufOfs = gInBufLeft = 0;
    gBitBuf = 0;
    gInputEnded = 0;
    gEndedEarly = 0;
    primeBits(kMarkerMode);  // the first callback call happens here
    return VELLOX_OK;
}

}  // namespace

vellox_status reference_decode_init(vellox_image_desc *desc, vellox_need_bytes_fn *callback,
                                            void *callback_data, uint8_t reduce)
{
    *desc = vellox_image_desc{};
    gImageOpen = 0;
    g_pNeedBytesCallback = callback;
    g_pCallback_data = callback_data;
    gCallbackStatus = 0;
    gReduce = reduce;

    vellox_status (*const stages[])() = {init, locateSOFMarker, initFrame, initScan};
    for (auto stage : stages) {
        vellox_status status = stage();
        if (gCallbackStatus)
            return gCallbackStatus;
        if (status)
            return status;
    }

    desc->width = gImageXSize;
    desc->height = gImageYSize;
    desc->comps = gCompsInFrame;
    desc->mcus_per_row = gMaxMCUSPerRow;
    desc->mcus_per_col = gMaxMCUSPerCol;
    desc->scan_type = gScanType;
    desc->mcu_width = gMaxMCUXSize;
    desc->mcu_height = gMaxMCUYSize;
    desc->mcu_buf_r = gMCUBufR;
    desc->mcu_buf_g = gMCUBufG;
    desc->mcu_buf_b = gMCUBufB;
    gImageOpen = 1;
    return VELLOX_OK;
}

vellox_status reference_decode_mcu(void)
{
    if (!gImageOpen)
        return VELLOX_NOT_INITIALIZED;
    if (gCallbackStatus)
        return gCallbackStatus;
    if (!gNumMCUSRemaining)
        return VELLOX_DONE;
    vellox_status status = decodeNextMCU();
    noteStandInsUsed();
    if (gCallbackStatus)
        return gCallbackStatus;
    if (status)
        return status;
    gNumMCUSRemaining--;
    return VELLOX_OK;
}

uint8_t reference_data_ended_early(void) { return gEndedEarly; }
