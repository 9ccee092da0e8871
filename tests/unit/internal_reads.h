// Reads through the library's bit window that the library itself no longer
// needs: include after vellox.cpp, in the tests that compile it in.
//
// getBits1(n) and getBits2(n) take n bits (1 to 16) from the global window
// in marker and entropy mode (the library reads headers in whole bytes and
// entropy-coded data through a register copy of the window); huffDecode()
// decodes one Huffman symbol from the global window, as the block decoder
// does from its register copy.
#ifndef VELLOX_TEST_UNIT_INTERNAL_READS_H
#define VELLOX_TEST_UNIT_INTERNAL_READS_H

#include <cstdint>

inline uint16_t getBits(uint8_t n, uint8_t mode)
{
    BitWindow w = loadWindow();
    uint16_t r = take(w, n, mode);
    storeWindow(w);
    return r;
}
inline uint16_t getBits1(uint8_t n) { return getBits(n, kMarkerMode); }
inline uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }

// The tables by name: Huffman DC 0, DC 1, AC 0, AC 1 and quantisation 0, 1.
inline HuffCodeTable &gHuffTab0 = gHuffTab[0], &gHuffTab1 = gHuffTab[1], &gHuffTab2 = gHuffTab[2],
                     &gHuffTab3 = gHuffTab[3];
inline uint8_t (&gHuffVal0)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[0]);
inline uint8_t (&gHuffVal1)[16] = reinterpret_cast<uint8_t (&)[16]>(gHuffVals[16]);
inline uint8_t (&gHuffVal2)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[32]);
inline uint8_t (&gHuffVal3)[256] = reinterpret_cast<uint8_t (&)[256]>(gHuffVals[288]);
inline int16_t (&gQuant0)[64] = gQuant[0], (&gQuant1)[64] = gQuant[1];

inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v) { BitWindow w = loadWindow(); uint8_t s = decodeSymbol(w, t, v); storeWindow(w); return s; }

#endif
