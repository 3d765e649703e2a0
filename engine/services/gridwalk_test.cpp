#include "engine/services/gridwalk.h"

#include <vector>

#include "engine/services/bitarray2d.h"
#include "engine/services/polygon.h"
#include "testing/testing.h"

namespace {

using Cells = std::vector<std::pair<int, int>>;

// A 4 x 4 grid of unit cells over (0, 0)..(4, 4); row 0 is y 3..4.
class SvcGridWalk : public ::testing::Test {
protected:
    void SetUp() override { m_walk.Init(CRect{0, 0, 4, 4}, 4, 4); }
    // The cells visited from a first answer on.
    Cells Visit(int entered) {
        Cells cells;
        for (int more = entered; more && cells.size() < 64; more = m_walk.Step())
            cells.push_back({m_walk.m_cell[0], m_walk.m_cell[1]});
        return cells;
    }
    Cells Segment(CVector2 a, CVector2 b) { return Visit(m_walk.SetDirection(a, b)); }

    GridLineWalk m_walk;
};

}  // namespace

TEST_F(SvcGridWalk, SegmentsVisitTheirCellsUntilTheirLengthIsUsed) {
    // Centre of cell (0, 0) to the centre of cell (2, 0): three cells, then
    // half a cell of length is left, short of the next edge.
    EXPECT_EQ(Segment({0.5f, 3.5f}, {2.5f, 3.5f}), (Cells{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_FLOAT_EQ(m_walk.m_remaining, 0.5f);
    CRect r;
    m_walk.GetCellRect(&r);
    EXPECT_EQ(r.x0, 2.0f);
    EXPECT_EQ(r.y0, 3.0f);
    EXPECT_EQ(r.x1, 3.0f);
    EXPECT_EQ(r.y1, 4.0f);

    // From outside through the left edge: the walk starts at the entry
    // point with the length before it used up.
    EXPECT_EQ(m_walk.SetDirection({-1, 2.5f}, {1.5f, 2.5f}), 1);
    EXPECT_EQ(m_walk.m_point.x, 0.0f);
    EXPECT_EQ(m_walk.m_point.y, 2.5f);
    EXPECT_FLOAT_EQ(m_walk.m_remaining, 1.5f);
    EXPECT_EQ(Visit(1), (Cells{{0, 1}, {1, 1}}));

    // Equal end points: their cell once inside, nothing outside; a segment
    // that stops short of the area or passes it by gives nothing either.
    EXPECT_EQ(Segment({1.5f, 1.5f}, {1.5f, 1.5f}), (Cells{{1, 2}}));
    EXPECT_EQ(Segment({9, 9}, {9, 9}), Cells{});
    EXPECT_EQ(Segment({-3, 1}, {-0.5f, 1}), Cells{});
    EXPECT_EQ(Segment({-3, 5}, {6, 5}), Cells{});

    // Leaving over the top or the left edge ends the walk like the others.
    EXPECT_EQ(Segment({0.5f, 3.5f}, {0.5f, 10}), (Cells{{0, 0}}));
    EXPECT_EQ(Segment({1.5f, 0.5f}, {-7, 0.5f}), (Cells{{1, 3}, {0, 3}}));
    // Down and right to the far corner: every cell of the way.
    EXPECT_EQ(Segment({0.5f, 3.6f}, {3.5f, 0.4f}).size(), 7u);
}

TEST_F(SvcGridWalk, ADiagonalThroughCornersChangesTheRowFirst) {
    EXPECT_EQ(Segment({0.5f, 0.5f}, {2.5f, 2.5f}),
              (Cells{{0, 3}, {0, 2}, {1, 2}, {1, 1}, {2, 1}}));
    EXPECT_EQ(Segment({3.5f, 3.5f}, {1.5f, 1.5f}),
              (Cells{{3, 0}, {3, 1}, {2, 1}, {2, 2}, {1, 2}}));
}

TEST_F(SvcGridWalk, BoundedWalksEndAtTheirWindow) {
    // A ray along row 3 within the window x 0..2.5: columns 0 to 2, then it
    // leaves the window inside the grid.
    EXPECT_EQ(Visit(m_walk.Begin({0.5f, 0.5f}, {1, 0}, CRect{0, 0, 2.5f, 4})),
              (Cells{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(m_walk.m_window[2], 3);
    // The whole area: to the grid's edge, the ray having no length.
    EXPECT_EQ(Visit(m_walk.Begin({0.5f, 0.5f}, {1, 0}, CRect{-10, -10, 10, 10})).size(), 4u);
    // From outside: entered through the bottom edge.
    EXPECT_EQ(Visit(m_walk.Begin({2.5f, -3}, {0, 1}, CRect{0, 0, 4, 2})),
              (Cells{{2, 3}, {2, 2}}));
    // Starting outside the window gives nothing.
    EXPECT_EQ(m_walk.Begin({3.5f, 3.5f}, {-1, 0}, CRect{0, 0, 2, 2}), 0);
}

TEST(SvcPolygon, WindingTestTruncatesItsTerms) {
    CArray<CVector2> big, small;
    for (CVector2 p : {CVector2{0, 0}, {100, 0}, {100, 100}, {0, 100}})
        big.Add(p);
    for (CVector2 p : {CVector2{0, 0}, {1, 0}, {1, 1}, {0, 1}})
        small.Add(p);
    EXPECT_NE(PolygonContainsPoint({50, 50}, big), 0);
    EXPECT_EQ(PolygonContainsPoint({150, 50}, big), 0);
    EXPECT_EQ(PolygonContainsPoint({0.5f, 0.5f}, small), 0);  // every term is 0.5
    CArray<CVector2> none;
    EXPECT_ASSERT(PolygonContainsPoint({0, 0}, none), "index < m_count");

    CVector2 centre;
    float radiusSq;
    PolygonGetBoundingCircle(small, &centre, &radiusSq);
    EXPECT_EQ(centre.x, 0.5f);
    EXPECT_EQ(centre.y, 0.5f);
    EXPECT_EQ(radiusSq, 0.5f);
}

TEST(SvcBitArray2d, RowsFollowTheFirstRowsWidth) {
    CBitArray2d bits;
    bits.m_words.SetCount(3);
    bits.m_words[0] = 7, bits.m_words[1] = 8, bits.m_words[2] = 9;
    bits.AddRows(2);
    for (unsigned row = 1; row <= 2; ++row) {
        const CArray<uint32_t>* words = bits.GetRow(row);
        EXPECT_EQ(std::vector<uint32_t>(words->begin(), words->end()),
                  (std::vector<uint32_t>{0, 0, 0}));
    }
    EXPECT_ASSERT(bits.GetRow(3), "array");
    bits.AddRows(1);  // already there
    bits.GetRow(1)->operator[](1) = 5;

    // Reserving word 4 widens every row with zeros and keeps what was there.
    bits.Reserve(4);
    CBitArray2d* cursor = nullptr;
    std::vector<std::vector<uint32_t>> rows;
    while (const CArray<uint32_t>* words = bits.NextRow(&cursor))
        rows.push_back(std::vector<uint32_t>(words->begin(), words->end()));
    EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{
                        {7, 8, 9, 0, 0}, {0, 5, 0, 0, 0}, {0, 0, 0, 0, 0}}));
    bits.Reserve(1);
    EXPECT_EQ(bits.GetRow(2)->Count(), 5u);
}
