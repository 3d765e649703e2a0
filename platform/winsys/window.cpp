// Windows: classes, creation and destruction, geometry, show state,
// stacking, focus and activation, painting state, surfaces and the default
// window procedure.
//
// Geometry. A window's rectangle is kept in screen coordinates for a
// top-level window and in its parent's client coordinates for a child. The
// frame around the client area is measured from the styles when the window
// is made and again on SWP_FRAMECHANGED (a style change alone leaves the
// frame as it was): a sizing frame is 8 pixels, a dialog frame 3, a thin
// border 1, and a caption adds 23 at the top. A minimised window sits at
// (-32000, -32000) with an empty client area; a maximised one has its
// client area fill the screen below its caption. WM_SIZE and WM_MOVE are
// sent whenever the client area changes size or moves against the parent,
// so the sizes a program hears always match GetClientRect.
//
// Activation. The active window is a top-level window; activating one sends
// WM_ACTIVATEAPP to every top-level window when the application was not
// active, then WM_ACTIVATE; the default procedure answers WM_ACTIVATE by
// taking the keyboard focus. Showing a top-level window activates it unless
// the command says not to; the active window comes to the front. When the
// active window is destroyed, hidden or minimised, its owner or else the
// front-most other top-level window becomes active.
//
// Destruction sends WM_DESTROY to the window and then to its descendants,
// parents first, and WM_NCDESTROY children first; the window's timers,
// capture, focus and mouse tracking go with it. Messages already posted to
// it stay queued and are dropped at dispatch.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/winsys/internal.h"

