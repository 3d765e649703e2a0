// The sound engine's read-backs, clock, recording device and test files
// (sndtest.h).
//
// The plays' records: the tests' links wrap the engine's play, stop,
// detach, script-value and update calls (-Wl,--wrap, engine/CMakeLists),
// so each call is noted here before the engine takes it. The record of
// play n sits at n - 1; whether it lives, and where it is, the sound
// object answers while it exists.
//
// Plays reach the engine's own cache, which reads and decodes the files
// the tests put under their names. The links wrap SndCachePlay (plays that
// fail), SndSoundCreate (each sound meets its entry through a watch that
// marks its record when it goes, and runs registered scripts on doubles)
// and SndDecodePoll (a decode the cache polls is waited for); a play is
// fed until its sound has started, so tests see plays start at once.
#include "engine/sound/sndtest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/sound/sndcache.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/file.h"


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
void __real__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(const char16_t* name,
                                                           CSoundHandle* handle, uint32_t flags,
                                                           const SndInfo* info);
CSoundImp* __real__Z14SndSoundCreateP9CSndCacheP12CSoundHandleRK7SndInfoj(CSndCache* entry, CSoundHandle* handle,
                                                                          const SndInfo& info, uint32_t flags);
CSoundImp* __wrap__Z14SndSoundCreateP9CSndCacheP12CSoundHandleRK7SndInfoj(CSndCache* entry, CSoundHandle* handle,
                                                                          const SndInfo& info, uint32_t flags);
int __real__Z13SndDecodePollPP13SndDecodeTaskPP12SndBufferRecPjP13SndWaveFormat(SndDecodeTask** task, SndBuffer* buffer,
                                                                              uint32_t* bytes, SndWaveFormat* format);
int __wrap__Z13SndDecodePollPP13SndDecodeTaskPP12SndBufferRecPjP13SndWaveFormat(SndDecodeTask** task, SndBuffer* buffer,
                                                                              uint32_t* bytes, SndWaveFormat* format);
void __real__Z12MemGetStatusP9MemStatus(MemStatus* status);
void __wrap__Z12MemGetStatusP9MemStatus(MemStatus* status);
uint32_t __real__Z10SndGetStatj(unsigned index);
uint32_t __wrap__Z10SndGetStatj(unsigned index);
}

