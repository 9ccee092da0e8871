// Replays the random-access starts' corpus (fuzz/corpus-random) through
// their fuzz driver, compiled here without libFuzzer: a broken promise
// aborts the process, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

TEST(RandomFuzzCorpus, Replays)
{
    const std::vector<std::filesystem::path> files = vellox_test::files_in(VELLOX_FUZZ_CORPUS);
    ASSERT_GE(files.size(), 30u) << "corpus missing or gutted: " << VELLOX_FUZZ_CORPUS;
    for (const std::filesystem::path &f : files) {
        const std::vector<uint8_t> data = vellox_test::read_file(f);
        EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0) << f;
    }
}

}  // namespace
