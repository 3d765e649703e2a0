// Sound objects, handles and voice management (sndobject.h).
//
// State (game thread): the handle records by play number and the last
// number taken; the play queue, the script schedule, the check, update,
// loop and signalled lists; the count of streams that hold their buffer;
// the voice allocation's candidate array, kept between 3-D updates.
//
// Lifetime: an object lives from its play until end detection, the release
// of its handle (looping and script sounds), SndStop, the play queue's cap,
// the end of its script, a failed start, or SndStopAll and SndShutdown.
// Destroy takes it out of every collection, so a walk over a collection
// fetches the next member before it may destroy the current one.
#include "engine/sound/sndobject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/sound/sndcache.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/blockpool.h"

namespace {

using SndQueue = CPriQueueDecl<CSoundImp, CPriorityMax, &CSoundImp::m_queueNode>;
using SndSchedule = CPriQueueDecl<CSoundImp, CPriorityTime, &CSoundImp::m_scheduleNode>;
template <CListLink CSoundImp::*M>
using SndList = CListDecl<CSoundImp, M>;

std::unordered_map<HSound, CSoundHandle*> s_sndHandles;  // open records by play number
HSound s_sndLastId;                                     // the last play number taken
CTypedPool<CSoundHandle> s_sndHandlePool;
CTypedPool<CSoundImp> s_sndPool;
SndQueue s_playQueue;                                  // top: the lowest class
SndSchedule s_schedule;                                // script sounds, earliest first
bool s_scheduleRunning;  // SndSoundRunSchedule is under way
SndList<&CSoundImp::m_checkLink> s_checkSnd;           // started one-shots
SndList<&CSoundImp::m_updateLink> s_updateList;        // envelopes, amplitude
SndList<&CSoundImp::m_loopLink> s_loopList;            // looping 3-D sounds
SndList<&CSoundImp::m_signalLink> s_signalled;         // scripts that signalled
unsigned s_streams;                                    // streams holding their buffer

SndDevice* Device() {
    return SndGetDevice();
}

float SndDistanceSq(const float a[3], const float b[3]) {
    float d = 0;
    for (unsigned i = 0; i < 3; ++i)
        d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

void CopyEnvelope(SndEnvelope* to, const SndEnvelope& from) {
    *to = SndEnvelope{nullptr, 0, 0, 32, 0, 0};
    if (!from.count)
        return;
    to->keys = static_cast<SndEnvelopeKey*>(MEMALLOC(from.count * sizeof(SndEnvelopeKey), 0));
    std::memcpy(to->keys, from.keys, from.count * sizeof(SndEnvelopeKey));
    to->capacity = to->count = from.count;
    to->current = std::min(from.current, from.count - 1);
    to->elapsed = from.elapsed;
}

}  // namespace

void SndEnvelopeCopy(SndEnvelope* to, const SndEnvelope& from) {
    CopyEnvelope(to, from);
}

// ---- Envelopes -------------------------------------------------------------------

bool SndEnvelopeAddKey(SndEnvelope* env, SndEnvelopeKey key) {
    if (env->count && key.time < env->keys[env->count - 1].time)
        return false;
    const uint32_t add = !env->count && key.time ? 2 : 1;
    if (env->count + add > SND_ENVELOPE_MAX_KEYS)
        return false;
    if (env->count + add > env->capacity) {
        const uint32_t growth = env->growth ? env->growth : 32;
        const uint32_t capacity = std::min(env->capacity + growth, SND_ENVELOPE_MAX_KEYS);
        env->keys = static_cast<SndEnvelopeKey*>(
            MEMREALLOC(env->keys, capacity * sizeof(SndEnvelopeKey), 0));
        env->capacity = capacity;
    }
    if (add == 2)
        env->keys[env->count++] = SndEnvelopeKey{key.value, 0};
    env->keys[env->count++] = key;
    return true;
}

SndEnvelopeKey SndEnvelopeAdvance(SndEnvelope* env, uint32_t ms, bool isFloat, bool* ended) {
    ASSERT_TEXT(env->count, "m_keys.Count()");
    env->elapsed += ms;
    while (env->current + 1 < env->count && env->keys[env->current + 1].time <= env->elapsed)
        ++env->current;
    const SndEnvelopeKey& a = env->keys[env->current];
    *ended = env->current + 1 >= env->count;
    if (*ended || env->elapsed <= a.time)
        return SndEnvelopeKey{a.value, env->elapsed};
    const SndEnvelopeKey& b = env->keys[env->current + 1];
    const double f = double(env->elapsed - a.time) / double(b.time - a.time);
    SndEnvelopeKey out{{}, env->elapsed};
    if (isFloat)
        out.value.f = float(double(a.value.f) + (double(b.value.f) - double(a.value.f)) * f);
    else
        out.value.i = int32_t(double(a.value.i) + (double(b.value.i) - double(a.value.i)) * f);
    return out;
}

// ---- Handles -----------------------------------------------------------------------

CSoundHandle::~CSoundHandle() {
    ASSERT_TEXT(!m_refCount, "!m_refCount");
}

void CSoundHandle::Release() {
    ASSERT(m_refCount > 0);
    if (--m_refCount)
        return;
    if (CSoundImp* sound = m_sound) {
        m_sound = nullptr;
        sound->Detach();
        if (sound->GetScriptContext() || (sound->Info().flags & SND_FLAG_LOOPING))
            sound->Destroy();
    }
    s_sndHandles.erase(m_id);
    s_sndHandlePool.Delete(this);
}

HSound SndHandleTakeId() {
    if (!++s_sndLastId)
        ++s_sndLastId;  // 0 is no handle
    return s_sndLastId;
}

HSound SndHandleLastId() {
    return s_sndLastId;
}

CSoundHandle* SndHandleCreate(HSound id) {
    CSoundHandle* h = s_sndHandlePool.New();
    h->m_id = id;
    s_sndHandles[id] = h;
    return h;
}

CSoundHandle* SndHandleFind(HSound sound) {
    if (!sound)
        return nullptr;
    const auto it = s_sndHandles.find(sound);
    if (it != s_sndHandles.end())
        return it->second;
    ASSERT_TEXT(sound <= s_sndLastId, "handle");
    return nullptr;  // closed
}

CSoundImp* SndHandleSound(HSound sound) {
    const CSoundHandle* h = SndHandleFind(sound);
    return h ? h->m_sound : nullptr;
}

void SndHandleClose(HSound sound) {
    if (CSoundHandle* h = SndHandleFind(sound))
        h->Release();
}

// ---- Creation and the sound's operations -----------------------------------------

unsigned CSoundImp::PriorityClass(uint32_t flags) {
    const uint32_t type = flags & SND_FLAG_TYPE_MASK;
    if (flags & SND_FLAG_LOOPING)
        return 6;
    if (type == 4)
        return 5;
    if (type == 3)
        return 4;
    if (type == 2)
        return 3;
    if (flags & SND_FLAG_RAISED)
        return 2;
    return type == 1 ? 1 : 0;
}

CSoundImp::CSoundImp(CSndCache* entry, CSoundHandle* handle, const SndInfo& info,
                     uint32_t flags) {
    m_entry = entry;
    m_info = info;
    m_info.flags = flags;
    CopyEnvelope(&m_info.volumeEnvelope, info.volumeEnvelope);
    CopyEnvelope(&m_info.pitchEnvelope, info.pitchEnvelope);
    CopyEnvelope(&m_info.panEnvelope, info.panEnvelope);
    SndSoundEnvironmentInit(&m_env);
    m_handle = handle;
    if (handle)
        handle->m_sound = this;
    entry->AddSound(this);

    if (!(m_info.flags & SND_FLAG_CATEGORY)) {
        m_info.category = SndCategoryGetDefaultId();
        m_info.flags |= SND_FLAG_CATEGORY;
    }
    if (!(m_info.flags & SND_FLAG_VOLUME))
        m_info.envelopeVolume = 0;
    if (m_info.flags & SND_FLAGS_UPDATE) {
        s_updateList.InsertTail(this);
        bool ended;
        if (m_info.flags & SND_FLAG_ENV_PITCH)
            m_info.pitch = SndEnvelopeAdvance(&m_info.pitchEnvelope, 0, true, &ended).value.f;
        if (m_info.flags & SND_FLAG_ENV_PAN)
            m_info.pan = SndEnvelopeAdvance(&m_info.panEnvelope, 0, true, &ended).value.f;
        if (m_info.flags & SND_FLAG_ENV_VOLUME)
            m_info.envelopeVolume =
                SndEnvelopeAdvance(&m_info.volumeEnvelope, 0, false, &ended).value.i;
    }
    m_category = SndCategoryFind(m_info.category);
    if (!(m_info.flags & SND_FLAG_TYPE_MASK))
        m_info.flags |= uint32_t(m_category->GetSoundType());
    m_info.finalVolume = SndComputeFinalVolume(m_info, m_category);
    m_queueNode.m_key = uint32_t(-int32_t(PriorityClass(m_info.flags)) - 1);
    s_playQueue.PriqInsert(this);
}

CSoundImp::~CSoundImp() = default;

void CSoundImp::ApplyFinalVolume(bool force) {
    const int32_t v = SndComputeFinalVolume(m_info, m_category);
    if (v == m_info.finalVolume && !force)
        return;
    m_info.finalVolume = v;
    if (m_buffer)
        Device()->ops->SetVolume(Device(), m_buffer, v);
}

void CSoundImp::RefreshEnvironment() {
    // The reverb send follows the category; a sound with a place in the
    // world is occluded by what stands between it and the listener.
    SndSoundOcclusion((m_info.flags & SND_FLAG_3D) ? m_info.position : nullptr, m_category->GetEffects(), &m_env,
                      &m_nextOcclusionTest, &m_occlusionTarget);
}

bool CSoundImp::InRange(float* distanceSq) const {
    *distanceSq = SndDistanceSq(m_info.position, g_snd.listener);
    if (!(m_info.flags & SND_FLAG_3D))
        return true;
    const float limit = (m_info.flags & SND_FLAG_DISTANCE) && m_info.distance != 0
                            ? g_snd.maxDistanceSq * m_info.distance * m_info.distance
                            : g_snd.maxDefaultDistanceSq;
    return *distanceSq < limit;
}

void CSoundImp::Cull() {
    m_culled = 1;
    m_queueNode.Unlink();
    if (m_buffer && !IsStreamed()) {
        Device()->ops->ReleaseSound(Device(), m_buffer);
        m_buffer = nullptr;
    }
}

void CSoundImp::Revive() {
    if (!m_buffer) {
        m_buffer = m_entry->CreateBuffer();
        // A device out of buffers leaves the sound culled; the next
        // allocation tries again.
        if (!m_buffer)
            return;
    }
    m_culled = 0;
    s_playQueue.PriqInsert(this);
    ApplyFinalVolume(true);
    RefreshEnvironment();
    Device()->ops->SetSoundEnvironment(Device(), m_buffer, &m_env);
    g_snd.update3d = 1;
    Device()->ops->PlaySound(Device(), &m_info, &m_entry->GetFormat(), m_buffer);
}

bool CSoundImp::Start() {
    ASSERT_TEXT(m_category, "m_category");
    m_startTime = m_lastEnvelopeStep = m_lastAmplitude = SndGetNowMs();
    if ((m_info.flags & (SND_FLAG_3D | SND_FLAG_MOVABLE)) && m_entry->GetFormat().channels > 1)
        m_info.flags &= ~(SND_FLAG_3D | SND_FLAG_MOVABLE);
    const bool threeD = (m_info.flags & SND_FLAG_3D) != 0;
    if (threeD && (m_info.flags & SND_FLAG_LOOPING)) {
        s_loopList.InsertTail(this);
        if (!m_context && !m_culled)
            Cull();
        return true;
    }
    float d;
    if (threeD && !IsStreamed() && !InRange(&d))
        return false;
    if (s_playQueue.Count() >= SND_PLAY_QUEUE_MAX) {
        CSoundImp* top = s_playQueue.Root();
        if (PriorityClass(top->m_info.flags) >= PriorityClass(m_info.flags))
            return false;
        top->Destroy();
    }
    if (m_category->GetNumPlaying() >= m_category->GetQuota())
        return false;
    if (!IsStreamed()) {
        ASSERT_TEXT(!m_buffer, "!m_buffer");
        m_buffer = m_entry->CreateBuffer();
        if (!m_buffer)
            return false;
    }
    m_info.flags |= SND_FLAG_COUNTED;
    m_category->IncPlaying();
    if (!(m_info.flags & SND_FLAG_LOOPING))
        s_checkSnd.InsertTail(this);
    m_info.finalVolume = SndComputeFinalVolume(m_info, m_category);
    if (threeD) {
        RefreshEnvironment();
        g_snd.update3d = 1;
    }
    Device()->ops->PlaySound(Device(), &m_info, &m_entry->GetFormat(), m_buffer);
    return true;
}

bool CSoundImp::StartStream() {
    if (!m_streamTask) {
        ASSERT_TEXT(!(m_info.flags & SND_FLAG_STREAMING), "!(m_info.flags & SND_FLAG_STREAMING)");
        m_streamTask = m_entry->CreateStreamTask(this);
        m_info.flags |= SND_FLAG_STREAMING;
        return false;
    }
    SndBuffer buffer = nullptr;
    if (m_buffer || !m_entry->PollTask(&m_streamTask, &buffer))
        return false;
    if (!buffer) {
        m_entry->MarkUnusable();
        return false;
    }
    m_buffer = buffer;
    ++s_streams;
    m_entry->AddStreamBytes();
    return true;
}

bool CSoundImp::StartScript() {
    ASSERT_TEXT(!m_buffer, "!m_buffer");
    ASSERT_TEXT(!m_context, "!m_context");
    // Scripts are downloaded: one that plays scripts (itself, say) must
    // not multiply without end. The scripts it starts first run at the
    // next update, and at most SND_SCRIPT_MAX_SOUNDS run at a time.
    if (s_schedule.Count() >= SND_SCRIPT_MAX_SOUNDS)
        return false;
    m_context = m_entry->CreateScriptContext(this);
    if (!m_context)
        return false;
    m_queueNode.Unlink();
    m_scheduleNode.m_time = SndGetNowMs() + (s_scheduleRunning ? 1 : 0);
    s_schedule.PriqInsert(this);
    return true;
}

bool CSoundImp::IsPlaying() const {
    if (m_culled || m_context)
        return true;
    return m_buffer && Device()->ops->IsSoundPlaying(Device(), m_buffer);
}

void CSoundImp::SetVolume(float volume) {
    m_info.volume = SndVolumeToDevice(volume);
    ApplyFinalVolume(false);
    if (m_context)
        m_context->SetVolume(volume);
}

void CSoundImp::SetPosition(const float position[3]) {
    if (!(m_info.flags & SND_FLAG_MOVABLE))
        return;
    if (SndDistanceSq(position, m_info.position) < g_snd.live.moveThreshold)
        return;
    std::memcpy(m_info.position, position, sizeof m_info.position);
    g_snd.update3d = 1;
    if (m_buffer)
        Device()->ops->SetSoundPosition(Device(), m_buffer, m_info.position);
    if (m_context)
        m_context->SetPosition(m_info.position);
}

void CSoundImp::RefreshTypeVolume(unsigned type) {
    if (type == SND_NUM_TYPES || (m_info.flags & SND_FLAG_TYPE_MASK) == type)
        ApplyFinalVolume(false);
}

void CSoundImp::Detach() {
    if (m_handle)
        m_handle->m_sound = nullptr;
    m_handle = nullptr;
}

float CSoundImp::GetAmplitude() const {
    if (m_context)
        return m_context->GetAmplitude();
    return m_entry ? m_entry->GetAmplitude() : 0.0f;
}

void CSoundImp::StopScript(uint32_t fadeMs) {
    if (m_context)
        m_context->Stop(fadeMs);
}

void CSoundImp::Destroy() {
    Detach();
    if (IsStreamed() && m_buffer) {
        m_entry->ReleaseStreamBytes();
        ASSERT(s_streams);
        --s_streams;
    }
    m_entry->RemoveSound(this);
    if (m_buffer)
        Device()->ops->ReleaseSound(Device(), m_buffer);
    m_buffer = nullptr;
    if (m_info.flags & SND_FLAG_COUNTED)
        m_category->DecPlaying();
    delete m_context;
    m_context = nullptr;
    if (m_streamTask)
        m_entry->CloseTask(&m_streamTask);
    SndInfoFreeEnvelopes(&m_info);
    m_queueNode.Unlink();
    m_scheduleNode.Unlink();
    m_checkLink.Unlink();
    m_updateLink.Unlink();
    m_loopLink.Unlink();
    m_signalLink.Unlink();
    s_sndPool.Delete(this);
}

CSoundImp* SndSoundCreate(CSndCache* entry, CSoundHandle* handle, const SndInfo& info,
                          uint32_t flags) {
    return s_sndPool.New(entry, handle, info, flags);
}

// ---- Per-update work -----------------------------------------------------------------

void SndSoundEndFinished() {
    const uint32_t now = SndGetNowMs();
    while (CSoundImp* s = s_checkSnd.Head()) {
        const SndInfo& info = s->Info();
        const bool playing = (info.flags & SND_FLAG_TIMED)
                                 ? now - s->m_startTime < info.duration
                                 : s->IsPlaying();
        if (playing) {
            s_checkSnd.Unlink(s);
            s_checkSnd.InsertTail(s);
            return;
        }
        s->Destroy();
    }
}

void SndSoundStepEnvelopes() {
    const uint32_t now = SndGetNowMs();
    SndDevice* d = Device();
    for (CSoundImp* s = s_updateList.Head(); s;) {
        CSoundImp* next = s_updateList.Next(s);
        SndInfo& info = s->m_info;
        const uint32_t dt = now - s->m_lastEnvelopeStep;
        if (dt >= g_snd.live.stepMs && s->m_buffer) {
            s->m_lastEnvelopeStep = now;
            bool ended;
            if (info.flags & SND_FLAG_ENV_VOLUME) {
                info.envelopeVolume = SndEnvelopeAdvance(&info.volumeEnvelope, dt, false, &ended).value.i;
                s->ApplyFinalVolume(false);
                if (ended)
                    info.flags &= ~SND_FLAG_ENV_VOLUME;
            }
            if (info.flags & SND_FLAG_ENV_PITCH) {
                const float pitch = SndEnvelopeAdvance(&info.pitchEnvelope, dt, true, &ended).value.f;
                if (pitch != info.pitch) {
                    info.pitch = pitch;
                    // A script's key may be anything: the rate stays a rate.
                    const double rate = double(pitch) * s->m_entry->GetFormat().samplesPerSec;
                    d->ops->SetFrequency(d, s->m_buffer,
                                         rate > 0 ? uint32_t(std::min(rate, 4294967295.0)) : 0);
                }
                if (ended)
                    info.flags &= ~SND_FLAG_ENV_PITCH;
            }
            if (info.flags & SND_FLAG_ENV_PAN) {
                const float pan = SndEnvelopeAdvance(&info.panEnvelope, dt, true, &ended).value.f;
                if (pan != info.pan) {
                    info.pan = pan;
                    d->ops->SetPan(d, s->m_buffer, pan);
                }
                if (ended)
                    info.flags &= ~SND_FLAG_ENV_PAN;
            }
        }
        if (!(info.flags & SND_FLAGS_UPDATE))
            s_updateList.Unlink(s);
        if ((info.flags & SND_FLAG_AMPLITUDE) && s->IsPlaying()) {
            s->m_entry->AdvanceAmplitude(std::max(now - s->m_lastAmplitude, 1u));
            s->m_lastAmplitude = now;
        }
        s = next;
    }
}

void SndSoundRunSchedule() {
    const uint32_t now = SndGetNowMs();
    s_scheduleRunning = true;
    while (CSoundImp* s = s_schedule.Root()) {
        if (int32_t(s->m_scheduleNode.m_time - now) > 0)
            break;
        const uint32_t wait = s->m_context->Run();
        if (s->m_context->TakeSignal() && !s->m_signalLink.IsLinked())
            s_signalled.InsertTail(s);
        if (!wait) {
            s->Destroy();
            continue;
        }
        s->m_scheduleNode.Unlink();
        s->m_scheduleNode.m_time = now + wait;
        s_schedule.PriqInsert(s);
    }
    s_scheduleRunning = false;
}

void SndSoundRefreshOcclusion() {
    SndDevice* d = Device();
    for (unsigned i = 0; i < s_playQueue.Count(); ++i) {
        CSoundImp* s = s_playQueue.At(i);
        if (!s->m_buffer)
            continue;
        s->RefreshEnvironment();
        d->ops->SetSoundEnvironment(d, s->m_buffer, &s->m_env);
    }
}

unsigned SndSoundGetSignals(SndSignal* out, unsigned max) {
    unsigned n = 0;
    for (CSoundImp* s = s_signalled.Head(); s && n < max; s = s_signalled.Next(s)) {
        if (s->GetScriptContext())
            out[n++] = SndSignal{s->GetScriptContext()->GetSignal(), s->GetOwnVolume()};
    }
    return n;
}

namespace {

// The allocation deals each category's candidates in order of distance,
// the categories in order of id, so that the nearest get the voices and
// the revivals and culls come in a fixed order. Squared distances are
// never negative (a NaN one is never in range), and the bits of
// non-negative floats order as the floats do: a candidate's order within
// its category is one 64-bit key, the distance's bits above its place in
// the walk, so equal distances keep the loop list's order.
//
// Most allocations change nothing: a category whose voiced sounds already
// are its nearest and whose culled ones are not is passed over without
// sorting, as dealing it would neither revive nor cull.
struct SndVoiceCategory {
    CSndCategory* category;
    uint32_t count, start;
    // The farthest voiced and the nearest culled candidate (sounds with a
    // script take a place but are neither), and how many candidates come
    // up to the one and before the other.
    uint64_t maxVoiced, minCulled;
    uint32_t upToMaxVoiced, beforeMinCulled;
    bool hasVoiced, hasCulled;
};

// Categories counted apart in one allocation; past this many one sort of
// (category id, key) orders them all.
constexpr unsigned kSndVoiceCategories = 64;

// Reused between allocations: the walk's candidates, their categories and
// keys, and the keys ordered by category.
std::vector<CSoundImp*> s_voiceSounds;
std::vector<uint8_t> s_voiceCategoryOf;
std::vector<uint64_t> s_voiceKeys, s_voiceOrdered;
uint64_t s_voiceRound;  // never wraps

void SndVoiceSortKeys(uint64_t* first, uint64_t* last) {
    if (last - first > 16) {
        std::sort(first, last);
        return;
    }
    for (uint64_t* i = first + 1; i < last; ++i) {
        const uint64_t v = *i;
        uint64_t* j = i;
        for (; j > first && v < j[-1]; --j)
            *j = j[-1];
        *j = v;
    }
}

// Revives or culls each candidate of one category by its order.
void SndVoiceDeal(const uint64_t* first, const uint64_t* last, int32_t quota) {
    int32_t count = 0;
    for (const uint64_t* k = first; k < last; ++k) {
        CSoundImp* s = s_voiceSounds[uint32_t(*k)];
        if (count < quota) {
            ++count;
            if (s->m_culled && !s->m_context)
                s->Revive();
        } else if (!s->m_context && !s->m_culled) {
            s->Cull();
        }
    }
}

// The order for more categories than the allocation counts apart.
void SndVoiceDealOneSort() {
    struct Candidate {
        uint32_t id;
        uint64_t key;
        bool operator<(const Candidate& o) const {
            return id != o.id ? id < o.id : key < o.key;
        }
    };
    std::vector<Candidate> all(s_voiceSounds.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = {s_voiceSounds[i]->m_category->m_id, s_voiceKeys[i]};
    std::sort(all.begin(), all.end());
    s_voiceOrdered.resize(all.size());
    for (size_t i = 0, run = 0; i < all.size(); ++i) {
        s_voiceOrdered[i] = all[i].key;
        if (i + 1 == all.size() || all[i + 1].id != all[i].id) {
            SndVoiceDeal(&s_voiceOrdered[run], &s_voiceOrdered[i + 1],
                         s_voiceSounds[uint32_t(all[i].key)]->m_category->GetQuota());
            run = i + 1;
        }
    }
}

}  // namespace

void SndSoundAllocateVoices() {
    s_voiceSounds.clear();
    s_voiceCategoryOf.clear();
    s_voiceKeys.clear();
    ++s_voiceRound;  // every category's slot note is stale
    SndVoiceCategory cats[kSndVoiceCategories];
    unsigned numCats = 0;
    bool oneSort = false;
    // The walk reads the links directly: the list's own stepping is out of
    // line, and this walk is most of the allocation's cost.
    for (CSoundImp* s = s_loopList.Head(); s;) {
        const uintptr_t link = s->m_loopLink.NextNode();
        CSoundImp* next = (link & 1) ? nullptr : reinterpret_cast<CSoundImp*>(link);
        float d;
        if (s->InRange(&d)) {
            s->m_distance = d;
            uint32_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            const uint64_t key = uint64_t(bits) << 32 | s_voiceSounds.size();
            s_voiceKeys.push_back(key);
            s_voiceSounds.push_back(s);
            CSndCategory* category = s->m_category;
            if (category->m_voiceRound != s_voiceRound) {
                category->m_voiceRound = s_voiceRound;
                if (numCats == kSndVoiceCategories) {
                    oneSort = true;
                    category->m_voiceSlot = 0;
                } else {
                    category->m_voiceSlot = numCats;
                    cats[numCats++] = {category, 0, 0, 0, ~uint64_t(0), 0, 0, false, false};
                }
            }
            SndVoiceCategory& c = cats[category->m_voiceSlot];
            ++c.count;
            if (!s->m_context) {
                if (s->m_culled) {
                    c.hasCulled = true;
                    c.minCulled = std::min(c.minCulled, key);
                } else {
                    c.hasVoiced = true;
                    c.maxVoiced = std::max(c.maxVoiced, key);
                }
            }
            s_voiceCategoryOf.push_back(uint8_t(category->m_voiceSlot));
        } else if (!s->m_context && !s->m_culled) {
            s->Cull();
        }
        s = next;
    }
    if (oneSort) {
        SndVoiceDealOneSort();
        return;
    }

    // Which categories' deals would change anything.
    const size_t n = s_voiceKeys.size();
    for (size_t i = 0; i < n; ++i) {
        SndVoiceCategory& c = cats[s_voiceCategoryOf[i]];
        c.upToMaxVoiced += s_voiceKeys[i] <= c.maxVoiced;
        c.beforeMinCulled += s_voiceKeys[i] < c.minCulled;
    }
    bool change = false;
    for (unsigned i = 0; i < numCats; ++i) {
        const SndVoiceCategory& c = cats[i];
        const int64_t quota = c.category->GetQuota();
        if ((c.hasVoiced && c.upToMaxVoiced > quota) ||
            (c.hasCulled && c.beforeMinCulled < quota))
            change = true;
    }
    if (!change)
        return;

    // The categories' runs in order of id.
    uint8_t byId[kSndVoiceCategories];
    for (unsigned i = 0; i < numCats; ++i) {
        unsigned j = i;
        for (; j && cats[byId[j - 1]].category->m_id > cats[i].category->m_id; --j)
            byId[j] = byId[j - 1];
        byId[j] = uint8_t(i);
    }
    uint32_t start = 0, fill[kSndVoiceCategories];
    for (unsigned i = 0; i < numCats; ++i) {
        SndVoiceCategory& c = cats[byId[i]];
        c.start = start;
        fill[byId[i]] = start;
        start += c.count;
    }
    s_voiceOrdered.resize(n);
    uint64_t* ordered = s_voiceOrdered.data();
    for (size_t i = 0; i < n; ++i)
        ordered[fill[s_voiceCategoryOf[i]]++] = s_voiceKeys[i];
    for (unsigned i = 0; i < numCats; ++i) {
        const SndVoiceCategory& c = cats[byId[i]];
        SndVoiceSortKeys(ordered + c.start, ordered + c.start + c.count);
        SndVoiceDeal(ordered + c.start, ordered + c.start + c.count, c.category->GetQuota());
    }
}

void SndSoundReapplyType(unsigned type) {
    for (unsigned i = 0; i < s_playQueue.Count(); ++i)
        s_playQueue.At(i)->RefreshTypeVolume(type);
    for (CSoundImp* s : s_loopList)
        if (s->m_culled)
            s->RefreshTypeVolume(type);
}

void SndSoundDestroyAll() {
    while (CSoundImp* s = s_schedule.Root())
        s->Destroy();
    while (CSoundImp* s = s_playQueue.Root())
        s->Destroy();
    while (CSoundImp* s = s_loopList.Head())
        s->Destroy();
}

void SndSoundFadeAll(uint32_t fadeMs) {
    for (unsigned i = 0; i < s_playQueue.Count(); ++i) {
        CSoundImp* s = s_playQueue.At(i);
        if (!s->IsCulled() && s->GetBuffer())
            SndDecodeFadeOut(s->GetBuffer(), fadeMs, s->GetFinalVolume());
    }
}

void SndSoundTeardown() {
    const uint32_t now = SndGetNowMs();
    // Every time moved to one value first: the heap's order holds.
    for (unsigned i = 0; i < s_schedule.Count(); ++i)
        s_schedule.At(i)->m_scheduleNode.m_time = now;
    // A reset closes the sounds its script holds, which may be scripts
    // of the schedule: each pass looks for one not reset yet afresh.
    static uint32_t s_round;
    ++s_round;
    for (bool again = true; again;) {
        again = false;
        for (unsigned i = 0; i < s_schedule.Count(); ++i) {
            CSoundImp* s = s_schedule.At(i);
            if (s->m_resetRound == s_round)
                continue;
            s->m_resetRound = s_round;
            s->m_context->Reset();
            again = true;
            break;
        }
    }
    while (CSoundImp* s = s_playQueue.Root())
        s->Destroy();
    while (CSoundImp* s = s_loopList.Head())
        s->Destroy();
}

unsigned SndSoundCountQueued() {
    return s_playQueue.Count();
}
unsigned SndSoundCountStreams() {
    return s_streams;
}
unsigned SndSoundCountScheduled() {
    return s_schedule.Count();
}
bool SndSoundCheckListEmpty() {
    return s_checkSnd.IsEmpty();
}

void SndSoundResetModule() {
    SndSoundDestroyAll();
    for (auto& [id, h] : s_sndHandles) {
        h->m_refCount = 0;
        s_sndHandlePool.Delete(h);
    }
    s_sndHandles.clear();
    s_sndLastId = 0;
    s_streams = 0;
    s_scheduleRunning = false;
}
