/*
 * Paints the controls of the download windows in software, straight into a target of three bytes
 * per pixel, and runs the error window. What changes in a control lives in its data bytes:
 * DownloadDialogSetData finds the control by id, replaces the bytes and asks for a redraw, and
 * Paint reads them back. Pictures are decompressed once, in the constructor, but their 4x4 blocks
 * are decoded again on every paint. Shaded pictures and the glint combine with the pixels already
 * in the target, so whatever lies beneath them must be painted first.
 */
#include "qv/download/dldialog.h"

#include <cstdio>
#include <cstring>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "qv/const/consttxtemb.h"

namespace {

// Data shorter than four bytes reads as 0. The copy avoids relying on the alignment of the
// control's bytes.
uint32_t DataValue(const AlertControl* c) {
    uint32_t v = 0;
    if (c->DataBytes() >= 4)
        std::memcpy(&v, c->Data(), 4);
    return v;
}

// Checks no bounds: callers limit x and y through Visible before they write. Byte 0 of a pixel
// takes the lowest byte of a colour, which is blue.
uint8_t* PixelAt(AlertDialog* d, int x, int y) {
    return d->Bits() + size_t(y) * size_t(d->Stride()) + size_t(x) * 3;
}

// The part of rect inside the draw target.
AlertRect Visible(AlertDialog* d, const AlertRect& r) {
    // A rectangle wholly outside comes back with left >= right or top >= bottom, so loops that
    // count from one to the other do nothing.
    AlertRect v = r;
    v.left = v.left < 0 ? 0 : v.left;
    v.top = v.top < 0 ? 0 : v.top;
    v.right = v.right > d->TargetWidth() ? d->TargetWidth() : v.right;
    v.bottom = v.bottom > d->TargetHeight() ? d->TargetHeight() : v.bottom;
    return v;
}

// Repeats the top bits of each channel in the freed low bits, so the full range is reached: 31
// becomes 248 | 7 = 255, and 0 stays 0.
uint32_t Expand565(uint16_t c) {
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return 0xFF000000 | r << 16 | g << 8 | b;
}

// Weighted mean per channel, rounded to nearest, with the result made opaque; wa + wb must equal
// div to stay within a byte. Mixing 255 and 0 as 2:1 gives (510 + 1) / 3 = 170.
uint32_t Mix(uint32_t a, uint32_t b, unsigned wa, unsigned wb, unsigned div) {
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= ((wa * ca + wb * cb + div / 2) / div) << shift;
    }
    return out;
}

}  // namespace

void DownloadDecodeBlock(const uint8_t block[8], uint32_t pixels[16]) {
    uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
    uint32_t colours[4] = {Expand565(c0), Expand565(c1), 0, 0};
    // The order of the two stored colours selects the mode. With the first one greater, the block
    // has four opaque colours; otherwise, equality included, it has three and a transparent one.
    // The comparison must use the raw 16-bit values.
    if (c1 < c0) {
        colours[2] = Mix(colours[0], colours[1], 2, 1, 3);
        colours[3] = Mix(colours[0], colours[1], 1, 2, 3);
    } else {
        colours[2] = Mix(colours[0], colours[1], 1, 1, 2);
        colours[3] = 0;  // transparent
    }
    // Two bits per pixel, row by row from the top left, with the lowest bits first: pixel 5 uses
    // bits 10 and 11.
    uint32_t indices = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                       uint32_t(block[7]) << 24;
    for (unsigned i = 0; i < 16; ++i)
        pixels[i] = colours[(indices >> (2 * i)) & 3];
}

DownloadDialog::DownloadDialog(uint32_t flags)
    : AlertDialog(ConstTextEmbGet(27), DOWNLOAD_DIALOG_WIDTH, DOWNLOAD_DIALOG_HEIGHT, flags) {}

void DownloadDialogClear(DownloadDialog* dialog) {
    ASSERT(dialog);
    dialog->ClearControls();
}

void DownloadDialogSetData(DownloadDialog* dialog, uint32_t id, const void* data, uint32_t bytes) {
    ASSERT(dialog);
    AlertControl* control = dialog->FindControl(id);
    ASSERT_TEXT(control, "control");
    control->SetData(data, bytes);
    dialog->Redraw();
}

void DownloadDialogSetText(DownloadDialog* dialog, uint32_t id, const char* text) {
    ASSERT(text);
    // The terminating zero is counted in, so the stored data is itself a complete C string.
    DownloadDialogSetData(dialog, id, text, uint32_t(std::strlen(text)) + 1);
}

