// Cloth records: decoding, the coarse mesh, constraint edges, validation.

#include "engine/model/mdlcloth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grfvf.h"
#include "engine/model/mdlformat.h"
#include "engine/services/meshreduce/meshreduce.h"

namespace mdlcloth {

// Vertex counts are read from 16 bits, so the highest new index of a decoded record is 0xFFFE and
// this value cannot be mistaken for a real one in remap.
constexpr uint16_t UNSET = 0xFFFF;
// The stored, reordered and coarse meshes all pass this same tolerance to MeshBuildAdjacency, so
// the three adjacencies follow one rule.
constexpr float CLOTH_WELD = 0.1f;

// The position must be the first 12 bytes of a vertex. The copy lets vertices point at an
// unaligned place in a record, and the offset is computed as size_t so it cannot wrap at 32 bits.
// There is no range check, so v must already be valid.
CVector3 PositionOf(const void* vertices, unsigned vertexSize, unsigned v) {
    CVector3 p;
    std::memcpy(&p, static_cast<const uint8_t*>(vertices) + size_t(v) * vertexSize, sizeof p);
    return p;
}

// The smaller index goes in the high half, so both directions of an edge give one key: (5, 2) and
// (2, 5) both become 0x00020005. Both indices must fit in 16 bits or the halves would overlap.
uint32_t SortedPair(unsigned a, unsigned b) {
    return a < b ? (uint32_t(a) << 16 | b) : (uint32_t(b) << 16 | a);
}

// Sorted vertex pairs in the order they were first added.
struct EdgeSet {
    // Maps a key to its position in order, so the two members must grow together. Iterating order
    // rather than the map keeps the output independent of hashing.
    std::unordered_map<uint32_t, unsigned> index;
    std::vector<uint32_t> order;

