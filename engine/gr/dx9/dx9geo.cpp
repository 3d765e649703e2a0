// Geometry uploads for draws. A static geoset goes up once and its
// allocations are cached by geoset id; a dynamic vertex set is refilled on
// every draw. Two cases make a geoset per frame as well: transform groups
// the device cannot skin are transformed on the processor, and a depth-sort
// mode re-orders the triangles back to front on every draw.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9buffer.h"

using namespace win;

namespace {

// Tested against the adapter's compatFlags: when set, a geoset with groups is transformed on the
// processor however few bones it uses.
constexpr uint32_t kCompatSkinOnProcessor = 0x20000;

// Scratch kept between calls, so sorting allocates only for a geoset
// larger than any before.
std::vector<uint16_t> s_sortIndices;
// Indexed by vertex number. It only grows, so entries past the current geoset's vertex count are
// left over from earlier sorts.
std::vector<float> s_depths;

// The inverted key fills the upper 32 bits of order and the first two indices the lower 32, so one
// integer comparison settles nearly all cases. The untouched indices travel along in idx for
// writing back.
struct SortTri {
    uint64_t order;  // the key descending, then the first two indices
    uint16_t third;
    uint16_t idx[3];
};

// Two records tie only when key and all three indices agree. Swapping such triangles changes
// nothing, so the result is fixed even though quicksort is not stable.
inline bool Before(const SortTri& a, const SortTri& b) {
    return a.order < b.order || (a.order == b.order && a.third < b.third);
}

// A float as a word whose unsigned order is the float's; -0 counts as +0.
inline uint32_t Sortable(float f) {
    // Adding +0 turns -0 into +0, which would otherwise get a different word and sort apart from
    // it.
    f += 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, 4);
    // Inverting a negative value makes larger magnitudes smaller, and setting the top bit puts the
    // others above all negatives: -2 gives 0x3FFFFFFF, -1 gives 0x407FFFFF and 1 gives 0xBF800000.
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// Finishes the ranges of at most 16 records that QuickSort leaves. An equal record stops the
// shift, so few moves are made when the range is nearly in order.
void InsertionSort(SortTri* first, SortTri* last) {
    for (SortTri* i = first + 1; i < last; ++i) {
        SortTri v = *i;
        SortTri* j = i;
        for (; j > first && Before(v, j[-1]); --j)
            *j = j[-1];
        *j = v;
    }
}

// In-place quicksort: the middle element as pivot, partition from both
// ends, the smaller part next and the larger one on an explicit stack.
void QuickSort(SortTri* base, size_t count) {
    struct Range {
        size_t lo, hi;  // [lo, hi)
    };
    // The loop goes on with the smaller part, at most half of the range, so the number of waiting
    // ranges stays within log2 of the count and 64 entries are enough for a 64-bit size.
    Range stack[64];
    unsigned depth = 0;
    size_t lo = 0, hi = count;
    for (;;) {
        while (hi - lo > 16) {
            // The pivot is parked at lo, outside the partition scans. Taking it from the middle
            // splits input that is already in order evenly, as happens when the view has hardly
            // moved.
            std::swap(base[lo], base[lo + (hi - lo) / 2]);
            SortTri pivot = base[lo];
            size_t i = lo, j = hi;
            for (;;) {
                // This scan needs the bound, since every record after the pivot may sort before
                // it.
                do
                    ++i;
                while (i < hi && Before(base[i], pivot));
                // No bound is needed here: the pivot itself sits at lo and does not sort before
                // itself, so the scan stops there at the latest.
                do
                    --j;
                while (Before(pivot, base[j]));
                if (i >= j)
                    break;
                std::swap(base[i], base[j]);
            }
            // j now marks the last record that does not sort after the pivot, so this swap puts
            // the pivot in its final place and neither part includes it.
            std::swap(base[lo], base[j]);
            // [lo, j) and [j + 1, hi): the smaller first.
            Range left{lo, j}, right{j + 1, hi};
            Range small = left.hi - left.lo < right.hi - right.lo ? left : right;
            Range large = left.hi - left.lo < right.hi - right.lo ? right : left;
            stack[depth++] = large;
            lo = small.lo;
            hi = small.hi;
        }
        InsertionSort(base + lo, base + hi);
        if (!depth)
            return;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}

// Grows to the largest triangle count met; a call uses only the first entries, as many as it has
// triangles.
std::vector<SortTri> s_tris;

// Makes both arrays long enough to be indexed by id, with empty entries for the ids between.
// Capacity goes up in whole blocks: id 20 reserves 21 vertex entries, id 21 reserves 42. Resizing
// can move the entries, so references into the arrays must be taken after this call.
void Grow(Dx9Context* context, uint32_t id) {
    if (context->geosetVb.size() <= id) {
        context->geosetVb.reserve((size_t(id) + 21) / 21 * 21);
        context->geosetVb.resize(size_t(id) + 1, Dx9GeosetVb{});
    }
    if (context->geosetIb.size() <= id) {
        context->geosetIb.reserve((size_t(id) + 32) / 32 * 32);
        context->geosetIb.resize(size_t(id) + 1, Dx9GeosetIb{});
    }
}

// The highest group index of any vertex (the low byte of each group word),
// 0 without groups or vertices.
uint32_t HighestGroup(const void* vertices, uint32_t fvf, uint32_t count) {
    if (!(fvf & GR_FVF_GROUP) || !count || !vertices)
        return 0;
    uint32_t stride = Dx9FvfVertexSize(fvf);
    // The group word follows the position directly, as in the declaration that
    // Dx9FvfCreateDeclaration builds.
    uint32_t offset = (fvf & GR_FVF_POSITION) ? 12 : 0;
    auto* p = static_cast<const uint8_t*>(vertices) + offset;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i, p += stride)
        highest = std::max<uint32_t>(highest, *p);
    return highest;
}

}  // namespace

