// The integer inverse DCT: the fixed-point multipliers, the clamp, the two
// passes on worked blocks, and the accuracy of the whole transform against a
// double-precision inverse DCT computed here.
#include "vellox.cpp"
#include "block_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

using block_helpers::Block;
using block_helpers::zigzag;

const double kPi = std::acos(-1.0);

// a(0) = 1, a(n) = sqrt(2) cos(n pi / 16): the scale factors that the
// prescaled quantisation tables carry.
double scale(int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * kPi / 16); }

// The DCT basis: basis(i, u) = C(u) cos((2i + 1) u pi / 16), C(0) = sqrt(1/2).
double basis(int i, int u)
{
    static const auto table = [] {
        std::array<double, 64> t{};
        for (int x = 0; x < 8; x++)
            for (int f = 0; f < 8; f++)
                t[static_cast<size_t>(8 * x + f)] = (f ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * f * kPi / 16);
        return t;
    }();
    return table[static_cast<size_t>(8 * i + u)];
}

// The whole transform, every row taken as possibly non-zero; or, given the
// rows that may be non-zero, only those (the decoder passes the rows that its
// coefficients landed in). Samples row-major.
Block runIdct(const Block &in, uint8_t rows = 0xFF)
{
    std::copy(in.begin(), in.end(), lib::coeffBuf);
    idctRows(rows);
    uint8_t samples[64];
    idctToPlane(rows, samples);
    Block out;
    std::copy(samples, samples + 64, out.begin());
    return out;
}

// The rows of a block that hold a non-zero entry, bit r for row r; row 0
// always counts, as the decoder always stores a DC term.
uint8_t nonZeroRows(const Block &in)
{
    uint8_t rows = 1;
    for (int i = 0; i < 64; i++)
        if (in[static_cast<size_t>(i)])
            rows = static_cast<uint8_t>(rows | (1u << (i / 8)));
    return rows;
}

// The exact inverse DCT of the JPEG standard plus the level shift, on the
// coefficients that the prescaled entries stand for (entry 8u + v divided by
// 16 a(u) a(v)), before rounding and clamping. Index 8y + x.
std::array<double, 64> referenceIdct(const Block &entries)
{
    // Separably: along each row of coefficients, then down each column.
    double rows[8][8];
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                sum += entries[static_cast<size_t>(8 * u + v)] / (16.0 * scale(u) * scale(v)) * basis(x, v);
            rows[u][x] = sum;
        }
    std::array<double, 64> out{};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int u = 0; u < 8; u++)
                sum += rows[u][x] * basis(y, u);
            out[static_cast<size_t>(8 * y + x)] = sum / 4 + 128;
        }
    return out;
}

int roundClamp(double v) { return static_cast<int>(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))); }

// ---------------------------------------------------------------------------
// Building blocks

// The four constants, 8.8 fixed point: sqrt(2), 1 / cos(3 pi / 8),
// 1 / cos(pi / 8), 2 cos(3 pi / 8).
constexpr int32_t kSqrt2 = 362, kB2 = 669, kB4 = 277, kB5 = 196;

TEST(IdctArithmetic, ConstantsAreTheTransformsFactorsIn8Point8)
{
    EXPECT_EQ(kSqrt2, std::lround(256 * std::sqrt(2.0)));
    EXPECT_EQ(kB2, std::lround(256 / std::cos(3 * kPi / 8)));
    EXPECT_EQ(kB4, std::lround(256 / std::cos(kPi / 8)));
    EXPECT_EQ(kB5, std::lround(256 * 2 * std::cos(3 * kPi / 8)));
}

// The row pass cuts a product to 16 bits (wrap16 of the 32-bit result); the
// column pass keeps it whole.
TEST(IdctArithmetic, MultipliersRoundByFlooringAfterAdding128)
{
    struct Case {
        const char *name;
        int32_t k;
        int16_t in, out;
    };
    const Case cases[] = {
        {"b2(1)", kB2, 1, 3},          {"b2(-1)", kB2, -1, -3},
        {"b2(2)", kB2, 2, 5},          {"b2(-2)", kB2, -2, -5},
        {"b1_b3(100)", kSqrt2, 100, 141},
        {"b5(-100)", kB5, -100, -77},  {"b5(1)", kB5, 1, 1},
        {"b5(-1)", kB5, -1, -1},
        {"b1_b3(32767) wraps", kSqrt2, 32767, -19201},
        {"b4(256)", kB4, 256, 277},    {"b4(-256)", kB4, -256, -277},
        // Products that lie exactly halfway: the half goes upwards.
        {"b1_b3(64)", kSqrt2, 64, 91},   {"b1_b3(-64)", kSqrt2, -64, -90},
        {"b2(128)", kB2, 128, 335},      {"b2(-128)", kB2, -128, -334},
        {"b4(128)", kB4, 128, 139},      {"b4(-128)", kB4, -128, -138},
        {"b5(32)", kB5, 32, 25},         {"b5(-32)", kB5, -32, -24},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wrap16(imul(c.in, c.k)), c.out) << c.name;
        // The exact value, floor((w K + 128) / 256), without a cut.
        EXPECT_EQ(imul(c.in, c.k), static_cast<int32_t>(std::floor((static_cast<double>(c.in) * c.k + 128) / 256))) << c.name;
    }
    // Wide, as in the column pass: no wrap.
    EXPECT_EQ(imul(32767, kSqrt2), 46335);
    EXPECT_EQ(imul(-40000, kB2), -104531);
    EXPECT_EQ(imul(100000, kB5), 76563);
}

