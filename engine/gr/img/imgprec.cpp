// The constant tables that the converters, blitters and mip filters share,
// and their start-up checks. The initialisers are generated from the
// formulas by tools/img_tables.py; the checks recompute the formulas here.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/img/img.h"

#include "engine/gr/img/imgtables.inc"

namespace {

// Widens an m-bit value a to n bits by bit replication.
constexpr uint32_t EQ_UP(unsigned n, unsigned m, uint32_t a) {
    return (a << (n - m)) + (a >> (2 * m - n));
}
// Narrows an m-bit value a to n bits with rounding.
constexpr uint32_t EQ_DN(unsigned n, unsigned m, uint32_t a) {
    return (a - (a >> n) + (1u << (m - n - 1))) >> (m - n);
}

}  // namespace

void ImgFmtCheckTables() {
    for (uint32_t alpha = 0; alpha < 8; ++alpha) {
        for (uint32_t value = 0; value < 256; ++value) {
            ASSERT(g_alphaBlendTable[alpha][value] == (value * alpha + 0x8) / 0xf);
            ASSERT(g_alphaBlendTable[0xf - alpha][value] ==
                   value - g_alphaBlendTable[alpha][value]);
        }
    }
    for (uint32_t alpha = 0; alpha < 16; ++alpha)
        ASSERT(g_alphaExpandTable[alpha] == 0x11000000 * alpha);

    unsigned offset = 0;
#define IMG_CHECK_SECTION(m, expr)                        \
    for (uint32_t a = 0; a < (1u << (m)); ++a, ++offset) \
        ASSERT_TEXT(g_imgPrecTable[offset] == expr, "g_imgPrecTable[offset] == " #expr);
    IMG_CHECK_SECTION(4, EQ_UP(5, 4, a))
    IMG_CHECK_SECTION(4, EQ_UP(6, 4, a))
    IMG_CHECK_SECTION(4, EQ_UP(8, 4, a))
    IMG_CHECK_SECTION(5, EQ_DN(4, 5, a))
    IMG_CHECK_SECTION(5, EQ_UP(6, 5, a))
    IMG_CHECK_SECTION(5, EQ_UP(8, 5, a))
    IMG_CHECK_SECTION(6, EQ_DN(4, 6, a))
    IMG_CHECK_SECTION(6, EQ_DN(5, 6, a))
    IMG_CHECK_SECTION(6, EQ_UP(8, 6, a))
    IMG_CHECK_SECTION(8, EQ_DN(4, 8, a))
    IMG_CHECK_SECTION(8, EQ_DN(5, 8, a))
    IMG_CHECK_SECTION(8, EQ_DN(6, 8, a))
#undef IMG_CHECK_SECTION
    ASSERT(offset == IMG_PREC_ENTRIES);
}
