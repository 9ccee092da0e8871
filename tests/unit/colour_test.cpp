// Colour conversion and placement into the MCU's output (full decoding), and
// the reduced output that makes one pixel of each block. The conversion is
// held against JFIF's real-valued equations within stated tolerances, in
// planes with green clamped after each of its corrections and in the packed
// formats with every channel clamped once; the placement tests then expect
// of each pixel what the decoder converts its samples to. The Variants cases
// hold each tuned variant of the stage to the portable function it replaces,
// on random output and samples, in every build that compiles the variant.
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
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Plane = std::array<uint8_t, 256>;
using block_helpers::Block;
using block_helpers::samplesOf;

struct Planes {
    Plane r{}, g{}, b{};
};

void writePlanes(const Planes &p)
{
    std::copy(p.r.begin(), p.r.end(), lib::planeR);
    std::copy(p.g.begin(), p.g.end(), lib::planeG);
    std::copy(p.b.begin(), p.b.end(), lib::planeB);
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

uint8_t clamp255(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
double clampD(double v) { return std::min(255.0, std::max(0.0, v)); }

// The conversion of JFIF (ITU-T T.871, BT.601 full range), real-valued:
//   R = Y + 1.402 (Cr - 128)
//   G = Y - 0.344136 (Cb - 128) - 0.714136 (Cr - 128)
//   B = Y + 1.772 (Cb - 128)
// as four offsets, each from one chroma value, and what the fixed-point
// offsets may differ from them by. Every offset drops the remainder of an
// 8.8 product. For red and Cr's share of green the constant subtracted
// centres that loss: within 0.5 either way, plus the 8.8 factor's error over
// 127 steps (under 0.05). For blue and Cb's share of green it is not: up to
// 1 below, and 1 + 198 / 256 lies 0.0014 above 1.772 (0.18 over 127 steps),
// 88 / 256 0.0004 below 0.344136 (0.05).
struct RealOffset {
    const char *name;
    double factor;
    double below, above;  // the fixed-point offset lies in [real - below, real + above]
};
const RealOffset kRed{"red from Cr", 1.402, 0.55, 0.55};
const RealOffset kBlue{"blue from Cb", 1.772, 1.2, 0.2};
const RealOffset kGreenCb{"green from Cb", 0.344136, 1.05, 0.05};
const RealOffset kGreenCr{"green from Cr", 0.714136, 0.55, 0.55};

double realOffset(const RealOffset &o, int c) { return o.factor * (c - 128); }

// Whether a fixed-point offset meets the tolerance; the message names it.
::testing::AssertionResult offsetWithin(const RealOffset &o, int c, int offset)
{
    const double d = offset - realOffset(o, c);
    if (d >= -o.below && d <= o.above)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << o.name << " at " << c << " is " << offset << ", real-valued "
                                         << realOffset(o, c);
}

// The prescaled coefficients of a block of samples f(y, x): an exact forward
// DCT, scaled the way the prescaled tables scale it, rounded.
template <typename F>
Block coefficientsOf(F f)
{
    const double pi = std::acos(-1.0);
    auto a = [pi](int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * pi / 16); };
    Block c{};
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    s += (f(y, x) - 128) * std::cos((2 * y + 1) * u * pi / 16) * std::cos((2 * x + 1) * v * pi / 16);
            const double d = s / 4 * (u ? 1.0 : std::sqrt(0.5)) * (v ? 1.0 : std::sqrt(0.5));
            c[static_cast<size_t>(8 * u + v)] = static_cast<int16_t>(std::lround(16 * a(u) * a(v) * d));
        }
    return c;
}

// A block whose samples are 96 + 8 y + x: 64 different values, so that
// where each sample lands can be told from the planes.
Block rampCoefficients()
{
    return coefficientsOf([](int y, int x) { return 96.0 + 8 * y + x; });
}

