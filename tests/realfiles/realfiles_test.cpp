// Files made by encoders nobody here wrote: ffmpeg, guetzli, libvips,
// ImageMagick, GraphicsMagick, cjpeg and jpegtran, run as programs on
// pictures the suite synthesises. Each file is first checked to be what
// its case says (frame type, sampling factors, component identifiers), then
// decoded by vellox, full and reduced, and held against libjpeg-turbo's
// decode of the same file (djpeg -nosmooth -dct int) within the tolerances
// of the end-to-end tests. The same file cut short must raise the
// ended-early flag; without its end-of-image marker it must not.
//
// The figures measured per file are printed as one table at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_cases.h"
#include "files.h"
#include "jpeg_support.h"
#include "tool_runner.h"

namespace vt = vellox_test;
using vt::Image;
using vt::Picture;

namespace {

// --- writing the pictures ----------------------------------------------------

// --- what a file holds -------------------------------------------------------

struct FrameInfo {
    uint8_t sof = 0;                          // 0xC0, 0xC1, ...
    std::vector<uint8_t> ids, hv;             // per component: identifier, factors (h << 4 | v)
    bool adobe = false, jfif = false;
    int adobeTransform = -1;
    int minQuant = 256;                       // smallest quantiser of any table
    int width = 0, height = 0;
};

FrameInfo frameInfo(const std::vector<uint8_t> &jpeg)
{
    FrameInfo f;
    for (const vt::Segment &s : vt::header_segments(jpeg)) {
        const std::vector<uint8_t> &p = s.payload;
        if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xC8 && s.code != 0xCC &&
            p.size() >= 6) {
            f.sof = s.code;
            f.height = p[1] << 8 | p[2];
            f.width = p[3] << 8 | p[4];
            for (size_t c = 0; c < p[5] && 8 + 3 * c < p.size(); c++) {
                f.ids.push_back(p[6 + 3 * c]);
                f.hv.push_back(p[7 + 3 * c]);
            }
        } else if (s.code == 0xE0 && p.size() >= 5 && std::equal(p.begin(), p.begin() + 5, "JFIF")) {
            f.jfif = true;
        } else if (s.code == 0xEE && p.size() >= 12 && std::equal(p.begin(), p.begin() + 5, "Adobe")) {
            f.adobe = true;
            f.adobeTransform = p[11];
        } else if (s.code == 0xDB) {
            for (size_t at = 0; at < p.size();) {
                const bool wide = p[at] >> 4;
                for (size_t k = 0; k < 64 && at + 1 + (wide ? 2 * k + 1 : k) < p.size(); k++) {
                    const int q = wide ? (p[at + 1 + 2 * k] << 8 | p[at + 2 + 2 * k]) : p[at + 1 + k];
                    f.minQuant = std::min(f.minQuant, q);
                }
                at += wide ? 129 : 65;
            }
        }
    }
    return f;
}

std::string hex2(uint8_t v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
}

std::string factorsText(const FrameInfo &f)
{
    std::string s;
    for (uint8_t hv : f.hv)
        s += (s.empty() ? "" : " ") + hex2(hv);
    return s;
}

// --- the references -------------------------------------------------------------

// Runs a program with its standard output going to `outPath`.
vt::ToolRun runTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath)
{
    vt::write_file(outPath, std::string());  // the runner opens it, it does not create it
    return vt::run_program(program, args, "/dev/null", outPath);
}

Image djpeg(const std::string &dir, const std::string &jpegPath)
{
    const std::string out = dir + "/ref.pnm";
    const vt::ToolRun r = runTo(vt::find_program("djpeg"), {"-nosmooth", "-dct", "int", "-pnm", jpegPath}, out);
    if (r.exit_code != 0)
        return Image();
    return vt::read_pnm(vt::read_file(out)).image;
}

// --- the cases ---------------------------------------------------------------------

// In the arguments, IN_PNM, IN_PNG and IN_JPG stand for the input picture
// (as PPM or PGM, PNG, or ffmpeg's JPEG of it) and OUT for the file written;
// with `toStdout` the program writes the JPEG to its standard output.
struct EncoderCase {
    const char *name;
    const char *encoder;
    bool grey;
    Picture picture;
    std::vector<std::string> argv;
    bool toStdout;
    uint8_t sof;          // frame marker expected
    const char *factors;  // sampling factors expected, as "h v" hex per component
    bool rgb;             // coded as R, G, B
    int scanType, mcuW, mcuH;
};

