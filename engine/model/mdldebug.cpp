// Debug views: one overlay model (the instance's effect model) drawn with an
// instance, showing a hidden aspect of its model, chosen by a view number
// kept on the instance that survives rebuilds:
//   1      collision volumes: the convex solids of the auxiliary stream's
//          plane sets, coloured by their flags (cached on the geometry)
//   2      the file's collision layers, and walls standing on the
//          auxiliary stream's collision chains (red unlinked, green linked)
//   3      view 2, then the collision volumes
//   4      the chains flat: strips along their segments and squares at
//          their lone points
//   5, 6   each geoset's normal lines, or its triangles coloured by how
//          many bones skin each vertex; the overlay follows the bones
//   7, 8   the skeleton's first and second bounding cylinder
//   9      a pole through the model when its geometry has lights
//   10     per sound effect of the skeleton a small box at its source and
//          a ring of its radius
// Any other number builds nothing and reports 0.
//
// Outside input: the plane sets come from the auxiliary stream. A plane
// whose normal is not of unit length is scaled to one (with its d); a zero
// or non-finite normal drops its volume with one log line. The clipping's
// assertion then guards our own arithmetic.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdldebug.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlformat.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlmtl.h"

namespace mdldebug {

constexpr uint32_t kTagDebug = 0xD0000000;
constexpr float kSquareHalf = 100000.0f;
constexpr float kBand = 1e-8f;
constexpr unsigned kRingSides = 30;
constexpr uint8_t kShapePoint = 0x1, kShapeEnd = 0x2;

// Clips a polygon by n . v + d <= 0 (Sutherland-Hodgman with a band of
// 1e-8 on either side of the plane).
void Clip(CArray<CVector3>* poly, const ModelPlane& p) {
    const unsigned n = poly->Count();
    if (!n)
        return;
    CArray<float> dist;
    dist.SetCount(n);
    unsigned outside = 0, inside = 0;
    for (unsigned i = 0; i < n; ++i) {
        const CVector3& v = (*poly)[i];
        dist[i] = p.normal[0] * v.x + p.normal[1] * v.y + p.normal[2] * v.z + p.d;
        outside += dist[i] > kBand;
        inside += dist[i] < -kBand;
    }
    if (!outside)
        return;
    if (!inside) {
        poly->SetCount(0);
        return;
    }
    CArray<CVector3> out;
    for (unsigned i = 0; i < n; ++i) {
        const CVector3& a = (*poly)[i];
        const CVector3& b = (*poly)[(i + 1) % n];
        const float da = dist[i], db = dist[(i + 1) % n];
        if (da <= kBand)
            out.Add(a);
        if ((da < -kBand && db > kBand) || (da > kBand && db < -kBand)) {
            const float t = da / (da - db);
            out.Add({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
        }
    }
    *poly = std::move(out);
}

CVector3 Cross(const CVector3& a, const CVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

CVector3 Unit(const CVector3& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

uint32_t VolumeColor(uint32_t flags) {
    const uint32_t alpha = flags == 0 ? 0xFF000000u : 0x60000000u;
    uint32_t rgb;
    if (flags & 0x1)
        rgb = 0x00FF00;
    else if (flags & 0x2)
        rgb = 0x0000FF;
    else if (flags == 12)
        rgb = 0xCF6060;
    else if (flags & 0x4)
        rgb = 0xFFFF00;
    else if (flags & 0x8)
        rgb = 0x00FFFF;
    else
        rgb = 0;
    return alpha | rgb;
}

}  // namespace mdldebug

using namespace mdldebug;

void ModelDebugVolumeTriangles(const ModelPlane* planes, unsigned count, CArray<ModelDebugVertex>* out) {
    for (unsigned i = 0; i < count; ++i) {
        const ModelPlane& p = planes[i];
        const CVector3 n{p.normal[0], p.normal[1], p.normal[2]};
        const CVector3 first = Unit(Cross(std::fabs(n.z) > 0.95f ? CVector3{1, 0, 0} : CVector3{0, 0, -1}, n));
        const CVector3 second = Unit(Cross(n, first));
        const CVector3 c{-p.d * n.x, -p.d * n.y, -p.d * n.z};
        const float tdist = n.x * c.x + n.y * c.y + n.z * c.z + p.d;
        ASSERT_TEXT(std::fabs(tdist) < 1e-2, "fabs(tdist) < 1e-2");
        CArray<CVector3> poly;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& k : corners)
            poly.Add({c.x + kSquareHalf * (k[0] * first.x + k[1] * second.x),
                      c.y + kSquareHalf * (k[0] * first.y + k[1] * second.y),
                      c.z + kSquareHalf * (k[0] * first.z + k[1] * second.z)});
        for (unsigned j = 0; j < count && poly.Count(); ++j)
            if (j != i)
                Clip(&poly, planes[j]);
        for (unsigned k = 1; k + 1 < poly.Count(); ++k)
            for (const CVector3& v : {poly[0], poly[k], poly[k + 1]})
                out->Add({v.x, v.y, v.z, n.x, n.y, n.z, 0, 0});
    }
}

namespace mdldebug {

// Unit normals for the file's planes; false (logged) for a normal of zero
// or not finite length.
bool NormalizePlanes(const char16_t* name, ModelPlane* planes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        ModelPlane& p = planes[i];
        const float l = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] + p.normal[2] * p.normal[2]);
        if (!(l > 0) || !std::isfinite(l) || !std::isfinite(p.d)) {
            LogMsg(2, "Model debug view: '%S' has a collision plane without a direction; its volume is left out", name);
            return false;
        }
        p.normal[0] /= l;
        p.normal[1] /= l;
        p.normal[2] /= l;
        p.d /= l;
    }
    return true;
}

// The collision volumes of a geometry, made once.
void MakeVolumes(ModelGeometryFile* geom) {
    if (geom->m_debugVolumeCount != MODEL_DEBUG_NOT_MADE)
        return;
    geom->m_debugVolumeCount = -1;  // being made
    uint32_t error = 0;
    HFile aux = ModelOpenAuxStream(geom->Name(), &error);
    CArray<uint32_t> flags, counts;
    CArray<ModelPlane> planes;
    if (aux) {
        ModelFileReadPlanes(aux, &flags, &counts, &planes);
        HandleClose(aux);
    }
    unsigned at = 0;
    for (unsigned v = 0; v < counts.Count(); ++v) {
        const unsigned n = counts[v];
        if (at + n > planes.Count())
            break;
        ModelPlane* set = planes.Ptr() + at;
        at += n;
        if (!NormalizePlanes(geom->Name(), set, n))
            continue;
        CArray<ModelDebugVertex> triangles;
        ModelDebugVolumeTriangles(set, n, &triangles);
        if (!triangles.Count() || triangles.Count() > 65535)
            continue;
        CArray<uint16_t> indices;
        for (unsigned i = 0; i < triangles.Count(); ++i)
            indices.Add(uint16_t(i));
        HGrGeoset geoset = GrGeosetCreate(triangles.Count(), GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1),
                                          triangles.Ptr(), indices.Count(), indices.Ptr(), 0);
        if (!geoset)
            continue;
        geom->m_debugVolumes.Add(geoset);
        geom->m_debugVolumeColors.Add(VolumeColor(flags[v]));
    }
    geom->m_debugVolumeCount = int32_t(geom->m_debugVolumes.Count());
}

