// The rules that decide how a file is read, from crafted streams through the
// public interface: RGB or YCbCr, SOF1, sampling factors, the callback's
// failure of 1, decoding with no image open, and data that ends early.
//
// The streams use two tiny Huffman tables so that every bit is known: DC
// table 0 gives each size category 0 to 11 the 4-bit code of its number, AC
// table 0 has the single code "0" for end of block. A block is then its DC
// category (4 bits), the DC difference bits, and one 0-bit. Quantisation
// tables hold 1s, so a DC difference of 8 (v - 128) gives a flat block of
// samples v.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "segment_builder.h"
#include "byte_supplier.h"
#include "decode_run.h"
#include "vellox.h"

namespace {

using namespace vellox_test;

// --- streams ---------------------------------------------------------------

Counts dcCounts()
{
    Counts c{};
    c[3] = 12;  // twelve codes of 4 bits
    return c;
}

Bytes dcValues() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; }

Counts acCounts()
{
    Counts c{};
    c[0] = 1;  // one code of 1 bit
    return c;
}

// A DC difference as the decoder reads it: category, then the extra bits.
void putDc(BitPacker &bits, int diff)
{
    int size = 0;
    for (int m = diff < 0 ? -diff : diff; m; m >>= 1)
        size++;
    bits.put(static_cast<uint32_t>(size), 4);
    const int extra = diff < 0 ? diff + (1 << size) - 1 : diff;
    bits.put(static_cast<uint32_t>(extra), static_cast<unsigned>(size));
}

// A flat block of samples `v` (after the one before it, for the predictor).
void putFlat(BitPacker &bits, int v, int previous)
{
    putDc(bits, 8 * (v - previous));
    bits.put(0, 1);  // end of block
}

struct File {
    std::vector<Bytes> before;        // segments ahead of the frame header
    std::vector<Bytes> between;       // segments between frame and scan
    uint8_t sofCode = kSOF0;
    std::vector<FrameComp> comps = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    int width = 8, height = 8;

    // The headers and the scan header, all on the one table set.
    Bytes headers() const
    {
        JpegBuilder j;
        j.soi();
        for (const Bytes &b : before)
            j.bytes(b);
        j.dqt(0, 1).dht(0x00, dcCounts(), dcValues()).dht(0x10, acCounts(), {0x00});
        j.sof(sofCode, static_cast<uint16_t>(width), static_cast<uint16_t>(height), comps);
        for (const Bytes &b : between)
            j.bytes(b);
        std::vector<ScanComp> scan;
        for (const FrameComp &c : comps)
            scan.push_back({c.id, 0, 0});
        j.sos(scan);
        return j.data();
    }

    // The headers followed by the entropy-coded data in `bits`.
    Bytes withData(const BitPacker &bits) const
    {
        Bytes s = headers();
        const Bytes d = bits.bytes();
        s.insert(s.end(), d.begin(), d.end());
        return s;
    }
};

Bytes segmentBytes(uint8_t code, const Bytes &payload) { return JpegBuilder().segment(code, payload).data(); }

Bytes jfif() { return segmentBytes(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}); }

// An Adobe APP14 of `size` data bytes whose byte 11 is `transform`.
Bytes adobe(uint8_t transform, size_t size = 12)
{
    Bytes p = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
    p.resize(size, 0);
    return segmentBytes(0xEE, p);
}

std::vector<FrameComp> ids(uint8_t a, uint8_t b, uint8_t c, uint8_t hv = 0x11)
{
    const uint8_t h = hv >> 4, v = hv & 15;
    return {{a, h, v, 0}, {b, h, v, 0}, {c, h, v, 0}};
}

const std::vector<FrameComp> kRgbIds = ids('R', 'G', 'B');

// A decode through the kit's driver (decode_run.h), started at once: the
// stream in deliveries of 252 bytes, then nothing. The tests call
// vellox_decode_mcu themselves, or finish() for the rest.
struct Decode : Decoder {
    explicit Decode(const Bytes &stream, uint8_t reduce = 0) : Decoder(stream, setup(reduce)) { start(); }

    static RunSetup setup(uint8_t reduce)
    {
        RunSetup o;
        o.options = reduce;
        o.callAfterEnd = false;
        return o;
    }
};