TEST(IdctArithmetic, Clamp)
{
    // Wide values too: nothing out of range may wrap into 0 to 255.
    const std::pair<int32_t, uint8_t> cases[] = {{-1, 0},     {0, 0},         {1, 1},        {128, 128},
                                                 {255, 255},  {256, 255},     {-32768, 0},   {32767, 255},
                                                 {65536 + 5, 255}, {-65536 + 5, 0}, {0x10080, 255},
                                                 {-0x7FFFFF00, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(clamp(c.first), c.second) << c.first;
}

// ---------------------------------------------------------------------------
// Worked blocks

// A block with only its DC entry d is flat at 128 + d / 128, a half
// rounded up, clamped: 1600 / 128 = 12.5 gives 141; 64 and -64 (0.5 and
// -0.5) give 129 and 128; 16191 and 16192 (126.49 and 126.5) give 254 and
// 255; -16320 (-127.5) gives 1, and -16321, just below, 0.
TEST(Idct, DcOnlyBlocks)
{
    const std::pair<int16_t, uint8_t> cases[] = {
        {0, 128},   {1600, 141},  {-1600, 116}, {64, 129},     {-64, 128},    {16192, 255},
        {32767, 255}, {-16321, 0}, {-32768, 0},  {-16320, 1},  {16191, 254},
    };
    for (const auto &c : cases) {
        Block in{};
        in[0] = c.first;
        const Block out = runIdct(in);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(out[static_cast<size_t>(i)], c.second) << "DC " << c.first << ", sample " << i;
    }
}

TEST(Idct, RowPassAlone)
{
    struct Case {
        int position;
        int16_t value;
        std::array<int16_t, 8> row;
    };
    const Case cases[] = {
        {0, -1234, {-1234, -1234, -1234, -1234, -1234, -1234, -1234, -1234}},
        {1, 5, {5, 4, 3, 1, -1, -3, -4, -5}},
    };
    for (const Case &c : cases) {
        for (int r = 0; r < 8; r++) {
            SCOPED_TRACE(::testing::Message() << "value " << c.value << " in row " << r);
            // Every row taken as possibly non-zero, or just the one that is.
            for (const uint8_t rows : {uint8_t{0xFF}, static_cast<uint8_t>(1u << r)}) {
                std::fill(lib::coeffBuf, lib::coeffBuf + 64, int16_t{0});
                lib::coeffBuf[8 * r + c.position] = c.value;
                idctRows(rows);
                for (int i = 0; i < 64; i++) {
                    const int16_t want = (i / 8 == r) ? c.row[static_cast<size_t>(i % 8)] : int16_t{0};
                    EXPECT_EQ(lib::coeffBuf[i], want) << "entry " << i << ", rows " << int{rows};
                }
            }
        }
    }
}

// A column sum of 40000 must not wrap to a negative value before the descale.
TEST(Idct, ColumnPassAddsWide)
{
    Block in{};
    in[0] = 20000;
    in[8] = 10000;
    in[16] = 10000;
    const Block out = runIdct(in);
    const int16_t rows[8] = {255, 255, 255, 222, 191, 208, 250, 255};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(out[static_cast<size_t>(8 * y + x)], rows[y]) << "row " << y << " column " << x;
}

// Column sums past 16 bits stay whole whichever kernel takes the column:
// below a DC of 20000, a term of 10000 in row 1 (the two-row kernel), row 3
// (four rows) or row 5 (all eight), each row flat. The samples agree with
// the real-valued transform, where a wrap would turn black into white.
// The block through the transform with every row named and with only the
// rows that hold values: every sample within 1 of the reference. Returns how
// many samples of the reference lie between `low` and `high`, for the caller
// to show that the block has the samples it is meant to.
int within1OfTheReference(const Block &in, const std::string &what, double low, double high)
{
    const auto ref = referenceIdct(in);
    int between = 0;
    for (const uint8_t rows : {uint8_t{0xFF}, nonZeroRows(in)}) {
        const Block out = runIdct(in, rows);
        for (int i = 0; i < 64; i++) {
            EXPECT_LE(std::abs(out[static_cast<size_t>(i)] - roundClamp(ref[static_cast<size_t>(i)])), 1)
                << what << ", sample " << i << ", rows " << int{rows};
            between += ref[static_cast<size_t>(i)] > low && ref[static_cast<size_t>(i)] < high;
        }
    }
    return between;
}

TEST(Idct, ColumnSumsPast16BitsInEveryKernel)
{
    for (const int r : {1, 3, 5}) {
        Block in{};
        in[0] = 20000;
        in[static_cast<size_t>(8 * r)] = 10000;
        EXPECT_GT(within1OfTheReference(in, "10000 in row " + std::to_string(r), 1, 254), 0)
            << "row " << r << ": the block should have samples inside the range";
    }
}

// Each basis function alone, at a strength well inside the 16-bit range,
// against the double-precision transform.
TEST(Idct, EachBasisFunctionWithin1OfTheReference)
{
    for (int pos = 0; pos < 64; pos++)
        for (double f : {-300.0, -37.0, 52.0, 400.0}) {
            const int u = pos / 8, v = pos % 8;
            Block in{};
            in[static_cast<size_t>(pos)] = static_cast<int16_t>(std::lround(16 * scale(u) * scale(v) * f));
            const auto ref = referenceIdct(in);
            // Every row, or only the rows the decoder would name: row 0 and
            // the coefficient's (row 0 alone makes every column flat).
            for (const uint8_t rows : {uint8_t{0xFF}, nonZeroRows(in)}) {
                const Block out = runIdct(in, rows);
                for (int i = 0; i < 64; i++)
                    ASSERT_LE(std::abs(out[static_cast<size_t>(i)] - roundClamp(ref[static_cast<size_t>(i)])), 1)
                        << "coefficient (" << u << ", " << v << ") = " << f << ", sample " << i << ", rows "
                        << int{rows};
            }
        }
}

// Where the column pass puts its samples: into a plane slot, rows 8 bytes
// apart, touching nothing else; in place, sample (r, c) in the first byte of
// coefficient (r, c). A block of a DC term and two AC terms, so that no two
// samples of a row or column agree, checked against the reference.
TEST(Idct, SamplesLandWhereTheDestinationSays)
{
    Block in{};
    in[0] = 1600;
    in[1] = static_cast<int16_t>(std::lround(16 * scale(0) * scale(1) * 60));
    in[8 * 2 + 3] = static_cast<int16_t>(std::lround(16 * scale(2) * scale(3) * -40));
    const auto ref = referenceIdct(in);

    // Into the bottom-right slot of a plane.
    uint8_t plane[256];
    std::fill(plane, plane + 256, uint8_t{0xA5});
    std::copy(in.begin(), in.end(), lib::coeffBuf);
    idctRows(0xFF);
    idctToPlane(0xFF, plane + 192);
    for (int i = 0; i < 192; i++)
        ASSERT_EQ(plane[i], 0xA5) << "byte " << i << " is outside the slot";
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            EXPECT_LE(std::abs(plane[192 + 8 * r + c] - roundClamp(ref[static_cast<size_t>(8 * r + c)])), 1)
                << "row " << r << " column " << c;

    // In place: sample (r, c) in the first byte of lib::coeffBuf[8r + c].
    std::copy(in.begin(), in.end(), lib::coeffBuf);
    idctRows(nonZeroRows(in));
    idctInPlace(nonZeroRows(in));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(lib::coeffBuf);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            EXPECT_EQ(chromaSamples()[2 * (8 * r + c)], bytes[2 * (8 * r + c)]);
            EXPECT_EQ(bytes[2 * (8 * r + c)], plane[192 + 8 * r + c]) << "row " << r << " column " << c;
        }

    // Any step and stride: here column-major into a 64-byte block.
    uint8_t transposed[64];
    std::copy(in.begin(), in.end(), lib::coeffBuf);
    idctRows(0xFF);
    idctCols(0xFF, transposed, 8, 1);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            EXPECT_EQ(transposed[8 * c + r], plane[192 + 8 * r + c]) << "row " << r << " column " << c;
}

// A clamp at one sample of a column must not disturb the others: a ramp
// down the columns, one end far past 255 and the other inside the range.
TEST(Idct, OneSampleOutOfRangeIsClampedAlone)
{
    for (const double f : {-400.0, 400.0}) {
        Block in{};
        in[0] = 16 * 1300;  // mean 128 + 1300 / 8 ~ 290: most samples clamp at 255
        in[8] = static_cast<int16_t>(std::lround(16 * scale(1) * scale(0) * f));
        EXPECT_GT(within1OfTheReference(in, "f " + std::to_string(f), -1e9, 254), 0)
            << "the block should have samples inside the range";
    }
}

// Samples formed in place overwrite the column they come from, so a column
// with samples out of range must come out the same in place as into a
// plane: bright and dark blocks with a ramp down the columns, each kernel
// length, every sample within 1 of the reference.
TEST(Idct, ClampedSamplesInPlaceMatchThePlane)
{
    struct Case {
        int16_t dc;   // mean 128 + dc / 128
        int row;      // of the ramp's term
        double f;
    };
    const Case cases[] = {
        {16 * 1300, 1, 400}, {16 * 1300, 2, -400}, {-16 * 1300, 3, 300}, {-16 * 1300, 6, -300},
    };
    for (const Case &c : cases) {
        Block in{};
        in[0] = c.dc;
        in[1] = static_cast<int16_t>(std::lround(16 * scale(0) * scale(1) * 30));
        in[static_cast<size_t>(8 * c.row)] = static_cast<int16_t>(std::lround(16 * scale(c.row) * scale(0) * c.f));
        const auto ref = referenceIdct(in);
        const uint8_t rows = nonZeroRows(in);

        uint8_t plane[64];
        std::copy(in.begin(), in.end(), lib::coeffBuf);
        idctRows(rows);
        idctToPlane(rows, plane);

        std::copy(in.begin(), in.end(), lib::coeffBuf);
        idctRows(rows);
        idctInPlace(rows);
        int clamped = 0;
        for (int i = 0; i < 64; i++) {
            const uint8_t sample = chromaSamples()[2 * i];
            EXPECT_EQ(sample, plane[i]) << "DC " << c.dc << ", term in row " << c.row << ", sample " << i;
            EXPECT_LE(std::abs(sample - roundClamp(ref[static_cast<size_t>(i)])), 1) << "sample " << i;
            clamped += ref[static_cast<size_t>(i)] < -0.5 || ref[static_cast<size_t>(i)] > 255.5;
        }
        EXPECT_GT(clamped, 0) << "DC " << c.dc << ": some samples should be out of range";
        EXPECT_LT(clamped, 64) << "DC " << c.dc << ": some samples should be inside the range";
    }
}

// ---------------------------------------------------------------------------
// Accuracy on blocks like those of real images

// The row pass of the real-valued transform: each row of entries taken
// along its length, u the row. It is the reference's first pass times
// 16 a(u) sqrt(2), the gain the decoder's row pass has: a DC term passes
// unchanged, and 5 in position 1 becomes 5, 4.2, 2.8, 1 ... (RowPassAlone).
std::array<double, 64> referenceRowPass(const Block &entries)
{
    std::array<double, 64> out{};
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                sum += entries[static_cast<size_t>(8 * u + v)] / scale(v) * (v ? std::sqrt(2.0) : 1.0) *
                       std::cos((2 * x + 1) * v * kPi / 16);
            out[static_cast<size_t>(8 * u + x)] = sum;
        }
    return out;
}

