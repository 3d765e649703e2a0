// The environment presets, the blend of the room's reverberation from the
// signalled script sounds, the environment level and the per-sound
// occlusion records.
#include "engine/sound/sndenv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"
#include "engine/map/map.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"

// Reads room reverberation presets from a profile and keeps the device's reverberation in step
// with the presets that playing script sounds signal. Loading fills a list held here, and the
// blend indexes that list by signalled value, mixes the chosen presets by volume and sends the
// result only when it changed. Separately, each sound's occlusion is worked out from line-of-sight
// tests and moved gradually towards its target, capped by the environment level.
// SndEnvironmentStep advances that level and renews the count of sight tests, so it has to run in
// every update. The records are handled as arrays of 4-byte words, with tables saying which words
// are integers.
const SndEnvironment g_sndEnvDefaults = {
    -1000, -100, 0, 0.0f, 1.49f, 0.83f, 1.0f, -2602, 0.007f, {0, 0, 0},
    0.25f, 0.0f, 0.25f, 0.0f, 200, 0.011f, {1, 0, 0}, 0.0f, -5.0f};
// Besides being the lower limit for presets, this record is the starting point of the blend:
// SndEnvironmentBlend adds each preset's distance from it.
const SndEnvironment g_sndEnvMinimum = {
    -10000, -10000, -10000, 0.0f, 0.1f, 0.1f, 0.1f, -10000, 0.0f, {-1, -1, -1},
    0.075f, 0.0f, 0.04f, 0.0f, -10000, 0.0f, {-1, -1, -1}, 0.0f, -100.0f};
const SndEnvironment g_sndEnvMaximum = {
    0, 0, 0, 10.0f, 20.1f, 2.0f, 2.0f, 1000, 0.3f, {1, 1, 1},
    0.25f, 1.0f, 4.0f, 1.0f, 2000, 1.0f, {1, 1, 1}, 1.0f, 0.0f};
const SndSoundEnvironment g_sndSoundEnvMinimum = {-10000, -10000, -10000, -10000, 0.0f, -10000,
                                                  0.0f,   0.0f,   -10000, 0.0f,   -10000, 0.0f};
const SndSoundEnvironment g_sndSoundEnvMaximum = {1000, 0, 1000, 0, 10.0f, 0, 10.0f, 1.0f, 0, 1.0f, 0, 1.0f};

namespace sndenv {

bool MapLoadedDefault() {
    return MapIsLoaded();
}

// Sets *visible to the unobstructed share of the segment: a hit 10 units along a segment of 40
// gives 0.25. On false, *visible is left untouched, so callers must check the result first. A
// segment of zero length counts as fully visible, which avoids a division by zero.
bool LineOfSightDefault(const float from[3], const float to[3], float* visible) {
    const CVector3 a{from[0], from[1], from[2]}, b{to[0], to[1], to[2]};
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    float distance = length;
    if (!MapTestLineOfSight(a, b, SND_SIGHT_FLAGS, &distance, 0.0f))
        return false;
    // The map gives the distance to the first hit along the segment.
    *visible = length > 0 ? std::clamp(distance / length, 0.0f, 1.0f) : 1.0f;
    return true;
}

// The fields of the record as its profile names them, and which value of
// a three-value key.
struct Field {
    const char16_t* key;
    unsigned index;
};
// Entry i names word i of SndEnvironment, so the order here, in kEnvIntWords and in the struct
// must change together. The three ReflectionsPan entries, for example, fill words 9 to 11 from
// values 0 to 2 of one key.
constexpr Field kFields[SND_ENV_WORDS] = {
    {u"RoomEffect", 0},       {u"RoomEffectHF", 0},      {u"RoomEffectLF", 0},    {u"RoomRolloffFactor", 0},
    {u"DecayTime", 0},        {u"DecayHFRatio", 0},      {u"DecayLFRatio", 0},    {u"Reflections", 0},
    {u"ReflectionsDelay", 0}, {u"ReflectionsPan", 0},    {u"ReflectionsPan", 1},  {u"ReflectionsPan", 2},
    {u"EchoTime", 0},         {u"EchoDepth", 0},         {u"ModulationTime", 0},  {u"ModulationDepth", 0},
    {u"Reverb", 0},           {u"ReverbDelay", 0},       {u"ReverbPan", 0},       {u"ReverbPan", 1},
    {u"ReverbPan", 2},        {u"EnvironmentDiffusion", 0}, {u"AirAbsorptionHF", 0},
};
// Which words of each record are integers.
constexpr bool kEnvIntWords[SND_ENV_WORDS] = {true,  true,  true,  false, false, false, false, true,
                                              false, false, false, false, false, false, false, false,
                                              true,  false, false, false, false, false, false};
constexpr bool kSoundIntWords[SND_SOUND_ENV_WORDS] = {true, true,  true, true,  false, true,
                                                      false, false, true, false, true,  false};

// Word i of a record as a number, and back (an integer word takes the
// number's integer part).
template <typename R>
double Word(const R& r, unsigned i, bool isInt) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t*>(&r) + 4 * i, 4);
    if (isInt)
        return double(int32_t(w));
    float f;
    std::memcpy(&f, &w, 4);
    return double(f);
}
// The number is cut towards zero for an integer word (-99.7 becomes -99) and must fit an int32_t
// before it gets here.
template <typename R>
void SetWord(R* r, unsigned i, bool isInt, double v) {
    uint8_t* at = reinterpret_cast<uint8_t*>(r) + 4 * i;
    if (isInt) {
        const int32_t n = int32_t(v);
        std::memcpy(at, &n, 4);
    } else {
        const float f = float(v);
        std::memcpy(at, &f, 4);
    }
}
template <typename R>
void Limit(R* r, const R& lo, const R& hi, unsigned words, const bool* isInt) {
    for (unsigned i = 0; i < words; ++i) {
        const double v = Word(*r, i, isInt[i]);
        SetWord(r, i, isInt[i], std::clamp(v, Word(lo, i, isInt[i]), Word(hi, i, isInt[i])));
    }
}
bool IsIntField(unsigned i) {
    return kEnvIntWords[i];
}

