// Model materials: the sets of graphics materials a model file's layered and
// binary materials become, one set per effect key, blit textures and set
// flags, shared by the file's instances and kept a grace period after their
// last release; and the shared placeholder textures and materials.
//
// Layered materials become the core's layered materials (with the
// texture-mode rewrite and an effect's layers); shader materials take the
// path the device's capability word offers: the built-in material images
// (mdlbuiltin.inc, written by tools/mdlmtlgen.py), the glow program, or
// explicit passes the device validates. The fade set tries a single pass of
// blend stages, then a blended copy. Binary materials come from their
// material files.
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdleffects.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/mdlpriv.h"
#include "engine/model/mdlstate.h"

namespace mdlmtl {

#include "engine/model/mdlbuiltin.inc"

// Ties a generated material image to its byte size, so that ModelMtlCreateShader and
// ModelMtlBuiltin can pass both on from one table lookup.
struct BuiltinImage {
    const uint8_t* bytes;
    unsigned size;
};
// Indexed by the Builtin enumerators, so the rows must stay in their order. BUILTIN_COUNT itself
// has no row; ModelMtlCreateShader uses it to mean that no image suits the layers.
const BuiltinImage s_mdlBuiltins[BUILTIN_COUNT] = {
    {s_mdlBuiltinTwoLayer, sizeof s_mdlBuiltinTwoLayer},
    {s_mdlBuiltinTwoLayerTexMode, sizeof s_mdlBuiltinTwoLayerTexMode},
    {s_mdlBuiltinTwoLayerBlend, sizeof s_mdlBuiltinTwoLayerBlend},
    {s_mdlBuiltinTwoLayerBlendTexMode, sizeof s_mdlBuiltinTwoLayerBlendTexMode},
    {s_mdlBuiltinThreeLayerTexMode, sizeof s_mdlBuiltinThreeLayerTexMode},
};

// The state is a function-local static, constructed on the first call. It holds the shared
// placeholders, the list of unused sets, the purge clock and the plain-render count.
SetState& State() {
    static SetState s_mtlState;
    return s_mtlState;
}

// Removes the first match and does nothing when the set is absent. ModelMtlSetDestroy depends on
// that, since a set forced out by ModelMtlSetDestroyAll need not be on the unused list.
void RemoveFrom(CArray<ModelMtlSet*>* list, ModelMtlSet* set) {
    for (unsigned i = 0; i < list->Count(); ++i)
        if ((*list)[i] == set) {
            list->RemoveAt(i);
            return;
        }
}

// Compares by pointer, not by contents. It serves the assertion in ModelMtlSetRelease that a set
// goes back to the file that lists it.
bool Contains(const CArray<ModelMtlSet*>& list, const ModelMtlSet* set) {
    for (const ModelMtlSet* s : list)
        if (s == set)
            return true;
    return false;
}

// A pass material the device can draw, or null (the material closed).
HGrMaterial Validated(HGrMaterial material) {
    if (material && !GrDeviceValidateMaterial(nullptr, material)) {
        // The rejected material is closed here because the caller receives only null and would
        // have no handle left to close.
        HandleClose(material);
        return nullptr;
    }
    return material;
}

// Whether the graphics core takes these stage texture arrays for pass or
// program data (GrStageArraysFault). A model file's layers give the arrays,
// and the stages take a chosen few of them; otherwise logged, and the
// caller builds the material another way.
bool StageArraysFit(unsigned count, const int* arrays) {
    if (!GrStageArraysFault(count, arrays))
        return true;
    char list[64] = {};
    // Twelve bytes are kept free for the longest entry, a space and the eleven characters of
    // -2147483648. At the last permitted offset, 51, that ends at 63 and leaves one byte for the
    // terminator. Null arrays print as zeros.
    for (unsigned i = 0, at = 0; i < count && at < sizeof list - 12; ++i)
        at += unsigned(std::snprintf(list + at, sizeof list - at, i ? " %d" : "%d", arrays ? arrays[i] : 0));
    LOG_THROTTLED(2, "Model material: stage texture arrays (%s) are not 0 to the largest below 32; built another way",
                  list);
    return false;
}

// Passes the addresses of its own parameters as one-element arrays. It goes through
// ModelMtlCreate, so the texture mode in force when a shared material is made decides its flags.
HGrMaterial Single(HGrTexture texture, unsigned texOp, uint32_t texFlags, uint32_t flags) {
    return ModelMtlCreate(1, &texture, &texOp, &texFlags, nullptr, nullptr, flags, 0);
}

}  // namespace mdlmtl

// Runs its work once until ModelMtlSharedDestroy clears the made flag, so ModelMtlSetAcquire can
// call it on each acquire. Textures come first because the materials below are built from them.
void ModelMtlSharedCreate() {
    mdlmtl::Shared& sh = mdlmtl::State().shared;
    if (sh.made)
        return;
    // Indexed by the MODEL_MTL_TEX_ values, so the order of the colours must follow that
    // enumeration.
    static const uint32_t colors[MODEL_MTL_TEX_COUNT] = {
        0x00000000, 0xFFA0A0A0, 0xFFC8C8C8, 0xFF003000, 0xFF300000, 0xFFFFFFFF,
        0x99000000, 0x60FF0000, 0x6000FF00, 0x600000FF, 0xFFFF0000, 0xFF00FF00};
    for (unsigned i = 0; i < MODEL_MTL_TEX_COUNT; ++i)
        sh.textures[i] = GrTextureCreateSolidColor(colors[i]);
    HGrTexture* t = sh.textures;
    sh.materials[MODEL_MTL_RED] = mdlmtl::Single(t[MODEL_MTL_TEX_RED], 0, 0, 0x80);
    sh.materials[MODEL_MTL_GREEN] = mdlmtl::Single(t[MODEL_MTL_TEX_GREEN], 0, 0, 0x80);
    sh.materials[MODEL_MTL_WHITE] = mdlmtl::Single(t[MODEL_MTL_TEX_WHITE], 0, 0, 0x80);
    sh.materials[MODEL_MTL_WHITE_FLAGGED] = mdlmtl::Single(t[MODEL_MTL_TEX_WHITE], 0, 0x400000, 0x80);
    // In texture mode ModelMtlCreate rewrites this flag word, since it holds both bits of 0x22:
    // 0x400062 becomes 0x400064.
    sh.materials[MODEL_MTL_ERROR] = mdlmtl::Single(t[MODEL_MTL_TEX_WHITE], 0, 0x400062, 0x80);
    sh.materials[MODEL_MTL_TRANSLUCENT_RED] = mdlmtl::Single(t[MODEL_MTL_TEX_TRANSLUCENT_RED], 7, 0, 0x80);
    sh.materials[MODEL_MTL_TRANSLUCENT_GREEN] = mdlmtl::Single(t[MODEL_MTL_TEX_TRANSLUCENT_GREEN], 7, 0, 0x80);
    sh.materials[MODEL_MTL_TRANSLUCENT_BLUE] = mdlmtl::Single(t[MODEL_MTL_TEX_TRANSLUCENT_BLUE], 7, 0, 0x80);
    sh.materials[MODEL_MTL_COMPLEXITY] = mdlmtl::Single(t[MODEL_MTL_TEX_WHITE], 7, 0x1a, 0);
    // The fifth argument is the number of constants, found by dividing the array's bytes by one
    // element's bytes. The handle is kept for the two-layer glow path in ModelMtlCreateShader.
    sh.glow = GrMaterialProgramCreate(0, sizeof mdlmtl::s_mdlGlowProgram, mdlmtl::s_mdlGlowProgram,
                                      sizeof mdlmtl::s_mdlGlowConstants / sizeof *mdlmtl::s_mdlGlowConstants,
                                      mdlmtl::s_mdlGlowConstants);
    sh.made = true;
}

// Each handle is nulled after it is closed, so the accessors below cannot hand out a closed one.
// Clearing the made flag lets the next acquire build everything again.
void ModelMtlSharedDestroy() {
    mdlmtl::Shared& sh = mdlmtl::State().shared;
    for (HGrTexture& t : sh.textures) {
        HandleCloseSafe(t);
        t = nullptr;
    }
    for (HGrMaterial& m : sh.materials) {
        HandleCloseSafe(m);
        m = nullptr;
    }
    HandleCloseSafe(sh.glow);
    sh.glow = nullptr;
    sh.made = false;
}

// Returns a pointer into static data, so the caller must not free it. BUILTIN_COUNT is out of
// range here, although ModelMtlCreateShader uses it as a value.
ModelMtlBuiltinData ModelMtlBuiltin(unsigned which) {
    ASSERT(which < mdlmtl::BUILTIN_COUNT);
    return {mdlmtl::s_mdlBuiltins[which].bytes, mdlmtl::s_mdlBuiltins[which].size};
}

ModelMtlBuiltinData ModelMtlImpostorImage() {
    return {mdlmtl::s_mdlBuiltinImpostor, sizeof mdlmtl::s_mdlBuiltinImpostor};
}

// Returns the handle without duplicating it, so the shared state keeps ownership. It is null
// between ModelMtlSharedDestroy and the next ModelMtlSharedCreate.
HGrMaterialProgram ModelMtlGlowProgram() {
    return mdlmtl::State().shared.glow;
}

HGrTexture ModelMtlSharedTexture(unsigned which) {
    ASSERT(which < MODEL_MTL_TEX_COUNT);
    return mdlmtl::State().shared.textures[which];
}

