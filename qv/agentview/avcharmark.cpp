// How a character answers selection and naming masks, its pick test, its
// marker colours and the geometry of its marker bar.
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grtransform.h"
#include "engine/text/text.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "engine/model/model.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constcolor.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missionteam.h"

namespace avcharmark {

// The names tell where a bit is tested: CLASS_ on the class record's flags, MASK_ on the caller's
// mask, STATUS_ on the visible status. The number spaces overlap, so 0x4 is both MASK_MARKED and
// STATUS_4, and 0x10000 is both CLASS_NEVER_SELECTED and the dead bit of allegiance 6. Mixing them
// up compiles without complaint.
constexpr uint32_t CLASS_NEVER_SELECTED = 0x10000;
constexpr uint32_t CLASS_DEAD_SELECTABLE = 0x8;
constexpr uint32_t CLASS_HERO = 0x10;
constexpr uint32_t MASK_PLAYERS = 0x100;
constexpr uint32_t MASK_HEROES = 0x20;
constexpr uint32_t MASK_MARKED = 0x4;
constexpr uint32_t MASK_NOT_STATUS_4 = 0x20000;
constexpr uint32_t MASK_DEAD_PENALTY = 0x4000000;
constexpr uint32_t MASK_NOT_CONTROLLED = 0x2000000;
constexpr uint32_t MASK_ALLEGIANCE_6_PENALTY = 0x8000000;
constexpr uint32_t STATUS_4 = 0x4;

// Per allegiance 1..6: the mask bit it needs, the bit that refuses it dead
// and the bit that refuses it alive.
struct AllegianceBits {
    uint32_t allowed, dead, living;
};
// Indexed by allegiance minus one. For allegiance 3 a mask with 0x8 and 0x2000 lets it through
// alive and refuses it dead; adding 0x100000 refuses it alive too.
constexpr AllegianceBits ALLEGIANCE_BITS[6] = {
    {0x1, 0x800, 0x40000},   {0x2, 0x1000, 0x80000},   {0x8, 0x2000, 0x100000},
    {0x10, 0x4000, 0x200000}, {0x40, 0x8000, 0x400000}, {0x80, 0x10000, 0x800000},
};

constexpr uint32_t MISSION_TEAM_COLOURS = 0x40000;
constexpr uint32_t COLOR_DEAD = 0xffa0a0a0;
constexpr uint32_t COLOR_HOSTILE = 0xffff0000;
constexpr uint32_t COLOR_ALLEGIANCE_6 = 0xffa0ff00;
constexpr uint32_t COLOR_FRIEND = 0xff00ff00;
constexpr uint32_t COLOR_OWN_PLAYER = 0xff40ff40;
constexpr uint32_t COLOR_OTHER_PLAYER = 0xff6060ff;
constexpr uint32_t COLOR_OTHER_PLAYER_AWAY = 0xff9bbeff;  // a player whose record names no character
constexpr uint32_t COLOR_NO_TEAM = 0xffa0a0a0;
// Agent ids 0 and 1 both count as no character in the player's record.
constexpr uint32_t PLAYER_AGENT_LIMIT = 2;
constexpr uint32_t TEAMS_FOR_GREY = 2;
constexpr uint8_t ALLEGIANCE_HOSTILE = 3;
constexpr uint32_t MARK_ALPHA_SELECTED = 192;
constexpr uint32_t MARK_ALPHA = 96;

// Red, green and blue at three quarters.
uint32_t Dimmed(uint32_t argb) {
    // Alpha passes through unchanged. Each colour channel is scaled on its own in whole numbers,
    // rounding down, so it cannot spill into its neighbour: 0xffa0a0a0 becomes 0xff787878, since
    // 160 * 3 / 4 is 120.
    uint32_t out = argb & 0xff000000;
    for (unsigned shift = 0; shift < 24; shift += 8)
        out |= (((argb >> shift) & 0xff) * 3 / 4) << shift;
    return out;
}

// The map query is compared with numbers, not used as a truth value: 1 here, 0 in MarkerColor,
// WantsMarker and DisplayName. Do not swap one form for the negation of the other without checking
// what it can return.
bool TeamColours() {
    return AvMapIsGameMap() == 1 && (AvMapMissionWord4() & MISSION_TEAM_COLOURS);
}

// Shares of the cylinder's height, measured up from the feet. Up is towards smaller z here, so
// PickTest subtracts them.
constexpr float PICK_DEAD_TOP = 0.2f;
constexpr float PICK_ALIVE_LOW = 0.2f;
constexpr float PICK_ALIVE_HIGH = 0.8f;

}  // namespace avcharmark

