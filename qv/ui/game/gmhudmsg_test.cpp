// The HUD's queue entries, each under a parent that stands for its queue:
// it records what the entry tells it and answers whether the entry's turn
// has come. UI time moves only by the test (timers, fades).
#include "qv/ui/game/gmhudmsg.h"

#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/framepriv.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charnotice.h"
#include "qv/comm/commcli.h"
#include "qv/const/conststringstest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiframequeue.h"
#include "qv/ui/uitest.h"

namespace {

class UiGameHudMsg : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        SndTestReset();
        m_answer = [this](const FrameMsgNotify& notify) {
            if (notify.notifyId == UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE && notify.out)
                *static_cast<uint32_t*>(notify.out) = m_active;
        };
        m_listener = FrameCreate(m_parent, 0, 99, FrmBaseProc, nullptr);
        for (uint32_t id : {UI_MSG_COMM_CHAT_LINE, UI_MSG_HINT_SHOWN})
            FrameRegisterMsg(m_listener, id);
        g_frmHooks[{m_listener, UI_MSG_COMM_CHAT_LINE}] = [this](const FrameMsgHdr*, void* msg, void*) {
            const auto* line = static_cast<const CommChatLine*>(msg);
            m_chat.push_back({line->channel, line->text});
            return 0;
        };
        g_frmHooks[{m_listener, UI_MSG_HINT_SHOWN}] = [this](const FrameMsgHdr*, void* msg, void*) {
            m_hintTypes.push_back(*static_cast<uint32_t*>(msg));
            return 0;
        };
    }
    void TearDown() override {
        CharCliResetRecords();
        SndTestReset();
        UiFixture::TearDown();
    }
    // The queue's notifications other than its questions.
    std::vector<uint32_t> Told() {
        std::vector<uint32_t> told;
        for (uint32_t id : TakeIds())
            if (id != UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE)
                told.push_back(id);
        return told;
    }
    // A coded text that shows the words.
    static std::u16string Literal(const char16_t* text) { return TextBuildCoded(8, {{TEXT_PARAM_STR1, text}}); }
    // Texts resolve, then the layout runs.
    void Settle() {
        TextUpdate(0);
        Redraw();
    }
    void Activate(uint32_t entry) { FrameSendMsg(entry, UI_FRAME_QUEUE_CHILD_ACTIVATED, nullptr, nullptr); }
    // Moves UI time: the timers run, the fades step.
    static void Pass(float seconds) {
        FrameTimerUpdate(seconds);
        FrameRender(seconds);
    }
    static float Fading(uint32_t id) {
        const CFrame* frame = FrameLookup(id);
        return frame && frame->content.fadeLink.IsLinked() ? frame->content.targetOpacity : -1;
    }
    static std::vector<uint32_t> Lines(uint32_t blurb) {
        std::vector<uint32_t> lines;
        const uint32_t list = FrameGetChild(blurb, GM_BLURB_CHILD_LIST);
        for (uint32_t item = FrameGetRelative(list, FRAME_REL_FIRST_CHILD, 0); item;
             item = FrameGetRelative(list, FRAME_REL_NEXT_CHILD, item))
            lines.push_back(item);
        return lines;
    }
    static bool BulletShown(uint32_t line) {
        const uint32_t bullet = FrameGetChild(line, GM_BLURB_LINE_CHILD_BULLET);
        return bullet && FrameIsShown(bullet);
    }
    // A line as the server codes it.
    void ServerLine(const char16_t* text, uint32_t flags) {
        const std::u16string coded = Literal(text);
        CharCliOnMsg186(coded.c_str(), flags);
    }

    // Severity-2 log lines since the log was opened that contain the text.
    class Log {
    public:
        Log() : m_reader(LogQueueOpen(0)) {}
        ~Log() { LogQueueClose(m_reader); }
        unsigned Count(int severity, const char16_t* text) {
            unsigned n = 0;
            for (const auto& [level, line] : TestLogRead(m_reader))
                n += level == severity && line.find(text) != std::u16string::npos;
            return n;
        }

    private:
        LogQueueNode* m_reader;
    };

    uint32_t m_active = 1;
    uint32_t m_listener = 0;
    std::vector<std::pair<uint32_t, std::u16string>> m_chat;
    std::vector<uint32_t> m_hintTypes;
};

