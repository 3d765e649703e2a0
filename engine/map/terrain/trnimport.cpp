/*
 * Builds a CTerrain from a bloated terrain chunk, and turns a stripped chunk into a bloated one.
 * TrnImport and TrnBloatData are each a chain of steps that share one cursor, so the order of the
 * steps is the order of the records. The first step that fails stops the chain; the import then
 * destroys what it had built, while the bloat leaves its partial output. Steps depend on earlier
 * ones: the header gives the dims that size later records, intensities are computed from the
 * expanded heights, and the tile id check needs ids and types.
 */
#include "engine/map/terrain/trnimport.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <string>

#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/mschunk.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnheightcodec.h"
#include "engine/map/terrain/trnintensity.h"
#include "engine/map/terrain/trnshadowcodec.h"

namespace trnimport {

constexpr unsigned HEADER_BYTES = 26;
constexpr unsigned SHINE_BYTES = 17;
constexpr unsigned STRIP_HEADER_BYTES = 9;
constexpr float MAX_ELEVATION = 1.5707964f;

// Runs step inside a progress sub-task of the given cost.
template <class Step>
bool RunStep(MsProgress* progress, float cost, Step step) {
    // The pop runs whether or not the step succeeds, so pushes and pops stay paired and a failed
    // step still reports its end.
    MsProgressPush(progress, cost);
    bool ok = step();
    MsProgressPop(progress);
    return ok;
}

bool RectMatches(const CRect& rect, const TrnDims& dims) {
    // An exact comparison: 64 samples need a side of exactly 6144 units. It also ties the memory a
    // chunk can ask for to the rectangle the caller passes.
    return float(dims.x) * XY_DIST == rect.x1 - rect.x0 && float(dims.y) * XY_DIST == rect.y1 - rect.y0;
}

bool DimsValid(uint32_t x, uint32_t y) {
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. Later 32-bit
    // products rely on this limit: 0x1000000 samples of 4 bytes are 0x4000000 bytes.
    return x && y && x % CHUNK_SIZE == 0 && y % CHUNK_SIZE == 0 && uint64_t(x) * y <= TRN_MAX_SAMPLES;
}

// Copies blocks of 32 x 32 values into a grid's regular blocks, then makes
// every sample of the right and bottom edges repeat its inner neighbour.
template <class T>
void CopyBlocksAndEdges(CTrnGrid<T>* grid, const uint8_t* data) {
    std::memcpy(static_cast<void*>(grid->m_blocks), data, size_t(grid->RegularBlockCount()) * TRN_BLOCK_ELEMENTS * sizeof(T));
    for (uint32_t y = 0; y < grid->h; ++y)
        grid->At(grid->w, y) = grid->At(grid->w - 1, y);
    // Runs after the right edge and up to x = w, so the corner takes a value that is already set:
    // in a 64 x 64 grid (64, 64) copies (64, 63), which copied (63, 63).
    for (uint32_t x = 0; x <= grid->w; ++x)
        grid->At(x, grid->h) = grid->At(x, grid->h - 1);
}

struct Reader {
    const uint8_t* cursor;
    const uint8_t* end;

    // The body of the next bloated record of tag (its size at least min).
    bool Record(unsigned tag, uint32_t minSize, const uint8_t** body, uint32_t* size) {
        // When the record is too short the cursor has already moved past its tag and size. A
        // caller that wants to carry on after a failure must therefore read through a copy of the
        // Reader, as ImportShine does.
        if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, tag, size) || *size < minSize)
            return false;
        *body = cursor;
        // Skips the stated size and not minSize, so extra bytes at the end of a record do not
        // shift the next one.
        cursor += *size;
        return true;
    }
};

