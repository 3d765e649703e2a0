// The game camera object's record, for the camera's own files and its
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamstate.h"

namespace gmcam {

struct SmoothShake {
    float amplitude = 0, period = 0, phase = 0;
    CVector3 p0{}, p1{}, p2{};
};

struct EffectNode {
    uint32_t key, effectId, value;
};

struct CGmCamera {
    uint32_t agent = 0;
    CGmCamState state;
    std::unique_ptr<CGmCamController> m_controller;
    CVector2 rotateRate{0, 0};
    uint32_t fadedAgent = 0;
    uint8_t fadedAlpha = 255;
    uint32_t lookAt = 0;
    CVector3 lastEye{1, 1, 1}, lastTarget{0, 0, 0};
    uint32_t marker = 0;
    uint32_t lookBehind = 0;
    float shakeTime = 0;
    float jitterAmplitude = 0;
    float shakePeriod = 0;
    unsigned kind = 0;
    SmoothShake shake;
    // A character carries a handful at most: kept in the order they came.
    std::vector<EffectNode> effects;
    // While a controller runs its update, a rebuild (a cinematic's end
    // turns its mode off) keeps the old one here until the update returns.
    bool updating = false;
    std::unique_ptr<CGmCamController> retired;
};

// The one camera, made and reset at first use.
CGmCamera& Camera();

}  // namespace gmcam

namespace gmcamfree {

// The free camera's keys held (a bit a key) and its speed factor.
inline uint32_t s_keys;
inline float s_speedFactor = 1.0f;

}  // namespace gmcamfree
