// The Zones chunk: import of the bloated payload, expansion of the
// stripped one (see zones.h).
//
// Both forms come from the archive or a download: every count, index and
// offset is checked before it is used, and a breach fails the chunk.
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/mschunk.h"
#include "engine/map/zones/zones.h"

namespace znchunk {

constexpr uint8_t TAG_DEFS = 1, TAG_COVER_LIST = 2, TAG_ZONES = 3, TAG_COVERAGE = 4, TAG_END = 255;
// 50000 / 65536: a stripped 16-bit height runs from -25000 to just under 25000, and 32768 gives 0.
constexpr float HEIGHT_STEP = 0.762939453125f;
constexpr float HEIGHT_BASE = 25000.0f;


// The arrays of one definition record, checked.
struct DefArrays {
    uint32_t id, layerCount, modelCount;
    CArray<uint32_t> fadeClass, perLayer, flags;
    CArray<float> radius, clearance, density, scale, thresholds;
    CArray<uint8_t> pattern;
};

bool ReadDefArrays(CByteReader* r, DefArrays* d) {
    const uint32_t n = d->layerCount, m = d->modelCount;
    // A layer takes 25 bytes (six 4-byte values and one byte) and a model 8, so 2 layers and 3
    // models need 74. Testing this in 64 bits before SetCount keeps a huge count from wrapping the
    // sum or sizing the arrays.
    if (uint64_t(n) * 25 + uint64_t(m) * 8 > r->Remaining())
        return false;
    d->fadeClass.SetCount(n);
    d->radius.SetCount(n);
    d->clearance.SetCount(n);
    d->density.SetCount(n);
    d->scale.SetCount(n);
    d->pattern.SetCount(n);
    d->perLayer.SetCount(n);
    d->thresholds.SetCount(m);
    d->flags.SetCount(m);
    for (uint32_t i = 0; i < n; ++i)
        d->fadeClass[i] = r->U32();
    for (uint32_t i = 0; i < n; ++i)
        d->radius[i] = r->F32();
    for (uint32_t i = 0; i < n; ++i)
        d->clearance[i] = r->F32();
    for (uint32_t i = 0; i < n; ++i)
        d->density[i] = r->F32();
    for (uint32_t i = 0; i < n; ++i)
        d->scale[i] = r->F32();
    for (uint32_t i = 0; i < n; ++i)
        d->pattern[i] = r->U8();
    for (uint32_t i = 0; i < n; ++i)
        d->perLayer[i] = r->U32();
    for (uint32_t i = 0; i < m; ++i)
        d->thresholds[i] = r->F32();
    for (uint32_t i = 0; i < m; ++i)
        d->flags[i] = r->U32();
    if (r->Error())
        return false;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The scale test is a negated range so that NaN fails it too.
        if (!(d->scale[i] >= 0 && d->scale[i] <= 0.5f) || d->pattern[i] >= ZONE_PATTERN_COUNT ||
            d->perLayer[i] > ZONE_MAX_LAYER_MODELS || !std::isfinite(d->radius[i]))
            return false;
        sum += d->perLayer[i];
    }
    // perLayer splits the one model list among the layers, so its sum must use up the models
    // exactly.
    return sum == m;
}

// Takes modelCount names per definition from a run of zero-terminated strings closed by an empty
// one, and leaves *nextName at the next unread name. consumed gathers pointers into that run
// across all definitions, repeats included, because the cover list refers to names by their place
// in it.
bool ReadDefinitions(CZones* zones, CByteReader* r, const char16_t** nextName, CArray<const char16_t*>* consumed) {
    const uint32_t count = r->U32();
    if (r->Error())
        return false;
    CArray<const char16_t*> names;
    for (uint32_t k = 0; k < count; ++k) {
        DefArrays d;
        d.id = r->U32();
        d.layerCount = r->U32();
        d.modelCount = r->U32();
        if (r->Error() || d.id > ZONE_MAX_DEF_ID || !ReadDefArrays(r, &d))
            return false;
        // A second definition under the same id fails the chunk. Id 0 passes this test, but
        // ReadZones leaves out zones that name it.
        if (d.id && d.id < zones->defArray.Count() && zones->defArray[d.id])
            return false;
        names.Clear();
        for (uint32_t i = 0; i < d.modelCount; ++i) {
            const char16_t* name = *nextName;
            if (!name || !*name)
                return false;
            names.Add(name);
            consumed->Add(name);
            while (**nextName)
                ++*nextName;
            ++*nextName;
        }
        const ZnDefSource source{d.id,          d.layerCount,      d.fadeClass.Ptr(),  d.radius.Ptr(),
                                 d.clearance.Ptr(), d.density.Ptr(), d.scale.Ptr(),     d.pattern.Ptr(),
                                 d.perLayer.Ptr(),  d.thresholds.Ptr(), d.flags.Ptr(), names.Ptr()};
        ZnDefCreate(zones, source);
    }
    return true;
}

