/*
 * Turns ground texture files into tiles in memory and gives a terrain its tiles by id.
 * TrnTexLoadTiles first opens a file for each new name, then creates the tiles, places them in the
 * atlas and copies their colours. Loading a tile tries the parts stored behind the trailer;
 * failing that, TrnTileBloat builds them in memory, the file is rewritten if it may be, and the
 * new bytes go through the same reader. A tile that still cannot be read becomes solid white. The
 * set's name table owns the tiles, while its id array may point to one tile several times.
 */
#include "engine/map/terrain/trntile.h"

#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/riff.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntex.h"

// The order within a pair matters, since the second source is drawn over the first. Entry 7,
// {0x0002, 0x0001}, is the straight lower-left quadrant with the straight upper-right one on top.
const uint32_t s_trnPieceSources[16][2] = {
    {0x8000, 0x0000},         {0x8003, TRN_PIECE_NONE}, {0x0001, TRN_PIECE_NONE}, {0x8000, TRN_PIECE_NONE},
    {0x8001, TRN_PIECE_NONE}, {0x0002, TRN_PIECE_NONE}, {0x8001, 0x0001},         {0x0002, 0x0001},
    {0x0003, TRN_PIECE_NONE}, {0x8003, 0x0003},         {0x8002, TRN_PIECE_NONE}, {0x8000, 0x0003},
    {0x0000, TRN_PIECE_NONE}, {0x0000, 0x8003},         {0x0000, 0x0001},         {0x8002, 0x0002},
};
// Variant v picks the piece whose single source is straight quadrant v: pieces 12, 2, 5 and 8 have
// the sources 0, 1, 2 and 3. A change to the source table must keep this match.
const uint8_t s_trnFullPiece[4] = {12, 2, 5, 8};

