// Named integer settings that the game server sends (the send queue's
// "MsgQueueFlushMs" among them), read with a default for names it has not
// sent. This is the least of the mission client that the network layer
// needs today; the message that fills the table comes with the mission
// channel.
//
// Names come from the server: at most MISSION_CONFIG_NAME_CHARS characters
// (longer ones are refused with a log line) and at most
// MISSION_CONFIG_VALUES of them (further ones are refused likewise). The
// table belongs to the game thread.
#pragma once

inline constexpr unsigned MISSION_CONFIG_NAME_CHARS = 63;
inline constexpr unsigned MISSION_CONFIG_VALUES = 64;

int MissionCliGetConfigValue(const char16_t* name, int defaultValue);
// False when the name is refused.
bool MissionCliSetConfigValue(const char16_t* name, int value);
void MissionCliClearConfigValues();
