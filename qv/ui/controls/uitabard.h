// The tabard emblem registry: every distinct tabard (an emblem's colour,
// its look flags and the guild emblem block) is registered once under a
// small id and shared, with a reference count, by all the tabard controls
// that show it. Id 0 means "no emblem" and is never given; a freed id is
// reused, the last freed first, before the id table grows. Built by the
// client's start-up list, destroyed at exit. Game thread only.
#pragma once

#include <cstdint>

#include "qv/guild/guildcli.h"

inline constexpr uint32_t UI_TABARD_NO_EMBLEM = 0x1;     // no emblem block given
inline constexpr uint32_t UI_TABARD_LOW_RES = 0x2;       // the control's frame style 0x2000
inline constexpr uint32_t UI_TABARD_OVERLAID = 0x4;      // the control's frame style 0x4000

// Compared and hashed as its 36 bytes: colour, flags, emblem block.
struct UiTabardDesc {
    uint32_t colour;
    uint32_t flags;
    GuildEmblem emblem;  // zero without an emblem
};
inline constexpr unsigned UI_TABARD_DESC_BYTES = 36;

void UiTabardStartup();
// The descriptor's id with one more reference (registered when new).
uint32_t UiTabardAcquire(const UiTabardDesc& desc);
// Drops one reference; the last one frees the id.
void UiTabardRelease(uint32_t id);
// The registered descriptor of an id; null for a free or unknown id.
const UiTabardDesc* UiTabardGet(uint32_t id);
unsigned UiTabardGetRefCount(uint32_t id);
