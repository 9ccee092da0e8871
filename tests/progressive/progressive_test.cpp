// Decoding through the random-access starts, vellox_decode_init_memory and
// vellox_decode_init_random: progressive files at full size, and every
// other scan script.
//
// The oracle is a lossless transcode: jpegtran -progressive and jpegtran
// -scans rewrite a baseline file's coefficients in other scans without
// changing one, so vellox must give for the rewritten file, through either
// random-access start, exactly the picture it gives for the baseline file
// through vellox_decode_init, at every scale and in every output format,
// the pictures compared within the image (the blocks an MCU holds past the
// image's edge are the encoder's own filling, which jpegtran does not
// keep). Scripts: libjpeg's default, mozjpeg's and jpegli's orders (the
// luma's DC apart), successive approximation from Al 3 on DC and AC, a band
// per coefficient, a sequential scan per component and the baseline file
// itself; every layout, odd sizes, restart intervals in MCU rows and in
// blocks.
//
// Files that encoders write as progressive themselves (cjpeg -progressive,
// ImageMagick -interlace JPEG, libvips [interlace], GraphicsMagick
// -interlace Line) are held exactly against their baseline twins made by
// jpegtran the other way, and against libjpeg-turbo's decode (djpeg
// -nosmooth -dct int) within the end-to-end tests' tolerances, at 1/8
// against the block means.
//
// Then the work area (the size needed, exactly), the input position, the
// callback's failures, and the files a decoder must refuse or survive:
// each scan-script error a named status before any MCU, data cut short the
// ended-early flag, never a read past the source or the work area (ASan in
// the sanitizer build; the source's reads are checked here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_cases.h"
#include "files.h"
#include "jpeg_facts.h"
#include "jpeg_support.h"
#include "segment_builder.h"
#include "tool_runner.h"
#include "vellox.h"

