// The X11 display back end (x11.h has the map).
//
// Locking. s_x.lock guards the connection, the X window records, the key
// table and the event thread's flags. Every Xlib call on our connection is
// made under it, so we rely on no locking of Xlib's own. It is never held while calling the
// window system: a hook first asks the window system what it needs, then
// takes the lock to talk to the server; the event thread collects the
// server's events under the lock into a list, leaves it, then injects
// them. The event thread sleeps in poll() on the connection and a wake
// pipe without the lock; whoever reads events into Xlib's queue while it
// sleeps (any round trip does) wakes it through the pipe. A move or resize
// by the user is injected as the window system's frame action, which sends
// WM_SIZE and WM_MOVE to the window's thread and waits for it to take them:
// the event thread then waits until that thread next pumps its messages.
//
// Outside input. The server's events are trusted no further than their
// window: an event for a window that is not ours is dropped, key codes are
// looked up in a table of 256, and sizes are bounded before images are made.
#include "platform/winsys/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsys/backend.h"
#include "platform/winsys/inject.h"

namespace win {
namespace {

using Lock = std::unique_lock<std::mutex>;

// Larger windows are not shown: their images would not fit in memory we
// are willing to spend (the server's own limit is 32767 a side).
constexpr int kMaxSide = 16384;

struct XWin {
    HWND hwnd;
    Window xid;
    int x, y, width, height;          // where the server has it (or will, once it has our request)
    unsigned long configureSerial = 0;  // request number of our last move or resize
    unsigned long iconifySerial = 0;    // request number of our last request to iconify
    bool mapped = false;              // as we asked
    bool iconic = false;
    bool fixedSize = false;
    bool wantFocus = false;           // the window system has it active
    std::u16string title;
    XImage* image = nullptr;          // the last frame presented
    XShmSegmentInfo shm{};
    bool shmImage = false;
    // A device shows the window through GLX: presented surfaces are not
    // sent, and exposures count as damage for it to show its image again.
    bool direct = false;
    uint32_t damage = 0;
};

struct KeyPos {
    uint8_t scan;  // 0: no key of the PC keyboard
    bool extended;
};

// What the event thread hands from the server to the window system.
enum EvKind { EV_KEY, EV_MOVE, EV_POINTER_AWAY, EV_BUTTON, EV_WHEEL, EV_FOCUS_IN, EV_FOCUS_OUT,
              EV_CONFIGURE, EV_CLOSE, EV_MINIMIZE, EV_RESTORE, EV_SCREEN, EV_LAYOUT };
struct Ev {
    EvKind kind;
    HWND hwnd;
    int a, b, c, d;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;  // the event thread ended, or handled a sync
    Display* dpy = nullptr;
    std::string name;                 // the display's name, as opened
    bool alive = false;               // the connection works
    bool useShm = false;
    bool running = false;             // WinX11RunEvents is in its loop
    bool stop = false;
    bool detectableRepeat = false;
    int wake[2] = {-1, -1};           // the event thread's wake pipe
    uint64_t syncAsked = 0;
    uint64_t syncDone = 0;
    void (*displayLost)() = nullptr;
    int screen = 0;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    // One colormap for all our windows, kept while the display is open: a
    // window whose colormap was freed has none, and screen grabbers that
    // read the colours of every window (xwd -root) fail on it.
    Colormap colormap = 0;
    GC gc = nullptr;
    std::map<HWND, XWin*> windows;
    Window focus = 0;                 // our window that has the server's focus
    // Our last request for the focus: the window and its request number. A
    // focus-in that the server made before it is stale and changes nothing.
    Window focusAsked = 0;
    unsigned long focusSerial = 0;
    POINT pointer{-1, -1};            // the cursor position last given to the window system
    Cursor cursors[6] = {};           // arrow, I-beam, wait, cross, hand, hidden
    Cursor colour = 0;                // the colour cursor made last, for colourOf
    HCURSOR colourOf = nullptr;
    KeyPos keys[256] = {};            // by X key code
    bool keyDown[256] = {};           // key codes injected down and not yet up
    char16_t layout[128][2] = {};     // what each key types (by scan code) in the server's layout
    bool layoutChanged = false;       // to be given to the window system
    HKL userLayout = nullptr;         // the window system's layout made from it
    Atom wmProtocols = 0, wmDelete = 0, netWmPing = 0, netWmName = 0, utf8 = 0, netWmPid = 0,
         netActiveWindow = 0;
    XErrorHandler oldError = nullptr;
    XIOErrorHandler oldIoError = nullptr;
};

State s_x;
// The code of the last protocol error on our connection; 0 when none.
// Atomic: the handler is process-wide, and other connections (a test's)
// may meet errors on other threads.
std::atomic<int> s_lastError;
std::atomic<Display*> s_ours;  // s_x.dpy, for the handlers on other threads

int OnXError(Display* dpy, XErrorEvent* e) {
    // The default handler ends the process; a window the window manager
    // destroyed first, or a focus change the server refused, is no reason.
    if (dpy == s_ours.load())
        s_lastError = e->error_code;
    return 0;
}

int OnXIoError(Display* dpy) {
    // Called inside whichever Xlib call met the broken connection, which
    // holds s_x.lock. Returning lets the exit handler below decide.
    if (dpy != s_ours.load())
        return 0;
    s_x.alive = false;
    if (s_x.wake[1] >= 0) {
        char c = 0;
        (void)!write(s_x.wake[1], &c, 1);
    }
    return 0;
}

void OnXIoExit(Display*, void*) {
    // The connection is gone; Xlib's calls on it return without effect from
    // now on. The event thread sees alive == false and reports the loss.
}

void WakeLocked() {
    if (s_x.wake[1] >= 0) {
        char c = 0;
        (void)!write(s_x.wake[1], &c, 1);
    }
}

// After a call that may have read events into Xlib's queue while the event
// thread sleeps in poll().
void WakeIfQueuedLocked() {
    if (s_x.alive && XQLength(s_x.dpy) > 0)
        WakeLocked();
}

XWin* FindLocked(HWND hwnd) {
    auto it = s_x.windows.find(hwnd);
    return it == s_x.windows.end() ? nullptr : it->second;
}

XWin* FindByXidLocked(Window xid) {
    for (auto& [h, w] : s_x.windows) {
        if (w->xid == xid)
            return w;
    }
    return nullptr;
}

// The key table: X key names (the server's names of key positions) to the
// scan codes of a PC keyboard.
struct NamedKey {
    const char* name;
    uint8_t scan;
    bool extended;
};
const NamedKey kNamedKeys[] = {
    {"ESC", 0x01, false},  {"BKSP", 0x0E, false}, {"TAB", 0x0F, false},  {"RTRN", 0x1C, false},
    {"LCTL", 0x1D, false}, {"TLDE", 0x29, false}, {"LFSH", 0x2A, false}, {"BKSL", 0x2B, false},
    {"RTSH", 0x36, false}, {"KPMU", 0x37, false}, {"LALT", 0x38, false}, {"SPCE", 0x39, false},
    {"CAPS", 0x3A, false}, {"NMLK", 0x45, true},  {"SCLK", 0x46, false}, {"KP7", 0x47, false},
    {"KP8", 0x48, false},  {"KP9", 0x49, false},  {"KPSU", 0x4A, false}, {"KP4", 0x4B, false},
    {"KP5", 0x4C, false},  {"KP6", 0x4D, false},  {"KPAD", 0x4E, false}, {"KP1", 0x4F, false},
    {"KP2", 0x50, false},  {"KP3", 0x51, false},  {"KP0", 0x52, false},  {"KPDL", 0x53, false},
    {"LSGT", 0x56, false}, {"FK11", 0x57, false}, {"FK12", 0x58, false}, {"FK24", 0x76, false},
    {"HKTG", 0x70, false}, {"HENK", 0x79, false}, {"MUHE", 0x7B, false}, {"AB11", 0x73, false},
    {"AE13", 0x7D, false}, {"HNGL", 0xF2, false}, {"HJCV", 0xF1, false}, {"KPEN", 0x1C, true},
    {"RCTL", 0x1D, true},  {"KPDV", 0x35, true},  {"PRSC", 0x37, true},  {"RALT", 0x38, true},
    {"HOME", 0x47, true},  {"UP", 0x48, true},    {"PGUP", 0x49, true},  {"LEFT", 0x4B, true},
    {"RGHT", 0x4D, true},  {"END", 0x4F, true},   {"DOWN", 0x50, true},  {"PGDN", 0x51, true},
    {"INS", 0x52, true},   {"DELE", 0x53, true},  {"PAUS", 0x45, false}, {"LWIN", 0x5B, true},
    {"RWIN", 0x5C, true},  {"LMTA", 0x5B, true},  {"RMTA", 0x5C, true},  {"COMP", 0x5D, true},
    {"MENU", 0x5D, true},
};

// The scan code of a key name; rows of the main block and function keys by rule.
KeyPos ScanOfName(const char* name) {
    struct Row {
        const char* prefix;
        int count;
        uint8_t first;
    };
    static const Row kRows[] = {
        {"AE", 12, 0x02}, {"AD", 12, 0x10}, {"AC", 11, 0x1E}, {"AB", 10, 0x2C},
        {"FK", 10, 0x3B},
    };
    for (const Row& r : kRows) {
        if (std::strncmp(name, r.prefix, 2) || !std::isdigit((unsigned char)name[2]) ||
            !std::isdigit((unsigned char)name[3]) || name[4])
            continue;
        int n = (name[2] - '0') * 10 + (name[3] - '0');
        if (n >= 1 && n <= r.count)
            return KeyPos{uint8_t(r.first + n - 1), false};
        if (r.prefix[0] == 'F' && n >= 13 && n <= 23)
            return KeyPos{uint8_t(0x64 + n - 13), false};
    }
    for (const NamedKey& k : kNamedKeys) {
        if (!std::strcmp(name, k.name))
            return KeyPos{k.scan, k.extended};
    }
    return KeyPos{0, false};
}

void LoadKeyTableLocked() {
    std::memset(s_x.keys, 0, sizeof s_x.keys);
    XkbDescPtr xkb = XkbGetMap(s_x.dpy, 0, XkbUseCoreKbd);
    if (!xkb)
        return;
    if (XkbGetNames(s_x.dpy, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && kc < 256; ++kc) {
            char name[XkbKeyNameLength + 1] = {};
            std::memcpy(name, xkb->names->keys[kc].name, XkbKeyNameLength);
            s_x.keys[kc] = ScanOfName(name);
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

// The character of a key symbol; 0 for dead keys, functions and symbols
// outside the Basic Multilingual Plane.
char16_t CharOfKeysym(KeySym ks) {
    if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF))
        return char16_t(ks);
    if ((ks & 0xFF000000) == 0x01000000 && (ks & 0xFFFFFF) >= 0x20 && (ks & 0xFFFFFF) < 0xD800)
        return char16_t(ks & 0xFFFFFF);
    return 0;
}

// What the keys of the main block type in the server's first group, the
// user's layout.
void LoadLayoutLocked() {
    std::memset(s_x.layout, 0, sizeof s_x.layout);
    for (int kc = 8; kc < 256; ++kc) {
        const KeyPos& k = s_x.keys[kc];
        if (!k.scan || k.extended || k.scan >= 128)
            continue;
        KeySym plain = XkbKeycodeToKeysym(s_x.dpy, KeyCode(kc), 0, 0);
        KeySym shifted = XkbKeycodeToKeysym(s_x.dpy, KeyCode(kc), 0, 1);
        if (shifted == NoSymbol) {
            KeySym lower, upper;
            XConvertCase(plain, &lower, &upper);
            shifted = upper;
        }
        s_x.layout[k.scan][0] = CharOfKeysym(plain);
        s_x.layout[k.scan][1] = CharOfKeysym(shifted);
    }
    s_x.layoutChanged = true;
}

// Caps Lock and Num Lock as the server has them.
void LockStateLocked(bool* caps, bool* num) {
    XkbStateRec st{};
    *caps = *num = false;
    if (XkbGetState(s_x.dpy, XkbUseCoreKbd, &st) != Success)
        return;
    unsigned numMask = XkbKeysymToModifiers(s_x.dpy, XK_Num_Lock);
    *caps = st.locked_mods & LockMask;
    *num = numMask && (st.locked_mods & numMask);
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // an unpaired surrogate
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void SetTitleLocked(XWin* w, const std::u16string& title) {
    std::string text = Utf8(title);
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    XChangeProperty(s_x.dpy, w->xid, s_x.netWmName, s_x.utf8, 8, PropModeReplace, bytes,
                    int(text.size()));
    XChangeProperty(s_x.dpy, w->xid, XA_WM_NAME, s_x.utf8, 8, PropModeReplace, bytes,
                    int(text.size()));
    w->title = title;
}

void SetSizeHintsLocked(XWin* w) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    // The program places the client area itself: the frame goes around it.
    hints->flags = PPosition | USPosition | PWinGravity;
    hints->win_gravity = StaticGravity;
    if (w->fixedSize) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = w->width;
        hints->min_height = hints->max_height = w->height;
    }
    XSetWMNormalHints(s_x.dpy, w->xid, hints);
    XFree(hints);
}

void FreeImageLocked(XWin* w) {
    if (!w->image)
        return;
    if (w->shmImage) {
        if (s_x.alive)
            XShmDetach(s_x.dpy, &w->shm);
        w->image->data = nullptr;
        XDestroyImage(w->image);
        shmdt(w->shm.shmaddr);
    } else {
        XDestroyImage(w->image);  // frees the pixels too
    }
    w->image = nullptr;
    w->shmImage = false;
}

bool MakeShmImageLocked(XWin* w, int width, int height) {
    XImage* img = XShmCreateImage(s_x.dpy, s_x.visual, unsigned(s_x.depth), ZPixmap, nullptr,
                                  &w->shm, unsigned(width), unsigned(height));
    if (!img)
        return false;
    w->shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(height),
                          IPC_CREAT | 0600);
    if (w->shm.shmid < 0) {
        XDestroyImage(img);
        return false;
    }
    w->shm.shmaddr = img->data = static_cast<char*>(shmat(w->shm.shmid, nullptr, 0));
    w->shm.readOnly = False;
    bool ok = w->shm.shmaddr != reinterpret_cast<char*>(-1);
    if (ok) {
        s_lastError = 0;
        XShmAttach(s_x.dpy, &w->shm);
        XSync(s_x.dpy, False);
        ok = !s_lastError && s_x.alive;
    }
    // Removed now, so the segment goes with the last user even when this
    // process ends without cleaning up.
    shmctl(w->shm.shmid, IPC_RMID, nullptr);
    if (!ok) {
        if (w->shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(w->shm.shmaddr);
        img->data = nullptr;
        XDestroyImage(img);
        return false;
    }
    w->image = img;
    w->shmImage = true;
    return true;
}

bool MakeImageLocked(XWin* w, int width, int height) {
    FreeImageLocked(w);
    if (s_x.useShm && MakeShmImageLocked(w, width, height))
        return true;
    if (s_x.useShm)
        s_x.useShm = false;  // refused once (a remote server): plain images from now on
    XImage* img = XCreateImage(s_x.dpy, s_x.visual, unsigned(s_x.depth), ZPixmap, 0, nullptr,
                               unsigned(width), unsigned(height), 32, 0);
    if (!img)
        return false;
    img->data = static_cast<char*>(std::calloc(size_t(img->bytes_per_line), size_t(height)));
    if (!img->data) {
        XDestroyImage(img);
        return false;
    }
    w->image = img;
    return true;
}

int MaskShift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int MaskBits(unsigned long mask) {
    int bits = 0;
    for (mask >>= MaskShift(mask); mask & 1; mask >>= 1)
        ++bits;
    return bits;
}

unsigned long ScaleChannel(uint32_t value8, unsigned long mask) {
    int bits = MaskBits(mask);
    unsigned long v = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
    return (v << MaskShift(mask)) & mask;
}

// Copies the rectangle of the surface into the image.
void CopyToImageLocked(XImage* img, const WinSurface* s, const RECT& r) {
    const Visual* v = s_x.visual;
    bool direct = img->bits_per_pixel == 32 && v->red_mask == 0xFF0000 &&
                  v->green_mask == 0xFF00 && v->blue_mask == 0xFF &&
                  img->byte_order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst
                                                                                 : MSBFirst);
    for (int y = r.top; y < r.bottom; ++y) {
        const uint32_t* src = s->pixels + size_t(y) * size_t(s->pitch);
        if (direct) {
            std::memcpy(img->data + size_t(y) * size_t(img->bytes_per_line) + size_t(r.left) * 4,
                        src + r.left, size_t(r.right - r.left) * 4);
            continue;
        }
        for (int x = r.left; x < r.right; ++x) {
            uint32_t p = src[x];
            unsigned long px = ScaleChannel(p >> 16 & 0xFF, v->red_mask) |
                               ScaleChannel(p >> 8 & 0xFF, v->green_mask) |
                               ScaleChannel(p & 0xFF, v->blue_mask);
            XPutPixel(img, x, y, px);
        }
    }
}

// Sends the rectangle of the window's image to the server.
void PutLocked(XWin* w, RECT r) {
    if (!w->image)
        return;
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, w->image->width);
    r.bottom = std::min<LONG>(r.bottom, w->image->height);
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    unsigned width = unsigned(r.right - r.left), height = unsigned(r.bottom - r.top);
    if (w->shmImage)
        XShmPutImage(s_x.dpy, w->xid, s_x.gc, w->image, r.left, r.top, r.left, r.top, width,
                     height, False);
    else
        XPutImage(s_x.dpy, w->xid, s_x.gc, w->image, r.left, r.top, r.left, r.top, width, height);
}

