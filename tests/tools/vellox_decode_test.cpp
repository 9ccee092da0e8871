// vellox-decode run as a program on JPEG files made by libjpeg: its PNG, PPM
// and PGM output against libjpeg's own decode and against the same decoder
// driven in process, reduced output against the blocks' means, every scale
// against the library's RGB888 in process, --grey against djpeg -grayscale,
// crops against the full decode, --partial, PNG levels, --info, the
// standard streams, every failure with its message and exit status, and the
// promise that a failed run leaves OUTPUT as it was.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "jpeg_support.h"
#include "tool_runner.h"

namespace vt = vellox_test;
using vt::Layout;
using vt::Picture;

namespace {

const std::string kTool = VELLOX_DECODE_PATH;

// Largest difference per channel from libjpeg's decode (accurate integer
// IDCT, chroma replicated) on the moderately coloured pictures below. The
// decoder's IDCT and colour conversion are 8-bit integer approximations; the
// largest differences measured over the whole table were 3 in red (or grey),
// 3 in green and 4 in blue.
constexpr int kFullTolerance = 4;
// Reduced pixels against the 8x8 means of libjpeg's YCbCr decode turned into
// RGB with the exact JFIF formulas; measured at most 2 in every channel.
constexpr int kReducedTolerance = 3;

vt::ToolRun tool(const std::vector<std::string> &args, const std::string &stdin_path = "/dev/null",
                 const std::string &stdout_path = "")
{
    return vt::run_program(kTool, args, stdin_path, stdout_path);
}

std::string describe(const vt::ToolRun &r)
{
    return "exit " + std::to_string(r.exit_code) + " signal " + std::to_string(r.signal) +
           ", stderr: " + r.err;
}

vt::EncodeOptions options(Layout layout, int restart_mcus = 0)
{
    vt::EncodeOptions o;
    o.layout = layout;
    o.restart_mcus = restart_mcus;
    o.quality = 90;
    return o;
}

std::vector<uint8_t> make_jpeg(Layout layout, int w, int h, Picture picture = Picture::Patches,
                               int restart_mcus = 0)
{
    const int channels = layout == Layout::Gray ? 1 : 3;
    std::vector<uint8_t> jpeg =
        vt::encode(vt::make_picture(picture, w, h, channels, 7), options(layout, restart_mcus));
    EXPECT_FALSE(jpeg.empty());
    return jpeg;
}

vt::Image libjpeg_decode(const std::vector<uint8_t> &jpeg)
{
    vt::Image ref;
    std::string error;
    EXPECT_TRUE(vt::decode_reference(jpeg, &ref, &error)) << error;
    return ref;
}

// Per-channel maxima over a table of comparisons, for the failure messages
// and the tolerance notes above.
struct Worst {
    std::array<int, 3> diff{};
    void add(const vt::Comparison &c)
    {
        for (size_t i = 0; i < 3; i++) diff[i] = std::max(diff[i], c.max_diff[i]);
    }
    std::string str() const
    {
        return std::to_string(diff[0]) + "/" + std::to_string(diff[1]) + "/" +
               std::to_string(diff[2]);
    }
};

int max_of(const vt::Comparison &c)
{
    return *std::max_element(c.max_diff.begin(), c.max_diff.end());
}

struct Shape {
    Layout layout;
    int width, height;
    int restart_mcus;
};

const Shape kShapes[] = {
    {Layout::Gray, 17, 9, 0},  {Layout::Gray, 48, 32, 3},  {Layout::Gray, 35, 41, 0},
    {Layout::S444, 17, 9, 0},  {Layout::S444, 48, 32, 0},  {Layout::S444, 35, 41, 1},
    {Layout::S422, 17, 9, 0},  {Layout::S422, 48, 32, 2},  {Layout::S422, 35, 41, 0},
    {Layout::S440, 17, 9, 0},  {Layout::S440, 48, 32, 0},  {Layout::S440, 35, 41, 5},
    {Layout::S420, 17, 9, 0},  {Layout::S420, 48, 32, 1},  {Layout::S420, 35, 41, 0},
    {Layout::S420, 1, 1, 0},   {Layout::S444, 8, 8, 0},    {Layout::S420, 16, 16, 0},
};

std::string trace(const Shape &s, Picture p)
{
    return std::string(vt::layout_name(s.layout)) + " " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + " restart " + std::to_string(s.restart_mcus) + " " +
           vt::picture_name(p);
}

int ceil_div(int a, int n) { return (a + n - 1) / n; }

// vellox's decode of `jpeg` at 1/n in process, in RGB888 as the tool asks
// for it (one channel of a greyscale file), each MCU's rows placed here
// pixel by pixel, with placement code of its own; the decode must end with
// VELLOX_DONE.
vt::Image library_decode(const std::vector<uint8_t> &jpeg, int n)
{
    struct Memory {
        const uint8_t *at;
        size_t left;
    } mem{jpeg.data(), jpeg.size()};
    auto supply = [](uint8_t *dst, uint8_t want, uint8_t *got, void *data) -> uint8_t {
        Memory &m = *static_cast<Memory *>(data);
        const size_t k = std::min<size_t>(want, m.left);
        std::memcpy(dst, m.at, k);
        m.at += k;
        m.left -= k;
        *got = static_cast<uint8_t>(k);
        return 0;
    };
    const uint8_t scale = n == 2 ? VELLOX_SCALE_1_2 : n == 4 ? VELLOX_SCALE_1_4 : n == 8 ? VELLOX_SCALE_1_8 : VELLOX_SCALE_1_1;
    vellox_image_desc d{};
    EXPECT_EQ(vellox_decode_init(&d, supply, &mem, static_cast<uint8_t>(scale | VELLOX_OUT_RGB888)), VELLOX_OK);
    const int channels = d.comps == 1 ? 1 : 3;
    vt::Image out(ceil_div(d.width, n), ceil_div(d.height, n), channels);
    vellox_status status;
    for (int mcu = 0; (status = vellox_decode_mcu()) == VELLOX_OK; mcu++) {
        const int x0 = mcu % d.mcus_per_row * d.out_mcu_width;
        const int y0 = mcu / d.mcus_per_row * d.out_mcu_height;
        for (int y = 0; y < d.out_mcu_height; y++)
            for (int x = 0; x < d.out_mcu_width; x++) {
                if (x0 + x >= out.width || y0 + y >= out.height) continue;
                const uint8_t *pixel = d.mcu_pixels + y * d.mcu_stride + 3 * x;
                for (int k = 0; k < channels; k++) out.at(x0 + x, y0 + y, k) = pixel[k];
            }
    }
    EXPECT_EQ(status, VELLOX_DONE);
    return out;
}

// ---------------------------------------------------------------------------
// Every shape and picture, full size and reduced

// The tool's PNG of every shape, for each picture and mode of the table: a
// PNG of the shape's size and colour type, the very pixels the decoder
// delivers in process (with placement code of its own), and, where the row
// gives a tolerance, close to libjpeg's decode (full size) or to the block
// means of it (reduced). Saturated and busy pictures, colours at the corners
// of the cube where the decoder's clamping after each colour correction
// departs from libjpeg's most, are held to the in-process pixels alone.
TEST(VelloxDecode, EveryShapeAndPictureFullAndReduced)
{
    struct Row {
        Picture picture;
        bool reduced;
        int tolerance;  // largest difference from libjpeg; -1: not compared
    };
    const Row rows[] = {
        {Picture::Gradient, false, kFullTolerance}, {Picture::Patches, false, kFullTolerance},
        {Picture::Busy, false, -1},                 {Picture::Saturated, false, -1},
        {Picture::Gradient, true, kReducedTolerance}, {Picture::Patches, true, kReducedTolerance},
    };
    vt::TempDir dir;
    Worst worst[2];
    for (const Row &row : rows)
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(trace(s, row.picture) + (row.reduced ? " reduced" : ""));
            const std::vector<uint8_t> jpeg = make_jpeg(s.layout, s.width, s.height, row.picture, s.restart_mcus);
            vt::write_file(dir / "in.jpg", jpeg);
            std::vector<std::string> args = {dir / "in.jpg", dir / "out.png"};
            if (row.reduced) args.insert(args.begin() + 1, "--reduce");
            const vt::ToolRun r = tool(args);
            ASSERT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");

            const vt::PngFile png = vt::read_png(vt::read_file(dir / "out.png"));
            ASSERT_TRUE(png.ok);
            EXPECT_EQ(png.bit_depth, 8);
            EXPECT_EQ(png.colour_type, s.layout == Layout::Gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
            EXPECT_EQ(png.image.width, row.reduced ? (s.width + 7) / 8 : s.width);
            EXPECT_EQ(png.image.height, row.reduced ? (s.height + 7) / 8 : s.height);

            EXPECT_TRUE(png.image == library_decode(jpeg, row.reduced ? 8 : 1));

            if (row.tolerance < 0) continue;
            const vt::Comparison c =
                vt::compare(png.image, row.reduced ? vt::reduced_reference(jpeg) : libjpeg_decode(jpeg));
            ASSERT_TRUE(c.same_shape);
            EXPECT_LE(max_of(c), row.tolerance) << c.describe();
            worst[row.reduced].add(c);
        }
    std::printf("full decode, largest difference from libjpeg (R/G/B or grey): %s\n", worst[0].str().c_str());
    std::printf("reduced, largest difference from the block means (R/G/B or grey): %s\n",
                worst[1].str().c_str());
}

// ---------------------------------------------------------------------------
// Full decoding

TEST(VelloxDecodeFull, PpmAndPgmHoldTheSamePixels)
{
    struct Case {
        Layout layout;
        const char *ext;
        const char *magic;
    };
    const Case cases[] = {
        {Layout::S420, "ppm", "P6"},
        {Layout::S444, "PPM", "P6"},  // the extension is matched in any case
        {Layout::Gray, "pgm", "P5"},
        {Layout::Gray, "ppm", "P6"},  // grey written as RGB
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(vt::layout_name(c.layout)) + " ." + c.ext);
        const std::vector<uint8_t> jpeg = make_jpeg(c.layout, 35, 41);
        vt::write_file(dir / "in.jpg", jpeg);
        const std::string out = dir / (std::string("out.") + c.ext);
        const vt::ToolRun r = tool({dir / "in.jpg", out});
        ASSERT_EQ(r.exit_code, 0) << describe(r);

        const vt::PnmFile pnm = vt::read_pnm(vt::read_file(out));
        EXPECT_EQ(pnm.magic, c.magic);
        const vt::Image expected = vt::decode_vellox(jpeg).image;
        ASSERT_EQ(pnm.image.width, 35);
        ASSERT_EQ(pnm.image.height, 41);
        if (pnm.image.channels == expected.channels) {
            EXPECT_TRUE(pnm.image == expected);
        } else {
            ASSERT_EQ(expected.channels, 1);
            ASSERT_EQ(pnm.image.channels, 3);
            for (size_t i = 0; i < expected.pixels.size(); i++)
                for (size_t k = 0; k < 3; k++)
                    ASSERT_EQ(pnm.image.pixels[3 * i + k], expected.pixels[i]) << "pixel " << i;
        }
    }
}

