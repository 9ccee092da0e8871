// The header machinery from the inside: the marker walk and the start-of-image
// search, the table readers and what they leave behind when they fail, the
// prescaled quantisation entries, the code tables of the standard Huffman
// tables, the MCU count of the largest frames, and a proof by exhaustion that
// no accepted Huffman table makes a decode read outside its values.
//
// The library is compiled into this program, so its internal state is in
// reach. Expected values come from the format's rules and from independent
// computations here (the canonical code construction of ITU-T T.81 Annex C,
// the prescale factors from their cosine formula), not from the code under
// test.

#include "vellox.cpp"
#include "internal_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "segment_builder.h"

using namespace vellox_test;

namespace hdr {

// ---------------------------------------------------------------------------
// Feeding the decoder from memory

struct Feed {
    Bytes bytes;
    size_t pos = 0;
    size_t calls = 0;
};
Feed feed;

uint8_t supply(uint8_t *dst, uint8_t requested, uint8_t *delivered, void *)
{
    feed.calls++;
    size_t n = std::min<size_t>(requested, feed.bytes.size() - feed.pos);
    if (n)
        std::memcpy(dst, feed.bytes.data() + feed.pos, n);
    feed.pos += n;
    *delivered = static_cast<uint8_t>(n);
    return 0;
}

// Resets the decoder over `bytes` as vellox_decode_init's first stage does:
// afterwards the reader is in marker mode with the first byte in its
// look-ahead.
void start(const Bytes &bytes)
{
    feed = Feed{bytes, 0, 0};
    g_pNeedBytesCallback = supply;
    g_pCallback_data = nullptr;
    gCallbackStatus = 0;
    gReduce = 0;
    init();
}

// The same, then switched to entropy mode as after a scan header.
void start_entropy(const Bytes &bytes)
{
    start(bytes);
    fixInBuffer();
}

// Bytes taken from the stream so far, the look-ahead byte included.
size_t taken() { return feed.pos - gInBufLeft; }

// vellox_decode_init over a whole stream.
vellox_status decode_init(const Bytes &bytes, vellox_image_desc *desc)
{
    feed = Feed{bytes, 0, 0};
    return vellox_decode_init(desc, supply, nullptr, 0);
}

Bytes valid_444()
{
    return JpegBuilder().soi().dqt(0).dqt(1).dht_standard().sof0(8, 8, ycc()).sos(scan_ycc())
        .flat_mcus(1, 1, 2).eoi().data();
}

// A segment as its reader sees it: the length field and the payload.
Bytes body(uint16_t length, const Bytes &payload)
{
    Bytes b;
    put16(b, length);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes body(const Bytes &payload) { return body(static_cast<uint16_t>(payload.size() + 2), payload); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------
// The canonical code of ITU-T T.81 Annex C, built in exact integers: for each
// symbol position its code and length.

struct CanonicalCode {
    std::vector<uint32_t> codes;
    std::vector<int> sizes;
};

CanonicalCode canonical(const Counts &counts)
{
    CanonicalCode c;
    for (int len = 1; len <= 16; len++)
        for (int n = 0; n < counts[static_cast<size_t>(len - 1)]; n++)
            c.sizes.push_back(len);
    uint32_t code = 0;
    size_t k = 0;
    int si = c.sizes.empty() ? 0 : c.sizes[0];
    c.codes.resize(c.sizes.size());
    while (k < c.sizes.size()) {
        while (k < c.sizes.size() && c.sizes[k] == si)
            c.codes[k++] = code++;
        if (k == c.sizes.size())
            break;
        do {
            code <<= 1;
            si++;
        } while (c.sizes[k] != si);
    }
    return c;
}

// Decodes one symbol from `length` bits (the low bits of `code`) followed
// by a tag, through the bit reader in entropy mode: the symbol must be
// `symbol` and exactly `length` bits must be taken. A pattern that matches
// no code is given as 17 bits; it yields 0.
void expect_decode(const HuffCodeTable *table, const uint8_t *values, uint32_t code, int length, uint8_t symbol)
{
    BitPacker bits;
    bits.put(code, length);
    bits.put(0xA55A, 16);
    start_entropy(bits.finish());
    EXPECT_EQ(huffDecode(table, values), symbol) << "code " << code << " of " << length << " bits";
    EXPECT_EQ(getBits2(16), 0xA55A) << "code " << code << " of " << length << " bits: wrong number of bits taken";
}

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
    start_entropy(bits.finish());
    for (uint32_t p = 0; p < 0x10000; p++)
        ASSERT_EQ(huffDecode(table, values), want[p]) << "pattern " << p;
    EXPECT_EQ(getBits2(16), 0xC35A) << "every decode took exactly its code's bits";
}

}  // namespace hdr

using namespace hdr;

// ---------------------------------------------------------------------------
// The start-of-image search

TEST(SoiSearch, FoundWithItsFFAtOffsets0To4095Only)
{
    struct Case {
        size_t offset;  // of the 0xFF of FF D8
        vellox_status expected;
    };
    const Case cases[] = {{0, VELLOX_OK},    {1, VELLOX_OK},    {2, VELLOX_OK},     {1000, VELLOX_OK},
                          {4094, VELLOX_OK}, {4095, VELLOX_OK}, {4096, VELLOX_NO_SOI}, {5000, VELLOX_NO_SOI}};
    for (const Case &c : cases) {
        SCOPED_TRACE("FF D8 at offset " + std::to_string(c.offset));
        Bytes stream(c.offset, 0x00);
        stream.insert(stream.end(), {0xFF, 0xD8, 0xFF, 0xE0});
        stream.insert(stream.end(), 8000, 0x00);
        start(stream);
        EXPECT_EQ(locateSOIMarker(), c.expected);
        if (c.expected == VELLOX_OK) {
            // The next byte to be read is the one after D8.
            EXPECT_EQ(getBits1(8), 0xFF);
            EXPECT_EQ(getBits1(8), 0xE0);
        } else {
            // Two bytes, 4095 more, and the look-ahead: nothing beyond.
            EXPECT_EQ(taken(), 4098u);
        }
    }
}

TEST(SoiSearch, WhatFollowsTheStartOfImage)
{
    struct Case {
        const char *name;
        Bytes stream;
        vellox_status expected;
        int next;  // the byte read next after success
    };
    const Case cases[] = {
        {"FF D8 first, followed by 00", {0xFF, 0xD8, 0x00, 0x11}, VELLOX_OK, 0x00},
        {"FF D8 first, followed by nothing", {0xFF, 0xD8}, VELLOX_OK, 0xFF},
        {"FF D8 later, followed by 00", {0x00, 0xFF, 0xD8, 0x00, 0xFF, 0xD8, 0xFF}, VELLOX_NO_SOI, -1},
        {"FF D8 later, followed by FF", {0x00, 0xFF, 0xD8, 0xFF, 0xDB}, VELLOX_OK, 0xFF},
        {"FF D9 as the first two bytes is passed over", {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xC4}, VELLOX_OK, 0xFF},
        {"FF D9 at offset 1 ends the search", {0x00, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF}, VELLOX_NO_SOI, -1},
        {"FF D9 at offset 2 ends the search", {0x00, 0x00, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF}, VELLOX_NO_SOI, -1},
        {"fill bytes before D8", {0x00, 0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0x01}, VELLOX_OK, 0xFF},
        {"empty input", {}, VELLOX_NO_SOI, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.stream);
        EXPECT_EQ(locateSOIMarker(), c.expected);
        if (c.next >= 0) {
            EXPECT_EQ(getBits1(8), c.next);
        }
    }
}

TEST(SoiSearch, EmptyInputEndsAtTheSecondEndOfDataPair)
{
    // The end-of-data bytes FF D9 FF D9 ...: the first pair only starts the
    // search, the second pair ends it. Each of those four bytes and the
    // look-ahead behind them asks the callback once.
    start({});
    EXPECT_EQ(locateSOIMarker(), VELLOX_NO_SOI);
    EXPECT_EQ(feed.calls, 5u);
}

// ---------------------------------------------------------------------------
// The marker walk

TEST(MarkerWalk, NextMarkerPassesOverStrayBytesPairsAndFill)
{
    struct Case {
        Bytes stream;
        uint8_t code;
    };
    const Case cases[] = {
        {{0xFF, 0xC4}, 0xC4},
        {{0x12, 0x34, 0xFF, 0xDB}, 0xDB},
        {{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xC0}, 0xC0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xDA}, 0xDA},
        {{0x00, 0xFF, 0x00, 0x55, 0xFF, 0xFF, 0x00, 0xFF, 0x01}, 0x01},
        {{}, 0xD9},  // the end-of-data bytes read as EOI
    };
    for (const Case &c : cases) {
        start(c.stream);
        EXPECT_EQ(nextMarker(), c.code);
    }
}