// The handle is borrowed. Code that stores it in a set must duplicate it first, because
// ModelMtlSetDestroy closes each material the set holds and would otherwise close the shared one.
HGrMaterial ModelMtlSharedMaterial(unsigned which) {
    ASSERT(which < MODEL_MTL_COUNT);
    return mdlmtl::State().shared.materials[which];
}

// Picks the sort order of a fading material from its original sort and first operation. Sort 2
// with operation 0 gives 11; sort 2 with operation 7 gives 15; sort 11 gives 15 whatever the
// operation.
unsigned ModelMtlSortOrder(unsigned sort, unsigned firstTexOp) {
    return (sort == 11 || firstTexOp == 1 || firstTexOp == 2 || firstTexOp == 7 || firstTexOp == 8) ? 15 : 11;
}

// Chooses in a fixed order: the missing texture for an index outside the file's lists, then the
// instance's blit texture, then the file's base texture, then white. The index is tested first, so
// a bad one gives the missing texture even when the blit slot is filled. The returned handle is
// borrowed.
HGrTexture ModelMtlLayerTexture(const ModelGeometryFile* geom, uint32_t pathByte, uint32_t blitSlot,
                                const HGrTexture* blitTexs) {
    // Only the low seven bits are the index, so 0x83 selects path 3.
    const uint32_t index = pathByte & 0x7F;
    if (index >= geom->m_texturePaths.Count() || index >= geom->m_baseTexs.Count())
        return ModelMtlSharedTexture(MODEL_MTL_TEX_MISSING);
    // Only the low five bits name the slot. A value of MODEL_NUM_TEX_BLITIDS or more means the
    // layer takes no blit texture, and the range test keeps it from reading past the array.
    const uint32_t slot = blitSlot & 0x1F;
    if (slot < MODEL_NUM_TEX_BLITIDS && blitTexs[slot])
        return blitTexs[slot];
    // The base texture can be missing only for a composite's empty slot.
    HGrTexture base = geom->m_baseTexs[index];
    return base ? base : ModelMtlSharedTexture(MODEL_MTL_TEX_WHITE);
}

// With texture mode off the arguments go straight to the graphics core. With it on, the layer
// flags are rewritten into a local copy and 0x2000 is added to the material flags. A null texFlags
// counts as zero for each layer.
HGrMaterial ModelMtlCreate(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                           const uint32_t* texFlags, const int* texArray, const int* texTransform,
                           uint32_t flags, unsigned sort) {
    if (!ModelGetTextureMode())
        return GrMaterialCreate(count, textures, texOp, texFlags, texArray, texTransform, flags, sort);
    uint32_t rewritten[MODEL_MTL_MAX_LAYERS];
    ASSERT(count <= MODEL_MTL_MAX_LAYERS);
    for (unsigned i = 0; i < count; ++i) {
        rewritten[i] = texFlags ? texFlags[i] : 0;
        // Only a layer with both 0x20 and 0x2 is changed: 0x2 is exchanged for 0x4 and the other
        // bits stay. For example, 0x62 becomes 0x64, while 0x42 is left alone.
        if ((rewritten[i] & 0x22) == 0x22)
            rewritten[i] = (rewritten[i] & ~0x2u) | 0x4;
    }
    return GrMaterialCreate(count, textures, texOp, rewritten, texArray, texTransform, flags | 0x2000, sort);
}

// Builds explicit passes from the layers above layer 0, which no stage draws. Two layers give one
// pass, three give two, and four or more give three passes that use layers 1 to 3. The flag, array
// and transform arrays are indexed directly and must not be null. Null means too few layers,
// unsuitable texture arrays or a material the device refused, and the caller then builds something
// else.
HGrMaterial ModelMtlCreatePasses(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                 const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                 uint32_t flags, unsigned sort, const ModelEffect* effect, bool fade) {
    if (count < 2)
        return nullptr;
    // The first pass gets blend 0 only for sort 2 outside a fade; a fading material must blend
    // with what is behind it, so it gets 7.
    const unsigned fb = (sort == 2 && !fade) ? 0 : 7;
    const unsigned t = ModelGetTextureMode() ? 14 : 13;
    // Effect flag 0x1 is the one that raises MODEL_MTL_SET_COLOR in ModelMtlBuildLayered. Here it
    // changes the argument word and colour operation of the stage that draws the last layer, in
    // the three-layer and four-layer forms.
    const bool e = effect && (effect->flags & 0x1);
    // A later pass takes its blend from its layer's own operation, except that 3 becomes 4, the
    // same change ModelMtlBuildFade makes for its blended copy.
    auto op = [texOp](unsigned l) { return texOp[l] == 3 ? 4u : texOp[l]; };
    auto alpha = [texOp](unsigned l) { return texOp[l] == 7 ? 21u : 16u; };
    // Per stage: the layer it draws and whether its flags take 0x80000.
    unsigned bufferOp[3], stageCount[3], passes;
    // The arrays are sized for the largest form, five stages in three passes. Smaller forms fill
    // only the front, and nothing may read past the stages and passes counts.
    uint32_t args[5];
    unsigned layer[5], colorOp[5], alphaOp[5];
    bool plus[5] = {};
    unsigned stages;
    if (count == 2) {
        passes = 1, stages = 1;
        bufferOp[0] = fb, stageCount[0] = 1;
        args[0] = 0x603, layer[0] = 1, colorOp[0] = 14, alphaOp[0] = 14;
    } else if (count == 3) {
        // The first pass draws layer 1 alone; the second draws layer 2 and then layer 1 again. The
        // stage counts 1 and 2 must add up to the three stages listed.
        passes = 2, stages = 3;
        const unsigned b[] = {fb, op(2)}, s[] = {1, 2};
        std::memcpy(bufferOp, b, sizeof(b));
        std::memcpy(stageCount, s, sizeof(s));
        const uint32_t a[] = {0xC03, e ? 0x303u : 3u, 2};
        const unsigned l[] = {1, 2, 1}, c[] = {t, e ? 13u : 0u, 16}, al[] = {14, alpha(2), 14};
        std::memcpy(args, a, sizeof(a));
        std::memcpy(layer, l, sizeof(l));
        std::memcpy(colorOp, c, sizeof(c));
        std::memcpy(alphaOp, al, sizeof(al));
        plus[1] = plus[2] = true;
    } else {
        // Each pass after the first pairs its own layer with layer 1, so the five stages draw
        // layers 1, 2, 1, 3 and 1. Layers past index 3 are not drawn.
        passes = 3, stages = 5;
        const unsigned b[] = {fb, op(2), op(3)}, s[] = {1, 2, 2};
        std::memcpy(bufferOp, b, sizeof(b));
        std::memcpy(stageCount, s, sizeof(s));
        const uint32_t a[] = {0xC03, 3, 2, e ? 0x303u : 3u, 2};
        const unsigned l[] = {1, 2, 1, 3, 1}, c[] = {t, 0, 16, e ? 13u : 0u, 16};
        const unsigned al[] = {14, alpha(2), 14, alpha(3), 14};
        std::memcpy(args, a, sizeof(a));
        std::memcpy(layer, l, sizeof(l));
        std::memcpy(colorOp, c, sizeof(c));
        std::memcpy(alphaOp, al, sizeof(al));
        plus[1] = plus[2] = plus[3] = plus[4] = true;
    }
    HGrTexture stageTex[5];
    uint32_t stageFlags[5];
    int stageArray[5], stageTransform[5];
    // Turns per-layer values into per-stage ones. A layer used by several stages has its texture
    // and settings repeated for each of them.
    for (unsigned i = 0; i < stages; ++i) {
        stageTex[i] = textures[layer[i]];
        stageFlags[i] = texFlags[layer[i]] | (plus[i] ? 0x80000 : 0);
        stageArray[i] = texArray[layer[i]];
        stageTransform[i] = texTransform[layer[i]];
    }
    // The check has to follow the reordering, because the stages may use fewer arrays than the
    // layers did. Two layers with arrays 0 and 1 leave a single stage with array 1 and nothing
    // using 0.
    if (!mdlmtl::StageArraysFit(stages, stageArray))
        return nullptr;
    return mdlmtl::Validated(GrMaterialCreatePasses(passes, bufferOp, stageCount, stages, args, stageTex, colorOp,
                                                    alphaOp, stageFlags, stageArray, stageTransform, flags, sort));
}

