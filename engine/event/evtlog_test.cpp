#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/event/evttest.h"

namespace {

// The dispatch log a scripted session leaves: id, header source bit, data,
// and the context clock seen by the handler.
std::vector<std::string> g_dispatch;

void Log(const EventHdr* hdr, const void* data) {
    // The quit that ends a replay is the replay's own (no source bit).
    uint32_t source = hdr->id == EVENT_QUIT ? 0 : hdr->flags & EVENT_HDR_SOURCE;
    std::string line = std::to_string(hdr->id) + "/" + std::to_string(source) +
                       "@" + std::to_string(TimeGetMs() - 0) + ":";
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < hdr->bytes && hdr->id != EVENT_START; ++i)
        line += std::to_string(p[i]) + ",";
    g_dispatch.push_back(line);
}
void OnTimer(const EventHdr* hdr, const void* data) {
    Log(hdr, data);
}
void LogOnMessage(const EventHdr* hdr, const void* data) {
    Log(hdr, data);
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code == 2)
        EventTimerAdd(0.02f, OnTimer, 9);
}
void LogOnStart(const EventHdr* hdr, const void* data) {
    Log(hdr, data);
    for (uint32_t id : {EVENT_TICK, EVENT_FRAME, EVENT_KEY_DOWN, EVENT_QUIT})
        EventRegisterHandler(id, Log, 0);
    EventRegisterHandler(EVENT_MESSAGE, LogOnMessage, 0);
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class EvtRecord : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        g_dispatch.clear();
    }
    // Runs the scheduler until no context is left (bounded).
    void RunOut(bool mayWait = false) {
        for (int i = 0; i < 200 && EventContextCount(); ++i) {
            Advance(16);
            EventSchedulerIdle(Now(), 1);
        }
        if (mayWait && EventContextCount()) {
            EventQuit();  // a damaged mark is waited for until the program stops
            EventSchedulerIdle(Now(), 1);
        }
        ASSERT_EQ(EventContextCount(), 0u);
        EventSchedulerReset();  // the interactive context's end stopped everything
    }
    std::vector<std::string> Record(const std::string& file) {
        std::u16string name = Wide(file);
        EventContext* context = EventContextCreate(LogOnStart, 0, nullptr, name.c_str());
        EventSchedulerIdle(Now(), 1);  // start
        uint32_t key[3] = {OS_KEY_A, 0, 0};
        for (uint32_t frame = 0; frame < 6; ++frame) {
            Advance(7 + frame);
            if (frame == 1)
                EventPost(context, 3, 2, &frame, 4);  // adds a 20 ms timer
            if (frame == 2)
                EventQueuePush(&context->queue, EVENT_KEY_DOWN, sizeof key, key);
            if (frame == 3)
                EventMarkComplete(context, 5);
            EventSchedulerIdle(Now(), 1);
        }
        EventPost(context, 3, 6, nullptr, 0);
        Advance(16);
        EventSchedulerIdle(Now(), 1);
        EventQuit();
        RunOut();
        return g_dispatch;
    }
    // The file client's completion 5 has happened before the replay needs it.
    std::vector<std::string> Replay(const std::string& file, bool mayWait = false) {
        g_dispatch.clear();
        std::u16string name = Wide(file);
        EventContext* context = EventContextCreatePlayback(LogOnStart, name.c_str());
        EXPECT_NE(context, nullptr);
        EventMarkComplete(context, 5);
        RunOut(mayWait);
        return g_dispatch;
    }
    TestTempDir m_dir;
};

TEST_F(EvtRecord, ReplayOfARecordedSessionGivesTheSameDispatch) {
    std::string file = m_dir.File("session.rec");
    std::vector<std::string> recorded = Record(file);
    ASSERT_GE(recorded.size(), 14u);
    Advance(123456);  // the replay runs at another time: the recorded clock answers
    std::vector<std::string> replayed = Replay(file);
    EXPECT_EQ(replayed, recorded);
}

