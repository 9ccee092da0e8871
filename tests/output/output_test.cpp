// The display output: the scales 1/2, 1/4 and 1/8, the packed formats and
// skipped MCUs, through the public operations only.
//
// Every file is decoded at every scale in every output format, and the
// formats are held against one another MCU by MCU: both RGB565 formats are
// RGB888 cut to 5, 6 and 5 bits; RGB888 holds the planes' pixels of a
// greyscale or RGB file, and of a YCbCr file the planes' red and blue and,
// wherever the planes' clamp between green's two corrections cannot have
// acted, their green (packed, every channel is clamped once); grey is the
// planes' red bytes for a greyscale file, the planes of the same file with
// its chroma dropped by jpegtran for a YCbCr file, and the BT.601 integer
// luma of the RGB888 pixels for an RGB file. The planes at full size are
// what the rest of the suite holds against libjpeg-turbo; the scales 1/2
// and 1/4 are held against libjpeg-turbo's own reduced decode (djpeg -scale
// 1/n -nosmooth -dct int), and RGB888 of saturated test patterns against
// libjpeg-turbo's full decode, every channel within what red and blue met
// before the packed formats clamped green once. A decode that skips MCUs
// must consume the input exactly as one that decodes them all and give the
// same pixels for every MCU it does decode. The output buffer lies on a
// 4-byte boundary, as vellox.h promises.
//
// The files: the targets' photo-like pictures in every layout (every file
// 45 x 37, with and without restarts, one cut short), libjpeg-turbo's files
// of odd sizes down to 1 x 1, photo-like pictures from tools/make_photo.py,
// the files of ffmpeg, guetzli, libvips, ImageMagick and GraphicsMagick, and
// saturated test patterns drawn by ffmpeg and ImageMagick and encoded by
// cjpeg, all made as the program runs. One CTest entry runs every case, so
// that each file is made once; the PSNR and saturated-colour tables are
// printed at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "byte_supplier.h"
#include "decode_run.h"
#include "files.h"
#include "jpeg_facts.h"
#include "jpeg_support.h"
#include "packed_pixels.h"
#include "tool_runner.h"
#include "vellox.h"

namespace {

namespace vt = vellox_test;
using vt::Bytes;
using vt::Image;

// ---------------------------------------------------------------------------
// The options

const uint8_t kScales[] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8};
const uint8_t kFormats[] = {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE,
                            VELLOX_OUT_GREY};

int denominator(uint8_t options)
{
    switch (options & 3) {
    case VELLOX_SCALE_1_2: return 2;
    case VELLOX_SCALE_1_4: return 4;
    case VELLOX_SCALE_1_8: return 8;
    default: return 1;
    }
}

// Bytes of a packed pixel; 0 for the planes.
int bytesPerPixel(uint8_t options) { return static_cast<int>(vt::packed_pixel_bytes(options)); }

std::string optionsName(uint8_t options)
{
    static const char *const formats[] = {"planes", "RGB888", "RGB565", "RGB565_BE", "grey"};
    return "1/" + std::to_string(denominator(options)) + " " + formats[(options >> 2) & 7];
}

// ---------------------------------------------------------------------------
// What a file's headers say, read without the decoder

struct Geometry {
    int width = 0, height = 0;
    int mcuWidth = 0, mcuHeight = 0;
    int colour = -1;  // VELLOX_COLOUR_*
    int restartInterval = 0;
    int scanType = -1;
};

Geometry geometryOf(const Bytes &jpeg)
{
    Geometry g;
    bool jfif = false, adobe0 = false;
    std::vector<uint8_t> ids, hv;
    for (const vt::Segment &s : vt::header_segments(jpeg)) {
        const Bytes &p = s.payload;
        if ((s.code == 0xC0 || s.code == 0xC1) && p.size() >= 6) {
            g.height = p[1] << 8 | p[2];
            g.width = p[3] << 8 | p[4];
            for (size_t c = 0; c < p[5] && 8 + 3 * c < p.size(); c++) {
                ids.push_back(p[6 + 3 * c]);
                hv.push_back(p[7 + 3 * c]);
            }
        } else if (s.code == 0xDD && p.size() >= 2) {
            g.restartInterval = p[0] << 8 | p[1];
        } else if (s.code == 0xE0 && p.size() >= 5 && std::memcmp(p.data(), "JFIF", 5) == 0) {
            jfif = true;
        } else if (s.code == 0xEE && p.size() >= 12 && std::memcmp(p.data(), "Adobe", 5) == 0) {
            adobe0 = p[11] == 0;
        }
    }
    if (hv.size() == 1) {
        g.mcuWidth = g.mcuHeight = 8;  // one component is coded block by block
        g.colour = VELLOX_COLOUR_GREY;
        g.scanType = VELLOX_SCAN_GRAY;
    } else if (hv.size() == 3) {
        int hmax = 1, vmax = 1;
        for (uint8_t f : hv) {
            hmax = std::max(hmax, f >> 4);
            vmax = std::max(vmax, f & 15);
        }
        g.mcuWidth = 8 * hmax;
        g.mcuHeight = 8 * vmax;
        const bool rgbIds = ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B';
        g.colour = adobe0 || (rgbIds && !jfif) ? VELLOX_COLOUR_RGB : VELLOX_COLOUR_YCBCR;
        // Chroma resolution: luma's factors over chroma's.
        const int h = (hv[0] >> 4) / std::max(1, hv[1] >> 4), v = (hv[0] & 15) / std::max(1, hv[1] & 15);
        g.scanType = g.colour == VELLOX_COLOUR_RGB ? VELLOX_SCAN_444
                     : h == 2 && v == 2             ? VELLOX_SCAN_420
                     : h == 2                       ? VELLOX_SCAN_422
                     : v == 2                       ? VELLOX_SCAN_440
                                                    : VELLOX_SCAN_444;
    }
    return g;
}

// ---------------------------------------------------------------------------
// One decode, call by call

// Each call as the kit's driver records it (decode_run.h), the pixels of a
// decoded MCU in `output` (see mcuPixels).
using Call = vt::McuCall;

// A run of the kit's driver with what this file reads it by: the options,
// the geometry the headers give, and the call after the end (where one was
// made) appended to `calls`.
struct Decoded : vt::DecodeRun {
    uint8_t options = 0;
    Geometry geometry;
    // calls: up to the first status other than VELLOX_OK, and one call more
};

