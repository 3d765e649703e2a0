/*
 * Turns a terrain's height samples into chunk meshes in small steps paid for from a unit budget. A
 * build phase pays its whole price before it changes anything; a decimate step pays per list entry
 * and resumes at its cursor on the next call. The two build phases hand over through CTrnUpdate,
 * where phase 0 leaves the vertices and phase 1 wraps them in a geoset, so they run in that order
 * with no other chunk's phase 0 between them. Chunk flags keep a chunk from being listed twice for
 * modelling or install.
 */
#include "engine/map/terrain/trnbuild.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/space.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trnupdate.h"

namespace trnbuild {

float Height(const CTerrain* terrain, uint32_t x, uint32_t y) {
    return terrain->mapMgr.m_heights.At(x, y);
}

// Accepts null, so a missing chunk or neighbour counts as not built and callers need no test of
// their own.
bool IsBuilt(const CTrnChunk* chunk) {
    return chunk && chunk->FlagTest(CHUNK_FLAG_BUILT);
}

// The flag mirrors membership of m_modelingList: a chunk that is both triangulated and sent splits
// in one batch is listed once. Nothing here clears the flag, so while it stays set the chunk
// cannot be listed again.
void AwaitModeling(CTerrain* terrain, CTrnChunk* chunk) {
    if (!chunk->FlagTest(CHUNK_FLAG_AWAITING_MODELING)) {
        chunk->m_flags |= CHUNK_FLAG_AWAITING_MODELING;
        terrain->update.m_modelingList.Add(chunk->m_coord);
    }
}

// Work units of a chunk's triangulation by its leaf count.
int TriangulationCost(const CTrnChunk* chunk) {
    // A fixed 200 units plus about 1.4 per leaf: one leaf gives 206233 / 1024 = 201, and the cap
    // of 1000 is reached from 572 leaves on.
    const uint32_t cost = (chunk->m_boxes.m_stamp * 1433 + 204800) / 1024;
    return cost < 1000 ? int(cost) : 1000;
}

int ModelingCost(const CTrnChunk* chunk) {
    // One unit per leaf over a base of 100, capped from 900 leaves on. The cap lets a budget of
    // 1000 pay for even the largest chunk.
    const uint32_t cost = chunk->m_boxes.m_stamp + 100;
    return cost < 1000 ? int(cost) : 1000;
}

// Texture coordinate k of the staging vertices, half a texel in from the edges.
float StagingCoord(unsigned k) {
    // k runs from 0 to 32, giving 1/2048 at the first vertex and 2047/2048 at the last.
    return 1.0f / 2048 + float(k) * (1.0f - 2.0f / 2048) / 32;
}

}  // namespace trnbuild

void TrnChunkAwaitInstall(CTerrain* terrain, CTrnChunk* chunk) {
    // Chunks that are null or not built are ignored, and one already waiting keeps its single
    // entry, so both the build and the decimate steps may call this freely.
    if (trnbuild::IsBuilt(chunk) && !chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL)) {
        chunk->m_flags |= CHUNK_FLAG_AWAITING_INSTALL;
        terrain->update.m_installList.Add(chunk->m_coord);
    }
}

uint16_t* TrnChunkPeaks(CTrnChunk* chunk) {
    return reinterpret_cast<uint16_t*>(chunk->m_peakField);
}

// ---------------------------------------------------------------- build phases

int TrnBuildChunkPhase0(CTerrain* terrain, ITerrain::BuildTask* task, int* units) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, task->coord);
    ASSERT(chunk);
    // The price follows the detail the chunk has on entry, before the classify step below can
    // change it.
    const bool full = chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL);
    if (!TrnSpendUnits(units, full ? 1000 : 120))
        return 0;
    // Placing is done once while BUILT stays set; a later build only remakes the vertices and
    // keeps the corner heights and class found here.
    if (!chunk->FlagTest(CHUNK_FLAG_BUILT)) {
        TrnChunkSetCoord(chunk, task->coord, terrain->mapRect);
        TrnLinkNeighbors(terrain, terrain->chunkDims, task->coord);
        const uint32_t x = CHUNK_SIZE * task->coord.x, y = CHUNK_SIZE * task->coord.y;
        // Corner order is upper left, upper right, lower left, lower right. The far corners are
        // samples shared with the next chunks, hence + CHUNK_SIZE and not CHUNK_SIZE - 1.
        const float z[4] = {trnbuild::Height(terrain, x, y), trnbuild::Height(terrain, x + CHUNK_SIZE, y),
                            trnbuild::Height(terrain, x, y + CHUNK_SIZE),
                            trnbuild::Height(terrain, x + CHUNK_SIZE, y + CHUNK_SIZE)};
        TrnChunkSetCornerZ(chunk, z);
        // Runs after the coordinate, neighbours and corner heights are set, so the step finds the
        // chunk already placed.
        TrnTaskSteps()->classify(terrain, chunk, terrain->update.m_camera);
        chunk->m_flags |= CHUNK_FLAG_BUILT;
    }
    // The class may have changed the chunk's detail.
    if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL))
        TrnBuildFullDetailVertices(terrain, task->coord);
    else
        TrnBuildStagingVertices(terrain, task->coord);
    chunk->m_flags &= ~CHUNK_FLAG_BUILD_QUEUED;
    chunk->m_flags |= CHUNK_FLAG_AWAITING_GEOSET;
    task->phase = 1;
    return 1;
}

