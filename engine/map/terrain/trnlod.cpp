/*
 * Decides how finely each terrain chunk is divided as the camera moves. TrnChunkClassify turns the
 * distance to a chunk into a level and flags; TrnChunkPredecimate reads those flags and either
 * splits the chunk fully or has TrnChunkSelectBoxes pick box sizes from distance and stored
 * errors. Chunks whose boxes changed, and the neighbours along affected edges, go on the terrain's
 * triangulation list. All distances pass through one scale shared by every terrain. Classification
 * has to come first, or the choice rests on an old flag.
 */
#include "engine/map/terrain/trnlod.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntables.h"

namespace trnlod {

float s_inverseScale = 1.0f;
// Full-detail radius by texture quality.
const float s_fullDetailRadius[5] = {1535.69287109375f, 1535.69287109375f, 3071.69287109375f, 3071.69287109375f,
                                     3071.69287109375f};

// Distance from v to the interval [lo, hi], 0 inside.
float OutsideBy(float v, float lo, float hi) {
    return v < lo ? lo - v : v > hi ? v - hi : 0.0f;
}

}  // namespace trnlod

// The floor of 0.1 keeps the reciprocal finite, at about 10. terrain may be null, which stores the
// scale without asking for a rescan.
void TrnSetLodScale(CTerrain* terrain, float scale) {
    float clamped = scale < 0.1f ? 0.1f : scale;
    trnlod::s_inverseScale = MathFastRecip(clamped);
    if (terrain) {
        ASSERT_TEXT(terrain->type == TERRAIN_TYPE_CLIENT, "terrainPtr->type == TERRAIN_TYPE_CLIENT");
        terrain->update.m_flags |= TRN_UPDATE_RESCAN;
    }
}

float TrnGetInverseLodScale() {
    return trnlod::s_inverseScale;
}

void TrnLodReset() {
    trnlod::s_inverseScale = 1.0f;
}

// Returns 0 for no change, 1 when the full split was switched on or off, and 2 when just the level
// moved. Below quality 2 any change of level gives 2.
unsigned TrnChunkClassify(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera) {
    const float x0 = chunk->m_origin.x, y0 = chunk->m_origin.y;
    const float dx = trnlod::OutsideBy(camera.x, x0, x0 + TRN_CHUNK_WORLD);
    const float dy = trnlod::OutsideBy(camera.y, y0 - TRN_CHUNK_WORLD, y0);
    // The larger of the two axis distances, zero when the camera is over the chunk. Height plays
    // no part.
    const float d = (dx > dy ? dx : dy) * trnlod::s_inverseScale;
    chunk->m_lodDistance = d;
    uint32_t quality = terrain->tex.m_quality;
    quality = quality < 5 ? quality : 4;
    int32_t level = 0;
    if (d != 0) {
        const float beyond = d - trnlod::s_fullDetailRadius[quality];
        // One level for each chunk side begun beyond the radius, up to 3. At quality 2, with a
        // side of 3072, a distance of 5000 is about 1928 beyond, which rounds up to level 1.
        const unsigned steps = MathCeilToUnsigned((beyond > 0 ? beyond : 0.0f) / TRN_CHUNK_WORLD);
        level = int32_t(steps < 3 ? steps : 3);
    }
    const int32_t oldLevel = chunk->m_level;
    const bool wasFullSplit = chunk->FlagTest(CHUNK_FLAG_FULL_SPLIT);
    chunk->m_level = level;
    if (quality < 2) {
        chunk->m_flags &= ~(CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_WANT_FULL_DETAIL);
        if (level == 0)
            chunk->m_flags |= CHUNK_FLAG_FULL_SPLIT;
        else
            chunk->m_flags &= ~CHUNK_FLAG_FULL_SPLIT;
        return level != oldLevel ? 2 : 0;
    }
    if (level == 0) {
        // Tested before the next line sets FULL_DETAIL, so the request is raised on entering full
        // detail and not again while the chunk stays there.
        if (!chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL))
            chunk->m_flags |= CHUNK_FLAG_WANT_FULL_DETAIL;
        chunk->m_flags |= CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_FULL_SPLIT;
        return wasFullSplit ? 0 : 1;
    }
    chunk->m_flags &= ~(CHUNK_FLAG_WANT_FULL_DETAIL | CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_FULL_SPLIT);
    return wasFullSplit ? 1 : level != oldLevel ? 2 : 0;
}

float TrnLodMetric(const CVector3& camera, const CVector3& point) {
    const CVector3 d = point - camera;
    const float sq = d.x * d.x + d.y * d.y + d.z * d.z;
    float s = sq;
    MathFastSqrt(s);
    float k = trnlod::s_inverseScale * 5000;
    MathFastRecip(k);
    // The second term grows with the fourth power of distance: next to nothing at 1000 units
    // (0.1), but 1000 more at 10000.
    return (s + 1e-13f * (sq * sq)) * k;
}