// Luma blocks of 64 different values 64 g + 8 y + x, g from 0 to 3: together
// they cover 0 to 255.
Block lumaGroup(int g)
{
    return coefficientsOf([g](int y, int x) { return 64.0 * g + 8 * y + x; });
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

// Whether plane byte i lies in the MCU: its slot within hy x vy slots.
bool inMcu(const LayoutModel &m, int i) { return (i / 64) % 2 < m.hy && i / 128 < m.vy; }

void useLayout(const LayoutModel &m)
{
    setLayout(static_cast<uint8_t>(m.hy), static_cast<uint8_t>(m.vy), static_cast<uint8_t>(m.hc),
              static_cast<uint8_t>(m.vc));
    lib::colourRGB = m.rgb;
    useOutput(0);
    ASSERT_EQ(lib::scanType, m.scanType) << m.name;
    ASSERT_EQ(lib::blocksPerMCU, m.blocks()) << m.name;
}

void placeBlock(const LayoutModel &m, uint8_t block, const Block &coefficients)
{
    useLayout(m);
    std::copy(coefficients.begin(), coefficients.end(), lib::coeffBuf);
    transformBlock(placeOf(block), 0xFF);
}

Block flatBlock(int value)
{
    Block c{};
    c[0] = flat(value);
    return c;
}

// A whole MCU, its blocks in coding order (luma, Cb, Cr), as the MCU decoder
// hands them over.
void placeMcu(const LayoutModel &m, const std::vector<Block> &blocks)
{
    ASSERT_EQ(static_cast<int>(blocks.size()), m.blocks()) << m.name;
    for (size_t b = 0; b < blocks.size(); b++)
        placeBlock(m, static_cast<uint8_t>(b), blocks[b]);
}

void placeMcu(uint8_t scanType, const std::vector<Block> &blocks) { placeMcu(classic(scanType), blocks); }

// A 4:4:4 pixel block of flat luma, Cb and Cr, in planes or (`options`) a
// packed format.
void placeFlat444(int y, int cb, int cr, uint8_t options = VELLOX_OUT_PLANES)
{
    const LayoutModel &m = classic(VELLOX_SCAN_444);
    const Block blocks[] = {flatBlock(y), flatBlock(cb), flatBlock(cr)};
    for (uint8_t b = 0; b < 3; b++) {
        useLayout(m);
        useOutput(options);
        std::copy(blocks[b].begin(), blocks[b].end(), lib::coeffBuf);
        transformBlock(placeOf(b), 0xFF);
    }
}

// The decoder's conversion of one pixel, as a flat 4:4:4 MCU gives it in
// planes or, `packed`, in RGB888: the Colour tests hold it against the
// real-valued conversion; the placement tests expect it of every pixel once
// they know which samples lie there. It overwrites the output and the
// layout, so expectations come first.
struct Rgb {
    uint8_t r, g, b;
};

Rgb pixelOf(int y, int cb, int cr, bool packed = false)
{
    static std::map<int, Rgb> known;
    const int key = (packed << 24) | (y << 16) | (cb << 8) | cr;
    const auto it = known.find(key);
    if (it != known.end())
        return it->second;
    placeFlat444(y, cb, cr, packed ? VELLOX_OUT_RGB888 : VELLOX_OUT_PLANES);
    const Rgb p = packed ? Rgb{lib::outputBuf[0], lib::outputBuf[1], lib::outputBuf[2]}
                         : Rgb{lib::planeR[0], lib::planeG[0], lib::planeB[0]};
    known.emplace(key, p);
    return p;
}

void reduceBlock(const LayoutModel &m, uint8_t block, int16_t dc)
{
    useLayout(m);
    useOutput(VELLOX_SCALE_1_8);
    lib::coeffBuf[0] = dc;
    transformBlock(placeOf(block), 1);
}

void reduceMcu(const LayoutModel &m, const std::vector<int16_t> &dcs)
{
    ASSERT_EQ(static_cast<int>(dcs.size()), m.blocks()) << m.name;
    for (size_t b = 0; b < dcs.size(); b++)
        reduceBlock(m, static_cast<uint8_t>(b), dcs[b]);
}

// The planes an MCU must leave, from its blocks' samples (full decoding: 64
// per block; reduced: the first of each), the layout's geometry and the
// conversion of each pixel's luma, Cb and Cr (pixelOf, in planes or
// `packed`). `defined` marks the bytes the layout writes; no other byte is
// specified. Computed before the MCU under test is placed.
struct Expected {
    Planes planes;
    std::array<bool, 256> defined{};
};

Expected expectedMcu(const LayoutModel &m, const std::vector<std::array<uint8_t, 64>> &samples, bool reduced,
                     bool packed = false)
{
    Expected e;
    std::array<int, 256> y{}, cb{}, cr{};
    y.fill(-1);
    for (int b = 0; b < m.lumaBlocks(); b++) {
        const int slot = lumaSlot(m, b);
        for (int i = 0; i < (reduced ? 1 : 64); i++)
            y[static_cast<size_t>(slot + i)] = samples[static_cast<size_t>(b)][static_cast<size_t>(i)];
    }
    const int per = m.rgb ? m.lumaBlocks() : m.chromaBlocks();
    for (int comp = 1; comp < 3 && m.scanType != VELLOX_SCAN_GRAY; comp++)
        for (int j = 0; j < per; j++) {
            const auto &block = samples[static_cast<size_t>(m.lumaBlocks() + (comp - 1) * per + j)];
            auto &dst = comp == 1 ? cb : cr;
            if (m.rgb) {
                const int slot = lumaSlot(m, j);
                for (int i = 0; i < 64; i++)
                    dst[static_cast<size_t>(slot + i)] = block[static_cast<size_t>(i)];
                continue;
            }
            // Reduced: the chroma block's one value on the first byte of
            // every luma slot it covers.
            const auto src = chromaSource(m, j);
            for (size_t i = 0; i < 256; i++)
                if (src[i] >= 0)
                    dst[i] = reduced ? block[0] : block[static_cast<size_t>(src[i])];
        }
    for (size_t i = 0; i < 256; i++) {
        if (y[i] < 0)
            continue;
        e.defined[i] = true;
        if (m.scanType == VELLOX_SCAN_GRAY) {
            e.planes.r[i] = e.planes.g[i] = e.planes.b[i] = static_cast<uint8_t>(y[i]);
        } else if (m.rgb) {
            e.planes.r[i] = static_cast<uint8_t>(y[i]);
            e.planes.g[i] = static_cast<uint8_t>(cb[i]);
            e.planes.b[i] = static_cast<uint8_t>(cr[i]);
        } else {
            const Rgb p = pixelOf(y[i], cb[i], cr[i], packed);
            e.planes.r[i] = p.r;
            e.planes.g[i] = p.g;
            e.planes.b[i] = p.b;
        }
    }
    return e;
}

// The planes against the expectation, on the bytes it defines (in reduced
// grey, the red plane alone).
void expectPlanes(const Expected &e, bool greyReduced = false)
{
    for (size_t i = 0; i < 256; i++) {
        if (!e.defined[i])
            continue;
        ASSERT_EQ(lib::planeR[i], e.planes.r[i]) << "red byte " << i;
        if (greyReduced)
            continue;
        ASSERT_EQ(lib::planeG[i], e.planes.g[i]) << "green byte " << i;
        ASSERT_EQ(lib::planeB[i], e.planes.b[i]) << "blue byte " << i;
    }
}

// ---------------------------------------------------------------------------
// Colour

// Worked examples, 4:4:4: Y, Cb, Cr blocks flat, in planes and in RGB888;
// -1 leaves a channel unchecked. Each offset is an 8.8 product with its
// remainder dropped:
// - Cb and Cr 128 add nothing: grey stays grey.
// - Cr 255: red + 255 + (255 * 103 >> 8 = 102) - 179 = +178 (T.871: 1.402 * 127
//   = 178.05). Cr 0: red - 179, so 255 gives 76 (T.871: 75.54).
// - Cb 255: blue + 255 + (255 * 198 >> 8 = 197) - 227 = +225, 250 clamps to
//   255. Cb 0: blue - 227 clamps 128 to 0; green less (0 - 44): 128 + 44 = 172
//   (T.871: 172.05).
// - Y 20, Cb 255, Cr 0: green 20 - ((255 * 88 >> 8) - 44 = 43) is -23; the
//   planes clamp it to 0, then less (0 - 91): 91. Packed, clamped once:
//   -23 + 91 = 68 (T.871: 20 - 43.7 + 91.4 = 67.7).
// - Green alone past a bound after its first correction, red and blue in
//   range: Y 220, Cb 4, Cr 148: 220 + 43 = 263, less 14. The planes clamp
//   263 to 255 first: 241 (T.871 with the same clamp: 255 - 14.28 = 240.7);
//   packed: 249 (T.871: 248.8). Y 35, Cb 252, Cr 108: 35 - 42 = -7, plus 14:
//   the planes clamp first, 14 (T.871: 14.28); packed 7 (T.871: 6.4).
// - Y 250, Cb 0, Cr 255: 250 + 44 = 294, less 91: planes 255 - 91 = 164,
//   packed 203 (T.871: 250 + 44.05 - 90.7 = 203.35). Y 5, Cb 255, Cr 0:
//   5 - 43 + 91: planes 91, packed 53 (T.871: 52.7).
TEST(Colour, WorkedExamples)
{
    struct Case {
        int y, cb, cr;
        int r, g, b;
        int packedG;  // green in RGB888, where red and blue are the planes'
    };
    const Case cases[] = {
        {0, 128, 128, 0, 0, 0, 0},         {77, 128, 128, 77, 77, 77, 77}, {255, 128, 128, 255, 255, 255, 255},
        {0, 128, 255, 178, -1, -1, -1},    {255, 128, 0, 76, -1, -1, -1},  {250, 255, 128, -1, -1, 255, -1},
        {128, 0, 128, -1, 172, 0, 172},    {20, 255, 0, -1, 91, -1, 68},   {220, 4, 148, 248, 241, 0, 249},
        {35, 252, 108, 7, 14, 254, 7},     {250, 0, 255, 255, 164, 23, 203}, {5, 255, 0, 0, 91, 230, 53},
    };
    for (const Case &c : cases)
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr
                                              << (packed ? ", RGB888" : ", planes"));
            writePlanes(background());
            placeFlat444(c.y, c.cb, c.cr, packed ? VELLOX_OUT_RGB888 : VELLOX_OUT_PLANES);
            const int want[3] = {c.r, packed ? c.packedG : c.g, c.b};
            for (int i = 0; i < 64; i++)
                for (int ch = 0; ch < 3; ch++) {
                    const uint8_t got = packed ? lib::outputBuf[3 * i + ch] : lib::outputBuf[256 * ch + i];
                    if (want[ch] >= 0) {
                        ASSERT_EQ(got, want[ch]) << "channel " << ch << " of pixel " << i;
                    }
                }
        }
}

