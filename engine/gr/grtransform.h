// Transform stacks and frustum snapshots.
//
// Five transforms, each a stack of GrMatrix entries (grmatrix.h): 0
// projection (camera to projection space), 1 view (world to camera, left
// handed: the camera looks along +z with y up), 2 world (model to world),
// 3 texture and 4 perturbation. A sixth stack always holds the inverse of
// the projection: every factor multiplied onto transform 0 pre-multiplies
// its inverse there, and identity, push, pop and revert repeat themselves
// on it, so screen-to-world mappings never invert a projection.
//
// Entries. Each stack has 96 entries and 30 push slots (slot 0 is the base
// level, entry 0 the identity that is never written). A push records the
// current entry index and a pop restores a recorded one: no matrix is
// copied. Operations write a new entry either right after the current one
// (rule A: multiplying operations, current x factor, so the newest factor
// applies to points first) or right after the entry saved by the open push
// (rule B: identity and set, discarding what the level built). Translate
// and strip edit the current entry in place when it is private to the open
// level, else they copy it first. Overflowing either store asserts.
//
// Snapshots. The view and projection reach the back end as a frustum
// snapshot (CIGrFrustum, a DDI object of kind 3): the view and projection
// at build time, the five world-space planes (left, bottom, right, top,
// far; a point is outside where a x + b y + c z + d > 0), the eye and the
// four far corners, the frustum length and the occluder planes.
// GrFrustumGetCurrent builds one on demand; every operation on transform
// 0 or 1 other than get drops it, so the next caller gets a fresh one.
// Holders (models) add a reference; a snapshot whose last holder lets go
// goes to a spare list with its id released, and is rebuilt from there.
// GrFrustumDestroyAll (the last device's destruction) frees them all.
//
// All of it belongs to the interactive thread; only snapshot reference
// counts change atomically.
#pragma once

#include <cstdint>

#include "engine/gr/grmatrix.h"

enum : unsigned {
    GR_TRANSFORM_PROJECTION = 0,
    GR_TRANSFORM_VIEW = 1,
    GR_TRANSFORM_WORLD = 2,
    GR_TRANSFORM_TEXTURE = 3,
    GR_TRANSFORM_PERTURB = 4,
    GR_TRANSFORMS
};

// How a field of view is measured.
enum EGrPerspectiveType : unsigned {
    GR_PERSPECTIVE_DIAGONAL = 0,
    GR_PERSPECTIVE_HORIZONTAL = 1,
    GR_PERSPECTIVE_VERTICAL = 2,
};

void GrTransformIdentity(unsigned transform);
// Only the world and later transforms take a matrix as it stands: the
// projection and the view must keep their inverse and snapshot in step.
void GrTransformSet(unsigned transform, const GrMatrix& matrix);
// Read it, don't keep it across stack changes.
const GrMatrix& GrTransformGetCurrent(unsigned transform);
void GrTransformPush(unsigned transform);
// How many more pushes the transform's stack takes.
unsigned GrTransformPushesLeft(unsigned transform);
void GrTransformPop(unsigned transform, unsigned popCount);
// popCount 1 returns the top level to the matrix it had right after its
// push; n pops n - 1 levels and does that to the new top; 0 is a push.
void GrTransformRevert(unsigned transform, unsigned popCount);
// Pops one level and keeps the popped level's matrix undone: the new
// current is inverse(M) x the restored matrix.
void GrTransformPopRelative(unsigned transform);
void GrTransformMultiplyInverseView(unsigned transform);
void GrTransformTranslate(unsigned transform, const CVector3& vector);
void GrTransformScale(unsigned transform, const CVector3& scale);
void GrTransformScaleUniform(unsigned transform, float scale);
void GrTransformScaleTranslate(unsigned transform, const CVector3& scale,
                               const CVector3& translation);
// axis of unit length; angle in radians.
void GrTransformRotate(unsigned transform, float angle, const CVector3& axis);
// The three rows as given (three 3x3 terms and a translation each); for
// the projection they must be orthonormal.
void GrTransformAxes(unsigned transform, const float row0[4], const float row1[4],
                     const float row2[4]);
// The product of GrTransformAxes (rows), GrTransformScale (scale) and
// GrTransformTranslate (translation), in that order, made as one entry:
// the same arithmetic and flags bit for bit, without the stacks' work
// between the three. A null factor is left out. The world, texture and
// perturbation transforms only (they keep no inverse or snapshot).
void GrTransformAxesScaleTranslate(unsigned transform, const float (*rows)[4], const CVector3* scale,
                                   const CVector3* translation);
// up of unit length.
void GrTransformLookAt(unsigned transform, const CVector3& eye, const CVector3& target,
                       const CVector3& up);
