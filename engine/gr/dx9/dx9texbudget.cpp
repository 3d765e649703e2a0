// The texture memory budget and the sampler stages. Direct3D decides which
// managed textures sit in video memory; the back end steers it through each
// texture's mip skip: over budget a few textures of the frame lose a level,
// with room to spare and no pressure for 600 frames one gets a level back.
#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/dx9/dx9tex.h"

using namespace win;

namespace {

// Binds textures to the sampler stages and uses what that binding records to adjust the mip skip
// of managed textures. Dx9TextureBindSamplers stamps a newly set texture with the frame, keeps its
// smallest detail key and adds its bytes to frameResourceBytes. Dx9TextureBudgetUpkeep reads all
// three, so it has to run while frameCount still has the value the binds saw. Skip changes here go
// through Dx9TextureSetSkip, which keeps m_bytes and texReducedCount in step.
constexpr unsigned kMaxReductions = 4;
constexpr uint32_t kRestoreFrames = 600;
constexpr int64_t kRestoreMargin = 0x100000;

std::vector<DxTexture*> s_candidates;  // scratch, kept between frames

// Only textures stamped in this frame have their bytes in the frame's sum, so changing the skip of
// another one would not move the estimate.
bool InBudget(const DxTexture* t, uint32_t frame) {
    return t->m_lastUsedFrame == frame &&
           !(t->m_flags & (DX9_TEXTURE_FULL_DETAIL | DX9_TEXTURE_NO_BUDGET)) &&
           t->m_pool == D3DPOOL_MANAGED;
}

}  // namespace

void Dx9TextureBindSamplers(Dx9Context* context, uint32_t samplerCount,
                            const uint32_t* textureIds, float detailKey) {
    ASSERT_TEXT(samplerCount <= DX9_SAMPLER_STAGES, "samplerCount <= SHADER_MAX_STAGES");
    IDirect3DDevice9* device = context->device;
    // Dx9TextureUnbindAll resets the count but leaves old ids in texBound. Marking stages invalid
    // as they are tracked again keeps a stale id from matching below and skipping a needed
    // SetTexture.
    while (context->texBoundCount < samplerCount)
        context->texBound[context->texBoundCount++] = DDI_INVALID_ID;
    for (uint32_t i = context->texBoundCount; i-- > 0;) {
        if ((i >= samplerCount || textureIds[i] == DDI_INVALID_ID) &&
            context->texBound[i] != DDI_INVALID_ID) {
            device->SetTexture(i, nullptr);
            context->texBound[i] = DDI_INVALID_ID;
        }
    }
    for (uint32_t i = samplerCount; i-- > 0;) {
        uint32_t id = textureIds[i];
        if (id == context->texBound[i])
            continue;
        ASSERT_TEXT(id != DDI_INVALID_ID, "textureId[index] != DDI_INVALID_ID");
        DxTexture* t = Dx9TextureObtain(context, id);
        // A texture's bytes count once per frame, however many stages use it; later binds can only
        // lower its key (5, then 2, leaves 2).
        if (t->m_lastUsedFrame == context->frameCount) {
            t->m_detailKey = std::min(t->m_detailKey, detailKey);
        } else {
            t->m_lastUsedFrame = context->frameCount;
            context->frameResourceBytes += t->m_bytes;
            t->m_detailKey = detailKey;
        }
        // Taking the texture out and appending it keeps the list in order of last binding, which
        // the stable sorts in the upkeep preserve among ties.
        Dx9TextureListRemove(context, t);
        Dx9TextureListAppend(context, t);
        if (t->m_texture)
            DX9_CHECK(device->SetTexture(i, t->m_texture));
        context->texBound[i] = id;
    }
}

void Dx9TextureUnbindAll(Dx9Context* context) {
    for (uint32_t i = context->texBoundCount; i-- > 0;)
        if (context->texBound[i] != DDI_INVALID_ID)
            context->device->SetTexture(i, nullptr);
    context->texBoundCount = 0;
}

