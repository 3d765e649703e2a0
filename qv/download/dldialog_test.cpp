// The download dialog: DXT1 blocks against the rules and against Pillow,
// the program's pictures, the bars, the glint and the pattern checked by
// pixels, and a whole screen written out as a picture to look at.
#include "qv/download/dldialog.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/services/url.h"
#include "engine/gr/img/imgtest.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/messages.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"
#include "tools/dlart/dlart.h"

using namespace win;

namespace {

std::vector<uint8_t> Block(uint16_t c0, uint16_t c1, uint32_t indices) {
    std::vector<uint8_t> b(8);
    CByteWriter w(b.data(), b.size());
    w.U16(c0);
    w.U16(c1);
    w.U32(indices);
    return b;
}

// A download dialog painted through its window, read back by pixel.
class DlmScreen : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        WinInjectSetScreenSize(1024, 768);
    }
    void TearDown() override { WinInjectReset(); }
    static uint32_t Px(DownloadDialog* d, int x, int y) { return OsWindowGetPixel(d, x, y); }
    // Whether any pixel of the rectangle has the colour.
    static bool Any(DownloadDialog* d, const AlertRect& r, uint32_t rgb) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (Px(d, x, y) == rgb)
                    return true;
        return false;
    }
};

// A 24-bit BMP of the window's pixels.
void WriteBmp(const std::string& path, COsWindow* d) {
    int w = d->Width(), h = d->Height();
    size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> file(54 + row * size_t(h));
    CByteWriter out(file.data(), file.size());
    out.U16(0x4D42);
    out.U32(uint32_t(file.size()));
    out.U32(0);
    out.U32(54);
    out.U32(40);
    out.I32(w);
    out.I32(h);
    out.U16(1);
    out.U16(24);
    for (int i = 0; i < 6; ++i)
        out.U32(0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = OsWindowGetPixel(d, x, y);
            out.U8(uint8_t(c));
            out.U8(uint8_t(c >> 8));
            out.U8(uint8_t(c >> 16));
        }
        for (size_t pad = size_t(w) * 3; pad < row; ++pad)
            out.U8(0);
    }
    TestWriteBytes(path, file.data(), file.size());
}

}  // namespace

TEST(DlmDxt1, BlocksDecodeByTheirTwoModes) {
    uint32_t px[16];
    // Red over blue: two colours between them, at a third and two thirds.
    std::vector<uint8_t> b = Block(0xF800, 0x001F, 0xE4);  // indices 0, 1, 2, 3
    DownloadDecodeBlock(b.data(), px);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFF0000FFu);
    EXPECT_EQ(px[2], 0xFFAA0055u);  // (170, 0, 85)
    EXPECT_EQ(px[3], 0xFF5500AAu);  // (85, 0, 170)
    EXPECT_EQ(px[4], 0xFFFF0000u);  // index 0 for the rest
    // c0 <= c1: the middle colour and a transparent index 3.
    b = Block(0x001F, 0xF800, 0xE4u << 24);
    DownloadDecodeBlock(b.data(), px);
    EXPECT_EQ(px[12], 0xFF0000FFu);
    EXPECT_EQ(px[14], 0xFF800080u);
    EXPECT_EQ(px[15], 0u);
    b = Block(0x07E0, 0x07E0, 0xFFFFFFFF);
    DownloadDecodeBlock(b.data(), px);
    for (uint32_t p : px)
        EXPECT_EQ(p, 0u);
    // Bit replication: 5:6:5 white is 255, 255, 255.
    b = Block(0xFFFF, 0, 0);
    DownloadDecodeBlock(b.data(), px);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
}