    // Returns the pair's position whether it is new or old. A caller that must know if it was new
    // compares order.size() before and after, as ModelClothValidate does.
    unsigned Add(unsigned a, unsigned b) {
        const uint32_t key = SortedPair(a, b);
        auto [it, added] = index.try_emplace(key, unsigned(order.size()));
        if (added)
            order.push_back(key);
        return it->second;
    }
};

// The corner of triangle (a, b, c) off its edge (v0, v1).
unsigned CornerOff(const uint16_t* tri, unsigned v0, unsigned v1) {
    // Takes the first corner that is neither v0 nor v1. If all three corners lie on the edge, the
    // result falls back to the first corner.
    for (unsigned k = 0; k < 3; ++k) {
        if (tri[k] != v0 && tri[k] != v1)
            return tri[k];
    }
    return tri[0];
}

// A stored cloth record's head and where its sections lie.
struct StoredCloth {
    uint32_t groupCount, transCount, material;
    uint8_t flags;
    float weight;
    uint8_t rigidness, bend, texSets;
    uint16_t vertexCount;
    uint32_t indexCount;
    uint16_t lockCount;
    uint8_t springCount;
    uint16_t softLockRecords;
    // These point into the buffer given to ParseStored and own nothing, so that buffer must
    // outlive the struct. The data is little-endian and may be unaligned, hence the ByteLoad calls
    // wherever it is read.
    const uint8_t *groups, *transRefs, *vertexRefs, *vertices, *indices, *springs, *softLocks;
    // refCount is one transform reference per vertex when MDL_CLOTH_FLAG_EVERY_REF is set,
    // otherwise one per locked vertex.
    unsigned refCount, vertexSize;
    // The full length of the stored record, which ModelClothExpand adds to its offset to find the
    // next one.
    size_t size;
};

// Parses the record at the front of data; false when it does not fit or
// its counts are out of range.
bool ParseStored(const uint8_t* data, size_t bytes, StoredCloth* s) {
    if (bytes < MDL_CLOTH_STORED_HEAD_BYTES)
        return false;
    // The fields are packed and have to be read in exactly this order and width.
    CByteReader r(data, bytes);
    s->groupCount = r.U32();
    s->transCount = r.U32();
    s->material = r.U32();
    s->flags = r.U8();
    s->weight = r.F32();
    s->rigidness = r.U8();
    s->bend = r.U8();
    s->texSets = r.U8();
    s->vertexCount = r.U16();
    s->indexCount = r.U32();
    s->lockCount = r.U16();
    s->springCount = r.U8();
    s->softLockRecords = r.U16();
    const unsigned n = s->vertexCount, l = s->lockCount;
    // Locked vertices are the first l of the n, so l may equal n but not exceed it. An empty mesh
    // or a partial triangle is refused here, so later code can divide the index count by 3.
    if (s->texSets > GR_FVF_TEXCOORD_SETS || !n || l > n || !s->indexCount ||
        s->indexCount % 3 || s->rigidness < 1 || s->rigidness > 31)
        return false;
    // 12 bytes of position plus 8 for each texture coordinate set: two sets give 28 bytes.
    s->vertexSize = 12 + 8 * s->texSets;
    s->refCount = (s->flags & MDL_CLOTH_FLAG_EVERY_REF) ? n : l;
    // Sizes in 64 bits: the counts come from the file.
    const uint64_t size = MDL_CLOTH_STORED_HEAD_BYTES +
                          4 * (uint64_t(s->groupCount) + s->transCount + s->refCount) +
                          uint64_t(n) * s->vertexSize + 2 * uint64_t(s->indexCount) +
                          uint64_t(MDL_CLOTH_SPRING_BYTES) * s->springCount +
                          3 * uint64_t(s->softLockRecords);
    // This comes before the Take calls and the loops below, which trust the counts to stay inside
    // data.
    if (size > bytes)
        return false;
    s->size = size_t(size);
    s->groups = r.Take(4 * size_t(s->groupCount));
    s->transRefs = r.Take(4 * size_t(s->transCount));
    s->vertexRefs = r.Take(4 * size_t(s->refCount));
    s->vertices = r.Take(size_t(n) * s->vertexSize);
    s->indices = r.Take(2 * size_t(s->indexCount));
    s->springs = r.Take(size_t(MDL_CLOTH_SPRING_BYTES) * s->springCount);
    s->softLocks = r.Take(3 * size_t(s->softLockRecords));
    if (r.Error())
        return false;
    // The groups' transform counts add up to at most the references.
    uint64_t groupSum = 0;
    // The sum is held in 64 bits so that large group counts cannot wrap round to a small total and
    // pass.
    for (uint32_t g = 0; g < s->groupCount; ++g)
        groupSum += ByteLoadLe32(s->groups + 4 * g);
    if (groupSum > s->transCount)
        return false;
    // Index checks have to precede the edge loop further down, which reads positions through these
    // indices.
    for (uint32_t i = 0; i < s->indexCount; ++i) {
        if (ByteLoadLe16(s->indices + 2 * i) >= n)
            return false;
    }
    for (unsigned i = 0; i < s->springCount; ++i) {
        const uint8_t* spring = s->springs + MDL_CLOTH_SPRING_BYTES * i;
        // A spring starts with two 32-bit vertex indices.
        if (ByteLoadLe32(spring) >= n || ByteLoadLe32(spring + 4) >= n)
            return false;
    }
    // Soft locks name unlocked vertices; a locked one has no weight entry.
    for (unsigned i = 0; i < s->softLockRecords; ++i) {
        // A soft lock record is three bytes: a 16-bit vertex index and an 8-bit weight. The lower
        // bound also matters to ExpandOne, which subtracts the lock count from the vertex's new
        // index.
        const unsigned v = ByteLoadLe16(s->softLocks + 3 * i);
        if (v < l || v >= n)
            return false;
    }
    for (unsigned v = 0; v < n; ++v) {
        const CVector3 p = PositionOf(s->vertices, s->vertexSize, v);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    }
    // A triangle edge is a constraint with a rest length: its two ends may
    // not coincide (nor may the reducer see a triangle without a plane).
    for (uint32_t i = 0; i < s->indexCount; ++i) {
        const unsigned a = ByteLoadLe16(s->indices + 2 * i);
        // Picks the next corner within the same triangle, wrapping at the end: i = 4 pairs with 3
        // + 2 = 5, and i = 5 pairs with 3 + 0 = 3.
        const unsigned b = ByteLoadLe16(s->indices + 2 * (i / 3 * 3 + (i + 1) % 3));
        const CVector3 d =
            PositionOf(s->vertices, s->vertexSize, a) - PositionOf(s->vertices, s->vertexSize, b);
        // 1e-6 is the square of the 1e-3 minimum length in ModelClothBuildEdges. Writing the test
        // as a negated comparison makes a NaN fail as well.
        if (!(MathMagnitudeSq(d) > 1e-6f))
            return false;
    }
    return true;
}

// One expanded record, from the parsed stored one.
bool ExpandOne(const StoredCloth& s, CArray<uint8_t>* out) {
    const unsigned n = s.vertexCount, l = s.lockCount, vs = s.vertexSize;
    const uint32_t grFvf = GR_FVF_POSITION | GR_FVF_TEXCOORDS(s.texSets);
    uint8_t flags = s.flags;
    // With all vertices locked, none is left to move, so no coarse mesh is attempted.
    if (n == l)
        flags |= MDL_CLOTH_FLAG_NO_COARSE;

    // Later steps need aligned native 16-bit indices, which the raw record bytes do not promise.
    CArray<uint16_t> storedIndices;
    storedIndices.SetCount(s.indexCount);
    for (uint32_t i = 0; i < s.indexCount; ++i)
        storedIndices[i] = ByteLoadLe16(s.indices + 2 * i);

    // This adjacency uses the stored numbering, which is what the reducer works in. After the
    // reordering a second one is built from the new indices for the edge pass.
    MeshAdjacency adjacency;
    MeshBuildAdjacency(vs, n, s.vertices, s.indexCount, storedIndices.Ptr(), CLOTH_WELD,
                       &adjacency);

    // The vertices, the full mesh and the transform references in their
    // final order; remap takes a stored vertex to its new index.
    ModelClothCoarse coarse;
    const bool buildCoarse = !(flags & MDL_CLOTH_FLAG_NO_COARSE);
    if (buildCoarse) {
        ModelClothBuildCoarse(n, vs, grFvf, s.vertices, s.indexCount, storedIndices.Ptr(), l,
                              adjacency, &coarse);
    } else {
        // Without a coarse mesh the order is unchanged, but remap is still filled with the
        // identity so that the code below needs no separate path.
        coarse.vertices.Append(s.vertices, n * vs);
        coarse.indices = storedIndices;
        coarse.remap.SetCount(n);
        for (unsigned v = 0; v < n; ++v)
            coarse.remap[v] = uint16_t(v);
    }
    // Locked vertices keep their indices, so when there are only l references each lands in its
    // own slot. With n references, remap is a permutation and fills each slot once.
    CArray<uint32_t> vertexRefs;
    vertexRefs.SetCount(s.refCount);
    for (unsigned m = 0; m < s.refCount; ++m)
        vertexRefs[coarse.remap[m]] = ByteLoadLe32(s.vertexRefs + 4 * m);
    // Any soft lock record at all yields a weight for each unlocked vertex, and those without a
    // record stay at 0. With l = 4, a record whose vertex moves to index 7 with byte 51 sets entry
    // 3 to 51 / 255 = 0.2. If a vertex is listed twice, the later record wins.
    const unsigned softLockCount = s.softLockRecords ? n - l : 0;
    CArray<float> softLocks;
    softLocks.SetCount(softLockCount);
    for (float& w : softLocks)
        w = 0;
    for (unsigned i = 0; i < s.softLockRecords; ++i) {
        const uint8_t* rec = s.softLocks + 3 * i;
        softLocks[coarse.remap[ByteLoadLe16(rec)] - l] = rec[2] / 255.0f;
    }

    MeshAdjacency fullAdjacency;
    MeshBuildAdjacency(vs, n, coarse.vertices.Ptr(), s.indexCount, coarse.indices.Ptr(),
                       CLOTH_WELD, &fullAdjacency);
    ModelClothEdges edges0, edges1;
    // A failure on the full mesh rejects the whole record, unlike the coarse mesh below, which is
    // optional.
    if (!ModelClothBuildEdges(n, vs, coarse.vertices.Ptr(), s.indexCount, coarse.indices.Ptr(),
                              l, fullAdjacency, s.bend != 0, &edges0))
        return false;

    bool keepCoarse = buildCoarse && coarse.coarseIndices.Count() != 0;
    if (keepCoarse) {
        // Coarse vertices are a prefix of the reordered array, so the same vertex buffer serves
        // both meshes and only the count differs.
        const unsigned c = coarse.coarseVertexCount;
        MeshAdjacency coarseAdjacency;
        MeshBuildAdjacency(vs, c, coarse.vertices.Ptr(), coarse.coarseIndices.Count(),
                           coarse.coarseIndices.Ptr(), CLOTH_WELD, &coarseAdjacency);
        // A coarse edge too short to hold a rest length costs the coarse
        // mesh, not the cloth.
        keepCoarse = ModelClothBuildEdges(c, vs, coarse.vertices.Ptr(),
                                          coarse.coarseIndices.Count(),
                                          coarse.coarseIndices.Ptr(), l, coarseAdjacency,
                                          s.bend != 0, &edges1) &&
                     ModelClothValidate(c, coarse.coarseIndices.Count(),
                                        coarse.coarseIndices.Ptr(), l);
    }
    // ModelClothBuildEdges may have added some edges before it failed, so the lists must be
    // emptied along with the rest to match the zero counts in the head. The new vertex order
    // stays, since the full mesh, references and springs already use it.
    if (!keepCoarse) {
        flags |= MDL_CLOTH_FLAG_NO_COARSE;
        edges1.pairs.Clear();
        edges1.lengths.Clear();
        coarse.coarseIndices.Clear();
        coarse.barycentric.Clear();
        coarse.barycentricVertIndex.Clear();
    }
    const unsigned coarseVertices = keepCoarse ? coarse.coarseVertexCount : 0;
    // Transition vertices are those beyond the coarse prefix: with n = 100 and 40 coarse vertices
    // there are 60, each needing three weights and three indices.
    const unsigned transitions = keepCoarse ? n - coarseVertices : 0;
    ASSERT_TEXT(coarse.barycentric.Count() == 3 * transitions,
                "barycentric.Count() == transitionCount");
    ASSERT_TEXT(coarse.barycentricVertIndex.Count() == transitions * 3,
                "barycentricVertIndex.Count() == transitionCount * 3");
    ASSERT_TEXT(coarse.indices.Count() == s.indexCount,
                "pCloth->indexCount == indexBuffer0.Count()");
    ASSERT_TEXT(vs * n == coarse.vertices.Bytes(),
                "vertexSize * pCloth->vertexCount == vertexBuffer.Bytes()");
    // The expanded head counts edges in 16 bits.
    const unsigned e0 = edges0.lengths.Count(), e1 = edges1.lengths.Count();
    if (e0 > 0xFFFF || e1 > 0xFFFF)
        return false;

    const unsigned j = coarse.coarseIndices.Count();
    // Must agree with the writes below byte for byte. An edge takes 8 bytes, two 16-bit indices
    // and a float length; a transition vertex takes 18, three floats and three 16-bit indices.
    const size_t size = MDL_CLOTH_HEAD_BYTES +
                        4 * (size_t(s.groupCount) + s.transCount + s.refCount) + size_t(n) * vs +
                        2 * size_t(s.indexCount) + MDL_CLOTH_SPRING_BYTES * size_t(s.springCount) +
                        4 * size_t(softLockCount) + 8 * size_t(e0) + 8 * size_t(e1) +
                        2 * size_t(j) + 18 * size_t(transitions);
    // The record is appended after those already expanded, and the total must fit the array's
    // 32-bit count.
    const size_t at = out->Count();
    if (at + size > 0xFFFFFFFFu)
        return false;
    out->SetCount(unsigned(at + size));
    CByteWriter w(out->Ptr() + at, size);
    w.U32(s.groupCount);
    w.U32(s.transCount);
    w.U32(s.material);
    // The local flags are written, not the stored ones, because MDL_CLOTH_FLAG_NO_COARSE may have
    // been added above.
    w.U8(flags);
    w.F32(s.weight);
    w.U8(s.rigidness);
    w.U8(s.bend);
    w.U8(s.texSets);
    w.U16(uint16_t(n));
    w.U32(s.indexCount);
    // The lock and spring counts are widened to 32 bits here, so this head does not match the
    // stored layout.
    w.U32(l);
    w.U32(s.springCount);
    w.U16(uint16_t(softLockCount));
    w.U16(uint16_t(e0));
    w.U16(uint16_t(e1));
    w.U16(uint16_t(coarseVertices));
    w.U32(j);
    w.Write(s.groups, 4 * size_t(s.groupCount));
    w.Write(s.transRefs, 4 * size_t(s.transCount));
    for (uint32_t ref : vertexRefs)
        w.U32(ref);
    w.Write(coarse.vertices.Ptr(), coarse.vertices.Bytes());
    for (uint16_t index : coarse.indices)
        w.U16(index);
    // Springs name their vertices in the new order too.
    for (unsigned i = 0; i < s.springCount; ++i) {
        const uint8_t* spring = s.springs + MDL_CLOTH_SPRING_BYTES * i;
        w.U32(coarse.remap[ByteLoadLe32(spring)]);
        w.U32(coarse.remap[ByteLoadLe32(spring + 4)]);
        // Only the two vertex indices depend on the order; the remaining bytes of a spring are
        // copied unchanged.
        w.Write(spring + 8, MDL_CLOTH_SPRING_BYTES - 8);
    }
    for (float weight : softLocks)
        w.F32(weight);
    // Each mesh writes its pairs and then its lengths, the full mesh before the coarse one. An
    // absent coarse mesh adds no bytes.
    for (const ModelClothEdges* edges : {&edges0, &edges1}) {
        for (uint16_t v : edges->pairs)
            w.U16(v);
        for (float length : edges->lengths)
            w.F32(length);
    }
    for (uint16_t index : coarse.coarseIndices)
        w.U16(index);
    for (float weight : coarse.barycentric)
        w.F32(weight);
    for (uint16_t v : coarse.barycentricVertIndex)
        w.U16(v);
    ASSERT(!w.Error() && w.Offset() == size);
    return true;
}

}  // namespace mdlcloth

