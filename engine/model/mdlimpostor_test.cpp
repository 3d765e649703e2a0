// Impostors on the recording device: the picture classes and angles, the
// fade between model and picture, shared target sets, scheduling when the
// sheets are full and the re-render after a device reset.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlstate.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

// An impostor-capable model: two geosets (so it is not simple), the first
// cylinder {r, top, bottom}, the impostor distance d.
std::string MdlImpModel(float r, float top, float bottom, float d) {
    char skeleton[256], distance[32];
    std::snprintf(distance, sizeof distance, "%.3f", double(d));
    std::snprintf(skeleton, sizeof skeleton,
                  R"({"flags": 2, "cylinders": [[0, %.3f, %.3f, %.3f]], "impostorDistance": %s,
                      "sequences": [{"id": 1, "end": 100000}]})",
                  double(r), double(top), double(bottom), std::isinf(d) ? "Infinity" : distance);
    const char* geoset = R"({"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [10.0, 0.0, 0.0]}, {"p": [0.0, 0.0, -10.0]}]})";
    return std::string(R"({"texturePaths": ["a.dds"], "skeleton": )") + skeleton +
           R"(, "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [)" + geoset + "," + geoset + "]}}";
}

// Seconds that ModelAdvanceTime turns into exactly ticks.
float Ticks(int64_t ticks) {
    float s = float(ticks) / 100000.0f;
    while (int64_t(double(s) * 100000) < ticks)
        s = std::nextafter(s, 2.0f);
    return s;
}

CVector3 Heading(float degrees) {
    const float a = degrees * float(M_PI) / 180.0f;
    return {std::cos(a), std::sin(a), 0};
}

class MdlImpostor : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
        GrDeviceSetMode(m_device, 2);
        GrDeviceValidate(m_device);
        GrFakeCallbacks(m_id)->deviceSetModeMetric(m_id, 2, GR_METRIC_CAPS, 0x100000, 0);
        ModelImpostorStartup();
        ASSERT_TRUE(ModelImpostorAvailable());
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelImpostorShutdown();
        ModelSetKeepFiles(0);
        ModelTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    HModel Create(const std::u16string& name, const CVector3& position, const CVector3& forward = {0, 1, 0}) {
        HModel model = ModelCreate(name.c_str(), position, MODEL_FLAG_NO_FADE, nullptr);
        ModelSetPosition(model, position, forward, {0, 0, -1});
        m_models.push_back(model);
        return model;
    }
    static uint32_t Id(HModel model) { return ModelFromHandle(model)->m_impostorId; }
    static ModelImpostorTestSet Set(HModel model) {
        ModelImpostorTestSet set{};
        EXPECT_TRUE(ModelImpostorTestGetSet(Id(model), &set));
        return set;
    }
    // One frame seen from eye: the models each instance appended.
    static std::vector<HGrModel> Frame(HModel model, const CVector3& eye) {
        ModelViewSetCamera(eye, {1, 0, 0});
        CArray<HGrModel> list;
        ModelRender(model, 0, &list, 0);
        return std::vector<HGrModel>(list.begin(), list.end());
    }
    // The eye from which the model is seen at an angle, distance away.
    static CVector3 EyeAt(const CVector3& p, unsigned angle, float distance) {
        static const float dirs[8][2] = {{0.923880f, -0.382683f}, {0.382683f, -0.923880f},
                                         {-0.382683f, -0.923880f}, {-0.923880f, -0.382683f},
                                         {-0.923880f, 0.382683f}, {-0.382683f, 0.923880f},
                                         {0.382683f, 0.923880f},   {0.923880f, 0.382683f}};
        return {p.x + distance * dirs[angle][0], p.y + distance * dirs[angle][1], p.z};
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
    std::vector<HModel> m_models;
};

}  // namespace

