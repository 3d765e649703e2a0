// The edit control's display, multi-line layout and input-method hand-off.
//
// Drawing. At every draw the edit computes its visual focus from the
// display text (the caret, the far end that must stay visible, the
// highlighted range) and sends itself the text record
// (CTLEDIT_MSG_DISPLAY_TEXT) and one element record per rectangle
// (FRAME_MSG_DRAW_CONTENT): selection, caret, indicator, marks and
// composition runs. The default look of each element is a solid quad.
//
// Single line. The text starts at the scroll offset v, which moves in
// steps of 80 units so typing at the right edge does not shift the text at
// every character, and is held so no space shows after the text's end.
//
// Multi line. The display text is laid out in lines in the text rectangle;
// all lines have one height, so a page is a fixed number of lines N. The
// edit shows the lines from a first line on and keeps the characters shown
// (m_displayedChars). When the text fits, the scroll bar (child 0) gets
// page size = line count and range {0, lines - 1}; otherwise page size 1 and
// range {0, G}, G the first line of the last page, and the position is the
// first line shown. Moving the display by a line, a page or to the cursor
// sets the first line; the draw clamps it to G. The scroll bar is reached
// only through its messages (77 page size, 78 position, 79 range) and its
// notifications (6 to 10).
//
// Input method. Only an edit with CTL_EDIT_STYLE_ENABLE_IME that holds the
// key focus talks to it: it switches it on for the device window, hands it
// its text and selection, and takes back compositions: the whole text with
// the composed range as the selection and attribute runs. Composition
// records are outside input: their indices and runs are bounded by the
// text before use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "engine/controls/ctleditpriv.h"
#include "engine/controls/ctlimecand.h"
#include "engine/controls/ctlscroll.h"
#include "engine/event/event.h"
#include "engine/gr/gr.h"

