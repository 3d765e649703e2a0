// Geosets and their data records.
#include "engine/gr/grgeo.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/gr/grpriv.h"

namespace {

// A copy of count elements of size bytes in a new block, or the caller's
// block itself when adopted (it must hold them).
void CheckAdopted(const void* block, size_t bytes) {
    // An empty array passes with any block, null included. Otherwise the block must be one whose
    // size MemSize can report, and it may be larger than needed.
    ASSERT_TEXT(!bytes || (block && MemSize(block) >= bytes), "m_alloc >= m_count");
}

// When adopting, the const is cast away because the record now owns the block and frees it in its
// destructor; the caller must not free or reuse it. When copying, the source stays the caller's
// and an empty array becomes null.
template <class T>
T* TakeBlock(const void* source, size_t bytes, bool adopt) {
    if (adopt) {
        CheckAdopted(source, bytes);
        return static_cast<T*>(const_cast<void*>(source));
    }
    if (!bytes)
        return nullptr;
    ASSERT(source);
    void* block = MEMALLOC(bytes, 0);
    std::memcpy(block, source, bytes);
    return static_cast<T*>(block);
}

// Replaces the indices of data; an index beyond the vertices is a fault of
// the model file: the geoset then keeps none.
void SetIndices(GrGeosetData* data, unsigned indexCount, const uint16_t* indices, bool adopt) {
    // m_vertexCount must be set before this call, since the indices are checked against it. The
    // old indices are freed first, so the new ones must not lie in that block.
    MemFree(data->m_indices);
    data->m_indices = TakeBlock<uint16_t>(indices, size_t(indexCount) * 2, adopt);
    data->m_indexCount = indexCount;
    for (unsigned i = 0; i < indexCount; ++i) {
        // The test is against all vertices, not those in use. With 4 vertices, index 3 passes and
        // 4 empties the list; a geoset without vertices can keep no index.
        if (data->m_indices[i] >= data->m_vertexCount) {
            LogMsg(2,
                   "Geoset index %u of %u is %u, beyond its %u vertices; the geoset keeps no "
                   "indices.\n",
                   i, indexCount, unsigned(data->m_indices[i]), data->m_vertexCount);
            // This also frees an adopted block: ownership passed to the record even though the
            // indices are refused.
            MemFree(data->m_indices);
            data->m_indices = nullptr;
            data->m_indexCount = 0;
            return;
        }
    }
}

// Puts every vertex in group 0 with the single transform index 0. The arrays and m_transformCount
// must change together, since readers take them as one description. The vertices themselves,
// including their group words, are not rewritten.
void OneGroup(GrGeosetData* data) {
    data->m_groupVertexCounts.SetCount(1);
    data->m_groupVertexCounts[0] = data->m_vertexCount;
    data->m_groupTransformCount.SetCount(1);
    data->m_groupTransformCount[0] = 1;
    data->m_transformIndices.SetCount(1);
    data->m_transformIndices[0] = 0;
    data->m_transformCount = 1;
}

void ComputeGroupsInUse(GrGeosetData* data) {
    unsigned before = 0, groups = 0;
    for (; groups < data->m_groupVertexCounts.Count(); ++groups) {
        if (before > data->m_verticesInUse)
            break;
        before += data->m_groupVertexCounts[groups];
    }
    data->m_groupsInUse = std::max(groups, 1u);
}

GrGeosetObject* GeoBuild(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                      unsigned indexCount, const uint16_t* indices, unsigned groupCount,
                      const uint32_t* groupTransformCounts, unsigned listCount,
                      const uint32_t* transformIndices, unsigned flags) {
    // Every check comes before anything is allocated.
    ASSERT_TEXT((groupCount <= 1) || (vertexFvf & GR_FVF_GROUP),
                "(groupCount <= 1) || (vertexFvf & GR_FVF_GROUP)");
    ASSERT_TEXT(vertexFvf & GR_FVF_POSITION, "vertexFvf & GR_FVF_POSITION");
    const uint32_t fvf = vertexFvf;
    const unsigned vertexSize = GrFvfComputeVertexSize(fvf);
    // A null array means one transform per group. When it is given, a count of 0 is a caller's
    // error and asserts, while counts that are too large are handled below as a fault of the data.
    for (unsigned group = 0; groupTransformCounts && group < std::max(groupCount, 1u); ++group)
        ASSERT_TEXT(groupTransformCounts[group], "geo->groupTransformCount[group]");
    // More than one group needs both vertices and a group word to tell them apart.
    if (!vertexCount || !(vertexFvf & GR_FVF_GROUP))
        ASSERT(groupCount <= 1);
    // Adopted blocks are measured here, while a failure still leaves them with the caller and no
    // record half built.
    if (flags & GR_GEOSET_ADOPT_VERTICES)
        CheckAdopted(vertices, size_t(vertexCount) * vertexSize);
    if (flags & GR_GEOSET_ADOPT_INDICES)
        CheckAdopted(indices, size_t(indexCount) * 2);

    auto* geoset = new GrGeosetObject;
    auto* data = new GrGeosetData;
    data->m_fvf = fvf;
    data->m_vertexCount = vertexCount;
    data->m_verticesInUse = vertexCount;
    data->m_vertexSize = vertexSize;
    data->m_vertices = TakeBlock<uint8_t>(vertices, size_t(vertexCount) * data->m_vertexSize,
                                          flags & GR_GEOSET_ADOPT_VERTICES);

    // Zero groups is treated as one, so the group arrays always have an element 0.
    if (!groupCount)
        groupCount = 1;
    data->m_groupVertexCounts.SetCount(groupCount);
    // The loop below counts by incrementing, so each group has to start at zero.
    std::fill(data->m_groupVertexCounts.begin(), data->m_groupVertexCounts.end(), 0u);
    bool badGroup = false;
    if (vertexCount && (fvf & GR_FVF_GROUP)) {
        const unsigned groupOffset = GrFvfGetOffset(fvf, GR_FVF_GROUP);
        for (unsigned v = 0; v < vertexCount && !badGroup; ++v) {
            uint32_t group;
            std::memcpy(&group, data->m_vertices + size_t(v) * data->m_vertexSize + groupOffset, 4);
            // A group word has to be below groupCount, because it indexes the count array. The
            // first bad one ends the loop; the partial counts do not matter, as OneGroup replaces
            // them.
            if (group >= groupCount) {
                LogMsg(2,
                       "Geoset vertex %u names group %u of %u; the geoset keeps one group and "
                       "no indices.\n",
                       v, group, groupCount);
                badGroup = true;
            } else {
                ++data->m_groupVertexCounts[group];
            }
        }
    } else {
        data->m_groupVertexCounts[0] = vertexCount;
    }

    data->m_groupTransformCount.SetCount(groupCount);
    for (unsigned group = 0; group < groupCount; ++group) {
        data->m_groupTransformCount[group] = groupTransformCounts ? groupTransformCounts[group] : 1;
    }
    // The list gets at least one entry per group, even when listCount is smaller. Without a given
    // list each entry is 0; a given one is read for this many entries.
    unsigned entries = std::max(groupCount, listCount);
    data->m_transformIndices.SetCount(entries);
    uint32_t largest = 0;
    for (unsigned i = 0; i < entries; ++i) {
        data->m_transformIndices[i] = transformIndices ? transformIndices[i] : 0;
        largest = std::max(largest, data->m_transformIndices[i]);
    }
    // Counts the transforms a caller must supply, not the entries of the list: a list of 0, 3, 1
    // needs 4 records.
    data->m_transformCount = largest + 1;
    // The combiner reads each group's one to four transforms from the list
    // in turn: counts from a model file that pass the list's end or exceed
    // four leave the geoset one group, as a bad group word does.
    uint64_t listed = 0;
    bool tooMany = false;
    for (unsigned group = 0; group < groupCount; ++group) {
        // The sum is 64 bits wide so that large 32-bit counts cannot wrap round and pass the test.
        // Groups of 2 and 3 transforms need 5 entries, so a list of 4 fails.
        listed += data->m_groupTransformCount[group];
        tooMany |= data->m_groupTransformCount[group] > 4;
    }
    if (!badGroup && (listed > entries || tooMany)) {
        LogMsg(2,
               "Geoset groups use %llu transforms of a list of %u, at most 4 each; the geoset "
               "keeps one group and no indices.\n",
               (unsigned long long)listed, entries);
        badGroup = true;
    }

    // Runs even for a bad group, so that adopted indices come into the record's ownership and are
    // freed just below rather than leaked.
    SetIndices(data, indexCount, indices, flags & GR_GEOSET_ADOPT_INDICES);
    if (badGroup) {
        OneGroup(data);
        MemFree(data->m_indices);
        data->m_indices = nullptr;
        data->m_indexCount = 0;
    }
    // Read only after OneGroup may have cut the groups down to one.
    data->m_groupsInUse = data->m_groupVertexCounts.Count();
    // A new record has no references; this one belongs to the geoset, whose destructor gives it
    // back.
    data->AddRef();
    geoset->m_data = data;
    return geoset;
}

HGrGeoset Handle(GrGeosetObject* geoset) {
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    return HandleCreate(geoset, "HGrGeoset", GR_KEY_GEOMETRY);
}

// A new record with copies of every array and field of src.
GrGeosetData* CopyData(const GrGeosetData& src) {
    auto* dst = new GrGeosetData;
    // Indices are not copied: both callers go on to SetIndices, which supplies them. The reference
    // count starts at zero too, and the caller adds its own reference.
    ASSERT(dst != &src);
    ASSERT(dst->GetRefCount() == 0);
    dst->m_groupsInUse = src.m_groupsInUse;
    dst->m_verticesInUse = src.m_verticesInUse;
    dst->m_vertices = TakeBlock<uint8_t>(
        src.m_vertices, size_t(src.m_vertexCount) * src.m_vertexSize, false);
    dst->m_groupVertexCounts = src.m_groupVertexCounts;
    dst->m_groupTransformCount = src.m_groupTransformCount;
    dst->m_transformIndices = src.m_transformIndices;
    dst->m_fvf = src.m_fvf;
    dst->m_vertexCount = src.m_vertexCount;
    dst->m_vertexSize = src.m_vertexSize;
    dst->m_transformCount = src.m_transformCount;
    return dst;
}

GrGeosetObject* GeoFromId(uint32_t id) {
    return static_cast<GrGeosetObject*>(GrIdFromId(DDI_GEOSET, id));
}

// Writes one u, v pair into set texCoord of every vertex, but only where the geoset has some
// texture sets and lacks this one. A geoset of 0x105 going into 0x705 has its own set 0 left
// alone, while sets 1 and 2 can be filled.
void WriteTexCoords(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                    unsigned destStride, float u, float v, unsigned texCoord) {
    const GrGeosetData* data = geoset->m_data;
    unsigned own = GR_FVF_TEXCOORD_COUNT(data->m_fvf);
    if (!own || texCoord < own)
        return;
    unsigned texCount = GR_FVF_TEXCOORD_COUNT(destFvf);
    ASSERT(texCoord < texCount);
    // dest is the first vertex of this geoset's run, not of the whole buffer, as no base vertex is
    // added.
    auto* p = static_cast<uint8_t*>(dest) + GrFvfGetTexCoordOffset(destFvf, texCoord);
    for (unsigned i = 0; i < data->m_vertexCount; ++i, p += destStride) {
        std::memcpy(p, &u, 4);
        std::memcpy(p + 4, &v, 4);
    }
}

}  // namespace

