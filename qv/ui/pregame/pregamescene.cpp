/*
 * Runs the stage behind the character screens, with mode changes and input writing camera targets,
 * Update moving the smoothed values toward them and OnDraw turning the values into an eye and
 * target that Draw renders with. InitStage has to come before updates and draws, because they use
 * the models and lights it creates. Previews are owned by the character slots; SyncStage caches
 * plain pointers to the shown and creation previews, so it must follow a change to the slots or
 * their indices. World z points down, so height above the stage is subtracted throughout.
 */
#include "qv/ui/pregame/pregamescene.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "qv/composite/composite.h"
#include "engine/sound/snd.h"
#include "qv/download/download.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/param/param.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float SCENE_PITCH_FRAMED = 0.0190058f;
constexpr float MOUSE_TURN = 0.0013962634f;
constexpr uint32_t AMBIENT_FILE = 134812;
constexpr uint32_t START_SOUND_FILE = 96693;

// Colours in the graphics core's byte order: blue, green, red.
constexpr uint32_t Bgr(uint8_t b, uint8_t g, uint8_t r) {
    // Alpha is fixed at 255 and red lands in bits 16 to 23: Bgr(70, 73, 80) gives 0xFF504946.
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}
const uint32_t SUN_COLOR = Bgr(70, 73, 80), SUN_COLOR2 = Bgr(99, 77, 52);
constexpr float SUN_INTENSITY = 0.8f, SUN_INTENSITY2 = 0.35f;
// Built from an elevation of 0.278 and a heading of 1 radian, so it has unit length without being
// normalised. With z down, its positive z points toward the ground.
const CVector3 SUN_DIRECTION{std::cos(0.2783090f) * std::cos(1.0f),
                             std::cos(0.2783090f) * std::sin(1.0f), std::sin(0.2783090f)};

CVector3 Pseudo(uint32_t fileId, char16_t* path) {
    FileMakeArchivePathId(fileId, path);
    return {};
}

// The horizontal part of a direction, normalised (zero stays zero).
CVector3 Flat(const CVector3& v) {
    // Dropping z before normalising keeps the heading at full length: (3, 4, -9) becomes about
    // (0.6, 0.8, 0).
    CVector3 flat{v.x, v.y, 0}, out;
    MathVec3Normalize(&out, flat);
    return out;
}

}  // namespace

CVector3 PregameClothWind(float t) {
    CVector3 wind{std::sin(2.223f * t), std::sin(3.223f * t + 0.1243123f), 0}, out;
    MathVec3Normalize(&out, wind);
    return out * 5.6f;
}

bool CPregameScene::HighElement() {
    // Both conditions must hold: bit 16 of metric 19 set and metric 9 at least 2. Draw asks again
    // each frame, so a change of device mode swaps the element without recreating models.
    return (GrDeviceGetMetric(nullptr, 19) & 0x10000) && GrDeviceGetMetric(nullptr, 9) >= 2;
}

CPregameScene::CPregameScene(uint32_t frameId) : m_frameId(frameId) {
    // This mode belongs to the model system, not to the scene, so the destructor sets it back to
    // 0.
    ModelSetTextureMode(1);
}

CPregameScene::~CPregameScene() {
    ClearAllSlots();
    ModelSetTextureMode(0);
    for (HModel& model : m_models)
        HandleCloseSafe(model);
    for (HGrLight& light : m_zoneLights)
        HandleCloseSafe(light);
    HandleCloseSafe(m_sun);
    HandleCloseSafe(m_zone);
    HandleCloseSafe(m_postprocTarget);
}