// Sorts whole triangles in place, largest key first, with one key for each triangle. Equal keys
// fall back to the index values, which keeps the order the same from frame to frame.
void Dx9SortTrianglesByKey(uint16_t* indices, const float* keys, uint32_t triangles) {
    if (s_tris.size() < triangles)
        s_tris.resize(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint16_t* tri = indices + 3 * size_t(t);
        SortTri& s = s_tris[t];
        // The complement reverses the ascending sort: key 2 becomes 0x3FFFFFFF and key 1 becomes
        // 0x407FFFFF, so 2 comes first.
        s.order = uint64_t(~Sortable(keys[t])) << 32 | uint32_t(tri[0]) << 16 | tri[1];
        s.third = tri[2];
        std::memcpy(s.idx, tri, sizeof s.idx);
    }
    QuickSort(s_tris.data(), triangles);
    // The records hold copies of the indices, so writing over the source here cannot destroy a
    // triangle still to be placed.
    for (uint32_t t = 0; t < triangles; ++t)
        std::memcpy(indices + 3 * size_t(t), s_tris[t].idx, sizeof s_tris[t].idx);
}

// Measures every vertex against the draw's bone depth planes, reduces each triangle to one key and
// sorts by it. The planes depend on frustum, model and submodel, so the order holds for this draw
// only. Every index must be below the geoset's vertex count, because it is used to read s_depths;
// Dx9BufferLoadGeoset checks that first.
void Dx9BufferSortTriangles(Dx9Context* context, const Dx9DrawGeometry& draw,
                            uint32_t vertexCount, uint32_t indexCount, uint16_t* indices) {
    (void)vertexCount;
    const DdiCallbacks& cb = context->callbacks;
    uint32_t count = 0, fvf = 0;
    const void* vertices = nullptr;
    cb.geosetGetVertices(draw.geometryId, &count, &vertices, &fvf);
    const float* planes = nullptr;
    cb.frustumGetBoneDepthPlanes(draw.frustumId, draw.modelId, draw.submodel, &planes);
    if (s_depths.size() < count)
        s_depths.resize(count);
    cb.vertexPlaneDistances(s_depths.data(), vertices, fvf, count, planes);
    uint32_t flags = draw.drawFlags;
    ASSERT_TEXT(flags & DX9_DRAW_SORT_MASK, "func");
    // Fewer than six indices is at most one triangle, which leaves nothing to order.
    if (indexCount < 6)
        return;
    uint32_t triangles = indexCount / 3;
    std::vector<float> keys(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint16_t* tri = indices + 3 * size_t(t);
        // For depths 1, 2 and 6 the key is 1 with the nearest flag, 9 with the sum flag and 6
        // otherwise. The nearest flag wins if both are set.
        float d0 = s_depths[tri[0]], d1 = s_depths[tri[1]], d2 = s_depths[tri[2]];
        if (flags & DX9_DRAW_SORT_NEAREST)
            keys[t] = std::min(d0, std::min(d1, d2));
        else if (flags & DX9_DRAW_SORT_SUM)
            keys[t] = float(float(d0 + d1) + d2);
        else
            keys[t] = std::max(d0, std::max(d1, d2));
    }
    Dx9SortTrianglesByKey(indices, keys.data(), triangles);
}

