// Section 7 of src/vellox.cpp, the MCU coefficient decoder: DC prediction,
// AC runs, dequantisation, restart markers, reduced mode's reading of the
// same bits, and what a callback failure in the middle of an MCU leaves.
//
// Hand-made Huffman tables and bit strings pin down single behaviours; JPEG
// files from libjpeg, some of them patched, show restart handling on real
// data. The library source is compiled into this test; the shared test
// support is linked for libjpeg encoding. The rules of the public operations
// themselves are in public_operations_test.
#include "vellox.cpp"
#include "internal_reads.h"
#include "block_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bit_packer.h"
#include "byte_supplier.h"
#include "jpeg_support.h"
#include "mcu_runs.h"

namespace {

using vellox_test::BitPacker;
using vellox_test::TestInput;
using namespace vellox_test;
using Bytes = std::vector<uint8_t>;
using block_helpers::Block;
using block_helpers::samplesOf;
using block_helpers::zigzag;

// ---------------------------------------------------------------------------
// Hand-made streams
//
// DC table 0: twelve 4-bit codes, code s for symbol s. AC table 0: 255 8-bit
// codes, code s for symbol s (all but 0xFF). DC table 1 (sixteen 6-bit codes)
// and AC table 1 (255 10-bit codes) work the same way with other lengths, so
// that a block decoded with the wrong table falls out of step at once.

// The size category and extra bits of a value, as an encoder forms them.
struct Coded {
    unsigned size;
    uint32_t bits;
};

Coded codeValue(int v)
{
    unsigned s = 0;
    while ((v < 0 ? -v : v) >> s)
        s++;
    return {s, static_cast<uint32_t>(v < 0 ? v + (1 << s) - 1 : v)};
}

struct Stream {
    BitPacker bits;
    bool dc1 = false;  // code DC differences with DC table 1
    bool ac1 = false;  // code AC symbols with AC table 1

    Stream &dc(int diff)
    {
        const Coded c = codeValue(diff);
        bits.put(c.size, dc1 ? 6 : 4);
        bits.put(c.bits, c.size);
        return *this;
    }
    // An AC symbol with its value (size taken from the value unless given).
    Stream &ac(unsigned run, int value)
    {
        const Coded c = codeValue(value);
        symbol(run << 4 | c.size);
        bits.put(c.bits, c.size);
        return *this;
    }
    Stream &symbol(unsigned s)
    {
        bits.put(s, ac1 ? 10 : 8);
        return *this;
    }
    Stream &extra(uint32_t v, unsigned n)
    {
        bits.put(v, n);
        return *this;
    }
    Stream &eob() { return symbol(0x00); }
    Stream &zrl() { return symbol(0xF0); }
};

constexpr uint16_t kTrailer = 0x5AC3;

class McuDecoder : public ::testing::Test {
protected:
    TestInput in;

