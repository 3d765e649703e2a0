// Sun intensity of the terrain's samples, and the shadow step of texturing.
//
// A sample's intensity 0..255 comes from the sun alone: the normal N of
// its neighbourhood (the normalised sum of the four face normals around it,
// a missing neighbour taking the sample's own height) against the light
// direction L = (cos e, 0, sin e): d = N.x L.x + N.z L.z clamped to 0..1,
// intensity round(255 (1 - (1 - d)^4)). The bloat computes every sample
// once from the heights; relighting recomputes a chunk's samples in the
// grid, and a sample on a chunk edge gets the same value from both chunks.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;
struct CTrnTexMgr;
namespace ITerrain {
struct TextureTask;
}

struct TrnNeighborFlags {
    bool left, top, right, bottom;
};

// P0 north (0, -96, hN), P1 west (-96, 0, hW), P2 the sample (0, 0, hC),
// P3 east (96, 0, hE), P4 south (0, 96, hS).
uint8_t TrnIntensityOfSample(const CVector3 p[5], const float lightDir[3]);
void TrnIntensityArray(const TrnDims& dims, const float lightDir[3], const float* heights, uint8_t* out);
void TrnIntensityFromBlocks(const TrnDims& dims, const float lightDir[3], const float* blockHeights,
                            CArray<uint8_t>* out);
void TrnRelight(CTerrain* terrain, const TrnSampleRect& rect);
// Texture phase 1: decodes the chunk's shadow bitmap into tex.m_shadowBitmap
// (a damaged one leaves the chunk unshadowed). 0 when units do not cover it.
int TrnShadowStep(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
