// The character view's life and look: what creation takes from the record
// and the class (dead, level, pose), what destruction leaves behind (party
// members keep their record), the composite and model it builds, the held
// items' classes, water, fade, glow, voice and lip sync.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/modeltest.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/composite/composite.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "testing/testing.h"

namespace {

struct DeformerCall {
    uint32_t seqId;
    float weight;
    bool operator==(const DeformerCall&) const = default;
};
std::vector<DeformerCall> g_deformers;
void RecordDeformer(HModel, uint32_t seqId, float weight) {
    g_deformers.push_back({seqId, weight});
}
void IgnorePlayIndex(HModel, unsigned, uint32_t) {}
void IgnorePlayId(HModel, uint32_t, uint32_t) {}
const ModelTestSequenceCalls kDeformerCalls = {&IgnorePlayIndex, &IgnorePlayId, &RecordDeformer, nullptr};

class AvCharView : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
        ItemCliResetRecords();
        SndTestReset();
        CompositeSetControlledPlayer(nullptr);
        ModelTestSetSequenceCalls(&kDeformerCalls);
        g_deformers.clear();
        m_composites = CompositeGetCount();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ModelTestSetSequenceCalls(nullptr);
        ManagerTestReset();
        CompositeSetControlledPlayer(nullptr);
        EXPECT_EQ(CompositeGetCount(), m_composites);
        ItemCliResetRecords();
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
        SndTestReset();
        AvViews::TearDown();
    }
    static CAvChar* Create(uint32_t agent, uint32_t classId = 0x20000001, uint32_t playerId = 0) {
        MakeAgent(agent, 100, 100);
        if (playerId)
            AvCreatePlayerChar(agent, classId, playerId);
        else
            AvCreateChar(agent, classId);
        return AvCharFind(agent);
    }
    static void PutItem(uint32_t id, uint8_t type, bool hasColor = false, uint32_t color = 0,
                        uint32_t viewValue = 0) {
        ItemCliTestItem r = {};
        r.data.fileId = 0x1000 + id;
        r.data.type = type;
        r.hasColor = hasColor;
        r.color = color;
        r.viewValue = viewValue;
        ItemCliTestPutItem(id, r);
    }
    LogQueueNode* m_log = nullptr;
    unsigned m_composites = 0;
};

}  // namespace

TEST_F(AvCharView, AViewStandsAsItsCompositesModelAndLeavesNothingBehind) {
    CAvChar* npc = Create(4);
    ASSERT_NE(npc, nullptr);
    EXPECT_NE(npc->m_composite, nullptr);
    EXPECT_NE(npc->GetModel(), nullptr);
    EXPECT_NE(npc->GetAnimData(), nullptr);
    EXPECT_EQ(npc->m_animation, unsigned(AV_CHAR_ANIM_IDLE));
    EXPECT_EQ(npc->m_weaponClass, 0);
    EXPECT_EQ(npc->m_heldTypes[0], AV_CHAR_ITEM_TYPE_NONE);
    EXPECT_EQ(npc->CountTriggers(AV_CHAR_TRIGGER_FIDGET), 1u);
    // Only the own character's composite is the controlled player's.
    CompositeSetControlledPlayer(nullptr);
    CompositeSummary out;
    Create(5, 0x30000005, 5);
    EXPECT_EQ(CompositeGetSummary(0, &out), 0);
    MissionCliCtx().playerId = 6;
    CAvChar* own = Create(6, 0x30000006, 6);
    EXPECT_TRUE(own->m_charFlags & AV_CHAR_FLAG_OWN);
    EXPECT_EQ(CompositeGetSummary(0, &out), 1);

    // A player with composite data takes its visible equipment entries;
    // one whose file is 0 is server data that makes nothing.
    CharCliCharRecord& record = CharCliCharRecordAt(7);
    record.summary = 0x1234;
    record.equipItem[0] = 0x00000501;
    record.equipItem[2] = 0x00070502;
    record.equipItem[3] = 0x00090000;
    TestLogRead(m_log);
    Create(7, 0x30000007, 7);
    // The composite is told of each (parts the catalogue lacks are logged).
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"composite id 1281 is no part"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"composite id 1282 is no part"));
    unsigned worn = 0;
    for (const auto& line : lines)
        worn += line.second.find(u"is no part of the catalogue") != std::u16string::npos;
    EXPECT_EQ(worn, 2u);

    ManagerTestReset();  // the fixture's teardown checks composites and models
}