// Against the real-valued conversion of JFIF: in planes with green clamped
// after each of its two corrections, as the planes are specified; packed,
// every channel clamped once. The offsets' tolerances add up per channel:
// red within 0.55 of the exact value, blue from 1.2 below to 0.2 above,
// green (less both offsets) from 0.6 below to 1.6 above. Each output is also
// held to the other's formula, which it must miss somewhere: the two
// differ in saturated colours.
TEST(Colour, CloseToTheRealValuedConversion)
{
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "RGB888" : "planes");
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        double otherWorst = 0;  // green against the other output's formula
        for (int group = 0; group < 4; group++) {
            // 64 luma values at once; the samples they come to, from the
            // inverse DCT, are the Y of the conversion.
            const Block luma = lumaGroup(group);
            const auto ys = samplesOf(luma);
            for (int cb = 0; cb < 256; cb += 5)
                for (int cr = 0; cr < 256; cr += 5) {
                    const std::vector<Block> blocks = {luma, flatBlock(cb), flatBlock(cr)};
                    for (uint8_t b = 0; b < 3; b++) {
                        useLayout(classic(VELLOX_SCAN_444));
                        useOutput(packed ? VELLOX_OUT_RGB888 : VELLOX_OUT_PLANES);
                        std::copy(blocks[b].begin(), blocks[b].end(), lib::coeffBuf);
                        transformBlock(placeOf(b), 0xFF);
                    }
                    for (int i = 0; i < 64; i++) {
                        const double y = ys[static_cast<size_t>(i)];
                        const double twice = clampD(clampD(y - realOffset(kGreenCb, cb)) - realOffset(kGreenCr, cr));
                        const double once = clampD(y - realOffset(kGreenCb, cb) - realOffset(kGreenCr, cr));
                        const double exact[3] = {clampD(y + realOffset(kRed, cr)), packed ? once : twice,
                                                 clampD(y + realOffset(kBlue, cb))};
                        for (int ch = 0; ch < 3; ch++) {
                            const uint8_t got = packed ? lib::outputBuf[3 * i + ch] : lib::outputBuf[256 * ch + i];
                            lo[ch] = std::min(lo[ch], got - exact[ch]);
                            hi[ch] = std::max(hi[ch], got - exact[ch]);
                            if (ch == 1)
                                otherWorst = std::max(otherWorst, std::abs(got - (packed ? twice : once)));
                        }
                    }
                }
        }
        EXPECT_GE(lo[0], -0.55);
        EXPECT_LE(hi[0], 0.55);
        EXPECT_GE(lo[1], -0.6);
        EXPECT_LE(hi[1], 1.6);
        EXPECT_GE(lo[2], -1.2);
        EXPECT_LE(hi[2], 0.2);
        EXPECT_GT(otherWorst, 20.0) << "green meets the other output's formula too";
    }
}

// The one offset d for which every (luma, value) pair has value = clamp(luma
// + d), taken from a pair whose value the clamp left alone.
::testing::AssertionResult oneOffset(const std::vector<std::pair<int, int>> &pairs, int *d)
{
    const auto inside = std::find_if(pairs.begin(), pairs.end(),
                                     [](const std::pair<int, int> &p) { return p.second > 0 && p.second < 255; });
    if (inside == pairs.end())
        return ::testing::AssertionFailure() << "every value clamped";
    *d = inside->second - inside->first;
    for (const auto &p : pairs)
        if (p.second != clamp255(p.first + *d))
            return ::testing::AssertionFailure() << "luma " << p.first << " gives " << p.second << ", not luma + "
                                                 << *d << " clamped";
    return ::testing::AssertionSuccess();
}