// Whether the decoder's row pass, which keeps 16 bits, lost the top of a
// value on this block: its outputs are then off the real-valued row pass by
// thousands (a wrap of 65536, or one of its multiples by the 8.8 constants),
// while rounding and the constants' own error stay within a few units. Used
// only to tell which blocks the stated accuracy covers.
bool rowPassWraps(const Block &entries)
{
    const auto ref = referenceRowPass(entries);
    std::copy(entries.begin(), entries.end(), lib::coeffBuf);
    idctRows(0xFF);
    for (int i = 0; i < 64; i++)
        if (std::fabs(lib::coeffBuf[i] - ref[static_cast<size_t>(i)]) > 1024)
            return true;
    return false;
}

// An 8x8 block of pixels of one of several kinds found in photographs.
std::array<double, 64> makePixels(std::mt19937 &rng, int kind)
{
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double base = 20 + 215 * uni(rng);
    const double gx = (uni(rng) - 0.5) * 30, gy = (uni(rng) - 0.5) * 30;
    const double fx = 1 + 6 * uni(rng), fy = 1 + 6 * uni(rng), amp = 10 + 50 * uni(rng);
    const double ex = uni(rng) * 8, ey = uni(rng) * 8, step = (uni(rng) - 0.5) * 200;
    const double sigma = 2 + 14 * uni(rng);
    std::array<double, 64> p{};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double v = base;
            switch (kind) {
            case 0: v += gx * (x - 3.5) / 3.5 + gy * (y - 3.5) / 3.5; break;                       // ramp
            case 1: v += gx * (x - 3.5) / 3.5 + sigma * noise(rng); break;                        // grain
            case 2: v += amp * std::sin(fx * x * kPi / 8) * std::cos(fy * y * kPi / 8); break;    // texture
            case 3: v += ((x - ex) * 0.6 + (y - ey) * 0.8 > 0 ? step / 2 : -step / 2); break;     // edge
            case 4: v += ((x + y) % 2 ? 1 : -1) * amp / 2 + sigma * noise(rng); break;           // fine detail
            default: v = ((x - ex) * 0.6 + (y - ey) * 0.8 > 0) != (uni(rng) < 0.2) ? 255 : 0; break;  // black on white
            }
            p[static_cast<size_t>(8 * y + x)] = std::min(255.0, std::max(0.0, std::round(v)));
        }
    return p;
}

