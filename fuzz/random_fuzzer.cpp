// Fuzz driver of the random-access starts: vellox_decode_init_random and
// vellox_decode_init_memory on the same input, then vellox_decode_mcu (or
// vellox_skip_mcu, as the control bytes choose) until each decode stops.
//
// Input layout: 4 control bytes, then the JPEG stream.
//   byte 0: the options (a value above 0x13 must be refused)
//   byte 1: the work area: bits 0-1 choose its size (0 what the file needs,
//           1 a byte less, 2 64 KB, 3 byte 2 times 16), bit 2 starts it a
//           byte past a 4-byte boundary
//   byte 2: skip pattern: MCU i is skipped where bit (i mod 8) is set
//   byte 3: a read-at call (from 1, counted from the first MCU call) that
//           fails with status 70, none when 0
//
// Besides the sanitizers' checks (the work area and the memory source are
// allocated at their exact sizes, so a read or write past either is
// caught), the driver stops the process (abort) when the decoder breaks a
// promise:
//   - a read-at request outside 1 to 252 bytes, or from past the end of
//     the file;
//   - a status outside the documented set; a descriptor not all zero after
//     a failure (but for the size, components and progressive flag of
//     VELLOX_WORK_AREA_TOO_SMALL), or a start that fails where the other
//     succeeds (the two read the same bytes), but for a work area that only
//     the read-at start finds too small;
//   - more or fewer MCUs than the descriptor's counts before VELLOX_DONE;
//   - the two decodes' output bytes of an MCU differing, or their statuses
//     or ended-early flags;
//   - a callback failure not reported, or not sticking;
//   - one MCU call making more read-at calls than its bound: the scans'
//     cursors, each reading the blocks of the MCU and, at the start of an
//     MCU row, one block row of each component ahead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vellox.h"

