/*
 * Plays a map's background sounds according to where the listener stands among circular regions.
 * Loading resolves each region's blend and dominant names, and every update turns the listener's
 * distances into weights: the blend set mixes all regions in reach, while the dominant set follows
 * a single region, with default sounds filling in. Add stamps the entries wanted in the current
 * update; Apply then stops those with an older stamp, starts new ones and sets the volumes.
 * Entries borrow their names from the regions and defaults, which hold the pool references until
 * MapSoundDestroy.
 */
#include "engine/map/sound/mapsound.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/map/services/msnames.h"

namespace mapsound {

constexpr uint8_t TAG_DEFAULTS = 0, TAG_REGIONS = 1, TAG_END = 255;

CMsNamePool& NamePool() {
    static CMsNamePool* pool = new CMsNamePool;  // shared by every map, outlives them
    return *pool;
}

// Splits a run of zero-terminated strings that ends with an empty one, so "a", "b" and an empty
// string give two names. The pointers refer to the caller's buffer, which must outlive the list.
// Null gives an empty list.
std::vector<const char16_t*> SplitNames(const char16_t* names) {
    std::vector<const char16_t*> list;
    for (const char16_t* p = names; p && *p;) {
        list.push_back(p);
        while (*p++) {
        }
    }
    return list;
}

// An index of the dependency list, interned; false for an index that names
// nothing (the file is bad).
bool ResolveName(const std::vector<const char16_t*>& list, uint16_t index, const char16_t** out) {
    *out = nullptr;
    // The reserved index means no sound was assigned: it succeeds and leaves the name null.
    if (index == MAP_SOUND_NONE)
        return true;
    if (index >= list.size())
        return false;
    *out = NamePool().Acquire(list[index]);
    return true;
}

void StopEntry(MapSoundEntry& entry, uint32_t fadeMs) {
    // Our sound handles are released by stopping them: a looped sound left
    // without its owner would play on for good.
    if (entry.sound)
        SndStop(entry.sound, fadeMs);
    entry.sound = 0;
}

void Clear(MapSoundSet& set, uint32_t fadeMs) {
    for (MapSoundEntry& entry : set.entries)
        StopEntry(entry, fadeMs);
    set.entries.Clear();
}

// Requests a sound for the current update. The key is a region's index, or -1 for the default, and
// identifies the entry from one update to the next so that its sound keeps playing.
void Add(MapSoundSet& set, int key, const char16_t* name, float weight) {
    if (!set.enabled)
        return;
    for (MapSoundEntry& entry : set.entries) {
        if (entry.key != key)
            continue;
        // The first request in an update replaces the old weight and later ones add to it. An
        // entry left at 0.4 that gets 0.3 and then 0.2 ends at 0.5.
        entry.weight = entry.stamp == set.stamp ? entry.weight + weight : weight;
        entry.stamp = set.stamp;
        return;
    }
    set.entries.Add(MapSoundEntry{false, set.stamp, key, name, 0, weight});
}

// Brings the playing sounds in line with the entries; it must run after all Add calls of the
// update, as it treats entries with an older stamp as no longer wanted.
void Apply(MapSoundSet& set, uint32_t playFlags) {
    if (!set.enabled || !set.entries.Count())
        return;
    std::stable_sort(set.entries.begin(), set.entries.end(), [](const MapSoundEntry& a, const MapSoundEntry& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.weight > b.weight;
    });
    float sum = 0;
    for (unsigned i = 0; i < set.entries.Count();) {
        MapSoundEntry& entry = set.entries[i];
        if (entry.stamp != set.stamp || i >= MAP_SOUND_SET_PLAYING) {
            StopEntry(entry, MAP_SOUND_STOP_FADE_MS);
            const unsigned last = set.entries.Count() - 1;
            // The last entry fills the gap and the index stays put, so the moved entry is examined
            // too.
            if (i != last)
                entry = set.entries[last];
            set.entries.SetCount(last);
            continue;
        }
        sum += entry.weight;
        if (!entry.sound && !entry.failed) {
            entry.sound = SndPlay(entry.name, playFlags);
            // A sound that would not start is marked, so it is not tried again on every update
            // while its entry lives.
            entry.failed = !entry.sound;
        }
        ++i;
    }
    // Volumes are scaled down but never up: two weights of 1 play at 0.5 each, while a single 0.3
    // stays at 0.3.
    const float total = std::max(sum, 1.0f);
    for (const MapSoundEntry& entry : set.entries)
        if (entry.sound)
            SndSetVolume(entry.sound, entry.weight / total);
}

bool ReadRegions(CByteReader& in, const std::vector<const char16_t*>& list, CMapSound* sound) {
    const unsigned count = in.U16();
    // Checking the count against the bytes left keeps a bad file from reserving memory for regions
    // it does not contain.
    if (in.Error() || in.Remaining() < size_t(count) * MAP_SOUND_REGION_BYTES)
        return false;
    sound->regions.Reserve(sound->regions.Count() + count);
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t blendIndex = in.U16(), dominantIndex = in.U16();
        const float x = in.F32(), y = in.F32();
        const uint32_t inner = in.U32(), outer = in.U32(), middle = in.U32();
        // Regions with unordered radii or a position that is not finite are skipped without
        // failing the load. All fields have been read by now, so the reader stands at the next
        // region.
        if (inner == 0 || inner > middle || middle > outer || !std::isfinite(x) || !std::isfinite(y))
            continue;
        // Radii are stored squared, so updates compare squared distances and need no square root.
        MapSoundRegion region{nullptr, nullptr, x, y, float(inner) * float(inner), float(middle) * float(middle),
                              float(outer) * float(outer)};
        const bool named = ResolveName(list, blendIndex, &region.blendName) &&
                           ResolveName(list, dominantIndex, &region.dominantName);
        // Whatever was interned belongs to the object from here on.
        sound->regions.Add(region);
        if (!named)
            return false;
    }
    return !in.Error();
}

}  // namespace mapsound

