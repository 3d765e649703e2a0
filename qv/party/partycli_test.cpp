// The party client: parties built and changed by the server's messages, the
// reads the windows and views use, the UI messages they hear (from a
// listening frame) and hostile data, logged and dropped.
#include "qv/party/partycli.h"

#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missiontest.h"
#include "qv/party/partytest.h"
#include "qv/ui/uitest.h"

namespace {

// One UI message as the listening frame saw it, with its payload flattened to plain words. The
// defaulted comparison is what lets a test check a whole run of messages, in order and with
// nothing extra, by comparing two vectors.
struct PartyNote {
    uint32_t msg;  // n of 0x10000000 + n
    std::vector<uint32_t> words;
    bool operator==(const PartyNote&) const = default;
};
// Googletest picks this up when it prints a failed comparison, so a mismatch shows as {304: 0 9}
// and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const PartyNote& n) {
    os << "{" << n.msg << ":";
    for (uint32_t w : n.words)
        os << " " << w;
    return os << "}";
}
// Kept at file level because the frame procedure is static and has no fixture to write to.
// PartyNoteProc appends, Take empties it and SetUp clears it between tests.
std::vector<PartyNote> g_partyNotes;

// Drives the party client with server messages and watches it from two sides: the UI messages that
// reach a listening frame, and the log lines where a message is refused.
class PartyCli : public UiFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // Hands over the notes since the last call and leaves the list empty. Notes that a test does
    // not take stay in front of the next ones, so set-up steps are followed by a bare Take() to
    // discard what they sent.
    static std::vector<PartyNote> Take() {
        std::vector<PartyNote> out;
        out.swap(g_partyNotes);
        return out;
    }
    // Widens the text one character at a time, which is right for ASCII only; the expected log
    // lines must keep to that.
    bool Logged(const char* text) {
        const std::string ascii(text);
        return TestLogHas(TestLogRead(m_log), 2, std::u16string(ascii.begin(), ascii.end()).c_str());
    }
    // Reduces a coded string to its text id, so notes compare as numbers. A null text becomes 0
    // and is not decoded.
    static uint32_t TextIdOf(const char16_t* coded) { return coded ? CodedTextId(coded) : 0; }
    static int PartyNoteProc(const FrameMsgHdr* hdr, void* msg, void* out);

    LogQueueNode* m_log = nullptr;
};

// Turns each message into a note while it is being delivered. The payload belongs to the client
// for the broadcast only, so the words are copied out here and no pointer is kept.
int PartyCli::PartyNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t n = hdr->msgId - 0x10000000;
    // The subtraction is unsigned: an id below 0x10000000 wraps to a huge n (5 becomes 0xF0000005)
    // and so falls to the default procedure with the other messages this frame does not record.
    if ((n < 274 || n > 316) && n != 168)
        return FrameDefProc(hdr, msg, out);
    PartyNote note{n, {}};
    const auto* w = static_cast<const uint32_t*>(msg);
    switch (n) {
    case 168:
        note.words = {TextIdOf(static_cast<const MissionUiServerText*>(msg)->text)};
        break;
    case 276: case 288: case 297: case 301:
        break;
    // These share one payload shape. For 316 the first word is the notice index, for the others a
    // result code.
    case 277: case 279: case 298: case 316: {
        auto* p = static_cast<const PartyUiCode*>(msg);
        note.words = {p->code, TextIdOf(p->text)};
        break;
    }
    case 312: {
        auto* p = static_cast<const PartyUiResult*>(msg);
        note.words = {p->code, p->detail, TextIdOf(p->text)};
        break;
    }
    // The record types differ, but each begins with its 32-bit id, and for 313 the record is the
    // stored agent id itself. Reading the first word therefore gives the player or the agent; a
    // field put in front of the id would break these notes.
    case 281: case 284: case 289: case 290: case 291: case 292: case 293: case 295: case 313: {
        auto* p = static_cast<const PartyUiRecord*>(msg);
        note.words = {p->party, *static_cast<const uint32_t*>(p->record)};
        break;
    }
    case 299: {
        auto* p = static_cast<const PartyUiText*>(msg);
        note.words = {TextIdOf(p->text), p->flag, p->number};
        break;
    }
    // Only the two counts are noted; the id and triple arrays are not compared by any test here.
    case 300: {
        auto* p = static_cast<const PartyRoster*>(msg);
        note.words = {p->idCount, p->tripleCount};
        break;
    }
    // 275 carries three words and 285 four: party, agent, the owner the server sent and the owner
    // of the removed hero.
    case 275: case 285:
        note.words.assign(w, w + (n == 275 ? 3 : 4));
        break;
    case 305: case 308: {
        auto* p = static_cast<const PartyUiSearch*>(msg);
        note.words = {p->record->searchId, p->mask};
        break;
    }
    case 309: case 311:
        note.words.assign(w, w + 2);
        break;
    case 274: case 282: case 294: case 303: case 304: case 314:
        note.words.assign(w, w + 2);
        break;
    // Takes one word from the payload, so a message without payload must not get here; those have
    // their own case above that notes no words. A new message with a longer payload needs a case
    // too, or its further words go unchecked.
    default:
        note.words = {w[0]};
    }
    // Recorded first, then passed on, so listening does not replace the frame's default handling.
    g_partyNotes.push_back(note);
    return FrameDefProc(hdr, msg, out);
}