// Asks for the keyboard focus for the window and, when raise, for it to
// come on top: of the server itself, and of a window manager that follows
// the desktop conventions (without one, nobody hears that message).
void AskFocusLocked(XWin* w, bool raise) {
    // Asked again before the answer: the server's events since the first
    // request already follow it.
    if (s_x.focusAsked != w->xid)
        s_x.focusSerial = NextRequest(s_x.dpy);
    s_x.focusAsked = w->xid;
    // Refused (BadMatch) while a window manager still holds the map request;
    // the focus is asked for again when the window appears.
    XSetInputFocus(s_x.dpy, w->xid, RevertToParent, CurrentTime);
    if (!raise)
        return;
    XRaiseWindow(s_x.dpy, w->xid);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w->xid;
    e.xclient.message_type = s_x.netActiveWindow;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // asked by the application
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(s_x.dpy, s_x.root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
}

void DestroyXWinLocked(XWin* w) {
    FreeImageLocked(w);
    if (s_x.focus == w->xid)
        s_x.focus = 0;
    if (s_x.focusAsked == w->xid)
        s_x.focusAsked = 0;
    XDestroyWindow(s_x.dpy, w->xid);
    delete w;
}

// What the window system says a window should look like.
struct Wanted {
    bool topLevel;
    bool visible;
    bool iconic;
    bool fixedSize;
    bool active;
    RECT client;  // screen coordinates
    HWND owner;
    std::u16string title;
};

bool AskWindowSystem(HWND hwnd, Wanted* want) {
    if (!IsWindow(hwnd))
        return false;
    DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
    want->topLevel = !(style & WS_CHILD);
    want->visible = IsWindowVisible(hwnd);
    want->iconic = IsIconic(hwnd);
    want->fixedSize = !(style & WS_THICKFRAME);
    want->active = GetForegroundWindow() == hwnd;
    want->owner = want->topLevel ? GetParent(hwnd) : nullptr;
    RECT c{};
    POINT origin{0, 0};
    if (!GetClientRect(hwnd, &c) || !ClientToScreen(hwnd, &origin))
        return false;
    want->client = RECT{origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
    char16_t title[1024];
    int n = GetWindowTextW(hwnd, title, int(std::size(title)));
    want->title.assign(title, size_t(std::max(n, 0)));
    return true;
}

void ApplyLocked(XWin* w, const Wanted& want) {
    if (want.title != w->title)
        SetTitleLocked(w, want.title);
    if (!want.iconic) {
        int width = std::clamp<int>(want.client.right - want.client.left, 1, kMaxSide);
        int height = std::clamp<int>(want.client.bottom - want.client.top, 1, kMaxSide);
        bool fixedChanged = want.fixedSize != w->fixedSize;
        if (want.client.left != w->x || want.client.top != w->y || width != w->width ||
            height != w->height || fixedChanged) {
            w->x = want.client.left;
            w->y = want.client.top;
            w->width = width;
            w->height = height;
            w->fixedSize = want.fixedSize;
            SetSizeHintsLocked(w);
            w->configureSerial = NextRequest(s_x.dpy);
            XMoveResizeWindow(s_x.dpy, w->xid, w->x, w->y, unsigned(width), unsigned(height));
        }
    }
    bool show = want.visible && !want.iconic;
    if (want.visible && want.iconic && !w->iconic) {
        w->iconifySerial = NextRequest(s_x.dpy);
        XIconifyWindow(s_x.dpy, w->xid, s_x.screen);
        w->iconic = true;
    } else if (show && (!w->mapped || w->iconic)) {
        w->configureSerial = NextRequest(s_x.dpy);
        XMapRaised(s_x.dpy, w->xid);
        w->mapped = true;
        w->iconic = false;
    } else if (!want.visible && w->mapped) {
        XWithdrawWindow(s_x.dpy, w->xid, s_x.screen);
        w->mapped = false;
        w->iconic = false;
    }
    // The focus and the top of the stack are asked for when the window
    // system makes the window active, once: a window that stays active asks
    // no more, so it never takes them back from a newer window (or from
    // what the user or the window manager chose) while the server has not
    // yet told us where the focus went.
    bool gained = want.active && show && !w->wantFocus;
    w->wantFocus = want.active && show;
    if (gained && s_x.focus != w->xid)
        AskFocusLocked(w, true);
}

// The back end's hooks.

void HookWindowCreated(HWND hwnd) {
    Wanted want;
    if (!AskWindowSystem(hwnd, &want) || !want.topLevel)
        return;
    Lock l(s_x.lock);
    if (!s_x.alive || FindLocked(hwnd))
        return;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // no flash of a background before the first frame
    a.bit_gravity = NorthWestGravity;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                   KeymapStateMask | StructureNotifyMask | ExposureMask;
    a.colormap = s_x.colormap;
    XWin* w = new XWin;
    w->hwnd = hwnd;
    w->x = want.client.left;
    w->y = want.client.top;
    w->width = std::clamp<int>(want.client.right - want.client.left, 1, kMaxSide);
    w->height = std::clamp<int>(want.client.bottom - want.client.top, 1, kMaxSide);
    w->fixedSize = want.fixedSize;
    w->xid = XCreateWindow(s_x.dpy, s_x.root, w->x, w->y, unsigned(w->width),
                           unsigned(w->height), 0, s_x.depth, InputOutput, s_x.visual,
                           CWBackPixmap | CWBitGravity | CWEventMask | CWColormap, &a);
    XSetWMProtocols(s_x.dpy, w->xid, &s_x.wmDelete, 1);
    XClassHint cls{const_cast<char*>("quorvane"), const_cast<char*>("Quorvane")};
    XSetClassHint(s_x.dpy, w->xid, &cls);
    long pid = long(getpid());
    XChangeProperty(s_x.dpy, w->xid, s_x.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (XWin* owner = want.owner ? FindLocked(want.owner) : nullptr)
        XSetTransientForHint(s_x.dpy, w->xid, owner->xid);
    if (s_x.cursors[0])
        XDefineCursor(s_x.dpy, w->xid, s_x.cursors[0]);
    SetSizeHintsLocked(w);
    s_x.windows[hwnd] = w;
    ApplyLocked(w, want);
    XFlush(s_x.dpy);
    WakeIfQueuedLocked();
}

void HookWindowDestroyed(HWND hwnd) {
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    if (!w)
        return;
    s_x.windows.erase(hwnd);
    if (s_x.alive) {
        DestroyXWinLocked(w);
        XFlush(s_x.dpy);
        WakeIfQueuedLocked();
    } else {
        FreeImageLocked(w);
        delete w;
    }
}

void HookWindowChanged(HWND hwnd) {
    Wanted want;
    if (!AskWindowSystem(hwnd, &want))
        return;
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    if (!s_x.alive || !w)
        return;
    ApplyLocked(w, want);
    XFlush(s_x.dpy);
    WakeIfQueuedLocked();
}

void HookSurfacePresented(HWND hwnd, const RECT* changed, const WinSurface* surface) {
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    if (!s_x.alive || !w || w->direct || surface->width <= 0 || surface->height <= 0 ||
        surface->width > kMaxSide || surface->height > kMaxSide)
        return;
    if (!w->image || w->image->width != surface->width || w->image->height != surface->height) {
        if (!MakeImageLocked(w, surface->width, surface->height))
            return;
        changed = nullptr;  // a new image holds nothing yet
    }
    RECT r{0, 0, surface->width, surface->height};
    if (changed)
        r = RECT{std::max<LONG>(changed->left, 0), std::max<LONG>(changed->top, 0),
                 std::min<LONG>(changed->right, surface->width),
                 std::min<LONG>(changed->bottom, surface->height)};
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    CopyToImageLocked(w->image, surface, r);
    PutLocked(w, r);
    if (w->shmImage)
        XSync(s_x.dpy, False);  // the server reads the segment: done before it is written again
    else
        XFlush(s_x.dpy);
    WakeIfQueuedLocked();
}

void HookCursorChanged() {
    POINT pos;
    GetCursorPos(&pos);
    HCURSOR shape = GetCursor();
    bool shown = WinCursorShowCount() >= 0;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    POINT hot{};
    bool colour = shape && WinCursorGetImage(shape, &pixels, &width, &height, &hot);
    Lock l(s_x.lock);
    if (!s_x.alive)
        return;
    if (colour && shown) {
        if (s_x.colourOf != shape) {
            // A colour cursor of the program's own becomes an ARGB cursor;
            // its alpha is all or nothing, so the pixels are premultiplied.
            if (s_x.colour)
                XFreeCursor(s_x.dpy, s_x.colour);
            s_x.colour = 0;
            s_x.colourOf = nullptr;
            if (XcursorImage* image = XcursorImageCreate(width, height)) {
                image->xhot = XcursorDim(hot.x);
                image->yhot = XcursorDim(hot.y);
                for (size_t i = 0; i < pixels.size(); ++i)
                    image->pixels[i] = pixels[i];
                s_x.colour = XcursorImageLoadCursor(s_x.dpy, image);
                s_x.colourOf = shape;
                XcursorImageDestroy(image);
            }
        }
        if (s_x.colour) {
            for (auto& [h, w] : s_x.windows)
                XDefineCursor(s_x.dpy, w->xid, s_x.colour);
            XFlush(s_x.dpy);
            WakeIfQueuedLocked();
            return;
        }
    }
    int index = 0;
    switch (reinterpret_cast<uintptr_t>(shape)) {
        case IDC_IBEAM: index = 1; break;
        case IDC_WAIT: index = 2; break;
        case IDC_CROSS: index = 3; break;
        case IDC_HAND: index = 4; break;
        default: break;
    }
    if (!shown)
        index = 5;
    for (auto& [h, w] : s_x.windows)
        XDefineCursor(s_x.dpy, w->xid, s_x.cursors[index]);
    if (pos.x != s_x.pointer.x || pos.y != s_x.pointer.y) {
        // The program moved the cursor (relative mouse mode keeps it centred).
        s_x.pointer = pos;
        XWarpPointer(s_x.dpy, None, s_x.root, 0, 0, 0, 0, pos.x, pos.y);
    }
    XFlush(s_x.dpy);
    WakeIfQueuedLocked();
}

BOOL HookDisplayWindow(HWND hwnd, WinDisplayWindow* out) {
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    if (!s_x.alive || !w || s_x.name.size() >= sizeof out->display)
        return 0;
    std::memcpy(out->display, s_x.name.c_str(), s_x.name.size() + 1);
    out->window = w->xid;
    out->visual = XVisualIDFromVisual(s_x.visual);
    // The server has made the window before another connection names it.
    XSync(s_x.dpy, False);
    WakeIfQueuedLocked();
    return s_x.alive ? 1 : 0;
}

void HookDirectChanged(HWND hwnd, bool direct) {
    Lock l(s_x.lock);
    if (XWin* w = FindLocked(hwnd))
        w->direct = direct;
}

uint32_t HookDamage(HWND hwnd) {
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    return w ? w->damage : 0;
}

const WinBackend kBackend = {
    HookWindowCreated, HookWindowDestroyed, HookWindowChanged,
    HookSurfacePresented, HookCursorChanged, nullptr,
    HookDisplayWindow, HookDirectChanged, HookDamage,
};

// Event collection, lock held: turns one server event into what the window
// system is to hear, and answers what needs only the server.
void CollectLocked(XEvent& e, std::vector<Ev>* out) {
    if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        if (e.xmapping.request == MappingKeyboard) {
            LoadKeyTableLocked();
            LoadLayoutLocked();
            out->push_back(Ev{EV_LAYOUT, nullptr, 0, 0, 0, 0});
        }
        return;
    }
    if (e.type == ConfigureNotify && e.xconfigure.window == s_x.root) {
        out->push_back(Ev{EV_SCREEN, nullptr, e.xconfigure.width, e.xconfigure.height, 0, 0});
        return;
    }
    if (e.type == KeymapNotify) {
        // Sent after a focus-in: keys let go while another program had the
        // focus are released here too.
        for (int kc = 8; kc < 256; ++kc) {
            bool down = e.xkeymap.key_vector[kc >> 3] & (1 << (kc & 7));
            if (s_x.keyDown[kc] && !down) {
                s_x.keyDown[kc] = false;
                HWND focus = nullptr;
                if (XWin* w = FindByXidLocked(s_x.focus))
                    focus = w->hwnd;
                out->push_back(Ev{EV_KEY, focus, s_x.keys[kc].scan, s_x.keys[kc].extended, 0, 0});
            }
        }
        return;
    }
    XWin* w = FindByXidLocked(e.xany.window);
    if (!w)
        return;
    HWND h = w->hwnd;
    switch (e.type) {
        case KeyPress:
        case KeyRelease: {
            unsigned kc = e.xkey.keycode;
            if (kc > 255 || !s_x.keys[kc].scan)
                return;
            bool down = e.type == KeyPress;
            if (!down && !s_x.detectableRepeat && XPending(s_x.dpy)) {
                // Without detectable repeat the server sends each repeat as a
                // release and a press at the same moment: the release is dropped.
                XEvent next;
                XPeekEvent(s_x.dpy, &next);
                if (next.type == KeyPress && next.xkey.keycode == kc &&
                    next.xkey.time == e.xkey.time)
                    return;
            }
            if (!down && !s_x.keyDown[kc])
                return;  // pressed before our window had the focus
            s_x.keyDown[kc] = down;
            out->push_back(Ev{EV_KEY, h, s_x.keys[kc].scan, s_x.keys[kc].extended, down, 0});
            return;
        }
        case ButtonPress:
        case ButtonRelease: {
            bool down = e.type == ButtonPress;
            out->push_back(Ev{EV_MOVE, h, e.xbutton.x, e.xbutton.y, 0, 0});
            auto button = [&](WinButton b) { out->push_back(Ev{EV_BUTTON, h, b, down, 0, 0}); };
            switch (e.xbutton.button) {
                case Button1: button(WIN_BUTTON_LEFT); break;
                case Button2: button(WIN_BUTTON_MIDDLE); break;
                case Button3: button(WIN_BUTTON_RIGHT); break;
                case Button4:
                    if (down)
                        out->push_back(Ev{EV_WHEEL, h, WHEEL_DELTA, 0, 0, 0});
                    break;
                case Button5:
                    if (down)
                        out->push_back(Ev{EV_WHEEL, h, -WHEEL_DELTA, 0, 0, 0});
                    break;
                case 8: button(WIN_BUTTON_X1); break;  // back
                case 9: button(WIN_BUTTON_X2); break;  // forward
                default: break;  // the sideways wheel: the program has no use for it
            }
            return;
        }
        case MotionNotify:
            out->push_back(Ev{EV_MOVE, h, e.xmotion.x, e.xmotion.y, 0, 0});
            return;
        case EnterNotify:
            out->push_back(Ev{EV_MOVE, h, e.xcrossing.x, e.xcrossing.y, 0, 0});
            return;
        case LeaveNotify:
            if (e.xcrossing.mode == NotifyNormal)
                out->push_back(
                    Ev{EV_POINTER_AWAY, h, e.xcrossing.x_root, e.xcrossing.y_root, 0, 0});
            return;
        case FocusIn: {
            if (e.xfocus.mode == NotifyGrab || e.xfocus.detail == NotifyPointer)
                return;
            s_x.focus = w->xid;
            // The answer to our own request (echo) activates nothing: the
            // window system chose before asking, and may have moved on since.
            // One from before our request for another window is on its way
            // out. (A window asked for twice answers once: the server says
            // nothing when the focus stays where it is.)
            bool echo = s_x.focusAsked == w->xid;
            if (!echo && s_x.focusAsked && e.xfocus.serial < s_x.focusSerial)
                return;
            s_x.focusAsked = 0;
            bool caps, num;
            LockStateLocked(&caps, &num);
            out->push_back(Ev{EV_FOCUS_IN, h, caps, num, echo, 0});
            return;
        }
        case FocusOut:
            if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab ||
                e.xfocus.detail == NotifyPointer || e.xfocus.detail == NotifyInferior)
                return;
            if (s_x.focus == w->xid)
                s_x.focus = 0;
            if (s_x.focusAsked && e.xfocus.serial >= s_x.focusSerial) {
                // Made by our request for another of our windows: the focus
                // moves within the program, which stays active.
                if (s_x.focusAsked != w->xid)
                    return;
                // It left the window after our last request for it: a
                // focus-in there from now on is the user's or the window
                // manager's.
                s_x.focusAsked = 0;
            }
            out->push_back(Ev{EV_FOCUS_OUT, h, 0, 0, 0, 0});
            return;
        case ConfigureNotify: {
            if (e.xconfigure.window != w->xid || e.xconfigure.serial < w->configureSerial)
                return;  // stale: our own later request is still on its way
            int x = e.xconfigure.x, y = e.xconfigure.y;
            if (!e.xconfigure.send_event) {
                // Relative to the window manager's frame when it reparented us.
                Window child;
                XTranslateCoordinates(s_x.dpy, w->xid, s_x.root, 0, 0, &x, &y, &child);
            }
            w->x = x;
            w->y = y;
            w->width = e.xconfigure.width;
            w->height = e.xconfigure.height;
            out->push_back(Ev{EV_CONFIGURE, h, x, y, w->width, w->height});
            return;
        }
        case MapNotify:
            if (w->wantFocus && s_x.focus != w->xid)
                AskFocusLocked(w, false);
            // Only a map made after our last request to iconify restores
            // the window: an earlier one (the window shown, then minimised
            // at once) is stale, and would bring it back over the window
            // that was to have the keyboard now.
            if (w->iconic && e.xmap.serial >= w->iconifySerial) {
                w->iconic = false;
                out->push_back(Ev{EV_RESTORE, h, 0, 0, 0, 0});
            }
            return;
        case UnmapNotify:
            // The window manager iconified the window (we never unmap it
            // without withdrawing it, which clears mapped first).
            if (w->mapped && !w->iconic && e.xunmap.serial >= w->configureSerial) {
                w->iconic = true;
                out->push_back(Ev{EV_MINIMIZE, h, 0, 0, 0, 0});
            }
            return;
        case Expose:
            if (w->direct) {
                ++w->damage;
                return;
            }
            PutLocked(w, RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                              e.xexpose.y + e.xexpose.height});
            return;
        case ClientMessage:
            if (e.xclient.message_type != s_x.wmProtocols || e.xclient.format != 32)
                return;
            if (Atom(e.xclient.data.l[0]) == s_x.wmDelete) {
                out->push_back(Ev{EV_CLOSE, h, 0, 0, 0, 0});
            } else if (Atom(e.xclient.data.l[0]) == s_x.netWmPing) {
                XEvent reply = e;
                reply.xclient.window = s_x.root;
                XSendEvent(s_x.dpy, s_x.root, False,
                           SubstructureNotifyMask | SubstructureRedirectMask, &reply);
            }
            return;
        default:
            return;
    }
}