namespace trntile {

constexpr unsigned BLOCK = 16;  // bytes of a DXT3 block
constexpr uint32_t CHUNK_LOW = 1, CHUNK_COLOR = 2;
constexpr unsigned TRAILER = 12;

// An image of DXT3 blocks of one kind on every level.
uint8_t** SolidImage(Coord2u dims, unsigned levels, const uint8_t block[BLOCK]) {
    uint8_t** bits = GrImageAlloc(GR_FORMAT_DXT3, dims, levels, nullptr);
    for (unsigned level = 0; level < levels; ++level) {
        const uint64_t bytes = ImgCalcFormatLevelSize(GR_FORMAT_DXT3, dims, level);
        // Levels smaller than 4 x 4 texels still hold one whole block, so the copy never writes
        // part of one.
        for (uint64_t at = 0; at < bytes; at += BLOCK)
            std::memcpy(bits[level] + at, block, BLOCK);
    }
    return bits;
}

// Blocks a side of a DXT level (at least 1).
unsigned BlocksAt(unsigned texels, unsigned level) {
    // 128 texels at level 3 are 16 texels, so 4 blocks; a side of 2 texels would still give 1.
    const unsigned side = texels >> level;
    return side < 4 ? 1 : side / 4;
}

// Clearing both pointers lets a tile be refilled or destroyed afterwards without freeing the same
// image twice.
void FreeImages(CTrnTile* tile) {
    GrImageFree(tile->m_loTile);
    GrImageFree(tile->m_hiTile);
    tile->m_loTile = tile->m_hiTile = nullptr;
}

// USABLE means the tile was filled. UNBLOATED makes TrnTileLoad build the parts and read once
// more. SUBSTITUTE goes straight to the solid tile, with no bloating and no write to the file.
enum class Stored { USABLE, SUBSTITUTE, UNBLOATED };

// Reads the parts behind a trailer. A trailer that leaves no room for its
// container, or parts of another format or size, count as unbloated: the
// file is made again from its texture.
Stored ReadBloated(CTrnTile* tile, const uint8_t* data, uint32_t n) {
    // The length test must come first, because the loads count back from the end and n - 12 would
    // wrap for shorter data.
    if (n < TRAILER || ByteLoadLe32(data + n - 4) != TRN_TILE_TAG || ByteLoadLe32(data + n - 8) != 0)
        return Stored::UNBLOATED;
    const uint32_t k = ByteLoadLe32(data + n - 12);
    // The texture fills bytes 0 to k - 1 and the container bytes k to n - 13, and neither may be
    // empty. With n = 1000, k = 988 is refused and k = 987 leaves a container of one byte.
    if (k == 0 || k >= n - TRAILER)
        return Stored::UNBLOATED;
    HRiff riff = RiffOpen(RIFF_OPEN_USE_BUFFER, n - TRAILER - k, data + k);
    if (!riff)
        return Stored::UNBLOATED;
    Stored result = Stored::UNBLOATED;
    unsigned lowBytes = 0, colorBytes = 0;
    const void* low = RiffChunkRead(riff, CHUNK_LOW, &lowBytes);
    uint8_t** lowBits = nullptr;
    unsigned format = 0, levels = 0;
    Coord2u dims{};
    // All four low levels must be stored. Unlike the high tile's, missing ones are not built here,
    // and the blocks are in piece order, where neighbours in memory are not neighbours in the
    // picture.
    if (low && GrImageLoadMemory(lowBytes, low, &lowBits, nullptr, &format, &dims, &levels) &&
        format == GR_FORMAT_DXT3 && dims.x == LTILE_TEXEL_CX && dims.y == LTILE_TEXEL_CY && levels >= LTILE_LEVELS) {
        const void* color = RiffChunkRead(riff, CHUNK_COLOR, &colorBytes);
        if (colorBytes != 2) {
            result = Stored::SUBSTITUTE;
        } else {
            uint8_t** hiBits = nullptr;
            // This load reuses format, dims and levels, so from here on they describe the high
            // image and no longer the low one.
            if (GrImageLoadMemory(k, data, &hiBits, nullptr, &format, &dims, &levels) &&
                format == GR_FORMAT_DXT3 && dims.x == HTILE_TEXEL_CX && dims.y == HTILE_TEXEL_CY) {
                if (levels < HTILE_LEVELS)
                    GrImageBuildMips(hiBits, nullptr, format, dims, levels, HTILE_LEVELS, 1.0f);
                // The old images go only after both new ones have loaded, so a failed read leaves
                // the tile as it was.
                FreeImages(tile);
                tile->m_loTile = lowBits;
                tile->m_hiTile = hiBits;
                // The tile owns the low image now; without this reset the common cleanup below
                // would free it.
                lowBits = nullptr;
                tile->m_avgColor = uint16_t(ByteLoadLe16(static_cast<const uint8_t*>(color)));
                result = Stored::USABLE;
            } else {
                GrImageFree(hiBits);
            }
        }
        if (color)
            RiffChunkReadEnd(riff, CHUNK_COLOR);
    }
    GrImageFree(lowBits);
    if (low)
        RiffChunkReadEnd(riff, CHUNK_LOW);
    HandleClose(riff);
    return result;
}

void LogBloat(const char16_t* name) {
    unsigned stream = 0;
    if (const uint32_t id = ExtractArchiveFileId(name, &stream))
        LogMsg(1, "Bloating terrain texture: '%#08x'", id);
    else
        LogMsg(1, "Bloating terrain texture: '%S'", name);
}

// The 64 x 64 level with each 32 x 32 quadrant turned in place, and its
// smaller levels.
uint8_t** TurnedQuadrants(const uint8_t* level2) {
    // Turning takes two steps: whole blocks trade places within their quadrant, and
    // TrnDxt3BlockTurn turns the texels inside each block.
    uint8_t** turned = GrImageAlloc(GR_FORMAT_DXT3, {64, 64}, 0, nullptr);
    for (unsigned by = 0; by < 16; ++by)
        for (unsigned bx = 0; bx < 16; ++bx) {
            // The high bits keep the quadrant and the low three are mirrored: block (9, 2) goes to
            // (14, 5), still in the upper-right quadrant.
            const unsigned tx = (bx & ~7u) + 7 - (bx & 7), ty = (by & ~7u) + 7 - (by & 7);
            TrnDxt3BlockTurn(level2 + (by * 16 + bx) * BLOCK, turned[0] + (ty * 16 + tx) * BLOCK);
        }
    GrImageBuildMips(turned, nullptr, GR_FORMAT_DXT3, {64, 64}, 1, 0, 1.0f);
    return turned;
}

// Level 2 and its smaller levels as an image of its own.
uint8_t** LevelTwo(const uint8_t* const* image) {
    // A 64 x 64 chain has 7 levels, so the copy reads image levels 2 to 8 and the caller must
    // supply all nine.
    const unsigned levels = GrImageGetLevelCount({64, 64});
    uint8_t** out = GrImageAlloc(GR_FORMAT_DXT3, {64, 64}, levels, nullptr);
    for (unsigned l = 0; l < levels; ++l)
        std::memcpy(out[l], image[l + 2], size_t(ImgCalcFormatLevelSize(GR_FORMAT_DXT3, {64, 64}, l)));
    return out;
}

// The low tile's levels reordered piece after piece.
void ToPieceOrder(uint8_t* const* grid, uint8_t** pieces) {
    for (unsigned level = 0; level < LTILE_LEVELS; ++level) {
        // A piece is 8 blocks wide at level 0 and 1 block wide at level 3, the last level at which
        // the 4 x 4 grid still splits into whole blocks.
        const unsigned side = BlocksAt(LTILE_TEXEL_CX, level), piece = side / 4;
        uint8_t* out = pieces[level];
        for (unsigned p = 0; p < 16; ++p)
            for (unsigned y = 0; y < piece; ++y)
                for (unsigned x = 0; x < piece; ++x, out += BLOCK) {
                    // At level 0, the first block of piece 6 comes from grid block (16, 8), index
                    // 272, and lands at index 6 * 64 = 384.
                    const unsigned gx = (p % 4) * piece + x, gy = (p / 4) * piece + y;
                    std::memcpy(out, grid[level] + (gy * side + gx) * BLOCK, BLOCK);
                }
    }
}

}  // namespace trntile