// The client is reset and the notes are cleared before the listener exists, so the first Take of a
// test holds only what the test itself caused.
void PartyCli::SetUp() {
        UiFixture::SetUp();
        PartyCliReset();
        g_partyNotes.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, PartyNoteProc, nullptr);
        // Registers all 43 ids of the range, including 315, which has no name in the UI enum. A
        // message nobody expected then shows up as an extra note and fails the exact comparisons.
        for (uint32_t n = 274; n <= 316; ++n)
            FrameRegisterMsg(listener, 0x10000000 + n);
        FrameRegisterMsg(listener, UI_MSG_MISSION_SERVER_TEXT);
        m_log = LogQueueOpen(0);
}
// Resets the client so that no party, invitation or battle reaches the next test. The own search
// id outlasts a reset, so a test that depends on it has to send its own 483.
void PartyCli::TearDown() {
        LogQueueClose(m_log);
        PartyCliReset();
        UiFixture::TearDown();
}

using Notes = std::vector<PartyNote>;

}  // namespace

// Asks both for party 0, with no own party to stand for, and for ids that name nothing. Ready is
// the one read here that answers true.
TEST_F(PartyCli, WithoutPartiesEveryReadGivesNothing) {
    EXPECT_EQ(PartyCliGetPlayerPartyId(), 0u);
    EXPECT_EQ(PartyCliGetPlayerCount(0), 0u);
    EXPECT_EQ(PartyCliGetPlayer(0, 0), nullptr);
    EXPECT_EQ(PartyCliGetHero(7, 0), nullptr);
    EXPECT_EQ(PartyCliGetMember(0, 0), nullptr);
    EXPECT_EQ(PartyCliFindMemberByPlayer(0, 1), nullptr);
    EXPECT_EQ(PartyCliGetValuePlayer(0), nullptr);
    EXPECT_FALSE(PartyCliFindPlayer(0, 1, nullptr));
    EXPECT_TRUE(PartyCliIsPlayerReady(3, 1)) << "a party that does not exist";
    EXPECT_EQ(PartyCliGetBattle(300), nullptr);
    PartyCliSetPlayerValue(1, 5);
    EXPECT_EQ(Take(), Notes{}) << "no own party: nothing happens";
}

TEST_F(PartyCli, TheServerBuildsAPartySilentlyAndTheOwnPartyIsReportedAsZero) {
    // 471 opens the build, the adds that follow fill the record under construction, and 472 stores
    // it. Until then a lookup by id does not find the party, which is why the count below is still
    // 0.
    PartyTestSend(471, {4});
    PartyTestSend(464, {4, 1, 0xFF});
    PartyTestSend(464, {4, 2, 0});
    PartyTestSend(455, {4, 1, 70, 5, 6});
    PartyTestSend(PartyTestRec(452, {4, 80}).S(u"Aide", 20).U(1).U(2));
    EXPECT_EQ(Take(), Notes{}) << "adds during a build";
    EXPECT_EQ(PartyCliGetPlayerCount(4), 0u) << "not stored before 472";
    PartyTestSend(472, {4});
    EXPECT_EQ(Take(), Notes{});
    ASSERT_EQ(PartyCliGetPlayerCount(4), 2u);
    EXPECT_EQ(PartyCliGetPlayer(4, 0)->state, 3u) << "state takes flag bits 0 and 1";
    EXPECT_EQ(std::u16string(PartyCliGetHenchman(4, 0)->name), u"Aide");
    const PartyHero* hero = nullptr;
    ASSERT_TRUE(PartyCliFindHero(4, 70, &hero));
    EXPECT_EQ(hero->valueA, 5u);
    EXPECT_EQ(hero->valueB, 6u);

    // 274 is the exception to naming the own party 0: it passes on the id as received, here 4. The
    // 288 follows because the message also makes the player leader.
    PartyTestSend(439, {4, 1});
    EXPECT_EQ(Take(), (Notes{{274, {4, 1}}, {288, {}}}));
    EXPECT_EQ(PartyCliGetPlayerPartyId(), 4u);
    EXPECT_TRUE(PartyCliIsLeader());
    EXPECT_EQ(PartyCliGetPlayerCount(0), 2u);

    // Changes of the own party name it 0; another party keeps its id.
    PartyTestSend(466, {4, 2});
    // Sets the ready bit of player 2, heard as 295, after 466 set its bit 2, heard as 293.
    PartyTestSend(470, {4, 2, 1});
    PartyTestSend(479, {4, 9});
    PartyTestSend(464, {5, 3, 0});  // no party 5: logged, dropped
    PartyTestSend(471, {5});
    PartyTestSend(472, {5});
    PartyTestSend(464, {5, 3, 0});
    PartyTestSend(469, {4, 1});
    EXPECT_EQ(Take(), (Notes{{293, {0, 2}}, {295, {0, 2}}, {304, {0, 9}}, {289, {5, 3}}, {294, {0, 1}}}));
    EXPECT_TRUE(PartyCliIsPlayerReady(0, 2));
    // Player 1 has left, so player 2 now sits at index 0. Its state began at 0; 466 added bit 2
    // (4) and 470 bit 1 (2), which makes 6.
    EXPECT_EQ(PartyCliGetPlayer(0, 0)->state, 6u);
    EXPECT_EQ(PartyCliGetPartyValue(0), 9u);
    EXPECT_TRUE(Logged("Party: player 3 joins party 5, which does not exist (party)"));
}

