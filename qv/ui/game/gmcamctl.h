// The game camera's controllers: one at a time turns the followed agent and
// the player's camera input into targets for the shared state and runs the
// follow placement. The follow controller (kind 0) is the standard view
// behind the controlled character, with its close (first-person) view.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <memory>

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

// The cinematic view (kind 1): the running cinematic's camera, cut or
// blended; the end of the cinematic turns the cinematic mode off.
class CGmCamCinematic : public CGmCamController {
public:
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void Rotate(CGmCamState*, uint32_t, const CVector2&) override {}
    void Zoom(CGmCamState*, int) override {}
};

// The kinds whose pitch follows their distance until the player drags or
// zooms: from then on it is the player's.
class CGmCamUserPitch : public CGmCamController {
public:
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;
};

// The slow orbit (kind 2, while the character is dead): the camera turns
// slowly round the character, the short way from the view to its facing,
// until the player rotates or zooms.
class CGmCamOrbit : public CGmCamUserPitch {
public:
    CGmCamOrbit(CGmCamState* state, uint32_t agent);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;

    float m_spinDirection = 1;  // +1 or -1
    float m_spinning = 1;
    float m_heightOffset = 0;
};

// The free debug camera (kind 3, game masters): a point flown with the
// keys of GmCamFreeKeyDown, the eye following it.
class CGmCamFree : public CGmCamController {
public:
    explicit CGmCamFree(CGmCamState* state);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void Detach(CGmCamState* state) override;
    void Rotate(CGmCamState* state, uint32_t inputKind, const CVector2& delta) override;
    void Zoom(CGmCamState* state, int steps) override;

    CVector3 m_point{};
    float m_moveSpeed = 50;
    float m_turnSpeed = 50;
    uint32_t m_infoShown = 0;
};

// The free camera's keys (program key codes; codes above 90 are not its).
// Handled is set for every key of its range but Alt (0), which shows the
// camera's position in the chat once per press.
void GmCamFreeKeyDown(uint32_t key, uint32_t* handled);
void GmCamFreeKeyUp(uint32_t key, uint32_t* handled);
// Registers the frame for the free camera's thirteen keys.
void GmCamFreeRegisterKeys(uint32_t frameId);

// The observer's close view (kind 7) of an agent, or of a map marker when
// it follows none; the wide view (kind 8) of the fighting round it.
class CGmCamObserve : public CGmCamController {
public:
    CGmCamObserve(CGmCamState* state, uint32_t agent, const CVector3& goal, bool overview);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;
    void Detach(CGmCamState* state) override;

    uint32_t m_agent = 0;
    CGmCamSmoothPoint m_point;
};

class CGmCamOverview : public CGmCamObserve {
public:
    CGmCamOverview(CGmCamState* state, uint32_t agent, const CVector3& goal);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;

    float m_turnWeight = 1;
    float m_moveWeight = 1;
    CArray<uint32_t> m_reusableAgentArray;  // empty between updates

    // The mean position of the views round centre whose horizontal
    // distance lies within [inner, outer], those of team skipped (0: none
    // skipped); centre itself when there is none.
    CVector3 Centroid(const CVector3& centre, float inner, float outer, uint32_t team);
};

// The observer's view for the agent, else the marker: none (logged) when
// the agent has no view or the marker is unknown, and none without either.
std::unique_ptr<CGmCamController> GmCamObserveCreate(CGmCamState* state, uint32_t agent, uint32_t marker,
                                                     bool overview);

// The pair framing (kind 9): the character and its partner framed
// together from the side; without a partner the follow view.
class CGmCamPair : public CGmCamUserPitch {
public:
    explicit CGmCamPair(CGmCamState* state);
    int Update(CGmCamState* state, float elapsed, uint32_t agent) override;

    uint32_t m_autoFace = 0;
};
// The partner of the pair framing: the first tagged view, else the first
// hostile one; 0 when none (the agent itself never).
uint32_t GmCamPairFindPartner(uint32_t agent);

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
// The character turns to the camera's target yaw, unless the player looks
// around freely or there is no yaw yet (before the first frame).
void GmCamTurnCharacter(const CGmCamState& state);
// The follow kinds' start: the remembered yaw and distance, persisted
// from now on.
void GmCamStartFollowing(CGmCamState* state);
// No camera input and no reset within the last quarter second.
bool GmCamInputSettled(const CGmCamState& state);
// After a minute without selection or interaction the walking views drift
// in toward 275 units, 5 units a second, unless the player ever zoomed.
void GmCamIdleZoom(CGmCamState* state, float elapsed);
