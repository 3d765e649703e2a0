// Sight: the solid tests, the build through a plane source of the test's
// own (boxes by name), the import's checks, and the walk against testing
// every placement.
#include "engine/map/sight/sight.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/map/props/props.h"
#include "engine/model/mdlfile.h"
#include "testing/testing.h"

namespace mapsighttest {

const MapRect RECT = {0, 0, 8192, 8192};

// A box |x| <= hx, |y| <= hy, -h <= z <= 0 (z up is negative) as planes.
std::vector<float> Box(float hx, float hy, float h) {
    // Each group of four is a normal and d, with n . p + d at most 0 inside: {1, 0, 0, -hx} keeps
    // x up to hx, and {0, 0, -1, -h} keeps z from going below -h.
    return {1, 0, 0, -hx, -1, 0, 0, -hx, 0, 1, 0, -hy, 0, -1, 0, -hy, 0, 0, 1, 0, 0, 0, -1, -h};
}

// Models by name: "box" a 50 x 50 x 100 box of class 0xC; "line" a box of
// no width; "state1" a box active at state 1; "class4" one of class 4
// only; "none" without planes; "bad" a solid whose planes never meet.
bool TestPlanes(const char16_t* name, CArray<uint32_t>* flags, CArray<uint32_t>* counts, CArray<ModelPlane>* planes) {
    const std::u16string n(name);
    std::vector<float> p;
    // Both class bits, so queries with flags 4 and 8 each find the solid unless a name below
    // narrows it.
    uint32_t f = 0xC;
    if (n == u"box") {
        p = Box(50, 50, 100);
    } else if (n == u"line") {
        p = Box(0, 0, 100);
    } else if (n == u"state1") {
        p = Box(50, 50, 100);
        f = 0xC | 0x1;
    } else if (n == u"class4") {
        p = Box(50, 50, 100);
        f = 0x4;
    } else if (n == u"bad") {
        // Three parallel planes, x = 10, 20 and 30: no point lies on all of them, so the solid has
        // no hull vertex.
        p = {1, 0, 0, -10, 1, 0, 0, -20, 1, 0, 0, -30};
    } else {
        // An unknown name leaves before anything is appended, so the caller's arrays stay as they
        // were.
        return false;
    }
    // A solid is one entry in flags and counts and a run in planes: a box's 24 floats give a count
    // of 6.
    flags->Add(f);
    counts->Add(uint32_t(p.size() / 4));
    for (size_t i = 0; i < p.size(); i += 4)
        planes->Add(ModelPlane{{p[i], p[i + 1], p[i + 2]}, p[i + 3]});
    return true;
}

// Installs TestPlanes for its own lifetime. Every test that builds sight data holds one before
// calling BuildFrom, and the destructor puts null back so that later code reads the models' own
// streams again.
struct PlaneSource {
    PlaneSource() { SightSetPlaneSource(TestPlanes); }
    ~PlaneSource() { SightSetPlaneSource(nullptr); }
};

// Stands at z = 0 facing +y. A box at scale 1 therefore spans x - 50 .. x + 50, y - 50 .. y + 50
// and z -100 .. 0.
PropPlacement Prop(const char16_t* name, float x, float y, float scale = 1.0f, uint32_t flags = 0) {
    return PropPlacement{name, {x, y, 0}, {0, 1, 0}, {0, 0, -1.0f}, scale, 10, flags, nullptr};
}

// The bloated chunk built from props, imported.
struct Built {
    // The first three blocks come straight from SightBuild, for tests that look at the layout;
    // chunk is the bloated form that sight was imported from.
    CArray<uint8_t> nodes, placements, models, chunk;
    CSight* sight = nullptr;
    // Sight is still null if BuildFrom stopped early; deleting null does nothing.
    ~Built() { SightDestroy(sight); }
};

// Builds twice from the same props, once for the bare blocks and once for the chunk. The import
// test uses offsets in the blocks to patch bytes in the chunk, so both must lay the data out
// alike. The props may be destroyed afterwards.
void BuildFrom(CProps* props, Built* b) {
    SightBuild(props, nullptr, RECT, &b->nodes, &b->placements, &b->models);
    // Signature 0x53474854 with its low byte first, version 2, then tag 255.
    const uint8_t header[] = {0x54, 0x48, 0x47, 0x53, 2, 0, 0, 0, 255};
    ASSERT_TRUE(SightBloat(RECT, props, nullptr, sizeof header, header, nullptr, &b->chunk));
    b->sight = SightCreate(nullptr, RECT);
    ASSERT_TRUE(SightImport(b->sight, b->chunk.Count(), b->chunk.Ptr()));
}

struct NodeView {
    uint32_t child[2];
    float split;
    std::vector<uint32_t> placements;
};

// Reads the children at 0 and 4, the split at 8, the count at 12 and the indices from 16. It
// checks no bounds, so offset must be 0 or a child offset taken from another node.
NodeView NodeAt(const CArray<uint8_t>& nodes, uint32_t offset) {
    NodeView v{{ByteLoadLe32(nodes.Ptr() + offset), ByteLoadLe32(nodes.Ptr() + offset + 4)}, 0, {}};
    std::memcpy(&v.split, nodes.Ptr() + offset + 8, 4);
    const uint32_t count = ByteLoadLe32(nodes.Ptr() + offset + 12);
    for (uint32_t i = 0; i < count; ++i)
        v.placements.push_back(ByteLoadLe32(nodes.Ptr() + offset + 16 + 4 * i));
    return v;
}

// Every placement tested directly, as the walk tests one.
float BruteForce(const CSight* s, const CVector3& a, const CVector3& b, unsigned flags, float radius) {
    // Uses no tree and no stamps, but the same transform and solid tests as the walk, so line
    // fractions can match to the last bit. Solid states are ignored, so this suits only data whose
    // solids carry no state flag.
    float best = 1.0f;
    std::vector<float> planes;  // one buffer for every solid: the queries are many
    for (unsigned i = 0; i < s->placements.Count(); ++i) {
        const StPlacement& p = s->placements[i];
        auto tm = [&](const CVector3& v) {
            return CVector3{p.rows[0][0] * v.x + p.rows[0][1] * v.y + p.rows[0][2] * v.z + p.rows[0][3],
                            p.rows[1][0] * v.x + p.rows[1][1] * v.y + p.rows[1][2] * v.z + p.rows[1][3],
                            p.rows[2][0] * v.x + p.rows[2][1] * v.y + p.rows[2][2] * v.z + p.rows[2][3]};
        };
        const uint32_t solids = ByteLoadLe32(s->models.Ptr() + p.model);
        for (uint32_t k = 0; k < solids; ++k) {
            const uint32_t solid = ByteLoadLe32(s->models.Ptr() + p.model + 4 + 4 * k);
            if (!(ByteLoadLe32(s->models.Ptr() + solid) & flags & 0xC))
                continue;
            const uint32_t n = ByteLoadLe32(s->models.Ptr() + solid + 4);
            planes.resize(n * 4);
            // Copies the little-endian floats as they lie, 16 bytes per plane, which needs a
            // little-endian machine.
            std::memcpy(planes.data(), s->models.Ptr() + solid + 8, n * 16);
            float f = 1;
            const bool hit = radius != 0 ? SightSolidCapsuleTest(planes.data(), n, tm(a), tm(b), radius, &f)
                                         : SightSolidLineTest(planes.data(), n, tm(a), tm(b), &f);
            if (hit && f < best)
                best = f;
        }
    }
    return best;
}

}  // namespace mapsighttest

