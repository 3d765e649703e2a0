// The login client's friend events as tests hand them over (friendtest.h).
#include <cstring>
#include <vector>

#include "engine/event/event.h"
#include "qv/friend/friendpriv.h"
#include "qv/friend/friendtest.h"

void FriendTestEvent(uint32_t code, const void* data, size_t bytes) {
    std::vector<uint8_t> buffer(sizeof(EventDataMessage) + bytes);
    const EventDataMessage msg{code, 0, uint32_t(bytes)};
    std::memcpy(buffer.data(), &msg, sizeof msg);
    if (bytes)
        std::memcpy(buffer.data() + sizeof msg, data, bytes);
    FriendOnEvent(nullptr, buffer.data());
}