TEST(MarkerWalk, SkippedSegmentsNeedALengthOfAtLeastTwo)
{
    // Every code that the walk skips: the reserved ones, DNL, APP0 to APP15
    // (APP0 and APP14 are read on the way), JPG0 to JPG13 and COM.
    std::vector<uint8_t> skipped = {0x02, 0x03, 0x50, 0xBF, 0xDC};
    for (int c = 0xE0; c <= 0xFE; c++)
        skipped.push_back(static_cast<uint8_t>(c));
    for (uint8_t code : skipped) {
        SCOPED_TRACE("marker " + std::to_string(code));
        for (uint16_t length : {0, 1}) {
            start({0xFF, code, 0, static_cast<uint8_t>(length), 0xFF, 0xC0});
            uint8_t marker = 0x77;
            EXPECT_EQ(processMarkers(&marker), VELLOX_SEGMENT_BAD_LENGTH) << "length " << length;
            EXPECT_EQ(marker, 0x77) << "the out value is not written on failure";
        }
        // Length 2 skips nothing; length 4 skips exactly two bytes, even a
        // marker among them.
        start({0xFF, code, 0x00, 0x02, 0xFF, 0xC0});
        uint8_t marker = 0;
        EXPECT_EQ(processMarkers(&marker), VELLOX_OK);
        EXPECT_EQ(marker, 0xC0);
        start({0xFF, code, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xC1});
        EXPECT_EQ(processMarkers(&marker), VELLOX_OK);
        EXPECT_EQ(marker, 0xC1);
    }
}

