/*
 * Takes a screenshot in two halves around one rendered frame. The prepare half saves the current
 * detail settings in the file's variables, raises them and sets the waiting flag; the take half
 * asserts that flag, picks a path, writes the frame, posts one chat line and puts the saved values
 * back. The path is chosen by scanning the numbers already used in the folder, and the writer may
 * change the extension in the caller's buffer, so the path reported in chat is the file really
 * written.
 */
#include "qv/ui/uishot.h"

#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/array.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/comm/commcli.h"
#include "qv/param/param.h"

namespace {

// Set from the end of prepare to the end of take. While it is set, the saved values below belong
// to the waiting shot and must not be overwritten.
bool s_waitComplete;
// Remembers that prepare hid the interface, so that take shows it again only after a shot that hid
// it.
bool s_shotInterfaceHidden;
uint32_t s_mapPref1, s_mapPref2;
int s_shadowPref;
uint32_t s_textureLod;

void SetTextureLod(uint32_t value) {
    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_TEXTURE_LOD, value);
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, value);
}

}  // namespace

bool UiScreenshotIsWaiting() {
    return s_waitComplete;
}

void UiScreenshotPrepare(int keepInterface) {
    // A second prepare would save the raised settings as if they were the player's own, and take
    // would then restore those.
    if (s_waitComplete)
        return;
    if (!keepInterface) {
        s_shotInterfaceHidden = true;
        FrameShowInterface(0);
        AvAgentsHide();
    }
    FrameShowCursor(0);
    ModelDisableImpostors(1);
    s_mapPref1 = MapGetPref(1);
    s_mapPref2 = MapGetPref(2);
    s_shadowPref = AvGetShadowPref(0);
    s_textureLod = GrDeviceGetMetric(nullptr, GR_METRIC_TEXTURE_LOD);
    // The shot takes the best detail; the shadows are never lowered.
    MapSetPref(2, 3);
    MapSetPref(1, 3);
    // A shadow setting of 1 becomes 3 for the shot, while 4 stays 4.
    AvSetShadowPref(0, s_shadowPref >= 4 ? s_shadowPref : 3);
    SetTextureLod(0);
    MapApplyTerrainPrefs();
    s_waitComplete = true;
}

void UiScreenshotTake() {
    ASSERT_TEXT(s_waitComplete, "s_waitComplete");
    char16_t path[MAX_PATH];
    // No outcome returns early, because the settings below must be restored even when the shot
    // failed.
    if (!UiScreenshotGetPath(MAX_PATH, path)) {
        CommCliPostChatLine(UI_CHAT_CHANNEL_SCREENSHOT, TextBuildCodedId(UI_TEXT_SCREENSHOT_FAILED));
    } else if (UiScreenshotWrite(MAX_PATH, path)) {
        CommCliPostChatLine(UI_CHAT_CHANNEL_SCREENSHOT,
                            TextBuildCoded(UI_TEXT_SCREENSHOT_SAVED, {{TEXT_PARAM_STR1, path}}));
    } else {
        // A shot that was not written is said, as one that had no number.
        CommCliPostChatLine(UI_CHAT_CHANNEL_SCREENSHOT, TextBuildCodedId(UI_TEXT_SCREENSHOT_FAILED));
    }
    if (s_shotInterfaceHidden) {
        s_shotInterfaceHidden = false;
        FrameShowInterface(1);
        AvAgentsShow();
    }
    FrameShowCursor(1);
    ModelDisableImpostors(0);
    MapSetPref(2, s_mapPref2);
    MapSetPref(1, s_mapPref1);
    AvSetShadowPref(0, s_shadowPref);
    SetTextureLod(s_textureLod);
    MapApplyTerrainPrefs();
    s_waitComplete = false;
}