// One 8x8 image whose components decode flat to a, b and c.
Bytes flatImage(const File &f, int a, int b, int c)
{
    BitPacker bits;
    putFlat(bits, a, 128);
    putFlat(bits, b, 128);
    putFlat(bits, c, 128);
    Bytes s = f.headers();
    const Bytes data = bits.bytes();
    s.insert(s.end(), data.begin(), data.end());
    s.push_back(0xFF);
    s.push_back(kEOI);
    return s;
}

struct Rgb {
    int r, g, b;
};

// What the JFIF equations give for flat Y, Cb, Cr (real-valued, clamped).
Rgb fromYCbCr(int y, int cb, int cr)
{
    auto c = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    return {c(y + 1.402 * (cr - 128)), c(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
            c(y + 1.772 * (cb - 128))};
}

// --- RGB or YCbCr ----------------------------------------------------------------

// The three values are told apart by colour: as RGB they come out as they
// are, as YCbCr they are converted (here to 208, 95, 77, far from them).
TEST(ColourCoding, RgbOrYCbCrByTheMarkersAndIdentifiers)
{
    const int a = 138, b = 98, c = 178;
    const Rgb asYcc = fromYCbCr(a, b, c);
    ASSERT_GT(std::abs(asYcc.r - a), 40);

    struct Case {
        const char *name;
        std::vector<Bytes> before, between;
        std::vector<FrameComp> comps;
        bool rgb;
    };
    const Case cases[] = {
        {"ids 1 2 3, no markers", {}, {}, ids(1, 2, 3), false},
        {"ids R G B, no markers", {}, {}, kRgbIds, true},
        {"ids r g b", {}, {}, ids('r', 'g', 'b'), false},
        {"ids B G R", {}, {}, ids('B', 'G', 'R'), false},
        {"ids R G B with JFIF", {jfif()}, {}, kRgbIds, false},
        {"ids R G B with JFIF between frame and scan", {}, {jfif()}, kRgbIds, false},
        {"ids R G B, APP0 JFXX", {segmentBytes(0xE0, {'J', 'F', 'X', 'X', 0, 0x10})}, {}, kRgbIds, true},
        {"ids R G B, APP0 of four bytes JFIF", {segmentBytes(0xE0, {'J', 'F', 'I', 'F'})}, {}, kRgbIds, true},
        {"ids R G B, APP0 JFIF without its NUL", {segmentBytes(0xE0, {'J', 'F', 'I', 'F', 'X', 1})}, {}, kRgbIds,
         true},
        {"ids R G B, JFIF in APP1", {segmentBytes(0xE1, {'J', 'F', 'I', 'F', 0, 1})}, {}, kRgbIds, true},
        {"Adobe transform 0, ids 1 2 3", {adobe(0)}, {}, ids(1, 2, 3), true},
        {"Adobe transform 0 of 16 bytes", {adobe(0, 16)}, {}, ids(1, 2, 3), true},
        {"Adobe transform 1, ids R G B", {adobe(1)}, {}, kRgbIds, false},
        {"Adobe transform 2, ids R G B", {adobe(2)}, {}, kRgbIds, false},
        {"Adobe transform 0 with JFIF", {jfif(), adobe(0)}, {}, ids(1, 2, 3), false},
        {"Adobe transform 0 between frame and scan", {}, {adobe(0)}, ids(1, 2, 3), true},
        {"Adobe of 11 bytes ignored, ids R G B", {adobe(0, 11)}, {}, kRgbIds, true},
        {"Adobe of 11 bytes ignored, ids 1 2 3", {adobe(0, 11)}, {}, ids(1, 2, 3), false},
        {"Adobe 0 then Adobe 1: the last counts", {adobe(0)}, {adobe(1)}, kRgbIds, false},
        {"Adobe 1 then Adobe 0: the last counts", {adobe(1), adobe(0)}, {}, ids(1, 2, 3), true},
        {"Adobe 0 then a short Adobe 1", {adobe(0), adobe(1, 11)}, {}, ids(1, 2, 3), true},
        {"'Adobf' transform 0", {segmentBytes(0xEE, {'A', 'd', 'o', 'b', 'f', 0, 100, 0, 0, 0, 0, 0})}, {},
         ids(1, 2, 3), false},
        {"Adobe transform 0 in APP13", {segmentBytes(0xED, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0})}, {},
         ids(1, 2, 3), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        File f;
        f.before = k.before;
        f.between = k.between;
        f.comps = k.comps;
        for (uint8_t reduce : {0, 1}) {
            Decode run(flatImage(f, a, b, c), reduce);
            ASSERT_EQ(run->init, VELLOX_OK);
            EXPECT_EQ(run->desc.scan_type, VELLOX_SCAN_444);
            EXPECT_EQ(run->desc.comps, 3);
            ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
            for (int i : reduce ? std::vector<int>{0} : std::vector<int>{0, 27, 63}) {
                const int r = run->desc.mcu_buf_r[i], g = run->desc.mcu_buf_g[i], bl = run->desc.mcu_buf_b[i];
                if (k.rgb) {
                    EXPECT_EQ(r, a);
                    EXPECT_EQ(g, b);
                    EXPECT_EQ(bl, c);
                } else {
                    EXPECT_NEAR(r, asYcc.r, 2);
                    EXPECT_NEAR(g, asYcc.g, 2);
                    EXPECT_NEAR(bl, asYcc.b, 2);
                }
            }
            EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
        }
    }
}

// A greyscale file is greyscale whatever its markers say.
TEST(ColourCoding, OneComponentIgnoresAdobe)
{
    File f;
    f.before = {adobe(0)};
    f.comps = {{'R', 1, 1, 0}};
    BitPacker bits;
    putFlat(bits, 77, 128);
    Decode run(f.withData(bits));
    ASSERT_EQ(run->init, VELLOX_OK);
    EXPECT_EQ(run->desc.scan_type, VELLOX_SCAN_GRAY);
    ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(run->desc.mcu_buf_r[9], 77);
    EXPECT_EQ(run->desc.mcu_buf_g[9], 77);
    EXPECT_EQ(run->desc.mcu_buf_b[9], 77);
}

// RGB components share one set of factors, each 1 or 2, at most 10 blocks.
// The check comes once the scan header is read, before the table checks.
TEST(ColourCoding, RgbSamplingFactors)
{
    struct Case {
        const char *name;
        std::vector<FrameComp> comps;
        vellox_status expected;
        int mcuW, mcuH;
    };
    const Case cases[] = {
        {"all 1x1", ids('R', 'G', 'B', 0x11), VELLOX_OK, 8, 8},
        {"all 2x1", ids('R', 'G', 'B', 0x21), VELLOX_OK, 16, 8},
        {"all 1x2", ids('R', 'G', 'B', 0x12), VELLOX_OK, 8, 16},
        {"all 2x2 (12 blocks)", ids('R', 'G', 'B', 0x22), VELLOX_BAD_SAMPLING, 0, 0},
        {"R 2x2, G and B 1x1", {{'R', 2, 2, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}}, VELLOX_BAD_SAMPLING, 0, 0},
        {"R 2x1, G and B 1x1", {{'R', 2, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}}, VELLOX_BAD_SAMPLING, 0, 0},
        {"R 1x1, G and B 2x1", {{'R', 1, 1, 0}, {'G', 2, 1, 0}, {'B', 2, 1, 0}}, VELLOX_BAD_SAMPLING, 0, 0},
        {"all 3x1", ids('R', 'G', 'B', 0x31), VELLOX_BAD_SAMPLING, 0, 0},
        // The same factors coded as YCbCr are 4:2:0.
        {"ids 1 2 3: Y 2x2, chroma 1x1", {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, VELLOX_OK, 16, 16},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        File f;
        f.comps = k.comps;
        Decode run(f.headers());
        EXPECT_EQ(run->init, k.expected);
        EXPECT_EQ(run->desc.mcu_width, k.mcuW);
        EXPECT_EQ(run->desc.mcu_height, k.mcuH);
        if (k.expected == VELLOX_OK && k.comps[0].id == 'R') {
            EXPECT_EQ(run->desc.scan_type, VELLOX_SCAN_444);
        }
    }

    // Order: a scan naming an unknown component fails first (15); a Huffman
    // table that cannot exist (2) only after the RGB factors have been
    // checked (27). Tables 0 and 1 are never missing: they have defaults.
    File f;
    f.comps = {{'R', 2, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}};
    Bytes bad = f.headers();
    bad[bad.size() - 5] = 'X';  // the scan's third component id
    EXPECT_EQ(Decode(bad)->init, VELLOX_SOS_BAD_COMPONENT);
    JpegBuilder noTables;
    noTables.soi().dqt(0, 1).sof0(8, 8, f.comps).sos({{'R', 0, 0}, {'G', 0, 2}, {'B', 0, 0}});
    EXPECT_EQ(Decode(noTables.data())->init, VELLOX_BAD_SAMPLING);
    f.comps = kRgbIds;
    JpegBuilder noTablesGood;
    noTablesGood.soi().dqt(0, 1).sof0(8, 8, f.comps).sos({{'R', 0, 0}, {'G', 0, 2}, {'B', 0, 0}});
    EXPECT_EQ(Decode(noTablesGood.data())->init, VELLOX_MISSING_HUFF_TABLE);
    JpegBuilder defaultTables;
    defaultTables.soi().dqt(0, 1).sof0(8, 8, f.comps).sos({{'R', 0, 0}, {'G', 0, 0}, {'B', 0, 0}});
    EXPECT_EQ(Decode(defaultTables.data())->init, VELLOX_OK);
}

// RGB 2x1: each component's two blocks go to the left and right slot of its
// own plane, untouched by the others; reduced mode puts each block's mean
// at its slot's first byte.
TEST(ColourCoding, RgbBlocksGoToTheirOwnPlanes)
{
    File f;
    f.comps = ids('R', 'G', 'B', 0x21);
    f.width = 16;
    const int v[3][2] = {{10, 250}, {60, 200}, {120, 140}};
    BitPacker bits;
    for (int c = 0; c < 3; c++) {
        putFlat(bits, v[c][0], 128);
        putFlat(bits, v[c][1], v[c][0]);
    }
    const Bytes s = f.withData(bits);
    for (uint8_t reduce : {0, 1}) {
        SCOPED_TRACE(reduce ? "reduced" : "full");
        Decode run(s, reduce);
        ASSERT_EQ(run->init, VELLOX_OK);
        std::memset(run->desc.mcu_buf_r, 7, 256);
        std::memset(run->desc.mcu_buf_g, 7, 256);
        std::memset(run->desc.mcu_buf_b, 7, 256);
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
        const uint8_t *planes[3] = {run->desc.mcu_buf_r, run->desc.mcu_buf_g, run->desc.mcu_buf_b};
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 256; i++) {
                const bool written = i < 128 && (!reduce || i % 64 == 0);
                const int want = written ? v[c][i / 64] : 7;
                ASSERT_EQ(planes[c][i], want) << "plane " << c << ", byte " << i;
            }
    }
}

// --- SOF1 ---------------------------------------------------------------------

// An extended-sequential frame with 8-bit samples is decoded exactly as the
// same file marked baseline; with 16-bit quantisation tables too.
TEST(Sof1, DecodesAsBaseline)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit quantisation table" : "8-bit quantisation table");
        File f;
        f.comps = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
        f.width = f.height = 16;
        BitPacker bits;
        for (int k = 0; k < 4; k++)
            putFlat(bits, 40 + 50 * k, k ? 40 + 50 * (k - 1) : 128);
        putFlat(bits, 90, 128);
        putFlat(bits, 170, 128);
        Bytes sof0 = f.headers();
        if (wide) {
            // Replace the 8-bit table of 1s with a 16-bit one.
            const Bytes narrow = JpegBuilder().dqt(0, 1).data(), wideTable = JpegBuilder().dqt(0, 1, 1).data();
            auto at = std::search(sof0.begin(), sof0.end(), narrow.begin(), narrow.end());
            ASSERT_NE(at, sof0.end());
            at = sof0.erase(at, at + static_cast<long>(narrow.size()));
            sof0.insert(at, wideTable.begin(), wideTable.end());
        }
        const Bytes d = bits.bytes();
        sof0.insert(sof0.end(), d.begin(), d.end());
        Bytes sof1 = sof0;
        const Bytes marker = {0xFF, kSOF0};
        auto at = std::search(sof1.begin(), sof1.end(), marker.begin(), marker.end());
        ASSERT_NE(at, sof1.end());
        at[1] = kSOF1;

        Decode a(sof0);
        ASSERT_EQ(a->init, VELLOX_OK);
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
        std::vector<uint8_t> planesA(a->desc.mcu_buf_r, a->desc.mcu_buf_r + 256);
        planesA.insert(planesA.end(), a->desc.mcu_buf_b, a->desc.mcu_buf_b + 256);
        Decode b(sof1);
        ASSERT_EQ(b->init, VELLOX_OK);
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
        std::vector<uint8_t> planesB(b->desc.mcu_buf_r, b->desc.mcu_buf_r + 256);
        planesB.insert(planesB.end(), b->desc.mcu_buf_b, b->desc.mcu_buf_b + 256);
        EXPECT_EQ(planesA, planesB);
        EXPECT_EQ(a.callbackCalls(), b.callbackCalls());
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
    }
}

