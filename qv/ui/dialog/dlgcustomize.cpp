/*
 * Builds and runs a page that edits window preferences, plus the scrolled list of boxes inside it.
 * On creation the page sends out a query, fills its list from the answer, records each window's
 * present preference and creates one handle per window under the answering frame. Clicks and boxes
 * only write preferences; the resulting PREF_MSG_WINDOW then updates the buttons and check marks,
 * so changes made by the handles or elsewhere take the same path. The page's state hangs on its
 * frame's param slot from create to destroy, while the list keeps none and finds its boxes by
 * child code.
 */
#include "qv/ui/dialog/dlgcustomize.h"

#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t CUSTOMIZE_BUTTON_STYLES = uint32_t(UI_CTL_BTN_STYLE_FRAMED) | FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t CUSTOMIZE_TEXT_STYLES = FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t CUSTOMIZE_VIEW_STYLES = 0x20000;  // the bar along the right
constexpr uint32_t CUSTOMIZE_BOX_STYLES =
    uint32_t(CTLBTN_STYLE_CHECKBOX) | FRAME_STYLE_PARENT_SIZE | FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t CUSTOMIZE_HANDLE_STYLES = FRAME_STYLE_HIDDEN;  // shown by the customisation mode
constexpr int32_t CUSTOMIZE_HEADER_STYLE = 8;
constexpr uint32_t CUSTOMIZE_TEXT_RESET = 41930, CUSTOMIZE_TEXT_UNDO = 41982, CUSTOMIZE_TEXT_MOVE = 758,
                   CUSTOMIZE_TEXT_HIDE = 760, CUSTOMIZE_TEXT_HEADER = 38704;
constexpr uint32_t CUSTOMIZE_TEXT_LITERAL = 8;  // "%str1%"
// The right column's full width, used by the two texts, and the narrower width of the two buttons
// in it.
constexpr float CUSTOMIZE_COLUMN = 210, CUSTOMIZE_BUTTON_WIDTH = 140;

struct CustomizeEntry {
    // The window's child code in the answering view, passed on to its handle.
    uint32_t code;
    unsigned pref;
    PrefWindow opened;  // as it was when the page opened
};

// Allocated in the page's create message and deleted in its destroy message; the frame's param
// slot holds the only lasting pointer to it.
struct CustomizePage {
    uint32_t frameId = 0;
    // Handle n gets child code firstCode + n, so with 100 and three entries the handles are 100,
    // 101 and 102.
    uint32_t firstCode = 0;
    std::vector<CustomizeEntry> entries;
};

// Messages that need the record come here, and the assert catches one that arrives before create
// has filled the slot or after destroy has cleared it.
CustomizePage* CustomizeFetch(const FrameMsgHdr* hdr) {
    auto* page = reinterpret_cast<CustomizePage*>(*hdr->param);
    ASSERT_TEXT(page, "ptr");
    return page;
}

// False for a page without entries, which is what leaves Reset disabled when nobody answers the
// query.
bool CustomizeAnyNotDefault(const CustomizePage& page) {
    return std::any_of(page.entries.begin(), page.entries.end(),
                       [](const CustomizeEntry& e) { return !PrefIsWindowDefault(e.pref); });
}

// Compares the stored preferences with the opening records instead of tracking edits, so a window
// moved away and back again counts as unchanged.
bool CustomizeAnyChanged(const CustomizePage& page) {
    return std::any_of(page.entries.begin(), page.entries.end(), [](const CustomizeEntry& e) {
        PrefWindow now{};
        PrefGetWindow(e.pref, &now);
        return !PrefWindowEqual(now, e.opened);
    });
}