namespace win {
namespace detail {
namespace {

constexpr int kFrameSizing = 8;
constexpr int kFrameDialog = 3;
constexpr int kFrameBorder = 1;
constexpr int kCaption = 23;
// Used for both the left and the top of a minimised window, whose whole rectangle is (-32000,
// -32000, -31840, -31972).
constexpr int kMinimizedX = -32000;
constexpr int kMinimizedWidth = 160;

// Folds only A to Z, so accented letters that differ in case stay different.
char16_t FoldAscii(char16_t c) {
    return c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : c;
}

// Compares without regard to ASCII case. The loop stops at the end of b before reading past it,
// and the last test rejects a longer b: "Edit" matches "EDIT", but "Edits" fails on its extra
// letter.
bool SameName(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (!b[i] || FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return !b[i];
}

// A linear search by name; the lock must be held, and the pointer is good only until the class is
// unregistered. A null name finds nothing.
Class* FindClassLocked(const char16_t* name) {
    if (!name)
        return nullptr;
    for (Class* c : S().classes) {
        if (SameName(c->name, name))
            return c;
    }
    return nullptr;
}

// Returns the thickness of each side, not a rectangle on the screen. The widest border style wins.
// WS_CAPTION is made of several bits, so all of them must be set before the caption is added. An
// overlapped window gives {8, 31, 8, 8}, which leaves a 100 by 100 window a client area of 84 by
// 61.
RECT FrameOf(DWORD style) {
    int b = 0;
    if (style & WS_THICKFRAME)
        b = kFrameSizing;
    else if (style & WS_DLGFRAME)
        b = kFrameDialog;
    else if (style & WS_BORDER)
        b = kFrameBorder;
    int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    return RECT{b, b + caption, b, b};
}

// The client area in the coordinates the window's rectangle is kept in.
RECT ClientInParentLocked(const Window* w) {
    const RECT& r = w->rect;
    if (w->minimized)
        return RECT{r.left, r.top, r.left, r.top};
    RECT c{r.left + w->frame.left, r.top + w->frame.top, r.right - w->frame.right,
           r.bottom - w->frame.bottom};
    // A window smaller than its frame gets an empty client area, not a negative one: at width 10
    // with 8 on each side, right would fall 6 short of left and is moved up to it.
    c.right = std::max(c.right, c.left);
    c.bottom = std::max(c.bottom, c.top);
    return c;
}

// Left and top are inside, right and bottom are outside, so a point on the shared edge of two
// adjoining rectangles belongs to just one.
bool Contains(const RECT& r, POINT pt) {
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

// Climbs parents, not owners: a dialog is its own top-level window. Null gives null, so a failed
// FindLocked can be passed straight in.
Window* TopLevelLocked(Window* w) {
    while (w && (w->style & WS_CHILD) && w->parent) {
        Window* p = FindLocked(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w;
}

// True for the window itself and for its descendants. Only child windows have a parent set at
// creation, so a window owned by outer does not count as within it.
bool IsWithinLocked(HWND inner, const Window* outer) {
    for (Window* w = FindLocked(inner); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
        if (w == outer)
            return true;
    }
    return false;
}

// Front-most first: topmost windows before the rest, then by stacking.
bool InFrontOf(const Window* a, const Window* b) {
    // A topmost window beats an ordinary one whatever their z values; z, larger in front, decides
    // only between two of the same kind.
    bool ta = a->exStyle & WS_EX_TOPMOST, tb = b->exStyle & WS_EX_TOPMOST;
    if (ta != tb)
        return ta;
    return a->z > b->z;
}

// Marks the whole client area, in client coordinates, for painting. An empty client area is not
// marked, so a minimised window gets no new paint request here. The notify wakes the owning thread
// if it is waiting for messages, so that it can find the WM_PAINT.
void InvalidateLocked(Window* w) {
    RECT c = ClientInParentLocked(w);
    if (c.right <= c.left || c.bottom <= c.top)
        return;
    w->hasUpdate = true;
    w->update = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    w->queue->changed.notify_all();
}

// Collects handles, not Window pointers, because the callers send messages after letting the lock
// go, and a handler may destroy any of these windows meanwhile.
void TopLevelWindowsLocked(std::vector<HWND>* out) {
    for (auto& [handle, w] : S().windows) {
        if (!(w->style & WS_CHILD))
            out->push_back(w->hwnd);
    }
}

// Tells the back end to look at the window again; the callback is optional. The callers in this
// file make this call with the lock released.
void Changed(HWND hwnd) {
    Notify([hwnd](const WinBackend& b) {
        if (b.windowChanged)
            b.windowChanged(hwnd);
    });
}

// Runs change on the window under the lock, then sends WM_SIZE and WM_MOVE
// for what happened to its client area. forceSize: the size kind changed.
template <class Fn>
void Reshape(HWND hwnd, UINT sizeType, bool forceSize, Fn change) {
    RECT before, after;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w)
            return;
        // Both measurements and the change happen under one hold of the lock, so no other thread
        // can alter the window in between. The callback must not send messages for that reason.
        // Both rectangles are copies and can still be used after the lock goes.
        before = ClientInParentLocked(w);
        change(w);
        after = ClientInParentLocked(w);
        bool sized = after.right - after.left != before.right - before.left ||
                     after.bottom - after.top != before.bottom - before.top;
        // A new size repaints the whole client area; a mere move repaints nothing.
        if (sized)
            InvalidateLocked(w);
        forceSize = forceSize || sized;
        // The window may have moved out from under the mouse, or shrunk away from it.
        CheckMouseLeaveLocked();
    }
    if (forceSize)
        Send(hwnd, WM_SIZE, sizeType,
             MAKELPARAM(after.right - after.left, after.bottom - after.top));
    // The test is on the client origin, not on the window's corner, so a frame change alone can
    // cause a WM_MOVE. Dropping an {8, 31, 8, 8} frame from a window at (0, 0) moves its client
    // origin from (8, 31) to (0, 0).
    if (after.left != before.left || after.top != before.top)
        Send(hwnd, WM_MOVE, 0, MAKELPARAM(after.left, after.top));
    Changed(hwnd);
}

// Takes the activation from one window and leaves appActive set, so that ActivateNext can choose a
// successor. The shared state is cleared before the messages go out, so handlers already see it
// changed. Does nothing if the window is not the active one.
void DeactivateWindow(HWND hwnd) {
    HWND focus = nullptr;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w || S().active != hwnd)
            return;
        S().active = nullptr;
        if (S().focus && IsWithinLocked(S().focus, w)) {
            focus = S().focus;
            S().focus = nullptr;
        }
    }
    Send(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    if (focus)
        Send(focus, WM_KILLFOCUS, 0, 0);
    Changed(hwnd);
}

// When the active window goes (destroyed, hidden or minimised) while the
// application is active, the front-most other top-level window that can be
// active takes over, its owner first: the window a dialog was over gets
// the keyboard back when the dialog closes. Lock not held.
void ActivateNext(HWND gone, HWND owner) {
    HWND next = nullptr;
    {
        Lock l(S().lock);
        // A handler for the messages sent before this may already have activated another window;
        // that choice stands.
        if (!S().appActive || S().active)
            return;
        // Accepts null, so the lookup of a missing or already destroyed owner needs no separate
        // test.
        auto eligible = [gone](const Window* w) {
            return w && w->hwnd != gone && !(w->style & WS_CHILD) && (w->style & WS_VISIBLE) &&
                   !(w->style & WS_DISABLED) && !(w->exStyle & WS_EX_NOACTIVATE) &&
                   !w->minimized && !w->destroying;
        };
        Window* o = owner ? FindLocked(owner) : nullptr;
        Window* best = eligible(o) ? o : nullptr;
        if (!best) {
            for (auto& [handle, w] : S().windows) {
                if (eligible(w) && (!best || InFrontOf(w, best)))
                    best = w;
            }
        }
        if (best)
            next = best->hwnd;
    }
    // ActivateWindow takes the lock itself and sends messages, so only the handle is carried out
    // of the locked block.
    if (next)
        ActivateWindow(next);
}

}  // namespace

// Gives null for a handle that is not in the table, which is how a destroyed window looks, since
// DestroyWindow erases its entry. The pointer must not be used after the lock is released unless
// the window is looked up again.
Window* FindLocked(HWND hwnd) {
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == S().windows.end() ? nullptr : it->second;
}

// For calls that report a bad handle to the program; FindLocked is for those that treat it as an
// ordinary case.
Window* FindOrFailLocked(HWND hwnd) {
    Window* w = FindLocked(hwnd);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Works with ClientScreenRectLocked, each calling the other one level further up until a top-level
// window ends the climb. With a sizing, captioned parent at (100, 100), the parent's client origin
// is (108, 131), so a child kept at (10, 10) is at (118, 141) on the screen.
RECT WindowScreenRectLocked(const Window* w) {
    RECT r = w->rect;
    if ((w->style & WS_CHILD) && w->parent) {
        if (Window* p = FindLocked(w->parent)) {
            RECT pc = ClientScreenRectLocked(p);
            r.left += pc.left;
            r.right += pc.left;
            r.top += pc.top;
            r.bottom += pc.top;
        }
    }
    return r;
}

RECT ClientScreenRectLocked(const Window* w) {
    RECT c = ClientInParentLocked(w);
    RECT r = WindowScreenRectLocked(w);
    // The distance between the kept and the screen position of the window applies to its client
    // area too; it is zero for a top-level window.
    int dx = r.left - w->rect.left, dy = r.top - w->rect.top;
    return RECT{c.left + dx, c.top + dy, c.right + dx, c.bottom + dy};
}

// Finds the deepest window at a screen point, one level per round: first the front-most top-level
// window, then the front-most child of what was found. Hidden, disabled, minimised and dying
// windows are passed over, so the point falls through to whatever lies behind them. The lock must
// be held.
Window* HitTestLocked(POINT pt, bool* inClient) {
    Window* found = nullptr;
    for (;;) {
        Window* best = nullptr;
        for (auto& [handle, w] : S().windows) {
            bool child = w->style & WS_CHILD;
            // With nothing found yet only top-level windows are candidates; after that only direct
            // children of the found window.
            if (found ? (!child || w->parent != found->hwnd) : child)
                continue;
            if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) || w->minimized ||
                w->destroying)
                continue;
            if (!Contains(WindowScreenRectLocked(w), pt))
                continue;
            if (!best || InFrontOf(w, best))
                best = w;
        }
        // Children show only inside their parent's client area. A point on the parent's frame
        // therefore stops at the parent, even if a child's rectangle reaches that far.
        if (!best || (found && !Contains(ClientScreenRectLocked(found), pt)))
            break;
        found = best;
    }
    if (inClient)
        *inClient = found && Contains(ClientScreenRectLocked(found), pt);
    return found;
}

// Drops the shared references to a window that is about to be deleted, without sending any
// message; DestroyWindow has already sent those for capture, focus and activation. Timers set for
// the window go too, while thread timers, which have no window, stay.
void ForgetWindowLocked(HWND hwnd) {
    State& s = S();
    if (s.active == hwnd)
        s.active = nullptr;
    if (s.focus == hwnd)
        s.focus = nullptr;
    if (s.capture == hwnd)
        s.capture = nullptr;
    if (s.tracking == hwnd)
        s.tracking = nullptr;
    if (s.clickWindow == hwnd)
        s.clickWindow = nullptr;
    auto& timers = s.timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

// Activates the top-level window that contains hwnd. All shared state changes first under the
// lock, then the messages go out in order: the old window, the lost focus, the application, the
// new window. Call it without the lock.
void ActivateWindow(HWND hwnd) {
    HWND top, old, lostFocus = nullptr;
    bool wasActive, minimized;
    std::vector<HWND> tops;
    {
        Lock l(S().lock);
        Window* w = TopLevelLocked(FindLocked(hwnd));
        if (!w)
            return;
        top = w->hwnd;
        // This stops recursion as well: the default WM_ACTIVATE handler calls SetFocus, which
        // finds the window already active.
        if (S().active == top && S().appActive)
            return;
        old = S().active;
        wasActive = S().appActive;
        S().appActive = true;
        S().active = top;
        // The active window comes to the front of its kind.
        w->z = S().nextZ++;
        minimized = w->minimized;
        // Focus already inside the window being activated is kept; otherwise it is cleared now,
        // and the window that had it is told below.
        if (S().focus && !IsWithinLocked(S().focus, w)) {
            lostFocus = S().focus;
            S().focus = nullptr;
        }
        // WM_ACTIVATEAPP is due only when the application itself was inactive, so otherwise the
        // list stays empty and its loop sends nothing.
        if (!wasActive)
            TopLevelWindowsLocked(&tops);
    }
    if (old && old != top)
        Send(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(top));
    if (lostFocus)
        Send(lostFocus, WM_KILLFOCUS, 0, 0);
    for (HWND t : tops)
        Send(t, WM_ACTIVATEAPP, 1, 0);
    // The high word says whether the window is minimised, and the default procedure does not take
    // the focus when it is set.
    Send(top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized), LPARAM(old));
    // The back end hears of the window that lost the activation before the
    // one that has it, so that it never asks for the old one's focus after
    // the new one's.
    if (old && old != top)
        Changed(old);
    Changed(top);
}

// Used when the whole application loses activation, so no successor is chosen, and clearing
// appActive keeps ActivateNext from choosing one later. Everything is cleared in one locked step
// and the old values are told afterwards. A second call finds nothing left to report.
void DeactivateApp() {
    HWND old, focus, capture;
    bool wasActive;
    std::vector<HWND> tops;
    {
        Lock l(S().lock);
        old = S().active;
        focus = S().focus;
        capture = S().capture;
        wasActive = S().appActive;
        S().active = S().focus = S().capture = nullptr;
        S().appActive = false;
        if (wasActive)
            TopLevelWindowsLocked(&tops);
    }
    if (old)
        Send(old, WM_ACTIVATE, WA_INACTIVE, 0);
    for (HWND t : tops)
        Send(t, WM_ACTIVATEAPP, 0, 0);
    if (focus)
        Send(focus, WM_KILLFOCUS, 0, 0);
    if (capture)
        Send(capture, WM_CAPTURECHANGED, 0, 0);
    if (old)
        Changed(old);
    Lock l(S().lock);
    CheckMouseLeaveLocked();
}

}  // namespace detail

using namespace detail;

// Keeps the pointer, not a copy, so the structure has to outlive its use here. Null means no back
// end.
void WinSetBackend(const WinBackend* backend) {
    Lock l(S().lock);
    S().backend = backend;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !wc->lpszClassName[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock l(S().lock);
    // The name is compared without ASCII case, so "Button" and "BUTTON" count as the same class.
    if (FindClassLocked(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The last field is the count of windows made from the class. CreateWindowExW raises it,
    // DestroyWindow lowers it, and UnregisterClassW depends on it.
    Class* c = new Class{wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->hCursor, wc->hIcon,
                         wc->hbrBackground, 0};
    S().classes.push_back(c);
    return ATOM(0xC000 + (S().classes.size() & 0x3FFF));
}

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
    Lock l(S().lock);
    Class* c = FindClassLocked(className);
    if (!c) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    // Windows hold a plain pointer to their class, so deleting it while any exist would leave them
    // pointing at freed memory.
    if (c->windows) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return 0;
    }
    auto& classes = S().classes;
    classes.erase(std::find(classes.begin(), classes.end(), c));
    delete c;
    return 1;
}

// Builds the window under the lock, then sends the creation messages without it. Since any handler
// may destroy the window, it is looked up again after they return, and null comes back if it has
// gone. The thread that calls this owns the window and its queue.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
    HWND hwnd;
    {
        Lock l(S().lock);
        Class* c = FindClassLocked(className);
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && !FindOrFailLocked(parent))
            return nullptr;
        if ((style & WS_CHILD) && !parent) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The default position is the screen's corner, and y is then ignored whatever it holds.
        if (x == CW_USEDEFAULT)
            x = y = 0;
        // The default size is three quarters of the screen both ways, 1440 by 810 on a screen of
        // 1920 by 1080; the given height is ignored.
        if (width == CW_USEDEFAULT) {
            width = S().screenWidth * 3 / 4;
            height = S().screenHeight * 3 / 4;
        }
        Window* w = new Window;
        hwnd = reinterpret_cast<HWND>(S().nextHandle);
        S().nextHandle += 2;
        w->hwnd = hwnd;
        w->queue = CurrentQueueLocked();
        w->cls = c;
        // A copy, so that replacing one window's procedure through SetWindowLongPtrW leaves the
        // class and its other windows alone.
        w->proc = c->proc;
        w->instance = instance;
        // Shown below, with the messages that showing sends.
        w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        w->exStyle = exStyle;
        w->title = title ? title : u"";
        // The same argument means a parent for a child and an owner for a top-level window. For a
        // child the menu argument carries its id instead of a menu.
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = LONG_PTR(reinterpret_cast<uintptr_t>(menu));
        } else {
            w->owner = parent;
        }
        w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        w->normal = w->rect;
        w->frame = FrameOf(style);
        w->z = S().nextZ++;
        ++c->windows;
        // Entered before any message is sent, so that a WM_NCCREATE handler can already use the
        // handle.
        S().windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
    }
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, LONG(style),
                     title, className, exStyle};
    // Either message can refuse the window, WM_NCCREATE with 0 and WM_CREATE with -1. The window
    // is then taken down the normal way, so the program still gets WM_DESTROY and WM_NCDESTROY.
    if (!Send(hwnd, WM_NCCREATE, 0, LPARAM(&cs)) || Send(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    Notify([hwnd](const WinBackend& b) {
        if (b.windowCreated)
            b.windowCreated(hwnd);
    });
    RECT client;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w)
            return nullptr;
        client = ClientInParentLocked(w);
    }
    // Sent even though nothing has changed, so that a program learns its first size and position
    // from the same messages as later ones.
    Send(hwnd, WM_SIZE, SIZE_RESTORED,
         MAKELPARAM(client.right - client.left, client.bottom - client.top));
    Send(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    // The minimised or maximised state is applied before the final SW_SHOW. ShowWindow makes the
    // window visible for these commands, even if WS_VISIBLE was not asked for.
    if (style & WS_MAXIMIZE)
        ShowWindow(hwnd, SW_MAXIMIZE);
    else if (style & WS_MINIMIZE)
        ShowWindow(hwnd, SW_MINIMIZE);
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> family;  // the window and its descendants, parents first
    HWND capture = nullptr, focus = nullptr, owner = nullptr;
    bool active;
    {
        Lock l(S().lock);
        Window* w = FindOrFailLocked(hwnd);
        if (!w)
            return 0;
        // Only the owning thread may destroy a window.
        if (w->queue != CurrentQueueLocked()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        // Reached when a handler for one of the messages below destroys the window again; the
        // outer call finishes the work.
        if (w->destroying)
            return 1;
        family.push_back(hwnd);
        // The list grows while it is walked, so each window's children are added after it and
        // parents precede their descendants. The index is needed because push_back can move the
        // elements.
        for (size_t i = 0; i < family.size(); ++i) {
            for (auto& [handle, c] : S().windows) {
                if ((c->style & WS_CHILD) && c->parent == family[i])
                    family.push_back(c->hwnd);
            }
        }
        // Marked before any message goes out, so that hit testing, FindWindowW and the choice of
        // the next active window skip the whole family from now on.
        for (HWND h : family)
            FindLocked(h)->destroying = true;
        if (S().capture && IsWithinLocked(S().capture, w)) {
            capture = S().capture;
            S().capture = nullptr;
        }
        if (S().focus && IsWithinLocked(S().focus, w)) {
            focus = S().focus;
            S().focus = nullptr;
        }
        active = S().active == hwnd;
        if (active)
            S().active = nullptr;
        // Read now because the window is deleted before ActivateNext needs it.
        owner = w->owner;
    }
    if (capture)
        Send(capture, WM_CAPTURECHANGED, 0, 0);
    if (active)
        Send(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    if (focus)
        Send(focus, WM_KILLFOCUS, 0, 0);
    for (HWND h : family)
        Send(h, WM_DESTROY, 0, 0);
    // Walking the list backwards reaches children before their parents.
    for (size_t i = family.size(); i-- > 0;)
        Send(family[i], WM_NCDESTROY, 0, 0);
    {
        Lock l(S().lock);
        for (HWND h : family) {
            Window* w = FindLocked(h);
            if (!w)
                continue;
            // Must come before the delete, since focus, capture, timers and the rest would
            // otherwise still name a window that is gone.
            ForgetWindowLocked(h);
            --w->cls->windows;
            S().windows.erase(reinterpret_cast<uintptr_t>(h));
            delete w;
        }
        CheckMouseLeaveLocked();
    }
    for (HWND h : family)
        Notify([h](const WinBackend& b) {
            if (b.windowDestroyed)
                b.windowDestroyed(h);
        });
    // Comes last, so that the successor is chosen without the destroyed windows in the table.
    if (active)
        ActivateNext(hwnd, owner);
    return 1;
}

// Stays true while WM_DESTROY and WM_NCDESTROY are handled, because the entry is erased after
// them.
BOOL IsWindow(HWND hwnd) {
    Lock l(S().lock);
    return FindLocked(hwnd) != nullptr;
}

// A child counts as visible only if its ancestors are too, though its own WS_VISIBLE stays set
// while a parent is hidden. Owners are not consulted.
BOOL IsWindowVisible(HWND hwnd) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w)
        return 0;
    for (; w; w = w->parent ? FindLocked(w->parent) : nullptr) {
        if (!(w->style & WS_VISIBLE))
            return 0;
    }
    return 1;
}

