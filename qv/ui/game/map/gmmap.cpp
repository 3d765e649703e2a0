/*
 * Keeps the two map windows apart in the records by passing each procedure's own address to the
 * recorder.
 */
#include "qv/ui/game/map/gmmap.h"

#include "qv/ui/game/gmwindow.h"

int GmMapWindowProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmMapWindowProc, hdr, msg, out);
}
int GmWorldMapProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmWorldMapProc, hdr, msg, out);
}
