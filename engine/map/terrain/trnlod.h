// A chunk's level of detail: its distance class and its split boxes.
//
// The classifier puts a chunk into level 0 to 3 by the horizontal distance
// of the camera from its square, divided by the module's LOD scale; level
// 0 (within about half a chunk, or a whole one at texture quality 2 and
// above) is drawn fully split, at quality 2 and above from full-detail
// vertices of its own. Predecimate chooses the boxes of the other chunks:
// a box splits when the camera metric at its corner asks for finer boxes
// and its children's errors do not let it stay coarse, or when its own
// error exceeds 40. A changed choice queues the chunk for triangulation,
// and its neighbours when boxes along their shared edge changed.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

struct CTerrain;
struct CTrnChunk;

// Scale at least 0.1; a terrain given is classified again at its next update.
void TrnSetLodScale(CTerrain* terrain, float scale);
float TrnGetInverseLodScale();
// Level and detail flags for the camera; 0 nothing, 1 rebuild, 2 re-texture.
unsigned TrnChunkClassify(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera);
float TrnLodMetric(const CVector3& camera, const CVector3& point);
// Chooses m_boxes for the camera (the chunk not at full split); returns
// whether the choice differs from m_prevBoxes and the edge mask of the
// directions whose boundary boxes changed.
bool TrnChunkSelectBoxes(CTrnChunk* chunk, const CVector3& camera, unsigned* edgeMask);
void TrnChunkPredecimate(CTerrain* terrain, CTrnChunk* chunk, const CVector3& camera);
// Back to scale 1 (tests).
void TrnLodReset();
