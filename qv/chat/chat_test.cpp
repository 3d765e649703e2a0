// The chat log: its ring of lines, whispers held, filtered, restricted
// and announced, the login server's texts, chat dumps; and the edit line's
// history, whisper names, candidate names and name stripping.
#include "qv/chat/chat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/win32/install/install.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/chat/chatpriv.h"
#include "qv/chat/chattest.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friend.h"
#include "qv/friend/friendtest.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/net/cli/gcgametest.h"
#include "base/rtl/file.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace fs = std::filesystem;

namespace {

// These globals are filled by ChatLogTestProc and outlive each test. The fixture's SetUp clears
// the lines and the name set count, but not g_chatDialogs, so a test that reads that count must
// zero it first.
std::vector<std::pair<uint32_t, std::u16string>> g_chatLines;  // UI 126: channel, text
unsigned g_chatNameSets = 0;                                   // UI 125s
unsigned g_chatDialogs = 0;                                    // UI 326 {0, 0, 1}s

// Records what the chat code posts to the interface, then hands every message on to FrameDefProc
// so that default handling still happens. The type behind msg depends on msgId, so each cast is
// valid only in its own branch.
int ChatLogTestProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_COMM_CHAT_LINE) {
        auto* line = static_cast<const CommChatLine*>(msg);
        g_chatLines.emplace_back(line->channel, line->text);
    } else if (hdr->msgId == UI_MSG_CHAT_NAMES) {
        ++g_chatNameSets;
    } else if (hdr->msgId == 0x10000146) {
        auto* w = static_cast<const uint32_t*>(msg);
        // Adds a bool, so the count rises only for the exact payload {0, 0, 1}; the same message
        // with other words is ignored.
        g_chatDialogs += w[0] == 0 && w[1] == 0 && w[2] == 1;
    }
    return FrameDefProc(hdr, msg, out);
}

// Runs the chat log without a server: events go straight into ChatOnEvent, and the results are
// read from the posted UI messages, the recorded sounds and the log queue. Time comes from
// m_clock, so a test moves it by adding to m_clock.ms.
class ChatLogTest : public UiFixture {
protected:
    // The order matters. XDG_DATA_HOME is set before the base fixture starts, so that the user's
    // data folder resolves inside m_home. The recorded lines are cleared and the listener
    // registered before ChatInitialize, so nothing posted from then on is missed.
    void SetUp() override {
        setenv("XDG_DATA_HOME", m_home.Path().c_str(), 1);
        UiFixture::SetUp();
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        ChatFilterTestReset();
        SndTestReset();
        g_chatLines.clear();
        g_chatNameSets = 0;
        const uint32_t listener = FrameCreate(m_parent, 0, 9, ChatLogTestProc, nullptr);
        FrameRegisterMsg(listener, UI_MSG_COMM_CHAT_LINE);
        FrameRegisterMsg(listener, UI_MSG_CHAT_NAMES);
        FrameRegisterMsg(listener, 0x10000146);
        ChatInitialize();
        m_log = LogQueueOpen(0);
    }
    // Undoes SetUp, roughly in reverse. The real clock is chosen before the time slot is emptied,
    // because the context clock reads through that slot, and the slot must not keep pointing at
    // m_clock once the fixture is gone. ChatShutdown may already have run inside a test, so it has
    // to tolerate a second call.
    void TearDown() override {
        LogQueueClose(m_log);
        ChatShutdown();
        FriendClear();
        PrefTestReset();
        SndTestReset();
        ChatFilterTestReset();
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        UiFixture::TearDown();
    }
    // Passes a null header, so the handler has to work from the data alone. The event's buffer
    // dies when this returns, so a whisper that is released later can only come out right if the
    // log kept its own copy.
    static void Whisper(const std::u16string& name, const std::u16string& text) {
        const std::vector<uint8_t> e = ChatTestWhisper(name, text);
        ChatOnEvent(nullptr, e.data());
    }
    // Walks from position 0, the oldest line, and lets ChatLogEnum advance the position. The null
    // at the end stops the loop before its channel value of 15 could be added. The file time
    // pointer may be null.
    static std::vector<uint32_t> Logged() {
        std::vector<uint32_t> channels;
        uint32_t position = 0, channel = 0;
        while (ChatLogEnum(&position, &channel, nullptr))
            channels.push_back(channel);
        return channels;
    }
    // The whisper lines posted, by sender.
    static std::vector<std::u16string> WhisperLines() {
        std::vector<std::u16string> out;
        for (const auto& [channel, text] : g_chatLines)
            if (channel == CHAT_CHANNEL_WHISPER)
                out.push_back(text);
        return out;
    }
    // Builds the coded line expected for a delivered whisper: text 1645 with the sender as its
    // first string and the message as its second.
    static std::u16string WhisperLine(const char16_t* name, const char16_t* text) {
        return TextBuildCoded(1645, {{TEXT_PARAM_STR1, name}, {TEXT_PARAM_STR1 + 1, text}});
    }
    static size_t Sounds() { return SndTestGetSounds().size(); }
    // The key byte fills the whole friendId, so a later presence event filled with the same byte
    // refers to the same friend. The names are copied without a terminator and rely on the zeroed
    // struct, so they must be shorter than its fields.
    static void AddFriend(const char16_t* name, uint32_t category, uint8_t key) {
        GcEventFriendSet e{};
        e.category = category;
        std::memset(e.friendId, key, sizeof e.friendId);
        std::memcpy(e.characterName, name, 2 * std::char_traits<char16_t>::length(name));
        std::memcpy(e.friendName, name, 2 * std::char_traits<char16_t>::length(name));
        FriendTestEvent(GC_EVENT_FRIEND_SET, &e, sizeof e);
    }

