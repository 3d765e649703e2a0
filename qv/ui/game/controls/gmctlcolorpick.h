// The colour picker: a grid of colour swatches from which the player picks
// one (a dye colour for a piece of equipment, a guild colour). Each swatch
// is a small button that grows to full size while the mouse is over it,
// while it has the key focus and while it is the chosen one, and shrinks
// back smoothly otherwise; the chosen one wears the animated selection
// ring.
//
// The grid fills its frame from the bottom row up, ceil(count / rows)
// square swatches a row, as large as both the width and the height allow,
// without gaps. The parent hears GM_CTL_COLOR_PICK_NOTIFY_SELECTED with the
// chosen index after the selection is stored, whether the player clicked a
// swatch or the owner selected it with GM_CTL_COLOR_PICK_MSG_SELECT.
//
// The swatches share one picture of four 32 x 32 images (frame,
// unused, highlighted frame, a white swatch that each colour tints), made
// with the first swatch and released after the last.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

// The creation value: the colours (one packed colour a swatch, read only
// during creation and colouring), the palette (0 item dye colours, else
// guild colours), whether swatch 0 shows only its frame, the count, the
// rows and the selection at start (-1 none).
struct GmCtlColorPickParams {
    const uint32_t* colors;
    uint32_t guildColors;
    uint32_t noSwatch;
    uint32_t count;
    uint32_t rows;
    int32_t selected;
};

// Message 72's record: new colours (count of them) and the index to select
// (-1 none).
struct GmCtlColorPickRecolor {
    const uint32_t* colors;
    int32_t selected;
};

enum : uint32_t {
    GM_CTL_COLOR_PICK_MSG_GET_SELECTED = 70,  // out: int32_t, -1 for none
    GM_CTL_COLOR_PICK_MSG_SELECT = 71,        // msg: the index, below the count
    GM_CTL_COLOR_PICK_MSG_RECOLOR = 72,       // msg: const GmCtlColorPickRecolor*
};
inline constexpr uint32_t GM_CTL_COLOR_PICK_NOTIFY_SELECTED = FRAME_NOTIFY_EX;  // data: the index

// The swatch art, an archive file of ours: 128 x 32, four images of 32 x 32.
inline constexpr uint32_t GM_CTL_COLOR_PICK_ART = 0x4000540;

int GmCtlColorPickProc(const CtlMsgHdr* hdr, void* msg, void* out);

// One swatch (child i of the picker, a button): set up by the picker.
// Message 81 hands it {shared image list, unused word, tint image list,
// no-swatch flag}; child 0 is its selection ring.
inline constexpr uint32_t GM_CTL_COLOR_CELL_MSG_SET_IMAGES = 81;
int GmCtlColorCellProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The swatch's growth: one step of critically damped smoothing of scale
// towards target over dt seconds (smoothing time 0.075 s), velocity
// updated in place; returns the new scale.
float GmCtlColorCellSmooth(float scale, float target, float* velocity, float dt);
// The scale a swatch starts with and shrinks back to, and its full one.
inline constexpr float GM_CTL_COLOR_CELL_SMALL = 0.85f;
inline constexpr float GM_CTL_COLOR_CELL_FULL = 1.0f;
