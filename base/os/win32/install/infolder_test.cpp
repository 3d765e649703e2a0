// The install-folder dialog driven as a user drives it: injected keys and
// clicks on a fresh desktop, a temporary home folder as the tree's first
// root, the folder check's messages recorded.
#include "base/os/win32/install/infolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/clipboard.h"
#include "base/os/win32/exe/display.h"
#include "base/os/win32/install/install.h"
#include "base/os/win32/install/installtest.h"
#include "base/rtl/str.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

using namespace win;

namespace {

using installtest::s_guid;
using installtest::s_texts;

std::vector<std::string> g_messages;

// Scan codes of the keys used; the navigation block's are extended.
enum : uint8_t {
    SC_ESCAPE = 0x01, SC_BACKSPACE = 0x0E, SC_TAB = 0x0F, SC_ENTER = 0x1C, SC_CTRL = 0x1D,
    SC_V = 0x2F, SC_HOME = 0x47, SC_UP = 0x48, SC_LEFT = 0x4B, SC_RIGHT = 0x4D, SC_END = 0x4F,
    SC_DOWN = 0x50, SC_DELETE = 0x53,
};
// The dialog's grid: 7/4 pixel a unit.
constexpr int Dlu(int units) {
    return (units * 7 + 2) / 4;
}
bool Extended(uint8_t scan) {
    return scan >= SC_HOME;
}

std::string Narrow(const char16_t* text) {
    char out[2048];
    StrToUtf8(out, text, sizeof out);
    return out;
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
        OsWindowPumpMessages(false);
    OsWindowPumpMessages(false);  // the idle call paints
}

class OsFolderDialog : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        m_homeGuard = std::make_unique<TestEnvGuard>("HOME");
        setenv("HOME", m_home.Path().c_str(), 1);
        InstallReset();
        InstallInit(s_texts, s_guid);
        InstallSetRequiredSpace(0);
        g_messages.clear();
        InstallSetMessageProc([](const char* text, const char*) { g_messages.push_back(text); });
    }
    void TearDown() override {
        InstallReset();
        WinInjectReset();
    }

    void Key(uint8_t scan) {
        WinInjectKeyPress(scan, Extended(scan));
        Pump();
    }
    void Type(const std::string& text) {
        for (char c : text)
            WinInjectChar(char16_t(c));
        Pump();
    }
    void Click(CInstallFolderDialog* d, const RECT& r, int times = 1) {
        POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(d->Window(), &pt);
        WinInjectMouseMove(pt.x, pt.y);
        for (int i = 0; i < times; ++i)
            WinInjectClick(WIN_BUTTON_LEFT);
        Pump();
    }
    void Mkdir(const std::string& rel) {
        ASSERT_EQ(mkdir(m_home.File(rel).c_str(), 0755), 0) << rel;
    }
    std::vector<std::string> Rows(CInstallFolderDialog* d) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < d->RowCount(); ++i)
            out.push_back(std::string(d->RowDepth(i), ' ') + Narrow(d->RowPath(i)));
        return out;
    }

    TestTempDir m_home;
    std::unique_ptr<TestEnvGuard> m_homeGuard;
};

}  // namespace

