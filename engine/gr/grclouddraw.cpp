// Cloud drawing: the colour and scale ramps, the flipbook, the depth sort
// and the vertices and indices of the draw request.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/grcloud.h"

namespace {

// The rotated quads' corners: a circle of radius 0.5 stepping clockwise in
// sixteenths from (0.5, 0).
struct RotationTable {
    CVector3 t[16];
    RotationTable() {
        // Corner k sits at -22.5 x k degrees: k = 4 gives (0, -0.5), a quarter turn clockwise from
        // k = 0.
        for (unsigned k = 0; k < 16; ++k) {
            double angle = 22.5 * k * 3.14159265358979323846 / 180.0;
            t[k] = {float(0.5 * std::cos(angle)), float(-0.5 * std::sin(angle)), 0};
        }
    }
};

const RotationTable& Rotation() {
    static const RotationTable table;
    return table;
}

// (round(fps x age) + start) mod count, for any fps and age the data give.
unsigned FlipbookFrame(const GrCloudFlipbook& book, float age) {
    // The product in single precision, as every other per-particle value.
    const float product = book.fps * age;
    // In the default rounding mode halves go to the even number: 2.5 gives frame 2, 3.5 gives
    // frame 4.
    double frames = std::nearbyint(double(product));
    // Adding the start in double keeps a large sum from wrapping as unsigned would. fmod keeps the
    // sign of its first argument, so a negative rate or age gives a value above -count, which one
    // added count brings back into range.
    double wrapped = std::fmod(frames + double(book.start), double(book.count));
    if (!(wrapped >= 0))  // negative, or NaN from an infinite rate
        wrapped = std::isnan(wrapped) ? 0 : wrapped + book.count;
    // The result indexes the frames table, so anything that still reaches count becomes frame 0.
    unsigned frame = unsigned(wrapped);
    return frame < book.count ? frame : 0;
}

// Entry i holds the corners of cell start + i, and FlipbookFrame adds start once more when it
// picks the entry. With start 2 and count 4, age 0 picks entry 2, which is cell 4.
void BuildFrames(GrCloudFlipbook* book) {
    book->frames.resize(size_t(book->count) * 4);
    const float du = 1.0f / float(book->cellX);
    const float dv = 1.0f / float(book->cellY);
    for (unsigned i = 0; i < book->count; ++i) {
        // Cells are numbered along the rows: in a 4 x 4 book cell 5 is column 1, row 1, so its
        // corner is (0.25, 0.25). Only the column wraps; a cell past the last row gets a v beyond
        // 1.
        unsigned cell = book->start + i;
        float u0 = float(cell % book->cellX) * du;
        float v0 = float(cell / book->cellX) * dv;
        // The four corners must keep the order of plainUv in OutputVertices, because the same k
        // picks the position and the texture coordinate.
        CVector2* corner = &book->frames[size_t(i) * 4];
        corner[0] = {u0, v0};
        corner[1] = {u0 + du, v0};
        corner[2] = {u0 + du, v0 + dv};
        corner[3] = {u0, v0 + dv};
    }
}

void Swap(GrCloudSortKey* a, int i, int j) {
    GrCloudSortKey t = a[i];
    a[i] = a[j];
    a[j] = t;
}

// Sorts a[lo..hi], both ends included, largest key first. The strict comparison leaves equal keys
// where they are and stops at a NaN.
void InsertionSort(GrCloudSortKey* a, int lo, int hi) {
    for (int i = lo + 1; i <= hi; ++i) {
        GrCloudSortKey x = a[i];
        int j = i - 1;
        while (j >= lo && x.key > a[j].key) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = x;
    }
}

}  // namespace

