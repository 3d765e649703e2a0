// Quadric-error edge collapse with texture, border and seam terms.
//
// Records: one per vertex, per corner (the vertex use 3t + c), per triangle
// edge (the edge use 3t + k, corners k -> k + 1), per triangle; edges and
// faces (triangles by their three vertices, any order) are pooled records
// found through hash tables. Every array is sized from the input before the
// work starts and never grows: live edges never outnumber live edge uses,
// live faces never outnumber triangles, and freed edges and faces go to free
// lists. Lists between records are doubly linked through indices.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"
#include "base/rtl/math.h"
#include "base/rtl/priq.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grtransform.h"
#include "engine/services/meshreduce/meshreduce.h"

namespace meshred {

constexpr int32_t NIL = -1;
constexpr uint8_t EDGE_BORDER = 0x2;  // no welded neighbour across it
constexpr uint8_t EDGE_SEAM = 0x4;    // the exact neighbour differs from the welded one
constexpr float COST_INFINITE = std::numeric_limits<float>::infinity();

float FastSqrtOf(float x) {
    if (!(x > 0))
        return 0;
    return MathFastSqrt(x);
}

float Dot3(const CVector3& a, const CVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

CVector3 Cross3(const CVector3& a, const CVector3& b) {
    CVector3 out;
    MathCross(&out, a, b);
    return out;
}

// w p p^T as aa, ab, ac, ad, bb, bc, bd, cc, cd, dd and the weight w.
struct Quadric {
    float c[10] = {};
    float w = 0;

    static Quadric FromPlane(const CPlane& p, float scale, float weight) {
        Quadric q;
        const float v[4] = {p.nx, p.ny, p.nz, p.d};
        unsigned n = 0;
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = i; j < 4; ++j)
                q.c[n++] = scale * v[i] * v[j];
        q.w = weight;
        return q;
    }
    void Add(const Quadric& o) {
        for (unsigned i = 0; i < 10; ++i)
            c[i] += o.c[i];
        w += o.w;
    }
    // p^T K p for p = (x, y, z, 1).
    float Eval(const CVector3& p) const {
        return c[0] * p.x * p.x + 2 * c[1] * p.x * p.y + 2 * c[2] * p.x * p.z + 2 * c[3] * p.x +
               c[4] * p.y * p.y + 2 * c[5] * p.y * p.z + 2 * c[6] * p.y + c[7] * p.z * p.z +
               2 * c[8] * p.z + c[9];
    }
};

struct Vertex {
    CVector3 pos;
    float uv[2] = {};
    float moments[4] = {};  // W, W u, W v, W (u^2 + v^2)
    Quadric q;
    int locked = 0;
    int32_t group = NIL;     // offset of the group record {n, members} in m_groups
    int32_t firstUse = NIL;  // vertex use (corner) list
};

// A hash key of one or two words spread by a multiply. The tables are only
// searched by key and walked in insertion order, never by slot, so the hash
// decides how fast a search is and nothing else.
template <class V>
class MeshKey {
public:
    MeshKey() = default;
    explicit MeshKey(const V& value) : m_value(value) {}

