// The geometry and timing of the game's progress and health bars, the
// looks laid over the engine bar (engine/controls/ctlprogress.h): what part
// of a bar a value fills, where a textured fill's image lies, the solid
// fill, the rate arrows, the thin bar's foreground, and the fades and
// flashes the looks animate. Plain functions of their arguments, so the
// looks' models follow from them and tests read them directly.
//
// Rectangles are {x0 left, y0 bottom, x1 right, y1 top}. Values come from
// server messages through the windows: a value above its maximum fills the
// bar and no more, and a maximum of 0 fills nothing.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

// The share of a bar a value fills: v/m, at most 1; 0 without a maximum.
float UiCtlProgressRatio(uint32_t value, uint32_t max);

// Smoothstep of the time left x over a duration d: 0 at x = d rising to 1
// at x = 0 (1 for d <= 0).
float UiCtlProgressSmoothstep(float x, float d);

// The colour a cross-fade of UI_CTL_PROGRESS_COLOR_FADE seconds shows with
// `left` seconds to go: the start colour at the full time, the target at 0,
// each ARGB channel in between rounded down.
inline constexpr float UI_CTL_PROGRESS_COLOR_FADE = 0.5f;
uint32_t UiCtlProgressFadeColor(uint32_t start, uint32_t target, float left);

// An action bar's flash t seconds after it started: rising to 1 over
// 0.2 s, falling to 0 over the next second. False once it has ended.
inline constexpr float UI_CTL_PROGRESS_FLASH_RISE = 0.2f;
inline constexpr float UI_CTL_PROGRESS_FLASH_FALL = 1.0f;
bool UiCtlProgressFlashValue(float t, float* value);

// A fill image: its texture coordinates, its size in pixels and the two
// columns that bracket the end of the fill.
struct UiCtlProgressFillImage {
    float u0, v0, u1, v1;
    uint32_t width, height;
    uint32_t c1, c2;
};

// One quad of a fill: its rectangle and texture coordinates (v0 at the top
// edge, v1 at the bottom).
struct UiCtlProgressQuad {
    FrameRectF rect;
    float u0, v0, u1, v1;
};
inline constexpr unsigned UI_CTL_PROGRESS_FILL_QUADS = 3;

// The quads of a textured fill of `rect` at ratio r (0 to 1): the image
// laid so that its columns c1 to c2 cover the end of the fill, cut at the
// bar's edges, and its first and last columns repeated out to them. Returns
// the count (at most UI_CTL_PROGRESS_FILL_QUADS).
unsigned UiCtlProgressTexturedFill(const UiCtlProgressFillImage& image, const FrameRectF& rect, float ratio,
                                   UiCtlProgressQuad* out);

// A solid fill: the filled part (UI_CTL_PROGRESS_SOLID_FILLED) and the rest
// (UI_CTL_PROGRESS_SOLID_EMPTY).
inline constexpr uint32_t UI_CTL_PROGRESS_SOLID_FILLED = 0xFFFF00FF;
inline constexpr uint32_t UI_CTL_PROGRESS_SOLID_EMPTY = 0xFF800080;
void UiCtlProgressSolidFill(const FrameRectF& rect, float ratio, FrameRectF* filled, FrameRectF* empty);

// The rate arrows of a signed count n (not 0) of arrows `arrowHeight` high
// (the arrow image is 10 x 16), beside a text `textWidth` wide centred in
// `rect` (0: no text): image 1 to the right for n > 0, image 0 to the left
// for n < 0, stopping at the first that would leave the rectangle. Returns
// how many were placed (at most `most`) and the image.
unsigned UiCtlProgressArrows(const FrameRectF& rect, int32_t n, float arrowHeight, float textWidth,
                             FrameRectF* out, unsigned most, unsigned* image);

// The thin bar's rectangles for a frame w x h at UI scale k: the
// background at (0, 0), the foreground inset by k with a width of whole
// scaled pixels, never less than 0.001 of one.
void UiCtlProgressSmoothRects(float w, float h, float k, float ratio, FrameRectF* background,
                              FrameRectF* foreground);