// Sorts by key, largest first, with the index carried along; equal keys may change their relative
// order. It is a quicksort on an explicit stack: spans of up to 16 elements go to InsertionSort,
// and spans split too often go to a heap sort.
void GrCloudSortKeys(GrCloudSortKey* a, unsigned count) {
    if (count < 2)
        return;
    // Ranges this small are finished by insertion, which beats further
    // partitioning on them.
    constexpr int SMALL = 16;
    struct Span {
        int lo, hi;
        unsigned depth;
    };
    // The larger part waits on the stack while the smaller one goes on, so
    // the stack holds at most log2(count) spans.
    Span stack[40];
    unsigned top = 0;
    // A run of bad pivots (keys laid out against the middle pivot) would
    // make the sort quadratic; past this depth a range is heap-sorted.
    const unsigned depthLimit = 2 * (MathHighBitPos(count) + 1);
    Span span{0, int(count) - 1, 0};
    for (;;) {
        while (span.hi - span.lo >= SMALL) {
            if (span.depth > depthLimit) {
                // With greater-than as the heap's order, sort_heap leaves the largest key first,
                // the same direction as the partitioning.
                auto before = [](const GrCloudSortKey& x, const GrCloudSortKey& y) {
                    return x.key > y.key;
                };
                std::make_heap(a + span.lo, a + span.hi + 1, before);
                std::sort_heap(a + span.lo, a + span.hi + 1, before);
                // An empty range makes the insertion step below skip this span. The break leaves
                // only the partition loop, so waiting spans are still taken from the stack.
                span.hi = span.lo;
                break;
            }
            // The pivot is copied as a value because the swaps below may move its element.
            const float pivot = a[span.lo + (span.hi - span.lo) / 2].key;
            int i = span.lo, j = span.hi;
            // Each scan stops at the latest at an element the other side
            // swapped over, so neither leaves the span, whatever the keys.
            while (i <= j) {
                // Both scans stop on keys equal to the pivot and swap them. That splits a span of
                // equal keys evenly: for 0 to 16 the scans meet at 8 and leave 0 to 7 and 9 to 16.
                while (a[i].key > pivot)
                    ++i;
                while (pivot > a[j].key)
                    --j;
                if (i <= j) {
                    Swap(a, i, j);
                    ++i;
                    --j;
                }
            }
            // Here j is less than i, and an element between them already stands in its final
            // place, so it goes into neither part.
            Span left{span.lo, j, span.depth + 1};
            Span right{i, span.hi, span.depth + 1};
            if (left.hi - left.lo < right.hi - right.lo)
                std::swap(left, right);
            ASSERT(top < sizeof stack / sizeof stack[0]);
            stack[top++] = left;
            span = right;
        }
        if (span.hi > span.lo)
            InsertionSort(a, span.lo, span.hi);
        if (!top)
            break;
        span = stack[--top];
    }
}

// Reorders m_particleArray itself, so the new order outlasts the draw and particle indices taken
// before it no longer hold.
void CIGrCloud::Sort(const GrMatrix& m, const GrMatrix& v) {
    static std::vector<GrCloudSortKey> s_keys;  // scratch, interactive thread only
    CVector3 d;
    float* dj = &d.x;
    // d is the camera's third row times the model matrix without its translation. Translations
    // would add the same amount to every key, so leaving them out does not change the order.
    for (unsigned j = 0; j < 3; ++j)
        dj[j] = v.m[2][0] * m.m[0][j] + v.m[2][1] * m.m[1][j] + v.m[2][2] * m.m[2][j];
    const unsigned count = unsigned(m_particleArray.size());
    s_keys.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        const CVector3& p = m_particleArray[i].position;
        s_keys[i] = {d.x * p.x + d.y * p.y + d.z * p.z, i};
    }
    GrCloudSortKeys(s_keys.data(), count);
    // Position i takes particle s_keys[i].index: follow each cycle of that
    // permutation with one particle in hand, so the array keeps its own
    // storage. A visited position's index becomes its own.
    for (unsigned i = 0; i < count; ++i) {
        if (s_keys[i].index == i)
            continue;
        // With depths 7, 1, 5, 3 the sorted indices are 0, 2, 3, 1. From i = 1, particle 1 is
        // held, position 1 takes particle 2, position 2 takes particle 3, and position 3 takes the
        // held one: 7, 5, 3, 1.
        const GrCloudParticle held = m_particleArray[i];
        unsigned j = i;
        for (;;) {
            const unsigned from = s_keys[j].index;
            s_keys[j].index = j;
            if (from == i) {
                m_particleArray[j] = held;
                break;
            }
            m_particleArray[j] = m_particleArray[from];
            j = from;
        }
    }
}