// What SOF1 allows beyond baseline stays refused by the existing checks.
TEST(Sof1, ExtendedFeaturesAreRefused)
{
    File f;
    f.sofCode = kSOF1;
    JpegBuilder twelve;
    twelve.soi().dqt(0, 1).sof(kSOF1, 8, 8, f.comps, 12);
    EXPECT_EQ(Decode(twelve.data())->init, VELLOX_SOF_BAD_PRECISION);
    JpegBuilder table2;
    table2.soi().dht(0x02, dcCounts(), dcValues()).sof(kSOF1, 8, 8, f.comps);
    EXPECT_EQ(Decode(table2.data())->init, VELLOX_DHT_BAD_SELECTOR);
    // A hierarchical file: its DHP comes ahead of the first frame (an SOF1).
    JpegBuilder dhp;
    dhp.soi().segment(0xDE, sof_payload(8, 8, f.comps)).sof(kSOF1, 8, 8, f.comps);
    EXPECT_EQ(Decode(dhp.data())->init, VELLOX_UNSUPPORTED_FRAME);
    f.between = {segmentBytes(0xDF, {0x11})};
    EXPECT_EQ(Decode(f.headers())->init, VELLOX_UNSUPPORTED_FRAME);
}

// --- sampling factors -------------------------------------------------------------

