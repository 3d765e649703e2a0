/*
 * Builds the options dialog and runs it from one message procedure. On create it makes the build
 * line and the tab control, fills the tabs from a fixed table and picks the first page; the saved
 * place waits for the first rect change, marked as pending in the frame's class slot. Later tab
 * selections update the remembered page and broadcast the customisation mode, and the end of a
 * move or resize writes the place back to the preference. The remembered page is shared by dialogs
 * opened in the game and outside it.
 */
#include "qv/ui/dialog/dlgoptions.h"

#include <cmath>
#include <iterator>

#include "base/rtl/prop.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlpage.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgoptpages.h"

namespace {

constexpr uint32_t PAGES_STYLES = 0x20000;
constexpr uint32_t VIEW_STYLES = 0x20000;
constexpr uintptr_t BUILD_TEXT_EFFECTS = 16;  // shadowed
constexpr uint32_t PLACE_FLAGS = FRAME_MARGIN_BOTTOM | FRAME_MARGIN_LEFT | FRAME_MARGIN_CONSUME_Y;
constexpr uint32_t PLACE_HEIGHT_GIVEN = 0x8;
constexpr uint32_t RECORD_FLAGS = 12;  // a place the user left it at; +1 when visible
constexpr uint32_t RESTORE_ANCHORS = FRAME_ANCHOR_TOP | FRAME_ANCHOR_LEFT;
constexpr uintptr_t RESTORE_PENDING = 1;  // the class slot's value until the first layout

struct PageRow {
    uint32_t tabText;
    FrameProc proc;
    bool inView;   // in a scrolling view
    bool inGame;   // only in the game
};
// A row's index is its page code, so the rows must stay in the order of the DLG_OPTIONS_PAGE_
// values; the text ids follow no such order.
constexpr PageRow s_pages[DLG_OPTIONS_PAGES] = {
    {38697, DlgOptGeneralProc, true, false}, {38700, DlgOptGrProc, true, false},
    {38701, DlgOptSoundProc, true, false},   {38699, DlgKeyProc, false, true},
    {38698, DlgCustomizeProc, false, true},
};

// Starts at 0, the general page. It can name a tab that is disabled in the next dialog, so
// SelectFirst checks it before use.
uint32_t s_lastPage;  // the page shown last, for the program's run

// The message points at a local, so a receiver has to read the value during the broadcast and not
// keep the pointer.
void BroadcastCustomize(bool on) {
    uint32_t value = on ? 1 : 0;
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_MODE, &value, nullptr);
}

// Saving and restoring both choose the record here, so they agree: styles 0x1020 give 70, 0x20
// gives 69.
unsigned PrefOf(uint32_t styles) {
    return (styles & DLG_OPTIONS_STYLE_PREGAME) ? DLG_OPTIONS_PREF_PREGAME : DLG_OPTIONS_PREF_GAME;
}

void AddPages(uint32_t tabs, bool pregame) {
    for (uint32_t code = 0; code < DLG_OPTIONS_PAGES; ++code) {
        const PageRow& row = s_pages[code];
        // Only a game-only row outside the game is absent: with pregame set, pages 3 and 4 are,
        // pages 0 to 2 are not.
        const bool present = !(row.inGame && pregame);
        const char16_t* tab = TextBuildCodedId(row.tabText);
        if (row.inView) {
            CtlPageItem item{tab, VIEW_STYLES, int32_t(code), UiCtlViewProc, nullptr};
            uint32_t view = 0;
            FrameSendMsg(tabs, CTL_PAGE_MSG_ADD, &item, &view);
            if (!present) {
                FrameSendMsg(tabs, CTL_PAGE_MSG_DISABLE_TAB, reinterpret_cast<void*>(uintptr_t(code)), nullptr);
                continue;
            }
            const CtlViewPageSpec list{0, CtlFrameListProc, nullptr};
            CtlViewSetPage(view, &list);
            // The page sits two levels down: the tab's view holds a frame list as its page, and
            // the list holds row.proc as its item 0.
            CtlFrameListAddItem(CtlViewGetPage(view), 0, 0, row.proc, nullptr);
        } else {
            // An absent page keeps an empty slot under a disabled tab (the
            // page control makes no tab without a page); its own page, which
            // only the game serves, is not built.
            CtlPageItem item{tab, 0, int32_t(code), present ? row.proc : FrameDefProc, nullptr};
            FrameSendMsg(tabs, CTL_PAGE_MSG_ADD, &item, nullptr);
            if (!present)
                FrameSendMsg(tabs, CTL_PAGE_MSG_DISABLE_TAB, reinterpret_cast<void*>(uintptr_t(code)), nullptr);
        }
    }
}

void SelectFirst(uint32_t frame, uint32_t tabs, uint32_t styles) {
    if (styles & DLG_OPTIONS_STYLE_CUSTOMIZE) {
        FrameSendMsg(tabs, CTL_PAGE_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(DLG_OPTIONS_PAGE_CUSTOMIZE)),
                     nullptr);
        BroadcastCustomize(true);
        return;
    }
    uintptr_t enabled = 0;
    FrameSendMsg(tabs, CTL_PAGE_MSG_TAB_ENABLED, reinterpret_cast<void*>(uintptr_t(s_lastPage)), &enabled);
    // A remembered page 3 or 4 is disabled outside the game. The control then keeps the page it
    // already shows, no mode is broadcast, and s_lastPage stays for the next dialog in the game.
    if (!enabled)
        return;
    FrameSendMsg(tabs, CTL_PAGE_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(s_lastPage)), nullptr);
    BroadcastCustomize(s_lastPage == DLG_OPTIONS_PAGE_CUSTOMIZE);
    (void)frame;
}