using namespace mapsighttest;

// A fraction is the distance to the near side over the length: from x = -30 the side x = -10 comes
// after 20 of 60. Radius 2 meets it 2 sooner, so 18 of 60. At z = -23 the capsule is 3 beyond the
// top at z = -20, more than its radius, and passes.
TEST(MapSight, SolidTestsEnterExitAndStartInside) {
    const std::vector<float> box = Box(10, 10, 20);  // x, y in -10..10, z in -20..0
    const struct {
        const char* what;
        CVector3 s, e;
        float radius;
        bool hit;
        float fraction;
    } cases[] = {
        {"through", {-30, 0, -10}, {30, 0, -10}, 0, true, 20.0f / 60},
        {"missing above", {-30, 0, -30}, {30, 0, -30}, 0, false, 1},
        {"ending inside", {-30, 0, -10}, {0, 0, -10}, 0, true, 20.0f / 30},
        {"starting inside, a line", {0, 0, -10}, {30, 0, -10}, 0, false, 1},
        {"starting inside, a capsule", {0, 0, -10}, {30, 0, -10}, 2, true, 0},
        {"a capsule grazing", {-30, 0, -21}, {30, 0, -21}, 2, true, 18.0f / 60},
        {"a capsule passing", {-30, 0, -23}, {30, 0, -23}, 2, false, 1},
        {"stopping short", {-30, 0, -10}, {-15, 0, -10}, 0, false, 1},
    };
    for (const auto& c : cases) {
        float f = 1;
        const bool hit = c.radius != 0 ? SightSolidCapsuleTest(box.data(), 6, c.s, c.e, c.radius, &f)
                                       : SightSolidLineTest(box.data(), 6, c.s, c.e, &f);
        EXPECT_EQ(hit, c.hit) << c.what;
        // A miss leaves the fraction unwritten, so it is compared only for hits.
        if (c.hit) {
            EXPECT_NEAR(f, c.fraction, 1e-4f) << c.what;
        }
    }
}

