#include <vector>

#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/mission/missioncli.h"
#include "testing/testing.h"

namespace {

class AvCharMark : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
    }
    void TearDown() override {
        ManagerTestReset();
        CharCliResetRecords();
        AvViews::TearDown();
    }
    // A character of class (player record classIndex) with the class flags
    // given; a player's when playerId is set.
    CAvChar* Make(uint8_t allegiance, uint32_t classFlags, uint32_t playerId = 0, bool dead = false) {
        const uint32_t id = m_next++;
        CharCliPlayerRecordAt(id).summary.flags = classFlags;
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
    EXPECT_EQ(other->MarkerColor(false), 0xff6060ffu);
    CAvChar* own = Make(1, 0, 8);
    own->m_charFlags |= AV_CHAR_FLAG_OWN;
    EXPECT_EQ(own->MarkerColor(false), 0xff40ff40u);
}
