/*
 * Keeps a window of terrain chunks around the camera, creating and releasing chunks as it moves
 * and queuing their work as keyed tasks. TrnUpdate calls TrnUpdateCamera, which calls
 * TrnUpdateWindow when the camera enters another chunk; that releases the cells left behind, then
 * queues the new ones. The methods share the CTrnUpdate state (window, generation, flags, install
 * list), the task queues and the chunks' flag bits, where a queued bit stands for a task in the
 * matching queue. TrnCollectModels reads the window and camera chunk that the update stored.
 * TrnCheckInvariants tests that these records agree.
 */
#include "engine/map/terrain/trnupdate.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmodel.h"

namespace trnupdate {

const float s_halfChunk = 1536.0f;
const float s_jumpSquared = 2359296.0f;  // 1536 squared
// TrnCollectModels writes the same 12 as a literal when it centres the grid on the camera's chunk,
// so the two must change together.
const uint32_t s_maxRadius = 12;         // the visibility grid spans 25 x 25 chunks

// Chunks tested for full detail, by the camera's quarter of its chunk.
const int s_nearOffsets[4][4][2] = {
    {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}},
    {{0, -1}, {1, -1}, {1, 0}, {0, 0}},
    {{-1, 0}, {-1, 1}, {0, 1}, {0, 0}},
    {{1, 0}, {0, 1}, {1, 1}, {0, 0}},
};

