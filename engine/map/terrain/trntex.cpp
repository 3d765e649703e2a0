/*
 * Keeps the settings that decide how a terrain's ground is lit and shown, and gives textured
 * chunks their materials. The setters of light, option, display mode and overlay store into
 * terrain->tex and go through trntex::Requeue, which queues the window's chunks again; quality and
 * shine are stored without that. Later the two TrnTexFinish functions pay for a chunk out of a
 * unit budget, install its light texture and only then call trntex::Finish, which needs that
 * texture to choose a material. The tile layer flags are one variable shared by all terrains,
 * while the other state lives in CTrnTexMgr.
 */
#include "engine/map/terrain/trntex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/prop.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trngriditer.h"
#include "engine/map/terrain/trnblend.h"
#include "engine/map/terrain/trnlight.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trnmtl.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trnupdate.h"

namespace trntex {

// The layer flags of every tile layer, by the last quality set.
uint32_t s_tileLayerFlags = 0x180;

// The device call takes 32-bit words, so the floats' bits are copied unchanged, not converted to
// integers.
void SetConstant(const char* name, float a, float b, float c, float d) {
    const float values[4] = {a, b, c, d};
    uint32_t words[4];
    std::memcpy(words, values, sizeof words);
    GrDeviceSetConstant(nullptr, GrMaterialConstantId(name), words);
}

// The chunks of the active window texture again under a new generation:
// option 0 texture tasks, 1 the same with full-detail chunks rebuilt, 2
// light tasks first.
void Requeue(CTerrain* terrain, uint32_t option) {
    // Indexed by option without a check, so option must be 0, 1 or 2.
    static const uint32_t s_flags[3] = {0, TRN_QUEUE_REFRESH, TRN_QUEUE_RELIGHT};
    TrnRequeueRectNewKey(terrain, terrain->update.m_window, s_flags[option]);
}

}  // namespace trntex

void TrnSetLightConstants(const CTerrain*, const uint8_t diffuseBgr[3], float diffuseScale,
                          const uint8_t ambientBgr[3], float ambientScale, const float direction[3]) {
    const float a = ambientScale;
    const float ambient[3] = {a * ambientBgr[2] / 255.0f, a * ambientBgr[1] / 255.0f, a * ambientBgr[0] / 255.0f};
    const float k = direction[2] * diffuseScale;
    float lit[3];
    // The colours come as B, G, R and the constants go out as R, G, B, hence the index 2 - i. With
    // an ambient of 0.2, a diffuse byte of 255 and k = 0.64 a channel becomes 0.84; with k = 0.9
    // it is held at 1.
    for (int i = 0; i < 3; ++i)
        lit[i] = std::min(1.0f, ambient[i] + k * diffuseBgr[2 - i] / 255.0f);
    trntex::SetConstant("lightAmbient", ambient[0], ambient[1], ambient[2], 1.0f);
    trntex::SetConstant("lightDiffusePlusAmbient", lit[0], lit[1], lit[2], 1.0f);
}

void TrnTexInit(CTrnTexMgr* tex) {
    tex->m_tileColors.SetChunk(ARRAY_CHUNK_DEFAULT);
    TrnTileSetInit(&tex->m_tileSet);
    tex->m_random.Init(0);
    // A context that is not interactive stops here with the tile colours, tile set and generator
    // ready. The remaining fields are not touched, and m_interactive is not set, which tells
    // TrnTexDestroy to skip the graphics part.
    if (!PropIsInteractive())
        return;
    tex->m_interactive = true;
    tex->m_displayMode = 0;
    tex->m_option = 0;
    tex->m_overlayTexture = nullptr;
    tex->m_solidTexture = GrTextureCreateSolidColor(0x00000000);
    tex->m_quality = unsigned(TrnGetPref(MAP_PREF_TEX_QUALITY));
    tex->m_intensityBase = 0.55f;
    tex->m_intensityScale = 0.7f;
    tex->m_shadowTint = 0;
    tex->m_sunElevation = TRN_DEFAULT_SUN_ELEVATION;
    tex->m_lightDir[0] = std::cos(TRN_DEFAULT_SUN_ELEVATION);
    tex->m_lightDir[1] = 0;
    tex->m_lightDir[2] = std::sin(TRN_DEFAULT_SUN_ELEVATION);
    // A coordinate that no real chunk has, so the first call of TrnTexComputeCornerOrder does not
    // take the empty table for a held one.
    tex->m_orderCoord[0] = tex->m_orderCoord[1] = 0xFFFFFFFF;
    tex->m_lightBuffer = static_cast<uint8_t*>(MEMALLOC(TRN_LIGHT_BUFFER_BYTES, 0));
    tex->m_lightMap = nullptr;
    tex->m_loResBuffer = nullptr;
    for (uint32_t& state : tex->m_programState)
        state = 1;
    tex->m_shinyNScale = 1.0f;
    tex->m_shinyHeight = 0;
    tex->m_shinyTexture = nullptr;
    tex->m_shinyScale = 0;
    tex->m_shinyStrength = 0;
}

