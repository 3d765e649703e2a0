#include "engine/model/mdlanim.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

struct MdlAnimCase {
    const char* what;
    uint32_t flags;
    uint32_t start, end, loop;
    int32_t from, dt;
    int32_t to;
    bool changed;
    std::vector<ModelSeqInterval> fired;
};

}  // namespace

// A slot's time inside the sequence moves and fires what it passed; a
// looping sequence wraps to P = S + L (E itself to P, a negative step from
// the end back), firing the end's stretch and then the restart's; a held
// one stops at E and fires once; a frozen one stays; one of no length
// never changes the pose; a loop offset that reaches the length loops from
// the start.
TEST(MdlAnim, MdlAnimSlotTimesLoopHoldAndFreeze) {
    const MdlAnimCase cases[] = {
        {"inside", 0, 1000, 5000, 1000, 1000, 500, 1500, true, {{1000, 1500}}},
        {"wrap past the end", 0, 1000, 5000, 1000, 4900, 300, 2200, true, {{4900, 5000}, {2000, 2200}}},
        {"onto the end", 0, 1000, 5000, 1000, 4900, 100, 2000, true, {{4900, 5000}, {2000, 2000}}},
        {"backwards before the start", 0, 1000, 5000, 1000, 1100, -200, 3900, true, {{1100, 5000}, {2000, 3900}}},
        {"held to the end", MODEL_PLAY_HOLD, 1000, 5000, 1000, 4900, 300, 5000, true, {{4900, 5000}}},
        {"held at the end", MODEL_PLAY_HOLD, 1000, 5000, 1000, 5000, 100, 5000, false, {}},
        {"frozen", MODEL_PLAY_FROZEN, 1000, 5000, 1000, 4900, 300, 4900, true, {}},
        {"no length", 0, 1000, 1000, 0, 1000, 300, 1300, false, {}},
        {"loop offset of the whole length", 0, 1000, 5000, 4000, 4900, 300, 1200, true, {{4900, 5000}, {1000, 1200}}},
        {"loop offset past the length", 0, 1000, 5000, 9000, 4900, 300, 1200, true, {{4900, 5000}, {1000, 1200}}},
        {"many spans at once", 0, 1000, 5000, 1000, 4900, 300 + 3 * 3000, 2200, true, {{4900, 5000}, {2000, 2200}}},
    };
    for (const MdlAnimCase& c : cases) {
        ModelSequence seq{};
        seq.start = c.start;
        seq.end = c.end;
        seq.loopOffset = c.loop;
        int32_t time = c.from;
        ModelSeqInterval fired[2];
        unsigned count = 9;
        EXPECT_EQ(ModelSeqAdvanceTime(c.flags, seq, c.dt, &time, fired, &count), c.changed) << c.what;
        EXPECT_EQ(time, c.to) << c.what;
        ASSERT_EQ(count, c.fired.size()) << c.what;
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(fired[i].a, c.fired[i].a) << c.what;
            EXPECT_EQ(fired[i].b, c.fired[i].b) << c.what;
        }
    }
}

namespace {

class MdlAnimEvents : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
    }
    void TearDown() override {
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    MdlTestArchive m_archive;
};

}  // namespace

// A wrap passes the sound events of the end's stretch and then of the
// restart's (found among the sequence's own events, times from its start),
// then the spawn events of both stretches (absolute times); an instance
// made without sounds passes only the spawns.
TEST_F(MdlAnimEvents, MdlAnimEventsOfAWrapInOrder) {
    const std::u16string name = MdlTestPutArchive(0x6001, MdlTestGenerate(R"({
        "soundPaths": ["a.wav"], "spawnNames": ["b.mdl"],
        "skeleton": {"sequences": [{"id": 1, "start": 1000, "end": 5000, "loop": 1000},
                                   {"id": 2, "start": 6000, "end": 7000}],
                     "sounds": {"effects": [{"seq": 0, "path": 0, "order": 50}, {"seq": 0, "path": 0, "order": 1100},
                                            {"seq": 0, "path": 0, "order": 3950}, {"seq": 1, "path": 0, "order": 10}]},
                     "spawn": [[1050, 0, 0], [2100, 0, 0], [4950, 0, 0]]}})"));
    for (const uint32_t flags : {0u, uint32_t(MODEL_FLAG_NO_BUILD_SOUNDS)}) {
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, flags, nullptr);
        ModelInstance* m = ModelFromHandle(model);
        ASSERT_EQ(m->m_skel->m_sequences.Count(), 2u);
        ASSERT_EQ(m->m_skel->m_soundEffectCount, 4u);
        ModelSequenceSlot slot{0, 4900, &m->m_skel->m_sequences[0]};
        ModelSeqEvents events;
        EXPECT_TRUE(ModelSeqSlotAdvance(m, &slot, 300, &events));
        EXPECT_EQ(slot.time, 2200);
        const std::vector<uint32_t> sounds(events.sounds.begin(), events.sounds.end());
        const std::vector<uint32_t> spawns(events.spawns.begin(), events.spawns.end());
        EXPECT_EQ(sounds, flags ? std::vector<uint32_t>{} : (std::vector<uint32_t>{2, 1})) << flags;
        EXPECT_EQ(spawns, (std::vector<uint32_t>{2, 1})) << flags;
        EXPECT_EQ(events.spawnFile, m->m_skel);
        HandleClose(model);
    }
}

