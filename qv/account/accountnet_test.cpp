// The account client against the local game server on loopback: the world
// script's account lines as the data set writes them.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bitarray.h"
#include "qv/account/accountcli.h"
#include "qv/account/accountctx.h"
#include "qv/account/accounttest.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "tools/gameserver/gsworld.h"

namespace {

class AccountNet : public GcGame {
protected:
    void TearDown() override {
        if (g_clientProp)
            Client([] { AccountCliTestReset(); });
        GcGame::TearDown();
    }
    // The data set's world script, its account lines alone, in their
    // sections.
    void PlayAccountLines() {
        std::istringstream in(TestDataSetText("world_text()"));
        std::string script, line;
        while (std::getline(in, line)) {
            // atoi gives 0 for a line that does not start with a number, so such a line falls
            // outside 16 to 30 and is dropped unless it is one of the two section headings.
            const int id = std::atoi(line.c_str());
            if (line.rfind("[keyed]", 0) == 0 || line.rfind("[ready]", 0) == 0 || (id >= 16 && id <= 30))
                script += line + "\n";
            else if (line.rfind("[on", 0) == 0)
                break;
        }
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(script, m_game.RoutineNames(), &world, &error)) << error;
        // The counts pin the filtered script: a data set that gains or loses an entry in these
        // sections fails here, not later as a missing unlock.
        ASSERT_EQ(world.keyed.size(), 1u) << script;
        ASSERT_EQ(world.ready.size(), 6u) << script;
        m_game.SetWorld(world);
        Start();
        ConnectReady();
        Client([] { MissionMsgSend143(); });
        // The skills come last.
        ASSERT_TRUE(Await([&] {
            // A non-zero skill count therefore means the flags and the PvP unlocks were handled
            // before it.
            return AsClientValue<uint32_t>([] { return AccountCliGetSkillUnlocks(nullptr).Count(); }) != 0;
        }));
    }
    static std::vector<uint32_t> Words(const CBitArray& bits) {
        return std::vector<uint32_t>(bits.Ptr(), bits.Ptr() + bits.Count());
    }
};

}  // namespace

TEST_F(AccountNet, TheWorldsAccountHasItsFlagsCommittedUnlocksAndSkills) {
    // An ASSERT in a helper leaves just the helper, so this wrapper is what stops the test when
    // the script fails to parse or the wait runs out.
    ASSERT_NO_FATAL_FAILURE(PlayAccountLines());
    Client([] {
        EXPECT_TRUE(AccountCliPvpUnlocksCommitted());
        // Bits 2, 5 and 11 in one word: 4 + 32 + 2048 = 0x824.
        EXPECT_EQ(Words(AccountCliGetPvpUnlocks(nullptr)), (std::vector<uint32_t>{1u << 2 | 1u << 5 | 1u << 11}));
        const AccountPvpList& pvp = AccountCliCtx().pvp;
        ASSERT_EQ(pvp.entries.size(), 3u);
        for (const AccountPvpEntry& e : pvp.entries) {
            ASSERT_EQ(e.count, 1u);
            EXPECT_EQ(pvp.pool[e.first], 0xC0000000u) << e.unlock;
        }
        EXPECT_EQ(pvp.entries[2].unlock, 11u);
        // Two 32-bit words: 0x5 sets flags 0 and 2, and the top bit of the second word is flag 32
        // + 31 = 63.
        EXPECT_EQ(Words(AccountCliCtx().flags), (std::vector<uint32_t>{0x5, 0x80000000}));
        // The player's skills 1 to 7.
        EXPECT_EQ(Words(AccountCliGetSkillUnlocks(nullptr)), (std::vector<uint32_t>{0xFE}));
    });
}
