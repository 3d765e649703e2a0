// The three drivers over the chunk table: create, load and convert a map.
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/map/mapint.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/model/model.h"

namespace {

constexpr unsigned MAP_CONVERT_GROWTH = 131072;
constexpr unsigned MAP_NAMES_GROWTH = 4096;
// The size includes the terminator, so a mapped name has at most 259 characters.
constexpr unsigned MAP_MAPPER_CHARS = 260;

// MAP_ERROR_NONE has to stay zero, because the drivers test the error as a truth value.
enum MapChunkError { MAP_ERROR_NONE, MAP_ERROR_CORRUPT, MAP_ERROR_MISSING };

// Any value other than MAP_ERROR_CORRUPT is reported as missing, so this must be called with a
// real error.
void LogChunkError(const char16_t* name, MapChunkError error, unsigned id, unsigned stage, unsigned kind) {
    FileLabel label;
    FileLabelInit(&label, name);
    LogMsgW(2, u"Map '%s' %s chunk '%s %s %s'", label.text, error == MAP_ERROR_CORRUPT ? u"corrupt" : u"missing",
            s_chunkInfo[id].name, s_stageText[stage], s_typeText[kind]);
}

void LogNotRiff(const char16_t* name) {
    FileLabel label;
    FileLabelInit(&label, name);
    LogMsgW(2, u"Map '%s' is not a valid riff type", label.text);
}

bool IsMapContainer(unsigned bytes, const void* data) {
    const unsigned type = RiffGetType(bytes, data);
    return type == 1 || type == 3;
}

// Reads a chunk's dependency list into names (emptied first) and ends it
// with the list's extra terminator. *present tells whether the file has
// the list at all.
bool ReadNames(HRiff riff, unsigned depsId, bool archiveOnly, CArray<char16_t>* names, bool* present) {
    names->Clear();
    unsigned bytes;
    const void* data = RiffChunkRead(riff, depsId, &bytes);
    *present = data != nullptr;
    bool ok = true;
    if (data) {
        ok = MapPathRead(bytes, data, names, archiveOnly);
        RiffChunkReadEnd(riff, depsId);
    }
    names->Add(0);
    return ok;
}

CMap* NewMap(unsigned type) {
    auto* map = new CMap{};
    map->type = type;
    MapOverlaysInit(&map->overlays);
    return map;
}

// Runs backwards over the first count chunks, so later chunks go before the ones they may build
// on. Passing a smaller count undoes a partly loaded map; zero does nothing.
void DestroyChunks(CMap* map, unsigned stage, unsigned count) {
    const MapTypeInfo& info = MapGetTypeInfo(map->type);
    for (unsigned i = count; i-- > 0;) {
        if (MapChunkDestroyProc destroy = s_chunkInfo[info.chunks[i].id].destroy)
            destroy(stage, map);
    }
}

void AssertTableId(unsigned id) {
    ASSERT_TEXT(id < MAP_CHUNK_IDS, "ptr->id < arrsize(s_chunkInfo)");
}

}  // namespace

// Packs three fields into one word: the base id at the bottom, the kind above it and the stage in
// the top four bits. The asserts keep the base id and stage from spilling over. Base id 1 with
// kind 0 and stage 2 gives 0x20000001.
uint32_t MapChunkId(unsigned baseId, unsigned kind, unsigned stage) {
    ASSERT_TEXT(baseId < (1u << TYPE_SHIFT), "baseId < (1 << TYPE_SHIFT)");
    ASSERT_TEXT(stage < 16, "stage < 16");
    ASSERT_TEXT(kind < MAP_CHUNK_KINDS, "kind < MAP_CHUNK_KINDS");
    return baseId | kind << TYPE_SHIFT | stage << 28;
}

// Runs the create step of each chunk in table order and skips those that have none. The caller
// owns the map and releases it with MapDestroy.
CMap* MapCreate(unsigned type, const MapDims& dims, MsProgress* progress) {
    ASSERT_TEXT(type < MAP_TYPES, "type < MAP_TYPES");
    const MapTypeInfo& info = MapGetTypeInfo(type);
    CMap* map = NewMap(type);
    for (unsigned i = 0; i < info.count; ++i) {
        const unsigned id = info.chunks[i].id;
        AssertTableId(id);
        MsProgressPush(progress, 1.0f / float(info.count));
        if (MapChunkCreateProc create = s_chunkInfo[id].create)
            create(dims, type, info.stage, progress, map);
        MsProgressPop(progress);
    }
    return map;
}