    uint32_t GetHash() const {
        uint32_t h;
        if constexpr (sizeof(V) == 4)
            h = std::bit_cast<uint32_t>(m_value) * 0x9E3779B1u;
        else
            h = (std::bit_cast<uint64_t>(m_value) * 0x9E3779B97F4A7C15ull) >> 32;
        return h ^ h >> 15;
    }
    bool operator==(const MeshKey& other) const { return m_value == other.m_value; }
    const V& GetValue() const { return m_value; }
    void SetValue(const V& value) { m_value = value; }

protected:
    V m_value{};
};

struct Edge : MeshKey<uint32_t> {
    CHashLink m_link;
    CPriorityFloat m_priority;  // m_key is the cost
    int32_t firstUse = NIL;     // edge use list
    int32_t collapseVertex = NIL;
    int32_t nextFree = NIL;
    uint32_t stamp = 0;
    uint8_t flags = 0;
};

struct FaceKey {
    uint32_t w0, w1;
    bool operator==(const FaceKey&) const = default;
};

struct Face : MeshKey<FaceKey> {
    CHashLink m_link;
    int32_t firstTri = NIL;
    int32_t nextFree = NIL;
    uint32_t stamp = 0;
};

uint32_t EdgeKey(unsigned a, unsigned b) {
    return a < b ? (uint32_t(a) << 16 | b) : (uint32_t(b) << 16 | a);
}

FaceKey FaceKeyOf(unsigned a, unsigned b, unsigned c) {
    // d >= e >= f
    if (a < b)
        std::swap(a, b);
    if (b < c)
        std::swap(b, c);
    if (a < b)
        std::swap(a, b);
    return FaceKey{uint32_t(a) << 16 | c, uint32_t(b) << 8};
}

// What the move check reads of a triangle as it stands: vertices never
// move, so this changes only when a corner moves to another vertex.
struct TriShape {
    CVector3 normal;    // (p1 - p0) x (p2 - p0)
    float size = 0;     // its length
    float uvArea = 0;   // area in texture set 0 (0 without texture)
};

float TextureArea(const float* a, const float* b, const float* c) {
    return 0.5f * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

// Links of a doubly linked index list.
struct IndexLinks {
    int32_t next = NIL, prev = NIL;
};

void ListPush(int32_t* head, IndexLinks* links, int32_t item) {
    links[item].prev = NIL;
    links[item].next = *head;
    if (*head != NIL)
        links[*head].prev = item;
    *head = item;
}

void ListRemove(int32_t* head, IndexLinks* links, int32_t item) {
    if (links[item].prev != NIL)
        links[links[item].prev].next = links[item].next;
    else
        *head = links[item].next;
    if (links[item].next != NIL)
        links[links[item].next].prev = links[item].prev;
    links[item].next = links[item].prev = NIL;
}

class MeshReducer {
public:
    explicit MeshReducer(const MeshReduceInput& in);
    ~MeshReducer();

    // Costs every edge and queues it; once, before the first Run.
    void Start();
    // Runs collapse steps while the cheapest edge costs less than limit (when
    // useLimit), at most maxSteps of them. A later call goes on from where
    // the last one stopped, as one run with the later limit would have.
    void Run(bool useLimit, float limit, unsigned maxSteps);
    // Appends the remaining triangles in input order.
    void Output(CArray<uint16_t>* output) const;

private:
    // Records.
    Edge* FindEdge(unsigned a, unsigned b) const;
    Edge* GetEdge(unsigned a, unsigned b);
    void FreeEdge(Edge* edge);
    Face* GetFace(int32_t tri);
    void FreeFace(Face* face);
    unsigned EdgeStart(int32_t edgeUse) const { return m_corner[edgeUse]; }
    unsigned EdgeEnd(int32_t edgeUse) const {
        return m_corner[edgeUse / 3 * 3 + (edgeUse % 3 + 1) % 3];
    }
    void LinkEdgeUse(int32_t edgeUse);
    void UnlinkEdgeUse(int32_t edgeUse);
    void LinkFace(int32_t tri);
    void UnlinkFace(int32_t tri);
    void RemoveTriangle(int32_t tri);
    void Shape(int32_t tri);

    // Costs.
    const uint16_t* Copies(unsigned v, unsigned* count) const;
    bool RemovalLocked(unsigned v) const;
    float RemovalCost(unsigned removed, unsigned kept) const;
    bool IsMoveValid(unsigned v, unsigned w);
    unsigned CopyTarget(unsigned member, unsigned kept) const;
    void ComputeCost(Edge* edge);
    void Queue(Edge* edge);
    void Recost(unsigned w);

    // Collapsing.
    void Merge(unsigned v, unsigned w);
    void Collapse(Edge* edge);
    bool Step(bool useLimit, float limit, bool* collapsed);

    const uint8_t* m_vertices;
    unsigned m_stride;
    bool m_hasTexture;
    unsigned m_vertexCount, m_indexCount, m_triCount;
    std::unique_ptr<Vertex[]> m_vertex;
    std::unique_ptr<uint16_t[]> m_corner;       // per vertex use: its vertex
    std::unique_ptr<IndexLinks[]> m_vertexUse;  // per vertex use: the vertex's list
    std::unique_ptr<int32_t[]> m_edgeOf;        // per edge use: its edge
    std::unique_ptr<IndexLinks[]> m_edgeUse;    // per edge use: the edge's list
    std::unique_ptr<int32_t[]> m_faceOf;        // per triangle: its face, NIL once removed
    std::unique_ptr<IndexLinks[]> m_faceTri;    // per triangle: the face's list
    std::unique_ptr<TriShape[]> m_shape;        // per triangle
    std::unique_ptr<Edge[]> m_edges;
    std::unique_ptr<Face[]> m_faces;
    int32_t m_edgeFree = NIL, m_faceFree = NIL;
    unsigned m_edgeUsed = 0, m_faceUsed = 0;
    CArray<uint16_t> m_groups;
    CHashTableDecl<Edge, &Edge::m_link> m_edgeTable;
    CHashTableDecl<Face, &Face::m_link> m_faceTable;
    CPriQueueDecl<Edge, CPriorityFloat, &Edge::m_priority> m_queue;
    uint32_t m_edgeStamp = 0, m_faceStamp = 0;
};

MeshReducer::MeshReducer(const MeshReduceInput& in)
    : m_vertices(static_cast<const uint8_t*>(in.vertices)),
      m_stride(GrFvfGetVertexSize(in.vertexFormat)),
      m_hasTexture((in.vertexFormat & GR_FVF_TEXCOORD0) != 0),
      m_vertexCount(in.vertexCount),
      m_indexCount(in.indexCount),
      m_triCount(in.indexCount / 3) {
    ASSERT(in.vertexFormat & GR_FVF_POSITION);
    ASSERT(in.vertexCount && in.vertices && in.vertexCount <= 0x10000);
    ASSERT(in.indexCount && in.indices && in.indexCount % 3 == 0);
    ASSERT(in.adjacency);
    ASSERT(in.adjacency->exact.Count() == in.indexCount);
    ASSERT(in.adjacency->welded.Count() == in.indexCount);
    ASSERT(!in.lockedCount || in.locked);

    m_vertex = std::make_unique<Vertex[]>(m_vertexCount);
    m_corner = std::make_unique<uint16_t[]>(m_indexCount);
    m_vertexUse = std::make_unique<IndexLinks[]>(m_indexCount);
    m_edgeOf = std::make_unique<int32_t[]>(m_indexCount);
    m_edgeUse = std::make_unique<IndexLinks[]>(m_indexCount);
    m_faceOf = std::make_unique<int32_t[]>(m_triCount);
    m_faceTri = std::make_unique<IndexLinks[]>(m_triCount);
    m_shape = std::make_unique<TriShape[]>(m_triCount);
    m_edges = std::make_unique<Edge[]>(m_indexCount);
    m_faces = std::make_unique<Face[]>(m_triCount);
    m_edgeTable.FitSlots(m_indexCount);
    m_faceTable.FitSlots(m_triCount);
    m_queue.SetChunk(m_indexCount);

    // 1. Positions and texture coordinates.
    const unsigned uvOffset = m_hasTexture ? GrFvfGetTexCoordOffset(in.vertexFormat, 0) : 0;
    for (unsigned v = 0; v < m_vertexCount; ++v) {
        const uint8_t* src = m_vertices + size_t(v) * m_stride;
        std::memcpy(&m_vertex[v].pos, src, sizeof(CVector3));
        if (m_hasTexture)
            std::memcpy(m_vertex[v].uv, src + uvOffset, sizeof m_vertex[v].uv);
    }

    // 2. Weld groups.
    m_groups = in.adjacency->groups;
    for (unsigned at = 0; at < m_groups.Count(); at += 1 + m_groups[at]) {
        const unsigned n = m_groups[at];
        ASSERT(n >= 2 && at + 1 + n <= m_groups.Count());
        for (unsigned i = 0; i < n; ++i) {
            const unsigned member = m_groups[at + 1 + i];
            ASSERT(member < m_vertexCount);
            ASSERT_TEXT(m_vertex[member].group == NIL, "a vertex in a second weld group");
            m_vertex[member].group = int32_t(at);
        }
    }

    // 3. Triangles, their edges, faces and plane quadrics.
    for (unsigned t = 0; t < m_triCount; ++t) {
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned v = in.indices[3 * t + c];
            ASSERT(v < m_vertexCount);
            m_corner[3 * t + c] = uint16_t(v);
            ListPush(&m_vertex[v].firstUse, m_vertexUse.get(), int32_t(3 * t + c));
        }
        for (unsigned k = 0; k < 3; ++k) {
            const int32_t eu = int32_t(3 * t + k);
            LinkEdgeUse(eu);
            const int32_t welded = in.adjacency->welded[eu], exact = in.adjacency->exact[eu];
            Edge* edge = &m_edges[m_edgeOf[eu]];
            if (welded == NIL)
                edge->flags |= EDGE_BORDER;
            if (exact != welded)
                edge->flags |= EDGE_SEAM;
        }
        m_faceOf[t] = NIL;
        LinkFace(int32_t(t));
        Shape(int32_t(t));
        const CVector3& p0 = m_vertex[m_corner[3 * t]].pos;
        const CVector3& p1 = m_vertex[m_corner[3 * t + 1]].pos;
        const CVector3& p2 = m_vertex[m_corner[3 * t + 2]].pos;
        CPlane plane;
        GrPlaneFromPoints(&plane, p0, p1, p2);
        const float area = 0.5f * std::sqrt(MathMagnitudeSq(Cross3(p0 - p1, p2 - p1)));
        const Quadric q = Quadric::FromPlane(plane, area, area);
        for (unsigned c = 0; c < 3; ++c)
            m_vertex[m_corner[3 * t + c]].q.Add(q);
    }

    // 4. Texture moments, weighted by the area around each vertex.
    if (m_hasTexture) {
        for (unsigned v = 0; v < m_vertexCount; ++v) {
            Vertex& vx = m_vertex[v];
            const float w = vx.q.w, u = vx.uv[0], t = vx.uv[1];
            vx.moments[0] = w;
            vx.moments[1] = w * u;
            vx.moments[2] = w * t;
            vx.moments[3] = w * (u * u + t * t);
        }
    }

    // 5. Penalty planes along borders and seams, perpendicular to each
    // triangle on the edge.
    for (Edge* edge = m_edgeTable.Head(); edge; edge = m_edgeTable.Next(edge)) {
        const float k = ((edge->flags & EDGE_BORDER) ? in.borderWeight : 0) +
                        ((edge->flags & EDGE_SEAM) ? in.seamWeight : 0);
        if (!(edge->flags & (EDGE_BORDER | EDGE_SEAM)))
            continue;
        for (int32_t eu = edge->firstUse; eu != NIL; eu = m_edgeUse[eu].next) {
            const unsigned t = unsigned(eu) / 3;
            const CVector3& p0 = m_vertex[m_corner[3 * t]].pos;
            const CVector3& p1 = m_vertex[m_corner[3 * t + 1]].pos;
            const CVector3& p2 = m_vertex[m_corner[3 * t + 2]].pos;
            const CVector3 cross = Cross3(p2 - p1, p0 - p1);
            const float area = 0.5f * std::sqrt(MathMagnitudeSq(cross));
            CVector3 normal;
            MathNormalize3(&normal, cross);
            const unsigned a = EdgeStart(eu), b = EdgeEnd(eu);
            const CVector3 e = m_vertex[b].pos - m_vertex[a].pos;
            CVector3 n;
            MathNormalize3(&n, Cross3(normal, e));
            const CPlane plane{n.x, n.y, n.z, -Dot3(n, m_vertex[a].pos)};
            const Quadric q = Quadric::FromPlane(plane, k * area, area);
            m_vertex[a].q.Add(q);
            m_vertex[b].q.Add(q);
        }
    }

    // 6. The members of a weld group share the sums of their quadrics and
    // moments.
    for (unsigned at = 0; at < m_groups.Count(); at += 1 + m_groups[at]) {
        const unsigned n = m_groups[at];
        Quadric q;
        float moments[4] = {};
        for (unsigned i = 0; i < n; ++i) {
            const Vertex& vx = m_vertex[m_groups[at + 1 + i]];
            q.Add(vx.q);
            for (unsigned j = 0; j < 4; ++j)
                moments[j] += vx.moments[j];
        }
        for (unsigned i = 0; i < n; ++i) {
            Vertex& vx = m_vertex[m_groups[at + 1 + i]];
            vx.q = q;
            std::memcpy(vx.moments, moments, sizeof moments);
        }
    }

    // 7. Locked vertices.
    for (unsigned i = 0; i < in.lockedCount; ++i) {
        ASSERT(in.locked[i] < m_vertexCount);
        m_vertex[in.locked[i]].locked = 1;
    }
}

MeshReducer::~MeshReducer() {
    m_queue.PriqClear();
    m_edgeTable.Destroy();
    m_faceTable.Destroy();
}

// ---------------------------------------------------------------- records

Edge* MeshReducer::FindEdge(unsigned a, unsigned b) const {
    return m_edgeTable.Find(MeshKey<uint32_t>(EdgeKey(a, b)));
}

Edge* MeshReducer::GetEdge(unsigned a, unsigned b) {
    if (Edge* edge = FindEdge(a, b))
        return edge;
    Edge* edge;
    if (m_edgeFree != NIL) {
        edge = &m_edges[m_edgeFree];
        m_edgeFree = edge->nextFree;
    } else {
        ASSERT_TEXT(m_edgeUsed < m_indexCount, "oldPtr == newPtr");
        edge = &m_edges[m_edgeUsed++];
    }
    edge->SetValue(EdgeKey(a, b));
    edge->firstUse = NIL;
    edge->collapseVertex = NIL;
    edge->nextFree = NIL;
    edge->flags = 0;
    edge->stamp = 0;
    edge->m_priority.m_key = 0;
    m_edgeTable.Add(edge);
    return edge;
}

void MeshReducer::FreeEdge(Edge* edge) {
    m_edgeTable.Unlink(edge);
    edge->m_priority.Unlink();
    edge->nextFree = m_edgeFree;
    m_edgeFree = int32_t(edge - m_edges.get());
}

Face* MeshReducer::GetFace(int32_t tri) {
    const FaceKey key = FaceKeyOf(m_corner[3 * tri], m_corner[3 * tri + 1], m_corner[3 * tri + 2]);
    if (Face* face = m_faceTable.Find(MeshKey<FaceKey>(key)))
        return face;
    Face* face;
    if (m_faceFree != NIL) {
        face = &m_faces[m_faceFree];
        m_faceFree = face->nextFree;
    } else {
        ASSERT_TEXT(m_faceUsed < m_triCount, "oldPtr == newPtr");
        face = &m_faces[m_faceUsed++];
    }
    face->SetValue(key);
    face->firstTri = NIL;
    face->nextFree = NIL;
    face->stamp = 0;
    m_faceTable.Add(face);
    return face;
}

void MeshReducer::FreeFace(Face* face) {
    m_faceTable.Unlink(face);
    face->nextFree = m_faceFree;
    m_faceFree = int32_t(face - m_faces.get());
}

void MeshReducer::LinkEdgeUse(int32_t eu) {
    Edge* edge = GetEdge(EdgeStart(eu), EdgeEnd(eu));
    m_edgeOf[eu] = int32_t(edge - m_edges.get());
    ListPush(&edge->firstUse, m_edgeUse.get(), eu);
}

void MeshReducer::UnlinkEdgeUse(int32_t eu) {
    Edge* edge = &m_edges[m_edgeOf[eu]];
    ListRemove(&edge->firstUse, m_edgeUse.get(), eu);
    m_edgeOf[eu] = NIL;
    if (edge->firstUse == NIL)
        FreeEdge(edge);
}

void MeshReducer::LinkFace(int32_t tri) {
    Face* face = GetFace(tri);
    m_faceOf[tri] = int32_t(face - m_faces.get());
    ListPush(&face->firstTri, m_faceTri.get(), tri);
}

void MeshReducer::UnlinkFace(int32_t tri) {
    Face* face = &m_faces[m_faceOf[tri]];
    ListRemove(&face->firstTri, m_faceTri.get(), tri);
    m_faceOf[tri] = NIL;
    if (face->firstTri == NIL)
        FreeFace(face);
}

void MeshReducer::RemoveTriangle(int32_t tri) {
    ASSERT(m_faceOf[tri] != NIL);
    for (int32_t k = 0; k < 3; ++k) {
        UnlinkEdgeUse(3 * tri + k);
        ListRemove(&m_vertex[m_corner[3 * tri + k]].firstUse, m_vertexUse.get(), 3 * tri + k);
    }
    UnlinkFace(tri);
}

void MeshReducer::Shape(int32_t tri) {
    const Vertex& p0 = m_vertex[m_corner[3 * tri]];
    const Vertex& p1 = m_vertex[m_corner[3 * tri + 1]];
    const Vertex& p2 = m_vertex[m_corner[3 * tri + 2]];
    TriShape& shape = m_shape[tri];
    shape.normal = Cross3(p1.pos - p0.pos, p2.pos - p0.pos);
    shape.size = FastSqrtOf(MathMagnitudeSq(shape.normal));
    shape.uvArea = m_hasTexture ? TextureArea(p0.uv, p1.uv, p2.uv) : 0;
}

// ---------------------------------------------------------------- costs

const uint16_t* MeshReducer::Copies(unsigned v, unsigned* count) const {
    const int32_t group = m_vertex[v].group;
    if (group == NIL) {
        *count = 1;
        return nullptr;
    }
    *count = m_groups[group];
    return &m_groups[group + 1];
}

// A vertex goes with its weld copies, so a lock on any copy holds them all.
bool MeshReducer::RemovalLocked(unsigned v) const {
    unsigned n;
    const uint16_t* copies = Copies(v, &n);
    if (!copies)
        return m_vertex[v].locked != 0;
    for (unsigned i = 0; i < n; ++i) {
        if (m_vertex[copies[i]].locked)
            return true;
    }
    return false;
}

float MeshReducer::RemovalCost(unsigned removed, unsigned kept) const {
    const Vertex& r = m_vertex[removed];
    const Vertex& k = m_vertex[kept];
    Quadric q = r.q;
    q.Add(k.q);
    const float w = q.w;
    float position = COST_INFINITE;
    if (!RemovalLocked(removed))
        position = w > 0 ? FastSqrtOf(std::fabs(q.Eval(k.pos)) / w) * w : 0;
    float texture = 0, wt = 0;
    if (m_hasTexture) {
        float m[4];
        for (unsigned j = 0; j < 4; ++j)
            m[j] = r.moments[j] + k.moments[j];
        wt = m[0];
        if (wt > 0) {
            const float u = k.uv[0], v = k.uv[1];
            float e = wt * (u * u + v * v) - 2 * (u * m[1] + v * m[2]) + m[3];
            if (e < 0)
                e = 0;
            const float t = FastSqrtOf(wt * FastSqrtOf(e / wt) * 1.4142135f / 6.2831855f);
            texture = t * wt;
        }
    }
    const float total = w + wt;
    const float cost = total > 0 ? (texture + position) / total : texture + position;
    // Positions far enough out overflow the sums; such a collapse is never
    // taken, and a locked vertex stays whatever its neighbours hold.
    if (std::isnan(cost) || (position == COST_INFINITE))
        return COST_INFINITE;
    return cost;
}

bool MeshReducer::IsMoveValid(unsigned v, unsigned w) {
    ++m_faceStamp;
    float size = 0, oldArea = 0, newArea = 0;
    for (int32_t vu = m_vertex[v].firstUse; vu != NIL; vu = m_vertexUse[vu].next) {
        const int32_t tri = vu / 3;
        Face& face = m_faces[m_faceOf[tri]];
        if (face.stamp == m_faceStamp)
            continue;
        face.stamp = m_faceStamp;
        unsigned c[3] = {m_corner[3 * tri], m_corner[3 * tri + 1], m_corner[3 * tri + 2]};
        const Vertex* p[3] = {&m_vertex[c[0]], &m_vertex[c[1]], &m_vertex[c[2]]};
        const TriShape& shape = m_shape[tri];
        const CVector3& oldNormal = shape.normal;
        size += shape.size;
        if (m_hasTexture)
            oldArea += shape.uvArea;
        for (unsigned i = 0; i < 3; ++i) {
            if (c[i] == v) {
                c[i] = w;
                p[i] = &m_vertex[w];
            }
        }
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0])
            continue;
        const CVector3 newNormal = Cross3(p[1]->pos - p[0]->pos, p[2]->pos - p[0]->pos);
        if (FastSqrtOf(MathMagnitudeSq(newNormal)) < 0.001f && size >= 0.001f)
            return false;
        if (Dot3(oldNormal, newNormal) < 0.001f)
            return false;
        if (m_hasTexture)
            newArea += TextureArea(p[0]->uv, p[1]->uv, p[2]->uv);
    }
    return !(0.6f * oldArea > newArea);
}

