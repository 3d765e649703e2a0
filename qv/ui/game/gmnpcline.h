// A line an NPC speaks, as the NPC dialogue windows of the HUD queue it
// (a queue entry: its child code is the speaker's agent id, its create
// parameter the character client's speech record). Least form until the
// dialogue windows are built: the frame keeps its speaker.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

int GmNpcLineProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The speaker of a live line, 0 for any other frame.
uint32_t GmNpcLineGetAgent(uint32_t frameId);
