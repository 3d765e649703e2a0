#include "engine/gr/grgeo.h"

#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"

namespace {

// count vertices of 0x103 (position, group, set 0): vertex i at (i, 2i, 0)
// in the given group with uv (i, 0).
std::vector<float> Grouped(std::initializer_list<uint32_t> groups) {
    std::vector<float> v;
    float i = 0;
    for (uint32_t group : groups) {
        float word;
        std::memcpy(&word, &group, 4);
        v.insert(v.end(), {i, 2 * i, 0, word, i, 0});
        ++i;
    }
    return v;
}

class GrGeoset : public GrCore {
protected:
    GrGeosetObject* Object(HGrGeoset geoset) { return IGrGeosetFromHandle(geoset); }
    const DdiCallbacks* Table() { return GrFakeCallbacks(m_id); }
};

}  // namespace

TEST_F(GrGeoset, GroupsAndTransformListsFollowTheVertices) {
    // No vertices, no indices: one empty group.
    HGrGeoset empty = GrGeosetCreate(0, 0x101, nullptr, 0, nullptr, 0);
    EXPECT_EQ(IGrGeosetGetGroupCount(Object(empty)), 1u);
    EXPECT_EQ(GrGeosetGetIndexCount(Object(empty)), 0u);
    EXPECT_EQ(GrGeosetGetTransformCount(Object(empty)), 1u);
    HandleClose(empty);

    std::vector<float> v = Grouped({0, 2, 2});
    const uint16_t indices[] = {0, 1, 2};
    EXPECT_ASSERT(GrGeosetCreateGroups(3, 0x101, v.data(), 3, indices, 3, nullptr, 0, nullptr, 0),
                  "(groupCount <= 1) || (vertexFvf & GR_FVF_GROUP)");
    EXPECT_ASSERT(GrGeosetCreate(3, 0x100, v.data(), 3, indices, 0), "vertexFvf & GR_FVF_POSITION");
    const uint32_t zero[] = {1, 0, 1};
    EXPECT_ASSERT(
        GrGeosetCreateGroups(3, 0x103, v.data(), 3, indices, 3, zero, 0, nullptr, 0),
        "geo->groupTransformCount[group]");

    const uint32_t counts[] = {1, 2, 1};
    const uint32_t list[] = {3, 7, 0, 1};
    HGrGeoset geoset =
        GrGeosetCreateGroups(3, 0x103, v.data(), 3, indices, 3, counts, 4, list, 0);
    GrGeosetObject* object = Object(geoset);
    EXPECT_EQ(IGrGeosetGetGroupCount(object), 3u);
    EXPECT_EQ(GrGeosetGetTransformCount(object), 8u);
    EXPECT_EQ(GrGeosetGetVerticesInUse(object), 3u);
    const CArray<uint32_t>*groupCounts, *transforms;
    GrGeosetGetGroupTransforms(object, &groupCounts, &transforms);
    EXPECT_EQ(std::vector<uint32_t>(groupCounts->begin(), groupCounts->end()),
              (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(std::vector<uint32_t>(transforms->begin(), transforms->end()),
              (std::vector<uint32_t>{3, 7, 0, 1}));
    EXPECT_EQ(std::vector<uint32_t>(object->m_data->m_groupVertexCounts.begin(),
                                    object->m_data->m_groupVertexCounts.end()),
              (std::vector<uint32_t>{1, 0, 2}));
    // Bounds per group: group 1 is empty, group 2 spans vertices 1 and 2.
    GrBound bounds[3];
    GrGeosetGetGroupBounds(object, bounds);
    EXPECT_EQ(bounds[0].m_centre.x, 0.0f);
    EXPECT_EQ(bounds[1].m_sphereRadius, 0.0f);
    EXPECT_EQ(bounds[2].m_centre.x, 1.5f);
    EXPECT_EQ(bounds[2].m_centre.y, 3.0f);
    EXPECT_EQ(bounds[2].m_boxExtent.x, 0.5f);
    HandleClose(geoset);

    // Without lists every entry is 0 and the count is 1.
    HGrGeoset plain = GrGeosetCreateGroups(3, 0x103, v.data(), 0, nullptr, 3, nullptr, 0,
                                           nullptr, 0);
    EXPECT_EQ(GrGeosetGetTransformCount(Object(plain)), 1u);
    HandleClose(plain);
    EXPECT_EQ(GrTestObjectCounts().geosets, 0u);
}

TEST_F(GrGeoset, NewIndicesReplaceTheRecordAndTellTheDevices) {
    std::vector<float> v = Grouped({0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2});
    const uint16_t first[] = {0, 1, 2};
    HGrGeoset geoset = GrGeosetCreateGroups(12, 0x103, v.data(), 3, first, 3, nullptr, 0,
                                            nullptr, 0);
    GrGeosetObject* object = Object(geoset);
    GrGeosetData* old = object->m_data;
    old->AddRef();  // as a back end still reading it would
    uint32_t id = GrGeosetGetId(object);
    Table()->idMark(m_id, DDI_GEOSET, id);

    struct {
        unsigned verticesInUse, groups;
    } cases[] = {{7, 2}, {8, 3}, {0, 1}, {12, 3}};
    for (auto c : cases) {
        const uint16_t indices[] = {0, 1, 2, 3, 4, 5};
        GrGeosetSetIndices(geoset, 6, indices, c.verticesInUse, 0);
        EXPECT_EQ(IGrGeosetGetGroupCount(object), c.groups) << c.verticesInUse;
        EXPECT_EQ(GrGeosetGetVerticesInUse(object), c.verticesInUse);
    }
    // The old record lives on for its holder, with its own indices.
    EXPECT_NE(object->m_data, old);
    EXPECT_EQ(old->m_indexCount, 3u);
    old->Release();
    // Slots 16 and 17 read the new indices and the old vertices.
    uint32_t count, inUse, fvf;
    const uint16_t* indices;
    const void* vertices;
    Table()->geosetGetIndices(id, &count, &indices, &inUse);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(indices[5], 5u);
    EXPECT_EQ(inUse, 12u);
    Table()->geosetGetVertices(id, &count, &vertices, &fvf);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(fvf, 0x103u);
    EXPECT_EQ(std::memcmp(vertices, v.data(), v.size() * 4), 0);
    // The device that mirrored the id was told once to drop it.
    GrTestFlush(m_device);
    std::vector<GrFakeCommand> released = Sent(DDI_CMD_RELEASE_ID);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].bytes, GrWords({16, DDI_CMD_RELEASE_ID, DDI_GEOSET, id}));

    // A copy has its own record with new indices.
    const uint16_t copyIndices[] = {11, 10, 9};
    HGrGeoset copy = GrGeosetCopy(geoset, 3, copyIndices, 0);
    EXPECT_NE(GrGeosetGetId(Object(copy)), id);
    EXPECT_EQ(Object(copy)->m_data->m_indices[0], 11u);
    EXPECT_EQ(GrGeosetGetIndexCount(object), 6u);
    HandleClose(copy);
    HandleClose(geoset);
}

