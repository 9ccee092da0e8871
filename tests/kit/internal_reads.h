// The input side of the library from the inside, for the tests that compile
// src/vellox.cpp into themselves: include after it. The one place where such
// a test resets the bit reader or reads through it, so that a change to the
// reader's state is followed here alone.
//
// attachInput() leaves the reader as a fresh decode finds it, before the
// decoder's own reset; attachEntropyInput() primes it in entropy mode as the
// scan set-up does; resetInput() runs the decoder's own reset, which leaves
// the reader in marker mode with the first byte in its look-ahead.
//
// getBits1(n) and getBits2(n) take n bits (1 to 16) from the global window
// in marker and entropy mode (the library itself reads headers in whole
// bytes, and entropy-coded data through a register copy of the window);
// huffDecode() decodes one Huffman symbol from the global window, as the
// block decoder does from its register copy. Tests read and set the
// library's state through namespace lib below, and nowhere else.
#ifndef VELLOX_TEST_KIT_INTERNAL_READS_H
#define VELLOX_TEST_KIT_INTERNAL_READS_H

#include <cstdint>

// The callback and its data in place, no callback failure, nothing buffered,
// an empty window: every byte read from here on comes straight from the
// callback.
inline void attachInput(vellox_need_bytes_fn *callback, void *data)
{
    gCallback = callback;
    gCallbackData = data;
    gCallbackStatus = 0;
    gEndPhase = 0;
    gInBufOfs = 0;
    gInBufLeft = 0;
    gBitBuf = 0;
    gBitsLeft = 8;
}

inline void attachEntropyInput(vellox_need_bytes_fn *callback, void *data)
{
    attachInput(callback, data);
    primeBits(kEntropyMode);
}

inline void resetInput(vellox_need_bytes_fn *callback, void *data)
{
    gCallback = callback;
    gCallbackData = data;
    gCallbackStatus = 0;
    gInBufLeft = 0;  // emptied by vellox_decode_init before its reset
    resetDecoder();
}

// Fetches octets only as the window would otherwise drop below 8 bits, as
// the library's reads do.
inline uint16_t getBits(uint8_t n, uint8_t mode)
{
    BitWindow w = loadWindow();
    while (w.valid < n + 8u)
        addOctet(w, mode);
    uint16_t r = topBits(w.bits, n);
    w.bits <<= n;
    w.valid = static_cast<BitCount>(w.valid - n);
    storeWindow(w);
    return r;
}

inline uint16_t getBits1(uint8_t n) { return getBits(n, kMarkerMode); }
inline uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }

// The next block of frame component c into gCoeffBuf, as the MCU loop of
// the portable decoder or of the tuned one (built for speed on a core of 32
// bits or more) decodes it, without the transform that would overwrite it;
// with `dcOnly`, as the MCU loop decodes a block it makes no pixels of.
// *rows gets the rows the decoder marks. The window and the buffer are left
// as a bit-at-a-time reader would leave them. decodeOneBlock is the one the
// library's flavour runs.
inline vellox_status decodeOneBlockByOctets(uint8_t c, bool dcOnly = false, uint8_t *rows = nullptr)
{
    uint8_t marked = 0;
    return decodeBlock(c, dcOnly, rows ? rows : &marked);
}

#if VELLOX_WHOLE_WORDS
inline vellox_status decodeOneBlockByWords(uint8_t c, bool dcOnly = false, uint8_t *rows = nullptr)
{
    BitWindow w = loadWindow();
    uint8_t marked = 0;
    vellox_status status = decodeBlockByWords(w, c, dcOnly, rows ? rows : &marked);
    storeWindowByWords(w);
    return status;
}

inline vellox_status decodeOneBlock(uint8_t c) { return decodeOneBlockByWords(c); }
#else
inline vellox_status decodeOneBlock(uint8_t c) { return decodeOneBlockByOctets(c); }
#endif