// A second build of a known party replaces its players but not the record. Players 1 and 2 give
// way to player 3, while agent 90, which came from outside the build, stays and moves in the
// member list from position 2 to 1.
TEST_F(PartyCli, RebuildingAPartyKeepsItsRecordAndFurtherAgents) {
    PartyTestMakeOwnParty(2, {1, 2});
    PartyCliAddAgent(2, 90);
    // Keeps the address of the stored agent id; finding the same address after the rebuild shows
    // that the agent array was neither copied nor refilled.
    const uint32_t* agent = PartyCliGetAgent(2, 0);
    ASSERT_NE(agent, nullptr);
    Take();
    PartyTestSend(471, {2});
    PartyTestSend(464, {2, 3, 0});
    PartyTestSend(472, {2});
    EXPECT_EQ(PartyCliGetAgent(0, 0), agent) << "the same record";
    ASSERT_EQ(PartyCliGetPlayerCount(0), 1u);
    EXPECT_EQ(PartyCliGetPlayer(0, 0)->player, 3u);
    EXPECT_EQ(PartyCliFindMemberByAgent(0, 90)->position, 1u) << "the member list was rebuilt";
}

TEST_F(PartyCli, TheMemberListPutsEachPlayersHeroesAfterItThenHenchmenAndAgents) {
    PartyTestMakeOwnParty(1, {7, 3});
    Take();
    // The heroes arrive in the opposite order to their owners: first 50 for player 3, then 40 for
    // player 7. The notes follow the arrival, the member list follows the order of the players.
    PartyTestSend(455, {1, 3, 50, 0, 0});
    PartyTestSend(455, {1, 7, 40, 0, 0});
    PartyTestSend(PartyTestRec(452, {1, 60}).S(u"", 20).U(0).U(0));
    PartyCliAddAgent(1, 20);
    const Notes expect = {{284, {0, 50}}, {284, {0, 40}}, {281, {0, 60}}, {313, {0, 20}}};
    EXPECT_EQ(Take(), expect);
    const std::vector<std::pair<uint32_t, uint32_t>> members = {
        {PARTY_MEMBER_PLAYER, 7}, {PARTY_MEMBER_AGENT, 40}, {PARTY_MEMBER_PLAYER, 3},
        {PARTY_MEMBER_AGENT, 50}, {PARTY_MEMBER_AGENT, 60}, {PARTY_MEMBER_AGENT, 20}};
    for (uint32_t i = 0; i < members.size(); ++i) {
        const PartyMember* m = PartyCliGetMember(0, i);
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(m->position, i);
        EXPECT_EQ(std::make_pair(m->kind, m->id), members[i]) << i;
    }
    EXPECT_EQ(PartyCliGetMember(0, 6), nullptr);
    EXPECT_EQ(PartyCliFindMemberByPlayer(0, 3)->position, 2u);
    EXPECT_EQ(PartyCliFindMemberByAgent(0, 60)->position, 4u);

    // Player 3 leaves: its hero stays a hero but is no member.
    PartyTestSend(469, {1, 3});
    EXPECT_EQ(PartyCliFindMemberByAgent(0, 50), nullptr);
    EXPECT_TRUE(PartyCliFindHero(0, 50, nullptr));
    // Without player 3 and its hero the list is 7, 40, 60, 20, so henchman 60 moves up from
    // position 4 to 2.
    EXPECT_EQ(PartyCliFindMemberByAgent(0, 60)->position, 2u);

    // Removals tell the windows; a hero without owner says nothing.
    Take();
    PartyTestSend(455, {1, 0, 51, 0, 0});
    PartyTestSend(456, {1, 0, 51});
    PartyTestSend(456, {1, 9, 40});
    PartyTestSend(453, {1, 60});
    PartyTestSend(453, {1, 61});  // not there
    PartyCliRemoveAgent(1, 20);
    PartyTestSend(454, {1});
    // The 285 shows both owners: the server named 9, but hero 40 belonged to player 7. Removing
    // henchman 61 leaves no note, while 454 is reported although 60, the last henchman, had
    // already gone.
    EXPECT_EQ(Take(), (Notes{{284, {0, 51}}, {285, {0, 40, 9, 7}}, {282, {0, 60}}, {314, {0, 20}}, {283, {0}}}));
}

