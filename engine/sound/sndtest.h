// The sound engine's read-backs, clock and fault switches for tests (the
// tests link them, the program does not).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/sound/snddevice.h"
#include "engine/sound/sndenv.h"
#include "engine/sound/sndpriv.h"

// What the engine holds, as tests read it.
struct SndState {
    bool initialized;  // a device other than the null device is current
    int appActive;
    void* window;
    unsigned preset;
    unsigned devicePref;
    uint32_t categoryProfile, environmentProfile;  // archive file ids
    unsigned updates;  // SndUpdate calls since the reset
    unsigned plays;    // play calls since the reset, failed ones included
    uint32_t lastPlayFlags;
    float listener[3], listenerFacing[3];
    char16_t lastPlay[8];  // the start of the last file name played
};
const SndState& SndGetState();

// A play as tests read it: what the caller passed, and while its sound
// lives what the sound object holds (its position).
struct SndNullSound {
    char16_t name[64];  // the start of the file name
    uint32_t flags;     // as the caller passed them
    float position[3];
    float value;        // the 3-D distance
    float volume;       // the last own volume set while it lived
    bool live;          // the play's sound object exists
    bool detached;      // the handle was detached from it
    float amplitude;    // what SndGetAmplitude answers while live
    uint32_t stopFadeMs;
    unsigned varCount;  // script values set while it lived
    uint32_t varIds[8];
    float varValues[8];
};
// The record of play number (handle) n; null for one not played.
const SndNullSound* SndTestGetSound(HSound sound);
// Every play since the reset, handle or not, in play order.
const std::vector<SndNullSound>& SndTestGetSounds();
// The next plays make no sound and return 0 while fail is set.
void SndTestSetPlayFails(bool fail);
// The sound ends on its own, as a finished one-shot does.
void SndTestKill(HSound sound);
// What the sound reads as its amplitude from now on, in place of its file's.
void SndTestSetAmplitude(HSound sound, float amplitude);
// The ms by which the sound's file's amplitude was advanced, added up.
uint32_t SndTestGetAmplitudeMs(HSound sound);
// The value set under a key; false when the key holds none.
bool SndTestGetParam(uint32_t key, uint32_t* value);

// Plays reach the engine's cache, which reads and decodes files: a name
// no file answers plays nothing. Tests put sounds under the names they
// play. A silent MP3 of our own, mono or stereo 16-bit at 22050 Hz, of
// exactly durationMs (a trim header cuts its last frame).
std::string SndTestSilentMp3(uint16_t channels, uint32_t durationMs);
// Puts such a sound under name: an archive pseudo path goes into the
// default archive (the test opens one); another name becomes a file in a
// folder of the test support's own, gone at the process's end. The name
// to play it by (the pseudo path itself, or the file's path).
std::u16string SndTestPutSound(const char16_t* name, uint16_t channels = 1, uint32_t durationMs = 60000);
// Puts bytes under name (as SndTestPutSound); the name to play them by.
std::u16string SndTestPutData(const char16_t* name, const std::string& bytes);
// Puts a sound script under name (as SndTestPutSound) whose runs return
// waits[i] (then 0) and signal at the runs whose bit is set in signals.
std::u16string SndTestPutScript(const char16_t* name, std::vector<uint32_t> waits, uint32_t signals);
// Script runs, resets and values since the reset (over all scripts).
struct SndTestScriptCounts {
    unsigned runs, resets, stops;
};
SndTestScriptCounts SndTestGetScriptCounts();
// The sound object of a handle (null when it has none).
class CSoundImp;
CSoundImp* SndTestSoundOf(HSound sound);

// The test executables' main calls these when they are linked: after each
// test the decode thread ends (a test may leave the engine running, and
// another one may wait for the program's named threads to end); after the
// last test the engine stops, before the process's end waits for named
// threads.
void SndTestAfterEach();
void SndTestAtEnd();
// The engine at program start, then started on the mute device with the
// test clock at 0.
void SndTestReset();
// The engine at program start with the test clock, not started.
void SndTestResetStopped();
// The test clock.
void SndTestSetTime(uint32_t ms);
void SndTestAdvance(uint32_t ms);
// Headroom and voice limit as the engine holds them.
float SndTestGetHeadroom();
uint32_t SndTestGetVoiceLimit();

// A device that records its calls by name ("Initialize", "UpdateListener")
// and answers the queries as set; its buffers are the mute device's. The
// decode thread calls it too: while it may run, read the record through
// SndTestRecCount and SndTestRecVolumes.
struct SndRecDevice {
    SndDevice device;
    std::vector<std::string> calls;
    std::vector<int> volumes;  // SetVolume's values in order
    // What SetEnvironment and SetSoundEnvironment were given, in order
    // (game thread only).
    std::vector<SndEnvironment> environments;
    std::vector<std::pair<SndBuffer, SndSoundEnvironment>> soundEnvironments;
    int initResult = 1;
    int lost = 0;
    int channels2d = 0, channels3d = 0, eax = 0, speakerMode = 0;
};
// The recording device, fresh.
SndRecDevice* SndTestRecDevice();
// The calls of that name so far; the volumes set so far.
unsigned SndTestRecCount(const SndRecDevice* rec, const char* name);
std::vector<int> SndTestRecVolumes(const SndRecDevice* rec);
// MemGetStatus reports this much physical memory (MB; 0: the machine's)
// until the next reset.
void SndTestSetPhysicalMemory(uint32_t mb);
// SndGetStat answers values[index] for the statistics 0 to 4 until set
// again (null: the engine's own counts, as after every reset).
inline constexpr unsigned SND_TEST_STATS = 5;
void SndTestSetStats(const uint32_t* values);
// Puts device in the audio-kit or DirectSound slot (null: the null device
// again).
void SndTestSetKitDevice(SndDevice* device);
void SndTestSetDsoundDevice(SndDevice* device);
// What the optional music library reports as its state (MusicDllGetState)
// until it is loaded, unloaded or set again; tests put back 0.
void SndTestSetMusicLibraryState(int32_t state);
// The error report's sections so far (each "*--> title <--*" and its
// text), as every crash report would carry them.
std::string SndTestReportSections();
