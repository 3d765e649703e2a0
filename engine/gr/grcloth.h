// Cloth: capes, banners and skirts that hang from a model's bones and move
// by themselves.
//
// A cloth (HGrCloth, access key grgm, id kind DDI_GEOMETRY) is dynamic
// geometry: the back end asks it for its vertex code and counts and has it
// write its vertices at draw time. Its owner (the model system) gives it
// springs, colliders and a coarser second level, and advances it every
// frame with GrClothUpdate. The simulation is position-based: each point
// moves by its last displacement plus the force, at a fixed step of 1/30 s
// (one step at most per call; a long frame is not caught up), and repeated
// relaxation passes then pull springs back toward their rest lengths, push
// points out of the colliders and put the locked points back on their
// bones. Drawing interpolates between the last two steps, so the cloth
// moves smoothly at any frame rate. A step whose root bone moved more than
// 40 units is a jump: every point moves with it and keeps no velocity.
//
// Cloth records come from model files, so every index they carry is
// checked: triangles, springs and refinement records naming a vertex
// outside their level are dropped with a log line at severity 2, bones of
// the vertex groups are checked against the cloth's transform groups at
// creation and against the model's transforms at each step (a bad collider
// is skipped, a cloth whose bones the model lacks does not step), and a
// double-sided cloth of more than 32768 vertices becomes single-sided (its
// back-face copies would not fit 16-bit indices). Calls with inconsistent
// counts are logged and ignored; only the program's own misuse asserts.
//
// Interactive thread only: the output scratch arrays and the cloth switch
// are process-wide.
#pragma once

#include <cstdint>

#include "engine/gr/grdyn.h"

using HGrCloth = HHandle;
using HGrModel = HHandle;

enum : uint32_t {
    GR_CLOTH_DOUBLE_SIDED = 0x1,  // triangles again, reversed, on negated-normal copies
    GR_CLOTH_NORMALIZE = 0x2,     // normals normalised after each step
    GR_CLOTH_SOFT_LOCK = 0x4,     // free points pulled toward their bones by weight
};

enum : uint32_t {
    GR_CLOTH_COLLIDER_CYLINDER = 0,  // a half-cylinder along a ray
    GR_CLOTH_COLLIDER_PLANE = 1,     // normal = direction
    GR_CLOTH_COLLIDER_SPHERE = 2,
    GR_CLOTH_COLLIDER_TYPES
};

inline constexpr float GR_CLOTH_STEP = 1.0f / 30;  // 0.033333335
inline constexpr unsigned GR_CLOTH_MAX_TEXTURE_SETS = 4;
inline constexpr unsigned GR_CLOTH_MAX_DOUBLE_SIDED = 32768;

struct GrClothSpring {
    uint32_t index[2];
    float length;
};

struct GrClothCollider {
    uint32_t type;
    uint32_t bone;  // a combined-transform index of the model's submodel
    CVector3 point;
    CVector3 direction;
    float radius;
};

struct GrClothRefinement {
    float weight[3];
    uint16_t index[3];  // into level 1
};

// One level of detail: the two position arrays swap roles at every step.
struct GrClothLevel {
    CArray<CVector3> positions[2];
    uint32_t current = 0;  // which of the two holds the current positions
    uint32_t count = 0;
    CArray<GrClothSpring> springs;  // by (index 0, index 1)
    CArray<CVector3> lockedRest;    // the first locked vertices, root bone space
    CArray<CVector3> lockedWorld;

    CVector3* Current() { return positions[current].Ptr(); }
    CVector3* Previous() { return positions[current ^ 1].Ptr(); }
    unsigned GetPositionCount() const { return count; }
};

class CIGrCloth final : public CIGrDynamicGeometry {
public:
    CIGrCloth(unsigned groupCount, const uint32_t* groupTransformCounts, unsigned listCount,
              const uint32_t* transformIndices);

