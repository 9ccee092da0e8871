// The C examples (examples/c) run as programs on files that cjpeg makes at
// test time, their pictures held against djpeg's decode of the same files;
// the callback codes they rely on; and the README's usage code, which must
// be the first example's core, literally.
//
// Tolerance. The examples write RGB565: 5 bits of red and blue, 6 of green.
// djpeg's 8-bit decode (-dct int -nosmooth, the way vellox places chroma) is
// cut to the same fields, r >> 3, g >> 2, b >> 3, and each field may differ
// by at most ceil(d / 8) (red, blue) or ceil(d / 4) (green), where d is the
// largest difference in 8-bit levels that the end-to-end tests allow
// vellox against libjpeg-turbo for the picture and quality
// (vellox_e2e::full_tolerance, from the figures measure_e2e prints): two
// values d apart fall at most ceil(d / step) fields apart when both are cut
// down alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_cases.h"
#include "files.h"
#include "jpeg_support.h"
#include "tool_runner.h"
#include "vellox.h"

namespace vt = vellox_test;
using vt::Image;
using vt::Picture;

namespace {

// The examples' framebuffer: a 320x240 display.
constexpr int kFbWidth = 320;
constexpr int kFbHeight = 240;

// One file for cjpeg to make: the picture and the options.
struct JpegCase {
    const char *name;
    Picture picture;
    int width, height;
    const char *sample;    // cjpeg -sample for luma ("2x2", ...); null: grey
    const char *restart;   // cjpeg -restart ("1" a row of MCUs, "3B" three MCUs); null: none
    int quality;
};

// Cases print as their names.
void PrintTo(const JpegCase &c, std::ostream *os)
{
    *os << c.name;
}

// The largest differences in 8-bit levels that the end-to-end tests allow
// for the picture at the quality.
vellox_e2e::Tolerance e2eTolerance(Picture picture, int quality)
{
    vellox_e2e::Case c{};
    c.picture = picture;
    c.quality = quality;
    return vellox_e2e::full_tolerance(c);
}

class Fixture : public ::testing::Test {
protected:
    vt::TempDir dir;
    const std::string cjpeg = vt::find_program("cjpeg");
    const std::string djpeg = vt::find_program("djpeg");

    void SetUp() override
    {
        ASSERT_FALSE(cjpeg.empty()) << "cjpeg is not installed (libjpeg-turbo-progs)";
        ASSERT_FALSE(djpeg.empty()) << "djpeg is not installed (libjpeg-turbo-progs)";
    }

    // The JPEG file cjpeg makes for the case, named after it.
    std::string makeJpeg(const JpegCase &c, const std::vector<std::string> &extra = {})
    {
        const bool grey = c.sample == nullptr;
        const std::string in = dir / (std::string(c.name) + (grey ? ".pgm" : ".ppm"));
        const std::string out = dir / (std::string(c.name) + ".jpg");
        vt::write_pnm(in, vt::make_picture(c.picture, c.width, c.height, grey ? 1 : 3, 7));
        std::vector<std::string> args = {"-quality", std::to_string(c.quality)};
        if (grey)
            args.push_back("-grayscale");
        else
            args.insert(args.end(), {"-sample", std::string(c.sample) + ",1x1,1x1"});
        if (c.restart)
            args.insert(args.end(), {"-restart", c.restart});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-outfile", out, in});
        const vt::ToolRun run = vt::run_program(cjpeg, args);
        EXPECT_EQ(run.exit_code, 0) << "cjpeg: " << run.err;
        return out;
    }

