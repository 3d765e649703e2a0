// The options dialog's pages. The general, graphics, key binding and
// interface customisation pages are built (dlgoptgeneral.h, dlgoptgr.h,
// dlgkey.h, dlgcustomize.h); the sound page is an empty frame under its
// name. Game thread only.
#pragma once

#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/dialog/dlgkey.h"
#include "qv/ui/dialog/dlgoptgeneral.h"
#include "qv/ui/dialog/dlgoptgr.h"

struct FrameMsgHdr;

int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
