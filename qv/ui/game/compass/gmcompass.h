// The compass on the HUD (child 13): messages 70 (drop record), 71, 74 (a
// hero flag), 75 (cancel all flags). Least form until it is built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmCompassProc(const FrameMsgHdr* hdr, void* msg, void* out);
