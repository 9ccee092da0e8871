// The headers through the public interface: every status that
// vellox_decode_init can return, from crafted streams; the image descriptor
// of every MCU layout at the edge sizes; real files made with libjpeg (other
// frame types, four components, metadata segments, tables in unusual places,
// fill and leading bytes, non-interleaved scans); the built-in test card.
//
// Expected statuses follow from the decoder's rules for each segment, never
// from running the decoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_supplier.h"
#include "decode_run.h"
#include "jpeg_support.h"
#include "segment_builder.h"
#include "vellox.h"
#include "velloxtest_image.h"

using namespace vellox_test;

namespace {

// ---------------------------------------------------------------------------
// Feeding a stream from memory

// The headers' decodes go through the kit's driver (decode_run.h) with the
// descriptor filled with a pattern first, so that a field the decoder fails
// to write shows; where `failing` is given, the callback returns it from call
// number `from` on.
RunSetup marked(size_t from = 0, uint8_t failing = 0)
{
    RunSetup o;
    o.descFill = 0xA5;
    o.callAfterEnd = false;
    o.failAtCall = from;
    o.failStatus = failing;
    o.failOnward = true;
    return o;
}

bool desc_is_zero(const vellox_image_desc &d)
{
    return d.width == 0 && d.height == 0 && d.comps == 0 && d.mcus_per_row == 0 &&
           d.mcus_per_col == 0 && d.scan_type == 0 && d.mcu_width == 0 && d.mcu_height == 0 &&
           d.mcu_buf_r == nullptr && d.mcu_buf_g == nullptr && d.mcu_buf_b == nullptr;
}

std::string hex(const Bytes &b, size_t max = 48)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size() && i < max; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
        s += ' ';
    }
    if (b.size() > max)
        s += "...";
    return s;
}

// ---------------------------------------------------------------------------
// Stream pieces shared by the cases

// SOI and every table an image with the usual selectors needs.
JpegBuilder with_tables() { return JpegBuilder().soi().dqt(0).dqt(1).dht_standard(); }

// A whole one-MCU 8 x 8 4:4:4 image.
Bytes valid_444() { return with_tables().sof0(8, 8, ycc()).sos(scan_ycc()).flat_mcus(1, 1, 2).eoi().data(); }

// A frame header with a raw length field.
Bytes sof_with_length(uint16_t length, const std::vector<FrameComp> &comps)
{
    return with_tables().segment_with_length(kSOF0, length, sof_payload(8, 8, comps)).data();
}

// A scan header payload with a raw component count and raw pairs.
Bytes sos_raw(uint8_t count, const Bytes &pairs)
{
    Bytes p{count};
    p.insert(p.end(), pairs.begin(), pairs.end());
    p.insert(p.end(), {0, 63, 0});
    return p;
}

// A four-component frame, as a CMYK file has.
std::vector<FrameComp> four_comps() { return {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}; }

Counts counts_of(std::initializer_list<uint8_t> first)
{
    Counts c{};
    size_t i = 0;
    for (uint8_t v : first)
        c[i++] = v;
    return c;
}

Counts all_counts(uint8_t v)
{
    Counts c;
    c.fill(v);
    return c;
}

struct StatusCase {
    const char *name;
    Bytes stream;
    vellox_status expected;
    uint8_t options = 0;
};

void run_cases(const std::vector<StatusCase> &cases)
{
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "\n  stream: " + hex(c.stream));
        RunSetup o = marked();
        o.options = c.options;
        Decoder s(c.stream, o);
        EXPECT_EQ(s.start(), c.expected);
        EXPECT_TRUE(desc_is_zero(s->desc)) << "a failed init leaves the descriptor all zero";
    }
}

// ---------------------------------------------------------------------------
// Every status of vellox_decode_init, one group per segment kind

