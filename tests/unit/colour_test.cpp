// Colour conversion and placement into the MCU planes (full decoding), and
// the reduced output that makes one pixel of each block.
//
// Blocks are handed to transformBlock as coefficients, as the MCU decoder
// does; a flat sample value v is the DC entry (v - 128) * 128.
#include "vellox.cpp"
#include "block_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using Plane = std::array<uint8_t, 256>;
using block_helpers::Block;
using block_helpers::samplesOf;

struct Planes {
    Plane r{}, g{}, b{};
    bool operator==(const Planes &o) const { return r == o.r && g == o.g && b == o.b; }
};

Planes readPlanes()
{
    Planes p;
    std::copy(gMCUBufR, gMCUBufR + 256, p.r.begin());
    std::copy(gMCUBufG, gMCUBufG + 256, p.g.begin());
    std::copy(gMCUBufB, gMCUBufB + 256, p.b.begin());
    return p;
}

void writePlanes(const Planes &p)
{
    std::copy(p.r.begin(), p.r.end(), gMCUBufR);
    std::copy(p.g.begin(), p.g.end(), gMCUBufG);
    std::copy(p.b.begin(), p.b.end(), gMCUBufB);
}

// A different value in every byte and every plane, far enough from 0 and 255
// that the chroma samples used here never clamp a correction.
Planes background()
{
    Planes p;
    for (int i = 0; i < 256; i++) {
        p.r[static_cast<size_t>(i)] = static_cast<uint8_t>(60 + (i * 7) % 131);
        p.g[static_cast<size_t>(i)] = static_cast<uint8_t>(60 + (i * 11) % 131);
        p.b[static_cast<size_t>(i)] = static_cast<uint8_t>(60 + (i * 13) % 131);
    }
    return p;
}

int16_t flat(int v) { return static_cast<int16_t>((v - 128) * 128); }

// The colour offsets as the decoder defines them: 8-bit products, remainder
// dropped, zero at 128.
int cbGreenOffset(int c) { return ((c * 88) >> 8) - 44; }
int cbBlueOffset(int c) { return c + ((c * 198) >> 8) - 227; }
int crRedOffset(int c) { return c + ((c * 103) >> 8) - 179; }
int crGreenOffset(int c) { return ((c * 183) >> 8) - 91; }
uint8_t clamp255(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// A block whose samples are 96 + 8 y + x: 64 different values, so that
// where each sample lands can be told from the planes. The coefficients come
// from an exact forward DCT scaled the way the prescaled tables scale them.
Block rampCoefficients()
{
    const double pi = std::acos(-1.0);
    auto a = [pi](int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * pi / 16); };
    Block c{};
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    s += (8 * y + x - 32) * std::cos((2 * y + 1) * u * pi / 16) * std::cos((2 * x + 1) * v * pi / 16);
            const double f = s / 4 * (u ? 1.0 : std::sqrt(0.5)) * (v ? 1.0 : std::sqrt(0.5));
            c[static_cast<size_t>(8 * u + v)] = static_cast<int16_t>(std::lround(16 * a(u) * a(v) * f));
        }
    return c;
}

// ---------------------------------------------------------------------------
// The layouts, written out from their geometry: luma (or each RGB
// component) hy x vy blocks, each chroma component hc x vc blocks; the slot
// of each luma block, and for every plane byte the sample of a chroma block
// that falls on it (-1: none).

struct LayoutModel {
    const char *name;
    uint8_t scanType;
    int hy, vy, hc, vc;
    bool rgb;
    int lumaBlocks() const { return hy * vy; }
    int chromaBlocks() const { return hc * vc; }
    int blocks() const { return scanType == VELLOX_SCAN_GRAY ? 1 : lumaBlocks() + 2 * chromaBlocks(); }
};