TEST_F(AvCharView, CreatedDeadLiesInTheDeadPoseAndPartyMembersKeepTheirRecord) {
    AvCharDataSetStatusA(8, CHAR_STATUS_DEAD, false);
    AvCharDataSetGuild(8, 3);
    AvCharDataSetPose(8, 2);
    CAvChar* dead = Create(8);
    EXPECT_TRUE(dead->IsDead());
    EXPECT_EQ(dead->m_animation, unsigned(AV_CHAR_ANIM_DEAD));
    EXPECT_TRUE(dead->GetState() & AV_STATE_GROUND_ALIGN);
    // Not a party member: the record goes back to neutral, pose kept.
    AvRemoveChar(8);
    const CCharData* left = AvCharDataGet(8);
    EXPECT_EQ(left->status, 0u);
    EXPECT_EQ(left->guild, 0u);
    EXPECT_EQ(left->level, 255);
    EXPECT_EQ(left->pose, 2);

    AvCharDataSetGuild(9, 3);
    CAvChar* member = Create(9);
    member->m_charFlags |= AV_CHAR_FLAG_PARTY;
    AvRemoveChar(9);
    EXPECT_EQ(AvCharDataGet(9)->guild, 3u);
}

TEST_F(AvCharView, TheClassLevelFillsAnUnreportedLevelOnly) {
    CharCliNpcRecordAt(3).summary.defaultLevel = 12;
    const uint32_t classId = CHAR_CLASS_MONSTER_BASE + 3;
    Create(10, classId);
    EXPECT_EQ(AvCharGetLevel(10), 12);
    AvCharSetLevelNow(11, 30);
    Create(11, classId);
    EXPECT_EQ(AvCharFind(11)->m_dataVisible.level, 30);
}

// A composite's scale from model data: inside 0.05..20 (both ends out) it
// stands, else it is logged and taken as 1.
TEST_F(AvCharView, ACompositeScaleOutOfRangeIsTakenAsOne) {
    const struct {
        float scale, want;
        bool logged;
    } cases[] = {{0.06f, 0.06f, false}, {19.5f, 19.5f, false}, {0.05f, 1, true},
                 {20, 1, true},         {-2, 1, true},         {NAN, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        LogQueueNode* log = LogQueueOpen(0);
        const float got = AvCharCheckedScale(4, c.scale);
        const bool logged = TestLogHas(TestLogRead(log), 2, u"(AgentId=4) composite scale");
        LogQueueClose(log);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(logged, c.logged);
    }
}

TEST_F(AvCharView, HeldItemsGiveTheWeaponAndSoundClassOfTheTable) {
    struct Case {
        uint32_t main, off, viewValue, color;
        uint8_t weaponClass, soundClass;
    };
    const Case cases[] = {
        {2, 46, 0, 14, 2, 2},   {5, 46, 0, 14, 4, 1},    {6, 46, 0, 14, 6, 0},   {6, 46, 1, 14, 3, 0},
        {15, 46, 0, 14, 3, 3},  {27, 46, 0, 14, 2, 7},   {28, 46, 0, 14, 5, 0},  {42, 46, 0, 14, 5, 0},
        {32, 46, 0, 14, 9, 4},  {35, 46, 0, 14, 10, 5},  {36, 46, 0, 14, 11, 6}, {46, 46, 0, 14, 0, 0},
        {99, 46, 0, 14, 0, 0},
        // The off-hand shield, except with main types 22 and 36.
        {32, 24, 0, 14, 1, 4},  {36, 24, 0, 14, 11, 6},  {22, 24, 0, 5, 7, 13},  {46, 24, 0, 14, 1, 0},
        // Code 587 of types 22 and 26; 14 when absent.
        {22, 46, 0, 3, 7, 9},   {22, 46, 0, 4, 7, 12},   {26, 46, 0, 6, 8, 8},   {26, 46, 0, 7, 8, 10},
        {26, 46, 0, 13, 8, 10}, {26, 46, 0, 8, 8, 14},   {26, 46, 0, 11, 8, 11}, {26, 46, 0, 14, 8, 3},
        {22, 46, 0, 0, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.main << "/" << c.off << " color " << c.color);
        const AvCharHeldClass held = AvCharHeldItemClass(c.main, c.off, c.viewValue, c.color);
        EXPECT_EQ(held.weaponClass, c.weaponClass);
        EXPECT_EQ(held.soundClass, c.soundClass);
    }

    // Through the item client: an unknown id is no item, and a class change
    // while idle plays the idle again for the new class.
    CAvChar* view = Create(12);
    PutItem(40, 32);
    PutItem(41, 24);
    PutItem(42, 22, true, 8);
    PutItem(43, 6, false, 0, 1);
    const unsigned idleStarts = view->CountTriggers(AV_CHAR_TRIGGER_ANIMATION_END);
    view->SetHeldItems(40, 41);
    EXPECT_EQ(view->m_weaponClass, 1);
    EXPECT_EQ(view->m_soundClass, 4);
    EXPECT_EQ(view->m_animation, unsigned(AV_CHAR_ANIM_IDLE));
    EXPECT_EQ(view->CountTriggers(AV_CHAR_TRIGGER_ANIMATION_END), idleStarts);  // restarted, not added
    view->SetHeldItems(42, 0);
    EXPECT_EQ(view->m_weaponClass, 7);
    EXPECT_EQ(view->m_soundClass, 14);
    view->SetHeldItems(43, 0);
    EXPECT_EQ(view->m_weaponClass, 3);
    view->SetHeldItems(777, 41);
    EXPECT_EQ(view->m_heldItems[0], 0u);
    EXPECT_EQ(view->m_heldTypes[0], AV_CHAR_ITEM_TYPE_NONE);
    EXPECT_EQ(view->m_weaponClass, 1);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"#777"));
}

