// Fuzz driver: vellox_decode_init with the options the control header
// chooses, then vellox_decode_mcu (or, on the MCUs the header's skip pattern
// picks, vellox_skip_mcu) until it stops, with the callback's behaviour
// chosen by the input (see delivery.h).
//
// Besides the sanitizers' checks, the driver stops the process (abort) when
// the decoder breaks a promise a caller relies on:
//   - an options value that is not a scale or-ed with an output format (above
//     0x13) not refused with VELLOX_BAD_OPTIONS before any callback call, with
//     the descriptor all zero; a valid one refused;
//   - a status outside the documented set, or a callback failure that is not
//     reported in place of the operation's own status (1 to 63 as
//     VELLOX_CALLBACK_FAILED, 64 to 255 unchanged);
//   - VELLOX_INPUT_ENDED from a start-up during which every callback call
//     delivered bytes;
//   - a descriptor that is not all zero after a failed start (but for the
//     size, component count and progressive flag of a progressive frame
//     refused with VELLOX_PROGRESSIVE), or that does
//     not describe a decodable layout at the chosen scale and output format
//     after a successful one (out_width = ceil(width / n), out_mcu_width =
//     mcu_width / n, the planes or mcu_pixels, mcu_stride, colour, restart
//     interval);
//   - after a failed start, vellox_decode_mcu or vellox_skip_mcu doing
//     anything but returning VELLOX_NOT_INITIALIZED;
//   - the ended-early flag set right after a start, or cleared in mid-image;
//   - vellox_input_position() above the bytes delivered, or going back;
//   - the callback called with a request other than 252 bytes, or without
//     the delivered count cleared;
//   - more or fewer MCUs than the descriptor's counts before VELLOX_DONE, or
//     any reading or writing after VELLOX_DONE or after a callback failure;
//   - in planes, a byte written outside the MCU's layout: at scale 1/n
//     anywhere but the top-left (8/n) x (8/n) corner of each slot the MCU
//     covers (at 1/8 its first byte, of the red plane alone for a grey
//     image); in a packed format, pixel rows that do not fit the decoder's
//     768-byte buffer (writes past it are the sanitizers' to catch);
//   - one vellox_decode_mcu or vellox_skip_mcu doing more work than the
//     bound in decode_fuzzer.h: callback calls, bytes delivered or stream
//     advance.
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
    bool emptyInOp = false;     // a call that delivered nothing, likewise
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
    if (*delivered == 0)
        src.emptyInOp = true;
    // An over-reported count stands for the 252 bytes stored; the decoder
    // stands one end-of-data byte in for an empty delivery.
    const uint32_t stored = *delivered < kFillSize ? *delivered : kFillSize;
    src.seen += stored;
    src.position += stored ? stored : 1;
    return result;
}

// How a callback's failure is reported: its own codes (64 and up) unchanged,
// values that would read as the decoder's statuses as VELLOX_CALLBACK_FAILED.
vellox_status reportedAs(uint8_t failure)
{
    return failure < VELLOX_CALLBACK_CODE_FIRST ? static_cast<vellox_status>(VELLOX_CALLBACK_FAILED) : failure;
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
    case VELLOX_SOF_BAD_QUANT_SELECTOR: case VELLOX_PROGRESSIVE: case VELLOX_INPUT_ENDED:
        return true;
    default:
        return false;
    }
}

// The options' parts: the scale as a shift (1/1, 1/8, 1/2, 1/4 are 0, 3, 1,
// 2) and the output format (0 planes, 1 RGB888, 2 RGB565, 3 RGB565 high byte
// first, 4 grey), with its bytes per pixel.
uint8_t scaleShift(uint8_t options)
{
    const uint8_t scale = options & 3;
    return scale == VELLOX_SCALE_1_8 ? 3 : scale == VELLOX_SCALE_1_2 ? 1 : scale == VELLOX_SCALE_1_4 ? 2 : 0;
}
uint8_t format(uint8_t options) { return static_cast<uint8_t>(options >> 2); }
int32_t pixelBytes(uint8_t options)
{
    static const int32_t bytes[] = {0, 3, 2, 2, 1};
    return bytes[format(options)];
}

