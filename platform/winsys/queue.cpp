// Message queues: posting, sending, retrieval, translation, dispatch and
// window timers.
//
// A thread gets its queue on its first call into the window system and
// loses it when it ends; its windows and timers go with it, and threads
// waiting on a message sent to it are released with result 0.
//
// Retrieval order and the rules that make it deterministic are in the map
// of winsys.h. Two details matter to callers: a message sent from another
// thread is handled by the receiving thread inside its GetMessageW or
// PeekMessageW (also when that call then finds nothing to return), and the
// thread's message-time key state changes when, and only when, it removes a
// key or button message from its queue.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/winsys/internal.h"

namespace win {
namespace detail {
namespace {

// Each thread has its own, so it is read and written without the state lock.
thread_local DWORD t_lastError;
thread_local DWORD t_threadId;

void RetireQueue(Queue* q);

// Ends the thread's queue when the thread ends.
struct QueueHolder {
    Queue* queue = nullptr;
    // Runs as the thread exits, and does nothing for a thread that never needed a queue.
    ~QueueHolder() {
        if (queue)
            RetireQueue(queue);
    }
};
thread_local QueueHolder t_queue;

// Answers the messages that will never be handled. An item with a sender lives on that sender's
// stack in Send, so it is only marked done, under the lock, and its thread woken. One without a
// sender came from SendNotifyMessageW and is owned here.
void ReleaseSentLocked(Queue* q) {
    for (SentMsg* item : q->sent) {
        if (item->sender) {
            item->result = 0;
            item->done = true;
            item->sender->changed.notify_all();
        } else {
            delete item;
        }
    }
    q->sent.clear();
}

// Takes the windows, timers and waiting senders away under one lock, so no other thread sees a
// window whose queue is gone. The queue is deleted last, once nothing in the shared state points
// at it.
void RetireQueue(Queue* q) {
    std::vector<HWND> gone;
    {
        Lock l(S().lock);
        for (auto it = S().windows.begin(); it != S().windows.end();) {
            Window* w = it->second;
            if (w->queue != q) {
                ++it;
                continue;
            }
            gone.push_back(w->hwnd);
            ForgetWindowLocked(w->hwnd);
            --w->cls->windows;
            delete w;
            it = S().windows.erase(it);
        }
        auto& timers = S().timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [q](const Timer& t) { return t.queue == q; }),
                     timers.end());
        ReleaseSentLocked(q);
        auto& queues = S().queues;
        queues.erase(std::remove(queues.begin(), queues.end(), q), queues.end());
        delete q;
    }
    // Told after the lock is released, from the saved handles, since the Window objects no longer
    // exist.
    for (HWND hwnd : gone)
        Notify([hwnd](const WinBackend& b) {
            if (b.windowDestroyed)
                b.windowDestroyed(hwnd);
        });
}

// Tests a message against a caller's filter. A null filter takes each window, HWND_THREAD_ONLY
// takes only messages without one, and a range of 0 to 0 means no limit. WM_KEYFIRST to WM_KEYLAST
// lets WM_CHAR through and holds WM_TIMER back.
bool Matches(HWND hwnd, UINT message, HWND filter, UINT filterMin, UINT filterMax) {
    if (filter == HWND_THREAD_ONLY) {
        if (hwnd)
            return false;
    } else if (filter && hwnd != filter) {
        return false;
    }
    return (!filterMin && !filterMax) || (message >= filterMin && message <= filterMax);
}

// A window shows only if its whole chain of parents does, so a child of a hidden window gets no
// WM_PAINT.
bool IsVisibleLocked(const Window* w) {
    while (w) {
        if (!(w->style & WS_VISIBLE))
            return false;
        w = w->parent ? FindLocked(w->parent) : nullptr;
    }
    return true;
}

// The high bit means down and the low bit is the toggle, which flips only as a key goes from up to
// down; auto-repeat leaves it alone. From 0, press, release, press, release gives 0x81, 0x01,
// 0x80, 0. A zero in vk is an empty slot.
void ApplyKeyStateLocked(Queue* q, const QueuedMsg& m) {
    for (uint8_t vk : m.vk) {
        if (!vk)
            continue;
        bool was = q->keys[vk] & 0x80;
        if (m.down) {
            q->keys[vk] |= 0x80;
            if (!was)
                q->keys[vk] ^= 1;
        } else {
            q->keys[vk] &= BYTE(~0x80);
        }
    }
    UINT message = m.msg.message;
    // Remembers whether Alt has been pressed with no other key since. A first press sets it, a
    // repeat keeps what was there, and a different key clears it.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        if (m.msg.wParam == VK_MENU)
            q->altAlone = q->altAlone || !(m.msg.lParam & KF_REPEAT_BIT);
        else
            q->altAlone = false;
    }
}