// Position-only quads gathered into one geoset (at most 65536 vertices;
// quads past that are left out).
struct QuadMesh {
    CArray<float> positions;
    CArray<uint16_t> indices;
    void Quad(const CVector3 (&corners)[4]) {
        const unsigned base = positions.Count() / 3;
        if (base + 4 > 0x10000)
            return;
        for (const CVector3& c : corners)
            for (float f : {c.x, c.y, c.z})
                positions.Add(f);
        for (unsigned k : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.Add(uint16_t(base + k));
    }
    HGrGeoset Make() const {
        if (!indices.Count())
            return nullptr;
        return GrGeosetCreate(positions.Count() / 3, GR_FVF_POSITION, positions.Ptr(), indices.Count(), indices.Ptr(),
                              0);
    }
};

bool Finite(const float (&v)[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The outline geosets of a geometry, made once from the collision chains of
// its auxiliary stream. A record with bit 0x1 is a lone point; any other
// record starts a segment to the next one unless it ends its chain (bit
// 0x2). A segment whose first point has a link stands lower and lies
// narrower.
void MakeOutlines(ModelGeometryFile* geom) {
    if (geom->m_debugOutlinesMade)
        return;
    geom->m_debugOutlinesMade = true;
    uint32_t error = 0;
    CArray<ModelCollisionShape> shapes;
    if (HFile aux = ModelOpenAuxStream(geom->Name(), &error)) {
        ModelFileReadCollision(aux, nullptr, nullptr, &shapes, nullptr);
        HandleClose(aux);
    }
    QuadMesh walls[2], flat[3];
    for (unsigned i = 0; i < shapes.Count(); ++i) {
        const ModelCollisionShape& a = shapes[i];
        if (!Finite(a.position))
            continue;
        const float* p = a.position;
        if (a.flags & kShapePoint) {
            flat[2].Quad({{p[0] - 20, p[1] - 20, p[2]}, {p[0] + 20, p[1] - 20, p[2]},
                          {p[0] + 20, p[1] + 20, p[2]}, {p[0] - 20, p[1] + 20, p[2]}});
            continue;
        }
        if ((a.flags & kShapeEnd) || i + 1 == shapes.Count())
            continue;
        const ModelCollisionShape& b = shapes[i + 1];
        if ((b.flags & kShapePoint) || !Finite(b.position))
            continue;
        const float* q = b.position;
        const unsigned linked = a.link ? 1 : 0;
        const float low = linked ? -25.0f : -100.0f, high = linked ? 0.0f : 100.0f;
        walls[linked].Quad({{p[0], p[1], p[2] + low}, {q[0], q[1], q[2] + low}, {q[0], q[1], q[2] + high},
                            {p[0], p[1], p[2] + high}});
        const float dx = q[0] - p[0], dy = q[1] - p[1], length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0) || !std::isfinite(length))
            continue;  // a vertical segment has no horizontal direction
        const float half = linked ? 5.0f : 10.0f;
        const float nx = -dy / length * half, ny = dx / length * half;
        flat[linked].Quad({{p[0] + nx, p[1] + ny, p[2]}, {q[0] + nx, q[1] + ny, q[2]}, {q[0] - nx, q[1] - ny, q[2]},
                           {p[0] - nx, p[1] - ny, p[2]}});
    }
    for (unsigned k = 0; k < 2; ++k)
        geom->m_debugOutlines[k] = walls[k].Make();
    for (unsigned k = 0; k < 3; ++k)
        geom->m_debugFlatOutlines[k] = flat[k].Make();
}

// A geoset's vertex groups, as the geoset of the model draws them.
struct Groups {
    CArray<uint32_t> counts, transforms;
    explicit Groups(const ModelGeoset& g) {
        for (uint32_t k = 0; k < g.head.groupCount; ++k)
            counts.Add(ByteLoadLe32(g.groupTransformCounts + 4 * k));
        for (uint32_t k = 0; k < g.head.transformCount; ++k)
            transforms.Add(ByteLoadLe32(g.transformIndices + 4 * k));
    }
    HGrGeoset Make(const ModelGeoset& g, unsigned vertexCount, uint32_t fvf, const void* vertices,
                   const CArray<uint16_t>& indices) const {
        return GrGeosetCreateGroups(vertexCount, fvf, vertices, indices.Count(), indices.Ptr(), g.head.groupCount,
                                    counts.Count() ? counts.Ptr() : nullptr, transforms.Count(),
                                    transforms.Count() ? transforms.Ptr() : nullptr, 0);
    }
};

CVector3 VectorAt(const uint8_t* p) {
    float f[3];
    std::memcpy(f, p, sizeof f);
    return {f[0], f[1], f[2]};
}

// Lines 4 units long along each vertex's normal (straight down without
// one), tangent and bitangent, each a degenerate triangle (v, v', v'),
// skinned by the vertex's own group.
HGrGeoset NormalLines(const ModelGeoset& g) {
    const uint32_t fvf = g.head.vertexFlags;
    if (!(fvf & GR_FVF_POSITION) || !g.head.vertexCount)
        return nullptr;
    CArray<int> directions;  // offsets; -1 for the default normal
    directions.Add(fvf & GR_FVF_NORMAL ? int(GrFvfGetOffset(fvf, GR_FVF_NORMAL)) : -1);
    for (uint32_t bit : {GR_FVF_TANGENT, GR_FVF_BITANGENT})
        if (fvf & bit)
            directions.Add(int(GrFvfGetOffset(fvf, bit)));
    const uint64_t lineCount = uint64_t(g.head.vertexCount) * directions.Count();
    if (2 * lineCount > 0x10000)
        return nullptr;
    const bool grouped = fvf & GR_FVF_GROUP;
    const uint32_t groupOffset = grouped ? GrFvfGetOffset(fvf, GR_FVF_GROUP) : 0;
    const uint32_t position = GrFvfGetOffset(fvf, GR_FVF_POSITION);
    CArray<uint8_t> out;
    CArray<uint16_t> indices;
    auto put = [&](const CVector3& v, const uint8_t* group) {
        for (float f : {v.x, v.y, v.z})
            ByteAppendF32(&out, f);
        if (grouped)
            for (unsigned k = 0; k < 4; ++k)
                out.Add(group[k]);
    };
    for (uint32_t i = 0; i < g.head.vertexCount; ++i) {
        const uint8_t* vertex = g.vertices + size_t(i) * g.stride;
        const CVector3 v = VectorAt(vertex + position);
        for (int offset : directions) {
            const CVector3 d = offset < 0 ? CVector3{0, 0, -1} : VectorAt(vertex + offset);
            const unsigned first = out.Count() / (grouped ? 16 : 12);
            put(v, vertex + groupOffset);
            put({v.x + 4 * d.x, v.y + 4 * d.y, v.z + 4 * d.z}, vertex + groupOffset);
            for (unsigned k : {0u, 1u, 1u})
                indices.Add(uint16_t(first + k));
        }
    }
    return Groups(g).Make(g, unsigned(2 * lineCount), GR_FVF_POSITION | (fvf & GR_FVF_GROUP), out.Ptr(), indices);
}

// The colour of a vertex skinned by n bones.
uint32_t SkinColor(uint32_t bones) {
    switch (bones) {
    case 1:
        return 0xFFFFFFFF;
    case 2:
        return 0xFFFF0000;
    case 3:
        return 0xFF00FF00;
    default:
        return 0xFF0000FF;
    }
}

// The geoset's triangles with each vertex coloured by its group's bone
// count.
HGrGeoset SkinColors(const ModelGeoset& g) {
    const uint32_t fvf = g.head.vertexFlags;
    if (!(fvf & GR_FVF_POSITION) || !g.head.vertexCount)
        return nullptr;
    const Groups groups(g);
    const uint32_t position = GrFvfGetOffset(fvf, GR_FVF_POSITION);
    const uint32_t groupOffset = (fvf & GR_FVF_GROUP) ? GrFvfGetOffset(fvf, GR_FVF_GROUP) : 0;
    CArray<uint8_t> out;
    for (uint32_t i = 0; i < g.head.vertexCount; ++i) {
        const uint8_t* vertex = g.vertices + size_t(i) * g.stride;
        const CVector3 v = VectorAt(vertex + position);
        const uint32_t group = (fvf & GR_FVF_GROUP) ? ByteLoadLe32(vertex + groupOffset) : 0;
        for (float f : {v.x, v.y, v.z})
            ByteAppendF32(&out, f);
        ByteAppendLe32(&out, group);
        ByteAppendLe32(&out, SkinColor(group < groups.counts.Count() ? groups.counts[group] : 0));
    }
    CArray<uint16_t> indices;
    for (uint32_t k = 0; k < g.head.indexCount[0]; ++k)
        indices.Add(ByteLoadLe16(g.indices[0] + 2 * k));
    return groups.Make(g, g.head.vertexCount, GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_DIFFUSE, out.Ptr(), indices);
}

// The normal lines and skin colours of every geoset, made once.
void MakeGeosetViews(ModelGeometryFile* geom) {
    if (geom->m_debugNormals.Count() == geom->m_geoCount && geom->m_debugSkins.Count() == geom->m_geoCount)
        return;
    for (unsigned i = 0; i < geom->m_geoCount; ++i) {
        geom->m_debugNormals.Add(NormalLines(geom->m_geosets[i]));
        geom->m_debugSkins.Add(SkinColors(geom->m_geosets[i]));
    }
}

// Submodels of the overlay being made.
struct Parts {
    CArray<HGrGeoset> geosets;      // held
    CArray<HGrMaterial> materials;  // held
    CArray<uint32_t> colors;
    void Add(HGrGeoset g, HGrMaterial m, uint32_t color) {
        geosets.Add(HandleDuplicate(g));
        materials.Add(HandleDuplicate(m));
        colors.Add(color);
    }
    ~Parts() {
        for (HGrGeoset g : geosets)
            HandleClose(g);
        for (HGrMaterial m : materials)
            HandleClose(m);
    }
};

void AddSolid(Parts* parts, HGrGeoset geoset, uint32_t color, unsigned materialFlags) {
    if (!geoset)
        return;
    HGrMaterial material = GrMaterialCreateSolidColorFlags(color, materialFlags, 0);
    parts->Add(geoset, material, 0xFFFFFFFF);
    HandleClose(material);
    HandleClose(geoset);
}

// The cylinder of a record {radius, a, b}: heights -u and -w.
bool CylinderRange(const ModelCylinder& c, float range[2]) {
    float u, w;
    if (c.top < 0) {
        u = 0;
        w = c.top;
    } else if (c.bottom > 0) {
        u = c.top;
        w = c.bottom;
    } else {
        u = c.top;
        w = 0;
    }
    range[0] = std::min(-u, -w);
    range[1] = std::max(-u, -w);
    return std::isfinite(c.radius) && c.radius > 0 && std::isfinite(range[0]) && std::isfinite(range[1]);
}

}  // namespace mdldebug

