#include "qv/ui/game/controls/gmctlitemimage.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"

GmCtlItemImageTexRect GmCtlItemImageSheetCell(unsigned sheetW, unsigned sheetH, unsigned cellW, unsigned cellH,
                                              unsigned n, bool halfTexelInset) {
    ASSERT_TEXT(cellW && cellH && cellW <= sheetW && cellH <= sheetH, "cell");
    const unsigned columns = sheetW / cellW;
    const unsigned col = n % columns, row = n / columns;
    const float inset = halfTexelInset ? 0.5f : 0.0f;
    const float w = float(sheetW), h = float(sheetH);
    return {(float(col * cellW) + inset) / w, (float(row * cellH) + inset) / h,
            (float(col * cellW + cellW) - inset) / w, (float(row * cellH + cellH) - inset) / h};
}

int GmCtlItemImageKeyCell(uint32_t c) {
    if (c >= '1' && c <= '9')
        return int(c - '1');
    if (c == '0' || c == '_')
        return 9;
    if (c >= 32 && c <= 43)
        return int(c - 32 + 10);
    if (c >= 96 && c <= 104)
        return int(c - 96);
    return -1;
}

unsigned GmCtlItemImageStackDigits(uint32_t count, unsigned digits[GM_CTL_ITEM_DIGITS]) {
    ASSERT_TEXT(digits, "digits");
    // Four slots: a larger quantity would need a fifth digit.
    const uint32_t n = std::min(count, uint32_t(GM_CTL_ITEM_COUNT_SHOWN_MAX));
    unsigned shown = 0;
    if (n >= 1000)
        digits[shown++] = n / 1000;
    if (n >= 100)
        digits[shown++] = n % 1000 / 100;
    if (n > 9)
        digits[shown++] = n % 100 / 10;
    if (n > 1)
        digits[shown++] = n % 10;
    return shown;
}

uint32_t GmCtlItemImageFrameColor(unsigned frameCell, bool rarityColors, uint32_t itemFlags) {
    constexpr uint32_t WHITE = 0xFFFFFFFF;
    if (frameCell != 0 || !rarityColors)
        return WHITE;
    if (itemFlags & 0x10)
        return (itemFlags & 0x10000000) ? 0xFFED1C24 : 0xFF00FF00;
    if (itemFlags & 0x400000)
        return 0xFFAF78FF;
    if (itemFlags & 0x20000)
        return 0xFFFFD232;
    return WHITE;
}