// Decides whether the mask accepts this character, in the order class, kind, life state,
// controlled agent. The penalty is cleared before the first return, but a later test can still
// refuse after it was set to 1, so it means something only when the result is true.
bool CAvChar::Filter(uint32_t mask, float* penalty) {
    using namespace avcharmark;
    *penalty = 0;
    const uint32_t classFlags = CharCliCharClassGetData(m_classId).flags;
    if (classFlags & CLASS_NEVER_SELECTED)
        return false;
    // One matching group is enough to skip the type and allegiance tests below. The dead and
    // living refusals still apply to a group match.
    const bool group = ((mask & MASK_PLAYERS) && m_playerId) || ((mask & MASK_HEROES) && (classFlags & CLASS_HERO)) ||
                       ((mask & MASK_MARKED) && (m_charFlags & AV_CHAR_FLAG_MARKER));
    const bool known = m_allegiance >= 1 && m_allegiance <= 6;
    // An allegiance outside 1 to 6 gets empty bits: it can pass only through a group, and neither
    // life-state bit can refuse it. The range check also keeps the table index valid.
    const AllegianceBits bits = known ? ALLEGIANCE_BITS[m_allegiance - 1] : AllegianceBits{0, 0, 0};
    if (!group && (!(mask & GetType()) || !known || !(mask & bits.allowed)))
        return false;
    if (IsDead()) {
        // Being dead refuses by default: the class must allow it, and the mask must not carry the
        // allegiance's dead bit.
        if (!(classFlags & CLASS_DEAD_SELECTABLE) || (mask & bits.dead))
            return false;
        if ((m_dataVisible.status & STATUS_4) && (mask & MASK_NOT_STATUS_4))
            return false;
        if (mask & MASK_DEAD_PENALTY)
            *penalty = 1.0f;
    } else if (mask & bits.living) {
        return false;
    }
    if ((mask & MASK_NOT_CONTROLLED) && GetAgentId() == ManagerGetControlledAgent())
        return false;
    // The penalty is set, not added, so a dead character of allegiance 6 still gets 1 and not 2.
    if ((mask & MASK_ALLEGIANCE_6_PENALTY) && m_allegiance == 6)
        *penalty = 1.0f;
    return true;
}

// Tests the ray against an upright span whose height depends on life: a body on the ground is low,
// a standing one is picked around its middle. With z 0 and height 100 the dead span runs from 0 to
// -20, the living one from -20 to -80.
bool CAvChar::PickTest(const CVector3& origin, const CVector3& direction, float* distance) {
    using namespace avcharmark;
    const float z = GetPosition().z, h = GetCylinder(1).height;
    if (IsDead())
        return PickSpan(origin, direction, distance, z, z - PICK_DEAD_TOP * h);
    return PickSpan(origin, direction, distance, z - PICK_ALIVE_LOW * h, z - PICK_ALIVE_HIGH * h);
}

