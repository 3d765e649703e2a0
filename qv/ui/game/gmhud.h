// The game view's HUD: the children that stay for the whole stay on a
// map, each under a fixed child code and frame name, chosen at creation
// for an observer or a player, and the customization that places them
// (and hides them) from their window preferences. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct UiMsgCustomizeQuery;

// An observer's HUD (the automatic camera, the observed parties) or the
// player's (GmViewCreatePlayerHud), then both's: the blurb queue, chat,
// damage monitor, district chooser (outposts with a district), download
// status, clock, the auxiliary bag's dialog (outposts where the bag is
// there), mission status, notices, performance figures (`perf`), skill
// monitor, start-menu bar and target.
void GmViewCreateHud(uint32_t viewId);
// The NPC dialogue queues, bundle, compass, effects, hints, progress, the
// skill bar with its warm-up and upkeep, the two stat bars, the trade
// button (hidden until a trade partner is selected) and the weapon bar.
void GmViewCreatePlayerHud(uint32_t viewId);

// The customizable children: 9 for an observer, 26 for a player, each a
// code, a flag (GMVIEW_HUD_ALWAYS_SHOWN) and a window preference; the
// customization page's handles start at code 135.
inline constexpr uint32_t GMVIEW_HUD_ALWAYS_SHOWN = 1;
inline constexpr uint32_t GMVIEW_HUD_OBSERVER_ENTRIES = 9;
inline constexpr uint32_t GMVIEW_HUD_PLAYER_ENTRIES = 26;
inline constexpr uint32_t GMVIEW_HUD_HANDLE_CODE = 135;
void GmViewGetHudCustomization(uint32_t viewId, UiMsgCustomizeQuery* out);
// The entry's child takes the placement its window preference keeps (a
// preference never moved leaves the form's), and shows as the entry's flag
// or the preference's visibility says.
void GmViewApplyHudPlacement(uint32_t viewId, uint32_t index);
void GmViewApplyHudPlacements(uint32_t viewId);
// A window preference changed: the entry that keeps it is placed again.
void GmViewOnWindowPrefChanged(uint32_t viewId, unsigned pref);

// Windows of the view's own that stand as least forms (gmwindow.h) until
// they are built: the performance figures (child 7) and the help guide
// (dialog row 16).
int GmPerfProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmHelpGuideProc(const FrameMsgHdr* hdr, void* msg, void* out);
