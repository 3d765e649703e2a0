// The party's commands against the local game server: what each sends as
// the server's own message table reads it, and what the gates refuse (with
// nothing sent) as the windows hear it.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/rtl/handle.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/const/constmission.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"

namespace {

// A refusal as the windows hear it: UI 279 {code, text} or UI 312 {code,
// detail, text}, the text by its first text id.
struct PartyCmdRefusal {
    // The tests write the window message as its plain number, 279, 312 or 300, so the expected
    // rows don't move along with the constants in the party headers.
    uint32_t msg;
    std::vector<uint32_t> words;
    bool operator==(const PartyCmdRefusal&) const = default;
};
// Lets a failed comparison print readable contents: a not-leading refusal comes out as {279: 55
// 2610}.
std::ostream& operator<<(std::ostream& os, const PartyCmdRefusal& r) {
    os << "{" << r.msg << ":";
    for (uint32_t w : r.words)
        os << " " << w;
    return os << "}";
}
// Filled by PartyCmdListener and shared by the tests of this fixture. It also takes roster
// broadcasts (300), so an entry is not necessarily a refusal.
std::vector<PartyCmdRefusal> g_partyCmdRefusals;

// Reads the first number of a coded text, most significant digit first: a character's low 15 bits
// less WORD_VALUE_BASE are one digit, and WORD_BIT_MORE says that another follows. Digits 1 and 5
// give WORD_VALUE_RADIX + 5. A null or empty text, or one that ends while a digit is still due,
// gives 0.
uint32_t PartyCmdTextId(const char16_t* coded) {
    uint32_t value = 0;
    for (; coded && *coded; ++coded) {
        value = value * WORD_VALUE_RADIX + ((*coded & 0x7FFF) - WORD_VALUE_BASE);
        if (!(*coded & WORD_BIT_MORE))
            return value;
    }
    return 0;
}

// Flattens a message to the words the tests compare, in the order code, detail, text id. A roster
// is reduced to its id count, and messages other than these three leave no entry.
int PartyCmdListener(const FrameMsgHdr* hdr, void* msg, void*) {
    if (hdr->msgId == UI_MSG_PARTY_REFUSED) {
        const auto* c = static_cast<const PartyUiCode*>(msg);
        g_partyCmdRefusals.push_back({279, {c->code, PartyCmdTextId(c->text)}});
    } else if (hdr->msgId == UI_MSG_PARTY_RESULT) {
        const auto* r = static_cast<const PartyUiResult*>(msg);
        g_partyCmdRefusals.push_back({312, {r->code, r->detail, PartyCmdTextId(r->text)}});
    } else if (hdr->msgId == UI_MSG_PARTY_ROSTER) {
        g_partyCmdRefusals.push_back({300, {static_cast<const PartyRoster*>(msg)->idCount}});
    }
    return 1;
}

class PartyCmd : public GcGame {
protected:
    void SetUp() override {
        // The listening frame is registered before Start and ConnectReady, so that it is in place
        // for whatever the connection sets off. The fake graphics go in before the device is
        // created, and the device exists before the frames that are initialized with it.
        GcGame::SetUp();
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        const uint32_t frame = FrameCreate(0, 0, 1, PartyCmdListener, nullptr);
        for (uint32_t id : {UI_MSG_PARTY_REFUSED, UI_MSG_PARTY_RESULT, UI_MSG_PARTY_ROSTER})
            FrameRegisterMsg(frame, id);
        // The list is global and outlives a fixture, so entries of the previous test are dropped
        // here.
        g_partyCmdRefusals.clear();
        Start();
        ConnectReady();
    }
    void TearDown() override {
        // The party state is reset while the game fixture is still up to run client code. The
        // frames are then reset before the device they were initialized with is closed.
        Client([] { PartyCliReset(); });
        GcGame::TearDown();
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    // The messages the server got up to the first of that id.
    std::vector<MprMessage> TakeThrough(uint16_t last) {
        // A failed wait doesn't end the test here: whatever did arrive is still returned, and the
        // caller's own checks run on it.
        EXPECT_TRUE(Await([&] {
            const std::vector<MprMessage>& got = Received();
            return std::any_of(got.begin(), got.end(), [&](const MprMessage& m) { return m.id == last; });
        })) << "awaiting " << last;
        std::vector<MprMessage> out;
        // Takes all that has been received, not just the part up to the awaited id, and leaves the
        // list empty for the next wait. Callers therefore make the awaited message the last one
        // they send.
        out.swap(m_received);
        return out;
    }

    HGrDevice m_device = nullptr;
};

// Clears the three request groups as their ending messages do.
void PartyCmdEndRequests() {
    // Run between commands: a group flag left set by one row would make the later gated rows
    // refuse with the in-flight code.
    PartyTestSend(445, {80});
    PartyTestSend(475, {80});
    PartyTestSend(488, {80});
}

}  // namespace

// Runs the rows in order on one party whose state carries over, then compares the server's
// messages with them by index. Start must come first, since its gate refuses a party that is
// already waiting. The 446 in the stop row brings the waiting state, which the battle row (171)
// still relies on.
TEST_F(PartyCmd, EverySentMessageCarriesItsFieldsAsTheServerReadsThem) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Row {
        std::function<void()> call;
        uint16_t id;
        std::vector<uint32_t> words;  // the numeric fields in order
        std::u16string text;          // the message's text field, if any
    };
    // Some rows pin a conversion: a 26-letter name is cut to 19 characters, region -3 and language
    // -1 go as 0xFD and 0xFF, and a mission equal to MISSIONS falls back to 172 with the last
    // argument, so 5 and 6 send just 6.
    const std::vector<Row> rows = {
        {[] { PartyCliRequestStart(); }, 159, {}, u""},
        {[] { PartyTestSend(446, {}); PartyCliRequestStop(); }, 160, {}, u""},
        {[] { PartyCliRequestRoster(); }, 161, {}, u""},
        {[] { PartyCliSetFlag4(1); }, 162, {1}, u""},
        {[] { PartyCliAnswerInvite(7); }, 163, {7}, u""},
        {[] { PartyCliCancelInvite(8); }, 164, {8}, u""},
        {[] { PartyCliAnswerInviteAlt(7); }, 165, {7}, u""},
        {[] { PartyCliInviteAgent(0x1234); }, 166, {0x1234}, u""},
        {[] { PartyCliInvitePlayer(42); }, 167, {42}, u""},
        {[] { PartyCliInviteByName(u"Abcdefghijklmnopqrstuvwxyz"); }, 168, {}, u"Abcdefghijklmnopqrs"},
        {[] { PartyCliLeave(); }, 169, {}, u""},
        {[] { PartyCliRequestGroup1(); }, 170, {}, u""},
        {[] { PartyCliJoinBattle(4, u"for the guide"); }, 171, {4}, u"for the guide"},
        {[] { PartyCliRequestMission(3); }, 172, {3}, u""},
        {[] { PartyCliRequestMissionEx(12, 0x10000, 2); }, 173, {12, 0x10000, 2}, u""},
        {[] { PartyCliRequestMissionEx(MISSIONS, 5, 6); }, 172, {6}, u""},
        {[] { PartyTestSend(477, {}); PartyCliRequestRedirect(); }, 174, {}, u""},
        {[] { PartyCliKickAgent(0x55); }, 175, {0x55}, u""},
        {[] { PartyCliKickPlayer(11); }, 176, {11}, u""},
        {[] { PartyCliSearchAdvertise(3, u"Looking for two more of us here!!", 5); }, 177, {3, 5},
         u"Looking for two more of us here"},
        {[] { PartyCliSearchAdvertise(1, u"x", 6); }, 177, {1, 0}, u"x"},
        {[] { PartyCliSearchRequest(); }, 178, {}, u""},
        {[] { PartyCliSearchAsk(5); }, 179, {5}, u""},
        {[] { PartyCliSearchWithdraw(5); }, 180, {5}, u""},
        {[] { PartyCliSearchSetOption(2); }, 181, {2}, u""},
        {[] { PartyCliSendOption(9); }, 182, {9}, u""},
        {[&key] { PartyCliTravelByKey(key, 1); }, 183, {1}, u""},
        {[] { PartyCliTravelToMission(12, -3, 2, -1, 1); }, 184, {12, 0xFD, 2, 0xFF, 1}, u""},
        {[] { PartyCliTravelDefault(0); }, 185, {0}, u""},
    };
    Client([&] {
        PartyCliReset();
        // Party 3 is the player's, led, with two players; 7 invited it and
        // it invited 8; one battle; one advertised party, the own one.
        PartyTestMakeOwnParty(3, {10, 11});
        // The invitation lists hold pointers to parties, so 7 and 8 are set up before 458 and 457
        // list them. InviteListed asserts that the party is listed, which rows 163 to 165 depend
        // on.
        for (uint32_t party : {7u, 8u}) {
            PartyTestSend(471, {party});
            PartyTestSend(472, {party});
        }
        PartyTestSend(458, {7});
        PartyTestSend(457, {8});
        PartyTestSend(PartyTestRec(440).U(4).U(2).S(u"Arena", 32).U(0).U(0).U(0));
        PartyTestSend(PartyTestRec(482).U(5));
        PartyTestSend(483, {5});
        // Drops what the setup itself broadcast, which would otherwise count as a refusal of the
        // first row.
        g_partyCmdRefusals.clear();
        for (const Row& row : rows) {
            row.call();
            EXPECT_TRUE(g_partyCmdRefusals.empty()) << "refused: " << row.id;
            PartyCmdEndRequests();
            // The ending messages may be heard too, so the list is emptied again before the next
            // row.
            g_partyCmdRefusals.clear();
        }
    });
    const std::vector<MprMessage> got = TakeThrough(185);
    // Fatal on purpose, as the loop below indexes both lists together: a lost or additional
    // message would shift all later comparisons.
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "message " << rows[i].id);
        EXPECT_EQ(got[i].id, rows[i].id);
        std::vector<uint32_t> words;
        std::u16string text;
        // Sorts a value by what it holds: text first, then a plain word if there are no bytes,
        // else the 16-byte key. An empty text would be counted as a word, so rows that carry text
        // use a non-empty one.
        for (const MprValue& v : got[i].values) {
            if (!v.text.empty())
                text = v.text;
            else if (v.bytes.empty())
                words.push_back(v.word);
            else
                EXPECT_EQ(v.bytes, std::vector<uint8_t>(key, key + 16));
        }
        EXPECT_EQ(words, rows[i].words);
        EXPECT_EQ(text, rows[i].text);
    }
}