    void SetUp() override
    {
        uint8_t dc0[16] = {0, 0, 0, 12}, dc1[16] = {0, 0, 0, 0, 0, 16};
        uint8_t ac0[16] = {0, 0, 0, 0, 0, 0, 0, 255}, ac1[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
        // Symbols first, as a DHT segment gives them: the fast tier's
        // tables take them in when the code is built.
        for (int i = 0; i < 16; i++)
            lib::symbols0[i] = lib::symbols1[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 256; i++)
            lib::symbols2[i] = lib::symbols3[i] = static_cast<uint8_t>(i);
        huffCreate(dc0, &lib::codeTable0);
        huffCreate(dc1, &lib::codeTable1);
        huffCreate(ac0, &lib::codeTable2);
        huffCreate(ac1, &lib::codeTable3);
        // Distinct quantiser entries, large enough that every coefficient
        // shows in the samples.
        for (int k = 0; k < 64; k++) {
            lib::quant0[k] = static_cast<int16_t>(24 + k);
            lib::quant1[k] = static_cast<int16_t>(90 - k);
        }
        layout(1, 1, 0, 0);  // grey
        for (int c = 0; c < 3; c++) {
            lib::compQuant[c] = lib::compDCTable[c] = lib::compACTable[c] = 0;
            lib::lastDC[c] = 0;
        }
        lib::restartInterval = 0;
        useOutput(0);
        lib::callbackStatus = 0;
    }

    // Luma hy x vy blocks, each chroma component hc x vc (0 x 0: grey).
    void layout(uint8_t hy, uint8_t vy, uint8_t hc, uint8_t vc)
    {
        setLayout(hy, vy, hc, vc);
        lib::colourRGB = 0;
        setOutput();
    }

    void restarts(uint16_t interval)
    {
        lib::restartInterval = interval;
        lib::restartsLeft = interval;
        lib::nextRestart = 0;
    }

    // Serves the wire bytes (already including the trailer where wanted)
    // and primes the reader in entropy mode, as the scan set-up does.
    void serve(const Bytes &wire)
    {
        in = TestInput();
        in.stream(wire, 61);
        attachEntropyInput(TestInput::callback, &in);
    }

    void serve(Stream s)
    {
        s.bits.put(kTrailer, 16);
        serve(s.bits.bytes());
    }

    void expectTrailer() { EXPECT_EQ(getBits2(16), kTrailer) << "the MCUs took the wrong number of bits"; }
};

std::array<uint8_t, 64> greySlot()
{
    std::array<uint8_t, 64> s{};
    std::copy(lib::planeR, lib::planeR + 64, s.begin());
    return s;
}

// Dequantised coefficients from (zigzag position, value) pairs.
Block coefficients(int dc, std::vector<std::pair<int, int>> ac, const int16_t *quant = lib::quant0)
{
    const auto z = zigzag();
    Block c{};
    c[0] = static_cast<int16_t>(dc * quant[0]);
    for (const auto &p : ac)
        c[z[static_cast<size_t>(p.first)]] = static_cast<int16_t>(p.second * quant[p.first]);
    return c;
}

// The test's expected blocks must show each of their coefficients, or a
// coefficient dropped by the decoder would go unseen.
void expectVisible(const Block &c)
{
    const auto whole = samplesOf(c);
    for (int i = 0; i < 64; i++) {
        if (!c[static_cast<size_t>(i)])
            continue;
        Block without = c;
        without[static_cast<size_t>(i)] = 0;
        ASSERT_NE(samplesOf(without), whole) << "coefficient " << i << " does not show";
    }
}

// Each AC position alone: its value times entry k of the table lands at the
// natural position of zigzag position k.
TEST_F(McuDecoder, EachPositionIsDequantisedAndPlacedThroughTheZigzag)
{
    Stream s;
    for (int k = 1; k <= 63; k++) {
        s.dc(k == 1 ? 3 : 0);
        int at = 1;
        while (k - at >= 16) {
            s.zrl();
            at += 16;
        }
        s.ac(static_cast<unsigned>(k - at), (k % 2) ? 25 : -19);
        if (k < 63)
            s.eob();
    }
    serve(s);
    for (int k = 1; k <= 63; k++) {
        SCOPED_TRACE(k);
        const Block want = coefficients(3, {{k, (k % 2) ? 25 : -19}});
        expectVisible(want);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(want));
    }
    expectTrailer();
}

// Values of every size from 1 to 15, at both ends of their category and
// next to them, positive and negative, come back out of the term loop as
// T.81 codes them (F.1.2.1: a negative value v sent as v + 2^size - 1). The
// 8-bit codes and extra bits of up to 15 bits drain the window to every
// level, so each size is read with and without a fetch before it.
TEST_F(McuDecoder, EveryValueSizeComesBackOutOfTheTermLoop)
{
    for (int k = 0; k < 64; k++)
        lib::quant0[k] = 1;  // the coefficients are the values themselves
    std::vector<int> values;
    for (int s = 1; s <= 15; s++) {
        const int low = 1 << (s - 1), high = (1 << s) - 1;
        for (int v : {low, low + 1, (low + high) / 2, high - 1, high}) {
            if (v < low || v > high || std::count(values.begin(), values.end(), v))
                continue;
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::vector<std::vector<int>> blocks;
    for (size_t i = 0; i < values.size(); i += 63)
        blocks.emplace_back(values.begin() + static_cast<long>(i),
                            values.begin() + static_cast<long>(std::min(values.size(), i + 63)));
    ASSERT_GE(blocks.size(), 2u);
    Stream st;
    for (const auto &b : blocks) {
        st.dc(0);
        for (int v : b)
            st.ac(0, v);
        if (b.size() < 63)
            st.eob();
    }
    serve(st);
    const auto z = zigzag();
    for (const auto &b : blocks) {
        ASSERT_EQ(decodeOneBlock(0), VELLOX_OK);
        for (size_t k = 1; k < 64; k++) {
            const int want = k <= b.size() ? b[k - 1] : 0;
            ASSERT_EQ(lib::coeffBuf[z[k]], want) << "zigzag position " << k;
        }
    }
    expectTrailer();
}

// AC codes of every length from 1 to 16 bits, and patterns that match none
// (16 1-bits and one more: 17 bits, symbol 0, the end of the block), in
// random order after window states of every fullness: each term comes back
// as T.81 codes it, and after each block the reader has fetched the octets
// that a reader taking one bit at a time would have (one octet ahead of the
// bits used). Runs of 1-bits make many 0xFF octets, so stuffed pairs come
// at every point of a code too.
TEST_F(McuDecoder, CodesOfEveryLengthComeBackOutOfTheTermLoop)
{
    // One code of each length: length n is n - 1 1-bits and a 0.
    uint8_t counts[16];
    std::fill(counts, counts + 16, 1);
    // Symbol of the code of length n: runs and sizes spread out, the end of
    // block and the run of sixteen zeros among the long codes.
    uint8_t symbol[17] = {};
    for (unsigned n = 1; n <= 16; n++)
        symbol[n] = static_cast<uint8_t>(((n * 5) % 4) << 4 | (1 + (n * 7) % 15));
    symbol[11] = 0x00;
    symbol[14] = 0xF0;
    for (unsigned n = 1; n <= 16; n++)
        lib::symbols2[n - 1] = symbol[n];
    huffCreate(counts, &lib::codeTable2);
    for (int k = 0; k < 64; k++)
        lib::quant0[k] = 1;  // the coefficients are the values themselves

    std::mt19937 rng(6106);
    const auto z = zigzag();
    BitPacker bits;
    std::vector<Block> want;
    std::vector<size_t> bitsAfter;  // bits used by the end of each block
    size_t taken = 0;
    auto put = [&](uint32_t v, unsigned n) {
        bits.put(v, static_cast<int>(n));
        taken += n;
    };
    for (int b = 0; b < 400; b++) {
        Block block{};
        put(0, 4);  // DC difference 0
        unsigned k = 1;
        for (;;) {
            const unsigned n = 1 + rng() % 17;
            if (n == 17) {
                put(0xFFFF, 16);
                put(rng() & 1, 1);
                break;
            }
            const uint8_t s = symbol[n];
            const unsigned run = s >> 4, size = s & 15;
            if (size == 0 && run != 15) {
                put((1u << n) - 2, n);
                break;
            }
            if (k + run > 63)
                continue;  // a term past the block's end is a fault, not this test's
            put((1u << n) - 2, n);
            k += run;
            if (size) {
                const uint32_t extra = rng() & ((1u << size) - 1);
                put(extra, size);
                const int v = extra >> (size - 1) ? static_cast<int>(extra)
                                                   : static_cast<int>(extra) - ((1 << size) - 1);
                block[z[k]] = static_cast<int16_t>(v);
            }
            if (++k > 63)
                break;
        }
        want.push_back(block);
        bitsAfter.push_back(taken);
    }
    bits.put(kTrailer, 16);
    const Bytes wire = bits.bytes();
    serve(wire);
    // Wire bytes that carry the first `octets` data octets: a stuffed 0xFF
    // takes its 0x00 along.
    auto wireBytesFor = [&](size_t octets) {
        size_t at = 0;
        for (size_t i = 0; i < octets && at < wire.size(); i++)
            at += wire[at] == 0xFF ? 2 : 1;
        return at;
    };
    for (size_t b = 0; b < want.size(); b++) {
        SCOPED_TRACE(::testing::Message() << "block " << b);
        ASSERT_EQ(decodeOneBlock(0), VELLOX_OK);
        for (size_t i = 1; i < 64; i++)
            ASSERT_EQ(lib::coeffBuf[i], want[b][i]) << "natural position " << i;
        ASSERT_EQ(in.served() - lib::inBufLeft, wireBytesFor(1 + (bitsAfter[b] + 7) / 8)) << "octets fetched";
    }
    expectTrailer();
}

// Random work for the block decoder: code tables of random counts by length
// (complete, incomplete and oversubscribed codes alike) with random symbols,
// so that DC sizes past 11 and AC terms past the block's end come up too,
// and data of random octets with stuffed 0xFF octets and markers among them.
struct RandomBlocks {
    Bytes wire;
    size_t chunk;

    explicit RandomBlocks(std::mt19937 &rng)
    {
        for (int t = 0; t < 4; t++) {
            const int most = t < 2 ? 12 : 255;
            uint8_t counts[16] = {};
            int total = 0;
            const unsigned spread = 1 + rng() % 8;
            for (int i = 0; i < 16; i++) {
                int n = static_cast<int>(rng() % (1u << (rng() % spread)));
                n = std::min(n, most - total);
                counts[i] = static_cast<uint8_t>(n);
                total += n;
            }
            uint8_t *symbols = t == 0 ? lib::symbols0 : t == 1 ? lib::symbols1 : t == 2 ? lib::symbols2 : lib::symbols3;
            for (int i = 0; i < total; i++)
                symbols[i] = static_cast<uint8_t>(t < 2 && rng() % 4 ? rng() % 12 : rng());
            HuffCodeTable *table[4] = {&lib::codeTable0, &lib::codeTable1, &lib::codeTable2, &lib::codeTable3};
            huffCreate(counts, table[t]);
        }
        for (int k = 0; k < 64; k++) {
            lib::quant0[k] = static_cast<int16_t>(rng() % 4 ? rng() % 200 : rng());
            lib::quant1[k] = static_cast<int16_t>(rng() % 8 ? rng() % 40 : 0);
        }
        for (int c = 0; c < 3; c++) {
            lib::compDCTable[c] = static_cast<uint8_t>(rng() % 2);
            lib::compACTable[c] = static_cast<uint8_t>(rng() % 2);
            lib::compQuant[c] = static_cast<uint8_t>(rng() % 2);
        }
        const unsigned ffs = 2 + rng() % 30;  // in 256 octets
        for (int i = 0; i < 3000; i++) {
            if (rng() % 256 >= ffs) {
                wire.push_back(static_cast<uint8_t>(rng() % 255));
                continue;
            }
            wire.push_back(0xFF);
            if (rng() % 16)
                wire.push_back(0x00);
            else
                wire.push_back(static_cast<uint8_t>(rng() % 2 ? M_RST0 + rng() % 8 : 0xC0 + rng() % 63));
        }
        chunk = 1 + rng() % 252;
    }
};

// What a block decode leaves: its status and coefficients, the predictors,
// the window, the buffer and the input.
struct BlockOutcome {
    vellox_status status;
    std::array<int16_t, 64> coefficients;
    std::array<int16_t, 3> predictors;
    uint16_t window;
    uint8_t bitsLeft, bufOfs, bufLeft, standIns;
    size_t calls;
    uint8_t rows;

    bool operator==(const BlockOutcome &o) const
    {
        return status == o.status && coefficients == o.coefficients && predictors == o.predictors &&
               window == o.window && bitsLeft == o.bitsLeft && bufOfs == o.bufOfs && bufLeft == o.bufLeft &&
               standIns == o.standIns && calls == o.calls;
    }
};

// Blocks decoded and passed over (dcOnly) in a random order of components
// (picked by `seed`) by `decode`, until a block fails or 60 are done.
template <class Decode>
std::vector<BlockOutcome> decodeRandomBlocks(const RandomBlocks &work, uint32_t seed, TestInput &in, Decode decode)
{
    in = TestInput();
    in.stream(work.wire, work.chunk);
    attachEntropyInput(TestInput::callback, &in);
    lib::lastDC[0] = lib::lastDC[1] = lib::lastDC[2] = 0;
    std::mt19937 pick(seed);
    std::vector<BlockOutcome> out;
    for (int b = 0; b < 60; b++) {
        const uint8_t c = static_cast<uint8_t>(pick() % 3);
        const bool dcOnly = pick() % 3 == 0;
        for (auto &v : lib::coeffBuf)
            v = 0x5A5A;  // what a block before left, to be cleared
        uint8_t rows = 0x80;
        BlockOutcome o;
        o.status = decode(c, dcOnly, &rows);
        std::copy(lib::coeffBuf, lib::coeffBuf + 64, o.coefficients.begin());
        std::copy(lib::lastDC, lib::lastDC + 3, o.predictors.begin());
        o.window = lib::bitWindow;
        o.bitsLeft = lib::bitsLeft;
        o.bufOfs = lib::inBufOfs;
        o.bufLeft = lib::inBufLeft;
        o.standIns = lib::standInBits;
        o.calls = in.calls();
        o.rows = rows;
        // Every row that holds a value is marked, and row 0 always.
        if (!dcOnly && !o.status) {
            EXPECT_EQ(rowsWithValues() & ~rows, 0) << "block " << b << ": a row with values is not marked";
        }
        EXPECT_TRUE(rows & 1) << "block " << b;
        out.push_back(o);
        if (o.status)
            break;
    }
    return out;
}

// The tuned block decoder (built for speed on a core of 32 bits or more)
// against the portable one, which every build compiles and runs where it is
// not replaced: on random tables and data, served in random pieces, block
// after block, the two give the same status, coefficients and predictors,
// and leave the window, the buffer, the stand-in count and the callback
// calls alike. Progressive DC scans, whose terms alone are stored, too.
TEST_F(McuDecoder, TunedBlockDecoderMatchesThePortableOne)
{
#if !VELLOX_WHOLE_WORDS
    GTEST_SKIP() << "this build runs the portable block decoder alone";
#else
    std::mt19937 rng(2604);
    size_t failed = 0, blocks = 0;
    for (uint32_t round = 0; round < 400; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const RandomBlocks work(rng);
        lib::progressive = round % 8 == 7;
        lib::pointShift = static_cast<uint8_t>(round % 14);
        const auto portable = decodeRandomBlocks(work, round, in, [](uint8_t c, bool dcOnly, uint8_t *rows) {
            return decodeOneBlockByOctets(c, dcOnly, rows);
        });
        const auto tuned = decodeRandomBlocks(work, round, in, [](uint8_t c, bool dcOnly, uint8_t *rows) {
            return decodeOneBlockByWords(c, dcOnly, rows);
        });
        ASSERT_EQ(tuned.size(), portable.size());
        for (size_t b = 0; b < portable.size(); b++) {
            ASSERT_TRUE(tuned[b] == portable[b]) << "block " << b << ": status " << int(tuned[b].status) << " / "
                                                 << int(portable[b].status);
            if (kTermsMarkRows) {
                ASSERT_EQ(tuned[b].rows, portable[b].rows) << "block " << b;
            }
        }
        blocks += portable.size();
        failed += portable.back().status != VELLOX_OK;
    }
    lib::progressive = 0;
    // The random data must reach both ends: blocks that decode and blocks
    // that fail.
    EXPECT_GT(blocks, 4000u);
    EXPECT_GT(failed, 40u);
#endif
}

// The rows that hold values, found by vector compares where built with SSE2,
// against the portable count, on blocks of random sparse values (each value
// alone in its row, and the extremes that saturate when packed).
TEST(RowsWithValues, VectorVariantMatchesThePortableOne)
{
#if !VELLOX_SSE2
    GTEST_SKIP() << "built without the SSE2 variant";
#else
    std::mt19937 rng(77);
    const int16_t extremes[] = {1, -1, 255, 256, -256, 32767, -32768, 0x100, 0x7F00};
    for (int round = 0; round < 20000; round++) {
        for (auto &v : lib::coeffBuf)
            v = 0;
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; i++)
            lib::coeffBuf[rng() % 64] = extremes[rng() % 9];
        ASSERT_EQ(rowsWithValuesSSE2(), rowsWithValues()) << "round " << round;
    }
    for (int r = 0; r < 8; r++)
        for (int i = 0; i < 8; i++)
            for (int16_t v : extremes) {
                for (auto &c : lib::coeffBuf)
                    c = 0;
                lib::coeffBuf[8 * r + i] = v;
                ASSERT_EQ(rowsWithValuesSSE2(), 1u << r) << "row " << r << " column " << i << " value " << v;
                ASSERT_EQ(rowsWithValues(), 1u << r);
            }
#endif
}

// The fast tier's term table against the loop it replaces: the same AC terms
// passed over, the same bits read at the same points, on random tables and
// data (each block's AC terms alone), by the portable decoder's term reads
// and, built for speed on a core of 32 bits or more, by the tuned ones.
#if VELLOX_FAST_HUFFMAN
template <PassTerm &pass, SkipBits &skip, void (&store)(const BitWindow &)>
void expectTermTableMatchesPlainLoop(TestInput &in)
{
    std::mt19937 rng(1509);
    for (uint32_t round = 0; round < 300; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const RandomBlocks work(rng);
        const uint8_t t = static_cast<uint8_t>(2 + round % 2);
        auto passAll = [&](bool byTable) {
            return decodeRandomBlocks(work, round, in, [&](uint8_t, bool, uint8_t *rows) {
                BitWindow w = loadWindow();
                vellox_status status = byTable ? passTermsByTable<pass, skip>(w, &gHuffTab[t], huffValues(t))
                                               : passTerms<pass, skip>(w, &gHuffTab[t], huffValues(t));
                store(w);
                *rows = 0xFF;  // no coefficients stored
                return status;
            });
        };
        const auto plain = passAll(false);
        const auto table = passAll(true);
        ASSERT_EQ(table.size(), plain.size());
        for (size_t b = 0; b < plain.size(); b++)
            ASSERT_TRUE(table[b] == plain[b]) << "block " << b;
    }
}
#endif

TEST_F(McuDecoder, TermTablePassesTermsOverAsThePlainLoop)
{
#if !VELLOX_FAST_HUFFMAN
    GTEST_SKIP() << "built without the fast tier";
#else
    expectTermTableMatchesPlainLoop<passTerm, skipBits, storeWindow>(in);
#if VELLOX_WHOLE_WORDS
    expectTermTableMatchesPlainLoop<passTermByWords, skipBitsByWords, storeWindowByWords>(in);
#endif
#endif
}

// A block whose first AC symbol ends it has every AC coefficient 0, whatever
// the block before it held.
TEST_F(McuDecoder, EndOfBlockClearsTheRestOfTheBlock)
{
    Stream s;
    s.dc(40).ac(0, 30).ac(2, -12).ac(15, 7).ac(5, 9).zrl().ac(0, 3).eob();
    s.dc(-5).eob();
    serve(s);
    const Block first = coefficients(40, {{1, 30}, {4, -12}, {20, 7}, {26, 9}, {43, 3}});
    expectVisible(first);
    ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
    EXPECT_EQ(greySlot(), samplesOf(first));
    ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
    EXPECT_EQ(greySlot(), samplesOf(coefficients(35, {})));
    expectTrailer();
}

// Symbols of size 0 other than ZRL all end the block as 0x00 does.
TEST_F(McuDecoder, EverySizeZeroSymbolButZrlEndsTheBlock)
{
    for (unsigned run = 0; run < 15; run++) {
        SCOPED_TRACE(run);
        SetUp();
        Stream s;
        s.dc(10).ac(0, 20).symbol(run << 4).dc(1).ac(1, -8).eob();
        serve(s);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(coefficients(10, {{1, 20}})));
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(coefficients(11, {{2, -8}})));
        expectTrailer();
    }
}