bool SameRect(const TrnSampleRect& a, const TrnSampleRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// x1 and y1 are exclusive, so a rectangle with x0 == x1 contains nothing, and a coordinate of
// 0xFFFFFFFF is outside any rectangle.
bool Contains(const TrnSampleRect& r, uint32_t x, uint32_t y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// The signed 64-bit input lets an edge before the map's start arrive as a negative number and
// become 0 instead of wrapping. `size` itself is a valid result because it serves as an exclusive
// bound.
uint32_t ClampBound(int64_t v, uint32_t size) {
    return v < 0 ? 0 : (v > int64_t(size) ? size : uint32_t(v));
}

// The cells of `from` outside `keep`, as a column strip on each side (the
// full height of `from`) and then a row strip above and below within
// keep's columns; `keep` overlaps `from`.
template <class F>
void ForEachStrip(const TrnSampleRect& from, const TrnSampleRect& keep, F&& visit) {
    // With `from` 0..8 by 0..8 and `keep` 2..8 by 1..8, this visits columns 0..2 at full height
    // (16 cells), then row 0 of columns 2..8 (6 cells). Together they are the 64 - 42 = 22 cells
    // outside `keep`, none visited twice.
    if (from.x0 < keep.x0)
        visit(TrnSampleRect{from.x0, from.y0, keep.x0, from.y1});
    if (keep.x1 < from.x1)
        visit(TrnSampleRect{keep.x1, from.y0, from.x1, from.y1});
    // Narrowing the row strips to the shared columns keeps them off the corners that the side
    // strips have already covered.
    const uint32_t x0 = from.x0 > keep.x0 ? from.x0 : keep.x0, x1 = from.x1 < keep.x1 ? from.x1 : keep.x1;
    if (from.y0 < keep.y0)
        visit(TrnSampleRect{x0, from.y0, x1, keep.y0});
    if (keep.y1 < from.y1)
        visit(TrnSampleRect{x0, keep.y1, x1, from.y1});
}

void AssertRect(const CTerrain* terrain, const TrnSampleRect& rect) {
    ASSERT_TEXT(MathRectIsValid(rect), "MathRectIsValid(rect)");
    ASSERT_TEXT(rect.x1 <= terrain->chunkDims.x && rect.y1 <= terrain->chunkDims.y,
                "rect.x1 <= chunkDims.x && rect.y1 <= chunkDims.y");
}

// TrnReleaseRect looks at these bits to decide which queues to search for the chunk, so each bit
// must be set together with its task. A bit left without a task also makes TrnCheckInvariants
// fail.
void QueueChunkWork(CTerrain* terrain, CTrnChunk* chunk, bool light) {
    CTrnTaskMgr* mgr = &terrain->tasks;
    // Callers that want the tasks under a new key raise m_generation before they get here.
    const uint32_t key = terrain->update.m_generation;
    chunk->m_flags |= CHUNK_FLAG_BUILD_QUEUED | CHUNK_FLAG_PREDECIMATE_QUEUED | CHUNK_FLAG_TEXTURE_QUEUED;
    TrnTaskAdd(mgr, TASK_BUILD, key, chunk->m_coord);
    TrnTaskAdd(mgr, TASK_PREDECIMATE, key, chunk->m_coord);
    TrnTaskAdd(mgr, TASK_TEXTURE, key, chunk->m_coord);
    if (light) {
        chunk->m_flags |= CHUNK_FLAG_LIGHT_QUEUED;
        TrnTaskAdd(mgr, TASK_LIGHT, key, chunk->m_coord);
    }
}

void QueueTexture(CTerrain* terrain, CTrnChunk* chunk) {
    chunk->m_flags |= CHUNK_FLAG_TEXTURE_QUEUED;
    TrnTaskAdd(&terrain->tasks, TASK_TEXTURE, terrain->update.m_generation, chunk->m_coord);
}

}  // namespace trnupdate

// Scales the view radius, drops the fraction and caps the result at s_maxRadius: a radius of 10 at
// scale 0.75 gives 7.5, so 7 chunks on each side of the camera's chunk.
uint32_t TrnWindowRadius(const CTerrain* terrain) {
    float r = float(terrain->update.m_viewRadius) * TrnGetViewScale();
    // Written as a negated test so that NaN also ends here, along with zero and negative values;
    // converting NaN or a large negative float to unsigned is undefined.
    if (!(r > 0))
        return 0;
    // The cap is tested while the value is still a float, so a huge or infinite radius never
    // reaches the conversion.
    return r >= float(trnupdate::s_maxRadius) ? trnupdate::s_maxRadius : uint32_t(r);
}

// The camera step comes first so that the tasks run against the new window and generation. With
// `run` zero no tasks run, and TrnUpdateCamera records that for the next call.
void TrnUpdate(CTerrain* terrain, const CVector3& camera, const CVector3& second, int run) {
    TrnAssertClient(terrain);
    TrnUpdateCamera(terrain, camera, second, run);
    if (run)
        TrnRunTasks(terrain, 0);
}

void TrnRender(CTerrain* terrain, unsigned pass, CArray<HHandle>* models) {
    TrnAssertClient(terrain);
    TrnCollectModels(terrain, pass, models);
}

// Works in half-chunk steps: crossing a half-chunk line raises the generation and asks for a
// rescan, while the window moves only when the whole chunk changes.
void TrnUpdateCamera(CTerrain* terrain, const CVector3& camera, const CVector3& second, int run) {
    CTrnUpdate& update = terrain->update;
    // Rows count down from the map's y1 edge, so y is flipped here while x is measured from x0.
    const float dx = camera.x - terrain->mapRect.x0, dy = terrain->mapRect.y1 - camera.y;
    const int row = MathFloorToInt(dy / trnupdate::s_halfChunk);
    const int column = MathFloorToInt(dx / trnupdate::s_halfChunk);

    update.m_flags &= ~TRN_UPDATE_NEAR_DETAIL;
    // Picks the camera's quarter of its chunk: column 5, row 2 gives q = 1 and chunk (2, 1), so
    // chunks (2, 0), (3, 0), (3, 1) and (2, 1) are tested. These are the ones meeting at the
    // nearest corner.
    const int q = column % 2 + 2 * (row % 2);
    // The remainder of a negative number is negative in C++, so q can drop to -3 when the camera
    // is off the map; such a value must not index the table.
    if (q >= 0) {
        for (const auto& offset : trnupdate::s_nearOffsets[q]) {
            const int x = column / 2 + offset[0], y = row / 2 + offset[1];
            if (x < 0 || y < 0 || uint32_t(x) >= terrain->chunkDims.x || uint32_t(y) >= terrain->chunkDims.y)
                continue;
            const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, TrnDims{uint32_t(x), uint32_t(y)});
            if (chunk && chunk->FlagTest(CHUNK_FLAG_WANT_FULL_DETAIL)) {
                update.m_flags |= TRN_UPDATE_NEAR_DETAIL;
                break;
            }
        }
    }

    // Measures the move since the previous call, which is why m_camera is overwritten only at the
    // end. Comparing squares avoids a square root.
    const float mx = camera.x - update.m_camera.x, my = camera.y - update.m_camera.y;
    uint32_t budget = mx * mx + my * my > trnupdate::s_jumpSquared ? 5000
                      : (update.m_flags & TRN_UPDATE_NEAR_DETAIL)  ? 10
                                                                   : 3;
    // The previous call ran no tasks, so its budget went unused. The larger of the two is kept: a
    // jump's 5000 followed by a small move's 3 stays 5000 instead of being lost.
    if (update.m_flags & TRN_UPDATE_NO_TASKS) {
        update.m_flags &= ~TRN_UPDATE_NO_TASKS;
        if (update.m_movementBudget > budget)
            budget = update.m_movementBudget;
    }
    update.m_movementBudget = budget;
    if (!run)
        update.m_flags |= TRN_UPDATE_NO_TASKS;

    if (row != update.m_cameraHalf.y || column != update.m_cameraHalf.x) {
        // Raised before TrnUpdateWindow so that tasks for newly entered chunks carry the new key.
        ++update.m_generation;
        update.m_cameraHalf = {column, row};
        const int cx = MathFloorToInt(dx / TRN_CHUNK_WORLD), cy = MathFloorToInt(dy / TRN_CHUNK_WORLD);
        if (cx != update.m_cameraChunk.x || cy != update.m_cameraChunk.y) {
            // Stored even when clamping leaves the window unchanged, because TrnCollectModels uses
            // it to line the window up with the visibility bits.
            update.m_cameraChunk = {cx, cy};
            TrnUpdateWindow(terrain, cx, cy);
        }
        update.m_flags |= TRN_UPDATE_RESCAN;
    }
    update.m_camera = camera;
    update.m_second = second;
}