// The two buffers must not overlap: out[0] is written before in[0] is read.
void TrnDxt3BlockTurn(const uint8_t* in, uint8_t* out) {
    // The first 8 bytes hold 4-bit alphas. Reversing the bytes and swapping their halves sends
    // texel 0 to texel 15.
    for (unsigned i = 0; i < 8; ++i)
        out[i] = uint8_t(in[7 - i] << 4 | in[7 - i] >> 4);
    // The two end colours apply to the whole block, so they stay as they are.
    std::memcpy(out + 8, in + 8, 4);
    // Each byte holds one row of four 2-bit codes. Rows and codes are both reversed: 0x1B (codes
    // 3, 2, 1, 0 from the low bits) becomes 0xE4.
    for (unsigned i = 0; i < 4; ++i) {
        const uint8_t c = in[15 - i];
        out[12 + i] = uint8_t((c & 3) << 6 | (c >> 2 & 3) << 4 | (c >> 4 & 3) << 2 | c >> 6);
    }
}

uint16_t TrnTileAverageColor(const uint8_t* block) {
    const uint16_t e[2] = {uint16_t(ByteLoadLe16(block + 8)), uint16_t(ByteLoadLe16(block + 10))};
    unsigned c[2][3];
    for (int k = 0; k < 2; ++k) {
        const unsigned r5 = e[k] >> 11, g6 = e[k] >> 5 & 63, b5 = e[k] & 31;
        // Repeating the top bits at the bottom stretches the range fully, so 31 becomes 255 and
        // not 248.
        c[k][0] = r5 << 3 | r5 >> 2;
        c[k][1] = g6 << 2 | g6 >> 4;
        c[k][2] = b5 << 3 | b5 >> 2;
    }
    const unsigned code = block[12] & 3;
    unsigned rgb[3];
    // DXT3 colours use the four-colour form whatever the order of the end colours. With ends 255
    // and 0, code 2 gives 170 and code 3 gives 85.
    for (int i = 0; i < 3; ++i)
        rgb[i] = code == 0 ? c[0][i] : code == 1 ? c[1][i] : code == 2 ? (2 * c[0][i] + c[1][i] + 1) / 3
                                                                        : (c[0][i] + 2 * c[1][i] + 1) / 3;
    // The subtraction keeps rounding inside the field: 255 becomes (255 - 7 + 4) / 8 = 31, while
    // 255 + 4 alone would give 32 and spill into the next channel.
    const unsigned r = (rgb[0] - rgb[0] / 32 + 4) / 8, g = (rgb[1] - rgb[1] / 64 + 2) / 4,
                   b = (rgb[2] - rgb[2] / 32 + 4) / 8;
    return uint16_t(r << 11 | g << 5 | b);
}

