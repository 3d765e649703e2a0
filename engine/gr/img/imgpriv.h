// What the image library's files share among themselves: channel widening
// and narrowing through g_imgPrecTable, the luminance weights, and the
// blitter descriptor behind the conversion registry.
#pragma once

#include <cstdint>

#include "base/rtl/hash.h"
#include "engine/gr/img/img.h"

inline uint32_t ImgUp4(uint32_t v) { return g_imgPrecTable[IMG_PREC_UP_4_8 + v]; }
inline uint32_t ImgUp5(uint32_t v) { return g_imgPrecTable[IMG_PREC_UP_5_8 + v]; }
inline uint32_t ImgUp6(uint32_t v) { return g_imgPrecTable[IMG_PREC_UP_6_8 + v]; }
inline uint32_t ImgDn4(uint32_t v) { return g_imgPrecTable[IMG_PREC_DN_8_4 + v]; }
inline uint32_t ImgDn5(uint32_t v) { return g_imgPrecTable[IMG_PREC_DN_8_5 + v]; }
inline uint32_t ImgDn6(uint32_t v) { return g_imgPrecTable[IMG_PREC_DN_8_6 + v]; }

// Weighted luminance of an ARGB 8888 word; the weights add up to 65793,
// so a grey (v, v, v) gives v.
inline uint32_t ImgLuminance(uint32_t argb) {
    return (14443 * ((argb >> 16) & 0xFF) + 46649 * ((argb >> 8) & 0xFF) + 4701 * (argb & 0xFF)) >>
           16;
}

inline uint32_t ImgRgb565To8888(uint32_t c) {
    return 0xFF000000u | ImgUp5(c >> 11) << 16 | ImgUp6((c >> 5) & 0x3F) << 8 | ImgUp5(c & 0x1F);
}
inline uint32_t ImgArgbTo565(uint32_t p) {
    return ImgDn5((p >> 16) & 0xFF) << 11 | ImgDn6((p >> 8) & 0xFF) << 5 | ImgDn5(p & 0xFF);
}

// The blitter arguments, computed by the driver.
struct ImgBltArgs {
    uint8_t* dest;
    const uint32_t* destPalette;
    const uint8_t* destInverse;
    uint32_t destPitch;
    const uint8_t* source;
    const uint32_t* sourcePalette;
    uint32_t sourcePitch;
    Coord2u dims;
};
using ImgBltRoutine = void (*)(const ImgBltArgs& args);

struct ImgBltKey {
    uint32_t dest, source, flags;
    uint32_t GetHash() const { return ((dest << 3) | source) << 3 | flags; }
    bool operator==(const ImgBltKey& other) const {
        return dest == other.dest && source == other.source && flags == other.flags;
    }
};

class CImgBlitter : public ImgBltKey {
public:
    void Blt(const ImgBltArgs& args) const { m_routine(args); }

    ImgBltRoutine m_routine = nullptr;
    CHashLink m_link;
};

// One registration of the start-up list.
struct ImgBltReg {
    uint32_t dest, source, flags;
    ImgBltRoutine routine;
};
// The registrations of the plain, the block and the blending blitters.
extern const ImgBltReg g_imgBltPlainRegs[];
extern const unsigned g_imgBltPlainRegCount;
extern const ImgBltReg g_imgBltDxtRegs[];
extern const unsigned g_imgBltDxtRegCount;
extern const ImgBltReg g_imgBltBlendRegs[];
extern const unsigned g_imgBltBlendRegCount;

void ImgMipRegisterFilters();
void ImgBltRegisterAll();
