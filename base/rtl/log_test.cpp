#include "base/rtl/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "testing/testing.h"

namespace {

uint32_t s_tick;  // the millisecond clock under test control
uint32_t TestTick() { return s_tick; }

struct Msg {
    int severity;
    std::u16string text;
    bool operator==(const Msg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
    os << m.severity << ":";
    for (char16_t c : m.text)
        os << (c < 128 ? char(c) : '?');
    return os;
}

// Reads to the end, which is null with severity 4.
std::vector<Msg> ReadAll(LogQueueNode* reader) {
    std::vector<Msg> out;
    int severity = -1;
    while (const char16_t* text = LogQueueRead(reader, &severity))
        out.push_back({severity, text});
    EXPECT_EQ(severity, 4);
    return out;
}

void LogV(int severity, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogMsgV(severity, format, args);
    va_end(args);
}

class RtlLog : public testing::Test {
protected:
    void SetUp() override {
        s_tick = 1000;
        ExeTimeSetTickProc(TestTick);
    }
    // Each test starts with no throttle entries (the test harness forgets
    // them), so the clock may start where the last test's did.
    void TearDown() override { ExeTimeSetTickProc(nullptr); }
};

}  // namespace

TEST_F(RtlLog, BadArgumentsAssertAndNothingIsQueuedWithoutReader) {
    LogMsg(2, "lost %d", 1);  // no reader: no sink either
    // A message that reached the sink just as the last reader closed.
    LogQueueSink(1, u"late");
    LogQueueNode* reader = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    const char* none = nullptr;
    const char16_t* noneW = nullptr;
    const char* severityText = "severity >= 0 && severity < LOG_NUM_LOGTYPES";
    EXPECT_ASSERT(LogMsg(0, none), "format");
    EXPECT_ASSERT(LogMsgW(0, noneW), "format");
    EXPECT_ASSERT(LogMsg(4, "x"), severityText);
    EXPECT_ASSERT(LogMsgW(-1, u"x"), severityText);
    EXPECT_ASSERT(LogMsgThrottled(7, __FILE__, __LINE__, "x"), severityText);
    EXPECT_ASSERT(LogMsgThrottledW(4, __FILE__, __LINE__, u"x"), severityText);
    // Severity 4 marks readers inside the queue; a message may not pose as one.
    EXPECT_ASSERT(LogQueueSink(4, u"x"), severityText);
    int severity;
    EXPECT_ASSERT(LogQueueRead(nullptr, &severity), "node");
    EXPECT_ASSERT(LogQueueClose(nullptr), "logQ");
    EXPECT_TRUE(ReadAll(reader).empty());
    LogQueueClose(reader);
}

TEST_F(RtlLog, FormatsBothWidthsAndCutsAt1023) {
    LogQueueNode* reader = LogQueueOpen(0);
    LogMsg(0, "%d %s %c", 42, "narrow", 'w');
    LogMsg(1, "caf\xc3\xa9");  // UTF-8 widens
    LogMsgW(2, u"%s/%S %5.1f", u"w", "n", 2.5);
    LogV(3, u"%u%%", 7u);
    std::string longA(2000, 'a');
    std::u16string longW(2000, u'b');
    LogMsg(0, "%s", longA.c_str());
    LogMsgW(0, u"%s", longW.c_str());
    LogQueueSink(1, std::u16string(1500, u'c').c_str());
    std::vector<Msg> expected = {
        {0, u"42 narrow w"},
        {1, u"caf\u00e9"},
        {2, u"w/n   2.5"},
        {3, u"7%"},
        {0, std::u16string(1023, u'a')},
        {0, std::u16string(1023, u'b')},
        {1, std::u16string(1023, u'c')},
    };
    EXPECT_EQ(ReadAll(reader), expected);
    LogQueueClose(reader);
}

TEST_F(RtlLog, ReaderFromHeadSeesHeldMessagesOthersOnlyLaterOnes) {
    LogQueueNode* startup = LogQueueOpen(0);  // holds everything, as the shell's does
    LogMsg(0, "one");
    LogMsg(1, "two");
    LogMsg(2, "three");
    LogQueueNode* late = LogQueueOpen(0);
    LogQueueNode* all = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    std::vector<Msg> held = {{0, u"one"}, {1, u"two"}, {2, u"three"}};
    EXPECT_EQ(ReadAll(all), held);
    LogMsg(1, "four");
    EXPECT_EQ(ReadAll(late), (std::vector<Msg>{{1, u"four"}}));
    EXPECT_EQ(ReadAll(all), (std::vector<Msg>{{1, u"four"}}));
    held.push_back({1, u"four"});
    EXPECT_EQ(ReadAll(startup), held);
    LogQueueClose(late);
    LogQueueClose(all);
    LogQueueClose(startup);

    // The last close freed every message: a new reader finds none.
    LogQueueNode* again = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    EXPECT_TRUE(ReadAll(again).empty());
    LogQueueClose(again);
}

TEST_F(RtlLog, TwoReadersEachReadEveryMessageOnceAndTextsOutliveTheOther) {
    LogQueueNode* a = LogQueueOpen(0);
    LogQueueNode* b = LogQueueOpen(0);
    LogMsg(0, "m1");
    LogMsg(0, "m2");
    int severity;
    const char16_t* textA = LogQueueRead(a, &severity);
    ASSERT_TRUE(textA);
    EXPECT_EQ(std::u16string(textA), u"m1");
    // b passes m1 and m2; a's text must stay valid until a reads again.
    EXPECT_EQ(ReadAll(b), (std::vector<Msg>{{0, u"m1"}, {0, u"m2"}}));
    EXPECT_EQ(std::u16string(textA), u"m1");
    LogMsg(2, "m3");
    EXPECT_EQ(ReadAll(a), (std::vector<Msg>{{0, u"m2"}, {2, u"m3"}}));
    EXPECT_EQ(ReadAll(b), (std::vector<Msg>{{2, u"m3"}}));
    // Both have passed everything, so nothing is held any more.
    LogQueueNode* c = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    EXPECT_TRUE(ReadAll(c).empty());
    LogQueueClose(c);
    LogQueueClose(b);
    // A reader's end is not final: it reads what comes after.
    LogMsg(1, "m4");
    EXPECT_EQ(ReadAll(a), (std::vector<Msg>{{1, u"m4"}}));
    LogQueueClose(a);
}

TEST_F(RtlLog, QueueKeepsTheNewestWithinItsBudgetAndReadersBehindSkipAhead) {
    LogQueueNode* startup = LogQueueOpen(0);  // never reads
    LogMsg(2, "first");
    LogQueueNode* lagging = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    int severity;
    const char16_t* first = LogQueueRead(lagging, &severity);
    ASSERT_TRUE(first);

    // About 2 MB of messages, twice the budget.
    const int kCount = 2000;
    const int kChars = 500;
    std::string pad(kChars - 5, 'x');
    for (int i = 0; i < kCount; ++i)
        LogMsg(0, "%05d%s", i, pad.c_str());

    // The message a reader holds is kept while the reader stays on it.
    EXPECT_EQ(std::u16string(first), u"first");
    LogQueueNode* all = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    std::vector<Msg> held = ReadAll(all);
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held[0], (Msg{2, u"first"}));
    // The rest is an unbroken run ending with the newest message.
    int oldest = std::stoi(std::string(held[1].text.begin(), held[1].text.begin() + 5));
    EXPECT_GT(oldest, 0);
    ASSERT_EQ(held.size() - 1, size_t(kCount - oldest));
    for (size_t i = 1; i < held.size(); ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "%05d", oldest + int(i) - 1);
        EXPECT_EQ(held[i].text, std::u16string(index, index + 5) + std::u16string(kChars - 5, u'x'));
    }
    // Within the budget, yet most of it in use: the history is worth keeping.
    size_t textBytes = (held.size() - 1) * (kChars + 1) * sizeof(char16_t);
    EXPECT_LE(textBytes, LOG_QUEUE_MAX_BYTES);
    EXPECT_GT(textBytes, LOG_QUEUE_MAX_BYTES * 9 / 10);

    // The reader that fell behind goes on at the oldest message still held;
    // the one that never read sees the same as a new reader.
    const char16_t* next = LogQueueRead(lagging, &severity);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::u16string(next), held[1].text);
    EXPECT_EQ(ReadAll(startup), held);
    LogQueueClose(all);
    LogQueueClose(lagging);
    LogQueueClose(startup);
}

