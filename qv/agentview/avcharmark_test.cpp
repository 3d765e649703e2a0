#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "engine/gr/grdyn.h"
#include "engine/text/text.h"
#include "qv/const/constcolor.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t TEXT_NAME = 2729;

class AvCharMark : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
    }
    void TearDown() override {
        ManagerTestReset();
        CharCliResetRecords();
        GuildCliClear();
        MissionCliTestResetTeams();
        MissionCliCtx().missionId = MISSIONS;
        AvViews::TearDown();
    }
    // A character of class (player record classIndex) with the class flags
    // given; a player's when playerId is set.
    CAvChar* Make(uint8_t allegiance, uint32_t classFlags, uint32_t playerId = 0, bool dead = false) {
        const uint32_t id = m_next++;
        CharCliPlayerRecordAt(id).summary.flags = classFlags;
        CharCliTextSet(&CharCliCharRecordAt(id).displayName, TextBuildCodedId(TEXT_NAME));
        MakeAgent(id, 100, 100);
        auto* view = new CAvChar(id, AV_TYPE_CHAR, CHAR_CLASS_PLAYER_BASE | id, allegiance, playerId);
        ManagerAddAgent(view);
        if (dead)
            view->m_charFlags |= AV_CHAR_FLAG_DEAD;
        return view;
    }
    uint32_t m_next = 40;
};

}  // namespace