namespace {

// ---- The plays' records and the test files ---------------------------------------------

std::u16string SndTestLower(const char16_t* name) {
    std::u16string out;
    for (; *name; ++name)
        out += *name >= u'A' && *name <= u'Z' ? char16_t(*name + 32) : *name;
    return out;
}

struct SndTestScriptFile {
    std::vector<uint32_t> waits;
    uint32_t signals = 0;
};

struct SndTestPlays {
    std::vector<SndNullSound> sounds;
    std::unordered_map<const CSoundImp*, HSound> playOf;  // live sounds' play numbers
    std::map<std::u16string, SndTestScriptFile> scripts;  // by lower-case name
    unsigned updates = 0;
    uint32_t lastPlayFlags = 0;
    char16_t lastPlay[8] = {};
    bool playFails = false;
    SndTestScriptCounts scriptCounts{};
};
SndTestPlays s_sndTest;

SndNullSound* SndTestRecord(HSound play) {
    return play && play <= s_sndTest.sounds.size() ? &s_sndTest.sounds[play - 1] : nullptr;
}

class CSndTestScript final : public CSndScriptContext {
public:
    explicit CSndTestScript(const SndTestScriptFile& file) : m_file(file) {}
    uint32_t Run() override {
        ++s_sndTest.scriptCounts.runs;
        const unsigned run = m_run++;
        m_signal = run < 32 && (m_file.signals >> run & 1);
        return run < m_file.waits.size() ? m_file.waits[run] : 0;
    }
    bool TakeSignal() override { return std::exchange(m_signal, false); }
    int32_t GetSignal() override { return 0; }
    void Stop(uint32_t) override { ++s_sndTest.scriptCounts.stops; }
    void Reset() override {
        ++s_sndTest.scriptCounts.resets;
        m_run = 0;
    }
    void SetPosition(const float*) override {}
    void SetVolume(float) override {}
    void SetValue(uint32_t, float) override {}
    float GetAmplitude() override { return 0.0f; }

private:
    SndTestScriptFile m_file;
    unsigned m_run = 0;
    bool m_signal = false;
};

// What a sound of the tests sees of its cache entry: the engine's own
// entry, every call passed on, watched on the way. Its sound's end marks
// the play's record; an amplitude a test set stands in for the file's;
// a script file registered by the test runs on a script double (the
// entry says whether the file is a script).
class CSndTestWatch final : public CSndCache {
public:
    explicit CSndTestWatch(CSndCache* entry) : m_entry(entry) {}
    void Destroy() override { m_entry->Destroy(); }
    void AddSound(CSoundImp* sound) override { m_entry->AddSound(sound); }
    void RemoveSound(CSoundImp* sound) override {
        const auto it = s_sndTest.playOf.find(sound);
        if (it != s_sndTest.playOf.end()) {
            if (SndNullSound* rec = SndTestRecord(it->second)) {
                std::memcpy(rec->position, sound->Info().position, sizeof rec->position);
                rec->live = false;
            }
            s_sndTest.playOf.erase(it);
        }
        m_entry->RemoveSound(sound);
    }
    void ReleaseStreamBytes() override { m_entry->ReleaseStreamBytes(); }
    const SndWaveFormat& GetFormat() const override { return m_entry->GetFormat(); }
    const char16_t* GetName() const override { return m_entry->GetName(); }
    uint32_t GetFlags() const override { return m_entry->GetFlags(); }
    SndBuffer CreateBuffer() override { return m_entry->CreateBuffer(); }
    SndDecodeTask* CreateStreamTask(CSoundImp* sound) override { return m_entry->CreateStreamTask(sound); }
    bool PollTask(SndDecodeTask** task, SndBuffer* buffer) override { return m_entry->PollTask(task, buffer); }
    void MarkUnusable() override { m_entry->MarkUnusable(); }
    void AddStreamBytes() override { m_entry->AddStreamBytes(); }
    void AdvanceAmplitude(uint32_t ms) override {
        m_amplitudeMs += ms;
        m_entry->AdvanceAmplitude(ms);
    }
    float GetAmplitude() const override { return m_amplitudeSet ? m_amplitude : m_entry->GetAmplitude(); }
    bool HasScript() const override { return m_entry->HasScript(); }
    CSndScriptContext* CreateScriptContext(const CSoundImp* sound) override {
        const auto it = s_sndTest.scripts.find(SndTestLower(GetName()));
        if (it != s_sndTest.scripts.end())
            return new CSndTestScript(it->second);
        return m_entry->CreateScriptContext(sound);
    }
    void CloseTask(SndDecodeTask** task) override { m_entry->CloseTask(task); }

    bool m_amplitudeSet = false;
    float m_amplitude = 0;
    uint32_t m_amplitudeMs = 0;  // the amplitude's advances, added up

private:
    CSndCache* m_entry;
};

// The sound the play under way made (its record's).
CSoundImp* s_sndTestCreated;

// Every sound's watch lives until the next reset: a sound still calls its
// entry while it goes.
std::vector<std::unique_ptr<CSndTestWatch>> s_sndTestWatches;

// The folder of the test files put under disk names (made at the first
// one, removed at the process's end).
class CSndTestFolder {
public:
    CSndTestFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvsnd.XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        ASSERT_TEXT(made, "a folder for the test sounds");
        m_path = tmpl;
    }
    ~CSndTestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // Writes the bytes to the file of that name in the folder; its path.
    std::u16string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        std::u16string wide(path.size() + 1, u'\0');
        wide.resize(OsStrToWide(wide.data(), path.c_str(), unsigned(wide.size())));
        return wide;
    }

private:
    std::string m_path;
};
std::unique_ptr<CSndTestFolder> s_sndTestDir;

// The engine at program start, its sounds and records gone.
void SndTestClear() {
    if (!SndIsNullDevice())
        SndShutdown();
    SndResetModule();
    s_sndTestWatches.clear();
    s_sndTest = SndTestPlays{};
    s_sndTestDir.reset();
}

