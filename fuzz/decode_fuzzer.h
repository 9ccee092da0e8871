// The decode driver shared by the libFuzzer target (fuzz/decode_fuzzer.cpp
// built with -fsanitize=fuzzer) and the corpus replay test (tests/fuzz), which
// compiles the same file without libFuzzer and calls LLVMFuzzerTestOneInput
// itself.
//
// Input layout: an 8-byte control header choosing how the callback delivers
// (delivery.h), then the JPEG stream.
#ifndef VELLOX_FUZZ_DECODE_FUZZER_H
#define VELLOX_FUZZ_DECODE_FUZZER_H

#include <cstddef>
#include <cstdint>

#include "delivery.h"

namespace vellox_fuzz {

// The work bound of one vellox_decode_mcu, derived from the decoder's code.
//
// Per block: the DC symbol takes at most 31 bits (a code of up to 16 bits and
// up to 15 extra bits, or 17 bits for a pattern that matches no code length,
// which yields symbol 0 and no extra bits). Every AC step that does not end
// the block advances the coefficient position by at least one, so there are
// at most 63 of them, each at most 31 bits; a step that ends the block (an
// end-of-block symbol of up to 17 bits, or a symbol whose run overshoots
// position 63, up to 31 bits, read before the check) is only possible after
// at most 62 others. A block therefore consumes at most 64 * 31 = 1984 bits.
// The bit window holds 8 + (0 to 7) bits, so consuming B bits fetches at most
// (B + 7) / 8 octets; 1984 is a multiple of 8, so a block fetches at most 248
// octets. An entropy-mode octet reads one raw byte, or two for FF 00 and for
// the 0xFF and the code of a marker (which go back into the buffer).
//
// A due restart marker adds at most 1537 raw byte reads (the search's budget
// of 1536 plus the marker code) and one priming octet (2 reads).
//
// Raw byte reads per call, G(blocks, restart) = 496 * blocks + 1539 * restart:
//   blocks 1 (grey): 496, 2035 with a restart
//   blocks 3 (4:4:4 and RGB, 8x8 MCU): 1488, 3027
//   blocks 4 (4:2:2 16x8, 4:4:0 8x16): 1984, 3523
//   blocks 6 (4:2:0; 4:4:4 and RGB with 16x8 or 8x16 MCUs): 2976, 4515
//   blocks 8 (4:2:2 and 4:4:0 with 16x16 MCUs): 3968, 5507, the largest
//
// Each callback call happens inside a raw read that found the buffer empty,
// so callback calls per vellox_decode_mcu <= G. A callback that delivers
// nothing makes one call per end-of-data byte; entropy mode stops calling
// once the end-of-data FF D9 has been pushed back, but the restart search
// reads raw bytes and may call once per byte, hence the restart term.
//
// The stream position (bytes handed out, end-of-data bytes included, less
// bytes pushed back) advances by at most G per call. The bytes the callback delivers during one call are
// at most G + 251: every fill but the last is handed out in full before the
// next fill, and the last fill hands out at least its first byte.
constexpr uint32_t kBitsPerBlock = 64 * 31;
constexpr uint32_t kOctetsPerBlock = kBitsPerBlock / 8;
constexpr uint32_t kRestartReads = 1537 + 2;

constexpr uint32_t mcu_read_bound(uint32_t blocks, bool restart)
{
    return 2 * kOctetsPerBlock * blocks + (restart ? kRestartReads : 0);
}
constexpr uint32_t mcu_delivery_bound(uint32_t blocks, bool restart)
{
    return mcu_read_bound(blocks, restart) + kFillSize - 1;
}

static_assert(mcu_read_bound(6, true) == 4515, "worked figure in the comment above");
static_assert(mcu_read_bound(8, true) == 5507, "worked figure in the comment above");

// The most blocks an MCU can hold: 4 luma and 2 x 2 chroma.
constexpr uint32_t kMaxBlocks = 8;

// The most MCUs one input decodes; a large frame over a few bytes of data
// would otherwise spend minutes on end-of-data bits.
constexpr uint32_t kMaxMcus = 4096;

// The largest figures seen per MCU so far in this process, by blocks per MCU
// (1 to 8) and by whether a restart marker was due in the call.
struct WorkStats {
    uint32_t calls[kMaxBlocks + 1][2];
    uint32_t delivered[kMaxBlocks + 1][2];
    uint32_t advance[kMaxBlocks + 1][2];
    uint64_t mcus[kMaxBlocks + 1][2];
};

const WorkStats &work_stats();

}  // namespace vellox_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif  // VELLOX_FUZZ_DECODE_FUZZER_H
