/*
 * Draws a map's water as one flat disc whose material follows a technique from 0 to 4.
 * MapWaterUpdate is the frame's step: it moves the waves, sets the level, builds what is missing,
 * and writes transforms, colours and constants into the model. Setters only drop what was built;
 * the next update with a device makes it again. MapWaterRenderReflection fills the target that the
 * reflecting materials read, and MapWaterRender passes the model on. Waves, scrolls and the noise
 * frame are process-wide, so each plane updated moves them on.
 */
#include "engine/map/mapwater.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtransform.h"

namespace mapwater {

constexpr double TWO_PI = 6.283185307179586;
constexpr double WAVE_SPEEDS[4] = {4.5862670, 2.3271058, 0.9336085, 0.2861196};
constexpr uint32_t HIGH_QUALITY_MEMORY = 0x4000000;  // 64 MiB

double s_phases[4];  // shared by every map

// The largest power of two not above the value: 1000 gives 512. Zero gives 1, since the loop does
// not run.
uint32_t FloorPow2(uint32_t value) {
    uint32_t p = 1;
    while (p * 2 <= value)
        p *= 2;
    return p;
}

}  // namespace mapwater

// Call this once a frame: each call moves the shared phases, so a second one makes the waves run
// faster.
float MapWaterAdvanceWaves(float elapsed) {
    using namespace mapwater;
    double wave = 0;
    for (unsigned i = 4; i-- > 0;) {
        s_phases[i] += double(elapsed) * WAVE_SPEEDS[i];
        // The phase is brought back below one turn, which keeps it precise over a long session and
        // leaves its sine the same.
        if (s_phases[i] >= TWO_PI)
            s_phases[i] = std::fmod(s_phases[i], TWO_PI);
        // The weights are 0, 0.25, 0.5 and 0.75. The first wave moves on but adds nothing, and the
        // sum stays within 1.5 either way.
        wave += std::sin(s_phases[i]) * double(i) * 0.25;
    }
    return float(wave);
}

// With no wave the level is -w0, and w1 scales the swing. For w0 = 100, w1 = 10 and the highest
// wave of 1.5 it is 30 - 100 = -70.
float MapWaterLevel(float wave, float w0, float w1) { return wave * 2.0f * w1 - w0; }

void MapWaterResetWaves() {
    for (double& phase : mapwater::s_phases)
        phase = 0;
}

void MapWaterFresnelRow(unsigned width, uint8_t* out) {
    for (unsigned j = 0; j < width; ++j) {
        // t runs from 1 to just under 2 across the row, so the values fall steeply: 255 at the
        // first texel and 9 at the middle one, where 1.5 to the eighth is about 25.6.
        const double t = 1.0 + double(j) / double(width);
        out[j] = uint8_t(std::floor(255.0 / std::pow(t, 8)));
    }
}

void MapWaterPerturbationLevel(unsigned side, float amplitude, int8_t* out) {
    const double e = amplitude;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            // u and v run from -0.5 to just under 0.5. Each texel takes two bytes, the cosine sum
            // and then the sine sum, so out needs 2 x side x side bytes. The amplitude must stay
            // near 1 or below: from about 1.14 the peak of 112 no longer fits a signed byte.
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
            // A round spot that is 255 in the centre and fades fast: at a distance of 0.06, a
            // tenth of the way to 0.6, it is 0.9 to the eighth x 255, stored as 109.
            const double spot = std::pow(1.0 - d / 0.6, 8) * 255.0;
            // Beyond 0.6 the base turns negative and the even power back up.
            out[size_t(y) * side + x] = d >= 0.6 ? 0 : uint8_t(std::clamp(spot, 0.0, 255.0));
        }
}

Coord2u MapWaterTargetSize(unsigned quality, uint32_t videoMemory, uint32_t width, uint32_t height) {
    using namespace mapwater;
    // MapWaterBuildTarget takes 0 x 0 as no target at all. From 2 up, halving for the low quality
    // still leaves at least 1.
    if (width < 2 || height < 2)
        return {0, 0};
    // Little video memory overrides the wish for high quality, so the switch below then halves the
    // size.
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
    // Keeps the target at least as wide as it is high and at most eight times as wide. A 1920 x
    // 1080 screen gives 1024 x 512 at quality 1 and 512 x 256 at quality 0; a 256 x 1024 one at
    // quality 1 is cut from 256 x 512 to 256 x 256.
    h = std::min(h, w);
    w = std::min(w, 8 * h);
    return {w, h};
}

void MapWaterReadChunk(unsigned bytes, const void* data, const char16_t* names, MapWaterChunk* out) {
    constexpr uint32_t VERSION = 1;
    *out = MapWaterChunk{};
    const auto* payload = static_cast<const uint8_t*>(data);
    // An empty chunk asks for high quality. A chunk that is too short or has another version keeps
    // the quality of a fresh MapWaterChunk.
    if (!bytes)
        out->reflectQuality = 1;
    else if (bytes >= 5 && payload && ByteLoadLe32(payload) == VERSION)
        out->reflectQuality = payload[4] ? 1 : 0;
    // The list ends at its first empty name (its double terminator).
    unsigned count = 0;
    // The names lie one behind the other, so the next one starts past this one's terminator. The
    // count limit keeps a longer list from writing past the frames.
    for (const char16_t* name = names; name && *name && count < MAP_WATER_NOISE_FRAMES; ++count) {
        out->frames[count] = name;
        name += out->frames[count].size() + 1;
    }
    // It is all or nothing: a list that is one name short loses the others too, so the animation
    // does not mix loaded frames with plain ones.
    out->hasFrames = count == MAP_WATER_NOISE_FRAMES;
    if (!out->hasFrames) {
        LogMsg(2, "Water chunk with %u of %u noise frame names: the frames are plain", count,
               MAP_WATER_NOISE_FRAMES);
        for (std::u16string& frame : out->frames)
            frame.clear();
    }
}