TEST(MarkerWalk, StopsAtFramesImageAndScanMarkersAndRefusesTheRest)
{
    for (int code = 0x01; code <= 0xFE; code++) {
        SCOPED_TRACE("marker " + std::to_string(code));
        // Behind the marker: a length of 2 for the segment that the walk might
        // skip, then SOF15 as a stop that no listed case hands back.
        start({0xFF, static_cast<uint8_t>(code), 0x00, 0x02, 0xFF, 0xCF});
        uint8_t marker = 0x77;
        vellox_status s = processMarkers(&marker);
        const bool stops = (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) ||
                           code == 0xD8 || code == 0xD9 || code == 0xDA;
        if (code == 0x01 || code == 0xC8 || (code >= 0xD0 && code <= 0xD7)) {
            EXPECT_EQ(s, VELLOX_UNEXPECTED_MARKER);
        } else if (code == 0xCC) {
            EXPECT_EQ(s, VELLOX_ARITHMETIC_CODING);
        } else if (code == 0xDE || code == 0xDF) {
            EXPECT_EQ(s, VELLOX_UNSUPPORTED_FRAME);  // DHP, EXP: hierarchical
        } else if (stops) {
            EXPECT_EQ(s, VELLOX_OK);
            EXPECT_EQ(marker, code);
        } else if (code == 0xC4) {
            EXPECT_EQ(s, VELLOX_OK);  // an empty DHT segment
            EXPECT_EQ(marker, 0xCF);
        } else if (code == 0xDB) {
            EXPECT_EQ(s, VELLOX_OK);  // an empty DQT segment
            EXPECT_EQ(marker, 0xCF);
        } else if (code == 0xDD) {
            EXPECT_EQ(s, VELLOX_DRI_BAD_LENGTH);  // DRI must be 4 long
        } else {
            EXPECT_EQ(s, VELLOX_OK) << "skipped";
            EXPECT_EQ(marker, 0xCF);
        }
    }
}

TEST(MarkerWalk, WalkToTheScanReportsEndOfImage)
{
    start({0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD9});
    uint8_t eoi = 0x55;
    EXPECT_EQ(locateSOSMarker(&eoi), VELLOX_OK);
    EXPECT_EQ(eoi, 1);

    start({0xFF, 0xC0, 0x00, 0x0B});
    eoi = 0x55;
    EXPECT_EQ(locateSOSMarker(&eoi), VELLOX_UNEXPECTED_MARKER);
    EXPECT_EQ(eoi, 0);
}

// ---------------------------------------------------------------------------
// Table segments: what a failing reader leaves behind

class TableSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Known contents, so that what a reader writes and what it leaves
        // alone both show.
        std::memset(&gHuffTab0, 0x5A, sizeof gHuffTab0);
        std::memset(&gHuffTab1, 0x5A, sizeof gHuffTab1);
        std::memset(&gHuffTab3, 0x5A, sizeof gHuffTab3);
        std::memset(gHuffVal0, 0xEE, sizeof gHuffVal0);
        std::memset(gHuffVal1, 0xEE, sizeof gHuffVal1);
        std::memset(gHuffVal3, 0xEE, sizeof gHuffVal3);
        for (int16_t &q : gQuant0)
            q = 0x1234;
        for (int16_t &q : gQuant1)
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
    start(cat({body(static_cast<uint16_t>(payload.size() + 1), payload), {0x99}}));
    EXPECT_EQ(readDHTMarker(), VELLOX_DHT_BAD_LENGTH);
    EXPECT_EQ(gValidHuffTables, 0x08);
    EXPECT_TRUE(std::equal(ac1.values.begin(), ac1.values.end(), gHuffVal3)) << "values stored";
    EXPECT_TRUE(all_bytes(&gHuffTab3, sizeof gHuffTab3, 0x5A)) << "code table not rebuilt";
    // The table was read in full, one byte past the segment.
    EXPECT_EQ(getBits1(8), 0x99);
}

TEST_F(TableSegments, DhtTableWithTooManyCodesKeepsItsBitButReadsNoValues)
{
    start(cat({body(dht_payload(0x01, Counts{0, 13}, Bytes(13, 0x07))), {}}));
    EXPECT_EQ(readDHTMarker(), VELLOX_DHT_TOO_MANY_CODES);
    EXPECT_EQ(gValidHuffTables, 0x02);
    EXPECT_TRUE(all_bytes(gHuffVal1, sizeof gHuffVal1, 0xEE));
    EXPECT_TRUE(all_bytes(&gHuffTab1, sizeof gHuffTab1, 0x5A));
    EXPECT_EQ(getBits1(8), 0x07) << "the values are next";
}

TEST_F(TableSegments, DhtBadSelectorSetsNoBit)
{
    start(body(dht_payload(0x12, Counts{1}, {0})));
    EXPECT_EQ(readDHTMarker(), VELLOX_DHT_BAD_SELECTOR);
    EXPECT_EQ(gValidHuffTables, 0);
}

TEST_F(TableSegments, EarlierTablesOfAFailingSegmentStayDefined)
{
    const HuffTable &dc0 = standard_tables()[0];
    start(body(cat({dht_payload(dc0), dht_payload(0x01, Counts{0, 13}, Bytes(13, 0))})));
    EXPECT_EQ(readDHTMarker(), VELLOX_DHT_TOO_MANY_CODES);
    EXPECT_EQ(gValidHuffTables, 0x03);
    EXPECT_TRUE(std::equal(dc0.values.begin(), dc0.values.end(), gHuffVal0));
    // Built: one 2-bit code, 00, and five of 3 bits, 010 to 110.
    expect_decode(&gHuffTab0, gHuffVal0, 0b00, 2, dc0.values[0]);
    expect_decode(&gHuffTab0, gHuffVal0, 0b010, 3, dc0.values[1]);
    expect_decode(&gHuffTab0, gHuffVal0, 0b110, 3, dc0.values[5]);
}

TEST_F(TableSegments, DqtTableThatOverrunsItsSegmentIsStoredAndPrescaled)
{
    start(cat({body(66, dqt_payload(1, 2)), {0x99}}));
    EXPECT_EQ(readDQTMarker(), VELLOX_DQT_TABLE_OVERRUN);
    EXPECT_EQ(gValidQuantTables, 0x02);
    EXPECT_EQ(gQuant1[0], (128 * 2 + 4) >> 3);
    EXPECT_EQ(gQuant1[63], (10 * 2 + 4) >> 3);
    EXPECT_EQ(getBits1(8), 0x99) << "65 bytes read, the length field allowed 64";
}

TEST_F(TableSegments, DqtBadSelectorAfterAGoodTable)
{
    start(body(cat({dqt_payload(0, 3), dqt_payload(2, 3)})));
    EXPECT_EQ(readDQTMarker(), VELLOX_DQT_BAD_SELECTOR);
    EXPECT_EQ(gValidQuantTables, 0x01);
    EXPECT_EQ(gQuant0[0], (128 * 3 + 4) >> 3);
    EXPECT_EQ(gQuant1[0], 0x1234);
}

