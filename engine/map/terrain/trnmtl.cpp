/*
 * Chooses and builds the material that draws a terrain chunk. TrnTexChooseMaterial branches on the
 * display mode, and the builders below it branch on the device's capability word and on whether
 * the chunk has full detail. The lit builders try their richest form first and fall through to
 * simpler ones, while the shiny builders fall back to the lit ones. The texture manager holds the
 * state shared between chunks: the verdict on each program kind, the option, the shine settings
 * and the normal, solid and overlay textures.
 */
#include "engine/map/terrain/trnmtl.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntex.h"

namespace trnmtl {

#include "engine/map/terrain/trnmtlbuiltin.inc"

// By kind, then plain and the option's variant.
const TrnEmbeddedImage s_images[TRN_EMBEDDED_KINDS][2] = {
    {{s_trnFullDetailPlain, sizeof s_trnFullDetailPlain}, {s_trnFullDetailPlainOption, sizeof s_trnFullDetailPlainOption}},
    {{s_trnLowResPlain, sizeof s_trnLowResPlain}, {s_trnLowResPlainOption, sizeof s_trnLowResPlainOption}},
    {{s_trnFullDetailData, sizeof s_trnFullDetailData}, {s_trnFullDetailDataOption, sizeof s_trnFullDetailDataOption}},
    {{s_trnLowResData, sizeof s_trnLowResData}, {s_trnLowResDataOption, sizeof s_trnLowResDataOption}},
};

// The device's capability word (none without a device).
uint32_t Caps() {
    // Zero fails the capability tests below, so without a device the lit builders take the
    // embedded images and no chunk shines.
    return GrDeviceExists() ? GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) : 0;
}

// Binds the textures in the order the image expects: the tiles three times and then the light map
// for full detail, or the blend and the light map for a reduced chunk.
HHandle Embedded(const CTrnTexMgr* tex, TrnEmbeddedKind kind, bool fullDetail, HHandle tiles, HHandle light) {
    const TrnEmbeddedImage image = TrnTexEmbeddedImage(kind, tex->m_option);
    const HHandle textures[4] = {tiles, tiles, tiles, light};
    const HHandle reduced[2] = {tiles, light};
    return GrMaterialCreateFromData(image.size, image.bytes, fullDetail ? 4 : 2, fullDetail ? textures : reduced, 0,
                                    nullptr, 0);
}

// The light map covers its own chunk: clamped in u and v, so the edges
// read the chunk's own light, as the embedded materials' samplers do.
constexpr uint32_t LIGHT_LAYER_FLAGS = 0x180;

// One pass of a lit pixel program over the textures (the device's own
// vertex processing feeds their coordinate sets).
HHandle LitProgramMaterial(const uint8_t* bytes, unsigned size, unsigned count, const HHandle* textures,
                           const uint32_t* flags, const int* sets) {
    // Listed in the order the program is given its two constants; ShinyMaterial repeats the same
    // pair for the same programs.
    static const char* const constants[2] = {"lightDiffusePlusAmbient", "lightAmbient"};
    // The first argument tells the program kinds apart: 0 for the pixel programs in this code, 1
    // for the vertex programs of the shine.
    const HHandle program = GrMaterialProgramCreate(0, size, bytes, 2, constants);
    const unsigned frameBlend = 0;
    const HHandle material = GrMaterialCreateWithProgram(1, &program, nullptr, &count, textures, flags, sets, nullptr,
                                                         &frameBlend, TRN_PROGRAM_FLAGS, TRN_MATERIAL_SORT);
    // Only the local handle is given up; the material made from the program is what the caller
    // receives.
    HandleClose(program);
    return material;
}

// A program or multi-pass kind is put to the device the first time it is
// made: accepted it is used from then on without asking, refused it is
// never made again and the next choice is taken.
HHandle Validated(CTrnTexMgr* tex, unsigned kind, HHandle material) {
    // A reference into the manager, so a verdict reached for one chunk holds for all later chunks
    // that use this manager.
    uint32_t& state = tex->m_programState[kind];
    if (material && state == 2)
        return material;
    // Reached in state 1, the first try. For example, an accepted material moves the state to 2,
    // and the next chunk's material returns above without asking the device.
    if (material && GrDeviceValidateMaterial(nullptr, material)) {
        state = 2;
        return material;
    }
    // This function owns the material it is given and closes a refused one. A material that could
    // not be created arrives as null and counts as a refusal too, so the kind is then given up.
    HandleCloseSafe(material);
    state = 0;
    return nullptr;
}

}  // namespace trnmtl