void CustomizeBuild(CustomizePage* page) {
    const uint32_t id = page->frameId;
    // A local record: the list gets a pointer to it and reads it only in its create message. What
    // the page needs later is copied into its entries.
    UiMsgCustomizeQuery query{};
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_QUERY, &query, nullptr);
    FrameCreate(id, CUSTOMIZE_BUTTON_STYLES, DLG_CUSTOMIZE_CHILD_RESET, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(CUSTOMIZE_TEXT_RESET)), u"ResetAll");
    const uint32_t undo = FrameCreate(id, CUSTOMIZE_BUTTON_STYLES, DLG_CUSTOMIZE_CHILD_UNDO, UiCtlBtnProc,
                                      const_cast<char16_t*>(TextBuildCodedId(CUSTOMIZE_TEXT_UNDO)), u"Undo");
    // Nothing can differ from the opening records yet, so Undo starts disabled without a
    // comparison.
    FrameEnable(undo, 0);
    FrameCreate(id, CUSTOMIZE_TEXT_STYLES, DLG_CUSTOMIZE_CHILD_MOVE_TEXT, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(CUSTOMIZE_TEXT_MOVE)), u"MoveText");
    FrameCreate(id, CUSTOMIZE_TEXT_STYLES, DLG_CUSTOMIZE_CHILD_HIDE_TEXT, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(CUSTOMIZE_TEXT_HIDE)), u"HideText");
    if (const uint32_t header = FrameCreate(id, CUSTOMIZE_TEXT_STYLES, DLG_CUSTOMIZE_CHILD_HEADER, CtlTextProc,
                                            const_cast<char16_t*>(TextBuildCodedId(CUSTOMIZE_TEXT_HEADER)),
                                            u"HeaderText"))
        FrameSetTextStyle(header, CUSTOMIZE_HEADER_STYLE);
    if (const uint32_t view = FrameCreate(id, CUSTOMIZE_VIEW_STYLES, DLG_CUSTOMIZE_CHILD_LIST, UiCtlViewProc,
                                          nullptr, u"Windows")) {
        FrameSubclass(view, UiCtlBackgroundProc, 0);
        const CtlViewPageSpec list{0, DlgCustomizeListProc, &query};
        CtlViewSetPage(view, &list);
    }
    page->firstCode = query.firstCode;
    // The opening records are taken before any handle exists, so no move made with a handle can
    // slip into what Undo restores. Every window gets an entry here, including those flagged to
    // have no box.
    for (uint32_t i = 0; i < query.count; ++i) {
        CustomizeEntry entry{query.codes[i], query.prefs[i], {}};
        PrefGetWindow(entry.pref, &entry.opened);
        page->entries.push_back(entry);
    }
    for (uint32_t n = 0; n < page->entries.size(); ++n) {
        // The handles are children of the view's frame, not of this page, so destroying the page
        // does not remove them by itself; the close broadcast in DlgCustomizeProc is needed for
        // that.
        UiCtlPlaceCreate create{page->entries[n].code, page->entries[n].pref};
        FrameCreate(query.parent, CUSTOMIZE_HANDLE_STYLES, page->firstCode + n, UiCtlPlaceProc, &create);
    }
    if (!CustomizeAnyNotDefault(*page))
        FrameEnable(FrameGetChild(id, DLG_CUSTOMIZE_CHILD_RESET), 0);
    // Registered last, when the entries and both buttons that CustomizeWindowChanged works on are
    // in place.
    FrameRegisterMsg(id, PREF_MSG_WINDOW);
}

