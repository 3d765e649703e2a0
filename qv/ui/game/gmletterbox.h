// The cinematic's frame over the game view: black bars above and below a
// 1.85 : 1 picture, a skip button with the count of players who asked to
// skip, subtitles, a title label and a full-screen colour fade. The game
// view makes it its child 1 at creation; it follows the cinematic client's
// UI messages. Created with GM_CINE_STYLE_BLACK it starts fully black (a
// map entered with a cinematic to come).
//
// Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

inline constexpr uint32_t GM_CINE_STYLE_BLACK = 0x1000;

// Children by code.
enum : uint32_t {
    GM_CINE_CHILD_SKIP = 0,
    GM_CINE_CHILD_BAR_BOTTOM = 1,
    GM_CINE_CHILD_BAR_TOP = 2,
    GM_CINE_CHILD_OVERLAY = 3,
    GM_CINE_CHILD_TITLE = 4,
    GM_CINE_CHILD_SKIP_COUNT = 5,
    GM_CINE_CHILD_SUBTITLE = 6,
};

// The bars on or off (the cinematic client sends none yet).
inline constexpr uint32_t UI_MSG_CINE_BARS = 0x10000078;
struct UiMsgCineBars {
    uint32_t on;
};
// The players who asked to skip, of how many (UI_MSG_CINE_NOTIFY's words).
struct UiMsgCineSkipCount {
    uint32_t count, total;
};

// The key that turns the bars on and off where the mission allows it.
inline constexpr uint32_t GM_CINE_KEY_BARS = 66;

// Each bar's height on a screen of that size: the height a 1.85 : 1
// picture leaves free, kept between an eighth and a half of the screen's,
// shared by the two bars.
float GmCinematicBarHeight(float width, float height);
// The bars on the root frame's size as insets {left, bottom, right, top}.
void GmCinematicCalcBars(FrameRectF* insets);
int GmCinematicEffectsProc(const FrameMsgHdr* hdr, void* msg, void* out);
