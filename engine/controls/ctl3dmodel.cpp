/*
 * Two frame procedures that show 3D models. The first keeps a camera, a light and a model per
 * frame and renders them itself on each FRAME_MSG_CACHE; the second only holds a model handle and
 * adds it to its frame's content when the layer is rebuilt. Callers reach the view through small
 * senders that pack their arguments into local records, which the handlers copy out during the
 * send. The view needs both a light and a model before it draws, unless the model has failed to
 * load, in which case it stays empty.
 */
#include "engine/controls/ctl3dmodel.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"

namespace {

// Byte 0 lands in the lowest bits and the top byte is always 0xFF: {0x10, 0x20, 0x30} gives
// 0xFF302010.
uint32_t ColorOf(const uint8_t bytes[3]) {
    return 0xFF000000u | uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16;
}
// The inverse of ColorOf except for the top byte, which is dropped: 0x80302010 comes back from the
// pair as 0xFF302010.
void BytesOf(uint32_t color, uint8_t bytes[3]) {
    bytes[0] = uint8_t(color);
    bytes[1] = uint8_t(color >> 8);
    bytes[2] = uint8_t(color >> 16);
}

// Declares no BaseProc, so CtlInstanceProc names no base for it. The handles are owned here and
// closed when replaced or when the frame is destroyed.
class C3dModelView : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr* hdr, void*) { FrameEnableDrawMsg(hdr->frameId, 1); }
    void OnDestroy(const CtlMsgHdr*) {
        HandleCloseSafe(m_light);
        HandleCloseSafe(m_lightZone);
        HandleCloseSafe(m_model);
        m_light = m_lightZone = m_model = nullptr;
        m_renderList.Clear();
        m_layout.Reset();
    }
    void SetLight(const Ctl3dModelLight& record);
    void SetModel(const char16_t* filename);
    void Draw(float seconds);

    // Eye and target start at the same point, which gives no viewing direction; one of them has to
    // be set before the picture means anything.
    CVector3 m_eye{0, 0, 0};
    CVector3 m_target{0, 0, 0};
    HGrLight m_light = nullptr;
    HGrLightZone m_lightZone = nullptr;
    HModel m_model = nullptr;
    CArray<HGrModel> m_renderList{64};
    // Set only when SetModel finds nothing to render; it is false both before any model is given
    // and after a good one.
    bool m_modelFailed = false;
};

// Replaces the light as a whole instead of changing it. With both intensities zero the view is
// left with no light, while the old zone stays until the next real light or the destruction of the
// frame.
void C3dModelView::SetLight(const Ctl3dModelLight& record) {
    HandleCloseSafe(m_light);
    m_light = nullptr;
    if (record.intensity == 0 && record.secondIntensity == 0)
        return;
    HandleCloseSafe(m_lightZone);
    // The light is created inside this zone and Draw puts its models in the same zone, so the two
    // must be replaced together.
    m_lightZone = GrLightZoneCreate(1);
    m_light = GrLightCreate(m_lightZone, 0, ColorOf(record.color), record.intensity);
    GrLightSetDirection(m_light, {record.direction[0], record.direction[1], record.direction[2]},
                        0);
    GrLightSetSecondaryColor(m_light, ColorOf(record.secondColor), record.secondIntensity);
    // It lights only this view's draw.
    GrLightDisable(m_light);
}

// Loads the model and renders it once at time 0 as a trial, since a handle alone does not prove
// that there is anything to draw. An empty list, whether from a failed load or a model without
// renderer models, closes the handle and marks the view as failed.
void C3dModelView::SetModel(const char16_t* filename) {
    HandleCloseSafe(m_model);
    m_model = ModelCreate(filename, CVector3{0, 0, 0}, 50, nullptr);
    // Cleared on each call, so a good file after a bad one makes the view draw again.
    m_modelFailed = false;
    // Entries of the previous model must go before the count is tested, or they would hide a
    // failed load.
    m_renderList.Clear();
    if (m_model) {
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        ModelRender(m_model, 0, &m_renderList, 0);
    }
    if (!m_renderList.Count()) {
        // A file the model system cannot show is the data's fault, not the
        // owner's: the view stays empty until it is given another model.
        LogMsg(2, "Ctl3dModel: model file yields no renderer model");
        HandleCloseSafe(m_model);
        m_model = nullptr;
        m_modelFailed = true;
        return;
    }
    // Index 0 exists here because an empty list has returned above.
    GrModelSetTransform(m_renderList[0], 0);
}

