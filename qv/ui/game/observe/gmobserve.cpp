/*
 * Routes the observer windows into the shared recorder, each under its own procedure, with no
 * message that answers the create parameter.
 */
#include "qv/ui/game/observe/gmobserve.h"

#include "qv/ui/game/gmwindow.h"

int GmObserveAutoProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmObserveAutoProc, hdr, msg, out);
}
int GmObservedPartiesHudProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmObservedPartiesHudProc, hdr, msg, out);
}
int GmObserveSelectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmObserveSelectProc, hdr, msg, out);
}