// Half the length of the cross product of two sides, so the result is never negative and is 0 for
// points on one line. Sides of 2 and 3 at a right angle give 3.
float ModelTriangleArea(const CVector3& p, const CVector3& q, const CVector3& r) {
    CVector3 cross;
    MathCross(&cross, q - p, r - p);
    return 0.5f * std::sqrt(MathMagnitudeSq(cross));
}

// Records lie back to back and carry no offsets, so each must be parsed to find where the next
// begins. ParseStored checks a record against the bytes left, then ExpandOne reorders it, builds
// its edges and appends the result to out. On false, out may already hold earlier records, so the
// caller must not treat it as complete. A count of 0 succeeds even with null data.
bool ModelClothExpand(unsigned count, const uint8_t* data, size_t bytes, CArray<uint8_t>* out) {
    using namespace mdlcloth;
    ASSERT(out);
    size_t offset = 0;
    for (unsigned i = 0; i < count; ++i) {
        StoredCloth stored;
        if (!data || !ParseStored(data + offset, bytes - offset, &stored))
            return false;
        if (!ExpandOne(stored, out))
            return false;
        offset += stored.size;
    }
    return true;
}

// Reduces the mesh, then renumbers the vertices so that the coarse mesh uses a prefix of the array
// and the full mesh shares it. Vertices past the prefix are tied to a coarse triangle by three
// weights. The result's indices are all in the new numbering, and remap leads there from the old
// one. If the reducer returns nothing, the reordering still holds but the coarse count is 0.
void ModelClothBuildCoarse(unsigned vertexCount, unsigned vertexSize, uint32_t grFvf,
                           const void* vertices, unsigned indexCount, const uint16_t* indices,
                           unsigned lockCount, const MeshAdjacency& adjacency,
                           ModelClothCoarse* result) {
    using namespace mdlcloth;
    const unsigned n = vertexCount, l = lockCount;
    ASSERT(n && n <= 0x10000 && l <= n && vertexSize >= 12);
    ASSERT(GrFvfGetVertexSize(grFvf) == vertexSize);

    CArray<uint16_t> locked;
    locked.SetCount(l);
    for (unsigned v = 0; v < l; ++v)
        locked[v] = uint16_t(v);
    const MeshReduceInput input{grFvf,       n,   vertices, indexCount, indices,
                                l,           locked.Ptr(),  &adjacency, 100,     100};
    CArray<uint16_t> reduced;
    // indexCount / 6 is half the triangle count: 600 indices are 200 triangles, so 100 is passed.
    MeshReduce(input, indexCount / 6, &reduced);

    // The new order: the locked vertices, the rest of the coarse mesh's in
    // first use, the full mesh's in first use, then any vertex no triangle
    // uses.
    CArray<uint16_t>& remap = result->remap;
    remap.SetCount(n);
    for (uint16_t& v : remap)
        v = UNSET;
    unsigned next = 0;
    for (unsigned v = 0; v < l; ++v)
        remap[v] = uint16_t(next++);
    // Only the first use of a vertex gives it a number. With six vertices, one locked and a
    // reduced list of 0, 4, 2, vertex 4 becomes 1 and vertex 2 becomes 2; vertices 1, 3 and 5 then
    // take 3 to 5.
    auto place = [&](const uint16_t* list, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (remap[list[i]] == UNSET)
                remap[list[i]] = uint16_t(next++);
        }
    };
    place(reduced.Ptr(), reduced.Count());
    place(indices, indexCount);
    for (unsigned v = 0; v < n; ++v) {
        if (remap[v] == UNSET)
            remap[v] = uint16_t(next++);
    }
    ASSERT_TEXT(next == n, "index == vb->Count() / stride");

    result->vertices.SetCount(n * vertexSize);
    const auto* source = static_cast<const uint8_t*>(vertices);
    // remap is a permutation by now, so each destination slot is written exactly once.
    for (unsigned v = 0; v < n; ++v)
        std::memcpy(result->vertices.Ptr() + size_t(remap[v]) * vertexSize,
                    source + size_t(v) * vertexSize, vertexSize);
    result->indices.SetCount(indexCount);
    for (unsigned i = 0; i < indexCount; ++i)
        result->indices[i] = remap[indices[i]];
    result->coarseIndices.SetCount(reduced.Count());
    unsigned largest = 0;
    for (unsigned i = 0; i < reduced.Count(); ++i) {
        result->coarseIndices[i] = remap[reduced[i]];
        largest = std::max<unsigned>(largest, result->coarseIndices[i]);
    }
    result->barycentric.Clear();
    result->barycentricVertIndex.Clear();
    if (!reduced.Count()) {
        result->coarseVertexCount = 0;
        return;
    }
    // Because reduced vertices were numbered straight after the locked ones, the highest coarse
    // index marks the end of the prefix. If the coarse mesh misses the last locked vertices this
    // can fall below l, a case ModelClothValidate rejects.
    const unsigned c = largest + 1;
    result->coarseVertexCount = c;
    ASSERT_TEXT(n >= c, "ib0MaxVertexIndex >= ib1MaxVertexIndex");

    // Each transition vertex follows the coarse triangle whose area-weighted
    // blend lies nearest to it.
    const uint8_t* moved = result->vertices.Ptr();
    const uint16_t* tri = result->coarseIndices.Ptr();
    const unsigned triCount = result->coarseIndices.Count() / 3;
    result->barycentric.Reserve(3 * (n - c));
    result->barycentricVertIndex.Reserve(3 * (n - c));
    for (unsigned x = c; x < n; ++x) {
        const CVector3 px = PositionOf(moved, vertexSize, x);
        float best = std::numeric_limits<float>::infinity();
        float weights[3] = {1, 0, 0};
        const uint16_t* chosen = tri;  // when every triangle is degenerate
        for (unsigned t = 0; t < triCount; ++t) {
            const uint16_t* abd = tri + 3 * t;
            const CVector3 pa = PositionOf(moved, vertexSize, abd[0]);
            const CVector3 pb = PositionOf(moved, vertexSize, abd[1]);
            const CVector3 pd = PositionOf(moved, vertexSize, abd[2]);
            // Each corner is weighted by the area of the triangle opposite it. For corners
            // (0,0,0), (1,0,0), (0,1,0) and a point at (0.25,0.25,0), the areas 0.25, 0.125 and
            // 0.125 give weights 0.5, 0.25 and 0.25, and the blend lands on the point. Areas have
            // no sign, so for the outside point (1,1,0) the weights are equal and the blend falls
            // at (1/3,1/3,0), well away from it.
            const float aa = ModelTriangleArea(px, pb, pd), ab = ModelTriangleArea(px, pd, pa),
                        ad = ModelTriangleArea(px, pa, pb);
            const float sum = aa + ab + ad;
            const float w[3] = {aa / sum, ab / sum, ad / sum};
            const CVector3 blend = pa * w[0] + pb * w[1] + pd * w[2];
            const float distSq = MathMagnitudeSq(blend - px);
            // If sum is 0 the weights are NaN, this comparison is false and the triangle is passed
            // over. Ties keep the earlier triangle.
            if (distSq < best) {
                best = distSq;
                std::memcpy(weights, w, sizeof weights);
                chosen = abd;
            }
        }
        result->barycentric.Append(weights, 3);
        result->barycentricVertIndex.Append(chosen, 3);
    }
}

