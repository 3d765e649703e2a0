// Ghost requests of the character views: an effect model asked for by a
// view becomes a ghost (avghost.h) at a point or on the character once its
// file can be made.
//
// A request whose file is still on its way is parked and spawned on the
// first update after the file arrives; parked requests go with the view
// that made them or the agent they are bound to. A file that never comes
// would park every request for it while its view lives, so at most
// AV_GHOST_PENDING_LIMIT wait: beyond, the oldest goes (logged). Game
// thread only.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "base/rtl/math.h"

class CAvChar;

enum : uint32_t {
    AV_GHOST_REQUEST_LINK = 0x1,    // link to the character when the model has a link key
    AV_GHOST_REQUEST_SCALE = 0x2,   // scaled by cylinder 1's radius / 14
    AV_GHOST_REQUEST_FOLLOW = 0x4,  // follows the character
    AV_GHOST_REQUEST_AT_POINT = 0x8,
};

inline constexpr unsigned AV_GHOST_PENDING_LIMIT = 256;

struct PendingGhost {
    CAvChar* view = nullptr;
    float duration = 0;
    uint32_t fileId = 0;
    const char16_t* fileName = nullptr;  // null while parked
    CListLink link;                      // the parked list
    uint32_t requestFlags = 0;
    uint32_t sequence = 0;
    uint32_t colour = 0;  // a colour id; 0 none
    uint32_t ghostFlags = 0;
    uint32_t modelFlags = 0;
    CVector3 position = {0, 0, 0};
    uint32_t boundAgent = 0;
};

PendingGhost* AvCharGhostRequest(CAvChar* view, const char16_t* fileName, uint32_t sequence, float duration,
                                 uint32_t requestFlags);
// Spawns the request's model and frees the record, or parks it while its
// file is not loaded yet.
void AvCharGhostLaunch(PendingGhost* request);
// A ghost of an archive file (0: none) that follows the view.
void AvCharGhostOnView(CAvChar* view, uint32_t fileId, uint32_t ghostFlags);
// Each frame: spawns the parked requests whose files have arrived.
void AvCharGhostsUpdate();
// The view goes: its parked requests and those bound to its agent go.
void AvCharGhostsForget(const CAvChar* view);
// Frees every parked request (the views' end).
void AvCharGhostsClear();
unsigned AvCharGhostsParked();
