// The graphics page of the options dialog: the display (three window
// styles and every full-screen size of the adapter, its refresh rates),
// multisampling, the interface scale, an overall quality slider of four
// presets, and the advanced panel (dlgoptgradv.h) as its last child.
//
// The device has two display modes the page uses: full screen
// (GR_MODE_FULLSCREEN) and windowed (GR_MODE_WINDOWED, in one of three
// window styles, metric 16). The resolution list holds one entry per
// window style, then one per full-screen size; the refresh list the rates
// of the chosen entry (windowed entries have the single rate 0).
//
// A display change is applied at once. A change of a display mode (size,
// rate, full screen) asks the player with a 15-second count-down whether to
// keep it; declining or letting it run out puts back the kept state, which
// is the selection of the resolution and refresh lists stored as their
// user values (FrameSetUserData) whenever the display is kept. A change the
// device cannot take is undone at once with an error box; when even that
// fails the device can draw nothing, and the program says so in its
// stand-alone alert and ends.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <vector>

struct FrameMsgHdr;

enum : uint32_t {
    DLG_OPT_GR_CHILD_ADVANCED = 0,
    DLG_OPT_GR_CHILD_RESOLUTION_LABEL = 1,
    DLG_OPT_GR_CHILD_REFRESH_LABEL = 2,
    DLG_OPT_GR_CHILD_MULTISAMPLE_LABEL = 3,
    DLG_OPT_GR_CHILD_QUALITY_LABEL = 4,
    DLG_OPT_GR_CHILD_QUALITY_LOW = 5,
    DLG_OPT_GR_CHILD_QUALITY_HIGH = 6,
    DLG_OPT_GR_CHILD_SCALE_LABEL = 7,
    DLG_OPT_GR_CHILD_COUNTDOWN = 8,  // while a display change waits for its answer
    DLG_OPT_GR_CHILD_ERROR = 9,      // while the device refused a change
    DLG_OPT_GR_CHILD_HEADER = 10,
    DLG_OPT_GR_CHILD_RESOLUTION = 11,
    DLG_OPT_GR_CHILD_REFRESH = 12,
    DLG_OPT_GR_CHILD_MULTISAMPLE = 13,
    DLG_OPT_GR_CHILD_QUALITY = 14,
    DLG_OPT_GR_CHILD_SCALE = 15,
};
inline constexpr uint32_t DLG_OPT_GR_QUALITY_PRESETS = 4;  // slider 0-3, low to high
inline constexpr uint32_t DLG_OPT_GR_COUNTDOWN_SECONDS = 15;
inline constexpr uint32_t DLG_OPT_GR_WINDOW_STYLES = 3;  // the first entries of the resolution list
// The display modes read from the adapter, at most: its list is outside
// input, and the tables below grow with it.
inline constexpr unsigned DLG_OPT_GR_MODES_MAX = 256;

// One entry of the resolution list: a window style (mode windowed, style
// 0-2, no size), or a full-screen size with its rates in the rate table.
struct DlgOptGrResolution {
    uint32_t mode;
    uint32_t style;
    uint32_t width, height;
    uint32_t firstRate, rateCount;
};
struct DlgOptGrResolutions {
    std::vector<DlgOptGrResolution> entries;
    std::vector<uint32_t> rates;
};
// The window styles, then every size of at least 800 x 600 that the
// default device's adapter offers in 24 bits or more, by width, then
// height, each with its distinct rates in ascending order.
void DlgOptGrEnumResolutions(DlgOptGrResolutions* out);

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out);

// What the page does when the device cannot draw at all: the program's
// stand-alone alert (a narrow text and a link id) and the program's end.
// Null puts back AlertShow and EventQuit.
struct DlgOptGrEnv {
    void (*alertShow)(const char* message, unsigned urlId);
    void (*quit)();
};
void DlgOptGrSetEnv(const DlgOptGrEnv* env);