// Builds the clamped window around chunk (cx, cy) and applies only the difference from the old
// one. On a 32-chunk-wide map, cx = 2 with radius 5 gives x from 0 up to but not including 8.
void TrnUpdateWindow(CTerrain* terrain, int32_t cx, int32_t cy) {
    CTrnUpdate& update = terrain->update;
    const int64_t r = TrnWindowRadius(terrain);
    TrnSampleRect window{trnupdate::ClampBound(int64_t(cx) - r, terrain->chunkDims.x),
                         trnupdate::ClampBound(int64_t(cy) - r, terrain->chunkDims.y),
                         trnupdate::ClampBound(int64_t(cx) + r + 1, terrain->chunkDims.x),
                         trnupdate::ClampBound(int64_t(cy) + r + 1, terrain->chunkDims.y)};
    // Clamping can leave different empty rectangles, depending on the side of the map the camera
    // is on. Giving them all one value lets SameRect treat them as equal and return early.
    if (MathRectIsEmpty(window))
        window = TrnSampleRect{};
    const TrnSampleRect old = update.m_window;
    if (trnupdate::SameRect(window, old))
        return;
    const TrnSampleRect overlap{old.x0 > window.x0 ? old.x0 : window.x0, old.y0 > window.y0 ? old.y0 : window.y0,
                                old.x1 < window.x1 ? old.x1 : window.x1, old.y1 < window.y1 ? old.y1 : window.y1};
    // With nothing shared, which includes the first window after an empty one, whole rectangles
    // are handled; ForEachStrip may only be used when the two overlap.
    if (MathRectIsEmpty(overlap)) {
        if (!MathRectIsEmpty(old))
            TrnReleaseRect(terrain, old);
        if (!MathRectIsEmpty(window))
            TrnQueueRect(terrain, window, 0);
    } else {
        // Chunks inside the overlap are not touched, so they keep their built state and queued
        // work.
        trnupdate::ForEachStrip(old, overlap, [&](const TrnSampleRect& strip) { TrnReleaseRect(terrain, strip); });
        trnupdate::ForEachStrip(window, overlap, [&](const TrnSampleRect& strip) { TrnQueueRect(terrain, strip, 0); });
    }
    update.m_window = window;
}

