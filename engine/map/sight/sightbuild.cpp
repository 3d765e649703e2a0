// The sight build: the bloated Sight chunk from the props, the decoration
// placements and the models' plane sets (see sight.h).
//
// Placements are sorted into a 2-D kd-tree over the map: a node keeps up
// to five placements, then splits at its middle (x and y alternately) and
// hands them to the children; a placement larger than a quarter of a node
// stays in it, and one straddling a split goes to both children. Nodes at
// SIGHT_BUILD_MAX_DEPTH never split, so placements piled on one spot end
// in one node and the tree stays within the depth the import accepts.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/map/mapfile.h"
#include "engine/map/props/props.h"
#include "engine/map/services/mschunk.h"
#include "engine/map/sight/sight.h"
#include "engine/map/zones/zones.h"
#include "engine/model/mdlfile.h"

namespace sightbuild {

// The root has depth 0 and a node at this depth never splits, so a built tree has at most
// MAX_DEPTH + 1 levels, one less than SIGHT_MAX_DEPTH.
constexpr unsigned MAX_DEPTH = SIGHT_MAX_DEPTH - 2;

// While this is set, FindModel takes the planes from it and leaves the archive alone; null means
// the model files are read. It is shared by all builds.
SightPlaneSource s_planeSource = nullptr;

// One entry per model name within a build, shared by all placements of that model. It owns its
// solids. An empty solids list marks a model with nothing to block sight, and SightBuild drops the
// placements that refer to it.
struct SolidModel {
    std::u16string name;
    std::vector<SightBuildSolid*> solids;
    // All ones until WriteModels stores the model; the value then doubles as the mark that it is
    // already written.
    uint32_t byteOffset = 0xFFFFFFFFu;
    int hull = -1;  // -1 not computed, 0 none, 1 vertices
    // Model-space corners of all solids, gathered once by Prepare and transformed anew for each
    // placement to get its rectangle.
    CArray<CVector3> vertices;
    ~SolidModel() {
        for (SightBuildSolid* s : solids)
            delete s;
    }
};

// Owned by Build, while tree nodes hold plain pointers, since a placement straddling a split is
// listed in several nodes. The index stays all ones until WritePlacements emits the record, which
// keeps such a placement from being written twice. The rows map model space to world space.
struct Placement {
    uint32_t index = 0xFFFFFFFFu;
    SolidModel* model;
    CRect rect;
    float rows[3][4];
    uint32_t key;
};

// A node has either both children or none. The axis of the split is not stored: it follows from
// the depth, x at even depths and y at odd ones, so every walk that needs it must start at the
// root with axis 0 and flip it per level.
struct Node {
    std::unique_ptr<Node> children[2];
    uint32_t byteOffset = 0xFFFFFFFFu;
    float split;
    CRect rect;
    unsigned depth;
    CArray<Placement*> placements{64};
};

// Owns everything the tree points at, so it must outlive the nodes' use of their placements and
// the placements' use of their models.
struct Build {
    std::map<std::u16string, std::unique_ptr<SolidModel>> models;  // by upper-cased name
    std::vector<std::unique_ptr<Placement>> placements;
};

// Makes the lookup key for models. Only the letters a to z are folded; other characters must match
// exactly.
std::u16string Folded(const char16_t* name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return out;
}

// Returns the entry for a name and loads its planes on first use. The entry is created before
// loading, so a model that is missing or rejected is remembered with no solids and not tried again
// in this build. The result is never null and stays valid while the Build lives, because the map
// holds the models by pointer.
SolidModel* FindModel(Build* b, const char16_t* name) {
    std::unique_ptr<SolidModel>& entry = b->models[Folded(name)];
    if (entry)
        return entry.get();
    entry = std::make_unique<SolidModel>();
    entry->name = name;
    CArray<uint32_t> flags, counts;
    CArray<ModelPlane> planes;
    if (s_planeSource) {
        if (!s_planeSource(name, &flags, &counts, &planes))
            return entry.get();
    } else {
        // A map naming a model the archive lacks has no solids for it.
        const uint32_t fileId = ExtractArchiveFileId(name, nullptr);
        if (fileId && !FileExists(nullptr, fileId, 0))
            return entry.get();
        uint32_t error = 0;
        HFile aux = ModelOpenAuxStream(name, &error);
        if (!aux)
            return entry.get();
        ModelFileReadPlanes(aux, &flags, &counts, &planes);
        HandleClose(aux);
    }
    ASSERT_TEXT(flags.Count() == counts.Count(), "flags.Count() == planeCounts.Count()");
    // Index of the current solid's first plane, as the planes of all solids lie in one run. With
    // counts 6 and 4, the second solid takes planes 6 to 9.
    unsigned first = 0;
    for (unsigned i = 0; i < flags.Count(); ++i) {
        // Either a solid with too many planes or counts that run past the plane list reject the
        // whole model. Solids already taken are deleted, so a model is never kept in part.
        if (counts[i] > SIGHT_MAX_SOLID_PLANES || first + counts[i] > planes.Count()) {
            char text[256];
            StrToUtf8(text, name, sizeof text);
            LogMsg(2, "Sight: a solid of %u planes in %s is left out with its model", counts[i], text);
            for (SightBuildSolid* s : entry->solids)
                delete s;
            entry->solids.clear();
            return entry.get();
        }
        SightBuildSolid* solid = new SightBuildSolid();
        // Only the low four flag bits are carried into the chunk.
        solid->flags = flags[i] & 0xF;
        for (unsigned p = 0; p < counts[i]; ++p) {
            const ModelPlane& plane = planes[first + p];
            solid->planes.Add(plane.normal[0]);
            solid->planes.Add(plane.normal[1]);
            solid->planes.Add(plane.normal[2]);
            solid->planes.Add(plane.d);
        }
        first += counts[i];
        // A solid without planes is dropped here, because SightHullVertices finds no corner for it
        // and would make Prepare reject the entire model.
        if (solid->planes.Count())
            entry->solids.push_back(solid);
        else
            delete solid;
    }
    return entry.get();
}

CVector3 Cross(const CVector3& a, const CVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Fills the model-to-world rows from position, forward, up and scale. The first and third model
// axes are negated: forward (0, 1, 0), up (0, 0, 1) and scale 2 give (-2, 0, 0), (0, 2, 0) and (0,
// 0, -2), with the position in the fourth column. Two negations cancel, so the determinant stays
// positive, here 8, as InverseRows requires.
void ForwardRows(const CVector3& p, const CVector3& f, const CVector3& u, float s, float rows[3][4]) {
    const float r0[4] = {-s * (f.y * u.z - f.z * u.y), s * (f.z * u.x - f.x * u.z), -s * (f.x * u.y - f.y * u.x), p.x};
    const float r1[4] = {-s * f.x, s * f.y, -s * f.z, p.y};
    const float r2[4] = {-s * u.x, s * u.y, -s * u.z, p.z};
    std::memcpy(rows[0], r0, sizeof r0);
    std::memcpy(rows[1], r1, sizeof r1);
    std::memcpy(rows[2], r2, sizeof r2);
}

// The world-to-model rows: the inverse of the placement's, by cofactors;
// a matrix that does not invert keeps its forward rows.
void InverseRows(const float in[3][4], float out[3][4]) {
    const float a = in[0][0], b = in[0][1], c = in[0][2];
    const float d = in[1][0], e = in[1][1], f = in[1][2];
    const float g = in[2][0], h = in[2][1], i = in[2][2];
    const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const float det = a * c00 + b * c01 + c * c02;
    // For perpendicular unit vectors the determinant is the cube of the scale, so scale 0.002
    // gives 8e-9 and counts as not invertible, while 0.003 gives 2.7e-8 and passes. The negated
    // test also catches a determinant that is not a number.
    if (!(det > 1e-8f)) {
        std::memcpy(out, in, sizeof(float) * 12);
        return;
    }
    const float inv = 1.0f / det;
    const float m[3][3] = {{c00 * inv, (c * h - b * i) * inv, (b * f - c * e) * inv},
                           {c01 * inv, (a * i - c * g) * inv, (c * d - a * f) * inv},
                           {c02 * inv, (b * g - a * h) * inv, (a * e - b * d) * inv}};
    for (int r = 0; r < 3; ++r) {
        out[r][0] = m[r][0];
        out[r][1] = m[r][1];
        out[r][2] = m[r][2];
        // The inverse translation is the placement's position turned by the inverse rotation and
        // negated, so that position maps back to the model's origin.
        out[r][3] = -(m[r][0] * in[0][3] + m[r][1] * in[1][3] + m[r][2] * in[2][3]);
    }
}

// Fills the placement's rows and its x/y bounding rectangle, both of which must be set before
// Insert. Returns false when the model has a solid without corners or the rectangle is not finite;
// such a placement must stay out of the tree.
bool Prepare(Placement* p, const CVector3& position, const CVector3& forward, const CVector3& up, float scale) {
    SolidModel* m = p->model;
    if (m->hull < 0) {
        // Once per model: every solid must give a hull vertex.
        m->hull = 1;
        for (const SightBuildSolid* solid : m->solids)
            if (!SightHullVertices(solid, 1, &m->vertices)) {
                // One bad solid disqualifies the model for all its placements. The corners already
                // appended by earlier solids are cleared, since SightHullVertices leaves them in
                // place on failure.
                m->hull = 0;
                m->vertices.Clear();
                break;
            }
    }
    if (m->hull != 1)
        return false;
    ForwardRows(position, forward, up, scale, p->rows);
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const CVector3& v : m->vertices) {
        // The height is not computed, as the tree divides the map in x and y only.
        const float x = p->rows[0][0] * v.x + p->rows[0][1] * v.y + p->rows[0][2] * v.z + p->rows[0][3];
        const float y = p->rows[1][0] * v.x + p->rows[1][1] * v.y + p->rows[1][2] * v.z + p->rows[1][3];
        // fmin and fmax pass over an operand that is not a number. If every corner comes out that
        // way, the infinite starting bounds survive and the test at the end rejects the placement.
        x0 = std::fmin(x0, x);
        y0 = std::fmin(y0, y);
        x1 = std::fmax(x1, x);
        y1 = std::fmax(y1, y);
    }
    p->rect = {x0, y0, x1, y1};
    // Bad prop data (a scale or position that is not a number) places
    // nothing.
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
}

float Area(const CRect& r) {
    return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// Declared ahead because Insert and SplitNode call each other.
void SplitNode(Node* node, unsigned axis);

// Walks a placement down from the node until some node keeps it. The axis must be the one this
// node splits on. The loop follows one child, and recursion is used only for the second child of a
// placement that straddles the split.
void Insert(Node* node, Placement* p, unsigned axis) {
    for (;;) {
        ASSERT_TEXT(MathRectIsValid(node->rect), "MathRectIsValid(rect)");
        ASSERT_TEXT(MathRectIsValid(p->rect), "MathRectIsValid(rect)");
        const float a = Area(node->rect), b = Area(p->rect);
        // A node with children counts as full even though the split emptied its own list, so small
        // placements always pass through it.
        const bool full = node->children[0] || node->placements.Count() >= SIGHT_LEAF_PLACEMENTS;
        // In a 64 by 64 node a quarter of the area is 1024: once the node is full, a 40 by 30
        // placement (1200) stays and a 32 by 32 one (1024) moves on. Large placements and nodes at
        // the depth limit can therefore push a list beyond SIGHT_LEAF_PLACEMENTS. The negated
        // comparison keeps a placement here if an area is not a number.
        if (!full || !(b <= a * 0.25f) || (!node->children[0] && node->depth >= MAX_DEPTH)) {
            node->placements.Add(p);
            return;
        }
        if (!node->children[0])
            SplitNode(node, axis);
        ASSERT_TEXT(node->children[0] && node->children[1], "node->children[0] && node->children[1]");
        const float lo = axis ? p->rect.y0 : p->rect.x0, hi = axis ? p->rect.y1 : p->rect.x1;
        // Touching the split does not count as straddling. With the split at 10, a range of 10 to
        // 12 goes to child 1 alone, 8 to 10 to child 0 alone, and 8 to 12 to both.
        if (node->split <= lo) {
            node = node->children[1].get();
        } else {
            if (node->split < hi)
                Insert(node->children[1].get(), p, axis ^ 1);
            node = node->children[0].get();
        }
        axis ^= 1;
    }
}

// Creates both children and hands them the node's whole list. The axis is the one this node splits
// on, and the node's own split must already be set.
void SplitNode(Node* node, unsigned axis) {
    const CRect& r = node->rect;
    // Halving one axis leaves the other range untouched, so both children get the same split. A
    // root covering x 0 to 100 and y 0 to 40 splits at x 50, and each child then splits at y 20.
    const float mid = axis ? (r.x0 + r.x1) / 2 : (r.y0 + r.y1) / 2;  // the children split the other axis
    for (int c = 0; c < 2; ++c) {
        auto child = std::make_unique<Node>();
        child->depth = node->depth + 1;
        child->split = mid;
        if (axis == 0)
            child->rect = c ? CRect{node->split, r.y0, r.x1, r.y1} : CRect{r.x0, r.y0, node->split, r.y1};
        else
            child->rect = c ? CRect{r.x0, node->split, r.x1, r.y1} : CRect{r.x0, r.y0, r.x1, node->split};
        node->children[c] = std::move(child);
    }
    // The list is copied and cleared first, leaving this node empty. Each placement goes down
    // whatever its size, and Insert tests its area again against the child. That may split the
    // child in turn; the depth limit ends the recursion.
    CArray<Placement*> listed = node->placements;
    node->placements.Clear();
    for (Placement* p : listed) {
        const float lo = axis ? p->rect.y0 : p->rect.x0, hi = axis ? p->rect.y1 : p->rect.x1;
        if (node->split <= lo) {
            Insert(node->children[1].get(), p, axis ^ 1);
        } else {
            Insert(node->children[0].get(), p, axis ^ 1);
            if (node->split < hi)
                Insert(node->children[1].get(), p, axis ^ 1);
        }
    }
}

// Writes each model when the walk first meets a placement of it, so models without a placement in
// the tree take no space. Offsets count from the start of the buffer, which SightBuild expects to
// be empty.
void WriteModels(const Node* node, CArray<uint8_t>* models) {
    for (const Placement* p : node->placements) {
        SolidModel* m = p->model;
        if (m->byteOffset != 0xFFFFFFFFu)
            continue;
        ASSERT_TEXT(m->solids.size(), "model.solids.Count()");
        m->byteOffset = models->Count();
        ByteAppendLe32(models, uint32_t(m->solids.size()));
        // A table of solid offsets precedes the solids and is filled in as they are written. For
        // two solids in a model at offset 0, the slots lie at 4 and 8 and the first solid at 12;
        // with 6 planes it takes 8 + 96 bytes, so the second starts at 116.
        const unsigned slots = models->Count();
        for (size_t i = 0; i < m->solids.size(); ++i)
            ByteAppendLe32(models, 0);
        for (size_t i = 0; i < m->solids.size(); ++i) {
            const SightBuildSolid* s = m->solids[i];
            // The buffer's address is fetched for each store, as the appends in between may move
            // its memory.
            ByteStoreLe32(models->Ptr() + slots + 4 * i, models->Count());
            ASSERT_TEXT(s->planes.Count(), "solid.planes.Count()");
            ByteAppendLe32(models, s->flags);
            ByteAppendLe32(models, s->planes.Count() / 4);
            for (float v : s->planes)
                ByteAppendF32(models, v);
        }
    }
    for (const auto& child : node->children)
        if (child)
            WriteModels(child.get(), models);
}

// Writes one fixed-size record per placement and must run after WriteModels, whose offsets it
// stores.
void WritePlacements(const Node* node, CArray<uint8_t>* out) {
    for (Placement* p : node->placements) {
        if (p->index != 0xFFFFFFFFu)
            continue;
        ASSERT_TEXT(out->Count() % SIGHT_PLACEMENT_BYTES == 0, "buffer->Count() % sizeof(StPlacement) == 0");
        ASSERT_TEXT(p->model->byteOffset != 0xFFFFFFFFu, "placement.model->byteOffset != (unsigned)-1");
        // Nodes refer to placements by record number, not by byte. A record is 4 + 48 + 4 = 56
        // bytes, so the one starting at byte 112 has index 2.
        p->index = out->Count() / SIGHT_PLACEMENT_BYTES;
        ByteAppendLe32(out, p->model->byteOffset);
        float inverse[3][4];
        InverseRows(p->rows, inverse);
        for (const auto& row : inverse)
            for (float v : row)
                ByteAppendF32(out, v);
        ByteAppendLe32(out, p->key);
    }
    for (const auto& child : node->children)
        if (child)
            WritePlacements(child.get(), out);
}

// Writes a node before its children, so the root lands at offset 0. The two leading words are
// reserved for the child offsets, which are unknown until the children are written.
// WritePlacements must have run, since the lists hold its indices.
void WriteNodes(Node* node, CArray<uint8_t>* out) {
    ASSERT_TEXT(node->byteOffset == 0xFFFFFFFFu, "node->byteOffset == (unsigned)-1");
    node->byteOffset = out->Count();
    ByteAppendLe32(out, 0);
    ByteAppendLe32(out, 0);
    ByteAppendF32(out, node->split);
    ByteAppendLe32(out, node->placements.Count());
    for (const Placement* p : node->placements) {
        ASSERT_TEXT(p->index != 0xFFFFFFFFu, "node.models[i]->index != (unsigned)-1");
        ByteAppendLe32(out, p->index);
    }
    for (const auto& child : node->children)
        if (child)
            WriteNodes(child.get(), out);
}

void PatchNodes(const Node* node, CArray<uint8_t>* out) {
    ASSERT_TEXT(node->byteOffset != 0xFFFFFFFFu, "node->byteOffset != (unsigned)-1");
    // Zero can stand for a missing child because offset 0 belongs to the root, which is no node's
    // child.
    for (int c = 0; c < 2; ++c)
        ByteStoreLe32(out->Ptr() + node->byteOffset + 4 * c, node->children[c] ? node->children[c]->byteOffset : 0);
    for (const auto& child : node->children)
        if (child)
            PatchNodes(child.get(), out);
}

}  // namespace sightbuild

void SightSetPlaneSource(SightPlaneSource source) {
    sightbuild::s_planeSource = source;
}

// Finds the corners of convex solids by intersecting every three planes and keeping the points
// that lie inside all the others. Returns false at the first solid without a corner. Corners are
// appended, not replaced, and one where more than three planes meet can appear several times. Pass
// null for vertices to get just the verdict. Six planes mean 20 triples, and the work grows with
// the cube of the plane count.
bool SightHullVertices(const SightBuildSolid* solids, unsigned count, CArray<CVector3>* vertices) {
    using sightbuild::Cross;
    using sightbuild::Dot;
    for (unsigned k = 0; k < count; ++k) {
        const SightBuildSolid& s = solids[k];
        const unsigned n = s.planes.Count() / 4;
        const float* p = s.planes.Ptr();
        bool any = false;
        for (unsigned a = 0; a < n; ++a)
            for (unsigned b = a + 1; b < n; ++b)
                for (unsigned c = b + 1; c < n; ++c) {
                    const CVector3 na{p[4 * a], p[4 * a + 1], p[4 * a + 2]};
                    const CVector3 nb{p[4 * b], p[4 * b + 1], p[4 * b + 2]};
                    const CVector3 nc{p[4 * c], p[4 * c + 1], p[4 * c + 2]};
                    const CVector3 bc = Cross(nb, nc), ca = Cross(nc, na), ab = Cross(na, nb);
                    const float det = Dot(na, bc);
                    // A determinant near zero means the three planes share no single point, for
                    // instance because two of them are parallel.
                    if (std::fabs(det) < 0.01f)
                        continue;
                    const float da = p[4 * a + 3], db = p[4 * b + 3], dc = p[4 * c + 3];
                    // Cramer's rule for three planes of the form n·q + d = 0. The planes (1, 0, 0,
                    // -1), (0, 1, 0, -2) and (0, 0, 1, -3) have determinant 1 and meet at (1, 2,
                    // 3).
                    const CVector3 q{-(da * bc.x + db * ca.x + dc * ab.x) / det,
                                     -(da * bc.y + db * ca.y + dc * ab.y) / det,
                                     -(da * bc.z + db * ca.z + dc * ab.z) / det};
                    bool inside = true;
                    // Normals point outward, so inside means zero or less. The tolerance is needed
                    // because rounding can put a corner slightly outside the very planes that
                    // define it.
                    for (unsigned i = 0; i < n && inside; ++i)
                        inside = p[4 * i] * q.x + p[4 * i + 1] * q.y + p[4 * i + 2] * q.z + p[4 * i + 3] <= 0.01f;
                    if (inside) {
                        any = true;
                        if (vertices)
                            vertices->Add(q);
                    }
                }
        if (!any)
            return false;
    }
    return true;
}

// Collects placements from props and zones, sorts them into the tree and writes the three blocks.
// Either source may be null. The output arrays should be empty, since stored offsets count from
// their start.
void SightBuild(CProps* props, CZones* zones, const MapRect& rect, CArray<uint8_t>* nodes,
                CArray<uint8_t>* placements, CArray<uint8_t>* models) {
    using namespace sightbuild;
    Build b;
    CArray<PropSightPlacement> propRecords(128);
    if (props)
        PropsGetSightPlacements(props, &propRecords);
    CArray<ZnPlacement> zoneRecords(128);
    if (zones)
        ZnGetPlacementArray(zones, 1, true, &zoneRecords);
    struct Pending {
        Placement* placement;
        CVector3 position, forward, up;
        float scale;
    };
    std::vector<Pending> pending;
    auto add = [&](const char16_t* name, const CVector3& position, const CVector3& forward, const CVector3& up,
                   float scale, uint32_t key) {
        auto p = std::make_unique<Placement>();
        p->model = FindModel(&b, name);
        p->key = key;
        pending.push_back({p.get(), position, forward, up, scale});
        b.placements.push_back(std::move(p));
    };
    for (const PropSightPlacement& r : propRecords)
        if (!(r.flags & PROP_FLAG_NO_SIGHT))
            add(r.fileName, r.position, r.forward, r.up, r.scale, r.key);
    // Zone placements bring no forward vector and no key of their own, so all of them face along
    // +y and share SIGHT_NO_KEY.
    for (const ZnPlacement& r : zoneRecords)
        add(r.modelName, r.position, CVector3{0, 1.0f, 0}, r.up, r.scale, SIGHT_NO_KEY);

    Node root;
    root.rect = {rect.x0, rect.y0, rect.x1, rect.y1};
    root.split = (rect.x0 + rect.x1) / 2;
    root.depth = 0;
    // An invalid rectangle is replaced by one of zero area. Any placement with an area then
    // exceeds a quarter of it and stays in the root.
    if (!MathRectIsValid(root.rect))
        root.rect = {0, 0, 0, 0};
    for (Pending& p : pending) {
        // Models without solids must not reach the tree, as WriteModels asserts that each has at
        // least one.
        if (p.placement->model->solids.empty())
            continue;
        if (!Prepare(p.placement, p.position, p.forward, p.up, p.scale))
            continue;
        Insert(&root, p.placement, 0);
    }
    // The order is fixed: placements store model offsets, nodes store placement indices, and the
    // child links can be patched only when every node has its offset.
    WriteModels(&root, models);
    WritePlacements(&root, placements);
    WriteNodes(&root, nodes);
    PatchNodes(&root, nodes);
}

// Turns the stripped chunk, which holds just a header and an end tag, into the full one. The
// stripped data only has to be valid; the contents come from the map's props and zones. On failure
// dst keeps the length it had.
bool SightBloat(const MapRect& rect, CProps* props, CZones* zones, unsigned bytes, const void* data, MsProgress*,
                CArray<uint8_t>* dst) {
    ASSERT_TEXT(data || !bytes, "stripData || !stripDataLength");
    ASSERT_TEXT(dst, "buffer");
    const uint8_t* cursor = static_cast<const uint8_t*>(data);
    const uint8_t* end = cursor + bytes;
    if (bytes < 8 || ByteLoadLe32(cursor) != SIGHT_SIGNATURE || ByteLoadLe32(cursor + 4) != SIGHT_VERSION)
        return false;
    cursor += 8;
    const unsigned start = dst->Count();
    ByteAppendLe32(dst, SIGHT_SIGNATURE);
    ByteAppendLe32(dst, SIGHT_VERSION);
    CArray<uint8_t> blocks[3] = {CArray<uint8_t>(256), CArray<uint8_t>(256), CArray<uint8_t>(256)};
    SightBuild(props, zones, rect, &blocks[0], &blocks[1], &blocks[2]);
    // The tag is the block's number: 0 for nodes, 1 for placements, 2 for models.
    for (unsigned tag = 0; tag < 3; ++tag) {
        MsChunkWriteTag(MAP_STAGE_BLOAT, tag, blocks[tag].Count(), nullptr, dst);
        dst->Append(blocks[tag].Ptr(), blocks[tag].Count());
    }
    // The end tag is checked after the blocks were appended, so a failure has to cut the output
    // back to where it began.
    if (!MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, 255, nullptr)) {
        dst->SetCount(start);
        return false;
    }
    MsChunkWriteTag(MAP_STAGE_BLOAT, 255, 0, nullptr, dst);
    return true;
}