// Builds a map from a file image by handing each chunk's data and names to its loader. Returns
// null after logging if the container or any chunk is bad; chunks already loaded are then undone.
CMap* MapLoadImage(unsigned type, const char16_t* name, unsigned bytes, const void* data, MsProgress* progress) {
    ASSERT_TEXT(type < MAP_TYPES, "type < MAP_TYPES");
    ASSERT_TEXT(name, "filename");
    ASSERT_TEXT(bytes, "dataBytes");
    ASSERT_TEXT(data, "data");
    if (!IsMapContainer(bytes, data)) {
        LogNotRiff(name);
        return nullptr;
    }
    HRiff riff = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
    if (!riff) {
        LogNotRiff(name);
        return nullptr;
    }
    const MapTypeInfo& info = MapGetTypeInfo(type);
    const unsigned stage = info.stage;
    // A map of the archive names only archive files.
    const bool archiveOnly = ExtractArchiveFileId(name, nullptr) != 0;
    CMap* map = NewMap(type);
    CArray<char16_t> names(MAP_NAMES_GROWTH);
    MapChunkError error = MAP_ERROR_NONE;
    unsigned errorKind = MAP_CHUNK_KIND_DATA;
    unsigned i = 0;
    for (; i < info.count; ++i) {
        const unsigned id = info.chunks[i].id;
        AssertTableId(id);
        const MapChunkInfo& chunk = s_chunkInfo[id];
        ASSERT_TEXT(chunk.load, "info.load");
        MsProgressPush(progress, 1.0f / float(info.count));
        bool hasNames;
        if (!ReadNames(riff, MapChunkId(id, MAP_CHUNK_KIND_DEPENDENCIES, stage), archiveOnly, &names, &hasNames)) {
            error = MAP_ERROR_CORRUPT;
            errorKind = MAP_CHUNK_KIND_DEPENDENCIES;
        } else {
            const unsigned dataId = MapChunkId(id, MAP_CHUNK_KIND_DATA, stage);
            unsigned chunkBytes;
            const void* chunkData = RiffChunkRead(riff, dataId, &chunkBytes);
            // Neither data nor names were found, so the chunk is created with default contents
            // instead. Its size comes from map->params, which holds loaded values just if the
            // chunk that fills it came earlier in the table. A chunk without a create step can't
            // be left out of the file.
            if (!chunkData && names.Count() == 1) {
                const MapRect& r = map->params.rect;
                if (chunk.create)
                    chunk.create(MapDims{r.x1 - r.x0, r.y1 - r.y0}, type, stage, progress, map);
                else
                    error = MAP_ERROR_MISSING;
            } else {
                // A null list tells the loader that the file has data but no dependency chunk,
                // which differs from a list that is present and empty.
                const char16_t* list = hasNames || !chunkData ? names.Ptr() : nullptr;
                if (!chunk.load(stage, name, type, chunkBytes, chunkData, list, progress, map))
                    error = MAP_ERROR_CORRUPT;
                if (chunkData)
                    RiffChunkReadEnd(riff, dataId);
            }
        }
        MsProgressPop(progress);
        // Leaving by break keeps i at the failed chunk, both for the message and for the cleanup
        // below.
        if (error)
            break;
    }
    if (error) {
        LogChunkError(name, error, info.chunks[i].id, stage, errorKind);
        // Just the chunks before i are destroyed. The failed one is not passed to its destroy
        // step, so a loader that fails has to release what it made itself.
        DestroyChunks(map, stage, i);
        delete map;
        map = nullptr;
    }
    HandleClose(riff);
    if (map)
        ModelSetTextureMode(MapParamsGetLevel(map->params) >= 3);
    return map;
}

// The order mirrors construction: overlays, which NewMap set up before any chunk, and chunks are
// released while the map still exists, and its memory goes last. The texture mode chosen by
// MapLoadImage is reset to 0.
void MapDestroy(CMap* map) {
    ASSERT_TEXT(map, "map");
    ModelSetTextureMode(0);
    MapOverlaysDestroy(&map->overlays);
    const MapTypeInfo& info = MapGetTypeInfo(map->type);
    DestroyChunks(map, info.stage, info.count);
    delete map;
}

