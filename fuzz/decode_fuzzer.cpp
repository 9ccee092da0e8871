// Fuzz driver: vellox_decode_init, then vellox_decode_mcu until it stops,
// with the callback's behaviour chosen by the input (see delivery.h).
//
// Besides the sanitizers' checks, the driver stops the process (abort) when
// the decoder breaks a promise a caller relies on:
//   - a status outside the documented set, or a callback failure that is not
//     reported in place of the operation's own status (1 as 38);
//   - a descriptor that is not all zero after a failed start, or that does
//     not describe a decodable layout after a successful one;
//   - after a failed start, vellox_decode_mcu doing anything but returning
//     VELLOX_NOT_INITIALIZED;
//   - the ended-early flag set right after a start, or cleared in mid-image;
//   - the callback called with a request other than 252 bytes, or without
//     the delivered count cleared;
//   - more or fewer MCUs than the descriptor's counts before VELLOX_DONE, or
//     any reading after VELLOX_DONE or after a callback failure;
//   - a plane byte written outside the MCU's layout (in reduced mode,
//     anywhere but the first byte of each block's slot);
//   - one vellox_decode_mcu doing more work than the bound in
//     decode_fuzzer.h: callback calls, bytes delivered or stream advance.
//
// The library source is compiled into the driver so that the driver can read
// the restart state and the input buffer's fill level; it calls the decoder
// only through its public operations.
#include "decode_fuzzer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vellox.cpp"

