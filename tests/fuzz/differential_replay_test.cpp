// The library against the frozen copies of the decoder (tests/reference),
// through the differential driver (fuzz/differential_fuzzer.cpp) compiled
// here without libFuzzer: the committed fuzz corpus, then every sample and
// target image (the progressive ones and the frame without Huffman tables
// included) under a table of delivery and skip patterns, with every options
// value from 0 to 31. The driver aborts at the first difference in a status,
// the descriptor, an output byte after a successful MCU, the callback calls,
// the ended-early flag or the input position, which fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The corpus, which must hold every options value (0 to 31) and every skip
// pattern, so that the replay holds each of them to the frozen copy.
TEST(Differential, CorpusMatchesTheReference)
{
    const std::vector<fs::path> files = vellox_test::files_in(VELLOX_FUZZ_CORPUS, "");
    ASSERT_GE(files.size(), 50u) << "corpus missing or gutted: " << VELLOX_FUZZ_CORPUS;
    std::set<int> options, patterns;
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::vector<uint8_t> data = vellox_test::read_file(f);
        if (data.size() > 8) {
            options.insert((data[0] & 1) | (data[0] >> 4) << 1);
            patterns.insert(data[7] & 0x80 ? 1 + (data[7] >> 5 & 3) : 0);
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    EXPECT_EQ(options.size(), 32u) << "options values missing from the corpus";
    EXPECT_EQ(patterns.size(), 5u) << "skip patterns missing from the corpus";
}

// The driver's 8-byte header (see fuzz/delivery.h): flags (bit 0 and bits
// 4 to 7 the options, set by the loop below; bit 1 short deliveries, bit 2
// keep failing, bit 3 a failing call delivers nothing), most bytes per call,
// every n-th call empty, every n-th call over-reported, failing call (2
// bytes), its result, seed (bit 7: skip MCUs, in the pattern bits 5 and 6
// choose). Empty calls inside the headers and failures with results from 2
// to 63 take the driver's allowed departures from the old reference (41 at
// the start, 38 for the result); the rows with empty calls every 9th call of
// 252 bytes and failures of 0x50 keep to it. The frozen copy allows none.
struct Delivery {
    const char *name;
    uint8_t header[8];
};

const Delivery kDeliveries[] = {
    {"whole fills", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"one byte a call", {0, 1, 0, 0, 0, 0, 0, 0}},
    {"seven bytes a call", {0, 7, 0, 0, 0, 0, 0, 0}},
    {"short random deliveries", {2, 0, 0, 0, 0, 0, 0, 5}},
    {"every third call empty", {0, 100, 3, 0, 0, 0, 0, 0}},
    {"over-reported counts", {0, 0, 0, 2, 0, 0, 0, 0}},
    {"the fifth call fails with 1", {0, 60, 0, 0, 0, 5, 1, 0}},
    {"failing from the ninth call on, delivering nothing", {12, 30, 0, 0, 0, 9, 9, 0}},
    {"every ninth call empty", {0, 0, 9, 0, 0, 0, 0, 0}},
    {"the 40th call fails with 0x50", {0, 20, 0, 0, 0, 40, 0x50, 0}},
    {"every other MCU skipped, seven bytes a call", {0, 7, 0, 0, 0, 0, 0, 0x80}},
    {"every other MCU row skipped", {0, 0, 0, 0, 0, 0, 0, 0xA0}},
    {"all but a viewport skipped", {0, 0, 0, 0, 0, 0, 0, 0xC3}},
    {"all but another viewport skipped, short deliveries", {2, 50, 0, 0, 0, 0, 0, 0xD6}},
    {"a random half skipped, every fifth call empty", {0, 30, 5, 0, 0, 0, 0, 0xE9}},
};

TEST(Differential, ImagesUnderEveryDeliveryAndOptionsMatchTheReference)
{
    std::vector<fs::path> images;
    for (const char *dir : {VELLOX_SAMPLES, VELLOX_TARGET_FILES, VELLOX_TARGET_FILES "/past-reference"})
        for (const fs::path &f : vellox_test::files_in(dir, ".jpg"))
            images.push_back(f);
    ASSERT_GE(images.size(), 20u);
    for (const fs::path &image : images) {
        const std::vector<uint8_t> jpeg = vellox_test::read_file(image);
        for (const Delivery &d : kDeliveries)
            for (uint8_t options = 0; options < 32; options++) {
                SCOPED_TRACE(image.filename().string() + ", " + d.name + ", options " + std::to_string(options));
                std::vector<uint8_t> input(d.header, d.header + 8);
                input[0] = static_cast<uint8_t>(input[0] | (options & 1) | (options >> 1) << 4);
                input.insert(input.end(), jpeg.begin(), jpeg.end());
                LLVMFuzzerTestOneInput(input.data(), input.size());
            }
    }
}

}  // namespace
