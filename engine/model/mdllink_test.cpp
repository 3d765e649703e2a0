// Links and the attachment, cylinder, sound and collision queries, over
// generated models.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

class MdlLink : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    HModel Create(uint32_t fileId, const std::string& desc) {
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
        m_models.push_back(model);
        return model;
    }
    static std::vector<ModelInstance*> Children(HModel model, unsigned point) {
        const CArray<ModelInstance*>* list = ModelFromHandle(model)->m_actionPoints[point].children;
        return list ? std::vector<ModelInstance*>(list->begin(), list->end()) : std::vector<ModelInstance*>{};
    }
    MdlTestArchive m_archive;
    std::vector<HModel> m_models;
};

// A parent with points keyed 7, 7 and 36543, and a triangle to be built.
const char* const kMdlLinkParent = R"({"texturePaths": ["a.dds"],
    "skeleton": {"sequences": [{"id": 5, "end": 100000}, {"id": 7, "end": 100000}],
                 "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 768}], "boneWord": 1,
                 "attach": [[7, 1.0, 0.0, 0.0, 0, 0], [7, 2.0, 0.0, 0.0, 0, 0], [36543, 3.0, 0.0, 0.0, 0, 0]]},
    "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]],
                              "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
                 "layered": [{"layers": [{"op": 1}]}]}})";

}  // namespace

// The link table: a missing key does nothing (the child stays free); a
// second link of a linked child is logged and refused; of two children on
// a point, unlinking the first keeps the second; unlinking where a child
// is not listed does nothing; of two points with one key the first takes
// the link, and the queries find both.
TEST_F(MdlLink, MdlLinkTable) {
    HModel parent = Create(0x5001, kMdlLinkParent);
    HModel a = Create(0x5002, kMdlLinkParent);
    HModel b = Create(0x5003, kMdlLinkParent);
    ModelInstance* pa = ModelFromHandle(parent);
    ModelInstance* ca = ModelFromHandle(a);

    ModelLink(parent, 99, a, 0);
    EXPECT_FALSE(ca->m_flags & MODEL_FLAG_LINKED);
    EXPECT_EQ(pa->m_linkCount, 0);

    ModelLink(parent, 7, a, 0);
    ModelLink(parent, 7, b, MODEL_LINK_OWN_OPACITY | MODEL_LINK_OWN_SEQUENCES);
    EXPECT_EQ(Children(parent, 0), (std::vector<ModelInstance*>{ca, ModelFromHandle(b)}));
    EXPECT_TRUE(Children(parent, 1).empty());
    EXPECT_EQ(pa->m_linkCount, 2);
    EXPECT_EQ(ca->m_flags & (MODEL_FLAG_LINKED | MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_FOLLOW_SEQUENCES),
              uint32_t(MODEL_FLAG_LINKED | MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_FOLLOW_SEQUENCES));
    EXPECT_FALSE(ModelFromHandle(b)->m_flags & (MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_FOLLOW_SEQUENCES));

    LogQueueNode* log = LogQueueOpen(0);
    ModelLink(parent, 36543, a, 0);
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].second, u"ModelLink(): Trying to link model that is already linked");
    EXPECT_TRUE(Children(parent, 2).empty());

    ModelUnlink(parent, 36543, a);  // not listed there
    EXPECT_EQ(Children(parent, 0).size(), 2u);
    ModelUnlink(parent, 7, a);
    EXPECT_EQ(Children(parent, 0), (std::vector<ModelInstance*>{ModelFromHandle(b)}));
    EXPECT_FALSE(ca->m_flags & (MODEL_FLAG_LINKED | MODEL_FLAG_FOLLOW_OPACITY | MODEL_FLAG_FOLLOW_SEQUENCES));
    EXPECT_EQ(pa->m_linkCount, 1);

    CArray<CVector3> positions;
    ModelFindAttachPoints(parent, 7, &positions, nullptr);
    ASSERT_EQ(positions.Count(), 2u);  // before the first pose: the instance's position
    CArray<HGrModel> list;
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    ModelRender(parent, 0.001f, &list, 0);
    positions.SetCount(0);
    ModelFindAttachPoints(parent, 7, &positions, nullptr);
    ASSERT_EQ(positions.Count(), 2u);
    EXPECT_FLOAT_EQ(positions[0].x, 1);
    EXPECT_FLOAT_EQ(positions[1].x, 2);
    // The child on the point is drawn with its parent.
    EXPECT_EQ(list.Count(), 2u);
}