// A preset from one section: the keys or the defaults, each held to its
// limits (a value outside them, or no number at all, is logged).
SndEnvironment ReadPreset(HProfile profile, const char16_t* section, unsigned number) {
    SndEnvironment r = g_sndEnvDefaults;
    for (unsigned i = 0; i < SND_ENV_WORDS; ++i) {
        const Field& f = kFields[i];
        const bool isInt = IsIntField(i);
        const double def = Word(g_sndEnvDefaults, i, isInt);
        double v = isInt ? double(ProfileGetInt(profile, section, f.key, int(def), f.index))
                         : double(ProfileGetFloat(profile, section, f.key, float(def), f.index));
        const double lo = Word(g_sndEnvMinimum, i, isInt), hi = Word(g_sndEnvMaximum, i, isInt);
        // This test has to come before the range check: a NaN compares false with both limits and
        // would pass as valid. An infinity also takes the default here, not the nearest limit.
        if (!std::isfinite(v)) {
            LogMsg(2, "Sound: Environment %u key %S is not a number", number, f.key);
            v = def;
        } else if (v < lo || v > hi) {
            LogMsg(2, "Sound: Environment %u key %S value %g is outside %g..%g", number, f.key, v, lo, hi);
            v = std::clamp(v, lo, hi);
        }
        SetWord(&r, i, isInt, v);
    }
    return r;
}

struct EnvState {
    std::vector<SndEnvironment> presets;
    SndEnvironment current = g_sndEnvDefaults;
    unsigned tests = 0;  // line-of-sight tests made in this update
};
EnvState s_env;

}  // namespace sndenv

// Both hooks can be replaced; SndEnvironmentResetModule puts the defaults back. A sight hook
// returns true only when it has set *visible.
bool (*g_sndMapLoaded)() = sndenv::MapLoadedDefault;
bool (*g_sndLineOfSight)(const float from[3], const float to[3], float* visible) = sndenv::LineOfSightDefault;

// Sets the environment level to full with no ramp, even when path is null or the load fails. The
// sections are appended to the presets already held; SndEnvironmentFree empties the list. The
// result is 1 when the list holds a preset after a successful load.
int SndLoadEnvironmentProfile(const char16_t* path) {
    using namespace sndenv;
    SndEnvironmentSetLevel(1.0f, 0);
    g_snd.environmentProfile = path ? ExtractArchiveFileId(path, nullptr) : 0;
    if (!path)
        return 0;
    HProfile profile = ProfileCreate();
    // An archive's file needs the archive: a program without one (a tool, a
    // test) cannot load it.
    const bool loadable = path[0] && (!g_snd.environmentProfile || FileHasDefaultArchive());
    if (!loadable || !ProfileLoad(profile, path)) {
        if (g_snd.environmentProfile)
            LogMsg(2, "Sound: Failed to load environment init file %#08x", g_snd.environmentProfile);
        else
            LogMsgW(2, u"Sound: Failed to load environment init file %s", path);
        HandleClose(profile);
        return 0;
    }
    HProfSectionEnum sections = ProfSectionEnumCreate(profile);
    while (const char16_t* section = ProfSectionEnumNext(sections)) {
        // The text before the first section header is no preset unless it
        // holds keys.
        if (!section[0]) {
            HProfKeyEnum keys = ProfKeyEnumCreate(profile, section);
            const bool empty = !ProfKeyEnumNext(keys);
            HandleClose(keys);
            if (empty)
                continue;
        }
        // A preset's position in the list is the number scripts signal, so section order in the
        // profile matters. A skipped empty section takes no number.
        s_env.presets.push_back(ReadPreset(profile, section, unsigned(s_env.presets.size())));
    }
    HandleClose(sections);
    HandleClose(profile);
    return s_env.presets.empty() ? 0 : 1;
}