// The blurb follows the server's lines: a lone line without a bullet, a
// second one bullets the first and extends the showing without a new
// fade-in, a replacing line starts over; with nothing pending it ends at
// once, and a line while another entry shows asks for a turn.
TEST_F(UiGameHudMsg, TheBlurbFollowsTheServersLines) {
    const uint32_t empty = FrameCreate(m_parent, 0, 1, GmBlurbProc, nullptr);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE}));
    EXPECT_EQ(FrameGetOpacity(empty), 0);
    FrameDestroy(empty);

    ServerLine(u"first", 0);
    const uint32_t blurb = FrameCreate(m_parent, 0, 1, GmBlurbProc, nullptr);
    ASSERT_EQ(Lines(blurb).size(), 1u);
    EXPECT_FALSE(BulletShown(Lines(blurb)[0])) << "a lone line has no bullet";
    Activate(blurb);
    EXPECT_EQ(SndTestGetSounds().size(), 1u) << "the first show sounds";
    EXPECT_EQ(Fading(blurb), 1);
    Pass(1);
    EXPECT_EQ(FrameGetOpacity(blurb), 1);

    ServerLine(u"second", 0);
    std::vector<uint32_t> lines = Lines(blurb);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(BulletShown(lines[0]));
    EXPECT_TRUE(BulletShown(lines[1]));
    EXPECT_EQ(FrameGetOpacity(blurb), 1) << "no new fade-in";
    EXPECT_EQ(SndTestGetSounds().size(), 1u);
    // The second line started the 21 s again.
    Pass(20.5f);
    EXPECT_EQ(Fading(blurb), -1);

    ServerLine(u"plain", GM_BLURB_LINE_REPLACE | GM_BLURB_LINE_PLAIN);
    lines = Lines(blurb);
    ASSERT_EQ(lines.size(), 1u) << "a replacing line removes the others";
    EXPECT_EQ(FrameGetChild(lines[0], GM_BLURB_LINE_CHILD_BULLET), 0u) << "a plain line has none";
    EXPECT_EQ(SndTestGetSounds().size(), 2u) << "a new list sounds again";
    Take();

    // Its time ends: fade-out, then the queue hides it and it waits.
    Pass(21 - 0.01f);
    Pass(0.02f);
    EXPECT_EQ(Fading(blurb), 0);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN}));
    Pass(1);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_HIDE}));

    // A new line while another entry shows: a turn, and the sound again at it.
    m_active = 0;
    ServerLine(u"later", 0);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_REQUEUE}));
    m_active = 1;
    Activate(blurb);
    EXPECT_EQ(SndTestGetSounds().size(), 3u);

    // The server's clear fades the lines; the next line starts a new list.
    CharCliOnMsg187();
    EXPECT_EQ(Fading(blurb), 0);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN}));
    ServerLine(u"fresh", 0);
    EXPECT_EQ(Lines(blurb).size(), 1u);
}

// Closing the blurb or a double click ends it at once; the queue's hide
// request fades it out and answers that it hides itself.
TEST_F(UiGameHudMsg, TheBlurbEndsByCloseDoubleClickOrItsQueue) {
    ServerLine(u"line", 0);
    const uint32_t blurb = FrameCreate(m_parent, 0, 1, GmBlurbProc, nullptr);
    Activate(blurb);
    Pass(1);
    Take();
    FrameClose(blurb);
    ASSERT_TRUE(FrameIsValid(blurb)) << "the close is refused";
    EXPECT_EQ(FrameGetOpacity(blurb), 0);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE}));

    Activate(blurb);
    Pass(1);
    FrameMsgMouse press{};
    press.doubleClick = 1;
    press.value = 1;
    FrameSendInternal(FrameFromId(blurb), FRAME_MSG_MOUSE_DOWN, &press, nullptr);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE}));

    Activate(blurb);
    Pass(1);
    uint32_t hide = 1;
    FrameSendMsg(blurb, UI_FRAME_QUEUE_CHILD_HIDE_QUERY, nullptr, &hide);
    EXPECT_EQ(hide, 0u);
    EXPECT_EQ(Fading(blurb), 0);
    Pass(1);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_HIDE}));
}

// Lines come until the server clears them: the blurb keeps the newest 64
// and says once that it dropped some.
TEST_F(UiGameHudMsg, TheBlurbKeepsTheNewest64Lines) {
    ServerLine(u"line 0", 0);
    const uint32_t blurb = FrameCreate(m_parent, 0, 1, GmBlurbProc, nullptr);
    const uint32_t first = Lines(blurb)[0];
    Log log;
    for (unsigned i = 1; i < GM_BLURB_LINES + 3; ++i)
        ServerLine(u"more", 0);
    const std::vector<uint32_t> lines = Lines(blurb);
    EXPECT_EQ(lines.size(), GM_BLURB_LINES);
    EXPECT_NE(lines[0], first);
    EXPECT_FALSE(FrameIsValid(first));
    EXPECT_EQ(log.Count(2, u"GmBlurb"), 1u);
}