// Whether the server closed the connection. Found by peeking at the socket
// before Xlib reads it: Xlib's own way of meeting the end (its I/O error
// path) leaves the connection's internal lock in disorder, so it is kept
// for what cannot be seen coming (a round trip of a hook at the moment the
// server goes).
bool ConnectionClosedLocked() {
    pollfd p{ConnectionNumber(s_x.dpy), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLERR | POLLNVAL))
        return true;
    char c;
    ssize_t n = recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void MovePointer(HWND hwnd, int x, int y) {
    POINT p{x, y};
    if (!ClientToScreen(hwnd, &p))
        return;
    {
        Lock l(s_x.lock);
        s_x.pointer = p;
    }
    WinInjectMouseMove(p.x, p.y);
    GetCursorPos(&p);  // where the clip rectangle let it go
    Lock l(s_x.lock);
    s_x.pointer = p;
}

// Gives the window system the server's layout when it changed. Lock not held.
void GiveLayout() {
    char16_t chars[128][2];
    {
        Lock l(s_x.lock);
        if (!s_x.layoutChanged)
            return;
        s_x.layoutChanged = false;
        std::memcpy(chars, s_x.layout, sizeof chars);
    }
    HKL hkl = WinInjectSetUserLayout(chars);
    Lock l(s_x.lock);
    s_x.userLayout = hkl;
}

