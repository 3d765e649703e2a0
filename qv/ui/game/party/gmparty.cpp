/*
 * Records the party, PvP and score windows' messages under a separate procedure for each window,
 * so that a test can tell their frames apart.
 */
#include "qv/ui/game/party/gmparty.h"

#include "qv/ui/game/gmwindow.h"

// Messages 71 to 73 are only recorded. For 71 that keeps the parameter word itself, not the two
// words it may point to.
int GmPartyWindowProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmPartyWindowProc, hdr, msg, out);
}
int GmPartyBattleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmPartyBattleProc, hdr, msg, out);
}
int GmPartyMinionsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmPartyMinionsProc, hdr, msg, out);
}
int GmPartySearchProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmPartySearchProc, hdr, msg, out);
}
int GmPvpItemCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmPvpItemCreateProc, hdr, msg, out);
}
int GmScoreChartProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmScoreChartProc, hdr, msg, out);
}
int GmAutoTournProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmAutoTournProc, hdr, msg, out);
}
