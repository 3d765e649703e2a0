// The wizard's colour page ("ItemColor", the wizard's child 5, shown in
// the body step): the player dyes the five visible pieces the creation
// server has put on the character (head, torso, legs, hands, feet). One
// panel per piece (child code = creation slot, CrItemColorSlotProc) shows
// the piece's icon, a colour picker with the dye colours and, on the head
// panel, the "ShowHead" check box, which shows or hides the helm on the
// figure; each panel's label is the page's child slot + 5.
//
// A picked colour goes to the creation record (crcontext.h), which sends it
// to the game server after its pacing; the server equips the dyed piece
// anew and the record's item broadcast brings it back to the panel, which
// then selects the record's colour. Picking a head colour also checks
// "ShowHead", so that the dyed helm is seen. The panel under the mouse is
// lit, the others dimmed.
//
// Item ids come from the server: an id the item client does not hold is
// logged and shown as no item; an item's profession is only compared.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr uint32_t CR_COLOR_PANELS = 5;             // creation slots 0-4
inline constexpr uint32_t CR_COLOR_LABEL_CHILD_OFFSET = 5;  // label of slot s: child s + 5
inline constexpr uint32_t CR_COLOR_DYES_MAX = 16;

// Children of a panel.
enum : uint32_t {
    CR_COLOR_CHILD_SHOW_HEAD = 0,  // the head panel only
    CR_COLOR_CHILD_ICON = 1,
    CR_COLOR_CHILD_COLORS = 2,
};
// Messages of a panel.
enum : uint32_t {
    CR_COLOR_MSG_SET_COLOR = 70,  // msg: the colour (uintptr_t): its swatch is selected
    CR_COLOR_MSG_SET_ITEM = 71,   // msg: the item id (uintptr_t), 0 for none
    CR_COLOR_MSG_REDRAW = 72,
};
// Notifications of a panel to the page.
enum : uint32_t {
    CR_COLOR_NOTIFY_SHOW_HELM = 6,  // data: 1 checked, 0 unchecked (uintptr_t)
    CR_COLOR_NOTIFY_PICKED = 7,     // data: const CrColorPick*
};
struct CrColorPick {
    uint32_t slot;
    uint32_t index;  // in the dye list
};

// The professions whose head pieces take no colour.
inline constexpr uint32_t CR_COLOR_NO_HELM_PROFESSIONS[] = {6, 9};
// The profession whose torso panel is lit at first (else the head's).
inline constexpr uint32_t CR_COLOR_TORSO_FIRST_PROFESSION = 6;
inline constexpr float CR_COLOR_LIT = 1.0f, CR_COLOR_DIM = 0.1f, CR_COLOR_FADE_SECONDS = 0.25f;

inline constexpr uint32_t CR_COLOR_LABEL_TEXTS[CR_COLOR_PANELS] = {385, 386, 387, 388, 389};
inline constexpr uint32_t CR_COLOR_SHOW_HEAD_TEXT = 409;
// The labels' art (ours): one 256 x 64 picture under each label.
inline constexpr uint32_t CR_COLOR_LABEL_ART_FILE_ID = 0x40003E0;

inline constexpr char16_t CR_COLOR_FORM[] = u"CharCreate-ItemColorGroup";
inline constexpr char16_t CR_COLOR_FORM_NO_HELM[] = u"CharCreate-ItemColorGroupNoHelmColor";
inline constexpr char16_t CR_COLOR_PANEL_FORM[] = u"CharCreate-ItemColorPick";
inline constexpr char16_t CR_COLOR_PANEL_FORM_HEAD[] = u"CharCreate-ItemColorPickHead";
inline constexpr char16_t CR_COLOR_PANEL_FORM_NO_HELM[] = u"CharCreate-ItemColorNoHelmColor";

// The dye list: the dye colours up to the table's first 0 (at most
// CR_COLOR_DYES_MAX); returns how many.
uint32_t CrColorDyes(uint32_t dyes[CR_COLOR_DYES_MAX]);
// Whether the head pieces of a profession take no colour.
bool CrColorIsNoHelmProfession(uint32_t profession);
// The panel lit when the page opens for a profession.
uint32_t CrColorLitSlot(uint32_t profession);

int CrItemColorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrItemColorSlotProc(const FrameMsgHdr* hdr, void* msg, void* out);
