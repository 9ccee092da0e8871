// Files as the web and cameras carry them: progressive files previewed at
// 1/8 from their first scan, and frames that leave the Huffman tables out.
//
// Progressive files are made as the program runs, by jpegtran (-progressive,
// and -scans scripts written here: an interleaved DC first scan at Al 0, 1
// and 2, the luma's DC alone first as mozjpeg and jpegli write it, and first
// scans the preview cannot use), cjpeg -progressive, ImageMagick -interlace
// JPEG, GraphicsMagick -interlace Line and libvips [interlace], in every
// layout and at odd sizes. Each is held against a baseline file of the same
// coefficients decoded at 1/8, independent of the progressive reader:
//   - an interleaved DC first scan at Al 0: the baseline file itself (the
//     one jpegtran read, or the encoder's own baseline output);
//   - at Al > 0: that file with every DC's low Al bits cleared by the
//     encoder's point transform, (d >> Al) << Al, written by libjpeg-turbo
//     from the coefficients (jpeg_read_coefficients, jpeg_write_coefficients);
//   - the luma's DC alone: the same file's 1/8 grey output, its pixels in
//     the raster order of the luma's blocks.
// The pictures are compared whole, within the image: the blocks an MCU
// holds past the image's edge are the encoder's own filling, which jpegtran
// does not keep.
//
// Frames without Huffman tables: cjpeg's files (standard tables, no
// -optimize) and ffmpeg's MJPEG frames (-huffman default) with some or all
// of their DHT segments taken out decode, at every scale and in every
// format, exactly as with them.
//
// One CTest entry runs every case, so that each file is made once; the table
// of which encoder's files preview in colour and which in grey is printed at
// the end.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

const uint8_t kFormats[] = {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE,
                            VELLOX_OUT_GREY};
const char *const kFormatNames[] = {"planes", "RGB888", "RGB565", "RGB565_BE", "grey"};

std::string formatName(uint8_t format)
{
    return kFormatNames[(format >> 2) & 7];
}

// ---------------------------------------------------------------------------
// Programs and files

vt::TempDir &workDir()
{
    static vt::TempDir dir;
    return dir;
}

// Runs `program` (found on PATH) with `args`, the standard output into
// `stdoutPath` where one is given. Empty error text on success.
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

int gFileCount = 0;

std::string freshPath(const std::string &stem, const std::string &extension = ".jpg")
{
    return workDir() / (stem + "-" + std::to_string(++gFileCount) + extension);
}

// A busy picture (edges, lines, noise), grey or RGB, as PGM or PPM.
std::string picture(int width, int height, bool grey)
{
    const std::string path = workDir() / ("picture-" + std::to_string(width) + "x" + std::to_string(height) +
                                          (grey ? ".pgm" : ".ppm"));
    if (!std::filesystem::exists(path))
        vt::write_pnm(path, vt::make_picture(vt::Picture::Busy, width, height, grey ? 1 : 3,
                                             static_cast<uint32_t>(width * 7 + height)));
    return path;
}

// `program` writing to its standard output (cjpeg, jpegtran).
Bytes toStdout(const std::string &program, const std::vector<std::string> &args)
{
    const std::string out = freshPath(program);
    const std::string error = runProgram(program, args, out);
    EXPECT_EQ(error, "");
    return vt::read_file(out);
}

// `program` writing the file named OUT in `args`.
Bytes toFile(const std::string &program, std::vector<std::string> args, const std::string &outSuffix = "")
{
    const std::string out = freshPath(program);
    for (std::string &a : args)
        if (a == "OUT")
            a = out + outSuffix;
    const std::string error = runProgram(program, args);
    EXPECT_EQ(error, "");
    return vt::read_file(out);
}

Bytes jpegtran(const Bytes &jpeg, std::vector<std::string> args)
{
    const std::string in = freshPath("jpegtran-in");
    vt::write_file(in, jpeg);
    args.push_back(in);
    return toStdout("jpegtran", args);
}

// The file rewritten by jpegtran with the scan script given, restart
// markers every `restart` MCUs (0: none).
Bytes withScans(const Bytes &jpeg, const std::string &script, int restart)
{
    const std::string path = freshPath("script", ".txt");
    vt::write_file(path, script);
    std::vector<std::string> args = {"-scans", path};
    if (restart)
        args.insert(args.begin(), {"-restart", std::to_string(restart)});
    return jpegtran(jpeg, args);
}

// ---------------------------------------------------------------------------
// The point transform of the DC coefficients, with libjpeg-turbo

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void errorExit(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(c->err)->jump, 1);
}