// Writes the map anew for the given stage, reading each chunk at the stage before. The result is
// saved to buffer on success alone, and false is returned after an error has been logged.
bool MapConvert(const char16_t* name, unsigned bytes, const void* data, unsigned type, unsigned stage,
                MsProgress* progress, CArray<uint8_t>* buffer, MapNameMapper mapper, void* mapperValue) {
    ASSERT_TEXT(name, "filename");
    ASSERT_TEXT(bytes, "dataBytes");
    ASSERT_TEXT(data, "data");
    ASSERT_TEXT(type < MAP_TYPES, "mapType < MAP_TYPES");
    ASSERT_TEXT(stage < MAP_STAGES, "mapStage < MAP_STAGES");
    ASSERT_TEXT(type != MAP_TYPE_EDIT || stage == MAP_STAGE_RAW, "mapType != MAP_TYPE_EDIT || mapStage == MAP_STAGE_RAW");
    ASSERT_TEXT(buffer, "buffer");
    buffer->SetChunk(MAP_CONVERT_GROWTH);
    if (!IsMapContainer(bytes, data)) {
        LogNotRiff(name);
        return false;
    }
    // Stage 2 reads chunks marked stage 1. Stage 0 has nothing before it, so it reads and writes
    // the same stage.
    const unsigned srcStage = stage ? stage - 1 : 0;
    HRiff src = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
    if (!src) {
        LogNotRiff(name);
        return false;
    }
    const MapTypeInfo& info = MapGetTypeInfo(type);
    HRiff dst = RiffCreate(info.containerType);
    ASSERT_TEXT(dst, "dstRiff");
    const bool archiveOnly = ExtractArchiveFileId(name, nullptr) != 0;
    MapBloatState state{};
    CArray<char16_t> names(MAP_NAMES_GROWTH);
    CArray<char16_t> mapped(MAP_NAMES_GROWTH);
    MapChunkError error = MAP_ERROR_NONE;
    unsigned errorKind = MAP_CHUNK_KIND_DATA;
    unsigned i = 0;
    for (; i < info.count && !error; ++i) {
        const unsigned id = info.chunks[i].id;
        AssertTableId(id);
        const MapChunkInfo& chunk = s_chunkInfo[id];
        MsProgressPush(progress, 1.0f / float(info.count));
        names.Clear();
        bool hasNames = false;
        if (!(info.chunks[i].flags & MAP_CHUNK_FLAG_NO_DEPENDENCIES)) {
            if (!ReadNames(src, MapChunkId(id, MAP_CHUNK_KIND_DEPENDENCIES, srcStage), archiveOnly, &names,
                           &hasNames)) {
                error = MAP_ERROR_CORRUPT;
                errorKind = MAP_CHUNK_KIND_DEPENDENCIES;
            }
        } else {
            // The lone terminator keeps the list well formed and its count at 1, so withNames
            // below is false.
            names.Add(0);
        }
        const unsigned srcId = MapChunkId(id, MAP_CHUNK_KIND_DATA, srcStage);
        unsigned srcBytes = 0;
        const void* srcData = error ? nullptr : RiffChunkRead(src, srcId, &srcBytes);
        const bool withNames = names.Count() > 1;
        if (error) {
        } else if (srcData || withNames) {
            const unsigned dstId = MapChunkId(id, MAP_CHUNK_KIND_DATA, stage);
            CArray<uint8_t>* out = RiffChunkWrite(dst, dstId);
            out->SetChunk(MAP_CONVERT_GROWTH);
            // A chunk with no bloat step counts as converted with nothing written, and then the
            // source bytes are copied as they are. The same happens when a bloat step succeeds but
            // leaves the output empty.
            const bool ok = chunk.bloat ? chunk.bloat(stage, type, srcBytes, srcData, names.Ptr(), &state, progress, out)
                                        : true;
            if (ok && !out->Count() && srcData)
                out->Append(static_cast<const uint8_t*>(srcData), srcBytes);
            RiffChunkWriteEnd(dst, dstId);
            if (!ok)
                error = MAP_ERROR_CORRUPT;
            if (withNames && !error) {
                const char16_t* list = names.Ptr();
                if (mapper) {
                    mapped.Clear();
                    // The list is a run of terminated names ended by an empty one. Each name is
                    // mapped in turn, and the inner loop then moves n past its terminator to the
                    // next.
                    for (const char16_t* n = list; *n;) {
                        char16_t scratch[MAP_MAPPER_CHARS] = {};
                        mapper(n, scratch, MAP_MAPPER_CHARS, mapperValue);
                        scratch[MAP_MAPPER_CHARS - 1] = 0;
                        // An empty result would read as the end of the list and cut off the names
                        // after it.
                        ASSERT_TEXT(scratch[0], "dst");
                        for (const char16_t* c = scratch; *c; ++c)
                            mapped.Add(*c);
                        mapped.Add(0);
                        while (*n++) {
                        }
                    }
                    mapped.Add(0);
                    list = mapped.Ptr();
                }
                const unsigned depsId = MapChunkId(id, MAP_CHUNK_KIND_DEPENDENCIES, stage);
                MapPathWrite(list, RiffChunkWrite(dst, depsId));
                RiffChunkWriteEnd(dst, depsId);
            }
        } else if (!chunk.create) {
            error = MAP_ERROR_MISSING;
        }
        // Released after the bloat step and the plain copy, as both read from this data.
        if (srcData)
            RiffChunkReadEnd(src, srcId);
        MsProgressPop(progress);
        if (error)
            LogChunkError(name, error, id, srcStage, errorKind);
    }
    // The state was passed to each bloat step in turn, so what they left in it is freed here,
    // after the last one and on failure too.
    if (state.terrain)
        TrnDestroy(state.terrain);
    if (state.props)
        PropsDestroy(state.props);
    if (state.zones)
        ZnDestroy(state.zones);
    if (state.collision)
        MapCollisionDestroy(state.collision);
    if (!error)
        RiffSave(dst, buffer);
    HandleClose(dst);
    HandleClose(src);
    return !error;
}
