// tools/make_testcard.py writes the test card as samples/testcard.jpg and as
// one copy in source, the SelfTest sketch's array in flash, which the
// self-test program's built-in image (selftest/velloxtest_image.cpp) points
// at; and its 4:2:0 variant as samples/testcard-420-restarts.jpg and the
// DrawFromFlash sketch's array. The script checks the segments and libjpeg's
// decode as it writes them. What it cannot see afterwards is one copy edited
// or regenerated alone, which would have the self-test, the sketches and
// vellox-decode decode different pictures: every copy must equal its file
// byte for byte.

#include "velloxtest_image.h"
#include "DrawFromFlash/testcard_420_jpeg.h"
#include "SelfTest/testcard_jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> readSample(const std::string &name)
{
    const char *dir = std::getenv("VELLOX_SOURCE_DIR");
    const std::string path = std::string(dir ? dir : TESTCARD_SOURCE_DIR) + "/samples/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TestCardFile, SampleFileEqualsTheBuiltInArray)
{
    struct Case {
        const char *copy;
        const uint8_t *bytes;
        size_t size;
        const char *sample;
    };
    const Case cases[] = {
        {"selftest/velloxtest_image.cpp (the SelfTest sketch's array)", jpegdata, jpegdataSize,
         "testcard.jpg"},
        {"examples/SelfTest/testcard_jpeg.h", testcard_jpeg, testcard_jpeg_size, "testcard.jpg"},
        {"examples/DrawFromFlash/testcard_420_jpeg.h", testcard_420_jpeg, testcard_420_jpeg_size,
         "testcard-420-restarts.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.copy);
        const std::vector<uint8_t> file = readSample(c.sample);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(c.size, file.size()) << "samples/" << c.sample;
        const auto diff = std::mismatch(file.begin(), file.end(), c.bytes);
        EXPECT_TRUE(diff.first == file.end()) << "differs from samples/" << c.sample << " at byte "
                                              << (diff.first - file.begin());
    }
}

}  // namespace
