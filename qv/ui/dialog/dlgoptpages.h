// The options dialog's pages. The general, key binding and interface
// customisation pages are built (dlgoptgeneral.h, dlgkey.h,
// dlgcustomize.h); the graphics page is so far only its advanced panel
// (dlgoptgradv.h), filling it; the sound page is an empty frame under its
// name. Game thread only.
#pragma once

#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/dialog/dlgkey.h"
#include "qv/ui/dialog/dlgoptgeneral.h"

struct FrameMsgHdr;

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
