// The agent grid of a world: cells of 2048 units over the world bounds,
// each a bit set of agent ids, on two links. Link 0 holds the agents others
// can see and avoid (an invisible agent is not there); link 1 holds every
// agent of the world.
//
// An agent is registered in the rectangle of cells its circle (half the
// definition's spacing plus its bounding radius) needs, one cell wider on
// each side than the circle touches, so small moves inside a cell change
// nothing. While it moves it schedules an event for the moment its leading
// edge leaves the rectangle, at most 60 s ahead (or, inside a longer advance
// of the clock, at its end): the registration stays current without any
// work per frame.
//
// Cell rectangles are 16-bit and clamped into the grid while still floats,
// so neither a large map nor a server's bounding radius of any size can
// overflow them. Cells x1 and y1 of a rectangle are exclusive.
#include <cmath>

#include "engine/agent/agentint.h"

namespace {

constexpr float AGENT_CELL_EVENT_MAX_MS = 60000.0f;

bool AgentCellRectIsEmpty(const AgentCellRect& r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

void AgentGridCheckRect(const AgentGrid& grid, unsigned link, const AgentCellRect& rect) {
    ASSERT_TEXT(link < LINKS, "link < LINKS");
    ASSERT_TEXT(rect.x1 >= rect.x0, "rect.x1 >= rect.x0");
    ASSERT_TEXT(rect.y1 >= rect.y0, "rect.y1 >= rect.y0");
    if (AgentCellRectIsEmpty(rect))
        return;
    const AgentCellRect& d = grid.m_dims;
    ASSERT_TEXT(rect.x0 >= d.x0, "rect.x0 >= m_dims.x0");
    ASSERT_TEXT(rect.y0 >= d.y0, "rect.y0 >= m_dims.y0");
    ASSERT_TEXT(rect.x1 <= d.x1, "rect.x1 <= m_dims.x1");
    ASSERT_TEXT(rect.y1 <= d.y1, "rect.y1 <= m_dims.y1");
}

// Calls fn(cell set) for every cell of a rectangle inside the grid.
template <class Fn>
void AgentGridEachCell(CArray<CBitArray>& cells, const AgentCellRect& d, const AgentCellRect& r,
                       Fn fn) {
    const unsigned width = unsigned(d.x1 - d.x0);
    for (int cy = r.y0; cy < r.y1; ++cy)
        for (int cx = r.x0; cx < r.x1; ++cx)
            fn(cells[unsigned(cy - d.y0) * width + unsigned(cx - d.x0)]);
}

int16_t AgentCellLow(float v, int16_t lo, int16_t hi) {
    // ceil(v) - 1, with v kept where the result is still the clamped one.
    const float c = std::ceil(std::fmin(std::fmax(v, float(lo)), float(hi) + 1.0f)) - 1.0f;
    return int16_t(std::fmin(std::fmax(c, float(lo)), float(hi)));
}

int16_t AgentCellHigh(float v, int16_t lo, int16_t hi) {
    const float f = std::floor(std::fmin(std::fmax(v, float(lo) - 1.0f), float(hi))) + 1.0f;
    return int16_t(std::fmin(std::fmax(f, float(lo)), float(hi)));
}

}  // namespace

void AgentGridSetDims(AgentGrid* grid, const AgentCellRect& dims) {
    ASSERT_TEXT(dims.x1 >= dims.x0 && dims.y1 >= dims.y0, "dims.x1 >= dims.x0 && dims.y1 >= dims.y0");
    const unsigned count = unsigned(dims.x1 - dims.x0) * unsigned(dims.y1 - dims.y0);
    grid->m_dims = dims;
    // Every registration is stale once the dims change: the cells start
    // empty and the owner registers its agents again.
    for (CArray<CBitArray>& cells : grid->cells) {
        cells.Free();
        cells.SetCount(count);
    }
}

void AgentGridFree(AgentGrid* grid) {
    for (CArray<CBitArray>& cells : grid->cells)
        cells.Free();
    grid->m_dims = {};
}

AgentCellRect AgentGridCellRect(const AgentGrid& grid, const CVector2& p, float r) {
    const AgentCellRect& d = grid.m_dims;
    AgentCellRect rect;
    rect.x0 = AgentCellLow((p.x - r) / CELL_SIZE, d.x0, d.x1);
    rect.y0 = AgentCellLow((p.y - r) / CELL_SIZE, d.y0, d.y1);
    rect.x1 = AgentCellHigh((p.x + r) / CELL_SIZE, d.x0, d.x1);
    rect.y1 = AgentCellHigh((p.y + r) / CELL_SIZE, d.y0, d.y1);
    return rect;
}

void AgentGridClampRect(const AgentGrid& grid, AgentCellRect* rect) {
    ASSERT_TEXT(rect->x1 >= rect->x0, "rect->x1 >= rect->x0");
    ASSERT_TEXT(rect->y1 >= rect->y0, "rect->y1 >= rect->y0");
    const AgentCellRect& d = grid.m_dims;
    auto clamp = [](int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    rect->x0 = clamp(rect->x0, d.x0, d.x1);
    rect->x1 = clamp(rect->x1, d.x0, d.x1);
    rect->y0 = clamp(rect->y0, d.y0, d.y1);
    rect->y1 = clamp(rect->y1, d.y0, d.y1);
    ASSERT_TEXT(rect->x1 >= rect->x0, "rect->x1 >= rect->x0");
    ASSERT_TEXT(rect->y1 >= rect->y0, "rect->y1 >= rect->y0");
}

bool AgentGridMove(AgentGrid* grid, unsigned link, uint32_t agent, AgentCellRect* stored,
                   const AgentCellRect& rect) {
    ASSERT_TEXT(link < LINKS, "link < LINKS");
    AgentCellRect next = rect;
    AgentGridClampRect(*grid, &next);
    if (AgentCellRectIsEmpty(next))
        next = {};  // one form for every empty rectangle
    if (next == *stored)
        return false;
    AgentGridCheckRect(*grid, link, *stored);
    AgentGridCheckRect(*grid, link, next);
    AgentGridEachCell(grid->cells[link], grid->m_dims, *stored,
                      [agent](CBitArray& set) { set.ClearBit(agent); });
    AgentGridEachCell(grid->cells[link], grid->m_dims, next,
                      [agent](CBitArray& set) { set.Set(agent); });
    *stored = next;
    return true;
}

void AgentGridQuery(const AgentGrid& grid, CBitArray* out, unsigned link, AgentCellRect rect) {
    ASSERT_TEXT(link < LINKS, "link < LINKS");
    AgentGridClampRect(grid, &rect);
    out->Clear();
    AgentGridEachCell(const_cast<CArray<CBitArray>&>(grid.cells[link]), grid.m_dims, rect,
                      [out](CBitArray& set) { out->Or(set); });
}

void AgentGridCheckPoint(const AgentGrid& grid, const AgentPoint& p) {
    const AgentCellRect& d = grid.m_dims;
    ASSERT_TEXT(p.x >= d.x0 * CELL_SIZE, "point.position.x >= m_dims.x0 * CELL_SIZE");
    ASSERT_TEXT(p.x <= d.x1 * CELL_SIZE, "point.position.x <= m_dims.x1 * CELL_SIZE");
    ASSERT_TEXT(p.y >= d.y0 * CELL_SIZE, "point.position.y >= m_dims.y0 * CELL_SIZE");
    ASSERT_TEXT(p.y <= d.y1 * CELL_SIZE, "point.position.y <= m_dims.y1 * CELL_SIZE");
}

unsigned CAgent::UpdateCells(uint32_t now, const AgentPoint& p) {
    AgentContext* ctx = AgentCtx();
    AgentGrid& grid = ctx->world[m_world].grid;
    const float r = ctx->def[m_def].spacing * 0.5f + m_boundingRadius;
    m_timeCellEvent = 0;
    const bool placed = AgentPointIsValid(p) && IsInWorld();
    AgentCellRect rects[LINKS] = {};
    if (placed) {
        const AgentCellRect rect = AgentGridCellRect(grid, {p.x, p.y}, r);
        rects[1] = rect;
        if (!(m_flags & AGENT_FLAG_INVISIBLE))
            rects[0] = rect;
    }
    unsigned changed = 0;
    for (unsigned link = 0; link < LINKS; ++link)
        if (AgentGridMove(&grid, link, m_agent, &m_cells[link], rects[link]))
            changed |= 1u << link;
    if (!placed)
        return changed;

    // The first moment the leading edge leaves a registered rectangle. An
    // edge on the grid's own edge cannot be left: the registration there
    // cannot change. Nor can an agent held at the world's edge it moves
    // towards (positions are clamped to the world); one held at the far edge
    // (its move started outside, or its reference time lies ahead) leaves
    // when its unclamped position gets there, not at once.
    double best = INFINITY;
    // Inside a long advance of the clock (a far jump, or a server that was
    // silent for minutes) an event before the crossing would only find the
    // same cells again: it waits for the crossing or the advance's end, so
    // a jump costs the cells crossed and not the minutes walked.
    double cap = AGENT_CELL_EVENT_MAX_MS;
    const AgentTimerQueue& queue = ctx->world[m_world].timerQueue;
    if (queue.m_advancing && int32_t(queue.m_advanceEnd - now) > 0)
        cap = std::fmax(cap, double(queue.m_advanceEnd - now));
    const AgentCellRect& d = grid.m_dims;
    const AgentRectF& world = ctx->worldDims;
    for (unsigned axis = 0; axis < 2; ++axis) {
        const float v = axis ? m_velocity.y : m_velocity.x;
        if (v == 0)
            continue;
        float pos = axis ? p.y : p.x;
        const float worldLo = axis ? world.y0 : world.x0, worldHi = axis ? world.y1 : world.x1;
        if ((v > 0 && pos >= worldHi) || (v < 0 && pos <= worldLo))
            continue;
        if (pos <= worldLo || pos >= worldHi) {
            const float from = axis ? m_point.y : m_point.x;
            pos = from + v * 0.001f * float(int32_t(now - m_timeReference));
        }
        double dist = INFINITY;
        for (const AgentCellRect& c : m_cells) {
            if (AgentCellRectIsEmpty(c))
                continue;
            const int lo = axis ? c.y0 : c.x0, hi = axis ? c.y1 : c.x1;
            const int gridLo = axis ? d.y0 : d.x0, gridHi = axis ? d.y1 : d.x1;
            if (v > 0 && hi < gridHi)
                dist = std::fmin(dist, double(hi) * CELL_SIZE - (double(pos) + r));
            else if (v < 0 && lo > gridLo)
                dist = std::fmin(dist, (double(pos) - r) - double(lo) * CELL_SIZE);
        }
        if (std::isinf(dist))
            continue;
        // An edge already reached is left once the position moves by one
        // step of its float; waiting less fires the event again and again
        // with nothing changed.
        const float edge = v > 0 ? pos + r : pos - r;
        const double step = std::fabs(double(std::nextafter(edge, v > 0 ? INFINITY : -INFINITY)) - double(edge));
        const double ms = std::fmin(std::fmax(dist, step) * 1000.0 / std::fabs(double(v)), cap);
        best = std::fmin(best, std::fmax(std::ceil(ms), 1.0));
    }
    if (!std::isinf(best))
        m_timeCellEvent = AgentTimeNonZero(now + uint32_t(best));
    return changed;
}
