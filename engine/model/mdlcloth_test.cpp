#include "engine/model/mdlcloth.h"

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlfile.h"
#include "engine/services/meshreduce/meshreduce.h"
#include "engine/model/mdltest.h"
#include "testing/testing.h"

namespace {

// An expanded cloth record read back by the layout table, independently of
// the writer.
struct MdlClothRead {
    uint32_t groupCount = 0, transCount = 0, material = 0;
    uint8_t flags = 0, rigidness = 0, bend = 0, texSets = 0;
    float weight = 0;
    unsigned n = 0, i = 0, l = 0, s = 0, soft = 0, e0 = 0, e1 = 0, c = 0, j = 0;
    std::vector<uint32_t> refs;
    std::vector<CVector3> positions;
    std::vector<uint16_t> indices, coarse;
    std::vector<uint32_t> springEnds;
    std::vector<float> softWeights, lengths0, lengths1, bary;
    std::vector<uint16_t> edges0, edges1, baryVerts;
    size_t bytes = 0;

    explicit MdlClothRead(const uint8_t* data, size_t size) {
        CByteReader r(data, size);
        groupCount = r.U32();
        transCount = r.U32();
        material = r.U32();
        flags = r.U8();
        weight = r.F32();
        rigidness = r.U8();
        bend = r.U8();
        texSets = r.U8();
        n = r.U16();
        i = r.U32();
        l = r.U32();
        s = r.U32();
        soft = r.U16();
        e0 = r.U16();
        e1 = r.U16();
        c = r.U16();
        j = r.U32();
        r.Skip(4 * size_t(groupCount + transCount));
        for (unsigned k = 0; k < ((flags & 0x40) ? n : l); ++k)
            refs.push_back(r.U32());
        for (unsigned k = 0; k < n; ++k) {
            CVector3 p;
            p.x = r.F32();
            p.y = r.F32();
            p.z = r.F32();
            r.Skip(8 * size_t(texSets));
            positions.push_back(p);
        }
        for (unsigned k = 0; k < i; ++k)
            indices.push_back(r.U16());
        for (unsigned k = 0; k < s; ++k) {
            springEnds.push_back(r.U32());
            springEnds.push_back(r.U32());
            r.Skip(28);
        }
        for (unsigned k = 0; k < soft; ++k)
            softWeights.push_back(r.F32());
        for (unsigned k = 0; k < 2 * e0; ++k)
            edges0.push_back(r.U16());
        for (unsigned k = 0; k < e0; ++k)
            lengths0.push_back(r.F32());
        for (unsigned k = 0; k < 2 * e1; ++k)
            edges1.push_back(r.U16());
        for (unsigned k = 0; k < e1; ++k)
            lengths1.push_back(r.F32());
        const bool hasCoarse = !(flags & 0x2);
        for (unsigned k = 0; hasCoarse && k < j; ++k)
            coarse.push_back(r.U16());
        const unsigned transitions = hasCoarse ? n - c : 0;
        for (unsigned k = 0; k < 3 * transitions; ++k)
            bary.push_back(r.F32());
        for (unsigned k = 0; k < 3 * transitions; ++k)
            baryVerts.push_back(r.U16());
        EXPECT_FALSE(r.Error());
        bytes = r.Offset();
    }
};

std::string MdlClothDesc(const std::string& cloths) {
    return R"({"form": "storedCloths", "cloths": [)" + cloths + "]}";
}

std::string MdlClothStored(const std::string& cloths) {
    return MdlTestGenerate(MdlClothDesc(cloths));
}

bool MdlClothExpandBytes(const std::string& stored, unsigned count, CArray<uint8_t>* out) {
    // A copy of exactly the record bytes, so ASan sees any read past them.
    std::vector<uint8_t> data(stored.begin(), stored.end());
    return ModelClothExpand(count, data.empty() ? nullptr : data.data(), data.size(), out);
}

float MdlClothDistance(const CVector3& a, const CVector3& b) {
    return std::sqrt(MathMagnitudeSq(a - b));
}

// A 4 x 4 grid of quads (25 vertices) hanging from its first row, every
// vertex with a transform reference of 100 + its index, soft locks on
// vertices 7 and 20, springs 5-6 and 12-24, bending edges on.
const char kMdlClothCape[] =
    R"({"grid": [4, 4], "lockCount": 5, "flags": 65, "bend": 1, "rigidness": 7, "weight": 2.5,
        "vertexRefs": [100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                       114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124],
        "softLocks": [[7, 255], [20, 51]],
        "springs": [[5, 6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5], [12, 24, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.5]]})";

}  // namespace