// Composes the sixteen pieces in a plain picture first, as the blit works on rectangles, and only
// then reorders the blocks for storage.
void TrnTileWriteLowChunk(HHandle riff, const uint8_t* const* image) {
    using namespace trntile;
    uint8_t** straight = LevelTwo(image);
    uint8_t** turned = TurnedQuadrants(image[2]);
    uint8_t** grid = GrImageAlloc(GR_FORMAT_DXT3, {LTILE_TEXEL_CX, LTILE_TEXEL_CY}, 0, nullptr);
    for (unsigned p = 0; p < 16; ++p) {
        const Coord2u at{32 * (p % 4), 32 * (p / 4)};
        // The pass number is also the blit's last argument, which makes the second source lie over
        // the first. Piece 6 goes to (64, 32): the upper-right quadrant turned, then the same one
        // straight on top.
        for (unsigned s = 0; s < 2; ++s) {
            const uint32_t source = s_trnPieceSources[p][s];
            if (source == TRN_PIECE_NONE)
                continue;
            const uint32_t qx = source & 1, qy = source >> 1 & 1;
            const ImgRect rect{32 * qx, 32 * qy, 32 * qx + 32, 32 * qy + 32};
            GrImageBltRect(grid, nullptr, GR_FORMAT_DXT3, at, {LTILE_TEXEL_CX, LTILE_TEXEL_CY},
                           source & TRN_PIECE_TURNED ? turned : straight, nullptr, GR_FORMAT_DXT3, rect, {64, 64},
                           LTILE_LEVELS, s);
        }
    }
    uint8_t** pieces = GrImageAlloc(GR_FORMAT_DXT3, {LTILE_TEXEL_CX, LTILE_TEXEL_CY}, LTILE_LEVELS, nullptr);
    ToPieceOrder(grid, pieces);
    CArray<uint8_t>* chunk = RiffChunkWrite(riff, CHUNK_LOW);
    GrImageSave(chunk, "low.dds", pieces, nullptr, GR_FORMAT_DXT3, {LTILE_TEXEL_CX, LTILE_TEXEL_CY}, LTILE_LEVELS);
    RiffChunkWriteEnd(riff, CHUNK_LOW);
    GrImageFree(pieces);
    GrImageFree(grid);
    GrImageFree(turned);
    GrImageFree(straight);
}

void TrnTileWriteColorChunk(HHandle riff, const uint8_t* const* image) {
    uint8_t bytes[2];
    // Level 8 is the 1 x 1 level, a single block. The two bytes stored are the exact size
    // ReadBloated asks for.
    ByteStoreLe16(bytes, TrnTileAverageColor(image[HTILE_LEVELS - 1]));
    CArray<uint8_t>* chunk = RiffChunkWrite(riff, trntile::CHUNK_COLOR);
    chunk->Append(bytes, 2);
    RiffChunkWriteEnd(riff, trntile::CHUNK_COLOR);
}

// Leaves out empty on every failure. Data with an unusable trailer can still be bloated, because
// the texture at its front is loaded and saved anew.
bool TrnTileBloat(const void* data, uint32_t bytes, CArray<uint8_t>* out) {
    out->Clear();
    uint8_t** bits = nullptr;
    unsigned format = 0, levels = 0;
    Coord2u dims{};
    if (!bytes || !GrImageLoadMemory(bytes, data, &bits, nullptr, &format, &dims, &levels))
        return false;
    bool ok = format == GR_FORMAT_DXT3 && dims.x == HTILE_TEXEL_CX && dims.y == HTILE_TEXEL_CY;
    if (ok) {
        // Both chunk writers index levels up to 8, so the chain must be complete before they run.
        if (levels < HTILE_LEVELS)
            GrImageBuildMips(bits, nullptr, format, dims, levels, HTILE_LEVELS, 1.0f);
        ok = GrImageSave(out, "tile.kttx", bits, nullptr, format, dims, HTILE_LEVELS) != 0;
    }
    if (ok) {
        // Taken between saving the texture and appending the container, the count is the
        // container's offset.
        const uint32_t k = out->Count();
        HRiff riff = RiffCreate(TRN_TILE_CONTAINER);
        TrnTileWriteLowChunk(riff, bits);
        TrnTileWriteColorChunk(riff, bits);
        RiffSave(riff, out);
        HandleClose(riff);
        // The order is fixed by ReadBloated, which finds the words at 12, 8 and 4 bytes before the
        // end.
        for (uint32_t word : {k, 0u, TRN_TILE_TAG}) {
            uint8_t le[4];
            ByteStoreLe32(le, word);
            out->Append(le, 4);
        }
    }
    GrImageFree(bits);
    if (!ok)
        out->Clear();
    return ok;
}