BOOL IsIconic(HWND hwnd) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    return w && w->maximized;
}

// Decides everything under one lock from the state on entry, then acts without it: WM_SHOWWINDOW,
// deactivation, the new geometry, activation. Returns whether the window was visible before, not
// whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int command) {
    bool wasVisible, becomesVisible = false, activate = false, hide = false, deactivate = false;
    bool stateChanged = false;
    UINT sizeType = SIZE_RESTORED;
    RECT target;
    {
        Lock l(S().lock);
        Window* w = FindOrFailLocked(hwnd);
        if (!w)
            return 0;
        wasVisible = w->style & WS_VISIBLE;
        target = w->rect;
        bool child = w->style & WS_CHILD;
        bool mayActivate = !child && !(w->exStyle & WS_EX_NOACTIVATE);
        sizeType = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        switch (command) {
            case SW_HIDE:
                hide = wasVisible;
                break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                becomesVisible = !wasVisible;
                sizeType = SIZE_MINIMIZED;
                if (!w->minimized) {
                    stateChanged = true;
                    // Only a rectangle that is neither minimised nor maximised is saved.
                    // Maximising, minimising and restoring therefore leads back to the original
                    // rectangle, not to the maximised one.
                    if (!w->maximized)
                        w->normal = w->rect;
                    target = RECT{kMinimizedX, kMinimizedX, kMinimizedX + kMinimizedWidth,
                                  kMinimizedX + kCaption + 5};
                }
                deactivate = S().active == hwnd;
                break;
            case SW_MAXIMIZE:
                becomesVisible = !wasVisible;
                activate = mayActivate;
                sizeType = SIZE_MAXIMIZED;
                if (!w->maximized) {
                    stateChanged = true;
                    if (!w->minimized)
                        w->normal = w->rect;
                    const RECT& f = w->frame;
                    // The top of the frame is border plus caption, so this leaves the caption's
                    // height, 31 - 8 = 23 for a sizing frame.
                    int caption = f.top - f.left;
                    RECT screen{0, 0, S().screenWidth, S().screenHeight};
                    // A maximised child fills its parent's client area, in whose coordinates its
                    // rectangle is kept.
                    if (child) {
                        if (Window* p = FindLocked(w->parent)) {
                            RECT pc = ClientInParentLocked(p);
                            screen = RECT{0, 0, pc.right - pc.left, pc.bottom - pc.top};
                        }
                    }
                    // The borders hang over the edges and the caption stays on the screen. With an
                    // {8, 31, 8, 8} frame on 1920 by 1080 the window is (-8, -8, 1928, 1088),
                    // which makes the client area (0, 23, 1920, 1080).
                    target = RECT{screen.left - f.left, screen.top - (f.top - caption),
                                  screen.right + f.right, screen.bottom + f.bottom};
                }
                break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT:
                becomesVisible = !wasVisible;
                activate = mayActivate;
                if (w->minimized || w->maximized) {
                    stateChanged = true;
                    sizeType = SIZE_RESTORED;
                    target = w->normal;
                }
                break;
            case SW_SHOW:
                activate = mayActivate;
                [[fallthrough]];
            case SW_SHOWNA:
            case SW_SHOWNOACTIVATE:
                becomesVisible = !wasVisible;
                break;
            default:
                SetLastError(ERROR_INVALID_PARAMETER);
                return wasVisible;
        }
        // Hiding a window that was already hidden leaves this false, so no second WM_SHOWWINDOW
        // goes out.
        if (hide) {
            w->style &= ~WS_VISIBLE;
            deactivate = S().active == hwnd;
        }
        if (becomesVisible) {
            w->style |= WS_VISIBLE;
            InvalidateLocked(w);
        }
    }
    if (hide || becomesVisible) {
        Send(hwnd, WM_SHOWWINDOW, becomesVisible, 0);
        HWND focus = nullptr;
        if (hide) {
            // Looked up again because the WM_SHOWWINDOW handler may have destroyed the window.
            // Taking the focus here also covers a hidden child, which is never the active window
            // that DeactivateWindow deals with.
            Lock l(S().lock);
            Window* w = FindLocked(hwnd);
            if (w && S().focus && IsWithinLocked(S().focus, w)) {
                focus = S().focus;
                S().focus = nullptr;
            }
        }
        if (focus)
            Send(focus, WM_KILLFOCUS, 0, 0);
    }
    if (deactivate)
        DeactivateWindow(hwnd);
    if (stateChanged) {
        // WM_SIZE is forced, since the kind of size changed even if the measurements did not.
        // Setting both flags from sizeType keeps a window from being minimised and maximised at
        // once, and the style bits are rewritten to agree with them.
        Reshape(hwnd, sizeType, true, [&](Window* w) {
            w->rect = target;
            w->minimized = sizeType == SIZE_MINIMIZED;
            w->maximized = sizeType == SIZE_MAXIMIZED;
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            if (w->minimized)
                w->style |= WS_MINIMIZE;
            if (w->maximized)
                w->style |= WS_MAXIMIZE;
            InvalidateLocked(w);
        });
    } else if (hide || becomesVisible) {
        // Reshape makes this check itself; a plain show or hide also changes which window is under
        // the mouse.
        Lock l(S().lock);
        CheckMouseLeaveLocked();
    }
    // A successor is sought only after the window has been hidden or minimised, so it cannot be
    // chosen again.
    if (activate)
        ActivateWindow(hwnd);
    else if (deactivate)
        ActivateNext(hwnd, GetParent(hwnd));
    if (hide || becomesVisible)
        Changed(hwnd);
    return wasVisible;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    UINT sizeType;
    {
        Lock l(S().lock);
        Window* w = FindOrFailLocked(hwnd);
        if (!w)
            return 0;
        sizeType = w->minimized ? SIZE_MINIMIZED : w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    }
    bool frame = flags & SWP_FRAMECHANGED;
    Reshape(hwnd, sizeType, false, [&](Window* w) {
        RECT r = w->rect;
        // Moving shifts all four edges and so keeps the size: (10, 10, 110, 60) moved to x = 30
        // gets right = 110 + 20 = 130. The size step comes after it because it measures from the
        // new left and top.
        if (!(flags & SWP_NOMOVE)) {
            r.right += x - r.left;
            r.bottom += y - r.top;
            r.left = x;
            r.top = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        w->rect = r;
        // The one place where a style changed after creation reaches the frame, and so the client
        // area.
        if (frame)
            w->frame = FrameOf(w->style);
        // Taking the next z puts the window in front of its kind. HWND_TOP leaves the topmost bit
        // as it is, while HWND_TOPMOST and HWND_NOTOPMOST set and clear it.
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST) {
                w->exStyle |= WS_EX_TOPMOST;
                w->z = S().nextZ++;
            } else if (insertAfter == HWND_NOTOPMOST) {
                w->exStyle &= ~WS_EX_TOPMOST;
                w->z = S().nextZ++;
            } else if (insertAfter == HWND_TOP) {
                w->z = S().nextZ++;
            } else if (insertAfter == HWND_BOTTOM) {
                w->z = 0;
            } else if (Window* a = FindLocked(insertAfter)) {
                w->z = a->z ? a->z - 1 : 0;
            }
        }
    });
    // Showing and hiding come after the new geometry, so the window appears at its new place.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    *rect = WindowScreenRectLocked(w);
    return 1;
}

