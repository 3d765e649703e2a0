// The pixel-format vocabulary: class flags, bit counts, channel layouts and
// display names of the 23 formats, and the conversion of one packed value.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/img/imgpriv.h"

namespace {

// The channel widths run from the low bit up, so RGB 565 as 5, 6, 5 puts blue in bits 0-4, green
// in 5-10 and red in 11-15.
struct FormatInfo {
    uint32_t flags;
    uint8_t bits;
    // Not tied to width[3]: XRGB 8888 reports 8 here, yet its alpha width is 0, so its alpha mask
    // is empty and it converts as opaque.
    uint8_t alphaBits;
    uint8_t width[4];  // blue, green, red (or luminance), alpha; packed formats only
    const char16_t* name;
};

// Indexed by format number, so the rows must keep the order of the GR_FORMAT values.
const FormatInfo s_formats[GR_FORMATS] = {
    {0xB2, 32, 8, {8, 8, 8, 8}, u"ARGB 8888"},
    {0x12, 32, 8, {8, 8, 8, 0}, u"XRGB 8888"},
    {0xB2, 16, 4, {4, 4, 4, 4}, u"ARGB 4444"},
    {0x72, 16, 1, {5, 5, 5, 1}, u"ARGB 1555"},
    {0x12, 24, 0, {8, 8, 8, 0}, u"RGB 888"},
    {0x12, 16, 0, {5, 6, 5, 0}, u"RGB 565"},
    {0x12, 16, 0, {5, 5, 5, 0}, u"RGB 555"},
    {0x100, 32, 0, {0, 0, 0, 0}, u"R 32F"},
    {0x1A4, 16, 8, {0, 0, 8, 8}, u"AL 88"},
    {0x1A4, 8, 4, {0, 0, 4, 4}, u"AL 44"},
    {0x1A4, 8, 8, {0, 0, 8, 0}, u"AL 8"},  // one byte for both; handled apart
    {0x104, 8, 0, {0, 0, 8, 0}, u"L 8"},
    {0xA2, 8, 8, {0, 0, 0, 8}, u"A 8"},
    {0x78, 8, 1, {0, 0, 0, 0}, u"P 8"},
    {0x400, 16, 0, {0, 0, 0, 0}, u"VU 88"},
    {0x71, 4, 1, {0, 0, 0, 0}, u"DXT1"},
    {0xB1, 8, 4, {0, 0, 0, 0}, u"DXT2"},
    {0xB1, 8, 4, {0, 0, 0, 0}, u"DXT3"},
    {0xB1, 8, 4, {0, 0, 0, 0}, u"DXT4"},
    {0xB1, 8, 4, {0, 0, 0, 0}, u"DXT5"},
    {0xA1, 4, 4, {0, 0, 0, 0}, u"DXTA"},
    {0x11, 8, 0, {0, 0, 0, 0}, u"DXTL"},
    {0x201, 8, 0, {0, 0, 0, 0}, u"DXTN"},
};

const FormatInfo& Info(unsigned format) {
    ASSERT(format < GR_FORMATS);
    return s_formats[format];
}

// Scales a channel to 0-255. A channel the format lacks has width 0 and reads as 255, which makes
// RGB 565 opaque and A 8 white.
uint32_t Widen(uint32_t bits, unsigned width) {
    switch (width) {
    case 0: return 255;
    case 1: return bits ? 255 : 0;
    case 4: return ImgUp4(bits);
    case 5: return ImgUp5(bits);
    case 6: return ImgUp6(bits);
    default: return bits;
    }
}

// One bit keeps the top bit of the byte, so 0x7F gives 0 and 0x80 gives 1.
uint32_t Narrow(uint32_t byte, unsigned width) {
    switch (width) {
    case 1: return byte >> 7;
    case 4: return ImgDn4(byte);
    case 5: return ImgDn5(byte);
    case 6: return ImgDn6(byte);
    default: return byte;
    }
}

}  // namespace

uint32_t ImgFmtClassify(unsigned format) { return Info(format).flags; }
unsigned ImgFmtGetBitCount(unsigned format) { return Info(format).bits; }
unsigned ImgFmtGetAlphaBits(unsigned format) { return Info(format).alphaBits; }
const char16_t* ImgFmtGetName(unsigned format) { return Info(format).name; }