TEST_F(PartyCli, AddingAnAgentToAnUnknownPartyMakesTheParty) {
    // Unlike a player added by 464, which is dropped when its party is unknown, an agent creates
    // the party. With no own party the note carries the real id 12.
    PartyCliAddAgent(12, 5);
    ASSERT_EQ(PartyCliGetAgentCount(12), 1u);
    EXPECT_EQ(Take(), (Notes{{313, {12, 5}}}));
    PartyCliRemoveAgent(12, 5);
    EXPECT_EQ(PartyCliGetAgentCount(12), 0u);
}

TEST_F(PartyCli, PlayerValuesKeepTheirOrderAndTellTheNewest) {
    PartyTestMakeOwnParty(1, {1, 2, 3});
    Take();
    // The steps build on each other, so their order matters. After the first three the newest
    // value is player 3's, then 2's, then 1's. Clearing 2 names no successor because 3 is still
    // the newest; clearing 3 names player 1 with its value 10.
    struct Step {
        uint32_t player, value;
        std::vector<uint32_t> words;  // UI 275
    } steps[] = {
        {1, 10, {1, 10, 0}}, {2, 20, {2, 20, 0}}, {3, 30, {3, 30, 0}},
        {2, 0, {0, 0, 2}},     // an older value cleared
        {3, 0, {1, 10, 3}},    // the newest cleared: the next newest is named
        {1, 11, {1, 11, 0}},   // a new value moves to the newest place
        {1, 0, {0, 0, 1}},     // the last one cleared
    };
    for (const Step& s : steps) {
        PartyCliSetPlayerValue(s.player, s.value);
        EXPECT_EQ(Take(), (Notes{{275, s.words}})) << s.player << "=" << s.value;
    }
    PartyCliSetPlayerValue(2, 20);
    PartyCliSetPlayerValue(3, 30);
    EXPECT_EQ(PartyCliGetValuePlayer(0)->player, 3u);
    EXPECT_EQ(PartyCliGetValuePlayer(1)->player, 2u);
    Take();
    PartyTestSend(469, {1, 3});
    EXPECT_EQ(PartyCliGetValuePlayer(0), nullptr) << "a player who left holds no place";
    PartyCliSetPlayerValue(9, 1);
    // The 294 of the removal is the only note: neither the departure of a player with a value nor
    // a value for player 9, who is not in the party, sends a 275.
    EXPECT_EQ(Take(), (Notes{{294, {0, 3}}})) << "a player outside the party";
}

TEST_F(PartyCli, TheLockIsReportedOnItsEdgesOnly) {
    // The lock is counted. The two 446 bring it to 2 and the first 478 with state 3 to 3; the
    // repeated 478 changes nothing. State 0 brings it back to 2 and each 447 takes one more, so
    // 296 is sent only on the way from 0 to 1 and from 1 to 0.
    PartyTestSend(446, {});
    PartyTestSend(446, {});
    EXPECT_EQ(Take(), (Notes{{296, {1}}, {278, {1}}, {278, {1}}}));
    EXPECT_TRUE(PartyCliGetFlag6());
    PartyTestSend(PartyTestRec(478, {3, 1}).S(u"", 122));
    PartyTestSend(PartyTestRec(478, {3, 1}).S(u"", 122));
    EXPECT_EQ(Take(), (Notes{{302, {1}}})) << "state 3 twice takes the lock once";
    EXPECT_TRUE(PartyCliIsInMatch());
    // The mask picks bits 1 to 3. The result 8 means that PARTY_FLAG_MARKED is set and the flags
    // of groups 1 and 2 are clear.
    EXPECT_EQ(PartyTestFlags() & 0xE, 8u);
    PartyTestSend(PartyTestRec(478, {0, 0}).S(u"", 122));
    PartyTestSend(447, {});
    EXPECT_TRUE(PartyCliIsMembershipLocked());
    PartyTestSend(447, {});
    EXPECT_EQ(Take(), (Notes{{302, {0}}, {276, {}}, {278, {0}}, {276, {}}, {278, {0}}, {296, {0}}}));
    EXPECT_FALSE(PartyCliIsMembershipLocked());
    EXPECT_FALSE(PartyCliGetFlag6());
    // One release too many. It is logged and the count stays at 0; if it wrapped below zero, the
    // party would read as locked.
    PartyTestSend(447, {});
    EXPECT_TRUE(Logged("Party: the membership lock is released more often than taken (m_membershipLockRefCount > 0)"));
    EXPECT_FALSE(PartyCliIsMembershipLocked());
}

