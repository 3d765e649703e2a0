// Dynamic geometry: vertex and index sets that their owner refills when it
// likes and that the back end has written straight into its own buffers at
// draw time (callbacks 10 to 13).
//
// CIGrDynamicGeometry (id kind DDI_GEOMETRY) is the base of dynasets and,
// later, cloth and the effects: bounds, groups with their transform counts
// and transform index list, and the virtual operations the callbacks
// call. A dynaset (HGrDynaset, access key grgm like geosets) keeps one
// vertex code fixed at creation; its owner locks the vertices, writes
// them, and unlocks them with their box, and does the same for its 16-bit
// indices. Locking twice or unlocking what is not locked is an assertion;
// a box reaching beyond +-1e6 leaves the dynaset without bounds.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "engine/gr/grbound.h"
#include "engine/gr/grid.h"
#include "engine/gr/grmatrix.h"

using HGrDynaset = HHandle;

class CIGrDynamicGeometry : public GrIdObject {
public:
    // One group with one transform.
    explicit CIGrDynamicGeometry(uint32_t transformIndex);
    // groupCount groups (0 means 1); counts and indices may be null (all
    // 1, all 0); the list holds max(groupCount, listCount) entries.
    CIGrDynamicGeometry(unsigned groupCount, const uint32_t* groupTransformCounts,
                        unsigned listCount, const uint32_t* transformIndices);
    ~CIGrDynamicGeometry() override = default;

    virtual uint32_t GetFlags() const { return 0; }
    virtual uint32_t GetVertexFvf() const = 0;
    virtual void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                                uint32_t indexCount, uint16_t* indices,
                                const GrMatrix* transforms, const GrMatrix* camera,
                                uint32_t* result, uint32_t requestFlags) = 0;
    virtual uint32_t GetIndexCount() const { return 0; }
    virtual uint32_t GetVertexCount() const = 0;

    void SetBounds(const CVector3& min, const CVector3& max);
    void ClearBounds();
    // Copies of the bounds for each of groupCount records.
    void GetGroupBounds(GrBound* bounds) const;
    void GetGroupTransforms(const CArray<uint32_t>** counts,
                            const CArray<uint32_t>** transformIndices) const;

    GrBound m_bounds{};
    CArray<uint32_t> m_groupTransformCount;
    CArray<uint32_t> m_transformIndices;
    uint32_t m_transformCount = 1;
    uint32_t m_groupCount = 1;
};

class CIGrDynaset final : public CIGrDynamicGeometry {
public:
    CIGrDynaset(uint32_t vertexFvf, uint32_t transformIndex);

    uint32_t GetVertexFvf() const override { return m_vertexFvf; }
    void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                        uint32_t indexCount, uint16_t* indices, const GrMatrix* transforms,
                        const GrMatrix* camera, uint32_t* result,
                        uint32_t requestFlags) override;
    uint32_t GetIndexCount() const override { return m_index.Count(); }
    uint32_t GetVertexCount() const override { return m_vertexCount; }

    uint32_t m_indicesLocked = 0;
    uint32_t m_verticesLocked = 0;
    CArray<uint16_t> m_index{128};
    CArray<uint8_t> m_vertices{256};
    uint32_t m_vertexCount = 0;
    uint32_t m_vertexFvf;
    uint32_t m_vertexSize;
};

HGrDynaset GrDynasetCreate(uint32_t vertexFvf, uint32_t transformIndex);
// The bytes of count vertices to write; what is not written keeps its old
// value.
void* GrDynasetLockVertices(HGrDynaset dynaset, unsigned count);
void GrDynasetUnlockVertices(HGrDynaset dynaset, const CVector3& min, const CVector3& max);
uint16_t* GrDynasetLockIndices(HGrDynaset dynaset, unsigned count);
void GrDynasetUnlockIndices(HGrDynaset dynaset);
// A copy of count indices (0 frees them); the locks are not consulted.
void GrDynasetSetIndices(HGrDynaset dynaset, unsigned count, const uint16_t* indices);
CIGrDynaset* IGrDynasetFromHandle(HGrDynaset dynaset);

// Driver callbacks 10 to 13. transforms are GrMatrix records.
uint32_t DdiGeometryGetFvf(uint32_t geometryId);
uint32_t DdiGeometryGetIndexCount(uint32_t geometryId);
uint32_t DdiGeometryGetVertexCount(uint32_t geometryId);
void DdiGeometryOutput(uint32_t vertexCount, void* vertices, uint32_t fvf, uint32_t indexCount,
                       uint16_t* indices, uint32_t geometryId, uint32_t frustumId,
                       const float* transforms, uint32_t* result, uint32_t requestFlags);
