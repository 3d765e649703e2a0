// The panel that asks the user to log in again, shown (frame style 128) in
// place of a list that needs a fresh login: text 484 over a button 485.
// The button opens the login dialog as the panel's child 2 and stays
// disabled while the dialog is up; a cancelled dialog enables it again.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_REAUTH_CHILD_BUTTON = 0,
    UI_REAUTH_CHILD_TEXT = 1,
    UI_REAUTH_CHILD_LOGIN = 2,
};
enum : uint32_t {
    UI_REAUTH_TEXT = 484,
    UI_REAUTH_TEXT_BUTTON = 485,
};

int UiReauthProc(const FrameMsgHdr* hdr, void* msg, void* out);
