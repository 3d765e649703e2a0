/*
 * Builds the models of players, monsters and NPCs, dresses them with items, costumes and dyes, and
 * makes the interface pictures of items. Callers hold handles; CompositeGet turns one into a
 * CIComposite, which keeps an item id and its display data per equipment slot. SetSlot works out
 * those data and hands them to ApplySlot or RemoveItem, which for linked items just mark a link
 * point and queue the composite. The models are loaded, linked and dyed later, when
 * CompositePollPending runs Update on the queue. The list of composites, the queue, the controlled
 * player and the skin cache are shared without locks, so calls belong on one thread.
 */
#include "qv/composite/composite.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/model/model.h"
#include "base/rtl/log.h"
#include "qv/char/charcli.h"
#include "qv/char/charobj.h"
#include "qv/composite/compbase.h"
#include "qv/composite/compositepriv.h"
#include "qv/composite/compplayer.h"
#include "qv/composite/comptex.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/const/constcomposite.h"
#include "qv/const/constcostume.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"

namespace composite {

unsigned s_resets;
unsigned s_polls;

}  // namespace composite

using composite::s_polls;
using composite::s_resets;

// Composites that others still hold stay alive and queued; what goes is the texture cache and the
// reference kept to the controlled player.
void CompositeReset() {
    CompositeTexCachePurge();
    CompositeSetControlledPlayer(nullptr);
    ++s_resets;
}
unsigned CompositeGetResetCount() {
    return s_resets;
}

namespace composite {

// Holds a reference of its own, made with HandleDuplicate, so the composite stays valid here after
// its creator closes the handle. It stands in wherever a player call is given no handle.
HCompositePlayer s_controlledPlayer;

}  // namespace composite

using composite::s_controlledPlayer;

namespace {

// The player composite of a handle, or of the controlled player for none.
CICompositePlayer* CompositePlayerOf(HCompositePlayer composite) {
    if (!composite)
        composite = s_controlledPlayer;
    // Null means that neither a handle nor a controlled player exists, and callers have to expect
    // it. A handle of a composite that is no player asserts below instead.
    if (!composite)
        return nullptr;
    // Monsters and players are created under the same handle key, so the key cannot tell them
    // apart and the cast has to.
    auto* player = dynamic_cast<CICompositePlayer*>(CompositeGet(composite));
    ASSERT_TEXT(player, "player");
    return player;
}

}  // namespace

// The summary is cleared before the player is looked up, so a return of 0 leaves zeros in it and
// not old values.
int CompositeGetSummary(HCompositePlayer composite, CompositeSummary* out) {
    ASSERT_TEXT(out, "summary");
    *out = {};
    const CICompositePlayer* player = CompositePlayerOf(composite);
    if (!player)
        return 0;
    player->GetSummary(out);
    return 1;
}

void CompositeSetControlledPlayer(HCompositePlayer composite) {
    // The new reference first: the composite held may be the one given.
    HCompositePlayer previous = s_controlledPlayer;
    s_controlledPlayer = composite ? HandleDuplicate(composite) : nullptr;
    HandleCloseSafe(previous);
}

// The count goes up on an empty queue too: it counts calls, not updates.
void CompositePollPending() {
    ++s_polls;
    CompositeRunPending();
}
unsigned CompositeGetPollCount() {
    return s_polls;
}

// ---------------------------------------------------------------- handles

CIComposite::CIComposite() {
    // Slot 0 is a real equipment slot, so a zeroed array would claim that slot 0 sits on each link
    // point.
    for (uint8_t& slot : m_linkSlot)
        slot = COMPOSITE_LINK_NONE;
    // Joining the list is what lets CompositeOnItemChanged reach this composite; the destructor
    // takes it out again.
    CompositeAllList().push_back(this);
}

// The order matters: linked models are unlinked while m_model is still open, and the object leaves
// the queue and the list before its memory goes, since both hold bare pointers. When the last
// composite goes, the texture cache is purged as well.
CIComposite::~CIComposite() {
    const CompositeGrOps& gr = CompositeGetGrOps();
    for (unsigned point = 0; point < COMPOSITE_LINK_POINTS; ++point)
        if (m_linkModels[point]) {
            gr.modelUnlink(m_model, s_actionPoint[point], m_linkModels[point]);
            HandleClose(m_linkModels[point]);
        }
    HandleCloseSafe(m_model);
    CompositeUnqueue(this);
    std::vector<CIComposite*>& all = CompositeAllList();
    // Relies on the constructor having added this object exactly once; erasing the end iterator of
    // a failed search would be undefined.
    all.erase(std::find(all.begin(), all.end(), this));
    if (all.empty())
        CompositeTexCachePurge();
}

// Answers from the model now linked, so the result is 0 until Update has made it. An item on both
// points has the same file on each, so point 0 speaks for both. COMPOSITE_LINK_NOWHERE is sorted
// out first because a negative point is taken to mean both.
uint32_t CIComposite::GetItemClassFlags(unsigned slot) {
    const CompositeSlotData& data = m_slotItemData[slot];
    if (!data.fileId)
        return 0;
    const int point = CompositeLinkPoint(data.dye & 0xFF);
    if (point == COMPOSITE_LINK_NOWHERE)
        return 0;
    HModel linked = m_linkModels[point < 0 ? 0 : point];
    return linked ? CompositeGetGrOps().modelGetFileFlags(linked) : 0;
}

// Needs the slot data to be stored already, as the item type in the low byte of the dye word picks
// the point. Types without a point show nothing. The model itself is made by UpdateLinks.
void CIComposite::ApplySlot(unsigned slot) {
    ASSERT_TEXT(m_slotItemData[slot].fileId, "GetSlotItemData(slot).fileId");
    const int point = CompositeLinkPoint(m_slotItemData[slot].dye & 0xFF);
    if (point != COMPOSITE_LINK_NOWHERE)
        CompositeLinkInvalidate(this, point, slot);
}

// Goes by the slot recorded at each point and not by the item type, so a point that another slot
// has taken since is left to that slot.
void CIComposite::RefreshSlot(unsigned slot) {
    for (unsigned point = 0; point < COMPOSITE_LINK_POINTS; ++point)
        if (m_linkSlot[point] == slot)
            CompositeLinkInvalidate(this, int(point), slot);
}

// Reads the data of the item that is leaving, so SetSlot has to call this before it overwrites
// them.
void CIComposite::RemoveItem(unsigned slot) {
    if (!m_slotItemData[slot].fileId)
        return;
    const int point = CompositeLinkPoint(m_slotItemData[slot].dye & 0xFF);
    if (point != COMPOSITE_LINK_NOWHERE)
        CompositeLinkInvalidate(this, point, COMPOSITE_LINK_NONE);
}

// True means done and takes the composite off the queue; an override that returns false is called
// again on the next poll.
bool CIComposite::Update() {
    UpdateLinks();
    return true;
}

