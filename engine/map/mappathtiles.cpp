// The picture of the pathable area that the path-tiles debug view lays on
// the terrain: the path data's tile map (one byte a 96-unit tile, 0 or 1)
// scaled into a power-of-two RGB565 image whose red level says how much of
// each pixel is walkable.
#include <bit>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/map.h"

namespace mappathtiles {

constexpr uint16_t FULL_RED = 15 << 11;

}  // namespace mappathtiles

void MapPathTilesToImage(const uint8_t* tiles, unsigned columns, unsigned rows, CArray<uint16_t>* image,
                         unsigned* width, unsigned* height) {
    ASSERT_TEXT(columns && rows, "srcDims.x && srcDims.y");
    const unsigned h = std::bit_ceil(rows);
    const unsigned w = std::bit_ceil(columns) > h ? std::bit_ceil(columns) : h;
    ASSERT_TEXT(w >= columns && h >= rows, "dstDims.x >= srcDims.x && dstDims.y >= srcDims.y");
    ASSERT_TEXT(MathIsPow2(w) && MathIsPow2(h), "MathIsPow2(dstDims.x) && MathIsPow2(dstDims.y)");
    *width = w;
    *height = h;
    image->SetCount(w * h);
    uint16_t* out = image->Ptr();
    if (w == columns && h == rows) {
        for (unsigned i = 0; i < w * h; ++i)
            out[i] = tiles[i] ? mappathtiles::FULL_RED : 0;
        return;
    }
    // A pixel covers columns / w by rows / h tiles (at most one tile), so
    // it overlaps at most 2 x 2 of them; each counts by the area it shares.
    const double sx = double(columns) / w, sy = double(rows) / h;
    for (unsigned py = 0; py < h; ++py) {
        const double y0 = py * sy, y1 = y0 + sy;
        for (unsigned px = 0; px < w; ++px) {
            const double x0 = px * sx, x1 = x0 + sx;
            double sum = 0;
            for (unsigned ty = unsigned(y0); ty < rows && double(ty) < y1; ++ty) {
                const double oy = std::fmin(y1, ty + 1.0) - std::fmax(y0, double(ty));
                for (unsigned tx = unsigned(x0); tx < columns && double(tx) < x1; ++tx) {
                    const double ox = std::fmin(x1, tx + 1.0) - std::fmax(x0, double(tx));
                    if (ox > 0 && oy > 0 && tiles[ty * columns + tx])
                        sum += ox * oy;
                }
            }
            const unsigned m = unsigned(std::lround(sum / (sx * sy) * 256.0));
            out[py * w + px] = uint16_t(((m * 15 + 128) >> 8) << 11);
        }
    }
}