// Away from game maps a player's colour depends only on whose it is. Otherwise a base colour is
// chosen from life and allegiance, and team colours may then replace it. The nameplate flag
// matters only for the lighter variant of a team colour.
uint32_t CAvChar::MarkerColor(bool nameplate) const {
    using namespace avcharmark;
    if (AvMapIsGameMap() == 0 && m_playerId) {
        if (m_charFlags & AV_CHAR_FLAG_OWN)
            return COLOR_OWN_PLAYER;
        return CharCliPlayerGetAgent(m_playerId) < PLAYER_AGENT_LIMIT ? COLOR_OTHER_PLAYER_AWAY : COLOR_OTHER_PLAYER;
    }
    // The order is the priority: death hides hostility. Whatever matches no case, unknown
    // allegiances included, ends up green.
    uint32_t color = IsDead() ? COLOR_DEAD
                     : m_allegiance == ALLEGIANCE_HOSTILE ? COLOR_HOSTILE
                     : m_allegiance == 6                  ? COLOR_ALLEGIANCE_6
                                                          : COLOR_FRIEND;
    // Team colour 0 is none: the colour table has no entry for it (ids
    // above 7 read as 7 there).
    const uint32_t team = m_dataVisible.teamColour;
    if (TeamColours() && team) {
        // The team colour replaces the grey of the dead as well, so the dimming below is what
        // still tells a dead team member from a living one.
        nameplate ? ConstColorGetArgbLight(&color, team) : ConstColorGetArgb(&color, team);
        if (IsDead())
            color = Dimmed(color);
    } else if (TeamColours() && m_allegiance == ALLEGIANCE_HOSTILE && MissionCliGetTeamPartyCount() >= TEAMS_FOR_GREY) {
        // A hostile without a team colour turns from red to grey once at least two team parties
        // exist.
        color = COLOR_NO_TEAM;
    }
    return color;
}

void CAvChar::GetMarkStyle(bool selected, AvMarkStyle* out) {
    using namespace avcharmark;
    // The marker colour's own alpha is thrown away and replaced. A friend's 0xff00ff00 becomes
    // 0xc000ff00 when selected and 0x6000ff00 otherwise.
    const uint32_t alpha = selected ? MARK_ALPHA_SELECTED : MARK_ALPHA;
    out->color = (MarkerColor(false) & 0xffffff) | alpha << 24;
    out->art = TeamColours() && m_allegiance == ALLEGIANCE_HOSTILE ? 0 : 1;
}

// ---------------------------------------------------------------- marker bar

namespace avcharmark {

constexpr float BAR_WIDTH = 27.0f;
constexpr float BAR_HALF_HEIGHT = 1.5f;
// The picture: 256 texels wide with 2 of margin each side, four rows of
// 32 in 128, 28 of each row used.
constexpr float TEX_USED = 252.0f, TEX_MARGIN = 2.0f, TEX_SIZE = 256.0f;
// ROW_USED is 28 / 128, the used part of a row as a texture coordinate.
constexpr float ROW_HEIGHT = 32.0f, ROW_SPAN = 128.0f, ROW_USED = 0.21875f;
// The limit is two cap widths, and a cap is 4 of the 252 used texels. A shorter filled part has no
// room for two full caps. Change both together, or the middle quad's width can go negative.
constexpr float CAP_LIMIT = 0.031746034f;
constexpr float CAP_WIDTH = 0.015873017f;
constexpr unsigned ROW_FILLED = 2, ROW_EMPTY = 3;

// One phase shared by every character, so the pointers bob in step.
float s_markerPhase = 0;

}  // namespace avcharmark