// The angle of a direction from the eye to the model: every cell of the
// table, and the edges the issue names.
TEST(MdlImpostorAngles, MdlImpostorAngleIndexTable) {
    struct Case {
        float x, y;
        unsigned angle;
    };
    const Case cases[] = {
        {1, 0, 4},  {1, 1e-45f, 3},  // a viewer on the model's -x side, then just past the axis
        {0.2f, 1, 2}, {0.2f, -1, 5}, {-0.2f, 1, 1}, {-0.2f, -1, 6},
        {1, 0.2f, 3}, {1, -0.2f, 4}, {-1, 0.2f, 0}, {-1, -0.2f, 7},
        {1, 1, 2},  {0, 0, 5},  // the diagonal counts as |x| <= |y|
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelImpostorAngleIndex(c.x, c.y), c.angle) << c.x << ", " << c.y;
}

// Picture sizes by the first cylinder: small up to radius 45 and height 90,
// else large, halved in height when wide and in width when tall; each
// angle's eye sits the distance out along its direction, 205.4 up.
TEST_F(MdlImpostor, MdlImpostorClassesAndEyes) {
    struct Case {
        float r, top;
        unsigned w, h;
    };
    const Case cases[] = {{45, 90, 32, 32}, {46, 20, 64, 32}, {10, 91, 32, 64}, {46, 90, 64, 64}};
    uint32_t fileId = 0x6100;
    for (const Case& c : cases) {
        HModel model = Create(MdlTestPutArchive(++fileId, MdlTestGenerate(MdlImpModel(c.r, c.top, 0, 2000))),
                              {100, 200, -10});
        ASSERT_NE(Id(model), 0u);
        const ModelImpostorTestSet set = Set(model);
        for (const ModelImpostorTestAngle& a : set.angles) {
            EXPECT_EQ(a.width, c.w) << c.r << " " << c.top;
            EXPECT_EQ(a.height, c.h) << c.r << " " << c.top;
        }
        EXPECT_NEAR(set.eyes[4].x, 100 - 2000 * 0.892399f, 0.01f);
        EXPECT_NEAR(set.eyes[4].y, 200 + 2000 * 0.369644f, 0.01f);
        EXPECT_NEAR(set.eyes[4].z, -10 - 76 - 129.4f, 0.001f);
    }
}

// Seen first from beyond its distance the quad stands in at full alpha at
// once; walking up, the model fades back in over 150000 ticks of model
// clock while the quad fades out.
TEST_F(MdlImpostor, MdlImpostorFadesOverOneAndAHalfSeconds) {
    HModel model = Create(MdlTestPutArchive(0x6201, MdlTestGenerate(MdlImpModel(30, 60, 0, 1000))), {0, 0, 0});
    ModelInstance* m = ModelFromHandle(model);
    EXPECT_EQ(ModelImpostorGetFade(Id(model)), -1);
    std::vector<HGrModel> drawn = Frame(model, {2000, 0, 0});
    HGrModel quad = ModelImpostorGetModel(Id(model));
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(drawn, std::vector<HGrModel>{quad});
    EXPECT_EQ(ModelImpostorGetFade(Id(model)), 150000);
    EXPECT_EQ(ModelImpostorTestRenders(), 1u);
    EXPECT_TRUE(Set(model).angles[ModelImpostorAngleIndex(-1, 0)].hasMaterial);

    const CVector3 near{500, 0, 0};
    struct Step {
        int64_t ticks;
        int32_t fade;
        bool quadDrawn;
        int32_t opacity;  // the model's, when it is drawn
    };
    const Step steps[] = {
        {50000, 100000, true, 85},  // alpha trunc(2/3 x 255) = 170 on the quad
        {99999, 1, true, 255},      // one tick left: the quad is there at alpha 0
        {1, 0, false, 255},         // done: the model alone
    };
    for (const Step& s : steps) {
        ModelAdvanceTime(Ticks(s.ticks));
        drawn = Frame(model, near);
        EXPECT_EQ(ModelImpostorGetFade(Id(model)), s.fade);
        const bool hasQuad = !drawn.empty() && drawn[0] == quad;
        EXPECT_EQ(hasQuad, s.quadDrawn) << s.fade;
        EXPECT_EQ(drawn.back(), m->m_grModel) << s.fade;
        EXPECT_EQ(m->m_currentOpacity, s.opacity) << s.fade;
    }
    // And back out: fading in again takes the same time.
    drawn = Frame(model, {2000, 0, 0});
    EXPECT_EQ(ModelImpostorGetFade(Id(model)), 0);
    EXPECT_EQ(drawn, std::vector<HGrModel>{m->m_grModel});
    ModelAdvanceTime(1.5f);
    drawn = Frame(model, {2000, 0, 0});
    EXPECT_EQ(ModelImpostorGetFade(Id(model)), 150000);
    EXPECT_EQ(drawn, std::vector<HGrModel>{quad});
    // Impostors turned off: the model alone at its own opacity.
    ModelDisableImpostors(1);
    drawn = Frame(model, {2000, 0, 0});
    EXPECT_EQ(drawn, std::vector<HGrModel>{m->m_grModel});
    ModelDisableImpostors(0);
}