// Handles the messages other threads sent to q; leaves the lock meanwhile.
void HandleSentLocked(Queue* q, Lock& l) {
    while (!q->sent.empty()) {
        SentMsg* item = q->sent.front();
        // Removed before the lock is left: the procedure may retrieve messages itself and must not
        // meet this one again.
        q->sent.pop_front();
        Window* w = FindLocked(item->hwnd);
        // Copied while the lock is held, as the window may be destroyed once it is released. A
        // window already gone answers 0, so its sender still wakes.
        WNDPROC proc = w ? w->proc : nullptr;
        l.unlock();
        LRESULT result = proc ? proc(item->hwnd, item->message, item->wParam, item->lParam) : 0;
        l.lock();
        if (item->sender) {
            item->result = result;
            item->done = true;
            item->sender->changed.notify_all();
        } else {
            delete item;
        }
    }
}

// Takes the oldest message that passes the filter, stepping over the others. Key state follows
// only a removal, so peeking twice at one key press cannot flip its toggle.
bool TakeFrom(std::deque<QueuedMsg>& dq, Queue* q, MSG* out, HWND filter, UINT filterMin,
              UINT filterMax, bool remove) {
    for (auto it = dq.begin(); it != dq.end(); ++it) {
        if (!Matches(it->msg.hwnd, it->msg.message, filter, filterMin, filterMax))
            continue;
        *out = it->msg;
        if (remove) {
            ApplyKeyStateLocked(q, *it);
            dq.erase(it);
        }
        return true;
    }
    return false;
}

// Tries the sources in order: sent, posted, input, quit, paint, timers. The last three are made up
// on the spot from flags and times and never stand in a queue. The lock is released while sent
// messages run, so a caller must not rely on shared state it read before.
bool RetrieveLocked(Queue* q, Lock& l, MSG* out, HWND filter, UINT filterMin, UINT filterMax,
                    bool remove) {
    HandleSentLocked(q, l);
    bool found = TakeFrom(q->posted, q, out, filter, filterMin, filterMax, remove) ||
                 TakeFrom(q->input, q, out, filter, filterMin, filterMax, remove);
    // Looked at after both queues, so messages already waiting come out before WM_QUIT. A filter
    // on one window holds it back.
    if (!found && q->quit && (!filter || filter == HWND_THREAD_ONLY) &&
        Matches(nullptr, WM_QUIT, nullptr, filterMin, filterMax)) {
        *out = MSG{nullptr, WM_QUIT, WPARAM(q->quitCode), 0, TickLocked(), S().cursor};
        if (remove)
            q->quit = false;
        found = true;
    }
    if (!found) {
        for (auto& [handle, w] : S().windows) {
            // The update flag is not cleared here, so WM_PAINT comes back on each call until the
            // window has no update left.
            if (w->queue == q && w->hasUpdate && IsVisibleLocked(w) &&
                Matches(w->hwnd, WM_PAINT, filter, filterMin, filterMax)) {
                *out = MSG{w->hwnd, WM_PAINT, 0, 0, TickLocked(), S().cursor};
                found = true;
                break;
            }
        }
    }
    if (!found) {
        DWORD now = TickLocked();
        for (Timer& t : S().timers) {
            // The signed difference survives the wrap of the 32-bit tick count: now 0xFFFFFFF0 and
            // due 0x10 give -32, not due yet, where a plain comparison would fire at once.
            if (t.queue != q || int32_t(now - t.due) < 0 ||
                !Matches(t.hwnd, WM_TIMER, filter, filterMin, filterMax))
                continue;
            *out = MSG{t.hwnd, WM_TIMER, t.id, LPARAM(t.proc), now, S().cursor};
            // The next period counts from now, so missed periods merge into one message: a period
            // of 10 due at 100 and taken at 135 is next due at 145.
            if (remove)
                t.due = now + t.period;
            found = true;
            break;
        }
    }
    // Kept for GetMessageTime and GetMessagePos, which therefore ignore messages only peeked at.
    if (found && remove)
        q->last = *out;
    return found;
}