// Creates the chunks that are missing in `rect` and queues work for each one without a pending
// build. The rectangle must lie within chunkDims.
void TrnQueueRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options) {
    trnupdate::AssertRect(terrain, rect);
    bool queued = false;
    for (uint32_t y = rect.y0; y < rect.y1; ++y) {
        for (uint32_t x = rect.x0; x < rect.x1; ++x) {
            const TrnDims coord{x, y};
            CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
            if (!chunk) {
                chunk = TrnChunkGetOrCreate(&terrain->chunks, coord);
                TrnChunkSetCoord(chunk, coord, terrain->mapRect);
            }
            // This comes before the options are read, so a chunk whose build is already queued
            // gains neither a refresh nor a light task from this call.
            if (chunk->FlagTest(CHUNK_FLAG_BUILD_QUEUED))
                continue;
            if (options & TRN_QUEUE_REFRESH)
                chunk->m_flags |= CHUNK_FLAG_REFRESH_FIELDS;
            trnupdate::QueueChunkWork(terrain, chunk, options & TRN_QUEUE_RELIGHT);
            queued = true;
        }
    }
    // Decimation is not tied to one chunk, so one task covers the whole call, and none is added
    // when every chunk was skipped.
    if (queued)
        TrnTaskAddDecimate(&terrain->tasks, TASK_DECIMATE, terrain->update.m_generation);
}

// Works on built chunks that already exist and creates none, unlike TrnQueueRect. With a refresh,
// full-detail chunks are rebuilt; the others get just a new texture.
void TrnRequeueRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options) {
    trnupdate::AssertRect(terrain, rect);
    bool built = false;
    CTrnChunkIter iter = TrnChunkIterBegin(&terrain->chunks, rect);
    while (CTrnChunk* chunk = iter.Next()) {
        if (!chunk->FlagTest(CHUNK_FLAG_BUILT))
            continue;
        if (options & TRN_QUEUE_RELIGHT)
            TrnTaskAdd(&terrain->tasks, TASK_LIGHT, terrain->update.m_generation, chunk->m_coord);
        if ((options & TRN_QUEUE_REFRESH) && chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL) &&
            !chunk->FlagTest(CHUNK_FLAG_BUILD_QUEUED)) {
            trnupdate::QueueChunkWork(terrain, chunk, false);
            built = true;
        } else if (!chunk->FlagTest(CHUNK_FLAG_TEXTURE_QUEUED)) {
            trnupdate::QueueTexture(terrain, chunk);
        }
    }
    if (built)
        TrnTaskAddDecimate(&terrain->tasks, TASK_DECIMATE, terrain->update.m_generation);
}

// The new generation gives these tasks a different key from work queued earlier.
void TrnRefreshRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options) {
    ++terrain->update.m_generation;
    TrnQueueRect(terrain, rect, options);
}

void TrnRequeueRectNewKey(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options) {
    ++terrain->update.m_generation;
    TrnRequeueRect(terrain, rect, options);
}