TrnEmbeddedImage TrnTexEmbeddedImage(TrnEmbeddedKind kind, uint32_t option) {
    ASSERT(kind < TRN_EMBEDDED_KINDS);
    // Any nonzero option selects the variant image.
    return trnmtl::s_images[kind][option ? 1 : 0];
}

bool TrnTexShineApplies(const CTrnTexMgr* tex, const CTrnChunk* chunk) {
    // Because -z is up, m_zMax is the chunk's lowest ground and -m_zMax its height. With a shine
    // height of 5, a chunk whose lowest point is at z = -3 (height 3) shines, and one at z = -8
    // (height 8) does not.
    return tex->m_shinyStrength != 0 && tex->m_shinyHeight >= -chunk->m_zMax;
}

// Tries the lit program, then the four-stage pass, then plain tile layers. Only the first of these
// and the embedded image read the light map; the other two ignore the light argument.
HHandle TrnTexMaterialFullDetail(CTrnTexMgr* tex, HHandle atlas, HHandle light) {
    using namespace trnmtl;
    const uint32_t caps = Caps();
    if (!(caps & TRN_CAPS_PROGRAMS))
        return Embedded(tex, TRN_EMBEDDED_FULL_DETAIL_PLAIN, true, atlas, light);
    const uint32_t tile = TrnTexTileLayerFlags();
    // All three bits must be set, hence the comparison with the whole mask. Caps of 0x8200 pass
    // the test above but lack 0x400000 and go on to the next choice. A state of 0 skips the build
    // as well, so a refused kind costs nothing for later chunks.
    if ((caps & TRN_CAPS_LIT_PROGRAMS) == TRN_CAPS_LIT_PROGRAMS && tex->m_programState[TRN_PROGRAM_FULL_DETAIL]) {
        const HHandle textures[4] = {atlas, atlas, atlas, light};
        const uint32_t flags[4] = {tile, tile, tile, LIGHT_LAYER_FLAGS};
        // The three layers read the same atlas through coordinate sets 0 to 2, and the light map
        // has set 3 to itself.
        const int sets[4] = {0, 1, 2, 3};
        const HHandle material = Validated(tex, TRN_PROGRAM_FULL_DETAIL,
                                           LitProgramMaterial(s_trnFullDetailLitProgram,
                                                              sizeof s_trnFullDetailLitProgram, 4, textures, flags,
                                                              sets));
        if (material)
            return material;
    }
    // This kind has its own state, so a refusal of the lit program does not rule it out.
    if (tex->m_programState[TRN_PROGRAM_FULL_DETAIL_PASSES]) {
        // One pass of four stages: the three layers, then the light stage.
        const unsigned bufferOp = 0, stageCount = 4;
        const uint32_t args[4] = {3, 3, 3, 0x30};
        // The light stage has no texture, so its coordinate set is -1 and its flags are 0; the
        // arrays must stay in step, one entry per stage.
        const HHandle textures[4] = {atlas, atlas, atlas, nullptr};
        const unsigned colorOps[4] = {0, 7, 7, 13};
        const unsigned alphaOps[4] = {0x10, 0x10, 0x10, 0x10};
        const uint32_t flags[4] = {tile, tile, tile, 0};
        const int sets[4] = {0, 1, 2, -1};
        const HHandle material =
            Validated(tex, TRN_PROGRAM_FULL_DETAIL_PASSES,
                      GrMaterialCreatePasses(1, &bufferOp, &stageCount, 4, args, textures, colorOps, alphaOps, flags,
                                             sets, nullptr, TRN_PASSES_FLAGS, TRN_MATERIAL_SORT));
        if (material)
            return material;
    }
    // The tile layers without the light map.
    const HHandle textures[3] = {atlas, atlas, atlas};
    // This last choice is returned without being put to the device, so no program state is read or
    // changed here.
    const unsigned ops[3] = {0, 7, 7};
    const uint32_t layer = tile | 0x62;
    const uint32_t flags[3] = {layer, layer, layer};
    const int sets[3] = {0, 1, 2};
    return GrMaterialCreate(3, textures, ops, flags, sets, nullptr, 0, TRN_MATERIAL_SORT);
}

