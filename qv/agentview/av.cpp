#include "qv/agentview/av.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/model/model.h"
#include "qv/agentview/avmanager.h"

// ---------------------------------------------------------------- hide and show

void AvAgentsHide() {
    ManagerHideAgents();
}
void AvAgentsShow() {
    ManagerShowAgents();
}
bool AvAgentsHidden() {
    return !ManagerAgentsVisible();
}

// ---------------------------------------------------------------- start and end

namespace {

CArray<CVector3> s_actionPoints;  // scratch of AvFindActionPoint; empty between calls

}  // namespace

void AvInit() {
    ManagerInit();
}
void AvDestroyAll() {
    s_actionPoints.Free();
    ManagerTeardown();
}

// ---------------------------------------------------------------- camera

namespace {

struct AvCamera {
    CVector3 position = {0, 0, 0};
    CVector3 target = {0, 0, 0};
    CVector3 dir3 = {0, 0, 0};
    CVector2 dir2 = {0, 0};
};

AvCamera s_avCamera;

}  // namespace

void AvSetCamera(const CVector3& position, const CVector3& target) {
    s_avCamera.position = position;
    s_avCamera.target = target;
    CVector3 d = target - position;
    float lengthSq = MathMagnitudeSq(d);
    float scale = MathFastRecipSqrt(lengthSq);
    s_avCamera.dir3 = d * scale;
    CVector2 flat = {s_avCamera.dir3.x, s_avCamera.dir3.y};
    float flatSq = MathMagnitudeSq(flat);
    float flatScale = MathFastRecipSqrt(flatSq);
    s_avCamera.dir2 = flat * flatScale;
}
const CVector3& AvGetCameraPos() {
    return s_avCamera.position;
}
const CVector2& AvGetCameraDir2() {
    return s_avCamera.dir2;
}
const CVector3& AvGetCameraDir3() {
    return s_avCamera.dir3;
}
float AvGetCameraDistance(const CVector3& point) {
    float d = MathMagnitudeSq(point - s_avCamera.position);
    return MathFastSqrt(d);
}

// ---------------------------------------------------------------- preferences

namespace {

int s_shadowPref;

}  // namespace

void AvSetShadowPref(unsigned slot, int value) {
    ASSERT_TEXT(slot == 0, "No valid case for switch variable 'pref'");
    s_shadowPref = value;
}
int AvGetShadowPref(unsigned slot) {
    ASSERT_TEXT(slot == 0, "No valid case for switch variable 'pref'");
    return s_shadowPref;
}
void AvTestReset() {
    s_shadowPref = 0;
    s_avCamera = AvCamera();
    ManagerTestReset();
}

// ---------------------------------------------------------------- helpers

float AvWrapAngle(float angle) {
    constexpr float pi = 3.14159265358979f;
    if (angle > pi)
        return angle - 2 * pi;
    if (angle < -pi)
        return angle + 2 * pi;
    return angle;
}

bool AvRayHitsCylinder(const CVector2& origin, const CVector2& direction, const CVector2& centre,
                       float radius, float* nearT, float* farT) {
    // |origin + t direction - centre|^2 = radius^2, solved for t.
    CVector2 o = origin - centre;
    float a = MathMagnitudeSq(direction);
    if (a == 0)
        return false;
    float b = 2 * (o.x * direction.x + o.y * direction.y);
    float c = MathMagnitudeSq(o) - radius * radius;
    float disc = b * b - 4 * a * c;
    if (disc < 0)
        return false;
    float root = std::sqrt(disc);
    *nearT = (-b - root) / (2 * a);
    *farT = (-b + root) / (2 * a);
    return true;
}

void AvFindActionPoints(HModel model, uint32_t key, CArray<CVector3>* points) {
    ModelFindAttachPoints(model, key, points, nullptr);
}

bool AvFindActionPoint(HModel model, uint32_t key, CVector3* point) {
    ASSERT_TEXT(!s_actionPoints.Count(), "!s_actionPoints.Count()");
    if (!model)
        return false;
    AvFindActionPoints(model, key, &s_actionPoints);
    bool found = s_actionPoints.Count() != 0;
    if (found)
        *point = s_actionPoints[0];
    s_actionPoints.Clear();
    return found;
}
