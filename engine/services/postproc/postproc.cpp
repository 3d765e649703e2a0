// Post-processing: effect state, render targets, the pass cache and the
// frame's passes.
#include "engine/services/postproc/postproc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/services/postproc/postprocpass.h"

// Draws the scene through full-screen effect passes, with all working data in this one object,
// used throughout as s. Setters store base and target values. PostProcUpdate smooths them into
// current values and derives activeMask, so it must run before PostProcRender, which turns the
// mask into a chain of passes over the render targets. PostProcCheckSupport has to come first:
// until it fills supportMask the mask is cleared and RenderPlain draws the scene directly. A
// missing pass material or a failed target leads to the same plain path.
PostProcState g_postProc;

namespace {

// Smallest value that counts as on: PostProcUpdate leaves an effect's bit clear at or below it and
// treats a fade that has sunk to it as finished.
constexpr float THRESHOLD = 1.0f / 512;  // 0.001953125
constexpr float PI = 3.1415927f;
constexpr unsigned PASS_SLOTS = POSTPROC_PASS_SLOTS;
// Vertices along one side of the distortion grid, so there are 39 x 39 cells between them.
constexpr unsigned GRID = 40;
constexpr uint32_t ALL_EFFECTS = 0xFFFFFFFF;
constexpr uint32_t PASS_MATERIAL_FLAGS = 0x3E0;

// Indexes both CONSTANT_NAMES and s.constantIds, so a new entry needs its name at the same
// position in the table. The assertion below only checks the count, not the order.
enum : unsigned {
    CONST_BLOOM_AMOUNT,
    CONST_BLUR_PARAMS,
    CONST_DISTORT_AFT,
    CONST_MOTION_BLUR,
    CONST_LEVELS,
    CONST_SATURATION,
    CONST_SCREEN_DIMS_INV,
    CONST_TINT_COLOR,
    CONST_TINT_COLOR_COMP,
    CONST_TRANSFER_AMOUNT,
    CONSTANTS
};
static_assert(CONSTANTS == POSTPROC_CONSTANTS);

const char* const CONSTANT_NAMES[CONSTANTS] = {
    "BloomAmount",         "BlurParams",         "DistortAFT",
    "MotionBlur",          "Levels",             "PostProcSaturation",
    "ScreenDimsInv",       "PostProcTintColor",  "PostProcTintColorComp",
    "TransferAmount",
};

// Each pass: its cache slot and whether it draws on the grid.
struct PassInfo {
    unsigned slot;
    bool grid;
};
// Indexed by pass number, in the order of g_postProcBuiltinPassMaterials. The first four passes
// are alternatives for the last step of a frame, of which at most one is drawn, so they share slot
// 0 and swap its material. Only the distortion pass uses the grid. The highest slot here is 10, so
// s.passes needs at least 11 entries.
const PassInfo PASSES[POSTPROC_PASSES] = {
    {0, false}, {0, false}, {0, false}, {0, false}, {1, true},
    {2, false}, {3, false}, {6, false}, {8, false}, {10, false},
};

using PassSlot = PostProcPassSlot;
using State = PostProcState;
State& s = g_postProc;

// A null handle is skipped and a closed one is set to null, so closing the same field twice does
// nothing the second time.
void Close(HHandle* handle) {
    if (*handle)
        HandleClose(*handle);
    *handle = nullptr;
}

// Takes the eight bits at shift and scales them by 1/255. For 0xFF8040, shift 16 gives 1.0, shift
// 8 gives 128/255 = 0.502 and shift 0 gives 64/255 = 0.251.
float ColorByte(uint32_t color, unsigned shift) {
    return float((color >> shift) & 0xFF) * 0.003921569f;
}

// ---------------------------------------------------------------- geometry

void MakeQuadGeoset() {
    if (s.quadGeoset)
        return;
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    // The last argument carries no adopt flags because both arrays live on the stack;
    // MakeGridGeoset passes heap blocks and gives them away.
    s.quadGeoset = GrGeosetCreate(4, GR_FVF_POSITION, vertices, 6, indices, 0);
}

// The grid's blocks are handed to the geoset (it adopts both).
void MakeGridGeoset() {
    if (s.gridGeoset)
        return;
    // 1600 vertices and 39 * 39 * 6 = 9126 indices. The highest index is 1599; a larger GRID must
    // keep GRID * GRID within the 16-bit index range.
    constexpr unsigned VERTICES = GRID * GRID, INDICES = (GRID - 1) * (GRID - 1) * 6;
    auto* vertices =
        static_cast<float*>(MemAlloc(sizeof(float) * 3 * VERTICES, 0, __FILE__, __LINE__));
    unsigned v = 0;
    for (unsigned y = 0; y < GRID; ++y)
        for (unsigned x = 0; x < GRID; ++x) {
            // Dividing by GRID - 1 puts the last column and row at exactly 39/39 = 1, so the grid
            // covers the same unit square as the quad.
            vertices[v++] = float(x) / float(GRID - 1);
            vertices[v++] = float(y) / float(GRID - 1);
            vertices[v++] = 0;
        }
    auto* indices =
        static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * INDICES, 0, __FILE__, __LINE__));
    unsigned k = 0;
    for (unsigned y = 0; y + 1 < GRID; ++y)
        for (unsigned x = 0; x + 1 < GRID; ++x) {
            const uint16_t i = uint16_t(GRID * y + x);
            // Two triangles that share the edge from i + 1 to i + GRID, wound as in the quad. The
            // first cell gives 0, 1, 40 and 40, 1, 41.
            const uint16_t cell[6] = {i, uint16_t(i + 1), uint16_t(i + GRID),
                                      uint16_t(i + GRID), uint16_t(i + 1),
                                      uint16_t(i + GRID + 1)};
            for (uint16_t index : cell)
                indices[k++] = index;
        }
    s.gridGeoset = GrGeosetCreate(VERTICES, GR_FVF_POSITION, vertices, INDICES, indices,
                                  GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
}