// The result starts at (0, 0), so right and bottom are the width and height; a minimised window
// gives an empty rectangle.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    RECT c = ClientInParentLocked(w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return 1;
}

// Grows a wanted client area into a window rectangle with the same measurements that
// CreateWindowExW uses: (0, 0, 84, 61) for an overlapped window becomes (-8, -31, 92, 69), which
// is 100 by 100. The menu and extended style arguments are ignored.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD) {
    if (!rect)
        return 0;
    RECT f = FrameOf(style);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return 1;
}

// Moves point by the window's client origin on the screen, times sign.
static BOOL OffsetByClientOrigin(HWND hwnd, POINT* point, int sign) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || !point) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    RECT c = ClientScreenRectLocked(w);
    point->x += sign * c.left;
    point->y += sign * c.top;
    return 1;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    return OffsetByClientOrigin(hwnd, point, 1);
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    return OffsetByClientOrigin(hwnd, point, -1);
}

HWND WindowFromPoint(POINT point) {
    Lock l(S().lock);
    Window* w = HitTestLocked(point, nullptr);
    return w ? w->hwnd : nullptr;
}

HWND GetParent(HWND hwnd) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w)
        return nullptr;
    // For a top-level window the answer is its owner, which ShowWindow relies on when it passes
    // this to ActivateNext.
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// Zero is also a legitimate value of several of these fields, so only the last error tells a
// failure apart.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    switch (index) {
        case GWLP_WNDPROC: return LONG_PTR(w->proc);
        case GWLP_HINSTANCE: return LONG_PTR(w->instance);
        case GWLP_ID: return w->id;
        case GWL_STYLE: return LONG_PTR(w->style);
        case GWL_EXSTYLE: return LONG_PTR(w->exStyle);
        case GWLP_USERDATA: return w->userData;
        default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old;
    {
        Lock l(S().lock);
        Window* w = FindOrFailLocked(hwnd);
        if (!w)
            return 0;
        switch (index) {
            case GWLP_WNDPROC:
                // A window must keep a procedure to send its messages to, so null is refused.
                if (!value) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return 0;
                }
                old = LONG_PTR(w->proc);
                w->proc = reinterpret_cast<WNDPROC>(value);
                // The cases that return here change nothing a display shows; the two style cases
                // break out of the switch, so that the back end is told once the lock is released.
                return old;
            case GWLP_HINSTANCE:
                old = LONG_PTR(w->instance);
                w->instance = reinterpret_cast<HINSTANCE>(value);
                return old;
            case GWLP_ID:
                old = w->id;
                w->id = value;
                return old;
            case GWLP_USERDATA:
                old = w->userData;
                w->userData = value;
                return old;
            case GWL_STYLE:
                old = LONG_PTR(w->style);
                w->style = DWORD(value);
                break;
            case GWL_EXSTYLE:
                old = LONG_PTR(w->exStyle);
                w->exStyle = DWORD(value);
                break;
            default:
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
        }
    }
    Changed(hwnd);
    return old;
}

