#include "qv/ui/game/vendor/gmvendor.h"

#include "qv/ui/game/gmwindow.h"

int GmVendorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmVendorProc, hdr, msg, out);
}
