// Selection and targeting (see avselect.h).
#include "qv/agentview/avselect.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/map/mapoverlay.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avpriv.h"
#include "qv/char/charcli.h"

namespace avselect {

// Keeps the manual, automatic and highlighted agent ids in one shared state and switches the marks
// on their views to match. Changes of the two targets go through AvSelectSet, which compares the
// old and new pair, tells the views that differ, stores the pair and then broadcasts it.
// AvSelectUpdate drives the automatic choice, while the create, forget, refresh and park hooks
// keep the ids in step with views that come and go. An id of 0 means none, and while the views are
// hidden the setters store nothing. AvSelectInit must run before marks are made, since they use
// its textures.
constexpr uint32_t TEXTURE_FLAGS = 0x20;
constexpr uint8_t ALLEGIANCE_NO_SECONDARY = 3;

// The displayed target is not stored: it is worked out as the manual id or, failing that, the
// automatic one.
SelectState s_select;

bool Visible() {
    return ManagerAgentsVisible();
}

// For ids that must have a view. Stored targets are looked up this way when they are dropped, so a
// view has to be forgotten here while the manager can still find it.
CAvAgent* View(uint32_t id) {
    CAvAgent* ptr = ManagerFindAgent(id);
    ASSERT_TEXT(ptr, "ptr");
    return ptr;
}

// Null both for an id without a view and for a view that is not a character, such as a gadget.
const CAvChar* Character(uint32_t id) {
    return dynamic_cast<const CAvChar*>(ManagerFindAgent(id));
}

// False for anything but a character. AvSelectSet does not ask this; only the paths that bring
// back an earlier selection do.
bool NeverTargeted(uint32_t id) {
    const CAvChar* c = Character(id);
    return c && (CharCliCharClassGetData(c->m_classId).flags & AV_CLASS_NEVER_TARGETED);
}

// The automatic target's own ring next to a manual one.
uint32_t Secondary(uint32_t manual, uint32_t automatic) {
    // Without a manual target the automatic one is itself displayed and carries the main ring. So
    // manual 1 with automatic 2 gives 2, while 0 with 2, or 2 with 2, gives 0.
    if (!manual || manual == automatic)
        return 0;
    const CAvChar* c = Character(manual);
    if (c && c->m_allegiance == ALLEGIANCE_NO_SECONDARY)
        return 0;
    return automatic;
}

HGrTexture LoadRing(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return GrTextureCreateFromFile(path, TEXTURE_FLAGS);
}

uint32_t Nearest() {
    CArray<uint32_t> ids;
    ManagerCollectAgents(AV_SELECT_MASK_NEAREST, &ids);
    const CVector3& focus = ManagerGetFocusPoint();
    uint32_t best = 0;
    float bestSq = 0;
    for (uint32_t id : ids) {
        const CVector3 d = View(id)->GetPosition() - focus;
        const float sq = MathMagnitudeSq(d);
        // The first agent in range is taken whatever its distance, as bestSq is still 0 then;
        // later ones must be strictly nearer, so a tie keeps the first. The limit is inclusive:
        // 150 units give 22500 and pass, 201 give 40401 and fail.
        if (sq <= AV_SELECT_NEAREST_SQ && (!best || sq < bestSq)) {
            best = id;
            bestSq = sq;
        }
    }
    return best;
}

}  // namespace avselect

using avselect::s_select;

// ---------------------------------------------------------------- life

void AvSelectInit() {
    // Closes the textures of an earlier init first; clearing the state before this would lose
    // their handles.
    AvSelectDestroy();
    s_select = {};
    s_select.texSelect = avselect::LoadRing(AV_SELECT_TEXTURE_SOLID);
    s_select.texSelectDashed = avselect::LoadRing(AV_SELECT_TEXTURE_DASHED);
}

