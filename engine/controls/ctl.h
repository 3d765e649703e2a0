// The controls, as far as the frame system and the loading screen need them
// so far: the default control procedure and the static text, image and
// progress-bar controls. Every control's class chain ends in
// FrameBaseProc; controls draw their elements in their content layers when
// the frame system rebuilds them.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

// Control messages (from FRAME_MSG_EX on).
enum : uint32_t {
    CTL_MSG_IMAGE = 72,     // CtlImgProc: a CtlPicture
    CTL_MSG_VALUE_74 = 74,  // CtlTextProc: the text colour (ARGB, by pointer)
    CTL_MSG_VALUE_75 = 75,  // text: a display value; progress: the percent
};

// The picture of an image control.
struct CtlPicture {
    HGrMaterial material;  // the control takes a reference of its own
    float u0, v0, u1, v1;  // texture coordinates: top-left and bottom-right
    float width, height;   // the preferred size
};

int CtlDefProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Creation value: the initial coded text, or null.
int CtlTextProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Creation value: a CtlPicture, or null.
int CtlImgProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CtlProgressProc(const FrameMsgHdr* hdr, void* msg, void* out);

int CtlSendValue74(uint32_t frameId, uintptr_t value);
int CtlSendValue75(uint32_t frameId, uintptr_t value);
// Replaces the text; it is decoded asynchronously and drawn when it arrives.
void CtlTextSetCodedText(uint32_t frameId, const char16_t* codedText);