TEST(DlmDxt1, TheProgramsPicturesDecodeAsPillowReadsThem) {
    TestTempDir dir;
    struct Pic {
        const char* name;
        const DownloadImage* image;
    } pics[] = {{"logo", &g_downloadLogo}, {"full", &g_downloadLogoFull}, {"banner", &g_downloadBanner},
                {"icon", &g_downloadIcon}, {"throbber", &g_downloadThrobber}};
    std::string batch;
    for (const Pic& p : pics) {
        DownloadPicture picture({0, 0, 4, 4}, p.image, false);
        ASSERT_EQ(picture.DataBytes(), p.image->width * p.image->height / 2) << p.name;
        std::vector<uint8_t> blocks(picture.Data(), picture.Data() + picture.DataBytes());
        std::vector<uint8_t> dds = DlartDds(p.image->width, p.image->height, blocks);
        TestWriteBytes(dir.File(std::string(p.name) + ".dds"), dds.data(), dds.size());
        batch += "read " + dir.File(std::string(p.name) + ".dds") + "\n";
    }
    TestWriteFile(dir.File("batch.txt"), batch);
    TestPil("batch " + dir.File("batch.txt"));
    for (const Pic& p : pics) {
        DownloadPicture picture({0, 0, 4, 4}, p.image, false);
        std::vector<uint32_t> pil = TestRgbaWords(TestReadBytes(dir.File(std::string(p.name) + ".dds.rgba")));
        ASSERT_EQ(pil.size(), size_t(p.image->width) * p.image->height) << p.name;
        unsigned wide = p.image->width / 4, mismatches = 0, transparent = 0;
        for (unsigned by = 0; by < p.image->height / 4; ++by) {
            for (unsigned bx = 0; bx < wide; ++bx) {
                uint32_t px[16];
                DownloadDecodeBlock(picture.Data() + (size_t(by) * wide + bx) * 8, px);
                for (unsigned i = 0; i < 16; ++i) {
                    uint32_t theirs = pil[(size_t(by) * 4 + i / 4) * p.image->width + bx * 4 + i % 4];
                    bool clear = (theirs >> 24) == 0;
                    transparent += clear;
                    // Pillow rounds the in-between colours down where the
                    // program rounds them to nearest: one step apart at most.
                    bool near = (px[i] >> 24) == (theirs >> 24);
                    for (int shift = 0; shift < 24; shift += 8) {
                        int a = int((px[i] >> shift) & 0xFF), b = int((theirs >> shift) & 0xFF);
                        near = near && a - b >= 0 && a - b <= 1;
                    }
                    mismatches += clear ? px[i] != 0 : !near;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << p.name;
        if (p.image == &g_downloadLogo) {
            EXPECT_GT(transparent, 0u);  // the background shows around the plate
        }
    }
}

TEST_F(DlmScreen, PicturesTileWholeBlocksAndLetTheBackgroundThrough) {
    // Two blocks: opaque red, then green with its index-3 pixels clear.
    std::vector<uint8_t> blocks = Block(0xF800, 0x0000, 0);
    std::vector<uint8_t> second = Block(0x0000, 0x07E0, 0x55555555u | 0xC0000000u);
    blocks.insert(blocks.end(), second.begin(), second.end());
    DownloadImage image{8, 4, 16, blocks.data(), 16};  // stored as it is
    DownloadDialog d(0);
    d.AddControls({
        new AlertFill({0, 0, 512, 360}, 0xFF102030),
        new DownloadPicture({10, 10, 28, 19}, &image, false),
        new AlertFill({40, 0, 60, 20}, 0xFF808080),
        new DownloadPicture({40, 0, 52, 8}, &image, true),
    });
    OsWindowRedraw(&d);
    // Columns 10..25 (four whole blocks, the picture twice), rows 10..17.
    EXPECT_EQ(Px(&d, 10, 10), 0xFF0000u);
    EXPECT_EQ(Px(&d, 14, 10), 0x00FF00u);
    EXPECT_EQ(Px(&d, 18, 17), 0xFF0000u);
    EXPECT_EQ(Px(&d, 25, 10), 0x00FF00u);
    EXPECT_EQ(Px(&d, 17, 17), 0x102030u);  // clear: the background
    EXPECT_EQ(Px(&d, 26, 10), 0x102030u);  // past the last whole block
    EXPECT_EQ(Px(&d, 10, 18), 0x102030u);
    // Shaded: (picture x pixel + 128) / 255; clear pixels count as black.
    EXPECT_EQ(Px(&d, 40, 0), 0x800000u);
    EXPECT_EQ(Px(&d, 44, 0), 0x008000u);
    EXPECT_EQ(Px(&d, 47, 3), 0x000000u);
    EXPECT_EQ(Px(&d, 52, 0), 0x808080u);
}

TEST_F(DlmScreen, BarsPatternAndFrame) {
    DownloadDialog d(0);
    const uint32_t BG = 0x737373, INK = 0x464646, TEXT = 0xE0E0E0;
    d.AddControls({
        new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
        new DownloadProgressBar(1, {10, 10, 110, 14}, 0xFF464646),
        new DownloadProgressBar(2, {10, 20, 110, 24}, 0xFF464646),
        new DownloadProgressBar(3, {10, 30, 110, 34}, 0xFF464646),
        new DownloadPercentBar(4, {10, 50, 114, 74}, 0xFF464646, 0xFFE0E0E0),
        new DownloadPercentBar(5, {10, 80, 114, 104}, 0xFF464646, 0xFFE0E0E0),
        new DownloadPercentBar(6, {10, 110, 114, 134}, 0xFF464646, 0xFFE0E0E0),
        new DownloadFrame({200, 10, 210, 20}, 0xFF000000),
    });
    uint32_t v;
    v = 2048, DownloadDialogSetData(&d, 2, &v, 4);
    v = 5000, DownloadDialogSetData(&d, 3, &v, 4);
    v = 100, DownloadDialogSetData(&d, 5, &v, 4);
    v = 50, DownloadDialogSetData(&d, 6, &v, 4);
    OsWindowRedraw(&d);
    // The pattern: two pixels of each grey along every row.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(Px(&d, 300 + x, 200), (x % 4) < 2 ? 0x737373u : 0x7D7D7Du) << x;
    // Progress bars at 0, half, and above the top.
    EXPECT_FALSE(Any(&d, {10, 10, 110, 14}, INK));
    EXPECT_EQ(Px(&d, 59, 20), INK);
    EXPECT_NE(Px(&d, 60, 20), INK);
    EXPECT_EQ(Px(&d, 109, 33), INK);
    // Percent bar at 0 %: the frame and "0%" only.
    EXPECT_EQ(Px(&d, 10, 50), INK);
    EXPECT_EQ(Px(&d, 11, 73), INK);
    EXPECT_EQ(Px(&d, 113, 73), INK);
    EXPECT_EQ(Px(&d, 12, 52), 0x737373u);
    EXPECT_EQ(Px(&d, 111, 71), 0x7D7D7Du);
    EXPECT_TRUE(Any(&d, {50, 54, 74, 70}, TEXT));
    // At 100 % the fill reaches right - 2 (the frame's inside edge).
    EXPECT_EQ(Px(&d, 111, 82), INK);
    EXPECT_EQ(Px(&d, 12, 101), INK);
    // At 50 %: (50 x 100 + 50) / 100 = 50 pixels from left + 2.
    EXPECT_EQ(Px(&d, 61, 112), INK);
    EXPECT_NE(Px(&d, 62, 112), INK);
    EXPECT_NE(Px(&d, 62, 112), TEXT);
    (void)BG;
    // A frame of width 2.
    EXPECT_EQ(Px(&d, 201, 11), 0x000000u);
    EXPECT_NE(Px(&d, 202, 12), 0x000000u);

    // Updates by id; an id that no control has is a failed check.
    EXPECT_ASSERT(DownloadDialogSetData(&d, 99, &v, 4), "control");
    EXPECT_ASSERT(DownloadPattern({0, 0, 1, 1}, DOWNLOAD_BACKGROUND, 0), "patternCount");
    DownloadDialogClear(&d);
    EXPECT_EQ(d.ControlCount(), 0u);
    EXPECT_ASSERT(DownloadDialogSetText(&d, 1, "x"), "control");
}

TEST_F(DlmScreen, GlintLightsOnlyItsBandAndItsColourRange) {
    DownloadDialog d(0);
    auto* glint = new DownloadGlint(1, {0, 0, 200, 10}, 0xFFE0E0E0, 0xFF404040, 0xFF6A6A6A);
    d.AddControls({
        new AlertFill({0, 0, 512, 360}, 0xFF505050),
        new AlertFill({30, 0, 34, 10}, 0xFFE0E0E0),  // text over the bar
        glint,
    });
    OsWindowRedraw(&d);
    EXPECT_EQ(Px(&d, 50, 0), 0x505050u);  // position 0: nothing
    uint32_t p = 100;
    DownloadDialogSetData(&d, 1, &p, 4);
    OsWindowRedraw(&d);
    // d = x + y; lit for 100 - 128 < d < 100, brightest at d = 36, where
    // the full difference T - H = 0x76 is added.
    EXPECT_EQ(Px(&d, 36, 0), 0xC6C6C6u);
    EXPECT_EQ(Px(&d, 30, 6), 0xE0E0E0u);   // out of range: unchanged
    EXPECT_EQ(Px(&d, 100, 0), 0x505050u);  // d = p: outside the band
    EXPECT_EQ(Px(&d, 95, 5), 0x505050u);
    EXPECT_EQ(Px(&d, 99, 0), 0x505050u);   // k = 63: nothing added
    EXPECT_GT(Px(&d, 60, 0) & 0xFF, 0x50u);
    EXPECT_LT(Px(&d, 60, 0) & 0xFF, 0xC6u);
    EXPECT_EQ(Px(&d, 150, 5), 0x505050u);
    EXPECT_EQ(Px(&d, 50, 20), 0x505050u);  // below the rectangle
    // Far positions touch nothing, and never more than the rectangle.
    p = 0xFFFFFFF0;
    DownloadDialogSetData(&d, 1, &p, 4);
    OsWindowRedraw(&d);
    EXPECT_EQ(Px(&d, 199, 9), 0x505050u);
}

TEST(DlmDialog, LogoPlacementAndTheConnectingBar) {
    AlertRect area{28, 50, 488, 186};
    AlertRect r = DownloadDialogCenter(area, 460, 136, 512, 360);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{28, 50, 488, 186}));
    r = DownloadDialogCenter(area, 512, 360, 512, 360);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 512, 360}));
    r = DownloadDialogCenter({400, 300, 500, 350}, 80, 64, 512, 360);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{410, 293, 490, 357}));
    r = DownloadDialogCenter({480, 340, 512, 360}, 80, 64, 512, 360);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{432, 296, 512, 360}));

    // The bar rises quickly, then ever more slowly, and never falls back,
    // also past the 17 minutes where 32-bit arithmetic would wrap.
    EXPECT_EQ(DownloadConnectingValue(0), 0u);
    uint32_t last = 0;
    for (uint32_t ms = 0; ms < 3 * 3600 * 1000; ms += ms < 10000 ? 7 : 9973) {
        uint32_t v = DownloadConnectingValue(ms);
        ASSERT_GE(v, last) << ms;
        ASSERT_LE(v, 4096u);
        last = v;
    }
    EXPECT_GT(DownloadConnectingValue(1000), 0u);
    EXPECT_LT(DownloadConnectingValue(1000), DownloadConnectingValue(20 * 60 * 1000));
    EXPECT_GE(DownloadConnectingValue(1048576), DownloadConnectingValue(1048575));
}

