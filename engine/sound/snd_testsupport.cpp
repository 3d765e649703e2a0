// The sound engine's read-backs, clock, recording device and cache double
// (sndtest.h).
//
// The plays' records: the tests' links wrap the engine's play, stop,
// detach, script-value and update calls (-Wl,--wrap, engine/CMakeLists),
// so each call is noted here before the engine takes it. The record of
// play n sits at n - 1; whether it lives, and where it is, the sound
// object answers while it exists.
//
// The cache double: the links wrap SndCachePlay, SndCacheFeedPending and
// SndCacheDestroyAll too, so plays reach the entries below, which give
// files the formats and lengths the tests set, run scripted files on
// script doubles and stream files through task doubles.
#include "engine/sound/sndtest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/sound/sndcache.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/memory.h"


// The wrapped functions by their linker names.
extern "C" {
HSound __real__Z7SndPlayPKDsj(const char16_t* fileName, uint32_t flags);
HSound __wrap__Z7SndPlayPKDsj(const char16_t* fileName, uint32_t flags);
HSound __real__Z9SndPlay3dPKDsjPKff(const char16_t* fileName, uint32_t flags,
                                    const float position[3], float distance);
HSound __wrap__Z9SndPlay3dPKDsjPKff(const char16_t* fileName, uint32_t flags,
                                    const float position[3], float distance);
HSound __real__Z11SndPlayInfoPKDsP7SndInfo(const char16_t* fileName, SndInfo* info);
HSound __wrap__Z11SndPlayInfoPKDsP7SndInfo(const char16_t* fileName, SndInfo* info);
void __real__Z7SndStopjj(HSound sound, uint32_t fadeMs);
void __wrap__Z7SndStopjj(HSound sound, uint32_t fadeMs);
void __real__Z9SndDetachj(HSound sound);
void __wrap__Z9SndDetachj(HSound sound);
void __real__Z15SndSetScriptVarjjf(HSound sound, uint32_t variable, float value);
void __wrap__Z15SndSetScriptVarjjf(HSound sound, uint32_t variable, float value);
void __real__Z12SndSetVolumejf(HSound sound, float volume);
void __wrap__Z12SndSetVolumejf(HSound sound, float volume);
void __real__Z9SndUpdatev();
void __wrap__Z9SndUpdatev();
void __wrap__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(const char16_t* name,
                                                           CSoundHandle* handle, uint32_t flags,
                                                           const SndInfo* info);
void __wrap__Z19SndCacheFeedPendingv();
void __real__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(const char16_t* name,
                                                           CSoundHandle* handle, uint32_t flags,
                                                           const SndInfo* info);
void __real__Z19SndCacheFeedPendingv();
void __real__Z18SndCacheDestroyAllv();
void __wrap__Z18SndCacheDestroyAllv();
void __real__Z12MemGetStatusP9MemStatus(MemStatus* status);
void __wrap__Z12MemGetStatusP9MemStatus(MemStatus* status);
}

namespace {

// ---- The cache double -------------------------------------------------------------

struct SndTestFile {
    uint16_t channels = 1;
    uint32_t durationMs = 3600000;
    bool script = false;
    std::vector<uint32_t> waits;
    uint32_t signals = 0;
    bool streamed = false;
    unsigned polls = 0;
    bool streamFails = false;
};

std::u16string SndTestLower(const char16_t* name) {
    std::u16string out;
    for (; *name; ++name)
        out += *name >= u'A' && *name <= u'Z' ? char16_t(*name + 32) : *name;
    return out;
}

struct SndTestPlays {
    std::vector<SndNullSound> sounds;
    std::unordered_map<const CSoundImp*, HSound> playOf;  // live sounds' play numbers
    std::map<std::u16string, SndTestFile> files;          // by lower-case name
    unsigned updates = 0;
    uint32_t lastPlayFlags = 0;
    char16_t lastPlay[8] = {};
    bool playFails = false;
    bool realCache = false;  // plays reach the engine's cache
    SndTestScriptCounts scripts{};
};
SndTestPlays s_sndTest;

SndNullSound* SndTestRecord(HSound play) {
    return play && play <= s_sndTest.sounds.size() ? &s_sndTest.sounds[play - 1] : nullptr;
}

class CSndTestScript final : public CSndScriptContext {
public:
    explicit CSndTestScript(const SndTestFile& file) : m_file(file) {}
    uint32_t Run() override {
        ++s_sndTest.scripts.runs;
        const unsigned run = m_run++;
        m_signal = run < 32 && (m_file.signals >> run & 1);
        return run < m_file.waits.size() ? m_file.waits[run] : 0;
    }
    bool TakeSignal() override { return std::exchange(m_signal, false); }
    void Stop(uint32_t) override { ++s_sndTest.scripts.stops; }
    void Reset() override {
        ++s_sndTest.scripts.resets;
        m_run = 0;
    }
    void SetPosition(const float*) override {}
    void SetVolume(float) override {}
    void SetValue(uint32_t, float) override {}
    float GetAmplitude() override { return 0.0f; }

private:
    SndTestFile m_file;
    unsigned m_run = 0;
    bool m_signal = false;
};

}  // namespace