int TrnBuildChunkPhase1(CTerrain* terrain, ITerrain::BuildTask* task, int* units) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, task->coord);
    ASSERT_TEXT(trnbuild::IsBuilt(chunk), "ChunkIsBuilt(chunk)");
    const bool full = chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL);
    const bool refresh = chunk->FlagTest(CHUNK_FLAG_REFRESH_FIELDS);
    // Refreshing the fields is the costly part: 970 or 1000 units with it, 100 or 130 without.
    if (!TrnSpendUnits(units, refresh ? (full ? 1000 : 970) : (full ? 130 : 100)))
        return 0;
    if (refresh) {
        TrnBuildErrorField(terrain, task->coord);
        TrnBuildPeakField(terrain, task->coord);
        chunk->m_flags &= ~CHUNK_FLAG_REFRESH_FIELDS;
    }
    CTrnUpdate& update = terrain->update;
    HGrGeoset geoset;
    if (full) {
        ASSERT_TEXT(update.m_fullDetailVertices, "vertex");
        auto* indices = static_cast<uint16_t*>(MEMALLOC(TRN_QUAD_INDICES * sizeof(uint16_t), 0));
        TrnFillQuadIndices(indices);
        // The geoset adopts both blocks, so neither is freed here.
        geoset = GrGeosetCreate(TRN_FULL_DETAIL_VERTICES, TRN_FULL_DETAIL_FVF, update.m_fullDetailVertices,
                                TRN_QUAD_INDICES, indices, GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
        // The block now belongs to the geoset. Left in place, the pointer would be freed by the
        // next TrnBuildFullDetailVertices.
        update.m_fullDetailVertices = nullptr;
    } else {
        // No adopt flags here: the staging array stays with the update state and is filled again
        // for other chunks. The geoset gets no indices, as the index list is built in the decimate
        // task.
        geoset = GrGeosetCreate(TRN_VERTICES, TRN_STAGING_FVF, update.m_staging, 0, nullptr, 0);
    }
    TrnChunkSetPendingGeoset(chunk, geoset);
    // Gives up this function's own handle once the chunk has the geoset as its pending one.
    HandleClose(geoset);
    chunk->m_flags &= ~CHUNK_FLAG_AWAITING_GEOSET;
    chunk->m_flags |= CHUNK_FLAG_GEOMETRY_CHANGED;
    TrnChunkAwaitInstall(terrain, chunk);
    // The task is the queue's head, so it is popped last and must not be touched afterwards.
    TrnTaskPop(&terrain->tasks, TASK_BUILD);
    return 1;
}

// ---------------------------------------------------------------- vertices

CVector3 TrnSampleNormal(const CTerrain* terrain, uint32_t x, uint32_t y) {
    const TrnDims& dims = terrain->dims;
    ASSERT(x <= dims.x && y <= dims.y);
    // At a map edge the missing neighbour is replaced by the sample itself, which keeps every read
    // inside the grid of dims + 1 samples.
    const uint32_t left = x > 0 ? x - 1 : x, right = x < dims.x ? x + 1 : x;
    const uint32_t up = y > 0 ? y - 1 : y, down = y < dims.y ? y + 1 : y;
    using trnbuild::Height;
    // The slope over two cells is (right - left) / (2 * XY_DIST); scaling the normal by 2 removes
    // the 2 and makes z equal to -2. The y term is up minus down because world y falls as the
    // sample row grows, and z is negative because higher ground has the smaller z.
    return {(Height(terrain, right, y) - Height(terrain, left, y)) / float(XY_DIST),
            (Height(terrain, x, up) - Height(terrain, x, down)) / float(XY_DIST), -2.0f};
}