namespace {

constexpr float SCROLL_STEP = 80;
constexpr float UNLIMITED = 1e6f;
constexpr uint32_t NO_LINE = 0xFFFFFFFFu;

// Input-method operations on the device window.
enum : unsigned {
    IME_OP_OFF = 0,
    IME_OP_ON = 1,
    IME_OP_CLOSE_CANDIDATES = 2,
    IME_OP_CANCEL = 5,
    IME_OP_COMPLETE = 6,
};
// The language word the edit gives the event system while its input method is on.
constexpr uint32_t IME_STATE_ON = 5;

// The scroll bar's messages and notifications.
enum : uint32_t {
    SCROLL_MSG_SET_PAGE_SIZE = CTL_SCROLL_MSG_SET_PAGE,
    SCROLL_MSG_SET_POSITION = CTL_SCROLL_MSG_SET_POS,
    SCROLL_MSG_SET_RANGE = CTL_SCROLL_MSG_SET_RANGE,  // msg: uint32_t[2] {min, max}
    SCROLL_NOTIFY_STEP_FORWARD = CTL_SCROLL_NOTIFY_STEP_FORWARD,
    SCROLL_NOTIFY_STEP_BACK = CTL_SCROLL_NOTIFY_STEP_BACK,
    SCROLL_NOTIFY_PAGE_FORWARD = CTL_SCROLL_NOTIFY_PAGE_FORWARD,
    SCROLL_NOTIFY_PAGE_BACK = CTL_SCROLL_NOTIFY_PAGE_BACK,
    SCROLL_NOTIFY_POSITION = CTL_SCROLL_NOTIFY_POSITION,
};
// What the edit's children are made of unless a class laid over the edit
// names others (CTLEDIT_MSG_CHILD_PROCS).
constexpr FrameProc DEFAULT_SCROLL_PROC = CtlScrollProc;
constexpr FrameProc DEFAULT_CANDIDATES_PROC = CtlImeCandProc;
constexpr FrameProc DEFAULT_READING_PROC = CtlImeReadingProc;
constexpr uint32_t IME_WINDOW_STYLES = 0x120;
constexpr uint32_t IME_WINDOW_MSG_RECORD = 70;

const uint32_t ELEMENT_COLORS[] = {
    0,           // 0: background, by focus
    0xFFF0F0F0,  // 1: caret
    0,           // 2: never drawn here
    0x80FA3232,  // 3: mark 1
    0,           // 4: mark 2
    0x80C8C832, 0xFF64C864, 0x8064C864, 0xFF32C8C8, 0x80FA3232, 0x4032C8C8, 0x40C8C832,
    0,           // 12: indicator
    0x60A096DC,  // 13: selection
};
constexpr uint32_t ELEMENTS = sizeof ELEMENT_COLORS / sizeof ELEMENT_COLORS[0];

float Width(uint32_t frameId, const char16_t* text, uint32_t count) {
    if (!count)
        return 0;
    FrameRectF rect{0, 0, UNLIMITED, UNLIMITED};
    return FrameMeasureText(frameId, text, count, &rect, FRAME_TEXT_SINGLE_LINE,
                            FRAME_TEXT_STYLE_DEFAULT, 0, nullptr)
        .w;
}

// The boundary nearest to x among the first count characters.
uint32_t IndexAt(uint32_t frameId, const char16_t* text, uint32_t count, float x) {
    if (x <= 0 || !count)
        return 0;
    uint32_t fit = 0;
    FrameTextParams params{FrameTextParams::CHARS, nullptr, &fit, nullptr, nullptr};
    FrameRectF rect{0, 0, x, UNLIMITED};
    FrameMeasureText(frameId, text, count, &rect, FRAME_TEXT_SINGLE_LINE, FRAME_TEXT_STYLE_DEFAULT,
                     0, &params);
    fit = std::min(fit, count);
    if (fit < count) {
        float before = Width(frameId, text, fit), after = Width(frameId, text, fit + 1);
        if (x - before > after - x)
            ++fit;
    }
    return fit;
}

FrameRectF ClientBox(const FrameMsgRebuild* rebuild) {
    return {0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
            rebuild->clientRect.y1 - rebuild->clientRect.y0};
}

void DeviceCommand(unsigned operation) {
    GrDeviceWindowCommand(nullptr, operation, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements and the visual focus

void CCtlEdit::DrawElement(uint32_t element, uint32_t value, FrameRectF rect, uint32_t layer) {
    (void)value;
    ASSERT_TEXT(element != 2, "element != 2");
    if (element >= ELEMENTS)
        return;
    uint32_t color = ELEMENT_COLORS[element];
    if (element == CTL_EDIT_ELEMENT_BACKGROUND) {
        color = FrameHasKeyFocus(m_frameId) && !m_readOnly ? 0xFF555555 : 0xFF464646;
        rect = {rect.x0 + 1, rect.y0 + 1, rect.x1 - 1, rect.y1 - 1};
    }
    if (!color || rect.x0 >= rect.x1 || rect.y0 >= rect.y1)
        return;
    HGrMaterial material = GrMaterialCreateSolidColorFlags(color, 992, 0);
    FrameContentAddMaterial(m_frameId, &rect, material, {0, 0}, {1, 1}, layer, nullptr);
    HandleClose(material);
}

void CCtlEdit::DisplayTextStep(const char16_t* text, uint32_t length, FrameRectF rect,
                               uint32_t flags) {
    FrameSendTextMsg(m_frameId, CTLEDIT_MSG_DISPLAY_TEXT, text, length, &rect, int(flags), 0, 0,
                     nullptr, nullptr);
}

CCtlEdit::VisualFocus CCtlEdit::GetVisualFocus() const {
    VisualFocus f{m_cursorIndex, m_cursorIndex, m_cursorIndex, m_selectionTermIndex, false,
                  !m_readOnly && m_cursorIndex == m_selectionTermIndex};
    if (!m_composing) {
        if (HintShown() && FrameHasKeyFocus(m_frameId)) {
            f.primary = f.secondary = 0;
            f.cursor = uint32_t(m_hintDecoded.size());
            f.selection = 0;
        }
        return f;
    }
    if (m_compositionSelection) {
        f.cursor = m_selectionTermIndex;
        f.selection = m_cursorIndex;
        f.primary = f.cursor;
        f.secondary = f.selection;
        f.compositionSelection = true;
        f.showCaret = false;
        return f;
    }
    bool found = false;
    for (const CtlEditRun& run : m_runs) {
        if (run.attribute != 1 && run.attribute != 3)
            continue;
        if (!found)
            f.cursor = run.min;
        f.selection = run.max;
        found = true;
    }
    f.primary = f.cursor;
    f.secondary = f.selection;
    return f;
}

// One rectangle per line part for each maximal run of equal non-zero marks
// and for each composition run.
void CCtlEdit::DrawRuns(const CArray<FrameTextLine>& lines, const char16_t* displayText,
                        uint32_t first) {
    if (HintShown())
        return;
    uint32_t length = uint32_t(m_text.size());
    auto draw = [&](uint32_t min, uint32_t max, uint32_t element, float grow, float shrink) {
        uint32_t at = first;
        for (const FrameTextLine& line : lines) {
            uint32_t start = uint32_t(line.start - displayText);
            ASSERT_TEXT(start == at || line.start >= displayText, "lineData");
            uint32_t end = start + line.drawn;
            at = start + line.consumed;
            uint32_t a = std::max(min, start), b = std::min(max, end);
            if (a >= b)
                continue;
            float x0 = line.x0 + Width(m_frameId, line.start, a - start);
            float x1 = line.x0 + Width(m_frameId, line.start, b - start);
            FrameRectF rect{x0 + shrink, line.y0 - grow, x1 - shrink, line.y1 + grow};
            FrameSendDrawMsg(m_frameId, element, 0, &rect, 4, nullptr);
            if (!FrameIsValid(m_frameId))
                return;
        }
    };
    uint32_t marks = uint32_t(std::min<size_t>(m_marks.size(), length));
    for (uint32_t i = 0; i < marks;) {
        uint32_t mark = m_marks[i], j = i + 1;
        while (j < marks && m_marks[j] == mark)
            ++j;
        if (mark && mark + 2 < ELEMENTS && mark + 2 != 2)
            draw(i, j, mark + 2, 1, 0);
        i = j;
    }
    if (!m_composing)
        return;
    for (const CtlEditRun& run : m_runs)
        draw(std::min(run.min, length), std::min(run.max, length),
             CTL_EDIT_ELEMENT_COMPOSITION + run.attribute, 1, 1);
}

// ---------------------------------------------------------------------------
// Single line

void CCtlEdit::Draw(const FrameMsgRebuild* rebuild) {
    FrameRectF box = ClientBox(rebuild);
    float W = box.x1, H = box.y1;
    float fontHeight = FrameGetFontHeight(m_frameId);
    float I = m_inputLanguage ? 1.2f * fontHeight : 0;
    std::u16string text = DisplayText();
    VisualFocus f = GetVisualFocus();
    uint32_t length = uint32_t(text.size());
    auto X = [&](uint32_t i) { return Width(m_frameId, text.c_str(), std::min(i, length)); };
    float T = X(length);
    float v = m_scrollOffset;
    if (T >= W - I) {
        float x = X(f.secondary);
        if (v + x > W)
            v -= std::ceil((v + x - W) / SCROLL_STEP) * SCROLL_STEP;
        else if (v + x < I)
            v += std::floor((I - v - x) / SCROLL_STEP) * SCROLL_STEP;
        x = X(f.primary);
        if (v + x > W)
            v -= std::ceil((v + x - W) / SCROLL_STEP) * SCROLL_STEP;
        else if (v + x < I)
            v += std::ceil((I - v - x) / SCROLL_STEP) * SCROLL_STEP;
        v = std::min(std::max(v, W - T), I);
    } else {
        v = I;
    }
    m_scrollOffset = v;
    uint32_t id = m_frameId;
    DisplayTextStep(text.c_str(), 0xFFFFFFFFu, {v, 0, W, H},
                    FRAME_TEXT_SINGLE_LINE | FRAME_TEXT_VCENTER);
    if (!FrameIsValid(id))
        return;
    if (f.cursor != f.selection) {
        float a = X(std::min(f.cursor, f.selection)), b = X(std::max(f.cursor, f.selection));
        FrameRectF rect{std::max(v + a, 0.0f), 0, std::min(v + b, W), H};
        FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_SELECTION, 0, &rect,
                         f.compositionSelection ? 7 : 8, nullptr);
    }
    float s = FrameGetUiScale();
    float c = v + X(f.primary);
    if (f.showCaret && FrameIsValid(id)) {
        FrameRectF rect{c - s, 0, c + s, H};
        if (rect.x0 < box.x0) {
            rect.x0 += s;
            rect.x1 += s;
        } else if (rect.x1 > box.x1) {
            rect.x0 -= s;
            rect.x1 -= s;
        }
        FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_CARET, 0, &rect, 7, nullptr);
    }
    if (m_inputLanguage && FrameIsValid(id)) {
        float side = std::max(fontHeight, 16 * s);
        float x0 = rebuild->frameRect.x0 + 1 - rebuild->clientRect.x0;
        float y0 = H / 2 - side / 2;
        FrameRectF rect{x0, y0, x0 + side, y0 + side};
        FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_INDICATOR, 0, &rect, 9, nullptr);
        m_caretAnchor = {c, 0};
        PlaceImeWindows();
    }
    if (!FrameIsValid(id) || (m_marks.empty() && !m_composing))
        return;
    // The runs lie over the laid-out text.
    CArray<FrameTextLine> lines;
    FrameTextParams params{FrameTextParams::LINES, nullptr, nullptr, &lines, nullptr};
    FrameRectF rect{v, 0, std::max(v, W), H};
    rect.x1 = std::max(rect.x1, v + T + 1);
    FrameLayoutText(id, text.c_str(), 0xFFFFFFFFu, &rect,
                    FRAME_TEXT_SINGLE_LINE | FRAME_TEXT_VCENTER, FRAME_TEXT_STYLE_DEFAULT, 0, 0,
                    &params, nullptr);
    DrawRuns(lines, text.c_str(), 0);
}

