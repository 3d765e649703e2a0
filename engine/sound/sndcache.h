// What a sound object asks of its file's cache entry, and the cache's entry
// points the engine calls.
//
// Every file the engine plays has one entry: it holds the decoded master
// buffer that plays of the file duplicate (or a sound script's code, or
// what a streamed file needs), and the list of sound objects on it. Plays
// enter through SndCachePlay, which finds or makes the entry (by name,
// ignoring ASCII case, and by the pan, pitch and 3-D flags), makes the
// sound object on it and feeds it: a sound starts once the entry's data is
// ready. A file is decoded once, on the decode thread (snddecode.h), or
// streamed when it is large; entries no sound uses wait on a
// least-recently-used list and go when the cache holds its budget. Game
// thread only.
#pragma once

#include <cstdint>

#include "engine/sound/snddevice.h"

class CSoundImp;
class CSndScriptContext;
class CSoundHandle;
struct SndDecodeTask;  // a decode task of a streamed file

class CSndCache {
public:
    virtual void Destroy() = 0;
    virtual void AddSound(CSoundImp* sound) = 0;
    // The entry goes idle when its last sound leaves.
    virtual void RemoveSound(CSoundImp* sound) = 0;
    virtual void ReleaseStreamBytes() = 0;
    virtual const SndWaveFormat& GetFormat() const = 0;
    virtual const char16_t* GetName() const = 0;
    virtual uint32_t GetFlags() const = 0;
    // A playable copy of the master buffer; null when there is none.
    virtual SndBuffer CreateBuffer() = 0;
    virtual SndDecodeTask* CreateStreamTask(CSoundImp* sound) = 0;
    // Whether the task has finished; then *buffer is its buffer (or null).
    // A task that finished without a buffer is closed (*task cleared).
    virtual bool PollTask(SndDecodeTask** task, SndBuffer* buffer) = 0;
    virtual void MarkUnusable() = 0;
    virtual void AddStreamBytes() = 0;
    virtual void AdvanceAmplitude(uint32_t ms) = 0;
    virtual float GetAmplitude() const = 0;
    virtual bool HasScript() const = 0;
    // A context running the entry's script for the sound (its position,
    // distance and flags); null when none can be made.
    virtual CSndScriptContext* CreateScriptContext(const CSoundImp* sound) = 0;
    virtual void CloseTask(SndDecodeTask** task) = 0;

protected:
    ~CSndCache() = default;
};

// The play entry point: handle is the play's handle record (null without
// one); info is the caller's record, copied into the sound.
void SndCachePlay(const char16_t* name, CSoundHandle* handle, uint32_t flags, const SndInfo* info);
// Advances every entry that waits for data or streams.
void SndCacheFeedPending();
// Destroys idle entries, oldest first, while the cache holds its budget or
// more (or more idle entries than SND_CACHE_MAX_IDLE).
void SndCacheTrim();
// The budget by the physical memory: 16 MB below 272 MB, 32 MB below
// 400 MB, else 64 MB.
void SndCacheSetBudget();
uint32_t SndCacheGetBudget();
// Bytes held by all entries.
uint32_t SndCacheGetBytes();
// Re-applies the type's volume to every sound of every entry.
void SndCacheReapplyType(unsigned type);
// Destroys every entry that holds no script (none may have sounds left).
void SndCacheDestroyUnscripted();
// Destroys every entry (none may have sounds left; none may wait or idle
// afterwards: "!s_pending.Head()", "!s_lru.Head()").
void SndCacheDestroyAll();

// Idle entries kept at most, whatever their bytes: entries of missing
// files hold none, and plays of many names must not grow the table.
inline constexpr unsigned SND_CACHE_MAX_IDLE = 1024;
inline constexpr unsigned SND_CACHE_NAME_CHARS = 260;