const LayoutModel kModels[] = {
    {"grey", VELLOX_SCAN_GRAY, 1, 1, 0, 0, false},
    {"4:4:4", VELLOX_SCAN_444, 1, 1, 1, 1, false},
    {"4:2:2", VELLOX_SCAN_422, 2, 1, 1, 1, false},
    {"4:4:0", VELLOX_SCAN_440, 1, 2, 1, 1, false},
    {"4:2:0", VELLOX_SCAN_420, 2, 2, 1, 1, false},
    {"4:4:4 as 2x1 2x1 2x1", VELLOX_SCAN_444, 2, 1, 2, 1, false},
    {"4:4:4 as 1x2 1x2 1x2 (ffmpeg)", VELLOX_SCAN_444, 1, 2, 1, 2, false},
    {"4:2:2 as 2x2 1x2 1x2 (ffmpeg)", VELLOX_SCAN_422, 2, 2, 1, 2, false},
    {"4:4:0 as 2x2 2x1 2x1", VELLOX_SCAN_440, 2, 2, 2, 1, false},
    {"RGB 1x1", VELLOX_SCAN_444, 1, 1, 1, 1, true},
    {"RGB 2x1", VELLOX_SCAN_444, 2, 1, 2, 1, true},
    {"RGB 1x2", VELLOX_SCAN_444, 1, 2, 1, 2, true},
};

const LayoutModel &classic(uint8_t scanType) { return kModels[scanType]; }

// Plane byte of MCU pixel (x, y): slots of 8 x 8, 64 to the right, 128 down.
int byteOf(int x, int y) { return (x >= 8 ? 64 : 0) + (y >= 8 ? 128 : 0) + 8 * (y % 8) + x % 8; }

// Blocks of a group run left to right, then top to bottom, 8 pixels each.
int groupSlot(int block, int across) { return byteOf(8 * (block % across), 8 * (block / across)); }
int lumaSlot(const LayoutModel &m, int block) { return groupSlot(block, m.hy); }

// Chroma block j covers an area (hy / hc) x (vy / vc) times its own, placed
// at column j % hc and row j / hc of the chroma block grid.
std::array<int, 256> chromaSource(const LayoutModel &m, int j)
{
    std::array<int, 256> src;
    src.fill(-1);
    const int sx = m.hy / m.hc, sy = m.vy / m.vc;
    const int x0 = (j % m.hc) * 8 * sx, y0 = (j / m.hc) * 8 * sy;
    for (int y = 0; y < 8 * sy; y++)
        for (int x = 0; x < 8 * sx; x++)
            src[static_cast<size_t>(byteOf(x0 + x, y0 + y))] = 8 * (y / sy) + x / sx;
    return src;
}

void useLayout(const LayoutModel &m)
{
    setLayout(static_cast<uint8_t>(m.hy), static_cast<uint8_t>(m.vy), static_cast<uint8_t>(m.hc),
              static_cast<uint8_t>(m.vc));
    gColourRGB = m.rgb;
    ASSERT_EQ(gScanType, m.scanType) << m.name;
    ASSERT_EQ(gMaxBlocksPerMCU, m.blocks()) << m.name;
}

void placeBlock(const LayoutModel &m, uint8_t block, const Block &coefficients)
{
    useLayout(m);
    std::copy(coefficients.begin(), coefficients.end(), gCoeffBuf);
    transformBlock(block);
}

void placeBlock(uint8_t scanType, uint8_t block, const Block &coefficients)
{
    placeBlock(classic(scanType), block, coefficients);
}

void placeFlat(const LayoutModel &m, uint8_t block, int value)
{
    Block c{};
    c[0] = flat(value);
    placeBlock(m, block, c);
}

void placeFlat(uint8_t scanType, uint8_t block, int value) { placeFlat(classic(scanType), block, value); }

void reduceBlock(const LayoutModel &m, uint8_t block, int16_t dc)
{
    useLayout(m);
    gCoeffBuf[0] = dc;
    transformBlockReduce(block);
}

