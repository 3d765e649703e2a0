// The options dialog's general page: the interface and voice languages,
// the chat filter, the clock, 21 switches of controls, targeting, windows,
// skills, chat, inventory and name plates, and three sliders (floating
// numbers, camera field of view, camera rotation speed). Every control
// writes its preference at once; there is no apply or cancel.
//
// The language lists stay disabled until the languages' own names (each
// decoded in its language) have all arrived. A language the rules refuse
// keeps the old selection and shows why.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Child codes. Check boxes 5-25 (see the page's table), labels 0-3 and
// 26-28, controls 30-35 and 4 (the clock list), the header 29.
enum : uint32_t {
    DLG_OPT_GENERAL_CHILD_LANGUAGES_TEXT = 0,
    DLG_OPT_GENERAL_CHILD_AUDIO_TEXT = 1,
    DLG_OPT_GENERAL_CHILD_FILTER_TEXT = 2,
    DLG_OPT_GENERAL_CHILD_CLOCK_TEXT = 3,
    DLG_OPT_GENERAL_CHILD_CLOCK = 4,
    DLG_OPT_GENERAL_CHILD_KOREAN_RATINGS = 9,
    DLG_OPT_GENERAL_CHILD_FLOATER_LABEL = 26,
    DLG_OPT_GENERAL_CHILD_FOV_LABEL = 27,
    DLG_OPT_GENERAL_CHILD_ROTATE_LABEL = 28,
    DLG_OPT_GENERAL_CHILD_HEADER = 29,
    DLG_OPT_GENERAL_CHILD_LANGUAGES = 30,
    DLG_OPT_GENERAL_CHILD_AUDIO = 31,
    DLG_OPT_GENERAL_CHILD_FILTER = 32,
    DLG_OPT_GENERAL_CHILD_FLOATER = 33,
    DLG_OPT_GENERAL_CHILD_FOV = 34,
    DLG_OPT_GENERAL_CHILD_ROTATE = 35,
};
// The voice list's first entry: the voice follows the interface language.
inline constexpr uint32_t DLG_OPT_GENERAL_AUDIO_MATCH = 0xFFFF;
// Broadcast after the chat filter changed; msg: const unsigned*, the level.
inline constexpr uint32_t UI_MSG_CHAT_FILTER_CHANGED = 0x1000013D;

// The check boxes in display order: child code, text, flag preference and
// whether the box shows the flag inverted.
struct DlgOptGeneralBox {
    uint32_t code;
    uint32_t textId;
    unsigned flag;
    bool inverted;
};
inline constexpr unsigned DLG_OPT_GENERAL_BOXES = 21;
const DlgOptGeneralBox* DlgOptGeneralGetBoxes();

int DlgOptGeneralProc(const FrameMsgHdr* hdr, void* msg, void* out);