bool CCtlEdit::HitTest(FramePoint point) {
    if (HintShown()) {
        m_cursorIndex = 0;
        return true;
    }
    std::u16string text = DisplayText();
    uint32_t length = uint32_t(text.size());
    float x = point.x - m_scrollOffset;
    if (x <= 0)
        m_cursorIndex = 0;
    else if (Width(m_frameId, text.c_str(), length) < x)
        m_cursorIndex = length;
    else
        m_cursorIndex = IndexAt(m_frameId, text.c_str(), length, x);
    return true;
}

void CCtlEdit::Created() {
    FrameSetChildOffset(m_frameId, {0, 0});
}

// ---------------------------------------------------------------------------
// Multi line

float CCtlEditMultiLine::LineHeight() const {
    return FrameGetFontHeight(m_frameId) + 2 * FrameGetUiScale();
}

void CCtlEditMultiLine::LayoutLines(const std::u16string& text, float width,
                                    std::vector<Line>* lines) const {
    lines->clear();
    CArray<FrameTextLine> data;
    FrameRectF rect{0, 0, std::max(width, 0.0f), 1e7f};
    uint32_t pos = 0, length = uint32_t(text.size());
    while (pos < length) {
        data.Clear();
        FrameTextParams params{FrameTextParams::LINES, nullptr, nullptr, &data, nullptr};
        FrameLayoutText(m_frameId, text.c_str() + pos, length - pos, &rect, 0,
                        FRAME_TEXT_STYLE_DEFAULT, 0, 0, &params, nullptr);
        if (!data.Count())
            break;
        for (const FrameTextLine& line : data) {
            uint32_t start = uint32_t(line.start - text.c_str());
            ASSERT_TEXT(start == pos, "lineDataPtr->text <= markupTextTerm");
            lines->push_back({start, line.drawn, line.consumed});
            pos = start + line.consumed;
            if (!line.consumed)
                break;
        }
        if (!data.Top().consumed)
            break;
    }
    // A text that is empty or ends with a line feed has an empty line after it.
    if (lines->empty() || (length && text[length - 1] == u'\n') || pos < length)
        lines->push_back({pos, 0, length - pos});
}

