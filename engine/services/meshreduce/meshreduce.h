// Mesh adjacency and mesh reduction.
//
// MeshBuildAdjacency finds, for every triangle edge, the triangle across it
// twice over: through the same vertex indices (exact) and through vertices
// at the same position within a tolerance (welded), and lists the groups of
// vertices that weld together. Model meshes split a vertex wherever its
// texture coordinates or normal change, so the welded view is the surface
// and the exact view is the vertex buffer.
//
// MeshReduceToCost and MeshReduce make coarser index lists over the same
// vertex buffer by quadric-error edge collapse, with a texture-space error
// term, penalty planes along open borders and texture seams, and welded
// copies of a vertex collapsed together. Vertices are never moved or
// created, only merged onto one another; locked vertices never go.
//
// Everything runs on the caller's thread with no global state; callers pass
// vertex and index counts they have checked, and every record array is
// sized from them before the work starts.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct MeshAdjacency {
    // Per index 3t + k (edge k of triangle t: corners 0->1, 1->2, 2->0): the
    // triangle holding the reversed edge, or -1.
    CArray<int32_t> exact;   // same two vertex indices
    CArray<int32_t> welded;  // same two weld groups
    // Records of {n >= 2, n vertex indices}, most recently welded first.
    CArray<uint16_t> groups;
};

// Fills result (the adjacency arrays are sized to indexCount, the group list
// is appended to). The position is the first three floats of each vertex.
// Returns 1 when some directed welded edge occurs in more than one triangle
// (a non-manifold or inconsistently wound mesh), else 0.
int MeshBuildAdjacency(unsigned vertexSize, unsigned vertexCount, const void* vertices,
                       unsigned indexCount, const uint16_t* indices, float weldTolerance,
                       MeshAdjacency* result);

// The mesh and its adjacency as the reducer reads them. vertexFormat is a
// GR_FVF code (its stride is the vertex size; texture set 0, when present,
// drives the texture terms); adjacency comes from MeshBuildAdjacency over the
// same vertices and indices.
struct MeshReduceInput {
    uint32_t vertexFormat;
    unsigned vertexCount;
    const void* vertices;
    unsigned indexCount;
    const uint16_t* indices;
    unsigned lockedCount;
    const uint16_t* locked;
    const MeshAdjacency* adjacency;
    float borderWeight;  // penalty scale along open borders
    float seamWeight;    // penalty scale along texture seams
};

// Collapses while the cheapest collapse costs less than costLimit; appends
// the remaining triangles to output in input order.
void MeshReduceToCost(const MeshReduceInput& input, float costLimit, CArray<uint16_t>* output);
// The same for count limits at once, outputs[i] receiving what
// MeshReduceToCost gives for costLimits[i]: one run serves them all, so
// each level after the first costs only its own further collapses.
void MeshReduceToCosts(const MeshReduceInput& input, unsigned count, const float* costLimits,
                       CArray<uint16_t>* outputs);
// Performs at most (triangles - targetTriangles) / 2 collapse steps;
// targetTriangles is not above the triangle count.
void MeshReduce(const MeshReduceInput& input, unsigned targetTriangles, CArray<uint16_t>* output);
