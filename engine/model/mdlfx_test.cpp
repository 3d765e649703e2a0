// Effects and events of animated models: cloud emitters and their updates,
// cloths, spawned models and event sounds, over generated models.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grlightning.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/sound/snd.h"
#include "engine/sound/sndtest.h"

namespace {

// The JSON escape of an archive pseudo path.
std::string MdlFxPseudoPath(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    std::string out;
    for (unsigned i = 0; path[i]; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(path[i]));
        out += hex;
    }
    return out;
}

// Puts a sound of the tests at the archive file id.
void MdlFxPutSound(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    SndTestPutSound(path);
}

const char* const kMdlFxTriangle = R"({"material": 0, "indices": [[0, 1, 2]],
    "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]})";

class MdlFx : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        SndTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        LogQueueClose(m_log);
        ModelTestReset();
        SndTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    std::u16string Put(uint32_t fileId, const std::string& desc) {
        return MdlTestPutArchive(fileId, MdlTestGenerate(desc));
    }
    HModel Create(uint32_t fileId, const std::string& desc, const CVector3& at = {0, 0, 0}, uint32_t flags = 0) {
        const std::u16string name = Put(fileId, desc);
        HModel model = ModelCreate(name.c_str(), at, flags | MODEL_FLAG_NO_FADE, nullptr);
        m_models.push_back(model);
        return model;
    }
    void Render(HModel model, float seconds) {
        CArray<HGrModel> list;
        ModelRender(model, seconds, &list, 0);
    }
    MdlTestArchive m_archive;
    std::vector<HModel> m_models;
    LogQueueNode* m_log = nullptr;
};

// One cloud with an emitter on each of two points (one bone carries both);
// the particles would die at once, so an update only adds its seconds to
// the enabled emitters' accumulators (which start at the period).
std::string MdlFxCloudModel() {
    return std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}],
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 512}],
                     "attach": [[1, 1.0, 2.0, 3.0, 0, 0], [2, 4.0, 0.0, 0.0, 0, 0]]},
        "geometry": {"geosets": [)") +
           kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}],
            "clouds": {"clouds": [{"material": 0, "emitters": 2, "lifetime": [0.001, 0.001]}],
                       "emitters": [{"kind": 3, "period": 100.0, "point": 0},
                                    {"kind": 3, "period": 100.0, "point": 1}]}}})";
}

}  // namespace

// Short frames accumulate: three frames of 200 ticks update the cloud once,
// on the third, with 0.006 s. The emitter on a hidden point stays quiet
// while its cloud updates; the other one was placed at its point in the
// world (turned with the instance).
TEST_F(MdlFx, MdlFxCloudsStepEvery500Ticks) {
    HModel model = Create(0x6001, MdlFxCloudModel(), {10, 20, 30});
    ModelSetPosition(model, {10, 20, 30}, {1, 0, 0}, {0, 0, -1});
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TRUE(ModelIsBuilt(model));
    ASSERT_EQ(m->m_clouds.Count(), 1u);
    CIGrCloud* cloud = IGrCloudFromHandle(m->m_clouds[0].cloud);
    m->m_actionPoints[1].visible = 0;
    for (unsigned frame = 0; frame < 2; ++frame) {
        Render(model, 0.002f);
        EXPECT_FALSE(cloud->m_advanced) << frame;
        EXPECT_TRUE(m->m_flags & MODEL_FLAG_PARTICLES) << "waiting counts as alive";
    }
    Render(model, 0.002f);
    EXPECT_TRUE(cloud->m_advanced);
    EXPECT_NEAR(cloud->m_emitters[0].accumulator, 0.006f, 1e-5f);
    EXPECT_EQ(cloud->m_emitters[1].accumulator, 100.0f);
    EXPECT_EQ(m->m_cloudTicks, 0);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_PARTICLES) << "an emitter is on";

    float rows[3][4];
    ModelGetPlacementRows(m, rows);
    const float p[3] = {1, 2, 3};
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NEAR(cloud->m_emitters[0].matrix.m[k][3], rows[k][0] * p[0] + rows[k][1] * p[1] + rows[k][2] * p[2] + rows[k][3],
                    1e-4f)
            << k;

    // Both hidden and no particles: the instance stops counting as alive.
    m->m_actionPoints[0].visible = 0;
    Render(model, 0.0075f);
    EXPECT_FALSE(m->m_flags & MODEL_FLAG_PARTICLES);
    // The hide request marks the instance as showing only particles and
    // gives the longest life left; the emitters stay and emit again from a
    // visible point.
    m->m_actionPoints[0].visible = 1;
    EXPECT_EQ(ModelGetParticleLife(model, 0), 0.0f);
    EXPECT_FALSE(m->m_flags & MODEL_FLAG_PARTICLES_ONLY);
    EXPECT_EQ(ModelGetParticleLife(model, 1), 0.0f);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_PARTICLES_ONLY);
    EXPECT_EQ(cloud->m_emitters.size(), 2u);
    Render(model, 0.0075f);
    EXPECT_NEAR(cloud->m_emitters[0].accumulator, 0.0135f, 1e-4f) << "the visible point's emitter ran on";
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_PARTICLES) << "an emitter is on";
}

