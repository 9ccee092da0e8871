// vellox-decode run as a program on JPEG files made by libjpeg: its PNG, PPM
// and PGM output against libjpeg's own decode and against the same decoder
// driven in process, reduced output against the blocks' means, --info, the
// standard streams, every failure with its message and exit status, and the
// promise that a failed run leaves OUTPUT as it was.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

            const vt::VelloxDecode in_process = vt::decode_vellox(jpeg, row.reduced);
            ASSERT_EQ(in_process.status, VELLOX_DONE);
            EXPECT_TRUE(png.image == in_process.image);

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
// --info

TEST(VelloxDecodeInfo, PrintsTheDescriptor)
{
    struct Case {
        Layout layout;
        int width, height;
        const char *components, *layout_text, *mcu, *per_row, *per_col;
    };
    const Case cases[] = {
        {Layout::Gray, 17, 9, "1", "greyscale", "8x8", "3", "2"},
        {Layout::S444, 64, 8, "3", "colour 4:4:4", "8x8", "8", "1"},
        {Layout::S422, 17, 9, "3", "colour 4:2:2", "16x8", "2", "2"},
        {Layout::S440, 17, 9, "3", "colour 4:4:0", "8x16", "3", "1"},
        {Layout::S420, 33, 48, "3", "colour 4:2:0", "16x16", "3", "3"},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout_text);
        vt::write_file(dir / "in.jpg", make_jpeg(c.layout, c.width, c.height));
        const vt::ToolRun r = tool({"--info", dir / "in.jpg"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, "width: " + std::to_string(c.width) + "\nheight: " + std::to_string(c.height) +
                             "\ncomponents: " + c.components + "\nlayout: " + c.layout_text +
                             "\nMCU size: " + c.mcu + "\nMCUs per row: " + c.per_row +
                             "\nMCUs per column: " + c.per_col + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.jpg"});
    }
}

TEST(VelloxDecodeInfo, ReadsStandardInputAndReportsFailures)
{
    vt::TempDir dir;
    vt::write_file(dir / "in.jpg", make_jpeg(Layout::S420, 17, 9));
    vt::ToolRun r = tool({"--info", "-"}, dir / "in.jpg");
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out,
              "width: 17\nheight: 9\ncomponents: 3\nlayout: colour 4:2:0\nMCU size: 16x16\n"
              "MCUs per row: 2\nMCUs per column: 1\n");

    vt::write_file(dir / "text.jpg", std::string("plain text\n"));
    r = tool({"--info", dir / "text.jpg"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellox-decode: " + (dir / "text.jpg") +
                         ": no start-of-image marker: not a JPEG file (status 19)\n");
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
    vt::EncodeOptions progressive = options(Layout::S420), arithmetic = options(Layout::S420);
    progressive.progressive = true;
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
        {"progressive", vt::encode(picture, progressive), "progressive JPEG is not supported (status 37)"},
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
         "alike and no finer than luma, at most 10 blocks per MCU (RGB: all three alike); "
         "greyscale factors 1 to 4 (status 27)"},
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
         "unsupported JPEG type or no frame header: only baseline and 8-bit extended sequential JPEG "
         "are supported (not lossless or hierarchical) (status 20); the file ends before its image "
         "data does"},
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
                             "write .ppm or .png\n");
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
        {{"--info", "--reduce", "in.jpg"}, "--info takes no other option"},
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
        EXPECT_EQ(help.out.rfind("Usage: vellox-decode [--reduce] [--format FORMAT] INPUT OUTPUT\n", 0), 0u);
        for (const char *option : {"--reduce", "--format", "--info", "--help", "--version"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