void CPregameScene::InitStage() {
    SndStopAll(500);
    FrameSetAlwaysDrawn(m_frameId, 0);
    FrameRegisterMsg(m_frameId, FRAME_MSG_RENDER);
    FrameSetMouseFlags(m_frameId, 0x26, 0);
    ModelViewSetCamera({0, 0, 0}, {0, 1, 0});

    for (unsigned i = 0; i < PREGAME_MODELS; ++i) {
        char16_t path[4];
        FileMakeArchivePathId(PREGAME_MODEL_FILES[i], path);
        // The sky differs from the other models by the extra flag bit 0x80.
        m_models[i] = ModelCreate(path, {0, 0, 0}, i == PREGAME_MODEL_SKY ? 0xa2 : 0x22, nullptr);
    }
    m_sun = GrLightCreateGlobal(0, SUN_COLOR, SUN_INTENSITY);
    GrLightSetSecondaryColor(m_sun, SUN_COLOR2, SUN_INTENSITY2);
    GrLightSetDirection(m_sun, SUN_DIRECTION, 0);
    // The zone's two lights reach the character previews through Update, which assigns their
    // graphics models to this zone; the sun is a global light.
    m_zone = GrLightZoneCreate(0);
    m_zoneLights[0] = GrLightCreate(m_zone, 0, Bgr(87, 146, 183), 0.5535540f);
    GrLightSetSecondaryColor(m_zoneLights[0], Bgr(139, 85, 43), 0.5035040f);
    GrLightSetDirection(m_zoneLights[0], {-0.2632630f, -0.8018020f, -0.1771770f}, 0);
    m_zoneLights[1] = GrLightCreate(m_zone, 0, SUN_COLOR, 0.6182184f);
    GrLightSetDirection(m_zoneLights[1], SUN_DIRECTION, 0);

    PostProcResetParams();
    PostProcSetEffect1Base(0.5f, 1);

    // Must follow the model loop, since it reads the stage model and moves the stage-point model.
    ReadStagePoint();
}

void CPregameScene::ReadStagePoint() {
    // The stage point and facing from the stage's attachment point.
    ModelRender(m_models[PREGAME_MODEL_STAGE], 0, &m_listA, 0);
    // The render's output is not wanted here. Left in the list, the stage would be submitted a
    // second time by the next Draw, which appends to the same list.
    m_listA.Clear();
    CArray<CVector3> positions, directions;
    ModelFindAttachPoints(m_models[PREGAME_MODEL_STAGE], PREGAME_ATTACH_STAGE, &positions,
                          &directions);
    m_stagePoint = positions.Count() ? positions[0] : CVector3{0, 0, 0};
    m_stageFacing = directions.Count() ? Flat(directions[0]) : CVector3{0, 0, 0};
    // Without an attachment point the stage point faces the default way.
    const bool faces = m_stageFacing.x != 0 || m_stageFacing.y != 0 || m_stageFacing.z != 0;
    // The default facing goes to the model alone; m_stageFacing stays zero, so a missing direction
    // can still be recognised.
    ModelSetPositionForward(m_models[PREGAME_MODEL_STAGE_POINT], m_stagePoint,
                            faces ? m_stageFacing : CVector3{0, 1, 0});
}

void CPregameScene::StartSounds() {
    const uint32_t ambient = AMBIENT_FILE;
    DownloadRequestFiles(1, &ambient, 0x11);
    char16_t path[4];
    Pseudo(START_SOUND_FILE, path);
    SndPlay(path, 0x41);
    // Timer 2 first fires without delay, so an ambient file that is already present starts at
    // once.
    FrameSetTimer(m_frameId, 2, 0);
    const uint32_t haze = PREGAME_CLEAR_COLOR;
    GrDeviceSetHaze(nullptr, &haze, PREGAME_HAZE_NEAR, PREGAME_HAZE_FAR);
    GrDeviceSetHazeHeight(nullptr, 4999, 5000);
    FrameRegisterMsg(m_frameId, 0x10000171);
    FrameRegisterMsg(m_frameId, 0x1000009b);
}

void CPregameScene::OnAmbientTimer() {
    // The archive is tested first, so the file is not looked up before a default archive exists.
    // Once the sound plays, the timer is not set again and the polling ends.
    if (FileHasDefaultArchive() && FileExists(nullptr, AMBIENT_FILE, 0)) {
        char16_t path[4];
        Pseudo(AMBIENT_FILE, path);
        SndPlay(path, 0x43);
    } else {
        FrameSetTimer(m_frameId, 2, 1);
    }
}