void reduceBlock(uint8_t scanType, uint8_t block, int16_t dc) { reduceBlock(classic(scanType), block, dc); }

// ---------------------------------------------------------------------------
// Colour

// Worked examples, 4:4:4: Y, Cb, Cr blocks flat; -1 leaves a channel unchecked.
TEST(Colour, WorkedExamples)
{
    struct Case {
        int y, cb, cr;
        int r, g, b;
    };
    const Case cases[] = {
        {0, 128, 128, 0, 0, 0},       {77, 128, 128, 77, 77, 77},  {255, 128, 128, 255, 255, 255},
        {0, 128, 255, 178, -1, -1},   {255, 128, 0, 76, -1, -1},   {250, 255, 128, -1, -1, 255},
        {128, 0, 128, -1, 172, 0},    {20, 255, 0, -1, 91, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr);
        placeFlat(VELLOX_SCAN_444, 0, c.y);
        placeFlat(VELLOX_SCAN_444, 1, c.cb);
        placeFlat(VELLOX_SCAN_444, 2, c.cr);
        for (int i = 0; i < 64; i++) {
            if (c.r >= 0) {
                ASSERT_EQ(gMCUBufR[i], c.r) << "byte " << i;
            }
            if (c.g >= 0) {
                ASSERT_EQ(gMCUBufG[i], c.g) << "byte " << i;
            }
            if (c.b >= 0) {
                ASSERT_EQ(gMCUBufB[i], c.b) << "byte " << i;
            }
        }
    }
}

// Against the real-valued conversion of JFIF (BT.601, full range), with green
// clamped after each of its two corrections as the decoder does. The 8-bit
// products drop their remainders, which puts red within 0.6 of the exact
// value and blue and green within 1.7 (blue runs low, green high).
TEST(Colour, CloseToTheRealValuedConversion)
{
    auto clampD = [](double v) { return std::min(255.0, std::max(0.0, v)); };
    double worst[3] = {0, 0, 0};
    for (int cb = 0; cb < 256; cb += 5)
        for (int cr = 0; cr < 256; cr += 5)
            for (int group = 0; group < 4; group++) {
                // 64 luma values at once, written straight into the planes.
                for (int i = 0; i < 64; i++)
                    gMCUBufR[i] = gMCUBufG[i] = gMCUBufB[i] = static_cast<uint8_t>(64 * group + i);
                placeFlat(VELLOX_SCAN_444, 1, cb);
                placeFlat(VELLOX_SCAN_444, 2, cr);
                for (int i = 0; i < 64; i++) {
                    const double y = 64 * group + i;
                    const double r = clampD(y + 1.402 * (cr - 128));
                    const double g = clampD(clampD(y - 0.344136 * (cb - 128)) - 0.714136 * (cr - 128));
                    const double b = clampD(y + 1.772 * (cb - 128));
                    worst[0] = std::max(worst[0], std::fabs(gMCUBufR[i] - r));
                    worst[1] = std::max(worst[1], std::fabs(gMCUBufG[i] - g));
                    worst[2] = std::max(worst[2], std::fabs(gMCUBufB[i] - b));
                }
            }
    EXPECT_LT(worst[0], 0.6);
    EXPECT_LT(worst[1], 1.7);
    EXPECT_LT(worst[2], 1.7);
}

