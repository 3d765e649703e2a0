/*
 * Passes each message to GmWindowRecord, along with the proc's own address.
 */
#include "qv/ui/game/attributes/gmattributes.h"

#include "qv/ui/game/gmwindow.h"

int GmAttributesProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmAttributesProc, hdr, msg, out);
}