// Transforms 2, 1 and 0 as the identity while a pass model stores and
// captures them; the caller's stacks come back unchanged.
void PlaceFullScreen(HGrModel model) {
    const unsigned order[3] = {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION};
    for (unsigned t : order) {
        GrTransformPush(t);
        GrTransformIdentity(t);
    }
    GrModelSetTransform(model, 0);
    GrModelCaptureTransforms(model);
    for (unsigned t : order)
        GrTransformPop(t, 1);
}

// ---------------------------------------------------------------- passes

void ReleasePassCache() {
    // A cleared slot has no model, so the next GetPassModel builds it afresh. This has to run
    // whenever target textures are released, since the slots compare textures by handle, and it
    // drops the two geosets as well, which are remade on demand.
    for (PassSlot& slot : s.passes) {
        Close(&slot.model);
        slot = PassSlot{};
    }
    Close(&s.quadGeoset);
    Close(&s.gridGeoset);
}

// Returns the cached model of the pass's slot, rebuilding only what changed. The model belongs to
// the slot, so callers must not close it. At least one texture is required, and textures[1] is
// read only when texCount is above 1, which lets DrawSourcePass pass the address of a single
// target.
HGrModel GetPassModel(unsigned pass, unsigned texCount, const HGrTexture* textures) {
    ASSERT_TEXT(texCount, "texCount");
    const PassInfo& info = PASSES[pass];
    const PostProcPassMaterial& material = g_postProcPassMaterials[pass];
    PassSlot& slot = s.passes[info.slot];
    if (info.grid)
        MakeGridGeoset();
    else
        MakeQuadGeoset();
    // Materials are compared by address, not by content: replacing a table entry with another
    // block is noticed, editing the bytes in place is not. Targets that are resized keep their
    // handle and so still match.
    if (slot.model && slot.bytes == material.bytes && slot.grid == info.grid &&
        slot.textures[0] == textures[0] && (texCount < 2 || slot.textures[1] == textures[1]))
        return slot.model;
    HGrMaterial made = GrMaterialCreateFromData(material.byteCount, material.bytes, texCount,
                                                textures, 0, nullptr, PASS_MATERIAL_FLAGS);
    HGrGeoset geoset = info.grid ? s.gridGeoset : s.quadGeoset;
    // Transforms are captured only when the model is first made. Later changes swap the material,
    // and the geoset if the pass differs in grid use, on the same model.
    if (!slot.model) {
        slot.model = GrModelCreate(1, &geoset, &made, nullptr, nullptr);
        PlaceFullScreen(slot.model);
    } else {
        GrModelSetMaterial(slot.model, made);
        if (slot.grid != info.grid)
            GrModelSetSubmodelGeoset(slot.model, 0, geoset);
    }
    Close(&made);
    slot.bytes = material.bytes;
    slot.grid = info.grid;
    slot.textures[0] = textures[0];
    slot.textures[1] = texCount > 1 ? textures[1] : nullptr;
    return slot.model;
}

// Slots 1 and 2 are a quarter of the screen in each direction, rounded down: at 1366 x 768 they
// are 341 x 192. Reads s.width and s.height, so EnsureTargets must store the new size before
// asking.
Coord2u TargetDims(unsigned slot) {
    if (slot == 1 || slot == 2)
        return {s.width / 4, s.height / 4};
    return {s.width, s.height};
}

// Floats are passed as their raw bits because the device takes four 32-bit words. The ids must
// have been looked up by PostProcEnableTargets beforehand.
void SetConstant(unsigned constant, float x, float y, float z, float w) {
    const uint32_t value[4] = {std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
                               std::bit_cast<uint32_t>(z), std::bit_cast<uint32_t>(w)};
    GrDeviceSetConstant(nullptr, s.constantIds[constant], value);
}