// Sleeps until something arrives for q or its next timer is due.
void WaitLocked(Queue* q, Lock& l) {
    bool timer = false;
    int32_t wait = INT32_MAX;
    DWORD now = TickLocked();
    for (const Timer& t : S().timers) {
        if (t.queue == q) {
            timer = true;
            // An overdue timer counts as 0, not as a negative wait.
            wait = std::min(wait, std::max<int32_t>(0, int32_t(t.due - now)));
        }
    }
    // A driven clock moves when the test says so, not with real time.
    if (S().tickProc)
        wait = std::min(wait, 5), timer = true;
    // At least 1 ms: a due timer that the caller's filter rejects would otherwise turn the
    // retrieval loop into a busy one. Waking early does no harm, because callers retrieve again
    // after each wait.
    if (timer)
        q->changed.wait_for(l, std::chrono::milliseconds(std::max(wait, 1)));
    else
        q->changed.wait(l);
}

}  // namespace

State& S() {
    // Never destroyed: threads may still use the window system while the
    // process ends.
    static State* s_state = new State;
    return *s_state;
}

// Makes the calling thread's queue on first use. Its key state starts as a copy of the shared one,
// so keys already held count as down for a new thread.
Queue* CurrentQueueLocked() {
    if (!t_queue.queue) {
        Queue* q = new Queue;
        q->thread = GetCurrentThreadId();
        std::memcpy(q->keys, S().keys, sizeof q->keys);
        S().queues.push_back(q);
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// Milliseconds cut to 32 bits, which wrap after about 49.7 days, so times must be compared by
// their difference.
DWORD TickLocked() {
    if (S().tickProc)
        return S().tickProc();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// Stamps the message with the time and cursor position of posting. The vk and down values travel
// along unused until ApplyKeyStateLocked reads them on removal.
bool PostLocked(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool input, uint8_t vk0,
                uint8_t vk1, bool down) {
    QueuedMsg m{};
    m.msg = MSG{w->hwnd, message, wParam, lParam, TickLocked(), S().cursor};
    m.vk[0] = vk0;
    m.vk[1] = vk1;
    m.down = down;
    std::deque<QueuedMsg>& dq = input ? w->queue->input : w->queue->posted;
    // A move replaces the one before it if window and buttons are the same, so a slow reader sees
    // only the latest position. Only the last entry is looked at, which keeps the order around
    // clicks: move, move, press, move becomes move, press, move.
    if (input && message == WM_MOUSEMOVE && !dq.empty() && dq.back().msg.message == WM_MOUSEMOVE &&
        dq.back().msg.hwnd == w->hwnd && dq.back().msg.wParam == wParam)
        dq.back() = m;
    else
        dq.push_back(m);
    w->queue->changed.notify_all();
    return true;
}

// Calls the procedure directly if the window is this thread's, with the lock released so that it
// can call back in. Otherwise it hands the message to the owning thread and waits for the answer.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    Queue* me = CurrentQueueLocked();
    if (w->queue == me) {
        WNDPROC proc = w->proc;
        l.unlock();
        return proc(hwnd, message, wParam, lParam);
    }
    // On this stack, with only its address in the other queue. That holds because the function
    // does not return before done is set.
    SentMsg item{hwnd, message, wParam, lParam, 0, false, me};
    w->queue->sent.push_back(&item);
    w->queue->changed.notify_all();
    // The wait is on this thread's own queue, which other arrivals wake too, so done is tested
    // each time.
    while (!item.done) {
        if (!me->sent.empty())
            HandleSentLocked(me, l);  // the receiver may be sending to us meanwhile
        else
            me->changed.wait(l);
    }
    return item.result;
}

// Empties the queues but keeps the objects, since each thread holds a pointer to its own. Waiting
// senders are released first, and sleeping threads are woken to look again.
void ResetQueuesLocked() {
    for (Queue* q : S().queues) {
        q->posted.clear();
        q->input.clear();
        ReleaseSentLocked(q);
        q->quit = false;
        q->quitCode = 0;
        std::memset(q->keys, 0, sizeof q->keys);
        q->last = MSG{};
        q->altAlone = false;
        q->changed.notify_all();
    }
    S().timers.clear();
}

void WakeQueuesLocked() {
    for (Queue* q : S().queues)
        q->changed.notify_all();
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

DWORD GetCurrentThreadId() {
    // 0 marks an id not fetched yet; the system call is made once per thread.
    if (!t_threadId)
        t_threadId = DWORD(syscall(SYS_gettid));
    return t_threadId;
}

DWORD GetTickCount() {
    Lock l(S().lock);
    return TickLocked();
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(hwnd, message, wParam, lParam);
}

// Like Send for a window of this thread, but it does not wait for another thread. The message is
// then allocated, and the null sender tells the receiver to delete it.
BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    if (w->queue == CurrentQueueLocked()) {
        WNDPROC proc = w->proc;
        l.unlock();
        proc(hwnd, message, wParam, lParam);
        return 1;
    }
    w->queue->sent.push_back(new SentMsg{hwnd, message, wParam, lParam, 0, false, nullptr});
    w->queue->changed.notify_all();
    return 1;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Lock l(S().lock);
    // Without a window the message goes to the calling thread's own queue.
    if (!hwnd) {
        Queue* q = CurrentQueueLocked();
        q->posted.push_back(
            QueuedMsg{MSG{nullptr, message, wParam, lParam, TickLocked(), S().cursor}, {0, 0}, false});
        q->changed.notify_all();
        return 1;
    }
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    return PostLocked(w, message, wParam, lParam, false);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Lock l(S().lock);
    // Finds only threads that have a queue already; a thread that has made no call needing one is
    // reported as an invalid id.
    for (Queue* q : S().queues) {
        if (q->thread == threadId) {
            q->posted.push_back(QueuedMsg{
                MSG{nullptr, message, wParam, lParam, TickLocked(), S().cursor}, {0, 0}, false});
            q->changed.notify_all();
            return 1;
        }
    }
    t_lastError = ERROR_INVALID_THREAD_ID;
    return 0;
}

void PostQuitMessage(int exitCode) {
    Lock l(S().lock);
    Queue* q = CurrentQueueLocked();
    // A flag instead of a posted message, which lets waiting messages go first. Calling again
    // before it is retrieved replaces the exit code and still yields one WM_QUIT.
    q->quit = true;
    q->quitCode = exitCode;
    q->changed.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    Lock l(S().lock);
    if (!msg || (hwnd && hwnd != HWND_THREAD_ONLY && !FindLocked(hwnd))) {
        t_lastError = msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER;
        // Not 0, which would read as WM_QUIT; a loop that tests only for nonzero takes -1 for a
        // message.
        return -1;
    }
    Queue* q = CurrentQueueLocked();
    while (!RetrieveLocked(q, l, msg, hwnd, filterMin, filterMax, true))
        WaitLocked(q, l);
    return msg->message != WM_QUIT;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg)
        return 0;
    Lock l(S().lock);
    Queue* q = CurrentQueueLocked();
    return RetrieveLocked(q, l, msg, hwnd, filterMin, filterMax, removeFlags & PM_REMOVE);
}

BOOL WaitMessage() {
    Lock l(S().lock);
    Queue* q = CurrentQueueLocked();
    MSG msg;
    // Retrieves without removing, so the message found is still there for the caller's next call.
    while (!RetrieveLocked(q, l, &msg, nullptr, 0, 0, false))
        WaitLocked(q, l);
    return 1;
}

// Turns a key press into a character message by the thread's message-time key state, so it must
// follow the removal of that press. A release reports success but makes no character.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg)
        return 0;
    UINT message = msg->message;
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN)
        return message == WM_KEYUP || message == WM_SYSKEYUP;
    Lock l(S().lock);
    Window* w = FindLocked(msg->hwnd);
    if (!w)
        return 1;
    BYTE keys[256];
    std::memcpy(keys, CurrentQueueLocked()->keys, sizeof keys);
    // A system character is the one the key makes without Alt.
    if (message == WM_SYSKEYDOWN)
        keys[VK_MENU] = keys[VK_LMENU] = keys[VK_RMENU] = 0;
    char16_t ch[2];
    // Bits 16 to 23 hold the scan code: 0x001E0001 gives 0x1E.
    UINT scan = UINT(msg->lParam >> 16) & 0xFF;
    // A key that makes no character, such as an arrow, posts nothing. The character goes to the
    // posted queue, which is read before input, so it arrives ahead of the next key.
    if (ToUnicodeEx(UINT(msg->wParam), scan, keys, ch, 2, 0, S().layout) == 1)
        PostLocked(w, message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch[0], msg->lParam, false);
    return 1;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg)
        return 0;
    Lock l(S().lock);
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a timer that still exists runs its procedure.
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        // WM_TIMER carries its procedure in lParam. If the timer was killed or given another
        // procedure since retrieval, the message is dropped.
        for (const Timer& t : S().timers) {
            if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) {
                DWORD now = TickLocked();
                l.unlock();
                proc(msg->hwnd, WM_TIMER, msg->wParam, now);
                return 0;
            }
        }
        return 0;
    }
    Window* w = FindLocked(msg->hwnd);
    // A procedure runs only on the thread that owns its window; a message for another thread's
    // window returns 0.
    if (!w || w->queue != CurrentQueueLocked())
        return 0;
    WNDPROC proc = w->proc;
    l.unlock();
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetMessageTime() {
    Lock l(S().lock);
    return CurrentQueueLocked()->last.time;
}