TEST_F(EvtRecord, ReplayWaitsForACompletionMarkThatHasNotHappened) {
    std::string file = m_dir.File("mark.rec");
    std::vector<std::string> recorded = Record(file);
    g_dispatch.clear();
    std::u16string name = Wide(file);
    EventContext* context = EventContextCreatePlayback(LogOnStart, name.c_str());
    for (int i = 0; i < 40; ++i) {
        Advance(16);
        EventSchedulerIdle(Now(), 1);
    }
    size_t waiting = g_dispatch.size();
    EXPECT_LT(waiting, recorded.size());
    EXPECT_FALSE(EventIsMarkReached(context));
    EventMarkComplete(context, 5);
    RunOut();
    EXPECT_EQ(g_dispatch, recorded);
}

// Every cut of a recording replays the records before the cut and ends; a
// damaged byte anywhere never crashes.
TEST_F(EvtRecord, DamagedRecordingsReplayWhatIsWholeAndEnd) {
    std::string file = m_dir.File("whole.rec");
    std::vector<std::string> recorded = Record(file);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 8u);
    std::string cut = m_dir.File("cut.rec");
    LogQueueNode* log = LogQueueOpen(0);
    for (size_t size = 0; size < bytes.size(); size += 3) {
        SCOPED_TRACE(size);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(size));
        std::vector<std::string> replayed = Replay(cut);
        ASSERT_LE(replayed.size(), recorded.size() + 1);  // + the quit at the end
        for (size_t i = 0; i + 1 < replayed.size(); ++i)
            EXPECT_EQ(replayed[i], recorded[i]);
    }
    // A cut inside a record (the frame result before the final quit) is reported.
    int severity;
    while (LogQueueRead(log, &severity)) {
    }
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() - 2));
    Replay(cut);
    bool logged = false;
    while (const char16_t* text = LogQueueRead(log, &severity))
        logged |= severity == 2 && std::u16string(text).find(u"incomplete") != std::u16string::npos;
    EXPECT_TRUE(logged);
    // Foreign files play nothing and say why.
    for (const char* foreign : {"", "rtv", "XXXXYYYYZZZZ"}) {
        std::ofstream(cut, std::ios::binary) << foreign;
        EXPECT_TRUE(Replay(cut).size() <= 1u);  // at most the quit that ends it
        logged = false;
        while (const char16_t* text = LogQueueRead(log, &severity))
            logged |= severity == 2 && std::u16string(text).find(u"Invalid playback file") != std::u16string::npos;
        EXPECT_TRUE(logged) << foreign;
    }
    Replay(m_dir.File("missing.rec"));
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<char> damaged = bytes;
        damaged[at] = char(damaged[at] ^ 0xA5);
        std::ofstream(cut, std::ios::binary).write(damaged.data(), std::streamsize(damaged.size()));
        Replay(cut, true);
    }
    LogQueueClose(log);
}

TEST_F(EvtRecord, LogBlocksAndSizes) {
    EventLog log;
    uint8_t data[8192] = {};
    EXPECT_EQ(EventLogAppend(&log, EVENT_MESSAGE, 0, nullptr, false), 1);
    EXPECT_EQ(log.total, 3u);
    EXPECT_EQ(EventLogAppend(&log, EVENT_QUIT, 0, nullptr, true), 1);
    EXPECT_EQ(log.total, 4u);
    EXPECT_EQ(EventLogAppend(&log, EVENT_MESSAGE, 8192, data, false), 1);
    EXPECT_EQ(log.blocks.Tail()->capacity, 9216u);
    log.limit = log.total + 4;
    EXPECT_EQ(EventLogAppend(&log, EVENT_TICK, 4, data, true), 0);  // 5 bytes: over the limit
    EXPECT_ASSERT(EventLogAppend(&log, EVENT_TICK, 3, data, true),
                  "s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes");
    EventLogReset(&log);
    EXPECT_EQ(log.total, 0u);
}

}  // namespace

// The recording's file must not stay open in programs the game starts (the
// browser): it is opened close-on-exec.
TEST(EvtRecordFile, OpenedCloseOnExec) {
    TestTempDir dir;
    std::u16string path = TestWide(dir.File("events.rec"));
    void* file = EventFileCreate(path.c_str());
    ASSERT_NE(file, nullptr);
    int flags = fcntl(fileno(static_cast<FILE*>(file)), F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC));
    EXPECT_TRUE(EventFileClose(file));
}