// Gives the pass the size of one texel of its source, not of its destination. With a 1024 x 768
// screen, source 3 yields 1/1024 and 1/768, source 1 yields 1/256 and 1/192.
void SetSourceConstant(unsigned constant, unsigned source, float w) {
    const Coord2u dims = TargetDims(source);
    SetConstant(constant, 1.0f / float(dims.x), 1.0f / float(dims.y), 0, w);
}

// Directs drawing to a slot (0 the device); the scene and the device take
// the depth buffer, a pass destination does not.
void Bind(unsigned slot, bool depth) {
    HGrTexture texture = s.targets[slot];
    if (texture == s.active)
        return;
    // Flushed before the switch so that models already queued land in the target they were meant
    // for.
    GrDeviceFlush(nullptr);
    GrDeviceSetRenderTarget(nullptr, texture, depth || !texture);
    s.active = texture;
}

// The constants of the pass must be set before this call. The flush at the end finishes the draw
// before the next pass changes constants or draws into a texture this one reads.
void DrawPass(unsigned pass, unsigned dest, unsigned texCount, const HGrTexture* textures) {
    HGrModel model = GetPassModel(pass, texCount, textures);
    Bind(dest, false);
    GrDeviceDrawModels(nullptr, 1, &model, 1);
    GrDeviceFlush(nullptr);
}

void DrawSourcePass(unsigned pass, unsigned dest, unsigned source, unsigned constant, float w) {
    SetSourceConstant(constant, source, w);
    DrawPass(pass, dest, 1, &s.targets[source]);
}

// The device's frame into a target of the same size.
void CopyDevice(unsigned dest) {
    // The copy does not scale, so only a full-size slot is a valid destination. The flush puts all
    // queued drawing into the frame before it is copied.
    const Coord2u from = TargetDims(0), to = TargetDims(dest);
    ASSERT_TEXT(from.x == to.x && from.y == to.y,
                "s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)");
    GrDeviceFlush(nullptr);
    GrDeviceCopyToTexture(nullptr, s.targets[dest]);
}

// ---------------------------------------------------------------- targets

void ReleaseSlots() {
    for (HGrTexture& t : s.targets)
        Close(&t);
}

// Tries each existing target by binding it and flushing; a flush that returns zero means the
// device rejects it. It bypasses Bind and leaves the device bound on success and failure alike,
// which is why EnsureTargets insists that s.active is null.
bool CheckTargets() {
    bool ok = true;
    for (unsigned slot : {3u, 4u, 1u, 2u}) {
        if (!s.targets[slot])
            continue;
        GrDeviceFlush(nullptr);
        GrDeviceSetRenderTarget(nullptr, s.targets[slot], 0);
        if (!GrDeviceFlush(nullptr)) {
            ok = false;
            break;
        }
    }
    GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    return ok;
}

// Makes the targets fit the current screen and reports whether the passes may draw. Must not run
// while a target is bound. After a failure it returns false at once, without retrying each frame,
// until PostProcEnableTargets or PostProcReset clears s.failed.
bool EnsureTargets() {
    ASSERT_TEXT(!s.active, "!s_activeRenderTarget");
    if (s.failed)
        return false;
    const unsigned resetCount = GrDeviceGetResetCount(nullptr);
    const unsigned width = GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH);
    const unsigned height = GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT);
    // A slot wanted since the targets were made is made now, not at the
    // next change of screen size.
    bool missing = false;
    // Bit n of s.wanted stands for slot n. With wanted at 14, slots 1 to 3 are made; adding 16
    // makes slot 4 missing and sends the code on to the creation loop, although the screen size is
    // unchanged.
    for (unsigned slot = 1; slot < POSTPROC_TARGETS; ++slot)
        missing = missing || ((s.wanted & (1u << slot)) && !s.targets[slot]);
    if (width == s.width && height == s.height && !missing) {
        if (resetCount == s.resetCount)
            return true;
        // The device was reset but the size is the same, so the existing targets are only tried
        // again. On failure the old count stays stored, and the next call repeats the test.
        if (!CheckTargets())
            return false;
        s.resetCount = resetCount;
        return true;
    }
    s.width = width;
    s.height = height;
    s.resetCount = resetCount;
    if (!width || !height)
        return false;
    for (unsigned slot = 1; slot < POSTPROC_TARGETS; ++slot) {
        if (!(s.wanted & (1u << slot)))
            continue;
        const Coord2u dims = TargetDims(slot);
        // Existing textures are resized under their handle, which keeps the cached passes usable;
        // only absent ones are created.
        if (s.targets[slot])
            GrTextureResizeRenderTarget(s.targets[slot], dims, GR_FORMAT_XRGB8888);
        else
            s.targets[slot] = GrTextureCreateRenderTarget(dims, 0);
    }
    if (CheckTargets()) {
        GrDeviceReset(nullptr);
        // Read again after the reset above, so that this reset is not taken for a new one on the
        // next call.
        s.resetCount = GrDeviceGetResetCount(nullptr);
        return true;
    }
    LogMsg(2, "Post-processing render targets of %u x %u failed; drawing without them", width,
           height);
    s.failed = 1;
    // With no size stored and nothing wanted, a later PostProcEnableTargets starts from scratch
    // and must name every slot it needs.
    s.width = s.height = 0;
    s.wanted = 0;
    // The cached passes name the released textures by handle.
    ReleasePassCache();
    ReleaseSlots();
    return false;
}