// The mouse and zoom handlers consult this mask, so a new mode has no controls until it gets a
// case here.
unsigned CPregameScene::Controls() const {
    switch (m_cameraMode) {
    case 1:
        return PREGAME_CONTROL_YAW;
    case 2:
    case 3:
        return PREGAME_CONTROL_PITCH | PREGAME_CONTROL_YAW | PREGAME_CONTROL_ZOOM;
    default:
        return 0;
    }
}

// Sets targets and leaves the current values alone, so the camera glides from wherever it is to
// the new framing.
void CPregameScene::SetCameraMode(unsigned mode) {
    const unsigned old = m_cameraMode;
    m_cameraMode = mode;
    switch (mode) {
    case 0:
        m_pitch.target[0] = 0;
        m_distance.target[0] = 100;
        m_fov.target[0] = PREGAME_FOV_DEFAULT;
        break;
    case 1:
        m_pitch.target[0] = SCENE_PITCH_FRAMED;
        m_distance.target[0] = 120.0000076f;
        m_fov.target[0] = PREGAME_FOV_DEFAULT;
        break;
    case 2:
        m_pitch.target[0] = SCENE_PITCH_FRAMED;
        m_distance.target[0] = 85;
        m_fov.target[0] = 0.8726647f;
        m_yaw.target[0] = 0;
        break;
    case 3:
        // Only arriving from mode 0 resets pitch, distance and yaw. Coming from mode 2, the
        // distance target stays at 85 and just the field of view widens again.
        if (old == 0) {
            m_pitch.target[0] = SCENE_PITCH_FRAMED;
            m_distance.target[0] = 100;
            m_yaw.target[0] = 0;
        }
        m_fov.target[0] = PREGAME_FOV_DEFAULT;
        break;
    default:
        // An unknown mode is still stored, but the targets and the layout stay as they were.
        return;
    }
    // Has to come after the targets are set, because the layout measures the view from them and
    // not from the gliding values.
    LayoutCamera(true);
}

void CPregameScene::Update(float dt) {
    if (UiCharSelectModel* preview = StagePreview()) {
        float height = 0, sizes[2];
        preview->GetHeightRange(sizes, &height);
        // A figure without a height yet is framed at the default one, as
        // the camera's layout does: no new framing each frame meanwhile.
        if (sizes[0] == 0 && sizes[1] == 0)
            height = PREGAME_DEFAULT_HEIGHT;
        // The tolerance of one unit keeps small changes in the figure's height from moving the
        // camera: against a stored 70, a height of 70.9 is ignored and 71.5 frames again. In the
        // framed modes LayoutCamera stores the new height, which ends the difference.
        if (std::fabs(height - m_charHeight) > 1.0f) {
            PlaceSelectionEffect(preview);
            LayoutCamera(true);
        } else if (!m_selectionOnPoint) {
            // The character was framed when it was built, before it had its
            // point: the effect moves there once it has one.
            PlaceSelectionEffect(preview);
        }
    }
    GrLightSetDirection(m_sun, SUN_DIRECTION, 0);
    GrLightSetSecondaryColor(m_sun, SUN_COLOR2, SUN_INTENSITY2);
    GrLightSetColor(m_sun, SUN_COLOR, SUN_INTENSITY);
    // The idle turn is 0.01 radian a second, a full circle in about ten and a half minutes. Value
    // and target move together, otherwise the smoothing below would pull the yaw back.
    if (m_cameraMode == 0) {
        float yaw = m_yaw.value[0] + dt * 0.01f;
        if (yaw > PI)
            yaw -= 2 * PI;
        m_yaw.value[0] = m_yaw.target[0] = yaw;
    }
    m_pitch.Update(dt);
    m_offset.Update(dt);
    m_distance.Update(dt);
    m_fov.Update(dt);
    m_yaw.Update(dt);
    CompositePollPending();
    ModelAdvanceTime(dt);
    PostProcSetEffect1Base(0.5f, 1);
    PostProcUpdate(dt);
    // Previews in all slots are advanced, not just the one on the stage. Each Update call is
    // handed the shared list, which then gets the stage's light zone in one call.
    for (const PregameSlot& slot : m_charSlots)
        if (slot.preview) {
            slot.preview->m_effectOn = 1;
            slot.preview->UpdateEffect();
            slot.preview->Update(dt, &m_previewList);
        }
    GrModelSetLightZone(m_previewList.Count(), m_previewList.Ptr(), m_zone);
    // Emptied so that the next update starts with a fresh list.
    m_previewList.Clear();
}

