// The edit with auto-complete (CtlEditAutoCompleteProc, a class over the
// edit control): while the user types, a list under the edit shows the
// candidate texts that begin with the typed text; the first of them
// completes the text with its remaining characters selected, so typing on
// replaces them; Down and Up walk through the list and put the chosen
// candidate into the edit; a click on a candidate takes it and closes the
// list. The list (child CTL_EDITAC_CHILD_LIST) is a scrolling view whose
// page is a frame list with selection holding one selectable text per
// candidate; candidates keep their codes and rows while a new candidate
// list names them again.
#pragma once

#include <cstdint>

#include "engine/controls/ctledit.h"

// The list opens when the edit gains the focus and stays while the text is
// empty.
inline constexpr uint32_t CTL_EDIT_STYLE_SHOW_CANDIDATES = CTL_EDIT_STYLE_AUTOCOMPLETE;
inline constexpr uint32_t CTL_EDITAC_CHILD_LIST = 0;

enum : uint32_t {
    CTL_EDITAC_MSG_SET_CANDIDATES = 82,  // msg: const CtlAutoCompleteList*
    CTL_EDITAC_MSG_METRICS = 83,         // sent to itself; out: CtlAutoCompleteMetrics (defaults)
};

// Candidate texts one after the other, each terminated, in chars
// characters; empty ones are skipped.
struct CtlAutoCompleteList {
    const char16_t* strings;
    uint32_t reserved;
    uint32_t chars;
};

struct CtlAutoCompleteMetrics {
    FrameProc itemProc;  // default: the selectable text
    FrameProc listProc;  // default: the scrolling view
    float xOffset;
    float widthAddition;
    float yOffsetAbove;
    float yOffsetBelow;
    float maxHeight;  // default 100
};

int CtlEditAutoCompleteProc(const CtlMsgHdr* hdr, void* msg, void* out);
void CtlAutoCompleteSetCandidates(uint32_t frameId, const char16_t* strings, uint32_t chars);
