#include <algorithm>
#include <cmath>

#include "engine/map/mapenv.h"

namespace mapenvsky {

// The dome's rings from the horizon up: height and width in radii, and the
// texture's v.
struct Ring {
    float h, w, v;
};
constexpr Ring RINGS[ENV_SKY_DOME_RINGS] = {
    {0.0f, 1.0f, 1.0f},       {0.03125f, 1.0f, 0.96875f}, {0.0625f, 1.0f, 0.9375f},   {0.125f, 1.0f, 0.875f},
    {0.25f, 1.0f, 0.75f},     {1.0f, 1.0f, 0.25f},        {1.0f, 0.5f, 0.125f},       {1.0f, 0.25f, 0.0625f},
    {1.0f, 0.125f, 0.03125f}, {1.0f, 0.0625f, 0.015625f}, {1.0f, 0.0f, 0.001953125f},
};
constexpr float TWO_PI = 6.2831853f;

}  // namespace mapenvsky

void EnvSkyBuildDome(float radius, EnvSkyVertex vertices[ENV_SKY_DOME_VERTICES],
                     uint16_t indices[ENV_SKY_DOME_INDICES]) {
    using namespace mapenvsky;
    constexpr unsigned around = ENV_SKY_DOME_AROUND;
    for (unsigned r = 0; r < ENV_SKY_DOME_RINGS; ++r) {
        const Ring& ring = RINGS[r];
        const float shade = 255.0f * (1.0f - ring.v) * (1.0f - ring.v);
        const uint32_t grey = uint32_t(std::fmax(1.0f, shade));
        for (unsigned j = 0; j < around; ++j) {
            // The last vertex of a ring closes it at angle 0 again.
            const float angle = TWO_PI * float(j) / float(around - 1);
            EnvSkyVertex& out = vertices[r * around + j];
            out.x = ring.w * radius * std::cos(angle);
            out.y = ring.w * radius * std::sin(angle);
            out.z = -ring.h * radius;
            out.color = 0xFF000000u | grey << 16 | grey << 8 | grey;
            out.u = 1.0f - float(j) / float(around - 1);
            out.v = ring.v;
        }
    }
    uint16_t* index = indices;
    for (unsigned b = 0; b + 1 < ENV_SKY_DOME_RINGS; ++b)
        for (unsigned j = 0; j + 1 < around; ++j) {
            const uint16_t s = uint16_t(around * b);
            const uint16_t a = uint16_t(s + j), up = uint16_t(s + around + j);
            *index++ = a;
            *index++ = uint16_t(up + 1);
            *index++ = uint16_t(a + 1);
            *index++ = a;
            *index++ = up;
            *index++ = uint16_t(up + 1);
        }
}

void EnvCloudsBuildDisc(EnvSkyVertex vertices[ENV_CLOUD_DISC_VERTICES], uint16_t indices[ENV_CLOUD_DISC_INDICES]) {
    using namespace mapenvsky;
    constexpr unsigned around = ENV_SKY_DOME_AROUND;
    vertices[0] = {0, 0, 0, 0xFFFFFFFF, 0, 0};
    for (unsigned i = 0; i < ENV_CLOUD_DISC_RINGS; ++i) {
        const float r = float(i) / float(ENV_CLOUD_DISC_RINGS - 1);
        // Clear at the rim.
        const uint32_t alpha = uint32_t(255.0f * (1.0f - r * r));
        for (unsigned j = 0; j < around; ++j) {
            const float angle = TWO_PI * float(j) / float(around - 1);
            const float c = std::cos(angle), s = std::sin(angle);
            vertices[1 + around * i + j] = {ENV_CLOUD_DISC_RADIUS * r * c, ENV_CLOUD_DISC_RADIUS * r * s, 0,
                                            alpha << 24 | 0xFFFFFFu, 0.5f * r * c, 0.5f * r * s};
        }
    }
    uint16_t* index = indices;
    auto triangle = [&index](unsigned a, unsigned b, unsigned c) {
        *index++ = uint16_t(a);
        *index++ = uint16_t(b);
        *index++ = uint16_t(c);
    };
    for (unsigned j = 0; j + 1 < around; ++j)
        triangle(0, j + 1, j + 2);
    triangle(0, around, 1);
    for (unsigned i = 0; i + 1 < ENV_CLOUD_DISC_RINGS; ++i)
        for (unsigned j = 0; j + 1 < around; ++j) {
            const unsigned b = around * i;
            triangle(b + j + 1, b + around + 1 + j + 1, b + j + 2);
            triangle(b + j + 1, b + around + 1 + j, b + around + 1 + j + 1);
        }
}

bool EnvLayerSelect(EnvLayerState* layers) {
    constexpr unsigned MAX_LAYERS = 2;
    CArray<EnvSelection>& list = layers->selection;
    std::sort(list.begin(), list.end(),
              [](const EnvSelection& a, const EnvSelection& b) { return a.weight > b.weight; });
    if (list.Count() > MAX_LAYERS) {
        const float sum = list[0].weight + list[1].weight;
        list.SetCount(MAX_LAYERS);
        if (sum > 0)
            for (EnvSelection& e : list)
                e.weight /= sum;
    }
    // The selection is compared as a list of positions: folding them into
    // one word made the global environment's -1 swallow the others.
    bool rebuild = layers->changed || layers->shown.Count() != list.Count();
    for (unsigned i = 0; !rebuild && i < list.Count(); ++i)
        rebuild = layers->shown[i].key != list[i].key;
    if (rebuild) {
        layers->shown.Clear();
        for (const EnvSelection& e : list)
            layers->shown.Add(e);
        layers->changed = false;
    }
    return rebuild;
}

bool EnvCloudsUpdate(CEnvironment* env, float elapsed, const CVector3& wind) {
    constexpr float SCROLL_SCALE = 0.01f;
    EnvLayerState& clouds = env->clouds;
    const bool rebuild = EnvLayerSelect(&clouds);
    float speed = 0;
    for (const EnvSelection& e : clouds.selection) {
        const EnvSettings& s = e.key < 0 ? env->global.settings : env->envArray[unsigned(e.key)]->settings;
        speed += e.weight * s.cloud.scrollSpeed;
    }
    clouds.scrollU += speed * elapsed * wind.x * SCROLL_SCALE;
    clouds.scrollV += speed * elapsed * wind.y * SCROLL_SCALE;
    return rebuild;
}

bool EnvSkyUpdate(CEnvironment* env, float elapsed) {
    constexpr float SCROLL_SCALE = 0.03125f;
    EnvLayerState& sky = env->sky;
    const bool rebuild = EnvLayerSelect(&sky);
    // The speeds of the settings applied last frame.
    sky.scrollU += elapsed * env->applied.sky.scroll1 * SCROLL_SCALE;
    sky.scrollV += elapsed * env->applied.sky.scroll2 * SCROLL_SCALE;
    return rebuild;
}

float EnvSkyHazeScale(float hazeHeight) { return hazeHeight == 0 ? 1e8f : 1.0f / (hazeHeight * hazeHeight); }

float EnvSkyCloudDomeScale(float domeScale) { return std::fmin(domeScale, 0.95f) * 0.5f + 0.5f; }

uint8_t EnvSkyDomeShade(float firstWeight) { return uint8_t(255 - int(firstWeight * 255.0f)); }