GrGeosetData::~GrGeosetData() {
    MemFree(m_indices);
    MemFree(m_vertices);
}

void GrGeosetData::Release() {
    // fetch_sub returns the count before the decrement: 1 means this was the last reference, and 0
    // means a release too many.
    unsigned prev = m_refCount.fetch_sub(1);
    ASSERT_TEXT(prev, "prevCount");
    if (prev == 1)
        delete this;
}

// g_grGeosets counts the live geoset objects; the destructor takes this one off again.
GrGeosetObject::GrGeosetObject() : GrIdObject(DDI_GEOSET) {
    g_grGeosets.fetch_add(1);
}

GrGeosetObject::~GrGeosetObject() {
    if (m_data)
        m_data->Release();
    g_grGeosets.fetch_sub(1);
}

HGrGeoset GrGeosetCreate(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                         unsigned indexCount, const uint16_t* indices, unsigned flags) {
    // With one group, a code that has a group word must hold 0 in every vertex; any other value
    // makes GeoBuild drop the indices.
    return Handle(GeoBuild(vertexCount, vertexFvf, vertices, indexCount, indices, 1, nullptr, 0,
                        nullptr, flags));
}

HGrGeoset GrGeosetCreateGroups(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                               unsigned indexCount, const uint16_t* indices, unsigned groupCount,
                               const uint32_t* groupTransformCounts, unsigned listCount,
                               const uint32_t* transformIndices, unsigned flags) {
    return Handle(GeoBuild(vertexCount, vertexFvf, vertices, indexCount, indices, groupCount,
                        groupTransformCounts, listCount, transformIndices, flags));
}

