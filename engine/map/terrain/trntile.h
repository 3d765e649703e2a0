// The ground's texture tiles and their atlas.
//
// A map paints its ground with up to 63 tiles, files of the data archive
// named by the Terrain chunk's dependency list. A tile file arrives as one
// 256 x 256 DXT3 KTTX texture; on first use the terrain bloats it: it
// appends a type-7 chunk container holding a 128 x 128 low tile (the
// sixteen corner-mask pieces the blending draws, chunk 1, as DDS) and the
// tile's average colour (chunk 2, RGB565), then a 12-byte trailer (u32
// offset of the container, u32 0, u32 'KTTX'), and writes the file back.
// Later loads read the parts behind the trailer. A file that cannot be
// used gets a solid white substitute.
//
// Pieces. The low tile is a 4 x 4 grid of 32 x 32 pieces; piece p shows the
// tile as it covers the cell corners of mask p (bit 0 upper left, 1 upper
// right, 2 lower left, 3 lower right). Pieces are made from quadrants of
// the tile's 64 x 64 level, straight or turned by 180 degrees, one source
// or a second laid over it by its alpha (s_trnPieceSources). The low tile
// keeps its blocks in piece order: per level, piece after piece, each
// piece's blocks row by row.
//
// Atlas. Every tile's high level chain (256 x 256) is copied into one DXT3
// texture of W x H slots (W >= H, powers of two, n + 1 slots for n tiles),
// slot 0 transparent, which full-detail chunks sample with three layers a
// cell: layer 0 a full quadrant of the lowest tile type at the cell, the
// others the pieces of the higher types' corner masks. A layer code is
// tile | quadrant << 16 | turned << 31; TRN_LAYER_NONE is no layer.
//
// Tile names are downloaded map data: only archive pseudo paths are opened.
#pragma once

#include <cstdint>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/hash.h"
#include "base/rtl/handle.h"
#include "engine/gr/img/img.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;
struct CTrnTexMgr;
struct TrnFullDetailVertex;

inline constexpr unsigned MAP_TILE_MAX_COUNT = 63;
inline constexpr unsigned HTILE_TEXEL_CX = 256, HTILE_TEXEL_CY = 256, HTILE_LEVELS = 9;
inline constexpr unsigned LTILE_TEXEL_CX = 128, LTILE_TEXEL_CY = 128, LTILE_LEVELS = 4;
inline constexpr unsigned TILE_LEVELS = 4;
inline constexpr unsigned TRN_ATLAS_LEVELS = 6;
inline constexpr unsigned TRN_ATLAS_FLAGS = 0x350;
inline constexpr uint32_t TRN_TILE_CONTAINER = 7;
inline constexpr uint32_t TRN_TILE_TAG = 0x4B545458;  // 'KTTX', the file's last bytes X T T K
inline constexpr uint32_t TRN_LAYER_NONE = 0xFFFF0000;
inline constexpr uint32_t TRN_PIECE_NONE = 0xFFFFFFFF;
inline constexpr uint32_t TRN_PIECE_TURNED = 0x8000;

// Per piece: the first source and the one laid over it (bit 15 turned,
// bit 0 the quadrant's column, bit 1 its row; TRN_PIECE_NONE for none).
extern const uint32_t s_trnPieceSources[16][2];
// The full pieces of a base layer by variant.
extern const uint8_t s_trnFullPiece[4];

struct CTrnTile : CHashKeyStrI {
    std::u16string name;
    uint8_t** m_loTile = nullptr;  // 128 x 128 DXT3, 4 levels, blocks in piece order
    uint8_t** m_hiTile = nullptr;  // 256 x 256 DXT3, 9 levels, until placed in the atlas
    float m_atlasOrigin[2] = {};
    uint16_t m_avgColor = 0;
    CHashLink link;
};

struct CTrnTileSet {
    // Atlas.
    HHandle m_atlas = nullptr;
    TrnDims m_advTilePos{};  // column, row of the next free slot
    float m_slotOrigin[2] = {};
    TrnDims m_tileDims{};  // slots a row, rows
    float m_slotSize[2] = {};
    float m_texelSize[2] = {};
    float m_quadrantSize[2] = {};
    float m_quadrantOffset[4][2] = {};
    float m_emptyOrigin[2] = {};
    float m_emptyCenter[2] = {};
    // Tiles by tile id, and by name (a name's tile serves every id that
    // names it).
    CArray<CTrnTile*> m_tiles;
    CHashTableDecl<CTrnTile, &CTrnTile::link> m_names{8};
};

void TrnTileSetInit(CTrnTileSet* set);
void TrnTileSetDestroy(CTrnTileSet* set);
void TrnTileSetResize(CTrnTileSet* set, unsigned count);
CTrnTile* TrnTileSetFind(const CTrnTileSet* set, const char16_t* name);

// Fills the tile set, its atlas and the tile colours from the names in
// tile-id order. A null name is a padding id: it gets the substitute.
void TrnTexLoadTiles(CTrnTexMgr* tex, unsigned count, const char16_t* const* names);

// A tile read from an open file (none: the substitute); writable says the
// file may take the bloated form.
CTrnTile* TrnTileCreate(const char16_t* name, HHandle file, bool writable);
CTrnTile* TrnTileCreateSolidWhite();
void TrnTileDestroy(CTrnTile* tile);
// Whether the file was usable; a tile that was not has the substitute.
bool TrnTileLoad(CTrnTile* tile, HHandle file, bool writable);
// The low tile and the colour chunk of a 256 x 256 DXT3 image of all
// levels into a tile container (the map's bloat of downloaded tiles uses
// them too).
void TrnTileWriteLowChunk(HHandle riff, const uint8_t* const* image);
void TrnTileWriteColorChunk(HHandle riff, const uint8_t* const* image);
// The average colour: the 1 x 1 level's first texel, in RGB565.
uint16_t TrnTileAverageColor(const uint8_t* block);
// The bloated form of a tile file's data (the texture, the container, the
// trailer); false for data that is not a 256 x 256 DXT3 image.
bool TrnTileBloat(const void* data, uint32_t bytes, CArray<uint8_t>* out);
void TrnTileMakeSolid(CTrnTile* tile);
// A DXT3 block turned by 180 degrees.
void TrnDxt3BlockTurn(const uint8_t* in, uint8_t* out);

// Atlas.
void TrnAtlasSetup(CTrnTileSet* set, unsigned count);
void TrnAtlasAddEmptySlot(CTrnTileSet* set);
void TrnAtlasAddTile(CTrnTileSet* set, CTrnTile* tile);
void TrnAtlasBlitTile(CTrnTileSet* set, uint8_t** image);
void TrnAtlasAdvance(CTrnTileSet* set);
// Up to three layer codes of a cell from its corner tile ids (upper left,
// upper right, lower left, lower right), its corner-order byte and its
// 2-bit variant; one draw of the variant generator whatever the variant.
// Writes their atlas coordinates into the cell's four vertices and returns
// the number of layers (a fourth one is dropped).
unsigned TrnAtlasCellLayers(CTrnTexMgr* tex, const CTerrain* terrain, const uint8_t tileIds[4], uint8_t order,
                            unsigned variant, TrnFullDetailVertex* vertices, uint32_t codes[3]);
void TrnAtlasCellUVs(const CTrnTileSet* set, const uint32_t codes[3], TrnFullDetailVertex* vertices);