    TestEnvGuard m_xdg{"XDG_DATA_HOME"};
    TestTempDir m_home;
    TimeContext m_clock{TIME_EPOCH_FILETIME, 5000};
    LogQueueNode* m_log = nullptr;
};

TEST_F(ChatLogTest, TheRingKeepsTheLast512LinesAndChannel7IsNotKept) {
    const std::u16string text = TextBuildCodedId(1145);
    ChatLogAdd(text.c_str(), 7);
    // Stores 513 lines, one more than fits, on channels 0 to 6. The line with i = 0 is pushed out,
    // so the oldest left is i = 1 on channel 1, and the newest is i = 512 on channel 512 % 7 = 1.
    for (uint32_t i = 0; i <= CHAT_LOG_LINES; ++i)
        ChatLogAdd(text.c_str(), i % 7);
    const std::vector<uint32_t> channels = Logged();
    ASSERT_EQ(channels.size(), CHAT_LOG_LINES);
    EXPECT_EQ(channels[0], 1u) << "the oldest went: the second line ever stored comes first";
    EXPECT_EQ(channels.back(), CHAT_LOG_LINES % 7);
    // Position 512 is just past the last stored line. The time starts at 1 and the channel at 0 so
    // that the expected 0 and 15 can only come from the call writing them.
    uint32_t position = CHAT_LOG_LINES, channel = 0;
    uint64_t time = 1;
    EXPECT_EQ(ChatLogEnum(&position, &channel, &time), nullptr);
    EXPECT_EQ(channel, COMM_TYPES);
    EXPECT_EQ(time, 0u);
    // The channels' preferences.
    const std::vector<std::pair<uint32_t, unsigned>> prefs = {{0, 4}, {1, 9}, {11, 9}, {3, 8}, {6, 6},
                                                              {9, 7}, {12, 10}, {2, 93}, {14, 93}};
    // Channels can share a flag: 1 and 11 both use preference 9. Channels 2 and 14 have none and
    // report 93.
    for (const auto& [c, pref] : prefs)
        EXPECT_EQ(ChatChannelGetPref(c), pref) << c;
    EXPECT_ASSERT(ChatChannelGetPref(COMM_TYPES), "commType < COMM_TYPES");
    // Without a log nothing is kept.
    ChatShutdown();
    ChatLogAdd(text.c_str(), 1);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ChatLogTest, WhispersAreHeldFilteredRestrictedAndAnnounced) {
    // Held until delivery is switched on, then in arrival order.
    Whisper(u"Ann", u"one");
    Whisper(u"Bo", u"two");
    EXPECT_TRUE(WhisperLines().empty());
    ChatLogReleaseWhispers();
    EXPECT_EQ(WhisperLines(), (std::vector<std::u16string>{WhisperLine(u"Ann", u"one"), WhisperLine(u"Bo", u"two")}));
    EXPECT_EQ(Sounds(), 2u) << "two new senders";
    EXPECT_EQ(SndTestGetSounds()[0].flags, CHAT_WHISPER_SOUND_FLAGS);

    // One sender 100 s apart: one sound; 200 s later: again.
    g_chatLines.clear();
    // The clock moves from 5000 to 105000 ms. Ann was heard 100000 ms ago, less than
    // CHAT_SENDER_FORGET_MS (180000), so she still counts as known and her line appears without a
    // sound.
    m_clock.ms += 100000;
    Whisper(u"Ann", u"three");
    EXPECT_EQ(Sounds(), 2u);
    // Now 305000 ms: 200000 after Ann's last whisper and 300000 after her first. Both exceed
    // 180000, so she counts as new again.
    m_clock.ms += 200000;
    Whisper(u"Ann", u"four");
    EXPECT_EQ(Sounds(), 3u);
    EXPECT_EQ(WhisperLines().size(), 2u);

    // Preference 85: a stranger is dropped without sound or line; a friend
    // passes.
    UiTestPrefs prefs;
    PrefSetFlag(CHAT_PREF_WHISPER_LIMIT, 1);
    g_chatLines.clear();
    Whisper(u"Stranger", u"hi");
    EXPECT_TRUE(WhisperLines().empty());
    EXPECT_EQ(Sounds(), 3u);
    // Category 1 passes the restriction, while category 2 below does not. Being in the friend
    // records is therefore not enough; the category decides.
    AddFriend(u"Pal", 1, 3);
    Whisper(u"Pal", u"hi");
    EXPECT_EQ(WhisperLines().size(), 1u);
    AddFriend(u"Foe", 2, 4);
    Whisper(u"Foe", u"hi");
    EXPECT_EQ(WhisperLines().size(), 1u);
}