// The view's extent {x0, y0, x1, y1} at farDistance; the near plane lies at
// farDistance / 1024.
void GrTransformFrustum(unsigned transform, const float rect[4], float farDistance);
void GrTransformOrtho(unsigned transform, const float rect[4], float depthRange);
void GrTransformPerspective(unsigned transform, float fov, float farDistance, float aspect,
                            EGrPerspectiveType type);
// The aspect of the default device's current mode (1 when unknown).
void GrTransformPerspectiveDevice(unsigned transform, float fov, float farDistance,
                                  EGrPerspectiveType type);
// Maps rectangle from onto rectangle to (x0, y0, x1, y1 each), then offset
// and scale; projective puts the offset on the third coordinate.
void GrTransformRectToRect(unsigned transform, const float from[4], const float to[4],
                           const float offset[2], const float scale[2], int projective);
void GrTransformStrip(unsigned transform, uint32_t stripFlags);

// Points and directions in place, through the current matrix or its
// inverse (transform 0: the inverse stack; others must not be scaled
// non-uniformly).
void GrTransformPoints(unsigned transform, int inverse, unsigned count, CVector3* points);
void GrTransformVectors(unsigned transform, int inverse, unsigned count, CVector3* vectors);
// Each {x, y, z, w} becomes its clip coordinates under the device form of
// the projection; the caller divides by w.
void GrTransformProject(unsigned count, float (*points)[4]);
// The world point under normalised device coordinates x, y (-1..1), on the
// far plane or on the near plane.
void GrTransformScreenToWorld(CVector3* out, float x, float y, int farPlane);
struct GrScreenRay {
    CVector3* out;
    float x, y;
};
// The unit world direction through x, y; returns ray.out.
CVector3* GrTransformScreenToRay(const GrScreenRay& ray);
// Half width and half height of the view at distance 1.
void GrTransformGetViewExtents(float out[2]);
// The field of view of the same frustum measured as another kind.
float GrTransformConvertFov(float fov, float aspect, EGrPerspectiveType from,
                            EGrPerspectiveType to);
// Normal of (p2 - p1) x (p0 - p1), approximately normalised.
void GrPlaneFromPoints(CPlane* out, const CVector3& p0, const CVector3& p1, const CVector3& p2);

// ---------------------------------------------------------------- snapshots

class CIGrFrustum;
inline constexpr unsigned GR_FRUSTUM_PLANES = 5;   // left, bottom, right, top, far
inline constexpr unsigned GR_FRUSTUM_CORNERS = 5;  // eye, far (-1,-1), (1,-1), (1,1), (-1,1)
inline constexpr unsigned GR_OCCLUDER_PLANES = 5;  // the quad's plane and its four edges

CIGrFrustum* GrFrustumGetCurrent();
void GrFrustumAddRef(CIGrFrustum* frustum);
void GrFrustumRelease(CIGrFrustum* frustum);
// quads: four corners each. The eye sees an occluder's front.
void GrFrustumSetOccluders(unsigned count, const CVector3 (*quads)[4]);
void GrFrustumGetPlanes(const CIGrFrustum* frustum, const CPlane** planes,
                        const CVector3** corners);
void GrFrustumGetCullInfo(const CIGrFrustum* frustum, uint32_t* id, const CPlane** planes,
                          float* length, unsigned* occluderPlaneCount,
                          const CPlane** occluderPlanes);
const GrMatrix* GrFrustumGetView(const CIGrFrustum* frustum);
// The camera (view) matrix of the snapshot with a driver id (kind 3).
const GrMatrix* GrFrustumGetCameraById(uint32_t frustumId);
void GrFrustumDestroyAll();
// Driver callback 38: the device forms of a snapshot's view and projection
// and its eye, valid while the snapshot lives.
void GrFrustumGetMatrices(uint32_t frustumId, const float** view, const float** projection,
                          const float** eye);
// Driver callback 39: the snapshot's depth row (row 2 of the projection
// through the view, a world-space plane) carried through each bone matrix
// of a model's submodel, one plane per bone, valid until the next call.
void GrFrustumGetBoneDepthPlanes(uint32_t frustumId, uint32_t modelId, uint32_t submodel,
                                 const float** planes);

// ---------------------------------------------------------------- ground grid culling

struct GrGridRange {
    int32_t min, max;  // rows min up to max (exclusive)
};
struct GrGridLine {
    int32_t first, end;  // columns; {0, 0} is a row not covered
};
struct GrGridBounds {
    int32_t firstColumn, firstRow, endColumn, endRow;
};
// The cells of the ground grid (x/y plane, cells of gridStep from the
// origin) under the current snapshot: per row of horzLineRange the column
// range, and the overall rectangle. Either output may be null, not both.
void GrCullGridCells(const CVector2& gridStep, const GrGridRange& horzLineRange,
                     GrGridLine* horzLineData, GrGridBounds* overallBounds);

// Every stack back to its start state, as at start-up.
void IGrTransformResetStacks();
// For tests: the current snapshot dropped and every stack back to its start
// state (no snapshot may be live; test support).
void GrTransformTestReset();