    // djpeg's decode of the file, in 8 bits a channel.
    Image reference(const std::string &jpeg)
    {
        const std::string out = jpeg + ".ref.pnm";
        const vt::ToolRun run = vt::run_program(djpeg, {"-dct", "int", "-nosmooth", "-pnm", "-outfile", out, jpeg});
        EXPECT_EQ(run.exit_code, 0) << "djpeg: " << run.err;
        return vt::read_pnm(vt::read_file(out)).image;
    }
};

// The RGB565 fields of an 8-bit picture's top left w x h pixels, cut down
// the way RGB565 keeps them: red and blue to 5 bits, green to 6. A grey
// picture gives the same level in all three.
Image fields565(const Image &img, int w, int h)
{
    Image out(w, h, 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int ch = img.channels == 3;
            out.at(x, y, 0) = static_cast<uint8_t>(img.at(x, y, 0) >> 3);
            out.at(x, y, 1) = static_cast<uint8_t>(img.at(x, y, ch ? 1 : 0) >> 2);
            out.at(x, y, 2) = static_cast<uint8_t>(img.at(x, y, ch ? 2 : 0) >> 3);
        }
    return out;
}

// Empty when the example's PPM (RGB565 widened by repeating its top bits,
// so that >> 3 and >> 2 give the fields back exactly) matches the reference
// within the tolerance, on the framebuffer's part of the picture.
std::string checkPicture(const std::string &ppm, const Image &ref, const JpegCase &c)
{
    const vt::PnmFile got = vt::read_pnm(vt::read_file(ppm));
    if (got.magic != "P6")
        return ppm + " is not a binary PPM";
    const int w = std::min(ref.width, kFbWidth), h = std::min(ref.height, kFbHeight);
    if (got.image.width != w || got.image.height != h)
        return "picture " + std::to_string(got.image.width) + "x" + std::to_string(got.image.height) +
               ", expected " + std::to_string(w) + "x" + std::to_string(h);
    const vellox_e2e::Tolerance t = e2eTolerance(c.picture, c.quality);
    const bool grey = ref.channels == 1;
    const int limit[3] = {((grey ? t.grey : t.r) + 7) / 8, ((grey ? t.grey : t.g) + 3) / 4,
                          ((grey ? t.grey : t.b) + 7) / 8};
    const vt::Comparison cmp = vt::compare(fields565(got.image, w, h), fields565(ref, w, h));
    for (int c = 0; c < 3; c++)
        if (cmp.max_diff[static_cast<size_t>(c)] > limit[c])
            return "RGB565 fields " + cmp.describe() + " (limits " + std::to_string(limit[0]) + "/" +
                   std::to_string(limit[1]) + "/" + std::to_string(limit[2]) + ")";
    return "";
}

// --- memory_to_rgb565 ------------------------------------------------------

const JpegCase kLayouts[] = {
    {"s420", Picture::Patches, 100, 75, "2x2", nullptr, 85},
    {"s422_odd", Picture::Patches, 61, 45, "2x1", nullptr, 85},
    {"s440_odd", Picture::Patches, 47, 29, "1x2", nullptr, 85},
    {"s444_odd", Picture::Gradient, 33, 17, "1x1", nullptr, 90},
    {"grey_odd", Picture::Patches, 65, 41, nullptr, nullptr, 85},
    {"s420_restart_3mcus", Picture::Patches, 83, 57, "2x2", "3B", 85},
    {"s422_restart_row", Picture::Busy, 70, 33, "2x1", "1", 90},
    {"grey_restart_1mcu", Picture::Gradient, 31, 23, nullptr, "1B", 85},
    {"s444_one_pixel", Picture::Patches, 1, 1, "1x1", nullptr, 85},
    {"s420_one_mcu_edge", Picture::Patches, 17, 17, "2x2", nullptr, 85},
    // Larger than the framebuffer both ways: cut at 320x240.
    {"s420_past_framebuffer", Picture::Patches, 333, 250, "2x2", "2", 85},
    {"grey_past_framebuffer", Picture::Gradient, 400, 9, nullptr, nullptr, 85},
};

class MemoryToRgb565 : public Fixture, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(MemoryToRgb565, MatchesDjpegInRgb565)
{
    const JpegCase &c = GetParam();
    const std::string jpeg = makeJpeg(c);
    const Image ref = reference(jpeg);
    ASSERT_EQ(ref.width, c.width);
    const std::string ppm = dir / "out.ppm";
    const vt::ToolRun run = vt::run_program(MEMORY_TO_RGB565_PATH, {jpeg, ppm});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(c.width) + "x" + std::to_string(c.height) + "\n");
    EXPECT_EQ(checkPicture(ppm, ref, c), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, MemoryToRgb565, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<JpegCase> &p) { return std::string(p.param.name); });

// --- progressive_to_rgb565 -------------------------------------------------

