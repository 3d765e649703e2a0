// The cinematic camera: three keyframe lists (angle round the look-at
// point, field of view, look-at point) brought to the script time, and the
// camera they give (cinescript.h is the map).
//
// Each list's first keyframe is the current one. When the next one's time
// has come it becomes current (of several due, the last); a current
// keyframe is prepared once (a return to the start value takes it, a
// look-at is resolved), and while a next keyframe asks for interpolation
// the value moves toward it, linearly, with ease-in (t^3) or with ease-out
// (t^0.333); otherwise the current value holds.
//
// The game camera answers the query message by filling the record; one
// that does not answer, answers with values that are not numbers, or stands
// straight above or below its look-at point gives no angle, and the caller
// keeps what it had.
#include <cmath>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "qv/agentview/av.h"
#include "qv/cinematic/cinescriptint.h"
#include "qv/mission/missioncli.h"

namespace cinecamera {

constexpr float PI = 3.14159265358979323846f;
constexpr float TWO_PI = 2 * PI;
constexpr float FOOT_RAISE = 0.75f;  // of a character's height, for its look-at point

float Wrap(float angle) {
    angle = std::fmod(angle, TWO_PI);
    if (angle > PI)
        angle -= TWO_PI;
    else if (angle < -PI)
        angle += TWO_PI;
    return angle;
}

// The share of the way at the script time toward next.
float Progress(const CineScript* s, float t1, float t2, uint32_t nextFlags) {
    float t = t1 == t2 ? 1.0f : (s->time - t1) / (t2 - t1);
    if (nextFlags & CINE_KEY_EASE_IN)
        t = t * t * t;
    else if (nextFlags & CINE_KEY_EASE_OUT)
        t = std::pow(t, 0.333f);
    return t;
}

float Lerp(float a, float b, float t) {
    return a + t * (b - a);
}

void PrepareAngle(const CineScript* s, CineAngleKey* key) {
    if (key->statement == 24) {
        key->statement = 23;
        key->angle = CineAngle{s->startAngle.distance, s->startAngle.yaw, s->startAngle.pitch, key->angle.mode};
    }
}

void ApplyAngles(CineScript* s) {
    CArray<CineAngleKey>& l = s->angleKeys;
    if (!l.Count() || l[0].time > s->time)
        return;
    bool moved = false;
    while (l.Count() > 1 && l[1].time <= s->time) {
        l.RemoveAt(0);
        moved = true;
    }
    CineAngleKey& cur = l[0];
    if (!(cur.flags & CINE_KEY_PREPARED)) {
        PrepareAngle(s, &cur);
        cur.flags |= CINE_KEY_PREPARED;
        moved = true;
    }
    if (moved)
        s->angle = cur.angle;
    if (l.Count() > 1 && (l[1].flags & CINE_KEY_INTERPOLATE)) {
        CineAngleKey& next = l[1];
        CineAnglePrepare(s, &cur, &next);
        const float t = Progress(s, cur.time, next.time, next.flags);
        s->angle = CineAngle{Lerp(cur.angle.distance, next.angle.distance, t), Lerp(cur.angle.yaw, next.angle.yaw, t),
                             Lerp(cur.angle.pitch, next.angle.pitch, t), next.angle.mode};
    } else {
        s->angle = cur.angle;
    }
}

void PrepareFov(const CineScript* s, CineFovKey* key) {
    if (key->statement == 26) {
        key->statement = 25;
        key->fov = s->startFov;
    }
    key->flags |= CINE_KEY_PREPARED;
}

void ApplyFov(CineScript* s) {
    CArray<CineFovKey>& l = s->fovKeys;
    if (!l.Count() || l[0].time > s->time)
        return;
    while (l.Count() > 1 && l[1].time <= s->time)
        l.RemoveAt(0);
    CineFovKey& cur = l[0];
    if (!(cur.flags & CINE_KEY_PREPARED))
        PrepareFov(s, &cur);
    float fov = cur.fov;
    if (l.Count() > 1 && (l[1].flags & CINE_KEY_INTERPOLATE)) {
        CineFovKey& next = l[1];
        if (!(next.flags & CINE_KEY_PREPARED))
            PrepareFov(s, &next);
        fov = Lerp(cur.fov, next.fov, Progress(s, cur.time, next.time, next.flags));
    }
    // A field of view the camera cannot show is the default one.
    if (!(fov >= CINE_FOV_MIN && fov <= PI))
        fov = CINE_DEFAULT_FOV;
    s->fov = fov;
}

void ApplyLookAt(CineScript* s) {
    CArray<CineLookAtKey>& l = s->lookAtKeys;
    if (!l.Count() || l[0].time > s->time) {
        s->flags &= ~CINE_FLAG_LOOKAT_MOVING;
        return;
    }
    bool moved = false;
    while (l.Count() > 1 && l[1].time <= s->time) {
        l.RemoveAt(0);
        moved = true;
    }
    CineLookAtKey& cur = l[0];
    const bool follow = (cur.flags & (CINE_KEY_CHARACTER | CINE_KEY_FOLLOW)) == (CINE_KEY_CHARACTER | CINE_KEY_FOLLOW);
    if (!(cur.flags & CINE_KEY_PREPARED) || follow) {
        CineScriptResolveLookAt(s, &cur);
        moved = true;
    }
    if (moved)
        s->lookAt = cur.point;
    if (l.Count() > 1 && (l[1].flags & CINE_KEY_INTERPOLATE)) {
        CineLookAtKey& next = l[1];
        if ((next.flags & (CINE_KEY_CHARACTER | CINE_KEY_PREPARED)) != CINE_KEY_PREPARED)
            CineScriptResolveLookAt(s, &next);
        const float t = Progress(s, cur.time, next.time, next.flags);
        s->lookAt = CVector3{Lerp(cur.point.x, next.point.x, t), Lerp(cur.point.y, next.point.y, t),
                             Lerp(cur.point.z, next.point.z, t)};
        s->flags |= CINE_FLAG_LOOKAT_MOVING;
    } else {
        s->lookAt = cur.point;
        s->flags &= ~CINE_FLAG_LOOKAT_MOVING;
    }
}

// The character of a token for a look-at: its position and height; false
// when the token is unbound (logged with text) or its agent has gone.
bool TokenCharacter(const CineScript* s, uint32_t token, const char* unbound, CVector3* position, float* height) {
    const uint32_t agent = CineScriptGetTokenAgent(s, token);
    if (!agent) {
        LogMsg(2, unbound, int(token));
        return false;
    }
    if (!AvAgentIsValid(agent))
        return false;
    AvGetPosition(position, agent);
    *height = AvGetHeight(agent);
    return true;
}

uint32_t MissionId() {
    return PropGet(PROP_SLOT_MISSION) ? MissionCliGetMissionId() : 0;
}

}  // namespace cinecamera

