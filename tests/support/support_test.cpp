// Checks of the shared JPEG helpers' own code: the other suites trust that
// the pictures keep their promises, that each encoder option reaches the
// file (an option lost on the way would leave a case testing nothing new),
// that the reference decode is set up as vellox places chroma and that the
// metrics measure what they say. How well libjpeg itself encodes and decodes
// is not tested here; where a test relies on a frame type libjpeg writes, it
// checks the marker itself (headers_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "jpeg_support.h"

namespace vt = vellox_test;

namespace {

const vt::Segment *find_segment(const std::vector<vt::Segment> &segs, uint8_t code)
{
    for (const vt::Segment &s : segs)
        if (s.code == code) return &s;
    return nullptr;
}

const vt::Picture kAllPictures[] = {vt::Picture::Gradient, vt::Picture::Busy,
                                    vt::Picture::Patches, vt::Picture::Saturated};

// --- pictures ---------------------------------------------------------------

TEST(Pictures, SameArgumentsGiveSamePixelsAndSeedsVaryThem)
{
    for (vt::Picture kind : kAllPictures) {
        SCOPED_TRACE(vt::picture_name(kind));
        const vt::Image a = vt::make_picture(kind, 61, 37, 3, 7);
        EXPECT_EQ(a, vt::make_picture(kind, 61, 37, 3, 7));
        EXPECT_NE(a, vt::make_picture(kind, 61, 37, 3, 8));
        EXPECT_EQ(a.width, 61);
        EXPECT_EQ(a.height, 37);
        EXPECT_EQ(a.channels, 3);
        const vt::Image g = vt::make_picture(kind, 61, 37, 1, 7);
        EXPECT_EQ(g.channels, 1);
        EXPECT_EQ(g, vt::to_grey(a));
    }
}

TEST(Pictures, KindsKeepTheirPromisedRanges)
{
    const vt::Image grad = vt::make_picture(vt::Picture::Gradient, 200, 150, 3);
    const vt::Image patches = vt::make_picture(vt::Picture::Patches, 200, 150, 3);
    const vt::Image sat = vt::make_picture(vt::Picture::Saturated, 200, 150, 3);
    EXPECT_GE(*std::min_element(grad.pixels.begin(), grad.pixels.end()), 40);
    EXPECT_LE(*std::max_element(grad.pixels.begin(), grad.pixels.end()), 216);
    EXPECT_GE(*std::min_element(patches.pixels.begin(), patches.pixels.end()), 64);
    EXPECT_LE(*std::max_element(patches.pixels.begin(), patches.pixels.end()), 192);
    std::set<int> colours;
    for (int y = 0; y < sat.height; y++)
        for (int x = 0; x < sat.width; x++) {
            int key = 0;
            for (int c = 0; c < 3; c++) {
                const int v = sat.at(x, y, c);
                ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
                key = key * 2 + (v != 0);
            }
            colours.insert(key);
        }
    EXPECT_EQ(colours.size(), 8u);  // every corner of the RGB cube appears
}

TEST(Pictures, GradientIsSmoothAndBusyIsNot)
{
    // Largest step between horizontal neighbours, over all channels.
    auto largest_step = [](const vt::Image &img) {
        int worst = 0;
        for (int y = 0; y < img.height; y++)
            for (int x = 1; x < img.width; x++)
                for (int c = 0; c < img.channels; c++)
                    worst = std::max(worst, std::abs(img.at(x, y, c) - img.at(x - 1, y, c)));
        return worst;
    };
    EXPECT_LE(largest_step(vt::make_picture(vt::Picture::Gradient, 100, 75, 3)), 2);
    EXPECT_GE(largest_step(vt::make_picture(vt::Picture::Busy, 100, 75, 3)), 128);
    // Fine detail: at least a tenth of the neighbour pairs differ strongly.
    const vt::Image busy = vt::make_picture(vt::Picture::Busy, 100, 75, 1);
    int sharp = 0;
    for (int y = 0; y < busy.height; y++)
        for (int x = 1; x < busy.width; x++) sharp += std::abs(busy.at(x, y, 0) - busy.at(x - 1, y, 0)) > 32;
    EXPECT_GT(sharp, busy.width * busy.height / 10);
}

// --- encoding ---------------------------------------------------------------

struct LayoutCase {
    vt::Layout layout;
    int components;
    int luma_h, luma_v;
};

class EncodeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EncodeLayout, FrameHeaderCarriesTheSampling)
{
    const LayoutCase &lc = GetParam();
    vt::EncodeOptions opt;
    opt.layout = lc.layout;
    const auto jpeg = vt::encode(vt::make_picture(vt::Picture::Patches, 33, 17, 3), opt);
    ASSERT_FALSE(jpeg.empty());
    const auto segs = vt::header_segments(jpeg);
    const vt::Segment *sof = find_segment(segs, 0xC0);
    ASSERT_NE(sof, nullptr);
    const auto &f = sof->payload;
    EXPECT_EQ(f[0], 8);                  // precision
    EXPECT_EQ(f[1] << 8 | f[2], 17);     // height
    EXPECT_EQ(f[3] << 8 | f[4], 33);     // width
    ASSERT_EQ(f[5], lc.components);
    EXPECT_EQ(f[7], lc.luma_h << 4 | lc.luma_v);
    for (int c = 1; c < lc.components; c++) EXPECT_EQ(f[7 + 3 * c], 0x11) << "component " << c;
    EXPECT_EQ(find_segment(segs, 0xDD), nullptr);  // no restart interval by default
    EXPECT_EQ(vt::layout_mcu_width(lc.layout), lc.components == 1 ? 8 : 8 * lc.luma_h);
    EXPECT_EQ(vt::layout_mcu_height(lc.layout), lc.components == 1 ? 8 : 8 * lc.luma_v);
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, EncodeLayout,
                         ::testing::Values(LayoutCase{vt::Layout::Gray, 1, 1, 1},
                                           LayoutCase{vt::Layout::S444, 3, 1, 1},
                                           LayoutCase{vt::Layout::S422, 3, 2, 1},
                                           LayoutCase{vt::Layout::S440, 3, 1, 2},
                                           LayoutCase{vt::Layout::S420, 3, 2, 2}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info)
{
                             return std::string("L") + vt::layout_name(info.param.layout);
                         });