// Instances of one file facing one octant share their pictures; a turn into
// another octant moves an instance to another set, the first set lives on
// while another instance holds it.
TEST_F(MdlImpostor, MdlImpostorSetsAreSharedByFacingOctant) {
    const std::u16string name = MdlTestPutArchive(0x6301, MdlTestGenerate(MdlImpModel(30, 60, 0, 1000)));
    HModel a = Create(name, {0, 0, 0}, Heading(20));
    HModel b = Create(name, {500, 0, 0}, Heading(30));
    EXPECT_EQ(Set(a).targetId, Set(b).targetId);
    EXPECT_EQ(Set(a).refCount, 2u);
    const uint32_t shared = Set(a).targetId;
    ModelSetPosition(b, {500, 0, 0}, Heading(120), {0, 0, -1});
    EXPECT_NE(Set(b).targetId, shared);
    EXPECT_EQ(Set(a).refCount, 1u);
    ModelSetPosition(b, {600, 0, 0}, Heading(40), {0, 0, -1});
    EXPECT_EQ(Set(b).targetId, shared);
    ModelSetPosition(b, {600, 0, 0}, Heading(50), {0, 0, -1});
    EXPECT_NE(Set(b).targetId, shared);
    // Another file never shares, whatever its facing.
    HModel c = Create(MdlTestPutArchive(0x6302, MdlTestGenerate(MdlImpModel(30, 60, 0, 1000))), {0, 0, 0},
                      Heading(20));
    EXPECT_NE(Set(c).targetId, shared);
    // A released set gives its pictures back.
    Frame(c, {2000, 0, 0});
    EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_TARGETS), 1u);
    HandleClose(c);
    m_models.pop_back();
    EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_TARGETS), 0u);
}

