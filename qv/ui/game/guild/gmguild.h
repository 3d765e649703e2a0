// The guild window (dialog row 14). Least form until it is built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmGuildProc(const FrameMsgHdr* hdr, void* msg, void* out);