// Every chroma value, each component varied with the other at 128 (whose
// offsets are 0), over luma values that cover the whole range: each plane
// is luma plus one offset per chroma value, clamped at once, and the offset
// meets the real-valued one.
TEST(Colour, EveryChromaValueCorrectsByItsOffset)
{
    std::array<std::array<uint8_t, 64>, 4> ys;
    std::array<Block, 4> lumas;
    std::set<uint8_t> reached;
    for (int group = 0; group < 4; group++) {
        lumas[static_cast<size_t>(group)] = lumaGroup(group);
        ys[static_cast<size_t>(group)] = samplesOf(lumas[static_cast<size_t>(group)]);
        reached.insert(ys[static_cast<size_t>(group)].begin(), ys[static_cast<size_t>(group)].end());
    }
    // The luma values must reach both ends, where the corrections clamp.
    ASSERT_EQ(*reached.begin(), 0);
    ASSERT_EQ(*reached.rbegin(), 255);
    ASSERT_GE(reached.size(), 250u);
    for (int c = 0; c < 256; c++)
        for (const bool cr : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (cr ? "Cr " : "Cb ") << c);
            // (luma, value) per plane over the 256 luma samples.
            std::vector<std::pair<int, int>> red, green, blue;
            for (int group = 0; group < 4; group++) {
                const Block &luma = lumas[static_cast<size_t>(group)];
                placeMcu(VELLOX_SCAN_444, {luma, flatBlock(cr ? 128 : c), flatBlock(cr ? c : 128)});
                for (int i = 0; i < 64; i++) {
                    const int y = ys[static_cast<size_t>(group)][static_cast<size_t>(i)];
                    red.emplace_back(y, lib::planeR[i]);
                    green.emplace_back(y, lib::planeG[i]);
                    blue.emplace_back(y, lib::planeB[i]);
                }
            }
            int dr = 0, dg = 0, db = 0;
            ASSERT_TRUE(oneOffset(red, &dr)) << "red";
            ASSERT_TRUE(oneOffset(green, &dg)) << "green";
            ASSERT_TRUE(oneOffset(blue, &db)) << "blue";
            if (cr) {
                EXPECT_TRUE(offsetWithin(kRed, c, dr));
                EXPECT_TRUE(offsetWithin(kGreenCr, c, -dg));
                EXPECT_EQ(db, 0);
            } else {
                EXPECT_EQ(dr, 0);
                EXPECT_TRUE(offsetWithin(kGreenCb, c, -dg));
                EXPECT_TRUE(offsetWithin(kBlue, c, db));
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
    // The clamp after each correction: below 0 and above 255.
    EXPECT_EQ(clamp(10 + -11), 0);
    EXPECT_EQ(clamp(250 + 225), 255);
    EXPECT_EQ(clamp(0 - 44), 0);
    EXPECT_EQ(clamp(200 - -91), 255);
}

// Each offset of a chroma pair comes from its own component, Cr giving red
// and its share of green, Cb blue and its share, and meets the real-valued
// offset: a pixel of luma 128 formed by the build's formula (formOffsets,
// formPixel) from both chroma values at once, wherever no channel clamps.
TEST(Colour, ChromaOffsetsComeFromTheirOwnComponent)
{
    int formed = 0;
    for (int cb = 0; cb < 256; cb += 3)
        for (int cr = 1; cr < 256; cr += 7) {
            SCOPED_TRACE(::testing::Message() << "Cb " << cb << " Cr " << cr);
            lib::planeG[0] = 128;
            formPixel<kOutPlanes>(lib::planeR, 0, formOffsets(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr)), kOutPlanes);
            const int r = lib::planeR[0], g = lib::planeG[0], b = lib::planeB[0];
            if (r == 0 || r == 255 || g == 0 || g == 255 || b == 0 || b == 255)
                continue;
            formed++;
            ASSERT_TRUE(offsetWithin(kRed, cr, r - 128));
            ASSERT_TRUE(offsetWithin(kBlue, cb, b - 128));
            // Green less both: the two tolerances added.
            const double d = (128 - g) - realOffset(kGreenCb, cb) - realOffset(kGreenCr, cr);
            ASSERT_GE(d, -kGreenCb.below - kGreenCr.below);
            ASSERT_LE(d, kGreenCb.above + kGreenCr.above);
        }
    EXPECT_GT(formed, 500);
}

// The tolerances are tight enough to matter: any offset one level higher or
// lower for every chroma value leaves its tolerance somewhere, so a fault of
// that size (a constant one step off, a rounding changed) fails the tests
// above.
TEST(Colour, AnOffsetOneLevelOffBreaksItsTolerance)
{
    struct Part {
        const RealOffset &real;
        int16_t (*offset)(uint8_t);
    };
    const Part parts[] = {{kRed, crRed}, {kBlue, cbBlue}, {kGreenCb, cbGreen}, {kGreenCr, crGreen}};
    for (const Part &p : parts)
        for (const int fault : {-1, 1}) {
            bool caught = false;
            for (int c = 0; c < 256; c++) {
                EXPECT_TRUE(offsetWithin(p.real, c, p.offset(static_cast<uint8_t>(c))));
                caught = caught || !offsetWithin(p.real, c, p.offset(static_cast<uint8_t>(c)) + fault);
            }
            EXPECT_TRUE(caught) << p.real.name << " moved by " << fault;
        }
}

// ---------------------------------------------------------------------------
// Placement

// Which chroma sample landed on each listed byte, told from the finished
// MCU: luma 128 everywhere and a ramp block as Cb, the other chroma block
// 128, so that blue is what pixel (128, sample, 128) converts to, which
// grows strictly with the sample and so names one sample; then the ramp as
// Cr, told from red.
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
        const LayoutModel &m = classic(c.scanType);
        const int want = samples[static_cast<size_t>(8 * c.cy + c.cx)];
        for (const bool cr : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (cr ? ", ramp as Cr" : ", ramp as Cb"));
            const int mark = cr ? pixelOf(128, 128, want).r : pixelOf(128, want, 128).b;
            std::vector<Block> blocks(static_cast<size_t>(m.blocks()), flatBlock(128));
            blocks[static_cast<size_t>(c.cbBlock + (cr ? 1 : 0))] = ramp;
            writePlanes(background());
            placeMcu(m, blocks);
            const uint8_t *plane = cr ? lib::planeR : lib::planeB;
            int hits = 0;
            for (int i = 0; i < 256; i++) {
                if (!inMcu(m, i))
                    continue;  // a byte the layout never writes
                const bool listed = std::find(c.bytes.begin(), c.bytes.end(), i) != c.bytes.end();
                const bool fromWant = plane[i] == mark;
                EXPECT_EQ(listed, fromWant) << "byte " << i;
                hits += fromWant;
            }
            EXPECT_EQ(hits, static_cast<int>(c.bytes.size()));
        }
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

// The flat value of block b of a test MCU: luma blocks, Cb and Cr blocks
// each different, chroma far enough from 128 that every correction shows.
int flatValueOf(const LayoutModel &m, int b)
{
    const ModelPlace at = modelPlace(m, b);
    return at.comp == 0 ? 70 + 30 * at.index : at.comp == 1 ? 90 - 7 * at.index : 170 + 9 * at.index;
}

// An MCU of layout m whose block `block` is the ramp (its samples s), every
// other block flat at its own value: the blocks to decode and the samples
// they stand for.
void rampAmongFlatBlocks(const LayoutModel &m, int block, const Block &ramp, const std::array<uint8_t, 64> &s,
                         std::vector<Block> *blocks, std::vector<std::array<uint8_t, 64>> *samples)
{
    for (int b = 0; b < m.blocks(); b++) {
        std::array<uint8_t, 64> flatSamples;
        flatSamples.fill(static_cast<uint8_t>(flatValueOf(m, b)));
        blocks->push_back(b == block ? ramp : flatBlock(flatValueOf(m, b)));
        samples->push_back(b == block ? s : flatSamples);
    }
}