namespace {

std::string MdlFxClothModel(const std::string& weight, int rigidness) {
    return std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}]},
        "geometry": {"geosets": [)") +
           kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}],
            "cloths": [{"vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [10.0, 0.0, 0.0, 1.0, 0.0],
                                     [0.0, 10.0, 0.0, 0.0, 1.0], [10.0, 10.0, 0.0, 1.0, 1.0]],
                        "indices": [0, 1, 2, 1, 3, 2], "lockCount": 1, "flags": 2,
                        "transRefs": [0], "groups": [1], "vertexRefs": [0],
                        "weight": )" +
           weight + R"(, "rigidness": )" + std::to_string(rigidness) + R"(,
                        "edges0": [[0, 1, 10.0], [1, 3, 10.0], [2, 3, 10.0]]}]}})";
}

}  // namespace

// The cloth's header: rigidness 1..31 and a positive weight load; anything
// else leaves the file unbuilt.
TEST_F(MdlFx, MdlFxClothHeaderChecks) {
    struct Case {
        const char* weight;
        int rigidness;
        bool built;
    };
    const Case cases[] = {{"2.0", 1, true},  {"2.0", 31, true}, {"2.0", 0, false},
                          {"2.0", 32, false}, {"0.0", 4, false}, {"-1.0", 4, false}};
    uint32_t id = 0x6100;
    for (const Case& c : cases) {
        HModel model = Create(++id, MdlFxClothModel(c.weight, c.rigidness));
        EXPECT_EQ(ModelIsBuilt(model), c.built) << c.weight << " " << c.rigidness;
    }
}

// Weight 2 without wind pulls with (0, 0, 1960) and the header's rigidness
// as the passes: the instance's cloth moves exactly as a twin stepped by
// hand with those values does.
TEST_F(MdlFx, MdlFxClothForce) {
    const std::string desc = MdlFxClothModel("2.0", 5);
    HModel model = Create(0x6201, desc);
    HModel twin = Create(0x6202, desc);
    ASSERT_TRUE(ModelIsBuilt(model));
    ModelInstance* m = ModelFromHandle(model);
    ModelInstance* t = ModelFromHandle(twin);
    for (unsigned frame = 0; frame < 3; ++frame) {
        Render(model, 0.0125f);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrTransformTranslate(GR_TRANSFORM_WORLD, t->m_position);
        GrModelSetTransform(t->m_grModel, 0);
        GrClothUpdate(t->m_iCloths[0], 1250 * 0.00001f, 5, t->m_grModel, 1, {0, 0, 1960}, 2.0f);
    }
    CIGrCloth* a = IGrClothFromHandle(m->m_iCloths[0]);
    CIGrCloth* b = IGrClothFromHandle(t->m_iCloths[0]);
    const CVector3* pa = a->m_cps[0].Current();
    const CVector3* pb = b->m_cps[0].Current();
    bool moved = false;
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(pa[i].z, pb[i].z) << i;
        moved = moved || pa[i].z > 0.001f;
    }
    EXPECT_TRUE(moved) << "gravity pulls the free corners down (+z)";
}

namespace {

// A parent whose spawn events hang models on its point keyed 77: at 50000
// (one-shot) and, last, at the end of time (for good, at build).
std::string MdlFxSpawner(uint32_t childId, bool permanent, unsigned linkKey = 0) {
    std::string spawn = "[[50000, 0, 0]";
    if (permanent)
        spawn += ", [2147483647, 0, 0]";
    spawn += "]";
    return std::string(R"({"texturePaths": ["a.dds"], "spawnNames": [")") + MdlFxPseudoPath(childId) + R"("],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}],
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 256}],
                     "linkKey": )" + std::to_string(linkKey) + R"(,
                     "attach": [[77, 0.0, 0.0, 5.0, 0, 0]], "spawn": )" +
           spawn + R"(},
        "geometry": {"geosets": [)" + kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}]}})";
}