// A hook for derived classes: on false, UpdateLinks closes the new model and leaves the point
// empty.
bool CIComposite::AcceptLinkModel(HModel) {
    return true;
}

// One past the valid professions, which makes SetSlot skip the costume rules for composites that
// are no players.
uint32_t CIComposite::GetProfession() {
    return CHAR_PROFESSIONS;
}

// Rebuilds the points whose bit is set in m_linkInvalid. The old model goes in each case, even if
// the same item returns, because its dye may have changed.
void CIComposite::UpdateLinks() {
    const CompositeGrOps& gr = CompositeGetGrOps();
    for (unsigned point = 0; point < COMPOSITE_LINK_POINTS; ++point) {
        if (!(m_linkInvalid & (1u << point)))
            continue;
        // Cleared before the work, so each continue below counts as handled and the closing assert
        // holds. It also means that a point left empty is not tried again until something
        // invalidates it anew.
        m_linkInvalid &= ~(1u << point);
        if (m_linkModels[point]) {
            gr.modelUnlink(m_model, s_actionPoint[point], m_linkModels[point]);
            HandleClose(m_linkModels[point]);
            m_linkModels[point] = nullptr;
        }
        const unsigned slot = m_linkSlot[point];
        if (slot == COMPOSITE_LINK_NONE)
            continue;
        const CompositeSlotData& data = m_slotItemData[slot];
        // Item data come from the server: a file id must name an archive file.
        if (!data.fileId || (data.fileId & COMPOSITE_FILE_RESERVED_BIT)) {
            if (data.fileId)
                LogMsg(2, "Composite: linked item file id %#x is not an archive file", data.fileId);
            continue;
        }
        if (!gr.fileExists(data.fileId))
            continue;  // not downloaded yet: the next refresh tries again
        // Four characters hold an archive path: it encodes the file id and is no readable name.
        char16_t path[4];
        FileMakeArchivePathId(data.fileId, path);
        HModel linked = gr.modelCreate(path, CVector3{0, 0, 0}, 0, nullptr);
        ASSERT_TEXT(linked, "*modelPtr");
        if (!AcceptLinkModel(linked)) {
            HandleClose(linked);
            continue;
        }
        gr.modelSetScale(linked, CompositeLinkScale());
        gr.modelLink(m_model, s_actionPoint[point], linked, 0);
        // The point now owns this handle. The next rebuild of the point or the destructor closes
        // it.
        m_linkModels[point] = linked;
        DyeLinked(linked, data);
    }
    ASSERT_TEXT(!m_linkInvalid, "!m_linkInvalid");
}

// Picks the scale for linked models. A scale in the body's own file wins; otherwise the body's
// height decides, where 48 to 96 gives 1. A height of 40 gives 40 / 72 = 0.56, raised to 0.8, and
// 100 gives 1.39, cut to 1.2. A height that is not finite counts as normal, since clamping would
// pass a NaN on.
float CIComposite::CompositeLinkScale() {
    const CompositeGrOps& gr = CompositeGetGrOps();
    const float fileScale = gr.modelGetFileScale(m_model);
    if (fileScale != 1.0f)
        return fileScale;
    float radius = 0, top = 0, bottom = 0;
    gr.modelGetCylinder(m_model, 0, &radius, &top, &bottom);
    const float h = (top - bottom) * gr.modelGetScale(m_model);
    if (!std::isfinite(h) || (h >= 48 && h <= 96))
        return 1.0f;
    return std::clamp(h / 72, 0.8f, 1.2f);
}

// The colour is the upper half of the dye word and the dye byte sits in bits 8-15. A default
// colour leaves the model as its file has it.
void CIComposite::DyeLinked(HModel linked, const CompositeSlotData& data) {
    const uint32_t colour = data.dye >> 16;
    if (ConstItemColorIsDefault(colour, data.flags))
        return;
    const CompositeGrOps& gr = CompositeGetGrOps();
    HGrTexture texture = gr.modelGetBlitTexture(linked, 1);
    if (!texture) {
        LogMsg(2, "Linked item specifies a custom color but uses a model file %xthat does not define an armor texture.",
               data.fileId);
        return;
    }
    const CompositeColorAdjust adjust = CompositeColorAdjustFromDye(colour, data.flags, (data.dye >> 8) & 0xFF);
    const float* v = adjust.values;
    // With the file's texture at hand, the adjustment is made on a separate copy that is then laid
    // over the linked texture. Without it, the linked texture is adjusted directly. The handles
    // fetched here are this function's own and are closed on both branches.
    if (HGrTexture fileTexture = gr.modelGetFileBlitTexture(linked, 1)) {
        HGrTexture copy = gr.textureCreateReference(texture);
        gr.textureAdjust(copy, v[0], v[1], v[2], v[3], v[4]);
        gr.textureBltAll(copy, Coord2u{0, 0}, fileTexture, 4);
        gr.textureBltAll(texture, Coord2u{0, 0}, copy, 3);
        HandleClose(copy);
        HandleClose(fileTexture);
    } else {
        gr.textureAdjust(texture, v[0], v[1], v[2], v[3], v[4]);
    }
    HandleClose(texture);
}

namespace {

// The slot data an item gives (zero without one).
CompositeSlotData CompositeSlotDataOf(uint32_t itemId) {
    if (!itemId || !ItemCliValidate(itemId))
        return {};
    const ItemData& item = ItemCliGetData(itemId);
    // The dye word packs three values: type 24, dye byte 2 and colour 0x1234 give 0x12340218. Code
    // that changes the dye must keep the low byte, because CompositeLinkPoint reads the item type
    // from it.
    return {item.fileId, uint32_t(item.type) | uint32_t(item.dyeByte) << 8 | uint32_t(item.dyeColor) << 16,
            item.value, item.flags};
}

// The costume's dye (byte 1 and the colour of the dye word) over data.
void CompositeTakeDye(CompositeSlotData* data, const CompositeSlotData& costume) {
    // The item type in byte 0 stays, so the part keeps its place: 0x00000004 with a costume of
    // 0x12340207 becomes 0x12340204.
    data->dye = (data->dye & 0xFF) | (costume.dye & 0xFFFFFF00);
}

}  // namespace