namespace {

namespace vt = vellox_test;
using vt::Bytes;
using vt::Image;

// ---------------------------------------------------------------------------
// Programs and files

vt::TempDir &workDir()
{
    static vt::TempDir dir;
    return dir;
}

int gFileCount = 0;

std::string freshPath(const std::string &stem, const std::string &extension = ".jpg")
{
    return workDir() / (stem + "-" + std::to_string(++gFileCount) + extension);
}

// Runs `program` (found on PATH); its standard output into `stdoutPath`
// where one is given. Empty on success, else what went wrong.
std::string runProgram(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdoutPath = "")
{
    const std::string path = vt::find_program(program);
    if (path.empty())
        return program + " is not installed (scripts/install-deps.sh test)";
    if (!stdoutPath.empty())
        vt::write_file(stdoutPath, std::string());
    const vt::ToolRun r = vt::run_program(path, args, "/dev/null", stdoutPath);
    return r.exit_code == 0 ? "" : program + " failed: " + r.err;
}

Bytes toStdout(const std::string &program, const std::vector<std::string> &args)
{
    const std::string out = freshPath(program);
    EXPECT_EQ(runProgram(program, args, out), "");
    return vt::read_file(out);
}

Bytes toFile(const std::string &program, std::vector<std::string> args, const std::string &outSuffix = "")
{
    const std::string out = freshPath(program);
    for (std::string &a : args)
        if (a == "OUT")
            a = out + outSuffix;
    EXPECT_EQ(runProgram(program, args), "");
    return vt::read_file(out);
}

// A busy picture (edges, lines, noise: every coefficient in use), grey or
// RGB, as PGM or PPM, made once per size.
std::string picture(int width, int height, bool grey, vt::Picture kind = vt::Picture::Busy)
{
    const std::string path = workDir() / ("picture-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                                          vt::picture_name(kind) + (grey ? ".pgm" : ".ppm"));
    if (!std::filesystem::exists(path))
        vt::write_pnm(path, vt::make_picture(kind, width, height, grey ? 1 : 3, static_cast<uint32_t>(width * 7 + height)));
    return path;
}

Bytes jpegtran(const Bytes &jpeg, std::vector<std::string> args)
{
    const std::string in = freshPath("jpegtran-in");
    vt::write_file(in, jpeg);
    args.push_back(in);
    return toStdout("jpegtran", args);
}

// Every marker segment of the file, those after the first scan too: a
// scan's entropy-coded data (restart markers within) is passed over.
std::vector<vt::Segment> allSegments(const Bytes &jpeg)
{
    std::vector<vt::Segment> out;
    size_t i = 2;
    while (i + 3 < jpeg.size()) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0xFF) {
            i++;
            continue;
        }
        const uint8_t code = jpeg[i + 1];
        if (code == 0xD9)
            break;
        const size_t length = static_cast<size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        vt::Segment s;
        s.code = code;
        s.offset = i;
        s.payload.assign(jpeg.begin() + static_cast<long>(i + 4),
                         jpeg.begin() + static_cast<long>(std::min(jpeg.size(), i + 2 + length)));
        out.push_back(s);
        i += 2 + length;
        if (code == 0xDA)
            while (i + 1 < jpeg.size() &&
                   !(jpeg[i] == 0xFF && jpeg[i + 1] != 0 && jpeg[i + 1] != 0xFF && (jpeg[i + 1] & 0xF8) != 0xD0))
                i++;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Decoding into a picture

enum class Start { Sequential, Memory, ReadAt };

// A file served to vellox_decode_init_random, every read checked to start
// within the file, counted per operation.
struct ReadAtSource {
    const Bytes *file = nullptr;
    size_t calls = 0;
    size_t callsInOp = 0, mostCallsInOp = 0;
    bool readOutside = false;
    size_t failAtCall = 0;  // from 1; 0: never
    uint8_t failStatus = 99;

    static uint8_t readAt(uint32_t offset, uint8_t *dst, uint8_t count, uint8_t *delivered, void *data)
    {
        ReadAtSource &s = *static_cast<ReadAtSource *>(data);
        s.calls++;
        s.callsInOp++;
        if (count == 0 || count > 252 || offset > s.file->size())
            s.readOutside = true;
        const size_t n = offset >= s.file->size() ? 0 : std::min<size_t>(count, s.file->size() - offset);
        if (n)
            std::memcpy(dst, s.file->data() + offset, n);
        *delivered = static_cast<uint8_t>(n);
        return s.calls == s.failAtCall ? s.failStatus : 0;
    }
    void startOp()
    {
        mostCallsInOp = std::max(mostCallsInOp, callsInOp);
        callsInOp = 0;
    }
};

struct MemorySupply {
    const Bytes *file;
    size_t at = 0;
    static uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *data)
    {
        MemorySupply &m = *static_cast<MemorySupply *>(data);
        const size_t n = std::min<size_t>(requested, m.file->size() - m.at);
        std::memcpy(dst, m.file->data() + m.at, n);
        m.at += n;
        *delivered = static_cast<uint8_t>(n);
        return 0;
    }
};

struct Decoded {
    vellox_status init = 0;
    vellox_status status = 0;  // the status that ended the MCU calls
    vellox_image_desc desc{};
    size_t mcus = 0;           // MCU calls that returned VELLOX_OK
    bool endedEarly = false;
    uint32_t position = 0;     // vellox_input_position() at the end
    uint32_t workNeeded = 0;
    unsigned scans = 0;
    Image image;
    ReadAtSource source;
};

using Skip = std::function<bool(size_t mcu)>;

// Channels of a pixel as placed: a packed format's bytes; in planes R, G, B,
// or R alone for a greyscale image at 1/8.
int channelsOf(const vellox_image_desc &d, uint8_t options)
{
    switch (options & 0x1C) {
    case VELLOX_OUT_RGB888: return 3;
    case VELLOX_OUT_RGB565:
    case VELLOX_OUT_RGB565_BE: return 2;
    case VELLOX_OUT_GREY: return 1;
    default: return (options & 3) == VELLOX_SCALE_1_8 && d.scan_type == VELLOX_SCAN_GRAY ? 1 : 3;
    }
}

void placeMcu(const vellox_image_desc &d, uint8_t options, size_t mcu, Image &img)
{
    const int x0 = static_cast<int>(mcu % static_cast<size_t>(d.mcus_per_row)) * d.out_mcu_width;
    const int y0 = static_cast<int>(mcu / static_cast<size_t>(d.mcus_per_row)) * d.out_mcu_height;
    const int side = 8 >> ((options & 3) == 0 ? 0 : (options & 3) == 1 ? 3 : (options & 3) - 1);
    for (int y = 0; y < d.out_mcu_height && y0 + y < img.height; y++)
        for (int x = 0; x < d.out_mcu_width && x0 + x < img.width; x++)
            for (int k = 0; k < img.channels; k++) {
                uint8_t v;
                if (options & 0x1C) {
                    v = d.mcu_pixels[y * d.mcu_stride + x * img.channels + k];
                } else {
                    const uint8_t *planes[3] = {d.mcu_buf_r, d.mcu_buf_g, d.mcu_buf_b};
                    v = planes[k][VELLOX_SLOT(x / side, y / side) + (y % side) * 8 + x % side];
                }
                img.at(x0 + x, y0 + y, k) = v;
            }
}

// Decodes `jpeg` through the start given, every MCU (or those `skip`
// leaves), into the out_width x out_height picture; skipped MCUs stay 0.
Decoded decode(const Bytes &jpeg, Start start, uint8_t options, const Skip &skip = {}, size_t workSize = 1 << 16,
               size_t workSkew = 0)
{
    Decoded r;
    // Exactly the area given (ASan sees a byte past it), 4 bytes where it is
    // none at all.
    static std::vector<uint8_t> work;
    work.assign(std::max<size_t>(workSize + workSkew, 4), 0);
    MemorySupply supply{&jpeg};
    r.source.file = &jpeg;
    uint8_t *area = work.data() + workSkew;
    switch (start) {
    case Start::Sequential:
        r.init = vellox_decode_init(&r.desc, MemorySupply::supply, &supply, options);
        break;
    case Start::Memory:
        r.init = vellox_decode_init_memory(&r.desc, jpeg.data(), static_cast<uint32_t>(jpeg.size()), area,
                                           static_cast<uint32_t>(workSize), options);
        break;
    case Start::ReadAt:
        r.init = vellox_decode_init_random(&r.desc, ReadAtSource::readAt, &r.source, area,
                                           static_cast<uint32_t>(workSize), options);
        break;
    }
    r.source.callsInOp = 0;  // the start's reads are not an MCU's
    r.workNeeded = vellox_work_size_needed();
    r.scans = vellox_scan_count();
    r.status = r.init;
    if (r.init != VELLOX_OK)
        return r;
    r.image = Image(r.desc.out_width, r.desc.out_height, channelsOf(r.desc, options));
    const size_t total = static_cast<size_t>(r.desc.mcus_per_row) * static_cast<size_t>(r.desc.mcus_per_col);
    for (size_t m = 0; m <= total; m++) {
        r.source.startOp();
        const bool skipped = skip && skip(m);
        r.status = skipped ? vellox_skip_mcu() : vellox_decode_mcu();
        if (r.status != VELLOX_OK)
            break;
        r.mcus++;
        if (!skipped)
            placeMcu(r.desc, options, m, r.image);
    }
    r.source.startOp();
    r.endedEarly = vellox_data_ended_early() != 0;
    r.position = vellox_input_position();
    return r;
}

// Every scale with every output format.
std::vector<uint8_t> allOptions()
{
    std::vector<uint8_t> out;
    for (uint8_t format : {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE,
                           VELLOX_OUT_GREY})
        for (uint8_t scale : {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8})
            out.push_back(static_cast<uint8_t>(format | scale));
    return out;
}

std::string optionsName(uint8_t options)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", options);
    return b;
}

// ---------------------------------------------------------------------------
// Lossless transcodes: the exact oracle

struct Layout {
    const char *name;
    std::vector<std::string> cjpegArgs;
    bool grey;
};