TEST_F(PartyCli, BattlesResultsAndNotices) {
    auto battle = [](uint32_t id, uint32_t kind) { return PartyTestRec(440, {id, kind}).S(u"Arena", 32).U(1).U(2).U(77); };
    PartyTestSend(battle(3, 6));
    PartyTestSend(battle(4, 1));
    PartyTestRec quiet = battle(5, 1);
    // Reuses the 440 record under another message id. The id stands at the front, low byte first:
    // 442 is 0x1BA, so the bytes become 0xBA and 0x01.
    quiet.Bytes()[0] = 442 & 0xFF;
    quiet.Bytes()[1] = 442 >> 8;
    PartyTestSend(quiet);
    EXPECT_EQ(Take(), (Notes{{276, {}}})) << "kind 6 and 442 are quiet";
    ASSERT_NE(PartyCliGetBattle(5), nullptr);
    EXPECT_EQ(PartyCliGetBattle(3)->tournamentKey, 77u);
    EXPECT_EQ(std::u16string(PartyCliGetBattle(4)->name), u"Arena");
    PartyTestSend(444, {4});
    EXPECT_EQ(PartyCliGetBattle(4), nullptr);
    // 441 empties the whole battle array, where 444 above removed only the battle it named.
    PartyTestSend(441, {});
    EXPECT_EQ(PartyCliGetBattle(3), nullptr);
    Take();

    PartyTestSend(PartyTestRec(489).S(TextBuildCodedId(1234), 122));
    PartyTestSend(490, {1});
    PartyTestSend(488, {55});
    PartyTestSend(488, {200});
    PartyTestSend(449, {33});
    PartyTestSend(491, {7});
    PartyTestSend(491, {9});
    PartyTestSend(490, {9});
    const Notes notes = Take();
    // Eight messages give six notes: notice 9 lies past the eight notices, and the last 490 is
    // dropped as well. The size is asserted because the checks below index into the list.
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_EQ(notes[0], (PartyNote{312, {80, 8, 1234}})) << "the server's own text";
    EXPECT_EQ(notes[1], (PartyNote{312, {80, 1, 2620}}));
    EXPECT_EQ(notes[2], (PartyNote{312, {55, 8, 2610}}));
    EXPECT_EQ(notes[3], (PartyNote{312, {200, 8, 2599}})) << "outside the code table";
    EXPECT_EQ(notes[4], (PartyNote{279, {33, 2599}})) << "a code without text";
    EXPECT_EQ(notes[5], (PartyNote{316, {7, 51804}}));
    EXPECT_TRUE(Logged("Party: notice 9 lies outside the notices"));
}

TEST_F(PartyCli, AServerTextOfThePartyChannelReachesTheWindowsThroughTheMissionClient) {
    PartyTestRec good = PartyTestRec(473).S(TextBuildCodedId(4321), 122);
    PartyTestRec bad = PartyTestRec(473).S(u"\x8001", 122);  // continues past its end
    PartyTestRec empty = PartyTestRec(473).S(u"", 122);
    // Calls the mission client's handler directly with the party channel's record. Only the
    // well-formed text reaches the windows; a text that runs past its end and an empty one leave
    // no note.
    for (PartyTestRec* r : {&good, &bad, &empty})
        MissionCliOnMsg417(r->Data(), nullptr);
    EXPECT_EQ(Take(), (Notes{{168, {4321}}}));
}

TEST_F(PartyCli, CodeTextsCarryTheCurrentMissionsNumbers) {
    // The texts depend on the current mission, so its id is replaced for the calls and put back
    // before the first check; a failed check then cannot leave the wrong mission behind for other
    // tests.
    const uint32_t mission = MissionCliCtx().missionId;
    MissionCliCtx().missionId = 1;
    const ConstMissionClientData* m = ConstMissionGetClientData(1);
    // Copied into a string at once: the client returns a pointer into the text buffer, which a
    // later text may overwrite.
    const std::u16string with46 = PartyCliCodeText(46);
    const std::u16string with68 = PartyCliCodeText(68);
    const std::u16string with70 = PartyCliCodeText(70);
    // MISSIONS is one past the last mission id and so stands for no mission.
    MissionCliCtx().missionId = MISSIONS;
    const std::u16string without47 = PartyCliCodeText(47);
    MissionCliCtx().missionId = mission;
    EXPECT_EQ(with46, std::u16string(TextBuildCoded(2601, {{TEXT_PARAM_NUM1, m->levelMin},
                                                          {TEXT_PARAM_NUM1 + 1, m->levelMax}})));
    EXPECT_EQ(with68, std::u16string(TextBuildCoded(57809, {{TEXT_PARAM_NUM1, m->partySize - m->unknown8}})));
    EXPECT_EQ(with70, std::u16string(TextBuildCoded(82876, {{TEXT_PARAM_CODED1, TextBuildCodedId(82779)}})));
    EXPECT_EQ(without47, std::u16string(TextBuildCoded(2602, {{TEXT_PARAM_NUM1, 0}, {TEXT_PARAM_NUM1 + 1, 0}})))
        << "no mission: the numbers are 0";
    EXPECT_EQ(std::u16string(PartyCliCodeText(2)), std::u16string(TextBuildCodedId(2599))) << "no text of its own";
}

