// The map windows: the travel map dialog and the world map over the view
// (child 133; create parameter the world of the player's mission, message
// 70 with 1 opening and 0 closing). Least forms until they are built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmMapWindowProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmWorldMapProc(const FrameMsgHdr* hdr, void* msg, void* out);