// Leaves the target ids alone; AvSelectInit clears them. The handles are nulled so that a second
// call finds nothing to close.
void AvSelectDestroy() {
    HandleCloseSafe(s_select.texSelect);
    HandleCloseSafe(s_select.texSelectDashed);
    s_select.texSelect = s_select.texSelectDashed = nullptr;
    // The ghosts went before.
    s_select.targetCursor = nullptr;
}

// Returns null when no map is loaded, so callers must be ready for a missing mark.
HMapOverlay AvSelectCreateMark(float radius, unsigned art) {
    ASSERT_TEXT(art < SELECT_ART, "art < SELECT_ART");
    // Without a map there is no ground to lay a ring on.
    if (!MapIsLoaded())
        return nullptr;
    switch (art) {
        case 0: {
            ASSERT_TEXT(s_select.texSelectDashed, "s_texSelectDashed");
            const uint32_t flags = MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_ROTATE;
            HMapOverlay mark = MapOverlayCreateCircle(radius, 1, &s_select.texSelectDashed, &flags);
            const MapOverlayParam spin = {0, MAP_OVERLAY_ROTATION_SPEED, 0.7853982f};
            MapOverlaySetParam(mark, 1, &spin);
            return mark;
        }
        case 1: {
            ASSERT_TEXT(s_select.texSelect, "s_texSelect");
            // Both layers share the one solid texture, and each has the pulse flag.
            const HGrTexture textures[2] = {s_select.texSelect, s_select.texSelect};
            const uint32_t flags[2] = {MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_SCALE_PULSE,
                                       MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_SCALE_PULSE};
            HMapOverlay mark = MapOverlayCreateCircle(radius, 2, textures, flags);
            const MapOverlayParam pulse = {0, MAP_OVERLAY_SCALE_AMPLITUDE, 0.25f};
            MapOverlaySetParam(mark, 1, &pulse);
            return mark;
        }
        default: {
            ASSERT_TEXT(s_select.texSelect, "s_texSelect");
            const uint32_t flags = MAP_OVERLAY_LAYER_ALT_STAGE;
            return MapOverlayCreateCircle(radius, 1, &s_select.texSelect, &flags);
        }
    }
}

// ---------------------------------------------------------------- targets

void AvSelectSet(uint32_t manualAgentId, uint32_t autoAgentId) {
    using namespace avselect;
    // The character client passes server ids here, which need not have a view.
    if ((manualAgentId && !ManagerFindAgent(manualAgentId)) || (autoAgentId && !ManagerFindAgent(autoAgentId))) {
        LogMsg(2, "Selection of agents %u, %u without a view ignored.", manualAgentId, autoAgentId);
        return;
    }
    // A manual choice cancels the pending reselect, so a returning character cannot take the
    // target away from it. This stands before the visibility test and so holds for hidden views
    // too.
    if (manualAgentId)
        s_select.pendingReselect = 0;
    if (!Visible())
        return;
    const bool autoChanged = autoAgentId != s_select.automatic;
    const bool manualChanged = manualAgentId != s_select.manual;
    if (!autoChanged && !manualChanged)
        return;
    // Rings follow the displayed target, not the stored ids. Going from manual 0 to manual 2 while
    // 2 is automatic leaves the displayed target at 2, so its view is not told, yet the message
    // still goes out because the manual id changed.
    const uint32_t oldDisplayed = s_select.manual ? s_select.manual : s_select.automatic;
    const uint32_t newDisplayed = manualAgentId ? manualAgentId : autoAgentId;
    if (oldDisplayed != newDisplayed) {
        if (oldDisplayed)
            View(oldDisplayed)->SetSelected(false);
        if (newDisplayed)
            View(newDisplayed)->SetSelected(true);
    }
    // Must be worked out before the new pair is stored, since the old secondary depends on the old
    // manual and automatic ids.
    const uint32_t oldSecondary = Secondary(s_select.manual, s_select.automatic);
    const uint32_t newSecondary = Secondary(manualAgentId, autoAgentId);
    if (oldSecondary != newSecondary) {
        if (oldSecondary)
            View(oldSecondary)->SetSecondary(false);
        if (newSecondary)
            View(newSecondary)->SetSecondary(true);
    }
    // Stored before the broadcast, so a receiver that asks AvGetTarget gets the same answer as the
    // message carries.
    s_select.manual = manualAgentId;
    s_select.automatic = autoAgentId;
    AvMsgSelection msg{newDisplayed,     oldDisplayed != newDisplayed ? 1u : 0u,
                       autoAgentId,      autoChanged ? 1u : 0u,
                       manualAgentId,    manualChanged ? 1u : 0u};
    FrameBroadcastMsg(UI_MSG_SELECTION_CHANGED, &msg, nullptr);
}