void TrnBuildStagingVertices(CTerrain* terrain, const TrnDims& coord) {
    CTrnUpdate& update = terrain->update;
    // The array is known only by its chunk's coordinate. Heights changed after staging do not
    // reach it while m_staged still names this chunk.
    if (update.m_staged.x == int32_t(coord.x) && update.m_staged.y == int32_t(coord.y))
        return;
    const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(chunk);
    const float x0 = chunk->m_origin.x, y0 = chunk->m_origin.y;
    for (unsigned j = 0; j <= CHUNK_SIZE; ++j)
        for (unsigned i = 0; i <= CHUNK_SIZE; ++i) {
            const uint32_t sx = CHUNK_SIZE * coord.x + i, sy = CHUNK_SIZE * coord.y + j;
            const CVector3 n = TrnSampleNormal(terrain, sx, sy);
            // Vertices are stored in the order of s_vertexIndex, not row by row, so that the
            // vertex numbers used by the peaks also address this array.
            update.m_staging[s_vertexIndex[TRN_LATTICE * j + i]] = {
                x0 + float(XY_DIST * i), y0 - float(XY_DIST * j), trnbuild::Height(terrain, sx, sy),
                n.x, n.y, n.z, trnbuild::StagingCoord(i), trnbuild::StagingCoord(j)};
        }
    update.m_staged = {int32_t(coord.x), int32_t(coord.y)};
}

void TrnBuildFullDetailVertices(CTerrain* terrain, const TrnDims& coord) {
    CTrnUpdate& update = terrain->update;
    // Frees a block that no geoset has taken over, which would otherwise leak when the pointer is
    // replaced.
    MemFree(update.m_fullDetailVertices);
    auto* vertices = static_cast<TrnFullDetailVertex*>(
        MEMALLOC(TRN_FULL_DETAIL_VERTICES * sizeof(TrnFullDetailVertex), 0));
    update.m_fullDetailVertices = vertices;
    const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(chunk);
    // Each cell's layers come from its corners' tiles in corner order, its
    // variant drawn as the chunk's blended levels draw it.
    CTrnTexMgr& tex = terrain->tex;
    TrnTexComputeCornerOrder(&tex, terrain, coord);
    TrnTexSeedVariants(&tex, coord);
    const CTrnGrid<uint8_t>& tileIds = terrain->mapMgr.m_tileIds;
    // Normals are worked out once per lattice point, since an inner point is shared by four cells
    // and each normal reads four heights.
    auto* normals = static_cast<CVector3*>(SpaceAlloc(TRN_LATTICE * TRN_LATTICE * sizeof(CVector3), false));
    for (unsigned j = 0; j <= CHUNK_SIZE; ++j)
        for (unsigned i = 0; i <= CHUNK_SIZE; ++i)
            normals[TRN_LATTICE * j + i] = TrnSampleNormal(terrain, CHUNK_SIZE * coord.x + i, CHUNK_SIZE * coord.y + j);
    const float x0 = chunk->m_origin.x, y0 = chunk->m_origin.y;
    TrnFullDetailVertex* v = vertices;
    for (unsigned j = 0; j < CHUNK_SIZE; ++j)
        for (unsigned i = 0; i < CHUNK_SIZE; ++i) {
            TrnFullDetailVertex* cell = v;
            for (unsigned corner = 0; corner < 4; ++corner, ++v) {
                // Bit 0 of the corner number steps right and bit 1 steps down, so corner 2 is (i,
                // j + 1). Cells share no vertices, because each cell carries its own texture
                // layers.
                const unsigned ci = i + (corner & 1), cj = j + (corner >> 1);
                const CVector3& n = normals[TRN_LATTICE * cj + ci];
                *v = {};
                v->x = x0 + float(XY_DIST * ci);
                v->y = y0 - float(XY_DIST * cj);
                v->z = trnbuild::Height(terrain, CHUNK_SIZE * coord.x + ci, CHUNK_SIZE * coord.y + cj);
                v->nx = n.x;
                v->ny = n.y;
                v->nz = n.z;
                v->u = float(ci) / CHUNK_SIZE;
                v->v = float(cj) / CHUNK_SIZE;
            }
            // By now v has moved past the four corners, so the layers go in through cell. The ids
            // follow the same corner order as the vertices.
            const uint32_t x = CHUNK_SIZE * coord.x + i, y = CHUNK_SIZE * coord.y + j;
            const uint8_t ids[4] = {tileIds.At(x, y), tileIds.At(x + 1, y), tileIds.At(x, y + 1),
                                    tileIds.At(x + 1, y + 1)};
            uint32_t codes[3];
            TrnAtlasCellLayers(&tex, terrain, ids, tex.m_cornerOrder[CHUNK_SIZE * j + i], TrnTexCellVariant(terrain, x, y),
                               cell, codes);
        }
    SpaceFree(normals);
}

