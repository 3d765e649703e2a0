/*
 * Forwards every frame message of these windows to one shared function, GmWindowRecord. Each
 * procedure hands over the header, message and out pointers untouched, with its own address in
 * front, so that argument is what differs from window to window. The result goes back to the
 * caller as it came. No state is held here and no message number is looked at, so a window's
 * behaviour comes from GmWindowRecord and the arguments passed to it.
 */
#include "qv/ui/game/gmagentwnd.h"

#include "qv/ui/game/gmwindow.h"

int GmChatProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The first argument must name the enclosing procedure; a copied body that keeps another's
    // name would still compile, since the signatures are the same.
    return GmWindowRecord(GmChatProc, hdr, msg, out);
}
int GmDamageMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDamageMonitorProc, hdr, msg, out);
}
int GmBundleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmBundleProc, hdr, msg, out);
}
int GmLevelProgressProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmLevelProgressProc, hdr, msg, out);
}
int GmMissionProgressProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmMissionProgressProc, hdr, msg, out);
}
int GmTargetProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmTargetProc, hdr, msg, out);
}
int GmStatBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmStatBarProc, hdr, msg, out);
}
// Message numbers mean different things per window: 70 carries a set here but the controlled agent
// in GmStatBarProc. Neither is told apart before forwarding.
int GmWeaponBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmWeaponBarProc, hdr, msg, out);
}
int GmMissionStatusProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmMissionStatusProc, hdr, msg, out);
}
int GmAgentCommanderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmAgentCommanderProc, hdr, msg, out);
}
int GmPetCommanderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The extra 70 is the number of the message that is answered with the pet shown.
    return GmWindowRecord(GmPetCommanderProc, hdr, msg, out, 70);
}
int GmModelPreviewProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmModelPreviewProc, hdr, msg, out);
}
int GmDyeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDyeProc, hdr, msg, out);
}
int GmHairStyleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmHairStyleProc, hdr, msg, out);
}
int GmFriendsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmFriendsProc, hdr, msg, out);
}
int GmMercenaryRosterProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmMercenaryRosterProc, hdr, msg, out);
}
int GmNpcInteractProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmNpcInteractProc, hdr, msg, out);
}
int GmQuestProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmQuestProc, hdr, msg, out);
}
int GmSelectMissionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSelectMissionProc, hdr, msg, out);
}
int GmVoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmVoteProc, hdr, msg, out);
}
int GmDlgTradeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDlgTradeProc, hdr, msg, out);
}
