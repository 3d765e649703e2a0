/*
 * Gives each skill window a message procedure and resolves a skill-bar hotkey into a request to
 * use the skill. The procedures keep no state here: each hands its messages to GmWindowRecord
 * together with its own address. GmSkillUseHotkey reads the slot from the character client,
 * settles on a target through the agent view and passes both back to the character client.
 */
#include "qv/ui/game/gmskillwnd.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/char/charskill.h"
#include "qv/ui/game/gmwindow.h"

int GmSkillBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillBarProc, hdr, msg, out);
}
int GmSkillWarmupProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillWarmupProc, hdr, msg, out);
}
int GmSkillMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillMonitorProc, hdr, msg, out);
}
int GmEffectsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmEffectsProc, hdr, msg, out);
}
int GmDeckBuilderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDeckBuilderProc, hdr, msg, out);
}
int GmDlgSkillCaptureProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDlgSkillCaptureProc, hdr, msg, out);
}
int GmDlgSkillPlaceProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmDlgSkillPlaceProc, hdr, msg, out);
}
int GmSkillTomeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillTomeProc, hdr, msg, out);
}
int GmTempltCodeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmTempltCodeProc, hdr, msg, out);
}
int GmTempltLoadProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmTempltLoadProc, hdr, msg, out);
}
int GmTempltManageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmTempltManageProc, hdr, msg, out);
}
int GmTempltSaveProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmTempltSaveProc, hdr, msg, out);
}

uint32_t GmSkillUseHotkey(uint32_t agent, uint32_t slot) {
    ASSERT_TEXT(agent, "agentId");
    ASSERT_TEXT(slot < CHAR_SKILL_HOTKEYS, "hotkeyIndex < CHAR_SKILL_HOTKEYS");
    uint32_t skill = 0, copy = 0;
    CharCliSkillbarGetHotKey(agent, slot, &skill, &copy);
    if (!skill)
        return 0;
    // A valid manual target is used as it is and the automatic one is not asked for. If the manual
    // one is 0 or no longer valid, a valid automatic target is selected before the skill is used,
    // so the next press starts from it.
    uint32_t target = AvGetManualTarget();
    if (!target || !AvAgentIsValid(target)) {
        target = AvGetAutoTarget();
        if (target && AvAgentIsValid(target))
            AvSelectAgent(target);
        else
            target = 0;
    }
    // The slot is sent, not the skill read above, which serves only to stop at an empty slot.
    return CharCliSkillbarUseHotKey(agent, slot, target);
}

int GmSkillImageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillImageProc, hdr, msg, out);
}