    uint32_t GetFlags() const override { return m_ownerTag; }
    uint32_t GetVertexFvf() const override { return m_fvf; }
    void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                        uint32_t indexCount, uint16_t* indices, const GrMatrix* transforms,
                        const GrMatrix* camera, uint32_t* result,
                        uint32_t requestFlags) override;
    uint32_t GetIndexCount() const override;
    uint32_t GetVertexCount() const override;

    // Builds a level from count positions (stride bytes apart) and a
    // triangle list already checked against count.
    void BuildLevel(unsigned lod, unsigned count, const uint8_t* positions, unsigned stride,
                    unsigned indexCount, const uint16_t* indices);
    void Step(float dt, unsigned passes, unsigned transformCount, const GrMatrix* transforms,
              CVector3 force, float inertiaDivisor);
    void SetLevel(unsigned level);

    GrClothLevel m_cps[2];
    uint32_t m_ownerTag = 0;
    uint32_t m_doubleSided = 0;
    uint32_t m_resetPending = 1;
    uint32_t m_flags = 0;
    uint32_t m_fvf = 0;
    CArray<uint16_t> m_ib[2]{CArray<uint16_t>(128), CArray<uint16_t>(128)};
    GrMatrix m_rootLast{};
    GrMatrix m_rootBefore{};
    float m_rootScale = 0;
    uint32_t m_lodLevel = 0;
    float m_accumulator = 0;
    CArray<CVector3> m_normals{21};
    CArray<CVector3> m_normalsPrev{21};
    uint32_t m_numLockedVerts = 0;
    uint32_t m_numLodLevels = 1;
    CArray<GrClothCollider> m_colliders{7};
    uint32_t m_vertexSize = 0;
    CArray<float> m_texCoords;
    uint32_t m_texCoordSets = 0;
    CArray<GrClothRefinement> m_refinement{12};
    uint32_t m_levelVertexCount[2] = {0, 0};
    CArray<uint32_t> m_vertGroups;
    CArray<CVector3> m_restPositions;
    CArray<float> m_softLock;
    uint32_t m_badBonesLogged = 0;  // one log line per cloth for bones the model lacks
};

// vertices: per vertex a position and textureSetCount (1 to 4) pairs of
// texture coordinates. vertexGroups: lockedCount bones, or vertexCount with
// GR_CLOTH_SOFT_LOCK (null: all 0). The four group arguments are those of
// the dynamic-geometry base. Null, logged, for counts it cannot hold.
HGrCloth GrClothCreate(unsigned textureSetCount, unsigned vertexCount, const float* vertices,
                       unsigned indexCount, const uint16_t* indices, unsigned lockedCount,
                       const uint32_t* vertexGroups, unsigned groupCount,
                       const uint32_t* groupTransformCounts, unsigned listCount,
                       const uint32_t* transformIndices, uint32_t flags);
// pairs: two vertex indices per spring; lengths: one rest length each.
void GrClothSetSprings(HGrCloth cloth, unsigned lod, unsigned count, const uint16_t* pairs,
                       const float* lengths);
void GrClothAddCollider(HGrCloth cloth, unsigned type, unsigned bone, const CVector3& point,
                        const CVector3& direction, float radius);
// Level 1 from the first vertexCount points of level 0; weights and
// refinementIndices give three per level-0 vertex from vertexCount on.
void GrClothSetLod1(HGrCloth cloth, unsigned vertexCount, unsigned indexCount,
                    const uint16_t* indices, const float* weights,
                    const uint16_t* refinementIndices);
// One weight per free vertex: 0 fully simulated, 1 fully on the bones.
void GrClothSetSoftLock(HGrCloth cloth, unsigned count, const float* weights);
void GrClothSetLod(HGrCloth cloth, unsigned level);
// Advances the cloth by dt with the combined transforms of the model's
// submodel; force in units per second squared.
void GrClothUpdate(HGrCloth cloth, float dt, unsigned passes, HGrModel model, unsigned submodel,
                   const CVector3& force, float inertiaDivisor);
// The process-wide switch (on at start): while off no cloth steps or draws.
void GrClothEnable(int on);
int GrClothIsEnabled();
CIGrCloth* IGrClothFromHandle(HGrCloth cloth);

// Registers the eight vertex writers (the engine start-up list calls it;
// a second call does nothing).
void GrClothStartup();
// Writes count vertices (24 + 8 n bytes each) of n texture sets: position,
// normal (negated when negate), then the texture pairs. Null when none is
// registered for (n, negate).
using GrClothWriteProc = void (*)(uint8_t* dest, unsigned count, const CVector3* positions,
                                  const CVector3* normals, const float* texCoords);
GrClothWriteProc GrClothFindWriter(unsigned textureSets, int negate);