void CPregameScene::UpdateClothWind(float dt) {
    // The wind has its own clock, fed by the draw's time step, so its phase carries on smoothly
    // from frame to frame.
    m_windClock += dt;
    ModelSetWind(PregameClothWind(m_windClock));
}

// Places the target relative to the stage point, then the eye at the given distance from it along
// yaw and pitch. The first offset slides the target along the horizontal line toward the eye, the
// second raises it. With yaw and pitch 0, distance 100 and offset (-50, 75), the target is 50
// behind the stage point and 75 above it, and the eye 50 in front at the same height. useTargets
// gives the framing the camera is heading for instead of the current one.
void CPregameScene::GetCamera(bool useTargets, CVector3* eye, CVector3* target) const {
    const float y = useTargets ? m_yaw.target[0] : m_yaw.value[0];
    const float p = useTargets ? m_pitch.target[0] : m_pitch.value[0];
    const float d = useTargets ? m_distance.target[0] : m_distance.value[0];
    const float* o = useTargets ? m_offset.target : m_offset.value;
    *target = {m_stagePoint.x + o[0] * std::sin(y), m_stagePoint.y + o[0] * std::cos(y),
               m_stagePoint.z - o[1]};
    *eye = *target + CVector3{std::cos(p) * std::sin(y), std::cos(p) * std::cos(y), -std::sin(p)} * d;
}

void CPregameScene::OnDraw(float dt) {
    UpdateClothWind(dt);
    // Stores the camera in the members first, since the listener and Draw both read them.
    GetCamera(false, &m_eye, &m_target);
    CVector3 facing;
    MathVec3Normalize(&facing, m_target - m_eye);
    const float eye[3] = {m_eye.x, m_eye.y, m_eye.z}, dir[3] = {facing.x, facing.y, facing.z};
    SndSetListener(eye, dir);
    GrDeviceFlush(nullptr);
    Draw(dt);
}

namespace {

void SetProjection(uint32_t frameId, float fov, uint32_t flags) {
    // The frame and the graphics projection get the same field of view, far distance and type, so
    // that they agree.
    FrameSetPerspective(frameId, fov, PREGAME_FAR, flags);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, fov, PREGAME_FAR,
                                 EGrPerspectiveType(flags));
}

}  // namespace

