// Queues of notices: placement containers whose children wait their turn.
// Of all the queues in the program only one queued frame is shown at a
// time; the others wait by their queue's priority (higher first; among
// equal priorities the newest queue first), then by arrival. A shown
// notice is never pre-empted. A child is enqueued while its user value
// holds its arrival number; -1 means not enqueued (a child that sets -1
// while it is created is never queued and stays hidden). Game thread only.
#pragma once

#include <cstdint>

#include "qv/ui/uiplacementcontainer.h"

// A queue's create parameter points to its priority (uint32_t). Style
// UI_FRAME_QUEUE_STYLE_TRANSIENT: the queue destroys itself when its last
// child goes.
inline constexpr uint32_t UI_FRAME_QUEUE_STYLE_TRANSIENT = 0x1000;

enum : uint32_t {
    UI_FRAME_QUEUE_MSG_DESTROY_ALL = 73,
    UI_FRAME_QUEUE_MSG_DISMISS = 74,   // uint32_t*: the child code
    UI_FRAME_QUEUE_MSG_ADD = 75,       // UiPlacementChild*; out: uint32_t* (may be null)
    UI_FRAME_QUEUE_MSG_GET_CHILD = 77, // uint32_t*: the child code; out: uint32_t*
};

// What a queued child receives.
enum : uint32_t {
    UI_FRAME_QUEUE_CHILD_ACTIVATED = 70,     // it is shown now
    UI_FRAME_QUEUE_CHILD_HIDE_QUERY = 71,    // out: uint32_t*, 1 on entry: hide when dismissed
    UI_FRAME_QUEUE_CHILD_OTHER_WAITS = 72,   // another notice of its queue arrived
};

// Notifications a queued child sends its queue (FrameNotifyParent).
enum : uint32_t {
    UI_FRAME_QUEUE_NOTIFY_DONE = 6,          // dequeue and hide
    UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN = 7,    // dequeue, stay as it is
    UI_FRAME_QUEUE_NOTIFY_HIDE = 8,          // hide, keep the place
    UI_FRAME_QUEUE_NOTIFY_REQUEUE = 9,       // queue again behind the others
    UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE = 10,    // out: uint32_t*
    UI_FRAME_QUEUE_NOTIFY_SIBLING_WAITS = 11,// out: uint32_t*: a later sibling is enqueued
};

// Broadcast with a uint32_t*: 1 when a queued frame is shown, 0 when hidden.
inline constexpr uint32_t UI_MSG_QUEUED_FRAME_SHOWN = 0x1000009A;

int UiFrameQueueProc(const FrameMsgHdr* hdr, void* msg, void* out);
