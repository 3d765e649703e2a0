/*
 * Draws small modal message windows in software and runs their mouse and keyboard handling. A
 * dialog owns a list of controls; input changes their state bits and marks the dialog for redraw,
 * the next idle call asks for a repaint, and OnPaint points the dialog at the pixel buffer while
 * the controls draw themselves through the primitives. Pressing and activating are separate steps,
 * and activation passes the control's id to OnCommand. AlertShow and AlertAsk build a window on
 * the stack and pump messages until OnCommand closes it or the window disappears.
 */
#include "qv/alert/alert.h"

#include "base/os/win32/exe/plainfont.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/services/url.h"
#include "qv/const/consttxtemb.h"

namespace {

// Indexed by size row: 0 normal, 1 medium, 2 large. The dialog's font table and AlertFitStyle both
// rely on this order.
constexpr int FONT_HEIGHTS[3] = {-15, -18, -22};
constexpr uint32_t BLACK = 0xFF000000;

struct Clip {
    int left, top, right, bottom;
};

// The rectangle inside the draw target.
Clip ClipToTarget(AlertDialog* d, const AlertRect& r) {
    // On a target 600 wide, a span of 590 to 620 becomes 590 to 600. A span wholly outside, such
    // as 610 to 620, ends up with left past right, so the callers' loops run zero times.
    Clip c{r.left, r.top, r.right, r.bottom};
    c.left = c.left < 0 ? 0 : c.left;
    c.top = c.top < 0 ? 0 : c.top;
    c.right = c.right > d->TargetWidth() ? d->TargetWidth() : c.right;
    c.bottom = c.bottom > d->TargetHeight() ? d->TargetHeight() : c.bottom;
    return c;
}

// The colour holds alpha in its top byte, then red, green and blue; the pixel's three bytes are
// stored blue first, which is why the lowest colour byte goes to p[0].
void BlendPixel(uint8_t* p, uint32_t colour) {
    uint32_t a = colour >> 24;
    p[0] = AlertBlend(colour & 0xFF, p[0], a);
    p[1] = AlertBlend((colour >> 8) & 0xFF, p[1], a);
    p[2] = AlertBlend((colour >> 16) & 0xFF, p[2], a);
}

void PlotPixel(AlertDialog* d, int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= d->TargetWidth() || y >= d->TargetHeight())
        return;
    BlendPixel(d->Bits() + size_t(y) * size_t(d->Stride()) + size_t(x) * 3, colour);
}

// Shifts the three colour channels by the same amount and clamps each to 0..255, keeping alpha.
// 0xFFECE9D8 becomes 0xFFFFFFFF at +64 and 0xFFACA998 at -64. Without the clamp a channel would
// spill into its neighbour.
uint32_t Offset(uint32_t colour, int offset) {
    uint32_t out = colour & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        int v = int((colour >> shift) & 0xFF) + offset;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= uint32_t(v) << shift;
    }
    return out;
}

}  // namespace

AlertControl::AlertControl(uint32_t state_, uint32_t id_, const AlertRect& rect_)
    : state(state_), id(id_), rect(rect_), width(rect_.right - rect_.left),
      height(rect_.bottom - rect_.top) {}

void AlertControl::SetData(const void* data, uint32_t bytes) {
    m_data.SetCount(bytes);
    // With no bytes the source may be null, and memcpy must not be given a null pointer even for a
    // zero length.
    if (bytes)
        std::memcpy(m_data.Ptr(), data, bytes);
}

void AlertControl::SetText(const char* text) {
    if (!text)
        text = "";
    // The terminator is stored too, because Text() looks for it as the last byte: "abc" takes four
    // bytes.
    SetData(text, uint32_t(std::strlen(text)) + 1);
}

const char* AlertControl::Text() const {
    // Only text ends in its terminator; data that does not reads as none.
    if (!m_data.Count() || m_data[m_data.Count() - 1] != 0)
        return "";
    return reinterpret_cast<const char*>(m_data.Ptr());
}

AlertButton::AlertButton(uint32_t id_, const AlertRect& rect_, uint32_t extraState, uint32_t face_,
                         uint32_t textColour_, const char* text)
    : AlertControl(ALERT_STATE_ACTIVATABLE | ALERT_STATE_HOVER | ALERT_STATE_TAB_STOP | extraState,
                   id_, rect_),
      face(face_), textColour(textColour_) {
    SetText(text);
}

