// The mission client. So far the game server's address, which the loading
// screen and the download status show once it is known, the server's time
// for the clock, and the game type of a mission.
#pragma once

#include "base/os/win32/exe/sockaddr.h"

// Copies the game server's address; its first byte is 0 while none is known.
void MissionCliGetServerAddress(SocketAddr* addr);
// The game connection sets it when it knows the server (null forgets it and
// the server's time).
void MissionCliSetServerAddress(const SocketAddr* addr);

// Game types 0-16; MISSION_GAME_TYPES (17) means none.
inline constexpr uint32_t MISSION_GAME_TYPES = 17;
// The game type of a mission by its type word: the rows of the type flag (1
// for player-versus-player missions, 0 otherwise; any other flag has no
// rows) whose mission type matches; MISSION_GAME_TYPES when none does.
uint32_t MissionCliGetGameKind(uint32_t missionId, uint32_t typeFlag);
uint32_t MissionCliGameKindOfType(uint32_t missionType, uint32_t typeFlag);

// The game server's time as a file time: the local clock plus the offset
// the server's last time stamp gave (none until one came).
uint64_t MissionCliGetServerTime();
// A time stamp from the game server (its file time).
void MissionCliSetServerFileTime(uint64_t serverFileTime);