// The decoded MCU's pixels at the run's scale, out_mcu_width x
// out_mcu_height of them row by row, edge pixels included: for the planes
// R, G, B (R alone for a greyscale file) read from the 8x8 slots, a block's
// pixels in the top-left corner of its slot; for a packed format the bytes
// of each row.
Bytes mcuPixels(const vellox_image_desc &d, uint8_t options, const Geometry &g)
{
    const int n = denominator(options), side = 8 / n;
    const int w = g.mcuWidth / n, h = g.mcuHeight / n;
    const int bpp = bytesPerPixel(options);
    Bytes out;
    for (int y = 0; y < h; y++) {
        if (bpp) {
            const uint8_t *row = d.mcu_pixels + static_cast<ptrdiff_t>(y) * d.mcu_stride;
            out.insert(out.end(), row, row + w * bpp);
            continue;
        }
        for (int x = 0; x < w; x++) {
            const int i = x / side * 64 + y / side * 128 + y % side * 8 + x % side;
            out.push_back(d.mcu_buf_r[i]);
            if (g.colour != VELLOX_COLOUR_GREY) {
                out.push_back(d.mcu_buf_g[i]);
                out.push_back(d.mcu_buf_b[i]);
            }
        }
    }
    return out;
}

// The descriptor against the file's headers and the options; false when it
// cannot be used to read the output.
bool checkDescriptor(const Decoded &r)
{
    const vellox_image_desc &d = r.desc;
    const Geometry &g = r.geometry;
    const int n = denominator(r.options), bpp = bytesPerPixel(r.options);
    const std::string where = optionsName(r.options);
    EXPECT_EQ(d.width, g.width) << where;
    EXPECT_EQ(d.height, g.height) << where;
    EXPECT_EQ(d.mcu_width, g.mcuWidth) << where;
    EXPECT_EQ(d.mcu_height, g.mcuHeight) << where;
    EXPECT_EQ(d.mcus_per_row, (g.width + g.mcuWidth - 1) / g.mcuWidth) << where;
    EXPECT_EQ(d.mcus_per_col, (g.height + g.mcuHeight - 1) / g.mcuHeight) << where;
    EXPECT_EQ(d.scan_type, g.scanType) << where;
    EXPECT_EQ(d.comps, g.colour == VELLOX_COLOUR_GREY ? 1 : 3) << where;
    EXPECT_EQ(d.colour, g.colour) << where;
    EXPECT_EQ(d.restart_interval, g.restartInterval) << where;
    EXPECT_EQ(d.out_width, (g.width + n - 1) / n) << where;
    EXPECT_EQ(d.out_height, (g.height + n - 1) / n) << where;
    EXPECT_EQ(d.out_mcu_width, g.mcuWidth / n) << where;
    EXPECT_EQ(d.out_mcu_height, g.mcuHeight / n) << where;
    // The buffer is aligned for the widest pixel it holds (vellox.h), so
    // that a caller may read RGB565 pixels as 16-bit words.
    const void *const buffer = bpp ? static_cast<const void *>(d.mcu_pixels) : d.mcu_buf_r;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 4, 0u) << where << ": the output buffer at " << buffer;
    if (bpp) {
        EXPECT_NE(d.mcu_pixels, nullptr) << where;
        EXPECT_EQ(d.mcu_stride, g.mcuWidth / n * bpp) << where;
        EXPECT_EQ(d.mcu_buf_r, nullptr) << where;
        EXPECT_EQ(d.mcu_buf_g, nullptr) << where;
        EXPECT_EQ(d.mcu_buf_b, nullptr) << where;
        return d.mcu_pixels && d.mcu_stride >= g.mcuWidth / n * bpp && d.mcu_stride * (g.mcuHeight / n) <= 768;
    }
    EXPECT_EQ(d.mcu_pixels, nullptr) << where;
    EXPECT_NE(d.mcu_buf_r, nullptr) << where;
    EXPECT_NE(d.mcu_buf_g, nullptr) << where;
    EXPECT_NE(d.mcu_buf_b, nullptr) << where;
    return d.mcu_buf_r && d.mcu_buf_g && d.mcu_buf_b;
}

using vt::SkipPattern;

// Decodes `jpeg` with `options`, served `chunk` bytes at a time; MCUs are
// skipped where `skip` holds, and the decode stops after MCU `stopAfter`
// (counted from 0) where one is given.
Decoded decode(const Bytes &jpeg, uint8_t options, size_t chunk = 252, const SkipPattern &skip = nullptr,
               size_t stopAfter = SIZE_MAX)
{
    Decoded r;
    r.options = options;
    r.geometry = geometryOf(jpeg);
    vt::RunSetup setup;
    setup.options = options;
    setup.chunk = chunk;
    setup.skip = skip;
    setup.stopAfter = stopAfter == SIZE_MAX ? SIZE_MAX : stopAfter + 1;
    setup.readOutput = [options, g = r.geometry](const vellox_image_desc &d) { return mcuPixels(d, options, g); };
    vt::Decoder decoder(jpeg, setup);
    decoder.start();
    static_cast<vt::DecodeRun &>(r) = decoder.record();
    if (r.init != VELLOX_OK || !checkDescriptor(r))
        return r;
    static_cast<vt::DecodeRun &>(r) = decoder.finish();
    // One call past the first status other than VELLOX_OK, to see that the
    // end stays the end.
    if (r.calledAfterEnd)
        r.calls.push_back(r.afterEnd);
    return r;
}

// The run's MCUs placed into a picture of out_width x out_height pixels of
// `channels` bytes (the bytes of one pixel in its MCUs).
Image assemble(const Decoded &r, int channels)
{
    const vellox_image_desc &d = r.desc;
    const int n = denominator(r.options);
    const int w = r.geometry.mcuWidth / n, h = r.geometry.mcuHeight / n;
    Image img((r.geometry.width + n - 1) / n, (r.geometry.height + n - 1) / n, channels);
    size_t mcu = 0;
    for (const Call &c : r.calls) {
        if (c.status != VELLOX_OK)
            break;
        const size_t at = mcu++;
        if (c.skipped || d.mcus_per_row <= 0)
            continue;
        const int x0 = static_cast<int>(at % static_cast<size_t>(d.mcus_per_row)) * w;
        const int y0 = static_cast<int>(at / static_cast<size_t>(d.mcus_per_row)) * h;
        for (int y = 0; y < h && y0 + y < img.height; y++)
            for (int x = 0; x < w && x0 + x < img.width; x++)
                for (int k = 0; k < channels; k++)
                    img.at(x0 + x, y0 + y, k) = c.output[static_cast<size_t>((y * w + x) * channels + k)];
    }
    return img;
}

// ---------------------------------------------------------------------------
// The pixel relations, from the formats' definitions

// The packed formats from the planes' pixels and from RGB888's (the kit's
// packed_pixels.h).
using vt::planes_as_rgb;
using vt::rgb_luma;
using vt::rgb_to_565;