// Follows the same order as the full-detail builder but without the multi-pass choice: when the
// lit program is unavailable or refused, the blend is drawn alone.
HHandle TrnTexMaterialLowRes(CTrnTexMgr* tex, HHandle blend, HHandle light) {
    using namespace trnmtl;
    const uint32_t caps = Caps();
    if (!(caps & TRN_CAPS_PROGRAMS))
        return Embedded(tex, TRN_EMBEDDED_LOW_RES_PLAIN, false, blend, light);
    const uint32_t tile = TrnTexTileLayerFlags();
    if ((caps & TRN_CAPS_LIT_PROGRAMS) == TRN_CAPS_LIT_PROGRAMS && tex->m_programState[TRN_PROGRAM_LOW_RES]) {
        // The blend and the light map both lie over the whole chunk.
        const HHandle textures[2] = {blend, light};
        const uint32_t flags[2] = {tile, LIGHT_LAYER_FLAGS};
        // Both textures therefore share coordinate set 0, where the full-detail chunk needs a set
        // for each layer.
        const int sets[2] = {0, 0};
        const HHandle material =
            Validated(tex, TRN_PROGRAM_LOW_RES,
                      LitProgramMaterial(s_trnLowResLitProgram, sizeof s_trnLowResLitProgram, 2, textures, flags, sets));
        if (material)
            return material;
    }
    // One layer is enough, because the blend already holds the mixed tiles; the light map is not
    // used.
    const unsigned op = 0;
    const uint32_t flags = tile | 0x62;
    return GrMaterialCreate(1, &blend, &op, &flags, nullptr, nullptr, 0, TRN_MATERIAL_SORT);
}

namespace trnmtl {

// The shine programs' constants, name k in register k.
const char* const s_shineConstants[15] = {
    "grWorldViewProjT0", "grWorldViewProjT1", "grWorldViewProjT2", "grWorldViewProjT3", "grWorldT0",
    "grWorldT1",         "grWorldT2",         "trnShinyHeight",    "trnShinyStep",      "grZhot",
    "trnShinyStrength",  "grCamera",          "trnShinyScale",     "trnConst0",         "trnNScale"};
// TRN_CAPS_PROGRAMS is not part of this mask, so a device may pass the shine test and still take
// the embedded image in ShinyMaterial.
constexpr uint32_t CAPS_SHINE = 0x8000 | 0x800000;
constexpr uint32_t SHINE_EMBEDDED_FLAGS = 0x1000000;
constexpr unsigned BLEND_ADD = 3;

// The plain pass and the shine added over it: the bumped reflection over
// normal, normal, normal and cube, or the reflection over the cube alone.
// With programs of the device's own the two passes are program passes
// (the first the path's lit pixel program); else the embedded image.
HHandle ShinyMaterial(bool fullDetail, bool bumped, HHandle tiles, HHandle light, HHandle normal, HHandle cube) {
    // The number of textures the first pass uses. Everything from this position on in the arrays
    // below belongs to the shine pass.
    const unsigned plainCount = fullDetail ? 4 : 2;
    // Sized for the largest case, full detail with bump: 4 + 3 normals + 1 cube = 8. A reduced
    // chunk uses only the first two entries here, and the shine textures are written from entry 2
    // on.
    HHandle textures[8] = {tiles, fullDetail ? tiles : light, tiles, light};
    unsigned count = plainCount;
    if (bumped) {
        for (unsigned i = 0; i < 3; ++i)
            textures[count++] = normal;
    }
    textures[count++] = cube;
    if (!(Caps() & TRN_CAPS_PROGRAMS)) {
        // The image reads the normal texture once: plain, normal, cube.
        HHandle images[6] = {textures[0], textures[1], textures[2], textures[3]};
        unsigned imageCount = plainCount;
        if (bumped)
            images[imageCount++] = normal;
        images[imageCount++] = cube;
        const TrnEmbeddedImage image =
            fullDetail ? (bumped ? TrnEmbeddedImage{s_trnFullDetailBumped, sizeof s_trnFullDetailBumped}
                                 : TrnEmbeddedImage{s_trnFullDetailReflect, sizeof s_trnFullDetailReflect})
                       : (bumped ? TrnEmbeddedImage{s_trnLowResBumped, sizeof s_trnLowResBumped}
                                 : TrnEmbeddedImage{s_trnLowResReflect, sizeof s_trnLowResReflect});
        return GrMaterialCreateFromData(image.size, image.bytes, imageCount, images, 0, nullptr,
                                        SHINE_EMBEDDED_FLAGS);
    }
    static const char* const litConstants[2] = {"lightDiffusePlusAmbient", "lightAmbient"};
    HHandle pixel[2] = {
        fullDetail ? GrMaterialProgramCreate(0, sizeof s_trnFullDetailLitProgram, s_trnFullDetailLitProgram, 2,
                                             litConstants)
                   : GrMaterialProgramCreate(0, sizeof s_trnLowResLitProgram, s_trnLowResLitProgram, 2, litConstants),
        bumped ? GrMaterialProgramCreate(0, sizeof s_trnShineBumpPixelProgram, s_trnShineBumpPixelProgram, 0, nullptr)
               : GrMaterialProgramCreate(0, sizeof s_trnShineReflectPixelProgram, s_trnShineReflectPixelProgram, 0,
                                         nullptr)};
    // The first pass has no vertex program, so its coordinate sets come from the vertices; the
    // shine pass has one of its own.
    HHandle vertex[2] = {
        nullptr, bumped ? GrMaterialProgramCreate(1, sizeof s_trnShineBumpVertexProgram, s_trnShineBumpVertexProgram,
                                                  15, s_shineConstants)
                        : GrMaterialProgramCreate(1, sizeof s_trnShineReflectVertexProgram,
                                                  s_trnShineReflectVertexProgram, 15, s_shineConstants)};
    const uint32_t tile = TrnTexTileLayerFlags();
    uint32_t flags[8] = {tile, fullDetail ? tile : LIGHT_LAYER_FLAGS, tile, LIGHT_LAYER_FLAGS};
    int sets[8] = {0, fullDetail ? 1 : 0, 2, 3};
    // Starts at the first shine texture, replacing the tile and light settings that a reduced
    // chunk does not need at entries 2 and 3.
    for (unsigned i = plainCount; i < count; ++i) {
        flags[i] = 0;
        sets[i] = -1;  // the vertex program makes the coordinates
    }
    // Splits the texture list between the passes: 4 and 4 for full detail with bump, 2 and 4
    // reduced, and a second count of 1 when only the cube is read. The first pass has blend 0, and
    // the second adds to it.
    const unsigned counts[2] = {plainCount, count - plainCount}, blends[2] = {0, BLEND_ADD};
    const HHandle material = GrMaterialCreateWithProgram(2, pixel, vertex, counts, textures, flags, sets, nullptr,
                                                         blends, TRN_PROGRAM_FLAGS, TRN_MATERIAL_SORT);
    // The list leaves out vertex[0], which is null. The other three handles were made here and are
    // closed here once the material exists.
    for (HHandle program : {pixel[0], pixel[1], vertex[1]})
        HandleClose(program);
    return material;
}

// The shining material of a chunk, or none when it cannot be made (no
// shine on this device, no cube map).
HHandle Shiny(CTrnTexMgr* tex, const CTrnChunk* chunk, bool fullDetail, HHandle tiles, HHandle light) {
    // Both bits are required; a device with only one of them gets null, and the caller then builds
    // the plain material.
    if ((Caps() & CAPS_SHINE) != CAPS_SHINE)
        return nullptr;
    // The cube map is looked up at the chunk's origin and lowest ground, the same height that
    // decides whether the chunk shines.
    const HHandle cube = MapCubeMapGetTexture(CVector3{chunk->m_origin.x, chunk->m_origin.y, chunk->m_zMax});
    if (!cube)
        return nullptr;
    if (tex->m_quality > 2) {
        // The first shining material makes the normal texture both paths use.
        if (!tex->m_shinyTexture)
            tex->m_shinyTexture = GrTextureCreateSolidColor(fullDetail ? 0xFF0000FF : 0xFF8080FF);
        // A bumped material that cannot be made is not the end: control goes on to the reflection
        // without bump, which is also the only form at quality 2 and below.
        if (const HHandle material = ShinyMaterial(fullDetail, true, tiles, light, tex->m_shinyTexture, cube))
            return material;
    }
    return ShinyMaterial(fullDetail, false, tiles, light, nullptr, cube);
}

}  // namespace trnmtl

