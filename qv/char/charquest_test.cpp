// The quest log, markers, map point, explored cells and mission bits as the
// server's messages fill them: the handlers are called as the channel's
// dispatch calls them, the UI messages are read from a listening frame and
// refusals from the log.
#include "qv/char/charquest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/bitarray.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/net/gamemsg.h"
#include "qv/ui/uitest.h"

namespace {

// Feeds the character channel's handlers with hand-made messages and checks both what the log,
// markers, map and mission bits then read and which UI messages went out. A listening frame
// flattens the payloads it records into 32-bit words in g_questNotes, and a log queue collects the
// refusals. Both are consumed by reading: TakeNotes empties the notes, and a read of the log
// leaves earlier lines behind, so the order of sends and checks matters. The fixture opens
// listener and log before a test and clears the lasting records after it, since the records are
// global to the program.
struct QuestUiNote {
    uint32_t msgId;
    std::vector<uint32_t> words;
};
// Global because the frame procedure is a plain function with no fixture to reach; SetUp clears it
// so that no test sees another's notes.
std::vector<QuestUiNote> g_questNotes;

// Positions are noted as their bit patterns, so floats share one word list with ids and compare
// exactly, infinity included.
uint32_t QuestBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Used twice: SetUp registers the listener for these ids, and QuestNoteProc's default branch reads
// a listed id without a case of its own as CharUiQuestMsg. A new id with another payload therefore
// needs its own case as well.
constexpr uint32_t kQuestUiMsgs[] = {
    UI_MSG_CHAR_MAP_EXPLORED,       UI_MSG_CHAR_MARKER,           UI_MSG_CHAR_MAP_POINT,
    UI_MSG_CHAR_MISSION_BIT5,       UI_MSG_CHAR_MISSION_BITS,     UI_MSG_CHAR_QUEST,
    UI_MSG_CHAR_QUEST_DESC,         UI_MSG_CHAR_QUEST_CLEAR_ACTIVE, UI_MSG_CHAR_QUEST_ACTIVE_POS,
    UI_MSG_CHAR_QUEST_REMOVED,      UI_MSG_CHAR_QUEST_MADE_ACTIVE, UI_MSG_CHAR_QUEST_POSITION,
    UI_MSG_CHAR_SERVER_BIT,
};

// Copies the payload into words before it returns, as the pointer belongs to the sender and need
// not outlive the call. The message is then passed on to FrameDefProc.
int QuestNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    QuestUiNote note{hdr->msgId, {}};
    switch (hdr->msgId) {
    case UI_MSG_CHAR_MAP_EXPLORED:
    case UI_MSG_CHAR_MISSION_BITS:
    case UI_MSG_CHAR_QUEST_CLEAR_ACTIVE:
        EXPECT_EQ(msg, nullptr);
        break;
    case UI_MSG_CHAR_MARKER:
    case UI_MSG_CHAR_QUEST_REMOVED:
        // The id travels in the pointer value itself; msg must not be dereferenced here.
        note.words = {uint32_t(reinterpret_cast<uintptr_t>(msg))};
        break;
    case UI_MSG_CHAR_MAP_POINT: {
        auto* p = static_cast<const CharCliPoint*>(msg);
        note.words = {QuestBits(p->x), QuestBits(p->y), p->plane, p->word};
        break;
    }
    case UI_MSG_CHAR_MISSION_BIT5: {
        auto* p = static_cast<const uint32_t*>(msg);
        note.words = {p[0], p[1]};
        break;
    }
    case UI_MSG_CHAR_SERVER_BIT: {
        auto* p = static_cast<const CharUiRewardForm*>(msg);
        EXPECT_EQ(p->text, nullptr);
        note.words = {p->count};
        // Five words an entry: kind, a, b, c and the last of the spare words.
        for (uint32_t i = 0; i < p->count; ++i)
            note.words.insert(note.words.end(), {p->entries[i].kind, p->entries[i].a, p->entries[i].b,
                                                 p->entries[i].c, p->entries[i].zero[3]});
        break;
    }
    default:
        // The frame also receives messages that are not under test. They have to leave here
        // unrecorded, or the cast below would read a foreign payload as a quest message.
        if (std::find(std::begin(kQuestUiMsgs), std::end(kQuestUiMsgs), hdr->msgId) == std::end(kQuestUiMsgs))
            return FrameDefProc(hdr, msg, out);
        auto* p = static_cast<const CharUiQuestMsg*>(msg);
        note.words = {p->quest, QuestBits(p->pos.x), QuestBits(p->pos.y), p->pos.plane, p->pos.word, p->mapId, p->flags};
    }
    g_questNotes.push_back(note);
    return FrameDefProc(hdr, msg, out);
}

