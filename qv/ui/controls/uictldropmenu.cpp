/*
 * Runs a drop-down menu built from a button child and a list child that exists only while the menu
 * is open. A press on the ready-made button flips its open flag and notifies the menu, which
 * creates the list and asks its own parent to fill it; entries and separators need that list to
 * exist. A click on an entry travels through the list to the menu, which reads the value kept in
 * the entry's user data, destroys the list and reports the value to the parent. When the list
 * goes, for whatever reason, the button is reset and latched until the next update message.
 */
#include "qv/ui/controls/uictldropmenu.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/frame/frame.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t MENU_BUTTON_STYLES = 0x80;
constexpr uint32_t MENU_LIST_STYLES = 0x4028;
constexpr uint32_t MENU_LIST_ANCHOR = 18;
// Kept in the button's user data from the list's destruction until the next FRAME_MSG_UPDATE; an
// open request in between is refused.
constexpr uint32_t MENU_LATCHED = 1;
constexpr uint32_t ENTRY_ICON_STYLES = 0x1300, ENTRY_TEXT_STYLES = 0xA0200, ENTRY_TEXT_FLAGS = 64;
constexpr uint32_t ENTRY_ICON_PLACEMENT = 0x86, ENTRY_TEXT_PLACEMENT = 0x60;
// The text fills the rest of the entry, but is measured at its own size: a
// list measured without limits would otherwise take the whole screen.
constexpr uint32_t ENTRY_TEXT_MEASURE = 0x86;
constexpr uint32_t ENTRY_SEPARATOR_CODE = 1, ENTRY_CODE = 0;
constexpr uint32_t ENTRY_ICON_MSG_LIT = 70;
constexpr uint32_t ENTRY_COLOR_DISABLED = 0xFFA0A0A0, ENTRY_COLOR_HOT = 0xFFFFEAB8, ENTRY_COLOR_NORMAL = 0xFFF0F0F0;

uint32_t MenuChild(uint32_t frameId, uint32_t code) {
    return FrameGetChild(frameId, code);
}

// Does nothing when the menu is closed. The button is not touched here: the list's destruction
// notification, handled in OnMenuChildNotify, resets it.
void CloseMenuList(uint32_t frameId) {
    if (const uint32_t list = MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_LIST))
        FrameDestroy(list);
}

// The filled list hangs below the menu's corner at the size its entries
// take; it follows them as their texts arrive.
void PlaceMenuList(uint32_t frameId) {
    const uint32_t list = MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_LIST);
    if (!list)
        return;
    // Measured without limits. With y upwards, a list of 120 x 90 goes to {0, -90}, so its upper
    // edge meets the menu's lower edge.
    const FrameSize size = FrameCalcSize(list, {0, 0});
    FramePoint position{};
    FrameSize placed{};
    FrameGetMetrics(list, &position, &placed, nullptr, nullptr);
    // Leaving early when nothing changed matters because the list's own size notification leads
    // back here; moving it each time could go round endlessly.
    if (placed.w == size.w && placed.h == size.h && position.x == 0 && position.y == -size.h)
        return;
    FrameSetPosition(list, {0, -size.h}, size);
}

void OpenMenuList(uint32_t frameId) {
    ASSERT_TEXT(!MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_LIST), "!FrameGetChild(thisFrame, CTL_LIST_ENTRIES)");
    const uint32_t list = FrameCreate(frameId, MENU_LIST_STYLES, UI_CTL_DROP_MENU_CHILD_LIST, CtlFrameListProc, nullptr);
    FrameSubclass(list, UiCtlTipProc, 0);
    FrameSetAnchoredPosition(list, {0, 0}, {0, 0}, MENU_LIST_ANCHOR);
    // The parent adds its entries during this call. The placing afterwards looks the list up
    // again, so it does nothing if the parent closed the menu meanwhile.
    FrameNotifyParent(frameId, UI_CTL_DROP_MENU_NOTIFY_FILL, nullptr, nullptr);
    PlaceMenuList(frameId);
}

// Sets the button's state without a notification coming back, as SetFlag does not tell the parent;
// opening or closing the list remains the caller's task.
void SetButtonOpen(uint32_t frameId, uintptr_t open) {
    FrameSendMsg(MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_BUTTON), UI_CTL_DROP_MENU_BTN_MSG_SET_OPEN,
                 reinterpret_cast<void*>(open), nullptr);
}

