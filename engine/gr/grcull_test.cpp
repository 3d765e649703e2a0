// Ground grid culling against the footprint of the view volume seen from
// above, computed here from the snapshot's corners by clipping the convex
// outline to each row's band.
#include <algorithm>
#include <cmath>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"

namespace {

class GrCull : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
    }
    void TearDown() override {
        GrTransformTestReset();
        GrCore::TearDown();
    }
    void Camera(CVector3 eye, CVector3 target, CVector3 up, float fov, float far) {
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, fov, far, 1, GR_PERSPECTIVE_VERTICAL);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up);
    }
};

// The convex hull of the corners in x/y (gift wrapping; a handful of
// points), clipped to y0..y1: its x extent, or false when it misses.
bool BandExtent(const CVector3* corners, float y0, float y1, float* x0, float* x1) {
    std::vector<CVector2> pts;
    for (unsigned i = 0; i < 5; ++i)
        pts.push_back({corners[i].x, corners[i].y});
    // Every segment between two corners clipped to the band: the hull's
    // extent in the band is the extent of all of them.
    *x0 = INFINITY;
    *x1 = -INFINITY;
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i; j < pts.size(); ++j) {
            CVector2 a = pts[i], b = pts[j];
            if (a.y > b.y)
                std::swap(a, b);
            if (b.y < y0 || a.y > y1)
                continue;
            auto at = [&](float y) {
                return b.y == a.y ? a.x : a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
            };
            const float lo = std::max(a.y, y0), hi = std::min(b.y, y1);
            for (float x : {at(lo), at(hi), a.y == b.y ? b.x : at(lo)}) {
                *x0 = std::min(*x0, x);
                *x1 = std::max(*x1, x);
            }
        }
    return *x0 <= *x1;
}

// Every row covers the footprint's cells; with exact, no more. (A level
// camera's vertical far face keeps none of its edges, which are shorter
// than its diagonals: such rows end at the bounding rectangle.)
void ExpectRows(const CVector2& step, const GrGridRange& range, const GrGridLine* rows,
                const GrGridBounds& bounds, bool exact) {
    const CPlane* planes;
    const CVector3* corners;
    GrFrustumGetPlanes(GrFrustumGetCurrent(), &planes, &corners);
    unsigned checked = 0, covered = 0;
    for (int row = range.min; row < range.max; ++row) {
        const GrGridLine& got = rows[row - range.min];
        if (row < bounds.firstRow || row >= bounds.endRow) {
            EXPECT_EQ(got.first, 0) << row;
            EXPECT_EQ(got.end, 0) << row;
            continue;
        }
        float x0, x1;
        if (!BandExtent(corners, step.y * row, step.y * (row + 1), &x0, &x1))
            continue;
        const float c0 = x0 / step.x, c1 = x1 / step.x;
        // Skip rows whose ends lie on a cell edge within the lines' error.
        if (std::fabs(c0 - std::round(c0)) < 0.05f || std::fabs(c1 - std::round(c1)) < 0.05f)
            continue;
        if (exact) {
            EXPECT_EQ(got.first, int(std::floor(c0))) << "row " << row;
            EXPECT_EQ(got.end, int(std::ceil(c1))) << "row " << row;
        } else {
            EXPECT_LE(got.first, int(std::floor(c0))) << "row " << row;
            EXPECT_GE(got.end, int(std::ceil(c1))) << "row " << row;
        }
        ++checked;
        covered += got.end > got.first;
    }
    EXPECT_GT(checked, 3u);
    EXPECT_GT(covered, 3u);
}

TEST_F(GrCull, LookingStraightDownCoversTheFarSquare) {
    Camera({50, 50, 100}, {50, 50, 0}, {0, 1, 0}, 1.0f, 200);
    const CVector2 step = {10, 10};
    const GrGridRange range = {-10, 20};
    GrGridLine rows[30];
    GrGridBounds bounds;
    GrCullGridCells(step, range, rows, &bounds);
    const float half = 200 * std::tan(0.5f);
    EXPECT_EQ(bounds.firstColumn, int(std::floor((50 - half) / 10)));
    EXPECT_EQ(bounds.endColumn, int(std::ceil((50 + half) / 10)));
    EXPECT_EQ(bounds.firstRow, int(std::floor((50 - half) / 10)));
    EXPECT_EQ(bounds.endRow, int(std::ceil((50 + half) / 10)));
    // Every covered row spans the square.
    for (int row = bounds.firstRow; row < bounds.endRow; ++row) {
        EXPECT_EQ(rows[row - range.min].first, bounds.firstColumn) << row;
        EXPECT_EQ(rows[row - range.min].end, bounds.endColumn) << row;
    }
    ExpectRows(step, range, rows, bounds, true);
}