bool ImportHeader(Reader* in, const CRect& mapRect, uint32_t createFlags, CTerrain** out) {
    const uint8_t* body;
    uint32_t size;
    if (!in->Record(0, HEADER_BYTES, &body, &size))
        return false;
    CByteReader r(body, size);
    uint32_t dx = r.U32(), dy = r.U32();
    float view = r.F32(), elevation = r.F32();
    uint16_t tint = r.U16();
    float base = r.F32(), scale = r.F32();
    // The isfinite tests are needed beside the ranges: a NaN view is not below 0 and would pass.
    if (!DimsValid(dx, dy) || !std::isfinite(view) || view < 0 || !std::isfinite(elevation) || elevation < 0 ||
        elevation > MAX_ELEVATION || !std::isfinite(base) || !std::isfinite(scale))
        return false;
    if (!RectMatches(mapRect, {dx, dy})) {
        LogMsg(2, "Terrain: the map rectangle does not fit %u x %u samples.", dx, dy);
        return false;
    }
    // Created only after the checks and handed out before the setters, so that TrnImport can
    // destroy it if a later step fails.
    CTerrain* terrain = TrnCreateRecord(mapRect, {dx, dy}, createFlags);
    *out = terrain;
    TrnSetViewRadius(terrain, view);
    TrnTexSetIntensityBase(terrain, base > 0.01f ? base : 0.01f);
    TrnTexSetSunElevation(terrain, elevation);
    TrnTexSetShadowTint(terrain, tint);
    TrnTexSetIntensityScale(terrain, scale > 0.01f ? scale : 0.01f);
    return true;
}

bool ImportHeights(Reader* in, CTerrain* t) {
    const uint8_t* body;
    uint32_t size;
    size_t bytes = size_t(t->dims.x) * t->dims.y * 4;
    if (!in->Record(1, uint32_t(bytes), &body, &size))
        return false;
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t bits = ByteLoadLe32(body + i);
        // An exponent of all ones is infinity or NaN. The whole body is tested before the copy, so
        // a bad height never reaches the grid.
        if ((bits & 0x7F800000) == 0x7F800000) {
            LogMsg(2, "Terrain: a height is not finite.");
            return false;
        }
    }
    CopyBlocksAndEdges(&t->mapMgr.m_heights, body);
    TrnMapComputeAllHeightRanges(&t->mapMgr);
    return true;
}

bool ImportByteGrid(Reader* in, unsigned tag, CTrnGrid<uint8_t>* grid) {
    const uint8_t* body;
    uint32_t size;
    if (!in->Record(tag, grid->w * grid->h, &body, &size))
        return false;
    CopyBlocksAndEdges(grid, body);
    return true;
}

// Reads a record of byte n and n bytes.
bool ImportList(Reader* in, unsigned tag, CArray<uint8_t>* values) {
    const uint8_t* body;
    uint32_t size;
    // The minimum size of 1 makes body[0] readable before it is compared. A count of 3 needs 4
    // bytes; longer records are accepted.
    if (!in->Record(tag, 1, &body, &size) || size < 1u + body[0])
        return false;
    values->SetCount(0);
    values->Append(body + 1, body[0]);
    return true;
}

// Called twice: first for the types (tag 4), then for the surface codes (tag 5). The second call
// also checks the tile ids, so ids and types must be in the map by then.
bool ImportTileTables(Reader* in, CTerrain* t, bool types) {
    CArray<uint8_t> list;
    if (!ImportList(in, types ? 4 : 5, &list))
        return false;
    if (types) {
        TrnMapSetTileTypes(&t->mapMgr, list.Count(), list.Ptr());
        return true;
    }
    CArray<uint32_t> codes;
    for (uint8_t b : list)
        codes.Add(b & 0x7F);
    TrnMapSetSurfaceCodes(&t->mapMgr, codes.Count(), codes.Ptr());
    // Every sample's tile must have a type: the tiles are drawn and sounded by it.
    const CTrnGrid<uint8_t>& ids = t->mapMgr.m_tileIds;
    unsigned count = t->mapMgr.GetTileCount();
    // The bounds are inclusive because the edge samples have ids too.
    for (uint32_t y = 0; y <= ids.h; ++y)
        for (uint32_t x = 0; x <= ids.w; ++x)
            if (ids.At(x, y) >= count) {
                LogMsg(2, "Terrain: tile id %u at (%u, %u) has no tile type (%u types).", ids.At(x, y), x, y, count);
                return false;
            }
    return true;
}

// The body goes to read with its own end, which leaves the length check to read. The Reader
// already stands after the record, so bytes left over do not disturb the next step.
bool ImportBody(Reader* in, unsigned tag, bool (*read)(CTrnMapMgr*, const uint8_t**, const uint8_t*), CTerrain* t) {
    const uint8_t* body;
    uint32_t size;
    if (!in->Record(tag, 0, &body, &size))
        return false;
    return read(&t->mapMgr, &body, body + size);
}