// The last positions of a block: runs that reach position 63 exactly end the
// block without an end-of-block symbol; runs that would pass it are errors.
TEST_F(McuDecoder, RunsAtTheEndOfTheBlock)
{
    struct Case {
        const char *name;
        void (*tail)(Stream &);  // symbols after three ZRLs (k = 49)
        vellox_status status;
        std::vector<std::pair<int, int>> ac;
    };
    const Case cases[] = {
        {"ZRL at 49", [](Stream &s) { s.zrl(); }, VELLOX_BAD_BLOCK, {}},
        {"ZRL at 48 fills 48 to 63", nullptr, VELLOX_OK, {{47, 6}}},
        {"0xD5 at 50 places 63", [](Stream &s) { s.ac(0, 5).ac(13, 17); }, VELLOX_OK, {{49, 5}, {63, 17}}},
        {"0xE5 at 50", [](Stream &s) { s.ac(0, 5).ac(14, 17); }, VELLOX_BAD_BLOCK, {}},
        {"0x01 at 63", [](Stream &s) { s.ac(13, 2).ac(0, -9); }, VELLOX_OK, {{62, 2}, {63, -9}}},
        {"0x11 at 63", [](Stream &s) { s.ac(13, 2).ac(1, -9); }, VELLOX_BAD_BLOCK, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Stream s;
        s.dc(2);
        if (c.tail) {
            s.zrl().zrl().zrl();
            c.tail(s);
        } else {
            s.zrl().zrl().ac(14, 6).zrl();  // 1 -> 33, coefficient at 47, ZRL at 48
        }
        s.dc(1).eob();  // the next block follows at once
        serve(s);
        ASSERT_EQ(decodeNextMCU(false), c.status);
        if (c.status != VELLOX_OK)
            continue;
        const Block want = coefficients(2, c.ac);
        expectVisible(want);
        EXPECT_EQ(greySlot(), samplesOf(want));
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(coefficients(3, {})));
        expectTrailer();
    }
}