// Every block of every layout in turn a ramp block of 64 different samples,
// the others flat, onto planes holding a different value in every byte: the
// finished MCU must come out exactly as the layout's geometry and the
// conversion say.
TEST(Placement, EveryBlockOfEveryLayout)
{
    const Block ramp = rampCoefficients();
    const auto s = samplesOf(ramp);
    ASSERT_EQ(std::set<uint8_t>(s.begin(), s.end()).size(), 64u) << "the test block must be distinctive";

    for (const LayoutModel &m : kModels) {
        for (int block = 0; block < m.blocks(); block++) {
            SCOPED_TRACE(::testing::Message() << m.name << ", ramp as block " << block);
            std::vector<Block> blocks;
            std::vector<std::array<uint8_t, 64>> samples;
            rampAmongFlatBlocks(m, block, ramp, s, &blocks, &samples);
            const Expected e = expectedMcu(m, samples, false);
            writePlanes(background());
            placeMcu(m, blocks);
            expectPlanes(e);
        }
    }
}

// The same in packed RGB888, where each chroma component waits in its
// pixels' own bytes: pixel (x, y) of the MCU at 3 x + y x its row's bytes
// (24 per luma block across), holding what the planes model puts in plane
// byte (x, y). The buffer starts full of other values, so a sample left where
// it waited, or a pixel formed from a neighbour's chroma, shows.
TEST(Placement, EveryBlockOfEveryLayoutPacked)
{
    const Block ramp = rampCoefficients();
    const auto s = samplesOf(ramp);
    for (const LayoutModel &m : kModels) {
        if (m.scanType == VELLOX_SCAN_GRAY || m.rgb)
            continue;
        const int rowBytes = 24 * m.hy;
        for (int block = 0; block < m.blocks(); block++) {
            SCOPED_TRACE(::testing::Message() << m.name << ", ramp as block " << block);
            std::vector<Block> blocks;
            std::vector<std::array<uint8_t, 64>> samples;
            rampAmongFlatBlocks(m, block, ramp, s, &blocks, &samples);
            const Expected e = expectedMcu(m, samples, false, true);
            const Planes fill = background();
            std::copy(fill.r.begin(), fill.r.end(), lib::planeR);
            std::copy(fill.g.begin(), fill.g.end(), lib::planeG);
            std::copy(fill.b.begin(), fill.b.end(), lib::planeB);
            for (size_t b = 0; b < blocks.size(); b++) {
                useLayout(m);
                useOutput(VELLOX_OUT_RGB888);
                std::copy(blocks[b].begin(), blocks[b].end(), lib::coeffBuf);
                transformBlock(placeOf(static_cast<uint8_t>(b)), 0xFF);
            }
            for (int y = 0; y < 8 * m.vy; y++)
                for (int x = 0; x < 8 * m.hy; x++) {
                    const size_t i = static_cast<size_t>(byteOf(x, y));
                    const uint8_t *px = lib::planeR + y * rowBytes + 3 * x;
                    ASSERT_TRUE(e.defined[i]);
                    ASSERT_EQ(px[0], e.planes.r[i]) << "red of pixel " << x << ", " << y;
                    ASSERT_EQ(px[1], e.planes.g[i]) << "green of pixel " << x << ", " << y;
                    ASSERT_EQ(px[2], e.planes.b[i]) << "blue of pixel " << x << ", " << y;
                }
        }
    }
}

// A whole 8-block MCU (ffmpeg's 4:2:2, luma 2x2 and chroma 1x2): every pixel
// is converted from the Cb and Cr samples above it, the Cb block having come
// first. Chroma values near the ends make both of green's clamps bite.
TEST(Placement, Whole8BlockMcu)
{
    const LayoutModel &m = kModels[7];
    ASSERT_EQ(m.blocks(), 8);
    const int luma[4] = {20, 90, 160, 250};
    const int cb[2] = {10, 245}, cr[2] = {250, 5};
    Rgb want[4][2];
    for (int b = 0; b < 4; b++)
        for (int half = 0; half < 2; half++)
            want[b][half] = pixelOf(luma[b], cb[half], cr[half]);
    writePlanes(background());
    placeMcu(m, {flatBlock(luma[0]), flatBlock(luma[1]), flatBlock(luma[2]), flatBlock(luma[3]),
                 flatBlock(cb[0]), flatBlock(cb[1]), flatBlock(cr[0]), flatBlock(cr[1])});
    for (int i = 0; i < 256; i++) {
        const Rgb &p = want[i / 64][i / 128];  // chroma blocks cover the top and bottom halves
        ASSERT_EQ(lib::planeR[i], p.r) << i;
        ASSERT_EQ(lib::planeG[i], p.g) << i;
        ASSERT_EQ(lib::planeB[i], p.b) << i;
    }
}

// A whole 4:2:0 MCU: four luma blocks then Cb then Cr, and each pixel ends
// as its luma, Cb and Cr convert to.
TEST(Placement, Whole420Mcu)
{
    const int luma[4] = {40, 90, 160, 230};
    const int cb = 200, cr = 60;
    Rgb want[4];
    for (int b = 0; b < 4; b++)
        want[b] = pixelOf(luma[b], cb, cr);
    writePlanes(background());
    placeMcu(VELLOX_SCAN_420, {flatBlock(luma[0]), flatBlock(luma[1]), flatBlock(luma[2]), flatBlock(luma[3]),
                               flatBlock(cb), flatBlock(cr)});
    for (int i = 0; i < 256; i++) {
        const Rgb &p = want[i / 64];
        ASSERT_EQ(lib::planeR[i], p.r) << i;
        ASSERT_EQ(lib::planeG[i], p.g) << i;
        ASSERT_EQ(lib::planeB[i], p.b) << i;
    }
}

// In planes, a green value that the Cb correction pushes past 255 is clamped
// before the Cr correction pulls it back: not the same as one clamp of the
// sum, which the packed formats take, in every layout and at every scale
// (the held chroma's loops and, built for speed, its one pass over a block).
TEST(Placement, GreenIsClampedAfterEachCorrectionInPlanesOnly)
{
    // Y 250, Cb 0: green 250 + 44 -> 255; Cr 255: 255 - 91 = 164 (one clamp of
    // the sum gives 250 + 44 - 91 = 203). Y 5, Cb 255: green 5 - 43 -> 0; Cr 0:
    // 0 + 91 = 91 (not 53).
    struct Case {
        int y, cb, cr;
        uint8_t planes, packed;
    };
    const Case cases[] = {{250, 0, 255, 164, 203}, {5, 255, 0, 91, 53}};
    const uint8_t scales[] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8};
    const uint8_t formats[] = {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565};
    for (const Case &c : cases)
        for (const LayoutModel &m : kModels) {
            if (m.rgb || m.scanType == VELLOX_SCAN_GRAY)
                continue;
            for (const uint8_t scale : scales)
                for (const uint8_t format : formats) {
                    SCOPED_TRACE(::testing::Message() << m.name << ", Y " << c.y << ", options " << int{scale | format});
                    for (int b = 0; b < m.blocks(); b++) {
                        const ModelPlace at = modelPlace(m, b);
                        useLayout(m);
                        useOutput(static_cast<uint8_t>(scale | format));
                        const Block block = flatBlock(at.comp == 0 ? c.y : at.comp == 1 ? c.cb : c.cr);
                        std::copy(block.begin(), block.end(), lib::coeffBuf);
                        transformBlock(placeOf(static_cast<uint8_t>(b)), scale == VELLOX_SCALE_1_8 ? 1 : 0xFF);
                    }
                    // The MCU's last pixel: every layout's chroma reaches it.
                    const int n = scale == VELLOX_SCALE_1_8 ? 8 : scale == VELLOX_SCALE_1_4 ? 4 : scale == VELLOX_SCALE_1_2 ? 2 : 1;
                    const int w = 8 * m.hy / n, h = 8 * m.vy / n, side = 8 / n;
                    if (format == VELLOX_OUT_PLANES) {
                        const int i = 64 * ((w - 1) / side) + 128 * ((h - 1) / side) + 8 * ((h - 1) % side) + (w - 1) % side;
                        EXPECT_EQ(lib::planeG[i], c.planes);
                    } else if (format == VELLOX_OUT_RGB888) {
                        EXPECT_EQ(lib::outputBuf[(h - 1) * 3 * w + 3 * (w - 1) + 1], c.packed);
                    } else {
                        const uint8_t *px = lib::outputBuf + (h - 1) * 2 * w + 2 * (w - 1);
                        EXPECT_EQ((px[0] >> 5 | px[1] << 3) & 0x3F, c.packed >> 2) << "RGB565's six bits of green";
                    }
                }
        }
}

