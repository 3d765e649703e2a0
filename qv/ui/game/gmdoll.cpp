// The doll (see the header). The figure is a character preview of its own;
// the framing looks at its head, found once per build, from in front.
#include "qv/ui/game/gmdoll.h"

#include <cmath>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/controls/uictlinstance.h"

namespace gmdoll {

constexpr float DOLL_FOV = 0.5235988f;  // pi / 6
constexpr float DOLL_FAR = 1000.0f;
constexpr float DOLL_DEFAULT_HEIGHT = 70.0f;  // a figure without an extent yet
// Head and shoulders: the look point a little below the head's attachment
// point, the eye in front of it (the figure faces +y). A figure without
// that point is framed by its extent: the look point this share of the
// height below the top.
constexpr uint32_t DOLL_HEAD_KEY = 0x9A20;
constexpr float DOLL_BELOW_HEAD = 6.0f;
constexpr float DOLL_DISTANCE = 56.0f;
constexpr float DOLL_HEAD = 0.13f;
const CVector3 DOLL_UP{0, 0, -1};  // z grows downward

class CGmDoll : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        FrameEnableDrawMsg(m_frameId, 1);
        UiCharModelLightAcquire();
    }
    void OnDestroy() override {
        Drop();
        UiCharModelLightRelease();
    }
    void OnCache(const FrameMsgCache* msg) override { Draw(msg->renderElapsed); }

    void Show(uint32_t word);
    void Draw(float seconds);
    void Frame(CVector3* eye, CVector3* target);
    void Drop() {
        m_models.Clear();
        if (m_preview)
            m_preview->Release();
        m_preview = nullptr;
    }

    UiCharSelectModel* m_preview = nullptr;
    uint32_t m_word = 0;
    bool m_phasePending = false;
    bool m_measured = false;
    CVector3 m_look{0, 0, -(1 - DOLL_HEAD) * DOLL_DEFAULT_HEIGHT};
    long m_opacity = -1;  // last given to the model
    GmDollSettings m_settings;
    CArray<HGrModel> m_models{64};
};

void CGmDoll::Show(uint32_t word) {
    m_word = word;
    m_measured = false;
    m_opacity = -1;
    if (!word) {
        Drop();
        return;
    }
    if (!m_preview)
        m_preview = UiCharSelectModel::Create();
    m_preview->SetAppearance(word);
    m_phasePending = true;
}

void CGmDoll::Frame(CVector3* eye, CVector3* target) {
    // Measured once a build, so the camera stays put while the idle moves.
    if (!m_measured) {
        CArray<CVector3> points(4);
        m_preview->FindAttachPoints(DOLL_HEAD_KEY, &points, nullptr);
        CVector3 min, max;
        if (points.Count()) {
            m_look = {points[0].x, points[0].y, points[0].z + DOLL_BELOW_HEAD};
            m_measured = true;
        } else if (GrModelGetExtent(m_models.Count(), m_models.Ptr(), &min, &max) && max.z > min.z) {
            m_look = {(min.x + max.x) / 2, (min.y + max.y) / 2, min.z + DOLL_HEAD * (max.z - min.z)};
            m_measured = true;
        }
    }
    *target = m_look;
    *eye = {m_look.x, m_look.y + DOLL_DISTANCE, m_look.z};
}

void CGmDoll::Draw(float seconds) {
    if (!m_preview || !FrameIsShownInTree(m_frameId))
        return;
    const float opacity = FrameGetOpacity(m_frameId);
    if (!(opacity > 0))
        return;
    const long level = std::lround(std::fmin(opacity, 1.0f) * 255);
    if (level != m_opacity && m_preview->Model()) {
        ModelSetOpacity(m_preview->Model(), uint32_t(level));
        m_opacity = level;
    }
    float advance = seconds;
    if (m_phasePending) {
        advance += m_settings.phase;
        m_phasePending = false;
    }
    // The update lets the last frame's renderer models go: the device must
    // be done with them.
    GrDeviceFlush(nullptr);
    m_models.Clear();
    m_preview->Update(advance, &m_models);
    if (!m_models.Count())
        return;
    CVector3 eye, target;
    Frame(&eye, &target);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, DOLL_UP);
    FrameSetPerspective(m_frameId, DOLL_FOV, DOLL_FAR, 0);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, DOLL_FOV, DOLL_FAR, GR_PERSPECTIVE_DIAGONAL);
    GrModelCaptureTransformsList(m_models.Count(), m_models.Ptr());
    UiCharModelApplyLight(m_models.Count(), m_models.Ptr());
    GrDeviceClear(nullptr, GR_CLEAR_DEPTH, 0);
    GrDeviceDrawModels(nullptr, m_models.Count(), m_models.Ptr(), 0);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
}

}  // namespace gmdoll

int GmDollProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using gmdoll::CGmDoll;
    // A scene frame: the frame system's render asks it to draw (49).
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_SCENE;
        return 0;
    }
    if (hdr->msgId >= FRAME_MSG_EX && hdr->param && *hdr->param) {
        auto* doll = static_cast<CGmDoll*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case GM_DOLL_MSG_PHASE:
            // Taken up by the next figure built: a figure already moving
            // keeps its pace.
            if (msg)
                doll->m_settings.phase = *static_cast<const float*>(msg);
            return 0;
        case GM_DOLL_MSG_APPEARANCE:
            doll->Show(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case GM_DOLL_MSG_PART_MASK:
            doll->m_settings.partMask = int32_t(reinterpret_cast<intptr_t>(msg));
            return 0;
        case GM_DOLL_MSG_VIEW:
            if (msg)
                for (unsigned i = 0; i < 3; ++i)
                    doll->m_settings.view[i] = static_cast<const uint32_t*>(msg)[i];
            return 0;
        case GM_DOLL_MSG_CAMERA:
            if (msg) {
                doll->m_settings.camera = static_cast<const uint32_t*>(msg)[0];
                doll->m_settings.immediate = static_cast<const uint32_t*>(msg)[1];
            }
            return 0;
        case GM_DOLL_MSG_GET_APPEARANCE:
            if (out)
                *static_cast<uint32_t*>(out) = doll->m_word;
            return 0;
        case GM_DOLL_MSG_GET_IDLE_TIME:
            if (out)
                *static_cast<float*>(out) = doll->m_preview ? doll->m_preview->m_time : 0;
            return 0;
        case GM_DOLL_MSG_GET_SETTINGS:
            if (out)
                *static_cast<GmDollSettings*>(out) = doll->m_settings;
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<CGmDoll>(hdr, msg, out);
}

uint32_t GmDollGetAppearance(uint32_t frameId) {
    uint32_t word = 0;
    FrameSendMsg(frameId, GM_DOLL_MSG_GET_APPEARANCE, nullptr, &word);
    return word;
}

GmDollSettings GmDollGetSettings(uint32_t frameId) {
    GmDollSettings settings;
    FrameSendMsg(frameId, GM_DOLL_MSG_GET_SETTINGS, nullptr, &settings);
    return settings;
}

float GmDollGetIdleTime(uint32_t frameId) {
    float seconds = 0;
    FrameSendMsg(frameId, GM_DOLL_MSG_GET_IDLE_TIME, nullptr, &seconds);
    return seconds;
}
