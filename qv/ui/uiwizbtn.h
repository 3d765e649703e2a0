// The wizard buttons that form tables of other screens list as class
// procedures: each makes its frame a framed game button (UiCtlBtnProc) with
// its label, Cancel and Prev answering Escape, Next answering Enter.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_TEXT_ID_NEXT = 28,
    UI_TEXT_ID_PREV = 27,
};

int UiBtnCancelProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiBtnNextProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiBtnPrevProc(const FrameMsgHdr* hdr, void* msg, void* out);
