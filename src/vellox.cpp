// vellox: a baseline JPEG decoder for machines with very little memory.
//
// The library is this one translation unit; the stage files it includes, in
// the order a byte travels through the decoder, are parts of it, so that
// the compiler inlines across stages:
//
//      vellox.cpp          configuration (the flavour), control (the caller's
//                          callback and options)
//   1. vellox_bits.inc     input buffer and bit reader: callback -> 256-byte
//                          buffer -> bits; the window's whole-word fill
//                          (VELLOX_WHOLE_WORDS) after the portable one
// 2-3. vellox_tables.inc   Huffman code tables (a lookup, then a length per
//                          test; the fast tier's term table where
//                          VELLOX_FAST_HUFFMAN) and the table segments DHT,
//                          DQT, DRI
// 4-6. vellox_headers.inc  frame and scan headers (SOF0, SOS), marker scanner
//                          (SOI search, segment walk), frame geometry
//   7. vellox_entropy.inc  MCU coefficient decoder: Huffman symbols, DC/AC
//                          terms, restarts. The portable block decoder first
//                          (decodeNextMCUByOctets), then its whole-word
//                          variant (decodeNextMCUByWords, VELLOX_WHOLE_WORDS)
//                          with SSE2's clearing and row finding; the fast
//                          tier's term skip (passTermsByTable) serves both
//   8. vellox_idct.inc     inverse DCT: scaled integer at full size; half,
//                          quarter size. Variants: shorter column kernels
//                          (speed, AVR); one range test a column and the
//                          short kernels at half and quarter size (speed);
//                          known steps and strides (64-bit speed)
//   9. vellox_colour.inc   colour and output: YCbCr -> RGB, planes or packed
//                          pixels. Variants: four sums a pixel, one to a
//                          register (AVR, 64-bit), offsets looked up (64-bit);
//                          a pixel's 16-bit store (speed, little-endian); the
//                          held chroma's loops for 4:2:0, 4:2:2 and RGB565
//                          (speed, 32-bit) or every format and shape, one pass
//                          over a chroma block, greyscale copies (64-bit)
//  10. vellox_progressive.inc  random access (VELLOX_FULL_PROGRESSIVE): the
//                          file walked once, every scan read by a cursor of
//                          its own, MCU by MCU, into stages 8 and 9
//  11. vellox.cpp          public operations: vellox_decode_init,
//                          vellox_decode_init_random, vellox_decode_init_memory,
//                          vellox_decode_mcu, vellox_skip_mcu,
//                          vellox_data_ended_early, vellox_input_position,
//                          vellox_work_size_needed, vellox_scan_count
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

#include "vellox.h"

// ---------------------------------------------------------------------------
// Configuration. This block is the only code that reads the compiler's and
// the target's macros; every stage below asks only the names it defines.
//
// VELLOX_TUNE chooses the flavour, SIZE or SPEED (-DVELLOX_TUNE=SIZE). By
// default it is SIZE where the compiler optimises for size (-Os, -Oz) and
// SPEED otherwise. SIZE builds the portable decoder, but for the few
// variants a core's own nature calls for in either flavour (16-bit sums
// where int is 16 bits, a pixel's 16-bit store on a little-endian core);
// SPEED puts tuned variants in place of some of its functions. Each variant
// is a whole function that says what it replaces, where it compiles and
// which test holds it identical. Both flavours give the same output, bit
// for bit.
//
// VELLOX_FAST_HUFFMAN=1 (either flavour, for cores with 2 KB of RAM to
// spare) adds a table per AC code that passes a term over in one lookup.
//
// Derived from those and the target, never set by hand:
//   VELLOX_SPEED         1 where tuned for speed
//   VELLOX_AVR           an 8-bit AVR: constant tables in flash, byte-wide counts
//   VELLOX_WHOLE_WORDS   the block decoder's window fills by whole words (speed,
//                        cores of 32 bits or more)
//   VELLOX_WIDE          speed on a 64-bit core (a host with large caches): a
//                        64-bit window, and the variants whose code only such
//                        a core repays (on 32-bit microcontrollers the speed
//                        flavour keeps within 24 KB of code)
//   VELLOX_SSE2          speed on a core with SSE2: the rows of a block that hold
//                        values found with vector compares
//   VELLOX_LITTLE_ENDIAN the core stores the low byte of a word first
//   VELLOX_UNALIGNED     the core stores a 16-bit word at any address in one
//                        instruction (x86, the Cortex-M3/M4/M7); elsewhere a
//                        store is told where its address is known to be even
// ---------------------------------------------------------------------------