// Lays the bar out as a left cap, a middle, a right cap and the empty rest, four vertices each.
// The fraction must lie in 0 to 1 for the widths to stay non-negative. At 0.5 the filled part
// spans -13.5 to 0 and the empty part 0 to 13.5.
void AvCharBuildMarkerBar(float fraction, bool highlighted, AvMarkerVertex* out) {
    using namespace avcharmark;
    // Below the limit the two caps split the filled length and the middle vanishes: 0.02 gives
    // caps of 0.01 and a middle of 0. At fraction 0 the filled quads all have no width.
    const float a = fraction < CAP_LIMIT ? fraction * 0.5f : CAP_WIDTH;
    // "from" is the place on the bar, "uFrom" the place in the picture. They differ only for the
    // right cap, which sits at the end of the filled part but shows the picture's right end, so
    // the end keeps its look as the bar shrinks.
    const struct {
        float from, uFrom, width;
        unsigned row1;
    } quads[AV_CHAR_BAR_QUADS] = {
        {0, 0, a, ROW_FILLED},
        {a, a, fraction - 2 * a, ROW_FILLED},
        {fraction - a, 1 - a, a, ROW_FILLED},
        {fraction, fraction, 1 - fraction, ROW_EMPTY},
    };
    // The second texture set picks the frame's row, 0 or 1, while the first set uses rows 2 and 3
    // of the same picture.
    const unsigned row2 = highlighted ? 1 : 0;
    const float t2 = (float(row2) * ROW_HEIGHT + TEX_MARGIN) / ROW_SPAN;
    for (unsigned q = 0; q < AV_CHAR_BAR_QUADS; ++q) {
        const float h0 = quads[q].from * BAR_WIDTH - BAR_WIDTH / 2, h1 = h0 + quads[q].width * BAR_WIDTH;
        const float s0 = (quads[q].uFrom * TEX_USED + TEX_MARGIN) / TEX_SIZE;
        // The frame samples by place on the bar, so its picture runs on unbroken across the four
        // quads wherever the filled part ends.
        const float sf0 = (quads[q].from * TEX_USED + TEX_MARGIN) / TEX_SIZE;
        const float sw = quads[q].width * TEX_USED / TEX_SIZE;
        // Row 2 starts at (2 * 32 + 2) / 128 = 0.515625, the margin keeping samples off the row
        // above.
        const float t = (float(quads[q].row1) * ROW_HEIGHT + TEX_MARGIN) / ROW_SPAN;
        // Top left, top right, bottom left, bottom right.
        AvMarkerVertex* v = out + q * 4;
        v[0] = {0, h0, BAR_HALF_HEIGHT, s0, t, sf0, t2};
        v[1] = {0, h1, BAR_HALF_HEIGHT, s0 + sw, t, sf0 + sw, t2};
        v[2] = {0, h0, -BAR_HALF_HEIGHT, s0, t + ROW_USED, sf0, t2 + ROW_USED};
        v[3] = {0, h1, -BAR_HALF_HEIGHT, s0 + sw, t + ROW_USED, sf0 + sw, t2 + ROW_USED};
    }
}

// Writes six indices per quad, two triangles sharing the edge from top right to bottom left. Quad
// 1 gives 4, 5, 6, 6, 5, 7. This relies on the vertex order of AvCharBuildMarkerBar.
void AvCharMarkerBarIndices(uint16_t* out) {
    for (unsigned q = 0; q < AV_CHAR_BAR_QUADS; ++q) {
        const uint16_t b = uint16_t(q * 4);
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1),
                                  uint16_t(b + 3)};
        for (unsigned i = 0; i < 6; ++i)
            out[q * 6 + i] = quad[i];
    }
}

void AvCharAdvanceMarkerPhase(float seconds) {
    using namespace avcharmark;
    constexpr float TWO_PI = 6.2831855f;
    // Eight radians a second make one bob last about 0.79 seconds. Wrapping at a full turn leaves
    // the sine without a jump and keeps the float small enough to stay precise.
    s_markerPhase = std::fmod(s_markerPhase + seconds * 8.0f, TWO_PI);
    // The negated comparison catches NaN as well as negative values. A NaN would otherwise stay in
    // the phase for good, since each step builds on the last.
    if (!(s_markerPhase >= 0))
        s_markerPhase = 0;
}

float AvCharGetMarkerPhase() {
    return avcharmark::s_markerPhase;
}

// Says whether the character qualifies for a marker at this camera distance: it must be
// highlighted, selected or secondary, or have a bar that is not full. A negative bar fraction
// stands for no bar, and a full one does not count by itself.
bool CAvChar::WantsMarker(float cameraDistance) const {
    constexpr float NEAR = 100.0f, FAR = 3000.0f;
    if (AvMapIsGameMap() == 0 || IsDead() || (m_charFlags & AV_CHAR_FLAG_OWN))
        return false;
    // Written as a negated range so that a NaN distance is refused too.
    if (!(cameraDistance >= NEAR && cameraDistance <= FAR) || !ManagerAgentsVisible())
        return false;
    return (GetState() & (AV_STATE_HIGHLIGHTED | AV_STATE_SELECTED | AV_STATE_SECONDARY)) ||
           (m_barFraction >= 0 && m_barFraction < 1);
}