// Gives the id to show in a slot instead of the worn item's, or 0 for none. Slots 2, 3, 5 and 6
// depend on the costume in slot 7, slot 4 on the one in slot 8, and slots 7 and 8 show their own
// item. The profession must be 1 or more, as the tables are indexed with p - 1; SetSlot checks
// this.
uint32_t CIComposite::CostumeOverride(unsigned slot, uint32_t itemId) {
    const uint32_t p = GetProfession();
    switch (slot) {
    case 2:
    case 3:
    case 5:
    case 6: {
        if (!m_slotItemId[7] || !ItemCliValidate(m_slotItemId[7]))
            return 0;
        const uint32_t key = ItemCliGetData(m_slotItemId[7]).fileId;
        const uint32_t set = key ? ConstCostumeSetFind(key, p - 1) : 0;
        // Maps the slot to its piece in the costume set: 5 to 0, 3 to 1, 6 to 2 and 2 to 3. The
        // zeros of the other slots are placeholders that this case does not reach.
        static constexpr uint32_t s_index[ITEM_EQUIP_SLOTS] = {0, 0, 3, 1, 0, 0, 2, 0, 0};
        return set ? ConstCostumeSetGetItem(set, s_index[slot], p - 1) : 0;
    }
    case 4: {
        if (!m_slotItemId[8] || !ItemCliValidate(m_slotItemId[8]))
            return 0;
        const uint32_t key = ItemCliGetData(m_slotItemId[8]).fileId;
        const uint32_t costume = key ? ConstCostumeSingleFind(key, p - 1) : 0;
        return costume ? ConstCostumeSingleGetItem(costume, p - 1) : 0;
    }
    case 7:
    case 8:
        // SetSlot has already turned an unknown item into 0, so the id needs no further check.
        return itemId ? ItemCliGetData(itemId).fileId : 0;
    default:
        return 0;
    }
}

// Puts an item into a slot, or empties it for item 0. A dyeColor other than 0 replaces the item's
// colour, except in slots 2 to 6 while a costume covers them, where the costume's dye counts.
// Calling it again with the same item and colour does nothing unless a costume is involved.
void CIComposite::SetSlot(unsigned slot, uint32_t itemId, uint32_t dyeColor) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "slot < arrsize(m_slotItemId)");
    // An item the item client does not hold (server data) counts as none.
    if (itemId && !ItemCliValidate(itemId)) {
        LogMsg(2, "Composite: item %u for equipment slot %u is unknown", itemId, slot);
        itemId = 0;
    }

    // 1. The costume's override.
    bool r = false;
    // r says that a costume has a hand in this slot, now or until this call: with 500 stored and 0
    // found now, the costume has just gone and the worn item must come back. It forces a rebuild
    // although the item id is unchanged.
    uint32_t override = 0;
    const uint32_t p = GetProfession();
    if (p >= 1 && p < CHAR_PROFESSIONS) {
        override = CostumeOverride(slot, itemId);
        r = override || override != m_costumeOverride[slot];
        m_costumeOverride[slot] = override;
    }
    CompositeSlotData& current = m_slotItemData[slot];

    if (!itemId && !override) {
        // 2. Nothing to show.
        if (!m_slotItemId[slot] && !current.fileId && !r)
            return;
        // Removal comes first because it finds the link point or component from the data that the
        // next line clears.
        RemoveItem(slot);
        current = {};
        m_slotItemId[slot] = 0;
    } else {
        // 3. The new data.
        CompositeSlotData data = CompositeSlotDataOf(itemId);
        // Reached with item 0 too: a costume piece also shows on a slot where nothing is worn, and
        // then the data start from zeros.
        if (override) {
            data.fileId = override;
            data.flags |= COMPOSITE_COSTUME_FLAGS;
            if (slot == 4)
                CompositeTakeDye(&data, m_slotItemData[8]);
            else if (slot == 2 || slot == 3 || slot == 5 || slot == 6)
                CompositeTakeDye(&data, m_slotItemData[7]);
            else if (dyeColor)
                data.dye = (data.dye & 0xFFFF) | (dyeColor & 0xFFFF) << 16;
        } else if (dyeColor) {
            // Replaces the colour and keeps the type and dye byte: 0x00050018 with colour 7
            // becomes 0x00070018.
            data.dye = (data.dye & 0xFFFF) | (dyeColor & 0xFFFF) << 16;
            data.flags |= ITEM_COLOR_PACKING_B;
        }
        // 4. Whether the dye differs.
        const bool d = ((data.flags ^ current.flags) & ITEM_COLOR_PACKING_B) || (data.dye >> 16) != (current.dye >> 16);
        // 5. Store and show.
        if (itemId == m_slotItemId[slot] && !r) {
            // Same item and no costume: without a new colour or packing there is nothing to
            // redraw, so repeated calls stay cheap.
            if (!d)
                return;
            current = data;
            RefreshSlot(slot);
            return;
        }
        // The old item has to leave while current still describes it; afterwards its point or
        // component could not be found. ApplySlot in turn needs the new data in place.
        if (current.fileId)
            RemoveItem(slot);
        m_slotItemId[slot] = itemId;
        current = data;
        ApplySlot(slot);
    }

    // 6. A costume changed: the slots it covers look again.
    if (!r)
        return;
    // Runs after the costume's own slot is stored, since CostumeOverride reads it from there, and
    // also after a costume was taken off. The nested calls go to slots 2 to 6, which do not reach
    // this step's branches, so the recursion is one level deep. Colour 0 leaves the dye to the
    // item or the costume.
    if (slot == 8) {
        SetSlot(4, m_slotItemId[4], 0);
    } else if (slot == 7) {
        for (unsigned covered : {5u, 3u, 6u, 2u})
            SetSlot(covered, m_slotItemId[covered], 0);
        // Slot 4 is looked at again with the body costume as well, unless the mission's
        // configuration value is 0.
        if (MissionCliGetConfigValue("CostumeRefreshFix", 1))
            SetSlot(4, m_slotItemId[4], 0);
    }
}

// Reads the slot data afresh after the item client changed an item. The fresh data name the item's
// own file, so a costume override has to be put back over them. If the item is itself a costume,
// its new dye is passed on to the slots it covers, whose own items did not change.
void CIComposite::OnItemChanged(uint32_t itemId) {
    for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot) {
        if (m_slotItemId[slot] != itemId)
            continue;
        CompositeSlotData& data = m_slotItemData[slot];
        data = CompositeSlotDataOf(itemId);
        if (m_costumeOverride[slot]) {
            data.fileId = m_costumeOverride[slot];
            data.flags |= COMPOSITE_COSTUME_FLAGS;
            if (slot == 8) {
                CompositeTakeDye(&m_slotItemData[4], data);
                RefreshSlot(4);
            } else if (slot == 7) {
                for (unsigned covered : {5u, 3u, 6u, 2u}) {
                    CompositeTakeDye(&m_slotItemData[covered], data);
                    RefreshSlot(covered);
                }
            } else if (slot == 4) {
                CompositeTakeDye(&data, m_slotItemData[8]);
            } else {
                // What remains are slots 2, 3, 5 and 6, the other ones CostumeOverride can fill;
                // their dye comes from the costume in slot 7.
                CompositeTakeDye(&data, m_slotItemData[7]);
            }
        }
        RefreshSlot(slot);
    }
}

// ---------------------------------------------------------------- lists