// What an unknown coordinate looks like in a note: CHAR_POINT_NONE as bits.
const uint32_t kInf = QuestBits(CHAR_POINT_NONE);

class CharCliQuests : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_questNotes.clear();
        // Needs m_parent, so the base SetUp has to run first.
        const uint32_t listener = FrameCreate(m_parent, 0, 9, QuestNoteProc, nullptr);
        for (uint32_t id : kQuestUiMsgs)
            FrameRegisterMsg(listener, id);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        // Completed quests, explored cells and mission bits survive CharCliReset. Without this
        // call they would carry over into later tests, some of which compare whole bit arrays or
        // expect them empty.
        CharCliResetRecords();
        UiFixture::TearDown();
    }
    // True if a severity 2 line names this message. The colon keeps 14 from matching 141. Reading
    // consumes the log: a second call sees only newer lines, so a check for one message also
    // swallows the lines of others.
    bool Refused(uint32_t msgId) {
        const std::u16string text = TestWide("message " + std::to_string(msgId) + ":");
        return TestLogHas(TestLogRead(m_log), 2, text.c_str());
    }
    // Returns the notes and leaves the list empty, so the counts and indexes in a test start at
    // the last call.
    std::vector<QuestUiNote> TakeNotes() { return std::exchange(g_questNotes, {}); }
    // Builds a coded string, the form the handlers accept as text; anything else is logged and
    // kept as none.
    static std::u16string Text(uint32_t id) { return TextBuildCodedId(id); }
    // Sends 73 with name as both first and third text and an empty second one, which is why text2
    // reads empty and text3 equals the name in the tests.
    static void Quest73(uint32_t quest, float x, float y, uint32_t plane, uint32_t map, uint32_t flags,
                        const std::u16string& name, uint32_t value = 0) {
        const GamePositionRecord pos{x, y, plane, 0};
        CharCliOnMsg73(quest, &pos, map, flags, name.c_str(), u"", name.c_str(), value);
    }
    // 77, 81 and 83 share one signature, so the handler itself is the parameter.
    static void Moved(void (*handler)(uint32_t, const GamePositionRecord*, uint32_t), uint32_t quest, float x,
                      float y, uint32_t plane, uint32_t map) {
        const GamePositionRecord pos{x, y, plane, 0};
        handler(quest, &pos, map);
    }
    // Walks the enumeration to its end value, so the result shows the order as well as the content
    // of the log.
    static std::vector<uint32_t> Log() {
        std::vector<uint32_t> ids;
        uint32_t cursor = 0;
        for (uint32_t q; (q = CharCliQuestEnum(&cursor)) != CHAR_QUEST_NONE;)
            ids.push_back(q);
        return ids;
    }
    // The storage words, not single bits: comparing them also checks the array's length.
    static std::vector<uint32_t> Words(const CBitArray& bits) { return {bits.begin(), bits.end()}; }
    static std::vector<uint32_t> Map() { return Words(CharCliGetMapBits()); }
    // An exploration image announced (139) and sent in chunks of at most
    // `chunk` words (138).
    static void SendImage(uint32_t x, uint32_t y, const std::vector<uint8_t>& image, uint32_t chunk = 64) {
        const uint32_t dims[2] = {x, y};
        // Announces the true byte count, not the padded one. An empty image is complete with this
        // call, and the loop below then sends nothing.
        CharCliOnMsg139(dims, uint32_t(image.size()));
        std::vector<uint8_t> padded(image);
        // 138 carries whole words, so 6 bytes go out as 8; the handler drops the 2 bytes beyond
        // the announced size.
        padded.resize((image.size() + 3) / 4 * 4);
        for (size_t at = 0; at < padded.size(); at += 4 * chunk) {
            const uint32_t n = uint32_t(std::min<size_t>(chunk, (padded.size() - at) / 4));
            std::vector<uint32_t> words(n);
            std::memcpy(words.data(), padded.data() + at, 4 * n);
            CharCliOnMsg138(n, words.data());
        }
    }

    LogQueueNode* m_log = nullptr;
};

