/*
 * Turns a chunk's prop records into collision points, a table from layer id to prop, and portal
 * point pairs. PrCollisionBuild walks the records in order; for each it fetches the model's
 * outline through a cache, writes the scaled radius back into the record, and has the outline
 * simplified, placed and added to one shared context. That context carries running layer and link
 * bases, so props must be added one after another. The output arrays are filled only at the end,
 * so a failed build leaves them as they were.
 */
#include "engine/map/props/prcollision.h"

#include <bit>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/map/services/msprogress.h"

namespace prcollision {

// Links and link layers are stored in 16 bits, so ids are checked against this before they are
// narrowed.
constexpr uint32_t MAX_ID = 0xFFFF;

// The names of a double-terminated list, by index.
void IndexNames(const char16_t* names, CArray<const char16_t*>* out) {
    // An empty name ends the list: "a", "bc", "" gives index 0 and 1. The entries point into the
    // caller's block, which must outlive them; a null block gives no names.
    for (const char16_t* n = names; n && *n; n += StrLen(n) + 1)
        out->Add(n);
}

// Distance of q from the endless line through a and b, by the cross product over the line's
// length; height is ignored. With a (0,0), b (4,0) and q (2,3) it is 3 * 4 / 4 = 3.
float Distance2D(const ModelCollisionShape& a, const ModelCollisionShape& b, const ModelCollisionShape& q) {
    const float dx = b.position[0] - a.position[0], dy = b.position[1] - a.position[1];
    const float qx = q.position[0] - a.position[0], qy = q.position[1] - a.position[1];
    float lengthSq = dx * dx + dy * dy;
    if (lengthSq == 0)
        return std::sqrt(qx * qx + qy * qy);  // no line: the distance from its one point
    const float recip = MathFastRecipSqrt(lengthSq);
    return std::fabs(qx * -dy * recip + qy * dx * recip);
}

}  // namespace prcollision

PrCollisionContext::~PrCollisionContext() {
    // Unlinking moves Head() on, which ends the loop, and comes before the name and the entry it
    // belongs to are freed.
    while (PrModelOutline* entry = cache.Head()) {
        entry->link.Unlink();
        MemFree(entry->name);
        delete entry;
    }
}

// Greedy thinning: from each point written, following points are dropped while they lie close to
// the line from it to their successor. Only the candidate itself is measured, not those dropped
// before it.
void PrSimplifyOutline(const ModelCollisionShape* points, unsigned count, CArray<ModelCollisionShape>* out) {
    unsigned i = 0;
    while (i < count) {
        const ModelCollisionShape& q1 = points[i];
        out->Add(q1);
        unsigned next = i + 1;
        if (!(q1.flags & (PR_POINT_KEEP | PR_POINT_END))) {
            // A candidate needs a successor to be measured, so the last point is never dropped.
            while (next + 1 < count) {
                const ModelCollisionShape& q2 = points[next];
                // Points that differ in flags, layer or link bound different stretches and must
                // stay. The negated comparison also stops at a NaN distance.
                if ((q2.flags & PR_POINT_END) || q2.flags != q1.flags || q2.layer != q1.layer ||
                    q2.link != q1.link || !(prcollision::Distance2D(q1, points[next + 1], q2) < PR_SIMPLIFY_DISTANCE))
                    break;
                ++next;
            }
        }
        i = next;
    }
}

