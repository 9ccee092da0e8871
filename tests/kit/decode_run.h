// The suite's one decode-and-record driver: a byte string decoded through
// the public operations with the options and delivery given, and what
// happened recorded call by call (the start-up's status, callback calls and
// descriptor; after each vellox_decode_mcu or vellox_skip_mcu its status,
// the callback calls and bytes served by then, vellox_input_position(),
// vellox_data_ended_early() and the MCU's output bytes).
//
//     const DecodeRun full = decode_run(jpeg);                    // 252-byte deliveries
//     RunSetup o;
//     o.options = VELLOX_SCALE_1_8 | VELLOX_OUT_RGB565;
//     o.chunk = 1;
//     o.skip = [](size_t i, const vellox_image_desc &) { return i % 2; };
//     const DecodeRun odd = decode_run(jpeg, o);
//
// A test that drives the calls itself keeps a Decoder: start(), then next()
// per MCU or its own vellox_decode_mcu calls, and finish() for the rest.
//
// The output of an MCU is the plane bytes the layout writes at the options'
// scale (defined_plane_bytes, below), or for the packed formats the
// out_mcu_height rows of out_mcu_width pixels; a test can read it its own
// way (RunSetup::read_output) or not at all (RunSetup::record_output).
#ifndef VELLOX_TEST_KIT_DECODE_RUN_H
#define VELLOX_TEST_KIT_DECODE_RUN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "byte_supplier.h"
#include "vellox.h"

namespace vellox_test {

// The side of the corner of its 8 x 8 slot that one block fills in the
// planes at the options' scale: 8 at 1/1, 4 at 1/2 (options 2), 2 at 1/4
// (options 3), 1 at 1/8 (options 1).
inline size_t slot_corner(uint8_t options)
{
    static const size_t side[] = {8, 1, 4, 2};
    return side[options & 3];
}

// The plane bytes an MCU of this image defines, as offsets into the three
// planes laid end to end (red, green, blue): the top-left corner of each of
// the 8 x 8 slots the MCU covers that the scale of `options` (a scale in
// planes) fills, the whole slot at full size and its first byte at 1/8; a
// greyscale image at 1/8 defines the red plane alone.
inline std::vector<size_t> defined_plane_bytes(const vellox_image_desc &d, uint8_t options)
{
    std::vector<size_t> at;
    const bool grey = d.scan_type == VELLOX_SCAN_GREY;
    const size_t side = slot_corner(options);
    for (size_t plane = 0; plane < 3; plane++) {
        if (side == 1 && grey && plane > 0)
            break;
        for (size_t i = 0; i < 256; i++) {
            const int slotX = static_cast<int>(i / 64) % 2, slotY = static_cast<int>(i / 128);
            if (slotX * 8 >= d.mcu_width || slotY * 8 >= d.mcu_height)
                continue;
            if (i % 8 >= side || i / 8 % 8 >= side)
                continue;
            at.push_back(256 * plane + i);
        }
    }
    return at;
}

// The bytes at `defined` (offsets from defined_plane_bytes) of the planes
// the descriptor names.
inline std::vector<uint8_t> read_planes(const vellox_image_desc &d, const std::vector<size_t> &defined)
{
    const uint8_t *planes[3] = {d.mcu_buf_r, d.mcu_buf_g, d.mcu_buf_b};
    std::vector<uint8_t> out;
    out.reserve(defined.size());
    for (size_t at : defined)
        out.push_back(planes[at / 256][at % 256]);
    return out;
}

// Which MCUs a decode skips: MCU `i` (counted from 0 in scan order) of the
// image the descriptor describes, where the function holds.
using SkipPattern = std::function<bool(size_t i, const vellox_image_desc &d)>;

// How a decode is driven.
struct RunSetup {
    uint8_t options = 0;      // VELLOX_SCALE_* | VELLOX_OUT_*
    size_t chunk = 252;       // most bytes per callback call (the decoder asks for 252)
    size_t failAtCall = 0;    // callback call (from 1) that fails; 0: none
    uint8_t failStatus = 99;  // what it returns then
    bool failOnward = false;  // every call after it fails too
    size_t emptyAtCall = 0;   // callback call (from 1) that delivers nothing; 0: none
    bool overReport = false;  // a call that fills the whole request reports 255 bytes
    int descFill = -1;        // byte the descriptor is filled with before the start, so
                              // that a field the decoder leaves unwritten shows; -1: zero
    size_t stopAfter = SIZE_MAX;  // most MCU calls to make
    bool callAfterEnd = true;     // one call more after the status that ended the image
    SkipPattern skip;             // MCUs skipped rather than decoded
    bool recordOutput = true;     // keep each MCU's output bytes
    std::function<std::vector<uint8_t>(const vellox_image_desc &)> readOutput;  // in place of the default
    std::function<void(size_t i, const vellox_image_desc &)> onMcu;  // after each decoded MCU
    size_t (*buffered)() = nullptr;  // bytes served but still unread (tests that compile the
                                     // library in can see it); McuCall::consumed subtracts them
};

// One vellox_decode_mcu or vellox_skip_mcu call.
struct McuCall {
    vellox_status status = 0;
    bool skipped = false;
    size_t calls = 0;           // callback calls by then, from the start
    size_t served = 0;          // bytes served by then
    size_t consumed = 0;        // served less RunSetup::buffered()
    uint32_t position = 0;      // vellox_input_position() after it
    bool endedEarly = false;    // vellox_data_ended_early() after it
    std::vector<uint8_t> output;  // a decoded MCU's output bytes, after VELLOX_OK
};

struct DecodeRun {
    RunSetup setup;
    vellox_status init = 0;     // vellox_decode_init's status
    vellox_image_desc desc{};   // as it left it
    size_t initCalls = 0;       // callback calls it made
    size_t initServed = 0;      // bytes served to it
    std::vector<McuCall> calls; // every MCU call, up to and including the first that is not VELLOX_OK
    vellox_status status = 0;   // the status that ended the decode: init's when it failed
    bool overran = false;       // VELLOX_OK for one MCU more than the descriptor's count
    bool calledAfterEnd = false;
    McuCall afterEnd;           // the call after the end (RunSetup::callAfterEnd)
    bool afterEndWrote = false; // and whether it changed the output buffers
    bool endedEarly = false;    // vellox_data_ended_early() when the decode ended

