// The chat word filter: its lists read from profile files that Python's own
// codec writes (tools/profile_utf16.py), the matching rules, the player's
// file followed by its time stamp on a clock the test moves, and the
// built-in lists as the local login server delivers them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/win32/install/install.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "qv/chat/chatfilter.h"
#include "qv/chat/chattest.h"
#include "qv/net/cli/gcgametest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;

// A profile file's bytes from its text.
std::string ChatFilterIni(const std::string& text) {
    return TestRunReference("tools/profile_utf16.py", text);
}

std::u16string ChatFilterRun(const std::u16string& text, unsigned level) {
    std::u16string copy = text;
    ChatFilterApply(copy.data(), level);
    return std::u16string(copy.c_str());
}

// The words of a closed list, each with its mode in front.
std::vector<std::u16string> ChatFilterWords(const ChatWordList& list) {
    std::vector<std::u16string> words;
    for (const char16_t* p = list.entries.Ptr(); p && *p;) {
        std::u16string word(p);
        words.push_back(word);
        p += word.size() + 1;
    }
    return words;
}

// The player's data folder in a temporary folder, and a context clock the
// test moves (the filter looks at the player's file by it).
class ChatFilter : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", m_home.Path().c_str(), 1);
        char16_t folder[MAX_PATH];
        InstallGetUserDataPath(folder, MAX_PATH);
        char narrow[4 * MAX_PATH];
        StrToUtf8(narrow, folder, sizeof narrow);
        fs::create_directories(narrow);
        m_file = std::string(narrow) + "/ChatFilter.ini";
        ChatFilterTestReset();
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        ChatFilterTestReset();
    }
    // The player's file, with the given time stamp (seconds on from a
    // fixed day).
    void WriteUserFile(const std::string& text, int seconds) {
        TestWriteFile(m_file, ChatFilterIni(text));
        Stamp(seconds);
    }
    void Stamp(int seconds) {
        static const fs::file_time_type s_base = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(m_file, s_base + std::chrono::seconds(seconds));
    }
    void Advance(uint32_t ms) { m_clock.ms += ms; }
    bool Logged(int severity, const std::u16string& text) {
        for (const auto& line : TestLogRead(m_log))
            if (line.first == severity && line.second.find(text) != std::u16string::npos)
                return true;
        return false;
    }

    TestEnvGuard m_xdg{"XDG_DATA_HOME"};
    TestTempDir m_home;
    std::string m_file;
    TimeContext m_clock{TIME_EPOCH_FILETIME, 5000};
    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// The rules of one list, as the player's file gives them: standing-alone
// words need an edge on both sides, only the first occurrence is looked
// at, a suppress word anywhere empties the text. The player's lists apply
// at every level, 0 too.
TEST_F(ChatFilter, WordsAreCensoredOrSuppressedByTheirMode) {
    WriteUserFile("; the player's own list\n"
                  "[ChatFilter]\n"
                  "bad = Censor, Word\n"
                  "cat = censor\n"
                  "ugh = SUPPRESS\n"
                  "[Other]\n"
                  "fine = Censor\n",
                  0);
    const struct {
        const char16_t* text;
        const char16_t* filtered;
    } cases[] = {
        {u"bad, said the cat", u"---, said the ---"},
        {u"a badge", u"a badge"},
        {u"go <BAD>", u"go <--->"},
        {u"\"bad\"", u"\"---\""},
        {u"bad", u"---"},
        {u"xbad", u"xbad"},
        {u"concatenate", u"con---enate"},
        {u"bad and bad", u"--- and bad"},
        {u"badge then bad", u"badge then bad"},  // later occurrences are not examined
        {u"cat-cat", u"----cat"},
        {u"fine by me", u"fine by me"},
        {u"whisper: ugh, really", u""},
        {u"UGHbad", u""},
        {u"", u""},
    };
    for (unsigned level : {0u, 3u}) {
        for (const auto& c : cases)
            EXPECT_EQ(ChatFilterRun(c.text, level), c.filtered) << "level " << level;
    }
}