void MeshReducer::ComputeCost(Edge* edge) {
    const unsigned a = edge->GetValue() >> 16, b = edge->GetValue() & 0xFFFF;
    if (a == b) {
        // The edge of a triangle that names a vertex twice: there is nothing
        // to collapse, and taken as the cheapest it would be taken forever.
        edge->collapseVertex = int32_t(a);
        edge->m_priority.m_key = COST_INFINITE;
        return;
    }
    const float removeA = RemovalCost(a, b), removeB = RemovalCost(b, a);
    unsigned removed = b, kept = a;
    float cost = removeB;
    if (!(removeB <= removeA)) {
        removed = a;
        kept = b;
        cost = removeA;
    }
    edge->collapseVertex = int32_t(removed);
    // The collapse moves every copy of the removed vertex too, each onto
    // its own copy of the kept vertex; those are the moves to judge. (Onto
    // the kept vertex itself, a copy across a seam would fold its triangle
    // onto the kept copy beside it, and every collapse along a seam would
    // look invalid.)
    bool valid = IsMoveValid(removed, kept);
    unsigned n;
    const uint16_t* copies = Copies(removed, &n);
    for (unsigned i = 0; valid && copies && i < n; ++i) {
        if (copies[i] != removed && m_vertex[copies[i]].firstUse != NIL)
            valid = IsMoveValid(copies[i], CopyTarget(copies[i], kept));
    }
    edge->m_priority.m_key = valid ? cost : 4 * cost;
}