uint32_t CCtlEditMultiLine::LineOf(const std::vector<Line>& lines, uint32_t index) const {
    auto after = std::upper_bound(lines.begin(), lines.end(), index,
                                  [](uint32_t i, const Line& line) { return i < line.start; });
    return after == lines.begin() ? 0 : uint32_t(after - lines.begin() - 1);
}

CtlEditRange CCtlEditMultiLine::LinesRange(const std::vector<Line>& lines, size_t first,
                                           size_t last) const {
    if (first >= last || first >= lines.size())
        return {lines.empty() ? 0 : lines.back().start + lines.back().consumed,
                lines.empty() ? 0 : lines.back().start + lines.back().consumed};
    last = std::min(last, lines.size());
    return {lines[first].start, lines[last - 1].start + lines[last - 1].consumed};
}

size_t CCtlEditMultiLine::FitDown(size_t first, size_t count) const {
    float height = m_textRect.y1 - m_textRect.y0;
    float gap = 2 * FrameGetUiScale();
    size_t perPage = std::max<size_t>(1, size_t(std::floor((height + gap) / LineHeight())));
    return std::min(perPage, count > first ? count - first : 0);
}

void CCtlEditMultiLine::ScrollTo(const CtlEditRange& range) {
    m_displayedChars = range;
}

void CCtlEditMultiLine::SetText(const char16_t* text) {
    CCtlEdit::SetText(text);
    m_cursorIndex = m_selectionTermIndex = 0;
    m_displayedChars = m_lineUp = m_lineDown = m_pageUp = m_pageDown = m_centered = {};
    m_cursorLine = m_lineAbove = m_lineBelow = {};
    m_pendingFirstLine = NO_LINE;
    m_preferredX = 0;
    m_refresh = false;
    m_lines.clear();
    ImeHandSelection();
}

void CCtlEditMultiLine::Created() {
    CtlEditChildProcs procs{DEFAULT_CANDIDATES_PROC, DEFAULT_READING_PROC, DEFAULT_SCROLL_PROC};
    uint32_t id = m_frameId;
    FrameSendMsg(id, CTLEDIT_MSG_CHILD_PROCS, nullptr, &procs);
    if (!FrameIsValid(id))
        return;
    uint32_t scroll =
        FrameCreate(id, 0, CTL_EDIT_CHILD_SCROLL, procs.scroll ? procs.scroll : CtlDefProc, nullptr);
    if (!FrameIsValid(id))
        return;
    if (scroll && Styled(CTL_EDIT_STYLE_HIDE_SCROLL))
        FrameShow(scroll, 0);
    FrameAddLayoutItem(id, CTL_EDIT_CHILD_SCROLL, 0xA00, -1);
    FrameSetMouseFlags(id, FRAME_MOUSE_WHEEL, 0);  // the wheel scrolls the lines
    FrameSetChildOffset(id, {0, 0});
}

