/*
 * Keeps two tables that grow on demand: numbered figures, each a composite player with its model,
 * and one ghost per flag number. A figure takes its place first and its dressing second, because
 * the place is read when the dressing is asked for. Dressing happens at once or is queued, and the
 * render pass makes all queued figures before it draws the ones near the camera. Making a figure
 * again or removing it empties its slot but keeps the slot and its place. A flag's ghost reports
 * its own end through a callback that empties its table entry.
 */
#include "qv/agentview/avmannequin.h"

#include <cmath>
#include <iterator>
#include <memory>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avghost.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"

namespace avmannequin {

// A dressing the server asked for, made on the next frame's render: the
// message arrives where no graphics may be at hand, and the figure cannot
// be seen before then anyway. It keeps the place of its asking, so a later
// placing does not move the figure, as with a figure dressed at once.
struct Dressing {
    uint32_t appearance;
    unsigned itemCount;
    // The three arrays run in parallel; entries from itemCount on stay zero and are not read.
    uint32_t ids[AV_MANNEQUIN_ITEMS];
    uint32_t values[AV_MANNEQUIN_ITEMS];
    uint32_t flags[AV_MANNEQUIN_ITEMS];
    CVector3 position;
    CVector2 facing;
};

// Owns both handles and the waiting dressing, which Close gives up together. A slot holds either a
// waiting dressing or a built figure, not both.
struct Slot {
    CVector2 facing = {1, 0};
    CVector3 position = {0, 0, 0};
    HCompositePlayer m_composite = nullptr;
    HModel m_model = nullptr;
    Dressing* pending = nullptr;  // asked for, not made yet
};

// Indexed by figure number, null where a lower number was never used. Slots are allocated singly,
// so a Slot pointer stays good when the array grows.
CArray<Slot*> s_mannequins;

// Indexed by flag number; flags 1 and 4 to 7 share one file.
constexpr uint32_t FLAG_FILES[AV_FLAGS] = {254690, 254695, 254696, 254697, 254695, 254695, 254695, 254695};
constexpr uint32_t FLAG_GHOST_FLAGS = GHOST_FLAG_NO_PRELOAD;

CArray<AvGhost*> s_flagGhostArray;

// Position and facing stay, so a figure made again without a new placing stands where the last one
// did. Nulling the members lets a slot be closed repeatedly.
void Close(Slot* slot) {
    delete slot->pending;
    slot->pending = nullptr;
    HandleCloseSafe(slot->m_composite);
    HandleCloseSafe(slot->m_model);
    slot->m_composite = nullptr;
    slot->m_model = nullptr;
}

// The slot of a figure number, made on first use; none (logged) for a
// number past the figures.
Slot* Get(unsigned number) {
    // Tested before the table grows, so a wild number cannot cause a huge allocation.
    if (number >= AV_MANNEQUINS) {
        LogMsg(2, "Mannequin %u is past the %u figures", number, AV_MANNEQUINS);
        return nullptr;
    }
    if (number >= s_mannequins.Count()) {
        const unsigned old = s_mannequins.Count();
        // With 2 entries and number 5, entries 2 to 5 become null and only 5 gets a slot below.
        s_mannequins.SetCount(number + 1);
        for (unsigned i = old; i <= number; ++i)
            s_mannequins[i] = nullptr;
    }
    if (!s_mannequins[number])
        s_mannequins[number] = new Slot;
    return s_mannequins[number];
}

void Dress(Slot* slot, const CVector3& position, const CVector2& facing, uint32_t appearance, unsigned itemCount,
           const uint32_t* itemIds, const uint32_t* itemValues, const uint32_t* itemFlags);
void DressPending();

// The callback receives only the ghost, so the flag number is found by scanning. The ghost must
// still be in the table.
void FlagGone(AvGhost* ghost) {
    unsigned index = 0;
    const unsigned count = s_flagGhostArray.Count();
    while (index < count && s_flagGhostArray[index] != ghost)
        ++index;
    ASSERT_TEXT(index != count, "index != count");
    s_flagGhostArray[index] = nullptr;
}

}  // namespace avmannequin

using namespace avmannequin;

