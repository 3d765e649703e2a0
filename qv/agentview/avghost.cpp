/*
 * Makes, places, draws and recycles effect models, with one shared state holding the pool, the
 * three lists and the water pairs. The create functions get a model handle and hand it to Init,
 * which puts the ghost on the live list and, for a finite duration, sets a trigger for its end.
 * The follow, beam and facing calls record what is wanted, and AvGhostUpdate turns that into model
 * placement at each update. End triggers come back through AvGhostOnTrigger and lead to
 * AvGhostDestroy; from there the ghost passes over the dead list to the free list, where Init
 * picks it up again.
 */
#include "qv/agentview/avghost.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/blockpool.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avmanager.h"
#include "qv/const/constcolor.h"

using IAgentView::CTrigger;

namespace avghost {

// The ghost pointer is plain, so a pair must be gone before its ghost is reused; Release sees to
// that.
struct WaterPair {
    uint32_t agent;
    AvGhost* ghost;
};

// A ghost has a single link and so sits on one list at a time. Its memory goes back to the pool
// only at shutdown.
struct GhostState {
    CTypedPool<AvGhost> pool;
    CListDecl<AvGhost, &AvGhost::link> live;
    CListDecl<AvGhost, &AvGhost::link> dead;  // removed; free at the next update
    CListDecl<AvGhost, &AvGhost::link> free;
    CArray<WaterPair> water;  // water-effect ghosts by the agent they follow
};

GhostState& State() {
    static GhostState s_ghostState;
    return s_ghostState;
}

inline constexpr unsigned MODE_CREATE = 2;
inline constexpr unsigned MODE_CREATE_10 = 10;
inline constexpr unsigned RENDER_GROUP = 2;
inline constexpr uint32_t PLAY_ONCE = 6;
inline constexpr uint32_t PLAY_LOOP = 2;
inline constexpr unsigned SLOT_BEAM_FROM = 1;
inline constexpr unsigned SLOT_BEAM_TO = 2;
// AvGhostUpdate masks the ghost's flags with the ending bit and passes the result straight to
// ModelRender, so both constants must be the same bit.
static_assert(uint32_t(GHOST_FLAG_ENDING) == uint32_t(MODEL_RENDER_HIDE_GEOSETS), "the ending flag is the render's");

// The ghost's address travels as the trigger's value, from which AvGhostOnTrigger gets it back.
// The trigger is also kept on the ghost's own list so that Release can cancel it; otherwise it
// could fire for a ghost already removed or reused.
void AddTrigger(AvGhost* ghost, uint32_t type, float delay) {
    CTrigger* trigger =
        AvTriggerCreate(type, delay, reinterpret_cast<uintptr_t>(ghost), ghost, &AvGhostOnTrigger);
    ghost->triggers.InsertTail(trigger);
}

void RemoveWaterPairs(AvGhost* ghost) {
    CArray<WaterPair>& water = avghost::State().water;
    // The index stays put after a removal, because slot i may then hold a pair not yet looked at.
    // The scan covers the whole array, as each follow call on a water ghost adds another pair.
    for (unsigned i = 0; i < water.Count();) {
        if (water[i].ghost == ghost)
            water.RemoveAt(i);
        else
            ++i;
    }
}

// Gives up what the ghost holds but leaves its list and memory to the caller. Shutdown also runs
// it on dead and free ghosts, whose model is by then null and whose trigger list is empty.
void Release(AvGhost* ghost) {
    HandleCloseSafe(ghost->model);
    ghost->model = nullptr;
    while (CTrigger* trigger = ghost->triggers.Head()) {
        while (IAgentView::ActionChar* action = trigger->actions.Head())
            AvActionCharFree(action);
        // Each pass reads the head again, so the trigger has to leave the list for the loop to
        // move on.
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
    if (ghost->flags & GHOST_FLAG_WATER_EFFECT)
        RemoveWaterPairs(ghost);
}

// Before anything is made for the ghost.
void CheckFlags(uint32_t flags) {
    // The two flags contradict each other: Follow sets a water ghost's z from the water level,
    // which would discard the body-centre height.
    ASSERT_TEXT(!(flags & GHOST_FLAG_CENTER_ON_BODY) || !(flags & GHOST_FLAG_WATER_EFFECT),
                "!(flags & GHOST_FLAG_CENTER_ON_BODY) || !(flags & GHOST_FLAG_WATER_EFFECT)");
}

// Takes over the model handle, which Release closes later. A reused ghost still has its old field
// values, so each is set again here; the trigger list needs no reset because Release emptied it.
AvGhost* Init(HModel model, uint32_t seqId, float duration, const CVector3& point, uint32_t flags) {
    GhostState& s = avghost::State();
    AvGhost* ghost = s.free.Head();
    if (ghost)
        ghost->link.Unlink();
    else
        ghost = s.pool.New();
    ghost->followAgent = 0;
    ghost->attachKey = 0;
    ghost->endFunction = nullptr;
    ghost->facing = {1, 0};
    ghost->flags = flags & ~uint32_t(GHOST_FLAG_NO_PRELOAD | GHOST_FLAG_CREATE_MODE_10);
    ghost->model = model;
    ghost->targetAgent = 0;
    ghost->position = point;
    unsigned count = 0, first = 0;
    ModelGetSequenceRange(model, seqId, &count, &first);
    const unsigned index = count ? first : 0;
    uint32_t mode = PLAY_LOOP;
    // Zero means the sequence's own length, played once: with a sequence of 1.5 the end trigger
    // gets a delay of 1.5. Any other value loops the sequence until the ghost ends.
    if (duration == 0) {
        ModelSequenceInfo info = {};
        ModelGetSequenceInfo(model, index, &info);
        duration = info.duration;
        mode = PLAY_ONCE;
    }
    ModelPlaySequenceIndex(model, index, mode);
    // An infinite duration sets no trigger, so the ghost stays until it is ended explicitly. A
    // negative one is raised to 0.
    if (std::isfinite(duration))
        AddTrigger(ghost, TRIGGER_TYPE_GHOST_DESTROY_START, duration > 0 ? duration : 0);
    s.live.InsertTail(ghost);
    return ghost;
}

// The view's point at half its height (z grows downwards).
CVector3 BodyCentre(const CAvAgent* view) {
    CVector3 p = view->GetPosition();
    // Subtracting moves the point up: z 100 with height 80 gives 60.
    p.z -= view->GetCylinder(1).height * 0.5f;
    return p;
}

// Falls back to the body centre when the model has no action point for the key, so a beam end is
// set either way.
CVector3 BeamEnd(const CAvAgent* view, uint32_t key) {
    CVector3 p;
    return AvFindActionPoint(view->GetModel(), key, &p) ? p : BodyCentre(view);
}

void SetParamPoint(HModel model, unsigned slot, const CVector3& p) {
    const float value[4] = {p.x, p.y, p.z, 1.0f};
    uint32_t words[4];
    // Copies the bits, not the values: 1.0f must arrive as 0x3F800000, where a plain conversion
    // would give 1.
    std::memcpy(words, value, sizeof words);
    ModelSetParam(model, slot, words);
}

bool Animated(const CAvAgent* view) {
    return view && view->GetModel() && ModelIsAnimated(view->GetModel());
}

// Tries the most exact place first: a beam between two animated views, then the action point on
// the followed model, then the body centre or the view's position. A beam whose target is missing
// or not animated is placed like an ordinary follower, and its parameter slots are left as they
// were.
void Follow(AvGhost* ghost) {
    ASSERT_TEXT(ghost->flags & GHOST_FLAG_FOLLOW_AGENT, "m_flags & GHOST_FLAG_FOLLOW_AGENT");
    const CAvAgent* view = ManagerFindAgent(ghost->followAgent);
    if (!view)
        return;  // the last position stays
    ghost->flags |= GHOST_FLAG_ORIENT;
    bool placed = false;
    if (ghost->attachKey && Animated(view)) {
        const CAvAgent* target =
            (ghost->flags & GHOST_FLAG_BEAM) ? ManagerFindAgent(ghost->targetAgent) : nullptr;
        if (Animated(target)) {
            SetParamPoint(ghost->model, SLOT_BEAM_FROM, BeamEnd(view, ghost->attachKey));
            SetParamPoint(ghost->model, SLOT_BEAM_TO, BeamEnd(target, ghost->attachKey));
            ghost->position = view->GetPosition();
            placed = true;
        } else {
            CVector3 point;
            if (AvFindActionPoint(view->GetModel(), ghost->attachKey, &point)) {
                ghost->position = point;
                placed = true;
            }
        }
    }
    if (!placed)
        ghost->position = (ghost->flags & GHOST_FLAG_CENTER_ON_BODY) ? BodyCentre(view) : view->GetPosition();
    // Comes last so that it replaces the z of whichever place was chosen: a water level of 20
    // gives 19.5.
    if (ghost->flags & GHOST_FLAG_WATER_EFFECT)
        ghost->position.z = MapGetWaterLevel() - GHOST_WATER_LIFT;
}

// Measures from the ghost's position, so it has to run after Follow has moved it. With neither a
// target nor a followed view, the old facing stays.
void Face(AvGhost* ghost) {
    const CAvAgent* target = ManagerFindAgent(ghost->targetAgent);
    if (target) {
        CVector2 d = {target->GetPosition().x - ghost->position.x, target->GetPosition().y - ghost->position.y};
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        // An offset of (3, 4) has length 5 and gives (0.6, 0.8). When both points coincide the
        // result is zero, which AvGhostUpdate replaces with {1, 0}.
        ghost->facing = length > 0 ? CVector2{d.x / length, d.y / length} : CVector2{0, 0};
        ghost->flags |= GHOST_FLAG_ORIENT;
    } else if (ghost->flags & GHOST_FLAG_FOLLOW_AGENT) {
        if (const CAvAgent* followed = ManagerFindAgent(ghost->followAgent)) {
            ghost->facing = followed->GetFacing();
            ghost->flags |= GHOST_FLAG_ORIENT;
        }
    }
}

}  // namespace avghost


AvGhost* AvGhostCreate(const char16_t* fileName, uint32_t seqId, float duration, const CVector3& point,
                       uint32_t flags) {
    avghost::CheckFlags(flags);
    if (!(flags & GHOST_FLAG_NO_PRELOAD) && !ModelPreload(fileName))
        return nullptr;
    const unsigned mode = (flags & GHOST_FLAG_CREATE_MODE_10) ? avghost::MODE_CREATE_10 : avghost::MODE_CREATE;
    HModel model = ModelCreate(fileName, point, mode, nullptr);
    // Creation can fail even when the preload check was skipped, so callers must expect null in
    // both cases.
    if (!model)
        return nullptr;
    ModelSetRenderGroup(model, avghost::RENDER_GROUP);
    return avghost::Init(model, seqId, duration, point, flags);
}

// The caller keeps its own handle and still has to close it. The point is only stored in the
// ghost; the model itself is not moved here.
AvGhost* AvGhostCreateFromModel(HModel model, uint32_t seqId, float duration, const CVector3& point,
                                uint32_t flags) {
    avghost::CheckFlags(flags);
    return avghost::Init(HandleDuplicate(model), seqId, duration, point, flags);
}

AvGhost* AvGhostCreateOnAgent(HModel model, uint32_t seqId, float duration, uint32_t agent, uint32_t flags) {
    CVector3 point = {0, 0, 0};
    if (const CAvAgent* view = ManagerFindAgent(agent))
        point = (flags & GHOST_FLAG_CENTER_ON_BODY) ? avghost::BodyCentre(view) : view->GetPosition();
    // Init does not turn on GHOST_FLAG_ORIENT, so without this call the model would stay where it
    // was until something else sets that flag.
    ModelSetPositionOnly(model, point);
    return AvGhostCreateFromModel(model, seqId, duration, point, flags);
}

// Takes effect on the next update, which does the placing. The water flag must already be set,
// since the pair is added only here.
void AvGhostFollowAgent(AvGhost* ghost, uint32_t agent) {
    ghost->followAgent = agent;
    ghost->attachKey = ModelGetLinkKey(ghost->model);
    ghost->flags |= GHOST_FLAG_FOLLOW_AGENT | GHOST_FLAG_ORIENT;
    if (ghost->flags & GHOST_FLAG_WATER_EFFECT)
        avghost::State().water.Add({agent, ghost});
}

// Shares targetAgent with AvGhostFaceAgent, so the later of the two calls decides the agent for
// both.
void AvGhostSetBeamTarget(AvGhost* ghost, uint32_t agent) {
    ghost->targetAgent = agent;
    ghost->flags |= GHOST_FLAG_BEAM | GHOST_FLAG_ORIENT;
}

void AvGhostFaceAgent(AvGhost* ghost, uint32_t agent) {
    ghost->targetAgent = agent;
    ghost->flags |= GHOST_FLAG_FACE_TARGET | GHOST_FLAG_ORIENT;
}

void AvGhostSetFacing(AvGhost* ghost, const CVector2& facing) {
    ghost->facing = facing;
    // Otherwise the next update would call Face and could overwrite this facing.
    ghost->flags &= ~uint32_t(GHOST_FLAG_FACE_TARGET);
    ghost->flags |= GHOST_FLAG_ORIENT;
}

void AvGhostSetScale(AvGhost* ghost, float scale) {
    if (scale != 0)
        ModelSetScale(ghost->model, scale);
}

void AvGhostSetColor(AvGhost* ghost, uint32_t colorId) {
    HGrTexture texture = ModelGetBlitTexture(ghost->model, 0);
    if (!texture)
        return;
    const ConstColorRecord* record = ConstColorGetInfo(colorId);
    GrTextureAdjust(texture, record->c[0], record->c[1], record->c[2], record->c[3], record->c[4]);
}

// Leaves the end trigger alone: a ghost made with duration 0 still ends after the length of its
// first sequence.
void AvGhostPlaySequence(AvGhost* ghost, uint32_t seqId) {
    ModelPlaySequence(ghost->model, seqId, 0);
}

// The pairs go at once, so AvGhostFindWaterEffect no longer returns this ghost while it is still
// fading. An earlier start trigger is not cancelled, so a longer delay does not extend the ghost's
// life.
void AvGhostEndAfter(AvGhost* ghost, float delay) {
    avghost::RemoveWaterPairs(ghost);
    avghost::AddTrigger(ghost, TRIGGER_TYPE_GHOST_DESTROY_START, delay);
}

AvGhost* AvGhostFindWaterEffect(uint32_t agent) {
    for (const avghost::WaterPair& pair : avghost::State().water)
        if (pair.agent == agent)
            return pair.ghost;
    return nullptr;
}

// Does not call the end function; only the start trigger does. The memory stays in place, so a
// trigger handler further up the call can still return through it.
void AvGhostDestroy(AvGhost* ghost) {
    avghost::Release(ghost);
    ghost->link.Unlink();
    avghost::State().dead.InsertTail(ghost);
}

void AvGhostOnTrigger(CTrigger* trigger) {
    AvGhost* ghost = reinterpret_cast<AvGhost*>(trigger->value);
    switch (trigger->type) {
    case TRIGGER_TYPE_GHOST_DESTROY_START: {
        // Runs while the model is still open. The ghost and trigger are used again right after, so
        // the end function must not destroy the ghost.
        if (ghost->endFunction)
            ghost->endFunction(ghost);
        // Taken off the ghost's list first, or Release would cancel the very trigger being
        // handled.
        trigger->ownerLink.Unlink();
        const float life = ModelGetParticleLife(ghost->model, 1);
        if (life != 0) {
            // The particles die out before the model goes.
            ghost->flags |= GHOST_FLAG_ENDING;
            avghost::AddTrigger(ghost, TRIGGER_TYPE_GHOST_DESTROY_FINAL, life);
        } else {
            AvGhostDestroy(ghost);
        }
        break;
    }
    case TRIGGER_TYPE_GHOST_DESTROY_FINAL:
        trigger->ownerLink.Unlink();
        AvGhostDestroy(ghost);
        break;
    case TRIGGER_TYPE_SEQUENCE_CHANGE:
        // Several queued changes are played in order, so the last one is what remains.
        while (IAgentView::ActionChar* action = trigger->actions.Head()) {
            ASSERT_TEXT(action->code == ACTION_GHOST_CHANGE_SEQUENCE, "action->code == ACTION_GHOST_CHANGE_SEQUENCE");
            ModelPlaySequence(ghost->model, action->p[0], 0);
            AvActionCharFree(action);
        }
        trigger->ownerLink.Unlink();
        break;
    default:
        ASSERT_TEXT(false, "trigger->GetType() == TRIGGER_TYPE_GHOST_DESTROY_START || trigger->GetType() == "
                           "TRIGGER_TYPE_GHOST_DESTROY_FINAL || trigger->GetType() == TRIGGER_TYPE_SEQUENCE_CHANGE");
        break;
    }
}

bool AvGhostUpdate(float elapsed, CArray<HGrModel>* list) {
    avghost::GhostState& s = avghost::State();
    // Done before drawing, so a ghost removed since the last update becomes reusable only now.
    // Nothing here unlinks it, so the loop relies on InsertTail taking it off the dead list.
    while (AvGhost* ghost = s.dead.Head())
        s.free.InsertTail(ghost);
    // The list may arrive with entries from others, so growth is measured against this count.
    const unsigned before = list->Count();
    for (AvGhost* ghost = s.live.Head(); ghost; ghost = s.live.Next(ghost)) {
        if (ghost->flags & GHOST_FLAG_FOLLOW_AGENT)
            avghost::Follow(ghost);
        if (ghost->flags & GHOST_FLAG_FACE_TARGET)
            avghost::Face(ghost);
        if (ghost->facing.x == 0 && ghost->facing.y == 0)
            ghost->facing = {1, 0};
        if (ghost->flags & GHOST_FLAG_ORIENT)
            ModelSetPositionForward(ghost->model, ghost->position, {ghost->facing.x, ghost->facing.y, 0});
        ModelRender(ghost->model, elapsed, list, ghost->flags & GHOST_FLAG_ENDING);
        // Follow and Face set the flag again when they find their agent; a ghost that stands still
        // is placed once after a setter and then left alone.
        ghost->flags &= ~uint32_t(GHOST_FLAG_ORIENT);
    }
    return list->Count() != before;
}

void AvGhostShutdown() {
    avghost::GhostState& s = avghost::State();
    for (auto* list : {&s.live, &s.dead, &s.free}) {
        while (AvGhost* ghost = list->Head()) {
            avghost::Release(ghost);
            ghost->link.Unlink();
            s.pool.Delete(ghost);
        }
    }
    // Must come after the loop, because Release still searches the water pairs; the pool goes
    // last, once its ghosts have been deleted.
    s.water.Free();
    s.pool.Destroy();
}

// Ghosts that are ending still count, as they stay on the live list until the final trigger.
unsigned AvGhostCountLive() {
    unsigned n = 0;
    for (AvGhost* g = avghost::State().live.Head(); g; g = avghost::State().live.Next(g))
        ++n;
    return n;
}