struct SndDecodeTask {
    unsigned polls;
};

namespace {

class CSndTestEntry final : public CSndCache {
public:
    CSndTestEntry(const char16_t* name, uint32_t flags, const SndTestFile& file)
        : m_name(name), m_flags(flags | (file.streamed ? uint32_t(SND_FLAG_STREAMING) : 0u)), m_file(file) {
        const uint32_t rate = 22050;
        m_format = SndWaveFormat{1,    file.channels, rate, rate * file.channels * 2u,
                                 uint16_t(file.channels * 2u), 16, 0};
        m_bytes = uint32_t(uint64_t(file.durationMs) * m_format.avgBytesPerSec / 1000);
    }
    void Destroy() override {
        if (m_master)
            m_device->ops->ReleaseSound(m_device, m_master);
        delete this;
    }
    void AddSound(CSoundImp*) override { ++m_sounds; }
    void RemoveSound(CSoundImp* sound) override {
        --m_sounds;
        const auto it = s_sndTest.playOf.find(sound);
        if (it == s_sndTest.playOf.end())
            return;
        if (SndNullSound* rec = SndTestRecord(it->second)) {
            std::memcpy(rec->position, sound->Info().position, sizeof rec->position);
            rec->live = false;
        }
        s_sndTest.playOf.erase(it);
    }
    void ReleaseStreamBytes() override {}
    const SndWaveFormat& GetFormat() const override { return m_format; }
    const char16_t* GetName() const override { return m_name.c_str(); }
    uint32_t GetFlags() const override { return m_flags; }
    SndBuffer CreateBuffer() override {
        SndDevice* d = SndGetDevice();
        if (!m_master) {
            m_device = d;
            m_master = d->ops->CreateSound(d, m_flags, &m_format, m_bytes, nullptr);
        }
        return m_master ? d->ops->DuplicateSound(d, m_master) : nullptr;
    }
    SndDecodeTask* CreateStreamTask(CSoundImp*) override { return new SndDecodeTask{0}; }
    bool PollTask(SndDecodeTask** taskRef, SndBuffer* buffer) override {
        SndDecodeTask* task = *taskRef;
        if (++task->polls < m_file.polls)
            return false;
        SndDevice* d = SndGetDevice();
        *buffer = m_file.streamFails ? nullptr
                                     : d->ops->CreateSound(d, m_flags, &m_format, 44100, nullptr);
        return true;
    }
    void MarkUnusable() override { m_usable = false; }
    void AddStreamBytes() override {}
    void AdvanceAmplitude(uint32_t ms) override { m_amplitudeMs += ms; }
    float GetAmplitude() const override { return m_amplitude; }
    bool HasScript() const override { return m_file.script; }
    CSndScriptContext* CreateScriptContext(const CSoundImp*) override {
        return m_file.script ? new CSndTestScript(m_file) : nullptr;
    }
    void CloseTask(SndDecodeTask** task) override {
        delete *task;
        *task = nullptr;
    }

