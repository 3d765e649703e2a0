// The feat board (dialog row 12). Least form until it is built
// (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmFeatBoardProc(const FrameMsgHdr* hdr, void* msg, void* out);