TEST(MdlCloth, ExpandsWithACoarseMeshInItsOwnVertexOrder) {
    CArray<uint8_t> out;
    ASSERT_TRUE(MdlClothExpandBytes(MdlClothStored(kMdlClothCape), 1, &out));
    MdlClothRead x(out.Ptr(), out.Count());
    EXPECT_EQ(x.bytes, out.Count());
    EXPECT_EQ(x.flags, 0x41);  // the coarse mesh stays
    EXPECT_EQ(x.rigidness, 7);
    EXPECT_EQ(x.weight, 2.5f);
    ASSERT_EQ(x.n, 25u);
    EXPECT_EQ(x.i, 96u);
    EXPECT_EQ(x.l, 5u);

    // Where each stored vertex went: its position is (col, row, 0).
    auto oldOf = [&](unsigned v) {
        return unsigned(std::lround(x.positions[v].y) * 5 + std::lround(x.positions[v].x));
    };
    std::vector<unsigned> newOf(25, 99);
    for (unsigned v = 0; v < 25; ++v)
        newOf[oldOf(v)] = v;
    for (unsigned v = 0; v < 25; ++v)
        ASSERT_NE(newOf[v], 99u) << "vertex " << v << " lost";
    for (unsigned v = 0; v < 5; ++v)
        EXPECT_EQ(newOf[v], v) << "locked vertices keep their place";

    // The full mesh is the same triangles, renumbered.
    std::multiset<std::vector<unsigned>> before, after;
    for (unsigned y = 0; y < 4; ++y) {
        for (unsigned col = 0; col < 4; ++col) {
            const unsigned i = y * 5 + col;
            before.insert({i, i + 1, i + 6});
            before.insert({i, i + 6, i + 5});
        }
    }
    for (unsigned t = 0; t < x.i / 3; ++t)
        after.insert({oldOf(x.indices[3 * t]), oldOf(x.indices[3 * t + 1]), oldOf(x.indices[3 * t + 2])});
    EXPECT_EQ(before, after);

    // Per-vertex data follows its vertex.
    ASSERT_EQ(x.refs.size(), 25u);
    for (unsigned v = 0; v < 25; ++v)
        EXPECT_EQ(x.refs[v], 100 + oldOf(v)) << v;
    ASSERT_EQ(x.softWeights.size(), 20u);
    for (unsigned m = 0; m < 20; ++m) {
        const unsigned old = oldOf(5 + m);
        EXPECT_FLOAT_EQ(x.softWeights[m], old == 7 ? 1.0f : old == 20 ? 0.2f : 0.0f) << old;
    }
    ASSERT_EQ(x.springEnds.size(), 4u);
    EXPECT_EQ(x.springEnds, (std::vector<uint32_t>{newOf[5], newOf[6], newOf[12], newOf[24]}));

    // The coarse mesh: at least halved, over vertices 0 .. c-1, the first
    // row still there; every other vertex a blend of one coarse triangle
    // that, on a flat cloth whose outline stays, lands on it exactly.
    ASSERT_GT(x.j, 0u);
    EXPECT_LE(x.j, 72u);  // eight collapses, each taking a triangle or more
    EXPECT_EQ(x.coarse.size(), x.j);
    ASSERT_LT(x.c, x.n);
    unsigned largest = 0;
    for (uint16_t v : x.coarse)
        largest = std::max<unsigned>(largest, v);
    EXPECT_EQ(largest + 1, x.c);
    ASSERT_EQ(x.bary.size(), 3 * size_t(x.n - x.c));
    for (unsigned m = 0; m < x.n - x.c; ++m) {
        const float* w = &x.bary[3 * m];
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-5f);
        CVector3 p = {0, 0, 0};
        for (unsigned k = 0; k < 3; ++k) {
            ASSERT_LT(x.baryVerts[3 * m + k], x.c);
            p = p + x.positions[x.baryVerts[3 * m + k]] * w[k];
        }
        EXPECT_LT(MdlClothDistance(p, x.positions[x.c + m]), 1e-4f) << "transition " << m;
    }

    // Edges: none between two locked vertices, rest lengths the distances,
    // the coarse mesh's over its own vertices.
    ASSERT_GT(x.e0, 0u);
    ASSERT_GT(x.e1, 0u);
    for (unsigned e = 0; e < x.e0; ++e) {
        const unsigned a = x.edges0[2 * e], b = x.edges0[2 * e + 1];
        ASSERT_TRUE(a < x.n && b < x.n);
        EXPECT_TRUE(a >= 5 || b >= 5) << a << " " << b;
        EXPECT_FLOAT_EQ(x.lengths0[e], MdlClothDistance(x.positions[a], x.positions[b]));
    }
    for (unsigned e = 0; e < x.e1; ++e) {
        const unsigned a = x.edges1[2 * e], b = x.edges1[2 * e + 1];
        ASSERT_TRUE(a < x.c && b < x.c);
        EXPECT_FLOAT_EQ(x.lengths1[e], MdlClothDistance(x.positions[a], x.positions[b]));
    }
}

