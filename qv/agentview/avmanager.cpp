/*
 * Holds the agent views in a table indexed by agent id and takes them through each frame. Adding a
 * view puts it in the table, in one of two type lists and in the map partition; removing it undoes
 * all of that and deletes it. The update pass moves views and refiles them. The render pass stamps
 * those in visible cells, collects their draw entries and keeps references to them, and picking
 * later works from those stamps and entries. Control, focus, name masks and hiding share the same
 * state. ManagerInit must run before views are filed, as it makes the partition.
 */
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avmannequin.h"

#include <cmath>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapvis.h"
#include "engine/services/partition.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avpriv.h"
#include "qv/char/charcli.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missionui.h"

namespace avmanager {

// An empty slot in the table is a null pointer, and loops over the table skip it. The table owns
// its views: ManagerRemoveAgent deletes them.
ManagerState s_manager;
CArray<void*> s_reusableAgentArray;  // the area query's scratch; empty between queries

}  // namespace avmanager

namespace {

using avmanager::s_manager;
using avmanager::s_reusableAgentArray;

CAvAgent* ManagerFindOfType(uint32_t agent, uint32_t type) {
    CAvAgent* view = ManagerFindAgent(agent);
    return view && view->GetType() == type ? view : nullptr;
}

// A mask of 0 passes no view, and Filter is not asked. The penalty Filter reports matters only to
// picking and is dropped here.
bool ManagerPasses(CAvAgent* view, uint32_t mask) {
    float penalty;
    return mask && view->Filter(mask, &penalty);
}

// Files the view, or moves it when its circle changed since it was last
// filed; most views stand still most frames.
void ManagerFileView(CAvAgent* view) {
    // Without a partition nothing is filed, and ManagerIsVisible then answers false for every
    // view.
    IPartition* partition = s_manager.partition;
    if (!partition)
        return;
    const CVector3& p = view->GetPosition();
    // The third component carries the radius, not a height, so one vector compare covers both a
    // move and a change of size.
    const CVector3 circle = {p.x, p.y, view->GetCylinder(1).radius};
    const CVector3& filed = view->m_filedCircle;
    // The tag test catches a view that is in no cell yet: its stored circle could match by chance,
    // and it would then never be filed.
    if (circle.x == filed.x && circle.y == filed.y && circle.z == filed.z && !view->m_tag.tags.IsEmpty())
        return;
    partition->InsertCircle(view, circle.x, circle.y, circle.z);
    view->m_filedCircle = circle;
}

void ManagerSetEveryView(uint32_t bits, bool on) {
    for (CAvAgent* view : s_manager.table)
        if (view)
            view->SetState(bits, on);
}

// The partition's frame stamp: advanced by every render pass and area query.
int32_t ManagerFrameStamp() {
    // Without a partition the stamp is 0, which an unstamped view could match too, so callers test
    // the partition as well.
    return s_manager.partition ? int32_t(s_manager.partition->m_queryStamp) : 0;
}

// Seen in the last render pass (or queried since): either stamp is the
// current one.
bool ManagerIsVisible(CAvAgent* view) {
    // The two stamps stand for the direct view and the reflection, so a view seen only in a
    // reflection counts as visible.
    int32_t stamp = ManagerFrameStamp();
    return s_manager.partition && (view->m_tag.owner[0] == stamp || view->m_tag.owner[1] == stamp);
}

// Closes the manager's own references. This is valid only between render passes, when
// ManagerOwnEntries has already replaced the lent entries.
void ManagerCloseDrawList() {
    HandleCloseAll(s_manager.drawList.Ptr(), s_manager.drawList.Count());
    s_manager.drawList.Clear();
}

void ManagerDropPickCandidate(CAvAgent* view) {
    CArray<CAvAgent*>& list = s_manager.pickCandidates;
    for (unsigned i = 0; i < list.Count(); ++i)
        if (list[i] == view) {
            // The last entry fills the gap, so the order of the candidates is not kept. The caller
            // deletes the view soon after, so its pointer must not stay in the list.
            list[i] = list[list.Count() - 1];
            list.SetCount(list.Count() - 1);
            return;
        }
}

// The entries from first on are lent by ModelRender. Where one is the
// renderer model the view drew at the same place of its entries in the
// last pass (from lastFirst, lastCount of them), the manager's reference
// of then takes its place; the others wait for references of their own.
void ManagerKeepEntries(unsigned first, unsigned lastFirst, unsigned lastCount) {
    CArray<HGrModel>& list = s_manager.drawList;
    CArray<HGrModel>& last = s_manager.lastDrawList;
    const unsigned lastEnd = lastFirst + lastCount;
    for (unsigned i = first, j = lastFirst; i < list.Count(); ++i, ++j) {
        // Entries are matched by place: if a view drew at 4 to 6 last pass and starts at 2 now,
        // entry 2 is compared with old entry 4, 3 with 5 and so on. A model that changed its place
        // within the view is not found and simply gets a new reference.
        if (j < lastEnd && j < last.Count() && last[j] && last[j]->object == list[i]->object) {
            list[i] = last[j];
            // The reference has moved to the new list. Clearing the old slot keeps
            // ManagerOwnEntries from closing it, which would leave the new list with a dead
            // handle.
            last[j] = nullptr;
        } else {
            // The index is kept rather than the handle, because ManagerOwnEntries has to write the
            // new reference back into that place.
            s_manager.lentEntries.Add(i);
        }
    }
}

// One view's Render and where its entries went in the draw list.
void ManagerRenderView(CAvAgent* view, float elapsed) {
    int32_t stamp = ManagerFrameStamp();
    // The reverse of ManagerIsVisible: without a partition every view is rendered as culled.
    bool culled = !s_manager.partition || (view->m_tag.owner[0] != stamp && view->m_tag.owner[1] != stamp);
    CArray<HGrModel>& list = s_manager.drawList;
    const unsigned first = list.Count();
    // Read before Render and the lines below overwrite them: they still point into the last pass's
    // list, which ManagerKeepEntries compares with.
    const unsigned lastFirst = view->m_drawFirst, lastCount = view->m_drawCount;
    bool drew = view->Render(culled, elapsed, &list);
    ManagerKeepEntries(first, lastFirst, lastCount);
    if (drew) {
        view->m_drawFirst = uint16_t(first);
        view->m_drawCount = uint16_t(list.Count() - first);
    } else {
        // An empty range gives picking no geometry to test and the next pass nothing to match.
        // Entries the view may have added all the same are still owned and closed with the list.
        view->m_drawFirst = 0;
        view->m_drawCount = 0;
    }
}

// The end of the render pass: the entries still lent become references of
// the manager's own, and those of the last pass that no view drew again
// are closed.
void ManagerOwnEntries() {
    CArray<HGrModel>& list = s_manager.drawList;
    CArray<unsigned>& lent = s_manager.lentEntries;
    CArray<HGrModel>& dups = s_manager.duplicates;
    const unsigned count = lent.Count();
    // One scratch array serves both ends of the batch: with 3 lent entries, slots 0 to 2 hold the
    // sources and 3 to 5 receive the new references.
    dups.SetCount(2 * count);
    for (unsigned i = 0; i < count; ++i)
        dups[i] = list[lent[i]];
    HandleDuplicateAll(dups.Ptr(), count, dups.Ptr() + count);
    for (unsigned i = 0; i < count; ++i)
        list[lent[i]] = dups[count + i];
    lent.Clear();
    dups.Clear();
    CArray<HGrModel>& last = s_manager.lastDrawList;
    unsigned left = 0;
    for (HGrModel entry : last)
        if (entry)
            last[left++] = entry;
    HandleCloseAll(last.Ptr(), left);
    last.Clear();
}

}  // namespace

