// Section 5 of src/vellox.cpp, the marker scanner: the start-of-image search
// and the walk over the segments up to a frame or scan header.
//
// The library is compiled into this program, so its internal state is in
// reach. What the walk does with each marker code follows from the marker
// table of the JPEG standard, written out below as data, and the decoder's
// stated rules for each kind of marker; not from the decoder's own switch.

#include "vellox.cpp"
#include "internal_reads.h"
#include "internal_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "segment_builder.h"

using namespace vellox_test;

namespace {

// ---------------------------------------------------------------------------
// The marker codes of ITU-T T.81, Table B.1 (the byte after 0xFF), and what
// the decoder's walk does with each kind.

enum class Walk {
    Stop,                 // handed back: a frame header, SOI, EOI, SOS
    ReadTables,           // DHT, DQT: read, and the walk goes on
    ReadRestartInterval,  // DRI: read, and the walk goes on
    Skip,                 // passed over by its length field
    Arithmetic,           // DAC: arithmetic coding, refused
    Hierarchical,         // DHP, EXP: hierarchical mode, refused
    Unexpected,           // no segment may stand here: refused
};

struct MarkerRange {
    uint8_t first, last;
    const char *symbol;  // as Table B.1 names it
    Walk walk;
};

// T.81 Table B.1, "Marker code assignments", in the order printed there.
const MarkerRange kTableB1[] = {
    // Start of frame markers, non-differential, Huffman coding
    {0xC0, 0xC0, "SOF0", Walk::Stop},  // baseline DCT
    {0xC1, 0xC1, "SOF1", Walk::Stop},  // extended sequential DCT
    {0xC2, 0xC2, "SOF2", Walk::Stop},  // progressive DCT
    {0xC3, 0xC3, "SOF3", Walk::Stop},  // lossless (sequential)
    // Start of frame markers, differential, Huffman coding
    {0xC5, 0xC5, "SOF5", Walk::Stop},
    {0xC6, 0xC6, "SOF6", Walk::Stop},
    {0xC7, 0xC7, "SOF7", Walk::Stop},
    // Start of frame markers, non-differential, arithmetic coding
    {0xC8, 0xC8, "JPG", Walk::Unexpected},  // reserved for JPEG extensions
    {0xC9, 0xC9, "SOF9", Walk::Stop},
    {0xCA, 0xCA, "SOF10", Walk::Stop},
    {0xCB, 0xCB, "SOF11", Walk::Stop},
    // Start of frame markers, differential, arithmetic coding
    {0xCD, 0xCD, "SOF13", Walk::Stop},
    {0xCE, 0xCE, "SOF14", Walk::Stop},
    {0xCF, 0xCF, "SOF15", Walk::Stop},
    // Huffman table definition
    {0xC4, 0xC4, "DHT", Walk::ReadTables},
    // Arithmetic coding conditioning
    {0xCC, 0xCC, "DAC", Walk::Arithmetic},
    // Restart interval termination
    {0xD0, 0xD7, "RSTm", Walk::Unexpected},
    // Other markers
    {0xD8, 0xD8, "SOI", Walk::Stop},
    {0xD9, 0xD9, "EOI", Walk::Stop},
    {0xDA, 0xDA, "SOS", Walk::Stop},
    {0xDB, 0xDB, "DQT", Walk::ReadTables},
    {0xDC, 0xDC, "DNL", Walk::Skip},
    {0xDD, 0xDD, "DRI", Walk::ReadRestartInterval},
    {0xDE, 0xDE, "DHP", Walk::Hierarchical},
    {0xDF, 0xDF, "EXP", Walk::Hierarchical},
    {0xE0, 0xEF, "APPn", Walk::Skip},
    {0xF0, 0xFD, "JPGn", Walk::Skip},
    {0xFE, 0xFE, "COM", Walk::Skip},
    // Reserved markers
    {0x01, 0x01, "TEM", Walk::Unexpected},  // temporary private use in arithmetic coding
    {0x02, 0xBF, "RES", Walk::Skip},
};

Walk walkRule(uint8_t code)
{
    for (const MarkerRange &r : kTableB1)
        if (code >= r.first && code <= r.last)
            return r.walk;
    ADD_FAILURE() << "code " << int{code} << " is not in Table B.1";
    return Walk::Unexpected;
}

}  // namespace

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
        startStream(stream);
        EXPECT_EQ(locateSOIMarker(), c.expected);
        if (c.expected == VELLOX_OK) {
            // The next byte to be read is the one after D8.
            EXPECT_EQ(nextHeaderByte(), 0xFF);
            EXPECT_EQ(nextHeaderByte(), 0xE0);
        } else {
            // Two bytes, 4095 more, and the look-ahead: nothing beyond.
            EXPECT_EQ(streamTaken(), 4098u);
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
        startStream(c.stream);
        EXPECT_EQ(locateSOIMarker(), c.expected);
        if (c.next >= 0) {
            EXPECT_EQ(nextHeaderByte(), c.next);
        }
    }
}

