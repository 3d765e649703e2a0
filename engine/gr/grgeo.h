// Geosets: static vertex sets in one vertex code (grfvf.h) with 16-bit
// triangle-list indices, divided into vertex groups.
//
// A geoset object (id kind DDI_GEOSET, access key grgm, shared with the
// dynamic geometry) holds one reference to a data record. The vertices,
// groups and transform lists never change after creation; replacing the
// indices (GrGeosetSetIndices) swaps in a new record, tells the devices
// that mirror the id to drop their copy, and leaves the old record to
// whoever still holds it.
//
// Groups: the vertices of group 0 come first, then those of group 1, and
// so on. With GR_FVF_GROUP the group vertex counts come from each vertex's
// group word (the element after the position); without it there is one
// group holding all vertices. Each group has a count of transforms acting
// on it (at least 1) and the transform index list holds them group after
// group.
//
// Geosets come from model files, so an index at or beyond the vertex count
// or a group word at or beyond the group count is logged at severity 2 and
// the geoset keeps no indices and one group of all vertices: it draws and
// hits nothing. Every other misuse is an assertion.
//
// Flags of the creators: GR_GEOSET_ADOPT_INDICES and
// GR_GEOSET_ADOPT_VERTICES hand the geoset the caller's block (from
// MemAlloc, at least as large as the data) instead of copying it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/rtl/handle.h"
#include "engine/gr/grbound.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grid.h"

using HGrGeoset = HHandle;

enum : unsigned {
    GR_GEOSET_ADOPT_INDICES = 1,
    GR_GEOSET_ADOPT_VERTICES = 2,
};

inline constexpr uint32_t GR_KEY_GEOMETRY = HANDLE_KEY('g', 'r', 'g', 'm');

// The reference-counted data of a geoset.
class GrGeosetData {
public:
    GrGeosetData() = default;
    GrGeosetData(const GrGeosetData&) = delete;
    GrGeosetData& operator=(const GrGeosetData&) = delete;
    virtual ~GrGeosetData();

    void AddRef() { m_refCount.fetch_add(1); }
    void Release();
    unsigned GetRefCount() const { return m_refCount.load(); }

    std::atomic<unsigned> m_refCount{0};
    uint16_t* m_indices = nullptr;  // MemAlloc block
    unsigned m_indexCount = 0;
    unsigned m_groupsInUse = 0;
    unsigned m_verticesInUse = 0;
    uint8_t* m_vertices = nullptr;  // MemAlloc block
    CArray<uint32_t> m_groupVertexCounts;
    CArray<uint32_t> m_groupTransformCount;
    CArray<uint32_t> m_transformIndices;
    uint32_t m_fvf = 0;
    unsigned m_vertexCount = 0;
    unsigned m_vertexSize = 0;
    unsigned m_transformCount = 0;
};

class GrGeosetObject : public GrIdObject {
public:
    GrGeosetObject();
    ~GrGeosetObject() override;
    GrGeosetData* m_data = nullptr;  // one reference
};

HGrGeoset GrGeosetCreate(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                         unsigned indexCount, const uint16_t* indices, unsigned flags);
HGrGeoset GrGeosetCreateGroups(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                               unsigned indexCount, const uint16_t* indices, unsigned groupCount,
                               const uint32_t* groupTransformCounts, unsigned listCount,
                               const uint32_t* transformIndices, unsigned flags);
// The object with one reference for the caller and no handle.
GrGeosetObject* GrGeosetCreateRef(unsigned vertexCount, uint32_t vertexFvf, const void* vertices,
                                  unsigned indexCount, const uint16_t* indices, unsigned flags);
HGrGeoset GrGeosetCopy(HGrGeoset source, unsigned indexCount, const uint16_t* indices,
                       unsigned flags);
void GrGeosetSetIndices(HGrGeoset geoset, unsigned indexCount, const uint16_t* indices,
                        unsigned verticesInUse, unsigned flags);
// The object of a handle (a handle without one asserts).
GrGeosetObject* IGrGeosetFromHandle(HGrGeoset geoset);

// Queries for the model code.
unsigned IGrGeosetGetGroupCount(const GrGeosetObject* geoset);  // groups in use
uint32_t GrGeosetGetId(const GrGeosetObject* geoset);
unsigned GrGeosetGetIndexCount(const GrGeosetObject* geoset);
unsigned GrGeosetGetTransformCount(const GrGeosetObject* geoset);
unsigned GrGeosetGetVerticesInUse(const GrGeosetObject* geoset);
void GrGeosetGetGroupTransforms(const GrGeosetObject* geoset, const CArray<uint32_t>** counts,
                                const CArray<uint32_t>** transformIndices);
// One bound per group (the group count of the data), in order.
void GrGeosetGetGroupBounds(const GrGeosetObject* geoset, GrBound* bounds);

// Combining: converts all vertices into dest from vertex *baseVertex on
// (transformed when transforms are given), transforms texture set 0 by
// textureMatrix, writes the indices offset by *baseVertex from
// destIndices[*indexPos] on, and advances both. The combined vertices must
// stay within 16-bit indices.
void GrGeosetAppend(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                    uint16_t* destIndices, unsigned* baseVertex, unsigned* indexPos,
                    const GrMatrix* transforms, const GrMatrix& textureMatrix);
// Writes uv (or 0, 0) into set texCoord of the geoset's vertices at dest,
// unless the geoset's own code has that set or no set at all.
void GrGeosetFillTexCoords(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                           unsigned destStride, const float uv[2], unsigned texCoord);
void GrGeosetClearTexCoords(const GrGeosetObject* geoset, void* dest, uint32_t destFvf,
                            unsigned destStride, unsigned texCoord);

// Driver callbacks 16 and 17.
void DdiGeosetGetIndices(uint32_t geosetId, uint32_t* indexCount, const uint16_t** indices,
                         uint32_t* verticesInUse);
void DdiGeosetGetVertices(uint32_t geosetId, uint32_t* vertexCount, const void** vertices,
                          uint32_t* fvf);
