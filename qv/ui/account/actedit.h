// The account edit window (ActEditProc) and the concise skill description
// offer (ActDlgConciseOfferProc), both children of the game UI frame.
//
// The edit window is a paged window (actpage.h) of 24 states, created with
// none current: its choice page follows the account type of the login
// reply (4 and 13: state 19; 8: 21; 9: 18; any other type: 15), or in
// password reset mode (window style 0x2000) the reset notice of state 13.
// Its choice buttons set the way on; Next opens the account management web
// page (URL 17) for the changes made there (forward links 2 and 4 to 10)
// and moves to the web notice pages (3 password, 11 e-mail) for the
// others. Cancel (child 7) is shown in every state: it fades the window out
// and tells the parent 6, which shows the pregame again.
//
// The offer shows one example skill described both ways and asks which the
// player prefers: either answer stores it in flag preference 50 (1
// concise), clears flag preference 37 (the offer is made no more), tells
// the parent 6 (concise) or 7 (full) and closes the dialog.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

int ActEditProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActEditWebPageProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgConciseOfferProc(const FrameMsgHdr* hdr, void* msg, void* out);

inline constexpr uint32_t ACT_EDIT_STATES = 24;
inline constexpr uint32_t ACT_EDIT_STYLE_RESET = 0x2000;
enum : uint32_t {
    ACT_EDIT_STATE_PASSWORD = 3,
    ACT_EDIT_STATE_EMAIL = 11,
    ACT_EDIT_STATE_RESET = 13,
    ACT_EDIT_STATE_DEFAULT = 15,
    ACT_EDIT_STATE_TYPE_9 = 18,
    ACT_EDIT_STATE_TYPE_4 = 19,  // and type 13
    ACT_EDIT_STATE_TYPE_8 = 21,
};
enum : uint32_t {
    ACT_EDIT_CHILD_BOTTOM_BAR = 3,
    ACT_EDIT_CHILD_CANCEL = 7,
    ACT_EDIT_CHILD_CHANGE = 8,
    ACT_EDIT_CHILD_NEXT = 10,
    ACT_EDIT_CHILD_RESET = 12,
    ACT_EDIT_CHILD_TITLE = 13,
    ACT_EDIT_CHILD_WEB_EMAIL = 14,
    ACT_EDIT_CHILD_WEB_PASSWORD = 15,
    ACT_EDIT_CHILD_WEB_RESET = 16,
    ACT_EDIT_CHILD_EXPLAIN = 17,
    ACT_EDIT_CHILD_ACCOUNT_NAME = 18,
    ACT_EDIT_CHILD_PASSWORD = 20,
    ACT_EDIT_CHILD_ADDRESS = 21,
    ACT_EDIT_CHILD_HARBEK = 23,
    ACT_EDIT_PAGE_ROWS = 24,
};
inline constexpr uint32_t ACT_EDIT_URL_ID = 17;
// The account type that picks the choice page; any type the window does not
// know is the default one.
uint32_t ActEditStateForAccountType(uint32_t accountType);
uint32_t ActEditTitleText(uint32_t state);

// The web notice page: child 1 the title; it tells the window 71 when made
// and shown, 70 when its child 0 reports 6.
enum : uint32_t { ACT_EDIT_WEB_CHILD_TITLE = 1 };
enum : uint32_t { ACT_EDIT_WEB_NOTIFY_DONE = 70, ACT_EDIT_WEB_NOTIFY_SHOWN = 71 };

// The offer.
enum : uint32_t {
    ACT_OFFER_CHILD_CONCISE = 0,  // the concise form's button
    ACT_OFFER_CHILD_FULL = 1,
    ACT_OFFER_CHILD_TEXT = 2,
    ACT_OFFER_CHILD_CONCISE_TEXT = 3,
    ACT_OFFER_CHILD_FULL_TEXT = 4,
};
inline constexpr uint32_t ACT_OFFER_SKILL = 345;
enum : uint32_t { ACT_OFFER_PREF_FLAG_OFFER = 37, ACT_OFFER_PREF_FLAG_CONCISE = 50 };
enum : uint32_t {
    ACT_OFFER_TEXT_CONCISE_BUTTON = 81865,
    ACT_OFFER_TEXT_FULL_BUTTON = 81866,
    ACT_OFFER_TEXT = 81867,
    ACT_OFFER_TEXT_CONCISE = 81868,
    ACT_OFFER_TEXT_FULL = 81869,
};
inline constexpr float ACT_OFFER_MIN_WIDTH = 400;