// The header across the top; a right column holding the two texts and the
// two buttons, each followed by a font height; the list to its left.
void CustomizeLayout(uint32_t id, const FrameMsgRectChanged* rc) {
    // Heights are measured from the bottom edge, so the layout starts at h and subtracts as it
    // goes down.
    const float w = rc->clientWidth, h = rc->clientHeight, f = FrameGetFontHeight(id);
    float top = h;
    if (const uint32_t header = FrameGetChild(id, DLG_CUSTOMIZE_CHILD_HEADER)) {
        const float hh = FrameCalcSize(header, {w, 0}).h;
        FrameSetPosition(header, {0, top - hh}, {w, hh});
        top -= hh;
    }
    top -= f / 2;
    // At a width of 600 the column starts at 390 and is 210 wide. At 150 it starts at 0 and takes
    // all 150, which leaves the list a width of 0 through the clamp below.
    const float column = std::max(0.0f, w - CUSTOMIZE_COLUMN), columnWidth = w - column;
    float y = top;
    // This is the order from top to bottom, which differs from the order of the codes. A missing
    // child is skipped along with its gap.
    for (uint32_t code : {DLG_CUSTOMIZE_CHILD_MOVE_TEXT, DLG_CUSTOMIZE_CHILD_HIDE_TEXT, DLG_CUSTOMIZE_CHILD_RESET,
                          DLG_CUSTOMIZE_CHILD_UNDO}) {
        const uint32_t child = FrameGetChild(id, code);
        if (!child)
            continue;
        // Relies on the two buttons having the lowest codes, 0 and 1; a new child numbered below
        // them or between them would be laid out as a button.
        const float width = code <= DLG_CUSTOMIZE_CHILD_UNDO ? CUSTOMIZE_BUTTON_WIDTH : columnWidth;
        const float ch = FrameCalcSize(child, {width, 0}).h;
        FrameSetPosition(child, {column, y - ch}, {width, ch});
        y -= ch + f;
    }
    if (const uint32_t list = FrameGetChild(id, DLG_CUSTOMIZE_CHILD_LIST))
        FrameSetPosition(list, {0, 0}, {std::max(0.0f, column - f / 2), std::max(0.0f, top)});
}

void CustomizeNotify(CustomizePage* page, const FrameMsgNotify* n) {
    if (n->notifyId != CTLBTN_NOTIFY_CLICKED)
        return;
    if (n->childCode == DLG_CUSTOMIZE_CHILD_RESET) {
        // Counts down with an unsigned index: the test comes before the decrement, so three
        // entries give 2, 1, 0 and an empty page ends at once without wrapping.
        for (size_t i = page->entries.size(); i-- > 0;)
            PrefResetWindow(page->entries[i].pref);
        // Disabled only after the loop, because the preference changes made in it can send
        // PREF_MSG_WINDOW, whose handler enables the button again while some window is still off
        // its default. The same order matters for Undo.
        FrameEnable(n->childId, 0);
    } else if (n->childCode == DLG_CUSTOMIZE_CHILD_UNDO) {
        // The opening records are kept after an undo, so later changes, a Reset All included, can
        // be undone to the same state.
        for (const CustomizeEntry& e : page->entries)
            PrefSetWindow(e.pref, &e.opened);
        FrameEnable(n->childId, 0);
    }
}

// Only ever enables the buttons; disabling them is left to the build and to the clicks in
// CustomizeNotify.
void CustomizeWindowChanged(const CustomizePage& page, const UiMsgPrefWindow* changed) {
    // The message comes for any window preference, so those that this page does not list are
    // dropped first.
    if (std::none_of(page.entries.begin(), page.entries.end(),
                     [&](const CustomizeEntry& e) { return e.pref == changed->id; }))
        return;
    if (CustomizeAnyNotDefault(page))
        FrameEnable(FrameGetChild(page.frameId, DLG_CUSTOMIZE_CHILD_RESET), 1);
    if (CustomizeAnyChanged(page))
        FrameEnable(FrameGetChild(page.frameId, DLG_CUSTOMIZE_CHILD_UNDO), 1);
}

// ---- the list of boxes

void CustomizeListBuild(uint32_t id, const UiMsgCustomizeQuery* query) {
    for (uint32_t i = 0; i < query->count; ++i) {
        // A window that the view does not have at present gets no box, though its entry and handle
        // are still made by CustomizeBuild.
        const uint32_t window = FrameGetChild(query->parent, query->codes[i]);
        if (!window || (query->flags[i] & DLG_CUSTOMIZE_FLAG_NO_BOX))
            continue;
        const uint32_t code = query->prefs[i];
        // Boxes are keyed by preference, so two boxed windows sharing one preference would collide
        // here.
        ASSERT_TEXT(!FrameGetChild(id, code), "!FrameGetChild(frameId, childCode)");
        const char16_t* title = FrameGetTitle(window);
        const char16_t* coded = *title ? TextBuildCoded(CUSTOMIZE_TEXT_LITERAL, {{TEXT_PARAM_STR1, title}}) : nullptr;
        const uint32_t box = FrameCreate(id, CUSTOMIZE_BOX_STYLES, code, UiCtlBtnProc, const_cast<char16_t*>(coded));
        // The check state travels in the message pointer itself, not behind it. Later changes
        // arrive through the registration below.
        FrameSendMsg(box, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(PrefIsWindowVisible(code))),
                     nullptr);
    }
    FrameRegisterMsg(id, PREF_MSG_WINDOW);
}

