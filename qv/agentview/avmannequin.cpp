#include "qv/agentview/avmannequin.h"

#include <cmath>
#include <iterator>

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

struct Slot {
    CVector2 facing = {1, 0};
    CVector3 position = {0, 0, 0};
    HCompositePlayer m_composite = nullptr;
    HModel m_model = nullptr;
};

CArray<Slot*> s_mannequins;

constexpr uint32_t FLAG_FILES[AV_FLAGS] = {254690, 254695, 254696, 254697, 254695, 254695, 254695, 254695};
constexpr uint32_t FLAG_GHOST_FLAGS = GHOST_FLAG_NO_PRELOAD;

CArray<AvGhost*> s_flagGhostArray;

void Close(Slot* slot) {
    HandleCloseSafe(slot->m_composite);
    HandleCloseSafe(slot->m_model);
    slot->m_composite = nullptr;
    slot->m_model = nullptr;
}

// The slot of a figure number, made on first use; none (logged) for a
// number past the figures.
Slot* Get(unsigned number) {
    if (number >= AV_MANNEQUINS) {
        LogMsg(2, "Mannequin %u is past the %u figures", number, AV_MANNEQUINS);
        return nullptr;
    }
    if (number >= s_mannequins.Count()) {
        const unsigned old = s_mannequins.Count();
        s_mannequins.SetCount(number + 1);
        for (unsigned i = old; i <= number; ++i)
            s_mannequins[i] = nullptr;
    }
    if (!s_mannequins[number])
        s_mannequins[number] = new Slot;
    return s_mannequins[number];
}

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

bool AvMannequinCreate(unsigned number, uint32_t appearance, unsigned itemCount, const uint32_t* itemIds,
                       const uint32_t* itemValues, const uint32_t* itemFlags) {
    Slot* slot = Get(number);
    if (!slot)
        return false;
    Close(slot);
    float scale = 1;
    slot->m_composite = CompositeCreatePlayer(0, 0, appearance, slot->position, &slot->m_model, &scale);
    for (unsigned i = 0; i < itemCount; ++i)
        CompositePlayerSetItem(slot->m_composite, itemIds[i], itemValues[i], itemFlags[i]);
    CArray<uint32_t> files;
    CompositeGetManifestFiles(itemCount, itemIds, &files);
    if (files.Count())
        DownloadRequestFiles(files.Count(), files.Ptr(), AV_MANNEQUIN_DOWNLOAD_FLAGS);
    files.Free();
    if (slot->m_model) {
        ModelSetPositionForward(slot->m_model, slot->position, {slot->facing.x, slot->facing.y, 0});
        ModelPlaySequence(slot->m_model, AV_MANNEQUIN_SEQUENCE, 0);
        ModelSetScale(slot->m_model, AV_MANNEQUIN_SCALE);
    }
    return true;
}

void AvMannequinRemove(unsigned number) {
    if (number < s_mannequins.Count() && s_mannequins[number])
        Close(s_mannequins[number]);
}

void AvMannequinRender(const CVector3& camera, float elapsed, CArray<HGrModel>* list) {
    (void)elapsed;  // figures stand still: drawn at time 0
    constexpr float limitSq = AV_MANNEQUIN_DRAW_DISTANCE * AV_MANNEQUIN_DRAW_DISTANCE;
    for (Slot* slot : s_mannequins) {
        if (!slot || !slot->m_model)
            continue;
        if (MathMagnitudeSq(slot->position - camera) < limitSq)
            ModelRender(slot->m_model, 0, list, 0);
    }
}

void AvMannequinShutdown() {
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

HModel AvMannequinGetModel(unsigned number) {
    return number < s_mannequins.Count() && s_mannequins[number] ? s_mannequins[number]->m_model : nullptr;
}

// ---------------------------------------------------------------- flags

void AvFlagSet(unsigned flag, const CVector2& point, uint32_t plane) {
    ASSERT_TEXT(flag < AV_FLAGS, "flag < AV_FLAGS");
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
    AvGhostDestroy(s_flagGhostArray[flag]);
    s_flagGhostArray[flag] = nullptr;
}

void AvFlagShutdown() {
    s_flagGhostArray.Free();
}

AvGhost* AvFlagGetGhost(unsigned flag) {
    return flag < s_flagGhostArray.Count() ? s_flagGhostArray[flag] : nullptr;
}

uint32_t AvFlagGetFile(unsigned flag) {
    ASSERT_TEXT(flag < AV_FLAGS, "flag < AV_FLAGS");
    return FLAG_FILES[flag];
}
