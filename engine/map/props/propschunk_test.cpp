// The Props chunk against payloads from our own writer (mapgen.py) and its
// numpy orientation reference; the collision outlines on small fixtures.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/props/prcollision.h"
#include "engine/map/props/props.h"
#include "engine/map/services/mschunk.h"
#include "engine/model/mdltest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace propschunktest {

// Model 0, model 1 and a texture name.
const char16_t kNames[] = u"crate.mdl\0tree.mdl\0tex.dds\0";

// One Props payload from the writer: the props spec (JSON) at a stage.
std::string Payload(const std::string& props, int stage) {
    // The spec is pasted into the request as it stands, so props must be a complete JSON object.
    // One chunk is requested, which is why everything after the 13 leading bytes (4 + 1 + 4 + 4)
    // belongs to its payload.
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py", R"({"op": "write", "chunks": [{"base": 4, "stage": )" + std::to_string(stage) +
                                       R"(, "props": )" + props + "}]}");
    return image.substr(13);  // "fftk", the type byte, the chunk's id and size
}

// Owns at most one CProps and destroys it at the end of the scope, also when an ASSERT leaves the
// test early. Keep it uncopied: a copy would hold the same pointer and destroy it again.
struct Chunk {
    CProps* props = nullptr;
    ~Chunk() {
        if (props)
            PropsDestroy(props);
    }
    // Each call starts from newly created props, so nothing of an earlier import shows through,
    // and pointers taken from the previous props are dead afterwards. When the import fails the
    // props still exist and the destructor frees them.
    bool Import(const std::string& bytes, bool keep, const char16_t* names = kNames) {
        if (props)
            PropsDestroy(props);
        props = PropsCreate(MapRect{0, 0, 6144, 6144});
        return PropsImport(props, unsigned(bytes.size()), bytes.data(), names, keep);
    }
};

// The names are fixed to kNames here; the tests whose models are archive paths call PropsBloat
// themselves.
bool Bloat(const std::string& stripped, CArray<uint8_t>* out) {
    return PropsBloat(unsigned(stripped.size()), stripped.data(), kNames, nullptr, out);
}

// Passing the count keeps the zero bytes in a chunk from ending the string.
std::string Str(const CArray<uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.Ptr()), bytes.Count());
}

// The payload of the bloated record with the tag, or none.
bool FindRecord(const std::string& chunk, unsigned tag, std::string* payload) {
    // The records start after the four signature bytes and the version byte.
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(chunk.data()) + 5;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(chunk.data()) + chunk.size();
    unsigned t;
    uint32_t size;
    // Stage 2 is a form whose records carry sizes. A successful read has checked that the payload
    // fits, so stepping by size below cannot pass the end.
    while (MsChunkReadNext(2, &cursor, end, &t, &size)) {
        // Tag 255 gets no special treatment, so the end record can be looked up like the others.
        // If a tag repeats, its first record is returned.
        if (t == tag) {
            *payload = std::string(reinterpret_cast<const char*>(cursor), size);
            return true;
        }
        cursor += size;
    }
    return false;
}

void ExpectNear(const CVector3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

// The position comes first here although the struct starts with the layer. The defaults give a
// ground point (layer 0) without flags or link, and z is zero throughout.
ModelCollisionShape Shape(float x, float y, uint8_t layer = 0, uint8_t flags = 0, uint8_t link = 0,
                          uint8_t linkLayer = 0) {
    return ModelCollisionShape{layer, flags, link, linkLayer, {x, y, 0}};
}

}  // namespace propschunktest

using namespace propschunktest;

