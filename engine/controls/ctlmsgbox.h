// The message box (DlgMsgProc, on CtlDefDlgProc): a dialog frame showing a
// markup text, an optional picture, an optional check box and one of five
// button sets, that tells its parent which button was pressed.
//
// A box is made with FrameCreate under its owner, a style word of the
// DLG_MSG_STYLE_* bits below and, as the creation value, the coded string
// of its text (or null). It keeps no record of its own: what it knows lies
// in its style word, its children (addressed by DLG_MSG_CHILD_*) and one
// image list shared by every box. Buttons are made without labels; the
// owner sets them (DLG_MSG_MSG_SET_*_TEXT) after creation.
//
// Button sets, the first that matches wins:
//     OK and CANCEL                   OK, Cancel
//     YES and NO, with CANCEL         Yes, No, Cancel
//     YES and NO                      Yes, No
//     OK                              OK (answers Enter and Escape)
//     none of these                   Cancel (answers Enter and Escape)
//
// A button press, or a link activated in the text, closes the box
// (DlgMsgClose): the parent is notified first and may destroy the box
// itself; otherwise the box destroys itself unless it has
// DLG_MSG_STYLE_NO_DESTROY. Toggling the check box only notifies.
//
// Skinning: after creation the box asks its own class chain
// (DLG_MSG_MSG_GET_SKIN) for a procedure to lay over each button and one
// for the text; a game class over DlgMsgProc answers it.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    DLG_MSG_STYLE_BTN_CANCEL = 0x1000,
    DLG_MSG_STYLE_BTN_CHECK = 0x2000,
    DLG_MSG_STYLE_BTN_NO = 0x4000,
    DLG_MSG_STYLE_BTN_OK = 0x8000,
    DLG_MSG_STYLE_BTN_YES = 0x10000,
    DLG_MSG_STYLE_IMAGE_2 = 0x20000,
    DLG_MSG_STYLE_IMAGE_1 = 0x40000,
    DLG_MSG_STYLE_IMAGE_0 = 0x80000,
    DLG_MSG_STYLE_NO_DESTROY = 0x100000,
    DLG_MSG_STYLE_WIDE = 0x400000,  // measured 560 wide instead of 360
};

enum : uint32_t {
    DLG_MSG_CHILD_IMAGE = 0,
    DLG_MSG_CHILD_TEXT = 1,
    DLG_MSG_CHILD_BTN_CANCEL = 2,
    DLG_MSG_CHILD_BTN_CHECK = 3,
    DLG_MSG_CHILD_BTN_NO = 4,
    DLG_MSG_CHILD_BTN_OK = 5,
    DLG_MSG_CHILD_BTN_YES = 6,
};

enum : uint32_t {
    DLG_MSG_NOTIFY_LINK = FRAME_NOTIFY_EX,  // data: the link's value
    DLG_MSG_NOTIFY_CANCEL = FRAME_NOTIFY_EX + 1,
    DLG_MSG_NOTIFY_CHECK = FRAME_NOTIFY_EX + 2,  // data: 1 checked, 0 cleared
    DLG_MSG_NOTIFY_NO = FRAME_NOTIFY_EX + 3,
    DLG_MSG_NOTIFY_OK = FRAME_NOTIFY_EX + 4,
    DLG_MSG_NOTIFY_YES = FRAME_NOTIFY_EX + 5,
};

// DLG_MSG_MSG_GET_SKIN's output: procedures to lay over the buttons (the
// check box included) and over the text; null for none.
struct DlgMsgSkin {
    FrameProc buttonProc;
    FrameProc textProc;
};

enum : uint32_t {
    DLG_MSG_MSG_GET_SKIN = 70,        // out: DlgMsgSkin, answered by a class above
    DLG_MSG_MSG_GET_CHECKED = 71,     // out: uintptr_t
    DLG_MSG_MSG_SET_TEXT = 72,        // msg: coded string
    DLG_MSG_MSG_SET_CANCEL_TEXT = 73,  // msg: coded string
    DLG_MSG_MSG_SET_CHECKED = 74,     // msg: the flag itself
    DLG_MSG_MSG_SET_CHECK_TEXT = 75,
    DLG_MSG_MSG_SET_NO_TEXT = 76,
    DLG_MSG_MSG_SET_OK_TEXT = 77,
    DLG_MSG_MSG_SET_YES_TEXT = 78,
    DLG_MSG_MSG_SET_IMAGE = 79,       // msg: CtlPicture, for the picture child
};

int DlgMsgProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Replaces the image list the boxes' pictures come from (the box holds a
// reference of its own); released at the exit of the event context that
// set it.
void DlgMsgSetImageList(HFrameImageList imageList);
void DlgMsgReleaseImageList();
// Notifies the box's parent, then destroys the box unless the parent did or
// the box has DLG_MSG_STYLE_NO_DESTROY.
void DlgMsgClose(uint32_t boxId, uint32_t notifyId, uintptr_t value);
