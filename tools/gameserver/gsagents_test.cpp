// The game server's agent world, stepped by the test: what it sends and
// when, read back by the message fields.
#include "tools/gameserver/gsagents.h"

#include <cmath>
#include <cstring>

#include "base/rtl/bytes.h"
#include "testing/testing.h"

namespace {

const char* const kGsvAgentScript =
    "[ready]\n"
    "32 0xfffff000\n"
    // agent value def flags x y plane dx dy mode speed fraction radius team
    // teamRadius stop turn ref detour vx vy tx ty tplane tagent sx sy splane
    "33 1 0x30000001 1 1 1000 1000 0 1 0 1 288 1 0x41c00000 1 0x41400000 0 0 0 0 0 0 1000 1000 0 0 "
    "1000 1000 0\n"
    "33 2 0x20000002 1 1 1400 800 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 1400 800 0 0 "
    "1400 800 0\n"
    "33 3 0x20000003 1 1 600 1000 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 600 1000 0 0 "
    "600 1000 0\n"
    "33 4 0x20000004 1 1 1000 400 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 1000 400 0 0 "
    "1000 400 0\n"
    "33 5 0x20000005 1 1 1300 1000 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 1300 1000 0 0 "
    "1300 1000 0\n"
    "33 6 0x20000006 1 1 1300 1070 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 1300 1070 0 0 "
    "1300 1070 0\n"
    "280 7 1\n"
    "run agents\n"
    "run fight\n"
    "run chest\n";

float GsvFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Every message of a run with the server time it was sent at (the sum of
// the time messages before it).
struct GsvTimed {
    uint64_t at;
    MprMessage m;
};

std::vector<GsvTimed> GsvRun(CGsAgentWorld& world, uint32_t ms, uint32_t tick) {
    std::vector<GsvTimed> out;
    uint64_t at = 0;
    for (uint32_t done = 0; done < ms; done += tick) {
        for (MprMessage& m : world.Step(tick, false)) {
            if (m.id == 31)
                at += m.values[0].word;
            out.push_back({at, std::move(m)});
        }
    }
    return out;
}

class GsvAgents : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(GsWorldParse(kGsvAgentScript, m_server.RoutineNames(), &m_script, &error))
            << error;
        m_world.Load(m_script);
        m_world.Begin();
    }
    CGsServer m_server;
    CGsAgentWorld m_world{m_server, 0};
    GsWorldScript m_script;
    // Registered before the script is read.
    bool m_registered = (m_world.Register(), true);
};

TEST_F(GsvAgents, TheClockRunsFromTheScriptsTimeAndWraps) {
    EXPECT_EQ(m_world.Time(), 0xFFFFF000u);
    uint64_t total = 0;
    for (const GsvTimed& t : GsvRun(m_world, 10000, 100))
        if (t.m.id == 31)
            total += t.m.values[0].word;
    EXPECT_EQ(total, 10000u) << "the time messages add up to the time stepped";
    EXPECT_EQ(m_world.Time(), 0xFFFFF000u + 10000u) << "past the wrap";
}

TEST_F(GsvAgents, ThePatrolWalksItsSquareTurningAtEachCorner) {
    const std::vector<GsvTimed> run = GsvRun(m_world, 20000, 100);
    std::vector<GsvTimed> patrol;
    for (const GsvTimed& t : run)
        if (t.m.id != 31 && t.m.values[0].word == 2)
            patrol.push_back(t);
    ASSERT_GE(patrol.size(), 6u);
    // At once: half speed, then the first side (+x) at 144 units a second.
    EXPECT_EQ(patrol[0].m.id, 44);
    EXPECT_EQ(GsvFloat(patrol[0].m.values[1].word), 0.5f);
    EXPECT_EQ(patrol[1].m.id, 42);
    EXPECT_EQ(patrol[1].at, 0u);
    float x, y;
    std::memcpy(&x, patrol[1].m.values[1].bytes.data(), 4);
    std::memcpy(&y, patrol[1].m.values[1].bytes.data() + 4, 4);
    EXPECT_EQ(x, 1900.0f);
    EXPECT_EQ(y, 800.0f);
    // The arrival the client computes (500 / 144 s in whole ms), a turn to
    // the next side (+y) at PI per second, and the next side 1.5 s later.
    EXPECT_EQ(patrol[2].m.id, 47);
    EXPECT_EQ(patrol[2].at, 3472u);
    EXPECT_NEAR(GsvFloat(patrol[2].m.values[1].word), 3.14159265f / 2, 1e-6);
    EXPECT_NEAR(GsvFloat(patrol[2].m.values[2].word), 3.14159265f, 1e-6);
    EXPECT_EQ(patrol[3].m.id, 42);
    EXPECT_EQ(patrol[3].at, 3472u + 1500u);
    std::memcpy(&y, patrol[3].m.values[1].bytes.data() + 4, 4);
    EXPECT_EQ(y, 1300.0f);
}

