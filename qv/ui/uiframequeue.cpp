/*
 * Runs the notice queues as one turn-taking system: a table of queues ordered by priority and a
 * single active frame, both held in one shared state. A child added to a queue is hidden, given an
 * arrival number in its user value, and shown at once if nothing is active. When the active frame
 * is dequeued or goes down with its queue, the code clears it and searches the table for a
 * successor. The arrival number doubles as the mark of being enqueued.
 */
#include "qv/ui/uiframequeue.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/ui/uiframequeuepriv.h"

UiFrameQueueState& UiFrameQueueGetState() {
    static UiFrameQueueState state;
    return state;
}

namespace {

constexpr uint32_t QUEUE_NONE = 0xFFFFFFFFu;

// Numbers run from 0 to 0xFFFFFFFE and then start at 0 again, since 0xFFFFFFFF is QUEUE_NONE and a
// child holding it would count as not enqueued.
uint32_t QueueTakeSequence() {
    const uint32_t number = UiFrameQueueGetState().nextSequence;
    UiFrameQueueGetState().nextSequence = number >= 0xFFFFFFFEu ? 0 : number + 1;
    return number;
}

void QueueBroadcastShown(uint32_t shown) {
    FrameBroadcastMsg(UI_MSG_QUEUED_FRAME_SHOWN, &shown, nullptr);
}

uint32_t QueueFirstChild(uint32_t queue) {
    return FrameGetRelative(queue, FRAME_REL_FIRST_CHILD, 0);
}

uint32_t QueueNextChild(uint32_t child) {
    return FrameGetRelative(FrameGetParent(child), FRAME_REL_NEXT_CHILD, child);
}

bool QueueIsEnqueued(uint32_t frame) {
    return FrameGetUserData(frame) != QUEUE_NONE;
}

void QueueActivate(uint32_t frame) {
    // Set before the messages go out, so a notice asking UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE from its
    // handler already gets 1.
    UiFrameQueueGetState().activeFrame = frame;
    FrameShow(frame, 1);
    FrameSendMsg(frame, UI_FRAME_QUEUE_CHILD_ACTIVATED, nullptr, nullptr);
    QueueBroadcastShown(1);
    const uint32_t queue = FrameGetParent(frame);
    FrameInvalidateSize(queue);
    FrameRequestLayout(queue);
}

void QueuePickNext() {
    uint32_t best = 0, bestSequence = 0, bestKey = 0;
    for (const UiFrameQueueEntry& entry : UiFrameQueueGetState().queues) {
        // The table is sorted by key, so once a candidate exists a different key means a lower
        // priority. Queues with an equal key are still searched, and the smallest arrival number
        // among them wins.
        if (best && entry.key != bestKey)
            break;
        if (FrameIsDestroying(entry.queue))
            continue;
        for (uint32_t child = QueueFirstChild(entry.queue); child; child = QueueNextChild(child)) {
            const uint32_t sequence = FrameGetUserData(child);
            if (sequence == QUEUE_NONE || FrameIsDestroying(child))
                continue;
            if (!best || sequence < bestSequence) {
                best = child;
                bestSequence = sequence;
                bestKey = entry.key;
            }
        }
    }
    if (best)
        QueueActivate(best);
}

void QueueDequeue(uint32_t frame, bool hide) {
    // Comes before QueuePickNext, which would otherwise choose this frame again by its old number.
    FrameSetUserData(frame, QUEUE_NONE);
    FrameSetSiblingOrder(frame, 1, 0);
    if (hide) {
        FrameShow(frame, 0);
        QueueBroadcastShown(0);
    }
    // A waiting frame can leave without disturbing the shown one; only the active frame's exit
    // passes the turn on. activeFrame stays 0 if nobody waits.
    if (frame == UiFrameQueueGetState().activeFrame) {
        UiFrameQueueGetState().activeFrame = 0;
        QueuePickNext();
    }
}

// Counts children that are not enqueued too, so a hidden or finished notice keeps a transient
// queue alive.
bool QueueHasOtherChild(uint32_t queue, uint32_t except) {
    for (uint32_t child = QueueFirstChild(queue); child; child = QueueNextChild(child))
        if (child != except && !FrameIsDestroying(child))
            return true;
    return false;
}

void QueueInsert(uint32_t queue, uint32_t priority) {
    auto& table = UiFrameQueueGetState().queues;
    // With no queue in the table there is no waiting number to compare with, so counting can
    // restart.
    if (table.empty())
        UiFrameQueueGetState().nextSequence = 0;
    // Inverting makes higher priorities sort first: 5 gives 0xFFFFFFFA and 1 gives 0xFFFFFFFE. The
    // >= below puts a new queue ahead of those with an equal key.
    const uint32_t key = ~priority;
    auto at = std::find_if(table.begin(), table.end(),
                           [key](const UiFrameQueueEntry& e) { return e.key >= key; });
    table.insert(at, UiFrameQueueEntry{queue, key});
}

void QueueRemove(uint32_t queue) {
    auto& table = UiFrameQueueGetState().queues;
    auto at = std::find_if(table.begin(), table.end(),
                           [queue](const UiFrameQueueEntry& e) { return e.queue == queue; });
    ASSERT_TEXT(at != table.end(), "ptr != term");
    table.erase(at);
}

void QueueOnChildNotify(const FrameMsgHdr* hdr, const FrameMsgNotify* notify) {
    const uint32_t frame = notify->childId;
    switch (notify->notifyId) {
    case FRAME_NOTIFY_DESTROYED:
        // When the whole queue is going, only the active mark is cleared. FRAME_MSG_DESTROY picks
        // the successor after the queue has left the table.
        if (FrameIsDestroying(hdr->frameId)) {
            if (frame == UiFrameQueueGetState().activeFrame)
                UiFrameQueueGetState().activeFrame = 0;
            break;
        }
        QueueDequeue(frame, true);
        if ((hdr->styles & UI_FRAME_QUEUE_STYLE_TRANSIENT) &&
            !QueueHasOtherChild(hdr->frameId, frame))
            FrameDestroy(hdr->frameId);
        break;
    case UI_FRAME_QUEUE_NOTIFY_DONE:
        QueueDequeue(frame, true);
        break;
    case UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN:
        QueueDequeue(frame, false);
        break;
    case UI_FRAME_QUEUE_NOTIFY_HIDE:
        // activeFrame and the arrival number stay, so no other notice gets the turn until this one
        // is dequeued.
        FrameShow(frame, 0);
        QueueBroadcastShown(0);
        break;
    case UI_FRAME_QUEUE_NOTIFY_REQUEUE:
        // A frame that is active or still enqueued keeps its number; only a dequeued one gets a
        // new one.
        if (frame == UiFrameQueueGetState().activeFrame || QueueIsEnqueued(frame))
            break;
        FrameSetUserData(frame, QueueTakeSequence());
        FrameSetSiblingOrder(frame, 1, 0);
        if (!UiFrameQueueGetState().activeFrame)
            QueuePickNext();
        break;
    case UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE:
        if (notify->out)
            *static_cast<uint32_t*>(notify->out) = frame == UiFrameQueueGetState().activeFrame;
        break;
    case UI_FRAME_QUEUE_NOTIFY_SIBLING_WAITS: {
        uint32_t waits = 0;
        // Only siblings after this one in child order are looked at, so an enqueued sibling before
        // it does not count.
        for (uint32_t later = QueueNextChild(frame); later && !waits; later = QueueNextChild(later))
            waits = QueueIsEnqueued(later);
        if (notify->out)
            *static_cast<uint32_t*>(notify->out) = waits;
        break;
    }
    default:
        break;
    }
}

uint32_t QueueChild(uint32_t queue, const void* msg) {
    return FrameGetChild(queue, *static_cast<const uint32_t*>(msg));
}

}  // namespace


int UiFrameQueueProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiPlacementContainerProc;
        break;
    case FRAME_MSG_CREATE: {
        auto* create = static_cast<const FrameMsgCreate*>(msg);
        ASSERT_TEXT(create->createParam, "priority");
        QueueInsert(hdr->frameId, *static_cast<const uint32_t*>(create->createParam));
        FrameSetMouseFlags(hdr->frameId, 0, 0xFFFFFFFF);
        break;
    }
    case FRAME_MSG_DESTROY:
        QueueRemove(hdr->frameId);
        // Its shown notice went with it: another queue's turn.
        if (!UiFrameQueueGetState().activeFrame)
            QueuePickNext();
        break;
    case UI_FRAME_QUEUE_MSG_DESTROY_ALL:
        FrameDestroyChildren(hdr->frameId);
        return 1;
    case UI_FRAME_QUEUE_MSG_DISMISS: {
        const uint32_t child = QueueChild(hdr->frameId, msg);
        if (!child)
            return 0;
        if (!FrameIsShown(child)) {
            FrameDestroy(child);
        } else if (QueueIsEnqueued(child)) {
            // Starts at 1, so a child that leaves the query unanswered is hidden.
            uint32_t hide = 1;
            FrameSendMsg(child, UI_FRAME_QUEUE_CHILD_HIDE_QUERY, nullptr, &hide);
            QueueDequeue(child, hide != 0);
        }
        return 1;
    }
    case UI_FRAME_QUEUE_MSG_ADD: {
        uint32_t child = 0;
        FrameSendMsg(hdr->frameId, UI_PLACEMENT_MSG_CREATE_CHILD, msg, &child);
        if (out)
            *static_cast<uint32_t*>(out) = child;
        if (!child)
            return 0;
        FrameShow(child, 0);
        if (!QueueIsEnqueued(child))
            return 1;
        FrameSetUserData(child, QueueTakeSequence());
        const uint32_t active = UiFrameQueueGetState().activeFrame;
        if (active && FrameGetParent(active) == hdr->frameId)
            FrameSendMsg(active, UI_FRAME_QUEUE_CHILD_OTHER_WAITS, nullptr, nullptr);
        // activeFrame is read afresh because the active notice may finish while handling the
        // message above, and the turn may then have passed on already.
        if (!UiFrameQueueGetState().activeFrame)
            QueueActivate(child);
        return 1;
    }
    case UI_FRAME_QUEUE_MSG_GET_CHILD: {
        const uint32_t child = QueueChild(hdr->frameId, msg);
        ASSERT_TEXT(child, "childFrame");
        *static_cast<uint32_t*>(out) = child;
        return 1;
    }
    case FRAME_MSG_CHILD_NOTIFY:
        QueueOnChildNotify(hdr, static_cast<const FrameMsgNotify*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