// Tests may end with sounds playing: the process's end takes them (before
// the engine's pools and the device's lists go, which were made earlier).
void SndTestClearAtExit() {
    static const bool registered = (std::atexit(SndTestClear), true);
    (void)registered;
}

void SndTestResetPlays() {
    SndTestClearAtExit();
    s_sndTestWatches.clear();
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

// No test hears the mixer unless it puts the kit device in its slot: the
// slot holds the null device from the start, as after every reset.
[[maybe_unused]] const bool s_kitSlotSilent = (g_sndDeviceKit = &g_sndDeviceNull, true);

std::atomic<uint32_t> s_testNow{0};  // read by the decode thread's fades
uint32_t s_physicalMb;  // what MemGetStatus reports, 0 the machine's
bool s_statsSet;        // SndGetStat answers s_stats
uint32_t s_stats[SND_TEST_STATS];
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
    [](SndDevice* d, const SndEnvironment* e) {
        Note(d, "SetEnvironment");
        Rec(d)->environments.push_back(*e);
    },
    [](SndDevice* d, SndBuffer, float) { Note(d, "SetPan"); },
    [](SndDevice* d, SndBuffer, const float*) { Note(d, "SetSoundPosition"); },
    [](SndDevice* d, SndBuffer b, const SndSoundEnvironment* e) {
        Note(d, "SetSoundEnvironment");
        Rec(d)->soundEnvironments.emplace_back(b, *e);
    },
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
    s_statsSet = false;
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
    s_testNow.fetch_add(ms);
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

void __wrap__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(const char16_t* name, CSoundHandle* handle,
                                                           uint32_t flags, const SndInfo* info) {
    SndTestClearAtExit();
    if (s_sndTest.playFails)
        return;
    // Without a data archive (tests that open none) an archive file is
    // missing like any other.
    if (ExtractArchiveFileId(name, nullptr) && !FileHasDefaultArchive())
        return;
    s_sndTestCreated = nullptr;
    __real__Z12SndCachePlayPKDsP12CSoundHandlejPK7SndInfo(name, handle, flags, info);
    // The file is read in the background: the cache is fed until the new
    // sound has started (or is culled, or went), as it would be within a
    // few updates.
    CSoundImp* sound = s_sndTestCreated;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sound && s_sndTest.playOf.count(sound) && !sound->GetBuffer() && !sound->GetScriptContext() &&
           !sound->IsCulled() && std::chrono::steady_clock::now() < end) {
        SndCacheFeedPending();
        std::this_thread::yield();
    }
}

CSoundImp* __wrap__Z14SndSoundCreateP9CSndCacheP12CSoundHandleRK7SndInfoj(CSndCache* entry,
                                                                          CSoundHandle* handle,
                                                                          const SndInfo& info,
                                                                          uint32_t flags) {
    auto* watch = s_sndTestWatches.emplace_back(std::make_unique<CSndTestWatch>(entry)).get();
    CSoundImp* sound =
        __real__Z14SndSoundCreateP9CSndCacheP12CSoundHandleRK7SndInfoj(watch, handle, info, flags);
    const HSound play = handle ? handle->m_id : SndHandleLastId();
    if (SndNullSound* rec = SndTestRecord(play)) {
        rec->live = true;
        s_sndTest.playOf[sound] = play;
        s_sndTestCreated = sound;
    }
    return sound;
}

// A decode the cache polls is waited for: plays start as they would once
// the thread has decoded their file, whatever the machine's load.
int __wrap__Z13SndDecodePollPP13SndDecodeTaskPP12SndBufferRecPjP13SndWaveFormat(
    SndDecodeTask** task, SndBuffer* buffer, uint32_t* bytes, SndWaveFormat* format) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int done =
            __real__Z13SndDecodePollPP13SndDecodeTaskPP12SndBufferRecPjP13SndWaveFormat(task, buffer, bytes, format);
        if (done || std::chrono::steady_clock::now() > end)
            return done;
        std::this_thread::yield();
    }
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