// ---------------------------------------------------------------- drawing

void DrawModels(const CArray<HGrModel>* list, unsigned flags) {
    if (list && list->Count())
        GrDeviceDrawModels(nullptr, list->Count(), list->Ptr(), flags);
}

// A white quad over the whole screen whose constant colour multiplies the
// frame: made once.
HGrModel BrighteningQuad() {
    if (s.quad)
        return s.quad;
    HGrTexture white = GrTextureCreateSolidColor(0xFFFFFFFF);
    const unsigned op = 14;
    const uint32_t layerFlags = 0x1A;  // modulate by the constant colour and alpha
    HGrMaterial material =
        GrMaterialCreate(1, &white, &op, &layerFlags, nullptr, nullptr, PASS_MATERIAL_FLAGS, 15);
    Close(&white);
    const float unit[4] = {0, 0, 1, 1};
    s.quad = GrBuildRectModel(unit, 0, 1, material);
    Close(&material);
    const unsigned order[3] = {GR_TRANSFORM_WORLD, GR_TRANSFORM_PROJECTION, GR_TRANSFORM_VIEW};
    for (unsigned t : order) {
        GrTransformPush(t);
        GrTransformIdentity(t);
    }
    // Replaces the identity projection with one for the unit rectangle before the capture. The
    // quad then covers the screen whatever the transform stacks hold when it is drawn.
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, unit, 1.0f);
    GrModelSetTransform(s.quad, 0);
    GrModelCaptureTransforms(s.quad);
    for (unsigned t : order)
        GrTransformPop(t, 1);
    return s.quad;
}

// Scene (and for bloom the brightening quad) straight onto the device.
void RenderPlain(const CArray<HGrModel>* scene, unsigned clearFlags, uint32_t color,
                 unsigned debugMode) {
    // A local copy, because the quad is appended and the caller's list must stay as it is.
    CArray<HGrModel> list;
    if (scene)
        list.Append(scene->Ptr(), scene->Count());
    if (s.bloomAmount > 0 && debugMode <= 1) {
        HGrModel quad = BrighteningQuad();
        const float f = s.bloomAddSmooth ? 0.125f : 0.25f;
        // Rises from 128 for a bloom near 0 and is capped at 255. An amount of 1 gives floor(63.75
        // + 128) = 191 normally and floor(31.875 + 128) = 159 with add-smooth.
        const float c = std::min(255.0f, std::floor(s.bloomAmount * f * 255 + 128));
        // The multiplication repeats the byte in all four channels, 191 becoming 0xBFBFBFBF. The
        // cap above keeps one byte from carrying into the next.
        GrModelSetColor(quad, uint32_t(c) * 0x01010101u);
        list.Add(quad);
    }
    GrDeviceClear(nullptr, clearFlags, color);
    DrawModels(&list, 0);
    GrDeviceFlush(nullptr);
}

// Lists the passes the mask may lead to and requires a material for each. The choice of the last
// pass repeats the conditions in PostProcRender; change both together, or a frame could begin and
// then reach a pass without material.
bool PassesPresent(uint32_t mask) {
    unsigned needed[POSTPROC_PASSES];
    unsigned count = 0;
    // Required for every mask, although PostProcRender draws it only for overlay models without
    // bloom or tint.
    needed[count++] = POSTPROC_PASS_COPY;
    if (mask & POSTPROC_EFFECT_MOTION_BLUR)
        needed[count++] = POSTPROC_PASS_MOTION_BLUR;
    if (mask & (POSTPROC_EFFECT_BLOOM | POSTPROC_EFFECT_TINT)) {
        needed[count++] = POSTPROC_PASS_DOWNSAMPLE;
        needed[count++] = POSTPROC_PASS_BLUR1;
        needed[count++] = POSTPROC_PASS_BLUR2;
        if (s.targetsSet & 2)
            needed[count++] = POSTPROC_PASS_DISTORTION;
        else if ((mask & POSTPROC_EFFECT_TINT) && !s.bloomAddSmooth)
            needed[count++] = s.tintCurrent[0] > 0 ? POSTPROC_PASS_BLOOM_SATURATION_TINT
                                                   : POSTPROC_PASS_BLOOM_SATURATION;
        else
            needed[count++] = s.bloomAddSmooth ? POSTPROC_PASS_BLOOM_ADD_SMOOTH
                                               : POSTPROC_PASS_BLOOM_ADD;
    }
    for (unsigned i = 0; i < count; ++i)
        if (!g_postProcPassMaterials[needed[i]].bytes ||
            !g_postProcPassMaterials[needed[i]].byteCount) {
            // One flag serves all passes, so only the first missing one is logged until
            // PostProcReset.
            if (!s.missingLogged)
                LogMsg(2, "Post-processing has no material for pass %u; drawing without it",
                       needed[i]);
            s.missingLogged = true;
            return false;
        }
    return true;
}

