// The message of the day: flag lines, which sections of the file show for
// a language and territory, the dated and weekly announcements against
// Python's calendar, and the panel with its collapsible entries.
#include "qv/ui/account/actmotd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/text/text.h"
#include "base/rtl/profile.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

TEST(UiMotd, FlagLinesJoinTheirWordsAndFailAtAnUnknownOne) {
    ActMotdStartup();
    LogQueueNode* log = LogQueueOpen(0);
    struct Case {
        const char16_t* line;
        bool ok;
        uint32_t flags;
    } cases[] = {
        {u"", true, 0},
        {u"LangEnglish LocEurope", true, 0x40001},
        {u"\tlangchs  LangCHT \"LocJPN\"", true, 0x1000C0},  // case ignored, tabs and quotes
        {u"LangRussian LocCHN LocCHT LocKorea", true, 0x4A0400},
        {u"LangEnglishX", true, 0x1},                         // a word counts by its flag name
        {u"\"LocJPN LocCHS\" LangPolish", true, 0x100200},    // quotes make one word
        {u"LangGerman Klingon LocEurope", false, 0x8},
    };
    for (const Case& c : cases) {
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(ActMotdParseFlags(c.line, &flags), c.ok);
        EXPECT_EQ(flags, c.flags);
    }
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Unknown flag token 'Klingon' in MotD file"));
    LogQueueClose(log);
    EXPECT_ASSERT(ActMotdParseFlags(u"LangEnglish", nullptr), "flags");
}

// A profile written as the login server's file is: UTF-16 with its mark.
HProfile MotdProfile(const TestTempDir& dir, const std::string& text) {
    const std::string path = dir.File("motd.ini");
    std::ofstream out(path, std::ios::binary);
    out.write("\xFF\xFE", 2);
    for (char c : text)
        out.write(&c, 1).put('\0');
    out.close();
    HProfile profile = ProfileCreate();
    const std::u16string wide(path.begin(), path.end());
    EXPECT_TRUE(ProfileLoad(profile, wide.c_str()));
    return profile;
}

// The headers of the file's entries.
std::vector<std::u16string> MotdFileHeaders(const std::vector<ActMotdItem>& items) {
    std::vector<std::u16string> headers;
    for (const ActMotdItem& item : items)
        if (item.headerId == ACT_MOTD_TEXT_STRING)
            headers.push_back(item.header);
    return headers;
}

uint64_t MotdUtc(int year, int month, int day, int hour, int minute) {
    OsTimeDesc desc{};
    desc.year = year;
    desc.month = month;
    desc.day = day;
    desc.hour = hour;
    desc.minute = minute;
    return OsDescToFileTime(&desc);
}

TEST(UiMotd, SectionsShowForTheirLanguagesAndTerritories) {
    ActMotdStartup();
    TestTempDir dir;
    LogQueueNode* log = LogQueueOpen(0);
    HProfile profile = MotdProfile(dir,
                                   "[All]\nheader = Everyone\ntext = Hello, and more\n"
                                   "[chatfilter]\nword = Censor\n"
                                   "[EnglishEurope]\nexact = LangEnglish LocEurope\nheader = EnglishEurope\n"
                                   "[AmericaOrEurope]\npartial = LocAmerica LocEurope\nheader = AmericaOrEurope\n"
                                   "[Prefix]\nexact = LangEnglishX\nheader = Prefix\n"
                                   "[Unknown]\nexact = Klingon\nheader = Unknown\n");
    struct Case {
        unsigned territory, language;
        std::vector<std::u16string> headers;
    } cases[] = {
        {0, 0, {u"Everyone", u"AmericaOrEurope", u"Prefix"}},
        {2, 0, {u"Everyone", u"EnglishEurope", u"AmericaOrEurope", u"Prefix"}},
        {2, 2, {u"Everyone", u"AmericaOrEurope"}},
        {1, 0, {u"Everyone", u"Prefix"}},
        {6, 10, {u"Everyone"}},
    };
    std::vector<ActMotdItem> items;
    for (const Case& c : cases) {
        ActMotdCollect(profile, c.territory, c.language, MotdUtc(2026, 6, 1, 12, 0), &items);
        EXPECT_EQ(MotdFileHeaders(items), c.headers) << c.territory << " " << c.language;
    }
    EXPECT_EQ(items[0].body, u"Hello");  // a comma ends a value
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Unknown flag token 'Klingon' in MotD file"));
    LogQueueClose(log);
    // No file: the built-in entries alone, the two weekly ones at least.
    ActMotdCollect(nullptr, 0, 0, MotdUtc(2026, 6, 1, 12, 0), &items);
    EXPECT_EQ(items.size(), 2u);
    HandleClose(profile);
}