// ---------------------------------------------------------------- lookups

CAvAgent* ManagerFindAgent(uint32_t agent) {
    // An id past the end is simply an agent without a view, so ids need no check before the call.
    return agent < s_manager.table.Count() ? s_manager.table[agent] : nullptr;
}
CAvAgent* AvFindChar(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_CHAR);
}
CAvAgent* ManagerFindGadget(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_GADGET);
}
CAvAgent* ManagerFindItem(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_ITEM);
}
// One more than the highest id in use, not the number of views: adding grows the table to fit the
// id and removing trims empty slots from its end.
unsigned ManagerGetTableCount() {
    return s_manager.table.Count();
}
// Appends to both arrays without clearing them first.
void ManagerGetLists(CArray<CAvAgent*>* chars, CArray<CAvAgent*>* others) {
    for (CAvAgent* view = s_manager.chars.Head(); view; view = s_manager.chars.Next(view))
        chars->Add(view);
    for (CAvAgent* view = s_manager.others.Head(); view; view = s_manager.others.Next(view))
        others->Add(view);
}

// ---------------------------------------------------------------- table

void ManagerCollectAgents(uint32_t mask, CArray<uint32_t>* ids) {
    float penalty;
    // Filter gets the mask even when it is 0, unlike in ManagerPasses. The ids are appended to
    // what the caller already has.
    for (CAvAgent* view : s_manager.table)
        if (view && view->Filter(mask, &penalty))
            ids->Add(view->GetAgentId());
}