// One component: its factors do not change the data. A 16x16 grey image
// sampled 2x2 (as ImageMagick writes it) is four 8x8 MCUs of one block.
TEST(Sampling, GreyWithAnyFactorsIsOneBlockPerMcu)
{
    for (uint8_t hv : {0x11, 0x22, 0x12, 0x41, 0x44}) {
        SCOPED_TRACE(hv);
        File f;
        f.comps = {{1, static_cast<uint8_t>(hv >> 4), static_cast<uint8_t>(hv & 15), 0}};
        f.width = f.height = 16;
        BitPacker bits;
        const int v[4] = {30, 90, 150, 210};
        for (int k = 0; k < 4; k++)
            putFlat(bits, v[k], k ? v[k - 1] : 128);
        Decode run(f.withData(bits));
        ASSERT_EQ(run->init, VELLOX_OK);
        EXPECT_EQ(run->desc.scan_type, VELLOX_SCAN_GRAY);
        EXPECT_EQ(run->desc.mcu_width, 8);
        EXPECT_EQ(run->desc.mcu_height, 8);
        EXPECT_EQ(run->desc.mcus_per_row, 2);
        EXPECT_EQ(run->desc.mcus_per_col, 2);
        for (int k = 0; k < 4; k++) {
            ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
            EXPECT_EQ(run->desc.mcu_buf_r[63], v[k]);
        }
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
    }
}

