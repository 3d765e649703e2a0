/*
 * Launches models along parabolic arcs, moves and draws them each frame, and recycles their
 * records. AvProjCreate checks the request, takes a record and has AvProjSolve sample the terrain
 * for AvProjFit, which sets velocity, vertical speed and curvature. AvProjUpdate then evaluates
 * that arc until the flight time is over and retires the record. A retired record is handed to a
 * later launch, so a pointer from AvProjCreate stands for its projectile only while that flies.
 */
#include "qv/agentview/avproj.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/agentview/avsound.h"
#include "qv/agentview/avstreak.h"
#include "qv/const/constskill.h"

static_assert(STREAK_CLASSES == CONST_STREAK_CLASSES);

namespace avproj {

struct ProjState {
    CTypedPool<AvProjectile> pool;
    CListDecl<AvProjectile, &AvProjectile::link> flying;
    CListDecl<AvProjectile, &AvProjectile::link> retired;
    CArray<CVector3> samples;  // the terrain under the flight, reused
};

ProjState& State() {
    static ProjState s_projState;
    return s_projState;
}

inline constexpr unsigned MODE_CREATE = 2;
inline constexpr uint32_t PLAY_ONCE = 6;
// 1 / sqrt(3), so that three equal components make a vector of length 1.
inline constexpr float FALLBACK_AXIS = 0.57735f;

bool Finite(const CVector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Also serves a launch that failed in AvProjCreate, whose record is on neither list yet. The
// record stays allocated until AvProjShutdown.
void Retire(AvProjectile* proj) {
    HandleCloseSafe(proj->model);
    proj->model = nullptr;
    proj->link.Unlink();
    avproj::State().retired.InsertTail(proj);
}

void Place(AvProjectile* proj) {
    const float t = proj->elapsed;
    // The direction is the derivative of the path: z is t (vertical speed + curvature t), so its
    // slope is vertical speed + 2 curvature t.
    CVector3 forward = {proj->velocity.x, proj->velocity.y, proj->verticalSpeed + 2 * proj->curvature * t};
    MathVec3Normalize(&forward, forward);
    if (proj->flags & AV_PROJ_FLAG_BACKWARDS)
        forward = {-forward.x, -forward.y, -forward.z};
    // Comparing with infinity fails for a value that is not a number as well as for an infinite
    // one.
    ASSERT_TEXT(std::fabs(forward.x) < HUGE_VALF, "(float)fabs(forward.x) < (float)HUGE_VAL");
    ASSERT_TEXT(std::fabs(forward.y) < HUGE_VALF, "(float)fabs(forward.y) < (float)HUGE_VAL");
    ASSERT_TEXT(std::fabs(forward.z) < HUGE_VALF, "(float)fabs(forward.z) < (float)HUGE_VAL");
    if (forward.x == 0 && forward.y == 0 && forward.z == 0) {
        LogMsg(2, "Projectile forward: (%g,%g,%g)", double(forward.x), double(forward.y), double(forward.z));
        forward = {FALLBACK_AXIS, FALLBACK_AXIS, FALLBACK_AXIS};
    }
    // Perpendicular to forward and, as z grows downwards, with a z that is never positive: forward
    // (1, 0, 0) gives up (0, 0, -1).
    CVector3 up = {forward.x * forward.z, forward.y * forward.z, -(forward.x * forward.x + forward.y * forward.y)};
    MathVec3Normalize(&up, up);
    CVector3 side = {-forward.y, forward.x, 0};
    MathVec3Normalize(&side, side);
    ASSERT_TEXT(std::fabs(side.y) < HUGE_VALF, "(float)fabs(norm.y) < (float)HUGE_VAL");
    ASSERT_TEXT(std::fabs(side.z) < HUGE_VALF, "(float)fabs(norm.z) < (float)HUGE_VAL");
    ASSERT_TEXT(std::fabs(up.y) < HUGE_VALF, "(float)fabs(up.y) < (float)HUGE_VAL");
    ASSERT_TEXT(std::fabs(up.z) < HUGE_VALF, "(float)fabs(up.z) < (float)HUGE_VAL");
    if (side.x == 0 && side.y == 0)
        LogMsg(2, "Projectile forward: (%g,%g,%g)", double(forward.x), double(forward.y), double(forward.z));
    ModelSetPosition(proj->model, AvProjPosition(proj, t), forward, up);
}

}  // namespace avproj


AvProjectile* AvProjCreate(const char16_t* fileName, const CVector3& start, const CVector3& end, float seconds,
                           uint32_t flags) {
    // Every coordinate is checked: a y or z that is not a number would
    // reach the solve's arithmetic.
    if (!(seconds != 0) || !std::isfinite(seconds) || !avproj::Finite(start) || !avproj::Finite(end))
        return nullptr;
    if (!ModelPreload(fileName))
        return nullptr;
    const float dx = end.x - start.x, dy = end.y - start.y;
    // Only the horizontal distance counts towards the limits; a difference in height does not.
    const float distanceSq = dx * dx + dy * dy;
    if (distanceSq > AV_PROJ_DISTANCE_SQ_MAX || distanceSq < AV_PROJ_DISTANCE_SQ_MIN)
        return nullptr;
    avproj::ProjState& s = avproj::State();
    AvProjectile* proj = s.retired.Head();
    // A record has a single link, so it must leave the retired list before it can join another.
    if (proj)
        proj->link.Unlink();
    else
        proj = s.pool.New();
    proj->model = ModelCreate(fileName, start, avproj::MODE_CREATE, nullptr);
    // A recycled record still carries its last flight, so every field is set again, and start and
    // end must be in place before the solve reads them.
    proj->start = start;
    proj->end = end;
    proj->flightTime = seconds;
    proj->velocity = {0, 0};
    proj->verticalSpeed = 0;
    proj->flags = flags;
    proj->elapsed = 0;
    proj->curvature = AV_PROJ_CURVATURE;
    proj->streakClass = 0;
    if (!proj->model || !AvProjSolve(proj, seconds)) {
        avproj::Retire(proj);
        return nullptr;
    }
    ModelPlaySequence(proj->model, AV_PROJ_SEQUENCE, avproj::PLAY_ONCE);
    s.flying.InsertTail(proj);
    return proj;
}

bool AvProjSolve(AvProjectile* proj, float T) {
    const CVector3& s = proj->start;
    const CVector3& e = proj->end;
    ASSERT_TEXT(e.x != s.x || e.y != s.y || e.z != s.z, "proj->end != proj->start");
    CArray<CVector3>& samples = avproj::State().samples;
    samples.SetCount(0);
    if (!MapQueryTerrainLine({s.x, s.y}, {e.x, e.y}, &samples))
        return false;
    return AvProjFit(proj, T, samples.Ptr(), samples.Count());
}

bool AvProjFit(AvProjectile* proj, float T, CVector3* samples, unsigned count) {
    const CVector3& s = proj->start;
    const CVector3& e = proj->end;
    ASSERT_TEXT(count, "m_count");
    for (unsigned i = 0; i < count; ++i) {
        const float dx = samples[i].x - s.x, dy = samples[i].y - s.y;
        samples[i] = {std::sqrt(dx * dx + dy * dy), 0, samples[i].z - s.z};
    }
    CVector3& last = samples[count - 1];
    // With z downwards the smaller value is the higher point, so the arc ends at the end point or
    // on the ground, whichever is higher.
    last.z = std::min(last.z, e.z - s.z);
    const float r = last.z;
    const float c = last.x / T;
    if (c == 0)
        return false;
    float g = AV_PROJ_CURVATURE;
    // Chosen so that the height at T is r for any curvature. With T = 1 and r = 0 it is -720, and
    // halfway the arc is at 0.5 * (360 - 720) = -180, which is 180 above the start.
    float vz = r / T - T * g;
    if (T > AV_PROJ_CLEAR_TIME) {
        // The first and last samples are left out, being the arc's own ends. Each sample is tested
        // against the arc as bent so far; a larger curvature lifts everything between the ends, so
        // earlier clearance is kept.
        for (unsigned i = 1; i + 1 < count; ++i) {
            const float along = samples[i].x, ground = samples[i].z;
            const float t = along / c;
            if (!(t * (g * t + vz) > ground))
                continue;  // the arc passes above the ground here
            const float denominator = (along - c * T) * along * T;
            // Zero for a sample right at the start or at the landing distance, where no curvature
            // can move the arc.
            if (denominator == 0)
                continue;
            // Solves for the arc that just touches this sample. With T = 1, r = 0, c = 1000 and
            // ground -300 at 500, g becomes 1200 and vz -1200, giving 0.5 * (600 - 1200) = -300.
            // Once capped, the arc may still cut the ground.
            g = std::min(c * (c * ground * T - along * r) / denominator, AV_PROJ_CURVATURE_MAX);
            vz = r / T - T * g;
        }
    }
    const float heading = std::atan2(e.y - s.y, e.x - s.x);
    proj->velocity = {std::cos(heading) * c, std::sin(heading) * c};
    proj->curvature = g;
    proj->verticalSpeed = vz;
    // The vertical limit also bounds the flight time: over level ground with the default
    // curvature, 7 s needs 720 * 7 = 5040 and is refused.
    return (proj->velocity.x != 0 || proj->velocity.y != 0) && std::fabs(g) <= AV_PROJ_CURVATURE_MAX &&
           std::fabs(vz) <= AV_PROJ_VERTICAL_MAX;
}

// The class is read on the projectile's first moving frame, so set it between AvProjCreate and the
// next AvProjUpdate; a later change starts no trail.
void AvProjSetStreak(AvProjectile* proj, uint32_t streakClass) {
    ASSERT_TEXT(streakClass < STREAK_CLASSES, "streakClass < STREAK_CLASSES");
    proj->streakClass = streakClass;
}

CVector3 AvProjPosition(const AvProjectile* proj, float t) {
    return {proj->start.x + proj->velocity.x * t, proj->start.y + proj->velocity.y * t,
            proj->start.z + t * (proj->verticalSpeed + proj->curvature * t)};
}

int AvProjUpdate(float elapsed, CArray<HGrModel>* list) {
    avproj::ProjState& s = avproj::State();
    AvProjectile* next = nullptr;
    for (AvProjectile* proj = s.flying.Head(); proj; proj = next) {
        // Fetched first because Retire moves the record to the other list, from where the walk
        // could not go on.
        next = s.flying.Next(proj);
        const bool first = proj->elapsed == 0;
        proj->elapsed += elapsed;
        if (proj->elapsed > proj->flightTime) {
            // It lands with its model's impact sound, unless noticed more
            // than a second late.
            if (proj->elapsed - proj->flightTime < 1)
                AvSoundPlayModelEvent(proj->model, AV_SOUND_EVENT_PROJECTILE_IMPACT,
                                      AvProjPosition(proj, proj->flightTime), false);
            avproj::Retire(proj);
            continue;
        }
        avproj::Place(proj);
        ModelRender(proj->model, elapsed, list, 0);
        // The trail of its class for the rest of the flight, once.
        if (first && proj->streakClass)
            AvStreakCreate(proj->streakClass, proj->model, std::max(proj->flightTime - proj->elapsed, 0.0f),
                           AV_STREAK_FLAG_NO_HANDLE);
    }
    return 1;
}

void AvProjShutdown() {
    avproj::ProjState& s = avproj::State();
    // Both lists are emptied into the pool before the pool itself is destroyed.
    for (auto* list : {&s.flying, &s.retired}) {
        while (AvProjectile* proj = list->Head()) {
            HandleCloseSafe(proj->model);
            proj->link.Unlink();
            s.pool.Delete(proj);
        }
    }
    s.samples.Free();
    s.pool.Destroy();
}

unsigned AvProjCountFlying() {
    unsigned n = 0;
    for (AvProjectile* p = avproj::State().flying.Head(); p; p = avproj::State().flying.Next(p))
        ++n;
    return n;
}