// Passing 0 drops the manual target, and the automatic one, if there is one, becomes the displayed
// target.
void AvSelectAgent(uint32_t agentId) {
    AvSelectSet(agentId, s_select.automatic);
}

uint32_t AvGetTarget() {
    return s_select.manual ? s_select.manual : s_select.automatic;
}
uint32_t AvGetManualTarget() {
    return s_select.manual;
}
uint32_t AvGetAutoTarget() {
    return s_select.automatic;
}
uint32_t AvGetHighlighted() {
    return s_select.highlighted;
}

// Passing 0 removes the highlight. Unlike a change of target, this sends no message.
void AvSetHighlighted(uint32_t agentId) {
    using namespace avselect;
    if (agentId && !ManagerFindAgent(agentId)) {
        LogMsg(2, "Highlight of agent %u without a view ignored.", agentId);
        return;
    }
    if (!Visible() || agentId == s_select.highlighted)
        return;
    if (s_select.highlighted)
        View(s_select.highlighted)->SetHighlighted(false);
    if (agentId)
        View(agentId)->SetHighlighted(true);
    s_select.highlighted = agentId;
}

// The automatic target stays, so AvGetTarget may still answer an agent afterwards.
void AvClearSelection() {
    AvSelectAgent(0);
    AvSetHighlighted(0);
}

void AvSetAutoTargetBest(bool on) {
    if (s_select.byScore == on)
        return;
    // The choice runs at once instead of waiting for the next update; with both ways switched off
    // it finds no candidate and drops the automatic target.
    s_select.byScore = on;
    AvSelectAuto();
}

void AvSetAutoTargetNearest(bool on) {
    if (s_select.nearest == on)
        return;
    s_select.nearest = on;
    AvSelectAuto();
}

// ---------------------------------------------------------------- the automatic choice

void AvSelectAuto() {
    uint32_t candidate = 0;
    if (avselect::Visible()) {
        if (s_select.byScore)
            candidate = AvSelectBestScore();
        // Nearness is only the fallback for when the score is off or finds nobody.
        if (!candidate && s_select.nearest)
            candidate = avselect::Nearest();
    }
    if (candidate != s_select.automatic) {
        // Restarted only on a real change, including a change to none; AvSelectBestScore reads it
        // to favour the current target for a while.
        s_select.changeTimer = AV_SELECT_CHANGE_TIME;
        AvSelectSet(s_select.manual, candidate);
    }
}

