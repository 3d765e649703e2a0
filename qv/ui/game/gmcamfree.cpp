// The free debug camera (see gmcamctl.h).
//
// A point flies where the view looks (W, S), sideways (A, D) and up and
// down (Page Up, Page Down, a fifth as fast); Q and E turn, 2 and Z tilt.
// Speeds start at 50 and grow 1750 a second while a key is held, up to
// 5000, and fall 3500 a second once it is let go, each times the speed
// factor that minus and equals step down and up. The map's terrain gets
// a larger work budget meanwhile, since the eye can cross the map in
// seconds. Alt shows where the camera stands in the chat.
#include <algorithm>
#include <cmath>

#include "base/rtl/math.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/comm/commcli.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamint.h"

namespace gmcamfree {

enum : uint32_t {
    KEY_ALT = 0,
    KEY_SLOWER = 7,  // minus
    KEY_FASTER = 8,  // equals
    KEY_DOWN = 26,   // Page Down
    KEY_UP = 27,     // Page Up
    KEY_PITCH_UP = 50,
    KEY_LEFT = 65,
    KEY_RIGHT = 68,
    KEY_TURN_RIGHT = 69,
    KEY_TURN_LEFT = 81,
    KEY_BACK = 83,
    KEY_FORWARD = 87,
    KEY_PITCH_DOWN = 90,
    KEY_LAST = 90,
};

enum : uint32_t {
    BIT_FORWARD = 0x1,
    BIT_BACK = 0x2,
    BIT_LEFT = 0x4,
    BIT_RIGHT = 0x8,
    BIT_UP = 0x10,
    BIT_DOWN = 0x20,
    BIT_TURN_LEFT = 0x40,
    BIT_TURN_RIGHT = 0x80,
    BIT_PITCH_UP = 0x100,
    BIT_PITCH_DOWN = 0x200,
    BIT_INFO = 0x400,
    BITS_MOVE = BIT_FORWARD | BIT_BACK | BIT_LEFT | BIT_RIGHT | BIT_UP | BIT_DOWN,
    BITS_TURN = BIT_TURN_LEFT | BIT_TURN_RIGHT | BIT_PITCH_UP | BIT_PITCH_DOWN,
};

// Each key's bit and the bit of the other key of its pair.
struct KeyBits {
    uint32_t key, bit, other;
};
constexpr KeyBits KEY_BITS[] = {
    {KEY_FORWARD, BIT_FORWARD, BIT_BACK},        {KEY_BACK, BIT_BACK, BIT_FORWARD},
    {KEY_LEFT, BIT_LEFT, BIT_RIGHT},             {KEY_RIGHT, BIT_RIGHT, BIT_LEFT},
    {KEY_UP, BIT_UP, BIT_DOWN},                  {KEY_DOWN, BIT_DOWN, BIT_UP},
    {KEY_TURN_LEFT, BIT_TURN_LEFT, BIT_TURN_RIGHT}, {KEY_TURN_RIGHT, BIT_TURN_RIGHT, BIT_TURN_LEFT},
    {KEY_PITCH_UP, BIT_PITCH_UP, BIT_PITCH_DOWN}, {KEY_PITCH_DOWN, BIT_PITCH_DOWN, BIT_PITCH_UP},
    {KEY_ALT, BIT_INFO, 0},
};
constexpr uint32_t REGISTERED_KEYS[] = {87, 65, 83, 68, 81, 69, 50, 90, 27, 26, 0, 7, 8};
constexpr uint32_t KEY_REGISTER_FLAGS = 4;

constexpr float START_SPEED = 50;
constexpr float MAX_SPEED = 5000;
constexpr float SPEED_RISE = 1750, SPEED_FALL = 3500;  // a second
constexpr float TURN_PER_UNIT = 0.0008726647f;         // 0.05 degrees
constexpr float VERTICAL_SHARE = 0.2f;
constexpr float SPEED_STEP = 0.75f;
constexpr float FREE_MIN = 25, FREE_MAX = 900;
constexpr float FREE_TENSION = 6.0f;
constexpr float FREE_FOV = 1.3089970f;  // 75 degrees
constexpr unsigned TERRAIN_BUDGET_FREE = 1, TERRAIN_BUDGET_NORMAL = 0;
constexpr float DEGREES = 57.2957763671875f;
constexpr float FREE_PI = 3.1415927f;
constexpr size_t INFO_CHARS = 256;
constexpr uint32_t INFO_TEXT = 8;  // the line as it stands
constexpr uint32_t INFO_CHANNEL = 10;


const KeyBits* FindKey(uint32_t key) {
    for (const KeyBits& k : KEY_BITS)
        if (k.key == key)
            return &k;
    return nullptr;
}

// The eye, the point looked at, the angles and the field of view, in the
// chat.
void PostInfo(const CGmCamState& state) {
    const CVector3 eye = state.eye.current, target = state.look.current;
    const CVector3 d = target - eye;
    float r = MathMagnitudeSq(d);
    MathFastSqrt(r);
    float yaw = (std::atan2(d.y, d.x) - FREE_PI) * DEGREES;
    if (yaw < 0)
        yaw += 360;
    const float pitch = std::asin((target.z - eye.z) / r) * DEGREES;
    const float fov = state.fov[0] * DEGREES;
    char16_t line[INFO_CHARS];
    StrPrintf(line, INFO_CHARS,
              u"TargetPos: (%.0f, %.0f, %.0f)    CameraPos: (%.0f, %0.f, %0.f)    Angle: (%.0f, %.0f)    "
              u"ViewDistance: (%.0f)    Fov: (%.0f)",
              double(target.x), double(target.y), double(target.z), double(eye.x), double(eye.y), double(eye.z),
              double(yaw), double(pitch), double(r), double(fov));
    CommCliPostChatLine(INFO_CHANNEL, TextBuildCoded(INFO_TEXT, {{TEXT_PARAM_STR1, line}}));
}

// A speed rises while one of its keys is held and falls back otherwise.
float NextSpeed(float speed, bool held, float t) {
    const float s = s_speedFactor;
    if (!held)
        return std::max(speed - s * t * SPEED_FALL, s * START_SPEED);
    return std::min(speed + s * t * SPEED_RISE, s * MAX_SPEED);
}

}  // namespace gmcamfree