#define VELLOX_TUNE_IS_SIZE 1
#define VELLOX_TUNE_IS_SPEED 2
#define VELLOX_TUNE_ID_(name) VELLOX_TUNE_IS_##name
#define VELLOX_TUNE_ID(name) VELLOX_TUNE_ID_(name)

#if !defined(VELLOX_TUNE)
#if defined(__OPTIMIZE_SIZE__)
#define VELLOX_SPEED 0
#else
#define VELLOX_SPEED 1
#endif
#elif VELLOX_TUNE_ID(VELLOX_TUNE) == VELLOX_TUNE_IS_SIZE
#define VELLOX_SPEED 0
#elif VELLOX_TUNE_ID(VELLOX_TUNE) == VELLOX_TUNE_IS_SPEED
#define VELLOX_SPEED 1
#else
#error "VELLOX_TUNE must be SIZE or SPEED"
#endif

#if !defined(VELLOX_FAST_HUFFMAN)
#define VELLOX_FAST_HUFFMAN 0
#endif

// VELLOX_FULL_PROGRESSIVE=1 (the default) adds the random-access starts,
// vellox_decode_init_random and vellox_decode_init_memory, which decode
// progressive files at every scale in a work area of the caller's (stage
// 10); 0 leaves them out, and all that only they use: the library is then
// the sequential decoder alone, byte for byte.
#if !defined(VELLOX_FULL_PROGRESSIVE)
#define VELLOX_FULL_PROGRESSIVE 1
#endif

#if defined(__AVR__)
#define VELLOX_AVR 1
#else
#define VELLOX_AVR 0
#endif

#define VELLOX_WHOLE_WORDS (VELLOX_SPEED && !VELLOX_AVR)

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ >= 8
#define VELLOX_WIDE VELLOX_WHOLE_WORDS
#else
#define VELLOX_WIDE 0
#endif

#if defined(__SSE2__)
#define VELLOX_SSE2 VELLOX_SPEED
#else
#define VELLOX_SSE2 0
#endif
#if VELLOX_SSE2
#include <emmintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VELLOX_LITTLE_ENDIAN 1
#else
#define VELLOX_LITTLE_ENDIAN 0
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(__ARM_FEATURE_UNALIGNED)
#define VELLOX_UNALIGNED 1
#else
#define VELLOX_UNALIGNED 0
#endif

// The few small functions of the inner loops are inlined even where the
// compiler optimises for size (-Os), where a call costs more than their body;
// the rare way out of a clamp is kept out of line, and so are a few start-up
// stages, which inlined into their callers come out larger. Every function
// so marked is also said not to throw (nothing in the library throws, and
// the caller's callbacks must not: C code cannot, and C++ built with
// -fno-exceptions cannot either). g++ knows that of a function only once it
// has compiled it, and at -O0 it compiles many after their callers, so a
// caller with a variable alive across such a call kept a cleanup for an
// exception, which names the C++ runtime (__gxx_personality_v0 and
// _Unwind_Resume, on ARM __cxa_end_cleanup) and stopped a debug build of
// this file from linking into a C program (scripts/check-c-link.sh).
// VELLOX_MAYBE_UNUSED marks the portable variant of a function where a
// flavour puts a tuned one in its place: it still compiles (and the tests of
// that flavour may call it), but no code of it is kept.
#if defined(__GNUC__)
#define VELLOX_NOTHROW __attribute__((nothrow))
#define VELLOX_MAYBE_UNUSED __attribute__((unused, nothrow))
#define VELLOX_INLINE inline __attribute__((always_inline, nothrow))
#define VELLOX_RARE __attribute__((noinline, cold, nothrow))
#define VELLOX_OUTLINE __attribute__((noinline, nothrow))
#else
#define VELLOX_NOTHROW
#define VELLOX_MAYBE_UNUSED
#define VELLOX_INLINE inline
#define VELLOX_RARE
#define VELLOX_OUTLINE
#endif

