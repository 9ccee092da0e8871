// Section 3 of src/vellox.cpp, the table segments: the DHT, DQT and DRI
// readers, what a failing reader leaves behind, and the quantisation entries
// prescaled as they are read (the factors in zigzag order, the one home of
// the zigzag and prescale checks).
//
// The library is compiled into this program, so its internal state is in
// reach. Expected values come from the format's rules and from independent
// computations here (the prescale factors from their cosine formula, the
// zigzag from its definition), not from the code under test.

#include "vellox.cpp"
#include "internal_reads.h"
#include "internal_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "segment_builder.h"

using namespace vellox_test;

// ---------------------------------------------------------------------------
// Table segments: what a failing reader leaves behind

class TableSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Known contents, so that what a reader writes and what it leaves
        // alone both show.
        std::memset(&lib::codeTable0, 0x5A, sizeof lib::codeTable0);
        std::memset(&lib::codeTable1, 0x5A, sizeof lib::codeTable1);
        std::memset(&lib::codeTable3, 0x5A, sizeof lib::codeTable3);
        std::memset(lib::symbols0, 0xEE, sizeof lib::symbols0);
        std::memset(lib::symbols1, 0xEE, sizeof lib::symbols1);
        std::memset(lib::symbols3, 0xEE, sizeof lib::symbols3);
        for (int16_t &q : lib::quant0)
            q = 0x1234;
        for (int16_t &q : lib::quant1)
            q = 0x1234;
    }

    static bool all_bytes(const void *p, size_t n, uint8_t v)
    {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        return std::all_of(b, b + n, [v](uint8_t x) { return x == v; });
    }
};

TEST_F(TableSegments, DhtTableThatFailsItsLengthKeepsItsBitAndValuesButNotItsCodeTable)
{
    const HuffTable &ac1 = standard_tables()[3];
    Bytes payload = dht_payload(ac1);                    // 17 + 162 bytes
    startStream(cat({segment_body(static_cast<uint16_t>(payload.size() + 1), payload), {0x99}}));
    EXPECT_EQ(readDHTSegment(), VELLOX_DHT_BAD_LENGTH);
    EXPECT_EQ(lib::validHuffTables, 0x08);
    EXPECT_TRUE(std::equal(ac1.values.begin(), ac1.values.end(), lib::symbols3)) << "values stored";
    EXPECT_TRUE(all_bytes(&lib::codeTable3, sizeof lib::codeTable3, 0x5A)) << "code table not rebuilt";
    // The table was read in full, one byte past the segment.
    EXPECT_EQ(nextHeaderByte(), 0x99);
}

TEST_F(TableSegments, DhtTableWithTooManyCodesKeepsItsBitButReadsNoValues)
{
    startStream(cat({segment_body(dht_payload(0x01, Counts{0, 13}, Bytes(13, 0x07))), {}}));
    EXPECT_EQ(readDHTSegment(), VELLOX_DHT_TOO_MANY_CODES);
    EXPECT_EQ(lib::validHuffTables, 0x02);
    EXPECT_TRUE(all_bytes(lib::symbols1, sizeof lib::symbols1, 0xEE));
    EXPECT_TRUE(all_bytes(&lib::codeTable1, sizeof lib::codeTable1, 0x5A));
    EXPECT_EQ(nextHeaderByte(), 0x07) << "the values are next";
}

TEST_F(TableSegments, DhtBadSelectorSetsNoBit)
{
    startStream(segment_body(dht_payload(0x12, Counts{1}, {0})));
    EXPECT_EQ(readDHTSegment(), VELLOX_DHT_BAD_SELECTOR);
    EXPECT_EQ(lib::validHuffTables, 0);
}

TEST_F(TableSegments, EarlierTablesOfAFailingSegmentStayDefined)
{
    const HuffTable &dc0 = standard_tables()[0];
    startStream(segment_body(cat({dht_payload(dc0), dht_payload(0x01, Counts{0, 13}, Bytes(13, 0))})));
    EXPECT_EQ(readDHTSegment(), VELLOX_DHT_TOO_MANY_CODES);
    EXPECT_EQ(lib::validHuffTables, 0x03);
    EXPECT_TRUE(std::equal(dc0.values.begin(), dc0.values.end(), lib::symbols0));
    // Built: one 2-bit code, 00, and five of 3 bits, 010 to 110.
    expectDecode(&lib::codeTable0, lib::symbols0, 0b00, 2, dc0.values[0]);
    expectDecode(&lib::codeTable0, lib::symbols0, 0b010, 3, dc0.values[1]);
    expectDecode(&lib::codeTable0, lib::symbols0, 0b110, 3, dc0.values[5]);
}