// Forward DCT (exact), quantisation, then the dequantised entries as the
// decoder forms them: quantised value times the prescaled table entry.
Block encodeBlock(const std::array<double, 64> &pixels, const std::array<uint16_t, 64> &quantZigzag)
{
    const auto z = zigzag();
    int16_t scaledQuant[64];
    for (uint8_t k = 0; k < 64; k++)
        scaledQuant[k] = prescaled(k, quantZigzag[k]);
    double rows[8][8];  // each pixel row transformed: rows[y][v]
    for (int y = 0; y < 8; y++)
        for (int v = 0; v < 8; v++) {
            double sum = 0;
            for (int x = 0; x < 8; x++)
                sum += (pixels[static_cast<size_t>(8 * y + x)] - 128) * basis(x, v);
            rows[y][v] = sum;
        }
    Block entries{};
    for (int k = 0; k < 64; k++) {
        const int u = z[static_cast<size_t>(k)] / 8, v = z[static_cast<size_t>(k)] % 8;
        double sum = 0;
        for (int y = 0; y < 8; y++)
            sum += rows[y][v] * basis(y, u);
        const double f = sum / 4;
        const long q = std::lround(f / quantZigzag[static_cast<size_t>(k)]);
        entries[z[static_cast<size_t>(k)]] = static_cast<int16_t>(q * scaledQuant[k]);
    }
    return entries;
}

// IJG scaling of a natural-order table to a quality, stored in zigzag order.
std::array<uint16_t, 64> quantTable(const uint16_t (&natural)[64], int quality)
{
    const int factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const auto z = zigzag();
    std::array<uint16_t, 64> out{};
    for (int k = 0; k < 64; k++) {
        const long v = (natural[z[static_cast<size_t>(k)]] * factor + 50) / 100;
        out[static_cast<size_t>(k)] = static_cast<uint16_t>(std::min(255L, std::max(1L, v)));
    }
    return out;
}

// The example tables of the JPEG standard (Annex K), natural order.
const uint16_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const uint16_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// The row pass against the real-valued one, each coefficient alone, at
// strengths that keep it inside 16 bits. Rounding and the 8.8 constants'
// own error leave every output within 1 plus a 1600th of the coefficient;
// one step in any of the constants moves some output by 1 plus a 300th or
// more (tried on each). Allowed: 1 plus a 1000th.
TEST(Idct, RowPassMatchesTheRealValuedRowTransform)
{
    double worst = 0;
    for (int v = 0; v < 8; v++)
        for (const int16_t value : {int16_t{-3000}, int16_t{-1000}, int16_t{1001}, int16_t{3000}}) {
            Block in{};
            in[static_cast<size_t>(v)] = value;
            const auto ref = referenceRowPass(in);
            std::copy(in.begin(), in.end(), lib::coeffBuf);
            idctRows(0xFF);
            for (int x = 0; x < 8; x++) {
                const double d = std::fabs(lib::coeffBuf[x] - ref[static_cast<size_t>(x)]);
                worst = std::max(worst, (d - 1) / std::abs(value));
                EXPECT_LE(d, 1 + std::abs(value) / 1000.0)
                    << "entry " << value << " at " << v << ", output " << x << " is " << lib::coeffBuf[x]
                    << ", real-valued " << ref[static_cast<size_t>(x)];
            }
        }
    std::printf("[ idct     ] row pass: worst |error| 1 + %.5f of the coefficient\n", worst);
}

