// The alert dialog model: the drawing primitives checked pixel by pixel on a
// buffer of the test's own, the focus and press rules driven by scripted
// input records, and the modal alerts answered from another thread.
#include "qv/alert/alert.h"

#include <string>
#include <thread>
#include <vector>

#include "base/services/url.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/messages.h"
#include "testing/testing.h"

using namespace win;

namespace {

constexpr int W = 40, H = 30;

// A dialog whose draw target is the test's buffer, and whose commands are
// recorded.
class TestDialog : public AlertDialog {
public:
    TestDialog() : AlertDialog("Test", 200, 100, 1), pixels(size_t(W) * H * 3, 0) {}
    void OnCommand(uint32_t id) override { commands.push_back(id); }
    void Target(uint32_t rgb) {
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = uint8_t(rgb);
            pixels[i + 1] = uint8_t(rgb >> 8);
            pixels[i + 2] = uint8_t(rgb >> 16);
        }
        SetTarget(pixels.data(), W, H);
    }
    uint32_t At(int x, int y) const {
        const uint8_t* p = &pixels[(size_t(y) * W + size_t(x)) * 3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // The pixels of the buffer that differ from rgb, as a picture of '#'
    // and '.' rows.
    std::string Changed(uint32_t rgb, int w = W, int h = H) const {
        std::string out;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                out += At(x, y) == rgb ? '.' : '#';
            out += '\n';
        }
        return out;
    }
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> commands;
};

OsInputRecord Key(uint32_t code, uint32_t key) {
    return {code, 0, 0, key, 0, nullptr};
}
OsInputRecord Mouse(uint32_t code, int x, int y) {
    return {code, x, y, 0, 0, nullptr};
}

std::vector<std::string> g_opened;
bool RecordLaunch(const char* const* argv) {
    g_opened.push_back(argv[1]);
    return true;
}

class AlrTest : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        WinInjectSetScreenSize(1024, 768);
        UrlSetLanguage(0);
        g_opened.clear();
        m_oldLaunch = UrlSetLaunchProc(RecordLaunch);
    }
    void TearDown() override {
        UrlSetLaunchProc(m_oldLaunch);
        WinInjectReset();
    }
    UrlLaunchProc m_oldLaunch = nullptr;
};

uint32_t Flags(const AlertControl* c) {
    return c->state & (ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED | ALERT_STATE_PRESSED | ALERT_STATE_HOVERED);
}

}  // namespace

TEST_F(AlrTest, FillBlendsByAlphaWithRounding) {
    TestDialog d;
    struct Case {
        uint32_t colour;
        uint32_t under;
        uint32_t expected;
    } cases[] = {
        {0x00FF8040, 0x102030, 0x102030},  // alpha 0 leaves the destination
        {0xFFFF8040, 0x102030, 0xFF8040},  // 255 replaces it
        // 128: (s x 128 + d x 127 + 128) / 255 per channel
        {0x80FF8040, 0x102030, uint32_t((255 * 128 + 0x10 * 127 + 128) / 255) << 16 |
                                   uint32_t((0x80 * 128 + 0x20 * 127 + 128) / 255) << 8 |
                                   uint32_t((0x40 * 128 + 0x30 * 127 + 128) / 255)},
        {0x80000000, 0xFFFFFF, 0x7F7F7F},
        {0x80FFFFFF, 0x000000, 0x808080},
    };
    for (const Case& c : cases) {
        d.Target(c.under);
        AlertDrawFill(&d, c.colour, {2, 3, 5, 7});
        EXPECT_EQ(d.At(2, 3), c.expected) << std::hex << c.colour;
        EXPECT_EQ(d.At(4, 6), c.expected) << std::hex << c.colour;
        EXPECT_EQ(d.At(5, 3), c.under);
        EXPECT_EQ(d.At(2, 7), c.under);
    }
    // Rectangles reaching past the buffer are clipped to it.
    d.Target(0);
    AlertDrawFill(&d, 0xFFFFFFFF, {-10, -10, 1000, 1000});
    EXPECT_EQ(d.Changed(0xFFFFFF).find('#'), std::string::npos);
}