const std::string kMdlFxChild = std::string(R"({"texturePaths": ["a.dds"],
    "skeleton": {"sequences": [{"id": 1, "end": 20000}], "linkKey": 77},
    "geometry": {"geosets": [)") + kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}]}})";

}  // namespace

// A spawn at the end of time links at build for good; the sequence's spawn
// at 50000 links one-shot, and that child goes once its sequence has run
// out (it has no particles to wait for).
TEST_F(MdlFx, MdlFxSpawnEvents) {
    Put(0x6301, kMdlFxChild);
    HModel parent = Create(0x6300, MdlFxSpawner(0x6301, true));
    ModelInstance* p = ModelFromHandle(parent);
    ASSERT_TRUE(ModelIsBuilt(parent));
    ASSERT_TRUE(p->m_actionPoints[0].children);
    const CArray<ModelInstance*>& children = *p->m_actionPoints[0].children;
    ASSERT_EQ(children.Count(), 1u);
    EXPECT_FALSE(children[0]->m_flags & MODEL_FLAG_ONE_SHOT);
    ModelInstance* permanent = children[0];

    Render(parent, 0.4f);  // to 40000
    EXPECT_EQ(children.Count(), 1u);
    Render(parent, 0.2f);  // past 50000
    ASSERT_EQ(children.Count(), 2u);
    ModelInstance* oneShot = children[1];
    EXPECT_TRUE(oneShot->m_flags & MODEL_FLAG_ONE_SHOT);
    EXPECT_EQ(ModelGetInstanceCount(), 3u);
    // The one-shot plays the parent's sequence held: 20000 ticks, then it
    // unlinks and, with nobody holding it, goes.
    Render(parent, 0.1f);
    Render(parent, 0.15f);
    Render(parent, 0.01f);
    ASSERT_EQ(children.Count(), 1u);
    EXPECT_EQ(children[0], permanent);
    EXPECT_EQ(ModelGetInstanceCount(), 2u);
}

// A spawn name that is no archive file, in an archive model, opens nothing
// (an archive model names archive files only); a spawned model without a
// link key is closed again at once.
TEST_F(MdlFx, MdlFxSpawnNamesAreResolved) {
    const std::string childNoKey = std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "end": 20000}]},
        "geometry": {"geosets": [)") + kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}]}})";
    Put(0x6311, childNoKey);
    HModel noKey = Create(0x6310, MdlFxSpawner(0x6311, true));
    EXPECT_EQ(ModelFromHandle(noKey)->m_linkCount, 0);
    EXPECT_EQ(ModelGetInstanceCount(), 1u);

    std::string disk = MdlFxSpawner(0x6311, true);
    disk.replace(disk.find(MdlFxPseudoPath(0x6311)), MdlFxPseudoPath(0x6311).size(), "/etc/hosts");
    (void)TestLogRead(m_log);
    HModel refused = Create(0x6312, disk);
    EXPECT_EQ(ModelFromHandle(refused)->m_linkCount, 0);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"File '0x006312': refused the name '/etc/hosts'"));
    EXPECT_EQ(ModelGetInstanceCount(), 2u);
}

// A model that spawns itself at build stops after a bounded depth, logged.
TEST_F(MdlFx, MdlFxSpawnDepthBounded) {
    HModel model = Create(0x6320, MdlFxSpawner(0x6320, true, 77));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Model 0x006320: spawned models nest too deep"));
    EXPECT_EQ(ModelGetInstanceCount(), 9u);
    (void)model;
}

namespace {

// Sound events of sequence 0: at 1000 and 3000 (paths 0 and 1), offset
// (1, 2, 3) from the model.
std::string MdlFxSounder(const std::string& secondPath) {
    return std::string(R"({"texturePaths": ["a.dds"], "soundPaths": [")") + MdlFxPseudoPath(0x7001) + R"(", ")" +
           secondPath + R"("],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}],
                     "sounds": {"effects": [{"seq": 0, "order": 1000, "path": 0, "value": 0.5, "offset": [1, 2, 3]},
                                            {"seq": 0, "order": 3000, "path": 1}]}},
        "geometry": {"geosets": [)" +
           kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}]}})";
}

}  // namespace