// Walks the box tree from the root, splitting boxes larger than the size wanted at their place.
// edgeMask collects the chunk edges touched by boxes whose split state differs from m_prevBoxes,
// so the caller must have copied the old map there first.
bool TrnChunkSelectBoxes(CTrnChunk* chunk, const CVector3& camera, unsigned* edgeMask) {
    const float x0 = chunk->m_origin.x, y0 = chunk->m_origin.y, side = TRN_CHUNK_WORLD;
    const float* z = chunk->m_cornerZ;
    const float m00 = TrnLodMetric(camera, CVector3{x0, y0, z[0]});
    const float m10 = TrnLodMetric(camera, CVector3{x0 + side, y0, z[1]});
    const float m01 = TrnLodMetric(camera, CVector3{x0, y0 - side, z[2]});
    const float m11 = TrnLodMetric(camera, CVector3{x0 + side, y0 - side, z[3]});
    CTrnBoxMap* boxes = &chunk->m_boxes;
    const CTrnBoxMap* prev = &chunk->m_prevBoxes;
    const uint8_t* error = chunk->m_errorField;
    TrnBoxMapReset(boxes);
    unsigned mask = 0;
    uint16_t stack[4 * CHUNK_SIZE_LOG2 + 4];
    unsigned depth = 0;
    stack[depth++] = 0;
    while (depth) {
        const unsigned i = stack[--depth];
        const unsigned size = s_boxSize[i];
        ASSERT_TEXT(size >= 2, "boxSize >= 2");
        const float u = float(s_boxOrigin[i].x) / CHUNK_SIZE, w = float(s_boxOrigin[i].y) / CHUNK_SIZE;
        // The metric is computed at the four chunk corners and blended to the box's origin.
        const float top = m00 + (m10 - m00) * u, bottom = m01 + (m11 - m01) * u;
        const float v = (top + (bottom - top) * w) * 0.6666667f;
        const unsigned n = MathFloorToUnsigned(v < 0x003FFFFF ? v : float(0x003FFFFF));
        // The largest power of two not above 2n + 1: n of 0, 1, 2 and 3 gives sizes 1, 2, 4 and 4.
        // The cap above keeps the conversion and the doubling in range.
        unsigned wanted = 1u << MathHighBitPos(2 * n + 1);
        unsigned c = i;
        if (wanted >= size) {
            wanted = size;
        } else {
            // Follows first children down to a box of the wanted size, where the error test below
            // starts.
            for (unsigned s = size; s > wanted; s /= 2)
                c = 4 * c + 1;
        }
        // Climbs back towards box i while merging costs little. A parent error of 20 over children
        // of 15, 16, 14 and 18 differs by at most 6, so the size doubles; a child of 13 would stop
        // it.
        while (wanted < size) {
            const unsigned parent = (c - 1) >> 2;
            bool stop = false;
            for (unsigned k = 0; k < 4 && !stop; ++k) {
                const unsigned child = 4 * parent + 1 + k;
                const uint32_t childError = wanted == 1 ? 0 : error[child];
                stop = float(uint32_t(error[parent]) - childError) > 6.0f;
            }
            if (stop)
                break;
            c = parent;
            wanted *= 2;
        }
        // A box about to stay whole is still split when its own error is over 40, however far away
        // it is.
        if (wanted == size && float(error[i]) > 40.0f)
            wanted = size / 2;
        if (wanted < size) {
            if (!TrnBoxIsSplit(boxes, i))
                TrnBoxMapSplit(boxes, i);
            if (!TrnBoxIsSplit(prev, i))
                mask |= s_boxEdgeFlags[i];
            // Children of a size 2 box have size 1 and cannot split, so they are not visited.
            if (size > 2)
                for (unsigned k = 4; k >= 1; --k)
                    stack[depth++] = uint16_t(4 * i + k);
        } else if (TrnBoxIsSplit(prev, i)) {
            mask |= s_boxEdgeFlags[i];
        }
    }
    *edgeMask = mask;
    return boxes->m_stamp != prev->m_stamp || boxes->m_signature != prev->m_signature;
}

void TrnChunkPredecimate(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera) {
    // Must precede any change to m_boxes: the copy is both what the new choice is compared with
    // and the map the drawn mesh still follows.
    TrnBoxMapAssign(&chunk->m_prevBoxes, &chunk->m_boxes);
    bool changed;
    unsigned mask = 0;
    if (chunk->FlagTest(CHUNK_FLAG_FULL_SPLIT)) {
        const uint32_t before = chunk->m_boxes.m_signature;
        TrnBoxMapSplitAll(&chunk->m_boxes);
        changed = chunk->m_boxes.m_signature != before;
        mask = changed ? 15 : 0;
    } else {
        changed = TrnChunkSelectBoxes(chunk, camera, &mask);
    }
    ASSERT_TEXT(!chunk->m_splitsToBeSent, "!m_splitsToBeSent");
    // Forces a new triangulation even when the boxes came out the same; clearing the flag makes it
    // count once.
    if (chunk->FlagTest(CHUNK_FLAG_GEOMETRY_CHANGED)) {
        chunk->m_flags &= ~CHUNK_FLAG_GEOMETRY_CHANGED;
        changed = true;
    }
    if (chunk->FlagTest(CHUNK_FLAG_RESTITCH))
        mask = 15;
    CArray<TrnDims>& list = terrain->update.m_triangulationList;
    if (changed) {
        // Until the chunk is triangulated again its mesh matches the old boxes, so readers of
        // m_meshBoxes, such as the line query, are pointed at the copy.
        chunk->m_meshBoxes = &chunk->m_prevBoxes;
        // The flag marks chunks already on the list, so none is added twice.
        if (!chunk->FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION)) {
            chunk->m_flags |= CHUNK_FLAG_AWAITING_TRIANGULATION;
            list.Add(chunk->m_coord);
        }
    } else {
        TrnBoxMapTakeLeaves(&chunk->m_boxes, &chunk->m_prevBoxes);
    }
    for (unsigned d = 0; d < DIRECTIONS; ++d) {
        CTrnChunk* neighbor = chunk->m_neighbors[d];
        // Bit d of the mask stands for the neighbour in direction d. A restitch sets all the bits,
        // so neighbours can be queued even when this chunk is not.
        if ((mask & (1u << d)) && neighbor && neighbor->FlagTest(CHUNK_FLAG_BUILT) &&
            !neighbor->FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION)) {
            neighbor->m_flags |= CHUNK_FLAG_AWAITING_TRIANGULATION;
            list.Add(neighbor->m_coord);
        }
    }
}