TEST_F(TableSegments, EmptySegmentsDefineNothing)
{
    start(cat({body({}), body({})}));
    EXPECT_EQ(readDHTMarker(), VELLOX_OK);
    EXPECT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gValidHuffTables, 0);
    EXPECT_EQ(gValidQuantTables, 0);
}

TEST_F(TableSegments, RestartIntervalIsReplacedAndABadLengthReadsNoInterval)
{
    start(cat({body({0x00, 0x05}), body({0x01, 0x00}), body(5, {0x12, 0x34, 0x56})}));
    EXPECT_EQ(readDRIMarker(), VELLOX_OK);
    EXPECT_EQ(gRestartInterval, 5);
    EXPECT_EQ(readDRIMarker(), VELLOX_OK);
    EXPECT_EQ(gRestartInterval, 256);
    EXPECT_EQ(readDRIMarker(), VELLOX_DRI_BAD_LENGTH);
    EXPECT_EQ(gRestartInterval, 256);
    EXPECT_EQ(getBits1(8), 0x12);
}

// The reset clears the masks and the restart interval, never the tables.
TEST_F(TableSegments, ResetClearsTheMasksButNotTheTables)
{
    vellox_image_desc d;
    ASSERT_EQ(decode_init(JpegBuilder().soi().dqt(0, 7).dqt(1, 9).dht_standard().dri(3).sof0(8, 8, ycc())
                              .sos(scan_ycc()).data(),
                          &d),
              VELLOX_OK);
    EXPECT_EQ(gValidHuffTables, 0x0F);
    EXPECT_EQ(gValidQuantTables, 0x03);
    EXPECT_EQ(gRestartInterval, 3);

    HuffCodeTable tabs[4] = {gHuffTab0, gHuffTab1, gHuffTab2, gHuffTab3};
    int16_t q0[64], q1[64];
    std::memcpy(q0, gQuant0, sizeof q0);
    std::memcpy(q1, gQuant1, sizeof q1);

    start({});
    EXPECT_EQ(gValidHuffTables, 0);
    EXPECT_EQ(gValidQuantTables, 0);
    EXPECT_EQ(gRestartInterval, 0);
    EXPECT_EQ(std::memcmp(&tabs[0], &gHuffTab0, sizeof tabs[0]), 0);
    EXPECT_EQ(std::memcmp(&tabs[3], &gHuffTab3, sizeof tabs[3]), 0);
    EXPECT_EQ(std::memcmp(q0, gQuant0, sizeof q0), 0);
    EXPECT_EQ(std::memcmp(q1, gQuant1, sizeof q1), 0);

    // So a second image that defines no tables of its own finds none.
    EXPECT_EQ(decode_init(JpegBuilder().soi().sof0(8, 8, ycc()).sos(scan_ycc()).data(), &d),
              VELLOX_MISSING_HUFF_TABLE);
    EXPECT_EQ(decode_init(JpegBuilder().soi().dht_standard().sof0(8, 8, ycc()).sos(scan_ycc()).data(), &d),
              VELLOX_MISSING_QUANT_TABLE);
}

// ---------------------------------------------------------------------------
// Prescaled quantisation entries

// Zigzag position -> natural position, walked along the anti-diagonals.
std::vector<int> zigzag_order()
{
    std::vector<int> order;
    for (int s = 0; s < 15; s++) {
        std::vector<int> diag;
        for (int u = 0; u < 8; u++) {
            int v = s - u;
            if (v >= 0 && v < 8)
                diag.push_back(8 * u + v);  // u rising, v falling
        }
        if (s % 2 == 0)
            std::reverse(diag.begin(), diag.end());  // even diagonals run upwards
        order.insert(order.end(), diag.begin(), diag.end());
    }
    return order;
}

// round(128 a(u) a(v)), a(0) = 1, a(n) = sqrt(2) cos(n pi / 16).
int prescale_factor(int natural)
{
    const double pi = std::acos(-1.0);
    auto a = [pi](int n) { return n == 0 ? 1.0 : std::sqrt(2.0) * std::cos(n * pi / 16.0); };
    return static_cast<int>(std::lround(128.0 * a(natural / 8) * a(natural % 8)));
}