void C3dModelView::Draw(float seconds) {
    // Tested before the assertions, because a failed view has no model and would trip the first
    // one.
    if (m_modelFailed)
        return;
    ASSERT_TEXT(m_model, "m_model");
    ASSERT_TEXT(m_light, "m_light");
    // The list is built anew on each draw, so the trial entries from SetModel never reach the
    // device.
    m_renderList.Clear();
    ModelRender(m_model, seconds, &m_renderList, 0);
    // Projection and view are pushed here and popped at the end, so the transforms in force
    // outside this draw come back. A return added in between would leave both stacks one level too
    // deep.
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    // The up vector is negative z. Eye and target that differ only in z would look straight along
    // it and leave the roll undefined.
    GrTransformLookAt(GR_TRANSFORM_VIEW, m_eye, m_target, CVector3{0, 0, -1});
    // The frame and the device get the same field of view and far distance; change both calls
    // together.
    FrameSetPerspective(m_frameId, CTL_3DMODEL_FOV, CTL_3DMODEL_FAR, 0);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, CTL_3DMODEL_FOV, CTL_3DMODEL_FAR,
                                 GR_PERSPECTIVE_DIAGONAL);
    GrModelCaptureTransformsList(m_renderList.Count(), m_renderList.Ptr());
    GrModelSetLightZone(m_renderList.Count(), m_renderList.Ptr(), m_lightZone);
    GrDeviceClear(nullptr, 2, 0);
    // SetLight leaves the light disabled, so it is on only from here until just after the models
    // are drawn.
    GrLightEnable(m_light);
    // Haze is pushed, zeroed for this draw and popped afterwards, so the surrounding settings are
    // not lost.
    GrDevicePushHaze(nullptr);
    const uint32_t noHaze = 0;
    GrDeviceSetHaze(nullptr, &noHaze, 0, 0);
    GrDeviceSetHazeHeight(nullptr, 0, 0);
    GrDeviceDrawModels(nullptr, m_renderList.Count(), m_renderList.Ptr(), 0);
    GrLightDisable(m_light);
    GrDevicePopHaze(nullptr);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
}

}  // namespace