// The row pass keeps 16 bits, as documented: 30000 in positions 0 and 4 of
// a row give 30000 +- 30000 along it (a(4) = 1, and sqrt(2) cos((2x + 1)
// pi / 4) is +-1), so 60000 is stored as 60000 - 65536 = -5536 and 0 stays
// 0. Blocks well inside the range come through unwrapped.
TEST(Idct, RowPassWrapsIn16Bits)
{
    Block quiet{}, loud{};
    quiet[0] = 16000;
    quiet[1] = -900;
    loud[0] = 30000;
    loud[4] = 30000;
    std::copy(loud.begin(), loud.end(), lib::coeffBuf);
    idctRows(0xFF);
    const int16_t row0[8] = {-5536, 0, 0, -5536, -5536, 0, 0, -5536};
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(lib::coeffBuf[x], row0[x]) << "column " << x;
    EXPECT_FALSE(rowPassWraps(Block{}));
    EXPECT_FALSE(rowPassWraps(quiet));
    EXPECT_TRUE(rowPassWraps(loud));
}

// A row whose outputs pass 16 bits wraps the same way in every kernel: a
// DC term of 30000 and a second term of 6000 in position 1 (the two-entry
// kernel), 2 or 3 (four entries) or 5 or 7 (all eight). No value that is
// multiplied passes 16 bits here, so each output is the real-valued row
// pass modulo 65536, within the rounding of a few products.
TEST(Idct, RowPassWrapsAlikeInEveryKernel)
{
    for (const int v : {1, 2, 3, 5, 7}) {
        Block in{};
        in[0] = 30000;
        in[static_cast<size_t>(v)] = 6000;
        const auto ref = referenceRowPass(in);
        std::copy(in.begin(), in.end(), lib::coeffBuf);
        idctRows(1);
        int wrapped = 0;
        for (int x = 0; x < 8; x++) {
            const double d = std::remainder(lib::coeffBuf[x] - ref[static_cast<size_t>(x)], 65536.0);
            EXPECT_LE(std::fabs(d), 8) << "6000 at " << v << ", output " << x << " is " << lib::coeffBuf[x]
                                       << ", real-valued " << ref[static_cast<size_t>(x)];
            wrapped += ref[static_cast<size_t>(x)] > 32767;
        }
        EXPECT_GT(wrapped, 0) << "6000 at " << v << ": some output should pass 16 bits";
    }
}

// Every sample of every block whose row pass keeps within 16 bits lies
// within 1 of the exact inverse DCT of the coefficients the entries stand
// for. The worst case over those blocks, and over all blocks, is reported.
TEST(Idct, RealisticBlocksWithin1OfTheReference)
{
    struct Quant {
        const char *name;
        std::array<uint16_t, 64> table;
    };
    std::array<uint16_t, 64> ones{};
    ones.fill(1);
    const Quant quants[] = {
        {"quantiser 1", ones},
        {"luminance q95", quantTable(kLuminance, 95)},
        {"luminance q75", quantTable(kLuminance, 75)},
        {"luminance q50", quantTable(kLuminance, 50)},
        {"chrominance q75", quantTable(kChrominance, 75)},
        {"luminance q10", quantTable(kLuminance, 10)},
    };
    std::mt19937 rng(1357);
    for (const Quant &q : quants) {
        int worst = 0, worstAll = 0, overflowing = 0, blocks = 0, over1 = 0;
        long off = 0, samples = 0;
        for (int n = 0; n < 600; n++) {
            const Block entries = encodeBlock(makePixels(rng, n % 6), q.table);
            blocks++;
            const bool overflow = rowPassWraps(entries);
            overflowing += overflow;
            const Block out = runIdct(entries);
            const auto ref = referenceIdct(entries);
            // Naming only the rows that hold an entry, as the decoder does,
            // changes no sample.
            EXPECT_EQ(runIdct(entries, nonZeroRows(entries)), out) << q.name << ": block " << n;
            for (int i = 0; i < 64; i++) {
                const int d = std::abs(out[static_cast<size_t>(i)] - roundClamp(ref[static_cast<size_t>(i)]));
                worstAll = std::max(worstAll, d);
                if (overflow)
                    continue;
                worst = std::max(worst, d);
                off += d != 0;
                samples++;
                if (d > 1 && over1++ < 5)
                    ADD_FAILURE() << q.name << ": block " << n << " sample " << i << " is " << out[static_cast<size_t>(i)]
                                  << ", reference " << ref[static_cast<size_t>(i)];
            }
        }
        std::printf("[ idct     ] %-16s worst |error| %d (%.2f%% of samples off by 1); %d of %d blocks "
                    "wrap in the row pass, worst including them %d\n",
                    q.name, worst, 100.0 * static_cast<double>(off) / static_cast<double>(samples), overflowing,
                    blocks, worstAll);
        EXPECT_LE(worst, 1) << q.name;
        EXPECT_GE(blocks - overflowing, 400) << q.name << ": too few blocks left to judge";
    }
}


