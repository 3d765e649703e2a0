// The movement input's state, for its own file and its tests.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "qv/ui/game/gmwalk.h"

namespace gmwalk {

enum : unsigned {
    CMD_AUTO_RUN,
    CMD_FORWARD,
    CMD_BACKWARD,
    CMD_STRAFE_NEG,
    CMD_STRAFE_POS,
    CMD_TURN_POS,
    CMD_TURN_NEG,
    CMDS
};
// Double-tap markers by timer code: 1 forward, 2 backward.
inline constexpr unsigned KEYSTATES = 7;
enum : uint32_t { TAP_FORWARD = 1, TAP_BACKWARD = 2 };

struct WalkState {
    CVector2 analog{0, 0};
    GmWalkPoint last{0, 0, 0, 0};  // plane -1: a direction order
    CVector2 pointer{0, 0};
    uint32_t flags = 0;
    uint32_t turnAroundRequested = 0;
    uint32_t turnAroundTime = 0;  // 0: none
    uint32_t commands[CMDS] = {};
    uint32_t markers[KEYSTATES] = {};
    float turnHold = 0;
    uint32_t walking = 0;
    uint32_t analogActive = 0;
    uint32_t lastAnalogOrder = 0;  // 0: none
    float lastTurnSent = 0;
    uint32_t lastOrderTime = 0;
    uint32_t buttons = 0;
    uint32_t holding = 0;
    uint32_t holdStart = 0;  // 0: not started
    uint32_t player = 0;
    int32_t lastForward = 0, lastStrafe = 0;
    float lastTurnValue = 0;
};
extern WalkState s_walk;

}  // namespace gmwalk
