// The input-method candidate and reading windows (see ctlimecand.h).
//
// The candidate window lays its children out from the right edge: the page
// text, the next and previous buttons and the scroll bar (those shown),
// then the slots in the room left, stacked from the top in a vertical list
// or in a row from the left in a horizontal one. A skin changes children
// and spacing through CtlImeCandMetrics, asked for anew each time.
//
// What a slot, button or scroll bar does is handed on, never acted on
// here: the device window gets the input method's requests (select a
// candidate, close the list, make a candidate the page start), the platform
// gets Page Up and Page Down keys, and the input method's next record
// shows the outcome.
#include "engine/controls/ctlimecand.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/controls/ctlscroll.h"
#include "engine/controls/ctltextsel.h"
#include "engine/gr/gr.h"

namespace {

constexpr uint32_t BUTTON_STYLES = CTLBTN_STYLE_NO_ELEMENT;
constexpr uint32_t SLOT_STYLES = 0x4300;
constexpr uint32_t SCROLL_STYLES = 0;
constexpr uint32_t PAGE_TEXT_STYLES = CTLTEXT_STYLE_NO_WORD_WRAP | CTLTEXT_STYLE_BOTTOM;
constexpr uint32_t BACKGROUND_COLOR = 0x80000000u;
constexpr uint32_t HIGHLIGHT_COLOR = 0xc8c83232u;
// Also the upper limit for a position in ScrollTo.
constexpr uint32_t NO_SELECTION = 0xffffffffu;
constexpr uint32_t TEXT_LAYER_BIT = 1u << 6;
constexpr unsigned HIGHLIGHT_LAYER = 4;

// Device window operations (GrDeviceWindowCommand) on candidate list 0.
constexpr unsigned WINDOW_CLOSE_CANDIDATES = 2;
// The candidate passed along is counted from the start of the whole list, not from the page, which
// is why OnChildNotify adds pageStart to the slot number.
constexpr unsigned WINDOW_SELECT_CANDIDATE = 3;
constexpr unsigned WINDOW_SELECT_PAGE_START = 4;

// The children at the right edge, right to left.
constexpr uint32_t EDGE_CHILDREN[] = {CTL_IMECAND_CHILD_PAGE_TEXT, CTL_IMECAND_CHILD_PAGE_NEXT,
                                      CTL_IMECAND_CHILD_PAGE_PREV, CTL_IMECAND_CHILD_SCROLL};

// Fills in defaults and then lets the window's message handlers overwrite them; whatever they
// leave alone keeps its default. The initialiser is positional, so it must follow the field order
// of CtlImeCandMetrics. The message runs other handlers, so CreateChildren and Update check that
// the frame still exists afterwards.
CtlImeCandMetrics Metrics(uint32_t frameId) {
    CtlImeCandMetrics metrics{CtlImeCandNextProc, CtlImeCandPrevProc, CtlImeCandItemProc,
                              CtlScrollProc,      CtlTextProc,        2.0f,
                              0.0f,               6.0f,               16.0f,
                              60.0f,              24.0f};
    FrameSendMsg(frameId, CTL_IMECAND_MSG_METRICS, nullptr, &metrics);
    return metrics;
}

// The space left between an edge child and whatever comes to its left. Layout and Measure both use
// it, so the measured width matches the placement; the next button has none.
float Gap(const CtlImeCandMetrics& m, uint32_t code) {
    switch (code) {
    case CTL_IMECAND_CHILD_PAGE_TEXT: return m.pageTextGap;
    case CTL_IMECAND_CHILD_PAGE_PREV: return m.prevGap;
    case CTL_IMECAND_CHILD_SCROLL: return m.scrollGap;
    default: return 0;
    }
}

// Gives 0 both for a child that does not exist and for a hidden one, so layout and measuring skip
// the two alike.
uint32_t ShownChild(uint32_t frameId, uint32_t code) {
    uint32_t child = FrameGetChild(frameId, code);
    return child && FrameIsShown(child) ? child : 0;
}

// Carries a number in the message pointer itself; there is no object behind it.
void* Word(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// The next terminated string of the record, cut at its end; the reader
// stays at the end once the data runs out.
std::u16string NextString(CByteReader* reader) {
    std::u16string s;
    // A character needs two bytes, so a single odd byte at the end is left unread. Running out of
    // data gives an empty string, just like an empty entry.
    while (reader->Remaining() >= 2) {
        char16_t c = char16_t(reader->U16());
        if (!c)
            break;
        s.push_back(c);
    }
    return s;
}

// A page size from the input method, held to the slots there are.
uint32_t BoundPageSize(uint32_t size, const char* name) {
    // The slot loop and the page text both work from the bounded value, so the page count they
    // show fits the slots on screen.
    if (size <= CTL_IMECAND_SLOTS)
        return size;
    LogMsg(2, "ImeCand: %s %u above %u slots, cut", name, size, CTL_IMECAND_SLOTS);
    return CTL_IMECAND_SLOTS;
}

// The window's state is what the last record said: where the page starts, which slot is
// highlighted and the direction. Update writes it, Layout and Measure read the direction, and the
// notification handlers turn slots and scroll steps into candidates by way of pageStart.
struct ImeCand : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    // The index in the whole list of the candidate in slot 0. It changes only with a new record,
    // not when a scroll or paging request is sent.
    uint32_t pageStart = 0;
    // A slot number within the page, not a candidate index; -1 when no slot is highlighted.
    int32_t highlighted = -1;
    uint32_t vertical = 0;

    void CreateChildren(uint32_t id) {
        // The child procedures are read here only. A skin that changes them later does not affect
        // children already created, while gaps and widths are asked for again on each use.
        CtlImeCandMetrics m = Metrics(id);
        if (!FrameIsValid(id))
            return;
        FrameCreate(id, BUTTON_STYLES, CTL_IMECAND_CHILD_PAGE_NEXT, m.nextProc, nullptr);
        FrameCreate(id, BUTTON_STYLES, CTL_IMECAND_CHILD_PAGE_PREV, m.prevProc, nullptr);
        // The slots are created once, up to but not including the TERM code; Update then shows,
        // hides and fills them for each record.
        for (uint32_t code = CTL_IMECAND_CHILD_CANDIDATE_FIRST;
             code < CTL_IMECAND_CHILD_CANDIDATE_TERM; ++code)
            FrameCreate(id, SLOT_STYLES, code, m.itemProc, nullptr);
        FrameCreate(id, SCROLL_STYLES, CTL_IMECAND_CHILD_SCROLL, m.scrollProc, nullptr);
        FrameCreate(id, PAGE_TEXT_STYLES, CTL_IMECAND_CHILD_PAGE_TEXT, m.pageTextProc, nullptr);
    }

    // Applies a record in steps: the slots, the edge controls, the page text, the highlight, and
    // last the stored state. The messages sent on the way may end the window, hence the repeated
    // FrameIsValid checks before going on with id and the members.
    void Update(uint32_t id, const FrameMsgImeCandidates* record) {
        ASSERT_TEXT(record, "candidates");
        const uint32_t* w = record->words;
        const uint32_t listVertical = w[CTL_IMECAND_WORD_VERTICAL];
        const uint32_t count = w[CTL_IMECAND_WORD_COUNT];
        const uint32_t selected = w[CTL_IMECAND_WORD_SELECTED];
        const uint32_t start = w[CTL_IMECAND_WORD_PAGE_START];
        const uint32_t pageSize = BoundPageSize(w[CTL_IMECAND_WORD_PAGE_SIZE], "pageSize");
        const uint32_t curPageSize =
            BoundPageSize(w[CTL_IMECAND_WORD_CUR_PAGE_SIZE], "curPageSize");
        const bool anySelected = selected != NO_SELECTION;
        CtlImeCandMetrics m = Metrics(id);
        if (!FrameIsValid(id))
            return;

        // Without data the reader gets length 0, so the slots receive empty strings and nothing is
        // read through the null pointer.
        CByteReader strings(record->data, record->data ? w[CTL_IMECAND_WORD_DATA_BYTES] : 0);
        CtlTextSelNumber number{0, listVertical ? m.verticalLabelWidth : m.horizontalLabelWidth};
        uint32_t label = w[CTL_IMECAND_WORD_FIRST_LABEL];
        // The label advances in the loop header, so it keeps step with the slot number even when
        // an iteration is cut short by continue.
        for (uint32_t k = 0; k < CTL_IMECAND_SLOTS; ++k, ++label) {
            uint32_t slot = FrameGetChild(id, CTL_IMECAND_CHILD_CANDIDATE_FIRST + k);
            if (!slot)
                continue;
            // With a page size of 5 and 3 candidates on the current page, slots 0 to 2 get text,
            // slots 3 and 4 stay visible but disabled and empty, and the rest are hidden. The last
            // page thus keeps its size.
            FrameShow(slot, k < pageSize);
            if (k >= pageSize)
                continue;
            FrameEnable(slot, k < curPageSize);
            FrameSendMsg(slot, CTLTEXTSEL_MSG_SET_SELECTABLE, Word(anySelected), nullptr);
            // The tenth label is shown as the single digit 0: starting from label 1, ten slots
            // read 1 to 9 and then 0.
            number.number = int32_t(label == 10 ? 0 : label);
            FrameSendMsg(slot, CTLTEXTSEL_MSG_SET_NUMBER, &number, nullptr);
            if (k < curPageSize) {
                std::u16string text = NextString(&strings);
                FrameSendMsg(slot, CTLTEXTSEL_MSG_SET_PLAIN, text.data(), nullptr);
            } else {
                FrameSendMsg(slot, CTLTEXTSEL_MSG_SET_PLAIN, nullptr, nullptr);
            }
            if (!FrameIsValid(id))
                return;
        }

        // Paging buttons belong to a horizontal list and the scroll bar to a vertical one, and
        // both need a selection. The page text depends on the direction alone.
        const bool buttons = anySelected && !listVertical;
        const bool scroll = anySelected && listVertical;
        uint32_t next = FrameGetChild(id, CTL_IMECAND_CHILD_PAGE_NEXT);
        uint32_t prev = FrameGetChild(id, CTL_IMECAND_CHILD_PAGE_PREV);
        uint32_t bar = FrameGetChild(id, CTL_IMECAND_CHILD_SCROLL);
        uint32_t pageText = FrameGetChild(id, CTL_IMECAND_CHILD_PAGE_TEXT);
        FrameShow(next, buttons);
        FrameShow(prev, buttons);
        FrameShow(bar, scroll);
        FrameShow(pageText, !listVertical);
        if (buttons) {
            // There is a next page while candidates remain behind the current one: start 15 with 5
            // shown of 20 gives 20 < 20, so the button is disabled. The 64-bit sum cannot wrap for
            // a large start.
            FrameEnable(next, uint64_t(start) + curPageSize < count);
            FrameEnable(prev, start > 0);
        }
        if (scroll) {
            // The range ends at the last index. An empty list gives 0 to 0, where count - 1 would
            // wrap to the largest value.
            CtlScrollRange range{0, count ? count - 1 : 0};
            FrameSendMsg(bar, CTL_SCROLL_MSG_SET_RANGE, &range, nullptr);
            FrameSendMsg(bar, CTL_SCROLL_MSG_SET_PAGE, Word(pageSize), nullptr);
            FrameSendMsg(bar, CTL_SCROLL_MSG_SET_POS, Word(start), nullptr);
        }
        // The text has two meanings. With a selection it is the candidate's position: index 4 of
        // 20 shows "5/20". Without one it counts pages: start 10, page size 5 and 23 candidates
        // give 10 / 5 + 1 = 3 and (23 + 4) / 5 = 5, so "3/5".
        if (!listVertical) {
            // A page size of 0 would divide by zero: such a list is one page.
            uint64_t per = std::max<uint32_t>(pageSize, 1);
            uint64_t shown = anySelected ? uint64_t(selected) + 1 : start / per + 1;
            uint64_t of = anySelected ? count : (uint64_t(count) + per - 1) / per;
            // Two numbers of at most 10 digits, the slash and the terminator need 22 characters,
            // so 31 hold them. The result is plain ASCII, which lets the copy below widen it
            // character by character.
            char narrow[31];
            std::snprintf(narrow, sizeof narrow, "%u/%u", unsigned(shown), unsigned(of));
            char16_t text[31];
            unsigned i = 0;
            for (; narrow[i]; ++i)
                text[i] = char16_t(narrow[i]);
            text[i] = 0;
            FrameSendMsg(pageText, CTLTEXT_MSG_SET_PLAIN, text, nullptr);
        }
        if (!FrameIsValid(id))
            return;

        // Turns the selected index into a slot: with start 10 and 5 shown, candidate 12 is slot 2,
        // while 9 or 15 lies off the page and gives -1. The comparison with start comes first so
        // that the subtraction cannot wrap.
        int32_t now = -1;
        if (anySelected && selected >= start && uint64_t(selected) < uint64_t(start) + curPageSize)
            now = int32_t(selected - start);
        // Only a change is sent out. The old slot is deselected before the new one is selected, so
        // two slots are not highlighted at once.
        if (now != highlighted) {
            auto send = [&](int32_t k, uint32_t msgId) {
                if (k < 0)
                    return;
                if (uint32_t slot = FrameGetChild(id, CTL_IMECAND_CHILD_CANDIDATE_FIRST + k))
                    FrameSendMsg(slot, msgId, nullptr, nullptr);
            };
            send(highlighted, CTLTEXTSEL_MSG_DESELECT);
            highlighted = now;
            send(now, CTLTEXTSEL_MSG_SELECT);
        }
        if (!FrameIsValid(id))
            return;
        // The new direction is stored after the request, so this relies on the layout running
        // later and not inside the call; otherwise Layout would still see the old direction.
        if (listVertical != vertical)
            FrameRequestLayout(id);
        pageStart = start;
        vertical = listVertical;
    }

    // Works with y growing upwards. First x moves in from the right edge past each shown edge
    // child and its gap: from 200, a child 40 wide goes to 160, and a gap of 2 leaves x at 158.
    // The slots then share the width from 0 to x.
    void Layout(uint32_t id, float width, float height) {
        CtlImeCandMetrics m = Metrics(id);
        float x = width;
        for (uint32_t code : EDGE_CHILDREN) {
            uint32_t child = ShownChild(id, code);
            if (!child)
                continue;
            FrameSize size = FrameCalcSize(child, {x, height});
            FrameSetPosition(child, {x - size.w, 0}, {size.w, height});
            // Held at 0 when the edge children use up the width, so later children and slots are
            // not offered a negative width.
            x = std::max(0.0f, x - size.w - Gap(m, code));
        }
        // y is the top of the room still free. In a client area 100 high, a first slot of 20
        // covers 80 to 100 and the next one hangs from 80.
        float y = height, x0 = 0;
        for (uint32_t k = 0; k < CTL_IMECAND_SLOTS; ++k) {
            uint32_t slot = ShownChild(id, CTL_IMECAND_CHILD_CANDIDATE_FIRST + k);
            if (!slot)
                continue;
            FrameSize size = FrameCalcSize(slot, {x, 0});
            if (vertical) {
                FrameSetPosition(slot, {0, y - size.h}, {x, size.h});
                y = std::max(0.0f, y - size.h);
            } else {
                FrameSetPosition(slot, {x0, 0}, {size.w, height});
                // A slot in a row keeps its own width. The start of the next one is held at x, so
                // no slot begins beyond the room left by the edge children.
                x0 = std::min(x, x0 + size.w);
            }
        }
    }

    // Mirrors Layout: slots add up along the list's direction and the largest counts across it.
    // Vertical slots 20 high and 50, 70 and 40 wide, with a minimum width of 60, give 70 by 60.
    // Edge children then add width only, so the height comes from the slots alone.
    FrameSize Measure(uint32_t id, float width, float height) {
        CtlImeCandMetrics m = Metrics(id);
        FrameSize size{vertical ? m.verticalMinWidth : 0, 0};
        for (uint32_t k = 0; k < CTL_IMECAND_SLOTS; ++k) {
            uint32_t slot = ShownChild(id, CTL_IMECAND_CHILD_CANDIDATE_FIRST + k);
            if (!slot)
                continue;
            FrameSize s = FrameCalcSize(slot, {width, 0});
            if (vertical) {
                size.h += s.h;
                size.w = std::max(size.w, s.w);
            } else {
                size.w += s.w;
                size.h = std::max(size.h, s.h);
            }
        }
        for (uint32_t code : EDGE_CHILDREN) {
            uint32_t child = ShownChild(id, code);
            if (!child)
                continue;
            size.w += Gap(m, code) + FrameCalcSize(child, {width - size.w, height}).w;
        }
        return size;
    }

    // Works out the new page start, lets the scroll bar take it, then passes on the position the
    // bar reports. pageStart stays as it is until the next record. Signed 64-bit arithmetic lets a
    // step back from 0 reach -1, which the clamp turns into 0.
    void ScrollTo(uint32_t id, uint32_t bar, uint32_t notifyId, uintptr_t value) {
        // Steps back from the first candidate stop there rather than wrap.
        int64_t page = int64_t(CtlQueryValue72(bar));
        int64_t first;
        switch (notifyId) {
        case CTL_SCROLL_NOTIFY_STEP_FORWARD: first = int64_t(pageStart) + 1; break;
        case CTL_SCROLL_NOTIFY_STEP_BACK: first = int64_t(pageStart) - 1; break;
        // Paging keeps one candidate in view: from start 10 with a page of 5, forward goes to 14
        // and back to 6.
        case CTL_SCROLL_NOTIFY_PAGE_FORWARD: first = int64_t(pageStart) + page - 1; break;
        case CTL_SCROLL_NOTIFY_PAGE_BACK: first = int64_t(pageStart) - page + 1; break;
        default: first = int64_t(uint32_t(value)); break;
        }
        first = std::clamp<int64_t>(first, 0, NO_SELECTION);
        FrameSendMsg(bar, CTL_SCROLL_MSG_SET_POS, Word(uintptr_t(first)), nullptr);
        if (!FrameIsValid(id))
            return;
        // The position is read back from the bar instead of using first, so any limit the bar
        // applies is what the input method gets.
        GrDeviceWindowCommand(nullptr, WINDOW_SELECT_PAGE_START, 0, uint32_t(CtlQueryValue73(bar)));
    }

    void OnChildNotify(uint32_t id, const FrameMsgNotify* notify) {
        const uint32_t code = notify->childCode;
        if (code >= CTL_IMECAND_CHILD_CANDIDATE_FIRST && code < CTL_IMECAND_CHILD_CANDIDATE_TERM) {
            if (notify->notifyId != CTLTEXTSEL_NOTIFY_ACTIVATE)
                return;
            // With the page starting at 10, activating slot 2 selects candidate 12.
            uint32_t candidate = pageStart + (code - CTL_IMECAND_CHILD_CANDIDATE_FIRST);
            // The choice is sent while the list is still open, and only then is the list closed.
            GrDeviceWindowCommand(nullptr, WINDOW_SELECT_CANDIDATE, 0, candidate);
            GrDeviceWindowCommand(nullptr, WINDOW_CLOSE_CANDIDATES, 0, 0);
        } else if (code == CTL_IMECAND_CHILD_PAGE_NEXT || code == CTL_IMECAND_CHILD_PAGE_PREV) {
            if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
                return;
            if (code == CTL_IMECAND_CHILD_PAGE_NEXT)
                OsInputSendPageDown();
            else
                OsInputSendPageUp();
        } else if (code == CTL_IMECAND_CHILD_SCROLL) {
            // Accepts the scroll notifications as one range of ids, step forward being the lowest
            // and position the highest; ScrollTo treats whatever it does not name as a position.
            if (notify->notifyId >= CTL_SCROLL_NOTIFY_STEP_FORWARD &&
                notify->notifyId <= CTL_SCROLL_NOTIFY_POSITION)
                ScrollTo(id, notify->childId, notify->notifyId, uintptr_t(notify->data));
        }
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        (void)out;
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (!(rebuild->layers & 1))
                break;
            // The quad covers the whole frame, borders included, but is given relative to the
            // client area's corner. A frame of 0,0 to 100,50 with its client area at 3,2 starts at
            // -3,-2.
            const FrameRectF& f = rebuild->frameRect;
            const FrameRectF& c = rebuild->clientRect;
            FrameContentRect quad{id, {f.x0 - c.x0, f.y0 - c.y0, f.x1 - c.x0, f.y1 - c.y0},
                                  BACKGROUND_COLOR, 0, 0, nullptr};
            FrameContentAddRect(&quad);
            break;
        }
        case FRAME_MSG_CREATED:
            CreateChildren(id);
            break;
        case FRAME_MSG_CHILD_NOTIFY:
            OnChildNotify(id, static_cast<const FrameMsgNotify*>(msg));
            break;
        case FRAME_MSG_RECT_CHANGED: {
            auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(id, changed->clientWidth, changed->clientHeight);
            break;
        }
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            *measure->size = Measure(id, measure->availWidth, measure->availHeight);
            break;
        }
        case CTL_IMECAND_MSG_SET:
            Update(id, static_cast<const FrameMsgImeCandidates*>(msg));
            break;
        }
    }
};