unsigned UiScreenshotNumberOf(const char16_t* fileName) {
    const char16_t* extension = PathGetExtension(fileName);
    // The number is read from the three characters before the extension; a shorter name would put
    // the start before the string.
    if (extension - fileName < 3)
        return 0;
    // The number stops at the first non-digit.
    unsigned number = 0;
    // "qv12a.jpg" reads "12a" and gives 1, then 12, then stops; "qva12.jpg" stops at once and
    // gives 0. Three digits at most keep the result within 999.
    for (const char16_t* p = extension - 3; p < extension && *p >= u'0' && *p <= u'9'; ++p)
        number = number * 10 + unsigned(*p - u'0');
    return number;
}

int UiScreenshotGetPath(unsigned capacity, char16_t* path) {
    char16_t folder[MAX_PATH], data[MAX_PATH], pattern[MAX_PATH];
    OsGetUserDataFolder(MAX_PATH, data);
    PathCombine(folder, data, UI_SCREENSHOT_FOLDER, MAX_PATH);
    if (PathCreateDirectory(folder, PATH_CREATE_PARENTS) != PATH_CREATE_OK)
        return 0;
    PathCombine(pattern, folder, u"qv???.???", MAX_PATH);
    CArray<PathFindEntry> files;
    PathFindFiles(&files, pattern, PATH_FIND_FILES);
    // Slot 0 collects the names without a number; the search below starts at 1, so it is never
    // handed out.
    bool used[UI_SCREENSHOT_MAX + 1] = {};
    unsigned largest = 0;
    for (unsigned i = 0; i < files.Count(); ++i) {
        const unsigned number = UiScreenshotNumberOf(PathGetFileName(files[i].path));
        if (number > largest)
            largest = number;
        if (number <= UI_SCREENSHOT_MAX)
            used[number] = true;
    }
    // With 3 and 5 present the next is 6 and the gap at 4 stays. Once 999 exists this gives 1000,
    // and the smallest free number is taken instead.
    unsigned number = largest + 1;
    if (number > UI_SCREENSHOT_MAX) {
        number = 0;
        for (unsigned n = 1; n <= UI_SCREENSHOT_MAX && !number; ++n)
            if (!used[n])
                number = n;
        if (!number)
            return 0;
    }
    char16_t name[16];
    StrPrintf(name, 16, u"qv%03u.jpg", number);
    PathCombine(path, folder, name, capacity);
    return 1;
}

int UiScreenshotWrite(unsigned capacity, char16_t* path) {
    const uint32_t width = GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH);
    const uint32_t height = GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT);
    if (!width || !height)
        return 0;
    const Coord2u dims{width, height};
    uint8_t** source = GrImageAlloc(GR_FORMAT_ARGB8888, dims, 1, nullptr);
    ASSERT_TEXT(source && source[0], "srcBits[0]");
    const int read = GrDeviceReadFrame(nullptr, GR_FORMAT_ARGB8888, dims, source[0]);
    if (!read) {
        GrImageFree(source);
        return 0;
    }
    // The ARGB pixels are passed as XRGB, the same layout with the alpha byte ignored.
    if (!ParamGetFlag(PARAM_FLAG_BMP) &&
        GrImageSaveFile(path, source, nullptr, GR_FORMAT_XRGB8888, dims, 1)) {
        GrImageFree(source);
        return 1;
    }
    char16_t* extension = PathGetExtension(path);
    // The 5 counts the dot, three letters and the terminator: with a capacity of 260 the extension
    // may start at 255 at the latest.
    if (size_t(extension - path) + 5 > capacity) {
        GrImageFree(source);
        return 0;
    }
    StrCopy(extension, u".bmp", 5);
    uint8_t** dest = GrImageAlloc(GR_FORMAT_RGB888, dims, 1, nullptr);
    ASSERT_TEXT(dest && dest[0], "dstBits[0]");
    GrImageBlt(dest, nullptr, GR_FORMAT_RGB888, source, nullptr, GR_FORMAT_ARGB8888, dims, 1, 0);
    const int saved = GrImageSaveFile(path, dest, nullptr, GR_FORMAT_RGB888, dims, 1);
    GrImageFree(source);
    GrImageFree(dest);
    return saved;
}