std::vector<CIComposite*>& CompositeAllList() {
    // Built on first use, so it exists whenever the first composite registers. The pointers do not
    // own: the constructor adds them and the destructor removes them.
    static std::vector<CIComposite*> s_all;
    return s_all;
}

namespace {

std::vector<CIComposite*>& CompositePendingList() {
    // Bare pointers as well. The destructor of a composite unqueues it, which keeps dead objects
    // out of the next run.
    static std::vector<CIComposite*> s_pending;
    return s_pending;
}

}  // namespace

void CompositeQueue(CIComposite* composite) {
    std::vector<CIComposite*>& pending = CompositePendingList();
    // A composite is queued once however many changes come in, so several slot changes between two
    // polls cost one Update.
    if (std::find(pending.begin(), pending.end(), composite) == pending.end())
        pending.push_back(composite);
}

void CompositeUnqueue(CIComposite* composite) {
    std::vector<CIComposite*>& pending = CompositePendingList();
    // Removing a composite that is not queued does nothing; the destructor relies on this.
    pending.erase(std::remove(pending.begin(), pending.end(), composite), pending.end());
}

void CompositeRunPending() {
    // Updates queue nothing new of their own and destroy nothing; a copy
    // keeps the walk simple all the same.
    const std::vector<CIComposite*> pending = CompositePendingList();
    // CompositeUnqueue erases from the live list, which would invalidate the iterators of a walk
    // over it. Composites whose Update returns false stay for the next run.
    for (CIComposite* composite : pending)
        if (composite->Update())
            CompositeUnqueue(composite);
}

bool CompositeIsQueued(HComposite composite) {
    const std::vector<CIComposite*>& pending = CompositePendingList();
    return std::find(pending.begin(), pending.end(), CompositeGet(composite)) != pending.end();
}

// Assigns a slot to a link point, or clears it with COMPOSITE_LINK_NONE, and leaves the work to
// the next Update. A negative point stands for points 0 and 1. The last slot assigned wins: an
// earlier one is overwritten, and its model goes when the point is rebuilt.
void CompositeLinkInvalidate(CIComposite* composite, int point, unsigned slot) {
    if (point < 0) {
        CompositeLinkInvalidate(composite, 0, slot);
        CompositeLinkInvalidate(composite, 1, slot);
        return;
    }
    ASSERT_TEXT(unsigned(point) < COMPOSITE_LINK_POINTS, "link < (sizeof(s_actionPoint) / sizeof((s_actionPoint)[0]))");
    composite->m_linkSlot[point] = uint8_t(slot);
    composite->m_linkInvalid |= 1u << point;
    CompositeQueue(composite);
}

// The kind is the item type from the low byte of the dye word. Type 32 is linked twice, to points
// 0 and 1; a type not listed here has no point and shows nothing through a link.
int CompositeLinkPoint(uint32_t kind) {
    switch (kind) {
    case 1: case 2: case 6: case 22: case 26: case 27: case 28: case 36: case 42:
        return 1;
    case 5: case 12: case 15: case 35:
        return 0;
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return COMPOSITE_LINK_BOTH;
    default:
        return COMPOSITE_LINK_NOWHERE;
    }
}

CIComposite* CompositeGet(HComposite composite) {
    // The cast rests on the key: CompositeWrap stores a CIComposite pointer under it. A derived
    // pointer stored directly could be misread here.
    auto* object = static_cast<CIComposite*>(HandleGetObject(composite, COMPOSITE_HANDLE_KEY));
    ASSERT_TEXT(object, "ptr");
    return object;
}

// ---------------------------------------------------------------- monsters and the least player

namespace {

// A monster composite: the base behaviour around a model of its own.
class CICompositeMonster : public CIComposite {};

}  // namespace

// Returning a real profession is what switches on the costume rules in SetSlot.
uint32_t CICompositePlayer::GetProfession() {
    return m_profession;
}

// Clearing wins over setting: mask 0x3 with set 0x4 and clear 0x1 becomes 0x6. The changed bits
// are then 0x5, and just those components are marked for new geometry and texture. A call that
// changes nothing does not queue the player.
void CICompositePlayer::SetVisibility(uint32_t baseSet, uint32_t baseClear, uint32_t itemSet, uint32_t itemClear) {
    const uint32_t base = (m_baseVisible | baseSet) & ~baseClear & 0xFFFF;
    const uint32_t item = (m_itemVisible | itemSet) & ~itemClear & 0xFFFF;
    const uint32_t changed = (base ^ m_baseVisible) | (item ^ m_itemVisible);
    m_baseVisible = base;
    m_itemVisible = item;
    if (!changed)
        return;
    m_geometryDirty |= changed;
    m_textureDirty |= changed;
    CompositeQueue(this);
}

namespace {

bool CompositeIsFaceHeadgear(uint32_t id) {
    for (uint32_t headgear : COMPOSITE_HEADGEAR_HIDING_FACE)
        if (id == headgear)
            return true;
    return false;
}

}  // namespace

// Costume body and headgear: the body costume hides face, component 1 and
// hair; without it, listed headgear hides the face.
void CICompositePlayer::ShowCostumeParts() {
    if (m_slotItemData[7].fileId == COMPOSITE_COSTUME_BODY_HIDING_HEAD) {
        SetVisibility(0, COMPOSITE_HEAD_COMPONENTS, 0, COMPOSITE_HEAD_COMPONENTS);
        return;
    }
    // Everything is shown first and the face hidden after, so what an earlier costume hid does not
    // linger. SetVisibility collects dirty bits, so a face that stays hidden is still marked for
    // rebuilding.
    SetVisibility(COMPOSITE_HEAD_COMPONENTS, 0, COMPOSITE_HEAD_COMPONENTS, 0);
    if (CompositeIsFaceHeadgear(m_slotItemData[8].fileId))
        SetVisibility(0, 1, 0, 1);
}

void CICompositePlayer::ApplySlot(unsigned slot) {
    if (slot == 8) {
        // The headgear takes the place of the item parts of components 1 and 2.
        m_geometryDirty |= 0x6;
        m_textureDirty |= 0x6;
        CompositeQueue(this);
        ShowCostumeParts();
    } else if (slot == 7) {
        ShowCostumeParts();
    } else if (const CompositeSlotData& data = m_slotItemData[slot]; data.flags & ITEM_FLAG_COMPOSITE) {
        // With ITEM_FLAG_COMPOSITE, fileId holds an id of the composite catalogue and not an
        // archive file. Such an item becomes part of the body, while other items are linked as
        // models of their own.
        SetItem(data.fileId, data.dye >> 16, data.flags, (data.dye >> 8) & 0xFF);
    } else {
        CIComposite::ApplySlot(slot);
    }
}