// A file that lacks only its end-of-image marker holds every MCU's data:
// the tool reads ahead past its end, but decodes it whole, full and
// reduced, with or without restarts, exactly as the complete file.
TEST(VelloxDecodeFull, FileWithoutItsEndMarkerDecodes)
{
    vt::TempDir dir;
    for (int restarts : {0, 1, 3}) {
        for (const char *flag : {"", "--reduce"}) {
            SCOPED_TRACE(std::string("restarts ") + std::to_string(restarts) + " " + flag);
            const std::vector<uint8_t> jpeg = make_jpeg(Layout::S420, 35, 41, Picture::Busy, restarts);
            ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
            ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
            vt::write_file(dir / "whole.jpg", jpeg);
            vt::write_file(dir / "open.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2));
            std::vector<std::string> a, b;
            if (*flag) a.push_back(flag), b.push_back(flag);
            a.insert(a.end(), {dir / "whole.jpg", dir / "whole.ppm"});
            b.insert(b.end(), {dir / "open.jpg", dir / "open.ppm"});
            const vt::ToolRun ra = tool(a), rb = tool(b);
            ASSERT_EQ(ra.exit_code, 0) << describe(ra);
            ASSERT_EQ(rb.exit_code, 0) << describe(rb);
            EXPECT_EQ(rb.err, "");
            EXPECT_EQ(vt::read_file(dir / "whole.ppm"), vt::read_file(dir / "open.ppm"));
        }
    }
}

TEST(VelloxDecodeFull, FormatOptionOverridesTheExtension)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S422, 20, 12));
    for (const char *form : {"--format=ppm", "--format"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args = {form};
        if (std::string(form) == "--format") args.push_back("ppm");
        args.push_back(dir / "in.jpg");
        args.push_back(dir / "picture.out");
        const vt::ToolRun r = tool(args);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(vt::read_pnm(vt::read_file(dir / "picture.out")).magic, "P6");
    }
}