// Makes the room silent and sends that to the device whatever g_snd.environment says, so a device
// must be set. Storing it as the current record lets the next blend compare against what the
// device was given.
void SndEnvironmentReset() {
    using namespace sndenv;
    s_env.current = g_sndEnvDefaults;
    s_env.current.room = SND_VOLUME_SILENT;
    s_env.current.roomHf = 0;
    s_env.current.roomLf = 0;
    SndDevice* d = g_snd.device;
    d->ops->SetEnvironment(d, &s_env.current);
}

void SndEnvironmentFree() {
    sndenv::s_env.presets.clear();
    sndenv::s_env.presets.shrink_to_fit();
}

// Each signal adds weight * (preset - minimum) to the minimum, with the weight being its volume as
// linear gain. One sound at volume 0 reproduces its preset; at -2000 the weight is 0.1, so a room
// value of -1000 adds 900 to -10000 and gives -9100. Several sounds add up and may pass the
// maximum, hence the limit afterwards.
void SndEnvironmentBlend() {
    using namespace sndenv;
    if (s_env.presets.empty())
        return;
    SndSignal signals[SND_ENV_BLEND_SOUNDS];
    const unsigned count = SndSoundGetSignals(signals, SND_ENV_BLEND_SOUNDS);
    double sum[SND_ENV_WORDS];
    for (unsigned i = 0; i < SND_ENV_WORDS; ++i)
        sum[i] = Word(g_sndEnvMinimum, i, IsIntField(i));
    bool any = false;
    for (unsigned k = 0; k < count; ++k) {
        // The value comes from a downloaded script: one that names no
        // preset leaves its sound out.
        if (signals[k].value < 0 || unsigned(signals[k].value) >= s_env.presets.size())
            continue;
        any = true;
        const SndEnvironment& preset = s_env.presets[unsigned(signals[k].value)];
        const double weight = std::pow(10.0, double(signals[k].volume) / 2000.0);
        for (unsigned i = 0; i < SND_ENV_WORDS; ++i) {
            const double d = weight * (Word(preset, i, IsIntField(i)) - Word(g_sndEnvMinimum, i, IsIntField(i)));
            // Integer words are cut for each sound, not once at the end, so two contributions of
            // 0.6 add nothing.
            sum[i] += IsIntField(i) ? std::trunc(d) : d;
        }
    }
    // Without a usable signal the last environment stays in force; it does not fall back to
    // silence.
    if (!any)
        return;
    SndEnvironment r{};
    for (unsigned i = 0; i < SND_ENV_WORDS; ++i)
        SetWord(&r, i, IsIntField(i), sum[i]);
    Limit(&r, g_sndEnvMinimum, g_sndEnvMaximum, SND_ENV_WORDS, kEnvIntWords);
    if (std::memcmp(&r, &s_env.current, sizeof r) == 0)
        return;
    // The blend is recorded even while g_snd.environment is off; only the device call depends on
    // that switch.
    s_env.current = r;
    if (g_snd.environment) {
        SndDevice* d = g_snd.device;
        d->ops->SetEnvironment(d, &s_env.current);
    }
}

// level is a linear gain from 0 to 1, while the stored level is in hundredths of a decibel. The
// ramp starts from the present level converted to gain (-2000 gives 0.1), so a call during a
// running ramp causes no jump. The level itself moves only when SndEnvironmentStep runs.
void SndEnvironmentSetLevel(float level, uint32_t ms) {
    ASSERT(level >= 0.0f && level <= 1.0f);
    SndTypeLevel& t = g_snd.environmentLevel;
    t.rampStart = g_snd.now;
    t.rampEnd = g_snd.now + ms;
    t.startScale = std::pow(10.0f, float(t.level) / 2000.0f);
    t.targetScale = level;
    t.active = 1;
}

