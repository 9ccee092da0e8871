// End-to-end: pictures encoded by libjpeg-turbo, decoded by vellox through
// its public interface, every pixel held against libjpeg-turbo's own decode
// of the same file. The case table and the tolerances are in e2e_cases.cpp;
// measure_e2e prints the figures the tolerances come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_cases.h"
#include "jpeg_support.h"
#include "velloxtest_image.h"

namespace vt = vellox_test;
using vellox_e2e::Case;

namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// The descriptor and the MCU count follow from the case alone.
void expect_geometry(const vt::VelloxDecode &r, const Case &c)
{
    const int mw = vt::layout_mcu_width(c.layout), mh = vt::layout_mcu_height(c.layout);
    EXPECT_EQ(r.desc.width, c.width);
    EXPECT_EQ(r.desc.height, c.height);
    EXPECT_EQ(r.desc.comps, c.layout == vt::Layout::Gray ? 1 : 3);
    EXPECT_EQ(r.desc.scan_type, vt::layout_scan_type(c.layout));
    EXPECT_EQ(r.desc.mcu_width, mw);
    EXPECT_EQ(r.desc.mcu_height, mh);
    EXPECT_EQ(r.desc.mcus_per_row, ceil_div(c.width, mw));
    EXPECT_EQ(r.desc.mcus_per_col, ceil_div(c.height, mh));
    EXPECT_EQ(r.status, VELLOX_DONE);
    EXPECT_EQ(r.mcus, static_cast<long long>(ceil_div(c.width, mw)) * ceil_div(c.height, mh));
}

const std::vector<Case> kCases = vellox_e2e::all_cases();

// --- full and reduced decoding over the case table --------------------------

// Full decoding is held against libjpeg-turbo's decode, reduced decoding
// against the block means of it (vt::reduced_reference), each within the
// case's tolerance.
class Decode : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Decode, MatchesLibjpegTurbo)
{
    const Case &c = std::get<0>(GetParam());
    const bool reduced = std::get<1>(GetParam());
    const auto jpeg = vt::encode(c.picture_image(), c.options());
    ASSERT_FALSE(jpeg.empty());
    vt::Image ref;
    if (reduced)
        ref = vt::reduced_reference(jpeg);
    else
        ASSERT_TRUE(vt::decode_reference(jpeg, &ref));
    ASSERT_GT(ref.width, 0);
    const vt::VelloxDecode r = vt::decode_vellox(jpeg, reduced);
    ASSERT_EQ(r.init_status, VELLOX_OK);
    expect_geometry(r, c);
    const vellox_e2e::Tolerance tol = reduced ? vellox_e2e::reduced_tolerance(c) : vellox_e2e::full_tolerance(c);
    EXPECT_EQ(vellox_e2e::check_within(r.image, ref, tol), "");
}

std::string mode_case_name(const ::testing::TestParamInfo<std::tuple<Case, bool>> &info)
{
    return std::get<0>(info.param).name() + (std::get<1>(info.param) ? "_reduced" : "_full");
}

INSTANTIATE_TEST_SUITE_P(Cases, Decode, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         mode_case_name);

// --- segments the decoder skips ----------------------------------------------

TEST(ExtraSegments, CommentsAndApplicationSegmentsChangeNothing)
{
    const Case c{vt::Layout::S440, vt::Picture::Patches, 75, 0, 0, false, 50, 30, 1};
    vt::EncodeOptions plain = c.options(), marked = c.options();
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    big[100] = 0xFF;  // marker-like bytes inside a payload
    big[101] = 0xD9;
    marked.markers = {{0xFE, {'v', 'e', 'l', 'l', 'o', 'x'}}, {0xE1, big}, {0xEF, {}}, {0xFE, {0xFF}}};
    const auto a = vt::encode(c.picture_image(), plain);
    const auto b = vt::encode(c.picture_image(), marked);
    ASSERT_GT(b.size(), a.size() + 3000);
    const vt::VelloxDecode ra = vt::decode_vellox(a, false), rb = vt::decode_vellox(b, false);
    EXPECT_EQ(ra.status, VELLOX_DONE);
    EXPECT_EQ(rb.status, VELLOX_DONE);
    EXPECT_TRUE(ra.image == rb.image) << vt::compare(ra.image, rb.image).describe();
}

// --- low quality, strong edges ---------------------------------------------------