// A linked child lives on its link after its handle is closed and goes
// with its parent; a one-shot link of a child that cannot finish (not
// built) is logged and refused.
TEST_F(MdlLink, MdlLinkLifetimeAndOneShots) {
    HModel parent = Create(0x5011, kMdlLinkParent);
    const std::u16string name = MdlTestPutArchive(0x5012, MdlTestGenerate(kMdlLinkParent));
    HModel child = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    ModelLink(parent, 7, child, 0);
    HandleClose(child);
    EXPECT_EQ(ModelGetInstanceCount(), 2u);

    HModel unbuilt = Create(0x5013, R"({"skeleton": {}})");
    ASSERT_FALSE(ModelIsBuilt(unbuilt));
    LogQueueNode* log = LogQueueOpen(0);
    ModelLink(parent, 7, unbuilt, MODEL_LINK_ONE_SHOT);
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find(u"invalid model file cannot be linked"), std::u16string::npos);
    EXPECT_FALSE(ModelFromHandle(unbuilt)->m_flags & MODEL_FLAG_LINKED);
    EXPECT_EQ(Children(parent, 0).size(), 1u);
}

// Children that follow their parent play its sequence ids; one at key
// 36543 is not restarted when it plays the id already, one elsewhere is.
// They take its target opacity too.
TEST_F(MdlLink, MdlLinkChildrenFollowSequencesAndOpacity) {
    HModel parent = Create(0x5021, kMdlLinkParent);
    HModel kept = Create(0x5022, kMdlLinkParent);
    HModel restarted = Create(0x5023, kMdlLinkParent);
    ModelPlaySequence(parent, 7, 0);
    ModelLink(parent, 36543, kept, 0);
    ModelLink(parent, 7, restarted, 0);
    for (HModel child : {kept, restarted}) {
        ModelInstance* c = ModelFromHandle(child);
        EXPECT_EQ(c->m_current.sequence->id, 7u);
        EXPECT_EQ(c->m_current.playFlags, uint32_t(MODEL_PLAY_NO_SEAM));
        c->m_current.time += 5000;
    }
    ModelPlaySequence(parent, 7, 0);
    EXPECT_EQ(ModelFromHandle(kept)->m_current.time, 5000);
    EXPECT_EQ(ModelFromHandle(restarted)->m_current.time, 0);
    ModelPlaySequence(parent, 5, 0);
    EXPECT_EQ(ModelFromHandle(kept)->m_current.sequence->id, 5u);

    // They follow its opacity as well, unless linked with their own.
    HModel own = Create(0x5024, kMdlLinkParent);
    ModelLink(parent, 7, own, MODEL_LINK_OWN_OPACITY);
    ModelSetOpacity(parent, 100);
    EXPECT_EQ(ModelFromHandle(kept)->m_targetOpacity, 100);
    EXPECT_EQ(ModelFromHandle(restarted)->m_targetOpacity, 100);
    EXPECT_EQ(ModelFromHandle(own)->m_targetOpacity, 255);
}

namespace {

// Two collision layers: a square at z = 0 and one 5 higher (z = -5), each
// in both windings.
const char* const kMdlLinkCollision = R"({"skeleton": {"cylinders": [[0, 10.0, 20.0, 0.0], [2, 4.0, 9.0, 1.0]],
    "attach": [[1689301946, 0.0, 0.0, 0.0, 0, 0]],
    "sounds": {"records": ["000000000000000003000000", "010000000000000007000000", "020000000000000007000000"]}},
    "soundPaths": ["a.wav", "b.wav", "c.wav"],
    "geometry": {"collision": [
        {"indices": [0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0],
         "vertices": [[-10.0, -10.0, 0.0], [10.0, -10.0, 0.0], [10.0, 10.0, 0.0], [-10.0, 10.0, 0.0]]},
        {"indices": [0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0],
         "vertices": [[-10.0, -10.0, -5.0], [10.0, -10.0, -5.0], [10.0, 10.0, -5.0], [-10.0, 10.0, -5.0]]}]}})";

}  // namespace

