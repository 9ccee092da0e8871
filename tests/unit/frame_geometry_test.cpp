// Section 6 of src/vellox.cpp, the frame geometry: the MCU count of the
// largest frames, past 16 bits, counted down MCU by MCU and decoded to the
// last one. The one home of the MCU count, with one row of the e2e table.
//
// The library is compiled into this program, so its internal state is in
// reach. The counts follow from the frame sizes and the MCU sizes of each
// layout.

#include "vellox.cpp"
#include "internal_reads.h"
#include "internal_streams.h"

#include <gtest/gtest.h>

#include <vector>

#include "segment_builder.h"

using namespace vellox_test;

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
        ASSERT_EQ(decodeInit(JpegBuilder().soi().dqt(0).dqt(1).dht_standard().sof0(c.width, c.height, c.comps)
                                  .sos(c.scan).data(),
                              &d),
                  VELLOX_OK);
        EXPECT_EQ(lib::mcusLeft, c.mcus);
        EXPECT_EQ(static_cast<uint32_t>(d.mcus_per_row) * static_cast<uint32_t>(d.mcus_per_col), c.mcus);
    }
}

// A frame of 2^16 MCUs counts down from the full count, MCU by MCU, decodes
// every one of them, then reports the end. (The same count on a real file,
// with its pixels, is a row of the e2e table.)
TEST(McuCount, EachMcuCountsDownFromTheFullCountToTheEnd)
{
    const uint32_t count = 256u * 256u;  // 2048 x 2048 pixels in 8 x 8 MCUs
    vellox_image_desc d;
    ASSERT_EQ(decodeInit(JpegBuilder().soi().dqt(0).dqt(1).dht_standard().sof0(2048, 2048, grey())
                             .sos(scan_grey()).flat_mcus(count, 1, 0).eoi().data(),
                         &d),
              VELLOX_OK);
    EXPECT_EQ(d.mcus_per_row, 256);
    EXPECT_EQ(d.mcus_per_col, 256);
    ASSERT_EQ(lib::mcusLeft, 65536u);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(lib::mcusLeft, 65535u);
    EXPECT_EQ(vellox_decode_mcu(), VELLOX_OK);
    EXPECT_EQ(lib::mcusLeft, 65534u);
    uint32_t mcus = 2;
    vellox_status s;
    while ((s = vellox_decode_mcu()) == VELLOX_OK && mcus <= count)
        mcus++;
    EXPECT_EQ(s, VELLOX_DONE);
    EXPECT_EQ(mcus, count);
    EXPECT_EQ(d.mcu_buf_r[63], 128);
}
