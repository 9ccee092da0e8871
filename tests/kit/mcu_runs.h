// Decodes in one-MCU steps compared: run_mcus is decode_run (decode_run.h)
// with the options and delivery that the comparisons of this header need
// (no call after the end), and expect_same_mcus compares two such runs
// call by call.
//
//     const DecodeRun full = run_mcus(jpeg), reduced = run_mcus(jpeg, 1);
//     expect_same_mcus(full, reduced, kSameStatus | kSameConsumed);
#ifndef VELLOX_TEST_KIT_MCU_RUNS_H
#define VELLOX_TEST_KIT_MCU_RUNS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_supplier.h"
#include "decode_run.h"
#include "vellox.h"

namespace vellox_test {

inline RunSetup mcu_run_setup(uint8_t options, size_t chunk, size_t (*buffered)())
{
    RunSetup o;
    o.options = options;
    o.chunk = chunk;
    o.buffered = buffered;
    o.callAfterEnd = false;
    return o;
}

// Decodes from `in` with the options given (a scale in planes). `buffered`,
// where given, tells how many of the bytes served the decoder still holds
// unread (a test that compiles the library in can see that); without it a
// call's `consumed` counts every byte served.
inline DecodeRun run_mcus(TestInput &in, uint8_t options, size_t (*buffered)() = nullptr)
{
    const DecodeRun r = decode_run(in, mcu_run_setup(options, 252, buffered));
    if (r.init == VELLOX_OK) {
        EXPECT_FALSE(defined_plane_bytes(r.desc, options).empty());
    }
    return r;
}

// The same over `jpeg` served in deliveries of at most `chunk` bytes.
inline DecodeRun run_mcus(const std::vector<uint8_t> &jpeg, uint8_t options = 0, size_t chunk = 252,
                          size_t (*buffered)() = nullptr)
{
    const DecodeRun r = decode_run(jpeg, mcu_run_setup(options, chunk, buffered));
    if (r.init == VELLOX_OK) {
        EXPECT_FALSE(defined_plane_bytes(r.desc, options).empty());
    }
    return r;
}

// What expect_same_mcus compares, besides the number of calls: flags to or.
enum : unsigned {
    kSameStatus = 1,    // each call's status
    kSamePlanes = 2,    // the plane bytes of each MCU
    kSameConsumed = 4,  // the input taken by each call
};

inline void expect_same_mcus(const DecodeRun &a, const DecodeRun &b, unsigned what)
{
    ASSERT_EQ(a.calls.size(), b.calls.size());
    for (size_t m = 0; m < a.calls.size(); m++) {
        if (what & kSameStatus) {
            ASSERT_EQ(a.calls[m].status, b.calls[m].status) << "MCU " << m;
        }
        if (what & kSamePlanes) {
            ASSERT_EQ(a.calls[m].output, b.calls[m].output) << "MCU " << m;
        }
        if (what & kSameConsumed) {
            ASSERT_EQ(a.calls[m].consumed, b.calls[m].consumed) << "MCU " << m;
        }
    }
}

}  // namespace vellox_test

#endif  // VELLOX_TEST_KIT_MCU_RUNS_H
