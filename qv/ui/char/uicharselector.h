// The character cards of the select screen: a row of cards, one per
// character slot, scrolled, raised and picked by the card-select carousel
// (uicardsel.h), which the selector creates as its child 0 and feeds with
// card pictures. A card shows the picture of the region where its character
// last was and, while the device can draw into textures, a live portrait of
// the character's figure over it, drawn every frame into one of eight small
// render targets that the visible cards take in turn. The selector
// translates between card indexes and character names for its parent.
//
// Concepts:
// - A card: the character's login summary (copied), a reference on its
//   figure, and the backdrop: a -1..1 rectangle model over the region
//   picture whose transforms fill a whole target. An empty slot is a null
//   card; a deleted character leaves a null in its place, so the other
//   cards keep their indexes.
// - The region: word 2 of the mission-table entry of the map the summary
//   names; region 7 when the summary does not decode or the map or region
//   is out of the tables.
// - The strip: art along the bottom 256 units of the frame, drawn as the
//   frame's content layer 0.
//
// Outside input: summaries come from the login server; their blob length is
// clamped to the blob's room and names are compared within their 20
// characters. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct GcCharSummary;
class UiCharSelectModel;

// Messages.
enum : uint32_t {
    UI_CHAR_SELECTOR_MSG_ADD = 70,        // const UiCharSelectorAdd*
    UI_CHAR_SELECTOR_MSG_CLEAR = 71,
    UI_CHAR_SELECTOR_MSG_SELECT = 72,     // a name, or null for none
    UI_CHAR_SELECTOR_MSG_GET_SELECTED = 73,  // out: int32_t, -1 for none
    UI_CHAR_SELECTOR_MSG_REMOVE = 74,     // a name
    UI_CHAR_SELECTOR_MSG_RENAME = 75,     // const UiCharSelectorRename*
};
struct UiCharSelectorAdd {
    const GcCharSummary* summary;  // null for an empty slot
    UiCharSelectModel* figure;     // the card takes a reference of its own
};
inline constexpr unsigned UI_CHAR_SELECTOR_NAME_CHARS = 20;
struct UiCharSelectorRename {
    char16_t oldName[UI_CHAR_SELECTOR_NAME_CHARS];
    char16_t newName[UI_CHAR_SELECTOR_NAME_CHARS];
};

// Notification to the parent when the carousel chose a card.
inline constexpr uint32_t UI_CHAR_SELECTOR_NOTIFY_CHOSEN = 7;  // const UiCharSelectorChosen*
struct UiCharSelectorChosen {
    const char16_t* name;  // null for an empty slot
    uint32_t activate;     // a double click
    uint32_t index;
};

inline constexpr unsigned UI_CHAR_SELECTOR_TARGETS = 8;
inline constexpr unsigned UI_CHAR_SELECTOR_TARGET_SIZE = 128;
inline constexpr uint32_t UI_CHAR_SELECTOR_FRAME_FILE_ID = 164398;  // the empty card's frame
inline constexpr uint32_t UI_CHAR_SELECTOR_STRIP_FILE_ID = 200570;
inline constexpr float UI_CHAR_SELECTOR_STRIP_HEIGHT = 256.0f;
inline constexpr float UI_CHAR_SELECTOR_STRIP_CAP = 502.0f;
// The figure's attachment key the portrait camera looks at.
inline constexpr uint32_t UI_CHAR_SELECTOR_CAMERA_KEY = 0x9A20;

inline constexpr unsigned UI_CHAR_SELECTOR_REGIONS = 27;
inline constexpr unsigned UI_CHAR_SELECTOR_DEFAULT_REGION = 7;
// The region picture of a character's summary blob.
uint32_t UiCharSelectorRegionFile(const void* blob, unsigned bytes);

int UiCharSelectorProc(const FrameMsgHdr* hdr, void* msg, void* out);
