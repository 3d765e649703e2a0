// An invisible frame that keeps its children against the side of its
// parent it lies nearest to, so that what is put into it grows away from
// that edge; horizontally and vertically alike, a container near neither
// edge centres its children. Its data word holds its anchor flags (those of
// UiPlacementAnchor): 2 left, 8 right, 4 at y 0, 0x10 at the far y edge;
// neither of a pair: centred. It creates, destroys and finds its children
// by code for its owner. Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

enum : uint32_t {
    UI_PLACEMENT_MSG_CREATE_CHILD = 70,   // UiPlacementChild*, out: uint32_t* (may be null)
    UI_PLACEMENT_MSG_DESTROY_CHILD = 71,  // uint32_t*: the child code
    UI_PLACEMENT_MSG_GET_CHILD = 72,      // uint32_t*: the child code; out: uint32_t*
};

// A child to create: its styles (the container adds 0x300, sized and laid
// out by its parent), code, procedure and create parameter.
struct UiPlacementChild {
    uint32_t styles;
    uint32_t childCode;
    FrameProc proc;
    void* createParam;
};

int UiPlacementContainerProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The container's child of the code, 0 when it holds none (the container's
// own message 72 asserts instead).
uint32_t UiPlacementContainerGetItem(uint32_t containerId, uint32_t childCode);