// The same cases rewritten progressive by jpegtran (libjpeg's script, the
// same coefficients): the picture is exactly memory_to_rgb565's of the
// baseline file, and the work area it reports fits the example's 8 KB.
class ProgressiveToRgb565 : public Fixture, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(ProgressiveToRgb565, DrawsExactlyWhatTheBaselineFileGives)
{
    const JpegCase &c = GetParam();
    const std::string base = makeJpeg(c);
    const std::string prog = dir / "progressive.jpg";
    const vt::ToolRun made = vt::run_program(vt::find_program("jpegtran"), {"-progressive", "-outfile", prog, base});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const vt::ToolRun want = vt::run_program(MEMORY_TO_RGB565_PATH, {base, dir / "base.ppm"});
    ASSERT_EQ(want.exit_code, 0) << want.err;
    const vt::ToolRun run = vt::run_program(PROGRESSIVE_TO_RGB565_PATH, {prog, dir / "out.ppm"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::to_string(c.width) + "x" + std::to_string(c.height) + ", ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.sample ? " 10 scans" : " 6 scans"), std::string::npos) << run.out;
    EXPECT_EQ(vt::read_file(dir / "out.ppm"), vt::read_file(dir / "base.ppm"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProgressiveToRgb565, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<JpegCase> &p) { return std::string(p.param.name); });

class MemoryToRgb565Failures : public Fixture {};

// The byte supplier's own failure (SOURCE_INCOMPLETE, 64) comes back through
// vellox unchanged and the program recognises it, whether it happens in the
// headers or in the middle of the scan.
TEST_F(MemoryToRgb565Failures, BytesMissingFromMemoryAreTheSuppliersOwnFailure)
{
    const std::string jpeg = makeJpeg({"s420", Picture::Busy, 160, 120, "2x2", nullptr, 90});
    const size_t size = vt::read_file(jpeg).size();
    for (const size_t present : {size_t{0}, size_t{100}, size / 2, size - 1}) {
        const vt::ToolRun run = vt::run_program(MEMORY_TO_RGB565_PATH,
                                                {jpeg, dir / "out.ppm", std::to_string(present)});
        EXPECT_EQ(run.exit_code, 3) << present << " bytes present: " << run.err;
        EXPECT_NE(run.err.find("only " + std::to_string(present) + " of its " + std::to_string(size) +
                               " bytes are in memory (source failure 64)"),
                  std::string::npos)
            << run.err;
    }
    // All of it present: a whole picture.
    const vt::ToolRun whole = vt::run_program(MEMORY_TO_RGB565_PATH, {jpeg, dir / "out.ppm", std::to_string(size)});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
}

// A file cut short in its scan is decoded to the end with stand-in bits: the
// program still writes the picture, whose top agrees with djpeg's, and says
// that the data ended early.
TEST_F(MemoryToRgb565Failures, FileCutShortIsDrawnAndReportedAsEndedEarly)
{
    const JpegCase c{"cut", Picture::Patches, 96, 96, "2x2", nullptr, 85};
    const std::string jpeg = makeJpeg(c);
    const Image ref = reference(jpeg);
    std::vector<uint8_t> bytes = vt::read_file(jpeg);
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = dir / "cut_short.jpg";
    vt::write_file(cut, bytes);

    const std::string ppm = dir / "out.ppm";
    const vt::ToolRun run = vt::run_program(MEMORY_TO_RGB565_PATH, {cut, ppm});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("the data ended early"), std::string::npos) << run.err;
    // The first row of MCUs comes from bytes that are all there.
    const vt::PnmFile got = vt::read_pnm(vt::read_file(ppm));
    ASSERT_EQ(got.image.width, 96);
    const std::string topPpm = dir / "top.ppm";
    vt::write_pnm(topPpm, vt::crop(got.image, 0, 0, 96, 16));
    EXPECT_EQ(checkPicture(topPpm, vt::crop(ref, 0, 0, 96, 16), c), "");
}

// Files vellox refuses come back as its status, and the program says which.
TEST_F(MemoryToRgb565Failures, RefusedFilesGiveTheDecodersStatus)
{
    const std::string progressive =
        makeJpeg({"progressive", Picture::Patches, 40, 40, "2x2", nullptr, 85}, {"-progressive"});
    const std::string notJpeg = dir / "not_a_jpeg.jpg";
    vt::write_file(notJpeg, std::string("P6\n1 1\n255\nabc"));
    const struct {
        std::string path;
        int status;
    } cases[] = {{progressive, VELLOX_PROGRESSIVE}, {notJpeg, VELLOX_NO_SOI}};
    for (const auto &c : cases) {
        const vt::ToolRun run = vt::run_program(MEMORY_TO_RGB565_PATH, {c.path, dir / "out.ppm"});
        EXPECT_EQ(run.exit_code, 2) << c.path << ": " << run.err;
        EXPECT_NE(run.err.find("vellox status " + std::to_string(c.status) + " "), std::string::npos)
            << run.err;
    }
}

// --- stream_to_rgb565 ------------------------------------------------------

// How each image of a stream ends.
enum class Tail {
    Eoi,        // as cjpeg writes it, FF D9
    NoEoi,      // its FF D9 taken off: the next image's FF D8 follows the scan
    EoiErased,  // FF D9, then FF bytes to a 4-byte boundary (erased flash)
    EoiZeros,   // FF D9, then 5 zero bytes
    EoiFilled,  // FF FF D9: a fill byte in front of the marker, as the standard allows
};

struct StreamCase {
    const char *name;
    std::vector<JpegCase> images;
    std::vector<Tail> tails;  // one per image
};

const JpegCase kA{"a", Picture::Patches, 100, 75, "2x2", nullptr, 85};
const JpegCase kB{"b", Picture::Patches, 61, 45, nullptr, nullptr, 85};
const JpegCase kC{"c", Picture::Gradient, 47, 29, "2x1", nullptr, 90};
const JpegCase kARst{"a_rst", Picture::Patches, 100, 75, "2x2", "3B", 85};
const JpegCase kBRst{"b_rst", Picture::Patches, 61, 45, nullptr, "1", 85};
const JpegCase kCRst{"c_rst", Picture::Busy, 47, 29, "2x1", "1B", 90};

const StreamCase kStreams[] = {
    {"one_image", {kA}, {Tail::Eoi}},
    {"three_layouts", {kA, kB, kC}, {Tail::Eoi, Tail::Eoi, Tail::Eoi}},
    {"three_layouts_restarts", {kARst, kBRst, kCRst}, {Tail::Eoi, Tail::Eoi, Tail::Eoi}},
    {"no_eoi_between", {kA, kB, kC}, {Tail::NoEoi, Tail::NoEoi, Tail::Eoi}},
    {"no_eoi_anywhere", {kA, kB, kC}, {Tail::NoEoi, Tail::NoEoi, Tail::NoEoi}},
    {"restarts_no_eoi", {kARst, kBRst, kCRst}, {Tail::NoEoi, Tail::NoEoi, Tail::NoEoi}},
    {"mixed", {kB, kARst, kB, kC, kCRst}, {Tail::Eoi, Tail::NoEoi, Tail::NoEoi, Tail::Eoi, Tail::NoEoi}},
    {"same_image_twice", {kCRst, kCRst}, {Tail::NoEoi, Tail::Eoi}},
    {"padded_like_a_bundle", {kA, kBRst, kC}, {Tail::EoiErased, Tail::EoiZeros, Tail::EoiErased}},
    {"fill_byte_before_eoi", {kA, kB, kC}, {Tail::EoiFilled, Tail::EoiFilled, Tail::EoiFilled}},
    {"fill_byte_before_eoi_restarts", {kARst, kBRst, kCRst}, {Tail::EoiFilled, Tail::Eoi, Tail::EoiFilled}},
};

void PrintTo(const StreamCase &s, std::ostream *os)
{
    *os << s.name;
}

class StreamToRgb565 : public Fixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamToRgb565, EveryImageMatchesDjpegInRgb565)
{
    const StreamCase &s = GetParam();
    std::vector<uint8_t> stream;
    std::vector<Image> refs;
    for (size_t i = 0; i < s.images.size(); i++) {
        const std::string jpeg = makeJpeg(s.images[i]);
        refs.push_back(reference(jpeg));
        std::vector<uint8_t> bytes = vt::read_file(jpeg);
        ASSERT_GE(bytes.size(), 4u);
        ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
        ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
        if (s.tails[i] == Tail::NoEoi)
            bytes.resize(bytes.size() - 2);
        if (s.tails[i] == Tail::EoiErased)
            bytes.resize((bytes.size() + 3) / 4 * 4 + 4, 0xFF);
        if (s.tails[i] == Tail::EoiZeros)
            bytes.resize(bytes.size() + 5, 0x00);
        if (s.tails[i] == Tail::EoiFilled)
            bytes.insert(bytes.end() - 2, 0xFF);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const std::string path = dir / "stream.mjpeg";
    vt::write_file(path, stream);

    const vt::ToolRun run = vt::run_program(STREAM_TO_RGB565_PATH, {path, dir / "frame"});
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    // The count, and no start of an image in the bytes left after the last.
    const size_t count = run.out.find("\n" + std::to_string(s.images.size()) + " images, ");
    ASSERT_NE(count, std::string::npos) << run.out;
    const size_t left = std::stoul(run.out.substr(run.out.find(", ", count) + 2));
    ASSERT_LE(left, stream.size());
    for (size_t at = stream.size() - left; at + 1 < stream.size(); at++)
        EXPECT_FALSE(stream[at] == 0xFF && stream[at + 1] == 0xD8) << "an image left at byte " << at;
    size_t frames = 0;
    for (const std::string &name : dir.list())
        frames += name.rfind("frame-", 0) == 0;
    EXPECT_EQ(frames, s.images.size());
    for (size_t i = 0; i < s.images.size(); i++) {
        const std::string frame = dir / ("frame-" + std::to_string(i + 1) + ".ppm");
        EXPECT_EQ(checkPicture(frame, refs[i], s.images[i]), "") << "image " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamToRgb565, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase> &p) { return std::string(p.param.name); });

class StreamToRgb565Failures : public Fixture {};

// An image that vellox refuses stops the stream there: the images before it
// are written and counted, the status is named.
TEST_F(StreamToRgb565Failures, RefusedImageStopsTheStreamAfterTheOnesBefore)
{
    std::vector<uint8_t> stream = vt::read_file(makeJpeg(kA));
    const std::vector<uint8_t> progressive =
        vt::read_file(makeJpeg({"p", Picture::Patches, 40, 40, "2x2", nullptr, 85}, {"-progressive"}));
    stream.insert(stream.end(), progressive.begin(), progressive.end());
    const std::string path = dir / "stream.mjpeg";
    vt::write_file(path, stream);

    const vt::ToolRun run = vt::run_program(STREAM_TO_RGB565_PATH, {path, dir / "frame"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("image 2 at byte "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vellox status " + std::to_string(VELLOX_PROGRESSIVE) + " "), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\n1 images, "), std::string::npos) << run.out;
    EXPECT_EQ(checkPicture(dir / "frame-1.ppm", reference(dir / "a.jpg"), kA), "");
}

// An image whose data is cut short, the next image's start-of-image marker
// right after, is drawn with its lower part made up and stops the stream:
// its top agrees with djpeg's and the program says the data ended early.
TEST_F(StreamToRgb565Failures, ImageCutShortStopsTheStreamAfterIt)
{
    std::vector<uint8_t> stream = vt::read_file(makeJpeg(kA));
    const JpegCase cut{"cut", Picture::Patches, 96, 96, "2x2", nullptr, 85};
    const std::string cutPath = makeJpeg(cut);
    std::vector<uint8_t> second = vt::read_file(cutPath);
    second.resize(second.size() * 2 / 3);
    stream.insert(stream.end(), second.begin(), second.end());
    const std::vector<uint8_t> third = vt::read_file(makeJpeg(kB));
    stream.insert(stream.end(), third.begin(), third.end());
    const std::string path = dir / "stream.mjpeg";
    vt::write_file(path, stream);

    const vt::ToolRun run = vt::run_program(STREAM_TO_RGB565_PATH, {path, dir / "frame"});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("image 2: the data ended early"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\n2 images, "), std::string::npos) << run.out;
    EXPECT_FALSE(std::ifstream(dir / "frame-3.ppm").good());
    const vt::PnmFile got = vt::read_pnm(vt::read_file(dir / "frame-2.ppm"));
    ASSERT_EQ(got.image.width, 96);
    const std::string topPpm = dir / "top.ppm";
    vt::write_pnm(topPpm, vt::crop(got.image, 0, 0, 96, 16));
    EXPECT_EQ(checkPicture(topPpm, vt::crop(reference(cutPath), 0, 0, 96, 16), cut), "");
}

// --- callback codes ---------------------------------------------------------

// A callback that serves a JPEG from memory and fails at its call number
// `fail_call` with `code`.
struct FailingSource {
    const std::vector<uint8_t> *jpeg;
    size_t pos = 0;
    int calls = 0;
    int fail_call = 0;
    uint8_t code = 0;
};

uint8_t failingSupply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
{
    FailingSource *s = static_cast<FailingSource *>(data);
    if (++s->calls == s->fail_call)
        return s->code;
    const size_t n = std::min<size_t>(requested, s->jpeg->size() - s->pos);
    std::copy_n(s->jpeg->begin() + static_cast<long>(s->pos), n, dst);
    s->pos += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

// From VELLOX_CALLBACK_CODE_FIRST (64) on, a callback's code comes back
// unchanged; from 1 to 63 it would read as one of vellox's statuses and
// comes back as VELLOX_CALLBACK_FAILED. Both in vellox_decode_init (its first
// call) and in the scan (the first call after vellox_decode_init).
TEST(CallbackCodes, FromSixtyFourUnchangedBelowAsCallbackFailed)
{
    const std::vector<uint8_t> jpeg = vt::encode_busy(64, 64, vt::Layout::S420);
    int initCalls = 0;
    {
        FailingSource s;
        s.jpeg = &jpeg;
        vellox_image_desc d;
        ASSERT_EQ(vellox_decode_init(&d, failingSupply, &s, VELLOX_OUT_RGB565), VELLOX_OK);
        initCalls = s.calls;
        ASSERT_LT(static_cast<size_t>(s.pos), jpeg.size()) << "the scan must need more calls";
    }
    const struct {
        uint8_t code, expected;
    } codes[] = {{1, VELLOX_CALLBACK_FAILED},   {2, VELLOX_CALLBACK_FAILED},
                 {38, VELLOX_CALLBACK_FAILED},  {63, VELLOX_CALLBACK_FAILED},
                 {64, 64},                      {65, 65},
                 {200, 200},                    {255, 255}};
    for (const auto &c : codes) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        {
            FailingSource s;
            s.jpeg = &jpeg;
            s.fail_call = 1;
            s.code = c.code;
            vellox_image_desc d;
            EXPECT_EQ(vellox_decode_init(&d, failingSupply, &s, VELLOX_OUT_RGB565), c.expected) << "in the headers";
        }
        {
            FailingSource s;
            s.jpeg = &jpeg;
            s.fail_call = initCalls + 1;
            s.code = c.code;
            vellox_image_desc d;
            ASSERT_EQ(vellox_decode_init(&d, failingSupply, &s, VELLOX_OUT_RGB565), VELLOX_OK);
            vellox_status status;
            long mcus = 0;
            while ((status = vellox_decode_mcu()) == VELLOX_OK)
                mcus++;
            EXPECT_EQ(status, c.expected) << "in the scan, after " << mcus << " MCUs";
            EXPECT_LT(mcus, 16) << "the failure must end the decode before its last MCU";
        }
    }
}

// --- the README ------------------------------------------------------------

std::string sourceFile(const std::string &path)
{
    const std::string text = vellox_test::source_text(path);
    EXPECT_FALSE(text.empty()) << "cannot read " << path << " under VELLOX_SOURCE_DIR";
    return text;
}

// The README's usage code is the text between the marker lines of
// examples/c/memory_to_rgb565.c, byte for byte: the code a reader copies is
// the code this suite builds and runs.
TEST(Readme, UsageCodeIsTheExamplesCore)
{
    const std::string source = sourceFile("examples/c/memory_to_rgb565.c");
    const std::string readme = sourceFile("README.md");
    const std::string begin = "/* README: begin */\n", end = "/* README: end */\n";
    const size_t b = source.find(begin), e = source.find(end);
    ASSERT_NE(b, std::string::npos) << "no begin marker in the example";
    ASSERT_NE(e, std::string::npos) << "no end marker in the example";
    ASSERT_LT(b, e);
    const std::string core = source.substr(b + begin.size(), e - b - begin.size());

    const size_t section = readme.find("\n## Using the library\n");
    ASSERT_NE(section, std::string::npos) << "no usage section in the README";
    const size_t open = readme.find("\n```c\n", section);
    ASSERT_NE(open, std::string::npos) << "no c code block in the usage section";
    const size_t start = open + 6;
    const size_t close = readme.find("\n```\n", start - 1);
    ASSERT_NE(close, std::string::npos) << "the code block is not closed";
    const std::string block = readme.substr(start, close + 1 - start);

    if (block != core) {
        std::istringstream a(block), c(core);
        std::string la, lc;
        int line = 1;
        while (std::getline(a, la) && std::getline(c, lc) && la == lc)
            line++;
        ADD_FAILURE() << "the README's code block differs from the example at its line " << line
                      << ":\n  README:  " << la << "\n  example: " << lc;
    }
}

}  // namespace