// Writes one quad or triangle per particle in array order. The caller must size both buffers from
// GetVertexCount and GetIndexCount for the current particles; a cloud of triangles leaves the
// indices untouched.
void CIGrCloud::OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                               uint32_t indexCount, uint16_t* indices,
                               const GrMatrix* transforms, const GrMatrix* camera,
                               uint32_t* result, uint32_t requestFlags) {
    ASSERT_TEXT(vertexFvf == GR_EFFECT_FVF, "vertexFvf == CloudVertex::Fvf");
    ASSERT_TEXT(vertexCount == GetVertexCount(),
                "vertexCount == ((m_flags & GR_CLOUD_QUAD_GEOMETRY) ? 4 * "
                "m_particleArray.Count() : 3 * m_particleArray.Count())");
    ASSERT_TEXT(indexCount == GetIndexCount(),
                "indexCount == ((m_flags & GR_CLOUD_QUAD_GEOMETRY) ? 6 * "
                "m_particleArray.Count() : 0)");
    ASSERT(transforms);
    ASSERT(camera);
    *result = 1;
    const GrMatrix& m = transforms[0];
    const GrMatrix& v = *camera;
    if ((requestFlags & GR_EFFECT_REQUEST_SORT) && m_particleArray.size() >= 2)
        Sort(m, v);

    // The scale is the length of the model matrix's first row, so it stands for all axes only when
    // the scaling is uniform. A row of (2, 0, 0) gives 4 here and about 2 after the fast root.
    float s = m.m[0][0] * m.m[0][0] + m.m[0][1] * m.m[0][1] + m.m[0][2] * m.m[0][2];
    MathFastSqrt(s);
    const unsigned entries = unsigned(m_colorTable.size());
    auto* pv = static_cast<GrEffectVertex*>(vertices);

    if (m_flags & GR_CLOUD_QUAD_GEOMETRY) {
        CVector3 facing[4];
        const float h = 0.5f * s;
        const CVector3 square[4] = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
        // The camera is the same for all particles, so the facing corners are turned once and each
        // particle only scales them. Rotated quads ignore the camera and lie flat in a plane of
        // constant z.
        if (!(m_flags & GR_CLOUD_ROTATED_QUADS))
            for (unsigned k = 0; k < 4; ++k)
                GrMatrixInverseTransformVector(&facing[k], v, square[k]);
        static const float plainUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const GrCloudParticle& p : m_particleArray) {
            CVector3 rotated[4];
            const CVector3* corner = facing;
            if (m_flags & GR_CLOUD_ROTATED_QUADS) {
                const RotationTable& r = Rotation();
                // Four sixteenths are a quarter turn, and the mask wraps round the table: variant
                // 15 uses entries 15, 3, 7 and 11.
                for (unsigned k = 0; k < 4; ++k)
                    rotated[k] = r.t[(p.variant + 4 * k) & 15] * s;
                corner = rotated;
            }
            // One index serves both the colour and the scale table, so a scale table must be as
            // long as the colour table.
            unsigned index = GrEffectRampIndex(p.age, m_rampRate, entries);
            float size = m_scale;
            if (!m_scaleTable.empty()) {
                ASSERT_TEXT(index < m_scaleTable.size(), "index < m_scaleTable.Count()");
                size = m_scaleTable[index];
            }
            uint32_t color = GrEffectRequestColor(m_colorTable[index], requestFlags);
            CVector3 at;
            GrMatrixTransformPoint(&at, m, p.position);
            const CVector2* frame =
                m_flipbook ? &m_flipbook->frames[size_t(FlipbookFrame(*m_flipbook, p.age)) * 4]
                           : nullptr;
            for (unsigned k = 0; k < 4; ++k) {
                CVector3 q = at + corner[k] * size;
                *pv++ = {q.x, q.y, q.z, color, frame ? frame[k].x : plainUv[k][0],
                         frame ? frame[k].y : plainUv[k][1]};
            }
        }
        for (unsigned i = 0, count = unsigned(m_particleArray.size()); i < count; ++i) {
            // Indices have 16 bits, so particle 16383 is the last whose corners fit: b is 65532
            // and its last corner 65535.
            uint16_t b = uint16_t(4 * i);
            // The triangles 0, 1, 3 and 3, 1, 2 share the diagonal and wind the same way.
            const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 3),
                                      uint16_t(b + 3), uint16_t(b + 1), uint16_t(b + 2)};
            std::copy(quad, quad + 6, indices + 6 * i);
        }
        return;
    }

    // Without a scale table the cloud's one scale is folded into the corners. With a table each
    // particle brings its own size, and m_scale, then the largest key, must not be multiplied in
    // as well.
    const float s1 = m_scaleTable.empty() ? s * m_scale : s;
    const CVector3 triangle[3] = {{0, 1.5f * s1, 0}, {s1, -0.5f * s1, 0}, {-s1, -0.5f * s1, 0}};
    CVector3 corner[3];
    for (unsigned k = 0; k < 3; ++k)
        GrMatrixInverseTransformVector(&corner[k], v, triangle[k]);
    // These coordinates put the texture's 0 to 1 square on the centred square of edge s1, the area
    // a quad would cover: u runs from -0.5 at -s1 to 1.5 at s1, so it is 0 at -s1 / 2.
    static const float triangleUv[3][2] = {{0.5f, -1}, {1.5f, 1}, {-0.5f, 1}};
    for (const GrCloudParticle& p : m_particleArray) {
        unsigned index = GrEffectRampIndex(p.age, m_rampRate, entries);
        float size = 1;
        if (!m_scaleTable.empty()) {
            ASSERT_TEXT(index < m_scaleTable.size(), "index < m_scaleTable.Count()");
            size = m_scaleTable[index];
        }
        uint32_t color = GrEffectRequestColor(m_colorTable[index], requestFlags);
        CVector3 at;
        GrMatrixTransformPoint(&at, m, p.position);
        for (unsigned k = 0; k < 3; ++k) {
            CVector3 q = at + corner[k] * size;
            *pv++ = {q.x, q.y, q.z, color, triangleUv[k][0], triangleUv[k][1]};
        }
    }
}

