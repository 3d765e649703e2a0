// Model vertex flag words and the interleaving of geoset streams.

#include "engine/model/mdlfvf.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grfvf.h"

namespace mdlfvf {

// The offset of an attribute: the size of the graphics bits below it.
uint32_t OffsetBelow(uint32_t grFvf, uint32_t bit) { return GrFvfGetVertexSize(grFvf & (bit - 1)); }

// Scatters one tightly packed stream into the interleaved buffer: vertex k's values start at
// source[k * floats] and go to byte k * stride + offset. An attribute has to end inside the
// stride, or its copy would spill into the next vertex and, on the last one, past the buffer.
void CopyStream(uint8_t* dest, unsigned stride, unsigned count, unsigned offset,
                const float* source, unsigned floats) {
    const unsigned bytes = floats * sizeof(float);
    ASSERT_TEXT(offset + bytes <= stride, "destOffset + sourceSize <= destStride");
    // A null stream passes only when there are no vertices to copy.
    ASSERT(source || !count);
    for (unsigned k = 0; k < count; ++k)
        std::memcpy(dest + size_t(k) * stride + offset, source + size_t(k) * floats, bytes);
}

}  // namespace mdlfvf

uint32_t ModelFvfMake(uint32_t flags, unsigned texCoordSets, unsigned groupCount,
                      uint32_t* stride) {
    ASSERT(texCoordSets <= GR_FVF_TEXCOORD_SETS);
    // Each set takes one bit from 0x10 up, so two sets give 0x30, and 0x31 with the position bit.
    // A ninth set would land on the tangent bit 0x1000, hence the limit above.
    uint32_t model = ((1u << texCoordSets) - 1) << 4 | 0x1;
    if (flags & MODEL_FVF_NORMALS)
        model |= 0x4;
    if (flags & MODEL_FVF_TANGENTS)
        model |= 0x1000;
    if (flags & MODEL_FVF_BITANGENTS)
        model |= 0x2000;
    if ((flags & MODEL_FVF_GROUPS) || groupCount > 1)
        model |= 0x2;
    // The size is computed from a graphics word, whose bits sit elsewhere, so the model word is
    // converted first.
    if (stride)
        *stride = GrFvfGetVertexSize(MdlVertexFlagsToGraphics(model));
    return model;
}

void ModelFvfInterleave(void* dest, uint32_t grFvf, unsigned stride, unsigned vertexCount,
                        const ModelFvfStreams& streams) {
    using namespace mdlfvf;
    ASSERT(dest || !vertexCount);
    auto* out = static_cast<uint8_t*>(dest);
    if (grFvf & GR_FVF_POSITION)
        CopyStream(out, stride, vertexCount, 0, streams.positions, 3);
    if (grFvf & GR_FVF_NORMAL)
        CopyStream(out, stride, vertexCount, OffsetBelow(grFvf, GR_FVF_NORMAL), streams.normals, 3);
    // Texture sets follow everything the low byte describes, two floats each. The loop ends at the
    // first clear bit, so sets have to be numbered without gaps.
    const uint32_t setBase = GrFvfGetVertexSize(grFvf & 0xFF);
    for (unsigned i = 0; i < GR_FVF_TEXCOORD_SETS && (grFvf & (GR_FVF_TEXCOORD0 << i)); ++i)
        CopyStream(out, stride, vertexCount, setBase + 8 * i, streams.texCoords[i], 2);
    if (grFvf & GR_FVF_TANGENT)
        CopyStream(out, stride, vertexCount, OffsetBelow(grFvf, GR_FVF_TANGENT), streams.tangents,
                   3);
    if (grFvf & GR_FVF_BITANGENT)
        CopyStream(out, stride, vertexCount, OffsetBelow(grFvf, GR_FVF_BITANGENT),
                   streams.bitangents, 3);
    if (grFvf & GR_FVF_GROUP) {
        const uint32_t offset = OffsetBelow(grFvf, GR_FVF_GROUP);
        ASSERT(offset + 4 <= stride);
        unsigned index = 0;
        // The run's index is the group, so an empty run still uses one up: runs {2, 0, 1} give
        // groups 0, 0, 2.
        for (unsigned r = 0; r < streams.groupRunCount && index < vertexCount; ++r) {
            for (uint32_t k = 0; k < streams.groupRuns[r] && index < vertexCount; ++k, ++index) {
                ASSERT_TEXT(index < vertexCount, "index < vertexCount");
                const uint32_t group = r;
                std::memcpy(out + size_t(index) * stride + offset, &group, 4);
            }
        }
        // Vertices no run reaches take the first group rather than garbage.
        for (const uint32_t zero = 0; index < vertexCount; ++index)
            std::memcpy(out + size_t(index) * stride + offset, &zero, 4);
    }
}

bool ModelFvfTexCoordsMatch(uint32_t grFvf, unsigned stride, const void* a, const void* b) {
    ASSERT_TEXT(GR_FVF_TEXCOORDS(8) & grFvf, "GR_FVF_TEXCOORDS(8) & grFvf");
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    // Texture sets come last in the vertex, so the walk runs from the first one to the end of the
    // stride.
    for (unsigned offset = GrFvfGetTexCoordOffset(grFvf, 0); offset + 8 <= stride; offset += 8) {
        float ua[2], ub[2];
        std::memcpy(ua, pa + offset, 8);
        std::memcpy(ub, pb + offset, 8);
        // Negated so that a NaN difference counts as a mismatch.
        if (!(std::fabs(ua[0] - ub[0]) <= 1.0f / 256) || !(std::fabs(ua[1] - ub[1]) <= 1.0f / 256))
            return false;
    }
    return true;
}
