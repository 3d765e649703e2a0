// Ghosts: how long they last by their duration and their end, following and
// facing agents (and keeping their place when the agent goes), the water
// effects listed per agent, and the trigger types they take.
#include "qv/agentview/avghost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avtest.h"
#include "qv/const/constcolor.h"
#include "testing/testing.h"

namespace {

class AvGhostTest : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        // Sequence 4 of 1 s, then sequence 8 of 0.75 s.
        m_file = MdlTestPutArchive(0x4411, MdlTestGenerate(R"({"skeleton": {
            "sequences": [{"id": 4, "end": 100000}, {"id": 8, "end": 75000}]}})"));
        // A ghost is made only of a model file at hand: the preload reads it.
        ASSERT_TRUE(TestAwait([this] { return ModelPreload(m_file.c_str()) != 0; }));
    }
    void TearDown() override {
        AvGhostShutdown();
        for (HModel model : m_open)
            HandleClose(model);
        AvTestReset();  // the views let their models go
        ModelPreloadClear();
        // The model files' drawing goes with them.
        ModelTestReset();
        m_archive.Close();
        AvViews::TearDown();
    }
    AvGhost* Make(uint32_t seqId, float duration, uint32_t flags = 0, CVector3 at = {10, 20, 30}) {
        return AvGhostCreate(m_file.c_str(), seqId, duration, at, flags);
    }
    // A frame: the triggers, then the ghosts' update.
    static void Frame(float seconds) {
        AvTriggerUpdate(seconds);
        CArray<HGrModel> list;
        AvGhostUpdate(seconds, &list);
        list.Free();
    }
    // A file of its own, preloaded, for the ghosts that need more than a
    // skeleton.
    static std::u16string Put(uint32_t fileId, const std::string& desc) {
        std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        EXPECT_TRUE(TestAwait([&] { return ModelPreload(name.c_str()) != 0; }));
        return name;
    }
    // A view standing at (x, y) in a model of its own that carries the
    // attachment key 50 units above its feet.
    AvTestView* ViewWithModel(uint32_t id, float x, float y) {
        if (m_viewFile.empty())
            m_viewFile = Put(0x4412, std::string(R"({"texturePaths": ["a.dds"],
                "skeleton": {"sequences": [{"id": 1, "end": 100000}],
                             "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 512}],
                             "attach": [[119, 0.0, 0.0, -50.0, 0, 0]]},
                "geometry": {"geosets": [)") + kTriangle + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
        AvTestView* view = AddView(id, AV_TYPE_CHAR, x, y);
        HModel model = ModelCreate(m_viewFile.c_str(), {x, y, 0}, MODEL_FLAG_NO_FADE, nullptr);
        m_open.push_back(model);
        view->SetModel(model);
        view->Update(0.01f);
        return view;
    }
    // The views' models animate as the character views' draw does.
    static void Animate(std::initializer_list<AvTestView*> views) {
        for (AvTestView* view : views) {
            CArray<HGrModel> list;
            ModelRender(view->GetModel(), 0.01f, &list, 0);
            list.Free();
        }
    }
    static constexpr const char* kTriangle = R"({"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]})";
    MdlTestArchive m_archive;
    std::u16string m_file;
    std::u16string m_viewFile;
    std::vector<HModel> m_open;
};