// Sends one Stripped payload through the bloat and then the import, checking the bytes in between,
// so that a failure shows which of the two steps went wrong.
TEST(PropsChunk, StrippedPropsExpandAndImport) {
    // Prop 0: angle byte 64 on a, scale code 0, a point (-3, 5) at
    // (100.5, 20.0); prop 1: scale code 128, model 1, keyed; prop 2 keyed
    // too but keeping its impostor (0x04).
    const std::string stripped = Payload(R"({"list": [
        {"name": 0, "pos": [100.5, 20.0, -7.0], "angles": [64, 0, 0], "scale": 0, "points": [[-3, 5]]},
        {"name": 1, "pos": [300, 400, 0], "scale": 128},
        {"name": 1, "pos": [500, 400, 0], "flags": 4}],
        "keys": [[77, 1], [78, 2]], "textures": [[1, 2], [2, 9]], "version": 18})", 1);
    CArray<uint8_t> bloated;
    ASSERT_TRUE(Bloat(stripped, &bloated));
    ASSERT_GE(bloated.Count(), 5u);
    EXPECT_EQ(ByteLoadLe32(bloated.Ptr()), PROPS_CHUNK_SIGNATURE);
    EXPECT_EQ(bloated[4], 17u);  // 18 read, 17 written
    // The key and texture records pass through byte for byte.
    std::string keys, textures;
    ASSERT_TRUE(FindRecord(Str(bloated), 4, &keys));
    // A 16-bit count of 2, then two 16-bit values per key, low byte first: 77 and prop 1, 78 and
    // prop 2. The length is passed because the literal holds zero bytes.
    EXPECT_EQ(keys, std::string("\x02\x00\x4d\x00\x01\x00\x4e\x00\x02\x00", 10));
    ASSERT_TRUE(FindRecord(Str(bloated), 6, &textures));
    // Here a zero byte precedes the count. The pairs are (1, 2) and (2, 9): the name index 9,
    // which is past the list, survives the expansion unchanged.
    EXPECT_EQ(textures, std::string("\x00\x02\x00\x01\x00\x02\x00\x02\x00\x09\x00", 11));

    Chunk chunk;
    ASSERT_TRUE(chunk.Import(Str(bloated), false));
    ASSERT_EQ(PropsGetCount(chunk.props), 3u);
    const IProps::Prop* p0 = chunk.props->propArray[0];
    // The scale is code * (1.9921875 / 256) + 0.0078125. Code 0 leaves only the offset; code 128
    // gives 0.99609375 + 0.0078125 = 1.00390625, so it is not exactly 1.
    EXPECT_EQ(p0->scale, 0.0078125f);
    EXPECT_EQ(chunk.props->propArray[1]->scale, 1.00390625f);
    ExpectNear(p0->up, 0, -1, 0);
    ExpectNear(p0->forward, 0, 0, -1);
    EXPECT_EQ(p0->position.z, -7.0f);
    ASSERT_EQ(p0->pointCount, 1u);
    // The point is an offset from the prop's position: 100.5 - 3 and 20 + 5. Neither the tiny
    // scale of prop 0 nor its angle is applied to it.
    EXPECT_EQ(chunk.props->points[p0->firstPoint].x, 97.5f);
    EXPECT_EQ(chunk.props->points[p0->firstPoint].y, 25.0f);
    // Keys: 0x10 unless 0x04; the texture name by index, none past the list.
    EXPECT_EQ(PropFindIndex(chunk.props, 77), 1);
    // The lookup by key does not depend on the flag: prop 2 lacks PROP_FLAG_KEYED, as checked
    // below, and is still found by 78.
    EXPECT_EQ(PropFindIndex(chunk.props, 78), 2);
    EXPECT_TRUE(chunk.props->propArray[1]->flags & PROP_FLAG_KEYED);
    EXPECT_FALSE(chunk.props->propArray[2]->flags & PROP_FLAG_KEYED);
    ASSERT_TRUE(chunk.props->propArray[1]->blitTextureName);
    EXPECT_EQ(std::u16string(chunk.props->propArray[1]->blitTextureName), u"tex.dds");
    // Index 9 leaves the texture name null and the import succeeds, whereas a model name index
    // past the list fails it.
    EXPECT_EQ(chunk.props->propArray[2]->blitTextureName, nullptr);
    // Two props of one file share their model data.
    EXPECT_EQ(chunk.props->propArray[1]->modelData, chunk.props->propArray[2]->modelData);
    EXPECT_NE(chunk.props->propArray[0]->modelData, chunk.props->propArray[1]->modelData);
}

TEST(PropsChunk, ZeroPropsAndAnAbsentTextureRecord) {
    const std::string stripped = Payload(R"({"list": []})", 1);
    CArray<uint8_t> bloated;
    ASSERT_TRUE(Bloat(stripped, &bloated));
    std::string unused;
    // With no texture names the expansion leaves record 6 out altogether, and the import below has
    // to accept that. The end record is written even for an empty list.
    EXPECT_FALSE(FindRecord(Str(bloated), 6, &unused));
    EXPECT_TRUE(FindRecord(Str(bloated), 255, &unused));
    Chunk chunk;
    ASSERT_TRUE(chunk.Import(Str(bloated), true));
    EXPECT_EQ(PropsGetCount(chunk.props), 0u);
    // The bloated writer's own zero-prop chunk reads the same way.
    ASSERT_TRUE(chunk.Import(Payload(R"({"list": []})", 2), false));
    EXPECT_EQ(PropsGetCount(chunk.props), 0u);
}