// What the planes' clamp between green's two corrections can have done to a
// YCbCr pixel of luma y whose blue is b in the planes: kNever, kBelow (green
// less its Cb offset fell under 0), kAbove (over 255), or kMaybe. Blue is
// luma plus 1.772 (Cb - 128), the decoder's offset lying 1.2 below to 0.2
// above that (colour_test holds it there), which bounds Cb, or bounds it one
// way where blue is clamped; green's Cb offset is 0.344136 (Cb - 128), the
// decoder's 1.05 below to 0.05 above.
enum class GreenClamp { kNever, kBelow, kAbove, kMaybe };

GreenClamp greenClampAt(int y, int b)
{
    double lo = (b - y - 0.2) / 1.772, hi = (b - y + 1.2) / 1.772;  // Cb - 128
    if (b == 0)
        lo = -128;
    if (b == 255)
        hi = 127;
    lo = std::max(lo, -128.0);
    hi = std::min(hi, 127.0);
    const double least = y - 0.344136 * hi - 0.05, most = y - 0.344136 * lo + 1.05;  // y less the Cb offset
    if (least > -1 && most < 256)
        return GreenClamp::kNever;
    if (most < 0)
        return GreenClamp::kBelow;
    if (least > 255)
        return GreenClamp::kAbove;
    return GreenClamp::kMaybe;
}

// The YCbCr pixels where RGB888's green was held to the planes' (equal),
// where it was held to one side of it, and where neither could be said.
struct GreenTally {
    long equal = 0, sided = 0, open = 0;
};

// RGB888's pixels against the planes' (both R, G, B a pixel, row by row)
// and the luma of the same pixels (the grey output of a YCbCr file).
::testing::AssertionResult packedHoldsThePlanes(const Bytes &rgb888, const Bytes &planes, const Bytes &luma,
                                                int colour, GreenTally *tally)
{
    const Bytes rgb = planes_as_rgb(planes, colour);
    if (rgb888.size() != rgb.size())
        return ::testing::AssertionFailure() << rgb888.size() << " bytes, the planes " << rgb.size();
    if (colour != VELLOX_COLOUR_YCBCR) {
        if (rgb888 != rgb)
            return ::testing::AssertionFailure() << "not the planes' pixels";
        return ::testing::AssertionSuccess();
    }
    if (luma.size() * 3 != rgb.size())
        return ::testing::AssertionFailure() << luma.size() << " luma samples for " << rgb.size() / 3 << " pixels";
    for (size_t i = 0; i < luma.size(); i++) {
        const uint8_t *p = &rgb888[3 * i], *q = &rgb[3 * i];
        if (p[0] != q[0] || p[2] != q[2])
            return ::testing::AssertionFailure() << "pixel " << i << ": red or blue " << int{p[0]} << ", " << int{p[2]}
                                                 << ", the planes' " << int{q[0]} << ", " << int{q[2]};
        const GreenClamp c = greenClampAt(luma[i], q[2]);
        const bool held = c == GreenClamp::kNever   ? p[1] == q[1]
                          : c == GreenClamp::kBelow ? p[1] <= q[1]
                          : c == GreenClamp::kAbove ? p[1] >= q[1]
                                                    : true;
        if (!held)
            return ::testing::AssertionFailure() << "pixel " << i << " (luma " << int{luma[i]} << ", blue " << int{q[2]}
                                                 << "): green " << int{p[1]} << ", the planes' " << int{q[1]};
        (c == GreenClamp::kNever ? tally->equal : c == GreenClamp::kMaybe ? tally->open : tally->sided)++;
    }
    return ::testing::AssertionSuccess();
}

// Two runs consumed the input alike: the same statuses, callback calls,
// input positions and ended-early flags, call by call.
void expectSameConsumption(const Decoded &a, const Decoded &b, const std::string &what)
{
    ASSERT_EQ(a.init, b.init) << what;
    EXPECT_EQ(a.initCalls, b.initCalls) << what;
    ASSERT_EQ(a.calls.size(), b.calls.size()) << what;
    for (size_t i = 0; i < a.calls.size(); i++) {
        ASSERT_EQ(a.calls[i].status, b.calls[i].status) << what << ", MCU " << i;
        ASSERT_EQ(a.calls[i].calls, b.calls[i].calls) << what << ", MCU " << i;
        ASSERT_EQ(a.calls[i].position, b.calls[i].position) << what << ", MCU " << i;
        ASSERT_EQ(a.calls[i].endedEarly, b.calls[i].endedEarly) << what << ", MCU " << i;
    }
}

// ---------------------------------------------------------------------------
// Programs and the files made with them

std::string sourceDir()
{
    const char *dir = std::getenv("VELLOX_SOURCE_DIR");
    return dir ? dir : VELLOX_SOURCE_DIR_DEFAULT;
}

// The files the program makes live here until it ends.
vt::TempDir &workDir()
{
    static vt::TempDir dir;
    return dir;
}

// Runs `program` (found on PATH) with `args`; the standard output goes to
// `stdoutPath` where one is given. Empty error text on success.
std::string runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &stdoutPath = "")
{
    const std::string path = vt::find_program(program);
    if (path.empty())
        return program + " is not installed (scripts/install-deps.sh test)";
    if (!stdoutPath.empty())
        vt::write_file(stdoutPath, std::string());  // the runner opens it, it does not create it
    const vt::ToolRun r = vt::run_program(path, args, "/dev/null", stdoutPath);
    return r.exit_code == 0 ? "" : program + " failed: " + r.err;
}

// A photo-like picture from tools/make_photo.py, 77 x 61, in `sampling`
// (grey, 1x1, 2x1, 1x2, 2x2, or 1x1 with `rgb`), and the drawn picture as
// PPM (PGM for grey) beside it.
struct Photo {
    std::string jpeg, pnm;
};

Photo photo(const std::string &sampling, bool rgb = false)
{
    const std::string stem = workDir() / ("photo-" + sampling + (rgb ? "-rgb" : ""));
    Photo p{stem + ".jpg", stem + (sampling == "grey" ? ".pgm" : ".ppm")};
    if (!std::filesystem::exists(p.jpeg)) {
        std::vector<std::string> args = {sourceDir() + "/tools/make_photo.py", p.jpeg, "--width", "77", "--height",
                                         "61", "--quality", "85", "--seed", "5", "--sampling", sampling, "--ppm",
                                         p.pnm};
        if (rgb)
            args.push_back("--rgb");
        const std::string error = runProgram("python3", args);
        EXPECT_EQ(error, "");
    }
    return p;
}

// ---------------------------------------------------------------------------
// The files

struct FileCase {
    const char *name;
    std::function<Bytes()> make;
};