TEST_F(CharCliQuests, TheLogKeepsQuestsInIdOrderAndAnExistingQuestItsFlags) {
    const std::u16string a = Text(501), b = Text(502);
    Quest73(30, 10, 20, 1, 5, 0x10, a, 0xBEEF);
    Quest73(10, 1, 2, 0, 6, 0, a);
    CharCliOnMsg80(20, 0x40, b.c_str(), nullptr, u"", 7);
    EXPECT_EQ(Log(), (std::vector<uint32_t>{10, 20, 30}));
    auto notes = TakeNotes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_QUEST);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{30, QuestBits(10), QuestBits(20), 1, 0, 5, 0x10}));
    // 80 carries no position, so the new quest 20 is reported at infinity on the map that stands
    // for none.
    EXPECT_EQ(notes[2].words, (std::vector<uint32_t>{20, kInf, kInf, 0, 0, CHAR_MAP_ID_NONE, 0x40}));

    // 73 again: texts, position and value replaced, the flags kept (the UI
    // message carries the message's); the quest becomes the active one.
    Quest73(30, 40, 50, 2, 8, 0x4, b, 3);
    EXPECT_EQ(TakeNotes()[0].words, (std::vector<uint32_t>{30, QuestBits(40), QuestBits(50), 2, 0, 8, 0x4}));
    const CharCliQuestInfo info = CharCliQuestGetInfo(30);
    EXPECT_EQ(info.flags, 0x10u);
    EXPECT_EQ(std::u16string(info.text1), b);
    EXPECT_EQ(std::u16string(info.text2), u"") << "a missing text reads empty";
    uint32_t quest, map;
    CharCliPoint pos;
    ASSERT_TRUE(CharCliQuestGetActive(&quest, &pos, &map));
    EXPECT_EQ(quest, 30u);
    EXPECT_EQ(pos.x, 40.0f);
    EXPECT_EQ(pos.plane, 2u);
    EXPECT_EQ(map, 8u);
    // 80 stores its flags, and takes the position away.
    CharCliOnMsg80(30, 0x20, b.c_str(), b.c_str(), b.c_str(), 9);
    EXPECT_EQ(CharCliQuestGetInfo(30).flags, 0x20u);
    // Still true: 80 takes the position from quest 30 but leaves it the active one.
    ASSERT_TRUE(CharCliQuestGetActive(&quest, &pos, &map));
    EXPECT_EQ(pos.x, CHAR_POINT_NONE);
    EXPECT_EQ(map, CHAR_MAP_ID_NONE);
    EXPECT_FALSE(Refused(73));
}

// Quest 4 comes with 73 and so becomes active; quest 5 comes with 80 and does not. The position
// messages further down depend on that difference.
TEST_F(CharCliQuests, DescriptionsAndPositionsComeWithTheirOwnMessages) {
    const std::u16string name = Text(510), d1 = Text(511), d2 = Text(512), d3 = Text(513);
    Quest73(4, 1, 2, 0, 9, 0x100, name, 12);
    CharCliOnMsg80(5, 0, name.c_str(), u"", u"", 0);
    TakeNotes();
    CharCliQuestDescription desc;
    EXPECT_FALSE(CharCliQuestGetDescription(4, &desc));
    CharCliOnMsg84(4, d3.c_str());  // no descriptions yet: nothing
    EXPECT_TRUE(TakeNotes().empty());

    CharCliOnMsg76(4, d1.c_str(), d2.c_str());
    CharCliOnMsg84(4, d3.c_str());
    auto notes = TakeNotes();
    ASSERT_EQ(notes.size(), 2u);
    for (const QuestUiNote& n : notes) {
        EXPECT_EQ(n.msgId, UI_MSG_CHAR_QUEST_DESC);
        // Flags 0x101 are the 0x100 of message 73 plus CHAR_CHALLENGE_FLAG_DESC_FILLED. The
        // position flag 0x2 is missing although 73 gave a position, and the map id is 0 instead of
        // the quest's 9.
        EXPECT_EQ(n.words, (std::vector<uint32_t>{4, QuestBits(1), QuestBits(2), 0, 0, 0, 0x101}));
    }
    ASSERT_TRUE(CharCliQuestGetDescription(4, &desc));
    EXPECT_EQ(std::u16string(desc.description1), d1);
    // 76 stored d2 here and 84 replaced it with d3, leaving the first description alone.
    EXPECT_EQ(std::u16string(desc.description2), d3);
    EXPECT_EQ(std::u16string(desc.text3), name);
    EXPECT_EQ(desc.value, 12u);

    // 77 marks the position received; 81 tells the windows only of the
    // active quest's; 83 makes its quest active.
    Moved(CharCliOnMsg77, 5, 7, 8, 1, 3);
    Moved(CharCliOnMsg81, 5, 9, 8, 1, 3);
    Moved(CharCliOnMsg81, 4, 6, 6, 0, 9);
    Moved(CharCliOnMsg83, 5, 1, 1, 0, 2);
    notes = TakeNotes();
    // Four messages but three notes: 81 for quest 5 stays silent because quest 4 is active at that
    // moment.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_QUEST_POSITION);
    EXPECT_EQ(notes[0].words, (std::vector<uint32_t>{5, QuestBits(7), QuestBits(8), 1, 0, 3, 0x2}));
    EXPECT_EQ(notes[1].msgId, UI_MSG_CHAR_QUEST_ACTIVE_POS) << "quest 4 is the active one";
    EXPECT_EQ(notes[1].words[0], 4u);
    EXPECT_EQ(notes[2].msgId, UI_MSG_CHAR_QUEST_MADE_ACTIVE);
    // Flag 0x2 was set by 77 and is still there after 81 and 83.
    EXPECT_EQ(notes[2].words, (std::vector<uint32_t>{5, QuestBits(1), QuestBits(1), 0, 0, 2, 0x2}));
    uint32_t quest, map;
    CharCliPoint pos;
    CharCliQuestGetActive(&quest, &pos, &map);
    EXPECT_EQ(quest, 5u);
}