// Answers 1 when the skip was applied and 0 when the texture is exempt or already there. The skip
// is capped at the last level: 9 on a texture of 4 levels becomes 3.
int Dx9TextureSetSkip(DxTexture* t, uint32_t skip) {
    if (!t->m_texture || (t->m_flags & DX9_TEXTURE_FULL_DETAIL) ||
        t->m_pool != D3DPOOL_MANAGED || (t->m_width <= 4 && t->m_height <= 4))
        return 0;
    if (skip == t->m_skip)
        return 0;
    Dx9Context* context = t->m_context;
    uint32_t old = t->m_skip;
    t->m_skip = std::min(skip, t->m_levels ? t->m_levels - 1 : 0);
    // SetLOD only works on managed textures, hence the pool test above.
    t->m_texture->SetLOD(t->m_skip);
    uint32_t quality = context->texQualitySkip;
    // Only crossing the quality skip counts: with quality 1, going 1 to 2 adds one, 2 to 3 changes
    // nothing and 2 to 1 takes one off.
    if (old <= quality && t->m_skip > quality)
        ++context->texReducedCount;
    else if (old > quality && t->m_skip == quality && context->texReducedCount)
        --context->texReducedCount;
    t->m_bytes = Dx9TextureCalcBytes(t, t->m_skip);
    return 1;
}

void Dx9TextureSetQuality(Dx9Context* context, uint32_t skip) {
    if (skip == context->texQualitySkip)
        return;
    context->texQualitySkip = skip;
    if (context->devLost) {
        context->texReducedCount = 0;
        return;
    }
    // Textures with the extra level skip one less, so 2 becomes 1 while 0 stays 0. The calls
    // compare old skips with the new quality, so the count they leave is meaningless and is zeroed
    // afterwards.
    for (DxTexture* t = context->texLruFirst; t; t = t->m_next)
        Dx9TextureSetSkip(t, skip && (t->m_flags & DX9_TEXTURE_EXTRA_LEVEL) ? skip - 1 : skip);
    context->texReducedCount = 0;
}

void Dx9TextureBudgetUpkeep(Dx9Context* context, uint32_t renderTargetBytes) {
    // Wide and signed: the estimate moves by differences of byte counts.
    int64_t memory = context->vidMemAtReset;
    // With 256 MB, nothing is adjusted once render targets take 224 MB, as textures could then
    // free too little.
    if (!memory || int64_t(renderTargetBytes) * 8 >= memory * 7)
        return;
    int64_t used = int64_t(renderTargetBytes) + context->frameResourceBytes;
    // Reducing starts above memory, restoring only below this lower mark; the gap keeps a texture
    // from flipping between two skips.
    int64_t floor = memory - kRestoreMargin;
    uint32_t frame = context->frameCount;
    s_candidates.clear();
    if (used > memory) {
        // Stamped on every frame over budget, even if no texture can shrink, so the wait for
        // restoring starts from the last such frame.
        context->texLastReductionFrame = frame;
        for (DxTexture* t = context->texLruFirst; t; t = t->m_next)
            if (InBudget(t, frame) && t->m_skip + 1 < t->m_levels)
                s_candidates.push_back(t);
        // Least reduced first; among equals the ones needed least.
        std::stable_sort(s_candidates.begin(), s_candidates.end(),
                         [](const DxTexture* a, const DxTexture* b) {
                             if (a->m_skip != b->m_skip)
                                 return a->m_skip < b->m_skip;
                             return a->m_detailKey > b->m_detailKey;
                         });
        unsigned reductions = 0;
        for (DxTexture* t : s_candidates) {
            if (used <= memory || reductions >= kMaxReductions)
                break;
            // Read first because Dx9TextureSetSkip rewrites m_bytes. A refused call neither
            // changes the estimate nor uses up one of the reductions.
            int64_t before = t->m_bytes;
            if (Dx9TextureSetSkip(t, t->m_skip + 1)) {
                ++reductions;
                used += int64_t(t->m_bytes) - before;
            }
        }
        return;
    }
    if (!context->texReducedCount || frame - context->texLastReductionFrame <= kRestoreFrames ||
        used >= floor)
        return;
    // A skip above the quality skip is at least 1, so the m_skip - 1 below cannot wrap.
    for (DxTexture* t = context->texLruFirst; t; t = t->m_next)
        if (InBudget(t, frame) && t->m_skip > context->texQualitySkip)
            s_candidates.push_back(t);
    std::stable_sort(s_candidates.begin(), s_candidates.end(),
                     [](const DxTexture* a, const DxTexture* b) {
                         if (a->m_skip != b->m_skip)
                             return a->m_skip > b->m_skip;
                         return a->m_detailKey < b->m_detailKey;
                     });
    for (DxTexture* t : s_candidates) {
        int64_t grown = Dx9TextureCalcBytes(t, t->m_skip - 1);
        // A texture too big to fit is passed over for the next. With used 250 and floor 255,
        // growing from 2 to 8 gives 256 and is refused; growing from 1 to 4 gives 253 and ends the
        // search.
        if (used + grown - int64_t(t->m_bytes) < floor && Dx9TextureSetSkip(t, t->m_skip - 1))
            break;
    }
}