TEST(MapSight, EmptyDataAnswersFalseAtOnce) {
    CSight* s = SightCreate(nullptr, RECT);
    float f = 0.5f;
    // Nothing was imported, so the node block is empty and the fraction keeps the 0.5 put in.
    EXPECT_FALSE(SightTestLine(s, {0, 0, 0}, {100, 0, 0}, 0, &f, 0));
    EXPECT_EQ(f, 0.5f);
    SightDestroy(s);
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    // Three ways to contribute nothing: a prop flagged out of sight, a model without planes and a
    // solid without hull vertices.
    PropsAddProp(props, Prop(u"box", 1000, 1000, 1.0f, PROP_FLAG_NO_SIGHT));
    PropsAddProp(props, Prop(u"none", 2000, 1000));
    PropsAddProp(props, Prop(u"bad", 3000, 1000));
    Built b;
    BuildFrom(props, &b);
    EXPECT_EQ(b.nodes.Count(), 16u);  // the root alone, listing nothing
    EXPECT_EQ(NodeAt(b.nodes, 0).placements.size(), 0u);
    EXPECT_EQ(b.placements.Count(), 0u);
    EXPECT_EQ(b.models.Count(), 0u);
    f = 0.5f;
    EXPECT_FALSE(SightTestLine(b.sight, {900, 1000, -50}, {1100, 1000, -50}, 0, &f, 0));
    // Now there is a root to walk, so the fraction is written even though nothing is hit.
    EXPECT_EQ(f, 1.0f);
    PropsDestroy(props);
}

TEST(MapSight, TreeSplitsAfterFiveAndKeepsLargeAndStraddlingPlacements) {
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    // Five small boxes in the left half: one leaf.
    for (int i = 0; i < 5; ++i)
        PropsAddProp(props, Prop(u"box", 1000 + 300 * float(i), 2000));
    {
        Built b;
        BuildFrom(props, &b);
        // Five is SIGHT_LEAF_PLACEMENTS, so the root still holds them all.
        EXPECT_EQ(NodeAt(b.nodes, 0).placements.size(), 5u);
        EXPECT_EQ(NodeAt(b.nodes, 0).child[0], 0u);
        EXPECT_EQ(b.placements.Count(), 5u * 56);
        // The solid count, one solid offset, flags with plane count, and six planes come to 112
        // bytes, shared by the five placements.
        EXPECT_EQ(b.models.Count(), 4u + 4 + 8 + 6 * 16);  // one model, once
    }
    // A sixth splits the root at x = 4096; one straddling it goes to both
    // children; one over a quarter of the map stays at the root.
    PropsAddProp(props, Prop(u"box", 3000, 6000));
    PropsAddProp(props, Prop(u"box", 4096, 7000));
    // Half its width is 50 x 50 = 2500, so it spans 1596 .. 6596 on both axes and stays clear of
    // the line at y = 7000 below.
    PropsAddProp(props, Prop(u"box", 4096, 4096, 50.0f));  // 5000 wide
    Built b;
    BuildFrom(props, &b);
    const NodeView root = NodeAt(b.nodes, 0);
    EXPECT_EQ(root.split, 4096.0f);
    // The large box alone; the other seven went down to the children.
    ASSERT_EQ(root.placements.size(), 1u);
    ASSERT_NE(root.child[0], 0u);
    ASSERT_NE(root.child[1], 0u);
    const NodeView left = NodeAt(b.nodes, root.child[0]), right = NodeAt(b.nodes, root.child[1]);
    EXPECT_EQ(left.split, 4096.0f);  // the children split y at the middle
    // Just the straddler reaches the right half, as the six other small boxes lie left of x =
    // 4096.
    EXPECT_EQ(right.placements.size(), 1u);
    EXPECT_EQ(b.placements.Count(), 8u * 56);  // each placement written once
    unsigned listed = 0;
    // The order of the visits does not matter for a sum, so a plain stack will do.
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const NodeView n = NodeAt(b.nodes, stack.back());
        stack.pop_back();
        listed += unsigned(n.placements.size());
        for (uint32_t c : n.child)
            if (c)
                stack.push_back(c);
    }
    EXPECT_EQ(listed, 9u);  // the straddler twice
    // A line along y = 7000 meets the straddler once however many nodes list it.
    float f = 1;
    EXPECT_TRUE(SightTestLine(b.sight, {3800, 7000, -50}, {4400, 7000, -50}, 8, &f, 0));
    EXPECT_NEAR(f, 246.0f / 600, 1e-3f);
    PropsDestroy(props);
}

