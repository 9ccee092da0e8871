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
// getBits2(n) takes n bits (1 to 16) in entropy mode; huffDecode() decodes
// one Huffman symbol from the global window, as the block decoder does from
// its register copy.
#ifndef VELLOX_TEST_KIT_INTERNAL_READS_H
#define VELLOX_TEST_KIT_INTERNAL_READS_H

#include <cstdint>

// The callback and its data in place, no callback failure, nothing buffered,
// an empty window: every byte read from here on comes straight from the
// callback.
inline void attachInput(vellox_need_bytes_fn *callback, void *data)
{
    g_pNeedBytesCallback = callback;
    g_pCallback_data = data;
    gCallbackStatus = 0;
    gTemFlag = 0;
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

inline vellox_status resetInput(vellox_need_bytes_fn *callback, void *data)
{
    g_pNeedBytesCallback = callback;
    g_pCallback_data = data;
    gCallbackStatus = 0;
    return init();
}

inline uint16_t getBits2(uint8_t n) { return getBits(n, kEntropyMode); }

inline uint8_t huffDecode(const HuffCodeTable *t, const uint8_t *v)
{
    BitWindow w = loadWindow();
    uint8_t s = decodeSymbol(w, t, v);
    storeWindow(w);
    return s;
}

#endif  // VELLOX_TEST_KIT_INTERNAL_READS_H