Bytes targetFile(const char *name)
{
    return vt::read_file(sourceDir() + "/targets/files/" + name);
}

Bytes encoded(vt::Layout layout, int width, int height, int restart = 0, bool rgb = false,
              std::array<uint8_t, 6> sampling = {})
{
    vt::EncodeOptions o;
    o.layout = layout;
    o.quality = 80;
    o.restart_mcus = restart;
    o.rgb = rgb;
    o.sampling = sampling;
    return vt::encode(vt::make_picture(vt::Picture::Busy, width, height, 3, 11), o);
}

Bytes photoFile(const std::string &sampling, bool rgb = false)
{
    return vt::read_file(photo(sampling, rgb).jpeg);
}

// A file of another encoder, made from the photo-like picture; IN stands
// for the picture (PNG for guetzli), OUT for the file written; `toStdout`
// where the program writes to its standard output.
Bytes encoderFile(const std::string &name, bool grey, std::vector<std::string> argv, bool toStdout = false)
{
    const Photo p = photo(grey ? "grey" : "1x1");
    const std::string out = workDir() / (name + ".jpg");
    const std::string png = p.pnm + ".png";
    for (std::string &a : argv) {
        if (a == "IN")
            a = p.pnm;
        else if (a == "IN_PNG")
            a = png;
        else if (a == "OUT")
            a = out;
    }
    if (std::find(argv.begin(), argv.end(), png) != argv.end() && !std::filesystem::exists(png)) {
        EXPECT_EQ(runProgram("gm", {"convert", p.pnm, png}), "");
    }
    const std::string program = argv[0];
    argv.erase(argv.begin());
    const std::string error = runProgram(program, argv, toStdout ? out : "");
    EXPECT_EQ(error, "") << name;
    return vt::read_file(out);
}

// A saturated test pattern, drawn as PPM by another program:
//   testsrc    ffmpeg -f lavfi -i testsrc=size=160x120:rate=1 -frames:v 1
//              (its colour bars, gradient, colour wheel and digits)
//   bars       convert -size 16x48 xc:#FFFFFF xc:#FFFF00 xc:#00FFFF xc:#00FF00
//              xc:#FF00FF xc:#FF0000 xc:#0000FF xc:#000000 +append (ImageMagick,
//              the full-level colour bars)
//   primaries  convert -size 24x24 xc:#FF0000 xc:#00FF00 xc:#0000FF +append
// and encoded by cjpeg -quality Q -sample S (1x1, 2x1 or 2x2).
std::string patternPicture(const std::string &name)
{
    const std::string ppm = workDir() / ("pattern-" + name + ".ppm");
    if (std::filesystem::exists(ppm))
        return ppm;
    std::string error;
    if (name == "testsrc") {
        error = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1",
                                      "-frames:v", "1", ppm});
    } else if (name == "bars") {
        error = runProgram("convert", {"-size", "16x48", "xc:#FFFFFF", "xc:#FFFF00", "xc:#00FFFF", "xc:#00FF00",
                                       "xc:#FF00FF", "xc:#FF0000", "xc:#0000FF", "xc:#000000", "+append", ppm});
    } else {
        error = runProgram("convert", {"-size", "24x24", "xc:#FF0000", "xc:#00FF00", "xc:#0000FF", "+append", ppm});
    }
    EXPECT_EQ(error, "") << name;
    return ppm;
}

Bytes patternFile(const std::string &name, const std::string &sampling, int quality)
{
    const std::string jpeg = workDir() / ("pattern-" + name + "-" + sampling + "-q" + std::to_string(quality) + ".jpg");
    if (!std::filesystem::exists(jpeg)) {
        const std::string error = runProgram(
            "cjpeg", {"-quality", std::to_string(quality), "-sample", sampling, patternPicture(name)}, jpeg);
        EXPECT_EQ(error, "") << jpeg;
    }
    return vt::read_file(jpeg);
}

// The first `keep` bytes of `jpeg`, an end-of-image marker appended when
// `eoi` is set.
Bytes cut(const Bytes &jpeg, size_t keep, bool eoi)
{
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(std::min(keep, jpeg.size())));
    if (eoi)
        out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

using vt::Layout;