// No split can part boxes of zero width on one point, so the build has to stop by itself. All
// twelve must stay together, at a depth the import accepts.
TEST(MapSight, PlacementsOnOneSpotEndInOneNode) {
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    for (int i = 0; i < 12; ++i)
        PropsAddProp(props, Prop(u"line", 1234, 5678));
    Built b;
    BuildFrom(props, &b);
    unsigned deepest = 0, holding = 0;
    // Pairs of offset and depth, the root counting as 1 just as in CheckNode.
    std::vector<std::pair<uint32_t, unsigned>> walk{{0, 1}};
    while (!walk.empty()) {
        auto [offset, depth] = walk.back();
        walk.pop_back();
        const NodeView n = NodeAt(b.nodes, offset);
        deepest = std::max(deepest, depth);
        if (!n.placements.empty()) {
            EXPECT_EQ(n.placements.size(), 12u);
            ++holding;
        }
        for (uint32_t c : n.child)
            if (c)
                walk.push_back({c, depth + 1});
    }
    EXPECT_EQ(holding, 1u);
    EXPECT_LE(deepest, SIGHT_MAX_DEPTH);
    PropsDestroy(props);
}

TEST(MapSight, StatesAndQueryClassesChooseTheSolids) {
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    PropsAddProp(props, Prop(u"state1", 1000, 1000));
    PropsAddProp(props, Prop(u"class4", 2000, 1000));
    PropsAddProp(props, Prop(u"box", 3000, 1000));
    // Ties key 0x77 to prop 0, the state1 box.
    PropsAddKey(props, 0x77, 0);
    Built b;
    BuildFrom(props, &b);
    const CVector3 a{900, 1000, -50}, e{1100, 1000, -50};
    float f = 1;
    // A fresh import has its states at 0, so this solid is off.
    EXPECT_FALSE(SightTestLine(b.sight, a, e, 0, &f, 0));
    SightSetKeyState(b.sight, 0x77, 1);
    EXPECT_TRUE(SightTestLine(b.sight, a, e, 0, &f, 0));
    SightSetKeyState(b.sight, 0x77, 2);
    EXPECT_FALSE(SightTestLine(b.sight, a, e, 0, &f, 0));
    SightSetKeyState(b.sight, 0x99, 1);  // no such key: nothing
    const CVector3 a4{1900, 1000, -50}, e4{2100, 1000, -50};
    EXPECT_FALSE(SightTestLine(b.sight, a4, e4, 0, &f, 0));  // 0 acts as 8
    EXPECT_TRUE(SightTestLine(b.sight, a4, e4, 4, &f, 0));
    // Several hits: the nearest.
    EXPECT_TRUE(SightTestLine(b.sight, {3500, 1000, -50}, {1500, 1000, -50}, 4, &f, 0));
    // The line runs toward smaller x and meets the box side at 3050 after 450 of 2000. The class 4
    // box behind it, at 2050, would give 1450 / 2000.
    EXPECT_NEAR(f, 450.0f / 2000, 1e-4f);
    PropsDestroy(props);
}

