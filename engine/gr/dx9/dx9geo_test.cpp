// Geometry uploads: cached geosets, skinning on the processor, the uploaded
// layout, depth sorting, dynasets and releases, read back from the software
// device's buffers.
#include <algorithm>
#include <random>

#include "engine/gr/dx9/dx9restest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

struct In {
    float x, y, z;
    uint32_t group = 0;
    uint32_t diffuse = 0;
};

// Vertices in a GR_FVF layout (position, group, diffuse; other fields 0).
std::vector<uint8_t> Vertices(uint32_t fvf, const std::vector<In>& in) {
    uint32_t stride = FvfSize(fvf);
    std::vector<uint8_t> out(stride * in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t* v = out.data() + i * stride;
        std::memcpy(v, &in[i].x, 12);
        if (fvf & GR_FVF_GROUP)
            std::memcpy(v + FvfOffset(fvf, GR_FVF_GROUP), &in[i].group, 4);
        if (fvf & GR_FVF_DIFFUSE)
            std::memcpy(v + FvfOffset(fvf, GR_FVF_DIFFUSE), &in[i].diffuse, 4);
    }
    return out;
}

void Script(uint32_t id, uint32_t fvf, const std::vector<In>& in, std::vector<uint16_t> indices) {
    FakeGeoset& g = Geoset(id);
    g.fvf = fvf;
    g.vertexCount = uint32_t(in.size());
    g.vertices = Vertices(fvf, in);
    g.indices = std::move(indices);
    g.verticesInUse = uint32_t(in.size());
}

// The bytes an allocation holds on the device.
std::vector<uint8_t> Contents(const DxBufferAlloc* alloc) {
    void* p = nullptr;
    std::vector<uint8_t> out;
    HRESULT hr = alloc->buffer->vertex
                     ? alloc->buffer->vertex->Lock(alloc->offset, alloc->used, &p, D3DLOCK_READONLY)
                     : alloc->buffer->index->Lock(alloc->offset, alloc->used, &p, D3DLOCK_READONLY);
    if (hr < 0)
        return out;
    auto* b = static_cast<uint8_t*>(p);
    out.assign(b, b + alloc->used);
    if (alloc->buffer->vertex)
        alloc->buffer->vertex->Unlock();
    else
        alloc->buffer->index->Unlock();
    return out;
}

std::vector<uint16_t> Indices(const DxBufferAlloc* alloc) {
    std::vector<uint8_t> bytes = Contents(alloc);
    std::vector<uint16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

class Dx9Geo : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        m_context = Live("sm2", 64, 64);
    }
    Dx9Upload Load(uint32_t id, uint32_t materialFlags = 0, uint32_t drawFlags = 0) {
        Dx9DrawGeometry draw{5, 0, id, 3, drawFlags};
        Dx9Upload out{};
        Dx9BufferLoadGeoset(m_context, materialFlags, draw, &out);
        return out;
    }
    Dx9Context* m_context = nullptr;
};

