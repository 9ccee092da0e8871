// Section 2 of src/vellox.cpp, the Huffman code tables: building them from
// the DHT counts, decoding symbols bit by bit through the entropy-mode
// reader, the standard's tables through the DHT reader, a proof by
// exhaustion that no accepted table makes a decode read outside its values;
// and EXTEND against the standard's value categories.
#include "vellox.cpp"
#include "internal_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bit_packer.h"
#include "byte_supplier.h"
#include "internal_streams.h"
#include "jpeg_facts.h"
#include "segment_builder.h"

using namespace vellox_test;

namespace {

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
    void feed(BitPacker bits)
    {
        bits.put(kTrailer, 16);
        in = TestInput();
        in.stream(bits.bytes());
        attachEntropyInput(TestInput::callback, &in);
    }

    // Wire bytes the reader has taken from the input so far.
    size_t wireUsed() const { return in.served() - lib::inBufLeft; }

    // Wire bytes that carry the first `octets` data octets of `bits` followed
    // by the trailer: a stuffed 0xFF takes its 0x00 along.
    static size_t wireBytesFor(BitPacker bits, size_t octets)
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
        BitPacker bits;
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
    BitPacker bits;
    std::vector<int> expect;
    for (size_t s = 0; s < k5.codes.size(); s++) {
        bits.code("0");
        expect.push_back(values[0]);
        if (k5.codes[s] >> (k5.sizes[s] - 1)) {  // a K.5 code starting with 1
            bits.put(k5.codes[s], k5.sizes[s]).put(0, 17 - k5.sizes[s]);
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
    BitPacker bits;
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
        Counts counts{};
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
        const size_t n = code.codes.size();
        ASSERT_GT(n, 0u);
        for (size_t i = 0; i < 256; i++)
            values[i] = static_cast<uint8_t>(i * 37 + 11);
        huffCreate(counts.data(), &table);

        std::vector<size_t> symbols;
        BitPacker bits;
        for (int i = 0; i < 300; i++) {
            size_t s = i < static_cast<int>(n) ? static_cast<size_t>(i) : rng() % n;
            symbols.push_back(s);
            bits.put(code.codes[s], code.sizes[s]);
        }
        feed(bits);
        size_t taken = 0;  // bits
        for (size_t s : symbols) {
            ASSERT_EQ(huffDecode(&table, values), values[s]) << "symbol " << s << ", length " << code.sizes[s];
            taken += code.sizes[s];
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
        {"all counts 0", Counts{}, false,
         "00000000000000000" "11111111111111111" "01010101010101010", {0, 0, 0}},
        // Built with no codes over a table that had them: what were its
        // shortest and its longest codes match nothing.
        {"emptied: 0 then 16 bits", Counts{}, true, "00" "000000000000000" "01" "111111111111111", {0, 0}},
        {"emptied: 1 then 16 bits", Counts{}, true, "1111111111111111" "0" "1" "0000000000000000", {0, 0}},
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
        BitPacker bits;
        bits.code(c.stream);
        feed(bits);
        for (int want : c.expect)
            EXPECT_EQ(huffDecode(&table, values), want < 0 ? values[0] : want);
        expectTrailer();
    }
}

// ---------------------------------------------------------------------------
// The standard's tables through the DHT reader

// Every code of the four tables read by the DHT reader. (Table K.3's codes
// one by one: Huffman.TypicalDCLuminanceTable.)
namespace {

// Every 16-bit pattern in turn, against the canonical code: a pattern that
// begins with a code yields its symbol and takes the code's bits; one that
// begins with none takes 17 bits (here a 0 after it) and yields 0. So a
// length without codes matches nothing, and no code matches at a length
// other than its own.
void expect_every_prefix_decodes(const Counts &counts, const HuffCodeTable *table, const uint8_t *values,
                                 const std::vector<uint8_t> &symbols)
{
    const CanonicalCode code = canonical(counts);
    BitPacker bits;
    std::vector<int> want;  // per pattern: the symbol, -1 for none
    for (uint32_t p = 0; p < 0x10000; p++) {
        int found = -1;
        for (size_t k = 0; k < code.codes.size() && found < 0; k++)
            if ((p >> (16 - code.sizes[k])) == code.codes[k])
                found = static_cast<int>(k);
        if (found >= 0) {
            bits.put(code.codes[static_cast<size_t>(found)], code.sizes[static_cast<size_t>(found)]);
            want.push_back(symbols[static_cast<size_t>(found)]);
        } else {
            bits.put(p, 16);
            bits.put(0, 1);
            want.push_back(0);
        }
    }
    bits.put(0xC35A, 16);
    startEntropyStream(bits.bytes());
    for (uint32_t p = 0; p < 0x10000; p++)
        ASSERT_EQ(huffDecode(table, values), want[p]) << "pattern " << p;
    EXPECT_EQ(getBits2(16), 0xC35A) << "every decode took exactly its code's bits";
}

}  // namespace

TEST(HuffmanTables, StandardTablesMatchTheCanonicalCodeAndDecodeEverySymbol)
{
    // All four in one segment, each to its own table.
    Bytes all;
    for (const HuffTable &t : standard_tables()) {
        Bytes p = dht_payload(t);
        all.insert(all.end(), p.begin(), p.end());
    }
    startStream(segment_body(all));
    ASSERT_EQ(readDHTSegment(), VELLOX_OK);
    ASSERT_EQ(lib::validHuffTables, 0x0F);

    const HuffCodeTable *tables[4] = {&lib::codeTable0, &lib::codeTable1, &lib::codeTable2, &lib::codeTable3};
    const uint8_t *values[4] = {lib::symbols0, lib::symbols1, lib::symbols2, lib::symbols3};
    for (size_t t = 0; t < 4; t++) {
        SCOPED_TRACE("table " + std::to_string(t));
        const HuffTable &std_table = standard_tables()[t];
        CanonicalCode code = canonical(std_table.counts);
        ASSERT_EQ(code.codes.size(), std_table.values.size());

        // Every 16-bit pattern: per length, exactly that length's codes
        // match, and lengths without codes match nothing.
        expect_every_prefix_decodes(std_table.counts, tables[t], values[t], std_table.values);

        // Every symbol's code, one after another, then a 16-bit tag: each
        // decode yields its symbol and takes exactly its code's bits.
        BitPacker bits;
        for (size_t s = 0; s < code.codes.size(); s++)
            bits.put(code.codes[s], code.sizes[s]);
        bits.put(0xC35A, 16);
        startEntropyStream(bits.bytes());
        for (size_t s = 0; s < code.codes.size(); s++)
            ASSERT_EQ(huffDecode(tables[t], values[t]), std_table.values[s]) << "symbol position " << s;
        EXPECT_EQ(getBits2(16), 0xC35A);
    }
}

// ---------------------------------------------------------------------------
// huffDecode never reads a value beyond the table's codes
//
// Why: codes that reach length L unmatched are, in exact integers, exactly
// those from the running code C(L) up to 2^L - 1 (by induction: a code passes
// length L - 1 when it is above that length's last code, so its extension is
// at least 2 (C(L-1) + n(L-1)) = C(L)). A code that matches at length L is
// therefore between C(L) and C(L) + n(L) - 1, and its value index,
// (codes of shorter lengths) + (code - C(L)), stays below the total. The
// 16-bit wrap of the running code cannot break this: a reached code is below
// 2^L, so C(L) is too and is stored exactly; only at length 16 can the last
// code pass 0xFFFF, and then it is stored as 0xFFFF (no codes) or wrapped
// below C(16), so nothing matches there and the decode ends in symbol 0.
//
// The test builds the model in exact integers and compares every decode of
// every code of every length, random bit strings, and codes that match
// nothing, for adversarial and random count patterns, with value arrays
// whose positions at and above the total hold a sentinel.

namespace {

constexpr uint8_t kSentinel = 0xFF;

struct Model {
    Counts counts;
    long long first[16];  // running code at each length, exact
    int before[16];       // codes of shorter lengths
    int total = 0;

    explicit Model(const Counts &c) : counts(c)
    {
        long long code = 0;
        int index = 0;
        for (int i = 0; i < 16; i++) {
            first[i] = code;
            before[i] = index;
            index += c[static_cast<size_t>(i)];
            code = (code + c[static_cast<size_t>(i)]) * 2;
        }
        total = index;
    }

    // Whether a code of length i + 1 matches: between the first and last
    // code of its length, except at length 16 when the last code does not
    // fit below 0xFFFF.
    bool matches(int i, long long r) const
    {
        int n = counts[static_cast<size_t>(i)];
        if (n == 0)
            return false;
        long long last = first[i] + n - 1;
        if (i == 15 && last >= 0xFFFF)
            return false;
        return r >= first[i] && r <= last;
    }

    // The decode of the bits from `bits[pos]` on: the value index (-1 for
    // no match) and the number of bits taken.
    std::pair<int, int> decode(const std::vector<uint8_t> &bits, size_t pos) const
    {
        long long r = 0;
        for (int i = 0; i < 16; i++) {
            r = r * 2 + bits[pos + static_cast<size_t>(i)];
            if (matches(i, r))
                return {before[i] + static_cast<int>(r - first[i]), i + 1};
        }
        return {-1, 17};
    }
};

struct Leaf {
    uint32_t code;
    int bits;
    int index;  // -1: no match, symbol 0 after 17 bits
};

// Every code that matches, at every length, and the codes of 16 bits that
// reach the end unmatched (all of them, or at most `unmatched_cap` spread
// over their range with both ends included), each with a 17th bit.
std::vector<Leaf> leaves(const Model &m, size_t unmatched_cap, std::mt19937 &rng)
{
    std::vector<Leaf> out;
    // The codes that reach each length form a few intervals; track them.
    std::vector<std::pair<long long, long long>> reached = {{0, 1}};  // length 1: 0 and 1
    for (int i = 0; i < 16; i++) {
        const int n = m.counts[static_cast<size_t>(i)];
        const long long first = m.first[i], last = first + n - 1;
        std::vector<std::pair<long long, long long>> unmatched;
        for (auto [lo, hi] : reached) {
            const long long a = std::max(lo, first), b = std::min(hi, last);
            if (n == 0 || a > b || !m.matches(i, a)) {
                unmatched.push_back({lo, hi});
                continue;
            }
            if (lo < a)
                unmatched.push_back({lo, a - 1});
            for (long long r = a; r <= b; r++)
                out.push_back({static_cast<uint32_t>(r), i + 1, m.before[i] + static_cast<int>(r - first)});
            if (b < hi)
                unmatched.push_back({b + 1, hi});
        }
        if (i == 15) {
            std::vector<uint32_t> ends;
            size_t count = 0;
            for (auto [lo, hi] : unmatched)
                count += static_cast<size_t>(hi - lo + 1);
            for (auto [lo, hi] : unmatched) {
                if (count <= unmatched_cap) {
                    for (long long r = lo; r <= hi; r++)
                        ends.push_back(static_cast<uint32_t>(r));
                } else {
                    ends.push_back(static_cast<uint32_t>(lo));
                    ends.push_back(static_cast<uint32_t>(hi));
                    std::uniform_int_distribution<long long> pick(lo, hi);
                    for (size_t j = 0; j < unmatched_cap / unmatched.size(); j++)
                        ends.push_back(static_cast<uint32_t>(pick(rng)));
                }
            }
            for (uint32_t r : ends) {
                out.push_back({r << 1, 17, -1});
                out.push_back({(r << 1) | 1, 17, -1});
            }
            break;
        }
        reached.clear();
        for (auto [lo, hi] : unmatched)
            reached.push_back({lo * 2, hi * 2 + 1});
    }
    return out;
}

// Decodes `leaves` as one stream through the bit reader in entropy mode
// with `table` and `values`, then random bits, then a tag; every result must
// agree with the model, and none may be the sentinel.
void check_decodes(const Model &m, const HuffCodeTable *table, const uint8_t *values,
                   const std::vector<Leaf> &lv, std::mt19937 &rng, const std::string &what)
{
    SCOPED_TRACE(what);
    std::vector<uint8_t> random_bits(2048 + 17);
    for (uint8_t &b : random_bits)
        b = static_cast<uint8_t>(rng() & 1);
    // Random strings are mostly zeros or mostly ones too: they walk the
    // shortest and the longest codes.
    for (size_t i = 0; i < 256; i++)
        random_bits[i] = 1;
    for (size_t i = 256; i < 512; i++)
        random_bits[i] = (rng() % 8) == 0;

    BitPacker bits;
    for (const Leaf &l : lv)
        bits.put(l.code, l.bits);
    std::vector<std::pair<int, int>> expected_random;
    size_t pos = 0;
    while (pos + 17 <= random_bits.size()) {
        auto d = m.decode(random_bits, pos);
        for (int b = 0; b < d.second; b++)
            bits.put(random_bits[pos + static_cast<size_t>(b)], 1);
        expected_random.push_back(d);
        pos += static_cast<size_t>(d.second);
    }
    bits.put(0xA55A, 16);
    startEntropyStream(bits.bytes());

    for (size_t n = 0; n < lv.size(); n++) {
        uint8_t v = huffDecode(table, values);
        ASSERT_NE(v, kSentinel) << "read past the codes: code " << lv[n].code << " of " << lv[n].bits << " bits";
        ASSERT_EQ(v, lv[n].index < 0 ? 0 : lv[n].index)
            << "code " << lv[n].code << " of " << lv[n].bits << " bits";
    }
    for (const auto &d : expected_random) {
        uint8_t v = huffDecode(table, values);
        ASSERT_NE(v, kSentinel) << "read past the codes on random bits";
        ASSERT_EQ(v, d.first < 0 ? 0 : d.first) << "random bits";
    }
    ASSERT_EQ(getBits2(16), 0xA55A) << "every decode took exactly its code's bits";
}

// Builds the table with huffCreate and checks it against the model. The
// value array holds each position's index below the total and the sentinel
// from the total on, for all 256 positions an index can name.
void check_pattern(const Counts &counts, size_t unmatched_cap, std::mt19937 &rng, const std::string &what)
{
    Model m(counts);
    ASSERT_LE(m.total, 255);
    HuffCodeTable table;
    huffCreate(counts.data(), &table);
    uint8_t values[256];
    for (int k = 0; k < 256; k++)
        values[k] = k < m.total ? static_cast<uint8_t>(k) : kSentinel;
    std::vector<Leaf> lv = leaves(m, unmatched_cap, rng);
    check_decodes(m, &table, values, lv, rng, what);
}

std::string describe(const Counts &c)
{
    std::string s = "counts";
    for (uint8_t n : c)
        s += " " + std::to_string(n);
    return s;
}

Counts chain_to_15(uint8_t at16)
{
    Counts c{};
    for (int i = 0; i < 15; i++)
        c[static_cast<size_t>(i)] = 1;
    c[15] = at16;
    return c;
}

}  // namespace

TEST(HuffDecodeBound, AdversarialAcPatterns)
{
    std::mt19937 rng(1);
    std::vector<Counts> patterns = {
        Counts{},                                             // no codes: 17 bits, symbol 0
        Counts{1},                                            // one code of length 1
        Counts{255},                                          // oversubscribed at length 1
        Counts{2, 4, 8, 16, 32, 64, 129},                     // oversubscribed at every length
        Counts{0, 0, 0, 0, 0, 0, 0, 255},                     // 255 of 256 codes of length 8
        Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255},  // all at length 16
        Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255},     // all at length 15
        Counts{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254},  // half the space, then length 16
        chain_to_15(0),    // 15 codes, 1111111111111111x matches nothing
        chain_to_15(1),    // last code of length 16 is 0xFFFE
        chain_to_15(2),    // last code 0xFFFF: stored as "no codes"
        chain_to_15(3),    // last code wraps to 0
        chain_to_15(240),  // wraps far
        Counts{128, 0, 0, 0, 0, 0, 0, 0, 0, 127},            // running code wraps 16 bits at length 10
        Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 128},  // lengths 15 and 16 only
        // Running code 65534 at length 16 after codes of lengths 1 to 8 and
        // 15: its last code, 65653, wraps to 117 and nothing matches there.
        Counts{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 127, 120},
        standard_tables()[2].counts,
        standard_tables()[3].counts,
    };
    for (const Counts &c : patterns)
        check_pattern(c, 4096, rng, describe(c));

    // The chains do reach the two ways a last code of length 16 can fail to
    // fit: exactly 0xFFFF, and wrapped below the first code.
    // The chains' codes of 16 bits start at 65534 (fifteen 1s, then 0). With
    // one such code it decodes; with two the last is 0xFFFF and with three
    // it wraps past it, and either way the length counts as having no codes:
    // 65534 then matches nothing.
    uint8_t values[256];
    for (int k = 0; k < 256; k++)
        values[k] = static_cast<uint8_t>(k + 1);
    HuffCodeTable t;
    huffCreate(chain_to_15(1).data(), &t);
    expectDecode(&t, values, 65534, 16, 16);
    expectDecode(&t, values, 0xFFFF * 2, 17, 0);
    for (const uint8_t at16 : {2, 3}) {
        SCOPED_TRACE(::testing::Message() << "codes of 16 bits: " << int{at16});
        huffCreate(chain_to_15(at16).data(), &t);
        expectDecode(&t, values, 65534u * 2, 17, 0);
        expectDecode(&t, values, 65534u * 2 + 1, 17, 0);
        expectDecode(&t, values, 0b1111110, 7, 7);  // the chain itself still decodes
    }
}

