// The wizard's appearance page ("Appearance"): four pickers, one for each
// of face, hair style, hair colour and skin colour. A picker is a panel
// that opens into a grid of up to 16 live previews of the character, each
// wearing one choice; clicking a preview, or moving through the grid with
// the arrow keys, sets that choice in the creation record (crcontext.h).
// Moving the mouse onto a picker opens it (it takes the keyboard focus) and
// closes the other three.
//
// The previews are 3-D figures (gmdoll.h) and are built lazily: a picker
// builds them only while open, one every 1/32 s. A change of another kind
// of the appearance makes the previews stale (rebuilt at once while open,
// else when next opened); a change of sex or profession refreshes them.
// The pickers act only while the record is at the appearance step.
//
// Geometry (frame units, y upward from a frame's bottom-left corner): a
// picker measures 308 wide and 73 x ceil(count / 4) + 27 high; cell i sits
// in column i mod 4 and row i div 4 counted from the bottom, 68 square at
// rest and 78.2 grown (still centred); the selection ring covers 85.1
// square round the chosen cell. Game thread only.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

struct CrContext;

// The page's pickers (child codes) and a picker's children.
enum : uint32_t {
    CR_APPEARANCE_PICKER_HAIR_STYLE = 0,
    CR_APPEARANCE_PICKER_HAIR_COLOR = 1,
    CR_APPEARANCE_PICKER_FACE = 2,
    CR_APPEARANCE_PICKER_SKIN_COLOR = 3,
    CR_APPEARANCE_PICKERS = 4,
    CR_PICK_CHILD_BACKGROUND = 0,
    CR_PICK_CHILD_LABEL = 1,
    CR_PICK_CHILD_SELECTION = 2,
    CR_PICK_CHILD_FIRST_CELL = 3,
    CR_PICK_CELLS = 16,
};
// Messages: a picker's open flag (msg: 1 open, 0 closed, as the value); a
// cell's selected flag (msg: 1 or 0) and its fade (msg: const
// CrAppearanceFade*).
enum : uint32_t {
    CR_PICK_MSG_OPEN = 70,
    CR_CELL_MSG_SELECTED = 84,
    CR_CELL_MSG_FADE = 85,
};
struct CrAppearanceFade {
    float from, to, seconds;
};
// A picker's creation value.
struct CrAppearancePickParam {
    CrContext* context;
    uint32_t kind;    // CHAR_APPEARANCE_FACE, _HAIR_COLOR, _HAIR_STYLE or _SKIN_COLOR
    uint32_t preset;  // the previews' view
};

// Art of ours in the data set: the picker's panel (nine-slice, 128 x 128),
// the label's strip (256 x 64) and a preview's frame (nine-slice, 64 x 64).
inline constexpr uint32_t CR_APPEARANCE_PANEL_FILE_ID = 0x4000560;
inline constexpr uint32_t CR_APPEARANCE_LABEL_FILE_ID = 0x4000561;
inline constexpr uint32_t CR_APPEARANCE_CELL_FILE_ID = 0x4000562;

inline constexpr float CR_APPEARANCE_BUILD_SECONDS = 0.03125f;  // one preview a tick
inline constexpr float CR_APPEARANCE_FADE_SECONDS = 0.5f;
inline constexpr float CR_CELL_SIZE_REST = 68.0f, CR_CELL_SIZE_GROWN = 78.2f, CR_CELL_OFFSET_GROWN = 5.1f;

// A picker's size for count choices.
FrameSize CrAppearancePickerSize(uint32_t count);
// Where cell i lies in its picker (its bottom-left corner) at a size with
// the offset that keeps it centred.
FramePoint CrAppearanceCellPosition(uint32_t index, float size, float offset);
// The selection ring's rectangle round cell i.
FrameRectF CrAppearanceSelectionRect(uint32_t index);
// The choice an arrow key (28-31) moves to from choice `selected` of count
// (> 0) choices.
uint32_t CrAppearanceKeyMove(uint32_t key, uint32_t selected, uint32_t count);

// Creation value of the page: the creation record.
int CrAppearanceProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrAppearancePickProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrAppearanceCellProc(const FrameMsgHdr* hdr, void* msg, void* out);
