// The chat word filter with a player's list of 1,000 words (half of them
// standing alone, a few present in the text) over a 100-character line,
// through ChatFilterApply as the chat log calls it, beside one StrStrI pass
// per word over the same line in the same run. Reports ns per line for
// both and their ratio (filter/strstri); the aim is within 1.2.
//
//   build/bench/bench/bench_chatfilter --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/handle.h"
#include "base/rtl/path.h"
#include "base/rtl/profile.h"
#include "base/rtl/str.h"
#include "base/startup.h"
#include "bench/ratio.h"
#include "engine/startup.h"
#include "qv/chat/chatfilter.h"

namespace {

constexpr unsigned WORDS = 1000;
constexpr int LINES = 200;  // lines a batch

const char16_t LINE[] = u"so I said to the guard at the gate, bring the wagon round before dusk "
                        u"or we lose the whole convoy!!!";
// The size counts the terminator, so one is taken off; the line then fits the 128-unit buffer it
// is copied into.
static_assert(sizeof LINE / sizeof LINE[0] - 1 == 100);

// Indices 0, 250, 500 and 750 give the four words present in the line, so i must stay below 1000.
// The others are "zq" plus i in base 26, lowest digit first: 27 gives "zqbb". They are distinct,
// and none occurs in the line, which has no z or q.
std::u16string Word(unsigned i) {
    static const char16_t* const s_present[] = {u"wagon", u"gate", u"dusk", u"convoy"};
    if (i % 250 == 0)
        return s_present[i / 250];
    std::u16string w = u"zq";
    for (unsigned n = i; n; n /= 26)
        w += char16_t(u'a' + n % 26);
    return w;
}

struct ChatFilterBenchSetup {
    ChatFilterBenchSetup() {
        BaseStartup();
        EngineStartup();
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvbench-chatfilter-XXXXXX";
        // mkdtemp fills in the X's in place, so folder names the real directory from here on.
        if (!mkdtemp(folder.data()))
            std::abort();
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        char16_t user[MAX_PATH];
        InstallGetUserDataPath(user, MAX_PATH);
        // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leaves room for the
        // terminator.
        char narrow[4 * MAX_PATH];
        StrToUtf8(narrow, user, sizeof narrow);
        std::filesystem::create_directories(narrow);
        char16_t path[MAX_PATH];
        PathCombine(path, user, u"ChatFilter.ini", MAX_PATH);
        HProfile profile = ProfileCreate();
        for (unsigned i = 0; i < WORDS; ++i) {
            const std::u16string w = Word(i);
            ProfileSetString(profile, u"ChatFilter", w.c_str(), u"Censor", 0);
            // Odd indices get the flag, 500 in all; the four present words have even ones and go
            // without.
            if (i % 2)
                ProfileSetString(profile, u"ChatFilter", w.c_str(), u"Word", 1);
            words.push_back(w);
        }
        ProfileSave(profile, path);
        HandleClose(profile);
    }
    ~ChatFilterBenchSetup() { std::filesystem::remove_all(folder); }

    std::string folder;
    std::vector<std::u16string> words;
};

void BM_ChatFilterRatio(benchmark::State& state) {
    // Built once, outside the timed loop, even if the library calls this function again with more
    // iterations.
    static ChatFilterBenchSetup setup;
    char16_t text[128];
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("filter", 1, [&] {
            for (int n = 0; n < LINES; ++n) {
                // The filter edits the buffer in place, so each pass needs a fresh copy; the other
                // side copies too, to bear the same cost.
                StrCopy(text, LINE, 128);
                ChatFilterApply(text, 0);
                benchmark::DoNotOptimize(text);
            }
        });
        ratio.Time("strstri", 1, [&] {
            for (int n = 0; n < LINES; ++n) {
                StrCopy(text, LINE, 128);
                for (const std::u16string& w : setup.words)
                    benchmark::DoNotOptimize(StrStrI(text, w.c_str()));
            }
        });
    }
    // An untimed check: "wagon" is Word(0), so its survival means the list had no effect.
    StrCopy(text, LINE, 128);
    ChatFilterApply(text, 0);
    if (StrStr(text, u"wagon"))
        state.SkipWithError("the player's list was not read");
    // The median is seconds per batch of 200 lines: 0.002 s gives 10,000 ns a line.
    state.counters["ns/line"] = ratio.Median("filter") * 1e9 / LINES;
    state.counters["ns/strstri"] = ratio.Median("strstri") * 1e9 / LINES;
    ratio.Report(state, "filter", "strstri");
}
BENCHMARK(BM_ChatFilterRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