// (f * e + 4) / 8 rounded down, cut to 16 bits as two's complement.
int16_t prescaled(int f, int16_t e)
{
    long long p = static_cast<long long>(f) * e + 4;
    long long q = p >= 0 ? p / 8 : -((-p + 7) / 8);
    return static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
}

TEST(Prescale, FactorsFollowTheCosineFormulaInZigzagOrder)
{
    std::vector<int> zz = zigzag_order();
    ASSERT_EQ(zz[2], 8);
    ASSERT_EQ(zz[63], 63);
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(gWinogradQuant[k], prescale_factor(zz[static_cast<size_t>(k)])) << "zigzag position " << k;
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(ZAG[k], zz[static_cast<size_t>(k)]) << "zigzag position " << k;
}

TEST(Prescale, EntriesAreMultipliedByTheFactorsWhenRead)
{
    std::vector<int> zz = zigzag_order();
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
        start(body(dqt_payload(c.pq_tq, c.entries)));
        ASSERT_EQ(readDQTMarker(), VELLOX_OK);
        const int16_t *table = (c.pq_tq & 0x0F) ? gQuant1 : gQuant0;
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
    start(body(dqt_payload(0x00, std::vector<uint16_t>(64, 1))));
    ASSERT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gQuant0[0], 16);
    EXPECT_EQ(gQuant0[63], 1);

    std::vector<uint16_t> e(64, 1);
    e[4] = 255;
    start(body(dqt_payload(0x00, e)));
    ASSERT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gQuant0[4], 7841);

    e.assign(64, 1);
    e[0] = 65535;
    e[4] = 1065;
    e[1] = 1066;  // factor 178: no wrap there
    start(body(dqt_payload(0x10, e)));
    ASSERT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gQuant0[0], -16);
    EXPECT_EQ(gQuant0[4], 32749);
    EXPECT_EQ(gQuant0[1], (178 * 1066 + 4) >> 3);
    e[4] = 1066;
    start(body(dqt_payload(0x10, e)));
    ASSERT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gQuant0[4], 32780 - 65536);

    // A second table 0 replaces the first, entries and prescale alike.
    start(body(cat({dqt_payload(0x00, std::vector<uint16_t>(64, 1)), dqt_payload(0x00, std::vector<uint16_t>(64, 2))})));
    ASSERT_EQ(readDQTMarker(), VELLOX_OK);
    EXPECT_EQ(gQuant0[0], 32);
}

// ---------------------------------------------------------------------------
// Code tables of the standard Huffman tables

// The codes of the standard's DC luminance table as its Annex K lists them
// (Table K.3), each category decoded from its code alone.
TEST(HuffmanTables, DcLuminanceCodeTableAsWorkedOut)
{
    start(body(dht_payload(standard_tables()[0])));
    ASSERT_EQ(readDHTMarker(), VELLOX_OK);
    const char *codes[12] = {"00",     "010",     "011",      "100",       "101",        "110",
                             "1110",   "11110",   "111110",   "1111110",   "11111110",   "111111110"};
    for (uint8_t category = 0; category < 12; category++) {
        uint32_t code = 0;
        int length = 0;
        for (const char *c = codes[category]; *c; c++, length++)
            code = code * 2 + (*c == '1');
        expect_decode(&gHuffTab0, gHuffVal0, code, length, category);
    }
    // Nothing of 1 bit, nothing from 10 bits on: 111111111 followed by
    // anything matches no code, takes 17 bits and gives 0.
    expect_decode(&gHuffTab0, gHuffVal0, 0x1FF00, 17, 0);
    expect_decode(&gHuffTab0, gHuffVal0, 0x1FFFF, 17, 0);
}

TEST(HuffmanTables, StandardTablesMatchTheCanonicalCodeAndDecodeEverySymbol)
{
    // All four in one segment, each to its own table.
    Bytes all;
    for (const HuffTable &t : standard_tables()) {
        Bytes p = dht_payload(t);
        all.insert(all.end(), p.begin(), p.end());
    }
    start(body(all));
    ASSERT_EQ(readDHTMarker(), VELLOX_OK);
    ASSERT_EQ(gValidHuffTables, 0x0F);

    const HuffCodeTable *tables[4] = {&gHuffTab0, &gHuffTab1, &gHuffTab2, &gHuffTab3};
    const uint8_t *values[4] = {gHuffVal0, gHuffVal1, gHuffVal2, gHuffVal3};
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
        start_entropy(bits.finish());
        for (size_t s = 0; s < code.codes.size(); s++)
            ASSERT_EQ(huffDecode(tables[t], values[t]), std_table.values[s]) << "symbol position " << s;
        EXPECT_EQ(getBits2(16), 0xC35A);
    }
}