// A baseline file of the same coefficients as `jpeg` but every DC of the
// image's blocks d replaced by (d >> al) << al with a floor shift, as an
// encoder's first DC scan at that Al codes it. Empty when libjpeg fails.
Bytes withDcLowBitsCleared(const Bytes &jpeg, int al)
{
    static ErrorJump error;
    static jpeg_decompress_struct in;
    static jpeg_compress_struct out;
    static unsigned char *buffer;
    static unsigned long size;
    buffer = nullptr;
    size = 0;
    in.err = out.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = errorExit;
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    Bytes result;
    if (setjmp(error.jump) == 0) {
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
        for (int c = 0; c < in.num_components; c++) {
            const jpeg_component_info &comp = in.comp_info[c];
            for (JDIMENSION row = 0; row < comp.height_in_blocks; row++) {
                JBLOCKARRAY blocks = in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in),
                                                                coefficients[c], row, 1, TRUE);
                for (JDIMENSION col = 0; col < comp.width_in_blocks; col++) {
                    const int d = blocks[0][col][0];
                    blocks[0][col][0] = static_cast<JCOEF>((d >> al) * (1 << al));
                }
            }
        }
        jpeg_copy_critical_parameters(&in, &out);
        jpeg_mem_dest(&out, &buffer, &size);
        jpeg_write_coefficients(&out, coefficients);
        jpeg_finish_compress(&out);
        jpeg_finish_decompress(&in);
        result.assign(buffer, buffer + size);
    } else {
        ADD_FAILURE() << "libjpeg failed on the DC point transform";
    }
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
}

// ---------------------------------------------------------------------------
// Decoding at 1/8 and the pictures it gives

// One pixel of an MCU at 1/8 after another, row by row: for the planes
// R, G, B from the first byte of each block's slot (R alone for a
// greyscale image), for a packed format its bytes.
Bytes pixelsAtOneEighth(const vellox_image_desc &d, uint8_t options)
{
    if (vt::packed_pixel_bytes(options))
        return vt::read_mcu_output(d, options);
    Bytes out;
    for (int y = 0; y < d.out_mcu_height; y++)
        for (int x = 0; x < d.out_mcu_width; x++) {
            const int i = VELLOX_SLOT(x, y);
            out.push_back(d.mcu_buf_r[i]);
            if (d.scan_type != VELLOX_SCAN_GRAY) {
                out.push_back(d.mcu_buf_g[i]);
                out.push_back(d.mcu_buf_b[i]);
            }
        }
    return out;
}

vt::DecodeRun decodeEighth(const Bytes &jpeg, uint8_t format, size_t chunk = 252)
{
    vt::RunSetup o;
    o.options = static_cast<uint8_t>(VELLOX_SCALE_1_8 | format);
    o.chunk = chunk;
    o.callAfterEnd = false;
    o.readOutput = [o](const vellox_image_desc &d) { return pixelsAtOneEighth(d, o.options); };
    return vt::decode_run(jpeg, o);
}

// The run's MCUs placed into the out_width x out_height picture, each pixel
// `channels` bytes.
Image assemble(const vt::DecodeRun &r, int channels)
{
    const vellox_image_desc &d = r.desc;
    Image img(d.out_width, d.out_height, channels);
    const std::vector<Bytes> mcus = r.outputs();
    for (size_t m = 0; m < mcus.size() && d.mcus_per_row > 0; m++) {
        const int x0 = static_cast<int>(m % static_cast<size_t>(d.mcus_per_row)) * d.out_mcu_width;
        const int y0 = static_cast<int>(m / static_cast<size_t>(d.mcus_per_row)) * d.out_mcu_height;
        for (int y = 0; y < d.out_mcu_height && y0 + y < img.height; y++)
            for (int x = 0; x < d.out_mcu_width && x0 + x < img.width; x++)
                for (int k = 0; k < channels; k++)
                    img.at(x0 + x, y0 + y, k) =
                        mcus[m][static_cast<size_t>((y * d.out_mcu_width + x) * channels + k)];
    }
    return img;
}

int channelsOf(const vellox_image_desc &d, uint8_t format)
{
    const size_t bpp = vt::packed_pixel_bytes(format);
    return bpp ? static_cast<int>(bpp) : (d.scan_type == VELLOX_SCAN_GRAY ? 1 : 3);
}

// A whole decode at 1/8: every MCU of the descriptor's count, then DONE.
::testing::AssertionResult wholeDecode(const vt::DecodeRun &r)
{
    if (r.init != VELLOX_OK)
        return ::testing::AssertionFailure() << "init status " << int(r.init);
    if (r.status != VELLOX_DONE || r.overran || r.ok() != r.total())
        return ::testing::AssertionFailure() << "status " << int(r.status) << " after " << r.ok() << " MCUs of "
                                             << r.total() << (r.overran ? ", overran" : "");
    return ::testing::AssertionSuccess();
}

Image pictureOf(const vt::DecodeRun &r, uint8_t format)
{
    return assemble(r, channelsOf(r.desc, format));
}

// Where the first scan's coded data ends: the offset of the marker after
// it (restart markers are inside it).
size_t firstScanEnd(const Bytes &jpeg)
{
    size_t i = vt::entropy_data_offset(jpeg);
    for (; i + 1 < jpeg.size(); i++) {
        if (jpeg[i] != 0xFF)
            continue;
        const uint8_t next = jpeg[i + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF)
            continue;
        return i;
    }
    return jpeg.size();
}

// The offset of the first scan header's Ss byte.
size_t firstScanSs(const Bytes &jpeg)
{
    for (const vt::Segment &s : vt::header_segments(jpeg))
        if (s.code == 0xDA)
            return s.offset + 4 + s.payload.size() - 3;
    return 0;
}

// ---------------------------------------------------------------------------
// The progressive cases

enum class Preview { Colour, Grey, GreyscaleFile, Refused };

