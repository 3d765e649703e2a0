// The selectable text: one row of a list (see ctltextsel.h).
#include "engine/controls/ctltextsel.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// Layer numbers are passed as they are to the drawing calls, but become bits such as 1u << 6 in
// rebuild and invalidation masks.
constexpr unsigned TEXTSEL_HIGHLIGHT_LAYER = 0;
constexpr unsigned TEXTSEL_TEXT_LAYER = 6;
constexpr uint32_t DISABLED_TEXT_COLOR = 0xff808080u;

// The language-changed broadcast's record.
struct TextselLanguageView {
    uint32_t language;
    // Passed on to FrameDecodeText when the coded text is resolved again; 0 is used if the
    // broadcast brings no record.
    uint32_t tag;
};

// Accepts the ASCII digits alone; digits of other scripts are compared as ordinary characters.
bool TextselIsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Two runs of decimal digits compared as unsigned numbers of any length.
int CompareNumbers(const char16_t* a, const char16_t* aEnd, const char16_t* b,
                   const char16_t* bEnd) {
    // Leading zeros go first, so that the lengths compared next reflect size: "007" against "12"
    // becomes "7" against "12", and the shorter run is smaller. Nothing is converted to an
    // integer, so long runs cannot overflow. "007" and "7" come out equal.
    while (a < aEnd && *a == u'0')
        ++a;
    while (b < bEnd && *b == u'0')
        ++b;
    if (aEnd - a != bEnd - b)
        return aEnd - a < bEnd - b ? -1 : 1;
    for (; a < aEnd; ++a, ++b)
        if (*a != *b)
            return *a < *b ? -1 : 1;
    return 0;
}

