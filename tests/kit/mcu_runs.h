// A decode through the public operations recorded MCU by MCU: after every
// call of vellox_decode_mcu its status, the plane bytes the MCU defines and
// the input bytes the decoder has taken by then; and one comparer for two
// such runs.
//
//     const McuRun full = run_mcus(jpeg), reduced = run_mcus(jpeg, 1);
//     expect_same_mcus(full, reduced, kSameStatus | kSameConsumed);
#ifndef VELLOX_TEST_KIT_MCU_RUNS_H
#define VELLOX_TEST_KIT_MCU_RUNS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_supplier.h"
#include "vellox.h"

namespace vellox_test {

struct McuRecord {
    vellox_status status;
    std::vector<uint8_t> planes;  // after a successful call, the plane bytes the MCU defines; else empty
    size_t consumed;              // input bytes taken so far
};

struct McuRun {
    vellox_status init = 0;
    vellox_image_desc desc{};
    std::vector<McuRecord> mcus;  // up to and including the first call that is not VELLOX_OK
};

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
    const bool grey = d.scan_type == VELLOX_SCAN_GRAY;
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

// Decodes from `in` with the options given (a scale in planes). `buffered`, where given,
// tells how many of the bytes served the decoder still holds unread (a test
// that compiles the library in can see that); without it a record counts
// every byte served.
inline McuRun run_mcus(TestInput &in, uint8_t reduce, size_t (*buffered)() = nullptr)
{
    McuRun r;
    r.init = vellox_decode_init(&r.desc, TestInput::callback, &in, reduce);
    if (r.init != VELLOX_OK)
        return r;
    const size_t count = static_cast<size_t>(r.desc.mcus_per_row) * static_cast<size_t>(r.desc.mcus_per_col);
    const std::vector<size_t> defined = defined_plane_bytes(r.desc, reduce);
    EXPECT_FALSE(defined.empty());
    while (r.mcus.size() <= count) {
        McuRecord m;
        m.status = vellox_decode_mcu();
        if (m.status == VELLOX_OK)
            m.planes = read_planes(r.desc, defined);
        m.consumed = in.served() - (buffered ? buffered() : 0);
        r.mcus.push_back(m);
        if (m.status != VELLOX_OK)
            break;
    }
    return r;
}

// The same over `jpeg` served in deliveries of at most `chunk` bytes.
inline McuRun run_mcus(const std::vector<uint8_t> &jpeg, uint8_t reduce = 0, size_t chunk = 252,
                       size_t (*buffered)() = nullptr)
{
    TestInput in;
    in.stream(jpeg, chunk);
    return run_mcus(in, reduce, buffered);
}

// What expect_same_mcus compares, besides the number of calls: flags to or.
enum : unsigned {
    kSameStatus = 1,    // each call's status
    kSamePlanes = 2,    // the plane bytes of each MCU
    kSameConsumed = 4,  // the input taken by each call
};

inline void expect_same_mcus(const McuRun &a, const McuRun &b, unsigned what)
{
    ASSERT_EQ(a.mcus.size(), b.mcus.size());
    for (size_t m = 0; m < a.mcus.size(); m++) {
        if (what & kSameStatus) {
            ASSERT_EQ(a.mcus[m].status, b.mcus[m].status) << "MCU " << m;
        }
        if (what & kSamePlanes) {
            ASSERT_EQ(a.mcus[m].planes, b.mcus[m].planes) << "MCU " << m;
        }
        if (what & kSameConsumed) {
            ASSERT_EQ(a.mcus[m].consumed, b.mcus[m].consumed) << "MCU " << m;
        }
    }
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_MCU_RUNS_H
