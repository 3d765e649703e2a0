// For benchmarks that use the engine: it starts once per process, whichever
// benchmark runs first.
#pragma once

#include "base/rtl/math.h"
#include "base/startup.h"
#include "engine/gr/grtransform.h"
#include "engine/startup.h"

inline void BenchEngineStartOnce() {
    static const bool started = [] {
        BaseStartup();
        EngineStartup();
        return true;
    }();
    (void)started;
}

// A perspective camera at eye looking at target, z pointing down.
inline void BenchSetCamera(float fov, float farPlane, float aspect, const CVector3& eye,
                           const CVector3& target) {
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, fov, farPlane, aspect, GR_PERSPECTIVE_VERTICAL);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, {0, 0, -1});
}
