// The reconnect dialog "DlgReconnect": offered by the game UI frame when
// the game connection ended and a saved reconnect record names the
// character. A message with an icon and Yes and No; with the countdown
// flag, a timer text counts 00:03, 00:02, 00:01 and Yes stays disabled
// until it reaches 0. Yes notifies the parent with 6, No with 7; the parent
// destroys the dialog. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

struct DlgReconnectParam {  // the create value
    int32_t countdown;          // non-zero: Yes waits three seconds
    const char16_t* codedText;  // the message
};

enum : uint32_t {
    DLG_RECONNECT_CHILD_ICON = 0,     // "ImgIcon"
    DLG_RECONNECT_CHILD_MESSAGE = 1,  // "TxtMessage"
    DLG_RECONNECT_CHILD_TIMER = 2,    // "TxtTimer", only while counting down
    DLG_RECONNECT_CHILD_YES = 3,      // "BtnYes"
    DLG_RECONNECT_CHILD_NO = 4,       // "BtnNo"
};
enum : uint32_t {
    DLG_RECONNECT_NOTIFY_YES = 6,
    DLG_RECONNECT_NOTIFY_NO = 7,
};
inline constexpr uint32_t DLG_RECONNECT_ICON_FILE_ID = 144535;
inline constexpr int DLG_RECONNECT_COUNTDOWN = -3;

int DlgReconnectProc(const FrameMsgHdr* hdr, void* msg, void* out);