// An event sound starts at its offset through the placement with flags
// 0x801 (and 0x2000 for creation flag 0x8), takes the instance's variables
// in id order and follows the model; a sound name the archive model may
// not use is refused.
TEST_F(MdlFx, MdlFxSoundEvents) {
    MdlFxPutSound(0x7001);
    for (const bool flag8 : {false, true}) {
        SndTestReset();
        // The listener stands by the model: the sound reaches only 50 units.
        const float near[3] = {100, 0, 0}, ahead[3] = {0, 1, 0};
        SndSetListener(near, ahead);
        HModel model = Create(0x6400 + flag8, MdlFxSounder("/tmp/x.wav"), {100, 0, 0},
                              flag8 ? uint32_t(MODEL_FLAG_EVENT_SOUND_2000) : 0u);
        ModelInstance* m = ModelFromHandle(model);
        ModelSetSoundVar(model, 9, 90);
        ModelSetSoundVar(model, 4, 40);
        Render(model, 0.02f);
        ASSERT_EQ(m->m_eventSounds.Count(), 1u);
        EXPECT_TRUE(m->m_flags & MODEL_FLAG_SOUNDS);
        const SndNullSound* s = SndTestGetSound(m->m_eventSounds[0].sound);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->flags, flag8 ? 0x2801u : 0x801u);
        EXPECT_FLOAT_EQ(s->value, 0.5f);
        float rows[3][4];
        ModelGetPlacementRows(m, rows);
        for (unsigned k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(s->position[k], rows[k][0] + 2 * rows[k][1] + 3 * rows[k][2] + rows[k][3]) << k;
        ASSERT_EQ(s->varCount, 2u);
        EXPECT_EQ(s->varIds[0], 4u);
        EXPECT_EQ(s->varIds[1], 9u);
        // It follows the model.
        ModelSetPositionOnly(model, {200, 0, 0});
        Render(model, 0.005f);
        EXPECT_FLOAT_EQ(SndTestGetSound(m->m_eventSounds[0].sound)->position[0], 201.0f);
        // The second event's name is refused: nothing more plays.
        Render(model, 0.02f);
        EXPECT_EQ(m->m_eventSounds.Count(), 1u);
        EXPECT_EQ(SndGetState().plays, 1u);
    }
}

// The same variable value twice touches no sound the second time; a new
// value reaches every sound.
TEST_F(MdlFx, MdlFxSoundVarsOnlyOnChange) {
    MdlFxPutSound(0x7001);
    MdlFxPutSound(0x7002);
    HModel model = Create(0x6410, MdlFxSounder(MdlFxPseudoPath(0x7002)));
    ModelInstance* m = ModelFromHandle(model);
    Render(model, 0.04f);
    ASSERT_EQ(m->m_eventSounds.Count(), 2u);
    ModelSetSoundVar(model, 3, 7);
    ModelSetSoundVar(model, 3, 7);
    for (const ModelBuildSound& sound : m->m_eventSounds)
        EXPECT_EQ(SndTestGetSound(sound.sound)->varCount, 1u);
    ModelSetSoundVar(model, 3, 8);
    for (const ModelBuildSound& sound : m->m_eventSounds) {
        ASSERT_EQ(SndTestGetSound(sound.sound)->varCount, 2u);
        EXPECT_EQ(SndTestGetSound(sound.sound)->varValues[1], 8.0f);
    }
    ASSERT_EQ(m->m_soundVars.Count(), 1u);
}

// Of three event sounds whose first has ended (or never started), the move
// leaves the third in the first place, then the second; with none left
// playing the instance no longer has sounds.
TEST_F(MdlFx, MdlFxSoundsEndedAreDropped) {
    HModel model = Create(0x6420, MdlFxSounder(MdlFxPseudoPath(0x7002)));
    ModelInstance* m = ModelFromHandle(model);
    const float at[3] = {0, 0, 0};
    const std::u16string a = SndTestPutSound(u"a"), b = SndTestPutSound(u"b"), c = SndTestPutSound(u"c");
    for (const bool failFirst : {false, true}) {
        m->m_eventSounds.SetCount(0);
        SndTestSetPlayFails(failFirst);
        const HSound first = SndPlay3d(a.c_str(), 0x801, at, 1);
        SndTestSetPlayFails(false);
        const HSound second = SndPlay3d(b.c_str(), 0x801, at, 1);
        const HSound third = SndPlay3d(c.c_str(), 0x801, at, 1);
        m->m_eventSounds.Add({first, {0, 0, 0}});
        m->m_eventSounds.Add({second, {0, 0, 0}});
        m->m_eventSounds.Add({third, {0, 0, 0}});
        if (!failFirst)
            SndTestKill(first);
        ModelUpdateSounds(m);
        ASSERT_EQ(m->m_eventSounds.Count(), 2u) << failFirst;
        EXPECT_EQ(m->m_eventSounds[0].sound, third);
        EXPECT_EQ(m->m_eventSounds[1].sound, second);
        EXPECT_TRUE(m->m_flags & MODEL_FLAG_SOUNDS);
    }
    SndTestKill(m->m_eventSounds[0].sound);
    SndTestKill(m->m_eventSounds[1].sound);
    ModelUpdateSounds(m);
    EXPECT_EQ(m->m_eventSounds.Count(), 0u);
    EXPECT_FALSE(m->m_flags & MODEL_FLAG_SOUNDS);
}