TEST(SoiSearch, EmptyInputEndsAtTheSecondEndOfDataPair)
{
    // The end-of-data bytes FF D9 FF D9 ...: the first pair only starts the
    // search, the second pair ends it. Each of those four bytes and the
    // look-ahead behind them asks the callback once.
    startStream({});
    EXPECT_EQ(locateSOIMarker(), VELLOX_NO_SOI);
    EXPECT_EQ(streamCalls(), 5u);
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
        startStream(c.stream);
        EXPECT_EQ(nextMarker(), c.code);
    }
}

TEST(MarkerWalk, SkippedSegmentsNeedALengthOfAtLeastTwo)
{
    // Every code that the walk skips: the reserved ones, DNL, APP0 to APP15
    // (APP0 and APP14 are read on the way), JPG0 to JPG13 and COM.
    std::vector<uint8_t> skipped;
    for (int code = 0x01; code <= 0xFE; code++)
        if (walkRule(static_cast<uint8_t>(code)) == Walk::Skip)
            skipped.push_back(static_cast<uint8_t>(code));
    ASSERT_EQ(skipped.size(), (0xBF - 0x02 + 1) + 1u + 16u + 14u + 1u);
    for (uint8_t code : skipped) {
        SCOPED_TRACE("marker " + std::to_string(code));
        for (uint16_t length : {0, 1}) {
            startStream({0xFF, code, 0, static_cast<uint8_t>(length), 0xFF, 0xC0});
            uint8_t marker = 0x77;
            EXPECT_EQ(processMarkers(&marker), VELLOX_SEGMENT_BAD_LENGTH) << "length " << length;
            EXPECT_EQ(marker, 0x77) << "the out value is not written on failure";
        }
        // Length 2 skips nothing; length 4 skips exactly two bytes, even a
        // marker among them.
        startStream({0xFF, code, 0x00, 0x02, 0xFF, 0xC0});
        uint8_t marker = 0;
        EXPECT_EQ(processMarkers(&marker), VELLOX_OK);
        EXPECT_EQ(marker, 0xC0);
        startStream({0xFF, code, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xC1});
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
        startStream({0xFF, static_cast<uint8_t>(code), 0x00, 0x02, 0xFF, 0xCF});
        uint8_t marker = 0x77;
        vellox_status s = processMarkers(&marker);
        switch (walkRule(static_cast<uint8_t>(code))) {
        case Walk::Stop:
            EXPECT_EQ(s, VELLOX_OK);
            EXPECT_EQ(marker, code);
            break;
        case Walk::ReadTables:  // an empty DHT or DQT segment
        case Walk::Skip:
            EXPECT_EQ(s, VELLOX_OK);
            EXPECT_EQ(marker, 0xCF);
            break;
        case Walk::ReadRestartInterval:
            EXPECT_EQ(s, VELLOX_DRI_BAD_LENGTH);  // DRI must be 4 long
            break;
        case Walk::Arithmetic:
            EXPECT_EQ(s, VELLOX_ARITHMETIC_CODING);
            break;
        case Walk::Hierarchical:
            EXPECT_EQ(s, VELLOX_UNSUPPORTED_FRAME);
            break;
        case Walk::Unexpected:
            EXPECT_EQ(s, VELLOX_UNEXPECTED_MARKER);
            break;
        }
    }
}

TEST(MarkerWalk, WalkToTheScanRefusesEveryOtherStop)
{
    // An end of image, or a frame header, where the scan header is due.
    startStream({0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD9});
    EXPECT_EQ(locateScanHeader(), VELLOX_UNEXPECTED_MARKER);

    startStream({0xFF, 0xC0, 0x00, 0x0B});
    EXPECT_EQ(locateScanHeader(), VELLOX_UNEXPECTED_MARKER);
}