// Black strokes on white at quality 5 and 10 give dequantised blocks whose
// column sums pass 16 bits; a 16-bit column pass wrapped them and turned
// black into white, up to 225 levels away from libjpeg-turbo. The column
// pass works in 32 bits, and such images come out like any other.
TEST(LowQuality, StrokesOnWhiteDoNotWrap)
{
    for (int quality : {5, 10, 25}) {
        for (uint32_t seed = 1; seed <= 20; seed++) {
            vt::Image img(64, 64, 1);
            std::fill(img.pixels.begin(), img.pixels.end(), uint8_t{255});
            uint32_t r = seed * 2654435761u;
            auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 8; };
            for (int k = 0; k < 12; k++) {  // two-pixel-wide strokes
                const int x = static_cast<int>(next() % 64), y = static_cast<int>(next() % 64);
                const int len = 4 + static_cast<int>(next() % 30);
                const bool across = next() & 1;
                for (int i = 0; i < len; i++) {
                    const int px = across ? x + i : x, py = across ? y : y + i;
                    for (int w = 0; w < 2; w++)
                        if (px + w < 64 && py < 64) img.at(px + w, py, 0) = 0;
                }
            }
            vt::EncodeOptions o;
            o.quality = quality;
            o.layout = vt::Layout::Gray;
            const auto jpeg = vt::encode(img, o);
            vt::Image ref;
            ASSERT_TRUE(vt::decode_reference(jpeg, &ref));
            const vt::VelloxDecode d = vt::decode_vellox(jpeg, false);
            ASSERT_EQ(d.status, VELLOX_DONE);
            const vt::Comparison c = vt::compare(d.image, ref);
            EXPECT_LE(c.max_diff[0], 3) << "quality " << quality << ", seed " << seed << ": " << c.describe();
        }
    }
}

// --- the self-test's built-in image -------------------------------------------

uint64_t channel_sum(const vt::Image &img)
{
    uint64_t s = 0;
    for (uint8_t v : img.pixels) s += v;
    return s;
}

// The self-test prints the sum of every R, G and B value that vellox
// decodes from its built-in image. libjpeg-turbo's decode of the same bytes
// gives nearly the same sum: the difference is the rounding of the two
// colour conversions and the double clamp of green on the card's saturated
// colours. Measured: 9,793,195 against 9,764,656, +0.29 levels per sample
// (green +1.06, red and blue under 0.2); allowed: half a level.
TEST(SelfTestChecksum, AgreesWithLibjpegTurbo)
{
    const std::vector<uint8_t> card(jpegdata, jpegdata + jpegdataSize);
    vt::Image ref;
    ASSERT_TRUE(vt::decode_reference(card, &ref));
    ASSERT_EQ(ref.width, 256);
    ASSERT_EQ(ref.height, 128);
    ASSERT_EQ(ref.channels, 3);
    const vt::VelloxDecode r = vt::decode_vellox(card, false);
    ASSERT_EQ(r.status, VELLOX_DONE);
    ASSERT_EQ(r.desc.scan_type, VELLOX_SCAN_444);
    const uint64_t ours = channel_sum(r.image), theirs = channel_sum(ref);
    const double samples = 3.0 * 256 * 128;
    const double per_sample = (static_cast<double>(ours) - static_cast<double>(theirs)) / samples;
    RecordProperty("vellox_sum", std::to_string(ours));
    RecordProperty("libjpeg_sum", std::to_string(theirs));
    EXPECT_LT(std::abs(per_sample), 0.5) << "vellox " << ours << ", libjpeg-turbo " << theirs;
    // And pixel by pixel: the card has saturated colours, where green meets
    // the intended double clamp, so it is held like the saturated picture.
    const Case like{vt::Layout::S444, vt::Picture::Saturated, 75, 0, 0, false, 256, 128, 1};
    EXPECT_EQ(vellox_e2e::check_within(r.image, ref, vellox_e2e::full_tolerance(like)), "");
}

// Pinned once the sum above had been shown to agree with libjpeg-turbo's:
// the line the self-test prints (VELLOX_SELFTEST_LINE, set once in the
// top-level CMakeLists.txt, where tests/api also checks the printed line)
// formed from this decode's sum. The decoder's arithmetic is exact to the
// bit, so any change here is a change of behaviour (or of the built-in
// image, which then needs a new line).
TEST(SelfTestChecksum, RegressionValue)
{
    const std::vector<uint8_t> card(jpegdata, jpegdata + jpegdataSize);
    const vt::VelloxDecode r = vt::decode_vellox(card, false);
    ASSERT_EQ(r.status, VELLOX_DONE);
    EXPECT_EQ(r.mcus, 512);
    const uint64_t sum = channel_sum(r.image);
    char line[64];
    std::snprintf(line, sizeof line, "---- sum 0x%08X %u", static_cast<unsigned>(sum), static_cast<unsigned>(sum));
    EXPECT_EQ(std::string(line), VELLOX_SELFTEST_LINE);
}

}  // namespace