TEST_F(AvGhostTest, ADurationOfZeroLastsTheSequenceAndInfinityUntilEnded) {
    const struct {
        uint32_t seqId;
        float duration;
        float aliveAt;  // still live after this much
        float goneAt;   // removed by then (0: never)
    } cases[] = {
        {8, 0, 0.7f, 0.8f},          // the sequence's own 0.75 s
        {4, 0, 0.95f, 1.05f},        // 1 s
        {8, 2.0f, 1.9f, 2.1f},       // as given
        {99, 0, 0.95f, 1.05f},       // a missing sequence plays index 0
        {8, INFINITY, 100.0f, 0},    // until ended
    };
    for (const auto& c : cases) {
        AvTriggerResetClock();
        AvGhost* ghost = Make(c.seqId, c.duration);
        ASSERT_NE(ghost, nullptr);
        Frame(c.aliveAt);
        EXPECT_EQ(AvGhostCountLive(), 1u) << c.seqId << " " << c.duration;
        if (c.goneAt > 0) {
            Frame(c.goneAt - c.aliveAt);
            EXPECT_EQ(AvGhostCountLive(), 0u) << c.seqId << " " << c.duration;
        } else {
            AvGhostEndAfter(ghost, 0.5f);
            Frame(0.4f);
            EXPECT_EQ(AvGhostCountLive(), 1u);
            Frame(0.2f);
            EXPECT_EQ(AvGhostCountLive(), 0u);
        }
    }
    EXPECT_EQ(AvTriggerQueued(), 0u);
}

TEST_F(AvGhostTest, ARemovedGhostIsReusedAfterTheNextUpdate) {
    AvGhost* first = Make(8, INFINITY);
    unsigned ended = 0;
    static unsigned* s_ended;
    s_ended = &ended;
    first->endFunction = [](AvGhost*) { ++*s_ended; };
    AvGhostEndAfter(first, 0);
    Frame(0.01f);
    EXPECT_EQ(ended, 1u) << "the creator hears the end";
    EXPECT_EQ(first->model, nullptr) << "its model is closed";
    AvGhost* second = Make(8, INFINITY);
    EXPECT_EQ(second, first) << "the free list gives it again";
    AvGhostDestroy(second);
    AvGhost* third = Make(8, INFINITY);
    EXPECT_NE(third, first) << "a ghost removed this frame is not reused before the update";
}

TEST_F(AvGhostTest, AFollowerTracksItsAgentAndKeepsItsPlaceWhenItGoes) {
    AvTestView* view = AddView(5, AV_TYPE_CHAR, 300, 400);
    view->Update(0.01f);
    const CVector3 at = view->GetPosition();
    AvGhost* ghost = Make(8, INFINITY);
    AvGhostFollowAgent(ghost, 5);
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->position.x, at.x);
    EXPECT_FLOAT_EQ(ghost->position.y, at.y);
    EXPECT_FLOAT_EQ(ghost->position.z, at.z);
    EXPECT_FLOAT_EQ(ghost->facing.x, 1.0f);
    ManagerRemoveAgent(view);
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->position.x, at.x) << "an orphaned follower stays";
    EXPECT_FLOAT_EQ(ghost->position.y, at.y);
}

// A request for a point stands a ghost of the file there, for the duration
// asked (0: the sequence's own).
TEST_F(AvGhostTest, ARequestAtAPointStandsAGhostThere) {
    PendingGhost* request = AvCharGhostRequest(nullptr, m_file.c_str(), 8, 0, AV_GHOST_REQUEST_AT_POINT);
    request->position = {40, 50, -60};
    AvCharGhostLaunch(request);
    ASSERT_EQ(AvGhostCountLive(), 1u);
    Frame(0.7f);
    EXPECT_EQ(AvGhostCountLive(), 1u);
    Frame(0.1f);
    EXPECT_EQ(AvGhostCountLive(), 0u) << "sequence 8 lasts 0.75 s";
}

TEST_F(AvGhostTest, AFacingGhostTurnsToItsTarget) {
    AvTestView* target = AddView(6, AV_TYPE_CHAR, 10, 120);
    target->Update(0.01f);
    AvGhost* ghost = Make(8, INFINITY, 0, {10, 20, 0});
    AvGhostFaceAgent(ghost, 6);
    Frame(0.01f);
    EXPECT_NEAR(ghost->facing.x, 0.0f, 1e-6f);
    EXPECT_NEAR(ghost->facing.y, 1.0f, 1e-6f);
    AvGhostSetFacing(ghost, {-1, 0});
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->facing.x, -1.0f) << "a set facing ends the facing of the target";
    AvGhostSetFacing(ghost, {0, 0});
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->facing.x, 1.0f) << "no facing is taken as +x";
}