void ModelDebugCylinderRange(const ModelCylinder& c, float range[2]) {
    mdldebug::CylinderRange(c, range);
}

unsigned ModelBuildDebugView(ModelInstance* m, unsigned view) {
    ASSERT_TEXT(!m->m_grEffectModel, "!m_grEffectModel");
    // An instance not built yet gets its overlay at the end of its build.
    if (!(m->m_flags & MODEL_FLAG_BUILT) || !m->m_geom || !m->m_skel)
        return 0;
    ModelGeometryFile* geom = m->m_geom;
    const ModelSkeletonFile* skel = m->m_skel;
    Parts parts;
    switch (view) {
    case 1: {
        MakeVolumes(geom);
        HGrMaterial complexity = ModelMtlSharedMaterial(MODEL_MTL_COMPLEXITY);
        for (unsigned i = 0; i < geom->m_debugVolumes.Count(); ++i)
            parts.Add(geom->m_debugVolumes[i], complexity, geom->m_debugVolumeColors[i]);
        break;
    }
    case 2:
    case 3: {
        MakeOutlines(geom);
        const HGrMaterial blue = ModelMtlSharedMaterial(MODEL_MTL_TRANSLUCENT_BLUE);
        for (const ModelCollisionLayer& layer : geom->m_collision)
            if (layer.geoset)
                parts.Add(layer.geoset, blue, 0xFFFFFFFF);
        const unsigned walls[2] = {MODEL_MTL_TRANSLUCENT_RED, MODEL_MTL_TRANSLUCENT_GREEN};
        for (unsigned k = 0; k < 2; ++k)
            if (geom->m_debugOutlines[k])
                parts.Add(geom->m_debugOutlines[k], ModelMtlSharedMaterial(walls[k]), 0xFFFFFFFF);
        if (view == 3) {
            MakeVolumes(geom);
            const HGrMaterial complexity = ModelMtlSharedMaterial(MODEL_MTL_COMPLEXITY);
            for (unsigned i = 0; i < geom->m_debugVolumes.Count(); ++i)
                parts.Add(geom->m_debugVolumes[i], complexity, geom->m_debugVolumeColors[i]);
        }
        break;
    }
    case 4: {
        MakeOutlines(geom);
        const unsigned flat[3] = {MODEL_MTL_RED, MODEL_MTL_GREEN, MODEL_MTL_WHITE};
        for (unsigned k = 0; k < 3; ++k)
            if (geom->m_debugFlatOutlines[k])
                parts.Add(geom->m_debugFlatOutlines[k], ModelMtlSharedMaterial(flat[k]), 0xFFFFFFFF);
        break;
    }
    case 5:
    case 6: {
        // Every part of the instance keeps its submodel number, so the bone
        // walk and the visibility tracks drive the overlay as they drive
        // the instance.
        if (!m->m_iOpaqueMtls || geom->m_geosetLevels.Count() < geom->m_geoCount)
            break;
        MakeGeosetViews(geom);
        const CArray<HGrGeoset>& shown = view == 5 ? geom->m_debugNormals : geom->m_debugSkins;
        const HGrMaterial flagged = ModelMtlSharedMaterial(view == 5 ? MODEL_MTL_WHITE_FLAGGED : MODEL_MTL_ERROR);
        for (unsigned i = 0; i < geom->m_geoCount; ++i) {
            if (shown[i])
                parts.Add(shown[i], flagged, 0xFFFFFFFF);
            else
                parts.Add(geom->m_geosetLevels[i], ModelSubmodelMaterial(m->m_iOpaqueMtls, geom, i), 0xFFFFFFFF);
        }
        CArray<HGrGeoset> effects;
        for (const ModelInstance::Cloud& cloud : m->m_clouds)
            effects.Add(cloud.cloud);
        for (HGrCloth cloth : m->m_iCloths)
            effects.Add(cloth);
        for (HGrLightning lightning : m->m_lightnings)
            effects.Add(lightning);
        for (HGrStreak streak : m->m_streaks)
            effects.Add(streak);
        for (unsigned i = 0; i < effects.Count() && geom->m_geoCount + i < geom->PartCount(); ++i)
            parts.Add(effects[i], ModelSubmodelMaterial(m->m_iOpaqueMtls, geom, geom->m_geoCount + i), 0xFFFFFFFF);
        break;
    }
    case 7:
    case 8: {
        float range[2];
        if (!CylinderRange(skel->m_cylinders[view - 7], range))
            break;
        AddSolid(&parts, GrBuildRingGeoset({0, 0}, skel->m_cylinders[view - 7].radius, range, kRingSides),
                 0x80808080, 0);
        break;
    }
    case 9:
        if (geom->m_lightCount) {
            const float range[2] = {-5000, 5000};
            AddSolid(&parts, GrBuildRingGeoset({0, 0}, 100, range, kRingSides), 0xA8FFFF00, 0x100);
        }
        break;
    case 10:
        for (unsigned i = 0; i < skel->m_soundEffectCount; ++i) {
            CByteReader r(skel->m_soundEffects + i * MDL_SOUND_EFFECT_BYTES, MDL_SOUND_EFFECT_BYTES);
            r.U32();
            r.U32();
            float radius = r.F32();
            const float x = float(int16_t(r.U16())), y = float(int16_t(r.U16())), z = float(int16_t(r.U16()));
            if (!(radius > 0) || !std::isfinite(radius))
                radius = 1080;
            AddSolid(&parts, GrBuildBoxGeoset({x - 5, y - 5, z - 5}, {x + 5, y + 5, z + 5}), 0xA80000FF, 0x180);
            const float range[2] = {z - 50, z};
            AddSolid(&parts, GrBuildRingGeoset({x, y}, radius, range, kRingSides), 0x7F00FF00, 0x140);
        }
        break;
    default:
        break;
    }
    ASSERT_TEXT(parts.geosets.Count() == parts.materials.Count(), "geosets.Count()==materials.Count()");
    ASSERT_TEXT(parts.geosets.Count() == parts.colors.Count(), "geosets.Count()==colors.Count()");
    if (!parts.geosets.Count())
        return 0;
    m->m_grEffectModel = GrModelCreate(parts.geosets.Count(), parts.geosets.Ptr(), parts.materials.Ptr(), nullptr,
                                       parts.colors.Ptr());
    ASSERT_TEXT(m->m_grEffectModel, "m_grEffectModel");
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(m->m_grEffectModel, 0);
    GrModelSetTag(m->m_grEffectModel, ExtractArchiveFileId(skel->Name(), nullptr) | kTagDebug);
    if (view == 5 || view == 6)
        m->m_flags |= MODEL_FLAG_DEBUG_FOLLOWS;
    m->m_flags |= MODEL_FLAG_DIRTY;
    return 1;
}

unsigned ModelRebuildDebugView(ModelInstance* m) {
    if (!m->m_debugView)
        return 0;
    HandleCloseSafe(m->m_grEffectModel);
    m->m_grEffectModel = nullptr;
    m->m_flags &= ~MODEL_FLAG_DEBUG_FOLLOWS;
    return ModelBuildDebugView(m, m->m_debugView);
}