    bool Streamed() const { return m_flags & SND_FLAG_STREAMING; }
    unsigned m_sounds = 0;
    bool m_usable = true;
    float m_amplitude = 0;
    uint32_t m_amplitudeMs = 0;  // the amplitude's advances, added up

private:
    std::u16string m_name;
    uint32_t m_flags;
    SndTestFile m_file;
    SndWaveFormat m_format{};
    uint32_t m_bytes = 0;
    SndBuffer m_master = nullptr;
    SndDevice* m_device = nullptr;  // the master's
};

std::map<std::u16string, CSndTestEntry*> s_sndTestEntries;  // by mode and lower-case name
std::vector<CSoundImp*> s_sndTestWaiting;                  // streams not ready yet

// Starts a sound whose entry's data is ready; false when it waits on.
bool SndTestFeed(CSoundImp* sound) {
    auto* entry = static_cast<CSndTestEntry*>(sound->Entry());
    if (!entry->m_usable) {
        sound->Destroy();
        return true;
    }
    if (entry->HasScript()) {
        if (!sound->StartScript())
            sound->Destroy();
        return true;
    }
    if (entry->Streamed() && !sound->StartStream())
        return false;
    if (!sound->Start())
        sound->Destroy();
    return true;
}

// The engine at program start, its sounds, records and cache gone.
void SndTestClear() {
    if (!SndIsNullDevice())
        SndShutdown();
    SndResetModule();
    for (auto& [key, entry] : s_sndTestEntries)
        entry->Destroy();
    s_sndTestEntries.clear();
    s_sndTestWaiting.clear();
    s_sndTest = SndTestPlays{};
}

// Tests may end with sounds playing: the process's end takes them (before
// the engine's pools and the device's lists go, which were made earlier).
void SndTestClearAtExit() {
    static const bool registered = (std::atexit(SndTestClear), true);
    (void)registered;
}

void SndTestResetPlays() {
    SndTestClearAtExit();
    for (auto& [key, entry] : s_sndTestEntries)
        entry->Destroy();
    s_sndTestEntries.clear();
    s_sndTestWaiting.clear();
    s_sndTest = SndTestPlays{};
}

// Notes a play the engine is about to take; the record's play number is
// the engine's next.
void SndTestNotePlay(const char16_t* fileName, uint32_t callerFlags, const float* position,
                     float distance) {
    s_sndTest.lastPlayFlags = callerFlags;
    if (!fileName)
        return;
    unsigned i = 0;
    for (; i + 1 < std::size(s_sndTest.lastPlay) && fileName[i]; ++i)
        s_sndTest.lastPlay[i] = fileName[i];
    s_sndTest.lastPlay[i] = 0;
    SndNullSound rec{};
    for (i = 0; i + 1 < std::size(rec.name) && fileName[i]; ++i)
        rec.name[i] = fileName[i];
    rec.flags = callerFlags;
    if (position)
        std::memcpy(rec.position, position, sizeof rec.position);
    rec.value = distance;
    rec.volume = 1.0f;
    s_sndTest.sounds.resize(SndHandleLastId());
    s_sndTest.sounds.push_back(rec);
}

// A play while plays fail gives no handle.
HSound SndTestPlayed(HSound sound) {
    if (s_sndTest.playFails && sound) {
        SndHandleClose(sound);
        return 0;
    }
    return sound;
}

SndNullSound* SndTestLiveRecord(HSound sound) {
    SndNullSound* rec = SndTestRecord(sound);
    return rec && rec->live && !rec->detached ? rec : nullptr;
}

uint32_t s_testNow;
uint32_t s_physicalMb;  // what MemGetStatus reports, 0 the machine's
SndState s_testState;
SndRecDevice s_rec;

uint32_t SndTestClock() {
    return s_testNow;
}

SndRecDevice* Rec(SndDevice* d) {
    return reinterpret_cast<SndRecDevice*>(d);
}
SndDevice* Mute() {
    return &g_sndDeviceMute;
}
std::mutex s_recLock;  // the record, between the game and decode threads
void Note(SndDevice* d, const char* name) {
    std::lock_guard<std::mutex> guard(s_recLock);
    Rec(d)->calls.emplace_back(name);
}

const SndDeviceOps s_recOps = {
    [](SndDevice* d, SndBuffer b) { Note(d, "AddRefSound"), Mute()->ops->AddRefSound(Mute(), b); },
    [](SndDevice* d, uint32_t flags, const SndWaveFormat* f, uint32_t bytes, const void* data) {
        Note(d, "CreateSound");
        return Mute()->ops->CreateSound(Mute(), flags, f, bytes, data);
    },
    [](SndDevice* d) { Note(d, "Shutdown"), Mute()->ops->Shutdown(Mute()); },
    [](SndDevice* d, SndBuffer b) {
        Note(d, "DuplicateSound");
        return Mute()->ops->DuplicateSound(Mute(), b);
    },
    [](SndDevice* d) {
        Note(d, "IsDeviceLost");
        std::lock_guard<std::mutex> guard(s_recLock);
        return Rec(d)->lost;
    },
    [](SndDevice* d) { return Note(d, "GetHardwareSoundCount"), 0; },
    [](SndDevice* d) { return Note(d, "GetDeviceName"), "Recording Device"; },
    [](SndDevice* d) { return Note(d, "GetEaxLevel"), Rec(d)->eax; },
    [](SndDevice* d) { return Note(d, "Get2dChannels"), Rec(d)->channels2d; },
    [](SndDevice* d) { return Note(d, "Get3dChannels"), Rec(d)->channels3d; },
    [](SndDevice* d, SndBuffer b, uint32_t* p) {
        Note(d, "GetPlayPosition");
        return Mute()->ops->GetPlayPosition(Mute(), b, p);
    },
    [](SndDevice* d) { return Note(d, "GetSpeakerMode"), Rec(d)->speakerMode; },
    [](SndDevice* d) { return Note(d, "GetVendorName"), "Tests"; },
    [](SndDevice* d) { return Note(d, "Initialize"), Rec(d)->initResult; },
    [](SndDevice* d, SndBuffer b, uint32_t o, uint32_t n, void** p1, uint32_t* n1, void** p2,
       uint32_t* n2) {
        Note(d, "LockRegion");
        return Mute()->ops->LockRegion(Mute(), b, o, n, p1, n1, p2, n2);
    },
    [](SndDevice* d, const SndInfo* i, const SndWaveFormat* f, SndBuffer b) {
        Note(d, "PlaySound"), Mute()->ops->PlaySound(Mute(), i, f, b);
    },
    [](SndDevice* d, SndBuffer b) {
        return Note(d, "IsSoundPlaying"), Mute()->ops->IsSoundPlaying(Mute(), b);
    },
    [](SndDevice* d, SndBuffer b) { Note(d, "ReleaseSound"), Mute()->ops->ReleaseSound(Mute(), b); },
    [](SndDevice* d, int) { Note(d, "SetEaxLevel"); },
    [](SndDevice* d, int) { Note(d, "SetMaxHardwareSounds"); },
    [](SndDevice* d, int) { Note(d, "SetForceStereo"); },
    [](SndDevice* d, float, float, float, float) { Note(d, "SetListenerParams"); },
    [](SndDevice* d) {
        Note(d, "ClearDeviceLost");
        std::lock_guard<std::mutex> guard(s_recLock);
        Rec(d)->lost = 0;
    },
    [](SndDevice* d, SndBuffer b) { Note(d, "EndLoop"), Mute()->ops->EndLoop(Mute(), b); },
    [](SndDevice* d) { Note(d, "Update"); },
    [](SndDevice* d, SndBuffer, uint32_t) { Note(d, "SetFrequency"); },
    [](SndDevice* d, const float* p, const float* f) {
        Note(d, "UpdateListener"), Mute()->ops->UpdateListener(Mute(), p, f);
    },
    [](SndDevice* d, const SndEnvironment*) { Note(d, "SetEnvironment"); },
    [](SndDevice* d, SndBuffer, float) { Note(d, "SetPan"); },
    [](SndDevice* d, SndBuffer, const float*) { Note(d, "SetSoundPosition"); },
    [](SndDevice* d, SndBuffer, const SndSoundEnvironment*) { Note(d, "SetSoundEnvironment"); },
    [](SndDevice* d, SndBuffer, int v) {
        Note(d, "SetVolume");
        std::lock_guard<std::mutex> guard(s_recLock);
        Rec(d)->volumes.push_back(v);
    },
    [](SndDevice* d, SndBuffer b, void* p1, uint32_t n1, void* p2, uint32_t n2) {
        Note(d, "UnlockSound"), Mute()->ops->UnlockSound(Mute(), b, p1, n1, p2, n2);
    },
};

void ResetEngine() {
    if (!SndIsNullDevice())
        SndShutdown();
    SndResetModule();
    SndTestResetPlays();
    g_sndDeviceKit = &g_sndDeviceNull;
    g_sndDeviceDsound = &g_sndDeviceNull;
    s_testNow = 0;
    g_sndClock = SndTestClock;
    s_physicalMb = 0;
}

}  // namespace