void ManagerQueryAgents(float x0, float y0, float x1, float y1, uint32_t mask, CArray<uint32_t>* ids) {
    // The scratch array is shared, so a query must not start inside another one, for instance from
    // Filter.
    ASSERT_TEXT(!s_reusableAgentArray.Count(), "!s_reusableAgentArray.Count()");
    IPartition* partition = s_manager.partition;
    if (!partition)
        return;
    CPartitionRect cells;
    // The search goes by whole cells, and the views found are not tested against the rectangle
    // itself here.
    partition->GetCellRect(&cells, CRect{x0, y0, x1, y1});
    partition->Query(cells);
    // Collect advances the frame stamp and writes it into each view's first
    // stamp, so the queried views count as visible until the next render.
    partition->Collect(&s_reusableAgentArray);
    float penalty;
    for (void* object : s_reusableAgentArray) {
        auto* view = static_cast<CAvAgent*>(object);
        if (view->Filter(mask, &penalty))
            ids->Add(view->GetAgentId());
    }
    s_reusableAgentArray.Clear();
}

void ManagerAddAgent(CAvAgent* view) {
    uint32_t id = view->GetAgentId();
    CArray<CAvAgent*>& table = s_manager.table;
    if (id >= table.Count()) {
        unsigned old = table.Count();
        table.SetCount(id + 1);
        // New slots are cleared at once because null means no view. With a count of 3 and id 7,
        // the table grows to 8 and slots 3 to 7 are cleared before slot 7 is taken.
        for (unsigned i = old; i <= id; ++i)
            table[i] = nullptr;
    }
    ASSERT_TEXT(!table[id], "!s_agentTable[agentId]");
    table[id] = view;
    // The split lets the render pass draw all characters together inside one transform bracket,
    // ahead of the other views.
    if (view->GetType() == AV_TYPE_CHAR)
        s_manager.chars.InsertTail(view);
    else
        s_manager.others.InsertTail(view);
    ManagerFileView(view);
    // The mask bits are only switched on here, so a new view must arrive with them off;
    // ManagerApplyNameMasks is the call that also clears them.
    if (ManagerPasses(view, s_manager.nameMask))
        view->SetState(AV_STATE_NAME_MASK, true);
    if (ManagerPasses(view, s_manager.nearNameMask))
        view->SetState(AV_STATE_NEAR_NAME_MASK, true);
}

void ManagerRemoveAgent(CAvAgent* view) {
    // The cycle, the pick candidates and the selection let go first, while the view can still give
    // its id, type and state. The pointer is invalid for the caller afterwards.
    if (view->m_selectLink.IsLinked())
        ManagerCycleRemove(view);
    if (view->GetState() & AV_STATE_PICK_CANDIDATE)
        ManagerDropPickCandidate(view);
    AvSelectForget(view->GetAgentId(), view->GetType() == AV_TYPE_CHAR);
    view->Reset();
    view->m_typeLink.Unlink();
    CArray<CAvAgent*>& table = s_manager.table;
    uint32_t id = view->GetAgentId();
    // The slot is cleared only if it holds this very view, so removing a view that was never added
    // cannot drop another one with the same id.
    if (id < table.Count() && table[id] == view) {
        table[id] = nullptr;
        unsigned count = table.Count();
        // Trims the empty tail: with agents 2 and 9, removing 9 brings the count from 10 down to
        // 3.
        while (count && !table[count - 1])
            --count;
        table.SetCount(count);
    }
    if (s_manager.partition)
        s_manager.partition->Remove(view);
    delete view;
}

