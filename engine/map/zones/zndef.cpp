// Zone definitions and the model table (see zones.h).
#include "engine/map/zones/zones.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/model/mdlfile.h"

namespace zndef {

// Builds zone definitions from flat source arrays and keeps two tables keyed by name, one of
// ground covers and one of models. A definition is created under an id, gains and loses
// references, and is deleted when a purge finds its count at zero; the id then waits on the free
// list for a later creation. Each layer's level and fade start are worked out once, at creation,
// from its radius and the zones' detail. Covers are replaced as a whole set, while model entries
// are added on first request and stay until the table is freed.
constexpr float LEVEL_DISTANCE[ZONE_LEVEL_COUNT] = {1920.0f, 4416.0f, 7296.0f, 12288.0f, 15360.0f};
constexpr float LEVEL0_HIGH_DETAIL_DISTANCE = 3840.0f;
constexpr float FADE_BAND[3] = {500.0f, 1000.0f, 2000.0f};
constexpr float IMPOSTOR_SCALE = 5.208333492279053f;
constexpr float IMPOSTOR_DIVISOR = 0.7673270106315613f;
constexpr float IMPOSTOR_MIN = 3000.0f, IMPOSTOR_MAX = 16000.0f;

}  // namespace zndef

// The limit starts at 9.6 units, doubles per level and is strict: a radius of 20 fails 9.6 and
// 19.2 but is under 38.4, so it gives level 2. A radius too large for every limit lands in the
// last level.
uint32_t ZnLevelOfRadius(float radius) {
    for (uint32_t i = 0; i < ZONE_LEVEL_COUNT; ++i)
        if (float(1u << i) * 96.0f * 0.1f > radius)
            return i;
    return ZONE_LEVEL_COUNT - 1;
}

// Detail multiplies a base distance, and level 0 switches to a longer base from detail 2 on: 1920
// at detail 1, but 2 * 3840 = 7680 at detail 2.
float ZnLevelDistance(uint32_t level, uint32_t detail) {
    ASSERT(level < ZONE_LEVEL_COUNT);
    if (level == 0 && detail >= 2)
        return float(detail) * zndef::LEVEL0_HIGH_DETAIL_DISTANCE;
    return float(detail) * zndef::LEVEL_DISTANCE[level];
}

// The fade takes up at most half the distance. For 4416 and class 1 it starts at 3416; for 1920
// and class 2 the band would leave -80, so 960 is used. Classes above 2 get the middle band.
float ZnFadeStart(float distance, uint32_t fadeClass) {
    const float band = zndef::FADE_BAND[fadeClass <= 2 ? fadeClass : 1];
    const float a = distance - band, b = distance / 2;
    return a > b ? a : b;
}

