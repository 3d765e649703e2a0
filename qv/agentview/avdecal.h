// Ground decals: map overlays whose scale, alpha and visibility follow the
// timeline of their class, released when the class's lifetime ends.
//
// The agent views' update ages them (AvDecalUpdate); AvInit and
// AvDestroyAll start and end the module. Nothing in the client makes one
// yet: AvDecalAdd takes an overlay and the phases it should pass. Game
// thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HMapOverlay = HHandle;

// Decal flags: the phases still to pass.
enum : uint32_t {
    AV_DECAL_SHOW = 0x1,
    AV_DECAL_FADE_IN = 0x2,
    AV_DECAL_FADE_OUT = 0x4,
    AV_DECAL_SCALE = 0x8,
};
inline constexpr unsigned AV_DECAL_CLASSES = 2;

void AvDecalInit();
// Ages every decal by elapsed seconds and drives its overlay.
void AvDecalUpdate(float elapsed);
void AvDecalDestroyAll();
// The decal takes over the caller's overlay handle.
void AvDecalAdd(HMapOverlay overlay, uint32_t decalClass, uint32_t flags);

// ---- tests
unsigned AvDecalCount();
HMapOverlay AvDecalGetOverlay(unsigned index);
