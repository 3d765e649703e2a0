/*
 * Tests the event queue through its public calls and, where buffer choice matters, by looking into
 * its lists. Each test posts to a fresh queue, reads it back as copied records and compares order,
 * data and source marks. The cases cover closing by a quit record, the exact size limits, posts
 * made during a read, buffer reuse and the parsing of recorded streams.
 */
#include "engine/event/evtqueue.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/event/event.h"
#include "testing/testing.h"

namespace {

struct Rec {
    uint32_t id;
    std::vector<uint8_t> data;
    bool source;
};

// Runs one full read, from begin to end. The data are copied out because the pointers lead into
// buffers that are recycled as the read goes on.
std::vector<Rec> ReadAll(EventQueue* queue) {
    std::vector<Rec> out;
    EventQueueReader reader;
    EventQueueBeginRead(&reader, queue);
    uint32_t id, bytes;
    bool source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
        auto* p = static_cast<const uint8_t*>(data);
        out.push_back({id, std::vector<uint8_t>(p, p + bytes), source});
    }
    EventQueueEndRead(&reader);
    return out;
}

// Reads the log to its end even after a match, so a second call sees only lines written since the
// first. Only severity 2 counts, the level the queue gives its refusals.
bool Logged(LogQueueNode* reader, const char* part) {
    int severity;
    bool found = false;
    while (const char16_t* text = LogQueueRead(reader, &severity)) {
        std::string narrow;
        for (const char16_t* c = text; *c; ++c)
            narrow += char(*c);
        if (narrow.find(part) != std::string::npos && severity == 2)
            found = true;
    }
    return found;
}

class EvtQueue : public ::testing::Test {
protected:
    void SetUp() override { EventQueueInit(&m_queue); }
    void TearDown() override { EventQueueDestroy(&m_queue); }
    EventQueue m_queue;
};

TEST_F(EvtQueue, RecordsKeepOrderDataAndSourceAcrossBuffers) {
    // With the flag on, the short push marks its records as from the own source; the long form
    // used for the third record passes its own mark and ignores the flag.
    EventQueueSetSourceFlag(&m_queue, true);
    std::vector<uint8_t> big(9000, 0xAB);
    uint32_t small = 0x12345678;
    ASSERT_EQ(EventQueuePush(&m_queue, 25, 3, &small), 1);
    ASSERT_EQ(EventQueuePush(&m_queue, 35, uint32_t(big.size()), big.data()), 1);
    ASSERT_EQ(EventQueuePush(&m_queue, 1, 4, &small, 0, nullptr, false), 1);
    // A record of 4 + 9000 bytes got a buffer of its own rounded to 1024.
    EXPECT_EQ(m_queue.queued.Tail()->dataSize, 9216u);
    // 3 bytes pad to 8 with the header, 9000 take 9004 and 4 take 8. The last record shares the
    // large buffer, since 9004 + 8 fits in 9216.
    EXPECT_EQ(EventQueueBytes(&m_queue), 8u + 9004u + 8u);
    auto recs = ReadAll(&m_queue);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, 25u);
    EXPECT_EQ(recs[0].data.size(), 3u);
    EXPECT_TRUE(recs[0].source);
    EXPECT_EQ(recs[1].data, big);
    EXPECT_EQ(recs[2].id, 1u);
    EXPECT_FALSE(recs[2].source);
    EXPECT_TRUE(EventQueueIsEmpty(&m_queue));
}

// The quit record itself is accepted and delivered; only the post after it fails.
TEST_F(EvtQueue, QuitClosesTheQueueAfterItself) {
    EXPECT_EQ(EventQueuePush(&m_queue, EVENT_QUIT, 0, nullptr), 1);
    uint32_t v = 1;
    EXPECT_EQ(EventQueuePush(&m_queue, 35, 4, &v), 0);
    auto recs = ReadAll(&m_queue);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].id, uint32_t(EVENT_QUIT));
}