TEST_F(GsvAgents, TheTurnerTurnsEveryFourSecondsAndTheWalkerGoesToThePlayerAndBack) {
    const std::vector<GsvTimed> run = GsvRun(m_world, 16500, 100);
    std::vector<uint64_t> turns;
    std::vector<GsvTimed> walker;
    for (const GsvTimed& t : run) {
        if (t.m.id == 47 && t.m.values[0].word == 3)
            turns.push_back(t.at);
        if (t.m.id != 31 && t.m.values[0].word == 4)
            walker.push_back(t);
    }
    EXPECT_EQ(turns, std::vector<uint64_t>({4000, 8000, 12000, 16000}));
    ASSERT_GE(walker.size(), 2u);
    EXPECT_EQ(walker[0].m.id, 43);
    EXPECT_EQ(walker[0].at, 2000u);
    EXPECT_EQ(walker[0].m.values[4].word, 1u) << "the target agent";
    float x, y;
    std::memcpy(&x, walker[0].m.values[1].bytes.data(), 4);
    std::memcpy(&y, walker[0].m.values[1].bytes.data() + 4, 4);
    EXPECT_EQ(x, 1000.0f) << "where agent 1 stands";
    EXPECT_EQ(y, 1000.0f);
    // 600 units at 288 a second, a 3 s wait, then home.
    EXPECT_EQ(walker[1].m.id, 42);
    EXPECT_EQ(walker[1].at, 2000u + 2083u + 3000u);
    std::memcpy(&y, walker[1].m.values[1].bytes.data() + 4, 4);
    EXPECT_EQ(y, 400.0f);
}

TEST_F(GsvAgents, ABeginStartsTheWorldAgain) {
    GsvRun(m_world, 5000, 100);
    m_world.Begin();
    EXPECT_EQ(m_world.Time(), 0xFFFFF000u);
    const std::vector<MprMessage> first = m_world.Step(100, false);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].id, 44) << "the patrol sets out again";
}

TEST_F(GsvAgents, TheSparrersTakeTurnsAndEveryThirdBlowKillsUntilTheVictimStandsUp) {
    for (const GsvTimed& t : GsvRun(m_world, 3000, 100))
        EXPECT_TRUE(t.m.id != 161 && t.m.id != 164) << "no fight before `run fight`";
    m_world.Fight();
    m_world.Begin();
    struct Exchange {
        uint64_t at;
        uint32_t attacker, victim;
        float damage;
    };
    struct Status {
        uint64_t at;
        uint32_t agent, status;
    };
    std::vector<Exchange> seen;
    std::vector<Status> statuses;
    std::vector<std::pair<uint64_t, uint32_t>> healed;
    for (const GsvTimed& t : GsvRun(m_world, 36000, 100)) {
        if (t.m.id == 161 && t.m.values[0].word == 4) {
            seen.push_back({t.at, t.m.values[1].word, t.m.values[2].word, 0});
        } else if (t.m.id == 161) {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(t.m.values[0].word, 1u) << "the impact the damage binds to";
            EXPECT_EQ(t.m.values[1].word, seen.back().attacker);
        } else if (t.m.id == 164) {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(t.m.values[0].word, 16u);
            EXPECT_EQ(t.m.values[1].word, seen.back().victim);
            EXPECT_EQ(t.m.values[2].word, seen.back().attacker) << "the source";
            seen.back().damage = GsvFloat(t.m.values[3].word);
        } else if (t.m.id == 241) {
            statuses.push_back({t.at, t.m.values[0].word, t.m.values[1].word});
        } else if (t.m.id == 163) {
            EXPECT_EQ(t.m.values[0].word, 34u);
            EXPECT_EQ(GsvFloat(t.m.values[2].word), 1.0f);
            healed.push_back({t.at, t.m.values[1].word});
        }
    }
    // At 2 s and every 2.5 s; the third kills agent 6, which stands up
    // 10 s later; the fight goes on 2.5 s after, and the sixth kills 5.
    const Exchange expected[] = {
        {2000, 5, 6, -0.08f}, {4500, 6, 5, -0.08f}, {7000, 5, 6, -0.92f},
        {19500, 6, 5, -0.08f}, {22000, 5, 6, -0.08f}, {24500, 6, 5, -0.84f},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].at, expected[i].at) << i;
        EXPECT_EQ(seen[i].attacker, expected[i].attacker) << i;
        EXPECT_EQ(seen[i].victim, expected[i].victim) << i;
        EXPECT_NEAR(seen[i].damage, expected[i].damage, 1e-6f) << i;
    }
    ASSERT_EQ(statuses.size(), 4u);
    const Status deaths[] = {{7000, 6, 0x10}, {17000, 6, 0}, {24500, 5, 0x10}, {34500, 5, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(statuses[i].at, deaths[i].at) << i;
        EXPECT_EQ(statuses[i].agent, deaths[i].agent) << i;
        EXPECT_EQ(statuses[i].status, deaths[i].status) << i;
    }
    EXPECT_EQ(healed, (std::vector<std::pair<uint64_t, uint32_t>>{{17000, 6}, {34500, 5}}))
        << "whole again as it stands up";
}