// Undoes what the other methods recorded about the chunks in `rect` before freeing them: active
// work, queued tasks, the install-list entry and neighbour links. Cells without a chunk are
// skipped.
void TrnReleaseRect(CTerrain* terrain, const TrnSampleRect& rect) {
    trnupdate::AssertRect(terrain, rect);
    CTrnUpdate& update = terrain->update;
    CTrnTaskMgr* mgr = &terrain->tasks;
    // A decimation in progress is finished while the chunks still exist.
    if (mgr->m_activeTask == TASK_DECIMATE)
        TrnFinishDecimate(terrain);
    // A negative x means nothing is staged, and it is tested before the casts to unsigned.
    if (update.m_staged.x >= 0 && trnupdate::Contains(rect, uint32_t(update.m_staged.x), uint32_t(update.m_staged.y)))
        update.m_staged = {-1, -1};
    uint32_t* remembered = terrain->tex.m_orderCoord;
    // 0xFFFFFFFF serves as "no chunk", since it cannot be below any rectangle's exclusive bound.
    if (trnupdate::Contains(rect, remembered[0], remembered[1]))
        remembered[0] = remembered[1] = 0xFFFFFFFF;

    for (uint32_t y = rect.y0; y < rect.y1; ++y) {
        for (uint32_t x = rect.x0; x < rect.x1; ++x) {
            const TrnDims coord{x, y};
            CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
            if (!chunk)
                continue;
            // A build waiting for its geoset can still be in the queue after its queued bit is
            // gone, so the bit-driven removal below would miss it; it is popped here instead.
            if (chunk->FlagTest(CHUNK_FLAG_AWAITING_GEOSET)) {
                TrnTaskPop(mgr, TASK_BUILD);
                chunk->m_flags &= ~CHUNK_FLAG_AWAITING_GEOSET;
            } else if (chunk->FlagTest(CHUNK_FLAG_TEXTURING)) {
                // The cancel needs the chunk, so it runs before the pop and well before the
                // release.
                TrnTaskSteps()->textureCancel(terrain, chunk);
                TrnTaskPop(mgr, TASK_TEXTURE);
                chunk->m_flags &= ~CHUNK_FLAG_TEXTURING;
            }
            const struct {
                uint32_t flag, kind;
            } queued[] = {{CHUNK_FLAG_BUILD_QUEUED, TASK_BUILD},
                          {CHUNK_FLAG_PREDECIMATE_QUEUED, TASK_PREDECIMATE},
                          {CHUNK_FLAG_LIGHT_QUEUED, TASK_LIGHT},
                          {CHUNK_FLAG_TEXTURE_QUEUED, TASK_TEXTURE}};
            // Each bit saves a search of a queue that has no task for this chunk. The tasks must
            // go before the chunk does, or they would name an empty cell.
            for (const auto& q : queued)
                if (chunk->FlagTest(q.flag))
                    TrnTaskRemoveChunk(mgr, q.kind, coord);
            chunk->m_flags &= ~(CHUNK_FLAG_BUILD_QUEUED | CHUNK_FLAG_PREDECIMATE_QUEUED | CHUNK_FLAG_LIGHT_QUEUED |
                                CHUNK_FLAG_TEXTURE_QUEUED);
            if (chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL)) {
                CArray<TrnDims>& list = update.m_installList;
                unsigned i = 0;
                while (i < list.Count() && (list[i].x != x || list[i].y != y))
                    ++i;
                ASSERT_TEXT(i < list.Count(), "ptr != term");
                // The last entry fills the hole, so order is not kept: removing A from A, B, C
                // leaves C, B. If the match is the last entry, it is copied onto itself and then
                // cut off.
                list[i] = list[list.Count() - 1];
                list.SetCount(list.Count() - 1);
            }
            // Unlink from the built neighbours, and they from it.
            CTrnChunk* left = chunk->m_neighbors[0];
            CTrnChunk* right = chunk->m_neighbors[1];
            CTrnChunk* up = chunk->m_neighbors[2];
            CTrnChunk* down = chunk->m_neighbors[3];
            // Each neighbour loses its pointer back and the split bit for that side. Bit 1 << d
            // belongs to direction d, so the left neighbour, which sees this chunk on its right
            // (1), clears 0x2.
            if (left) {
                left->m_neighbors[1] = nullptr;
                left->m_splitsFromNeighbors &= uint8_t(~0x2);
            }
            if (right) {
                right->m_neighbors[0] = nullptr;
                right->m_splitsFromNeighbors &= uint8_t(~0x1);
            }
            if (up) {
                up->m_neighbors[3] = nullptr;
                up->m_splitsFromNeighbors &= uint8_t(~0x8);
            }
            if (down) {
                down->m_neighbors[2] = nullptr;
                down->m_splitsFromNeighbors &= uint8_t(~0x4);
            }
            // Must stay last, since the steps above still read the chunk's flags and neighbour
            // pointers.
            TrnChunkRelease(&terrain->chunks, coord);
        }
    }
}

