// The tile atlas of full-detail chunks and the layers of their cells.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trntile.h"

// Picks the smallest power of two that holds count tiles plus the empty slot and splits it so that
// the width equals the height or is twice it. A count of 20 needs 21 slots, so l is 5 and the
// atlas is 8 by 4. Fill order starts again at slot (0, 0).
void TrnAtlasSetup(CTrnTileSet* set, unsigned count) {
    HandleCloseSafe(set->m_atlas);
    set->m_atlas = nullptr;
    set->m_advTilePos = {};
    set->m_slotOrigin[0] = set->m_slotOrigin[1] = 0;
    ASSERT_TEXT(count <= MAP_TILE_MAX_COUNT, "count <= MAP_TILE_MAX_COUNT");
    unsigned l = 0;
    while ((1u << l) < count + 1)
        ++l;
    const unsigned w = 1u << (l - l / 2), h = 1u << (l / 2);
    set->m_tileDims = {w, h};
    const float fw = float(w), fh = float(h);
    set->m_slotSize[0] = 1 / fw;
    set->m_slotSize[1] = 1 / fh;
    const float tu = 1 / (256 * fw), tv = 1 / (256 * fh);
    set->m_texelSize[0] = tu;
    set->m_texelSize[1] = tv;
    // A slot quadrant is 128 texels wide, and 8.5 are left out on each side, so 111 are used. Cell
    // coordinates therefore stay clear of the neighbouring quadrant when the texture is filtered.
    set->m_quadrantSize[0] = 0.5f / fw - 17 * tu;
    set->m_quadrantSize[1] = 0.5f / fh - 17 * tv;
    for (unsigned q = 0; q < 4; ++q) {
        set->m_quadrantOffset[q][0] = (q & 1 ? 0.5f / fw : 0.0f) + 8.5f * tu;
        set->m_quadrantOffset[q][1] = (q & 2 ? 0.5f / fh : 0.0f) + 8.5f * tv;
    }
    set->m_atlas = GrTextureCreateEmpty(GR_FORMAT_DXT3, {256 * w, 256 * h}, TRN_ATLAS_LEVELS, TRN_ATLAS_FLAGS);
    // The empty slot goes in first and takes slot (0, 0), which is why the size above was chosen
    // for count + 1.
    TrnAtlasAddEmptySlot(set);
}

void TrnAtlasAddEmptySlot(CTrnTileSet* set) {
    uint8_t** bits = GrImageAlloc(GR_FORMAT_DXT3, {256, 256}, HTILE_LEVELS, nullptr);
    for (unsigned level = 0; level < HTILE_LEVELS; ++level) {
        const uint64_t bytes = ImgCalcFormatLevelSize(GR_FORMAT_DXT3, {256, 256}, level);
        for (uint64_t at = 0; at < bytes; at += 16) {
            uint8_t* b = bits[level] + at;
            // Zero alpha makes each block transparent, and zero codes select colour 0. The colour
            // is still set to grey, so the slot does not carry black.
            std::memset(b, 0, 16);
            b[8] = b[10] = 0x10;  // both endpoints grey 0x8410
            b[9] = b[11] = 0x84;
        }
    }
    HGrTexture texture = GrTextureCreate(bits, GR_FORMAT_DXT3, {256, 256}, HTILE_LEVELS, GR_TEXTURE_BLIT_SOURCE);
    GrTextureBlt(set->m_atlas, {256 * set->m_advTilePos.x, 256 * set->m_advTilePos.y}, texture,
                 ImgRect{0, 0, 256, 256}, 0, 0);
    HandleClose(texture);
    GrImageFree(bits);
    // Recorded before TrnAtlasAdvance moves the origin on. TrnAtlasCellUVs points unused layers at
    // this centre.
    set->m_emptyOrigin[0] = set->m_slotOrigin[0];
    set->m_emptyOrigin[1] = set->m_slotOrigin[1];
    set->m_emptyCenter[0] = set->m_slotOrigin[0] + set->m_slotSize[0] / 2;
    set->m_emptyCenter[1] = set->m_slotOrigin[1] + set->m_slotSize[1] / 2;
    TrnAtlasAdvance(set);
}

// Copies one tile into the current slot without moving on. The texture is created with the
// ownership transfer flag, so image is not freed here, unlike the bits in TrnAtlasAddEmptySlot.
void TrnAtlasBlitTile(CTrnTileSet* set, uint8_t** image) {
    HGrTexture texture = GrTextureCreate(image, GR_FORMAT_DXT3, {HTILE_TEXEL_CX, HTILE_TEXEL_CY}, HTILE_LEVELS,
                                         GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_BLIT_SOURCE);
    GrTextureBltAll(set->m_atlas, {256 * set->m_advTilePos.x, 256 * set->m_advTilePos.y}, texture, 0);
    HandleClose(texture);
}

// Fills slots left to right, then row by row, keeping the integer position and the texture origin
// in step. After the last slot y equals the height, so a further call asserts. The slot sizes are
// inverse powers of two, so the repeated additions do not drift.
void TrnAtlasAdvance(CTrnTileSet* set) {
    ASSERT_TEXT(set->m_advTilePos.x < set->m_tileDims.x, "m_advTilePos.x < m_tileDims.x");
    ASSERT_TEXT(set->m_advTilePos.y < set->m_tileDims.y, "m_advTilePos.y < m_tileDims.y");
    ++set->m_advTilePos.x;
    set->m_slotOrigin[0] += set->m_slotSize[0];
    if (set->m_advTilePos.x == set->m_tileDims.x) {
        set->m_advTilePos.x = 0;
        set->m_slotOrigin[0] = 0;
        ++set->m_advTilePos.y;
        set->m_slotOrigin[1] += set->m_slotSize[1];
    }
}