void GrCloudSetColorRamp(HGrCloud cloud, unsigned keyCount, const float* times,
                         const uint32_t* colors) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    ASSERT_TEXT(keyCount, "rampKeyCount");
    ASSERT_TEXT(times, "rampTime");
    ASSERT_TEXT(colors, "rampColor");
    // A single colour needs one entry and no rate, but only while there is no scale table.
    // Otherwise even one key fills a full table, since both tables are read with the same index.
    if (keyCount <= 1 && ptr->m_scaleTable.empty()) {
        ptr->m_colorTable.assign(1, colors[0]);
        ptr->m_rampRate = 0;
        return;
    }
    const float lifetime = ptr->MaxLifetime();
    unsigned n = GrEffectRampLength(lifetime, GR_CLOUD_RAMP_CAP);
    ptr->m_rampRate = GrEffectRampRate(n, lifetime);
    ptr->m_colorTable.resize(n);
    GrEffectResampleColor(ptr->m_colorTable.data(), n, ptr->m_rampRate, keyCount, times, colors);
}

void GrCloudSetScaleRamp(HGrCloud cloud, unsigned keyCount, const float* times,
                         const float* scales) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    ASSERT_TEXT(keyCount, "rampKeyCount");
    ASSERT_TEXT(times, "rampTime");
    ASSERT_TEXT(scales, "rampScale");
    // One key means a constant size. The colour table and the rate stay, so a colour ramp goes on
    // working.
    if (keyCount <= 1) {
        ptr->m_scaleTable.clear();
        ptr->m_scale = scales[0];
        return;
    }
    const float lifetime = ptr->MaxLifetime();
    unsigned n = GrEffectRampLength(lifetime, GR_CLOUD_RAMP_CAP);
    ptr->m_scaleTable.resize(n);
    // The rate also drives the colour table, so that table needs n entries too; one of another
    // length is refilled with its first colour.
    ptr->m_rampRate = GrEffectRampRate(n, lifetime);
    if (ptr->m_colorTable.size() != n)
        ptr->m_colorTable.assign(n, ptr->m_colorTable[0]);
    GrEffectResampleScale(ptr->m_scaleTable.data(), n, ptr->m_rampRate, keyCount, times, scales);
    // Drawing reads sizes from the table, while m_scale keeps the largest key as the upper limit:
    // keys 2 and 4 give 4. Starting from 0 keeps it from going negative.
    float largest = 0;
    for (unsigned k = 0; k < keyCount; ++k)
        largest = std::max(largest, scales[k]);
    ptr->m_scale = largest;
}

void GrCloudSetFlipbook(HGrCloud cloud, unsigned cellX, unsigned cellY, unsigned start,
                        unsigned count, float fps) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    // The cells and frames come from model data: a table that cannot be
    // built (no cells, no frames, or more frames than any texture holds)
    // is refused and the cloud draws as before.
    if (!cellX || !cellY || !count || count > GR_CLOUD_MAX_FLIPBOOK_FRAMES) {
        LogMsg(2, "Cloud flipbook of %u x %u cells with %u frames is refused.\n", cellX, cellY,
               count);
        return;
    }
    if (!ptr->m_flipbook)
        ptr->m_flipbook = new GrCloudFlipbook;
    // Frames need four corners per particle, so the cloud changes from 3 vertices and no indices
    // to 4 and 6 each. Counts asked for before this call no longer fit the draw.
    ptr->m_flags |= GR_CLOUD_QUAD_GEOMETRY;
    GrCloudFlipbook& book = *ptr->m_flipbook;
    book.cellX = cellX;
    book.cellY = cellY;
    book.start = start;
    book.count = count;
    book.fps = fps;
    // BuildFrames reads the cells, start and count from the book, so it runs after they are set.
    BuildFrames(&book);
}