// Tint values come from map environments and cinematic scripts, the bloom
// mode from the view: the add-smooth bloom has no tint pass, so a tint
// asked for with it is left out (logged once).
bool TintClashes() {
    if (!s.bloomAddSmooth)
        return false;
    if (!s.tintClashLogged)
        LogMsg(2, "Post-processing tint is not drawn with the add-smooth bloom");
    s.tintClashLogged = true;
    return true;
}

// Loads the constants that the chosen last pass needs. Amount and saturation are squeezed from
// 0..1 into 0.008..0.988.
void SetBloomConstants(bool saturation, bool tint) {
    const float k = s.bloomAmount * 0.98f + 0.008f;
    SetConstant(CONST_BLOOM_AMOUNT, k, k, k, k);
    if (saturation) {
        const float sat = s.tintCurrent[1] * 0.98f + 0.008f;
        SetConstant(CONST_SATURATION, sat, sat, sat, sat);
    }
    if (tint) {
        const float* c = s.colorCurrent;
        SetConstant(CONST_TINT_COLOR, c[0], c[1], c[2], s.tintCurrent[0]);
        // The complement of the tint colour: a tint of 1, 0.5, 0.25 is sent here as 0, 0.5, 0.75,
        // with the same strength in the fourth component.
        SetConstant(CONST_TINT_COLOR_COMP, 1 - c[0], 1 - c[1], 1 - c[2], s.tintCurrent[0]);
    }
}

#include "engine/services/postproc/postprocbuiltin.inc"

}  // namespace

// The program's own pass materials (tools/ppmtlgen.py), in pass order.
const PostProcPassMaterial g_postProcBuiltinPassMaterials[POSTPROC_PASSES] = {
    {s_ppBloomAdd, sizeof s_ppBloomAdd},
    {s_ppBloomAddSmooth, sizeof s_ppBloomAddSmooth},
    {s_ppBloomSaturation, sizeof s_ppBloomSaturation},
    {s_ppBloomSaturationTint, sizeof s_ppBloomSaturationTint},
    {s_ppDistortion, sizeof s_ppDistortion},
    {s_ppBlur1, sizeof s_ppBlur1},
    {s_ppBlur2, sizeof s_ppBlur2},
    {s_ppCopy, sizeof s_ppCopy},
    {s_ppDownsample, sizeof s_ppDownsample},
    {s_ppMotionBlur, sizeof s_ppMotionBlur},
};

// The table the passes really read. It starts as a copy of the built-in one and can be changed at
// run time; an entry with a null pointer or zero size makes PassesPresent refuse the passes that
// need it.
PostProcPassMaterial g_postProcPassMaterials[POSTPROC_PASSES] = {
    g_postProcBuiltinPassMaterials[0], g_postProcBuiltinPassMaterials[1],
    g_postProcBuiltinPassMaterials[2], g_postProcBuiltinPassMaterials[3],
    g_postProcBuiltinPassMaterials[4], g_postProcBuiltinPassMaterials[5],
    g_postProcBuiltinPassMaterials[6], g_postProcBuiltinPassMaterials[7],
    g_postProcBuiltinPassMaterials[8], g_postProcBuiltinPassMaterials[9],
};

// ---------------------------------------------------------------- interface

bool PostProcIsSupported() {
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    const uint32_t memory = GrDeviceGetMetric(nullptr, GR_METRIC_VIDEO_MEMORY);
    // Both bits of 0x84000 must be set, bit 0x200 must be clear, and the memory metric must be at
    // least 0x2000000.
    return (caps & 0x84000) == 0x84000 && !(caps & 0x200) && memory > 0x1FFFFFF;
}

void PostProcCheckSupport() {
    s.supported = 0;
    s.supportMask = 0;
    if (PostProcIsSupported()) {
        s.supported = 1;
        s.supportMask = ALL_EFFECTS;
        // 14 is 2 + 4 + 8, slots 1 to 3. A failure to make them is kept in s.failed, so support
        // stays set while PostProcRender falls back to plain drawing.
        PostProcEnableTargets(14);
    }
    s.checked = 1;
}