namespace vellox_fuzz {
namespace {

WorkStats gStats;

[[noreturn]] void fail(const char *what, unsigned a = 0, unsigned b = 0)
{
    std::fprintf(stderr, "decode_fuzzer: %s (%u, %u)\n", what, a, b);
    std::abort();
}

// The callback's script (delivery.h) and its record of what it has done.
struct Source {
    Delivery script;
    uint64_t seen = 0;          // bytes the decoder was told it received
    uint64_t position = 0;      // those plus the end-of-data bytes stood in
    uint8_t lastFailure = 0;    // latest non-zero result returned
    bool failedInOp = false;    // a non-zero result during the current operation
};

Source *gSource;

uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    Source &src = *static_cast<Source *>(data);
    if (&src != gSource)
        fail("callback data not passed through");
    if (requested != kFillSize)
        fail("request other than 252 bytes", requested);
    if (*delivered != 0)
        fail("delivered count not cleared before the call", *delivered);
    uint8_t result = deliverNext(src.script, dst, delivered);
    if (result) {
        src.lastFailure = result;
        src.failedInOp = true;
    }
    // An over-reported count stands for the 252 bytes stored; the decoder
    // stands one end-of-data byte in for an empty delivery.
    const uint32_t stored = *delivered < kFillSize ? *delivered : kFillSize;
    src.seen += stored;
    src.position += stored ? stored : 1;
    return result;
}

// How a callback's failure is reported: unchanged, except 1, which would read
// as VELLOX_DONE.
vellox_status reportedAs(uint8_t failure)
{
    return failure == 1 ? static_cast<vellox_status>(VELLOX_CALLBACK_FAILED) : failure;
}

// The status an operation must return given what the callback did during it.
void checkReported(vellox_status status, const Source &src)
{
    if (src.failedInOp && status != reportedAs(src.lastFailure))
        fail("callback failure not reported", status, src.lastFailure);
}

bool isInitStatus(vellox_status s)
{
    switch (s) {
    case VELLOX_DHT_TOO_MANY_CODES: case VELLOX_DHT_BAD_SELECTOR: case VELLOX_DHT_BAD_LENGTH:
    case VELLOX_DQT_BAD_LENGTH: case VELLOX_DQT_BAD_SELECTOR: case VELLOX_SOF_BAD_PRECISION:
    case VELLOX_SOF_BAD_HEIGHT: case VELLOX_SOF_BAD_WIDTH: case VELLOX_SOF_TOO_MANY_COMPONENTS:
    case VELLOX_SOF_BAD_LENGTH: case VELLOX_SEGMENT_BAD_LENGTH: case VELLOX_DRI_BAD_LENGTH:
    case VELLOX_SOS_BAD_LENGTH: case VELLOX_SOS_BAD_COMPONENT: case VELLOX_ARITHMETIC_CODING:
    case VELLOX_UNEXPECTED_MARKER: case VELLOX_NO_SOI: case VELLOX_UNSUPPORTED_FRAME:
    case VELLOX_DQT_TABLE_OVERRUN: case VELLOX_MISSING_QUANT_TABLE: case VELLOX_MISSING_HUFF_TABLE:
    case VELLOX_BAD_COMPONENT_COUNT: case VELLOX_BAD_SAMPLING: case VELLOX_PARTIAL_SCAN:
    case VELLOX_SOF_BAD_QUANT_SELECTOR: case VELLOX_PROGRESSIVE:
        return true;
    default:
        return false;
    }
}

// The MCU size follows the luma's factors; the scan type names the chroma
// resolution, which bounds it from below: chroma halved across needs a
// 16-pixel-wide MCU, halved down a 16-pixel-tall one; grey is 8 x 8.
void checkDescriptor(const vellox_image_desc &d)
{
    const bool wide = d.scan_type == VELLOX_SCAN_422 || d.scan_type == VELLOX_SCAN_420;
    const bool tall = d.scan_type == VELLOX_SCAN_440 || d.scan_type == VELLOX_SCAN_420;
    const bool grey = d.scan_type == VELLOX_SCAN_GRAY;
    if (d.width < 1 || d.width > 16384 || d.height < 1 || d.height > 16384)
        fail("descriptor size", static_cast<unsigned>(d.width), static_cast<unsigned>(d.height));
    if (d.scan_type < 0 || d.scan_type > 4)
        fail("descriptor scan type", static_cast<unsigned>(d.scan_type));
    if (d.comps != (d.scan_type == VELLOX_SCAN_GRAY ? 1 : 3))
        fail("descriptor component count", static_cast<unsigned>(d.comps));
    if ((d.mcu_width != 8 && d.mcu_width != 16) || (d.mcu_height != 8 && d.mcu_height != 16) ||
        (wide && d.mcu_width != 16) || (tall && d.mcu_height != 16) ||
        (grey && (d.mcu_width != 8 || d.mcu_height != 8)))
        fail("descriptor MCU size", static_cast<unsigned>(d.mcu_width), static_cast<unsigned>(d.mcu_height));
    if (d.mcus_per_row != (d.width + d.mcu_width - 1) / d.mcu_width ||
        d.mcus_per_col != (d.height + d.mcu_height - 1) / d.mcu_height)
        fail("descriptor MCU counts", static_cast<unsigned>(d.mcus_per_row), static_cast<unsigned>(d.mcus_per_col));
    if (!d.mcu_buf_r || !d.mcu_buf_g || !d.mcu_buf_b)
        fail("descriptor planes");
}

// Which plane bytes an MCU may write: the slots of its layout in full mode,
// the first byte of each of those slots in reduced mode; a grey image writes
// the red plane only in reduced mode.
bool writable(const vellox_image_desc &d, bool reduced, int plane, unsigned i)
{
    if (reduced && d.scan_type == VELLOX_SCAN_GRAY && plane != 0)
        return false;
    unsigned slot = i / 64;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    bool slotUsed = slot == 0 || (slot == 1 && d.mcu_width == 16) ||
                    (slot == 2 && d.mcu_height == 16) ||
                    (slot == 3 && d.mcu_width == 16 && d.mcu_height == 16);
    return slotUsed && (!reduced || i % 64 == 0);
}

constexpr uint8_t kPoison = 0xA5;

void poisonPlanes(const vellox_image_desc &d)
{
    std::memset(d.mcu_buf_r, kPoison, 256);
    std::memset(d.mcu_buf_g, kPoison, 256);
    std::memset(d.mcu_buf_b, kPoison, 256);
}

void checkPlanes(const vellox_image_desc &d, bool reduced)
{
    uint8_t *planes[3] = {d.mcu_buf_r, d.mcu_buf_g, d.mcu_buf_b};
    for (int p = 0; p < 3; p++)
        for (unsigned i = 0; i < 256; i++)
            if (planes[p][i] != kPoison && !writable(d, reduced, p, i))
                fail("plane byte written outside the MCU", static_cast<unsigned>(p), i);
}

}  // namespace

