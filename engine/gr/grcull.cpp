// Ground grid culling: which cells of a regular grid in the x/y plane lie
// under the current snapshot's view volume.
//
// The outline of the volume seen from above is built from the pyramid's
// eight edges: an edge is an outline edge when its two faces look to
// opposite sides in z (a vertical face keeps only its longest edges). Each
// outline edge becomes a line a x + b y + c = 0 with the inside where it is
// not positive. Rows then take the bounding rectangle and narrow it by the
// lines, each at the band edge that gives the widest range over the row.
//
// The camera values come from the game, not from a file, but they reach
// here every frame: scaled coordinates are clamped to the range of the
// float-to-integer conversions, and a row whose bounds cross by more than
// the tolerance is stored as not covered with a throttled log line, so a
// degenerate camera costs one wrong frame of culling rather than the
// process.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/grpriv.h"

namespace {

constexpr unsigned MAX_LINE_COUNT = 5;
constexpr float CULL_TOLERANCE = 0.1f;
constexpr float COORD_LIMIT = 0x1FFFFF;

struct Edge {
    uint8_t planes[2];
    uint8_t corners[2];
    uint8_t firstOthers[2];
    uint8_t secondOthers[2];
};

const Edge s_edges[8] = {
    {{0, 1}, {0, 1}, {4, 4}, {2, 2}}, {{1, 2}, {0, 2}, {1, 1}, {3, 3}},
    {{2, 3}, {0, 3}, {2, 2}, {4, 4}}, {{3, 0}, {0, 4}, {3, 3}, {1, 1}},
    {{0, 4}, {1, 4}, {0, 0}, {3, 2}}, {{1, 4}, {2, 1}, {0, 0}, {4, 4}},
    {{2, 4}, {3, 2}, {0, 0}, {1, 4}}, {{3, 4}, {4, 3}, {0, 0}, {2, 1}},
};

struct Line {
    float a, b, c;
};

float DistSq(const CVector3& p, const CVector3& q) {
    return MathMagnitudeSq(p - q);
}

// A vertical face keeps the edge only when it is the longest of the face.
bool LongestOfFace(const CVector3& a, const CVector3& b, const CVector3& c,
                   const CVector3& d) {
    const float ab = DistSq(a, b);
    return ab >= DistSq(a, c) && ab >= DistSq(b, c) && ab >= DistSq(a, d) && ab >= DistSq(b, d);
}

unsigned BuildLines(const CPlane* planes, const CVector3* corners, Line* lines) {
    unsigned lineCount = 0;
    for (const Edge& edge : s_edges) {
        const CPlane& p0 = planes[edge.planes[0]];
        const CPlane& p1 = planes[edge.planes[1]];
        const CVector3& A = corners[edge.corners[0]];
        const CVector3& B = corners[edge.corners[1]];
        if (A.x == B.x && A.y == B.y)
            continue;
        if ((p0.nz < 0 && p1.nz < 0) || (p0.nz > 0 && p1.nz > 0))
            continue;
        if (p0.nz == 0 && !LongestOfFace(A, B, corners[edge.firstOthers[0]],
                                         corners[edge.firstOthers[1]]))
            continue;
        if (p1.nz == 0 && !LongestOfFace(A, B, corners[edge.secondOthers[0]],
                                         corners[edge.secondOthers[1]]))
            continue;
        const float dy = A.y - B.y, dx = B.x - A.x;
        float r = dy * dy + dx * dx;
        MathFastRecipSqrt(r);
        Line line = {dy * r, dx * r, 0};
        line.c = -(line.a * A.x + line.b * A.y);
        if (line.a == 0)
            continue;
        // Point the line's normal to the side the two faces look to.
        const float nx = p0.nx + p1.nx, ny = p0.ny + p1.ny;
        const float ex = B.x - A.x, ey = B.y - A.y;
        const bool facesLeft = nx * ey - ny * ex > 0;
        const bool lineLeft = line.a * ey - line.b * ex > 0;
        if (facesLeft != lineLeft)
            line = {-line.a, -line.b, -line.c};
        bool known = false;
        for (unsigned i = 0; i < lineCount; ++i)
            known |= lines[i].a == line.a && lines[i].b == line.b && lines[i].c == line.c;
        if (known)
            continue;
        ASSERT_TEXT(lineCount < MAX_LINE_COUNT, "*lineCount < MAX_LINE_COUNT");
        lines[lineCount++] = line;
    }
    return lineCount;
}

float Clamp(float v) {
    return std::fmin(std::fmax(v, -COORD_LIMIT), COORD_LIMIT);
}

}  // namespace

void GrCullGridCells(const CVector2& gridStep, const GrGridRange& horzLineRange,
                     GrGridLine* horzLineData, GrGridBounds* overallBounds) {
    ASSERT(gridStep.x > 0);
    ASSERT(gridStep.y > 0);
    if (!horzLineData) {
        ASSERT(horzLineData || (horzLineRange.min == horzLineRange.max));
        ASSERT(horzLineData || overallBounds);
    }
    const CPlane* planes;
    const CVector3* corners;
    GrFrustumGetPlanes(GrFrustumGetCurrent(), &planes, &corners);

    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (unsigned k = 1; k < GR_FRUSTUM_CORNERS; ++k) {
        minX = std::fmin(minX, corners[k].x);
        maxX = std::fmax(maxX, corners[k].x);
        minY = std::fmin(minY, corners[k].y);
        maxY = std::fmax(maxY, corners[k].y);
    }
    const float recipX = 1 / gridStep.x, recipY = 1 / gridStep.y;
    const GrGridBounds bounds = {
        MathFloorToInt(Clamp(minX * recipX)), MathFloorToInt(Clamp(minY * recipY)),
        MathCeilToInt(Clamp(maxX * recipX)), MathCeilToInt(Clamp(maxY * recipY))};
    if (overallBounds)
        *overallBounds = bounds;
    if (!horzLineData)
        return;

    Line lines[MAX_LINE_COUNT];
    const unsigned lineCount = BuildLines(planes, corners, lines);
    int32_t row = horzLineRange.min;
    GrGridLine* out = horzLineData;
    for (; row < std::min(bounds.firstRow, horzLineRange.max); ++row)
        *out++ = {0, 0};
    float y0 = gridStep.y * float(row), y1 = y0 + gridStep.y;
    for (; row < std::min(bounds.endRow, horzLineRange.max); ++row) {
        float x0 = minX, x1 = maxX;
        for (unsigned i = 0; i < lineCount; ++i) {
            const Line& curr = lines[i];
            ASSERT_TEXT(curr.a != 0, "curr->x");
            const float yy = curr.b > 0 ? y0 : y1;
            const float xs = (-curr.b * yy - curr.c) / curr.a;
            if (curr.a < 0) {
                if (x0 <= xs)
                    x0 = xs;
            } else if (x1 >= xs) {
                x1 = xs;
            }
        }
        if (double(x1) + double(CULL_TOLERANCE) >= double(x0)) {
            *out++ = {MathFloorToInt(Clamp(x0 * recipX)), MathCeilToInt(Clamp(x1 * recipX))};
        } else {
            // One text for every row, so the throttle keeps it to a line.
            LOG_THROTTLED(2, "Ground grid culling: a row's bounds cross; row skipped.\n");
            *out++ = {0, 0};
        }
        y0 = y1;
        y1 = y1 + gridStep.y;
    }
    for (; row < horzLineRange.max; ++row)
        *out++ = {0, 0};
}