// Collision: the segment through both layers reports layer 1 although
// layer 2 is nearer; heights of each layer, none for layer 0 or past the
// layers; a collision geoset of the last layer is made, then found
// unchanged.
TEST_F(MdlLink, MdlLinkCollisionQueries) {
    HModel model = Create(0x5031, kMdlLinkCollision);
    ModelSetPositionOnly(model, {100, 0, 0});
    float distance = 1000;
    unsigned layer = 9;
    ASSERT_TRUE(ModelIntersectLine(model, {103, 1, -100}, {103, 1, 100}, 0, &distance, &layer));
    EXPECT_EQ(layer, 1u);
    EXPECT_NEAR(distance, 100, 1e-3);
    distance = 1000;
    EXPECT_FALSE(ModelIntersectLine(model, {0, 0, -100}, {0, 0, 100}, 0, &distance, &layer));
    EXPECT_EQ(layer, 0u);

    const struct {
        unsigned layer;
        bool hit;
        float height;
    } heights[] = {{1, true, 0}, {2, true, -5}, {0, false, 0}, {3, false, 0}};
    for (const auto& h : heights) {
        float altitude = 77;
        EXPECT_EQ(ModelQueryHeight(model, h.layer, {105, 5, 50}, 0, &altitude), h.hit) << h.layer;
        EXPECT_NEAR(altitude, h.hit ? h.height : 77, 1e-3) << h.layer;
    }

    HGrGeoset geoset = nullptr;
    uint32_t checksum = 0;
    int changed = -1;
    EXPECT_EQ(ModelGetCollisionGeoset(model, {103, 1, 0}, 2, 0, &geoset, &checksum, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(geoset, nullptr);
    EXPECT_NE(checksum, 0u);
    const HGrGeoset first = geoset;
    EXPECT_EQ(ModelGetCollisionGeoset(model, {103, 1, 0}, 2, 0, &geoset, &checksum, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(geoset, first);
    // Nothing under a point off the layer: the geoset goes.
    EXPECT_EQ(ModelGetCollisionGeoset(model, {500, 0, 0}, 2, 0, &geoset, &checksum, &changed), 1);
    EXPECT_EQ(geoset, nullptr);
    EXPECT_EQ(checksum, 0u);
    EXPECT_ASSERT(ModelGetCollisionGeoset(model, {103, 1, 0}, 3, 0, &geoset, &checksum, &changed),
                  "layer < m_collisionCount");
}

// The cylinders, the keyed sounds (records sorted by key, all of a key)
// and the cylinder centre (only slot 2, only with one point of its key;
// on an unbuilt instance no point is found).
TEST_F(MdlLink, MdlLinkCylindersAndSounds) {
    HModel model = Create(0x5041, kMdlLinkCollision);
    float radius, top, bottom;
    ModelGetCylinder(model, 2, &radius, &top, &bottom);
    EXPECT_EQ(radius, 4.0f);
    EXPECT_EQ(top, 9.0f);
    EXPECT_EQ(bottom, 1.0f);
    CArray<const char16_t*> files;
    ModelGetKeyedSounds(model, 7, &files);
    ASSERT_EQ(files.Count(), 2u);
    EXPECT_EQ(std::u16string(files[0]), u"b.wav");
    EXPECT_EQ(std::u16string(files[1]), u"c.wav");
    CVector3 center;
    EXPECT_EQ(ModelGetCylinderCenter(model, 0, &center, &radius), 0);
    EXPECT_EQ(ModelGetCylinderCenter(model, 2, &center, &radius), 0);  // unbuilt: no point
    EXPECT_ASSERT(ModelGetCylinderCenter(model, 2, &center, nullptr), "radius");
}

// A one-shot child plays its parent's sequence once, held at its end, is
// drawn with its parent meanwhile, and goes (its last reference with it)
// the frame after its sequence stops changing.
TEST_F(MdlLink, MdlLinkOneShotChildFinishesAndGoes) {
    const char* const desc = R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 5, "end": 1000}], "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 256}],
                     "boneWord": 1, "attach": [[7, 1.0, 0.0, 0.0, 0, 0]]},
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]],
                                  "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
                     "layered": [{"layers": [{"op": 1}]}]}})";
    HModel parent = Create(0x5051, desc);
    const std::u16string name = MdlTestPutArchive(0x5052, MdlTestGenerate(desc));
    HModel child = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
    ModelLink(parent, 7, child, MODEL_LINK_ONE_SHOT);
    ModelInstance* c = ModelFromHandle(child);
    EXPECT_EQ(c->m_current.playFlags, uint32_t(MODEL_PLAY_NO_SEAM | MODEL_PLAY_HOLD));
    HandleClose(child);
    CArray<HGrModel> list;
    const struct {
        int32_t dt;
        unsigned drawn, instances;
    } frames[] = {{600, 2, 2}, {600, 2, 2}, {600, 1, 1}};
    for (const auto& frame : frames) {
        list.SetCount(0);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        ModelRender(parent, float((frame.dt + 0.5) * 0.00001), &list, 0);
        EXPECT_EQ(list.Count(), frame.drawn);
        EXPECT_EQ(ModelGetInstanceCount(), frame.instances);
    }
    EXPECT_EQ(ModelFromHandle(parent)->m_linkCount, 0);
}