void ManagerUpdateAgents(float elapsed) {
    ManagerFreeDeferred();
    AvCharDataAdvance(elapsed);
    CArray<CAvAgent*>& table = s_manager.table;
    // A congested queue is relieved by resetting every character. The world view is reset by
    // itself, through its own lookup, before the table is walked.
    if (AvCharSequenceCongested()) {
        LogMsg(2, "Sequence queue congestion");
        if (CAvChar* world = AvCharGetWorldView())
            world->Reset();
        for (CAvAgent* view : table)
            if (view && view->GetType() == AV_TYPE_CHAR)
                view->Reset();
    }
    // The count is read again each round, so the walk stays in bounds if an Update adds or removes
    // other agents. An Update must not remove its own view, which is filed right after it.
    for (unsigned i = 0; i < table.Count(); ++i) {
        CAvAgent* view = table[i];
        if (!view)
            continue;
        view->Update(elapsed);
        ManagerFileView(view);
    }
}

void ManagerRenderAgents(float elapsed, CArray<HGrModel>* list) {
    AvCharAdvanceMarkerPhase(elapsed);
    ManagerFreeDeferred();
    // The last pass's entries stay open until the views have drawn again:
    // what a view draws again keeps the manager's reference.
    std::swap(s_manager.drawList, s_manager.lastDrawList);
    if (IPartition* partition = s_manager.partition) {
        const uint32_t* bits1 = MapVisGetLevelBits(1, partition->m_level, nullptr);
        const uint32_t* bits0 = MapVisGetLevelBits(0, partition->m_level, nullptr);
        partition->QueryVisible(AvGetCameraPos(), bits0, bits1);
        // Raising the stamp makes all earlier ones stale at once, so nothing has to be cleared:
        // after a step from 41 to 42, a view still marked 41 is culled. A view lying in several
        // cells is just stamped again with the same number.
        const int32_t stamp = int32_t(++partition->m_queryStamp);
        const CArray<IPartition::Cell*>& cells = partition->Results();
        for (unsigned i = 0; i < cells.Count(); ++i) {
            const uint32_t flags = partition->ResultFlags()[i];
            for (IPartition::Tag* tag : cells[i]->tags) {
                IPartition::Entry* entry = partition->EntryOf(tag->object);
                if (flags & PARTITION_VISIBLE_VIEW)
                    entry->owner[0] = stamp;
                if (flags & PARTITION_VISIBLE_REFLECTION)
                    entry->owner[1] = stamp;
            }
        }
    }
    if (!s_manager.chars.IsEmpty()) {
        // The characters' shadows change both transforms and the render
        // target; the bracket puts them back for whatever draws next.
        GrTransformPush(GR_TRANSFORM_VIEW);
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        for (CAvAgent* view = s_manager.chars.Head(); view; view = s_manager.chars.Next(view))
            ManagerRenderView(view, elapsed);
        GrDeviceSetRenderTarget(nullptr, nullptr, 1);
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    }
    for (CAvAgent* view = s_manager.others.Head(); view; view = s_manager.others.Next(view))
        ManagerRenderView(view, elapsed);
    const unsigned mannequins = s_manager.drawList.Count();
    AvMannequinRender(AvGetCameraPos(), elapsed, &s_manager.drawList);
    // Mannequins have no remembered range, so the empty range makes each of their entries wait for
    // a new reference, and last pass's are closed.
    ManagerKeepEntries(mannequins, 0, 0);
    // ModelRender lends the instances' own entries, which stay valid for
    // the pass (a view drops its model through ManagerDeferModelRelease).
    // The manager replaces the lent ones by references of its own, so a
    // model dropped during the frame stays alive for picking until the next
    // pass, and the caller's entries are references of its own. Each batch
    // takes the handle lock once.
    ManagerOwnEntries();
    CArray<HGrModel>& drawList = s_manager.drawList;
    const unsigned count = drawList.Count(), base = list->Count();
    // Appends after what the caller already holds: with 2 entries there and 5 drawn, slots 2 to 6
    // are filled. The caller has to close these references itself.
    list->SetCount(base + count);
    HandleDuplicateAll(drawList.Ptr(), count, list->Ptr() + base);
}

const CArray<HGrModel>& ManagerGetDrawList() {
    return s_manager.drawList;
}

