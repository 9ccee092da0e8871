// The benchmark's decoders must decode correctly, or its figures mean
// nothing: each one, through the same call the benchmark counts, on a small
// picture of every layout that is not whole MCUs, held against libjpeg-turbo
// within the end-to-end suite's tolerances.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bench_decoders.h"
#include "e2e_cases.h"
#include "jpeg_support.h"

namespace vellox_test {
// Names the layout in test listings instead of its bytes.
inline void PrintTo(Layout layout, std::ostream *os) { *os << layout_name(layout); }
}  // namespace vellox_test

namespace vt = vellox_test;
using namespace vellox_bench;
using vellox_e2e::Case;

namespace {

// A framebuffer decode; `channels` 1 keeps the red channel of a greyscale
// file after checking that green and blue equal it.
struct Decoded {
    int result = -1;
    vt::Image image;
};

Decoded decode(Decoder decoder, bool eighth, const std::vector<uint8_t> &jpeg, int channels)
{
    Decoded d;
    int w = 0, h = 0;
    if (!frame_size(jpeg.data(), jpeg.size(), &w, &h))
        return d;
    const int ow = output_side(w, eighth), oh = output_side(h, eighth);
    std::vector<uint8_t> rgb(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 3, 0xA5);
    d.result = vellox_bench_decode(decoder, eighth, jpeg.data(), jpeg.size(), rgb.data(), ow, oh);
    d.image = vt::Image(ow, oh, channels);
    for (size_t p = 0; p < static_cast<size_t>(ow) * static_cast<size_t>(oh); p++) {
        if (channels == 1) {
            EXPECT_TRUE(rgb[3 * p] == rgb[3 * p + 1] && rgb[3 * p] == rgb[3 * p + 2])
                << decoder_name(decoder) << ": grey pixel " << p << " is not R = G = B";
            d.image.pixels[p] = rgb[3 * p];
        } else {
            for (size_t c = 0; c < 3; c++)
                d.image.pixels[3 * p + c] = rgb[3 * p + c];
        }
    }
    return d;
}

// The first pixel where a libjpeg-rgb565 decode is not `ref` cut to 5, 6
// and 5 bits (little-endian, as this machine stores it), or -1 where none.
long first_rgb565_difference(bool eighth, const std::vector<uint8_t> &jpeg, const vt::Image &ref)
{
    const size_t pixels = static_cast<size_t>(ref.width) * static_cast<size_t>(ref.height);
    std::vector<uint8_t> out(pixels * 2, 0xA5);
    if (vellox_bench_decode(LibjpegRGB565, eighth, jpeg.data(), jpeg.size(), out.data(), ref.width, ref.height) != 0)
        return 0;
    const size_t ch = static_cast<size_t>(ref.channels);
    for (size_t p = 0; p < pixels; p++) {
        const uint8_t *c = &ref.pixels[ch * p];
        const unsigned want = (c[0] & 0xF8u) << 8 | (c[ch == 3 ? 1 : 0] & 0xFCu) << 3 | c[ch == 3 ? 2 : 0] >> 3;
        if (out[2 * p] != (want & 0xFF) || out[2 * p + 1] != want >> 8)
            return static_cast<long>(p);
    }
    return -1;
}

Case small_case(vt::Layout layout)
{
    return Case{layout, vt::Picture::Gradient, 85, 0, 0, false, 100, 75, 7};
}

class BenchDecoders : public ::testing::TestWithParam<vt::Layout> {};

std::string layout_param(const ::testing::TestParamInfo<vt::Layout> &info)
{
    return std::string("layout_") + vt::layout_name(info.param);
}

// Full size: the accurate libjpeg-turbo setting equals the suite's reference
// decode exactly, and vellox stays within the full-decode tolerance of it.
// libjpeg-turbo's defaults differ from it only in upsampling chroma by
// interpolation: equal where there is no subsampled chroma, and otherwise
// checked by stb_image, which interpolates the same way and must come within
// the same tolerance of them.
TEST_P(BenchDecoders, FullSizeMatchesLibjpegTurbo)
{
    const Case c = small_case(GetParam());
    const auto jpeg = vt::encode(c.picture_image(), c.options());
    ASSERT_FALSE(jpeg.empty());
    vt::Image ref;
    ASSERT_TRUE(vt::decode_reference(jpeg, &ref));
    const int ch = ref.channels;
    const auto tol = vellox_e2e::full_tolerance(c);

    const Decoded accurate = decode(LibjpegAccurate, false, jpeg, ch);
    ASSERT_EQ(accurate.result, 0);
    EXPECT_TRUE(accurate.image == ref) << vt::compare(accurate.image, ref).describe();

    const Decoded vellox = decode(Vellox, false, jpeg, ch);
    ASSERT_EQ(vellox.result, 0);
    EXPECT_EQ(vellox_e2e::check_within(vellox.image, ref, tol), "");

    // Into RGB565, undithered: the same pixels cut to 5, 6 and 5 bits.
    EXPECT_EQ(first_rgb565_difference(false, jpeg, ref), -1);

    const Decoded defaults = decode(LibjpegDefaults, false, jpeg, ch);
    ASSERT_EQ(defaults.result, 0);
    if (c.layout == vt::Layout::Gray || c.layout == vt::Layout::S444) {
        EXPECT_TRUE(defaults.image == ref) << vt::compare(defaults.image, ref).describe();
    }

    for (Decoder stb : {Stb, StbNoSimd}) {
        const Decoded d = decode(stb, false, jpeg, ch);
        ASSERT_EQ(d.result, 0) << decoder_name(stb);
        EXPECT_EQ(vellox_e2e::check_within(d.image, defaults.image, tol), "") << decoder_name(stb);
    }
}

// 1/8: one pixel per 8x8 block, near the block's mean colour, within the
// reduced-decode tolerance. vellox's reduced mode takes one chroma value per
// MCU, as the suite's reduced reference does. libjpeg-turbo does the same in
// 4:2:2 and 4:4:0, but in 4:2:0 it scales the chroma blocks to 2 x 2, one
// chroma value per output pixel: there its reference is the block means of
// the full decode's RGB pixels.
TEST_P(BenchDecoders, EighthMatchesBlockMeans)
{
    const Case c = small_case(GetParam());
    const auto jpeg = vt::encode(c.picture_image(), c.options());
    ASSERT_FALSE(jpeg.empty());
    const vt::Image mcu_chroma = vt::reduced_reference(jpeg);
    vt::Image full;
    ASSERT_TRUE(vt::decode_reference(jpeg, &full));
    const vt::Image block_chroma = vt::block_means(full);
    ASSERT_EQ(mcu_chroma.width, 13);
    ASSERT_EQ(mcu_chroma.height, 10);
    const auto tol = vellox_e2e::reduced_tolerance(c);
    const struct {
        Decoder decoder;
        const vt::Image &ref;
    } checks[] = {{Vellox, mcu_chroma},
                  {LibjpegAccurate, c.layout == vt::Layout::S420 ? block_chroma : mcu_chroma},
                  {LibjpegDefaults, c.layout == vt::Layout::S420 ? block_chroma : mcu_chroma}};
    for (const auto &k : checks) {
        const Decoded out = decode(k.decoder, true, jpeg, k.ref.channels);
        ASSERT_EQ(out.result, 0) << decoder_name(k.decoder);
        EXPECT_EQ(vellox_e2e::check_within(out.image, k.ref, tol), "") << decoder_name(k.decoder);
        if (k.decoder == LibjpegAccurate) {  // its RGB565, undithered, is that cut to 5, 6 and 5 bits
            EXPECT_EQ(first_rgb565_difference(true, jpeg, out.image), -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BenchDecoders,
                         ::testing::Values(vt::Layout::Gray, vt::Layout::S444, vt::Layout::S422,
                                           vt::Layout::S440, vt::Layout::S420),
                         layout_param);

// Every decoder reports a failure instead of figures: for a file cut short
// in its headers, for a framebuffer of the wrong size, and stb_image for the
// 1/8 scale it does not have.
TEST(BenchDecoderFailures, AreReported)
{
    const Case c = small_case(vt::Layout::S420);
    const auto jpeg = vt::encode(c.picture_image(), c.options());
    ASSERT_FALSE(jpeg.empty());
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 100);
    std::vector<uint8_t> rgb(100 * 75 * 3);
    for (int d = 0; d < DecoderCount; d++) {
        const char *name = decoder_name(static_cast<Decoder>(d));
        EXPECT_NE(vellox_bench_decode(d, 0, cut.data(), cut.size(), rgb.data(), 100, 75), 0) << name;
        EXPECT_NE(vellox_bench_decode(d, 0, jpeg.data(), jpeg.size(), rgb.data(), 99, 75), 0) << name;
        EXPECT_EQ(vellox_bench_decode(d, 0, jpeg.data(), jpeg.size(), rgb.data(), 100, 75), 0) << name;
        EXPECT_EQ(vellox_bench_decode(d, 1, jpeg.data(), jpeg.size(), rgb.data(), 13, 10) == 0,
                  decoder_has_eighth(static_cast<Decoder>(d)))
            << name;
    }
}

}  // namespace