TEST_F(AvGhostTest, WaterEffectsAreListedPerAgentAndKeptOnTheSurface) {
    AvTestView* view = AddView(5, AV_TYPE_CHAR, 300, 400);
    view->Update(0.01f);
    EXPECT_ASSERT(Make(8, INFINITY, GHOST_FLAG_WATER_EFFECT | GHOST_FLAG_CENTER_ON_BODY),
                  "!(flags & GHOST_FLAG_CENTER_ON_BODY) || !(flags & GHOST_FLAG_WATER_EFFECT)");
    AvGhost* first = Make(8, INFINITY, GHOST_FLAG_WATER_EFFECT);
    AvGhost* second = Make(8, INFINITY, GHOST_FLAG_WATER_EFFECT);
    AvGhostFollowAgent(first, 5);
    AvGhostFollowAgent(second, 5);
    EXPECT_EQ(AvGhostFindWaterEffect(5), first);
    EXPECT_EQ(AvGhostFindWaterEffect(6), nullptr);
    Frame(0.01f);
    EXPECT_FLOAT_EQ(first->position.z, MapGetWaterLevel() - GHOST_WATER_LIFT);
    AvGhostEndAfter(first, 1.0f);
    EXPECT_EQ(AvGhostFindWaterEffect(5), second) << "an ending ripple is no longer the agent's";
    AvGhostDestroy(second);
    EXPECT_EQ(AvGhostFindWaterEffect(5), nullptr);
}

TEST_F(AvGhostTest, TriggersOfOtherTypesAreRefusedAndSequenceChangesFreeTheirActions) {
    AvGhost* ghost = Make(8, INFINITY);
    IAgentView::CTrigger* change =
        AvTriggerCreate(TRIGGER_TYPE_SEQUENCE_CHANGE, 0.1f, reinterpret_cast<uintptr_t>(ghost), ghost,
                        &AvGhostOnTrigger);
    ghost->triggers.InsertTail(change);
    IAgentView::ActionChar* action = AvActionCharAlloc();
    action->code = ACTION_GHOST_CHANGE_SEQUENCE;
    action->p[0] = 4;
    change->actions.InsertTail(action);
    Frame(0.2f);
    EXPECT_EQ(AvActionCharInUse(), 0u);
    EXPECT_EQ(AvGhostCountLive(), 1u) << "the ghost stays";

    IAgentView::CTrigger stray;
    stray.type = 3;
    stray.value = reinterpret_cast<uintptr_t>(ghost);
    EXPECT_ASSERT(AvGhostOnTrigger(&stray),
                  "trigger->GetType() == TRIGGER_TYPE_GHOST_DESTROY_START || trigger->GetType() == "
                  "TRIGGER_TYPE_GHOST_DESTROY_FINAL || trigger->GetType() == TRIGGER_TYPE_SEQUENCE_CHANGE");
}

TEST_F(AvGhostTest, ShutdownFreesGhostsWithPendingTriggersAndActions) {
    AvGhost* ghost = Make(8, 5.0f);
    IAgentView::CTrigger* change =
        AvTriggerCreate(TRIGGER_TYPE_SEQUENCE_CHANGE, 1.0f, reinterpret_cast<uintptr_t>(ghost), ghost,
                        &AvGhostOnTrigger);
    ghost->triggers.InsertTail(change);
    IAgentView::ActionChar* action = AvActionCharAlloc();
    action->code = ACTION_GHOST_CHANGE_SEQUENCE;
    change->actions.InsertTail(action);
    AvGhostShutdown();
    EXPECT_EQ(AvTriggerQueued(), 0u);
    EXPECT_EQ(AvActionCharInUse(), 0u);
    EXPECT_EQ(AvGhostCountLive(), 0u);
}

