/*
 * Passes feat board messages to GmWindowRecord, naming itself as the procedure.
 */
#include "qv/ui/game/feat/gmfeat.h"

#include "qv/ui/game/gmwindow.h"

int GmFeatBoardProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmFeatBoardProc, hdr, msg, out);
}