TEST_F(TableSegments, DqtTableThatOverrunsItsSegmentIsStoredAndPrescaled)
{
    startStream(cat({segment_body(66, dqt_payload(1, 2)), {0x99}}));
    EXPECT_EQ(readDQTSegment(), VELLOX_DQT_TABLE_OVERRUN);
    EXPECT_EQ(lib::validQuantTables, 0x02);
    EXPECT_EQ(lib::quant1[0], (128 * 2 + 4) >> 3);
    EXPECT_EQ(lib::quant1[63], (10 * 2 + 4) >> 3);
    EXPECT_EQ(nextHeaderByte(), 0x99) << "65 bytes read, the length field allowed 64";
}

TEST_F(TableSegments, DqtBadSelectorAfterAGoodTable)
{
    startStream(segment_body(cat({dqt_payload(0, 3), dqt_payload(2, 3)})));
    EXPECT_EQ(readDQTSegment(), VELLOX_DQT_BAD_SELECTOR);
    EXPECT_EQ(lib::validQuantTables, 0x01);
    EXPECT_EQ(lib::quant0[0], (128 * 3 + 4) >> 3);
    EXPECT_EQ(lib::quant1[0], 0x1234);
}

TEST_F(TableSegments, EmptySegmentsDefineNothing)
{
    startStream(cat({segment_body({}), segment_body({})}));
    EXPECT_EQ(readDHTSegment(), VELLOX_OK);
    EXPECT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::validHuffTables, 0);
    EXPECT_EQ(lib::validQuantTables, 0);
}

TEST_F(TableSegments, RestartIntervalIsReplacedAndABadLengthReadsNoInterval)
{
    startStream(cat({segment_body({0x00, 0x05}), segment_body({0x01, 0x00}), segment_body(5, {0x12, 0x34, 0x56})}));
    EXPECT_EQ(readDRISegment(), VELLOX_OK);
    EXPECT_EQ(lib::restartInterval, 5);
    EXPECT_EQ(readDRISegment(), VELLOX_OK);
    EXPECT_EQ(lib::restartInterval, 256);
    EXPECT_EQ(readDRISegment(), VELLOX_DRI_BAD_LENGTH);
    EXPECT_EQ(lib::restartInterval, 256);
    EXPECT_EQ(nextHeaderByte(), 0x12);
}

// The reset clears the masks and the restart interval, never the tables.
TEST_F(TableSegments, ResetClearsTheMasksButNotTheTables)
{
    vellox_image_desc d;
    ASSERT_EQ(decodeInit(JpegBuilder().soi().dqt(0, 7).dqt(1, 9).dht_standard().dri(3).sof0(8, 8, ycc())
                              .sos(scan_ycc()).data(),
                          &d),
              VELLOX_OK);
    EXPECT_EQ(lib::validHuffTables, 0x0F);
    EXPECT_EQ(lib::validQuantTables, 0x03);
    EXPECT_EQ(lib::restartInterval, 3);

    HuffCodeTable tabs[4] = {lib::codeTable0, lib::codeTable1, lib::codeTable2, lib::codeTable3};
    int16_t q0[64], q1[64];
    std::memcpy(q0, lib::quant0, sizeof q0);
    std::memcpy(q1, lib::quant1, sizeof q1);

    startStream({});
    EXPECT_EQ(lib::validHuffTables, 0);
    EXPECT_EQ(lib::validQuantTables, 0);
    EXPECT_EQ(lib::restartInterval, 0);
    EXPECT_EQ(std::memcmp(&tabs[0], &lib::codeTable0, sizeof tabs[0]), 0);
    EXPECT_EQ(std::memcmp(&tabs[3], &lib::codeTable3, sizeof tabs[3]), 0);
    EXPECT_EQ(std::memcmp(q0, lib::quant0, sizeof q0), 0);
    EXPECT_EQ(std::memcmp(q1, lib::quant1, sizeof q1), 0);
    // That a second image then finds none of them is checked through the
    // public interface (headers_test, LaterDecode).
}

// ---------------------------------------------------------------------------
// Prescaled quantisation entries

// round(128 a(u) a(v)), a(0) = 1, a(n) = sqrt(2) cos(n pi / 16).
static int prescale_factor(int natural)
{
    const double pi = std::acos(-1.0);
    auto a = [pi](int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * pi / 16.0); };
    return static_cast<int>(std::lround(128.0 * a(natural / 8) * a(natural % 8)));
}