// Places one model outline in the map and adds its points to the ground or layer list. On failure
// the points added so far stay in the context, so the caller must give up the build.
bool PrAddOutline(PrCollisionContext* c, unsigned propIndex, const CVector3& position, float fx, float fy,
                  float scale, const ModelCollisionShape* points, unsigned count) {
    ASSERT_TEXT(!c->tmpPointArray.Count(), "!m_tmpPointArray.Count()");
    PrSimplifyOutline(points, count, &c->tmpPointArray);
    unsigned maxLayer = 0, maxLink = 0;
    bool written = false;
    PropCollisionPoint previous{};
    uint8_t previousLayer = 0;
    bool ok = true;
    for (const ModelCollisionShape& q : c->tmpPointArray) {
        const float x = q.position[0], y = q.position[1];
        // The model's y axis turns onto (fx, fy): with (0, 1) a point keeps its direction, with
        // (1, 0) the point (x, y) becomes (y, -x). X and Y are rounded to whole units, Z is not.
        const float X = std::nearbyint(position.x + scale * (fx * y + fy * x));
        const float Y = std::nearbyint(position.y + scale * (fy * y - fx * x));
        const float Z = position.z + scale * q.position[2];
        // Rounding can make neighbours coincide, and the repeat is skipped. After an end point the
        // same place begins a new outline, so it is kept.
        if (written && X == previous.x && Y == previous.y && Z == previous.z && q.layer == previousLayer &&
            !(previous.flags & PR_POINT_END))
            continue;
        // Id 0 means none and is never offset. With layerBase 65530, layer 5 becomes 65535 and
        // fits, while layer 6 fails.
        if ((q.layer && c->layerBase + q.layer > prcollision::MAX_ID) ||
            (q.link && c->linkBase + q.link > prcollision::MAX_ID) ||
            (q.linkLayer && c->layerBase + q.linkLayer > prcollision::MAX_ID)) {
            ok = false;
            break;
        }
        PropCollisionPoint p{X, Y, Z, q.layer ? q.layer + c->layerBase : 0, q.flags, 0, 0};
        if (q.link) {
            p.link = uint16_t(q.link + c->linkBase);
            p.linkLayer = uint16_t(q.linkLayer ? q.linkLayer + c->layerBase : 0);
            p.flags |= PR_POINT_LINKED;
        }
        (q.layer ? c->layerPoints : c->groundPoints).Add(p);
        previous = p;
        previousLayer = q.layer;
        written = true;
        maxLayer = q.layer > maxLayer ? q.layer : maxLayer;
        maxLink = q.link > maxLink ? q.link : maxLink;
    }
    // Cleared on failure too, since the next call asserts that it is empty.
    c->tmpPointArray.Clear();
    if (!ok) {
        LogMsg(2, "Props: the collision layers or links of prop %u pass 65535", propIndex);
        return false;
    }
    // The next prop's links start above the highest one used here, which keeps the ids of
    // different props apart.
    c->linkBase += maxLink;
    if (maxLayer) {
        const unsigned from = c->layerTable.Count();
        const unsigned size = c->layerBase + maxLayer + 1;
        c->layerTable.SetCount(size);
        for (unsigned i = from; i < size; ++i)
            c->layerTable[i] = 0;
        // Every layer id of this prop maps to its index. With layerBase 2, maxLayer 1 and prop 5,
        // the table grows to 4 entries and entry 3 becomes 5.
        for (unsigned i = c->layerBase + 1; i < size; ++i)
            c->layerTable[i] = uint16_t(propIndex);
        c->layerBase += maxLayer;
    }
    return true;
}

// The first cylinder in slot 0 decides; without one the last cylinder does, and with none the
// radius is 0.
float PrOutlineRadius(const ModelCylinderRecord* cylinders, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (cylinders[i].slot == 0)
            return cylinders[i].radius;
    return count ? cylinders[count - 1].radius : 0.0f;
}

void PrCollisionFinish(const PrCollisionContext& c, CArray<PropCollisionPoint>* collisionPoints,
                       CArray<uint16_t>* pathLayers, CArray<PropPortalPoint>* portalPoints) {
    collisionPoints->Append(c.groundPoints.Ptr(), c.groundPoints.Count());
    collisionPoints->Append(c.layerPoints.Ptr(), c.layerPoints.Count());
    pathLayers->Append(c.layerTable.Ptr(), c.layerTable.Count());
    // Each linked ground point gives a pair: itself and the point after it. Writing the bound as i
    // + 1 keeps an empty list from wrapping around.
    for (unsigned i = 0; i + 1 < c.groundPoints.Count(); ++i)
        if (c.groundPoints[i].flags & PR_POINT_LINKED) {
            portalPoints->Add(PropPortalPoint{c.groundPoints[i].x, c.groundPoints[i].y});
            portalPoints->Add(PropPortalPoint{c.groundPoints[i + 1].x, c.groundPoints[i + 1].y});
        }
}