// A paging button: the button with its text set once it exists.
int PageButton(const CtlMsgHdr* hdr, void* msg, void* out, const char16_t* text) {
    // Both cases break instead of returning, so the message still goes on to FrameDefProc after
    // being handled here.
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlBtnProc;
        break;
    case FRAME_MSG_CREATED:
        CtlBtnSetText(hdr->frameId, text);
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Set copies the strings out of the record, and measuring and drawing work from those copies.
// Drawing is done through messages to the window itself: Draw sends the highlight and each string,
// and OnMsg turns them into content, so a procedure layered over this one can step in between.
struct ImeReading : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    uint32_t sideBySide = 0;
    // Kept within the size of strings, so loops up to count need no bounds check of their own.
    uint32_t count = 0;
    // Compared with the string number in the stacked drawing only; a value of count or more marks
    // nothing.
    uint32_t highlighted = 0;
    std::u16string strings[CTL_IMEREADING_MAX_STRINGS];

    void Set(uint32_t id, const FrameMsgImeReading* record) {
        ASSERT_TEXT(record, "reading");
        const uint32_t* w = record->words;
        sideBySide = w[CTL_IMEREADING_WORD_SIDE_BY_SIDE];
        count = std::min(w[CTL_IMEREADING_WORD_COUNT], CTL_IMEREADING_MAX_STRINGS);
        highlighted = w[CTL_IMEREADING_WORD_HIGHLIGHT];
        CByteReader reader(record->data, record->data ? w[CTL_IMEREADING_WORD_DATA_BYTES] : 0);
        // Strings beyond count are emptied, so nothing from a longer, earlier reading stays
        // behind.
        for (uint32_t i = 0; i < CTL_IMEREADING_MAX_STRINGS; ++i)
            strings[i] = i < count ? NextString(&reader) : std::u16string();
        // New strings change both the picture and the wanted size, so both are invalidated.
        FrameInvalidate(id);
        FrameInvalidateSize(id);
    }

    FrameSize TextSize(uint32_t id, uint32_t i, uint32_t flags, float width, float height) {
        FrameRectF box{0, 0, width, height};
        return FrameMeasureText(id, strings[i].c_str(), 0xffffffffu, &box, flags,
                                FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
    }

    FrameSize Measure(uint32_t id, const FrameMsgMeasure* measure) {
        const float h = FrameGetFontHeight(id);
        const float limitW = measure->availWidth, limitH = measure->availHeight;
        FrameSize size{0, 0};
        if (sideBySide) {
            size.h = h;
            for (uint32_t i = 0; i < count; ++i) {
                FrameSize s = TextSize(id, i, FRAME_TEXT_SINGLE_LINE | FRAME_TEXT_VCENTER, limitW,
                                       limitH);
                // The gap of 3 goes between strings, not before the first: widths 20 and 30 give
                // 53. Draw advances by the same 3.
                size.w += s.w + (i ? 3.0f : 0.0f);
                size.h = std::max(size.h, s.h);
            }
            return size;
        }
        // The font height is the least width. For the height, two strings of 12 with a font height
        // of 12 give 24, plus 24 for the missing lines and 6 for three gaps of 2, so 54; four
        // strings give 48 + 2 * 3, again 54. Both branches must keep agreeing on that gap.
        size.w = h;
        for (uint32_t i = 0; i < count; ++i) {
            FrameSize s = TextSize(id, i, FRAME_TEXT_SINGLE_LINE, limitW, limitH);
            size.w = std::max(size.w, s.w);
            size.h += s.h;
        }
        // Always four lines tall, so the window does not jump as the
        // reading grows.
        if (count < 4)
            size.h += h * float(4 - count) + 6;
        else
            size.h += 2.0f * float(count - 1);
        return size;
    }

    void DrawString(uint32_t id, uint32_t i, const FrameRectF& rect, uint32_t flags) {
        // The record points into strings, so it holds only as long as the string is not replaced;
        // it is sent at once and not kept here.
        FrameTextRecord record{strings[i].c_str(), 0xffffffffu, rect, flags, 0, nullptr, nullptr};
        FrameSendMsg(id, CTL_IMEREADING_MSG_DRAW_TEXT, &record, nullptr);
    }

    void Draw(uint32_t id, const FrameMsgRebuild* rebuild) {
        if (!(rebuild->layers & TEXT_LAYER_BIT))
            return;
        FrameRectF area{0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
                        rebuild->clientRect.y1 - rebuild->clientRect.y0};
        if (sideBySide) {
            const uint32_t flags = FRAME_TEXT_SINGLE_LINE | FRAME_TEXT_VCENTER;
            float x = area.x0;
            // Each string is drawn by sending a message, which may end the window, so validity is
            // checked before the next one is measured.
            for (uint32_t i = 0; i < count && FrameIsValid(id); ++i) {
                FrameRectF box{x, area.y0, area.x1, area.y1};
                FrameSize s = FrameMeasureText(id, strings[i].c_str(), 0xffffffffu, &box, flags,
                                               FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
                DrawString(id, i, box, flags);
                x += s.w + 3;
            }
            return;
        }
        const uint32_t flags = FRAME_TEXT_SINGLE_LINE;
        float y = area.y1;
        for (uint32_t i = 0; i < count && FrameIsValid(id); ++i) {
            FrameRectF box{area.x0, area.y0, area.x1, y};
            FrameSize s = FrameMeasureText(id, strings[i].c_str(), 0xffffffffu, &box, flags,
                                           FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
            // The mark is sent before the string and comes back to OnMsg as element 1, where it
            // gets HIGHLIGHT_COLOR.
            if (i == highlighted) {
                FrameRectF mark{area.x0, y - s.h, area.x1, y};
                FrameSendDrawMsg(id, 1, 0, &mark, HIGHLIGHT_LAYER, nullptr);
                if (!FrameIsValid(id))
                    return;
            }
            DrawString(id, i, box, flags);
            // The 2 is the line gap that Measure counts; changing only one of them would make the
            // text and the window height disagree.
            y -= s.h + 2;
        }
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_CONTENT: {
            auto* draw = static_cast<const FrameMsgDraw*>(msg);
            // Only element 0, the background, and element 1, the highlight, are drawn here.
            if (draw->element > 1)
                break;
            uint32_t color = draw->element ? HIGHLIGHT_COLOR : BACKGROUND_COLOR;
            FrameContentRect quad{id, draw->rect, color, 0, draw->layer, draw->outModel};
            FrameContentAddRect(&quad);
            break;
        }
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(id, static_cast<const FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_GET_CLIENT_INSETS:
            ASSERT_TEXT(out, "clientBorder");
            *static_cast<FrameRectF*>(out) = {3, 2, 3, 2};
            break;
        case FRAME_MSG_MEASURE: {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            *measure->size = Measure(id, measure);
            break;
        }
        // The strings are measured in the current text style, so a change of style affects the
        // size as well as the drawing.
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(id);
            FrameInvalidateSize(id);
            break;
        case CTL_IMEREADING_MSG_SET:
            Set(id, static_cast<const FrameMsgImeReading*>(msg));
            break;
        case CTL_IMEREADING_MSG_DRAW_TEXT:
            FrameSetTextRecord(id, static_cast<const FrameTextRecord*>(msg));
            break;
        }
    }
};

}  // namespace

int CtlImeCandProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ImeCand>(hdr, msg, out);
}

int CtlImeCandItemProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlTextSelectableProc;
        break;
    // The flag is added to the message's own arguments before FrameDefProc passes them on, so the
    // base draws with it; the other flags are kept.
    case CTLTEXTSEL_MSG_DRAW_NUMBER:
        // The selection key sits centred in its column.
        static_cast<FrameMsgTextArgs*>(msg)->value2 |= FRAME_TEXT_CENTER;
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int CtlImeCandNextProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return PageButton(hdr, msg, out, u">");
}

int CtlImeCandPrevProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return PageButton(hdr, msg, out, u"<");
}

int CtlImeReadingProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ImeReading>(hdr, msg, out);
}
