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
using HGrModel = HHandle;

enum : uint32_t {
    MANAGER_FLAG_CINEMATIC = 0x1,
    MANAGER_FLAG_NOT_OWN_AGENT = 0x4,  // the controlled agent is not the player's own
};
inline constexpr unsigned MANAGER_PARTITION_TILES = 8;
inline constexpr unsigned MANAGER_PARTITION_LEVEL = 2;
// Picking: the ray's length before the terrain cuts it, the near limit
// without a controlled agent, the cylinder widenings that keep and give the
// hover mark, the distance a unit of filter penalty costs, and the least
// distance of a hit on the model geometry alone.
inline constexpr float MANAGER_PICK_LENGTH = 5000.0f;
inline constexpr float MANAGER_PICK_NEAR = 500.0f;
inline constexpr float MANAGER_PICK_KEEP_WIDENING = 0.125f;
inline constexpr float MANAGER_PICK_HOVER_WIDENING = 0.025f;
inline constexpr float MANAGER_PICK_PENALTY = 200.0f;
inline constexpr float MANAGER_PICK_GEOMETRY_MIN = 20.0f;

CAvAgent* ManagerFindAgent(uint32_t agent);
CAvAgent* AvFindChar(uint32_t agent);
CAvAgent* ManagerFindGadget(uint32_t agent);
CAvAgent* ManagerFindItem(uint32_t agent);
unsigned ManagerGetTableCount();
// The character and other lists, in the order the views were added.
void ManagerGetLists(CArray<CAvAgent*>* chars, CArray<CAvAgent*>* others);

// Appends, in table order, the id of every view whose Filter accepts mask.
void ManagerCollectAgents(uint32_t mask, CArray<uint32_t>* ids);
// Appends the id of every view filed in the cells the rectangle touches
// whose Filter accepts mask, each once. The queried views count as seen
// (for picking) until the next render pass.
void ManagerQueryAgents(float x0, float y0, float x1, float y1, uint32_t mask, CArray<uint32_t>* ids);

void ManagerAddAgent(CAvAgent* view);
void ManagerRemoveAgent(CAvAgent* view);
void ManagerUpdateAgents(float elapsed);
// Marks the views the camera sees from the map's visibility bits, renders
// every view (the characters inside a bracket that restores the view and
// projection transforms and the render target; a view the camera does not
// see renders culled) and appends a duplicate of each entry to list, which
// the caller closes once it has drawn them (and whose transforms it
// captures when it draws them, as the map's render does for its whole
// list). The manager keeps references of its own until the next pass, for
// picking and so that no model it drew is destroyed before the frame is
// drawn; an entry a view draws again in the next pass keeps the same
// reference, the others are closed at its end. During the pass the
// entries are the ones ModelRender lends: a view's Render must not destroy
// a model another view drew (views drop models through
// ManagerDeferModelRelease).
void ManagerRenderAgents(float elapsed, CArray<HGrModel>* list);
const CArray<HGrModel>& ManagerGetDrawList();
// The view under the screen point (device coordinates -1..1) among those
// seen and accepted by mask: an exact hit of a view's pick test beyond the
// near limit, else a hit on the geometry it drew; penalties of the filter
// push views back. Keeps the hover marks (AV_STATE_PICK_CANDIDATE).
CAvAgent* ManagerPickAgent(uint32_t mask, float x, float y);

void ManagerSetControlledAgent(uint32_t agent);
uint32_t ManagerGetControlledAgent();
// The camera follows a map marker instead of an agent: no controlled agent,
// the focus on the marker's ground point. A marker the character client
// does not hold is logged and changes nothing.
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
// Tests: the teardown, a hide counter of 0 and no animation data kept.
void ManagerTestReset();
