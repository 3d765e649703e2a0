// The wizard's campaign, profession and name pages inside the wizard: the
// cards they offer for the account's campaigns and the chosen campaign,
// what picking a card sets, the advertisement over a campaign the account
// lacks, the profession's texts, and the name's verdict reaching Create.
#include "qv/ui/game/charcreate/crpages.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charcli.h"
#include "qv/const/constchar.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uinamecreator.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t PAGES_AGENT = 7;

class UiCrPages : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        MissionCliTestReset();
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        CharCliOnMsg160(64, PAGES_AGENT, 0, 0);  // the character being made
        CrTestRecordRequests(true);
    }
    void TearDown() override {
        if (m_wizard && FrameIsValid(m_wizard))
            FrameDestroy(m_wizard);
        CrTestRecordRequests(false);
        CharCliReset();
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        MissionCliTestReset();
        GcTestReset();
        UiFixture::TearDown();
    }
    void Open(uint32_t pvp = 0) {
        CharCreateParam param{pvp, 0};
        m_wizard = MakeChild(CharCreateProc, 0, {1024, 768}, &param, 3);
        ASSERT_TRUE(m_wizard);
    }
    uint32_t Page(uint32_t code) { return FrameGetChild(m_wizard, code); }
    uint32_t Cards(uint32_t page) { return FrameGetChild(Page(page), CR_PAGE_CHILD_CARDS); }
    bool Showing(uint32_t page) { return Page(page) && FrameIsShown(Page(page)); }
    void Step(uint32_t state) {
        FrameMsgMouse mouse{};
        FrameNotifyInternal(FrameFromId(FrameGetChild(Page(CHAR_CREATE_CHILD_STATE), state)),
                            FRAME_NOTIFY_MOUSE_DOWN, &mouse, nullptr);
    }
    // The creation server's answer to a profession request.
    static void Answer(uint32_t profession) {
        const uint32_t words[3] = {PAGES_AGENT, profession, 0};
        FrameBroadcastMsg(0x1000004E, const_cast<uint32_t*>(words), nullptr);
    }
    // The wizard's update pump after the requests' wait.
    void Pump() {
        m_clock.ms += 600;
        FrameMsgUpdate update{0.016f, 0.016f, nullptr};
        FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    }
    static int32_t Selected(uint32_t cards) {
        int32_t selected = -2;
        FrameSendMsg(cards, UI_CARDSEL_MSG_GET_SELECTED, nullptr, &selected);
        return selected;
    }
    static std::vector<bool> Selectable(uint32_t cards) {
        std::vector<bool> out;
        for (const UiCardSelectTestCard& card : UiCardSelectTestGet(cards).cards)
            out.push_back((card.flags & UI_CARD_SELECTABLE) != 0);
        return out;
    }
    size_t CardCount(uint32_t page) { return UiCardSelectTestGet(Cards(page)).cards.size(); }
    static void Choose(uint32_t cards, uint32_t index, uint32_t activated = 0) {
        UiCardSelectNote note{activated, index};
        FrameNotifyParent(cards, UI_CARDSEL_NOTIFY_SELECTED, &note, nullptr);
    }
    static std::u16string Stored(uint32_t text) {
        CArray<char16_t> coded;
        FrameSendMsg(text, CTLTEXT_MSG_GET_STORED, nullptr, &coded);
        return coded.Count() ? std::u16string(coded.Ptr()) : std::u16string();
    }
    // The campaign and profession of the last profession request (102).
    static std::pair<uint32_t, uint32_t> LastProfessionRequest() {
        std::pair<uint32_t, uint32_t> last{0, 0};
        for (const CrTestRequest& r : CrTestTakeRequests())
            if (r.id == 102)
                last = {r.a, r.b};
        return last;
    }

    UiTestPrefs m_prefs;
    TimeContext m_clock{TIME_EPOCH_FILETIME, 100000};
    uint32_t m_wizard = 0;
};

}  // namespace

