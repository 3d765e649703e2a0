// The options dialog "Options": the build line and five tabbed pages
// (general, graphics, sound in scrolling views; key bindings and interface
// customisation plain). The UI root makes it on the options command with
// the dialog look and its title. Outside the game (style 0x1000) the last
// two tabs are there but disabled. The page shown last is remembered for
// the program's run, except when the dialog was opened directly at the
// customisation page (style 0x2000); the customisation mode follows the
// shown page (UI message 0x10000175 {1 on page 4, else 0}). Where the user
// leaves it after a move or a resize is kept in window preference 69 (in
// the game) or 70 (outside it), as distances from the parent's left and
// top edges, and restored when it opens.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "qv/ui/controls/uictlplace.h"

struct FrameMsgHdr;

enum : uint32_t {
    DLG_OPTIONS_STYLE_PREGAME = 0x1000,    // outside the game
    DLG_OPTIONS_STYLE_CUSTOMIZE = 0x2000,  // opened at the customisation page
};
enum : uint32_t {
    DLG_OPTIONS_CHILD_BUILD = 0,
    DLG_OPTIONS_CHILD_PAGES = 1,
};
enum : uint32_t {
    DLG_OPTIONS_PAGE_GENERAL,
    DLG_OPTIONS_PAGE_GRAPHICS,
    DLG_OPTIONS_PAGE_SOUND,
    DLG_OPTIONS_PAGE_KEYS,
    DLG_OPTIONS_PAGE_CUSTOMIZE,
    DLG_OPTIONS_PAGES
};
inline constexpr uint32_t DLG_OPTIONS_TEXT_BUILD = 1346;
// The window preferences of its place.
enum : unsigned {
    DLG_OPTIONS_PREF_GAME = 69,
    DLG_OPTIONS_PREF_PREGAME = 70,
};

int DlgOptionsProc(const FrameMsgHdr* hdr, void* msg, void* out);