const Layout kLayouts[] = {
    {"444", {"-sample", "1x1"}, false}, {"422", {"-sample", "2x1"}, false}, {"440", {"-sample", "1x2"}, false},
    {"420", {"-sample", "2x2"}, false}, {"grey", {"-grayscale"}, true},     {"rgb", {"-rgb"}, false},
};

struct Size {
    int width, height;
};

// Odd sizes: one block; one MCU row with a partial MCU; three MCU rows of
// two luma block rows each; an odd number of luma block rows and columns.
const Size kSizes[] = {{1, 1}, {17, 9}, {33, 47}, {41, 40}};

// The scripts as jpegtran -scans reads them, for three components and for
// one; "progressive" is jpegtran's -progressive (libjpeg's default script),
// "baseline" the file as cjpeg wrote it.
struct Script {
    const char *name;
    std::string colour, grey;
};

std::string bandsColour()
{
    // The luma's AC terms a band per coefficient at Al 1, refined whole.
    std::string s = "0 1 2: 0-0, 0, 1;\n";
    for (int k = 1; k <= 63; k++)
        s += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 1;\n";
    return s + "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n0 1 2: 0-0, 1, 0;\n0: 1-63, 1, 0;\n";
}

std::string bandsGrey()
{
    std::string s = "0: 0-0, 0, 1;\n";
    for (int k = 1; k <= 63; k++)
        s += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 1;\n";
    return s + "0: 0-0, 1, 0;\n0: 1-63, 1, 0;\n";
}

const std::vector<Script> &scripts()
{
    static const std::vector<Script> s = {
        {"progressive", "", ""},
        {"baseline", "", ""},
        // mozjpeg's order: the luma's DC apart from the chroma's, the luma's
        // AC in two bands at Al 2 refined twice, the chroma's in two.
        {"mozjpeg",
         "0: 0-0, 0, 0;\n1 2: 0-0, 0, 0;\n0: 1-8, 0, 2;\n1: 1-8, 0, 0;\n2: 1-8, 0, 0;\n0: 9-63, 0, 2;\n"
         "0: 1-63, 2, 1;\n0: 1-63, 1, 0;\n1: 9-63, 0, 0;\n2: 9-63, 0, 0;\n",
         "0: 0-0, 0, 0;\n0: 1-8, 0, 2;\n0: 9-63, 0, 2;\n0: 1-63, 2, 1;\n0: 1-63, 1, 0;\n"},
        // jpegli's: each component's DC alone, then each component's AC in
        // a low band and a high one at Al 2 refined twice.
        {"jpegli",
         "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n0: 1-2, 0, 0;\n1: 1-2, 0, 0;\n2: 1-2, 0, 0;\n"
         "0: 3-63, 0, 2;\n1: 3-63, 0, 2;\n2: 3-63, 0, 2;\n0: 3-63, 2, 1;\n1: 3-63, 2, 1;\n2: 3-63, 2, 1;\n"
         "0: 3-63, 1, 0;\n1: 3-63, 1, 0;\n2: 3-63, 1, 0;\n",
         "0: 0-0, 0, 0;\n0: 1-2, 0, 0;\n0: 3-63, 0, 2;\n0: 3-63, 2, 1;\n0: 3-63, 1, 0;\n"},
        // Successive approximation from Al 3, DC and AC, the chroma's last
        // refinements in the other order.
        {"al3",
         "0 1 2: 0-0, 0, 3;\n0: 1-63, 0, 3;\n1: 1-63, 0, 3;\n2: 1-63, 0, 3;\n0 1 2: 0-0, 3, 2;\n"
         "0: 1-63, 3, 2;\n1: 1-63, 3, 2;\n2: 1-63, 3, 2;\n0 1 2: 0-0, 2, 1;\n0: 1-63, 2, 1;\n1: 1-63, 2, 1;\n"
         "2: 1-63, 2, 1;\n0 1 2: 0-0, 1, 0;\n0: 1-63, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n",
         "0: 0-0, 0, 3;\n0: 1-63, 0, 3;\n0: 0-0, 3, 2;\n0: 1-63, 3, 2;\n0: 0-0, 2, 1;\n0: 1-63, 2, 1;\n"
         "0: 0-0, 1, 0;\n0: 1-63, 1, 0;\n"},
        {"bands", bandsColour(), bandsGrey()},
        // A sequential scan per component (a baseline frame with three scans).
        {"sequential per component", "0: 0-63, 0, 0;\n2: 0-63, 0, 0;\n1: 0-63, 0, 0;\n", ""},
    };
    return s;
}

struct Transcode {
    const Layout *layout;
    Size size;
    const Script *script;
    std::string restart;  // jpegtran's -restart: "1" a row of MCUs, "3B" three; empty: none
};

std::vector<Transcode> transcodes()
{
    std::vector<Transcode> out;
    for (const Layout &l : kLayouts)
        for (const Script &s : scripts()) {
            const bool hasScript = std::string(s.name) == "progressive" || std::string(s.name) == "baseline" ||
                                   !(l.grey ? s.grey : s.colour).empty();
            if (!hasScript)
                continue;
            for (const Size &z : kSizes)
                out.push_back({&l, z, &s, ""});
            if (std::string(s.name) != "baseline")
                for (const char *r : {"1", "3B"})
                    out.push_back({&l, {33, 47}, &s, r});
        }
    return out;
}

