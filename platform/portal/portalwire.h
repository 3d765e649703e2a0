// The portal library's exchange with a portal server, as this program's
// stand-in and the local portal server (tools/portalpeer) speak it.
//
// A frame is a u16 body length (1 to PORTAL_WIRE_BODY_MAX) and the body: a
// u8 kind and the kind's fields, little-endian. A text is a u16 character
// count (at most PORTAL_TEXT_MAX) and its UTF-16 units.
//   client -> server: 1 sign-in (e-mail, password, language code)
//                     2 list game accounts (product code)
//                     3 game token (product code, game account)
//                     4 second factor (code, u64 flag)
//   server -> client: 0x80 notification (u32 code, u64 value, u16 status,
//                     3 x u16 details, 16-byte user id, 16-byte token,
//                     u16 name count (at most PORTAL_ACCOUNTS_MAX), names)
// One request is answered by exactly one notification, in order. A frame
// that breaks these rules ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/portal/portalservice.h"

namespace portal {

inline constexpr size_t PORTAL_WIRE_BODY_MAX = 32768;

enum : uint8_t {
    PORTAL_WIRE_LOGIN = 1,
    PORTAL_WIRE_LIST = 2,
    PORTAL_WIRE_TOKEN = 3,
    PORTAL_WIRE_SECONDARY = 4,
    PORTAL_WIRE_NOTE = 0x80,
};

struct PortalWireRequest {
    uint8_t kind = 0;
    std::u16string text[3];
    uint64_t a = 0;  // the second factor's flag
};

// Appends one whole frame to out.
void PortalWirePutRequest(const PortalWireRequest& request, std::vector<uint8_t>* out);
void PortalWirePutNote(const PortalNote& note, std::vector<uint8_t>* out);

// The size of the frame at the start of data: 0 while it is incomplete,
// -1 when its length is out of bounds.
long PortalWireFrameSize(const uint8_t* data, size_t bytes);
// Parse one frame's body (after the length); false for a malformed body.
bool PortalWireGetRequest(const uint8_t* body, size_t bytes, PortalWireRequest* request);
bool PortalWireGetNote(const uint8_t* body, size_t bytes, PortalNote* note);

}  // namespace portal