TEST_F(ChatLogTest, HostileAndFilteredWhispersAreDropped) {
    // A suppressed sender name drops the whisper (the player's list).
    char16_t folder[MAX_PATH];
    InstallGetUserDataPath(folder, MAX_PATH);
    char narrow[4 * MAX_PATH];
    StrToUtf8(narrow, folder, sizeof narrow);
    fs::create_directories(narrow);
    // The filter file is written after ChatInitialize has run, so the test depends on the filter
    // being read no earlier than the first whisper below.
    TestWriteFile(std::string(narrow) + "/ChatFilter.ini",
                  TestRunReference("tools/profile_utf16.py", "[ChatFilter]\nBadname = Suppress\n"));
    ChatLogReleaseWhispers();
    // The suppressed word drops a whisper both as the sender's name and, in the next call, as the
    // message of an otherwise acceptable sender.
    Whisper(u"Badname", u"hello");
    Whisper(u"Ann", u"Badname");
    EXPECT_TRUE(WhisperLines().empty());
    // Short events are read within their size; held whispers are bounded.
    const std::vector<uint8_t> shortWhisper = ChatTestEvent(45, std::vector<uint8_t>(10));
    ChatOnEvent(nullptr, shortWhisper.data());
    const std::vector<uint8_t> shortText = ChatTestEvent(46, std::vector<uint8_t>(8));
    ChatOnEvent(nullptr, shortText.data());
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"event 45 of 10 bytes") || TestLogHas(lines, 2, u"whisper event of 10 bytes"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"event 46 of 8 bytes"));
    // Delivery was switched on earlier in this test, so it has to be switched off again before
    // whispers pile up.
    ChatLogHoldWhispers();
    // Sends 257 whispers where 256 can be held. The extra one is logged and lost, so the release
    // below delivers exactly 256.
    for (unsigned i = 0; i <= CHAT_HELD_WHISPERS_MAX; ++i)
        Whisper(u"Ann", u"x");
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"whispers held"));
    g_chatLines.clear();
    ChatLogReleaseWhispers();
    EXPECT_EQ(WhisperLines().size(), CHAT_HELD_WHISPERS_MAX);
    // Before the log, events are dropped.
    ChatShutdown();
    // With no log the whisper has nowhere to go. The new log starts with delivery off, so it is
    // released before counting; the total stays at 256 because g_chatLines was not cleared in
    // between.
    Whisper(u"Ann", u"late");
    ChatInitialize();
    ChatLogReleaseWhispers();
    EXPECT_EQ(WhisperLines().size(), CHAT_HELD_WHISPERS_MAX);
}

