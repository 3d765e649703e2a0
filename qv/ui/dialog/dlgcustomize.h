// The options dialog's interface customisation page (in the game only).
// While it is shown every customisable window of the in-game view wears a
// placement handle (qv/ui/controls/uictlplace.h) by which the player moves
// and sizes it; the page lists the windows with a box each that shows or
// hides them, and two buttons put every window back at its default
// placement (Reset All) or as it was when the page opened (Undo). Window
// placements and visibility are window preferences, changed at once.
//
// The windows come from the in-game view: the page broadcasts
// UI_MSG_CUSTOMIZE_QUERY with a zeroed record, which the view fills. With
// no answer the page shows its buttons over an empty list. Closing the
// page broadcasts UI_MSG_CUSTOMIZE_CLOSE, which ends the handles.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "qv/ui/controls/uictlplace.h"

struct FrameMsgHdr;

// The view's answer: its frame (the handles' parent), the windows' child
// codes, flags and window preferences (count each), and the first child
// code the handles may take (one each, in order).
struct UiMsgCustomizeQuery {
    uint32_t parent;
    uint32_t count;
    const uint32_t* codes;
    const uint32_t* flags;
    const unsigned* prefs;
    uint32_t firstCode;
};
inline constexpr uint32_t UI_MSG_CUSTOMIZE_QUERY = 0x10000169;  // msg: UiMsgCustomizeQuery*
inline constexpr uint32_t DLG_CUSTOMIZE_FLAG_NO_BOX = 0x1;       // a handle but no box

enum : uint32_t {
    DLG_CUSTOMIZE_CHILD_RESET = 0,
    DLG_CUSTOMIZE_CHILD_UNDO = 1,
    DLG_CUSTOMIZE_CHILD_MOVE_TEXT = 2,
    DLG_CUSTOMIZE_CHILD_HIDE_TEXT = 3,
    DLG_CUSTOMIZE_CHILD_HEADER = 4,
    DLG_CUSTOMIZE_CHILD_LIST = 5,
};

int DlgCustomizeProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The list of boxes, the view's page; its creation value is the query
// record (required). Each box's child code is its window preference.
int DlgCustomizeListProc(const FrameMsgHdr* hdr, void* msg, void* out);
