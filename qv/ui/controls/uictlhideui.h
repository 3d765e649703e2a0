// The hide-interface switch and the hover fade pushed on it, as least
// forms until their control is built: UiCtlHideUiProc is a check box (the
// game's button with the check-box style) labelled with text 50513, which
// reports checked and unchecked to its parent; UiCtlHoverFadeProc passes
// everything on. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t UI_CTL_HIDE_UI_TEXT = 50513;

int UiCtlHideUiProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiCtlHoverFadeProc(const FrameMsgHdr* hdr, void* msg, void* out);