// ---------------------------------------------------------------------------
// Reduced output

// Through a whole 4:4:4 MCU whose chroma is 128 (DC 0), the value lands on
// all three planes unchanged.
TEST(Reduced, DcToValue)
{
    const std::pair<int16_t, uint8_t> cases[] = {
        {0, 128},   {64, 129},   {-64, 128},   {-65, 127},   {1600, 141},    {16192, 255},
        {32767, 255}, {-16321, 0}, {-32768, 0}, {-16320, 1}, {16191, 254},
    };
    for (const auto &c : cases) {
        reduceMcu(classic(VELLOX_SCAN_444), {c.first, 0, 0});
        EXPECT_EQ(lib::planeR[0], c.second) << c.first;
        EXPECT_EQ(lib::planeG[0], c.second) << c.first;
        EXPECT_EQ(lib::planeB[0], c.second) << c.first;
    }
}

// The reduced value of a block is the value each of its 64 samples takes in
// full decoding when its AC coefficients are zero.
TEST(Reduced, MatchesFullDecodingOfDcOnlyBlocks)
{
    for (int32_t d = -32768; d <= 32767; d += 13) {
        Block c{};
        c[0] = static_cast<int16_t>(d);
        placeMcu(VELLOX_SCAN_GRAY, {c});
        const uint8_t full = lib::planeR[0];
        for (int i = 1; i < 64; i++)
            ASSERT_EQ(lib::planeR[i], full) << d;
        reduceMcu(classic(VELLOX_SCAN_GRAY), {static_cast<int16_t>(d)});
        ASSERT_EQ(lib::planeR[0], full) << d;
    }
}

TEST(Reduced, WorkedPixels)
{
    // 4:4:4: luma -3648 (100) with Cb and Cr 0 (128) is a grey 100.
    writePlanes(background());
    reduceMcu(classic(VELLOX_SCAN_444), {-3648, 0, 0});
    EXPECT_EQ(lib::planeR[0], 100);
    EXPECT_EQ(lib::planeG[0], 100);
    EXPECT_EQ(lib::planeB[0], 100);

    // Grey: the red plane's first byte is the pixel.
    writePlanes(background());
    reduceMcu(classic(VELLOX_SCAN_GRAY), {1600});
    EXPECT_EQ(lib::planeR[0], 141);
}

// Every block of every layout in turn at a value of its own, in reduced
// mode, against the layout's geometry: luma and RGB values at the first byte
// of their slot, chroma at the first byte of every luma slot the chroma
// block covers, each such pixel converted.
TEST(Reduced, EveryBlockOfEveryLayout)
{
    for (const LayoutModel &m : kModels) {
        for (int block = 0; block < m.blocks(); block++) {
            SCOPED_TRACE(::testing::Message() << m.name << ", block " << block << " set apart");
            std::vector<int16_t> dcs;
            std::vector<std::array<uint8_t, 64>> samples;
            for (int b = 0; b < m.blocks(); b++) {
                const int v = b == block ? 150 : flatValueOf(m, b);
                dcs.push_back(flat(v));
                std::array<uint8_t, 64> one{};
                one[0] = static_cast<uint8_t>(v);
                samples.push_back(one);
            }
            const Expected e = expectedMcu(m, samples, true);
            writePlanes(background());
            reduceMcu(m, dcs);
            expectPlanes(e, m.scanType == VELLOX_SCAN_GRAY);
        }
    }
}

// 4:2:0: four luma values, then one Cb and one Cr correct all four pixels.
TEST(Reduced, Whole420Mcu)
{
    const int luma[4] = {30, 100, 170, 240};
    const int cb = 40, cr = 220;
    Rgb want[4];
    for (int b = 0; b < 4; b++)
        want[b] = pixelOf(luma[b], cb, cr);
    writePlanes(background());
    reduceMcu(classic(VELLOX_SCAN_420), {flat(luma[0]), flat(luma[1]), flat(luma[2]), flat(luma[3]), flat(cb), flat(cr)});
    for (int b = 0; b < 4; b++) {
        const size_t at = static_cast<size_t>(64 * b);
        EXPECT_EQ(lib::planeR[at], want[b].r) << b;
        EXPECT_EQ(lib::planeG[at], want[b].g) << b;
        EXPECT_EQ(lib::planeB[at], want[b].b) << b;
    }
}

// ---------------------------------------------------------------------------
// Variants: each tuned variant against the portable function it replaces,
// where the build compiles it, on random output and samples

using Output = std::array<uint8_t, 3 * 256>;

Output randomOutput(std::mt19937 &rng)
{
    Output o;
    for (uint8_t &b : o)
        b = static_cast<uint8_t>(rng());
    return o;
}

const uint8_t kAllScales[] = {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4, VELLOX_SCALE_1_8};
const uint8_t kAllFormats[] = {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE,
                               VELLOX_OUT_GREY};