TEST(HuffDecodeBound, AdversarialDcPatterns)
{
    std::mt19937 rng(2);
    std::vector<Counts> patterns = {
        Counts{},
        Counts{1},
        Counts{12},
        Counts{2, 2, 2, 2, 2, 2},
        Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
        Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
        Counts{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        Counts{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1},
        Counts{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11},
        standard_tables()[0].counts,
        standard_tables()[1].counts,
    };
    for (const Counts &c : patterns)
        check_pattern(c, 4096, rng, describe(c));
}

TEST(HuffDecodeBound, RandomPatterns)
{
    std::mt19937 rng(3);
    auto random_counts = [&](int max_total, int style) {
        Counts c{};
        int total = static_cast<int>(rng() % static_cast<unsigned>(max_total + 1));
        if (style == 0) {
            // Spread over all lengths.
            for (int n = 0; n < total; n++)
                c[rng() % 16]++;
        } else if (style == 1) {
            // Crowded into two or three lengths, long ones favoured.
            int lengths[3] = {static_cast<int>(rng() % 16), static_cast<int>(8 + rng() % 8),
                              static_cast<int>(12 + rng() % 4)};
            for (int n = 0; n < total; n++)
                c[static_cast<size_t>(lengths[rng() % 3])]++;
        } else {
            // A complete code grown by splitting leaves, then one code more
            // or one less.
            std::vector<int> lens = {1, 1};
            while (static_cast<int>(lens.size()) < std::max(total, 2)) {
                size_t at = rng() % lens.size();
                if (lens[at] == 16)
                    continue;
                int l = ++lens[at];
                lens.push_back(l);
            }
            for (int l : lens)
                c[static_cast<size_t>(l - 1)]++;
            int sum = 0;
            for (uint8_t n : c)
                sum += n;
            size_t tweak = rng() % 16;
            if (rng() & 1) {
                if (c[tweak] > 0)
                    c[tweak]--;
            } else if (sum < max_total) {
                c[tweak]++;
            }
            while (true) {  // keep within the class's limit
                sum = 0;
                for (uint8_t n : c)
                    sum += n;
                if (sum <= max_total)
                    break;
                for (uint8_t &n : c)
                    if (n) {
                        n--;
                        break;
                    }
            }
        }
        return c;
    };
    for (int n = 0; n < 300; n++) {
        Counts dc = random_counts(12, n % 3);
        check_pattern(dc, 64, rng, "DC " + describe(dc));
        Counts ac = random_counts(255, n % 3);
        check_pattern(ac, 64, rng, "AC " + describe(ac));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The same through the DHT reader and the decoder's own 16-byte DC arrays:
// every DC table the reader accepts, filled to its limit of 12 codes.
TEST(HuffDecodeBound, DcTablesInTheDecodersOwnArrays)
{
    std::mt19937 rng(4);
    std::vector<Counts> patterns = {
        Counts{12}, Counts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
        Counts{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}, Counts{0, 1, 5, 1, 1, 1, 1, 1, 1}, Counts{}};
    for (const Counts &c : patterns) {
        Model m(c);
        Bytes vals;
        for (int k = 0; k < m.total; k++)
            vals.push_back(static_cast<uint8_t>(k));
        startStream(segment_body(cat({dht_payload(0x00, c, vals), dht_payload(0x01, c, vals)})));
        ASSERT_EQ(readDHTSegment(), VELLOX_OK);
        for (int k = m.total; k < 16; k++)
            lib::symbols0[k] = lib::symbols1[k] = kSentinel;
        std::vector<Leaf> lv = leaves(m, 4096, rng);
        check_decodes(m, &lib::codeTable0, lib::symbols0, lv, rng, "DC 0 " + describe(c));
        check_decodes(m, &lib::codeTable1, lib::symbols1, lv, rng, "DC 1 " + describe(c));
    }
}
// ---------------------------------------------------------------------------
// EXTEND (ITU-T T.81, Figure F.12): the s additional bits that follow a
// size s become the value they code. Held against the other side of the
// standard, the categories of Table F.1 and how an encoder writes a value's
// bits (F.1.2.1), not against the procedure restated.

// The values size s codes: Table F.1 for sizes 1 to 11, continued to 15 by
// Table H.2. Size s codes -high to -low and low to high.
struct Category {
    unsigned s;
    int32_t low, high;
};
const Category kCategories[] = {
    {1, 1, 1},          {2, 2, 3},          {3, 4, 7},          {4, 8, 15},         {5, 16, 31},
    {6, 32, 63},        {7, 64, 127},       {8, 128, 255},      {9, 256, 511},      {10, 512, 1023},
    {11, 1024, 2047},   {12, 2048, 4095},   {13, 4096, 8191},   {14, 8192, 16383},  {15, 16384, 32767},
};

// The bits an encoder appends for value v of size s (F.1.2.1): the s low
// bits of v if v is positive, of v - 1 if it is negative.
uint16_t additionalBits(int32_t v, unsigned s)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << s) - 1));
}