void CCtlEditMultiLine::Draw(const FrameMsgRebuild* rebuild) {
    FrameRectF box = ClientBox(rebuild);
    float W = box.x1, H = box.y1;
    float fontHeight = FrameGetFontHeight(m_frameId);
    float s = FrameGetUiScale();
    float I = m_inputLanguage ? 1.2f * fontHeight : 0;
    uint32_t id = m_frameId;
    uint32_t scroll = FrameGetChild(id, CTL_EDIT_CHILD_SCROLL);
    ASSERT_TEXT(scroll, "scrollFrameId");
    m_textRect = {std::min(W, I), 0, W, H};
    if (FrameIsShown(scroll)) {
        float right = std::max(m_textRect.x0, W - FrameGetSize(scroll).w);
        m_textRect.x1 = std::max(m_textRect.x0, right - 0.25f * fontHeight);
    }
    std::u16string text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t count = m_lines.size();
    size_t perPage = FitDown(0, SIZE_MAX);
    size_t first = 0;
    if (count <= perPage) {
        uint32_t range[2] = {0, uint32_t(count ? count - 1 : 0)};
        FrameSendMsg(scroll, SCROLL_MSG_SET_PAGE_SIZE, reinterpret_cast<void*>(uintptr_t(count)),
                     nullptr);
        FrameSendMsg(scroll, SCROLL_MSG_SET_RANGE, range, nullptr);
    } else {
        size_t G = count - perPage;
        uint32_t range[2] = {0, uint32_t(G)};
        FrameSendMsg(scroll, SCROLL_MSG_SET_PAGE_SIZE, reinterpret_cast<void*>(uintptr_t(1)),
                     nullptr);
        FrameSendMsg(scroll, SCROLL_MSG_SET_RANGE, range, nullptr);
        if (m_pendingFirstLine != NO_LINE) {
            first = std::min<size_t>(m_pendingFirstLine, count - 1);
            m_pendingFirstLine = NO_LINE;
        } else {
            first = LineOf(m_lines, m_displayedChars.min);
        }
        first = std::min(first, G);
        FrameSendMsg(scroll, SCROLL_MSG_SET_POSITION, reinterpret_cast<void*>(uintptr_t(first)),
                     nullptr);
    }
    if (!FrameIsValid(id))
        return;
    size_t last = first + FitDown(first, count);
    m_displayedChars = LinesRange(m_lines, first, last);
    ASSERT_TEXT(m_displayedChars.min <= text.size(), "m_displayedChars.min <= displayText.Count()");
    ASSERT_TEXT(m_displayedChars.max <= text.size(), "m_displayedChars.max <= displayText.Count()");

    VisualFocus f = GetVisualFocus();
    float top = m_textRect.y1;
    float step = LineHeight();
    auto lineBox = [&](size_t line, float* y0, float* y1) {
        float i = float(line - first);
        *y1 = top - i * step;
        *y0 = *y1 - fontHeight;
    };
    size_t caretLine = LineOf(m_lines, f.primary);
    const Line& cl = m_lines[caretLine];
    m_cursorLine = {cl.start, cl.start + cl.consumed};
    m_lineAbove = caretLine ? CtlEditRange{m_lines[caretLine - 1].start,
                                           m_lines[caretLine - 1].start + m_lines[caretLine - 1].consumed}
                            : m_cursorLine;
    m_lineBelow = caretLine + 1 < count
                      ? CtlEditRange{m_lines[caretLine + 1].start,
                                     m_lines[caretLine + 1].start + m_lines[caretLine + 1].consumed}
                      : m_cursorLine;
    m_caretX = m_textRect.x0 +
               Width(id, text.c_str() + cl.start, std::min(f.primary - cl.start, cl.drawn));

    // The lines shown, without the last one's break.
    uint32_t shownEnd = last > first ? m_lines[last - 1].start + m_lines[last - 1].drawn
                                     : m_displayedChars.min;
    DisplayTextStep(text.c_str() + m_displayedChars.min, shownEnd - m_displayedChars.min,
                    m_textRect, 0);
    if (!FrameIsValid(id))
        return;
    if (f.cursor != f.selection) {
        uint32_t a = std::min(f.cursor, f.selection), b = std::max(f.cursor, f.selection);
        for (size_t line = first; line < last && FrameIsValid(id); ++line) {
            const Line& l = m_lines[line];
            uint32_t from = std::max(a, l.start), to = std::min(b, l.start + l.drawn);
            if (from > to || (from == to && !(a <= l.start + l.drawn && b > l.start + l.drawn)))
                continue;
            float y0, y1;
            lineBox(line, &y0, &y1);
            FrameRectF rect{m_textRect.x0 + Width(id, text.c_str() + l.start, from - l.start), y0,
                            m_textRect.x0 + Width(id, text.c_str() + l.start, to - l.start), y1};
            if (rect.x1 <= rect.x0)
                rect.x1 = rect.x0 + fontHeight / 4;  // a selected line break
            FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_SELECTION, 0, &rect,
                             f.compositionSelection ? 7 : 8, nullptr);
        }
    }
    bool caretShown = caretLine >= first && caretLine < last;
    if (f.showCaret && caretShown && FrameIsValid(id)) {
        float y0, y1;
        lineBox(caretLine, &y0, &y1);
        FrameRectF rect{m_caretX - 1, y0, m_caretX + 1, y1};
        FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_CARET, 0, &rect, 7, nullptr);
    }
    if (m_inputLanguage && FrameIsValid(id)) {
        float side = std::max(16 * s, fontHeight);
        float x0 = rebuild->frameRect.x0 - rebuild->clientRect.x0;
        FrameRectF rect{x0, H - side, x0 + side, H};
        FrameSendDrawMsg(id, CTL_EDIT_ELEMENT_INDICATOR, 0, &rect, 9, nullptr);
        float y0 = top, y1 = top;
        if (caretShown)
            lineBox(caretLine, &y0, &y1);
        m_caretAnchor = {m_caretX, caretShown ? y0 : m_textRect.y0};
        PlaceImeWindows();
    }
    if (!FrameIsValid(id))
        return;
    if (!m_marks.empty() || m_composing) {
        CArray<FrameTextLine> lines;
        for (size_t line = first; line < last; ++line) {
            float y0, y1;
            lineBox(line, &y0, &y1);
            const Line& l = m_lines[line];
            lines.Add({text.c_str() + l.start, l.drawn, l.consumed, m_textRect.x0, y0,
                       m_textRect.x1, y1});
        }
        DrawRuns(lines, text.c_str(), m_displayedChars.min);
    }
    if (m_refresh) {
        m_preferredX = m_caretX - m_textRect.x0;
        m_refresh = false;
    }
}