// The origin must be stored before the advance, since it names the slot being filled. The tile
// gives up its image to the blit, hence the cleared pointer.
void TrnAtlasAddTile(CTrnTileSet* set, CTrnTile* tile) {
    tile->m_atlasOrigin[0] = set->m_slotOrigin[0];
    tile->m_atlasOrigin[1] = set->m_slotOrigin[1];
    TrnAtlasBlitTile(set, tile->m_hiTile);
    tile->m_hiTile = nullptr;
    TrnAtlasAdvance(set);
}

namespace trnatlas {

struct Layers {
    uint32_t codes[3] = {TRN_LAYER_NONE, TRN_LAYER_NONE, TRN_LAYER_NONE};
    unsigned count = 0;
    // A layer beyond the third is dropped: three tile types at a cell can
    // already need four when a higher type holds two diagonal corners.
    void Add(uint32_t code) {
        if (count < 3)
            codes[count++] = code;
    }
    // Bit c of mask stands for cell corner c. The table turns a mask into one or two pieces, so a
    // single group can use up two of the three layers.
    void AddGroup(uint32_t tile, unsigned mask) {
        const uint32_t* sources = s_trnPieceSources[mask];
        Add(tile | sources[0] << 16);
        if (sources[1] != TRN_PIECE_NONE)
            Add(tile | sources[1] << 16);
    }
};

}  // namespace trnatlas

// The first corner in order supplies the bottom layer over the whole cell. Later corners of other
// types are gathered into groups, one per run of equal type. With order 0xE4 (corners 0, 1, 2, 3)
// and types 1, 2, 2, 3, the groups have masks 6 and 8.
unsigned TrnAtlasCellLayers(CTrnTexMgr* tex, const CTerrain* terrain, const uint8_t tileIds[4], uint8_t order,
                            unsigned variant, TrnFullDetailVertex* vertices, uint32_t codes[3]) {
    const CArray<uint8_t>& types = terrain->mapMgr.m_tileTypes;
    ASSERT_TEXT(types.Count(), "tileType");
    unsigned corner[4], type[4];
    for (unsigned k = 0; k < 4; ++k) {
        corner[k] = order >> (2 * k) & 3;
        type[k] = types[tileIds[corner[k]]];
    }
    // Drawn even when variant decides, so that a cell with a fixed variant does not shift the
    // draws of the cells after it.
    const uint32_t draw = tex->m_random.Next();
    const unsigned d = variant ? variant & 3 : draw & 3;
    trnatlas::Layers layers;
    layers.Add(tileIds[corner[0]] | d << 16);
    bool open = false;
    unsigned groupType = 0, groupMask = 0;
    uint32_t groupTile = 0;
    for (unsigned k = 1; k < 4; ++k) {
        if (type[k] == type[0])
            continue;
        // A group closes as soon as the type changes, so order has to keep corners of equal type
        // together; otherwise one type would produce several groups. The tile of a group's first
        // corner stands for the whole group.
        if (open && type[k] != groupType) {
            layers.AddGroup(groupTile, groupMask);
            open = false;
        }
        if (!open) {
            open = true;
            groupType = type[k];
            groupTile = tileIds[corner[k]];
            groupMask = 0;
        }
        groupMask |= 1u << corner[k];
    }
    if (open)
        layers.AddGroup(groupTile, groupMask);
    std::memcpy(codes, layers.codes, sizeof layers.codes);
    if (vertices)
        TrnAtlasCellUVs(&tex->m_tileSet, codes, vertices);
    return layers.count;
}

void TrnAtlasCellUVs(const CTrnTileSet* set, const uint32_t codes[3], TrnFullDetailVertex* vertices) {
    for (unsigned i = 0; i < 3; ++i) {
        float uv[4][2];
        if (codes[i] == TRN_LAYER_NONE) {
            const float e = set->m_emptyCenter[0], f = set->m_emptyCenter[1];
            const float tu = set->m_texelSize[0], tv = set->m_texelSize[1];
            const float corners[4][2] = {{e, f}, {e + tu, f}, {e, f + tv}, {e + tu, f + tv}};
            std::memcpy(uv, corners, sizeof uv);
        } else {
            const uint32_t id = codes[i] & 0xFFFF;
            ASSERT_TEXT(id < set->m_tiles.Count(), "index < m_count");
            const CTrnTile* tile = set->m_tiles[id];
            // Bit 0 of the quadrant selects the right half of the slot and bit 1 the lower half.
            // Bit 31 of the code is the half turn tested below.
            const unsigned q = codes[i] >> 16 & 3;
            const float a = set->m_quadrantOffset[q][0] + tile->m_atlasOrigin[0];
            const float b = set->m_quadrantOffset[q][1] + tile->m_atlasOrigin[1];
            const float qu = set->m_quadrantSize[0], qv = set->m_quadrantSize[1];
            if (codes[i] & 0x80000000u) {
                // The corners run in reverse, which turns the piece by 180 degrees: vertex 0 gets
                // the far corner and vertex 3 the near one.
                const float corners[4][2] = {{a + qu, b + qv}, {a, b + qv}, {a + qu, b}, {a, b}};
                std::memcpy(uv, corners, sizeof uv);
            } else {
                const float corners[4][2] = {{a, b}, {a + qu, b}, {a, b + qv}, {a + qu, b + qv}};
                std::memcpy(uv, corners, sizeof uv);
            }
        }
        for (unsigned v = 0; v < 4; ++v) {
            vertices[v].atlas[i][0] = uv[v][0];
            vertices[v].atlas[i][1] = uv[v][1];
        }
    }
}