// The list holds indices into the names ReadDefinitions consumed and, after all the indices, 4-bit
// codes packed two to a byte.
bool ReadCoverList(CZones* zones, CByteReader* r, const CArray<const char16_t*>& consumed) {
    const unsigned count = r->U8();
    CArray<const char16_t*> names;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t index = r->U32();
        if (r->Error() || index >= consumed.Count())
            return false;
        names.Add(consumed[index]);
    }
    CArray<uint8_t> codes;
    codes.SetCount(count);
    // Low half first: three codes take two bytes, and the upper half of the second is ignored.
    for (unsigned i = 0; i < count; i += 2) {
        const uint8_t b = r->U8();
        codes[i] = b & 15;
        if (i + 1 < count)
            codes[i + 1] = uint8_t(b >> 4);
    }
    if (r->Error())
        return false;
    if (count)
        ZnTextureRegister(zones, count, names.Ptr(), codes.Ptr());
    return true;
}

// A zone held back until the whole chunk has been checked. firstVertex is an index, not a pointer,
// because the shared vertex array still grows while records are read.
struct ZoneRecord {
    uint32_t defId;
    uint8_t seed;
    float height;
    uint32_t firstVertex, vertexCount;
    uint32_t gridOffset;
    ZnGridRect grid;
};

bool FiniteVertices(const CVector2* v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y))
            return false;
    return true;
}

// The zones of tag 3; a zone that cannot be one is skipped with a line.
bool ReadZones(const CZones* zones, CByteReader* r, CArray<ZoneRecord>* records, CArray<CVector2>* vertices) {
    const uint32_t count = r->U32();
    if (r->Error())
        return false;
    for (uint32_t k = 0; k < count; ++k) {
        ZoneRecord z{};
        z.defId = r->U32();
        z.seed = r->U8();
        z.height = r->F32();
        z.vertexCount = r->U32();
        // 8 bytes a vertex, plus 20 for the grid offset and the four grid corners' values that
        // follow.
        if (r->Error() || uint64_t(z.vertexCount) * 8 + 20 > r->Remaining())
            return false;
        z.firstVertex = vertices->Count();
        for (uint32_t i = 0; i < z.vertexCount; ++i) {
            const float x = r->F32(), y = r->F32();
            // An oversized zone's vertices are read but not kept, which still brings the reader to
            // the next record.
            if (z.vertexCount <= ZONE_MAX_VERTICES)
                vertices->Add(CVector2{x, y});
        }
        z.gridOffset = r->U32();
        // A braced list is evaluated left to right, so the four reads happen in file order.
        z.grid = {r->I32(), r->I32(), r->I32(), r->I32()};
        if (r->Error())
            return false;
        if (z.vertexCount > ZONE_MAX_VERTICES) {
            LogMsg(2, "Zone vertex count exceeded 100");
            continue;
        }
        if (z.vertexCount < 3 || !FiniteVertices(vertices->Ptr() + z.firstVertex, z.vertexCount) ||
            !std::isfinite(z.height)) {
            LogMsg(2, "Zones: a zone of %u vertices is not a polygon and is left out", z.vertexCount);
            vertices->SetCount(z.firstVertex);
            continue;
        }
        if (!z.defId || z.defId >= zones->defArray.Count() || !zones->defArray[z.defId]) {
            LogMsg(2, "Zones: a zone names definition %u, which the chunk does not hold", z.defId);
            vertices->SetCount(z.firstVertex);
            continue;
        }
        const ZnGridRect& g = z.grid;
        // Grids are at most a few thousand cells a side; a bigger one is not
        // ours to size arrays by.
        constexpr int64_t MAX_SIDE = 1 << 20;
        // The width must be a multiple of 4 because coverage packs four cells to a byte. The side
        // limit keeps the cell count within 2^40, so GridInside cannot overflow. Unlike the cases
        // above, a bad grid fails the whole chunk.
        if (g.x1 < g.x0 || g.y1 < g.y0 || (int64_t(g.x1) - g.x0) % 4 != 0 || int64_t(g.x1) - g.x0 > MAX_SIDE ||
            int64_t(g.y1) - g.y0 > MAX_SIDE)
            return false;
        // Heights become whole numbers here: a stripped 32769 decodes to about 0.76 and ends as 1.
        z.height = float(std::nearbyint(double(z.height)));
        records->Add(z);
    }
    return true;
}