void CPregameScene::Draw(float dt) {
    (void)dt;
    SetProjection(m_frameId, m_fov.value[0], ParamGetFlag(PARAM_FLAG_OLDFOV) ? 0 : 2);
    HGrTexture target = PostProcGetRenderTarget(3);
    // The surface model is bound again only when the target changes. The scene holds its own
    // duplicate of the handle, closing the previous one first; without a target both the handle
    // and the binding become null.
    if (target != m_postprocTarget) {
        HandleCloseSafe(m_postprocTarget);
        m_postprocTarget = target ? HandleDuplicate(target) : nullptr;
        ModelSetBlitTexture(m_models[PREGAME_MODEL_POSTPROC], 5, target);
    }
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, m_eye, m_target, CVector3{0, 0, -1});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    CVector3 centre, ray;
    // Reads the screen centre back through the transforms, so the projection, view and world
    // transforms must be set before this.
    GrTransformScreenToWorld(&centre, 0, 0, 0);
    GrTransformScreenToRay({&ray, 0, 0});
    ModelViewSetCamera(centre, ray);

    ModelRender(m_models[PREGAME_MODEL_STAGE], 0, &m_listA, 0);
    // The post-processing surface goes into the second list, apart from the scene models, and is
    // left out when there is no target to show.
    if (target)
        ModelRender(m_models[PREGAME_MODEL_POSTPROC], 0, &m_listB, 0);
    ModelRender(m_models[PREGAME_MODEL_ELEMENT_8], 0, &m_listA, 0);
    ModelRender(m_models[PREGAME_MODEL_ELEMENT_9], 0, &m_listA, 0);
    ModelRender(m_models[HighElement() ? PREGAME_MODEL_ELEMENT_HIGH : PREGAME_MODEL_ELEMENT_LOW], 0,
                &m_listA, 0);
    // Only the shown slot stands on the stage (creation shows its slot).
    if (UiCharSelectModel* preview = m_stagePreview) {
        ModelRender(m_models[PREGAME_MODEL_STAGE_POINT], 0, &m_listA, 0);
        ModelRender(m_models[PREGAME_MODEL_SELECTION], 0, &m_listA, 0);
        preview->GetModels(&m_listA);
    }
    // Captures the transforms for everything queued so far under the normal camera. The sky is
    // added afterwards because it needs a different view.
    GrModelCaptureTransformsList(m_listA.Count(), m_listA.Ptr());
    GrModelCaptureTransformsList(m_listB.Count(), m_listB.Ptr());

    // The sky moves with the camera.
    const unsigned skyFirst = m_listA.Count();
    ModelRender(m_models[PREGAME_MODEL_SKY], 0, &m_listA, 0);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    // Takes the eye's x and y out of both points but keeps the heights, so moving sideways never
    // brings the sky nearer while the viewing direction is unchanged. An eye at (10, 70, -45)
    // looking at (10, -30, -45) becomes (0, 0, -45) looking at (0, -100, -45).
    GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, m_eye.z},
                      CVector3{m_target.x - m_eye.x, m_target.y - m_eye.y, m_target.z},
                      CVector3{0, 0, -1});
    GrModelCaptureTransformsList(m_listA.Count() - skyFirst, m_listA.Ptr() + skyFirst);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);

    PostProcRender(&m_listA, &m_listB, 1, PREGAME_CLEAR_COLOR);
    m_listA.Clear();
    m_listB.Clear();
}

// Chooses how high above the stage point the camera aims, from the character's height and the
// height visible at its distance. Only the offset's targets change, so the view glides there.
void CPregameScene::LayoutCamera(bool poll) {
    (void)poll;
    if (m_cameraMode == 0) {
        m_offset.target[0] = -50;
        m_offset.target[1] = 75;
        return;
    }
    m_offset.target[0] = 0;
    // A provisional height for the measurement below, since GetCamera reads this target; the real
    // one replaces it at the end.
    m_offset.target[1] = 35;
    CVector3 eye, target;
    GetCamera(true, &eye, &target);
    // The layout can run outside a draw, so the transforms it borrows are pushed here and restored
    // below.
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    SetProjection(m_frameId, m_fov.target[0], ParamGetFlag(PARAM_FLAG_OLDFOV) ? 0 : 2);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, CVector3{m_stagePoint.x, m_stagePoint.y, target.z},
                      CVector3{0, 0, -1});
    CVector3 a, b, dirA, dirB;
    GrTransformScreenToWorld(&a, 0, -1, 0);
    GrTransformScreenToWorld(&b, 0, 1, 0);
    MathVec3Normalize(&dirA, a - eye);
    MathVec3Normalize(&dirB, b - eye);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    // Steps the rays through two opposite screen edges by the horizontal distance to the stage
    // point; their difference in z is taken as the height visible at the character.
    const float dx = a.x - m_stagePoint.x, dy = a.y - m_stagePoint.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    const float visible = (a.z + dirA.z * d) - (b.z + dirB.z * d);

    // Without a preview the sizes of the last character, or the initial 70, remain in use.
    if (UiCharSelectModel* preview = StagePreview()) {
        preview->GetHeightRange(m_charSizes, &m_charHeight);
        if (m_charSizes[0] == 0 && m_charSizes[1] == 0)
            m_charHeight = m_charSizes[0] = m_charSizes[1] = PREGAME_DEFAULT_HEIGHT;
    }
    float h = 0;
    // If the character fits, the camera aims at its middle; if not, at half a view below its top,
    // so the head stays in sight. With H = 70, V = 100 gives 35 and V = 40 gives 50, showing 30 to
    // 70. The two formulas meet at V = H, so there is no jump. This mode uses the second size and
    // keeps a fifth of the view as margin.
    if (m_cameraMode == 1) {
        const float H = m_charSizes[1], V = 0.8f * visible;
        h = V < H ? H - 0.5f * V : 0.5f * H;
    } else if (m_cameraMode == 2 || m_cameraMode == 3) {
        // These modes go by the current height and use the full view, without a margin.
        const float H = m_charHeight, V = visible;
        h = H > V ? H - 0.5f * V : 0.5f * H;
    }
    m_offset.target[1] = h;
}