const WorkStats &work_stats() { return gStats; }

}  // namespace vellox_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vellox_fuzz;

    Source src;
    src.script = startDelivery(data, size);
    gSource = &src;

    const uint8_t reduce = (src.script.flags & 1) ? src.script.flags : 0;
    vellox_image_desc desc;
    std::memset(&desc, 0x5A, sizeof desc);
    vellox_status status = vellox_decode_init(&desc, supply, &src, reduce);
    checkReported(status, src);
    if (status != VELLOX_OK) {
        if (!src.failedInOp && !isInitStatus(status))
            fail("undocumented start-up status", status);
        vellox_image_desc zero{};
        if (std::memcmp(&desc, &zero, sizeof desc) != 0)
            fail("descriptor not cleared after a failed start");
        // No image is open: decoding is refused without reading or writing.
        const uint32_t callsAfter = src.script.calls;
        vellox_image_desc planes{};
        planes.mcu_buf_r = gMCUBufR;
        planes.mcu_buf_g = gMCUBufG;
        planes.mcu_buf_b = gMCUBufB;
        poisonPlanes(planes);
        if (vellox_decode_mcu() != VELLOX_NOT_INITIALIZED || src.script.calls != callsAfter)
            fail("decoding after a failed start");
        for (unsigned i = 0; i < 256; i++)
            if (gMCUBufR[i] != kPoison || gMCUBufG[i] != kPoison || gMCUBufB[i] != kPoison)
                fail("planes written after a failed start", i);
        gSource = nullptr;
        return 0;
    }
    checkDescriptor(desc);
    if (vellox_data_ended_early())
        fail("ended-early flag set before any MCU");

    const uint32_t blocks = gMaxBlocksPerMCU;
    if (blocks < 1 || blocks > kMaxBlocks)
        fail("blocks per MCU", blocks);
    const uint32_t type = blocks;
    const uint32_t total = static_cast<uint32_t>(desc.mcus_per_row) * static_cast<uint32_t>(desc.mcus_per_col);
    const bool reduced = reduce != 0;
    bool hadEndedEarly = false;

    for (uint32_t mcu = 0; mcu <= total && mcu < kMaxMcus; mcu++) {
        const bool restart = gRestartInterval != 0 && gRestartsLeft == 0;
        const uint32_t callsBefore = src.script.calls;
        const uint64_t seenBefore = src.seen;
        const uint64_t posBefore = src.position - gInBufLeft;
        src.failedInOp = false;
        poisonPlanes(desc);

        status = vellox_decode_mcu();

        const uint32_t calls = src.script.calls - callsBefore;
        const uint64_t delivered = src.seen - seenBefore;
        const uint64_t advance = (src.position - gInBufLeft) - posBefore;
        checkReported(status, src);
        if (calls > mcu_read_bound(blocks, restart))
            fail("callback calls per MCU above the bound", calls, mcu_read_bound(blocks, restart));
        if (delivered > mcu_delivery_bound(blocks, restart))
            fail("bytes delivered per MCU above the bound", static_cast<unsigned>(delivered),
                 mcu_delivery_bound(blocks, restart));
        if (advance > mcu_read_bound(blocks, restart))
            fail("stream advance per MCU above the bound", static_cast<unsigned>(advance),
                 mcu_read_bound(blocks, restart));
        uint32_t &maxCalls = gStats.calls[type][restart];
        uint32_t &maxDelivered = gStats.delivered[type][restart];
        uint32_t &maxAdvance = gStats.advance[type][restart];
        if (calls > maxCalls) maxCalls = calls;
        if (delivered > maxDelivered) maxDelivered = static_cast<uint32_t>(delivered);
        if (advance > maxAdvance) maxAdvance = static_cast<uint32_t>(advance);
        gStats.mcus[type][restart]++;

        checkPlanes(desc, reduced);
        // Once used, a stand-in bit stays reported for the rest of the image.
        const bool endedEarly = vellox_data_ended_early() != 0;
        if (hadEndedEarly && !endedEarly)
            fail("ended-early flag cleared during decoding", mcu);
        hadEndedEarly = endedEarly;
        if (src.failedInOp) {
            // A callback failure sticks: every later call reports it again
            // without reading or decoding.
            const uint32_t callsAfter = src.script.calls;
            src.failedInOp = false;
            poisonPlanes(desc);
            if (vellox_decode_mcu() != reportedAs(src.lastFailure) || src.script.calls != callsAfter)
                fail("a callback failure that does not stick", src.lastFailure);
            for (unsigned i = 0; i < 256; i++)
                if (desc.mcu_buf_r[i] != kPoison || desc.mcu_buf_g[i] != kPoison || desc.mcu_buf_b[i] != kPoison)
                    fail("decoding after a callback failure", i);
            break;
        }
        if (status == VELLOX_OK) {
            if (mcu == total)
                fail("an MCU beyond the descriptor's count", mcu);
            continue;
        }
        if (status == VELLOX_DONE) {
            if (mcu != total)
                fail("done before the descriptor's count", mcu, total);
            if (calls || vellox_decode_mcu() != VELLOX_DONE || src.script.calls != callsBefore)
                fail("reading after the last MCU", calls);
            for (unsigned i = 0; i < 256; i++)
                if (desc.mcu_buf_r[i] != kPoison || desc.mcu_buf_g[i] != kPoison || desc.mcu_buf_b[i] != kPoison)
                    fail("decoding after the last MCU", i);
        } else if (status != VELLOX_BAD_BLOCK && status != VELLOX_BAD_RESTART) {
            fail("undocumented MCU status", status);
        }
        break;
    }
    gSource = nullptr;
    return 0;
}