// A null name or title matches any window. The first match in the table's order is returned, which
// need not be the front-most, and titles too are compared without ASCII case.
HWND FindWindowW(const char16_t* className, const char16_t* title) {
    Lock l(S().lock);
    for (auto& [handle, w] : S().windows) {
        if ((w->style & WS_CHILD) || w->destroying)
            continue;
        if (className && !SameName(w->cls->name, className))
            continue;
        if (title && !SameName(w->title, title))
            continue;
        return w->hwnd;
    }
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w)
        return 0;
    if (processId)
        *processId = DWORD(getpid());
    return w->queue->thread;
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Goes through the window's procedure, so a program can intercept the new title;
    // DefWindowProcW is what stores it.
    return BOOL(Send(hwnd, WM_SETTEXT, 0, LPARAM(text)));
}

// Reads the stored title directly and sends no WM_GETTEXT. One place is kept for the terminating
// zero: a title of five characters read into a buffer of four gives three and returns 3.
int GetWindowTextW(HWND hwnd, char16_t* text, int chars) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || !text || chars <= 0)
        return 0;
    int n = int(std::min<size_t>(w->title.size(), size_t(chars - 1)));
    std::memcpy(text, w->title.data(), size_t(n) * sizeof(char16_t));
    text[n] = 0;
    return n;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    RECT c = ClientInParentLocked(w);
    RECT all{0, 0, c.right - c.left, c.bottom - c.top};
    RECT r = rect ? *rect : all;
    // Clipping keeps the update inside the client area. What lies wholly outside becomes empty and
    // counts as success without asking for a paint.
    r = RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min(r.right, all.right),
             std::min(r.bottom, all.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return 1;
    // Only one rectangle is kept, so the union may cover more than was asked: (0, 0, 10, 10) and
    // (50, 50, 60, 60) become (0, 0, 60, 60).
    if (w->hasUpdate)
        r = RECT{std::min(r.left, w->update.left), std::min(r.top, w->update.top),
                 std::max(r.right, w->update.right), std::max(r.bottom, w->update.bottom)};
    w->update = r;
    w->hasUpdate = true;
    w->queue->changed.notify_all();
    return 1;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    // The update region is kept as its bounds, so only a rectangle that
    // covers them all validates.
    const RECT& u = w->update;
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                  rect->bottom >= u.bottom))
        w->hasUpdate = false;
    return 1;
}

