// The software mixer (audio.h): systems, sounds, channels, the mix and the
// WAV sink.
//
// State per system, all under its lock: the channel slots (a slot is free
// while it has no sound; its generation grows at every play so old
// handles miss), the listener, the 3-D settings, the output file. A sound
// knows its system and is counted by the channels that play it only
// through their pointer: releasing it stops them first.
//
// Arithmetic: positions are source frames in 32.32 fixed point (a sound
// holds fewer than 2^32 frames, and a step of at most 8 x 44.1 kHz / 1 Hz
// leaves room: no drift, no wrap); byte positions and WAV sizes are 64-bit
// until they are bounded, so nothing wraps.
#include "platform/audio/audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/audio/audiopriv.h"

#include "base/rtl/bytes.h"

// Switches that make calls fail or report made-up hardware. Some, such as failCreate and failLock,
// clear themselves after one refusal; others, such as drivers and loseOutput, stay until they are
// changed.
AudFaults g_audFaults;
AudTrace g_audTrace;

namespace {

std::mutex s_audHookLock;  // guards s_audHooks
AudHooks s_audHooks;

void AudLog(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies the hook out under s_audHookLock and calls it after letting go, so a log function may
// itself set the hooks. It can still run with a system's lock held, as when WriteFile reports a
// full file.
void AudLog(int severity, const char* format, ...) {
    void (*log)(int, const char*);
    {
        std::lock_guard<std::mutex> l(s_audHookLock);
        log = s_audHooks.log;
    }
    if (!log)
        return;
    // Longer messages are cut at 511 characters; vsnprintf still ends them with a zero.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(severity, text);
}

}  // namespace

// The struct is copied, so the caller's need not outlive the call. Null clears the hooks.
void AudSetHooks(const AudHooks* hooks) {
    std::lock_guard<std::mutex> l(s_audHookLock);
    s_audHooks = hooks ? *hooks : AudHooks{};
}

void AudTraceCall(const char* call, int64_t arg) {
    if (!g_audTrace.on)
        return;
    AudGuard guard(g_audTrace.lock);
    g_audTrace.calls.push_back({call, arg});
}

namespace {

// 12 bytes of RIFF and WAVE tags, 24 of the format chunk and 8 that open the data chunk.
constexpr uint32_t AUD_WAV_HEADER_BYTES = 44;
// The RIFF size field is 32 bits: stop a whole block short of it.
constexpr uint64_t AUD_WAV_MAX_DATA = 0xFFFFFFFFull - AUD_WAV_HEADER_BYTES - 4096;

// One voice. Its place in AudSystem::slots is the low part of the channel handle, so slots must
// not be moved while handles are in use.
struct AudSlot {
    AudSound* sound = nullptr;
    // Survives the reset in AudPlaySound. A handle has 20 bits for it.
    uint32_t generation = 0;
    uint64_t position = 0;  // source frames, 32.32 fixed point
    float volume = 1, pan = 0, frequency = 0;
    float position3d[3] = {};
    float minDistance = 1, maxDistance = 10000;
    // Jumps back to the start still to come: 0 ends at the end of the samples, a negative value
    // loops without end.
    int loopCount = 0;
    bool paused = false;
};

}  // namespace

struct AudSound {
    // Not owned. Lock, unlock and release reach the system's lock through it, so a sound must not
    // be used once its system is released.
    AudSystem* system;
    uint32_t mode;
    unsigned channels, rate;
    std::vector<int16_t> samples;  // interleaved
    // One region at a time: a second lock is refused until the unlock.
    bool locked;
    // A lock hands out this copy of the region; the unlock writes it back
    // under the system's lock, so the mix never reads bytes being written.
    std::vector<uint8_t> staging;
    // Byte offset in samples at which staging goes back; the copy may wrap to the start.
    uint32_t lockOffset;
};

struct AudSystem {
    // The mixing thread or SDL's callback holds this for a whole block, so long work under it
    // delays the output.
    AudLock lock;
    std::vector<AudSlot> slots;
    // Owned: those still here when the system is released are deleted with it.
    std::vector<AudSound*> sounds;
    bool initialized = false;
    float listener[3] = {}, forward[3] = {0, 1, 0}, up[3] = {0, 0, -1};
    float dopplerScale = 1, distanceFactor = 1, rolloffScale = 1;
    FILE* file = nullptr;
    uint64_t fileData = 0;        // bytes of samples written
    uint64_t lastHeaderData = 0;  // fileData when the sizes were last written
    bool fileFull = false;
    // Interleaved left and right sums of the block being mixed. Kept between mixes to reuse its
    // memory.
    std::vector<float> bus;
    AudSettings settings = {AUD_MAX_CHANNELS, AUD_SPEAKER_STEREO, 0, 1024, 4};
    bool sdlListed = false;  // SDL's audio was started to list drivers
    uint64_t mixedFrames = 0;
    // AUD_SINK_VIRTUAL means that AudSystemStartOutput has not chosen an output yet.
    AudSink sink = AUD_SINK_VIRTUAL;
    SDL_AudioDeviceID sdlDevice = 0;
    // The QvMixer thread: the program's (through the hooks) or our own.
    void* hookThread = nullptr;
    std::thread ownThread;
    std::mutex stopLock;  // guards stopAsked
    std::condition_variable stopWake;
    bool stopAsked = false;  // asks the thread to end
};

namespace {

// Writes the header over the old one with the current sizes, then returns to the end so that the
// next samples are appended. Needs an open file.
void WriteWavHeader(AudSystem* s) {
    uint8_t h[AUD_WAV_HEADER_BYTES];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes: 44 - 8 = 36, plus the samples.
    ByteStoreLe32(h + 4, uint32_t(36 + s->fileData));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    ByteStoreLe32(h + 16, 16);
    ByteStoreLe16(h + 20, 1);
    ByteStoreLe16(h + 22, 2);
    ByteStoreLe32(h + 24, AUD_RATE);
    ByteStoreLe32(h + 28, AUD_RATE * 4);
    ByteStoreLe16(h + 32, 4);
    ByteStoreLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    ByteStoreLe32(h + 40, uint32_t(s->fileData));
    std::fseek(s->file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, s->file);
    std::fseek(s->file, 0, SEEK_END);
    std::fflush(s->file);
    s->lastHeaderData = s->fileData;
}

// The header goes out a last time because WriteFile refreshes it about once a second and the sizes
// in it may lag.
void CloseFile(AudSystem* s) {
    if (!s->file)
        return;
    WriteWavHeader(s);
    std::fclose(s->file);
    s->file = nullptr;
}

// Appends a block of stereo frames, 4 bytes each, as little-endian samples whatever the host's
// order. Called from AudSystemMix with the lock held.
void WriteFile(AudSystem* s, const int16_t* samples, unsigned frames) {
    if (!s->file || s->fileFull)
        return;
    const uint64_t bytes = uint64_t(frames) * 4;
    const uint64_t limit = g_audFaults.wavDataLimit ? g_audFaults.wavDataLimit : AUD_WAV_MAX_DATA;
    // A block that does not fit is dropped whole, and fileFull then keeps out later, smaller
    // blocks that would leave a gap in the sound.
    if (s->fileData + bytes > limit) {
        s->fileFull = true;
        AudLog(2, "Sound output file is full (4 GiB); no more output is written to it");
        WriteWavHeader(s);
        return;
    }
    uint8_t buffer[4096];
    // Counts samples, not frames: the buffer takes 2048 at a time, so 3000 frames go out as 2048,
    // 2048 and 1904.
    for (unsigned done = 0; done < frames * 2;) {
        const unsigned n = std::min(frames * 2 - done, unsigned(sizeof buffer / 2));
        for (unsigned i = 0; i < n; ++i)
            ByteStoreLe16(buffer + 2 * i, uint16_t(samples[done + i]));
        std::fwrite(buffer, 2, n, s->file);
        done += n;
    }
    s->fileData += bytes;
    // AUD_RATE * 4 bytes are one second of sound. Refreshing the sizes that often leaves a
    // readable file, short by about a second at most, if the program dies.
    if (s->fileData - s->lastHeaderData >= uint64_t(AUD_RATE) * 4)
        WriteWavHeader(s);
}

// Turns a handle into its slot, or null when the sound has ended or the slot was played again
// since. The pointer is good only while the caller keeps the lock.
AudSlot* FindSlot(AudSystem* s, AudChannel channel) {
    if (!s->lock.IsHeld()) {  // a caller of ours forgot the lock
        AudLog(0, "Mixer: a channel was looked up without the system's lock");
        std::abort();
    }
    // Undoes the packing of AudPlaySound: handle 12293 is slot 5 (12293 & 0xFFF) at generation 3
    // (12293 >> 12).
    const uint32_t index = channel & 0xFFF;
    if (!channel || index >= s->slots.size())
        return nullptr;
    AudSlot& slot = s->slots[index];
    return slot.sound && slot.generation == (channel >> 12) ? &slot : nullptr;
}

float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Left and right gains of a slot: volume, pan, 3-D distance and side.
void SlotGains(const AudSystem* s, const AudSlot& slot, float* left, float* right) {
    // For a 3-D sound the pan set on the channel is replaced below by the one worked out from its
    // position.
    float gain = slot.volume, pan = slot.pan;
    if (slot.sound->mode & AUD_SOUND_3D) {
        float d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = slot.position3d[i] - s->listener[i];
        const float distance = std::sqrt(Dot(d, d));
        // The floor keeps the division below away from 0 / 0 when the distance and the minimum are
        // both zero.
        const float minD = std::max(slot.minDistance, 1e-6f);
        // Raising the maximum to at least minD keeps the bounds in order, which std::clamp
        // requires.
        const float clamped = std::clamp(distance, minD, std::max(slot.maxDistance, minD));
        // Full gain up to minD, then falling with distance until the maximum, where it stays. With
        // minimum 1 and rolloff 1, distance 4 gives 1 / (1 + 3) = 0.25.
        gain *= minD / (minD + s->rolloffScale * (clamped - minD));
        // Right = up x forward.
        const float* u = s->up;
        const float* f = s->forward;
        // With the default listener, up (0, 0, -1) and forward (0, 1, 0), this gives (1, 0, 0): +x
        // is to the right.
        float r[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2],
                      u[0] * f[1] - u[1] * f[0]};
        const float rl = std::sqrt(Dot(r, r));
        // The cosine of the angle between the sound and the right side, -1 to 1. Dividing by both
        // lengths means the listener's vectors need not be unit length. A sound at the listener's
        // own place is centred.
        pan = distance > 1e-6f && rl > 1e-6f ? Dot(d, r) / (distance * rl) : 0.0f;
    }
    // Maps pan -1..1 to 0..pi/2, so the squares of the two gains add up to the same power. Pan 0
    // gives 0.707 on both sides, -1 gives 1 and 0.
    const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * float(M_PI) / 4;
    *left = gain * std::cos(angle);
    *right = gain * std::sin(angle);
}

// Mixes one slot into the bus; false when it ended. The gains carry the
// sample scale, so the loop only interpolates, scales and adds.
bool MixSlot(const AudSystem* s, AudSlot* slot, float* bus, unsigned frames) {
    const AudSound* sound = slot->sound;
    const unsigned channels = sound->channels;
    // Frames, not samples. An empty sound ends at its first mix, which also keeps the modulo below
    // from dividing by zero.
    const size_t count = sound->samples.size() / channels;
    if (!count)
        return false;
    float left, right;
    SlotGains(s, *slot, &left, &right);
    // Constant power keeps a centred mono sound at full gain on each side;
    // a stereo sound's sides are already apart.
    const float scale = (channels == 2 ? 1.0f : float(M_SQRT2)) / 32768.0f;
    left *= scale;
    right *= scale;
    // Source frames per output frame, in 32.32. A sound at half of AUD_RATE gives 2^31, so it
    // moves on by half a frame and every second output frame is interpolated.
    const uint64_t step = uint64_t(double(slot->frequency) / AUD_RATE * 4294967296.0);
    const uint64_t end = uint64_t(count) << 32;
    const int16_t* data = sound->samples.data();
    const unsigned second = channels - 1;  // the right source: the same sample when mono
    uint64_t position = slot->position;
    for (unsigned i = 0; i < frames; ++i) {
        // Checked before reading, so a sound that runs out on the block's last frame is reported
        // as ended by the next mix.
        if (position >= end) {
            if (slot->loopCount == 0) {
                slot->position = position;
                return false;
            }
            // The modulo keeps the overshoot, so the loop stays in time, and it copes with a step
            // longer than the whole sound.
            position %= end;
            if (slot->loopCount > 0)
                --slot->loopCount;
        }
        const size_t a = size_t(position >> 32);
        const float t = float(uint32_t(position)) * (1.0f / 4294967296.0f);
        // The last frame blends into the first when the sound will loop, which avoids a click at
        // the seam. Otherwise it blends with itself and nothing is read past the end.
        const size_t b = a + 1 < count ? a + 1 : slot->loopCount != 0 ? 0 : a;
        const int16_t* pa = data + a * channels;
        const int16_t* pb = data + b * channels;
        const float l = float(pa[0]) + float(pb[0] - pa[0]) * t;
        const float r = float(pa[second]) + float(pb[second] - pa[second]) * t;
        bus[2 * i] += l * left;
        bus[2 * i + 1] += r * right;
        position += step;
    }
    slot->position = position;
    return true;
}

}  // namespace

