// Test access to the friend list: the login client's events as it posts
// them.
#pragma once

#include <cstddef>
#include <cstdint>

// Hands the handler an event 35 record of the code with bytes of data.
void FriendTestEvent(uint32_t code, const void* data, size_t bytes);
