// The first page of character creation (the pregame frame's child 2): the
// kind of the new character chosen from two cards in the card carousel,
// card 0 a character of the world and card 1 a player-versus-player one. A
// kind the account may not create (the mission client's creation access)
// shows greyed; pointing at it fades in the reason. Back and Next end the
// page; Next without a chosen card (no kind may be created) does nothing.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_CREATION_CHILD_TITLE = 1,
    UI_CREATION_CHILD_CARDS = 2,
    UI_CREATION_CHILD_BACK = 3,
    UI_CREATION_CHILD_NEXT = 4,
    UI_CREATION_CHILD_PVM_RESTRICT = 5,
    UI_CREATION_CHILD_PVP_RESTRICT = 6,
};
// Notifications to the parent.
enum : uint32_t {
    UI_CREATION_NOTIFY_BACK = 6,
    UI_CREATION_NOTIFY_CHOSEN = 7,  // value: the card, 0 world, 1 player versus player
};
enum : uint32_t {
    UI_CREATION_CARD_WORLD = 0,
    UI_CREATION_CARD_PVP = 1,
};
// Texts and art.
enum : uint32_t {
    UI_CREATION_TEXT_TITLE = 379,
    UI_CREATION_TEXT_WORLD = 380,
    UI_CREATION_TEXT_PVP = 382,
    UI_CREATION_TEXT_PVM_RESTRICT = 384,
    UI_CREATION_TEXT_PVP_RESTRICT = 85988,
    UI_CREATION_TEXT_BACK = 27,
    UI_CREATION_TEXT_NEXT = 28,
    UI_CREATION_WORLD_FILE_ID = 164471,
    UI_CREATION_PVP_FILE_ID = 164473,
    UI_CREATION_SOUND = 175328,
};
inline constexpr char16_t UI_CREATION_FORM[] = u"CharCreate-PvpPvm";

int UiCreationPageProc(const FrameMsgHdr* hdr, void* msg, void* out);
