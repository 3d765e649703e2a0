// Ghosts: temporary effect models in the world.
//
// A ghost is a spell effect at a point, a glow that follows a character, a
// beam stretched between two characters, or a ripple kept on the water under
// a wading character. It plays one sequence of its model, may follow an
// agent's view (at the model's link key on the view's model when the view is
// animated), face another agent or stretch a beam to it (model parameter
// slots 1 and 2 hold the two ends), and ends after its duration or when its
// creator ends it.
//
// Ending takes two steps: the start trigger stops the model's emitters and,
// while particles still live, marks the ghost ending (its geometry hidden)
// and waits for the last of them with the final trigger, which removes it. A
// removed ghost sits on the dead list until the next AvGhostUpdate, then on
// the free list for reuse: a pointer to a ghost is valid until it is
// removed, which its end function tells its creator.
//
// Water-effect ghosts (GHOST_FLAG_WATER_EFFECT) that follow an agent are
// listed per agent, so the character view finds the ripple it started.
//
// AvGhostUpdate runs in the agent views' render (av.h); AvGhostShutdown in
// their end. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "qv/agentview/avtrigger.h"

using HModel = HHandle;
using HGrModel = HHandle;

enum : uint32_t {
    GHOST_FLAG_CENTER_ON_BODY = 0x1,  // at half the agent's height, not its feet
    GHOST_FLAG_NO_PRELOAD = 0x2,      // creation only: no preload check
    GHOST_FLAG_CREATE_MODE_10 = 0x4,  // creation only: the model in mode 10, not 2
    GHOST_FLAG_WATER_EFFECT = 0x8,    // 0.5 above the water surface; listed per agent
    GHOST_FLAG_ENDING = 0x10,         // emitters stopped, particles dying out
    GHOST_FLAG_BEAM = 0x20,           // from the followed agent to the target agent
    GHOST_FLAG_ORIENT = 0x40,         // position and facing go to the model this frame
    GHOST_FLAG_FOLLOW_AGENT = 0x80,
    GHOST_FLAG_FACE_TARGET = 0x100,
};

// The trigger types of ghosts.
enum : uint32_t {
    TRIGGER_TYPE_GHOST_DESTROY_FINAL = 11,
    TRIGGER_TYPE_GHOST_DESTROY_START = 12,
    TRIGGER_TYPE_SEQUENCE_CHANGE = 17,
};
// The action a sequence-change trigger carries: p0 is the sequence id.
inline constexpr uint32_t ACTION_GHOST_CHANGE_SEQUENCE = 28;
// A water ghost's height over the surface (z grows downwards).
inline constexpr float GHOST_WATER_LIFT = 0.5f;

struct AvGhost;
using AvGhostEndFunc = void (*)(AvGhost* ghost);

struct AvGhost {
    uint32_t followAgent = 0;
    uint32_t attachKey = 0;  // the model's link key: where it sits on the followed model
    AvGhostEndFunc endFunction = nullptr;  // told when the end begins
    CVector2 facing = {1, 0};
    uint32_t flags = 0;
    HModel model = nullptr;
    uint32_t targetAgent = 0;  // the beam's end or the agent faced
    CVector3 position = {0, 0, 0};
    CListDecl<IAgentView::CTrigger, &IAgentView::CTrigger::ownerLink> triggers;
    CListLink link;  // the live, dead or free list
};

// None when the file is not ready (unless GHOST_FLAG_NO_PRELOAD). Duration
// 0 plays the sequence once and lasts as long; +infinity lasts until
// AvGhostEndAfter or AvGhostDestroy. A sequence the model lacks plays index 0.
AvGhost* AvGhostCreate(const char16_t* fileName, uint32_t seqId, float duration, const CVector3& point,
                       uint32_t flags);
// On a handle of its own of the model.
AvGhost* AvGhostCreateFromModel(HModel model, uint32_t seqId, float duration, const CVector3& point,
                                uint32_t flags);
// At the agent view's position (the origin when it has none).
AvGhost* AvGhostCreateOnAgent(HModel model, uint32_t seqId, float duration, uint32_t agent, uint32_t flags);
void AvGhostFollowAgent(AvGhost* ghost, uint32_t agent);
void AvGhostSetBeamTarget(AvGhost* ghost, uint32_t agent);
void AvGhostFaceAgent(AvGhost* ghost, uint32_t agent);
void AvGhostSetFacing(AvGhost* ghost, const CVector2& facing);
// 0 leaves the scale.
void AvGhostSetScale(AvGhost* ghost, float scale);
// Tints the model's blit texture 0 by a colour id.
void AvGhostSetColor(AvGhost* ghost, uint32_t colorId);
void AvGhostPlaySequence(AvGhost* ghost, uint32_t seqId);
void AvGhostEndAfter(AvGhost* ghost, float delay);
// The first water-effect ghost registered for the agent, or none.
AvGhost* AvGhostFindWaterEffect(uint32_t agent);
void AvGhostDestroy(AvGhost* ghost);
// Follows, faces and draws every live ghost into the list; true when the
// list grew.
bool AvGhostUpdate(float elapsed, CArray<HGrModel>* list);
void AvGhostShutdown();
void AvGhostOnTrigger(IAgentView::CTrigger* trigger);

// Tests and the render: the live ghosts.
unsigned AvGhostCountLive();
