// The large label over the game view: its timeline (delay, the text, the
// sub text a second later, the fade out after the display time), one label
// at a time, its centred layout, and the map-name label's rule of which
// maps get one and what the sub text says.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmlabel.h"

namespace {

constexpr uint32_t LABEL_TEST_MISSION = 12;

class UiGmLabel : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        GuildCliClear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GmLabelHideAll();
        GuildCliClear();
        GmHudFixture::TearDown();
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    static std::vector<uint32_t> Live() {
        std::vector<uint32_t> ids(8);
        ids.resize(GmLabelGetLive(ids.data(), 8));
        return ids;
    }
    static std::u16string Stored(uint32_t textFrame) {
        CArray<char16_t> stored;
        FrameSendMsg(textFrame, CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return stored.Count() ? std::u16string(stored.Ptr()) : std::u16string();
    }
    static uint32_t Text(uint32_t label) { return FrameGetChild(label, GM_LABEL_CHILD_TEXT); }
    static uint32_t Sub(uint32_t label) { return FrameGetChild(label, GM_LABEL_CHILD_SUB_TEXT); }
    static int32_t Style(uint32_t textFrame) { return FrameFromId(textFrame)->text.style; }
    // Timers and fades move together, as each frame of the game moves them.
    void Advance(float seconds) {
        FrameTimerUpdate(seconds);
        FrameLayoutPass();
        FrameRender(seconds);
    }
    // The mission of that display type on a map of that kind.
    static void Map(uint32_t displayType, uint32_t mapKind, uint32_t mission = LABEL_TEST_MISSION,
                    uint32_t guildField = 0) {
        ConstMissionClientData record{};
        record.type = displayType;
        record.successor = MISSIONS;
        record.unknown14 = 1440;
        record.unknown10 = guildField;
        record.nameTextId = 3008;
        ConstMissionTestSetRecord(mission, &record);
        MissionCliTestSetMission(mission);
        MissionCliSetMapKind(mapKind);
    }

    LogQueueNode* m_log = nullptr;
};

// The text fades in after the delay, the sub text a second later, and the
// whole label fades out after its display time, rounded to whole seconds
// (2.6 s shows for 3 s), and is gone at the end of its 2 s fade.
TEST_F(UiGmLabel, TheTextsFadeInInTurnAndTheLabelGoesAfterItsRoundedTime) {
    const GmLabelRequest request{TextBuildCodedId(3008), TextBuildCodedId(819), 0, 2.6f, 0};
    const uint32_t label = GmLabelShow(m_parent, 7, &request);
    ASSERT_EQ(FrameGetChild(m_parent, 7), label);
    EXPECT_EQ(Live(), std::vector<uint32_t>{label});
    EXPECT_EQ(CodedTextId(Stored(Text(label)).c_str()), 3008u);
    EXPECT_EQ(CodedTextId(Stored(Sub(label)).c_str()), 819u);
    EXPECT_EQ(FrameGetOpacity(Text(label)), 0.0f);
    Advance(0);  // delay 0: the text's fade starts
    Advance(0.5f);
    EXPECT_GT(FrameGetOpacity(Text(label)), 0.0f);
    EXPECT_EQ(FrameGetOpacity(Sub(label)), 0.0f) << "the sub text comes a second after the text";
    Advance(0.5f);
    Advance(1.5f);
    EXPECT_EQ(FrameGetOpacity(Text(label)), 1.0f);
    EXPECT_GT(FrameGetOpacity(Sub(label)), 0.0f);
    Advance(0.4f);  // 2.9 s since the text
    EXPECT_EQ(FrameGetOpacity(label), 1.0f) << "2.6 s are shown as 3";
    Advance(0.1f);
    Advance(1.0f);
    EXPECT_LT(FrameGetOpacity(label), 1.0f);
    Advance(1.1f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(label));
    EXPECT_TRUE(Live().empty());
}

// A second label fades the first out at once over 1 s, destroying it, and
// starts itself; the sub text takes the named style only when it is there
// and flagged, and a request without seconds stands for 4 s.
TEST_F(UiGmLabel, ASecondLabelFadesTheFirstOut) {
    const GmLabelRequest first{TextBuildCodedId(3008), TextBuildCodedId(819), 1, 0, 0};
    const uint32_t a = GmLabelShow(m_parent, 0, &first);
    EXPECT_EQ(Style(Text(a)), int32_t(GM_LABEL_TEXT_STYLE));
    EXPECT_EQ(Style(Sub(a)), int32_t(GM_LABEL_SUB_STYLE_NAMED));
    Advance(0);
    const GmLabelRequest second{TextBuildCodedId(3008), u"", 1, -1, 0xFFFFFFFF};
    const uint32_t b = GmLabelShow(m_parent, 0, &second);
    EXPECT_EQ(Style(Sub(b)), int32_t(GM_LABEL_SUB_STYLE_PLAIN)) << "an empty sub text is not named";
    EXPECT_EQ(Live(), std::vector<uint32_t>{b});
    Advance(0);
    Advance(0.5f);
    EXPECT_LT(FrameGetOpacity(a), 1.0f);
    Advance(0.6f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(a));
    ASSERT_TRUE(FrameIsValid(b));
    Advance(2.8f);  // 3.9 s
    EXPECT_EQ(FrameGetOpacity(b), 1.0f);
    Advance(0.1f);  // 4 s
    Advance(2.1f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(b));

    const GmLabelRequest unflagged{TextBuildCodedId(3008), TextBuildCodedId(819), 0, 1, 0};
    EXPECT_EQ(Style(Sub(GmLabelShow(m_parent, 0, &unflagged))), int32_t(GM_LABEL_SUB_STYLE_PLAIN));
}

// Hiding every label kills their timers: a label hidden before its text
// came in fades out and never starts.
TEST_F(UiGmLabel, HidingAllKillsTheTimersAndEmptiesTheList) {
    const GmLabelRequest request{TextBuildCodedId(3008), nullptr, 0, 5, 0};
    const uint32_t a = GmLabelShow(m_parent, 0, &request);
    const uint32_t b = GmLabelShow(m_parent, 1, &request);
    GmLabelHideAll();
    EXPECT_TRUE(Live().empty());
    Advance(0);
    Advance(0.5f);
    EXPECT_EQ(FrameGetOpacity(Text(b)), 0.0f) << "the text's timer was killed";
    Advance(0.6f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(a));
    EXPECT_FALSE(FrameIsValid(b));
}

// Seconds are kept rounded, in 16 bits each.
TEST_F(UiGmLabel, SecondsAreRoundedAndClamped) {
    EXPECT_EQ(GmLabelPackSeconds(2.6f, 2), 3u << 16 | 2u);
    EXPECT_EQ(GmLabelPackSeconds(2.4f, 0.5f), 2u << 16 | 1u);
    EXPECT_EQ(GmLabelPackSeconds(1e9f, -3), 0xFFFFu << 16);
}

// The sub text's lower edge lies at H / 2 - (both heights + 12) / 2 and the
// text 12 above it, both centred across.
TEST_F(UiGmLabel, TheTwoLinesAreCentredTwelveApart) {
    FrameSetPosition(m_parent, {0, 0}, {1000, 600});
    const GmLabelRequest request{TextBuildCodedId(3008), TextBuildCodedId(819), 1, 3, 0};
    const uint32_t label = GmLabelShow(m_parent, 0, &request);
    Advance(0);
    FramePoint textAt{}, subAt{};
    FrameSize textSize{}, subSize{}, labelSize{};
    FrameGetMetrics(label, nullptr, &labelSize, nullptr, nullptr);
    FrameGetMetrics(Text(label), &textAt, &textSize, nullptr, nullptr);
    FrameGetMetrics(Sub(label), &subAt, &subSize, nullptr, nullptr);
    ASSERT_EQ(labelSize.w, 1000);
    ASSERT_EQ(labelSize.h, 600);
    EXPECT_FLOAT_EQ(subAt.y, 300 - (textSize.h + subSize.h + 12) / 2);
    EXPECT_FLOAT_EQ(textAt.y, subAt.y + subSize.h + 12);
    EXPECT_FLOAT_EQ(textAt.x, (1000 - textSize.w) / 2);
    EXPECT_FLOAT_EQ(subAt.x, (1000 - subSize.w) / 2);
    EXPECT_EQ(FrameGetMouseFlags(label), 0u) << "the mouse goes through to the world";
}

// Which maps get their name shown, with which sub text: types 2, 14 and 18
// everywhere, the others on outposts only, mission 646 never.
TEST_F(UiGmLabel, TheMapNameGoesToTheMapsTheRuleNames) {
    struct Case {
        uint32_t type, mapKind, mission;
        bool shown;
        uint32_t subText;  // 0: none
    };
    const Case cases[] = {
        {1, MISSION_MAP_GAME, LABEL_TEST_MISSION, false, 0},
        {1, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, true, 23682},
        {2, MISSION_MAP_GAME, LABEL_TEST_MISSION, true, 23681},
        {14, MISSION_MAP_GAME, LABEL_TEST_MISSION, true, 23681},
        {18, MISSION_MAP_GAME, LABEL_TEST_MISSION, true, 71287},
        {0, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, true, 819},
        {6, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, true, 31435},
        {19, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, true, 77605},
        {3, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, true, 0},
        {2, MISSION_MAP_GAME, 646, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.mapKind << " mission " << c.mission);
        Map(c.type, c.mapKind, c.mission);
        const uint32_t label = GmLabelShowMapName(m_parent);
        EXPECT_EQ(label != 0, c.shown);
        if (!label)
            continue;
        EXPECT_EQ(FrameGetCode(label), 0u);
        EXPECT_EQ(CodedTextId(Stored(Text(label)).c_str()), 3008u);
        EXPECT_EQ(CodedTextId(Stored(Sub(label)).c_str()), c.subText);
        EXPECT_EQ(Style(Sub(label)), int32_t(GM_LABEL_SUB_STYLE_PLAIN));
        FrameDestroy(label);
        ConstMissionTestSetRecord(c.mission, nullptr);
    }
}

// The map's name waits 3 s, then shows for 6 s and fades over 2 s.
TEST_F(UiGmLabel, TheMapNameComesAfterThreeSecondsAndStaysSix) {
    Map(0, MISSION_MAP_OUTPOST);
    const uint32_t label = GmLabelShowMapName(m_parent);
    ASSERT_NE(label, 0u);
    Advance(2.5f);
    EXPECT_EQ(FrameGetOpacity(Text(label)), 0.0f);
    Advance(1.0f);  // the text's timer fires within this step, which counts
    Advance(2.0f);
    EXPECT_EQ(FrameGetOpacity(Text(label)), 1.0f);
    Advance(2.5f);  // 5.5 s of its 6
    EXPECT_EQ(FrameGetOpacity(label), 1.0f);
    Advance(1.0f);
    EXPECT_LT(FrameGetOpacity(label), 1.0f);
    Advance(1.5f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(label));
}

// A guild hall names the visited guild (the marked one) with its tag; a
// hall whose guild is not known yet shows the name alone.
TEST_F(UiGmLabel, AGuildHallNamesItsGuild) {
    Map(4, MISSION_MAP_OUTPOST);
    uint32_t label = GmLabelShowMapName(m_parent);
    ASSERT_NE(label, 0u);
    EXPECT_EQ(Stored(Sub(label)), u"");
    EXPECT_TRUE(Logged(u"guild of the hall"));
    FrameDestroy(label);

    GuildTestGuild g{5, 0x50, u"Ember Wardens", u"EMBR"};
    g.serverFlags = 2;  // marked: the guild whose hall this is
    GuildTestSend(GuildTestFull(g));
    label = GmLabelShowMapName(m_parent);
    const std::u16string sub = Stored(Sub(label));
    EXPECT_EQ(CodedTextId(sub.c_str()), 510u);
    EXPECT_NE(sub.find(u"Ember Wardens"), std::u16string::npos);
    EXPECT_NE(sub.find(u"EMBR"), std::u16string::npos);
    EXPECT_EQ(Style(Sub(label)), int32_t(GM_LABEL_SUB_STYLE_NAMED));
}

// A map with the guild field that a guild holds says so around its kind.
TEST_F(UiGmLabel, AHeldMapNamesTheGuildHoldingIt) {
    GuildTestRec entry(285);
    entry.U(LABEL_TEST_MISSION).U(1).U(0).U(77).S(u"Holders", 32).S(u"HLD", 6);
    for (uint32_t w = 0; w < 7; ++w)
        entry.U(w);
    GuildTestSend(entry);
    GuildTestSend(GuildTestRec(286, {1, 1}));
    Map(0, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, 1);
    const uint32_t label = GmLabelShowMapName(m_parent);
    const std::u16string sub = Stored(Sub(label));
    EXPECT_EQ(CodedTextId(sub.c_str()), 33061u);
    EXPECT_NE(sub.find(u"Holders"), std::u16string::npos);
    EXPECT_EQ(Style(Sub(label)), int32_t(GM_LABEL_SUB_STYLE_NAMED));
    FrameDestroy(label);
    Map(0, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, 0);
    EXPECT_EQ(CodedTextId(Stored(Sub(GmLabelShowMapName(m_parent))).c_str()), 819u) << "without the field";
}

// The view: a map whose name waits for its guild shows it once the guild
// client speaks; the server's game texts come as labels.
TEST_F(UiGmLabel, TheViewShowsTheWaitingNameAndTheServersTexts) {
    Map(0, MISSION_MAP_OUTPOST, LABEL_TEST_MISSION, 1);
    m_view = FrameCreate(0, 0x80, 6, GmViewProc, nullptr);
    EXPECT_EQ(FrameGetChild(m_view, 0), 0u) << "the name waits for the guild";
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
    const uint32_t name = FrameGetChild(m_view, 0);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(CodedTextId(Stored(Text(name)).c_str()), 3008u);
    FrameBroadcastMsg(UI_MSG_GUILD_JOINED, nullptr, nullptr);
    EXPECT_EQ(Live(), std::vector<uint32_t>{name}) << "once";

    MissionUiGameText text{TextBuildCodedId(6010), TextBuildCodedId(6011), 1, -1.0f, MISSION_ARGB_GREEN};
    FrameBroadcastMsg(UI_MSG_MISSION_GAME_TEXT, &text, nullptr);
    const std::vector<uint32_t> live = Live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0], name) << "the name fades out for it";
    EXPECT_EQ(FrameGetParent(live[0]), m_view);
    EXPECT_EQ(CodedTextId(Stored(Text(live[0])).c_str()), 6010u);
    EXPECT_EQ(Style(Sub(live[0])), int32_t(GM_LABEL_SUB_STYLE_NAMED));
}

}  // namespace