TEST(InitStatus, HuffmanTableSegments)
{
    const HuffTable &dc = standard_tables()[0];
    Bytes dc_payload = dht_payload(dc);  // 29 bytes
    Bytes two_tables = dc_payload;
    Bytes bad_second = dht_payload(0x01, counts_of({0, 13}), Bytes(13, 0));
    two_tables.insert(two_tables.end(), bad_second.begin(), bad_second.end());

    run_cases({
        // More codes than the class allows (12 DC, 255 AC).
        {"DC table 0 with 13 codes", JpegBuilder().soi().dht(0x00, counts_of({0, 13}), Bytes(13, 0)).data(),
         VELLOX_DHT_TOO_MANY_CODES},
        {"DC table 1 with 13 codes over 13 lengths",
         JpegBuilder().soi().dht(0x01, counts_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), Bytes(13, 0)).data(),
         VELLOX_DHT_TOO_MANY_CODES},
        {"AC table 0 with 256 codes", JpegBuilder().soi().dht(0x10, all_counts(16), Bytes(256, 0)).data(),
         VELLOX_DHT_TOO_MANY_CODES},
        {"AC table 1 with 256 codes at lengths 15 and 16",
         JpegBuilder().soi().dht(0x11, counts_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}),
                                 Bytes(256, 0)).data(),
         VELLOX_DHT_TOO_MANY_CODES},
        {"second table of a segment has 13 DC codes", JpegBuilder().soi().segment(kDHT, two_tables).data(),
         VELLOX_DHT_TOO_MANY_CODES},
        {"DC 13 codes after the frame header",
         with_tables().sof0(8, 8, ycc()).dht(0x00, counts_of({0, 13}), Bytes(13, 0)).sos(scan_ycc()).data(),
         VELLOX_DHT_TOO_MANY_CODES},

        // Class or identifier other than 0 or 1.
        {"table byte 0x02", JpegBuilder().soi().dht(0x02, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},
        {"table byte 0x04", JpegBuilder().soi().dht(0x04, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},
        {"table byte 0x08", JpegBuilder().soi().dht(0x08, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},
        {"table byte 0x20", JpegBuilder().soi().dht(0x20, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},
        {"table byte 0x12", JpegBuilder().soi().dht(0x12, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},
        {"table byte 0xF1", JpegBuilder().soi().dht(0xF1, dc.counts, dc.values).data(), VELLOX_DHT_BAD_SELECTOR},

        // Lengths: below 2, or too small for the table it holds.
        {"DHT length 0", JpegBuilder().soi().segment_with_length(kDHT, 0, {}).data(), VELLOX_DHT_BAD_LENGTH},
        {"DHT length 1", JpegBuilder().soi().segment_with_length(kDHT, 1, {}).data(), VELLOX_DHT_BAD_LENGTH},
        {"DHT length one byte short of its table",
         JpegBuilder().soi().segment_with_length(kDHT, 30, dc_payload).dqt(0).data(), VELLOX_DHT_BAD_LENGTH},
        {"DHT length 3 with a whole table behind it",
         JpegBuilder().soi().segment_with_length(kDHT, 3, dc_payload).data(), VELLOX_DHT_BAD_LENGTH},
    });
}

TEST(InitStatus, QuantisationAndRestartSegments)
{
    Bytes one_table = dqt_payload(0);
    Bytes second_bad = dqt_payload(0);
    Bytes id3 = dqt_payload(3);
    second_bad.insert(second_bad.end(), id3.begin(), id3.end());
    Bytes two_tables = dqt_payload(0);
    Bytes t1 = dqt_payload(1);
    two_tables.insert(two_tables.end(), t1.begin(), t1.end());

    run_cases({
        {"DQT length 0", JpegBuilder().soi().segment_with_length(kDQT, 0, {}).data(), VELLOX_DQT_BAD_LENGTH},
        {"DQT length 1", JpegBuilder().soi().segment_with_length(kDQT, 1, {}).data(), VELLOX_DQT_BAD_LENGTH},

        {"DQT identifier 2", JpegBuilder().soi().dqt(2).data(), VELLOX_DQT_BAD_SELECTOR},
        {"DQT identifier 15", JpegBuilder().soi().dqt(15).data(), VELLOX_DQT_BAD_SELECTOR},
        {"DQT 16-bit table with identifier 2", JpegBuilder().soi().dqt(2, 1, 1).data(), VELLOX_DQT_BAD_SELECTOR},
        {"second table of a segment has identifier 3", JpegBuilder().soi().segment(kDQT, second_bad).data(),
         VELLOX_DQT_BAD_SELECTOR},

        {"DQT length 66 for an 8-bit table", JpegBuilder().soi().segment_with_length(kDQT, 66, one_table).data(),
         VELLOX_DQT_TABLE_OVERRUN},
        {"DQT length 130 for a 16-bit table",
         JpegBuilder().soi().segment_with_length(kDQT, 130, dqt_payload(0, 1, 1)).data(), VELLOX_DQT_TABLE_OVERRUN},
        {"DQT precision nibble 2 reads 16-bit entries: length 67 overruns",
         JpegBuilder().soi().segment_with_length(kDQT, 67, dqt_payload(0, 1, 2)).data(), VELLOX_DQT_TABLE_OVERRUN},
        {"DQT length 131 for two 8-bit tables", JpegBuilder().soi().segment_with_length(kDQT, 131, two_tables).data(),
         VELLOX_DQT_TABLE_OVERRUN},

        {"DRI length 5", JpegBuilder().soi().segment_with_length(kDRI, 5, {0, 1, 0}).data(), VELLOX_DRI_BAD_LENGTH},
        {"DRI length 3", JpegBuilder().soi().segment_with_length(kDRI, 3, {0, 1}).data(), VELLOX_DRI_BAD_LENGTH},
        {"DRI length 2", JpegBuilder().soi().segment_with_length(kDRI, 2, {}).data(), VELLOX_DRI_BAD_LENGTH},
        {"DRI length 5 between frame and scan",
         with_tables().sof0(8, 8, ycc()).segment_with_length(kDRI, 5, {0, 1, 0}).sos(scan_ycc()).data(),
         VELLOX_DRI_BAD_LENGTH},
    });
}

TEST(InitStatus, SkippedSegments)
{
    run_cases({
        {"APP0 length 0", JpegBuilder().soi().segment_with_length(kAPP0, 0, {}).data(), VELLOX_SEGMENT_BAD_LENGTH},
        {"APP1 length 1", JpegBuilder().soi().segment_with_length(kAPP0 + 1, 1, {}).data(),
         VELLOX_SEGMENT_BAD_LENGTH},
        {"APP15 length 0", JpegBuilder().soi().segment_with_length(kAPP0 + 15, 0, {}).data(),
         VELLOX_SEGMENT_BAD_LENGTH},
        {"COM length 1", JpegBuilder().soi().segment_with_length(kCOM, 1, {}).data(), VELLOX_SEGMENT_BAD_LENGTH},
        {"JPG0 length 1", JpegBuilder().soi().segment_with_length(kJPG0, 1, {}).data(), VELLOX_SEGMENT_BAD_LENGTH},
        {"reserved 0x02 length 0", JpegBuilder().soi().segment_with_length(0x02, 0, {}).data(),
         VELLOX_SEGMENT_BAD_LENGTH},
        {"reserved 0xBF length 1", JpegBuilder().soi().segment_with_length(0xBF, 1, {}).data(),
         VELLOX_SEGMENT_BAD_LENGTH},
        {"DNL length 0", JpegBuilder().soi().segment_with_length(kDNL, 0, {}).data(), VELLOX_SEGMENT_BAD_LENGTH},
        // A hierarchical file's DHP is refused before its length is looked at.
        {"DHP length 1", JpegBuilder().soi().segment_with_length(0xDE, 1, {}).data(), VELLOX_UNSUPPORTED_FRAME},
        {"COM length 1 between frame and scan",
         with_tables().sof0(8, 8, ycc()).segment_with_length(kCOM, 1, {}).sos(scan_ycc()).data(),
         VELLOX_SEGMENT_BAD_LENGTH},
    });
}

TEST(InitStatus, FrameHeader)
{
    run_cases({
        {"precision 12", with_tables().sof(kSOF0, 8, 8, ycc(), 12).data(), VELLOX_SOF_BAD_PRECISION},
        {"precision 0", with_tables().sof(kSOF0, 8, 8, ycc(), 0).data(), VELLOX_SOF_BAD_PRECISION},
        // Precision comes first: a zero height behind it is not looked at.
        {"precision 16 and height 0", with_tables().sof(kSOF0, 8, 0, ycc(), 16).data(), VELLOX_SOF_BAD_PRECISION},

        {"height 0 (left to a DNL segment)", with_tables().sof0(8, 0, ycc()).data(), VELLOX_SOF_BAD_HEIGHT},
        {"height 16385", with_tables().sof0(8, 16385, ycc()).data(), VELLOX_SOF_BAD_HEIGHT},
        {"height 65535", with_tables().sof0(8, 65535, ycc()).data(), VELLOX_SOF_BAD_HEIGHT},
        // Height is read and tested before width.
        {"height 0 and width 0", with_tables().sof0(0, 0, ycc()).data(), VELLOX_SOF_BAD_HEIGHT},

        {"width 0", with_tables().sof0(0, 8, ycc()).data(), VELLOX_SOF_BAD_WIDTH},
        {"width 16385", with_tables().sof0(16385, 8, ycc()).data(), VELLOX_SOF_BAD_WIDTH},
        {"width 65535", with_tables().sof0(65535, 16384, ycc()).data(), VELLOX_SOF_BAD_WIDTH},

        {"4 components", with_tables().sof0(8, 8, four_comps()).data(), VELLOX_SOF_TOO_MANY_COMPONENTS},
        // The count is tested before the length.
        {"4 components with length 11", sof_with_length(11, four_comps()), VELLOX_SOF_TOO_MANY_COMPONENTS},
        {"255 components", with_tables().segment(kSOF0, {8, 0, 8, 0, 8, 255}).data(),
         VELLOX_SOF_TOO_MANY_COMPONENTS},

        {"3 components with length 18", sof_with_length(18, ycc()), VELLOX_SOF_BAD_LENGTH},
        {"3 components with length 16", sof_with_length(16, ycc()), VELLOX_SOF_BAD_LENGTH},
        {"1 component with length 14", sof_with_length(14, grey()), VELLOX_SOF_BAD_LENGTH},
        {"0 components with length 11", sof_with_length(11, {}), VELLOX_SOF_BAD_LENGTH},

        {"third component on quantisation table 2",
         with_tables().sof0(8, 8, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 2}}).data(),
         VELLOX_SOF_BAD_QUANT_SELECTOR},
        {"grey component on quantisation table 255", with_tables().sof0(8, 8, {{1, 1, 1, 255}}).data(),
         VELLOX_SOF_BAD_QUANT_SELECTOR},
    });
}