TEST_F(AvCharView, FadeActsAtOnceOrOverTime) {
    CAvChar* view = Create(13);
    view->SetFade(0.5f, 0);
    EXPECT_EQ(view->GetOpacityLimit(), 127);
    EXPECT_TRUE(view->GetState() & AV_STATE_KEEP_ALPHA);
    view->SetFade(1.0f, 1000);  // 0.5 per second
    view->Update(0.25f);
    EXPECT_EQ(view->GetOpacityLimit(), int(0.625f * 255));
    view->Update(1.0f);  // past the target: clamped to it
    EXPECT_EQ(view->GetOpacityLimit(), 255);
    EXPECT_FALSE(view->GetState() & AV_STATE_KEEP_ALPHA);
}

TEST_F(AvCharView, GlowFromTheServerIsBoundedByTheTable) {
    CAvChar* view = Create(14);
    AvCharSetGlow(14, 11);
    EXPECT_FALSE(view->m_charFlags & (AV_CHAR_FLAG_GLOW | AV_CHAR_FLAG_EFFECT_10));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"glow 11"));
    AvCharSetGlow(14, 10);
    EXPECT_EQ(view->m_charFlags & (AV_CHAR_FLAG_GLOW | AV_CHAR_FLAG_EFFECT_10),
              AV_CHAR_FLAG_GLOW | AV_CHAR_FLAG_EFFECT_10);
}

TEST_F(AvCharView, AVoiceIsKeptWhilePlayingAndDrivesTheLipSyncUpToFullWeight) {
    CAvChar* player = Create(15, 0x30000015, 15);
    player->PlayVoice(SndTestPutSound(u"voice1").c_str(), 0x41 | AV_CHAR_VOICE_LIP_SYNC);
    const HSound first = player->m_voiceSound;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(SndTestGetSound(first)->flags, 0x1u | AV_CHAR_VOICE_LIP_SYNC | AV_CHAR_VOICE_PLAYER);
    EXPECT_EQ(player->m_lipSyncSound, first);
    player->PlayVoice(u"voice2", 0x1);  // dropped: the first still plays
    EXPECT_EQ(player->m_voiceSound, first);
    EXPECT_EQ(SndGetState().plays, 1u);

    SndTestSetAmplitude(first, 1.7f);
    player->Update(0.01f);
    SndTestSetAmplitude(first, 0.25f);
    player->Update(0.01f);
    SndTestKill(first);  // the voice ends: the lip sync stops with it
    player->Update(0.01f);
    EXPECT_EQ(player->m_lipSyncSound, 0u);
    EXPECT_EQ(player->m_voiceSound, 0u);
    const std::vector<DeformerCall> expected = {{AV_CHAR_LIP_SYNC_SEQUENCE, 1.0f},
                                                {AV_CHAR_LIP_SYNC_SEQUENCE, 1.0f},
                                                {AV_CHAR_LIP_SYNC_SEQUENCE, 0.25f},
                                                {AV_CHAR_LIP_SYNC_SEQUENCE, 0.0f}};
    EXPECT_EQ(g_deformers, expected);

    // An NPC's voice has no player flag; the next one plays once the last ended.
    CAvChar* npc = Create(16);
    AvCharPlayVoice(16, "123", 0x41);
    EXPECT_EQ(SndTestGetSound(npc->m_voiceSound)->flags, 0x1u);
    EXPECT_EQ(npc->m_lipSyncSound, 0u);
    const HSound voice = npc->m_voiceSound;
    AvCharStartLipSync(16, voice);
    AvCharStopLipSync(16);
    EXPECT_FALSE(SndIsPlaying(voice));
    npc->PlayVoice(u"again", 0x1);
    EXPECT_NE(npc->m_voiceSound, voice);
}