const SndState& SndGetState() {
    SndState& st = s_testState;
    st = SndState{};
    st.initialized = !SndIsNullDevice();
    st.window = SndGetWindow();
    st.preset = SndGetPreset();
    st.categoryProfile = SndGetCategoryProfileId();
    st.environmentProfile = SndGetEnvironmentProfileId();
    st.appActive = g_snd.appActive;
    st.devicePref = g_snd.devicePref;
    std::memcpy(st.listener, g_snd.listener, sizeof st.listener);
    std::memcpy(st.listenerFacing, g_snd.facing, sizeof st.listenerFacing);
    st.updates = s_sndTest.updates;
    st.plays = SndHandleLastId();
    st.lastPlayFlags = s_sndTest.lastPlayFlags;
    std::memcpy(st.lastPlay, s_sndTest.lastPlay, sizeof st.lastPlay);
    return st;
}

void SndTestResetStopped() {
    ResetEngine();
}

void SndTestReset() {
    ResetEngine();
    SndSetDevicePref(SND_DEVICE_MUTE);
    SndInitialize(1);
}

void SndTestSetTime(uint32_t ms) {
    s_testNow = ms;
}
void SndTestAdvance(uint32_t ms) {
    s_testNow += ms;
}

float SndTestGetHeadroom() {
    return g_snd.headroom;
}
uint32_t SndTestGetVoiceLimit() {
    return g_snd.voiceLimit;
}