ZnDef* ZnDefCreate(CZones* zones, const ZnDefSource& src) {
    unsigned modelTotal = 0;
    for (uint32_t i = 0; i < src.layerCount; ++i)
        modelTotal += src.modelsPerLayer[i];
    // Id 0 asks for a free id: the one freed last, or else the end of the array.
    uint32_t id = src.id;
    if (!id) {
        if (zones->freeIds.Count()) {
            id = zones->freeIds.Top();
            zones->freeIds.SetCount(zones->freeIds.Count() - 1);
        } else {
            id = zones->defArray.Count();
        }
    }
    if (!modelTotal)
        LogMsg(1, "Zones: Zone id #%d has zero models", int(id));
    // Ids skipped by this padding are not put on the free list, so only an explicit id can claim
    // them.
    while (zones->defArray.Count() <= id)
        zones->defArray.Add(nullptr);
    ASSERT_TEXT(!zones->defArray[id], "!m_defArray[id]");
    // An id taken explicitly leaves the free list.
    for (unsigned i = 0; i < zones->freeIds.Count(); ++i)
        if (zones->freeIds[i] == id) {
            zones->freeIds.RemoveAt(i);
            break;
        }

    ZnDef* def = new ZnDef();
    def->id = id;
    def->layers.SetCount(src.layerCount);
    def->models.SetCount(modelTotal);
    unsigned nameChars = 0;
    for (unsigned m = 0; m < modelTotal; ++m)
        nameChars += unsigned(StrLen(src.names[m])) + 1;
    def->names.SetCount(nameChars);
    unsigned model = 0, text = 0;
    for (uint32_t i = 0; i < src.layerCount; ++i) {
        ZnLayer& layer = def->layers[i];
        layer = ZnLayer{};
        layer.radius = src.radius[i];
        layer.clearance = src.clearance[i];
        layer.density = src.density[i];
        layer.scale = src.scale[i];
        ASSERT_TEXT(layer.scale >= 0 && layer.scale <= 0.5f, "curr->scale >= 0 && curr->scale <= 0.5f");
        layer.pattern = src.pattern[i];
        layer.modelCount = src.modelsPerLayer[i];
        layer.fadeClass = src.fadeClass[i];
        layer.level = ZnLevelOfRadius(layer.radius);
        layer.fadeStart = ZnFadeStart(ZnLevelDistance(layer.level, zones->detail), layer.fadeClass);
        // Models of all layers lie in one run: with 2 and 3 models per layer, the layers start at
        // 0 and 2.
        layer.firstModel = model;
        for (uint32_t k = 0; k < layer.modelCount; ++k, ++model) {
            ZnLayerModel& m = def->models[model];
            m = ZnLayerModel{};
            m.threshold = src.thresholds[model];
            m.flags = src.modelFlags[model];
            m.nameOffset = text;
            const size_t chars = StrLen(src.names[model]) + 1;
            std::memcpy(def->names.Ptr() + text, src.names[model], chars * sizeof(char16_t));
            text += unsigned(chars);
        }
    }
    for (ZnLayerModel& m : def->models)
        m.name = def->names.Ptr() + m.nameOffset;
    zones->defArray[id] = def;
    ++zones->changeCounter;
    return def;
}

void ZnDefAddRef(ZnDef* def) {
    ++def->refCount;
}

// Reaching zero deletes nothing here; the definition and its id stay usable until ZnDefPurgeUnused
// runs.
void ZnDefRelease(ZnDef* def) {
    ASSERT_TEXT(def->refCount, "def->refCount");
    --def->refCount;
}

void ZnDefPurgeUnused(CZones* zones) {
    for (unsigned id = 1; id < zones->defArray.Count(); ++id) {
        ZnDef* def = zones->defArray[id];
        if (def && !def->refCount) {
            delete def;
            zones->defArray[id] = nullptr;
            zones->freeIds.Add(id);
            ++zones->changeCounter;
        }
    }
}

// Collects the model names of level 0 layers, dropping repeats regardless of case among those this
// call added; entries already in the array are not compared. The pointers refer to text inside the
// definitions, so they die with them.
void ZnDefListGroundCover(const CZones* zones, bool referencedOnly, CArray<const char16_t*>* names) {
    const unsigned first = names->Count();
    for (unsigned id = 1; id < zones->defArray.Count(); ++id) {
        const ZnDef* def = zones->defArray[id];
        if (!def || (referencedOnly && !def->refCount))
            continue;
        for (const ZnLayer& layer : def->layers) {
            if (layer.level != 0)
                continue;
            for (uint32_t k = 0; k < layer.modelCount; ++k) {
                const char16_t* name = def->models[layer.firstModel + k].name;
                bool seen = false;
                for (unsigned i = first; i < names->Count() && !seen; ++i)
                    seen = StrCmpI((*names)[i], name) == 0;
                if (!seen)
                    names->Add(name);
            }
        }
    }
}

// ---------------------------------------------------------------- model table

namespace zndef {

void FreeCovers(CZones* zones) {
    while (ZnGroundCover* cover = zones->coverTable.Head()) {
        cover->link.Unlink();
        MemFree(cover->name);
        delete cover;
    }
    zones->covers.Clear();
}

}  // namespace zndef