int32_t SndEnvironmentGetLevel() {
    return g_snd.environmentLevel.level;
}

void SndEnvironmentStep() {
    if (g_snd.environmentLevel.active)
        SndStepLevel(&g_snd.environmentLevel, g_snd.now);
    sndenv::s_env.tests = 0;
}

void SndSoundEnvironmentInit(SndSoundEnvironment* env) {
    *env = SndSoundEnvironment{0, 0, 0, 0, 0.0f, 0, 1.5f, 0.25f, 0, 0.25f, 0, 1.0f};
}

// The caller keeps env, *nextTest (in seconds) and *target between calls; *nextTest of 0 means the
// sound was never tested. env->occlusion is both the result and the state of the ramp, since the
// gain in use is read back from it.
void SndSoundOcclusion(const float* position, int32_t effects, SndSoundEnvironment* env, double* nextTest,
                       float* target) {
    using namespace sndenv;
    env->room = env->roomHf = g_snd.environment ? effects : SND_VOLUME_SILENT;
    const float inUse = std::pow(10.0f, float(env->occlusion) / 2000.0f);
    // Taken before a test can change *nextTest. A first test ignores the limit on tests per
    // update, though it still counts, and its result applies at once instead of ramping.
    const bool first = *nextTest == 0;
    const double now = double(g_snd.now) / 1000.0;
    if (now > *nextTest) {
        float g = 1.0f;
        if (position && g_snd.environment && g_sndMapLoaded()) {
            // The listener's ear above its ground point (z points down).
            const float ear[3] = {g_snd.listener[0], g_snd.listener[1], g_snd.listener[2] - SND_EAR_HEIGHT};
            const float dx = position[0] - ear[0], dy = position[1] - ear[1], dz = position[2] - ear[2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > SND_OCCLUSION_MIN_DISTANCE_SQ && g_snd.preset > SND_OCCLUSION_MIN_PRESET &&
                (s_env.tests <= SND_OCCLUSION_TESTS || first)) {
                float visible = 1.0f;
                const bool occluded = g_sndLineOfSight(ear, position, &visible) && visible < SND_OCCLUSION_VISIBLE;
                *nextTest = now + double(SND_OCCLUSION_RETEST_MS + g_snd.random.Next() % SND_OCCLUSION_RETEST_SPREAD_MS) /
                                      1000.0;
                ++s_env.tests;
                if (occluded)
                    g = SND_OCCLUSION_NEAR - SND_OCCLUSION_FALLOFF *
                                                 std::min(std::max(d2 / SND_OCCLUSION_FAR_DISTANCE_SQ, 0.0f), 1.0f);
            }
        }
        *target = g;
    }
    float f = *target;
    if (!first) {
        // The rate is gain per second and elapsed is in milliseconds, so the speed of the change
        // does not depend on the update rate. The min and max below stop the step from
        // overshooting the target.
        const float step = SND_OCCLUSION_RATE * float(g_snd.elapsed) / 1000.0f;
        f = inUse < *target ? std::min(inUse + step, *target) : std::max(inUse - step, *target);
    }
    // The environment level is a ceiling: an unobstructed sound gets no more than it, and a more
    // occluded one keeps its own lower value.
    env->occlusion = std::min(SndVolumeToDevice(f), g_snd.environmentLevel.level);
    Limit(env, g_sndSoundEnvMinimum, g_sndSoundEnvMaximum, SND_SOUND_ENV_WORDS, kSoundIntWords);
}

unsigned SndEnvironmentPresetCount() {
    return unsigned(sndenv::s_env.presets.size());
}
// The reference points into the list, so loading another profile or freeing the presets can
// invalidate it.
const SndEnvironment& SndEnvironmentGetPreset(unsigned index) {
    ASSERT(index < sndenv::s_env.presets.size());
    return sndenv::s_env.presets[index];
}
const SndEnvironment& SndEnvironmentGetCurrent() {
    return sndenv::s_env.current;
}
unsigned SndEnvironmentTestCount() {
    return sndenv::s_env.tests;
}

// Restores this module's own state and hooks only; the device is not told, and the level and
// profile id in g_snd stay as they are.
void SndEnvironmentResetModule() {
    sndenv::s_env = sndenv::EnvState{};
    g_sndMapLoaded = sndenv::MapLoadedDefault;
    g_sndLineOfSight = sndenv::LineOfSightDefault;
}
