// The placement handle (UiCtlPlaceProc): while the player customises the
// interface, a frame laid exactly over one in-game window, its sibling
// (both children of one parent; the handle finds it by child code). It
// outlines the window, shows its title and, with the key focus, eight
// resize grips; the frame system moves and sizes the handle by its grips
// and caption and the window follows. At the end of each move or resize
// (and at each arrow key) the window's placement is stored in its window
// preference.
//
// The handle sits over the window whenever the window has a size; until
// then, and after the window's preference changed, it waits and realigns
// on the next tick. UI_MSG_CUSTOMIZE_MODE shows or hides it and
// UI_MSG_CUSTOMIZE_CLOSE destroys it.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t UI_MSG_CUSTOMIZE_MODE = 0x10000175;   // msg: uint32_t*, 1 or 0
inline constexpr uint32_t UI_MSG_CUSTOMIZE_CLOSE = 0x10000174;  // no record

// The creation value: the window's child code in the shared parent and
// its window preference.
struct UiCtlPlaceCreate {
    uint32_t childCode;
    unsigned pref;
};

// Outline colours: with the key focus, while the mouse tracks a part of
// the handle, and otherwise.
enum : uint32_t {
    UI_CTL_PLACE_COLOR_FOCUS = 0xFFFFFF00,
    UI_CTL_PLACE_COLOR_TRACKED = 0xFFFFFFFF,
    UI_CTL_PLACE_COLOR_IDLE = 0xFFC8C8C8,
};
// A window whose style has NO_CENTRE is anchored to its nearer edges even
// when it stands in the middle of its parent.
inline constexpr uint32_t UI_CTL_PLACE_WINDOW_NO_CENTRE = 0x800;

int UiCtlPlaceProc(const FrameMsgHdr* hdr, void* msg, void* out);
