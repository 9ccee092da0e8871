// Streams served to the library's internal stages, for the tests that compile
// src/vellox.cpp into themselves: include after it (and internal_reads.h).
//
//     startStream(segment_body(dqt_payload(0, 3)));
//     EXPECT_EQ(readDQTSegment(), VELLOX_OK);
#ifndef VELLOX_TEST_KIT_INTERNAL_STREAMS_H
#define VELLOX_TEST_KIT_INTERNAL_STREAMS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "bit_packer.h"
#include "byte_supplier.h"
#include "internal_reads.h"
#include "jpeg_facts.h"

namespace vellox_test {

// The stream being served and its supplier; one at a time, as the decoder's
// own state is.
struct InternalStream {
    Bytes bytes;
    MemoryInput input{bytes};
};
inline InternalStream &internalStream()
{
    static InternalStream s;
    return s;
}

// Serves `bytes` from their start: the callback counts and positions begin
// again at 0.
inline MemoryInput &serveStream(Bytes bytes)
{
    InternalStream &s = internalStream();
    s.bytes = std::move(bytes);
    s.input = MemoryInput(s.bytes);
    return s.input;
}

// Resets the decoder over `bytes` as vellox_decode_init's first stage does:
// afterwards the reader is in marker mode with the first byte in its
// look-ahead.
inline void startStream(Bytes bytes)
{
    MemoryInput &in = serveStream(std::move(bytes));
    useOutput(0);
    resetInput(MemoryInput::callback, &in);
}

// The same, then switched to entropy mode as after a scan header.
inline void startEntropyStream(Bytes bytes)
{
    startStream(std::move(bytes));
    startEntropyData();
}

// Bytes taken from the stream so far, the look-ahead byte included.
inline size_t streamTaken() { return internalStream().input.position() - lib::inBufLeft; }

// Callback calls made for the stream so far.
inline size_t streamCalls() { return internalStream().input.calls(); }

// vellox_decode_init over a whole stream.
inline vellox_status decodeInit(Bytes bytes, vellox_image_desc *desc)
{
    MemoryInput &in = serveStream(std::move(bytes));
    return vellox_decode_init(desc, MemoryInput::callback, &in, 0);
}

// Decodes one symbol from `length` bits (the low bits of `code`) followed by
// a tag, through the bit reader in entropy mode: the symbol must be `symbol`
// and exactly `length` bits must be taken. A pattern that matches no code is
// given as 17 bits; it yields 0.
inline void expectDecode(const HuffCodeTable *table, const uint8_t *values, uint32_t code, int length,
                         uint8_t symbol)
{
    BitPacker bits;
    bits.put(code, length);
    bits.put(0xA55A, 16);
    startEntropyStream(bits.bytes());
    EXPECT_EQ(huffDecode(table, values), symbol) << "code " << code << " of " << length << " bits";
    EXPECT_EQ(getBits2(16), 0xA55A) << "code " << code << " of " << length << " bits: wrong number of bits taken";
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_INTERNAL_STREAMS_H
