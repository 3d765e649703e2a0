// Windows of the game view's own: the animation monitor, the screen flash,
// the performance overlay and the least forms of the windows the game's
// messages open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rtl/handle.h"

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

// "AnimMonitor", a debug list of the animations agents play: one row per
// agent (agent, name, sequence, animation), made or updated by the row
// message and shown with it; the window hides when its last row goes, and
// a close only hides it. Created hidden; registers both messages.
int GmAnimMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmAnimMonitorRowProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The agents of the monitor's rows in their order (empty for any other
// frame).
std::vector<uint32_t> GmAnimMonitorGetAgents(uint32_t frameId);

// The screen flash over the view: its create parameter points to the
// colour (ARGB), drawn over the whole frame; the mouse goes through it.
// The material of a flash frame, null for any other frame.
using HGrMaterial = HHandle;
int GmOverlayProc(const FrameMsgHdr* hdr, void* msg, void* out);
HGrMaterial GmOverlayGetMaterial(uint32_t frameId);

// The performance overlay (GmPerfProc, gmhud.h): each second every overlay
// gets the line of figures (the triangles of the last frame, the frames of
// the last second, the larger of the network's two rates, the server's
// load), and every render feeds the sound graph, which lives while any
// overlay does. The line's coded text (null before the first), the graph
// (null without an overlay), and the load as the line shows it ("50.00%").
using HGrPerfGraph = HHandle;
void GmPerfUpdateText();
const char16_t* GmPerfGetText(uint32_t frameId);
HGrPerfGraph GmPerfGetGraph();
void GmPerfFormatLoad(float load, char16_t* buf, size_t chars);

// Windows the game's messages open over the view (least forms until they
// draw: each keeps its create record and the messages it is sent): the
// quest completion, the book, the redirect offer, the score summary and
// the skill lists.
int GmQuestCompleteProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmBookProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmRedirectProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmScoreSummaryProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmSkillListProc(const FrameMsgHdr* hdr, void* msg, void* out);
