// Ghost requests of the character views: an effect model asked for by a
// view becomes a ghost (avghost.h) at a point or on the character once its
// file can be made.
//
// This is the least the effect queue needs: files are made at once (the
// model system answers every preload with "ready" until preloading is
// built), so a request never waits; a model with a link key asked to link
// (request flag 0x1) is linked to the character's model instead. Game
// thread only.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

class CAvChar;

enum : uint32_t {
    AV_GHOST_REQUEST_LINK = 0x1,    // link to the character when the model has a link key
    AV_GHOST_REQUEST_SCALE = 0x2,   // scaled by cylinder 1's radius / 14
    AV_GHOST_REQUEST_FOLLOW = 0x4,  // follows the character
    AV_GHOST_REQUEST_AT_POINT = 0x8,
};

struct PendingGhost {
    CAvChar* view = nullptr;
    float duration = 0;
    uint32_t fileId = 0;
    const char16_t* fileName = nullptr;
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
// Spawns the request's model and frees the record.
void AvCharGhostLaunch(PendingGhost* request);
