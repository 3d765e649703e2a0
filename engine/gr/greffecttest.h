// The fixture of the effects' tests: the core fixture with the transforms
// reset and the shared random generator seeded, and a draw through the
// recording driver's callbacks 10 to 13 as a back end makes it.
#pragma once

#include <vector>

#include "base/rtl/random.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/greffect.h"
#include "engine/gr/grtransform.h"

struct GrEffectDraw {
    uint32_t fvf = 0;
    std::vector<GrEffectVertex> vertices;
    std::vector<uint16_t> indices;
    uint32_t result = 7;
};

class GrEffectTest : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
        RandomStdSeed(1);
    }
    void TearDown() override {
        for (HHandle handle : m_handles)
            HandleClose(handle);
        GrTransformTestReset();
        GrCore::TearDown();
    }
    HHandle Keep(HHandle handle) {
        m_handles.push_back(handle);
        return handle;
    }
    // The back end's order: code, vertex count, index count, then output
    // with the current snapshot's camera and `model` as the first
    // transform.
    GrEffectDraw Draw(const CIGrDynamicGeometry* geometry, uint32_t requestFlags,
                      const GrMatrix* model = nullptr) {
        GrMatrix identity;
        GrMatrixIdentity(&identity);
        const DdiCallbacks* table = GrFakeCallbacks(m_id);
        GrEffectDraw draw;
        uint32_t id = geometry->m_id;
        draw.fvf = table->geometryGetFvf(id);
        draw.vertices.resize(table->geometryGetVertexCount(id));
        draw.indices.resize(table->geometryGetIndexCount(id));
        uint32_t snapshot;
        const CPlane* planes;
        float length;
        unsigned occluders;
        const CPlane* occluderPlanes;
        GrFrustumGetCullInfo(GrFrustumGetCurrent(), &snapshot, &planes, &length, &occluders,
                             &occluderPlanes);
        table->geometryOutput(uint32_t(draw.vertices.size()), draw.vertices.data(), draw.fvf,
                              uint32_t(draw.indices.size()), draw.indices.data(), id, snapshot,
                              &(model ? model : &identity)->m[0][0], &draw.result,
                              requestFlags);
        return draw;
    }

    std::vector<HHandle> m_handles;
};