TEST_F(ChatLogTest, TheLoginServersTexts) {
    // Sends event 46 with a code, a number and one name. The name is copied without a terminator,
    // which the zeroed record supplies.
    auto text46 = [](uint32_t code, uint32_t number, const std::u16string& name) {
        GcEventServerText e{};
        e.values[0] = code;
        e.values[1] = number;
        std::memcpy(e.texts[0], name.data(), 2 * name.size());
        std::vector<uint8_t> body(sizeof e);
        std::memcpy(body.data(), &e, sizeof e);
        const std::vector<uint8_t> event = ChatTestEvent(46, body);
        ChatOnEvent(nullptr, event.data());
    };
    // Sends an event whose whole body is one 32-bit value, which is all that events 47 and 50 are
    // given here.
    auto words = [](uint32_t code, uint32_t value) {
        std::vector<uint8_t> body(4);
        std::memcpy(body.data(), &value, 4);
        const std::vector<uint8_t> event = ChatTestEvent(code, body);
        ChatOnEvent(nullptr, event.data());
    };
    ChatEditActivate();
    text46(2, 0, u"Cora");
    EXPECT_EQ(std::u16string(ChatEditGetLastWhisperName()), u"Cora") << "code 2 adds the name";
    text46(118, 0, u"Dax");
    EXPECT_EQ(std::u16string(ChatEditGetLastWhisperName()), u"Dax");
    text46(0, 0, u"");  // a code without a text: nothing
    words(47, 0);
    words(47, 1);
    words(50, 29);
    words(50, 30);
    // 49: code 0 is text 1890 with the record's text; 48: a stored
    // message's sender by its key, nothing for an unknown key.
    std::vector<uint8_t> body49(4 + 40 + 8);
    std::memcpy(body49.data() + 44, u"why", 6);
    const std::vector<uint8_t> event49 = ChatTestEvent(49, body49);
    ChatOnEvent(nullptr, event49.data());
    GcStoredMessage stored{};
    std::memset(stored.id, 9, sizeof stored.id);
    std::memcpy(stored.firstName, u"Eve", 6);
    // The message must be stored before event 48 arrives, because that event carries only the
    // 16-byte key and the sender's name is looked up from it. The key of nines matches this
    // record; the key of eights sent afterwards matches none.
    ASSERT_TRUE(GcStoreMessage(stored));
    const std::vector<uint8_t> event48 = ChatTestEvent(48, std::vector<uint8_t>(16, 9));
    ChatOnEvent(nullptr, event48.data());
    const std::vector<uint8_t> unknown48 = ChatTestEvent(48, std::vector<uint8_t>(16, 8));
    ChatOnEvent(nullptr, unknown48.data());
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& [channel, text] : g_chatLines)
        got.emplace_back(channel, UiFixture::CodedTextId(text.c_str()));
    // A server text of 0 means that the code has no text of its own. The expected list is built
    // around that, so the test holds whether or not codes 2 and 118 have one.
    const uint32_t text2 = CommCliGetServerText(2), text118 = CommCliGetServerText(118);
    std::vector<std::pair<uint32_t, uint32_t>> want;
    if (text2)
        want.emplace_back(10, text2);
    want.emplace_back(10, 1917);
    if (text118)
        want.emplace_back(10, text118);
    want.insert(want.end(), {{13, 1925}, {10, 1892}, {10, 1892}, {10, 1926}, {10, 1890}, {10, 1891}});
    EXPECT_EQ(got, want);
    // The list above compares only channels and text ids. This checks the whole coded line, so
    // that the stored sender's name is seen to reach it. It also shows that the unknown key added
    // nothing after it.
    EXPECT_EQ(g_chatLines.back().second, std::u16string(TextBuildCoded(1891, {{TEXT_PARAM_STR1, u"Eve"}})));
    // 231 opens the dialog first (UI 326), then its text.
    g_chatDialogs = 0;
    text46(231, 0, u"");
    EXPECT_EQ(g_chatDialogs, 1u);
    // The stored message lives in the game client's state, which the fixture's own cleanup steps
    // do not clear.
    GcState().stored.Clear();
}