// The MCU size follows the luma's factors; the scan type names the chroma
// resolution, which bounds it from below: chroma halved across needs a
// 16-pixel-wide MCU, halved down a 16-pixel-tall one; grey is 8 x 8.
void checkDescriptor(const vellox_image_desc &d, uint8_t options)
{
    const bool wide = d.scan_type == VELLOX_SCAN_422 || d.scan_type == VELLOX_SCAN_420;
    const bool tall = d.scan_type == VELLOX_SCAN_440 || d.scan_type == VELLOX_SCAN_420;
    const bool grey = d.scan_type == VELLOX_SCAN_GREY;
    if (d.width < 1 || d.width > 16384 || d.height < 1 || d.height > 16384)
        fail("descriptor size", static_cast<unsigned>(d.width), static_cast<unsigned>(d.height));
    if (d.scan_type < 0 || d.scan_type > 4)
        fail("descriptor scan type", static_cast<unsigned>(d.scan_type));
    if (d.comps != (d.scan_type == VELLOX_SCAN_GREY ? 1 : 3))
        fail("descriptor component count", static_cast<unsigned>(d.comps));
    if ((d.mcu_width != 8 && d.mcu_width != 16) || (d.mcu_height != 8 && d.mcu_height != 16) ||
        (wide && d.mcu_width != 16) || (tall && d.mcu_height != 16) ||
        (grey && (d.mcu_width != 8 || d.mcu_height != 8)))
        fail("descriptor MCU size", static_cast<unsigned>(d.mcu_width), static_cast<unsigned>(d.mcu_height));
    if (d.mcus_per_row != (d.width + d.mcu_width - 1) / d.mcu_width ||
        d.mcus_per_col != (d.height + d.mcu_height - 1) / d.mcu_height)
        fail("descriptor MCU counts", static_cast<unsigned>(d.mcus_per_row), static_cast<unsigned>(d.mcus_per_col));
    const int32_t n = 1 << scaleShift(options);
    if (d.out_width != (d.width + n - 1) / n || d.out_height != (d.height + n - 1) / n)
        fail("descriptor output size", static_cast<unsigned>(d.out_width), static_cast<unsigned>(d.out_height));
    if (d.out_mcu_width != d.mcu_width / n || d.out_mcu_height != d.mcu_height / n)
        fail("descriptor output MCU size", static_cast<unsigned>(d.out_mcu_width),
             static_cast<unsigned>(d.out_mcu_height));
    if (format(options) == 0) {
        if (d.mcu_buf_r != gMCUBuf || d.mcu_buf_g != gMCUBuf + 256 || d.mcu_buf_b != gMCUBuf + 512 ||
            d.mcu_pixels || d.mcu_stride)
            fail("descriptor planes");
    } else {
        if (d.mcu_buf_r || d.mcu_buf_g || d.mcu_buf_b || d.mcu_pixels != gMCUBuf)
            fail("descriptor packed buffer");
        if (d.mcu_stride != d.out_mcu_width * pixelBytes(options))
            fail("descriptor stride", static_cast<unsigned>(d.mcu_stride), options);
        if ((d.out_mcu_height - 1) * d.mcu_stride + d.out_mcu_width * pixelBytes(options) > 768)
            fail("packed MCU larger than the buffer", options);
    }
    if (d.colour < VELLOX_COLOUR_GREY || d.colour > VELLOX_COLOUR_RGB || (d.colour == VELLOX_COLOUR_GREY) != grey)
        fail("descriptor colour", static_cast<unsigned>(d.colour));
    if (d.restart_interval != gRestartInterval)
        fail("descriptor restart interval", static_cast<unsigned>(d.restart_interval), gRestartInterval);
}

// Which bytes of the decoder's 768-byte buffer an MCU may write. In planes:
// the top-left (8/n) x (8/n) corner of each slot its layout covers, at 1/8
// the first byte, a grey image's in the red plane only. In a packed format
// any of them (the grey format keeps an RGB file's red and green past the
// pixels).
bool writable(const vellox_image_desc &d, uint8_t options, unsigned at)
{
    if (format(options) != 0)
        return true;
    const unsigned plane = at / 256, i = at % 256;
    const uint8_t shift = scaleShift(options);
    if (shift == 3 && d.scan_type == VELLOX_SCAN_GREY && plane != 0)
        return false;
    unsigned slot = i / 64;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    bool slotUsed = slot == 0 || (slot == 1 && d.mcu_width == 16) ||
                    (slot == 2 && d.mcu_height == 16) ||
                    (slot == 3 && d.mcu_width == 16 && d.mcu_height == 16);
    const unsigned side = 8u >> shift;
    return slotUsed && i % 8 < side && i / 8 % 8 < side;
}

constexpr uint8_t kPoison = 0xA5;

void poisonBuffer() { std::memset(gMCUBuf, kPoison, sizeof gMCUBuf); }

void checkBuffer(const vellox_image_desc &d, uint8_t options)
{
    for (unsigned at = 0; at < sizeof gMCUBuf; at++)
        if (gMCUBuf[at] != kPoison && !writable(d, options, at))
            fail("buffer byte written outside the MCU (plane * 256 + byte)", at, options);
}

void checkUntouched(const char *what)
{
    for (unsigned at = 0; at < sizeof gMCUBuf; at++)
        if (gMCUBuf[at] != kPoison)
            fail(what, at);
}