// Reclassifies the built chunks in the window for the new camera position. Bit 0x1 of the report
// asks for a full rebuild and 0x2 for a texture alone; a rebuild already includes the texture
// task.
void TrnRescanWindow(CTerrain* terrain, const CVector3& camera) {
    CTrnUpdate& update = terrain->update;
    update.m_flags &= ~TRN_UPDATE_RESCAN;
    bool seen = false;
    CTrnChunkIter iter = TrnChunkIterBegin(&terrain->chunks, update.m_window);
    while (CTrnChunk* chunk = iter.Next()) {
        if (!chunk->FlagTest(CHUNK_FLAG_BUILT))
            continue;
        seen = true;
        const unsigned report = TrnTaskSteps()->classify(terrain, chunk, camera);
        if ((report & 0x1) && !chunk->FlagTest(CHUNK_FLAG_BUILD_QUEUED)) {
            trnupdate::QueueChunkWork(terrain, chunk, false);
        } else if ((report & 0x2) && !chunk->FlagTest(CHUNK_FLAG_TEXTURE_QUEUED)) {
            trnupdate::QueueTexture(terrain, chunk);
        }
        // QueueChunkWork above sets this bit too, so a chunk just sent for rebuild does not get a
        // second predecimate task.
        if (!chunk->FlagTest(CHUNK_FLAG_PREDECIMATE_QUEUED)) {
            chunk->m_flags |= CHUNK_FLAG_PREDECIMATE_QUEUED;
            TrnTaskAdd(&terrain->tasks, TASK_PREDECIMATE, update.m_generation, chunk->m_coord);
        }
    }
    if (seen)
        TrnTaskAddDecimate(&terrain->tasks, TASK_DECIMATE, update.m_generation);
}

// Joins a chunk to its built neighbours in both directions at once, so whichever of two chunks is
// linked later completes the pair. The chunk at `coord` must exist.
void TrnLinkNeighbors(CTerrain* terrain, const TrnDims& chunkDims, const TrnDims& coord) {
    CTrnChunk* p = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(p);
    // Per direction: the neighbour's offset, its pointer back to p, and the
    // split bits each side sets on the other.
    const struct {
        int dx, dy;
        unsigned back;
        uint8_t bitOnNeighbor, bitOnSelf;
    } sides[DIRECTIONS] = {{-1, 0, 1, 0x2, 0x1}, {1, 0, 0, 0x1, 0x2}, {0, -1, 3, 0x8, 0x4}, {0, 1, 2, 0x4, 0x8}};
    for (unsigned d = 0; d < DIRECTIONS; ++d) {
        // Signed 64-bit arithmetic turns column 0 minus 1 into -1, which the range test rejects,
        // rather than a huge unsigned coordinate.
        const int64_t x = int64_t(coord.x) + sides[d].dx, y = int64_t(coord.y) + sides[d].dy;
        CTrnChunk* s = nullptr;
        if (x >= 0 && y >= 0 && x < int64_t(chunkDims.x) && y < int64_t(chunkDims.y))
            s = TrnChunkGet(&terrain->chunks, TrnDims{uint32_t(x), uint32_t(y)});
        // An unbuilt neighbour is left unlinked, and its own pointer is not changed.
        if (!s || !s->FlagTest(CHUNK_FLAG_BUILT)) {
            p->m_neighbors[d] = nullptr;
            continue;
        }
        p->m_neighbors[d] = s;
        s->m_neighbors[sides[d].back] = p;
        // Splits pending on either side of the shared edge are flagged on the other chunk, so the
        // result does not depend on which was linked first. Bits are only added here;
        // TrnReleaseRect clears them.
        if (!p->m_pendingSplits[d].IsEmpty())
            s->m_splitsFromNeighbors |= sides[d].bitOnNeighbor;
        if (!s->m_pendingSplits[sides[d].back].IsEmpty())
            p->m_splitsFromNeighbors |= sides[d].bitOnSelf;
    }
}

