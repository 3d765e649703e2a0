// The links to web pages: what a click opens and what the tip shows.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlurltest.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"

namespace {

std::vector<std::string> g_opened;
int UrlListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_OPEN_URL)
        g_opened.push_back(static_cast<const char*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class UiCtlUrl : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        UrlSetLanguage(0);
        UiCtlUrlTestSetAddress(nullptr);
        g_opened.clear();
        m_listener = FrameCreate(m_parent, 0, 99, UrlListener, nullptr);
        FrameRegisterMsg(m_listener, UI_MSG_OPEN_URL);
    }
    // A click on the text button (the frame itself or a link's child 0).
    static void Click(uint32_t button) { FrameSendMsg(button, CTLTEXTBTN_MSG_CLICK, nullptr, nullptr); }
    std::string ClickAndTakeOpened(uint32_t button) {
        g_opened.clear();
        Click(button);
        EXPECT_LE(g_opened.size(), 1u);
        return g_opened.empty() ? std::string() : g_opened.front();
    }
    // The coded text of the tip shown over the link's button ("" without one).
    static std::u16string TipText(uint32_t link) {
        const uint32_t button = FrameGetChild(link, 0);
        FrameTipMotion(nullptr, {0, 0});
        if (!FrameHasTooltip(button))
            return u"";
        FrameTipMotion(FrameFromId(button), {1, 1});
        FrameLayoutPass();
        const uint32_t tip = FrameGetChild(0, FRAME_CODE_TOOLTIP);
        if (!tip)
            return u"";
        CArray<char16_t> got;
        CtlTextMlGetCodedText(FrameGetChild(tip, 0), &got);
        FrameTipMotion(nullptr, {0, 0});
        return got.Count() ? std::u16string(got.Ptr()) : std::u16string();
    }
    static std::u16string TipFor(const char16_t* shown) {
        return TextBuildCoded(8, {{TEXT_PARAM_STR1, shown}});
    }
    uint32_t m_listener = 0;
};

TEST_F(UiCtlUrl, AFixedLinkShowsItsCaptionAndOpensItsAddress) {
    const uint32_t link = FrameCreate(m_parent, 0, 1, UiCtlUrlProc, reinterpret_cast<void*>(uintptr_t(12)));
    ASSERT_TRUE(link);
    char expected[256];
    UrlBuildDefault(8, sizeof expected, expected);
    EXPECT_EQ(ClickAndTakeOpened(link), expected);
    // Rebound: the new row's caption and address.
    FrameSendMsg(link, UI_CTL_URL_MSG_SET, reinterpret_cast<void*>(uintptr_t(13)), nullptr);
    UrlBuildDefault(17, sizeof expected, expected);
    EXPECT_EQ(ClickAndTakeOpened(link), expected);
    uint32_t styles = 0, flags = 0;
    FrameProc base = nullptr;
    void* baseParam = nullptr;
    FrameMsgGetBase query{0, &styles, reinterpret_cast<void*>(uintptr_t(UI_CTL_URLS)), &base, &flags, &baseParam};
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_GET_BASE, &word, 0, 0, 0};
    EXPECT_ASSERT(UiCtlUrlProc(&hdr, &query, nullptr), "url < arrsize(s_urlInfo)");
}

