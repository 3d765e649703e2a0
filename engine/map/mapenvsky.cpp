// The sky: its dome and the cloud disc, the layers both select, and the
// sky's models (domes, materials, sun) drawn around the eye.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/gr/grimage.h"
#include "engine/map/mapenv.h"

namespace mapenvsky {

#include "engine/map/mapenvskybuiltin.inc"

// The dome's rings from the horizon up: height and width in radii, and the
// texture's v.
struct Ring {
    float h, w, v;
};
// The rows climb a straight wall at full width up to height 1, then run inward over a flat lid to
// width 0, while v falls from 1 at the horizon to nearly 0 at the centre. EnvSkyBuildDome joins
// each row to the next one, so their order shapes the mesh.
constexpr Ring RINGS[ENV_SKY_DOME_RINGS] = {
    {0.0f, 1.0f, 1.0f},       {0.03125f, 1.0f, 0.96875f}, {0.0625f, 1.0f, 0.9375f},   {0.125f, 1.0f, 0.875f},
    {0.25f, 1.0f, 0.75f},     {1.0f, 1.0f, 0.25f},        {1.0f, 0.5f, 0.125f},       {1.0f, 0.25f, 0.0625f},
    {1.0f, 0.125f, 0.03125f}, {1.0f, 0.0625f, 0.015625f}, {1.0f, 0.0f, 0.001953125f},
};
constexpr float TWO_PI = 6.2831853f;

}  // namespace mapenvsky

// The caller supplies both arrays at full size. Vertex j of ring r is stored at r * around + j,
// and the index loop relies on that layout. Six indices are written for each of the (rings - 1) *
// (around - 1) quads, and vertex numbers have to fit in 16 bits.
void EnvSkyBuildDome(float radius, EnvSkyVertex vertices[ENV_SKY_DOME_VERTICES],
                     uint16_t indices[ENV_SKY_DOME_INDICES]) {
    using namespace mapenvsky;
    constexpr unsigned around = ENV_SKY_DOME_AROUND;
    for (unsigned r = 0; r < ENV_SKY_DOME_RINGS; ++r) {
        const Ring& ring = RINGS[r];
        // The grey grows with the square of 1 - v: the horizon row (v = 1) gives 0 and is raised
        // to 1, v = 0.25 gives 255 * 0.5625 = 143, and the last row gives 254.
        const float shade = 255.0f * (1.0f - ring.v) * (1.0f - ring.v);
        const uint32_t grey = uint32_t(std::fmax(1.0f, shade));
        for (unsigned j = 0; j < around; ++j) {
            // The last vertex of a ring closes it at angle 0 again.
            const float angle = TWO_PI * float(j) / float(around - 1);
            EnvSkyVertex& out = vertices[r * around + j];
            out.x = ring.w * radius * std::cos(angle);
            out.y = ring.w * radius * std::sin(angle);
            // Up is negative z, so the horizon ring lies at z = 0 and the lid at z = -radius.
            out.z = -ring.h * radius;
            out.color = 0xFF000000u | grey << 16 | grey << 8 | grey;
            // The closing vertex shares its position with the first but has u = 0 instead of 1.
            // Without this duplicate the last quad of a ring would run the whole texture backwards
            // across one step.
            out.u = 1.0f - float(j) / float(around - 1);
            out.v = ring.v;
        }
    }
    uint16_t* index = indices;
    // A band joins ring b to ring b + 1, so the loop stops one ring early. Likewise j stops one
    // short of the ring's last vertex, because each quad also uses j + 1.
    for (unsigned b = 0; b + 1 < ENV_SKY_DOME_RINGS; ++b)
        for (unsigned j = 0; j + 1 < around; ++j) {
            const uint16_t s = uint16_t(around * b);
            // Here a is the quad's lower corner and up the one directly above it, a full ring
            // further on in the array. Both triangles share the diagonal from a to up + 1 and keep
            // the same winding.
            const uint16_t a = uint16_t(s + j), up = uint16_t(s + around + j);
            *index++ = a;
            *index++ = uint16_t(up + 1);
            *index++ = uint16_t(a + 1);
            *index++ = a;
            *index++ = up;
            *index++ = uint16_t(up + 1);
        }
}

