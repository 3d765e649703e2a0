// Debug windows of the game view. The animation monitor lists the agents
// whose animations it is told of; least form until its rows are drawn: the
// window keeps the agents of its rows and is shown while it has any.
#pragma once

#include <cstdint>
#include <set>

struct FrameMsgHdr;

enum : uint32_t {
    UI_MSG_ANIM_MONITOR_ROW = 0x10000015,     // GmAnimMonitorRow
    UI_MSG_ANIM_MONITOR_REMOVE = 0x10000016,  // uint32_t*: the agent id
};
struct GmAnimMonitorRow {
    uint32_t agent;
    const char16_t* name;
    const char16_t* sequence;
    const char16_t* animation;
};

// "AnimMonitor": created hidden; registers both messages.
int GmAnimMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The agents of the monitor's rows (empty for any other frame).
const std::set<uint32_t>& GmAnimMonitorGetAgents(uint32_t frameId);

// The screen overlay a server message flashes over the view (least form
// until it draws: it keeps its create record).
int GmOverlayProc(const FrameMsgHdr* hdr, void* msg, void* out);

// Windows the game's messages open over the view (least forms until they
// draw: each keeps its create record and the messages it is sent): the
// quest completion, the book, the redirect offer, the score summary and
// the skill lists.
int GmQuestCompleteProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmBookProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmRedirectProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmScoreSummaryProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSkillListProc(const FrameMsgHdr* hdr, void* msg, void* out);