TEST_F(AlrTest, FrameDottedAndBevelTouchTheirPixelsOnce) {
    TestDialog d;
    d.Target(0);
    AlertDrawFrame(&d, 0x80FFFFFF, {1, 1, 7, 6}, 2);
    EXPECT_EQ(d.Changed(0, 8, 7),
              "........\n"
              ".######.\n"
              ".######.\n"
              ".##..##.\n"
              ".######.\n"
              ".######.\n"
              "........\n");
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 7; ++x)
            if (d.At(x, y)) {
                EXPECT_EQ(d.At(x, y), 0x808080u) << x << "," << y;  // blended once
            }

    d.Target(0);
    AlertDrawDotted(&d, 0xFFFFFFFF, {0, 0, 8, 6});
    EXPECT_EQ(d.Changed(0, 9, 6),
              ".#.#.#...\n"
              "#......#.\n"
              ".........\n"
              "#......#.\n"
              ".........\n"
              ".#.#.#...\n");

    // Light top and left, dark bottom and right, the face inside; the dark
    // edge wins where they meet.
    d.Target(0);
    uint32_t face = 0xFF808080;
    AlertDrawBevel(&d, face, {0, 0, 6, 5}, 1, 2, 64, -64);
    const char* expect[] = {"LLLLDD", "LFFFDD", "LFFFDD", "DDDDDD", "DDDDDD"};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            uint32_t want = expect[y][x] == 'L' ? 0xC0C0C0 : expect[y][x] == 'D' ? 0x404040 : 0x808080;
            EXPECT_EQ(d.At(x, y), want) << x << "," << y;
        }
    }
    // Offsets clamp each channel.
    d.Target(0);
    AlertDrawBevel(&d, 0xFFF0F010, {0, 0, 4, 4}, 1, 1, 64, -64);
    EXPECT_EQ(d.At(0, 0), 0xFFFF50u);
    EXPECT_EQ(d.At(3, 3), 0xB0B000u);
}

TEST_F(AlrTest, WrappedTextGoesLineByLineAndStopsAtTheBottom) {
    std::vector<uint8_t> big(size_t(200) * 100 * 3, 0);
    auto rows = [&] {
        std::vector<int> inked;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                if (big[(size_t(y) * 200 + size_t(x)) * 3]) {
                    inked.push_back(y);
                    break;
                }
        return inked;
    };
    // Text is drawn only while the window paints: paint through the window
    // with the test's rectangle.
    struct Painter : AlertDialog {
        Painter() : AlertDialog("P", 200, 100, 0) {}
        AlertRect rect{0, 0, 0, 0};
        void OnPaint(uint8_t* pixels, int width) override {
            SetTarget(pixels, width, Height());
            AlertDrawFill(this, 0xFF000000, {0, 0, 200, 100});
            AlertDrawText(this, 0xFFFFFFFF, rect, ALERT_TEXT_WRAP, "alpha beta gamma delta");
            lineHeight = AlertLineHeight(this, ALERT_TEXT_WRAP, "");
            width5 = AlertTextWidth(this, 0, "alpha");
            SetTarget(nullptr, 0, 0);
        }
        int lineHeight = 0, width5 = 0;
    } p;
    auto paint = [&](AlertRect r) {
        p.rect = r;
        OsWindowRedraw(&p);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                big[(size_t(y) * 200 + size_t(x)) * 3] = uint8_t(OsWindowGetPixel(&p, x, y));
        std::vector<int> r2 = rows();
        int lines = 0;
        for (size_t i = 0; i < r2.size(); ++i)
            if (i == 0 || r2[i] - r2[i - 1] > 1)
                ++lines;
        return lines;
    };
    paint({0, 0, 200, 100});
    EXPECT_EQ(p.lineHeight, 15);
    EXPECT_EQ(p.width5, 5 * 9);
    EXPECT_EQ(paint({0, 0, 11 * 9, 100}), 2);  // "alpha beta " / "gamma delta"
    EXPECT_EQ(paint({0, 0, 6 * 9, 100}), 4);
    EXPECT_EQ(paint({0, 0, 6 * 9, 30}), 2);    // the third line would start at the bottom
    EXPECT_EQ(paint({0, 0, 6 * 9, 31}), 3);
    std::vector<int> r = rows();
    EXPECT_LT(r.back(), 31 + 15);
}