// Hands the collected events to the window system, lock not held.
void Inject(const std::vector<Ev>& evs) {
    bool focusLost = false;
    for (const Ev& e : evs) {
        switch (e.kind) {
            case EV_KEY: WinInjectKey(uint8_t(e.a), e.b, e.c); break;
            case EV_MOVE: MovePointer(e.hwnd, e.a, e.b); break;
            case EV_POINTER_AWAY: {
                {
                    Lock l(s_x.lock);
                    s_x.pointer = POINT{e.a, e.b};
                }
                WinInjectMouseMove(e.a, e.b);
                break;
            }
            case EV_BUTTON: WinInjectMouseButton(WinButton(e.a), e.b); break;
            case EV_WHEEL: WinInjectWheel(e.a); break;
            case EV_FOCUS_IN: {
                focusLost = false;
                WinInjectSetKeyToggle(VK_CAPITAL, e.a);
                WinInjectSetKeyToggle(VK_NUMLOCK, e.b);
                // The answer to our own request: the window system made the
                // window active before asking, and may since have moved on.
                if (!e.c)
                    WinInjectActivate(e.hwnd, true);
                break;
            }
            case EV_FOCUS_OUT: focusLost = true; break;
            case EV_CONFIGURE: {
                RECT c{};
                POINT origin{0, 0};
                if (!GetClientRect(e.hwnd, &c) || !ClientToScreen(e.hwnd, &origin) ||
                    IsIconic(e.hwnd))
                    break;
                if (c.right != e.c || c.bottom != e.d)
                    WinInjectResize(e.hwnd, e.c, e.d);
                if (origin.x != e.a || origin.y != e.b)
                    WinInjectMove(e.hwnd, e.a, e.b);
                break;
            }
            case EV_CLOSE: WinInjectClose(e.hwnd); break;
            case EV_MINIMIZE: PostMessageW(e.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); break;
            case EV_RESTORE: PostMessageW(e.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0); break;
            case EV_SCREEN: WinInjectSetScreenSize(e.a, e.b); break;
            case EV_LAYOUT: GiveLayout(); break;
        }
    }
    if (focusLost) {
        bool ours;
        {
            Lock l(s_x.lock);
            ours = s_x.focus != 0;
        }
        if (!ours)
            WinInjectActivate(nullptr, false);
    }
}