template <class F>
void CustomizeEachBox(uint32_t id, F&& f) {
    // The next box is looked up from the current one, so the callback must not destroy the box it
    // is given.
    for (uint32_t box = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0); box;
         box = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, box))
        f(box);
}

}  // namespace

int DlgCustomizeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        auto* page = new CustomizePage;
        // The slot is set before the build, so that a message reaching the page while its children
        // are being created can already fetch the record.
        page->frameId = hdr->frameId;
        *hdr->param = reinterpret_cast<uintptr_t>(page);
        CustomizeBuild(page);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        // Goes out while the record still exists, so a message that comes back to this frame
        // during the broadcast can still be handled.
        FrameBroadcastMsg(UI_MSG_CUSTOMIZE_CLOSE, nullptr, nullptr);
        delete CustomizeFetch(hdr);
        *hdr->param = 0;
        return 0;
    case FRAME_MSG_CHILD_NOTIFY:
        CustomizeNotify(CustomizeFetch(hdr), static_cast<const FrameMsgNotify*>(msg));
        return 0;
    case FRAME_MSG_RECT_CHANGED:
        CustomizeLayout(hdr->frameId, static_cast<const FrameMsgRectChanged*>(msg));
        return 0;
    case PREF_MSG_WINDOW:
        CustomizeWindowChanged(*CustomizeFetch(hdr), static_cast<const UiMsgPrefWindow*>(msg));
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int DlgCustomizeListProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* query = static_cast<const UiMsgCustomizeQuery*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(query, "data.createParam");
        CustomizeListBuild(id, query);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        if (n->notifyId == CTLBTN_NOTIFY_CHECKED || n->notifyId == CTLBTN_NOTIFY_UNCHECKED) {
            // The box's child code is the preference index, so no lookup is needed.
            PrefSetWindowVisible(n->childCode, n->notifyId == CTLBTN_NOTIFY_CHECKED);
            return 0;
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED: {
        const float w = static_cast<const FrameMsgRectChanged*>(msg)->clientWidth;
        // Boxes are stacked from the top edge down in creation order, each as wide as the list.
        float y = static_cast<const FrameMsgRectChanged*>(msg)->clientHeight;
        CustomizeEachBox(id, [&](uint32_t box) {
            const float bh = FrameCalcSize(box, {w, 0}).h;
            FrameSetPosition(box, {0, y - bh}, {w, bh});
            y -= bh;
        });
        return 0;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        // Width is the widest box and height the sum: boxes of 80 by 20 and 120 by 20 measure 120
        // by 40. An empty list measures 0 by 0.
        FrameSize size{};
        CustomizeEachBox(id, [&](uint32_t box) {
            const FrameSize s = FrameCalcSize(box, {0, 0});
            size.w = std::max(size.w, s.w);
            size.h += s.h;
        });
        *measure->size = size;
        return 0;
    }
    case PREF_MSG_WINDOW: {
        const auto* changed = static_cast<const UiMsgPrefWindow*>(msg);
        // The id is also used as a child code, so it is checked against the preference range
        // first. A window without a box finds no child and is ignored; otherwise bit 0 of the
        // flags becomes the check mark.
        if (changed->id < PREF_WINDOWS)
            if (const uint32_t box = FrameGetChild(id, changed->id))
                FrameSendMsg(box, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(changed->window->flags & 1)),
                             nullptr);
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