// The notify text's time comes from its resolved text: at least 4 s,
// else 1 + 0.075 s a character + 1 s, between fades of a second; at the
// end it is gone. An empty server text ends the entry at once.
TEST_F(UiGameHudMsg, ANotifyTextStaysByItsLength) {
    struct Case {
        const char16_t* text;
        float seconds;
    };
    // Text 8 holds its literal alone, as the data set's does.
    const ConstTestStrings strings("8\t%str1%\n");
    ASSERT_FALSE(strings.Listed().empty());
    const std::u16string sixty(60, u'x');
    const Case cases[] = {
        {u"a", 4.0f},                         // 1 + 0.075 + 1 s: the least time
        {sixty.c_str(), 1 + 0.075f * 60 + 1},  // 6.5 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::u16string coded = Literal(c.text);
        GmNotifyText record{coded.c_str()};
        const uint32_t entry = FrameCreate(m_parent, 0, 1, GmNotifyTextProc, &record);
        EXPECT_EQ(FrameGetOpacity(entry), 0);
        // The text resolves from its file: it is active and shows.
        for (int i = 0; i < 1000 && Fading(entry) != 1; ++i) {
            TextUpdate(32);
            Redraw();
        }
        ASSERT_EQ(Fading(entry), 1);
        Pass(c.seconds - 0.01f);
        EXPECT_NE(Fading(entry), 0) << c.seconds;
        Take();
        Pass(0.02f);
        EXPECT_EQ(Fading(entry), 0) << c.seconds;
        EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN}));
        Pass(1);
        Pass(0);
        EXPECT_FALSE(FrameIsValid(entry));
    }

    // Waiting: it shows when its queue says.
    const std::u16string coded = Literal(u"wait");
    GmNotifyText record{coded.c_str()};
    m_active = 0;
    const uint32_t waiting = FrameCreate(m_parent, 0, 1, GmNotifyTextProc, &record);
    Settle();
    EXPECT_EQ(Fading(waiting), -1);
    Activate(waiting);
    EXPECT_EQ(Fading(waiting), 1);
    FrameDestroy(waiting);
    Take();

    Log log;
    GmNotifyText none{u""};
    const uint32_t empty = FrameCreate(m_parent, 0, 1, GmNotifyTextProc, &none);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{UI_FRAME_QUEUE_NOTIFY_DONE}));
    EXPECT_EQ(FrameGetChild(empty, 0), 0u);
    EXPECT_EQ(log.Count(2, u"GmNotifyText"), 1u);
}

// A hint shows its picture or slot skill beside its text and tells the
// skill bar its type; a slot hint with an empty slot, or a picture the
// archive lacks, leaves the text alone.
TEST_F(UiGameHudMsg, AHintShowsWhatItHasAndTellsItsType) {
    struct Case {
        uint32_t type, imageFileId;
        bool text;
        uint32_t displayMs;
    };
    const Case cases[] = {
        {GM_HINT_TYPE_SLOT_FIRST, 0, true, 0},  // no controlled character: an empty slot
        {GM_HINT_TYPE_NONE, 0x7FFFF0, true, 0},  // a picture the archive lacks
        {GM_HINT_TYPE_NONE, 0, false, 3000},
    };
    // An archive without the picture (the default one is set outside a context).
    PropContextSet(m_previous);
    UiTestArchive archive;
    const bool opened = archive.Open();
    PropContextSet(m_context);
    EXPECT_TRUE(opened);
    for (const Case& c : cases) {
        Log log;
        const std::u16string coded = Literal(u"a hint");
        GmHintRecord record{31, c.text ? coded.c_str() : nullptr, c.imageFileId, c.displayMs, c.type};
        const uint32_t hint = FrameCreate(m_parent, 0, 31, GmHintProc, &record);
        EXPECT_EQ(FrameGetChild(hint, GM_HINT_CHILD_PICTURE), 0u);
        EXPECT_EQ(FrameGetChild(hint, GM_HINT_CHILD_SKILL), 0u);
        EXPECT_EQ(FrameGetChild(hint, GM_HINT_CHILD_TEXT) != 0, c.text);
        EXPECT_EQ(log.Count(2, u"GmHint"), c.imageFileId ? 1u : 0u);
        EXPECT_TRUE(FrameTestStyles(hint, FRAME_STYLE_POPUP));
        Settle();
        if (!c.text)
            Activate(hint);
        EXPECT_EQ(Fading(hint), 1) << c.type;
        EXPECT_EQ(m_hintTypes.empty() ? 0u : m_hintTypes.back(), c.type);
        const float seconds = c.text ? 1 : c.displayMs / 1000.0f;  // an empty resolved text: 1 s
        Pass(seconds + 1 - 0.01f);
        EXPECT_NE(Fading(hint), 0);
        Pass(0.02f);
        EXPECT_EQ(Fading(hint), 0);
        FrameDestroy(hint);
    }
    PropContextSet(m_previous);
    archive.Close();
    PropContextSet(m_context);
}