void CloseLocked() {
    for (auto& [h, w] : s_x.windows) {
        if (s_x.alive) {
            DestroyXWinLocked(w);
        } else {
            FreeImageLocked(w);
            delete w;
        }
    }
    s_x.windows.clear();
    if (s_x.alive) {
        for (Cursor c : s_x.cursors) {
            if (c)
                XFreeCursor(s_x.dpy, c);
        }
        if (s_x.colour)
            XFreeCursor(s_x.dpy, s_x.colour);
        XFreeGC(s_x.dpy, s_x.gc);
        if (s_x.colormap)
            XFreeColormap(s_x.dpy, s_x.colormap);
    }
    s_x.colormap = 0;
    if (s_x.alive) {
        XCloseDisplay(s_x.dpy);
    } else {
        // A broken connection cannot be closed: Xlib would wait forever for
        // its own lock. It is kept (reachable, so no leak is reported); a
        // process loses its display once and then shuts down.
        static auto* s_dead = new std::vector<std::pair<Display*, GC>>;
        s_dead->emplace_back(s_x.dpy, s_x.gc);
    }
    XSetErrorHandler(s_x.oldError);
    XSetIOErrorHandler(s_x.oldIoError);
    for (int& fd : s_x.wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    s_x.dpy = nullptr;
    s_ours = nullptr;
    s_x.gc = nullptr;
    s_x.alive = false;
    std::memset(s_x.cursors, 0, sizeof s_x.cursors);
    s_x.colour = 0;
    s_x.colourOf = nullptr;
    std::memset(s_x.keyDown, 0, sizeof s_x.keyDown);
    s_x.focus = 0;
    s_x.focusAsked = 0;
    s_x.focusSerial = 0;
    s_x.pointer = POINT{-1, -1};
}

}  // namespace

