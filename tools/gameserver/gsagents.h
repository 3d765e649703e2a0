// The local world's agents as the game server plays them: the server's
// clock with its time messages, and the agents that walk.
//
// The world script's [ready] section makes the agents: 32 sets the clock,
// then a 33 per agent (agent 1 the player's character, 2 a patrol, 3 a
// turner, 4 a walker to the player), then `run agents` starts this world.
// It reads its start clock and its agents from those same lines, so what
// the client was told and what the server plays cannot disagree. Then:
//   - every tick (100 ms) the clock moves and the client hears it (31);
//   - agent 2 walks a 500-unit square from where it was made, at half
//     speed (44 once, then a 42 per side): at each arrival its own model
//     computes, it turns towards the next side (47, PI per second) and
//     walks on 1.5 s later;
//   - agent 3 turns a quarter every 4 s (47);
//   - agent 4 walks to agent 1 (43), waits, walks home (42), waits, and
//     again;
//   - `run agent-report` in an [on 77] section answers each of the
//     client's position reports with a 42 that moves agent 1's server copy
//     there.
//   - `run recharge` in an [on 32] section answers each use of a hot key
//     (agent, skill, copy, target) with that copy's recharge of
//     GS_RECHARGE_SECONDS (230).
//   - `run fight` (after `run agents`) makes agents 5 and 6 spar: 2 s
//     after the start and every 2.5 s after, one attacks the other in
//     turn (161 type 4 with the victim as source, then 161 type 1, the
//     impact the damage binds to) and the victim loses 0.08 of its health
//     (164 type 16 with the attacker as source); a victim below half is
//     made whole again (163 type 34). Every third exchange kills: the
//     victim loses the rest of its health and dies (241 with status 0x10);
//     10 s later it stands up (241 with 0, then 163 type 34 of 1) and the
//     fight goes on 2.5 s after. Their attack speeds (54) and health
//     ranges are lines of the script before it.
//   - `run pickup` (after `run agents`) sends agent 4 to the first item
//     lying on the ground (an agent of definition 4, its value the item
//     id) 5.5 s later, once the item's assignment has run out; where it
//     arrives the item is handed to it (349 {item, 4}), and it waits and
//     goes on with its walks.
//   - `run chest` (after `run agents`) opens and closes the chest, agent
//     7 (a gadget), in turn every 30 s: 280 with its state flags, bit 0
//     set (with the opening animated) or clear (the closing animated),
//     starting from the state the script's last 280 for it gave.
// A message due inside a tick goes out at its own time: the clock message
// before it covers the time up to it, so the client's server clock stands
// where this model's did when the message was made.
//
// Locking: the model has a lock of its own, taken by the ticker thread and
// by the routines (on the peer's thread, inside the peer's and the server's
// locks). Nothing is sent under it: the ticker sends after releasing it,
// so the order of locks is always peer, server, model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/gameserver/gameserver.h"

inline constexpr unsigned GS_AGENT_TICK_MS = 100;
inline constexpr uint32_t GS_RECHARGE_SECONDS = 4;

class CGsAgentWorld {
public:
    // tickMs 0: no ticker thread; the world moves only with Step.
    explicit CGsAgentWorld(CGsServer& server, unsigned tickMs = GS_AGENT_TICK_MS);
    ~CGsAgentWorld();
    CGsAgentWorld(const CGsAgentWorld&) = delete;
    CGsAgentWorld& operator=(const CGsAgentWorld&) = delete;

    // Adds the routines `agents`, `fight`, `pickup`, `chest`, `agent-report`
    // and `recharge` to the server; before the script is read.
    void Register();
    // The script's [ready] lines: the clock (32) and the agents (33).
    void Load(const GsWorldScript& script);
    // The world starts again from the script's agents at its clock.
    void Begin();
    // What `run agents` does: Begin, and the ticker starts (once).
    void Run();
    // What `run fight` does: agents 5 and 6 spar from now on.
    void Fight();
    // What `run pickup` does: agent 4 picks up the item on the ground.
    void PickUp();
    // What `run chest` does: the chest opens or closes every 30 s from now.
    void Chest();
    // Moves the clock by ms and returns what the world sends for it (and
    // sends it to every connection when send is set).
    std::vector<MprMessage> Step(uint32_t ms, bool send = true);
    // The server's clock and an agent's position at it (false: no agent).
    uint32_t Time();
    bool Position(uint32_t agent, float* x, float* y);
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