// secure_getenv gives null in a program running with raised privileges, so the variable cannot
// choose a file to write there. An empty value counts as unset.
const char* AudOutputFileFromEnvironment() {
    const char* path = secure_getenv("QV_SOUND_FILE");
    return path && *path ? path : nullptr;
}

// The new system has no slots, so AudPlaySound finds no channel until AudSystemInit. Ends with
// AudSystemRelease.
AudSystem* AudSystemCreate() {
    AudTraceCall("AudSystemCreate", int64_t(0));
    if (g_audFaults.failCreate) {
        g_audFaults.failCreate = false;
        return nullptr;
    }
    return new AudSystem;
}

// Ends the output, then the file, then the sounds. The system's lock is not held while waiting for
// the output to end, because a mix in progress needs that lock to finish.
void AudSystemRelease(AudSystem* system) {
    AudTraceCall("AudSystemRelease", int64_t(0));
    if (!system)
        return;
    // Stop the output first: no mix runs while the system goes.
    if (system->sdlDevice) {
        SDL_CloseAudioDevice(system->sdlDevice);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // SDL counts the starts of a subsystem, so the listing of drivers and the open device each
    // give back their own.
    if (system->sdlListed)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    {
        std::lock_guard<std::mutex> l(system->stopLock);
        // Set under stopLock so that the thread cannot miss the wake-up between testing the flag
        // and going to sleep.
        system->stopAsked = true;
    }
    system->stopWake.notify_all();
    if (system->hookThread) {
        void (*join)(void*);
        {
            std::lock_guard<std::mutex> l(s_audHookLock);
            // The hooks in place now do the join, so those that started the thread must still be
            // set.
            join = s_audHooks.joinThread;
        }
        if (join)
            join(system->hookThread);
    }
    if (system->ownThread.joinable())
        system->ownThread.join();
    {
        // This block must end before the delete below, because the guard unlocks a lock that lives
        // inside the system.
        AudGuard guard(system->lock);
        CloseFile(system);
        for (AudSound* sound : system->sounds)
            delete sound;
    }
    delete system;
}

namespace {

// Driver 0 is the default output and SDL's devices follow from 1, so three devices make four
// drivers. Takes the lock itself.
int AudCountDrivers(AudSystem* s) {
    if (g_audFaults.drivers)
        return g_audFaults.drivers;
    AudGuard guard(s->lock);
    // SDL's audio must be started before it can list devices. A failed start is tried again at the
    // next call.
    if (!s->sdlListed)
        s->sdlListed = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    const int sdl = s->sdlListed ? SDL_GetNumAudioDevices(0) : 0;
    // SDL returns -1 when it cannot tell the number of devices; that counts as none.
    return 1 + std::max(sdl, 0);
}

}  // namespace

int AudSystemGetNumDrivers(AudSystem* s) {
    AudTraceCall("AudSystemGetNumDrivers", 0);
    return AudCountDrivers(s);
}

bool AudSystemGetDriverName(AudSystem* s, int driver, char* name, unsigned chars) {
    AudTraceCall("AudSystemGetDriverName", int64_t(driver));
    if (!chars || driver < 0 || driver >= AudCountDrivers(s))
        return false;
    if (g_audFaults.drivers && driver) {
        std::snprintf(name, chars, "Test Driver %d", driver);
        return true;
    }
    // SDL numbers its devices from 0, hence driver - 1. It may have no name to give, and the
    // caller then gets an empty string.
    const char* text = driver ? SDL_GetAudioDeviceName(driver - 1, 0) : "Primary Sound Driver";
    std::snprintf(name, chars, "%s", text ? text : "");
    return true;
}

bool AudSystemGetDriverCaps(AudSystem* s, int driver, AudDriverCaps* caps) {
    AudTraceCall("AudSystemGetDriverCaps", int64_t(driver));
    if (driver < 0 || driver >= AudCountDrivers(s))
        return false;
    if (g_audFaults.drivers) {
        *caps = g_audFaults.driverCaps[driver ? 1 : 0];
        return true;
    }
    // Every output takes what the mixer renders.
    *caps = AudDriverCaps{0, int(AUD_RATE), int(AUD_RATE), AUD_SPEAKER_STEREO};
    return true;
}

bool AudSystemSetSoftwareChannels(AudSystem* s, int channels) {
    AudTraceCall("AudSystemSetSoftwareChannels", int64_t(channels));
    AudGuard guard(s->lock);
    // Accepted before AudSystemInit only.
    if (s->initialized || channels <= 0)
        return false;
    s->settings.softwareChannels = channels;
    return true;
}
void AudSystemSetSpeakerMode(AudSystem* s, int mode) {
    AudTraceCall("AudSystemSetSpeakerMode", int64_t(mode));
    AudGuard guard(s->lock);
    s->settings.speakerMode = mode;
}
void AudSystemSetDspBufferSize(AudSystem* s, unsigned blockSamples, unsigned blocks) {
    AudTraceCall("AudSystemSetDspBufferSize", int64_t(blocks));
    AudGuard guard(s->lock);
    s->settings.blockSamples = blockSamples;
    s->settings.blocks = blocks;
}
void AudSystemSetOutputType(AudSystem* s, int type) {
    AudTraceCall("AudSystemSetOutputType", int64_t(type));
    AudGuard guard(s->lock);
    s->settings.outputType = type;
}
void AudSystemGetSettings(AudSystem* s, AudSettings* out) {
    AudTraceCall("AudSystemGetSettings", int64_t(0));
    AudGuard guard(s->lock);
    *out = s->settings;
}

bool AudSystemGetHardwareChannels(AudSystem* s, int* channels2d, int* channels3d, int* total) {
    AudTraceCall("AudSystemGetHardwareChannels", int64_t(0));
    AudGuard guard(s->lock);
    if (!s->initialized)
        return false;
    *channels2d = g_audFaults.hardware2d;
    *channels3d = g_audFaults.hardware3d;
    *total = g_audFaults.hardware2d + g_audFaults.hardware3d;
    return true;
}

// Applies to an opened SDL device: with the mixer thread as the sink there is no device to lose,
// and the answer is false unless the fault switch is set.
bool AudSystemIsOutputLost(AudSystem* s) {
    AudTraceCall("AudSystemIsOutputLost", int64_t(0));
    if (g_audFaults.loseOutput)
        return true;
    AudGuard guard(s->lock);
    return s->sdlDevice && SDL_GetAudioDeviceStatus(s->sdlDevice) == SDL_AUDIO_STOPPED;
}

// Works once per system. A file that cannot be opened is logged but does not fail the call.
bool AudSystemInit(AudSystem* s, unsigned channels, const char* outputPath) {
    AudTraceCall("AudSystemInit", int64_t(channels));
    AudGuard guard(s->lock);
    // A handle has 12 bits for the slot's index, so AUD_MAX_CHANNELS must not go beyond 4096.
    if (g_audFaults.failInit || s->initialized || !channels || channels > AUD_MAX_CHANNELS) {
        g_audFaults.failInit = false;
        return false;
    }
    s->slots.assign(channels, AudSlot{});
    if (outputPath) {
        s->file = std::fopen(outputPath, "wb");
        if (!s->file) {
            AudLog(2, "Sound output file '%s' cannot be written", outputPath);
        } else {
            // Writes sizes of zero at once, so the file is a valid, empty WAV before the first
            // mix.
            WriteWavHeader(s);
        }
    }
    s->initialized = true;
    return true;
}

void AudSystemSet3dSettings(AudSystem* s, float dopplerScale, float distanceFactor,
                            float rolloffScale) {
    AudTraceCall("AudSystemSet3dSettings", int64_t(0));
    AudGuard guard(s->lock);
    s->dopplerScale = dopplerScale;
    s->distanceFactor = distanceFactor;
    // A negative factor would make sounds louder with distance and could bring the divisor in
    // SlotGains to zero.
    s->rolloffScale = std::max(rolloffScale, 0.0f);
}

// Stored as given; SlotGains divides by the lengths. The unnamed argument is not used.
void AudSystemSetListener(AudSystem* s, const float position[3], const float*,
                          const float forward[3], const float up[3]) {
    AudTraceCall("AudSystemSetListener", int64_t(0));
    AudGuard guard(s->lock);
    std::memcpy(s->listener, position, sizeof s->listener);
    std::memcpy(s->forward, forward, sizeof s->forward);
    std::memcpy(s->up, up, sizeof s->up);
}

// The setters change the slots directly and the next mix sees them, so there is nothing to pass on
// here.
void AudSystemUpdate(AudSystem*) {
    AudTraceCall("AudSystemUpdate", int64_t(0));
}

// Renders one block and moves the playing slots on. With a null out the samples go to a local
// buffer, so sounds still advance and end and the file is still written.
void AudSystemMix(AudSystem* s, int16_t* out, unsigned frames) {
    AudGuard guard(s->lock);
    std::vector<int16_t> local;
    if (!out) {
        local.resize(size_t(frames) * 2);
        out = local.data();
    }
    s->bus.assign(size_t(frames) * 2, 0.0f);
    for (AudSlot& slot : s->slots) {
        // A paused slot keeps its position and stays taken.
        if (!slot.sound || slot.paused)
            continue;
        // Clearing the sound frees the slot and makes its handle miss from here on.
        if (!MixSlot(s, &slot, s->bus.data(), frames))
            slot.sound = nullptr;
    }
    for (size_t i = 0; i < s->bus.size(); ++i) {
        // A position that is not a number (from outside) gives silence.
        const float v = s->bus[i] * 32768.0f;
        out[i] = v == v ? int16_t(std::lround(std::clamp(v, -32768.0f, 32767.0f))) : 0;
    }
    WriteFile(s, out, frames);
    s->mixedFrames += frames;
}

namespace {

void AudSdlCallback(void* user, Uint8* stream, int len) {
    // One stereo frame of 16-bit samples is 4 bytes.
    AudSystemMix(static_cast<AudSystem*>(user), reinterpret_cast<int16_t*>(stream),
                 unsigned(len) / 4);
}

// Mixes what the clock says is due, in blocks, until asked to stop.
uint32_t AudMixerThread(void* arg) {
    auto* s = static_cast<AudSystem*>(arg);
    // What is due is counted from this one moment, not from the length of each sleep, so late
    // wake-ups do not add up to drift.
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(s->stopLock);
            // True as soon as a stop is asked for; false after 10 ms, when it is time to mix.
            if (s->stopWake.wait_for(l, std::chrono::milliseconds(10), [s] { return s->stopAsked; }))
                break;
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        const uint64_t due = uint64_t(us) * AUD_RATE / 1000000;
        while (done < due) {
            // At 44.1 kHz a stall of 250 ms leaves 11025 frames due, mixed as 4096, 4096 and 2833.
            // The lock is free between blocks, so other calls get their turn.
            const unsigned n = unsigned(std::min<uint64_t>(due - done, 4096));
            AudSystemMix(s, nullptr, n);
            done += n;
        }
    }
    return 0;
}

}  // namespace