void TrnTexDestroy(CTrnTexMgr* tex) {
    if (tex->m_interactive) {
        HandleCloseSafe(tex->m_overlayTexture);
        HandleCloseSafe(tex->m_solidTexture);
        HandleCloseSafe(tex->m_shinyTexture);
        // The cleared pointers and flag make a second call pass over the graphics part instead of
        // closing the same handles again.
        tex->m_overlayTexture = tex->m_solidTexture = tex->m_shinyTexture = nullptr;
        MemFree(tex->m_lightBuffer);
        tex->m_lightBuffer = nullptr;
        tex->m_interactive = false;
    }
    TrnTexFreeWorkImages(tex);
    TrnTileSetDestroy(&tex->m_tileSet);
    tex->m_tileColors.Free();
}

// With the default settings this is 0.55 + 0.7 x 0.6428, just under 1, so a higher sun soon
// reaches the limit.
float TrnTexDefaultIntensity(const CTrnTexMgr& tex) {
    float value = tex.m_intensityBase + tex.m_intensityScale * std::sin(tex.m_sunElevation);
    return value < 1.0f ? value : 1.0f;
}

void TrnTexSetIntensityBase(CTerrain* terrain, float value) {
    TrnAssertClient(terrain);
    terrain->tex.m_intensityBase = value;
    trntex::Requeue(terrain, 2);
}

void TrnTexSetIntensityScale(CTerrain* terrain, float value) {
    TrnAssertClient(terrain);
    terrain->tex.m_intensityScale = value;
    trntex::Requeue(terrain, 2);
}

void TrnTexSetSunElevation(CTerrain* terrain, float elevation) {
    TrnAssertClient(terrain);
    CTrnTexMgr& tex = terrain->tex;
    tex.m_sunElevation = elevation;
    // The direction lies in the x-z plane and has length 1 at any elevation. It must be renewed
    // together with m_sunElevation, as both describe the same sun.
    tex.m_lightDir[0] = std::cos(elevation);
    tex.m_lightDir[1] = 0;
    tex.m_lightDir[2] = std::sin(elevation);
    trntex::Requeue(terrain, 2);
}

void TrnTexSetShadowTint(CTerrain* terrain, uint16_t rgb565) {
    TrnAssertClient(terrain);
    // The colour is held twice, in the low and the high half: 0x1082 becomes 0x10821082.
    terrain->tex.m_shadowTint = uint32_t(rgb565) | uint32_t(rgb565) << 16;
    trntex::Requeue(terrain, 2);
}

void TrnTexSetShadowTintBgr(CTerrain* terrain, uint8_t b, uint8_t g, uint8_t r) {
    TrnAssertClient(terrain);
    unsigned R = r, G = g, B = b;
    unsigned top = R > G ? R : G;
    top = top > B ? top : B;
    float m = float(top) / 255.0f;
    // Limits the brightest channel to 0.15 of full and scales the others by the same factor, which
    // keeps the hue. R, G, B of 255, 128, 0 become 38, 19, 0, then 5, 5, 0 in 565 steps, so the
    // colour is 0x28A0. Darker tints, black among them, skip this and so avoid a division by zero.
    if (m > 0.15f) {
        float k = 0.15f / m;
        R = unsigned(std::lround(float(R) * k));
        G = unsigned(std::lround(float(G) * k));
        B = unsigned(std::lround(float(B) * k));
    }
    unsigned r5 = (R * 31 + 128) / 255, g6 = (G * 63 + 128) / 255, b5 = (B * 31 + 128) / 255;
    uint32_t value = r5 << 11 | g6 << 5 | b5;
    terrain->tex.m_shadowTint = value | value << 16;
    trntex::Requeue(terrain, 2);
}

void TrnTexSetOption(CTerrain* terrain, uint32_t flag) {
    TrnAssertClient(terrain);
    if (terrain->tex.m_option == flag)
        return;
    // Work already queued is run under the old option before the field changes. The second flush
    // runs the requeued chunks, so the change has been worked through when the setter returns.
    TrnFlushTasks(terrain);
    terrain->tex.m_option = flag;
    trntex::Requeue(terrain, 1);
    TrnFlushTasks(terrain);
}

void TrnSetDisplayMode(CTerrain* terrainPtr, uint32_t mode) {
    TrnAssertClient(terrainPtr);
    if (terrainPtr->tex.m_displayMode == mode)
        return;
    TrnFlushTasks(terrainPtr);
    terrainPtr->tex.m_displayMode = mode;
    trntex::Requeue(terrainPtr, 1);
    TrnFlushTasks(terrainPtr);
}

