// The hardware cursor: the core's 32 x 32 cursor texture made into a colour
// cursor of the window system, the game window's class cursor and the
// current one.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/img/img.h"

using namespace win;

namespace {

constexpr int kSide = 32;

// Does nothing without a cursor, so it can run before every build and again on destruction. The
// class cursor and the current cursor are cleared along with the context's handle, so that none of
// them keeps naming the destroyed one.
void Release(Dx9Context* context) {
    if (!context->hwCursor)
        return;
    DestroyCursor(context->hwCursor);
    context->hwCursor = nullptr;
    if (context->devWindow)
        SetClassLongPtrW(context->devWindow, GCLP_HCURSOR, 0);
    SetCursor(nullptr);
}

}  // namespace

// Rebuilds from the texture and hot spot stored in the context. The old cursor goes first, so an
// invalid texture id or a failed creation leaves the context with no hardware cursor.
void Dx9CursorBuild(Dx9Context* context) {
    Release(context);
    if (context->cursorTexture == DDI_INVALID_ID)
        return;
    D3DFORMAT display = context->displayMode.Format;
    bool deep = display == D3DFMT_R8G8B8 || display == D3DFMT_A8R8G8B8 ||
                display == D3DFMT_X8R8G8B8;
    static uint8_t s_alpha[kSide * kSide];
    static uint8_t s_color[kSide * kSide * 4];
    // The buffers are static and still hold the previous cursor. Clearing them makes any pixel the
    // callback does not write count as alpha 0, hence transparent.
    std::memset(s_alpha, 0, sizeof s_alpha);
    std::memset(s_color, 0, sizeof s_color);
    unsigned pixelBytes = deep ? 4 : 2;
    context->callbacks.textureBlt(context->cursorTexture, s_alpha, GR_FORMAT_A8, kSide, 0);
    context->callbacks.textureBlt(context->cursorTexture, s_color,
                                  deep ? GR_FORMAT_ARGB8888 : GR_FORMAT_RGB565,
                                  kSide * pixelBytes, 0);
    // Alpha below half is transparent: colour 0 there, and a set mask bit,
    // the leftmost pixel in the first byte's top bit.
    for (int i = 0; i < kSide * kSide; ++i) {
        // Where the mask bit is set, Windows combines the colour with the screen by XOR, so a
        // colour left there would tint the background instead of vanishing.
        if (s_alpha[i] < 128)
            std::memset(s_color + size_t(i) * pixelBytes, 0, pixelBytes);
    }
    for (int y = 0; y < kSide; ++y) {
        uint8_t row[kSide / 8] = {};
        for (int x = 0; x < kSide; ++x) {
            // Pixel x = 10 falls in byte 1 with bit 0x80 >> 2 = 0x20.
            if (s_alpha[y * kSide + x] < 128)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        // Row y is written to bytes 4y to 4y + 3, while the next unread alpha row starts at 32(y +
        // 1), so packing never overwrites alpha still to be read.
        std::memcpy(s_alpha + y * (kSide / 8), row, sizeof row);  // packed in place
    }
    HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, s_alpha);
    HBITMAP color = CreateBitmap(kSide, kSide, 1, deep ? 32 : 16, s_color);
    // The leading 0 marks a cursor rather than an icon, which is what makes the hot spot count.
    ICONINFO info{0, context->cursorHotX, context->cursorHotY, mask, color};
    context->hwCursor = reinterpret_cast<HCURSOR>(CreateIconIndirect(&info));
    // CreateIconIndirect makes its own copies of the bitmaps, so both are deleted here whether or
    // not it succeeded.
    DeleteObject(mask);
    DeleteObject(color);
    if (!context->hwCursor)
        return;
    // SetCursor changes the pointer at once; the class cursor is what default window handling
    // restores when the mouse next moves over the window.
    SetCursor(context->hwCursor);
    SetClassLongPtrW(context->devWindow, GCLP_HCURSOR,
                     reinterpret_cast<uintptr_t>(context->hwCursor));
}

void Dx9CursorDestroy(Dx9Context* context) {
    Release(context);
}

// The hot spot and texture are stored before the build because Dx9CursorBuild reads them from the
// context. The answer is DX9_OK even if no cursor could be made.
uint32_t Dx9CursorSet(Dx9Context* context, const DdiCmdCursor* cmd) {
    if (!(context->adapter.devCaps & DX9_CAPS_HAL))
        return DX9_NOT_SUPPORTED;
    context->cursorHotX = cmd->hotX;
    context->cursorHotY = cmd->hotY;
    context->cursorTexture = cmd->textureId;
    Dx9CursorBuild(context);
    return DX9_OK;
}