// ---------------------------------------------------------------------------
// The MCU count of the largest frames

TEST(McuCount, LargestFramesCountEveryMcu)
{
    struct Case {
        const char *name;
        std::vector<FrameComp> comps;
        std::vector<ScanComp> scan;
        uint16_t width, height;
        uint32_t mcus;
    };
    const Case cases[] = {
        {"grey 16384 x 16384, 8 x 8 MCUs", grey(), scan_grey(), 16384, 16384, 2048u * 2048u},
        {"4:4:4 16384 x 16384, 8 x 8 MCUs", ycc(1, 1), scan_ycc(), 16384, 16384, 2048u * 2048u},
        {"4:2:2 16384 x 16384, 16 x 8 MCUs", ycc(2, 1), scan_ycc(), 16384, 16384, 1024u * 2048u},
        {"4:4:0 16384 x 16384, 8 x 16 MCUs", ycc(1, 2), scan_ycc(), 16384, 16384, 2048u * 1024u},
        {"4:2:0 16384 x 16384, 16 x 16 MCUs", ycc(2, 2), scan_ycc(), 16384, 16384, 1024u * 1024u},
        {"grey 2048 x 2048", grey(), scan_grey(), 2048, 2048, 65536u},
        {"grey 2048 x 2056", grey(), scan_grey(), 2048, 2056, 256u * 257u},
        {"4:2:0 16383 x 16383", ycc(2, 2), scan_ycc(), 16383, 16383, 1024u * 1024u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vellox_image_desc d;
        ASSERT_EQ(decode_init(JpegBuilder().soi().dqt(0).dqt(1).dht_standard().sof0(c.width, c.height, c.comps)
                                  .sos(c.scan).data(),
                              &d),
                  VELLOX_OK);
        EXPECT_EQ(gNumMCUSRemaining, c.mcus);
        EXPECT_EQ(static_cast<uint32_t>(d.mcus_per_row) * static_cast<uint32_t>(d.mcus_per_col), c.mcus);
    }
}

TEST(McuCount, EachMcuCountsDownFromTheFullCount)
{
    vellox_image_desc d;
    ASSERT_EQ(decode_init(JpegBuilder().soi().dqt(0).dqt(1).dht_standard().sof0(2048, 2048, grey())
                              .sos(scan_grey()).flat_mcus(3, 1, 0).data(),
                          &d),
              VELLOX_OK);
    ASSERT_EQ(gNumMCUSRemaining, 65536u);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(gNumMCUSRemaining, 65535u);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(gNumMCUSRemaining, 65534u);
}

// ---------------------------------------------------------------------------
// Frame and scan headers

class ScanHeader : public ::testing::Test {
protected:
    // Reads a three-component frame with identifiers 1, 2, 3, then runs
    // readSOSMarker on the scan body given; 0x11 0x22 0x33 follow it.
    vellox_status read_scan(const Bytes &scan_body)
    {
        Bytes frame = body(sof_payload(8, 8, ycc()));
        start(cat({frame, scan_body, {0x11, 0x22, 0x33}}));
        EXPECT_EQ(readSOFMarker(), VELLOX_OK);
        return readSOSMarker();
    }
};

TEST_F(ScanHeader, PartialScanIsRefusedBeforeTheSpectralFields)
{
    // Spectral selection 0x0A..0x3F, approximation 0x00: after the refusal
    // these are still to be read.
    Bytes one = body(8, {1, 1, 0x00, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(one), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(getBits1(8), 0x0A);
    EXPECT_EQ(gCompsInScan, 1);
    EXPECT_EQ(gCompList[0], 0);

    Bytes twice = body(12, {3, 1, 0x00, 1, 0x11, 2, 0x11, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(twice), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(getBits1(8), 0x0A);
    // Every component was read and matched: the later selectors replace the
    // earlier ones.
    EXPECT_EQ(gCompList[0], 0);
    EXPECT_EQ(gCompList[1], 0);
    EXPECT_EQ(gCompList[2], 1);
    EXPECT_EQ(gCompDCTab[0], 1);
    EXPECT_EQ(gCompACTab[0], 1);
}

TEST_F(ScanHeader, UnknownComponentComesFirst)
{
    // The first pair names nothing: refused after reading its table byte,
    // before the second pair.
    Bytes unknown = body(8, {1, 9, 0x00, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(unknown), VELLOX_SOS_BAD_COMPONENT);
    EXPECT_EQ(getBits1(8), 0x0A);

    Bytes second = body(12, {3, 1, 0x00, 7, 0x11, 2, 0x11, 0, 63, 0});
    EXPECT_EQ(read_scan(second), VELLOX_SOS_BAD_COMPONENT);
    EXPECT_EQ(getBits1(8), 2) << "the third pair is still to be read";
}

// The standard has a scan list its components in the frame's order, which
// is the order of the blocks in an MCU; another order is refused, after
// every pair has been read and stored at its frame position.
TEST_F(ScanHeader, ComponentsOutOfFrameOrderAreStoredThenRefused)
{
    Bytes scan = body(12, {3, 3, 0x01, 1, 0x10, 2, 0x11, 0, 63, 0});
    EXPECT_EQ(read_scan(scan), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(gCompList[0], 2);
    EXPECT_EQ(gCompList[1], 0);
    EXPECT_EQ(gCompList[2], 1);
    EXPECT_EQ(gCompDCTab[2], 0);
    EXPECT_EQ(gCompACTab[2], 1);
    EXPECT_EQ(gCompDCTab[0], 1);
    EXPECT_EQ(gCompACTab[0], 0);
    EXPECT_EQ(gCompDCTab[1], 1);
    EXPECT_EQ(gCompACTab[1], 1);
    EXPECT_EQ(getBits1(8), 0) << "refused before the spectral selection";
}

TEST_F(ScanHeader, SharedIdentifierResolvesToTheFirstComponent)
{
    Bytes frame = body(sof_payload(8, 8, {{5, 1, 1, 0}, {5, 1, 1, 1}, {6, 1, 1, 1}}));
    start(cat({frame, body(8, {1, 5, 0x11, 0, 63, 0})}));
    ASSERT_EQ(readSOFMarker(), VELLOX_OK);
    EXPECT_EQ(readSOSMarker(), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(gCompList[0], 0);
    EXPECT_EQ(gCompDCTab[0], 1);
}

TEST(FrameHeader, QuantSelectorIsTestedAfterEachComponentIsStored)
{
    start(body(sof_payload(8, 8, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 2}})));
    EXPECT_EQ(readSOFMarker(), VELLOX_SOF_BAD_QUANT_SELECTOR);
    EXPECT_EQ(gImageYSize, 8);
    EXPECT_EQ(gCompsInFrame, 3);
    EXPECT_EQ(gCompIdent[1], 2);
    EXPECT_EQ(gCompHSamp[0], 2);
    EXPECT_EQ(gCompQuant[1], 1);
    EXPECT_EQ(gCompIdent[2], 3);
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

namespace hdr {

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
    start_entropy(bits.finish());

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

}  // namespace hdr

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
    expect_decode(&t, values, 65534, 16, 16);
    expect_decode(&t, values, 0xFFFF * 2, 17, 0);
    for (const uint8_t at16 : {2, 3}) {
        SCOPED_TRACE(::testing::Message() << "codes of 16 bits: " << int{at16});
        huffCreate(chain_to_15(at16).data(), &t);
        expect_decode(&t, values, 65534u * 2, 17, 0);
        expect_decode(&t, values, 65534u * 2 + 1, 17, 0);
        expect_decode(&t, values, 0b1111110, 7, 7);  // the chain itself still decodes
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
        start(body(cat({dht_payload(0x00, c, vals), dht_payload(0x01, c, vals)})));
        ASSERT_EQ(readDHTMarker(), VELLOX_OK);
        for (int k = m.total; k < 16; k++)
            gHuffVal0[k] = gHuffVal1[k] = kSentinel;
        std::vector<Leaf> lv = leaves(m, 4096, rng);
        check_decodes(m, &gHuffTab0, gHuffVal0, lv, rng, "DC 0 " + describe(c));
        check_decodes(m, &gHuffTab1, gHuffVal1, lv, rng, "DC 1 " + describe(c));
    }
}