bool CineCameraCapture(CineAngle* angle, float* fov, CVector3* lookAt) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    float position[3] = {INF, INF, INF};
    float target[3] = {INF, INF, INF};
    float view = INF;
    UiMsgCineCameraQuery query{position, target, &view};
    FrameBroadcastMsg(UI_MSG_CINE_CAMERA_QUERY, &query, nullptr);
    const CVector3 d{position[0] - target[0], position[1] - target[1], position[2] - target[2]};
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z) || (d.x == 0 && d.y == 0)) {
        LogMsg(2, "Cinematic camera capture failed: position=(%g,%g,%g) lookAt=(%g,%g,%g)", double(position[0]),
               double(position[1]), double(position[2]), double(target[0]), double(target[1]), double(target[2]));
        return false;
    }
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float pitch = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -d.z / distance)));
    const float yaw = std::atan2(d.y / distance, d.x / distance);
    *angle = CineAngle{distance, cinecamera::Wrap(yaw), cinecamera::Wrap(pitch), 0};
    *fov = view;
    *lookAt = CVector3{target[0], target[1], target[2]};
    return true;
}

void CineAnglePrepare(const CineScript* s, CineAngleKey* curr, CineAngleKey* next) {
    using namespace cinecamera;
    ASSERT_TEXT(curr, "curr");
    ASSERT_TEXT(next, "next");
    PrepareAngle(s, curr);
    PrepareAngle(s, next);
    curr->angle.yaw = Wrap(curr->angle.yaw);
    next->angle.yaw = Wrap(next->angle.yaw);
    if (!(next->flags & (CINE_KEY_YAW_DOWN | CINE_KEY_YAW_UP))) {
        const float c = curr->angle.yaw, n = next->angle.yaw;
        if (n < c)
            next->flags |= c - n > PI ? CINE_KEY_YAW_UP : CINE_KEY_YAW_DOWN;
        else
            next->flags |= n - c > PI ? CINE_KEY_YAW_DOWN : CINE_KEY_YAW_UP;
    }
    if ((next->flags & CINE_KEY_YAW_UP) && next->angle.yaw < curr->angle.yaw)
        next->angle.yaw += TWO_PI;
    else if ((next->flags & CINE_KEY_YAW_DOWN) && next->angle.yaw > curr->angle.yaw)
        next->angle.yaw -= TWO_PI;
    curr->flags |= CINE_KEY_PREPARED;
    next->flags |= CINE_KEY_PREPARED;
}

