// The shared dialogs of the screens outside the game: the standard notice
// (a message box with OK), the OK/Cancel confirmation and the error dialog,
// whose text is chosen by the error's source (its kind), its code and the
// data of the failed request, and ends with a three-digit error code and,
// where known, the server address. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"

struct FrameMsgHdr;

// Dialog frame styles (UiCreateDialog).
enum : uint32_t {
    UI_DIALOG_STYLE = 0xa0,
    UI_DIALOG_STYLE_NET = 0x80,
    UI_DIALOG_STYLE_NO_IMAGE = 0x1000,
    UI_DIALOG_STYLE_WIDE = 0x2000,
};

// What the dialogs tell their parent.
enum : uint32_t {
    UI_DIALOG_NOTIFY_OK = 6,         // the notice's OK; the confirmation's Cancel
    UI_DIALOG_NOTIFY_CONFIRM = 7,    // the confirmation's OK
};

inline constexpr uint32_t UI_DIALOG_CHILD_MESSAGE = 0;

// The data of a failed operation that the texts may use. Which fields a kind
// reads is its own; the rest stay zero. The text comes from outside and is
// read within textChars only.
struct UiErrorRecord {
    int32_t code;
    uint32_t subCode;          // portal errors: the second word
    const char16_t* text;      // not necessarily terminated
    size_t textChars;
    SocketAddr address;        // all zero: none
    int32_t region;
    int16_t detail0;           // the detail block: signed, unsigned, unsigned, signed
    uint16_t detail1;
    uint16_t detail2;
    int16_t detail3;
    uint32_t suspensionMinutes;
    uint32_t suspensionReason;
    int32_t altText;           // travel results: the alternate text of code 19
};

// Error kinds with texts of their own.
enum : uint32_t {
    UI_ERROR_KIND_ACCOUNT = 13,
    UI_ERROR_KIND_LOGIN = 14,
    UI_ERROR_KIND_CHAR = 16,
    UI_ERROR_KIND_CHAR_NAME = 18,
    UI_ERROR_KIND_GAME = 22,
    UI_ERROR_KIND_TRAVEL = 29,
    UI_ERROR_KIND_CONNECT = 30,
    UI_ERROR_KIND_REGION = 35,
    UI_ERROR_KIND_NET = 37,
    UI_ERROR_KIND_PORTAL_A = 55,
    UI_ERROR_KIND_PORTAL_B = 59,
    UI_ERROR_KIND_PORTAL_C = 60,
    UI_ERROR_KIND_STORE = 203,
};

uint32_t UiCreateDialog(uint32_t parentId, uint32_t childCode, const char16_t* codedText, bool noImage,
                        bool wide);
uint32_t UiShowError(uint32_t parentId, uint32_t childCode, uint32_t kind, const UiErrorRecord* record);
uint32_t UiShowErrorCode(uint32_t parentId, uint32_t childCode, int32_t errorCode);
uint32_t UiShowNetError(uint32_t parentId, uint32_t childCode, int32_t errorCode, uint32_t value);
uint32_t UiCreateErrorDialog(uint32_t parentId, uint32_t childCode, const char16_t* codedText,
                             int32_t errorCode);

// The coded text of an error; *errorCode is the code the dialog shows.
const char16_t* UiErrorGetText(uint32_t kind, const UiErrorRecord* record, int32_t* errorCode);
// The text of a code alone; clears *addressShown when given.
const char16_t* UiErrorGetCodeText(int32_t errorCode, bool* addressShown = nullptr);
const char16_t* UiErrorGetSuspensionText(uint32_t minutes, uint32_t reason);
// The portal sub-code's text id; 0 when it has none.
uint32_t UiErrorPortalTextId(uint32_t subCode);

// The login dialog of error 14: the re-authentication dialog
// (ActDlgAuthProc) asking for the password again; its login completing
// notifies the parent with 7, its cancel with 6.
uint32_t UiCreateLoginDialog(uint32_t parentId, uint32_t childCode);
int UiLoginDialogProc(const FrameMsgHdr* hdr, void* msg, void* out);

int UiDialogProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiConfirmDialogProc(const FrameMsgHdr* hdr, void* msg, void* out);

// Where the saved reconnect record's server address comes from (tests
// replace it; null restores the mission client's).
void UiErrorSetReconnectAddressProc(void (*proc)(SocketAddr* out));