bool AvMannequinPlace(unsigned number, const CVector3& position, const CVector2& facing) {
    Slot* slot = Get(number);
    if (!slot)
        return false;
    slot->position = position;
    slot->facing = facing;
    return true;
}

// Dresses at once, so graphics must be at hand. Closing first also drops a queued dressing, which
// would otherwise replace this figure at the next render.
bool AvMannequinCreate(unsigned number, uint32_t appearance, unsigned itemCount, const uint32_t* itemIds,
                       const uint32_t* itemValues, const uint32_t* itemFlags) {
    Slot* slot = Get(number);
    if (!slot)
        return false;
    ASSERT_TEXT(itemCount <= AV_MANNEQUIN_ITEMS, "itemCount <= AV_MANNEQUIN_ITEMS");
    Close(slot);
    Dress(slot, slot->position, slot->facing, appearance, itemCount, itemIds, itemValues, itemFlags);
    return true;
}

bool AvMannequinQueueCreate(unsigned number, uint32_t appearance, unsigned itemCount, const uint32_t* itemIds,
                            const uint32_t* itemValues, const uint32_t* itemFlags) {
    // Refused before the slot is touched, so the figure shown stays; the direct call asserts
    // instead.
    if (itemCount > AV_MANNEQUIN_ITEMS) {
        LogMsg(2, "Mannequin %u: %u items, at most %u", number, itemCount, AV_MANNEQUIN_ITEMS);
        return false;
    }
    Slot* slot = Get(number);
    if (!slot)
        return false;
    // A copy, since the dressing is used only after the caller's arrays may be gone.
    auto* dressing = new Dressing{appearance, itemCount, {}, {}, {}, slot->position, slot->facing};
    for (unsigned i = 0; i < itemCount; ++i) {
        dressing->ids[i] = itemIds[i];
        dressing->values[i] = itemValues[i];
        dressing->flags[i] = itemFlags[i];
    }
    Close(slot);  // the figure asked for replaces the one shown
    // Set after Close, which deletes whatever pending holds.
    slot->pending = dressing;
    return true;
}

// True from queueing until the next render, a direct create or a removal.
bool AvMannequinIsPending(unsigned number) {
    return number < s_mannequins.Count() && s_mannequins[number] && s_mannequins[number]->pending;
}

namespace avmannequin {

// Expects a closed slot: the handles are overwritten here, not released.
void Dress(Slot* slot, const CVector3& position, const CVector2& facing, uint32_t appearance, unsigned itemCount,
           const uint32_t* itemIds, const uint32_t* itemValues, const uint32_t* itemFlags) {
    // Item ids are composite ids from the server: one that is 0 or past the
    // catalogue is skipped with a line.
    uint32_t catalogue = 0;
    CompositeDataGetItems(&catalogue);
    uint32_t ids[AV_MANNEQUIN_ITEMS];
    unsigned count = 0;
    float scale = 1;
    slot->m_composite = CompositeCreatePlayer(0, 0, appearance, position, &slot->m_model, &scale);
    for (unsigned i = 0; i < itemCount; ++i) {
        if (!itemIds[i] || itemIds[i] >= catalogue) {
            LogMsg(2, "Mannequin item %u: no composite %u", i, itemIds[i]);
            continue;
        }
        CompositePlayerSetItem(slot->m_composite, itemIds[i], itemValues[i], itemFlags[i]);
        // Accepted ids are packed: items 5, 0, 9 with a catalogue of 20 give count 2 and ids 5, 9.
        ids[count++] = itemIds[i];
    }
    CArray<uint32_t> files;
    CompositeGetManifestFiles(count, ids, &files);
    if (files.Count())
        DownloadRequestFiles(files.Count(), files.Ptr(), AV_MANNEQUIN_DOWNLOAD_FLAGS);
    files.Free();
    // Without a model the items are still set and their files requested; the render pass then
    // skips the slot.
    if (slot->m_model) {
        ModelSetPositionForward(slot->m_model, position, {facing.x, facing.y, 0});
        ModelPlaySequence(slot->m_model, AV_MANNEQUIN_SEQUENCE, 0);
        ModelSetScale(slot->m_model, AV_MANNEQUIN_SCALE);
    }
}

// The dressings asked for since the last frame.
void DressPending() {
    for (Slot* slot : s_mannequins) {
        if (!slot || !slot->pending)
            continue;
        // Takes ownership, so the dressing is freed once the figure is made.
        std::unique_ptr<Dressing> d(slot->pending);
        slot->pending = nullptr;
        Dress(slot, d->position, d->facing, d->appearance, d->itemCount, d->ids, d->values, d->flags);
    }
}

}  // namespace avmannequin