// Collects the distinct triangle sides and, with bend set, the pairs of corners facing each other
// across a shared side. For triangles (0,1,2) and (2,1,3) that is five sides plus the bend pair
// 0-3. Results are appended without clearing, and a false return can leave part of them behind, so
// pass an empty result and discard it on failure.
bool ModelClothBuildEdges(unsigned vertexCount, unsigned vertexSize, const void* vertices,
                          unsigned indexCount, const uint16_t* indices, unsigned lockCount,
                          const MeshAdjacency& adjacency, bool bend, ModelClothEdges* result) {
    using namespace mdlcloth;
    ASSERT(indexCount % 3 == 0 && adjacency.exact.Count() == indexCount);
    EdgeSet set;
    set.index.reserve(indexCount * (bend ? 2 : 1));
    for (unsigned t = 0; t < indexCount / 3; ++t) {
        const uint16_t* abd = indices + 3 * t;
        for (unsigned k = 0; k < 3; ++k)
            set.Add(abd[k], abd[(k + 1) % 3]);
        if (!bend)
            continue;
        for (unsigned k = 0; k < 3; ++k) {
            // There is one entry per triangle side, in the same order as the k loop; a negative
            // one means no neighbour.
            const int32_t neighbour = adjacency.exact[3 * t + k];
            if (neighbour < 0)
                continue;
            const uint16_t* face = indices + 3 * neighbour;
            ASSERT_TEXT(face[0] < vertexCount, "face[0] < vertexCount");
            ASSERT_TEXT(face[1] < vertexCount, "face[1] < vertexCount");
            ASSERT_TEXT(face[2] < vertexCount, "face[2] < vertexCount");
            const unsigned v0 = abd[k], v1 = abd[(k + 1) % 3];
            const unsigned mine = CornerOff(abd, v0, v1), theirs = CornerOff(face, v0, v1);
            // Two triangles on the same three vertices would otherwise pair a corner with itself,
            // giving an edge of length 0. The neighbour finds the same pair again from its side,
            // which EdgeSet absorbs.
            if (mine != theirs)
                set.Add(mine, theirs);
        }
    }
    for (uint32_t key : set.order) {
        const unsigned v0 = key >> 16, v1 = key & 0xFFFF;
        // With both ends locked neither can move, so the pair needs no constraint.
        if (v0 < lockCount && v1 < lockCount)
            continue;
        ASSERT_TEXT(v0 < vertexCount, "edge.v0 < vertexCount");
        ASSERT_TEXT(v1 < vertexCount, "edge.v1 < vertexCount");
        const CVector3 d =
            PositionOf(vertices, vertexSize, v1) - PositionOf(vertices, vertexSize, v0);
        const float dist = std::sqrt(MathMagnitudeSq(d));
        // Triangle sides were checked for shortness when the record was parsed, but bend pairs
        // were not: two triangles folded onto each other can have facing corners at one place. The
        // upper bound catches a distance that overflowed, and NaN fails too.
        if (!(dist > 1e-3f && dist < std::numeric_limits<float>::infinity()))
            return false;
        result->pairs.Add(uint16_t(v0));
        result->pairs.Add(uint16_t(v1));
        result->lengths.Add(dist);
    }
    return true;
}

