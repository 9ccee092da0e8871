// Section 4 of src/vellox.cpp, the frame and scan headers from the inside:
// what the readers store before they refuse a header, and in which order
// they check its fields.
//
// The library is compiled into this program, so its internal state is in
// reach. Every status through the public interface is in headers_test.

#include "vellox.cpp"
#include "internal_reads.h"
#include "internal_streams.h"

#include <gtest/gtest.h>

#include "segment_builder.h"

using namespace vellox_test;

// ---------------------------------------------------------------------------
// Frame and scan headers

class ScanHeader : public ::testing::Test {
protected:
    // Reads a three-component frame with identifiers 1, 2, 3, then runs
    // readScanHeader on the scan body given; 0x11 0x22 0x33 follow it.
    vellox_status read_scan(const Bytes &scan_body)
    {
        Bytes frame = segment_body(sof_payload(8, 8, ycc()));
        startStream(cat({frame, scan_body, {0x11, 0x22, 0x33}}));
        EXPECT_EQ(readFrameHeader(), VELLOX_OK);
        return readScanHeader();
    }
};

TEST_F(ScanHeader, PartialScanIsRefusedBeforeTheSpectralFields)
{
    // Spectral selection 0x0A..0x3F, approximation 0x00: after the refusal
    // these are still to be read.
    Bytes one = segment_body(8, {1, 1, 0x00, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(one), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(nextHeaderByte(), 0x0A);
    EXPECT_EQ(lib::compsInScan, 1);
    EXPECT_EQ(lib::scanComps[0], 0);

    Bytes twice = segment_body(12, {3, 1, 0x00, 1, 0x11, 2, 0x11, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(twice), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(nextHeaderByte(), 0x0A);
    // Every component was read and matched: the later selectors replace the
    // earlier ones.
    EXPECT_EQ(lib::scanComps[0], 0);
    EXPECT_EQ(lib::scanComps[1], 0);
    EXPECT_EQ(lib::scanComps[2], 1);
    EXPECT_EQ(lib::compDCTable[0], 1);
    EXPECT_EQ(lib::compACTable[0], 1);
}

TEST_F(ScanHeader, UnknownComponentComesFirst)
{
    // The first pair names nothing: refused after reading its table byte,
    // before the second pair.
    Bytes unknown = segment_body(8, {1, 9, 0x00, 0x0A, 0x3F, 0x00});
    EXPECT_EQ(read_scan(unknown), VELLOX_SOS_BAD_COMPONENT);
    EXPECT_EQ(nextHeaderByte(), 0x0A);

    Bytes second = segment_body(12, {3, 1, 0x00, 7, 0x11, 2, 0x11, 0, 63, 0});
    EXPECT_EQ(read_scan(second), VELLOX_SOS_BAD_COMPONENT);
    EXPECT_EQ(nextHeaderByte(), 2) << "the third pair is still to be read";
}

// The standard has a scan list its components in the frame's order, which
// is the order of the blocks in an MCU; another order is refused, after
// every pair has been read and stored at its frame position.
TEST_F(ScanHeader, ComponentsOutOfFrameOrderAreStoredThenRefused)
{
    Bytes scan = segment_body(12, {3, 3, 0x01, 1, 0x10, 2, 0x11, 0, 63, 0});
    EXPECT_EQ(read_scan(scan), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(lib::scanComps[0], 2);
    EXPECT_EQ(lib::scanComps[1], 0);
    EXPECT_EQ(lib::scanComps[2], 1);
    EXPECT_EQ(lib::compDCTable[2], 0);
    EXPECT_EQ(lib::compACTable[2], 1);
    EXPECT_EQ(lib::compDCTable[0], 1);
    EXPECT_EQ(lib::compACTable[0], 0);
    EXPECT_EQ(lib::compDCTable[1], 1);
    EXPECT_EQ(lib::compACTable[1], 1);
    EXPECT_EQ(nextHeaderByte(), 0) << "refused before the spectral selection";
}

TEST_F(ScanHeader, SharedIdentifierResolvesToTheFirstComponent)
{
    Bytes frame = segment_body(sof_payload(8, 8, {{5, 1, 1, 0}, {5, 1, 1, 1}, {6, 1, 1, 1}}));
    startStream(cat({frame, segment_body(8, {1, 5, 0x11, 0, 63, 0})}));
    ASSERT_EQ(readFrameHeader(), VELLOX_OK);
    EXPECT_EQ(readScanHeader(), VELLOX_PARTIAL_SCAN);
    EXPECT_EQ(lib::scanComps[0], 0);
    EXPECT_EQ(lib::compDCTable[0], 1);
}

TEST(FrameHeader, QuantSelectorIsTestedAfterEachComponentIsStored)
{
    startStream(segment_body(sof_payload(8, 8, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 2}})));
    EXPECT_EQ(readFrameHeader(), VELLOX_SOF_BAD_QUANT_SELECTOR);
    EXPECT_EQ(lib::imageHeight, 8);
    EXPECT_EQ(lib::compsInFrame, 3);
    EXPECT_EQ(lib::compIdent[1], 2);
    EXPECT_EQ(lib::compHSamp[0], 2);
    EXPECT_EQ(lib::compQuant[1], 1);
    EXPECT_EQ(lib::compIdent[2], 3);
}