// The seam cross-fade: a loop of 20000 ticks has none, one of 20001 blends
// with the pose at its other end, weight 0.25 at 5000 ticks after the start
// (and near the end from its start); a timed blend ramps in and out over
// its time and then ends; a deformer on a held sequence leaves in the frame
// after its end.
TEST_F(MdlAnimEvents, MdlAnimUpdateBlendsSeamsAndDeformers) {
    const std::u16string name = MdlTestPutArchive(0x6002, MdlTestGenerate(R"({
        "skeleton": {"sequences": [{"id": 1, "start": 1000, "end": 21000},
                                   {"id": 2, "start": 1000, "end": 21001},
                                   {"id": 3, "start": 0, "end": 1000}]}})"));
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_EQ(m->m_skel->m_sequences.Count(), 3u);
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    struct Case {
        unsigned seq;
        int32_t from, dt;
        float w;
        int32_t blendTime;  // the blend slot's time, -1 for none
    };
    const Case cases[] = {
        {0, 5000, 1000, 0, -1},          // 20000 long: no seam
        {1, 5000, 1000, 0.25f, 21001},   // 5000 after the start
        {1, 19000, 1000, 0.44995f, 1000},  // 1001 before the end
        {1, 11000, 0, 0, -1},            // the middle
    };
    for (const Case& c : cases) {
        m->m_current = {0, c.from, &seqs[c.seq]};
        m->m_blend = {};
        m->m_blendTime = 0;
        EXPECT_FLOAT_EQ(ModelSeqUpdate(m, c.dt, nullptr), c.w) << c.seq << " " << c.from;
        EXPECT_EQ(m->m_blend.sequence ? m->m_blend.time : -1, c.blendTime) << c.seq << " " << c.from;
    }

    // A timed blend of 1000 ticks, ramps of 200: rising, full, falling,
    // then over (the current loop keeps off its seam).
    m->m_current = {MODEL_PLAY_NO_SEAM, 11000, &seqs[1]};
    m->m_blend = {0, 0, &seqs[2]};
    m->m_flags |= MODEL_FLAG_BLENDING;
    m->m_blendElapsed = 0;
    m->m_blendTime = 1000;
    m->m_rampInTime = m->m_rampOutTime = 200;
    m->m_blendRatio = 0.5f;
    const struct {
        int32_t dt;
        float w;
    } steps[] = {{100, 0.25f}, {300, 0.5f}, {300, 0.5f}, {200, 0.25f}, {100, 0}};
    for (const auto& step : steps)
        EXPECT_FLOAT_EQ(ModelSeqUpdate(m, step.dt, nullptr), step.w) << m->m_blendElapsed;
    EXPECT_EQ(m->m_flags & MODEL_FLAG_BLENDING, 0u);
    EXPECT_EQ(m->m_blendTime, 0);

    // A held deformer: advancing onto its end still changes the pose; the
    // next frame it goes.
    m->m_current = {MODEL_PLAY_FROZEN, 11000, &seqs[1]};
    m->m_deformers.Add({{MODEL_PLAY_HOLD, 900, &seqs[2]}, 1, 1.0f});
    m->m_deformers.Add({{0, 0, &seqs[2]}, 2, 1.0f});
    ModelSeqUpdate(m, 200, nullptr);
    ASSERT_EQ(m->m_deformers.Count(), 2u);
    EXPECT_EQ(m->m_deformers[0].slot.time, 1000);
    ModelSeqUpdate(m, 200, nullptr);
    ASSERT_EQ(m->m_deformers.Count(), 1u);
    EXPECT_EQ(m->m_deformers[0].bone, 2u);
    HandleClose(model);
}

namespace {

// A bone's key block: the three counts, then translation, rotation and
// scale keys, each track's times before its values.
struct MdlAnimBone {
    std::vector<uint8_t> block;
    ModelBoneTrack track{};

    MdlAnimBone(CVector3 pivot, const std::vector<std::vector<float>>& translations,
                const std::vector<std::vector<float>>& rotations, const std::vector<std::vector<float>>& scales) {
        const std::vector<std::vector<float>>* tracks[3] = {&translations, &rotations, &scales};
        for (auto* t : tracks)
            Put16(uint16_t(t->size()));
        for (auto* t : tracks) {
            for (size_t i = 0; i < t->size(); ++i)
                Put32(uint32_t(i * 100));
            for (const auto& v : *t)
                for (float f : v) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    Put32(bits);
                }
        }
        track.pivot[0] = pivot.x, track.pivot[1] = pivot.y, track.pivot[2] = pivot.z;
        for (unsigned i = 0; i < 3; ++i)
            track.keyCounts[i] = uint16_t(tracks[i]->size());
        track.keys = block.data();
    }
    void Put16(uint16_t v) {
        block.push_back(uint8_t(v));
        block.push_back(uint8_t(v >> 8));
    }
    void Put32(uint32_t v) {
        for (unsigned b = 0; b < 4; ++b)
            block.push_back(uint8_t(v >> (8 * b)));
    }
};