bool CCtlEditMultiLine::HitTest(FramePoint point) {
    ASSERT_TEXT(m_displayedChars.min <= m_displayedChars.max,
                "m_displayedChars.min <= m_displayedChars.max");
    if (HintShown()) {
        m_cursorIndex = 0;
        return true;
    }
    std::u16string text = DisplayText();
    if (m_lines.empty())
        LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t first = LineOf(m_lines, m_displayedChars.min);
    size_t last = first + std::max<size_t>(1, FitDown(first, m_lines.size()));
    last = std::min(last, m_lines.size());
    float fontHeight = FrameGetFontHeight(m_frameId);
    size_t line = last - 1;
    for (size_t i = first; i < last; ++i) {
        float y0 = m_textRect.y1 - float(i - first) * LineHeight() - fontHeight;
        if (y0 < point.y) {
            line = i;
            break;
        }
    }
    const Line& l = m_lines[line];
    uint32_t start = std::min<uint32_t>(l.start, uint32_t(text.size()));
    uint32_t drawn = std::min<uint32_t>(l.drawn, uint32_t(text.size()) - start);
    m_cursorIndex = start + IndexAt(m_frameId, text.c_str() + start, drawn,
                                    point.x - m_textRect.x0);
    m_cursorIndex = std::min<uint32_t>(m_cursorIndex, uint32_t(m_text.size()));
    return true;
}

void CCtlEditMultiLine::NearestInLine(const std::vector<Line>& lines, const std::u16string& text,
                                      size_t line) {
    const Line& l = lines[line];
    m_cursorIndex = l.start + IndexAt(m_frameId, text.c_str() + l.start, l.drawn, m_preferredX);
}

// After the cursor moved out of the lines shown: one line down when it is
// on the line just below them, else the page centred on its line.
void CCtlEditMultiLine::FollowCursor(bool preferDown) {
    std::u16string text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t count = m_lines.size();
    size_t first = std::min<size_t>(LineOf(m_lines, m_displayedChars.min), count - 1);
    size_t last = first + FitDown(first, count);
    size_t line = LineOf(m_lines, m_cursorIndex);
    if (line >= first && line < last) {
        m_displayedChars = LinesRange(m_lines, first, last);
        return;
    }
    size_t perPage = std::max<size_t>(1, FitDown(0, SIZE_MAX));
    if (line == last && preferDown) {
        first += 1;
    } else if (line + 1 == first && !preferDown) {
        first -= 1;
    } else {
        size_t above = 0, below = 0;
        for (;;) {
            bool added = false;
            if (1 + above + below < perPage && line >= above + 1) {
                ++above;
                added = true;
            }
            if (1 + above + below < perPage && line + below + 1 < count) {
                ++below;
                added = true;
            }
            if (!added)
                break;
        }
        first = line - above;
    }
    ScrollTo(LinesRange(m_lines, first, first + FitDown(first, count)));
}

void CCtlEditMultiLine::KeyDown(const FrameMsgKey* key) {
    uint32_t id = m_frameId;
    bool ctrl = key->modifiers & 2, shift = key->modifiers & 4;
    if (key->modifiers & 1)
        return;
    if (m_textRect.x1 <= m_textRect.x0) {
        FrameRectF client = FrameGetClientRect(id);
        m_textRect = {0, 0, client.x1 - client.x0, client.y1 - client.y0};
    }
    std::u16string text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t count = m_lines.size();
    size_t first = std::min<size_t>(LineOf(m_lines, m_displayedChars.min), count - 1);
    size_t last = first + FitDown(first, count);
    size_t line = LineOf(m_lines, m_cursorIndex);
    uint32_t k = key->key;
    auto finish = [&] {
        if (!shift)
            m_selectionTermIndex = m_cursorIndex;
        Invalidate();
        ImeHandSelection();
    };
    switch (k) {
        case OS_KEY_ENTER:
        case OS_KEY_PAD_ENTER:
            InsertChar(u'\n');
            if (!FrameIsValid(id))
                return;
            Notify(CTL_EDIT_NOTIFY_ENTER);
            if (!FrameIsValid(id))
                return;
            FollowCursor(true);
            Invalidate();
            return;
        case OS_KEY_HOME:
        case OS_KEY_END:
            if (ctrl)
                break;
            m_cursorIndex = k == OS_KEY_HOME ? m_lines[line].start
                                             : m_lines[line].start + m_lines[line].drawn;
            m_preferredX = k == OS_KEY_HOME ? 0 : m_textRect.x1 - m_textRect.x0;
            finish();
            return;
        case OS_KEY_PAGEDOWN:
            if (last < count) {
                ScrollTo(LinesRange(m_lines, last, last + FitDown(last, count)));
                m_cursorIndex = m_lines[last].start;
                finish();
            }
            return;
        case OS_KEY_PAGEUP:
            if (m_cursorIndex) {
                size_t above = std::min(first, std::max<size_t>(1, FitDown(0, SIZE_MAX)));
                size_t to = first - above;
                ScrollTo(LinesRange(m_lines, to, to + FitDown(to, count)));
                m_cursorIndex = m_lines[to].start;
                finish();
            }
            return;
        case OS_KEY_DOWN:
        case OS_KEY_UP: {
            bool down = k == OS_KEY_DOWN;
            if (!down && m_cursorIndex == 0) {
                finish();
                return;
            }
            size_t target = down ? std::min(line + 1, count - 1) : (line ? line - 1 : 0);
            NearestInLine(m_lines, text, target);
            if (line < first || line >= last || LineOf(m_lines, m_cursorIndex) < first ||
                LineOf(m_lines, m_cursorIndex) >= last)
                FollowCursor(down);
            finish();
            return;
        }
        default:
            break;
    }
    KeyTable(k, key->modifiers);
    if (!FrameIsValid(id))
        return;
    text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    count = m_lines.size();
    first = std::min<size_t>(LineOf(m_lines, m_displayedChars.min), count - 1);
    last = first + FitDown(first, count);
    line = LineOf(m_lines, m_cursorIndex);
    if (line < first || line >= last)
        FollowCursor(true);
    else
        m_refresh = true;
}