// The formula's variants: the four sums one to a register (the AVR and the
// 64-bit core) against two to a word, every luma value with chroma values
// over their whole range, each pixel formed into the same random bytes in
// every format; on the 64-bit core the looked-up offsets against the
// computed ones besides.
TEST(Variants, FormTheSamePixels)
{
#if VELLOX_AVR || VELLOX_WIDE
    std::mt19937 rng(7);
    const uint8_t formats[] = {kOutPlanes, kOutRGB888, kOutRGB565, kOutRGB565BE};
    long clamped = 0;
    for (const uint8_t format : formats)
        for (int cb = 0; cb < 256; cb += 3)
            for (int cr = 0; cr < 256; cr += 5) {
                SCOPED_TRACE(::testing::Message() << "format " << int{format} << " Cb " << cb << " Cr " << cr);
                const WordOffsets words = formWordOffsets(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr));
                const SumOffsets sums = formSumOffsets(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr));
                // The pixel's three bytes (two, one) random before each; the
                // rest of the output must stay as it was.
                const size_t places[3] = {0, format == kOutPlanes ? 256u : 1u, format == kOutPlanes ? 512u : 2u};
                Output a = randomOutput(rng);
                Output b = a, any = a;
                for (int y = 0; y < 256; y++) {
                    for (const size_t at : places)
                        a[at] = b[at] = any[at] = static_cast<uint8_t>(rng());
                    a[format == kOutPlanes ? 256 : format == kOutRGB888 ? 1 : 0] = static_cast<uint8_t>(y);
                    b = a;
                    any = a;
                    switch (format) {
                    case kOutPlanes:
                        formPixelByWords<kOutPlanes>(a.data(), 0, words, format);
                        formPixelBySums<kOutPlanes>(b.data(), 0, sums, format);
                        break;
                    case kOutRGB888:
                        formPixelByWords<kOutRGB888>(a.data(), 0, words, format);
                        formPixelBySums<kOutRGB888>(b.data(), 0, sums, format);
                        break;
                    case kOutRGB565:
                        formPixelByWords<kOutRGB565>(a.data(), 0, words, format);
                        formPixelBySums<kOutRGB565>(b.data(), 0, sums, format);
                        break;
                    default:
                        formPixelByWords<kOutRGB565BE>(a.data(), 0, words, format);
                        formPixelBySums<kOutRGB565BE>(b.data(), 0, sums, format);
                        break;
                    }
                    formPixelBySums<kAnyFormat>(any.data(), 0, sums, format);
                    for (const size_t at : places) {
                        ASSERT_EQ(a[at], b[at]) << "luma " << y << ", byte " << at;
                        ASSERT_EQ(any[at], b[at]) << "luma " << y << ", byte " << at << ", the format told at run time";
                    }
                    const int g = y - cbGreen(static_cast<uint8_t>(cb));
                    clamped += g < 0 || g > 255;
                }
                ASSERT_EQ(a, b);
                ASSERT_EQ(any, b);
            }
    EXPECT_GT(clamped, 10000) << "too few pixels clamp between green's corrections";
#if VELLOX_WIDE
    for (int cb = 0; cb < 256; cb++)
        for (int cr = 0; cr < 256; cr++) {
            const SumOffsets t = lookUpSumOffsets(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr));
            const SumOffsets f = formSumOffsets(static_cast<uint8_t>(cb), static_cast<uint8_t>(cr));
            ASSERT_TRUE(t.red == f.red && t.blue == f.blue && t.greenCb == f.greenCb && t.greenCr == f.greenCr)
                << "Cb " << cb << " Cr " << cr;
        }
#endif
#else
    GTEST_SKIP() << "only the portable formula is built here";
#endif
}

// The 16-bit store of a little-endian core against the two byte stores,
// for every word, at an even address as every 16-bit pixel's.
TEST(Variants, StoresLowByteFirst)
{
#if VELLOX_LITTLE_ENDIAN
    for (uint32_t w = 0; w < 0x10000; w++) {
        alignas(2) uint8_t a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
        storeLowFirst(a, static_cast<uint16_t>(w));
        storeWordLowFirst(b, static_cast<uint16_t>(w));
        ASSERT_TRUE(std::equal(a, a + 3, b)) << w;
        ASSERT_EQ(a[0] | a[1] << 8, static_cast<int>(w));
    }
#else
    GTEST_SKIP() << "only the byte stores are built here";
#endif
}

// A held chroma block's pixels: each loop that some build selects
// (upsampleChromaAs made for a format and shape) and the build's own choice
// (upsampleChroma) against the portable loop, on every chroma block of
// every YCbCr layout at every scale in every colour format: Cb, then Cr,
// random samples over random output (luma at both ends included).
TEST(Variants, HeldChromaLoopsAgree)
{
    using Loop = void (*)(uint8_t, bool);
    struct Candidate {
        const char *name;
        Loop loop;
        bool (*fits)(uint8_t format, uint8_t scale, uint8_t hx, uint8_t vy);
    };
    static const Candidate candidates[] = {
        {"the build's", upsampleChroma, [](uint8_t, uint8_t, uint8_t, uint8_t) { return true; }},
        {"any format", upsampleChromaAs<kAnyFormat, 0, 0, false>, [](uint8_t, uint8_t, uint8_t, uint8_t) { return true; }},
        {"planes", upsampleChromaAs<kOutPlanes, 0, 0, false>,
         [](uint8_t f, uint8_t s, uint8_t, uint8_t) { return f == kOutPlanes && s != 3; }},
        {"RGB888", upsampleChromaAs<kOutRGB888, 0, 0, false>, [](uint8_t f, uint8_t, uint8_t, uint8_t) { return f == kOutRGB888; }},
        {"RGB565", upsampleChromaAs<kOutRGB565, 0, 0, false>, [](uint8_t f, uint8_t, uint8_t, uint8_t) { return f == kOutRGB565; }},
        {"RGB565 2x2", upsampleChromaAs<kOutRGB565, 2, 2, false>,
         [](uint8_t f, uint8_t, uint8_t h, uint8_t v) { return f == kOutRGB565 && h == 2 && v == 2; }},
        {"RGB565 BE", upsampleChromaAs<kOutRGB565BE, 0, 0, false>,
         [](uint8_t f, uint8_t, uint8_t, uint8_t) { return f == kOutRGB565BE; }},
        {"planes 2x2 full", upsampleChromaAs<kOutPlanes, 2, 2, true>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s == 0 && h == 2 && v == 2; }},
        {"planes 2x1 full", upsampleChromaAs<kOutPlanes, 2, 1, true>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s == 0 && h == 2 && v == 1; }},
        {"planes 1x2 full", upsampleChromaAs<kOutPlanes, 1, 2, true>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s == 0 && h == 1 && v == 2; }},
        {"planes 2x2", upsampleChromaAs<kOutPlanes, 2, 2, false>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s != 3 && h == 2 && v == 2; }},
        {"planes 2x1", upsampleChromaAs<kOutPlanes, 2, 1, false>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s != 3 && h == 2 && v == 1; }},
        {"planes 1x2", upsampleChromaAs<kOutPlanes, 1, 2, false>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s != 3 && h == 1 && v == 2; }},
        {"planes 1x1", upsampleChromaAs<kOutPlanes, 1, 1, false>,
         [](uint8_t f, uint8_t s, uint8_t h, uint8_t v) { return f == kOutPlanes && s != 3 && h == 1 && v == 1; }},
    };
    std::mt19937 rng(11);
    int compared = 0;
    for (const LayoutModel &m : kModels) {
        if (m.rgb || m.scanType == VELLOX_SCAN_GRAY)
            continue;
        for (const uint8_t scale : kAllScales)
            for (const uint8_t format : {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE}) {
                useLayout(m);
                useOutput(static_cast<uint8_t>(scale | format));
                const uint8_t f = static_cast<uint8_t>(format >> 2), shift = gScaleShift;
                const uint8_t hx = chromaSpanH(), vy = chromaSpanV();
                for (int index = 0; index < m.chromaBlocks(); index++) {
                    const Output start = randomOutput(rng);
                    std::array<std::array<int16_t, 64>, 2> held;
                    for (auto &block : held)
                        for (int16_t &v : block)
                            v = static_cast<int16_t>(rng());
                    auto run = [&](Loop loop) {
                        std::copy(start.begin(), start.end(), lib::outputBuf);
                        for (int comp = 0; comp < 2; comp++) {
                            std::copy(held[comp].begin(), held[comp].end(), lib::coeffBuf);
                            loop(static_cast<uint8_t>(index), comp == 1);
                        }
                        Output out;
                        std::copy(lib::outputBuf, lib::outputBuf + out.size(), out.begin());
                        return out;
                    };
                    const Output want = run(upsampleChromaPortable);
                    ASSERT_NE(want, start);
                    for (const Candidate &c : candidates) {
                        if (!c.fits(f, shift, hx, vy))
                            continue;
                        ASSERT_EQ(run(c.loop), want) << c.name << " loop, " << m.name << ", options "
                                                     << int{scale | format} << ", chroma block " << index;
                        compared++;
                    }
                }
            }
    }
    EXPECT_GT(compared, 150);
}