DWORD GetMessagePos() {
    Lock l(S().lock);
    const POINT& pt = CurrentQueueLocked()->last.pt;
    // x in the low 16 bits and y in the high: (10, 20) gives 0x0014000A.
    return DWORD(MAKELPARAM(pt.x, pt.y));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    Lock l(S().lock);
    Queue* q = CurrentQueueLocked();
    if (hwnd) {
        Window* w = FindLocked(hwnd);
        if (!w || w->queue != q) {
            t_lastError = w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
    }
    // The upper limit keeps a due time within the signed difference that RetrieveLocked tests; a
    // longer one would look overdue.
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFF);
    DWORD due = TickLocked() + elapse;
    // 0 means failure to the caller, so a window timer with id 0 reports 1 while keeping id 0 in
    // the list and in its messages.
    UINT_PTR result = hwnd ? (id ? id : 1) : id;
    for (Timer& t : S().timers) {
        // Setting an existing timer again restarts it with the new period and procedure instead of
        // adding a second. A thread timer with id 0 names none, so it is skipped here.
        if (t.hwnd == hwnd && t.queue == q && t.id == id && (hwnd || id)) {
            t.period = elapse;
            t.due = due;
            t.proc = proc;
            q->changed.notify_all();
            return result;
        }
    }
    // A thread timer that matched nothing gets a fresh id in place of the one passed in, so the
    // caller must keep the result for KillTimer.
    if (!hwnd)
        result = id = S().nextTimerId++;
    S().timers.push_back(Timer{hwnd, q, id, elapse, due, proc});
    q->changed.notify_all();
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Lock l(S().lock);
    Queue* q = CurrentQueueLocked();
    auto& timers = S().timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        // A window timer is found by window and id; a thread timer must also belong to the calling
        // thread.
        if (it->hwnd == hwnd && it->id == id && (hwnd || it->queue == q)) {
            timers.erase(it);
            return 1;
        }
    }
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
}

}  // namespace win
