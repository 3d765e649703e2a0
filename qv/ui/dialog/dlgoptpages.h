// The options dialog's pages. The general page (dlgoptgeneral.h) and the
// interface customisation page (dlgcustomize.h) are built; the others are
// least forms until each is: empty frames under their names (graphics,
// sound, key bindings). Game thread only.
#pragma once

#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/dialog/dlgoptgeneral.h"

struct FrameMsgHdr;

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgKeyProc(const FrameMsgHdr* hdr, void* msg, void* out);
