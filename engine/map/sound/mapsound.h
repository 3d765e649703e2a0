// The map's ambient sound: circular regions on the ground, each with up to
// two looped sounds, and two map-wide default sounds. Each frame the
// listener's ground position decides what plays and how loud through two
// sound sets: the blend set mixes the first sound of every region in range
// by distance, topped up by the blend default; the dominant set plays the
// second sound of the one most relevant region, cross-faded against the
// dominant default. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/sound/snd.h"

struct MapRect;
struct CEnvironment;

inline constexpr uint32_t MAP_SOUND_SIGNATURE = 0x6D736E64;  // "dnsm"
inline constexpr uint32_t MAP_SOUND_VERSION = 2;
inline constexpr uint16_t MAP_SOUND_NONE = 0xFFFF;      // a name index without a sound
inline constexpr unsigned MAP_SOUND_REGION_BYTES = 24;
inline constexpr unsigned MAP_SOUND_SET_PLAYING = 4;    // entries past this many are stopped
inline constexpr uint32_t MAP_SOUND_STOP_FADE_MS = 1000;    // a sound the set no longer wants
inline constexpr uint32_t MAP_SOUND_DISABLE_FADE_MS = 500;  // a set switched off
inline constexpr uint32_t MAP_SOUND_BLEND_FLAGS = 0, MAP_SOUND_DOMINANT_FLAGS = 3;

struct MapSoundRegion {
    const char16_t* blendName;     // interned, or null
    const char16_t* dominantName;  // interned, or null
    float x, y;
    float inner2, middle2, outer2;  // the squared radii
};

struct MapSoundEntry {
    bool failed;     // the sound could not start: it is never retried
    uint32_t stamp;  // the update that fed it last
    int key;         // region index, or -1 for the default sound
    const char16_t* name;
    HSound sound;    // 0 while not playing
    float weight;
};

struct MapSoundSet {
    bool enabled = true;
    uint32_t stamp = 0;
    CArray<MapSoundEntry> entries{10};
};

struct CMapSound {
    const char16_t* blendDefault = nullptr;
    const char16_t* dominantDefault = nullptr;
    CArray<MapSoundRegion> regions{9};
    MapSoundSet blend, dominant;
};

// Nothing plays in an empty object. The rectangle and the environment are
// not used.
CMapSound* MapSoundCreate(const MapRect& rect, CEnvironment* environment);
// The Sound chunk's payload; names is the chunk's dependency list (double
// terminated, or null). Null on a format error.
CMapSound* MapSoundLoad(unsigned bytes, const void* data, const char16_t* names);
void MapSoundDestroy(CMapSound* sound);
// Feeds and applies both sets for the listener's ground position.
void MapSoundUpdate(CMapSound* sound, const CVector2& listener);
// Disabling a set stops its sounds and empties it; enabling sets the flag.
void MapSoundSetEnabled(CMapSound* sound, bool dominant, bool blend);

// How many map sound objects hold the interned name (0: not interned).
unsigned MapSoundNameReferences(const char16_t* name);