// ---------------------------------------------------------------- drawing the marker

namespace avcharmark {

constexpr uint32_t MARKER_FVF = 769;  // position and two texture sets
constexpr uint32_t TEXTURE_FLAGS = 64;
// The bar: its row (set 0) blended onto the frame in the marker colour,
// times its frame's row (set 1).
constexpr unsigned BAR_OPS[2] = {7, 13};
constexpr uint32_t BAR_LAYER_FLAGS[2] = {0x2 | 0x8 | 0x10, 0};
constexpr int BAR_TEXTURE_SETS[2] = {0, 1};
constexpr unsigned POINTER_OP = 7;
constexpr uint32_t POINTER_LAYER_FLAGS = 0x2 | 0x8 | 0x10;
constexpr uint32_t MATERIAL_FLAGS = 194;
constexpr unsigned RENDER_GROUP = 2;
constexpr float BAR_LIFT = 16.0f;
constexpr float BAR_SCALE_HIGHLIGHTED = 2.25f;
constexpr float POINTER_HEIGHT = 29.0f;
constexpr float POINTER_BOB = 2.5f;
constexpr float POINTER_SCALE = 1.5f;
// The pointer's arrow: 8 units wide and tall, its tip down at the origin.
constexpr float POINTER_HALF_WIDTH = 4.0f, POINTER_TALL = 8.0f;

// Shared by all characters: AvCharMarkersInit makes both, AvCharMarkersShutdown closes them.
// BuildMarker asserts that they exist, so no marker may be drawn outside that span.
HGrMaterial s_material = nullptr;
HGrModel s_modelPointer = nullptr;

// The caller owns the returned handle and closes it, as MakeArt does.
HGrTexture Texture(uint32_t fileId) {
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    return GrTextureCreateFromFile(path, TEXTURE_FLAGS);
}

void MakeArt() {
    HGrTexture bar = Texture(AV_CHAR_MARKER_BAR_TEXTURE);
    // Both layers use the same texture; they differ in the texture coordinates, which come from
    // vertex sets 0 and 1.
    const HGrTexture bars[2] = {bar, bar};
    s_material = GrMaterialCreate(2, bars, BAR_OPS, BAR_LAYER_FLAGS, BAR_TEXTURE_SETS, nullptr, MATERIAL_FLAGS, 0);
    HandleClose(bar);

    HGrTexture arrow = Texture(AV_CHAR_MARKER_POINTER_TEXTURE);
    HGrMaterial material =
        GrMaterialCreate(1, &arrow, &POINTER_OP, &POINTER_LAYER_FLAGS, nullptr, nullptr, MATERIAL_FLAGS, 0);
    HandleClose(arrow);
    HGrDynaset set = GrDynasetCreate(MARKER_FVF, 0);
    const float w = POINTER_HALF_WIDTH, t = POINTER_TALL;
    // Same vertex order as a bar quad, with the tip's edge at z 0. The format has two texture sets
    // while the pointer's material has one layer, so the second set just repeats the first.
    const AvMarkerVertex quad[4] = {{0, -w, t, 0, 0, 0, 0}, {0, w, t, 1, 0, 1, 0}, {0, -w, 0, 0, 1, 0, 1},
                                    {0, w, 0, 1, 1, 1, 1}};
    std::memcpy(GrDynasetLockVertices(set, 4), quad, sizeof quad);
    GrDynasetUnlockVertices(set, {0, -w, 0}, {0, w, t});
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    GrDynasetSetIndices(set, 6, indices);
    s_modelPointer = GrModelCreate(1, &set, &material, nullptr, nullptr);
    // Local handles are closed once the model is made; s_material and s_modelPointer are what
    // outlives this function.
    HandleClose(set);
    HandleClose(material);
}

// A billboard turned by the camera's direction on the ground, its bar
// across the view, at (x, y, z), scaled.
void SetBillboard(HGrModel model, const CVector3& at, float scale) {
    const CVector2& d = AvGetCameraDir2();
    // The bar runs along local y, which maps to (d.y, -d.x), at right angles to the camera's
    // ground direction. The -1 in the last row turns local z over, because vertices are built with
    // up positive while the world has up negative.
    const float row0[4] = {-d.x, d.y, 0, at.x};
    const float row1[4] = {-d.y, -d.x, 0, at.y};
    const float row2[4] = {0, 0, -1, at.z};
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformAxes(GR_TRANSFORM_WORLD, row0, row1, row2);
    if (scale != 1)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, scale);
    // Must come before the pop, while the world transform still holds this billboard's matrix. The
    // pop then gives later drawing its old transform back.
    GrModelSetTransform(model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrModelCaptureTransforms(model);
}

}  // namespace avcharmark

