// A triangulated chunk's index list and its install.
//
// Modelling lists the drawn triangles of every leaf box (a node is drawn
// when it exists and its children do not), leaf boxes in drawing order,
// as 16-bit indices into the chunk's vertex geoset, whose coarse vertices
// come first: a decimated chunk draws a short prefix of its vertices. A
// full-detail chunk's geoset carries its own quad indices.
#pragma once

#include <cstdint>

struct CTerrain;
struct CTrnChunk;

// Appends the drawn triangles of leaf box b; returns the new cursor.
uint16_t* TrnBoxEmitTriangles(const CTrnChunk* chunk, unsigned box, uint16_t* cursor);
void TrnChunkBuildIndexList(CTerrain* terrain, CTrnChunk* chunk);
// Swaps the chunk's pending geoset, material and index list into its
// render model; a model is built anew only from an agreeing pair (both
// full-detail or both reduced), which a mixed pair waits for.
void TrnChunkInstall(CTerrain* terrain, CTrnChunk* chunk);
// The material of a chunk without its tiles or blend: one layer of a 4 x 4
// texture of a solid colour by the chunk's texture level, of the chunk's
// detail kind.
int TrnChunkSolidMaterial(CTerrain* terrain, CTrnChunk* chunk, int* units);
// The edge overlay of the terrain's debug switch: ridges along the chunk's
// upper and left edges (and the middles of the second and second-to-last
// rows and columns); made on demand, dropped when the switch is off.
void TrnChunkUpdateDebugModel(CTrnChunk* chunk, CTerrain* terrain);
void TrnToggleDebugOverlay(CTerrain* terrain);
