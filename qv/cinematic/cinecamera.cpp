// The cinematic camera's view of the game camera: where it stands, seen
// from its look-at point. The game camera answers the query message by
// filling the record; one that does not answer, answers with values that
// are not numbers, or stands straight above or below its look-at point
// gives no angle, and the caller keeps what it had.
#include <cmath>
#include <limits>

#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/cinematic/cinescript.h"

bool CineCameraCapture(CineAngle* angle, float* fov, CVector3* lookAt) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    float position[3] = {INF, INF, INF};
    float target[3] = {INF, INF, INF};
    float view = INF;
    UiMsgCineCameraQuery query{position, target, &view};
    FrameBroadcastMsg(UI_MSG_CINE_CAMERA_QUERY, &query, nullptr);
    const CVector3 d{position[0] - target[0], position[1] - target[1], position[2] - target[2]};
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z) || (d.x == 0 && d.y == 0)) {
        LogMsg(2, "Cinematic camera capture failed: position=(%g,%g,%g) lookAt=(%g,%g,%g)", double(position[0]),
               double(position[1]), double(position[2]), double(target[0]), double(target[1]), double(target[2]));
        return false;
    }
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float pitch = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -d.z / distance)));
    const float yaw = std::atan2(d.y / distance, d.x / distance);
    // Both come out of asin and atan2 within [-pi, pi] already.
    *angle = CineAngle{distance, yaw, pitch, 0};
    *fov = view;
    *lookAt = CVector3{target[0], target[1], target[2]};
    return true;
}