// Reports without validating, so the WM_PAINT still comes. With nothing to update the rectangle is
// set to empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w)
        return 0;
    if (rect)
        *rect = w->hasUpdate ? w->update : RECT{};
    return w->hasUpdate;
}

// Sends WM_PAINT straight to the procedure, ahead of whatever is queued. The lock is released
// first, since the handler will call back into these functions.
BOOL UpdateWindow(HWND hwnd) {
    bool paint;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w)
            return 0;
        paint = w->hasUpdate && (w->style & WS_VISIBLE);
    }
    if (paint)
        Send(hwnd, WM_PAINT, 0, 0);
    return 1;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Looked up at each use. Keys go to the window with the focus, often a child, but system
    // commands belong to its top-level window.
    auto top = [hwnd] {
        Lock l(S().lock);
        Window* w = TopLevelLocked(FindLocked(hwnd));
        return w ? w->hwnd : nullptr;
    };
    switch (message) {
        // A non-zero answer lets CreateWindowExW go on.
        case WM_NCCREATE:
            return 1;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of wParam are not part of the command and are masked off before
            // comparing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE: Send(hwnd, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
                case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
                case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
                default: break;  // no menus: SC_KEYMENU opens nothing
            }
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 && (lParam & KF_ALTDOWN_BIT))
                Send(top(), WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSKEYUP: {
            bool alone;
            {
                Lock l(S().lock);
                alone = CurrentQueueLocked()->altAlone;
            }
            // Releasing Alt asks for the menu only if the queue's altAlone is set; F10 asks for it
            // without that condition.
            if ((wParam == VK_MENU && alone) || wParam == VK_F10)
                Send(top(), WM_SYSCOMMAND, SC_KEYMENU, 0);
            return 0;
        }
        case WM_SYSCHAR:
            Send(top(), WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wParam));
            return 0;
        case WM_PAINT:
            // A window that does not paint must still validate, or its WM_PAINT would keep coming.
            ValidateRect(hwnd, nullptr);
            return 0;
        case WM_ACTIVATE:
            // This is how activation leads to keyboard focus: ActivateWindow sends the message and
            // this answers it. A program that handles WM_ACTIVATE without passing it on must set
            // the focus itself.
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam))
                SetFocus(hwnd);
            return 0;
        case WM_NCHITTEST: {
            Lock l(S().lock);
            Window* w = FindLocked(hwnd);
            if (!w)
                return HTNOWHERE;
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT r = WindowScreenRectLocked(w);
            RECT c = ClientScreenRectLocked(w);
            if (Contains(c, pt))
                return HTCLIENT;
            if (!Contains(r, pt))
                return HTNOWHERE;
            // The caption lies between the top border and the client area. For a window at y = 0
            // with an {8, 31, 8, 8} frame, 0 to 7 is border and 8 to 30 is caption.
            return pt.y >= r.top + w->frame.left && pt.y < c.top ? HTCAPTION : HTBORDER;
        }
        case WM_SETTEXT: {
            {
                Lock l(S().lock);
                Window* w = FindLocked(hwnd);
                if (!w)
                    return 0;
                auto text = reinterpret_cast<const char16_t*>(lParam);
                w->title = text ? text : u"";
            }
            Changed(hwnd);
            return 1;
        }
        case WM_GETTEXT:
            return GetWindowTextW(hwnd, reinterpret_cast<char16_t*>(lParam), int(wParam));
        default:
            return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Moves the focus, first activating the window's top-level window if needed, and returns the