// State of one row. Mouse input does not change the selection here: the row notifies its parent,
// and selected changes when a select or deselect message comes back. That leaves the parent in
// charge of which rows are selected. Drawing likewise goes through messages the row sends to
// itself, which OnMsg then handles.
struct TextSelectable : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    uint32_t selected = 0;
    uint32_t selectable = 1;
    // The coded text and its terminator, then the resolved text; or the
    // plain text alone; empty when there is none.
    std::u16string text;
    // A positive value is the index in text where the resolved string starts. Coded "ab" is stored
    // as three units with its terminator, so its resolved text begins at 3.
    int32_t textResolvedOffset = -1;  // -1 resolving (or nothing held), 0 plain
    uint32_t textFlags = 0;
    // Since -1 means no column, the number -1 itself cannot be displayed.
    int32_t number = -1;  // -1: no number column
    float numberWidth = 0;

    bool Shown() const { return !text.empty() && textResolvedOffset >= 0; }
    // Call this only when Shown() is true; at offset -1 the pointer would lie before the buffer.
    const char16_t* Visible() const { return text.c_str() + textResolvedOffset; }
    // True both while the text is being resolved and afterwards. The emptiness test is needed
    // because a row with no text also has offset -1.
    bool HoldsCoded() const { return !text.empty() && textResolvedOffset != 0; }

    // Text and number affect both the picture and the measured size, so a change to either must
    // renew both.
    void Invalidate(uint32_t id) {
        FrameInvalidateLayers(id, 1u << TEXTSEL_TEXT_LAYER);
        FrameInvalidateSize(id);
    }

    void SetCoded(uint32_t id, const char16_t* coded) {
        if (!coded) {
            text.clear();
            textResolvedOffset = -1;
            Invalidate(id);
            return;
        }
        // Compares just the part before the first terminator, since a resolved string may follow
        // it in the same buffer.
        if (HoldsCoded() && text.compare(0, text.find(u'\0'), coded) == 0)
            return;  // the same text: no second resolution
        text.assign(coded);
        text.push_back(0);
        // Must be set before the request, because the answer is accepted only at -1. Nothing is
        // invalidated here; the row is redrawn and measured again when the resolved text arrives.
        textResolvedOffset = -1;
        FrameDecodeText(id, 0, coded);
    }

    void SetPlain(uint32_t id, const char16_t* plain) {
        if (!plain) {
            text.clear();
            textResolvedOffset = -1;
            Invalidate(id);
            return;
        }
        // The stored terminator is left out of the comparison by size() - 1. An empty string is
        // not the same as null: it is held as a lone terminator and counts as shown.
        if (!text.empty() && textResolvedOffset == 0 && text.compare(0, text.size() - 1, plain) == 0)
            return;
        text.assign(plain);
        text.push_back(0);
        // Offset 0 also makes the row ignore a late answer for coded text it held before.
        textResolvedOffset = 0;
        Invalidate(id);
    }

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        // Drawing and measuring both take this flag, so the size asked for matches the way the
        // text is laid out.
        textFlags = (hdr->styles & CTLTEXTSEL_STYLE_BREAK_ANYWHERE) ? uint32_t(FRAME_TEXT_SINGLE_LINE) : 0u;
        if (auto* coded = static_cast<const char16_t*>(createParam))
            SetCoded(hdr->frameId, coded);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
    }

    // Number, text and highlight are each sent as a message to the row itself. A handler of such a
    // message may destroy the frame, and this instance with it, so validity is checked before any
    // member is used again.
    void Draw(uint32_t id, FrameMsgRebuild* rebuild) {
        if (rebuild->layers & (1u << TEXTSEL_TEXT_LAYER)) {
            // Text layers are placed from the client rectangle's corner.
            const FrameRectF client{0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
                                    rebuild->clientRect.y1 - rebuild->clientRect.y0};
            float textLeft = client.x0;
            if (number != -1) {
                char narrow[16];
                int n = std::snprintf(narrow, sizeof narrow, "%i", number);
                // The longest value, -2147483648, takes 11 characters and a terminator, so 16
                // units are enough. The loop runs to i <= n in order to copy the terminator too.
                char16_t digits[16];
                for (int i = 0; i <= n; ++i)
                    digits[i] = char16_t(narrow[i]);
                // The column is cut at the right edge and the text starts where it ends. In a
                // client width of 100, a column of 30 leaves 30 to 100 for text, while a column of
                // 120 leaves an empty box that DrawText skips.
                FrameRectF box{client.x0, client.y0, std::min(client.x0 + numberWidth, client.x1),
                               client.y1};
                FrameSendTextMsg(id, CTLTEXTSEL_MSG_DRAW_NUMBER, digits, uint32_t(n), &box, 0, 0,
                                 0, nullptr, nullptr);
                if (!FrameIsValid(id))
                    return;
                textLeft = box.x1;
            }
            if (Shown()) {
                FrameRectF box{textLeft, client.y0, client.x1, client.y1};
                FrameSendTextMsg(id, CTLTEXTSEL_MSG_DRAW_TEXT, Visible(), 0xFFFFFFFFu, &box,
                                 int(textFlags), 0, 0, nullptr, nullptr);
                if (!FrameIsValid(id))
                    return;
            }
        }
        // Sent whichever layers are being rebuilt; the handler tests the highlight bit itself, so
        // a rebuild of that layer alone does not touch the text.
        FrameSendMsg(id, CTLTEXTSEL_MSG_DRAW_HIGHLIGHT, rebuild, nullptr);
    }

    void Measure(const CtlMsgHdr* hdr, FrameMsgMeasure* measure) {
        uint32_t id = hdr->frameId;
        FrameSize size{0, 0};
        if (Shown()) {
            FrameRectF box{0, 0, measure->availWidth, measure->availHeight};
            size = FrameMeasureText(id, Visible(), 0xFFFFFFFFu, &box, textFlags,
                                    FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
        } else if (hdr->styles & CTLTEXTSEL_STYLE_BREAK_ANYWHERE) {
            // Keeps the row one line high while it has nothing to show, including the time its
            // text is still being resolved.
            size.h = std::min(FrameGetFontHeight(id), measure->availHeight);
        }
        if (number != -1) {
            // The column is added to the text width and the sum is held to the room offered: 80
            // plus 30 in 100 gives 100.
            size.w = std::min(size.w + numberWidth, measure->availWidth);
            // A number needs a full line even beside missing text, but never more height than is
            // available.
            size.h = std::max(size.h, std::min(FrameGetFontHeight(id), measure->availHeight));
        }
        *measure->size = size;
    }

    // Draws a text record into the text layer in the row's colour.
    static void DrawText(uint32_t id, const FrameMsgTextArgs* args) {
        // The layout puts a first character on a line of any width; a row
        // whose number column takes all the room shows no text at all.
        if (args->rect.x1 <= args->rect.x0)
            return;
        // The colour is picked at draw time, which is why a change of the enabled state has to
        // invalidate the text layer.
        uint32_t color = FrameIsEnabled(id) ? 0 : DISABLED_TEXT_COLOR;
        FrameSetText(id, args->text, args->value, &args->rect, uint32_t(args->value2),
                     FRAME_TEXT_STYLE_DEFAULT, uint32_t(args->value3), color, nullptr,
                     static_cast<CArray<HGrModel>*>(args->outArray), TEXTSEL_TEXT_LAYER);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND:
            Draw(id, static_cast<FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_ENABLE:
            FrameInvalidateLayers(id, 1u << TEXTSEL_TEXT_LAYER);
            // A null msg means the row is being disabled. It asks its parent to deselect it and
            // stays selected until the parent does so.
            if (!msg && selected)
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_DESELECT, nullptr, nullptr);
            break;
        case FRAME_MSG_GET_CLIENT_INSETS:
            if (out)
                *static_cast<FrameRectF*>(out) = {1, 2, 1, 0};  // left, bottom, right, top
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            auto* mouse = static_cast<FrameMsgMouse*>(msg);
            if (!selectable || mouse->button != 0)
                break;
            // Without the release style, one press both selects and activates. With it, the press
            // only selects and activation waits for the button to come up.
            const bool activateOnPress = !(hdr->styles & CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE);
            // Selection is reported before activation, so the parent hears about the row being
            // chosen before it has to act on it. A row already selected skips the first notice.
            if (!selected) {
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_SELECT, nullptr, nullptr);
                if (!FrameIsValid(id))
                    return;  // the parent destroyed the row, and this instance with it
            }
            if (activateOnPress)
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_ACTIVATE, mouse, nullptr);
            break;
        }
        case FRAME_MSG_MOUSE_OVER:
            // The highlight colour depends on whether the mouse is over the row, so it needs
            // repainting; a row that cannot be selected draws no highlight.
            if (selectable)
                FrameInvalidate(id);
            break;
        case FRAME_MSG_MOUSE_MOVE:
            if (selectable && (hdr->styles & CTLTEXTSEL_STYLE_SELECT_ON_DRAG) && !selected)
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_SELECT, nullptr, nullptr);
            break;
        case FRAME_MSG_MOUSE_UP: {
            auto* mouse = static_cast<FrameMsgMouse*>(msg);
            if (selectable && (hdr->styles & CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE) &&
                mouse->value && mouse->button == 0)
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_ACTIVATE, mouse, nullptr);
            break;
        }
        case FRAME_MSG_MEASURE:
            Measure(hdr, static_cast<FrameMsgMeasure*>(msg));
            break;
        case FRAME_MSG_TEXT_STYLE:
            Invalidate(id);
            break;
        case FRAME_MSG_DECODED_TEXT: {
            auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
            if (textResolvedOffset != -1 || text.empty())
                break;  // plain, or an answer for a text no longer held
            // Taken before the append, so it is the index where the resolved string will start. A
            // null answer is stored as an empty string, which still counts as resolved.
            textResolvedOffset = int32_t(text.size());
            text.append(decoded->text ? decoded->text : u"");
            text.push_back(0);
            Invalidate(id);
            // Sent last, so a parent that reads the text in response already gets the new one. The
            // tag travels as the pointer's value, not as an address.
            FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_RESOLVED,
                              reinterpret_cast<void*>(uintptr_t(decoded->tag)), nullptr);
            break;
        }
        case FRAME_MSG_LANGUAGE:
            if (HoldsCoded()) {
                auto* language = static_cast<const TextselLanguageView*>(msg);
                ASSERT_TEXT(textResolvedOffset != 0, "m_textResolvedOffset");
                // Drops the old resolved string but keeps the coded one and its terminator. The
                // row shows no text until the new answer arrives. Plain text does not get here, as
                // it has nothing to resolve.
                text.resize(text.find(u'\0') + 1);
                textResolvedOffset = -1;
                FrameDecodeText(id, language ? language->tag : 0, text.c_str());
            }
            break;
        case CTLTEXTSEL_MSG_DESELECT:
            // The parent must send this to a selected row only, and the select message to an
            // unselected one; repeats trip the assertion. Neither sends a notice back, so the
            // exchange with the parent ends here.
            ASSERT_TEXT(selected, "m_selected");
            selected = 0;
            FrameInvalidate(id);
            break;
        case CTLTEXTSEL_MSG_SELECT:
            ASSERT_TEXT(!selected, "!m_selected");
            ASSERT_TEXT(selectable, "m_selectable");
            selected = 1;
            FrameInvalidate(id);
            break;
        case CTLTEXTSEL_MSG_GET_NUMBER:
            ASSERT_TEXT(out, "param");
            *static_cast<CtlTextSelNumber*>(out) = {number, numberWidth};
            break;
        case CTLTEXTSEL_MSG_GET_SELECTABLE:
            ASSERT_TEXT(out, "param");
            *static_cast<uintptr_t*>(out) = selectable;
            break;
        case CTLTEXTSEL_MSG_GET_SELECTED:
            ASSERT_TEXT(out, "param");
            *static_cast<uintptr_t*>(out) = selected;
            break;
        case CTLTEXTSEL_MSG_GET_TEXT: {
            ASSERT_TEXT(out, "param");
            auto* array = static_cast<CArray<char16_t>*>(out);
            // Text still being resolved reads as an empty string, the same as no text at all.
            const char16_t* shown = Shown() ? Visible() : u"";
            array->Clear();
            // The extra unit copies the terminator, so the caller's array can be used as a string
            // even when it is empty.
            array->Append(shown, unsigned(std::char_traits<char16_t>::length(shown)) + 1);
            break;
        }
        case CTLTEXTSEL_MSG_SET_NUMBER: {
            ASSERT_TEXT(msg, "param");
            auto* set = static_cast<const CtlTextSelNumber*>(msg);
            // Setting the same number and width again costs no new layout.
            if (set->number != number || set->width != numberWidth) {
                number = set->number;
                numberWidth = set->width;
                Invalidate(id);
            }
            break;
        }
        case CTLTEXTSEL_MSG_SET_SELECTABLE: {
            // The message pointer is used as a flag: any non-null value means selectable.
            uint32_t flag = msg ? 1 : 0;
            if (flag == selectable)
                break;
            selectable = flag;
            FrameInvalidate(id);
            // The flag is already off at this point, so a parent that queries the row while
            // handling the notice sees it as not selectable.
            if (!flag && selected)
                FrameNotifyParent(id, CTLTEXTSEL_NOTIFY_DESELECT, nullptr, nullptr);
            break;
        }
        case CTLTEXTSEL_MSG_SET_CODED:
            SetCoded(id, static_cast<const char16_t*>(msg));
            break;
        case CTLTEXTSEL_MSG_SET_PLAIN:
            SetPlain(id, static_cast<const char16_t*>(msg));
            break;
        case CTLTEXTSEL_MSG_DRAW_TEXT:
        case CTLTEXTSEL_MSG_DRAW_NUMBER:
            DrawText(id, static_cast<const FrameMsgTextArgs*>(msg));
            break;
        case CTLTEXTSEL_MSG_DRAW_HIGHLIGHT: {
            auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            if (!(rebuild->layers & (1u << TEXTSEL_HIGHLIGHT_LAYER)) || !selectable)
                break;
            const bool over = FrameIsMouseOver(id);
            // Four cases: a selected row is grey and lighter under the mouse, an unselected one is
            // dark under the mouse and otherwise 0, which draws no rectangle.
            uint32_t color = selected ? (over ? 0xff969696u : 0xff808080u)
                                      : (over ? 0xff404040u : 0);
            if (color) {
                // The whole frame, placed from the client rectangle's corner.
                const FrameRectF& f = rebuild->frameRect;
                const FrameRectF& c = rebuild->clientRect;
                // Subtracting the client corner lets the highlight cover the insets too. For a
                // frame of 0,0 to 100,20 and a client area of 1,2 to 99,20, the rectangle is -1,-2
                // to 99,18.
                FrameContentRect quad{id, {f.x0 - c.x0, f.y0 - c.y0, f.x1 - c.x0, f.y1 - c.y0},
                                      color, 0, TEXTSEL_HIGHLIGHT_LAYER, nullptr};
                FrameContentAddRect(&quad);
            }
            break;
        }
        }
    }
};

}  // namespace

int CtlTextSelectableProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<TextSelectable>(hdr, msg, out);
}

void CtlTextSelectableGetText(uint32_t frameId, CArray<char16_t>* text) {
    ASSERT_TEXT(text, "unencodedText");
    text->Clear();
    // Gives the caller an empty string to fall back on if nothing answers the message.
    text->Add(u'\0');
    FrameSendMsg(frameId, CTLTEXTSEL_MSG_GET_TEXT, nullptr, text);
}

// Passing -1 as the number removes the column.
void CtlTextSelectableSetNumber(uint32_t frameId, int32_t number, float width) {
    CtlTextSelNumber set{number, width};
    FrameSendMsg(frameId, CTLTEXTSEL_MSG_SET_NUMBER, &set, nullptr);
}

// Orders strings so that digit runs count as numbers: "a9" comes before "a10". A differing number
// is only remembered, and a later difference in the characters outweighs it: "10a" sorts before
// "2b", because a comes before b. The result is -1, 0 or 1.
int CtlTextSelectableCompare(const char16_t* str1, const char16_t* str2) {
    ASSERT_TEXT(str1, "str1");
    ASSERT_TEXT(str2, "str2");
    const char16_t* a = str1;
    const char16_t* b = str2;
    int numbers = 0;  // the order of the last pair of numbers read
    for (;;) {
        if (TextselIsDigit(*a) && TextselIsDigit(*b)) {
            // At a second pair of numbers, an earlier difference decides. If the earlier pair was
            // equal, the new pair is compared instead, as in "1.2" before "1.10".
            if (numbers)
                return numbers;
            const char16_t* aEnd = a;
            const char16_t* bEnd = b;
            while (TextselIsDigit(*aEnd))
                ++aEnd;
            while (TextselIsDigit(*bEnd))
                ++bEnd;
            numbers = CompareNumbers(a, aEnd, b, bEnd);
            a = aEnd, b = bEnd;
            continue;
        }
        // Also handles strings of different length: the terminator is less than any other
        // character, so "ab" comes before "abc".
        if (*a != *b)
            return *a < *b ? -1 : 1;
        // Both strings ended together, so the remembered number order is all that can separate
        // them. "07" and "7" compare as equal.
        if (!*a)
            return numbers;
        ++a, ++b;
    }
}

// Returns 1 if the first row belongs after the second and 0 otherwise, equal rows included. Rows
// with no resolved text yet compare as empty strings and so go before rows with text.
int CtlTextSelectableSortCompare(uint32_t frameId1, uint32_t frameId2) {
    CArray<char16_t> text1(100), text2(100);
    text1.Reserve(100);
    text2.Reserve(100);
    CtlTextSelectableGetText(frameId1, &text1);
    CtlTextSelectableGetText(frameId2, &text2);
    return CtlTextSelectableCompare(text1.Ptr(), text2.Ptr()) > 0 ? 1 : 0;
}