// A 16384-pixel-wide image decodes, and the tool holds far less than the
// output image: a file output is written one MCU row at a time.
TEST(VelloxDecodeFull, WideImageIsStreamedWithinBoundedMemory)
{
    const int w = 16384, h = 768;
    vt::TempDir dir;
    const std::vector<uint8_t> jpeg = make_jpeg(Layout::S420, w, h, Picture::Gradient);
    vt::write_file(dir / "wide.jpg", jpeg);
    const vt::ToolRun r = tool({dir / "wide.jpg", dir / "wide.ppm"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);

    const std::vector<uint8_t> bytes = vt::read_file(dir / "wide.ppm");
    const vt::PnmFile pnm = vt::read_pnm(bytes);
    ASSERT_EQ(pnm.magic, "P6");
    ASSERT_EQ(pnm.image.width, w);
    ASSERT_EQ(pnm.image.height, h);
    const vt::Comparison c = vt::compare(pnm.image, libjpeg_decode(jpeg));
    EXPECT_LE(max_of(c), kFullTolerance) << c.describe();

    const long image_kb = static_cast<long>(bytes.size() / 1024);
    std::printf("%dx%d: output %ld KB, tool peak memory %ld KB\n", w, h, image_kb, r.max_rss_kb);
    EXPECT_LT(r.max_rss_kb, image_kb / 4);
}

// ---------------------------------------------------------------------------
// Reduced output

TEST(VelloxDecodeReduced, OnePixelPerBlockThatCoversTheImage)
{
    struct Case {
        Layout layout;
        int width, height;
        int out_width, out_height;
    };
    const Case cases[] = {
        {Layout::S420, 17, 9, 3, 2},   {Layout::S444, 8, 8, 1, 1},  {Layout::Gray, 1, 1, 1, 1},
        {Layout::Gray, 9, 17, 2, 3},   {Layout::S422, 33, 16, 5, 2}, {Layout::S440, 16, 33, 2, 5},
        {Layout::S420, 31, 31, 4, 4},  {Layout::S420, 32, 32, 4, 4}, {Layout::S422, 7, 25, 1, 4},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(vt::layout_name(c.layout)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::vector<uint8_t> jpeg = make_jpeg(c.layout, c.width, c.height);
        vt::write_file(dir / "in.jpg", jpeg);
        const vt::ToolRun r = tool({"--reduce", dir / "in.jpg", dir / "out.png"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const vt::PngFile png = vt::read_png(vt::read_file(dir / "out.png"));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.image.width, c.out_width);
        EXPECT_EQ(png.image.height, c.out_height);
        EXPECT_EQ(png.colour_type, c.layout == Layout::Gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
        EXPECT_TRUE(png.image == vt::decode_vellox(jpeg, true).image);
    }
}

// ---------------------------------------------------------------------------
// Scales, grey, crops, partial output and PNG levels

// Runs the tool with `args` ending in OUTPUT (a .ppm, .pgm or .png under
// `dir`) and reads the picture back; fails the test when it does not exit 0.
vt::Image tool_picture(const std::vector<std::string> &args)
{
    const vt::ToolRun r = tool(args);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    const std::string &out = args.back();
    const std::vector<uint8_t> bytes = vt::read_file(out);
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) return vt::read_png(bytes).image;
    return vt::read_pnm(bytes).image;
}

// libjpeg-turbo's djpeg on a file: chroma replicated and the accurate
// integer IDCT, as vellox places chroma, with `extra` options.
vt::Image djpeg(const std::string &jpeg_path, const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"-nosmooth", "-dct", "int", "-pnm"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(jpeg_path);
    const vt::ToolRun r = vt::run_program("/usr/bin/djpeg", args);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    return vt::read_pnm(std::vector<uint8_t>(r.out.begin(), r.out.end())).image;
}

// Each scale gives ceil(side / n) pixels a side, exactly the pixels the
// library gives in process, and 1/8 is --reduce byte for byte.
TEST(VelloxDecodeScale, SidesAreTheCeilingOverNAndPixelsThoseOfTheLibrary)
{
    vt::TempDir dir;
    for (const Shape &s : kShapes) {
        const std::vector<uint8_t> jpeg = make_jpeg(s.layout, s.width, s.height, Picture::Busy, s.restart_mcus);
        vt::write_file(dir / "in.jpg", jpeg);
        for (int n : {2, 4, 8}) {
            SCOPED_TRACE(trace(s, Picture::Busy) + " scale 1/" + std::to_string(n));
            const std::string scale = "1/" + std::to_string(n);
            const vt::Image scaled = tool_picture({"--scale", scale, dir / "in.jpg", dir / "out.png"});
            EXPECT_EQ(scaled.width, ceil_div(s.width, n));
            EXPECT_EQ(scaled.height, ceil_div(s.height, n));
            EXPECT_EQ(scaled.channels, s.layout == Layout::Gray ? 1 : 3);
            EXPECT_TRUE(scaled == library_decode(jpeg, n));
            if (n == 8) {
                EXPECT_TRUE(tool_picture({"--reduce", dir / "in.jpg", dir / "reduced.png"}) == scaled);
            }
        }
    }
}

// --grey: of a YCbCr file, its luma, close to djpeg -grayscale (which skips
// the chroma too) at full size and 1/8, where both decoders compute the same
// transform (at 1/2 and 1/4 libjpeg's reduced transforms are others, up to
// 12 apart on hard edges); of a greyscale file, exactly its plain decode;
// of an RGB file, (77 R + 150 G + 29 B + 128) >> 8 of its plain RGB decode.
// At 1/1, 1/2 and 1/8, as PGM and PNG, both 8-bit grey.
TEST(VelloxDecodeGrey, LumaOfEveryKindOfFile)
{
    constexpr int kGreyTolerance = 2;  // measured at most 1: see the printed line
    vt::TempDir dir;
    int worst = 0;
    for (const Shape &s : kShapes) {
        for (bool rgb : {false, true}) {
            if (rgb && s.layout != Layout::S444) continue;
            vt::EncodeOptions o = options(s.layout, s.restart_mcus);
            o.rgb = rgb;
            const int channels = s.layout == Layout::Gray ? 1 : 3;
            vt::write_file(dir / "in.jpg",
                           vt::encode(vt::make_picture(Picture::Patches, s.width, s.height, channels, 7), o));
            for (int n : {1, 2, 8}) {
                SCOPED_TRACE(trace(s, Picture::Patches) + (rgb ? " RGB" : "") + " scale 1/" + std::to_string(n));
                const std::string scale = "1/" + std::to_string(n);
                const vt::Image grey = tool_picture({"--grey", "--scale", scale, dir / "in.jpg", dir / "grey.pgm"});
                ASSERT_EQ(grey.channels, 1);
                const vt::PngFile png = vt::read_png([&] {
                    tool_picture({"--grey", "--scale", scale, dir / "in.jpg", dir / "grey.png"});
                    return vt::read_file(dir / "grey.png");
                }());
                EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
                EXPECT_TRUE(png.image == grey);
                const vt::Image plain = tool_picture({"--scale", scale, dir / "in.jpg", dir / "plain.png"});
                if (s.layout == Layout::Gray) {
                    EXPECT_TRUE(grey == plain);
                } else if (rgb) {
                    ASSERT_EQ(plain.width, grey.width);
                    ASSERT_EQ(plain.height, grey.height);
                    for (size_t i = 0; i < grey.pixels.size(); i++) {
                        const int r = plain.pixels[3 * i], g = plain.pixels[3 * i + 1], b = plain.pixels[3 * i + 2];
                        ASSERT_EQ(grey.pixels[i], (77 * r + 150 * g + 29 * b + 128) >> 8) << "pixel " << i;
                    }
                } else if (n != 2) {
                    const vt::Comparison c = vt::compare(grey, djpeg(dir / "in.jpg", {"-grayscale", "-scale", scale}));
                    ASSERT_TRUE(c.same_shape);
                    EXPECT_LE(c.max_diff[0], kGreyTolerance) << c.describe();
                    worst = std::max(worst, c.max_diff[0]);
                }
            }
        }
    }
    std::printf("--grey, largest difference from djpeg -grayscale: %d\n", worst);
}

// A crop is the same rectangle as cut from the tool's full decode at that
// scale: every edge inside an MCU or on its border, one pixel, a whole row
// or column of MCUs, the whole image, the last pixel.
TEST(VelloxDecodeCrop, IsTheRectangleOfTheFullDecode)
{
    struct Case {
        Layout layout;
        int width, height;
        int restart_mcus;
        int scale;
        bool grey;
        int x, y, w, h;
    };
    const Case cases[] = {
        {Layout::S420, 70, 45, 0, 1, false, 5, 3, 30, 20},
        {Layout::S420, 70, 45, 0, 1, false, 16, 16, 16, 16},
        {Layout::S420, 70, 45, 1, 1, false, 69, 44, 1, 1},
        {Layout::S420, 70, 45, 0, 1, false, 0, 0, 70, 45},
        {Layout::S420, 70, 45, 2, 1, false, 0, 17, 70, 1},
        {Layout::S422, 70, 45, 0, 2, false, 3, 2, 20, 15},
        {Layout::S440, 70, 45, 3, 4, false, 10, 1, 8, 11},
        {Layout::S444, 70, 45, 0, 8, false, 2, 1, 7, 5},
        {Layout::Gray, 70, 45, 0, 1, false, 9, 9, 40, 30},
        {Layout::Gray, 70, 45, 0, 2, false, 0, 22, 35, 1},
        {Layout::S420, 70, 45, 0, 1, true, 31, 7, 2, 30},
        {Layout::S422, 70, 45, 0, 4, true, 17, 11, 1, 1},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        const std::string geometry = std::to_string(c.w) + "x" + std::to_string(c.h) + "+" +
                                     std::to_string(c.x) + "+" + std::to_string(c.y);
        const std::string scale = "1/" + std::to_string(c.scale);
        SCOPED_TRACE(std::string(vt::layout_name(c.layout)) + " " + geometry + " scale " + scale +
                     (c.grey ? " grey" : ""));
        vt::write_file(dir / "in.jpg", make_jpeg(c.layout, c.width, c.height, Picture::Busy, c.restart_mcus));
        std::vector<std::string> common = {"--scale", scale};
        if (c.grey) common.push_back("--grey");
        std::vector<std::string> full_args = common, crop_args = common;
        full_args.insert(full_args.end(), {dir / "in.jpg", dir / "full.png"});
        crop_args.insert(crop_args.end(), {"--crop", geometry, dir / "in.jpg", dir / "crop.png"});
        const vt::Image full = tool_picture(full_args);
        const vt::Image cropped = tool_picture(crop_args);
        ASSERT_EQ(cropped.width, c.w);
        ASSERT_EQ(cropped.height, c.h);
        EXPECT_TRUE(cropped == vt::crop(full, c.x, c.y, c.w, c.h));
    }
}

// The input is read no further than the crop's last MCU: a crop of the top
// rows of a file cut short decodes exactly, while one that reaches the cut
// fails, and standard input works the same.
TEST(VelloxDecodeCrop, StopsAfterItsLastMcu)
{
    vt::TempDir dir;
    const std::vector<uint8_t> jpeg = make_jpeg(Layout::S420, 64, 128, Picture::Busy);
    vt::write_file(dir / "whole.jpg", jpeg);
    vt::write_file(dir / "cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
    const vt::Image full = tool_picture({dir / "whole.jpg", dir / "full.ppm"});

    EXPECT_TRUE(tool_picture({"--crop", "40x30+20+1", dir / "cut.jpg", dir / "top.ppm"}) ==
                vt::crop(full, 20, 1, 40, 30));
    const vt::ToolRun piped = tool({"--crop", "64x16", "--format", "ppm", "-", "-"}, dir / "cut.jpg");
    ASSERT_EQ(piped.exit_code, 0) << describe(piped);
    EXPECT_TRUE(vt::read_pnm(std::vector<uint8_t>(piped.out.begin(), piped.out.end())).image ==
                vt::crop(full, 0, 0, 64, 16));

    const vt::ToolRun bottom = tool({"--crop", "8x8+0+120", dir / "cut.jpg", dir / "bottom.ppm"});
    EXPECT_EQ(bottom.exit_code, 1);
    EXPECT_EQ(bottom.err, "vellox-decode: " + (dir / "cut.jpg") + ": image data ends early\n");
}

// A crop that starts outside the image is the file's failure (exit 1,
// nothing written); a malformed or empty geometry is wrong usage (exit 2).
TEST(VelloxDecodeCrop, OutsideTheImageOrMalformedIsRefused)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 35, 41));
    struct Outside {
        const char *scale, *geometry, *message;
    };
    const Outside outside[] = {
        {"1/1", "1x1+35+0", "the crop 1x1+35+0 lies outside the 35x41 image"},
        {"1/1", "1x1+0+41", "the crop 1x1+0+41 lies outside the 35x41 image"},
        {"1/1", "50x50+40+3", "the crop 50x50+40+3 lies outside the 35x41 image"},
        {"1/2", "1x1+18+0", "the crop 1x1+18+0 lies outside the 18x21 image (at scale 1/2)"},
        {"1/8", "1x1+0+6", "the crop 1x1+0+6 lies outside the 5x6 image (at scale 1/8)"},
        {"1/1", "999999999x999999999+999999999+999999999",
         "the crop 999999999x999999999+999999999+999999999 lies outside the 35x41 image"},
    };
    for (const Outside &c : outside) {
        SCOPED_TRACE(std::string(c.geometry) + " at " + c.scale);
        vt::write_file(dir / "out.png", std::string("an earlier picture"));
        const vt::ToolRun r = tool({"--scale", c.scale, "--crop", c.geometry, dir / "in.jpg", dir / "out.png"});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, "vellox-decode: " + (dir / "in.jpg") + ": " + c.message + "\n");
        const std::vector<uint8_t> after = vt::read_file(dir / "out.png");
        EXPECT_EQ(std::string(after.begin(), after.end()), "an earlier picture");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.jpg", "out.png"}));
    }

    const char *malformed[] = {
        "",        "10",          "10x",         "x10",        "10x10+",     "10x10+1",
        "10x10+1+", "10x10+1+2+3", "10x10-1+0",  "10x10+-1+0", "-10x10",     "+1+2",
        "10 x10",  "a0x10",       "10x10+1+2 ", "10X10",      "1234567890x10", "10x10+0x0",
    };
    for (const char *g : malformed) {
        SCOPED_TRACE(std::string("'") + g + "'");
        const vt::ToolRun r = tool({"--crop", g, dir / "in.jpg", dir / "out.png"});
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.err, std::string("vellox-decode: malformed crop '") + g +
                             "': give WxH+X+Y, such as 64x48+16+8\nTry 'vellox-decode --help' for more "
                             "information.\n");
    }
    for (const char *g : {"0x10", "10x0+1+1", "0x0"}) {
        SCOPED_TRACE(g);
        const vt::ToolRun r = tool({"--crop=" + std::string(g), dir / "in.jpg", dir / "out.png"});
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.err, std::string("vellox-decode: the crop '") + g +
                             "' is empty: give a width and height of 1 or more\nTry 'vellox-decode --help' "
                             "for more information.\n");
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.jpg", "out.png"}));
}

// The written MCU count from a --partial message.
long partial_count(const std::string &err)
{
    const std::string key = "written with the ";
    const size_t at = err.find(key);
    return at == std::string::npos ? -1 : std::stol(err.substr(at + key.size()));
}

// Checks that the first `count` MCUs of `picture` (in scan order, MCUs of
// `mcu_w` x `mcu_h` output pixels) are those of `whole` and every other
// pixel is 128; returns the number of wrong pixels.
long wrong_partial_pixels(const vt::Image &picture, const vt::Image &whole, int mcu_w, int mcu_h, long count)
{
    if (picture.width != whole.width || picture.height != whole.height || picture.channels != whole.channels)
        return -1;
    const int per_row = ceil_div(picture.width, mcu_w);
    long wrong = 0;
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++) {
            const bool decoded = (y / mcu_h) * per_row + x / mcu_w < count;
            for (int k = 0; k < picture.channels; k++) {
                const size_t i = (static_cast<size_t>(y) * picture.width + x) * picture.channels + k;
                if (picture.pixels[i] != (decoded ? whole.pixels[i] : 128)) wrong++;
            }
        }
    return wrong;
}