bool ImportShine(Reader* in, CTerrain* t) {
    // The record is optional and shares tag 3 with the variant map; only its place after the
    // shadows tells them apart. The attempt runs on a copy, so a miss leaves the cursor in front
    // of the tag. A record that is too short also counts as a miss, and the import then fails when
    // it looks for tag 255.
    Reader probe = *in;
    const uint8_t* body;
    uint32_t size;
    if (!probe.Record(3, SHINE_BYTES, &body, &size))
        return true;  // no shine: the defaults stay
    *in = probe;
    CByteReader r(body + 1, SHINE_BYTES - 1);
    float nScale = r.F32(), height = r.F32(), scale = r.F32(), strength = r.F32();
    TrnTexSetShiny(&t->tex, nullptr, strength, scale, nScale, height);
    return true;
}

bool ImportDependencies(const char16_t* paths, CTerrain* t) {
    const char16_t* p = paths;
    if (t->createFlags & TRN_CREATE_SHINY_DEP) {
        if (!*p)
            return false;
        unsigned stream = 0;
        if (ExtractArchiveFileId(p, &stream)) {
            CTrnTexMgr& tex = t->tex;
            // The stored shine settings are passed back together with the texture, so ImportShine
            // must have run before.
            TrnTexSetShiny(&tex, p, tex.m_shinyStrength, tex.m_shinyScale, tex.m_shinyNScale, tex.m_shinyHeight);
        } else {
            LogMsg(2, "Terrain: the shine texture is not an archive file; it is not opened.");
        }
        // The first path is skipped even when it was not opened, or it would be taken for the
        // first tile.
        p += std::char_traits<char16_t>::length(p) + 1;
    }
    // Every tile id has a tile: ids the list does not name get the
    // substitute. The atlas holds at most 63.
    std::vector<const char16_t*> names;
    for (; *p; p += std::char_traits<char16_t>::length(p) + 1)
        names.push_back(p);
    const unsigned types = t->mapMgr.GetTileCount();
    if (names.size() > MAP_TILE_MAX_COUNT || types > MAP_TILE_MAX_COUNT) {
        LogMsg(2, "Terrain: %u texture tiles and %u tile types; at most %u are drawn.", unsigned(names.size()), types,
               MAP_TILE_MAX_COUNT);
        return false;
    }
    if (names.size() < types)
        names.resize(types, nullptr);
    TrnTexLoadTiles(&t->tex, unsigned(names.size()), names.data());
    return true;
}

}  // namespace trnimport

CTerrain* TrnImport(const CRect& mapRect, uint32_t createFlags, uint32_t dataLength, const uint8_t* data,
                    const char16_t* paths, MsProgress* progress) {
    using namespace trnimport;
    ASSERT_TEXT(!dataLength || data, "!dataLength || data");
    ASSERT(paths);
    Reader in{data, data + dataLength};
    CTerrain* t = nullptr;
    bool ok = RunStep(progress, 0.04f, [&] {
        CByteReader r(in.cursor, size_t(in.end - in.cursor));
        bool match = r.U32() == TRN_CHUNK_MAGIC && r.U32() == TRN_CHUNK_VERSION && !r.Error();
        in.cursor += r.Offset();
        return match;
    });
    // From here on a step is skipped once ok is false. The later steps use t without a null test
    // because a header step that succeeds has set it.
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportHeader(&in, mapRect, createFlags, &t); });
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportHeights(&in, t); });
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportByteGrid(&in, 2, &t->mapMgr.m_tileIds); });
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportTileTables(&in, t, true); });
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportTileTables(&in, t, false); });
    ok = ok && RunStep(progress, 0.1f, [&] { return ImportBody(&in, 3, TrnMapReadVariantMap, t); });
    ok = ok && RunStep(progress, 0.12f, [&] { return ImportByteGrid(&in, 9, &t->mapMgr.m_intensity); });
    ok = ok && RunStep(progress, 0.12f, [&] { return ImportBody(&in, 7, TrnMapReadShadowData, t); });
    ok = ok && RunStep(progress, 0.04f, [&] { return ImportShine(&in, t); });
    // The end tag must be there; bytes after it are not looked at.
    ok = ok && RunStep(progress, 0.12f, [&] {
        uint32_t size;
        return MsChunkReadTag(MAP_STAGE_BLOAT, &in.cursor, in.end, 255, &size);
    });
    ok = ok && ImportDependencies(paths, t);
    if (ok)
        return t;
    if (t)
        TrnDestroy(t);
    return nullptr;
}

