// Section 11 of src/vellox.cpp, the public operations, from the outside: the
// program links the library. What vellox_decode_mcu answers before any
// image, after the last MCU and after a failed start; the options' scales
// and the refusal of invalid options; a callback failure during the start.
//
// The rules are the header's (src/vellox.h); the files come from libjpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Options 2 and 3 are the scales 1/2 and 1/4 in planes (before they were
// taken as any non-zero reduce flag, one pixel per block). The output sizes
// are ceil(size / n) and the MCU's size divided by n; the file is read
// exactly as at full size; each pixel is close to the mean of the n x n
// pixels libjpeg decodes there (a smooth picture, where the reduced
// transforms of the low frequencies and the mean of the full one agree).
TEST(PublicOperations, OptionsTwoAndThreeAreHalfAndQuarterScale)
{
    EncodeOptions o;
    // 4:2:0, 16 x 16 MCUs of four luma slots, over a grey ramp in RGB: the
    // chroma is flat, so the mean of RGB pixels and RGB of mean samples agree.
    o.layout = Layout::S420;
    o.quality = 95;
    const Image grey = make_picture(Picture::Gradient, 61, 45, 1, 5);
    Image picture(61, 45, 3);
    for (int y = 0; y < 45; y++)
        for (int x = 0; x < 61; x++)
            for (int c = 0; c < 3; c++)
                picture.at(x, y, c) = grey.at(x, y, 0);
    const Bytes jpeg = encode(picture, o);
    Image ref;
    ASSERT_TRUE(decode_reference(jpeg, &ref));
    const DecodeRun full = run_mcus(jpeg, VELLOX_SCALE_1_1, 13);
    ASSERT_EQ(full.init, VELLOX_OK);

    struct Scale { uint8_t options; int n; int outWidth, outHeight, outMcu; };
    const Scale scales[] = {
        {VELLOX_SCALE_1_2, 2, 31, 23, 8},
        {VELLOX_SCALE_1_4, 4, 16, 12, 4},
        {VELLOX_SCALE_1_8, 8, 8, 6, 2},
    };
    for (const Scale &s : scales) {
        SCOPED_TRACE("options " + std::to_string(s.options));
        const DecodeRun run = run_mcus(jpeg, s.options, 13);
        ASSERT_EQ(run.init, VELLOX_OK);
        const vellox_image_desc &d = run.desc;
        EXPECT_EQ(d.width, 61);
        EXPECT_EQ(d.height, 45);
        EXPECT_EQ(d.mcu_width, 16);
        EXPECT_EQ(d.mcu_height, 16);
        EXPECT_EQ(d.mcus_per_row, 4);
        EXPECT_EQ(d.mcus_per_col, 3);
        EXPECT_EQ(d.out_width, s.outWidth);
        EXPECT_EQ(d.out_height, s.outHeight);
        EXPECT_EQ(d.out_mcu_width, s.outMcu);
        EXPECT_EQ(d.out_mcu_height, s.outMcu);
        EXPECT_TRUE(d.mcu_buf_r && d.mcu_buf_g && d.mcu_buf_b);
        EXPECT_EQ(d.mcu_pixels, nullptr);
        EXPECT_EQ(d.mcu_stride, 0);
        expect_same_mcus(full, run, kSameStatus | kSameConsumed);

        // Each defined byte against the mean of its n x n source pixels.
        const std::vector<size_t> defined = defined_plane_bytes(d, s.options);
        const size_t side = slot_corner(s.options);
        ASSERT_EQ(defined.size(), 3 * 4 * side * side);
        int worst = 0;
        for (size_t m = 0; m + 1 < run.calls.size(); m++) {
            const int mx = static_cast<int>(m) % d.mcus_per_row, my = static_cast<int>(m) / d.mcus_per_row;
            for (size_t k = 0; k < defined.size(); k++) {
                const size_t at = defined[k] % 256;
                const int c = static_cast<int>(defined[k] / 256);
                const int ox = mx * d.out_mcu_width + static_cast<int>(at / 64 % 2 * side + at % 8);
                const int oy = my * d.out_mcu_height + static_cast<int>(at / 128 * side + at / 8 % 8);
                // Where the square passes the image's edge, its mean takes
                // in the encoder's padding: not compared.
                if ((ox + 1) * s.n > ref.width || (oy + 1) * s.n > ref.height)
                    continue;
                int sum = 0;
                const int count = s.n * s.n;
                for (int y = oy * s.n; y < (oy + 1) * s.n; y++)
                    for (int x = ox * s.n; x < (ox + 1) * s.n; x++)
                        sum += ref.at(x, y, c);
                worst = std::max(worst, std::abs(run.calls[m].output[k] - (sum + count / 2) / count));
            }
        }
        EXPECT_LE(worst, 2);  // two roundings: the decoder's and the mean's
        std::printf("scale 1/%d: largest difference from the mean %d\n", s.n, worst);
    }
}

// Any options value that is not a scale or-ed with an output format (above
// 0x13) is refused before the callback is called, with the descriptor all
// zero and no image open, even right after a successful start.
TEST(PublicOperations, InvalidOptionsAreRefusedBeforeAnythingIsRead)
{
    const Bytes jpeg = encode_busy(16, 16, Layout::S444, 0);
    for (const uint8_t options : {0x14, 0x17, 0x1F, 0x20, 0x40, 0x80, 0xFF}) {
        SCOPED_TRACE("options " + std::to_string(options));
        TestInput good;
        good.stream(jpeg);
        vellox_image_desc desc;
        ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &good, 0), VELLOX_OK);
        ASSERT_GT(vellox_input_position(), 0u);
        const size_t goodCalls = good.calls();
        TestInput in;
        in.stream(jpeg);
        std::memset(&desc, 0xA5, sizeof desc);
        EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, options), VELLOX_BAD_OPTIONS);
        EXPECT_EQ(in.calls(), 0u);
        const vellox_image_desc zero{};
        EXPECT_EQ(std::memcmp(&desc, &zero, sizeof desc), 0);
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(vellox_skip_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(good.calls(), goodCalls) << "the earlier image is closed unread";
        EXPECT_EQ(vellox_input_position(), 0u) << "nothing of this input was used";
    }
    // The largest valid value, 1/4 in grey, is taken.
    TestInput in;
    in.stream(jpeg);
    vellox_image_desc desc;
    EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, VELLOX_SCALE_1_4 | VELLOX_OUT_GREY), VELLOX_OK);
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


// A callback failure on the very first call is reported in place of
// everything; 7 would read as a decoder status, so it comes back as
// VELLOX_CALLBACK_FAILED (callback results 1 to 63).
TEST(PublicOperations, CallbackFailureDuringInit)
{
    const Bytes jpeg = encode_busy(16, 16, Layout::S444, 0);
    TestInput in;
    in.stream(jpeg, 20);
    in.delivery(0).status = VELLOX_SOF_BAD_PRECISION;
    vellox_image_desc desc;
    std::memset(&desc, 0xA5, sizeof desc);
    EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_CALLBACK_FAILED);
    EXPECT_EQ(in.calls(), 1u) << "the later stages do not run";
    const vellox_image_desc zero{};
    EXPECT_EQ(std::memcmp(&desc, &zero, sizeof desc), 0);
}

}  // namespace
