// The cloth decoder: stored cloth records to expanded ones.
//
// A model file stores a cloth as its vertices (position and t texture
// coordinate pairs), triangles, transform references, springs and soft
// locks; its first l vertices are locked to the skeleton. Expanding adds
// what the simulation needs and the file leaves out: a coarser mesh for
// distant drawing (the vertices it drops expressed as barycentric blends of
// its triangles), the constraint edges of both meshes with their rest
// lengths, and the soft-lock weight of every unlocked vertex. A coarse mesh
// that would leave part of the cloth hanging free is dropped. The layouts
// are those of engine/model/mdlformat.h (the expanded record) and
// mdlgen.py (both).
//
// Everything runs on the caller's thread and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

struct MeshAdjacency;

enum : unsigned {
    MDL_CLOTH_STORED_HEAD_BYTES = 31,
    MDL_CLOTH_FLAG_NO_COARSE = 0x2,
    MDL_CLOTH_FLAG_EVERY_REF = 0x40,  // every vertex has a transform reference
};

// Decodes count stored cloth records from data (bytes long, records one
// after another) and appends one expanded record each to out. False when a
// record is malformed (it does not fit the data, a count or index is out
// of range, two vertices of an edge coincide); out then holds a part.
bool ModelClothExpand(unsigned count, const uint8_t* data, size_t bytes, CArray<uint8_t>* out);

// The coarse mesh of a cloth and the full mesh in the vertex order it
// needs: the locked vertices, then those the coarse mesh uses, then the
// transition vertices only the full mesh uses, each as a blend of one
// coarse triangle.
struct ModelClothCoarse {
    CArray<uint8_t> vertices;       // new order
    CArray<uint16_t> indices;       // the full mesh over the new order
    CArray<uint16_t> coarseIndices;
    CArray<uint16_t> remap;         // old vertex -> new vertex
    CArray<float> barycentric;      // three weights per transition vertex
    CArray<uint16_t> barycentricVertIndex;  // three coarse vertices per transition vertex
    unsigned coarseVertexCount = 0;  // 0 when the reduction left no triangle
};

// grFvf is the vertices' GR_FVF word; adjacency is MeshBuildAdjacency's over
// the same mesh. Indices must lie below vertexCount.
void ModelClothBuildCoarse(unsigned vertexCount, unsigned vertexSize, uint32_t grFvf,
                           const void* vertices, unsigned indexCount, const uint16_t* indices,
                           unsigned lockCount, const MeshAdjacency& adjacency,
                           ModelClothCoarse* result);

struct ModelClothEdges {
    CArray<uint16_t> pairs;  // two vertices per edge
    CArray<float> lengths;   // the rest length of each edge
};

// The constraint edges of a mesh: every triangle edge, with bend the edges
// across each pair of exact neighbours, in first-added order; edges
// between two locked vertices are left out. False (edges incomplete) when
// an edge is shorter than 0.001 or not finite.
bool ModelClothBuildEdges(unsigned vertexCount, unsigned vertexSize, const void* vertices,
                          unsigned indexCount, const uint16_t* indices, unsigned lockCount,
                          const MeshAdjacency& adjacency, bool bend, ModelClothEdges* result);

// Whether a mesh hangs from its locked vertices: every locked vertex is
// used, and every edge connects to one. Logs the first unconnected edge.
bool ModelClothValidate(unsigned vertexCount, unsigned indexCount, const uint16_t* indices,
                        unsigned lockCount);

float ModelTriangleArea(const CVector3& p, const CVector3& q, const CVector3& r);