TEST(MapSight, WalkAgreesWithTestingEveryPlacement) {
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    // The fixed seed gives the same props and queries on each run, so a failing index can be
    // repeated.
    std::mt19937 random(77);
    std::uniform_real_distribution<float> coord(0, 8192), unit(-1, 1), scale(0.3f, 3.0f);
    for (int i = 0; i < 400; ++i) {
        const float a = unit(random) * 3.14159f;
        // Every third prop is of class 4 only: a class 8 query must pass through it, while a class
        // 4 query stops.
        PropPlacement p = Prop(i % 3 ? u"box" : u"class4", coord(random), coord(random), scale(random));
        p.forward = {std::cos(a), std::sin(a), 0};
        PropsAddProp(props, p);
    }
    Built b;
    BuildFrom(props, &b);
    unsigned hits = 0, capsules = 0, capsulesEqual = 0;
    for (int i = 0; i < 10000; ++i) {
        const CVector3 s{coord(random), coord(random), -50 + 60 * unit(random)};
        const CVector3 e{s.x + 1500 * unit(random), s.y + 1500 * unit(random), -50 + 60 * unit(random)};
        // Odd queries ask for class 4, and every second one of those is a capsule, which makes
        // 2500 capsules and 7500 lines.
        const unsigned flags = i % 2 ? 4 : 8;
        const float radius = i % 4 == 3 ? 20.0f : 0;
        float f = 1;
        const bool hit = SightTestLine(b.sight, s, e, flags, &f, radius);
        const float expected = BruteForce(b.sight, s, e, flags, radius);
        hits += hit;
        if (radius == 0) {
            // Walk and direct test do the same arithmetic on the same whole segment, so lines are
            // compared without a tolerance.
            EXPECT_EQ(hit, expected < 1.0f) << i;
            EXPECT_EQ(f, expected) << i;
            continue;
        }
        // A capsule's solid test takes only the planes it moves into, so
        // it may call a solid hit far beside the line; the walk, which
        // looks only within the radius, then finds less than testing
        // every placement, never more.
        ++capsules;
        capsulesEqual += f == expected;
        EXPECT_GE(f, expected) << i;
    }
    // Keeps the test from passing on misses alone.
    EXPECT_GT(hits, 500u);
    // Of the 2500 capsules more than 2375 must agree exactly, so the differences allowed above
    // stay rare.
    EXPECT_GT(capsulesEqual * 100, capsules * 95);
    PropsDestroy(props);
}