TEST_F(ChatLogTest, DumpsAreNumberedAfterTheLargest) {
    char16_t base[MAX_PATH];
    InstallGetUserDataPath(base, MAX_PATH);
    char narrow[4 * MAX_PATH];
    StrToUtf8(narrow, base, sizeof narrow);
    const fs::path folder = fs::path(narrow) / "ChatDumps";
    // The dump as its texts resolve: two lines, each followed by an empty
    // one.
    const std::u16string dump = u"Ann: hi\n\nBo: ho\n\n";
    // The files already present and the number the next dump should take. With 1 and 7 present it
    // is 8, not the gap at 2. With 0, 1 and 999 the largest is the last possible number, so the
    // search starts again at 0 and takes the first free one, 2.
    struct Case {
        std::vector<int> present;
        int next;
    } cases[] = {{{}, 1}, {{1, 7}, 8}, {{0, 1, 999}, 2}};
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int n : c.present) {
            char name[16];
            std::snprintf(name, sizeof name, "qv%03d.txt", n);
            TestWriteFile((folder / name).string(), "x");
        }
        char name[16];
        std::snprintf(name, sizeof name, "qv%03d.txt", c.next);
        const fs::path want = folder / name;
        ChatDumpWrite(dump.c_str());
        // The wait checks the size as well as the name, so a file still being written is not
        // accepted. The dump has 17 characters; its 4 line breaks each gain a carriage return and
        // one zero ends it, which makes 22 characters or 44 bytes.
        EXPECT_TRUE(TestAwait([&] { return fs::exists(want) && fs::file_size(want) == 2 * (dump.size() + 4 + 1); }))
            << want;
        ASSERT_FALSE(g_chatLines.empty());
        EXPECT_EQ(g_chatLines.back().first, CHAT_CHANNEL_NOTICE);
        EXPECT_EQ(UiFixture::CodedTextId(g_chatLines.back().second.c_str()), 37650u);
    }
    // All thousand numbers taken: nothing written, the folder named.
    for (int n = 0; n < 1000; ++n) {
        char taken[16];
        std::snprintf(taken, sizeof taken, "qv%03d.txt", n);
        if (!fs::exists(folder / taken))
            TestWriteFile((folder / taken).string(), "x");
    }
    ChatDumpWrite(dump.c_str());
    EXPECT_EQ(UiFixture::CodedTextId(g_chatLines.back().second.c_str()), 37651u);
    // The file: UTF-16LE without a mark, CRLF line ends, one trailing zero.
    char name[16];
    std::snprintf(name, sizeof name, "qv%03d.txt", 2);
    const std::string checked = TestRunReference(
        "tools/chatdump_ref.py", (folder / name).string());
    EXPECT_EQ(checked, "ok\n");
    fs::remove_all(folder);
}

// The whole dump: the log's unhidden lines resolved through the string
// files, each followed by two line breaks, in a file another program reads.
TEST_F(ChatLogTest, TheDumpHoldsTheUnhiddenLinesResolved) {
    UiTestPrefs prefs;
    const std::u16string strings = TestWide(TestDataPath("qv/chat/testdata/strings/en0.bin"));
    // The table points into the local string, which stays in scope until the test ends, so the
    // text code can read from it while lines are being resolved.
    const char16_t* files[] = {strings.c_str()};
    TextSetDownloadFunc(nullptr, 16);
    TextSetLanguageFiles(0, 1, files);
    // Hides channel 3 by setting the preference that ChatChannelGetPref names for it. Its line is
    // still stored; the dump has to leave it out.
    PrefSetFlag(ChatChannelGetPref(3), 1);
    // Text 1 of the test strings joins its two parameters as name, colon and message, as the
    // expected dump shows.
    auto line = [](const char16_t* name, const char16_t* text) {
        return std::u16string(TextBuildCoded(1, {{TEXT_PARAM_STR1, name}, {TEXT_PARAM_STR1 + 1, text}}));
    };
    ChatLogAdd(line(u"Ann", u"hi").c_str(), 0);
    ChatLogAdd(line(u"Cy", u"not shown").c_str(), 3);
    ChatLogAdd(line(u"Bo", u"ho [x]").c_str(), 1);
    ChatLogDump();

    char16_t base[MAX_PATH];
    InstallGetUserDataPath(base, MAX_PATH);
    char narrow[4 * MAX_PATH];
    StrToUtf8(narrow, base, sizeof narrow);
    const fs::path dump = fs::path(narrow) / "ChatDumps" / "qv001.txt";
    // The zero is appended separately because a string built from a literal does not count the
    // literal's terminator, while the file does contain one. The total is 26 characters, or 52
    // bytes.
    const std::u16string want = std::u16string(u"Ann: hi\r\n\r\nBo: ho [x]\r\n\r\n") + u'\0';
    // Each poll also runs TextUpdate, which lets the lookups of the stored lines go forward. The
    // dump can be written only once they are resolved, so waiting without it could run until the
    // time limit.
    ASSERT_TRUE(TestAwait([&] {
        TextUpdate(32);
        return fs::exists(dump) && fs::file_size(dump) == 2 * want.size();
    })) << dump;
    const std::string bytes = TestReadFile(dump.string());
    std::u16string text(bytes.size() / 2, u'\0');
    // Puts each character together from its low byte and then its high byte. The casts to uint8_t
    // stop a char above 0x7F from being sign-extended into the other half.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    EXPECT_EQ(text, want);
    EXPECT_EQ(TestRunReference("tools/chatdump_ref.py", dump.string()), "ok\n");
    EXPECT_EQ(UiFixture::CodedTextId(g_chatLines.back().second.c_str()), 37650u);
    fs::remove_all(dump.parent_path());
}

