// The inventory windows: the bags, the account's storage and aggregate,
// the auxiliary bag, equipment sets, upgrades and salvage. Least forms
// until they are built (gmwindow.h).
#pragma once

struct FrameMsgHdr;

int GmInventoryProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmInvAccountProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmInvAggregateProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmInvAuxiliaryProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmInvEquipSetProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmInvUpgradeProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSalvageProc(const FrameMsgHdr* hdr, void* msg, void* out);