void TrnCollectModels(CTerrain* terrain, unsigned pass, CArray<HHandle>* models) {
    ASSERT(models);
    const CTrnUpdate& update = terrain->update;
    const TrnSampleRect& w = update.m_window;
    ASSERT_TEXT(MathRectIsValid(w), "MathRectIsValid(rect)");
    // Room for two handles per cell, the model and the debug model. New handles are appended after
    // those already in the array.
    models->Reserve(models->Count() + 2 * (w.x1 - w.x0) * (w.y1 - w.y0));
    const uint32_t* end = nullptr;
    const uint32_t* bits = MapVisGetLevelBits(pass, 4, &end);
    const int64_t rows = end - bits;
    for (uint32_t y = w.y0; y < w.y1; ++y) {
        // Each 32-bit word is one grid row, with the camera's chunk at row 12 and bit 12. With the
        // camera in chunk row 20, window row 8 maps to word 0 and row 32 to word 24.
        const int64_t row = int64_t(y) - update.m_cameraChunk.y + 12;
        if (row < 0 || row >= rows)
            continue;
        for (uint32_t x = w.x0; x < w.x1; ++x) {
            const int64_t bit = int64_t(x) - update.m_cameraChunk.x + 12;
            // The range test must come first, because shifting a 32-bit value by a negative amount
            // or by 32 or more is undefined.
            if (bit < 0 || bit > 31 || !(bits[row] >> bit & 1))
                continue;
            CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, TrnDims{x, y});
            if (!chunk || !chunk->FlagTest(CHUNK_FLAG_BUILT))
                continue;
            TrnChunkUpdateDebugModel(chunk, terrain);
            if (chunk->m_model)
                models->Add(chunk->m_model);
            if (chunk->m_debugModel)
                models->Add(chunk->m_debugModel);
        }
    }
}