TEST_F(CharCliQuests, RemovingTheActiveQuestLeavesNoneAndCompletionsAreKept) {
    Quest73(8, 1, 2, 0, 4, 0, Text(520));
    Quest73(9, 1, 2, 0, 4, 0, Text(521));
    TakeNotes();
    // Quest 9 is the active one, as the later of two 73s. Quest 8 is still in the log but does not
    // take its place.
    CharCliOnMsg82(9);
    // Start values that differ from the expected ones, to show that the outputs are written even
    // when the call returns false.
    uint32_t quest = 7, map = 0;
    CharCliPoint pos{};
    EXPECT_FALSE(CharCliQuestGetActive(&quest, &pos, &map));
    EXPECT_EQ(quest, 0u);
    EXPECT_EQ(map, CHAR_MAP_ID_NONE);
    EXPECT_EQ(pos.x, CHAR_POINT_NONE);
    EXPECT_EQ(pos.y, CHAR_POINT_NONE);
    CharCliOnMsg74(8);
    EXPECT_EQ(Log(), std::vector<uint32_t>{});
    auto notes = TakeNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].msgId, UI_MSG_CHAR_QUEST_REMOVED);
    EXPECT_EQ(notes[1].words, std::vector<uint32_t>{8});
    EXPECT_TRUE(CharCliGetCompletedQuestBits().BitTest(8));
    const uint8_t image[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
    CharCliOnMsg75(8, image);
    // 75 replaces the bits instead of adding to them: bit 8, set by 74 above, is gone. The image
    // holds bit 0 and bit 63, the lowest bit of its first byte and the highest of its last.
    EXPECT_EQ(Words(CharCliGetCompletedQuestBits()), (std::vector<uint32_t>{1, 0x80000000}));

    // The active quest and its server calls.
    Quest73(11, 3, 4, 0, 2, 0, Text(522));
    // Created by 80, so quest 12 has no position to show when it is made active below.
    CharCliOnMsg80(12, 0, u"", u"", u"", 0);
    TakeNotes();
    CharCliQuestSetActive(11);
    CharCliQuestSetActive(12);  // no position: nothing for the windows
    CharCliQuestClearActive();
    notes = TakeNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_QUEST_ACTIVE_POS);
    EXPECT_EQ(notes[0].words[0], 11u);
    EXPECT_EQ(notes[1].msgId, UI_MSG_CHAR_QUEST_CLEAR_ACTIVE);
    EXPECT_FALSE(CharCliQuestGetActive(&quest, &pos, &map));
    // The windows' calls for a quest the log does not hold are theirs to
    // get right.
    EXPECT_ASSERT(CharCliQuestSetActive(99), "ptr");
    EXPECT_ASSERT(CharCliQuestGetInfo(99), "ptr");
    // The two calls that only send to the server check the id with an assertion of their own, so
    // the expected text is not "ptr".
    EXPECT_ASSERT(CharCliQuestSendCommand(99), "context->challengeSortArray.Find(challenge)");
    EXPECT_ASSERT(CharCliQuestRequestDescription(99), "context->challengeSortArray.Find(challenge)");
}