void TrnSetOverlayTexture(CTerrain* terrainPtr, HHandle texture) {
    TrnAssertClient(terrainPtr);
    HandleCloseSafe(terrainPtr->tex.m_overlayTexture);
    // The caller keeps its own handle and still has to close it. There is no test for an equal
    // texture and no flush here, so each call queues the chunks again and leaves the work to
    // later.
    terrainPtr->tex.m_overlayTexture = texture ? HandleDuplicate(texture) : nullptr;
    trntex::Requeue(terrainPtr, 1);
}

void TrnTexSetQuality(CTrnTexMgr* tex, uint32_t level) {
    tex->m_quality = level;
    // Shared by all terrains: the last call wins, whichever tex it was made for.
    trntex::s_tileLayerFlags = level < 3 ? 0x180 : 0x2180;
}

uint32_t TrnTexTileLayerFlags() {
    return trntex::s_tileLayerFlags;
}

const uint16_t* TrnGetTileColors(const CTerrain* terrainPtr, unsigned* count) {
    TrnAssertClient(terrainPtr);
    *count = terrainPtr->tex.m_tileColors.Count();
    // Points into the array itself, so the pointer must not be used after the array is freed or
    // changed.
    return terrainPtr->tex.m_tileColors.Ptr();
}

void TrnTexSetShiny(CTrnTexMgr* tex, const char16_t* texture, float strength, float scale,
                    float normalScale, float height) {
    HandleCloseSafe(tex->m_shinyTexture);
    tex->m_shinyTexture = nullptr;
    tex->m_shinyStrength = strength;
    tex->m_shinyScale = scale;
    tex->m_shinyNScale = normalScale;
    tex->m_shinyHeight = height;
    if (texture && *texture)
        tex->m_shinyTexture = GrTextureCreateFromFile(texture, 0);
    // The settings are stored even without a device; just the program constants are left out then.
    if (!GrDeviceExists())
        return;
    float inverseScale = scale != 0 ? 1.0f / scale : 0.0f;
    trntex::SetConstant("trnShinyScale", inverseScale, inverseScale, inverseScale, inverseScale);
    trntex::SetConstant("trnShinyStrength", strength, strength, strength, strength);
    // A height of 2 gives -0.25. Zero is a valid setting and gives 0 instead of a division by
    // zero, as with the scale above.
    trntex::SetConstant("trnShinyHeight", height != 0 ? -1.0f / (2.0f * height) : 0.0f, 0, 0, 0);
    trntex::SetConstant("trnNScale", normalScale, 0, 0, 0);
    trntex::SetConstant("trnConst0", 1, 0, 0, 0);
    trntex::SetConstant("trnShinyStep", -0.472f, 17.857141f, -2.0f, 3.0f);
}

// Sorts in six comparisons: the first three find the lowest corner and leave a, b and c, the next
// three order those. Four equal types give 0, 1, 2, 3, the byte 0xE4. Equal types need not come in
// corner order, though: types 2, 1, 1, 0 give corners 3, 2, 1, 0, the byte 0x1B.
uint8_t TrnTexCornerOrderOf(const unsigned t[4]) {
    unsigned low, a, b, c, p, q, second, r, third, fourth;
    if (t[1] < t[0]) {
        low = 1;
        a = 0;
    } else {
        low = 0;
        a = 1;
    }
    if (t[2] < t[low]) {
        b = low;
        low = 2;
    } else {
        b = 2;
    }
    if (t[3] < t[low]) {
        c = low;
        low = 3;
    } else {
        c = 3;
    }
    if (t[b] < t[a]) {
        p = b;
        q = a;
    } else {
        p = a;
        q = b;
    }
    if (t[c] < t[p]) {
        second = c;
        r = p;
    } else {
        second = p;
        r = c;
    }
    if (t[r] < t[q]) {
        third = r;
        fourth = q;
    } else {
        third = q;
        fourth = r;
    }
    return uint8_t(low | second << 2 | third << 4 | fourth << 6);
}