// Link type and value -> the opened address; a wiki address's tip shows
// its host alone. Guild names are encoded as Python's quote_plus encodes
// their UTF-8 bytes, blanks first turned into '_' and '.', '-', '~' escaped.
TEST_F(UiCtlUrl, AWebLinkOpensThePageOfItsThingAndShowsItsAddress) {
    // The mission table has no explorable area yet (client data type 2).
    static UiCtlWebLinkMission outpost{0, 0}, mission{0, 1};
    ASSERT_NE(ConstMissionGetClientData(0)->type, 2u);
    const std::string wiki = "https://wiki.quorvane.example/wiki/";
    auto value = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
    struct Case {
        uint32_t msgId;
        void* msg;
        std::string opened;
    };
    const Case cases[] = {
        {UI_CTL_WEB_LINK_MSG_SET_QUEST, value(1439), wiki + "Game_link:Quest_1439"},
        {UI_CTL_WEB_LINK_MSG_SET_SKILL, value(3421), wiki + "Game_link:Skill_3421"},
        {UI_CTL_WEB_LINK_MSG_SET_PROFESSION, value(10), wiki + "Game_link:Skills_for_profession_10"},
        {UI_CTL_WEB_LINK_MSG_SET_MISSION, &outpost, wiki + "Game_link:Outpost_" + std::to_string(outpost.missionId)},
        {UI_CTL_WEB_LINK_MSG_SET_MISSION, &mission, wiki + "Game_link:Mission_" + std::to_string(mission.missionId)},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"The Red Hand"), wiki + "Guild:The_Red_Hand"},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"Knights' Order"), wiki + "Guild:Knights%27_Order"},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"Caf\u00e9 \u00dcnion"),
         wiki + "Guild:Caf%C3%A9_%C3%9Cnion"},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"\u9f8d\u306e\u9a0e\u58eb"),
         wiki + "Guild:%E9%BE%8D%E3%81%AE%E9%A8%8E%E5%A3%AB"},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"\ud55c\uad6d \uae38\ub4dc"),
         wiki + "Guild:%ED%95%9C%EA%B5%AD_%EA%B8%B8%EB%93%9C"},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"a.b-c~d"), wiki + "Guild:a%2Eb%2Dc%7Ed"},
        {UI_CTL_WEB_LINK_MSG_SET_URL, value(19), wiki + "Game_updates"},
    };
    const uint32_t link = FrameCreate(m_parent, 0, 1, UiCtlWebLinkProc, nullptr);
    ASSERT_TRUE(link);
    const uint32_t button = FrameGetChild(link, 0);
    // At creation: URL id 4, the product site, shown whole (it is not http).
    char home[256];
    UrlBuildDefault(4, sizeof home, home);
    EXPECT_EQ(ClickAndTakeOpened(button), home);
    std::u16string wideHome(home, home + std::strlen(home));
    EXPECT_EQ(TipText(link), TipFor(wideHome.c_str()));
    for (const Case& c : cases) {
        FrameSendMsg(link, c.msgId, c.msg, nullptr);
        EXPECT_EQ(ClickAndTakeOpened(button), c.opened);
        EXPECT_EQ(TipText(link), TipFor(u"wiki.quorvane.example")) << c.opened;
    }
    // An explorable area's map names its own page; its outpost stays one.
    ConstMissionClientData area = *ConstMissionGetClientData(mission.missionId);
    area.type = 2;
    ConstMissionTestSetRecord(mission.missionId, &area);
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_MISSION, &mission, nullptr);
    EXPECT_EQ(ClickAndTakeOpened(button), wiki + "Game_link:Explorable_" + std::to_string(mission.missionId));
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_MISSION, &outpost, nullptr);
    EXPECT_EQ(ClickAndTakeOpened(button), wiki + "Game_link:Outpost_" + std::to_string(outpost.missionId));
    ConstMissionTestReset();
    uint32_t available = 0;
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_IS_AVAILABLE, nullptr, &available);
    EXPECT_EQ(available, 1u);
    FrameDestroy(link);
}

// Ids from the clients past their tables, and an empty guild name, are
// logged and leave the link; a URL id outside the table is the program's
// own fault.
TEST_F(UiCtlUrl, AWebLinkKeepsItsPageForIdsOutOfRange) {
    const uint32_t link = FrameCreate(m_parent, 0, 1, UiCtlWebLinkProc, nullptr);
    const uint32_t button = FrameGetChild(link, 0);
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"Keepers"), nullptr);
    const std::string kept = "https://wiki.quorvane.example/wiki/Guild:Keepers";
    static UiCtlWebLinkMission farMission{MISSIONS, 0}, farMap{0, 2};
    const std::pair<uint32_t, void*> bad[] = {
        {UI_CTL_WEB_LINK_MSG_SET_QUEST, reinterpret_cast<void*>(uintptr_t(1440))},
        {UI_CTL_WEB_LINK_MSG_SET_SKILL, reinterpret_cast<void*>(uintptr_t(3422))},
        {UI_CTL_WEB_LINK_MSG_SET_PROFESSION, reinterpret_cast<void*>(uintptr_t(11))},
        {UI_CTL_WEB_LINK_MSG_SET_MISSION, &farMission},
        {UI_CTL_WEB_LINK_MSG_SET_MISSION, &farMap},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, const_cast<char16_t*>(u"")},
        {UI_CTL_WEB_LINK_MSG_SET_GUILD, nullptr},
    };
    for (const auto& [msgId, msg] : bad) {
        FrameSendMsg(link, msgId, msg, nullptr);
        EXPECT_EQ(ClickAndTakeOpened(button), kept) << msgId;
    }
    uintptr_t word = 0;
    FrameMsgHdr hdr{link, UI_CTL_WEB_LINK_MSG_SET_URL, &word, 0, 0, 0};
    EXPECT_ASSERT(UiCtlWebLinkProc(&hdr, reinterpret_cast<void*>(uintptr_t(URL_IDS)), nullptr), "urlId < URL_IDS");
    // A very long guild name is cut, its page still whole escapes.
    std::u16string longName(2000, u'\u00e9');
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_GUILD, longName.data(), nullptr);
    const std::string opened = ClickAndTakeOpened(button);
    EXPECT_EQ(opened.rfind("https://wiki.quorvane.example/wiki/Guild:%C3%A9", 0), 0u);
    EXPECT_EQ(opened.size() % 6, std::string("https://wiki.quorvane.example/wiki/Guild:").size() % 6);
    // A skill after a guild: the name goes (the sanitizer sees it freed).
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_SKILL, reinterpret_cast<void*>(uintptr_t(5)), nullptr);
    EXPECT_EQ(ClickAndTakeOpened(button), "https://wiki.quorvane.example/wiki/Game_link:Skill_5");
    FrameDestroy(link);
}

