/*
 * Turns terrain heights into one byte of sun intensity per sample and readies a chunk's shadow
 * bitmap for texturing. The bulk path unpacks block-ordered heights into plain rows, computes the
 * whole array and packs the result back into block order. Relighting instead walks two grid
 * iterators in step over a rectangle of the live terrain. Both paths end in the same per-sample
 * formula, so they agree wherever they are given the same five heights. The shadow step is
 * separate: it spends from a caller's unit budget and moves its task on to the next phase.
 */
#include "engine/map/terrain/trnintensity.h"

#include <cstddef>

#include <cstring>

#include "base/rtl/log.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trngriditer.h"
#include "engine/map/terrain/trntask.h"

namespace trnintensity {

// The base library's cross product and fast normalisation, written out
// here so the per-sample work stays inline; the arithmetic is the same.
inline CVector3 Normalized(CVector3 v) {
    float scale = v.x * v.x + v.y * v.y + v.z * v.z;
    float k = MathFastRecipSqrt(scale);
    return {v.x * k, v.y * k, v.z * k};
}

// Cross product (c - b) x (a - b). The corner orders used in TrnIntensityOfSample all give a
// positive z: for north, sample, west it is -96 * -96 = 9216 before normalising. Swapping two
// corners would flip that face against the other three.
inline CVector3 FaceNormal(const CVector3& a, const CVector3& b, const CVector3& c) {
    CVector3 u = c - b, v = a - b;
    return Normalized({u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x});
}

uint8_t Intensity(float hN, float hW, float hC, float hE, float hS, const float lightDir[3]) {
    const float d = float(96);
    const CVector3 p[5] = {{0, -d, hN}, {-d, 0, hW}, {0, 0, hC}, {d, 0, hE}, {0, d, hS}};
    return TrnIntensityOfSample(p, lightDir);
}

}  // namespace trnintensity

uint8_t TrnIntensityOfSample(const CVector3 p[5], const float lightDir[3]) {
    using trnintensity::FaceNormal;
    using trnintensity::Normalized;
    // The faces are normalised before they are added, so a steep, large triangle weighs no more
    // than a flat one.
    CVector3 n = Normalized(FaceNormal(p[0], p[2], p[1]) + FaceNormal(p[0], p[3], p[2]) + FaceNormal(p[1], p[2], p[4]) +
                            FaceNormal(p[2], p[3], p[4]));
    // The y term is left out because the light direction has y = 0; TrnIntensityFromBlocks asserts
    // this.
    float d = n.x * lightDir[0] + n.z * lightDir[2];
    // Without the lower clamp a slope facing away would give 1 - e^4 below zero and wrap in the
    // uint8_t cast. Level ground with lightDir[2] = 0.5 gives d = 0.5, e^4 = 0.0625 and 255 *
    // 0.9375, about 239.
    d = d < 0 ? 0 : (d > 1 ? 1 : d);
    float e = 1 - d;
    return uint8_t(MathRoundToInt(255.0f * (1 - e * e * e * e)));
}

void TrnIntensityArray(const TrnDims& dims, const float lightDir[3], const float* heights, uint8_t* out) {
    uint32_t w = dims.x, h = dims.y;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float* row = heights + size_t(y) * w;
            float hC = row[x];
            // The index is negative here, hence the signed arithmetic: in uint32_t, x - w would
            // wrap to a huge offset.
            float hN = y > 0 ? row[ptrdiff_t(x) - ptrdiff_t(w)] : hC;
            float hS = y + 1 < h ? row[size_t(x) + w] : hC;
            float hW = x > 0 ? row[x - 1] : hC;
            float hE = x + 1 < w ? row[x + 1] : hC;
            out[size_t(y) * w + x] = trnintensity::Intensity(hN, hW, hC, hE, hS, lightDir);
        }
}

