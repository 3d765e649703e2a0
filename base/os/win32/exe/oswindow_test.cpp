#include "base/os/win32/exe/oswindow.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/winsys/inject.h"
#include "platform/winsys/surface.h"
#include "testing/testing.h"

using namespace win;

namespace {

constexpr uint32_t INK = 0x102030;

// A window whose paint runs a function the test gives, and which keeps
// what reached its other operations.
class TestWindow : public COsWindow {
public:
    TestWindow(int w = 200, int h = 100) : COsWindow(u"Test", w, h, true) {}
    void OnIdle() override { ++idles; }
    void OnInput(const OsInputRecord* r) override { codes.push_back(r->code); }
    void OnPaint(uint8_t* pixels, int width) override {
        lastPixels = pixels;
        lastWidth = width;
        if (paint)
            paint(this);
    }
    std::function<void(TestWindow*)> paint;
    std::vector<uint32_t> codes;
    int idles = 0;
    uint8_t* lastPixels = nullptr;
    int lastWidth = 0;
};

class OsPlainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        WinInjectSetScreenSize(1024, 768);
    }
    void TearDown() override { WinInjectReset(); }

    // Columns of row band [top, bottom) that hold ink, as a string of '#'
    // and '.', for the first `cols` columns.
    static std::string InkColumns(TestWindow* w, int top, int bottom, int cols) {
        std::string out;
        for (int x = 0; x < cols; ++x) {
            bool ink = false;
            for (int y = top; y < bottom; ++y)
                ink = ink || OsWindowGetPixel(w, x, y) == INK;
            out += ink ? '#' : '.';
        }
        return out;
    }
    // The first and one-past-last inked column in a band, or -1, -1.
    static std::pair<int, int> InkSpan(TestWindow* w, int top, int bottom) {
        std::string cols = InkColumns(w, top, bottom, w->Width());
        size_t first = cols.find('#'), last = cols.rfind('#');
        if (first == std::string::npos)
            return {-1, -1};
        return {int(first), int(last) + 1};
    }
    static std::pair<int, int> InkRows(TestWindow* w) {
        int first = -1, last = -1;
        for (int y = 0; y < w->Height(); ++y) {
            for (int x = 0; x < w->Width(); ++x) {
                if (OsWindowGetPixel(w, x, y) == INK) {
                    if (first < 0)
                        first = y;
                    last = y + 1;
                    break;
                }
            }
        }
        return {first, last};
    }
};

}  // namespace

TEST_F(OsPlainWindow, SizeIsRoundedCentredAndTheBufferHandedToPaint) {
    TestWindow w(301, 99);
    EXPECT_EQ(w.Width(), 304);
    EXPECT_EQ(w.Height(), 100);
    RECT client, frame;
    GetClientRect(w.Window(), &client);
    EXPECT_EQ(client.right, 304);
    EXPECT_EQ(client.bottom, 100);
    GetWindowRect(w.Window(), &frame);
    EXPECT_NEAR((frame.left + frame.right) / 2, 512, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, 384, 1);
    EXPECT_EQ(OsGetCurrentPlainWindow(), w.Window());

    // A paint fills the buffer with the face colour, hands it over with its
    // width, and the window's surface shows it.
    w.paint = [](TestWindow* t) { t->lastPixels[(1 * 304 + 303) * 3 + 2] = 0xFF; };
    OsWindowRedraw(&w);
    EXPECT_EQ(w.lastWidth, 304);
    EXPECT_EQ(OsWindowGetPixel(&w, 0, 0), OS_WINDOW_FACE_COLOUR);
    EXPECT_EQ(OsWindowGetPixel(&w, 303, 1), (OS_WINDOW_FACE_COLOUR & 0x00FFFF) | 0xFF0000);
    WinSurface s;
    ASSERT_TRUE(WinSurfaceGet(w.Window(), &s));
    EXPECT_EQ(s.pixels[1 * s.pitch + 303] & 0xFFFFFF, (OS_WINDOW_FACE_COLOUR & 0x00FFFF) | 0xFF0000u);
}

