// The self-test's built-in image: a 256 x 128 baseline JPEG whose segments
// must stand in one fixed order (SOI, APP0, COM, DQT 0, DQT 1, SOF0, DHT DC 0,
// AC 0, DC 1, AC 1, SOS, entropy-coded data, EOI) with fixed header fields.
// The segments are walked here by marker and length, without the decoder, and
// the bytes are cross-checked with libjpeg and with samples/testcard.jpg.

#include "velloxtest_image.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kAPP0 = 0xE0, kCOM = 0xFE, kDQT = 0xDB,
                  kSOF0 = 0xC0, kDHT = 0xC4, kSOS = 0xDA;

struct Segment {
    uint8_t marker;
    size_t offset;         // of the 0xFF that starts the marker
    const uint8_t *body;   // the bytes after the length field
    size_t bodyLength;     // the length field less its own 2 bytes
};

// The header segments of the image up to and including SOS, and where the
// entropy-coded data begins. Any inconsistency (a missing 0xFF, a length
// that runs past the end) leaves ok false.
struct Walk {
    bool ok = false;
    std::vector<Segment> segments;
    size_t entropyOffset = 0;
};

Walk walkSegments(const uint8_t *data, size_t size)
{
    Walk w;
    if (size < 2 || data[0] != 0xFF || data[1] != kSOI) return w;
    size_t pos = 2;
    for (;;) {
        if (pos + 4 > size || data[pos] != 0xFF) return w;
        size_t length = (size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size) return w;
        w.segments.push_back({data[pos + 1], pos, data + pos + 4, length - 2});
        pos += 2 + length;
        if (w.segments.back().marker == kSOS) break;
    }
    w.ok = true;
    w.entropyOffset = pos;
    return w;
}

class TestCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        walk = walkSegments(jpegdata, jpegdataSize);
        ASSERT_TRUE(walk.ok) << "the segments do not chain from SOI to SOS";
        ASSERT_EQ(walk.segments.size(), 10u);
    }
    const Segment &seg(size_t i) const { return walk.segments[i]; }
    std::vector<uint8_t> body(size_t i) const
    {
        return std::vector<uint8_t>(seg(i).body, seg(i).body + seg(i).bodyLength);
    }
    Walk walk;
};

TEST_F(TestCard, SegmentsStandInTheFixedOrder)
{
    const uint8_t expected[] = {kAPP0, kCOM, kDQT, kDQT, kSOF0, kDHT, kDHT, kDHT, kDHT, kSOS};
    for (size_t i = 0; i < std::size(expected); i++)
        EXPECT_EQ(seg(i).marker, expected[i]) << "segment " << i << " at offset " << seg(i).offset;
    EXPECT_EQ(seg(0).offset, 2u) << "APP0 follows SOI at once";
}

TEST_F(TestCard, App0IsJfif101At72DotsPerInchWithoutThumbnail)
{
    // "JFIF\0", version 1.01, units 1, Xdensity 72, Ydensity 72, thumbnail 0 x 0.
    const std::vector<uint8_t> expected = {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0};
    EXPECT_EQ(body(0), expected);
}

TEST_F(TestCard, CommentHoldsSeventeenBytesOfText)
{
    ASSERT_EQ(seg(1).bodyLength, 17u);
    for (size_t i = 0; i < 17; i++)
        EXPECT_TRUE(seg(1).body[i] >= 0x20 && seg(1).body[i] < 0x7F) << "byte " << i;
}