void TrnTileMakeSolid(CTrnTile* tile) {
    trntile::FreeImages(tile);
    // Eight bytes of full alpha, a first end colour of 0xFFFF, a second of 0, and codes of 0 that
    // all pick the first: opaque white.
    uint8_t white[trntile::BLOCK] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    tile->m_loTile = trntile::SolidImage({LTILE_TEXEL_CX, LTILE_TEXEL_CY}, LTILE_LEVELS, white);
    tile->m_hiTile = trntile::SolidImage({HTILE_TEXEL_CX, HTILE_TEXEL_CY}, HTILE_LEVELS, white);
    tile->m_avgColor = 0xFFFF;
}

// The file stays open, as closing it is the caller's job. A false result still leaves a complete
// solid tile.
bool TrnTileLoad(CTrnTile* tile, HHandle file, bool writable) {
    using namespace trntile;
    if (!file) {
        TrnTileMakeSolid(tile);
        return false;
    }
    uint32_t n = 0;
    const void* data = FileLock(file, &n);
    Stored stored = ReadBloated(tile, static_cast<const uint8_t*>(data), n);
    if (stored == Stored::UNBLOATED) {
        LogBloat(tile->name.c_str());
        CArray<uint8_t> bloated;
        const bool made = TrnTileBloat(data, n, &bloated);
        // The lock is given back before the same file is written, and the null pointer keeps the
        // code below from unlocking it again.
        FileUnlock(file, data);
        data = nullptr;
        if (made) {
            if (writable)
                FileWriteData(file, bloated.Ptr(), bloated.Count());
            else
                LogMsg(1, "Terrain: a texture tile could not be opened for writing; its bloated form is not kept.");
            // Reading the bytes from memory gives the tile its images even when the file could not
            // be written.
            stored = ReadBloated(tile, bloated.Ptr(), bloated.Count());
        }
    }
    if (data)
        FileUnlock(file, data);
    if (stored != Stored::USABLE) {
        TrnTileMakeSolid(tile);
        return false;
    }
    return true;
}

// Returns a tile even when loading fails, so callers need no null test.
CTrnTile* TrnTileCreate(const char16_t* name, HHandle file, bool writable) {
    auto* tile = new CTrnTile;
    tile->name = name;
    // The key is set from the tile's own string, which lives as long as the tile; the caller's
    // name may not. The name must not change while the tile is in the table.
    tile->SetString(tile->name.c_str());
    if (!TrnTileLoad(tile, file, writable)) {
        FileLabel label;
        FileLabelInit(&label, name);
        LogMsg(2, "Terrain texture '%S' failed to load.Solid texture substituted.", label.text);
    }
    return tile;
}

CTrnTile* TrnTileCreateSolidWhite() {
    auto* tile = new CTrnTile;
    tile->name = u"SolidWhite";
    tile->SetString(tile->name.c_str());
    TrnTileMakeSolid(tile);
    return tile;
}

void TrnTileDestroy(CTrnTile* tile) {
    trntile::FreeImages(tile);
    delete tile;
}

// ---------------------------------------------------------------- tile set

void TrnTileSetInit(CTrnTileSet* set) {
    set->m_atlas = nullptr;
    set->m_advTilePos = {};
    set->m_tileDims = {};
    std::memset(set->m_slotOrigin, 0, sizeof set->m_slotOrigin);
    std::memset(set->m_texelSize, 0, sizeof set->m_texelSize);
    set->m_tiles.SetChunk(64);
}

void TrnTileSetDestroy(CTrnTileSet* set) {
    // Tiles are freed through the name table, which holds each once; the id array may repeat them.
    // Unlinking first makes Head move on.
    while (CTrnTile* tile = set->m_names.Head()) {
        tile->link.Unlink();
        TrnTileDestroy(tile);
    }
    set->m_tiles.Free();
    HandleCloseSafe(set->m_atlas);
    set->m_atlas = nullptr;
}

