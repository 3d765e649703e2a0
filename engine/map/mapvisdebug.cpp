// The visibility grid's debug display (game-master tools): a picture of the
// window's ground, one pixel a block, darkened where the main view's bits
// are clear, and the outlines of the blocks around the camera.
//
// The picture goes into one RGB565 texture kept between updates; the
// outlines are kept as {block, colour} records for the line model.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/img/img.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"

namespace mapvisdebug {

// Up to 33 x 33 blocks, the camera's own in the middle.
constexpr int OUTLINE_REACH = 16;
constexpr unsigned DEBUG_TILES = 2 * MAP_VIS_DEBUG_CX;  // 512 tiles a side

uint16_t s_image[MAP_VIS_DEBUG_CY][MAP_VIS_DEBUG_CX];
CArray<MapVisDebugOutline> s_outlines;
HGrTexture s_texture;

// Each channel at half strength.
const uint16_t* DarkTable() {
    // Built on the first call and kept. White, 0xFFFF, becomes 0x7BEF: red and blue go from 31 to
    // 15 and green from 63 to 31. Each channel is shifted by itself so that no bit falls into its
    // neighbour.
    static uint16_t* s_table = [] {
        static uint16_t table[65536];
        for (unsigned c = 0; c < 65536; ++c) {
            const unsigned r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
            table[c] = uint16_t((r >> 1) << 11 | (g >> 1) << 5 | (b >> 1));
        }
        return table;
    }();
    return s_table;
}

// Rows are runs of 32-bit words with the lowest bit first: x = 37 is bit 5 of the row's second
// word. There is no range check, so callers must keep x and y inside the level.
bool Bit(unsigned level, unsigned x, unsigned y) {
    const uint32_t* bits = MapVisGetLevelBits(0, level, nullptr);
    return bits[y * MapVisGetLevelRowWords(level) + x / 32] >> (x % 32) & 1;
}

uint16_t TileColor(const CTerrain* terrain, uint32_t x, uint32_t y, float waterZ) {
    // The coordinates are unsigned, so a negative tile arrives as a huge number and fails this
    // test too.
    if (!terrain || x >= terrain->dims.x || y >= terrain->dims.y)
        return MAP_VIS_DEBUG_BACKGROUND;
    const CTrnMapMgr& mgr = terrain->mapMgr;
    // A height at or above waterZ counts as water, so larger values lie deeper. Water hides the
    // tile's own colour.
    if (mgr.m_heights.At(x, y) >= waterZ)
        return MAP_VIS_DEBUG_WATER;
    const uint8_t id = mgr.m_tileIds.At(x, y);
    // The tile id leads to a type and the type to a colour. Both indices come from map data and
    // are tested before use.
    if (id >= mgr.m_tileTypes.Count())
        return MAP_VIS_DEBUG_BACKGROUND;
    const uint8_t type = mgr.m_tileTypes[id];
    return type < terrain->tex.m_tileColors.Count() ? terrain->tex.m_tileColors[type] : MAP_VIS_DEBUG_BACKGROUND;
}

}  // namespace mapvisdebug

void MapVisDebugUpdate() {
    using namespace mapvisdebug;
    ASSERT_TEXT(MapCurrentGet(), "map");
    const MapVisState& st = MapVisGetState();
    const CTerrain* terrain = MapCurrentGet()->terrain;
    // The loop below may cover only part of the picture, so the rest must not keep the last
    // update's pixels.
    for (auto& row : s_image)
        for (uint16_t& pixel : row)
            pixel = MAP_VIS_DEBUG_BACKGROUND;
    // The rectangle is first column, first row, then one past the last of each. It is cut to the
    // 512 tiles the picture can show.
    const int32_t* in = st.intersection;
    const int32_t x1 = in[2] < st.column0 + int32_t(DEBUG_TILES) ? in[2] : st.column0 + int32_t(DEBUG_TILES);
    const int32_t y1 = in[3] < st.row0 + int32_t(DEBUG_TILES) ? in[3] : st.row0 + int32_t(DEBUG_TILES);
    for (int32_t ty = in[1]; ty < y1; ++ty)
        for (int32_t tx = in[0]; tx < x1; ++tx) {
            // Two tiles each way share a pixel and the last one written stays: columns 6 and 7 of
            // the window both land on pixel 3.
            const unsigned xImage = unsigned(tx - st.column0) / 2, yImage = unsigned(ty - st.row0) / 2;
            ASSERT_TEXT(xImage < MAP_VIS_DEBUG_CX, "xImage < DEBUG_CX");
            ASSERT_TEXT(yImage < MAP_VIS_DEBUG_CY, "yImage < DEBUG_CY");
            s_image[yImage][xImage] = TileColor(terrain, uint32_t(tx), uint32_t(ty), st.waterZ);
        }
    const uint16_t* dark = DarkTable();
    for (unsigned y = 0; y < MAP_VIS_DEBUG_CY; ++y)
        for (unsigned x = 0; x < MAP_VIS_DEBUG_CX; ++x) {
            uint16_t& pixel = s_image[y][x];
            // A level 4 bit covers 16 x 16 pixels, so x = 40 reads its bit 2. A pixel clear in
            // both levels is darkened twice, to about a quarter.
            if (!Bit(0, x, y))
                pixel = dark[pixel];
            if (!Bit(4, x >> 4, y >> 4))
                pixel = dark[pixel];
        }

    s_outlines.Clear();
    for (int dy = -OUTLINE_REACH; dy <= OUTLINE_REACH; ++dy)
        for (int dx = -OUTLINE_REACH; dx <= OUTLINE_REACH; ++dx) {
            const int x = st.bx + dx, y = st.by + dy;
            // Skips blocks off the grid's edge, which also keeps Bit within its rows.
            if (x < 0 || y < 0 || x >= int(MAP_CX) || y >= int(MAP_CY))
                continue;
            uint32_t color = Bit(0, unsigned(x), unsigned(y)) ? MAP_VIS_DEBUG_VISIBLE : MAP_VIS_DEBUG_HIDDEN;
            if (!dx && !dy)
                color = MAP_VIS_DEBUG_CAMERA;
            s_outlines.Add(MapVisDebugOutline{x, y, color});
        }

    // The texture is made anew on each update. Without a device the image and the outlines are
    // still filled in for the getters below.
    HandleCloseSafe(s_texture);
    uint8_t* bits[1] = {reinterpret_cast<uint8_t*>(s_image)};
    if (GrDeviceExists())
        s_texture = GrTextureCreate(bits, GR_FORMAT_RGB565, Coord2u{MAP_VIS_DEBUG_CX, MAP_VIS_DEBUG_CY}, 1,
                                    GR_TEXTURE_NO_MIPS);
}

void MapVisDebugRelease() {
    HandleCloseSafe(mapvisdebug::s_texture);
    mapvisdebug::s_outlines.Clear();
}

// Rows of MAP_VIS_DEBUG_CX pixels, top row first in memory. The array is static, so the pointer
// stays valid, but the next update overwrites what it shows.
const uint16_t* MapVisDebugGetImage() {
    return &mapvisdebug::s_image[0][0];
}

// This is the live list: an update or a release clears it under the caller.
const CArray<MapVisDebugOutline>& MapVisDebugGetOutlines() {
    return mapvisdebug::s_outlines;
}
