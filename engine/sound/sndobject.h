// Sound objects and their handles: which sounds may sound.
//
// Every play that reaches a running device becomes one CSoundImp on its
// file's cache entry (sndcache.h). The object carries the play record, its
// device buffer or its script context, its envelopes and its places in the
// engine's collections:
//   play queue     every started sound that holds or may hold a buffer, a
//                  heap whose top is the sound of the lowest priority class
//   schedule       script sounds by their next run, earliest first
//   check list     started sounds that do not loop, examined for their end
//   update list    sounds with an envelope or a tracked amplitude
//   loop list      looping 3-D sounds, whose voices the allocation deals out
//   signalled list script sounds whose script signalled
//
// Priority classes (the first that fits): looping 6, type 4: 5, type 3: 4,
// type 2: 3, raised priority 2, type 1: 1, else 0. The play queue holds at
// most 256 sounds: a new sound of a class no higher than the top's does not
// start; one of a higher class takes the top's place.
//
// Looping 3-D sounds do not take a voice at their start: they wait culled
// (silent, no buffer, but playing as far as their owner can tell) until a
// 3-D update, where each category's nearest sounds within range get up to
// the category's quota of voices and the others are culled.
//
// A handle (HSound) reaches its sound through a CSoundHandle record while
// the sound lives. When the last reference to the record goes, a sound
// that loops or runs a script stops; a one-shot plays on to its end.
//
// Envelopes shape volume, pitch and pan over keys (ms from the start);
// they are stepped at the preset's step interval while the sound has its
// buffer. Game thread only.
#pragma once

#include <cstdint>

#include "engine/sound/snd.h"
#include "engine/sound/snddevice.h"
#include "engine/sound/sndenv.h"

#include "base/rtl/list.h"
#include "base/rtl/priq.h"

class CSndCache;
class CSndCategory;
class CSndScriptContext;
class CSoundImp;
struct SndDecodeTask;

inline constexpr unsigned SND_PLAY_QUEUE_MAX = 256;
// Script sounds scheduled at most; a script sound beyond them does not
// start.
inline constexpr unsigned SND_SCRIPT_MAX_SOUNDS = 1024;
// Flags of a sound on the update list.
inline constexpr uint32_t SND_FLAGS_UPDATE = SND_FLAG_AMPLITUDE | SND_FLAG_ENV_VOLUME |
                                             SND_FLAG_ENV_PITCH | SND_FLAG_ENV_PAN;

// The record an HSound names.
class CSoundHandle {
public:
    ~CSoundHandle();  // asserts "!m_refCount"
    // Drops one reference; the last one lets the sound go on alone (or stops
    // it, for a looping or script sound) and frees the record.
    void Release();

    int32_t m_refCount = 1;
    CSoundImp* m_sound = nullptr;  // null once the sound is gone
    HSound m_id = 0;
};


// Adding a key before the last one is refused (false); a first key after 0
// gets a copy at 0 before it. At most SND_ENVELOPE_MAX_KEYS keys.
inline constexpr uint32_t SND_ENVELOPE_MAX_KEYS = 256;
bool SndEnvelopeAddKey(SndEnvelope* env, SndEnvelopeKey key);
// A copy of from's keys in a block of to's own.
void SndEnvelopeCopy(SndEnvelope* to, const SndEnvelope& from);
// Advances by ms; the value at the new time (the integer or float form by
// isFloat); *ended is set at or past the last key.
SndEnvelopeKey SndEnvelopeAdvance(SndEnvelope* env, uint32_t ms, bool isFloat, bool* ended);

class CSoundImp {
public:
    CSoundImp(CSndCache* entry, CSoundHandle* handle, const SndInfo& info, uint32_t flags);

    void Destroy();
    void Detach();
    void SetPosition(const float position[3]);
    void SetVolume(float volume);
    CSndScriptContext* GetScriptContext() const { return m_context; }
    SndBuffer GetBuffer() const { return m_buffer; }
    int32_t GetFinalVolume() const { return m_info.finalVolume; }
    bool IsCulled() const { return m_culled != 0; }
    bool StartStream();
    bool Start();
    bool IsPlaying() const;
    // False when no context could be made.
    bool StartScript();
    void RefreshTypeVolume(unsigned type);
    int32_t GetOwnVolume() const { return m_info.volume; }
    float GetAmplitude() const;
    void StopScript(uint32_t fadeMs);