std::string transcodeName(const ::testing::TestParamInfo<Transcode> &info)
{
    const Transcode &t = info.param;
    std::string s = std::string(t.layout->name) + "_" + std::to_string(t.size.width) + "x" +
                    std::to_string(t.size.height) + "_" + t.script->name + (t.restart.empty() ? "" : "_restart" + t.restart);
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

Bytes cjpegFile(const Layout &l, Size z, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"-quality", "85"};
    args.insert(args.end(), l.cjpegArgs.begin(), l.cjpegArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(picture(z.width, z.height, l.grey));
    return toStdout("cjpeg", args);
}

// The baseline file and its transcode by the script.
std::pair<Bytes, Bytes> transcode(const Transcode &t)
{
    Bytes base = cjpegFile(*t.layout, t.size, t.restart.empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"-restart", t.restart});
    std::vector<std::string> args;
    if (!t.restart.empty())
        args = {"-restart", t.restart};
    const std::string name = t.script->name;
    if (name == "baseline")
        return {base, base};
    if (name == "progressive") {
        args.push_back("-progressive");
    } else {
        const std::string path = freshPath("script", ".txt");
        vt::write_file(path, t.layout->grey ? t.script->grey : t.script->colour);
        args.insert(args.end(), {"-scans", path});
    }
    return {base, jpegtran(base, args)};
}

class Transcodes : public ::testing::TestWithParam<Transcode> {};

TEST_P(Transcodes, DecodeExactlyAsTheBaselineFile)
{
    const auto files = transcode(GetParam());
    const Bytes &base = files.first, &prog = files.second;
    ASSERT_GT(base.size(), 100u);
    ASSERT_GT(prog.size(), 100u);
    const std::string name = GetParam().script->name;
    if (name != "baseline" && name != "sequential per component") {
        bool sof2 = false;
        for (const vt::Segment &s : vt::header_segments(prog))
            sof2 = sof2 || s.code == 0xC2;
        ASSERT_TRUE(sof2) << "not a progressive file";
    }
    for (uint8_t options : allOptions()) {
        SCOPED_TRACE("options " + optionsName(options));
        const Decoded want = decode(base, Start::Sequential, options);
        ASSERT_EQ(want.init, VELLOX_OK);
        ASSERT_EQ(want.status, VELLOX_DONE);
        for (Start start : {Start::Memory, Start::ReadAt}) {
            SCOPED_TRACE(start == Start::Memory ? "from memory" : "through read_at");
            const Decoded got = decode(prog, start, options);
            ASSERT_EQ(got.init, VELLOX_OK) << "work area needed " << got.workNeeded;
            EXPECT_EQ(got.status, VELLOX_DONE);
            EXPECT_EQ(got.mcus, static_cast<size_t>(want.desc.mcus_per_row) * static_cast<size_t>(want.desc.mcus_per_col));
            EXPECT_FALSE(got.endedEarly);
            EXPECT_FALSE(got.source.readOutside);
            // The descriptor as vellox_decode_init fills it for the baseline
            // file, but for the progressive flag and the restart interval
            // (the first scan's: in blocks where it codes one component).
            vellox_image_desc d = got.desc;
            d.progressive = 0;
            d.restart_interval = want.desc.restart_interval;
            EXPECT_EQ(std::memcmp(&d, &want.desc, sizeof d), 0);
            EXPECT_TRUE(got.image == want.image) << vt::compare(got.image, want.image).describe();
        }
    }
    // Skipping every third MCU leaves the others as they are.
    const Skip third = [](size_t m) { return m % 3 == 1; };
    const Decoded want = decode(base, Start::Sequential, VELLOX_OUT_RGB888, third);
    const Decoded got = decode(prog, Start::ReadAt, VELLOX_OUT_RGB888, third);
    EXPECT_EQ(got.status, VELLOX_DONE);
    EXPECT_TRUE(got.image == want.image) << vt::compare(got.image, want.image).describe();
}

INSTANTIATE_TEST_SUITE_P(Scripts, Transcodes, ::testing::ValuesIn(transcodes()), transcodeName);

// ---------------------------------------------------------------------------
// The encoders' own progressive files, against libjpeg-turbo

struct EncoderFile {
    const char *name;
    std::vector<std::string> argv;  // program first; IN the picture, OUT the file
    std::string outSuffix;          // libvips's save options
    bool grey;
    bool toStdout;
};

const EncoderFile kEncoderFiles[] = {
    {"cjpeg_progressive", {"cjpeg", "-progressive", "-quality", "75", "IN"}, "", false, true},
    {"cjpeg_progressive_grey", {"cjpeg", "-progressive", "-grayscale", "IN"}, "", true, true},
    {"cjpeg_progressive_restart", {"cjpeg", "-progressive", "-restart", "1", "-sample", "2x1", "IN"}, "", false, true},
    {"ImageMagick_interlace_JPEG", {"convert", "IN", "-interlace", "JPEG", "OUT"}, "", false, false},
    {"ImageMagick_interlace_JPEG_grey", {"convert", "IN", "-interlace", "JPEG", "OUT"}, "", true, false},
    {"libvips_interlace", {"vips", "copy", "IN", "OUT"}, "[interlace]", false, false},
    {"libvips_interlace_grey", {"vips", "copy", "IN", "OUT"}, "[interlace]", true, false},
    {"GraphicsMagick_interlace_Line", {"gm", "convert", "IN", "-interlace", "Line", "OUT"}, "", false, false},
};

class EncoderFiles : public ::testing::TestWithParam<EncoderFile> {};

Image djpeg(const Bytes &jpeg)
{
    const std::string in = freshPath("djpeg-in"), out = freshPath("djpeg-out", ".pnm");
    vt::write_file(in, jpeg);
    if (!runProgram("djpeg", {"-nosmooth", "-dct", "int", "-pnm", in}, out).empty())
        return Image();
    return vt::read_pnm(vt::read_file(out)).image;
}

