// The agent system as the network layer sees it so far: each event
// context's agent record (property slot 2) holds the game server's message
// connection, on which the agents will send their messages. The connection
// stays opaque here; the game connection sets it when it becomes ready and
// clears it when it goes.
//
// The agent world's messages from the game server (31-48) reach the
// handlers of agentmsggen.h. The world itself is not built yet: the least
// handlers log their records (agentmsgrec.cpp), after dropping, with a log
// line, what a message must never hold: a negative server time (31) and a
// created agent outside the world (33: an infinite coordinate, or a point
// outside the world bounds once they are set).
#pragma once

struct MsgConn;

// Registers the slot-2 procedures; part of the engine's start-up list.
void AgentStartup();

// The current context's game connection (null: none).
void AgentSetConnection(MsgConn* connection);
MsgConn* AgentGetConnection();

// The world bounds: the map rectangle enlarged by 1024 on every side.
void AgentSetWorldBounds(float x0, float y0, float x1, float y1);
// Back to no bounds (tests).
void AgentClearWorldBounds();

// Destroys every agent of the current context (the client's exit). There
// are no agents yet: the calls are counted.
void AgentDestroyAll(int flags);
unsigned AgentGetDestroyAllCount();
