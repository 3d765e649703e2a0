// The hide-interface switch: a check box (the game's button with the
// check-box style) labelled with text 50513. While it is checked, one second
// after the last input it counts ten seconds down in its own text ("Hide
// interface 00:10" ... "00:01") and then hides the interface and the mouse
// cursor (one hide request each); any key, mouse button or mouse movement
// shows them again and restarts the wait. Unchecking it (by the user or
// with CTLBTN_MSG_SET_CHECKED 0) or destroying it gives back what it hid.
// One control lives at a time: a new one destroys the frame of the older.
//
// UiCtlHoverFadeProc, pushed on such a control, keeps it at 0.7 opacity and
// fades it to 1.0 in 0.2 s while the pointer is over it or a frame inside
// it, and back as it leaves. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct EventHdr;

inline constexpr uint32_t UI_CTL_HIDE_UI_TEXT = 50513;
inline constexpr int UI_CTL_HIDE_UI_COUNTDOWN = 10;  // seconds
inline constexpr float UI_CTL_HIDE_UI_DELAY = 1.0f;  // seconds without input before it

int UiCtlHideUiProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiCtlHoverFadeProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The input handler for the key-down, button-down and mouse-move events.
void UiCtlHideUiOnInput(const EventHdr* hdr, const void* data);
// How the control listens to those events (registers or removes the
// handler for the three); tests give their own, null restores the event
// system's.
using UiCtlHideUiListen = void (*)(void (*handler)(const EventHdr*, const void*), bool on);
void UiCtlHideUiSetListen(UiCtlHideUiListen listen);