TEST_F(OsFolderDialog, TheTreeListsSubfoldersSortedAndSelectionFillsTheField) {
    const std::string h = m_home.Path();
    for (const char* dir : {"beta", "Alpha", ".hidden", "zeta", "zeta/inner", "zeta/inner/deep"})
        Mkdir(dir);
    TestWriteFile(m_home.File("gamma"), "a file, not a folder");
    ASSERT_EQ(symlink("zeta", m_home.File("link").c_str()), 0);
    // A folder whose path fits but not with the game name joined to it, and
    // one whose path would not fit at all.
    const std::string nearly(254 - h.size(), 'n'), tooLong(260 - h.size(), 't');
    Mkdir(nearly);
    Mkdir(tooLong);

    CInstallFolderDialog d(u"/initial/Quorvane");
    Pump();
    EXPECT_EQ(Rows(&d), (std::vector<std::string>{h, "/"}));
    EXPECT_EQ(d.SelectedRow(), -1);
    EXPECT_EQ(Narrow(d.Text()), "/initial/Quorvane");

    Click(&d, d.RowBoxRect(0));
    EXPECT_EQ(Rows(&d), (std::vector<std::string>{h, " " + h + "/Alpha", " " + h + "/beta",
                                                  " " + h + "/link", " " + h + "/" + nearly,
                                                  " " + h + "/zeta", "/"}));
    EXPECT_TRUE(d.RowExpanded(0));
    EXPECT_EQ(d.SelectedRow(), -1);  // the box expands without selecting

    // A click selects and puts folder + game name into the field.
    Click(&d, d.RowLabelRect(2));
    EXPECT_EQ(d.SelectedRow(), 2);
    EXPECT_EQ(Narrow(d.Text()), h + "/beta/Quorvane");
    // A double-click expands; a folder without subfolders loses its box.
    Click(&d, d.RowLabelRect(1), 2);
    EXPECT_FALSE(d.RowHasBox(1));
    EXPECT_FALSE(d.RowExpanded(1));
    EXPECT_EQ(Narrow(d.Text()), h + "/Alpha/Quorvane");
    // Joined with the game name the path would not fit: the initial path.
    Click(&d, d.RowLabelRect(4));
    EXPECT_EQ(Narrow(d.Text()), "/initial/Quorvane");

    // Keys: down to zeta, right expands, right steps in, left steps out
    // and collapses.
    Key(SC_DOWN);
    EXPECT_EQ(Narrow(d.Text()), h + "/zeta/Quorvane");
    Key(SC_RIGHT);
    ASSERT_TRUE(d.RowExpanded(5));
    EXPECT_EQ(Narrow(d.RowPath(6)), h + "/zeta/inner");
    Key(SC_RIGHT);
    Key(SC_RIGHT);
    Key(SC_RIGHT);
    EXPECT_EQ(Narrow(d.Text()), h + "/zeta/inner/deep/Quorvane");
    Key(SC_LEFT);
    Key(SC_LEFT);
    EXPECT_EQ(Narrow(d.Text()), h + "/zeta/inner/Quorvane");
    // Collapsing the home folder moves the selection up to it.
    Click(&d, d.RowBoxRect(0));
    EXPECT_EQ(Rows(&d), (std::vector<std::string>{h, "/"}));
    EXPECT_EQ(d.SelectedRow(), 0);
    EXPECT_EQ(Narrow(d.Text()), h + "/Quorvane");
    EXPECT_EQ(d.Result(), 0);
}

TEST_F(OsFolderDialog, AnUnreadableFolderShowsNoChildren) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    Mkdir("locked");
    Mkdir("locked/inside");
    ASSERT_EQ(chmod(m_home.File("locked").c_str(), 0), 0);
    CInstallFolderDialog d(u"/x");
    Pump();
    Click(&d, d.RowBoxRect(0));
    ASSERT_EQ(d.RowCount(), 3u);
    Click(&d, d.RowBoxRect(1));
    EXPECT_EQ(d.RowCount(), 3u);
    EXPECT_FALSE(d.RowHasBox(1));
    chmod(m_home.File("locked").c_str(), 0755);
}

TEST_F(OsFolderDialog, ALongTreeScrollsToKeepTheSelectionInView) {
    for (int i = 0; i < 40; ++i)
        Mkdir("dir" + std::to_string(100 + i));
    CInstallFolderDialog d(u"/x");
    Pump();
    Click(&d, d.RowBoxRect(0));
    ASSERT_EQ(d.RowCount(), 42u);
    const unsigned view = d.RowsInView();
    ASSERT_LT(view, 42u);
    Click(&d, d.RowLabelRect(0));
    Key(SC_END);
    EXPECT_EQ(d.SelectedRow(), 41);
    EXPECT_EQ(d.TopRow(), 42 - view);
    Key(SC_HOME);
    EXPECT_EQ(d.TopRow(), 0u);
    for (unsigned i = 0; i < view; ++i)
        WinInjectKeyPress(SC_DOWN, true);
    Pump();
    EXPECT_EQ(d.SelectedRow(), int(view));
    EXPECT_EQ(d.TopRow(), 1u);

    // The wheel scrolls three rows a notch, within the ends.
    const RECT tree = d.TreeRect();
    POINT pt{(tree.left + tree.right) / 2, (tree.top + tree.bottom) / 2};
    ClientToScreen(d.Window(), &pt);
    WinInjectMouseMove(pt.x, pt.y);
    WinInjectWheel(-120);
    Pump();
    EXPECT_EQ(d.TopRow(), 4u);
    WinInjectWheel(120 * 5);
    Pump();
    EXPECT_EQ(d.TopRow(), 0u);
    // The scroll bar's lower arrow scrolls one row.
    Click(&d, RECT{tree.right - 18, tree.bottom - 18, tree.right - 2, tree.bottom - 2});
    EXPECT_EQ(d.TopRow(), 1u);
    // Dragging the thumb (just below the upper arrow) to the bottom shows
    // the last rows.
    Click(&d, RECT{tree.right - 18, tree.top + 2, tree.right - 2, tree.top + 18});
    ASSERT_EQ(d.TopRow(), 0u);
    pt = POINT{tree.right - 10, tree.top + 2 + 16 + 3};
    ClientToScreen(d.Window(), &pt);
    WinInjectMouseMove(pt.x, pt.y);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    Pump();  // the press takes the capture: the pointer may leave the window
    WinInjectMouseMove(pt.x, pt.y + (tree.bottom - tree.top));
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    Pump();
    EXPECT_EQ(d.TopRow(), 42 - view);
}

