// Selection and targeting: which agents the player looks at.
//
// The highlighted agent (under the pointer), the manual target (chosen by
// the player), the automatic target (chosen here when the player enables
// it, by score or by nearness) and the displayed target (the manual one if
// any, else the automatic one). Their views carry ground rings (map
// overlays made by AvSelectCreateMark); every change of a target is told to
// the interface (UI_MSG_SELECTION_CHANGED). While all views are hidden the
// selection is parked and comes back when they are shown again; a manual
// target whose character goes is selected again when it comes back on a
// game map.
//
// Ids reach AvSelectSet and AvSetHighlighted from the character client's
// messages too: an id that has no view is logged and the call ignored.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HMapOverlay = HHandle;

// Six words: displayed id, displayed changed (0/1), automatic id, changed,
// manual id, changed.
inline constexpr uint32_t UI_MSG_SELECTION_CHANGED = 0x10000020;
struct AvMsgSelection {
    uint32_t displayed, displayedChanged;
    uint32_t automatic, automaticChanged;
    uint32_t manual, manualChanged;
};

// Ring arts: 0 dashed and turning (highlighted), 1 two solid pulsing rings
// (selected), 2 one solid ring.
inline constexpr unsigned SELECT_ART = 3;
inline constexpr uint32_t AV_SELECT_TEXTURE_SOLID = 9089;
inline constexpr uint32_t AV_SELECT_TEXTURE_DASHED = 9091;
// The target cursor's model.
inline constexpr uint32_t AV_SELECT_CURSOR_MODEL = 9097;
// Filter masks of the automatic choice.
inline constexpr uint32_t AV_SELECT_MASK_NEAREST = 0x301FE80;
inline constexpr uint32_t AV_SELECT_MASK_SCORE = 0x1F808;
inline constexpr float AV_SELECT_NEAREST_SQ = 40000.0f;  // 200 units
inline constexpr float AV_SELECT_SCORE_RANGE = 1250.0f;
inline constexpr float AV_SELECT_CHANGE_TIME = 0.2f;
inline constexpr uint32_t AV_CLASS_NEVER_TARGETED = 0x10000;

void AvSelectInit();
void AvSelectDestroy();
void AvSelectUpdate(float elapsed);

HMapOverlay AvSelectCreateMark(float radius, unsigned art);

void AvSelectSet(uint32_t manualAgentId, uint32_t autoAgentId);
void AvSelectAgent(uint32_t agentId);
uint32_t AvGetTarget();
uint32_t AvGetManualTarget();
uint32_t AvGetAutoTarget();
uint32_t AvGetHighlighted();
void AvSetHighlighted(uint32_t agentId);
void AvClearSelection();
void AvSetAutoTargetBest(bool on);
void AvSetAutoTargetNearest(bool on);

// The target cursor: a ghost of AV_SELECT_CURSOR_MODEL on the ground at
// the point, replacing the last one, while the views are visible; it goes
// when its sequence ends. A model that cannot be made is logged.
void AvSetTargetCursor(float x, float y, uint32_t plane);
struct AvGhost;
AvGhost* AvGetTargetCursor();

// The automatic choice now, and the best-score search alone (0: none).
void AvSelectAuto();
uint32_t AvSelectBestScore();

// Hooks of the views' life.
void AvSelectOnCreate(uint32_t agentId);
void AvSelectForget(uint32_t agentId, bool isCharacter);
void AvSelectRefresh(uint32_t agentId);
void AvSelectPark(bool park);

// Tests: the state cleared and the textures closed; the change timer and
// the reselect id.
void AvSelectTestReset();
float AvSelectTestGetTimer();
uint32_t AvSelectTestGetPending();

// ---------------------------------------------------------------- target cycling
//
// Keyboard cycling through the agents around the controlled agent: each
// view a mask accepts scores its turn away from the agent's facing (10 per
// PI), its distance and 750 per unit of filter penalty; scores above 4500
// are never offered. Views visited are kept in order (their m_selectLink),
// so Next walks on in rising score and then starts again from the oldest
// visited one; a new mask starts afresh. Without a controlled view every
// operation answers none.
inline constexpr float AV_CYCLE_SCORE_LIMIT = 4500.0f;
inline constexpr float AV_CYCLE_PENALTY = 750.0f;
inline constexpr float AV_CYCLE_ANGLE_SCALE = 3.1830988f;  // 10 / PI

class CAvAgent;
bool ManagerCycleScore(CAvAgent* view, float* score);
CAvAgent* ManagerCycleNearest(uint32_t mask);
CAvAgent* ManagerCycleNext(uint32_t mask);
CAvAgent* ManagerCyclePrevious(uint32_t mask);
CAvAgent* ManagerCycleSide(uint32_t mask, bool right);
// A visited view that goes (it must be in the list).
void ManagerCycleRemove(CAvAgent* view);
void ManagerCycleReset();
CAvAgent* ManagerCycleGetCurrent();

// The cycle's answer becomes the manual target (none clears it).
uint32_t AvTargetNearest(uint32_t mask);
uint32_t AvTargetNext(uint32_t mask);
uint32_t AvTargetPrevious(uint32_t mask);
uint32_t AvTargetLeft(uint32_t mask);
uint32_t AvTargetRight(uint32_t mask);