// --- the callback's failures ----------------------------------------------------

// Results from 1 to 63 would read as the decoder's own statuses (1 as
// VELLOX_DONE, 41 as VELLOX_INPUT_ENDED): they are reported as
// VELLOX_CALLBACK_FAILED, at start-up and in mid-image, and stick. The
// callback's own codes, from VELLOX_CALLBACK_CODE_FIRST (64) on, pass
// unchanged.
TEST(CallbackFailure, ResultsBelow64AreReportedAsCallbackFailed)
{
    File f;
    f.width = 64;  // eight MCUs of three blocks: 8 x 15 bits, 15 bytes
    BitPacker bits;
    for (int m = 0; m < 8; m++)
        for (int c = 0; c < 3; c++)
            putFlat(bits, 128, 128);
    const size_t headerSize = f.headers().size();
    const Bytes s = f.withData(bits);

    struct Case { uint8_t result; vellox_status reported; };
    const Case cases[] = {
        {1, VELLOX_CALLBACK_FAILED},  {2, VELLOX_CALLBACK_FAILED},  {7, VELLOX_CALLBACK_FAILED},
        {37, VELLOX_CALLBACK_FAILED}, {38, VELLOX_CALLBACK_FAILED}, {41, VELLOX_CALLBACK_FAILED},
        {63, VELLOX_CALLBACK_FAILED}, {64, 64},                     {100, 100},
        {255, 255},
    };
    for (const Case &c : cases) {
        const uint8_t result = c.result;
        const vellox_status want = c.reported;
        SCOPED_TRACE(static_cast<int>(result));
        {
            TestInput in;
            in.bytes(s, result);
            vellox_image_desc desc;
            EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), want);
            EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
        }
        {
            // The headers in one call; the scan one byte per call, the third
            // of them failing.
            TestInput in;
            in.bytes(Bytes(s.begin(), s.begin() + static_cast<long>(headerSize) + 1));
            in.bytes({s[headerSize + 1]});
            in.bytes({s[headerSize + 2]}, result);
            in.stream(Bytes(s.begin() + static_cast<long>(headerSize) + 3, s.end()), 1);
            vellox_image_desc desc;
            ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_OK);
            vellox_status st;
            int ok = 0;
            while ((st = vellox_decode_mcu()) == VELLOX_OK)
                ok++;
            EXPECT_EQ(st, want);
            EXPECT_LT(ok, 8);
            const size_t calls = in.calls();
            EXPECT_EQ(vellox_decode_mcu(), want) << "the failure sticks";
            EXPECT_EQ(in.calls(), calls) << "without reading";
        }
    }
}

