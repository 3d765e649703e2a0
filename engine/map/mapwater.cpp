#include "engine/map/mapwater.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grddi.h"
#include "engine/map/mapleast.h"

namespace mapwater {

constexpr double TWO_PI = 6.283185307179586;
constexpr double WAVE_SPEEDS[4] = {4.5862670, 2.3271058, 0.9336085, 0.2861196};
constexpr uint32_t HIGH_QUALITY_MEMORY = 0x4000000;  // 64 MiB

double s_phases[4];  // shared by every map

uint32_t FloorPow2(uint32_t value) {
    uint32_t p = 1;
    while (p * 2 <= value)
        p *= 2;
    return p;
}

}  // namespace mapwater

float MapWaterAdvanceWaves(float elapsed) {
    using namespace mapwater;
    double wave = 0;
    for (unsigned i = 4; i-- > 0;) {
        s_phases[i] += double(elapsed) * WAVE_SPEEDS[i];
        if (s_phases[i] >= TWO_PI)
            s_phases[i] = std::fmod(s_phases[i], TWO_PI);
        wave += std::sin(s_phases[i]) * double(i) * 0.25;
    }
    return float(wave);
}

float MapWaterLevel(float wave, float w0, float w1) { return wave * 2.0f * w1 - w0; }

void MapWaterResetWaves() {
    for (double& phase : mapwater::s_phases)
        phase = 0;
}

void MapWaterFresnelRow(unsigned width, uint8_t* out) {
    for (unsigned j = 0; j < width; ++j) {
        const double t = 1.0 + double(j) / double(width);
        out[j] = uint8_t(std::floor(255.0 / std::pow(t, 8)));
    }
}

void MapWaterPerturbationLevel(unsigned side, float amplitude, int8_t* out) {
    const double e = amplitude;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const double u = double(x) / side - 0.5, v = double(y) / side - 0.5;
            const double a1 = (v + u) * 55, a2 = (0.85 * v - u) * 80, a3 = (v + u) * 140,
                         a4 = (0.85 * u - v) * 150;
            const double c = 32 * e * (std::cos(a1) + std::cos(a2)) + 24 * e * (std::cos(a3) + std::cos(a4));
            const double s = 32 * e * (std::sin(a1) + std::sin(a2)) + 24 * e * (std::sin(a3) + std::sin(a4));
            // At most 112 either way: inside a signed byte.
            out[2 * (size_t(y) * side + x)] = int8_t(std::lround(c));
            out[2 * (size_t(y) * side + x) + 1] = int8_t(std::lround(s));
        }
}

void MapWaterSpecularLevel(unsigned side, uint8_t* out) {
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            const double u = double(x) / side - 0.5, v = double(y) / side - 0.5;
            const double d = std::sqrt(u * u + v * v);
            const double spot = std::pow(1.0 - d / 0.6, 8) * 255.0;
            // Beyond 0.6 the base turns negative and the even power back up.
            out[size_t(y) * side + x] = d >= 0.6 ? 0 : uint8_t(std::clamp(spot, 0.0, 255.0));
        }
}

Coord2u MapWaterTargetSize(unsigned quality, uint32_t videoMemory, uint32_t width, uint32_t height) {
    using namespace mapwater;
    if (width < 2 || height < 2)
        return {0, 0};
    if (quality && videoMemory < HIGH_QUALITY_MEMORY)
        quality = 0;
    uint32_t w = std::min(FloorPow2(width), 1024u), h = std::min(FloorPow2(height), 512u);
    switch (quality) {
    case 0:
        w = std::min(w / 2, 512u);
        h = std::min(h / 2, 256u);
        break;
    case 1:
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'm_reflectQuality'");
    }
    h = std::min(h, w);
    w = std::min(w, 8 * h);
    return {w, h};
}

