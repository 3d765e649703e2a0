// The options dialog's five pages, as least forms until each page is built:
// empty frames under their names (general, graphics, sound, key bindings,
// interface customisation). Game thread only.
#pragma once

struct FrameMsgHdr;

int DlgOptGeneralProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgKeyProc(const FrameMsgHdr* hdr, void* msg, void* out);
int DlgCustomizeProc(const FrameMsgHdr* hdr, void* msg, void* out);