CMapSound* MapSoundCreate(const MapRect&, CEnvironment*) {
    return new CMapSound;
}

// Reads the sections in fixed order: header, defaults, regions, end tag. Any mismatch ends in
// MapSoundDestroy, which gives back the names resolved so far, and returns null.
CMapSound* MapSoundLoad(unsigned bytes, const void* data, const char16_t* names) {
    using namespace mapsound;
    const std::vector<const char16_t*> list = SplitNames(names);
    CByteReader in(data, bytes);
    CMapSound* sound = new CMapSound;
    bool ok = in.U32() == MAP_SOUND_SIGNATURE && in.U32() == MAP_SOUND_VERSION && in.U8() == TAG_DEFAULTS;
    if (ok) {
        const uint16_t blendIndex = in.U16(), dominantIndex = in.U16();
        ok = !in.Error() && ResolveName(list, blendIndex, &sound->blendDefault) &&
             ResolveName(list, dominantIndex, &sound->dominantDefault);
    }
    ok = ok && in.U8() == TAG_REGIONS && ReadRegions(in, list, sound);
    ok = ok && in.U8() == TAG_END && !in.Error();
    if (!ok) {
        MapSoundDestroy(sound);
        return nullptr;
    }
    return sound;
}

void MapSoundDestroy(CMapSound* sound) {
    using namespace mapsound;
    ASSERT_TEXT(sound, "sound");
    // Entries hold names without a reference of their own, so the sets are emptied before the
    // names are released.
    Clear(sound->blend, MAP_SOUND_DISABLE_FADE_MS);
    Clear(sound->dominant, MAP_SOUND_DISABLE_FADE_MS);
    NamePool().Release(sound->blendDefault);
    NamePool().Release(sound->dominantDefault);
    for (const MapSoundRegion& region : sound->regions) {
        NamePool().Release(region.blendName);
        NamePool().Release(region.dominantName);
    }
    delete sound;
}