void AlertButton::Paint(AlertDialog* d) {
    if (width < 2 || height < 2)
        return;
    bool pressed = state & ALERT_STATE_PRESSED, outlined = state & ALERT_STATE_OUTLINED;
    // An outlined button gives its outermost pixel to the black frame, so the bevel shrinks by one
    // on each side.
    AlertRect bevel = rect;
    if (outlined)
        bevel = {rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    // Edge widths, light then dark, are 1 and 2 when raised, 2 and 2 when pressed, and 1 and 1
    // when pressed with an outline. A pressed button also gets the dark offset for its light
    // edges, so the whole rim looks sunken.
    int light = pressed && !outlined ? 2 : 1;
    int dark = pressed && outlined ? 1 : 2;
    AlertDrawBevel(d, face, bevel, light, dark, pressed ? -64 : 64, -64);
    if (outlined)
        AlertDrawFrame(d, BLACK, rect, 1);
    // The text box is one pixel smaller than the button in both directions; pressing moves it one
    // pixel right and down without resizing it, so the caption shifts along with the bevel.
    int in = pressed ? 1 : 0, out = pressed ? 0 : 1;
    AlertRect text{rect.left + in, rect.top + in, rect.right - out, rect.bottom - out};
    AlertDrawText(d, textColour, text, ALERT_TEXT_CENTER | ALERT_TEXT_VCENTER, Text());
    // The focus frame sits four pixels in from each side, so a button of eight pixels or less has
    // no room for it.
    if ((state & ALERT_STATE_FOCUSED) && width > 8 && height > 8)
        AlertDrawDotted(d, BLACK, {rect.left + 4, rect.top + 4, rect.right - 4, rect.bottom - 4});
}

AlertLink::AlertLink(uint32_t id_, const AlertRect& rect_, uint32_t normal_, uint32_t hover_,
                     uint32_t style_, const char* text)
    : AlertControl(ALERT_STATE_ACTIVATABLE | ALERT_STATE_HOVER | ALERT_STATE_TAB_STOP, id_, rect_),
      normal(normal_), hover(hover_), style(style_ | ALERT_TEXT_UNDERLINE) {
    SetText(text);
}

void AlertLink::Paint(AlertDialog* d) {
    AlertDrawText(d, (state & ALERT_STATE_HOVERED) ? hover : normal, rect, style, Text());
    if (state & ALERT_STATE_FOCUSED) {
        // The focus frame hugs the measured text from the top left corner of the rectangle, not
        // the full rectangle, which can be far wider than the text.
        int w = AlertTextWidth(d, style, Text()), h = AlertLineHeight(d, style, Text());
        AlertDrawDotted(d, BLACK, {rect.left, rect.top, rect.left + w, rect.top + h});
    }
}

AlertFill::AlertFill(const AlertRect& rect_, uint32_t colour_)
    : AlertControl(0, 0, rect_), colour(colour_) {}

void AlertFill::Paint(AlertDialog* d) {
    AlertDrawFill(d, colour, rect);
}

AlertLabel::AlertLabel(const AlertRect& rect_, uint32_t colour_, uint32_t style_, const char* text)
    : AlertControl(0, 0, rect_), colour(colour_), style(style_) {
    SetText(text);
}

void AlertLabel::Paint(AlertDialog* d) {
    AlertDrawText(d, colour, rect, style, Text());
}

void AlertSetControlState(AlertControl* control, uint32_t value, uint32_t mask) {
    ASSERT(control);
    // Bits outside the mask keep their old value: state 0110 with value 0001 and mask 0011 becomes
    // 0101.
    control->state = (value & mask) | (control->state & ~mask);
}

// Dialog ---------------------------------------------------------------

namespace {

void WideTitle(const char* title, char16_t* buffer, unsigned chars) {
    OsStrToWide(buffer, title ? title : "", chars);
}

}  // namespace

AlertDialog::AlertDialog(const char* title, int width, int height, uint32_t flags)
    : COsWindow(u"", width, height, (flags & 1) != 0) {
    char16_t wide[256];
    WideTitle(title, wide, 256);
    if (Window())
        win::SetWindowTextW(Window(), wide);
    // Three sizes by three faces, laid out as row * 3 + column with plain, bold and underlined
    // columns. Font() computes the same index, so the two must change together.
    for (unsigned row = 0; row < 3; ++row) {
        m_fonts[row * 3 + 0] = OsWindowAddFont(this, FONT_HEIGHTS[row], false, false);
        m_fonts[row * 3 + 1] = OsWindowAddFont(this, FONT_HEIGHTS[row], true, false);
        m_fonts[row * 3 + 2] = OsWindowAddFont(this, FONT_HEIGHTS[row], false, true);
    }
}

AlertDialog::~AlertDialog() {
    ClearControls();
    m_controls.Free();
}

void AlertDialog::ClearControls() {
    // Dropped first, since it points at one of the controls about to be deleted and the next mouse
    // move would write through it.
    m_hovered = nullptr;
    while (m_controls.Count()) {
        AlertControl* c = m_controls.Top();
        // The control leaves the list before it is deleted, so the list does not hold a dead
        // pointer while the destructor runs.
        m_controls.SetCount(m_controls.Count() - 1);
        delete c;
    }
    m_redraw = true;
}

// The dialog takes ownership: controls must come from new, because ClearControls deletes them.
// Their order matters as well, since it sets the painting order, the tab order and, when nothing
// has the focus yet, which tab stop gets it.
void AlertDialog::AddControls(std::initializer_list<AlertControl*> controls) {
    for (AlertControl* c : controls) {
        ASSERT(c);
        m_controls.Add(c);
    }
    MoveFocus(0);
}

AlertControl* AlertDialog::FindControl(uint32_t id) const {
    for (AlertControl* c : m_controls)
        if (c->id == id)
            return c;
    return nullptr;
}

AlertControl* AlertDialog::HitTest(int x, int y) const {
    // Walks backwards because later controls are painted over earlier ones, so the topmost one
    // wins. Right and bottom are exclusive: of two controls meeting at y 128, only the lower one
    // is hit there.
    for (unsigned i = m_controls.Count(); i-- > 0;) {
        const AlertRect& r = m_controls[i]->rect;
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return m_controls[i];
    }
    return nullptr;
}

// Every bit in the argument must be set; among several matches the one added first is returned.
AlertControl* AlertDialog::FirstWith(uint32_t all) const {
    for (AlertControl* c : m_controls)
        if ((c->state & all) == all)
            return c;
    return nullptr;
}

unsigned AlertDialog::Font(uint32_t style) const {
    // Large wins over medium and underline over bold when both are given. Medium with bold gives 1
    // * 3 + 1, entry 4.
    unsigned row = (style & ALERT_TEXT_LARGE) ? 2 : (style & ALERT_TEXT_MEDIUM) ? 1 : 0;
    unsigned column = (style & ALERT_TEXT_UNDERLINE) ? 2 : (style & ALERT_TEXT_BOLD) ? 1 : 0;
    return m_fonts[row * 3 + column];
}

uint8_t* AlertDialog::Bits() const {
    ASSERT_TEXT(m_bits, "m_bits");
    return m_bits;
}

void AlertDialog::SetTarget(uint8_t* bits, int width, int height) {
    m_bits = bits;
    // Rows are packed at three bytes per pixel without padding, so 600 pixels take 1800 bytes. The
    // pixel buffer handed to OnPaint must have this layout.
    m_stride = width * 3;
    m_targetWidth = bits ? width : 0;
    m_targetHeight = bits ? height : 0;
}

// Direction 0 keeps the present focus, a positive one goes to the next tab stop and a negative one
// to the previous. One pass collects the candidates and clears the old focus and outline bits.
// With tab stops A, B, C and the focus on B, the candidates are A and C; on C there is none after
// it, so moving forward wraps to A.
void AlertDialog::MoveFocus(int direction) {
    AlertControl *firstDefault = nullptr, *firstTab = nullptr, *lastTab = nullptr;
    AlertControl *beforeFocus = nullptr, *afterFocus = nullptr, *focused = nullptr;
    for (AlertControl* c : m_controls) {
        if ((c->state & ALERT_STATE_DEFAULT) && !firstDefault)
            firstDefault = c;
        // Read before the bits are cleared below. It also precedes the tab stop test, so that the
        // focused control does not count as the stop before itself.
        if (c->state & ALERT_STATE_FOCUSED)
            focused = c;
        if (c->state & ALERT_STATE_TAB_STOP) {
            if (!firstTab)
                firstTab = c;
            lastTab = c;
            if (!focused)
                beforeFocus = c;
            else if (!afterFocus && c != focused)
                afterFocus = c;
        }
        c->state &= ~(ALERT_STATE_FOCUSED | ALERT_STATE_OUTLINED);
    }
    if (!focused)
        beforeFocus = nullptr;  // nothing was focused: no tab stop lies before it
    AlertControl* next = direction == 0 ? focused : direction > 0 ? afterFocus : beforeFocus;
    if (!next)
        next = direction < 0 ? lastTab : firstTab;
    if (next) {
        next->state |= ALERT_STATE_FOCUSED;
        // An activatable control that has the focus carries the outline itself; otherwise the
        // outline falls to the first default control, which Enter then presses.
        if (next->state & ALERT_STATE_ACTIVATABLE)
            next->state |= ALERT_STATE_OUTLINED;
        else if (firstDefault)
            firstDefault->state |= ALERT_STATE_OUTLINED;
    }
    m_redraw = true;
}

void AlertDialog::Press(AlertControl* control) {
    // FirstWith and HitTest return null when nothing matches, and their results are passed
    // straight in.
    if (!control)
        return;
    control->state |= ALERT_STATE_PRESSED;
    m_redraw = true;
}

void AlertDialog::Activate(AlertControl* control) {
    // The control must still be pressed when the release arrives, so pressing one control and
    // letting go over another sends no command. Controls with id 0, such as fills and labels, send
    // none either.
    if (control && (control->state & ALERT_STATE_PRESSED) && control->id)
        OnCommand(control->id);
    // The command may have replaced the controls; none of them stays
    // pressed either way.
    for (AlertControl* c : m_controls)
        c->state &= ~ALERT_STATE_PRESSED;
    m_redraw = true;
}

void AlertDialog::OnIdle() {
    if (!m_redraw)
        return;
    // Cleared before the redraw is requested, so a change made during the request is kept for the
    // next idle call. Several changes between two idle calls cost one redraw.
    m_redraw = false;
    OsWindowRedraw(this);
}

void AlertDialog::OnInput(const OsInputRecord* record) {
    switch (record->code) {
        case OS_INPUT_DEVICE:
            if (record->value)
                OnDeviceChange();
            break;
        case OS_INPUT_KEY_DOWN:
            switch (record->value) {
                case OS_KEY_ENTER: {
                    // Any handled key or mouse press stops the hover timer, so a pending rest of
                    // the mouse cannot move the focus after the user has acted.
                    StopTimer();
                    AlertControl* c = FirstWith(ALERT_STATE_FOCUSED | ALERT_STATE_ACTIVATABLE);
                    // Enter falls back to the outlined control when the focused one cannot be
                    // activated; Space has no such fallback. Both only press here, and the command
                    // follows on key up.
                    Press(c ? c : FirstWith(ALERT_STATE_OUTLINED | ALERT_STATE_ACTIVATABLE));
                    break;
                }
                case OS_KEY_SPACE:
                    StopTimer();
                    Press(FirstWith(ALERT_STATE_FOCUSED | ALERT_STATE_ACTIVATABLE));
                    break;
                case OS_KEY_TAB:
                case OS_KEY_DOWN:
                case OS_KEY_LEFT:
                case OS_KEY_RIGHT:
                case OS_KEY_UP: {
                    StopTimer();
                    // The focus stays put while something is pressed, so the control that will be
                    // activated on release is still the one showing the focus.
                    if (FirstWith(ALERT_STATE_PRESSED))
                        break;
                    bool back = record->value == OS_KEY_LEFT || record->value == OS_KEY_UP ||
                                (record->value == OS_KEY_TAB && OsInputIsShiftDown(OS_KEY_SHIFT));
                    MoveFocus(back ? -1 : 1);
                    break;
                }
                default:
                    break;
            }
            break;
        case OS_INPUT_KEY_UP:
            if (record->value == OS_KEY_ENTER || record->value == OS_KEY_SPACE) {
                if (AlertControl* c = FirstWith(ALERT_STATE_PRESSED | ALERT_STATE_ACTIVATABLE))
                    Activate(c);
            }
            break;
        case OS_INPUT_BUTTON_DOWN:
            StopTimer();
            Press(HitTest(record->x, record->y));
            break;
        case OS_INPUT_MOUSE_MOVE: {
            AlertControl* hit = HitTest(record->x, record->y);
            // Only controls with the hover bit count. Over a fill or a label the candidate is
            // null, which ends the previous hover.
            AlertControl* candidate = hit && (hit->state & ALERT_STATE_HOVER) ? hit : nullptr;
            // Moving about inside the same control changes nothing, so the timer runs from the
            // moment of entry and is not restarted by each mouse move.
            if (candidate == m_hovered)
                break;
            if (m_hovered)
                m_hovered->state &= ~ALERT_STATE_HOVERED;
            m_hovered = candidate;
            if (candidate) {
                candidate->state |= ALERT_STATE_HOVERED;
                StartTimer(ALERT_HOVER_MS);
            } else {
                StopTimer();
            }
            m_redraw = true;
            break;
        }
        case OS_INPUT_BUTTON_UP:
            Activate(HitTest(record->x, record->y));
            break;
        case OS_INPUT_TIMER:
            // One rest moves the focus once.
            StopTimer();
            if (m_hovered && !(m_hovered->state & ALERT_STATE_FOCUSED)) {
                for (AlertControl* c : m_controls)
                    c->state &= ~ALERT_STATE_FOCUSED;
                m_hovered->state |= ALERT_STATE_FOCUSED;
                m_redraw = true;
            }
            break;
        default:
            break;
    }
}

void AlertDialog::OnPaint(uint8_t* pixels, int width) {
    SetTarget(pixels, width, Height());
    // Painted in the order of adding, so a background fill has to be added first or it would cover
    // the rest.
    for (unsigned i = 0; i < m_controls.Count(); ++i)
        m_controls[i]->Paint(this);
    // The pixels are borrowed for this one paint; clearing the target makes the assertion in
    // Bits() catch drawing at any other time.
    SetTarget(nullptr, 0, 0);
}

// Primitives -----------------------------------------------------------

void AlertDrawFill(AlertDialog* d, uint32_t colour, const AlertRect& rect) {
    uint8_t* bits = d->Bits();
    Clip c = ClipToTarget(d, rect);
    for (int y = c.top; y < c.bottom; ++y) {
        uint8_t* p = bits + size_t(y) * size_t(d->Stride()) + size_t(c.left) * 3;
        for (int x = c.left; x < c.right; ++x, p += 3)
            BlendPixel(p, colour);
    }
}

void AlertDrawFrame(AlertDialog* d, uint32_t colour, const AlertRect& r, int w) {
    // Band by band would blend the corners twice.
    uint8_t* bits = d->Bits();
    Clip c = ClipToTarget(d, r);
    for (int y = c.top; y < c.bottom; ++y) {
        // Edges are measured from the unclipped rectangle. A frame starting at x -5 with width 1
        // therefore shows no left edge, instead of a false one at the target's border.
        bool row = y < r.top + w || y >= r.bottom - w;
        uint8_t* p = bits + size_t(y) * size_t(d->Stride()) + size_t(c.left) * 3;
        for (int x = c.left; x < c.right; ++x, p += 3) {
            if (row || x < r.left + w || x >= r.right - w)
                BlendPixel(p, colour);
        }
    }
}

void AlertDrawDotted(AlertDialog* d, uint32_t colour, const AlertRect& r) {
    (void)d->Bits();
    // Every second pixel, leaving out the corners: for left 0 and right 10 the dots fall on x 1,
    // 3, 5 and 7. As no corner is drawn, the horizontal and vertical runs do not blend the same
    // pixel twice.
    for (int x = r.left + 1; x < r.right - 1; x += 2) {
        PlotPixel(d, x, r.top, colour);
        // In a rectangle one pixel high the top and bottom rows coincide, and a second blend would
        // darken a translucent colour.
        if (r.bottom - 1 != r.top)
            PlotPixel(d, x, r.bottom - 1, colour);
    }
    for (int y = r.top + 1; y < r.bottom - 1; y += 2) {
        PlotPixel(d, r.left, y, colour);
        if (r.right - 1 != r.left)
            PlotPixel(d, r.right - 1, y, colour);
    }
}

void AlertDrawBevel(AlertDialog* d, uint32_t colour, const AlertRect& r, int lightWidth,
                    int darkWidth, int lightOffset, int darkOffset) {
    // Face, then the light edges, then the dark ones over them: where a
    // light edge meets a dark one the dark wins. Each pixel is blended once.
    uint32_t light = Offset(colour, lightOffset), dark = Offset(colour, darkOffset);
    uint8_t* bits = d->Bits();
    Clip c = ClipToTarget(d, r);
    for (int y = c.top; y < c.bottom; ++y) {
        uint8_t* p = bits + size_t(y) * size_t(d->Stride()) + size_t(c.left) * 3;
        for (int x = c.left; x < c.right; ++x, p += 3) {
            uint32_t use = colour;
            // For a span of 0 to 10 with light 1 and dark 2, the top row is light up to x 7 and
            // dark at 8 and 9.
            if (y < r.top + lightWidth || x < r.left + lightWidth)
                use = light;
            if (y >= r.bottom - darkWidth || x >= r.right - darkWidth)
                use = dark;
            BlendPixel(p, use);
        }
    }
}

void AlertDrawText(AlertDialog* d, uint32_t colour, const AlertRect& r, uint32_t style,
                   const char* text) {
    (void)d->Bits();
    ASSERT(text);
    unsigned font = d->Font(style);
    // The alpha byte is dropped here, so unlike the fills and frames the text call gets no
    // translucency from the colour.
    uint32_t rgb = colour & 0xFFFFFF;
    win::RECT rect{r.left, r.top, r.right, r.bottom};
    if (!(style & ALERT_TEXT_WRAP)) {
        OsWindowDrawText(d, font, rgb, &rect, style & 0xF, text, nullptr);
        return;
    }
    int lineHeight = OsWindowGetFontHeight(d, font);
    // Only the horizontal alignment is kept, since each line is placed by its own y and centring
    // it vertically would move it off its row.
    uint32_t flags = (style & (ALERT_TEXT_CENTER | ALERT_TEXT_RIGHT)) | OS_TEXT_WRAP;
    for (int y = r.top; *text && y < r.bottom; y += lineHeight) {
        win::RECT line{r.left, y, r.right, r.bottom};
        const char* rest = text;
        OsWindowDrawText(d, font, rgb, &line, flags, text, &rest);
        // No progress means that not even one character was consumed; going on would draw the same
        // text again on each row below.
        if (rest == text)
            break;
        text = rest;
    }
}

int AlertTextWidth(AlertDialog* d, uint32_t style, const char* text) {
    return OsWindowTextWidth(d, d->Font(style), text ? text : "");
}

// Steps the size down from large to medium to normal until the first line fits the width. The
// width is the character count times the font's advance: if 20 characters had an advance of 12 in
// large and 10 in medium, a width of 200 would give medium. Normal size is returned even when it
// is too wide, which ends the loop.
uint32_t AlertFitStyle(uint32_t style, const char* text, int width) {
    unsigned chars = 0;
    // Steps by whole characters, not bytes, so multi-byte text is not counted as wider than it is.
    // Counting stops at the first line break.
    for (const char* p = text ? text : ""; *p && *p != '\n'; p += OsFontCharBytes(p))
        ++chars;
    const uint32_t sizes = ALERT_TEXT_LARGE | ALERT_TEXT_MEDIUM;
    for (;;) {
        unsigned row = (style & ALERT_TEXT_LARGE) ? 2 : (style & ALERT_TEXT_MEDIUM) ? 1 : 0;
        OsFontMetrics font = OsFontMake(FONT_HEIGHTS[row], (style & ALERT_TEXT_BOLD) != 0, false);
        if (row == 0 || int(chars) * font.advance <= width)
            return style;
        // Both size bits are cleared before the next smaller one is set, because a leftover large
        // bit would win again and the loop would not end.
        style = (style & ~sizes) | (row == 2 ? uint32_t(ALERT_TEXT_MEDIUM) : 0u);
    }
}

int AlertLineHeight(AlertDialog* d, uint32_t style, const char* text) {
    (void)text;
    return OsWindowGetFontHeight(d, d->Font(style));
}

// The alert windows -------------------------------------------------------

namespace {

constexpr int ALERT_WIDTH = 600, ALERT_HEIGHT = 200;
constexpr uint32_t FACE = 0xFFECE9D8;
constexpr uint32_t LINK = 0xFF003399, LINK_HOVER = 0xFFFF3300;
constexpr unsigned URL_CHARS = 260;

// Pumps the dialog's messages until it is closed or its window is gone.
void RunModal(AlertDialog* dialog) {
    while (!dialog->closed && dialog->Window() && OsWindowPumpMessages(true)) {
    }
}

const char* UrlText(unsigned urlId, char* buffer) {
    // Emptied first, so an id of none or one out of range yields an empty string. The result
    // points into the caller's buffer.
    buffer[0] = 0;
    if (urlId != URL_ID_NONE && urlId < URL_IDS)
        UrlBuildDefault(urlId, URL_CHARS, buffer);
    return buffer;
}

}  // namespace

AlertBox::AlertBox(unsigned urlId)
    : AlertDialog(ConstTextEmbGet(52), ALERT_WIDTH, ALERT_HEIGHT, 1) {
    value = urlId;
}

// Id 1 opens the address and leaves the window up. Ids 2 and 3 close it, with answer 1 for id 2
// and 0 for id 3.
void AlertBox::OnCommand(uint32_t id) {
    if (id == 1) {
        if (value != URL_ID_NONE)
            UrlOpen(value);
    } else if (id == 2 || id == 3) {
        answer = id == 2;
        // Only the system window goes away here; the dialog object lives on the caller's stack, so
        // the answer can still be read after the loop sees closed.
        OsWindowDestroyWindow(this);
        closed = 1;
    }
}

AlertWindow::AlertWindow(const char* message, unsigned urlId) : AlertBox(urlId) {
    // A local buffer is enough, because the link copies its text in SetText.
    char url[URL_CHARS];
    // The fill comes first to lie beneath the others. The button precedes the link and so becomes
    // the first tab stop, which gives it the focus when the window opens.
    AddControls({
        new AlertFill({0, 0, 600, 200}, FACE),
        new AlertLabel({16, 16, 584, 128}, BLACK, ALERT_TEXT_WRAP, message),
        new AlertButton(2, {262, 167, 338, 190}, ALERT_STATE_DEFAULT, FACE, BLACK, ConstTextEmbGet(55)),
        new AlertLink(1, {16, 128, 584, 144}, LINK, LINK_HOVER, ALERT_TEXT_UNDERLINE, UrlText(urlId, url)),
    });
}

AlertAskWindow::AlertAskWindow(const char* message, const char* question, unsigned urlId)
    : AlertBox(urlId) {
    char url[URL_CHARS];
    // Button 2 is the first tab stop here as well, so pressing Enter right away answers 1. The two
    // buttons leave 220 pixels on either side and 8 between them.
    AddControls({
        new AlertFill({0, 0, 600, 200}, FACE),
        new AlertLabel({16, 16, 584, 96}, BLACK, ALERT_TEXT_WRAP, message),
        new AlertLabel({16, 128, 584, 144}, BLACK, ALERT_TEXT_WRAP, question),
        new AlertButton(2, {220, 167, 296, 190}, ALERT_STATE_DEFAULT, FACE, BLACK, ConstTextEmbGet(53)),
        new AlertButton(3, {304, 167, 380, 190}, ALERT_STATE_SECOND, FACE, BLACK, ConstTextEmbGet(54)),
        new AlertLink(1, {16, 96, 584, 128}, LINK, LINK_HOVER, ALERT_TEXT_UNDERLINE, UrlText(urlId, url)),
    });
}

void AlertShow(const char* message, unsigned urlId) {
    // The constructor passes the message on to a label, which copies it; null is shown as empty
    // text. The call returns only when the window is done.
    AlertWindow window(message ? message : "", urlId);
    RunModal(&window);
}

int AlertAsk(const char* message, const char* question, unsigned urlId) {
    AlertAskWindow window(message ? message : "", question ? question : "", urlId);
    RunModal(&window);
    // A window closed by the system answers no.
    return window.closed ? window.answer : 0;
}