TEST(InitStatus, FrameGeometry)
{
    auto frame = [](const std::vector<FrameComp> &comps) {
        return with_tables().sof0(32, 32, comps).sos(scan_ycc()).data();
    };
    auto greyFrame = [](uint8_t h, uint8_t v) {
        return with_tables().sof0(32, 32, {{1, h, v, 0}}).sos({{1, 0, 0}}).data();
    };
    run_cases({
        {"2 components", frame({{1, 1, 1, 0}, {2, 1, 1, 1}}), VELLOX_BAD_COMPONENT_COUNT},
        {"0 components", frame({}), VELLOX_BAD_COMPONENT_COUNT},

        // One component: any factors from 1 to 4 (see Descriptor, below).
        {"grey sampled 5x1", greyFrame(5, 1), VELLOX_BAD_SAMPLING},
        {"grey sampled 1x15", greyFrame(1, 15), VELLOX_BAD_SAMPLING},
        {"grey sampled 0x1", greyFrame(0, 1), VELLOX_BAD_SAMPLING},
        {"grey sampled 0x0", frame({{1, 0, 0, 0}}), VELLOX_BAD_SAMPLING},
        {"luma 3x1", frame(ycc(3, 1)), VELLOX_BAD_SAMPLING},
        {"luma 4x4", frame(ycc(4, 4)), VELLOX_BAD_SAMPLING},
        {"luma 0x0", frame(ycc(0, 0)), VELLOX_BAD_SAMPLING},
        {"luma 2x2, Cb 2x1", frame({{1, 2, 2, 0}, {2, 2, 1, 1}, {3, 1, 1, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 1x1, Cr 1x2", frame({{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 2, 1}}), VELLOX_BAD_SAMPLING},
        // Every factor 1 or 2, Cb and Cr alike, chroma no finer than luma, at
        // most 10 blocks per MCU.
        {"luma 2x2, chroma 2x2 (12 blocks)", frame({{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 1x2, chroma 2x1", frame({{1, 1, 2, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 2x1, chroma 1x2", frame({{1, 2, 1, 0}, {2, 1, 2, 1}, {3, 1, 2, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 2x2, Cb 1x2, Cr 2x1", frame({{1, 2, 2, 0}, {2, 1, 2, 1}, {3, 2, 1, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 2x2, Cb 1x1, Cr 1x2", frame({{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 2, 1}}), VELLOX_BAD_SAMPLING},
        {"chroma 0x1", frame({{1, 1, 1, 0}, {2, 0, 1, 1}, {3, 0, 1, 1}}), VELLOX_BAD_SAMPLING},
        {"luma 2x2, chroma 3x1", frame({{1, 2, 2, 0}, {2, 3, 1, 1}, {3, 3, 1, 1}}), VELLOX_BAD_SAMPLING},
    });
}

TEST(InitStatus, ScanHeader)
{
    auto scan = [](uint16_t length, const Bytes &payload) {
        return with_tables().sof0(8, 8, ycc()).segment_with_length(kSOS, length, payload).data();
    };
    const Bytes three = {1, 0x00, 2, 0x11, 3, 0x11};
    run_cases({
        {"3 components with length 13", scan(13, sos_raw(3, three)), VELLOX_SOS_BAD_LENGTH},
        {"3 components with length 11", scan(11, sos_raw(3, three)), VELLOX_SOS_BAD_LENGTH},
        {"0 components with length 6", scan(6, sos_raw(0, {})), VELLOX_SOS_BAD_LENGTH},
        {"4 components with length 14", scan(14, sos_raw(4, {1, 0, 2, 0x11, 3, 0x11, 3, 0x11})),
         VELLOX_SOS_BAD_LENGTH},

        {"component 4 in a frame of 1, 2, 3", scan(12, sos_raw(3, {1, 0x00, 2, 0x11, 4, 0x11})),
         VELLOX_SOS_BAD_COMPONENT},
        {"first component 0", scan(12, sos_raw(3, {0, 0x00, 2, 0x11, 3, 0x11})), VELLOX_SOS_BAD_COMPONENT},
        // The unknown component is refused before the scan is found partial.
        {"one unknown component", scan(8, sos_raw(1, {9, 0x00})), VELLOX_SOS_BAD_COMPONENT},
        {"a known and an unknown component", scan(10, sos_raw(2, {1, 0x00, 9, 0x00})), VELLOX_SOS_BAD_COMPONENT},
        {"grey frame, scan names component 2",
         with_tables().sof0(8, 8, grey()).sos({{2, 0, 0}}).data(), VELLOX_SOS_BAD_COMPONENT},

        {"scan of component 1 only", scan(8, sos_raw(1, {1, 0x00})), VELLOX_PARTIAL_SCAN},
        {"scan of components 2 and 3", scan(10, sos_raw(2, {2, 0x11, 3, 0x11})), VELLOX_PARTIAL_SCAN},
        {"component 1 named twice", scan(12, sos_raw(3, {1, 0x00, 1, 0x00, 2, 0x11})), VELLOX_PARTIAL_SCAN},
        {"component 3 named twice", scan(12, sos_raw(3, {1, 0x00, 3, 0x11, 3, 0x11})), VELLOX_PARTIAL_SCAN},
        {"grey component named twice",
         with_tables().sof0(8, 8, grey()).sos({{1, 0, 0}, {1, 0, 0}}).data(), VELLOX_PARTIAL_SCAN},
        // Every component once, but not in the frame's order: the blocks of
        // an MCU follow the scan's order, which the decoder does not take.
        {"components in the order 2, 1, 3", scan(12, sos_raw(3, {2, 0x11, 1, 0x00, 3, 0x11})), VELLOX_PARTIAL_SCAN},
        {"components in the order 3, 2, 1", scan(12, sos_raw(3, {3, 0x11, 2, 0x11, 1, 0x00})), VELLOX_PARTIAL_SCAN},
        {"components in the order 1, 3, 2", scan(12, sos_raw(3, {1, 0x00, 3, 0x11, 2, 0x11})), VELLOX_PARTIAL_SCAN},
        {"components in the order 3, 1, 2",
         with_tables().sof0(8, 8, ycc()).sos({{3, 1, 1}, {1, 0, 0}, {2, 1, 1}}).flat_mcus(1, 1, 2).eoi().data(),
         VELLOX_PARTIAL_SCAN},
    });
}

TEST(InitStatus, MarkersInTheWalk)
{
    auto before_frame = [](uint8_t code) { return with_tables().marker(code).sof0(8, 8, ycc()).sos(scan_ycc()).data(); };
    auto between = [](const Bytes &piece) {
        return with_tables().sof0(8, 8, ycc()).bytes(piece).sos(scan_ycc()).data();
    };
    run_cases({
        {"DAC before the frame header",
         with_tables().segment(kDAC, {0x00, 0x10}).sof0(8, 8, ycc()).sos(scan_ycc()).data(),
         VELLOX_ARITHMETIC_CODING},
        {"DAC between frame and scan", between({0xFF, kDAC, 0, 4, 0x00, 0x10}), VELLOX_ARITHMETIC_CODING},
        {"SOF9 frame", with_tables().sof(kSOF9, 8, 8, ycc()).sos(scan_ycc()).data(), VELLOX_ARITHMETIC_CODING},
        // The walk meets DAC before it reaches the frame marker.
        {"DAC ahead of an SOF2 frame", with_tables().segment(kDAC, {0x00, 0x10}).sof(kSOF2, 8, 8, ycc()).data(),
         VELLOX_ARITHMETIC_CODING},

        {"TEM before the frame", before_frame(kTEM), VELLOX_UNEXPECTED_MARKER},
        {"JPG before the frame", before_frame(kJPG), VELLOX_UNEXPECTED_MARKER},
        {"RST0 before the frame", before_frame(kRST0), VELLOX_UNEXPECTED_MARKER},
        {"RST7 before the frame", before_frame(kRST7), VELLOX_UNEXPECTED_MARKER},
        {"TEM between frame and scan", between({0xFF, kTEM}), VELLOX_UNEXPECTED_MARKER},
        {"RST3 between frame and scan", between({0xFF, kRST0 + 3}), VELLOX_UNEXPECTED_MARKER},
        {"EOI right after the frame header", with_tables().sof0(8, 8, ycc()).eoi().data(),
         VELLOX_UNEXPECTED_MARKER},
        // Where the input ends after the start of image, the end-of-data
        // bytes (FF D9, an EOI) are not parsed into a status of their own.
        {"input ends right after the frame header", with_tables().sof0(8, 8, ycc()).data(),
         VELLOX_INPUT_ENDED},
        {"a second SOF0 between frame and scan", between(JpegBuilder().sof0(8, 8, ycc()).data()),
         VELLOX_UNEXPECTED_MARKER},
        {"SOF2 between frame and scan", between(JpegBuilder().sof(kSOF2, 8, 8, ycc()).data()),
         VELLOX_UNEXPECTED_MARKER},
        {"SOI between frame and scan", between({0xFF, kSOI}), VELLOX_UNEXPECTED_MARKER},

        // SOF1 is read as SOF0: only its 8-bit form gets past the frame header.
        {"SOF1 frame, precision 12", with_tables().sof(kSOF1, 8, 8, ycc(), 12).data(), VELLOX_SOF_BAD_PRECISION},
        {"DHP before the frame", with_tables().segment(0xDE, {8, 0, 8, 0, 8, 1, 1, 0x11}).sof(kSOF1, 8, 8, ycc()).data(),
         VELLOX_UNSUPPORTED_FRAME},
        {"EXP between frame and scan", between({0xFF, 0xDF, 0x00, 0x03, 0x11}), VELLOX_UNSUPPORTED_FRAME},
        {"SOF3 frame", with_tables().sof(kSOF3, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF5 frame", with_tables().sof(kSOF5, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF6 frame", with_tables().sof(kSOF6, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF7 frame", with_tables().sof(kSOF7, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF10 frame", with_tables().sof(kSOF10, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF11 frame", with_tables().sof(kSOF11, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF13 frame", with_tables().sof(kSOF13, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF14 frame", with_tables().sof(kSOF14, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOF15 frame", with_tables().sof(kSOF15, 8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"EOI before any frame", with_tables().eoi().data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOS before any frame", with_tables().sos(scan_ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"SOI again before any frame", with_tables().soi().sof0(8, 8, ycc()).data(), VELLOX_UNSUPPORTED_FRAME},
        {"input ends after the start of image", JpegBuilder().soi().data(), VELLOX_INPUT_ENDED},
        {"input ends inside the start of image", {0xFF}, VELLOX_NO_SOI},

        {"empty input", {}, VELLOX_NO_SOI},
        {"no start of image", {0x00, 0x12, 0xFF, 0xC0, 0x34, 0x56, 0x78}, VELLOX_NO_SOI},
        {"FF D9 ahead of the start of image", JpegBuilder().bytes({0x00, 0xFF, kEOI}).bytes(valid_444()).data(),
         VELLOX_NO_SOI},
        {"leading byte, then FF D8 not followed by FF", {0x00, 0xFF, kSOI, 0x00, 0xFF, kDQT}, VELLOX_NO_SOI},
    });
}

TEST(InitStatus, TablesThatTheScanLacks)
{
    // Each stream is whole but for the tables it leaves out.
    auto image = [](JpegBuilder b) { return b.sof0(8, 8, ycc()).sos(scan_ycc()).flat_mcus(1, 1, 2).eoi().data(); };
    run_cases({
        {"no DQT at all", image(JpegBuilder().soi().dht_standard()), VELLOX_MISSING_QUANT_TABLE},
        {"chroma on quantisation table 1, only table 0 defined",
         image(JpegBuilder().soi().dqt(0).dht_standard()), VELLOX_MISSING_QUANT_TABLE},
        {"luma on quantisation table 0, only table 1 defined",
         image(JpegBuilder().soi().dqt(1).dht_standard()), VELLOX_MISSING_QUANT_TABLE},
        // Huffman tables 0 and 1 have their standard defaults; quantisation
        // tables have none.
        {"no tables at all", image(JpegBuilder().soi()), VELLOX_MISSING_QUANT_TABLE},
        // A scan naming Huffman table 2 or 3 names one that cannot be defined.
        {"luma on DC table 2, no DHT",
         JpegBuilder().soi().dqt(0).dqt(1).sof0(8, 8, ycc()).sos({{1, 2, 0}, {2, 1, 1}, {3, 1, 1}}).data(),
         VELLOX_MISSING_HUFF_TABLE},
        {"chroma on AC table 3, no DHT",
         JpegBuilder().soi().dqt(0).dqt(1).sof0(8, 8, ycc()).sos({{1, 0, 0}, {2, 1, 3}, {3, 1, 3}}).data(),
         VELLOX_MISSING_HUFF_TABLE},
        {"grey on AC table 2, every table defined",
         with_tables().sof0(8, 8, grey()).sos({{1, 0, 2}}).data(), VELLOX_MISSING_HUFF_TABLE},
    });
}

// Huffman tables 0 and 1 that no DHT segment defines are the standard's
// (T.81 Annex K.3, typed into the kit): a stream that leaves out any of them
// decodes exactly as the same stream with the standard tables written out.
// The coded data below uses codes whose meaning differs between the luma and
// chroma tables, so a default table put in the wrong place shows.
TEST(DefaultHuffmanTables, MissingTablesAreTheStandardOnes)
{
    const auto &t = standard_tables();
    // Two 4:4:4 MCUs, 16 x 8: DC differences of category 3 (luma DC code
    // 100, chroma DC code 110), an AC coefficient of 1 or -1 at position 1
    // (symbol 0x01: luma AC code 00, chroma AC code 01), then end of block
    // (luma 1010, chroma 00).
    BitPacker bits;
    for (int mcu = 0; mcu < 2; mcu++) {
        bits.code("100").put(mcu ? 0b010 : 0b101, 3).code("00").put(1, 1).code("1010");  // Y
        bits.code("110").put(0b101, 3).code("01").put(0, 1).code("00");  // Cb
        bits.code("110").put(mcu ? 0b011 : 0b100, 3).code("00");         // Cr
    }
    auto stream = [&](std::initializer_list<size_t> defined) {
        JpegBuilder b;
        b.soi().dqt(0, 3).dqt(1, 5);
        for (size_t i : defined)
            b.dht(t[i]);
        return b.sof0(16, 8, ycc()).sos(scan_ycc()).bytes(bits.bytes()).eoi().data();
    };
    const Bytes written = stream({0, 1, 2, 3});
    for (uint8_t options : {uint8_t{VELLOX_SCALE_1_1}, uint8_t{VELLOX_SCALE_1_8 | VELLOX_OUT_RGB888}}) {
        RunSetup o;
        o.options = options;
        const DecodeRun reference = decode_run(written, o);
        ASSERT_EQ(reference.init, VELLOX_OK);
        ASSERT_EQ(reference.status, VELLOX_DONE);
        ASSERT_EQ(reference.ok(), 2u);
        ASSERT_FALSE(reference.endedEarly);
        const struct {
            const char *name;
            Bytes stream;
        } cases[] = {
            {"no DHT", stream({})},
            {"no DC table 1", stream({0, 2, 3})},
            {"no AC table 1", stream({0, 1, 2})},
            {"no AC table 0", stream({0, 1, 3})},
            {"only the chroma tables", stream({1, 3})},
            {"only the luma tables", stream({0, 2})},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", options " + std::to_string(options));
            const DecodeRun r = decode_run(c.stream, o);
            ASSERT_EQ(r.init, VELLOX_OK);
            EXPECT_EQ(r.status, VELLOX_DONE);
            EXPECT_FALSE(r.endedEarly);
            EXPECT_EQ(r.outputs(), reference.outputs());
        }
    }
}

// A DC selector above 1 names a table that does not exist, whatever AC
// tables are defined: the check must not read it as an AC table's bit.
TEST(InitStatus, DcSelectorAboveOneIsMissingEvenWithAcTablesDefined)
{
    struct Case {
        uint8_t luma_dc, luma_ac;
        vellox_status expected;
    };
    const Case cases[] = {
        {0, 0, VELLOX_OK},
        {1, 1, VELLOX_OK},
        {2, 0, VELLOX_MISSING_HUFF_TABLE},  // would be AC table 0's bit
        {3, 0, VELLOX_MISSING_HUFF_TABLE},  // would be AC table 1's bit
        {4, 0, VELLOX_MISSING_HUFF_TABLE},
        {15, 0, VELLOX_MISSING_HUFF_TABLE},
        {0, 2, VELLOX_MISSING_HUFF_TABLE},
        {0, 15, VELLOX_MISSING_HUFF_TABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("luma selectors DC " + std::to_string(c.luma_dc) + ", AC " + std::to_string(c.luma_ac));
        Bytes stream = with_tables()
                           .sof0(8, 8, ycc())
                           .sos({{1, c.luma_dc, c.luma_ac}, {2, 1, 1}, {3, 1, 1}})
                           .flat_mcus(1, 1, 2)
                           .eoi()
                           .data();
        Decoder s(stream, marked());
        EXPECT_EQ(s.start(), c.expected);
    }
    // The same with a greyscale frame and all four tables.
    for (uint8_t dc : {2, 3}) {
        Decoder s(with_tables().sof0(8, 8, grey()).sos({{1, dc, 0}}).data(), marked());
        EXPECT_EQ(s.start(), VELLOX_MISSING_HUFF_TABLE) << "grey, DC selector " << int(dc);
    }
}

// ---------------------------------------------------------------------------
// Progressive frames (SOF2): a preview at 1/8 from a DC first scan

// A scan header with the spectral selection and successive approximation
// given.
Bytes progressive_sos(const std::vector<ScanComp> &comps, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al)
{
    Bytes p = sos_payload(comps);
    p[p.size() - 3] = ss;
    p[p.size() - 2] = se;
    p[p.size() - 1] = static_cast<uint8_t>(ah << 4 | al);
    return p;
}

// `blocks` DC differences of 0 (code 00 in both standard DC tables).
Bytes zero_dcs(size_t blocks)
{
    BitPacker bits;
    for (size_t i = 0; i < blocks; i++)
        bits.code("00");
    return bits.bytes();
}

TEST(InitStatus, ProgressiveFrames)
{
    const std::vector<FrameComp> rgb = {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}};
    auto frame = [](const std::vector<FrameComp> &comps) { return with_tables().sof(kSOF2, 24, 17, comps); };
    // First scans that are no DC scan of every component or of the luma
    // alone: refused at 1/8 (the descriptor: RefusedFirstScanLeavesItZero).
    const std::vector<StatusCase> cases = {
        {"AC scan of the luma first", frame(ycc(2, 2)).segment(kSOS, progressive_sos({{1, 0, 0}}, 1, 63, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"AC scan of a grey frame first", frame(grey()).segment(kSOS, progressive_sos(scan_grey(), 1, 5, 0, 1)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"DC refinement first", frame(ycc()).segment(kSOS, progressive_sos(scan_ycc(), 0, 0, 1, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"grey DC refinement first", frame(grey()).segment(kSOS, progressive_sos(scan_grey(), 0, 0, 2, 1)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"DC and AC together", frame(ycc()).segment(kSOS, progressive_sos(scan_ycc(), 0, 5, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"a baseline scan header, 0..63", frame(ycc()).sos(scan_ycc()).data(), VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"Cb alone first", frame(ycc(2, 2)).segment(kSOS, progressive_sos({{2, 1, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"Cr alone first", frame(ycc()).segment(kSOS, progressive_sos({{3, 1, 0}}, 0, 0, 0, 1)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"luma and Cb first", frame(ycc()).segment(kSOS, progressive_sos({{1, 0, 0}, {2, 1, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"Cb and Cr first", frame(ycc()).segment(kSOS, progressive_sos({{2, 1, 0}, {3, 1, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        {"R alone first", frame(rgb).segment(kSOS, progressive_sos({{'R', 0, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_PROGRESSIVE, VELLOX_SCALE_1_8},
        // The scan's own checks still come first.
        {"DC scan naming table 2", frame(ycc()).segment(kSOS, progressive_sos({{1, 2, 0}, {2, 1, 0}, {3, 1, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_MISSING_HUFF_TABLE, VELLOX_SCALE_1_8},
        {"DC scan of an unknown component", frame(ycc()).segment(kSOS, progressive_sos({{4, 0, 0}}, 0, 0, 0, 0)).data(),
         VELLOX_SOS_BAD_COMPONENT, VELLOX_SCALE_1_8},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup o = marked();
        o.options = c.options;
        Decoder s(c.stream, o);
        EXPECT_EQ(s.start(), c.expected);
        if (c.expected != VELLOX_PROGRESSIVE) {
            EXPECT_TRUE(desc_is_zero(s->desc));
        }
        EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
    }

    // At every other scale, whatever the first scan, 37 with the size, the
    // component count and the progressive flag filled and nothing else.
    const Bytes dc_first = frame(ycc(2, 2)).segment(kSOS, progressive_sos(scan_ycc(), 0, 0, 0, 1)).data();
    const Bytes grey_first = frame(grey()).segment(kSOS, progressive_sos(scan_grey(), 0, 0, 0, 0)).data();
    for (const Bytes *stream : {&dc_first, &grey_first})
        for (uint8_t scale : {VELLOX_SCALE_1_1, VELLOX_SCALE_1_2, VELLOX_SCALE_1_4})
            for (uint8_t format : {VELLOX_OUT_PLANES, VELLOX_OUT_RGB888, VELLOX_OUT_RGB565, VELLOX_OUT_RGB565_BE,
                                   VELLOX_OUT_GREY}) {
                SCOPED_TRACE("options " + std::to_string(scale | format) + (stream == &grey_first ? ", grey" : ""));
                RunSetup o = marked();
                o.options = static_cast<uint8_t>(scale | format);
                Decoder s(*stream, o);
                EXPECT_EQ(s.start(), VELLOX_PROGRESSIVE);
                vellox_image_desc expected{};
                expected.width = 24;
                expected.height = 17;
                expected.comps = stream == &grey_first ? 1 : 3;
                expected.progressive = 1;
                EXPECT_EQ(std::memcmp(&s->desc, &expected, sizeof expected), 0)
                    << "width " << s->desc.width << ", height " << s->desc.height << ", comps " << s->desc.comps
                    << ", progressive " << s->desc.progressive << ", mcus_per_row " << s->desc.mcus_per_row
                    << ", out_width " << s->desc.out_width;
                EXPECT_EQ(vellox_decode_mcu(), VELLOX_NOT_INITIALIZED);
            }
}

// A progressive file refused at 1/8 for its first scan is a failure like
// any other: the descriptor all zero. Only a refusal for the scale fills in
// the size, the component count and the progressive flag, since asking
// again at 1/8 would help.
TEST(Descriptor, RefusedFirstScanLeavesItZero)
{
    const Bytes cb_first =
        with_tables().sof(kSOF2, 24, 17, ycc()).segment(kSOS, progressive_sos({{2, 1, 0}}, 0, 0, 0, 0)).data();
    const Bytes ac_first =
        with_tables().sof(kSOF2, 24, 17, grey()).segment(kSOS, progressive_sos(scan_grey(), 1, 63, 0, 0)).data();
    for (const Bytes *stream : {&cb_first, &ac_first}) {
        SCOPED_TRACE(stream == &cb_first ? "Cb DC first" : "grey AC first");
        RunSetup o = marked();
        o.options = VELLOX_SCALE_1_8 | VELLOX_OUT_GREY;
        Decoder s(*stream, o);
        EXPECT_EQ(s.start(), VELLOX_PROGRESSIVE);
        const vellox_image_desc zero{};
        EXPECT_EQ(std::memcmp(&s->desc, &zero, sizeof zero), 0)
            << "width " << s->desc.width << ", height " << s->desc.height << ", comps " << s->desc.comps
            << ", progressive " << s->desc.progressive;
    }
}

// The preview's descriptor and MCUs: a colour preview keeps the frame's MCU
// layout, a grey one is a greyscale image of the luma's blocks. Every DC
// difference is 0, so every pixel is 128 (a level shift of 128 on a DC of 0).
TEST(Descriptor, ProgressivePreviews)
{
    struct Case {
        const char *name;
        std::vector<FrameComp> frame;
        std::vector<ScanComp> scan;
        size_t blocks;  // the first scan's blocks
        vellox_image_desc expected;
    };
    // 24 x 17: 4:2:0 is 2 x 2 MCUs of 16 x 16; the luma alone 3 x 3 blocks.
    vellox_image_desc colour{};
    colour.width = 24;
    colour.height = 17;
    colour.comps = 3;
    colour.mcus_per_row = 2;
    colour.mcus_per_col = 2;
    colour.scan_type = VELLOX_SCAN_420;
    colour.mcu_width = colour.mcu_height = 16;
    colour.out_width = 3;
    colour.out_height = 3;
    colour.out_mcu_width = colour.out_mcu_height = 2;
    colour.mcu_stride = 6;
    colour.colour = VELLOX_COLOUR_YCBCR;
    colour.progressive = 1;
    vellox_image_desc luma = colour;
    luma.comps = 1;
    luma.mcus_per_row = luma.mcus_per_col = 3;
    luma.scan_type = VELLOX_SCAN_GRAY;
    luma.mcu_width = luma.mcu_height = 8;
    luma.out_mcu_width = luma.out_mcu_height = 1;
    luma.mcu_stride = 3;
    luma.colour = VELLOX_COLOUR_GREY;
    luma.grey_preview = 1;
    vellox_image_desc grey_frame = luma;
    grey_frame.grey_preview = 0;
    const Case cases[] = {
        {"interleaved DC of 4:2:0", ycc(2, 2), scan_ycc(), 4 * 6, colour},
        {"luma DC of 4:2:0", ycc(2, 2), {{1, 0, 0}}, 9, luma},
        {"DC of a grey frame", grey(), scan_grey(), 9, grey_frame},
    };
    for (const Case &c : cases)
        for (uint8_t al : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", Al " + std::to_string(al));
            const Bytes stream = with_tables()
                                     .sof(kSOF2, 24, 17, c.frame)
                                     .segment(kSOS, progressive_sos(c.scan, 0, 0, 0, al))
                                     .bytes(zero_dcs(c.blocks))
                                     .eoi()
                                     .data();
            RunSetup o = marked();
            o.options = VELLOX_SCALE_1_8 | VELLOX_OUT_RGB888;
            Decoder s(stream, o);
            ASSERT_EQ(s.start(), VELLOX_OK);
            vellox_image_desc expected = c.expected;
            expected.mcu_pixels = s->desc.mcu_pixels;
            EXPECT_NE(s->desc.mcu_pixels, nullptr);
            EXPECT_EQ(std::memcmp(&s->desc, &expected, sizeof expected), 0)
                << "comps " << s->desc.comps << ", MCUs " << s->desc.mcus_per_row << " x " << s->desc.mcus_per_col
                << ", MCU " << s->desc.mcu_width << " x " << s->desc.mcu_height << ", scan type "
                << s->desc.scan_type << ", colour " << s->desc.colour << ", grey preview "
                << s->desc.grey_preview;
            const DecodeRun &r = s.finish();
            EXPECT_EQ(r.status, VELLOX_DONE);
            EXPECT_FALSE(r.overran);
            EXPECT_EQ(r.ok(), static_cast<size_t>(c.expected.mcus_per_row * c.expected.mcus_per_col));
            EXPECT_FALSE(r.endedEarly);
            for (const Bytes &mcu : r.outputs())
                EXPECT_EQ(mcu, Bytes(static_cast<size_t>(3 * c.expected.out_mcu_width * c.expected.out_mcu_height), 128));
        }
}

// A non-zero result of the callback is reported in place of the decoder's
// own status: one that equals one of the decoder's codes (below 64) as
// VELLOX_CALLBACK_FAILED, the callback's own codes unchanged.
TEST(InitStatus, CallbackFailureTakesPrecedence)
{
    Decoder first(valid_444(), marked(1, VELLOX_SOF_BAD_PRECISION));
    EXPECT_EQ(first.start(), VELLOX_CALLBACK_FAILED);
    EXPECT_TRUE(desc_is_zero(first->desc));

    Decoder own(valid_444(), marked(1, 0x47));
    EXPECT_EQ(own.start(), 0x47);
    EXPECT_TRUE(desc_is_zero(own->desc));

    // A callback that fails once the data has run out, on an image that
    // would otherwise be refused for its missing tables.
    Decoder late(JpegBuilder().soi().sof0(8, 8, ycc()).sos(scan_ycc()).data(), marked(2, 0xEE));
    EXPECT_EQ(late.start(), 0xEE);
}

// ---------------------------------------------------------------------------
// Streams that must be accepted, with their descriptors

TEST(InitAccepts, UnusualButValidHeaders)
{
    const auto &t = standard_tables();
    Bytes all_dht;
    for (const HuffTable &h : t) {
        Bytes p = dht_payload(h);
        all_dht.insert(all_dht.end(), p.begin(), p.end());
    }
    Bytes both_dqt = dqt_payload(0);
    Bytes q1 = dqt_payload(1);
    both_dqt.insert(both_dqt.end(), q1.begin(), q1.end());

    // The rest of an 8 x 8 4:4:4 image after its tables.
    auto tail = [](JpegBuilder b) { return b.sof0(8, 8, ycc()).sos(scan_ycc()).flat_mcus(1, 1, 2).eoi().data(); };

    struct Case {
        const char *name;
        Bytes stream;
        bool decodes;  // the flat MCU data matches the tables in force
    };
    const std::vector<Case> cases = {
        {"all four Huffman tables in one DHT segment",
         tail(JpegBuilder().soi().dqt(0).dqt(1).segment(kDHT, all_dht)), true},
        {"both quantisation tables in one DQT segment of length 132",
         tail(JpegBuilder().soi().segment(kDQT, both_dqt).dht_standard()), true},
        {"16-bit quantisation tables (length 131 each)",
         tail(JpegBuilder().soi().dqt(0, 1, 1).dqt(1, 300, 1).dht_standard()), true},
        {"precision nibble 2 read as 16-bit", tail(JpegBuilder().soi().dqt(0, 2, 2).dqt(1, 2, 2).dht_standard()),
         true},
        {"empty DHT and DQT segments (length 2)",
         tail(with_tables().segment(kDHT, {}).segment(kDQT, {})), true},
        {"DC table with 12 codes of length 16",
         tail(with_tables().dht(0x01, counts_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}), Bytes(12, 0))),
         false},
        {"AC table with 255 codes", tail(with_tables().dht(0x11, counts_of({0, 0, 0, 0, 0, 0, 0, 255}),
                                                           Bytes(255, 1))),
         false},
        {"a table defined twice, the second time between frame and scan",
         with_tables().dht(0x10, counts_of({1}), {0x00}).sof0(8, 8, ycc()).dht(t[2]).sos(scan_ycc())
             .flat_mcus(1, 1, 2).eoi().data(),
         true},
        {"APP0 of length 2, COM, APP14, reserved 0x02 and DNL segments",
         tail(with_tables().segment(kAPP0, {}).com("x").app(14, {'A', 'd', 'o', 'b', 'e'})
                  .segment(0x02, {1, 2}).segment(kDNL, {0, 8})),
         true},
        {"restart interval 0", tail(with_tables().dri(0)), true},
        {"restart interval 4 between frame and scan",
         with_tables().sof0(8, 8, ycc()).dri(4).sos(scan_ycc()).flat_mcus(1, 1, 2).eoi().data(), true},
        {"fill bytes before every marker",
         JpegBuilder().soi().bytes({0xFF, 0xFF}).dqt(0).bytes({0xFF}).dqt(1).bytes({0xFF, 0xFF, 0xFF})
             .dht_standard().bytes({0xFF}).sof0(8, 8, ycc()).bytes({0xFF, 0xFF}).sos(scan_ycc())
             .flat_mcus(1, 1, 2).eoi().data(),
         true},
        {"stray bytes and FF 00 pairs between segments",
         JpegBuilder().soi().bytes({0x00, 0x12, 0xFF, 0x00}).dqt(0).dqt(1).dht_standard()
             .sof0(8, 8, ycc()).bytes({0xFF, 0x00, 0x77}).sos(scan_ycc()).flat_mcus(1, 1, 2).eoi().data(),
         true},
        {"start of image followed by a stray byte",
         JpegBuilder().soi().bytes({0x42}).dqt(0).dqt(1).dht_standard().sof0(8, 8, ycc()).sos(scan_ycc())
             .flat_mcus(1, 1, 2).eoi().data(),
         true},
        {"FF D9 as the first two bytes", JpegBuilder().bytes({0xFF, kEOI}).bytes(valid_444()).data(), true},
        {"leading bytes before the start of image",
         JpegBuilder().bytes(Bytes(1000, 0x20)).bytes(valid_444()).data(), true},
        {"Huffman tables, quantisation tables and DRI between frame and scan",
         JpegBuilder().soi().sof0(8, 8, ycc()).dqt(0).dqt(1).dht_standard().dri(2).sos(scan_ycc())
             .flat_mcus(1, 1, 2).eoi().data(),
         true},
        {"component identifiers 0, 128, 255",
         with_tables().sof0(8, 8, {{0, 1, 1, 0}, {128, 1, 1, 1}, {255, 1, 1, 1}})
             .sos({{0, 0, 0}, {128, 1, 1}, {255, 1, 1}}).flat_mcus(1, 1, 2).eoi().data(),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder s(c.stream, marked());
        ASSERT_EQ(s.start(), VELLOX_OK);
        const vellox_image_desc &d = s->desc;
        EXPECT_EQ(d.width, 8);
        EXPECT_EQ(d.height, 8);
        EXPECT_EQ(d.comps, 3);
        EXPECT_EQ(d.scan_type, VELLOX_SCAN_444);
        EXPECT_EQ(d.mcus_per_row, 1);
        EXPECT_EQ(d.mcus_per_col, 1);
        if (!c.decodes)
            continue;
        EXPECT_EQ(s.finish().status, VELLOX_DONE);
        EXPECT_EQ(s->ok(), 1u);
        // Flat blocks with every coefficient 0 are mid-grey.
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(d.mcu_buf_r[i], 128) << "pixel " << i;
            ASSERT_EQ(d.mcu_buf_g[i], 128) << "pixel " << i;
            ASSERT_EQ(d.mcu_buf_b[i], 128) << "pixel " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Descriptors of the five layouts at the edge sizes

struct LayoutInfo {
    const char *name;
    std::vector<FrameComp> comps;
    std::vector<ScanComp> scan;
    int scan_type, mcu_w, mcu_h, comp_count;
};

const LayoutInfo kGrey{"grey", grey(), scan_grey(), VELLOX_SCAN_GRAY, 8, 8, 1};
const LayoutInfo k444{"4:4:4", ycc(1, 1), scan_ycc(), VELLOX_SCAN_444, 8, 8, 3};
const LayoutInfo k422{"4:2:2", ycc(2, 1), scan_ycc(), VELLOX_SCAN_422, 16, 8, 3};
const LayoutInfo k440{"4:4:0", ycc(1, 2), scan_ycc(), VELLOX_SCAN_440, 8, 16, 3};
const LayoutInfo k420{"4:2:0", ycc(2, 2), scan_ycc(), VELLOX_SCAN_420, 16, 16, 3};
// Layouts some encoders write: the scan type names the chroma resolution, the
// MCU follows the luma factors.
const LayoutInfo kGrey22{"grey 2x2", {{1, 2, 2, 0}}, scan_grey(), VELLOX_SCAN_GRAY, 8, 8, 1};
const LayoutInfo kGrey43{"grey 4x3", {{1, 4, 3, 0}}, scan_grey(), VELLOX_SCAN_GRAY, 8, 8, 1};
const LayoutInfo k444Tall{"4:4:4 as 1x2 1x2 1x2", {{1, 1, 2, 0}, {2, 1, 2, 1}, {3, 1, 2, 1}}, scan_ycc(),
                          VELLOX_SCAN_444, 8, 16, 3};
const LayoutInfo k444Wide{"4:4:4 as 2x1 2x1 2x1", {{1, 2, 1, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}, scan_ycc(),
                          VELLOX_SCAN_444, 16, 8, 3};
const LayoutInfo k422Big{"4:2:2 as 2x2 1x2 1x2", {{1, 2, 2, 0}, {2, 1, 2, 1}, {3, 1, 2, 1}}, scan_ycc(),
                         VELLOX_SCAN_422, 16, 16, 3};
const LayoutInfo k440Big{"4:4:0 as 2x2 2x1 2x1", {{1, 2, 2, 0}, {2, 2, 1, 1}, {3, 2, 1, 1}}, scan_ycc(),
                         VELLOX_SCAN_440, 16, 16, 3};
const LayoutInfo kRgbWide{"RGB 2x1", {{'R', 2, 1, 0}, {'G', 2, 1, 0}, {'B', 2, 1, 0}},
                          {{'R', 0, 0}, {'G', 0, 0}, {'B', 0, 0}}, VELLOX_SCAN_444, 16, 8, 3};

TEST(Descriptor, EveryLayoutAtTheEdgeSizes)
{
    struct Case {
        const LayoutInfo *layout;
        uint16_t width, height;
        int per_row, per_col;  // MCUs: the size over the MCU size, rounded up
    };
    const Case cases[] = {
        // 8 x 8 MCUs: widths 8, 9, 16, 17 give 1, 2, 2, 3.
        {&kGrey, 8, 8, 1, 1},     {&kGrey, 9, 16, 2, 2},    {&kGrey, 16, 9, 2, 2},
        {&kGrey, 17, 8, 3, 1},    {&kGrey, 8, 17, 1, 3},    {&kGrey, 1, 1, 1, 1},
        {&kGrey, 16384, 16384, 2048, 2048},                 {&kGrey, 16384, 1, 2048, 1},
        {&k444, 8, 8, 1, 1},      {&k444, 9, 9, 2, 2},      {&k444, 16, 17, 2, 3},
        {&k444, 17, 16, 3, 2},    {&k444, 16384, 8, 2048, 1},
        {&k444, 256, 128, 32, 16},
        // 16 x 8: widths 8, 9, 16, 17 give 1, 1, 1, 2.
        {&k422, 8, 8, 1, 1},      {&k422, 9, 9, 1, 2},      {&k422, 16, 16, 1, 2},
        {&k422, 17, 17, 2, 3},    {&k422, 16384, 16384, 1024, 2048},
        {&k422, 1, 16384, 1, 2048},
        // 8 x 16.
        {&k440, 8, 8, 1, 1},      {&k440, 9, 9, 2, 1},      {&k440, 16, 16, 2, 1},
        {&k440, 17, 17, 3, 2},    {&k440, 16384, 16384, 2048, 1024},
        {&k440, 16384, 1, 2048, 1},
        // 16 x 16.
        {&k420, 8, 8, 1, 1},      {&k420, 9, 9, 1, 1},      {&k420, 16, 16, 1, 1},
        {&k420, 17, 17, 2, 2},    {&k420, 16, 17, 1, 2},    {&k420, 17, 16, 2, 1},
        {&k420, 16384, 16384, 1024, 1024},
        // Grey is 8 x 8 whatever its factors.
        {&kGrey22, 17, 8, 3, 1},  {&kGrey43, 16, 17, 2, 3},
        {&k444Tall, 9, 17, 2, 2}, {&k444Wide, 17, 9, 2, 2},
        {&k422Big, 17, 16, 2, 1}, {&k440Big, 16, 17, 1, 2},
        {&kRgbWide, 16, 9, 1, 2},
    };
    const uint8_t *planes[3] = {nullptr, nullptr, nullptr};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout->name) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        Decoder s(with_tables().sof0(c.width, c.height, c.layout->comps).sos(c.layout->scan).data(), marked());
        ASSERT_EQ(s.start(), VELLOX_OK);
        const vellox_image_desc &d = s->desc;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.comps, c.layout->comp_count);
        EXPECT_EQ(d.mcus_per_row, c.per_row);
        EXPECT_EQ(d.mcus_per_col, c.per_col);
        EXPECT_EQ(d.scan_type, c.layout->scan_type);
        EXPECT_EQ(d.mcu_width, c.layout->mcu_w);
        EXPECT_EQ(d.mcu_height, c.layout->mcu_h);
        ASSERT_NE(d.mcu_buf_r, nullptr);
        ASSERT_NE(d.mcu_buf_g, nullptr);
        ASSERT_NE(d.mcu_buf_b, nullptr);
        EXPECT_NE(d.mcu_buf_r, d.mcu_buf_g);
        EXPECT_NE(d.mcu_buf_g, d.mcu_buf_b);
        EXPECT_NE(d.mcu_buf_r, d.mcu_buf_b);
        // The planes are the decoder's own, the same for every image.
        if (planes[0]) {
            EXPECT_EQ(d.mcu_buf_r, planes[0]);
            EXPECT_EQ(d.mcu_buf_g, planes[1]);
            EXPECT_EQ(d.mcu_buf_b, planes[2]);
        }
        planes[0] = d.mcu_buf_r;
        planes[1] = d.mcu_buf_g;
        planes[2] = d.mcu_buf_b;
    }
}

// ---------------------------------------------------------------------------
// Tables of an earlier image count as missing in a later one.

TEST(LaterDecode, TablesOfAnEarlierImageAreNotReused)
{
    // The first image defines DC table 0 otherwise than the standard: one
    // code "0" for category 0, so that its one block reads a single bit.
    const auto &t = standard_tables();
    const Bytes own = JpegBuilder()
                          .soi()
                          .dqt(0)
                          .dht(0x00, counts_of({1}), {0})
                          .dht(t[2])
                          .sof0(8, 8, grey())
                          .sos(scan_grey())
                          .bytes(BitPacker().code("0").code("1010").bytes())
                          .eoi()
                          .data();
    Decoder first(own, marked());
    ASSERT_EQ(first.start(), VELLOX_OK);
    ASSERT_EQ(first.finish().status, VELLOX_DONE);

    // A later image without DHT decodes with the standard tables, not with
    // the first image's: as the same image with the standard tables written.
    auto grey_image = [](JpegBuilder b) {
        return b.sof0(16, 8, grey()).sos(scan_grey()).bytes(BitPacker().code("011").put(6, 2).code("1010")
                                                                    .code("00").code("1010").bytes())
            .eoi()
            .data();
    };
    Decoder standard(grey_image(JpegBuilder().soi().dqt(0).dht_standard()), marked());
    ASSERT_EQ(standard.start(), VELLOX_OK);
    const DecodeRun expected = standard.finish();
    ASSERT_EQ(expected.status, VELLOX_DONE);
    ASSERT_EQ(expected.ok(), 2u);
    // The own table again right before.
    Decoder again_first(own, marked());
    ASSERT_EQ(again_first.start(), VELLOX_OK);
    ASSERT_EQ(again_first.finish().status, VELLOX_DONE);
    Decoder no_dht(grey_image(JpegBuilder().soi().dqt(0)), marked());
    ASSERT_EQ(no_dht.start(), VELLOX_OK);
    EXPECT_EQ(no_dht.finish().status, VELLOX_DONE);
    EXPECT_FALSE(no_dht->endedEarly);
    EXPECT_EQ(no_dht->outputs(), expected.outputs());

    Decoder no_dqt(JpegBuilder().soi().dht_standard().sof0(8, 8, ycc()).sos(scan_ycc()).flat_mcus(1, 1, 2).data(),
                   marked());
    EXPECT_EQ(no_dqt.start(), VELLOX_MISSING_QUANT_TABLE);

    // And the first image still decodes after the failure.
    Decoder again(valid_444(), marked());
    ASSERT_EQ(again.start(), VELLOX_OK);
    EXPECT_EQ(again.finish().status, VELLOX_DONE);
    EXPECT_EQ(again->ok(), 1u);
}

// ---------------------------------------------------------------------------
// The self-test's built-in image

TEST(SelfTestImage, InitGivesTheTestCardDescriptor)
{
    Decoder s(Bytes(jpegdata, jpegdata + jpegdataSize), marked());
    ASSERT_EQ(s.start(), VELLOX_OK);
    const vellox_image_desc &d = s->desc;
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 128);
    EXPECT_EQ(d.comps, 3);
    EXPECT_EQ(d.mcus_per_row, 32);
    EXPECT_EQ(d.mcus_per_col, 16);
    EXPECT_EQ(d.scan_type, VELLOX_SCAN_444);
    EXPECT_EQ(d.mcu_width, 8);
    EXPECT_EQ(d.mcu_height, 8);
    EXPECT_EQ(s.finish().status, VELLOX_DONE);
    EXPECT_EQ(s->ok(), 512u);
}

// ---------------------------------------------------------------------------
// Real files made with libjpeg

std::vector<uint8_t> encode_or_fail(const Image &img, const EncodeOptions &o)
{
    std::string error;
    std::vector<uint8_t> jpeg = encode(img, o, &error);
    EXPECT_FALSE(jpeg.empty()) << error;
    return jpeg;
}

// The marker codes of a file's header segments, in order, up to SOS.
std::vector<int> segment_codes(const std::vector<uint8_t> &jpeg)
{
    std::vector<int> codes;
    for (const Segment &s : header_segments(jpeg))
        codes.push_back(s.code);
    return codes;
}

bool has_code(const std::vector<uint8_t> &jpeg, int code)
{
    for (int c : segment_codes(jpeg))
        if (c == code)
            return true;
    return false;
}

// A picture whose pixels follow a formula, `channels` per pixel: the files
// made from it are about their structure, not their look.
Image formula_picture(int width, int height, int channels)
{
    Image img(width, height, channels);
    for (size_t i = 0; i < img.pixels.size(); i++)
        img.pixels[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
    return img;
}

// The picture encoded with the scan script given, every component 1 x 1.
std::vector<uint8_t> encode_scans(int width, int height, int channels, std::vector<std::vector<int>> scans)
{
    EncodeOptions o;
    o.layout = channels == 1 ? Layout::Gray : Layout::S444;
    o.scans = std::move(scans);
    return encode_or_fail(formula_picture(width, height, channels), o);
}

TEST(RealFiles, OtherFrameTypesAndComponentCounts)
{
    Image rgb = make_picture(Picture::Busy, 40, 24, 3);

    EncodeOptions progressive;
    progressive.progressive = true;
    std::vector<uint8_t> p = encode_or_fail(rgb, progressive);
    ASSERT_TRUE(has_code(p, kSOF2));
    Decoder ps(p, marked());
    EXPECT_EQ(ps.start(), VELLOX_PROGRESSIVE);

    EncodeOptions arithmetic;
    arithmetic.arithmetic = true;
    std::vector<uint8_t> a = encode_or_fail(rgb, arithmetic);
    ASSERT_TRUE(has_code(a, kSOF9));
    Decoder as(a, marked());
    EXPECT_EQ(as.start(), VELLOX_ARITHMETIC_CODING);

    EncodeOptions arithmetic_progressive = arithmetic;
    arithmetic_progressive.progressive = true;
    std::vector<uint8_t> ap = encode_or_fail(rgb, arithmetic_progressive);
    ASSERT_TRUE(has_code(ap, 0xCA));  // SOF10
    Decoder aps(ap, marked());
    EXPECT_EQ(aps.start(), VELLOX_UNSUPPORTED_FRAME);

    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        EncodeOptions o;
        o.ycck = ycck;
        std::vector<uint8_t> cmyk = encode_or_fail(formula_picture(24, 16, 4), o);
        ASSERT_TRUE(has_code(cmyk, kSOF0));
        Decoder cs(cmyk, marked());
        EXPECT_EQ(cs.start(), VELLOX_SOF_TOO_MANY_COMPONENTS);
        EXPECT_TRUE(desc_is_zero(cs->desc));
    }
}

TEST(RealFiles, EveryLayoutGivesItsDescriptor)
{
    const Layout layouts[] = {Layout::Gray, Layout::S444, Layout::S422, Layout::S440, Layout::S420};
    for (Layout layout : layouts)
        for (int size : {8, 9, 16, 17}) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(size) + " x " +
                         std::to_string(size + 1));
            EncodeOptions o;
            o.layout = layout;
            Image img = make_picture(Picture::Gradient, size, size + 1, layout == Layout::Gray ? 1 : 3);
            std::vector<uint8_t> jpeg = encode_or_fail(img, o);
            Decoder s(jpeg, marked());
            ASSERT_EQ(s.start(), VELLOX_OK);
            const vellox_image_desc &d = s->desc;
            const int mw = layout_mcu_width(layout), mh = layout_mcu_height(layout);
            EXPECT_EQ(d.width, size);
            EXPECT_EQ(d.height, size + 1);
            EXPECT_EQ(d.comps, layout == Layout::Gray ? 1 : 3);
            EXPECT_EQ(d.scan_type, layout_scan_type(layout));
            EXPECT_EQ(d.mcu_width, mw);
            EXPECT_EQ(d.mcu_height, mh);
            EXPECT_EQ(d.mcus_per_row, (size + mw - 1) / mw);
            EXPECT_EQ(d.mcus_per_col, (size + 1 + mh - 1) / mh);
        }
}

// Segments the decoder has no use for, and tables in unusual places, change
// nothing: the decode equals that of the plain file, pixel for pixel.
class SameDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_ = make_picture(Picture::Patches, 37, 21, 3);
        options_.layout = Layout::S420;
        options_.restart_mcus = 2;
        plain_ = encode_or_fail(picture_, options_);
        reference_ = decode_vellox(plain_);
        ASSERT_EQ(reference_.init_status, VELLOX_OK);
        ASSERT_EQ(reference_.status, VELLOX_DONE);
    }

    void expect_same(const std::vector<uint8_t> &jpeg)
    {
        VelloxDecode d = decode_vellox(jpeg);
        ASSERT_EQ(d.init_status, VELLOX_OK);
        EXPECT_EQ(d.desc.width, 37);
        EXPECT_EQ(d.desc.height, 21);
        EXPECT_EQ(d.desc.comps, 3);
        EXPECT_EQ(d.desc.scan_type, VELLOX_SCAN_420);
        EXPECT_EQ(d.desc.mcus_per_row, 3);
        EXPECT_EQ(d.desc.mcus_per_col, 2);
        EXPECT_EQ(d.status, VELLOX_DONE);
        EXPECT_EQ(d.mcus, 6);
        EXPECT_TRUE(d.image == reference_.image) << "pixels differ from the plain file's";
    }

    // The file rebuilt from its header segments: `order` lists indexes into
    // header_segments (SOI first, SOS last are added here), each marker
    // preceded by `fill` extra 0xFF bytes and followed, after its segment,
    // by `between`; `leading` goes in front of everything.
    std::vector<uint8_t> rebuild(const std::vector<size_t> &order, size_t fill = 0, const Bytes &between = {},
                                 const Bytes &leading = {}) const
    {
        std::vector<Segment> segs = header_segments(plain_);
        Bytes out = leading;
        out.insert(out.end(), {0xFF, kSOI});
        auto put = [&](const Segment &s) {
            out.insert(out.end(), fill, 0xFF);
            out.insert(out.end(), {0xFF, s.code});
            put16(out, static_cast<uint16_t>(s.payload.size() + 2));
            out.insert(out.end(), s.payload.begin(), s.payload.end());
            if (s.code != kSOS)
                out.insert(out.end(), between.begin(), between.end());
        };
        for (size_t i : order)
            put(segs[i]);
        put(segs.back());
        const Segment &sos = segs.back();
        out.insert(out.end(), plain_.begin() + static_cast<long>(sos.offset + 4 + sos.payload.size()), plain_.end());
        return out;
    }

    // Indexes of the segments with the given code (SOS excluded).
    std::vector<size_t> indexes(int code) const
    {
        std::vector<Segment> segs = header_segments(plain_);
        std::vector<size_t> out;
        for (size_t i = 1; i + 1 < segs.size(); i++)
            if (segs[i].code == code)
                out.push_back(i);
        return out;
    }

    Image picture_;
    EncodeOptions options_;
    std::vector<uint8_t> plain_;
    VelloxDecode reference_;
};

TEST_F(SameDecode, LibjpegPutsHuffmanTablesAndDriBetweenFrameAndScan)
{
    // libjpeg writes DQT ahead of the frame header and DHT and DRI after it.
    std::vector<int> codes = segment_codes(plain_);
    std::vector<int> expected = {kSOI, kAPP0, kDQT, kDQT, kSOF0, kDHT, kDHT, kDHT, kDHT, kDRI, kSOS};
    ASSERT_EQ(codes, expected);
    expect_same(rebuild({1, 2, 3, 4, 5, 6, 7, 8, 9}));  // the rebuild itself changes nothing
}

TEST_F(SameDecode, EveryTableBetweenFrameAndScan)
{
    std::vector<size_t> order = indexes(kAPP0);
    for (int code : {kSOF0, kDRI, kDHT, kDQT})
        for (size_t i : indexes(code))
            order.push_back(i);
    std::vector<uint8_t> moved = rebuild(order);
    std::vector<int> codes = segment_codes(moved);
    std::vector<int> expected = {kSOI, kAPP0, kSOF0, kDRI, kDHT, kDHT, kDHT, kDHT, kDQT, kDQT, kSOS};
    ASSERT_EQ(codes, expected);
    expect_same(moved);
}

TEST_F(SameDecode, EveryTableAheadOfTheFrame)
{
    std::vector<size_t> order = indexes(kAPP0);
    for (int code : {kDRI, kDHT, kDQT, kSOF0})
        for (size_t i : indexes(code))
            order.push_back(i);
    std::vector<uint8_t> moved = rebuild(order);
    std::vector<int> expected = {kSOI, kAPP0, kDRI, kDHT, kDHT, kDHT, kDHT, kDQT, kDQT, kSOF0, kSOS};
    ASSERT_EQ(segment_codes(moved), expected);
    expect_same(moved);
}

TEST_F(SameDecode, FillBytesStrayBytesAndLeadingBytes)
{
    std::vector<size_t> order = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    expect_same(rebuild(order, 3));
    expect_same(rebuild(order, 0, {0x00, 0x5A, 0xFF, 0x00, 0x12}));
    // Leading bytes: anything but an FF D8 or FF D9 pair; the 0xFF of SOI
    // at offset 4095, the last place the search looks.
    Bytes leading(4095, 0x00);
    for (size_t i = 0; i < leading.size(); i++)
        leading[i] = static_cast<uint8_t>(i % 251);  // includes 0xD8 and 0xD9, never 0xFF
    expect_same(rebuild(order, 0, {}, leading));
    expect_same(rebuild(order, 1, {}, {0xFF, kEOI, 'J', 'P', 'E', 'G'}));
}

TEST_F(SameDecode, ExifIccAndCommentSegments)
{
    EncodeOptions o = options_;
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    // A thumbnail-sized payload whose bytes include markers: skipped by
    // length, never looked at.
    Bytes thumb = exif;
    for (size_t i = thumb.size(); i < 65533; i++)
        thumb.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0xFF : 0xD0 + i % 16));
    Bytes icc_head = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    Bytes icc1 = icc_head, icc2 = icc_head;
    icc1.insert(icc1.end(), {1, 2});
    icc2.insert(icc2.end(), {2, 2});
    icc1.insert(icc1.end(), 700, 0xFF);
    icc2.insert(icc2.end(), 300, 0x00);
    o.markers = {
        {0xE1, exif}, {0xE1, thumb}, {0xE2, icc1}, {0xE2, icc2},
        {0xFE, {'f', 'i', 'r', 's', 't'}}, {0xFE, {}}, {0xFE, Bytes(5000, 0xFF)},
        {0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'}},
    };
    std::vector<uint8_t> jpeg = encode_or_fail(picture_, o);
    ASSERT_GT(jpeg.size(), plain_.size() + 70000);
    expect_same(jpeg);
}

// ---------------------------------------------------------------------------
// A first scan that does not name every frame component exactly once

TEST(PartialScan, NonInterleavedLibjpegFilesAreRefused)
{
    // One scan per component, then a luma scan and a chroma scan, then an
    // interleaved two-component scan followed by a third: all sequential
    // (spectral selection 0..63, no approximation), so the frame is SOF0.
    struct Case {
        const char *name;
        std::vector<std::vector<int>> scans;
    };
    const Case cases[] = {{"one scan per component", {{0}, {1}, {2}}},
                          {"luma, then both chroma", {{0}, {1, 2}}},
                          {"luma and Cb, then Cr", {{0, 1}, {2}}},
                          {"Cr, then luma and Cb", {{2}, {0, 1}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> jpeg = encode_scans(32, 24, 3, c.scans);
        ASSERT_TRUE(has_code(jpeg, kSOF0));
        Image check;
        ASSERT_TRUE(decode_reference(jpeg, &check)) << "libjpeg reads the file";
        Decoder s(jpeg, marked());
        EXPECT_EQ(s.start(), VELLOX_PARTIAL_SCAN);
        EXPECT_TRUE(desc_is_zero(s->desc));
    }

    // The same encoder with one interleaved scan is accepted.
    std::vector<uint8_t> jpeg = encode_scans(32, 24, 3, {{0, 1, 2}});
    Decoder s(jpeg, marked());
    EXPECT_EQ(s.start(), VELLOX_OK);
    EXPECT_EQ(s.finish().status, VELLOX_DONE);
    EXPECT_EQ(s->ok(), 12u);

    // A greyscale file is one component in one scan: nothing is partial.
    Decoder g(encode_scans(16, 16, 1, {{0}}), marked());
    EXPECT_EQ(g.start(), VELLOX_OK);
}

}  // namespace
