// Test support for the window system: a fresh desktop per test, window
// classes whose procedure logs every message, a driven clock and a pump.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/winsys/inject.h"
#include "platform/winsys/winsys.h"

namespace wintest {

using namespace win;

struct Logged {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Logged> g_log;  // every message the logging classes' procedure saw
inline void* g_createParam;       // lpCreateParams of the last WM_CREATE
inline LRESULT g_createResult;    // what WM_CREATE answers
inline DWORD g_now;               // the driven clock

inline LRESULT LogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_log.push_back(Logged{hwnd, message, wParam, lParam});
    if (message == WM_CREATE) {
        g_createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
        if (g_createResult)
            return g_createResult;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline DWORD DrivenTick() {
    return g_now;
}

// "Logged" has double-clicks, "LoggedPlain" does not.
class WinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        g_log.clear();
        g_createParam = nullptr;
        g_createResult = 0;
        g_now = 1000;
        WinInjectSetTickProc(DrivenTick);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = LogProc;
        wc.lpszClassName = u"Logged";
        ASSERT_TRUE(RegisterClassExW(&wc));
        wc.style = 0;
        wc.lpszClassName = u"LoggedPlain";
        ASSERT_TRUE(RegisterClassExW(&wc));
    }
    void TearDown() override { WinInjectReset(); }

    static HWND Make(int x, int y, int w, int h, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                     const char16_t* cls = u"Logged", HWND parent = nullptr) {
        return CreateWindowExW(0, cls, u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    }

    // Removes every waiting message; translates and dispatches each when asked.
    static std::vector<MSG> Drain(bool dispatch = false) {
        std::vector<MSG> out;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            out.push_back(msg);
            if (dispatch) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (msg.message == WM_PAINT)
                ValidateRect(msg.hwnd, nullptr);
        }
        return out;
    }

    // The messages of the log (for one window when given), numbers only.
    static std::vector<UINT> Messages(HWND hwnd = nullptr) {
        std::vector<UINT> out;
        for (const Logged& e : g_log) {
            if (!hwnd || e.hwnd == hwnd)
                out.push_back(e.message);
        }
        return out;
    }

    static const Logged* Find(UINT message, HWND hwnd = nullptr) {
        for (const Logged& e : g_log) {
            if (e.message == message && (!hwnd || e.hwnd == hwnd))
                return &e;
        }
        return nullptr;
    }
};

}  // namespace wintest