GrGeosetObject* GrGeosetCreateRef(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                                  unsigned indexCount, const uint16_t* indices, unsigned flags) {
    GrGeosetObject* geoset =
        GeoBuild(vertexCount, vertexFvf, vertices, indexCount, indices, 1, nullptr, 0, nullptr, flags);
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    // No handle is made here, so the caller gets a reference of its own instead.
    geoset->AddRef();
    return geoset;
}

GrGeosetObject* IGrGeosetFromHandle(HGrGeoset geoset) {
    return static_cast<GrGeosetObject*>(GrIdFromHandle(geoset, GR_KEY_GEOMETRY, DDI_GEOSET));
}

HGrGeoset GrGeosetCopy(HGrGeoset source, unsigned indexCount, const uint16_t* indices,
                       unsigned flags) {
    auto* sourcePtr = static_cast<GrIdObject*>(HandleGetObject(source, GR_KEY_GEOMETRY));
    ASSERT(sourcePtr);
    GrGeosetObject* from = IGrGeosetFromHandle(source);
    auto* geoset = new GrGeosetObject;
    // The copy gets its own vertices and groups, so neither geoset depends on the other's record.
    // The source's indices are not carried over; the new ones are checked against the copied
    // vertex count.
    GrGeosetData* data = CopyData(*from->m_data);
    SetIndices(data, indexCount, indices, flags & GR_GEOSET_ADOPT_INDICES);
    data->AddRef();
    geoset->m_data = data;
    return Handle(geoset);
}