const char *previewName(Preview p)
{
    switch (p) {
    case Preview::Colour: return "colour";
    case Preview::Grey: return "grey (the luma alone)";
    case Preview::GreyscaleFile: return "greyscale file";
    default: return "refused (37)";
    }
}

struct Layout {
    const char *name;
    std::vector<std::string> cjpegArgs;  // to cjpeg, besides the quality
    int comps;
    bool rgb;
};

const Layout kLayouts[] = {
    {"444", {"-sample", "1x1"}, 3, false}, {"422", {"-sample", "2x1"}, 3, false},
    {"440", {"-sample", "1x2"}, 3, false}, {"420", {"-sample", "2x2"}, 3, false},
    {"grey", {"-grayscale"}, 1, false},    {"rgb", {"-rgb"}, 3, true},
};

struct Size {
    int width, height;
};
const Size kSizes[] = {{1, 1}, {17, 9}, {33, 47}};

// The scripts, for one component or three. The AC scans that follow the
// first are there only to make the file whole.
const char *const kAcAfterwards = "0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";

struct Script {
    const char *name;
    std::string colour;  // three components; empty: none
    std::string grey;    // one component; empty: none
    int al;              // the first scan's point transform
    Preview colourPreview;
    int restart;
};

const std::vector<Script> &scripts()
{
    static const std::vector<Script> s = {
        {"interleaved DC Al 0", std::string("0 1 2: 0 0 0 0;\n") + kAcAfterwards, "0: 0 0 0 0;\n0: 1 63 0 0;\n", 0,
         Preview::Colour, 0},
        {"interleaved DC Al 1, restart 1",
         std::string("0 1 2: 0 0 0 1;\n0 1 2: 0 0 1 0;\n") + kAcAfterwards,
         "0: 0 0 0 1;\n0: 0 0 1 0;\n0: 1 63 0 0;\n", 1, Preview::Colour, 1},
        {"interleaved DC Al 2, restart 3",
         "0 1 2: 0 0 0 2;\n0 1 2: 0 0 2 1;\n0 1 2: 0 0 1 0;\n0: 1 5 0 0;\n0: 6 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n",
         "0: 0 0 0 2;\n0: 1 63 0 1;\n0: 0 0 2 1;\n0: 0 0 1 0;\n0: 1 63 1 0;\n", 2, Preview::Colour, 3},
        // mozjpeg's default: one DC scan per component, the luma first.
        {"mozjpeg, DC per component",
         "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 8 0 2;\n1: 1 8 0 0;\n2: 1 8 0 0;\n0: 9 63 0 2;\n"
         "0: 1 63 2 1;\n0: 1 63 1 0;\n1: 9 63 0 0;\n2: 9 63 0 0;\n",
         "", 0, Preview::Grey, 0},
        // mozjpeg's other DC order: the luma, then both chroma components.
        {"mozjpeg, luma then chroma DC",
         std::string("0: 0 0 0 0;\n1 2: 0 0 0 0;\n") + kAcAfterwards, "", 0, Preview::Grey, 0},
        // jpegli's order for subsampled chroma: DC per component, then
        // 1..2, then 3..63 in three passes of successive approximation.
        {"jpegli, DC per component",
         "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 2 0 0;\n1: 1 2 0 0;\n2: 1 2 0 0;\n"
         "0: 3 63 0 2;\n1: 3 63 0 2;\n2: 3 63 0 2;\n0: 3 63 2 1;\n1: 3 63 2 1;\n2: 3 63 2 1;\n"
         "0: 3 63 1 0;\n1: 3 63 1 0;\n2: 3 63 1 0;\n",
         "", 0, Preview::Grey, 0},
        {"luma DC alone at Al 1, restart 2",
         std::string("0: 0 0 0 1;\n1 2: 0 0 0 0;\n0: 0 0 1 0;\n") + kAcAfterwards, "", 1, Preview::Grey, 2},
        {"Cb DC alone first", std::string("1: 0 0 0 0;\n0: 0 0 0 0;\n2: 0 0 0 0;\n") + kAcAfterwards, "", 0,
         Preview::Refused, 0},
        {"Cr DC alone first, restart 1",
         std::string("2: 0 0 0 0;\n0 1: 0 0 0 0;\n") + kAcAfterwards, "", 0, Preview::Refused, 1},
        {"luma and Cb DC first", std::string("0 1: 0 0 0 0;\n2: 0 0 0 0;\n") + kAcAfterwards, "", 0,
         Preview::Refused, 0},
    };
    return s;
}

struct ProgressiveCase {
    std::string name;
    std::string encoder;                  // for the table
    std::function<Bytes()> make;          // the progressive file
    std::function<Bytes()> baseline;      // its baseline twin, DCs as the first scan codes them
    Preview expected;
    int orientation = 0;  // libvips writes an Exif APP1 of orientation 1
};

Bytes cjpegFile(const Layout &l, Size s, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"-quality", "85"};
    args.insert(args.end(), l.cjpegArgs.begin(), l.cjpegArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(picture(s.width, s.height, l.comps == 1 && !l.rgb));
    return toStdout("cjpeg", args);
}

// Each file made once, on first use.
const Bytes &made(const std::string &key, const std::function<Bytes()> &make)
{
    static std::map<std::string, Bytes> files;
    auto it = files.find(key);
    if (it == files.end())
        it = files.emplace(key, make()).first;
    return it->second;
}