TEST_F(GrGeoset, AdoptedBlocksMustHoldTheirData) {
    const float quad[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    auto* vertices = static_cast<float*>(MEMALLOC(sizeof quad, 0));
    std::memcpy(vertices, quad, sizeof quad);
    auto* indices = static_cast<uint16_t*>(MEMALLOC(6, 0));
    indices[0] = 0, indices[1] = 1, indices[2] = 2;
    HGrGeoset geoset = GrGeosetCreate(
        3, 0x101, vertices, 3, indices, GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
    EXPECT_EQ(Object(geoset)->m_data->m_vertices, reinterpret_cast<uint8_t*>(vertices));
    EXPECT_EQ(Object(geoset)->m_data->m_indices, indices);
    HandleClose(geoset);  // frees both blocks (ASan would see a leak or a double free)

    auto* small = static_cast<float*>(MEMALLOC(8, 0));
    EXPECT_ASSERT(GrGeosetCreate(3, 0x101, small, 0, nullptr, GR_GEOSET_ADOPT_VERTICES),
                  "m_alloc >= m_count");
    MemFree(small);
}

// Model files are outside input: bad indices or group words leave a geoset
// that draws and hits nothing instead of failing in the back end.
TEST_F(GrGeoset, FaultyModelDataIsLoggedAndDrawsNothing) {
    LogQueueNode* log = LogQueueOpen(0);
    std::vector<float> v = Grouped({0, 1, 5});
    const uint16_t indices[] = {0, 1, 2};
    HGrGeoset badGroup =
        GrGeosetCreateGroups(3, 0x103, v.data(), 3, indices, 2, nullptr, 0, nullptr, 0);
    GrGeosetObject* object = Object(badGroup);
    EXPECT_EQ(GrGeosetGetIndexCount(object), 0u);
    EXPECT_EQ(IGrGeosetGetGroupCount(object), 1u);
    EXPECT_EQ(object->m_data->m_groupVertexCounts[0], 3u);
    HandleClose(badGroup);

    const uint16_t beyond[] = {0, 1, 3};
    HGrGeoset badIndex = GrGeosetCreate(3, 0x103, v.data(), 3, beyond, 0);
    EXPECT_EQ(GrGeosetGetIndexCount(Object(badIndex)), 0u);
    GrGeosetSetIndices(badIndex, 3, beyond, 3, 0);
    EXPECT_EQ(GrGeosetGetIndexCount(Object(badIndex)), 0u);
    HandleClose(badIndex);

    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"names group 5 of 2"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"beyond its 3 vertices"));
}