void GrGeosetSetIndices(HGrGeoset geoset, unsigned indexCount, const uint16_t* indices,
                        unsigned verticesInUse, unsigned flags) {
    auto* ptr = static_cast<GrIdObject*>(HandleGetObject(geoset, GR_KEY_GEOMETRY));
    ASSERT(ptr);
    GrGeosetObject* object = IGrGeosetFromHandle(geoset);
    // The change is made on a new record, and the old one is released rather than edited, so
    // whoever still holds a reference to it keeps consistent data. The geoset object and its id
    // stay the same.
    GrGeosetData* data = CopyData(*object->m_data);
    SetIndices(data, indexCount, indices, flags & GR_GEOSET_ADOPT_INDICES);
    data->m_verticesInUse = verticesInUse;
    // Must follow the assignment of m_verticesInUse, which it reads.
    ComputeGroupsInUse(data);
    data->AddRef();
    object->m_data->Release();
    object->m_data = data;
    // The devices drop their copy of the id and read the new record.
    GrIdRelease(DDI_GEOSET, object->m_id);
}

unsigned IGrGeosetGetGroupCount(const GrGeosetObject* geoset) {
    // This can be lower than the number of groups stored, once GrGeosetSetIndices has reduced the
    // vertices in use.
    return geoset->m_data->m_groupsInUse;
}

uint32_t GrGeosetGetId(const GrGeosetObject* geoset) {
    return geoset->m_id;
}

unsigned GrGeosetGetIndexCount(const GrGeosetObject* geoset) {
    return geoset->m_data->m_indexCount;
}

unsigned GrGeosetGetTransformCount(const GrGeosetObject* geoset) {
    return geoset->m_data->m_transformCount;
}

