// Core actions on a target agent: what a click on an agent does by
// default (attack, approach, talk, use, the player menu, pick up).
//
// Least form until the action table is built: every valid target
// classifies as the kind set with GmCoreActionSetClassification (none by
// default), and running a world action keeps what was asked for, so a
// click in the world selects its agent and the rest waits for the table.
#pragma once

#include <cstdint>

// World actions, the default kinds of interaction.
enum : uint32_t {
    WORLD_ACTION_ATTACK = 0,
    WORLD_ACTION_APPROACH = 1,
    WORLD_ACTION_INTERACT = 2,
    WORLD_ACTION_USE = 3,
    WORLD_ACTION_PLAYER_MENU = 4,
    WORLD_ACTION_PICK_UP = 5,
    WORLD_ACTIONS = 6,
};
// What classifies as no action at all.
inline constexpr uint32_t WORLD_ACTION_NONE = WORLD_ACTIONS;
// The key command that queues an action (and calls out a target).
inline constexpr uint32_t GM_KEY_CALL_OUT = 148;

// The default world action on a valid agent (asserted), or none.
uint32_t GmCoreActionClassifyTarget(uint32_t agent);
void GmCoreActionSetClassification(uint32_t kind);
// Runs a world action (below WORLD_ACTIONS, asserted) on a valid agent
// (asserted); queued when the call-out key is held and noQueue is clear.
void GmCoreActionRunWorld(uint32_t agent, uint32_t action, bool noQueue);
// The last world action run: its agent (0 before any), action and queue
// flag, and how many ran.
struct GmCoreActionRecord {
    uint32_t agent, action;
    bool queued;
    uint32_t count;
};
GmCoreActionRecord GmCoreActionGetLast();
// Any key bound to the call-out command held; never for an observer.
bool GmIsCommand148KeyDown();