TEST(PropsChunk, TheOrientationOfEveryAngleByteMatchesSinglePrecisionNumpy) {
    std::istringstream ref(TestRunReference("tools/dataset/mapgen.py", R"({"op": "props_orientation"})"));
    unsigned rows = 0;
    unsigned a, b, c;
    // Each row holds three angle bytes and then six floats, forward before up. The loop ends when
    // no further angles can be read.
    while (ref >> a >> b >> c) {
        float f[3], u[3];
        ref >> f[0] >> f[1] >> f[2] >> u[0] >> u[1] >> u[2];
        CVector3 forward, up;
        PropsDecodeOrientation(uint8_t(a), uint8_t(b), uint8_t(c), &forward, &up);
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << c);
        ExpectNear(forward, f[0], f[1], f[2]);
        ExpectNear(up, u[0], u[1], u[2]);
        ++rows;
    }
    // Guards against an empty or cut reference output, which would otherwise pass with few or no
    // comparisons.
    EXPECT_EQ(rows, 3u * 256u);
    // The top code gives about 1.9922; a code of 256 would be needed to reach 2, so decoded scales
    // stay below it.
    EXPECT_EQ(PropsDecodeScale(255), 255 * (1.9921875f / 256) + 0.0078125f);
}

TEST(PropsChunk, MalformedChunksFailTheImport) {
    const std::string prop = R"({"name": 0, "pos": [1, 2, 3]})";
    struct Case {
        const char* what;
        std::string bytes;
        bool keep;
        bool ok;
    };
    std::string truncatedPaths = Payload(R"({"list": [], "collision": [[1, 2, 3, 0, 0, 0, 0]]})", 2);
    // Claim a second collision record the payload does not hold.
    const size_t countAt = truncatedPaths.find(std::string("\x01\x1c\x00\x00\x00\x01\x00\x00\x00", 9));
    // Stops the test if the pattern is gone, since the patch below would then index from npos.
    ASSERT_NE(countAt, std::string::npos);
    truncatedPaths[countAt + 5] = 2;
    std::string wrongSignature = Payload(R"({"list": []})", 2);
    wrongSignature[0] ^= 1;
    std::string cut = Payload(R"({"list": [)" + prop + "]}", 2);
    cut.pop_back();  // the end record's size runs out
    // Names run from 0 to 2 and the list has one prop, index 0, so name 3 and prop 1 are the first
    // values out of range. The plain prop at the end is the control: it shows that the shared prop
    // text is valid by itself.
    const Case cases[] = {
        {"a name index past the names", Payload(R"({"list": [{"name": 3, "pos": [1, 2, 3]}]})", 2), false, false},
        {"a key for a missing prop", Payload(R"({"list": [)" + prop + R"(], "keys": [[5, 1]]})", 2), false, false},
        {"a texture for a missing prop", Payload(R"({"list": [)" + prop + R"(], "textures": [[1, 0]]})", 2), false,
         false},
        {"a short path array when skipped", truncatedPaths, false, false},
        {"a short path array when kept", truncatedPaths, true, false},
        {"a wrong signature", wrongSignature, false, false},
        {"a cut end", cut, false, false},
        {"version 19", Payload(R"({"list": [], "version": 19})", 2), false, false},
        {"one plain prop", Payload(R"({"list": [)" + prop + "]}", 2), false, true},
    };
    // Opened before the first import so that the lines logged by the failures are caught.
    LogQueueNode* log = LogQueueOpen(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chunk chunk;
        EXPECT_EQ(chunk.Import(c.bytes, c.keep), c.ok);
        // A refused chunk must also say so in the log; the return value alone is not enough.
        if (!c.ok) {
            EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Props: "));
        }
    }
    LogQueueClose(log);
    // The stripped stage's own faults fail the bloat.
    CArray<uint8_t> out;
    std::string stripped = Payload(R"({"list": [{"name": 0, "pos": [1, 2, 3], "points": [[1, 1]]}]})", 1);
    stripped.resize(stripped.size() - 6);  // into the prop's point
    EXPECT_FALSE(Bloat(stripped, &out));
    // Keys and texture names for props the chunk lacks would not import:
    // they fail the expansion already.
    for (const char* extra : {R"("keys": [[5, 1]])", R"("textures": [[1, 0]])"}) {
        // Drops whatever the previous failed expansion may have left in the shared buffer.
        out.Clear();
        EXPECT_FALSE(Bloat(Payload(std::string(R"({"list": [{"name": 0, "pos": [1, 2, 3]}], )") + extra + "}", 1),
                           &out))
            << extra;
    }
}