// A beam runs from the followed view to its target while both are drawn;
// with the target gone the ghost sits on the follower's attachment point.
TEST_F(AvGhostTest, ABeamFallsBackToTheAttachmentPointWhenItsTargetGoes) {
    AvTestView* from = ViewWithModel(5, 300, 400);
    AvTestView* to = ViewWithModel(6, 900, 400);
    const std::u16string beam = Put(0x4413, R"({"skeleton": {"linkKey": 119,
        "sequences": [{"id": 8, "end": 75000}]}})");
    AvGhost* ghost = AvGhostCreate(beam.c_str(), 8, INFINITY, {0, 0, 0}, 0);
    ASSERT_NE(ghost, nullptr);
    AvGhostFollowAgent(ghost, 5);
    AvGhostSetBeamTarget(ghost, 6);
    Animate({from, to});
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->position.x, from->GetPosition().x) << "a beam stands on its source";
    EXPECT_FLOAT_EQ(ghost->position.z, from->GetPosition().z);

    CVector3 point;
    ASSERT_TRUE(AvFindActionPoint(from->GetModel(), 119, &point));
    ASSERT_NE(point.z, from->GetPosition().z) << "the point must differ from the feet to tell them apart";
    ManagerRemoveAgent(to);
    Animate({from});
    Frame(0.01f);
    EXPECT_FLOAT_EQ(ghost->position.x, point.x);
    EXPECT_FLOAT_EQ(ghost->position.y, point.y);
    EXPECT_FLOAT_EQ(ghost->position.z, point.z);
}

// At its end a ghost stops emitting; particles that live on keep it until
// they die out, then it goes.
TEST_F(AvGhostTest, LivingParticlesDelayTheRemovalByTheirLife) {
    const std::u16string smoke = Put(0x4414, std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 8, "end": 100000}],
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 512}],
                     "attach": [[1, 0.0, 0.0, 0.0, 0, 0]]},
        "geometry": {"geosets": [)") + kTriangle + R"(], "layered": [{"layers": [{"op": 1}]}],
            "clouds": {"clouds": [{"material": 0, "emitters": 1, "lifetime": [1.5, 1.5]}],
                       "emitters": [{"kind": 3, "period": 0.01, "point": 0}]}}})");
    AvGhost* ghost = AvGhostCreate(smoke.c_str(), 8, 0.5f, {0, 0, 0}, 0);
    ASSERT_NE(ghost, nullptr);
    for (unsigned frame = 0; frame < 10; ++frame)
        Frame(0.05f);  // 0.5 s: particles were born, the end is due
    Frame(0.01f);
    ASSERT_EQ(AvGhostCountLive(), 1u) << "the newest particles live 1.5 s more";
    EXPECT_TRUE(ghost->flags & GHOST_FLAG_ENDING);
    Frame(1.4f);
    EXPECT_EQ(AvGhostCountLive(), 1u);
    Frame(0.15f);
    EXPECT_EQ(AvGhostCountLive(), 0u);
}

// A colour tints the model's first blit texture as the colour's record says:
// the same as adjusting a twin texture by hand, and unlike the original.
TEST_F(AvGhostTest, AColourTintsTheFirstBlitTexture) {
    AvGhost* ghost = Make(8, INFINITY);
    AvGhostSetColor(ghost, 3);  // no blit texture: nothing to tint
    auto solid = [] {
        std::vector<uint32_t> texels(16, 0xFF604020);
        uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
        return GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_ENABLE_MODIFICATION);
    };
    HGrTexture tinted = solid(), twin = solid(), plain = solid();
    ModelSetBlitTexture(ghost->model, 0, tinted);
    AvGhostSetColor(ghost, 3);
    const ConstColorRecord* record = ConstColorGetInfo(3);
    GrTextureAdjust(twin, record->c[0], record->c[1], record->c[2], record->c[3], record->c[4]);
    const std::vector<uint32_t> a = GrTestTexturePixels(tinted), b = GrTestTexturePixels(twin);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, GrTestTexturePixels(plain));
    for (HGrTexture t : {tinted, twin, plain})
        HandleClose(t);
}

}  // namespace
