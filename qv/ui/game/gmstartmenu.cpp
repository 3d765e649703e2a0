#include "qv/ui/game/gmstartmenu.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constkey.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmstartmenubase.h"

namespace gmstartmenu {

constexpr uint32_t SEPARATOR = START_MENU_ITEMS;
// Lowest first: the list stacks upward.
constexpr uint32_t s_order[] = {3, 12, 6, SEPARATOR, 16, 13, 14, 5, 4, SEPARATOR,
                                10, 11, 9, 8, SEPARATOR, 15, 2, 0, 7, 1};
constexpr uint32_t LIST_STYLES = 0x28;
constexpr uint32_t CHILD_STYLES = 0x300;
constexpr uint32_t ROW_ICON = 0, ROW_NAME = 2, ROW_KEY = 3;
constexpr uint32_t ICON_STYLES = 0x1800300, NAME_STYLES = 0x22300, KEY_STYLES = 0x24300;
constexpr uint32_t COLOR_ENABLED = 0xFFFFEAB8, COLOR_DISABLED = 0xFFA0A0A0;
constexpr float ICON_SIZE = 21, NAME_X = 28, KEY_COLUMN = 26;

// The list's children in their order, lowest first.
unsigned Children(uint32_t list, uint32_t* out) {
    unsigned count = 0, separators = 0;
    for (uint32_t place : s_order) {
        const uint32_t code = place == SEPARATOR ? START_MENU_SEPARATOR_CODE + separators++ : place;
        if (const uint32_t child = FrameGetChild(list, code))
            out[count++] = child;
    }
    return count;
}

float Width(uint32_t frame) {
    return frame ? FrameCalcSize(frame, {0, 0}).w : 0;
}

void CreateRow(uint32_t row, uint32_t item) {
    FrameCreate(row, ICON_STYLES, ROW_ICON, GmStartMenuIconProc, reinterpret_cast<void*>(uintptr_t(item)));
    uint32_t color = GmStartMenuIsItemEnabled(item) ? COLOR_ENABLED : COLOR_DISABLED;
    const uint32_t name = FrameCreate(row, NAME_STYLES, ROW_NAME, CtlTextProc,
                                      const_cast<char16_t*>(GmStartMenuGetItemName(item)));
    FrameSendMsg(name, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    uint32_t osKey = START_MENU_NO_OS_KEY;
    GmStartMenuGetItemKey(item, nullptr, &osKey);
    if (osKey < START_MENU_NO_OS_KEY) {
        const uint32_t key = FrameCreate(row, KEY_STYLES, ROW_KEY, CtlTextProc, nullptr);
        CtlTextSetText(key, ConstKeyGetName(osKey));
        if (color == COLOR_DISABLED)
            FrameSendMsg(key, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    }
}

}  // namespace gmstartmenu

int GmStartMenuProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->styles |= LIST_STYLES;
            break;
        case FRAME_MSG_CREATE: {
            uint32_t separators = 0;
            for (uint32_t place : s_order) {
                if (place == SEPARATOR)
                    FrameCreate(id, CHILD_STYLES, START_MENU_SEPARATOR_CODE + separators++, UiCtlSeparatorProc,
                                nullptr);
                else if (GmStartMenuIsItemShown(place))
                    FrameCreate(id, CHILD_STYLES, place, GmStartMenuItemProc, reinterpret_cast<void*>(uintptr_t(place)));
            }
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            uint32_t children[std::size(s_order)];
            FrameSize size{START_MENU_MIN_WIDTH, 0};
            for (unsigned i = 0, n = Children(id, children); i < n; ++i) {
                const FrameSize child = FrameCalcSize(children[i], {0, 0});
                size.w = std::max(size.w, child.w);
                size.h += child.h;
            }
            *measure->size = size;
            return 0;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            uint32_t children[std::size(s_order)];
            float y = 0;
            for (unsigned i = 0, n = Children(id, children); i < n; ++i) {
                const float h = FrameCalcSize(children[i], {0, 0}).h;
                FrameSetPosition(children[i], {0, y}, {changed->clientWidth, h});
                y += h;
            }
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* n = static_cast<const FrameMsgNotify*>(msg);
            if (n->childCode >= START_MENU_ITEMS)
                break;
            uint32_t item = n->childCode;
            if (n->notifyId == START_MENU_LIST_NOTIFY_ACTIVATE)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, &item, nullptr);
            else if (n->notifyId == START_MENU_LIST_NOTIFY_CLOSE)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_CLOSE, nullptr, nullptr);
            return 0;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

int GmStartMenuItemProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            const uintptr_t item = create ? reinterpret_cast<uintptr_t>(create->createParam) : START_MENU_ITEMS;
            ASSERT_TEXT(item < START_MENU_ITEMS, "m_item < START_MENU_ITEMS");
            CreateRow(id, uint32_t(item));
            FrameSetMouseFlags(id, FRAME_MOUSE_BUTTON0, 0);
            break;
        }
        case FRAME_MSG_MEASURE: {
            const float key = Width(FrameGetChild(id, ROW_KEY));
            const float name = Width(FrameGetChild(id, ROW_NAME));
            *static_cast<FrameMsgMeasure*>(msg)->size = {
                24 + name + 4 + (key <= KEY_COLUMN ? 30 : key + 8), START_MENU_ROW_HEIGHT};
            return 0;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            const float w = changed->clientWidth, h = changed->clientHeight;
            if (const uint32_t icon = FrameGetChild(id, ROW_ICON))
                FrameSetPosition(icon, {0, (h - ICON_SIZE) / 2}, {ICON_SIZE, ICON_SIZE});
            if (const uint32_t name = FrameGetChild(id, ROW_NAME))
                FrameSetPosition(name, {NAME_X, 0}, {Width(name), h});
            if (const uint32_t key = FrameGetChild(id, ROW_KEY)) {
                const float kw = Width(key);
                const float x = kw <= KEY_COLUMN ? w - 13 - kw / 2 : w - kw - 4;
                FrameSetPosition(key, {x, 0}, {kw, h});
            }
            break;
        }
        case FRAME_MSG_MOUSE_UP:
            if (static_cast<const FrameMsgMouse*>(msg)->button == 0)
                FrameNotifyParent(id, START_MENU_LIST_NOTIFY_ACTIVATE, nullptr, nullptr);
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace gmstartmenu {

constexpr uint32_t BAR_STYLES = 0x38000;
constexpr uint32_t BAR_CAPTION = 842;
constexpr uint32_t LIST_CODE = 0;
constexpr float BAR_WIDTH = 84, BAR_HEIGHT = 21, LIST_OVERLAP = 15;
constexpr uint32_t BAR_MSG_TOGGLE = 81;

void OpenList(uint32_t bar) {
    const uint32_t list = FrameCreate(bar, CHILD_STYLES, LIST_CODE, GmStartMenuProc, nullptr);
    if (!list)
        return;
    FramePoint pos{};
    FrameSize size{}, parent{};
    FrameGetMetrics(bar, &pos, &size, &parent, nullptr);
    const FrameSize own = FrameCalcSize(list, {0, 0});
    // Upward from a bar in the lower half, downward from one in the upper;
    // left-aligned from the left half, right-aligned from the right.
    const float y = parent.h / 2 >= pos.y + size.h / 2 ? size.h - LIST_OVERLAP : LIST_OVERLAP - own.h;
    const float x = pos.x + size.w / 2 <= parent.w / 2 ? 0 : size.w - own.w;
    FrameSetPosition(list, {x, y}, own);
}

void ToggleList(uint32_t bar) {
    if (const uint32_t list = FrameGetChild(bar, LIST_CODE))
        FrameDestroy(list);
    else
        OpenList(bar);
}

}  // namespace gmstartmenu

int GmStartMenuBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmstartmenu;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE: {
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            *base->styles |= BAR_STYLES;
            *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(BAR_CAPTION));
            *base->baseProc = UiCtlBtnProc;
            break;
        }
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = {BAR_WIDTH, BAR_HEIGHT};
            return 0;
        case FRAME_MSG_MOUSE_DOWN: {
            const int result = FrameDefProc(hdr, msg, out);
            if (static_cast<const FrameMsgMouse*>(msg)->button == 0)
                ToggleList(id);
            return result;
        }
        case BAR_MSG_TOGGLE:
            ToggleList(id);
            return 0;
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* n = static_cast<const FrameMsgNotify*>(msg);
            if (n->childCode != LIST_CODE)
                break;
            if (n->notifyId == START_MENU_LIST_NOTIFY_ACTIVATE && n->data) {
                uint32_t item = *static_cast<const uint32_t*>(n->data);
                // A listed but disabled entry does nothing and the list stays.
                if (item >= START_MENU_ITEMS || !GmStartMenuIsItemEnabled(item))
                    return 0;
                FrameNotifyParent(id, START_MENU_NOTIFY_ACTIVATE, &item, nullptr);
            } else if (n->notifyId != START_MENU_LIST_NOTIFY_CLOSE) {
                break;
            }
            if (const uint32_t list = FrameGetChild(id, LIST_CODE))
                FrameDestroy(list);
            return 0;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