TEST_F(OsPlainWindow, TextOnlyDuringPaint) {
    TestWindow w;
    unsigned font = OsWindowAddFont(&w, -15, false, false);
    EXPECT_EQ(OsWindowGetFontHeight(&w, font), 15);
    EXPECT_ASSERT(OsWindowGetFontHeight(&w, font + 1), "font");
    RECT r{0, 0, 200, 100};
    const char* text = "abc";
    const char* next = nullptr;
    OsWindowDrawText(&w, font, INK, &r, 0, text, &next);
    EXPECT_EQ(next, text);
    EXPECT_EQ(OsWindowTextWidth(&w, font, text), 0);
    int width = -1;
    w.paint = [&](TestWindow* t) { width = OsWindowTextWidth(t, font, "abc\ndef"); };
    OsWindowRedraw(&w);
    EXPECT_EQ(width, 3 * 9);  // the first line only; 9 pixels a character at height 15
}

TEST_F(OsPlainWindow, WrapCutsAfterTheLastSpaceThatFits) {
    TestWindow w(300, 60);
    unsigned font = OsWindowAddFont(&w, 15, false, false);
    const int adv = 9;
    struct Case {
        const char* text;
        int roomChars;
        unsigned drawnChars;  // the drawn part, trailing space included
        const char* rest;
    };
    const Case cases[] = {
        {"alpha beta gamma", 13, 11, "gamma"},   // "alpha beta " fits, "gamma" goes on
        {"alpha beta gamma", 10, 10, "gamma"},   // the cut falls on a space: kept there
        {"alpha beta gamma", 5, 5, "beta gamma"},
        {"alphabetagamma", 5, 5, "betagamma"},    // no space: cut where it stops fitting
        {"ab", 0, 1, "b"},                        // nothing fits: one character anyway
        {"one\ntwo", 20, 3, "two"},               // a line break ends the line
        {"short  ", 20, 7, ""},
    };
    for (const Case& c : cases) {
        const char* next = nullptr;
        w.paint = [&](TestWindow* t) {
            RECT r{0, 0, c.roomChars * adv, 30};
            OsWindowDrawText(t, font, INK, &r, OS_TEXT_WRAP, c.text, &next);
        };
        OsWindowRedraw(&w);
        EXPECT_STREQ(next, c.rest) << c.text << " in " << c.roomChars;
        // Nothing is drawn beyond the drawn part's characters.
        auto span = InkSpan(&w, 0, 30);
        EXPECT_LE(span.second, int(c.drawnChars) * adv) << c.text;
    }
}

TEST_F(OsPlainWindow, AlignmentPlacesTheTextInItsRectangle) {
    TestWindow w(300, 100);
    unsigned font = OsWindowAddFont(&w, 15, false, false);
    const int adv = 9, textWidth = 4 * adv;  // "HHHH": ink fills each glyph's columns 0-4
    RECT r{20, 10, 220, 90};
    struct Case { uint32_t flags; int left; int top; };
    const Case cases[] = {
        {0, 20, 10},
        {OS_TEXT_RIGHT, 220 - textWidth, 10},
        {OS_TEXT_CENTER, 20 + (200 - textWidth) / 2, 10},
        {OS_TEXT_BOTTOM, 20, 90 - 15},
        {OS_TEXT_VCENTER | OS_TEXT_CENTER, 20 + (200 - textWidth) / 2, 10 + (80 - 15) / 2},
    };
    for (const Case& c : cases) {
        w.paint = [&](TestWindow* t) { OsWindowDrawText(t, font, INK, &r, c.flags, "HHHH", nullptr); };
        OsWindowRedraw(&w);
        auto span = InkSpan(&w, 0, 100);
        EXPECT_EQ(span.first, c.left) << c.flags;
        // The cell's top row is leading; an H starts on the second design row.
        auto rows = InkRows(&w);
        EXPECT_EQ(rows.first, c.top + 2) << c.flags;
        EXPECT_LE(rows.second, c.top + 15) << c.flags;
    }
    // Without wrapping, text is clipped to its rectangle.
    w.paint = [&](TestWindow* t) {
        RECT small{0, 0, 2 * adv, 30};
        OsWindowDrawText(t, font, INK, &small, 0, "HHHHHH", nullptr);
    };
    OsWindowRedraw(&w);
    auto clipped = InkSpan(&w, 0, 30);
    EXPECT_GT(clipped.second, adv);
    EXPECT_LE(clipped.second, 2 * adv);
}