TEST_F(GrCull, SlantedAndLevelViewsNarrowTheRows) {
    struct Case {
        CVector3 eye, target, up;
        float fov, far;
        CVector2 step;
        bool exact;  // no vertical face
    };
    const Case cases[] = {
        {{0, 0, 10}, {100, 0, 10}, {0, 0, 1}, 1.0f, 300, {7, 7}, false},  // level, along x
        {{0, 0, 10}, {60, 80, 10}, {0, 0, 1}, 0.8f, 250, {9, 6}, false},  // level, slanted
        {{0, 0, 80}, {60, 80, 0}, {0, 0, 1}, 0.9f, 300, {10, 10}, true},  // down at a slant
        {{-40, 30, 50}, {-80, -20, 20}, {0, 0, 1}, 1.3f, 150, {5, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target.x << "," << c.target.y);
        Camera(c.eye, c.target, c.up, c.fov, c.far);
        GrGridBounds bounds;
        GrCullGridCells(c.step, {0, 0}, nullptr, &bounds);
        const GrGridRange range = {bounds.firstRow - 3, bounds.endRow + 2};
        std::vector<GrGridLine> rows(size_t(range.max - range.min), GrGridLine{-7, -7});
        GrGridBounds again;
        GrCullGridCells(c.step, range, rows.data(), &again);
        EXPECT_EQ(std::memcmp(&again, &bounds, sizeof bounds), 0);
        ExpectRows(c.step, range, rows.data(), bounds, c.exact);
        // Some row is narrower than the rectangle.
        bool narrower = false;
        for (int row = bounds.firstRow; row < bounds.endRow; ++row) {
            const GrGridLine& r = rows[row - range.min];
            narrower |= r.first > bounds.firstColumn || r.end < bounds.endColumn;
        }
        EXPECT_TRUE(narrower);
    }
}

TEST_F(GrCull, RowsOutsideTheViewAndBadArguments) {
    Camera({0, 0, 50}, {0, 1, 0}, {0, 0, 1}, 1.0f, 100);
    GrGridLine rows[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    GrCullGridCells({10, 10}, {200, 204}, rows, nullptr);
    for (const GrGridLine& r : rows) {
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.end, 0);
    }
    EXPECT_ASSERT(GrCullGridCells({0, 10}, {0, 0}, nullptr, nullptr), "gridStep.x > 0");
    EXPECT_ASSERT(GrCullGridCells({10, 10}, {0, 1}, nullptr, nullptr),
                  "horzLineData || (horzLineRange.min == horzLineRange.max)");
    EXPECT_ASSERT(GrCullGridCells({10, 10}, {0, 0}, nullptr, nullptr),
                  "horzLineData || overallBounds");

    // A camera far outside the integer range of the cells is clamped, not
    // fatal.
    Camera({0, 0, 50}, {1e9f, 0, 50}, {0, 0, 1}, 1.0f, 1e9f);
    GrGridBounds bounds;
    GrGridLine one[1];
    GrCullGridCells({0.5f, 0.5f}, {0, 1}, one, &bounds);
    EXPECT_EQ(bounds.endColumn, 0x1FFFFF);
}

// A mirrored projection turns every plane inward, so the outline's lines
// bound the rows from the wrong sides: each row is skipped with a log line
// instead of ending the process.
TEST_F(GrCull, CrossedRowBoundsAreSkippedAndLogged) {
    LogQueueNode* log = LogQueueOpen(0);
    Camera({50, 50, 100}, {50, 50, 0}, {0, 1, 0}, 1.0f, 200);
    const float from[4] = {-1, -1, 1, 1}, to[4] = {1, -1, -1, 1}, offset[2] = {0, 0},
                scale[2] = {1, 1};
    GrTransformRectToRect(GR_TRANSFORM_PROJECTION, from, to, offset, scale, 0);
    GrGridLine rows[40];
    GrGridBounds bounds;
    GrCullGridCells({10, 10}, {-10, 30}, rows, &bounds);
    unsigned skipped = 0;
    for (int row = bounds.firstRow; row < bounds.endRow; ++row)
        skipped += rows[row + 10].first == 0 && rows[row + 10].end == 0;
    EXPECT_GT(skipped, 10u);
    const auto lines = TestLogRead(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"a row's bounds cross"));
    unsigned count = 0;
    for (const auto& line : lines)
        count += line.second.find(u"a row's bounds cross") != std::u16string::npos;
    EXPECT_EQ(count, 1u);  // throttled
    LogQueueClose(log);
}

}  // namespace