TEST_F(CharCliQuests, WhatTheServerCannotMakeUsKeepIsLoggedAndDropped) {
    const std::u16string name = Text(530);
    const GamePositionRecord pos{1, 1, 0, 0};
    // Ids 40 and 41 are not in the log. 80 would normally create its quest, but not one announced
    // with its descriptions already filled. Marker ids fail at both ends: 0, and 70000 as it is
    // not below 65536.
    struct Case {
        uint32_t msgId;
        std::function<void()> send;
    } cases[] = {
        {76, [&] { CharCliOnMsg76(40, name.c_str(), name.c_str()); }},
        {84, [&] { CharCliOnMsg84(40, name.c_str()); }},
        {77, [&] { CharCliOnMsg77(40, &pos, 1); }},
        {81, [&] { CharCliOnMsg81(40, &pos, 1); }},
        {83, [&] { CharCliOnMsg83(40, &pos, 1); }},
        {80, [&] { CharCliOnMsg80(41, CHAR_CHALLENGE_FLAG_DESC_FILLED, name.c_str(), u"", u"", 0); }},
        {74, [&] { CharCliOnMsg74(0xFFFFFFFF); }},
        {141, [&] { CharCliOnMsg141(0, &pos, 1, 2, 3, name.c_str()); }},
        {141, [&] { CharCliOnMsg141(70000, &pos, 1, 2, 3, name.c_str()); }},
    };
    for (const Case& c : cases) {
        c.send();
        // Checked right after each send; as the read consumes the log, the second 141 cannot pass
        // on the line of the first.
        EXPECT_TRUE(Refused(c.msgId)) << c.msgId;
    }
    EXPECT_EQ(Log(), std::vector<uint32_t>{});
    // Markers are stored by id, so accepting 70000 would have grown the array to 70001 slots.
    EXPECT_EQ(CharCliCtx()->markers.Count(), 0u);
    EXPECT_EQ(CharCliGetCompletedQuestBits().Count(), 0u) << "no bit for an id beyond the bits";
    for (const QuestUiNote& n : TakeNotes())
        EXPECT_EQ(n.msgId, UI_MSG_CHAR_QUEST_REMOVED) << "74 still clears the quest";

    // A full log takes updates but no new quest; a text that is no coded
    // string is kept as none.
    for (uint32_t q = 1; q <= CHAR_QUEST_MAX; ++q)
        CharCliOnMsg80(q * 2, 0, u"", u"", u"", 0);
    // The log now holds the even ids 2 to 8192, 4096 in all: id 1 is new to it and id 2 is an
    // update.
    TakeNotes();
    CharCliOnMsg80(1, 0, name.c_str(), u"", u"", 0);
    EXPECT_TRUE(Refused(80));
    EXPECT_TRUE(TakeNotes().empty());
    const char16_t bad[] = {1, 2, 3, 0};
    // Only the text is refused. The update itself goes through and quest 2 stays in the log with
    // an empty first text.
    CharCliOnMsg80(2, 0, bad, u"", u"", 5);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Invalid coded string received from server"));
    EXPECT_EQ(std::u16string(CharCliQuestGetInfo(2).text1), u"");
    EXPECT_EQ(Log().size(), CHAR_QUEST_MAX);
}

TEST_F(CharCliQuests, MarkersChangeOnlyInTheirOwnSlot) {
    const std::u16string name = Text(540);
    const GamePositionRecord pos{3, 4, 2, 0};
    CharCliOnMsg141(6, &pos, 9, 10, 11, name.c_str());
    CharCliOnMsg141(2, &pos, 1, 0, 0, u"");
    // The id is the slot index: marker 6 makes slots 0 to 6, and marker 2 then fills one of them.
    EXPECT_EQ(CharCliCtx()->markers.Count(), 7u);
    CharCliOnMsg144(6, 12);
    CharCliOnMsg145(6, 13);
    CharCliOnMsg144(5, 12);  // an empty slot
    CharCliOnMsg145(60, 12);  // past the end
    CharCliOnMsg143(3);
    std::vector<uint32_t> words;
    for (const QuestUiNote& n : TakeNotes()) {
        EXPECT_EQ(n.msgId, UI_MSG_CHAR_MARKER);
        words.push_back(n.words[0]);
    }
    // The two 141s, then 144 and 145 for marker 6. The calls for slots 5, 60 and 3 hold no marker
    // and tell the windows nothing.
    EXPECT_EQ(words, (std::vector<uint32_t>{6, 2, 6, 6}));
    CharCliMarker marker;
    ASSERT_TRUE(CharCliMarkerGet(6, &marker));
    EXPECT_EQ(marker.markerId, 6u);
    EXPECT_EQ(marker.x, 3.0f);
    EXPECT_EQ(marker.plane, 2u);
    // 144 replaced the 9 sent as kind and 145 the 11 sent as value2; value1 keeps its 10.
    EXPECT_EQ(marker.kind, 12u);
    EXPECT_EQ(marker.value1, 10u);
    EXPECT_EQ(marker.value2, 13u);
    EXPECT_EQ(std::u16string(marker.name), name);
    std::vector<uint32_t> listed;
    uint32_t cursor = 0;
    while (CharCliMarkerEnum(&cursor, &marker))
        listed.push_back(marker.markerId);
    // Enumeration skips the empty slots. Marker 2 is listed although its name is empty, so a
    // missing name does not make a slot empty.
    EXPECT_EQ(listed, (std::vector<uint32_t>{2, 6}));
    CharCliOnMsg143(6);
    EXPECT_FALSE(CharCliMarkerGet(6, &marker));
    // A failed get overwrites the caller's marker, which still held marker 6 from the calls above.
    // Id 0 cannot be mistaken for a held marker, as 141 refuses it.
    EXPECT_EQ(marker.markerId, 0u) << "zeroed";
    EXPECT_EQ(TakeNotes().size(), 1u);

    // The map point.
    const GamePositionRecord point{5, 6, 1, 0};
    CharCliOnMsg103(&point);
    EXPECT_EQ(TakeNotes()[0].words, (std::vector<uint32_t>{QuestBits(5), QuestBits(6), 1, 0}));
    EXPECT_EQ(CharCliGetMapPoint().y, 6.0f);
}

