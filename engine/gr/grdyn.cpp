// Dynamic geometry and dynasets.
#include "engine/gr/grdyn.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"

namespace {

// The unchecked cast relies on each id of kind DDI_GEOMETRY naming an object derived from
// CIGrDynamicGeometry. The callbacks below then need only the base's virtual methods.
CIGrDynamicGeometry* FromId(uint32_t id) {
    return static_cast<CIGrDynamicGeometry*>(GrIdFromId(DDI_GEOMETRY, id));
}

}  // namespace

// The transform count is one more than the highest index used, so index 4 gives 5, although the
// single group uses just one transform.
CIGrDynamicGeometry::CIGrDynamicGeometry(uint32_t transformIndex) : GrIdObject(DDI_GEOMETRY) {
    m_groupTransformCount.Add(1);
    m_transformIndices.Add(transformIndex);
    m_transformCount = transformIndex + 1;
}

CIGrDynamicGeometry::CIGrDynamicGeometry(unsigned groupCount,
                                         const uint32_t* groupTransformCounts,
                                         unsigned listCount, const uint32_t* transformIndices)
    : GrIdObject(DDI_GEOMETRY) {
    // Zero is raised before the arrays are sized, so there is at least one group and one transform
    // index.
    if (!groupCount)
        groupCount = 1;
    m_groupCount = groupCount;
    m_groupTransformCount.SetCount(groupCount);
    for (unsigned group = 0; group < groupCount; ++group) {
        m_groupTransformCount[group] = groupTransformCounts ? groupTransformCounts[group] : 1;
        // A group must use at least one transform; a zero in the caller's counts stops here.
        ASSERT_TEXT(m_groupTransformCount[group], "m_groupTransformCount[group]");
    }
    // A non-null transformIndices is read for this many entries, not just listCount: with 3 groups
    // and a listCount of 2 it must hold 3.
    unsigned entries = std::max(groupCount, listCount);
    m_transformIndices.SetCount(entries);
    uint32_t largest = 0;
    for (unsigned i = 0; i < entries; ++i) {
        m_transformIndices[i] = transformIndices ? transformIndices[i] : 0;
        largest = std::max(largest, m_transformIndices[i]);
    }
    // Indices count from 0, so the list 0, 4, 5 needs 6 transforms even though 1 to 3 go unused.
    m_transformCount = largest + 1;
}

void CIGrDynamicGeometry::SetBounds(const CVector3& min, const CVector3& max) {
    constexpr float LIMIT = 1e6f;
    // The comparisons are strict, so a box reaching exactly 1e6 keeps its bounds. One coordinate
    // beyond the limit drops the whole box instead of clamping it.
    if (min.x < -LIMIT || max.x > LIMIT || min.y < -LIMIT || max.y > LIMIT || min.z < -LIMIT ||
        max.z > LIMIT) {
        ClearBounds();
        return;
    }
    GrBoundFromBox(&m_bounds, min, max);
}

void CIGrDynamicGeometry::ClearBounds() {
    GrBoundClear(&m_bounds);
}

// No bounds are kept per group, so each record gets those of the whole geometry. The caller's
// array must have room for m_groupCount records.
void CIGrDynamicGeometry::GetGroupBounds(GrBound* bounds) const {
    for (unsigned group = 0; group < m_groupCount; ++group)
        bounds[group] = m_bounds;
}

// Hands out pointers to the members themselves, not copies, so they are good only while the
// geometry lives.
void CIGrDynamicGeometry::GetGroupTransforms(const CArray<uint32_t>** counts,
                                             const CArray<uint32_t>** transformIndices) const {
    *counts = &m_groupTransformCount;
    *transformIndices = &m_transformIndices;
}

// The vertex size is worked out once, which holds because the vertex code does not change after
// creation.
CIGrDynaset::CIGrDynaset(uint32_t vertexFvf, uint32_t transformIndex)
    : CIGrDynamicGeometry(transformIndex),
      m_vertexFvf(vertexFvf),
      m_vertexSize(GrFvfComputeVertexSize(vertexFvf)) {}

// Copies the stored vertices and indices out unchanged; the matrices and request flags play no
// part. The caller must pass the code and counts that the getters report now, since its buffers
// were sized from them.
void CIGrDynaset::OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                                 uint32_t indexCount, uint16_t* indices, const GrMatrix*,
                                 const GrMatrix*, uint32_t* result, uint32_t) {
    ASSERT(vertexFvf == m_vertexFvf);
    ASSERT_TEXT(indexCount == m_index.Count(), "indexCount == m_index.Count()");
    ASSERT(vertexCount == m_vertexCount);
    // An empty set skips the copy, so neither pointer has to be valid then.
    if (vertexCount)
        std::memcpy(vertices, m_vertices.Ptr(), size_t(vertexCount) * m_vertexSize);
    *result = 0;
    if (indexCount)
        std::memcpy(indices, m_index.Ptr(), size_t(indexCount) * 2);
}

