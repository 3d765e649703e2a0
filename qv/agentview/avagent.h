// The agent view: the visible side of one engine agent.
//
// A view (CAvAgent and the character, gadget and item views derived from
// it) follows its engine agent (engine/agent) each frame: it reads the
// agent's point and facing and never moves the agent. It turns its own
// facing towards the agent's at a bounded rate, stands its model on the
// ground (the map's altitude one unit below the model: z points down, so
// ground z = altitude - 1), leans or aligns it with the ground, fades it
// out between 4750 and 5000 units from the camera, and turns its state bits
// into the nameplate messages the interface shows (0x10000019 shown,
// 0x1000001b changed, 0x1000001a removed).
//
// Cylinder 1 of the model (radius, height) is the view's own size: picking,
// the partition circle, the mark and the attachment fallback use it.
//
// Model handles the view drops while a frame may still draw them go to the
// manager's deferred list (ReleaseModel) and are closed at the start of the
// next pass; the destructor closes its model at once.
//
// The highlighted view's model shows effect 5 (unless it is the controlled
// agent's). The selection mark is a ground ring (a map overlay) kept with
// the record of its style (colour, art, selected); without a map only the
// record is kept.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"
#include "engine/services/partition.h"

using HModel = HHandle;
using HGrModel = HHandle;

namespace IAgentView {
struct CTrigger;
}

enum : uint32_t {
    AV_TYPE_CHAR = 219,
    AV_TYPE_GADGET = 512,
    AV_TYPE_ITEM = 1024,
};

enum : uint32_t {
    AV_STATE_NO_GROUND = 0x1,
    AV_STATE_DRAWN = 0x2,
    AV_STATE_KEEP_ALPHA = 0x4,
    AV_STATE_PICK_CANDIDATE = 0x8,
    AV_STATE_HIGHLIGHTED = 0x10,
    AV_STATE_NEAR = 0x20,
    AV_STATE_GROUND_ALIGN = 0x40,
    AV_STATE_SELECTED = 0x80,
    AV_STATE_SECONDARY = 0x100,
    AV_STATE_HIDDEN = 0x200,
    AV_STATE_NAME_MASK = 0x400,
    AV_STATE_NOT_MINE = 0x800,
    AV_STATE_NEAR_NAME_MASK = 0x1000,
    AV_STATE_TURN_LEFT = 0x2000,
    AV_STATE_TURN_RIGHT = 0x4000,
    // Any of these shows the nameplate.
    AV_STATE_NAMEPLATE_SHOWN = 0x598,
};

// Game UI messages of the views.
enum : uint32_t {
    UI_MSG_AGENT_FLOAT_TEXT = 0x1000000d,    // AvMsgFloatText
    UI_MSG_AGENT_FLOAT_NUMBER = 0x1000000f,  // AvMsgFloatNumber
    UI_MSG_AGENT_FLOAT_MODEL_TEXT = 0x10000011,  // AvMsgFloatNumber
    UI_MSG_AGENT_NAME = 0x10000019,          // AvMsgNameplate
    UI_MSG_AGENT_NAME_CLEAR = 0x1000001a,    // uint32_t agent id
    UI_MSG_AGENT_NAME_UPDATE = 0x1000001b,   // AvMsgNameplate
};

inline constexpr float AV_FADE_DISTANCE = 5000.0f;
inline constexpr float AV_FADE_START = 4750.0f;
inline constexpr float AV_FADE_RANGE = 250.0f;
inline constexpr float AV_NEAR_DISTANCE_SQ = 2250000.0f;  // 1500 squared
inline constexpr float AV_TURN_SNAP = 0.017453292f;       // one degree
inline constexpr float AV_TURN_RATE_SCALE = 6.3661976f;   // 20 / PI
inline constexpr float AV_TURN_RATE_MIN = 5.0f;
inline constexpr uint32_t AV_EFFECT_HIGHLIGHT = 5;

struct AvNameplate {
    const char16_t* text;  // null: no nameplate
    uint32_t always;
    uint32_t color;
    uint32_t ambientColor;
    uint32_t extra;
};
// The highlight record: a title shown with a highlighted nameplate (text
// null: none) with its format flag and colour.
struct AvHighlight {
    const char16_t* text;
    uint32_t format;
    uint32_t color;
    uint32_t reserved;
    uint32_t last;
};
struct AvMsgNameplate {
    uint32_t agent;
    uint32_t flag;
    uint32_t flag2;  // the same flag again
    const char16_t* text;
    int32_t style;  // -4 highlighted, -5 selected, -6 other
    uint32_t color;
    uint32_t extra;
    uint32_t highlighted;  // 0x100 or 0
    // the highlight record's text, colour and last word
    const char16_t* highlightText;
    uint32_t highlightColor;
    uint32_t highlightLast;
};
struct AvMsgFloatText {
    uint32_t agent;
    const char16_t* text;
    uint32_t color;
    uint32_t style;
};
struct AvMsgFloatNumber {
    uint32_t agent;
    int32_t value;  // a number, or the coded text id of a skill name
    uint32_t a;
    uint32_t b;
};

struct AvMarkStyle {
    uint32_t color;  // ARGB
    uint32_t art;
};
// The selection mark on the ground under a view.
struct AvMark {
    AvMarkStyle style;
    bool selected;
    float radius;
    float x, y;  // where it lies, following the view
    uint32_t plane;
    CVector2 facing;
};

struct AvCylinder {
    float radius;
    float height;
};

// (shown, ambient) of a state word's nameplate.
struct AvNameplateClassResult {
    bool shown;
    bool ambient;
};
AvNameplateClassResult AvNameplateClass(uint32_t state);