// Accepts a mesh only if it has locked vertices, uses each of them in a triangle, and has no edge
// that cannot be reached from one. A mesh without locks therefore always fails, which makes
// ExpandOne drop the coarse mesh of such a cloth.
bool ModelClothValidate(unsigned vertexCount, unsigned indexCount, const uint16_t* indices,
                        unsigned lockCount) {
    using namespace mdlcloth;
    if (!indexCount || !indices || indexCount % 3 || !lockCount)
        return false;
    std::vector<bool> used(vertexCount);
    for (unsigned i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount)
            return false;
        used[indices[i]] = true;
    }
    for (unsigned v = 0; v < lockCount; ++v) {
        if (v >= vertexCount || !used[v])
            return false;
    }

    // The distinct edges, each listed at both ends.
    EdgeSet set;
    std::vector<std::vector<unsigned>> around(vertexCount);
    for (unsigned t = 0; t < indexCount / 3; ++t) {
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
            const size_t before = set.order.size();
            const unsigned edge = set.Add(a, b);
            // A side shared by two triangles is listed only when first added.
            if (set.order.size() != before) {
                around[a].push_back(edge);
                around[b].push_back(edge);
            }
        }
    }

    // Walks from the locked vertices mark every edge they reach.
    std::vector<bool> edgeMarked(set.order.size()), vertexMarked(vertexCount);
    // An explicit stack keeps a large mesh from causing deep recursion. A vertex is marked as it
    // is pushed, so it enters the stack at most once.
    std::vector<unsigned> pending;
    for (unsigned start = 0; start < lockCount; ++start) {
        if (vertexMarked[start])
            continue;
        vertexMarked[start] = true;
        pending.push_back(start);
        while (!pending.empty()) {
            const unsigned v = pending.back();
            pending.pop_back();
            for (unsigned edge : around[v]) {
                if (edgeMarked[edge])
                    continue;
                edgeMarked[edge] = true;
                const uint32_t key = set.order[edge];
                // The key holds both ends, so the far end is whichever half is not v.
                const unsigned other = (key >> 16) == v ? (key & 0xFFFF) : (key >> 16);
                if (!vertexMarked[other]) {
                    vertexMarked[other] = true;
                    pending.push_back(other);
                }
            }
        }
    }
    // With vertex 0 locked and triangles (0,1,2) and (3,4,5), the walk never reaches the second
    // triangle and its edge (3, 4) is reported. Only the first such edge is logged, in the
    // numbering of the indices passed in.
    for (unsigned edge = 0; edge < set.order.size(); ++edge) {
        if (!edgeMarked[edge]) {
            LogMsg(2, "Cloth edge (%u, %u) is not connected to a locked vertex.",
                   set.order[edge] >> 16, set.order[edge] & 0xFFFF);
            return false;
        }
    }
    return true;
}