// Chooses between three routes by the capability word. Shaders without the glow bit try a built-in
// image, shaders with it use the glow program for two layers, and whatever remains goes to
// ModelMtlCreatePasses. A null result is an ordinary outcome: the callers fall back to layered or
// staged materials.
HGrMaterial ModelMtlCreateShader(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                 const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                 uint32_t flags, unsigned sort, const ModelEffect* effect, bool fade) {
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    const bool opaque = sort == 2 && !fade;
    if ((caps & MODEL_MTL_CAPS_SHADERS) && !(caps & MODEL_MTL_CAPS_GLOW)) {
        const bool texMode = ModelGetTextureMode() != 0;
        // Two layers have an image for each mix of opaque or blended and texture mode on or off.
        // Three layers have one only in texture mode and when the third operation is 14. Other
        // cases yield BUILTIN_COUNT and drop through to the explicit passes.
        const mdlmtl::Builtin which =
            count == 2 ? (opaque ? (texMode ? mdlmtl::BUILTIN_TWO_TEXMODE : mdlmtl::BUILTIN_TWO)
                                 : (texMode ? mdlmtl::BUILTIN_TWO_BLEND_TEXMODE : mdlmtl::BUILTIN_TWO_BLEND))
            : count == 3 && texOp[2] == 14 && texMode ? mdlmtl::BUILTIN_THREE_TEXMODE
                                                      : mdlmtl::BUILTIN_COUNT;
        if (which != mdlmtl::BUILTIN_COUNT) {
            const mdlmtl::BuiltinImage& image = mdlmtl::s_mdlBuiltins[which];
            // The image is given only the textures and material flags, so the layers' operations,
            // arrays and transforms, and the sort, have no influence on this route.
            return GrMaterialCreateFromData(image.size, image.bytes, count, textures, 0, nullptr, flags);
        }
    } else if ((caps & MODEL_MTL_CAPS_SHADERS) && count == 2) {
        const HGrMaterialProgram glow = mdlmtl::State().shared.glow;
        const unsigned textureCount = 2, frameBlend = opaque ? 0 : 7;
        // A fault here returns null instead of trying explicit passes, which leaves the choice of
        // another material to the caller.
        if (!mdlmtl::StageArraysFit(textureCount, texArray))
            return nullptr;
        // There is one program, so the program list, texture count and frame blend are each passed
        // as the address of a single value.
        return GrMaterialCreateWithProgram(1, &glow, nullptr, &textureCount, textures, texFlags, texArray,
                                           texTransform, &frameBlend, flags | 0x1800000, sort);
    }
    // Reached without shader support, with no matching built-in image, or with the glow bit and a
    // layer count other than two.
    return ModelMtlCreatePasses(count, textures, texOp, texFlags, texArray, texTransform, flags, sort, effect,
                                fade);
}

// Tries to express the fading material as one pass with blend 7, so that its layers are combined
// before they meet the background. Two layer patterns are accepted; others return null, and
// ModelMtlBuildFade goes on to its blended copy.
HGrMaterial ModelMtlCreateFadeStages(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                     const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                     uint32_t flags, unsigned sort) {
    if (!count)
        return nullptr;
    const unsigned t = ModelGetTextureMode() ? 14 : 13;
    const unsigned bufferOp = 7;
    HGrTexture tex[MODEL_MTL_MAX_LAYERS];
    uint32_t args[MODEL_MTL_MAX_LAYERS], stageFlags[MODEL_MTL_MAX_LAYERS];
    unsigned colorOp[MODEL_MTL_MAX_LAYERS], alphaOp[MODEL_MTL_MAX_LAYERS];
    int array[MODEL_MTL_MAX_LAYERS], transform[MODEL_MTL_MAX_LAYERS];
    unsigned stages = 0;
    // Appends one stage drawn from the given layer and removes the clear bits from that layer's
    // flags. Stages may skip layers or take them in another order, so the running stage count, not
    // the layer number, is the index.
    auto stage = [&](unsigned layer, uint32_t word, unsigned c, unsigned a, uint32_t clear) {
        tex[stages] = textures[layer];
        args[stages] = word;
        colorOp[stages] = c;
        alphaOp[stages] = a;
        stageFlags[stages] = texFlags[layer] & ~clear;
        array[stages] = texArray[layer];
        transform[stages] = texTransform[layer];
        ++stages;
    };
    const unsigned first = texOp[0];
    // The single-pass form needs at most four layers, a first operation of 0, 1, 2, 7 or 8, and 13
    // or 14 in each later layer. One layer outside these rules rejects the whole form.
    bool single = count <= 4 && (first == 0 || first == 1 || first == 2 || first == 7 || first == 8);
    for (unsigned i = 1; i < count; ++i)
        single = single && (texOp[i] == 13 || texOp[i] == 14);
    unsigned sortOrder;
    if (single) {
        // One pass: the first layer, then each layer that does not carry
        // all of 0x200022 (those only feed the first stage's word).
        bool lit = false;
        // One layer with both bits of 0x22 is enough, and it may be a layer that gets no stage of
        // its own below.
        for (unsigned i = 0; i < count; ++i)
            lit = lit || (texFlags[i] & 0x22) == 0x22;
        // For first operation 0 with a lit layer the word is 0x601 | 0x20 = 0x621 and the colour
        // operation is t. For first operation 7 with none it is 0x201 | 0x2 = 0x203 and the colour
        // operation is 0.
        stage(0, (lit ? 0x601u : 0x201u) | (first == 0 ? 0x20u : 0x2u), lit ? t : 0, 13, 0x4007B);
        // A second layer with flags 0x200022 is skipped, so a two-layer material of this kind ends
        // up with one stage.
        for (unsigned i = 1; i < count; ++i)
            if ((texFlags[i] & 0x200022) != 0x200022)
                stage(i, 1, texOp[i], 16, 0x4007B);
        sortOrder = ModelMtlSortOrder(sort, first);
    } else if (count == 2 && first == 0 && texOp[1] == 5 && (texFlags[1] & 0x22) == 0x22) {
        // The layers are taken in reverse here: layer 1 supplies the first stage and layer 0 is
        // applied over its result.
        stage(1, 0xC03, t, 0, 0x7B);
        stage(0, 9, 19, 0, 0x7B);
        // Agrees with ModelMtlSortOrder for a first operation of 0, which this branch requires.
        sortOrder = sort == 11 ? 15 : 11;
    } else {
        return nullptr;
    }
    const unsigned stageCount = stages;
    // Checks the arrays of the stages actually made, since skipped layers may have taken the only
    // use of an array with them.
    if (!mdlmtl::StageArraysFit(stages, array))
        return nullptr;
    return mdlmtl::Validated(GrMaterialCreatePasses(1, &bufferOp, &stageCount, stages, args, tex, colorOp, alphaOp,
                                                    stageFlags, array, transform, flags, sortOrder));
}

namespace mdlmtl {

// A layered material's layers, with room for an effect's.
struct Layers {
    // Entries at n and beyond are uninitialised. Code that appends a layer must fill all five
    // arrays at the new index and keep n within MODEL_MTL_MAX_LAYERS.
    unsigned n = 0;
    HGrTexture textures[MODEL_MTL_MAX_LAYERS];
    unsigned texOp[MODEL_MTL_MAX_LAYERS];
    uint32_t texFlags[MODEL_MTL_MAX_LAYERS];
    int texArray[MODEL_MTL_MAX_LAYERS];
    int texTransform[MODEL_MTL_MAX_LAYERS];

    // Copies the material's run of layers, starting at firstLayer, out of the file's parallel
    // arrays. The builders can then rewrite operations, flags and textures without changing the
    // file that other sets are built from. The textures are borrowed.
    Layers(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, const HGrTexture* blitTexs) {
        const ModelLayerArrays& a = geom->m_layeredMtls.shaders;
        n = mtl.shaderCount;
        // The comparison is strict, so at least one place stays free for a layer that an effect or
        // ModelMtlBuildKey2 appends.
        ASSERT_TEXT(n < MODEL_MTL_MAX_LAYERS, "layerCount < MDLEXP_MAX_MTL_SHADERS");
        for (unsigned i = 0; i < n; ++i) {
            const unsigned l = mtl.firstLayer + i;
            textures[i] = ModelMtlLayerTexture(geom, a.texPathIndex[l], a.blitSlot[l], blitTexs);
            texOp[i] = a.texOp[l];
            texFlags[i] = a.texFlags[l];
            texArray[i] = a.texArray[l];
            texTransform[i] = int(a.texTransform[l]);
        }
    }
    // Hands over the layers without an effect. The sort is a parameter because ModelMtlBuildFade
    // asks for 15 in place of the material's own.
    HGrMaterial Shader(uint32_t flags, unsigned sort, bool fade) const {
        return ModelMtlCreateShader(n, textures, texOp, texFlags, texArray, texTransform, flags, sort, nullptr, fade);
    }
};

bool IsShader(const ModelLayeredMtl& mtl) {
    return mtl.pixelShaderId == 1 || mtl.pixelShaderId == 2;
}

}  // namespace mdlmtl