CVector3 MdlAnimThroughWorld(CVector3 p) {
    GrTransformPoints(GR_TRANSFORM_WORLD, 0, 1, &p);
    return p;
}

}  // namespace

// One bone: a point is scaled, rotated, then moved to the pivot plus the
// translation (T(pivot + t) x R x S, checked point by point); two records blend translations by
// weight (0.25 of (4, 0, 0) and (8, 0, 0) is pivot + (5, 0, 0)) and
// rotations along the arc, a record without rotation keys counting as none.
TEST_F(MdlAnimEvents, MdlAnimBonesPoseTheirLocalTransform) {
    const float s = std::sqrt(0.5f);
    const MdlAnimBone turned({1, 0, 0}, {{0, 0, 0}, {0, 4, 0}}, {{0, 0, s, s}, {0, 0, s, s}},
                             {{2, 1, 1}, {2, 1, 1}});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    ModelPoseBone(turned.track, 50);
    const CVector3 x = MdlAnimThroughWorld({1, 0, 0}), y = MdlAnimThroughWorld({0, 1, 0});
    // The rows are scipy's rotation transposed: the quaternion of 90 degrees
    // about z turns x to -y and y to x here. (1, 0, 0): (2, 0, 0), then
    // (0, -2, 0), then + (1, 2, 0); (0, 1, 0): (1, 0, 0), then + (1, 2, 0).
    EXPECT_NEAR(x.x, 1, 1e-5);
    EXPECT_NEAR(x.y, 0, 1e-5);
    EXPECT_NEAR(y.x, 2, 1e-5);
    EXPECT_NEAR(y.y, 2, 1e-5);

    const MdlAnimBone near({1, 1, 1}, {{4, 0, 0}, {4, 0, 0}}, {}, {});
    const MdlAnimBone far({9, 9, 9}, {{8, 0, 0}, {8, 0, 0}}, {}, {});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    ModelPoseBoneBlend(near.track, 0, far.track, 0, 0.25f);
    const CVector3 o = MdlAnimThroughWorld({0, 0, 0});
    EXPECT_FLOAT_EQ(o.x, 6);  // the first record's pivot (1, 1, 1) + (5, 0, 0)
    EXPECT_FLOAT_EQ(o.y, 1);
    EXPECT_FLOAT_EQ(o.z, 1);

    const MdlAnimBone plain({0, 0, 0}, {}, {}, {});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    ModelPoseBoneBlend(plain.track, 0, turned.track, 0, 0.5f);
    const CVector3 half = MdlAnimThroughWorld({1, 0, 0});
    // Half way to 90 degrees, translated by half of (0, 0, 0) and the
    // scale mixed half way to 2 along x.
    EXPECT_NEAR(half.x, 1.5f * std::cos(0.785398f), 1e-3);
    EXPECT_NEAR(half.y, -1.5f * std::sin(0.785398f), 1e-3);
}

// An animated light takes its tracks with keys at the sequence time (the
// colour's bytes and the intensity half way, the far distance) and keeps
// its record's near distance.
TEST_F(MdlAnimEvents, MdlAnimLightsFollowTheirTracks) {
    const std::u16string name = MdlTestPutArchive(0x6003, MdlTestGenerate(R"({
        "skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0}, "texturePaths": ["a.dds"],
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]],
                                  "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
                     "layered": [{"layers": [{"op": 1}]}],
                     "lights": [[16711680, 1.0, 10.0, 200.0, 0, 0, 0]],
                     "lightAnims": [{"light": 1, "color": [[0.0, 0, 0, 200], [0.002, 0, 0, 100]],
                                     "intensity": [[0.0, 1.0], [0.002, 3.0]],
                                     "far": [[0.0, 100.0], [0.002, 300.0]]}]}})"));
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    ModelInstance* m = ModelFromHandle(model);
    if (!ModelIsBuilt(model) || m->m_lights.Count() != 1) {
        ADD_FAILURE() << "unbuilt";
        HandleClose(model);
        return;
    }
    ModelAnimateLights(m, 100);
    const GrTestLight light = GrTestLightInfo(m->m_lights[0]);
    // Blue, green, red: red 150 at intensity 2.
    EXPECT_FLOAT_EQ(light.color[0], 0);
    EXPECT_FLOAT_EQ(light.color[1], 0);
    EXPECT_FLOAT_EQ(light.color[2], 150 * 2.0f / 255);
    EXPECT_FLOAT_EQ(light.nearDistance, 10);
    EXPECT_FLOAT_EQ(light.farDistance, 200);
    HandleClose(model);
}
