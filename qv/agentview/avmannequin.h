// Display figures and compass flags: decoration that belongs to no agent.
//
// Mannequins are up to AV_MANNEQUINS numbered character figures dressed from
// an appearance and an item list (costumes or armour on display, on the
// character client's message); the agent views' render draws those within
// AV_MANNEQUIN_DRAW_DISTANCE of the camera. Flags are AV_FLAGS numbered
// marker models on the ground (the compass window places them), endless
// ghosts that draw themselves. Both start empty with the map and go with
// it. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HModel = HHandle;
using HGrModel = HHandle;
struct AvGhost;

inline constexpr unsigned AV_MANNEQUINS = 64;
inline constexpr float AV_MANNEQUIN_DRAW_DISTANCE = 5000.0f;
inline constexpr uint32_t AV_MANNEQUIN_SEQUENCE = 0x8985fc38;
inline constexpr float AV_MANNEQUIN_SCALE = 2.5f;
inline constexpr uint32_t AV_MANNEQUIN_DOWNLOAD_FLAGS = 16;
inline constexpr unsigned AV_MANNEQUIN_ITEMS = 5;  // items the server's figure message carries
inline constexpr unsigned AV_FLAGS = 8;

// Numbers come from the server: one past the figures is logged and
// ignored (false).
bool AvMannequinPlace(unsigned number, const CVector3& position, const CVector2& facing);
// At most AV_MANNEQUIN_ITEMS items.
bool AvMannequinCreate(unsigned number, uint32_t appearance, unsigned itemCount, const uint32_t* itemIds,
                       const uint32_t* itemValues, const uint32_t* itemFlags);
// The server's dressing: made on the next AvMannequinRender, at the place
// the figure had when asked; more than AV_MANNEQUIN_ITEMS items, or a
// number past the figures, is logged and ignored (false). Item ids that
// are 0 or past the composite catalogue are skipped with a line.
bool AvMannequinQueueCreate(unsigned number, uint32_t appearance, unsigned itemCount, const uint32_t* itemIds,
                            const uint32_t* itemValues, const uint32_t* itemFlags);
bool AvMannequinIsPending(unsigned number);
void AvMannequinRemove(unsigned number);
void AvMannequinRender(const CVector3& camera, float elapsed, CArray<HGrModel>* list);
void AvMannequinShutdown();
// The figure's model, none without one.
HModel AvMannequinGetModel(unsigned number);

// Flag numbers are the caller's: past AV_FLAGS asserts "flag < AV_FLAGS".
void AvFlagSet(unsigned flag, const CVector2& point, uint32_t plane);
void AvFlagClear(unsigned flag);
void AvFlagShutdown();
// The flag's ghost, none without one.
AvGhost* AvFlagGetGhost(unsigned flag);
// The archive file of each flag's model.
uint32_t AvFlagGetFile(unsigned flag);