// A term whose dequantised value wraps to 0 in 16 bits leaves its row all
// zero: whatever the decoder tells the transform about such a row, the
// samples are those of the block with every row transformed. Each case puts
// one term in a row that gains nothing else, beside a term in another row.
TEST_F(McuDecoder, TermsThatDequantiseToZeroLeaveTheirRowEmpty)
{
    struct Case {
        const char *name;
        int k;       // zigzag position of the term that wraps
        int quant;   // its quantiser entry
        int value;   // its coefficient
        int otherK;  // a term that shows
    };
    const Case cases[] = {
        {"row 5, 256 x 256", 20, 256, 256, 1},
        {"row 2, 512 x -128", 3, 512, -128, 63},
        {"row 7, 2048 x 32 at 63", 63, 2048, 32, 2},
        {"row 4, 4096 x -16", 10, 4096, -16, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lib::quant0[c.k] = static_cast<int16_t>(c.quant);
        ASSERT_EQ(static_cast<int16_t>(c.quant * c.value), 0) << "the case must wrap to 0";
        Stream s;
        s.dc(7);
        const int first = std::min(c.k, c.otherK), second = std::max(c.k, c.otherK);
        const int firstValue = first == c.k ? c.value : 45, secondValue = second == c.k ? c.value : 45;
        int at = 1;
        for (int target : {first, second}) {
            while (target - at >= 16) {
                s.zrl();
                at += 16;
            }
            s.ac(static_cast<unsigned>(target - at), target == first ? firstValue : secondValue);
            at = target + 1;
        }
        if (at <= 63)
            s.eob();
        serve(s);
        const Block want = coefficients(7, {{c.otherK, 45}});
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(want));
        expectTrailer();
    }
}