CAvAgent* ManagerPickAgent(uint32_t mask, float x, float y) {
    CVector3 nearPoint, farPoint;
    GrTransformScreenToWorld(&nearPoint, x, y, 0);
    GrTransformScreenToWorld(&farPoint, x, y, 1);
    const CVector3 origin = nearPoint;
    CVector3 direction = farPoint - nearPoint;
    float lengthSq = MathMagnitudeSq(direction);
    // Both screen depths gave the same point, so there is no direction, and normalising would
    // divide by zero.
    if (lengthSq == 0)
        return nullptr;
    direction = direction * (1.0f / std::sqrt(lengthSq));
    float length = MANAGER_PICK_LENGTH;
    if (MapIsLoaded())
        MapIntersectTerrain(origin, direction, &length);

    float nearLimit = MANAGER_PICK_NEAR;
    // Hits nearer than 90 percent of the way to the controlled agent are refused, so that what
    // stands between the camera and that agent is not picked. At a distance of 1000 the limit is
    // 900.
    if (CAvAgent* controlled = ManagerFindAgent(s_manager.controlled))
        nearLimit = 0.9f * std::sqrt(MathMagnitudeSq(controlled->GetPosition() - origin));

    const bool hidden = !ManagerAgentsVisible();
    float penalty;
    for (CAvAgent* view : s_manager.pickCandidates) {
        // A present candidate is judged with its own widening, apart from the one for newcomers
        // below, so the two thresholds can differ. The state bit and the list must agree: a view
        // that fails loses its bit, and one that passes is added again by the main loop, which
        // repeats the visibility and filter tests.
        bool keep = ManagerIsVisible(view) && view->Filter(mask, &penalty) && !hidden &&
                    view->HitCylinder(origin, direction, length, MANAGER_PICK_KEEP_WIDENING);
        if (!keep)
            view->SetState(AV_STATE_PICK_CANDIDATE, false);
    }
    s_manager.pickCandidates.Clear();

    CAvAgent* exactWinner = nullptr;
    CAvAgent* geometryWinner = nullptr;
    float bestExact = length, bestGeometry = length;
    const CArray<HGrModel>& drawList = s_manager.drawList;
    for (CAvAgent* view : s_manager.table) {
        if (!view || !ManagerIsVisible(view) || !view->Filter(mask, &penalty))
            continue;
        if (!hidden) {
            if (view->GetState() & AV_STATE_PICK_CANDIDATE) {
                s_manager.pickCandidates.Add(view);
            } else if (view->HitCylinder(origin, direction, length, MANAGER_PICK_HOVER_WIDENING)) {
                s_manager.pickCandidates.Add(view);
                view->SetState(AV_STATE_PICK_CANDIDATE, true);
            }
        }
        float d = bestExact;
        if (view->PickTest(origin, direction, &d)) {
            float a = penalty * MANAGER_PICK_PENALTY + d;
            // A penalised hit is held at the ray's length rather than dropped: with a length of
            // 500, a cost of 620 becomes 500 and still wins if nothing is cheaper. On a tie the
            // later table slot wins, because the compare allows equality.
            a = a > length ? length : a;
            if (nearLimit < a && a <= bestExact) {
                exactWinner = view;
                bestExact = a;
            }
        }
        // An exact hit beats any geometry hit in the end, so once there is one the costlier
        // geometry tests are skipped for the remaining views.
        if (exactWinner)
            continue;
        float g = bestGeometry;
        bool hit = false;
        // The range was set by the last render pass, and the second bound in the loop guards
        // against a draw list that is shorter by now. No entry ends the loop early, as a later one
        // may be hit nearer.
        unsigned first = view->m_drawFirst, end = first + view->m_drawCount;
        for (unsigned i = first; i < end && i < drawList.Count(); ++i)
            hit |= view->HitGeometry(drawList[i], origin, direction, &g);
        if (hit) {
            float b = penalty * MANAGER_PICK_PENALTY + g;
            b = b > length ? length : b;
            if (b > MANAGER_PICK_GEOMETRY_MIN && nearLimit < b && b <= bestGeometry) {
                geometryWinner = view;
                bestGeometry = b;
            }
        }
    }
    return exactWinner ? exactWinner : geometryWinner;
}

// ---------------------------------------------------------------- control, focus, masks