TEST_F(Dx9Geo, AStaticGeosetIsUploadedOnceAndCountedOnEveryDraw) {
    Script(7, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    Dx9Upload first = Load(7);
    ASSERT_TRUE(first.vertices && first.indices);
    EXPECT_EQ(first.fvf, uint32_t(D3DFVF_XYZ | 1 << D3DFVF_TEXCOUNT_SHIFT));
    EXPECT_EQ(first.vertexCount, 3u);
    EXPECT_FALSE(first.transformed);
    EXPECT_EQ(first.vertices->stride, 20u);
    EXPECT_EQ(Indices(first.indices), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(g_core.marks, (std::vector<std::pair<uint32_t, uint32_t>>{{DDI_GEOSET, 7}}));
    unsigned reads = SlotCount(17);
    Dx9Upload second = Load(7);
    EXPECT_EQ(second.vertices, first.vertices);
    EXPECT_EQ(second.indices, first.indices);
    EXPECT_EQ(second.vertexCount, 3u);
    EXPECT_EQ(SlotCount(17), reads);
    EXPECT_EQ(g_counters[GR_COUNTER_VERTICES_HARDWARE_TRANSFORM], 6u);
    // Its buffer emptied, the geoset goes up again on its next draw.
    first.vertices->buffer->allocations.Remove(first.vertices);
    first.vertices->buffer = nullptr;
    Dx9Upload third = Load(7);
    EXPECT_NE(third.vertices, first.vertices);
    EXPECT_EQ(third.indices, first.indices);
    EXPECT_EQ(SlotCount(17), reads + 1);
    // Command 28 for the geoset frees both.
    ASSERT_EQ(Release(DDI_GEOSET, 7), 0u);
    EXPECT_FALSE(m_context->geosetVb[7].vertex);
    EXPECT_FALSE(m_context->geosetIb[7].index);
    EXPECT_EQ(Release(DDI_GEOSET, 900), 0u);
}

TEST_F(Dx9Geo, AGroupBeyondTheBoneCapacityAnywhereSkinsOnTheProcessorEveryDraw) {
    uint32_t fvf = GR_FVF_POSITION | GR_FVF_GROUP;
    uint32_t high = m_context->maxBones;
    ASSERT_GT(high, 0u);
    // Group 1 moves by (10, 0, 0); the highest group sits on the first
    // vertex, not the last.
    g_core.groupMatrices.assign(13 * (high + 1), 0);
    for (uint32_t g = 0; g <= high; ++g) {
        float* m = &g_core.groupMatrices[13 * g];
        m[0] = m[5] = m[10] = 1;
        m[3] = g == 1 ? 10.0f : 0.0f;
    }
    Script(2, fvf, {{0, 0, 0, high}, {1, 2, 3, 1}, {0, 1, 0, 0}}, {0, 1, 2});
    for (int draw = 0; draw < 2; ++draw) {
        Dx9Upload up = Load(2);
        ASSERT_TRUE(up.vertices);
        EXPECT_TRUE(up.transformed);
        EXPECT_EQ(up.fvf, uint32_t(D3DFVF_XYZ));
        EXPECT_FALSE(m_context->geosetVb[2].vertex);
        std::vector<uint8_t> bytes = Contents(up.vertices);
        ASSERT_EQ(bytes.size(), 36u);
        float moved[3];
        std::memcpy(moved, bytes.data() + 12, 12);
        EXPECT_EQ(moved[0], 11.0f);
        EXPECT_EQ(moved[2], 3.0f);
    }
    EXPECT_EQ(g_counters[GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM], 6u);
    EXPECT_EQ(SlotCount(40), 2u);
    // The capacity reached on the last vertex as well.
    Script(5, fvf, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, high}}, {0, 1, 2});
    EXPECT_TRUE(Load(5).transformed);
    // Below the capacity everywhere the device skins: cached, grouped.
    Script(3, fvf, {{0, 0, 0, high - 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}, {0, 1, 2});
    Dx9Upload kept = Load(3);
    EXPECT_FALSE(kept.transformed);
    EXPECT_EQ(kept.fvf, uint32_t(D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR));
    EXPECT_EQ(m_context->geosetVb[3].vertex, kept.vertices);
    // Some drivers always skin on the processor.
    m_context->adapter.compatFlags |= 0x20000;
    Script(4, fvf, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}, {0, 1, 2});
    EXPECT_TRUE(Load(4).transformed);
}

TEST_F(Dx9Geo, ThePassDecidesWhichFieldsTheUploadedLayoutCarries) {
    const uint32_t p = GR_FVF_POSITION;
    struct Case {
        uint32_t source, pass, dest;
    };
    const Case cases[] = {
        {p, DX9_PASS_LIT, p | GR_FVF_NORMAL},
        {p | GR_FVF_DIFFUSE, DX9_PASS_LIT, p | GR_FVF_DIFFUSE},
        {p | GR_FVF_DIFFUSE, DX9_PASS_NORMALS, p | GR_FVF_NORMAL | GR_FVF_DIFFUSE},
        {p, DX9_PASS_TANGENT_FRAME, p | GR_FVF_TANGENT_FRAME},
        {p | GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT, DX9_PASS_TANGENT_FRAME,
         p | GR_FVF_TANGENT_FRAME},
        {p | GR_FVF_NORMAL | GR_FVF_TANGENT, DX9_PASS_LIT, p | GR_FVF_NORMAL | GR_FVF_TANGENT},
    };
    uint32_t id = 10;
    for (const Case& c : cases) {
        Script(id, c.source, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 1, 2});
        Dx9Upload up = Load(id, c.pass);
        ASSERT_TRUE(up.vertices);
        EXPECT_EQ(up.fvf, Dx9FvfTranslate(c.dest)) << c.source << " " << c.pass;
        EXPECT_EQ(up.vertices->stride, FvfSize(c.dest));
        // The conversion keeps positions and fills what the source lacks
        // with zeros.
        std::vector<uint8_t> bytes = Contents(up.vertices);
        float position[3];
        std::memcpy(position, bytes.data() + FvfSize(c.dest), 12);
        EXPECT_EQ(position[0], 4.0f);
        if ((c.dest & GR_FVF_NORMAL) && !(c.source & GR_FVF_NORMAL)) {
            float normal[3] = {1, 1, 1};
            std::memcpy(normal, bytes.data() + FvfOffset(c.dest, GR_FVF_NORMAL), 12);
            EXPECT_EQ(normal[0] + normal[1] + normal[2], 0.0f);
        }
        ++id;
    }
}