TEST_F(AvCharView, WaterSetsOnlyTheWaterBitsOfACharacterNotControlled) {
    EXPECT_EQ(MapGetWaterLevel(), INFINITY) << "no map: nothing is under water";
    LoadMap();
    const float water = MapGetWaterLevel();
    ASSERT_TRUE(std::isfinite(water));
    CAvChar* view = Create(17);
    struct Case {
        float depth;  // below the surface (z grows downwards)
        uint32_t bits;
    };
    const Case cases[] = {
        {10, AV_CHAR_FLAG_IN_WATER}, {30, AV_CHAR_FLAG_IN_WATER | AV_CHAR_FLAG_SUBMERGED},
        {24, AV_CHAR_FLAG_IN_WATER}, {0, 0}, {-50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const uint32_t others = view->m_charFlags & ~(AV_CHAR_FLAG_IN_WATER | AV_CHAR_FLAG_SUBMERGED);
        view->m_position.z = water + c.depth;  // the agent stands still: the view keeps its z
        view->Update(0.01f);
        EXPECT_EQ(view->m_charFlags & (AV_CHAR_FLAG_IN_WATER | AV_CHAR_FLAG_SUBMERGED), c.bits);
        EXPECT_EQ(view->m_charFlags & ~(AV_CHAR_FLAG_IN_WATER | AV_CHAR_FLAG_SUBMERGED), others);
    }
    ManagerTestReset();
    UnloadMap();
}

// The reports that show at once land in the record and in what the view
// shows; the guild only in the record.
TEST_F(AvCharView, WritesThatShowAtOnceReachTheRecordAndTheView) {
    CAvChar* view = Create(18);
    AvCharSetProfessions(18, 3, 4);
    AvCharSetLevelNow(18, 17);
    AvCharSetPose(18, 2);
    AvCharSetTeamColor(18, 5);
    AvCharSetStatValue(18, AV_CHAR_STAT_HEALTH, 0.25f);
    AvCharSetAffiliation(18, 9);
    AvCharWriteAffiliation(18, 9);
    const CCharData* record = AvCharDataGet(18);
    const CCharData* visible = &view->m_dataVisible;
    for (const CCharData* data : {record, visible}) {
        EXPECT_EQ(data->primary, 3);
        EXPECT_EQ(data->secondary, 4);
        EXPECT_EQ(data->level, 17);
        EXPECT_EQ(data->pose, 2);
        EXPECT_EQ(data->teamColour, 5);
        EXPECT_EQ(data->stats[AV_CHAR_STAT_HEALTH].value, 0.25f);
    }
    EXPECT_EQ(record->guild, 9u);
    EXPECT_EQ(view->m_dataVisible.guild, 0u);
    // What the view shows drives its marker bar: hidden at full health.
    view->Update(0.01f);
    EXPECT_EQ(view->m_barFraction, 0.25f);
    AvCharSetStatValue(18, AV_CHAR_STAT_HEALTH, 1.0f);
    view->Update(0.01f);
    EXPECT_EQ(view->m_barFraction, -1.0f);
}

// Items bound to a character show when it leaves dead; a living owner's
// leave keeps them hidden.
TEST_F(AvCharView, BoundItemsShowWhenADeadOwnerLeaves) {
    Create(19);
    Create(21);
    AvBindItem(20, 19);
    AvBindItem(22, 21);
    for (uint32_t item : {20u, 22u}) {
        MakeAgent(item, 150, 150);
        AvCreateItem(item, 31);
    }
    AvCharFind(19)->m_charFlags |= AV_CHAR_FLAG_DEAD;
    AvRemoveChar(19);
    AvRemoveChar(21);
    EXPECT_TRUE(AvItemFind(20)->GetState() & AV_STATE_ACTIVE);
    EXPECT_FALSE(AvItemFind(22)->GetState() & AV_STATE_ACTIVE);
    EXPECT_EQ(AvCharCountBoundItems(19), 0u);
    EXPECT_EQ(AvCharCountBoundItems(21), 1u);
}