// Relies on ReadZones having ruled out negative sides. A grid of 8 x 4 cells takes 8 bytes, so at
// offset 16 the coverage must hold at least 24.
bool GridInside(const ZoneRecord& z, uint64_t coverageBytes) {
    const uint64_t cells = uint64_t(int64_t(z.grid.x1) - z.grid.x0) * uint64_t(int64_t(z.grid.y1) - z.grid.y0);
    return uint64_t(z.gridOffset) + cells / 4 <= coverageBytes;
}

// Enters a sub-chunk: a reader over its body, the outer one moved past it.
bool EnterTag(CByteReader* r, uint8_t tag, CByteReader* body) {
    // Take(0) yields the current position without moving the reader. MsChunkReadTag moves cursor
    // past the header, so cursor - base is the header's length. Use body only on a true result: it
    // is set before the skip is tested.
    const uint8_t* base = r->Take(0);
    const uint8_t* cursor = base;
    const uint8_t* end = base ? base + r->Remaining() : nullptr;
    uint32_t size = 0;
    if (!base || !MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, tag, &size))
        return false;
    *body = CByteReader(cursor, size);
    return r->Skip(size_t(cursor - base) + size);
}

}  // namespace znchunk

// The order of the sub-chunks matters, since later ones refer to earlier ones: cover entries index
// the consumed names, and zones look up defArray. Definitions and cover textures are entered as
// they are read, the zones after the end tag has been found.
bool ZnImport(CZones* zones, unsigned bytes, const void* data, const char16_t* names) {
    using namespace znchunk;
    ASSERT_TEXT(zones, "zones");
    ASSERT_TEXT(!bytes || data, "!bloatDataLength || bloatData");
    CByteReader r(data, bytes);
    if (r.U32() != ZONES_CHUNK_SIGNATURE || r.U32() != ZONES_CHUNK_VERSION || r.Error())
        return false;
    CByteReader body(nullptr, 0);
    const char16_t* nextName = names;
    CArray<const char16_t*> consumed;
    if (!EnterTag(&r, TAG_DEFS, &body) || !ReadDefinitions(zones, &body, &nextName, &consumed))
        return false;
    if (!EnterTag(&r, TAG_COVER_LIST, &body) || !ReadCoverList(zones, &body, consumed))
        return false;
    CArray<ZoneRecord> records;
    CArray<CVector2> vertices;
    if (!EnterTag(&r, TAG_ZONES, &body) || !ReadZones(zones, &body, &records, &vertices))
        return false;
    if (!EnterTag(&r, TAG_COVERAGE, &body))
        return false;
    const size_t coverBytes = body.Remaining();
    const uint8_t* coverData = body.Take(coverBytes);
    // Tested for all records before the first ZnZoneAdd, so a bad offset cannot leave half of the
    // zones added.
    for (const ZoneRecord& z : records)
        if (!GridInside(z, coverBytes))
            return false;
    if (!EnterTag(&r, TAG_END, &body))
        return false;
    // Every check passed: the zones go in.
    for (const ZoneRecord& z : records) {
        ZnZone* zone = ZnZoneAdd(zones, z.defId, z.vertexCount, vertices.Ptr() + z.firstVertex, z.seed, z.height,
                                 z.gridOffset, z.grid);
        ZnZoneInsertPartition(zones, zone);
    }
    // The zones' grid offsets count from the start of tag 4's body, so the new bytes must replace
    // the old coverage, not follow it.
    zones->coverage.Clear();
    if (coverBytes)
        zones->coverage.Append(coverData, unsigned(coverBytes));
    ZnZonesTrim(zones);
    ZnClusterAtlasBuild(zones);
    ZnMapRefill(zones);
    return true;
}