// --partial on a file cut short or corrupt: exit 3, the reason and the count
// on standard error, and a picture whose MCUs before the failure are those
// of the intact file and whose rest is 128; at a scale, cropped, on standard
// output. On a sound file it changes nothing.
TEST(VelloxDecodePartial, WritesWhatDecodedBeforeTheFailure)
{
    vt::TempDir dir;
    const std::vector<uint8_t> plain = make_jpeg(Layout::S420, 64, 48, Picture::Busy);
    const std::vector<uint8_t> restarts = make_jpeg(Layout::S420, 64, 48, Picture::Busy, 1);
    std::vector<uint8_t> wrong_restart = restarts;
    const std::vector<size_t> markers = vt::restart_markers(wrong_restart);
    ASSERT_GT(markers.size(), 6u);
    wrong_restart[markers[5] + 1] = 0xD0;  // RST0 where RST5 is due
    struct Case {
        const char *name;
        std::vector<uint8_t> intact, bytes;
        const char *reason;
        long least, most;  // the MCUs written, out of 12
    };
    const Case cases[] = {
        {"cut in the scan", plain, std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2)),
         "image data ends early", 1, 11},
        {"wrong restart marker", restarts, wrong_restart, "corrupt data: bad restart marker (status 29)", 6, 6},
    };
    for (const Case &c : cases) {
        vt::write_file(dir / "intact.jpg", c.intact);
        vt::write_file(dir / "bad.jpg", c.bytes);
        struct Mode {
            const char *scale;
            int mcu;  // output pixels of an MCU's side
        };
        for (const Mode &m : {Mode{"1/1", 16}, Mode{"1/2", 8}, Mode{"1/8", 2}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + m.scale);
            const vt::Image whole = tool_picture({"--scale", m.scale, dir / "intact.jpg", dir / "whole.ppm"});
            const vt::ToolRun r = tool({"--partial", "--scale", m.scale, dir / "bad.jpg", dir / "out.ppm"});
            EXPECT_EQ(r.exit_code, 3) << describe(r);
            const long count = partial_count(r.err);
            EXPECT_GE(count, c.least) << r.err;
            EXPECT_LE(count, c.most) << r.err;
            EXPECT_EQ(r.err, "vellox-decode: " + (dir / "bad.jpg") + ": " + c.reason + "; written with the " +
                                 std::to_string(count) + " of 12 MCUs decoded before it, the rest mid-grey\n");
            const vt::Image picture = vt::read_pnm(vt::read_file(dir / "out.ppm")).image;
            EXPECT_EQ(wrong_partial_pixels(picture, whole, m.mcu, m.mcu, count), 0);

            // The same bytes on standard output.
            const vt::ToolRun piped = tool({"--partial", "--scale", m.scale, "--format", "ppm", "-", "-"}, dir / "bad.jpg");
            EXPECT_EQ(piped.exit_code, 3);
            EXPECT_TRUE(std::vector<uint8_t>(piped.out.begin(), piped.out.end()) == vt::read_file(dir / "out.ppm"));
        }

        // A crop from the second MCU column on: its own MCUs counted.
        SCOPED_TRACE(std::string(c.name) + " cropped");
        const vt::Image whole = tool_picture({dir / "intact.jpg", dir / "whole.ppm"});
        const vt::ToolRun r = tool({"--partial", "--crop", "48x48+16+0", dir / "bad.jpg", dir / "crop.ppm"});
        EXPECT_EQ(r.exit_code, 3) << describe(r);
        EXPECT_NE(r.err.find(" of 9 MCUs decoded before it"), std::string::npos) << r.err;
        const vt::Image cropped = vt::read_pnm(vt::read_file(dir / "crop.ppm")).image;
        const long count = partial_count(r.err);
        EXPECT_EQ(wrong_partial_pixels(cropped, vt::crop(whole, 16, 0, 48, 48), 16, 16, count), 0);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"bad.jpg", "crop.ppm", "intact.jpg", "out.ppm", "whole.ppm"}));
        for (const char *f : {"crop.ppm", "out.ppm", "whole.ppm"}) std::remove((dir / f).c_str());
    }

    vt::write_file(dir / "in.jpg", plain);
    const vt::ToolRun sound = tool({"--partial", dir / "in.jpg", dir / "partial.png"});
    EXPECT_EQ(sound.exit_code, 0) << describe(sound);
    EXPECT_EQ(sound.err, "");
    EXPECT_EQ(tool({dir / "in.jpg", dir / "plain.png"}).exit_code, 0);
    EXPECT_EQ(vt::read_file(dir / "partial.png"), vt::read_file(dir / "plain.png"));

    // A failure of the headers leaves no picture to write.
    vt::write_file(dir / "text.jpg", std::string("plain text\n"));
    const vt::ToolRun text = tool({"--partial", dir / "text.jpg", dir / "text.png"});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"bad.jpg", "in.jpg", "intact.jpg", "partial.png",
                                                    "plain.png", "text.jpg"}));
}

// Every PNG level holds the same pixels; 9 gives a smaller file than 0 (no
// compression), and the default is level 1.
TEST(VelloxDecodePng, LevelsChangeTheSizeOnly)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 96, 64, Picture::Patches));
    const vt::Image ppm = tool_picture({dir / "in.jpg", dir / "out.ppm"});
    for (const char *level : {"0", "1", "2", "6", "9"}) {
        SCOPED_TRACE(level);
        EXPECT_TRUE(tool_picture({"--png-level", level, dir / "in.jpg", dir / (std::string("l") + level + ".png")}) ==
                    ppm);
    }
    EXPECT_TRUE(tool_picture({dir / "in.jpg", dir / "default.png"}) == ppm);
    EXPECT_EQ(vt::read_file(dir / "default.png"), vt::read_file(dir / "l1.png"));
    EXPECT_LT(vt::read_file(dir / "l9.png").size(), vt::read_file(dir / "l0.png").size());
}

// ---------------------------------------------------------------------------
// --info

// The descriptor as --info prints it, the output size at each scale being
// ceil(side / n) of the size libjpeg wrote into the frame header.
TEST(VelloxDecodeInfo, PrintsTheDescriptor)
{
    struct Case {
        Layout layout;
        bool rgb;
        int width, height;
        int restart_mcus;
        const char *scale;  // the --scale value, or "" for none
        const char *components, *colour, *layout_text, *mcu, *per_row, *per_col;
        const char *restart, *output;
    };
    const Case cases[] = {
        {Layout::Gray, false, 17, 9, 0, "", "1", "greyscale", "greyscale", "8x8", "3", "2", "none", "17x9"},
        {Layout::S444, false, 64, 8, 5, "", "3", "YCbCr", "colour 4:4:4", "8x8", "8", "1", "5 MCUs", "64x8"},
        {Layout::S422, false, 17, 9, 0, "1/2", "3", "YCbCr", "colour 4:2:2", "16x8", "2", "2", "none", "9x5"},
        {Layout::S440, false, 17, 9, 1, "1/4", "3", "YCbCr", "colour 4:4:0", "8x16", "3", "1", "1 MCU", "5x3"},
        {Layout::S420, false, 33, 48, 0, "1/8", "3", "YCbCr", "colour 4:2:0", "16x16", "3", "3", "none", "5x6"},
        {Layout::S420, false, 33, 48, 0, "1/1", "3", "YCbCr", "colour 4:2:0", "16x16", "3", "3", "none", "33x48"},
        {Layout::S444, true, 20, 10, 2, "1/2", "3", "RGB", "colour 4:4:4", "8x8", "3", "2", "2 MCUs", "10x5"},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout_text) + " " + c.colour + " scale " + c.scale);
        vt::EncodeOptions o = options(c.layout, c.restart_mcus);
        o.rgb = c.rgb;
        vt::write_file(dir / "in.jpg",
                       vt::encode(vt::make_picture(Picture::Patches, c.width, c.height,
                                                   c.layout == Layout::Gray ? 1 : 3, 7), o));
        std::vector<std::string> args = {"--info", dir / "in.jpg"};
        if (*c.scale) args.insert(args.begin() + 1, {"--scale", c.scale});
        const vt::ToolRun r = tool(args);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, "width: " + std::to_string(c.width) + "\nheight: " + std::to_string(c.height) +
                             "\ncomponents: " + c.components + "\ncolour model: " + c.colour +
                             "\nlayout: " + c.layout_text + "\nMCU size: " + c.mcu +
                             "\nMCUs per row: " + c.per_row + "\nMCUs per column: " + c.per_col +
                             "\nrestart interval: " + c.restart + "\nscale: " +
                             (*c.scale ? c.scale : "1/1") + "\noutput size: " + c.output +
                             "\nprogressive: no\norientation: 0 (none)\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.jpg"});
    }
    // --reduce is --scale 1/8.
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 33, 48));
    const vt::ToolRun reduce = tool({"--info", "--reduce", dir / "in.jpg"});
    ASSERT_EQ(reduce.exit_code, 0) << describe(reduce);
    EXPECT_NE(reduce.out.find("\nscale: 1/8\noutput size: 5x6\n"), std::string::npos) << reduce.out;
}

TEST(VelloxDecodeInfo, ReadsStandardInputAndReportsFailures)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 17, 9));
    vt::ToolRun r = tool({"--info", "-"}, dir / "in.jpg");
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out,
              "width: 17\nheight: 9\ncomponents: 3\ncolour model: YCbCr\nlayout: colour 4:2:0\n"
              "MCU size: 16x16\nMCUs per row: 2\nMCUs per column: 1\nrestart interval: none\n"
              "scale: 1/1\noutput size: 17x9\nprogressive: no\norientation: 0 (none)\n");

    vt::write_file(dir / "text.jpg", std::string("plain text\n"));
    r = tool({"--info", dir / "text.jpg"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellox-decode: " + (dir / "text.jpg") +
                         ": no start-of-image marker: not a JPEG file (status 19)\n");
}

// ---------------------------------------------------------------------------
// --auto-orient and the EXIF orientation