    size_t total() const { return static_cast<size_t>(desc.mcus_per_row) * static_cast<size_t>(desc.mcus_per_col); }

    // MCU calls that returned VELLOX_OK.
    size_t ok() const
    {
        size_t n = 0;
        for (const McuCall &c : calls)
            n += c.status == VELLOX_OK;
        return n;
    }

    // A field of each call that returned VELLOX_OK.
    template <class T>
    std::vector<T> ofOkCalls(T McuCall::*field) const
    {
        std::vector<T> out;
        for (const McuCall &c : calls)
            if (c.status == VELLOX_OK)
                out.push_back(c.*field);
        return out;
    }

    // The output of each call that returned VELLOX_OK (empty for a skipped one).
    std::vector<std::vector<uint8_t>> outputs() const { return ofOkCalls(&McuCall::output); }

    // Bytes served and callback calls by the end of each call that returned VELLOX_OK.
    std::vector<size_t> servedAfter() const { return ofOkCalls(&McuCall::served); }
    std::vector<size_t> callsAfter() const { return ofOkCalls(&McuCall::calls); }
};

// Bytes of a packed pixel in the options' output format; 0 for the planes.
inline size_t packed_pixel_bytes(uint8_t options)
{
    switch (options & 0x1C) {
    case VELLOX_OUT_RGB888: return 3;
    case VELLOX_OUT_RGB565:
    case VELLOX_OUT_RGB565_BE: return 2;
    case VELLOX_OUT_GREY: return 1;
    default: return 0;
    }
}

// The output bytes of the MCU just decoded: the planes' bytes the layout
// writes at the options' scale, or the packed rows.
inline std::vector<uint8_t> read_mcu_output(const vellox_image_desc &d, uint8_t options)
{
    const size_t bpp = packed_pixel_bytes(options);
    if (!bpp)
        return read_planes(d, defined_plane_bytes(d, options));
    std::vector<uint8_t> out;
    if (!d.mcu_pixels)
        return out;
    for (int32_t y = 0; y < d.out_mcu_height; y++) {
        const uint8_t *row = d.mcu_pixels + static_cast<ptrdiff_t>(y) * d.mcu_stride;
        out.insert(out.end(), row, row + static_cast<size_t>(d.out_mcu_width) * bpp);
    }
    return out;
}

// The whole of the output buffers an MCU may write, to tell whether a call
// wrote anything: the planes' bytes of the layout at full size, or every
// packed row.
inline std::vector<uint8_t> snapshot_output(const vellox_image_desc &d, uint8_t options)
{
    if (!packed_pixel_bytes(options))
        return read_planes(d, defined_plane_bytes(d, 0));
    if (!d.mcu_pixels)
        return {};
    return std::vector<uint8_t>(d.mcu_pixels, d.mcu_pixels + static_cast<size_t>(d.out_mcu_height) *
                                                                 static_cast<size_t>(d.mcu_stride));
}

// A decode in progress: the stream (owned, or a supplier of the test's),
// the setup and the record so far.
class Decoder {
public:
    // Serves a copy of `jpeg` from memory as the setup says.
    explicit Decoder(std::vector<uint8_t> jpeg, RunSetup setup = {})
        : setup_(std::move(setup)), jpeg_(std::move(jpeg)), memory_(jpeg_, setup_.chunk)
    {
        if (setup_.failAtCall)
            memory_.failAt(setup_.failAtCall, setup_.failStatus, setup_.failOnward);
        memory_.emptyAt(setup_.emptyAtCall);
        if (setup_.overReport)
            memory_.overReport();
        bind(memory_);
    }