// Tries SDL first and falls back to a thread that mixes by the clock. A second call returns the
// sink already chosen.
AudSink AudSystemStartOutput(AudSystem* s) {
    AudTraceCall("AudSystemStartOutput", int64_t(0));
    if (s->sink != AUD_SINK_VIRTUAL)
        return s->sink;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{}, have{};
        want.freq = AUD_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = AudSdlCallback;
        want.userdata = s;
        // The 0 allows no changes to the format, so SDL converts for the device and the callback
        // always sees 16-bit stereo at AUD_RATE.
        s->sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (s->sdlDevice) {
            s->sink = AUD_SINK_SDL;
            AudLog(0, "Sound output: %s", SDL_GetCurrentAudioDriver());
            // SDL opens devices paused; the callback starts with this.
            SDL_PauseAudioDevice(s->sdlDevice, 0);
            return s->sink;
        }
        AudLog(1, "Sound output: no audio device (%s); %s", SDL_GetError(),
               s->file ? "writing the sound file only" : "sound is not heard");
        // Gives back the start made above, since the release does so only for an open device.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else {
        AudLog(1, "Sound output: no audio (%s); %s", SDL_GetError(),
               s->file ? "writing the sound file only" : "sound is not heard");
    }
    s->sink = AUD_SINK_THREAD;
    AudHooks hooks;
    {
        std::lock_guard<std::mutex> l(s_audHookLock);
        hooks = s_audHooks;
    }
    // Both hooks are needed: a thread that could not be joined might still be mixing while the
    // system is deleted.
    if (hooks.startThread && hooks.joinThread) {
        s->hookThread = hooks.startThread(AudMixerThread, s, u"QvMixer");
    } else {
        s->ownThread = std::thread([s] {
            pthread_setname_np(pthread_self(), "QvMixer");
            AudMixerThread(s);
        });
    }
    return s->sink;
}