// Every chroma value against the offsets' definition, each correction
// clamped at once; the luma values cover the whole range.
TEST(Colour, EveryChromaValueCorrectsByItsOffset)
{
    for (int c = 0; c < 256; c++)
        for (int group = 0; group < 4; group++) {
            SCOPED_TRACE(::testing::Message() << "chroma " << c << " luma group " << group);
            for (int i = 0; i < 64; i++)
                gMCUBufR[i] = gMCUBufG[i] = gMCUBufB[i] = static_cast<uint8_t>(64 * group + i);
            placeFlat(VELLOX_SCAN_444, 1, c);
            for (int i = 0; i < 64; i++) {
                const int y = 64 * group + i;
                ASSERT_EQ(gMCUBufR[i], y);
                ASSERT_EQ(gMCUBufG[i], clamp255(y - cbGreenOffset(c)));
                ASSERT_EQ(gMCUBufB[i], clamp255(y + cbBlueOffset(c)));
            }
            for (int i = 0; i < 64; i++)
                gMCUBufR[i] = gMCUBufG[i] = gMCUBufB[i] = static_cast<uint8_t>(64 * group + i);
            placeFlat(VELLOX_SCAN_444, 2, c);
            for (int i = 0; i < 64; i++) {
                const int y = 64 * group + i;
                ASSERT_EQ(gMCUBufR[i], clamp255(y + crRedOffset(c)));
                ASSERT_EQ(gMCUBufG[i], clamp255(y - crGreenOffset(c)));
                ASSERT_EQ(gMCUBufB[i], y);
            }
        }
}

TEST(Colour, OffsetsAreZeroAt128)
{
    EXPECT_EQ(cbGreen(128), 0);
    EXPECT_EQ(cbGreen(129), 0);
    EXPECT_EQ(cbGreen(130), 0);
    EXPECT_EQ(cbBlue(128), 0);
    EXPECT_EQ(crRed(128), 0);
    EXPECT_EQ(crGreen(128), 0);
    EXPECT_EQ(addAndClamp(10, -11), 0);
    EXPECT_EQ(addAndClamp(250, 225), 255);
    EXPECT_EQ(subAndClamp(0, 44), 0);
    EXPECT_EQ(subAndClamp(200, -91), 255);
}

// ---------------------------------------------------------------------------
// Placement

// Which chroma sample landed on each listed byte, told from the blue plane
// (Cb) after a ramp block on planes of 128: the blue offset grows strictly
// with the sample, so each blue value names one sample.
TEST(Placement, WorkedChromaPositions)
{
    struct Case {
        const char *name;
        uint8_t scanType;
        uint8_t cbBlock;
        int cx, cy;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"4:2:0 (0, 0)", VELLOX_SCAN_420, 4, 0, 0, {0, 1, 8, 9}},
        {"4:2:0 (7, 7)", VELLOX_SCAN_420, 4, 7, 7, {246, 247, 254, 255}},
        {"4:2:2 (5, 3)", VELLOX_SCAN_422, 2, 5, 3, {90, 91}},
        {"4:4:0 (2, 6)", VELLOX_SCAN_440, 2, 2, 6, {162, 170}},
        {"4:4:4 (3, 4)", VELLOX_SCAN_444, 1, 3, 4, {35}},
    };
    const Block ramp = rampCoefficients();
    const auto samples = samplesOf(ramp);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(gMCUBufR, gMCUBufR + 256, uint8_t{128});
        std::fill(gMCUBufG, gMCUBufG + 256, uint8_t{128});
        std::fill(gMCUBufB, gMCUBufB + 256, uint8_t{128});
        placeBlock(c.scanType, c.cbBlock, ramp);
        const int want = samples[static_cast<size_t>(8 * c.cy + c.cx)];
        int hits = 0;
        for (int i = 0; i < 256; i++) {
            const bool listed = std::find(c.bytes.begin(), c.bytes.end(), i) != c.bytes.end();
            const bool fromWant = gMCUBufB[i] == clamp255(128 + cbBlueOffset(want));
            EXPECT_EQ(listed, fromWant) << "byte " << i;
            hits += fromWant;
        }
        EXPECT_EQ(hits, static_cast<int>(c.bytes.size()));
    }
}

// Which component and which block of its group block b of an MCU is, from
// the coding order: luma group, then Cb, then Cr.
struct ModelPlace {
    int comp, index;
};