// What a list file may hold: the first value picks the list ignoring case
// (empty: censor; anything else skips the word), the second makes a word
// stand alone; overlong words and words beyond a list's limit are logged
// and skipped, and lists read later are appended.
TEST_F(ChatFilter, ListFilesAreReadWithinTheirBounds) {
    std::string text = "[ChatFilter]\n"
                       "one = Suppress, word\n"
                       "two =\n"
                       "three = Block\n"
                       "four = , Word, extra\n"
                       "five = Censor, Words\n" +
                       std::string(CHAT_FILTER_MAX_WORD_CHARS, 'l') + " = Censor\n" +
                       std::string(CHAT_FILTER_MAX_WORD_CHARS + 1, 'm') + " = Censor\n";
    for (unsigned i = 0; i < CHAT_FILTER_MAX_WORDS + 5; ++i)
        text += "many" + std::to_string(i) + " = Suppress\n";
    TestTempDir dir;
    TestWriteFile(dir.File("list.ini"), ChatFilterIni(text));
    ChatWordList censor, suppress;
    ASSERT_TRUE(ChatFilterLoadList(TestWide(dir.File("list.ini")).c_str(), &censor, &suppress, true));
    const std::vector<std::u16string> censored = ChatFilterWords(censor);
    const std::vector<std::u16string> expected = {
        u"atwo", u"wfour", u"afive", u"a" + std::u16string(CHAT_FILTER_MAX_WORD_CHARS, u'l')};
    EXPECT_EQ(censored, expected);
    EXPECT_EQ(censor.words, 4u);
    EXPECT_EQ(suppress.words, CHAT_FILTER_MAX_WORDS);
    const std::vector<std::u16string> suppressed = ChatFilterWords(suppress);
    ASSERT_EQ(suppressed.size(), size_t(CHAT_FILTER_MAX_WORDS));
    EXPECT_EQ(suppressed[0], u"wone");
    EXPECT_EQ(suppressed.back(), u"amany1022");
    EXPECT_TRUE(Logged(2, u"1 words longer than 64 characters and 6 beyond 1024 in a list skipped"));

    // A second file adds to the lists; each stays closed by its 0.
    TestWriteFile(dir.File("more.ini"), ChatFilterIni("[ChatFilter]\nsix = Censor\n"));
    ASSERT_TRUE(ChatFilterLoadList(TestWide(dir.File("more.ini")).c_str(), &censor, &suppress, false));
    EXPECT_EQ(ChatFilterWords(censor).back(), u"asix");
    EXPECT_EQ(censor.entries[censor.entries.Count() - 1], 0);
    EXPECT_EQ(ChatFilterWords(suppress).size(), size_t(CHAT_FILTER_MAX_WORDS));

    // A file that cannot be read: reported only when asked.
    const std::u16string missing = TestWide(dir.File("missing.ini"));
    EXPECT_FALSE(ChatFilterLoadList(missing.c_str(), &censor, &suppress, false));
    EXPECT_FALSE(Logged(1, u"Failed to load message of the day file."));
    EXPECT_FALSE(ChatFilterLoadList(missing.c_str(), &censor, &suppress, true));
    EXPECT_TRUE(Logged(1, u"Failed to load message of the day file."));
    EXPECT_EQ(censor.words, 5u);
}

