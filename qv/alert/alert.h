// Alert windows and the software-drawn dialog model under them.
//
// Before the 3-D device exists, and when it has failed, the client talks to
// the user through small windows that it draws itself into the 24-bit back
// buffer of a plain window (COsWindow): the alert (a message, a web link
// and OK), the yes/no alert, and the download screens built on the same
// model (qv/download/dldialog.h).
//
// A dialog (AlertDialog) owns an ordered list of controls, drawn first to
// last; hit tests go from the last to the first, so later controls lie on
// top. A control has an id (0: no command), a rectangle {left, top, right,
// bottom} in client pixels (right and bottom outside) and state flags
// (ALERT_STATE_*). The focus logic keeps exactly one focused control among
// the tab stops and one control with the default outline: the focused one
// when it can be activated, else the first default control.
//
// Input: Enter presses the focused activatable control (else the outlined
// one), Space the focused one; the release of Enter or Space runs the
// pressed control's command, so Enter followed by a Space release runs it
// once. A mouse press presses the control under the pointer; the release
// runs it only when it is still the control under the pointer, and every
// release un-presses all controls. Tab, Shift+Tab and the arrow keys move
// the focus while nothing is pressed. Resting the pointer on a
// hover-sensitive control for 500 ms gives it the focus.
//
// Colours are ARGB words. Every drawing primitive blends each channel as
// (source x alpha + destination x (255 - alpha) + 128) / 255 and clips to
// the back buffer; text is drawn opaque in the colour's red, green, blue.
//
// Everything runs on the thread that made the window; nothing locks.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/oswindow.h"
#include "base/rtl/array.h"

// Control state flags.
enum : uint32_t {
    ALERT_STATE_ACTIVATABLE = 0x1,  // Enter, Space and clicks run its command
    ALERT_STATE_DEFAULT = 0x4,      // outlined while the focus cannot be activated
    ALERT_STATE_HOVER = 0x8,        // hover-sensitive
    ALERT_STATE_TAB_STOP = 0x10,
    ALERT_STATE_OUTLINED = 0x20,    // shows the default outline
    ALERT_STATE_PRESSED = 0x40,
    ALERT_STATE_FOCUSED = 0x80,
    ALERT_STATE_HOVERED = 0x100,
    ALERT_STATE_SECOND = 0x2,       // given to the No button; no behaviour of its own
};

// Text styles.
enum : uint32_t {
    ALERT_TEXT_CENTER = 0x1,
    ALERT_TEXT_RIGHT = 0x2,
    ALERT_TEXT_VCENTER = 0x4,
    ALERT_TEXT_BOTTOM = 0x8,
    ALERT_TEXT_WRAP = 0x10,
    ALERT_TEXT_BOLD = 0x20,
    ALERT_TEXT_UNDERLINE = 0x40,
    ALERT_TEXT_MEDIUM = 0x80,  // height 18 (else 15)
    ALERT_TEXT_LARGE = 0x100,  // height 22
};

inline constexpr unsigned ALERT_FONTS = 9;
inline constexpr unsigned ALERT_HOVER_MS = 500;

struct AlertRect {
    int32_t left, top, right, bottom;
};

class AlertDialog;

class AlertControl {
public:
    AlertControl(uint32_t state, uint32_t id, const AlertRect& rect);
    virtual ~AlertControl() = default;
    AlertControl(const AlertControl&) = delete;
    AlertControl& operator=(const AlertControl&) = delete;
    virtual void Paint(AlertDialog* dialog) = 0;

    // The control's own copy of its text (with its terminator) or data.
    void SetData(const void* data, uint32_t bytes);
    void SetText(const char* text);
    const uint8_t* Data() const { return m_data.Ptr(); }
    uint32_t DataBytes() const { return m_data.Count(); }
    const char* Text() const;

    uint32_t state;
    uint32_t id;
    AlertRect rect;
    int32_t width, height;

private:
    CArray<uint8_t> m_data;
};

class AlertButton : public AlertControl {
public:
    AlertButton(uint32_t id, const AlertRect& rect, uint32_t extraState, uint32_t face,
                uint32_t textColour, const char* text);
    void Paint(AlertDialog* dialog) override;
    uint32_t face, textColour;
};

class AlertLink : public AlertControl {
public:
    AlertLink(uint32_t id, const AlertRect& rect, uint32_t normal, uint32_t hover, uint32_t style,
              const char* text);
    void Paint(AlertDialog* dialog) override;
    uint32_t normal, hover, style;
};

class AlertFill : public AlertControl {
public:
    AlertFill(const AlertRect& rect, uint32_t colour);
    void Paint(AlertDialog* dialog) override;
    uint32_t colour;
};