TEST(MdlCloth, ClothsWithoutACoarseMeshKeepTheirOrder) {
    struct Case {
        const char* cloth;
        uint8_t flags;
        unsigned edges;
        bool storedOrder;
    };
    const Case cases[] = {
        // Every vertex locked: no coarse mesh and no edge (all are between
        // locked vertices).
        {R"({"grid": [1, 1], "lockCount": 4})", 0x2, 0, true},
        // Asked for no coarse mesh: the five edges of the quad.
        {R"({"grid": [1, 1], "lockCount": 1, "flags": 2, "softLocks": [[3, 102]]})", 0x2, 5, true},
        // Nothing locked: the coarse mesh hangs from nothing and is dropped
        // (the vertices keep the order it gave them).
        {R"({"grid": [2, 2], "lockCount": 0})", 0x2, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cloth);
        CArray<uint8_t> out;
        ASSERT_TRUE(MdlClothExpandBytes(MdlClothStored(c.cloth), 1, &out));
        MdlClothRead x(out.Ptr(), out.Count());
        EXPECT_EQ(x.bytes, out.Count());
        EXPECT_EQ(x.flags, c.flags);
        EXPECT_EQ(x.e0, c.edges);
        EXPECT_EQ(x.e1 + x.j, 0u);
        // The stored order: vertex k at its grid place.
        for (unsigned v = 0; c.storedOrder && v < x.n; ++v) {
            const unsigned cols = x.n == 4 ? 2 : 3;
            EXPECT_EQ(x.positions[v].x, float(v % cols));
            EXPECT_EQ(x.positions[v].y, float(v / cols));
        }
        if (x.soft) {
            EXPECT_EQ(x.softWeights, (std::vector<float>{0.0f, 0.0f, 0.4f}));
        }
    }
}

TEST(MdlCloth, TwoRecordsFollowOneAnother) {
    CArray<uint8_t> out;
    const std::string stored = MdlClothStored(std::string(kMdlClothCape) + R"(, {"grid": [1, 1], "lockCount": 4, "material": 3})");
    ASSERT_TRUE(MdlClothExpandBytes(stored, 2, &out));
    MdlClothRead first(out.Ptr(), out.Count());
    MdlClothRead second(out.Ptr() + first.bytes, out.Count() - first.bytes);
    EXPECT_EQ(second.material, 3u);
    EXPECT_EQ(first.bytes + second.bytes, out.Count());
    // One record more than the data holds.
    EXPECT_FALSE(MdlClothExpandBytes(stored, 3, &out));
}

