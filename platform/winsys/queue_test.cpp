/*
 * Checks the order in which a thread's message queue hands out messages, and how filters, timers
 * and other threads affect it. The tests start on the driven clock g_now, so a timer falls due
 * when a test adds to it; the cross-thread test switches to real waits. Several tests call Drain
 * right after making their windows, to discard what creation left waiting before they queue what
 * they measure. g_timerCalls and g_handledOn carry results out of procedures that are plain
 * functions and cannot capture a test's locals.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

using WinQueue = WinFixture;

std::vector<UINT> Numbers(const std::vector<MSG>& msgs) {
    std::vector<UINT> out;
    for (const MSG& m : msgs)
        out.push_back(m.message);
    return out;
}

TEST_F(WinQueue, RetrievalFollowsTheSystemsOrder) {
    HWND h = Make(0, 0, 100, 100);  // shown, so it waits to be painted
    // Timer, key and post are made in the reverse of the order expected below, so plain arrival
    // order would fail the test.
    SetTimer(h, 5, 100, nullptr);
    g_now += 100;
    WinInjectKeyPress(0x1E, false);  // A
    PostMessageW(h, WM_APP, 1, 2);
    PostQuitMessage(3);

    MSG m;
    std::vector<UINT> order;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        if (m.message == WM_QUIT) {
            EXPECT_EQ(m.wParam, 3u);
        }
        if (m.message == WM_TIMER) {
            EXPECT_EQ(m.wParam, 5u);
        }
        // The first WM_PAINT is the fifth message and is left unvalidated, so a second one comes
        // as the sixth. Validating then lets the lower-ranked WM_TIMER through as the seventh.
        if (m.message == WM_PAINT && order.size() > 5)
            ValidateRect(h, nullptr);  // until then WM_PAINT keeps coming
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_APP, WM_KEYDOWN, WM_KEYUP, WM_QUIT, WM_PAINT,
                                        WM_PAINT, WM_TIMER}));
}

TEST_F(WinQueue, CharactersComeBeforeTheNextKey) {
    HWND h = Make(0, 0, 100, 100);
    Drain();
    WinInjectKeyPress(0x1E, false);  // A
    WinInjectKeyPress(0x30, false);  // B
    // Drain(true) translates each key-down before fetching the next message, and the resulting
    // WM_CHAR overtakes the key-up that was already waiting.
    std::vector<MSG> got = Drain(true);
    EXPECT_EQ(Numbers(got), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR,
                                               WM_KEYUP}));
    EXPECT_EQ(got[1].wParam, WPARAM('a'));
    EXPECT_EQ(got[1].lParam, got[0].lParam);  // the character keeps the key's data
    EXPECT_EQ(got[4].wParam, WPARAM('b'));
    EXPECT_EQ(got[0].hwnd, h);
}

TEST_F(WinQueue, FiltersAndPeekingLeaveTheRestQueued) {
    HWND a = Make(0, 0, 100, 100);
    HWND b = Make(200, 0, 100, 100);
    Drain();
    PostMessageW(a, WM_APP, 0, 0);
    PostMessageW(b, WM_APP + 1, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0);
    WinInjectKeyPress(0x1E, false);  // to b, which has the focus now

    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_APP);
    // The range skips the three posted messages ahead of the key, and leaves them queued.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYDOWN);
    EXPECT_EQ(m.hwnd, b);
    ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 1);
    ASSERT_TRUE(PeekMessageW(&m, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 2);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(Numbers(Drain()), (std::vector<UINT>{WM_APP, WM_KEYUP}));
    // An unknown window gives -1, not 0, so a loop that only tests for non-zero would go on with
    // an unfilled message.
    EXPECT_EQ(GetMessageW(&m, reinterpret_cast<HWND>(uintptr_t(0x1234)), 0, 0), -1);
}

std::vector<UINT_PTR> g_timerCalls;

TEST_F(WinQueue, TimersFireOncePerPeriodWithoutBacklog) {
    HWND h = Make(0, 0, 100, 100);
    Drain();
    ASSERT_EQ(SetTimer(h, 1, 50, nullptr), 1u);
    g_now += 49;
    EXPECT_TRUE(Drain().empty());
    g_now += 1;
    EXPECT_EQ(Numbers(Drain()), std::vector<UINT>{WM_TIMER});
    g_now += 1000;  // twenty periods pass unread: one WM_TIMER
    EXPECT_EQ(Numbers(Drain()), std::vector<UINT>{WM_TIMER});
    g_now += 49;
    EXPECT_TRUE(Drain().empty());  // the period restarts when it is read
    // Setting the same id replaces the timer. The clock is at 2099 and the old one was due at
    // 2100; the new one is due at 2109, so nothing may come at 2108.
    SetTimer(h, 1, 1, nullptr);    // raised to the minimum period
    g_now += 9;
    EXPECT_TRUE(Drain().empty());
    g_now += 1;
    EXPECT_EQ(Numbers(Drain()), std::vector<UINT>{WM_TIMER});
    EXPECT_TRUE(KillTimer(h, 1));
    EXPECT_FALSE(KillTimer(h, 1));
    g_now += 100;
    EXPECT_TRUE(Drain().empty());

    // A thread timer with a procedure runs it at dispatch, unless it was killed.
    g_timerCalls.clear();
    UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        g_timerCalls.push_back(id);
    });
    ASSERT_TRUE(id);
    g_now += 20;
    Drain(true);
    EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{id});
    g_now += 20;
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // The WM_TIMER is already out of the queue here, so dispatch itself has to notice that the
    // timer is gone.
    KillTimer(nullptr, id);
    DispatchMessageW(&m);
    EXPECT_EQ(g_timerCalls.size(), 1u);
}

std::atomic<DWORD> g_handledOn;

LRESULT AnswerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 5) {
        g_handledOn = GetCurrentThreadId();
        return LRESULT(wParam + lParam);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WinQueue, MessagesFromOtherThreadsAreHandledByTheOwner) {
    WinInjectSetTickProc(nullptr);  // real waits below
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnswerProc;
    wc.lpszClassName = u"Answer";
    RegisterClassExW(&wc);
    HWND h = Make(0, 0, 10, 10, WS_POPUP, u"Answer");
    // Zero stands for "not handled yet"; the loop below relies on a thread id being non-zero.
    g_handledOn = 0;
    std::atomic<LRESULT> result{0};
    std::thread sender([&] { result = SendMessageW(h, WM_APP + 5, 40, 2); });
    // The send waits until this thread looks at its queue.
    MSG m;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_handledOn && std::chrono::steady_clock::now() < until) {
        // Looking is enough to run the sent message's procedure, even though nothing is removed.
        // The deadline keeps a lost send from spinning here for ever.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_EQ(g_handledOn.load(), GetCurrentThreadId());
    EXPECT_EQ(result.load(), 42);

    // A post from another thread wakes a waiting GetMessageW.
    std::thread poster([h, waiter = TestThreadId()] {
        // The waiter id was taken on the test's thread when the lambda was made, so the post is
        // held back until that thread blocks in GetMessageW.
        TestAwaitBlocked(waiter);
        PostMessageW(h, WM_APP + 6, 0, 0);
    });
    ASSERT_EQ(GetMessageW(&m, nullptr, WM_APP + 6, WM_APP + 6), 1);
    EXPECT_EQ(m.hwnd, h);
    poster.join();
}

TEST_F(WinQueue, AThreadsWindowsEndWithIt) {
    HWND theirs = nullptr;
    std::thread([&] {
        theirs = Make(0, 0, 10, 10, WS_POPUP);
        SetTimer(theirs, 1, 10, nullptr);
    }).join();
    ASSERT_TRUE(theirs);
    // Only the handle's value survives the thread; posting to it fails and sending to it answers
    // 0.
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_FALSE(PostMessageW(theirs, WM_APP, 0, 0));
    EXPECT_EQ(SendMessageW(theirs, WM_APP, 0, 0), 0);
}

}  // namespace
}  // namespace wintest
