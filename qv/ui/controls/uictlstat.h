// A one-line statistic: a name on the left (highlighted text) and its value
// in a small framed box on the right, as the attribute and character windows
// show them; and three small looks the windows push on engine classes.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    UI_CTL_STAT_MSG_SET_NAME = 70,   // msg: the coded name (asserted present)
    UI_CTL_STAT_MSG_SET_TEXT = 71,   // msg: the value as a coded text (asserted present)
    UI_CTL_STAT_MSG_SET_VALUE = 72,  // msg: a signed 32-bit number as the value itself
};
enum : uint32_t { UI_CTL_STAT_CHILD_NAME = 0, UI_CTL_STAT_CHILD_VALUE = 1 };

int UiCtlStatProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The value box: a text (white, flags 64) on the framed background with
// insets {6, 2, 6, 4}, at least 23 wide however short its text.
int UiCtlStatValueProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlStatValueBackgroundProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A text (base CtlTextProc) in text style 3.
int UiCtlNoteTextProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Pushed on a window: a title bar (art 134732) across its top edge that
// rises 12 above it, with the frame's title in it; 20 taken off the top.
int UiCtlTitledPanelProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A compact framed button captioned "+", 16 wider than its caption needs.
int UiCtlPlusBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
