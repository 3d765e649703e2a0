// The card-select carousel: a row of 3-D cards (a picture and a caption on
// each) along a half ellipse in depth, drawn by the carousel itself with
// its own camera in the frame's scene step. The pointer near the left or
// right edge (or the arrow keys) scrolls, the card under the pointer rises,
// a click chooses.
//
// Concepts:
// - The path: visibleCards - 1 points on a half ellipse from left to right,
//   evaluated as a Catmull-Rom spline at t in [0, 1]. Card i sits at
//   t(i) = 0.5 - (cards - 1) * 0.5 / (visibleCards - 1) + i / (visibleCards
//   - 1) + scroll; it is on the visible path while 0 <= t <= 1.
// - The fade-in: after creation or message 76 the cards swing up one after
//   another, the last 0.5 s after the first (a lone card at once).
// - Looks: a card is raised (1.1 times its size) while the pointer is over
//   it, and has the selected look (1.2 times, a moving border) when chosen.
//
// The frame is a scene frame: its pointer positions run -1..1 across it.
// A caption keeps at most 256 characters of its decoded text.
// Bad card indices are the caller's bug (assertions). Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

struct FrameMsgHdr;
using HGrMaterial = HHandle;

// The create value.
struct UiCardSelectParams {
    float cardWidth, cardHeight;
    float edgeDepth, centreDepth;
    float textScale;
    uint32_t visibleCards;  // at least 2
};

// Messages; index messages carry the card index as the message value.
enum : uint32_t {
    UI_CARDSEL_MSG_ADD = 70,           // const UiCardSelectAdd*
    UI_CARDSEL_MSG_CLEAR = 71,
    UI_CARDSEL_MSG_DISABLE = 72,       // index
    UI_CARDSEL_MSG_ENABLE = 73,        // index
    UI_CARDSEL_MSG_GET_SELECTED = 74,  // out: int32_t, -1 for none
    UI_CARDSEL_MSG_IS_VISIBLE = 75,    // index; out: uint32_t
    UI_CARDSEL_MSG_RESTART = 76,
    UI_CARDSEL_MSG_SET_SELECTED = 77,  // index
    UI_CARDSEL_MSG_SET_MATERIAL = 78,  // const UiCardSelectMaterial*
    UI_CARDSEL_MSG_SET_CAPTION = 79,   // const UiCardSelectCaption*
};
struct UiCardSelectAdd {
    uint32_t selectable;
    HGrMaterial material;  // the carousel takes a reference of its own
    float texRect[4];      // u, v of one corner, u, v of the opposite one
};
struct UiCardSelectMaterial {
    uint32_t index;
    HGrMaterial material;
};
enum : uint32_t { UI_CARDSEL_CAPTION_VERTICAL = 0x1 };
struct UiCardSelectCaption {
    uint32_t index;
    uint32_t flags;
    uint32_t word;
    const char16_t* codedText;
};

// Notifications to the parent.
enum : uint32_t {
    UI_CARDSEL_NOTIFY_RAISED = 6,        // const UiCardSelectNote*: {by pointer, index}
    UI_CARDSEL_NOTIFY_SELECTED = 7,      // const UiCardSelectNote*: {double click, index}
    UI_CARDSEL_NOTIFY_UNSELECTABLE = 8,  // the card index as the value
};
struct UiCardSelectNote {
    uint32_t flag;
    uint32_t index;
};

// Sounds and art (archive file ids).
enum : uint32_t {
    UI_CARDSEL_SOUND_APPEAR = 175326,
    UI_CARDSEL_SOUND_RAISE = 175324,
    UI_CARDSEL_SOUND_SELECT = 175330,
    UI_CARDSEL_BORDER_FILE_ID = 164397,
    UI_CARDSEL_GLOW_FILE_ID = 164307,
};

int UiCardSelectProc(const FrameMsgHdr* hdr, void* msg, void* out);
// A card's picture from an archive texture, greyed for a card that cannot
// be chosen; null when the texture cannot be had. The caller closes it.
HGrMaterial UiCardSelectPicture(uint32_t fileId, bool greyed);

// The geometry, for the carousel and its tests.
inline constexpr float UI_CARDSEL_EYE_Z = -1.3032253f;
inline constexpr float UI_CARDSEL_NEAR = 100.0f;
// The path for a view aspect (width / height): its points, the view width
// and the horizontal field of view.
void UiCardSelectBuildPath(const UiCardSelectParams& params, float aspect,
                           std::vector<CVector3>* points, float* viewWidth, float* fov);
// Position and tangent at t in [0, 1] (asserted).
void UiCardSelectPathEval(const std::vector<CVector3>& points, float t, CVector3* position,
                          CVector3* tangent);
float UiCardSelectCardPos(const UiCardSelectParams& params, unsigned cards, unsigned index,
                          float scroll);
// The generated half of the ornament's glow: 32 x 32 ARGB words.
inline constexpr unsigned UI_CARDSEL_GLOW_SIZE = 32;
void UiCardSelectBuildGlow(uint32_t pixels[UI_CARDSEL_GLOW_SIZE * UI_CARDSEL_GLOW_SIZE]);

// For tests (test support): the carousel's state as its update left it.
struct UiCardSelectTestCard {
    uint32_t flags;
    float t, scale, fade;
    unsigned captionModels;
};
enum : uint32_t {
    UI_CARD_SHOWN = 0x1,
    UI_CARD_SELECTABLE = 0x2,
    UI_CARD_RAISED = 0x4,
    UI_CARD_SELECTED = 0x8,
    UI_CARD_VERTICAL = 0x10,
    UI_CARD_DRAWN = 0x20,
};
struct UiCardSelectTestState {
    float scroll, scrollTarget;
    int32_t selected;
    unsigned fadeState;
    std::vector<UiCardSelectTestCard> cards;
};
UiCardSelectTestState UiCardSelectTestGet(uint32_t frameId);
// Live cards of the process (the shared ornament lives while there are).
unsigned UiCardSelectTestCardCount();
