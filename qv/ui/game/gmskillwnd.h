// The skill windows: the skill bar and its neighbours on the HUD, and the
// deck builder, capture, placement, tome and template dialogs. Least forms
// until they are built (gmwindow.h): each keeps what it is told.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// HUD children: the bar gets message 71 with the controlled agent, the
// effects and upkeep windows message 70 with it.
int GmSkillBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSkillWarmupProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSkillMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmEffectsProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The skill image: message 87 with the skill id shows that skill.
int GmSkillImageProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Floating dialogs; the create parameter is what the view passes.
int GmDeckBuilderProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmDlgSkillCaptureProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmDlgSkillPlaceProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSkillTomeProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmTempltCodeProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmTempltLoadProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmTempltManageProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmTempltSaveProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The controlled character's skill-bar slot (0-7) used: on the manual
// target while it is valid, else on a valid automatic target (which then
// becomes the manual one), else without a target. 0 for an empty slot,
// else the character client's answer.
uint32_t GmSkillUseHotkey(uint32_t agent, uint32_t slot);