// Where a copy of the removed vertex goes when the kept vertex stays: the
// copy of the kept vertex it shares an edge with (their edge collapses
// with the main one), else the copy nearest in texture space (the kept
// vertex first; a later copy only when strictly nearer).
unsigned MeshReducer::CopyTarget(unsigned member, unsigned kept) const {
    unsigned nk;
    const uint16_t* copiesK = Copies(kept, &nk);
    for (unsigned j = 0; copiesK && j < nk; ++j) {
        if (copiesK[j] != member && m_vertex[copiesK[j]].firstUse != NIL &&
            FindEdge(member, copiesK[j]))
            return copiesK[j];
    }
    const float* uv = m_vertex[member].uv;
    auto distSq = [&](unsigned k) {
        const float du = m_vertex[k].uv[0] - uv[0], dv = m_vertex[k].uv[1] - uv[1];
        return du * du + dv * dv;
    };
    unsigned target = kept;
    float best = distSq(kept);
    for (unsigned j = 0; copiesK && j < nk; ++j) {
        const unsigned k = copiesK[j];
        if (m_vertex[k].firstUse == NIL || k == member)
            continue;
        const float d = distSq(k);
        if (d < best) {
            best = d;
            target = k;
        }
    }
    return target;
}

// Queues the edge under its current cost (again, when it is queued).
void MeshReducer::Queue(Edge* edge) {
    if (edge->m_priority.IsLinked())
        m_queue.PriqRemoveAt(edge->m_priority.Index());
    ASSERT(!edge->m_priority.IsLinked());
    m_queue.PriqInsert(edge);
}