// The returned points lie inside outlinePoints, which may move when another model is loaded, so
// use them before the next call.
void PrCollisionGetModel(PrCollisionContext* c, const char16_t* name, unsigned* count,
                         const ModelCollisionShape** points, float* radius) {
    PrModelOutline* entry = c->cache.Find(CHashKeyStrI(name));
    if (!entry) {
        entry = new PrModelOutline{};
        entry->name = StrDupW(name);
        entry->SetString(entry->name);
        // An index rather than a pointer, so that it stays valid as outlinePoints grows.
        entry->first = c->outlinePoints.Count();
        // Added before loading, so a model that is missing or fails to open is remembered with no
        // points and not tried again.
        c->cache.Add(entry);
        const uint32_t fileId = ExtractArchiveFileId(name, nullptr);
        // A name that yields no file id skips this test and goes straight to the open.
        if (fileId && !FileExists(nullptr, fileId, 0)) {
            // A map naming a model the archive lacks: no outline.
            LogMsg(2, "Prop FileExists: %08x", fileId);
        } else {
            uint32_t error = 0;
            if (HFile aux = ModelOpenAuxStream(name, &error)) {
                uint32_t geomFlags = 0, skelFlags = 0;
                CArray<ModelCollisionShape> shapes;
                CArray<ModelCylinderRecord> cylinders;
                ModelFileReadCollision(aux, &geomFlags, &skelFlags, &shapes, &cylinders);
                HandleClose(aux);
                entry->first = c->outlinePoints.Count();
                c->outlinePoints.Append(shapes.Ptr(), shapes.Count());
                entry->count = shapes.Count();
                entry->radius = PrOutlineRadius(cylinders.Ptr(), cylinders.Count());
            }
        }
    }
    *count = entry->count;
    *points = entry->count ? c->outlinePoints.Ptr() + entry->first : nullptr;
    *radius = entry->radius;
}

bool PrCollisionBuild(uint32_t propCount, uint32_t bytes, uint8_t* records, const char16_t* names,
                      MsProgress* progress, CArray<PropCollisionPoint>* collisionPoints,
                      CArray<uint16_t>* pathLayers, CArray<PropPortalPoint>* portalPoints) {
    PrCollisionContext c;
    c.progress = progress;
    CArray<const char16_t*> nameList;
    prcollision::IndexNames(names, &nameList);
    const float step = propCount ? 1.0f / float(propCount) : 0;
    float fraction = 0;
    uint32_t at = 0;
    for (uint32_t index = 0; index < propCount; ++index) {
        // The checks keep at within bytes, so this subtraction cannot wrap.
        if (bytes - at < PR_BLOATED_RECORD_BYTES) {
            LogMsg(2, "Props: prop record %u runs past the chunk", index);
            return false;
        }
        uint8_t* record = records + at;
        CByteReader r(record, PR_BLOATED_RECORD_BYTES);
        const uint16_t nameIndex = r.U16();
        const CVector3 position{r.F32(), r.F32(), r.F32()};
        r.Skip(12);  // up
        const float fx = r.F32(), fy = r.F32();
        r.Skip(4);
        const float scale = r.F32();
        r.Skip(4);  // the radius, written below
        const uint8_t flags = r.U8(), pointCount = r.U8();
        at += PR_BLOATED_RECORD_BYTES;
        if (uint64_t(pointCount) * 8 > bytes - at) {
            LogMsg(2, "Props: the points of prop %u run past the chunk", index);
            return false;
        }
        if (nameIndex >= nameList.Count()) {
            LogMsg(2, "Props: prop %u names model %u of %u", index, unsigned(nameIndex), nameList.Count());
            return false;
        }
        unsigned count;
        const ModelCollisionShape* points;
        float radius;
        PrCollisionGetModel(&c, nameList[nameIndex], &count, &points, &radius);
        // The record's own points are taken as they stand, without the prop's position or scale,
        // at height 0 on the ground. They are added even when the prop has collision turned off.
        for (unsigned k = 0; k < pointCount; ++k) {
            CByteReader pr(records + at + 8 * k, 8);
            const float x = pr.F32(), y = pr.F32();
            c.groundPoints.Add(PropCollisionPoint{x, y, 0, 0, k + 1 == pointCount ? PR_POINT_END : 0, 0, 0});
        }
        at += 8u * pointCount;
        // Offset 42 is the radius field: 2 for the name index, 12 position, 12 up, 8 for fx and
        // fy, 4 skipped and 4 scale.
        ByteStoreLe32(record + 42, std::bit_cast<uint32_t>(scale * radius));
        if (count && !(flags & PROP_FLAG_NO_COLLISION) &&
            !PrAddOutline(&c, index, position, fx, fy, scale, points, count))
            return false;
        fraction += step;
        if (progress)
            MsProgressSet(progress, fraction);
    }
    PrCollisionFinish(c, collisionPoints, pathLayers, portalPoints);
    return true;
}