// An Exif APP1 whose IFD0 holds the one entry Orientation (tag 0x0112,
// SHORT, count 1), in little-endian (II) or big-endian (MM) byte order, as a
// camera writes it.
vt::Marker exif_orientation(int orientation, bool big_endian)
{
    std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        d.insert(d.end(), big_endian ? std::initializer_list<uint8_t>{hi, lo}
                                     : std::initializer_list<uint8_t>{lo, hi});
    };
    auto u32 = [&](unsigned v) {
        if (big_endian) { u16(v >> 16); u16(v & 0xFFFF); }
        else { u16(v & 0xFFFF); u16(v >> 16); }
    };
    d.insert(d.end(), big_endian ? std::initializer_list<uint8_t>{'M', 'M'}
                                 : std::initializer_list<uint8_t>{'I', 'I'});
    u16(42);
    u32(8);   // IFD0 right behind the TIFF header
    u16(1);   // one entry
    u16(0x0112);
    u16(3);   // SHORT
    u32(1);
    u16(static_cast<unsigned>(orientation));  // the value, left-justified
    u16(0);
    u32(0);   // no next IFD
    return vt::Marker{0xE1, d};
}

std::string program(const std::string &name)
{
    const std::string path = vt::find_program(name);
    EXPECT_FALSE(path.empty()) << name << " is missing: scripts/install-deps.sh test installs it";
    return path;
}

// ImageMagick's operator for each orientation, applied to the tool's plain
// output: its -flop, -flip, -rotate, -transpose and -transverse move pixels
// without touching them.
const std::vector<std::string> kImageMagickTurn[9] = {
    {}, {}, {"-flop"}, {"-rotate", "180"}, {"-flip"},
    {"-transpose"}, {"-rotate", "90"}, {"-transverse"}, {"-rotate", "270"},
};

// The picture in `path` (PPM or PGM) as read back.
vt::Image read_pnm_image(const std::string &path)
{
    const vt::PnmFile f = vt::read_pnm(vt::read_file(path));
    EXPECT_FALSE(f.magic.empty()) << path << " is not a binary PPM or PGM";
    return f.image;
}

// `plain` turned by ImageMagick as orientation n says, into `turned`.
vt::Image imagemagick_turned(const std::string &plain, int n, const std::string &turned)
{
    std::vector<std::string> args = {plain};
    args.insert(args.end(), kImageMagickTurn[n].begin(), kImageMagickTurn[n].end());
    args.push_back(turned);
    const vt::ToolRun r = vt::run_program(program("convert"), args);
    EXPECT_EQ(r.exit_code, 0) << "convert: " << r.err;
    return read_pnm_image(turned);
}

// Every orientation, in both byte orders: the written picture is the plain
// decode turned by ImageMagick's own operator (pixels exactly), of the size
// that `convert -auto-orient` gives the file (ImageMagick reads the
// orientation itself, and decodes with libjpeg, whose pixels differ
// slightly), and --info names the orientation as ImageMagick's identify
// does.
TEST(VelloxDecodeOrient, EveryOrientationIsImageMagicksAutoOrient)
{
    vt::TempDir dir;
    const vt::Image picture = vt::make_picture(Picture::Busy, 37, 21, 3, 5);
    const std::string convert = program("convert"), identify = program("identify");
    for (int n = 0; n <= 8; n++)
        for (bool big_endian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(n) + (big_endian ? " MM" : " II"));
            vt::EncodeOptions o = options(Layout::S420);
            if (n > 0)
                o.markers.push_back(exif_orientation(n, big_endian));
            vt::write_file(dir / "in.jpg", vt::encode(picture, o));

            const vt::ToolRun plain = tool({dir / "in.jpg", dir / "plain.ppm"});
            ASSERT_EQ(plain.exit_code, 0) << describe(plain);
            const vt::ToolRun turned = tool({"--auto-orient", dir / "in.jpg", dir / "turned.ppm"});
            ASSERT_EQ(turned.exit_code, 0) << describe(turned);
            EXPECT_EQ(turned.err, "");
            const vt::Image got = read_pnm_image(dir / "turned.ppm");
            const vt::Image want = imagemagick_turned(dir / "plain.ppm", n, dir / "want.ppm");
            EXPECT_TRUE(got == want) << got.width << "x" << got.height << " against "
                                     << want.width << "x" << want.height;

            const vt::ToolRun size = vt::run_program(
                convert, {dir / "in.jpg", "-auto-orient", "-format", "%wx%h", "info:"});
            EXPECT_EQ(size.out, std::to_string(got.width) + "x" + std::to_string(got.height));

            const vt::ToolRun info = tool({"--info", dir / "in.jpg"});
            ASSERT_EQ(info.exit_code, 0) << describe(info);
            const vt::ToolRun name = vt::run_program(identify, {"-format", "%[orientation]", dir / "in.jpg"});
            const std::string expected_name = n == 0 ? "none" : name.out;
            if (n == 0) {
                EXPECT_EQ(name.out, "Undefined");
            }
            EXPECT_NE(info.out.find("\norientation: " + std::to_string(n) + " (" + expected_name + ")\n"),
                      std::string::npos)
                << info.out;
        }
}

// The scale, --grey and --crop apply to the image as stored, and the result
// is then turned: the turned output of each combination is ImageMagick's
// turn of the plain output of the same options, to a file and to standard
// output alike.
// A crop that passes the right or bottom edge is cut to the image as
// ImageMagick's -crop cuts it: the picture is ImageMagick's crop of the
// tool's full decode at that scale (convert ... -crop GEOMETRY +repage), and
// standard error says how it was cut; the exit status is 0.
TEST(VelloxDecodeCrop, PastTheEdgeIsCutToTheImageAsImageMagickCutsIt)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 35, 41, Picture::Busy));
    const std::string convert = program("convert");
    struct Case {
        const char *scale, *geometry, *message;
    };
    const Case cases[] = {
        {"1/1", "36x1", "the crop 36x1+0+0 passes the right edge of the 35x41 image: cut to 35x1+0+0"},
        {"1/1", "5x5+31+0", "the crop 5x5+31+0 passes the right edge of the 35x41 image: cut to 4x5+31+0"},
        {"1/1", "1x42+0+0", "the crop 1x42+0+0 passes the bottom edge of the 35x41 image: cut to 1x41+0+0"},
        {"1/1", "100x100+34+40",
         "the crop 100x100+34+40 passes the right and bottom edges of the 35x41 image: cut to 1x1+34+40"},
        {"1/2", "20x8+10+17",
         "the crop 20x8+10+17 passes the right and bottom edges of the 18x21 image (at scale 1/2): cut to "
         "8x4+10+17"},
        {"1/8", "6x6", "the crop 6x6+0+0 passes the right edge of the 5x6 image (at scale 1/8): cut to 5x6+0+0"},
        {"1/8", "5x7", "the crop 5x7+0+0 passes the bottom edge of the 5x6 image (at scale 1/8): cut to 5x6+0+0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " at " + c.scale);
        tool_picture({"--scale", c.scale, dir / "in.jpg", dir / "full.ppm"});
        // WxH alone is a tiling for ImageMagick: give it the offset.
        const std::string geometry = std::string(c.geometry).find('+') == std::string::npos
                                         ? std::string(c.geometry) + "+0+0"
                                         : std::string(c.geometry);
        const vt::ToolRun im = vt::run_program(convert, {dir / "full.ppm", "-crop", geometry, "+repage",
                                                         dir / "imagemagick.ppm"});
        ASSERT_EQ(im.exit_code, 0) << "convert: " << im.err;
        const vt::ToolRun r = tool({"--scale", c.scale, "--crop", c.geometry, dir / "in.jpg", dir / "out.ppm"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.err, "vellox-decode: " + (dir / "in.jpg") + ": " + c.message + "\n");
        const vt::Image cut = read_pnm_image(dir / "out.ppm");
        const vt::Image expected = read_pnm_image(dir / "imagemagick.ppm");
        EXPECT_EQ(cut.width, expected.width);
        EXPECT_EQ(cut.height, expected.height);
        EXPECT_TRUE(cut == expected);
    }
}

TEST(VelloxDecodeOrient, CombinesWithScaleGreyAndCrop)
{
    struct Case {
        int orientation;
        std::vector<std::string> options;
        const char *extension;
    };
    const Case cases[] = {
        {6, {"--scale", "1/2", "--crop", "12x7+3+2"}, "ppm"},
        {7, {"--grey", "--scale", "1/4"}, "pgm"},
        {8, {"--reduce", "--crop", "4x2+1+1"}, "ppm"},
        {5, {"--crop", "20x9+16+8", "--grey"}, "pgm"},
        {3, {"--scale", "1/2"}, "ppm"},
    };
    vt::TempDir dir;
    const vt::Image picture = vt::make_picture(Picture::Busy, 45, 29, 3, 9);
    for (const Case &c : cases) {
        std::string trace = "orientation " + std::to_string(c.orientation);
        for (const std::string &a : c.options) trace += " " + a;
        SCOPED_TRACE(trace);
        vt::EncodeOptions o = options(Layout::S422);
        o.markers.push_back(exif_orientation(c.orientation, c.orientation % 2 == 0));
        vt::write_file(dir / "in.jpg", vt::encode(picture, o));
        const std::string ext = c.extension;

        std::vector<std::string> plain_args = c.options;
        plain_args.insert(plain_args.end(), {dir / "in.jpg", dir / ("plain." + ext)});
        const vt::ToolRun plain = tool(plain_args);
        ASSERT_EQ(plain.exit_code, 0) << describe(plain);
        const vt::Image want = imagemagick_turned(dir / ("plain." + ext), c.orientation, dir / ("want." + ext));

        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "--auto-orient");
        args.insert(args.end(), {dir / "in.jpg", dir / ("turned." + ext)});
        const vt::ToolRun turned = tool(args);
        ASSERT_EQ(turned.exit_code, 0) << describe(turned);
        EXPECT_TRUE(read_pnm_image(dir / ("turned." + ext)) == want);

        args.back() = "-";
        args.insert(args.end(), {"--format", ext});
        vt::write_file(dir / ("streamed." + ext), std::string());
        const vt::ToolRun streamed = tool(args, "/dev/null", dir / ("streamed." + ext));
        ASSERT_EQ(streamed.exit_code, 0) << describe(streamed);
        EXPECT_TRUE(read_pnm_image(dir / ("streamed." + ext)) == want);
    }
}

