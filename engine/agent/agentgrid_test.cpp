/*
 * Checks the agent grid from the rectangle arithmetic up to registrations that follow moving
 * agents. The first test calls the rectangle functions directly; the others create agents, let the
 * simulated clock or a flag change update their cells, then compare stored rectangles, event times
 * or query results. Expected values are worked out for 2048-unit cells, and in the tests that keep
 * the fixture's bounds for a grid from -1 to 6 on both axes.
 */
#include "engine/agent/agenttest.h"

namespace {

class AgtGrid : public AgtFixture {
protected:
    static AgentGrid& Grid() { return Ctx()->world[WORLD_ASYNC].grid; }
};

TEST_F(AgtGrid, CellRectangles) {
    const struct {
        const char* name;
        float x, y, r;
        AgentCellRect want;
    } cases[] = {
        {"(100, 100) radius 30", 100, 100, 30, {0, 0, 1, 1}},
        {"a left extent on 2048 starts one cell lower", 2078, 100, 30, {0, 0, 2, 1}},
        {"partly outside is clamped", -1000, 10500, 500, {-1, 4, 0, 6}},
        {"a radius of any size", 5000, 5000, 1e30f, {-1, -1, 6, 6}},
        {"a point far off the map", -1e9f, 1e9f, 10, {-1, 6, -1, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentGridCellRect(Grid(), {c.x, c.y}, c.r), c.want);
    }
    AgentCellRect r = {-5, 2, 30, 3};
    AgentGridClampRect(Grid(), &r);
    EXPECT_EQ(r, (AgentCellRect{-1, 2, 6, 3}));
    AgentCellRect bad = {3, 0, 2, 1};
    EXPECT_ASSERT(AgentGridClampRect(Grid(), &bad), "rect->x1 >= rect->x0");
}

TEST_F(AgtGrid, MovingAgentsScheduleTheirCrossings) {
    CAgent* a = Make(1, 1000, 1000);  // radius 28 + 20
    EXPECT_EQ(a->m_timeCellEvent, 0u) << "standing";
    a->MoveTo(Pt(9000, 1000), 0, -1);  // 100 units/s toward +x
    // The leading edge is at 1000 + 48 = 1048; the 1000 units left to 2048 take 10 s.
    EXPECT_EQ(a->m_timeCellEvent, 10000u);
    AgtRun(10000);
    EXPECT_EQ(a->m_cells[1], (AgentCellRect{0, 0, 2, 1}));
    // The edge now stands on 2048 and the rectangle ends at 4096: 2048 units at 100 units/s.
    EXPECT_EQ(a->m_timeCellEvent, 10000u + 20480u);
    // Far from any edge the crossing is at most 60 s ahead.
    a->SetMaxSpeed(1);
    EXPECT_EQ(a->m_timeCellEvent, 10000u + 60000u);
    // Moving along the grid's edge cannot leave it: no event.
    CAgent* b = Make(2, 11000, 1000);
    b->MoveTo(Pt(11020, 1000), 0, -1);
    EXPECT_EQ(b->m_cells[1].x1, 6);
    EXPECT_EQ(b->m_timeCellEvent, 0u);
}

TEST_F(AgtGrid, QueriesFindTheRegisteredIdsInOrder) {
    Make(70, 5000, 5000);
    Make(5, 5100, 5000);
    Make(2, 5000, 5100);
    Make(40, 9000, 9000);
    AgentFind(WORLD_ASYNC, 5)->SetFlags(AGENT_FLAG_INVISIBLE);
    CBitArray found;
    std::vector<int> ids[LINKS];
    for (unsigned link = 0; link < LINKS; ++link) {
        AgentGridQuery(Grid(), &found, link, AgentCellRect{2, 2, 3, 3});
        // Each search resumes just past the last id: after 5 it reads word 0 with bits 0 to 5
        // masked off.
        for (int id = found.FindSet(0, ~0u); id >= 0;
             id = found.FindSet(unsigned(id + 1) / 32, ~0u << ((id + 1) % 32)))
            ids[link].push_back(id);
    }
    EXPECT_EQ(ids[0], (std::vector<int>{2, 70})) << "the invisible agent is not seen";
    EXPECT_EQ(ids[1], (std::vector<int>{2, 5, 70}));
}

// Maps up to the terrain's 393,216 units keep their cells: byte-wide cells
// would wrap beyond about 260,000.
TEST_F(AgtGrid, LargeMapsKeepTheirCells) {
    AgentSetWorldBounds(0, 0, 393216, 300000);
    CAgent* a = Make(1, 392000, 299000);
    // In y the circle spans 298952 to 299048, across the cell border at 299008, hence two rows.
    EXPECT_EQ(a->m_cells[0], (AgentCellRect{191, 145, 192, 147}));
    CBitArray found;
    AgentGridQuery(Grid(), &found, 0, AgentCellRect{191, 145, 192, 146});
    EXPECT_TRUE(found.BitTest(1));
    a->MoveTo(Pt(1000, 1000), 0, -1);
    // The walk of about 491,600 units takes some 4,916 s at 100 units/s, so it ends within this
    // run.
    AgtRun(5000000);
    EXPECT_EQ(a->m_cells[0], (AgentCellRect{0, 0, 1, 1}));
}

// The grid's memory is bounded by the id limit: a cell's set is at most
// AGENT_ID_LIMIT / 8 bytes however many agents it holds.
TEST_F(AgtGrid, ACellSetIsBoundedByTheIdLimit) {
    AgentSetWorldBounds(0, 0, 16384, 16384);
    // Ids count down from the highest, so each occupied set must grow to its full size.
    uint32_t id = AGENT_ID_LIMIT - 1;
    for (float y = 1024; y < 16384; y += 4096)
        for (float x = 1024; x < 16384; x += 4096)
            CAgent::Create(WORLD_ASYNC, AgtParams(id--, x, y));
    unsigned occupied = 0;
    for (const CArray<CBitArray>& link : Grid().cells)
        for (const CBitArray& set : link) {
            EXPECT_TRUE(set.Count() == 0 || set.Count() * 4 == AGENT_ID_LIMIT / 8);
            occupied += set.Count() != 0;
        }
    // Four by four agents, each inside a single cell of its own, on both links.
    EXPECT_EQ(occupied, 2u * 16u);
}

}  // namespace