// What the two flavours keep as functions of their own. VELLOX_SPEED_INLINE
// marks the kernel of an inner loop (one row or column transformed): inlined
// into its loop where tuned for speed, a function of its own called for each
// row or column where built for size. VELLOX_SIZE_OUTLINE marks a stage that
// built for size stays a function of its own, so that its callers save no
// registers for it, and built for speed is left to the compiler.
#if VELLOX_SPEED
#define VELLOX_SPEED_INLINE VELLOX_INLINE
#define VELLOX_SIZE_OUTLINE
#else
#define VELLOX_SPEED_INLINE VELLOX_OUTLINE
#define VELLOX_SIZE_OUTLINE VELLOX_OUTLINE
#endif

// Loops unrolled by the compiler where it can be asked to (GCC 8 and later,
// clang): the fills of a flat row or column in every flavour, a store each
// where the loop's count and test would cost three times as much; the eight
// outputs of a column where tuned for speed, so that they stay in registers.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define VELLOX_UNROLL_FILL _Pragma("GCC unroll 8")
#define VELLOX_UNROLL _Pragma("GCC unroll 8")
#else
#define VELLOX_UNROLL_FILL
#define VELLOX_UNROLL
#endif

// The constant tables live in flash on the AVR, which would otherwise copy
// them into RAM at start-up; elsewhere they are plain arrays. Where flash
// reaches past 64 KB the tables may lie beyond a 16-bit address (a firmware
// with large images in flash puts them there), so they are read with far
// addresses.
#if VELLOX_AVR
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

// The 256 entries f(0) to f(255) of a constant table, made by the compiler
// (a C++11 constexpr function may not loop).
#define VELLOX_TABLE4(f, i) f(i), f(i + 1), f(i + 2), f(i + 3)
#define VELLOX_TABLE16(f, i) VELLOX_TABLE4(f, i), VELLOX_TABLE4(f, i + 4), VELLOX_TABLE4(f, i + 8), VELLOX_TABLE4(f, i + 12)
#define VELLOX_TABLE64(f, i) VELLOX_TABLE16(f, i), VELLOX_TABLE16(f, i + 16), VELLOX_TABLE16(f, i + 32), VELLOX_TABLE16(f, i + 48)
#define VELLOX_TABLE256(f) VELLOX_TABLE64(f, 0), VELLOX_TABLE64(f, 64), VELLOX_TABLE64(f, 128), VELLOX_TABLE64(f, 192)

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
static_assert(kOutRGB565BE == (kOutRGB565 | 1), "the two RGB565 formats differ in the low bit, their byte order");

// The random-access walk's note of where a Huffman table's symbols stand in
// the file (stage 10), made as the table segment is read.
#if VELLOX_FULL_PROGRESSIVE
void noteHuffValues(uint8_t t, uint8_t count);
#else
VELLOX_INLINE void noteHuffValues(uint8_t, uint8_t) {}
#endif

#include "vellox_bits.inc"
#include "vellox_tables.inc"
#include "vellox_headers.inc"
#include "vellox_entropy.inc"
#include "vellox_idct.inc"
#include "vellox_colour.inc"
#if VELLOX_FULL_PROGRESSIVE
#include "vellox_progressive.inc"
#else
// The MCU decoder of the image open: there is only the sequential one.
VELLOX_INLINE vellox_status decodeMCU(bool skip) { return decodeNextMCU(skip); }
#endif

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

