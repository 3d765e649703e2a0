// The party, PvP and score windows: the party window (child 89, and the
// party frames an observer spawns), the party's battle, minions and search
// dialogs, the PvP item maker, the score chart and the automated
// tournaments. Least forms until they are built (gmwindow.h).
#pragma once

struct FrameMsgHdr;

// Messages 71 {two words}, 72 with a party (spawned frames), 73 with 1.
int GmPartyWindowProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmPartyBattleProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmPartyMinionsProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmPartySearchProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmPvpItemCreateProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmScoreChartProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmAutoTournProc(const FrameMsgHdr* hdr, void* msg, void* out);