// Also cancels a queued dressing, so a figure removed before the next render never appears.
void AvMannequinRemove(unsigned number) {
    if (number < s_mannequins.Count() && s_mannequins[number])
        Close(s_mannequins[number]);
}

void AvMannequinRender(const CVector3& camera, float elapsed, CArray<HGrModel>* list) {
    (void)elapsed;  // figures stand still: drawn at time 0
    // Comes first so that a figure queued since the last frame is drawn in this one.
    DressPending();
    constexpr float limitSq = AV_MANNEQUIN_DRAW_DISTANCE * AV_MANNEQUIN_DRAW_DISTANCE;
    for (Slot* slot : s_mannequins) {
        if (!slot || !slot->m_model)
            continue;
        // Squared lengths avoid a root; a figure exactly at the limit is not drawn.
        if (MathMagnitudeSq(slot->position - camera) < limitSq)
            ModelRender(slot->m_model, 0, list, 0);
    }
}

void AvMannequinShutdown() {
    // Iterates by reference so that the table entry itself becomes null.
    for (Slot*& slot : s_mannequins) {
        if (!slot)
            continue;
        Close(slot);
        ASSERT_TEXT(!slot->m_composite, "!m_composite");
        ASSERT_TEXT(!slot->m_model, "!m_model");
        delete slot;
        slot = nullptr;
    }
    s_mannequins.Free();
}

// Null as well while the dressing is still queued.
HModel AvMannequinGetModel(unsigned number) {
    return number < s_mannequins.Count() && s_mannequins[number] ? s_mannequins[number]->m_model : nullptr;
}

// ---------------------------------------------------------------- flags

void AvFlagSet(unsigned flag, const CVector2& point, uint32_t plane) {
    ASSERT_TEXT(flag < AV_FLAGS, "flag < AV_FLAGS");
    // Happens even when views are hidden: the old flag goes, no new one is made, and showing the
    // views later does not bring it back.
    AvFlagClear(flag);
    if (AvAgentsHidden())
        return;
    if (flag >= s_flagGhostArray.Count()) {
        const unsigned old = s_flagGhostArray.Count();
        s_flagGhostArray.SetCount(flag + 1);
        for (unsigned i = old; i <= flag; ++i)
            s_flagGhostArray[i] = nullptr;
    }
    CVector3 ground;
    AvMapGroundPoint(&ground, point, plane);
    char16_t path[4];
    FileMakeArchivePathId(FLAG_FILES[flag], path);
    AvGhost* ghost = AvGhostCreate(path, 0, INFINITY, ground, FLAG_GHOST_FLAGS);
    ASSERT_TEXT(ghost, "s_flagGhostArray[flag]");
    ghost->endFunction = FlagGone;
    s_flagGhostArray[flag] = ghost;
}

void AvFlagClear(unsigned flag) {
    if (flag >= s_flagGhostArray.Count() || !s_flagGhostArray[flag])
        return;
    // The entry is emptied only afterwards, so FlagGone would still find the ghost if the destroy
    // call ran it.
    AvGhostDestroy(s_flagGhostArray[flag]);
    s_flagGhostArray[flag] = nullptr;
}

void AvFlagShutdown() {
    s_flagGhostArray.Free();
}

// Null when the flag was never set, was cleared or its ghost has ended.
AvGhost* AvFlagGetGhost(unsigned flag) {
    return flag < s_flagGhostArray.Count() ? s_flagGhostArray[flag] : nullptr;
}

uint32_t AvFlagGetFile(unsigned flag) {
    ASSERT_TEXT(flag < AV_FLAGS, "flag < AV_FLAGS");
    return FLAG_FILES[flag];
}
