// Debug views: one overlay model (the instance's effect model) drawn with an
// instance, showing a hidden aspect of its model, chosen by a view number
// kept on the instance that survives rebuilds:
//   1      collision volumes: the convex solids of the auxiliary stream's
//          plane sets, coloured by their flags (cached on the geometry)
//   7, 8   the skeleton's first and second bounding cylinder
//   9      a pole through the model when its geometry has lights
//   10     per sound effect of the skeleton a small box at its source and
//          a ring of its radius
// Views 2 to 6 (outlines, flat outlines, normals and skin weights) build
// nothing yet and report 0, as any other number does.
//
// Outside input: the plane sets come from the auxiliary stream. A plane
// whose normal is not of unit length is scaled to one (with its d); a zero
// or non-finite normal drops its volume with one log line. The clipping's
// assertion then guards our own arithmetic.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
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
    if (!parts.geosets.Count())
        return 0;
    m->m_grEffectModel = GrModelCreate(parts.geosets.Count(), parts.geosets.Ptr(), parts.materials.Ptr(), nullptr,
                                       parts.colors.Ptr());
    ASSERT_TEXT(m->m_grEffectModel, "m_grEffectModel");
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(m->m_grEffectModel, 0);
    GrModelSetTag(m->m_grEffectModel, ExtractArchiveFileId(skel->Name(), nullptr) | kTagDebug);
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