// ---------------------------------------------------------------------------
// Progressive files

// A progressive copy of `baseline` made by jpegtran with the scan script
// `scans` (jpegtran's -scans syntax), into `path`.
void jpegtran_scans(const vt::TempDir &dir, const std::string &baseline, const std::string &scans,
                    const std::string &path)
{
    vt::write_file(dir / "scans.txt", scans);
    vt::write_file(path, std::string());  // run_program opens it, not creates it
    const vt::ToolRun r = vt::run_program(program("jpegtran"), {"-copy", "all", "-scans", dir / "scans.txt", baseline},
                                          "/dev/null", path);
    ASSERT_EQ(r.exit_code, 0) << "jpegtran: " << r.err;
}

// Each component's AC coefficients in one scan, after the first scans.
const char kAcScans[] = "0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";

struct ProgressiveFile {
    const char *name;
    std::string first_scans;  // jpegtran's script up to the AC scans
};

// First scans that vellox_decode_init previews at 1/8 in colour, in grey,
// and not at all: through the whole file every one decodes alike.
const ProgressiveFile kProgressiveFiles[] = {
    {"one DC scan of every component", "0,1,2: 0 0 0 0;\n"},
    {"one DC scan per component, luma first", "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n"},
    {"one DC scan per component, Cb first", "1: 0 0 0 0;\n0: 0 0 0 0;\n2: 0 0 0 0;\n"},
    {"luma and Cb, then Cr", "0,1: 0 0 0 0;\n2: 0 0 0 0;\n"},
};

// The scans of a file: its scan headers.
int scan_count(const std::vector<uint8_t> &jpeg)
{
    int n = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); i++)
        n += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    return n;
}

// A progressive file is read whole and decoded at every scale, from a file
// and from standard input, exactly as the baseline file it was made from
// (jpegtran changes no coefficient), whatever its first scan.
TEST(VelloxDecodeProgressive, DecodedWholeAtEveryScaleAsTheBaselineFile)
{
    vt::TempDir dir;
    vt::write_file(dir / "baseline.jpg", make_jpeg(Layout::S420, 61, 37, Picture::Busy));
    for (const ProgressiveFile &f : kProgressiveFiles) {
        SCOPED_TRACE(f.name);
        const std::string in = dir / "in.jpg";
        jpegtran_scans(dir, dir / "baseline.jpg", f.first_scans + kAcScans, in);
        for (const char *scale : {"1/1", "1/2", "1/4", "1/8"}) {
            SCOPED_TRACE(scale);
            const vt::ToolRun want = tool({"--scale", scale, dir / "baseline.jpg", dir / "want.ppm"});
            const vt::ToolRun got = tool({"--scale", scale, in, dir / "got.ppm"});
            ASSERT_EQ(want.exit_code, 0) << describe(want);
            ASSERT_EQ(got.exit_code, 0) << describe(got);
            EXPECT_TRUE(read_pnm_image(dir / "got.ppm") == read_pnm_image(dir / "want.ppm"));
        }
        const vt::ToolRun piped = tool({"--format", "ppm", "-", dir / "piped.ppm"}, in);
        ASSERT_EQ(piped.exit_code, 0) << describe(piped);
        const vt::ToolRun want = tool({dir / "baseline.jpg", dir / "want.ppm"});
        EXPECT_TRUE(read_pnm_image(dir / "piped.ppm") == read_pnm_image(dir / "want.ppm"));
    }
}

// libjpeg's own progressive script (the DC of every component at Al = 1
// first), as cjpeg -progressive writes it, in greyscale and colour: the
// whole picture, as its baseline twin (jpegtran's rewrite) gives it.
TEST(VelloxDecodeProgressive, LibjpegsScriptDecodesWhole)
{
    vt::TempDir dir;
    for (Layout layout : {Layout::Gray, Layout::S444, Layout::S420}) {
        SCOPED_TRACE(vt::layout_name(layout));
        vt::EncodeOptions o = options(layout);
        o.progressive = true;
        const int channels = layout == Layout::Gray ? 1 : 3;
        vt::write_file(dir / "in.jpg", vt::encode(vt::make_picture(Picture::Patches, 40, 24, channels, 7), o));
        vt::write_file(dir / "twin.jpg", std::string());
        const vt::ToolRun twin = vt::run_program(program("jpegtran"), {dir / "in.jpg"}, "/dev/null", dir / "twin.jpg");
        ASSERT_EQ(twin.exit_code, 0) << twin.err;
        const vt::ToolRun whole = tool({dir / "in.jpg", dir / "out.png"});
        ASSERT_EQ(whole.exit_code, 0) << describe(whole);
        const vt::ToolRun want = tool({dir / "twin.jpg", dir / "want.png"});
        ASSERT_EQ(want.exit_code, 0) << describe(want);
        const vt::PngFile png = vt::read_png(vt::read_file(dir / "out.png"));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.image.width, 40);
        EXPECT_EQ(png.image.height, 24);
        EXPECT_EQ(png.image.channels, channels);
        EXPECT_TRUE(png.image == vt::read_png(vt::read_file(dir / "want.png")).image);
    }
}