TEST_F(GrGeoset, AppendingAndFillingTextureCoordinates) {
    // Two vertices of 0x105 with uv (0.5, 0.25) and indices 0, 1, 1.
    std::vector<float> v = {1, 2, 3, 0, 0, 1, 0.5f, 0.25f, 4, 5, 6, 0, 1, 0, 0.5f, 0.25f};
    const uint16_t indices[] = {0, 1, 1};
    HGrGeoset geoset = GrGeosetCreate(2, 0x105, v.data(), 3, indices, 0);
    GrGeosetObject* object = Object(geoset);

    // Into 0x701 at base vertex 100: normal dropped, set 0 moved by the
    // texture matrix, sets 1 and 2 zero.
    std::vector<uint8_t> dest(size_t(GrFvfGetVertexSize(0x701)) * 102, 0xEE);
    std::vector<uint16_t> destIndices(8, 0);
    unsigned base = 100, pos = 2;
    GrMatrix texture;
    GrMatrixIdentity(&texture);
    texture.m[0][3] = 1;
    GrMatrix world;
    GrMatrixIdentity(&world);
    world.m[2][3] = 10;
    GrGeosetAppend(object, dest.data(), 0x701, destIndices.data(), &base, &pos, &world, texture);
    EXPECT_EQ(base, 102u);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(destIndices, (std::vector<uint16_t>{0, 0, 100, 101, 101, 0, 0, 0}));
    const size_t size = GrFvfGetVertexSize(0x701);
    auto at = [&](size_t vertex, size_t offset) {
        float f;
        std::memcpy(&f, dest.data() + vertex * size + offset, 4);
        return f;
    };
    EXPECT_EQ(at(101, 0), 4.0f);
    EXPECT_EQ(at(101, 8), 16.0f);  // moved by the transform
    EXPECT_EQ(at(101, 12), 1.5f);  // set 0 moved by the texture matrix
    EXPECT_EQ(at(101, 16), 0.25f);
    EXPECT_EQ(at(101, 20), 0.0f);  // set 1 zero
    EXPECT_EQ(dest[99 * size + size - 1], 0xEE);

    // Set 1 is not the geoset's own: filled; set 0 is its own: untouched.
    const float uv[2] = {7, 8};
    GrGeosetFillTexCoords(object, dest.data() + 100 * size, 0x701, unsigned(size), uv, 2);
    EXPECT_EQ(at(100, 28), 7.0f);
    EXPECT_EQ(at(101, 32), 8.0f);
    GrGeosetFillTexCoords(object, dest.data() + 100 * size, 0x701, unsigned(size), uv, 0);
    EXPECT_EQ(at(100, 12), 1.5f);
    GrGeosetClearTexCoords(object, dest.data() + 100 * size, 0x701, unsigned(size), 2);
    EXPECT_EQ(at(101, 28), 0.0f);
    EXPECT_ASSERT(
        GrGeosetFillTexCoords(object, dest.data(), 0x701, unsigned(size), uv, 3),
        "texCoord < texCount");

    // 16-bit indices cannot reach past 65535.
    base = 65535;
    pos = 0;
    EXPECT_ASSERT(GrGeosetAppend(object, dest.data(), 0x701, destIndices.data(), &base, &pos,
                                 nullptr, texture),
                  "size_t(*baseVertex) + data->m_vertexCount <= 0x10000");
    HandleClose(geoset);
}