AudSink AudSystemGetSink(AudSystem* s) {
    return s->sink;
}

uint64_t AudSystemGetMixedFrames(AudSystem* s) {
    AudGuard guard(s->lock);
    return s->mixedFrames;
}

AudSound* AudSoundCreate(AudSystem* s, uint32_t mode, unsigned channels, unsigned rate,
                         uint32_t bytes, const void* data) {
    AudTraceCall("AudSoundCreate", int64_t(bytes));
    if (g_audFaults.failCreate) {
        g_audFaults.failCreate = false;
        return nullptr;
    }
    // The size must be whole frames: 6 bytes are refused for stereo, whose frame is 4. Zero bytes
    // are accepted and make an empty sound.
    if ((channels != 1 && channels != 2) || !rate || rate > 192000 ||
        bytes > AUD_MAX_SOUND_BYTES || bytes % (2 * channels))
        return nullptr;
    // The samples start as zeros, so a sound created without data is silent until it is filled
    // through a lock.
    auto* sound = new AudSound{s, mode, channels, rate, std::vector<int16_t>(bytes / 2), false, {}, 0};
    if (data)
        for (uint32_t i = 0; i < bytes / 2; ++i)
            sound->samples[i] = int16_t(ByteLoadLe16(static_cast<const uint8_t*>(data) + 2 * i));
    // Taken after the samples are converted, so a large sound does not hold up the mix.
    AudGuard guard(s->lock);
    s->sounds.push_back(sound);
    return sound;
}