void ManagerSetControlledAgent(uint32_t agent) {
    uint32_t old = s_manager.controlled;
    if (CAvChar* view = AvCharFind(old))
        view->SetControlled(false);
    if (CAvChar* view = AvCharFind(agent))
        view->SetControlled(true);
    // The id is stored even if the agent has no view yet; ManagerGetControlledAgent answers 0
    // until it has one. Marker and agent exclude each other, hence the cleared marker.
    s_manager.controlled = agent;
    s_manager.markerId = 0;
    if (CharCliPlayerGetAgent(MissionCliGetPlayerId()) != agent)
        s_manager.flags |= MANAGER_FLAG_NOT_OWN_AGENT;
    else
        s_manager.flags &= ~MANAGER_FLAG_NOT_OWN_AGENT;
    AvItemsUpdateNotMine();
    // Runs after the new id is stored, so Filter judges both agents under the new control. An
    // agent without a view is skipped.
    for (uint32_t id : {agent, old})
        if (CAvAgent* view = ManagerFindAgent(id))
            ManagerApplyNameMasks(view);
}
void ManagerFocusMarker(uint32_t markerId) {
    // The marker comes from the server (the observer's focus message): one
    // the character client does not hold is refused before anything moves.
    CharCliMarker marker;
    if (!CharCliMarkerGet(markerId, &marker)) {
        LogMsg(2, "Agent view: focus on unknown marker %u ignored", markerId);
        return;
    }
    uint32_t old = s_manager.controlled;
    if (CAvChar* view = AvCharFind(old))
        view->SetControlled(false);
    s_manager.flags |= MANAGER_FLAG_NOT_OWN_AGENT;
    // With no agent controlled, the focus point takes over, set on the ground at the marker's
    // place.
    s_manager.controlled = 0;
    s_manager.markerId = markerId;
    AgentPoint ground = {marker.x, marker.y, marker.plane, 0};
    s_manager.focus = {marker.x, marker.y, AvQueryGroundZ(ground, 1.0f)};
    AvItemsUpdateNotMine();
    if (old && old < s_manager.table.Count())
        if (CAvAgent* view = s_manager.table[old])
            ManagerApplyNameMasks(view);
}
uint32_t ManagerGetMarkerId() {
    return s_manager.markerId;
}
uint32_t ManagerGetControlledAgent() {
    return ManagerFindAgent(s_manager.controlled) ? s_manager.controlled : 0;
}
void ManagerSetFocusPoint(const CVector3& point) {
    s_manager.focus = point;
}
const CVector3& ManagerGetFocusPoint() {
    return s_manager.focus;
}
namespace {

void ManagerSetMask(uint32_t* current, uint32_t bit, uint32_t mask) {
    // An unchanged mask costs nothing, but it does not refresh the views either. When a view
    // itself changes, ManagerApplyNameMasks must be called for it.
    if (mask == *current)
        return;
    for (CAvAgent* view : s_manager.table)
        if (view)
            view->SetState(bit, ManagerPasses(view, mask));
    *current = mask;
}

}  // namespace

void ManagerSetNameMask(uint32_t mask) {
    ManagerSetMask(&s_manager.nameMask, AV_STATE_NAME_MASK, mask);
}
void ManagerSetNearNameMask(uint32_t mask) {
    ManagerSetMask(&s_manager.nearNameMask, AV_STATE_NEAR_NAME_MASK, mask);
}
void ManagerApplyNameMasks(CAvAgent* view) {
    view->SetState(AV_STATE_NAME_MASK, ManagerPasses(view, s_manager.nameMask));
    view->SetState(AV_STATE_NEAR_NAME_MASK, ManagerPasses(view, s_manager.nearNameMask));
}
bool ManagerIsObserving() {
    return MissionCliIsObserver() || (s_manager.flags & MANAGER_FLAG_NOT_OWN_AGENT);
}

void ManagerSetFlags(uint32_t bits) {
    s_manager.flags |= bits;
}
void ManagerClearFlags(uint32_t bits) {
    s_manager.flags &= ~bits;
}
// Gives back those of the asked bits that are set, not just 0 or 1.
uint32_t ManagerTestFlags(uint32_t bits) {
    return s_manager.flags & bits;
}

// ---------------------------------------------------------------- hide and show