void OnMenuChildNotify(uint32_t frameId, const FrameMsgNotify& n) {
    const uint32_t button = MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_BUTTON);
    if (n.childCode == UI_CTL_DROP_MENU_CHILD_BUTTON) {
        if (n.notifyId == UI_CTL_DROP_MENU_BTN_NOTIFY_CLOSE) {
            CloseMenuList(frameId);
        } else if (n.notifyId == UI_CTL_DROP_MENU_BTN_NOTIFY_OPEN) {
            // A press that made the list go away can also reach the button and ask to open it
            // again. The latch turns that request down, and the button's flag, already flipped to
            // open, is put back to closed.
            if (FrameGetUserData(button) != MENU_LATCHED)
                OpenMenuList(frameId);
            else
                SetButtonOpen(frameId, 0);
        }
        return;
    }
    if (n.childCode != UI_CTL_DROP_MENU_CHILD_LIST)
        return;
    if (n.notifyId == FRAME_NOTIFY_SIZE) {
        PlaceMenuList(frameId);
    } else if (n.notifyId == FRAME_NOTIFY_DESTROYED) {
        // Every way of closing ends here. The latch is set first, then the update message is
        // requested that will lift it, and last the button is drawn closed.
        FrameSetUserData(button, MENU_LATCHED);
        FrameRegisterMsg(frameId, FRAME_MSG_UPDATE);
        SetButtonOpen(frameId, 0);
    } else if (n.notifyId == CTL_FRAMELIST_NOTIFY_ITEM) {
        // The list wraps the entry's notification in its own: n describes the list, while n.data
        // holds what the entry sent, including the entry's frame id.
        const auto* item = static_cast<const FrameMsgNotify*>(n.data);
        if (!item || item->notifyId != UI_CTL_DROP_MENU_ENTRY_NOTIFY_CLICKED)
            return;
        // The value has to be read before the list is closed, because that destroys the entry
        // holding it. The parent is told last, when the menu is already shut.
        const uint32_t value = FrameGetUserData(item->childId);
        CloseMenuList(frameId);
        FrameNotifyParent(frameId, UI_CTL_DROP_MENU_NOTIFY_CHOSEN, reinterpret_cast<void*>(uintptr_t(value)),
                          nullptr);
    }
}

// ---- the ready-made button ---------------------------------------------------

class CUiCtlDropMenuBtn : public CUiCtlInstance {
public:
    enum : uint32_t { FLAG_HOT = 0x1, FLAG_OPEN = 0x2 };

    void OnCreate(const FrameMsgCreate* msg) override {
        // The creation parameter is the starting value itself, cast to a pointer, not the address
        // of one.
        m_value = uint32_t(reinterpret_cast<uintptr_t>(msg->createParam));
        if (FrameTestStyles(m_frameId, UI_CTL_DROP_MENU_BTN_STYLE_TRANSPARENT))
            FrameSetMouseFlags(m_frameId, 0, 0xFFFFFFFF);
    }
    void OnMouseDown(const FrameMsgMouse* msg) override {
        if (msg->button != 0 || !msg->value)
            return;
        // The flag changes before the parent is told, since the menu may answer within the
        // notification by clearing it again. Nothing after the call relies on the flag.
        m_flags ^= FLAG_OPEN;
        FrameInvalidate(m_frameId);
        FrameNotifyParent(m_frameId,
                          (m_flags & FLAG_OPEN) ? UI_CTL_DROP_MENU_BTN_NOTIFY_OPEN : UI_CTL_DROP_MENU_BTN_NOTIFY_CLOSE,
                          nullptr, nullptr);
    }
    void OnMouseOver(uintptr_t entered) override { SetFlag(FLAG_HOT, entered != 0); }
    void OnMeasure(const FrameMsgMeasure* msg) override {
        // The button is square and takes the smallest of the three: with 40 x 18 available it is
        // no larger than 18 x 18.
        const float side = std::min({msg->availWidth, msg->availHeight, UI_CTL_DROP_MENU_BTN_SIDE});
        *msg->size = {side, side};
    }
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        // Background, face and hover are on layers 0, 1 and 2, matching mask bits 1, 2 and 4. The
        // button sends itself a draw message for each part, so a subclass can paint them
        // differently.
        const bool open = (m_flags & FLAG_OPEN) != 0;
        const FrameRectF& r = msg->clientRect;
        if ((msg->layers & 0x1) && !FrameTestStyles(m_frameId, UI_CTL_DROP_MENU_BTN_STYLE_TRANSPARENT))
            FrameSendDrawMsg(m_frameId, open ? UI_CTL_DROP_MENU_PART_BACK_OPEN : UI_CTL_DROP_MENU_PART_BACK_CLOSED, 0,
                             &r, 0, nullptr);
        if (msg->layers & 0x2)
            FrameSendDrawMsg(m_frameId, open ? UI_CTL_DROP_MENU_PART_FACE_OPEN : UI_CTL_DROP_MENU_PART_FACE_CLOSED,
                             m_value, &r, 1, nullptr);
        // The hover part shows only on a closed button, either under the mouse or when the hot
        // flag was set by message.
        if ((msg->layers & 0x4) && !open && ((m_flags & FLAG_HOT) || FrameIsMouseOver(m_frameId)))
            FrameSendDrawMsg(m_frameId, UI_CTL_DROP_MENU_PART_HOVER, 0, &r, 2, nullptr);
    }

    void SetFlag(uint32_t flag, bool on) {
        const uint32_t flags = on ? m_flags | flag : m_flags & ~flag;
        // An unchanged flag costs no redraw. Unlike a mouse press, a change made here sends the
        // parent no notification.
        if (flags == m_flags)
            return;
        m_flags = flags;
        FrameInvalidate(m_frameId);
    }
    void SetValue(uint32_t value) {
        if (value == m_value)
            return;
        m_value = value;
        FrameInvalidate(m_frameId);
    }

    uint32_t m_flags = 0;
    // Handed to the face part when it is drawn; the button itself gives it no meaning.
    uint32_t m_value = 0;
};