TEST_F(DlmScreen, AScreenToLookAtAndTheErrorWindow) {
    // A progress screen as the updater builds one; written to the test
    // artifacts as dldialog-screen.bmp.
    DownloadDialog d(0);
    const DownloadImage* logo = DownloadDialogGetLogo();
    auto* glint = new DownloadGlint(7, {415, 292, 495, 356}, 0xFFE0E0E0, 0xFF404040, 0xFF6A6A6A);
    d.AddControls({
        new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
        new DownloadPicture(DownloadDialogCenter({28, 50, 488, 186}, int(logo->width), int(logo->height), 512, 360),
                            logo, false),
        new AlertLabel({28, 234, 484, 254}, 0xFFE0E0E0, ALERT_TEXT_BOLD, "Downloading 1.2MB (45KB/sec)"),
        new DownloadPercentBar(2, {28, 254, 484, 278}, 0xFF464646, 0xFFE0E0E0),
        new AlertLabel({56, 310, 400, 350}, 0xFFE0E0E0, ALERT_TEXT_WRAP | ALERT_TEXT_BOLD,
                       "12 files remaining"),
        new DownloadPicture({415, 292, 495, 356}, &g_downloadThrobber, false),
        glint,
        new AlertButton(1, {300, 320, 400, 344}, ALERT_STATE_DEFAULT, 0xFF464646, 0xFFE0E0E0, "Cancel"),
    });
    uint32_t v = 37;
    DownloadDialogSetData(&d, 2, &v, 4);
    v = 60;
    DownloadDialogSetData(&d, 7, &v, 4);
    OsWindowRedraw(&d);
    const std::string screen = wintest::ArtifactPath("dldialog-screen.bmp");
    WriteBmp(screen, &d);
    EXPECT_EQ(Px(&d, 0, 359), 0x737373u);
    EXPECT_NE(Px(&d, 256, 118), Px(&d, 2, 200));  // the logo is drawn
    EXPECT_EQ(TestReadFile(screen).size(), 54u + 512 * 3 * 360);

    OsWindowDestroyWindow(&d);

    // The alert as the shell shows it, beside it as alert-window.bmp: OK
    // with its outline and focus, the link underlined.
    {
        UrlSetLanguage(0);
        AlertWindow alert("Quorvane has encountered an unrecoverable graphics driver error and must "
                          "terminate.\n\nClicking on the URL below will open a web page with more "
                          "information.", 6);
        OsWindowRedraw(&alert);
        WriteBmp(wintest::ArtifactPath("alert-window.bmp"), &alert);
        EXPECT_EQ(OsWindowGetPixel(&alert, 262, 167), 0x000000u);  // the outline
        EXPECT_EQ(OsWindowGetPixel(&alert, 263, 168), 0xFFFFFFu);  // light edge (0xEC + 64, clamped)
        EXPECT_EQ(OsWindowGetPixel(&alert, 5, 5), 0xECE9D8u);
        OsWindowDestroyWindow(&alert);
    }

    // The error window ends with its OK (Enter, posted once it waits).
    int waiter = TestThreadId();
    std::thread answer([waiter] {
        HWND hwnd = nullptr;
        TestAwait([&] { return (hwnd = FindWindowW(u"Kestrelo_Dialog_Class", u"Quorvane")) && hwnd; });
        TestAwaitBlocked(waiter);
        PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, (0x1C << 16) | 1);
        PostMessageW(hwnd, WM_KEYUP, VK_RETURN, (0x1C << 16) | 1 | (LPARAM(3) << 30));
    });
    DownloadShowError("Download failed!");
    answer.join();
}