// Lack of shine is not an error: a null from Shiny leads to the plain builder with the same
// textures, so callers need not test the device first.
HHandle TrnTexMaterialFullDetailShiny(CTrnTexMgr* tex, const CTrnChunk* chunk, HHandle atlas, HHandle light) {
    if (const HHandle material = trnmtl::Shiny(tex, chunk, true, atlas, light))
        return material;
    return TrnTexMaterialFullDetail(tex, atlas, light);
}

// The reduced counterpart: the same attempt with the blend texture, then the plain reduced
// builder.
HHandle TrnTexMaterialLowResShiny(CTrnTexMgr* tex, const CTrnChunk* chunk, HHandle blend, HHandle light) {
    if (const HHandle material = trnmtl::Shiny(tex, chunk, false, blend, light))
        return material;
    return TrnTexMaterialLowRes(tex, blend, light);
}

// Builds plain texture layers without asking for capabilities, with the manager's solid texture in
// the place where the light map would be.
HHandle TrnTexMaterialUnlit(CTrnTexMgr* tex, bool fullDetail, HHandle tiles) {
    const uint32_t tile = TrnTexTileLayerFlags();
    if (fullDetail) {
        const HHandle textures[4] = {tiles, tiles, tiles, tex->m_solidTexture};
        // The first three operations are those of the tile layers in TrnTexMaterialFullDetail; the
        // fourth applies the solid texture.
        const unsigned ops[4] = {0, 7, 7, 13};
        const uint32_t flags[4] = {tile, tile, tile, TRN_CAPS_UNLIT_FLAGS};
        const int sets[4] = {0, 1, 2, 3};
        return GrMaterialCreate(4, textures, ops, flags, sets, nullptr, 0, TRN_MATERIAL_SORT);
    }
    const HHandle textures[2] = {tiles, tex->m_solidTexture};
    const unsigned ops[2] = {0, 13};
    const uint32_t flags[2] = {tile, TRN_CAPS_UNLIT_FLAGS};
    return GrMaterialCreate(2, textures, ops, flags, nullptr, nullptr, 0, TRN_MATERIAL_SORT);
}

