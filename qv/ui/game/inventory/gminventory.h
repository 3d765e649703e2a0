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
// The confirmations of an item's use on an agent and of its moves (the
// view's children 80-83): notification 6 confirms; message 71 answers the
// agent, 72 the {bag, slot} picked.
int GmConfirmRemovalProc(const FrameMsgHdr* hdr, void* msg, void* out);