int PostProcIsEnabled() {
    // Also nonzero when the check found the device unfit; it does not say that effects will be
    // drawn.
    return s.checked;
}

void PostProcReset() {
    PostProcReleaseTargets();
    ReleasePassCache();
    PostProcResetParams();
    s.supported = 0;
    s.supportMask = 0;
    s.checked = 0;
    s.failed = 0;
    s.missingLogged = false;
    s.tintClashLogged = false;
    // The constants' ids are looked up again with the targets: whoever
    // reset the graphics core's registry since holds other ids.
    s.constantsRegistered = false;
    Close(&s.quad);
}

// The neutral state: no bloom, motion blur or tint strength, saturation 1 and a white tint. The
// smoothed values of the single effects are left alone, since clearing targetsSet makes each
// setter start them anew.
void PostProcResetParams() {
    s.fade.value[0] = s.fade.target[0] = s.fade.velocity[0] = 0;
    s.bloomBase = 0;
    s.bloomAddSmooth = 0;
    s.bloomAmount = 0;
    s.motionBase[0] = 0, s.motionBase[1] = 1;
    s.motionCurrent[0] = 0, s.motionCurrent[1] = 1;
    s.tintBase[0] = 0, s.tintBase[1] = 1;
    s.tintCurrent[0] = 0, s.tintCurrent[1] = 1;
    for (unsigned i = 0; i < 3; ++i)
        s.colorBase[i] = s.colorCurrent[i] = 1;
    s.targetsSet = 0;
    s.activeMask = 0;
}

void PostProcFadeIn(float duration) {
    // Written as a negation so that a NaN duration also takes the immediate path.
    if (!(duration > 0)) {
        // No time to fade over: in at once (a smoothing time of 0 has no
        // step).
        s.fade.value[0] = s.fade.target[0] = 1;
        s.fade.velocity[0] = 0;
        return;
    }
    s.fade.smoothTime = duration;
    s.fade.target[0] = 1;
}

// Targets stay set during the fade so the effects can blend back to their bases; PostProcUpdate
// forgets them once the weight has run out.
void PostProcFadeOut(float duration) {
    if (!(duration > 0)) {
        s.fade.target[0] = s.fade.value[0] = 0;
        s.fade.velocity[0] = 0;
        return;
    }
    s.fade.smoothTime = duration;
    s.fade.target[0] = 0;
}

void PostProcSetEffect1Base(float amount, int addSmooth) {
    s.bloomBase = amount;
    s.bloomAddSmooth = addSmooth;
}

// The first target starts the smoothing from the base, so the bloom does not jump. Later calls
// only move the goal and keep the current value and velocity.
void PostProcSetEffect1Target(float amount) {
    if (!(s.targetsSet & 1)) {
        s.bloom.value[0] = s.bloomBase;
        s.bloom.velocity[0] = 0;
    }
    s.bloom.target[0] = amount;
    s.targetsSet |= 1;
}

void PostProcSetEffect2Target(float amplitude, float frequency, float speed) {
    if (!(s.targetsSet & 2)) {
        // Only the amplitude grows from 0. Frequency and speed start at their goals, so the waves
        // swell without changing shape on the way in.
        const float start[3] = {0, frequency, speed};
        for (unsigned i = 0; i < 3; ++i) {
            s.distortion.value[i] = start[i];
            s.distortion.velocity[i] = 0;
        }
        s.phase = 0;
    }
    s.distortion.target[0] = amplitude;
    s.distortion.target[1] = frequency;
    s.distortion.target[2] = speed;
    s.targetsSet |= 2;
}

void PostProcSetEffect4Target(float a, float b) {
    if (!(s.targetsSet & 4)) {
        // Starts at the target itself; on the first use the fade weight alone brings the effect
        // in. The tint target below works the same way.
        s.motion.value[0] = a, s.motion.value[1] = b;
        s.motion.velocity[0] = s.motion.velocity[1] = 0;
    }
    s.motion.target[0] = a, s.motion.target[1] = b;
    s.targetsSet |= 4;
}

void PostProcSetEffect8Base(float a, uint32_t color, float b) {
    s.tintBase[0] = a, s.tintBase[1] = b;
    s.colorBase[0] = ColorByte(color, 16);
    s.colorBase[1] = ColorByte(color, 8);
    s.colorBase[2] = ColorByte(color, 0);
}

void PostProcSetEffect8Target(float a, uint32_t color, float b) {
    const float rgb[3] = {ColorByte(color, 16), ColorByte(color, 8), ColorByte(color, 0)};
    if (!(s.targetsSet & 8)) {
        s.tint.value[0] = a, s.tint.value[1] = b;
        s.tint.velocity[0] = s.tint.velocity[1] = 0;
        for (unsigned i = 0; i < 3; ++i) {
            s.color.value[i] = rgb[i];
            s.color.velocity[i] = 0;
        }
    }
    s.tint.target[0] = a, s.tint.target[1] = b;
    for (unsigned i = 0; i < 3; ++i)
        s.color.target[i] = rgb[i];
    s.targetsSet |= 8;
}