TEST_F(TestCard, EachDqtHoldsOneEightBitTable)
{
    const struct { size_t segment; uint8_t id; } cases[] = {{2, 0}, {3, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("DQT table " + std::to_string(c.id));
        ASSERT_EQ(seg(c.segment).bodyLength, 65u) << "one table of 64 one-byte entries";
        EXPECT_EQ(seg(c.segment).body[0], c.id) << "precision 0 (8-bit) and the identifier";
        for (size_t i = 1; i <= 64; i++)
            EXPECT_NE(seg(c.segment).body[i], 0) << "entry " << i - 1 << " is zero";
    }
}

TEST_F(TestCard, Sof0DescribesThree1x1ComponentsOf256x128)
{
    const std::vector<uint8_t> expected = {
        8,                  // precision
        0, 128, 1, 0,       // 128 lines, 256 samples per line
        3,                  // components
        1, 0x11, 0,         // id 1, 1 x 1, quantisation table 0
        2, 0x11, 1,         // id 2, 1 x 1, quantisation table 1
        3, 0x11, 1,         // id 3, 1 x 1, quantisation table 1
    };
    EXPECT_EQ(body(4), expected);
}

TEST_F(TestCard, EachDhtHoldsOneTableInTheOrderDc0Ac0Dc1Ac1)
{
    // The decoder refuses a DC table of more than 12 codes and an AC table of
    // more than 255; baseline DC symbols are size categories 0 to 11.
    const struct { size_t segment; uint8_t tcth; size_t maxCodes; } cases[] = {
        {5, 0x00, 12}, {6, 0x10, 255}, {7, 0x01, 12}, {8, 0x11, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE("DHT class/id " + std::to_string(c.tcth >> 4) + "/" +
                     std::to_string(c.tcth & 15));
        const Segment &s = seg(c.segment);
        ASSERT_GE(s.bodyLength, 17u);
        EXPECT_EQ(s.body[0], c.tcth);
        size_t codes = 0;
        for (size_t i = 1; i <= 16; i++) codes += s.body[i];
        EXPECT_GT(codes, 0u);
        EXPECT_LE(codes, c.maxCodes);
        EXPECT_EQ(s.bodyLength, 17 + codes) << "exactly one table fills the segment";
        if ((c.tcth >> 4) == 0 && s.bodyLength == 17 + codes) {
            for (size_t i = 0; i < codes; i++) EXPECT_LE(s.body[17 + i], 11) << "DC symbol " << i;
        }
    }
}

TEST_F(TestCard, SosNamesAllThreeComponentsForOneSequentialScan)
{
    const std::vector<uint8_t> expected = {
        3,                  // components in the scan
        1, 0x00,            // id 1, DC table 0, AC table 0
        2, 0x11,            // id 2, DC table 1, AC table 1
        3, 0x11,            // id 3, DC table 1, AC table 1
        0, 63, 0,           // Ss 0, Se 63, Ah/Al 0
    };
    EXPECT_EQ(body(9), expected);
}

TEST_F(TestCard, EntropyDataHasNoMarkersAndEoiEndsTheFile)
{
    // Without a restart interval the only 0xFF bytes in the entropy-coded
    // data are stuffed ones (FF 00); the first real marker is the final EOI.
    ASSERT_GE(jpegdataSize, walk.entropyOffset + 2);
    size_t end = jpegdataSize - 2;
    EXPECT_EQ(jpegdata[end], 0xFF);
    EXPECT_EQ(jpegdata[end + 1], kEOI);
    EXPECT_GT(end, walk.entropyOffset) << "the scan holds data";
    for (size_t i = walk.entropyOffset; i < end; i++)
        if (jpegdata[i] == 0xFF) {
            ASSERT_LT(i + 1, end) << "0xFF right before EOI";
            EXPECT_EQ(jpegdata[i + 1], 0x00) << "marker FF" << std::hex << int(jpegdata[i + 1])
                                             << " at offset " << std::dec << i;
            i++;
        }
}

TEST(TestCardFile, SampleFileEqualsTheBuiltInArray)
{
    const char *dir = std::getenv("VELLOX_SOURCE_DIR");
    std::string path = std::string(dir ? dir : TESTCARD_SOURCE_DIR) + "/samples/testcard.jpg";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << path;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), size_t(jpegdataSize));
    EXPECT_EQ(std::memcmp(file.data(), jpegdata, file.size()), 0);
}

// ---------------------------------------------------------------------------
// libjpeg's view of the same bytes
// ---------------------------------------------------------------------------