using namespace gmcamfree;

void GmCamFreeKeyDown(uint32_t key, uint32_t* handled) {
    if (key > KEY_LAST)
        return;
    if (const KeyBits* k = FindKey(key)) {
        s_keys = (s_keys & ~k->other) | k->bit;
    } else if (key == KEY_SLOWER) {
        s_speedFactor *= SPEED_STEP;
    } else if (key == KEY_FASTER) {
        s_speedFactor /= SPEED_STEP;
    }
    // Alt stays the interface's too.
    if (key != KEY_ALT && handled)
        *handled = 1;
}

void GmCamFreeKeyUp(uint32_t key, uint32_t* handled) {
    if (key > KEY_LAST)
        return;
    if (const KeyBits* k = FindKey(key))
        s_keys &= ~k->bit;
    if (key != KEY_ALT && handled)
        *handled = 1;
}

void GmCamFreeRegisterKeys(uint32_t frameId) {
    for (uint32_t key : REGISTERED_KEYS)
        FrameRegisterKey(frameId, key, KEY_REGISTER_FLAGS);
}

CGmCamFree::CGmCamFree(CGmCamState* state) : m_point(state->eye.current) {
    state->flags |= GMCAM_FLAG_PERSIST_ANGLES;
    state->targetHeight = 0;
    state->targetYaw = state->m_persistentAngle;
    state->targetDistance = state->persistentDistance;
    GmCamStateUnwrapYaw(state);
    state->flags |= GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_NO_TERRAIN_TESTS;
    MapSetTerrainBudget(TERRAIN_BUDGET_FREE);
}

int CGmCamFree::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    const float t = elapsed;
    const uint32_t keys = s_keys;

    const float turn = t * m_turnSpeed * TURN_PER_UNIT;
    if (keys & BIT_TURN_LEFT)
        GmCamStateAddYaw(state, turn, true);
    if (keys & BIT_TURN_RIGHT)
        GmCamStateAddYaw(state, -turn, true);
    if (keys & BIT_PITCH_UP)
        GmCamStateAddPitch(state, turn, true);
    if (keys & BIT_PITCH_DOWN)
        GmCamStateAddPitch(state, -turn, true);

    CVector3 v;
    MathVec3Normalize(&v, state->look.current - state->eye.current);
    const float step = m_moveSpeed * t;
    if (keys & BIT_FORWARD)
        m_point = m_point + v * step;
    if (keys & BIT_BACK)
        m_point = m_point - v * step;
    if (keys & BIT_LEFT) {
        m_point.x -= v.y * step;
        m_point.y += v.x * step;
    }
    if (keys & BIT_RIGHT) {
        m_point.x += v.y * step;
        m_point.y -= v.x * step;
    }
    if (keys & BIT_UP)
        m_point.z -= step * VERTICAL_SHARE;
    if (keys & BIT_DOWN)
        m_point.z += step * VERTICAL_SHARE;

    m_moveSpeed = NextSpeed(m_moveSpeed, keys & BITS_MOVE, t);
    m_turnSpeed = NextSpeed(m_turnSpeed, keys & BITS_TURN, t);

    state->minDistance = FREE_MIN;
    state->maxDistance = FREE_MAX;

    if (!(keys & BIT_INFO)) {
        m_infoShown = 0;
    } else if (!m_infoShown) {
        PostInfo(*state);
        m_infoShown = 1;
    }

    GmCamStateFollow(state, t, FREE_TENSION, m_point, {1, 0}, FREE_FOV);
    return 1;
}

void CGmCamFree::Detach(CGmCamState* state) {
    // Keys come here only while the free camera is on: what is held now
    // would never be let go.
    s_keys = 0;
    MapSetTerrainBudget(TERRAIN_BUDGET_NORMAL);
    state->flags &= ~(GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_NO_TERRAIN_TESTS);
}

void CGmCamFree::Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) {
    CGmCamController::Rotate(state, inputKind, delta);
    GmCamTurnCharacter(*state);
}

void CGmCamFree::Zoom(CGmCamState* state, int steps) {
    CGmCamController::Zoom(state, steps);
    GmCamTurnCharacter(*state);
}
