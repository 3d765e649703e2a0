// The terms-of-use dialog (ActDlgEulaProc, actdialogs.h): the agreement of
// a territory (its creation parameter, below CONST_EULA_TERRITORIES) in the
// player's text language, line by line in a scrolling list, with Accept and
// Decline. The first press disables both buttons; Accept notifies 6 with
// the terms' version, Decline 7. A text that cannot be opened, is larger
// than ACT_EULA_MAX_BYTES or is empty leaves Accept disabled: terms never
// shown cannot be accepted. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t ACT_EULA_MAX_BYTES = 1u << 20;

enum : uint32_t {
    ACT_EULA_CHILD_TITLE = 0,
    ACT_EULA_CHILD_TEXT = 1,  // a scrolling view whose page is a frame list of lines
    ACT_EULA_CHILD_ACCEPT = 2,
    ACT_EULA_CHILD_DECLINE = 3,
};
enum : uint32_t {
    ACT_EULA_NOTIFY_ACCEPTED = 6,  // data: the version
    ACT_EULA_NOTIFY_DECLINED = 7,
};

// One line of the list; its creation parameter is a FrameTextLine, copied.
// Message 70 gives the characters it draws (out: std::u16string*).
inline constexpr uint32_t ACT_EULA_LINE_MSG_GET_TEXT = 70;
int ActEulaLineProc(const FrameMsgHdr* hdr, void* msg, void* out);
