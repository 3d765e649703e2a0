// The agent, item, chat and mission windows: the HUD's chat, target, bars
// and monitors, the hero and pet commanders, trade, the NPC dialogs and the
// other dialogs of the world. Least forms until they are built
// (gmwindow.h): each keeps what it is told; a pet commander answers the pet
// it shows (its create parameter) to message 70.
#pragma once

struct FrameMsgHdr;

// Child 12: messages 70-75 (72 answers whether the input is open).
int GmChatProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmDamageMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmBundleProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmLevelProgressProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmMissionProgressProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmTargetProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Energy and health: message 70 with the controlled agent.
int GmStatBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Child 113: message 70 with a set, 71 with a direction.
int GmWeaponBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The mission status in the HUD's placement container (child 85).
int GmMissionStatusProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Hero commanders (dialog rows 0-6): message 70 with the hero's agent.
int GmAgentCommanderProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Pet commanders (rows 30-37): message 70 answers the pet shown.
int GmPetCommanderProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The 3-D preview of a model: 74 sets its model (the model handle as the
// message), 78 its opacity (const float*).
int GmModelPreviewProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmDyeProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmHairStyleProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmFriendsProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmMercenaryRosterProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmNpcInteractProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmQuestProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSelectMissionProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmVoteProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Row 53: 70 refresh, 71 answers whether a trade runs, 72 the partner.
int GmDlgTradeProc(const FrameMsgHdr* hdr, void* msg, void* out);
