// Frustum snapshots: the view and projection as the back end and the
// culling tests see them (see grtransform.h).
//
// State, all of the interactive thread:
//   s_current    the snapshot of the present view and projection, or null;
//                dropped by every change of transform 0 or 1.
//   s_spareList  snapshots no one holds any more: count 1, no DDI id, no
//                occluders, occluder storage kept for the next build.
// A snapshot is live (kind DDI_FRUSTUM with an id) from its build until its
// last holder releases it; s_current holds one reference of its own.
// Counts change atomically like every DDI object's, but building,
// recycling and freeing happen on the interactive thread only.
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grfrustumpriv.h"

namespace grfrustum {
CListDecl<CIGrFrustum, &CIGrFrustum::m_spareLink> s_spareList;
}  // namespace grfrustum

namespace {

using grfrustum::s_spareList;
CIGrFrustum* s_current;  // the current snapshot, or null

// At exit every snapshot must be gone: the last device's destruction frees
// them, so one left here was leaked by a holder.
struct ExitCheck {
    ~ExitCheck() {
        ASSERT_TEXT(!s_current, "!m_current");
        ASSERT_TEXT(!s_spareList.Head(), "!m_spareList.Head()");
    }
} s_exitCheck;

// Projection space to world space, through the inverse projection and the
// inverse view.
CVector3 Unproject(const GrMatrix& view, const GrMatrix& inverseProjection, const CVector3& p) {
    CVector3 camera, world;
    GrMatrixTransformPoint(&camera, inverseProjection, p);
    GrMatrixInverseTransformPoint(&world, view, camera);
    return world;
}

void FrustumBuild(CIGrFrustum* f) {
    f->Register(DDI_FRUSTUM);
    f->m_view = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    f->m_projection = GrTransformGetCurrent(GR_TRANSFORM_PROJECTION);
    const GrMatrix& inverse = IGrTransformGetInverseProjection();
    static const CVector3 s_corners[GR_FRUSTUM_CORNERS] = {
        {0, 0, 0}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    CVector3* c = f->m_corners;
    for (unsigned k = 0; k < GR_FRUSTUM_CORNERS; ++k)
        c[k] = Unproject(f->m_view, inverse, s_corners[k]);
    CPlane* p = f->m_planes;
    if (f->m_projection.flags & GR_MATRIX_ORTHO) {
        static const CVector3 s_near[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        CVector3 n[4];
        for (unsigned k = 0; k < 4; ++k)
            n[k] = Unproject(f->m_view, inverse, s_near[k]);
        GrPlaneFromPoints(&p[0], c[1], c[4], n[3]);
        GrPlaneFromPoints(&p[1], c[2], c[1], n[0]);
        GrPlaneFromPoints(&p[2], c[3], c[2], n[1]);
        GrPlaneFromPoints(&p[3], c[4], c[3], n[2]);
        GrPlaneFromPoints(&p[4], c[3], c[4], c[1]);
    } else {
        GrPlaneFromPoints(&p[0], c[1], c[4], c[0]);
        GrPlaneFromPoints(&p[1], c[2], c[1], c[0]);
        GrPlaneFromPoints(&p[2], c[3], c[2], c[0]);
        GrPlaneFromPoints(&p[3], c[4], c[3], c[0]);
        GrPlaneFromPoints(&p[4], c[1], c[2], c[3]);
    }
    const CVector3 nearCentre = Unproject(f->m_view, inverse, {0, 0, 1.0f / 1024.0f});
    const CVector3 farCentre = {(c[1].x + c[2].x + c[3].x + c[4].x) / 4,
                                (c[1].y + c[2].y + c[3].y + c[4].y) / 4,
                                (c[1].z + c[2].z + c[3].z + c[4].z) / 4};
    CVector3 span;
    f->m_length = std::sqrt(MathMagnitudeSq(*MathVec3Sub(&span, farCentre, nearCentre)));
}

float FrustumDot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

CVector3 Eye(const GrMatrix& view) {
    CVector3 eye;
    GrMatrixInverseTransformPoint(&eye, view, {0, 0, 0});
    return eye;
}

}  // namespace

CIGrFrustum* GrFrustumGetCurrent() {
    if (s_current)
        return s_current;
    ASSERT(IGrDeviceGetCount());
    CIGrFrustum* f = s_spareList.Head();
    if (f) {
        s_spareList.Unlink(f);
    } else {
        f = new CIGrFrustum;
        f->AddRef();
    }
    s_current = f;
    ASSERT_TEXT(s_current->RefCount() == 1, "m_current->GetRefCount() == 1");
    FrustumBuild(f);
    return f;
}

void GrFrustumAddRef(CIGrFrustum* frustum) {
    frustum->AddRef();
}

void GrFrustumRelease(CIGrFrustum* frustum) {
    if (frustum->RefCount() == 1) {
        frustum->Unregister();
        frustum->m_occluders.Clear();
        s_spareList.InsertHead(frustum);
        return;
    }
    // A holder racing another release down to 0 deletes it here.
    frustum->Release();
}

void IGrFrustumDropCurrent() {
    if (!s_current)
        return;
    CIGrFrustum* f = s_current;
    s_current = nullptr;
    GrFrustumRelease(f);
}

void GrFrustumSetOccluders(unsigned count, const CVector3 (*quads)[4]) {
    CIGrFrustum* f = GrFrustumGetCurrent();
    const CVector3 eye = Eye(f->m_view);
    f->m_occluders.SetCount(GR_OCCLUDER_PLANES * count);
    CPlane* out = f->m_occluders.Ptr();
    for (unsigned q = 0; q < count; ++q, out += GR_OCCLUDER_PLANES) {
        const CVector3* c = quads[q];
        GrPlaneFromPoints(&out[0], c[0], c[1], c[2]);
        CVector3 toEye;
        MathVec3Sub(&toEye, eye, c[0]);
        const bool flip = FrustumDot({out[0].nx, out[0].ny, out[0].nz}, toEye) < 0;
        for (unsigned k = 0; k < 4; ++k) {
            const CVector3& a = c[k];
            const CVector3& b = c[(k + 1) % 4];
            CVector3 edge, side, n;
            MathVec3Sub(&edge, b, a);
            MathVec3Sub(&side, eye, a);
            MathVec3Normalize(&n, *MathCross(&n, edge, side));
            out[k + 1] = {n.x, n.y, n.z, -FrustumDot(n, eye)};
        }
        if (flip)
            for (unsigned k = 0; k < GR_OCCLUDER_PLANES; ++k)
                out[k] = {-out[k].nx, -out[k].ny, -out[k].nz, -out[k].d};
    }
}

void GrFrustumGetPlanes(const CIGrFrustum* frustum, const CPlane** planes,
                        const CVector3** corners) {
    *planes = frustum->m_planes;
    *corners = frustum->m_corners;
}

void GrFrustumGetCullInfo(const CIGrFrustum* frustum, uint32_t* id, const CPlane** planes,
                          float* length, unsigned* occluderPlaneCount,
                          const CPlane** occluderPlanes) {
    *id = frustum->m_id;
    *planes = frustum->m_planes;
    *length = frustum->m_length;
    *occluderPlaneCount = frustum->m_occluders.Count();
    *occluderPlanes = frustum->m_occluders.Ptr();
}

const GrMatrix* GrFrustumGetView(const CIGrFrustum* frustum) {
    return &frustum->m_view;
}

void GrFrustumDestroyAll() {
    IGrFrustumDropCurrent();
    while (CIGrFrustum* f = s_spareList.Head()) {
        ASSERT_TEXT(f->m_id == DDI_INVALID_ID, "curr->GetId() == DDI_INVALID_ID");
        ASSERT_TEXT(f->m_type == DDI_IDS, "curr->GetType() == DDI_IDS");
        ASSERT_TEXT(f->RefCount() == 1, "curr->GetRefCount() == 1");
        s_spareList.Unlink(f);
        ASSERT_TEXT(f != s_spareList.Head(), "curr != m_spareList.Head()");
        f->Release();
    }
}

const GrMatrix* GrFrustumGetCameraById(uint32_t frustumId) {
    return &static_cast<CIGrFrustum*>(GrIdFromId(DDI_FRUSTUM, frustumId))->m_view;
}

void GrFrustumGetMatrices(uint32_t frustumId, const float** view, const float** projection,
                          const float** eye) {
    auto* f = static_cast<CIGrFrustum*>(GrIdFromId(DDI_FRUSTUM, frustumId));
    GrMatrixTo4x4(f->m_view4x4, f->m_view);
    if (f->m_projection.flags & GR_MATRIX_ORTHO)
        GrMatrixTo4x4(f->m_projection4x4, f->m_projection);
    else
        GrProjectionTo4x4(f->m_projection4x4, f->m_projection);
    f->m_eye = Eye(f->m_view);
    *view = f->m_view4x4;
    *projection = f->m_projection4x4;
    *eye = &f->m_eye.x;
}

void GrFrustumGetBoneDepthPlanes(uint32_t frustumId, uint32_t modelId, uint32_t submodel,
                                 const float** planes) {
    auto* f = static_cast<CIGrFrustum*>(GrIdFromId(DDI_FRUSTUM, frustumId));
    auto* model = static_cast<GrModelObject*>(GrIdFromId(DDI_MODEL, modelId));
    // The depth row of the projection carried back through the view: a
    // world-space plane.
    const float* p = f->m_projection.m[2];
    const auto& v = f->m_view.m;
    float d[4];
    for (unsigned j = 0; j < 4; ++j)
        d[j] = p[0] * v[0][j] + p[1] * v[1][j] + p[2] * v[2][j];
    d[3] += p[3];
    unsigned count;
    const GrMatrix* bones;
    IGrModelGetSubmodelTransforms(model, submodel, &count, &bones);
    static std::vector<float> s_planes;
    s_planes.resize(size_t(count) * 4);
    for (unsigned b = 0; b < count; ++b) {
        const auto& m = bones[b].m;
        float* out = &s_planes[size_t(b) * 4];
        for (unsigned j = 0; j < 4; ++j)
            out[j] = d[0] * m[0][j] + d[1] * m[1][j] + d[2] * m[2][j];
        out[3] += d[3];
    }
    *planes = s_planes.data();
}