// An address the configuration leaves empty makes the link unavailable:
// no tip, and a click opens nothing; the parent hears when that changes. A plain-http address loses its scheme
// in the tip whatever its letter case.
TEST_F(UiCtlUrl, AWebLinkWithoutAnAddressIsUnavailable) {
    const uint32_t link = FrameCreate(m_parent, 0, 1, UiCtlWebLinkProc, nullptr);
    const uint32_t button = FrameGetChild(link, 0);
    struct Case {
        const char* address;
        uint32_t available;
        std::u16string tip;
    };
    const Case cases[] = {
        {"", 0, u""},
        {"HTTP://Example.org/Page", 1, TipFor(u"Example.org/Page")},
        {"http://example.org/", 1, TipFor(u"example.org/")},
        {"https://example.org/", 1, TipFor(u"https://example.org/")},
    };
    Take();
    uint32_t was = 1;
    for (const Case& c : cases) {
        UiCtlUrlTestSetAddress(c.address);
        FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_SKILL, reinterpret_cast<void*>(uintptr_t(5)), nullptr);
        // The parent hears of a change only.
        const std::vector<CtlNote> told =
            c.available == was ? std::vector<CtlNote>{}
                               : std::vector<CtlNote>{{link, UI_CTL_WEB_LINK_NOTIFY_AVAILABLE, c.available}};
        EXPECT_EQ(Take(), told) << c.address;
        was = c.available;
        uint32_t available = 99;
        FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_IS_AVAILABLE, nullptr, &available);
        EXPECT_EQ(available, c.available) << c.address;
        EXPECT_EQ(TipText(link), c.tip) << c.address;
        EXPECT_EQ(ClickAndTakeOpened(button), c.available ? c.address : "") << c.address;
    }
    UiCtlUrlTestSetAddress(nullptr);
    FrameDestroy(link);
}

// The button's mouse report reaches the parent as the link's own; the
// caption can be read and replaced; style 0x1000 adds 8 to the height.
TEST_F(UiCtlUrl, AWebLinkPassesItsButtonsReportsAndCaption) {
    const uint32_t link = FrameCreate(m_parent, 0x1000, 1, UiCtlWebLinkProc, nullptr);
    const uint32_t button = FrameGetChild(link, 0);
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_SET_CAPTION, const_cast<char16_t*>(TextBuildCodedId(12)), nullptr);
    CArray<char16_t> caption;
    FrameSendMsg(link, UI_CTL_WEB_LINK_MSG_GET_CAPTION, nullptr, &caption);
    char16_t direct[256];
    CtlTextBtnGetText(button, direct, 256);
    ASSERT_GT(caption.Count(), 0u);
    EXPECT_EQ(std::u16string(caption.Ptr()), std::u16string(direct));
    EXPECT_EQ(FrameCalcSize(link, FrameSize{500, 500}).h, FrameCalcSize(button, FrameSize{500, 500}).h + 8);
    m_records.clear();
    FrameNotifyParent(button, CTLTEXTBTN_NOTIFY_HOVER, reinterpret_cast<void*>(uintptr_t(5)), nullptr);
    EXPECT_EQ(m_records, (std::vector<CtlNote>{{link, UI_CTL_WEB_LINK_NOTIFY_HOVER, 5}}));
}

}  // namespace