// Builds one layered material, adding the layers of the effect under the key. The caller owns the
// result, which is a duplicate of the error material when building fails. Bits the effect needs
// are added to setFlagWord, which Build points at the set's flags.
HGrMaterial ModelMtlBuildLayered(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, uint32_t key,
                                 const HGrTexture* blitTexs, int projTransform, uint32_t setFlags,
                                 uint32_t* setFlagWord, const ModelEffectsTable* table) {
    mdlmtl::Layers ly(geom, mtl, blitTexs);
    unsigned& n = ly.n;
    HGrTexture* textures = ly.textures;
    unsigned* texOp = ly.texOp;
    uint32_t* texFlags = ly.texFlags;
    int* texArray = ly.texArray;
    int* texTransform = ly.texTransform;
    ModelEffect effect;
    bool withEffect = false;
    // Materials with sort 11, or whose first operation is 3, take no effect. They are built as
    // they stand, with nothing logged, so one set can mix materials with and without the effect.
    if (key && mtl.sort != 11 && !(n && texOp[0] == 3)) {
        if (!table || !table->header || !ModelEffectsFind(table, key, &effect)) {
            LogMsg(1, "no effect found for 0x%x", key);
            return HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
        }
        // Since n refers to ly.n, each pass of the loop extends the layers themselves. Effect
        // layers that no longer fit are dropped: with one free place, an effect of two layers adds
        // only its first.
        for (unsigned k = 0; k < effect.layerCount && n < MODEL_MTL_MAX_LAYERS; ++k, ++n) {
            const ModelEffectLayer layer = effect.Layer(k);
            switch (layer.texType) {
            case MODEL_EFFECT_TEX_COLOR:
                ASSERT(layer.texIndex < table->colorTextures.Count());
                textures[n] = table->colorTextures[layer.texIndex];
                break;
            case MODEL_EFFECT_TEX_TEXTURE:
                ASSERT(layer.texIndex < table->textures.Count());
                textures[n] = table->textures[layer.texIndex];
                break;
            case MODEL_EFFECT_TEX_NONE:
                textures[n] = nullptr;
                break;
            default:
                ASSERT_TEXT(false, "No valid case for switch variable 'effect->texType'");
                textures[n] = nullptr;
            }
            texOp[n] = layer.texOp;
            texFlags[n] = layer.texFlags;
            texArray[n] = layer.texArray;
            // Projected layers read the transform slot the caller computed with
            // ModelProjectionSlot, the same slot ModelEffectAddTo writes.
            texTransform[n] = (effect.flags & 0x2) ? projTransform : 0;
        }
        // Hold later copies these set flags into the instance's flag word, where ModelSetParamOf
        // and ModelEffectAddTo test them.
        if (effect.flags & 0x1)
            *setFlagWord |= MODEL_MTL_SET_COLOR;
        if (effect.flags & 0x2)
            *setFlagWord |= MODEL_MTL_SET_PROJECTED;
        withEffect = true;
    }
    // Layer flags an effects file added that break the renderer's rules
    // draw as the error material (the model file's own are checked where
    // it loads).
    if (const char* fault = GrStageLayerFlagsFault(n, texFlags)) {
        FileLabel label;
        FileLabelInit(&label, geom->Name());
        LOG_THROTTLED(2, "Model %S: a material's layer flags break a rule (%s)", label.text, fault);
        return HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
    }
    // A null shader material is not an error; the same layers, effect included, are then built as
    // a plain layered material below.
    if (mdlmtl::IsShader(mtl)) {
        if (HGrMaterial shader = ModelMtlCreateShader(n, textures, texOp, texFlags, texArray, texTransform,
                                                      mtl.flags | setFlags, mtl.sort,
                                                      withEffect ? &effect : nullptr, false))
            return shader;
    }
    HGrMaterial material =
        ModelMtlCreate(n, textures, texOp, texFlags, texArray, texTransform, mtl.flags | setFlags, mtl.sort);
    ASSERT_TEXT(material, "material");
    // The error material is duplicated because the set closes each of its handles when it is
    // destroyed.
    return material ? material : HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
}


// Tries the ways to fade a material in order: shader with sort 15, one pass of stages, a blended
// copy, and last the ordinary material without an effect. The last step means a material that
// cannot be blended is still drawn.
HGrMaterial ModelMtlBuildFade(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, const HGrTexture* blitTexs,
                              int projTransform, uint32_t setFlags, uint32_t* setFlagWord) {
    mdlmtl::Layers ly(geom, mtl, blitTexs);
    const uint32_t flags = mtl.flags | setFlags;
    if (mdlmtl::IsShader(mtl))
        if (HGrMaterial shader = ly.Shader(flags, 15, true))
            return shader;
    if (HGrMaterial stages = ModelMtlCreateFadeStages(ly.n, ly.textures, ly.texOp, ly.texFlags, ly.texArray,
                                                      ly.texTransform, flags, mtl.sort))
        return stages;
    // A blended copy of materials that only blend their layers.
    bool blend = ly.n > 0;
    // A single layer whose operation is not 3, or which has a bit of 0x7 set, rules out the copy.
    // Starting from n > 0 rejects a material with no layers.
    for (unsigned i = 0; i < ly.n; ++i)
        blend = blend && ly.texOp[i] == 3 && !(ly.texFlags[i] & 0x7);
    if (blend) {
        // Only the local copy of the layers changes, so the final fallback below, which reads the
        // file again, sees the original operations and flags.
        for (unsigned i = 0; i < ly.n; ++i) {
            ly.texOp[i] = 4;
            ly.texFlags[i] |= 0x12;
        }
        // Goes directly to GrMaterialCreate, so the texture-mode rewrite is not applied. A layer
        // flag word of 0x20 has become 0x32 by now, and ModelMtlCreate would turn that into 0x34
        // in texture mode. With operation 4 the sort is 11, or 15 if the material's sort was 11.
        if (HGrMaterial m = GrMaterialCreate(ly.n, ly.textures, ly.texOp, ly.texFlags, ly.texArray, ly.texTransform,
                                             flags, ModelMtlSortOrder(mtl.sort, ly.texOp[0])))
            return m;
    }
    // Key 0 skips the effect lookup, which is why a null table is acceptable here.
    return ModelMtlBuildLayered(geom, mtl, 0, blitTexs, projTransform, setFlags, setFlagWord, nullptr);
}

// Builds the variant for MODEL_MTL_KEY_2. The material flags come from the set and 0x10 only,
// without the material's own, and the sort is 0 except on the shader route.
HGrMaterial ModelMtlBuildKey2(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, const HGrTexture* blitTexs,
                              uint32_t setFlags) {
    mdlmtl::Layers ly(geom, mtl, blitTexs);
    const uint32_t flags = setFlags | 0x10;
    if (mdlmtl::IsShader(mtl))
        if (HGrMaterial shader = ly.Shader(flags, mtl.sort, false))
            return shader;
    HGrMaterial m;
    // A first operation of 0 reduces the material to one white layer that keeps the first layer's
    // flags, array and transform.
    if (ly.n && ly.texOp[0] == 0) {
        HGrTexture white = ModelMtlSharedTexture(MODEL_MTL_TEX_WHITE);
        m = ModelMtlCreate(1, &white, ly.texOp, ly.texFlags, ly.texArray, ly.texTransform, flags, 0);
    } else {
        // Otherwise a layer with the clear texture is added at the end. With the arrays full, it
        // replaces the last layer instead of writing past them.
        const unsigned k = ly.n < MODEL_MTL_MAX_LAYERS ? ly.n++ : ly.n - 1;
        ly.textures[k] = ModelMtlSharedTexture(MODEL_MTL_TEX_CLEAR);
        ly.texOp[k] = 1;
        ly.texFlags[k] = 0;
        ly.texArray[k] = -1;
        ly.texTransform[k] = 0;
        m = ModelMtlCreate(ly.n, ly.textures, ly.texOp, ly.texFlags, ly.texArray, ly.texTransform, flags, 0);
    }
    return m ? m : HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
}

namespace mdlmtl {

// Uses the same seven-bit index as ModelMtlLayerTexture but ignores blit slots. Until
// ModelMtlLoadMipTextures has filled the list, each index is out of range and gives the missing
// texture.
HGrTexture MipTexture(const ModelGeometryFile* geom, uint32_t pathByte) {
    const uint32_t index = pathByte & 0x7F;
    return index < geom->m_mipTexs.Count() ? geom->m_mipTexs[index] : ModelMtlSharedTexture(MODEL_MTL_TEX_MISSING);
}

}  // namespace mdlmtl

// Fills the mip texture list on first need, one entry for each texture path and at the same index,
// so a path index works for both. Later calls find equal counts and return at once.
void ModelMtlLoadMipTextures(ModelGeometryFile* geom) {
    if (geom->m_mipTexs.Count() == geom->m_texturePaths.Count())
        return;
    for (unsigned i = geom->m_mipTexs.Count(); i < geom->m_texturePaths.Count(); ++i)
        geom->m_mipTexs.Add(MdlTex(geom->Name(), geom->m_texturePaths.Name(i)));
}

// Builds the layered material with its textures replaced by those of the mip view.
// ModelMtlLoadMipTextures must have run, which Build sees to before its loop.
HGrMaterial ModelMtlBuildMipView(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl) {
    // An array of nulls stands for no blit textures. The Layers constructor reads from it, so a
    // null pointer would not do.
    const HGrTexture none[MODEL_NUM_TEX_BLITIDS] = {};
    mdlmtl::Layers ly(geom, mtl, none);
    const ModelLayerArrays& a = geom->m_layeredMtls.shaders;
    for (unsigned i = 0; i < ly.n; ++i) {
        // The file's arrays hold the layers of all layered materials in a row, hence the offset by
        // firstLayer.
        ly.textures[i] = mdlmtl::MipTexture(geom, a.texPathIndex[mtl.firstLayer + i]);
        ly.texFlags[i] |= 0x10000;
    }
    HGrMaterial m =
        ModelMtlCreate(ly.n, ly.textures, ly.texOp, ly.texFlags, ly.texArray, ly.texTransform, mtl.flags, mtl.sort);
    ASSERT_TEXT(m, "mtl");
    return m ? m : HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
}