// The campaign cards follow the account's mask (bits above 3 ignored): the
// last enabled card is selected and its campaign set, the others greyed;
// with none enabled card 0 and campaign 1.
TEST_F(UiCrPages, TheCampaignCardsFollowTheAccountsMask) {
    struct Case {
        uint32_t mask;
        std::vector<bool> selectable;
        int32_t selected;
    };
    const Case cases[] = {
        {0x2 | 0x8, {true, false, true}, 2},
        {0x0, {false, false, false}, 0},
        {0xFFF0 | 0x4, {false, true, false}, 1},
        {0x1, {false, false, false}, 0},
    };
    for (const Case& c : cases) {
        MissionCliSetAccountChapters(c.mask, 0);
        Open();
        const uint32_t cards = Cards(CHAR_CREATE_CHILD_CHAPTER);
        ASSERT_TRUE(cards) << c.mask;
        EXPECT_EQ(Selectable(cards), c.selectable) << c.mask;
        EXPECT_EQ(Selected(cards), c.selected) << c.mask;
        // The profession page of the next step offers the campaign's cards.
        Step(CREATE_STATE_PROFESSION);
        EXPECT_EQ(CardCount(CHAR_CREATE_CHILD_PROFESSION), c.selected == 0 ? 6u : 8u)
            << c.mask;
        FrameDestroy(m_wizard);
        m_wizard = 0;
    }
}