// ---- the default entry ---------------------------------------------------------

struct EntryParam {  // the entry record from its second word
    // Custom entry procedures receive a pointer to this structure as their creation parameter, so
    // the order of its fields must stay as it is.
    FrameProc entryProc;
    FrameProc iconProc;
    void* iconParam;
    const char16_t* codedText;
};

// The icon 2 in from the left, the text 4 after it, 2 clear of the right;
// placed (occupied null) or measured.
void ArrangeEntry(uint32_t frameId, FrameRectF margins, bool apply, FrameSize* occupied) {
    // One walk over the margins serves both placing and measuring, which keeps the measured size
    // in step with the real layout. When placing, occupied is null and is not used.
    auto inset = [&](float x, uint32_t edge) {
        if (apply)
            FrameMarginsInset(x, edge, &margins);
        else
            FrameMarginsConsume(x, edge, &margins, occupied);
    };
    // The order decides the positions, as each step shrinks what is left. In an entry 100 wide
    // with an icon 16 wide, the text runs from 22 to 98; without an icon it starts at 6, because
    // the gap of 4 is still taken.
    inset(2, FRAME_EDGE_LEFT);
    inset(2, FRAME_EDGE_RIGHT);
    if (const uint32_t icon = MenuChild(frameId, UI_CTL_DROP_MENU_ENTRY_CHILD_ICON)) {
        if (apply)
            FramePlaceInMargins(icon, ENTRY_ICON_PLACEMENT, &margins, nullptr);
        else
            FrameMarginsPlace(icon, ENTRY_ICON_PLACEMENT, &margins, occupied, nullptr);
    }
    inset(4, FRAME_EDGE_LEFT);
    if (const uint32_t text = MenuChild(frameId, UI_CTL_DROP_MENU_ENTRY_CHILD_TEXT)) {
        if (apply)
            FramePlaceInMargins(text, ENTRY_TEXT_PLACEMENT, &margins, nullptr);
        else
            FrameMarginsPlace(text, ENTRY_TEXT_MEASURE, &margins, occupied, nullptr);
    }
}

}  // namespace

void UiCtlDropMenuAddEntry(uint32_t frameId, const UiCtlDropMenuEntry* entry, bool disable) {
    const uint32_t list = MenuChild(frameId, UI_CTL_DROP_MENU_CHILD_LIST);
    // Entries can be added only while the menu is open, normally in answer to
    // UI_CTL_DROP_MENU_NOTIFY_FILL.
    ASSERT_TEXT(list, "listFrame");
    ASSERT_TEXT(entry, "entry");
    const FrameProc proc = entry->entryProc ? entry->entryProc : UiCtlDropMenuEntryProc;
    // This lives on the stack, so an entry procedure has to take what it needs while it handles
    // its creation.
    EntryParam param{entry->entryProc, entry->iconProc, entry->iconParam, entry->codedText};
    const uint32_t item = CtlFrameListAddItem(list, 0, ENTRY_CODE, proc, &param);
    // OnMenuChildNotify reads this back when the entry is clicked.
    FrameSetUserData(item, entry->value);
    if (disable)
        FrameEnable(item, 0);
    // Placed again after each entry, as the list's height, and with it the position below the
    // menu, has grown.
    PlaceMenuList(frameId);
}

int UiCtlDropMenuProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* param = static_cast<const UiCtlDropMenuParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "msg.createParam");
        FrameCreate(id, MENU_BUTTON_STYLES, UI_CTL_DROP_MENU_CHILD_BUTTON, param->buttonProc, param->buttonParam);
        break;
    }
    case FRAME_MSG_ENABLE: {
        const bool enabled = FrameIsEnabled(id);
        // A disabled menu must not keep an open list that could still be clicked.
        if (!enabled)
            CloseMenuList(id);
        FrameEnable(MenuChild(id, UI_CTL_DROP_MENU_CHILD_BUTTON), enabled);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY:
        OnMenuChildNotify(id, *static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_MEASURE: {
        // The menu is as large as its button; the list hangs outside and does not count.
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = FrameCalcSize(MenuChild(id, UI_CTL_DROP_MENU_CHILD_BUTTON), {measure->availWidth,
                                                                               measure->availHeight});
        break;
    }
    case FRAME_MSG_UPDATE:
        // The latch lasts until the first update after the list closed. Unregistering then makes
        // this a single call and not one for every update.
        FrameSetUserData(MenuChild(id, UI_CTL_DROP_MENU_CHILD_BUTTON), 0);
        FrameUnregisterMsg(id, FRAME_MSG_UPDATE);
        break;
    case UI_CTL_DROP_MENU_MSG_ADD_ENTRY:
    case UI_CTL_DROP_MENU_MSG_ADD_DISABLED:
        UiCtlDropMenuAddEntry(id, static_cast<const UiCtlDropMenuEntry*>(msg),
                              hdr->msgId == UI_CTL_DROP_MENU_MSG_ADD_DISABLED);
        break;
    case UI_CTL_DROP_MENU_MSG_ADD_SEPARATOR: {
        const uint32_t list = MenuChild(id, UI_CTL_DROP_MENU_CHILD_LIST);
        ASSERT_TEXT(list, "listFrame");
        // Here out carries input: it may point to a procedure for the separator. With no pointer,
        // or a null procedure behind it, UiCtlSeparatorProc is used.
        const FrameProc proc = out ? *static_cast<FrameProc*>(out) : nullptr;
        CtlFrameListAddItem(list, 0, ENTRY_SEPARATOR_CODE, proc ? proc : UiCtlSeparatorProc, nullptr);
        PlaceMenuList(id);
        break;
    }
    case UI_CTL_DROP_MENU_MSG_GET_BUTTON:
        ASSERT_TEXT(out, "buttonFrameId");
        *static_cast<uint32_t*>(out) = MenuChild(id, UI_CTL_DROP_MENU_CHILD_BUTTON);
        break;
    case UI_CTL_DROP_MENU_MSG_REFILL:
        // Fills an open menu again while keeping the list frame, so the button stays open and no
        // latch is set. A closed menu ignores this, as it is filled on opening anyway.
        if (const uint32_t list = MenuChild(id, UI_CTL_DROP_MENU_CHILD_LIST)) {
            FrameSendMsg(list, FRAME_MSG_EX, nullptr, nullptr);
            FrameNotifyParent(id, UI_CTL_DROP_MENU_NOTIFY_FILL, nullptr, nullptr);
            PlaceMenuList(id);
        }
        break;
    case UI_CTL_DROP_MENU_MSG_SET_VALUE:
        FrameSendMsg(MenuChild(id, UI_CTL_DROP_MENU_CHILD_BUTTON), UI_CTL_DROP_MENU_BTN_MSG_SET_VALUE, msg, nullptr);
        break;
    default:
        break;
    }
    return 0;
}

int UiCtlDropMenuBtnProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case UI_CTL_DROP_MENU_BTN_MSG_SET_HOT:
    case UI_CTL_DROP_MENU_BTN_MSG_SET_VALUE:
    case UI_CTL_DROP_MENU_BTN_MSG_SET_OPEN: {
        // These messages work on the instance directly, so they may be sent only while the button
        // has one. The value is the message pointer itself, and for the two flags anything but 0
        // means on.
        auto* self = static_cast<CUiCtlDropMenuBtn*>(UiCtlInstanceGet(hdr));
        const auto value = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (hdr->msgId == UI_CTL_DROP_MENU_BTN_MSG_SET_VALUE)
            self->SetValue(value);
        else
            self->SetFlag(hdr->msgId == UI_CTL_DROP_MENU_BTN_MSG_SET_HOT ? CUiCtlDropMenuBtn::FLAG_HOT
                                                                          : CUiCtlDropMenuBtn::FLAG_OPEN,
                          value != 0);
        return 0;
    }
    default:
        break;
    }
    return UiCtlInstanceProc<CUiCtlDropMenuBtn>(hdr, msg, out);
}

// Brings the text colour, the icon and the background in line with the frame's present state. It
// reads that state itself, so callers need not pass what changed.
void UiCtlDropMenuEntryRefresh(uint32_t frameId) {
    const bool enabled = FrameIsEnabled(frameId);
    const bool lit = enabled && FrameIsMouseOver(frameId);
    if (const uint32_t text = MenuChild(frameId, UI_CTL_DROP_MENU_ENTRY_CHILD_TEXT)) {
        // Disabled outranks the mouse: a disabled entry stays grey while the pointer is over it,
        // and its icon is told it is not lit.
        uint32_t color = !enabled ? ENTRY_COLOR_DISABLED : lit ? ENTRY_COLOR_HOT : ENTRY_COLOR_NORMAL;
        FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    }
    if (const uint32_t icon = MenuChild(frameId, UI_CTL_DROP_MENU_ENTRY_CHILD_ICON))
        FrameSendMsg(icon, ENTRY_ICON_MSG_LIT, reinterpret_cast<void*>(uintptr_t(lit ? 1 : 0)), nullptr);
    FrameInvalidate(frameId);
}

int UiCtlDropMenuEntryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* param = static_cast<const EntryParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "msg.createParam");
        // Icon and text are both optional; the layout and the refresh look each child up and skip
        // one that is absent.
        if (param->iconProc)
            FrameCreate(id, ENTRY_ICON_STYLES, UI_CTL_DROP_MENU_ENTRY_CHILD_ICON, param->iconProc, param->iconParam);
        if (param->codedText) {
            const uint32_t text = FrameCreate(id, ENTRY_TEXT_STYLES, UI_CTL_DROP_MENU_ENTRY_CHILD_TEXT, CtlTextProc,
                                              const_cast<char16_t*>(param->codedText));
            CtlSendValue75(text, ENTRY_TEXT_FLAGS);
        }
        // This comes after the children are made, since it sends the first colour to the text and
        // the lit state to the icon.
        UiCtlDropMenuEntryRefresh(id);
        break;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 0x1)
            UiArtAddSelectionBorder(id, &rebuild->clientRect, 0, FrameIsMouseOver(id), false, 0);
        break;
    }
    case FRAME_MSG_ENABLE:
    case FRAME_MSG_MOUSE_OVER: {
        // The default handling goes first, and its result is kept for the return while the refresh
        // reads the new state.
        const int result = FrameDefProc(hdr, msg, out);
        UiCtlDropMenuEntryRefresh(id);
        return result;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = {0, 2, 0, 2};
        return 0;
    case FRAME_MSG_MOUSE_UP: {
        const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
        // The click counts on release of button 0. The notification goes to the list, which passes
        // it on to the menu.
        if (mouse->button == 0 && mouse->value)
            FrameNotifyParent(id, UI_CTL_DROP_MENU_ENTRY_NOTIFY_CLICKED, nullptr, nullptr);
        break;
    }
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        // The client size already excludes the 2 above and below from the insets, so the layout
        // takes only horizontal margins.
        ArrangeEntry(id, {0, 0, changed->clientWidth, changed->clientHeight}, true, nullptr);
        break;
    }
    case FRAME_MSG_MEASURE: {
        const int result = FrameDefProc(hdr, msg, out);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        FrameSize occupied{0, 0};
        // The size written by the default handling is replaced by what the margins, icon and text
        // occupy.
        ArrangeEntry(id, {0, 0, measure->availWidth, measure->availHeight}, false, &occupied);
        *measure->size = occupied;
        return result;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
