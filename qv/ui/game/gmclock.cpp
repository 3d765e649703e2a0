/*
 * Shades the part of a rectangle that a clock hand has still to pass, as a fan of triangles around
 * the centre. BuildModel stores the rectangle and makes a model over the clock's vertex set; Set
 * and Advance then refill that same set over the stored rectangle. All clocks share one counted
 * material, so each Init needs its matching Destroy.
 */
#include "qv/ui/game/gmclock.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grtransform.h"
#include "qv/ui/game/gmclockint.h"

HHandle g_gmClockMaterial;
unsigned g_gmClockCount;

namespace {

constexpr uint32_t CLOCK_FVF = GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD0;
constexpr float CLOCK_PI = 3.14159265358979f;

enum : unsigned { SIDE_LEFT, SIDE_LOWER, SIDE_RIGHT, SIDE_UPPER };

// The sweep from the hand to 12 o'clock, clockwise: each row ends at the
// corner (or the middle of the upper edge) that closes it.
struct SweepRow {
    float limit;  // radians clockwise from straight up
    // The t that EdgePoint takes for the row's end point: 1 or -1 gives a corner, 0 the middle of
    // the side.
    float sign;
    unsigned side;
};
// The limits must rise, because Rebuild starts at the first row whose limit lies beyond the hand.
constexpr SweepRow SWEEP[] = {
    {CLOCK_PI / 4, 1, SIDE_UPPER},  {3 * CLOCK_PI / 4, -1, SIDE_RIGHT}, {5 * CLOCK_PI / 4, 1, SIDE_LOWER},
    {7 * CLOCK_PI / 4, -1, SIDE_LEFT}, {2 * CLOCK_PI, 0, SIDE_UPPER},
};

// Where the line from the centre along (t along, 1 across) a side meets it.
CVector2 EdgePoint(const CRect& rect, unsigned side, float t) {
    // The tangent of the hand's angle serves as t on all four sides. In the square from (10, 20)
    // to (12, 22), t = 1 on the upper side gives the corner (12, 22).
    const float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
    const float hw = (rect.x1 - rect.x0) / 2, hh = (rect.y1 - rect.y0) / 2;
    switch (side) {
        case SIDE_LEFT:
            return {rect.x0, cy - hw / t};
        case SIDE_LOWER:
            return {cx - hh * t, rect.y0};
        case SIDE_RIGHT:
            return {rect.x1, cy + hw / t};
        case SIDE_UPPER:
            return {cx + hh * t, rect.y1};
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'side'");
            return {};
    }
}

GmClockVertex Vertex(const CVector2& p) {
    return {p.x, p.y, 0, 0xFFFFFFFF, 0.5f, 0.5f};
}

}  // namespace

void GmClock::Init(float totalSeconds) {
    m_elapsed = 0;
    m_rect = {};
    m_total = totalSeconds;
    m_dynaset = GrDynasetCreate(CLOCK_FVF, 0);
    // The count is tested before it is raised, so only the first clock makes the material.
    if (!g_gmClockCount++)
        g_gmClockMaterial = GrMaterialCreateSolidColorFlags(GM_CLOCK_COLOR, 0, 0);
}

void GmClock::Destroy() {
    HandleCloseSafe(m_dynaset);
    m_dynaset = nullptr;
    ASSERT_TEXT(g_gmClockCount, "s_count");
    if (!--g_gmClockCount) {
        HandleClose(g_gmClockMaterial);
        g_gmClockMaterial = nullptr;
    }
}

void GmClock::Set(float elapsedSeconds, float seconds) {
    ASSERT_TEXT(elapsedSeconds <= seconds, "elapsedSeconds <= seconds");
    m_elapsed = elapsedSeconds;
    m_total = seconds;
    Rebuild();
}

bool GmClock::Advance(float seconds) {
    // At 1.5 of 2 seconds, a step of 1 is cut to 2, and the result is false.
    m_elapsed = std::fmin(m_total, m_elapsed + seconds);
    Rebuild();
    return m_total > m_elapsed && m_total > 0;
}

HGrModel GmClock::BuildModel(const CRect& rect) {
    m_rect = rect;
    Rebuild();
    HGrModel model = GrModelCreate(1, &m_dynaset, &g_gmClockMaterial, nullptr, nullptr);
    // The model takes its transform under an identity matrix, and the pop gives the caller's world
    // matrix back.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrModelSetRenderGroup(model, GM_CLOCK_RENDER_GROUP);
    return model;
}

void GmClock::Rebuild() {
    ASSERT_TEXT(MathRectIsValid(m_rect), "MathRectIsValid(rect)");
    const CVector3 min{m_rect.x0, m_rect.y0, 0}, max{m_rect.x1, m_rect.y1, 0};
    // Without a total there is no angle: the clock has run out and shades
    // nothing (the angle would divide by zero and fill the sweep with NaN).
    if (!(m_total > 0)) {
        // Locking 0 vertices empties the set, so an earlier sweep does not stay visible.
        GrDynasetLockVertices(m_dynaset, 0);
        GrDynasetUnlockVertices(m_dynaset, min, max);
        return;
    }
    // At 2 of 8 seconds the angle is a quarter turn. The first row's limit is passed, so four rows
    // remain and 12 vertices are locked.
    const float a = m_elapsed / m_total * 2 * CLOCK_PI;
    unsigned first = 0;
    while (first < std::size(SWEEP) && !(SWEEP[first].limit > a))
        ++first;
    if (first == std::size(SWEEP))
        return;
    const CVector2 centre{(m_rect.x0 + m_rect.x1) / 2, (m_rect.y0 + m_rect.y1) / 2};
    auto* out = static_cast<GmClockVertex*>(GrDynasetLockVertices(m_dynaset, 3 * unsigned(std::size(SWEEP) - first)));
    // The fan starts where the hand itself cuts the edge, not at a corner.
    CVector2 previous = EdgePoint(m_rect, SWEEP[first].side, std::sin(a) / std::cos(a));
    for (unsigned row = first; row < std::size(SWEEP); ++row) {
        const CVector2 next = EdgePoint(m_rect, SWEEP[row].side, SWEEP[row].sign);
        *out++ = Vertex(centre);
        *out++ = Vertex(previous);
        *out++ = Vertex(next);
        // Each triangle begins where the last one ended, which leaves no gap in the shade.
        previous = next;
    }
    GrDynasetUnlockVertices(m_dynaset, min, max);
}