// (f * e + 4) / 8 rounded down, cut to 16 bits as two's complement.
static int16_t prescaled(int f, int16_t e)
{
    long long p = static_cast<long long>(f) * e + 4;
    long long q = p >= 0 ? p / 8 : -((-p + 7) / 8);
    return static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
}

TEST(Prescale, FactorsFollowTheCosineFormulaInZigzagOrder)
{
    const std::array<uint8_t, 64> zz = zigzag();
    // The zigzag of T.81 Figure A.6 starts 0, 1, 8, 16, 9, 2 and ends at 63.
    ASSERT_EQ(zz[1], 1);
    ASSERT_EQ(zz[2], 8);
    ASSERT_EQ(zz[3], 16);
    ASSERT_EQ(zz[5], 2);
    ASSERT_EQ(zz[63], 63);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(kPrescale[k], prescale_factor(zz[static_cast<size_t>(k)])) << "zigzag position " << k;
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(kZigzagOrder[k], zz[static_cast<size_t>(k)]) << "zigzag position " << k;
}

TEST(Prescale, EntriesAreMultipliedByTheFactorsWhenRead)
{
    const std::array<uint8_t, 64> zz = zigzag();
    std::mt19937 rng(7);
    struct Case {
        const char *name;
        uint8_t pq_tq;
        std::vector<uint16_t> entries;
    };
    std::vector<Case> cases;
    cases.push_back({"all 1, 8-bit", 0x00, std::vector<uint16_t>(64, 1)});
    cases.push_back({"all 255, 8-bit, table 1", 0x01, std::vector<uint16_t>(64, 255)});
    cases.push_back({"all 65535 (-1), 16-bit", 0x10, std::vector<uint16_t>(64, 65535)});
    cases.push_back({"all 1065, 16-bit", 0x11, std::vector<uint16_t>(64, 1065)});
    cases.push_back({"all 1066, 16-bit", 0x10, std::vector<uint16_t>(64, 1066)});
    cases.push_back({"all 32768, precision nibble 15", 0xF1, std::vector<uint16_t>(64, 32768)});
    std::vector<uint16_t> r8(64), r16(64);
    for (int k = 0; k < 64; k++) {
        r8[static_cast<size_t>(k)] = static_cast<uint16_t>(rng() & 0xFF);
        r16[static_cast<size_t>(k)] = static_cast<uint16_t>(rng() & 0xFFFF);
    }
    cases.push_back({"random, 8-bit", 0x00, r8});
    cases.push_back({"random, 16-bit", 0x21, r16});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startStream(segment_body(dqt_payload(c.pq_tq, c.entries)));
        ASSERT_EQ(readDQTSegment(), VELLOX_OK);
        const int16_t *table = (c.pq_tq & 0x0F) ? lib::quant1 : lib::quant0;
        for (int k = 0; k < 64; k++) {
            int f = prescale_factor(zz[static_cast<size_t>(k)]);
            int16_t e = static_cast<int16_t>(c.entries[static_cast<size_t>(k)]);
            ASSERT_EQ(table[k], prescaled(f, e)) << "zigzag position " << k;
        }
    }
}

TEST(Prescale, SpotValues)
{
    // Quantiser 1: 16 at position 0, 1 at position 63. 255 at position 4
    // (factor 246): 7841. 65535 is -1: -16 at position 0. 1065 at factor 246
    // is the largest that does not wrap; 1066 wraps.
    startStream(segment_body(dqt_payload(0x00, std::vector<uint16_t>(64, 1))));
    ASSERT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::quant0[0], 16);
    EXPECT_EQ(lib::quant0[63], 1);

    std::vector<uint16_t> e(64, 1);
    e[4] = 255;
    startStream(segment_body(dqt_payload(0x00, e)));
    ASSERT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::quant0[4], 7841);

    e.assign(64, 1);
    e[0] = 65535;
    e[4] = 1065;
    e[1] = 1066;  // factor 178: no wrap there
    startStream(segment_body(dqt_payload(0x10, e)));
    ASSERT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::quant0[0], -16);
    EXPECT_EQ(lib::quant0[4], 32749);
    EXPECT_EQ(lib::quant0[1], (178 * 1066 + 4) >> 3);
    e[4] = 1066;
    startStream(segment_body(dqt_payload(0x10, e)));
    ASSERT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::quant0[4], 32780 - 65536);

    // A second table 0 replaces the first, entries and prescale alike.
    startStream(segment_body(cat({dqt_payload(0x00, std::vector<uint16_t>(64, 1)), dqt_payload(0x00, std::vector<uint16_t>(64, 2))})));
    ASSERT_EQ(readDQTSegment(), VELLOX_OK);
    EXPECT_EQ(lib::quant0[0], 32);
}

