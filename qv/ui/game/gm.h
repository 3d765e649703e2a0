// The in-game view's settings as the UI start sets them, and the game view.
// The interface's context lives in gmcontext.h.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct CVector3;

// The camera settings as the options give them: the field of view in
// degrees, the rotation speed as a factor.
void GmSetCameraFov(float fov);
void GmSetCameraRotationSpeed(float factor);
// The camera where a map starts: the game camera's default view over the
// start point, along the start angle.
void GmCalcStartView(float x, float y, float angle, float eye[3], float target[3]);
// The point at t (0..1) of the camera's curve through three points, the
// middle one at t = 0: w0 p0 + w1 p1 + w2 p2 with w0 = -0.25t^3 + 0.75t^2 -
// 0.5t, w1 = 0.5t^3 - 1.5t^2 + 1, w2 = -0.25t^3 + 0.75t^2 + 0.5t, in single
// precision (the streak trails draw their edges along it).
CVector3 GmCamCurvePoint(float t, const CVector3& p0, const CVector3& p1, const CVector3& p2);

// The game view (the game UI frame's child 6), created with the mission's
// connect flags. Each frame it draws the current map and the agents' views
// from the game camera, which follows the controlled character (named at
// creation and when control changes) and is reset when the view goes;
// until the camera's first view, the start view of the last map load
// (GmViewSetCamera). The mouse wheel zooms, a drag with the right or middle
// button rotates or zooms. Until the movement input
// exists, the arrow keys walk the controlled character relative to the
// camera's facing (up forward, down backward, left and right sideways), a left click
// on the ground walks it there, and the server hears its position each
// frame. While it lives it also does the frame's upkeep the UI root leaves
// to it once the agents are reported ready: downloads, the text buffers and
// the send queue's flush; its end says the interface is ready again, and
// the root takes them back. GmViewGetCamera reads the camera of the last frame (or the one
// set).
int GmViewProc(const FrameMsgHdr* hdr, void* msg, void* out);
void GmViewSetCamera(const float eye[3], const float target[3]);
void GmViewGetCamera(float eye[3], float target[3]);