// The place the user left it at, when one was kept: its left and top
// edges as distances from the parent's left and top.
void RestorePlacement(uint32_t frame, uint32_t styles) {
    PrefWindow record{};
    PrefGetWindow(PrefOf(styles), &record);
    if (record.flags != RECORD_FLAGS && record.flags != RECORD_FLAGS + 1)
        return;
    // The record: {flags, left, bottom, right, top}.
    const FramePlacement placement{RESTORE_ANCHORS, record.coords[0], record.coords[3], record.coords[2],
                                   record.coords[1]};
    FrameSetPlacement(frame, &placement);
}

// Frame y grows upward, but the record measures from the parent's top, so a taller parent keeps
// the same gap there. With parent height 768, y 150 and height 520, coords[1] is 768 - 150 - 520 =
// 98 for the top edge and coords[3] is 768 - 150 = 618 for the bottom edge.
void SavePlacement(uint32_t frame, uint32_t styles) {
    FramePoint position{};
    FrameSize size{}, parent{};
    uint32_t anchors = 0;
    FrameGetMetrics(frame, &position, &size, &parent, &anchors);
    const unsigned pref = PrefOf(styles);
    PrefWindow record{RECORD_FLAGS + (PrefIsWindowVisible(pref) ? 1u : 0u),
                      {position.x, parent.h - position.y - size.h, position.x + size.w, parent.h - position.y}};
    PrefSetWindow(pref, &record);
}

void Build(uint32_t frame, uint32_t styles) {
    const char16_t* build = TextBuildCoded(
        DLG_OPTIONS_TEXT_BUILD, {{TEXT_PARAM_NUM1, ProgramGetBuild()}, {TEXT_PARAM_STR1, ProgramGetAbbrev()}});
    if (uint32_t text =
            FrameCreate(frame, 0, DLG_OPTIONS_CHILD_BUILD, CtlTextProc, const_cast<char16_t*>(build), u"TxtBuild"))
        CtlSendValue75(text, BUILD_TEXT_EFFECTS);
    const uint32_t tabs =
        FrameCreate(frame, PAGES_STYLES, DLG_OPTIONS_CHILD_PAGES, UiCtlPageProc, nullptr, u"Pages");
    if (tabs) {
        AddPages(tabs, styles & DLG_OPTIONS_STYLE_PREGAME);
        SelectFirst(frame, tabs, styles);
    }
}

void Layout(uint32_t frame, const FrameMsgRectChanged* rc) {
    if (rc->clientWidth == 0 || rc->clientHeight == 0)
        return;
    FrameRectF margins{0, 0, rc->clientWidth, rc->clientHeight};
    // The build line goes first because placing it takes its height off the bottom of margins; the
    // tabs then get exactly the height that is left.
    if (uint32_t build = FrameGetChild(frame, DLG_OPTIONS_CHILD_BUILD))
        FramePlaceInMargins(build, PLACE_FLAGS, &margins, nullptr);
    if (uint32_t tabs = FrameGetChild(frame, DLG_OPTIONS_CHILD_PAGES)) {
        FrameMarginsParams params{PLACE_HEIGHT_GIVEN, 0, margins.y1 - margins.y0, 0, 0, 0, 0};
        FramePlaceInMargins(tabs, PLACE_FLAGS, &margins, &params);
    }
}

}  // namespace

int DlgOptionsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t frame = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        Build(frame, hdr->styles);
        // The place kept is restored at the first layout, once the UI root
        // has applied its form (whose place it replaces).
        *hdr->param = RESTORE_PENDING;
        return 0;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        if (n->childCode != DLG_OPTIONS_CHILD_PAGES || n->notifyId != CTL_PAGE_NOTIFY_SELECT)
            break;
        uintptr_t current = 0;
        FrameSendMsg(n->childId, CTL_PAGE_MSG_GET_CURRENT, nullptr, &current);
        // A dialog opened at the customisation page skips this, yet still broadcasts the mode
        // below when its tabs change.
        if (!(hdr->styles & DLG_OPTIONS_STYLE_CUSTOMIZE) && current < DLG_OPTIONS_PAGES)
            s_lastPage = uint32_t(current);
        BroadcastCustomize(uintptr_t(n->data) == DLG_OPTIONS_PAGE_CUSTOMIZE);
        return 0;
    }
    case FRAME_MSG_RECT_CHANGED:
        // The marker is cleared before restoring, so a rect change caused by the new placement
        // cannot restore a second time.
        if (*hdr->param == RESTORE_PENDING) {
            *hdr->param = 0;
            RestorePlacement(frame, hdr->styles);
        }
        Layout(frame, static_cast<const FrameMsgRectChanged*>(msg));
        return 0;
    case FRAME_MSG_MOVE_END:
    case FRAME_MSG_SIZE_END:
        SavePlacement(frame, hdr->styles);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