TEST_F(ChatLogTest, TheEditLinesHistoryNamesAndNameSet) {
    ChatEditActivate();
    ChatEditHistoryAdd(u"hello");
    ChatEditHistoryAdd(u"hello");
    ChatEditHistoryAdd(u"again");
    // Puts the position past the newest line, so the first step back gives "again" and the second
    // "hello". The null at the oldest end leaves the position on "hello", which is why the next
    // step forward gives "again".
    ChatEditHistoryReset();
    EXPECT_EQ(std::u16string(ChatEditHistoryPrev()), u"again");
    EXPECT_EQ(std::u16string(ChatEditHistoryPrev()), u"hello");
    EXPECT_EQ(ChatEditHistoryPrev(), nullptr) << "the same line twice was added once";
    EXPECT_EQ(std::u16string(ChatEditHistoryNext()), u"again");
    EXPECT_EQ(ChatEditHistoryNext(), nullptr);
    // These 60 lines follow the two already kept, so 62 were added and the oldest 12 have to go.
    for (unsigned i = 0; i < 60; ++i)
        ChatEditHistoryAdd(TestWide("line " + std::to_string(i)).c_str());
    ChatEditHistoryReset();
    unsigned kept = 0;
    while (ChatEditHistoryPrev())
        ++kept;
    EXPECT_EQ(kept, CHAT_EDIT_HISTORY_MAX);

    // A ninth partner replaces the oldest; a known one moves to the front.
    for (unsigned i = 1; i <= 9; ++i)
        ChatEditAddWhisperName(TestWide("P" + std::to_string(i)).c_str());
    ChatEditAddWhisperName(u"P2");
    EXPECT_EQ(std::u16string(ChatEditGetLastWhisperName()), u"P2");
    CArray<char16_t> set(64);
    ChatEditGetNameSet(&set);
    unsigned names = 0;
    bool first = false;
    // The set is one array of zero-terminated coded strings, so each step is the string's length
    // plus one. Count covers the terminators too, and the walk ends exactly on it.
    for (unsigned at = 0; at < set.Count(); at += unsigned(std::char_traits<char16_t>::length(set.Ptr() + at)) + 1) {
        ++names;
        if (std::u16string(set.Ptr() + at) == TextBuildCoded(8, {{TEXT_PARAM_STR1, u"P1"}}))
            first = true;
    }
    EXPECT_EQ(names, CHAT_EDIT_WHISPER_NAMES);
    EXPECT_FALSE(first) << "the oldest went";

    // A friend online joins the set; going offline and online between two
    // rebuilds sends nothing.
    AddFriend(u"Pal", 1, 3);
    // The id is filled with byte 3, the key AddFriend was given for Pal, so the event refers to
    // that friend. Status 1 puts the friend online and 0 offline.
    auto presence = [](uint32_t status) {
        GcEventServer11 e{};
        std::memset(e.id, 3, sizeof e.id);
        std::memcpy(e.names[0], u"Pal", 6);
        std::memcpy(e.names[1], u"Pal", 6);
        e.value = status;
        FriendTestEvent(GC_EVENT_SERVER_11, &e, sizeof e);
    };
    presence(1);
    // The baseline is taken after the presence change, so the event below must account for exactly
    // one new UI message.
    unsigned sets = g_chatNameSets;
    // The login client's presence event (44) rebuilds the set.
    const EventDataMessage presenceEvent{44, 0, 0};
    ChatEditOnEvent(nullptr, &presenceEvent);
    EXPECT_EQ(g_chatNameSets, sets + 1);
    ChatEditGetNameSet(&set);
    const std::u16string pal = TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Pal"}});
    // The next line finds the last entry by subtracting its length and terminator from Count. The
    // assertion comes first because that unsigned subtraction would wrap on a shorter set.
    ASSERT_GT(set.Count(), pal.size());
    EXPECT_EQ(std::u16string(set.Ptr() + set.Count() - 1 - pal.size()), pal) << "the friend comes last";
    // Pal leaves and returns before any rebuild, so the refresh produces the same set as the one
    // last sent and must stay silent.
    presence(0);
    presence(1);
    sets = g_chatNameSets;
    ChatEditRefresh();
    EXPECT_EQ(g_chatNameSets, sets);

    // Fragments keep what was typed.
    ChatEditSetFragmentMessage(u"half", true);
    const char16_t* text = nullptr;
    bool focus = false;
    ChatEditGetFragmentMessage(&text, &focus);
    EXPECT_EQ(std::u16string(text), u"half");
    EXPECT_TRUE(focus);
}