AlertRect DownloadDialogCenter(const AlertRect& area, int w, int h, int windowWidth, int windowHeight) {
    int left = (area.left + area.right) / 2 - w / 2;
    int top = (area.top + area.bottom) / 2 - h / 2;
    // The far edges are corrected before the near ones, so something larger than the window starts
    // at 0 and runs over at the right or bottom. In the area {28, 50, 488, 186}, a 100x40 picture
    // lands at 208, 98.
    if (left + w > windowWidth)
        left = windowWidth - w;
    if (top + h > windowHeight)
        top = windowHeight - h;
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    return {left, top, left + w, top + h};
}

const DownloadImage* DownloadDialogGetLogo() {
    // The language whose logo is made for the whole window.
    if (OsGetCodePageGroup() == OS_CP_GROUP_950 && OsGetUserLanguage() == OS_LANG_CHINESE_TRADITIONAL)
        return &g_downloadLogoFull;
    return &g_downloadLogo;
}

// Turns waiting time into a bar value from 0 to 4096 that rises ever more slowly. c is the length
// of the current step in 1/4096 ms; it starts at 4000 and grows by about 1/1024 per step. Counting
// stops once the time left is shorter than a step: 0 ms gives 0 and 1 ms gives 33.
uint32_t DownloadConnectingValue(uint32_t elapsedMs) {
    // 64 bits: b x 4096 passes 32 bits after about 17 minutes.
    uint64_t b = elapsedMs;
    uint32_t i = 0;
    if (b * 4096 < 4000)
        return 0;
    uint64_t c = 4000;
    while (i < 4096) {
        // Cannot wrap below zero: the test before the loop and the one at its end both ensure that
        // b * 4096 is at least c here.
        b -= c / 4096;
        c += c / 1024;
        ++i;
        if (b * 4096 / c == 0)
            break;
    }
    return i;
}

// Controls -------------------------------------------------------------

DownloadLink::DownloadLink(uint32_t id_, const AlertRect& rect_, uint32_t extraState,
                           uint32_t normal_, uint32_t focused_, uint32_t style_, const char* text)
    : AlertControl(ALERT_STATE_ACTIVATABLE | ALERT_STATE_HOVER | ALERT_STATE_TAB_STOP | extraState,
                   id_, rect_),
      normal(normal_), focused(focused_), style(style_) {
    SetText(text);
}

void DownloadLink::Paint(AlertDialog* d) {
    uint32_t colour = (state & ALERT_STATE_FOCUSED) ? focused : normal;
    uint32_t s = style | ((state & ALERT_STATE_HOVERED) ? uint32_t(ALERT_TEXT_UNDERLINE) : 0u);
    AlertDrawText(d, colour, rect, s, Text());
}

DownloadPicture::DownloadPicture(const AlertRect& rect_, const DownloadImage* image, bool shaded_)
    : AlertControl(0, 0, rect_), imageWidth(0), imageHeight(0), shaded(shaded_) {
    ASSERT(image);
    // Each 4x4 block takes 8 bytes, which is half a byte per pixel: 64x32 pixels need 1024 bytes.
    ASSERT(image->uncompressedBytes == image->width * image->height / 2);
    ASSERT(image->width % 4 == 0 && image->height % 4 == 0);
    CArray<uint8_t> blocks;
    blocks.SetCount(image->uncompressedBytes);
    if (!CmpDecompress(blocks.Ptr(), blocks.Count(), image->compressed, image->compressedBytes,
                       nullptr, 0)) {
        // The size stays 0x0 after a failure, which makes Paint return at once: the window still
        // opens, only without this picture.
        LogMsg(2, "Download: A picture of %ux%u does not decompress", image->width, image->height);
        return;
    }
    SetData(blocks.Ptr(), blocks.Count());
    imageWidth = image->width;
    imageHeight = image->height;
}