// Half and quarter size: each sample is the mean of the 2 x 2 or 4 x 4
// samples of the exact full-size transform it stands for (before rounding),
// within 1 on blocks whose row pass keeps within 16 bits. Terms that a mean
// cancels (entry 4 of a row or column at half size, 2, 4 and 6 at quarter)
// must leave no trace, and naming only the rows that hold entries, as the
// decoder does, must change no sample: blocks with entries in the first
// two or four places of their rows and columns alone, or in one of them,
// take the shorter kernels and the flat paths.
TEST(Idct, HalfAndQuarterSizeWithin1OfTheMeanOfTheReference)
{
    struct Scale {
        uint8_t shift;
        int side;
    };
    const Scale scales[] = {{1, 4}, {2, 2}};
    // How far into each row and column a block's entries reach.
    const int reaches[] = {1, 2, 4, 8};
    const auto quant = quantTable(kLuminance, 75);
    std::mt19937 rng(2468);
    for (const Scale &s : scales) {
        const int n = 8 / s.side;
        int worst = 0, judged = 0;
        for (int b = 0; b < 800; b++) {
            Block entries = encodeBlock(makePixels(rng, b % 6), quant);
            const int reach = reaches[b % 4], reachRows = reaches[(b / 4) % 4];
            for (int i = 0; i < 64; i++)
                if (i % 8 >= reach || i / 8 >= reachRows)
                    entries[static_cast<size_t>(i)] = 0;
            if (rowPassWraps(entries))
                continue;
            judged++;
            const auto ref = referenceIdct(entries);
            uint8_t out[64], named[64];
            std::copy(entries.begin(), entries.end(), lib::coeffBuf);
            inverseTransform(s.shift, 0xFF, out, 1, 8);
            std::copy(entries.begin(), entries.end(), lib::coeffBuf);
            inverseTransform(s.shift, nonZeroRows(entries), named, 1, 8);
            for (int r = 0; r < s.side; r++)
                for (int c = 0; c < s.side; c++) {
                    double mean = 0;
                    for (int y = 0; y < n; y++)
                        for (int x = 0; x < n; x++)
                            mean += ref[static_cast<size_t>(8 * (n * r + y) + n * c + x)];
                    const int want = roundClamp(mean / (n * n));
                    const int got = out[8 * r + c];
                    worst = std::max(worst, std::abs(got - want));
                    EXPECT_LE(std::abs(got - want), 1)
                        << "1/" << 8 / s.side << " block " << b << " sample " << r << "," << c << " is " << got
                        << ", mean of the reference " << mean / (n * n);
                    EXPECT_EQ(named[8 * r + c], got) << "1/" << 8 / s.side << " block " << b << ": rows named";
                }
        }
        std::printf("[ idct     ] 1/%d: worst |error| %d against the mean of the reference, %d blocks\n",
                    8 / s.side, worst, judged);
        EXPECT_GE(judged, 600) << "too few blocks left to judge";
    }

    // Entries that a mean cancels alone, on a DC term: the DC term's flat
    // output.
    Block dcOnly{};
    dcOnly[0] = 1600;
    const int flat = roundClamp(referenceIdct(dcOnly)[0]);
    const struct {
        uint8_t shift;
        int index;
    } cancelled[] = {{1, 4}, {1, 32}, {1, 36}, {2, 2}, {2, 6}, {2, 16}, {2, 48}, {2, 4}, {2, 34}};
    for (const auto &k : cancelled) {
        Block in{};
        in[0] = dcOnly[0];
        in[static_cast<size_t>(k.index)] = 900;
        std::copy(in.begin(), in.end(), lib::coeffBuf);
        uint8_t out[64];
        inverseTransform(k.shift, nonZeroRows(in), out, 1, 8);
        const int side = 8 >> k.shift;
        for (int r = 0; r < side; r++)
            for (int c = 0; c < side; c++)
                EXPECT_EQ(out[8 * r + c], flat) << "1/" << (1 << k.shift) << ", entry " << k.index << ", sample "
                                               << r << "," << c;
    }
}

// ---------------------------------------------------------------------------
// The tuned variants against the portable functions they replace, bit for
// bit, whichever flavour this program is built in (each variant compiles in
// every flavour; the flavour picks which one the decoder calls).

// Blocks to hold a variant to the function it replaces: entries in the first
// rows and columns alone, as far as each kernel length reaches (1, 2, 4 or
// all 8 of either), some rows empty, values from small to those whose
// samples clamp and whose row pass wraps (the variants agree there too).
Block randomBlock(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> reach(0, 3), percent(0, 99), small(-300, 300), large(-6000, 6000),
        dc(-24000, 24000);
    const int reaches[] = {1, 2, 4, 8};
    const int down = reaches[reach(rng)], across = reaches[reach(rng)];
    Block b{};
    for (int r = 0; r < down; r++) {
        if (r && percent(rng) < 25)
            continue;  // an empty row
        for (int c = 0; c < across; c++) {
            const int p = percent(rng);
            b[static_cast<size_t>(8 * r + c)] = static_cast<int16_t>(p < 40 ? 0 : p < 90 ? small(rng) : large(rng));
        }
    }
    b[0] = static_cast<int16_t>(dc(rng) / (percent(rng) < 70 ? 8 : 1));
    return b;
}

// The row kernels for two and four entries (the shortest row kernel differs
// between flavours) against the one for eight, on rows that reach no
// further; the column kernel for speed against the portable one, for each
// length of column and width of sample, into samples apart and in place.
template <uint8_t N, uint8_t W>
void checkColumnKernels(const Block &b, int column, int &clamped)
{
    SCOPED_TRACE(::testing::Message() << "column kernel for " << int{N} << " rows, samples of " << int{W} << " bytes");
    std::copy(b.begin(), b.end(), lib::coeffBuf);
    const int16_t *col = lib::coeffBuf + column;
    uint8_t want[8 * 8], apart[8 * 8], again[8 * 8];
    std::fill(want, want + 64, uint8_t{0x5A});
    std::fill(apart, apart + 64, uint8_t{0xA5});
    std::fill(again, again + 64, uint8_t{0xC3});
    idctColumn<N, W>(col, want, 8);
    idctColumnChecked<N, false, W>(col, apart, 8);
    // A second column pass over the first one's bytes: nothing of them may show.
    idctColumnChecked<N, false, W>(col, again, 8);
    for (int i = 0; i < 64; i++) {
        if (i % 8 >= W) {  // past the sample: untouched
            ASSERT_EQ(want[i] + apart[i] + again[i], 0x5A + 0xA5 + 0xC3) << "byte " << i << " is past the sample";
            continue;
        }
        ASSERT_EQ(apart[i], want[i]) << "byte " << i << " of the samples apart";
        ASSERT_EQ(again[i], want[i]) << "byte " << i << " of the samples apart, over other bytes";
    }
    for (int r = 0; r < 8; r++)
        clamped += want[8 * r] == 0 || want[8 * r] == 255;
    if (W == 1) {
        // In place: sample r over the low byte of entry r of the column.
        idctColumnChecked<N, true, 1>(col, chromaSamples() + 2 * column, 16);
        for (int r = 0; r < 8; r++)
            ASSERT_EQ(chromaSamples()[16 * r + 2 * column], want[8 * r]) << "sample " << r << " in place";
    }
}