// Only what may be read before this image writes it is cleared: the frame
// and scan fields are all written by the headers before any use, and the
// first fill sets the buffer's offset and the end-of-input flag (the input's
// counts are reset by vellox_decode_init).
void resetDecoder()
{
    gRestartInterval = 0;
    gValidHuffTables = gValidQuantTables = 0;
    gAppMarks = 0;
    gColourRGB = 0;
    gProgressive = gGreyPreview = 0;
    gOrientation = 0;
    gEndPhase = 0;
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

// The start-up's stages up to the frame's layout, and the descriptor once
// the image is open: inlined into vellox_decode_init where it is the only
// start, shared with the random-access starts where they are built.
#if VELLOX_FULL_PROGRESSIVE
#define VELLOX_START_STAGE VELLOX_OUTLINE
#else
#define VELLOX_START_STAGE VELLOX_INLINE
#endif

// The callback and options taken, then the start-up's stages in turn, each
// stopping it on failure; a callback failure is reported after each in
// place of its status. (Called one by one, not from a table of pointers,
// which the AVR would keep in RAM.) Past the start-of-image marker,
// whatever the headers said, a header field that stood in for missing
// input makes their reading void (the caller's to report).
VELLOX_START_STAGE vellox_status openFrame(vellox_need_bytes_fn *callback, void *callback_data, uint8_t options)
{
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
    resetDecoder();
    vellox_status status = reported(VELLOX_OK);  // the first fill may have failed
    if (!status)
        status = reported(locateSOFMarker());
    if (!status)
        status = reported(initFrame());
    return status;
}

// What the descriptor tells even of a file refused for its work area or
// its scale: the image's size, its components and the progressive flag.
VELLOX_INLINE void describeFrame(vellox_image_desc *desc)
{
    desc->width = gImageXSize;
    desc->height = gImageYSize;
    desc->comps = gCompsInFrame;
    desc->progressive = gProgressive;
}

// The descriptor past the image's size, its components and the
// progressive flag.
VELLOX_START_STAGE void describe(vellox_image_desc *desc)
{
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
    desc->grey_preview = gGreyPreview;
    desc->orientation = gOrientation;
}


}  // namespace

extern "C" vellox_status vellox_decode_init(vellox_image_desc *desc, vellox_need_bytes_fn *callback,
                                            void *callback_data, uint8_t options)
{
    *desc = vellox_image_desc{};
    gImageOpen = 0;
    gInputTotal = 0;  // the position counts from here, even for a refusal
    gInBufLeft = 0;
    gInputRanOut = 0;
    if (!validOptions(options))
        return VELLOX_BAD_OPTIONS;
    vellox_status status = openFrame(callback, callback_data, options);
    if (!status)
        status = reported(initScan());
    if (gHeaderEnded && !gCallbackStatus && status != VELLOX_NO_SOI)
        status = VELLOX_INPUT_ENDED;
    // A progressive file refused at this scale (only such a file is refused
    // as progressive) still tells enough for the caller to ask again at 1/8.
    if (status && !(status == VELLOX_PROGRESSIVE && gScaleShift != 3))
        return status;
    describeFrame(desc);
    if (status)
        return status;
    describe(desc);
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
    vellox_status status = decodeMCU(skip);
    noteStandInsUsed();
    if (gCallbackStatus)
        return gCallbackStatus;
    if (status)
        return status;
    gMCUsLeft--;
    return VELLOX_OK;
}

}  // namespace

#if VELLOX_FULL_PROGRESSIVE
extern "C" vellox_status vellox_decode_init_random(vellox_image_desc *desc, vellox_read_at_fn *read_at, void *data,
                                                   void *work, uint32_t work_size, uint8_t options)
{
    gReadAt = read_at;
    gSourceBytes = nullptr;
    gSourceEnd = 0xFFFFFFFFu;  // until a read comes back short
    return openRandom(desc, data, work, work_size, options);
}

extern "C" vellox_status vellox_decode_init_memory(vellox_image_desc *desc, const uint8_t *jpeg, uint32_t size,
                                                   void *work, uint32_t work_size, uint8_t options)
{
    gSourceBytes = jpeg;
    gSourceEnd = size;
    return openRandom(desc, nullptr, work, work_size, options);
}

extern "C" uint32_t vellox_work_size_needed(void) { return gWorkNeeded; }

extern "C" uint8_t vellox_scan_count(void) { return gScanCount; }
#endif

extern "C" vellox_status vellox_decode_mcu(void) { return nextMCU(false); }

extern "C" vellox_status vellox_skip_mcu(void) { return nextMCU(true); }

extern "C" uint8_t vellox_data_ended_early(void) { return gEndedEarly; }

extern "C" uint32_t vellox_input_position(void)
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