Preview fileKind(const Layout &l, Preview colour)
{
    if (l.comps == 1)
        return colour == Preview::Refused ? Preview::Refused : Preview::GreyscaleFile;
    // An RGB file has no luma: its first component alone is refused.
    if (l.rgb && colour == Preview::Grey)
        return Preview::Refused;
    return colour;
}

std::vector<ProgressiveCase> progressiveCases()
{
    std::vector<ProgressiveCase> out;
    for (const Layout &l : kLayouts)
        for (const Size &s : kSizes) {
            const std::string where =
                std::string(l.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height);
            const std::string baseKey = "cjpeg " + where;
            auto base = [l, s, baseKey] { return made(baseKey, [l, s] { return cjpegFile(l, s, {}); }); };
            for (const Script &sc : scripts()) {
                const std::string &script = l.comps == 1 ? sc.grey : sc.colour;
                if (script.empty())
                    continue;
                const int al = sc.al;
                const int restart = sc.restart;
                out.push_back({where + ", jpegtran -scans: " + sc.name, "jpegtran -scans (" + std::string(sc.name) + ")",
                               [base, script, restart] { return withScans(base(), script, restart); },
                               [base, al] { return al ? withDcLowBitsCleared(base(), al) : base(); },
                               fileKind(l, sc.colourPreview)});
            }
            out.push_back({where + ", jpegtran -progressive -restart 2", "jpegtran -progressive",
                           [base] { return jpegtran(base(), {"-progressive", "-restart", "2"}); },
                           [base] { return withDcLowBitsCleared(base(), 1); }, fileKind(l, Preview::Colour)});
            // cjpeg's own progressive file; its baseline twin is cjpeg's
            // baseline file of the same picture and settings.
            out.push_back({where + ", cjpeg -progressive", "cjpeg -progressive",
                           [l, s] { return cjpegFile(l, s, {"-progressive"}); },
                           [base] { return withDcLowBitsCleared(base(), 1); }, fileKind(l, Preview::Colour)});
            out.push_back({where + ", cjpeg -progressive -restart 1", "cjpeg -progressive -restart",
                           [l, s] { return cjpegFile(l, s, {"-progressive", "-restart", "1"}); },
                           [base] { return withDcLowBitsCleared(base(), 1); }, fileKind(l, Preview::Colour)});
        }
    // Other encoders, colour and grey, each against its own baseline output
    // of the same picture.
    struct Other {
        const char *name;
        std::vector<std::string> progressive, baseline;  // program first; IN, OUT
        std::string outSuffix;                           // vips's save options
        bool grey;
        int orientation;
    };
    const Other others[] = {
        {"ImageMagick -interlace JPEG", {"convert", "IN", "-interlace", "JPEG", "OUT"}, {"convert", "IN", "OUT"}, "",
         false, 0},
        {"ImageMagick -interlace JPEG", {"convert", "IN", "-interlace", "JPEG", "OUT"}, {"convert", "IN", "OUT"}, "",
         true, 0},
        {"GraphicsMagick -interlace Line", {"gm", "convert", "IN", "-interlace", "Line", "OUT"},
         {"gm", "convert", "IN", "OUT"}, "", false, 0},
        {"libvips [interlace]", {"vips", "copy", "IN", "OUT"}, {"vips", "copy", "IN", "OUT"}, "[interlace]", false, 1},
        {"libvips [interlace]", {"vips", "copy", "IN", "OUT"}, {"vips", "copy", "IN", "OUT"}, "[interlace]", true, 1},
    };
    for (const Other &o : others) {
        auto run = [o](std::vector<std::string> argv, const std::string &suffix) {
            for (std::string &a : argv)
                if (a == "IN")
                    a = picture(45, 37, o.grey);
            const std::string program = argv[0];
            argv.erase(argv.begin());
            return toFile(program, argv, suffix);
        };
        out.push_back({std::string(o.name) + (o.grey ? ", grey" : ", colour"), o.name,
                       [run, o] { return run(o.progressive, o.outSuffix); },
                       [run, o] { return withDcLowBitsCleared(run(o.baseline, ""), 1); },
                       o.grey ? Preview::GreyscaleFile : Preview::Colour, o.orientation});
    }
    return out;
}

const std::vector<ProgressiveCase> &allProgressiveCases()
{
    static const std::vector<ProgressiveCase> cases = progressiveCases();
    return cases;
}

// What each encoder's files gave, for the table at the end.
std::map<std::string, std::set<std::string>> &previewTable()
{
    static std::map<std::string, std::set<std::string>> table;
    return table;
}

// The kind of file a case's name says, for the table.
std::string kindOf(const std::string &name)
{
    if (name.rfind("grey", 0) == 0 || name.find(", grey") != std::string::npos)
        return "greyscale: ";
    if (name.rfind("rgb", 0) == 0)
        return "RGB: ";
    return "YCbCr: ";
}

class ProgressiveFiles : public ::testing::TestWithParam<size_t> {};