// The file's sections come in the order Python's configparser reads them.
TEST(UiMotd, SectionsKeepTheFilesOrder) {
    ActMotdStartup();
    TestTempDir dir;
    const std::string text =
        "[Zebra]\nheader = Zebra\n[alpha]\nheader = alpha\n[ChatFilter]\nx = Censor\n"
        "[Middle]\nheader = Middle\n[beta]\nheader = beta\n";
    HProfile profile = MotdProfile(dir, text);
    std::vector<ActMotdItem> items;
    ActMotdCollect(profile, 0, 0, MotdUtc(2026, 6, 1, 12, 0), &items);
    HandleClose(profile);
    std::string python;
    ASSERT_EQ(TestRunProgram("/usr/bin/python3",
                             {"-c",
                              "import configparser,sys\n"
                              "p = configparser.ConfigParser(interpolation=None)\n"
                              "p.read_string(sys.argv[1])\n"
                              "print(' '.join(s for s in p.sections() if s.lower() != 'chatfilter'))\n",
                              text},
                             &python),
              0);
    std::string ours;
    for (const std::u16string& h : MotdFileHeaders(items))
        ours += (ours.empty() ? "" : " ") + std::string(h.begin(), h.end());
    EXPECT_EQ(ours + "\n", python);
}

// The calendar and the weekly rotations against an independent reading
// with Python's datetime.
TEST(UiMotd, AnnouncementsFollowTheCalendarAndTheWeek) {
    const std::vector<std::string> instants = {
        "2025-12-12 19:59", "2025-12-12 20:01", "2025-12-31 23:00", "2026-01-01 12:00",
        "2026-01-02 19:59", "2026-01-02 20:01", "2026-04-01 06:59", "2026-04-01 07:01",
        "2026-04-15 12:00", "2026-04-16 20:00", "2026-04-17 18:00", "2026-10-20 12:00",
        "2026-12-14 14:59", "2026-12-14 15:01", "2027-02-15 15:01", "2027-02-22 15:01",
    };
    const char* script = R"(
import datetime, sys
rows = [((1,24,20),(2,7,20),99835),((6,20,19),(7,4,19),99845),((10,11,19),(11,2,20),99855),
        ((12,12,20),(13,2,20),99859),((1,1,0),(1,2,20),99859),((3,7,19),(3,21,19),99837),
        ((4,1,7),(4,2,7),99839),((4,3,19),(4,17,19),99841),((4,15,19),(5,6,19),99843),
        ((7,17,19),(7,31,19),99847),((8,18,19),(9,1,19),99849),((9,6,19),(9,20,19),99851),
        ((10,1,7),(11,1,8),99853),((11,14,20),(11,28,20),99857)]
A = {12:100069,130:100071,25:100073,24:100075,131:100077,129:100079,23:100081,132:100083,128:100085}
B = {28:100057,9:100065,14:100063,92:100067,6:100059,30:100061}
orderA = [12,130,25,24,131,129,23,132,128]
orderB = [28,9,14,92,6,30]
def at(y, m, d, h):
    if m == 13: y, m = y + 1, 1
    return datetime.datetime(y, m, d, h, tzinfo=datetime.timezone.utc)
for arg in sys.argv[1:]:
    now = datetime.datetime.strptime(arg, '%Y-%m-%d %H:%M').replace(tzinfo=datetime.timezone.utc)
    ids = [r[2] for r in rows if at(now.year, *r[0]) < now < at(now.year, *r[1])]
    minutes = int((now - datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds() // 60)
    w = (minutes - 222660) // 10080
    ids += [A[orderA[w % 9]], B[orderB[w % 6]]]
    print(' '.join(map(str, ids)))
)";
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), instants.begin(), instants.end());
    std::string python;
    ASSERT_EQ(TestRunProgram("/usr/bin/python3", args, &python), 0);
    std::istringstream expected(python);
    std::vector<ActMotdItem> items;
    std::vector<std::string> weeks;
    for (const std::string& instant : instants) {
        int y, mo, d, h, mi;
        ASSERT_EQ(std::sscanf(instant.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5);
        ActMotdCollect(nullptr, 0, 0, MotdUtc(y, mo, d, h, mi), &items);
        std::string ours;
        for (const ActMotdItem& item : items) {
            EXPECT_EQ(item.bodyId, item.headerId + 1);
            ours += (ours.empty() ? "" : " ") + std::to_string(item.headerId);
        }
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(ours, line) << instant;
        weeks.push_back(ours.substr(ours.size() - 13));
    }
    // Monday 15:00 UTC starts a new week; rotation A comes back after 9
    // weeks, B after 6 (the last two instants are 9 and 10 weeks after
    // the Monday).
    EXPECT_NE(weeks[12], weeks[13]);
    EXPECT_EQ(weeks[13].substr(0, 6), weeks[14].substr(0, 6));
    EXPECT_NE(weeks[13].substr(7), weeks[14].substr(7));
}