TEST_F(EvtQueue, RecordsBeyondTheLengthFieldAreRefusedNeverCut) {
    LogQueueNode* log = LogQueueOpen(0);
    std::vector<uint8_t> data(65536, 7);
    EXPECT_EQ(EventQueuePush(&m_queue, 35, 65535, data.data()), 1);
    EXPECT_EQ(EventQueuePush(&m_queue, 35, 65536, data.data()), 0);
    // Each part is within the limit on its own, but 40000 + 25536 makes 65536, one byte too many.
    EXPECT_EQ(EventQueuePush(&m_queue, 35, 40000, data.data(), 25536, data.data(), false), 0);
    EXPECT_TRUE(Logged(log, "refused"));
    // A message counts its 12-byte prefix.
    uint32_t size = 65535 - 12;
    const void* part = data.data();
    EXPECT_EQ(EventQueuePushMessage(&m_queue, 1, 2, 1, &size, &part), 1);
    size += 1;
    EXPECT_EQ(EventQueuePushMessage(&m_queue, 1, 2, 1, &size, &part), 0);
    // The earlier Logged call used up the first refusals, so this match has to come from the
    // message push.
    EXPECT_TRUE(Logged(log, "refused"));
    LogQueueClose(log);
    auto recs = ReadAll(&m_queue);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].data.size(), 65535u);
    EXPECT_EQ(recs[1].data.size(), 65535u);
}

TEST_F(EvtQueue, PostsDuringAReadFollowWhatTheReaderLeftUnread) {
    for (uint32_t i = 0; i < 3; ++i)
        EventQueuePush(&m_queue, 40, 4, &i);
    EventQueueReader reader;
    EventQueueBeginRead(&reader, &m_queue);
    uint32_t id, bytes, value;
    bool source;
    const void* data = EventQueueNext(&reader, &id, &bytes, &source);
    std::memcpy(&value, data, 4);
    EXPECT_EQ(value, 0u);
    data = EventQueueNext(&reader, &id, &bytes, &source);
    // Rewinds the reader by one record, so records 1 and 2 are both unread when the read ends.
    EventQueueUnread(&reader, id, bytes, source);  // record 1 goes back
    uint32_t posted = 99;
    // The reader holds the only buffer, so this post goes into a new one. Ending the read puts the
    // older buffer in front of it, which gives 1, 2, 99.
    EventQueuePush(&m_queue, 40, 4, &posted);
    EventQueueEndRead(&reader);
    std::vector<uint32_t> order;
    for (auto& r : ReadAll(&m_queue)) {
        std::memcpy(&value, r.data.data(), 4);
        order.push_back(value);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 99}));
}

// Follows one small and one large buffer through the lists and compares addresses to see which one
// a post picked.
TEST_F(EvtQueue, RecycledBuffersAreReusedOnlyWhenTheRecordFits) {
    std::vector<uint8_t> data(20000, 1);
    EventQueuePush(&m_queue, 35, 100, data.data());
    ReadAll(&m_queue);  // its 8 KiB buffer is recycled
    EventQueueBuf* small = m_queue.recycled.Head();
    ASSERT_NE(small, nullptr);
    EventQueuePush(&m_queue, 35, 20000, data.data());
    EventQueueBuf* large = m_queue.queued.Head();
    EXPECT_NE(large, small);  // too small: a new buffer
    // 20004 bytes with the header round up to 20 * 1024.
    EXPECT_EQ(large->dataSize, 20480u);
    // small points to freed memory after this read and must not be used below.
    ReadAll(&m_queue);  // the read trims the 8 KiB one, then recycles the large one
    EXPECT_EQ(m_queue.recycled.Head(), large);
    // 104 bytes fit the recycled large buffer, so it moves back to the queued list and leaves the
    // recycled one empty.
    EventQueuePush(&m_queue, 35, 100, data.data());
    EXPECT_EQ(m_queue.queued.Head(), large);
    EXPECT_TRUE(m_queue.recycled.IsEmpty());
}

TEST_F(EvtQueue, PushLogTakesCompleteRecordsOnly) {
    // id 1 (4 bytes), id 35 variable with 2 bytes, then a cut id 1.
    const uint8_t stream[] = {0x81, 1, 0, 0, 0, 35, 2, 0, 0xAA, 0xBB, 0x01, 9, 9};
    uint32_t bytes = sizeof stream;
    EXPECT_EQ(EventQueuePushLog(&m_queue, stream, &bytes), 1);
    // The two complete records take 5 bytes each; the 3 bytes of the cut one are left for a later
    // call.
    EXPECT_EQ(bytes, 10u);
    auto recs = ReadAll(&m_queue);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(recs[0].source);
    EXPECT_EQ(recs[1].id, 35u);
    EXPECT_EQ(recs[1].data, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_FALSE(recs[1].source);
}

}  // namespace
