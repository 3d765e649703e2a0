// The build and decimate steps of the terrain's task queues.
//
// A chunk's build runs in two phases: phase 0 places a new chunk (its
// coordinate, neighbours, corner heights and distance class) and makes its
// vertices, phase 1 refreshes its per-box error and peak fields when asked
// and makes its vertex geoset, which waits as the chunk's pending geoset
// until the batch is installed. A reduced chunk's vertices are staged in
// the update state (one chunk at a time, skipped for the chunk already
// staged); a full-detail chunk's 4096 vertices go to a block of their own
// that its geoset takes over.
//
// Box fields. For boxes 0..340, the error byte says how far the box's
// samples lie off its two corner triangles (4 sqrt(sum of squared
// distances) / (n + 1)^2, at most 255); the peak is the vertex of the
// box's highest ground (the smallest z; the first wins ties).
//
// The decimate task carries a batch's chunks through three phases: the
// triangulation list (each chunk's triangle trees), the stitch list (splits
// delivered across chunk edges) and the modelling list (index lists). Each
// phase keeps a cursor and stops on the first entry the budget cannot pay.
#pragma once

#include "engine/map/terrain/terrain.h"

// Build phases of the task at the build queue's head: 1 when done, 0 when
// the units do not reach (nothing done).
int TrnBuildChunkPhase0(CTerrain* terrain, ITerrain::BuildTask* task, int* units);
int TrnBuildChunkPhase1(CTerrain* terrain, ITerrain::BuildTask* task, int* units);
// One decimate step of the decimate queue's head; task->phase becomes 3
// when the last phase is done. 0 when the units ran out.
int TrnDecimateStep(CTerrain* terrain, ITerrain::DecimateTask* task, int* units);

void TrnBuildStagingVertices(CTerrain* terrain, const TrnDims& coord);
void TrnBuildFullDetailVertices(CTerrain* terrain, const TrnDims& coord);
// The normal of sample (x, y), not normalised; a neighbour past the map's
// samples is the sample itself.
CVector3 TrnSampleNormal(const CTerrain* terrain, uint32_t x, uint32_t y);
void TrnBuildErrorField(CTerrain* terrain, const TrnDims& coord);
void TrnBuildPeakField(CTerrain* terrain, const TrnDims& coord);
// The peaks of boxes 0..340 (vertex numbers), the u16 half of the peak block.
uint16_t* TrnChunkPeaks(CTrnChunk* chunk);
// A finished built chunk joins the batch installed together (once).
void TrnChunkAwaitInstall(CTerrain* terrain, CTrnChunk* chunk);
