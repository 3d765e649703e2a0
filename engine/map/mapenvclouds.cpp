// The cloud layers' graphics: the alpha textures that clear the clouds
// where the terrain climbs toward them, the layer models over the disc, and
// their drawing about the eye.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/os/win32/exe/memory.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapenv.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"

namespace mapenvclouds {

constexpr uint32_t DISC_FVF = 0x109;
constexpr unsigned CLOUD_RENDER_GROUP = 4;
// The disc covers one texture unit over this span, so dividing a world offset by it turns it into
// texture units.
constexpr float DISC_SPAN = 2 * ENV_CLOUD_DISC_RADIUS;  // world units to one texture unit
constexpr float FADE_DISTANCE = 500.0f;

// Gives 1 for both 0 and 1, and leaves a power of two as it is; 129 gives 256.
unsigned CeilPow2(unsigned value) {
    unsigned p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// A negative key stands for the global settings, any other is an index into envArray. The result
// refers into the environment, so it lasts only as long as the entry does.
const EnvSettings& CloudSettingsOf(const CEnvironment* env, int32_t key) {
    return key < 0 ? env->global.settings : env->envArray[unsigned(key)]->settings;
}

// One mask as a DXT5 texture with its whole chain.
HGrTexture BuildMask(float altitude, const EnvCloudGroup& group, const CTerrain* terrain) {
    // The caller owns the returned texture. It is null when the terrain yields no heights, which
    // also keeps zero grid sizes out of EnvCloudsMaskPixels.
    TrnDims dims{};
    CArray<float> heights;
    TrnMapCopyHeights(terrain, &dims, &heights);
    if (!dims.x || !dims.y)
        return nullptr;
    // Half the rounded-up grid on each axis, so 129 samples round to 256 and give 128 texels. The
    // floor of 4 is the edge of one DXT5 block.
    const Coord2u texDims{std::max(4u, CeilPow2(dims.x) / 2), std::max(4u, CeilPow2(dims.y) / 2)};
    const unsigned levels = GrImageGetLevelCount(texDims);
    uint8_t** argb = GrImageAlloc(GR_FORMAT_ARGB8888, texDims, levels, nullptr);
    EnvCloudsMaskPixels(altitude, group.fadeRatio, dims.x, dims.y, heights.Ptr(), texDims.x, texDims.y,
                        reinterpret_cast<uint32_t*>(argb[0]));
    // The mips are built on the uncompressed image, so each level is compressed from plain pixels
    // and not from DXT5 output.
    GrImageBuildMips(argb, nullptr, GR_FORMAT_ARGB8888, texDims, 1, levels, 1.0f);
    uint8_t** dxt = GrImageAlloc(GR_FORMAT_DXT5, texDims, levels, nullptr);
    GrImageBlt(dxt, nullptr, GR_FORMAT_DXT5, argb, nullptr, GR_FORMAT_ARGB8888, texDims, levels, 0);
    HGrTexture texture = GrTextureCreate(dxt, GR_FORMAT_DXT5, texDims, levels, 0);
    GrImageFree(dxt);
    GrImageFree(argb);
    return texture;
}

// The layer's material: the cloud texture by its own transform, with the
// alpha texture (transform 1) when there is one; none when refused.
HGrMaterial LayerMaterial(HGrTexture cloud, HGrTexture alpha) {
    const unsigned bufferOp = 7;
    if (alpha) {
        const unsigned stages = 3;
        // The three arrays run in step, one entry per stage: the cloud texture with transform 0,
        // the alpha texture with transform 1, and a last stage with neither texture nor transform.
        // The caller owns the returned material.
        const uint32_t args[3] = {0x23, 3, 8};
        const HGrTexture textures[3] = {cloud, alpha, nullptr};
        const unsigned colorOps[3] = {0x0D, 0x0D, 0x10}, alphaOps[3] = {0x0D, 0x0D, 0x0D};
        const uint32_t flags[3] = {0xE00, 0x980, 0};
        const int arrays[3] = {0, 0, 0}, transforms[3] = {0, 1, -1};
        HGrMaterial material = GrMaterialCreatePasses(1, &bufferOp, &stages, stages, args, textures, colorOps,
                                                      alphaOps, flags, arrays, transforms, 192, 8);
        // The device may turn down a material that was created, so both checks are needed. The
        // caller takes null as the cue to try again without the alpha texture.
        if (material && GrDeviceValidateMaterial(nullptr, material))
            return material;
        HandleCloseSafe(material);
        return nullptr;
    }
    // The same material without the alpha stage; here only transform 0 is read, so transform 1
    // need not be set on the model.
    const unsigned stages = 2;
    const uint32_t args[2] = {0x23, 8};
    const HGrTexture textures[2] = {cloud, nullptr};
    const unsigned colorOps[2] = {0x0D, 0x10}, alphaOps[2] = {0x0D, 0x0D};
    const uint32_t flags[2] = {0xE00, 0};
    const int arrays[2] = {0, 0}, transforms[2] = {0, -1};
    HGrMaterial material = GrMaterialCreatePasses(1, &bufferOp, &stages, stages, args, textures, colorOps, alphaOps,
                                                  flags, arrays, transforms, 192, 8);
    if (material && GrDeviceValidateMaterial(nullptr, material))
        return material;
    HandleCloseSafe(material);
    return nullptr;
}

// Maps u to sx * u + tx and v to sy * v + ty. The model picks up the texture transform that is
// current at the call, so it is set between a push and a pop, which leaves the stack as it was.
void SetTextureTransform(HGrModel model, unsigned index, float sx, float sy, float tx, float ty) {
    const float row0[4] = {sx, 0, 0, tx}, row1[4] = {0, sy, 0, ty}, row2[4] = {0, 0, 0, 0};
    GrMatrix m;
    GrMatrixFromRows(&m, row0, row1, row2);
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    GrTransformSet(GR_TRANSFORM_TEXTURE, m);
    GrModelSetTextureTransform(model, index);
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
}

}  // namespace mapenvclouds

// Writes one white pixel per texel with the cloud's opacity in the top byte. Both grid sizes must
// be at least 1, since the clamps below subtract one from them.
void EnvCloudsMaskPixels(float altitude, float fadeRatio, unsigned gridWidth, unsigned gridHeight,
                         const float* heights, unsigned texWidth, unsigned texHeight, uint32_t* pixels) {
    using namespace mapenvclouds;
    const unsigned width = CeilPow2(gridWidth), height = CeilPow2(gridHeight);
    // Altitude 100 with ratio 0.25 gives a band of 50 and a base of 50. Terrain up to 50 keeps the
    // clouds whole, 75 halves them and 100 or more clears them.
    const float band = altitude * fadeRatio * 2.0f;
    const float base = altitude - band;
    for (unsigned y = 0; y < texHeight; ++y) {
        // Rounded up to a power of two the grid may be wider than its
        // samples: the last one stands for the rest.
        const unsigned row = std::min(gridHeight - 1, unsigned(uint64_t(y) * height / texHeight));
        for (unsigned x = 0; x < texWidth; ++x) {
            // Taken in 64 bits so the product cannot overflow. With 129 samples, width 256 and 128
            // texels, x = 64 reads column 128, and x = 127 would read 254 but is held at 128.
            const unsigned column = std::min(gridWidth - 1, unsigned(uint64_t(x) * width / texWidth));
            // Heights are stored with up as negative, while the altitude counts upward, hence the
            // sign.
            const float h = -heights[size_t(row) * gridWidth + column];
            float alpha = 1.0f;
            if (h > base) {
                const float t = (h - base) / band;
                alpha = t > 1.0f ? 0.0f : 1.0f - t;
            }
            // The fraction is cut off, so an alpha of 0.5 is stored as 127 and the pixel is
            // 0x7FFFFFFF.
            pixels[size_t(y) * texWidth + x] = uint32_t(alpha * 255.0f) << 24 | 0xFFFFFFu;
        }
    }
}

// Makes one mask per distinct altitude in use. Slots fill from the front and the first null
// texture ends the list, an order the search in EnvCloudsBuildModels relies on.
void EnvCloudsBuildMasks(EnvClouds* clouds, const CTerrain* terrain) {
    using namespace mapenvclouds;
    for (unsigned i = 0; i < ENV_CLOUD_ALPHA_TEXTURES; ++i) {
        HandleCloseSafe(clouds->alphaTextures[i]);
        clouds->alphaTextures[i] = nullptr;
        clouds->alphaAltitudes[i] = 0;
    }
    const CEnvironment* env = clouds->env;
    auto offer = [clouds, terrain](const EnvSettings& s) {
        const EnvCloudGroup& group = s.cloud;
        // A zero ratio means no fading toward the terrain, so such a layer takes no slot and is
        // drawn without a mask.
        if (!(s.flags & ENV_FLAG_CLOUD) || !group.texture || group.fadeRatio == 0)
            return;
        unsigned slot = 0;
        // Groups at the same altitude share one mask, made with the fade ratio of whichever was
        // offered first.
        for (; slot < ENV_CLOUD_ALPHA_TEXTURES && clouds->alphaTextures[slot]; ++slot)
            if (clouds->alphaAltitudes[slot] == group.altitude)
                return;
        if (slot == ENV_CLOUD_ALPHA_TEXTURES) {
            LogMsg(1, "Maps can have a maximum of %d cloud alpha textures.", int(ENV_CLOUD_ALPHA_TEXTURES));
            return;
        }
        // If no mask could be made the slot stays null, and the next offer uses it again.
        clouds->alphaTextures[slot] = BuildMask(group.altitude, group, terrain);
        clouds->alphaAltitudes[slot] = group.altitude;
    };
    // The global settings go first, so they get a slot ahead of the local ones and their fade
    // ratio wins at a shared altitude.
    offer(env->global.settings);
    for (const EnvLocal* local : env->envArray)
        offer(local->settings);
    // The existing models were built with the masks just closed, so they need building again.
    clouds->changed = true;
}

// Rebuilds the models to match clouds->shown entry for entry. Models and alpha flags share its
// indices, so a change in the list's order or keys calls for another run.
void EnvCloudsBuildModels(EnvClouds* clouds) {
    using namespace mapenvclouds;
    if (!clouds->disc) {
        // The geoset adopts both blocks.
        auto* vertices = static_cast<EnvSkyVertex*>(MEMALLOC(ENV_CLOUD_DISC_VERTICES * sizeof(EnvSkyVertex), 0));
        auto* indices = static_cast<uint16_t*>(MEMALLOC(ENV_CLOUD_DISC_INDICES * sizeof(uint16_t), 0));
        EnvCloudsBuildDisc(vertices, indices);
        clouds->disc = GrGeosetCreate(ENV_CLOUD_DISC_VERTICES, DISC_FVF, vertices, ENV_CLOUD_DISC_INDICES, indices,
                                      GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
    }
    // The old models are set aside and closed only once their replacements exist.
    HGrModel old[ENV_MAX_LAYERS];
    for (unsigned i = 0; i < ENV_MAX_LAYERS; ++i) {
        old[i] = clouds->models[i];
        clouds->models[i] = nullptr;
        clouds->alphaFlags[i] = false;
    }
    const unsigned count = std::min<unsigned>(clouds->shown.Count(), ENV_MAX_LAYERS);
    for (unsigned i = 0; i < count; ++i) {
        const EnvCloudGroup& group = CloudSettingsOf(clouds->env, clouds->shown[i].key).cloud;
        // The slot stays null, and EnvCloudsRender passes over it.
        if (!group.texture)
            continue;
        HGrTexture texture = GrTextureCreateFromFile(group.texture, 0);
        HGrTexture alpha = nullptr;
        for (unsigned k = 0; k < ENV_CLOUD_ALPHA_TEXTURES && clouds->alphaTextures[k]; ++k)
            if (clouds->alphaAltitudes[k] == group.altitude)
                alpha = clouds->alphaTextures[k];
        // When the device refuses the masked material the layer falls back to the plain one. The
        // flag records which was used, so that EnvCloudsRender sets transform 1 only for a masked
        // layer.
        HGrMaterial material = alpha ? LayerMaterial(texture, alpha) : nullptr;
        clouds->alphaFlags[i] = material != nullptr;
        if (!material)
            material = LayerMaterial(texture, nullptr);
        if (material) {
            clouds->models[i] = GrModelCreate(1, &clouds->disc, &material, nullptr, nullptr);
            GrModelSetRenderGroup(clouds->models[i], CLOUD_RENDER_GROUP);
            // The local handles to the material and the texture are given up here; clouds keeps
            // only the model.
            HandleClose(material);
        }
        HandleClose(texture);
    }
    for (HGrModel model : old)
        HandleCloseSafe(model);
}

// Fades a layer out as the eye nears its height, so passing through it shows no hard sheet. With
// eyeZ -250 and altitude 500 the distance is 250, near is 0.5, its square 0.25, and full opacity
// and weight give 63. Opacity and weight must lie within 0 to 1 for the result to fit a byte.
unsigned EnvCloudsLayerAlpha(float eyeZ, float altitude, float opacity, float weight) {
    const float near = std::fmin(1.0f, std::fabs(-eyeZ - altitude) / mapenvclouds::FADE_DISTANCE);
    return unsigned(near * near * opacity * weight * 255.0f);
}

void EnvCloudsRender(EnvClouds* clouds, const CVector3& eye, const MapRect& rect, CArray<HHandle>* renderList) {
    using namespace mapenvclouds;
    const unsigned count = std::min<unsigned>(clouds->shown.Count(), ENV_MAX_LAYERS);
    for (unsigned i = 0; i < count; ++i) {
        const EnvSelection& entry = clouds->shown[i];
        const EnvCloudGroup& group = CloudSettingsOf(clouds->env, entry.key).cloud;
        HGrModel model = clouds->models[i];
        if (!group.texture || !model)
            continue;
        const float s = group.textureScale;
        // The disc stays about the eye, so the eye's position goes into the texture offset
        // instead; without it the clouds would travel along with the viewer.
        const float u = eye.x / DISC_SPAN + clouds->scrollU, v = eye.y / DISC_SPAN + clouds->scrollV;
        SetTextureTransform(model, 0, s, s, s * u, s * v);
        if (clouds->alphaFlags[i]) {
            // Turns disc units into fractions of the map rectangle, with v flipped. On a map from
            // 0 to 1000 on both axes, an eye at 250, 250 gets the offsets 0.25 and 0.75.
            const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
            SetTextureTransform(model, 1, DISC_SPAN / w, -DISC_SPAN / h, (eye.x - rect.x0) / w,
                                1.0f - (eye.y - rect.y0) / h);
        }
        const unsigned alpha = EnvCloudsLayerAlpha(eye.z, group.altitude, group.opacity, entry.weight);
        if (!alpha)
            break;  // no later layer either
        GrModelSetColor(model, alpha << 24 | 0xFFFFFFu);
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        // Only the height is placed in the world, negated because up is negative z.
        GrTransformTranslate(GR_TRANSFORM_WORLD, CVector3{0, 0, -group.altitude});
        GrModelSetTransform(model, 0);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
        renderList->Add(model);
    }
}

void EnvCloudsDestroy(EnvClouds* clouds) {
    HandleCloseSafe(clouds->disc);
    // Cleared handles make a second call harmless, and a null disc makes EnvCloudsBuildModels
    // create it again.
    clouds->disc = nullptr;
    for (unsigned i = 0; i < ENV_CLOUD_ALPHA_TEXTURES; ++i) {
        HandleCloseSafe(clouds->alphaTextures[i]);
        clouds->alphaTextures[i] = nullptr;
    }
    for (HGrModel& model : clouds->models) {
        HandleCloseSafe(model);
        model = nullptr;
    }
}