void CICompositePlayer::RemoveItem(unsigned slot) {
    // ShowCostumeParts cannot serve here: the slot data still hold the costume that is leaving,
    // and it would hide the parts again. So the parts are given back first, and then the costume
    // piece that stays gets its say, which is why the order of the two checks differs between
    // slots 7 and 8.
    if (slot == 7) {
        if (m_slotItemData[7].fileId == COMPOSITE_COSTUME_BODY_HIDING_HEAD)
            SetVisibility(COMPOSITE_HEAD_COMPONENTS, 0, COMPOSITE_HEAD_COMPONENTS, 0);
        if (CompositeIsFaceHeadgear(m_slotItemData[8].fileId))
            SetVisibility(0, 1, 0, 1);
    } else if (slot == 8) {
        if (CompositeIsFaceHeadgear(m_slotItemData[8].fileId))
            SetVisibility(1, 0, 1, 0);
        if (m_slotItemData[7].fileId == COMPOSITE_COSTUME_BODY_HIDING_HEAD)
            SetVisibility(0, COMPOSITE_HEAD_COMPONENTS, 0, COMPOSITE_HEAD_COMPONENTS);
    } else if (const CompositeSlotData& data = m_slotItemData[slot]; !(data.flags & ITEM_FLAG_COMPOSITE)) {
        CIComposite::RemoveItem(slot);
    } else {
        // The part's item component goes; components 1 and 2 go together.
        const uint32_t type = CompositeDataGetType(data.fileId);
        // An id outside the catalogue has type 20, which must not reach the component table. It
        // ends as COMPOSITE_COMPONENTS and takes the log branch below.
        const uint32_t component = type < COMPOSITE_TYPES ? ConstCompositeGetComponent(type) : COMPOSITE_COMPONENTS;
        if (component >= COMPOSITE_COMPONENTS) {
            LogMsg(2, "CICompositePlayer::RemoveItem(): Undefined component for composite item %u.", data.fileId);
            return;
        }
        // One bit per component: component 5 gives 0x20, while 1 or 2 gives 0x6, so that both of
        // the pair are reset and rebuilt.
        uint32_t bits = 1u << component;
        if (component == 1 || component == 2)
            bits |= 0x6;
        for (uint32_t i = 0; i < COMPOSITE_COMPONENTS; ++i)
            if (bits & (1u << i))
                CompositeComponentReset(&m_componentItem[i]);
        m_geometryDirty |= bits;
        m_textureDirty |= bits;
        CompositeQueue(this);
    }
}

namespace {

// The model handed out is a duplicate that the caller closes; the composite keeps its own. Both
// outputs may be null. The composite is stored as a CIComposite pointer, which CompositeGet counts
// on.
HComposite CompositeWrap(CIComposite* composite, const char* typeName, HModel* outModel, float* outScale,
                         float scale) {
    if (outModel)
        *outModel = composite->m_model ? HandleDuplicate(composite->m_model) : nullptr;
    if (outScale)
        *outScale = scale;
    return HandleCreate(composite, typeName, COMPOSITE_HANDLE_KEY);
}

// A model file id from an NPC record: an archive file, or an empty model.
HModel CompositeCreateFileModel(uint32_t fileId, const CVector3& position, uint32_t flags, bool skeletal,
                                const HGrTexture* blits, bool quiet = false) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    // An id of 0 or one with the reserved bit cannot become a path. The caller gets an empty model
    // and carries on; quiet suppresses the line for a class that was reported before.
    if (!fileId || (fileId & COMPOSITE_FILE_RESERVED_BIT)) {
        if (!quiet)
            LogMsg(2, "Composite: model file id %#x is no archive file; the model stays empty", fileId);
        return gr.modelCreateBasic(u"", position);
    }
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return skeletal ? gr.modelCreateSkeletal(path, position, flags, blits) : gr.modelCreate(path, position, flags, blits);
}

}  // namespace

// Writes at most one file per id, so files needs room for count entries. The result may be
// smaller, because unknown ids and items without geometry are left out. File 0 is preferred and
// file 5 stands in when it is 0.
unsigned CompositeGeometryFiles(unsigned count, const uint32_t* ids, uint32_t* files) {
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
        // The type check has to come before the fetch, since CompositeDataGetItem asserts on an id
        // outside the records and these ids come from outside.
        if (CompositeDataGetType(ids[i]) >= COMPOSITE_TYPES) {
            LogMsg(2, "Composite: NPC composite id %u is not in the catalogue; skipped", ids[i]);
            continue;
        }
        const CompositeItem& item = CompositeDataGetItem(ids[i]);
        const uint32_t file = item.file[0] ? item.file[0] : item.file[5];
        if (file)
            files[n++] = file;
    }
    return n;
}

HComposite CompositeCreateMonster(uint32_t modelFileId, uint32_t geometryFileId, const CVector3& position,
                                  HModel* outModel, float* outScale) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    auto* composite = new CICompositeMonster;
    // Separate geometry needs the model file loaded as a skeleton first; without it the file is
    // loaded as a complete model.
    if (geometryFileId) {
        composite->m_model = CompositeCreateFileModel(modelFileId, position, 0, true, nullptr);
        gr.modelSetGeometryByFileId(composite->m_model, 1, &geometryFileId, nullptr);
    } else {
        composite->m_model = CompositeCreateFileModel(modelFileId, position, 0, false, nullptr);
    }
    gr.modelSetRenderGroup(composite->m_model, 1);
    return CompositeWrap(composite, "HComposite", outModel, outScale, 1.0f);
}