// window that had it on entry. Null takes the focus away. Only the calling thread's own windows
// are accepted.
HWND SetFocus(HWND hwnd) {
    HWND old;
    {
        Lock l(S().lock);
        old = S().focus;
        if (hwnd) {
            Window* w = FindLocked(hwnd);
            if (!w || w->queue != CurrentQueueLocked()) {
                SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (old == hwnd)
                return old;
            Window* top = TopLevelLocked(w);
            bool activate = S().active != top->hwnd || !S().appActive;
            if (activate) {
                // ActivateWindow takes the lock and sends messages, so it must run without the
                // lock held.
                l.unlock();
                ActivateWindow(top->hwnd);
                l.lock();
            }
        }
        // Activation may already have given hwnd the focus through the default WM_ACTIVATE
        // handler; the messages must not be sent twice.
        if (S().focus == hwnd)
            return old;
    }
    HWND losing;
    {
        Lock l(S().lock);
        // Read afresh, since activation can move the focus. When a child of an inactive window is
        // focused, its top-level window may take the focus first, and it is that window that must
        // hear WM_KILLFOCUS.
        losing = S().focus;
    }
    if (losing)
        Send(losing, WM_KILLFOCUS, WPARAM(hwnd), 0);
    {
        Lock l(S().lock);
        // The WM_KILLFOCUS handler may have destroyed the window that was to get the focus.
        if (hwnd && !FindLocked(hwnd))
            return old;
        S().focus = hwnd;
    }
    if (hwnd)
        Send(hwnd, WM_SETFOCUS, WPARAM(losing), 0);
    return old;
}

HWND GetFocus() {
    Lock l(S().lock);
    return S().focus;
}

HWND SetActiveWindow(HWND hwnd) {
    // Read before activating, which replaces it.
    HWND old = GetActiveWindow();
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ActivateWindow(hwnd);
    return old;
}

HWND GetActiveWindow() {
    Lock l(S().lock);
    return S().active;
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd))
        return 0;
    ActivateWindow(hwnd);
    return 1;
}