// Reduced mode reads the same symbols and bits and meets the same errors.
TEST_F(McuDecoder, ReducedModeReadsTheSameBitsAndMeetsTheSameErrors)
{
    for (int bad = 0; bad < 2; bad++) {
        SCOPED_TRACE(bad ? "with a bad run" : "valid");
        SetUp();
        useOutput(VELLOX_SCALE_1_8);
        Stream s;
        s.dc(-7).ac(3, 100).ac(15, -3).zrl().ac(0, 1000).ac(9, 2).eob();
        s.dc(4).zrl().zrl().ac(14, 6).zrl();  // ZRL at 48 ends the block
        s.dc(1).zrl().zrl().zrl();
        if (bad)
            s.ac(15, 1);  // run 15 at k = 49 passes 63
        else
            s.ac(14, 1);  // run 14 at k = 49 places 63 and ends the block
        serve(s);
        // The block's mean is 128 plus its dequantised DC over 128 (the gain
        // of the prescaled tables and the transform), rounded. DC -7 with
        // quantiser 24: 128 - 168 / 128 = 126.7, so 127. The next DC is the
        // predictor plus 4, -3: 128 - 72 / 128 = 127.4, so 127 again (without
        // the predictor, 4 would give 128.75, so 129).
        ASSERT_EQ(lib::quant0[0], 24);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(lib::planeR[0], 127);
        EXPECT_EQ(lib::lastDC[0], -7);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(lib::planeR[0], 127);
        EXPECT_EQ(lib::lastDC[0], -3);
        ASSERT_EQ(decodeNextMCU(false), bad ? VELLOX_BAD_BLOCK : VELLOX_OK);
        if (!bad)
            expectTrailer();
    }
}

// ---------------------------------------------------------------------------
// DC prediction

TEST_F(McuDecoder, DcDifferencesAddUpPerComponentAndWrap)
{
    struct Case {
        const char *name;
        int16_t before;
        void (*code)(Stream &);
        int16_t after;
        uint8_t symbol11 = 11;  // the value DC code 11 stands for
    };
    const Case cases[] = {
        {"difference added", 100, [](Stream &s) { s.dc(-37); }, 63},
        {"32767 + 1 wraps", 32767, [](Stream &s) { s.dc(1); }, -32768},
        {"-32768 - 1 wraps", -32768, [](Stream &s) { s.dc(-1); }, 32767},
        {"largest size", 0, [](Stream &s) { s.dc(-2047); }, -2047},
        // DC symbol 11 is given the value 19 (n = 3): its 3 extra bits are
        // taken as they are, never extended to a negative difference.
        {"symbol of 16 or more", 5, [](Stream &s) { s.bits.put(11, 4); s.extra(2, 3); }, 7, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lib::symbols0[11] = c.symbol11;
        lib::lastDC[0] = c.before;
        Stream s;
        c.code(s);
        s.eob();
        serve(s);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(lib::lastDC[0], c.after);
        expectTrailer();
    }
}

// The DC, AC and quantisation selectors of a component each pick their own
// table; a selector the headers would refuse still picks one that exists
// (by its low bit).
TEST_F(McuDecoder, SelectorsPickTheirTables)
{
    struct Case {
        uint8_t dc, ac, quant;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {5, 9, 3}, {2, 4, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "DC " << int(c.dc) << " AC " << int(c.ac) << " quant " << int(c.quant));
        SetUp();
        lib::compDCTable[0] = c.dc;
        lib::compACTable[0] = c.ac;
        lib::compQuant[0] = c.quant;
        Stream s;
        s.dc1 = c.dc & 1;
        s.ac1 = c.ac & 1;
        s.dc(9).ac(0, -20).ac(4, 11).eob().dc(-2).ac(2, 7).eob();
        serve(s);
        const int16_t *q = (c.quant & 1) ? lib::quant1 : lib::quant0;
        const Block first = coefficients(9, {{1, -20}, {6, 11}}, q);
        expectVisible(first);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(first));
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(greySlot(), samplesOf(coefficients(7, {{3, 7}}, q)));
        expectTrailer();
    }
}