TEST_F(CharCliQuests, TheDecoderWritesWholeWordsOfAlternatingRuns) {
    // In the images a group starts with its length, low byte first, and then alternates unexplored
    // and explored runs. A byte of 255 continues its run in the next byte, and an explored run is
    // one cell longer than its bytes add up to: 255 + 255 + 1 gives 511, so 512 cells, exactly 32
    // x 16.
    struct Case {
        const char* what;
        uint32_t x, y;
        std::vector<uint8_t> image;
        std::vector<uint32_t> words;
    } cases[] = {
        {"one group all explored: an empty first run, 255 + 255 + 1 + 1", 32, 16, {4, 0, 0, 255, 255, 1},
         std::vector<uint32_t>(16, 0xFFFFFFFF)},
        {"rows past the last whole group stay unexplored", 32, 20, {4, 0, 0, 255, 255, 1},
         [] {
             std::vector<uint32_t> w(20, 0xFFFFFFFF);
             // Rows 16 to 19 are fewer than the 16 of a group, so no image data can reach them.
             std::fill(w.begin() + 16, w.end(), 0);
             return w;
         }()},
        {"a word left incomplete is not stored", 32, 16, {2, 0, 0, 35},
         [] {
             std::vector<uint32_t> w(16, 0);
             // 35 stands for 36 cells: 32 fill the first word, and the 4 left over never complete
             // the second.
             w[0] = 0xFFFFFFFF;
             return w;
         }()},
        {"a run is cut at the group's last row; the next group starts its own", 32, 32,
         {4, 0, 1, 255, 255, 255, 3, 0, 5, 26, 0},
         [] {
             std::vector<uint32_t> w(32, 0xFFFFFFFF);
             // One unexplored cell, then a run far longer than the 511 cells left in the group.
             // The excess must not spill into row 16.
             w[0] = 0xFFFFFFFE;
             // 5 unexplored cells and 26 + 1 explored ones make exactly 32, so the word is
             // complete and stored.
             w[16] = 0xFFFFFFE0;
             std::fill(w.begin() + 17, w.end(), 0);
             return w;
         }()},
        {"a length beyond the image is cut to it", 32, 16, {200, 0, 0, 64},
         [] {
             std::vector<uint32_t> w(16, 0);
             // Of the 200 bytes claimed only 2 exist: an empty run and 64, which is 65 cells. Two
             // words are full and the last cell is lost.
             w[0] = w[1] = 0xFFFFFFFF;
             return w;
         }()},
        {"no image: all unexplored", 64, 16, {}, std::vector<uint32_t>(32, 0)},
    };
    for (const Case& c : cases) {
        CArray<uint32_t> words;
        // The decoder sizes words itself; an empty image still yields a full grid of zeros.
        CharCliMapDecode(c.image.data(), uint32_t(c.image.size()), c.x, c.y, &words);
        EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), c.words) << c.what;
    }
}