// Full weight holds up to the inner radius, then falls linearly in the squared distance: with
// radii 10 and 20, a listener at 15 gets (400 - 225) / (400 - 100), about 0.58.
void MapSoundUpdate(CMapSound* sound, const CVector2& listener) {
    using namespace mapsound;
    ASSERT_TEXT(sound, "sound");
    // Raising the stamps makes every existing entry outdated until Add requests it again.
    ++sound->blend.stamp;
    ++sound->dominant.stamp;

    float blendTotal = 0;
    int chosen = -1;
    unsigned chosenClass = 0;
    float chosenDistance = 0;
    for (unsigned i = 0; i < sound->regions.Count(); ++i) {
        const MapSoundRegion& region = sound->regions[i];
        const float dx = listener.x - region.x, dy = listener.y - region.y;
        const float d2 = dx * dx + dy * dy;
        if (d2 > region.outer2)
            continue;
        // Within the inner radius (its rim included) the full weight; this
        // also keeps inner = outer from dividing 0 by 0.
        const float w = d2 <= region.inner2 ? 1.0f : (region.outer2 - d2) / (region.outer2 - region.inner2);
        if (region.blendName) {
            Add(sound->blend, int(i), region.blendName, w);
            blendTotal += w;
        }
        if (region.dominantName) {
            const unsigned cls = d2 <= region.inner2 ? 0 : d2 <= region.middle2 ? 1 : 2;
            // The band counts before the distance: a region whose inner circle holds the listener
            // beats a nearer one that is only in its middle band. Within a band the nearer region
            // wins, and on a tie the later one.
            if (chosen < 0 || cls < chosenClass || (cls == chosenClass && d2 <= chosenDistance)) {
                chosen = int(i);
                chosenClass = cls;
                chosenDistance = d2;
            }
        }
    }
    // The default fills what the regions leave open: a total of 0.3 gives it 0.7.
    if (blendTotal < 1.0f && sound->blendDefault)
        Add(sound->blend, -1, sound->blendDefault, 1.0f - blendTotal);

    if (chosen >= 0) {
        const MapSoundRegion& region = sound->regions[unsigned(chosen)];
        const float c = chosenDistance;
        // Past the middle radius the region's own sound is silent and the default rises toward the
        // outer rim. With middle 20 and outer 30, distance 25 gives (625 - 400) / (900 - 400) =
        // 0.45. The divisor cannot be zero, since the distance lies above the middle radius and
        // within the outer one.
        if (c > region.middle2) {
            if (sound->dominantDefault)
                Add(sound->dominant, -1, sound->dominantDefault,
                    (c - region.middle2) / (region.outer2 - region.middle2));
        } else {
            Add(sound->dominant, chosen, region.dominantName,
                c <= region.inner2 ? 1.0f : (region.middle2 - c) / (region.middle2 - region.inner2));
        }
    } else if (sound->dominantDefault) {
        Add(sound->dominant, -1, sound->dominantDefault, 1.0f);
    }

    Apply(sound->blend, MAP_SOUND_BLEND_FLAGS);
    Apply(sound->dominant, MAP_SOUND_DOMINANT_FLAGS);
}

// Disabling fades out and forgets a set's entries at once. Enabling only lets requests in, so
// sounds start with the next MapSoundUpdate, and ones that had failed are tried again.
void MapSoundSetEnabled(CMapSound* sound, bool dominant, bool blend) {
    using namespace mapsound;
    ASSERT_TEXT(sound, "sound");
    MapSoundSet* sets[2] = {&sound->dominant, &sound->blend};
    const bool enable[2] = {dominant, blend};
    for (unsigned k = 0; k < 2; ++k) {
        if (!enable[k])
            Clear(*sets[k], MAP_SOUND_DISABLE_FADE_MS);
        sets[k]->enabled = enable[k];
    }
}

unsigned MapSoundNameReferences(const char16_t* name) {
    return mapsound::NamePool().References(name);
}