void MapWaterReadChunk(unsigned bytes, const void* data, const char16_t* names, MapWaterChunk* out) {
    constexpr uint32_t VERSION = 1;
    *out = MapWaterChunk{};
    const auto* payload = static_cast<const uint8_t*>(data);
    if (!bytes)
        out->reflectQuality = 1;
    else if (bytes >= 5 && payload && ByteLoadLe32(payload) == VERSION)
        out->reflectQuality = payload[4] ? 1 : 0;
    // The list ends at its first empty name (its double terminator).
    unsigned count = 0;
    for (const char16_t* name = names; name && *name && count < MAP_WATER_NOISE_FRAMES; ++count) {
        out->frames[count] = name;
        name += out->frames[count].size() + 1;
    }
    out->hasFrames = count == MAP_WATER_NOISE_FRAMES;
    if (!out->hasFrames) {
        LogMsg(2, "Water chunk with %u of %u noise frame names: the frames are plain", count,
               MAP_WATER_NOISE_FRAMES);
        for (std::u16string& frame : out->frames)
            frame.clear();
    }
}

unsigned MapWaterDesiredTechnique(float w3, float w7, float w8) {
    if (w7 > 0)
        return w8 != 0 ? 4 : 3;
    return w3 > 0 ? 2 : 1;
}

void MapWaterApplyCaps(uint32_t caps, bool capable[5]) {
    constexpr uint32_t CAPS_WATER = 0x80000, CAPS_SHADERS = 0x808000;
    if (!(caps & CAPS_WATER))
        capable[1] = capable[2] = capable[3] = capable[4] = false;
    if ((caps & CAPS_SHADERS) != CAPS_SHADERS)
        capable[3] = capable[4] = false;
}

void MapWaterBuildDisc(float farDistance, MapWaterVertex* vertices, uint16_t* indices) {
    constexpr unsigned RINGS = 16, AROUND = 24;
    vertices[0] = {0, 0, 0, 0, 0, -1.0f};
    for (unsigned i = 0; i < RINGS; ++i) {
        const float t = float(i) / float(RINGS - 1);
        const float r = t * t * farDistance;
        for (unsigned j = 0; j < AROUND; ++j) {
            const float angle = float(mapwater::TWO_PI) * float(j) / float(AROUND - 1);
            vertices[1 + AROUND * i + j] = {r * std::cos(angle), r * std::sin(angle), 0, 0, 0, -1.0f};
        }
    }
    uint16_t* out = indices;
    auto triangle = [&out](unsigned a, unsigned b, unsigned c) {
        *out++ = uint16_t(a);
        *out++ = uint16_t(b);
        *out++ = uint16_t(c);
    };
    for (unsigned j = 0; j + 1 < AROUND; ++j)
        triangle(0, j + 2, j + 1);
    triangle(0, 1, AROUND);
    for (unsigned i = 0; i + 1 < RINGS; ++i)
        for (unsigned j = 0; j + 1 < AROUND; ++j) {
            const unsigned b = AROUND * i;
            triangle(b + j + 1, b + j + 2, b + j + 26);
            triangle(b + j + 1, b + j + 26, b + j + 25);
        }
}

float MapWaterInverseScale(float scale) {
    if (scale == 0 || !std::isfinite(scale) || !std::isfinite(1.0f / scale))
        return 1.0f;
    return 1.0f / scale;
}

bool MapWaterGlintCentre(float x, float y, float w, float* sx, float* sy) {
    *sx = *sy = MAP_WATER_GLINT_AWAY;
    if (!(w > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w))
        return false;
    const float px = x / w, py = y / w;
    if (!std::isfinite(px) || !std::isfinite(py))
        return false;
    *sx = px;
    *sy = py;
    return true;
}

// ------------------------------------------------------------ the plane