namespace znchunk {

// One stripped definition record into its bloated form (the name left
// out).
bool BloatDefinition(CByteReader* r, CArray<uint8_t>* dst) {
    // Copies the arrays as raw bytes, since both forms lay them out alike; ReadDefArrays judges
    // the values at import. The size formula must stay the same as there.
    const uint32_t id = r->U32();
    // Passes over a zero-terminated name of 16-bit units. Running out of data sets the error, so a
    // missing terminator still ends the loop.
    for (;;) {
        const uint16_t c = r->U16();
        if (r->Error())
            return false;
        if (!c)
            break;
    }
    const uint32_t n = r->U32(), m = r->U32();
    const uint64_t arrays = uint64_t(n) * 25 + uint64_t(m) * 8;
    if (r->Error() || arrays > r->Remaining())
        return false;
    ByteAppendLe32(dst, id);
    ByteAppendLe32(dst, n);
    ByteAppendLe32(dst, m);
    dst->Append(r->Take(size_t(arrays)), unsigned(arrays));
    return true;
}

struct BloatZone {
    uint32_t defId;
    uint8_t seed;
    float height;
    uint32_t vertexCount;
    uint32_t firstVertex;     // in the bloat's own vertex list
    const ZnZone* zone;       // null: not a polygon (written with an empty grid)
};

}  // namespace znchunk