const FileCase kFiles[] = {
    // The targets' 45 x 37 pictures: every layout, restarts every 2 MCUs,
    // the layouts of ffmpeg, ImageMagick and cjpeg -rgb, and a cut file.
    {"photo_grey", [] { return targetFile("photo-grey.jpg"); }},
    {"photo_grey_restarts", [] { return targetFile("photo-grey-restarts.jpg"); }},
    {"photo_grey_2x2", [] { return targetFile("photo-grey-2x2.jpg"); }},
    {"photo_444", [] { return targetFile("photo-444.jpg"); }},
    {"photo_444_restarts", [] { return targetFile("photo-444-restarts.jpg"); }},
    {"photo_444_tall", [] { return targetFile("photo-444-tall.jpg"); }},
    {"photo_422", [] { return targetFile("photo-422.jpg"); }},
    {"photo_422_restarts", [] { return targetFile("photo-422-restarts.jpg"); }},
    {"photo_422_tall", [] { return targetFile("photo-422-tall.jpg"); }},
    {"photo_422_tall_restarts", [] { return targetFile("photo-422-tall-restarts.jpg"); }},
    {"photo_422_truncated", [] { return targetFile("photo-422-truncated.jpg"); }},
    {"photo_440", [] { return targetFile("photo-440.jpg"); }},
    {"photo_440_restarts", [] { return targetFile("photo-440-restarts.jpg"); }},
    {"photo_440_8blocks", [] { return targetFile("photo-440-8blocks.jpg"); }},
    {"photo_420", [] { return targetFile("photo-420.jpg"); }},
    {"photo_420_restarts", [] { return targetFile("photo-420-restarts.jpg"); }},
    {"photo_420_q97_optimized", [] { return targetFile("photo-420-q97-optimized.jpg"); }},
    {"photo_rgb", [] { return targetFile("photo-rgb.jpg"); }},
    // Odd sizes: one pixel, one-pixel strips both ways, sides that are no
    // multiple of 16, restarts after every MCU.
    {"gray_1x1", [] { return encoded(Layout::Gray, 1, 1); }},
    {"444_1x1", [] { return encoded(Layout::S444, 1, 1); }},
    {"420_1x1", [] { return encoded(Layout::S420, 1, 1); }},
    {"gray_1x37", [] { return encoded(Layout::Gray, 1, 37); }},
    {"422_1x37", [] { return encoded(Layout::S422, 1, 37); }},
    {"440_1x37", [] { return encoded(Layout::S440, 1, 37); }},
    {"420_1x37", [] { return encoded(Layout::S420, 1, 37); }},
    {"gray_41x1", [] { return encoded(Layout::Gray, 41, 1); }},
    {"444_41x1", [] { return encoded(Layout::S444, 41, 1); }},
    {"422_41x1", [] { return encoded(Layout::S422, 41, 1); }},
    {"440_41x1", [] { return encoded(Layout::S440, 41, 1); }},
    {"420_41x1", [] { return encoded(Layout::S420, 41, 1); }},
    {"444_17x9_rst1", [] { return encoded(Layout::S444, 17, 9, 1); }},
    {"422_33x15_rst1", [] { return encoded(Layout::S422, 33, 15, 1); }},
    {"440_15x33_rst3", [] { return encoded(Layout::S440, 15, 33, 3); }},
    {"420_35x19_rst1", [] { return encoded(Layout::S420, 35, 19, 1); }},
    {"gray_23x13_rst5", [] { return encoded(Layout::Gray, 23, 13, 5); }},
    {"rgb_3x5", [] { return encoded(Layout::S444, 3, 5, 0, true); }},
    {"rgb_2x1_factors_37x11_rst2", [] { return encoded(Layout::S444, 37, 11, 2, true, {2, 1, 2, 1, 2, 1}); }},
    // Cut in the scan, with and without an end-of-image marker after the cut.
    {"420_cut_eoi", [] { const Bytes j = encoded(Layout::S420, 48, 40, 2); return cut(j, j.size() * 2 / 3, true); }},
    {"444_cut", [] { const Bytes j = encoded(Layout::S444, 40, 24); return cut(j, j.size() / 2, false); }},
    // Photo-like pictures, 77 x 61, quality 85.
    {"make_photo_grey", [] { return photoFile("grey"); }},
    {"make_photo_444", [] { return photoFile("1x1"); }},
    {"make_photo_422", [] { return photoFile("2x1"); }},
    {"make_photo_440", [] { return photoFile("1x2"); }},
    {"make_photo_420", [] { return photoFile("2x2"); }},
    {"make_photo_rgb", [] { return photoFile("1x1", true); }},
    // Other encoders' files of the same pictures.
    {"ffmpeg_default", [] { return encoderFile("ffmpeg_default", false, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "OUT"}); }},
    {"ffmpeg_yuvj422p", [] { return encoderFile("ffmpeg_yuvj422p", false, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-pix_fmt", "yuvj422p", "OUT"}); }},
    {"ffmpeg_yuvj420p", [] { return encoderFile("ffmpeg_yuvj420p", false, {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-pix_fmt", "yuvj420p", "OUT"}); }},
    {"guetzli_colour", [] { return encoderFile("guetzli_colour", false, {"guetzli", "--quality", "90", "IN_PNG", "OUT"}); }},
    {"guetzli_grey", [] { return encoderFile("guetzli_grey", true, {"guetzli", "--quality", "90", "IN_PNG", "OUT"}); }},
    {"vips_default", [] { return encoderFile("vips_default", false, {"vips", "jpegsave", "IN", "OUT"}); }},
    {"vips_grey", [] { return encoderFile("vips_grey", true, {"vips", "jpegsave", "IN", "OUT"}); }},
    {"imagemagick_2x1", [] { return encoderFile("imagemagick_2x1", false, {"convert", "IN", "-sampling-factor", "2x1", "OUT"}); }},
    {"imagemagick_grey_2x2", [] { return encoderFile("imagemagick_grey_2x2", true, {"convert", "IN", "-sampling-factor", "2x2", "OUT"}); }},
    {"graphicsmagick_default", [] { return encoderFile("graphicsmagick_default", false, {"gm", "convert", "IN", "OUT"}); }},
    {"cjpeg_rgb_restarts", [] { return encoderFile("cjpeg_rgb_restarts", false, {"cjpeg", "-rgb", "-restart", "3B", "IN"}, true); }},
    // Saturated test patterns, where the planes' clamp between green's two
    // corrections acts.
    {"pattern_testsrc_420_q75", [] { return patternFile("testsrc", "2x2", 75); }},
    {"pattern_testsrc_422_q95", [] { return patternFile("testsrc", "2x1", 95); }},
    {"pattern_bars_444_q100", [] { return patternFile("bars", "1x1", 100); }},
    {"pattern_primaries_420_q90", [] { return patternFile("primaries", "2x2", 90); }},
};

// Each file made once, on first use.
const Bytes &fileBytes(const FileCase &f)
{
    static std::map<std::string, Bytes> made;
    auto it = made.find(f.name);
    if (it == made.end())
        it = made.emplace(f.name, f.make()).first;
    return it->second;
}

const FileCase &fileNamed(const std::string &name)
{
    for (const FileCase &f : kFiles)
        if (name == f.name)
            return f;
    std::abort();
}

// The same file with its chroma dropped, losslessly (jpegtran -grayscale):
// its planes are the luma of the colour file.
Bytes greyTwin(const FileCase &f)
{
    const std::string in = workDir() / (std::string(f.name) + ".colour.jpg");
    const std::string out = workDir() / (std::string(f.name) + ".grey.jpg");
    vt::write_file(in, fileBytes(f));
    const std::string error = runProgram("jpegtran", {"-grayscale", in}, out);
    EXPECT_EQ(error, "") << f.name;
    return vt::read_file(out);
}

void PrintTo(const FileCase &f, std::ostream *os)
{
    *os << f.name;
}

std::string fileCaseName(const ::testing::TestParamInfo<FileCase> &info)
{
    return info.param.name;
}

// ---------------------------------------------------------------------------
// Options

// The options byte is a scale or-ed with a format, nothing else: every
// other value is refused before anything is read, with the descriptor
// cleared and no image open.
TEST(Options, OnlyAScaleWithAFormatIsAccepted)
{
    const Bytes &jpeg = fileBytes(fileNamed("photo_420_restarts"));
    std::vector<bool> valid(256, false);
    for (uint8_t s : kScales)
        for (uint8_t f : kFormats)
            valid[s | f] = true;
    for (int options = 0; options < 256; options++) {
        SCOPED_TRACE("options 0x" + std::to_string(options));
        vt::MemoryInput in(jpeg);
        vellox_image_desc d;
        std::memset(&d, 0xA5, sizeof d);
        const vellox_status s = vellox_decode_init(&d, vt::MemoryInput::callback, &in, static_cast<uint8_t>(options));
        if (valid[static_cast<size_t>(options)]) {
            EXPECT_EQ(s, VELLOX_OK);
            EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
            continue;
        }
        EXPECT_EQ(s, VELLOX_BAD_OPTIONS);
        EXPECT_EQ(in.calls(), 0u) << "input read";
        const vellox_image_desc zero{};
        EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0) << "descriptor not cleared";
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(vellox_skip_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(in.calls(), 0u) << "input read";
    }
}

// ---------------------------------------------------------------------------
// The formats against the planes, at every scale

class Relations : public ::testing::TestWithParam<FileCase> {};

TEST_P(Relations, EveryFormatHoldsThePlanesPixels)
{
    const Bytes &jpeg = fileBytes(GetParam());
    ASSERT_GT(jpeg.size(), 100u);
    const Geometry g = geometryOf(jpeg);
    ASSERT_GT(g.width, 0);
    const Decoded reference = decode(jpeg, VELLOX_SCALE_1_1 | VELLOX_OUT_PLANES);
    ASSERT_EQ(reference.init, VELLOX_OK);
    ASSERT_GE(reference.calls.size(), 2u);
    const bool complete =
        reference.calls[reference.calls.size() - 2].status == VELLOX_DONE && !reference.calls.back().endedEarly;
    std::printf("%s: %dx%d, %d MCUs decoded, final status %d, ended early %d\n", GetParam().name, g.width, g.height,
                static_cast<int>(reference.calls.size() - 2) + (complete ? 1 : 0),
                reference.calls[reference.calls.size() - 2].status, reference.calls.back().endedEarly);
    // jpegtran refuses a cut file; the luma of the whole ones is compared.
    const Bytes twin = g.colour == VELLOX_COLOUR_YCBCR && complete ? greyTwin(GetParam()) : Bytes();
    GreenTally tally;

    for (uint8_t scale : kScales) {
        std::map<uint8_t, Decoded> runs;
        for (uint8_t format : kFormats) {
            runs[format] = decode(jpeg, scale | format);
            // Every scale and format reads the input as the full-size planes do.
            expectSameConsumption(runs[format], reference, optionsName(scale | format));
        }
        if (HasFatalFailure())
            return;
        const Decoded &planes = runs[VELLOX_OUT_PLANES];
        for (size_t i = 0; i < planes.calls.size(); i++) {
            if (planes.calls[i].status != VELLOX_OK)
                break;
            const std::string where = "1/" + std::to_string(denominator(scale)) + ", MCU " + std::to_string(i);
            const Bytes &rgb = runs[VELLOX_OUT_RGB888].calls[i].output, &grey = runs[VELLOX_OUT_GREY].calls[i].output;
            ASSERT_TRUE(packedHoldsThePlanes(rgb, planes.calls[i].output, grey, g.colour, &tally))
                << where << ": RGB888";
            ASSERT_EQ(runs[VELLOX_OUT_RGB565].calls[i].output, rgb_to_565(rgb, false)) << where << ": RGB565";
            ASSERT_EQ(runs[VELLOX_OUT_RGB565_BE].calls[i].output, rgb_to_565(rgb, true)) << where << ": RGB565_BE";
            if (g.colour == VELLOX_COLOUR_GREY) {
                ASSERT_EQ(grey, planes.calls[i].output) << where << ": grey";
            } else if (g.colour == VELLOX_COLOUR_RGB) {
                ASSERT_EQ(grey, rgb_luma(rgb)) << where << ": grey";
            }
        }
        if (g.colour == VELLOX_COLOUR_YCBCR && complete) {
            // The luma alone: the planes of the file without its chroma.
            ASSERT_GT(twin.size(), 100u);
            ASSERT_EQ(geometryOf(twin).colour, VELLOX_COLOUR_GREY);
            const Decoded lumaOnly = decode(twin, scale | VELLOX_OUT_PLANES);
            ASSERT_EQ(lumaOnly.init, VELLOX_OK);
            const Image expected = assemble(lumaOnly, 1), got = assemble(runs[VELLOX_OUT_GREY], 1);
            const vt::Comparison c = vt::compare(got, expected);
            EXPECT_TRUE(got == expected) << "1/" << denominator(scale) << " grey against the luma: " << c.describe();
        }
    }
    if (g.colour == VELLOX_COLOUR_YCBCR)
        std::printf("%s: RGB888's green equal to the planes' at %ld pixels, to one side at %ld, not told at %ld\n",
                    GetParam().name, tally.equal, tally.sided, tally.open);
    // The saturated patterns must show the relation where the planes' clamp
    // acted, or it is shown over nothing.
    if (std::string(GetParam().name).rfind("pattern_", 0) == 0) {
        EXPECT_GT(tally.sided, 0) << "no pixel where the planes' clamp between green's corrections acted";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Relations, ::testing::ValuesIn(kFiles), fileCaseName);

// ---------------------------------------------------------------------------
// Delivery sizes

// However the input is cut into deliveries, every option gives the same
// statuses, ended-early flags and pixels.
class Deliveries : public ::testing::TestWithParam<const char *> {};

TEST_P(Deliveries, EveryChunkSizeGivesTheSameOutput)
{
    const Bytes &jpeg = fileBytes(fileNamed(GetParam()));
    for (uint8_t scale : kScales)
        for (uint8_t format : kFormats) {
            const uint8_t options = scale | format;
            const Decoded whole = decode(jpeg, options);
            ASSERT_EQ(whole.init, VELLOX_OK);
            for (size_t chunk : {1, 2, 7, 251}) {
                const Decoded r = decode(jpeg, options, chunk);
                const std::string where = optionsName(options) + ", chunks of " + std::to_string(chunk);
                ASSERT_EQ(r.init, VELLOX_OK) << where;
                ASSERT_EQ(r.calls.size(), whole.calls.size()) << where;
                for (size_t i = 0; i < r.calls.size(); i++) {
                    ASSERT_EQ(r.calls[i].status, whole.calls[i].status) << where << ", MCU " << i;
                    ASSERT_EQ(r.calls[i].endedEarly, whole.calls[i].endedEarly) << where << ", MCU " << i;
                    ASSERT_EQ(r.calls[i].output, whole.calls[i].output) << where << ", MCU " << i;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Files, Deliveries,
                         ::testing::Values("photo_420_restarts", "photo_422_truncated", "photo_grey_2x2",
                                           "photo_rgb", "420_cut_eoi"));

// ---------------------------------------------------------------------------
// The reduced scales against libjpeg-turbo's

// PSNR over every sample of two pictures of the same shape.
double psnr(const Image &a, const Image &b)
{
    double sse = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        const double d = static_cast<double>(a.pixels[i]) - static_cast<double>(b.pixels[i]);
        sse += d * d;
    }
    return vt::psnr_from_sse(sse, a.pixels.size());
}

struct QualityRow {
    std::string file;
    double psnr[4];  // 1/1, 1/2, 1/4, 1/8
};

std::vector<QualityRow> &qualityRows()
{
    static std::vector<QualityRow> rows;
    return rows;
}

class Quality : public ::testing::TestWithParam<FileCase> {};

// At 1/2 and 1/4 vellox stays within 1 dB of its full-size fidelity, each
// against libjpeg-turbo's decode at the same scale (djpeg -scale 1/n
// -nosmooth -dct int). 1/8 is measured for the record: the rest of the
// suite holds it against the block means.
TEST_P(Quality, ReducedScalesAreAsCloseToLibjpegAsFullSize)
{
    const Bytes &jpeg = fileBytes(GetParam());
    const Geometry g = geometryOf(jpeg);
    ASSERT_GT(g.width, 0);
    const bool grey = g.colour == VELLOX_COLOUR_GREY;
    QualityRow row{GetParam().name, {}};
    std::string detail[4];
    const uint8_t scales[] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8};
    for (size_t k = 0; k < 4; k++) {
        const Decoded r = decode(jpeg, scales[k] | (grey ? VELLOX_OUT_GREY : VELLOX_OUT_RGB888));
        ASSERT_EQ(r.init, VELLOX_OK);
        ASSERT_GE(r.calls.size(), 2u);
        ASSERT_EQ(r.calls[r.calls.size() - 2].status, VELLOX_DONE);
        const Image got = assemble(r, grey ? 1 : 3);
        Image ref;
        std::string error;
        ASSERT_TRUE(vt::decode_reference(jpeg, &ref, &error, vt::RefColour::Rgb, denominator(scales[k]))) << error;
        ASSERT_EQ(ref.width, got.width);
        ASSERT_EQ(ref.height, got.height);
        ASSERT_EQ(ref.channels, got.channels);
        row.psnr[k] = psnr(got, ref);
        detail[k] = vt::compare(got, ref).describe();
    }
    qualityRows().push_back(row);
    RecordProperty("psnr_1_1", std::to_string(row.psnr[0]));
    RecordProperty("psnr_1_2", std::to_string(row.psnr[1]));
    RecordProperty("psnr_1_4", std::to_string(row.psnr[2]));
    EXPECT_GE(row.psnr[1], row.psnr[0] - 1.0) << "1/2: " << detail[1] << "\n1/1: " << detail[0];
    EXPECT_GE(row.psnr[2], row.psnr[0] - 1.0) << "1/4: " << detail[2] << "\n1/1: " << detail[0];
}

// The photo-like pictures and the other encoders' files.
std::vector<FileCase> qualityFiles()
{
    const char *const prefixes[] = {"make_photo", "ffmpeg",         "guetzli", "vips",
                                    "imagemagick", "graphicsmagick", "cjpeg"};
    std::vector<FileCase> out;
    for (const FileCase &f : kFiles)
        for (const char *prefix : prefixes)
            if (std::string(f.name).rfind(prefix, 0) == 0)
                out.push_back(f);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Files, Quality, ::testing::ValuesIn(qualityFiles()), fileCaseName);


// ---------------------------------------------------------------------------
// Saturated colours against libjpeg-turbo

// The largest difference from libjpeg-turbo's decode (djpeg -nosmooth -dct
// int) that red and blue met on these patterns before the packed formats
// clamped green once: 5 up to quality 98, 11 at quality 100 (whose
// quantiser of 1 the prescaled tables round), where green met 25 and 17.
// Every channel of RGB888 must now stay within it (green meets 4 and 10).
int saturatedBound(int quality) { return quality < 100 ? 5 : 11; }

struct SaturatedRow {
    std::string file;
    int maxDiff[3];
};

std::vector<SaturatedRow> &saturatedRows()
{
    static std::vector<SaturatedRow> rows;
    return rows;
}

class Saturated : public ::testing::TestWithParam<const char *> {};

TEST_P(Saturated, EveryChannelIsAsCloseToLibjpegAsRedAndBlue)
{
    for (const char *sampling : {"1x1", "2x1", "2x2"})
        for (const int quality : {75, 80, 85, 90, 95, 98, 100}) {
            const std::string name = std::string(GetParam()) + " " + sampling + " q" + std::to_string(quality);
            SCOPED_TRACE(name);
            const Bytes jpeg = patternFile(GetParam(), sampling, quality);
            ASSERT_GT(jpeg.size(), 100u);
            const Decoded r = decode(jpeg, VELLOX_OUT_RGB888);
            ASSERT_EQ(r.init, VELLOX_OK);
            ASSERT_GE(r.calls.size(), 2u);
            ASSERT_EQ(r.calls[r.calls.size() - 2].status, VELLOX_DONE);
            const Image got = assemble(r, 3);
            Image ref;
            std::string error;
            ASSERT_TRUE(vt::decode_reference(jpeg, &ref, &error, vt::RefColour::Rgb)) << error;
            const vt::Comparison c = vt::compare(got, ref);
            ASSERT_TRUE(c.same_shape) << c.describe();
            saturatedRows().push_back({name, {c.max_diff[0], c.max_diff[1], c.max_diff[2]}});
            for (int ch = 0; ch < 3; ch++) {
                EXPECT_LE(c.max_diff[static_cast<size_t>(ch)], saturatedBound(quality))
                    << "channel " << ch << ": " << c.describe();
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Patterns, Saturated, ::testing::Values("testsrc", "bars", "primaries"));

// The tables for the record, printed once every case has run.
class Reports : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!saturatedRows().empty()) {
            std::printf("\nRGB888 against libjpeg-turbo (-nosmooth -dct int), largest difference per channel\n");
            std::printf("%-26s %4s %4s %4s\n", "pattern", "R", "G", "B");
            for (const SaturatedRow &r : saturatedRows())
                std::printf("%-26s %4d %4d %4d\n", r.file.c_str(), r.maxDiff[0], r.maxDiff[1], r.maxDiff[2]);
        }
        if (!qualityRows().empty()) {
            std::printf("\nPSNR (dB) against libjpeg-turbo at the same scale (-nosmooth -dct int)\n");
            std::printf("%-26s %8s %8s %8s %8s\n", "file", "1/1", "1/2", "1/4", "1/8");
            for (const QualityRow &r : qualityRows())
                std::printf("%-26s %8.2f %8.2f %8.2f %8.2f\n", r.file.c_str(), r.psnr[0], r.psnr[1], r.psnr[2],
                            r.psnr[3]);
        }
    }
};

const ::testing::Environment *const kReports = ::testing::AddGlobalTestEnvironment(new Reports);

// ---------------------------------------------------------------------------
// Skipping MCUs

struct SkipCase {
    const char *name;
    SkipPattern skip;
    bool stopPastViewport;  // stop after the viewport's last MCU
};

// The viewport: MCU columns 1 and 2 of rows 1 and 2 (fewer where the image
// has fewer).
bool insideViewport(size_t i, const vellox_image_desc &d)
{
    const size_t perRow = static_cast<size_t>(d.mcus_per_row);
    const size_t x = i % perRow, y = i / perRow;
    return x >= 1 && x <= 2 && y >= 1 && y <= 2;
}

size_t viewportEnd(const vellox_image_desc &d)
{
    const size_t perRow = static_cast<size_t>(d.mcus_per_row), rows = static_cast<size_t>(d.mcus_per_col);
    return std::min<size_t>(2, rows - 1) * perRow + std::min<size_t>(2, perRow - 1);
}

size_t mcuCount(const vellox_image_desc &d)
{
    return static_cast<size_t>(d.mcus_per_row) * static_cast<size_t>(d.mcus_per_col);
}

const SkipCase kSkips[] = {
    {"every_other", [](size_t i, const vellox_image_desc &) { return i % 2 == 1; }, false},
    {"odd_rows", [](size_t i, const vellox_image_desc &d) { return i / static_cast<size_t>(d.mcus_per_row) % 2 == 1; }, false},
    {"runs_of_three", [](size_t i, const vellox_image_desc &) { return i / 3 % 2 == 0; }, false},
    {"viewport", [](size_t i, const vellox_image_desc &d) { return !insideViewport(i, d); }, true},
    {"all", [](size_t, const vellox_image_desc &) { return true; }, false},
    {"all_but_last", [](size_t i, const vellox_image_desc &d) { return i + 1 < mcuCount(d); }, false},
};

const char *const kSkipFiles[] = {
    "photo_420_restarts", "photo_grey_restarts", "photo_422_tall_restarts", "photo_444", "photo_422_truncated",
    "420_cut_eoi",        "444_cut",             "420_35x19_rst1",          "make_photo_420",
};

const uint8_t kSkipOptions[] = {
    VELLOX_SCALE_1_1 | VELLOX_OUT_PLANES,  VELLOX_SCALE_1_8 | VELLOX_OUT_PLANES,
    VELLOX_SCALE_1_2 | VELLOX_OUT_RGB888,  VELLOX_SCALE_1_4 | VELLOX_OUT_RGB565,
    VELLOX_SCALE_1_2 | VELLOX_OUT_GREY,    VELLOX_SCALE_1_8 | VELLOX_OUT_RGB565_BE,
};

void PrintTo(const SkipCase &c, std::ostream *os)
{
    *os << c.name;
}

class Skip : public ::testing::TestWithParam<std::tuple<const char *, SkipCase>> {};

// A skipped MCU is consumed exactly as a decoded one: the same status,
// callback calls, input position and ended-early flag after every call;
// every MCU decoded in between is what a plain decode gives.
TEST_P(Skip, ConsumesAsDecodingAndLeavesTheOthersAlone)
{
    const Bytes &jpeg = fileBytes(fileNamed(std::get<0>(GetParam())));
    const SkipCase &pattern = std::get<1>(GetParam());
    for (uint8_t options : kSkipOptions)
        for (size_t chunk : {252, 1}) {
            const std::string where = optionsName(options) + ", chunks of " + std::to_string(chunk);
            const Decoded plain = decode(jpeg, options, chunk);
            ASSERT_EQ(plain.init, VELLOX_OK) << where;
            const size_t stop = pattern.stopPastViewport ? viewportEnd(plain.desc) : SIZE_MAX;
            const Decoded skipping = decode(jpeg, options, chunk, pattern.skip, stop);
            ASSERT_EQ(skipping.init, VELLOX_OK) << where;
            EXPECT_EQ(skipping.initCalls, plain.initCalls) << where;
            const size_t expectedCalls = pattern.stopPastViewport ? std::min(plain.calls.size(), stop + 1)
                                                                  : plain.calls.size();
            ASSERT_EQ(skipping.calls.size(), expectedCalls) << where;
            size_t skipped = 0, decoded = 0;
            for (size_t i = 0; i < skipping.calls.size(); i++) {
                const Call &s = skipping.calls[i], &p = plain.calls[i];
                const std::string at = where + ", MCU " + std::to_string(i) + (s.skipped ? " skipped" : "");
                ASSERT_EQ(s.status, p.status) << at;
                ASSERT_EQ(s.calls, p.calls) << at << ": callback calls";
                ASSERT_EQ(s.position, p.position) << at << ": input position";
                ASSERT_EQ(s.endedEarly, p.endedEarly) << at << ": ended early";
                if (s.skipped) {
                    skipped++;
                } else if (s.status == VELLOX_OK) {
                    decoded++;
                    ASSERT_EQ(s.output, p.output) << at;
                }
            }
            EXPECT_GT(skipped, 0u) << where;
            if (std::string(pattern.name) == "every_other") {
                EXPECT_GT(decoded, 0u) << where;
            }
        }
}

std::string skipCaseName(const ::testing::TestParamInfo<std::tuple<const char *, SkipCase>> &info)
{
    return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, Skip,
                         ::testing::Combine(::testing::ValuesIn(kSkipFiles), ::testing::ValuesIn(kSkips)),
                         skipCaseName);

// With no image open, skipping is refused and reads nothing: before the
// first image as after a start that failed.
TEST(SkipWithoutImage, IsNotInitialized)
{
    const Bytes notJpeg = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    for (uint8_t options : {uint8_t{0}, uint8_t{VELLOX_SCALE_1_4 | VELLOX_OUT_RGB565}}) {
        vt::MemoryInput in(notJpeg);
        vellox_image_desc d;
        ASSERT_EQ(vellox_decode_init(&d, vt::MemoryInput::callback, &in, options), VELLOX_NO_SOI);
        const size_t calls = in.calls();
        EXPECT_EQ(vellox_skip_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(vellox_skip_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(in.calls(), calls);
    }
    // A start refused for its options closes the image decoded before it.
    const Bytes &jpeg = fileBytes(fileNamed("photo_444"));
    vt::MemoryInput good(jpeg), bad(jpeg);
    vellox_image_desc d;
    ASSERT_EQ(vellox_decode_init(&d, vt::MemoryInput::callback, &good, 0), VELLOX_OK);
    ASSERT_EQ(vellox_skip_mcu(), VELLOX_OK);
    ASSERT_EQ(vellox_decode_init(&d, vt::MemoryInput::callback, &bad, 0x20), VELLOX_BAD_OPTIONS);
    EXPECT_EQ(vellox_skip_mcu(), VELLOX_NOT_INITIALIZED);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
    EXPECT_EQ(bad.calls(), 0u);
}

}  // namespace