namespace mapwater {

// Drops what the build made and marks the plane for the next one.
void ReleaseBuilt(CMapWater* water) {
    water->technique = MAP_WATER_REBUILD;
    MapWaterReleaseTextures(water);
}

// A texture of every level down to 1 x 1 from a level maker.
template <class Level>
HGrTexture MipTexture(unsigned format, Coord2u dims, unsigned bytesPerTexel, Level level) {
    std::vector<std::vector<uint8_t>> levels;
    std::vector<uint8_t*> bits;
    for (Coord2u d = dims;; d = {std::max(d.x / 2, 1u), std::max(d.y / 2, 1u)}) {
        levels.emplace_back(size_t(d.x) * d.y * bytesPerTexel);
        level(unsigned(levels.size() - 1), d, levels.back().data());
        if (d.x == 1 && d.y == 1)
            break;
    }
    for (auto& l : levels)
        bits.push_back(l.data());
    return GrTextureCreate(bits.data(), format, dims, unsigned(levels.size()), 0);
}

uint32_t AbsorptionColor(uint32_t color) {
    const uint32_t alpha = std::clamp<uint32_t>(color >> 24, 1, 254);
    return (color & 0xFFFFFFu) | alpha << 24;
}

void SetName(std::u16string* slot, const char16_t* name, CMapWater* water) {
    ReleaseBuilt(water);
    *slot = name ? name : u"";
}

}  // namespace mapwater

CMapWater* MapWaterCreate() { return new CMapWater{}; }

bool MapWaterLoad(CMapWater* water, unsigned bytes, const void* data, const char16_t* names) {
    ASSERT_TEXT(water, "water");
    MapWaterChunk chunk;
    MapWaterReadChunk(bytes, data, names, &chunk);
    MapWaterSetReflectQuality(water, chunk.reflectQuality);
    for (unsigned i = 0; i < MAP_WATER_NOISE_FRAMES; ++i)
        water->frames[i] = std::move(chunk.frames[i]);
    water->chunkNames = MapLeastCountNames(names);
    water->loaded = true;
    return true;
}

void MapWaterDestroy(CMapWater* water) {
    if (!water)
        return;
    mapwater::ReleaseBuilt(water);
    delete water;
}

float MapWaterGetLevel(const CMapWater* water) {
    ASSERT_TEXT(water, "water");
    return water->level;
}

void MapWaterSetReflectQuality(CMapWater* water, unsigned quality) {
    ASSERT_TEXT(water, "water");
    quality = quality ? 1 : 0;
    if (quality == water->reflectQuality)
        return;
    water->reflectQuality = quality;
    mapwater::ReleaseBuilt(water);
}

void MapWaterSetTextureA(CMapWater* water, const char16_t* name) {
    ASSERT_TEXT(water, "water");
    mapwater::SetName(&water->textureA, name, water);
}

void MapWaterSetTextureB(CMapWater* water, const char16_t* name) {
    ASSERT_TEXT(water, "water");
    mapwater::SetName(&water->textureB, name, water);
}

void MapWaterUpdate(CMapWater* water, float elapsed, const CVector3&, const CVector3&, uint32_t,
                    const MapWaterValues& values, int32_t* reflectionNeeded) {
    ASSERT_TEXT(water, "water");
    const float* w = values.w;
    water->level = MapWaterLevel(MapWaterAdvanceWaves(elapsed), w[0], w[1]);

    // A new technique the device can draw, or a new radius, builds anew.
    const unsigned desired = MapWaterDesiredTechnique(w[3], w[7], w[8]);
    if ((desired != water->technique && water->capable[desired]) || values.farDistance != water->farDistance) {
        mapwater::ReleaseBuilt(water);
        water->farDistance = values.farDistance;
    }
    if (GrDeviceExists())
        MapWaterBuildTextures(water, values.colorA);

    *reflectionNeeded = MapWaterUsesReflection(water->technique) && (values.colorA >> 24) != 0 &&
                        (values.colorB >> 24) != 0xFF;
}