unsigned MapWaterDesiredTechnique(float w3, float w7, float w8) {
    // w7 decides first, so w3 matters only when w7 is zero, negative or NaN. Technique 0 is not
    // returned here, and w8 tells the two shader techniques apart.
    if (w7 > 0)
        return w8 != 0 ? 4 : 3;
    return w3 > 0 ? 2 : 1;
}

// This only takes techniques away and never grants one, so a technique already ruled out stays so.
// Technique 0 is not touched.
void MapWaterApplyCaps(uint32_t caps, bool capable[5]) {
    constexpr uint32_t CAPS_WATER = 0x80000, CAPS_SHADERS = 0x808000;
    if (!(caps & CAPS_WATER))
        capable[1] = capable[2] = capable[3] = capable[4] = false;
    // Both bits of the mask are needed, hence the comparison with the whole mask and not with
    // zero.
    if ((caps & CAPS_SHADERS) != CAPS_SHADERS)
        capable[3] = capable[4] = false;
}

// The caller provides room for 1 + 16 x 24 = 385 vertices and for 714 triangles, which are 2142
// indices.
void MapWaterBuildDisc(float farDistance, MapWaterVertex* vertices, uint16_t* indices) {
    constexpr unsigned RINGS = 16, AROUND = 24;
    vertices[0] = {0, 0, 0, 0, 0, -1.0f};
    for (unsigned i = 0; i < RINGS; ++i) {
        const float t = float(i) / float(RINGS - 1);
        // The squared step sets rings close together near the centre and far apart outside: ring 1
        // lies at 1/225 of the radius and ring 15 at the full radius. Ring 0 has radius 0 and
        // falls on the centre vertex.
        const float r = t * t * farDistance;
        for (unsigned j = 0; j < AROUND; ++j) {
            // Dividing by AROUND - 1 puts a ring's last vertex in the same place as its first, so
            // the strips below close without wrapping an index.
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
    // The fan joins the centre to ring 0, whose vertices number 1 to 24. The extra triangle after
    // the loop joins the last one to the first.
    for (unsigned j = 0; j + 1 < AROUND; ++j)
        triangle(0, j + 2, j + 1);
    triangle(0, 1, AROUND);
    for (unsigned i = 0; i + 1 < RINGS; ++i)
        for (unsigned j = 0; j + 1 < AROUND; ++j) {
            const unsigned b = AROUND * i;
            // Two triangles fill the quad between vertex j of this ring and of the next. Vertex j
            // is b + j + 1 and its outer neighbour is 24 further, b + j + 25.
            triangle(b + j + 1, b + j + 2, b + j + 26);
            triangle(b + j + 1, b + j + 26, b + j + 25);
        }
}

// Gives 1 wherever the reciprocal is of no use: for zero, infinity, NaN, and values so small that
// dividing by them overflows.
float MapWaterInverseScale(float scale) {
    if (scale == 0 || !std::isfinite(scale) || !std::isfinite(1.0f / scale))
        return 1.0f;
    return 1.0f / scale;
}

// The outputs are set to the far-off value before any test, so a caller may ignore the result, as
// MapWaterApply does.
bool MapWaterGlintCentre(float x, float y, float w, float* sx, float* sy) {
    *sx = *sy = MAP_WATER_GLINT_AWAY;
    // Written as a negation so that a NaN w fails it too, along with points on or behind the
    // viewer's plane.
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

// The model and the materials of a build.
void ReleaseModel(CMapWater* water) {
    HandleCloseSafe(water->model);
    water->model = nullptr;
    HandleCloseSafe(water->material);
    water->material = nullptr;
    // Frame 0 holds a duplicate of the main material's handle and not the same one, so closing
    // both is right.
    for (HGrMaterial& m : water->frameMaterials) {
        HandleCloseSafe(m);
        m = nullptr;
    }
}

// Drops what the build made and marks the plane for the next one.
void ReleaseBuilt(CMapWater* water) {
    // The programs are not touched: they do not depend on names, sizes or radius and last until
    // MapWaterDestroy.
    water->technique = MAP_WATER_REBUILD;
    ReleaseModel(water);
    MapWaterReleaseTextures(water);
}

// A texture of every level down to 1 x 1 from a level maker.
template <class Level>
HGrTexture MipTexture(unsigned format, Coord2u dims, unsigned bytesPerTexel, Level level) {
    std::vector<std::vector<uint8_t>> levels;
    std::vector<uint8_t*> bits;
    // Each side halves by itself and stops at 1: 256 x 8 goes to 128 x 4, 64 x 2, 32 x 1, 16 x 1
    // and so on to 1 x 1, nine levels in all. The buffers live until the texture has been created.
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
    // Alpha is kept from both ends: 0x00123456 becomes 0x01123456 and 0xFF123456 becomes
    // 0xFE123456. MapWaterApply compares colours after this step, so both sides of its comparison
    // are in the clamped form.
    const uint32_t alpha = std::clamp<uint32_t>(color >> 24, 1, 254);
    return (color & 0xFFFFFFu) | alpha << 24;
}

void SetName(std::u16string* slot, const char16_t* name, CMapWater* water) {
    // Setting a name drops the build even if the name is the same. A null name is stored as an
    // empty one, for which MapWaterBuildTextures makes a texture of its own.
    ReleaseBuilt(water);
    *slot = name ? name : u"";
}

}  // namespace mapwater

CMapWater* MapWaterCreate() { return new CMapWater{}; }

// A malformed chunk is no failure: MapWaterReadChunk fills in defaults and the result is always
// true.
bool MapWaterLoad(CMapWater* water, unsigned bytes, const void* data, const char16_t* names) {
    ASSERT_TEXT(water, "water");
    MapWaterChunk chunk;
    MapWaterReadChunk(bytes, data, names, &chunk);
    MapWaterSetReflectQuality(water, chunk.reflectQuality);
    for (unsigned i = 0; i < MAP_WATER_NOISE_FRAMES; ++i)
        water->frames[i] = std::move(chunk.frames[i]);
    return true;
}

void MapWaterDestroy(CMapWater* water) {
    if (!water)
        return;
    mapwater::ReleaseBuilt(water);
    // The programs outlive every rebuild, so this is where they are closed.
    for (HHandle& program : water->programs) {
        HandleCloseSafe(program);
        program = nullptr;
    }
    delete water;
}

float MapWaterGetLevel(const CMapWater* water) {
    ASSERT_TEXT(water, "water");
    return water->level;
}

void MapWaterSetReflectQuality(CMapWater* water, unsigned quality) {
    ASSERT_TEXT(water, "water");
    // Folded to 0 or 1, the two values that MapWaterTargetSize has a case for.
    quality = quality ? 1 : 0;
    // An unchanged quality must not throw away a finished build.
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

// Steps one frame. reflectionNeeded tells the caller whether to draw the reflection: the technique
// must read the target, colour A must not be fully clear, and colour B must not be fully opaque.
void MapWaterUpdate(CMapWater* water, float elapsed, const CVector3& focus, const CVector3& sunDirection,
                    uint32_t sunColor, const MapWaterValues& values, int32_t* reflectionNeeded) {
    ASSERT_TEXT(water, "water");
    const float* w = values.w;
    // The level comes first because MapWaterApply places the disc with it and mirrors the sun
    // about it.
    water->level = MapWaterLevel(MapWaterAdvanceWaves(elapsed), w[0], w[1]);
    MapWaterBuild(water, values);
    // The model is missing while there is no device or when a build has failed. The level has
    // still moved on by then.
    if (water->model)
        MapWaterApply(water, elapsed, focus, sunDirection, sunColor, values);
    *reflectionNeeded = MapWaterUsesReflection(water->technique) && (values.colorA >> 24) != 0 &&
                        (values.colorB >> 24) != 0xFF;
}

// Fills only the slots that are empty, so it can be called again after some textures were
// released. The result tells whether a new target was made, not whether every texture exists.
bool MapWaterBuildTextures(CMapWater* water, uint32_t colorA) {
    using namespace mapwater;
    ASSERT_TEXT(water, "water");
    constexpr unsigned SIDE = MAP_WATER_TEXTURE_SIDE;
    // Made modifiable because MapWaterApply later copies a changed colour into this same texture.
    if (!water->absorption)
        water->absorption = GrTextureCreateSolidColorFlags(AbsorptionColor(colorA), GR_TEXTURE_ENABLE_MODIFICATION);
    // Every row is the same curve, so the lookup depends on the horizontal coordinate alone.
    if (!water->fresnel)
        water->fresnel = MipTexture(GR_FORMAT_A8, {SIDE, MAP_WATER_FRESNEL_ROWS}, 1,
                                    [](unsigned, Coord2u d, uint8_t* out) {
                                        for (unsigned row = 0; row < d.y; ++row)
                                            MapWaterFresnelRow(d.x, out + size_t(row) * d.x);
                                    });
    // A frame without a name becomes mid grey. The noise stage doubles its product, and 2 x 128 /
    // 255 is about 1, so such a frame leaves the pattern's brightness as it is.
    for (unsigned i = 0; i < MAP_WATER_NOISE_FRAMES; ++i)
        if (!water->noise[i])
            water->noise[i] = water->frames[i].empty() ? GrTextureCreateSolidColor(0xFF808080)
                                                       : GrTextureCreateFromFile(water->frames[i].c_str(), 0);
    if (!water->pattern)
        water->pattern = water->textureA.empty() ? GrTextureCreateSolidColor(0xFF000000)
                                                 : GrTextureCreateFromFile(water->textureA.c_str(), 0);
    // Without a file the map is computed, and each smaller level is weaker: amplitude 1, then
    // 0.75, then 0.5625. Distant water is therefore bent less.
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

    return MapWaterBuildTarget(water);
}

// True only when a new target was made, which tells MapWaterBuild that its materials hold an old
// one. An unchanged size, a screen too small and a failed creation all give false.
bool MapWaterBuildTarget(CMapWater* water) {
    ASSERT_TEXT(water, "water");
    const Coord2u size = MapWaterTargetSize(water->reflectQuality, GrDeviceGetMetric(nullptr, GR_METRIC_VIDEO_MEMORY),
                                            GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH),
                                            GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT));
    // The target itself is tested as well as the size, so a creation that failed is tried again on
    // the next call.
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
    // Techniques that do not use the reflection have no target, and there is nothing to draw into.
    if (!water->target)
        return;
    GrDeviceSetRenderTarget(nullptr, water->target, 1);
    // The plane's value is level + 1 - z: zero one unit past the water level and positive for
    // smaller z. The unit of slack lets geometry reach a little past the surface, so that no gap
    // shows at the shore.
    const float plane[4] = {0, 0, -1.0f, water->level + 1.0f};
    GrDeviceSetClipPlanes(nullptr, 1, plane);
    // Colour too: where the mirrored sky and ground leave a gap the
    // reflection shows black, not what an earlier frame left there (and a
    // frame nobody looks at needs none of the ones before it).
    GrDeviceClear(nullptr, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0);
    if (count)
        GrDeviceDrawModels(nullptr, count, models, 0);
    // Target and clip plane are both put back, or the drawing that follows would go into the
    // reflection and be cut at the water.
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    GrDeviceSetClipPlanes(nullptr, 0, nullptr);
}

// ------------------------------------------------------------ build

namespace mapwater {

constexpr unsigned SORT_ORDER = 5;
constexpr unsigned RENDER_GROUP = 7;
constexpr uint32_t CAPS_PROGRAMS = 0x200;
// Stage flags: clamped addressing, a texture transform, projected
// coordinates (divided by their last).
constexpr uint32_t STAGE_CLAMP = 0x180, STAGE_TRANSFORM = 0x800, STAGE_PROJECTED = 0x1000;
// Stage ops: load, blend by alpha, modulate, modulate 2x, keep, bump map.
constexpr unsigned OP_LOAD = 0, OP_BLEND = 7, OP_MODULATE = 13, OP_MODULATE2X = 14, OP_KEEP = 16, OP_BUMP = 23;
// Argument words: the texture's colour and alpha; the constant colour
// (the submodel's colour B) as the second argument.
constexpr uint32_t ARG_TEXTURE = 0x3, ARG_SECOND_CONSTANT = 0x300;
// Texture transforms: 0 the pattern, 1 the reflection, 2 the detail, 3 the
// glint.
constexpr int TT_PATTERN = 0, TT_REFLECTION = 1, TT_DETAIL = 2, TT_GLINT = 3;

// Process-wide, as the waves: every map's water scrolls on.
float s_patternOffset[2], s_detailOffset[2];
// Runs from 0 to below 32; its whole part is the frame on show.
float s_noisePhase;
unsigned s_noiseFrame;

// One stage of a pass material.
struct Stage {
    uint32_t args;
    HGrTexture texture;
    unsigned colorOp, alphaOp;
    uint32_t flags;
    int transform;  // -1 none
};

// Passes of stages, every texture read from the view-space position.
HGrMaterial PassMaterial(unsigned passCount, const unsigned* stageCounts, const Stage* stages) {
    constexpr unsigned MAX_STAGES = 8;
    // The stages of all passes lie in one flat list, so the counts are summed to find its length.
    // The fixed arrays allow eight stages and two passes.
    unsigned total = 0;
    for (unsigned p = 0; p < passCount; ++p)
        total += stageCounts[p];
    ASSERT_TEXT(total <= MAX_STAGES, "total <= MAX_STAGES");
    uint32_t args[MAX_STAGES], flags[MAX_STAGES];
    HGrTexture textures[MAX_STAGES];
    unsigned colorOps[MAX_STAGES], alphaOps[MAX_STAGES], bufferOps[2] = {OP_BLEND, OP_BLEND};
    int arrays[MAX_STAGES], transforms[MAX_STAGES];
    for (unsigned i = 0; i < total; ++i) {
        const Stage& st = stages[i];
        // One missing texture makes the whole material fail. TechniqueMaterial then gives none,
        // and the technique is refused.
        if (!st.texture)
            return nullptr;
        args[i] = st.args;
        textures[i] = st.texture;
        colorOps[i] = st.colorOp;
        alphaOps[i] = st.alphaOp;
        // The transform flag follows from the index, so a stage table cannot name a transform and
        // forget the flag.
        flags[i] = st.flags | (st.transform >= 0 ? STAGE_TRANSFORM : 0);
        arrays[i] = -1;
        transforms[i] = st.transform;
    }
    return GrMaterialCreatePasses(passCount, bufferOps, stageCounts, total, args, textures, colorOps, alphaOps,
                                  flags, arrays, transforms, 0, SORT_ORDER);
}

// Technique 0: the pattern in colour B, blended by its alpha.
HGrMaterial PlainMaterial(CMapWater* water) {
    if (!water->pattern)
        return nullptr;
    const unsigned op = OP_BLEND;
    // Modulated by the constant colour and its alpha.
    constexpr uint32_t LAYER_MODULATE_ARG = 0x2, LAYER_ARG_CONSTANT = 0x08 | 0x10;
    const uint32_t flags = STAGE_TRANSFORM | LAYER_MODULATE_ARG | LAYER_ARG_CONSTANT;
    const int array = -1, transform = TT_PATTERN;
    return GrMaterialCreate(1, &water->pattern, &op, &flags, &array, &transform, 0, SORT_ORDER);
}

// Technique 1 for one noise frame: the reflection through the absorption
// colour, then the pattern in colour B brightened by the frame.
HGrMaterial NoiseMaterial(CMapWater* water, unsigned frame) {
    const unsigned counts[2] = {2, 2};
    // The absorption stage loads its own alpha, so the first pass is blended over the scene by the
    // alpha of colour A. The second pass is blended by the pattern's alpha times that of colour B.
    const Stage stages[4] = {
        {ARG_TEXTURE, water->target, OP_LOAD, OP_KEEP, STAGE_CLAMP | STAGE_PROJECTED, TT_REFLECTION},
        {ARG_TEXTURE, water->absorption, OP_MODULATE, OP_LOAD, 0, -1},
        {ARG_TEXTURE | ARG_SECOND_CONSTANT, water->pattern, OP_MODULATE, OP_MODULATE, 0, TT_PATTERN},
        {ARG_TEXTURE, water->noise[frame], OP_MODULATE2X, OP_KEEP, 0, TT_DETAIL},
    };
    return PassMaterial(2, counts, stages);
}

// Technique 2: the reflection, bent by the perturbation map, through the
// absorption colour; then the bent pattern in colour B.
HGrMaterial DetailMaterial(CMapWater* water) {
    const unsigned counts[2] = {3, 2};
    // A bump stage bends the texture of the stage right after it, so the perturbation map appears
    // once in each pass, just before the reflection and just before the pattern.
    const Stage stages[5] = {
        {ARG_TEXTURE, water->perturbation, OP_BUMP, OP_KEEP, 0, TT_DETAIL},
        {ARG_TEXTURE, water->target, OP_LOAD, OP_KEEP, STAGE_CLAMP | STAGE_PROJECTED, TT_REFLECTION},
        {ARG_TEXTURE, water->absorption, OP_MODULATE, OP_LOAD, 0, -1},
        {ARG_TEXTURE, water->perturbation, OP_BUMP, OP_KEEP, 0, TT_DETAIL},
        {ARG_TEXTURE | ARG_SECOND_CONSTANT, water->pattern, OP_MODULATE, OP_MODULATE, 0, TT_PATTERN},
    };
    return PassMaterial(2, counts, stages);
}

#include "engine/map/mapwaterbuiltin.inc"

// The perturbation's stage bends the pattern through bump slot 1.
constexpr uint32_t STAGE_BUMP = 0x800000;
constexpr int BUMP_SLOT = 1;
// The glint pass adds to the first.
constexpr unsigned BLEND_ADD = 3;

// Techniques 3 and 4's programs, made once for the water: pixel and
// vertex of the first pass, then of the glint's.
void BuildPrograms(CMapWater* water) {
    // The first slot stands for all four, as they are made together.
    if (water->programs[0])
        return;
    const struct {
        int vertex;
        const uint8_t* bytes;
        unsigned size;
    } programs[4] = {{0, s_mapWaterPixel, sizeof s_mapWaterPixel},
                     {1, s_mapWaterVertex, sizeof s_mapWaterVertex},
                     {0, s_mapWaterGlintPixel, sizeof s_mapWaterGlintPixel},
                     {1, s_mapWaterGlintVertex, sizeof s_mapWaterGlintVertex}};
    for (unsigned i = 0; i < 4; ++i)
        water->programs[i] = GrMaterialProgramCreate(programs[i].vertex, programs[i].size, programs[i].bytes,
                                                     unsigned(std::size(s_mapWaterConstants)), s_mapWaterConstants);
}

// Techniques 3 and 4: the fresnel programs over perturbation, reflection,
// fresnel and pattern (technique 4 adds the glint's pass over
// perturbation, specular and fresnel) on a device with programs of its
// own; else the first pass as a material image.
HGrMaterial ShaderMaterial(CMapWater* water, unsigned technique) {
    if (!water->perturbation || !water->target || !water->fresnel || !water->pattern)
        return nullptr;
    // On this path techniques 3 and 4 give the same material, without a glint, so the specular
    // texture is not asked for.
    if (!(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_PROGRAMS)) {
        const HGrTexture textures[4] = {water->perturbation, water->target, water->fresnel, water->pattern};
        const uint32_t transforms[3] = {TT_PATTERN, TT_REFLECTION, BUMP_SLOT};
        return GrMaterialCreateFromData(sizeof s_mapWaterData, s_mapWaterData, 4, textures, 3, transforms, 0);
    }
    if (technique == 4 && !water->specular)
        return nullptr;
    BuildPrograms(water);
    // A program reads the transform of its pass's first stage as
    // grTexTrans0 and of its second as grTexTrans1.
    const HGrMaterialProgram pixel[2] = {water->programs[0], water->programs[2]};
    const HGrMaterialProgram vertex[2] = {water->programs[1], water->programs[3]};
    // The arrays below list the first pass's four stages and then the glint's three. Technique 3
    // hands over a pass count of 1 and so uses only the first four.
    const unsigned counts[2] = {4, 3}, blends[2] = {OP_BLEND, BLEND_ADD};
    const HGrTexture textures[7] = {water->perturbation, water->target, water->fresnel, water->pattern,
                                    water->perturbation, water->specular, water->fresnel};
    const uint32_t flags[7] = {STAGE_TRANSFORM,
                               STAGE_CLAMP | STAGE_PROJECTED | STAGE_TRANSFORM,
                               STAGE_CLAMP,
                               STAGE_BUMP | STAGE_TRANSFORM,
                               STAGE_TRANSFORM,
                               STAGE_CLAMP | STAGE_PROJECTED | STAGE_TRANSFORM,
                               STAGE_CLAMP};
    const int arrays[7] = {-1, -1, -1, -1, -1, -1, -1};
    const int transforms[7] = {TT_PATTERN, TT_REFLECTION, -1, BUMP_SLOT, TT_PATTERN, TT_GLINT, -1};
    return GrMaterialCreateWithProgram(technique == 4 ? 2 : 1, pixel, vertex, counts, textures, flags, arrays,
                                       transforms, blends, 0, SORT_ORDER);
}

// The technique's material (frame 0's for technique 1); none when it
// cannot be made.
HGrMaterial TechniqueMaterial(CMapWater* water, unsigned technique) {
    switch (technique) {
    case 0:
        return PlainMaterial(water);
    case 1:
        return NoiseMaterial(water, 0);
    case 2:
        return DetailMaterial(water);
    default:
        return ShaderMaterial(water, technique);
    }
}

// The current technique's materials: technique 1 all 32 frames.
bool BuildMaterials(CMapWater* water) {
    water->material = TechniqueMaterial(water, water->technique);
    if (!water->material)
        return false;
    if (water->technique == 1) {
        // A second handle to the same material, so that ReleaseModel can close both slots
        // separately.
        water->frameMaterials[0] = HandleDuplicate(water->material);
        for (unsigned i = 1; i < MAP_WATER_NOISE_FRAMES; ++i)
            water->frameMaterials[i] = NoiseMaterial(water, i);
    }
    return true;
}

// The material must exist already, since the model is created with it. If the disc or the model
// cannot be made, the model stays null and the next MapWaterBuild tries again.
void BuildModel(CMapWater* water, uint32_t colorB) {
    std::vector<MapWaterVertex> vertices(MAP_WATER_DISC_VERTICES);
    std::vector<uint16_t> indices(MAP_WATER_DISC_INDICES);
    MapWaterBuildDisc(water->farDistance, vertices.data(), indices.data());
    HGrGeoset disc = GrGeosetCreate(MAP_WATER_DISC_VERTICES, GR_FVF_POSITION | GR_FVF_NORMAL, vertices.data(),
                                    MAP_WATER_DISC_INDICES, indices.data(), 0);
    if (!disc)
        return;
    water->model = GrModelCreate(1, &disc, &water->material, nullptr, &colorB);
    // This function's own handle to the disc is closed whether or not the model was made.
    HandleClose(disc);
    if (water->model)
        GrModelSetRenderGroup(water->model, RENDER_GROUP);
}

// Releases the textures the technique does not read.
void ReleaseUnused(CMapWater* water) {
    // Trying out techniques needs the textures of all of them, so the surplus can go only once one
    // is chosen. The pattern is not listed because every technique reads it.
    const unsigned t = water->technique;
    const bool shader = t == 3 || t == 4;
    // Without programs the shader techniques draw no glint, so the specular map is surplus even
    // for technique 4.
    const bool programs = shader && (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_PROGRAMS);
    auto drop = [](HGrTexture* texture, bool used) {
        if (used)
            return;
        HandleCloseSafe(*texture);
        *texture = nullptr;
    };
    drop(&water->absorption, t == 1 || t == 2);
    drop(&water->fresnel, shader);
    for (HGrTexture& noise : water->noise)
        drop(&noise, t == 1);
    drop(&water->perturbation, t >= 2 && t <= 4);
    drop(&water->specular, programs && t == 4);
    if (!MapWaterUsesReflection(t)) {
        drop(&water->target, false);
        // The size goes with the target, so a later build starts from nothing.
        water->targetSize = {0, 0};
    }
}

void SetTextureTransform(HGrModel model, unsigned index, const GrMatrix& m, bool fromWorld) {
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    GrTransformSet(GR_TRANSFORM_TEXTURE, m);
    // Texture coordinates start from the view-space position. A matrix meant for world positions
    // therefore needs the inverse view in front, or the texture would move with the camera.
    if (fromWorld)
        GrTransformMultiplyInverseView(GR_TRANSFORM_TEXTURE);
    GrModelSetTextureTransform(model, index);
    // The pop leaves the transform stack as the caller had it.
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace mapwater

// Frame 0 is also the one a new model starts with, as BuildModel uses the material of frame 0.
void MapWaterResetScroll() {
    using namespace mapwater;
    s_patternOffset[0] = s_patternOffset[1] = s_detailOffset[0] = s_detailOffset[1] = 0;
    s_noisePhase = 0;
    s_noiseFrame = 0;
}

void MapWaterBuild(CMapWater* water, const MapWaterValues& values) {
    using namespace mapwater;
    ASSERT_TEXT(water, "water");
    const float* w = values.w;
    // A new technique the device can draw, or a new radius, builds anew.
    const unsigned desired = MapWaterDesiredTechnique(w[3], w[7], w[8]);
    // A wanted technique counts only if the device can draw it; otherwise a refused one would
    // cause a rebuild every frame. The radius is part of the disc's vertices, so any change of it
    // needs a new model.
    if ((desired != water->technique && water->capable[desired]) || values.farDistance != water->farDistance) {
        ReleaseBuilt(water);
        water->farDistance = values.farDistance;
    }
    if (!GrDeviceExists())
        return;
    if (water->model) {
        // A new screen size makes a new target: the materials hold the old.
        if (MapWaterUsesReflection(water->technique) && MapWaterBuildTarget(water)) {
            // The textures and the technique are kept; only the materials and the model that
            // refers to them are made again.
            ReleaseModel(water);
            if (BuildMaterials(water))
                BuildModel(water, values.colorB);
        }
        return;
    }
    // The order matters: the trial materials need the textures, the choice needs the device's
    // limits, and the unused textures may be dropped only after the choice.
    MapWaterBuildTextures(water, values.colorA);
    MapWaterApplyCaps(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS), water->capable);
    water->technique = MapWaterChooseTechnique(desired, water->capable, [water](unsigned t) {
        HGrMaterial material = TechniqueMaterial(water, t);
        // Creating a material is not enough, as the device must accept it too. The trial material
        // is closed either way, and BuildMaterials makes the one that is kept.
        if (material && GrDeviceValidateMaterial(nullptr, material)) {
            HandleClose(material);
            return true;
        }
        HandleCloseSafe(material);
        return false;
    });
    ReleaseUnused(water);
    if (BuildMaterials(water))
        BuildModel(water, values.colorB);
}

// Writes the frame's values into a model that MapWaterBuild has made. Everything here goes through
// transforms, colours, constants and one texture copy, so a change of colour or wind needs no
// rebuild.
void MapWaterApply(CMapWater* water, float elapsed, const CVector3& focus, const CVector3& sunDirection,
                   uint32_t sunColor, const MapWaterValues& values) {
    using namespace mapwater;
    ASSERT_TEXT(water, "water");
    ASSERT_TEXT(water->model, "m_model");
    const float* w = values.w;
    const unsigned t = water->technique;
    HGrModel model = water->model;

    GrModelSetSubmodelColor(model, 0, values.colorB);
    water->visible = (values.colorA >> 24) != 0 || (values.colorB >> 24) != 0;
    // Hidden water returns here, so its scrolls and noise frames stand still until it shows again;
    // the waves have already moved on.
    if (!water->visible)
        return;

    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    // Only the height changes from frame to frame. A level that is not finite is drawn at 0, so
    // that no NaN enters the transform.
    GrTransformTranslate(GR_TRANSFORM_WORLD, CVector3{0, 0, Finite(water->level) ? water->level : 0.0f});
    GrModelSetTransform(model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);

    // Scrolls that met a broken value start over rather than stay NaN.
    auto scroll = [elapsed, &values](float* offset, float speed) {
        for (unsigned i = 0; i < 2; ++i) {
            offset[i] += speed * elapsed * (i ? values.windY : values.windX);
            if (!Finite(offset[i]))
                offset[i] = 0;
            offset[i] = std::fmod(offset[i], 1024.0f);  // whole repeats: the map looks the same
        }
    };
    scroll(s_patternOffset, w[6] * 0.01f);
    GrMatrix m;
    // A w5 of 4 gives a scale of 0.001, so the pattern repeats every 1000 world units.
    MapWaterPlaneMatrix(w[5] * 0.00025f, s_patternOffset[0], s_patternOffset[1], &m);
    SetTextureTransform(model, TT_PATTERN, m, true);

    float extents[2];
    // Read outside the branch because the glint below needs the extents too.
    GrTransformGetViewExtents(extents);
    if (MapWaterUsesReflection(t)) {
        // Each pixel reads the target where it lies on the screen.
        const float from[4] = {-extents[0], -extents[1], extents[0], extents[1]}, to[4] = {0, 0, 1.0f, 1.0f};
        const float offset[2] = {0, 0}, scale[2] = {1.0f, 1.0f};
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        // Maps the view from -extent to +extent onto 0 to 1, so the middle of the screen reads
        // 0.5. Unusable extents leave the identity in place and avoid a division by zero.
        if (Finite(extents[0]) && Finite(extents[1]) && extents[0] > 0 && extents[1] > 0)
            GrTransformRectToRect(GR_TRANSFORM_TEXTURE, from, to, offset, scale, 1);
        GrModelSetTextureTransform(model, TT_REFLECTION);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
    if (t == 4) {
        // The sun's image in the water, on the screen.
        CVector3 sun{focus.x - sunDirection.x * values.farDistance, focus.y - sunDirection.y * values.farDistance,
                     focus.z - sunDirection.z * values.farDistance};
        // Mirrors the sun's height about the water: with the level at -70, a z of -1000 becomes
        // -140 + 1000 = 860. sunDirection was subtracted above, so it points from the sun towards
        // the focus.
        sun.z = 2 * water->level - sun.z;
        GrTransformPoints(GR_TRANSFORM_VIEW, 0, 1, &sun);
        float clip[1][4] = {{sun.x, sun.y, sun.z, 1.0f}};
        GrTransformProject(1, clip);
        float cx, cy;
        // The result is not needed: for a sun behind the viewer the outputs already hold the
        // far-off value, and the matrix is built from that.
        MapWaterGlintCentre(clip[0][0], clip[0][1], clip[0][3], &cx, &cy);
        MapWaterGlintMatrix(extents[0], extents[1], cx, cy, w[9], &m);
        SetTextureTransform(model, TT_GLINT, m, false);
    }
    if (t >= 2 && t <= 4) {
        // The sign is opposite to the pattern's, so for positive speeds the two layers drift
        // against each other and the surface does not look like one sliding picture.
        scroll(s_detailOffset, -w[4] * 0.02f);
        MapWaterPlaneMatrix(w[2] * 0.0005f, s_detailOffset[0], s_detailOffset[1], &m);
        SetTextureTransform(model, TT_DETAIL, m, true);
        // The perturbation's strength in the bump stages' slots.
        const float bump = Finite(w[3]) ? w[3] * 0.04f : 0.0f;
        // The strength scales both bump directions alike and turns neither; a w3 of 25 gives
        // exactly 1.
        const float row0[4] = {bump, 0, 0, 0}, row1[4] = {0, bump, 0, 0}, row2[4] = {0, 0, 1.0f, 0};
        GrMatrix perturb;
        GrMatrixFromRows(&perturb, row0, row1, row2);
        GrTransformPush(GR_TRANSFORM_PERTURB);
        GrTransformSet(GR_TRANSFORM_PERTURB, perturb);
        // Rows are techniques 2, 3 and 4. Short rows are padded with zeros, and 0 is a real slot,
        // so the counts below must say where each row ends.
        static const unsigned SLOTS[3][3] = {{2}, {1, 0}, {1, 0, 3}};
        static const unsigned SLOT_COUNTS[3] = {1, 2, 3};
        for (unsigned i = 0; i < SLOT_COUNTS[t - 2]; ++i)
            GrModelSetPerturbTransform(model, SLOTS[t - 2][i]);
        GrTransformPop(GR_TRANSFORM_PERTURB, 1);
    } else if (t == 1) {
        // No offset here: with technique 1 the movement comes from changing the noise frames.
        MapWaterPlaneMatrix(w[2] * 0.001f, 0, 0, &m);
        SetTextureTransform(model, TT_DETAIL, m, true);
    }

    const uint32_t absorption = AbsorptionColor(values.colorA);
    // The colour is copied into the existing texture, so the materials that hold it stay valid.
    // The comparison spares the copy in frames where the colour is the same.
    if ((t == 1 || t == 2) && absorption != water->absorptionColor && water->absorption) {
        water->absorptionColor = absorption;
        HGrTexture solid = GrTextureCreateSolidColorFlags(absorption, GR_TEXTURE_BLIT_SOURCE);
        if (solid) {
            GrTextureBltAll(water->absorption, {0, 0}, solid, 0);
            HandleClose(solid);
        }
    }

    if (t == 3 || t == 4) {
        // Ids are stored one higher than registered so that 0 can mean not registered; each use
        // below takes the 1 off again.
        static const char* const NAMES[4] = {"waterAbsorption", "waterFresnel", "waterPattern", "waterSpecularColor"};
        for (unsigned i = 0; i < 4; ++i)
            if (!water->constantIds[i])
                water->constantIds[i] = GrMaterialConstantRegister(NAMES[i], 1) + 1;  // 0: not yet
        // Unpacks alpha, red, green and blue bytes into red, green, blue, alpha floats. With a
        // scale of 1/255, 0x80FF0000 gives 1, 0, 0 and about 0.5.
        auto bytes = [](uint32_t color, float scale, float out[4]) {
            out[0] = float(color >> 16 & 0xFF) * scale;
            out[1] = float(color >> 8 & 0xFF) * scale;
            out[2] = float(color & 0xFF) * scale;
            out[3] = float(color >> 24) * scale;
        };
        float value[4];
        bytes(values.colorA, 1.0f / 255, value);
        GrModelSetSubmodelConstant(model, 0, water->constantIds[0] - 1, value);
        const float fresnel[4] = {w[7], w[7], w[7], w[7]};
        GrModelSetSubmodelConstant(model, 0, water->constantIds[1] - 1, fresnel);
        bytes(values.colorB, 1.0f / 255, value);
        GrModelSetSubmodelConstant(model, 0, water->constantIds[2] - 1, value);
        if (t == 4) {
            // w8 is the strength of the glint. It would scale the alpha too, so that is set to 1
            // afterwards.
            bytes(sunColor, w[8] / 255, value);
            value[3] = 1.0f;
            GrModelSetSubmodelConstant(model, 0, water->constantIds[3] - 1, value);
        }
    }

    if (t == 1 && w[2] != 0 && Finite(elapsed)) {
        // The 32 frames pass in 3 units of elapsed time: a step of 0.3 moves the phase on by 3.2
        // frames.
        s_noisePhase = std::fmod(s_noisePhase + elapsed * 32.0f / 3.0f, 32.0f);
        // The negated test catches NaN as well as a phase made negative by a negative step; either
        // would make the conversion below invalid.
        if (!(s_noisePhase >= 0))
            s_noisePhase = 0;
        const unsigned frame = unsigned(s_noisePhase) & 31;
        if (frame != s_noiseFrame) {
            s_noiseFrame = frame;
            // A frame whose material could not be made is skipped, and the previous one stays on
            // the model.
            if (water->frameMaterials[frame])
                GrModelSetSubmodelMaterial(model, 0, water->frameMaterials[frame]);
        }
    }
}

// Call this after the frame's MapWaterUpdate: visible is what MapWaterApply last set, and the
// model must still exist.
void MapWaterRender(CMapWater* water, CArray<HHandle>* renderList) {
    ASSERT_TEXT(water, "water");
    if (!water->visible)
        return;
    ASSERT_TEXT(water->model, "m_model");
    renderList->Add(water->model);
}

void MapWaterPlaneMatrix(float scale, float offsetX, float offsetY, GrMatrix* out) {
    // The result is u = s x + offsetX and v = s y + offsetY. With s = 0.001 and an offset of 0.25,
    // x = 500 reads 0.75. A zero scale would stretch one texel over everything, so 1 is used.
    const float s = scale != 0 && std::isfinite(scale) ? scale : 1.0f;
    const float row0[4] = {s, 0, 0, offsetX}, row1[4] = {0, s, 0, offsetY}, row2[4] = {0, 0, 1.0f, 0};
    GrMatrixFromRows(out, row0, row1, row2);
}

void MapWaterGlintMatrix(float extentX, float extentY, float cx, float cy, float size, GrMatrix* out) {
    // u = (x / (z ex) - cx) k + 0.5, v likewise: a projective row pair
    // over the view-space point, divided by its z (row 2).
    const float k = MapWaterInverseScale(2 * size);
    const float kx = MapWaterInverseScale(extentX) * k, ky = MapWaterInverseScale(extentY) * k;
    // The centre's shift stands in the z column because the whole row is divided by z afterwards;
    // in the last column it would shrink with distance.
    const float row0[4] = {kx, 0, 0.5f - cx * k, 0}, row1[4] = {0, ky, 0.5f - cy * k, 0},
                row2[4] = {0, 0, 1.0f, 0};
    GrMatrixFromRows(out, row0, row1, row2);
}
