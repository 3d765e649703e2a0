// Portal frames come from a server (notifications) or from a client (at the
// local portal server): splitting and parsing must refuse what they do not
// accept without reading past it, and whatever they accept is the one
// encoding of its values, so writing it again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/portal/portalwire.h"

using namespace portal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        long frame = PortalWireFrameSize(data + at, size - at);
        if (frame <= 0)
            break;
        if (size_t(frame) > size - at || frame < 3)
            __builtin_trap();
        const uint8_t* body = data + at + 2;
        size_t bytes = size_t(frame) - 2;
        std::vector<uint8_t> again;
        PortalNote note;
        if (PortalWireGetNote(body, bytes, &note)) {
            if (note.names.size() > PORTAL_ACCOUNTS_MAX)
                __builtin_trap();
            PortalWirePutNote(note, &again);
        }
        PortalWireRequest request;
        if (PortalWireGetRequest(body, bytes, &request))
            PortalWirePutRequest(request, &again);
        if (!again.empty() && std::vector<uint8_t>(data + at, data + at + frame) != again)
            __builtin_trap();
        at += size_t(frame);
    }
    return 0;
}
