// The game's own control classes, laid over the engine's controls (the
// progress bar's looks are in uictlprogress.h): the dialog class with the page title and the
// scrolling view, the button, scroll-bar and slider skins, the looks of
// tabbed pages, lists, list items, labels, bullets, expand buttons and drop
// lists, the shy text, the tool-tip window and its fixed-text content, the
// message box and the network wait dialog.
// Their art comes from the data archive.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct FrameMsgHdr;
using CtlMsgHdr = FrameMsgHdr;

// The dialog class, pushed onto a dialog frame with FrameSubclass (frame,
// UiCtlDlgProc, dialog flags) or named as a base with the flags as class
// flags; FrameHasClass (frame, UiCtlDlgProc) recognises a dialog.
//
// Look: an untitled dialog stands on its border art; a titled one (TITLE,
// or either SIZE flag) has a title strip with the title text and its hot
// key ("Options  [F11]"), a body art by how it resizes and, once given a
// colour of some alpha (UI_CTL_DLG_MSG_SET_COLOR), a fill of that colour.
// CLOSE adds a close box (lit while hovered, pressed while held).
//
// Behaviour: the title strip drags the dialog, the lower-right corner
// resizes it (either SIZE flag), the close box and Escape close it
// (FrameClose, which the window may refuse). Escape is registered (so it
// reaches the dialog without the key focus) while it has CLOSE, lacks
// NO_ESCAPE and flag preference 69 is off; a change of the preference
// applies to open dialogs at once. A move or resize the user finishes is
// broadcast as UI_CTL_DLG_MSG_PLACEMENT_CHANGED unless NO_PLACEMENT_MSG.
//
// Client insets: {9, 10, 9, 3}, plus {5, 6, 5, 7} unless THIN; a titled
// dialog adds 20 on top, an untitled one with a close box has 16 on top.
enum : uint32_t {
    UI_CTL_DLG_FLAG_CLOSE = 0x01,
    UI_CTL_DLG_FLAG_NO_ESCAPE = 0x02,
    UI_CTL_DLG_FLAG_NO_PLACEMENT_MSG = 0x04,
    UI_CTL_DLG_FLAG_SIZE_X = 0x08,
    UI_CTL_DLG_FLAG_SIZE_Y = 0x10,
    UI_CTL_DLG_FLAG_THIN = 0x20,
    UI_CTL_DLG_FLAG_TITLE = 0x40,  // implied by SIZE_X and SIZE_Y
    UI_CTL_DLG_FLAG_TRANSLUCENT = 0x80,
};
// msg: const uint32_t*, the ARGB background colour (0 at creation).
inline constexpr uint32_t UI_CTL_DLG_MSG_SET_COLOR = 0x7fffffff;
// Broadcast (FrameBroadcastMsg); msg: uint32_t*, the dialog's frame id.
inline constexpr uint32_t UI_CTL_DLG_MSG_PLACEMENT_CHANGED = 0x10000083;
int UiCtlDlgProc(const CtlMsgHdr* hdr, void* msg, void* out);
void UiCtlDlgUpdateEscapeKey(uint32_t frameId, bool hasClose, bool escapeAllowed);