// Vertices and indices are looked up, uploaded and cached separately, so one half can be reused
// while the other is rebuilt. Only a static allocation that was really filled enters the cache;
// transformed vertices and sorted indices are made again on each draw. A pointer in out stays null
// when its allocation fails or the draw is skipped.
void Dx9BufferLoadGeoset(Dx9Context* context, uint32_t materialFlags, const Dx9DrawGeometry& draw,
                         Dx9Upload* out) {
    DxBufferAllocator* allocator = Dx9BufferAllocatorGet(context);
    const DdiCallbacks& cb = context->callbacks;
    uint32_t id = draw.geometryId;
    Grow(context, id);
    *out = Dx9Upload{};
    bool sort = draw.drawFlags & DX9_DRAW_SORT_MASK;
    Dx9GeosetVb& vb = context->geosetVb[id];
    Dx9GeosetIb& ib = context->geosetIb[id];

    bool reloadVertices = true;
    if (vb.vertex) {
        ASSERT_TEXT(vb.vertex->guardValue == BUFFER_GUARD_VALUE,
                    "vbAlloc->guardValue == BUFFER_GUARD_VALUE");
        ASSERT_TEXT(vb.vertex->fvf != 0, "vbAlloc->fvf != 0");
        // An allocation can outlive its buffer. The cached entry is then worthless, so it is
        // released and cleared, and the vertices go up again below.
        if (vb.vertex->buffer) {
            out->vertices = vb.vertex;
            out->fvf = vb.fvf;
            out->transformed = vb.transformed;
            reloadVertices = false;
        } else {
            Dx9BufferRelease(allocator, vb.vertex);
            vb = Dx9GeosetVb{};
        }
    }
    bool reloadIndices = true;
    if (ib.index) {
        ASSERT_TEXT(ib.index->guardValue == BUFFER_GUARD_VALUE,
                    "ibAlloc->guardValue == BUFFER_GUARD_VALUE");
        ASSERT_TEXT(ib.index->fvf == 0, "ibAlloc->fvf == 0");
        // A sorted draw needs its own order, so it also gives up a good cached copy; the next
        // unsorted draw uploads the indices afresh.
        if (ib.index->buffer && !sort) {
            out->indices = ib.index;
            out->vertexCount = ib.vertexCount;
            reloadIndices = false;
        } else {
            Dx9BufferRelease(allocator, ib.index);
            ib = Dx9GeosetIb{};
        }
    }

    if (reloadVertices || reloadIndices) {
        bool marked = false;
        uint32_t indexCount = 0, verticesInUse = 0;
        const uint16_t* indexData = nullptr;
        // Asked for even when only the vertices are reloaded, because verticesInUse limits how
        // many are transformed.
        cb.geosetGetIndices(id, &indexCount, &indexData, &verticesInUse);
        out->vertexCount = verticesInUse;

        if (reloadVertices) {
            uint32_t vertexCount = 0, source = 0;
            const void* vertexData = nullptr;
            cb.geosetGetVertices(id, &vertexCount, &vertexData, &source);
            // dest starts as the geoset's own format and gains what the material needs; the
            // conversion below fills in the difference.
            uint32_t dest = source;
            if ((materialFlags & DX9_PASS_LIT) && !(source & GR_FVF_DIFFUSE))
                dest |= GR_FVF_NORMAL;
            if (materialFlags & DX9_PASS_NORMALS)
                dest |= GR_FVF_NORMAL;
            constexpr uint32_t kFrame = GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT;
            // The packed frame replaces the three separate vectors instead of joining them, since
            // Dx9FvfTranslate asserts that a format does not hold both.
            if ((materialFlags & DX9_PASS_TANGENT_FRAME) &&
                (!(source & GR_FVF_TANGENT_FRAME) || (source & kFrame) == kFrame))
                dest = (dest & ~kFrame) | GR_FVF_TANGENT_FRAME;
            // The highest group of all vertices decides, found once per
            // upload: one vertex above the bone capacity would read bones
            // beyond the constant file.
            uint32_t group = HighestGroup(vertexData, source, vertexCount);
            bool dynamic = false;
            // Group indices start at 0, so with 67 bones a highest group of 66 stays on the device
            // and 67 moves the whole geoset to the processor.
            if ((dest & GR_FVF_GROUP) &&
                ((context->adapter.compatFlags & kCompatSkinOnProcessor) ||
                 group >= context->maxBones)) {
                dest &= ~GR_FVF_GROUP;
                dynamic = true;
            }
            const float* matrices = nullptr;
            // Dropping the group word means the bones must be applied during conversion. The
            // result then fits one pose only, which is why it has to be dynamic and stay out of
            // the cache.
            bool transformed = (source & GR_FVF_GROUP) && !(dest & GR_FVF_GROUP);
            if (transformed) {
                ASSERT_TEXT(dynamic, "dynamicVertices");
                cb.modelGetBoneMatrices(draw.modelId, draw.submodel, &matrices);
            }
            // Code and stride both come from dest, the layout that vertexConvert writes, and not
            // from the source format.
            uint32_t fvf = Dx9FvfTranslate(dest);
            uint32_t stride = Dx9FvfVertexSize(dest);
            ASSERT_TEXT(fvf, "fvf");
            // Transformed vertices are those the indices use; never more
            // than the geoset has.
            uint32_t count = transformed ? std::min(verticesInUse, vertexCount) : vertexCount;
            DxBufferAlloc* alloc = Dx9BufferAllocate(context, 1, stride, count, dynamic);
            // Stays false if the allocation or the lock fails, which keeps unfilled vertices out
            // of the cache and makes the next draw try again.
            bool converted = false;
            if (alloc) {
                alloc->fvf = fvf;
                if (void* p = Dx9BufferLock(allocator, context, alloc)) {
                    cb.vertexConvert(p, dest, vertexData, source, count, matrices);
                    Dx9BufferUnlock(allocator, alloc);
                    converted = true;
                }
            }
            out->vertices = alloc;
            out->fvf = fvf;
            out->transformed = transformed;
            if (!transformed && alloc && converted) {
                vb = Dx9GeosetVb{alloc, fvf, 0};
                marked = true;
            } else {
                // Holds because a cached entry was either reused, which skips this block, or
                // cleared above.
                ASSERT_TEXT(!vb.vertex, "!geosetVb.vertex");
                // A static allocation that was not filled is nobody's: it
                // goes at the next upkeep.
                if (alloc && !dynamic)
                    Dx9BufferRelease(allocator, alloc);
            }
        }

        if (reloadIndices) {
            const uint16_t* source = indexData;
            bool skip = false;
            if (sort) {
                // The sort works on a scratch copy, since the core's index data is read-only here
                // and must keep its order for later draws.
                if (s_sortIndices.size() < indexCount)
                    s_sortIndices.resize(indexCount);
                if (indexCount)
                    std::memcpy(s_sortIndices.data(), indexData, size_t(indexCount) * 2);
                // Depths exist only for the geoset's vertices.
                uint32_t vertexCount = 0, fvf = 0;
                const void* vertexData = nullptr;
                cb.geosetGetVertices(id, &vertexCount, &vertexData, &fvf);
                // One index at or beyond the vertex count is enough to skip: the sorter would read
                // a depth that was not computed for this geoset.
                for (uint32_t i = 0; i < indexCount && !skip; ++i)
                    skip = s_sortIndices[i] >= vertexCount;
                if (skip)
                    LogMsg(2, "Geoset %u has index beyond its %u vertices; draw skipped",
                           unsigned(id), unsigned(vertexCount));
                else
                    Dx9BufferSortTriangles(context, draw, verticesInUse, indexCount,
                                           s_sortIndices.data());
                source = s_sortIndices.data();
            }
            if (!skip) {
                // A sorted list lives for one draw, so it is allocated as dynamic; an unsorted one
                // is static and can be cached.
                DxBufferAlloc* alloc = Dx9BufferAllocate(context, 0, 2, indexCount, sort);
                bool copied = false;
                if (alloc) {
                    alloc->fvf = 0;
                    if (void* p = Dx9BufferLock(allocator, context, alloc)) {
                        if (indexCount)
                            std::memcpy(p, source, size_t(indexCount) * 2);
                        Dx9BufferUnlock(allocator, alloc);
                        copied = true;
                    }
                }
                out->indices = alloc;
                if (!sort && alloc && copied) {
                    // The vertex count is kept with the indices so that a later draw served from
                    // the cache can report it without asking the core.
                    ib = Dx9GeosetIb{alloc, verticesInUse};
                    ASSERT_TEXT(ib.index->fvf == 0, "geosetIb.index->fvf == 0");
                    marked = true;
                } else {
                    ASSERT_TEXT(!ib.index, "!geosetIb.index");
                    if (alloc && !sort)
                        Dx9BufferRelease(allocator, alloc);
                }
            }
        }
        // One mark covers both halves, and it is made only if this call put something into the
        // cache.
        if (marked)
            cb.idMark(context->deviceIndex, DDI_GEOSET, id);
    }

    // Counted on every draw, from the cache or not. Bytes used divided by the stride gives the
    // vertices: 144 bytes at a stride of 36 count as 4.
    if (out->vertices)
        cb.perfCounterAdd(out->transformed ? GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM
                                           : GR_COUNTER_VERTICES_HARDWARE_TRANSFORM,
                          out->vertices->used / out->vertices->stride);
}