// Builds the form that ZnImport reads. Output is appended to dst, and a failure cuts dst back to
// its length on entry. The stripped zones carry no grids, so these are worked out here from the
// polygons.
bool ZnBloat(const MapRect& rect, uint32_t mapFlags, unsigned bytes, const void* data, MsProgress*,
             CArray<uint8_t>* dst) {
    using namespace znchunk;
    ASSERT_TEXT(!bytes || data, "!stripDataLength || stripData");
    ASSERT_TEXT(dst, "buffer");
    CByteReader r(data, bytes);
    // The version is one byte here but four in the bloated form.
    if (r.U32() != ZONES_CHUNK_SIGNATURE || r.U8() != ZONES_CHUNK_VERSION || r.Error())
        return false;
    const unsigned start = dst->Count();
    auto fail = [&] {
        dst->SetCount(start);
        return false;
    };
    ByteAppendLe32(dst, ZONES_CHUNK_SIGNATURE);
    ByteAppendLe32(dst, ZONES_CHUNK_VERSION);

    // Definitions.
    if (r.U8() != TAG_DEFS)
        return fail();
    r.U32();  // not used
    const uint32_t defCount = r.U32();
    if (r.Error())
        return fail();
    // The size goes in as 0 and is patched after the body, whose length is known once the records
    // are converted.
    unsigned sizePos = 0;
    MsChunkWriteTag(MAP_STAGE_BLOAT, TAG_DEFS, 0, &sizePos, dst);
    ByteAppendLe32(dst, defCount);
    for (uint32_t i = 0; i < defCount; ++i)
        if (!BloatDefinition(&r, dst))
            return fail();
    MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, dst);

    // The ground-cover list, as it stands.
    const uint8_t tag2 = r.U8();
    const uint32_t size2 = r.U32();
    const uint8_t* body2 = r.Take(size2);
    if (tag2 != TAG_COVER_LIST || !body2)
        return fail();
    ByteAppendU8(dst, TAG_COVER_LIST);
    ByteAppendLe32(dst, size2);
    dst->Append(body2, size2);

    // Zones: their grids rasterised by a temporary zones object.
    if (r.U8() != TAG_ZONES)
        return fail();
    const uint32_t zoneCount = r.U32();
    if (r.Error())
        return fail();
    // From here to ZnDestroy errors go through ok instead of returning, so that temp is freed on
    // both paths.
    CZones* temp = ZnCreateNoPartition(rect, mapFlags);
    CArray<BloatZone> zones;
    CArray<CVector2> vertices;
    bool ok = true;
    for (uint32_t k = 0; k < zoneCount && ok; ++k) {
        BloatZone z{};
        z.defId = r.U32();
        z.seed = r.U8();
        z.height = float(r.U16()) * HEIGHT_STEP - HEIGHT_BASE;
        z.vertexCount = r.U32();
        if (r.Error() || uint64_t(z.vertexCount) * 8 > r.Remaining()) {
            ok = false;
            break;
        }
        z.firstVertex = vertices.Count();
        for (uint32_t i = 0; i < z.vertexCount; ++i) {
            const float x = r.F32(), y = r.F32();
            // Kept even for an oversized polygon, because its record is written out again with all
            // its vertices.
            vertices.Add(CVector2{x, y});
        }
        zones.Add(z);
    }
    if (ok) {
        // temp holds no definitions, hence id 0. 0xFFFFFFFF and the empty grid stand where
        // ZnImport passes stored values; the offset and grid to write are read back from the zone
        // below.
        for (BloatZone& z : zones)
            if (z.vertexCount >= 3 && z.vertexCount <= ZONE_MAX_VERTICES &&
                FiniteVertices(vertices.Ptr() + z.firstVertex, z.vertexCount))
                z.zone = ZnZoneAdd(temp, 0, z.vertexCount, vertices.Ptr() + z.firstVertex, z.seed, z.height,
                                   0xFFFFFFFFu, ZnGridRect{});
        // Comes before the offsets, grids and coverage are read back, so that all three are taken
        // from the same state.
        ZnZonesTrim(temp);
        MsChunkWriteTag(MAP_STAGE_BLOAT, TAG_ZONES, 0, &sizePos, dst);
        ByteAppendLe32(dst, zoneCount);
        for (const BloatZone& z : zones) {
            ByteAppendLe32(dst, z.defId);
            ByteAppendU8(dst, z.seed);
            ByteAppendF32(dst, z.height);
            ByteAppendLe32(dst, z.vertexCount);
            for (uint32_t i = 0; i < z.vertexCount; ++i) {
                ByteAppendF32(dst, vertices[z.firstVertex + i].x);
                ByteAppendF32(dst, vertices[z.firstVertex + i].y);
            }
            // A zone without a polygon gets offset 0 and an empty grid; ReadZones leaves it out by
            // the same vertex tests before it looks at the grid.
            ByteAppendLe32(dst, z.zone ? z.zone->gridOffset : 0);
            const ZnGridRect g = z.zone ? z.zone->grid : ZnGridRect{};
            ByteAppendLe32(dst, uint32_t(g.x0));
            ByteAppendLe32(dst, uint32_t(g.y0));
            ByteAppendLe32(dst, uint32_t(g.x1));
            ByteAppendLe32(dst, uint32_t(g.y1));
        }
        MsChunkPatchSize(MAP_STAGE_BLOAT, sizePos, dst);
        // The coverage is complete by now, so its true size goes in at once and needs no patching.
        MsChunkWriteTag(MAP_STAGE_BLOAT, TAG_COVERAGE, temp->coverage.Count(), nullptr, dst);
        dst->Append(temp->coverage.Ptr(), temp->coverage.Count());
    }
    ZnDestroy(temp);
    if (!ok)
        return fail();

    // The end record, as it stands.
    const uint8_t tagEnd = r.U8();
    const uint32_t sizeEnd = r.U32();
    const uint8_t* bodyEnd = r.Take(sizeEnd);
    if (tagEnd != TAG_END || !bodyEnd)
        return fail();
    // ZnImport needs the end tag to be there but does not read its body.
    ByteAppendU8(dst, TAG_END);
    ByteAppendLe32(dst, sizeEnd);
    dst->Append(bodyEnd, sizeEnd);
    return true;
}
