// The agent-view manager: owns every view and finds it by agent id.
//
// The view table is an array of view pointers indexed by agent id, as long
// as the highest id in use plus one: adding id n grows it to n + 1 (the new
// slots empty), removing the view of the last slot shrinks it past every
// trailing empty slot, removing any other only empties the slot. Character
// views are also linked into the character list, the others into the other
// list; the render pass walks the lists, everything else the table in id
// order. Every view is filed in a partition over the map rectangle as a
// circle of its cylinder-1 radius.
//
// Hiding nests by a signed counter that starts at 0: the first hide (the
// counter at 0) hides every view and sets it to -1, further hides count
// down; a show counts up and shows the views again when it brings -1 to 0.
// A show without a hide makes the counter 1, so a following hide only
// returns it to 0. ManagerInit and the teardown keep the counter: the
// interface may hide the views before a map exists or across a map change,
// and the next map's views must start hidden then.
//
// Game thread only; no locks. Views are never added or removed while a
// pass walks the table.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

class CAvAgent;
using HModel = HHandle;

enum : uint32_t {
    MANAGER_FLAG_CINEMATIC = 0x1,
    MANAGER_FLAG_NOT_OWN_AGENT = 0x4,  // the controlled agent is not the player's own
};
inline constexpr unsigned MANAGER_PARTITION_TILES = 8;
inline constexpr unsigned MANAGER_PARTITION_LEVEL = 2;

CAvAgent* ManagerFindAgent(uint32_t agent);
CAvAgent* AvFindChar(uint32_t agent);
CAvAgent* ManagerFindGadget(uint32_t agent);
CAvAgent* ManagerFindItem(uint32_t agent);
unsigned ManagerGetTableCount();
// The character and other lists, in the order the views were added.
void ManagerGetLists(CArray<CAvAgent*>* chars, CArray<CAvAgent*>* others);

// Appends, in table order, the id of every view whose Filter accepts mask.
void ManagerCollectAgents(uint32_t mask, CArray<uint32_t>* ids);

void ManagerAddAgent(CAvAgent* view);
void ManagerRemoveAgent(CAvAgent* view);
void ManagerUpdateAgents(float elapsed);

void ManagerSetControlledAgent(uint32_t agent);
uint32_t ManagerGetControlledAgent();
// The camera follows a map marker instead of an agent: no controlled agent,
// the focus on the marker's ground point. The marker must exist.
void ManagerFocusMarker(uint32_t markerId);
uint32_t ManagerGetMarkerId();
void ManagerSetFocusPoint(const CVector3& point);
const CVector3& ManagerGetFocusPoint();
void ManagerSetNameMask(uint32_t mask);
void ManagerSetNearNameMask(uint32_t mask);
void ManagerApplyNameMasks(CAvAgent* view);
bool ManagerIsObserving();

void ManagerSetFlags(uint32_t bits);
void ManagerClearFlags(uint32_t bits);
uint32_t ManagerTestFlags(uint32_t bits);

void ManagerHideAgents();
void ManagerShowAgents();
bool ManagerAgentsVisible();

void ManagerAlertAdd();
void ManagerAlertRelease();
bool ManagerAlertActive();

void ManagerSetSkillTextPref(bool on);
bool ManagerGetSkillTextPref();

void ManagerDeferModelRelease(HModel model);
void ManagerFreeDeferred();

// The partition of the current map (created by ManagerInit; none before).
class IPartition;
IPartition* ManagerGetPartition();
unsigned ManagerGetQueryRange();

void ManagerInit();
// Removes every view in table order, closes the deferred handles, frees the
// table and deletes the partition. The hide counter stays.
void ManagerTeardown();
// Tests: the teardown and a hide counter of 0.
void ManagerTestReset();