    // Serves from the test's own supplier (a TestInput or MemoryInput), which
    // must outlive the decoder; the delivery fields of the setup are its own.
    Decoder(TestInput &in, RunSetup setup) : setup_(std::move(setup)), memory_(jpeg_) { bind(in); }
    Decoder(MemoryInput &in, RunSetup setup) : setup_(std::move(setup)), memory_(jpeg_) { bind(in); }

    Decoder(const Decoder &) = delete;  // the supplier reads the stream in place
    Decoder &operator=(const Decoder &) = delete;

    // vellox_decode_init, the descriptor filled first as the setup says.
    vellox_status start()
    {
        run_ = DecodeRun{};
        run_.setup = setup_;
        std::memset(&run_.desc, setup_.descFill < 0 ? 0 : setup_.descFill, sizeof run_.desc);
        run_.init = vellox_decode_init(&run_.desc, callback_, data_, setup_.options);
        run_.status = run_.init;
        run_.initCalls = calls_(data_);
        run_.initServed = served_(data_);
        started_ = run_.init == VELLOX_OK;
        return run_.init;
    }

    // One MCU call, decoding or skipping as the pattern says, recorded.
    vellox_status next()
    {
        McuCall c;
        const size_t i = run_.calls.size();
        c.skipped = setup_.skip && setup_.skip(i, run_.desc);
        c.status = c.skipped ? vellox_skip_mcu() : vellox_decode_mcu();
        record(c);
        if (c.status == VELLOX_OK && !c.skipped) {
            if (setup_.recordOutput)
                c.output = setup_.readOutput ? setup_.readOutput(run_.desc)
                                             : read_mcu_output(run_.desc, setup_.options);
            if (setup_.onMcu)
                setup_.onMcu(i, run_.desc);
        }
        run_.status = c.status;
        run_.calls.push_back(std::move(c));
        return run_.status;
    }

    // The rest of the decode: MCU calls until a status other than VELLOX_OK,
    // the descriptor's count of MCUs and one more (an overrun), or
    // RunSetup::stopAfter calls; then, where the image ended and the setup
    // asks for it, one call more. After a failed start only that call.
    const DecodeRun &finish()
    {
        if (started_) {
            const size_t total = run_.total();
            while (run_.calls.size() < setup_.stopAfter && (run_.calls.empty() || run_.status == VELLOX_OK)) {
                if (run_.calls.size() == total + 1)
                    break;
                next();
                if (run_.status == VELLOX_OK && run_.calls.size() == total + 1) {
                    run_.overran = true;
                    break;
                }
            }
            run_.endedEarly = vellox_data_ended_early() != 0;
        }
        if (setup_.callAfterEnd && run_.status != VELLOX_OK && !run_.calledAfterEnd) {
            const std::vector<uint8_t> before = started_ ? snapshot_output(run_.desc, setup_.options)
                                                         : std::vector<uint8_t>{};
            run_.afterEnd.status = vellox_decode_mcu();
            record(run_.afterEnd);
            run_.calledAfterEnd = true;
            run_.afterEndWrote = started_ && snapshot_output(run_.desc, setup_.options) != before;
        }
        return run_;
    }

    const DecodeRun &record() const { return run_; }
    const DecodeRun *operator->() const { return &run_; }
    size_t callbackCalls() const { return calls_(data_); }  // so far
    size_t served() const { return served_(data_); }         // bytes so far

private:
    static size_t calls_of(const TestInput &in) { return in.calls(); }
    static size_t served_of(const TestInput &in) { return in.served(); }
    static size_t calls_of(const MemoryInput &in) { return in.calls(); }
    static size_t served_of(const MemoryInput &in) { return in.position(); }

    template <class Input>
    void bind(Input &in)
    {
        callback_ = Input::callback;
        data_ = &in;
        calls_ = [](void *p) { return calls_of(*static_cast<Input *>(p)); };
        served_ = [](void *p) { return served_of(*static_cast<Input *>(p)); };
    }

    void record(McuCall &c) const
    {
        c.calls = calls_(data_);
        c.served = served_(data_);
        c.consumed = c.served - (setup_.buffered ? setup_.buffered() : 0);
        c.position = vellox_input_position();
        c.endedEarly = vellox_data_ended_early() != 0;
    }

    RunSetup setup_;
    std::vector<uint8_t> jpeg_;
    MemoryInput memory_;
    vellox_need_bytes_fn *callback_ = nullptr;
    void *data_ = nullptr;
    size_t (*calls_)(void *) = nullptr;
    size_t (*served_)(void *) = nullptr;
    DecodeRun run_;
    bool started_ = false;
};

// `jpeg` decoded from start to end as the setup says.
inline DecodeRun decode_run(const std::vector<uint8_t> &jpeg, const RunSetup &setup = {})
{
    Decoder d(jpeg, setup);
    d.start();
    return d.finish();
}

// The same from the test's own supplier.
template <class Input>
DecodeRun decode_run(Input &in, const RunSetup &setup)
{
    Decoder d(in, setup);
    d.start();
    return d.finish();
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_DECODE_RUN_H