namespace mdlmtl {

// The error material for a binary material whose effect cannot be applied.
HGrMaterial BinaryError() {
    return HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
}

// Finds the binary material's record under the key, or logs why not. The
// table's names are file ids or paths relative to the art root; *byName
// says which, *kmatName receives the record's material file.
bool FindBinaryRecord(const ModelGeometryFile* geom, const char16_t* kmatPath, uint32_t key,
                      const ModelEffectsTable* table, ModelEffectBinary* record, bool* byName,
                      char16_t* kmatName, unsigned kmatChars) {
    *byName = !(ByteLoadLe32(table->header + 0x0C) & 0x1);
    char16_t full[MAX_PATH];
    // A null path, which BinaryMaterialFile gives for a bad index, leaves resolved false. Both
    // branches test resolved before they read the uninitialised full buffer.
    const bool resolved = kmatPath && FileResolveName(geom->Name(), kmatPath, full, MAX_PATH);
    // Bit 0 of the little-endian header word at 0x0C is set when the table is keyed by file id.
    // The material's path must then yield a nonzero id, and the log shows 0 when it does not.
    if (!*byName) {
        uint32_t id = 0;
        if (!resolved || !ExtractArchiveFileId(full, &id) || !id ||
            !ModelEffectsFindBinaryById(table, key, id, record) || record->IsEmpty()) {
            LogMsg(1, "binary material 0x%x lacks effect entry for for 0x%x", id, key);
            return false;
        }
        FileMakeArchivePathId(record->materialFileId, kmatName);
        return true;
    }
    char16_t relative[MAX_PATH];
    if (!resolved || !ModelEffectsRelativePath(full, relative, MAX_PATH)) {
        FileLabel label;
        FileLabelInit(&label, geom->Name());
        LogMsg(1, "unable to create effect key for model %S", label.text);
        return false;
    }
    // A record that exists but is empty counts as no entry, as it does in the lookup by id.
    if (!ModelEffectsFindBinaryByPath(table, key, relative, record) || record->IsEmpty()) {
        LogMsg(1, "binary material '%S' lacks effect entry for 0x%x", relative, key);
        return false;
    }
    ModelEffectsReadName(record->materialPath, kmatName, kmatChars);
    return true;
}

}  // namespace mdlmtl

namespace mdlmtl {

// Returns null for an index outside the file's list. FindBinaryRecord then logs and fails, and
// BinaryOwnMaterial gives the error material.
const char16_t* BinaryMaterialFile(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl) {
    return mtl.kmatPathIndex < geom->m_materialFiles.Count() ? geom->m_materialFiles.Name(mtl.kmatPathIndex)
                                                            : nullptr;
}

// Collects the slots of the material's run of transform records into a packed array, the form
// ModelMtlCreateFromFile takes. Callers keep the array in a local, so its pointer stays valid
// during that call.
CArray<uint32_t> BinaryTransforms(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl) {
    CArray<uint32_t> transforms;
    for (unsigned i = 0; i < mtl.transformCount; ++i)
        transforms.Add(geom->m_binaryMtls.transforms[mtl.firstTransform + i].slot);
    return transforms;
}

// The binary material's own material file, named beside the model, with
// the given textures and its transform slots.
HGrMaterial BinaryOwnMaterial(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl, unsigned texCount,
                              const HGrTexture* textures, uint32_t flags) {
    const CArray<uint32_t> transforms = BinaryTransforms(geom, mtl);
    const char16_t* path = BinaryMaterialFile(geom, mtl);
    HGrMaterial material =
        path ? ModelMtlCreateFromFile(geom->Name(), path, texCount, textures, transforms.Count(), transforms.Ptr(), flags)
             : nullptr;
    // A missing path and a file that failed to load end the same way, with an error material the
    // caller owns.
    return material ? material : BinaryError();
}

}  // namespace mdlmtl

// Effects are left out of the mip view, so the material's own file is used with mip textures in
// place of the base ones.
HGrMaterial ModelMtlBuildBinaryMipView(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl) {
    const auto& b = geom->m_binaryMtls;
    // The texture count comes from the model file, so it is limited to what the local array holds.
    const unsigned texCount = mtl.texCount < MODEL_MTL_MAX_LAYERS ? mtl.texCount : MODEL_MTL_MAX_LAYERS;
    HGrTexture textures[MODEL_MTL_MAX_LAYERS];
    for (unsigned i = 0; i < texCount; ++i)
        textures[i] = mdlmtl::MipTexture(geom, b.textures[mtl.firstTexture + i].pathByte);
    return mdlmtl::BinaryOwnMaterial(geom, mtl, texCount, textures, mtl.flags);
}

// Builds a binary material from its own file or, when an effect applies, from the file the
// effect's record names. The output record is emptied first and filled only when the effect's
// material was created, so its record member tells the caller which of the two it received.
HGrMaterial ModelMtlBuildBinary(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl,
                                const HGrTexture* blitTexs, uint32_t setFlags, uint32_t key,
                                const ModelEffectsTable* table, ModelEffectBinary* record) {
    *record = ModelEffectBinary{};
    const auto& b = geom->m_binaryMtls;
    const unsigned texCount = mtl.texCount < MODEL_MTL_MAX_LAYERS ? mtl.texCount : MODEL_MTL_MAX_LAYERS;
    // The material's own textures are resolved before the effect is considered, because a record
    // may pick some of them by index.
    HGrTexture own[MODEL_MTL_MAX_LAYERS];
    for (unsigned i = 0; i < texCount; ++i) {
        const ModelBinaryTexture& t = b.textures[mtl.firstTexture + i];
        own[i] = ModelMtlLayerTexture(geom, t.pathByte, t.blitSlot, blitTexs);
    }
    const CArray<uint32_t> transforms = mdlmtl::BinaryTransforms(geom, mtl);
    const char16_t* path = mdlmtl::BinaryMaterialFile(geom, mtl);
    const uint32_t flags = mtl.flags | setFlags;
    // Having no key or no loaded table is normal and gives the plain material. Once both are
    // present, each failure below gives the error material.
    if (!key || !table || !table->header)
        return mdlmtl::BinaryOwnMaterial(geom, mtl, texCount, own, flags);
    ModelEffect effect;
    // This lookup only confirms that the key exists, so the effect read here is not used further.
    // The replacement file and textures come from the record that FindBinaryRecord looks up
    // separately.
    if (!ModelEffectsFind(table, key, &effect)) {
        LogMsg(2, "no effect found for 0x%x", key);
        return mdlmtl::BinaryError();
    }
    // Held in a local until the material exists, so a failure leaves the caller's record empty and
    // no constants are bound from it.
    ModelEffectBinary found;
    bool byName = false;
    char16_t kmat[MAX_PATH];
    if (!mdlmtl::FindBinaryRecord(geom, path, key, table, &found, &byName, kmat, MAX_PATH))
        return mdlmtl::BinaryError();
    // The record's textures: the effects file's own, or the material's
    // texture records (an index the material lacks is the file's fault).
    const unsigned count = found.texCount < MODEL_MTL_MAX_LAYERS ? found.texCount : MODEL_MTL_MAX_LAYERS;
    HGrTexture textures[MODEL_MTL_MAX_LAYERS];
    // Each texture is named by a source and an index, and the index is checked against that
    // source's own list. An unknown source or a bad index abandons the whole material, not just
    // the one texture.
    for (unsigned i = 0; i < count; ++i) {
        uint32_t source, index;
        found.Texture(i, &source, &index);
        if (source == MODEL_EFFECT_SOURCE_EFFECT && index < table->textures.Count()) {
            textures[i] = table->textures[index];
        } else if (source == MODEL_EFFECT_SOURCE_MODEL && index < texCount) {
            textures[i] = own[index];
        } else {
            ModelLogBadData(geom->Name(), "binary effect texture", index);
            return mdlmtl::BinaryError();
        }
    }
    // A table keyed by path gives names relative to the art root, so that becomes the base. A
    // table keyed by id gives a complete archive path, and the null base makes
    // ModelMtlCreateFromFile use it unchanged.
    HGrMaterial material = ModelMtlCreateFromFile(byName ? ModelEffectsArtRoot() : nullptr, kmat, count, textures,
                                                  transforms.Count(), transforms.Ptr(), flags);
    if (!material)
        return mdlmtl::BinaryError();
    *record = found;
    return material;
}

// Loads a material file, first resolving its name against base when there is one. A null base
// means the path is used exactly as given. Returns null when the name cannot be resolved.
HGrMaterial ModelMtlCreateFromFile(const char16_t* base, const char16_t* kmatPath, unsigned texCount,
                                   const HGrTexture* textures, unsigned transformCount,
                                   const uint32_t* transforms, uint32_t flags) {
    // The test is the reverse of the one in ModelMtlCreate: a bit is added here when texture mode
    // is off, there when it is on.
    if (!ModelGetTextureMode())
        flags |= 0x4000;
    char16_t path[MAX_PATH];
    if (base) {
        // The material file is named by the model: resolved as its other
        // names are. A name beside a disk file is taken in lower case (the
        // art tree's names are), but not the folder it joins: host folders
        // keep their case, which this platform's file system tells apart.
        char16_t name[MAX_PATH];
        StrCopy(name, kmatPath, MAX_PATH);
        // Names that carry an archive file id are left untouched. For others only the letters A to
        // Z are lowered, in a copy, since the caller's string is const.
        if (!ExtractArchiveFileId(name, nullptr))
            for (char16_t* c = name; *c; ++c)
                if (*c >= u'A' && *c <= u'Z')
                    *c = char16_t(*c + (u'a' - u'A'));
        if (!FileResolveName(base, name, path, MAX_PATH))
            return nullptr;
        kmatPath = path;
    }
    return GrMaterialCreateFromFile(kmatPath, texCount, textures, transformCount, transforms, flags);
}

// ---------------------------------------------------------------- sets

ModelMtlSet* ModelMtlSetCreate(unsigned count, uint32_t key, const HGrTexture* blitTexs, uint32_t setFlags) {
    // The set starts with one reference, which ModelMtlSetAcquire passes to the holder through
    // Hold. The materials, file and effect records are for the caller to fill in.
    auto* set = new ModelMtlSet;
    set->key = key;
    // Copies as many bytes as the set's own array holds, so blitTexs must point to a full array.
    // ModelMtlSetAcquire later compares the same bytes to find a matching set.
    std::memcpy(set->blitTexs, blitTexs, sizeof(set->blitTexs));
    set->setFlags = setFlags;
    set->mtls.SetCount(count);
    set->animStart.SetCount(count);
    set->animEnd.SetCount(count);
    for (unsigned i = 0; i < count; ++i) {
        // Equal start and end make an empty range, so a material that animates no constants needs
        // no further setup.
        set->mtls[i] = nullptr;
        set->animStart[i] = set->animEnd[i] = 0;
    }
    set->refCount = 1;
    return set;
}