// A changed mask rebuilds the cards; a PvP character reads the PvP mask.
TEST_F(UiCrPages, TheCardsFollowAChangedMaskAndThePvpMask) {
    MissionCliSetAccountChapters(0x2, 0x4);
    Open(1);
    EXPECT_EQ(Selectable(Cards(CHAR_CREATE_CHILD_CHAPTER)), (std::vector<bool>{false, true, false}));
    MissionCliSetAccountChapters(0x2, 0x8);
    EXPECT_EQ(Selectable(Cards(CHAR_CREATE_CHILD_CHAPTER)), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(Selected(Cards(CHAR_CREATE_CHILD_CHAPTER)), 2);
}

// Picking a card sets its campaign, activating it moves on; clicking a
// greyed card opens the advertisement, whose Ok closes it.
TEST_F(UiCrPages, ACardSetsTheCampaignAndAGreyedOneOpensTheAdvertisement) {
    MissionCliSetAccountChapters(0x2 | 0x8, 0);
    Open();
    const uint32_t page = Page(CHAR_CREATE_CHILD_CHAPTER);
    const uint32_t cards = Cards(CHAR_CREATE_CHILD_CHAPTER);
    Step(CREATE_STATE_PROFESSION);
    EXPECT_EQ(CardCount(CHAR_CREATE_CHILD_PROFESSION), 8u);  // campaign 3
    Step(CREATE_STATE_CHAPTER_SELECTION);
    Choose(cards, 0);
    EXPECT_TRUE(Showing(CHAR_CREATE_CHILD_CHAPTER));
    Step(CREATE_STATE_PROFESSION);
    EXPECT_EQ(CardCount(CHAR_CREATE_CHILD_PROFESSION), 6u);  // campaign 1
    Step(CREATE_STATE_CHAPTER_SELECTION);
    Choose(cards, 2, 1);  // activated: on to the professions
    EXPECT_TRUE(Showing(CHAR_CREATE_CHILD_PROFESSION));
    EXPECT_EQ(CardCount(CHAR_CREATE_CHILD_PROFESSION), 8u);

    Step(CREATE_STATE_CHAPTER_SELECTION);
    FrameNotifyParent(cards, UI_CARDSEL_NOTIFY_UNSELECTABLE, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    const uint32_t advert = FrameGetChild(page, CR_CHAPTER_CHILD_ADVERT);
    ASSERT_TRUE(advert);
    EXPECT_TRUE(FrameGetChild(advert, CR_ADVERT_CHILD_IMAGE));
    EXPECT_EQ(Stored(FrameGetChild(advert, CR_ADVERT_CHILD_COMING_SOON)), TextBuildCodedId(181));
    FrameNotifyParent(FrameGetChild(advert, CR_ADVERT_CHILD_OK), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    EXPECT_FALSE(FrameGetChild(page, CR_CHAPTER_CHILD_ADVERT));
}

// A profession card asks the creation server for its profession (the
// campaign's own cards in profession order); the texts name the record's
// profession, the description carries the name as a nested text, and the
// name line shows only in the languages that want it.
TEST_F(UiCrPages, AProfessionCardRequestsItAndTheTextsFollow) {
    MissionCliSetAccountChapters(0x4, 0);
    Open();
    Answer(1);
    Step(CREATE_STATE_PROFESSION);
    const uint32_t page = Page(CHAR_CREATE_CHILD_PROFESSION);
    const uint32_t cards = Cards(CHAR_CREATE_CHILD_PROFESSION);
    ASSERT_EQ(CardCount(CHAR_CREATE_CHILD_PROFESSION), 8u);
    EXPECT_EQ(Selected(cards), 0);
    const std::u16string first = TextBuildCodedId(ConstCharGetProfessionTextId(1));
    EXPECT_EQ(Stored(FrameGetChild(page, CR_PROFESSION_CHILD_NAME)), first);
    EXPECT_EQ(Stored(FrameGetChild(page, CR_PROFESSION_CHILD_DESCRIPTION)),
              std::u16string(TextBuildCoded(425, {{TEXT_PARAM_CODED1, first.c_str()}})));
    CrTestTakeRequests();

    Choose(cards, 7, 1);  // the last card: campaign 2's second profession
    Pump();
    EXPECT_EQ(LastProfessionRequest(), std::make_pair(2u, 8u));
    EXPECT_TRUE(Showing(CHAR_CREATE_CHILD_SEX));
    Answer(8);
    const std::u16string name = TextBuildCodedId(ConstCharGetProfessionTextId(8));
    EXPECT_EQ(Stored(FrameGetChild(page, CR_PROFESSION_CHILD_NAME)), name);
    EXPECT_EQ(Stored(FrameGetChild(page, CR_PROFESSION_CHILD_DESCRIPTION)),
              std::u16string(TextBuildCoded(427, {{TEXT_PARAM_CODED1, name.c_str()}})));

    for (uint32_t language : {0u, 1u, 2u, 6u, 8u}) {
        const uint32_t message[2] = {language, 0};
        FrameBroadcastInternal(FRAME_MSG_LANGUAGE, const_cast<uint32_t*>(message), nullptr);
        EXPECT_EQ(FrameIsShown(FrameGetChild(page, CR_PROFESSION_CHILD_NAME)),
                  language == 1 || language == 6 || language == 8)
            << language;
    }
}

// The name page's verdict reaches the record: Create is enabled for a name
// the creator accepts and disabled for one it refuses; Create reads the
// name through the page.
TEST_F(UiCrPages, TheNamesVerdictEnablesCreate) {
    Open();
    Answer(1);  // nothing in flight
    Step(CREATE_STATE_NAME);
    const uint32_t page = Page(CHAR_CREATE_CHILD_NAME);
    ASSERT_TRUE(page);
    const uint32_t edit = FrameGetChild(FrameGetChild(page, CR_NAME_CHILD_CREATOR), UI_NAME_CREATOR_CHILD_EDIT);
    ASSERT_TRUE(edit);
    auto type = [&](const std::u16string& name) {
        CtlEditSetText(edit, u"");
        for (char16_t c : name) {
            FrameMsgChar msg{c, 0, 0};
            FrameSendInternal(FrameFromId(edit), FRAME_MSG_CHAR, &msg, nullptr);
        }
    };
    type(u"Good Name");
    EXPECT_TRUE(FrameIsEnabled(Page(CHAR_CREATE_CHILD_CREATE)));
    type(u"x");
    EXPECT_FALSE(FrameIsEnabled(Page(CHAR_CREATE_CHILD_CREATE)));
    type(u"Fresh Hero");
    ASSERT_TRUE(FrameIsEnabled(Page(CHAR_CREATE_CHILD_CREATE)));
    CrTestTakeRequests();
    FrameNotifyParent(Page(CHAR_CREATE_CHILD_CREATE), FRAME_NOTIFY_EX, nullptr, nullptr);
    const std::vector<CrTestRequest> requests = CrTestTakeRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().id, 145u);
    EXPECT_EQ(requests.back().name, u"Fresh Hero");
}

namespace {

struct Placed {
    float x, y, w, h;
};

Placed PlacedOf(uint32_t frame) {
    FramePoint at{};
    FrameSize size{};
    FrameGetMetrics(frame, &at, &size, nullptr, nullptr);
    return {at.x, at.y, size.w, size.h};
}

}  // namespace

// The profession's description, placed by the page: measured within half
// its width, centred, its lower edge 68 above the page's.
TEST_F(UiCrPages, TheProfessionDescriptionSitsCentredLowOnThePage) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    Open();
    Answer(1);
    Step(CREATE_STATE_PROFESSION);
    Redraw();
    const uint32_t page = Page(CHAR_CREATE_CHILD_PROFESSION);
    const Placed p = PlacedOf(page);
    const Placed d = PlacedOf(FrameGetChild(page, CR_PROFESSION_CHILD_DESCRIPTION));
    ASSERT_GT(d.w, 0);
    EXPECT_LE(d.w, p.w / 2);
    EXPECT_FLOAT_EQ(d.x + d.w / 2, p.w / 2);
    EXPECT_FLOAT_EQ(d.y, 68);
    // The name by the form, above the description.
    const Placed n = PlacedOf(FrameGetChild(page, CR_PROFESSION_CHILD_NAME));
    EXPECT_GT(n.y, d.y + d.h);
}

// The last step's pages by their forms: the name's prompt on top, the name
// creator 4 below it, both the page's width; the camera help's words
// beside its 64 x 128 picture, both on its panel.
TEST_F(UiCrPages, TheNameStepPlacesThePromptOverTheCreatorAndTheHelpBesideItsPicture) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    // The prompt's and the help's words, in a string file of the test's own.
    TestTempDir dir;
    TestWriteFile(dir.File("en.txt"), "359\tName your hero\n438\tDrag to turn the camera\n");
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/textgen.py") + " strings " +
                                dir.File("en.txt") + " " + dir.Path() + " --files 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::u16string strings = TestWide(dir.File("strings0.bin"));
    const char16_t* files[] = {strings.c_str()};
    TextSetDownloadFunc(nullptr, TEXT_STRINGS_PER_FILE);
    TextSetLanguageFiles(0, 1, files);
    Open();
    Answer(1);
    Step(CREATE_STATE_NAME);
    for (int i = 0; i < 64; ++i) {
        TextUpdate(32);
        Redraw();
    }
    const uint32_t name = Page(CHAR_CREATE_CHILD_NAME);
    const FrameRectF client = FrameGetClientRect(name);
    const float width = client.x1 - client.x0, height = client.y1 - client.y0;
    const Placed prompt = PlacedOf(FrameGetChild(name, CR_NAME_CHILD_TEXT));
    const Placed creator = PlacedOf(FrameGetChild(name, CR_NAME_CHILD_CREATOR));
    ASSERT_GT(prompt.h, 0);
    ASSERT_GT(creator.h, 0);
    EXPECT_FLOAT_EQ(prompt.y + prompt.h, height) << "the prompt on top";
    EXPECT_FLOAT_EQ(prompt.y - (creator.y + creator.h), 4) << "the creator right under it";
    EXPECT_GE(creator.y, 0);
    EXPECT_FLOAT_EQ(prompt.w, width);
    EXPECT_FLOAT_EQ(creator.w, width);
    const FrameSize measured = FrameCalcSize(name, {width, 0});
    EXPECT_FLOAT_EQ(measured.h, prompt.h + creator.h + 4 + (FrameGetSize(name).h - height));

    const uint32_t help = Page(CHAR_CREATE_CHILD_CAMERA_HELP);
    ASSERT_TRUE(help && FrameIsShown(help));
    EXPECT_TRUE(FrameHasClass(help, UiArtPanelProc));
    const uint32_t words = FrameGetChild(help, CR_HELP_CHILD_TEXT), picture = FrameGetChild(help, CR_HELP_CHILD_IMAGE);
    EXPECT_EQ(Stored(words), TextBuildCodedId(438));
    uintptr_t color = 0;
    FrameSendMsg(words, CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(uint32_t(color), 0xFFFFFFFFu);
    const Placed w = PlacedOf(words), i = PlacedOf(picture);
    EXPECT_EQ(i.w, 64);
    EXPECT_EQ(i.h, 128);
    EXPECT_LE(w.x + w.w, i.x) << "the words beside the picture";
    const FrameRectF panel = FrameGetClientRect(help);
    for (const Placed& child : {w, i}) {
        EXPECT_GE(child.x, 0);
        EXPECT_GE(child.y, 0);
        EXPECT_LE(child.x + child.w, panel.x1 - panel.x0);
        EXPECT_LE(child.y + child.h, panel.y1 - panel.y0);
    }
}