TEST_F(OsFolderDialog, TheFieldEditsAndScrollsSideways) {
    CInstallFolderDialog d(u"abc");
    Pump();
    EXPECT_EQ(d.Caret(), 3u);
    struct Step {
        std::vector<uint8_t> keys;
        const char* typed;
        const char* text;
        unsigned caret;
    };
    const Step steps[] = {
        {{SC_HOME, SC_DELETE}, "", "bc", 0},
        {{SC_END, SC_BACKSPACE}, "", "b", 1},
        {{SC_LEFT}, "x/", "x/b", 2},
        {{SC_RIGHT, SC_RIGHT, SC_RIGHT}, "", "x/b", 3},  // stops at the end
        {{SC_HOME, SC_BACKSPACE, SC_LEFT}, "", "x/b", 0},  // nothing before the start
    };
    for (const Step& s : steps) {
        for (uint8_t k : s.keys)
            Key(k);
        Type(s.typed);
        EXPECT_EQ(Narrow(d.Text()), s.text);
        EXPECT_EQ(d.Caret(), s.caret);
    }

    // Ctrl+V pastes at the caret.
    OsClipboardSetText(u"/pasted");
    Key(SC_END);
    WinInjectKey(SC_CTRL, false, true);
    Pump();
    Key(SC_V);
    WinInjectKey(SC_CTRL, false, false);
    Pump();
    EXPECT_EQ(Narrow(d.Text()), "x/b/pasted");

    // A text longer than the field: the caret stays in view at either end.
    Type(std::string(150, 'w'));
    EXPECT_EQ(d.Caret(), 160u);
    const RECT field = d.FieldRect();
    auto caretColumn = [&] {
        for (int x = field.left; x < field.right; ++x) {
            bool line = true;
            for (int y = field.top + 5; y < field.bottom - 5 && line; ++y)
                line = OsWindowGetPixel(&d, x, y) == 0x000000;
            if (line)
                return x;
        }
        return -1;
    };
    int x = caretColumn();
    EXPECT_GT(x, (field.left + field.right) / 2);
    EXPECT_LT(x, field.right);
    Key(SC_HOME);
    EXPECT_EQ(caretColumn(), field.left + 3);
    // The field holds at most 259 characters.
    Key(SC_END);
    Type(std::string(200, 'q'));
    EXPECT_EQ(StrLen(d.Text()), 259u);
}

TEST_F(OsFolderDialog, OkChecksTheFolderAndARefusalKeepsTheDialogOpen) {
    CInstallFolderDialog d(u"");
    Pump();
    Key(SC_ENTER);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].rfind("Invalid folder name ", 0), 0u) << g_messages[0];
    EXPECT_EQ(d.Result(), 0);
    EXPECT_NE(d.Window(), nullptr);

    // Focus went nowhere else: typing still reaches the field.
    const std::string folder = m_home.File("games/Quorvane");
    Type(folder);
    Click(&d, d.ButtonRect(1));
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(d.Result(), 1);
    EXPECT_EQ(d.Window(), nullptr);
    EXPECT_EQ(Narrow(d.Text()), folder);
    // The check leaves no folder behind, and the user's own empty home
    // folder stays.
    struct stat st;
    EXPECT_NE(stat(m_home.File("games").c_str(), &st), 0);
    EXPECT_EQ(stat(m_home.Path().c_str(), &st), 0);
}