    // The priority class of a sound of these flags.
    static unsigned PriorityClass(uint32_t flags);
    bool IsStreamed() const { return (m_info.flags & SND_FLAG_STREAMING) != 0; }
    const SndInfo& Info() const { return m_info; }
    CSndCache* Entry() const { return m_entry; }
    CSndCategory* Category() const { return m_category; }
    CSoundHandle* Handle() const { return m_handle; }
    float DistanceSq() const { return m_distance; }

    // Collections' links (the collections are sndobject.cpp's).
    CListLink m_entryLink;  // the cache entry's list of sounds
    CPriorityMax m_queueNode;
    CPriorityTime m_scheduleNode;
    CListLink m_checkLink, m_updateLink, m_loopLink, m_signalLink;

    // Whether the sound is within range of the listener (a 2-D sound always
    // is); *distanceSq is its squared distance.
    bool InRange(float* distanceSq) const;
    void Cull();
    // A culled sound takes a buffer and plays again.
    void Revive();
    void ApplyFinalVolume(bool force);
    void RefreshEnvironment();

    ~CSoundImp();

    SndInfo m_info{};
    float m_distance = 0;  // squared, at the last voice allocation
    CSoundHandle* m_handle = nullptr;
    SndBuffer m_buffer = nullptr;
    CSndScriptContext* m_context = nullptr;
    CSndCache* m_entry = nullptr;
    uint32_t m_startTime = 0, m_lastEnvelopeStep = 0, m_lastAmplitude = 0;
    SndDecodeTask* m_streamTask = nullptr;
    int32_t m_culled = 0;
    SndSoundEnvironment m_env{};
    CSndCategory* m_category = nullptr;
    double m_nextOcclusionTest = 0;  // s; 0 before the first test
    float m_occlusionTarget = 1.0f;
    uint32_t m_resetRound = 0;  // the teardown that last reset its script
};

// A new sound on entry (SndCachePlay): in the play queue, not started.
CSoundImp* SndSoundCreate(CSndCache* entry, CSoundHandle* handle, const SndInfo& info,
                          uint32_t flags);

// The handle record of an HSound; null for 0 or a closed handle. An id the
// engine never gave out is the assertion "handle".
CSoundHandle* SndHandleFind(HSound sound);
// The live sound of a handle, or null.
CSoundImp* SndHandleSound(HSound sound);
// Every play takes the next play number, with or without a handle, so
// handles count the plays.
HSound SndHandleTakeId();
// The last play number taken (0 before the first play).
HSound SndHandleLastId();
// A handle record for the play number.
CSoundHandle* SndHandleCreate(HSound id);

// Per-update work (SndUpdate).
void SndSoundEndFinished();
void SndSoundStepEnvelopes();
void SndSoundRunSchedule();
void SndSoundRefreshOcclusion();
// The first max sounds of the signalled list, in list order: their
// script's signal value and their own volume. The count taken.
struct SndSignal {
    int32_t value;
    int32_t volume;
};
unsigned SndSoundGetSignals(SndSignal* out, unsigned max);
void SndSoundAllocateVoices();
// Re-applies the final volume of every sound of the type (every type for
// SND_NUM_TYPES).
void SndSoundReapplyType(unsigned type);
// Hands the buffer of every sound in the play queue that has one to a
// fade-out over fadeMs (SndStopAll, before the sounds go).
void SndSoundFadeAll(uint32_t fadeMs);
// Destroys every sound (SndStopAll without fades, SndShutdown).
void SndSoundDestroyAll();
// The teardown before a restart: scripts start over, every other sound goes.
void SndSoundTeardown();
// Counts for SndGetStat: sounds in the play queue, streams with their
// buffer, scheduled scripts.
unsigned SndSoundCountQueued();
unsigned SndSoundCountStreams();
unsigned SndSoundCountScheduled();
// Whether no started one-shot is left.
bool SndSoundCheckListEmpty();
// The handle table at program start (after every sound went).
void SndSoundResetModule();
