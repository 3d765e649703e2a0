// The current map's life and preferences: loading with one re-bloat or a
// default map, expansion of downloaded map files, unloading.
//
// State (game thread only):
//   slot 5            the current map of the property context, or null
//                     before the first load (MapCurrentGet)
//   s_mapState.prefs  the four map preferences; 2 lives in the terrain
//
// Outside input: a map file reaches MapLoadImage and MapConvert only, which
// check every chunk against its bytes; this file only decides which bytes
// to hand them (the bloated stream, or the stored stream once re-bloated).
#include "engine/map/map.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/services/riff.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/img.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/event/event.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntile.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/model/model.h"
#include "engine/sound/snd.h"

MapModuleState s_mapState;

CMap* MapCurrentGet() {
    return static_cast<CMap*>(PropGet(PROP_SLOT_MAP));
}

void MapCurrentSet(CMap* map) {
    PropSet(PROP_SLOT_MAP, map);
}

void MapStartup() {
    PropRegisterDestroy(PROP_SLOT_MAP, [](void* map) { MapDestroy(static_cast<CMap*>(map)); });
}

namespace mapload {

constexpr unsigned BLOATED_STREAM = 1;
constexpr unsigned SCRATCH_GROWTH = 256;
const char16_t NULL_NAME[] = u"(null)";
constexpr unsigned TERRAIN_TEXTURE_SIDE = 256;
constexpr unsigned TERRAIN_TEXTURE_CONTAINER = 7;
constexpr uint32_t KTTX_TAG = 0x4B545458;  // the four-character constant 'KTTX'

// Messages are kept quiet while a recording plays back. A bloat may run on
// a thread without an event context (the file client's): it is no playback.
bool IsPlayback() {
    return PropContextGet() && EventContextGetActive() && EventIsPlayback();
}

CMap* CreateDefault(MsProgress* progress) {
    return MapCreate(MAP_TYPE_CLIENT, MapDims{MAP_DEFAULT_SIZE, MAP_DEFAULT_SIZE}, progress);
}

// Opens the bloated stream of an archive map, or a disk map, and loads it;
// a given buffer receives a copy of the bytes.
CMap* LoadStream(const char16_t* name, uint32_t fileId, unsigned type, CArray<uint8_t>* buffer,
                 MsProgress* progress) {
    HFile file = fileId ? FileOpenInArchive(nullptr, fileId, BLOATED_STREAM, FILE_OPEN_READ, nullptr)
                        : FileOpen(name, FILE_OPEN_READ, nullptr);
    if (!file)
        return nullptr;
    CMap* map = nullptr;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    if (bytes) {
        if (buffer) {
            buffer->Clear();
            buffer->Append(static_cast<const uint8_t*>(data), bytes);
        }
        map = MapLoadImage(type, name, bytes, data, progress);
    }
    FileUnlock(file, data);
    HandleClose(file);
    return map;
}

}  // namespace mapload

// Converts an image to the bloated stage and stores it as the file's
// stream 1.
bool MapWriteBloated(uint32_t fileId, unsigned type, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer,
                     MsProgress* progress) {
    char16_t name[4];
    FileMakeArchivePath(fileId, 0, name);
    outBuffer->Clear();
    if (!MapConvert(name, bytes, data, type, MAP_STAGE_BLOAT, progress, outBuffer, nullptr, nullptr))
        return false;
    HFile file = FileOpenInArchive(nullptr, fileId, mapload::BLOATED_STREAM, FILE_OPEN_WRITE, nullptr);
    if (!file) {
        if (!mapload::IsPlayback()) {
            FileLabel label;
            FileLabelInit(&label, name);
            LogMsgW(2, u"Map '%s' could not be opened for writing", label.text);
        }
        return false;
    }
    FileWriteData(file, outBuffer->Ptr(), outBuffer->Count());
    HandleClose(file);
    return true;
}

