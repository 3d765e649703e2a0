// Music: long streamed tracks, played one at a time.
//
// Sound scripts start tracks (SndMusicPlay). A track streams its file, or,
// when the optional music library runs (sndmusiclib.h), a stream the
// library makes from the music state block. Tracks wait in a queue whose
// head is the current track: a new track stops the current one (unless
// that one has SND_FLAG_KEEP_PLAYING), which fades out over its fade time
// (1000 ms); once it is gone the most recently queued track plays and the
// ones queued between are dropped. The module mirrors the music mode and
// option values into the six-word block handed to the library. Game
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sound/snddevice.h"

#include "base/rtl/file.h"
#include "base/rtl/handle.h"

struct SndDecodeTask;

using HMusic = HHandle;  // "HMusic", key 'kmus'

inline constexpr uint32_t SND_MUSIC_FADE_MS = 1000;
inline constexpr uint32_t SND_MUSIC_MAX_FADE_MS = 3500;
inline constexpr uint32_t SND_MUSIC_STEP_MS = 50;
inline constexpr unsigned SND_MUSIC_NAME_CHARS = 260;
inline constexpr unsigned SND_MUSIC_BLOCK_WORDS = 6;

// The play record must not have SND_FLAG_NO_HANDLE. On the null device
// the handle has no track.
HMusic SndMusicPlay(const char16_t* name, const SndInfo* info);
int SndMusicIsAlive(HMusic music);
// volume 0..1.
void SndMusicSetVolume(HMusic music, float volume);
// The last three words of the music state block.
void SndMusicSetValues(int32_t value1, int32_t value2, int32_t value3);
// SndSetParam's music keys: the mode and the option go into the block.
void SndMusicMirrorParam(uint32_t key, int32_t value);
// Once per update: steps the current track, and when it is over moves to
// the most recently queued one.
void SndMusicTick();
// Drops the tracks behind the current one and stops it with its fade.
void SndMusicStopAll();
// The same with the fade set to min(ms, 3500) first.
void SndMusicStopFade(uint32_t ms);
// Destroys every track at once.
void SndMusicDestroyAll();
// The type's level changed: for type 3 (or every type, SND_NUM_TYPES) the
// current track's volume follows.
void SndMusicReapplyType(unsigned type);

// A track and the module's state.
enum : int32_t {
    SND_MUSIC_OPEN = 0,
    SND_MUSIC_LOADING = 1,
    SND_MUSIC_PLAYING = 2,
    SND_MUSIC_STOPPING = 3,
    SND_MUSIC_DONE = 4,
};
class CSndMusicHandle;
struct SndTrack {
    CSndMusicHandle* handle = nullptr;  // null once its handle went
    SndDecodeTask* task = nullptr;
    SndInfo info{};
    SndBuffer buffer = nullptr;
    int32_t state = SND_MUSIC_OPEN;
    HFile file = nullptr;
    SndWaveFormat format{};
    const void* data = nullptr;
    uint32_t size = 0;
    uint32_t lastStep = 0;
    uint32_t fadeMs = SND_MUSIC_FADE_MS;
    char16_t name[SND_MUSIC_NAME_CHARS] = {};
};
struct SndMusicState {
    std::vector<SndTrack*> queue;  // the first is the current track
    // version 1, music mode, music option, value 1, value 2, value 3
    int32_t block[SND_MUSIC_BLOCK_WORDS] = {1, 0, 0, 0, 0, 0};
};
extern SndMusicState g_sndMusic;