// Appends dims.x * dims.y bytes to out and keeps what it already holds. Both dims must be
// multiples of TRN_BLOCK_SIZE, since the copy walks whole blocks.
void TrnIntensityFromBlocks(const TrnDims& dims, const float lightDir[3], const float* blockHeights,
                            CArray<uint8_t>* out) {
    ASSERT_TEXT(lightDir[1] == 0, "lightDir.y == 0");
    size_t count = size_t(dims.x) * dims.y;
    // In plain rows a neighbour is one element or one row away, even across a block edge.
    CArray<float> rows;
    rows.SetCount(uint32_t(count));
    TrnBlocksToRows(dims, blockHeights, rows.Ptr());
    CArray<uint8_t> values;
    values.SetCount(uint32_t(count));
    TrnIntensityArray(dims, lightDir, rows.Ptr(), values.Ptr());
    uint32_t start = out->Count();
    out->SetCount(start + uint32_t(count));
    // Taken after SetCount, because growing the array may move its storage.
    uint8_t* dest = out->Ptr() + start;
    for (uint32_t by = 0; by < dims.y / TRN_BLOCK_SIZE; ++by)
        for (uint32_t bx = 0; bx < dims.x / TRN_BLOCK_SIZE; ++bx)
            for (uint32_t r = 0; r < TRN_BLOCK_SIZE; ++r) {
                std::memcpy(dest, values.Ptr() + (size_t(by) * TRN_BLOCK_SIZE + r) * dims.x + bx * TRN_BLOCK_SIZE,
                            TRN_BLOCK_SIZE);
                dest += TRN_BLOCK_SIZE;
            }
}

namespace trnintensity {

// Recomputes the intensities of rect from the heights; a false flag makes
// the rectangle's outer column or row on that side use the sample's own
// height in place of the missing neighbour.
void IntensityRect(const TrnSampleRect& rect, const TrnNeighborFlags& flags, const float lightDir[3],
                   CGridIter<float>* heights, CGridIter<uint8_t>* intensity) {
    // The body runs before the first Next, so rect must not be empty. Both iterators must start at
    // the same sample of the same rectangle, as the heights iterator alone ends the loop.
    do {
        uint32_t x = heights->x, y = heights->y;
        float hC = heights->Value();
        float hW = (x > rect.x0 || flags.left) ? TrnGridIterLeft(*heights) : hC;
        float hE = (x + 1 < rect.x1 || flags.right) ? TrnGridValueRight(*heights) : hC;
        float hN = (y > rect.y0 || flags.top) ? TrnGridIterAbove(*heights) : hC;
        float hS = (y + 1 < rect.y1 || flags.bottom) ? TrnGridValueBelow(*heights) : hC;
        intensity->Value() = Intensity(hN, hW, hC, hE, hS, lightDir);
        intensity->Next();
    } while (heights->Next());
}

}  // namespace trnintensity

void TrnRelight(CTerrain* terrain, const TrnSampleRect& sampleRect) {
    TrnSampleRect rect = sampleRect;
    // Samples run from 0 to dims inclusive and x1 is exclusive. With dims.x = 64, x1 = 65 reaches
    // the last column and has no right neighbour, while x1 = 33 lets column 32 read column 33.
    TrnNeighborFlags flags{rect.x0 > 0, rect.y0 > 0, rect.x1 < terrain->dims.x + 1, rect.y1 < terrain->dims.y + 1};
    rect.x1 = rect.x1 < terrain->dims.x + 1 ? rect.x1 : terrain->dims.x + 1;
    rect.y1 = rect.y1 < terrain->dims.y + 1 ? rect.y1 : terrain->dims.y + 1;
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1)
        return;
    CGridIter<float> heights;
    heights.grid = &terrain->mapMgr.m_heights;
    heights.rect = rect;
    BitGridIterSeek(&heights, rect.x0, rect.y0);
    CGridIter<uint8_t> intensity;
    intensity.grid = &terrain->mapMgr.m_intensity;
    intensity.rect = rect;
    ByteGridIterSeek(&intensity, rect.x0, rect.y0);
    trnintensity::IntensityRect(rect, flags, terrain->tex.m_lightDir, &heights, &intensity);
}

int TrnShadowStep(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    ASSERT(task);
    const int cost = 300;
    // The charge is all or nothing: with 299 units the task and the budget stay as they were, and
    // the caller can try again later.
    if (*units < cost)
        return 0;
    *units -= cost;
    const CTrnChunkMgr& chunks = terrain->chunks;
    ASSERT_TEXT(task->coord.x < chunks.m_gridDims.x, "coord.x < m_gridDims.x");
    ASSERT_TEXT(task->coord.y < chunks.m_gridDims.y, "coord.y < m_gridDims.y");
    CTrnChunk* chunk = TrnChunkGet(&chunks, task->coord);
    ASSERT(chunk);
    if (!TrnMapDecodeShadow(terrain->mapMgr, task->coord.x, task->coord.y, tex->m_shadowBitmap)) {
        // The bitmap belongs to tex rather than to the chunk, so bits left from earlier work must
        // not reach this one. The task still advances after a failure.
        std::memset(tex->m_shadowBitmap, 0, sizeof tex->m_shadowBitmap);
        LogMsg(2, "Shadow decompression failure");
    }
    task->phase = 2;
    task->step = 0;
    return 1;
}
