// The game's edit boxes: the look laid over the engine's edit control
// (engine/controls/ctledit.h, which does all the editing and its limits),
// the auto-complete list under it, the input-method candidate and reading
// windows, and the labelled edit field.
//
// Windows create their text boxes with UiCtlEditProc or
// UiCtlEditAutoCompleteProc as the frame procedure; the engine's styles
// and control messages choose what the box accepts. Both push the look
// class UiCtlEditBoxProc on create: the edit art by focus (the unfocused
// art while read-only), caret and selection in their colours, the text in
// 0xFFF0F0F0 (0xFFA0A0A0 while disabled), insets {6, 3, 6, 3}, the Caps
// Lock warning of a password box as text 42 in a tip, and the game's
// input-method windows and scroll bar.
//
// The input-method indicator (an edit box holding the key focus, with an
// input-method language) shows one of 24 images by the desktop's input
// method as the event system reports it: 0 closed, the language 1-4 while
// open, 5-15 the traditional Chinese modes 1-11, 16-23 the simplified
// modes 1-8. A state outside those (a mode past them, or a mode for
// another language) shows none and is logged once.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

using CtlMsgHdr = FrameMsgHdr;

inline constexpr uint32_t UI_CTL_EDIT_TEXT_CAPS_LOCK = 42;

int UiCtlEditProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlEditAutoCompleteProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlEditBoxProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The auto-complete list (over UiCtlViewProc) on its art, which is turned
// upside down, with the insets' top and bottom swapped, while the list
// hangs below its edit box.
int UiCtlAutoCompleteListProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Whether the frame's vertical centre lies below its parent's (equal: no).
bool UiCtlAutoCompleteListIsBelow(uint32_t frameId);

// The input-method candidate window and its parts, and the reading window.
int UiCtlImeCandProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeCandNextProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeCandPrevProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeCandBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeCandEntryProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeCandPageProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlImeReadingProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The labelled edit field: a caption (child 1, a markup text transparent
// to the mouse) at the left, centred on the height of a game edit box
// (child 0) that fills the rest of the row half a font height further on.
// The create value points to a UiCtlLabelEditParam (read on create only).
// The field takes the edit box's control messages (70-81) and raises its
// notifications 6-11 as its own; UI_CTL_LABEL_EDIT_MSG_LABEL_SIZE gives the
// caption's natural size (pages line several fields up by it) and
// UI_CTL_LABEL_EDIT_MSG_LABEL_COLOR the caption's text colour. Disabling
// the field disables the edit box.
struct UiCtlLabelEditParam {
    uint32_t editStyles;       // 0x300 is added
    const char16_t* caption;   // coded text
};
enum : uint32_t {
    UI_CTL_LABEL_EDIT_CHILD_EDIT = 0,
    UI_CTL_LABEL_EDIT_CHILD_CAPTION = 1,
};
enum : uint32_t {
    UI_CTL_LABEL_EDIT_MSG_LABEL_SIZE = 82,   // out: FrameSize
    UI_CTL_LABEL_EDIT_MSG_LABEL_COLOR = 83,  // msg: const uint32_t*, ARGB
};
int UiCtlLabelEditProc(const CtlMsgHdr* hdr, void* msg, void* out);
FrameSize UiCtlLabelEditGetLabelSize(uint32_t frameId);
