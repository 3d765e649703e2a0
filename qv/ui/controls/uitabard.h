// The tabard emblem registry: every distinct tabard (an emblem's colour,
// its look flags and the guild emblem block) is registered once under a
// small id and shared, with a reference count, by all the tabard controls
// that show it. Id 0 means "no emblem" and is never given; a freed id is
// reused, the last freed first, before the id table grows. Built by the
// client's start-up list, destroyed at exit. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "qv/guild/guildcli.h"

struct FrameMsgHdr;
using HGrMaterial = HHandle;

inline constexpr uint32_t UI_TABARD_NO_EMBLEM = 0x1;     // no emblem block given
inline constexpr uint32_t UI_TABARD_LOW_RES = 0x2;       // the control's frame style 0x2000
inline constexpr uint32_t UI_TABARD_OVERLAID = 0x4;      // the control's frame style 0x4000

// Compared and hashed as its 36 bytes: colour, flags, emblem block.
// (Low resolution and the overlay decide how the material is built.)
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
// The material a tabard is drawn with, built once for its entry: the
// emblem texture (resolution 1, or 0 at low resolution) drawn with the
// colour, and with UI_TABARD_OVERLAID the overlay art over it in one pass
// when the device takes it, else as a second layer. A reference the caller
// releases; null for a free or unknown id.
HGrMaterial UiTabardGetMaterial(uint32_t id);

// The tabard control: a guild's emblem on a tabard, drawn 1:2 and centred
// on content layer 5, at most 64 x 128. Its create parameter (or null) and
// UI_TABARD_MSG_SHOW take a UiTabardParam; with frame style
// UI_TABARD_STYLE_OWN_GUILD it shows the player's own guild's emblem and
// follows UI_MSG_GUILD_EMBLEM_CHANGED. Transparent to the mouse.
struct UiTabardParam {
    uint32_t colour;
    const GuildEmblem* emblem;  // null: the colour alone
};
inline constexpr uint32_t UI_TABARD_MSG_SHOW = 70;
inline constexpr uint32_t UI_MSG_GUILD_EMBLEM_CHANGED = 0x100000DE;
inline constexpr uint32_t UI_TABARD_STYLE_OWN_GUILD = 0x1000;
inline constexpr uint32_t UI_TABARD_STYLE_LOW_RES = 0x2000;
inline constexpr uint32_t UI_TABARD_STYLE_OVERLAID = 0x4000;
inline constexpr uint32_t UI_TABARD_OVERLAY_FILE = 107270;
int UiTabardProc(const FrameMsgHdr* hdr, void* msg, void* out);