void DownloadPicture::Paint(AlertDialog* d) {
    uint32_t blocksWide = imageWidth / 4, blocksHigh = imageHeight / 4;
    if (!blocksWide || !blocksHigh || DataBytes() < blocksWide * blocksHigh * 8)
        return;
    AlertRect v = Visible(d, rect);
    // Covers the control's rectangle, not the image: the modulo below repeats the image where the
    // rectangle is larger. Only whole blocks are drawn, so up to three rows or columns at the far
    // edges stay untouched.
    for (int by = 0; by < height / 4; ++by) {
        for (int bx = 0; bx < width / 4; ++bx) {
            const uint8_t* block =
                Data() + (size_t(by % blocksHigh) * blocksWide + size_t(bx % blocksWide)) * 8;
            uint32_t pixels[16];
            DownloadDecodeBlock(block, pixels);
            for (int i = 0; i < 16; ++i) {
                int x = rect.left + bx * 4 + i % 4, y = rect.top + by * 4 + i / 4;
                if (x < v.left || x >= v.right || y < v.top || y >= v.bottom)
                    continue;
                uint8_t* p = PixelAt(d, x, y);
                uint32_t c = pixels[i];
                if (shaded) {
                    // Shading multiplies the target by the picture, so 255 leaves a channel
                    // unchanged and 0 blackens it: 128 over 200 gives 25728 / 255 = 100. The alpha
                    // byte plays no part here.
                    p[0] = uint8_t(((c & 0xFF) * p[0] + 128) / 255);
                    p[1] = uint8_t((((c >> 8) & 0xFF) * p[1] + 128) / 255);
                    p[2] = uint8_t((((c >> 16) & 0xFF) * p[2] + 128) / 255);
                } else if (c >> 24) {
                    p[0] = uint8_t(c);
                    p[1] = uint8_t(c >> 8);
                    p[2] = uint8_t(c >> 16);
                }
            }
        }
    }
}

DownloadPattern::DownloadPattern(const AlertRect& rect_, const uint32_t* colours, unsigned count)
    : AlertControl(0, 0, rect_) {
    ASSERT_TEXT(count >= 1, "patternCount");
    ASSERT(colours);
    SetData(colours, count * 4);
}

void DownloadPattern::Paint(AlertDialog* d) {
    unsigned n = DataBytes() / 4;
    if (!n)
        return;
    AlertRect v = Visible(d, rect);
    for (int y = v.top; y < v.bottom; ++y) {
        uint8_t* p = PixelAt(d, v.left, y);
        for (int x = v.left; x < v.right; ++x, p += 3) {
            uint32_t c;
            // Counted from the control's own left edge, not the clipped one, so clipping does not
            // shift the stripes: with four colours and left at -2, the pixel at x = 0 takes entry
            // 2. Every row is alike.
            std::memcpy(&c, Data() + size_t((x - rect.left) % n) * 4, 4);
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    }
}

DownloadFrame::DownloadFrame(const AlertRect& rect_, uint32_t colour_)
    : AlertControl(0, 0, rect_), colour(colour_) {}

void DownloadFrame::Paint(AlertDialog* d) {
    AlertDrawFrame(d, colour, rect, 2);
}

DownloadProgressBar::DownloadProgressBar(uint32_t id_, const AlertRect& rect_, uint32_t colour_)
    : AlertControl(0, id_, rect_), colour(colour_) {
    uint32_t zero = 0;
    SetData(&zero, 4);
}

void DownloadProgressBar::Paint(AlertDialog* d) {
    uint32_t value = DataValue(this);
    value = value > 4096 ? 4096 : value;
    // 4096 means full, hence the shift by 12: a width of 324 at 2048 fills 162 pixels.
    int filled = int((uint64_t(width > 0 ? width : 0) * value) >> 12);
    AlertDrawFill(d, colour, {rect.left, rect.top, rect.left + filled, rect.bottom});
}

DownloadPercentBar::DownloadPercentBar(uint32_t id_, const AlertRect& rect_, uint32_t colour_,
                                       uint32_t textColour_)
    : AlertControl(0, id_, rect_), colour(colour_), textColour(textColour_) {
    uint32_t zero = 0;
    SetData(&zero, 4);
}

void DownloadPercentBar::Paint(AlertDialog* d) {
    uint32_t p = DataValue(this);
    p = p > 100 ? 100 : p;
    AlertDrawFrame(d, colour, rect, 2);
    int inner = width - 4 > 0 ? width - 4 : 0;
    // Fills the space inside the two-pixel frame, rounded to nearest: with 50 inner pixels, 33
    // percent gives (1650 + 50) / 100 = 17. The clamp below matters when the control is too narrow
    // to have an inside.
    int right = rect.left + 2 + int((uint64_t(p) * uint64_t(inner) + 50) / 100);
    if (right > rect.right - 2)
        right = rect.right - 2;
    AlertDrawFill(d, colour, {rect.left + 2, rect.top + 2, right, rect.bottom - 2});
    char text[16];
    std::snprintf(text, sizeof text, "%u%%", p);
    AlertDrawText(d, textColour, rect, ALERT_TEXT_BOLD | ALERT_TEXT_CENTER | ALERT_TEXT_VCENTER, text);
}

DownloadGlint::DownloadGlint(uint32_t id_, const AlertRect& rect_, uint32_t top_, uint32_t low_,
                             uint32_t high_)
    : AlertControl(0, id_, rect_), top(top_), low(low_), high(high_) {
    uint32_t zero = 0;
    SetData(&zero, 4);
}

// Brightens a diagonal band whose leading edge is the control's value, so raising the value moves
// it towards the lower right. Zero draws nothing.
void DownloadGlint::Paint(AlertDialog* d) {
    int64_t p = DataValue(this);
    if (!p)
        return;
    uint8_t table[64][3];
    for (int i = 0; i < 64; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            int t = int((top >> (8 * ch)) & 0xFF), h = int((high >> (8 * ch)) & 0xFF);
            // The amount to add, rising from 0 at the band's edge to top - high at its middle. As
            // only channels up to high are brightened, the sum cannot exceed top, provided top is
            // not below high.
            table[i][ch] = uint8_t(i * (t - h) / 63);
        }
    }
    AlertRect v = Visible(d, rect);
    for (int y = v.top; y < v.bottom; ++y) {
        uint8_t* px = PixelAt(d, v.left, y);
        for (int x = v.left; x < v.right; ++x, px += 3) {
            int64_t dist = int64_t(x - rect.left) + int64_t(y - rect.top);
            if (!(p - 128 < dist && dist < p))
                continue;
            bool inRange = true;
            // All three channels must lie between low and high before any is changed, which
            // confines the glint to pixels of the chosen colours.
            for (int ch = 0; ch < 3; ++ch) {
                int lo = int((low >> (8 * ch)) & 0xFF), hi = int((high >> (8 * ch)) & 0xFF);
                inRange = inRange && px[ch] >= lo && px[ch] <= hi;
            }
            if (!inRange)
                continue;
            // Distance from the middle of the band, which lies 64 behind its edge. For p = 200 the
            // band covers 73 to 199: 136 gives 0 and the full amount, while both ends give 63 and
            // add nothing.
            int64_t k = dist + 64 - p;
            k = k < 0 ? -k : k;
            k = k > 63 ? 63 : k;
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = uint8_t(px[ch] + table[63 - k][ch]);
        }
    }
}