class UiMotdPanel : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ActMotdStartup();
        m_listener = FrameCreate(m_parent, 0, 99, MotdUrlListener, nullptr);
        FrameRegisterMsg(m_listener, UI_MSG_OPEN_URL);
        s_opened.clear();
    }
    static int MotdUrlListener(const FrameMsgHdr* hdr, void* msg, void* out) {
        if (hdr->msgId == UI_MSG_OPEN_URL)
            s_opened.push_back(static_cast<const char*>(msg));
        return FrameDefProc(hdr, msg, out);
    }
    static bool BodyShown(uint32_t entry) {
        return FrameIsShown(FrameGetChild(entry, ACT_MOTD_ENTRY_CHILD_BODY));
    }
    // A click of the left button on the middle of a child of the entry, as
    // the event loop hands it over.
    static void MouseDownOn(uint32_t entry, uint32_t childCode) {
        FrameLayoutPass();
        const FrameRectF r = FrameGetFrameRect(FrameGetChild(entry, childCode));
        const FrameSize screen = FrameGetScreenSize();
        const float x = (r.x0 + r.x1) / 2 / screen.w, y = (r.y0 + r.y1) / 2 / screen.h;
        uint32_t handled = 0;
        EventDataMouse move{5, 0, x, y, 0, 0};
        EventHdr hdr{0, 0, sizeof move, &handled, nullptr};
        FrameMouseOnMove(&hdr, &move);
        EventDataMouse down{0, 0, x, y, 1, 0};
        FrameMouseOnButtonDown(&hdr, &down);
        EventDataMouse up{0, 0, x, y, 0, 0};
        FrameMouseOnButtonUp(&hdr, &up);
    }
    // An entry laid out on its own. Its literal texts go through text 8,
    // which only a data set's string files hold: the check of what it was
    // given stays on the coded texts, and the markup is put in directly.
    uint32_t MakeEntry(const ActMotdEntry& record) {
        const uint32_t entry = FrameCreate(m_parent, 0, 1, ActMotdEntryProc, const_cast<ActMotdEntry*>(&record));
        const std::pair<uint32_t, const char16_t*> texts[] = {{ACT_MOTD_ENTRY_CHILD_HEADER, record.header},
                                                              {ACT_MOTD_ENTRY_CHILD_BODY, record.body}};
        for (const auto& [code, text] : texts) {
            const uint32_t child = FrameGetChild(entry, code);
            CArray<char16_t> coded;
            CtlTextMlGetCodedText(child, &coded);
            EXPECT_EQ(std::u16string(coded.Ptr()), TextBuildCoded(8, {{TEXT_PARAM_STR1, text}}));
            CtlTextMlSetCodedText(child, text);
        }
        FrameSetPosition(entry, {0, 0}, {330, 300});
        TextUpdate(0);
        FrameRender(0);
        return entry;
    }
    static inline std::vector<std::string> s_opened;
    uint32_t m_listener = 0;
};

// Without a login server the territory counts as 0 and without a file the
// built-in entries are listed: the first open, the others closed; a click
// on the button or the header toggles, and the entry grows by the body.
TEST_F(UiMotdPanel, TheListHoldsTheEntriesAndTheFirstStartsOpen) {
    const uint32_t panel = FrameCreate(m_parent, 0, 4, ActMotdProc, nullptr, u"Motd");
    ASSERT_TRUE(panel);
    const uint32_t list = CtlViewGetPage(FrameGetChild(panel, ACT_MOTD_CHILD_LIST));
    ASSERT_TRUE(list);
    std::vector<ActMotdItem> items;
    ActMotdCollect(nullptr, 0, 0, TimeGetFileTime(), &items);
    ASSERT_GE(items.size(), 2u);
    std::vector<uint32_t> entries;
    for (uint32_t code = 0; code < items.size(); ++code) {
        entries.push_back(CtlFrameListGetItemFrameId(list, code));
        ASSERT_TRUE(entries.back()) << code;
        EXPECT_EQ(BodyShown(entries.back()), code == 0) << code;
    }
    EXPECT_EQ(CtlFrameListGetItemFrameId(list, uint32_t(items.size())), 0u);
    // Built-in entries show their texts by id.
    CArray<char16_t> coded;
    CtlTextMlGetCodedText(FrameGetChild(entries[0], ACT_MOTD_ENTRY_CHILD_HEADER), &coded);
    EXPECT_EQ(std::u16string(coded.Ptr()), TextBuildCodedId(items[0].headerId));
    CtlTextMlGetCodedText(FrameGetChild(entries[0], ACT_MOTD_ENTRY_CHILD_BODY), &coded);
    EXPECT_EQ(std::u16string(coded.Ptr()), TextBuildCodedId(items[0].bodyId));

    FrameDestroy(panel);
}