void AvCharMarkersInit() {
    using namespace avcharmark;
    ASSERT_TEXT(!s_material, "!s_material");
    MakeArt();
}

void AvCharMarkersShutdown() {
    using namespace avcharmark;
    ASSERT_TEXT(s_material, "s_material");
    HandleClose(s_material);
    s_material = nullptr;
    ASSERT_TEXT(s_modelPointer, "s_modelPointer");
    HandleClose(s_modelPointer);
    s_modelPointer = nullptr;
}

// Makes the character's own bar and pointer, on the first draw that needs them. The indices are
// set once because the quad layout is fixed; only the vertices change later.
void CAvChar::BuildMarker() {
    using namespace avcharmark;
    ASSERT_TEXT(s_material, "s_material");
    ASSERT_TEXT(s_modelPointer, "s_modelPointer");
    m_marker.set = GrDynasetCreate(MARKER_FVF, 0);
    uint16_t indices[AV_CHAR_BAR_INDICES];
    AvCharMarkerBarIndices(indices);
    GrDynasetSetIndices(m_marker.set, AV_CHAR_BAR_INDICES, indices);
    m_marker.bar = GrModelCreate(1, &m_marker.set, &s_material, nullptr, nullptr);
    // A copy for each character, since colour and transform are set on the model itself.
    m_marker.pointer = GrModelCopy(s_modelPointer);
    GrModelSetRenderGroup(m_marker.bar, RENDER_GROUP);
    GrModelSetRenderGroup(m_marker.pointer, RENDER_GROUP);
    // DrawMarker draws no negative fraction, so -1 differs from whatever comes first and forces
    // the vertices to be written.
    m_marker.fraction = -1;
}


void CAvChar::FreeMarker() {
    HandleCloseSafe(m_marker.bar);
    HandleCloseSafe(m_marker.pointer);
    HandleCloseSafe(m_marker.set);
    // Drops the closed handles, so none of them can be used or closed a second time.
    m_marker = AvCharMarker();
}