// Advances the smoothing by dt and blends each effect from base to target by the fade weight. A
// target set while the fade rests at 0 is forgotten here, so PostProcFadeIn must be called before
// the next update.
void PostProcUpdate(float dt) {
    s.activeMask = 0;
    s.fade.Update(dt);
    if (s.fade.value[0] > THRESHOLD || s.fade.target[0] > 0) {
        s.fade.Update(dt);
        const float w = s.fade.value[0];
        if (s.targetsSet & 2) {
            s.distortion.Update(dt);
            s.phase += dt * s.distortion.value[2];
        }
        if (s.targetsSet & 1) {
            s.bloom.Update(dt);
            // At weight 0 this is the base, at 1 the smoothed value: base 0.2, value 0.6 and
            // weight 0.5 give 0.4.
            s.bloomAmount = s.bloomBase + (s.bloom.value[0] - s.bloomBase) * w;
        } else {
            s.bloomAmount = s.bloomBase;
        }
        for (unsigned i = 0; i < 2; ++i)
            s.motionCurrent[i] = s.motionBase[i];
        if (s.targetsSet & 4) {
            s.motion.Update(dt);
            for (unsigned i = 0; i < 2; ++i)
                s.motionCurrent[i] = s.motionBase[i] + (s.motion.value[i] - s.motionBase[i]) * w;
        }
        if (s.targetsSet & 8) {
            s.tint.Update(dt);
            s.color.Update(dt);
            for (unsigned i = 0; i < 2; ++i)
                s.tintCurrent[i] = s.tintBase[i] + (s.tint.value[i] - s.tintBase[i]) * w;
            for (unsigned i = 0; i < 3; ++i)
                s.colorCurrent[i] += (s.color.value[i] - s.colorCurrent[i]) * w;
        } else {
            for (unsigned i = 0; i < 2; ++i)
                s.tintCurrent[i] = s.tintBase[i];
            for (unsigned i = 0; i < 3; ++i)
                s.colorCurrent[i] = s.colorBase[i];
        }
    } else {
        s.bloomAmount = s.bloomBase;
        for (unsigned i = 0; i < 2; ++i) {
            s.motionCurrent[i] = s.motionBase[i];
            s.tintCurrent[i] = s.tintBase[i];
        }
        for (unsigned i = 0; i < 3; ++i)
            s.colorCurrent[i] = s.colorBase[i];
        // The fade is over, so the next call of each setter counts as a first one and starts its
        // values afresh.
        s.targetsSet = 0;
    }
    if (s.bloomAmount > THRESHOLD)
        s.activeMask |= POSTPROC_EFFECT_BLOOM;
    if (s.motionCurrent[0] > THRESHOLD)
        s.activeMask |= POSTPROC_EFFECT_MOTION_BLUR;
    // Tint counts when it has strength or when saturation falls noticeably below its neutral 1; a
    // saturation of 0.99 alone does not start the passes.
    if (s.tintCurrent[0] > THRESHOLD || s.tintCurrent[1] < 0.98f)
        s.activeMask |= POSTPROC_EFFECT_TINT;
}