void CCtlEditMultiLine::Wheel(const FrameMsgMouse* mouse) {
    if (m_text.empty())
        return;
    std::u16string text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t count = m_lines.size();
    size_t first = std::min<size_t>(LineOf(m_lines, m_displayedChars.min), count - 1);
    size_t to = int32_t(mouse->button) < 0 ? std::min(first + 1, count - 1) : (first ? first - 1 : 0);
    CtlEditRange range = LinesRange(m_lines, to, to + FitDown(to, count));
    if (range == m_displayedChars)
        return;
    ScrollTo(range);
    FrameInvalidate(m_frameId);
}

void CCtlEditMultiLine::ChildNotify(const FrameMsgNotify* notify) {
    if (notify->childCode != CTL_EDIT_CHILD_SCROLL ||
        notify->childId != FrameGetChild(m_frameId, CTL_EDIT_CHILD_SCROLL))
        return;
    std::u16string text = DisplayText();
    LayoutLines(text, m_textRect.x1 - m_textRect.x0, &m_lines);
    size_t count = m_lines.size();
    size_t first = std::min<size_t>(LineOf(m_lines, m_displayedChars.min), count - 1);
    size_t perPage = std::max<size_t>(1, FitDown(0, SIZE_MAX));
    size_t to;
    switch (notify->notifyId) {
        case SCROLL_NOTIFY_STEP_FORWARD: to = std::min(first + 1, count - 1); break;
        case SCROLL_NOTIFY_STEP_BACK: to = first ? first - 1 : 0; break;
        case SCROLL_NOTIFY_PAGE_FORWARD: to = std::min(first + FitDown(first, count), count - 1); break;
        case SCROLL_NOTIFY_PAGE_BACK: to = first - std::min(first, perPage); break;
        case SCROLL_NOTIFY_POSITION:
            ASSERT_TEXT(0 <= int32_t(uintptr_t(notify->data)), "0<=(int)msg.notifyData");
            m_pendingFirstLine = uint32_t(uintptr_t(notify->data));
            Invalidate();
            return;
        default:
            return;
    }
    ScrollTo(LinesRange(m_lines, to, to + FitDown(to, count)));
    Invalidate();
}

// ---------------------------------------------------------------------------
// Input method

void CCtlEdit::ImeHandText() {
    if (IsImeTarget())
        OsImeSetText(m_text.c_str(), unsigned(m_text.size()));
}

void CCtlEdit::ImeHandSelection() {
    if (IsImeTarget())
        OsImeSetSelection(m_cursorIndex, m_cursorIndex, m_selectionTermIndex);
}

void CCtlEdit::SwitchImeOn() {
    if (!IsImeTarget() || m_imeEnabled)
        return;
    m_imeEnabled = true;
    DeviceCommand(IME_OP_ON);
    EventImeState state{m_inputStatus, IME_STATE_ON};
    EventSetImeState(&state);
}

void CCtlEdit::CompleteComposition() {
    if (m_imeEnabled && m_composing)
        DeviceCommand(IME_OP_COMPLETE);
}

void CCtlEdit::ReleaseIme(bool notify) {
    if (!m_imeEnabled)
        return;
    uint32_t id = m_frameId;
    if (m_composing) {
        m_composing = false;
        m_runs.clear();
        DeviceCommand(IME_OP_CANCEL);
    }
    if (uint32_t child = FrameGetChild(id, CTL_EDIT_CHILD_CANDIDATES)) {
        FrameDestroy(child);
        DeviceCommand(IME_OP_CLOSE_CANDIDATES);
    }
    if (uint32_t child = FrameGetChild(id, CTL_EDIT_CHILD_READING))
        FrameDestroy(child);
    m_imeEnabled = false;
    DeviceCommand(IME_OP_OFF);
    EventImeState state{m_inputStatus, 0};
    EventSetImeState(&state);
    m_inputLanguage = 0;
    if (!FrameIsValid(id))
        return;
    Invalidate();
    if (notify)
        Notify(CTL_EDIT_NOTIFY_CHANGED);
}