// Closes the materials and takes the set off both lists before deleting it, so that neither the
// purge nor a later acquire can reach freed memory. The reference count must already be zero.
void ModelMtlSetDestroy(ModelMtlSet* set) {
    ASSERT_TEXT(!set->refCount, "!refCount");
    for (HGrMaterial m : set->mtls)
        HandleCloseSafe(m);
    mdlmtl::RemoveFrom(&mdlmtl::State().unused, set);
    if (set->file)
        mdlmtl::RemoveFrom(&set->file->m_lMtls, set);
    delete set;
}

// Empties the file's list whatever references remain, so instances of this file must not use their
// held sets afterwards. The loop ends because ModelMtlSetDestroy removes each set through
// set->file, which has to be this geom.
void ModelMtlSetDestroyAll(ModelGeometryFile* geom) {
    while (geom->m_lMtls.Count()) {
        ModelMtlSet* set = geom->m_lMtls[geom->m_lMtls.Count() - 1];
        // Forced to zero to meet the assertion in ModelMtlSetDestroy.
        set->refCount = 0;
        ModelMtlSetDestroy(set);
    }
}

// Translates bits of an instance's flag word into material flags. With plain render off, 0 gives
// 0x2, 0x60 gives 0x1000 and 0x1C0 gives 0x1902. The result is part of what ModelMtlSetAcquire
// matches, so a changed bit leads to another set at the next acquire.
uint32_t ModelMtlSetFlags(uint32_t flagWord) {
    uint32_t f = 0;
    // This bit is inverted: it is present unless the instance has 0x20 or plain render is on.
    if (!(flagWord & 0x20) && !mdlmtl::State().plainRender)
        f |= 0x2;
    if (flagWord & 0x40)
        f |= 0x1000;
    if (flagWord & 0x80)
        f |= 0x100;
    if (flagWord & 0x100)
        f |= 0x800;
    return f;
}

namespace mdlmtl {

// Binary material b of the set for key, with the constants it animates.
HGrMaterial BuildBinary(ModelGeometryFile* geom, ModelMtlSet* set, unsigned b, uint32_t key,
                        const HGrTexture* blitTexs, uint32_t setFlags, const ModelEffectsTable* table) {
    const ModelBinaryMtl& mtl = geom->m_binaryMtls.mtls[b];
    // Binary materials follow the layered ones in a set. With three layered materials, binary
    // material 1 is at index 4.
    const unsigned i = geom->m_layeredMtls.mtlCount + b;
    const unsigned constCount = geom->m_binaryMtls.constCount;
    // The material's constants are the entries of set->anims from animStart up to but not
    // including animEnd. The start is taken before anything is added and the end after the last
    // addition, so materials must be built one at a time.
    set->animStart[i] = set->anims.Count();
    ModelEffectBinary& record = set->effectRecords[b];
    HGrMaterial m;
    if (key == MODEL_MTL_KEY_MIPVIEW) {
        m = ModelMtlBuildBinaryMipView(geom, mtl);
        for (uint32_t c = mtl.firstConst; c < mtl.endConst; ++c)
            set->anims.Add(c);
    } else {
        m = ModelMtlBuildBinary(geom, mtl, blitTexs, setFlags, key, table, &record);
        ModelEffect effect;
        if (key != MODEL_MTL_KEY_FADE && key != MODEL_MTL_KEY_2 && table && table->header &&
            ModelEffectsFind(table, key, &effect) && (effect.flags & 0x1))
            set->flags |= MODEL_MTL_SET_COLOR;
        if (key == MODEL_MTL_KEY_2) {
            // Key 2 animates nothing.
        } else if (record.record) {
            // Only animated parameters go into the list here; those with fixed values are set on
            // the submodels by ModelMtlSetBindConstants.
            for (unsigned p = 0; p < record.paramCount; ++p) {
                const char* name;
                uint32_t kind, index;
                float value[4];
                record.Param(p, &name, &kind, value, &index);
                if (kind != MODEL_EFFECT_PARAM_ANIMATED)
                    continue;
                // The record counts constants from the material's first one: index 2 with
                // firstConst 4 means constant 6.
                const uint32_t c = index + mtl.firstConst;
                // An index past the file's constants adds entry 0 outside the fade set, which
                // keeps one entry for each animated parameter. In the fade set it adds nothing.
                if (c < constCount)
                    set->anims.Add(c);
                else if (key != MODEL_MTL_KEY_FADE)
                    set->anims.Add(0);
            }
        } else if (key != MODEL_MTL_KEY_FADE) {
            // Without an effect record the material animates its whole range of constants, from
            // firstConst up to endConst. The fade set leaves the range empty.
            for (uint32_t c = mtl.firstConst; c < mtl.endConst; ++c)
                set->anims.Add(c);
        }
    }
    set->animEnd[i] = set->anims.Count();
    return m;
}

// Makes a complete set for the file, layered materials first and binary ones after, in the order
// ModelSubmodelMaterialIndex counts them. The new set has one reference and is not yet on the
// file's list; ModelMtlSetAcquire adds it.
ModelMtlSet* Build(ModelGeometryFile* geom, uint32_t key, const HGrTexture* blitTexs, int projTransform,
                   uint32_t setFlags) {
    const unsigned layered = geom->m_layeredMtls.mtlCount;
    const unsigned binary = geom->m_binaryMtls.mtlCount;
    ModelMtlSet* set = ModelMtlSetCreate(layered + binary, key, blitTexs, setFlags);
    // ModelMtlSetDestroy needs this link to take the set off the file's list.
    set->file = geom;
    // One record for each binary material, emptied so that materials without an applied effect are
    // skipped in ModelMtlSetBindConstants.
    set->effectRecords.SetCount(binary);
    for (ModelEffectBinary& r : set->effectRecords)
        r = ModelEffectBinary{};
    if (key == MODEL_MTL_KEY_FADE)
        set->flags |= MODEL_MTL_SET_FADE;
    const ModelEffectsTable* table = ModelEffectsGetTable(
        (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_DISK) ? MODEL_EFFECTS_DISK_TABLE : MODEL_EFFECTS_ARCHIVE_TABLE);
    // Kept to recognise the table later. Records refer to its bytes, and ModelMtlSetBindConstants
    // compares this pointer before reading them.
    set->effectsData = table->header;
    if (key == MODEL_MTL_KEY_MIPVIEW)
        ModelMtlLoadMipTextures(geom);
    // These keys select a kind of set and are not effect ids, so layered materials get key 0 for
    // them. BuildBinary receives the key itself because it branches on it.
    const bool special = key == MODEL_MTL_KEY_FADE || key == MODEL_MTL_KEY_2 || key == MODEL_MTL_KEY_MIPVIEW;
    const uint32_t effectKey = special ? 0 : key;
    for (unsigned i = 0; i < layered + binary; ++i) {
        HGrMaterial m;
        // The complexity view gives each index its own duplicate of one shared material, so that
        // destroying the set can close them all alike.
        if (key == MODEL_MTL_KEY_COMPLEXITY)
            m = HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_COMPLEXITY));
        else if (i < layered && key == MODEL_MTL_KEY_FADE)
            m = ModelMtlBuildFade(geom, geom->m_layeredMtls.mtls[i], blitTexs, projTransform, setFlags, &set->flags);
        else if (i < layered && key == MODEL_MTL_KEY_MIPVIEW)
            m = ModelMtlBuildMipView(geom, geom->m_layeredMtls.mtls[i]);
        else if (i < layered && key == MODEL_MTL_KEY_2)
            m = ModelMtlBuildKey2(geom, geom->m_layeredMtls.mtls[i], blitTexs, setFlags);
        else if (i < layered)
            m = ModelMtlBuildLayered(geom, geom->m_layeredMtls.mtls[i], effectKey, blitTexs, projTransform,
                                     setFlags, &set->flags, table);
        else
            m = BuildBinary(geom, set, i - layered, key, blitTexs, setFlags, table);
        ASSERT_TEXT(m, "newMtls->mtls[i]");
        // A set has no null materials once built, so code that draws from it need not test for
        // them.
        set->mtls[i] = m ? m : HandleDuplicate(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
    }
    return set;
}

// Replaces the set a holder keeps and updates the flag word to match: the old set's bits go out
// before the new set's come in. The caller must already have counted the new reference.
void Hold(ModelGeometryFile* geom, ModelMtlSet* found, ModelMtlSet** held, uint32_t* flagWord) {
    if (*held) {
        *flagWord &= ~(*held)->flags;
        // When the found set is the one already held, its count goes from 1 to 2 and back to 1
        // here. It does not reach zero, so it is not put on the unused list.
        ModelMtlSetRelease(geom, *held);
    }
    *held = found;
    *flagWord |= found->flags;
}

}  // namespace mdlmtl