// An item unlock without a description stays 6 s and 1 s, and posts its
// chat line with the item's name when it shows.
TEST_F(UiGameHudMsg, AnItemUnlockWithoutDescriptionStaysSixSeconds) {
    const std::u16string name = Literal(u"Lantern");
    GmUnlockItem item{0, name.c_str(), nullptr, 0};
    GmUnlockNotice notice{GM_UNLOCK_ITEM, &item};
    const uint32_t entry = FrameCreate(m_parent, 0, 1, GmUnlockBlurbProc, &notice);
    EXPECT_EQ(FrameGetUserData(FrameGetChild(entry, GM_UNLOCK_CHILD_NAME)), GM_UNLOCK_ITEM);
    EXPECT_NE(FrameGetChild(entry, GM_UNLOCK_CHILD_ITEM_IMAGE), 0u);
    Settle();
    EXPECT_TRUE(m_chat.empty()) << "nothing before it shows";
    Activate(entry);
    ASSERT_EQ(m_chat.size(), 1u);
    EXPECT_EQ(m_chat[0].first, 10u);
    EXPECT_EQ(m_chat[0].second, std::u16string(TextBuildCoded(1157, {{TEXT_PARAM_CODED1, name.c_str()}})));
    Pass(7 - 0.01f);
    EXPECT_NE(Fading(entry), 0);
    Pass(0.02f);
    EXPECT_EQ(Fading(entry), 0);
}

// A hero unlock shows a preview of the hero's figure and passes its own
// opacity to it on every tick, so the figure fades with the notice.
TEST_F(UiGameHudMsg, AHeroUnlockPassesItsOpacityToThePreview) {
    GmUnlockHero hero{1, 0, {0, 0}};
    GmUnlockNotice notice{GM_UNLOCK_HERO, &hero};
    const uint32_t entry = FrameCreate(m_parent, 0, 1, GmUnlockBlurbProc, &notice);
    const uint32_t preview = FrameGetChild(entry, GM_UNLOCK_CHILD_PREVIEW);
    ASSERT_NE(preview, 0u);
    std::vector<float> passed;
    FrameSubclass(preview, FrmSubProc, 0);
    g_frmHooks[{preview, 78}] = [&passed](const FrameMsgHdr*, void* msg, void*) {
        passed.push_back(*static_cast<const float*>(msg));
        return 0;
    };
    for (float opacity : {0.25f, 0.5f}) {
        FrameSetOpacity(entry, opacity);
        Tick(0.1f);
    }
    EXPECT_EQ(passed, (std::vector<float>{0.25f, 0.5f}));
    FrameDestroy(entry);
}

// A hero unlock whose files the archive cannot name (the server's words)
// shows an empty preview and says why.
TEST_F(UiGameHudMsg, AHeroUnlockOfFilesPastTheArchiveShowsAnEmptyPreview) {
    const uint32_t cases[][2] = {{FILE_ID_PATH_MAX + 1, 0}, {1, 0xFFFFFFFF}};
    for (const auto& files : cases) {
        Log log;
        GmUnlockHero hero{1, 0, {files[0], files[1]}};
        GmUnlockNotice notice{GM_UNLOCK_HERO, &hero};
        const uint32_t entry = FrameCreate(m_parent, 0, 1, GmUnlockBlurbProc, &notice);
        EXPECT_NE(FrameGetChild(entry, GM_UNLOCK_CHILD_PREVIEW), 0u);
        EXPECT_EQ(log.Count(2, u"past the archive"), 1u);
        FrameDestroy(entry);
    }
}

// An announcement pages its coded text as markup in a view; a text that is
// no coded string gives an empty page.
TEST_F(UiGameHudMsg, AnAnnouncementPagesItsCodedText) {
    const std::u16string news = Literal(u"The gates open at dawn");
    struct Case {
        const char16_t* text;
        std::u16string paged;
    };
    for (const Case& c : {Case{news.c_str(), news}, Case{u"plain words", u""}}) {
        const uint32_t dialog = FrameCreate(m_parent, 0, 1, GmAnnouncementProc, const_cast<char16_t*>(c.text));
        const uint32_t view = FrameGetChild(dialog, 0);
        ASSERT_TRUE(FrameHasClass(view, UiCtlViewProc));
        uint32_t page = 0;
        FrameSendMsg(view, CTL_VIEW_MSG_GET_PAGE, nullptr, &page);
        ASSERT_NE(page, 0u);
        EXPECT_TRUE(FrameHasClass(page, CtlTextMlProc));
        CArray<char16_t> coded;
        FrameSendMsg(page, CTLTEXTML_MSG_GET_CODED, nullptr, &coded);
        EXPECT_EQ(coded.Count() ? std::u16string(coded.Ptr()) : std::u16string(), c.paged);
        FrameDestroy(dialog);
    }
}

}  // namespace