TEST(PropsChunk, PathArraysAreKeptOnlyWhenAsked) {
    const std::string bloated = Payload(R"({"list": [], "collision": [[1, 2, 3, 1, 4, 5, 6]], "layers": [0, 7],
        "portals": [[8, 9], [10, 11]]})", 2);
    Chunk chunk;
    ASSERT_TRUE(chunk.Import(bloated, false));
    // The 9 makes sure that the zero checked below was written by the call.
    unsigned count = 9;
    PropGetPathLayers(chunk.props, &count);
    EXPECT_EQ(count, 0u);
    // The same bytes are imported again with keep set, so the difference in the results comes from
    // that argument alone.
    ASSERT_TRUE(chunk.Import(bloated, true));
    const uint16_t* layers = PropGetPathLayers(chunk.props, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(layers[1], 7u);
    CArray<PropCollisionPoint> points;
    CArray<PropPortalPoint> portals;
    PropGetPathSegments(chunk.props, &points, &portals);
    ASSERT_EQ(points.Count(), 1u);
    // The fields of the collision point hold the distinct values 1 to 6, so two fields read in the
    // wrong order would show up.
    EXPECT_EQ(points[0].z, 3.0f);
    EXPECT_EQ(points[0].layer, 1u);
    EXPECT_EQ(points[0].flags, 4u);
    EXPECT_EQ(points[0].link, 5u);
    EXPECT_EQ(points[0].linkLayer, 6u);
    ASSERT_EQ(portals.Count(), 2u);
    EXPECT_EQ(portals[1].y, 11.0f);
}