ModelPlace modelPlace(const LayoutModel &m, int b)
{
    if (b < m.lumaBlocks() || m.scanType == VELLOX_SCAN_GRAY)
        return {0, b};
    b -= m.lumaBlocks();
    const int per = m.rgb ? m.lumaBlocks() : m.chromaBlocks();
    return {1 + b / per, b % per};
}

Plane &planeOfModel(Planes &p, int comp) { return comp == 0 ? p.r : comp == 1 ? p.g : p.b; }

// Every block index (and a few beyond) of every layout: a ramp block of 64
// different samples onto planes holding a different value in every byte;
// the planes must come out exactly as the layout's geometry says.
TEST(Placement, EveryBlockOfEveryLayout)
{
    const Block ramp = rampCoefficients();
    const auto s = samplesOf(ramp);
    ASSERT_EQ(std::set<uint8_t>(s.begin(), s.end()).size(), 64u) << "the test block must be distinctive";
    const Planes base = background();

    for (const LayoutModel &m : kModels) {
        for (int block = 0; block < 10; block++) {
            SCOPED_TRACE(::testing::Message() << m.name << ", block " << block);
            Planes want = base;
            const ModelPlace at = modelPlace(m, block);
            if (block >= m.blocks()) {
                // outside the MCU: nothing changes
            } else if (m.rgb) {
                const int slot = lumaSlot(m, at.index);
                for (int i = 0; i < 64; i++)
                    planeOfModel(want, at.comp)[static_cast<size_t>(slot + i)] = s[static_cast<size_t>(i)];
            } else if (at.comp == 0) {
                const int slot = lumaSlot(m, at.index);
                for (int i = 0; i < 64; i++) {
                    const size_t k = static_cast<size_t>(slot + i);
                    want.r[k] = want.g[k] = want.b[k] = s[static_cast<size_t>(i)];
                }
            } else {
                const auto src = chromaSource(m, at.index);
                for (size_t i = 0; i < 256; i++) {
                    if (src[i] < 0)
                        continue;
                    const int c = s[static_cast<size_t>(src[i])];
                    if (at.comp == 2) {
                        want.r[i] = clamp255(base.r[i] + crRedOffset(c));
                        want.g[i] = clamp255(base.g[i] - crGreenOffset(c));
                    } else {
                        want.g[i] = clamp255(base.g[i] - cbGreenOffset(c));
                        want.b[i] = clamp255(base.b[i] + cbBlueOffset(c));
                    }
                }
            }
            writePlanes(base);
            placeBlock(m, static_cast<uint8_t>(block), ramp);
            const Planes got = readPlanes();
            for (size_t i = 0; i < 256; i++) {
                ASSERT_EQ(got.r[i], want.r[i]) << "red byte " << i;
                ASSERT_EQ(got.g[i], want.g[i]) << "green byte " << i;
                ASSERT_EQ(got.b[i], want.b[i]) << "blue byte " << i;
            }
        }
    }
}

// A whole 8-block MCU (ffmpeg's 4:2:2, luma 2x2 and chroma 1x2): every pixel
// is corrected by the Cb and Cr samples above it, Cb first, so green is
// clamped after each. Chroma values near the ends make both clamps bite.
TEST(Placement, Whole8BlockMcu)
{
    const LayoutModel &m = kModels[7];
    ASSERT_EQ(m.blocks(), 8);
    const int luma[4] = {20, 90, 160, 250};
    const int cb[2] = {10, 245}, cr[2] = {250, 5};
    writePlanes(background());
    for (uint8_t b = 0; b < 4; b++)
        placeFlat(m, b, luma[b]);
    placeFlat(m, 4, cb[0]);
    placeFlat(m, 5, cb[1]);
    placeFlat(m, 6, cr[0]);
    placeFlat(m, 7, cr[1]);
    for (int i = 0; i < 256; i++) {
        const int y = luma[i / 64];
        const int half = i / 128;  // chroma blocks cover the top and bottom halves
        ASSERT_EQ(gMCUBufR[i], clamp255(y + crRedOffset(cr[half]))) << i;
        ASSERT_EQ(gMCUBufG[i], clamp255(clamp255(y - cbGreenOffset(cb[half])) - crGreenOffset(cr[half]))) << i;
        ASSERT_EQ(gMCUBufB[i], clamp255(y + cbBlueOffset(cb[half]))) << i;
    }
}