class AlertLabel : public AlertControl {
public:
    AlertLabel(const AlertRect& rect, uint32_t colour, uint32_t style, const char* text);
    void Paint(AlertDialog* dialog) override;
    uint32_t colour, style;
};

class AlertDialog : public COsWindow {
public:
    // title is 8-bit text (UTF-8); flags 1 gives the window a close box.
    AlertDialog(const char* title, int width, int height, uint32_t flags);
    ~AlertDialog() override;  // destroys the controls last to first

    void OnIdle() override;
    void OnInput(const OsInputRecord* record) override;
    void OnPaint(uint8_t* pixels, int width) override;
    virtual void OnCommand(uint32_t id) { (void)id; }
    // A device arrived or went; only the download screens listen.
    virtual void OnDeviceChange() {}

    // Appends the controls (the dialog owns them), then sets the initial
    // focus.
    void AddControls(std::initializer_list<AlertControl*> controls);
    // Destroys every control, last to first; the window stays.
    void ClearControls();
    unsigned ControlCount() const { return m_controls.Count(); }
    AlertControl* Control(unsigned index) const { return m_controls[index]; }
    AlertControl* FindControl(uint32_t id) const;
    AlertControl* HitTest(int x, int y) const;
    void MoveFocus(int direction);  // 1 forward, -1 backward, 0 keep
    void Redraw() { m_redraw = true; }
    bool NeedsRedraw() const { return m_redraw; }

    // The draw target while painting: pixels (blue, green, red) and the row
    // stride in bytes; its size in pixels.
    uint8_t* Bits() const;
    int Stride() const { return m_stride; }
    int TargetWidth() const { return m_targetWidth; }
    int TargetHeight() const { return m_targetHeight; }
    // Sets a draw target of the caller's own (null ends it); for painting
    // outside the window.
    void SetTarget(uint8_t* bits, int width, int height);
    unsigned Font(uint32_t style) const;

    uint32_t closed = 0;  // the window was closed or its command ended it
    uint32_t value = 0;   // the concrete dialog's own

protected:
    void Activate(AlertControl* control);
    void Press(AlertControl* control);
    AlertControl* FirstWith(uint32_t all) const;

    CArray<AlertControl*> m_controls{64};
    AlertControl* m_hovered = nullptr;
    bool m_redraw = true;

private:
    uint8_t* m_bits = nullptr;
    int m_stride = 0, m_targetWidth = 0, m_targetHeight = 0;
    unsigned m_fonts[ALERT_FONTS];
};

void AlertSetControlState(AlertControl* control, uint32_t value, uint32_t mask);

// Drawing primitives on the dialog's draw target.
void AlertDrawFill(AlertDialog* dialog, uint32_t colour, const AlertRect& rect);
void AlertDrawFrame(AlertDialog* dialog, uint32_t colour, const AlertRect& rect, int width);
void AlertDrawDotted(AlertDialog* dialog, uint32_t colour, const AlertRect& rect);
void AlertDrawBevel(AlertDialog* dialog, uint32_t colour, const AlertRect& rect, int lightWidth,
                    int darkWidth, int lightOffset, int darkOffset);
void AlertDrawText(AlertDialog* dialog, uint32_t colour, const AlertRect& rect, uint32_t style,
                   const char* text);
int AlertTextWidth(AlertDialog* dialog, uint32_t style, const char* text);
// The style for one line of text in `width` pixels: `style` itself when its
// first line fits in that size of the built-in font, else the next smaller
// size that fits (the smallest when none does). Works before any paint.
uint32_t AlertFitStyle(uint32_t style, const char* text, int width);
int AlertLineHeight(AlertDialog* dialog, uint32_t style, const char* text);
// One channel of source over destination at alpha.
inline uint8_t AlertBlend(uint32_t source, uint32_t destination, uint32_t alpha) {
    return uint8_t((source * alpha + destination * (255 - alpha) + 128) / 255);
}

// The alert: message, the web address of urlId as a link, and OK. Returns
// when OK was used or the window closed.
void AlertShow(const char* message, unsigned urlId);
// The yes/no alert: 1 for Yes, 0 for No or a closed window.
int AlertAsk(const char* message, const char* question, unsigned urlId);

// The two alert windows, for callers that run their own loop. Command 1
// opens the web address of the URL id (value); 2 (OK, Yes) and 3 (No)
// close the window, and answer is 1 when it was 2.
class AlertBox : public AlertDialog {
public:
    explicit AlertBox(unsigned urlId);
    void OnCommand(uint32_t id) override;
    int answer = 0;
};
class AlertWindow : public AlertBox {
public:
    AlertWindow(const char* message, unsigned urlId);
};
class AlertAskWindow : public AlertBox {
public:
    AlertAskWindow(const char* message, const char* question, unsigned urlId);
};