TEST(IdctVariants, ColumnKernelVariantsMatchThePortableOne)
{
    std::mt19937 rng(97531);
    int clamped = 0, checked = 0;
    for (int n = 0; n < 3000; n++) {
        const Block b = randomBlock(rng);
        SCOPED_TRACE(::testing::Message() << "block " << n);
        int reachDown = 1;
        for (int r = 0; r < 8; r++)
            if (nonZeroRows(b) & (1u << r))
                reachDown = r + 1;
        // Row 0 alone with the row kernels; the three lengths agree where
        // they all apply, and the four and eight where those two do.
        int reachAcross = 1;
        for (int c = 0; c < 8; c++)
            if (b[static_cast<size_t>(c)])
                reachAcross = c + 1;
        int16_t eight[8], four[8], two[8];
        std::copy(b.begin(), b.begin() + 8, eight);
        std::copy(b.begin(), b.begin() + 8, four);
        std::copy(b.begin(), b.begin() + 8, two);
        idctRow<8>(eight);
        if (reachAcross <= 4) {
            idctRow<4>(four);
            EXPECT_TRUE(std::equal(four, four + 8, eight)) << "row kernel for 4 entries";
        }
        if (reachAcross <= 2) {
            idctRow<2>(two);
            EXPECT_TRUE(std::equal(two, two + 8, eight)) << "row kernel for 2 entries";
        }
        // The columns as they come (the row pass not run: any 16-bit
        // values will do), each kernel that applies.
        const int column = n % 8;
        if (reachDown <= 2)
            checkColumnKernels<2, 1>(b, column, clamped);
        if (reachDown <= 4) {
            checkColumnKernels<4, 1>(b, column, clamped);
            checkColumnKernels<4, 4>(b, column, clamped);
        }
        checkColumnKernels<8, 1>(b, column, clamped);
        checkColumnKernels<8, 3>(b, column, clamped);
        checkColumnKernels<8, 4>(b, column, clamped);
        checked++;
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The clamp after a failed range test is what the variant adds: it must
    // have been taken, and not by every column.
    EXPECT_GT(clamped, checked / 4) << "too few clamped samples to judge the checked kernel's second look";
    EXPECT_LT(clamped, checked * 8 * 4) << "every sample clamped";
}

// Where the samples of each column pass go: (r, c) at dst[c * step + r *
// stride], `bytes` bytes each; in place, the chroma kept in gCoeffBuf.
struct Layout {
    const char *name;
    uint8_t step, stride, bytes;
    bool inPlace;
};
const Layout kLayouts[] = {
    {"planes", 1, 8, 1, false},          {"chroma kept in place", 2, 16, 1, true},
    {"RGB888", 3, 24, 1, false},         {"RGB888, two blocks across", 3, 48, 1, false},
    {"RGB565, two blocks across", 2, 32, 1, false}, {"column-major", 8, 1, 1, false},
    {"RGB565, one block across (held chroma's steps, not in place)", 2, 16, 1, false},
    {"RGB565 4:2:0 chroma", 4, 64, 1, false},      {"RGB565 4:2:2 chroma", 4, 32, 1, false},
};

using ColumnPass = void (*)(uint8_t rows, uint8_t *dst, uint8_t step, uint8_t stride);

// The column pass `pass` on the rows `rowPassed` (already through the row
// pass) into `layout`, against the portable pass's plane `want`.
void checkColumnPass(const char *name, ColumnPass pass, const Layout &layout, uint8_t rows,
                     const Block &rowPassed, const uint8_t (&want)[64])
{
    SCOPED_TRACE(::testing::Message() << name << " into " << layout.name);
    uint8_t out[8 * 64 + 8];
    std::fill(out, out + sizeof out, uint8_t{0x6B});
    std::copy(rowPassed.begin(), rowPassed.end(), lib::coeffBuf);
    uint8_t *dst = layout.inPlace ? chromaSamples() : out;
    pass(rows, dst, layout.step, layout.stride);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            for (int k = 0; k < layout.bytes; k++)
                ASSERT_EQ(dst[c * layout.step + r * layout.stride + k], want[8 * r + c])
                    << "sample " << r << "," << c << " byte " << k;
}

TEST(IdctVariants, ColumnPassVariantsMatchThePortableOne)
{
    // Every variant and selection of the column pass, with the steps given
    // at run time; the compile-time steps with their own layout alone.
    const struct {
        const char *name;
        ColumnPass pass;
        int layout;  // -1: any
    } passes[] = {
        {"idctColsByShortKernels", [](uint8_t r, uint8_t *d, uint8_t s, uint8_t t) { idctColsByShortKernels(r, d, s, t); }, -1},
        {"columnsAtAnySteps", [](uint8_t r, uint8_t *d, uint8_t s, uint8_t t) { columnsAtAnySteps(r, d, s, t); }, -1},
        {"columnsAtKnownSteps", [](uint8_t r, uint8_t *d, uint8_t s, uint8_t t) { columnsAtKnownSteps(r, d, s, t); }, -1},
        {"fullSizeColumns", [](uint8_t r, uint8_t *d, uint8_t s, uint8_t t) { fullSizeColumns(r, d, s, t); }, -1},
        {"idctColsByShortKernels<1, 8>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByShortKernels<1, 8>(r, d, 0, 0); }, 0},
        {"idctColsByFullKernel<1, 8>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByFullKernel<1, 8>(r, d, 0, 0); }, 0},
        {"idctColsByShortKernels<2, 16>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByShortKernels<2, 16>(r, d, 0, 0); }, 1},
        {"idctColsByShortKernels<3, 24>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByShortKernels<3, 24>(r, d, 0, 0); }, 2},
        {"idctColsByShortKernels<3, 48>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByShortKernels<3, 48>(r, d, 0, 0); }, 3},
    };
    // Greyscale into RGB888: each sample its pixel's three bytes, the
    // portable pass and the one for speed.
    const Layout greyPixels = {"grey RGB888 pixels", 3, 24, 3, false};
    const struct {
        const char *name;
        ColumnPass pass;
    } greyPasses[] = {
        {"idctColsByFullKernel<3, 24, 4>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByFullKernel<3, 24, 4>(r, d, 0, 0); }},
        {"idctColsByShortKernels<3, 24, 4>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctColsByShortKernels<3, 24, 4>(r, d, 0, 0); }},
        {"idctCols<3, 24, 4>", [](uint8_t r, uint8_t *d, uint8_t, uint8_t) { idctCols<3, 24, 4>(r, d, 3, 24); }},
    };

    std::mt19937 rng(86420);
    const auto quant = quantTable(kLuminance, 75);
    for (int n = 0; n < 1500; n++) {
        SCOPED_TRACE(::testing::Message() << "block " << n);
        // Random blocks, and blocks like those of a photo at quality 75.
        const Block b = n % 3 ? randomBlock(rng) : encodeBlock(makePixels(rng, n % 6), quant);
        const uint8_t rows = nonZeroRows(b);
        std::copy(b.begin(), b.end(), lib::coeffBuf);
        idctRows(rows);
        Block rowPassed;
        std::copy(lib::coeffBuf, lib::coeffBuf + 64, rowPassed.begin());
        uint8_t want[64];
        idctColsByFullKernel(rows, want, 1, 8);

        for (const auto &p : passes)
            for (int l = 0; l < static_cast<int>(sizeof kLayouts / sizeof kLayouts[0]); l++)
                if (p.layout < 0 || p.layout == l)
                    checkColumnPass(p.name, p.pass, kLayouts[l], rows, rowPassed, want);
        for (const auto &p : greyPasses)
            checkColumnPass(p.name, p.pass, greyPixels, rows, rowPassed, want);
        // Greyscale into RGB565 (the 64-bit core's): each sample its pixel's
        // word, low byte first, its top 5, 6 and 5 bits.
        {
            SCOPED_TRACE("idctCols<2, 16, 2> into grey RGB565 pixels");
            uint8_t out[8 * 16];
            std::copy(rowPassed.begin(), rowPassed.end(), lib::coeffBuf);
            idctCols<2, 16, 2>(rows, out, 2, 16);
            for (int i = 0; i < 64; i++) {
                const unsigned v = want[i], word = (v >> 3) << 11 | (v >> 2) << 5 | v >> 3;
                ASSERT_EQ(out[2 * i] | out[2 * i + 1] << 8, static_cast<int>(word)) << "sample " << i / 8 << "," << i % 8;
            }
        }
        // The whole transform at full size, from the coefficients.
        for (const Layout &layout : kLayouts) {
            SCOPED_TRACE(::testing::Message() << "inverseTransform into " << layout.name);
            uint8_t out[8 * 64 + 8];
            std::copy(b.begin(), b.end(), lib::coeffBuf);
            uint8_t *dst = layout.inPlace ? chromaSamples() : out;
            inverseTransform(0, rows, dst, layout.step, layout.stride);
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 8; c++)
                    ASSERT_EQ(dst[c * layout.step + r * layout.stride], want[8 * r + c]) << "sample " << r << "," << c;
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Half and quarter size: the row and column passes for speed against the
// portable ones, and the transform each flavour runs against both.
TEST(IdctVariants, HalfAndQuarterSizeVariantsMatchThePortableOnes)
{
    std::mt19937 rng(13579);
    const auto quant = quantTable(kLuminance, 75);
    for (const uint8_t side : {uint8_t{4}, uint8_t{2}}) {
        const uint8_t shift = side == 4 ? 1 : 2;
        for (int n = 0; n < 3000; n++) {
            SCOPED_TRACE(::testing::Message() << "1/" << (8 / side) << ", block " << n);
            const Block b = n % 3 ? randomBlock(rng) : encodeBlock(makePixels(rng, n % 6), quant);
            const uint8_t rows = nonZeroRows(b);
            const uint8_t read = static_cast<uint8_t>(rows & scaledReads(side));
            uint8_t want[64], tuned[64], run[64];
            std::copy(b.begin(), b.end(), lib::coeffBuf);
            for (int r = 0; r < 8; r++)
                if (read & (1u << r))
                    scaledRowByFullKernel(lib::coeffBuf + 8 * r, side);
            scaledColsByFullKernel(read, side, want, 1, 8);
            std::copy(b.begin(), b.end(), lib::coeffBuf);
            for (int r = 0; r < 8; r++)
                if (read & (1u << r))
                    scaledRowByShortKernels(lib::coeffBuf + 8 * r, side);
            scaledColsByShortKernels(read, side, tuned, 1, 8);
            std::copy(b.begin(), b.end(), lib::coeffBuf);
            inverseTransform(shift, rows, run, 1, 8);
            for (int r = 0; r < side; r++)
                for (int c = 0; c < side; c++) {
                    ASSERT_EQ(tuned[8 * r + c], want[8 * r + c]) << "sample " << r << "," << c << " by the short kernels";
                    ASSERT_EQ(run[8 * r + c], want[8 * r + c]) << "sample " << r << "," << c << " by inverseTransform";
                }
        }
    }
}

}  // namespace