uint32_t AvSelectBestScore() {
    // The favour falls evenly from 1.1 right after a change to 1.0 when the timer runs out; with
    // 0.1 of the 0.2 s left it is 1.05.
    const float k = s_select.changeTimer > 0 ? 1.0f + 0.1f * (s_select.changeTimer / AV_SELECT_CHANGE_TIME) : 1.0f;
    CArray<uint32_t> ids;
    ManagerCollectAgents(AV_SELECT_MASK_SCORE, &ids);
    const CVector3& focus = ManagerGetFocusPoint();
    const CVector2& look = AvGetCameraDir2();
    uint32_t bestAgentId = 0;
    float bestScore = 0;
    for (uint32_t id : ids) {
        CAvAgent* agent = ManagerFindAgent(id);
        ASSERT_TEXT(agent, "agent");
        const CVector3& p = agent->GetPosition();
        // Only the ground distance counts here, whereas Nearest measures height as well.
        const float dx = p.x - focus.x, dy = p.y - focus.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > AV_SELECT_SCORE_RANGE)
            continue;
        const float m = std::fmax(0.0f, (168.0f - d) / 168.0f);
        const float t = std::fmax(0.0f, (12499.997f - d) / 12499.997f);
        const float lookLength = std::sqrt(look.x * look.x + look.y * look.y);
        // The cosine of the angle between the camera's look and the agent. An agent exactly at the
        // focus, or a look with no horizontal part, gives 0 instead of a division by zero.
        const float u = d > 0 && lookLength > 0 ? (look.x * dx + look.y * dy) / (lookLength * d) : 0.0f;
        // Nothing until the agent is within 60 degrees of the look, then a steep rise to 1
        // straight ahead: a cosine of 0.75 gives 0.125.
        const float r = u > 0.5f ? std::pow(2 * (u - 0.5f), 3.0f) : 0.0f;
        // Runs from 0 to 1. At the focus m and t are 1 and the sum is 1.2 / 1.2. At 1000 units
        // straight ahead m is 0, t is 0.92 and r is 1, which gives about 0.767; at 900 units it is
        // about 0.773.
        const float score = (0.2f * (1 - (1 - m) * (1 - m)) + m + (t - m) * r) / 1.2f;
        float threshold = bestScore;
        // Favours the current target whichever of the two comes first in the list. Just after a
        // change, a rival at 0.773 must beat 0.767 * 1.1 = 0.843 and fails; if the rival was seen
        // first, the current target needs only 0.773 / 1.1 = 0.703 and wins.
        if (id == s_select.automatic)
            threshold /= k;
        else if (bestAgentId && bestAgentId == s_select.automatic)
            threshold *= k;
        // Strict, so a score of 0 is never chosen: beyond 168 units an agent must also lie within
        // 60 degrees of the look.
        if (score > threshold) {
            bestAgentId = id;
            bestScore = score;
        }
    }
    ASSERT_TEXT((!bestAgentId && !bestScore) || (bestAgentId && bestScore),
                "(!bestAgentId && !bestScore) || (bestAgentId && bestScore)");
    return bestAgentId;
}

void AvSelectUpdate(float elapsed) {
    s_select.changeTimer = std::fmax(0.0f, s_select.changeTimer - elapsed);
    // Lets the choice run on the first call after init and then on every second one: the countdown
    // goes 2, 1, 0 and the call that takes it from 1 goes on. The timer above still falls on each
    // call.
    if (s_select.countdown) {
        const unsigned was = s_select.countdown--;
        if (was != 1)
            return;
    }
    AvSelectAuto();
    s_select.countdown = 2;
}

// ---------------------------------------------------------------- views coming and going

void AvSelectOnCreate(uint32_t agentId) {
    ASSERT_TEXT(agentId, "agentId");
    // The view must already be with the manager when this runs. On a map of another kind the
    // pending id is kept, not cleared.
    if (agentId != s_select.pendingReselect || AvMapIsGameMap() != 1 || !ManagerFindAgent(agentId) ||
        avselect::NeverTargeted(agentId))
        return;
    // Also clears the pending id, as the manual id is not 0.
    AvSelectSet(agentId, s_select.automatic);
}

void AvSelectForget(uint32_t agentId, bool isCharacter) {
    // An agent that is both targets is dropped in two steps: first the pair becomes (id, 0), then
    // the manual step makes it (0, 0).
    if (agentId && agentId == s_select.automatic)
        AvSelectSet(s_select.manual, 0);
    if (agentId && agentId == s_select.manual) {
        AvSelectSet(0, s_select.automatic);
        // Set after the call above, and only for characters; other views are not selected again
        // when they return.
        if (isCharacter)
            s_select.pendingReselect = agentId;
    }
    if (agentId && agentId == s_select.highlighted && avselect::Visible()) {
        avselect::View(agentId)->SetHighlighted(false);
        s_select.highlighted = 0;
    }
}

