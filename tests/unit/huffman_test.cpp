// Huffman code tables: building them from the DHT counts, decoding symbols
// bit by bit through the entropy-mode reader, and EXTEND.
#include "vellox.cpp"
#include "internal_reads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_input.h"

namespace {

using vellox_test::EntropyBits;
using vellox_test::TestInput;
using Counts = std::vector<uint8_t>;  // 16 code-length counts

// A pattern that follows the decoded codes in every stream: reading it back
// exactly shows that the decodes took exactly their bits.
constexpr uint16_t kTrailer = 0xA5C3;

class Huffman : public ::testing::Test {
protected:
    TestInput in;
    HuffCodeTable table{};
    uint8_t values[256]{};

    // Serves `bits` followed by the trailer and primes the reader in entropy
    // mode, as the scan set-up does.
    void feed(EntropyBits bits)
    {
        bits.put(kTrailer, 16);
        in = TestInput();
        in.stream(bits.bytes());
        g_pNeedBytesCallback = TestInput::callback;
        g_pCallback_data = &in;
        gCallbackStatus = 0;
        gTemFlag = 0;
        gInBufOfs = gInBufLeft = 0;
        gBitBuf = 0;
        primeBits(kEntropyMode);
    }

    // Wire bytes the reader has taken from the input so far.
    size_t wireUsed() const { return in.served() - gInBufLeft; }

    // Wire bytes that carry the first `octets` data octets of `bits` followed
    // by the trailer: a stuffed 0xFF takes its 0x00 along.
    static size_t wireBytesFor(EntropyBits bits, size_t octets)
    {
        bits.put(kTrailer, 16);
        const std::vector<uint8_t> wire = bits.bytes();
        size_t at = 0;
        for (size_t k = 0; k < octets && at < wire.size(); k++)
            at += wire[at] == 0xFF ? 2 : 1;
        return at;
    }

