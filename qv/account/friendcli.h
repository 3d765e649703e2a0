// The friend client, as far as the way into the game needs it: the local
// player's status, which the login server passes on to the player's
// friends, and the life of its network handling. The friend list itself
// is not built: the status is kept and sent, the starts and stops counted.
// Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t FRIEND_STATUSES = 4;

// Stores the status and sends it to the login server.
void FriendSetPlayerStatus(uint32_t status);
uint32_t FriendGetPlayerStatus();
void FriendCliStart();
void FriendCliStop();
bool FriendCliIsStarted();