void ZnTextureRegister(CZones* zones, unsigned count, const char16_t* const* names, const uint8_t* sizeCodes) {
    zndef::FreeCovers(zones);
    // Entries that named a dropped cover find it again on their next use.
    for (unsigned id = 1; id < zones->defArray.Count(); ++id)
        if (ZnDef* def = zones->defArray[id])
            for (ZnLayerModel& m : def->models)
                m.cover = nullptr;
    for (unsigned i = 0; i < count; ++i) {
        if (ZnTextureFind(zones, names[i]))
            continue;
        ZnGroundCover* cover = new ZnGroundCover{};
        cover->name = StrDupW(names[i]);
        cover->SetString(cover->name);
        // Ids are one-based positions in the covers array, so cover n sits at index n - 1; skipped
        // duplicates leave no gap.
        cover->id = zones->covers.Count() + 1;
        // The low four bits step width and height up in turn: code 0 is 8 x 8, code 5 is 64 x 32
        // and code 15 is 2048 x 1024.
        const unsigned k = sizeCodes[i] & 15;
        cover->width = 8u << ((k + 1) / 2);
        cover->height = 8u << (k / 2);
        zones->coverTable.Add(cover);
        zones->covers.Add(cover);
    }
}

ZnGroundCover* ZnTextureFind(const CZones* zones, const char16_t* name) {
    return zones->coverTable.Find(CHashKeyStrI(name));
}

// Writes width and height in pairs, so sizes needs room for 2 * count values, and each name must
// already be registered.
void ZnTextureGetSizes(const CZones* zones, unsigned count, const char16_t* const* names, uint32_t* sizes) {
    for (unsigned i = 0; i < count; ++i) {
        const ZnGroundCover* def = ZnTextureFind(zones, names[i]);
        ASSERT_TEXT(def, "def");
        sizes[2 * i] = def->width;
        sizes[2 * i + 1] = def->height;
    }
}

// Distance grows with the larger of height and diameter, about 6.79 units per unit: a top of 600
// with radius 100 gives about 4073. Reaches under about 442 end at the minimum, those over about
// 2357 at the maximum.
float ZnImpostorDistance(float top, float radius) {
    const float reach = top > 2 * radius ? top : 2 * radius;
    float d = reach * zndef::IMPOSTOR_SCALE / zndef::IMPOSTOR_DIVISOR;
    // Written as a negated comparison so that a NaN also falls back to the minimum.
    if (!(d >= zndef::IMPOSTOR_MIN))
        d = zndef::IMPOSTOR_MIN;
    if (d > zndef::IMPOSTOR_MAX)
        d = zndef::IMPOSTOR_MAX;
    return d;
}

ZnModelEntry* ZnModelGet(CZones* zones, const char16_t* name) {
    if (ZnModelEntry* entry = zones->modelTable.Find(CHashKeyStrI(name)))
        return entry;
    ZnModelEntry* entry = new ZnModelEntry{};
    entry->name = StrDupW(name);
    entry->SetString(entry->name);
    entry->impostorDistance = zndef::IMPOSTOR_MIN;
    // The entry joins the table before its file is read, so a failed read is remembered too and
    // not tried again.
    zones->modelTable.Add(entry);
    // A map naming a model the archive lacks keeps the defaults.
    const uint32_t fileId = ExtractArchiveFileId(name, nullptr);
    if (fileId && !FileExists(nullptr, fileId, 0))
        return entry;
    uint32_t error = 0;
    HFile aux = ModelOpenAuxStream(name, &error);
    if (!aux)
        return entry;
    uint32_t geomFlags = 0, skelFlags = 0;
    CArray<ModelCylinderRecord> cylinders;
    ModelFileReadCollision(aux, &geomFlags, &skelFlags, nullptr, &cylinders);
    HandleClose(aux);
    for (const ModelCylinderRecord& c : cylinders) {
        // Slot 1 decides the height whichever order the records come in: it overwrites a height
        // from slot 0, and slot 0 fills the height only while it is still zero.
        if (c.slot == 0) {
            if (entry->height == 0)
                entry->height = c.top;
            entry->impostorDistance = ZnImpostorDistance(c.top, c.radius);
        } else if (c.slot == 1) {
            entry->radius = c.radius;
            entry->height = c.top;
        }
    }
    entry->occlusionExempt = (geomFlags & 0x40) != 0;
    return entry;
}

namespace zndef {

void FreeModelTable(CZones* zones) {
    while (ZnModelEntry* entry = zones->modelTable.Head()) {
        entry->link.Unlink();
        MemFree(entry->name);
        delete entry;
    }
    FreeCovers(zones);
}

}  // namespace zndef

void ZnModelTableFree(CZones* zones) {
    zndef::FreeModelTable(zones);
}
