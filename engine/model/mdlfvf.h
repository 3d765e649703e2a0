// Model vertex formats.
//
// A geoset in a model file keeps its vertex attributes as separate streams
// described by a model vertex flag word; the graphics core draws interleaved
// vertices described by a GR_FVF word. The model word's bits: 0x1 position,
// 0x2 group, 0x4 normal, 0x8 carried over, 0x10 << i texture set i, 0x1000
// tangent, 0x2000 bitangent. Everything here is stateless.
#pragma once

#include <cstdint>

// The GR_FVF word of a model vertex flag word.
constexpr uint32_t MdlVertexFlagsToGraphics(uint32_t model) {
    return ((model & 0xFF0) << 4) | ((model >> 8) & 0x30) | (model & 0xF);
}

enum : uint32_t {
    MODEL_FVF_NORMALS = 0x1,
    MODEL_FVF_TANGENTS = 0x2,
    MODEL_FVF_BITANGENTS = 0x4,
    MODEL_FVF_GROUPS = 0x8,  // a group word even with a single group
};

// The model vertex flag word for what a geoset carries (MODEL_FVF_* flags,
// texCoordSets 0..8 sets, groupCount groups), and the stride of its
// graphics vertices.
uint32_t ModelFvfMake(uint32_t flags, unsigned texCoordSets, unsigned groupCount,
                      uint32_t* stride);

// The separate streams of a geoset; absent ones are null. texCoords[i] is
// set i (two floats a vertex); groupRuns[r] vertices in a row take group r.
struct ModelFvfStreams {
    const float* positions = nullptr;
    const float* normals = nullptr;
    const float* tangents = nullptr;
    const float* bitangents = nullptr;
    const float* texCoords[8] = {};
    const uint32_t* groupRuns = nullptr;
    unsigned groupRunCount = 0;
};

// Writes vertexCount interleaved vertices of graphics flags grFvf and
// stride bytes each to dest. A group run longer than the vertices left is
// cut at the end; vertices after the last run get group 0.
void ModelFvfInterleave(void* dest, uint32_t grFvf, unsigned stride, unsigned vertexCount,
                        const ModelFvfStreams& streams);

// Whether every texture coordinate of two vertices of graphics flags grFvf
// (with a texture set) agrees within 1/256.
bool ModelFvfTexCoordsMatch(uint32_t grFvf, unsigned stride, const void* a, const void* b);
