// The agent system as the network layer sees it so far: each event
// context's agent record (property slot 2) holds the game server's message
// connection, on which the agents will send their messages. The connection
// stays opaque here; the game connection sets it when it becomes ready and
// clears it when it goes.
#pragma once

struct MsgConn;

// Registers the slot-2 procedures; part of the engine's start-up list.
void AgentStartup();

// The current context's game connection (null: none).
void AgentSetConnection(MsgConn* connection);
MsgConn* AgentGetConnection();