TEST_F(PartyCli, InvitationsLinkEachPartyIntoOneList) {
    PartyTestMakeOwnParty(1, {1});
    // Party 2 gets player 20 and party 3 player 30, so the invited check below can tell the two
    // lists apart.
    for (uint32_t party : {2u, 3u}) {
        PartyTestSend(471, {party});
        PartyTestSend(464, {party, party * 10, 0});
        PartyTestSend(472, {party});
    }
    Take();
    // 457 puts party 2 on the outgoing list and 458 puts party 3 on the incoming one. A party has
    // a single link, so it can be on one list at a time. Only the outgoing list counts as invited:
    // player 20 is, player 30 is not.
    PartyTestSend(457, {2});
    PartyTestSend(458, {3});
    PartyTestSend(458, {2});  // already linked: logged, dropped
    EXPECT_TRUE(PartyCliIsPlayerInvited(20));
    EXPECT_FALSE(PartyCliIsPlayerInvited(30));
    CArray<uint32_t> in, out;
    PartyCliListIncomingInvites(&in);
    PartyCliListOutgoingInvites(&out);
    ASSERT_EQ(in.Count(), 1u);
    EXPECT_EQ(in[0], 3u);
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out[0], 2u);
    // Each unlink message works on one list only. 460 finds party 2 on the other list and does
    // nothing; 462 then ends it with reason 3 and 461 ends party 3 with reason 2. The last 459
    // finds no link and stays silent.
    PartyTestSend(460, {2});  // in the other list
    PartyTestSend(462, {2});
    PartyTestSend(461, {3});
    PartyTestSend(459, {3});  // no longer linked
    EXPECT_EQ(Take(), (Notes{{287, {2}}, {286, {3}}, {303, {2, 3}}, {303, {3, 2}}}));
    EXPECT_FALSE(PartyCliIsPlayerInvited(20));
    EXPECT_TRUE(Logged("Party: invitation message 458 for party 2 (!party->link.IsLinked())"));
}

TEST_F(PartyCli, StateMessagesSetTheirFlags) {
    PartyTestSend(451, {1});
    PartyTestSend(474, {});
    PartyTestSend(477, {});
    // The record holds the number first and the flag second; the UI payload has them the other way
    // round, hence {0, 1, 12} in the notes below.
    PartyTestSend(PartyTestRec(448, {12, 1}).S(u"", 122));
    EXPECT_TRUE(PartyCliGetFlag4());
    EXPECT_TRUE(PartyCliGetFlag8());
    EXPECT_EQ(PartyTestFlags(), (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8));
    // 450 puts the player in a match without any match state, so the two reads must be kept apart.
    // It sends no UI message.
    PartyTestSend(450, {1});
    EXPECT_TRUE(PartyCliIsInMatch());
    EXPECT_FALSE(PartyCliHasMatchState());
    // Two ids are announced and follow as 16-bit values, 5 and 6. The id room is fixed at 16
    // entries, so the record is padded to 8 + 32 = 40 bytes before the triple count. That count of
    // 20 is cut to 16.
    PartyTestRec roster(476, {2});
    roster.Bytes().insert(roster.Bytes().end(), {5, 0, 6, 0});
    roster.Bytes().resize(40);
    roster.U(20);  // more triples than the room holds
    PartyTestSend(roster);
    EXPECT_EQ(Take(), (Notes{{280, {1}}, {297, {}}, {301, {}}, {299, {0, 1, 12}}, {300, {2, 16}}}));
}

TEST_F(PartyCli, HostileMessagesAreLoggedAndDropped) {
    struct Case {
        const char* what;
        std::vector<PartyTestRec> recs;
        const char* log;
    } cases[] = {
        {"472 without 471", {PartyTestRec(472, {1})}, "Party: party 1 ends without being built (m_partyBuilding)"},
        {"472 of another id", {PartyTestRec(471, {1}), PartyTestRec(472, {2})},
         "Party: party 2 ends without being built (m_partyBuilding->partyId == partyId)"},
        {"471 twice", {PartyTestRec(471, {1}), PartyTestRec(471, {3})},
         "Party: party 3 begins while party 1 is being built (!m_partyBuilding)"},
        {"439 of no party", {PartyTestRec(439, {6, 1})}, "Party: the own party 6 does not exist (m_partyClient)"},
        {"state of an absent player", {PartyTestRec(470, {9, 4, 1})},
         "Party: message 470 names player 4, who is not in party 9 (player != term)"},
        {"state in an absent party", {PartyTestRec(466, {8, 4})},
         "Party: message 466 names party 8, which does not exist (party)"},
        {"unlink of an absent party", {PartyTestRec(459, {8})},
         "Party: invitation message 459 names party 8, which does not exist (party)"},
        {"battle past the array", {PartyTestRec(444, {256})}, "Party: battle 256 lies outside the battles"},
    };
    for (Case& c : cases) {
        // Some cases leave a party half built, and a further 471 is refused while one is open, so
        // the reset has to come before the own party is built again.
        PartyCliReset();
        PartyTestMakeOwnParty(9, {1});
        Take();
        // Reads and discards the lines so far, so that the match below has to come from this
        // case's messages.
        TestLogRead(m_log);
        for (PartyTestRec& r : c.recs)
            PartyTestSend(r);
        EXPECT_TRUE(Logged(c.log)) << c.what;
        EXPECT_EQ(PartyCliGetPlayerPartyId(), 9u) << c.what;
        EXPECT_EQ(PartyCliGetPlayerCount(0), 1u) << c.what;
        EXPECT_EQ(Take(), Notes{}) << c.what;
    }

    // The own party built before there is one: no lookup finds it, so it
    // is dropped (twice, so nothing is left unfreed either).
    PartyCliReset();
    TestLogRead(m_log);
    for (int i = 0; i < 2; ++i) {
        PartyTestSend(471, {0});
        PartyTestSend(455, {0, 1, 1000, 0, 0});
        PartyTestSend(472, {0});
    }
    EXPECT_TRUE(Logged("Party: party 0 ends before there is an own party; dropped (m_partyClient)"));
    EXPECT_EQ(PartyCliGetHeroCount(0), 0u);
    Take();

    // Adds cannot grow without end.
    PartyCliReset();
    PartyTestMakeOwnParty(1, {});
    // The four member kinds are limited separately, each to 256. With ids starting at i + 1, the
    // first player refused is 257, the one named in the log line.
    for (uint32_t i = 0; i < 300; ++i) {
        PartyTestSend(464, {1, i + 1, 0});
        PartyTestSend(455, {1, 1, 1000 + i, 0, 0});
        PartyTestSend(PartyTestRec(452, {1, 2000 + i}).S(u"", 20).U(0).U(0));
        PartyCliAddAgent(1, 3000 + i);
    }
    EXPECT_EQ(PartyCliGetPlayerCount(0), 256u);
    EXPECT_EQ(PartyCliGetHeroCount(0), 256u);
    EXPECT_EQ(PartyCliGetHenchmanCount(0), 256u);
    EXPECT_EQ(PartyCliGetAgentCount(0), 256u);
    EXPECT_TRUE(Logged("Party: party 1 is full; player 257 not added"));
}

