// Replays the committed fuzz corpus (fuzz/corpus) through the fuzz driver,
// compiled here without libFuzzer, so that every build, sanitized or not,
// runs the driver's checks over it: documented statuses, callback failures
// reported and sticky, descriptor and plane writes, and the per-MCU work
// bound. A broken check aborts the process, which fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_fuzzer.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;

// Blocks per MCU that the corpus must reach: every count a layout gives.
const uint32_t kBlockCounts[] = {1, 3, 4, 6, 8};

TEST(FuzzCorpus, ReplaysWithinTheWorkBound)
{
    const std::vector<fs::path> files = vellox_test::files_in(VELLOX_FUZZ_CORPUS);
    ASSERT_GE(files.size(), 50u) << "corpus missing or gutted: " << VELLOX_FUZZ_CORPUS;
    for (const fs::path &f : files) {
        const std::vector<uint8_t> data = vellox_test::read_file(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }

    // The corpus must keep reaching MCU decoding for every block count, with
    // and without restart markers, or the bound above is shown over nothing.
    const vellox_fuzz::WorkStats &s = vellox_fuzz::work_stats();
    std::printf("%-6s %-8s %8s %7s %7s %9s %7s\n", "blocks", "restart", "MCUs", "calls",
                "advance", "delivered", "bound");
    for (uint32_t b : kBlockCounts)
        for (int r = 0; r < 2; r++) {
            std::printf("%-6u %-8s %8llu %7u %7u %9u %7u\n", b, r ? "due" : "-",
                        static_cast<unsigned long long>(s.mcus[b][r]), s.calls[b][r], s.advance[b][r],
                        s.delivered[b][r], vellox_fuzz::mcu_read_bound(b, r != 0));
            EXPECT_GT(s.mcus[b][r], 0u) << b << " blocks" << (r ? " with" : " without") << " a restart";
        }
}

}  // namespace
