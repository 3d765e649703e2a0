// Inside the frustum snapshots (grfrustum.cpp): the snapshot record and the
// list of spare ones, shared with the graphics core's test support.
#pragma once

#include "base/rtl/list.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"

class CIGrFrustum : public GrIdObject {
public:
    CIGrFrustum() : m_occluders(16) {}
    ~CIGrFrustum() override = default;  // the link leaves the spare list itself

    float m_length = 0;   // centre of the near plane to centre of the far plane
    GrMatrix m_view{};        // transform 1 at build time
    GrMatrix m_projection{};  // transform 0 at build time
    CPlane m_planes[GR_FRUSTUM_PLANES]{};
    CVector3 m_corners[GR_FRUSTUM_CORNERS]{};
    CArray<CPlane> m_occluders;  // GR_OCCLUDER_PLANES per occluder
    CListLink m_spareLink;
    // What callback 38 hands out, filled when it is asked.
    float m_view4x4[16]{}, m_projection4x4[16]{};
    CVector3 m_eye{};
};


namespace grfrustum {

// Snapshots no one holds any more, kept for the next build.
extern CListDecl<CIGrFrustum, &CIGrFrustum::m_spareLink> s_spareList;

}  // namespace grfrustum