// At 1/8 the preview is the baseline twin's picture in every format; at the
// other scales the file is refused with its size filled; the first scans the
// preview cannot use are refused with the descriptor left zero.
TEST_P(ProgressiveFiles, PreviewIsTheBaselineTwinsEighth)
{
    const ProgressiveCase &c = allProgressiveCases()[GetParam()];
    SCOPED_TRACE(c.name);
    const Bytes jpeg = c.make();
    ASSERT_GT(jpeg.size(), 100u);
    ASSERT_NE(vt::header_segments(jpeg).size(), 0u);
    bool sof2 = false;
    for (const vt::Segment &s : vt::header_segments(jpeg))
        sof2 = sof2 || s.code == 0xC2;
    ASSERT_TRUE(sof2) << "not a progressive file";

    const vt::DecodeRun planes = decodeEighth(jpeg, VELLOX_OUT_PLANES);
    if (c.expected == Preview::Refused) {
        EXPECT_EQ(planes.init, VELLOX_PROGRESSIVE);
        previewTable()[c.encoder].insert(kindOf(c.name) + previewName(Preview::Refused));
        return;
    }
    ASSERT_TRUE(wholeDecode(planes));
    const vellox_image_desc &d = planes.desc;
    const Preview got = d.grey_preview ? Preview::Grey : d.comps == 1 ? Preview::GreyscaleFile : Preview::Colour;
    previewTable()[c.encoder].insert(kindOf(c.name) + previewName(got));
    ASSERT_EQ(previewName(got), previewName(c.expected));
    EXPECT_EQ(d.progressive, 1);
    EXPECT_FALSE(planes.endedEarly);

    const Bytes twin = c.baseline();
    ASSERT_GT(twin.size(), 100u);
    // The twin at 1/8: in grey for the luma's preview.
    const uint8_t twinFormat = got == Preview::Grey ? VELLOX_OUT_GREY : VELLOX_OUT_PLANES;
    const vt::DecodeRun reference = decodeEighth(twin, twinFormat);
    ASSERT_TRUE(wholeDecode(reference));
    const vellox_image_desc &t = reference.desc;
    EXPECT_EQ(d.orientation, c.orientation);
    EXPECT_EQ(d.width, t.width);
    EXPECT_EQ(d.height, t.height);
    EXPECT_EQ(d.out_width, (d.width + 7) / 8);
    EXPECT_EQ(d.out_height, (d.height + 7) / 8);
    if (got == Preview::Grey) {
        EXPECT_EQ(d.comps, 1);
        EXPECT_EQ(d.scan_type, VELLOX_SCAN_GRAY);
        EXPECT_EQ(d.colour, VELLOX_COLOUR_GREY);
        EXPECT_EQ(d.mcus_per_row, (d.width + 7) / 8);
        EXPECT_EQ(d.mcus_per_col, (d.height + 7) / 8);
        EXPECT_EQ(d.mcu_width, 8);
        EXPECT_EQ(d.mcu_height, 8);
    } else {
        EXPECT_EQ(d.comps, t.comps);
        EXPECT_EQ(d.scan_type, t.scan_type);
        EXPECT_EQ(d.colour, t.colour);
        EXPECT_EQ(d.mcus_per_row, t.mcus_per_row);
        EXPECT_EQ(d.mcus_per_col, t.mcus_per_col);
        EXPECT_EQ(d.mcu_width, t.mcu_width);
        EXPECT_EQ(d.mcu_height, t.mcu_height);
    }
    int restart = 0;
    for (const vt::Segment &s : vt::header_segments(jpeg))
        if (s.code == 0xDD && s.payload.size() == 2)
            restart = s.payload[0] << 8 | s.payload[1];
    EXPECT_EQ(d.restart_interval, restart);

    // Every format against the twin's picture: the same format of a colour
    // preview; the twin's grey for the luma's, in planes (red), grey, and
    // tripled into RGB888 and RGB565.
    const Image expectedGrey = pictureOf(reference, twinFormat);
    for (uint8_t format : kFormats) {
        SCOPED_TRACE(formatName(format));
        const vt::DecodeRun r = format == VELLOX_OUT_PLANES ? planes : decodeEighth(jpeg, format);
        ASSERT_TRUE(wholeDecode(r));
        const Image image = pictureOf(r, format);
        Image expected;
        if (got != Preview::Grey) {
            const vt::DecodeRun twinRun = format == twinFormat ? reference : decodeEighth(twin, format);
            ASSERT_TRUE(wholeDecode(twinRun));
            expected = pictureOf(twinRun, format);
        } else {
            const Bytes grey = expectedGrey.pixels;
            const Bytes rgb = vt::planes_as_rgb(grey, VELLOX_COLOUR_GREY);
            expected = Image(expectedGrey.width, expectedGrey.height, channelsOf(r.desc, format));
            expected.pixels = format == VELLOX_OUT_RGB888     ? rgb
                              : format == VELLOX_OUT_RGB565    ? vt::rgb_to_565(rgb, false)
                              : format == VELLOX_OUT_RGB565_BE ? vt::rgb_to_565(rgb, true)
                                                               : grey;
        }
        EXPECT_TRUE(image == expected) << vt::compare(image, expected).describe();
    }

    // The other scales: refused, with enough filled to ask again at 1/8.
    for (uint8_t options : {uint8_t{VELLOX_SCALE_1_1 | VELLOX_OUT_PLANES},
                            uint8_t{VELLOX_SCALE_1_2 | VELLOX_OUT_RGB565},
                            uint8_t{VELLOX_SCALE_1_4 | VELLOX_OUT_GREY}}) {
        vt::RunSetup o;
        o.options = options;
        o.descFill = 0x5A;
        o.callAfterEnd = false;
        const vt::DecodeRun r = vt::decode_run(jpeg, o);
        EXPECT_EQ(r.init, VELLOX_PROGRESSIVE) << "options " << int(options);
        vellox_image_desc filled{};
        filled.width = t.width;
        filled.height = t.height;
        filled.comps = t.comps;  // the frame's, also where the preview is grey
        filled.progressive = 1;
        EXPECT_EQ(std::memcmp(&r.desc, &filled, sizeof filled), 0)
            << "options " << int(options) << ": width " << r.desc.width << ", comps " << r.desc.comps
            << ", progressive " << r.desc.progressive << ", mcus_per_row " << r.desc.mcus_per_row;
    }
}