TEST_F(DlmScreen, DeviceChangesCommandsAndLinksReachTheScreen) {
    struct Screen : DownloadDialog {
        Screen() : DownloadDialog(0) {}
        void OnDeviceChange() override { ++changes; }
        void OnCommand(uint32_t id) override { commands.push_back(id); }
        int changes = 0;
        std::vector<uint32_t> commands;
    } s;
    s.AddControls({
        new AlertFill({0, 0, 512, 360}, 0xFFFFFFFF),
        new DownloadLink(4, {10, 10, 200, 30}, 0, 0xFF000080, 0xFFFF0000, 0, "Change..."),
    });
    OsInputRecord arrived{OS_INPUT_DEVICE, 0, 0, 1, 0, nullptr}, removed{OS_INPUT_DEVICE, 0, 0, 0, 0, nullptr};
    s.OnInput(&arrived);
    s.OnInput(&removed);
    EXPECT_EQ(s.changes, 1);  // arrivals only

    // The link is the only tab stop: focused, so in its focused colour;
    // hovered, it is underlined too.
    auto red = [&] {
        int n = 0;
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 200; ++x)
                n += Px(&s, x, y) == 0xFF0000;
        return n;
    };
    OsWindowRedraw(&s);
    int plain = red();
    EXPECT_GT(plain, 0);
    EXPECT_FALSE(Any(&s, {10, 10, 200, 30}, 0x000080));
    OsInputRecord move{OS_INPUT_MOUSE_MOVE, 20, 15, 0, 0, nullptr};
    s.OnInput(&move);
    OsWindowRedraw(&s);
    EXPECT_GT(red(), plain);

    OsInputRecord down{OS_INPUT_BUTTON_DOWN, 20, 15, 0, 0, nullptr}, up{OS_INPUT_BUTTON_UP, 20, 15, 0, 0, nullptr};
    s.OnInput(&down);
    s.OnInput(&up);
    EXPECT_EQ(s.commands, std::vector<uint32_t>{4});
}
