// The tracking states of the agent ids: which agents the client moves
// itself (the player's character, once AgentMoveTo or AgentSetFacing named
// it) and the last one it did. The recorded history and the steering of
// the predicted copies after the server's come with the avoidance.
#include "engine/agent/agentint.h"

void AgentTrackAddState(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    AgentArrayGrow(&t.states, agent + 1);
    ++t.agentCount;
    if (agent == t.lastControlled)
        t.lastControlled = 0;
}

void AgentTrackRemoveState(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    if (agent < t.states.Count())
        t.states[agent] = AgentTrackState{};
    ASSERT_TEXT(t.agentCount, "m_agentCount");
    if (--t.agentCount == 0)
        t.lastControlled = 0;
}

void AgentTrackSetControlled(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    AgentArrayGrow(&t.states, agent + 1);
    AgentTrackState& s = t.states[agent];
    if (s.clientControlled)
        return;
    t.lastControlled = agent;
    s.clientControlled = 1;
    s.history = nullptr;
}

void AgentTrackRelease(uint32_t agent) {
    AgentTrack& t = AgentCtx()->track;
    if (agent >= t.states.Count() || !t.states[agent].clientControlled)
        return;
    t.states[agent].clientControlled = 0;
    t.states[agent].history = nullptr;
}

bool AgentTrackIsControlled(uint32_t agent) {
    const AgentTrack& t = AgentCtx()->track;
    return agent < t.states.Count() && t.states[agent].clientControlled;
}

uint32_t AgentTrackGetLastControlled() {
    return AgentCtx()->track.lastControlled;
}

// Moves are recorded, and the predicted copies steered, with the avoidance.
void AgentTrackOnMove(CAgent*) {}
void AgentTrackStep() {}