// The library's state as the tests name it, in namespace lib: a rename in
// the library changes the right-hand sides here and nothing else. The
// tables go by number: code tables and symbols 0 to 3 (DC 0, DC 1, AC 0,
// AC 1), quantisation tables 0 and 1.
namespace lib {
inline auto &coeffBuf = gCoeffBuf;
inline uint8_t *const planeR = gMCUBufR;
inline uint8_t *const planeG = gMCUBufG;
inline uint8_t *const planeB = gMCUBufB;
inline auto &outputBuf = gMCUBuf;
inline auto &lastDC = gLastDC;
inline auto &inBufLeft = gInBufLeft;
inline auto &inBufOfs = gInBufOfs;
inline auto &inBuf = gInBuf;
inline auto &bitsLeft = gBitsLeft;
inline auto &bitWindow = gBitBuf;
inline auto &standInBits = gStandInBits;
inline auto &progressive = gProgressive;
inline auto &pointShift = gPointShift;
inline auto &restartInterval = gRestartInterval;
inline auto &validHuffTables = gValidHuffTables;
inline auto &validQuantTables = gValidQuantTables;
inline auto &scanComps = gCompList;
inline auto &compDCTable = gCompDCTab;
inline auto &compACTable = gCompACTab;
inline auto &compQuant = gCompQuant;
inline auto &compIdent = gCompIdent;
inline auto &compHSamp = gCompHSamp;
inline auto &compsInScan = gCompsInScan;
inline auto &compsInFrame = gCompsInFrame;
inline auto &callbackStatus = gCallbackStatus;
inline auto &restartsLeft = gRestartsLeft;
inline auto &nextRestart = gNextRestartNum;
inline auto &mcusLeft = gMCUsLeft;
inline auto &colourRGB = gColourRGB;
inline auto &blocksPerMCU = gBlocksPerMCU;
inline auto &scanType = gScanType;
inline auto &imageHeight = gImageYSize;
inline HuffCodeTable &codeTable0 = gHuffTab[0], &codeTable1 = gHuffTab[1], &codeTable2 = gHuffTab[2],
                     &codeTable3 = gHuffTab[3];
inline uint8_t (&symbols0)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[0]);
inline uint8_t (&symbols1)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[16]);
inline uint8_t (&symbols2)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[32]);
inline uint8_t (&symbols3)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[288]);
inline int16_t (&quant0)[64] = gQuant[0], (&quant1)[64] = gQuant[1];
}  // namespace lib

// The inverse DCT into a plane slot (rows of 8 bytes), and into gCoeffBuf
// as a chroma block's samples are kept.
inline void idctToPlane(uint8_t rows, uint8_t *slot) { idctCols(rows, slot, 1, 8); }
inline void idctInPlace(uint8_t rows) { idctCols(rows, chromaSamples(), 2, 16); }

// The plane slot of block `index` of a group `across` (1 or 2) blocks wide.
inline uint8_t slotOf(uint8_t index, uint8_t across)
{
    return across == 2 ? static_cast<uint8_t>(VELLOX_SLOT(index & 1, index >> 1))
                       : static_cast<uint8_t>(VELLOX_SLOT(0, index));
}

// The output as vellox_decode_init's options set it, for the layout and
// colour model in place (setLayout, gColourRGB).
inline void useOutput(uint8_t options)
{
    gScaleShift = scaleShiftOf(options);
    gOutFormat = static_cast<uint8_t>(options >> 2);
    setOutput();
}

inline uint8_t huffDecodeByOctets(const HuffCodeTable *t, const uint8_t *v)
{
    BitWindow w = loadWindow();
    BitCount codeBits;
    uint8_t s = decodeSymbol(w, t, v, &codeBits);
    readyBits(w, &codeBits, 0);
    drop(w, codeBits);
    storeWindow(w);
    return s;
}

#if VELLOX_WHOLE_WORDS
inline uint8_t huffDecodeByWords(const HuffCodeTable *t, const uint8_t *v)
{
    BitWindow w = loadWindow();
    uint8_t s = static_cast<uint8_t>(takeSymbol(w, t, v));
    readyMore(w, 0);
    storeWindowByWords(w);
    return s;
}

inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v) { return huffDecodeByWords(t, v); }
#else
inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v) { return huffDecodeByOctets(t, v); }
#endif

#endif  // VELLOX_TEST_KIT_INTERNAL_READS_H