void MeshReducer::Recost(unsigned w) {
    ++m_edgeStamp;
    for (int32_t vu = m_vertex[w].firstUse; vu != NIL; vu = m_vertexUse[vu].next) {
        const int32_t tri = vu / 3, c = vu % 3;
        for (int32_t k : {c, (c + 2) % 3}) {
            Edge* edge = &m_edges[m_edgeOf[3 * tri + k]];
            if (edge->stamp == m_edgeStamp)
                continue;
            edge->stamp = m_edgeStamp;
            ComputeCost(edge);
            Queue(edge);
        }
    }
}

// ---------------------------------------------------------------- collapsing

void MeshReducer::Merge(unsigned v, unsigned w) {
    ASSERT(v != w);
    while (m_vertex[v].firstUse != NIL) {
        const int32_t vu = m_vertex[v].firstUse;
        const int32_t tri = vu / 3, c = vu % 3;
        if (m_corner[3 * tri] == w || m_corner[3 * tri + 1] == w || m_corner[3 * tri + 2] == w) {
            // Would lose a corner: the triangle goes.
            RemoveTriangle(tri);
            continue;
        }
        ListRemove(&m_vertex[v].firstUse, m_vertexUse.get(), vu);
        const int32_t before = 3 * tri + (c + 2) % 3;  // the edge use ending at the corner
        UnlinkEdgeUse(vu);
        UnlinkEdgeUse(before);
        UnlinkFace(tri);
        m_corner[vu] = uint16_t(w);
        ListPush(&m_vertex[w].firstUse, m_vertexUse.get(), vu);
        LinkEdgeUse(vu);
        LinkEdgeUse(before);
        LinkFace(tri);
        Shape(tri);
    }
    Vertex& kept = m_vertex[w];
    kept.q.Add(m_vertex[v].q);
    for (unsigned j = 0; j < 4; ++j)
        kept.moments[j] += m_vertex[v].moments[j];
    Recost(w);
}