// With every sheet full a new picture waits: the next schedule frees
// pictures nobody asked for in the last frame, and the following draw
// renders it. A device reset renders every held picture again.
TEST_F(MdlImpostor, MdlImpostorFullSheetsWaitForTheScheduler) {
    // 64 x 64 pictures, 16 to a sheet: 224 fill the 14 sheets, 28 sets of
    // 8 (4 files x 7 facings).
    std::vector<std::u16string> names;
    for (uint32_t f = 0; f < 5; ++f)
        names.push_back(MdlTestPutArchive(0x6400 + f, MdlTestGenerate(MdlImpModel(60, 100, 0, 1000))));
    for (unsigned i = 0; i < 28; ++i) {
        const CVector3 p{float(i) * 100, 0, 0};
        HModel model = Create(names[i / 7], p, Heading(45.0f * float(i % 7) + 10));
        for (unsigned angle = 0; angle < 8; ++angle)
            Frame(model, EyeAt(p, angle, 3000));
    }
    EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_TARGETS), 224u);
    EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_LARGE), 224u);
    EXPECT_EQ(ModelImpostorTestRenders(), 224u);
    unsigned freeSheets = 0, fullSheets = 0;
    EXPECT_EQ(ModelImpostorTestSheets(&freeSheets, &fullSheets), 14u);
    // Each picture's material reads the quad's one texture transform, as
    // its image says.
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), -1, u"texture transform indices"));

    const CVector3 p{5000, 0, 0};
    HModel late = Create(names[4], p);
    std::vector<HGrModel> drawn = Frame(late, EyeAt(p, 2, 3000));
    EXPECT_EQ(drawn, std::vector<HGrModel>{ModelFromHandle(late)->m_grModel});
    EXPECT_EQ(ModelImpostorTestRenders(), 224u);
    EXPECT_EQ(Set(late).angles[2].requests, 1u);
    // Two steps within the period: no schedule, no picture.
    for (int step = 0; step < 2; ++step) {
        ModelAdvanceTime(0.3f);
        EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_TARGETS), 224u);
        drawn = Frame(late, EyeAt(p, 2, 3000));
        EXPECT_EQ(ModelImpostorTestRenders(), 224u);
    }
    ModelAdvanceTime(0.01f);  // the schedule frees pictures nobody asked for
    const uint32_t held = ModelImpostorTestCounter(IMP_COUNTER_TARGETS);
    EXPECT_LT(held, 224u);
    EXPECT_GT(held, 0u);
    EXPECT_EQ(Set(late).angles[2].status, uint32_t(IMP_STATUS_NOT_AVAILABLE));
    drawn = Frame(late, EyeAt(p, 2, 3000));
    EXPECT_EQ(ModelImpostorTestRenders(), 225u);
    EXPECT_EQ(ModelImpostorTestCounter(IMP_COUNTER_TARGETS), held + 1);
    EXPECT_EQ(Set(late).angles[2].status, uint32_t(IMP_STATUS_ALLOCATED));
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0], ModelImpostorGetModel(Id(late)));

    GrDeviceReset(m_device);
    ModelAdvanceTime(0.01f);
    EXPECT_EQ(ModelImpostorTestRenders(), 225u + held + 1);
}

// A cylinder that puts a corner of its box at or behind the picture camera,
// or a distance that leaves the frame not finite, gives no impostor: the
// instance draws its model, and the file is named once.
TEST_F(MdlImpostor, MdlImpostorWithoutAFrameIsRefusedOnce) {
    struct Case {
        float r, top, d;
    };
    // Above the camera looking down from one unit out; an infinite
    // distance; wider than the camera is far.
    const Case cases[] = {{30, 400, 1}, {30, 60, INFINITY}, {3000, 60, 1000}};
    uint32_t fileId = 0x6500;
    for (const Case& c : cases) {
        const std::u16string name = MdlTestPutArchive(++fileId, MdlTestGenerate(MdlImpModel(c.r, c.top, 0, c.d)));
        HModel a = Create(name, {0, 0, 0}), b = Create(name, {100, 0, 0});
        for (HModel model : {a, b}) {
            EXPECT_TRUE(ModelIsBuilt(model));
            EXPECT_EQ(Id(model), 0u) << c.r << " " << c.d;
            EXPECT_EQ(ModelFromHandle(model)->m_flags & MODEL_FLAG_IMPOSTOR, 0u);
        }
        EXPECT_EQ(Frame(a, {20000, 0, 0}), std::vector<HGrModel>{ModelFromHandle(a)->m_grModel});
        unsigned lines = 0;
        for (const auto& [severity, text] : TestLogRead(m_log))
            lines += severity == 2 && text.find(u"no picture frame") != std::u16string::npos;
        EXPECT_EQ(lines, 1u) << c.r << " " << c.d;
    }
}