TEST(ChatStrip, NamesLoseTheirBracketedTail) {
    // A source name, the size of the destination and the expected result. Everything from the
    // first bracketed word on goes, so "Ann [x] y" loses the "y" as well. Trailing spaces are
    // removed before the cut: a room of 6 leaves five characters, "Ann  ", with its spaces kept.
    // No room exceeds the 32 characters of out.
    struct Case {
        const char16_t* source;
        unsigned room;
        const char16_t* want;
    } cases[] = {
        {u"Ann  Bell (guest)", 32, u"Ann  Bell"},
        {u"Ann  Bell (guest)", 6, u"Ann  "},
        {u"Annabella Bell", 6, u"Annab"},
        {u"Ann [x] y", 32, u"Ann"},
        {u"(all)", 32, u""},
        {u"Ann ", 32, u"Ann"},
    };
    for (const Case& c : cases) {
        char16_t out[32];
        ChatStripName(out, c.source, c.room);
        EXPECT_EQ(std::u16string(out), c.want) << c.room;
    }
}

}  // namespace

namespace {

// The chat log in the client against the in-process login server.
class ChatServers : public GcGame {
protected:
    // The chat log is created only after the welcome event, and inside Client, so that its state
    // belongs to the client's context. ChatInitialize comes before ChatEditActivate because it
    // creates the edit line's state too.
    void SetUp() override {
        GcGame::SetUp();
        SndTestReset();
        Start();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_WELCOME));
        Client([] {
            ChatInitialize();
            ChatEditActivate();
        });
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
        // client to run the shutdown in.
        if (g_clientProp)
            Client([] { ChatShutdown(); });
        GcGame::TearDown();
        SndTestReset();
    }
    // The name is copied within the client's context, because the returned pointer refers to the
    // edit line's own state. Having no partner is reported as an empty string.
    std::u16string LastWhisperName() {
        return AsClientValue<std::u16string>([] {
            const char16_t* name = ChatEditGetLastWhisperName();
            return std::u16string(name ? name : u"");
        });
    }
};

}  // namespace

TEST_F(ChatServers, AWhisperWaitsForReleaseAndIsAnnounced) {
    m_login.Send(MprMake(12, {MprWord(0), MprText(u"Ann"), MprText(u"hello")}));
    // Held: the sender is not known yet.
    m_login.Send(MprMake(12, {MprWord(0), MprText(u"Bo"), MprText(u"there")}));
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_12, 1));
    // Both whispers have arrived but are held. A sender becomes a recent partner, and is
    // announced, only on delivery, so there is neither a name nor a sound yet.
    EXPECT_EQ(LastWhisperName(), u"");
    EXPECT_TRUE(SndTestGetSounds().empty());
    Client([] { ChatLogReleaseWhispers(); });
    EXPECT_EQ(LastWhisperName(), u"Bo") << "delivered in order";
    ASSERT_EQ(SndTestGetSounds().size(), 2u);
    // The sound's name is a coded archive file name, so it is turned back into its file id before
    // comparing.
    EXPECT_EQ(ExtractArchiveFileId(SndTestGetSounds()[0].name, nullptr), CHAT_WHISPER_SOUND_FILE);
    // Delivered at once now.
    m_login.Send(MprMake(12, {MprWord(0), MprText(u"Cy"), MprText(u"hi")}));
    // No release call marks the moment of delivery here, so the test polls until the whisper has
    // come through from the server.
    EXPECT_TRUE(Await([&] { return LastWhisperName() == u"Cy"; }));
}