// One callback writes vertices and indices together, so both allocations are locked before it runs
// and unlocked after it. Nothing is cached.
void Dx9BufferLoadDynaset(Dx9Context* context, const Dx9DrawGeometry& draw, Dx9Upload* out) {
    DxBufferAllocator* allocator = Dx9BufferAllocatorGet(context);
    const DdiCallbacks& cb = context->callbacks;
    *out = Dx9Upload{};
    uint32_t id = draw.geometryId;
    uint32_t grfvf = cb.geometryGetFvf(id);
    out->vertexCount = cb.geometryGetVertexCount(id);
    uint32_t fvf = Dx9FvfTranslate(grfvf);
    uint32_t stride = Dx9FvfVertexSize(grfvf);
    ASSERT_TEXT(fvf, "fvf");
    void* vertices = nullptr;
    if (DxBufferAlloc* alloc = Dx9BufferAllocate(context, 1, stride, out->vertexCount, 1)) {
        alloc->fvf = fvf;
        out->vertices = alloc;
        out->fvf = fvf;
        vertices = Dx9BufferLock(allocator, context, alloc);
    }
    const float* matrices = nullptr;
    cb.modelGetBoneMatrices(draw.modelId, draw.submodel, &matrices);
    uint32_t indexCount = cb.geometryGetIndexCount(id);
    void* indices = nullptr;
    if (indexCount) {
        if (DxBufferAlloc* alloc = Dx9BufferAllocate(context, 0, 2, indexCount, 1)) {
            // A format of 0 marks an index allocation; vertex allocations carry a non-zero code.
            alloc->fvf = 0;
            out->indices = alloc;
            indices = Dx9BufferLock(allocator, context, alloc);
        }
    }
    // A set without indices is output with a null index pointer. If indices are expected but could
    // not be locked, the callback is not run at all.
    if (vertices && (!indexCount || indices))
        cb.geometryOutput(out->vertexCount, vertices, grfvf, indexCount,
                          static_cast<uint16_t*>(indices), id, draw.frustumId, matrices,
                          &out->transformed, draw.drawFlags);
    // Each unlock depends on its own lock, so a half that was locked is unlocked even when the
    // callback was not run.
    if (indices)
        Dx9BufferUnlock(allocator, out->indices);
    if (vertices)
        Dx9BufferUnlock(allocator, out->vertices);
}

// Does nothing for an id beyond the array or without cached indices. The cached vertices stay, and
// the next draw uploads only the indices.
void Dx9BufferReleaseGeosetIndices(Dx9Context* context, uint32_t geosetId) {
    if (geosetId >= context->geosetIb.size() || !context->geosetIb[geosetId].index)
        return;
    DxBufferAlloc* alloc = context->geosetIb[geosetId].index;
    // The entry is cleared before the release, so the cache does not point at an allocation that
    // has been given up.
    context->geosetIb[geosetId] = Dx9GeosetIb{};
    Dx9BufferRelease(context->bufferAllocator, alloc);
}

// The counterpart for vertices, leaving the cached indices alone. The allocator is used directly
// because a filled entry means that Dx9BufferLoadGeoset has already obtained it.
void Dx9BufferReleaseGeosetVertices(Dx9Context* context, uint32_t geosetId) {
    if (geosetId >= context->geosetVb.size() || !context->geosetVb[geosetId].vertex)
        return;
    DxBufferAlloc* alloc = context->geosetVb[geosetId].vertex;
    context->geosetVb[geosetId] = Dx9GeosetVb{};
    Dx9BufferRelease(context->bufferAllocator, alloc);
}