// 4:2:0 with Cb and Cr on table set 1: six blocks in the order Y Y Y Y Cb Cr,
// one predictor per component, each block with its component's tables.
TEST_F(McuDecoder, BlocksUseTheirComponentsTablesAndPredictors)
{
    layout(2, 2, 1, 1);  // 4:2:0
    for (int c = 1; c < 3; c++)
        lib::compQuant[c] = lib::compDCTable[c] = lib::compACTable[c] = 1;
    Stream luma, chroma;
    chroma.dc1 = chroma.ac1 = true;
    auto mcu = [&](BitPacker &bits, int y0, int y1, int y2, int y3, int cb, int cr) {
        for (int d : {y0, y1, y2, y3}) {
            luma.bits = BitPacker();
            luma.dc(d).ac(1, 9).eob();
            bits.append(luma.bits);
        }
        for (int d : {cb, cr}) {
            chroma.bits = BitPacker();
            chroma.dc(d).ac(0, -4).eob();
            bits.append(chroma.bits);
        }
    };
    BitPacker bits;
    mcu(bits, 10, -3, 5, 1, 20, -30);
    mcu(bits, 1, 1, 1, 1, -1, 2);
    bits.put(kTrailer, 16);
    serve(bits.bytes());
    ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
    EXPECT_EQ(lib::lastDC[0], 13);
    EXPECT_EQ(lib::lastDC[1], 20);
    EXPECT_EQ(lib::lastDC[2], -30);
    ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
    EXPECT_EQ(lib::lastDC[0], 17);
    EXPECT_EQ(lib::lastDC[1], 19);
    EXPECT_EQ(lib::lastDC[2], -28);
    expectTrailer();
}