void CPregameScene::OnMouseLook(const FrameMsgMouse& mouse) {
    const unsigned controls = Controls();
    // Turning wins when both buttons are held, as zooming is in the else branch.
    if (mouse.buttonState & 4) {
        if (mouse.x != 0 && (controls & PREGAME_CONTROL_YAW)) {
            // One unit of movement turns 0.08 degrees, so 100 units add about 0.1396 radian: 3.1
            // becomes 3.2396 and wraps to about -3.0436. A single correction suffices while one
            // message turns less than a full circle.
            float yaw = m_yaw.value[0] + mouse.x * MOUSE_TURN;
            if (yaw > PI)
                yaw -= 2 * PI;
            else if (yaw < -PI)
                yaw += 2 * PI;
            // Writing value and target together makes the camera follow the hand directly and ends
            // a glide still under way.
            m_yaw.value[0] = m_yaw.target[0] = yaw;
        }
        if (mouse.y != 0 && (controls & PREGAME_CONTROL_PITCH)) {
            const float pitch = std::clamp(m_pitch.value[0] - mouse.y * MOUSE_TURN,
                                           PREGAME_PITCH_MIN, PREGAME_PITCH_MAX);
            m_pitch.value[0] = m_pitch.target[0] = pitch;
        }
    } else if (mouse.buttonState & 2) {
        Zoom(-mouse.y * 750);
    }
}

void CPregameScene::OnWheel(int32_t delta) {
    // A wheel notch is 120, so one notch away from the user brings the camera 13.75 closer. Mode 1
    // passes this test but is turned away by Zoom.
    if (m_cameraMode != 0 && delta != 0)
        Zoom(float(delta) / -120.0f * 13.75f);
}

void CPregameScene::Zoom(float amount) {
    if (!(Controls() & PREGAME_CONTROL_ZOOM))
        return;
    // Starts from the current value, not the target, so zooming during a glide continues from what
    // is on screen. From 240, one notch outward stops at 250 instead of 253.75.
    const float distance = std::clamp(m_distance.value[0] + amount, PREGAME_ZOOM_MIN, PREGAME_ZOOM_MAX);
    m_distance.value[0] = m_distance.target[0] = distance;
}

void CPregameScene::PlaceSelectionEffect(UiCharSelectModel* preview) {
    ASSERT_TEXT(preview, "model");
    CArray<CVector3> positions, directions;
    preview->FindAttachPoints(PREGAME_ATTACH_SELECTION, &positions, &directions);
    // Depends on the position alone: a point without a usable direction still counts as found, and
    // Update stops retrying.
    m_selectionOnPoint = positions.Count() != 0;
    const CVector3 position = positions.Count() ? positions[0] : CVector3{0, 0, -60};
    CVector3 direction = directions.Count() ? Flat(directions[0]) : CVector3{0, 0, 0};
    // A direction that flattens to nothing falls back like a missing one.
    if (direction.x == 0 && direction.y == 0 && direction.z == 0)
        direction = {0, 1, 0};
    ModelSetPositionForward(m_models[PREGAME_MODEL_SELECTION], position, direction);
}