// The input position never goes back and never passes what was delivered.
void checkPosition(const Source &src, uint32_t &last)
{
    const uint32_t position = vellox_input_position();
    if (position > src.seen || position < last)
        fail("input position out of step (position, delivered)", position, static_cast<unsigned>(src.seen));
    last = position;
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

    const uint8_t options = src.script.options;
    const bool validOptions = options <= (VELLOX_OUT_GREY | VELLOX_SCALE_1_4);
    vellox_image_desc desc;
    std::memset(&desc, 0x5A, sizeof desc);
    vellox_status status = vellox_decode_init(&desc, supply, &src, options);
    checkReported(status, src);
    if (!validOptions && (status != VELLOX_BAD_OPTIONS || src.script.calls != 0))
        fail("invalid options not refused before reading", options, status);
    if (validOptions && status == VELLOX_BAD_OPTIONS)
        fail("valid options refused", options);
    if (status != VELLOX_OK) {
        if (!src.failedInOp && !isInitStatus(status) && status != VELLOX_BAD_OPTIONS)
            fail("undocumented start-up status", status);
        if (status == VELLOX_INPUT_ENDED && !src.emptyInOp)
            fail("input ended in the headers although every call delivered");
        // All zero, but for a progressive frame refused: its size, its
        // component count and the progressive flag, so that the caller can
        // ask again at 1/8.
        vellox_image_desc expected{};
        if (status == VELLOX_PROGRESSIVE && desc.progressive) {
            if (desc.progressive != 1 || desc.width < 1 || desc.width > 16384 || desc.height < 1 ||
                desc.height > 16384 || (desc.comps != 1 && desc.comps != 3))
                fail("progressive refusal's descriptor (width, comps)", desc.width, desc.comps);
            expected.width = desc.width;
            expected.height = desc.height;
            expected.comps = desc.comps;
            expected.progressive = 1;
        }
        if (std::memcmp(&desc, &expected, sizeof desc) != 0)
            fail("descriptor not cleared after a failed start");
        // No image is open: decoding and skipping are refused without
        // reading or writing.
        const uint32_t callsAfter = src.script.calls;
        poisonBuffer();
        if (vellox_decode_mcu() != VELLOX_NOT_INITIALIZED || vellox_skip_mcu() != VELLOX_NOT_INITIALIZED ||
            src.script.calls != callsAfter)
            fail("decoding after a failed start");
        checkUntouched("buffer written after a failed start");
        gSource = nullptr;
        return 0;
    }
    checkDescriptor(desc, options);
    if (vellox_data_ended_early())
        fail("ended-early flag set before any MCU");
    uint32_t position = 0;
    checkPosition(src, position);

    const uint32_t blocks = gBlocksPerMCU;
    if (blocks < 1 || blocks > kMaxBlocks)
        fail("blocks per MCU", blocks);
    const uint32_t type = blocks;
    const uint32_t total = static_cast<uint32_t>(desc.mcus_per_row) * static_cast<uint32_t>(desc.mcus_per_col);
    bool hadEndedEarly = false;
    const SkipPlan plan = planSkipping(src.script, desc.mcus_per_row, desc.mcus_per_col);

    for (uint32_t mcu = 0; mcu <= total && mcu < kMaxMcus; mcu++) {
        const bool restart = gRestartInterval != 0 && gRestartsLeft == 0;
        const bool skip = skipsMcu(plan, mcu);
        const uint32_t callsBefore = src.script.calls;
        const uint64_t seenBefore = src.seen;
        const uint64_t posBefore = src.position - gInBufLeft;
        src.failedInOp = false;
        poisonBuffer();

        status = skip ? vellox_skip_mcu() : vellox_decode_mcu();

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

        // A skipped MCU leaves the buffer's content unspecified; a decoded
        // one writes only where its layout puts pixels.
        if (!skip)
            checkBuffer(desc, options);
        checkPosition(src, position);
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
            poisonBuffer();
            if (vellox_decode_mcu() != reportedAs(src.lastFailure) ||
                vellox_skip_mcu() != reportedAs(src.lastFailure) || src.script.calls != callsAfter)
                fail("a callback failure that does not stick", src.lastFailure);
            checkUntouched("decoding after a callback failure");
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
            poisonBuffer();
            if (calls || vellox_decode_mcu() != VELLOX_DONE || vellox_skip_mcu() != VELLOX_DONE ||
                src.script.calls != callsBefore)
                fail("reading after the last MCU", calls);
            checkUntouched("decoding after the last MCU");
        } else if (status != VELLOX_BAD_BLOCK && status != VELLOX_BAD_RESTART) {
            fail("undocumented MCU status", status);
        }
        break;
    }
    gSource = nullptr;
    return 0;
}