void PostProcRender(const CArray<HGrModel>* scene, const CArray<HGrModel>* overlay,
                    int clearColor, uint32_t color) {
    uint32_t mask = s.activeMask;
    if (overlay && overlay->Count())
        mask |= POSTPROC_EFFECT_OVERLAY;
    mask &= s.supportMask;
    const unsigned debugMode = GrDeviceGetDebugMode(nullptr);
    // Materials are checked before targets, so a frame that cannot be drawn through the passes
    // does not create or resize textures.
    if (debugMode > 1 || !GrDeviceGetMetric(nullptr, GR_METRIC_SHADER_QUALITY))
        mask = 0;
    else if (mask && (!PassesPresent(mask) || !EnsureTargets()))
        mask = 0;
    const unsigned clearFlags = GR_CLEAR_DEPTH | (clearColor ? unsigned(GR_CLEAR_COLOR) : 0u);
    if (!mask) {
        RenderPlain(scene, clearFlags, color, debugMode);
        return;
    }

    const bool motionBlur = mask & POSTPROC_EFFECT_MOTION_BLUR;
    // Without multisampling the scene goes straight into target 3. Motion blur rules this out
    // because its pass reads target 3 while it still holds what an earlier frame left there;
    // drawing the scene into it would destroy that image.
    if (!GrDeviceGetMetric(nullptr, GR_METRIC_MULTISAMPLE) && !motionBlur) {
        Bind(3, true);
        GrDeviceClear(nullptr, clearFlags, color);
        DrawModels(scene, 0);
        GrDeviceFlush(nullptr);
    } else {
        Bind(0, true);
        GrDeviceClear(nullptr, clearFlags, color);
        DrawModels(scene, 0);
        GrDeviceFlush(nullptr);
        if (motionBlur) {
            const float a = s.motionCurrent[0], b = s.motionCurrent[1];
            // With b at its neutral 1 the first two values are 0 and 1; with b = 1.02 they are
            // 0.01 and 0.98. The strength a goes last.
            SetConstant(CONST_MOTION_BLUR, (b - 1) * 0.5f, 2 - b, 0, a);
            DrawPass(POSTPROC_PASS_MOTION_BLUR, 0, 1, &s.targets[3]);
        }
        // Must follow the blur pass: the copy includes the blur and becomes the image the next
        // motion-blurred frame reads.
        CopyDevice(3);
    }

    if (!(mask & (POSTPROC_EFFECT_BLOOM | POSTPROC_EFFECT_TINT))) {
        // Brings the scene from target 3 to the device when it was drawn there. With motion blur
        // alone the device already holds the finished frame and nothing is needed.
        if (mask & POSTPROC_EFFECT_OVERLAY)
            DrawSourcePass(POSTPROC_PASS_COPY, 0, 3, CONST_SCREEN_DIMS_INV, 0);
    } else {
        // Shrinks the frame into slot 1, then blurs from 1 to 2 and back, twice. Source and
        // destination differ in each step, and the result ends in slot 1, where the last pass
        // looks for it.
        DrawSourcePass(POSTPROC_PASS_DOWNSAMPLE, 1, 3, CONST_SCREEN_DIMS_INV, 0);
        DrawSourcePass(POSTPROC_PASS_BLUR1, 2, 1, CONST_BLUR_PARAMS, 1.0f);
        DrawSourcePass(POSTPROC_PASS_BLUR2, 1, 2, CONST_BLUR_PARAMS, 1.0f);
        DrawSourcePass(POSTPROC_PASS_BLUR1, 2, 1, CONST_BLUR_PARAMS, 1.0f);
        DrawSourcePass(POSTPROC_PASS_BLUR2, 1, 2, CONST_BLUR_PARAMS, 1.0f);
        const HGrTexture sources[2] = {s.targets[3], s.targets[1]};
        unsigned pass;
        if (s.targetsSet & 2) {
            SetBloomConstants(true, true);
            // The amplitude is scaled by the fade weight here because PostProcUpdate does not
            // blend distortion with a base.
            SetConstant(CONST_DISTORT_AFT, s.distortion.value[0] * s.fade.value[0],
                        s.distortion.value[1] * PI, s.phase, 0);
            pass = POSTPROC_PASS_DISTORTION;
        } else if ((mask & POSTPROC_EFFECT_TINT) && !TintClashes()) {
            const bool tint = s.tintCurrent[0] > 0;
            SetBloomConstants(true, tint);
            pass = tint ? POSTPROC_PASS_BLOOM_SATURATION_TINT : POSTPROC_PASS_BLOOM_SATURATION;
        } else {
            SetBloomConstants(false, false);
            pass = s.bloomAddSmooth ? POSTPROC_PASS_BLOOM_ADD_SMOOTH : POSTPROC_PASS_BLOOM_ADD;
        }
        DrawPass(pass, 0, 2, sources);
    }

    // Leaves the device bound, with depth, on every path through the passes. The next frame relies
    // on it: EnsureTargets asserts it and RenderPlain draws without binding.
    Bind(0, true);
    if (mask & POSTPROC_EFFECT_OVERLAY) {
        DrawModels(overlay, 2);
        GrDeviceFlush(nullptr);
    }
}

// Null for slot 0, which stands for the device, and for slots not made. The handle stays owned by
// the state and is closed when the targets are released, so callers should not keep it.
HGrTexture PostProcGetRenderTarget(unsigned slot) {
    ASSERT(slot < POSTPROC_TARGETS);
    return s.targets[slot];
}

// Adds to the slots already wanted and clears an earlier failure, so each call is a fresh attempt.
// The constant ids are looked up once, even if the targets fail, and again after PostProcReset.
void PostProcEnableTargets(uint32_t mask) {
    MakeQuadGeoset();
    s.wanted |= mask;
    s.failed = 0;
    EnsureTargets();
    if (!s.constantsRegistered) {
        for (unsigned i = 0; i < CONSTANTS; ++i)
            s.constantIds[i] = GrMaterialConstantId(CONSTANT_NAMES[i]);
        s.constantsRegistered = true;
    }
}

void PostProcReleaseTargets() {
    // Goes first because the pass models were built on the textures released below. Nothing is
    // wanted afterwards, so PostProcEnableTargets has to be called again before the passes can be
    // used.
    ReleasePassCache();
    s.width = s.height = 0;
    s.wanted = 0;
    ReleaseSlots();
}
