// The pregame stage: the stage models under fixed lights and haze, the
// shown character on the stage point with its selection effect, an orbit
// camera gliding between framings (critically damped, one second) that the
// mouse and wheel steer where the framing allows, cloth wind, the draw
// through post-processing and the ambient sound. One scene exists at a
// time, owned by the pregame frame. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;
using HGrLight = HHandle;
using HGrLightZone = HHandle;
using HGrTexture = HHandle;
using HModel = HHandle;
struct FrameMsgMouse;
class UiCharSelectModel;

enum : unsigned {
    PREGAME_MODEL_STAGE,       // M1: its attachment point gives the stage point
    PREGAME_MODEL_SELECTION,   // M2
    PREGAME_MODEL_ELEMENT_LOW, // M3: devices without the capability
    PREGAME_MODEL_ELEMENT_HIGH,// M4
    PREGAME_MODEL_POSTPROC,    // M5: post-processing surface
    PREGAME_MODEL_STAGE_POINT, // M6
    PREGAME_MODEL_SKY,         // M7: drawn relative to the camera
    PREGAME_MODEL_ELEMENT_8,   // M8
    PREGAME_MODEL_ELEMENT_9,   // M9
    PREGAME_MODELS
};
inline constexpr uint32_t PREGAME_MODEL_FILES[PREGAME_MODELS] = {
    301007, 301072, 300852, 300851, 229360, 164377, 301069, 301016, 301026};
inline constexpr uint32_t PREGAME_ATTACH_STAGE = 36543;
inline constexpr uint32_t PREGAME_ATTACH_SELECTION = 39456;
inline constexpr uint32_t PREGAME_CLEAR_COLOR = 0xff111523;
inline constexpr float PREGAME_HAZE_NEAR = 1190, PREGAME_HAZE_FAR = 13503;
inline constexpr float PREGAME_FOV_DEFAULT = 1.3089970f;  // 75 degrees
inline constexpr float PREGAME_FAR = 48000;
inline constexpr float PREGAME_PITCH_MIN = -0.24504423f, PREGAME_PITCH_MAX = 0.9424779f;
inline constexpr float PREGAME_ZOOM_MIN = 85, PREGAME_ZOOM_MAX = 250;
// The height a character is framed at until its figure has one.
inline constexpr float PREGAME_DEFAULT_HEIGHT = 70;

// Camera controls a mode allows.
enum : unsigned {
    PREGAME_CONTROL_PITCH = 1,
    PREGAME_CONTROL_YAW = 2,
    PREGAME_CONTROL_ZOOM = 4,
};

inline constexpr unsigned PREGAME_NAME_CHARS = 20;
inline constexpr uint32_t PREGAME_NO_SLOT = 0xFFFFFFFFu;

// A character slot: its preview (one reference held) and name.
inline constexpr unsigned PREGAME_SLOT_COMPOSITES = 5;
struct PregameSlot {
    UiCharSelectModel* preview;
    char16_t name[PREGAME_NAME_CHARS + 1];
    // The summary's composites, loaded once their files are all here.
    unsigned compositeCount;
    uint32_t composites[PREGAME_SLOT_COMPOSITES];
    uint32_t profession, chapter;
    bool linked;  // the preview holds the model of an unknown composite
};

class CPregameScene {
public:
    explicit CPregameScene(uint32_t frameId);
    ~CPregameScene();
    CPregameScene(const CPregameScene&) = delete;
    CPregameScene& operator=(const CPregameScene&) = delete;

    // The stage's part of the start: models, lights, post-processing, the
    // stage point, haze, sounds and registrations. The screens are the
    // pregame frame's.
    void InitStage();
    // The stage point and facing from the stage model's attachment point
    // (the origin and no facing without one); the stage-point model moves
    // there.
    void ReadStagePoint();
    // The sounds (the ambient file requested, timer 2), haze and the UI
    // messages it follows.
    void StartSounds();
    // Timer 2: the ambient sound once its file is there, else a second more.
    void OnAmbientTimer();
    void Update(float dt);
    void UpdateClothWind(float dt);
    void GetCamera(bool useTargets, CVector3* eye, CVector3* target) const;
    // The draw message: wind, the camera, the listener, then Draw.
    void OnDraw(float dt);
    void Draw(float dt);
    void LayoutCamera(bool poll);
    void SetCameraMode(unsigned mode);
    void OnMouseLook(const FrameMsgMouse& mouse);
    void OnWheel(int32_t delta);
    void Zoom(float amount);
    void PlaceSelectionEffect(UiCharSelectModel* preview);
    void GetCreationSpan(float out[2]);
    unsigned Controls() const;
    // The preview on the stage: the shown slot's, else the creation slot's.
    UiCharSelectModel* StagePreview() const {
        return m_stagePreview ? m_stagePreview : m_creationPreview;
    }

    uint32_t m_frameId;
    HModel m_models[PREGAME_MODELS] = {};
    HGrLight m_sun = nullptr;
    HGrLightZone m_zone = nullptr;
    HGrLight m_zoneLights[2] = {};
    CVector3 m_stagePoint{0, 0, 0}, m_stageFacing{0, 0, 0};
    CSmoothValue m_pitch{1, {0}, {0}, {0}};
    CSmoothValue2 m_offset{1, {-50, 75}, {-50, 75}, {0, 0}};
    CSmoothValue m_distance{1, {100}, {100}, {0}};
    CSmoothValue m_fov{1, {PREGAME_FOV_DEFAULT}, {PREGAME_FOV_DEFAULT}, {0}};
    CSmoothValue m_yaw{1, {0}, {0}, {0}};
    unsigned m_cameraMode = 0;
    CVector3 m_eye{0, 0, 0}, m_target{0, 0, 0};
    float m_charHeight = PREGAME_DEFAULT_HEIGHT, m_charSizes[2] = {PREGAME_DEFAULT_HEIGHT, PREGAME_DEFAULT_HEIGHT};
    // The selection effect stands on the shown character's attachment
    // point; false while it stands in the fallback place (a character not
    // built yet has no point), so each update tries again.
    bool m_selectionOnPoint = false;
    CArray<HGrModel> m_listA{64}, m_listB{64}, m_previewList{21};
    float m_windClock = 0;
    HGrTexture m_postprocTarget = nullptr;
    // The previews on the stage: the shown slot's and the creation slot's
    // (SyncStage keeps them with the slots).
    UiCharSelectModel* m_stagePreview = nullptr;
    UiCharSelectModel* m_creationPreview = nullptr;

    // The character slots.
    CArray<PregameSlot> m_charSlots;
    uint32_t m_charCreation = PREGAME_NO_SLOT;
    uint32_t m_createSlot = PREGAME_NO_SLOT;
    uint32_t m_shownSlot = PREGAME_NO_SLOT;
    uint32_t m_savedShownSlot = PREGAME_NO_SLOT;
    // Slots whose composite files are still missing, in order.
    CArray<uint32_t> m_listDeferred;
    void SyncStage();
    // Releases the slot's preview and forgets its deferred entry.
    void ClearSlot(uint32_t slot);
    void ClearAllSlots();
    // The device capability that picks M4 over M3.
    static bool HighElement();
};

// 32-bit wind as the stage hands it to the model system at time t.
CVector3 PregameClothWind(float t);