void TrnTexComputeCornerOrder(CTrnTexMgr* tex, const CTerrain* terrain, const TrnDims& coord) {
    // The key is the coordinate alone, so the held table stays in use until another chunk is asked
    // for or m_orderCoord is reset.
    if (tex->m_orderCoord[0] == coord.x && tex->m_orderCoord[1] == coord.y)
        return;
    const CTrnMapMgr& map = terrain->mapMgr;
    ASSERT_TEXT(map.m_tileTypes.Count(), "tileTypes");
    const unsigned count = map.m_tileTypes.Count();
    auto typeOf = [&](uint32_t x, uint32_t y) {
        const uint8_t id = map.m_tileIds.At(x, y);
        // A tile id past the end of the type list counts as type 0.
        return id < count ? unsigned(map.m_tileTypes[id]) : 0u;
    };
    uint8_t* out = tex->m_cornerOrder;
    for (uint32_t j = 0; j < CHUNK_SIZE; ++j)
        for (uint32_t i = 0; i < CHUNK_SIZE; ++i) {
            const uint32_t x = CHUNK_SIZE * coord.x + i, y = CHUNK_SIZE * coord.y + j;
            // The corners reach one tile to the right and one down, so the chunk's last column and
            // row of cells read tiles beyond its own edge.
            const unsigned types[4] = {typeOf(x, y), typeOf(x + 1, y), typeOf(x, y + 1), typeOf(x + 1, y + 1)};
            *out++ = TrnTexCornerOrderOf(types);
        }
    tex->m_orderCoord[0] = coord.x;
    tex->m_orderCoord[1] = coord.y;
}

void TrnTexSeedVariants(CTrnTexMgr* tex, const TrnDims& coord) {
    // The seed depends on nothing but the coordinate: chunk (3, 5) gives 0x30005 each time.
    tex->m_random.Init(coord.x << 16 ^ coord.y);
}

unsigned TrnTexCellVariant(const CTerrain* terrain, uint32_t i, uint32_t j) {
    const CTrnMapMgr& map = terrain->mapMgr;
    const uint32_t perRow = map.variantDims.x / 4;
    // A byte holds four cells of a row, the first in its lowest bits. On a map 64 wide, cell (6,
    // 2) is in byte 2 x 16 + 1 = 33, shifted right by 4. Cells outside the map or past the stored
    // bytes have variant 0.
    const uint32_t at = j * perRow + i / 4;
    if (i >= map.variantDims.x || j >= map.variantDims.y || at >= map.m_variants.Count())
        return 0;
    return map.m_variants[at] >> (2 * (i % 4)) & 3;
}

namespace trntex {

// Hands the chunk its material: the display mode's choice where the tiles
// and the light map are there, else its level's colour.
int Finish(CTrnTexMgr* tex, CTerrain* terrain, CTrnChunk* chunk, bool fullDetail, HHandle tiles, int* units) {
    HHandle light = chunk->m_lightTexture;
    if (!tiles || !light)
        return TrnChunkSolidMaterial(terrain, chunk, units);
    HHandle material = TrnTexChooseMaterial(tex, chunk, fullDetail, tiles, light);
    TrnChunkSetPendingMaterial(chunk, material);
    // The handle is closed here once the chunk has been given the material, so code added below
    // must not use it.
    HandleClose(material);
    return 1;
}

}  // namespace trntex

int TrnTexFinishFullDetail(CTrnTexMgr* tex, CTerrain* terrain, CTrnChunk* chunk, int* units) {
    constexpr int COST = 500;
    // Nothing has changed yet when the units fall short, so the call can be made again with a new
    // budget.
    if (*units < COST)
        return 0;
    *units -= COST;
    TrnLightInstall(tex, terrain, chunk->m_coord);
    return trntex::Finish(tex, terrain, chunk, true, tex->m_tileSet.m_atlas, units);
}

int TrnTexFinishLowRes(CTrnTexMgr* tex, CTerrain* terrain, CTrnChunk* chunk, int* units) {
    static const int s_cost[4] = {1300, 900, 90, 50};
    const int32_t level = chunk->m_texLevel;
    const int cost = s_cost[level < 0 ? 0 : level > 3 ? 3 : level];
    // At level 0, 1000 units are enough for a cost of 1300 and leave -300. Without the limit of
    // 1000 a budget of that size could never pay for such a chunk.
    if (*units < std::min(cost, 1000))
        return 0;
    *units -= cost;
    TrnLightInstall(tex, terrain, chunk->m_coord);
    if (!tex->m_loResBuffer)
        return trntex::Finish(tex, terrain, chunk, false, nullptr, units);
    // The side halves with each level: 1024, 512, 256, 128. The level is clamped as for the cost
    // above, and the image in m_loResBuffer must have been built at this size.
    const unsigned side = 1024 >> (level < 0 ? 0 : level > 3 ? 3 : level);
    HHandle blend = GrTextureCreate(tex->m_loResBuffer, GR_FORMAT_DXT1, {side, side}, GrImageGetLevelCount({side, side}),
                                    GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_FULL_DETAIL);
    // The texture has taken over the image's memory, so the pointer is dropped lest the image be
    // used or freed a second time.
    tex->m_loResBuffer = nullptr;
    const int done = trntex::Finish(tex, terrain, chunk, false, blend, units);
    HandleClose(blend);
    return done;
}
