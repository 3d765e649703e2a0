// The model object behind an HGrModel, for the graphics core's own files:
// submodels (grcombine.h's GrSubmodel) with their combiner, matrices,
// snapshot and light zones, and the device side of drawing.
#pragma once

#include <string>
#include <vector>

#include "engine/gr/grcombine.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grpriv.h"

class CIGrFrustum;

class GrModelObject : public CGrCounted<g_grModels, GrIdObject> {
public:
    GrModelObject();
    ~GrModelObject() override;

    uint32_t m_cachedCount = 0;
    GrCombiner m_combiner;
    uint32_t m_tag = 0;
    CIGrFrustum* m_frustum = nullptr;
    GrLightZoneObject* m_lightZone = nullptr;
    GrLightZoneObject* m_privateLightZone = nullptr;
    unsigned m_renderGroup = 0;
    std::vector<GrMatrix> m_perturb;
    uint32_t m_renderRefCount = 0;
    std::vector<GrSubmodel> m_submodel;
    std::vector<GrMatrix> m_texture;
};

// The sort groups a draw fills, one per sort order (GR_SORTS of them).
using GrSortGroups = std::vector<GrSubmodel*>;

GrModelObject* IGrModelLookup(HGrModel model);
// The object with one reference for the caller. Geometry objects are
// geosets (kind 4) or dynamic geometry.
GrModelObject* IGrModelCreate(unsigned count, GrIdObject* const* geometry,
                              CGrMaterial* const* materials, const unsigned* visible,
                              const uint32_t* colors);
// A handle on the object, taking over the caller's reference.
HGrModel IGrModelHandle(GrModelObject* model);
void IGrModelSetRenderGroup(GrModelObject* model, unsigned group);
void IGrModelResetTransform(GrModelObject* model, unsigned index);
uint32_t IGrModelGetTag(const GrModelObject* model);
void IGrModelQueue(uint32_t deviceId, GrModelObject* model, uint32_t groupMask,
                   unsigned passFlags, GrSortGroups* groups);
void IGrModelReleaseQueue(uint32_t deviceId);
void IGrModelGetSubmodelTransforms(GrModelObject* model, unsigned submodel, unsigned* count,
                                   const GrMatrix** first);
GrIdObject* IGrModelGetSubmodelGeometry(GrModelObject* model, unsigned index);
void IGrModelGetTextureTransforms(GrModelObject* model, unsigned* count, const GrMatrix** array);
void IGrModelGetPerturbTransforms(GrModelObject* model, unsigned* count, const GrMatrix** array);
const GrMatrix& IGrModelGetCombinedTransform(GrModelObject* model, unsigned index);
void IGrModelGetTransformedBounds(GrModelObject* model, unsigned* count,
                                  const GrCombinerSphere** spheres);

// Driver callbacks 19 and 40 to 43.
uint32_t DdiModelGetTag(uint32_t modelId);
void DdiModelGetBoneMatrices(uint32_t modelId, uint32_t submodel, const float** matrices);
void DdiModelGetBoneMatrices4x4(uint32_t modelId, uint32_t submodel, uint32_t* count,
                                const float** matrices);
void DdiModelGetPerturbMatrices(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                const float** matrices);
void DdiModelGetTextureMatrices(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                uint32_t flags3d, const float** matrices);