// The key and the id kind are those of dynamic geometry in general, so the cast holds only for
// handles made by GrDynasetCreate.
CIGrDynaset* IGrDynasetFromHandle(HGrDynaset dynaset) {
    return static_cast<CIGrDynaset*>(GrIdFromHandle(dynaset, GR_KEY_GEOMETRY, DDI_GEOMETRY));
}

HGrDynaset GrDynasetCreate(uint32_t vertexFvf, uint32_t transformIndex) {
    auto* dynaset = new CIGrDynaset(vertexFvf, transformIndex);
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    return HandleCreate(dynaset, "HGrDynaset", GR_KEY_GEOMETRY);
}

// The new count takes effect here, not at the unlock, so GetVertexCount reports it at once. The
// storage is sized in bytes: 4 vertices of 24 bytes take 96. A later lock may move it, so the
// pointer should not be kept across locks.
void* GrDynasetLockVertices(HGrDynaset dynaset, unsigned count) {
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    ASSERT_TEXT(!ptr->m_verticesLocked, "!m_verticesLocked");
    ptr->m_verticesLocked = 1;
    ptr->m_vertexCount = count;
    ptr->m_vertices.SetCount(count * ptr->m_vertexSize);
    return ptr->m_vertices.Ptr();
}

// The box is taken from the caller and not computed from the vertices; it replaces the old bounds
// at each unlock, so it must cover what was written.
void GrDynasetUnlockVertices(HGrDynaset dynaset, const CVector3& min, const CVector3& max) {
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    ASSERT_TEXT(ptr->m_verticesLocked, "m_verticesLocked");
    ptr->m_verticesLocked = 0;
    ptr->SetBounds(min, max);
}

// The index count is the array's own count, so it too changes at the lock.
uint16_t* GrDynasetLockIndices(HGrDynaset dynaset, unsigned count) {
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    ASSERT_TEXT(!ptr->m_indicesLocked, "!m_indicesLocked");
    ptr->m_indicesLocked = 1;
    ptr->m_index.SetCount(count);
    return ptr->m_index.Ptr();
}

void GrDynasetUnlockIndices(HGrDynaset dynaset) {
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    ASSERT_TEXT(ptr->m_indicesLocked, "m_indicesLocked");
    ptr->m_indicesLocked = 0;
}

void GrDynasetSetIndices(HGrDynaset dynaset, unsigned count, const uint16_t* indices) {
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    // With count 0 the source is not touched and may be null.
    if (!count) {
        ptr->m_index.Free();
        return;
    }
    ptr->m_index.SetCount(count);
    uint16_t* dest = ptr->m_index.Ptr();
    // memcpy needs separate ranges: for 3 indices the source must start at least 3 entries before
    // or after the destination.
    ASSERT_TEXT((dest + count <= indices) || (indices + count <= dest),
                "(dest + count <= source) || (source + count <= dest)");
    std::memcpy(dest, indices, size_t(count) * 2);
}

uint32_t DdiGeometryGetFvf(uint32_t geometryId) {
    return FromId(geometryId)->GetVertexFvf();
}

uint32_t DdiGeometryGetIndexCount(uint32_t geometryId) {
    return FromId(geometryId)->GetIndexCount();
}

uint32_t DdiGeometryGetVertexCount(uint32_t geometryId) {
    return FromId(geometryId)->GetVertexCount();
}

void DdiGeometryOutput(uint32_t vertexCount, void* vertices, uint32_t fvf, uint32_t indexCount,
                       uint16_t* indices, uint32_t geometryId, uint32_t frustumId,
                       const float* transforms, uint32_t* result, uint32_t requestFlags) {
    // The frustum id picks the camera, so the geometry sees the view of the snapshot being drawn,
    // not whichever view is current. A null transforms pointer is passed on as null.
    CIGrDynamicGeometry* geometry = FromId(geometryId);
    const GrMatrix* camera = GrFrustumGetCameraById(frustumId);
    geometry->OutputVertices(vertexCount, vertices, fvf, indexCount, indices,
                             reinterpret_cast<const GrMatrix*>(transforms), camera, result,
                             requestFlags);
}
