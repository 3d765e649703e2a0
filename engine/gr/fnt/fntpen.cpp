// Spacing profiles and the pen that places glyphs along a line by them.
//
// All positions are unsigned text pixels. The pen only ever moves right:
// every result is at least the pen's x or one of its edges, so the
// subtractions below are guarded by the comparisons before them.
#include <algorithm>

#include "engine/gr/fnt/fntglyph.h"

void FontProfileCompute(CFontProfile* profile, CFontRle* rle, unsigned top, int bottomMargin,
                        unsigned threshold) {
    uint32_t last[FONT_ZONES] = {};
    for (unsigned z = 0; z < FONT_ZONES; ++z)
        profile->gap[z] = FONT_PROFILE_NO_GAP;
    const unsigned width = rle->Width();
    const unsigned height = rle->Height();
    const long long total = (long long)top + height + bottomMargin;  // the cell height
    for (unsigned r = 0; r < height; ++r) {
        // Rows of a glyph reaching below its cell count in the last zone.
        unsigned zone = FONT_ZONES - 1;
        if (total > 0)
            zone = unsigned(std::min<long long>(FONT_ZONES - 1, 4 * ((long long)top + r) / total));
        for (unsigned column = 0; column < width; ++column) {
            uint8_t coverage = 0;
            rle->NextPixel(&coverage);
            if (coverage >= threshold) {
                profile->gap[zone] = std::min(profile->gap[zone], column);
                last[zone] = std::max(last[zone], column);
            }
        }
    }
    for (unsigned z = 0; z < FONT_ZONES; ++z)
        profile->inkWidth[z] = last[z] >= profile->gap[z] ? last[z] - profile->gap[z] + 1 : 0;
    profile->valid = 1;
}

void FontProfileInitPlain(CFontProfile* profile, unsigned width, unsigned /*height*/) {
    for (unsigned z = 0; z < FONT_ZONES; ++z) {
        profile->gap[z] = 0;
        profile->inkWidth[z] = width;
    }
    profile->valid = 0;
}

void FontPenInit(CFontPen* pen, uint32_t start) {
    pen->x = start;
    for (uint32_t& edge : pen->edge)
        edge = start;
}

void FontPenClear(CFontPen* pen) {
    FontPenInit(pen, 0);
}

uint32_t FontPenSkip(CFontPen* pen, uint32_t gap) {
    uint32_t m = pen->x;
    for (uint32_t edge : pen->edge)
        m = std::max(m, edge);
    FontPenInit(pen, m + gap);
    return m;
}

uint32_t FontPenPlace(CFontPen* pen, const CFontProfile& profile, uint32_t spacing, bool force) {
    if (!profile.valid && !force) {
        pen->x = std::max(pen->x, pen->edge[0]) + spacing;
        return pen->x;
    }
    uint32_t x = pen->x;
    uint32_t ink = 0;
    for (unsigned z = 0; z < FONT_ZONES; ++z) {
        if (!profile.inkWidth[z])
            continue;
        const uint32_t edge = pen->edge[z];
        const uint32_t gap = profile.gap[z];
        // A gap wider than the edge cannot pull the glyph left of the edge.
        x = std::max(x, gap <= edge ? edge - gap : edge);
        ink = std::max(ink, gap + profile.inkWidth[z]);
    }
    x += spacing;
    const uint32_t tuck = ink / 3;
    for (uint32_t edge : pen->edge)
        if (edge >= tuck)
            x = std::max(x, edge - tuck);
    pen->x = x;
    return x;
}

uint32_t FontPenAdvance(CFontPen* pen, const CFontProfile& profile, uint32_t spacing) {
    pen->x += spacing;
    if (!profile.valid) {
        const uint32_t e = std::max(pen->edge[0] + spacing, pen->x + profile.inkWidth[0]);
        for (uint32_t& edge : pen->edge)
            edge = e;
        return e;
    }
    uint32_t right = pen->x;
    for (unsigned z = 0; z < FONT_ZONES; ++z) {
        const uint32_t t = profile.inkWidth[z] ? profile.gap[z] + profile.inkWidth[z] : 0;
        pen->edge[z] = std::max(pen->edge[z] + spacing, pen->x + t);
        right = std::max(right, pen->edge[z]);
    }
    return right;
}