// --info of a progressive file at each scale: what --info says of its
// baseline twin, and its scan count and the work area the decoder took
// (vellox_work_size_needed() of the same file); the orientation, here 6.
TEST(VelloxDecodeProgressive, InfoTellsTheScansAndTheWorkArea)
{
    vt::TempDir dir;
    vt::EncodeOptions o = options(Layout::S420);
    o.markers.push_back(exif_orientation(6, true));
    vt::write_file(dir / "baseline.jpg", vt::encode(vt::make_picture(Picture::Patches, 61, 37, 3, 7), o));
    for (const ProgressiveFile &f : kProgressiveFiles) {
        jpegtran_scans(dir, dir / "baseline.jpg", f.first_scans + kAcScans, dir / "in.jpg");
        const std::vector<uint8_t> jpeg = vt::read_file(dir / "in.jpg");
        std::vector<uint8_t> work(8192);
        vellox_image_desc d;
        ASSERT_EQ(vellox_decode_init_memory(&d, jpeg.data(), static_cast<uint32_t>(jpeg.size()), work.data(),
                                            static_cast<uint32_t>(work.size()), 0),
                  VELLOX_OK);
        const std::string extra = "scans: " + std::to_string(scan_count(jpeg)) + "\nwork area: " +
                                  std::to_string(vellox_work_size_needed()) + " bytes\n";
        for (const char *scale : {"1/1", "1/8"}) {
            SCOPED_TRACE(std::string(f.name) + " at " + scale);
            std::string want = tool({"--info", "--scale", scale, dir / "baseline.jpg"}).out;
            const size_t at = want.find("progressive: no\n");
            ASSERT_NE(at, std::string::npos);
            want.replace(at, 16, "progressive: yes\n" + extra);
            for (bool from_stdin : {false, true}) {
                const vt::ToolRun r = from_stdin ? tool({"--info", "--scale", scale, "-"}, dir / "in.jpg")
                                                 : tool({"--info", "--scale", scale, dir / "in.jpg"});
                EXPECT_EQ(r.exit_code, 0) << describe(r);
                EXPECT_EQ(r.out, want) << (from_stdin ? "standard input" : "file");
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Standard input and output

TEST(VelloxDecodeStreams, StandardInputAndOutputGiveTheFileResults)
{
    struct Case {
        Layout layout;
        const char *format;
        bool reduce;
    };
    const Case cases[] = {
        {Layout::S420, "png", false}, {Layout::S422, "ppm", false}, {Layout::Gray, "pgm", false},
        {Layout::S440, "png", true},  {Layout::Gray, "ppm", true},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(vt::layout_name(c.layout)) + " " + c.format + (c.reduce ? " reduced" : ""));
        vt::write_file(dir / "in.jpg", make_jpeg(c.layout, 35, 41));
        const std::string file_out = dir / (std::string("file.") + c.format);
        std::vector<std::string> reduce;
        if (c.reduce) reduce.push_back("--reduce");

        std::vector<std::string> args = reduce;
        args.insert(args.end(), {dir / "in.jpg", file_out});
        const vt::ToolRun from_file = tool(args);
        ASSERT_EQ(from_file.exit_code, 0) << describe(from_file);
        const std::vector<uint8_t> expected = vt::read_file(file_out);

        // stdin to a file
        args = reduce;
        args.insert(args.end(), {"-", dir / (std::string("stdin.") + c.format)});
        const vt::ToolRun from_stdin = tool(args, dir / "in.jpg");
        ASSERT_EQ(from_stdin.exit_code, 0) << describe(from_stdin);
        EXPECT_EQ(vt::read_file(dir / (std::string("stdin.") + c.format)), expected);

        // a file to stdout, then stdin to stdout
        for (const char *input : {"in.jpg", "-"}) {
            SCOPED_TRACE(input);
            args = reduce;
            const std::string in = std::string(input) == "-" ? "-" : dir / input;
            args.insert(args.end(), {"--format", c.format, in, "-"});
            const vt::ToolRun to_stdout = tool(args, dir / "in.jpg");
            ASSERT_EQ(to_stdout.exit_code, 0) << describe(to_stdout);
            EXPECT_EQ(to_stdout.err, "");
            EXPECT_TRUE(std::vector<uint8_t>(to_stdout.out.begin(), to_stdout.out.end()) == expected);
        }
    }
}

// An existing device is written into, not replaced by a rename.
TEST(VelloxDecodeStreams, DeviceOutputIsWrittenInPlace)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 35, 41));
    const vt::ToolRun r = tool({"--format", "ppm", dir / "in.jpg", "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ---------------------------------------------------------------------------
// Failures of the input: message, exit status, nothing written

// Offset of the first restart marker in the entropy-coded data, or 0.
size_t first_restart_marker(const std::vector<uint8_t> &jpeg)
{
    const std::vector<size_t> at = vt::restart_markers(jpeg);
    return at.empty() ? 0 : at.front();
}

// A byte of the frame header: 0 precision, 1-2 height, 3-4 width, 5 count,
// then three bytes per component (identifier, sampling, table).
std::vector<uint8_t> patch_frame(std::vector<uint8_t> jpeg, size_t at, uint8_t value)
{
    for (const vt::Segment &s : vt::header_segments(jpeg))
        if (s.code == 0xC0) {
            jpeg[s.offset + 4 + at] = value;
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

size_t frame_offset(const std::vector<uint8_t> &jpeg)
{
    for (const vt::Segment &s : vt::header_segments(jpeg))
        if (s.code == 0xC0) return s.offset;
    ADD_FAILURE() << "no frame header";
    return 0;
}

// The first `keep` bytes of `jpeg` with an end-of-image marker behind them.
std::vector<uint8_t> cut_with_eoi(const std::vector<uint8_t> &jpeg, size_t keep)
{
    std::vector<uint8_t> v(jpeg.begin(), jpeg.begin() + static_cast<long>(keep));
    v.push_back(0xFF);
    v.push_back(0xD9);
    return v;
}

std::vector<uint8_t> insert_after_soi(std::vector<uint8_t> jpeg, const std::vector<uint8_t> &bytes)
{
    jpeg.insert(jpeg.begin() + 2, bytes.begin(), bytes.end());
    return jpeg;
}

struct BadInput {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;  // what follows "vellox-decode: INPUT: "
};

std::vector<BadInput> bad_inputs()
{
    const std::vector<uint8_t> plain = make_jpeg(Layout::S420, 64, 48);
    const std::vector<uint8_t> with_restarts = make_jpeg(Layout::S420, 64, 48, Picture::Patches, 1);
    vt::EncodeOptions arithmetic = options(Layout::S420);
    arithmetic.arithmetic = true;
    vt::EncodeOptions one_scan_each = options(Layout::S420);  // as libjpeg writes it by default
    one_scan_each.scans = {{0}, {1}, {2}};
    const vt::Image picture = vt::make_picture(Picture::Patches, 64, 48, 3, 7);

    std::vector<uint8_t> wrong_restart = with_restarts;
    const size_t rst = first_restart_marker(wrong_restart);
    EXPECT_NE(rst, 0u);
    wrong_restart[rst + 1] = 0xD3;  // RST3 where RST0 is due

    const std::string text = "P6\n1 1\n255\nabc";
    std::vector<BadInput> v = {
        {"text file", std::vector<uint8_t>(text.begin(), text.end()),
         "no start-of-image marker: not a JPEG file (status 19)"},
        {"empty file", {}, "no start-of-image marker: not a JPEG file (status 19)"},
        {"arithmetic", vt::encode(picture, arithmetic), "arithmetic-coded JPEG is not supported (status 17)"},
        {"one scan per component", vt::encode(picture, one_scan_each),
         "unsupported scan: the first scan must hold every component, in the frame's order "
         "(JPEG with separate scans per component is not supported) (status 30)"},
        {"12-bit samples", patch_frame(plain, 0, 12), "only 8-bit samples are supported (status 7)"},
        {"width 0", patch_frame(patch_frame(plain, 3, 0), 4, 0),
         "image width is 0 or above 16384 pixels (status 9)"},
        {"height 0", patch_frame(patch_frame(plain, 1, 0), 2, 0),
         "image height is 0 (to be given by a DNL marker after the first scan, which is not "
         "supported) or above 16384 pixels (status 8)"},
        {"4:1:1 sampling", patch_frame(plain, 7, 0x41),
         "unsupported sampling factors: colour needs every factor 1 or 2, both chroma components "
         "alike and no finer than luma, not every factor 2 (at most 8 blocks per MCU; RGB: all "
         "three alike); greyscale factors 1 to 4 (status 27)"},
        {"hierarchical (DHP segment)", insert_after_soi(plain, {0xFF, 0xDE, 0x00, 0x08, 8, 0, 48, 0, 64, 0}),
         "unsupported JPEG type or no frame header: only baseline and 8-bit extended sequential JPEG "
         "are supported (not lossless or hierarchical) (status 20)"},
        {"wrong restart marker", wrong_restart, "corrupt data: bad restart marker (status 29)"},
        {"cut in the scan, no restarts", std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() * 2 / 3)),
         "image data ends early"},
        {"cut in the scan, end-of-image marker appended", cut_with_eoi(plain, plain.size() / 2),
         "image data ends early"},
        {"cut one byte into the last MCU's data", cut_with_eoi(plain, plain.size() - 3),
         "image data ends early"},
        {"cut in the scan, with restarts",
         std::vector<uint8_t>(with_restarts.begin(), with_restarts.begin() + static_cast<long>(with_restarts.size() * 2 / 3)),
         "corrupt data: bad restart marker (status 29); the file ends before its image data does"},
        {"cut before the frame header", std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(frame_offset(plain))),
         "the file ends inside its headers, before the image data (status 41)"},
    };
    return v;
}

TEST(VelloxDecodeErrors, BadInputsNameTheFaultAndWriteNothing)
{
    vt::TempDir dir;
    for (const BadInput &b : bad_inputs()) {
        for (const char *out : {"out.png", "out.ppm", "-"}) {
            SCOPED_TRACE(std::string(b.name) + " -> " + out);
            vt::write_file(dir / "in.jpg", b.bytes);
            const vt::ToolRun r = std::string(out) == "-"
                                      ? tool({"--format", "png", dir / "in.jpg", "-"})
                                      : tool({dir / "in.jpg", dir / out});
            EXPECT_EQ(r.exit_code, 1) << describe(r);
            EXPECT_EQ(r.err, "vellox-decode: " + (dir / "in.jpg") + ": " + b.message + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.list(), std::vector<std::string>{"in.jpg"});
        }
    }
}

// ---------------------------------------------------------------------------
// --info of files the decoder refuses

// What the frame header of a refused file says, as --info prints it, and
// why it is refused: each file made here with what --info must report.
TEST(VelloxDecodeInfo, RefusedFileShowsItsFrameAndWhy)
{
    const vt::Image rgb = vt::make_picture(Picture::Patches, 40, 24, 3, 7);
    vt::Image cmyk(40, 24, 4);
    for (size_t i = 0; i < cmyk.pixels.size(); i++)
        cmyk.pixels[i] = static_cast<uint8_t>(i * 7);
    vt::EncodeOptions arithmetic = options(Layout::S420), progressive_arithmetic = options(Layout::S420);
    arithmetic.arithmetic = progressive_arithmetic.arithmetic = true;
    progressive_arithmetic.progressive = true;
    vt::EncodeOptions one_scan_each = options(Layout::S420);
    one_scan_each.scans = {{0}, {1}, {2}};
    vt::EncodeOptions plain_cmyk = options(Layout::S444), ycck = options(Layout::S444);
    ycck.ycck = true;
    const std::vector<uint8_t> s420 = vt::encode(rgb, options(Layout::S420));

    // The 12-bit file: a baseline frame header with precision 12 (SOF1 would
    // be the right marker; the decoder refuses the precision either way).
    std::vector<uint8_t> twelve_bit = s420;
    twelve_bit[frame_offset(twelve_bit) + 4] = 12;
    std::vector<uint8_t> sof1_twelve_bit = twelve_bit;
    sof1_twelve_bit[frame_offset(sof1_twelve_bit) + 1] = 0xC1;
    std::vector<uint8_t> s411 = s420;
    s411[frame_offset(s411) + 4 + 7] = 0x41;
    const std::vector<uint8_t> hierarchical =
        insert_after_soi(s420, {0xFF, 0xDE, 0x00, 0x0B, 8, 0, 24, 0, 40, 1, 1, 0x11, 0});
    // Lossless: the frame marker SOF3 on an otherwise sequential file.
    std::vector<uint8_t> lossless = s420;
    lossless[frame_offset(lossless) + 1] = 0xC3;

    struct Case {
        const char *name;
        std::vector<uint8_t> jpeg;
        const char *components, *frame, *precision, *colour, *sampling, *why;
    };
    const Case cases[] = {
        {"CMYK", vt::encode(cmyk, plain_cmyk), "4", "baseline (SOF0)", "8", "CMYK", "1x1 1x1 1x1 1x1",
         "images with more than 3 components (such as CMYK) are not supported (status 10)"},
        {"YCCK", vt::encode(cmyk, ycck), "4", "baseline (SOF0)", "8",
         "CMYK, coded as YCCK (Adobe transform 2)", "1x1 1x1 1x1 1x1",
         "images with more than 3 components (such as CMYK) are not supported (status 10)"},
        {"12-bit", twelve_bit, "3", "baseline (SOF0)", "12", "YCbCr", "2x2 1x1 1x1",
         "only 8-bit samples are supported (status 7)"},
        {"12-bit, SOF1", sof1_twelve_bit, "3", "extended sequential (SOF1)", "12", "YCbCr", "2x2 1x1 1x1",
         "only 8-bit samples are supported (status 7)"},
        {"arithmetic", vt::encode(rgb, arithmetic), "3", "extended sequential, arithmetic-coded (SOF9)", "8",
         "YCbCr", "2x2 1x1 1x1", "arithmetic-coded JPEG is not supported (status 17)"},
        {"progressive, arithmetic", vt::encode(rgb, progressive_arithmetic), "3",
         "progressive, arithmetic-coded (SOF10)", "8", "YCbCr", "2x2 1x1 1x1",
         "unsupported JPEG type or no frame header: only baseline and 8-bit extended sequential JPEG "
         "are supported (not lossless or hierarchical) (status 20)"},
        {"lossless", lossless, "3", "lossless (SOF3)", "8", "YCbCr", "2x2 1x1 1x1",
         "unsupported JPEG type or no frame header: only baseline and 8-bit extended sequential JPEG "
         "are supported (not lossless or hierarchical) (status 20)"},
        {"hierarchical", hierarchical, "3", "hierarchical, baseline (SOF0)", "8", "YCbCr", "2x2 1x1 1x1",
         "unsupported JPEG type or no frame header: only baseline and 8-bit extended sequential JPEG "
         "are supported (not lossless or hierarchical) (status 20)"},
        {"4:1:1", s411, "3", "baseline (SOF0)", "8", "YCbCr", "4x1 1x1 1x1",
         "unsupported sampling factors: colour needs every factor 1 or 2, both chroma components alike "
         "and no finer than luma, not every factor 2 (at most 8 blocks per MCU; RGB: all three alike); "
         "greyscale factors 1 to 4 (status 27)"},
        {"one scan per component", vt::encode(rgb, one_scan_each), "3", "baseline (SOF0)", "8", "YCbCr",
         "2x2 1x1 1x1",
         "unsupported scan: the first scan must hold every component, in the frame's order (JPEG with "
         "separate scans per component is not supported) (status 30)"},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        vt::write_file(dir / "in.jpg", c.jpeg);
        const std::string expected = std::string("width: 40\nheight: 24\ncomponents: ") + c.components +
                                     "\nframe: " + c.frame + "\nsample precision: " + c.precision +
                                     " bits\ncolour model: " + c.colour + "\nsampling factors: " +
                                     c.sampling + "\nrefused: " + c.why + "\n";
        const vt::ToolRun r = tool({"--info", dir / "in.jpg"});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "vellox-decode: " + (dir / "in.jpg") + ": " + c.why + "\n");
        // The same from standard input, which cannot be read twice.
        const vt::ToolRun piped = tool({"--info", "-"}, dir / "in.jpg");
        EXPECT_EQ(piped.exit_code, 1) << describe(piped);
        EXPECT_EQ(piped.out, expected);
    }
}

// The same failures leave an existing OUTPUT byte for byte as it was, and
// no temporary file behind.
TEST(VelloxDecodeErrors, ExistingOutputIsLeftAsItWas)
{
    vt::TempDir dir;
    const std::string sentinel = "an earlier picture";
    for (const BadInput &b : bad_inputs()) {
        for (const char *flag : {"--reduce", ""}) {
            SCOPED_TRACE(std::string(b.name) + " " + flag);
            vt::write_file(dir / "in.jpg", b.bytes);
            vt::write_file(dir / "out.png", sentinel);
            std::vector<std::string> args;
            if (*flag) args.push_back(flag);
            args.insert(args.end(), {dir / "in.jpg", dir / "out.png"});
            const vt::ToolRun r = tool(args);
            EXPECT_EQ(r.exit_code, 1) << describe(r);
            const std::vector<uint8_t> after = vt::read_file(dir / "out.png");
            EXPECT_EQ(std::string(after.begin(), after.end()), sentinel);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.jpg", "out.png"}));
        }
    }
}

TEST(VelloxDecodeErrors, SuccessReplacesAnExistingOutputKeepingItsMode)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S444, 20, 10));
    vt::write_file(dir / "out.ppm", std::string("an earlier picture"));
    ASSERT_EQ(chmod((dir / "out.ppm").c_str(), 0640), 0);
    const vt::ToolRun r = tool({dir / "in.jpg", dir / "out.ppm"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(vt::read_pnm(vt::read_file(dir / "out.ppm")).image.width, 20);
    struct stat st;
    ASSERT_EQ(stat((dir / "out.ppm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.jpg", "out.ppm"}));
}

TEST(VelloxDecodeErrors, ColourImageIsNotWrittenAsPgm)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 20, 10));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir / "in.jpg", dir / "out.pgm"},
          std::vector<std::string>{"--format", "pgm", dir / "in.jpg", "-"}}) {
        SCOPED_TRACE(args.back());
        const vt::ToolRun r = tool(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "vellox-decode: " + (dir / "in.jpg") +
                             ": a colour image cannot be written as PGM, which holds grey only: "
                             "write .ppm or .png, or give --grey\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.jpg"});
    }
}