// --- decoding with no image open --------------------------------------------------

// After a failed start, whatever failed, vellox_decode_mcu reads nothing,
// writes nothing and says so; a later successful start decodes again.
TEST(NoImageOpen, DecodeAfterAFailedStartTouchesNothing)
{
    File f;
    const Bytes good = flatImage(f, 100, 128, 128);
    File bad;
    bad.comps = ids(1, 2, 3, 0x31);
    struct Case {
        const char *name;
        Bytes stream;
        uint8_t callbackResult;
        vellox_status initStatus;
    };
    const Case cases[] = {
        {"not a JPEG", {'P', '6', '\n'}, 0, VELLOX_NO_SOI},
        {"bad sampling", bad.headers(), 0, VELLOX_BAD_SAMPLING},
        {"callback failure 1", good, 1, VELLOX_CALLBACK_FAILED},
        {"callback failure 9", good, 9, VELLOX_CALLBACK_FAILED},
        {"callback failure 0x49", good, 0x49, 0x49},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // First a good image, decoded half-way, so that stale state exists.
        Decode first(good);
        ASSERT_EQ(first->init, VELLOX_OK);
        TestInput in;
        in.bytes(c.stream, c.callbackResult);
        vellox_image_desc desc;
        ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), c.initStatus);
        const size_t calls = in.calls();
        std::memset(first->desc.mcu_buf_r, 0x5A, 256);
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
        EXPECT_EQ(in.calls(), calls);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(first->desc.mcu_buf_r[i], 0x5A);

        Decode again(good);
        ASSERT_EQ(again->init, VELLOX_OK);
        EXPECT_EQ(again.finish().status, VELLOX_DONE);
        EXPECT_EQ(again->ok(), 1u);
    }
}

// --- data that ends early ----------------------------------------------------------

// Grey 8x8 MCUs whose coded bits are exactly `bytes` whole bytes: flat
// blocks with DC differences chosen so that the sum of their lengths fits.
// A block is 4 + size + 1 bits; eight blocks with sizes 3 give 64 bits.
struct Exact {
    Bytes headers;
    Bytes data;
    int mcus;
};

Exact exactGrey(int mcus, int extraBitsPerBlock, int restartInterval = 0)
{
    File f;
    f.comps = {{1, 1, 1, 0}};
    f.width = 8 * mcus;
    if (restartInterval)
        f.before = {JpegBuilder().dri(static_cast<uint16_t>(restartInterval)).data()};
    BitPacker bits;
    for (int m = 0; m < mcus; m++) {
        // +/- (2^s - 1) alternately, so every difference has size s.
        const int diff = (m % 2 ? -1 : 1) * ((1 << extraBitsPerBlock) - 1);
        putDc(bits, diff);
        bits.put(0, 1);
    }
    return {f.headers(), bits.bytes(), mcus};
}

// Which MCUs were decoded with the flag down and when it rose.
struct Flagged {
    vellox_status status;
    int mcus;
    int firstFlagged;  // MCU count after which the flag was first seen; -1: never
};

Flagged decodeWatching(const Bytes &stream, uint8_t reduce = 0)
{
    Decode run(stream, reduce);
    EXPECT_EQ(run->init, VELLOX_OK);
    EXPECT_EQ(vellox_data_ended_early(), 0) << "cleared by the start";
    Flagged f{0, 0, -1};
    while ((f.status = vellox_decode_mcu()) == VELLOX_OK) {
        f.mcus++;
        if (f.firstFlagged < 0 && vellox_data_ended_early())
            f.firstFlagged = f.mcus;
        if (f.firstFlagged >= 0) {
            EXPECT_NE(vellox_data_ended_early(), 0) << "the flag stays up";
        }
    }
    return f;
}