void ManagerHideAgents() {
    // Calls nest: from 0 the first hide gives -1 and hides, a second gives -2 and changes nothing
    // more. A show that came ahead of its hide leaves 1, and the hide then only brings it back to
    // 0.
    if (s_manager.hideCounter != 0) {
        --s_manager.hideCounter;
        return;
    }
    AvSelectPark(true);
    ManagerSetEveryView(AV_STATE_HIDDEN, true);
    s_manager.hideCounter = -1;
}
void ManagerShowAgents() {
    // Only the step from -1 to 0 shows the views; from -2 one hide is still open.
    if (s_manager.hideCounter++ != -1)
        return;
    // The reverse of the order when hiding, so the selection stays parked for as long as the views
    // are hidden.
    ManagerSetEveryView(AV_STATE_HIDDEN, false);
    AvSelectPark(false);
}
bool ManagerAgentsVisible() {
    return s_manager.hideCounter >= 0;
}

// ---------------------------------------------------------------- alert, preference, deferred

void ManagerAlertAdd() {
    ++s_manager.refCountAlert;
}
// Each release must match an earlier ManagerAlertAdd. ManagerInit sets the count to 0, so a hold
// taken before it must not be released after it.
void ManagerAlertRelease() {
    ASSERT_TEXT(s_manager.refCountAlert, "s_refCountAlert");
    --s_manager.refCountAlert;
}
bool ManagerAlertActive() {
    return s_manager.refCountAlert != 0;
}
void ManagerSetSkillTextPref(bool on) {
    s_manager.skillTextPref = on;
}
bool ManagerGetSkillTextPref() {
    return s_manager.skillTextPref;
}
// Takes over the caller's handle. Closing it at once could invalidate an entry ModelRender has
// lent to the pass in progress.
void ManagerDeferModelRelease(HModel model) {
    s_manager.deferred.Add(model);
}
// Called at the start of both the update and the render pass, before any entry is lent, and again
// at teardown.
void ManagerFreeDeferred() {
    HandleCloseAll(s_manager.deferred.Ptr(), s_manager.deferred.Count());
    s_manager.deferred.Clear();
}

// ---------------------------------------------------------------- start and end

IPartition* ManagerGetPartition() {
    return s_manager.partition;
}
unsigned ManagerGetQueryRange() {
    return s_manager.queryRange;
}

void ManagerInit() {
    // Clears what an earlier run left, so this can be called again for a new map.
    ManagerTeardown();
    MapRect rect;
    MapGetRect(&rect);
    // Without a map rectangle there is nothing to file the views in.
    if (rect.x1 > rect.x0 && rect.y1 > rect.y0) {
        s_manager.partition = new IPartition;
        // The partition finds its entry inside a view by this offset, so it must be set before the
        // first view is filed.
        s_manager.partition->m_tagOffset = MemberOffset(&CAvAgent::m_tag);
        s_manager.partition->Create({rect.x0, rect.y0, rect.x1, rect.y1}, MANAGER_PARTITION_TILES);
    }
    float cell = MANAGER_PARTITION_TILES * PARTITION_TILE_SIZE;
    // Rounded up so that the range covers the whole fade distance: a distance of 2.5 cells gives
    // 3.
    s_manager.queryRange = unsigned(std::ceil(AV_FADE_DISTANCE / cell));
    if (s_manager.partition)
        s_manager.partition->m_visibleRadius = s_manager.queryRange;
    s_manager.focus = {0, 0, 0};
    s_manager.controlled = 0;
    s_manager.markerId = 0;
    s_manager.nameMask = 0;
    s_manager.nearNameMask = 0;
    s_manager.refCountAlert = 0;
    s_manager.flags = 0;
}

void ManagerTeardown() {
    CArray<CAvAgent*>& table = s_manager.table;
    // Removing a view trims the table, so the count is read each round. The partition must still
    // exist here, as each view is taken out of it.
    for (unsigned i = 0; i < table.Count(); ++i)
        if (CAvAgent* view = table[i])
            ManagerRemoveAgent(view);
    ManagerCycleReset();
    table.Free();
    // Comes after the views are removed, since they may hand over their models on the way out.
    ManagerFreeDeferred();
    s_manager.deferred.Free();
    ManagerCloseDrawList();
    s_manager.drawList.Free();
    // Needs no closing first: ManagerOwnEntries empties this list at the end of every render pass.
    s_manager.lastDrawList.Free();
    s_manager.lentEntries.Free();
    s_manager.duplicates.Free();
    s_manager.pickCandidates.Free();
    s_reusableAgentArray.Free();
    if (s_manager.partition) {
        s_manager.partition->Reset();
        delete s_manager.partition;
        s_manager.partition = nullptr;
    }
}