HComposite CompositeCreateMonsterFrom(const CompositeMonsterSource& source, const CVector3& position,
                                      HModel* outModel, float* outScale) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    const uint32_t w = source.sizeAndTint;
    // The three low bytes are signed and the top one is not: 0x64F60A05 means hue 5, saturation
    // 10, value -10 and size 100.
    const int8_t hue = int8_t(w), saturation = int8_t(w >> 8), value = int8_t(w >> 16);
    const uint32_t size = w >> 24;
    const bool tinted = (w & 0xFFFFFF) != 0;

    // 2. The skin: the class's cached one, else its file.
    HGrTexture skin = CompositeTexCacheGetSkin(source.classId);
    // Step 6 stores the skin after tinting it, so one from the cache has its tint already.
    // Remembering where it came from keeps the tint from being applied twice.
    const bool cached = skin != nullptr;
    if (!skin && source.skinFileId && !(source.skinFileId & COMPOSITE_FILE_RESERVED_BIT)) {
        char16_t path[4];
        FileMakeArchivePathId(source.skinFileId, path);
        skin = gr.textureCreateFromFile(path, COMPOSITE_TEX_FILE_FLAGS);
    }
    // 3. The model's flags.
    const bool combatIdles = source.classFlags & COMPOSITE_CLASS_FLAG_COMBAT_IDLES;
    const uint32_t flags = combatIdles && source.outpost ? uint32_t(MODEL_FLAG_NO_BUILD_SOUNDS) : 0u;

    // 4. Composed geometry over the class's skeleton, or the class's model.
    auto* composite = new CICompositeMonster;
    uint32_t files[COMPOSITE_NPC_IDS];
    const unsigned count = (source.classFlags & COMPOSITE_CLASS_FLAG_COMPOSITE)
                               ? CompositeGeometryFiles(source.compositeCount, source.compositeIds, files)
                               : 0;
    // A composed class whose ids give no geometry falls through to the plain model, so the agent
    // still gets the class's own file. The source's count must not exceed COMPOSITE_NPC_IDS, the
    // size of files.
    if (count) {
        // The skin goes into entry 0 and the other entries are null. The skin may be null too,
        // when the class has no usable file.
        HGrTexture blits[MODEL_NUM_TEX_BLITIDS] = {skin};
        composite->m_model = CompositeCreateFileModel(source.modelFileId, position, flags, true, blits);
        gr.modelSetGeometryByFileId(composite->m_model, count, files, nullptr);
    } else {
        composite->m_model =
            CompositeCreateFileModel(source.modelFileId, position, flags, false, nullptr, source.unknownClass);
    }
    // 5.
    if (combatIdles)
        gr.modelSetVar(composite->m_model, COMPOSITE_VAR_COMBAT_IDLES, 1);
    gr.modelSetRenderGroup(composite->m_model, 1);
    HandleCloseSafe(skin);

    // 6. The tint, kept in the cache for the class's next agents.
    if (!cached && (tinted || source.skinFileId)) {
        HGrTexture texture = gr.modelGetBlitTexture(composite->m_model, MODEL_TEX_BLITID_SKIN);
        // Hue 10, saturation 10 and value -10 give 0.628, 1.1 and 0.9; zeros give 0, 1 and 1.
        if (tinted && texture)
            gr.textureAdjust(texture, 0, 1, float(hue) * 0.0628f, 1 + float(saturation) * 0.01f,
                             1 + float(value) * 0.01f);
        else if (tinted)
            LogMsg(2, "Monster class %u specifies a hue shift but model does not use MODEL_TEX_BLITID_SKIN.  FileId=%x.",
                   source.classId, source.modelFileId);
        // A class with a skin file is cached even without a tint, which saves the next agent of
        // that class the file load.
        if (texture) {
            CompositeTexCacheSetSkin(source.classId, texture);
            HandleClose(texture);
        }
    }

    // 7. The size.
    float scale = float(size) * 0.01f;
    // The size is a percentage: 150 scales the model by 1.5, and 100 needs no call. With 0 the
    // model keeps its scale, and that scale is what the caller is told, because 0 would make the
    // model vanish.
    if (!size) {
        if (!source.unknownClass)
            LogMsg(2, "Monster class %u has a size of 0; the model keeps its scale", source.classId);
        scale = gr.modelGetScale(composite->m_model);
    } else if (size != 100) {
        gr.modelSetScale(composite->m_model, scale);
    }
    return CompositeWrap(composite, "HComposite", outModel, outScale, scale);
}

namespace {

// The NPC's composite ids (up to COMPOSITE_NPC_IDS, the rest logged).
unsigned CompositeReadNpcIds(uint32_t agent, uint32_t* ids) {
    unsigned count = 0;
    uint32_t cursor = 0, id = 0;
    while (count < COMPOSITE_NPC_IDS && CharCliCharacterEnumCompositeData(agent, &cursor, &id))
        ids[count++] = id;
    // A full array ends the loop without asking whether more ids follow, hence the wording "more
    // than" the limit less one. The rest is left out.
    if (count == COMPOSITE_NPC_IDS)
        LogMsg(1,
               "CharCliCharacterEnumCompositeData() returned more than %u composite ids and the model geometry was "
               "truncated.",
               COMPOSITE_NPC_IDS - 1);
    return count;
}

}  // namespace

// Gathers class and agent data into a source for CompositeCreateMonsterFrom. The agent's own flags
// and size go before those of its class once a character exists.
HComposite CompositeCreateMonsterForAgent(uint32_t agent, uint32_t classId, const CVector3& position,
                                          HModel* outModel, float* outScale) {
    const CharClassData& classData = CharCliCharClassGetData(classId);
    CompositeMonsterSource source{};
    source.classId = classId;
    source.modelFileId = classData.modelFileId;
    source.skinFileId = classData.skinFileId;
    // An agent the character client has no character of (a view made
    // ahead of it) is dressed by the class alone.
    const bool character = CharCliCharFind(agent) != nullptr;
    source.classFlags = character ? CharCliAgentGetClassData(agent).flags : classData.flags;
    source.sizeAndTint = character ? CharCliAgentGetSizeAndTint(agent) : classData.sizeAndTint;
    source.outpost = MissionCliGetMap() == 0;
    // A class the character client does not know (all words 0) was logged
    // there.
    source.unknownClass = !classData.modelFileId && !classData.sizeAndTint && !classData.flags;
    // Otherwise the count stays 0 from the initialiser, and the class's plain model is used.
    if (character && (source.classFlags & COMPOSITE_CLASS_FLAG_COMPOSITE))
        source.compositeCount = CompositeReadNpcIds(agent, source.compositeIds);
    return CompositeCreateMonsterFrom(source, position, outModel, outScale);
}

void CompositeSetAgentGeometry(HComposite composite, uint32_t agent) {
    ASSERT_TEXT(composite, "composite");
    ASSERT_TEXT(agent, "agentId");
    CIComposite* c = CompositeGet(composite);
    // Without a character or a composed class the model is left as it is, which is no error: the
    // class's file is already its full look.
    if (!CharCliCharFind(agent) || !(CharCliAgentGetClassData(agent).flags & COMPOSITE_CLASS_FLAG_COMPOSITE))
        return;
    uint32_t ids[COMPOSITE_NPC_IDS];
    const unsigned count = CompositeReadNpcIds(agent, ids);
    CompositeSetGeometryIds(c, count, ids);
}

// Brings geometry and equipment up to date with the character. Empty slots are passed on as item
// 0, which clears them, and colour 0 leaves each item its own dye. SetSlot drops calls that change
// nothing, so a repeated refresh costs little.
void CompositeRefreshAgent(HComposite composite, uint32_t agent) {
    ASSERT_TEXT(composite, "composite");
    ASSERT_TEXT(agent, "agentId");
    if (!CharCliCharFind(agent)) {
        LogMsg(2, "Composite: agent %u has no character to refresh from", agent);
        return;
    }
    CompositeSetAgentGeometry(composite, agent);
    for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot)
        CompositeSetSlot(composite, slot, CharCliAgentGetViewSlotItem(agent, slot), 0);
}