namespace {

// A 482: search id, district, language, B1, B2, C1, C2, text, name, the
// descriptor, D.
PartyTestRec PartySearchRec(uint32_t id, uint32_t district, const std::u16string& name) {
    // On the wire the B values come before the C values, while the stored record has them after.
    // Each field gets a different number, so two swapped fields would show in the test that reads
    // them back.
    PartyTestRec r(482);
    r.U(id).U(district).U(3).U(11).U(12).U(21).U(22).S(u"Two more for the arena", 32).S(name, 20);
    return r.U(1).U(2).U(3).U(0xD0D0);
}

}  // namespace

TEST_F(PartyCli, SearchRecordsAndTheAskedSetsFollowTheServer) {
    PartyTestSend(PartySearchRec(5, 7, u"Fifth"));
    const PartySearchRecord* fifth = PartyCliGetSearchParty(5);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(std::vector<uint32_t>({fifth->district, fifth->districtLanguage, fifth->valueB1, fifth->valueB2,
                                     fifth->valueC1, fifth->valueC2, fifth->descriptor[0], fifth->descriptor[2],
                                     fifth->valueD}),
              std::vector<uint32_t>({7, 3, 11, 12, 21, 22, 1, 3, 0xD0D0}));
    EXPECT_EQ(std::u16string(fifth->name), u"Fifth");
    EXPECT_EQ(std::u16string(fifth->text), u"Two more for the arena");
    // The same id again replaces the contents and is reported as 308 with mask 0, meaning
    // everything changed. The address stays, so a window may hold on to the record across updates.
    PartyTestSend(PartySearchRec(5, 8, u"Fifth"));
    EXPECT_EQ(PartyCliGetSearchParty(5), fifth) << "overwritten in place";
    EXPECT_EQ(fifth->district, 8u);
    PartyTestSend(PartySearchRec(9, 7, u"Ninth"));
    EXPECT_EQ(Take(), (Notes{{305, {5, 0}}, {308, {5, 0}}, {305, {9, 0}}}));

    // The own party is 5: it asks 9, 9 asks it; ids without records count
    // for nothing.
    PartyTestSend(483, {5});
    // 480 names first the party that asks and then the one it asks. With 5 as the own id, {5, 9}
    // is heard as 311 and {9, 5} as 309; {5, 77} is ignored because 77 has no record.
    PartyTestSend(480, {5, 9});
    PartyTestSend(480, {9, 5});
    PartyTestSend(480, {5, 77});
    EXPECT_TRUE(PartyCliSearchIsAsked(9));
    EXPECT_TRUE(PartyCliSearchIsAsking(9));
    EXPECT_FALSE(PartyCliSearchIsAsked(77));
    EXPECT_FALSE(PartyCliSearchIsAsked(70000));
    EXPECT_EQ(Take(), (Notes{{306, {5}}, {311, {9, 9}}, {309, {9, 5}}}));
    // Ends only the request from 9 to 5; the one from 5 to 9 is kept apart and still stands.
    PartyTestSend(481, {9, 5});
    EXPECT_FALSE(PartyCliSearchIsAsking(9));
    EXPECT_TRUE(PartyCliSearchIsAsked(9));
    PartyTestSend(483, {5});  // the same id still empties both sets
    EXPECT_FALSE(PartyCliSearchIsAsked(9));
    EXPECT_EQ(PartyCliGetOwnSearchId(), 5u);
    EXPECT_EQ(Take(), (Notes{{310, {9}}, {306, {5}}}));

    // Changes: B always, C only when it differs.
    PartyTestSend(485, {5, 31, 32});
    PartyTestSend(487, {5, 21, 22});
    PartyTestSend(487, {5, 23, 22});
    PartyTestSend(487, {5, 24, 25});
    EXPECT_EQ(std::vector<uint32_t>({fifth->valueB1, fifth->valueB2, fifth->valueC1, fifth->valueC2}),
              std::vector<uint32_t>({31, 32, 24, 25}));
    EXPECT_EQ(Take(), (Notes{{308, {5, 1}}, {308, {5, 4}}, {308, {5, 6}}}));

    // Removal ends an asking first.
    PartyTestSend(480, {9, 5});
    Take();
    // The windows hear the 310 before the 307, so the request is over by the time the party itself
    // disappears from the list.
    PartyTestSend(484, {9});
    EXPECT_EQ(Take(), (Notes{{310, {9}}, {307, {9}}}));
    EXPECT_EQ(PartyCliGetSearchParty(9), nullptr);
    EXPECT_FALSE(PartyCliSearchIsAsking(9));
    uint32_t cursor = 0;
    std::vector<uint32_t> ids;
    while (const PartySearchRecord* r = PartyCliNextSearchParty(&cursor))
        ids.push_back(r->searchId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5}));

    // Leaving the server frees the records; the own id waits for the next 483.
    PartyCliReset();
    EXPECT_EQ(PartyCliGetSearchParty(5), nullptr);
    EXPECT_EQ(PartyCliGetOwnSearchId(), 5u);
}