unsigned GrGeosetGetVerticesInUse(const GrGeosetObject* geoset) {
    return geoset->m_data->m_verticesInUse;
}

void GrGeosetGetGroupTransforms(const GrGeosetObject* geoset, const CArray<uint32_t>** counts,
                                const CArray<uint32_t>** transformIndices) {
    *counts = &geoset->m_data->m_groupTransformCount;
    *transformIndices = &geoset->m_data->m_transformIndices;
}

void GrGeosetGetGroupBounds(const GrGeosetObject* geoset, GrBound* bounds) {
    const GrGeosetData* data = geoset->m_data;
    const uint8_t* first = data->m_vertices;
    // bounds needs room for every stored group, not just those in use. The walk relies on vertices
    // lying in group order: counts of 3 and 5 make vertices 0 to 2 group 0 and 3 to 7 group 1. An
    // empty group gets a cleared bound and does not move the pointer.
    for (unsigned group = 0; group < data->m_groupVertexCounts.Count(); ++group) {
        unsigned count = data->m_groupVertexCounts[group];
        if (count)
            GrBoundFromPoints(&bounds[group], count, first, data->m_vertexSize);
        else
            GrBoundClear(&bounds[group]);
        first += size_t(count) * data->m_vertexSize;
    }
}

void GrGeosetAppend(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                    uint16_t* destIndices, unsigned* baseVertex, unsigned* indexPos,
                    const GrMatrix* transforms, const GrMatrix& textureMatrix) {
    const GrGeosetData* data = geoset->m_data;
    // 16-bit indices cannot name a vertex beyond 65535.
    ASSERT(size_t(*baseVertex) + data->m_vertexCount <= 0x10000);
    // Null transforms mean a plain conversion. When they are given, destFvf must have no group
    // word, as ConvertFvf asserts.
    ConvertFvf(dest, *baseVertex, destFvf, data->m_vertices, data->m_fvf, data->m_vertexCount,
               transforms, transforms ? 1 : 0);
    // Comes after the conversion because it changes the coordinates just written to dest, and only
    // set 0. The geoset's own vertices stay as they are, so it can be appended again with another
    // matrix.
    if (GR_FVF_TEXCOORD_COUNT(destFvf))
        GrFvfTransformTexCoords(dest, *baseVertex, destFvf, 0, data->m_vertexCount,
                                textureMatrix);
    // Indices count from the geoset's first vertex, so they are shifted to where its run begins:
    // with a base of 100, index 3 becomes 103. Both positions then advance, ready for the next
    // geoset.
    for (unsigned i = 0; i < data->m_indexCount; ++i)
        destIndices[*indexPos + i] = uint16_t(*baseVertex + data->m_indices[i]);
    *baseVertex += data->m_vertexCount;
    *indexPos += data->m_indexCount;
}

void GrGeosetFillTexCoords(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                           unsigned destStride, const float uv[2], unsigned texCoord) {
    WriteTexCoords(geoset, dest, destFvf, destStride, uv[0], uv[1], texCoord);
}

void GrGeosetClearTexCoords(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                            unsigned destStride, unsigned texCoord) {
    WriteTexCoords(geoset, dest, destFvf, destStride, 0.0f, 0.0f, texCoord);
}

void DdiGeosetGetIndices(uint32_t geosetId, uint32_t* indexCount, const uint16_t** indices,
                         uint32_t* verticesInUse) {
    // The index pointer handed out belongs to the record and is not copied. It holds only until
    // the geoset's indices are replaced or the geoset is destroyed, when the record may be freed.
    const GrGeosetData* data = GeoFromId(geosetId)->m_data;
    *indexCount = data->m_indexCount;
    *indices = data->m_indices;
    *verticesInUse = data->m_verticesInUse;
}

void DdiGeosetGetVertices(uint32_t geosetId, uint32_t* vertexCount, const void** vertices,
                          uint32_t* fvf) {
    // The vertices are lent in the same way, and replacing the indices moves them too, because the
    // new record has its own copy.
    const GrGeosetData* data = GeoFromId(geosetId)->m_data;
    *vertexCount = data->m_vertexCount;
    *vertices = data->m_vertices;
    *fvf = data->m_fvf;
}