// Draws the tiles with the manager's overlay texture as the last layer. That texture must exist
// before this display mode is used, hence the assertion.
HHandle TrnTexMaterialOverlay(CTrnTexMgr* tex, bool fullDetail, HHandle tiles) {
    ASSERT_TEXT(tex->m_overlayTexture, "m_overlayTexture");
    const uint32_t tile = TrnTexTileLayerFlags();
    if (fullDetail) {
        const HHandle textures[4] = {tiles, tiles, tiles, tex->m_overlayTexture};
        const unsigned ops[4] = {0, 7, 7, 3};
        const uint32_t flags[4] = {tile, tile, tile, TRN_CAPS_OVERLAY_FLAGS};
        const int sets[4] = {0, 1, 2, 3};
        // Only the overlay layer uses a texture transform, number 0; -1 leaves the tile layers
        // without one. TrnChunkInstall sets that transform on the model in display mode 1, so the
        // two must change together.
        const int transforms[4] = {-1, -1, -1, 0};
        return GrMaterialCreate(4, textures, ops, flags, sets, transforms, 0, TRN_MATERIAL_SORT);
    }
    const HHandle textures[2] = {tiles, tex->m_overlayTexture};
    const unsigned ops[2] = {0, 3};
    const uint32_t flags[2] = {tile, TRN_CAPS_OVERLAY_FLAGS};
    // Same rule for two layers: the overlay comes second and takes transform 0.
    const int transforms[2] = {-1, 0};
    return GrMaterialCreate(2, textures, ops, flags, nullptr, transforms, 0, TRN_MATERIAL_SORT);
}

// Uses the embedded image on all devices, with no capability test and no fallback; the option
// still selects its variant.
HHandle TrnTexMaterialData(CTrnTexMgr* tex, bool fullDetail, HHandle tiles, HHandle light) {
    return trnmtl::Embedded(tex, fullDetail ? TRN_EMBEDDED_FULL_DETAIL_DATA : TRN_EMBEDDED_LOW_RES_DATA, fullDetail,
                            tiles, light);
}

// The light map is passed on only where a builder takes one, so modes 1 and 3 ignore it. The
// result is a new material which the caller must close.
HHandle TrnTexChooseMaterial(CTrnTexMgr* tex, const CTrnChunk* chunk, bool fullDetail, HHandle tiles, HHandle light) {
    switch (tex->m_displayMode) {
        case 0:
            // Shine is decided per chunk, so neighbouring chunks in this mode can have different
            // kinds of material.
            if (TrnTexShineApplies(tex, chunk))
                return fullDetail ? TrnTexMaterialFullDetailShiny(tex, chunk, tiles, light)
                                  : TrnTexMaterialLowResShiny(tex, chunk, tiles, light);
            return fullDetail ? TrnTexMaterialFullDetail(tex, tiles, light) : TrnTexMaterialLowRes(tex, tiles, light);
        case 1:
            return TrnTexMaterialOverlay(tex, fullDetail, tiles);
        case 2:
            // Differs from mode 0 only for chunks where the shine applies: they are drawn unlit,
            // and the others get the same plain material.
            if (TrnTexShineApplies(tex, chunk))
                return TrnTexMaterialUnlit(tex, fullDetail, tiles);
            return fullDetail ? TrnTexMaterialFullDetail(tex, tiles, light) : TrnTexMaterialLowRes(tex, tiles, light);
        case 3:
            return TrnTexMaterialUnlit(tex, fullDetail, tiles);
        case 4:
            return TrnTexMaterialData(tex, fullDetail, tiles, light);
        default:
            ErrAssert("No valid case for switch variable 'm_displayMode'", __FILE__, __LINE__);
    }
}