CMap* MapLoadFile(const char16_t* name, unsigned type, CArray<uint8_t>* buffer, MsProgress* progress) {
    if (buffer && buffer->Count()) {
        if (CMap* map = MapLoadImage(type, name, buffer->Count(), buffer->Ptr(), progress))
            return map;
    }
    if (StrCmp(name, mapload::NULL_NAME) == 0) {
        CMap* map = mapload::CreateDefault(progress);
        ASSERT_TEXT(map, "map");
        return map;
    }
    const uint32_t fileId = ExtractArchiveFileId(name, nullptr);
    FileLabel label;
    FileLabelInit(&label, name);
    CMap* map = nullptr;
    for (unsigned attempt = 1;; ++attempt) {
        map = mapload::LoadStream(name, fileId, type, buffer, progress);
        if (map || attempt == 2 || !fileId)
            break;
        LogMsgW(1, u"Map file '%s' failed to load.  Attempting to re-bloat.", label.text);
        HFile stored = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_READ, nullptr);
        if (!stored)
            break;
        uint32_t bytes = 0;
        const void* data = FileLock(stored, &bytes);
        bool rebloated = false;
        if (bytes) {
            CArray<uint8_t> scratch(mapload::SCRATCH_GROWTH);
            MsProgress scratchProgress;
            MsProgressInit(&scratchProgress, nullptr, nullptr);
            rebloated = MapWriteBloated(fileId, type, bytes, data, &scratch, &scratchProgress);
        }
        FileUnlock(stored, data);
        HandleClose(stored);
        if (!rebloated)
            break;
    }
    if (!map && !mapload::IsPlayback())
        LogMsgW(2, u"Map '%s' failed to load", label.text);
    return map;
}

bool MapLoad(const char16_t* fileName, MapProgressProc progressCallback, void* progressValue) {
    if (!fileName || !fileName[0]) {
        ErrAssert("filename", __FILE__, __LINE__);
        return false;
    }
    MapVisReset();
    MsProgress progress;
    MsProgressInit(&progress, progressCallback, progressValue);
    CMap* map = MapLoadFile(fileName, MAP_TYPE_CLIENT, nullptr, &progress);
    if (!map) {
        if (!mapload::IsPlayback())
            LogMsg(2, "Creating default map");
        // The default map's progress starts again from the top task's start.
        MsProgressSet(&progress, 0);
        progress.base = progress.position;
        map = mapload::CreateDefault(&progress);
        if (!map) {
            ErrAssert("map", __FILE__, __LINE__);
            return false;
        }
    }
    if (MapCurrentGet())
        MapDestroy(MapCurrentGet());
    MapCurrentSet(map);
    return true;
}

void MapUnload() {
    MapVisDebugRelease();
    SndStopAll(500);
    if (MapCurrentGet())
        MapDestroy(MapCurrentGet());
    MapCurrentSet(nullptr);
}

bool MapIsLoaded() {
    return MapCurrentGet() != nullptr;
}

void MapSetId(uint32_t mapId) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    MapCurrentGet()->mapId = mapId;
}

uint32_t MapGetId() {
    return MapCurrentGet() ? MapCurrentGet()->mapId : 0;
}

void MapGetRect(MapRect* out) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    *out = MapCurrentGet()->params.rect;
}

bool MapBloatFile(uint32_t fileId, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer,
                  MapProgressProc progressCallback, void* progressValue) {
    MsProgress progress;
    MsProgressInit(&progress, progressCallback, progressValue);
    CArray<uint8_t> scratch(mapload::SCRATCH_GROWTH);
    return MapWriteBloated(fileId, MAP_TYPE_CLIENT, bytes, data, outBuffer ? outBuffer : &scratch, &progress);
}

