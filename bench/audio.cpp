// The software mixer: 64 looping voices, each resampled at its own rate
// (mono 22.05 kHz sounds at pitches around 1), 10 s of 44.1 kHz output
// rendered on the virtual clock in 1024-frame blocks; beside it OpenAL
// Soft's loopback device rendering the same 64 sources the same way (a
// point of comparison, linked here only). Run with
// --benchmark_enable_random_interleaving --benchmark_repetitions=9 to
// alternate them and compare medians.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/audio.h"

namespace {

// Each benchmark sets up its voices before the timing loop, so only mixing is timed, and each
// iteration carries on from where the last left the looping voices. Both use the same tone, pitch
// steps, gain and block size, and count output frames as items, so their rates compare directly.
// Each tears down its own objects after the loop, and the two share only these constants.
constexpr int kVoices = 64;
constexpr unsigned kBlock = 1024;

void BM_Mix64Voices10s(benchmark::State& state) {
    AudSystem* s = AudSystemCreate();
    AudSystemInit(s, kVoices, nullptr);
    // One second at 22,050 Hz holds exactly 440 cycles, so the loop joins without a click.
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 22050));
    std::vector<AudSound*> sounds;
    for (int v = 0; v < kVoices; ++v) {
        // Odd voices are 3D and even ones are not, so both kinds are mixed. The size is in bytes:
        // 22,050 samples make 44,100.
        AudSound* sound = AudSoundCreate(s, AUD_SOUND_LOOP | (v % 2 ? AUD_SOUND_3D : 0u), 1,
                                         22050, uint32_t(tone.size() * 2), tone.data());
        const AudChannel ch = AudPlaySound(s, sound, false);
        // Voice 0 plays at 16,537.5 Hz and voice 63 at 1.38 times the base, 30,429 Hz.
        AudChannelSetFrequency(s, ch, 22050.0f * (0.75f + 0.01f * float(v)));
        AudChannelSetVolume(s, ch, 0.1f);
        // Pan steps by a quarter from -1 (v % 9 = 0) through 0 (4) to 1 (8).
        AudChannelSetPan(s, ch, float(v % 9) / 4 - 1);
        const float at[3] = {float(v * 10), 100, 0};
        AudChannelSet3dAttributes(s, ch, at);
        sounds.push_back(sound);
    }
    // Two interleaved channels per frame, while the mix call counts frames.
    std::vector<int16_t> out(2 * kBlock);
    for (auto _ : state) {
        // 441,000 frames is not a multiple of 1024, so 431 blocks run and render 441,344; the item
        // count keeps the nominal figure.
        for (unsigned done = 0; done < 10 * AUD_RATE; done += kBlock)
            AudSystemMix(s, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10 * AUD_RATE);
    for (AudSound* sound : sounds)
        AudSoundRelease(sound);
    AudSystemRelease(s);
}
BENCHMARK(BM_Mix64Voices10s)->Unit(benchmark::kMillisecond);

void BM_OpenAlLoopback64Voices10s(benchmark::State& state) {
    // The loopback calls are extensions, so they are looked up at run time and may be null.
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
    if (!device || !render) {
        state.SkipWithError("no OpenAL loopback device");
        return;
    }
    // The attribute list is key and value pairs ended by a zero.
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                            ALC_SHORT_SOFT, ALC_FREQUENCY, int(AUD_RATE), 0};
    ALCcontext* context = alcCreateContext(device, attrs);
    alcMakeContextCurrent(context);
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 22050));
    ALuint buffer = 0, sources[kVoices];
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), ALsizei(tone.size() * 2), 22050);
    alGenSources(kVoices, sources);
    for (int v = 0; v < kVoices; ++v) {
        alSourcei(sources[v], AL_BUFFER, ALint(buffer));
        alSourcei(sources[v], AL_LOOPING, AL_TRUE);
        alSourcef(sources[v], AL_PITCH, 0.75f + 0.01f * float(v));
        alSourcef(sources[v], AL_GAIN, 0.1f);
        // OpenAL positions mono sources, so here all 64 are spatialised.
        alSource3f(sources[v], AL_POSITION, float(v * 10), 100, 0);
        alSourcePlay(sources[v]);
    }
    std::vector<int16_t> out(2 * kBlock);
    for (auto _ : state) {
        for (unsigned done = 0; done < 10 * AUD_RATE; done += kBlock)
            render(device, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10 * AUD_RATE);
    // Sources go first, since OpenAL refuses to delete a buffer still attached to one; likewise
    // the context must be released and destroyed before its device closes.
    alDeleteSources(kVoices, sources);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
BENCHMARK(BM_OpenAlLoopback64Voices10s)->Unit(benchmark::kMillisecond);

}  // namespace
