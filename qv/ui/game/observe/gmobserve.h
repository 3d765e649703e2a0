// The observer's windows: the automatic camera and the observed parties on
// the HUD, and the match browser. Least forms until they are built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmObserveAutoProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmObservedPartiesHudProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmObserveSelectProc(const FrameMsgHdr* hdr, void* msg, void* out);
