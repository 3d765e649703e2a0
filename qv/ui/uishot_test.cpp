// Screenshots against the recording graphics driver (which reads back the
// frame it painted): the numbering in the "Screens" folder, the file the
// writer makes (read by Pillow, an independent reader), and what the
// prepare and take steps change and restore.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/win32/exe/path.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/comm/commtest.h"
#include "qv/param/param.h"
#include "qv/ui/uishot.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t W = 64, H = 48;

class UiShot : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ParamReset();
        OsResetUserDataFolder();
        OsSetUserDataFolder(TestWide(m_dir.Path()).c_str());
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_WIDTH, W);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, H);
        GrDeviceSetMode(nullptr, GR_MODE_WINDOWED);
        MapTestReset();
        AvTestReset();
        ModelTestReset();
        CommTestListen(m_parent);
    }
    void TearDown() override {
        OsResetUserDataFolder();
        ParamReset();
        MapTestReset();
        AvTestReset();
        ModelTestReset();
        UiFixture::TearDown();
    }
    std::string Screens() const { return m_dir.File("Screens"); }
    void Touch(const std::string& name) {
        fs::create_directories(Screens());
        TestWriteFile(Screens() + "/" + name, "x");
    }
    std::string NextName() {
        char16_t path[MAX_PATH];
        if (!UiScreenshotGetPath(MAX_PATH, path))
            return "";
        char narrow[4 * MAX_PATH];
        StrToUtf8(narrow, PathGetFileName(path), sizeof narrow);
        return narrow;
    }
    // The chat lines posted since the listener came: their first text ids.
    std::vector<uint32_t> PostedTexts() {
        std::vector<uint32_t> ids;
        for (const CommTestLine& line : CommTestLines())
            ids.push_back(CodedTextId(line.text.c_str()));
        return ids;
    }

    TestTempDir m_dir;
};

TEST_F(UiShot, NumbersStopAtTheFirstNonDigit) {
    const std::pair<const char16_t*, unsigned> names[] = {
        {u"qv001.jpg", 1}, {u"qv999.bmp", 999}, {u"qv12a.jpg", 12}, {u"qva12.jpg", 0},
        {u"q.jpg", 0},     {u"qv500.png", 500}};
    for (auto [name, number] : names)
        EXPECT_EQ(UiScreenshotNumberOf(name), number);
}

// The next number: one above the largest, else the smallest free one; JPEG
// and BMP share the numbering; with all 999 taken there is none.
TEST_F(UiShot, TheNextNumberFillsTheGapOnlyAtTheTop) {
    EXPECT_EQ(NextName(), "qv001.jpg");
    EXPECT_TRUE(fs::is_directory(Screens()));
    Touch("qv003.jpg");
    Touch("qv005.bmp");
    EXPECT_EQ(NextName(), "qv006.jpg");
    Touch("qv12a.jpg");
    EXPECT_EQ(NextName(), "qv013.jpg");
    Touch("qv998.jpg");
    EXPECT_EQ(NextName(), "qv999.jpg");
    for (unsigned n = 1; n <= 999; ++n) {
        if (n == 500)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "qv%03u.jpg", n);
        Touch(name);
    }
    EXPECT_EQ(NextName(), "qv500.jpg");
    Touch("qv500.jpg");
    EXPECT_EQ(NextName(), "");
}

TEST_F(UiShot, AFolderThatCannotBeMadeGivesNoPath) {
    TestWriteFile(Screens(), "a file where the folder belongs");
    EXPECT_EQ(NextName(), "");
}

// The BMP the writer makes holds the frame the device read back: Pillow
// reads it pixel for pixel.
TEST_F(UiShot, TheBmpHoldsTheReadBackFrame) {
    ParamParseText(u"-bmp");
    // The frame: the driver's surface cleared to a colour whose three
    // channels differ, so an order mix-up shows.
    GrDeviceClear(nullptr, GR_CLEAR_COLOR, 0xFF203040);
    char16_t path[MAX_PATH];
    ASSERT_EQ(UiScreenshotGetPath(MAX_PATH, path), 1);
    ASSERT_EQ(UiScreenshotWrite(MAX_PATH, path), 1);
    char narrow[4 * MAX_PATH];
    StrToUtf8(narrow, path, sizeof narrow);
    EXPECT_EQ(std::string(narrow).substr(std::strlen(narrow) - 4), ".bmp");
    std::vector<uint32_t> shown(size_t(W) * H);
    ASSERT_EQ(GrDeviceReadFrame(nullptr, GR_FORMAT_ARGB8888, {W, H}, shown.data()), 1);
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "im = Image.open(sys.argv[1]); print(im.format, im.size[0], "
                                "im.size[1]); sys.stdout.flush(); "
                                "sys.stdout.buffer.write(im.convert('RGB').tobytes())\" '" +
                                std::string(narrow) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    const std::string header = "BMP " + std::to_string(W) + " " + std::to_string(H) + "\n";
    ASSERT_EQ(out.substr(0, header.size()), header) << out.substr(0, 200);
    const std::string rgb = out.substr(header.size());
    ASSERT_EQ(rgb.size(), size_t(W) * H * 3);
    unsigned differing = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + 3 * i;
        const uint32_t theirs = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        differing += theirs != (shown[i] & 0xFFFFFF);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0x203040u);
}