void CompositeSetGeometryIds(CIComposite* composite, unsigned count, const uint32_t* ids) {
    uint32_t files[COMPOSITE_NPC_IDS];
    // The count is cut to the size of files. If no id yields geometry, the model keeps what it has
    // and does not turn empty.
    const unsigned n = CompositeGeometryFiles(std::min(count, COMPOSITE_NPC_IDS), ids, files);
    if (n)
        CompositeGetGrOps().modelSetGeometryByFileId(composite->m_model, n, files, nullptr);
}

HCompositePlayer CompositeCreatePlayer(uint32_t flags, uint32_t resolution, uint32_t appearance,
                                       const CVector3& position, HModel* outModel, float* outScale) {
    ASSERT_TEXT(resolution < 2, "resolution < 2");
    auto* composite = new CICompositePlayer;
    const float scale = composite->Construct(flags, resolution, appearance, position);
    return CompositeWrap(composite, "HCompositePlayer", outModel, outScale, scale);
}

int CompositeSetAppearance(HCompositePlayer composite, uint32_t appearance, float* outScale) {
    // CompositePlayerOf returns null when there is neither a handle nor a controlled player, and
    // the result is used unchecked below.
    ASSERT_TEXT(composite || s_controlledPlayer, "composite || s_controlledPlayer");
    return CompositePlayerOf(composite)->SetAppearance(appearance, outScale) ? 1 : 0;
}

void CompositePlayerSetItem(HCompositePlayer composite, uint32_t id, uint32_t dyeColor, uint32_t dyeByte) {
    ASSERT_TEXT(id, "id");
    ASSERT_TEXT(composite || s_controlledPlayer, "composite || s_controlledPlayer");
    // The colour is cut to 16 bits, so 0x12345 arrives as 0x2345. A dye byte other than 0 also
    // selects packing B.
    CompositePlayerOf(composite)->SetItem(id, dyeColor & 0xFFFF, dyeByte ? ITEM_COLOR_PACKING_B : 0, dyeByte);
}

void CompositeRebuild(HCompositePlayer composite) {
    if (CICompositePlayer* player = CompositePlayerOf(composite))
        player->Rebuild();
}

uint32_t CompositeGetSlotItem(HComposite composite, unsigned slot) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "slot < arrsize(m_slotItemId)");
    // The id given to SetSlot: under a costume it is still the worn item's and not the override
    // that is shown.
    return CompositeGet(composite)->m_slotItemId[slot];
}

void CompositeSetSlot(HComposite composite, unsigned slot, uint32_t itemId, uint32_t dyeColor) {
    ASSERT_TEXT(composite, "composite");
    CompositeGet(composite)->SetSlot(slot, itemId, dyeColor);
}

void CompositeSetVisibility(HCompositePlayer composite, uint32_t baseSet, uint32_t baseClear, uint32_t itemSet,
                            uint32_t itemClear) {
    ASSERT_TEXT(composite, "composite");
    // Monsters have no components to show or hide, so for them the call does nothing.
    if (auto* player = dynamic_cast<CICompositePlayer*>(CompositeGet(composite)))
        player->SetVisibility(baseSet, baseClear, itemSet, itemClear);
}

void CompositeOnItemChanged(uint32_t itemId) {
    ASSERT_TEXT(itemId, "itemId");
    // Each composite searches its own slots. The walk runs over the live list, so an update must
    // not create or destroy composites.
    for (CIComposite* composite : CompositeAllList())
        composite->OnItemChanged(itemId);
}

// Gives a duplicate that the caller closes. Null is normal: the link may still wait for the next
// Update, or the item may be part of the body and not a linked model. For an item on both points
// it is the model at point 0.
HModel CompositeGetSlotModel(HComposite composite, unsigned slot) {
    ASSERT_TEXT(composite, "composite");
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "equipSlot < ITEM_EQUIP_SLOTS");
    CIComposite* c = CompositeGet(composite);
    for (unsigned point = 0; point < COMPOSITE_LINK_POINTS; ++point)
        if (c->m_linkSlot[point] == slot && c->m_linkModels[point])
            return HandleDuplicate(c->m_linkModels[point]);
    return nullptr;
}

HModel CompositeGetModel(HComposite composite) {
    ASSERT_TEXT(composite, "composite");
    HModel model = CompositeGet(composite)->m_model;
    // The duplicate belongs to the caller, who must close it.
    return model ? HandleDuplicate(model) : nullptr;
}

uint32_t CompositeGetSlotClassFlags(HComposite composite, unsigned slot) {
    ASSERT_TEXT(composite, "composite");
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "equipSlot < ITEM_EQUIP_SLOTS");
    return CompositeGet(composite)->GetItemClassFlags(slot);
}

// Team colours and emblems are painted on player composites; the others
// only keep what was asked.
void CompositeSetTeamColor(HComposite composite, uint32_t teamColorId) {
    ASSERT_TEXT(teamColorId, "teamColorId");
    ASSERT_TEXT(composite, "composite");
    CIComposite* c = CompositeGet(composite);
    c->m_teamColor = teamColorId;
    c->m_emblem = false;
    if (auto* player = dynamic_cast<CICompositePlayer*>(c))
        player->SetEmblemTeam(teamColorId, nullptr);
}

void CompositeSetEmblem(HComposite composite, const GuildEmblem* emblem, uint32_t teamColorId) {
    ASSERT_TEXT(composite, "composite");
    CIComposite* c = CompositeGet(composite);
    c->m_teamColor = teamColorId;
    // Monsters keep just these two values, which the getters below report; painting is left to
    // players.
    c->m_emblem = emblem != nullptr;
    // Drawing needs a tabard or a team colour.
    if (auto* player = dynamic_cast<CICompositePlayer*>(c); player && (emblem || teamColorId))
        player->SetEmblemTeam(teamColorId, emblem);
}

void CompositeClearEmblem(HComposite composite) {
    ASSERT_TEXT(composite, "composite");
    CIComposite* c = CompositeGet(composite);
    c->m_teamColor = 0;
    c->m_emblem = false;
    if (auto* player = dynamic_cast<CICompositePlayer*>(c))
        player->ClearEmblem();
}

void CompositeDrawEmblem(HGrTexture texture, uint32_t resolution, uint32_t teamColorId,
                         const GuildEmblem* emblem) {
    CompositeDrawEmblemInto(texture, resolution, teamColorId, emblem);
}

HModel CompositeCreateItemModel(uint32_t itemId, const CVector3& position) {
    ASSERT_TEXT(itemId, "itemId");
    // The flag is the item's data from the server.
    if (!ItemCliValidate(itemId) || !(ItemCliGetData(itemId).flags & ITEM_FLAG_COMPOSITE)) {
        LogMsg(2, "CompositeCreateItemModel(): item %u is no composite item", itemId);
        return nullptr;
    }
    const ItemData& item = ItemCliGetData(itemId);
    // The controlled player may be absent, and then null is passed on for it.
    return CICompositePlayer::CreateItemModel(CompositePlayerOf(nullptr), item.fileId, item.dyeColor, item.flags,
                                              item.dyeByte, position);
}

