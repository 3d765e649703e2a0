// The options dialog's pages. The general and key binding pages are built
// (dlgoptgeneral.h, dlgkey.h); the others are least forms until each is:
// empty frames under their names (graphics, sound, interface
// customisation). Game thread only.
#pragma once

#include "qv/ui/dialog/dlgkey.h"
#include "qv/ui/dialog/dlgoptgeneral.h"

struct FrameMsgHdr;

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgCustomizeProc(const FrameMsgHdr* hdr, void* msg, void* out);