// Prepare raises the detail (never lowering the shadows) and may hide the
// interface; take writes, says so and restores everything; a second key
// while one waits is ignored.
TEST_F(UiShot, PrepareAndTakeRestoreEverySetting) {
    const struct {
        const char* name;
        int shadow, shadowDuringShot;
        int keepInterface;
        bool bmp;
        uint32_t text;
    } cases[] = {
        {"shadow 1 is raised to 3", 1, 3, 1, true, UI_TEXT_SCREENSHOT_SAVED},
        {"shadow 4 stays 4, interface hidden", 4, 4, 0, true, UI_TEXT_SCREENSHOT_SAVED},
        {"JPEG by default", 4, 4, 1, false, UI_TEXT_SCREENSHOT_SAVED},
    };
    // Each shot takes the next number (a name is never written twice here:
    // the file layer may still hold a file it wrote).
    unsigned number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParamReset();
        if (c.bmp)
            ParamParseText(u"-bmp");
        MapSetPref(1, 1);
        MapSetPref(2, 0);
        AvSetShadowPref(0, c.shadow);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, 2);
        CommTestLines().clear();

        UiScreenshotPrepare(c.keepInterface);
        EXPECT_TRUE(UiScreenshotIsWaiting());
        EXPECT_EQ(MapGetPref(1), 3u);
        EXPECT_EQ(MapGetPref(2), 3u);
        EXPECT_EQ(AvGetShadowPref(0), c.shadowDuringShot);
        EXPECT_EQ(GrDeviceGetMetric(nullptr, GR_METRIC_TEXTURE_LOD), 0u);
        EXPECT_EQ(ModelGetImpostorsDisabled(), 1);
        EXPECT_EQ(FrameIsInterfaceShown(), c.keepInterface != 0);
        EXPECT_EQ(AvAgentsHidden(), !c.keepInterface);
        UiScreenshotPrepare(1);  // ignored while one waits
        EXPECT_EQ(ModelGetImpostorsDisabled(), 1);

        UiScreenshotTake();
        EXPECT_FALSE(UiScreenshotIsWaiting());
        EXPECT_EQ(PostedTexts(), std::vector<uint32_t>{c.text});
        EXPECT_EQ(MapGetPref(1), 1u);
        EXPECT_EQ(MapGetPref(2), 0u);
        EXPECT_EQ(AvGetShadowPref(0), c.shadow);
        EXPECT_EQ(GrDeviceGetMetric(nullptr, GR_METRIC_TEXTURE_LOD), 2u);
        EXPECT_EQ(ModelGetImpostorsDisabled(), 0);
        EXPECT_TRUE(FrameIsInterfaceShown());
        EXPECT_FALSE(AvAgentsHidden());
        char name[16];
        std::snprintf(name, sizeof name, "/qv%03u.%s", ++number, c.bmp ? "bmp" : "jpg");
        EXPECT_TRUE(fs::exists(Screens() + name)) << name;
    }
    EXPECT_ASSERT(UiScreenshotTake(), "s_waitComplete");
}

// Without a folder for the shots the failure text is posted.
TEST_F(UiShot, NoFolderSaysSo) {
    TestWriteFile(Screens(), "a file where the folder belongs");
    UiScreenshotPrepare(1);
    UiScreenshotTake();
    EXPECT_EQ(PostedTexts(), std::vector<uint32_t>{UI_TEXT_SCREENSHOT_FAILED});
    EXPECT_FALSE(UiScreenshotIsWaiting());
}

// A write that fails (a device without a frame size) says so too.
TEST_F(UiShot, AFailedWriteSaysSo) {
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 0);
    UiScreenshotPrepare(1);
    UiScreenshotTake();
    EXPECT_EQ(PostedTexts(), std::vector<uint32_t>{UI_TEXT_SCREENSHOT_FAILED});
    EXPECT_FALSE(fs::exists(Screens() + "/qv001.jpg"));
}

}  // namespace
