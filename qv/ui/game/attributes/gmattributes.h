// The attributes window (dialog row 8). Least form until it is built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmAttributesProc(const FrameMsgHdr* hdr, void* msg, void* out);
