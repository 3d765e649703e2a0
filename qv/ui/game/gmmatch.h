// The team match's introduction: one card per team at the start of a team
// match. Least form until the cards are built: the display frame keeps the
// team tokens it was made with.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct FrameMsgHdr;

// On a game map of a team mission type (3, 12, 16) with two or more teams:
// child 0 of the parent (styles 0xA0, GmMatchProc, the tokens as create
// parameter). Returns the frame, 0 when none was made.
uint32_t GmMatchCreate(uint32_t parentId);
// Create parameter: a CArray<uint32_t> of the team tokens, copied.
int GmMatchProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The tokens the frame was made with (empty for any other frame).
const CArray<uint32_t>& GmMatchGetTokens(uint32_t frameId);