// The modal function: another thread plays the user once the dialog waits
// for input; the window under it takes no clicks meanwhile.
TEST_F(OsFolderDialog, TheModalDialogReturnsTheFolderOrLeavesThePathAlone) {
    class Owner : public COsWindow {
    public:
        Owner() : COsWindow(u"Owner", 100, 60, true) {}
    };
    enum How { TYPE_AND_ENTER, ESCAPE, CANCEL_BUTTON, CLOSE_BOX, TAB_TO_CANCEL };
    const How hows[] = {TYPE_AND_ENTER, ESCAPE, CANCEL_BUTTON, CLOSE_BOX, TAB_TO_CANCEL};
    for (How how : hows) {
        SCOPED_TRACE(int(how));
        Owner owner;
        Pump();
        const std::string initial = m_home.File("proposed");
        char16_t path[260];
        StrFromUtf8(path, initial.c_str(), 260);
        bool ownerDisabled = false;
        int waiter = TestThreadId();
        std::thread user([&] {
            HWND hwnd = nullptr;
            TestAwait([&] {
                return (hwnd = FindWindowW(nullptr, u"Select installation folder")) != nullptr;
            });
            TestAwaitBlocked(waiter);
            ownerDisabled = GetWindowLongPtrW(owner.Window(), GWL_STYLE) & WS_DISABLED;
            switch (how) {
                case TYPE_AND_ENTER:
                    WinInjectChar(u'2');
                    WinInjectKeyPress(SC_ENTER, false);
                    break;
                case ESCAPE:
                    WinInjectChar(u'2');
                    WinInjectKeyPress(SC_ESCAPE, false);
                    break;
                case CANCEL_BUTTON: {
                    POINT pt{Dlu(282), Dlu(29)};
                    ClientToScreen(hwnd, &pt);
                    WinInjectMouseMove(pt.x, pt.y);
                    WinInjectClick(WIN_BUTTON_LEFT);
                    break;
                }
                case CLOSE_BOX:
                    WinInjectClose(hwnd);
                    break;
                case TAB_TO_CANCEL:  // field, tree, OK, Cancel
                    for (int i = 0; i < 3; ++i)
                        WinInjectKeyPress(SC_TAB, false);
                    WinInjectKeyPress(SC_ENTER, false);
                    break;
            }
        });
        int result = InstallFolderDialog(260, path);
        user.join();
        EXPECT_TRUE(ownerDisabled);
        EXPECT_FALSE(GetWindowLongPtrW(owner.Window(), GWL_STYLE) & WS_DISABLED);
        EXPECT_EQ(result, how == TYPE_AND_ENTER ? 1 : 0);
        EXPECT_EQ(Narrow(path), how == TYPE_AND_ENTER ? initial + "2" : initial);
        EXPECT_EQ(FindWindowW(nullptr, u"Select installation folder"), nullptr);
    }
}

// On a private X server, with a temporary tree expanded: the screenshot for
// people to look at.
TEST_F(OsFolderDialog, TheDialogOnAnXServer) {
    wintest::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_TRUE(OsDisplayStartX11(server.Name().c_str()));
    for (const char* dir : {"Documents", "Games", "Games/Old", "Music", "Pictures", ".cache"})
        Mkdir(dir);
    {
        CInstallFolderDialog d(u"/home/player/.local/share/Quorvane");
        Pump();
        Click(&d, d.RowBoxRect(0));
        Click(&d, d.RowLabelRect(2));
        Key(SC_RIGHT);
        Pump();
        XSync(server.Peer(), False);
        ASSERT_TRUE(WinX11Sync());
        const int width = d.Width(), height = d.Height();
        std::vector<uint32_t> shown =
            wintest::XGrab(server.Peer(), WinX11WindowOf(d.Window()), 0, 0, width, height);
        ASSERT_EQ(shown.size(), size_t(width) * size_t(height));
        size_t wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                wrong += shown[size_t(y) * size_t(width) + size_t(x)] != OsWindowGetPixel(&d, x, y);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(wintest::SaveWindowShot(server.Peer(), d.Window(), width, height, 30,
                                            "install-folder.png"));
    }
    OsDisplayStop();
}