TEST_F(CharCliQuests, AnAnnouncedImageArrivesInChunksAndCellsAreMarkedAroundAPoint) {
    // Chunks of one word, so the 6 bytes arrive in two messages and the decoding has to wait for
    // the second.
    SendImage(32, 20, {4, 0, 0, 255, 255, 1}, 1);
    uint32_t x, y;
    CharCliGetMapDims(&x, &y);
    EXPECT_EQ(x, 32u);
    EXPECT_EQ(y, 20u);
    EXPECT_EQ(Map().size(), 20u);
    EXPECT_EQ(Map()[15], 0xFFFFFFFFu);
    EXPECT_EQ(CharCliCtx()->accumMapInitData.Count(), 0u) << "freed once decoded";

    // Size 0 decodes at once: every cell unexplored.
    const uint32_t dims[2] = {64, 16};
    CharCliOnMsg139(dims, 0);
    EXPECT_EQ(Map(), std::vector<uint32_t>(32, 0));
    const uint32_t corner[2] = {0, 0};
    CharCliOnMsg140(corner);
    std::vector<uint32_t> want(32, 0);
    // A row of 64 cells takes two words, so row 1 begins at word 2. The mark reaches one cell
    // beyond its point and is clipped at the grid's edge.
    want[0] = want[2] = 0x3;
    EXPECT_EQ(Map(), want) << "cells 0 and 1 of rows 0 and 1";
    const uint32_t edge[2] = {63, 15};
    CharCliOnMsg140(edge);
    // Cells 62 and 63 of rows 14 and 15: words 14 * 2 + 1 and 15 * 2 + 1, top two bits.
    want[29] = want[31] = 0xC0000000;
    EXPECT_EQ(Map(), want);
    auto notes = TakeNotes();
    // One for each 140; decoding an image tells the windows nothing.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_MAP_EXPLORED);
    // 63 + 2 is 65, one past the 64 columns; the next call names row 16 of rows 0 to 15.
    EXPECT_ASSERT(CharCliMarkSpan(63, 0, 2), "x + markSpanCount <= context->mapDims.x");
    EXPECT_ASSERT(CharCliMarkSpan(0, 16, 1), "y < context->mapDims.y");
}