// Finds the file's set with the same key, set flags and blit textures, or builds one, and places
// it in *held. The previous set is released and flagWord takes on the new set's bits. Sets waiting
// out their grace period are still on the file's list and can be taken up again.
void ModelMtlSetAcquire(ModelGeometryFile* geom, uint32_t key, const HGrTexture* blitTexs, int projTransform,
                        ModelMtlSet** held, uint32_t* flagWord) {
    ASSERT_TEXT(blitTexs, "blitTexs");
    ModelMtlSharedCreate();
    // Worked out before Hold alters the flag word, so that matching and building use the same
    // value.
    const uint32_t setFlags = ModelMtlSetFlags(*flagWord);
    for (ModelMtlSet* set : geom->m_lMtls)
        if (set->key == key && set->setFlags == setFlags &&
            !std::memcmp(set->blitTexs, blitTexs, sizeof(set->blitTexs))) {
            // A set taken back into use must leave the unused list, or the purge would reach it
            // while its reference count is no longer zero.
            if (!set->refCount)
                mdlmtl::RemoveFrom(&mdlmtl::State().unused, set);
            ++set->refCount;
            // Hold may release another set of this file, which reorders m_lMtls, so the loop must
            // not continue after it.
            mdlmtl::Hold(geom, set, held, flagWord);
            return;
        }
    // The set comes with its first reference, so no increment is needed on this path.
    ModelMtlSet* set = mdlmtl::Build(geom, key, blitTexs, projTransform, setFlags);
    geom->m_lMtls.Add(set);
    mdlmtl::Hold(geom, set, held, flagWord);
}

// Gives back one reference without destroying anything. At zero the set is stamped and queued, and
// ModelMtlSetPurge destroys it after the grace period unless an acquire claims it first.
void ModelMtlSetRelease(ModelGeometryFile* geom, ModelMtlSet* set) {
    ASSERT_TEXT(set->refCount, "mtl->refCount");
    ASSERT_TEXT(mdlmtl::Contains(geom->m_lMtls, set), "m_lMtls.IsLinked(mtl)");
    --set->refCount;
    // Removing and adding moves the set to the end of the file's list on each release, even while
    // others still hold it.
    mdlmtl::RemoveFrom(&geom->m_lMtls, set);
    geom->m_lMtls.Add(set);
    if (!set->refCount) {
        // Stamps come from the purge clock and sets are added at the end, so the unused list runs
        // from oldest to newest. ModelMtlSetPurge relies on that order.
        set->releaseStamp = mdlmtl::State().clock;
        mdlmtl::State().unused.Add(set);
    }
}

// Advances the clock by the elapsed ticks and destroys the unused sets whose grace period is over.
// Time passes for them only through these calls.
void ModelMtlSetPurge(int32_t elapsedTicks) {
    mdlmtl::SetState& s = mdlmtl::State();
    // The addition is done unsigned because signed overflow is undefined. 0x7FFFFFFF plus 1
    // becomes a negative clock, which the next test catches.
    s.clock = int32_t(uint32_t(s.clock) + uint32_t(elapsedTicks));
    if (s.clock < 0) {
        // Stamps from before the wrap cannot be compared with the restarted clock, so the unused
        // sets are dropped at once instead of being aged.
        s.clock = 0;
        ModelMtlSetPurgeUnused();
        return;
    }
    // Only the first entry is examined, since it is the oldest and the rest cannot be due before
    // it. A set stamped 100 is destroyed once the clock reaches 100 plus MODEL_MTL_GRACE_TICKS.
    while (s.unused.Count() && s.clock - s.unused[0]->releaseStamp >= MODEL_MTL_GRACE_TICKS)
        ModelMtlSetDestroy(s.unused[0]);
}

// Ignores the grace period. The loop ends because ModelMtlSetDestroy removes each set from this
// list; sets in use are not on it.
void ModelMtlSetPurgeUnused() {
    mdlmtl::SetState& s = mdlmtl::State();
    while (s.unused.Count())
        ModelMtlSetDestroy(s.unused[0]);
}

// A count, not a switch, so uses can nest; each enter must be matched by one leave. While it is
// not zero, ModelMtlSetFlags omits 0x2 and ModelMtlSetsReady reports true.
void ModelSetPlainRender(int enter) {
    mdlmtl::State().plainRender += enter ? 1 : -1;
}

int ModelGetPlainRender() {
    return mdlmtl::State().plainRender;
}

// ---------------------------------------------------------------- instances

unsigned ModelSubmodelMaterialIndex(const ModelGeometryFile* geom, unsigned submodel) {
    // Submodels are numbered geosets, clouds, cloths, lightning systems, then streak systems. Each
    // step subtracts the count of the kind just passed: with 3 geosets and 2 clouds, submodel 5
    // becomes 2, then 0, and so is cloth 0.
    if (submodel < geom->m_geoCount)
        return geom->m_geosets[submodel].head.material;
    submodel -= geom->m_geoCount;
    // Clouds, like lightning and streak systems, are read as packed little-endian records.
    // MDL_CLOUD_MATERIAL counts four-byte words, hence the factor of 4.
    if (submodel < geom->m_sClouds.count)
        return ByteLoadLe32(geom->m_sClouds.clouds + submodel * MDL_CLOUD_BYTES + 4 * MDL_CLOUD_MATERIAL);
    submodel -= geom->m_sClouds.count;
    if (submodel < geom->m_cloths.Count())
        return geom->m_cloths[submodel].head.material;
    submodel -= geom->m_cloths.Count();
    if (submodel < geom->m_lightningSystemCount)
        return ByteLoadLe32(geom->m_lightnings + submodel * MDL_LIGHTNING_BYTES + 4);
    submodel -= geom->m_lightningSystemCount;
    // The last kind has no range test, so the submodel number must be below the file's part count.
    return ByteLoadLe32(geom->m_streakSystems + submodel * MDL_STREAK_SYSTEM_BYTES + 4);
}

// The handle is borrowed from the set or the shared materials, so the caller must not close it. An
// index outside the set gives the error material.
HGrMaterial ModelSubmodelMaterial(const ModelMtlSet* set, const ModelGeometryFile* geom, unsigned submodel) {
    const unsigned index = ModelSubmodelMaterialIndex(geom, submodel);
    return index < set->mtls.Count() ? set->mtls[index] : ModelMtlSharedMaterial(MODEL_MTL_ERROR);
}

// The four effect ids read as one little-endian number: ids 9, 4, 0, 0 give 0x409, and no effects
// give 0. ModelEffectAddTo keeps the ids sorted, so the same effects give the same key in whatever
// order they were added.
uint32_t ModelEffectKey(const ModelInstance* m) {
    return ByteLoadLe32(m->m_effects);
}

int ModelProjectionSlot(const ModelInstance* m) {
    // Projected layers read the slot the projection is written to: after
    // the identity when the file reserves one.
    const bool identity = m->m_geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM;
    // With two texture animations and a reserved identity the slot is 3; without the identity it
    // is 2.
    return int(m->m_skel->m_texAnimCount + (identity ? 1 : 0));
}

// Takes both sets an instance draws with, the main one for its effects and the one for fading.
// ModelReassignMtls then chooses between them.
void ModelAcquireMtls(ModelInstance* m) {
    ModelGeometryFile* geom = m->m_geom;
    const int proj = ModelProjectionSlot(m);
    // The fade set gets its own flag word, so its bits, MODEL_MTL_SET_FADE among them, do not
    // reach the instance's flags.
    uint32_t scratch = 0;
    ModelMtlSetAcquire(geom, ModelEffectKey(m), m->m_blitTextures, proj, &m->m_iOpaqueMtls, &m->m_flags);
    ModelMtlSetAcquire(geom, MODEL_MTL_KEY_FADE, m->m_blitTextures, proj, &m->m_iFadeMtls, &scratch);
}

// Puts the materials of the current set on each submodel. It does nothing before the instance is
// built or has a main set, so it can be called after each change.
void ModelReassignMtls(ModelInstance* m) {
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !m->m_iOpaqueMtls)
        return;
    // The fade set is used below full opacity, 255, unless the instance insists on its main set or
    // holds no fade set.
    const bool fade = m->m_currentOpacity < 255 && !(m->m_flags & MODEL_FLAG_MAIN_SET_ALWAYS) && m->m_iFadeMtls;
    const ModelMtlSet* set = fade ? m->m_iFadeMtls : m->m_iOpaqueMtls;
    const unsigned count = m->m_geom->PartCount();
    for (unsigned i = 0; i < count; ++i)
        GrModelSetSubmodelMaterial(m->m_grModel, i, ModelSubmodelMaterial(set, m->m_geom, i));
}

// Looks only at the materials of the geosets, so clouds, cloths and other parts do not delay the
// answer. With no main set there is nothing to wait for.
bool ModelMtlSetsReady(const ModelInstance* m) {
    if (mdlmtl::State().plainRender || !m->m_iOpaqueMtls)
        return true;
    for (unsigned i = 0; i < m->m_geom->m_geoCount; ++i)
        if (!GrMaterialIsReady(ModelSubmodelMaterial(m->m_iOpaqueMtls, m->m_geom, i)))
            return false;
    return true;
}