void MeshReducer::Collapse(Edge* edge) {
    const unsigned a = edge->GetValue() >> 16, b = edge->GetValue() & 0xFFFF;
    const unsigned removed = unsigned(edge->collapseVertex);
    ASSERT_TEXT(removed == a || removed == b,
                "(edge->collapseVertex == edge->euPtr->vuPtr[0]->vPtr) || "
                "(edge->collapseVertex == edge->euPtr->vuPtr[1]->vPtr)");
    const unsigned kept = removed == a ? b : a;
    ASSERT_TEXT(!m_vertex[removed].locked, "!v0->locked");
    // The last triangle to leave frees the edge, whose list is then empty.
    while (edge->firstUse != NIL)
        RemoveTriangle(edge->firstUse / 3);
    Merge(removed, kept);
}

bool MeshReducer::Step(bool useLimit, float limit, bool* collapsed) {
    *collapsed = false;
    Edge* edge = m_queue.Root();
    if (!edge)
        return false;
    const float cost = edge->m_priority.m_key;
    if (useLimit && !(cost < limit))
        return false;
    if (!(cost < COST_INFINITE))
        return false;

    const unsigned v0 = edge->GetValue() >> 16, v1 = edge->GetValue() & 0xFFFF;
    const unsigned removed = unsigned(edge->collapseVertex);
    const bool removeFirst = removed == v0;
    const unsigned kept = removeFirst ? v1 : v0;
    unsigned n0, n1;
    const uint16_t* copies0 = Copies(v0, &n0);
    const uint16_t* copies1 = Copies(v1, &n1);
    auto copyOf = [](const uint16_t* copies, unsigned v, unsigned i) {
        return copies ? unsigned(copies[i]) : v;
    };

    // Every copy pair must be as cheap as this edge; a dearer one sets its
    // cost and the edge waits its turn again.
    float highest = cost;
    for (unsigned i = 0; i < n0; ++i) {
        for (unsigned j = 0; j < n1; ++j) {
            const unsigned a = copyOf(copies0, v0, i), b = copyOf(copies1, v1, j);
            if (a == b)
                continue;
            const Edge* other = FindEdge(a, b);
            if (other && other != edge && other->m_priority.m_key > highest)
                highest = other->m_priority.m_key;
        }
    }
    if (highest > cost) {
        edge->m_priority.m_key = highest;
        Queue(edge);
        return true;
    }

    // Collapse every copy pair, the copy on the removed side going.
    for (unsigned i = 0; i < n0; ++i) {
        for (unsigned j = 0; j < n1; ++j) {
            const unsigned a = copyOf(copies0, v0, i), b = copyOf(copies1, v1, j);
            if (a == b)
                continue;
            Edge* pair = FindEdge(a, b);
            if (!pair)
                continue;
            pair->collapseVertex = int32_t(removeFirst ? a : b);
            Collapse(pair);
        }
    }

    // The rest of the removed vertex's copies go to the kept vertex's copy
    // nearest in texture space.
    unsigned nr;
    const uint16_t* copiesR = Copies(removed, &nr);
    for (unsigned i = 0; copiesR && i < nr; ++i) {
        const unsigned member = copiesR[i];
        if (m_vertex[member].firstUse == NIL)
            continue;
        const unsigned target = CopyTarget(member, kept);
        if (target != member)
            Merge(member, target);
    }
    *collapsed = true;
    return true;
}