TEST_F(CharCliQuests, HostileImagesAreRefusedWithoutOverflow) {
    SendImage(32, 16, {4, 0, 0, 255, 255, 1});
    // The map as it must stay: a refused announcement may not touch the cells already held.
    const std::vector<uint32_t> explored = Map();
    struct Case {
        const char* what;
        uint32_t x, y, size;
    } cases[] = {
        {"2^32 cells", 65536, 65536, 16},
        {"2^24 + 32 cells", 32, (1u << 19) + 1, 16},
        {"x not a multiple of 32", 33, 16, 16},
        {"y below a group", 32, 8, 16},
        {"more bytes than an image may have", 32, 16, CHAR_MAP_MAX_IMAGE_BYTES + 1},
    };
    for (const Case& c : cases) {
        const uint32_t dims[2] = {c.x, c.y};
        CharCliOnMsg139(dims, c.size);
        EXPECT_TRUE(Refused(139)) << c.what;
        const uint32_t chunk[2] = {0x00FF0004, 0x01FFFF00};
        CharCliOnMsg138(2, chunk);
        EXPECT_TRUE(Refused(138)) << c.what << ": the chunk has no image to join";
        EXPECT_EQ(Map(), explored) << c.what;
    }
    // An overrun is cut to what was announced.
    const uint32_t dims[2] = {32, 16};
    CharCliOnMsg139(dims, 6);
    // Lowest byte first, the words begin 4, 0, 0, 255, 255, 1, the fully explored group. Those are
    // the 6 bytes announced; of the second chunk's 12 bytes only the first 2 are kept.
    const uint32_t words[4] = {0xFF000004, 0xFFFF01FF, 0xFFFFFFFF, 0xFFFFFFFF};
    CharCliOnMsg138(1, words);
    CharCliOnMsg138(3, words + 1);
    EXPECT_EQ(Map(), std::vector<uint32_t>(16, 0xFFFFFFFF));
    // The earlier refusals of 138 were consumed by the reads in the loop, so this covers only the
    // two chunks above.
    EXPECT_FALSE(Refused(138));
    // A cell outside the grid.
    const uint32_t outside[2] = {32 + 5, 0};
    CharCliOnMsg140(outside);
    EXPECT_TRUE(Refused(140));
    // The largest y: adding 1 for the row below would wrap to row 0, so the point has to be
    // checked before its neighbours are worked out.
    const uint32_t below[2] = {0, 0xFFFFFFFF};
    CharCliOnMsg140(below);
    EXPECT_TRUE(Refused(140));
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(CharCliQuests, MissionBitsByPairAndTheServerSet) {
    // Bit 7 in each of the first four sets, and bit 9 in the fifth: byte 1, bit 1.
    uint8_t images[5][8] = {{0x80}, {0x80}, {0x80}, {0x80}, {0, 2}};
    CharCliOnMsg149(4, images[0], 4, images[1], 4, images[2], 4, images[3], 8, images[4]);
    EXPECT_EQ(CharCliGetMissionProgress(7), 3u);
    EXPECT_EQ(CharCliGetMissionProgressAlt(7), 3u);
    EXPECT_TRUE(CharCliGetMissionBitArray5().BitTest(9));
    // Flag 4 picks the pair, M3 and M4 instead of M1 and M2; flag 1 is the new bit of the pair's
    // first set and flag 2 that of its second. So 5 sets M3 and clears M4, and progress reads 1 *
    // 2 + 0 = 2. The rows build on each other: the pair a row does not pick keeps its earlier
    // value.
    struct Case {
        uint32_t mission, flags;
        uint32_t progress, alt;
    } cases[] = {
        {7, 5, 3, 2},  // M3 set, M4 cleared
        {7, 2, 1, 2},  // M1 cleared, M2 set
        {7, 7, 1, 3},
        {40, 1, 2, 0},
        {7, 4, 1, 0},
    };
    for (const Case& c : cases) {
        CharCliOnMsg150(c.mission, c.flags);
        EXPECT_EQ(CharCliGetMissionProgress(c.mission), c.progress) << c.mission << " " << c.flags;
        EXPECT_EQ(CharCliGetMissionProgressAlt(c.mission), c.alt) << c.mission << " " << c.flags;
    }
    // The image of 149 covered only bits 0 to 31, so 150 had to grow the set for mission 40.
    EXPECT_TRUE(CharCliGetMissionBitArray().BitTest(40));
    EXPECT_TRUE(CharCliGetMissionBitArray2().BitTest(7));
    EXPECT_FALSE(CharCliGetMissionBitArrayAlt().BitTest(7));
    EXPECT_FALSE(CharCliGetMissionBitArrayAlt2().BitTest(7));
    // The highest id below CHAR_ID_BITS_LIMIT. A value of 3 sets the bit, while the UI message
    // passes it on unchanged.
    CharCliOnMsg154(65535, 3);
    EXPECT_TRUE(CharCliGetMissionBitArray5().BitTest(65535));
    const uint8_t server[4] = {0x10};
    CharCliOnMsg251(4, server);
    CharCliOnMsg252(33, 0xA, 0xB);
    // 0x10 is bit 4 from the image of 251; bit 33 from 252 is bit 1 of a second word.
    EXPECT_EQ(Words(CharCliGetServerBits()), (std::vector<uint32_t>{0x10, 0x2}));
    auto notes = TakeNotes();
    // One from 149, five from 150, one each from 154 and 252; 251 sends none.
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(notes[0].msgId, UI_MSG_CHAR_MISSION_BITS);
    EXPECT_EQ(notes[6].msgId, UI_MSG_CHAR_MISSION_BIT5);
    EXPECT_EQ(notes[6].words, (std::vector<uint32_t>{65535, 3}));
    EXPECT_EQ(notes[7].msgId, UI_MSG_CHAR_SERVER_BIT);
    // One entry of kind 4, with the two values of 252 in a and c.
    EXPECT_EQ(notes[7].words, (std::vector<uint32_t>{1, 4, 0xA, 0, 0xB, 0}));
}

TEST_F(CharCliQuests, TheResetKeepsWhatBelongsToTheCharacter) {
    Quest73(3, 1, 1, 0, 1, 0, Text(550));
    const GamePositionRecord pos{1, 1, 0, 0};
    CharCliOnMsg141(4, &pos, 0, 0, 0, Text(551).c_str());
    // Quest 5 was never in the log; its completion is recorded all the same.
    CharCliOnMsg74(5);
    SendImage(32, 16, {4, 0, 0, 255, 255, 1});
    const uint32_t dims[2] = {32, 16};
    CharCliOnMsg139(dims, 8);  // pending when the reset comes
    CharCliOnMsg150(9, 1);
    CharCliOnMsg252(2, 0, 0);
    CharCliReset();
    EXPECT_EQ(Log(), std::vector<uint32_t>{});
    CharCliMarker marker;
    EXPECT_FALSE(CharCliMarkerGet(4, &marker));
    EXPECT_TRUE(CharCliGetCompletedQuestBits().BitTest(5));
    // Still the first image: the second was announced but got no chunk, and an announcement with
    // bytes to come leaves the cells alone.
    EXPECT_EQ(Map(), std::vector<uint32_t>(16, 0xFFFFFFFF));
    EXPECT_EQ(CharCliGetMissionProgress(9), 2u);
    EXPECT_TRUE(CharCliGetServerBits().BitTest(2));
    const uint32_t chunk[2] = {};
    CharCliOnMsg138(2, chunk);
    EXPECT_TRUE(Refused(138)) << "the pending image went with the reset";
}

}  // namespace
