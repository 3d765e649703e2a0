#include "engine/services/partition.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "testing/testing.h"

namespace {

struct Thing {
    explicit Thing(int i = 0) : id(i) {}
    int id;
    IPartition::Entry entry;
};

class SvcPartition : public ::testing::Test {
protected:
    void SetUp() override { m_p.m_tagOffset = MemberOffset(&Thing::entry); }
    void TearDown() override { m_p.Clear(); }

    // The things filed in a cell, by id, in list order.
    std::vector<int> In(unsigned column, unsigned row) {
        std::vector<int> ids;
        for (IPartition::Tag* tag : m_p.CellAt(column, row).tags)
            ids.push_back(static_cast<Thing*>(tag->object)->id);
        return ids;
    }
    // The cells a thing's tags name, as (column, row).
    static std::set<std::pair<int, int>> Cells(const Thing& t) {
        std::set<std::pair<int, int>> cells;
        for (IPartition::Tag* tag : t.entry.tags)
            cells.insert({tag->column, tag->row});
        return cells;
    }
    static std::vector<int> Rect(const Thing& t) {
        return {t.entry.rect[0], t.entry.rect[1], t.entry.rect[2], t.entry.rect[3]};
    }

    IPartition m_p;
    // Filed objects outlive the partition's last clear.
    Thing a{1}, b{2};
};

// The big area of the examples: 10 x 20 cells of 192 units.
const CRect AREA = {0, 0, 1920, 3840};

}  // namespace

TEST_F(SvcPartition, CreateSizesTheGridFromTheTop) {
    m_p.Create(AREA, 2);
    EXPECT_EQ(m_p.m_dims[0], 10u);
    EXPECT_EQ(m_p.m_dims[1], 20u);
    EXPECT_EQ(m_p.m_cells.Count(), 200u);
    const CRect& first = m_p.CellAt(0, 0).rect;
    EXPECT_EQ(first.x0, 0.0f);
    EXPECT_EQ(first.x1, 192.0f);
    EXPECT_EQ(first.y0, 3648.0f);
    EXPECT_EQ(first.y1, 3840.0f);
    const CRect& last = m_p.CellAt(9, 19).rect;
    EXPECT_EQ(last.x1, 1920.0f);
    EXPECT_EQ(last.y0, 0.0f);

    IPartition other;
    other.Create(AREA, 32);  // 3072 units: 1 x 1
    EXPECT_EQ(other.m_dims[0], 1u);
    EXPECT_ASSERT(other.Create(AREA, 64),
                  "chunkTilesXy < (1 << (MAP_VIS_TILES_PER_BIT_XY_LOG2 + MAP_VIS_MIP_LEVELS))");
    EXPECT_ASSERT(other.Create(AREA, 6), "MathIsPow2(chunkTilesXy)");
    EXPECT_ASSERT(other.Create(AREA, 1), "chunkTilesXy >= MAP_VIS_TILES_PER_BIT_XY");
    EXPECT_ASSERT(other.Create(CRect{0, 0, 256 * 192, 192}, 2), "m_dims.x < 256");
    EXPECT_ASSERT(other.Create(CRect{0, 0, 192, 256 * 192}, 2), "m_dims.y < 256");

    IPartition fresh;
    Thing t;
    EXPECT_ASSERT(fresh.Insert(&t, CRect{0, 0, 1, 1}), "m_created");
    EXPECT_ASSERT(fresh.Query(CPartitionRect{0, 0, 1, 1}), "m_created");
}