TEST(MdlCloth, MalformedRecordsFail) {
    const char* cases[] = {
        R"({"grid": [2, 2], "lockCount": 3, "softLocks": [[2, 10]]})",   // a locked vertex
        R"({"grid": [2, 2], "lockCount": 3, "softLocks": [[9, 10]]})",   // past the vertices
        R"({"grid": [2, 2], "lockCount": 3, "indices": [0, 1, 9]})",     // past the vertices
        R"({"grid": [2, 2], "lockCount": 3, "indices": [0, 1, 4, 5]})",  // not triangles
        R"({"grid": [2, 2], "lockCount": 3, "indices": []})",
        R"({"grid": [2, 2], "lockCount": 10})",
        R"({"grid": [2, 2], "lockCount": 3, "rigidness": 0})",
        R"({"grid": [2, 2], "lockCount": 3, "texSets": 9})",
        R"({"grid": [2, 2], "lockCount": 3, "groups": [2], "transRefs": [0]})",
        R"({"grid": [2, 2], "lockCount": 3, "springs": [[0, 9, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0]]})",
        // Vertex 4 moved onto vertex 3: the edge between them has no length.
        R"({"grid": [2, 2], "lockCount": 3, "vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 0.5, 0.0],
            [2.0, 0.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 0.0, 0.5], [0.0, 1.0, 0.0, 0.5, 0.5],
            [2.0, 1.0, 0.0, 1.0, 0.5], [0.0, 2.0, 0.0, 0.0, 1.0], [1.0, 2.0, 0.0, 0.5, 1.0],
            [2.0, 2.0, 0.0, 1.0, 1.0]]})",
        // Counts that claim more than the record holds.
        R"({"grid": [2, 2], "lockCount": 3, "vertexCount": 10})",
        R"({"grid": [2, 2], "lockCount": 3, "indexCount": 30})",
    };
    // One generator run makes every record, the good one last.
    std::vector<std::string> descs;
    for (const char* cloth : cases)
        descs.push_back(MdlClothDesc(cloth));
    descs.push_back(MdlClothDesc(R"({"grid": [1, 1], "lockCount": 1})"));
    const std::vector<std::string> stored = MdlTestGenerateMany(descs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i]);
        CArray<uint8_t> out;
        EXPECT_FALSE(MdlClothExpandBytes(stored[i], 1, &out));
    }
    // Every prefix of a good record is too short for it.
    const std::string& good = stored.back();
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CArray<uint8_t> out;
        EXPECT_FALSE(MdlClothExpandBytes(good.substr(0, cut), 1, &out)) << cut;
    }
}

TEST(MdlCloth, EdgesFollowTheTrianglesAndBendAcrossNeighbours) {
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f};
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    MeshAdjacency adjacency;
    MeshBuildAdjacency(12, 4, vertices, 6, indices, 0.1f, &adjacency);
    struct Case {
        bool bend;
        unsigned locks;
        std::vector<uint16_t> pairs;
    };
    const Case cases[] = {
        {true, 1, {0, 1, 1, 2, 0, 2, 0, 3, 1, 3, 2, 3}},
        {false, 1, {0, 1, 1, 2, 0, 2, 1, 3, 2, 3}},
        {true, 3, {0, 3, 1, 3, 2, 3}},
        {true, 4, {}},
    };
    for (const Case& c : cases) {
        ModelClothEdges edges;
        ASSERT_TRUE(ModelClothBuildEdges(4, 12, vertices, 6, indices, c.locks, adjacency, c.bend, &edges));
        EXPECT_EQ(std::vector<uint16_t>(edges.pairs.begin(), edges.pairs.end()), c.pairs)
            << c.bend << " " << c.locks;
        ASSERT_EQ(edges.lengths.Count() * 2, edges.pairs.Count());
        for (unsigned e = 0; e < edges.lengths.Count(); ++e) {
            const float* a = vertices + 3 * edges.pairs[2 * e];
            const float* b = vertices + 3 * edges.pairs[2 * e + 1];
            EXPECT_FLOAT_EQ(edges.lengths[e], std::sqrt((a[0] - b[0]) * (a[0] - b[0]) +
                                                        (a[1] - b[1]) * (a[1] - b[1]) +
                                                        (a[2] - b[2]) * (a[2] - b[2])));
        }
    }
}

