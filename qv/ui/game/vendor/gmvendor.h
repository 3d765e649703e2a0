// The merchant and service windows (dialog rows 54 and 55): message 70 with
// the vendor record. Least form until it is built (gmwindow.h).
#pragma once

#include <cstdint>

struct FrameMsgHdr;

int GmVendorProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The flag preference that remembers whether the merchant's panels show a
// carried bag (0-4); PREF_FLAGS (none) for any other bag.
uint32_t VnBagPrefFlag(uint32_t bag);