TEST_F(SvcPartition, ObjectsAreFiledInEveryCellTheyTouch) {
    m_p.Create(AREA, 2);
    // x 100..300 touches columns 0 and 1; y 3500..3800 rows 0 and 1.
    const uint32_t filed = m_p.Insert(&a, CRect{100, 3500, 300, 3800});
    EXPECT_EQ(filed, 0x02020000u);
    EXPECT_EQ(Rect(a), (std::vector<int>{0, 0, 2, 2}));
    EXPECT_EQ(Cells(a).size(), 4u);
    EXPECT_EQ(m_p.InsertCircle(&b, 200, 3700, 10), 0x01020000u);
    EXPECT_EQ(In(1, 0), (std::vector<int>{1, 2}));

    CPartitionRect cells;
    m_p.GetCellRect(&cells, CRect{-50, -50, 10, 10});  // clipped to the area
    EXPECT_EQ(cells.x0, 0);
    EXPECT_EQ(cells.y0, 19);
    EXPECT_EQ(cells.x1, 1);
    EXPECT_EQ(cells.y1, 20);
    m_p.GetCellRect(&cells, CRect{-50, -50, -10, -10});
    EXPECT_EQ(cells.x1, 0);

    // Queries list non-empty cells row by row from the top; outside the
    // grid they list nothing.
    m_p.Query(CPartitionRect{-5, -5, 50, 50});
    std::vector<std::pair<float, float>> corners;
    for (IPartition::Cell* cell : m_p.Results())
        corners.push_back({cell->rect.x0, cell->rect.y1});
    EXPECT_EQ(corners, (std::vector<std::pair<float, float>>{
                           {0, 3840}, {192, 3840}, {0, 3648}, {192, 3648}}));
    m_p.Query(CPartitionRect{10, 0, 20, 20});
    EXPECT_EQ(m_p.Results().Count(), 0u);

    // Wholly outside: unfiled, 0, the owner words -1.
    a.entry.owner[0] = 5;
    EXPECT_EQ(m_p.Insert(&a, CRect{5000, 0, 5100, 10}), 0u);
    EXPECT_EQ(Rect(a), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(a.entry.tags.IsEmpty());
    EXPECT_EQ(a.entry.owner[0], -1);
    EXPECT_EQ(a.entry.owner[1], -1);
    EXPECT_EQ(In(1, 0), (std::vector<int>{2}));

    m_p.Remove(&b);
    EXPECT_TRUE(m_p.CellAt(1, 0).tags.IsEmpty());
    EXPECT_EQ(Rect(b), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(SvcPartition, MovesChangeOnlyTheCellsThatDiffer) {
    m_p.Create(AREA, 2);
    m_p.Insert(&b, CRect{10, 3000, 900, 3830});  // columns 0..4, rows 0..4
    m_p.Insert(&a, CRect{10, 3700, 370, 3830});  // columns 0..1, row 0
    IPartition::Tag* kept = m_p.CellAt(1, 0).tags.Tail();
    ASSERT_EQ(static_cast<Thing*>(kept->object), &a);

    // Within the same cells: nothing moves.
    EXPECT_EQ(m_p.Insert(&a, CRect{20, 3710, 360, 3800}), 0x01020000u);
    EXPECT_EQ(m_p.CellAt(1, 0).tags.Tail(), kept);

    // One column right and a row down: column 1 of row 0 stays where it
    // was in its cell's list; column 0 goes, columns 2 and row 1 come.
    EXPECT_EQ(m_p.Insert(&a, CRect{200, 3500, 500, 3830}), 0x02030001u);
    EXPECT_EQ(Rect(a), (std::vector<int>{1, 0, 3, 2}));
    EXPECT_EQ(Cells(a), (std::set<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(m_p.CellAt(1, 0).tags.Tail(), kept);
    EXPECT_EQ(In(0, 0), (std::vector<int>{2}));
    EXPECT_EQ(In(2, 1), (std::vector<int>{2, 1}));

    // Far away: every tag replaced.
    m_p.Insert(&a, CRect{1800, 10, 1900, 20});
    EXPECT_EQ(Cells(a), (std::set<std::pair<int, int>>{{9, 19}}));
    EXPECT_EQ(In(1, 0), (std::vector<int>{2}));

    // Every tag of both lists stays consistent: each tag in a cell's list
    // names that cell.
    for (unsigned row = 0; row < 20; ++row)
        for (unsigned column = 0; column < 10; ++column)
            for (IPartition::Tag* tag : m_p.CellAt(column, row).tags) {
                EXPECT_EQ(tag->column, column);
                EXPECT_EQ(tag->row, row);
            }
}

TEST_F(SvcPartition, ASecondCreateAndClearUnfileEverything) {
    m_p.Create(AREA, 2);
    m_p.Insert(&a, CRect{0, 0, 500, 500});
    m_p.Insert(&b, CRect{1000, 1000, 1100, 1100});
    b.entry.owner[1] = 9;
    m_p.Create(CRect{0, 0, 1152, 1152}, 4);
    EXPECT_EQ(m_p.m_dims[0], 3u);
    EXPECT_EQ(Rect(a), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Rect(b), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(a.entry.tags.IsEmpty());
    EXPECT_EQ(b.entry.owner[1], -1);
    for (const IPartition::Cell& cell : m_p.m_cells)
        EXPECT_TRUE(cell.tags.IsEmpty());

    m_p.Insert(&a, CRect{0, 0, 1152, 1152});
    EXPECT_EQ(Cells(a).size(), 9u);
    m_p.Clear();
    EXPECT_TRUE(a.entry.tags.IsEmpty());
    m_p.Query(CPartitionRect{0, 0, 3, 3});
    EXPECT_EQ(m_p.Results().Count(), 0u);
}

TEST_F(SvcPartition, AnAreaOfPartCellsKeepsItsEdgeInTheLastCells) {
    // 1000 units at 192 a cell round to 5 cells (960 units); the strip
    // 960..1000 is filed in the last column and row, not past the grid.
    m_p.Create(CRect{0, 0, 1000, 1000}, 2);
    EXPECT_EQ(m_p.m_dims[0], 5u);
    EXPECT_NE(m_p.Insert(&a, CRect{970, 10, 990, 20}), 0u);
    EXPECT_EQ(Rect(a), (std::vector<int>{4, 4, 5, 5}));
    EXPECT_EQ(In(4, 4), (std::vector<int>{1}));
    m_p.Insert(&b, CRect{0, 0, 1000, 1000});
    EXPECT_EQ(Rect(b), (std::vector<int>{0, 0, 5, 5}));
    CPartitionRect cells;
    m_p.GetCellRect(&cells, CRect{900, 900, 1000, 1000});
    EXPECT_EQ(cells.x0, 4);
    EXPECT_EQ(cells.x1, 5);
    EXPECT_EQ(cells.y0, 0);
    EXPECT_EQ(cells.y1, 1);
}

TEST_F(SvcPartition, ResizingTheCellsCarriesTheirTags) {
    m_p.Create(AREA, 2);
    m_p.Insert(&a, CRect{0, 3700, 100, 3800});   // cell 0
    m_p.Insert(&b, CRect{1800, 10, 1900, 20});   // cell 199
    m_p.SetCellCount(50000, 200);  // the storage moves
    EXPECT_EQ(In(0, 0), (std::vector<int>{1}));
    EXPECT_EQ(In(9, 19), (std::vector<int>{2}));
    EXPECT_EQ(m_p.CellAt(9, 19).rect.x1, 1920.0f);
    // A moved cell's list is whole: a tag unlinks from it cleanly.
    m_p.Remove(&a);
    EXPECT_TRUE(m_p.CellAt(0, 0).tags.IsEmpty());
    // Cells beyond a smaller count let their tags go.
    m_p.SetCellCount(199, 199);
    EXPECT_FALSE(b.entry.tags.Head()->cellLink.IsLinked());
    m_p.Remove(&b);
    EXPECT_TRUE(b.entry.tags.IsEmpty());
}

TEST_F(SvcPartition, CellRectanglesMapOntoVisibilityWindows) {
    // (x & m) + ((x >> s) - origin + 12) << s, with s = 4 - level.
    CPartitionRect out;
    PartitionRectToVisWindow(CPartitionRect{5, 6, 9, 10}, 0, 1, 2, &out);
    EXPECT_EQ(out.x0, 53);
    EXPECT_EQ(out.y0, 50);
    EXPECT_EQ(out.x1, 57);
    EXPECT_EQ(out.y1, 54);
    // Left of the window: clamped to 0, the width kept.
    PartitionRectToVisWindow(CPartitionRect{5, 6, 9, 10}, 20, 0, 4, &out);
    EXPECT_EQ(out.x0, 0);
    EXPECT_EQ(out.x1, 4);
    EXPECT_EQ(out.y0, 18);
    EXPECT_EQ(out.y1, 22);
}

TEST_F(SvcPartition, CollectListsEachObjectOnceAndResetDropsTheGrid) {
    m_p.Create(AREA, 2);
    Thing c{3};
    m_p.Insert(&a, CRect{0, 3000, 500, 3840});  // several cells
    m_p.Insert(&b, CRect{10, 3800, 20, 3810});  // one cell, shared with a
    m_p.Insert(&c, CRect{1800, 0, 1900, 10});   // far away
    CPartitionRect cells;
    m_p.GetCellRect(&cells, CRect{0, 2000, 960, 3840});
    m_p.Query(cells);
    CArray<void*> out;
    m_p.Collect(&out);
    ASSERT_EQ(out.Count(), 2u);
    EXPECT_EQ(out[0], &a);  // the top-left cell lists a first, then b
    EXPECT_EQ(out[1], &b);
    // A second collection over the same result lists them again.
    m_p.Collect(&out);
    EXPECT_EQ(out.Count(), 4u);

    m_p.Reset();
    EXPECT_EQ(m_p.m_created, 0u);
    EXPECT_EQ(m_p.m_cells.Count(), 0u);
    EXPECT_EQ(m_p.Results().Count(), 0u);
    for (Thing* t : {&a, &b, &c}) {
        EXPECT_TRUE(t->entry.tags.IsEmpty());
        EXPECT_EQ(Rect(*t), (std::vector<int>{0, 0, 0, 0}));
    }
    EXPECT_ASSERT(m_p.Query(CPartitionRect{0, 0, 1, 1}), "m_created");
}

// The visible-cell query against a scan of every cell in world units: a
// cell is listed when it holds a thing, lies within the radius of the eye's
// cell and its bit in the grid's window (from 12 chunks of 3072 units before
// the eye's chunk) is set in either array.
TEST_F(SvcPartition, QueryVisibleListsTheCellsAroundTheEyeWhoseBitIsSet) {
    const CRect area = {-6144, -9216, 30720, 27648};  // 24 x 24 cells of 16 tiles
    constexpr unsigned LEVEL = 3, ROW_BITS = 400 >> LEVEL, ROW_WORDS = (ROW_BITS + 31) / 32;
    m_p.Create(area, 16);
    ASSERT_EQ(m_p.m_level, LEVEL);
    std::mt19937 rng(77);
    std::vector<Thing> things(60);
    std::uniform_real_distribution<float> ux(area.x0, area.x1), uy(area.y0, area.y1), ur(10, 2000);
    for (unsigned i = 0; i < things.size(); ++i) {
        things[i].id = int(i);
        m_p.InsertCircle(&things[i], ux(rng), uy(rng), ur(rng));
    }
    std::vector<uint32_t> view(ROW_BITS * ROW_WORDS), reflection(ROW_BITS * ROW_WORDS);
    for (unsigned round = 0; round < 40; ++round) {
        for (unsigned i = 0; i < view.size(); ++i) {
            view[i] = uint32_t(rng());
            reflection[i] = uint32_t(rng()) & uint32_t(rng());
        }
        // Eyes inside, on and beyond the edges.
        const CVector3 eye{ux(rng) * 1.2f - 3000, uy(rng) * 1.2f - 3000, -500};
        m_p.m_visibleRadius = 1 + unsigned(rng() % 12);
        m_p.QueryVisible(eye, view.data(), reflection.data());

        const float cell = 1536, chunk = 3072;
        const float ex = std::clamp(eye.x, area.x0, area.x1 - 1), ey = std::clamp(eye.y, area.y0 + 1, area.y1);
        const int eyeCx = int(std::floor((ex - area.x0) / cell)), eyeCy = int(std::floor((area.y1 - ey) / cell));
        const float originX = area.x0 + (std::floor((ex - area.x0) / chunk) - 12) * chunk;
        const float originY = area.y1 - (std::floor((area.y1 - ey) / chunk) - 12) * chunk;
        std::vector<std::pair<IPartition::Cell*, uint32_t>> expected;
        const int r = int(m_p.m_visibleRadius);
        for (int row = 0; row < 24; ++row)
            for (int column = 0; column < 24; ++column) {
                IPartition::Cell& c = m_p.CellAt(unsigned(column), unsigned(row));
                if (c.tags.IsEmpty() || column < eyeCx - r || column >= eyeCx + r || row < eyeCy - r ||
                    row >= eyeCy + r)
                    continue;
                const int bx = int(std::floor((c.rect.x0 + cell / 2 - originX) / cell));
                const int by = int(std::floor((originY - (c.rect.y1 - cell / 2)) / cell));
                if (bx < 0 || by < 0 || bx >= int(ROW_BITS) || by >= int(ROW_BITS))
                    continue;
                const unsigned w = unsigned(by) * ROW_WORDS + unsigned(bx) / 32, b = unsigned(bx) % 32;
                const uint32_t flags = (view[w] >> b & 1) | (reflection[w] >> b & 1) << 1;
                if (flags)
                    expected.push_back({&c, flags});
            }
        ASSERT_EQ(m_p.Results().Count(), expected.size()) << round;
        ASSERT_EQ(m_p.ResultFlags().Count(), expected.size());
        for (unsigned i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(m_p.Results()[i], expected[i].first) << round << " " << i;
            EXPECT_EQ(m_p.ResultFlags()[i], expected[i].second) << round << " " << i;
        }
    }
    m_p.Clear();
}
