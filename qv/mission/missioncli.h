// The mission client. So far only the game server's address, which the
// loading screen shows once it is known.
#pragma once

#include "base/os/win32/exe/sockaddr.h"

// Copies the game server's address; its first byte is 0 while none is known.
void MissionCliGetServerAddress(SocketAddr* addr);
// The game connection sets it when it knows the server (null forgets it).
void MissionCliSetServerAddress(const SocketAddr* addr);