HWND GetForegroundWindow() {
    Lock l(S().lock);
    // The active window is the foreground window only while the application itself is active.
    return S().appActive ? S().active : nullptr;
}

BOOL WinSurfaceGet(HWND hwnd, WinSurface* surface) {
    // A pending image is made first, outside the lock: its maker draws
    // through this very call.
    for (;;) {
        void (*fill)(void*) = nullptr;
        void* context = nullptr;
        {
            Lock l(S().lock);
            Window* w = FindLocked(hwnd);
            // The thread is checked before the source is taken, so a call from another thread
            // fails without using up the pending image.
            if (w && surface && w->queue == CurrentQueueLocked() && w->source) {
                fill = w->source;
                context = w->sourceContext;
                // Cleared before fill runs, so the nested call that fill makes finds no source and
                // does not start it again. The loop goes round once more in case fill has set a
                // new one.
                w->source = nullptr;
                w->sourceContext = nullptr;
            }
        }
        if (!fill)
            break;
        fill(context);
    }
    Lock l(S().lock);
    Window* w = FindLocked(hwnd);
    if (!w || !surface || w->queue != CurrentQueueLocked())
        return 0;
    if (!w->minimized) {
        RECT c = ClientInParentLocked(w);
        int width = c.right - c.left, height = c.bottom - c.top;
        if (width != w->surfaceWidth || height != w->surfaceHeight) {
            // The new buffer starts as zeros and the rows are copied one by one, because the row
            // length differs. From 100 by 50 to 80 by 60, 80 pixels of each of 50 rows are kept
            // and the last 10 rows stay 0.
            std::vector<uint32_t> pixels(size_t(width) * size_t(height));
            int keepW = std::min(width, w->surfaceWidth), keepH = std::min(height, w->surfaceHeight);
            for (int y = 0; y < keepH; ++y)
                std::memcpy(&pixels[size_t(y) * size_t(width)],
                            &w->pixels[size_t(y) * size_t(w->surfaceWidth)],
                            size_t(keepW) * sizeof(uint32_t));
            // Pointers from an earlier call die here with the old buffer.
            w->pixels.swap(pixels);
            w->surfaceWidth = width;
            w->surfaceHeight = height;
        }
    }
    *surface = WinSurface{w->pixels.data(), w->surfaceWidth, w->surfaceHeight, w->surfaceWidth};
    return 1;
}

void WinSurfaceSetSource(HWND hwnd, void (*fill)(void* context), void* context) {
    Lock l(S().lock);
    if (Window* w = FindLocked(hwnd)) {
        w->source = fill;
        // Clearing the source drops the context too, so no stale pointer is kept.
        w->sourceContext = fill ? context : nullptr;
    }
}

bool WinSurfacesShown() {
    Lock l(S().lock);
    return S().backend && S().backend->surfacePresented;
}

BOOL WinSurfaceDisplayWindow(HWND hwnd, WinDisplayWindow* out) {
    // Stays 0 without a back end, without its callback or with a null out.
    BOOL ok = 0;
    Notify([&](const WinBackend& b) {
        if (b.displayWindow && out)
            ok = b.displayWindow(hwnd, out);
    });
    return ok;
}

void WinSurfaceSetDirect(HWND hwnd, bool direct) {
    Notify([&](const WinBackend& b) {
        if (b.directChanged)
            b.directChanged(hwnd, direct);
    });
}

uint32_t WinSurfaceDamage(HWND hwnd) {
    // Without a back end that counts damage the answer stays 0, which a device reads as nothing
    // lost.
    uint32_t n = 0;
    Notify([&](const WinBackend& b) {
        if (b.damage)
            n = b.damage(hwnd);
    });
    return n;
}

void WinSurfacePresent(HWND hwnd, const RECT* changed) {
    WinSurface surface;
    // Getting the surface first applies a pending resize and makes a pending image, so the back
    // end sees pixels of the current size. It also turns away a bad window or another thread.
    if (!WinSurfaceGet(hwnd, &surface))
        return;
    Notify([&](const WinBackend& b) {
        // A null changed is passed on as it is, and the surface description is a local that lasts
        // only for this call.
        if (b.surfacePresented)
            b.surfacePresented(hwnd, changed, &surface);
    });
}

}  // namespace win