TEST_F(AvCharMark, TheFilterFollowsGroupsAllegianceLifeAndPenalties) {
    constexpr uint32_t TYPE = AV_TYPE_CHAR;
    const struct {
        const char* what;
        uint8_t allegiance;
        uint32_t classFlags, playerId;
        bool dead;
        uint32_t mask;
        bool accepted;
        float penalty;
    } cases[] = {
        {"hostile player, players only", 3, 0, 7, false, 0x100, true, 0},
        {"hostile NPC, players only", 3, 0, 0, false, 0x100, false, 0},
        {"hostile NPC, its allegiance", 3, 0, 0, false, TYPE | 0x8, true, 0},
        {"hostile NPC, living hostiles refused", 3, 0, 0, false, TYPE | 0x8 | 0x100000, false, 0},
        {"ally without its bit", 1, 0, 0, false, 0x8 | 0x2, false, 0},
        {"ally with its bit", 1, 0, 0, false, 0x1, true, 0},
        {"allegiance 7 is nobody's", 7, 0, 0, false, 0xFF, false, 0},
        {"dead, class not selectable dead", 3, 0, 0, true, 0x8, false, 0},
        {"dead, selectable dead", 3, 0x8, 0, true, 0x8, true, 0},
        {"dead, dead hostiles refused", 3, 0x8, 0, true, 0x8 | 0x2000, false, 0},
        {"dead, the living bit does not refuse", 3, 0x8, 0, true, 0x8 | 0x100000, true, 0},
        {"dead, penalty", 3, 0x8, 0, true, 0x8 | 0x4000000, true, 1.0f},
        {"allegiance 6 penalty", 6, 0, 0, false, 0x80 | 0x8000000, true, 1.0f},
        {"never selected", 3, 0x10000, 7, false, 0x100 | 0x8, false, 0},
        {"hero group", 2, 0x10, 0, false, 0x20, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAvChar* view = Make(c.allegiance, c.classFlags, c.playerId, c.dead);
        float penalty = -1;
        EXPECT_EQ(view->Filter(c.mask, &penalty), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(penalty, c.penalty);
        }
    }
    // The controlled character is refused by 0x2000000.
    CAvChar* self = Make(1, 0, 9);
    ManagerSetControlledAgent(self->GetAgentId());
    float penalty;
    EXPECT_TRUE(self->Filter(0x1, &penalty));
    EXPECT_FALSE(self->Filter(0x1 | 0x2000000, &penalty));
    ManagerSetControlledAgent(0);
}

TEST_F(AvCharMark, ADeadCharacterIsPickedOnlyNearTheGround) {
    CAvChar* view = Make(3, 0);
    view->m_position = {0, 0, 0};
    view->m_cylinders[1] = {20, 100};
    // Horizontal rays through the body at heights (z points down) 10, 50
    // and 90 above the ground.
    const struct {
        float height;
        bool alive, dead;
    } cases[] = {{10, false, true}, {50, true, false}, {90, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const CVector3 origin{-200, 0, -c.height};
        for (bool dead : {false, true}) {
            if (dead)
                view->m_charFlags |= AV_CHAR_FLAG_DEAD;
            else
                view->m_charFlags &= ~AV_CHAR_FLAG_DEAD;
            float distance = 1000;
            EXPECT_EQ(view->PickTest(origin, CVector3{1, 0, 0}, &distance), dead ? c.dead : c.alive);
        }
    }
}

TEST_F(AvCharMark, TheRingTakesTheMarkerColourByLifeAllegianceAndMap) {
    MissionCliSetMapKind(1);
    AvMapInit();
    const struct {
        const char* what;
        uint8_t allegiance;
        uint32_t playerId;
        bool dead;
        uint32_t color;
    } cases[] = {
        {"dead", 3, 0, true, 0xa0a0a0},
        {"hostile", 3, 0, false, 0xff0000},
        {"allegiance 6", 6, 0, false, 0xa0ff00},
        {"friend", 1, 0, false, 0x00ff00},
        {"player on a game map", 1, 7, false, 0x00ff00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAvChar* view = Make(c.allegiance, 0x8, c.playerId, c.dead);
        AvMarkStyle style;
        view->GetMarkStyle(true, &style);
        EXPECT_EQ(style.color, 0xc0000000 | c.color);
        EXPECT_EQ(style.art, 1u);
        view->GetMarkStyle(false, &style);
        EXPECT_EQ(style.color, 0x60000000 | c.color);
    }
    // On an outpost players take the player colours, dead or alive.
    MissionCliSetMapKind(0);
    AvMapInit();
    CAvChar* other = Make(3, 0, 7, true);
    CharCliPlayerRecordAt(7).agent = other->GetAgentId();
    EXPECT_EQ(other->MarkerColor(false), 0xff6060ffu);
    CharCliPlayerRecordAt(7).agent = 0;
    EXPECT_EQ(other->MarkerColor(false), 0xff9bbeffu) << "a player whose record names no character";
    CAvChar* own = Make(1, 0, 8);
    own->m_charFlags |= AV_CHAR_FLAG_OWN;
    EXPECT_EQ(own->MarkerColor(false), 0xff40ff40u);
}

// On a game map whose mission has team colours a team colour replaces the
// base colour (dimmed for the dead, light on nameplates); without one a
// hostile character is grey once the mission has two teams.
TEST_F(AvCharMark, TeamColoursReplaceTheBaseColourOnTheirMissions) {
    uint32_t mission = 0;
    while (mission < MISSIONS && !(ConstMissionGetClientData(mission)->flags & 0x40000))
        ++mission;
    ASSERT_LT(mission, MISSIONS);
    MissionCliCtx().missionId = mission;
    MissionCliSetMapKind(1);
    AvMapInit();
    uint32_t team2 = 0, team2Light = 0;
    ConstColorGetArgb(&team2, 2);
    ConstColorGetArgbLight(&team2Light, 2);
    const uint32_t team2Dead = (team2 & 0xff000000) | ((team2 >> 16 & 0xff) * 3 / 4) << 16 |
                               ((team2 >> 8 & 0xff) * 3 / 4) << 8 | (team2 & 0xff) * 3 / 4;
    const struct {
        const char* what;
        uint8_t allegiance, team;
        bool dead;
        uint32_t teams, color, nameplate;
    } cases[] = {
        {"hostile without a team, two teams", 3, 0, false, 2, 0xffa0a0a0, 0xffa0a0a0},
        {"hostile without a team, one team", 3, 0, false, 1, 0xffff0000, 0xffff0000},
        {"friend without a team, two teams", 1, 0, false, 2, 0xff00ff00, 0xff00ff00},
        {"team colour", 3, 2, false, 2, team2, team2Light},
        {"team colour, dead", 1, 2, true, 2, team2Dead, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MissionCliTestResetTeams();
        for (uint32_t i = 0; i < c.teams; ++i)
            ASSERT_TRUE(MissionCliTestAddTeamParty(10 + i, 0x100 + i, 0));
        CAvChar* view = Make(c.allegiance, 0x8, 0, c.dead);
        view->m_dataVisible.teamColour = c.team;
        EXPECT_EQ(view->MarkerColor(false), c.color);
        if (c.nameplate)
            EXPECT_EQ(view->MarkerColor(true), c.nameplate);
    }
}

// The bar's quads against the layout: caps half the fraction below 2/63,
// else 1/63; positions across 27 units, texture columns inside the 2-texel
// margins, the filled, empty and frame rows.
TEST(AvCharMarkerBar, QuadsFollowTheFractionAndTheHighlight) {
    const struct {
        float fraction;
        bool highlighted;
        float cap;
    } cases[] = {{0.01f, false, 0.005f}, {0.5f, true, 0.015873017f}, {1.0f, false, 0.015873017f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        AvMarkerVertex v[AV_CHAR_BAR_VERTICES];
        AvCharBuildMarkerBar(c.fraction, c.highlighted, v);
        const float f = c.fraction, a = c.cap;
        const float from[4] = {0, a, f - a, f}, uFrom[4] = {0, a, 1 - a, f}, width[4] = {a, f - 2 * a, a, 1 - f};
        const float t2 = c.highlighted ? 34.0f / 128 : 2.0f / 128;
        for (unsigned q = 0; q < 4; ++q) {
            const AvMarkerVertex* quad = v + q * 4;
            const float t = (q == 3 ? 98.0f : 66.0f) / 128;
            EXPECT_FLOAT_EQ(quad[0].y, from[q] * 27 - 13.5f) << q;
            EXPECT_NEAR(quad[1].y - quad[0].y, width[q] * 27, 1e-5f) << q;
            EXPECT_FLOAT_EQ(quad[0].z, 1.5f);
            EXPECT_FLOAT_EQ(quad[3].z, -1.5f);
            EXPECT_FLOAT_EQ(quad[0].s, (uFrom[q] * 252 + 2) / 256) << q;
            EXPECT_NEAR(quad[1].s - quad[0].s, width[q] * 252 / 256, 1e-6f) << q;
            EXPECT_FLOAT_EQ(quad[0].s2, (from[q] * 252 + 2) / 256) << q;
            EXPECT_FLOAT_EQ(quad[0].t, t) << q;
            EXPECT_FLOAT_EQ(quad[2].t, t + 0.21875f) << q;
            EXPECT_FLOAT_EQ(quad[0].t2, t2) << q;
            EXPECT_FLOAT_EQ(quad[3].t2, t2 + 0.21875f) << q;
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_EQ(quad[k].x, 0.0f);
        }
        EXPECT_FLOAT_EQ(v[15].y, 13.5f) << "the bar ends at its right edge";
    }
    uint16_t indices[AV_CHAR_BAR_INDICES];
    AvCharMarkerBarIndices(indices);
    EXPECT_EQ(indices[6], 4u);
    EXPECT_EQ(indices[23], 15u);
}

TEST(AvCharMarkerBar, ThePhaseAdvancesEightRadiansASecondModuloATurn) {
    const float start = AvCharGetMarkerPhase();
    AvCharAdvanceMarkerPhase(0.25f);
    EXPECT_NEAR(AvCharGetMarkerPhase(), std::fmod(start + 2.0f, 6.2831855f), 1e-5f);
    AvCharAdvanceMarkerPhase(1.0f);
    EXPECT_NEAR(AvCharGetMarkerPhase(), std::fmod(std::fmod(start + 2.0f, 6.2831855f) + 8.0f, 6.2831855f), 1e-5f);
    EXPECT_LT(AvCharGetMarkerPhase(), 6.2831855f);
}

// Only hovered, selected, secondary or hurt characters, at a fitting
// distance, alive, on a game map and not the own one, show the bar.
TEST_F(AvCharMark, TheBarShowsForMarkedOrHurtCharactersOnly) {
    MissionCliSetMapKind(1);
    AvMapInit();
    CAvChar* view = Make(3, 0);
    view->m_barFraction = -1;
    EXPECT_FALSE(view->WantsMarker(500)) << "full health, not marked";
    view->m_barFraction = 0.5f;
    EXPECT_TRUE(view->WantsMarker(500));
    EXPECT_FALSE(view->WantsMarker(99));
    EXPECT_FALSE(view->WantsMarker(3001));
    view->m_barFraction = -1;
    view->SetState(AV_STATE_HIGHLIGHTED, true);
    EXPECT_TRUE(view->WantsMarker(3000));
    view->m_charFlags |= AV_CHAR_FLAG_DEAD;
    EXPECT_FALSE(view->WantsMarker(500));
    view->m_charFlags &= ~AV_CHAR_FLAG_DEAD;
    MissionCliSetMapKind(0);
    AvMapInit();
    EXPECT_FALSE(view->WantsMarker(500)) << "not on an outpost";
}

// The nameplate: the name in the light marker colour, ambient at alpha 192;
// a dead character without player shows its name inside text 2027.
TEST_F(AvCharMark, TheNameplateCarriesTheNameAndTheMarkerColour) {
    MissionCliSetMapKind(1);
    AvMapInit();
    // An NPC the character client does not know is named as unknown.
    MakeAgent(90, 100, 100);
    auto* view = new CAvChar(90, AV_TYPE_CHAR, 0x20000001, 3, 0);
    ManagerAddAgent(view);
    AvNameplate plate;
    AvHighlight highlight = {u"stale", 2, 3, 4, 5};
    view->GetNameplate(&plate, &highlight);
    ASSERT_NE(plate.text, nullptr);
    EXPECT_EQ(std::u16string(plate.text), std::u16string(CharCliAgentGetName(view->GetAgentId())));
    EXPECT_EQ(plate.color, view->MarkerColor(true));
    EXPECT_EQ(plate.ambientColor, (plate.color & 0xffffffu) | 0xc0000000u);
    EXPECT_EQ(highlight.text, nullptr);
    const std::u16string alive(plate.text);
    view->m_charFlags |= AV_CHAR_FLAG_DEAD;
    view->GetNameplate(&plate, nullptr);
    ASSERT_NE(plate.text, nullptr);
    const std::u16string dead(plate.text);
    EXPECT_NE(dead, alive);
    EXPECT_NE(dead.find(alive), std::u16string::npos) << "the name inside the dead text";
    EXPECT_EQ(plate.color, 0xffa0a0a0u);
}

// Without team colours the colour effect goes again unless the glow keeps
// it; nothing changes before the character is first drawn.
TEST_F(AvCharMark, TheColourEffectGoesWithoutTeamColoursUnlessItGlows) {
    MissionCliSetMapKind(1);
    AvMapInit();
    CAvChar* view = Make(3, 0);
    view->m_charFlags |= AV_CHAR_FLAG_EFFECT_10;
    view->RefreshColours();
    EXPECT_TRUE(view->m_charFlags & AV_CHAR_FLAG_EFFECT_10) << "not drawn yet";
    view->SetState(AV_STATE_DRAWN, true);
    view->m_charFlags |= AV_CHAR_FLAG_GLOW;
    view->RefreshColours();
    EXPECT_TRUE(view->m_charFlags & AV_CHAR_FLAG_EFFECT_10) << "the glow keeps it";
    view->m_charFlags &= ~AV_CHAR_FLAG_GLOW;
    view->SetTeamColour(4);
    EXPECT_FALSE(view->m_charFlags & AV_CHAR_FLAG_EFFECT_10) << "no team colours on this map";
}

// A player's guild tag follows its name: text 2067 on game maps; on an
// outpost 2068 for the local player's guild and 32577 for a guild with its
// status bit and more than one member (the guild client keeps no members
// yet, so none has). No tag for unknown guilds, nor on the own character
// while the own-tag switch is on.
TEST_F(AvCharMark, PlayersCarryTheirGuildTagsInTheirNames) {
    GuildTestSend(GuildTestFull({5, 0x50, u"Plain", u"PLAIN", 0}));
    GuildTestSend(GuildTestFull({6, 0x60, u"Mine", u"MINE", 0}));
    GuildTestSend(GuildTestFull({7, 0x70, u"Band", u"BAND", GUILD_STATUS_BIT}));
    GuildTestJoin(6, 3);
    const struct {
        const char* what;
        uint32_t mapKind;
        uint16_t guild;
        bool own, ownTagSwitch;
        uint32_t text;  // 0: the plain name
        const char16_t* tag;
    } cases[] = {
        {"game map", 1, 5, false, false, 2067, u"PLAIN"},
        {"game map, own guild", 1, 6, false, false, 2067, u"MINE"},
        {"outpost", 0, 5, false, false, 2067, u"PLAIN"},
        {"outpost, own guild", 0, 6, false, false, 2068, u"MINE"},
        {"outpost, a guild with its status bit", 0, 7, false, false, 2067, u"BAND"},
        {"unknown guild", 0, 9, false, false, 0, nullptr},
        {"no guild", 1, 0, false, false, 0, nullptr},
        {"own character, switch off", 0, 6, true, false, 2068, u"MINE"},
        {"own character, switch on", 0, 6, true, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MissionCliSetMapKind(c.mapKind);
        AvMapInit();
        CharCliSetOwnTagSwitch(c.ownTagSwitch);
        CAvChar* view = Make(1, 0, 7);
        view->m_data->guild = c.guild;
        if (c.own)
            view->m_charFlags |= AV_CHAR_FLAG_OWN;
        const std::u16string name(CharCliAgentGetName(view->GetAgentId()));
        CArray<char16_t> expected;
        const char16_t* want =
            c.text ? TextBuildCodedBuf(&expected, c.text, {{TEXT_PARAM_CODED1, name.c_str()}, {TEXT_PARAM_STR1 + 1, c.tag}})
                   : name.c_str();
        EXPECT_EQ(std::u16string(view->DisplayName()), std::u16string(want));
    }
}

// A highlighted player's nameplate carries its title tier, in the nameplate
// colour at three quarters, away from game maps only.
TEST_F(AvCharMark, AHighlightedPlayerShowsItsTitleAwayFromGameMaps) {
    CharCliSetTitleTierName(3, u"Champion");
    CharCliSetPlayerTitleTier(7, 3);
    MissionCliSetMapKind(0);
    AvMapInit();
    CAvChar* own = Make(1, 0, 7);
    own->m_charFlags |= AV_CHAR_FLAG_OWN;
    AvNameplate plate;
    AvHighlight highlight;
    own->GetNameplate(&plate, &highlight);
    EXPECT_EQ(plate.color, 0xff40ff40u);
    ASSERT_NE(highlight.text, nullptr);
    EXPECT_EQ(std::u16string(highlight.text), u"Champion");
    EXPECT_EQ(highlight.color, 0xff30bf30u);
    EXPECT_EQ(highlight.last, 0u);
    CAvChar* untitled = Make(1, 0, 8);
    untitled->GetNameplate(&plate, &highlight);
    EXPECT_EQ(highlight.text, nullptr);
    MissionCliSetMapKind(1);
    AvMapInit();
    own->GetNameplate(&plate, &highlight);
    EXPECT_EQ(highlight.text, nullptr) << "no titles on game maps";
}

// A shown nameplate is sent again when the colours are refreshed and when
// the character dies (its text changes); a hidden one is not.
TEST_F(AvCharMark, TheNameplateIsSentAgainWhenItsColoursOrTextChange) {
    MissionCliSetMapKind(1);
    AvMapInit();
    CAvChar* view = Make(3, 0);
    view->SetState(AV_STATE_DRAWN, true);
    view->RefreshColours();
    EXPECT_TRUE(g_avHeard.empty()) << "not shown";
    view->SetState(AV_STATE_SELECTED, true);
    ASSERT_EQ(g_avHeard.size(), 1u);
    EXPECT_EQ(g_avHeard[0].msgId, UI_MSG_AGENT_NAME);
    const std::u16string alive(g_avHeard[0].plate.text);
    view->RefreshColours();
    ASSERT_EQ(g_avHeard.size(), 2u);
    EXPECT_EQ(g_avHeard[1].msgId, UI_MSG_AGENT_NAME_UPDATE);
    EXPECT_EQ(g_avHeard[1].plate.style, -5);
    EXPECT_EQ(g_avHeard[1].plate.color, 0xffff0000u);
    view->RunDeath();
    ASSERT_GE(g_avHeard.size(), 3u);
    EXPECT_EQ(g_avHeard.back().msgId, UI_MSG_AGENT_NAME_UPDATE);
    EXPECT_EQ(g_avHeard.back().plate.color, 0xffa0a0a0u);
    EXPECT_NE(std::u16string(g_avHeard.back().plate.text), alive) << "the dead text";
}

// The marker goes into the draw list of a hurt or marked character on a
// game map: the bar built for its fraction and highlight, and the pointer
// over a selected one; nothing on an outpost or at full health unmarked.
TEST_F(AvCharMark, TheBarAndThePointerAreDrawnWhenWanted) {
    MissionCliSetMapKind(1);
    AvMapInit();
    AvCharInit();  // the art every marker shares
    AvSetCamera({100, -400, -300}, {100, 100, 0});
    CAvChar* view = Make(3, 0);
    auto draw = [&] {
        CArray<HGrModel> list;
        view->DrawMarker(&list);
        const unsigned count = list.Count();
        for (HGrModel model : list)
            HandleClose(model);
        return count;
    };
    auto barIs = [&](float fraction, bool highlighted) {
        AvMarkerVertex want[AV_CHAR_BAR_VERTICES];
        AvCharBuildMarkerBar(fraction, highlighted, want);
        const CIGrDynaset* set = IGrDynasetFromHandle(view->m_marker.set);
        return set && set->m_vertexCount == AV_CHAR_BAR_VERTICES && set->GetIndexCount() == AV_CHAR_BAR_INDICES &&
               std::memcmp(set->m_vertices.Ptr(), want, sizeof want) == 0;
    };
    view->m_barFraction = -1;
    EXPECT_EQ(draw(), 0u) << "full health, not marked";
    view->m_barFraction = 0.5f;
    EXPECT_EQ(draw(), 1u) << "hurt: the bar";
    EXPECT_TRUE(barIs(0.5f, false));
    view->SetState(AV_STATE_SELECTED, true);
    EXPECT_EQ(draw(), 2u) << "selected: the bar and the pointer";
    EXPECT_TRUE(barIs(0.5f, true));
    view->m_barFraction = 0.25f;
    EXPECT_EQ(draw(), 2u);
    EXPECT_TRUE(barIs(0.25f, true));
    MissionCliSetMapKind(0);
    AvMapInit();
    EXPECT_EQ(draw(), 0u) << "not on an outpost";
}
