// The paged account windows (the account creation wizard and the account
// edit window): one window frame whose content is a constant table of
// pages, each page a child whose code is its row index. A state machine
// (UiInterfaceState) holds the current state; a row's state mask says in
// which states its page is shown (bit n: state n; 0xFFFFFFFF every state;
// 0 never). The refresh, run after every state change, shows the current
// state's pages, creating each lazily on the first refresh that shows it
// (with the row's name, the panel look on border rows, the row's depth),
// and hides the others: pages are never destroyed by it, so going back and
// forward keeps what the user typed. It gives the key focus to focus rows
// (unless the focus already lies inside them), enables the
// enable-by-forward rows exactly while the state has a forward link, shows
// the show-by-back rows exactly while it has a back link, writes the
// state's title into the row named "TopBarText" and applies the state's
// form to the window.
//
// The two windows keep their tables in two shapes: the wizard's rows have
// seven words, the edit window's six with the flags in one word. Beside it
// the page art and the bottom bar the pages draw. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
using FrameProc = int (*)(const FrameMsgHdr* hdr, void* msg, void* out);
class UiInterfaceState;

// The wizard's row: seven words.
struct ActCreateRow {
    const char16_t* name;
    FrameProc proc;
    uint32_t stateMask;
    int32_t depth;  // -1, 0, 1 or 2
    uint32_t focus;
    uint32_t enableByForward;
    uint32_t border;
};
// The edit window's row: six words, the flags in one.
enum : uint32_t {
    ACT_PAGE_FLAG_FOCUS = 0x1,
    ACT_PAGE_FLAG_SHOW_BY_BACK = 0x2,
    ACT_PAGE_FLAG_ENABLE_BY_FORWARD = 0x4,
};
struct ActEditRow {
    const char16_t* name;
    FrameProc proc;
    uint32_t stateMask;
    int32_t depth;
    uint32_t flags;  // ACT_PAGE_FLAG_*
    uint32_t border;
};

// A window's table: its rows, and per state the title text id and the form.
template <class Row>
struct ActPageTable {
    const Row* rows;
    unsigned rowCount;
    const uint32_t* titles;       // one per state
    const char16_t* const* forms;  // one per state
};

inline constexpr char16_t ACT_PAGE_TOP_BAR_TEXT[] = u"TopBarText";

// Asserts a valid current state ("m_state.ValidateState(state)").
void ActPageRefresh(uint32_t windowId, const UiInterfaceState& state,
                    const ActPageTable<ActCreateRow>& table);
void ActPageRefresh(uint32_t windowId, const UiInterfaceState& state,
                    const ActPageTable<ActEditRow>& table);

// The page art, pushed on a page with FrameSubclass (page, ActPageBorderProc,
// style word): a quad of the modifiable picture 191398 (191400 with style
// bit 0), colour-adjusted by style bits 2 and 3, in content layer 1, from
// the client rectangle's left edge to its right edge less 8 and from its
// bottom edge less 380 to its bottom edge. The pages use the style words
// 4 (e-mail page), 5 (address page), 8 (type explanation text) and 9 (web
// notice page).
enum : uint32_t {
    ACT_PAGE_ART_FILE_ID = 191398,
    ACT_PAGE_ART_ALT_FILE_ID = 191400,
};
int ActPageBorderProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The colour adjustment's two free parameters (a, b) of GrTextureAdjust
// (0, 1, a, b, 1) for a style word.
struct ActPageArtAdjust {
    uint32_t fileId;
    float a, b;
};
ActPageArtAdjust ActPageArtFor(uint32_t style);

// The bottom bar of the account windows and of the login frame: the UI
// root's bar art across the frame's width in content layer 1. The login
// frame's takes no mouse.
int ActBottomBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActFrLoginBottomBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
