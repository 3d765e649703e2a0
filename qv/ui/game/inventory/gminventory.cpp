/*
 * Gives each inventory window its own procedure over the shared recorder. Each passes its own
 * address, so a frame's record tells which window it belongs to.
 */
#include "qv/ui/game/inventory/gminventory.h"

#include "qv/ui/game/gmwindow.h"

int GmInventoryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInventoryProc, hdr, msg, out);
}
int GmInvAccountProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInvAccountProc, hdr, msg, out);
}
int GmInvAggregateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInvAggregateProc, hdr, msg, out);
}
int GmInvAuxiliaryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInvAuxiliaryProc, hdr, msg, out);
}
int GmInvEquipSetProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInvEquipSetProc, hdr, msg, out);
}
int GmInvUpgradeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmInvUpgradeProc, hdr, msg, out);
}
int GmSalvageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSalvageProc, hdr, msg, out);
}
// Names no answerMsg, so messages 71 and 72 are answered with 0, not the create parameter, until a
// test sets words with GmWindowSetAnswer.
int GmConfirmRemovalProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmConfirmRemovalProc, hdr, msg, out);
}