void ImgFmtGetBlockDims(Coord2u* dims, unsigned format) {
    bool blocks = Info(format).flags & IMG_FMT_COMPRESSED;
    *dims = blocks ? Coord2u{DXT_BLOCK_CX, DXT_BLOCK_CY} : Coord2u{1, 1};
}

// Formats that are not packed get four zero masks, except VU 88, which is set by hand. A channel
// of width 0 gets (1 << 0) - 1 = 0 and needs no test of its own.
void ImgFmtGetMasks(ImgMasks* masks, unsigned format) {
    const FormatInfo& info = Info(format);
    *masks = {0, 0, 0, 0};
    if (format == GR_FORMAT_AL8) {
        *masks = {0, 0, 0xFF, 0xFF};
        return;
    }
    if (format == GR_FORMAT_VU88) {
        *masks = {0, 0xFF00, 0xFF, 0};
        return;
    }
    if (!(info.flags & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)))
        return;
    uint32_t* out[4] = {&masks->b, &masks->g, &masks->r, &masks->a};
    unsigned shift = 0;
    for (int c = 0; c < 4; ++c) {
        *out[c] = ((1u << info.width[c]) - 1) << shift;
        shift += info.width[c];
    }
}

// Compares all four masks exactly within the wanted class and returns GR_FORMATS when none fits.
// The class matters: a lone red mask of 0xFF is L 8 as luminance but matches no colour format.
unsigned ImgFmtFromMasks(const ImgMasks& masks, bool luminance) {
    uint32_t kind = luminance ? IMG_FMT_PACKED_LUMINANCE : IMG_FMT_PACKED_COLOR;
    for (unsigned format = 0; format < GR_FORMATS; ++format) {
        if (!(s_formats[format].flags & kind))
            continue;
        ImgMasks m;
        ImgFmtGetMasks(&m, format);
        if (m.b == masks.b && m.g == masks.g && m.r == masks.r && m.a == masks.a)
            return format;
    }
    return GR_FORMATS;
}

// Unpacks the value to four bytes, adapts between colour and luminance, then packs again. For
// example, 0x80FF from AL 88 to AL 44 widens to luminance 0xFF and alpha 0x80 and narrows to 0x8F.
uint32_t ImgConvertPacked(unsigned destFormat, unsigned sourceFormat, uint32_t value) {
    ASSERT(destFormat < GR_FORMATS);
    ASSERT(sourceFormat < GR_FORMATS);
    const uint32_t packed = IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE;
    const FormatInfo* s_flags = s_formats;  // the names of the checks below
    ASSERT_TEXT(s_flags[destFormat].flags & packed,
                "s_flags[destFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
    ASSERT_TEXT(s_flags[sourceFormat].flags & packed,
                "s_flags[sourceFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");

    uint32_t ch[4];  // blue, green, red, alpha
    const FormatInfo& src = s_formats[sourceFormat];
    if (sourceFormat == GR_FORMAT_AL8) {
        ch[0] = ch[1] = ch[2] = ch[3] = value & 0xFF;
    } else {
        unsigned shift = 0;
        for (int c = 0; c < 4; ++c) {
            unsigned w = src.width[c];
            ch[c] = Widen((value >> shift) & ((1u << w) - 1), w);
            shift += w;
        }
    }
    // Luminance sits in the red slot. Going to colour copies it to blue and green; coming from
    // colour stores the plain mean, so 0x30, 0x60 and 0x90 give 0x60.
    bool srcLum = src.flags & IMG_FMT_PACKED_LUMINANCE;
    bool dstLum = s_formats[destFormat].flags & IMG_FMT_PACKED_LUMINANCE;
    if (srcLum && !dstLum)
        ch[0] = ch[1] = ch[2];
    else if (dstLum && !srcLum)
        ch[0] = ch[1] = ch[2] = (ch[0] + ch[1] + ch[2]) / 3;

    if (destFormat == GR_FORMAT_AL8)
        return ch[2];
    const FormatInfo& dst = s_formats[destFormat];
    uint32_t out = 0;
    unsigned shift = 0;
    for (int c = 0; c < 4; ++c) {
        unsigned w = dst.width[c];
        // Narrow returns the whole byte for width 0, so without this test the alpha of an XRGB
        // 8888 result would land in its unused top byte.
        if (w)
            out |= Narrow(ch[c], w) << shift;
        shift += w;
    }
    return out;
}
