// The options dialog's pages. The general page is built
// (dlgoptgeneral.h); the others are least forms until each is: empty
// frames under their names (graphics, sound, key bindings, interface
// customisation). Game thread only.
#pragma once

#include "qv/ui/dialog/dlgoptgeneral.h"

struct FrameMsgHdr;

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgKeyProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgCustomizeProc(const FrameMsgHdr* hdr, void* msg, void* out);