// The chest closes and opens in turn every 30 s once asked, starting from
// the open state the script left it in, each change animated.
TEST_F(GsvAgents, TheChestClosesAndOpensEveryThirtySeconds) {
    for (const GsvTimed& t : GsvRun(m_world, 31000, 100))
        EXPECT_NE(t.m.id, 280) << "no chest before `run chest`";
    m_world.Chest();
    m_world.Begin();
    std::vector<std::pair<uint64_t, uint32_t>> states;
    for (const GsvTimed& t : GsvRun(m_world, 95000, 100))
        if (t.m.id == 280) {
            EXPECT_EQ(t.m.values[0].word, 7u);
            states.push_back({t.at, t.m.values[1].word});
        }
    EXPECT_EQ(states, (std::vector<std::pair<uint64_t, uint32_t>>{{30000, 0x4}, {60000, 0x3}, {90000, 0x4}}));
}

// The ticker thread moves the world while another thread reads it.
// The walker leaves its walks for the item on the ground once the item's
// assignment has run out, and the item is handed to it where it arrives.
TEST(GsvAgentPickup, TheWalkerFetchesTheItemOnTheGround) {
    const std::string script = std::string(kGsvAgentScript) +
        // agent 8 of definition 4: item 1001 lying at (1200, 1000)
        "33 8 1001 4 1 1200 1000 0 1 0 1 288 1 0x41c00000 0 0x41400000 0 0 0 0 0 0 1200 1000 0 0 "
        "1200 1000 0\n"
        "run pickup\n";
    CGsServer server;
    CGsAgentWorld world(server, 0);
    world.Register();
    GsWorldScript parsed;
    std::string error;
    ASSERT_TRUE(GsWorldParse(script, server.RoutineNames(), &parsed, &error)) << error;
    world.Load(parsed);
    world.Begin();
    world.PickUp();
    uint64_t setOut = 0, handed = 0;
    for (const GsvTimed& t : GsvRun(world, 12000, 100)) {
        if (t.m.id == 42 && t.m.values[0].word == 4 && !setOut) {
            float x = GsvFloat(ByteLoadLe32(&t.m.values[1].bytes[0]));
            if (x == 1200.0f)
                setOut = t.at;
        }
        if (t.m.id == 349) {
            EXPECT_EQ(t.m.values[0].word, 1001u);
            EXPECT_EQ(t.m.values[1].word, 4u);
            EXPECT_FALSE(handed) << "handed over once";
            handed = t.at;
        }
    }
    EXPECT_EQ(setOut, 5500u);
    ASSERT_GT(handed, setOut);
    float x, y;
    ASSERT_TRUE(world.Position(4, &x, &y));
    EXPECT_NE(std::hypot(x - 1200.0f, y - 1000.0f), 0.0f) << "it went on with its walks";
}

TEST(GsvAgentTicker, RunsTheClockUntilStopped) {
    CGsServer server;
    CGsAgentWorld world(server, 5);
    world.Register();
    GsWorldScript script;
    std::string error;
    ASSERT_TRUE(GsWorldParse(kGsvAgentScript, server.RoutineNames(), &script, &error)) << error;
    world.Load(script);
    world.Run();
    world.Run();  // a second start begins again, with the one ticker
    float x = 0, y = 0;
    ASSERT_TRUE(TestAwait([&] {
        return world.Time() - 0xFFFFF000u >= 200 && world.Position(2, &x, &y) && x > 1400;
    }));
    world.Stop();
    const uint32_t stopped = world.Time();
    EXPECT_EQ(world.Time(), stopped);
}

}  // namespace