// A whole 4:2:0 MCU: four luma blocks then Cb then Cr, and each pixel ends
// as red = Y + Cr offset, green corrected twice, blue = Y + Cb offset.
TEST(Placement, Whole420Mcu)
{
    const int luma[4] = {40, 90, 160, 230};
    const int cb = 200, cr = 60;
    writePlanes(background());
    for (uint8_t b = 0; b < 4; b++)
        placeFlat(VELLOX_SCAN_420, b, luma[b]);
    placeFlat(VELLOX_SCAN_420, 4, cb);
    placeFlat(VELLOX_SCAN_420, 5, cr);
    for (int i = 0; i < 256; i++) {
        const int y = luma[i / 64];
        ASSERT_EQ(gMCUBufR[i], clamp255(y + crRedOffset(cr))) << i;
        ASSERT_EQ(gMCUBufG[i], clamp255(clamp255(y - cbGreenOffset(cb)) - crGreenOffset(cr))) << i;
        ASSERT_EQ(gMCUBufB[i], clamp255(y + cbBlueOffset(cb))) << i;
    }
}

// Blocks past the MCU's count still run the inverse DCT but leave every
// plane as it was.
TEST(Placement, BlocksOutsideTheLayoutChangeNoPlane)
{
    struct Case {
        int model;
        uint8_t block;
    };
    const Case cases[] = {{0, 1}, {1, 3}, {1, 5}, {2, 4}, {3, 4}, {4, 6}, {4, 255}, {7, 8}, {9, 3}, {10, 6}};
    for (const Case &c : cases) {
        const LayoutModel &m = kModels[c.model];
        SCOPED_TRACE(::testing::Message() << m.name << ", block " << int(c.block));
        writePlanes(background());
        placeFlat(m, c.block, 141);
        EXPECT_TRUE(readPlanes() == background());
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(gCoeffBuf[i], 141) << "the inverse DCT has run";
    }
}

// ---------------------------------------------------------------------------
// Reduced output

TEST(Reduced, DcToValue)
{
    const std::pair<int16_t, uint8_t> cases[] = {
        {0, 128},   {64, 129},   {-64, 128},   {-65, 127},   {1600, 141},    {16192, 255},
        {32767, 255}, {-16321, 0}, {-32768, 0}, {-16320, 1}, {16191, 254},
    };
    for (const auto &c : cases) {
        reduceBlock(VELLOX_SCAN_444, 0, c.first);
        EXPECT_EQ(gMCUBufR[0], c.second) << c.first;
        EXPECT_EQ(gMCUBufG[0], c.second) << c.first;
        EXPECT_EQ(gMCUBufB[0], c.second) << c.first;
    }
}

// The reduced value of a block is the value each of its 64 samples takes in
// full decoding when its AC coefficients are zero.
TEST(Reduced, MatchesFullDecodingOfDcOnlyBlocks)
{
    for (int32_t d = -32768; d <= 32767; d += 13) {
        Block c{};
        c[0] = static_cast<int16_t>(d);
        placeBlock(VELLOX_SCAN_GRAY, 0, c);
        const uint8_t full = gMCUBufR[0];
        for (int i = 1; i < 64; i++)
            ASSERT_EQ(gMCUBufR[i], full) << d;
        reduceBlock(VELLOX_SCAN_GRAY, 0, static_cast<int16_t>(d));
        ASSERT_EQ(gMCUBufR[0], full) << d;
    }
}