// Hands out a region that may run past the end and go on at the start, as in a ring buffer. The
// pointers lead into staging, and what is written there is not heard before AudSoundUnlock.
bool AudSoundLock(AudSound* sound, uint32_t offset, uint32_t bytes, void** ptr1, void** ptr2,
                  uint32_t* bytes1, uint32_t* bytes2) {
    AudTraceCall("AudSoundLock", int64_t(offset));
    AudSystem* s = sound->system;
    AudGuard guard(s->lock);
    const uint32_t size = uint32_t(sound->samples.size() * 2);
    if (g_audFaults.failLock || sound->locked || offset >= size || bytes > size) {
        g_audFaults.failLock = false;
        return false;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(sound->samples.data());
    // For a sound of 1000 bytes, offset 900 and 300 bytes give a first part of 100 and a second of
    // 200 taken from the start.
    const uint32_t first = std::min(bytes, size - offset);
    // Must come before the pointers are handed out, since growing the vector can move it.
    sound->staging.resize(bytes);
    std::memcpy(sound->staging.data(), base + offset, first);
    std::memcpy(sound->staging.data() + first, base, bytes - first);
    sound->lockOffset = offset;
    *ptr1 = sound->staging.data();
    *bytes1 = first;
    if (ptr2)
        *ptr2 = bytes > first ? sound->staging.data() + first : nullptr;
    if (bytes2)
        *bytes2 = bytes - first;
    sound->locked = true;
    return true;
}

void AudSoundUnlock(AudSound* sound) {
    AudTraceCall("AudSoundUnlock", int64_t(0));
    AudGuard guard(sound->system->lock);
    if (!sound->locked)
        return;
    auto* base = reinterpret_cast<uint8_t*>(sound->samples.data());
    const uint32_t size = uint32_t(sound->samples.size() * 2);
    const uint32_t bytes = uint32_t(sound->staging.size());
    // The same split as in the lock; size and offset cannot have changed since. The whole region
    // goes back, whether it was written or not.
    const uint32_t first = std::min(bytes, size - sound->lockOffset);
    std::memcpy(base + sound->lockOffset, sound->staging.data(), first);
    std::memcpy(base, sound->staging.data() + first, bytes - first);
    sound->locked = false;
}

void AudSoundRelease(AudSound* sound) {
    AudTraceCall("AudSoundRelease", int64_t(0));
    if (!sound)
        return;
    AudSystem* s = sound->system;
    AudGuard guard(s->lock);
    // Done under the same guard as the delete, so no mix can meet a slot that points to a deleted
    // sound.
    for (AudSlot& slot : s->slots)
        if (slot.sound == sound)
            slot.sound = nullptr;
    // Without this the system's release would delete the sound a second time.
    std::erase(s->sounds, sound);
    delete sound;
}

// Takes the first free slot and does not push out a playing sound: when all are taken, or before
// AudSystemInit, there is no channel.
AudChannel AudPlaySound(AudSystem* s, AudSound* sound, bool paused) {
    AudTraceCall("AudPlaySound", int64_t(paused));
    AudGuard guard(s->lock);
    for (size_t i = 0; i < s->slots.size(); ++i) {
        AudSlot& slot = s->slots[i];
        if (slot.sound)
            continue;
        // Worked out before the slot is reset. After 0xFFFFF the low 20 bits would be zero, so it
        // restarts at 1; a handle is therefore never 0, the value FindSlot refuses.
        const uint32_t generation = ((slot.generation + 1) & 0xFFFFF) ? slot.generation + 1 : 1;
        slot = AudSlot{};
        slot.sound = sound;
        slot.generation = generation;
        slot.frequency = float(sound->rate);
        slot.loopCount = sound->mode & AUD_SOUND_LOOP ? -1 : 0;
        slot.paused = paused;
        // Slot 5 at generation 3 gives 3 * 4096 + 5 = 12293.
        return AudChannel(generation << 12 | i);
    }
    return AUD_NO_CHANNEL;
}

// Takes the lock for the rest of the calling function and declares slot there, so it cannot be
// wrapped in a block of its own. It returns without a value when the handle misses, so it fits
// void functions only.
#define AUD_WITH_SLOT(s, channel)        \
    AudGuard guard((s)->lock);         \
    AudSlot* slot = FindSlot(s, channel); \
    if (!slot)                           \
        return

void AudChannelSetVolume(AudSystem* s, AudChannel channel, float volume) {
    AudTraceCall("AudChannelSetVolume", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    slot->volume = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;  // NaN: silent
}
void AudChannelSetPan(AudSystem* s, AudChannel channel, float pan) {
    AudTraceCall("AudChannelSetPan", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    slot->pan = pan == pan ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
}
void AudChannelSetFrequency(AudSystem* s, AudChannel channel, float hz) {
    AudTraceCall("AudChannelSetFrequency", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    // The cap bounds the step in MixSlot to 8 source frames. At 0 the position stands still but
    // the slot stays taken.
    slot->frequency = hz > 0.0f ? std::min(hz, 8.0f * AUD_RATE) : 0.0f;  // NaN: stopped
}
void AudChannelSet3dAttributes(AudSystem* s, AudChannel channel, const float position[3]) {
    AudTraceCall("AudChannelSet3dAttributes", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    std::memcpy(slot->position3d, position, sizeof slot->position3d);
}
void AudChannelSet3dMinMaxDistance(AudSystem* s, AudChannel channel, float minDistance,
                                   float maxDistance) {
    AudTraceCall("AudChannelSet3dMinMaxDistance", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    // Stored unchecked; SlotGains brings the two into range when it uses them.
    slot->minDistance = minDistance;
    slot->maxDistance = maxDistance;
}
void AudChannelSetLoopCount(AudSystem* s, AudChannel channel, int count) {
    AudTraceCall("AudChannelSetLoopCount", int64_t(count));
    AUD_WITH_SLOT(s, channel);
    // Replaces what AudPlaySound took from the sound's mode. A count of 2 plays the sound three
    // times.
    slot->loopCount = count;
}
bool AudChannelGetPosition(AudSystem* s, AudChannel channel, uint32_t* bytes) {
    AudTraceCall("AudChannelGetPosition", int64_t(channel));
    AudGuard guard(s->lock);
    AudSlot* slot = FindSlot(s, channel);
    if (!slot)
        return false;
    *bytes = uint32_t((slot->position >> 32) * 2 * slot->sound->channels);
    return true;
}
bool AudChannelIsPlaying(AudSystem* s, AudChannel channel) {
    AudTraceCall("AudChannelIsPlaying", int64_t(channel));
    AudGuard guard(s->lock);
    // A paused sound still counts as playing.
    return FindSlot(s, channel) != nullptr;
}
void AudChannelSetPaused(AudSystem* s, AudChannel channel, bool paused) {
    AudTraceCall("AudChannelSetPaused", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    slot->paused = paused;
}
void AudChannelStop(AudSystem* s, AudChannel channel) {
    AudTraceCall("AudChannelStop", int64_t(channel));
    AUD_WITH_SLOT(s, channel);
    // Frees the slot at once; the sound itself stays and can be played again.
    slot->sound = nullptr;
}
