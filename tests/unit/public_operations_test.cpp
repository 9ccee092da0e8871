// Section 11 of src/vellox.cpp, the public operations, from the outside: the
// program links the library. What vellox_decode_mcu answers before any
// image, after the last MCU and after a failed start; the reduce flag; a
// callback failure during the start.
//
// The rules are the header's (src/vellox.h); the files come from libjpeg.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "byte_supplier.h"
#include "jpeg_support.h"
#include "mcu_runs.h"
#include "vellox.h"

// The very first call of the process, before any test has run.
static const vellox_status statusBeforeAnyInit = vellox_decode_mcu();

using namespace vellox_test;

namespace {

TEST(PublicOperations, DecodeMcuBeforeAnyInitIsNotInitialized)
{
    EXPECT_EQ(statusBeforeAnyInit, VELLOX_NOT_INITIALIZED);
}

TEST(PublicOperations, ReducedFlagOf2BehavesAs1)
{
    const Bytes jpeg = encode_busy(64, 48, Layout::S420, 2, 5);
    const McuRun one = run_mcus(jpeg, 1, 13);
    const McuRun two = run_mcus(jpeg, 2, 13);
    ASSERT_EQ(one.init, VELLOX_OK);
    ASSERT_EQ(two.init, VELLOX_OK);
    EXPECT_EQ(std::memcmp(&one.desc, &two.desc, sizeof one.desc), 0);
    expect_same_mcus(one, two, kSameStatus | kSamePlanes | kSameConsumed);
}


TEST(PublicOperations, OneBlockImageGivesOkThenDoneForEver)
{
    EncodeOptions o;
    o.layout = Layout::Gray;
    const Bytes jpeg = encode(make_picture(Picture::Busy, 8, 8, 1), o);
    TestInput in;
    in.stream(jpeg);
    vellox_image_desc desc{};
    ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_OK);
    EXPECT_EQ(desc.mcus_per_row * desc.mcus_per_col, 1);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    const size_t calls = in.calls();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
    EXPECT_EQ(in.calls(), calls) << "DONE reads no input";
}


TEST(PublicOperations, EmptyInputHasNoStartOfImage)
{
    TestInput in;
    vellox_image_desc desc;
    std::memset(&desc, 0xA5, sizeof desc);
    EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_NO_SOI);
    const vellox_image_desc zero{};
    EXPECT_EQ(std::memcmp(&desc, &zero, sizeof desc), 0);
}


// A callback failure on the very first call is reported by the reset stage,
// in place of everything, although 7 is also a decoder status.
TEST(PublicOperations, CallbackFailureDuringInit)
{
    const Bytes jpeg = encode_busy(16, 16, Layout::S444, 0);
    TestInput in;
    in.stream(jpeg, 20);
    in.delivery(0).status = VELLOX_SOF_BAD_PRECISION;
    vellox_image_desc desc;
    std::memset(&desc, 0xA5, sizeof desc);
    EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_SOF_BAD_PRECISION);
    EXPECT_EQ(in.calls(), 1u) << "the later stages do not run";
    const vellox_image_desc zero{};
    EXPECT_EQ(std::memcmp(&desc, &zero, sizeof desc), 0);
}

}  // namespace
