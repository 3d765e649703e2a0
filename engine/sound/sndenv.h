// Rooms and walls: the room's reverberation blended from the environment
// presets that script sounds in the world announce by signalling, and each
// 3-D sound's occlusion by the map's line of sight to the listener. Both
// reach the device (SetEnvironment, SetSoundEnvironment) only while
// environments are enabled.
#pragma once

#include <cstdint>

// The room's reverberation: the form of the presets, of the current
// environment and of the device's SetEnvironment argument (23 words).
struct SndEnvironment {
    int32_t room, roomHf, roomLf;
    float roomRolloff, decayTime, decayHfRatio, decayLfRatio;
    int32_t reflections;
    float reflectionsDelay, reflectionsPan[3];
    float echoTime, echoDepth, modulationTime, modulationDepth;
    int32_t reverb;
    float reverbDelay, reverbPan[3];
    float diffusion, airAbsorptionHf;
};
static_assert(sizeof(SndEnvironment) == 23 * 4);
inline constexpr unsigned SND_ENV_WORDS = 23;

// Per-sound occlusion and reverb send, handed to SetSoundEnvironment
// (12 words; word 6 is read by no device).
struct SndSoundEnvironment {
    int32_t direct, directHf, room, roomHf;
    float roomRolloff;
    int32_t obstruction;
    float reserved, obstructionLfRatio;
    int32_t occlusion;
    float occlusionLfRatio;
    int32_t exclusion;
    float exclusionLfRatio;
};
static_assert(sizeof(SndSoundEnvironment) == 12 * 4);
inline constexpr unsigned SND_SOUND_ENV_WORDS = 12;

// Signalled script sounds a blend weighs at most.
inline constexpr unsigned SND_ENV_BLEND_SOUNDS = 4;
// Occlusion: the line-of-sight test's flags; the listener's ear above its
// point; sounds nearer than this (squared) are never tested; quality
// presets up to this one never test; tests an update beyond each sound's
// first; a visible share below this occludes; a sound retests after
// 1500 + [0, 500) ms; an occluded sound's target falls from 0.4 to 0.2 at
// this squared distance; the factor moves 0.5 a second at most.
inline constexpr unsigned SND_SIGHT_FLAGS = 0x1C;
inline constexpr float SND_EAR_HEIGHT = 120.0f;
inline constexpr float SND_OCCLUSION_MIN_DISTANCE_SQ = 57600.0f;
inline constexpr unsigned SND_OCCLUSION_MIN_PRESET = 2;
inline constexpr unsigned SND_OCCLUSION_TESTS = 2;
inline constexpr float SND_OCCLUSION_VISIBLE = 0.75f;
inline constexpr uint32_t SND_OCCLUSION_RETEST_MS = 1500, SND_OCCLUSION_RETEST_SPREAD_MS = 500;
inline constexpr float SND_OCCLUSION_NEAR = 0.4f, SND_OCCLUSION_FALLOFF = 0.2f;
inline constexpr float SND_OCCLUSION_FAR_DISTANCE_SQ = 35942400.0f;
inline constexpr float SND_OCCLUSION_RATE = 0.5f;

// The profile's defaults, and each field's limits (the minimums are also
// the silent base of every blend).
extern const SndEnvironment g_sndEnvDefaults, g_sndEnvMinimum, g_sndEnvMaximum;
extern const SndSoundEnvironment g_sndSoundEnvMinimum, g_sndSoundEnvMaximum;

// SndLoadEnvironmentProfile (snd.h) loads the presets: one a section, in
// order, each field held to its limits, after ramping the environment
// level to 1.0 at once.
// The current environment becomes the defaults with the room silent, and
// the device gets it whether or not environments are enabled.
void SndEnvironmentReset();
void SndEnvironmentFree();
// At 3-D update moments: the strongest four signalled script sounds weigh
// their presets by their volume (a signal naming no preset is left out).
void SndEnvironmentBlend();
// Ramps the environment level (0..1) over ms, as a type level ramps.
void SndEnvironmentSetLevel(float level, uint32_t ms);
int32_t SndEnvironmentGetLevel();
// Once an update, before the occlusion refresh: steps the level's ramp and
// starts the update's count of line-of-sight tests afresh.
void SndEnvironmentStep();
void SndSoundEnvironmentInit(SndSoundEnvironment* env);

// Refreshes a sound's record: the reverb send from the effects level, and
// the occlusion factor moving towards the target that line-of-sight tests
// (at most three an update beyond each sound's first, each sound every 1.5
// to 2 s) give. *nextTest is in seconds (0: never tested); a null position
// (a sound without a place in the world) is never tested.
void SndSoundOcclusion(const float* position, int32_t effects, SndSoundEnvironment* env, double* nextTest,
                       float* target);

// The presets loaded, the current environment, the tests of this update.
unsigned SndEnvironmentPresetCount();
const SndEnvironment& SndEnvironmentGetPreset(unsigned index);
const SndEnvironment& SndEnvironmentGetCurrent();
unsigned SndEnvironmentTestCount();

// What the occlusion asks of the map: whether one is loaded, and the line
// of sight between two points (true when a test was made; *visible, 1 going
// in, the share of the segment before the first hit).
extern bool (*g_sndMapLoaded)();
extern bool (*g_sndLineOfSight)(const float from[3], const float to[3], float* visible);

// The module at program start (no presets, the level at full).
void SndEnvironmentResetModule();