namespace {

CSndTestWatch* SndTestWatchOf(HSound sound) {
    const CSoundImp* s = SndTestSoundOf(sound);
    return s ? static_cast<CSndTestWatch*>(s->Entry()) : nullptr;
}

void SndTestPut(uint32_t fileId, const std::string& bytes) {
    // The test opens a default archive first.
    ASSERT_TEXT(FileHasDefaultArchive(), "an archive for the test's sounds");
    HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_WRITE, nullptr);
    ASSERT_TEXT(file, "the test's archive takes the sound");
    FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
    HandleClose(file);
}

// Puts the bytes under the name; the name to play them by.
std::u16string SndTestPutFile(const char16_t* name, const std::string& bytes) {
    if (const uint32_t id = ExtractArchiveFileId(name, nullptr)) {
        SndTestPut(id, bytes);
        return name;
    }
    if (!s_sndTestDir)
        s_sndTestDir = std::make_unique<CSndTestFolder>();
    std::string file;
    for (const char16_t* c = name; *c; ++c)
        file += *c < 0x80 && *c != '/' ? char(*c) : '_';
    return s_sndTestDir->Write(file, bytes);
}

}  // namespace

void SndTestSetAmplitude(HSound sound, float amplitude) {
    if (CSndTestWatch* w = SndTestWatchOf(sound)) {
        w->m_amplitudeSet = true;
        w->m_amplitude = amplitude;
    }
}

uint32_t SndTestGetAmplitudeMs(HSound sound) {
    const CSndTestWatch* w = SndTestWatchOf(sound);
    return w ? w->m_amplitudeMs : 0;
}

std::string SndTestSilentMp3(uint16_t channels, uint32_t ms) {
    // MPEG-2 layer III, 8 kbit/s, 22050 Hz: 26-byte frames of 576 samples
    // whose side information is all zero (no main data: silence).
    const uint64_t samples = uint64_t(ms) * 22050 / 1000;
    const uint64_t frames = std::max<uint64_t>(1, (samples + 575) / 576);
    const uint32_t cut = uint32_t((frames * 576 - samples) * channels);
    std::string out = "AMP";
    for (const uint32_t v : {0u, cut})
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i) & 0xFF);
    std::string frame(26, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xF3);
    frame[2] = char(0x10);
    frame[3] = char(channels == 1 ? 0xC0 : 0x00);
    out.reserve(out.size() + frames * frame.size());
    for (uint64_t i = 0; i < frames; ++i)
        out += frame;
    return out;
}

std::u16string SndTestPutData(const char16_t* name, const std::string& bytes) {
    return SndTestPutFile(name, bytes);
}

std::u16string SndTestPutSound(const char16_t* name, uint16_t channels, uint32_t durationMs) {
    return SndTestPutFile(name, SndTestSilentMp3(channels, durationMs));
}

std::u16string SndTestPutScript(const char16_t* name, std::vector<uint32_t> waits, uint32_t signals) {
    // A chunk container of type 8 without chunks: the cache takes it for a
    // script.
    const std::string file = std::string("fftk") + char(8);
    const std::u16string path = SndTestPutFile(name, file);
    SndTestScriptFile& f = s_sndTest.scripts[SndTestLower(path.c_str())];
    f.waits = std::move(waits);
    f.signals = signals;
    return path;
}

SndTestScriptCounts SndTestGetScriptCounts() {
    return s_sndTest.scriptCounts;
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

void SndTestSetStats(const uint32_t* values) {
    s_statsSet = values != nullptr;
    if (values)
        std::copy(values, values + SND_TEST_STATS, s_stats);
}

uint32_t __wrap__Z10SndGetStatj(unsigned index) {
    if (s_statsSet && index < SND_TEST_STATS)
        return s_stats[index];
    return __real__Z10SndGetStatj(index);
}

void SndTestAfterEach() {
    SndDecodeThreadStop();
}

void SndTestAtEnd() {
    SndTestClear();
}

namespace sndmusiclib {
extern std::atomic<int32_t> s_state;
}  // namespace sndmusiclib

void SndTestSetMusicLibraryState(int32_t state) {
    sndmusiclib::s_state.store(state);
}

std::string SndTestReportSections() {
    ErrReport* report = ErrReportCreate();
    if (!report)
        return std::string();
    ErrReportAppendSections(report);
    std::string text(report->text, report->used);
    ErrReportRelease(report);
    return text;
}
