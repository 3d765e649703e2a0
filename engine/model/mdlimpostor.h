// Inside the model system: impostors, the flat pictures that stand in for
// distant instances (mdlimpostor.cpp). model.cpp creates, places, draws and
// releases them for its instances; tests read the manager's state through
// the test functions at the end.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;
using HGrTexture = HHandle;
class ModelGeometryFile;
class ModelSkeletonFile;
class ModelInstance;
struct ModelView;

inline constexpr unsigned MODEL_IMPOSTOR_ANGLES = 8;
inline constexpr unsigned MODEL_IMPOSTOR_SHEETS = 14;
inline constexpr unsigned MODEL_IMPOSTOR_SHEET_SIZE = 256;
inline constexpr int32_t MODEL_IMPOSTOR_FADE = 150000;     // ticks from model to picture
inline constexpr int64_t MODEL_IMPOSTOR_PERIOD = 50000;    // ticks between schedules
inline constexpr unsigned MODEL_IMPOSTOR_SMALL = 32;
inline constexpr unsigned MODEL_IMPOSTOR_LARGE = 64;
inline constexpr float MODEL_IMPOSTOR_INSET = 0.006f;
inline constexpr uint32_t MODEL_IMPOSTOR_TAG = 0xC0000000;
inline constexpr uint32_t MODEL_IMPOSTOR_SEQUENCE = 0x8985FC36;  // the pose a picture shows

enum : uint32_t {
    IMP_STATUS_NOT_AVAILABLE = 0,
    IMP_STATUS_ALLOCATED = 1,
};

// The counters of s_perfCounts.
enum : unsigned {
    IMP_COUNTER_TARGETS,     // pictures held
    IMP_COUNTER_SMALL,       // 32 x 32
    IMP_COUNTER_LARGE,       // 64 x 64
    IMP_COUNTER_OTHER,       // 64 x 32 and 32 x 64
    IMP_COUNTER_SINGLE,      // of single-pass sets
    IMP_COUNTER_TWO_PASS,    // of two-pass sets
    IMP_COUNTER_RENDERED,    // rendered in the current period
    IMP_COUNTERS
};

// The angle whose camera sits on the viewer's side of the model, for the
// horizontal direction (x, y) from the eye to the model.
unsigned ModelImpostorAngleIndex(float x, float y);

// The manager: sheets made when the device renders to textures.
void ModelImpostorStartup();
void ModelImpostorShutdown();
bool ModelImpostorAvailable();

// A new impostor (never 0), or 0 when the skeleton's cylinder gives the
// picture camera no frame (logged once per skeleton record).
uint32_t ModelImpostorCreate(ModelGeometryFile* geom, ModelSkeletonFile* skel, const CVector3& position,
                             const CVector3& forward, const CVector3& up, unsigned angles, uint32_t setFlags);
int ModelImpostorRelease(uint32_t impostorId);
void ModelImpostorSetPlacement(uint32_t impostorId, const CVector3& position, const CVector3& forward,
                               const CVector3& up);
// Whether the quad can be drawn with its picture; *reached is set when the
// decision got past the distance test. threshold is a squared distance.
bool ModelImpostorDraw(uint32_t impostorId, const ModelView& view, float threshold, int64_t clock,
                       uint32_t renderFlags, bool* reached);
// -1 before the first use (and for impostor 0).
int32_t ModelImpostorGetFade(uint32_t impostorId);
HGrModel ModelImpostorGetModel(uint32_t impostorId);
void ModelImpostorOrient(uint32_t impostorId, const float basis[3][4], const CVector2& direction, float scale);
// Sets the quad's alpha for the target opacity; true when the fade is
// complete (the model need not be drawn), else *modelOpacity is the
// model's share.
bool ModelImpostorBlend(uint32_t impostorId, float targetOpacity, uint8_t* modelOpacity);
// Device resets and the periodic scheduler (ModelAdvanceTime, before the
// clock moves).
void ModelImpostorUpdate(int64_t clock);

// The impostor step of ModelRender: true when the impostor was drawn (or
// stands in) and the model need not be.
bool ModelImpostorRenderStep(ModelInstance* m, CArray<HGrModel>* list, uint32_t renderFlags);

// ------------------------------------------------------------ for tests
// (test support: mdlimpostor_testsupport.cpp)

struct ModelImpostorTestAngle {
    uint32_t status;
    unsigned width, height;
    float rect[4];
    uint32_t requests;
    bool hasMaterial;
};
struct ModelImpostorTestSet {
    uint32_t targetId;
    uint32_t refCount;
    unsigned facing;  // angle index of the set's forward
    float frame[4];
    float depth;
    CVector3 eyes[MODEL_IMPOSTOR_ANGLES];
    ModelImpostorTestAngle angles[MODEL_IMPOSTOR_ANGLES];
};
// The set an impostor uses (false for none).
bool ModelImpostorTestGetSet(uint32_t impostorId, ModelImpostorTestSet* out);
uint32_t ModelImpostorTestCounter(unsigned counter);
unsigned ModelImpostorTestSheets(unsigned* freeSheets, unsigned* fullSheets);
// The texture of the sheet that holds an angle's picture (a new handle,
// for read-backs), or null.
HGrTexture ModelImpostorTestPicture(uint32_t impostorId, unsigned angle);
// Pictures rendered since startup, counting re-renders.
unsigned ModelImpostorTestRenders();
// Shuts the manager down and forgets every impostor and set (no instance
// may hold one).
void ModelImpostorTestReset();
