// The merchant and service windows (dialog rows 54 and 55): message 70 with
// the vendor record. Least form until it is built (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmVendorProc(const FrameMsgHdr* hdr, void* msg, void* out);
