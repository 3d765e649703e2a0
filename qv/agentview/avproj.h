// Projectiles: arrows, spells and thrown objects flying along an arc.
//
// A projectile is a model launched from a start point to an end point over
// a flight time. Its path is x and y moving at a constant velocity and z
// (growing downwards) following start.z + t (vertical speed + curvature t):
// the solve fits the arc to land on the end point at the flight time and,
// for flights over 0.25 s, bends it upwards (a larger curvature, at most
// 7200) wherever the terrain between would cut it. Launches that cannot fly
// (not ready, shorter than 12 or longer than 5000 units, a point that is not
// a number, no arc) make nothing. Past its flight time a projectile is
// retired and its record kept for the next launch.
//
// The end point and the flight time come from the server through the
// character client's checks; every coordinate is checked here too, and the
// terrain samples are what the map's line query gives. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"

using HModel = HHandle;
using HGrModel = HHandle;

inline constexpr uint32_t AV_PROJ_FLAG_BACKWARDS = 0x1;  // the model faces back along the arc
inline constexpr float AV_PROJ_CURVATURE = 720.0f;
inline constexpr float AV_PROJ_CURVATURE_MAX = 7200.0f;
inline constexpr float AV_PROJ_VERTICAL_MAX = 5000.0f;
inline constexpr float AV_PROJ_CLEAR_TIME = 0.25f;  // shorter flights never bend for the ground
inline constexpr float AV_PROJ_DISTANCE_SQ_MIN = 144.0f;
inline constexpr float AV_PROJ_DISTANCE_SQ_MAX = 2.5e7f;
inline constexpr float AV_PROJ_LATE_SILENT = 1.0f;  // later than this past its time it lands unheard
inline constexpr uint32_t AV_PROJ_SEQUENCE = 0xf60d3909;
inline constexpr uint32_t STREAK_CLASSES = 12;  // the constant tables' CONST_STREAK_CLASSES

struct AvProjectile {
    HModel model = nullptr;
    CVector3 start = {0, 0, 0};
    CVector3 end = {0, 0, 0};
    float flightTime = 0;
    CVector2 velocity = {0, 0};
    float verticalSpeed = 0;
    uint32_t flags = 0;
    float elapsed = 0;
    float curvature = AV_PROJ_CURVATURE;
    uint32_t streakClass = 0;  // 0: none
    CListLink link;            // the flying or the retired list
};

AvProjectile* AvProjCreate(const char16_t* fileName, const CVector3& start, const CVector3& end, float seconds,
                           uint32_t flags);
// Fits the arc over the map's terrain; false when there is none.
bool AvProjSolve(AvProjectile* proj, float seconds);
// The fit over terrain samples (x, y, z) along the line from the start to
// the end, which it rewrites to (distance, 0, height from the start).
bool AvProjFit(AvProjectile* proj, float seconds, CVector3* samples, unsigned count);
void AvProjSetStreak(AvProjectile* proj, uint32_t streakClass);
// Where the arc is t seconds after the launch.
CVector3 AvProjPosition(const AvProjectile* proj, float t);
// Advances and draws every flying projectile; always 1.
int AvProjUpdate(float elapsed, CArray<HGrModel>* list);
void AvProjShutdown();
unsigned AvProjCountFlying();