bool CineScriptResolveLookAt(CineScript* s, CineLookAtKey* key) {
    using namespace cinecamera;
    key->point = s->lookAt;
    CVector3 at{};
    float height = 0;
    switch (key->statement) {
    case 29:
    case 33:
        if (!TokenCharacter(s, key->a, "Character token %d unavailable for resolution", &at, &height))
            return false;
        at.z -= FOOT_RAISE * height;
        break;
    case 30:
    case 31: {
        const CVector3* point = CineScriptGetPoint(s, key->a);
        if (!point) {
            LogMsg(2, "Position token %d unavailable for resolution", int(key->a));
            return false;
        }
        at = *point;
        if (key->statement == 31) {
            CVector3 ignored;
            if (!TokenCharacter(s, key->c, "Relative token %d unavailable for resolution", &ignored, &height))
                return false;
            at.z -= height;
        }
        break;
    }
    case 32:
        at = s->startLookAt;
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable \"key->statement\"");
    }
    key->point = at;
    key->flags |= CINE_KEY_PREPARED;
    return true;
}

void CineScriptApplyCamera(CineScript* s) {
    cinecamera::ApplyAngles(s);
    cinecamera::ApplyFov(s);
    cinecamera::ApplyLookAt(s);
}

void CineScriptGetCamera(CineScript* s, CVector3* position, CVector3* lookAt, float* fov, uint32_t* flags) {
    *lookAt = s->lookAt;
    const CineAngle& a = s->angle;
    if (!(a.distance > 0) || !std::isfinite(a.distance)) {
        // A camera on its look-at point has no direction: the last one stays.
        LogMsg(2,
               "Cinematic Camera: mission=%d, t=%g, lookAt=(%g,%g,%g) cam=(%g,%g,%d) lookAtStart=(%g,%g,%g), flags=%x",
               int(cinecamera::MissionId()), double(s->time), double(s->lookAt.x), double(s->lookAt.y),
               double(s->lookAt.z), double(a.yaw), double(a.pitch), int(a.mode), double(s->startLookAt.x),
               double(s->startLookAt.y), double(s->startLookAt.z), s->flags);
        *position = s->lastPosition;
    } else {
        const float g = std::cos(a.pitch) * a.distance;
        *position = CVector3{s->lookAt.x + std::cos(a.yaw) * g, s->lookAt.y + std::sin(a.yaw) * g,
                             s->lookAt.z - std::sin(a.pitch) * a.distance - s->heightOffset};
        s->lastPosition = *position;
    }
    *fov = s->fov >= CINE_FOV_MIN && s->fov <= CINE_FOV_OUT_MAX ? s->fov : CINE_DEFAULT_FOV;
    if (s->flags & CINE_FLAG_LOOKAT_MOVING)
        *flags |= 2;
}
