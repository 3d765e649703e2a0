// The model transform combiner: one bone matrix per vertex group from the
// model's world transforms.
//
// A model's geometry is divided into vertex groups, numbered across the
// whole model (submodel 0's groups first, each geometry in its own group
// order), and each group is skinned by one to four world transforms named
// by index. The back end wants exactly one matrix per group; a group of
// several transforms gets the plain average of their matrices (flags ORed),
// with no per-vertex weights.
//
// Slots. The combined matrices hold the R groups' bone matrices in slots 0
// to R - 1, then extra slots. m_worldToCombined maps every world transform
// index to the slot that holds its matrix: the slot of a group whose only
// transform it is (a direct placement: the owner writes straight into the
// bone matrix, and no instruction runs for it), else an extra slot of its
// own. Among single-transform groups that share a transform, the one with
// the highest number holds it, and the others copy it. A transform that
// only groups of several transforms use gets an extra slot even when no
// other transform would collide with it, so an Update always averages
// the world matrices themselves: an Update without a fresh SetTransform
// gives the same bone matrices, and a saved world matrix is the one set.
//
// Instructions. Build compiles four sections, each ended by 0xFFFFFFFF:
// records {destination group, 4 source slots}, then of 3, of 2, and
// {destination, source} copies for single-transform groups that are not
// direct placements; within a section in group order. Update runs them
// when a world matrix changed (the combiner is dirty) and then moves the
// group bounds into world space: spheres per group, and one bound per
// submodel. A record naming a slot outside the matrices is logged with the
// words around it and the combiner is rebuilt from the geometry.
//
// Bad world matrices (a row of infinite length or a translation of 1e6 or
// more) are replaced by the identity, and logged for the first 8 of the
// process.
//
// Interactive thread only: the build's best-key scratch array and the bad
// transform count are process-wide and unguarded.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/array.h"
#include "engine/gr/grbound.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmatrix.h"

struct CGrMaterial;
class GrLightZoneObject;

// A material constant value a submodel gives its draws.
struct GrSubmodelConstant {
    uint32_t id;
    float value[4];
};

// A model's submodel: one geometry (exactly one of m_dynamic and m_geoset;
// the combiner reads it and keeps m_bound, world space) with one material,
// and what a draw of it needs, cached so queueing touches nothing else.
struct GrSubmodel {
    uint32_t modelId = 0;
    uint32_t index = 0;
    uint32_t dynamicId = 0xFFFFFFFF;  // -1 with a geoset
    uint32_t geosetId = 0xFFFFFFFF;   // -1 with dynamic geometry
    unsigned sortOrder = 0;
    float depth = 0;  // of the last queueing, never negative
    uint32_t materialDataId = 0;
    uint32_t dataFlags = 0;
    uint32_t textureSetId = 0;
    uint32_t materialFlags = 0;
    uint32_t frustumId = 0xFFFFFFFF;
    uint32_t color = 0xFFFFFFFF;
    GrLightZoneObject* lightZone = nullptr;  // copies taken at queueing
    GrLightZoneObject* privateLightZone = nullptr;
    GrBound m_bound{};
    uint32_t lightMask = 0;
    std::vector<GrSubmodelConstant> constants;  // by id, ascending
    CIGrDynamicGeometry* m_dynamic = nullptr;
    GrGeosetObject* m_geoset = nullptr;
    CGrMaterial* material = nullptr;
    unsigned visible = 1;
};

// A group's sphere in world space: centre x, y, z and radius.
struct GrCombinerSphere {
    float v[4];
};

class GrCombiner {
public:
    void Build(unsigned submodelCount, GrSubmodel* submodels);
    void Update(unsigned submodelCount, GrSubmodel* submodels, uint32_t tag);
    // Stores the current world transform as world transform index.
    void SetTransform(unsigned index, uint32_t tag);
    // The matrix in every world transform's slot, into scratch (one entry
    // per index), and back into the slots of a rebuilt combiner.
    void SaveTransforms(CArray<GrMatrix>* scratch) const;
    void RestoreTransforms(unsigned count, const GrMatrix* saved);
    void GetSubmodelRange(unsigned submodel, unsigned* count, const GrMatrix** first) const;
    // Logs the bad record at position and rebuilds.
    void ReportInvalidInstruction(unsigned submodelCount, GrSubmodel* submodels,
                                  unsigned position, uint32_t tag);

    // A submodel with dynamic geometry and its first group, whose bound
    // Update refreshes from the geometry (an index, so a copy refers to its
    // own bounds).
    struct DynBound {
        CIGrDynamicGeometry* geometry;
        unsigned group;
    };
    CArray<DynBound> m_dynasetToBound;
    CArray<GrBound> m_combinedBound;  // per group, model space
    uint32_t m_combinedDirty = 0;
    CArray<uint32_t> m_groupOffset;  // first group of each submodel, then R
    CArray<GrMatrix> m_combined;     // bone matrices, then the extra slots
    CArray<GrCombinerSphere> m_combinedTransformedBound;  // per group, world space
    CArray<uint32_t> m_instructions;
    CArray<uint32_t> m_worldToCombined;  // slot of each world transform index
};

// Bad world matrices set in this process (the first few are logged).
extern unsigned g_grBadTransforms;
// Forgets the process's count of bad transforms, for tests (test support).
void GrCombinerTestReset();