// A click on the button or the header toggles the body, and the entry
// grows by the body and the gap.
TEST_F(UiMotdPanel, TheButtonAndTheHeaderToggleTheBody) {
    const ActMotdEntry record{u"Header", u"A body long enough to wrap over two lines at the width of an entry.",
                              ACT_MOTD_TEXT_STRING, ACT_MOTD_TEXT_STRING, 0};
    const uint32_t entry = MakeEntry(record);
    EXPECT_FALSE(BodyShown(entry));
    const FrameSize closed = FrameCalcSize(entry, {330, 0});
    MouseDownOn(entry, ACT_MOTD_ENTRY_CHILD_EXPAND);
    EXPECT_TRUE(BodyShown(entry));
    const FrameSize open = FrameCalcSize(entry, {330, 0});
    const FrameSize body = FrameCalcSize(FrameGetChild(entry, ACT_MOTD_ENTRY_CHILD_BODY), {310, 0});
    EXPECT_GT(body.h, 0);
    EXPECT_FLOAT_EQ(open.h, closed.h + body.h + 10);
    MouseDownOn(entry, ACT_MOTD_ENTRY_CHILD_HEADER);
    EXPECT_FALSE(BodyShown(entry));
    FrameDestroy(entry);
}

// A link in a body opens its address, else its text; a link with neither
// opens nothing.
TEST_F(UiMotdPanel, BodyLinksOpenTheirAddress) {
    const ActMotdEntry record{u"News", u"See <a=1 text=https://example.org/news>the news</a> or <a=2>https://example.org/x</a>",
                              ACT_MOTD_TEXT_STRING, ACT_MOTD_TEXT_STRING, 1};
    const uint32_t entry = MakeEntry(record);
    EXPECT_TRUE(BodyShown(entry));
    const uint32_t body = FrameGetChild(entry, ACT_MOTD_ENTRY_CHILD_BODY);
    for (uintptr_t link : {1u, 2u, 3u})
        FrameNotifyParent(body, CTLTEXTML_NOTIFY_LINK_CLICKED, reinterpret_cast<void*>(link), nullptr);
    EXPECT_EQ(s_opened, (std::vector<std::string>{"https://example.org/news", "https://example.org/x"}));
    FrameDestroy(entry);
}

// The local login server sends its file and the territory after the
// welcome: what the panel then gathers holds the file's sections for that
// territory.
class UiMotdLogin : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        ActMotdStartup();
        ASSERT_TRUE(m_archive.Open());
    }
    void TearDown() override {
        GcGame::TearDown();
        m_archive.Close();
    }
    TestArchive m_archive;
};

TEST_F(UiMotdLogin, TheFileArrivesAndItsSectionsAreListedForTheTerritory) {
    const std::string text = TestRunReference(
        "tools/profile_utf16.py",
        "[Everyone]\nheader = For all\n[Europe]\npartial = LocEurope\nheader = Europe only\n"
        "[America]\npartial = LocAmerica\nheader = America only\n[ChatFilter]\nword = Censor\n");
    m_login.SetFilterTransfer(LsMakeFilterTransfer(std::vector<uint8_t>(text.begin(), text.end())));
    m_login.SetWelcomeValue(2);
    bool gathered = false;
    Start();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_FILTER_FILE));
    std::vector<ActMotdItem> items;
    Client([&] { gathered = ActMotdGather(&items); });
    EXPECT_TRUE(gathered);
    EXPECT_EQ(MotdFileHeaders(items), (std::vector<std::u16string>{u"For all", u"Europe only"}));
}

// A territory past the flag set's seven is a shift count the server made
// up: it counts as territory 0, logged.
TEST_F(UiMotdLogin, ATerritoryPastTheSevenCountsAsTheFirst) {
    const std::string text = TestRunReference(
        "tools/profile_utf16.py",
        "[Europe]\npartial = LocEurope\nheader = Europe only\n[America]\npartial = LocAmerica\nheader = America only\n");
    m_login.SetFilterTransfer(LsMakeFilterTransfer(std::vector<uint8_t>(text.begin(), text.end())));
    m_login.SetWelcomeValue(40);
    Start();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_FILTER_FILE));
    std::vector<ActMotdItem> items;
    bool gathered = false;
    Client([&] { gathered = ActMotdGather(&items); });
    EXPECT_TRUE(gathered);
    EXPECT_EQ(MotdFileHeaders(items), std::vector<std::u16string>{u"America only"});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"MotD: territory 40 reported; taken as 0"));
}

}  // namespace