// A fill image with the material it is drawn with, shared by all bars of
// a look.
struct UiCtlProgressFillSource {
    HGrMaterial material;
    UiCtlProgressFillImage image;
};

// The four looks, each pushed on the engine bar (its base). Control
// messages 70 to 77 go on to the engine bar; the looks' own are below.
inline constexpr unsigned UI_CTL_PROGRESS_ACTION_SKINS = 4;  // 4: a solid fill
inline constexpr unsigned UI_CTL_PROGRESS_STAT_SKINS = 9;    // 9: a solid fill
enum : uint32_t {
    UI_CTL_PROGRESS_MSG_ACTION_FLASH_0 = 80,  // action bar: msg ignored
    UI_CTL_PROGRESS_MSG_ACTION_FLASH_1 = 81,
    UI_CTL_PROGRESS_MSG_ACTION_SKIN = 82,     // msg: skin 0-4
};
inline constexpr float UI_CTL_PROGRESS_ACTION_SKIN_FADE = 0.3f;
enum : uint32_t {
    UI_CTL_PROGRESS_MSG_STAT_FLASH_0 = 80,  // stat bar: msg non-zero on, 0 off
    UI_CTL_PROGRESS_MSG_STAT_MARKER = 81,   // msg: the marker value (0xFFFFFFFF none)
    UI_CTL_PROGRESS_MSG_STAT_ARROWS = 82,   // msg: signed rate arrow count (0 none)
    UI_CTL_PROGRESS_MSG_STAT_FLASH_1 = 83,
    UI_CTL_PROGRESS_MSG_STAT_SKIN = 84,     // msg: skin 0-9
    UI_CTL_PROGRESS_MSG_STAT_COLOR_ID = 85, // msg: team colour id 0-7, 8 none
};
// Stat bar styles.
enum : uint32_t {
    UI_CTL_PROGRESS_STAT_STYLE_WIDE_TEXT = 0x8000,     // the text may run past the bar, even a vertical one
    UI_CTL_PROGRESS_STAT_STYLE_WIDE_BORDER = 0x10000,  // the wide border, no insets
    UI_CTL_PROGRESS_STAT_STYLE_PLAIN = 0x20000,        // no fill fades, everything at alpha 60
};

// The action bar: four textured skins that cross-fade, two flashes, a
// text and a border.
int UiCtlProgressActionProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The stat bar: ten skins, team-coloured fills, a marker, rate arrows, two
// borders and two flashes.
int UiCtlProgressStatProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The colour bar: a shared fill tinted with a fill colour, the marker
// fill, rate arrows and a tinted border; both colours cross-fade.
enum : uint32_t {
    UI_CTL_PROGRESS_MSG_COLOR_BORDER = 80,  // msg: const uint32_t*, ARGB
    UI_CTL_PROGRESS_MSG_COLOR_FILL = 81,    // msg: const uint32_t*, ARGB
    UI_CTL_PROGRESS_MSG_COLOR_ARROWS = 82,  // msg: signed rate arrow count (0 none)
};
int UiCtlProgressColorProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The thin bar: two flat rectangles and a pulse that settles back on a
// critically damped spring.
enum : uint32_t {
    UI_CTL_PROGRESS_MSG_SMOOTH_PULSE = 80,  // msg ignored
    UI_CTL_PROGRESS_MSG_SMOOTH_COLOR = 81,  // msg: const uint32_t*, ARGB
};
inline constexpr float UI_CTL_PROGRESS_SPRING_TIME = 0.5f;
int UiCtlProgressSmoothProc(const FrameMsgHdr* hdr, void* msg, void* out);

// One step of `elapsed` seconds of a critically damped spring of time
// constant T pulling *x toward `target`, *velocity its speed.
void UiCtlProgressSpringStep(float* x, float* velocity, float target, float T, float elapsed);
// The thin bar's colours: the background black, the foreground the colour
// brightened toward white by the pulse x; both at alpha opacity squared.
void UiCtlProgressSmoothColors(uint32_t color, float pulse, float opacity, uint32_t* background,
                               uint32_t* foreground);
