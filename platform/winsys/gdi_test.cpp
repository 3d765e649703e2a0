// GDI text into memory bitmaps: DIB sections, memory contexts, the black
// brush, fonts by height and TextOutW through the program's glyph
// procedure.
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

// A glyph of a filled box, half the height wide, one pixel of spacing.
int BoxGlyph(int height, char16_t ch, uint32_t* pixels, int width, int rows, int x, int y,
             uint32_t argb) {
    int w = height / 2;
    if (ch != u' ')
        for (int cy = y; cy < y + height && cy < rows; ++cy)
            for (int cx = x; cx < x + w && cx < width; ++cx)
                if (cx >= 0 && cy >= 0)
                    pixels[cy * width + cx] = argb;
    return w + 1;
}

class WinGdi : public WinFixture {
protected:
    void TearDown() override {
        WinGdiSetGlyphProc(nullptr);
        WinFixture::TearDown();
    }
};

BITMAPINFO Info(LONG width, LONG height, WORD bits = 32) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

TEST_F(WinGdi, TextIsDrawnAtTheFontsHeightInTheTextColourAndClipped) {
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(screen);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info = Info(20, -10);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bitmap && bits);
    auto* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + 200, 0x123456u);
    HFONT font = CreateFontW(12, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, u"Any face");
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    ASSERT_TRUE(oldBitmap);
    SelectObject(dc, font);
    SetTextColor(dc, 0x0000FF);  // red, as COLORREF holds it
    RECT all{0, 0, 20, 10};
    EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_EQ(pixels[199], 0u);
    // Without a glyph procedure there is no text.
    EXPECT_FALSE(TextOutW(dc, 0, 0, u"ab", 2));
    WinGdiSetGlyphProc(BoxGlyph);
    ASSERT_TRUE(TextOutW(dc, 1, 1, u"a b", 3));
    EXPECT_TRUE(GdiFlush());
    // "a" at x 1-6 from row 1, one column of spacing, the space drawing
    // nothing, "b" from x 15 on, clipped at the right and bottom edges.
    EXPECT_EQ(pixels[1 * 20 + 1], 0xFF0000u);
    EXPECT_EQ(pixels[9 * 20 + 6], 0xFF0000u);
    EXPECT_EQ(pixels[1 * 20 + 7], 0u);
    EXPECT_EQ(pixels[5 * 20 + 12], 0u);
    EXPECT_EQ(pixels[9 * 20 + 15], 0xFF0000u);
    EXPECT_EQ(pixels[9 * 20 + 19], 0xFF0000u);
    EXPECT_EQ(pixels[0], 0u);
    SelectObject(dc, oldBitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST_F(WinGdi, OnlyTopDown32BitSectionsOfASaneSizeAreMade) {
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = reinterpret_cast<void*>(1);
    for (BITMAPINFO info : {Info(20, 10), Info(20, -10, 24), Info(0, -10), Info(5000, -4)}) {
        EXPECT_FALSE(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        EXPECT_FALSE(bits);
    }
    EXPECT_FALSE(CreateDIBSection(dc, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0));
    EXPECT_FALSE(GetDC(reinterpret_cast<HWND>(1)));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(TextOutW(dc, 0, 0, u"a", 1));
}

}  // namespace
}  // namespace wintest