std::string progressiveCaseName(const ::testing::TestParamInfo<size_t> &info)
{
    std::string name;
    for (char ch : allProgressiveCases()[info.param].name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Encoders, ProgressiveFiles, ::testing::Range<size_t>(0, allProgressiveCases().size()),
                         progressiveCaseName);

// First scans that are no DC first scan, written by patching a valid file's
// first scan header (no encoder writes them): an AC band, a DC refinement, a
// DC band running into the AC. Refused at 1/8 (what the descriptor then
// holds is the headers test's).
TEST(ProgressiveFirstScan, NoDcFirstScanIsRefused)
{
    const Layout &colour = kLayouts[3], &grey = kLayouts[4];
    const Bytes colourFile = withScans(cjpegFile(colour, {33, 47}, {}), std::string("0 1 2: 0 0 0 0;\n") + kAcAfterwards, 0);
    const Bytes greyFile = withScans(cjpegFile(grey, {33, 47}, {}), "0: 0 0 0 0;\n0: 1 63 0 0;\n", 0);
    const struct {
        const char *name;
        uint8_t ss, se, ahal;
    } patches[] = {
        {"AC band 1..63", 1, 63, 0x00},
        {"AC band 1..5, Al 1", 1, 5, 0x01},
        {"DC refinement", 0, 0, 0x10},
        {"DC refinement at Al 1", 0, 0, 0x21},
        {"DC and AC 0..63", 0, 63, 0x00},
        {"DC and AC 0..2", 0, 2, 0x00},
    };
    for (const Bytes *file : {&colourFile, &greyFile}) {
        ASSERT_TRUE(wholeDecode(decodeEighth(*file, VELLOX_OUT_PLANES)));
        const size_t at = firstScanSs(*file);
        ASSERT_GT(at, 0u);
        ASSERT_EQ((*file)[at], 0);
        ASSERT_EQ((*file)[at + 1], 0);
        for (const auto &p : patches) {
            SCOPED_TRACE(std::string(p.name) + (file == &greyFile ? ", grey" : ", colour"));
            Bytes patched = *file;
            patched[at] = p.ss;
            patched[at + 1] = p.se;
            patched[at + 2] = p.ahal;
            vt::RunSetup o;
            o.options = VELLOX_SCALE_1_8 | VELLOX_OUT_RGB888;
            const vt::DecodeRun r = vt::decode_run(patched, o);
            EXPECT_EQ(r.init, VELLOX_PROGRESSIVE);
        }
    }
}

// ---------------------------------------------------------------------------
// Where the first scan ends

// The preview reads the first scan and nothing after it: the file cut right
// after it, with or without an end-of-image marker, or with its rest
// replaced by junk, decodes the same, call by call, and the data did not
// end early. Cut inside the first scan, every MCU is still delivered and
// the data ended early. One byte per call, nothing past the marker that
// ends the scan is asked for.
class FirstScanCut : public ::testing::TestWithParam<size_t> {};

TEST_P(FirstScanCut, OnlyTheFirstScanIsRead)
{
    const ProgressiveCase &c = allProgressiveCases()[GetParam()];
    SCOPED_TRACE(c.name);
    const Bytes jpeg = c.make();
    const size_t end = firstScanEnd(jpeg);
    const size_t start = vt::entropy_data_offset(jpeg);
    ASSERT_GT(start, 0u);
    ASSERT_LT(end + 100, jpeg.size()) << "the file has more than one scan";

    for (uint8_t format : {uint8_t{VELLOX_OUT_PLANES}, uint8_t{VELLOX_OUT_RGB565}}) {
        SCOPED_TRACE(formatName(format));
        const vt::DecodeRun whole = decodeEighth(jpeg, format);
        ASSERT_TRUE(wholeDecode(whole));
        ASSERT_FALSE(whole.endedEarly);

        const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        Bytes cutEoi = cut;
        cutEoi.insert(cutEoi.end(), {0xFF, 0xD9});
        Bytes junk(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end + 2));
        for (size_t i = end + 2; i < jpeg.size(); i++)
            junk.push_back(static_cast<uint8_t>(i * 37 + 11));
        const struct {
            const char *name;
            const Bytes *bytes;
        } same[] = {{"cut after the first scan", &cut}, {"and an EOI", &cutEoi}, {"the rest junk", &junk}};
        for (const auto &s : same) {
            SCOPED_TRACE(s.name);
            const vt::DecodeRun r = decodeEighth(*s.bytes, format);
            ASSERT_TRUE(wholeDecode(r));
            EXPECT_FALSE(r.endedEarly);
            EXPECT_EQ(r.outputs(), whole.outputs());
            ASSERT_EQ(r.calls.size(), whole.calls.size());
            for (size_t i = 0; i < r.calls.size(); i++) {
                EXPECT_EQ(r.calls[i].position, whole.calls[i].position) << "MCU " << i;
                EXPECT_EQ(r.calls[i].endedEarly, whole.calls[i].endedEarly) << "MCU " << i;
            }
        }
        EXPECT_LE(whole.calls.back().position, end + 2) << "the input position after VELLOX_DONE";

        // One byte per call: the same MCUs, and nothing asked for past the
        // marker that ends the first scan.
        const vt::DecodeRun bytewise = decodeEighth(jpeg, format, 1);
        ASSERT_TRUE(wholeDecode(bytewise));
        EXPECT_EQ(bytewise.outputs(), whole.outputs());
        EXPECT_LE(bytewise.calls.back().served, end + 2) << "bytes served by VELLOX_DONE";

        // Cut inside the first scan: the MCUs come as far as the input
        // goes and on, made up, to the end; the data ended early. With
        // restart intervals, as in a baseline scan, the restart marker that
        // is due and missing ends it with VELLOX_BAD_RESTART instead.
        for (bool eoi : {false, true}) {
            SCOPED_TRACE(eoi ? "cut inside the first scan, EOI after" : "cut inside the first scan");
            Bytes inside(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(start + (end - start) / 2));
            if (eoi)
                inside.insert(inside.end(), {0xFF, 0xD9});
            const vt::DecodeRun r = decodeEighth(inside, format);
            if (whole.desc.restart_interval == 0) {
                ASSERT_TRUE(wholeDecode(r));
                EXPECT_TRUE(r.endedEarly);
            } else {
                // (Where the cut falls right before a restart marker, no
                // bit is made up before the marker is found missing.)
                ASSERT_EQ(r.init, VELLOX_OK);
                EXPECT_EQ(r.status, VELLOX_BAD_RESTART);
                EXPECT_LT(r.ok(), r.total());
                EXPECT_GT(r.ok(), 0u);
            }
            EXPECT_FALSE(r.calls.front().endedEarly) << "the first MCU's bits are all there";
            EXPECT_EQ(r.outputs().front(), whole.outputs().front());
        }
    }
}

