// The 3-D model view and the drag model: frames that show models inside
// the interface. The model view loads a model file, animates it with the
// interface clock and draws it with its own camera and light into its
// rectangle; the drag model shows one prebuilt graphics model (the picture
// carried under the mouse). Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

struct FrameMsgHdr;
using HGrModel = HHandle;

// Messages of the model view. It draws on the frame system's scene draw
// (FRAME_MSG_CACHE, seconds first).
enum : uint32_t {
    CTL_3DMODEL_MSG_SET_EYE = 70,       // 3 floats
    CTL_3DMODEL_MSG_SET_LIGHT = 71,     // Ctl3dModelLight
    CTL_3DMODEL_MSG_72 = 72,            // nothing
    CTL_3DMODEL_MSG_SET_MODEL = 73,     // model file name
    CTL_3DMODEL_MSG_SEQUENCE = 74,      // Ctl3dModelPair {a, b}: the model plays (b, a)
    CTL_3DMODEL_MSG_SET_TARGET = 75,    // 3 floats
    CTL_3DMODEL_MSG_GET_FAILED = 76,    // out: bool, see Ctl3dModelHasFailed
};

// Colours are three bytes in the graphics core's colour order (blue, green,
// red).
struct Ctl3dModelLight {
    uint8_t secondColor[3];
    float secondIntensity;
    float direction[3];
    uint8_t color[3];
    float intensity;
};
struct Ctl3dModelPair {
    uint32_t a, b;
};
inline constexpr float CTL_3DMODEL_FOV = 0.5235988f;  // pi / 6
inline constexpr float CTL_3DMODEL_FAR = 1000.0f;

int Ctl3dModelProc(const FrameMsgHdr* hdr, void* msg, void* out);
void Ctl3dModelSetEye(uint32_t frameId, const CVector3& position);
void Ctl3dModelSetLight(uint32_t frameId, const CVector3& direction, uint32_t color,
                        float intensity, uint32_t secondColor, float secondIntensity);
void Ctl3dModelSendArgs73(uint32_t frameId, const char16_t* filename);
void Ctl3dModelSendPair74(uint32_t frameId, uint32_t a, uint32_t b);
// Whether the last model given could not be shown (the file yielded no
// renderer model); the next model message clears it. A view in that state
// draws nothing.
bool Ctl3dModelHasFailed(uint32_t frameId);

// The drag model: message 9's create value and message 70's payload are
// the address of a model handle (the handle may be none).
enum : uint32_t { CTL_DRAGMODEL_MSG_SET = 70 };
inline constexpr unsigned CTL_DRAGMODEL_LAYER = 4;
int CtlDragModelProc(const FrameMsgHdr* hdr, void* msg, void* out);
struct CtlDragModelInstance;
void CtlDragModelSet(uint32_t frameId, CtlDragModelInstance* instance, const HGrModel* model);
