// Reads through the library's bit window that the library itself no longer
// needs: include after vellox.cpp, in the tests that compile it in.
//
// getBits2(n) takes n bits (1 to 16) in entropy mode; huffDecode() decodes
// one Huffman symbol from the global window, as the block decoder does from
// its register copy.
#ifndef VELLOX_TEST_UNIT_INTERNAL_READS_H
#define VELLOX_TEST_UNIT_INTERNAL_READS_H

#include <cstdint>

inline uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }
inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v) { BitWindow w = loadWindow(); uint8_t s = decodeSymbol(w, t, v); storeWindow(w); return s; }

#endif
