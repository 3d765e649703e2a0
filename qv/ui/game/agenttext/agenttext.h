// The frames the game view attaches to agents (texts over them, speech,
// marks, party labels) and the upkeep of their texts. Least forms until
// the panels are built: each frame keeps its create record and the last
// message it got, and the upkeep counts its calls.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Upkeep the game view runs: the texts keep clear of one another each
// update; all of them go when the view goes; the party's text frames start
// anew with each map.
void AgentTextAvoidUpdate();
void AgentTextDestroy();
void AgentTextResetParty();

// Children 0x1000000 + agent.
int AgentTextProc(const FrameMsgHdr* hdr, void* msg, void* out);
int AgentModelNumberProc(const FrameMsgHdr* hdr, void* msg, void* out);
int AgentModelTextProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Child 0x2000000 + agent; create record AgentSpeechCreate.
int AgentSpeechProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Child 0x3000000 + agent.
int AgentMarkProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Child 0x4000000 + agent, over another player's character; create record
// AgentPartyLabelCreate.
int AgentPartyLabelProc(const FrameMsgHdr* hdr, void* msg, void* out);

struct AgentSpeechCreate {
    uint32_t agent;
    const char16_t* text;
    uint32_t ms;
    uint32_t flag;
};
struct AgentPartyLabelCreate {
    uint32_t player;
    uint32_t word;
    uint32_t color;
};