namespace mdlmtl {

// The main set for the instance's effect key (or its debug view).
void AcquireMain(ModelInstance* m, uint32_t key) {
    ModelMtlSetAcquire(m->m_geom, key, m->m_blitTextures, ModelProjectionSlot(m), &m->m_iOpaqueMtls, &m->m_flags);
}

// Every geoset and cloth submodel gets the colour.
void ColorSubmodels(ModelInstance* m, uint32_t color) {
    const ModelGeometryFile* geom = m->m_geom;
    for (unsigned i = 0; i < geom->m_geoCount; ++i)
        GrModelSetSubmodelColor(m->m_grModel, i, color);
    // Cloth submodels come after the geosets and clouds: with 3 geosets and 2 clouds the first
    // cloth is submodel 5.
    const unsigned firstCloth = geom->m_geoCount + geom->m_sClouds.count;
    for (unsigned i = 0; i < geom->m_cloths.Count(); ++i)
        GrModelSetSubmodelColor(m->m_grModel, firstCloth + i, color);
}

void ApplyColor(ModelInstance* m) {
    uint32_t color = 0xFF000000;
    // The three floats go to the red, green and blue bytes at shifts 16, 8 and 0, under a full
    // alpha byte. Values 1, 0.5 and 0 give 0xFFFF7F00. The mask keeps the low eight bits, so
    // values above 1 wrap instead of stopping at 255.
    for (unsigned c = 0; c < 3; ++c)
        color |= (uint32_t(int32_t(m->m_values[0][c] * 255.0f)) & 0xFF) << (16 - 8 * c);
    ColorSubmodels(m, color);
}

// The main set for the key in the four bytes, then what follows a change of
// effects.
void EffectsChanged(ModelInstance* m) {
    // The set must be acquired first: binding asserts that it works on the held main set, and the
    // colour bit tested last is updated by the acquire. The submodels keep their old materials
    // until the caller runs ModelReassignMtls.
    AcquireMain(m, ModelEffectKey(m));
    ModelMtlSetBindConstants(m, m->m_iOpaqueMtls);
    if (m->m_flags & MODEL_MTL_SET_COLOR)
        ApplyColor(m);
}

}  // namespace mdlmtl

void ModelEffectAddTo(ModelInstance* m, unsigned id) {
    ASSERT_TEXT(id <= 255, "id<=255");
    if (!(m->m_flags & MODEL_FLAG_BUILT))
        return;
    uint8_t* e = m->m_effects;
    unsigned slot = 0;
    // The ids are kept in descending order with zeros at the end, so the search stops at the first
    // one not above the new id.
    while (slot < 4 && e[slot] > id)
        ++slot;
    // Slot 4 means the list is full of higher ids, and the new one is dropped. An equal id is
    // already present; id 0 also ends here, either at an empty slot or at slot 4.
    if (slot == 4 || e[slot] == id)
        return;
    // Moves entries from the end backwards so none is overwritten before it is copied. Adding 6 to
    // 9, 4, 0, 0 gives 9, 6, 4, 0. In a full list the lowest id falls off.
    for (unsigned i = 3; i > slot; --i)
        e[i] = e[i - 1];
    e[slot] = uint8_t(id);
    mdlmtl::EffectsChanged(m);
    if ((m->m_flags & MODEL_MTL_SET_PROJECTED) &&
        !(m->m_geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM)) {
        // The file reserves no projection transform of its own, so a fixed one is written to the
        // slot the effect's layers were built to read. Push and pop leave the texture transform
        // stack as it was.
        GrTransformPush(GR_TRANSFORM_TEXTURE);
        GrTransformIdentity(GR_TRANSFORM_TEXTURE);
        GrTransformTranslate(GR_TRANSFORM_TEXTURE, {0.5f, 0.5f, 0});
        GrTransformScale(GR_TRANSFORM_TEXTURE, {0.5f, -0.5f, 1.0f});
        GrModelSetTextureTransform(m->m_grModel, unsigned(ModelProjectionSlot(m)));
        GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    }
    ModelReassignMtls(m);
}

void ModelEffectRemoveFrom(ModelInstance* m, unsigned id) {
    ASSERT_TEXT(id <= 255, "id<=255");
    // Zero marks an empty slot, so it cannot be removed as an effect; without this test the search
    // would match the first empty slot.
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !id)
        return;
    uint8_t* e = m->m_effects;
    unsigned slot = 0;
    while (slot < 4 && e[slot] != id)
        ++slot;
    if (slot == 4)
        return;
    // Closing the gap keeps the descending order that ModelEffectAddTo searches by. Removing 6
    // from 9, 6, 4, 0 gives 9, 4, 0, 0. Once the last id is gone the key is 0 and the instance
    // returns to materials without effects.
    for (unsigned i = slot; i < 3; ++i)
        e[i] = e[i + 1];
    e[3] = 0;
    mdlmtl::EffectsChanged(m);
    ModelReassignMtls(m);
}

// Sets the fixed constants that effect records give for binary materials. Constants belong to
// submodels, not to the shared materials, so each instance needs this after its main set changes.
void ModelMtlSetBindConstants(ModelInstance* m, const ModelMtlSet* set) {
    ASSERT_TEXT(set && set == m->m_iOpaqueMtls, "iMtls&&m_iOpaqueMtls");
    const ModelGeometryFile* geom = m->m_geom;
    // Records point into the table the set was built from; a table loaded
    // since holds other bytes.
    const ModelEffectsTable* table = ModelEffectsGetTable(
        (geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_DISK) ? MODEL_EFFECTS_DISK_TABLE : MODEL_EFFECTS_ARCHIVE_TABLE);
    if (!set->effectRecords.Count() || !set->effectsData || set->effectsData != table->header)
        return;
    const unsigned layered = geom->m_layeredMtls.mtlCount;
    const unsigned submodels = geom->PartCount();
    // Goes through submodels because several may use one binary material, and each needs its own
    // copy of the constants.
    for (unsigned s = 0; s < submodels; ++s) {
        const unsigned index = ModelSubmodelMaterialIndex(geom, s);
        // Layered materials have no records, and the test must come before the subtraction, which
        // would wrap for them. Indexes past the records are skipped as well.
        if (index < layered || index - layered >= set->effectRecords.Count())
            continue;
        const ModelEffectBinary& record = set->effectRecords[index - layered];
        if (!record.record)
            continue;
        for (unsigned p = 0; p < record.paramCount; ++p) {
            const char* name;
            uint32_t kind, at;
            float value[4];
            record.Param(p, &name, &kind, value, &at);
            // Animated parameters are passed over here; BuildBinary has listed their constants in
            // the set's anims.
            if (kind == MODEL_EFFECT_PARAM_VALUE)
                GrModelSetSubmodelConstant(m->m_grModel, s, GrMaterialConstantId(name), value);
        }
    }
}

// Counts the parts of all five kinds and stops at 15, the top of the scale ModelComplexityColor
// draws.
unsigned ModelComplexityPieces(const ModelGeometryFile* geom) {
    const unsigned n = geom->m_geoCount + geom->m_sClouds.count + geom->m_cloths.Count() +
                       geom->m_lightningSystemCount + geom->m_streakCount;
    return n < 15 ? n : 15;
}

uint32_t ModelComplexityColor(unsigned n) {
    // Without this limit the green value below would wrap for 16 and more, since 255 - 51 * 6 is
    // less than zero.
    if (n > 15)
        n = 15;
    uint32_t r, g, b;
    // Three ramps of five steps, 51 per step: white at 0, green at 5, yellow at 10 and red at 15.
    // For example, 3 gives 0xFF66FF66, 7 gives 0xFF66FF00 and 12 gives 0xFFFF9900. Neighbouring
    // ramps agree where they meet.
    if (n <= 5) {
        r = b = 255 - 51 * n;
        g = 255;
    } else if (n <= 10) {
        r = 51 * (n - 5);
        g = 255;
        b = 0;
    } else {
        r = 255;
        g = 255 - 51 * (n - 10);
        b = 0;
    }
    return 0xFF000000 | (r << 16) | (g << 8) | b;
}

// Switches the instance between its normal materials (0), the mip view (1) and the complexity view
// (2) by acquiring another main set. The fade set is not changed. An unknown mode returns false
// and leaves the materials and the stored mode alone.
bool ModelSetMaterialModeOf(ModelInstance* m, unsigned mode) {
    bool done = true;
    switch (mode) {
    case 0:
        mdlmtl::AcquireMain(m, ModelEffectKey(m));
        break;
    case 1:
        mdlmtl::AcquireMain(m, MODEL_MTL_KEY_MIPVIEW);
        break;
    case 2:
        m->m_flags &= ~MODEL_MTL_SET_COLOR;
        mdlmtl::AcquireMain(m, MODEL_MTL_KEY_COMPLEXITY);
        mdlmtl::ColorSubmodels(m, ModelComplexityColor(ModelComplexityPieces(m->m_geom)));
        // The complexity set is made of shared duplicates and brings no colour bit of its own, so
        // the bit is raised by hand after the acquire.
        m->m_flags |= MODEL_MTL_SET_COLOR;
        break;
    default:
        done = false;
    }
    if (done) {
        m->m_materialMode = mode;
        ModelReassignMtls(m);
    }
    if (m->m_materialMode == 2)
        m->m_flags |= MODEL_MTL_SET_COLOR;
    return done;
}

void ModelSetParamOf(ModelInstance* m, unsigned index, const uint32_t value[4]) {
    if (index >= 4) {
        ASSERT_TEXT(false, "No valid case for switch variable 'param'");
        return;
    }
    // Copies the bits unchanged, so the caller passes floats as raw 32-bit words. Storing comes
    // before the built check, so values given early are kept.
    std::memcpy(m->m_values[index], value, sizeof(m->m_values[index]));
    if (!(m->m_flags & MODEL_FLAG_BUILT))
        return;
    // Parameter 0 recolours the submodels only when the current set asks for a colour. Otherwise
    // the value just stored is used when EffectsChanged next finds the colour bit set.
    if (index == 0 && (m->m_flags & MODEL_MTL_SET_COLOR))
        mdlmtl::ApplyColor(m);
    else if (index == 3)
        m->m_flags |= MODEL_FLAG_COLORS_CHANGED;
}