// Lifetime and class messages go to the template, which makes and deletes the view. The others are
// handled here and then passed to FrameDefProc; only the measure message calls it first and
// returns by itself.
int Ctl3dModelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE || hdr->msgId == FRAME_MSG_CREATE ||
        hdr->msgId == FRAME_MSG_DESTROY || hdr->msgId == FRAME_MSG_CLASS_REGISTER ||
        hdr->msgId == FRAME_MSG_CLASS_UNREGISTER)
        return CtlInstanceProc<C3dModelView>(hdr, msg, out);
    ASSERT_TEXT(!hdr->param || *hdr->param, "hdr.param == NULL || *hdr.param != NULL");
    auto* view = static_cast<C3dModelView*>(CtlInstanceGet(hdr));
    switch (hdr->msgId) {
    case CTL_3DMODEL_MSG_GET_FAILED:
        if (out)
            *static_cast<bool*>(out) = view->m_modelFailed;
        break;
    case FRAME_MSG_CACHE:
        view->Draw(static_cast<const FrameMsgCache*>(msg)->renderElapsed);
        break;
    case FRAME_MSG_RECT_CHANGED: {
        // Arranges the children in the frame rectangle, where ArrangeLayout would use the client
        // size from 0,0.
        FrameRectF rect = static_cast<const FrameMsgRectChanged*>(msg)->frame;
        view->m_layout.Arrange(&rect);
        break;
    }
    case FRAME_MSG_MEASURE: {
        // The default answer comes first so that the layout's size can overwrite it.
        const int result = FrameDefProc(hdr, msg, out);
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        FrameSize size = view->m_layout.Measure({measure->availWidth, measure->availHeight});
        // One non-zero side is enough here: a layout size of 0 by 20 is written, while
        // MeasureLayout would ignore it.
        if (size.w != 0 || size.h != 0)
            *measure->size = size;
        return result;
    }
    case CTL_3DMODEL_MSG_SET_EYE: {
        ASSERT_TEXT(msg, "msg");
        const float* v = static_cast<const float*>(msg);
        view->m_eye = {v[0], v[1], v[2]};
        break;
    }
    case CTL_3DMODEL_MSG_SET_LIGHT:
        ASSERT_TEXT(msg, "msg");
        view->SetLight(*static_cast<const Ctl3dModelLight*>(msg));
        break;
    case CTL_3DMODEL_MSG_SET_MODEL:
        // The message pointer is the file name itself, not a record holding it.
        view->SetModel(static_cast<const char16_t*>(msg));
        break;
    case CTL_3DMODEL_MSG_SEQUENCE:
        // Without a model the request is dropped, not kept for later, so the model has to be set
        // before its sequence.
        if (view->m_model) {
            const auto* pair = static_cast<const Ctl3dModelPair*>(msg);
            ModelPlaySequence(view->m_model, pair->b, pair->a);
        }
        break;
    case CTL_3DMODEL_MSG_SET_TARGET: {
        ASSERT_TEXT(msg, "msg");
        const float* v = static_cast<const float*>(msg);
        view->m_target = {v[0], v[1], v[2]};
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

void Ctl3dModelSetEye(uint32_t frameId, const CVector3& position) {
    float v[3] = {position.x, position.y, position.z};
    FrameSendMsg(frameId, CTL_3DMODEL_MSG_SET_EYE, v, nullptr);
}

void Ctl3dModelSetLight(uint32_t frameId, const CVector3& direction, uint32_t color,
                        float intensity, uint32_t secondColor, float secondIntensity) {
    Ctl3dModelLight record{};
    BytesOf(secondColor, record.secondColor);
    record.secondIntensity = secondIntensity;
    record.direction[0] = direction.x;
    record.direction[1] = direction.y;
    record.direction[2] = direction.z;
    BytesOf(color, record.color);
    record.intensity = intensity;
    FrameSendMsg(frameId, CTL_3DMODEL_MSG_SET_LIGHT, &record, nullptr);
}

void Ctl3dModelSendArgs73(uint32_t frameId, const char16_t* filename) {
    FrameSendMsg(frameId, CTL_3DMODEL_MSG_SET_MODEL, const_cast<char16_t*>(filename), nullptr);
}

void Ctl3dModelSendPair74(uint32_t frameId, uint32_t a, uint32_t b) {
    // Filled by position, second argument first, but read by field name in the handler; reordering
    // the fields of Ctl3dModelPair would change which value is which.
    Ctl3dModelPair pair{b, a};
    FrameSendMsg(frameId, CTL_3DMODEL_MSG_SEQUENCE, &pair, nullptr);
}

bool Ctl3dModelHasFailed(uint32_t frameId) {
    // Preset, so the answer is false when no class handles the message.
    bool failed = false;
    FrameSendMsg(frameId, CTL_3DMODEL_MSG_GET_FAILED, nullptr, &failed);
    return failed;
}

// ---------------------------------------------------------------- drag model

struct CtlDragModelInstance {
    HGrModel model = nullptr;
};

// The instance owns a duplicate, so the caller keeps its own handle. A null pointer or a pointer
// to a null handle empties the frame.
void CtlDragModelSet(uint32_t frameId, CtlDragModelInstance* instance, const HGrModel* model) {
    ASSERT_TEXT(instance, "prop");
    HandleCloseSafe(instance->model);
    instance->model = model && *model ? HandleDuplicate(*model) : nullptr;
    FrameInvalidate(frameId);
}

// Answers every message with 0 and never calls FrameDefProc, so it names no base class.
int CtlDragModelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    (void)out;
    // The slot holds a plain CtlDragModelInstance, not a CCtlInstance, so CtlInstanceGet must not
    // be used on it.
    auto* instance = hdr->param ? reinterpret_cast<CtlDragModelInstance*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(hdr->param && !*hdr->param, "!*hdr.param");
        instance = new CtlDragModelInstance;
        *hdr->param = reinterpret_cast<uintptr_t>(instance);
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        // The creation value points to a handle and is not the handle itself; null starts the
        // frame empty.
        auto* model = static_cast<const HGrModel*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        if (model)
            CtlDragModelSet(hdr->frameId, instance, model);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        if (instance) {
            HandleCloseSafe(instance->model);
            delete instance;
            *hdr->param = 0;
        }
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND:
        ASSERT_TEXT(instance, "prop");
        // 0x20 is bit 5 of the layer mask; other rebuilds, or an empty instance, add nothing.
        if (instance->model && (static_cast<const FrameMsgRebuild*>(msg)->layers & 0x20))
            FrameContentSetModels(hdr->frameId, 1, &instance->model, CTL_DRAGMODEL_LAYER);
        return 0;
    case CTL_DRAGMODEL_MSG_SET:
        CtlDragModelSet(hdr->frameId, instance, static_cast<const HGrModel*>(msg));
        return 0;
    default:
        return 0;
    }
}