    void expectTrailer() { EXPECT_EQ(getBits2(16), kTrailer) << "the decodes took the wrong number of bits"; }
};

// The canonical code of the JPEG standard (ITU-T T.81, Annex C), written out
// per symbol: codes of each length in turn, consecutive within a length.
struct CanonicalCode {
    std::vector<uint32_t> code;
    std::vector<unsigned> length;
};

CanonicalCode canonical(const Counts &counts)
{
    CanonicalCode c;
    uint32_t next = 0;
    for (unsigned len = 1; len <= 16; len++) {
        for (unsigned i = 0; i < counts[len - 1]; i++) {
            c.code.push_back(next++);
            c.length.push_back(len);
        }
        next <<= 1;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Building

// Table K.3 of the JPEG standard (DC luminance) as printed there: category i
// has the code below. Each code alone, followed by the trailer: it gives its
// symbol, takes exactly its length, and the reader has fetched the octets a
// reader taking one bit at a time would have (one ahead of the bits used).
// The lengths with no codes (1, and 10 to 16) match nothing: nine 1-bits and
// whatever follows take 17 bits and give symbol 0.
TEST_F(Huffman, TypicalDCLuminanceTable)
{
    const Counts counts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    huffCreate(counts.data(), &table);
    for (int i = 0; i < 12; i++)
        values[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        const char *bits;
        int symbol;  // index into values; -1: no match, symbol 0
        unsigned taken;
    };
    const Case cases[] = {
        {"00", 0, 2},        {"010", 1, 3},        {"011", 2, 3},         {"100", 3, 3},
        {"101", 4, 3},       {"110", 5, 3},        {"1110", 6, 4},        {"11110", 7, 5},
        {"111110", 8, 6},    {"1111110", 9, 7},    {"11111110", 10, 8},   {"111111110", 11, 9},
        {"11111111100000000", -1, 17}, {"11111111111111111", -1, 17}, {"11111111101010101", -1, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        EntropyBits bits;
        bits.code(c.bits);
        feed(bits);
        EXPECT_EQ(huffDecode(&table, values), c.symbol < 0 ? 0 : values[c.symbol]);
        EXPECT_EQ(wireUsed(), wireBytesFor(bits, 1 + (c.taken + 7) / 8)) << "octets fetched";
        expectTrailer();
    }
}

// A table built again over a larger one keeps nothing of it: after the AC
// luminance table (K.5), one code of 1 bit. "0" is that code; a 1 and any
// 16 bits after it, the K.5 codes of every length included, match nothing.
TEST_F(Huffman, RebuildingATableReplacesEveryEntry)
{
    const Counts full{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
    const Counts one{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    huffCreate(full.data(), &table);
    huffCreate(one.data(), &table);
    values[0] = 0x5A;
    const CanonicalCode k5 = canonical(full);
    EntropyBits bits;
    std::vector<int> expect;
    for (size_t s = 0; s < k5.code.size(); s++) {
        bits.code("0");
        expect.push_back(values[0]);
        if (k5.code[s] >> (k5.length[s] - 1)) {  // a K.5 code starting with 1
            bits.put(k5.code[s], k5.length[s]).put(0, 17 - k5.length[s]);
            expect.push_back(0);
        }
    }
    feed(bits);
    for (size_t i = 0; i < expect.size(); i++)
        ASSERT_EQ(huffDecode(&table, values), expect[i]) << "decode " << i;
    expectTrailer();
}

// ---------------------------------------------------------------------------
// Decoding

TEST_F(Huffman, DecodesEveryCodeOfTheDCLuminanceTable)
{
    const Counts counts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    huffCreate(counts.data(), &table);
    for (int i = 0; i < 12; i++)
        values[i] = static_cast<uint8_t>(0xA0 + i);
    const char *codes[12] = {"00",     "010",     "011",      "100",       "101",      "110",
                             "1110",   "11110",   "111110",   "1111110",   "11111110", "111111110"};
    // Every code once, then in a shuffled order with repeats.
    const int order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 0, 7, 3, 3, 10, 1, 9, 5, 0, 0, 8, 2, 6, 4};
    EntropyBits bits;
    for (int s : order)
        bits.code(codes[s]);
    feed(bits);
    for (int s : order)
        EXPECT_EQ(huffDecode(&table, values), values[s]) << "code " << codes[s];
    expectTrailer();
}

// Tables from the JPEG standard (Annex K) and random complete and incomplete
// codes, checked against the canonical code written out per symbol.
TEST_F(Huffman, DecodesRandomSymbolsOfManyTables)
{
    std::vector<Counts> tables = {
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},        // K.3 DC luminance
        {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},        // K.4 DC chrominance
        {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},     // K.5 AC luminance
        {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},     // K.6 AC chrominance
        {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0},      // 255 codes of 8 bits
        {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 1},        // shortest code 9 bits
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0},        // only 12-bit codes
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},        // only 16-bit codes
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},        // every length, down to 16 bits
        {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},        // two codes of 1 bit
    };
    std::mt19937 rng(4242);
    for (int t = 0; t < 40; t++) {
        // Random lengths kept below the Kraft sum of 1: the code is prefix-free
        // and, as in every JPEG table, no code is all 1-bits.
        Counts counts(16, 0);
        uint32_t room = 1u << 16;  // in units of 2^-16
        unsigned total = 0;
        const unsigned want = 1 + rng() % 255;
        while (total < want) {
            unsigned len = 1 + rng() % 16;
            uint32_t cost = 1u << (16 - len);
            if (cost >= room || counts[len - 1] == 255)
                break;
            room -= cost;
            counts[len - 1]++;
            total++;
        }
        tables.push_back(counts);
    }

    for (size_t t = 0; t < tables.size(); t++) {
        SCOPED_TRACE(::testing::Message() << "table " << t);
        const Counts &counts = tables[t];
        const CanonicalCode code = canonical(counts);
        const size_t n = code.code.size();
        ASSERT_GT(n, 0u);
        for (size_t i = 0; i < 256; i++)
            values[i] = static_cast<uint8_t>(i * 37 + 11);
        huffCreate(counts.data(), &table);

        std::vector<size_t> symbols;
        EntropyBits bits;
        for (int i = 0; i < 300; i++) {
            size_t s = i < static_cast<int>(n) ? static_cast<size_t>(i) : rng() % n;
            symbols.push_back(s);
            bits.put(code.code[s], code.length[s]);
        }
        feed(bits);
        size_t taken = 0;  // bits
        for (size_t s : symbols) {
            ASSERT_EQ(huffDecode(&table, values), values[s]) << "symbol " << s << ", length " << code.length[s];
            taken += code.length[s];
            // One octet ahead of the bits used, as a reader of single bits.
            ASSERT_EQ(wireUsed(), wireBytesFor(bits, 1 + (taken + 7) / 8)) << "after bit " << taken;
        }
        expectTrailer();
    }
}

// Bit patterns that no length of the table matches read 17 bits and give 0.
TEST_F(Huffman, UnmatchedPatternsTake17BitsAndGiveSymbolZero)
{
    struct Case {
        const char *name;
        Counts counts;
        bool overFull;         // built over the AC luminance table (K.5) first
        const char *stream;    // codes, then bits after each
        std::vector<int> expect;  // decoded symbols; -1 stands for values[0]
    };
    // values[0] is 0x5A so that a real match of the first symbol and the
    // no-match symbol 0 can be told apart.
    const Case cases[] = {
        {"one code of 1 bit: 0 matches", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, "0", {-1}},
        {"one code of 1 bit: 1 then 16 bits", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false,
         "1" "0000000000000000" "0", {0, -1}},
        {"all counts 0", Counts(16, 0), false,
         "00000000000000000" "11111111111111111" "01010101010101010", {0, 0, 0}},
        // Built with no codes over a table that had them: what were its
        // shortest and its longest codes match nothing.
        {"emptied: 0 then 16 bits", Counts(16, 0), true, "00" "000000000000000" "01" "111111111111111", {0, 0}},
        {"emptied: 1 then 16 bits", Counts(16, 0), true, "1111111111111111" "0" "1" "0000000000000000", {0, 0}},
        // 15 codes of lengths 1 to 15 leave 0xFFFE as the first 16-bit code;
        // three codes there overflow the last code to 0, so none matches.
        {"last code overflowing 16 bits", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}, false,
         "1111111111111110" "0" "0", {0, -1}},
        // A table that uses the all-ones code of 16 bits (which JPEG does not
        // allow): its last code 0xFFFF reads as "no codes of this length".
        {"last code 0xFFFF", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, false,
         "1111111111111110" "0" "1111111111111111" "0" "0", {0, 0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        table = HuffCodeTable{};
        if (c.overFull) {
            const Counts k5{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
            huffCreate(k5.data(), &table);
        }
        huffCreate(c.counts.data(), &table);
        values[0] = 0x5A;
        EntropyBits bits;
        bits.code(c.stream);
        feed(bits);
        for (int want : c.expect)
            EXPECT_EQ(huffDecode(&table, values), want < 0 ? values[0] : want);
        expectTrailer();
    }
}

// ---------------------------------------------------------------------------
// EXTEND

TEST(HuffExtend, WorkedValues)
{
    struct Case {
        uint16_t x;
        uint8_t s;
        int16_t value;
    };
    const Case cases[] = {
        {0, 1, -1},       {1, 1, 1},        {0, 2, -3},          {1, 2, -2},        {2, 2, 2},
        {3, 2, 3},        {0, 11, -2047},   {1023, 11, -1024},   {1024, 11, 1024},  {2047, 11, 2047},
        {0, 15, -32767},  {16383, 15, -16384}, {16384, 15, 16384}, {32767, 15, 32767},
        {5, 0, 5},        {0, 0, 0},        {3, 16, 3},          {0, 16, 0},        {40000, 16, -25536},
        {7, 255, 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(huffExtend(c.x, c.s), c.value) << "x " << c.x << " s " << int(c.s);
}

// Every size and every s-bit value against the definition: x below 2^(s-1)
// stands for x - (2^s - 1), the rest for themselves.
TEST(HuffExtend, EverySizeAndValue)
{
    for (unsigned s = 1; s <= 15; s++) {
        SCOPED_TRACE(s);
        for (uint32_t x = 0; x < (1u << s); x++) {
            const int32_t want = x < (1u << (s - 1)) ? static_cast<int32_t>(x) - ((1 << s) - 1)
                                                     : static_cast<int32_t>(x);
            ASSERT_EQ(huffExtend(static_cast<uint16_t>(x), static_cast<uint8_t>(s)), want) << "x " << x;
        }
    }
    // Sizes of 0 and above 15 extend nothing.
    for (unsigned s : {0u, 16u, 17u, 31u, 128u, 255u}) {
        SCOPED_TRACE(s);
        for (uint16_t x : {0, 1, 0x7FFF, 0x8000, 0xFFFF})
            EXPECT_EQ(huffExtend(x, static_cast<uint8_t>(s)), static_cast<int16_t>(x)) << "x " << x;
    }
}

}  // namespace