// Eight blocks of 4 + 3 + 1 bits: 64 bits, 8 bytes, the last bit of the
// last block the last bit of the data. Whatever follows (a marker, the end
// of the input) is only read ahead, never used: the flag stays down. One
// byte less and the last block takes its bits from the stand-ins.
TEST(EndedEarly, SetExactlyWhenAUsedBitIsMissing)
{
    const Exact e = exactGrey(8, 3);
    ASSERT_EQ(e.data.size(), 8u);
    const Bytes eoi = {0xFF, kEOI};
    struct Case {
        const char *name;
        Bytes stream;
        int firstFlagged;
    };
    const Bytes shortData(e.data.begin(), e.data.end() - 1);
    const Bytes shorter(e.data.begin(), e.data.begin() + 3);
    const Case cases[] = {
        {"whole, with EOI", cat({e.headers, e.data, eoi}), -1},
        {"whole, no EOI", cat({e.headers, e.data}), -1},
        {"whole, then a COM marker", cat({e.headers, e.data, {0xFF, kCOM, 0, 2}}), -1},
        // Byte 7 holds the last block (bit 56 on): its DC category is the
        // first bits missing, so the eighth MCU uses stand-in bits.
        {"last byte missing, EOI", cat({e.headers, shortData, eoi}), 8},
        {"last byte missing, no EOI", cat({e.headers, shortData}), 8},
        // Bytes 0-2 hold blocks 0-2 (24 bits): block 3 is the first short.
        {"five bytes missing", cat({e.headers, shorter, eoi}), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t reduce : {0, 1}) {
            const Flagged f = decodeWatching(c.stream, reduce);
            EXPECT_EQ(f.status, VELLOX_DONE);
            EXPECT_EQ(f.mcus, 8);
            EXPECT_EQ(f.firstFlagged, c.firstFlagged) << (reduce ? "reduced" : "full");
        }
    }
}

// The missing bit may be a Huffman code bit or a coefficient's extra bit.
// Blocks of 4 + 11 + 1 = 16 bits: with a byte of the last block missing,
// the code and the first 4 extra bits are real, the rest are stand-ins.
// With 3 extra bits a block is 8 bits and the byte holds all of it.
TEST(EndedEarly, ExtraBitsCountToo)
{
    const Bytes eoi = {0xFF, kEOI};
    const Exact wide = exactGrey(2, 11);
    ASSERT_EQ(wide.data.size(), 4u);
    const Bytes cut(wide.data.begin(), wide.data.end() - 1);  // block 1 keeps 8 of its 16 bits
    const Flagged f = decodeWatching(cat({wide.headers, cut, eoi}));
    EXPECT_EQ(f.status, VELLOX_DONE);
    EXPECT_EQ(f.firstFlagged, 2);
    const Flagged whole = decodeWatching(cat({wide.headers, wide.data, eoi}));
    EXPECT_EQ(whole.firstFlagged, -1);
}

// Exactly one stand-in bit used. The last block ends at coefficient 63
// with no end-of-block code after it (three runs of 16 zeros, then run 14
// and a coefficient of size 1), so its last bit is the coefficient's one
// extra bit. Three 8x8 MCUs take 6 + 6 + 13 = 25 bits: in 3 bytes all but
// that bit are real, and the decoder uses the stand-in 1 in its place.
TEST(EndedEarly, OneStandInBitIsEnough)
{
    File f;
    f.comps = {{1, 1, 1, 0}};
    f.width = 24;
    Counts ac{};
    ac[1] = 3;  // 00 end of block, 01 sixteen zeros, 10 run 14 size 1
    JpegBuilder j;
    j.soi().dqt(0, 1).dht(0x00, dcCounts(), dcValues()).dht(0x10, ac, {0x00, 0xF0, 0xE1});
    j.sof0(24, 8, f.comps).sos({{1, 0, 0}});
    BitPacker bits;
    bits.code("0000" "00").code("0000" "00");       // two flat blocks
    bits.code("0000" "01" "01" "01" "10").code("1");  // DC 0, 48 + 14 zeros, +1
    ASSERT_EQ(bits.size(), 25u);
    const Bytes data = bits.bytes();  // the 1-bits padding byte 3 make it FF 00
    ASSERT_EQ(data, (Bytes{0x00, 0x00, 0x56, 0xFF, 0x00}));
    const Bytes eoi = {0xFF, kEOI};
    for (uint8_t reduce : {0, 1}) {
        SCOPED_TRACE(reduce ? "reduced" : "full");
        const Flagged whole = decodeWatching(cat({j.data(), data, eoi}), reduce);
        EXPECT_EQ(whole.status, VELLOX_DONE);
        EXPECT_EQ(whole.firstFlagged, -1);
        const Flagged cut = decodeWatching(cat({j.data(), Bytes(data.begin(), data.begin() + 3), eoi}), reduce);
        EXPECT_EQ(cut.status, VELLOX_DONE);
        EXPECT_EQ(cut.mcus, 3);
        EXPECT_EQ(cut.firstFlagged, 3);
    }
}

