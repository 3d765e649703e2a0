// The game camera's reset for tests (gmcamtest.h). Test support: the tests
// link it, the program does not.
#include <new>

#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamint.h"
#include "qv/ui/game/gmcamtest.h"

void GmCamTestReset() {
    GmCamSetFov(75);
    GmCamSetRotateSpeed(1);
    GmCamReset();
    gmcam::CGmCamera& cam = gmcam::Camera();
    // The state holds a scratch list that is not copied: made anew.
    cam.state.~CGmCamState();
    new (&cam.state) CGmCamState;
    cam.shakePeriod = 0;
    cam.shake = gmcam::SmoothShake{};
    GmCamReset();
    GmCamCloseViewReset();
    gmcamfree::s_keys = 0;
    gmcamfree::s_speedFactor = 1.0f;
}