// Only the terrain's own texture size and format are accepted: anything
// else in a downloaded terrain texture is refused before it is decoded
// further or written.
bool MapBloatTerrainTexture(uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer) {
    outBuffer->Clear();
    uint8_t** bits = nullptr;
    unsigned format = 0, levels = 0;
    Coord2u dims{};
    if (!bytes || !data || !GrImageLoadMemory(bytes, data, &bits, nullptr, &format, &dims, &levels))
        return false;
    bool ok = format == GR_FORMAT_DXT3 && dims.x == mapload::TERRAIN_TEXTURE_SIDE &&
              dims.y == mapload::TERRAIN_TEXTURE_SIDE;
    if (ok) {
        const unsigned chain = GrImageGetLevelCount(dims);
        if (levels < chain)
            GrImageBuildMips(bits, nullptr, format, dims, levels, chain, 1.0f);
        ok = GrImageSave(outBuffer, "terrain.kttx", bits, nullptr, format, dims, chain) != 0;
    }
    if (!ok) {
        GrImageFree(bits);
        outBuffer->Clear();
        return false;
    }
    // The terrain's low tile and average colour go in a container of their
    // own after the image.
    const uint32_t textureBytes = outBuffer->Count();
    HRiff riff = RiffCreate(mapload::TERRAIN_TEXTURE_CONTAINER);
    TrnTileWriteLowChunk(riff, bits);
    TrnTileWriteColorChunk(riff, bits);
    GrImageFree(bits);
    RiffSave(riff, outBuffer);
    HandleClose(riff);
    const uint32_t words[3] = {textureBytes, 0, mapload::KTTX_TAG};
    for (uint32_t word : words) {
        uint8_t le[4];
        ByteStoreLe32(le, word);
        outBuffer->Append(le, 4);
    }
    return true;
}

void MapGetCameraStart(CVector3* eye, CVector3* target) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    MapMissionGetCamera(&MapCurrentGet()->mission, eye, target);
}

const MapMissionStart* MapGetMissionStart(unsigned type, unsigned index) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    return MapMissionGetStart(&MapCurrentGet()->mission, type, index);
}

unsigned MapGetMissionStartCount(unsigned type) {
    ASSERT_TEXT(MapCurrentGet(), "map");
    return MapMissionGetStartCount(&MapCurrentGet()->mission, type);
}

// ---------------------------------------------------------------- preferences

namespace mapload {

void SetHighDetail(bool on) {
    EnvSetDetailScale(on ? 1.55f : 1.0f);
    ZnSetDetailFactor(on ? 2 : 1);
    PropsSetDetailLevel(on ? 2 : 1);
    ModelForceHighDetail(on ? 1 : 0);
    ModelDisableImpostors(on ? 1 : 0);
    // The terrain keeps finer boxes ten times as far out.
    TrnSetLodScale(MapCurrentGet() ? MapCurrentGet()->terrain : nullptr, on ? 10.0f : 1.0f);
}

}  // namespace mapload

void MapSetPref(unsigned pref, uint32_t value) {
    switch (pref) {
        case MAP_PREF_VIS_DEBUG:
            s_mapState.prefs[pref] = value;
            break;
        case MAP_PREF_REFLECTIONS:
        case MAP_PREF_TEX_QUALITY:
            s_mapState.prefs[pref] = value;
            TrnSetPref(pref, int(value));
            break;
        case MAP_PREF_HIGH_DETAIL:
            if ((value != 0) != (s_mapState.prefs[pref] != 0))
                mapload::SetHighDetail(value != 0);
            s_mapState.prefs[pref] = value != 0;
            break;
        default:
            ErrAssert("No valid case for switch variable 'pref'", __FILE__, __LINE__);
    }
}

uint32_t MapGetPref(unsigned pref) {
    switch (pref) {
        case MAP_PREF_VIS_DEBUG:
        case MAP_PREF_REFLECTIONS:
            return s_mapState.prefs[pref];
        case MAP_PREF_TEX_QUALITY:
            return uint32_t(TrnGetPref(pref));
        default:
            ErrAssert("No valid case for switch variable 'pref'", __FILE__, __LINE__);
            return 0;
    }
}

void MapApplyTerrainPrefs() {
    if (MapCurrentGet() && MapCurrentGet()->terrain)
        TrnApplyTexPrefs(MapCurrentGet()->terrain);
}

void MapSetTerrainBudget(unsigned budget) {
    ASSERT_TEXT(budget < MAP_TERRAIN_BUDGETS, "budget < MAP_TERRAIN_BUDGETS");
    if (MapCurrentGet() && MapCurrentGet()->terrain)
        TrnRunBudget(MapCurrentGet()->terrain, budget);
}

