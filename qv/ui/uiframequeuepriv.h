// The program-wide state of the notice queues.
#pragma once

#include <cstdint>
#include <vector>

struct UiFrameQueueEntry {
    uint32_t queue;
    uint32_t key;  // ~priority: ascending is highest priority first
};

struct UiFrameQueueState {
    std::vector<UiFrameQueueEntry> queues;
    uint32_t activeFrame = 0;
    uint32_t nextSequence = 0;  // wraps from 0xFFFFFFFE to 0, never -1
};

UiFrameQueueState& UiFrameQueueGetState();