void MeshReducer::Start() {
    for (Edge* edge = m_edgeTable.Head(); edge; edge = m_edgeTable.Next(edge)) {
        ComputeCost(edge);
        if (!edge->m_priority.IsLinked())
            m_queue.PriqInsert(edge);
    }
}

void MeshReducer::Run(bool useLimit, float limit, unsigned maxSteps) {
    unsigned steps = 0;
    while (steps < maxSteps) {
        bool collapsed;
        if (!Step(useLimit, limit, &collapsed))
            break;
        if (collapsed)
            ++steps;
    }
}

void MeshReducer::Output(CArray<uint16_t>* output) const {
    for (unsigned t = 0; t < m_triCount; ++t) {
        if (m_faceOf[t] != NIL)
            output->Append(&m_corner[3 * t], 3);
    }
}

}  // namespace meshred

void MeshReduceToCost(const MeshReduceInput& input, float costLimit, CArray<uint16_t>* output) {
    MeshReduceToCosts(input, 1, &costLimit, output);
}

void MeshReduceToCosts(const MeshReduceInput& input, unsigned count, const float* costLimits,
                       CArray<uint16_t>* outputs) {
    ASSERT(count && costLimits && outputs);
    // A run to a limit passes through every state a run to a lower limit
    // stops in, so one run serves all of them, lowest first. A NaN limit
    // stops at once, as the lowest of all.
    const auto key = [&](unsigned i) {
        return std::isnan(costLimits[i]) ? -meshred::COST_INFINITE : costLimits[i];
    };
    std::vector<unsigned> order(count);
    for (unsigned i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return key(a) < key(b); });
    meshred::MeshReducer reducer(input);
    reducer.Start();
    for (unsigned i = 0; i < count; ++i) {
        reducer.Run(true, costLimits[order[i]], ~0u);
        reducer.Output(&outputs[order[i]]);
    }
}

void MeshReduce(const MeshReduceInput& input, unsigned targetTriangles, CArray<uint16_t>* output) {
    ASSERT(output);
    const unsigned triangles = input.indexCount / 3;
    ASSERT(targetTriangles <= triangles);
    meshred::MeshReducer reducer(input);
    reducer.Start();
    reducer.Run(false, 0, (triangles - targetTriangles) / 2);
    reducer.Output(output);
}