const EncoderCase kCases[] = {
    {"ffmpeg default (4:4:4 as 1x2)", "ffmpeg", false, Picture::Patches,
     {"ffmpeg", "-v", "error", "-y", "-i", "IN_PNM", "OUT"}, false, 0xC0, "12 12 12", false, VELLOX_SCAN_444, 8, 16},
    {"ffmpeg yuvj422p (2x2, 1x2)", "ffmpeg", false, Picture::Busy,
     {"ffmpeg", "-v", "error", "-y", "-i", "IN_PNM", "-pix_fmt", "yuvj422p", "OUT"}, false, 0xC0, "22 12 12", false,
     VELLOX_SCAN_422, 16, 16},
    {"ffmpeg yuvj420p", "ffmpeg", false, Picture::Patches,
     {"ffmpeg", "-v", "error", "-y", "-i", "IN_PNM", "-pix_fmt", "yuvj420p", "OUT"}, false, 0xC0, "22 11 11", false,
     VELLOX_SCAN_420, 16, 16},
    // ffmpeg's JPEG encoder has no greyscale; its finest quantisers instead.
    {"ffmpeg -q:v 1 (fine quantisers)", "ffmpeg", false, Picture::Busy,
     {"ffmpeg", "-v", "error", "-y", "-i", "IN_PNM", "-q:v", "1", "OUT"}, false, 0xC0, "12 12 12", false,
     VELLOX_SCAN_444, 8, 16},
    {"guetzli colour (SOF1)", "guetzli", false, Picture::Patches, {"guetzli", "--quality", "90", "IN_PNG", "OUT"},
     false, 0xC1, nullptr, false, -1, 0, 0},
    {"guetzli grey (SOF1)", "guetzli", true, Picture::Busy, {"guetzli", "IN_PNG", "OUT"}, false, 0xC1, "11", false,
     VELLOX_SCAN_GRAY, 8, 8},
    {"vips default (4:2:0)", "vips", false, Picture::Busy, {"vips", "jpegsave", "IN_PNM", "OUT"}, false, 0xC0,
     "22 11 11", false, VELLOX_SCAN_420, 16, 16},
    {"vips 4:4:4", "vips", false, Picture::Saturated,
     {"vips", "jpegsave", "IN_PNM", "OUT", "--subsample-mode", "off", "--Q", "90"}, false, 0xC0, "11 11 11", false,
     VELLOX_SCAN_444, 8, 8},
    {"vips grey", "vips", true, Picture::Patches, {"vips", "jpegsave", "IN_PNM", "OUT"}, false, 0xC0, "11", false,
     VELLOX_SCAN_GRAY, 8, 8},
    {"ImageMagick grey 2x2", "ImageMagick", true, Picture::Busy,
     {"convert", "IN_PNM", "-sampling-factor", "2x2", "OUT"}, false, 0xC0, "22", false, VELLOX_SCAN_GRAY, 8, 8},
    {"ImageMagick 2x1", "ImageMagick", false, Picture::Patches,
     {"convert", "IN_PNM", "-sampling-factor", "2x1", "OUT"}, false, 0xC0, "21 11 11", false, VELLOX_SCAN_422, 16, 8},
    {"ImageMagick quality 95 (4:4:4)", "ImageMagick", false, Picture::Busy,
     {"convert", "IN_PNM", "-quality", "95", "OUT"}, false, 0xC0, "11 11 11", false, VELLOX_SCAN_444, 8, 8},
    {"GraphicsMagick grey 2x2", "GraphicsMagick", true, Picture::Patches,
     {"gm", "convert", "IN_PNM", "-sampling-factor", "2x2", "OUT"}, false, 0xC0, "22", false, VELLOX_SCAN_GRAY, 8, 8},
    {"GraphicsMagick default (4:2:0)", "GraphicsMagick", false, Picture::Busy, {"gm", "convert", "IN_PNM", "OUT"},
     false, 0xC0, "22 11 11", false, VELLOX_SCAN_420, 16, 16},
    {"cjpeg -rgb", "cjpeg", false, Picture::Patches, {"cjpeg", "-rgb", "-quality", "80", "IN_PNM"}, true, 0xC0,
     "11 11 11", true, VELLOX_SCAN_444, 8, 8},
    {"cjpeg -rgb 2x1", "cjpeg", false, Picture::Busy, {"cjpeg", "-rgb", "-sample", "2x1,2x1,2x1", "IN_PNM"}, true,
     0xC0, "21 21 21", true, VELLOX_SCAN_444, 16, 8},
    {"cjpeg -rgb saturated", "cjpeg", false, Picture::Saturated, {"cjpeg", "-rgb", "IN_PNM"}, true, 0xC0, "11 11 11",
     true, VELLOX_SCAN_444, 8, 8},
    {"cjpeg quality 10 (SOF1, 16-bit tables)", "cjpeg", false, Picture::Patches,
     {"cjpeg", "-quality", "10", "IN_PNM"}, true, 0xC1, "22 11 11", false, VELLOX_SCAN_420, 16, 16},
    {"cjpeg quality 20 grey (SOF1)", "cjpeg", true, Picture::Patches, {"cjpeg", "-quality", "20", "-grayscale", "IN_PNM"},
     true, 0xC1, "11", false, VELLOX_SCAN_GRAY, 8, 8},
    {"jpegtran -transpose of ffmpeg's 4:4:4 (2x1 each)", "jpegtran", false, Picture::Patches,
     {"jpegtran", "-transpose", "IN_JPG"}, true, 0xC0, "21 21 21", false, VELLOX_SCAN_444, 16, 8},
};