// Worked values. Size 2 codes -3, -2, 2, 3 as 00, 01, 10, 11; size 11's
// patterns run from 0 (-2047) through 1023 (-1024) to 1024 and 2047. Sizes 0
// and above 15 leave x as it is (16 and more have no additional bits).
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

// Every value of every size, written as an encoder writes it, comes back;
// and the values of a size use each s-bit pattern once, so every pattern is
// covered. The category's bounds: pattern 0 is -high, pattern `low` is low,
// and every pattern below `low` is negative.
TEST(HuffExtend, EverySizeAndValue)
{
    for (const Category &k : kCategories) {
        SCOPED_TRACE(::testing::Message() << "size " << k.s);
        const uint8_t s = static_cast<uint8_t>(k.s);
        EXPECT_EQ(huffExtend(0, s), -k.high);
        EXPECT_EQ(huffExtend(static_cast<uint16_t>(k.low), s), k.low);
        std::vector<bool> seen(size_t{1} << k.s);
        for (int32_t v = -k.high; v <= k.high; v++) {
            if (v > -k.low && v < k.low)
                continue;  // another size codes these
            const uint16_t bits = additionalBits(v, k.s);
            ASSERT_FALSE(seen[bits]) << "pattern " << bits << " codes two values";
            seen[bits] = true;
            ASSERT_EQ(huffExtend(bits, s), v) << "pattern " << bits;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
    }
    // Sizes of 0 and above 15 extend nothing.
    for (unsigned s : {0u, 16u, 17u, 31u, 128u, 255u}) {
        SCOPED_TRACE(s);
        for (uint16_t x : {0, 1, 0x7FFF, 0x8000, 0xFFFF})
            EXPECT_EQ(huffExtend(x, static_cast<uint8_t>(s)), static_cast<int16_t>(x)) << "x " << x;
    }
}

}  // namespace