// The ground z under a point of the current map (0 where there is none).
float AvQueryGroundZ(const AgentPoint& point, float radius);

class CAvAgent {
public:
    CAvAgent(uint32_t agent, uint32_t type);
    CAvAgent(const CAvAgent&) = delete;
    CAvAgent& operator=(const CAvAgent&) = delete;

    // ---- virtual operations, in slot order
    virtual void GetMarkStyle(bool selected, AvMarkStyle* out);
    virtual void GetNameplate(AvNameplate* out, AvHighlight* highlight);
    virtual ~CAvAgent();
    virtual void Update(float elapsed);
    virtual void Reset() {}
    virtual bool PickTest(const CVector3& origin, const CVector3& direction, float* distance);
    virtual bool Render(bool culled, float elapsed, CArray<HGrModel>* list) = 0;
    virtual bool Filter(uint32_t mask, float* penalty);
    virtual void OnTrigger(const IAgentView::CTrigger* trigger) { (void)trigger; }

    // ---- state
    void SetState(uint32_t bits, bool on);
    // Sends the nameplate again while it shows (its text or colours changed).
    void ResendNameplate();
    bool Turn(float elapsed);
    float QueryGround(const AgentPoint& point, CVector3* normal);
    void UpdateOrientation(const CVector3& normal);
    void GetVelocity(CVector3* out) const;
    void GetAttachPoint(uint32_t key, CVector3* out) const;

    // ---- model
    void SetModel(HModel model);
    void ReleaseModel();
    void SetScale(float scale, bool applyToModel);
    void SetOpacityLimit(uint8_t limit) { m_opacityLimit = limit; }
    void SetKeepAlpha(bool on) { SetState(AV_STATE_KEEP_ALPHA, on); }
    void SetGroundAlign(bool on);
    void UpdateFade();

    // ---- marks
    void SetHighlighted(bool on);
    void SetSelected(bool on);
    void SetSecondary(bool on) { SetState(AV_STATE_SECONDARY, on); }
    void CreateMark(bool selected);
    void CloseMark();
    const AvMark* GetMark() const { return m_hasMark ? &m_mark : nullptr; }

    // ---- picking
    bool HitCylinder(const CVector3& origin, const CVector3& direction, float length, float widening) const;
    // The ray against cylinder 1's radius (or radius) between the heights
    // zLow (the lower end, the larger z) and zHigh: a hit nearer than
    // *distance shortens it.
    bool PickSpan(const CVector3& origin, const CVector3& direction, float* distance, float zLow, float zHigh) const;
    bool PickSpan(const CVector3& origin, const CVector3& direction, float* distance, float zLow, float zHigh,
                  float radius) const;
    bool HitGeometry(HGrModel entry, const CVector3& origin, const CVector3& direction, float* distance) const;

    // ---- floating texts
    void PostText(const char16_t* text, uint32_t color, uint32_t style) const;
    void PostNumber(int32_t value, uint32_t a, uint32_t b) const;
    void PostSkillText(uint32_t skill) const;
    void PostDamage(int32_t value, uint32_t a, uint32_t b) const;

    uint32_t GetAgentId() const { return m_agent; }
    uint32_t GetType() const { return m_type; }
    uint32_t GetState() const { return m_state; }
    const CVector3& GetPosition() const { return m_position; }
    const CVector2& GetFacing() const { return m_facing; }
    float GetFacingAngle() const { return m_facingAngle; }
    const AvCylinder& GetCylinder(unsigned index) const { return m_cylinders[index]; }
    HModel GetModel() const { return m_model; }
    uint8_t GetOpacity() const { return m_opacity; }
    uint8_t GetOpacityLimit() const { return m_opacityLimit; }
    float GetScale() const { return m_scale; }
    uint32_t GetPlane() const { return m_plane; }
    const CVector3& GetForward() const { return m_forward; }
    const CVector3& GetUp() const { return m_up; }

    // ---- fields, in the order of the record
    IPartition::Entry m_tag;  // membership in the manager's partition
    CListLink m_typeLink;     // the manager's character or other list
    CListLink m_selectLink;   // the target-cycle list; self-linked while out
    uint32_t m_agent;
    float m_groundZ = 0;
    AvCylinder m_cylinders[3] = {};
    float m_facingAngle = 0;
    CVector2 m_facing = {1, 0};
    uint32_t m_state = 0;
    uint32_t m_plane = 0;
    HModel m_model = nullptr;
    CVector3 m_groundNormal = {0, 0, -1};
    uint8_t m_opacity = 255;  // 255: never set
    uint8_t m_opacityLimit = 255;
    AgentPoint m_altitudeCache;
    CVector3 m_position = {0, 0, 0};
    uint16_t m_drawCount = 0;
    uint16_t m_drawFirst = 0;
    float m_scale = 1.0f;
    bool m_hasMark = false;
    AvMark m_mark = {};
    HHandle m_markOverlay = nullptr;  // the ring on the ground, or none
    uint32_t m_type;
    CVector3 m_velocity = {0, 0, 0};
    CVector3 m_forward = {1, 0, 0};
    CVector3 m_up = {0, 0, -1};
    // The circle (x, y, radius) the manager last filed the view under in its
    // partition: the update pass moves the view there only when it changes.
    CVector3 m_filedCircle = {0, 0, -1};

private:
    void PlaceModel();
    void PlaceMark();
    void BroadcastNameplate(uint32_t oldState);
    void SendNameplate(bool shownBefore, bool ambient);
    bool FloatTextAllowed() const;
};