TEST(MdlCloth, ValidateWantsEveryLockUsedAndEveryEdgeHanging) {
    LogQueueNode* log = LogQueueOpen(0);
    struct Case {
        std::vector<uint16_t> indices;
        unsigned vertices, locks;
        bool valid;
        const char16_t* message;  // the one line logged, or none
    };
    const Case cases[] = {
        {{0, 1, 2, 2, 1, 3}, 4, 1, true, nullptr},
        {{0, 1, 2, 2, 1, 3}, 4, 2, true, nullptr},
        {{0, 2, 3}, 4, 2, false, nullptr},  // locked vertex 1 unused
        {{0, 1, 2, 3, 5, 4, 4, 5, 6}, 7, 1, false,
         u"Cloth edge (3, 5) is not connected to a locked vertex."},
        // What the checks would assert on gives false.
        {{}, 4, 1, false, nullptr},
        {{0, 1, 2, 3}, 4, 1, false, nullptr},
        {{0, 1, 2}, 4, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        TestLogRead(log);
        EXPECT_EQ(ModelClothValidate(c.vertices, unsigned(c.indices.size()), c.indices.data(), c.locks),
                  c.valid)
            << c.indices.size() << " " << c.locks;
        const auto lines = TestLogRead(log);
        ASSERT_EQ(lines.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(TestLogHas(lines, 2, c.message));
        }
    }
    LogQueueClose(log);
}

// Damaged records: whatever a byte becomes, the decoder either fails or
// writes records that read back whole, with every index in range.
TEST(MdlCloth, DamagedRecordsFailOrReadBackWhole) {
    const std::string good = MdlClothStored(kMdlClothCape);
    std::mt19937 random(12345);
    unsigned decoded = 0;
    for (unsigned round = 0; round < 400; ++round) {
        std::string bytes = good;
        for (unsigned k = 0; k < 1 + round % 4; ++k)
            bytes[random() % bytes.size()] = char(random());
        CArray<uint8_t> out;
        if (!MdlClothExpandBytes(bytes, 1, &out))
            continue;
        ++decoded;
        MdlClothRead x(out.Ptr(), out.Count());
        ASSERT_EQ(x.bytes, out.Count()) << round;
        for (uint16_t v : x.indices)
            ASSERT_LT(v, x.n) << round;
        for (uint16_t v : x.coarse)
            ASSERT_LT(v, x.c) << round;
        for (uint16_t v : x.edges0)
            ASSERT_LT(v, x.n) << round;
        for (uint32_t v : x.springEnds)
            ASSERT_LT(v, x.n) << round;
    }
    // Most damage lands in the vertices and is still a cloth.
    EXPECT_GT(decoded, 100u);
}

// Outside the anonymous namespace: the unity batch warns of a test class
// deriving from a fixture of no linkage.
class MdlClothLoad : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelFileTestReset();
    }
    void TearDown() override {
        ModelFileTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    MdlTestArchive m_archive;
};

// What the decoder writes is what the model file loader reads: its checks
// of an expanded cloth record accept every record, with and without the
// coarse mesh. (A cloth needs a vertex with a transform reference: the
// second has no locked vertex but gives every vertex one.)
TEST_F(MdlClothLoad, TheLoaderAcceptsExpandedRecords) {
    const char* cloths[] = {kMdlClothCape,
                            R"({"grid": [2, 2], "lockCount": 0, "flags": 64, "softLocks": [[4, 9]]})"};
    uint32_t fileId = 0xC10;
    for (const char* cloth : cloths) {
        CArray<uint8_t> out;
        ASSERT_TRUE(MdlClothExpandBytes(MdlClothStored(cloth), 1, &out));
        const MdlClothRead x(out.Ptr(), out.Count());
        std::string hex;
        for (uint8_t b : out) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        const std::u16string name = MdlTestPutArchive(
            ++fileId, MdlTestGenerate(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
                "cloths": [{"raw": ")" + hex + R"("}]}})"));
        ModelGeometryFile* geom = nullptr;
        ModelLoadFile(name.c_str(), &geom, nullptr, nullptr);
        ASSERT_TRUE(geom);
        ASSERT_EQ(geom->m_cloths.Count(), 1u) << cloth;
        const MdlClothHead& h = geom->m_cloths[0].head;
        EXPECT_EQ(h.vertexCount, x.n);
        EXPECT_EQ(h.flags, x.flags);
        EXPECT_EQ(h.edgeCount[0], x.e0);
        EXPECT_EQ(h.edgeCount[1], x.e1);
        EXPECT_EQ(h.coarseIndexCount, x.j);
        EXPECT_EQ(geom->m_cloths[0].bytes, out.Count());
    }
}
