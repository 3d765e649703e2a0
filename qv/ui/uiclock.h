// The clock control: a text that shows the time every second, local or
// the game server's as value preference 40 says (1 local, 2 the server's,
// shown in UTC, anything else nothing), in the user's time format. A
// change of preference 40 refreshes it at once. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_CLOCK_LOCAL = 1,
    UI_CLOCK_SERVER = 2,
};

int UiClockProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiClockBodyProc(const FrameMsgHdr* hdr, void* msg, void* out);
