/*
 * Works out numbers for composite textures; a single call hands a finished adjustment to the
 * engine. Colour entries and dyes are unpacked into a record whose first five values become the
 * adjustment, while emblem styles copy theirs from a fixed table. Blit sizes and the emblem's
 * place are divided by resolution, but bounds stay in full-resolution texels. No state is kept
 * between calls.
 */
#include "qv/composite/compblit.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/img/img.h"
#include "qv/const/constcolor.h"
#include "qv/const/constcomposite.h"
#include "qv/const/constchar.h"

namespace {

// Divisors indexed by resolution: a 512 x 256 blit becomes 256 x 128 at resolution 1.
constexpr uint32_t s_scaleR[COMPOSITE_RESOLUTIONS] = {1, 2};
constexpr uint32_t COMPOSITE_EMBLEM_BLIT = 2;

// Styles 1-13, in the adjustment's order.
constexpr float s_emblemStyles[COMPOSITE_EMBLEM_STYLES - 1][5] = {
    {0.15f, 0.6f, 0, 0, 1},       {0.15f, 1, 0.8f, 0.65f, 1}, {0.15f, 1, 0.6f, 0.9f, 0.4f},
    {0.15f, 0.9f, 0, 0.9f, 0.35f}, {0.15f, 1, 3.8f, 0.8f, 0.5f}, {0.15f, 0.8f, 2.2f, 0.6f, 0.7f},
    {0.15f, 0.5f, 5, 1, 0.2f},    {0.15f, 1, 0.5f, 0.8f, 0.7f}, {0.15f, 0, 0, 0, 0},
    {0.3f, 0.8f, 0, 0, 1},        {0.15f, 1, 5.8f, 0.7f, 0.6f}, {0.3f, 1, 0, 0, 1},
    {0.9f, 1, 2.8f, 0.9f, 1},
};

CompositeColorAdjust CompositeAdjustOf(const ConstColorRecord& record) {
    CompositeColorAdjust adjust;
    std::copy(record.c, record.c + 5, adjust.values);
    return adjust;
}

}  // namespace

CompositeColorAdjust CompositeColorAdjustFromEntry(const uint8_t* entry) {
    ConstColorRecord record;
    ConstColorDecode5(entry, &record);
    return CompositeAdjustOf(record);
}

CompositeColorAdjust CompositeColorAdjustFromDye(uint32_t packed, uint32_t flags, uint32_t material) {
    ConstColorRecord record;
    ConstItemColorUnpack(packed, flags, material, &record);
    return CompositeAdjustOf(record);
}

void CompositeColorAdjustApply(const CompositeColorAdjust& adjust, HGrTexture texture) {
    const float* v = adjust.values;
    GrTextureAdjust(texture, v[0], v[1], v[2], v[3], v[4]);
}

void CompositeBlitDims(uint32_t blitId, uint32_t resolution, uint32_t* width, uint32_t* height) {
    ASSERT(blitId < MODEL_NUM_TEX_BLITIDS);
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    const uint32_t* dims = ConstCompositeGetBlitDims(blitId);
    *width = dims[0] / s_scaleR[resolution];
    *height = dims[1] / s_scaleR[resolution];
}

ImgRect CompositeBlitBounds(uint32_t profession, uint32_t sex, uint32_t blitId, uint32_t component) {
    ASSERT(profession < CHAR_PROFESSIONS);
    ASSERT(blitId < MODEL_NUM_TEX_BLITIDS);
    ASSERT(component < COMPOSITE_COMPONENTS);
    const uint32_t* dims = ConstCompositeGetBlitDims(blitId);
    // Signed while spanning: the table's rectangles are signed.
    int32_t x0 = int32_t(dims[0]), y0 = int32_t(dims[1]), x1 = 0, y1 = 0;
    uint32_t count = 0;
    const ConstCompositeRect* rects = ConstCompositeGetBlit(profession, sex, blitId, component, &count);
    // The span starts inverted, so the first rectangle needs no special case and an empty
    // component simply keeps the start values.
    for (uint32_t i = 0; i < count; ++i) {
        x0 = std::min(x0, rects[i].x0);
        y0 = std::min(y0, rects[i].y0);
        x1 = std::max(x1, rects[i].x1);
        y1 = std::max(y1, rects[i].y1);
    }
    // Only the first corner needs clamping before it turns unsigned: the second started at 0 and
    // max never lowers it.
    return ImgRect{uint32_t(std::max(x0, 0)), uint32_t(std::max(y0, 0)), uint32_t(x1), uint32_t(y1)};
}

bool CompositeEmblemStyle(uint32_t style, CompositeColorAdjust* out) {
    if (!style)
        return false;
    if (style >= COMPOSITE_EMBLEM_STYLES) {
        LogMsg(2, "Guild emblem style %u is past the table; drawn without its overlay", style);
        return false;
    }
    // Style 0 has no row, so style 9 reads row 8. The output is written only here; both refusals
    // leave it untouched.
    std::copy(s_emblemStyles[style - 1], s_emblemStyles[style - 1] + 5, out->values);
    return true;
}

uint32_t CompositeEmblemX(uint32_t resolution) {
    ASSERT(resolution < COMPOSITE_RESOLUTIONS);
    const uint32_t width = ConstCompositeGetBlitDims(COMPOSITE_EMBLEM_BLIT)[0];
    // Rounds down to a multiple of 4 before scaling: for width 256, 512 / 3 = 170, then 168, less
    // 64 gives 104, or 52 at resolution 1.
    return ((2 * width / 3) / 4 * 4 - 64) / s_scaleR[resolution];
}