TEST_F(Dx9Geo, SortedTrianglesComeFarthestFirstByTheirModesKey) {
    // Depth is z (one plane, no groups).
    g_core.sortPlanes = {0, 0, 1, 0};
    Script(1, GR_FVF_POSITION,
           {{0, 0, 0}, {0, 0, 10}, {0, 0, 10}, {0, 0, 5}, {0, 0, 5}, {0, 0, 5}, {0, 0, 1},
            {0, 0, 1}, {0, 0, 20}},
           {0, 1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        uint32_t flags;
        std::vector<uint16_t> order;
    };
    const Case cases[] = {
        {DX9_DRAW_SORT_NEAREST, {3, 4, 5, 6, 7, 8, 0, 1, 2}},   // keys 0, 5, 1
        {DX9_DRAW_SORT_FARTHEST, {6, 7, 8, 0, 1, 2, 3, 4, 5}},  // keys 10, 5, 20
        {DX9_DRAW_SORT_SUM, {6, 7, 8, 0, 1, 2, 3, 4, 5}},       // keys 20, 15, 22
        {DX9_DRAW_SORT_NEAREST | DX9_DRAW_SORT_FARTHEST, {3, 4, 5, 6, 7, 8, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        Dx9Upload up = Load(1, 0, c.flags);
        ASSERT_TRUE(up.indices);
        EXPECT_EQ(Indices(up.indices), c.order) << c.flags;
        // Vertices stay cached; sorted indices never are.
        EXPECT_TRUE(m_context->geosetVb[1].vertex);
        EXPECT_FALSE(m_context->geosetIb[1].index);
        EXPECT_TRUE(up.indices->releasing);
    }
    // The geoset's own indices are left as they were.
    EXPECT_EQ(Geoset(1).indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Equal keys: by first index, then second, then third.
    Script(2, GR_FVF_POSITION, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
           {3, 2, 1, 1, 3, 2, 1, 2, 0, 0, 3, 2});
    Dx9Upload equal = Load(2, 0, DX9_DRAW_SORT_SUM);
    EXPECT_EQ(Indices(equal.indices), (std::vector<uint16_t>{0, 3, 2, 1, 2, 0, 1, 3, 2, 3, 2, 1}));
    // An index past the vertices has no depth: the draw is skipped.
    Script(3, GR_FVF_POSITION, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, {0, 1, 2, 0, 1, 3});
    Dx9Upload bad = Load(3, 0, DX9_DRAW_SORT_NEAREST);
    EXPECT_FALSE(bad.indices);
    EXPECT_FALSE(m_context->geosetIb[3].index);
}

TEST_F(Dx9Geo, TheSortMatchesAStableReferenceOnRandomKeys) {
    std::mt19937 random(7);
    for (uint32_t triangles : {1u, 2u, 17u, 1000u}) {
        std::vector<uint16_t> indices(3 * triangles);
        std::vector<float> keys(triangles);
        for (auto& i : indices)
            i = uint16_t(random() % 50);
        for (auto& k : keys)
            k = float(random() % 20) - 10.0f;  // many equal keys
        struct Tri {
            float key;
            uint16_t i[3];
        };
        std::vector<Tri> expect(triangles);
        for (uint32_t t = 0; t < triangles; ++t)
            expect[t] = {keys[t], {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}};
        std::sort(expect.begin(), expect.end(), [](const Tri& a, const Tri& b) {
            if (a.key != b.key)
                return a.key > b.key;
            return std::lexicographical_compare(a.i, a.i + 3, b.i, b.i + 3);
        });
        Dx9SortTrianglesByKey(indices.data(), keys.data(), triangles);
        for (uint32_t t = 0; t < triangles; ++t)
            ASSERT_TRUE(std::equal(expect[t].i, expect[t].i + 3, &indices[3 * t])) << t;
    }
}

TEST_F(Dx9Geo, ADynasetIsWrittenIntoPerFrameAllocationsOnEveryDraw) {
    FakeGeoset& d = Geoset(9);
    d.fvf = GR_FVF_POSITION | GR_FVF_DIFFUSE;
    d.vertexCount = 3;
    d.vertices = Vertices(d.fvf, {{1, 0, 0, 0, 0xFF0000FF}, {2, 0, 0}, {3, 0, 0}});
    d.indices = {2, 1, 0};
    d.transformed = 1;
    g_core.groupMatrices.assign(13, 0);
    Dx9DrawGeometry draw{5, 1, 9, 3, 0};
    Dx9Upload up{};
    Dx9BufferLoadDynaset(m_context, draw, &up);
    ASSERT_TRUE(up.vertices && up.indices);
    EXPECT_EQ(up.vertexCount, 3u);
    EXPECT_EQ(up.fvf, uint32_t(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    EXPECT_TRUE(up.transformed);
    EXPECT_EQ(Contents(up.vertices), d.vertices);
    EXPECT_EQ(Indices(up.indices), d.indices);
    EXPECT_TRUE(up.vertices->releasing && up.indices->releasing);
    EXPECT_EQ(SlotCount(13), 1u);
    EXPECT_EQ(SlotCount(40), 1u);
    // Without indices there is no index allocation.
    d.indices.clear();
    Dx9BufferLoadDynaset(m_context, draw, &up);
    EXPECT_FALSE(up.indices);
    EXPECT_EQ(SlotCount(13), 2u);
    // Nothing of it survives the upkeep.
    Dx9BufferUpkeep(m_context);
    EXPECT_EQ(Dx9BufferTestAllocCount(m_context->bufferAllocator), 0u);
}

}  // namespace
}  // namespace dx9test