// ---------------------------------------------------------------------------
// Failures of the system: the system's own message

TEST(VelloxDecodeErrors, SystemErrorsAreReported)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 20, 10));
    ASSERT_EQ(mkdir((dir / "sub.png").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string stdout_path;
        std::string message;
    };
    const Case cases[] = {
        {"missing input", {dir / "none.jpg", dir / "out.png"}, "",
         (dir / "none.jpg") + ": " + std::strerror(ENOENT)},
        {"input is a directory", {dir.path(), dir / "out.png"}, "",
         dir.path() + ": read error: " + std::strerror(EISDIR)},
        {"output directory missing", {dir / "in.jpg", dir / "none/out.png"}, "",
         (dir / "none/out.png") + ": " + std::strerror(ENOENT)},
        {"output under a file", {dir / "in.jpg", dir / "in.jpg/out.png"}, "",
         (dir / "in.jpg/out.png") + ": " + std::strerror(ENOTDIR)},
        {"output is a directory", {dir / "in.jpg", dir / "sub.png"}, "",
         (dir / "sub.png") + ": " + std::strerror(EISDIR)},
        {"standard output full", {"--format", "png", dir / "in.jpg", "-"}, "/dev/full",
         std::string("standard output: ") + std::strerror(ENOSPC)},
        {"device full", {"--format", "ppm", dir / "in.jpg", "/dev/full"}, "",
         std::string("/dev/full: ") + std::strerror(ENOSPC)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vt::ToolRun r = tool(c.args, "/dev/null", c.stdout_path);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, "vellox-decode: " + c.message + "\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.jpg", "sub.png"}));
    }
}

// ---------------------------------------------------------------------------
// The command line

TEST(VelloxDecodeCli, WrongUsageExitsWithStatus2)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{}, "missing INPUT and OUTPUT"},
        {{"in.jpg"}, "missing OUTPUT"},
        {{"--reduce", "in.jpg"}, "missing OUTPUT"},
        {{"a.jpg", "b.png", "c.png"}, "too many arguments"},
        {{"--bogus", "in.jpg", "out.png"}, "unknown option '--bogus'"},
        {{"-x", "in.jpg", "out.png"}, "unknown option '-x'"},
        {{"in.jpg", "out.png", "--format"}, "--format needs a value: png, ppm or pgm"},
        {{"--format", "gif", "in.jpg", "out.png"}, "unknown format 'gif': use png, ppm or pgm"},
        {{"--format=bmp", "in.jpg", "out.png"}, "unknown format 'bmp': use png, ppm or pgm"},
        {{"in.jpg", "out.gif"}, "cannot tell the format of 'out.gif': name it .png, .ppm or .pgm, or give --format"},
        {{"in.jpg", "out"}, "cannot tell the format of 'out': name it .png, .ppm or .pgm, or give --format"},
        {{"in.jpg", "-"}, "writing to standard output needs --format png, ppm or pgm"},
        {{"--info"}, "missing INPUT"},
        {{"--info", "in.jpg", "out.png"}, "--info takes only INPUT"},
        {{"--info", "--format", "png", "in.jpg"}, "--info takes no option but --scale or --reduce"},
        {{"--info", "--crop", "1x1", "in.jpg"}, "--info takes no option but --scale or --reduce"},
        {{"--info", "--grey", "in.jpg"}, "--info takes no option but --scale or --reduce"},
        {{"--info", "--auto-orient", "in.jpg"}, "--info takes no option but --scale or --reduce"},
        {{"--scale", "1/3", "in.jpg", "out.png"}, "unknown scale '1/3': use 1/2, 1/4 or 1/8"},
        {{"--scale=2", "in.jpg", "out.png"}, "unknown scale '2': use 1/2, 1/4 or 1/8"},
        {{"in.jpg", "out.png", "--scale"}, "--scale needs a value: 1/2, 1/4 or 1/8"},
        {{"--reduce", "--scale", "1/8", "in.jpg", "out.png"}, "--reduce is --scale 1/8: give one of them"},
        {{"in.jpg", "out.png", "--crop"}, "--crop needs a value: WxH+X+Y"},
        {{"--png-level", "10", "in.jpg", "out.png"}, "unknown PNG level '10': use 0 to 9"},
        {{"--png-level=", "in.jpg", "out.png"}, "unknown PNG level '': use 0 to 9"},
        {{"in.jpg", "out.png", "--png-level"}, "--png-level needs a value from 0 to 9"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const vt::ToolRun r = tool(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("vellox-decode: ") + c.message +
                             "\nTry 'vellox-decode --help' for more information.\n");
    }
}

// "--" ends the options, so a file whose name begins with '-' can be read.
TEST(VelloxDecodeCli, DoubleDashEndsTheOptions)
{
    vt::TempDir dir;
    vt::write_file(dir / "-in.jpg", make_jpeg(Layout::Gray, 9, 9));
    const vt::ToolRun rel = vt::run_program("/bin/sh", {"-c", "cd '" + dir.path() + "' && '" + kTool +
                                                                  "' -- -in.jpg out.pgm"});
    EXPECT_EQ(rel.exit_code, 0) << describe(rel);
    EXPECT_EQ(vt::read_pnm(vt::read_file(dir / "out.pgm")).magic, "P5");
}

TEST(VelloxDecodeCli, HelpAndVersion)
{
    const vt::ToolRun version = tool({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("vellox-decode ") + VELLOX_PROJECT_VERSION + "\n");

    for (const char *flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        // Help wins over anything else on the line, even a wrong option.
        const vt::ToolRun help = tool({"--bogus", flag});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: vellox-decode [OPTION]... INPUT OUTPUT\n", 0), 0u);
        for (const char *option : {"--scale", "--reduce", "--grey", "--crop", "--auto-orient", "--partial",
                                   "--png-level", "--format", "--info", "--help", "--version"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