// The 33 x 47 files of each kind of first scan that has a preview.
std::vector<size_t> cutCases()
{
    const char *const kinds[] = {
        ", jpegtran -scans: interleaved DC Al 0", ", jpegtran -scans: interleaved DC Al 1, restart 1",
        ", jpegtran -progressive -restart 2",     ", cjpeg -progressive",
        ", jpegtran -scans: mozjpeg, DC per component", ", jpegtran -scans: luma DC alone at Al 1, restart 2",
    };
    std::vector<size_t> out;
    const auto &cases = allProgressiveCases();
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string &n = cases[i].name;
        if (n.find("33x47") == std::string::npos || cases[i].expected == Preview::Refused)
            continue;
        for (const char *kind : kinds)
            if (n.size() >= std::strlen(kind) && n.compare(n.size() - std::strlen(kind), std::string::npos, kind) == 0)
                out.push_back(i);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Files, FirstScanCut, ::testing::ValuesIn(cutCases()), progressiveCaseName);

// ---------------------------------------------------------------------------
// Frames without Huffman tables

// The file without the Huffman tables that `drop` picks (by their class
// and identifier byte); a DHT segment left with no table goes whole.
Bytes withoutTables(const Bytes &jpeg, const std::function<bool(uint8_t)> &drop)
{
    Bytes out;
    size_t copied = 0;
    for (const vt::Segment &s : vt::header_segments(jpeg)) {
        if (s.code != 0xC4)
            continue;
        Bytes kept;
        for (size_t i = 0; i + 17 <= s.payload.size();) {
            size_t n = 0;
            for (size_t k = 1; k <= 16; k++)
                n += s.payload[i + k];
            if (!drop(s.payload[i]))
                kept.insert(kept.end(), s.payload.begin() + static_cast<std::ptrdiff_t>(i),
                            s.payload.begin() + static_cast<std::ptrdiff_t>(std::min(i + 17 + n, s.payload.size())));
            i += 17 + n;
        }
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.offset));
        if (!kept.empty()) {
            out.insert(out.end(), {0xFF, 0xC4, static_cast<uint8_t>((kept.size() + 2) >> 8),
                                   static_cast<uint8_t>(kept.size() + 2)});
            out.insert(out.end(), kept.begin(), kept.end());
        }
        copied = s.offset + 4 + s.payload.size();
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(copied), jpeg.end());
    return out;
}

size_t dhtCount(const Bytes &jpeg)
{
    size_t n = 0;
    for (const vt::Segment &s : vt::header_segments(jpeg))
        n += s.code == 0xC4;
    return n;
}

struct TableFile {
    const char *name;
    std::function<Bytes()> make;
};