uint32_t CompositeGetGeometry(uint32_t compositeId) {
    const CICompositePlayer* player = CompositePlayerOf(nullptr);
    // The geometry can differ by sex, which is taken from the controlled player; without one, sex
    // 0 is assumed.
    return CompositePlayerGetCompositeGeometry(compositeId, player ? player->m_sex : 0);
}

// ---------------------------------------------------------------- interface pictures

namespace {

constexpr uint32_t COMPOSITE_UI_TEXTURE_FLAGS = 112;
constexpr uint32_t COMPOSITE_UI_SOLID_WHITE = 0xFFFFFFFF;
constexpr Coord2u COMPOSITE_UI_DYED_DIMS = {64, 64};

HGrTexture CompositeUiFile(const CompositeGrOps& gr, uint32_t fileId) {
    char16_t path[4];
    CompositeDataMakePath(fileId, path, 4);
    return gr.textureCreateFromFile(path, COMPOSITE_UI_TEXTURE_FLAGS);
}

}  // namespace

// Makes the interface picture of an item or composite part and returns a texture that the caller
// closes. Missing geometry gives plain white and a missing picture the default one, so bad data
// still leave something to draw.
HGrTexture LoadUiTexture(uint32_t id, uint32_t itemFlags, uint32_t dyeColor, uint32_t dyeByte) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    // 1. A composite id shows its geometry's picture.
    uint32_t fileId = id;
    if (itemFlags & ITEM_FLAG_COMPOSITE)
        fileId = CompositeGetGeometry(id);
    // 2.
    if (!fileId || (fileId & COMPOSITE_FILE_RESERVED_BIT)) {
        LogMsg(2, "LoadUiTexture(): Composite %u does not have geometry.", id);
        return gr.textureCreateSolidColor(COMPOSITE_UI_SOLID_WHITE);
    }
    // 3. The model file's picture and mask, else the default ones.
    char16_t path[4];
    CompositeDataMakePath(fileId, path, 4);
    HGrTexture image = nullptr, mask = nullptr;
    gr.modelLoadUiTextures(path, &image, COMPOSITE_UI_TEXTURE_FLAGS, &mask, COMPOSITE_UI_TEXTURE_FLAGS);
    if (!image) {
        // A mask without its picture is archive data gone wrong.
        if (mask)
            LogMsg(2, "LoadUiTexture(): Model (fileId = 0x%x) has a ui mask without its texture.", fileId);
        else
            LogMsg(2, "LoadUiTexture(): Model (fileId = 0x%x) missing ui texture.", fileId);
        // The default picture brings its own mask, so a mask without its picture has to be closed
        // before the variable is reused.
        HandleCloseSafe(mask);
        image = CompositeUiFile(gr, COMPOSITE_UI_DEFAULT_IMAGE);
        mask = CompositeUiFile(gr, COMPOSITE_UI_DEFAULT_MASK);
    }
    // 4.
    if (!mask || ConstItemColorIsDefault(dyeColor, itemFlags)) {
        HandleCloseSafe(mask);
        return image;
    }
    // 5. The picture under its dyed copy, through the mask.
    const CompositeColorAdjust adjust = CompositeColorAdjustFromDye(dyeColor, itemFlags, dyeByte);
    const float* v = adjust.values;
    // The dyed copy is a reference to the picture with its own adjustment, so the picture stays
    // undyed. It is drawn into the result first and the dyed copy after it, so that the dye ends
    // on top. The result is a texture of its own, and the three sources can be closed.
    HGrTexture dyed = gr.textureCreateReference(image);
    gr.textureAdjust(dyed, v[0], v[1], v[2], v[3], v[4]);
    gr.textureBltAll(dyed, Coord2u{0, 0}, mask, 4);
    HGrTexture result = gr.textureCreateEmpty(GR_FORMAT_DXT3, COMPOSITE_UI_DYED_DIMS, 0, COMPOSITE_UI_TEXTURE_FLAGS);
    gr.textureBltAll(result, Coord2u{0, 0}, image, 0);
    gr.textureBltAll(result, Coord2u{0, 0}, dyed, 3);
    HandleClose(dyed);
    HandleClose(mask);
    HandleClose(image);
    return result;
}

HGrTexture CompositeLoadItemUiTexture(uint32_t itemId) {
    // The id is checked before its data are fetched; an unknown item is shown as plain white and
    // not treated as an error.
    if (!ItemCliValidate(itemId)) {
        LogMsg(2, "CompositeLoadItemUiTexture(): item %u is unknown", itemId);
        return CompositeGetGrOps().textureCreateSolidColor(COMPOSITE_UI_SOLID_WHITE);
    }
    const ItemData& item = ItemCliGetData(itemId);
    return LoadUiTexture(item.fileId, item.flags, item.dyeColor, item.dyeByte);
}

HGrTexture CompositeLoadUiTextureFile(uint32_t fileId) {
    ASSERT_TEXT(fileId, "fileId");
    // The flags lack ITEM_FLAG_COMPOSITE, so the id is used directly as a file id and not looked
    // up in the catalogue.
    return LoadUiTexture(fileId, ITEM_COLOR_PACKING_B, 0, 0);
}

HGrTexture CompositeLoadUiTextureFlags(uint32_t id, uint32_t itemFlags) {
    // Id 0 is allowed for a plain file and ends as the white picture in LoadUiTexture; for a
    // composite it is a caller's mistake.
    ASSERT_TEXT(id || !(itemFlags & ITEM_FLAG_COMPOSITE), "fileId || !(itemFlags & ITEM_FLAG_COMPOSITE)");
    return LoadUiTexture(id, itemFlags | ITEM_COLOR_PACKING_B, 0, 0);
}

HGrTexture CompositeLoadUiTextureDyed(uint32_t id, uint32_t itemFlags, uint32_t dyeColor, uint32_t dyeByte) {
    ASSERT_TEXT(id || !(itemFlags & ITEM_FLAG_COMPOSITE), "fileId || !(itemFlags & ITEM_FLAG_COMPOSITE)");
    return LoadUiTexture(id, itemFlags | ITEM_COLOR_PACKING_B, dyeColor, dyeByte);
}

uint32_t CompositeGetTeamColor(HComposite composite) {
    // The value last asked for, kept for monsters too; 0 after CompositeClearEmblem.
    return CompositeGet(composite)->m_teamColor;
}

bool CompositeHasEmblem(HComposite composite) {
    return CompositeGet(composite)->m_emblem;
}

unsigned CompositeGetCount() {
    // Counts living composites, from constructor to destructor, whether or not they are queued.
    return unsigned(CompositeAllList().size());
}