CTerrain* TrnBloat(const CRect& mapRect, uint32_t createFlags, uint32_t bloatDataLength, const uint8_t* bloatData,
                   const char16_t* deps, MsProgress* progress) {
    ASSERT(bloatDataLength);
    ASSERT(bloatData);
    ASSERT(deps);
    ASSERT(progress);
    CTerrain* terrain = TrnImport(mapRect, createFlags, bloatDataLength, bloatData, deps, progress);
    if (!terrain)
        LogMsg(2, "Terrain: Failed to import data.");
    return terrain;
}

// ---------------------------------------------------------------- bloat

namespace trnimport {

// State the bloat steps share. Stripped records carry no size, so a step finds its length from the
// dims or from the bits themselves. The heights are remembered as an offset because out can move
// its storage as it grows.
struct BloatContext {
    CRect mapRect;
    const uint8_t* cursor;
    const uint8_t* end;
    CArray<uint8_t>* out;
    TrnDims dims{};
    float elevation = 0;
    uint32_t heightsAt = 0;  // where the expanded heights start in out

    bool Tag(unsigned tag) { return MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, tag, nullptr); }
    size_t Left() const { return size_t(end - cursor); }
    void PutU32(uint32_t v) { ByteAppendLe32(out, v); }
    void PutF32(float f) { ByteAppendF32(out, f); }
};

bool BloatHeader(BloatContext* c) {
    if (!c->Tag(0) || c->Left() < STRIP_HEADER_BYTES)
        return false;
    uint32_t packed = ByteLoadLe32(c->cursor);
    uint8_t sun = c->cursor[4];
    uint16_t tint = ByteLoadLe16(c->cursor + 5);
    uint8_t base = c->cursor[7], scale = c->cursor[8];
    c->cursor += STRIP_HEADER_BYTES;
    if ((packed >> 6 & 3) != 2 || (packed >> 8 & 0xFF) != XY_DIST)
        return false;
    TrnDims dims{((packed >> 24) + 1) * CHUNK_SIZE, ((packed >> 16 & 0xFF) + 1) * CHUNK_SIZE};
    // A byte gives 32 to 8192 samples, so only the product can be out of range: 8192 x 8192 is
    // four times the limit.
    if (!DimsValid(dims.x, dims.y)) {
        LogMsg(2, "Terrain: %u x %u samples are too many.", dims.x, dims.y);
        return false;
    }
    if (!RectMatches(c->mapRect, dims)) {
        LogMsg(2, "Terrain: the map rectangle does not fit %u x %u samples.", dims.x, dims.y);
        return false;
    }
    c->dims = dims;
    // The factor is pi / 508 per step, so 127 gives pi / 4.
    c->elevation = float(sun) * 282.74335f / 45720.0f;
    MsChunkWriteTag(MAP_STAGE_BLOAT, 0, HEADER_BYTES, nullptr, c->out);
    c->PutU32(dims.x);
    c->PutU32(dims.y);
    c->PutF32(float(packed & 0x3F) * TRN_CHUNK_WORLD);
    c->PutF32(c->elevation);
    uint8_t t[2];
    ByteStoreLe16(t, tint);
    c->out->Append(t, 2);
    c->PutF32(float(base) * 2.0f / 255.0f);
    c->PutF32(float(scale) * 2.0f / 255.0f);
    return true;
}

bool BloatHeights(BloatContext* c) {
    if (!c->Tag(1))
        return false;
    uint32_t bytes = c->dims.x * c->dims.y * 4;
    MsChunkWriteTag(MAP_STAGE_BLOAT, 1, bytes, nullptr, c->out);
    c->heightsAt = c->out->Count();
    return TrnHeightDecode(c->dims, &c->cursor, c->end, c->out) != 0;
}

// A stripped record of fixed size, copied into a bloated one.
bool BloatCopy(BloatContext* c, unsigned tag, uint32_t bytes) {
    if (!c->Tag(tag) || c->Left() < bytes)
        return false;
    MsChunkWriteTag(MAP_STAGE_BLOAT, tag, bytes, nullptr, c->out);
    c->out->Append(c->cursor, bytes);
    c->cursor += bytes;
    return true;
}