TEST_F(RtlLog, ThrottleDropsRepeatsFromOneLineForTenSeconds) {
    static const char kOtherFile[] = __FILE__;  // the same name at another address
    struct Step {
        uint32_t at;
        const char* file;
        int line;
        const char* text;
        bool logged;
    };
    const Step steps[] = {
        {0, __FILE__, 10, "repeat", true},
        {1000, __FILE__, 10, "repeat", false},
        {9999, __FILE__, 10, "repeat", false},
        {9999, __FILE__, 11, "repeat", true},   // another line
        {9999, kOtherFile, 10, "repeat", true},  // files compare by pointer
        {9999, __FILE__, 10, "changed", true},   // another text
        {10000, __FILE__, 10, "repeat", true},  // ten seconds after it was logged
        {19999, __FILE__, 10, "repeat", false},  // drops did not refresh the entry
        {20000, __FILE__, 10, "repeat", true},
    };
    LogQueueNode* reader = LogQueueOpen(0);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.at << " line " << step.line << " " << step.text);
        s_tick = 1000 + step.at;
        LogMsgThrottled(1, step.file, step.line, "%s", step.text);
        std::vector<Msg> read = ReadAll(reader);
        if (step.logged)
            EXPECT_EQ(read, (std::vector<Msg>{{1, std::u16string(step.text, step.text + strlen(step.text))}}));
        else
            EXPECT_TRUE(read.empty());
    }
    // Forgotten entries silence nothing.
    LogThrottleTestReset();
    LogMsgThrottled(1, __FILE__, 10, "%s", "repeat");
    EXPECT_EQ(ReadAll(reader), (std::vector<Msg>{{1, u"repeat"}}));
    LogQueueClose(reader);
}

