// The game view's floating dialogs: 57 optional windows described by one
// table, row n living under the view's child code n + 18. Every open,
// close, toggle and reopening goes through the table, which names each
// row's procedure, frame name, dialog flags, styles, remembering rules,
// title, hot key, start-menu item and window preference. Beside them the
// windows the view opens by rules of their own: the vendor, the pet
// commanders, the party window (child 89) and the world map (child 133).
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct CharUiNoticeHead;

inline constexpr uint32_t GMVIEW_DIALOGS = 57;
inline constexpr uint32_t GMVIEW_DIALOG_CODE_BASE = 18;
// The rows other code names.
enum : uint32_t {
    DLG_AGENT_COMMANDER = 0,  // rows 0-6, one a commander slot
    DLG_AGENT_COMMANDERS = 7,
    DLG_ANNOUNCEMENT = 7,
    DLG_INVENTORY = 17,
    DLG_INV_AUXILIARY = 20,
    DLG_MAP_WINDOW = 23,
    DLG_NPC_INTERACT = 25,
    DLG_PARTY_MINIONS = 28,
    DLG_PET_COMMANDER_PLAYER = 30,
    DLG_PET_COMMANDER_HERO = 31,  // rows 31-37 by the hero's commander slot
    DLG_TEMPLATES_MANAGE = 50,
    DLG_TRADE = 53,
    DLG_VENDOR = 54,
    DLG_VENDOR_SERVICE = 55,
};
// Dialog flags beyond the dialog frame's own: the stored width (SIZE_X)
// and height (SIZE_Y) are kept when a placement is restored.
// Flag byte: the open state is remembered in the window preference; the
// row reopens at map start although it has no start-menu item.
enum : uint8_t {
    GMVIEW_DIALOG_REMEMBER = 0x01,
    GMVIEW_DIALOG_REOPEN = 0x02,
};
inline constexpr uint32_t GMVIEW_DIALOG_NO_TITLE = 100298;  // title ids from here: none
inline constexpr uint32_t GMVIEW_DIALOG_NO_KEY = 298;
inline constexpr uint32_t GMVIEW_DIALOG_NO_ITEM = 17;       // START_MENU_ITEMS
inline constexpr uint32_t GMVIEW_DIALOG_NO_PREF = 102;      // PREF_WINDOWS

struct GmViewDialogRow {
    int (*proc)(const FrameMsgHdr*, void*, void*);
    const char16_t* name;
    uint32_t dialogFlags;  // the class flags of UiCtlDlgProc
    uint32_t styles;
    uint8_t flags;         // GMVIEW_DIALOG_...
    uint32_t title;        // text id; GMVIEW_DIALOG_NO_TITLE and up: none
    uint32_t key;          // key command; GMVIEW_DIALOG_NO_KEY: none
    uint32_t item;         // start-menu item; GMVIEW_DIALOG_NO_ITEM: none
    uint32_t pref;         // window preference; GMVIEW_DIALOG_NO_PREF: none
};
const GmViewDialogRow& GmViewGetDialogRow(uint32_t row);

// Opens (with the create parameter) or closes the row's dialog; returns
// its frame, 0 when closed. A row that remembers stores the open state in
// its window preference. An open dialog is activated, or re-created when
// a create parameter comes. A new one is hidden while its code's hide byte
// says so, titled, given its hot key's name, placed by the form
// "GmView-Dialog" and then by its window preference.
uint32_t GmViewShowFloatingDialog(uint32_t viewId, uint32_t row, bool open, void* createParam);
// Opens the row when its frame does not exist, else closes it.
void GmViewToggleFloatingDialog(uint32_t viewId, uint32_t row, void* createParam);
// The two NPC dialogs (rows 25 and 55).
void GmViewCloseNpcDialogs(uint32_t viewId);
// Closes every open dialog but the trade, then tells the chat (message 70).
void GmViewCloseAllDialogs(uint32_t viewId);
// The row of a template dialog kind (0-6: rows 46-52).
uint32_t GmViewTemplateDialog(uint32_t kind);
// A window preference's placement onto a frame; the stored width and
// height are kept only where asked (else the frame's own size stands).
void GmViewRestoreDialogPlacement(uint32_t frameId, bool keepWidth, bool keepHeight, unsigned pref);
void GmViewSaveDialogPlacement(uint32_t frameId, unsigned pref);
// At map start: the rows that remember, with their preference visible,
// open again (rows of a start-menu item only where the item is available;
// the hero commander rows stay closed: their commanders open them).
void GmViewReopenDialogs(uint32_t viewId);

// The vendor notice {kind, agent, ..., close flag}: a service (kind 6) in
// row 55 (child 73), a merchant in row 54 (child 72); kinds 8 and 9 open
// the big merchant window, which keeps no placement of its own.
void GmViewOpenVendor(uint32_t viewId, const CharUiNoticeHead& record);
// The pet's commander: row 30 for the controlled character's pet, 31 + the
// commander slot of a hero's. A pet the character client does not know
// (it may have gone since the server named it) is logged and nothing opens.
void GmViewShowPetCommander(uint32_t viewId, uint32_t pet);
// Closes the commanders (children 48-55) that show the pet.
void GmViewClosePetCommanders(uint32_t viewId, uint32_t pet);
// The party window (child 89): opening needs a party (the observed one for
// an observer); an open one is activated.
void GmViewShowPartyWindow(uint32_t viewId, bool open);
void GmViewTogglePartyWindow(uint32_t viewId);
// The world map (child 133): its user value is 0 while it opens, 2 fully
// open (the HUD hidden for it), 1 while it closes.
enum : uint32_t {
    GMVIEW_WORLD_MAP_OPENING = 0,
    GMVIEW_WORLD_MAP_CLOSED = 1,
    GMVIEW_WORLD_MAP_FULL = 2,
};
void GmViewShowWorldMap(uint32_t viewId, bool open);
void GmViewToggleWorldMap(uint32_t viewId);
bool GmViewIsWorldMapFull(uint32_t viewId);
// The view's timer 1: the world map has faded in.
void GmViewOnWorldMapOpened(uint32_t viewId);

// The view's share of the frame messages and UI messages for its dialogs
// and HUD: key remaps retitle the dialogs; dialogs report their placement;
// window preference changes re-place the HUD; the customization query; the
// vendor and pet commander notices. Registered at creation; false for a
// message that is not one of them.
void GmViewRegisterDialogMessages(uint32_t viewId);
bool GmViewOnDialogMsg(const FrameMsgHdr* hdr, void* msg, void* out);