TEST_P(EncoderFiles, DecodeLikeLibjpegTurbo)
{
    const EncoderFile &e = GetParam();
    const int width = 61, height = 45;  // not whole MCUs in any layout
    std::vector<std::string> args(e.argv.begin() + 1, e.argv.end());
    for (std::string &a : args)
        if (a == "IN")
            a = picture(width, height, e.grey, vt::Picture::Patches);
    const Bytes jpeg = e.toStdout ? toStdout(e.argv[0], args) : toFile(e.argv[0], args, e.outSuffix);
    ASSERT_GT(jpeg.size(), 100u);
    int scans = 0;
    bool sof2 = false;
    for (const vt::Segment &s : allSegments(jpeg)) {
        sof2 = sof2 || s.code == 0xC2;
        scans += s.code == 0xDA;
    }
    ASSERT_TRUE(sof2) << "not a progressive file";

    // The twin: the same coefficients in one sequential scan.
    const Bytes twin = jpegtran(jpeg, {});
    for (const vt::Segment &s : vt::header_segments(twin))
        ASSERT_NE(s.code, 0xC2) << "jpegtran kept the file progressive";
    for (uint8_t options : allOptions()) {
        SCOPED_TRACE("options " + optionsName(options));
        const Decoded want = decode(twin, Start::Sequential, options);
        ASSERT_EQ(want.status, VELLOX_DONE);
        const Decoded got = decode(jpeg, Start::ReadAt, options);
        EXPECT_EQ(got.status, VELLOX_DONE);
        EXPECT_TRUE(got.image == want.image) << vt::compare(got.image, want.image).describe();
    }

    const Image ref = djpeg(jpeg);
    ASSERT_EQ(ref.width, width);
    const vellox_e2e::Case like{vt::Layout::S444, vt::Picture::Patches, 75, 0, 0, false, width, height, 1};
    for (Start start : {Start::Memory, Start::ReadAt}) {
        const Decoded full = decode(jpeg, start, VELLOX_OUT_RGB888);
        ASSERT_EQ(full.init, VELLOX_OK);
        EXPECT_EQ(full.status, VELLOX_DONE);
        EXPECT_FALSE(full.endedEarly);
        EXPECT_EQ(full.desc.progressive, 1);
        EXPECT_GT(full.scans, 1u);
        Image got = full.image;
        if (ref.channels == 1)
            got = vt::to_grey(got);  // a grey file's RGB888 has three equal channels
        EXPECT_EQ(vellox_e2e::check_within(got, ref, vellox_e2e::full_tolerance(like)), "");

        const Decoded eighth = decode(jpeg, start, VELLOX_SCALE_1_8);
        ASSERT_EQ(eighth.init, VELLOX_OK);
        const Image means = vt::reduced_reference(twin);
        ASSERT_GT(means.width, 0);
        EXPECT_EQ(vellox_e2e::check_within(eighth.image, means, vellox_e2e::reduced_tolerance(like)), "");
    }
    std::printf("%-34s %3d scans, work area %5u bytes from memory, %5u through read_at\n", e.name, scans,
                decode(jpeg, Start::Memory, 0).workNeeded, decode(jpeg, Start::ReadAt, 0).workNeeded);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderFiles, ::testing::ValuesIn(kEncoderFiles),
                         [](const ::testing::TestParamInfo<EncoderFile> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The work area, the input position, the callback

Bytes progressive420(int width = 64, int height = 48)
{
    return jpegtran(cjpegFile(kLayouts[3], {width, height}), {"-progressive"});
}

TEST(WorkArea, TheSizeNeededIsEnoughAndOneByteLessIsNot)
{
    const Bytes jpeg = progressive420();
    for (Start start : {Start::Memory, Start::ReadAt}) {
        for (size_t skew : {0, 1, 3}) {
            SCOPED_TRACE("skew " + std::to_string(skew));
            const Decoded asked = decode(jpeg, start, 0, {}, 0, skew);
            ASSERT_EQ(asked.init, VELLOX_WORK_AREA_TOO_SMALL);
            const uint32_t needed = asked.workNeeded;
            ASSERT_GT(needed, 100u);
            // The descriptor of a refusal tells what the image is.
            EXPECT_EQ(asked.desc.width, 64);
            EXPECT_EQ(asked.desc.height, 48);
            EXPECT_EQ(asked.desc.comps, 3);
            EXPECT_EQ(asked.desc.progressive, 1);
            EXPECT_EQ(asked.desc.mcus_per_row, 0);
            const Decoded less = decode(jpeg, start, 0, {}, needed - 1, skew);
            EXPECT_EQ(less.init, VELLOX_WORK_AREA_TOO_SMALL);
            EXPECT_EQ(less.workNeeded, needed);
            const Decoded enough = decode(jpeg, start, 0, {}, needed, skew);
            EXPECT_EQ(enough.init, VELLOX_OK);
            EXPECT_EQ(enough.status, VELLOX_DONE);
            EXPECT_TRUE(enough.image == decode(jpeg, start, 0).image);
        }
    }
}

// The header's formula, counted from the file's own segments: libjpeg's
// default script in 4:2:0 has ten scans, four of the luma alone (two block
// rows per MCU row), a decode table for each scan but the DC refinement and
// two DC tables for the first, two quantisation tables for three components.
TEST(WorkArea, FollowsTheFormulaInTheHeader)
{
    const Bytes jpeg = progressive420(320, 240);
    int scans = 0, lumaAlone = 0, tables = 0;
    size_t symbols = 0;
    std::map<int, size_t> defined;                     // table class and id -> its symbols' count
    std::map<int, int> generation;                     // -> how often defined so far
    std::map<std::pair<int, int>, bool> decodeTables;  // the definitions the scans use
    for (const vt::Segment &s : allSegments(jpeg)) {
        const Bytes &p = s.payload;
        if (s.code == 0xC4) {
            for (size_t at = 0; at + 17 <= p.size();) {
                size_t n = 0;
                for (int i = 1; i <= 16; i++)
                    n += p[at + i];
                defined[p[at]] = n;
                generation[p[at]]++;
                at += 17 + n;
            }
        } else if (s.code == 0xDA) {
            scans++;
            const int comps = p[0];
            const int ss = p[1 + 2 * comps], ah = p[3 + 2 * comps] >> 4;
            lumaAlone += comps == 1 && p[1] == 1;
            std::map<int, bool> seen;  // tables this scan uses
            for (int c = 0; c < comps; c++) {
                const int dc = p[2 + 2 * c] >> 4, ac = 0x10 | (p[2 + 2 * c] & 15);
                if (ss == 0 && ah == 0)
                    seen[dc] = true;
                if (ss > 0)
                    seen[ac] = true;
            }
            for (const auto &t : seen)
                if (!decodeTables[{t.first, generation[t.first]}]) {
                    decodeTables[{t.first, generation[t.first]}] = true;
                    tables++;
                    symbols += (defined[t.first] + 3) / 4 * 4;
                }
        }
    }
    ASSERT_EQ(scans, 10);
    ASSERT_EQ(lumaAlone, 4);
    const size_t memory = 12 + 48 * scans + 24 * lumaAlone + 68 * tables + symbols + 128 * 3;
    const size_t readAt = memory + 36 * (scans + lumaAlone);
    EXPECT_EQ(decode(jpeg, Start::Memory, 0, {}, 0).workNeeded, memory);
    EXPECT_EQ(decode(jpeg, Start::ReadAt, 0, {}, 0).workNeeded, readAt);
    std::printf("320x240 4:2:0 cjpeg, jpegtran -progressive: %zu bytes from memory, %zu through read_at\n", memory,
                readAt);
    EXPECT_LE(memory, 3072u);
    EXPECT_LE(readAt, 4096u);
}

TEST(InputPosition, StandsAtTheEndOfImageMarkerSoThatTheNextImageIsFound)
{
    const Bytes first = progressive420(32, 16);
    const Bytes second = cjpegFile(kLayouts[4], {17, 9}, {"-progressive"});
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    std::vector<uint8_t> work(8192);
    vellox_image_desc d;
    ASSERT_EQ(vellox_decode_init_memory(&d, both.data(), static_cast<uint32_t>(both.size()), work.data(),
                                        static_cast<uint32_t>(work.size()), 0),
              VELLOX_OK);
    EXPECT_EQ(vellox_input_position(), first.size() - 2);
    vellox_status s;
    while ((s = vellox_decode_mcu()) == VELLOX_OK) {
    }
    EXPECT_EQ(s, VELLOX_DONE);
    EXPECT_EQ(vellox_input_position(), first.size() - 2);
    const uint32_t at = vellox_input_position();
    ASSERT_EQ(vellox_decode_init_memory(&d, both.data() + at, static_cast<uint32_t>(both.size() - at), work.data(),
                                        static_cast<uint32_t>(work.size()), 0),
              VELLOX_OK);
    EXPECT_EQ(d.width, 17);
    EXPECT_EQ(d.comps, 1);
}

TEST(ReadAtCallback, AFailureIsReportedInPlaceOfTheStatusAndSticks)
{
    const Bytes jpeg = progressive420();
    const Decoded whole = decode(jpeg, Start::ReadAt, 0);
    ASSERT_EQ(whole.status, VELLOX_DONE);
    ASSERT_GT(whole.source.calls, 5u);
    for (size_t call : {size_t{1}, size_t{3}, whole.source.calls - 1}) {
        for (uint8_t failure : {uint8_t{7}, uint8_t{200}}) {
            std::vector<uint8_t> work(1 << 16);
            ReadAtSource src;
            src.file = &jpeg;
            src.failAtCall = call;
            src.failStatus = failure;
            vellox_image_desc d;
            vellox_status s = vellox_decode_init_random(&d, ReadAtSource::readAt, &src, work.data(), 1 << 16, 0);
            while (s == VELLOX_OK)
                s = vellox_decode_mcu();
            const vellox_status reported = failure == 7 ? static_cast<vellox_status>(VELLOX_CALLBACK_FAILED) : failure;
            EXPECT_EQ(s, reported) << "call " << call;
            if (d.width) {
                EXPECT_EQ(vellox_decode_mcu(), s);
            }
        }
    }
}

// No call reads more than its own MCU and, at the start of an MCU row, the
// upper block row of a component with two: bounded by the scans' data per
// MCU row, however long the image.
TEST(ReadAtCallback, ReadsPerCallStayBounded)
{
    const Bytes small = progressive420(64, 48), tall = progressive420(64, 480);
    const Decoded a = decode(small, Start::ReadAt, 0), b = decode(tall, Start::ReadAt, 0);
    ASSERT_EQ(a.status, VELLOX_DONE);
    ASSERT_EQ(b.status, VELLOX_DONE);
    EXPECT_GT(b.source.calls, 5 * a.source.calls);
    EXPECT_LE(b.source.mostCallsInOp, 2 * a.source.mostCallsInOp + 10);
}

// ---------------------------------------------------------------------------
// Crafted files: each error of a scan script a named status; data that ends
// early the ended-early flag.

// A DC table of one code, 0 for size 0, and an AC table of two: 0 for an
// end of band (symbol r << 4), 10 for a 1 of size 1 after no zeros.
vt::JpegBuilder greyFrame(uint8_t sof = vt::kSOF2)
{
    vt::JpegBuilder b;
    b.soi().dqt(0, 2).sof(sof, 8, 8, vt::grey());
    return b;
}

vt::JpegBuilder &dcTable(vt::JpegBuilder &b) { return b.dht(0x00, {1}, {0}); }
vt::JpegBuilder &acTable(vt::JpegBuilder &b, uint8_t eob = 0x00) { return b.dht(0x10, {1, 1}, {eob, 0x01}); }

Bytes scanHeader(const std::vector<std::pair<uint8_t, uint8_t>> &comps, uint8_t ss, uint8_t se, uint8_t ah,
                 uint8_t al)
{
    Bytes p{static_cast<uint8_t>(comps.size())};
    for (const auto &c : comps) {
        p.push_back(c.first);
        p.push_back(c.second);
    }
    p.push_back(ss);
    p.push_back(se);
    p.push_back(static_cast<uint8_t>(ah << 4 | al));
    return p;
}

vt::JpegBuilder &scan(vt::JpegBuilder &b, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al, const Bytes &data = {0x3F})
{
    b.segment(vt::kSOS, scanHeader({{1, 0x00}}, ss, se, ah, al));
    return b.bytes(data);
}

// The DC of an 8x8 grey image, then whatever the case adds.
vt::JpegBuilder dcFirst()
{
    vt::JpegBuilder b = greyFrame();
    dcTable(b);
    scan(b, 0, 0, 0, 1);  // code 0: a difference of 0; 1-bits after
    return b;
}

struct Crafted {
    const char *name;
    std::function<Bytes()> make;
    vellox_status init;   // what the start returns
    vellox_status mcu;    // then the first MCU (when the start succeeds)
    bool endedEarly;
};

std::vector<Crafted> craftedCases()
{
    return {
        {"band_past_63", [] { auto b = dcFirst(); acTable(b); scan(b, 1, 64, 0, 0); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"band_reversed", [] { auto b = dcFirst(); acTable(b); scan(b, 9, 8, 0, 0); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"dc_and_ac_in_one_scan", [] { auto b = greyFrame(); dcTable(b); acTable(b); scan(b, 0, 5, 0, 0);
             return b.eoi().data(); }, VELLOX_BAD_SCAN, 0, false},
        {"ac_scan_of_two_components",
         [] {
             vt::JpegBuilder b;
             b.soi().dqt(0, 2).dqt(1, 2).sof(vt::kSOF2, 8, 8, vt::ycc());
             dcTable(b).dht(0x01, {1}, {0});
             b.segment(vt::kSOS, scanHeader({{1, 0x00}, {2, 0x11}, {3, 0x11}}, 0, 0, 0, 0)).bytes({0x3F});
             acTable(b);
             b.segment(vt::kSOS, scanHeader({{1, 0x00}, {2, 0x10}}, 1, 63, 0, 0)).bytes({0x3F});
             return b.eoi().data();
         },
         VELLOX_BAD_SCAN, 0, false},
        {"components_out_of_order",
         [] {
             vt::JpegBuilder b;
             b.soi().dqt(0, 2).dqt(1, 2).sof(vt::kSOF2, 8, 8, vt::ycc());
             dcTable(b).dht(0x01, {1}, {0});
             b.segment(vt::kSOS, scanHeader({{2, 0x11}, {1, 0x00}, {3, 0x11}}, 0, 0, 0, 0)).bytes({0x3F});
             return b.eoi().data();
         },
         VELLOX_BAD_SCAN, 0, false},
        {"refinement_whose_Ah_is_not_the_last_Al",
         [] { auto b = dcFirst(); scan(b, 0, 0, 2, 1); return b.eoi().data(); }, VELLOX_BAD_SCAN, 0, false},
        {"refinement_repeated",
         [] { auto b = dcFirst(); scan(b, 0, 0, 1, 0); scan(b, 0, 0, 1, 0); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"refinement_of_two_bits_at_once",
         [] { auto b = greyFrame(); dcTable(b); scan(b, 0, 0, 0, 2); scan(b, 0, 0, 2, 0); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"refinement_of_a_band_never_sent",
         [] { auto b = dcFirst(); acTable(b); scan(b, 1, 63, 1, 0); return b.eoi().data(); }, VELLOX_BAD_SCAN, 0,
         false},
        {"band_sent_twice",
         [] { auto b = dcFirst(); acTable(b); scan(b, 1, 10, 0, 0); scan(b, 5, 63, 0, 0); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"bit_position_above_13", [] { auto b = greyFrame(); dcTable(b); scan(b, 0, 0, 0, 14); return b.eoi().data(); },
         VELLOX_BAD_SCAN, 0, false},
        {"more_than_255_scans",
         [] {
             auto b = greyFrame();
             dcTable(b);
             scan(b, 0, 0, 0, 13);
             acTable(b);
             // 63 bands at Al 13, refined to Al 9: the 256th scan is refused.
             for (int al = 13; al >= 9; al--)
                 for (uint8_t k = 1; k <= 63; k++)
                     scan(b, k, k, static_cast<uint8_t>(al == 13 ? 0 : al + 1), static_cast<uint8_t>(al));
             scan(b, 0, 0, 13, 12);
             return b.eoi().data();
         },
         VELLOX_BAD_SCAN, 0, false},
        {"tables_missing_for_a_later_scan",
         [] { auto b = dcFirst(); scan(b, 1, 63, 0, 0); return b.eoi().data(); }, VELLOX_MISSING_HUFF_TABLE, 0,
         false},
        {"quantisation_table_missing",
         [] {
             vt::JpegBuilder b;
             b.soi().sof(vt::kSOF2, 8, 8, vt::grey());
             dcTable(b);
             scan(b, 0, 0, 0, 0);
             return b.eoi().data();
         },
         VELLOX_MISSING_QUANT_TABLE, 0, false},
        // An end-of-band run of 2 (symbol 0x10, extra bit 0) in a scan of
        // one block.
        {"eob_run_past_the_scan",
         [] {
             auto b = dcFirst();
             acTable(b, 0x10);
             scan(b, 1, 63, 0, 0, {0x3F});  // 0, then a 0: a run of 2
             return b.eoi().data();
         },
         VELLOX_OK, VELLOX_BAD_EOB_RUN, false},
        // Two zeros and a 1 from position 2 on: past a band that ends at 3.
        {"terms_past_the_band",
         [] {
             auto b = dcFirst();
             b.dht(0x10, {1, 1}, {0x00, 0x21});  // 10: a 1 of size 1 after two zeros
             scan(b, 2, 3, 0, 0, {0xBF});
             return b.eoi().data();
         },
         VELLOX_OK, VELLOX_BAD_BLOCK, false},
        // The AC scan's data missing: its end of band read from the 1-bits
        // in front of the end-of-image marker.
        {"scan_cut_short",
         [] { auto b = dcFirst(); acTable(b); scan(b, 1, 63, 0, 0, {}); return b.eoi().data(); }, VELLOX_OK,
         VELLOX_OK, true},
        // The file ends inside the table segment of the second scan: the
        // first decodes, the picture flagged.
        {"file_cut_between_scans",
         [] {
             auto b = dcFirst();
             Bytes d = b.data();
             acTable(b);
             Bytes more = b.data();
             d.insert(d.end(), more.begin() + static_cast<long>(d.size()), more.begin() + static_cast<long>(d.size()) + 7);
             return d;
         },
         VELLOX_OK, VELLOX_OK, true},
        // The file ends right after the first scan's data: nothing to tell
        // it from a file without its end-of-image marker.
        {"file_ending_after_a_scan", [] { return dcFirst().data(); }, VELLOX_OK, VELLOX_OK, false},
        {"file_cut_in_the_first_scan_header",
         [] { Bytes d = dcFirst().data(); d.resize(d.size() - 4); return d; }, VELLOX_INPUT_ENDED, 0, false},
        {"no_scan", [] { auto b = greyFrame(); dcTable(b); return b.eoi().data(); }, VELLOX_UNEXPECTED_MARKER, 0,
         false},
    };
}

class CraftedFiles : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedFiles, EndInTheirStatus)
{
    const Crafted &c = GetParam();
    const Bytes jpeg = c.make();
    for (Start start : {Start::Memory, Start::ReadAt}) {
        SCOPED_TRACE(start == Start::Memory ? "from memory" : "through read_at");
        const Decoded r = decode(jpeg, start, VELLOX_SCALE_1_1);
        EXPECT_EQ(r.init, c.init);
        EXPECT_FALSE(r.source.readOutside);
        if (c.init != VELLOX_OK) {
            EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
            continue;
        }
        if (c.mcu == VELLOX_OK) {
            EXPECT_EQ(r.status, VELLOX_DONE);
            EXPECT_EQ(r.endedEarly, c.endedEarly);
        } else {
            EXPECT_EQ(r.status, c.mcu);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, CraftedFiles, ::testing::ValuesIn(craftedCases()),
                         [](const ::testing::TestParamInfo<Crafted> &i) { return std::string(i.param.name); });

// The restart marker due after the first MCU is RST3, not RST0: the second
// MCU fails.
TEST(CraftedFiles, AWrongRestartMarkerIsBadRestart)
{
    vt::JpegBuilder b;
    b.soi().dqt(0, 2).sof(vt::kSOF2, 16, 8, vt::grey()).dri(1);
    dcTable(b);
    b.segment(vt::kSOS, scanHeader({{1, 0x00}}, 0, 0, 0, 0)).bytes({0x7F, 0xFF, 0xD3, 0x7F});
    const Bytes jpeg = b.eoi().data();
    std::vector<uint8_t> work(4096);
    vellox_image_desc d;
    ASSERT_EQ(vellox_decode_init_memory(&d, jpeg.data(), static_cast<uint32_t>(jpeg.size()), work.data(), 4096, 0),
              VELLOX_OK);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_BAD_RESTART);
}

// Each scan keeps the restart interval in force as it began: a DC first
// scan with a restart marker after each of its two MCUs, then a DRI of 0,
// then the DC refinement without markers. libjpeg-turbo decodes the file
// as the standard reads it; flat blocks give it and vellox the same levels.
TEST(CraftedFiles, EachScanKeepsTheRestartIntervalItBeganWith)
{
    vt::JpegBuilder b;
    b.soi().dqt(0, 8).sof(vt::kSOF2, 16, 8, vt::grey()).dri(1);
    b.dht(0x00, {1, 1}, {0, 3});  // 0: size 0, 10: size 3
    // A DC of 4 at Al 1 in each MCU (code 10, bits 100), each interval's
    // predictor from 0: 10100 and 1-bits, a restart marker, the same again.
    b.segment(vt::kSOS, scanHeader({{1, 0x00}}, 0, 0, 0, 1)).bytes({0xA7, 0xFF, 0xD0, 0xA7});
    b.dri(0);
    // The low bits: 1 for the first block, 0 for the second.
    b.segment(vt::kSOS, scanHeader({{1, 0x00}}, 0, 0, 1, 0)).bytes({0xBF});
    const Bytes jpeg = b.eoi().data();
    const Image ref = djpeg(jpeg);
    ASSERT_EQ(ref.width, 16);
    ASSERT_NE(ref.at(0, 0, 0), ref.at(8, 0, 0)) << "the refinement did not reach libjpeg-turbo";
    for (Start start : {Start::Memory, Start::ReadAt}) {
        const Decoded r = decode(jpeg, start, VELLOX_OUT_GREY);
        ASSERT_EQ(r.init, VELLOX_OK);
        EXPECT_EQ(r.status, VELLOX_DONE);
        EXPECT_FALSE(r.endedEarly);
        EXPECT_EQ(r.desc.restart_interval, 1);
        EXPECT_TRUE(r.image == ref) << vt::compare(r.image, ref).describe();
    }
}

// A progressive file cut at every tenth byte of its data: a status or the
// whole image, flagged where the cut took data, and no read past the cut.
TEST(CutFiles, EveryCutEndsInAStatusOrAFlaggedImage)
{
    const Bytes whole = progressive420(48, 32);
    const size_t data = vt::entropy_data_offset(whole);
    for (size_t cut = data; cut < whole.size(); cut += 10) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
        const Decoded r = decode(part, Start::ReadAt, 0);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_FALSE(r.source.readOutside);
        if (r.init != VELLOX_OK)
            continue;
        EXPECT_TRUE(r.status == VELLOX_DONE || r.status == VELLOX_BAD_BLOCK || r.status == VELLOX_BAD_EOB_RUN)
            << int(r.status);
        // Unflagged, the picture is whole, or the cut stands right in front
        // of a segment's marker, where a file of fewer scans ends.
        auto isMarker = [](uint8_t code) { return code != 0 && code != 0xFF && (code & 0xF8) != 0xD0; };
        const bool atMarker = (whole[cut] == 0xFF && isMarker(whole[cut + 1])) ||
                              (whole[cut - 1] == 0xFF && isMarker(whole[cut]));
        if (r.status == VELLOX_DONE && !r.endedEarly && !atMarker) {
            EXPECT_TRUE(r.image == decode(whole, Start::ReadAt, 0).image);
        }
    }
}

}  // namespace