TEST(Reduced, WorkedPixels)
{
    // 4:4:4: luma -3648 (100) with Cb and Cr 0 (128) is a grey 100.
    writePlanes(background());
    reduceBlock(VELLOX_SCAN_444, 0, -3648);
    reduceBlock(VELLOX_SCAN_444, 1, 0);
    reduceBlock(VELLOX_SCAN_444, 2, 0);
    EXPECT_EQ(gMCUBufR[0], 100);
    EXPECT_EQ(gMCUBufG[0], 100);
    EXPECT_EQ(gMCUBufB[0], 100);

    // Grey: the red plane alone.
    writePlanes(background());
    const Planes before = readPlanes();
    reduceBlock(VELLOX_SCAN_GRAY, 0, 1600);
    Planes want = before;
    want.r[0] = 141;
    EXPECT_TRUE(readPlanes() == want);
}

// Every block index of every layout in reduced mode, against the layout's
// geometry: luma and RGB values at the first byte of their slot, chroma
// corrections at the first byte of every luma slot the chroma block covers,
// nothing anywhere else.
TEST(Reduced, EveryBlockOfEveryLayout)
{
    const Planes base = background();
    const int16_t dc = flat(150);  // chroma 150, luma 150
    for (const LayoutModel &m : kModels) {
        for (int block = 0; block < 10; block++) {
            SCOPED_TRACE(::testing::Message() << m.name << ", block " << block);
            Planes want = base;
            const ModelPlace p = modelPlace(m, block);
            if (block >= m.blocks()) {
                // outside the MCU: nothing changes
            } else if (m.scanType == VELLOX_SCAN_GRAY) {
                want.r[0] = 150;
            } else if (m.rgb) {
                planeOfModel(want, p.comp)[static_cast<size_t>(lumaSlot(m, p.index))] = 150;
            } else if (p.comp == 0) {
                const size_t at = static_cast<size_t>(lumaSlot(m, p.index));
                want.r[at] = want.g[at] = want.b[at] = 150;
            } else {
                const auto src = chromaSource(m, p.index);
                for (int l = 0; l < m.lumaBlocks(); l++) {
                    const size_t at = static_cast<size_t>(lumaSlot(m, l));
                    if (src[at] < 0)
                        continue;  // a luma block this chroma block does not cover
                    if (p.comp == 2) {
                        want.r[at] = clamp255(base.r[at] + crRedOffset(150));
                        want.g[at] = clamp255(base.g[at] - crGreenOffset(150));
                    } else {
                        want.g[at] = clamp255(base.g[at] - cbGreenOffset(150));
                        want.b[at] = clamp255(base.b[at] + cbBlueOffset(150));
                    }
                }
            }
            writePlanes(base);
            reduceBlock(m, static_cast<uint8_t>(block), dc);
            EXPECT_TRUE(readPlanes() == want);
        }
    }
}

// 4:2:0: four luma values, then one Cb and one Cr correct all four pixels.
TEST(Reduced, Whole420Mcu)
{
    const int luma[4] = {30, 100, 170, 240};
    const int cb = 40, cr = 220;
    writePlanes(background());
    const Planes before = readPlanes();
    for (uint8_t b = 0; b < 4; b++)
        reduceBlock(VELLOX_SCAN_420, b, flat(luma[b]));
    reduceBlock(VELLOX_SCAN_420, 4, flat(cb));
    reduceBlock(VELLOX_SCAN_420, 5, flat(cr));
    Planes want = before;
    for (int b = 0; b < 4; b++) {
        const size_t at = static_cast<size_t>(64 * b);
        want.r[at] = clamp255(luma[b] + crRedOffset(cr));
        want.g[at] = clamp255(clamp255(luma[b] - cbGreenOffset(cb)) - crGreenOffset(cr));
        want.b[at] = clamp255(luma[b] + cbBlueOffset(cb));
    }
    EXPECT_TRUE(readPlanes() == want);
}

}  // namespace