// The gates: what each refuses with, as the windows hear it; nothing of it
// reaches the server.
TEST_F(PartyCmd, GatesRefuseWithTheirCodeAndTextAndSendNothing) {
    // Bits that combine to the state a row starts from. With neither LEAD nor MEMBER there is no
    // own party, and ALONE then has no effect.
    enum Setup : uint32_t {
        LEAD = 1, MEMBER = 2, WAITING = 4, GROUP0 = 8, GROUP1 = 16, MATCH = 32, BATTLE = 64, ALONE = 128,
    };
    struct Row {
        const char* what;
        uint32_t setup;
        std::function<void()> call;
        // Empty where the command drops the request silently instead of telling the windows.
        std::vector<PartyCmdRefusal> heard;
    };
    // Code 55 is not leading, 42 not now and 2 in flight; the 8 in a 312 is the request detail.
    // Where several gates fail, the rows show which wins: a second group 1 request gives 42 rather
    // than 2, because that command has a single refusal code. For tournament 99 no visible battle
    // is found, so battle 0 is tried and refused with 42.
    const std::vector<Row> rows = {
        {"start, not leading", MEMBER, [] { PartyCliRequestStart(); }, {{279, {55, 2610}}}},
        {"start, group 0 in flight", LEAD | GROUP0, [] { PartyCliRequestStart(); }, {{279, {2, 2599}}}},
        {"start, waiting", LEAD | WAITING, [] { PartyCliRequestStart(); }, {{279, {42, 2599}}}},
        {"stop, not waiting", LEAD, [] { PartyCliRequestStop(); }, {{279, {42, 2599}}}},
        {"battle 0", LEAD | WAITING, [] { PartyCliJoinBattle(0, u""); }, {{312, {42, 8, 2599}}}},
        {"battle, not waiting", LEAD | BATTLE, [] { PartyCliJoinBattle(4, u""); }, {{312, {42, 8, 2599}}}},
        {"battle, in a match", LEAD | WAITING | BATTLE | MATCH, [] { PartyCliJoinBattle(4, u""); },
         {{312, {42, 8, 2599}}}},
        {"battle, not leading", MEMBER | WAITING | BATTLE, [] { PartyCliJoinBattle(4, u""); },
         {{312, {55, 8, 2610}}}},
        {"battle, group 1 in flight", LEAD | WAITING | BATTLE | GROUP1, [] { PartyCliJoinBattle(4, u""); },
         {{312, {2, 8, 2599}}}},
        {"battle of an unknown tournament", LEAD | WAITING | BATTLE, [] { PartyCliJoinBattleByTournament(99); },
         {{312, {42, 8, 2599}}}},
        {"mission, in a match", LEAD | MATCH, [] { PartyCliRequestMission(1); }, {{312, {42, 8, 2599}}}},
        {"mission, not leading", MEMBER, [] { PartyCliRequestMissionEx(12, 0, 0); }, {{312, {55, 8, 2610}}}},
        {"mission, group 0 in flight", LEAD | GROUP0, [] { PartyCliRequestMission(1); }, {{312, {2, 8, 2599}}}},
        {"group 1 twice", LEAD | GROUP1, [] { PartyCliRequestGroup1(); }, {{279, {42, 2599}}}},
        {"group 1 without a party", 0, [] { PartyCliRequestGroup1(); }, {{279, {42, 2599}}}},
        {"leave alone", LEAD | ALONE, [] { PartyCliLeave(); }, {}},
        {"leave without a party", 0, [] { PartyCliLeave(); }, {}},
        {"invite, not leading", MEMBER, [] { PartyCliInvitePlayer(12); }, {}},
        {"invite without a party", 0, [] { PartyCliInviteByName(u"Someone"); }, {}},
        {"kick, not leading", MEMBER, [] { PartyCliKickPlayer(11); }, {}},
        {"option without a party", 0, [] { PartyCliSendOption(1); }, {}},
        {"redirect, not marked", LEAD, [] { PartyCliRequestRedirect(); }, {}},
        {"search ask, no record", LEAD, [] { PartyCliSearchAsk(5); }, {}},
        {"search option, not advertising", LEAD, [] { PartyCliSearchSetOption(1); }, {}},
        {"search advertise, not leading", MEMBER, [] { PartyCliSearchAdvertise(1, u"x", 0); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_partyCmdRefusals.clear();
        uint32_t flags = 0;
        Client([&] {
            PartyCliReset();
            if (row.setup & (LEAD | MEMBER)) {
                // One player and no others totals 1, below the 2 that PartyCliLeave needs before
                // it sends.
                if (row.setup & ALONE)
                    PartyTestMakeOwnParty(3, {10}, true);
                else
                    PartyTestMakeOwnParty(3, {10, 11}, row.setup & LEAD);
            }
            if (row.setup & WAITING)
                PartyTestSend(446, {});
            if (row.setup & BATTLE)
                PartyTestSend(PartyTestRec(440).U(4).U(2).S(u"Arena", 32).U(0).U(0).U(99));
            if (row.setup & MATCH)
                PartyTestSend(478, {3, 0});
            // The flag is set by a real request, so it has to pass StartGate: stop if the party
            // waits, else start. It comes before group 1, since StartGate refuses while any group
            // is in flight. A row with both GROUP0 and WAITING would send 160, which the check on
            // received ids below doesn't admit.
            if (row.setup & GROUP0) {
                if (row.setup & WAITING)
                    PartyCliRequestStop();
                else
                    PartyCliRequestStart();
            }
            if (row.setup & GROUP1)
                PartyCliRequestGroup1();
            g_partyCmdRefusals.clear();
            row.call();
            // Read inside the client call, straight after the command, so that the group check
            // below sees the state the refusal left.
            flags = PartyTestFlags();
            PartyCliTravelDefault(7);  // the marker that ends what was sent
        });
        const std::vector<MprMessage> got = TakeThrough(185);
        for (const MprMessage& m : got)
            EXPECT_TRUE(m.id == 185 || m.id == 159 || m.id == 170) << m.id << " went";  // the setup's own requests
        EXPECT_EQ(g_partyCmdRefusals, row.heard);
        // Applies to the refusals of RefuseGroup2, which clears group 2 alone; a group 0 or 1
        // request that caused the refusal stays in flight.
        if (!row.heard.empty() && row.heard[0].msg == 312)
            EXPECT_FALSE(flags & PARTY_FLAG_GROUP2) << "a refusal ends the group";
    }
}

// Once 476 has delivered the roster, a request is answered from the client's copy by a broadcast,
// and 161 is not sent.
TEST_F(PartyCmd, TheRosterIsAnsweredAtOnceOnceItCame) {
    Client([] {
        PartyCliReset();
        PartyTestSend(PartyTestRec(476).U(2).U(0x00090008).U(0));
        PartyCliRequestRoster();
        PartyCliTravelDefault(7);
    });
    const std::vector<MprMessage> got = TakeThrough(185);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 185) << "no roster request went";
    // The first entry comes from the arrival of 476, the second from the request, so the answer is
    // checked at index 1.
    ASSERT_EQ(g_partyCmdRefusals.size(), 2u);
    EXPECT_EQ(g_partyCmdRefusals[1], (PartyCmdRefusal{300, {2}}));
}
