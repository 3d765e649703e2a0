/*
 * Reads occluders from a data chunk and gathers the points of those near the camera. The array of
 * occluders owns them; a binary tree over their centres only borrows the pointers and speeds up
 * the range search. Adding an occluder marks the tree out of date, and the next collect rebuilds
 * it from the array before walking it. A collect can therefore change the object, and tree nodes
 * must not be kept across calls.
 */
#include "engine/map/occluders/mapoccluders.h"

#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"

namespace mapoccluders {

constexpr uint8_t TAG_OCCLUDERS = 0, TAG_END = 255;
// An occluder's head is a one-byte point count and a four-byte id; a point is three four-byte
// floats.
constexpr unsigned HEAD_BYTES = 5, POINT_BYTES = 12;

float Distance2(const CVector3& a, const CVector3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Frees the nodes below the root. Collinear occluders make the tree as
// deep as half their count, so neither this nor the walks below recurse.
void FreeChildren(MapOccluderNode* root) {
    // The root is a member of CMapOccluders, so only nodes below it are deleted. Null children are
    // pushed too and skipped when popped.
    std::vector<MapOccluderNode*> pending{root->child[0], root->child[1]};
    root->child[0] = root->child[1] = nullptr;
    while (!pending.empty()) {
        MapOccluderNode* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        pending.push_back(node->child[0]);
        pending.push_back(node->child[1]);
        delete node;
    }
}

// Slots fill in order, 0 before 1, and a child is made only under a full node. A further occluder
// goes down on the side of the nearer centre: with centres at x = 0 and 10, one at 3 has squared
// distances 9 and 49 and goes below slot 0.
void Insert(MapOccluderNode* node, MapOccluder* occluder) {
    const CVector3& c = occluder->centre;
    for (;;) {
        for (unsigned k = 0; k < 2; ++k) {
            if (!node->occluder[k]) {
                node->occluder[k] = occluder;
                return;
            }
        }
        const float d0 = Distance2(c, node->occluder[0]->centre);
        const float d1 = Distance2(c, node->occluder[1]->centre);
        // Equal distances go to slot 1, so occluders with the same centre form a chain.
        const unsigned k = d0 < d1 ? 0 : 1;
        float d = k == 0 ? d0 : d1;
        if (!node->child[k])
            node->child[k] = new MapOccluderNode{};
        // The radius of a slot covers every centre in the subtree below it, measured from that
        // slot's own occluder. The walk in MapOccludersCollect relies on this to skip subtrees.
        if (node->radius[k] * node->radius[k] < d)
            node->radius[k] = MathFastSqrt(d);
        node = node->child[k];
    }
}

void Rebuild(CMapOccluders* occluders) {
    // The children go first: resetting the root would lose the only pointers to them.
    FreeChildren(&occluders->root);
    occluders->root = MapOccluderNode{};
    for (MapOccluder* occluder : occluders->occluders)
        Insert(&occluders->root, occluder);
    occluders->treeOutOfDate = false;
}

// The count is tested before any point is looked at. One NaN or infinity would spoil the centre
// and with it the distances that steer the tree.
bool IsUsable(const CVector3* points, unsigned count) {
    if (count != MAP_OCCLUDER_POINTS)
        return false;
    for (unsigned i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
            return false;
    return true;
}

bool ReadOccluders(CByteReader& in, CMapOccluders* occluders) {
    const unsigned count = in.U16();
    if (in.Error())
        return false;
    occluders->occluders.Reserve(occluders->occluders.Count() + count);
    unsigned skipped = 0;
    // The point count is a single byte, so 255 entries hold any occluder the data can describe.
    CVector3 points[255];
    for (unsigned i = 0; i < count; ++i) {
        if (in.Remaining() < HEAD_BYTES)
            return false;
        const unsigned n = in.U8();
        const uint32_t id = in.U32();
        // Checked before the points are read, so a cut chunk fails here; four points need 48
        // bytes.
        if (in.Remaining() < size_t(n) * POINT_BYTES)
            return false;
        for (unsigned p = 0; p < n; ++p) {
            points[p].x = in.F32();
            points[p].y = in.F32();
            points[p].z = in.F32();
        }
        // An unusable occluder has already been read in full, so the reader stands at the next
        // head and the load goes on.
        if (IsUsable(points, n))
            MapOccludersAdd(occluders, points, n, id);
        else
            ++skipped;
    }
    if (skipped)
        LogMsg(2, "Occluders: %u occluders skipped; the culling takes four finite points each.", skipped);
    return true;
}

}  // namespace mapoccluders

CMapOccluders* MapOccludersCreate() {
    return new CMapOccluders;
}

CMapOccluders* MapOccludersLoad(unsigned bytes, const void* data, const char16_t*) {
    using namespace mapoccluders;
    CByteReader in(data, bytes);
    CMapOccluders* occluders = new CMapOccluders;
    // The reads happen left to right and each moves the reader on, so the order of these tests is
    // the layout of the chunk. The shortest one accepted has 12 bytes and no occluders.
    const bool ok = in.U32() == MAP_OCCLUDERS_SIGNATURE && in.U32() == MAP_OCCLUDERS_VERSION &&
                    in.U8() == TAG_OCCLUDERS && ReadOccluders(in, occluders) && in.U8() == TAG_END &&
                    !in.Error();
    if (!ok) {
        // Also frees the occluders added before the failure.
        MapOccludersDestroy(occluders);
        return nullptr;
    }
    return occluders;
}

void MapOccludersDestroy(CMapOccluders* occluders) {
    ASSERT_TEXT(occluders, "occluders");
    // Occluders are freed through the array alone, as the tree nodes only point at them.
    for (MapOccluder* occluder : occluders->occluders) {
        HandleCloseSafe(occluder->debugModel);
        delete occluder;
    }
    mapoccluders::FreeChildren(&occluders->root);
    delete occluders;
}

// The points are copied, so the caller's buffer may be reused, as ReadOccluders does. The count
// must not be 0, since the centre divides by it.
unsigned MapOccludersAdd(CMapOccluders* occluders, const CVector3* points, unsigned count, uint32_t id) {
    ASSERT_TEXT(occluders, "occluders");
    ASSERT(points && count);
    MapOccluder* occluder = new MapOccluder;
    occluder->id = id;
    occluder->debugModel = nullptr;
    occluder->points.Append(points, count);
    CVector3 sum{};
    for (unsigned i = 0; i < count; ++i) {
        sum.x += points[i].x;
        sum.y += points[i].y;
        sum.z += points[i].z;
    }
    occluder->centre = {sum.x / float(count), sum.y / float(count), sum.z / float(count)};
    occluders->treeOutOfDate = true;
    return occluders->occluders.Add(occluder);
}

// Points are appended to what the array already holds, while count receives the number of
// occluders selected, not of points.
void MapOccludersCollect(CMapOccluders* occluders, const CVector3& camera, CArray<CVector3>* points,
                         unsigned* count) {
    using namespace mapoccluders;
    ASSERT_TEXT(occluders, "occluders");
    if (occluders->treeOutOfDate)
        Rebuild(occluders);
    constexpr float R = MAP_OCCLUDERS_RANGE;
    unsigned selected = 0;
    // Slot k of a node, then the subtree below it, then slot k + 1: a
    // frame holds the slot to visit next.
    struct Frame {
        const MapOccluderNode* node;
        unsigned slot;
    };
    std::vector<Frame> pending{{&occluders->root, 0}};
    while (!pending.empty()) {
        // The frame is taken by value, because the pushes below may move the vector's storage.
        const Frame frame = pending.back();
        pending.pop_back();
        if (frame.slot == 2)
            continue;
        pending.push_back({frame.node, frame.slot + 1});
        const MapOccluder* occluder = frame.node->occluder[frame.slot];
        // Nothing can hang below an empty slot, since children are made only under full nodes.
        if (!occluder)
            continue;
        float d2 = Distance2(occluder->centre, camera);
        // Range is judged by the centre alone, and the edge itself counts as inside.
        if (d2 <= R * R) {
            ++selected;
            points->Append(occluder->points.Ptr(), occluder->points.Count());
        }
        const MapOccluderNode* child = frame.node->child[frame.slot];
        // A centre within R of the camera lies at most the slot's radius from this occluder, so
        // this one is then at most R plus that radius away. Beyond that the subtree holds nothing
        // in range: with a radius of 30 it is skipped past R + 30. An occluder out of range can
        // still lead to ones inside.
        if (child && MathFastSqrt(d2) <= R + frame.node->radius[frame.slot])
            pending.push_back({child, 0});
    }
    *count = selected;
}

void MapOccludersAddDebugModels(CMapOccluders* occluders, CArray<HHandle>* models) {
    ASSERT_TEXT(occluders, "occluders");
    if (!occluders->showDebug)
        return;
    // MapOccludersAdd leaves the model null, so occluders that were given none are passed over.
    for (const MapOccluder* occluder : occluders->occluders)
        if (occluder->debugModel)
            models->Add(occluder->debugModel);
}

void MapOccludersShowPlanes() {
    LogMsg(0, "Occlusion plane rendering is only enabled for Dev. build versions.");
}
