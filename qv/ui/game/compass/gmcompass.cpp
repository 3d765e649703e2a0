/*
 * Hands each compass message to GmWindowRecord, naming itself as the proc.
 */
#include "qv/ui/game/compass/gmcompass.h"

#include "qv/ui/game/gmwindow.h"

int GmCompassProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmCompassProc, hdr, msg, out);
}
