// The library against the frozen reference decoder (tests/reference), through
// the differential driver (fuzz/differential_fuzzer.cpp) compiled here
// without libFuzzer: the committed fuzz corpus, then every sample and target
// image under a table of delivery patterns, full and reduced. The driver
// aborts at the first difference in a status, the descriptor, a plane byte
// after a successful MCU, the callback calls or the ended-early flag, which
// fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

TEST(Differential, CorpusMatchesTheReference)
{
    const std::vector<fs::path> files = vellox_test::files_in(VELLOX_FUZZ_CORPUS, "");
    ASSERT_GE(files.size(), 50u) << "corpus missing or gutted: " << VELLOX_FUZZ_CORPUS;
    for (const fs::path &f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::vector<uint8_t> data = vellox_test::read_file(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
}

// The driver's 8-byte header (see fuzz/delivery.h): flags (bit 0
// reduced, bit 1 short deliveries, bit 2 keep failing, bit 3 a failing call
// delivers nothing), most bytes per call, every n-th call empty, every n-th
// call over-reported, failing call (2 bytes), its result, seed (bit 7: the
// library skips every other MCU). Empty calls inside the headers and failures
// with results from 2 to 63 take the driver's allowed departures from the
// reference (41 at the start, 38 for the result); the rows with empty calls
// every 9th call of 252 bytes and failures of 0x50 keep to the reference.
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
};

TEST(Differential, ImagesUnderEveryDeliveryMatchTheReference)
{
    std::vector<fs::path> images;
    for (const char *dir : {VELLOX_SAMPLES, VELLOX_TARGET_FILES})
        for (const fs::path &f : vellox_test::files_in(dir, ".jpg"))
            images.push_back(f);
    ASSERT_GE(images.size(), 2u);
    for (const fs::path &image : images) {
        const std::vector<uint8_t> jpeg = vellox_test::read_file(image);
        for (const Delivery &d : kDeliveries)
            for (uint8_t reduce = 0; reduce < 2; reduce++) {
                SCOPED_TRACE(image.filename().string() + ", " + d.name + (reduce ? ", reduced" : ", full"));
                std::vector<uint8_t> input(d.header, d.header + 8);
                input[0] = static_cast<uint8_t>(input[0] | reduce);
                input.insert(input.end(), jpeg.begin(), jpeg.end());
                LLVMFuzzerTestOneInput(input.data(), input.size());
            }
    }
}

}  // namespace