// The record's words: the composed range's start and end in the text (they
// become the cursor and the selection term), the input method's own
// cursor, the composing flag and the Korean flag (the composed syllable
// shows as a selection).
void CCtlEdit::SetComposition(const FrameMsgImeComposition* c) {
    if (m_readOnly || !m_inputLanguage || !c)
        return;
    // The record is outside input: the text up to its terminator within
    // the characters given, indices and runs within that text.
    uint32_t length = 0;
    uint32_t chars = c->text ? c->textChars : 0;
    while (length < chars && c->text[length])
        ++length;
    length = std::min(length, m_maxCharCount - 1);
    m_text.assign(c->text ? c->text : u"", length);
    m_cursorIndex = std::min(c->words[0], length);
    m_selectionTermIndex = std::min(c->words[1], length);
    m_composing = c->words[3] != 0;
    m_compositionSelection = c->words[4] != 0;
    m_runs.clear();
    if (c->runs) {
        uint32_t count = std::min<uint32_t>(c->runCount, 256);
        const auto* words = static_cast<const uint8_t*>(c->runs);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t run[3];
            std::memcpy(run, words + i * sizeof run, sizeof run);
            uint32_t min = std::min(run[0], length), max = std::min(run[1], length);
            if (min < max && run[2] <= 6)
                m_runs.push_back({min, max, run[2]});
        }
    }
    if (m_marks.size() > length)
        m_marks.resize(length);
    uint32_t id = m_frameId;
    ApplyLimits(true, false);
    Invalidate();
    if (FrameIsValid(id))
        Notify(CTL_EDIT_NOTIFY_CHANGED);
}

void CCtlEdit::ImeMessage(uint32_t msgId, void* msg) {
    uint32_t id = m_frameId;
    auto makeChild = [&](uint32_t code, bool candidates) {
        uint32_t child = FrameGetChild(id, code);
        if (child)
            return child;
        CtlEditChildProcs procs{DEFAULT_CANDIDATES_PROC, DEFAULT_READING_PROC, DEFAULT_SCROLL_PROC};
        FrameSendMsg(id, CTLEDIT_MSG_CHILD_PROCS, nullptr, &procs);
        if (!FrameIsValid(id))
            return 0u;
        FrameProc proc = candidates ? procs.candidates : procs.reading;
        return FrameCreate(id, IME_WINDOW_STYLES, code, proc ? proc : CtlDefProc, nullptr);
    };
    switch (msgId) {
        case FRAME_MSG_IME_22:
            if (uint32_t child = FrameGetChild(id, CTL_EDIT_CHILD_CANDIDATES))
                FrameSendMsg(child, IME_WINDOW_MSG_RECORD, msg, nullptr);
            break;
        case FRAME_MSG_IME_23:
            if (uint32_t child = FrameGetChild(id, CTL_EDIT_CHILD_CANDIDATES))
                FrameDestroy(child);
            break;
        case FRAME_MSG_IME_24:
            if (uint32_t child = makeChild(CTL_EDIT_CHILD_CANDIDATES, true))
                FrameSendMsg(child, IME_WINDOW_MSG_RECORD, msg, nullptr);
            break;
        case FRAME_MSG_IME_26:
            if (uint32_t child = FrameGetChild(id, CTL_EDIT_CHILD_READING))
                FrameDestroy(child);
            break;
        case FRAME_MSG_IME_27:
            if (uint32_t child = makeChild(CTL_EDIT_CHILD_READING, false))
                FrameSendMsg(child, IME_WINDOW_MSG_RECORD, msg, nullptr);
            break;
        case FRAME_MSG_IME_28: {
            const auto* s = static_cast<const FrameMsgImeSelection*>(msg);
            uint32_t end = uint32_t(m_text.size());
            m_cursorIndex = std::min(s->words[0], end);
            m_selectionTermIndex = std::min(s->words[2] == s->words[0] ? s->words[1] : s->words[2], end);
            Invalidate();
            break;
        }
        case FRAME_MSG_IME_29:
            SetComposition(static_cast<const FrameMsgImeComposition*>(msg));
            break;
        default:
            break;
    }
}

void CCtlEdit::PlaceImeWindows() {
    uint32_t id = m_frameId;
    FrameRectF client = FrameGetClientRect(id);
    float contentWidth = client.x1 - client.x0;
    float x = m_caretAnchor.x;
    for (uint32_t code : {CTL_EDIT_CHILD_READING, CTL_EDIT_CHILD_CANDIDATES}) {
        uint32_t child = FrameGetChild(id, code);
        if (!child)
            continue;
        FrameSize size = FrameCalcSize(child, {UNLIMITED, UNLIMITED});
        float cx = std::max(std::min(x, contentWidth - size.w), 0.0f);
        FrameSetPosition(child, {cx, m_caretAnchor.y - size.h}, size);
        x += size.w;
    }
    if (!IsImeTarget())
        return;
    float s = FrameGetUiScale();
    float fontHeight = FrameGetFontHeight(id);
    FramePoint a = FrameTransformPoint(m_caretAnchor, id, 0);
    FramePoint b = FrameTransformPoint({m_caretAnchor.x + 2 * s, m_caretAnchor.y + fontHeight}, id, 0);
    float screenH = FrameGetScreenSize().h;
    if (s <= 0)
        s = 1;
    OsImeSetCaretRect(int(a.x / s), int((screenH - b.y) / s), int(b.x / s),
                      int((screenH - a.y) / s + 0.5f));
}