// With restarts, data cut short inside an interval uses the 1-bits in front
// of the restart marker; the later intervals are whole and the image ends
// with VELLOX_DONE, the flag up.
TEST(EndedEarly, IntervalCutShortBeforeItsRestartMarker)
{
    const Exact e = exactGrey(1, 3);  // one MCU: one byte
    File f;
    f.comps = {{1, 1, 1, 0}};
    f.width = 24;
    f.before = {JpegBuilder().dri(1).data()};
    const Bytes mcu = e.data;
    ASSERT_EQ(mcu.size(), 1u);
    const Bytes whole = cat({f.headers(), mcu, {0xFF, 0xD0}, mcu, {0xFF, 0xD1}, mcu, {0xFF, kEOI}});
    const Flagged a = decodeWatching(whole);
    EXPECT_EQ(a.status, VELLOX_DONE);
    EXPECT_EQ(a.firstFlagged, -1);
    const Bytes cut = cat({f.headers(), mcu, {0xFF, 0xD0}, {0xFF, 0xD1}, mcu, {0xFF, kEOI}});
    const Flagged b = decodeWatching(cut);
    EXPECT_EQ(b.status, VELLOX_DONE);
    EXPECT_EQ(b.mcus, 3);
    EXPECT_EQ(b.firstFlagged, 2);
}

// The input ends one byte before the scan header does: that header field
// stands in for missing input, so the start-up fails with
// VELLOX_INPUT_ENDED (whatever the end-of-data byte would parse to). Cut
// exactly at the scan header's end, the start-up succeeds and the data is
// all stand-ins: the end-of-data FF D9 reads as the 1-bits in front of a
// marker, a pattern no code has, taken as the table's first symbol (DC
// category 0, then end of block): a flat block at 128, flagged as ended
// early.
TEST(EndedEarly, InputEndingInsideTheScanHeader)
{
    Counts dc{};
    dc[1] = 3;  // 00, 01, 10
    dc[2] = 1;  // 110
    JpegBuilder j;
    j.soi().dqt(0, 1).dht(0x00, dc, {0, 1, 3, 2}).dht(0x10, acCounts(), {0x00});
    j.sof0(8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}});
    const Bytes inside(j.data().begin(), j.data().end() - 1);
    Decode cut(inside);
    EXPECT_EQ(cut->init, VELLOX_INPUT_ENDED);
    EXPECT_EQ(cut->desc.width, 0) << "the descriptor stays all zero";
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);

    Decode atEnd(j.data());
    ASSERT_EQ(atEnd->init, VELLOX_OK);
    EXPECT_EQ(vellox_data_ended_early(), 0) << "no stand-in used yet";
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(atEnd->desc.mcu_buf_r[i], 128) << i;
    EXPECT_NE(vellox_data_ended_early(), 0);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
}

// The next start clears the flag, whether it succeeds or not.
TEST(EndedEarly, ClearedByTheNextStart)
{
    const Exact e = exactGrey(8, 3);
    const Bytes cut = cat({e.headers, Bytes(e.data.begin(), e.data.begin() + 2), {0xFF, kEOI}});
    for (bool nextSucceeds : {true, false}) {
        Decode first(cut);
        EXPECT_EQ(first.finish().status, VELLOX_DONE);
        ASSERT_NE(vellox_data_ended_early(), 0);
        Decode second(nextSucceeds ? cat({e.headers, e.data}) : Bytes{1, 2, 3});
        EXPECT_EQ(second->init, nextSucceeds ? VELLOX_OK : VELLOX_NO_SOI);
        EXPECT_EQ(vellox_data_ended_early(), 0);
        if (nextSucceeds) {
            EXPECT_EQ(second.finish().status, VELLOX_DONE);
            EXPECT_EQ(vellox_data_ended_early(), 0);
        }
    }
}

}  // namespace