TEST_F(PartyCli, SearchMessagesForRecordsNotHeldAreLoggedAndDropped) {
    PartyTestSend(PartySearchRec(5, 7, u"Fifth"));
    Take();
    struct Case {
        PartyTestRec rec;
        const char* log;
    } cases[] = {
        {PartyTestRec(484, {9}), "Party: search party 9 to remove is not held (party)"},
        {PartyTestRec(485, {6, 1, 1}), "Party: search message 485 for party 6 past the records"},
        {PartyTestRec(487, {70000, 1, 1}), "Party: search message 487 for party 70000 past the records"},
        {PartySearchRec(PARTY_SEARCH_IDS, 1, u"x"), "Party: search party 65536 lies outside the search ids"},
    };
    for (Case& c : cases) {
        TestLogRead(m_log);
        PartyTestSend(c.rec);
        EXPECT_TRUE(Logged(c.log)) << c.log;
        EXPECT_EQ(Take(), Notes{}) << c.log;
    }
    uint32_t cursor = 0;
    ASSERT_NE(PartyCliNextSearchParty(&cursor), nullptr);
    EXPECT_EQ(PartyCliNextSearchParty(&cursor), nullptr) << "one record, as before";
}

// Which battles the battle guide shows: a tournament's battles only while
// the tournament is known, kind 6 only unregistered, kinds 7 and 8 only
// registered.
TEST_F(PartyCli, TheBattleFilterFollowsTheTournamentsAndThePlayersEntries) {
    // The tournaments belong to the mission client, so this test resets that client itself, before
    // its own messages and again at the end.
    MissionCliTestReset();
    MissionCliOnMsg374(MissionTestRec(374).U(20).Data(), nullptr);  // not entered
    MissionCliOnMsg374(MissionTestRec(374).U(21).Data(), nullptr);  // entered
    MissionCliOnMsg378(MissionTestRec(378).U(21).U(2).U(1).S(u"Entrant", 64).Data(), nullptr);
    // Tournament 20 is known but not entered, 21 is entered and 99 is unknown. Key 0 means no
    // tournament, so neither check applies and battles 1 and 255 show whatever their kind. Battle
    // 255 is also the last place in the array.
    struct Row {
        uint32_t battle, kind, tournament;
        bool shown;
    } rows[] = {
        {1, 6, 0, true},   {2, 6, 20, true},  {3, 6, 21, false}, {4, 7, 20, false}, {5, 7, 21, true},
        {6, 8, 21, true},  {7, 8, 20, false}, {8, 3, 99, false}, {9, 3, 20, true},  {255, 7, 0, true},
    };
    std::vector<uint32_t> shown;
    for (const Row& r : rows) {
        // Battles are sent in rising id order, the order in which PartyCliNextBattle returns them,
        // so the two lists can be compared directly.
        PartyTestSend(PartyTestRec(442).U(r.battle).U(r.kind).S(u"Battle", 32).U(0).U(0).U(r.tournament));
        if (r.shown)
            shown.push_back(r.battle);
    }
    std::vector<uint32_t> got;
    uint32_t cursor = 0;
    while (const PartyBattle* b = PartyCliNextBattle(&cursor))
        got.push_back(b->battle);
    EXPECT_EQ(got, shown);
    // The cursor stays at the end, so asking again after the last battle still gives null and does
    // not start over.
    EXPECT_EQ(PartyCliNextBattle(&cursor), nullptr);
    MissionCliTestReset();
}