TEST_F(RtlLog, ThrottledTextIsLoggedAsFormattedWithItsSeverity) {
    LogQueueNode* reader = LogQueueOpen(0);
    LogMsgThrottled(2, __FILE__, 30, "%s", "100% of %d");
    LogMsgThrottledW(3, __FILE__, 31, u"%s %S", u"50%s", "%n");
    LogMsgThrottledW(3, __FILE__, 31, u"%s %S", u"50%s", "%n");
    LogQueueSink(0, u"marker");
    std::vector<Msg> expected = {{2, u"100% of %d"}, {3, u"50%s %n"}, {0, u"marker"}};
    EXPECT_EQ(ReadAll(reader), expected);
    LogQueueClose(reader);
}

// Event contexts each have a clock, so throttle checks can come with times
// out of order; each entry must still expire by its own age.
TEST_F(RtlLog, ThrottleEntriesFromClocksOutOfOrderExpireByTheirOwnAge) {
    LogQueueNode* reader = LogQueueOpen(0);
    const uint32_t t0 = 1000;
    s_tick = t0 + 2000;
    LogMsgThrottled(0, __FILE__, 40, "a");
    s_tick = t0 + 11000;  // a clock ahead
    LogMsgThrottled(0, __FILE__, 41, "b");
    s_tick = t0 + 3000;  // and one behind it
    LogMsgThrottled(0, __FILE__, 42, "c");
    EXPECT_EQ(ReadAll(reader).size(), 3u);

    // "c" is 10500 ms old; the younger "b" ahead of it must not keep it alive.
    s_tick = t0 + 13500;
    LogMsgThrottled(0, __FILE__, 42, "c");
    EXPECT_EQ(ReadAll(reader), (std::vector<Msg>{{0, u"c"}}));

    // An entry dated after the caller's clock never silences the caller.
    s_tick = t0 + 5000;
    LogMsgThrottled(0, __FILE__, 42, "c");
    EXPECT_EQ(ReadAll(reader), (std::vector<Msg>{{0, u"c"}}));
    LogQueueClose(reader);
}

TEST_F(RtlLog, ThreadsLogWhileOthersReadAndOpenAndClose) {
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    LogQueueNode* reader = LogQueueOpen(0);
    std::atomic<bool> done{false};
    std::vector<Msg> got;
    auto drain = [&] {
        int severity;
        while (const char16_t* text = LogQueueRead(reader, &severity))
            got.push_back({severity, text});
    };
    std::thread readerThread([&] {
        while (!done.load())
            drain();
        drain();
    });
    std::thread churn([&] {  // readers come and go beside the long-lived one
        while (!done.load()) {
            LogQueueNode* r = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
            int severity;
            LogQueueRead(r, &severity);
            LogQueueRead(r, &severity);
            LogQueueClose(r);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                LogMsg(t % 3, "%d %d", t, i);
                // The clock stands still: of all these, only the first is logged.
                LogMsgThrottled(3, __FILE__, 50, "throttled");
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    done.store(true);
    churn.join();
    readerThread.join();

    std::vector<int> nextOf(kThreads, 0);
    int throttled = 0;
    for (const Msg& m : got) {
        if (m.text == u"throttled") {
            EXPECT_EQ(m.severity, 3);
            ++throttled;
            continue;
        }
        int t, i;
        std::string narrow(m.text.begin(), m.text.end());
        ASSERT_EQ(std::sscanf(narrow.c_str(), "%d %d", &t, &i), 2) << narrow;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, nextOf[t]) << "thread " << t;  // each thread's in order, none lost
        EXPECT_EQ(m.severity, t % 3);
        nextOf[t] = i + 1;
    }
    EXPECT_EQ(throttled, 1);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(nextOf[t], kEach);
    LogQueueClose(reader);
}

// The sink comes and goes with the only reader while threads log: no message
// that raced the last close may stay queued.
TEST_F(RtlLog, ThreadsLogWhileTheOnlyReaderComesAndGoes) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&] {
            while (!done.load())
                LogMsg(0, "racing");
        });
    }
    for (int round = 0; round < 300; ++round) {
        LogQueueNode* r = LogQueueOpen((round & 1) ? unsigned(LOG_QUEUE_FLAG_ALL) : 0u);
        int severity;
        LogQueueRead(r, &severity);
        LogQueueClose(r);
    }
    done.store(true);
    for (std::thread& w : writers)
        w.join();
    LogQueueNode* r = LogQueueOpen(LOG_QUEUE_FLAG_ALL);
    EXPECT_TRUE(ReadAll(r).empty());
    LogQueueClose(r);
}