TEST_F(OsPlainWindow, RecordsAreReusedAndFreedWithTheLastWindow) {
    auto* a = new TestWindow;
    auto* b = new TestWindow;
    EXPECT_EQ(a->RecordIndex(), 0u);
    EXPECT_EQ(b->RecordIndex(), 1u);
    delete a;
    auto* c = new TestWindow;
    EXPECT_EQ(c->RecordIndex(), 0u);  // the freed record
    delete b;
    delete c;
    TestWindow d;
    EXPECT_EQ(d.RecordIndex(), 0u);
    // Destroying only the system window keeps the object.
    OsWindowDestroyWindow(&d);
    EXPECT_EQ(d.Window(), nullptr);
    EXPECT_EQ(OsGetCurrentPlainWindow(), nullptr);
    EXPECT_EQ(OsWindowPumpMessages(false), 0);
}

TEST_F(OsPlainWindow, AStopRequestEndsAWaitForWindowMessages) {
    TestWindow w;
    const int waiter = TestThreadId();
    std::thread stop([waiter] {
        TestAwaitBlocked(waiter);
        OsWindowQuitWaits();
    });
    // The first paint and the rest are taken; the wait then ends on the quit.
    int pumps = 0;
    while (OsWindowPumpMessages(true) && ++pumps < 1000) {
    }
    stop.join();
    EXPECT_LT(pumps, 1000);
    // The quit stays for the loop that owns the thread.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(OsPlainWindow, PumpDeliversInputTimerAndIdle) {
    TestWindow w;
    DWORD now = 1000;
    // The clock reads this test's own counter; set at every run, as a run
    // repeated in the same process has its counter elsewhere.
    static DWORD* s_now;
    s_now = &now;
    WinInjectSetTickProc([] { return *s_now; });
    // Whatever is waiting (the first paint) is taken first; then the pump
    // finds nothing and calls the owner's idle.
    for (int i = 0; i < 20 && !w.idles; ++i)
        EXPECT_EQ(OsWindowPumpMessages(false), 1);
    EXPECT_GE(w.idles, 1);

    w.StartTimer(50);
    now += 50;
    OsWindowPumpMessages(false);
    EXPECT_NE(std::find(w.codes.begin(), w.codes.end(), OS_INPUT_TIMER), w.codes.end());
    w.StopTimer();

    RECT frame;
    GetWindowRect(w.Window(), &frame);
    POINT p{10, 10};
    ClientToScreen(w.Window(), &p);
    WinInjectMouseMove(p.x, p.y);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    for (int i = 0; i < 10 && OsWindowPumpMessages(false); ++i) {}
    EXPECT_EQ(GetCapture(), w.Window());
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    for (int i = 0; i < 10 && OsWindowPumpMessages(false); ++i) {}
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_NE(std::find(w.codes.begin(), w.codes.end(), OS_INPUT_BUTTON_DOWN), w.codes.end());
    EXPECT_NE(std::find(w.codes.begin(), w.codes.end(), OS_INPUT_BUTTON_UP), w.codes.end());
}

TEST_F(OsPlainWindow, CenterKeepsTheWindowOnTheScreen) {
    TestWindow w(2000, 50);  // wider than the screen
    OsWindowCenter(w.Window());
    RECT r;
    GetWindowRect(w.Window(), &r);
    EXPECT_EQ(r.left, 0);
    OsWindowMinimize(w.Window());
    EXPECT_TRUE(IsIconic(w.Window()));
    OsWindowRestore(w.Window());
    EXPECT_FALSE(IsIconic(w.Window()));
}

TEST_F(OsPlainWindow, FontClassFollowsHeightForMultiByteUsers) {
    TestEnvGuard lcAll("LC_ALL");
    TestWindow w;
    unsigned fonts[] = {OsWindowAddFont(&w, 11, false, false), OsWindowAddFont(&w, 17, true, false),
                        OsWindowAddFont(&w, -18, false, true)};
    setenv("LC_ALL", "ko_KR.UTF-8", 1);
    EXPECT_EQ(OsWindowGetFontClass(&w, fonts[0]), 1);
    EXPECT_EQ(OsWindowGetFontClass(&w, fonts[1]), 2);
    EXPECT_EQ(OsWindowGetFontClass(&w, fonts[2]), 3);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(OsWindowGetFontClass(&w, fonts[2]), 0);
}