// The title of a page or panel (base CtlTextProc; created with styles
// 0x24000 and a coded title): white text of style 8 on the title art.
int UiCtlTitleProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The game's button and check box (base CtlBtnProc, which keeps the
// behaviour). Style FRAMED gives the framed look: the button art by skin
// (class flag COMPACT), state (disabled, down = checked or pushed, up) and
// style 0x404000 (another art set), lit under the mouse, and the insets,
// moved while down. Without it the button draws no background and has no
// insets. Check boxes show the game's check images; labels are white, grey
// while disabled. MIN_WIDTH_100 (or else MIN_WIDTH_120) widens the button.
enum : uint32_t { UI_CTL_BTN_STYLE_FRAMED = 0x20000 };
enum : uint32_t {
    UI_CTL_BTN_FLAG_COMPACT = 0x01,
    UI_CTL_BTN_FLAG_MIN_WIDTH_100 = 0x02,
    UI_CTL_BTN_FLAG_MIN_WIDTH_120 = 0x04,
};
int UiCtlBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A free-standing button in a tip frame (create value: the coded caption):
// child 0 is a compact UiCtlBtnProc button filling it; the frame enables
// both, lets clicks through to what lies below while disabled, raises the
// button's notifications and passes control messages to it.
int UiCtlFramedBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The scrolling-view skin: base CtlViewProc; its scroll bars wear
// UiCtlScrollProc.
int UiCtlViewProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The scroll-bar skin: base CtlScrollProc; arrows, thumb and track of the
// game's art (another set with style 0x2000), the pressed arrow pressed; 16
// thick with arrows 16 long.
int UiCtlScrollProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The slider skin: base CtlSliderProc; the track (16 thick) and thumb (32 x
// 32) art, their disabled art while disabled.
int UiCtlSliderProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A static text (base CtlTextProc) that fades to 0.2 opacity in 0.2 s while
// the mouse is over its watched sibling or a frame inside it, and back in
// 0.6 s when it leaves. It watches no sibling until told a child code by
// UI_CTL_TEXT_SHY_MSG_WATCH (msg: the code, intptr_t; -1 none), which fades
// at once when the new sibling's state under the mouse differs.
inline constexpr uint32_t UI_CTL_TEXT_SHY_MSG_WATCH = 78;
int UiCtlTextShyProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Tabbed pages (base CtlPageProc) in the game's look: tabs 26 high from 8
// in, pages 2 into the tab row; a control that hides its single tab gets no
// look at all. The look pushes UiCtlPageTabProc on each tab (its art and
// insets follow whether it is the shown page's, white text, grey while
// disabled) and UiCtlPageFrameProc on each page (its art, insets {8, 8, 8,
// 12}).
int UiCtlPageProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlPageTabProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlPageFrameProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The multi-column list (base CtlListProc): the game's scroll bar, borders
// {4, 2, 4, 2}, spacing 2; rows in 0xFFF0F0F0, disabled rows grey, the
// selected row in 0xFFFFEAB8 inside the selection border.
int UiCtlListProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A selectable text for list entries (base CtlTextSelectableProc): grey
// while disabled, 0xFFFFEAB8 while selected, else 0xFFF0F0F0; the selection
// border while selected or, selectable, under the mouse.
int UiCtlTextItemProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A header or label (base CtlTextProc) in text style 8; style PADDED adds
// half the font's height above and below.
enum : uint32_t { UI_CTL_LABEL_STYLE_PADDED = 0x20000 };
int UiCtlLabelProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A two-state bullet 10 x 10 (base CtlImageListProc): the full bullet
// until UI_CTL_BULLET_MSG_SET_VALUE (msg: the value) sets 0, which shows the
// other one.
inline constexpr uint32_t UI_CTL_BULLET_MSG_SET_VALUE = 74;
int UiCtlBulletProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The expand/collapse toggle: a UiCtlBtnProc check box that fires on
// press, drawn as one of four images by checked and under the mouse.
inline constexpr uint32_t UI_CTL_BTN_EXPAND_STYLES = 0x18000;
int UiCtlBtnExpandProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The header row of a collapsible group (uictlgroup.cpp): the expand button
// and the group's name, laid out by the form "UiCtlGroupHeader". The
// creation value is a UiCtlGroupHeaderParams. Style FIXED: no button, the
// name disabled; NAME_TRANSPARENT: the name lets the mouse through. The
// parent hears UI_CTL_GROUP_NOTIFY_OPENED (data: 1 opened, 0 closed) and,
// when the name has been resolved, UI_CTL_GROUP_NOTIFY_NAME with the name's
// data.
enum : uint32_t {
    UI_CTL_GROUP_STYLE_FIXED = 0x1000,
    UI_CTL_GROUP_STYLE_NAME_TRANSPARENT = 0x2000,
    UI_CTL_GROUP_CHILD_OPEN = 0,
    UI_CTL_GROUP_CHILD_NAME = 1,
    UI_CTL_GROUP_MSG_GET_OPEN = 70,  // out: uint32_t*, 1 when open
    UI_CTL_GROUP_MSG_GET_NAME = 71,  // out: CArray<char16_t>*, the decoded name
    UI_CTL_GROUP_MSG_SET_OPEN = 72,  // msg: the new state as the value
    UI_CTL_GROUP_MSG_SET_NAME = 73,  // msg: the new coded name
    UI_CTL_GROUP_NOTIFY_OPENED = 6,  // FRAME_NOTIFY_EX, the first a control may use
    UI_CTL_GROUP_NOTIFY_NAME = 7,
};
struct UiCtlGroupHeaderParams {
    const char16_t* codedName;
};
int UiCtlGroupHeaderProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A rule between parts of a window, horizontal or VERTICAL, in its SECOND
// art, or a framed BAR (uictlgroup.cpp); transparent to the mouse.
enum : uint32_t {
    UI_CTL_SEPARATOR_STYLE_SECOND = 0x1000,
    UI_CTL_SEPARATOR_STYLE_BAR = 0x2000,
    UI_CTL_SEPARATOR_STYLE_VERTICAL = 0x4000,
};
int UiCtlSeparatorProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The animated selection ring over a frame (uictlanimsel.cpp): its outer
// half scrolls round at 0.5 texture units a second, a ring 10/77 of the
// frame's width and height wide; style THIN: 4/77 wide, at 0.2.
enum : uint32_t { UI_CTL_ANIM_SELECTION_STYLE_THIN = 0x1000 };
int UiCtlAnimSelectionProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The ring's offset after a step of elapsed seconds, kept in [0, 1).
float UiCtlAnimSelectionAdvance(float offset, float speed, float elapsed);
// The drop list (base CtlDropListProc): the box art by state (the open one
// while its pop-up is open, whatever else), lit under the mouse except its
// outer 3 units, the choice in white (grey while disabled) within insets
// {14, 9, 36, 11}; its pop-up is a UiCtlDropListPopupProc list on its art.
int UiCtlDropListProc(const CtlMsgHdr* hdr, void* msg, void* out);
int UiCtlDropListPopupProc(const CtlMsgHdr* hdr, void* msg, void* out);
// The tool-tip window, the base of the game's tip contents and tip-like
// pop-ups: a framed box, filled with its colour once it has one of some
// alpha (UI_CTL_TIP_MSG_SET_COLOR), with a close box at its upper right
// under class flag UI_CTL_TIP_FLAG_CLOSE. Insets {7, 9, 7, 9}, the top 20
// with the close box.
enum : uint32_t { UI_CTL_TIP_FLAG_CLOSE = 0x01 };
inline constexpr uint32_t UI_CTL_TIP_MSG_SET_COLOR = 0x7fffffff;  // msg: const uint32_t*, ARGB
int UiCtlTipProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A framed background behind a frame's content, pushed with FrameSubclass
// (frame, UiCtlBackgroundProc, flags): its art by the first of OVERLAY,
// WIDE_EDGES, 0x02, 0x04, 0x10 (else the plain one), in content layer 0
// with insets {6, 4, 6, 4} ({4, 9, 4, 10} with WIDE_EDGES); an overlay
// draws in layer 9 and has no insets of its own. TINTED pales it.
enum : uint32_t {
    UI_CTL_BACKGROUND_OVERLAY = 0x01,
    UI_CTL_BACKGROUND_WIDE_EDGES = 0x08,
    UI_CTL_BACKGROUND_TINTED = 0x20,
};
int UiCtlBackgroundProc(const CtlMsgHdr* hdr, void* msg, void* out);
// A tip of one fixed coded text (the create value, copied by
// FrameSetTooltip): child 0 is a markup text transparent to the mouse, and
// the tip measures at most 200 wide with style 0x1000, 600 with 0x2000,
// 400 otherwise.
int UiTipProc(const CtlMsgHdr* hdr, void* msg, void* out);
enum : uint32_t {
    UI_TIP_STYLE_NARROW = 0x1000,
    UI_TIP_STYLE_WIDE = 0x2000,
};

// A live tip: a content object made by a factory composes its coded text
// and is offered the tip's messages (among them the UI messages it lists);
// a non-zero answer composes the text again. The create value is a record
// whose first word is the factory (FrameSetTooltip copies the record, the
// factory's own data after it); the content lives as long as the tip.
// Widths as UiTipProc.
class UiTipContent {
public:
    virtual ~UiTipContent() = default;
    virtual const char16_t* Compose() = 0;
    virtual int Handle(const CtlMsgHdr* hdr, void* msg, void* out) = 0;
    virtual void ListMsgIds(CArray<uint32_t>* ids) = 0;
};
struct UiTipFactoryParam;
using UiTipFactory = UiTipContent* (*)(const UiTipFactoryParam* param);
struct UiTipFactoryParam {
    UiTipFactory factory;
};
int UiTipFactoryProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The game's message box: DlgMsgProc (engine/controls/ctlmsgbox.h, its
// DLG_MSG_* styles, messages and notifications) with the game's button and
// view skins on its children.
int UiDlgMsgProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The network wait dialog: a hidden message box with text 342 and a Cancel
// button (text 24) that shows itself and takes the key focus after 3
// seconds; Cancel notifies the parent with DLG_MSG_NOTIFY_CANCEL (7), and
// the owner destroys it (its end reaches the parent as notification 3).
int DlgNetCancelProc(const CtlMsgHdr* hdr, void* msg, void* out);
inline constexpr uint32_t DLG_NET_CANCEL_TEXT_ID = 342;
inline constexpr uint32_t UI_TEXT_ID_CANCEL = 24;
inline constexpr float DLG_NET_CANCEL_DELAY = 3.0f;

// The count-down confirmation: a message box (create parameter: the coded
// message, may be null) whose text 1416 shows the message and the seconds
// left, once DlgTimeoutStart has started it. When they run out it notifies
// the parent with DLG_MSG_NOTIFY_NO, as if the user had declined, and then
// destroys itself unless the parent already did.
int DlgTimeoutProc(const CtlMsgHdr* hdr, void* msg, void* out);
void DlgTimeoutStart(uint32_t frameId, uint32_t seconds);
inline constexpr uint32_t DLG_TIMEOUT_TEXT_ID = 1416;

// A text button bound to one of the fixed links (create value: the link's
// index, below UI_CTL_URLS): its caption is the link's text, a click opens
// the link's address (UiOpenUrlId). UI_CTL_URL_MSG_SET (msg: the new index)
// rebinds it.
inline constexpr uint32_t UI_CTL_URLS = 26;
inline constexpr uint32_t UI_CTL_URL_MSG_SET = 81;
int UiCtlUrlProc(const CtlMsgHdr* hdr, void* msg, void* out);

// A text button (child 0, caption text 3 until UI_CTL_WEB_LINK_MSG_SET_CAPTION)
// that opens the web page of a game thing or of a URL id (URL id 4 at
// creation) with UiOpenUrl, and shows the address in its tool tip: less a
// leading "http://", only the host of a wiki address. Ids out of their
// tables (from the clients) are logged and leave the link as it was; a link
// whose URL id has no address is unavailable: no tip, clicks open nothing,
// and the parent hears when that changes.
// Style 0x1000 makes it 8 taller than its button.
enum : uint32_t {
    UI_CTL_WEB_LINK_URL,
    UI_CTL_WEB_LINK_QUEST,
    UI_CTL_WEB_LINK_GUILD,
    UI_CTL_WEB_LINK_MISSION,
    UI_CTL_WEB_LINK_SKILL,
    UI_CTL_WEB_LINK_PROFESSION,
    UI_CTL_WEB_LINK_TYPES,
};
struct UiCtlWebLinkMission {
    uint32_t missionId;
    uint32_t missionMap;  // 0 the outpost, 1 the mission or explorable area
};
enum : uint32_t {
    UI_CTL_WEB_LINK_MSG_SET_URL = 70,         // msg: the URL id
    UI_CTL_WEB_LINK_MSG_SET_QUEST = 71,       // msg: the challenge id
    UI_CTL_WEB_LINK_MSG_SET_GUILD = 72,       // msg: const char16_t*, the guild's name
    UI_CTL_WEB_LINK_MSG_SET_MISSION = 73,     // msg: const UiCtlWebLinkMission*
    UI_CTL_WEB_LINK_MSG_SET_SKILL = 74,       // msg: the skill id
    UI_CTL_WEB_LINK_MSG_SET_PROFESSION = 75,  // msg: the profession id
    UI_CTL_WEB_LINK_MSG_GET_CAPTION = 76,     // out: CArray<char16_t>*, terminated
    UI_CTL_WEB_LINK_MSG_IS_AVAILABLE = 77,    // out: uint32_t*
    UI_CTL_WEB_LINK_MSG_SET_CAPTION = 78,     // msg: const char16_t*, a coded text
};
// To the parent, when the link's page comes or goes (data: 1 or 0).
inline constexpr uint32_t UI_CTL_WEB_LINK_NOTIFY_AVAILABLE = 6;
// To the parent, when the button reports the mouse (its data passed on).
inline constexpr uint32_t UI_CTL_WEB_LINK_NOTIFY_HOVER = 7;
int UiCtlWebLinkProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The hint box, pushed on a hint window or named as its base with the look
// in the class flags: the standard art, the warning art (WARNING, which
// wins over THIRD) or the third; CLOSE adds a close button at the upper
// right (lit while the mouse is over it or holds it). Insets {10, 12, 10,
// 12}, the top 26 with the close button.
enum : uint32_t {
    UI_CTL_HINT_FLAG_CLOSE = 0x01,
    UI_CTL_HINT_FLAG_WARNING = 0x02,
    UI_CTL_HINT_FLAG_THIRD = 0x04,
};
int UiCtlHintProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The picture of a map from the mission table (create value: a pointer to
// the map id; MISSIONS shows nothing) in a square transparent to the mouse:
// child 0 the image, over the list background unless NO_BACKGROUND; child 1
// the caption (text 691) unless NO_CAPTION. UI_MAP_IMAGE_MSG_SET_MAP (msg:
// the map id) shows another map; ids past the table show nothing. A map
// without a picture shows a solid magenta square.
enum : uint32_t {
    UI_MAP_IMAGE_STYLE_NO_BACKGROUND = 0x1000,
    UI_MAP_IMAGE_STYLE_NO_CAPTION = 0x2000,
};
inline constexpr uint32_t UI_MAP_IMAGE_MSG_SET_MAP = 70;
int UiMapImageProc(const CtlMsgHdr* hdr, void* msg, void* out);
