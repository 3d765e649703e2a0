// The key bindings page of the options dialog (in the game only): the
// player picks a command, presses a key in the capture box and assigns it;
// the keys bound to the command are listed and can be removed; the whole
// map goes back to the defaults or to the map the page opened with. Each
// change is stored at once in the key-map preference, which the frame
// system's key remapping follows, so the game answers the new key at once.
//
// A key carries at most one command; a command may have several keys. A
// key whose word is the key itself, or the no-default code, is unbound.
// One page exists at a time. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    DLG_KEY_CHILD_HEADER = 0,
    DLG_KEY_CHILD_COMMANDS_LABEL = 1,
    DLG_KEY_CHILD_COMMANDS = 2,  // a view holding the selectable list
    DLG_KEY_CHILD_HELP = 3,
    DLG_KEY_CHILD_BOUND_LABEL = 4,
    DLG_KEY_CHILD_BOUND = 5,
    DLG_KEY_CHILD_CAPTURE_LABEL = 6,
    DLG_KEY_CHILD_STATE = 7,
    DLG_KEY_CHILD_CAPTURE = 8,
    DLG_KEY_CHILD_ASSIGN = 9,
    DLG_KEY_CHILD_REMOVE = 10,
    DLG_KEY_CHILD_DEFAULTS = 11,
    DLG_KEY_CHILD_UNDO = 12,
};
// The capture box tells its parent of the key it holds (data: the key code,
// -1 for none).
inline constexpr uint32_t DLG_KEY_NOTIFY_CAPTURED = 12;

int DlgKeyProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The capture box (over the game's edit box): typed characters never
// enter it; a key pressed shows its name and is reported.
int DlgKeyCaptureProc(const FrameMsgHdr* hdr, void* msg, void* out);