// Returns a description of the first broken rule found, or null when all checks pass. It changes
// nothing in the terrain.
const char* TrnCheckInvariants(const CTerrain* terrain) {
    const CTrnTaskMgr& mgr = terrain->tasks;
    const CTrnChunkMgr& chunks = terrain->chunks;
    const CTrnUpdate& update = terrain->update;
    // Indexed by task kind; 0 marks a kind with no chunk bit, for which the bit comparison is
    // skipped.
    const uint32_t queuedFlags[TASKS] = {CHUNK_FLAG_BUILD_QUEUED, CHUNK_FLAG_PREDECIMATE_QUEUED, 0,
                                         CHUNK_FLAG_LIGHT_QUEUED, CHUNK_FLAG_TEXTURE_QUEUED};
    const uint32_t cells = chunks.m_gridDims.x * chunks.m_gridDims.y;
    uint32_t total = 0;
    CArray<uint8_t> seen;
    for (uint32_t kind = 0; kind < TASKS; ++kind) {
        const CTrnTaskQueue& queue = mgr.m_queue[kind];
        uint32_t count = 0;
        seen.SetCount(cells);
        for (uint8_t& s : seen)
            s = 0;
        for (ITerrain::Task* task = queue.Head(); task; task = queue.m_list.Next(task)) {
            ++count;
            if (kind == TASK_DECIMATE)
                continue;
            const TrnDims& c = kind == TASK_BUILD         ? static_cast<ITerrain::BuildTask*>(task)->coord
                               : kind == TASK_PREDECIMATE ? static_cast<ITerrain::PredecimateTask*>(task)->coord
                               : kind == TASK_LIGHT       ? static_cast<ITerrain::LightTask*>(task)->coord
                                                          : static_cast<ITerrain::TextureTask*>(task)->coord;
            // Checked before `seen` is indexed, so a bad coordinate is reported instead of writing
            // past the array.
            if (c.x >= chunks.m_gridDims.x || c.y >= chunks.m_gridDims.y)
                return "a task names a chunk outside the grid";
            seen[c.y * chunks.m_gridDims.x + c.x] = 1;
        }
        if (count != queue.m_count)
            return "a queue's count differs from its tasks";
        // An empty queue must have a head key of 0.
        if (queue.m_headKey != (queue.Head() ? queue.Head()->key : 0))
            return "a queue's head key differs from its head task's";
        total += count;
        if (!queuedFlags[kind])
            continue;
        for (uint32_t i = 0; i < cells; ++i) {
            const CTrnChunk* chunk = chunks.m_grid[i];
            const bool flagged = chunk && chunk->FlagTest(queuedFlags[kind]);
            // A light task queued by a requeue carries no bit, and a texture
            // task in work has given its bit up.
            if (flagged && !seen[i])
                return "a chunk's queued bit has no task";
            // The exception is a build waiting for its geoset: its task stays queued after the bit
            // is cleared.
            if (kind != TASK_LIGHT && kind != TASK_TEXTURE && seen[i] && !flagged &&
                !(kind == TASK_BUILD && chunk && chunk->FlagTest(CHUNK_FLAG_AWAITING_GEOSET)))
                return "a queued task's chunk lacks its queued bit";
        }
    }
    if (total != mgr.m_count)
        return "the task count differs from the queues";
    seen.SetCount(cells);
    for (uint8_t& s : seen)
        s = 0;
    for (const TrnDims& c : update.m_installList) {
        if (c.x >= chunks.m_gridDims.x || c.y >= chunks.m_gridDims.y)
            return "the install list names a chunk outside the grid";
        const uint32_t i = c.y * chunks.m_gridDims.x + c.x;
        if (seen[i])
            return "a chunk is twice in the install list";
        seen[i] = 1;
        const CTrnChunk* chunk = chunks.m_grid[i];
        if (!chunk || !chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL))
            return "an install-list chunk is not awaiting install";
    }
    for (uint32_t i = 0; i < cells; ++i) {
        const CTrnChunk* chunk = chunks.m_grid[i];
        if (!chunk)
            continue;
        if (chunk->FlagTest(CHUNK_FLAG_AWAITING_INSTALL) && !seen[i])
            return "a chunk awaiting install is missing from the install list";
        // Cell numbers run row by row: in a grid 32 wide, cell 70 is x = 6, y = 2. An empty window
        // skips this test.
        if (!MathRectIsEmpty(update.m_window) &&
            !trnupdate::Contains(update.m_window, i % chunks.m_gridDims.x, i / chunks.m_gridDims.x))
            return "a chunk lives outside the window";
        for (unsigned d = 0; d < DIRECTIONS; ++d) {
            const CTrnChunk* n = chunk->m_neighbors[d];
            // Directions come in opposite pairs, left 0 with right 1 and up 2 with down 3, so
            // flipping the lowest bit gives the way back.
            if (n && n->m_neighbors[d ^ 1] != chunk)
                return "a neighbour link is one-sided";
        }
    }
    return nullptr;
}
