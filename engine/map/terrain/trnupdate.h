// The terrain follows the camera: each frame the world map hands TrnUpdate
// the camera position. The update state keeps a square window of live
// chunks around the camera's chunk (view radius x the view factor, at most
// 12, clipped to the grid), creates and queues the chunks that enter it,
// releases those that leave, starts a new batch key at each half-chunk
// crossing and asks for a rescan of the levels of detail. TrnRender
// collects the models of the window's visible built chunks.
//
// Rectangles here are in chunks, half-open, inside the chunk grid.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;

enum : uint32_t {
    TRN_QUEUE_REFRESH = 0x1,  // recompute the error and peak fields / rebuild full detail
    TRN_QUEUE_RELIGHT = 0x2,
};

void TrnUpdate(CTerrain* terrain, const CVector3& camera, const CVector3& second, int run);
void TrnRender(CTerrain* terrain, unsigned pass, CArray<HHandle>* models);
void TrnUpdateCamera(CTerrain* terrain, const CVector3& camera, const CVector3& second, int run);
void TrnUpdateWindow(CTerrain* terrain, int32_t cx, int32_t cy);
void TrnQueueRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options);
void TrnRequeueRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options);
void TrnRefreshRect(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options);
void TrnRequeueRectNewKey(CTerrain* terrain, const TrnSampleRect& rect, uint32_t options);
void TrnReleaseRect(CTerrain* terrain, const TrnSampleRect& rect);
void TrnRescanWindow(CTerrain* terrain, const CVector3& camera);
void TrnLinkNeighbors(CTerrain* terrain, const TrnDims& chunkDims, const TrnDims& coord);
void TrnCollectModels(CTerrain* terrain, unsigned pass, CArray<HHandle>* models);

// The window radius in chunks: view radius x the view factor, at most 12.
uint32_t TrnWindowRadius(const CTerrain* terrain);

// Our own consistency check of the queues, the chunk flags and the update
// state's lists; the first broken rule, or null when all hold.
const char* TrnCheckInvariants(const CTerrain* terrain);