// ---------------------------------------------------------------- box fields

void TrnBuildErrorField(CTerrain* terrain, const TrnDims& coord) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(chunk);
    const uint32_t bx = CHUNK_SIZE * coord.x, by = CHUNK_SIZE * coord.y;
    for (unsigned k = 0; k < TRN_SPLIT_BOXES; ++k) {
        const unsigned n = s_boxSize[k];
        const uint32_t ox = bx + s_boxOrigin[k].x, oy = by + s_boxOrigin[k].y;
        const float s = float(XY_DIST * n);
        auto z = [&](unsigned i, unsigned r) { return trnbuild::Height(terrain, ox + i, oy + r); };
        // Points are relative to the box's origin, with y negative downwards. The box is cut along
        // the diagonal from upper right (p1) to lower left (p2).
        const CVector3 p0{0, 0, z(0, 0)}, p1{s, 0, z(n, 0)}, p2{0, -s, z(0, n)}, p3{s, -s, z(n, n)};
        CPlane planes[2];
        GrPlaneFromPoints(&planes[0], p0, p1, p2);
        GrPlaneFromPoints(&planes[1], p2, p1, p3);
        float sum = 0;
        for (unsigned r = 0; r <= n; ++r)
            for (unsigned i = 0; i <= n; ++i) {
                // Samples with i + r > n lie beyond the diagonal, in the lower right triangle;
                // those on it belong to both planes, so either would do.
                const CPlane& pl = planes[i + r > n ? 1 : 0];
                // The plane equation at (96 i, -96 r, z), which is why the ny term is subtracted.
                const float d = pl.nx * float(XY_DIST * i) - pl.ny * float(XY_DIST * r) + pl.nz * z(i, r) + pl.d;
                sum += d * d;
            }
        float root = sum;
        MathFastSqrt(root);
        float area = float((n + 1) * (n + 1));
        MathFastRecip(area);
        // For a 2 x 2-cell box over flat ground with its middle sample off by 9, the sum is 81,
        // the root 9 and the area 9 samples, so the error is 4 * 9 / 9 = 4.
        const float error = 4 * root * area;
        // Clamped before rounding, as a larger value would wrap in the byte.
        chunk->m_errorField[k] = uint8_t(error >= 255 ? 255 : MathRoundToUnsigned(error));
    }
}

void TrnBuildPeakField(CTerrain* terrain, const TrnDims& coord) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(chunk);
    uint16_t* peaks = TrnChunkPeaks(chunk);
    const uint32_t bx = CHUNK_SIZE * coord.x, by = CHUNK_SIZE * coord.y;
    auto vertexZ = [&](unsigned vertex) {
        return trnbuild::Height(terrain, bx + s_vertexCoord[vertex].x, by + s_vertexCoord[vertex].y);
    };
    float zMax = -std::numeric_limits<float>::infinity(), zMin = std::numeric_limits<float>::infinity();
    constexpr unsigned FIRST_SMALLEST = 85;
    // Boxes 85..340 are the smallest that can split, 2 x 2 cells or 3 x 3 samples each. Their
    // shared edges make them cover all 33 x 33 samples, so zMin and zMax span the whole chunk.
    for (unsigned k = FIRST_SMALLEST; k < TRN_SPLIT_BOXES; ++k) {
        const unsigned ox = s_boxOrigin[k].x, oy = s_boxOrigin[k].y;
        float best = std::numeric_limits<float>::infinity();
        uint16_t peak = 0;
        bool first = true;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned i = 0; i < 3; ++i) {
                const float h = trnbuild::Height(terrain, bx + ox + i, by + oy + r);
                // The strict comparison keeps the first of equal samples; the first flag makes
                // sure some sample is taken even if none compares below infinity.
                if (first || h < best) {
                    best = h;
                    peak = s_vertexIndex[TRN_LATTICE * (oy + r) + ox + i];
                    first = false;
                }
                zMax = h > zMax ? h : zMax;
                zMin = h < zMin ? h : zMin;
            }
        peaks[k] = peak;
    }
    // Parents after their children: box order runs coarse to fine.
    for (unsigned k = FIRST_SMALLEST; k-- > 0;) {
        // The children of box k are 4k + 1 to 4k + 4, so box 84 reads 337..340. Only the
        // children's peaks are compared, and on a tie the earlier child wins.
        uint16_t peak = peaks[4 * k + 1];
        float best = vertexZ(peak);
        for (unsigned c = 2; c <= 4; ++c) {
            const float h = vertexZ(peaks[4 * k + c]);
            if (h < best) {
                best = h;
                peak = peaks[4 * k + c];
            }
        }
        peaks[k] = peak;
    }
    chunk->m_zMax = zMax;
    chunk->m_zMin = zMin;
}