// Every layout's MCU is exactly its blocks, luma first, then Cb, then Cr
// (RGB: R, G, B), and no block past them is decoded or placed: two MCUs of
// blocks with DC differences 1, 2, 3 ... then the trailer. A block too many
// or too few would take the trailer's bits or leave some; the predictors
// show which component each block went to.
TEST_F(McuDecoder, EveryLayoutTakesExactlyItsBlocks)
{
    struct Case {
        const char *name;
        uint8_t hy, vy, hc, vc;
        bool rgb;
        int luma, chroma;  // blocks of luma (or each RGB component) and of each chroma component
    };
    const Case cases[] = {
        {"grey", 1, 1, 0, 0, false, 1, 0},
        {"4:4:4", 1, 1, 1, 1, false, 1, 1},
        {"4:2:2", 2, 1, 1, 1, false, 2, 1},
        {"4:4:0", 1, 2, 1, 1, false, 2, 1},
        {"4:2:0", 2, 2, 1, 1, false, 4, 1},
        {"4:4:4 as 2x1 2x1 2x1", 2, 1, 2, 1, false, 2, 2},
        {"4:4:4 as 1x2 1x2 1x2", 1, 2, 1, 2, false, 2, 2},
        {"4:2:2 as 2x2 1x2 1x2", 2, 2, 1, 2, false, 4, 2},
        {"4:4:0 as 2x2 2x1 2x1", 2, 2, 2, 1, false, 4, 2},
        {"RGB 1x1", 1, 1, 1, 1, true, 1, 1},
        {"RGB 2x1", 2, 1, 2, 1, true, 2, 2},
        {"RGB 1x2", 1, 2, 1, 2, true, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        layout(c.hy, c.vy, c.hc, c.vc);
        lib::colourRGB = c.rgb;
        setOutput();
        for (int comp = 0; comp < 3; comp++)
            lib::lastDC[comp] = 0;
        const int blocks = c.luma + 2 * c.chroma;
        Stream st;
        for (int mcu = 0; mcu < 2; mcu++)
            for (int b = 0; b < blocks; b++)
                st.dc(b + 1).eob();
        serve(st);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        expectTrailer();
        // Sums of 1..n over each component's blocks, twice.
        auto sum = [](int from, int n) { return n * (2 * from + n + 1) / 2; };
        EXPECT_EQ(lib::lastDC[0], 2 * sum(0, c.luma));
        EXPECT_EQ(lib::lastDC[1], 2 * sum(c.luma, c.chroma));
        EXPECT_EQ(lib::lastDC[2], 2 * sum(c.luma + c.chroma, c.chroma));
    }
}

// ---------------------------------------------------------------------------
// Restart markers in hand-made streams

// One restart interval: MCUs of one block each, with the given DC
// differences, padded with 1-bits at the end only.
Bytes interval(std::initializer_list<int> diffs, bool trailer = false)
{
    Stream s;
    for (int d : diffs)
        s.dc(d).ac(0, 5).eob();
    if (trailer)
        s.bits.put(kTrailer, 16);
    return s.bits.bytes();
}

Bytes mcuBytes(int diff, bool trailer = false) { return interval({diff}, trailer); }

TEST_F(McuDecoder, RestartResetsPredictorsAndCounts)
{
    restarts(2);
    serve(cat({interval({5, 4}), {0xFF, 0xD0}, interval({3, -1}), {0xFF, 0xD1}, interval({7}, true)}));
    const int16_t dc[5] = {5, 9, 3, 2, 7};  // absolute again after each marker
    const uint16_t next[5] = {0, 0, 1, 1, 2};
    for (int m = 0; m < 5; m++) {
        SCOPED_TRACE(m);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(lib::lastDC[0], dc[m]);
        EXPECT_EQ(lib::nextRestart, next[m]);
        EXPECT_EQ(lib::restartsLeft, m % 2 ? 0 : 1);
    }
    expectTrailer();
}

// Numbers run 0 to 7 and wrap to 0; fill bytes before the code are skipped.
TEST_F(McuDecoder, RestartNumbersWrapAndFillBytesAreSkipped)
{
    restarts(1);
    Bytes wire = mcuBytes(1);
    for (int m = 1; m <= 10; m++) {
        wire.insert(wire.end(), static_cast<size_t>(m % 4), 0xFF);  // 0 to 3 fill bytes
        wire.push_back(0xFF);
        wire.push_back(static_cast<uint8_t>(0xD0 + (m - 1) % 8));
        const Bytes next = mcuBytes(m, m == 10);
        wire.insert(wire.end(), next.begin(), next.end());
    }
    serve(wire);
    for (int m = 0; m <= 10; m++) {
        SCOPED_TRACE(m);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        EXPECT_EQ(lib::lastDC[0], m == 0 ? 1 : m);
    }
    EXPECT_EQ(lib::nextRestart, 10 % 8);
    expectTrailer();
}

// A wrong or missing marker fails before any block, leaving the counters,
// the predictors and the bit window as they were.
TEST_F(McuDecoder, WrongRestartMarkers)
{
    struct Case {
        const char *name;
        Bytes between;
    };
    const Case cases[] = {
        {"wrong number", {0xFF, 0xD1}},
        {"end of image", {0xFF, 0xD9}},
        {"stuffed zero", {0xFF, 0x00}},
        {"no marker: end of data", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        restarts(1);
        Bytes wire = cat({mcuBytes(6), c.between});
        if (!c.between.empty())
            wire = cat({wire, mcuBytes(2)});
        serve(wire);
        ASSERT_EQ(decodeNextMCU(false), VELLOX_OK);
        const uint16_t window = lib::bitWindow;
        const uint8_t bitsLeft = lib::bitsLeft;
        ASSERT_EQ(decodeNextMCU(false), VELLOX_BAD_RESTART);
        EXPECT_EQ(lib::bitWindow, window);
        EXPECT_EQ(lib::bitsLeft, bitsLeft);
        EXPECT_EQ(lib::lastDC[0], 6);
        EXPECT_EQ(lib::restartsLeft, 0);
        EXPECT_EQ(lib::nextRestart, 0);
    }
}

// The search budget of 1536, shared by the bytes skipped before the 0xFF and
// the fill bytes after it. Raw bytes straight from the buffer.
TEST_F(McuDecoder, RestartSearchBudget)
{
    struct Case {
        size_t junk, fill;  // non-0xFF bytes, then 0xFF bytes after the first 0xFF
        vellox_status status;
    };
    const Case cases[] = {
        {0, 0, VELLOX_OK},          {1535, 0, VELLOX_OK},    {1536, 0, VELLOX_BAD_RESTART},
        {0, 1535, VELLOX_OK},       {0, 1536, VELLOX_BAD_RESTART},
        {1000, 535, VELLOX_OK},     {1000, 536, VELLOX_BAD_RESTART},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.junk << " junk, " << c.fill << " fill");
        SetUp();
        restarts(3);
        lib::restartsLeft = 0;
        lib::nextRestart = 5;
        Bytes wire(c.junk, 0x55);
        wire.push_back(0xFF);
        wire.insert(wire.end(), c.fill, 0xFF);
        wire.push_back(0xD5);
        wire.push_back(0x3C);
        in = TestInput();
        in.stream(wire);
        attachInput(TestInput::callback, &in);
        ASSERT_EQ(processRestart(), c.status);
        if (c.status == VELLOX_OK) {
            EXPECT_EQ(lib::nextRestart, 6);
            EXPECT_EQ(lib::restartsLeft, 3);
            EXPECT_EQ(lib::bitWindow, 0x3C00) << "primed with the byte after the marker";
            EXPECT_EQ(lib::bitsLeft, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Real files

// The bytes the decoder holds unread, for the records of run_mcus.
size_t bufferedBytes() { return lib::inBufLeft; }

// Restart intervals change how the data is coded, not the coefficients: the
// MCUs must come out exactly as from the same image coded without them.
TEST(Restarts, DecodeLikeTheSameImageWithoutThem)
{
    struct Case {
        const char *name;
        vellox_test::Layout layout;
        int width, height;
        int interval;
    };
    const Case cases[] = {
        {"4:4:4, every MCU", vellox_test::Layout::S444, 48, 32, 1},
        {"4:4:4, every 5 MCUs", vellox_test::Layout::S444, 48, 32, 5},
        {"4:2:0, every 2 MCUs", vellox_test::Layout::S420, 64, 48, 2},
        {"grey, every 7 MCUs", vellox_test::Layout::Gray, 72, 40, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = encode_busy(c.width, c.height, c.layout, 0);
        const Bytes marked = encode_busy(c.width, c.height, c.layout, c.interval);
        const DecodeRun reference = run_mcus(plain, 0, 252, bufferedBytes);
        ASSERT_EQ(reference.init, VELLOX_OK);
        const size_t count = reference.calls.size() - 1;
        ASSERT_EQ(reference.calls.back().status, VELLOX_DONE);

        // The file really has its markers, numbered 0 to 7 in turn.
        const auto markers = vellox_test::restart_markers(marked);
        ASSERT_EQ(markers.size(), (count - 1) / static_cast<size_t>(c.interval));
        for (size_t j = 0; j < markers.size(); j++)
            ASSERT_EQ(marked[markers[j] + 1], 0xD0 + j % 8);

        const DecodeRun run = run_mcus(marked, 0, 29, bufferedBytes);
        ASSERT_EQ(run.init, VELLOX_OK);
        expect_same_mcus(run, reference, kSameStatus | kSamePlanes);
    }
}

// 0xFF fill bytes may stand before any marker code.
TEST(Restarts, FillBytesBeforeTheCodeAreSkipped)
{
    const Bytes jpeg = encode_busy(48, 32, vellox_test::Layout::S444, 1);
    const auto markers = vellox_test::restart_markers(jpeg);
    ASSERT_EQ(markers.size(), 23u);
    Bytes patched(jpeg);
    for (size_t j = markers.size(); j-- > 0;)
        patched.insert(patched.begin() + static_cast<std::ptrdiff_t>(markers[j] + 1), j % 4, 0xFF);
    expect_same_mcus(run_mcus(patched, 0, 252, bufferedBytes), run_mcus(jpeg, 0, 252, bufferedBytes),
                     kSameStatus | kSamePlanes);
}

// A marker with the wrong number, or one missing, fails the MCU after it.
TEST(Restarts, WrongOrMissingMarkerFailsTheMcuAfterIt)
{
    const Bytes jpeg = encode_busy(48, 32, vellox_test::Layout::S444, 1);
    const auto markers = vellox_test::restart_markers(jpeg);
    ASSERT_EQ(markers.size(), 23u);
    const DecodeRun good = run_mcus(jpeg, 0, 252, bufferedBytes);
    for (size_t j : {0u, 7u, 8u, 22u}) {
        for (int missing = 0; missing < 2; missing++) {
            SCOPED_TRACE(::testing::Message() << "marker " << j << (missing ? " removed" : " renumbered"));
            Bytes patched(jpeg);
            if (missing)
                patched.erase(patched.begin() + static_cast<std::ptrdiff_t>(markers[j]),
                              patched.begin() + static_cast<std::ptrdiff_t>(markers[j] + 2));
            else
                patched[markers[j] + 1] = static_cast<uint8_t>(0xD0 + (j + 3) % 8);
            const DecodeRun run = run_mcus(patched, 0, 252, bufferedBytes);
            ASSERT_EQ(run.init, VELLOX_OK);
            ASSERT_EQ(run.calls.size(), j + 2);  // MCUs 0 to j, then the failure
            EXPECT_EQ(run.calls.back().status, VELLOX_BAD_RESTART);
            for (size_t m = 0; m <= j; m++)
                ASSERT_EQ(run.calls[m].output, good.calls[m].output) << "MCU " << m;
        }
    }
}

// ---------------------------------------------------------------------------
// Reduced mode, and callback failures in the middle of an MCU

// Normal and reduced decoding take the same input bytes MCU by MCU, served
// in small deliveries so that the count shows every byte.
TEST(ReducedMode, ConsumesTheSameBytesMcuByMcu)
{
    struct Case {
        const char *name;
        vellox_test::Layout layout;
        int interval;
    };
    const Case cases[] = {
        {"4:2:0", vellox_test::Layout::S420, 0},
        {"4:2:2 with restarts", vellox_test::Layout::S422, 3},
        {"4:4:0", vellox_test::Layout::S440, 0},
        {"grey with restarts", vellox_test::Layout::Gray, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = encode_busy(64, 48, c.layout, c.interval, 11);
        const DecodeRun full = run_mcus(jpeg, 0, 7, bufferedBytes);
        const DecodeRun reduced = run_mcus(jpeg, 1, 7, bufferedBytes);
        ASSERT_EQ(full.init, VELLOX_OK);
        ASSERT_EQ(reduced.init, VELLOX_OK);
        EXPECT_EQ(full.calls.back().status, VELLOX_DONE);
        expect_same_mcus(full, reduced, kSameStatus | kSameConsumed);
    }
}

// A callback failure is reported in place of the decoder's own failure met
// in the same stage or MCU: an empty input (no start of image), and a wrong
// restart number read in the call that fails.
TEST(CallbackFailure, OutranksTheDecodersOwn)
{
    {
        SCOPED_TRACE("empty input");
        TestInput in;
        in.nothing(0x49);  // a callback code (64 and up): reported unchanged
        vellox_image_desc desc;
        EXPECT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), 0x49);
    }
    {
        SCOPED_TRACE("wrong restart number");
        Bytes jpeg = encode_busy(48, 32, vellox_test::Layout::S444, 1);
        const auto markers = vellox_test::restart_markers(jpeg);
        ASSERT_EQ(markers.size(), 23u);
        // RST4 numbered 0, so MCU 5 fails; two fill bytes before its code
        // make the restart search itself call for the code byte (the bit
        // reader stops in front of the first two 0xFF).
        jpeg[markers[4] + 1] = 0xD0;
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(markers[4] + 1), 2, 0xFF);
        // One byte per call: the call that delivers the marker code fails.
        TestInput in;
        in.stream(jpeg, 1);
        in.delivery(markers[4] + 3).status = 0x42;
        vellox_image_desc desc;
        ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_OK);
        for (int m = 0; m < 5; m++)
            ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK) << "MCU " << m;
        EXPECT_EQ(vellox_decode_mcu(), 0x42);
        EXPECT_EQ(lib::mcusLeft, 24u - 5u);
        TestInput plain;
        plain.stream(jpeg, 1);
        ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &plain, 0), VELLOX_OK);
        for (int m = 0; m < 5; m++)
            ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK) << "MCU " << m;
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_BAD_RESTART) << "without the callback's failure";
    }
}

