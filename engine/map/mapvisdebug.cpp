// The visibility grid's debug display (game-master tools): a picture of the
// window's ground, one pixel a block, darkened where the main view's bits
// are clear, and the outlines of the blocks around the camera.
//
// The picture goes into one RGB565 texture on a screen quad (upper right,
// in clip space, with its own identity transforms captured once); the
// outlines are kept as {block, colour} records and drawn as a line model
// in the world: each block's border a thin ribbon at the block's top.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/img/img.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"

namespace mapvisdebug {

constexpr int OUTLINE_REACH = 16;
constexpr unsigned DEBUG_TILES = 2 * MAP_VIS_DEBUG_CX;  // 512 tiles a side

uint16_t s_image[MAP_VIS_DEBUG_CY][MAP_VIS_DEBUG_CX];
CArray<MapVisDebugOutline> s_outlines;
HGrTexture s_texture;
HGrModel s_lineModel;
HGrModel s_quadModel;

constexpr float LINE_HALF_WIDTH = 4.0f;
constexpr float QUAD_RECT[4] = {0.45f, 0.05f, 0.95f, 0.95f};  // x0, y0, x1, y1 in clip space
const uint32_t OUTLINE_COLORS[3] = {MAP_VIS_DEBUG_VISIBLE, MAP_VIS_DEBUG_HIDDEN, MAP_VIS_DEBUG_CAMERA};

struct LineVertex {
    float x, y, z, u, v;
};

// One ribbon from (x0, y0) to (x1, y1) at depth z, widened across its
// direction (the edges run along x or y).
void AddRibbon(CArray<LineVertex>* vertices, CArray<uint16_t>* indices, float x0, float y0, float x1, float y1,
               float z) {
    const float sx = y0 == y1 ? 0 : LINE_HALF_WIDTH, sy = y0 == y1 ? LINE_HALF_WIDTH : 0;
    const uint16_t base = uint16_t(vertices->Count());
    vertices->Add(LineVertex{x0 - sx, y0 - sy, z, 0, 0});
    vertices->Add(LineVertex{x0 + sx, y0 + sy, z, 0, 0});
    vertices->Add(LineVertex{x1 - sx, y1 - sy, z, 0, 0});
    vertices->Add(LineVertex{x1 + sx, y1 + sy, z, 0, 0});
    for (uint16_t i : {0, 1, 2, 2, 1, 3})
        indices->Add(uint16_t(base + i));
}

// The line model of the outlines: one submodel per colour that has any,
// each block's ribbons at the top of its block.
void BuildLineModel(const MapVisState& st, const MapRect& mapRect) {
    HandleCloseSafe(s_lineModel);
    s_lineModel = nullptr;
    HGrGeoset geosets[3];
    HGrMaterial materials[3];
    unsigned count = 0;
    const float block = 2 * MAP_TILE_SIZE;
    const float left = mapRect.x0 + float(st.column0) * MAP_TILE_SIZE, top = mapRect.y1 - float(st.row0) * MAP_TILE_SIZE;
    for (uint32_t color : OUTLINE_COLORS) {
        CArray<LineVertex> vertices;
        CArray<uint16_t> indices;
        for (const MapVisDebugOutline& o : s_outlines) {
            if (o.color != color)
                continue;
            const float x0 = left + block * float(o.x), x1 = x0 + block;
            const float y1 = top - block * float(o.y), y0 = y1 - block;
            // Blocks outside the map have no ground to stand on.
            const float z = MapVisGetCell(unsigned(o.x), unsigned(o.y)).top;
            if (!(z > -1e30f))
                continue;
            AddRibbon(&vertices, &indices, x0, y1, x1, y1, z);
            AddRibbon(&vertices, &indices, x0, y0, x1, y0, z);
            AddRibbon(&vertices, &indices, x0, y0, x0, y1, z);
            AddRibbon(&vertices, &indices, x1, y0, x1, y1, z);
        }
        if (!indices.Count())
            continue;
        geosets[count] = GrGeosetCreate(vertices.Count(), GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices.Ptr(),
                                        indices.Count(), indices.Ptr(), 0);
        materials[count] = GrMaterialCreateSolidColor(color);
        ++count;
    }
    if (!count)
        return;
    s_lineModel = GrModelCreate(count, geosets, materials, nullptr, nullptr);
    for (unsigned i = 0; i < count; ++i) {
        HandleClose(geosets[i]);
        HandleClose(materials[i]);
    }
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(s_lineModel, 0);
}

// The screen quad shows the texture of the last update.
void UpdateQuad() {
    unsigned op = 0;
    uint32_t flags = 0;
    HGrMaterial material = GrMaterialCreate(1, &s_texture, &op, &flags, nullptr, nullptr, 0, 0);
    if (s_quadModel) {
        GrModelSetMaterial(s_quadModel, material);
    } else {
        s_quadModel = GrBuildRectModel(QUAD_RECT, 0, 1, material);
        const unsigned order[3] = {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION};
        for (unsigned t : order) {
            GrTransformPush(t);
            GrTransformIdentity(t);
        }
        GrModelSetTransform(s_quadModel, 0);
        GrModelCaptureTransforms(s_quadModel);
        for (unsigned t : order)
            GrTransformPop(t, 1);
    }
    HandleClose(material);
}

// Each channel at half strength.
const uint16_t* DarkTable() {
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

bool Bit(unsigned level, unsigned x, unsigned y) {
    const uint32_t* bits = MapVisGetLevelBits(0, level, nullptr);
    return bits[y * MapVisGetLevelRowWords(level) + x / 32] >> (x % 32) & 1;
}

uint16_t TileColor(const CTerrain* terrain, uint32_t x, uint32_t y, float waterZ) {
    if (!terrain || x >= terrain->dims.x || y >= terrain->dims.y)
        return MAP_VIS_DEBUG_BACKGROUND;
    const CTrnMapMgr& mgr = terrain->mapMgr;
    if (mgr.m_heights.At(x, y) >= waterZ)
        return MAP_VIS_DEBUG_WATER;
    const uint8_t id = mgr.m_tileIds.At(x, y);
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
    for (auto& row : s_image)
        for (uint16_t& pixel : row)
            pixel = MAP_VIS_DEBUG_BACKGROUND;
    const int32_t* in = st.intersection;
    const int32_t x1 = in[2] < st.column0 + int32_t(DEBUG_TILES) ? in[2] : st.column0 + int32_t(DEBUG_TILES);
    const int32_t y1 = in[3] < st.row0 + int32_t(DEBUG_TILES) ? in[3] : st.row0 + int32_t(DEBUG_TILES);
    for (int32_t ty = in[1]; ty < y1; ++ty)
        for (int32_t tx = in[0]; tx < x1; ++tx) {
            const unsigned xImage = unsigned(tx - st.column0) / 2, yImage = unsigned(ty - st.row0) / 2;
            ASSERT_TEXT(xImage < MAP_VIS_DEBUG_CX, "xImage < DEBUG_CX");
            ASSERT_TEXT(yImage < MAP_VIS_DEBUG_CY, "yImage < DEBUG_CY");
            s_image[yImage][xImage] = TileColor(terrain, uint32_t(tx), uint32_t(ty), st.waterZ);
        }
    const uint16_t* dark = DarkTable();
    for (unsigned y = 0; y < MAP_VIS_DEBUG_CY; ++y)
        for (unsigned x = 0; x < MAP_VIS_DEBUG_CX; ++x) {
            uint16_t& pixel = s_image[y][x];
            if (!Bit(0, x, y))
                pixel = dark[pixel];
            if (!Bit(4, x >> 4, y >> 4))
                pixel = dark[pixel];
        }

    s_outlines.Clear();
    for (int dy = -OUTLINE_REACH; dy <= OUTLINE_REACH; ++dy)
        for (int dx = -OUTLINE_REACH; dx <= OUTLINE_REACH; ++dx) {
            const int x = st.bx + dx, y = st.by + dy;
            if (x < 0 || y < 0 || x >= int(MAP_CX) || y >= int(MAP_CY))
                continue;
            uint32_t color = Bit(0, unsigned(x), unsigned(y)) ? MAP_VIS_DEBUG_VISIBLE : MAP_VIS_DEBUG_HIDDEN;
            if (!dx && !dy)
                color = MAP_VIS_DEBUG_CAMERA;
            s_outlines.Add(MapVisDebugOutline{x, y, color});
        }

    HandleCloseSafe(s_texture);
    s_texture = nullptr;
    uint8_t* bits[1] = {reinterpret_cast<uint8_t*>(s_image)};
    if (!GrDeviceExists())
        return;
    s_texture = GrTextureCreate(bits, GR_FORMAT_RGB565, Coord2u{MAP_VIS_DEBUG_CX, MAP_VIS_DEBUG_CY}, 1,
                                GR_TEXTURE_NO_MIPS);
    BuildLineModel(st, MapCurrentGet()->params.rect);
    if (s_texture)
        UpdateQuad();
}

void MapVisDebugAddModels(CArray<HHandle>* models) {
    ASSERT_TEXT(models, "models");
    if (mapvisdebug::s_lineModel)
        models->Add(mapvisdebug::s_lineModel);
}

void MapVisDebugAddImage(CArray<HHandle>* models) {
    ASSERT_TEXT(models, "models");
    if (mapvisdebug::s_quadModel)
        models->Add(mapvisdebug::s_quadModel);
}

void MapVisDebugRelease() {
    using namespace mapvisdebug;
    for (HHandle* h : {&s_texture, &s_lineModel, &s_quadModel}) {
        HandleCloseSafe(*h);
        *h = nullptr;
    }
    s_outlines.Clear();
}

const uint16_t* MapVisDebugGetImage() {
    return &mapvisdebug::s_image[0][0];
}

const CArray<MapVisDebugOutline>& MapVisDebugGetOutlines() {
    return mapvisdebug::s_outlines;
}