struct Measured {
    std::string name, layout;
    int full[3], reduced[3];
    double psnr[3];
    int channels;
};

std::vector<Measured> &measured()
{
    static std::vector<Measured> m;
    return m;
}

class RealFiles : public ::testing::TestWithParam<EncoderCase> {};

std::string caseName(const ::testing::TestParamInfo<EncoderCase> &info)
{
    std::string s;
    for (const char *p = info.param.name; *p; p++)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

TEST_P(RealFiles, DecodeLikeLibjpegTurbo)
{
    const EncoderCase &c = GetParam();
    const std::string program = vt::find_program(c.argv[0]);
    ASSERT_FALSE(program.empty()) << c.argv[0] << " is not installed (scripts/install-deps.sh test)";

    vt::TempDir dir;
    const int width = 61, height = 45;  // not whole MCUs in any layout
    const Image picture = vt::make_picture(c.picture, width, height, c.grey ? 1 : 3, 17);
    vt::write_pnm(dir / (c.grey ? "in.pgm" : "in.ppm"), picture);
    const std::string inPnm = dir / (c.grey ? "in.pgm" : "in.ppm");
    std::vector<std::string> args;
    for (size_t i = 1; i < c.argv.size(); i++) {
        const std::string &a = c.argv[i];
        args.push_back(a == "IN_PNM" ? inPnm : a == "IN_PNG" ? dir / "in.png" : a == "IN_JPG" ? dir / "in.jpg"
                       : a == "OUT"  ? dir / "out.jpg"
                                     : a);
    }
    if (std::find(c.argv.begin(), c.argv.end(), "IN_PNG") != c.argv.end()) {
        const vt::ToolRun r = vt::run_program(vt::find_program("gm"), {"convert", inPnm, dir / "in.png"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    if (std::find(c.argv.begin(), c.argv.end(), "IN_JPG") != c.argv.end()) {
        const vt::ToolRun r =
            vt::run_program(vt::find_program("ffmpeg"), {"-v", "error", "-y", "-i", inPnm, dir / "in.jpg"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const vt::ToolRun made = c.toStdout ? runTo(program, args, dir / "out.jpg") : vt::run_program(program, args);
    ASSERT_EQ(made.exit_code, 0) << c.argv[0] << ": " << made.err;
    const std::vector<uint8_t> jpeg = vt::read_file(dir / "out.jpg");
    ASSERT_GT(jpeg.size(), 100u);

    // The file is what the case claims, so that the case covers what it says.
    const FrameInfo f = frameInfo(jpeg);
    EXPECT_EQ(f.sof, c.sof);
    ASSERT_EQ(f.hv.size(), c.grey ? 1u : 3u);
    if (c.factors) {
        EXPECT_EQ(factorsText(f), c.factors);
    }
    EXPECT_EQ(f.adobe && f.adobeTransform == 0 && !f.jfif, c.rgb);

    const Image ref = djpeg(dir.path(), dir / "out.jpg");
    ASSERT_EQ(ref.width, f.width) << "djpeg failed";  // jpegtran -transpose swaps the sides

    const vt::VelloxDecode full = vt::decode_vellox(jpeg, false);
    ASSERT_EQ(full.init_status, VELLOX_OK);
    EXPECT_EQ(full.status, VELLOX_DONE);
    EXPECT_EQ(vellox_data_ended_early(), 0);
    if (c.scanType >= 0) {
        EXPECT_EQ(full.desc.scan_type, c.scanType);
        EXPECT_EQ(full.desc.mcu_width, c.mcuW);
        EXPECT_EQ(full.desc.mcu_height, c.mcuH);
    }
    const int hy = c.grey ? 1 : f.hv[0] >> 4, vy = c.grey ? 1 : f.hv[0] & 15;
    EXPECT_EQ(full.desc.mcu_width, 8 * hy);
    EXPECT_EQ(full.desc.mcu_height, 8 * vy);

    // The end-to-end tolerances for the picture kind; those of quality 100
    // where a quantiser of 1 occurs (prescaled with 4 fractional bits).
    const vellox_e2e::Case like{vt::Layout::S444, c.picture, f.minQuant <= 1 ? 100 : 75, 0, 0, false, f.width,
                                f.height, 1};
    const vt::Comparison cmp = vt::compare(full.image, ref);
    EXPECT_EQ(vellox_e2e::check_within(full.image, ref, vellox_e2e::full_tolerance(like)), "");

    const vt::VelloxDecode reduced = vt::decode_vellox(jpeg, true);
    EXPECT_EQ(reduced.status, VELLOX_DONE);
    const Image reducedRef = vt::reduced_reference(jpeg, c.rgb);
    ASSERT_GT(reducedRef.width, 0);
    const vt::Comparison rcmp = vt::compare(reduced.image, reducedRef);
    EXPECT_EQ(vellox_e2e::check_within(reduced.image, reducedRef, vellox_e2e::reduced_tolerance(like)), "");

    Measured m{c.name, factorsText(f) + (f.sof == 0xC1 ? " SOF1" : "") + (c.rgb ? " RGB" : ""), {}, {}, {},
               full.image.channels};
    for (int k = 0; k < 3; k++) {
        m.full[k] = cmp.max_diff[static_cast<size_t>(k)];
        m.reduced[k] = rcmp.max_diff[static_cast<size_t>(k)];
        m.psnr[k] = cmp.psnr[static_cast<size_t>(k)];
    }
    measured().push_back(m);

    // Without its end-of-image marker: the same picture, nothing ended early.
    const std::vector<uint8_t> noEoi(jpeg.begin(), jpeg.end() - 2);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const vt::VelloxDecode open = vt::decode_vellox(noEoi, false);
    EXPECT_EQ(open.status, VELLOX_DONE);
    EXPECT_EQ(vellox_data_ended_early(), 0);
    EXPECT_TRUE(open.image == full.image);

    // Cut in the middle of the scan, an end-of-image marker appended: what
    // decodes is flagged.
    size_t scanStart = 0;
    for (const vt::Segment &s : vt::header_segments(jpeg))
        if (s.code == 0xDA)
            scanStart = s.offset + 4 + s.payload.size();
    ASSERT_GT(scanStart, 0u);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>((scanStart + jpeg.size()) / 2));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    for (bool r : {false, true}) {
        const vt::VelloxDecode d = vt::decode_vellox(cut, r);
        ASSERT_EQ(d.init_status, VELLOX_OK);
        EXPECT_NE(vellox_data_ended_early(), 0) << (r ? "reduced" : "full") << ", status " << int(d.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, RealFiles, ::testing::ValuesIn(kCases), caseName);

// The figures for the record, printed once every case has run: largest
// difference per channel and PSNR of full decoding against djpeg, largest
// difference of reduced decoding against the block means.
class Report : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::printf("\n%-48s %-16s %-14s %-20s %-12s\n", "file", "factors", "max R/G/B", "PSNR R/G/B (dB)",
                    "reduced max");
        for (const Measured &m : measured()) {
            char full[32], psnr[48], red[32];
            if (m.channels == 1) {
                std::snprintf(full, sizeof full, "%d", m.full[0]);
                std::snprintf(psnr, sizeof psnr, "%.1f", m.psnr[0]);
                std::snprintf(red, sizeof red, "%d", m.reduced[0]);
            } else {
                std::snprintf(full, sizeof full, "%d/%d/%d", m.full[0], m.full[1], m.full[2]);
                std::snprintf(psnr, sizeof psnr, "%.1f/%.1f/%.1f", m.psnr[0], m.psnr[1], m.psnr[2]);
                std::snprintf(red, sizeof red, "%d/%d/%d", m.reduced[0], m.reduced[1], m.reduced[2]);
            }
            std::printf("%-48s %-16s %-14s %-20s %-12s\n", m.name.c_str(), m.layout.c_str(), full, psnr, red);
        }
    }
};

const ::testing::Environment *const kReport = ::testing::AddGlobalTestEnvironment(new Report);

}  // namespace