struct LibjpegResult {
    char error[JMSG_LENGTH_MAX] = "";
    long warnings = 0;
    unsigned width = 0, height = 0;
    int components = 0, precision = 0;
    bool progressive = true, arithmetic = true, baseline = false;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    bool allSampled1x1 = false;
    unsigned restartInterval = 1;
    bool sawJfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = 0, xDensity = 0, yDensity = 0;
    std::string comment;
    std::vector<uint8_t> rgb;  // width * height * 3, row by row
};

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onLibjpegError(j_common_ptr cinfo)
{
    ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Decodes with libjpeg into *r. Kept free of objects with destructors between
// setjmp and the last libjpeg call, so that an error's longjmp skips nothing.
bool decodeWithLibjpeg(const uint8_t *data, size_t size, LibjpegResult *r)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onLibjpegError;
    if (setjmp(err.jump)) {
        err.pub.format_message(reinterpret_cast<j_common_ptr>(&cinfo), r->error);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);

    r->width = cinfo.image_width;
    r->height = cinfo.image_height;
    r->components = cinfo.num_components;
    r->precision = cinfo.data_precision;
    r->progressive = cinfo.progressive_mode;
    r->arithmetic = cinfo.arith_code;
#if JPEG_LIB_VERSION >= 80
    r->baseline = cinfo.is_baseline;
#else
    // Older headers have no is_baseline: a sequential Huffman 8-bit frame.
    r->baseline = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8;
#endif
    r->colorSpace = cinfo.jpeg_color_space;
    r->allSampled1x1 = true;
    for (int i = 0; i < cinfo.num_components; i++)
        if (cinfo.comp_info[i].h_samp_factor != 1 || cinfo.comp_info[i].v_samp_factor != 1)
            r->allSampled1x1 = false;
    r->restartInterval = cinfo.restart_interval;
    r->sawJfif = cinfo.saw_JFIF_marker;
    r->jfifMajor = cinfo.JFIF_major_version;
    r->jfifMinor = cinfo.JFIF_minor_version;
    r->densityUnit = cinfo.density_unit;
    r->xDensity = cinfo.X_density;
    r->yDensity = cinfo.Y_density;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_COM)
            r->comment.assign(reinterpret_cast<const char *>(m->data), m->data_length);

    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    r->rgb.assign(size_t(cinfo.output_width) * cinfo.output_height * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = r->rgb.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    r->warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

class TestCardLibjpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        result = new LibjpegResult;
        decoded = decodeWithLibjpeg(jpegdata, jpegdataSize, result);
    }
    static void TearDownTestSuite()
    {
        delete result;
        result = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(decoded) << "libjpeg: " << result->error; }
    static bool decoded;
    static LibjpegResult *result;
};

bool TestCardLibjpeg::decoded = false;
LibjpegResult *TestCardLibjpeg::result = nullptr;

TEST_F(TestCardLibjpeg, SeesABaselineYCbCrFrameOf256x128)
{
    EXPECT_EQ(result->width, 256u);
    EXPECT_EQ(result->height, 128u);
    EXPECT_EQ(result->components, 3);
    EXPECT_EQ(result->precision, 8);
    EXPECT_TRUE(result->baseline);
    EXPECT_FALSE(result->progressive);
    EXPECT_FALSE(result->arithmetic);
    EXPECT_EQ(result->colorSpace, JCS_YCbCr);
    EXPECT_TRUE(result->allSampled1x1);
    EXPECT_EQ(result->restartInterval, 0u);
    EXPECT_EQ(result->warnings, 0) << "libjpeg found corrupt data";
}

TEST_F(TestCardLibjpeg, ReadsTheJfifHeaderAndTheComment)
{
    EXPECT_TRUE(result->sawJfif);
    EXPECT_EQ(result->jfifMajor, 1);
    EXPECT_EQ(result->jfifMinor, 1);
    EXPECT_EQ(result->densityUnit, 1);
    EXPECT_EQ(result->xDensity, 72);
    EXPECT_EQ(result->yDensity, 72);
    EXPECT_EQ(result->comment.size(), 17u);
}

TEST_F(TestCardLibjpeg, FlatAreasKeepTheColoursOfTheCardLayout)
{
    // Points inside flat or slowly varying areas of the card, with the colour
    // that tools/make_testcard.py draws there. Quality 90 keeps them within a
    // few levels; a swapped channel or a wrong table would miss by far more.
    const struct { int x, y, r, g, b; const char *what; } cases[] = {
        {16, 12, 255, 255, 255, "white bar"},
        {48, 12, 255, 255, 0, "yellow bar"},
        {80, 12, 0, 255, 255, "cyan bar"},
        {112, 12, 0, 255, 0, "green bar"},
        {144, 12, 255, 0, 255, "magenta bar"},
        {176, 12, 255, 0, 0, "red bar"},
        {208, 12, 0, 0, 255, "blue bar"},
        {240, 12, 0, 0, 0, "black bar"},
        {64, 36, 64, 0, 0, "red ramp"},
        {200, 44, 0, 200, 0, "green ramp"},
        {128, 52, 0, 0, 128, "blue ramp"},
        {32, 60, 32, 32, 32, "grey ramp"},
        {8, 100, 195, 0, 0, "vertical red ramp"},
        {56, 70, 32, 32, 32, "vertical grey ramp"},
        {100, 120, 0, 0, 0, "text background"},
        {250, 80, 234, 86, 95, "colour field"},
    };
    const int tolerance = 8;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t *px = &result->rgb[(size_t(c.y) * 256 + size_t(c.x)) * 3];
        EXPECT_NEAR(px[0], c.r, tolerance);
        EXPECT_NEAR(px[1], c.g, tolerance);
        EXPECT_NEAR(px[2], c.b, tolerance);
    }
}

}  // namespace