void TrnTileSetResize(CTrnTileSet* set, unsigned count) {
    set->m_tiles.SetCount(count);
}

// Letter case is ignored, and a name not in the table gives null.
CTrnTile* TrnTileSetFind(const CTrnTileSet* set, const char16_t* name) {
    return set->m_names.Find(CHashKeyStrI(name));
}

void TrnTexLoadTiles(CTrnTexMgr* tex, unsigned count, const char16_t* const* names) {
    CTrnTileSet& set = tex->m_tileSet;
    ASSERT_TEXT(count <= MAP_TILE_MAX_COUNT, "count <= MAP_TILE_MAX_COUNT");
    static const char16_t* const s_solidWhite = u"SolidWhite";
    // First pass: open what is not loaded yet. Only archive files are
    // opened: the names come with the map.
    struct Open {
        HHandle file = nullptr;
        bool writable = false;
        // Marks the first entry of a name that has no tile yet. It may be set without a file, and
        // the tile then becomes solid white.
        bool needed = false;
    };
    std::vector<Open> opened(count);
    for (unsigned i = 0; i < count; ++i) {
        Open& o = opened[i];
        const char16_t* name = names[i] ? names[i] : s_solidWhite;
        if (TrnTileSetFind(&set, name))
            continue;
        // A repeated name is opened once. Comparing with needed entries is enough, since every
        // later repeat matches the first one.
        bool earlier = false;
        for (unsigned j = 0; j < i && !earlier; ++j)
            earlier = opened[j].needed && StrCmpI(names[j] ? names[j] : s_solidWhite, name) == 0;
        if (earlier)
            continue;
        o.needed = true;
        unsigned stream = 0;
        if (!names[i])
            continue;
        if (!ExtractArchiveFileId(name, &stream)) {
            FileLabel label;
            FileLabelInit(&label, name);
            LogMsg(2, "Terrain: the texture tile '%S' is not an archive file; it is not opened.", label.text);
            continue;
        }
        // Reading is tried first and the handle is swapped if the file also opens for writing.
        // Otherwise the tile still loads, but its bloated form is not kept.
        o.file = FileOpen(name, FILE_OPEN_READ, nullptr);
        if (o.file) {
            if (HHandle writer = FileOpen(name, FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr)) {
                HandleClose(o.file);
                o.file = writer;
                o.writable = true;
            }
        }
    }
    // The atlas is a texture: only a terrain with the graphics part has it.
    const bool atlas = tex->m_interactive;
    // An empty list still gets one slot, so tile id 0 has a tile to point to, although the colour
    // array stays empty.
    TrnTileSetResize(&set, count ? count : 1);
    if (atlas)
        TrnAtlasSetup(&set, count ? count : 1);
    if (!count) {
        CTrnTile* tile = TrnTileSetFind(&set, s_solidWhite);
        if (!tile) {
            tile = TrnTileCreateSolidWhite();
            set.m_names.Add(tile);
        }
        set.m_tiles[0] = tile;
        if (atlas && tile->m_hiTile)
            TrnAtlasAddTile(&set, tile);
    }
    tex->m_tileColors.SetCount(count);
    for (unsigned i = 0; i < count; ++i) {
        const char16_t* name = names[i] ? names[i] : s_solidWhite;
        CTrnTile* tile = TrnTileSetFind(&set, name);
        if (!tile) {
            // The first pass marked the first entry of every missing name, and later repeats find
            // the tile that entry added.
            ASSERT(opened[i].needed);
            tile = names[i] ? TrnTileCreate(name, opened[i].file, opened[i].writable) : TrnTileCreateSolidWhite();
            set.m_names.Add(tile);
        }
        set.m_tiles[i] = tile;
        // A tile that serves a second id keeps its first slot.
        if (atlas && tile->m_hiTile)
            TrnAtlasAddTile(&set, tile);
        tex->m_tileColors[i] = tile->m_avgColor;
    }
    // Entries for null names, repeats, loaded tiles and refused paths hold no file here.
    for (Open& o : opened)
        HandleCloseSafe(o.file);
}