// Vertex 0 is the centre, so vertex j of ring i is stored at 1 + around * i + j. That offset of
// one appears in all the index arithmetic below. The disc lies flat at z = 0 and its opacity is
// carried by the vertex colours.
void EnvCloudsBuildDisc(EnvSkyVertex vertices[ENV_CLOUD_DISC_VERTICES], uint16_t indices[ENV_CLOUD_DISC_INDICES]) {
    using namespace mapenvsky;
    constexpr unsigned around = ENV_SKY_DOME_AROUND;
    vertices[0] = {0, 0, 0, 0xFFFFFFFF, 0, 0};
    for (unsigned i = 0; i < ENV_CLOUD_DISC_RINGS; ++i) {
        // The radius r runs from 0 on the first ring to 1 on the last, which needs at least two
        // rings. Alpha is 255 at r = 0, 255 * 0.75 = 191 at r = 0.5 and 0 at r = 1.
        const float r = float(i) / float(ENV_CLOUD_DISC_RINGS - 1);
        // Clear at the rim.
        const uint32_t alpha = uint32_t(255.0f * (1.0f - r * r));
        for (unsigned j = 0; j < around; ++j) {
            const float angle = TWO_PI * float(j) / float(around - 1);
            const float c = std::cos(angle), s = std::sin(angle);
            // The texture coordinates follow the position, from -0.5 to 0.5 across the disc, so
            // one repeat of the picture spans the diameter and its origin is at the centre.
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
    // Closes the fan from the last vertex of ring 0 (number around) back to its first (number 1).
    triangle(0, around, 1);
    // Two triangles fill each quad between ring i and ring i + 1. With b as the ring's offset, b +
    // j + 1 is the inner corner and b + around + 1 + j the outer one at the same angle.
    for (unsigned i = 0; i + 1 < ENV_CLOUD_DISC_RINGS; ++i)
        for (unsigned j = 0; j + 1 < around; ++j) {
            const unsigned b = around * i;
            triangle(b + j + 1, b + around + 1 + j + 1, b + j + 2);
            triangle(b + j + 1, b + around + 1 + j, b + around + 1 + j + 1);
        }
}

// Sorts the selection in place by falling weight, cuts it to the two heaviest entries and compares
// their keys with those in shown. The return value tells the caller to rebuild its models. The cut
// also affects callers, as EnvCloudsUpdate reads the selection again afterwards.
bool EnvLayerSelect(EnvLayerState* layers) {
    constexpr unsigned MAX_LAYERS = 2;
    CArray<EnvSelection>& list = layers->selection;
    std::sort(list.begin(), list.end(),
              [](const EnvSelection& a, const EnvSelection& b) { return a.weight > b.weight; });
    if (list.Count() > MAX_LAYERS) {
        // Weights are rescaled just when entries were dropped, so that the two left add up to 1:
        // 0.5, 0.3 and 0.2 become 0.625 and 0.375. The test on sum avoids a division by zero when
        // both are 0.
        const float sum = list[0].weight + list[1].weight;
        list.SetCount(MAX_LAYERS);
        if (sum > 0)
            for (EnvSelection& e : list)
                e.weight /= sum;
    }
    // The selection is compared as a list of positions: folding them into
    // one word made the global environment's -1 swallow the others.
    bool rebuild = layers->changed || layers->shown.Count() != list.Count();
    // Keys are compared place by place after the sort, so two layers that trade places also count
    // as a change. The counts are known to be equal when this loop runs, which keeps shown[i] in
    // range.
    for (unsigned i = 0; !rebuild && i < list.Count(); ++i)
        rebuild = layers->shown[i].key != list[i].key;
    if (rebuild) {
        layers->shown.Clear();
        for (const EnvSelection& e : list)
            layers->shown.Add(e);
        // The flag is used up here. Whoever sets it gets one rebuild from the next call, even if
        // the keys are the same.
        layers->changed = false;
    }
    return rebuild;
}

// Scrolls the clouds by the blended speed along the wind and rebuilds the models when the layers
// change. With speeds 10 and 2 at weights 0.75 and 0.25 the blend is 8, and half a second at
// wind.x = 1 adds 8 * 0.5 * 0.01 = 0.04 to scrollU.
bool EnvCloudsUpdate(CEnvironment* env, float elapsed, const CVector3& wind) {
    constexpr float SCROLL_SCALE = 0.01f;
    EnvClouds& clouds = env->clouds;
    const bool rebuild = EnvLayerSelect(&clouds);
    float speed = 0;
    for (const EnvSelection& e : clouds.selection) {
        // A negative key stands for the global environment; other keys are positions in envArray,
        // so they must be below its size.
        const EnvSettings& s = e.key < 0 ? env->global.settings : env->envArray[unsigned(e.key)]->settings;
        speed += e.weight * s.cloud.scrollSpeed;
    }
    clouds.scrollU += speed * elapsed * wind.x * SCROLL_SCALE;
    clouds.scrollV += speed * elapsed * wind.y * SCROLL_SCALE;
    // Scrolling and selection go on without a device. EnvLayerSelect may report a change while
    // there is none, so the test for a null disc makes sure the first models are still built once
    // a device exists.
    if (GrDeviceExists() && (rebuild || !clouds.disc))
        EnvCloudsBuildModels(&clouds);
    return rebuild;
}

namespace mapenvsky {

constexpr uint32_t SKY_FVF = 0x109;  // position, colour, one coordinate pair
constexpr unsigned SKY_RENDER_GROUP = 4;
constexpr uint32_t CAPS_SHADERS = 0x808000;  // pixel and vertex shaders
constexpr uint32_t CAPS_PROGRAMS = 0x200;    // material programs
constexpr float SUN_HALF_SIZE = 25000.0f;

using Blob = EnvSkyBlob;
// Dome 1 for one and two layers, dome 2 for one and two.
const Blob IMAGES[4] = {{s_envSkyDome1One, sizeof s_envSkyDome1One},
                        {s_envSkyDome1Two, sizeof s_envSkyDome1Two},
                        {s_envSkyDome2One, sizeof s_envSkyDome2One},
                        {s_envSkyDome2Two, sizeof s_envSkyDome2Two}};
const Blob PROGRAMS[4] = {{s_envSkyDome1OneProgram, sizeof s_envSkyDome1OneProgram},
                          {s_envSkyDome1TwoProgram, sizeof s_envSkyDome1TwoProgram},
                          {s_envSkyDome2OneProgram, sizeof s_envSkyDome2OneProgram},
                          {s_envSkyDome2TwoProgram, sizeof s_envSkyDome2TwoProgram}};
// The order is reversed here: entry 0 belongs to dome 2 and entry 1 to dome 1. The material
// builders use passPrograms with these positions.
const Blob PASS_PROGRAMS[2] = {{s_envSkyDome2PassProgram, sizeof s_envSkyDome2PassProgram},
                               {s_envSkyDome1PassProgram, sizeof s_envSkyDome1PassProgram}};

// The device takes the constant as four 32-bit words, so the bits of the floats are copied over
// unchanged rather than converted to integers.
void SetConstant(unsigned id, float x, float y, float z, float w) {
    const float values[4] = {x, y, z, w};
    uint32_t words[4];
    std::memcpy(words, values, sizeof words);
    GrDeviceSetConstant(nullptr, id, words);
}

// Stores the identity (or a uniform scale) as the model's world transform 0.
void SetWorld(HGrModel model, float scale) {
    // Push and pop keep the caller's world transform intact, since the stack is shared and the
    // identity overwrites its top entry.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    if (scale != 1.0f)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, scale);
    GrModelSetTransform(model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
}

// Wraps the shared dome geoset in a model with a plain material, which BuildLayers later replaces.
// The local material handle is closed once the model has been made; the geoset handle stays with
// the caller.
HGrModel DomeModel(HGrGeoset dome) {
    HGrMaterial material = GrMaterialCreateSolidColor(0);
    HGrModel model = GrModelCreate(1, &dome, &material, nullptr, nullptr);
    HandleClose(material);
    GrModelSetRenderGroup(model, SKY_RENDER_GROUP);
    SetWorld(model, 1.0f);
    return model;
}

const EnvSettings& SettingsOf(const CEnvironment* env, int32_t key) {
    return key < 0 ? env->global.settings : env->envArray[unsigned(key)]->settings;
}

// Both paths return a handle that the caller has to close. That is why the placeholder is
// duplicated: BuildLayers closes what it gets, and the sky's own placeholder must outlive that.
HGrTexture FileOrPlaceholder(const EnvSky* sky, const char16_t* name) {
    return name ? GrTextureCreateFromFile(name, 0) : HandleDuplicate(sky->placeholder);
}

// Because floor rounds down, negative values wrap as well: 1.25 gives 0.25 and -0.25 gives 0.75.
float Fraction(float value) { return value - std::floor(value); }

// Drops the old sun before making a new one, so it can be called again whenever the sun changes.
// Without a texture or with size 0 the handle stays null, and EnvSkyRender then leaves the sun
// out.
void BuildSun(EnvSky* sky, const EnvSkyGroup& group, const CVector3& sunDirection) {
    HandleCloseSafe(sky->sun);
    sky->sun = nullptr;
    if (!group.sunTexture || group.sunSize == 0)
        return;
    CVector3 corners[4];
    EnvSkySunCorners(sunDirection, sky->radius, group.sunSize, corners);
    static const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EnvSkyVertex vertices[4];
    for (unsigned i = 0; i < 4; ++i)
        vertices[i] = {corners[i].x, corners[i].y, corners[i].z, 0xFFFFFFFF, UV[i][0], UV[i][1]};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // No adopt flags are passed here, unlike for the dome, because these arrays live on the stack
    // and must not be taken over by the geoset.
    HGrGeoset geoset = GrGeosetCreate(4, SKY_FVF, vertices, 6, indices, 0);
    HGrTexture texture = GrTextureCreateFromFile(group.sunTexture, 0);
    const unsigned op = 7;
    const uint32_t flags = 384;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 448, 4);
    sky->sun = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    GrModelSetRenderGroup(sky->sun, SKY_RENDER_GROUP);
    SetWorld(sky->sun, 1.0f);
    HandleClose(material);
    HandleClose(texture);
    HandleClose(geoset);
}

// The fixed-function dome: each layer's gradient with its first cloud
// texture over it; a second layer blended over the first.
HGrMaterial FixedDomeMaterial(unsigned count, const HGrTexture* ramps, const HGrTexture* clouds) {
    HGrTexture textures[4];
    static const unsigned OPS[4] = {0, 7, 7, 7};
    static const uint32_t FLAGS[4] = {768, 2816, 786, 2834};
    static const int TRANSFORMS[4] = {-1, 0, -1, 0};
    for (unsigned i = 0; i < count; ++i) {
        textures[2 * i] = ramps[i];
        textures[2 * i + 1] = clouds[i];
    }
    return GrMaterialCreate(2 * count, textures, OPS, FLAGS, nullptr, TRANSFORMS, 448, 3);
}

// Picks the best path the device offers: fixed stages without shaders, a built-in image with
// shaders but no material programs, otherwise the programs themselves. A program material that
// can't be made or fails validation is closed and replaced by the fixed one. The result may be
// null, which BuildLayers checks.
HGrMaterial BuildDomeMaterial(EnvSky* sky, unsigned count, const HGrTexture* ramps, const HGrTexture* clouds) {
    ASSERT_TEXT(count, "count");
    ASSERT_TEXT(ramps[0], "ramps[0]");
    if (!sky->useShaders)
        return FixedDomeMaterial(count, ramps, clouds);
    HGrTexture textures[4];
    for (unsigned i = 0; i < count; ++i) {
        textures[2 * i] = ramps[i];
        textures[2 * i + 1] = clouds[i];
    }
    const unsigned textureCount = 2 * count;
    if (!(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_PROGRAMS)) {
        const Blob& image = IMAGES[count - 1];
        return GrMaterialCreateFromData(image.size, image.bytes, textureCount, textures, 0, nullptr, 192);
    }
    const uint32_t stageFlags[4] = {768, 768, 768, 768};
    HGrMaterial material =
        GrMaterialCreateWithProgram(1, &sky->programs[count - 1], &sky->passPrograms[1], &textureCount, textures,
                                    stageFlags, nullptr, nullptr, nullptr, 192, 3);
    if (material && GrDeviceValidateMaterial(nullptr, material))
        return material;
    HandleCloseSafe(material);
    return FixedDomeMaterial(count, ramps, clouds);
}

// Needs shaders, which holds because EnvSkyCreate makes dome2 just in that case. There is no
// fixed-function fallback: if the result is null, BuildLayers leaves dome2 with the material it
// had.
HGrMaterial BuildCloudDomeMaterial(EnvSky* sky, unsigned count, const HGrTexture* clouds) {
    ASSERT_TEXT(sky->useShaders, "m_useShaders");
    if (!(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_PROGRAMS)) {
        const Blob& image = IMAGES[2 + count - 1];
        return GrMaterialCreateFromData(image.size, image.bytes, count, clouds, 0, nullptr, 449);
    }
    const uint32_t stageFlags[2] = {768, 768};
    return GrMaterialCreateWithProgram(1, &sky->programs[2 + count - 1], &sky->passPrograms[0], &count, clouds,
                                       stageFlags, nullptr, nullptr, nullptr, 449, 7);
}

void BuildLayers(EnvSky* sky) {
    const CEnvironment* env = sky->env;
    // With nothing shown the function returns early and the domes keep their present materials.
    // The limit also protects the local arrays, which hold ENV_MAX_LAYERS handles each.
    const unsigned count = std::min<unsigned>(sky->shown.Count(), ENV_MAX_LAYERS);
    if (!count)
        return;
    HGrTexture ramps[ENV_MAX_LAYERS], clouds1[ENV_MAX_LAYERS], clouds2[ENV_MAX_LAYERS];
    sky->texturesPresent = false;
    for (unsigned i = 0; i < count; ++i) {
        const EnvSkyGroup& group = SettingsOf(env, sky->shown[i].key).sky;
        // The null test comes first because the cache is keyed by string and can't be searched
        // with a null name. A cached gradient is duplicated, so the closing loop at the end
        // doesn't take the cache's own handle away.
        auto cached = group.gradient ? sky->cache->find(group.gradient) : sky->cache->end();
        ramps[i] = cached != sky->cache->end() ? HandleDuplicate(cached->second)
                                               : FileOrPlaceholder(sky, group.gradient);
        clouds1[i] = FileOrPlaceholder(sky, group.cloud1);
        clouds2[i] = FileOrPlaceholder(sky, group.cloud2);
        sky->texturesPresent = sky->texturesPresent || group.cloud1;
    }
    HGrMaterial dome1 = BuildDomeMaterial(sky, count, ramps, clouds1);
    // A null material leaves the model as it was. Otherwise the model is given the material and
    // the local handle is closed.
    if (dome1) {
        GrModelSetMaterial(sky->dome1, dome1);
        HandleClose(dome1);
    }
    if (sky->dome2) {
        HGrMaterial dome2 = BuildCloudDomeMaterial(sky, count, clouds2);
        if (dome2) {
            GrModelSetMaterial(sky->dome2, dome2);
            HandleClose(dome2);
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        HandleClose(ramps[i]);
        HandleClose(clouds1[i]);
        HandleClose(clouds2[i]);
    }
}

}  // namespace mapenvsky

EnvSkyBlob EnvSkyBuiltinImage(unsigned index) {
    ASSERT(index < 4);
    return mapenvsky::IMAGES[index];
}

// Indices 0 to 3 follow the order of PROGRAMS. Index 4 is the pass program of dome 2 and index 5
// that of dome 1.
EnvSkyBlob EnvSkyBuiltinProgram(unsigned index) {
    ASSERT(index < 6);
    return index < 4 ? mapenvsky::PROGRAMS[index] : mapenvsky::PASS_PROGRAMS[index - 4];
}

// Places the sun's square opposite to the direction, at distance radius from the eye. The
// direction must be of unit length, or both the distance and the second axis come out wrong. For d
// = (0, 0, 1) and size 1 the centre is (0, 0, -radius), a is (-1, 0, 0), b is (0, -1, 0), and
// corner 0 is (25000, 25000, -radius).
void EnvSkySunCorners(const CVector3& sunDirection, float radius, float size, CVector3 corners[4]) {
    // Two unit axes across the direction.
    const CVector3& d = sunDirection;
    // The helper axis must not be parallel to d, or the cross product would vanish and the
    // division by its length fail. Once d leans far enough along y, x is used instead.
    const CVector3 up = std::fabs(d.y) < 0.9f ? CVector3{0, 1, 0} : CVector3{1, 0, 0};
    CVector3 a{d.y * up.z - d.z * up.y, d.z * up.x - d.x * up.z, d.x * up.y - d.y * up.x};
    const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    a = a * (1.0f / length);
    const CVector3 b{d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};
    const float h = size * mapenvsky::SUN_HALF_SIZE;
    const CVector3 centre = d * -radius;
    corners[0] = centre - a * h - b * h;
    corners[1] = centre + a * h - b * h;
    corners[2] = centre + a * h + b * h;
    corners[3] = centre - a * h + b * h;
}

// Loads a gradient into the cache once per name; null and known names return at once. A failed
// load stores a duplicate of the placeholder, so the file isn't tried again and EnvSkyDestroy can
// close each entry alike. The placeholder must exist before the call.
void EnvSkyPreloadTexture(EnvSky* sky, const char16_t* name) {
    ASSERT_TEXT(sky->placeholder, "m_placeHolderTexture");
    if (!name || sky->cache->count(name))
        return;
    HGrTexture texture = nullptr;
    if (sky->useShaders) {
        texture = GrTextureCreateFromFile(name, 0);
    } else {
        // A one-level RGB 565 copy of the picture.
        uint8_t** bits = nullptr;
        unsigned format = GR_FORMATS, levels = 0;
        Coord2u dims{};
        if (GrImageLoadFile(name, &bits, nullptr, &format, &dims, &levels) && bits) {
            uint8_t** converted = GrImageAlloc(GR_FORMAT_RGB565, dims, 1, nullptr);
            GrImageBlt(converted, nullptr, GR_FORMAT_RGB565, bits, nullptr, format, dims, 1, 0);
            texture = GrTextureCreate(converted, GR_FORMAT_RGB565, dims, 1, GR_TEXTURE_NO_MIPS);
            GrImageFree(converted);
        }
        // The picture is freed outside the success branch, so a load that fails after allocating
        // it is covered too.
        if (bits)
            GrImageFree(bits);
    }
    (*sky->cache)[name] = texture ? texture : HandleDuplicate(sky->placeholder);
}

// Makes the device objects in an order that matters: the radius comes before the dome and sun that
// are sized by it, and the placeholder before the gradients that fall back on it. Existing models
// are not released here, so EnvSkyDestroy has to come first when a sky is made again.
void EnvSkyCreate(EnvSky* sky, float farDistance, const EnvSettings& settings, const CVector3& sunDirection) {
    using namespace mapenvsky;
    ASSERT_TEXT(farDistance != 0, "m_farDist != 0");
    sky->radius = farDistance;
    sky->created = true;
    if (!sky->cache)
        sky->cache = new std::unordered_map<std::u16string, HHandle>;
    sky->placeholder = GrTextureCreateSolidColor(0);
    // Comparing with the whole mask demands both capability bits; a plain test for non-zero would
    // accept a device with just one of them.
    sky->useShaders = (GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & CAPS_SHADERS) == CAPS_SHADERS;

    // The geoset adopts both blocks.
    auto* vertices = static_cast<EnvSkyVertex*>(MEMALLOC(ENV_SKY_DOME_VERTICES * sizeof(EnvSkyVertex), 0));
    auto* indices = static_cast<uint16_t*>(MEMALLOC(ENV_SKY_DOME_INDICES * sizeof(uint16_t), 0));
    EnvSkyBuildDome(sky->radius, vertices, indices);
    HGrGeoset dome = GrGeosetCreate(ENV_SKY_DOME_VERTICES, SKY_FVF, vertices, ENV_SKY_DOME_INDICES, indices,
                                    GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
    // Both domes share one geoset, and the handle held here is closed after the last model is
    // made.
    sky->dome1 = DomeModel(dome);
    if (sky->useShaders) {
        sky->dome2 = DomeModel(dome);
        for (unsigned i = 0; i < 4; ++i)
            sky->programs[i] = GrMaterialProgramCreate(0, PROGRAMS[i].size, PROGRAMS[i].bytes, 8, s_envSkyConstants);
        for (unsigned i = 0; i < 2; ++i)
            sky->passPrograms[i] =
                GrMaterialProgramCreate(1, PASS_PROGRAMS[i].size, PASS_PROGRAMS[i].bytes, 8, s_envSkyConstants);
        sky->hazeScale = GrMaterialConstantId("skyHazeScale");
        sky->blendWeights0 = GrMaterialConstantId("skyBlendWeights0");
        sky->blendWeights1 = GrMaterialConstantId("skyBlendWeights1");
        sky->cloudScroll1 = GrMaterialConstantId("skyCloudScroll1");
        sky->cloudScroll2 = GrMaterialConstantId("skyCloudScroll2");
    }
    HandleClose(dome);
    BuildSun(sky, settings.sky, sunDirection);
    EnvSkyPreloadTexture(sky, settings.sky.gradient);
    // The gradients of the local environments are loaded up front, so entering one of them finds
    // its texture in the cache.
    if (sky->env)
        for (const EnvLocal* local : sky->env->envArray)
            EnvSkyPreloadTexture(sky, local->settings.sky.gradient);
    // The layers are built by the update that follows.
    sky->changed = true;
}

// Releases all the sky holds and nulls the handles, so a later call meets no stale ones. With
// created cleared, the next EnvSkyUpdate makes the sky again if a device exists; farDistance is
// left alone for that purpose.
void EnvSkyDestroy(EnvSky* sky) {
    HandleCloseSafe(sky->dome1);
    HandleCloseSafe(sky->dome2);
    for (HHandle& program : sky->programs)
        HandleCloseSafe(program);
    for (HHandle& program : sky->passPrograms)
        HandleCloseSafe(program);
    HandleCloseSafe(sky->sun);
    HandleCloseSafe(sky->placeholder);
    if (sky->cache) {
        for (auto& entry : *sky->cache)
            HandleCloseSafe(entry.second);
        delete sky->cache;
    }
    sky->cache = nullptr;
    sky->dome1 = sky->dome2 = sky->sun = sky->placeholder = nullptr;
    std::fill(std::begin(sky->programs), std::end(sky->programs), nullptr);
    std::fill(std::begin(sky->passPrograms), std::end(sky->passPrograms), nullptr);
    sky->created = false;
}

// Needed when settings change behind an unchanged key, because EnvLayerSelect compares keys and
// not their contents.
void EnvSkyMarkChanged(EnvSky* sky) { sky->changed = true; }

// Creates the sky on first use, or rebuilds the sun if its size, texture or angle differs between
// the next and the applied settings. Creation comes before EnvLayerSelect, so the changed flag it
// sets leads to BuildLayers in the same call.
bool EnvSkyUpdate(CEnvironment* env, float elapsed, const EnvSettings& next) {
    using namespace mapenvsky;
    constexpr float SCROLL_SCALE = 0.03125f;
    EnvSky& sky = env->sky;
    const EnvSettings& applied = env->applied;
    if (!sky.created) {
        if (GrDeviceExists())
            EnvSkyCreate(&sky, sky.farDistance, env->global.settings, EnvLightsGetSunDirection(&env->light));
    } else if (next.sky.sunSize != applied.sky.sunSize || next.sky.sunTexture != applied.sky.sunTexture ||
               next.light.sunAngle != applied.light.sunAngle) {
        BuildSun(&sky, next.sky, EnvLightsGetSunDirection(&env->light));
    }
    const bool rebuild = EnvLayerSelect(&sky);
    if (sky.created && rebuild)
        BuildLayers(&sky);
    if (sky.created && sky.shown.Count() == ENV_MAX_LAYERS) {
        if (sky.useShaders) {
            SetConstant(sky.blendWeights0, 0, 0, 0, sky.shown[0].weight);
            SetConstant(sky.blendWeights1, 0, 0, 0, sky.shown[1].weight);
        } else {
            // Multiplying by 0x01010101 copies the shade into all four colour bytes: a first
            // weight of 0.75 gives 255 - 191 = 64, so the colour is 0x40404040.
            GrModelSetColor(sky.dome1, EnvSkyDomeShade(sky.shown[0].weight) * 0x01010101u);
        }
    }
    // The speeds of the settings applied last frame.
    sky.scrollU += elapsed * applied.sky.scroll1 * SCROLL_SCALE;
    sky.scrollV += elapsed * applied.sky.scroll2 * SCROLL_SCALE;
    return rebuild;
}

// Sets this frame's constants or texture transform and adds the models in the order dome1, dome2,
// sun. The handles are added without being duplicated, so the sky still owns them and must not be
// destroyed while the list is in use.
void EnvSkyRender(EnvSky* sky, const EnvSkyGroup& applied, CArray<HHandle>* renderList) {
    using namespace mapenvsky;
    if (!sky->created)
        return;
    // A full turn of 2 pi in the scroll equals one texture repeat, so just the fraction matters: a
    // scroll of 7 gives 1.114 and thus an offset of 0.114.
    const float scroll1 = Fraction(sky->scrollU / TWO_PI), scroll2 = Fraction(sky->scrollV / TWO_PI);
    if (sky->useShaders) {
        SetConstant(sky->hazeScale, EnvSkyHazeScale(applied.hazeHeight), -applied.hazeOffset, 0, 0);
        SetConstant(sky->cloudScroll1, scroll1, 0, 0, 0);
        if (sky->dome2)
            SetConstant(sky->cloudScroll2, scroll2, 0, 0, 0);
    } else {
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, CVector3{scroll1, 0, 0});
        GrModelSetTextureTransform(sky->dome1, 0);
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
    renderList->Add(sky->dome1);
    if (sky->dome2 && sky->texturesPresent) {
        SetWorld(sky->dome2, EnvSkyCloudDomeScale(applied.domeScale));
        renderList->Add(sky->dome2);
    }
    if (sky->sun)
        renderList->Add(sky->sun);
}

// A height of 2 gives 0.25. Height 0 would divide by zero, so a very large scale stands in for it.
float EnvSkyHazeScale(float hazeHeight) { return hazeHeight == 0 ? 1e8f : 1.0f / (hazeHeight * hazeHeight); }

// Maps 0 to 0.5 and 0.95 or more to 0.975. Staying below 1 keeps dome 2 inside dome 1, which has
// the same geometry at full scale.
float EnvSkyCloudDomeScale(float domeScale) { return std::fmin(domeScale, 0.95f) * 0.5f + 0.5f; }

// The weight must lie in 0 to 1 for the result to fit a byte: 0 gives 255 and 1 gives 0.
uint8_t EnvSkyDomeShade(float firstWeight) { return uint8_t(255 - int(firstWeight * 255.0f)); }