TEST_F(AlrTest, FocusStartsOnOkAndTabMovesItToTheLink) {
    AlertWindow w("Something failed.", 1);
    AlertControl* ok = w.FindControl(2);
    AlertControl* link = w.FindControl(1);
    ASSERT_TRUE(ok && link);
    EXPECT_EQ(Flags(ok), ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
    EXPECT_EQ(Flags(link), 0u);
    EXPECT_NE(std::string(link->Text()).find("3d-init-failure"), std::string::npos);

    OsInputRecord tab = Key(OS_INPUT_KEY_DOWN, OS_KEY_TAB);
    w.OnInput(&tab);
    EXPECT_EQ(Flags(link), ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
    EXPECT_EQ(Flags(ok), 0u);
    w.OnInput(&tab);  // wraps to the first tab stop
    EXPECT_EQ(Flags(ok), ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
    OsInputRecord left = Key(OS_INPUT_KEY_DOWN, OS_KEY_LEFT);
    w.OnInput(&left);  // backward from the first: the last
    EXPECT_EQ(Flags(link), ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
}

TEST_F(AlrTest, InteractionTable) {
    // Each case: records given to a fresh yes/no window (Yes 2 at
    // (220,167)-(296,190), No 3 at (304,167)-(380,190), the link 1 at
    // (16,96)-(584,128)), then the commands run and links opened.
    struct Step {
        uint32_t code;
        uint32_t key;  // for keys
        int x, y;      // for the mouse
    };
    const uint32_t KD = OS_INPUT_KEY_DOWN, KU = OS_INPUT_KEY_UP, BD = OS_INPUT_BUTTON_DOWN,
                   BU = OS_INPUT_BUTTON_UP, MV = OS_INPUT_MOUSE_MOVE, TM = OS_INPUT_TIMER;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int answer;      // -1: still open
        size_t opened;   // links opened
    } cases[] = {
        {"Enter runs the default", {{KD, OS_KEY_ENTER, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, 1, 0},
        {"Enter then a Space release runs once",
         {{KD, OS_KEY_ENTER, 0, 0}, {KU, OS_KEY_SPACE, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, 1, 0},
        {"Space on the focus", {{KD, OS_KEY_TAB, 0, 0}, {KD, OS_KEY_SPACE, 0, 0}, {KU, OS_KEY_SPACE, 0, 0}}, 0, 0},
        {"a key up alone runs nothing", {{KU, OS_KEY_ENTER, 0, 0}}, -1, 0},
        {"a click on No", {{BD, 0, 310, 170}, {BU, 0, 310, 170}}, 0, 0},
        {"press on Yes, release outside: nothing", {{BD, 0, 230, 170}, {BU, 0, 100, 60}}, -1, 0},
        {"press on Yes, release off the window: nothing", {{BD, 0, 230, 170}, {BU, 0, -5, 500}}, -1, 0},
        {"press on Yes, release on No: nothing", {{BD, 0, 230, 170}, {BU, 0, 310, 170}}, -1, 0},
        {"Tab while pressed does not move the focus",
         {{KD, OS_KEY_ENTER, 0, 0}, {KD, OS_KEY_TAB, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, 1, 0},
        {"Enter on the link opens it",
         {{KD, OS_KEY_LEFT, 0, 0}, {KD, OS_KEY_ENTER, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, -1, 1},
        {"hovering the link 500 ms gives it the focus",
         {{MV, 0, 20, 100}, {TM, 0, 0, 0}, {KD, OS_KEY_ENTER, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, -1, 1},
        {"hovering then leaving before the timer keeps the focus",
         {{MV, 0, 20, 100}, {MV, 0, 5, 5}, {TM, 0, 0, 0}, {KD, OS_KEY_ENTER, 0, 0}, {KU, OS_KEY_ENTER, 0, 0}}, 1, 0},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        AlertAskWindow w("Message", "Question?", 4);
        for (const Step& s : c.steps) {
            OsInputRecord r = (s.code == KD || s.code == KU) ? Key(s.code, s.key) : Mouse(s.code, s.x, s.y);
            w.OnInput(&r);
        }
        EXPECT_EQ(w.closed ? w.answer : -1, c.answer) << c.what;
        EXPECT_EQ(g_opened.size(), c.opened) << c.what;
        for (unsigned i = 0; i < w.ControlCount(); ++i)
            EXPECT_FALSE(w.Control(i)->state & ALERT_STATE_PRESSED) << c.what;
    }
}

TEST_F(AlrTest, ButtonsDrawPressedOutlinedAndFocusedStates) {
    TestDialog d;
    d.Target(0);
    auto* big = new AlertButton(5, {0, 0, 20, 14}, 0, 0xFF808080, 0xFF000000, "");
    auto* small = new AlertButton(6, {22, 0, 30, 12}, 0, 0xFF808080, 0xFF000000, "");
    d.AddControls({big, small});
    // The first tab stop has the focus and, being activatable, the outline.
    EXPECT_EQ(Flags(big), ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
    big->Paint(&d);
    EXPECT_EQ(d.At(0, 0), 0x000000u);   // the black outline
    EXPECT_EQ(d.At(1, 1), 0xC0C0C0u);   // light edge inside it
    EXPECT_EQ(d.At(18, 12), 0x404040u); // dark edge
    EXPECT_EQ(d.At(5, 4), 0x000000u);   // the dotted focus rectangle, inset by 4
    EXPECT_EQ(d.At(6, 4), 0x808080u);
    // Pressed and outlined: light -64, one pixel of each edge.
    AlertSetControlState(big, ALERT_STATE_PRESSED, ALERT_STATE_PRESSED);
    d.Target(0xFFFFFF);
    big->Paint(&d);
    EXPECT_EQ(d.At(1, 1), 0x404040u);
    EXPECT_EQ(d.At(2, 2), 0x808080u);
    EXPECT_EQ(d.At(18, 12), 0x404040u);
    EXPECT_EQ(d.At(17, 11), 0x808080u);

    // A button 8 pixels wide shows no focus rectangle.
    OsInputRecord tab = Key(OS_INPUT_KEY_DOWN, OS_KEY_TAB);
    AlertSetControlState(big, 0, ALERT_STATE_PRESSED);
    d.OnInput(&tab);
    ASSERT_TRUE(small->state & ALERT_STATE_FOCUSED);
    d.Target(0xFFFFFF);
    AlertSetControlState(small, 0, ALERT_STATE_OUTLINED);
    small->Paint(&d);
    for (int y = 0; y < 12; ++y)
        for (int x = 22; x < 30; ++x)
            EXPECT_NE(d.At(x, y), 0x000000u) << x << "," << y;
    // A button under 2 pixels draws nothing.
    AlertButton thin(7, {0, 20, 1, 29}, 0, 0xFF808080, 0xFF000000, "");
    d.Target(0xFFFFFF);
    thin.Paint(&d);
    EXPECT_EQ(d.Changed(0xFFFFFF).find('#'), std::string::npos);
    d.SetTarget(nullptr, 0, 0);
    EXPECT_ASSERT(AlertDrawFill(&d, 0, {0, 0, 1, 1}), "m_bits");
}

TEST_F(AlrTest, ModalAlertsEndByTheirButtonsOrAClose) {
    // Another thread answers once the alert waits for input.
    auto answer = [](std::vector<std::pair<UINT, WPARAM>> messages) {
        int waiter = TestThreadId();
        return std::thread([messages, waiter] {
            HWND hwnd = nullptr;
            TestAwait([&] { return (hwnd = FindWindowW(u"Kestrelo_Dialog_Class", u"Quorvane")) != nullptr; });
            TestAwaitBlocked(waiter);
            for (auto [message, wParam] : messages) {
                LPARAM scan = wParam == VK_RETURN ? 0x1C : 0x39;
                LPARAM lParam = message == WM_KEYUP ? (scan << 16) | 1 | (LPARAM(3) << 30) : (scan << 16) | 1;
                PostMessageW(hwnd, message, wParam, lParam);
            }
        });
    };
    std::thread t = answer({{WM_KEYDOWN, VK_RETURN}, {WM_KEYUP, VK_RETURN}});
    AlertShow("The card is not supported.", 2);
    t.join();
    EXPECT_EQ(FindWindowW(u"Kestrelo_Dialog_Class", u"Quorvane"), nullptr);

    t = answer({{WM_KEYDOWN, VK_RETURN}, {WM_KEYUP, VK_RETURN}});
    EXPECT_EQ(AlertAsk("Driver trouble.", "Do you want to continue?", 6), 1);
    t.join();

    // Closed by the system: no.
    t = answer({{WM_CLOSE, 0}});
    EXPECT_EQ(AlertAsk("Driver trouble.", "Do you want to continue?", 6), 0);
    t.join();
    EXPECT_TRUE(g_opened.empty());
}

// A line keeps its size when it fits and steps down when it does not, by
// the built-in font's advance: 9, 11 and 13 pixels for the three sizes.
TEST(AlrFit, ALineStepsDownToTheSizeThatFits) {
    const std::string fifty(50, 'x');  // 450, 550 and 650 pixels
    struct Case {
        uint32_t style;
        const char* text;
        int width;
        uint32_t expected;
    };
    const Case cases[] = {
        {ALERT_TEXT_MEDIUM, "What would you like to do?", 454, ALERT_TEXT_MEDIUM},
        {ALERT_TEXT_MEDIUM, fifty.c_str(), 454, 0},
        {ALERT_TEXT_LARGE, fifty.c_str(), 600, ALERT_TEXT_MEDIUM},
        {ALERT_TEXT_LARGE | ALERT_TEXT_BOLD, fifty.c_str(), 100, ALERT_TEXT_BOLD},  // none fits
        {ALERT_TEXT_MEDIUM, "short\na second line much longer than the first one", 100,
         ALERT_TEXT_MEDIUM},  // the first line counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlertFitStyle(c.style, c.text, c.width), c.expected) << c.text;
}