// Adds the bar, and for a selected character the pointer, to the list. Vertices are rewritten only
// on a change, while colour and place are set on each draw because they can change without the bar
// doing so.
void CAvChar::DrawMarker(CArray<HGrModel>* list) {
    using namespace avcharmark;
    const float fraction = m_barFraction;
    // WantsMarker also accepts a selected character without a bar; the fraction test keeps that
    // one from drawing anything, pointer included. NaN fails it too.
    if (!(fraction >= 0) || !WantsMarker(AvGetCameraDistance(GetPosition())))
        return;
    if (!m_marker.set)
        BuildMarker();
    const uint32_t state = GetState();
    const bool highlighted = state & (AV_STATE_HIGHLIGHTED | AV_STATE_SELECTED | AV_STATE_SECONDARY);
    if (highlighted != m_marker.highlighted || fraction != m_marker.fraction) {
        m_marker.highlighted = highlighted;
        m_marker.fraction = fraction;
        AvMarkerVertex vertices[AV_CHAR_BAR_VERTICES];
        AvCharBuildMarkerBar(fraction, highlighted, vertices);
        std::memcpy(GrDynasetLockVertices(m_marker.set, AV_CHAR_BAR_VERTICES), vertices, sizeof vertices);
        // The bounds cover the full width at any fraction, because the empty quad fills what the
        // filled ones leave.
        GrDynasetUnlockVertices(m_marker.set, {0, -BAR_WIDTH / 2, -BAR_HALF_HEIGHT},
                                {0, BAR_WIDTH / 2, BAR_HALF_HEIGHT});
    }
    const uint32_t color = MarkerColor(false);
    const CVector3& at = GetPosition();
    const float top = at.z - GetCylinder(1).height;
    GrModelSetSubmodelColor(m_marker.bar, 0, color);
    // Subtracting lifts the bar above the head. With feet at z 0 and height 80 the bar is at -96,
    // and the pointer at -109 give or take the bob of 2.5.
    SetBillboard(m_marker.bar, {at.x, at.y, top - BAR_LIFT}, highlighted ? BAR_SCALE_HIGHLIGHTED : 1.0f);
    // The list receives a handle of its own, so closing it there leaves the character's bar alive.
    list->Add(HandleDuplicate(m_marker.bar));
    if (state & AV_STATE_SELECTED) {
        GrModelSetSubmodelColor(m_marker.pointer, 0, color);
        const float bob = POINTER_BOB * std::sin(s_markerPhase);
        SetBillboard(m_marker.pointer, {at.x, at.y, top - POINTER_HEIGHT + bob}, POINTER_SCALE);
        list->Add(HandleDuplicate(m_marker.pointer));
    }
}

// ---------------------------------------------------------------- nameplate

namespace avcharmark {

constexpr uint32_t TEXT_DEAD_NAME = 2027;
constexpr uint32_t TEXT_NAME_AND_TAG = 2067;
constexpr uint32_t TEXT_NAME_AND_OWN_TAG = 2068;
constexpr uint32_t TEXT_NAME_AND_ALLIANCE_TAG = 32577;
constexpr uint32_t TITLE_FORMAT = 1;
constexpr uint32_t NAMEPLATE_AMBIENT_ALPHA = 192;
// The nameplate is sent as soon as it is asked for: one buffer serves.
CArray<char16_t> s_displayName;

}  // namespace avcharmark

// The result may point into s_displayName, which the next call can overwrite for another
// character: use it at once and do not keep it. It is null when the agent has no name.
const char16_t* CAvChar::DisplayName() const {
    using namespace avcharmark;
    const char16_t* name = CharCliAgentGetName(m_agent);
    if (!name)
        return nullptr;
    // Only characters without player get the text for the dead; a dead player keeps the plain name
    // and tag.
    if (!m_playerId)
        return IsDead() ? TextBuildCodedBuf(&s_displayName, TEXT_DEAD_NAME, {{TEXT_PARAM_CODED1, name}}) : name;
    // A player's guild tag follows the name (unknown guilds have none).
    const uint16_t guild = m_data ? m_data->guild : 0;
    const char16_t* tag = guild ? GuildCliGetGuildTag(guild) : nullptr;
    if (!tag || ((m_charFlags & AV_CHAR_FLAG_OWN) && CharCliGetOwnTagSwitch()))
        return name;
    uint32_t text = TEXT_NAME_AND_TAG;
    // The special tag texts apply away from game maps only. One's own guild is tested first, so it
    // wins over the alliance text, which needs the status bit and more than one member.
    if (AvMapIsGameMap() == 0) {
        if (guild == GuildCliGetPlayerGuild())
            text = TEXT_NAME_AND_OWN_TAG;
        else if (GuildCliTestStatusBit(guild) && GuildCliGetMemberCount(guild) > 1)
            text = TEXT_NAME_AND_ALLIANCE_TAG;
    }
    return TextBuildCodedBuf(&s_displayName, text, {{TEXT_PARAM_CODED1, name}, {TEXT_PARAM_STR1 + 1, tag}});
}

