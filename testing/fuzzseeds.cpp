// Replays every fuzz target's seed corpus in the sanitizer build: each file
// of the target's seed folder goes through the target once, so an input
// that once found a fault keeps being checked on every test run, not only
// during the bounded fuzzing.
#include "testing/fuzzseeds.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "testing/testing.h"

namespace {

class FuzzSeeds : public ::testing::TestWithParam<const FuzzSeedTarget*> {
protected:
    // Some targets keep a world between inputs, and some start the I/O
    // threads (a profile saves in the background); later tests must
    // inherit neither.
    void TearDown() override {
        if (GetParam()->stop)
            GetParam()->stop();
        ExeIoShutdown();
    }
};

std::vector<const FuzzSeedTarget*> Targets() {
    std::vector<const FuzzSeedTarget*> targets;
    for (size_t i = 0; i < g_fuzzSeedTargetCount; ++i)
        targets.push_back(&g_fuzzSeedTargets[i]);
    return targets;
}

TEST_P(FuzzSeeds, EverySeedRunsClean) {
    const FuzzSeedTarget& target = *GetParam();
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(TestDataPath(target.seeds), ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    ASSERT_FALSE(ec) << TestDataPath(target.seeds) << ": " << ec.message();
    ASSERT_FALSE(files.empty()) << "no seeds in " << target.seeds;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        // A finding aborts the whole executable: name the input first.
        std::fprintf(stderr, "%s: %s\n", target.name, file.c_str());
        std::string bytes = TestReadFile(file.string());
        EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
            << file;
    }
}

INSTANTIATE_TEST_SUITE_P(, FuzzSeeds, ::testing::ValuesIn(Targets()),
                         [](const ::testing::TestParamInfo<const FuzzSeedTarget*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
