// Vertex codes and the conversion between them.
//
// A vertex code is a set of the GR_FVF bits below. Each set bit adds one
// element; elements lie in ascending bit order, packed without padding,
// so the code alone fixes the layout and the size of a vertex. Only bits 0
// to 15 carry meaning (bits 16 to 31 change neither size nor offsets), bit
// 0x80 adds nothing, and texture coordinate sets are always the first n.
//
// ConvertFvf rewrites a run of vertices from one code into another,
// optionally moving positions and directions through transforms (record 0
// for all vertices, or for a grouped source the record named by the low
// byte of each vertex's group word). The general element loop defines the
// result; the registered fast paths produce the same bytes for their
// triples, one pass over the run with the offsets built in.
#pragma once

#include <cstdint>

#include "base/rtl/hash.h"
#include "base/rtl/math.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grmatrix.h"

// The GR_FVF bits and texture-set helpers are the driver interface's
// (engine/gr/grddi.h), which back ends read too. Element sizes: position,
// normal, tangent and bitangent 3 floats; group word and diffuse ARGB 32
// bits; the packed tangent frame its words; each texture set u, v floats.

// The stride of a vertex, from the code's tables.
uint32_t GrFvfGetVertexSize(uint32_t code);
// The same by formula: 12 per position, normal, tangent, bitangent and
// tangent frame, 4 per group and diffuse, 8 per texture set up to the
// highest. Geosets and dynasets size their vertices so.
constexpr uint32_t GrFvfComputeVertexSize(uint32_t code) {
    uint32_t size = 8 * GR_FVF_TEXCOORD_COUNT(code);
    for (uint32_t bit : {GR_FVF_POSITION, GR_FVF_NORMAL, GR_FVF_TANGENT, GR_FVF_BITANGENT,
                         GR_FVF_TANGENT_FRAME})
        size += (code & bit) ? 12 : 0;
    for (uint32_t bit : {GR_FVF_GROUP, GR_FVF_DIFFUSE})
        size += (code & bit) ? 4 : 0;
    return size;
}
// The byte offset of element bit (one of bits 0 to 6) in a vertex of code,
// and that of texture coordinate set texCoord.
uint32_t GrFvfGetOffset(uint32_t code, uint32_t bit);
uint32_t GrFvfGetTexCoordOffset(uint32_t code, unsigned texCoord);

// POSITION | TEXCOORDS(texCount), NORMAL when withNormals, GROUP when
// groupCount > 1; size is its vertex size.
void GrFvfMake(int withNormals, unsigned texCount, unsigned groupCount, uint32_t* code,
               uint32_t* size);

// A vector of components in [-1, 1] as a word: x in bits 16-23, y in 8-15,
// z in 0-7 (-1 gives 0, 0 gives 0x80, 1 gives 0xFF).
uint32_t GrFvfPackVector(const CVector3& v);

// A registered conversion routine for one (dest, source, transform) triple.
struct GrFvfPathKey {
    uint32_t destFvf, sourceFvf, transform;
    uint32_t GetHash() const { return (sourceFvf * 2) ^ (destFvf >> 4) ^ transform ^ destFvf; }
    bool operator==(const GrFvfPathKey& other) const {
        return destFvf == other.destFvf && sourceFvf == other.sourceFvf &&
               transform == other.transform;
    }
};

class CIGrFvfFastPath : public GrFvfPathKey {
public:
    // Registers the path; a grouped source into an ungrouped destination
    // must transform.
    CIGrFvfFastPath(uint32_t destFvf, uint32_t sourceFvf, uint32_t transform);
    virtual ~CIGrFvfFastPath() = default;
    virtual void Convert(uint8_t* dest, uint8_t* destTerm, const uint8_t* source, unsigned count,
                         const GrMatrix* transforms) const = 0;

    CHashLink m_link;
};

// Registers the 44 fast paths (once; the engine start-up list calls it).
void GrFvfStartup();
// The registered path of a triple, or null.
const CIGrFvfFastPath* GrFvfFindFastPath(uint32_t destFvf, uint32_t sourceFvf,
                                         uint32_t transform);
// The registered paths in registration order.
unsigned GrFvfGetFastPathCount();
const CIGrFvfFastPath* GrFvfGetFastPath(unsigned index);

// Writes count vertices of source (code sourceFvf) as destFvf from vertex
// destStart of dest on. transform forces the transforms; a grouped source
// into an ungrouped destination transforms anyway.
void ConvertFvf(void* dest, unsigned destStart, uint32_t destFvf, const void* source,
                uint32_t sourceFvf, unsigned count, const GrMatrix* transforms, int transform);
// The general element loop alone (what every fast path must equal).
void ConvertFvfGeneral(void* dest, unsigned destStart, uint32_t destFvf, const void* source,
                       uint32_t sourceFvf, unsigned count, const GrMatrix* transforms,
                       int transform);

// Applies the 2-D part of matrix to texture set texCoord of count vertices
// from vertex start on.
void GrFvfTransformTexCoords(void* buffer, unsigned start, uint32_t code, unsigned texCoord,
                             unsigned count, const GrMatrix& matrix);

// Driver callbacks 14 and 15. transforms are GrMatrix records.
void DdiVertexPlaneDistances(float* values, const void* vertices, uint32_t fvf, uint32_t count,
                             const float* planes);
void DdiVertexConvert(void* dest, uint32_t destFvf, const void* source, uint32_t sourceFvf,
                      uint32_t count, const float* transforms);