TEST(MapSight, ImportRefusesWhatTheWalkCannotTrust) {
    PlaneSource source;
    CProps* props = PropsCreate(RECT);
    // Seven boxes are more than a leaf takes, so the root splits. The four left of x = 4096 go to
    // child 0, which the patches below rely on.
    for (int i = 0; i < 7; ++i)
        PropsAddProp(props, Prop(u"box", 500 + 1000 * float(i), 3000));
    Built b;
    BuildFrom(props, &b);
    PropsDestroy(props);
    const std::vector<uint8_t> good(b.chunk.begin(), b.chunk.end());
    // The chunk has 8 bytes of signature and version, then 5 bytes of tag and size before each
    // block.
    const unsigned nodesAt = 8 + 5, placementsAt = nodesAt + b.nodes.Count() + 5;
    const unsigned modelsAt = placementsAt + b.placements.Count() + 5;
    const uint32_t firstChild = ByteLoadLe32(b.nodes.Ptr());
    // Overwrites one word in a copy of the good chunk, so a patched case fails for that word
    // alone.
    auto patch = [&](unsigned at, uint32_t value) {
        std::vector<uint8_t> v = good;
        ByteStoreLe32(v.data() + at, value);
        return v;
    };
    // Several values sit right at the limit: index 7 where 0 .. 6 exist, and a child or model
    // offset equal to its block's size. The solid count 100 exceeds (112 - 4) / 4 = 27. The word
    // at placementsAt - 4 is the placement record's size, changed from 392 to 388.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"a wrong signature", patch(0, 0x53474855)},
        {"a wrong version", patch(4, 3)},
        {"a child pointing at itself", patch(nodesAt + firstChild, firstChild)},
        {"a child past the block", patch(nodesAt + 4, b.nodes.Count())},
        {"a node reached twice", patch(nodesAt + 4, firstChild)},
        {"a placement index past the placements", patch(nodesAt + firstChild + 16, 7)},
        {"a placement count past the node block", patch(nodesAt + 12, 1000)},
        {"a model offset past the block", patch(placementsAt, b.models.Count())},
        {"a solid count past the block", patch(modelsAt, 100)},
        {"placements not a multiple of 56", patch(placementsAt - 4, b.placements.Count() - 4)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 2)},
    };
    for (const auto& c : cases) {
        CSight* s = SightCreate(nullptr, RECT);
        EXPECT_FALSE(SightImport(s, unsigned(c.data.size()), c.data.data())) << c.what;
        SightDestroy(s);
    }
    // A chain of 65 nodes is deeper than the walk goes.
    CArray<uint8_t> deep;
    // Node i points to node i + 1, sixteen bytes on, and lists no placements. The root is at level
    // 1, so the 65th node is at level 65, one past SIGHT_MAX_DEPTH.
    for (uint32_t i = 0; i < 65; ++i) {
        const uint8_t node[16] = {};
        deep.Append(node, 16);
        if (i < 64)
            ByteStoreLe32(deep.Ptr() + 16 * i, 16 * (i + 1));
    }
    CArray<uint8_t> chunk;
    const uint8_t header[8] = {0x54, 0x48, 0x47, 0x53, 2, 0, 0, 0};
    chunk.Append(header, 8);
    // The size goes low byte first: 65 x 16 = 1040 gives 0x10 and 0x04.
    const uint8_t tag0[5] = {0, uint8_t(deep.Count()), uint8_t(deep.Count() >> 8), 0, 0};
    chunk.Append(tag0, 5);
    chunk.Append(deep.Ptr(), deep.Count());
    // Empty placement and model records and the end; nodes that list nothing need neither block.
    const uint8_t rest[15] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 255, 0, 0, 0, 0};
    chunk.Append(rest, 15);
    CSight* s = SightCreate(nullptr, RECT);
    EXPECT_FALSE(SightImport(s, chunk.Count(), chunk.Ptr()));
    SightDestroy(s);
    // Keeps the 8 header bytes and writes the records again with 64 nodes, to show that the limit
    // itself is accepted.
    chunk.SetCount(8);
    deep.SetCount(64 * 16);
    // The last node kept still points to the one cut off, and would be refused for that offset
    // whatever the depth.
    ByteStoreLe32(deep.Ptr() + 63 * 16, 0);
    const uint8_t tag64[5] = {0, uint8_t(deep.Count()), uint8_t(deep.Count() >> 8), 0, 0};
    chunk.Append(tag64, 5);
    chunk.Append(deep.Ptr(), deep.Count());
    chunk.Append(rest, 15);
    s = SightCreate(nullptr, RECT);
    EXPECT_TRUE(SightImport(s, chunk.Count(), chunk.Ptr()));
    SightDestroy(s);
}

// The data set's sight solids: hull vertices against qhull
// (tools/dataset/sightref.py).
TEST(MapSight, HullVerticesMatchQhull) {
    // Each record is a name and two counts, then four numbers per plane and three per vertex.
    std::istringstream in(TestRunReference("tools/dataset/sightref.py", R"({"op": "hulls"})"));
    std::string name;
    unsigned planes = 0, vertices = 0, solids = 0;
    while (in >> name >> planes >> vertices) {
        SightBuildSolid solid;
        for (unsigned i = 0; i < 4 * planes; ++i) {
            float v;
            in >> v;
            solid.planes.Add(v);
        }
        std::vector<CVector3> expected(vertices);
        for (CVector3& v : expected)
            in >> v.x >> v.y >> v.z;
        CArray<CVector3> mine;
        ASSERT_TRUE(SightHullVertices(&solid, 1, &mine)) << name;
        // Every qhull vertex found, and nothing else (corners where more
        // than three planes meet come once per triple).
        for (const CVector3& e : expected) {
            // Points match when their three axis differences add up to less than 0.01.
            bool found = false;
            for (const CVector3& m : mine)
                found |= std::fabs(m.x - e.x) + std::fabs(m.y - e.y) + std::fabs(m.z - e.z) < 1e-2f;
            EXPECT_TRUE(found) << name << " " << e.x << " " << e.y << " " << e.z;
        }
        // The reverse search catches extra vertices, which the first one cannot see.
        for (const CVector3& m : mine) {
            bool found = false;
            for (const CVector3& e : expected)
                found |= std::fabs(m.x - e.x) + std::fabs(m.y - e.y) + std::fabs(m.z - e.z) < 1e-2f;
            EXPECT_TRUE(found) << name << " " << m.x << " " << m.y << " " << m.z;
        }
        ++solids;
    }
    // An empty or shortened reply would end the loop early and check too little, so the count is
    // fixed here.
    EXPECT_EQ(solids, 3u);
}