namespace {

[[noreturn]] void fail(const char *what, unsigned a = 0, unsigned b = 0)
{
    std::fprintf(stderr, "random_fuzzer: %s (%u, %u)\n", what, a, b);
    std::abort();
}

struct Source {
    const uint8_t *bytes;
    size_t size;
    size_t calls = 0;
    size_t failAt = 0;  // 0: none
};

uint8_t readAt(uint32_t offset, uint8_t *dst, uint8_t count, uint8_t *delivered, void *data)
{
    Source &s = *static_cast<Source *>(data);
    if (count == 0 || count > 252)
        fail("read-at request of other than 1 to 252 bytes", count);
    if (offset > s.size)
        fail("read-at from past the end of the file", offset, static_cast<unsigned>(s.size));
    const size_t n = offset >= s.size ? 0 : (s.size - offset < count ? s.size - offset : count);
    std::memcpy(dst, s.bytes + offset, n);
    *delivered = static_cast<uint8_t>(n);
    return ++s.calls == s.failAt ? 70 : 0;
}

bool documentedStart(vellox_status s)
{
    return (s >= VELLOX_DHT_TOO_MANY_CODES && s <= VELLOX_SOS_BAD_COMPONENT) ||
           (s >= VELLOX_ARITHMETIC_CODING && s <= VELLOX_DQT_TABLE_OVERRUN) || s == VELLOX_MISSING_QUANT_TABLE ||
           s == VELLOX_MISSING_HUFF_TABLE || s == VELLOX_BAD_COMPONENT_COUNT || s == VELLOX_BAD_SAMPLING ||
           s == VELLOX_SOF_BAD_QUANT_SELECTOR || s == VELLOX_BAD_OPTIONS || s == VELLOX_INPUT_ENDED ||
           s == VELLOX_WORK_AREA_TOO_SMALL || s == VELLOX_BAD_SCAN;
}

bool documentedMcu(vellox_status s)
{
    return s == VELLOX_OK || s == VELLOX_DONE || s == VELLOX_BAD_BLOCK || s == VELLOX_BAD_RESTART ||
           s == VELLOX_BAD_EOB_RUN;
}

// What one decode did, MCU by MCU.
struct Run {
    vellox_status init = 0;
    vellox_image_desc desc{};
    std::vector<vellox_status> statuses;
    std::vector<std::vector<uint8_t>> outputs;
    bool endedEarly = false;
};

std::vector<uint8_t> outputOf(const vellox_image_desc &d, uint8_t options)
{
    if (options >> 2)
        return std::vector<uint8_t>(d.mcu_pixels, d.mcu_pixels + static_cast<size_t>(d.out_mcu_height - 1) *
                                                                     static_cast<size_t>(d.mcu_stride) +
                                                       static_cast<size_t>(d.mcu_stride));
    // The planes' bytes a block at this scale fills: the corner of each slot.
    std::vector<uint8_t> out;
    const int side = (options & 3) == 0 ? 8 : (options & 3) == 1 ? 1 : (options & 3) == 2 ? 4 : 2;
    const uint8_t *planes[3] = {d.mcu_buf_r, d.mcu_buf_g, d.mcu_buf_b};
    for (int p = 0; p < (side == 1 && d.scan_type == VELLOX_SCAN_GRAY ? 1 : 3); p++)
        for (int slot = 0; slot < 4; slot++) {
            if ((slot & 1 && d.mcu_width < 16) || (slot & 2 && d.mcu_height < 16))
                continue;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    out.push_back(planes[p][slot * 64 + y * 8 + x]);
        }
    return out;
}

Run decode(bool memory, const uint8_t *jpeg, size_t size, const uint8_t *control)
{
    Run r;
    const uint8_t options = control[0];
    Source src{jpeg, size};
    // The size the file needs, asked with no area at all.
    vellox_image_desc probe;
    vellox_status first = memory ? vellox_decode_init_memory(&probe, jpeg, static_cast<uint32_t>(size), nullptr, 0, options)
                                 : vellox_decode_init_random(&probe, readAt, &src, nullptr, 0, options);
    const uint32_t needed = vellox_work_size_needed();
    if (first != VELLOX_WORK_AREA_TOO_SMALL && first != VELLOX_OK && needed)
        fail("a size needed after a failure other than a small work area", first, needed);
    const uint32_t sizes[] = {needed, needed ? needed - 1 : 0, 1u << 16, uint32_t{control[2]} * 16};
    const size_t skew = control[1] >> 2 & 1;
    const uint32_t workSize = sizes[control[1] & 3];
    uint8_t *block = static_cast<uint8_t *>(std::malloc(workSize + skew ? workSize + skew : 1));
    src.calls = 0;
    r.init = memory ? vellox_decode_init_memory(&r.desc, jpeg, static_cast<uint32_t>(size), block + skew, workSize, options)
                    : vellox_decode_init_random(&r.desc, readAt, &src, block + skew, workSize, options);
    if (r.init != VELLOX_OK) {
        if (!documentedStart(r.init) && r.init != VELLOX_CALLBACK_FAILED)
            fail("undocumented start status", r.init);
        vellox_image_desc expected{};
        if (r.init == VELLOX_WORK_AREA_TOO_SMALL) {
            expected.width = r.desc.width;
            expected.height = r.desc.height;
            expected.comps = r.desc.comps;
            expected.progressive = r.desc.progressive;
        }
        if (std::memcmp(&r.desc, &expected, sizeof expected) != 0)
            fail("descriptor not cleared after a failed start", r.init);
        if (vellox_decode_mcu() != VELLOX_NOT_INITIALIZED)
            fail("decoding after a failed start");
        std::free(block);
        return r;
    }
    const vellox_image_desc &d = r.desc;
    const uint32_t total = static_cast<uint32_t>(d.mcus_per_row) * static_cast<uint32_t>(d.mcus_per_col);
    // An MCU call's read-at bound: each cursor reads its blocks of the MCU
    // and of one block row of a component ahead; a block takes at most 64
    // codes and their extra bits (64 x 32 bits) and a restart search 1,536
    // bytes, its buffer refilled every 32 bytes and once more at each end.
    const uint32_t blocks = static_cast<uint32_t>(d.mcu_width / 8 * d.mcu_height / 8) * 3 + 6u * d.mcus_per_row;
    const uint32_t bound = vellox_scan_count() * 2u * blocks * ((256u + 1536u) / 32u + 4u);
    src.failAt = control[3] ? src.calls + control[3] : 0;
    // A few hundred bytes can describe a picture of a million MCUs: each
    // costs bounded work, but twice a million under the sanitizers would
    // pass the fuzzer's time limit. The first kMostMCUs are decoded.
    constexpr uint32_t kMostMCUs = 20000;
    for (uint32_t mcu = 0; mcu <= total && mcu <= kMostMCUs; mcu++) {
        const size_t before = src.calls;
        const bool skip = control[2] >> (mcu & 7) & 1;
        const vellox_status s = skip ? vellox_skip_mcu() : vellox_decode_mcu();
        if (src.calls - before > bound)
            fail("read-at calls of one MCU above the bound", static_cast<unsigned>(src.calls - before), bound);
        r.statuses.push_back(s);
        const bool failedHere = src.failAt && before < src.failAt && src.calls >= src.failAt;
        if (failedHere && s != 70)
            fail("a read-at failure not reported", s);
        if (s == 70) {
            if (vellox_decode_mcu() != 70 || vellox_skip_mcu() != 70)
                fail("a read-at failure that does not stick");
            break;
        }
        if (!documentedMcu(s))
            fail("undocumented MCU status", s);
        if (s == VELLOX_OK) {
            if (mcu == total)
                fail("an MCU beyond the descriptor's count", mcu);
            r.outputs.push_back(skip ? std::vector<uint8_t>() : outputOf(d, options));
            continue;
        }
        if (s == VELLOX_DONE && mcu != total)
            fail("done before the descriptor's count", mcu, total);
        if (s == VELLOX_DONE && (vellox_decode_mcu() != VELLOX_DONE || vellox_skip_mcu() != VELLOX_DONE))
            fail("decoding after the last MCU");
        break;
    }
    r.endedEarly = vellox_data_ended_early() != 0;
    std::free(block);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t control[4];
    std::memcpy(control, data, 4);
    // The file at its exact size, so that a read past it is caught.
    std::vector<uint8_t> jpeg(data + 4, data + size);
    uint8_t *exact = static_cast<uint8_t *>(std::malloc(jpeg.empty() ? 1 : jpeg.size()));
    if (!jpeg.empty())
        std::memcpy(exact, jpeg.data(), jpeg.size());
    const uint8_t failAt = control[3];
    control[3] = 0;  // from memory there is no callback to fail
    const Run a = decode(true, exact, jpeg.size(), control);
    control[3] = failAt;
    const Run b = decode(false, exact, jpeg.size(), control);
    std::free(exact);
    // The read-at start needs more of the work area (its cursors' buffers):
    // only there may the two disagree.
    if (a.init != b.init && a.init != VELLOX_WORK_AREA_TOO_SMALL && b.init != VELLOX_WORK_AREA_TOO_SMALL)
        fail("the two starts disagree", a.init, b.init);
    if (a.init != VELLOX_OK || b.init != VELLOX_OK)
        return 0;
    if (std::memcmp(&a.desc, &b.desc, sizeof a.desc) != 0)
        fail("the two starts' descriptors differ");
    const size_t n = a.outputs.size() < b.outputs.size() ? a.outputs.size() : b.outputs.size();
    for (size_t i = 0; i < n; i++)
        if (a.outputs[i] != b.outputs[i])
            fail("an MCU differs between the two sources", static_cast<unsigned>(i));
    if (!failAt && (a.statuses != b.statuses || a.endedEarly != b.endedEarly))
        fail("the two decodes end differently");
    return 0;
}