// ---- The wrapped calls ---------------------------------------------------------------

HSound __wrap__Z7SndPlayPKDsj(const char16_t* fileName, uint32_t flags) {
    SndTestNotePlay(fileName, flags, nullptr, 0);
    return SndTestPlayed(__real__Z7SndPlayPKDsj(fileName, flags));
}

HSound __wrap__Z9SndPlay3dPKDsjPKff(const char16_t* fileName, uint32_t flags, const float position[3],
                        float distance) {
    SndTestNotePlay(fileName, flags, position, distance);
    return SndTestPlayed(__real__Z9SndPlay3dPKDsjPKff(fileName, flags, position, distance));
}

HSound __wrap__Z11SndPlayInfoPKDsP7SndInfo(const char16_t* fileName, SndInfo* info) {
    if (info)
        SndTestNotePlay(fileName, info->flags, info->position, info->distance);
    return SndTestPlayed(__real__Z11SndPlayInfoPKDsP7SndInfo(fileName, info));
}

void __wrap__Z7SndStopjj(HSound sound, uint32_t fadeMs) {
    if (SndTestSoundOf(sound))
        if (SndNullSound* rec = SndTestRecord(sound))
            rec->stopFadeMs = fadeMs;
    __real__Z7SndStopjj(sound, fadeMs);
}

void __wrap__Z9SndDetachj(HSound sound) {
    if (SndNullSound* rec = SndTestRecord(sound))
        rec->detached = true;
    __real__Z9SndDetachj(sound);
}

void __wrap__Z15SndSetScriptVarjjf(HSound sound, uint32_t variable, float value) {
    SndNullSound* rec = SndTestLiveRecord(sound);
    if (rec && rec->varCount < std::size(rec->varIds)) {
        rec->varIds[rec->varCount] = variable;
        rec->varValues[rec->varCount++] = value;
    }
    __real__Z15SndSetScriptVarjjf(sound, variable, value);
}

void __wrap__Z12SndSetVolumejf(HSound sound, float volume) {
    if (SndNullSound* rec = SndTestLiveRecord(sound))
        rec->volume = volume;
    __real__Z12SndSetVolumejf(sound, volume);
}

void __wrap__Z9SndUpdatev() {
    ++s_sndTest.updates;
    __real__Z9SndUpdatev();
}

void __wrap__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(const char16_t* name, CSoundHandle* handle, uint32_t flags,
                         const SndInfo* info) {
    SndTestClearAtExit();
    if (s_sndTest.playFails)
        return;
    if (s_sndTest.realCache) {
        __real__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(name, handle, flags, info);
        return;
    }
    const std::u16string lower = SndTestLower(name);
    const std::u16string key = std::u16string(1, char16_t(flags & 0x700)) + lower;
    CSndTestEntry*& entry = s_sndTestEntries[key];
    if (!entry)
        entry = new CSndTestEntry(name, flags, s_sndTest.files[lower]);
    else if ((flags & SND_FLAG_SINGLE) && entry->m_sounds)
        return;
    CSoundImp* sound = SndSoundCreate(entry, handle, *info, flags);
    const HSound play = handle ? handle->m_id : SndHandleLastId();
    if (SndNullSound* rec = SndTestRecord(play)) {
        rec->live = true;
        s_sndTest.playOf[sound] = play;
    }
    if (!SndTestFeed(sound))
        s_sndTestWaiting.push_back(sound);
}