// The error window ------------------------------------------------------

namespace {

// A message window with a single button. The button's command only sets closed; the loop in
// DownloadShowError notices this and lets the window be destroyed there.
class ErrorWindow : public DownloadDialog {
public:
    explicit ErrorWindow(const char* text) : DownloadDialog(0) {
        const DownloadImage* logo = DownloadDialogGetLogo();
        AlertRect area{28, 50, 488, 186};
        AddControls({
            new DownloadPattern({0, 0, 512, 360}, DOWNLOAD_BACKGROUND, 4),
            new DownloadPicture(DownloadDialogCenter(area, int(logo->width), int(logo->height),
                                                     DOWNLOAD_DIALOG_WIDTH, DOWNLOAD_DIALOG_HEIGHT),
                                logo, false),
            // Nine lines of the bold font above the button: the longest
            // message (a folder's path in it) fits, and never runs under
            // the button.
            new AlertFill(DOWNLOAD_ERROR_BOX, 0xFF804040),
            new DownloadFrame(DOWNLOAD_ERROR_BOX, 0xFF000000),
            new AlertLabel(DOWNLOAD_ERROR_TEXT, 0xFFFFFFFF, ALERT_TEXT_WRAP | ALERT_TEXT_BOLD, text),
            new AlertButton(1, DOWNLOAD_ERROR_BUTTON, ALERT_STATE_DEFAULT, 0xFFD4D0C8, 0xFF000000,
                            ConstTextEmbGet(13)),
        });
    }
    void OnCommand(uint32_t id) override {
        if (id == 1)
            closed = 1;
    }
};

}  // namespace

namespace {
// When set, it receives error texts in place of the window; null brings the window back.
DownloadShowErrorProc s_showError;
}

void DownloadSetShowErrorProc(DownloadShowErrorProc proc) {
    s_showError = proc;
}

DownloadShowErrorProc DownloadGetShowErrorProc() {
    return s_showError;
}

void DownloadShowError(const char* text) {
    if (s_showError) {
        s_showError(text ? text : "");
        return;
    }
    ErrorWindow window(text ? text : "");
    // Holds the caller until the button is pressed, but also ends if there is no window or the
    // message pump returns false, so it does not wait for a click that cannot come.
    while (!window.closed && window.Window() && OsWindowPumpMessages(true)) {
    }
}

// The pictures, drawn by tools/dlart.
#include "qv/download/dlart.inc"