// ---------------------------------------------------------------- decimation

int TrnDecimateStep(CTerrain* terrain, ITerrain::DecimateTask* task, int* units) {
    CTrnUpdate& update = terrain->update;
    const CTrnTaskSteps* steps = TrnTaskSteps();
    switch (task->phase) {
        case 0: {
            // Triangulation may append neighbours to the list it walks.
            while (update.m_triangulationCursor < update.m_triangulationList.Count()) {
                // Copied out, so an append made by the triangulate step cannot leave it dangling.
                const TrnDims coord = update.m_triangulationList[update.m_triangulationCursor];
                CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
                if (trnbuild::IsBuilt(chunk)) {
                    // Returning before the cursor moves means the same chunk is tried again with
                    // the next budget. Entries that are not built are passed over free of charge.
                    if (!TrnSpendUnits(units, trnbuild::TriangulationCost(chunk)))
                        return 0;
                    steps->triangulate(terrain, chunk);
                    steps->requestResend(terrain, chunk);
                    trnbuild::AwaitModeling(terrain, chunk);
                    TrnChunkAwaitInstall(terrain, chunk);
                }
                ++update.m_triangulationCursor;
            }
            // With nothing to stitch, phase 1 is skipped and modelling comes next.
            task->phase = update.m_stitchList.Count() ? 1 : 2;
            return 1;
        }
        case 1: {
            while (update.m_stitchCursor < update.m_stitchList.Count()) {
                const CTrnStitch stitch = update.m_stitchList[update.m_stitchCursor];
                CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, TrnDims{stitch.x, stitch.y});
                ASSERT(stitch.direction < DIRECTIONS);
                CTrnChunk* neighbor = chunk ? chunk->m_neighbors[stitch.direction] : nullptr;
                if (trnbuild::IsBuilt(chunk) && trnbuild::IsBuilt(neighbor)) {
                    if (!TrnSpendUnits(units, 5))
                        return 0;
                    steps->sendSplits(terrain, chunk, stitch.direction);
                    // The neighbour receives the splits, so it is the one whose index list and
                    // install are due, even if it was not in the triangulation list.
                    trnbuild::AwaitModeling(terrain, neighbor);
                    TrnChunkAwaitInstall(terrain, neighbor);
                }
                ++update.m_stitchCursor;
            }
            task->phase = 2;
            return 1;
        }
        case 2: {
            while (update.m_modelingCursor < update.m_modelingList.Count()) {
                CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, update.m_modelingList[update.m_modelingCursor]);
                if (trnbuild::IsBuilt(chunk)) {
                    if (!TrnSpendUnits(units, trnbuild::ModelingCost(chunk)))
                        return 0;
                    steps->buildIndexList(terrain, chunk);
                }
                ++update.m_modelingCursor;
            }
            // The lists stay whole until the last phase ends and are cleared together with their
            // cursors; a cursor left behind would skip the next batch's first entries.
            update.m_triangulationList.Clear();
            update.m_stitchList.Clear();
            update.m_modelingList.Clear();
            update.m_triangulationCursor = update.m_stitchCursor = update.m_modelingCursor = 0;
            task->phase = 3;
            return 1;
        }
        default:
            ErrAssert("No valid case for switch variable 'phase'", __FILE__, __LINE__);
    }
}
