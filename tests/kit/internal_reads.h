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
// block decoder does from its register copy. The tables also go by name
// here: gHuffTab0 to gHuffTab3 and gHuffVal0 to gHuffVal3 (DC 0, DC 1, AC 0,
// AC 1), gQuant0 and gQuant1.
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
    init();
}

inline uint16_t getBits(uint8_t n, uint8_t mode)
{
    BitWindow w = loadWindow();
    uint16_t r = take(w, n, mode);
    storeWindow(w);
    return r;
}

inline uint16_t getBits1(uint8_t n) { return getBits(n, kMarkerMode); }
inline uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }

inline HuffCodeTable &gHuffTab0 = gHuffTab[0], &gHuffTab1 = gHuffTab[1], &gHuffTab2 = gHuffTab[2],
                     &gHuffTab3 = gHuffTab[3];
inline uint8_t (&gHuffVal0)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[0]);
inline uint8_t (&gHuffVal1)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[16]);
inline uint8_t (&gHuffVal2)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[32]);
inline uint8_t (&gHuffVal3)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[288]);
inline int16_t (&gQuant0)[64] = gQuant[0], (&gQuant1)[64] = gQuant[1];

// The inverse DCT into a plane slot (rows of 8 bytes), and into gCoeffBuf
// as a chroma block's samples are kept.
inline void idctToPlane(uint8_t rows, uint8_t *slot) { idctCols(rows, slot, 1, 8); }
inline void idctInPlace(uint8_t rows) { idctCols(rows, chromaSamples(), 2, 16); }

// The plane slot of block `index` of a group `across` (1 or 2) blocks wide.
inline uint8_t slotOf(uint8_t index, uint8_t across)
{
    return across == 2 ? static_cast<uint8_t>((index & 1) * 64 + (index >> 1) * 128)
                       : static_cast<uint8_t>(index * 128);
}

// The output as vellox_decode_init's options set it, for the layout and
// colour model in place (setLayout, gColourRGB).
inline void useOutput(uint8_t options)
{
    gScaleShift = scaleShiftOf(options);
    gOutFormat = static_cast<uint8_t>(options >> 2);
    setOutput();
}

inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v)
{
    BitWindow w = loadWindow();
    uint8_t s = decodeSymbol(w, t, v);
    storeWindow(w);
    return s;
}

#endif  // VELLOX_TEST_KIT_INTERNAL_READS_H
