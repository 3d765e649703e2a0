// The inverse palette: for every RGB 565 colour the nearest opaque entry
// (alpha 128 or more) of a 256-entry palette, found through a grid of
// 15 x 15 x 15 cells whose lists hold only the entries near each cell.
// An entry lands in one to eight cells (the cells around each of its
// channel values); a cell that no entry reaches gets the one entry nearest
// its centre. A palette without any opaque entry maps every colour to the
// entry used for transparent pixels.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/imgpriv.h"

namespace {

constexpr unsigned GRID = 15;
constexpr unsigned CELLS = GRID * GRID * GRID;
constexpr unsigned NODES = 256 * 8 + CELLS;
constexpr uint16_t NONE = 0xFFFF;

struct Work {
    uint32_t squares[256 * 256];  // (a - b)^2 at a * 256 + b
    uint16_t head[CELLS];         // first candidate node of each cell
    uint16_t next[NODES];
    uint8_t entry[NODES];
    unsigned used;
};

void Push(Work* w, unsigned cell, unsigned index) {
    ASSERT(w->used < NODES);
    w->entry[w->used] = uint8_t(index);
    w->next[w->used] = w->head[cell];
    w->head[cell] = uint16_t(w->used++);
}

// The one or two cell coordinates of a channel value.
unsigned Coords(unsigned v, unsigned out[2]) {
    if (v < 16) {
        out[0] = 0;
        return 1;
    }
    if (v >= 240) {
        out[0] = 14;
        return 1;
    }
    out[0] = v / 16 - 1;
    out[1] = v / 16;
    return 2;
}

uint32_t Dist(const Work& w, uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int c = 0; c < 3; ++c)
        d += w.squares[((a >> (8 * c)) & 0xFF) * 256 + ((b >> (8 * c)) & 0xFF)];
    return d;
}

}  // namespace

uint8_t* ImgPalBuildInverse(const uint32_t* palette) {
    auto* w = static_cast<Work*>(MEMALLOC(sizeof(Work), 0));
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b)
            w->squares[a * 256 + b] = (a - b) * (a - b);
    }
    for (unsigned c = 0; c < CELLS; ++c)
        w->head[c] = NONE;
    w->used = 0;

    bool anyOpaque = false;
    for (unsigned i = 0; i < 256; ++i) {
        if ((palette[i] >> 24) < 128)
            continue;
        anyOpaque = true;
        unsigned r[2], g[2], b[2];
        unsigned nr = Coords((palette[i] >> 16) & 0xFF, r);
        unsigned ng = Coords((palette[i] >> 8) & 0xFF, g);
        unsigned nb = Coords(palette[i] & 0xFF, b);
        for (unsigned x = 0; x < nr; ++x)
            for (unsigned y = 0; y < ng; ++y)
                for (unsigned z = 0; z < nb; ++z)
                    Push(w, r[x] * 225 + g[y] * 15 + b[z], i);
    }

    auto* inverse = static_cast<uint8_t*>(MEMALLOC(IMG_INVERSE_PALETTE_BYTES, 0));
    unsigned leastAlpha = 0;
    for (unsigned i = 1; i < 256; ++i) {
        if ((palette[i] >> 24) < (palette[leastAlpha] >> 24))
            leastAlpha = i;
    }
    inverse[65536] = uint8_t(leastAlpha);
    if (!anyOpaque) {
        MemSet(inverse, int(leastAlpha), 65536);
        MemFree(w);
        return inverse;
    }

    for (unsigned cell = CELLS; cell-- > 0;) {
        if (w->head[cell] != NONE)
            continue;
        uint32_t centre = ((cell / 225) * 16 + 16) << 16 | (((cell / 15) % 15) * 16 + 16) << 8 |
                          ((cell % 15) * 16 + 16);
        unsigned best = 0;
        uint32_t bestDist = UINT32_MAX;
        for (unsigned i = 0; i < 256; ++i) {
            if ((palette[i] >> 24) < 128)
                continue;
            uint32_t d = Dist(*w, palette[i], centre);
            if (d <= bestDist) {  // the highest index among equals
                bestDist = d;
                best = i;
            }
        }
        Push(w, cell, best);
    }

    for (uint32_t c = 0; c < 65536; ++c) {
        uint32_t rgb = ImgRgb565To8888(c) & 0xFFFFFF;
        auto coord = [&](int shift) {
            unsigned v = (rgb >> shift) & 0xFF;
            return ((v + 8) >> 4) - (v > 247) - (v > 7);
        };
        unsigned cell = coord(16) * 225 + coord(8) * 15 + coord(0);
        unsigned best = 0;
        uint32_t bestDist = UINT32_MAX;
        for (uint16_t node = w->head[cell]; node != NONE; node = w->next[node]) {
            uint32_t d = Dist(*w, palette[w->entry[node]], rgb);
            if (d <= bestDist) {  // the entry met last: the lowest index
                bestDist = d;
                best = w->entry[node];
            }
        }
        inverse[c] = uint8_t(best);
    }
    MemFree(w);
    return inverse;
}

void ImgPalFreeInverse(uint8_t* inverse) {
    ASSERT(inverse);
    MemFree(inverse);
}

int ImgPalHasAlpha(const uint32_t* palette) {
    for (unsigned i = 0; i < 256; ++i) {
        if ((palette[i] >> 24) != 255)
            return 1;
    }
    return 0;
}