TEST(Encode, RestartIntervalInMcusOrRows)
{
    const vt::Image img = vt::make_picture(vt::Picture::Gradient, 100, 40, 3);
    struct Case { vt::Layout layout; int mcus, rows, expected; } cases[] = {
        {vt::Layout::S444, 5, 0, 5},
        {vt::Layout::S420, 1, 0, 1},
        {vt::Layout::S444, 0, 1, 13},  // 100 / 8 rounded up
        {vt::Layout::S420, 0, 2, 14},  // two rows of 7 MCUs
    };
    for (const Case &c : cases) {
        vt::EncodeOptions opt;
        opt.layout = c.layout;
        opt.restart_mcus = c.mcus;
        opt.restart_rows = c.rows;
        const auto segs = vt::header_segments(vt::encode(img, opt));
        const vt::Segment *dri = find_segment(segs, 0xDD);
        ASSERT_NE(dri, nullptr);
        ASSERT_EQ(dri->payload.size(), 2u);
        EXPECT_EQ(dri->payload[0] << 8 | dri->payload[1], c.expected);
    }
}

TEST(Encode, ExtraMarkersStandAheadOfTheFrame)
{
    vt::EncodeOptions opt;
    opt.markers = {{0xFE, {'h', 'e', 'l', 'l', 'o'}}, {0xE5, {1, 2, 3}}};
    const auto segs = vt::header_segments(vt::encode(vt::make_picture(vt::Picture::Gradient, 9, 9, 1), opt));
    const vt::Segment *com = find_segment(segs, 0xFE);
    const vt::Segment *app5 = find_segment(segs, 0xE5);
    const vt::Segment *sof = find_segment(segs, 0xC0);
    ASSERT_TRUE(com && app5 && sof);
    EXPECT_EQ(com->payload, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(app5->payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_LT(com->offset, app5->offset);
    EXPECT_LT(app5->offset, sof->offset);
}

// The option reaches libjpeg: the cases that ask for optimized tables get
// tables other than the standard's.
TEST(Encode, OptimizedTablesChangeTheFile)
{
    const vt::Image img = vt::make_picture(vt::Picture::Busy, 57, 43, 3);
    vt::EncodeOptions plain, optimized;
    plain.layout = optimized.layout = vt::Layout::S420;
    optimized.optimize = true;
    const auto a = vt::encode(img, plain), b = vt::encode(img, optimized);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_LT(b.size(), a.size());
}

TEST(Encode, LibjpegFailureIsReported)
{
    vt::EncodeOptions opt;
    opt.quality = 75;
    vt::Image too_wide(70000, 1, 1);  // beyond JPEG's 65,535-pixel limit
    std::string error;
    EXPECT_TRUE(vt::encode(too_wide, opt, &error).empty());
    EXPECT_FALSE(error.empty());
}

// --- reference decoding -----------------------------------------------------

TEST(Reference, YCbCrOutputKeepsTheComponents)
{
    // A grey picture encoded as colour has neutral chroma everywhere.
    const vt::Image grey = vt::make_picture(vt::Picture::Patches, 30, 20, 1);
    vt::EncodeOptions opt;
    opt.quality = 100;
    opt.layout = vt::Layout::S420;
    vt::Image ycc;
    ASSERT_TRUE(vt::decode_reference(vt::encode(grey, opt), &ycc, nullptr, vt::RefColour::YCbCr));
    ASSERT_EQ(ycc.channels, 3);
    for (int y = 0; y < ycc.height; y++)
        for (int x = 0; x < ycc.width; x++) {
            EXPECT_NEAR(ycc.at(x, y, 0), grey.at(x, y, 0), 1);
            EXPECT_NEAR(ycc.at(x, y, 1), 128, 1);
            EXPECT_NEAR(ycc.at(x, y, 2), 128, 1);
        }
}

TEST(Reference, ChromaIsReplicatedNotInterpolated)
{
    // Left half red, right half blue, edge inside a chroma sample pair: with
    // replication every 2x2 group of a 4:2:0 decode has one chroma value, so
    // the Cr plane comes in identical pairs along each row.
    vt::Image img(32, 16, 3);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            img.at(x, y, 0) = x < 13 ? 200 : 60;
            img.at(x, y, 1) = 90;
            img.at(x, y, 2) = x < 13 ? 60 : 200;
        }
    vt::EncodeOptions opt;
    opt.quality = 95;
    opt.layout = vt::Layout::S420;
    vt::Image ycc;
    ASSERT_TRUE(vt::decode_reference(vt::encode(img, opt), &ycc, nullptr, vt::RefColour::YCbCr));
    for (int y = 0; y < 16; y += 2)
        for (int x = 0; x < 32; x += 2)
            for (int c = 1; c < 3; c++) {
                EXPECT_EQ(ycc.at(x, y, c), ycc.at(x + 1, y, c));
                EXPECT_EQ(ycc.at(x, y, c), ycc.at(x, y + 1, c));
            }
}

TEST(Reference, GarbageIsRefusedWithAMessage)
{
    vt::Image out(3, 3, 3);
    std::string error;
    EXPECT_FALSE(vt::decode_reference({0x00, 0x01, 0x02, 0x03}, &out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(out.width, 0);
}

TEST(Reference, PaddedFrameShowsTheWholeMcus)
{
    const vt::Image img = vt::make_picture(vt::Picture::Busy, 17, 33, 3);
    struct Case { vt::Layout layout; int w, h; } cases[] = {
        {vt::Layout::Gray, 24, 40}, {vt::Layout::S444, 24, 40}, {vt::Layout::S422, 32, 40},
        {vt::Layout::S440, 24, 48}, {vt::Layout::S420, 32, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(vt::layout_name(c.layout));
        vt::EncodeOptions opt;
        opt.layout = c.layout;
        opt.restart_mcus = 2;
        const auto jpeg = vt::encode(img, opt);
        const auto padded = vt::pad_frame_to_mcus(jpeg);
        ASSERT_EQ(padded.size(), jpeg.size());
        vt::Image plain, full;
        ASSERT_TRUE(vt::decode_reference(jpeg, &plain));
        ASSERT_TRUE(vt::decode_reference(padded, &full));
        EXPECT_EQ(full.width, c.w);
        EXPECT_EQ(full.height, c.h);
        // Same coded data: the visible part is unchanged.
        EXPECT_EQ(vt::crop(full, 0, 0, 17, 33), plain);
    }
    EXPECT_TRUE(vt::pad_frame_to_mcus({0xFF, 0xD8, 0xFF, 0xD9}).empty());
}

// --- metrics ----------------------------------------------------------------

TEST(Metrics, CompareFindsTheWorstPixelPerChannel)
{
    vt::Image a(4, 2, 3), b(4, 2, 3);
    b.at(3, 1, 0) = 10;   // red: one pixel off by 10
    b.at(1, 0, 2) = 2;    // blue: two pixels off by 2 and 1
    b.at(2, 1, 2) = 1;
    const vt::Comparison c = vt::compare(a, b, 1);
    ASSERT_TRUE(c.same_shape);
    EXPECT_EQ(c.max_diff[0], 10);
    EXPECT_EQ(c.max_diff[1], 0);
    EXPECT_EQ(c.max_diff[2], 2);
    EXPECT_EQ(c.worst_x[0], 3);
    EXPECT_EQ(c.worst_y[0], 1);
    EXPECT_EQ(c.worst_b[0], 10);
    EXPECT_EQ(c.over[0], 1u);
    EXPECT_EQ(c.over[2], 1u);  // only the difference of 2 exceeds 1
    // PSNR = 10 log10(255^2 / MSE): MSE 100/8 for red, 5/8 for blue.
    EXPECT_NEAR(c.psnr[0], 37.16, 0.01);
    EXPECT_NEAR(c.psnr[2], 50.17, 0.01);
    EXPECT_EQ(c.psnr[1], 99.0);
    EXPECT_DOUBLE_EQ(c.mean_diff[0], -10.0 / 8);  // a - b
    EXPECT_DOUBLE_EQ(c.mean_diff[2], -3.0 / 8);
    EXPECT_DOUBLE_EQ(c.mean_diff[1], 0.0);
    EXPECT_FALSE(vt::compare(a, vt::Image(4, 2, 1)).same_shape);
}

TEST(Metrics, BlockMeansAverageOnlyThePixelsPresent)
{
    vt::Image img(9, 10, 1);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 9; x++) img.at(x, y, 0) = static_cast<uint8_t>(x < 8 ? 10 * y : 200 + y);
    const vt::Image m = vt::block_means(img);
    ASSERT_EQ(m.width, 2);
    ASSERT_EQ(m.height, 2);
    EXPECT_EQ(m.at(0, 0, 0), 35);   // rows 0..7 of 10*y: mean 35
    EXPECT_EQ(m.at(1, 0, 0), 204);  // 200..207, mean 203.5 rounds up
    EXPECT_EQ(m.at(0, 1, 0), 85);   // rows 8 and 9: 80 and 90
    EXPECT_EQ(m.at(1, 1, 0), 209);  // 208 and 209, mean 208.5 rounds up
}

}  // namespace
