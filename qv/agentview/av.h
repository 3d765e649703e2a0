// Agent views: the models and labels of the agents on the map.
//
// The views are made per agent (avagent.h) and kept by the manager
// (avmanager.h). This is the door the rest of the client uses: the start
// and end with a map, hiding them all (the load screen's snapshot, the
// interface key, screenshots), the camera the views fade and post texts
// against, the shadow preference, and the small geometry helpers of the
// view classes. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HModel = HHandle;

// Nested (see avmanager.h): the first hide hides every agent view, the
// last show shows them again.
void AvAgentsHide();
void AvAgentsShow();
// Whether the agent views are hidden now.
bool AvAgentsHidden();

// A map's views start (AvInit: the manager over the map's rectangle) and
// all of them go when the map is left (AvDestroyAll).
void AvInit();
void AvDestroyAll();

// The camera, set by the in-game view every frame.
void AvSetCamera(const CVector3& position, const CVector3& target);
const CVector3& AvGetCameraPos();
const CVector2& AvGetCameraDir2();
const CVector3& AvGetCameraDir3();
float AvGetCameraDistance(const CVector3& point);

// The agents' shadow preference (slot 0: the shadow quality).
void AvSetShadowPref(unsigned slot, int value);
int AvGetShadowPref(unsigned slot);
void AvTestReset();

// ---- helpers of the view classes
// The angle brought into -PI..PI (one turn added or taken away).
float AvWrapAngle(float angle);
// Whether the 2-D ray from origin along direction (any length but 0)
// crosses the circle; the distances (in units of direction's length) of
// the two crossings, nearer first.
bool AvRayHitsCylinder(const CVector2& origin, const CVector2& direction, const CVector2& centre,
                       float radius, float* nearT, float* farT);
// Appends the positions of the model's attachment points of key.
void AvFindActionPoints(HModel model, uint32_t key, CArray<CVector3>* points);
// The first attachment point of key; false when the model has none.
bool AvFindActionPoint(HModel model, uint32_t key, CVector3* point);