void __wrap__Z19SndCacheFeedPendingv() {
    __real__Z19SndCacheFeedPendingv();
    std::vector<CSoundImp*> waiting;
    waiting.swap(s_sndTestWaiting);
    for (CSoundImp* sound : waiting)
        if (!SndTestFeed(sound))
            s_sndTestWaiting.push_back(sound);
}

void __wrap__Z18SndCacheDestroyAllv() {
    for (auto& [key, entry] : s_sndTestEntries)
        entry->Destroy();
    s_sndTestEntries.clear();
    s_sndTestWaiting.clear();
    __real__Z18SndCacheDestroyAllv();
}

// ---- Read-backs and switches ------------------------------------------------------------

const SndNullSound* SndTestGetSound(HSound sound) {
    SndNullSound* rec = SndTestRecord(sound);
    if (rec && rec->live)
        for (const auto& [s, play] : s_sndTest.playOf)
            if (play == sound)
                std::memcpy(rec->position, s->Info().position, sizeof rec->position);
    return rec;
}

const std::vector<SndNullSound>& SndTestGetSounds() {
    return s_sndTest.sounds;
}

void SndTestSetPlayFails(bool fail) {
    s_sndTest.playFails = fail;
}

CSoundImp* SndTestSoundOf(HSound sound) {
    for (const auto& [s, play] : s_sndTest.playOf)
        if (play == sound)
            return const_cast<CSoundImp*>(s);
    return nullptr;
}

void SndTestKill(HSound sound) {
    if (CSoundImp* s = SndTestSoundOf(sound))
        s->Destroy();
}

void SndTestSetAmplitude(HSound sound, float amplitude) {
    if (CSoundImp* s = SndTestSoundOf(sound))
        static_cast<CSndTestEntry*>(s->Entry())->m_amplitude = amplitude;
}

uint32_t SndTestGetAmplitudeMs(HSound sound) {
    const CSoundImp* s = SndTestSoundOf(sound);
    return s ? static_cast<const CSndTestEntry*>(s->Entry())->m_amplitudeMs : 0;
}

void SndTestSetFile(const char16_t* name, uint16_t channels, uint32_t durationMs) {
    SndTestFile& f = s_sndTest.files[SndTestLower(name)];
    f.channels = channels;
    f.durationMs = durationMs;
}

void SndTestSetScript(const char16_t* name, std::vector<uint32_t> waits, uint32_t signals) {
    SndTestFile& f = s_sndTest.files[SndTestLower(name)];
    f.script = true;
    f.waits = std::move(waits);
    f.signals = signals;
}

void SndTestSetStreamed(const char16_t* name, unsigned polls, bool fails) {
    SndTestFile& f = s_sndTest.files[SndTestLower(name)];
    f.streamed = true;
    f.polls = polls;
    f.streamFails = fails;
}

SndTestScriptCounts SndTestGetScriptCounts() {
    return s_sndTest.scripts;
}

bool SndTestGetParam(uint32_t key, uint32_t* value) {
    const auto it = g_snd.values.find(key);
    if (it == g_snd.values.end())
        return false;
    *value = uint32_t(it->second);
    return true;
}

SndRecDevice* SndTestRecDevice() {
    s_rec.~SndRecDevice();
    new (&s_rec) SndRecDevice;
    s_rec.device.ops = &s_recOps;
    return &s_rec;
}
void SndTestSetKitDevice(SndDevice* device) {
    g_sndDeviceKit = device ? device : &g_sndDeviceNull;
}
void SndTestSetDsoundDevice(SndDevice* device) {
    g_sndDeviceDsound = device ? device : &g_sndDeviceNull;
}

void SndTestUseCache() {
    s_sndTest.realCache = true;
}

unsigned SndTestRecCount(const SndRecDevice* rec, const char* name) {
    std::lock_guard<std::mutex> guard(s_recLock);
    unsigned n = 0;
    for (const std::string& call : rec->calls)
        n += call == name;
    return n;
}

std::vector<int> SndTestRecVolumes(const SndRecDevice* rec) {
    std::lock_guard<std::mutex> guard(s_recLock);
    return rec->volumes;
}

void SndTestSetPhysicalMemory(uint32_t mb) {
    s_physicalMb = mb;
}

void __wrap__Z12MemGetStatusP9MemStatus(MemStatus* status) {
    __real__Z12MemGetStatusP9MemStatus(status);
    if (s_physicalMb)
        status->totalPhys = s_physicalMb;
}

void SndTestAfterEach() {
    SndDecodeThreadStop();
}

void SndTestAtEnd() {
    SndTestClear();
}