Bytes ffmpegFrame(const std::string &pixFmt)
{
    return toFile("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64", "-frames:v", "1",
                             "-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", pixFmt, "OUT"});
}

const TableFile kTableFiles[] = {
    {"cjpeg_444", [] { return cjpegFile(kLayouts[0], {33, 47}, {}); }},
    {"cjpeg_422_restart_2", [] { return cjpegFile(kLayouts[1], {33, 47}, {"-restart", "2"}); }},
    {"cjpeg_440", [] { return cjpegFile(kLayouts[2], {33, 47}, {}); }},
    {"cjpeg_420", [] { return cjpegFile(kLayouts[3], {33, 47}, {}); }},
    {"cjpeg_420_17x9", [] { return cjpegFile(kLayouts[3], {17, 9}, {}); }},
    {"cjpeg_grey", [] { return cjpegFile(kLayouts[4], {33, 47}, {}); }},
    {"cjpeg_grey_restart_1", [] { return cjpegFile(kLayouts[4], {17, 9}, {"-restart", "1"}); }},
    {"cjpeg_rgb", [] { return cjpegFile(kLayouts[5], {33, 47}, {}); }},
    // ffmpeg writes all four tables in one segment. It has no greyscale
    // MJPEG: asked for gray it writes 4:4:4.
    {"ffmpeg_yuvj420p", [] { return ffmpegFrame("yuvj420p"); }},
    {"ffmpeg_yuvj422p", [] { return ffmpegFrame("yuvj422p"); }},
    {"ffmpeg_yuvj444p", [] { return ffmpegFrame("yuvj444p"); }},
};

class TablesLeftOut : public ::testing::TestWithParam<TableFile> {};

TEST_P(TablesLeftOut, DecodeAsWithTheStandardTablesWritten)
{
    const Bytes jpeg = GetParam().make();
    ASSERT_GT(jpeg.size(), 100u);
    ASSERT_GT(dhtCount(jpeg), 0u);
    const struct {
        const char *name;
        std::function<bool(uint8_t)> drop;
    } removals[] = {
        {"every table", [](uint8_t) { return true; }},
        {"the tables 1", [](uint8_t tcth) { return (tcth & 15) == 1; }},
        {"the AC tables", [](uint8_t tcth) { return (tcth >> 4) == 1; }},
        {"DC table 0", [](uint8_t tcth) { return tcth == 0x00; }},
    };
    for (const auto &removal : removals) {
        SCOPED_TRACE(std::string("without ") + removal.name);
        const Bytes stripped = withoutTables(jpeg, removal.drop);
        if (std::string(removal.name) == "every table") {
            ASSERT_EQ(dhtCount(stripped), 0u);
        }
        if (stripped == jpeg)
            continue;  // none of them: a greyscale or RGB file uses tables 0 alone
        for (uint8_t scale : {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8})
            for (uint8_t format : kFormats) {
                SCOPED_TRACE("options " + std::to_string(scale | format));
                vt::RunSetup o;
                o.options = static_cast<uint8_t>(scale | format);
                const vt::DecodeRun with = vt::decode_run(jpeg, o), without = vt::decode_run(stripped, o);
                ASSERT_TRUE(wholeDecode(with));
                ASSERT_TRUE(wholeDecode(without));
                EXPECT_FALSE(without.endedEarly);
                ASSERT_EQ(without.calls.size(), with.calls.size());
                for (size_t i = 0; i < with.calls.size(); i++) {
                    ASSERT_EQ(without.calls[i].status, with.calls[i].status) << "MCU " << i;
                    ASSERT_EQ(without.calls[i].output, with.calls[i].output) << "MCU " << i;
                    ASSERT_EQ(without.calls[i].endedEarly, with.calls[i].endedEarly) << "MCU " << i;
                }
            }
    }
}

// The check above can fail: a file coded with its own optimised tables
// does not decode as the original without them.
TEST(TablesLeftOutControl, OptimisedTablesAreNotTheStandardOnes)
{
    const Bytes optimised = cjpegFile(kLayouts[3], {33, 47}, {"-optimize"});
    const Bytes stripped = withoutTables(optimised, [](uint8_t) { return true; });
    const vt::DecodeRun with = vt::decode_run(optimised), without = vt::decode_run(stripped);
    ASSERT_TRUE(wholeDecode(with));
    EXPECT_FALSE(without.status == VELLOX_DONE && without.outputs() == with.outputs());
}

void PrintTo(const TableFile &f, std::ostream *os)
{
    *os << f.name;
}

INSTANTIATE_TEST_SUITE_P(Files, TablesLeftOut, ::testing::ValuesIn(kTableFiles),
                         [](const ::testing::TestParamInfo<TableFile> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The table for the record

class PreviewReport : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (previewTable().empty())
            return;
        std::printf("\nProgressive files at 1/8: the preview each encoder's files give\n");
        for (const auto &row : previewTable()) {
            std::string kinds;
            for (const std::string &k : row.second)
                kinds += (kinds.empty() ? "" : ", ") + k;
            std::printf("  %-48s %s\n", row.first.c_str(), kinds.c_str());
        }
    }
};

const ::testing::Environment *const kPreviewReport = ::testing::AddGlobalTestEnvironment(new PreviewReport);

}  // namespace