void CAvChar::GetNameplate(AvNameplate* out, AvHighlight* highlight) {
    using namespace avcharmark;
    const uint32_t color = MarkerColor(true);
    *out = {DisplayName(), 0, color, (color & 0xffffff) | NAMEPLATE_AMBIENT_ALPHA << 24, 0};
    // The highlight is optional, and the nameplate is already complete at this point.
    if (!highlight)
        return;
    *highlight = {};
    // A player's title tier, away from game maps (unknown players have none).
    const uint32_t tier = m_playerId && AvMapIsGameMap() != 1 ? CharCliPlayerGetTitleTier(m_playerId) : 0;
    // No title, whether from a missing tier or a missing name, leaves the highlight cleared.
    // Otherwise it takes the nameplate's colour at three quarters.
    const char16_t* title = tier ? CharCliTitleTierGetName(tier, 0, 0) : nullptr;
    if (!title)
        return;
    *highlight = {title, TITLE_FORMAT, Dimmed(color), 0, 0};
}

// ---------------------------------------------------------------- appearance colours

void CAvChar::RefreshColours() {
    using namespace avcharmark;
    // Nothing is applied or re-sent for a character that is not drawn, so this has to run again
    // once it is.
    if (!(GetState() & AV_STATE_DRAWN))
        return;
    const bool teams = TeamColours();
    const uint32_t team = m_dataVisible.teamColour;
    // A team-limited character shows emblem and colour only where team colours are in force and it
    // has one; others may show them anywhere.
    const bool used = (teams && team) || !(m_charFlags & AV_CHAR_FLAG_TEAM_LIMITED);
    if (m_playerId) {
        if (m_composite) {
            // Cleared first, so that a guild or team that is gone leaves no old emblem behind. An
            // emblem then takes precedence and carries the team colour itself; the bare team
            // colour is for those without one.
            CompositeClearEmblem(m_composite);
            // Unknown guild ids have no emblem.
            const uint16_t guild = m_data ? m_data->guild : 0;
            const GuildEmblem* emblem = used && guild ? GuildCliGetGuildEmblem(guild) : nullptr;
            if (emblem)
                CompositeSetEmblem(m_composite, emblem, teams ? team : 0);
            else if (used && team)
                CompositeSetTeamColor(m_composite, team);
        }
    } else if (teams && team) {
        uint32_t argb = 0;
        ConstColorGetArgb(&argb, team);
        // Red, green, blue, alpha from 0 to 1: 0xffff0000 becomes 1, 0, 0, 1.
        const float colour[4] = {float((argb >> 16) & 0xff) / 255, float((argb >> 8) & 0xff) / 255,
                                 float(argb & 0xff) / 255, float(argb >> 24) / 255};
        uint32_t words[4];
        // Copies the bits of the floats without converting them: 1.0 arrives as 0x3f800000.
        std::memcpy(words, colour, sizeof words);
        if (m_model) {
            // The flag keeps the effect from being added twice, while the colour parameter below
            // is written each time so that a changed team shows.
            if (!(m_charFlags & AV_CHAR_FLAG_EFFECT_10))
                ModelEffectAdd(m_model, AV_CHAR_EFFECT_COLOUR);
            ModelSetParam(m_model, 0, words);
        }
        m_charFlags |= AV_CHAR_FLAG_EFFECT_10;
    } else if ((m_charFlags & AV_CHAR_FLAG_EFFECT_10) && !(m_charFlags & AV_CHAR_FLAG_GLOW)) {
        // Runs when the team colour has ended. A character with AV_CHAR_FLAG_GLOW does not get
        // here and keeps both effect and flag.
        if (m_model)
            ModelEffectRemove(m_model, AV_CHAR_EFFECT_COLOUR);
        m_charFlags &= ~uint32_t(AV_CHAR_FLAG_EFFECT_10);
    }
    // The nameplate's colour comes from the same team colour, so it has to follow the change.
    ResendNameplate();
}