// The data set's rock lets steam rise from the vent on its top: the
// emitter sits at the vent and its particles climb (-z) from there on
// the whole (the sphere emitter scatters them around it).
TEST_F(MdlFx, MdlFxDataSetRockSteams) {
    const std::u16string name =
        MdlTestPutArchive(0x6500, TestRunReference("tools/dataset/models.py", "rock expanded"));
    HModel model = ModelCreate(name.c_str(), {1000, 2000, 0}, MODEL_FLAG_NO_FADE, nullptr);
    m_models.push_back(model);
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TRUE(ModelIsBuilt(model));
    ASSERT_EQ(m->m_clouds.Count(), 1u);
    for (unsigned frame = 0; frame < 30; ++frame)
        Render(model, 1.0f / 30);
    const CIGrCloud* cloud = IGrCloudFromHandle(m->m_clouds[0].cloud);
    ASSERT_EQ(cloud->m_emitters.size(), 1u);
    const GrMatrix& at = cloud->m_emitters[0].matrix;
    EXPECT_NEAR(at.m[0][3], 1000, 1e-3f);
    EXPECT_NEAR(at.m[1][3], 2000, 1e-3f);
    EXPECT_NEAR(at.m[2][3], -55, 1e-3f);
    ASSERT_GE(cloud->m_particleArray.size(), 5u);
    float z = 0;
    for (const GrCloudParticle& p : cloud->m_particleArray)
        z += p.position.z;
    EXPECT_LT(z / float(cloud->m_particleArray.size()), -60.0f) << "they rise";
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_PARTICLES);
}

// Lightning ends sit at their attachment points in the world; with flag
// 0x2 at the instance's two world points brought into model space, and
// with flag 0x1 a target takes only the second world point's height.
TEST_F(MdlFx, MdlFxLightningEnds) {
    auto desc = [](unsigned flags) {
        return std::string(R"({"texturePaths": ["a.dds"],
            "skeleton": {"sequences": [{"id": 1, "end": 100000}],
                         "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 512}],
                         "attach": [[1, 1.0, 2.0, 3.0, 0, 0], [2, 4.0, 0.0, 0.0, 0, 0]]},
            "geometry": {"geosets": [)") +
               kMdlFxTriangle + R"(], "layered": [{"layers": [{"op": 1}]}],
                "lightnings": [{"words": [)" + std::to_string(flags) +
               R"(, 0, 0.5, 1.5, 2.0, 6, 0.25, 8.0, 3.0, 0.125, 1, 1],
                                "sources": [[0, 1, 0.75, 2.0, 4.0, 1]], "targets": [[1, 2, 5.0, 6.0]]}]}})";
    };
    struct Case {
        unsigned flags;
        CVector3 source, target;
    };
    // The instance at (100, 0, 0); world points (110, 20, -30) and (130, 40, -50).
    const Case cases[] = {{0, {101, 2, 3}, {104, 0, 0}},
                          {2, {10, 20, -30}, {30, 40, -50}},
                          {1, {101, 2, 3}, {104, 0, -50}}};
    uint32_t id = 0x6600;
    for (const Case& c : cases) {
        HModel model = Create(++id, desc(c.flags), {100, 0, 0});
        ModelInstance* m = ModelFromHandle(model);
        ASSERT_EQ(m->m_lightnings.Count(), 1u);
        const float one[4] = {110, 20, -30, 0}, two[4] = {130, 40, -50, 0};
        uint32_t words[4];
        std::memcpy(words, one, sizeof words);
        ModelSetParam(model, 1, words);
        std::memcpy(words, two, sizeof words);
        ModelSetParam(model, 2, words);
        Render(model, 0.02f);
        const CIGrLightning* L = IGrLightningFromHandle(m->m_lightnings[0]);
        const CVector3& s = L->m_sources[0].position;
        const CVector3& t = L->m_targets[0].position;
        EXPECT_NEAR(s.x, c.source.x, 1e-3f) << c.flags;
        EXPECT_NEAR(s.y, c.source.y, 1e-3f) << c.flags;
        EXPECT_NEAR(s.z, c.source.z, 1e-3f) << c.flags;
        EXPECT_NEAR(t.x, c.target.x, 1e-3f) << c.flags;
        EXPECT_NEAR(t.y, c.target.y, 1e-3f) << c.flags;
        EXPECT_NEAR(t.z, c.target.z, 1e-3f) << c.flags;
    }
}