// Which output bytes a decoded MCU defines: in planes the slots the MCU
// covers, at scale 1/n each slot's top-left (8/n) x (8/n) corner, at 1/8 in
// grey the red plane's alone; packed, every row's pixels.
std::array<bool, 3 * 256> definedBytes(const LayoutModel &m, uint8_t options)
{
    std::array<bool, 3 * 256> d{};
    const int n = 1 << scaleShiftOf(options), side = 8 / n;
    const uint8_t format = static_cast<uint8_t>(options >> 2);
    if (format != kOutPlanes) {
        const int bytes = format == kOutRGB888 ? 3 : format == kOutGrey ? 1 : 2;
        for (int i = 0; i < 8 * m.hy / n * bytes * (8 * m.vy / n); i++)
            d[static_cast<size_t>(i)] = true;
        return d;
    }
    for (int plane = 0; plane < (n == 8 && m.scanType == VELLOX_SCAN_GRAY ? 1 : 3); plane++)
        for (int i = 0; i < 256; i++)
            d[static_cast<size_t>(256 * plane + i)] = inMcu(m, i) && i % 8 < side && i / 8 % 8 < side;
    return d;
}

// Whole MCUs of random coefficients through the build's transformBlock and
// through the portable one, in every layout, scale and format, from the
// same random output: the same bytes wherever the MCU defines them. On the
// 64-bit core this holds its one pass over a chroma block (Cr where it
// waits), its greyscale RGB888 by the inverse DCT and its greyscale planes'
// copy to the portable code; elsewhere both are the same function.
TEST(Variants, BlocksTransformAlike)
{
    std::mt19937 rng(13);
    int compared = 0;
    for (const LayoutModel &m : kModels)
        for (const uint8_t scale : kAllScales)
            for (const uint8_t format : kAllFormats)
                for (int round = 0; round < 4; round++) {
                    const uint8_t options = static_cast<uint8_t>(scale | format);
                    SCOPED_TRACE(::testing::Message() << m.name << ", options " << int{options} << ", round " << round);
                    std::vector<Block> blocks(static_cast<size_t>(m.blocks()));
                    for (Block &b : blocks) {
                        b.fill(0);
                        b[0] = static_cast<int16_t>(static_cast<int>(rng() % 32768) - 16384);
                        for (int i = 1; i < 64; i += 1 + static_cast<int>(rng() % 9))
                            b[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
                    }
                    const Output start = randomOutput(rng);
                    auto run = [&](void (*transform)(const BlockPlace &, uint8_t)) {
                        std::copy(start.begin(), start.end(), lib::outputBuf);
                        for (size_t b = 0; b < blocks.size(); b++) {
                            useLayout(m);
                            useOutput(options);
                            const BlockPlace place = placeOf(static_cast<uint8_t>(b));
                            if (!outputUses(place.comp))
                                continue;  // read, not reconstructed: chroma in grey output
                            std::copy(blocks[b].begin(), blocks[b].end(), lib::coeffBuf);
                            transform(place, scale == VELLOX_SCALE_1_8 ? 1 : 0xFF);
                        }
                        Output out;
                        std::copy(lib::outputBuf, lib::outputBuf + out.size(), out.begin());
                        return out;
                    };
                    const Output want = run(transformBlockPortable), got = run(transformBlock);
                    const auto defined = definedBytes(m, options);
                    for (size_t i = 0; i < want.size(); i++)
                        if (defined[i]) {
                            ASSERT_EQ(got[i], want[i]) << "byte " << i;
                        }
                    compared++;
                }
    EXPECT_EQ(compared, static_cast<int>(std::size(kModels)) * 4 * 5 * 4);
}

// The greyscale planes' copy against the portable finish of a block, at
// every scale and on every slot.
TEST(Variants, GreyBlocksFinishAlike)
{
    std::mt19937 rng(17);
    auto output = [] {
        Output out;
        std::copy(lib::outputBuf, lib::outputBuf + out.size(), out.begin());
        return out;
    };
    for (const uint8_t scale : kAllScales)
        for (uint8_t slot = 0; slot < 4; slot++) {
            useLayout(classic(VELLOX_SCAN_GRAY));
            useOutput(scale);
            const Output start = randomOutput(rng);
            std::copy(start.begin(), start.end(), lib::outputBuf);
            finishBlockPortable(static_cast<uint16_t>(64 * slot), false);
            const Output want = output();
            ASSERT_NE(want, start);
            std::copy(start.begin(), start.end(), lib::outputBuf);
            finishBlock(static_cast<uint16_t>(64 * slot), false);
            EXPECT_EQ(output(), want) << "scale " << int{scale} << ", slot " << int{slot};
        }
}

}  // namespace