void AvSelectRefresh(uint32_t agentId) {
    if (!agentId)
        return;
    if (agentId == s_select.automatic) {
        // Setting the same pair again would return early in AvSelectSet, so the id is taken out
        // and put back. The other id is copied first because the calls overwrite the state.
        // Listeners receive a message for each of the two steps.
        const uint32_t manual = s_select.manual;
        AvSelectSet(manual, 0);
        AvSelectSet(manual, agentId);
    }
    if (agentId == s_select.manual) {
        const uint32_t automatic = s_select.automatic;
        AvSelectSet(0, automatic);
        AvSelectSet(agentId, automatic);
    }
    if (agentId == s_select.highlighted) {
        if (avselect::Visible()) {
            // The stored id is cleared as well, or AvSetHighlighted would see no change and leave
            // the view unmarked.
            avselect::View(agentId)->SetHighlighted(false);
            s_select.highlighted = 0;
        }
        AvSetHighlighted(agentId);
    }
}

void AvSelectPark(bool park) {
    using namespace avselect;
    if (park) {
        // Saved before AvSelectSet clears the target. Parking has to happen while the views still
        // count as visible, and restoring once they do again, since the setters ignore calls in
        // between. The automatic target is not saved; the next automatic choice finds one.
        s_select.parkedManual = s_select.manual;
        s_select.parkedHighlighted = s_select.highlighted;
        AvSelectSet(0, 0);
        if (Visible() && s_select.highlighted) {
            View(s_select.highlighted)->SetHighlighted(false);
            s_select.highlighted = 0;
        }
        return;
    }
    if (AvMapIsGameMap() == 1) {
        const uint32_t manual = s_select.parkedManual, highlighted = s_select.parkedHighlighted;
        // The agent may have lost its view while parked, so it is looked up again before it is
        // selected.
        if (manual && ManagerFindAgent(manual) && !NeverTargeted(manual))
            AvSelectSet(manual, 0);
        if (highlighted && ManagerFindAgent(highlighted) && !NeverTargeted(highlighted))
            AvSetHighlighted(highlighted);
    }
    // Cleared even when nothing was restored, so that old ids cannot come back at a later showing.
    s_select.parkedManual = s_select.parkedHighlighted = 0;
}

// ---------------------------------------------------------------- target cursor

namespace avselect {

constexpr uint32_t CURSOR_GHOST_FLAGS = GHOST_FLAG_NO_PRELOAD;

// Runs when the cursor's ghost ends by itself, so that the stored pointer does not outlive it.
void TargetCursorGone(AvGhost* ghost) {
    ASSERT_TEXT(ghost == s_select.targetCursor, "ghost == s_targetCursor");
    s_select.targetCursor = nullptr;
}

}  // namespace avselect

void AvSetTargetCursor(float x, float y, uint32_t plane) {
    using namespace avselect;
    // The old cursor goes before the visibility test, so a call while the views are hidden still
    // removes it and makes no new one.
    if (s_select.targetCursor) {
        AvGhostDestroy(s_select.targetCursor);
        s_select.targetCursor = nullptr;
    }
    if (!Visible())
        return;
    CVector3 point;
    AvMapGroundPoint(&point, {x, y}, plane);
    char16_t path[16];
    FileMakeArchivePathId(AV_SELECT_CURSOR_MODEL, path);
    s_select.targetCursor = AvGhostCreate(path, 0, 0, point, CURSOR_GHOST_FLAGS);
    // The model is archive data: without it there is no cursor.
    if (!s_select.targetCursor) {
        LogMsg(2, "Target cursor: model %u cannot be made", AV_SELECT_CURSOR_MODEL);
        return;
    }
    // Set only once the ghost exists; without it AvGetTargetCursor would go on answering a cursor
    // that has finished.
    s_select.targetCursor->endFunction = &TargetCursorGone;
}

AvGhost* AvGetTargetCursor() {
    return avselect::s_select.targetCursor;
}
