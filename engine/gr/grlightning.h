// Lightning: sources strike at their own periods toward targets chosen at
// random among those each may reach; a bolt lives a random lifetime with a
// jagged shape made by midpoint displacement, re-rolled for all bolts at a
// fixed frequency, and is drawn as a ribbon turned toward the eye with a
// texture coordinate that scrolls along it and a colour ramp over its age.
// Shared effect rules (handles, draw request, random draws, ramps, limits)
// are in greffect.h.
//
// A bolt keeps its start and end in world space, plus numSegments inner
// offsets (pairs across the bolt, scaled by its length when drawn). Moving
// a source or a target drags the ends of its living bolts along. An
// update never advances more than a second. Offset buffers of dead bolts
// are kept for new ones, so steady striking does not allocate. Bolts stop
// being made once another would take the vertex count beyond 16-bit
// indices; end shapes that model data get wrong (an unknown shape) are
// logged and act as bare points.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gr/greffect.h"

enum : uint32_t {
    GR_LIGHTNING_PHASE_TEXTURE = 0x1,  // add each bolt's phase to its texture coordinate
};

enum : uint32_t {
    GR_LIGHTNING_SHAPE_RING,        // a ring in the world's x/y plane
    GR_LIGHTNING_SHAPE_HEMISPHERE,  // toward the other end
    GR_LIGHTNING_SHAPE_SPHERE,
    GR_LIGHTNING_SHAPES
};

inline constexpr unsigned GR_LIGHTNING_MAX_TARGETS = 32;
inline constexpr unsigned GR_LIGHTNING_RAMP_CAP = 16;
inline constexpr float GR_LIGHTNING_MIN_PERIOD = 0.01f;

struct GrLightningParams {
    float lifetimeMin;
    float lifetimeMax;
    uint32_t flags;
    float frequency;
    uint32_t numSegments;
    float scrollRate;
    float repeatLength;
    float halfWidth;
    float jitter;
};

struct GrLightningBolt {
    CVector3 start;
    CVector3 end;
    float age;
    float lifetime;
    std::vector<CVector2> offsets;  // numSegments + 2, both ends 0
    float phase;
    uint32_t source;
    uint32_t target;
};

// A source or a target (targets have no period, phase or mask).
struct GrLightningEnd {
    CVector3 position;
    uint32_t shape;
    GrEffectRange size;
    float phase;
    float period;
    uint32_t targetMask;
};

class CIGrLightning final : public CIGrDynamicGeometry {
public:
    CIGrLightning(uint32_t transformIndex, const GrLightningParams& params);

    uint32_t GetVertexFvf() const override { return GR_EFFECT_FVF; }
    void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                        uint32_t indexCount, uint16_t* indices, const GrMatrix* transforms,
                        const GrMatrix* camera, uint32_t* result,
                        uint32_t requestFlags) override;
    uint32_t GetIndexCount() const override;
    uint32_t GetVertexCount() const override;

    void Strike(unsigned source, uint32_t targetMask);
    void Shape(GrLightningBolt& bolt);
    void Subdivide(std::vector<CVector2>& offsets, unsigned first, unsigned last);
    // The most bolts whose vertices fit 16-bit indices.
    unsigned MaxBolts() const;

    GrLightningParams m_params;
    std::vector<GrLightningBolt> m_bolts;
    std::vector<GrLightningEnd> m_sources;
    std::vector<GrLightningEnd> m_targets;
    std::vector<uint32_t> m_colorTable{0xFFFFFFFF};
    float m_rampRate = 0;
    float m_countdown;
    float m_textureOffset = 0;
    std::vector<std::vector<CVector2>> m_offsetCache;
};

HGrLightning GrLightningCreate(uint32_t transformIndex, float lifetimeMin, float lifetimeMax,
                               float frequency, uint32_t numSegments, float scrollRate,
                               float repeatLength, float halfWidth, float jitter,
                               uint32_t flags);
unsigned GrLightningAddSource(HGrLightning lightning, uint32_t shape, float period,
                              float sizeMin, float sizeMax, const CVector3& position,
                              uint32_t targetMask);
void GrLightningAddTarget(HGrLightning lightning, uint32_t shape, float sizeMin, float sizeMax,
                          const CVector3& position);
void GrLightningSetSource(HGrLightning lightning, unsigned index, uint32_t shape, float period,
                          float sizeMin, float sizeMax, const CVector3& position,
                          uint32_t targetMask);
void GrLightningSetTarget(HGrLightning lightning, unsigned index, uint32_t shape, float sizeMin,
                          float sizeMax, const CVector3& position);
void GrLightningSetColorRamp(HGrLightning lightning, unsigned keyCount, const float* times,
                             const uint32_t* colors);
// Whether bolts remain. Only sources in sourceMask strike, and only toward
// targets in targetMask.
bool GrLightningUpdate(HGrLightning lightning, float dt, uint32_t sourceMask,
                       uint32_t targetMask);
CIGrLightning* IGrLightningFromHandle(HGrLightning lightning);