bool WinX11Open(const WinX11Options& options) {
    int width, height;
    {
        Lock l(s_x.lock);
        if (s_x.dpy)
            return false;
        const char* name = options.display ? options.display : std::getenv("DISPLAY");
        if (!name || !*name)
            return false;
        s_x.oldError = XSetErrorHandler(OnXError);
        s_x.oldIoError = XSetIOErrorHandler(OnXIoError);
        Display* dpy = XOpenDisplay(name);
        if (!dpy) {
            XSetErrorHandler(s_x.oldError);
            XSetIOErrorHandler(s_x.oldIoError);
            return false;
        }
        XSetIOErrorExitHandler(dpy, OnXIoExit, nullptr);
        s_x.screen = DefaultScreen(dpy);
        XVisualInfo vi;
        if (!XMatchVisualInfo(dpy, s_x.screen, 24, TrueColor, &vi)) {
            XCloseDisplay(dpy);
            XSetErrorHandler(s_x.oldError);
            XSetIOErrorHandler(s_x.oldIoError);
            return false;
        }
        if (pipe2(s_x.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(dpy);
            XSetErrorHandler(s_x.oldError);
            XSetIOErrorHandler(s_x.oldIoError);
            s_x.wake[0] = s_x.wake[1] = -1;
            return false;
        }
        s_x.dpy = dpy;
        s_x.name = name;
        s_ours = dpy;
        s_x.alive = true;
        s_x.stop = false;
        s_x.displayLost = options.displayLost;
        s_x.visual = vi.visual;
        s_x.depth = vi.depth;
        s_x.root = RootWindow(dpy, s_x.screen);
        s_x.gc = XCreateGC(dpy, s_x.root, 0, nullptr);
        s_x.colormap = XCreateColormap(dpy, s_x.root, s_x.visual, AllocNone);
        s_x.useShm = !options.noShm && XShmQueryExtension(dpy);
        Bool supported = False;
        s_x.detectableRepeat = XkbSetDetectableAutoRepeat(dpy, True, &supported) && supported;
        s_x.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        s_x.wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        s_x.netWmPing = XInternAtom(dpy, "_NET_WM_PING", False);
        s_x.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
        s_x.netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
        s_x.netActiveWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        s_x.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        static const unsigned kShapes[] = {XC_left_ptr, XC_xterm, XC_watch, XC_crosshair, XC_hand2};
        for (size_t i = 0; i < std::size(kShapes); ++i)
            s_x.cursors[i] = XCreateFontCursor(dpy, kShapes[i]);
        // The hidden cursor: a 1 x 1 bitmap with nothing set in its mask.
        Pixmap empty = XCreatePixmap(dpy, s_x.root, 1, 1, 1);
        XColor black{};
        s_x.cursors[5] = XCreatePixmapCursor(dpy, empty, empty, &black, &black, 0, 0);
        XFreePixmap(dpy, empty);
        XSelectInput(dpy, s_x.root, StructureNotifyMask);
        LoadKeyTableLocked();
        LoadLayoutLocked();
        width = DisplayWidth(dpy, s_x.screen);
        height = DisplayHeight(dpy, s_x.screen);
        // The cursor starts where the pointer is, so that the first change
        // of the cursor's shape does not look like a move to warp to.
        Window rootOut, childOut;
        int x = 0, y = 0, wx, wy;
        unsigned mask;
        XQueryPointer(dpy, s_x.root, &rootOut, &childOut, &x, &y, &wx, &wy, &mask);
        s_x.pointer = POINT{x, y};
        XFlush(dpy);
    }
    WinInjectSetScreenSize(width, height);
    POINT start;
    {
        Lock l(s_x.lock);
        start = s_x.pointer;
    }
    WinInjectMouseMove(start.x, start.y);
    GiveLayout();
    WinSetBackend(&kBackend);
    return true;
}

void WinX11RunEvents() {
    void (*lost)() = nullptr;
    {
        Lock l(s_x.lock);
        if (!s_x.dpy || s_x.running)
            return;
        s_x.running = true;
        s_x.changed.notify_all();
    }
    for (;;) {
        std::vector<Ev> evs;
        uint64_t gen;
        {
            Lock l(s_x.lock);
            if (s_x.stop || !s_x.alive)
                break;
            gen = s_x.syncAsked;
            if (ConnectionClosedLocked())
                s_x.alive = false;
            while (s_x.alive && XPending(s_x.dpy)) {
                XEvent e;
                XNextEvent(s_x.dpy, &e);
                CollectLocked(e, &evs);
            }
        }
        Inject(evs);
        struct pollfd fds[2];
        {
            Lock l(s_x.lock);
            s_x.syncDone = std::max(s_x.syncDone, gen);
            s_x.changed.notify_all();
            if (s_x.stop || !s_x.alive)
                break;
            if (XQLength(s_x.dpy) > 0 || s_x.syncAsked != gen)
                continue;
            fds[0] = {ConnectionNumber(s_x.dpy), POLLIN, 0};
            fds[1] = {s_x.wake[0], POLLIN, 0};
        }
        poll(fds, 2, -1);
        char buf[64];
        while (read(fds[1].fd, buf, sizeof buf) > 0) {
        }
    }
    {
        Lock l(s_x.lock);
        s_x.running = false;
        if (!s_x.alive && !s_x.stop)
            lost = s_x.displayLost;
        s_x.changed.notify_all();
    }
    if (lost)
        lost();
}

void WinX11Close() {
    WinSetBackend(nullptr);
    HKL ours;
    {
        Lock l(s_x.lock);
        ours = s_x.userLayout;
        s_x.userLayout = nullptr;
    }
    if (ours && GetKeyboardLayout(0) == ours)
        WinInjectSetUserLayout(nullptr);
    Lock l(s_x.lock);
    if (!s_x.dpy)
        return;
    s_x.stop = true;
    WakeLocked();
    s_x.changed.wait(l, [] { return !s_x.running; });
    CloseLocked();
}

bool WinX11IsOpen() {
    Lock l(s_x.lock);
    return s_x.dpy && s_x.alive;
}

bool WinX11UsesShm() {
    Lock l(s_x.lock);
    return s_x.alive && s_x.useShm;
}

unsigned long WinX11WindowOf(HWND hwnd) {
    Lock l(s_x.lock);
    XWin* w = FindLocked(hwnd);
    return w ? w->xid : 0;
}

bool WinX11Sync() {
    Lock l(s_x.lock);
    // The event thread may only just have been started.
    s_x.changed.wait_for(l, std::chrono::seconds(5),
                         [] { return s_x.running || !s_x.alive || s_x.stop; });
    if (!s_x.alive || !s_x.running)
        return false;
    XSync(s_x.dpy, False);
    uint64_t target = ++s_x.syncAsked;
    WakeLocked();
    auto done = [target] { return s_x.syncDone >= target || !s_x.running; };
    while (!s_x.changed.wait_for(l, std::chrono::milliseconds(2), done)) {
        // The event thread may be sending a message to this thread (a
        // resize sends WM_SIZE and waits): handle it, as SendMessageW does.
        l.unlock();
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        l.lock();
    }
    return s_x.syncDone >= target;
}

}  // namespace win