bool BloatList(BloatContext* c, unsigned tag) {
    if (!c->Tag(tag) || c->Left() < 1)
        return false;
    TrnBitReader reader;
    // A list takes at most 8 + 3 + 255 x 7 = 1796 bits, or 225 bytes, so the cap cuts nothing off
    // and keeps the length within 32 bits.
    reader.Open(c->cursor, uint32_t(c->Left() < 0x10000 ? c->Left() : 0x10000));
    unsigned n = reader.Read(8);
    if (!n) {
        // Writes no record at all. ImportList does not accept a missing one, so a chunk with an
        // empty list bloats but does not import.
        c->cursor += 1;
        return true;
    }
    unsigned w = reader.Read(3);
    // Rounds the 11 leading bits and the w n value bits up to bytes: n = 3 and w = 2 are 17 bits,
    // and (6 + 18) / 8 = 3.
    if (!w || c->Left() < (w * n + 18) / 8)
        return false;
    MsChunkWriteTag(MAP_STAGE_BLOAT, tag, 1 + n, nullptr, c->out);
    c->out->Add(uint8_t(n));
    for (unsigned i = 0; i < n; ++i)
        c->out->Add(uint8_t(reader.Read(w)));
    reader.Align();
    c->cursor += reader.ConsumedBytes();
    return true;
}

bool BloatIntensities(BloatContext* c) {
    const float light[3] = {std::cos(c->elevation), 0, std::sin(c->elevation)};
    size_t count = size_t(c->dims.x) * c->dims.y;
    // Works on a copy: the intensities are appended to the same array the heights are in, and
    // growth can move that storage during the pass.
    CArray<float> heights;
    heights.SetCount(uint32_t(count));
    std::memcpy(heights.Ptr(), c->out->Ptr() + c->heightsAt, count * sizeof(float));
    MsChunkWriteTag(MAP_STAGE_BLOAT, 9, uint32_t(count), nullptr, c->out);
    TrnIntensityFromBlocks(c->dims, light, heights.Ptr(), c->out);
    return true;
}

bool BloatShadows(BloatContext* c) {
    CTrnShadowStore store;
    // Without a stripped record 7 the store is written as initialized, so the bloated chunk still
    // has the shadow record that the import requires.
    TrnShadowStoreInit(&store, {c->dims.x / CHUNK_SIZE, c->dims.y / CHUNK_SIZE});
    const uint8_t* save = c->cursor;
    bool ok = true;
    if (c->Tag(7))
        ok = TrnShadowStoreRead(&store, &c->cursor, c->end);
    else
        c->cursor = save;
    if (ok) {
        // The size is not known yet: 0 goes in first, and the patch sets the real value once the
        // store is written.
        uint32_t sizePos = 0;
        MsChunkWriteTag(MAP_STAGE_BLOAT, 7, 0, &sizePos, c->out);
        TrnShadowStoreWrite(store, c->out);
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, c->out);
    }
    TrnShadowStoreFree(&store);
    return ok;
}

bool BloatShine(BloatContext* c) {
    const uint8_t* save = c->cursor;
    if (!c->Tag(3)) {
        c->cursor = save;
        return true;
    }
    // BloatCopy reads the tag itself, so the cursor goes back in front of it on a hit too.
    c->cursor = save;
    return BloatCopy(c, 3, SHINE_BYTES);
}

}  // namespace trnimport

int TrnBloatData(const CRect& mapRect, uint32_t stripDataLength, const uint8_t* stripData, MsProgress* progress,
                 CArray<uint8_t>* buffer) {
    using namespace trnimport;
    ASSERT_TEXT(!stripDataLength || stripData, "!stripDataLength || stripData");
    ASSERT(buffer);
    BloatContext c{mapRect, stripData, stripData + stripDataLength, buffer};
    bool ok = RunStep(progress, 0.04f, [&] {
        if (c.Left() < 8 || ByteLoadLe32(c.cursor) != TRN_CHUNK_MAGIC || ByteLoadLe32(c.cursor + 4) != TRN_CHUNK_VERSION)
            return false;
        c.out->Append(c.cursor, 8);
        c.cursor += 8;
        return true;
    });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatHeader(&c); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatHeights(&c); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatCopy(&c, 2, c.dims.x * c.dims.y); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatList(&c, 4); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatList(&c, 5); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatCopy(&c, 3, c.dims.x * c.dims.y / 4); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatIntensities(&c); });
    ok = ok && RunStep(progress, 0.1f, [&] { return BloatShadows(&c); });
    ok = ok && RunStep(progress, 0.04f, [&] { return BloatShine(&c); });
    ok = ok && RunStep(progress, 0.04f, [&] {
        if (!c.Tag(255))
            return false;
        MsChunkWriteTag(MAP_STAGE_BLOAT, 255, 0, nullptr, c.out);
        return true;
    });
    return ok ? 1 : 0;
}