// Files that are not word lists: text without its byte-order mark, bytes
// of no text at all, an odd size, a section of only blank keys. None
// crashes the reader or adds an empty word (which would match every text).
TEST_F(ChatFilter, HostileFilesAddNothingHarmful) {
    std::string noise(4096, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    const std::string files[] = {
        "[ChatFilter]\r\nword = Suppress\r\n",  // UTF-8: no byte-order mark
        noise,
        std::string("\xFF\xFE[\0C", 5),
        ChatFilterIni("[ChatFilter]\n = Suppress\n\"\" = Suppress\n=\n"),
        ChatFilterIni("[ChatFilter]\n" + std::string(100000, 'k') + " = Suppress\n"),
    };
    TestTempDir dir;
    for (const std::string& bytes : files) {
        TestWriteFile(dir.File("hostile.ini"), bytes);
        ChatWordList censor, suppress;
        ChatFilterLoadList(TestWide(dir.File("hostile.ini")).c_str(), &censor, &suppress, false);
        for (const ChatWordList* list : {&censor, &suppress})
            for (const std::u16string& entry : ChatFilterWords(*list))
                EXPECT_GT(entry.size(), 1u);
        if (suppress.entries.Count()) {
            std::u16string text = u"an ordinary line";
            ChatFilterMatch(text.data(), suppress, false);
            EXPECT_EQ(std::u16string(text.c_str()), u"an ordinary line");
        }
    }
}

// The player's file is looked at again once more than 999 ms have passed,
// and read again only when its time stamp grew; a file that goes keeps
// the last lists.
TEST_F(ChatFilter, ThePlayersFileIsFollowedByItsTimeStamp) {
    EXPECT_EQ(ChatFilterRun(u"alpha beta", 1), u"alpha beta") << "no file yet";
    WriteUserFile("[ChatFilter]\nalpha = Censor\n", 100);
    EXPECT_EQ(ChatFilterRun(u"alpha beta", 1), u"----- beta") << "not loaded: looked at at once";

    // Rewritten with the same time stamp: not read again.
    WriteUserFile("[ChatFilter]\nbeta = Censor\n", 100);
    Advance(5000);
    EXPECT_EQ(ChatFilterRun(u"alpha beta", 1), u"----- beta");

    // A newer stamp: read at the first look more than 999 ms after the last.
    Stamp(101);
    Advance(999);
    EXPECT_EQ(ChatFilterRun(u"alpha beta", 1), u"----- beta");
    Advance(1);
    EXPECT_EQ(ChatFilterRun(u"alpha beta", 1), u"alpha ----");

    // An older stamp is no news either.
    WriteUserFile("[ChatFilter]\ngamma = Censor\n", 50);
    Advance(2000);
    EXPECT_EQ(ChatFilterRun(u"beta gamma", 1), u"---- gamma");

    fs::remove(m_file);
    Advance(2000);
    EXPECT_EQ(ChatFilterRun(u"beta gamma", 1), u"---- gamma") << "the last lists stay";

    // The clock wraps: differences are taken modulo 2^32.
    WriteUserFile("[ChatFilter]\ndelta = Censor\n", 200);
    m_clock.ms = 0xFFFFFF00u;
    EXPECT_EQ(ChatFilterRun(u"delta", 1), u"-----");
    WriteUserFile("[ChatFilter]\nepsilon = Censor\n", 300);
    m_clock.ms = 0x100;  // 512 ms on
    EXPECT_EQ(ChatFilterRun(u"delta epsilon", 1), u"----- epsilon");
    m_clock.ms += 500;
    EXPECT_EQ(ChatFilterRun(u"delta epsilon", 1), u"delta -------");
}

namespace {

// The built-in lists come from the local login server, which delivers its
// word list file as archive file 10 after the welcome.
class ChatFilterBuiltin : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        setenv("XDG_DATA_HOME", m_home.Path().c_str(), 1);
        ChatFilterTestReset();
        ASSERT_TRUE(m_archive.Open());
    }
    void TearDown() override {
        GcGame::TearDown();
        m_archive.Close();
        ChatFilterTestReset();
    }
    static void Store(uint32_t fileId, const std::string& bytes) {
        uint32_t error = 0;
        HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_WRITE, &error);
        ASSERT_NE(file, nullptr) << error;
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
    std::u16string Filter(const std::u16string& text, unsigned level) {
        std::u16string out;
        Client([&] { out = ChatFilterRun(text, level); });
        return out;
    }

    TestEnvGuard m_xdg{"XDG_DATA_HOME"};
    TestTempDir m_home;
    TestArchive m_archive;
};

}  // namespace

// A list kept from an earlier run is not used until the login client has
// stored this run's; level 0 never reads it; then it censors and
// suppresses.
TEST_F(ChatFilterBuiltin, TheLoginServersListAppliesOnceStoredThisRun) {
    Store(10, ChatFilterIni("[ChatFilter]\nstale = Censor\n"));
    const std::string fresh = ChatFilterIni("[ChatFilter]\nfresh = Censor, Word\nhush = Suppress\n");
    m_login.SetFilterTransfer(LsMakeFilterTransfer(std::vector<uint8_t>(fresh.begin(), fresh.end())));
    EXPECT_EQ(Filter(u"stale fresh", 3), u"stale fresh");
    Start();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_FILTER_FILE));
    EXPECT_EQ(Filter(u"stale fresh hush", 0), u"stale fresh hush");
    EXPECT_EQ(Filter(u"stale fresh freshly", 2), u"stale ----- freshly");
    EXPECT_EQ(Filter(u"well, hush now", 1), u"");
}
