// The game's windows that stand as least forms until their own code comes:
// each is a named procedure over one recorder, which keeps the frame's
// procedure, its create parameter and the control messages it is sent, and
// answers every query with 0. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
using GmWindowProc = int (*)(const FrameMsgHdr*, void*, void*);

// The recorder behind a least form: messages from FRAME_MSG_EX (70) up
// are kept with their parameter word; an out word of a control message
// gets 0, or for `answerMsg` the create parameter (a window that shows one
// thing answers which). Everything goes on to the default procedure.
int GmWindowRecord(GmWindowProc proc, const FrameMsgHdr* hdr, void* msg, void* out, uint32_t answerMsg = 0);
