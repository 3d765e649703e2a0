// The agents' clock-stall messages on the game connection. The agent
// system (engine/agent) may not include the network layer: at start-up the
// game client hands it the sender of messages 12 and 13.
#pragma once

void AgentStallStartup();