// A callback failure during the last MCU: that call reports it, the MCU does
// not count, and every later call reports it again without reading.
TEST(CallbackFailure, DuringTheLastMcu)
{
    const Bytes jpeg = encode_busy(32, 16, vellox_test::Layout::S444, 0);
    // One byte per call; find the first call made while the last MCU decodes.
    TestInput probe;
    probe.stream(jpeg, 1);
    const DecodeRun clean = run_mcus(probe, 0, bufferedBytes);
    ASSERT_EQ(clean.init, VELLOX_OK);
    const size_t count = clean.calls.size() - 1;
    ASSERT_GE(count, 2u);
    TestInput counting;
    counting.stream(jpeg, 1);
    vellox_image_desc desc{};
    ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &counting, 0), VELLOX_OK);
    for (size_t m = 0; m + 1 < count; m++)
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
    const size_t firstCallOfLast = counting.calls();
    ASSERT_LT(firstCallOfLast, counting.scripted());

    TestInput in;
    in.stream(jpeg, 1);
    in.delivery(firstCallOfLast).status = 0x77;
    ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &in, 0), VELLOX_OK);
    for (size_t m = 0; m + 1 < count; m++)
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK) << "MCU " << m;
    EXPECT_EQ(vellox_decode_mcu(), 0x77);
    EXPECT_EQ(lib::mcusLeft, 1u);
    const size_t calls = in.calls();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(vellox_decode_mcu(), 0x77);
    EXPECT_EQ(in.calls(), calls);

    // The next decode starts afresh.
    TestInput again;
    again.stream(jpeg);
    ASSERT_EQ(vellox_decode_init(&desc, TestInput::callback, &again, 0), VELLOX_OK);
    for (size_t m = 0; m < count; m++)
        ASSERT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_DONE);
}

}  // namespace
