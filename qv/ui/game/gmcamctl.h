// The game camera's controllers: one at a time turns the followed agent and
// the player's camera input into targets for the shared state and runs the
// follow placement. The follow controller (kind 0) is the standard view
// behind the controlled character, with its close (first-person) view.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "qv/ui/game/gmcamstate.h"

class CGmCamController {
public:
    virtual ~CGmCamController() = default;
    // Non-zero when it produced a view.
    virtual int Update(CGmCamState* state, float elapsed, uint32_t agent) = 0;
    virtual void OnEffect(uint32_t effectId) { (void)effectId; }
    // Called before the controller is destroyed.
    virtual void Detach(CGmCamState* state) { (void)state; }
    virtual void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta);
    virtual void Zoom(CGmCamState* state, int steps);
    virtual void OnEffectEnd(uint32_t effectId) { (void)effectId; }
};

class CGmCamFollow : public CGmCamController {
public:
    CGmCamFollow(CGmCamState* state, uint32_t lookAt);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void OnEffect(uint32_t effectId) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;
    void OnEffectEnd(uint32_t effectId) override;

    uint32_t m_lookAt = 0;
    uint32_t m_highView = 0;   // effect 2504 active
    uint32_t m_raisedEye = 0;  // effect 3401 active
    uint32_t m_autoFace = 1;
};

// The steering view (kind 4, analog steering): the camera swings behind the
// character's facing unless camera input came within the last second, when
// it holds the view where it is; a drag turns it smoothly.
class CGmCamSteer : public CGmCamController {
public:
    CGmCamSteer(CGmCamState* state, uint32_t lookAt);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void OnEffect(uint32_t effectId) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;
    void OnEffectEnd(uint32_t effectId) override;

    uint32_t m_highView = 0;
    uint32_t m_raisedEye = 0;
    uint32_t m_lookAt = 0;
    uint32_t m_latch = 0;  // camera input held the view last frame
};

// The walking view (kind 5, walking by keys): behind the character's
// heading, firmly; a drag turns the character with the camera.
class CGmCamWalk : public CGmCamController {
public:
    explicit CGmCamWalk(CGmCamState* state);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void OnEffect(uint32_t effectId) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;
    void OnEffectEnd(uint32_t effectId) override;

    uint32_t m_highView = 0;
    uint32_t m_raisedEye = 0;
};

// The hold-walking view (kind 6, walking toward the held pointer): behind
// the character's facing, loosely; the mouse neither turns nor zooms it.
class CGmCamHoldWalk : public CGmCamWalk {
public:
    explicit CGmCamHoldWalk(CGmCamState* state) : CGmCamWalk(state) {}
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState*, uint32_t, const CVector2&) override {}
    void Zoom(CGmCamState*, int) override {}
};

// The close view survives controller changes; it is left by zooming out
// three times within about two seconds.
bool GmCamCloseViewIsOn();
float GmCamCloseViewCounter();
void GmCamCloseViewReset();

// The point the follow controllers look at over an agent: 0.92 of its
// model height over its position (0.33 for a character with flag 0x2000
// when lowEye), 180 up and 150 ahead under the high view, 80 up under the
// raised eye.
CVector3 GmCamEyePoint(uint32_t agent, bool highView, bool raisedEye, bool lowEye);
// The target yaw toward the look-at agent from the agent, tension 3: false
// when either is 0.
bool GmCamFaceLookAt(CGmCamState* state, uint32_t agent, uint32_t lookAt, float* tension);
// Whether the target yaw is within a degree of the character's heading.
bool GmCamIsAligned(const CGmCamState& state);
// Camera input or an interaction came after the last movement input: no.
bool GmCamIsEngaged(const CGmCamState& state);
// The distance limits of the follow kinds this frame.
void GmCamApplyDistanceLimits(CGmCamState* state, bool highView);
// The yaw of the view as the eye and look point stand now.
float GmCamViewYaw(const CGmCamState& state);
// After a minute without selection or interaction the walking views drift
// in toward 275 units, 5 units a second, unless the player ever zoomed.
void GmCamIdleZoom(CGmCamState* state, float elapsed);