bool MapWaterBuildTextures(CMapWater* water, uint32_t colorA) {
    using namespace mapwater;
    ASSERT_TEXT(water, "water");
    constexpr unsigned SIDE = MAP_WATER_TEXTURE_SIDE;
    if (!water->absorption)
        water->absorption = GrTextureCreateSolidColorFlags(AbsorptionColor(colorA), GR_TEXTURE_ENABLE_MODIFICATION);
    if (!water->fresnel)
        water->fresnel = MipTexture(GR_FORMAT_A8, {SIDE, MAP_WATER_FRESNEL_ROWS}, 1,
                                    [](unsigned, Coord2u d, uint8_t* out) {
                                        for (unsigned row = 0; row < d.y; ++row)
                                            MapWaterFresnelRow(d.x, out + size_t(row) * d.x);
                                    });
    for (unsigned i = 0; i < MAP_WATER_NOISE_FRAMES; ++i)
        if (!water->noise[i])
            water->noise[i] = water->frames[i].empty() ? GrTextureCreateSolidColor(0xFF808080)
                                                       : GrTextureCreateFromFile(water->frames[i].c_str(), 0);
    if (!water->pattern)
        water->pattern = water->textureA.empty() ? GrTextureCreateSolidColor(0xFF000000)
                                                 : GrTextureCreateFromFile(water->textureA.c_str(), 0);
    if (!water->perturbation) {
        if (!water->textureB.empty())
            water->perturbation = GrTextureCreateFromFile(water->textureB.c_str(), 0);
        else
            water->perturbation = MipTexture(GR_FORMAT_VU88, {SIDE, SIDE}, 2, [](unsigned index, Coord2u d, uint8_t* out) {
                float amplitude = 1.0f;  // three quarters a level
                for (unsigned i = 0; i < index; ++i)
                    amplitude *= 0.75f;
                MapWaterPerturbationLevel(d.x, amplitude, reinterpret_cast<int8_t*>(out));
            });
    }
    if (!water->specular)
        water->specular = MipTexture(GR_FORMAT_L8, {SIDE, SIDE}, 1,
                                     [](unsigned, Coord2u d, uint8_t* out) { MapWaterSpecularLevel(d.x, out); });

    const Coord2u size = MapWaterTargetSize(water->reflectQuality, GrDeviceGetMetric(nullptr, GR_METRIC_VIDEO_MEMORY),
                                            GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH),
                                            GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT));
    if (water->target && size.x == water->targetSize.x && size.y == water->targetSize.y)
        return false;
    HandleCloseSafe(water->target);
    water->target = nullptr;
    water->targetSize = size;
    if (!size.x || !size.y)
        return false;
    water->target = GrTextureCreateRenderTarget(size, 0);
    if (water->target)
        GrDevicePreloadTextures(nullptr, 1, &water->target);
    return water->target != nullptr;
}

void MapWaterReleaseTextures(CMapWater* water) {
    ASSERT_TEXT(water, "water");
    HGrTexture* singles[] = {&water->absorption, &water->fresnel,  &water->pattern,
                             &water->perturbation, &water->target, &water->specular};
    for (HGrTexture* t : singles) {
        HandleCloseSafe(*t);
        *t = nullptr;
    }
    for (HGrTexture& t : water->noise) {
        HandleCloseSafe(t);
        t = nullptr;
    }
    water->targetSize = {0, 0};
}

void MapWaterRenderReflection(CMapWater* water, unsigned count, const HHandle* models) {
    ASSERT_TEXT(water, "water");
    if (!water->target)
        return;
    GrDeviceSetRenderTarget(nullptr, water->target, 1);
    const float plane[4] = {0, 0, -1.0f, water->level + 1.0f};
    GrDeviceSetClipPlanes(nullptr, 1, plane);
    GrDeviceClear(nullptr, 2, 0);
    if (count)
        GrDeviceDrawModels(nullptr, count, models, 0);
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    GrDeviceSetClipPlanes(nullptr, 0, nullptr);
}