// Finds the vertical extent on screen of the creation slot's character, lower value first. It
// measures with the camera's targets, so the result does not drift while the camera glides. Both
// values stay 0 without a preview or while its figure has no sizes.
void CPregameScene::GetCreationSpan(float out[2]) {
    out[0] = out[1] = 0;
    UiCharSelectModel* preview = m_creationPreview;
    if (!preview)
        return;
    float height = 0, sizes[2] = {0, 0};
    preview->GetHeightRange(sizes, &height);
    if (sizes[0] == 0 && sizes[1] == 0)
        return;
    CVector3 eye, target;
    GetCamera(true, &eye, &target);
    GrTransformPush(GR_TRANSFORM_PROJECTION);
    GrTransformPush(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    // Sets the graphics projection directly, leaving the frame's own perspective untouched by this
    // measurement.
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, m_fov.target[0], PREGAME_FAR,
                                 EGrPerspectiveType(ParamGetFlag(PARAM_FLAG_OLDFOV) ? 0 : 2));
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, CVector3{0, 0, -1});
    // The two sizes are heights above the stage point, hence subtracted from z.
    CVector3 world[2] = {{m_stagePoint.x, m_stagePoint.y, m_stagePoint.z - sizes[0]},
                         {m_stagePoint.x, m_stagePoint.y, m_stagePoint.z - sizes[1]}};
    GrTransformPoints(GR_TRANSFORM_VIEW, 0, 2, world);
    float points[2][4] = {{world[0].x, world[0].y, world[0].z, 1},
                          {world[1].x, world[1].y, world[1].z, 1}};
    GrTransformProject(2, points);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    // Divides by w to get screen coordinates; a w of zero yields 0 instead of a division by zero.
    const float y0 = points[0][3] != 0 ? points[0][1] / points[0][3] : 0;
    const float y1 = points[1][3] != 0 ? points[1][1] / points[1][3] : 0;
    out[0] = std::min(y0, y1);
    out[1] = std::max(y0, y1);
}

void CPregameScene::SyncStage() {
    auto previewOf = [this](uint32_t slot) -> UiCharSelectModel* {
        // PREGAME_NO_SLOT is the largest 32-bit value, so it fails this range test like a stale
        // index and gives null.
        return slot < m_charSlots.Count() ? m_charSlots[slot].preview : nullptr;
    };
    m_stagePreview = previewOf(m_shownSlot);
    m_creationPreview = previewOf(m_charCreation);
}

// Empties the entry but leaves it in the array, so the numbers of the other slots stay valid.
void CPregameScene::ClearSlot(uint32_t slot) {
    ASSERT_TEXT(slot < m_charSlots.Count(), "slot < m_charSlots.Count()");
    PregameSlot& entry = m_charSlots[slot];
    if (entry.preview)
        entry.preview->Release();
    entry = PregameSlot{};
    // Walks backwards so that a removal does not skip an entry, and shifts the rest down to keep
    // their order: clearing slot 5 turns 2, 5, 7 into 2, 7.
    for (unsigned i = m_listDeferred.Count(); i-- > 0;)
        if (m_listDeferred[i] == slot) {
            for (unsigned j = i; j + 1 < m_listDeferred.Count(); ++j)
                m_listDeferred[j] = m_listDeferred[j + 1];
            m_listDeferred.SetCount(m_listDeferred.Count() - 1);
        }
    // Drops the cached pointers to the preview just released, which would otherwise be used by the
    // next update or draw.
    SyncStage();
}

void CPregameScene::ClearAllSlots() {
    for (unsigned i = 0; i < m_charSlots.Count(); ++i)
        ClearSlot(i);
    // The loop above can rely on a steady count because ClearSlot never shrinks the array. Slot
    // numbers such as m_shownSlot are kept, but with no slots left they resolve to null.
    m_charSlots.Clear();
    m_listDeferred.Clear();
    SyncStage();
}