namespace {

// A model of a chain of bones `depth` deep; with `point`, its first bone
// places an attachment point keyed 7.
std::string MdlLinkChain(unsigned depth, bool point) {
    std::string bones;
    for (unsigned i = 0; i < depth; ++i)
        bones += std::string(i ? ", " : "") + R"({"pivot": [0.0, 0.0, 0.0], "flags": )" +
                 (i == 0 && point ? "256" : "0") + "}";
    return std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 5, "end": 100000}], "bones": [)") +
           bones + R"(], "boneWord": 0)" + (point ? R"(, "attach": [[7, 1.0, 0.0, 0.0, 0, 0]]})" : "}") + R"(,
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]],
                                  "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
                     "layered": [{"layers": [{"op": 1}]}]}})";
}

}  // namespace

// Each link level takes a push of the world transform and a child's bone
// walk its own: a child, or a grandchild, whose walk would not fit under
// the levels open is left out and logged once; the rest is drawn. A chain
// deeper than the stack, or placing points where their placement would
// not fit, does not load.
TEST_F(MdlLink, MdlLinkTooDeepForTheStackIsLeftOut) {
    const struct {
        unsigned childDepth, grandchildDepth;  // 0: no grandchild
        unsigned drawn;                        // of parent, child and grandchild
    } cases[] = {{28, 0, 2}, {29, 0, 1}, {1, 27, 3}, {1, 28, 2}};
    uint32_t fileId = 0x5100;
    LogQueueNode* log = LogQueueOpen(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.childDepth << " " << c.grandchildDepth);
        HModel parent = Create(++fileId, kMdlLinkParent);
        HModel child = Create(++fileId, MdlLinkChain(c.childDepth, c.grandchildDepth != 0));
        ModelLink(parent, 7, child, 0);
        if (c.grandchildDepth)
            ModelLink(child, 7, Create(++fileId, MdlLinkChain(c.grandchildDepth, false)), 0);
        CArray<HGrModel> list;
        for (int frame = 0; frame < 2; ++frame) {
            list.SetCount(0);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            ModelRender(parent, 0.01f, &list, 0);
            EXPECT_EQ(list.Count(), c.drawn);
            EXPECT_EQ(GrTransformPushesLeft(GR_TRANSFORM_WORLD), 29u);
        }
        char16_t expect[80];
        StrPrintf(expect, 80, u"Model %#08x: linked too deep for the transform stack, not drawn", fileId);
        // The one left out is named, once, not every frame.
        const auto lines = TestLogRead(log);
        size_t said = 0;
        for (const auto& [severity, line] : lines)
            said += severity == 2 && line.find(u"linked too deep") != std::u16string::npos;
        const bool leftOut = c.drawn < 2 + (c.grandchildDepth != 0);
        EXPECT_EQ(said, leftOut ? 1u : 0u);
        EXPECT_EQ(TestLogHas(lines, 2, expect), leftOut);
    }
    LogQueueClose(log);

    const std::u16string deep = MdlTestPutArchive(++fileId, MdlTestGenerate(MdlLinkChain(30, false)));
    const std::u16string placing = MdlTestPutArchive(++fileId, MdlTestGenerate([] {
        std::string chain = MdlLinkChain(28, false);
        const std::string last = R"("flags": 0}])";
        chain.replace(chain.rfind(last), last.size(), R"("flags": 256}], "attach": [[7, 1.0, 0.0, 0.0, 0, 0]])");
        return chain;
    }()));
    for (const std::u16string& name : {deep, placing}) {
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), nullptr, &skel, nullptr);
        ASSERT_TRUE(skel);
        EXPECT_EQ(skel->m_seqCount, 0u);
    }
}