// Covers the two steps that shrink an outline: dropping points close to a straight line, in model
// space, and merging points that round to the same place once put on the map.
TEST(PropCollision, OutlinesSimplifyRoundAndCollapse) {
    struct Case {
        const char* what;
        std::vector<ModelCollisionShape> in;
        std::vector<float> xs;  // the simplified points' x
    };
    // The middle point lies about 1 unit off the line from 0 to 100 when it goes and 3 units off
    // when it stays, so the tolerance is between the two. Flags and a change of layer override the
    // distance.
    const Case cases[] = {
        {"collinear: the middle goes", {Shape(0, 0), Shape(50, 1), Shape(100, 0)}, {0, 100}},
        {"a marked middle stays", {Shape(0, 0), Shape(50, 1, 0, PR_POINT_END), Shape(100, 0)}, {0, 50, 100}},
        {"off the line stays", {Shape(0, 0), Shape(50, 3), Shape(100, 0)}, {0, 50, 100}},
        {"another layer stays", {Shape(0, 0), Shape(50, 0, 1), Shape(100, 0)}, {0, 50, 100}},
        {"a run of three goes", {Shape(0, 0), Shape(25, 1), Shape(50, -1), Shape(100, 0)}, {0, 100}},
        {"a stopping point keeps its next", {Shape(0, 0, 0, PR_POINT_KEEP), Shape(50, 0), Shape(100, 0)},
         {0, 50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArray<ModelCollisionShape> out;
        PrSimplifyOutline(c.in.data(), unsigned(c.in.size()), &out);
        // Asserted before the loop, because the loop indexes xs by the output's count. Comparing x
        // is enough to tell which points remained, as x differs between the points of a case.
        ASSERT_EQ(out.Count(), c.xs.size());
        for (unsigned i = 0; i < out.Count(); ++i)
            EXPECT_EQ(out[i].position[0], c.xs[i]);
    }
    // Placed at (1000, 2000), facing +y, scale 2: points rounding onto one
    // whole-unit position collapse into the first.
    PrCollisionContext context;
    // At scale 2 the first two points land at x 1020 and 1020.2, and both round to (1020, 2000).
    // Their KEEP flags protect them from the simplifying step, so it is the rounding that merges
    // them. The third lands at 1000 + 40.
    const ModelCollisionShape close[] = {Shape(10, 0, 0, PR_POINT_KEEP), Shape(10.1f, 0.1f, 0, PR_POINT_KEEP),
                                         Shape(20, 0, 0, PR_POINT_END)};
    ASSERT_TRUE(PrAddOutline(&context, 3, {1000, 2000, -5}, 0, 1, 2, close, 3));
    ASSERT_EQ(context.groundPoints.Count(), 2u);
    EXPECT_EQ(context.groundPoints[0].x, 1020.0f);
    EXPECT_EQ(context.groundPoints[0].y, 2000.0f);
    EXPECT_EQ(context.groundPoints[0].z, -5.0f);
    EXPECT_EQ(context.groundPoints[1].x, 1040.0f);
    // Turned to face +x: model x runs along -y.
    PrCollisionContext turned;
    // The facing direction (1, 0) takes model (10, 3) to (3, -10), while (0, 1) leaves model axes
    // as they are.
    const ModelCollisionShape one[] = {Shape(10, 3)};
    ASSERT_TRUE(PrAddOutline(&turned, 0, {0, 0, 0}, 1, 0, 1, one, 1));
    EXPECT_EQ(turned.groundPoints[0].x, 3.0f);
    EXPECT_EQ(turned.groundPoints[0].y, -10.0f);
}

// Link and layer numbers are local to a model, so each placed prop has its numbers shifted past
// those already used. The same outline is added twice to show the shift.
TEST(PropCollision, LayersAndLinksAreNumberedMapWide) {
    // A ground point linked to layer 1, a point after it, and a deck on
    // layers 1 and 2: two props of this model get distinct ids.
    const ModelCollisionShape outline[] = {
        Shape(0, 0, 0, PR_POINT_KEEP, 1, 1), Shape(100, 0, 0, PR_POINT_END),
        Shape(0, 50, 1, PR_POINT_KEEP), Shape(0, 60, 2, PR_POINT_END, 2, 1)};
    PrCollisionContext c;
    ASSERT_TRUE(PrAddOutline(&c, 4, {0, 0, 0}, 0, 1, 1, outline, 4));
    ASSERT_TRUE(PrAddOutline(&c, 9, {1000, 0, 0}, 0, 1, 1, outline, 4));
    // A prop with a link at its very end: no portal segment.
    const ModelCollisionShape tail[] = {Shape(0, 0, 0, PR_POINT_END, 1, 0)};
    // The third prop's link follows the four already given out. Its link layer is 0, the ground,
    // which is shared by the props and so is not shifted.
    ASSERT_TRUE(PrAddOutline(&c, 11, {5000, 0, 0}, 0, 1, 1, tail, 1));
    CArray<PropCollisionPoint> points;
    CArray<uint16_t> layers;
    CArray<PropPortalPoint> portals;
    PrCollisionFinish(c, &points, &layers, &portals);
    // Ground points come out first and layer points after them, each group in the order the props
    // were added: 2 + 2 + 1, then 2 + 2.
    ASSERT_EQ(points.Count(), 9u);  // five ground points, then four layer points
    // The outline itself sets only KEEP; the LINKED flag is added on the way because the point has
    // a link.
    EXPECT_EQ(points[0].flags, PR_POINT_KEEP | PR_POINT_LINKED);
    EXPECT_EQ(points[0].link, 1u);
    EXPECT_EQ(points[0].linkLayer, 1u);
    EXPECT_EQ(points[2].link, 3u);  // the second prop's links follow the first's two
    EXPECT_EQ(points[2].linkLayer, 3u);
    EXPECT_EQ(points[4].link, 5u);
    EXPECT_EQ(points[4].linkLayer, 0u);
    EXPECT_EQ(points[1].flags, PR_POINT_END);
    EXPECT_EQ(points[5].layer, 1u);
    EXPECT_EQ(points[6].layer, 2u);
    // This is the first prop's layer 2 point, whose link leads to its own layer 1; with nothing
    // numbered before it, the number stays 1.
    EXPECT_EQ(points[6].linkLayer, 1u);
    EXPECT_EQ(points[7].layer, 3u);
    EXPECT_EQ(points[8].layer, 4u);
    // Entry i names the prop that owns layer i: layers 1 and 2 belong to prop 4, layers 3 and 4 to
    // prop 9. Entry 0 stands for the ground. Prop 11 has no layers and adds none.
    ASSERT_EQ(layers.Count(), 5u);
    EXPECT_EQ(layers[0], 0u);
    EXPECT_EQ(layers[1], 4u);
    EXPECT_EQ(layers[2], 4u);
    EXPECT_EQ(layers[3], 9u);
    EXPECT_EQ(layers[4], 9u);
    // Portals from the two linked points with a successor.
    ASSERT_EQ(portals.Count(), 4u);
    // Portal points come in pairs, a linked point and its successor: x 0 to 100 for the first prop
    // and 1000 to 1100 for the second.
    EXPECT_EQ(portals[1].x, 100.0f);
    EXPECT_EQ(portals[2].x, 1000.0f);
    EXPECT_EQ(portals[3].x, 1100.0f);
    // Ids past 16 bits fail instead of wrapping.
    c.layerBase = 65534;
    EXPECT_FALSE(PrAddOutline(&c, 12, {0, 0, 0}, 0, 1, 1, outline, 4));
}

TEST(PropCollision, RadiusCylindersAndMissingModels) {
    const ModelCylinderRecord withZero[] = {{3, 10, 0, 0}, {0, 20, 0, 0}, {0, 30, 0, 0}};
    const ModelCylinderRecord withoutZero[] = {{3, 10, 0, 0}, {5, 40, 0, 0}};
    // The first cylinder with id 0 decides, so 20 wins over the later 30. Without an id 0 the last
    // cylinder's radius is taken, and an empty list gives 0.
    EXPECT_EQ(PrOutlineRadius(withZero, 3), 20.0f);
    EXPECT_EQ(PrOutlineRadius(withoutZero, 2), 40.0f);
    EXPECT_EQ(PrOutlineRadius(nullptr, 0), 0.0f);

    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    LogQueueNode* log = LogQueueOpen(0);
    PrCollisionContext c;
    char16_t missing[4];
    FileMakeArchivePathId(0x4000101, missing);
    unsigned count = 9;
    const ModelCollisionShape* points = nullptr;
    float radius = 9;
    // The second pass must give the same empty result as the first, this time without a new log
    // line.
    for (int i = 0; i < 2; ++i) {
        PrCollisionGetModel(&c, missing, &count, &points, &radius);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(points, nullptr);
        EXPECT_EQ(radius, 0.0f);
    }
    const auto lines = TestLogRead(log);
    unsigned logged = 0;
    for (const auto& line : lines)
        logged += line.first == 2 && line.second == u"Prop FileExists: 04000101";
    EXPECT_EQ(logged, 1u);  // once: the second asks the cache
    LogQueueClose(log);
    // A bloat over that model keeps the explicit points and radius 0.
    const std::string stripped = Payload(R"({"list": [{"name": 0, "pos": [10, 20, 0], "points": [[1, 2], [3, 4]]}]})",
                                         1);
    // The path's two units form the first name, the next zero ends it, and the zeros after that
    // close the list.
    char16_t names[5] = {missing[0], missing[1], 0, 0, 0};
    CArray<uint8_t> bloated;
    ASSERT_TRUE(PropsBloat(unsigned(stripped.size()), stripped.data(), names, nullptr, &bloated));
    Chunk chunk;
    ASSERT_TRUE(chunk.Import(Str(bloated), true, names));
    CArray<PropCollisionPoint> collision;
    CArray<PropPortalPoint> portals;
    PropGetPathSegments(chunk.props, &collision, &portals);
    ASSERT_EQ(collision.Count(), 2u);
    // The explicit points become an outline of their own at offsets from (10, 20): (11, 22) and
    // (13, 24). The last of them is marked as the end.
    EXPECT_EQ(collision[0].x, 11.0f);
    EXPECT_EQ(collision[0].flags, 0u);
    EXPECT_EQ(collision[1].y, 24.0f);
    EXPECT_EQ(collision[1].flags, PR_POINT_END);
}

TEST(PropCollision, ModelOutlinesArePlacedForEachPropOfTheirModel) {
    // Model 0x901: a linked ground edge and a deck point on its layer 1;
    // cylinders without id 0, so the last one's radius counts.
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    MdlTestPutArchive(0x901, "stored", 0);
    // The outline and the cylinders belong to the AUX stream. They must be in the archive before
    // the bloat, which takes the collision and the radius from there.
    MdlTestPutArchive(0x901, MdlTestGenerate(R"({"form": "aux", "aux": {
      "collision": [[0, 1, 1, 1, 0.0, 0.0, 0.0], [0, 2, 0, 0, 100.0, 0.0, 0.0], [1, 2, 0, 0, 0.0, 50.0, -30.0]],
      "cylinders": [[3, 10.0, 0.0, 0.0], [5, 40.0, 0.0, 0.0]]}})"),
                      MDL_STREAM_AUX);
    char16_t names[5] = {0, 0, 0, 0, 0};
    FileMakeArchivePathId(0x901, names);
    // Two props of the model and a third that keeps only its points.
    const std::string stripped = Payload(R"({"list": [
        {"name": 0, "pos": [1000, 1000, 0]}, {"name": 0, "pos": [2000, 1000, 0]},
        {"name": 0, "pos": [3000, 1000, 0], "flags": 1, "points": [[5, 6]]}]})", 1);
    CArray<uint8_t> bloated;
    ASSERT_TRUE(PropsBloat(unsigned(stripped.size()), stripped.data(), names, nullptr, &bloated));
    Chunk chunk;
    ASSERT_TRUE(chunk.Import(Str(bloated), true, names));
    // The props give no scale, and the writer then uses code 128, which is 1.00390625.
    const float s = PropsDecodeScale(128);
    // The first record's radius: the scale times the model's.
    std::string records;
    ASSERT_TRUE(FindRecord(Str(bloated), 0, &records));
    float radius;
    // The field lies 42 bytes into the first prop's entry, after the record's two leading bytes.
    // It is copied out because that address need not be aligned for a float. The expected value is
    // 1.00390625 * 40 = 40.15625.
    std::memcpy(&radius, records.data() + 2 + 42, 4);
    EXPECT_EQ(radius, s * 40.0f);

    CArray<PropCollisionPoint> points;
    CArray<PropPortalPoint> portals;
    PropGetPathSegments(chunk.props, &points, &portals);
    struct Expected {
        float x, y, z;
        uint32_t layer, flags;
        uint16_t link, linkLayer;
    };
    // Scaled x and y are rounded to whole units, so 100 * s = 100.39 gives 1100 and 50 * s = 50.2
    // gives 1050, while z keeps its fraction. The model has one link and one layer, so the second
    // prop's numbers are each one higher.
    const Expected expected[] = {
        {1000, 1000, 0, 0, PR_POINT_KEEP | PR_POINT_LINKED, 1, 1},
        {1100, 1000, 0, 0, PR_POINT_END, 0, 0},
        {2000, 1000, 0, 0, PR_POINT_KEEP | PR_POINT_LINKED, 2, 2},
        {2100, 1000, 0, 0, PR_POINT_END, 0, 0},
        {3005, 1006, 0, 0, PR_POINT_END, 0, 0},  // the explicit point alone
        {1000, 1050, s * -30.0f, 1, PR_POINT_END, 0, 0},
        {2000, 1050, s * -30.0f, 2, PR_POINT_END, 0, 0},
    };
    ASSERT_EQ(points.Count(), std::size(expected));
    for (unsigned i = 0; i < points.Count(); ++i) {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        EXPECT_EQ(points[i].x, e.x);
        EXPECT_EQ(points[i].y, e.y);
        EXPECT_EQ(points[i].z, e.z);
        EXPECT_EQ(points[i].layer, e.layer);
        EXPECT_EQ(points[i].flags, e.flags);
        EXPECT_EQ(points[i].link, e.link);
        EXPECT_EQ(points[i].linkLayer, e.linkLayer);
    }
    unsigned count = 0;
    const uint16_t* layers = PropGetPathLayers(chunk.props, &count);
    // The ground and one layer for each of the two props that placed the model. The third prop
    // contributes only its own point, so it owns no layer.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(layers[1], 0u);
    EXPECT_EQ(layers[2], 1u);
    ASSERT_EQ(portals.Count(), 4u);
    // The last portal point is the far end of the second prop's linked edge; the first prop's pair
    // comes before it.
    EXPECT_EQ(portals[3].x, 2100.0f);
}
