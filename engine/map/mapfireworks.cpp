/*
 * Runs fireworks shows: countdowns create effect objects, effects append particles to four rows,
 * and every update rewrites the rows' vertex sets from those particles. A show is created once,
 * updated with the elapsed time and the view direction, added to a render list through its one
 * model, and destroyed to give back its handles and effects. Within an update the order is firing,
 * ageing, advancing effects, then writing squares, so a particle born in it is drawn at age zero.
 * Shared state is the show's flash light, held by one particle at a time, and a count of live
 * effects across the whole process.
 */
#include "engine/map/mapfireworks.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/random.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtransform.h"
#include "engine/sound/snd.h"

namespace mapfireworks {

constexpr float PI = 3.14159265f;

struct Emitter {
    float a, b;  // interval bounds: a + (b - a) r
};
// Indexed by emitter, and the same index is the kind passed to CreateEffect: 0 glow, 1 ring
// rocket, 2 sphere rocket. The bounds run downwards, so a larger draw gives a shorter interval:
// for glows r = 0.5 gives 5 + (1 - 5) * 0.5 = 3 seconds.
constexpr Emitter EMITTERS[ENV_FIREWORKS_EMITTERS] = {{5.0f, 1.0f}, {3.0f, 0.25f}, {3.0f, 0.5f}};

// Indexed by row. Glows and rings go to row 0, spheres to row 1 and trails to row 2; no effect
// here adds to row 3.
constexpr unsigned ROW_OPS[ENV_FIREWORKS_ROWS] = {4, 4, 7, 4};
constexpr unsigned ROW_SORTS[ENV_FIREWORKS_ROWS] = {10, 10, 9, 10};
constexpr uint32_t LAYER_FLAGS = 482, MATERIAL_FLAGS = 448;

constexpr float GLOW_LIFETIME = 0.6f, GLOW_BIRTH = 250.0f, GLOW_DEATH = 5000.0f;
constexpr float ROCKET_FLIGHT = 1.0f, TRAIL_INTERVAL = 1.0f / 40;
constexpr float TRAIL_LIFETIME = 2.0f, TRAIL_BIRTH = 100.0f, TRAIL_DEATH = 2000.0f;
constexpr uint32_t TRAIL_COLOR = 0x30FFFFFF, WHITE = 0xFFFFFFFF;
constexpr float BURST_LIFETIME = 2.0f, BURST_FADE_IN = 0.1f, BURST_HOLD = 0.3f;
// Both counts include the burst's last particle, which has no size and only carries the flash, so
// 59 and 99 squares are visible.
constexpr unsigned RING_COUNT = 60, SPHERE_COUNT = 100;
constexpr float FLASH_INTENSITY = 2.0f;
// Quads a row can index with 16 bits.
constexpr unsigned MAX_ROW_QUADS = 0x10000 / 4;

constexpr uint32_t PALETTES[2][6] = {
    {0xFF10F7FF, 0xFF0096E9, 0xFF00D3FF, 0xFFEE4500, 0xFFC82900, 0xFFF79E00},
    {0xFF21875A, 0xFF07FFE6, 0xFF4CC83F, 0xFF298906, 0xFF2CB983, 0xFFA36990},
};

// Counts effects of every show in the process, so one busy show can use up the allowance of
// another.
unsigned s_liveEffects;

float Dot(const CVector3& a, const CVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

CVector3 Normalized(const CVector3& v) {
    CVector3 out;
    MathNormalize3(&out, v);
    return out;
}

// Acceleration, age and flash stay zero from the value initialisation, so particles made here fly
// straight at constant speed.
EnvFireworksParticle Particle(const CVector3& position, const CVector3& velocity, float lifetime, float birthSize,
                              float deathSize, uint32_t color, float fadeIn, float hold) {
    EnvFireworksParticle p{};
    p.position = position;
    p.velocity = velocity;
    p.lifetime = lifetime;
    p.birthSize = birthSize;
    p.deathSize = deathSize;
    p.color = color;
    p.fadeIn = fadeIn;
    p.hold = hold;
    return p;
}

// A glow: one flash-lit sphere of light, then done.
class Glow : public EnvFireworksEffect {
public:
    // The elapsed time does not matter: the single particle carries the whole glow, and returning
    // false has the effect deleted in the same update.
    bool Advance(EnvFireworks* show, float) override {
        EnvFireworksAddParticle(show, 0,
                                Particle(EnvFireworksSkyPoint(), {}, GLOW_LIFETIME, GLOW_BIRTH, GLOW_DEATH, WHITE, 0.1f, 0),
                                true);
        return false;
    }
};

// A rocket climbs from the horizon below its target for a second, leaving
// a trail, and bursts there.
class Rocket : public EnvFireworksEffect {
public:
    // The start shares the target's x and y, so the climb is vertical. The sky point is drawn on
    // construction, so a rocket dropped at the live limit has still consumed its random draws.
    Rocket() : m_target(EnvFireworksSkyPoint()), m_start{m_target.x, m_target.y, 0} {}
    bool Advance(EnvFireworks* show, float elapsed) override {
        m_elapsed += elapsed;
        const float t = std::min(1.0f, m_elapsed / ROCKET_FLIGHT);
        const CVector3 position = m_start + (m_target - m_start) * t;
        // The timer restarts from zero rather than keeping the excess, so an update leaves at most
        // one trail particle: a step of 0.1 s adds one, not four.
        m_trailTimer += elapsed;
        if (m_trailTimer > TRAIL_INTERVAL) {
            m_trailTimer = 0;
            EnvFireworksAddParticle(
                show, 2, Particle(position, {}, TRAIL_LIFETIME, TRAIL_BIRTH, TRAIL_DEATH, TRAIL_COLOR, 0.1f, 0.4f),
                false);
        }
        // At exactly one second the rocket still counts as climbing and bursts on the next update.
        // A single step longer than the flight bursts at once, with the position clamped to the
        // target.
        if (m_elapsed <= ROCKET_FLIGHT)
            return true;
        Burst(show);
        return false;
    }

protected:
    virtual void Burst(EnvFireworks* show) = 0;
    // The constructor reads m_target to set m_start, and members are initialised in declaration
    // order, so m_target must stay first.
    CVector3 m_target, m_start;
    float m_elapsed = 0, m_trailTimer = 0;
};

// Burst into a ring about a random axis, with a flash of its own.
class RingRocket : public Rocket {
    void Burst(EnvFireworks* show) override {
        // One draw sets both the ring's speed and the size of its white flash, so faster rings
        // flash larger: r = 0.5 gives speed 1850 and a final size of 5750.
        const float r = RandomFloat();
        const float speed = 1200.0f + r * (2500.0f - 1200.0f);
        const CVector3 axis = Normalized(EnvFireworksRandomDirection());
        const float fadeIn = RandomFloatRange(0.05f, 0.15f), hold = RandomFloatRange(0.0f, 0.6f);
        EnvFireworksAddParticle(
            show, 0, Particle(m_target, {}, GLOW_LIFETIME, GLOW_BIRTH, 4000.0f + r * 3500.0f, WHITE, fadeIn, hold),
            false);
        const uint32_t color = EnvFireworksPaletteColor(show->palette);
        for (unsigned i = 0; i + 1 < RING_COUNT; ++i) {
            CVector3 d = Normalized(EnvFireworksRandomDirection());
            // A direction close to the axis leaves little once its part along the axis is removed,
            // so it is drawn again, once.
            if (Dot(axis, d) >= 0.95f)
                d = Normalized(EnvFireworksRandomDirection());
            // Removing the part along the axis puts the direction in the ring's plane, and
            // normalising it gives every particle the same speed.
            const CVector3 across = Normalized(d - axis * Dot(axis, d));
            EnvFireworksAddParticle(show, 0,
                                    Particle(m_target, across * speed, BURST_LIFETIME, 100.0f, 500.0f, color,
                                             BURST_FADE_IN, BURST_HOLD),
                                    false);
        }
        // Zero birth and death sizes make this particle invisible. It asks for the flash light,
        // which then takes the burst's palette colour and follows this particle's fade for two
        // seconds.
        EnvFireworksAddParticle(show, 0,
                                Particle(m_target, {}, BURST_LIFETIME, 0, 0, color, BURST_FADE_IN, BURST_HOLD), true);
    }
};

// Burst into a sphere.
class SphereRocket : public Rocket {
    void Burst(EnvFireworks* show) override {
        const uint32_t color = EnvFireworksPaletteColor(show->palette);
        for (unsigned i = 0; i + 1 < SPHERE_COUNT; ++i) {
            const CVector3 velocity = Normalized(EnvFireworksRandomDirection()) * 2000.0f;
            EnvFireworksAddParticle(show, 1,
                                    Particle(m_target, velocity, BURST_LIFETIME, 100.0f, 1000.0f, color,
                                             BURST_FADE_IN, BURST_HOLD),
                                    false);
        }
        EnvFireworksAddParticle(show, 1,
                                Particle(m_target, {}, BURST_LIFETIME, 0, 0, color, BURST_FADE_IN, BURST_HOLD), true);
    }
};

EnvFireworksEffect* CreateEffect(unsigned kind) {
    switch (kind) {
    case 0:
        return new Glow;
    case 1:
        return new RingRocket;
    default:
        return new SphereRocket;
    }
}

// Darkens the light as well as freeing it, since the drawing loop sets the light only for a
// particle that holds it and would otherwise leave the last colour shining.
void ReleaseFlash(EnvFireworks* show) {
    if (show->flash)
        GrLightSetColor(show->flash, 0, 0);
    show->flashOwned = false;
}

}  // namespace mapfireworks

// Counting in the base class covers every derived effect, including those created outside a show.
EnvFireworksEffect::EnvFireworksEffect() { ++mapfireworks::s_liveEffects; }
EnvFireworksEffect::~EnvFireworksEffect() { --mapfireworks::s_liveEffects; }
unsigned EnvFireworksLiveEffects() { return mapfireworks::s_liveEffects; }

CVector3 EnvFireworksRandomDirection() {
    CVector3 d;
    // Separate statements fix the order of the three draws. The components fill a cube, so callers
    // normalise the result; the short-vector fallback keeps them from normalising something near
    // zero.
    d.x = float(RandomStdNext()) * 2.0f / RANDOM_STD_MAX - 1.0f;
    d.y = float(RandomStdNext()) * 2.0f / RANDOM_STD_MAX - 1.0f;
    d.z = float(RandomStdNext()) * 2.0f / RANDOM_STD_MAX - 1.0f;
    if (MathMagnitudeSq(d) < 0.01f)
        return {0, 0, -1.0f};
    return d;
}

CVector3 EnvFireworksSkyPoint() {
    using namespace mapfireworks;
    const float a = RandomFloatRange(-PI, 0.0f);
    const float e = RandomFloatRange(0.19634955f, 1.2566371f);
    constexpr float R = ENV_FIREWORKS_SKY_RADIUS;
    // The horizontal distance is the full radius at any elevation, so the point lies about 1.02 to
    // 1.38 radii from the eye. Up is negative z, which runs from about -2738 to -13349.
    return {R * std::cos(a), R * std::sin(a), -R * std::sin(e)};
}

uint32_t EnvFireworksPaletteColor(unsigned paletteChoice) {
    return mapfireworks::PALETTES[paletteChoice ? 1 : 0][unsigned(RandomStdNext()) % 6];
}

void EnvFireworksAddParticle(EnvFireworks* show, unsigned row, const EnvFireworksParticle& particle,
                             bool flashRequest) {
    ASSERT(row < ENV_FIREWORKS_ROWS);
    EnvFireworksParticle p = particle;
    // The caller's flash value is discarded: the flag is granted only here, together with
    // flashOwned. Code that removes a flagged particle by other means than ageing must clear
    // flashOwned too, or no later request succeeds.
    p.flash = 0;
    if (flashRequest && !show->flashOwned) {
        p.flash = 1;
        show->flashOwned = true;
    }
    show->rows[row].push_back(p);
}

// Rises over fadeIn, stays at 1 for hold, then falls linearly to 0 at t = 1. With fadeIn 0.1 and
// hold 0.3, t = 0.7 gives 1 - 0.3 / 0.6 = 0.5.
float EnvFireworksFade(const EnvFireworksParticle& p, float t) {
    if (p.fadeIn != 0 && t < p.fadeIn)
        return t / p.fadeIn;
    const float g = p.fadeIn + p.hold;
    if (t < g)
        return 1.0f;
    // Without this, fadeIn + hold = 1 would divide by zero below.
    if (g >= 1.0f)
        return 0.0f;
    return std::clamp(1.0f - (t - g) / (1.0f - g), 0.0f, 1.0f);
}

// Expects a unit direction, since the length of up follows it. Looking along (0, 1, 0) gives right
// (0.5, 0, 0) and up (0, 0, -0.5); the halves make the square's side equal to the particle's size.
void EnvFireworksAxes(const CVector3& d, CVector3* right, CVector3* up) {
    CVector2 flat;
    MathNormalize2(&flat, CVector2{d.y, -d.x});
    const CVector3 r{flat.x, flat.y, 0};
    CVector3 u;
    MathCross(&u, d, r);
    *right = r * 0.5f;
    *up = u * 0.5f;
}

void EnvFireworksQuad(const EnvFireworksParticle& p, const CVector3& right, const CVector3& up,
                      EnvFireworksVertex out[4], float* fade) {
    const float t = p.lifetime > 0 ? std::clamp(p.age / p.lifetime, 0.0f, 1.0f) : 1.0f;
    const float size = p.birthSize + t * (p.deathSize - p.birthSize);
    *fade = EnvFireworksFade(p, t);
    // Integer arithmetic rounds down: a trail's alpha of 48 at fade 0.5 becomes 48 * 127 / 255 =
    // 23.
    const uint32_t alpha = (p.color >> 24) * uint32_t(std::floor(*fade * 255.0f)) / 255;
    const uint32_t color = alpha << 24 | (p.color & 0xFFFFFF);
    const CVector3 corners[4] = {p.position + (up - right) * size, p.position + (up + right) * size,
                                 p.position + (right - up) * size, p.position - (right + up) * size};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (unsigned k = 0; k < 4; ++k)
        out[k] = {corners[k].x, corners[k].y, corners[k].z, color, uv[k][0], uv[k][1]};
}

EnvFireworks* EnvFireworksCreate(const char16_t* const textures[ENV_FIREWORKS_ROWS], const char16_t* soundName,
                                 unsigned paletteChoice) {
    using namespace mapfireworks;
    EnvFireworks* show = new EnvFireworks;
    show->palette = paletteChoice;
    HGrMaterial materials[ENV_FIREWORKS_ROWS] = {};
    for (unsigned i = 0; i < ENV_FIREWORKS_ROWS; ++i) {
        show->dynasets[i] = GrDynasetCreate(ENV_FIREWORKS_FVF, 0);
        HGrTexture texture = textures && textures[i] && *textures[i] ? GrTextureCreateFromFile(textures[i], 0) : nullptr;
        const unsigned op = ROW_OPS[i];
        const uint32_t flags = LAYER_FLAGS;
        if (texture)
            materials[i] = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, MATERIAL_FLAGS, ROW_SORTS[i]);
        HandleCloseSafe(texture);
    }
    show->flash = GrLightCreateGlobal(GR_LIGHT_DIRECTIONAL, 0, 0);
    GrLightSetDirection(show->flash, CVector3{0, 0, 1.0f}, 0);
    // A row without its texture is not drawn.
    HGrGeoset geometry[ENV_FIREWORKS_ROWS];
    HGrMaterial used[ENV_FIREWORKS_ROWS];
    unsigned count = 0;
    // Packs the rows that have a material to the front, keeping each vertex set paired with its
    // own material. Rows left out keep their vertex set, which updates still fill.
    for (unsigned i = 0; i < ENV_FIREWORKS_ROWS; ++i)
        if (materials[i]) {
            geometry[count] = show->dynasets[i];
            used[count++] = materials[i];
        }
    if (count) {
        show->model = GrModelCreate(count, geometry, used, nullptr, nullptr);
        // The model's transform is set under an identity world, so the caller's current world
        // transform does not enter into it; the pop restores that one.
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrModelSetTransform(show->model, 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
    }
    for (HGrMaterial material : materials)
        HandleCloseSafe(material);
    if (soundName && *soundName)
        show->sound = SndPlay(soundName, 1);
    return show;
}

void EnvFireworksUpdate(EnvFireworks* show, float elapsed, const CVector3&, const CVector3& viewDirection) {
    using namespace mapfireworks;
    ASSERT_TEXT(show, "show");
    // The emitters that are due fire; past the process's limit of live
    // effects what they make is dropped at once.
    for (unsigned k = 0; k < ENV_FIREWORKS_EMITTERS; ++k) {
        // Countdowns start at zero, so the first update with a positive step fires all three
        // emitters. An emitter fires at most once per update, however long the step.
        show->countdown[k] -= elapsed;
        if (show->countdown[k] > 0)
            continue;
        const float interval = EMITTERS[k].a + (EMITTERS[k].b - EMITTERS[k].a) * RandomFloat();
        show->countdown[k] = RandomFloat() * interval;
        EnvFireworksEffect* effect = CreateEffect(k);
        // The new effect is already in the count, so the twentieth is kept and the twenty-first
        // deleted. The countdown has restarted by then, so the emitter waits as usual.
        if (s_liveEffects > ENV_FIREWORKS_MAX_EFFECTS)
            delete effect;
        else
            show->effects.push_back(effect);
    }

    CVector3 right, up;
    EnvFireworksAxes(viewDirection, &right, &up);

    // Ageing and motion, each row from its last particle to its first.
    for (std::vector<EnvFireworksParticle>& row : show->rows) {
        // A dead particle is overwritten by the last one. Going backwards, that one has already
        // been aged in this update, so none is skipped or aged twice.
        for (size_t i = row.size(); i-- > 0;) {
            EnvFireworksParticle& p = row[i];
            p.age += elapsed;
            if (p.age > p.lifetime) {
                // Must come before the overwrite below, which replaces the flag along with the
                // rest of the particle.
                if (p.flash)
                    ReleaseFlash(show);
                p = row.back();
                row.pop_back();
                continue;
            }
            // The velocity from before the step plus half the acceleration's change gives the
            // exact path under constant acceleration, whatever the step length.
            const CVector3 v = p.velocity;
            p.velocity = p.velocity + p.acceleration * elapsed;
            p.position = p.position + (v + p.acceleration * (0.5f * elapsed)) * elapsed;
        }
    }

    for (size_t i = 0; i < show->effects.size();) {
        if (show->effects[i]->Advance(show, elapsed)) {
            ++i;
            continue;
        }
        // The index stays put because the erase moves the next effect into this slot; erasing
        // rather than swapping keeps the firing order.
        delete show->effects[i];
        show->effects.erase(show->effects.begin() + ptrdiff_t(i));
    }

    // The squares. The bounds take in every square's reach, so a glow whose
    // centre lies off the screen is not culled while it shows.
    CVector3 lo{0, 0, 0}, hi{0, 0, 0};
    bool any = false;
    for (const std::vector<EnvFireworksParticle>& row : show->rows)
        for (const EnvFireworksParticle& p : row) {
            // Uses the larger of both sizes, so the box holds at any age. A corner lies only about
            // 0.71 sizes from the centre, which leaves a margin.
            const float reach = std::max(std::fabs(p.birthSize), std::fabs(p.deathSize));
            const CVector3 a{p.position.x - reach, p.position.y - reach, p.position.z - reach};
            const CVector3 b{p.position.x + reach, p.position.y + reach, p.position.z + reach};
            lo = any ? CVector3{std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z)} : a;
            hi = any ? CVector3{std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z)} : b;
            any = true;
        }
    for (unsigned r = 0; r < ENV_FIREWORKS_ROWS; ++r) {
        const std::vector<EnvFireworksParticle>& row = show->rows[r];
        // At the cap of 16384 squares the highest index is 4 * 16383 + 3 = 65535, the last that
        // fits 16 bits. Particles beyond it still age but are not drawn. Empty rows are locked
        // with zero counts as well, which clears their old squares.
        const unsigned n = unsigned(std::min<size_t>(row.size(), MAX_ROW_QUADS));
        auto* vertices = static_cast<EnvFireworksVertex*>(GrDynasetLockVertices(show->dynasets[r], 4 * n));
        uint16_t* indices = GrDynasetLockIndices(show->dynasets[r], 6 * n);
        for (unsigned i = 0; i < n; ++i) {
            const EnvFireworksParticle& p = row[i];
            float fade;
            EnvFireworksQuad(p, right, up, vertices + 4 * i, &fade);
            const uint16_t b = uint16_t(4 * i);
            // Two triangles, 0-1-3 and 3-1-2, sharing the diagonal between corners 1 and 3.
            const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 3), uint16_t(b + 1),
                                      uint16_t(b + 2)};
            std::copy(quad, quad + 6, indices + 6 * i);
            if (p.flash && show->flash) {
                // The light shines from the particle towards the eye at the origin, and its
                // intensity follows the same fade as the square, peaking at 2.
                GrLightSetDirection(show->flash, Normalized(p.position * -1.0f), 0);
                GrLightSetColor(show->flash, p.color, FLASH_INTENSITY * fade);
            }
        }
        GrDynasetUnlockIndices(show->dynasets[r]);
        GrDynasetUnlockVertices(show->dynasets[r], lo, hi);
    }
}

void EnvFireworksRender(EnvFireworks* show, CArray<HHandle>* renderList) {
    ASSERT_TEXT(show, "show");
    // There is no model when no row got a material; such a show updates normally but draws
    // nothing.
    if (show->model)
        renderList->Add(show->model);
}

void EnvFireworksDestroy(EnvFireworks* show) {
    if (!show)
        return;
    // Deleting unfinished effects also lowers the process-wide count; otherwise they would keep
    // using up the allowance of later shows.
    for (EnvFireworksEffect* effect : show->effects)
        delete effect;
    HandleCloseSafe(show->model);
    for (HGrDynaset dynaset : show->dynasets)
        HandleCloseSafe(dynaset);
    HandleCloseSafe(show->flash);
    if (show->sound)
        SndStop(show->sound, 0);
    delete show;
}
