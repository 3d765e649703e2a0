// The attributes with the player's predictions: raises and lowerings shown
// at once and withdrawn in the order the server acknowledges them, the
// server's values shown with what is still pending, the step costs, the
// attribute list following the professions, hostile messages, and the
// requests as the game server reads them off the wire.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charpet.h"
#include "qv/char/chartablestest.h"
#include "qv/net/cli/gcgametest.h"

namespace {

constexpr uint32_t kAgent = 7;
// The attribute table's professions 2 and 1: 23 and 17 are their primary
// attributes, 22 and 24 and 18 to 21 their others; 26 belongs to every
// profession, 0 to profession 5, 13 to 15 (and 16, primary) to profession 3.
constexpr uint32_t kPrimary = 2, kSecondary = 1;

struct CharAttribLevel {
    uint32_t attribute, base, value;
};

void CharAttribFullSet(uint32_t agent, const std::vector<CharAttribLevel>& levels) {
    std::vector<uint32_t> ids, bases, values;
    for (const CharAttribLevel& l : levels) {
        ids.push_back(l.attribute);
        bases.push_back(l.base);
        values.push_back(l.value);
    }
    CharCliOnMsg59(agent, uint32_t(levels.size()), ids.data(), bases.data(), values.data());
}

std::vector<uint32_t> CharAttribListed(uint32_t agent) {
    std::vector<uint32_t> listed;
    uint32_t cursor = 0;
    while (const CharCliAttrib* r = CharCliAttribEnum(agent, &cursor))
        listed.push_back(r->attribute);
    return listed;
}

const CharAttribState& CharAttribStateOf(uint32_t agent) {
    return *CharCliCtx()->attribStates.FindSorted(agent);
}

std::vector<uint32_t> CharAttribPendingSequences(uint32_t agent) {
    std::vector<uint32_t> sequences;
    for (const CharAttribMod& mod : CharAttribStateOf(agent).mods)
        sequences.push_back(mod.sequence);
    return sequences;
}

// Everything an agent's attribute state holds, word by word.
std::vector<uint32_t> CharAttribSnapshot(uint32_t agent) {
    const CharAttribState& s = CharAttribStateOf(agent);
    std::vector<uint32_t> words = {s.agent, s.nextSequence, s.pointsAvail, s.pointsTotal};
    for (const CharCliAttrib& r : s.attrib)
        words.insert(words.end(), {r.attribute, r.baseValue, r.value, r.pointsAtLevel, uint32_t(r.pointsToNext)});
    for (const CharAttribMod& m : s.mods)
        words.insert(words.end(), {m.sequence, m.attribute, uint32_t(m.baseDelta), uint32_t(m.pointsDelta)});
    words.insert(words.end(), s.freeSequences.begin(), s.freeSequences.end());
    words.insert(words.end(), s.list.begin(), s.list.end());
    return words;
}

class CharCliAttribs : public CharTablesFixture {
protected:
    // An agent of professions 2 and 1 with attribute levels and points.
    static void MakeAgent(uint32_t points, const std::vector<CharAttribLevel>& levels) {
        CharCliOnMsg184(kAgent, kPrimary, kSecondary, 0);
        CharCliOnMsg56(kAgent, points, 30);
        CharAttribFullSet(kAgent, levels);
        Heard();
    }
    static const CharCliAttrib& Rec(uint32_t attribute) { return CharCliAttribGet(kAgent, attribute); }
    static uint32_t Points() { return CharCliAttribGetPointsAvail(kAgent); }
};

constexpr uint32_t kPointsMsg = UI_MSG_CHAR_ATTRIB_POINTS, kRecordMsg = UI_MSG_CHAR_ATTRIB;

TEST_F(CharCliAttribs, RaisesAreShownAtOnceAndWithdrawnInTheOrderTheServerAcknowledges) {
    MakeAgent(20, {{22, 3, 3}, {23, 4, 5}});
    CharCliAttribRaise(kAgent, 22);  // 3 -> 4 costs 4
    CharCliAttribRaise(kAgent, 22);  // 4 -> 5 costs 5
    EXPECT_EQ(Heard(), (CharHeard{{kPointsMsg, {kAgent, 16}},
                                  {kRecordMsg, {kAgent, 22, 4, 4, 5}},
                                  {kPointsMsg, {kAgent, 11}},
                                  {kRecordMsg, {kAgent, 22, 5, 5, 6}}}));
    EXPECT_EQ(CharAttribPendingSequences(kAgent), (std::vector<uint32_t>{0, 1}));
    // The server took the first raise: it acknowledges it, then sends its
    // values, which the second raise still shows on.
    CharCliOnMsg55(kAgent, 0);
    EXPECT_EQ(Heard(), (CharHeard{{kPointsMsg, {kAgent, 15}}})) << "the withdrawal says the points only";
    EXPECT_EQ(Rec(22).baseValue, 4u);
    EXPECT_EQ(CharAttribPendingSequences(kAgent), (std::vector<uint32_t>{1}));
    CharCliOnMsg60(kAgent, 22, 4, 4);
    CharCliOnMsg57(kAgent, 16);
    EXPECT_EQ(Heard(), (CharHeard{{kRecordMsg, {kAgent, 22, 5, 5, 6}}, {kPointsMsg, {kAgent, 11}}}))
        << "the server's values with the pending raise";
    // The next raise takes the freed sequence.
    CharCliAttribRaise(kAgent, 23);  // 4 -> 5 costs 5
    EXPECT_EQ(CharAttribPendingSequences(kAgent), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Points(), 6u);
    EXPECT_EQ(Rec(23).value, 6u) << "bonuses stay on top of the level";
    CharCliOnMsg55(kAgent, 1);
    CharCliOnMsg55(kAgent, 0);
    EXPECT_TRUE(CharAttribPendingSequences(kAgent).empty());
    EXPECT_EQ(Rec(22).baseValue, 4u);
    EXPECT_EQ(Rec(23).baseValue, 4u);
    EXPECT_EQ(Points(), 16u) << "the server's last points, with nothing pending";
}

TEST_F(CharCliAttribs, FreedSequencesAreReusedLastFirstThenNewOnes) {
    MakeAgent(200, {{24, 1, 1}});
    for (int i = 0; i < 3; ++i)
        CharCliAttribRaise(kAgent, 24);
    CharCliOnMsg55(kAgent, 0);
    CharCliOnMsg55(kAgent, 1);
    for (int i = 0; i < 3; ++i)
        CharCliAttribRaise(kAgent, 24);
    EXPECT_EQ(CharAttribPendingSequences(kAgent), (std::vector<uint32_t>{2, 1, 0, 3}));
}

// From level 0 to 12 the steps cost the table's points; level 12 cannot
// be raised, and lowering refunds each step until level 0, which cannot
// be lowered.
TEST_F(CharCliAttribs, StepsCostTheTableUpToLevelTwelveAndRefundDownToZero) {
    MakeAgent(100, {{22, 0, 0}});
    const int32_t costs[] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
    for (uint32_t level = 0; level < 12; ++level) {
        EXPECT_EQ(Rec(22).pointsToNext, costs[level]) << level;
        CharCliAttribRaise(kAgent, 22);
    }
    EXPECT_EQ(Rec(22).baseValue, 12u);
    EXPECT_EQ(Rec(22).pointsToNext, -1);
    EXPECT_EQ(Rec(22).pointsAtLevel, 20u);
    EXPECT_EQ(Points(), 3u);
    Heard();
    CharCliAttribRaise(kAgent, 22);
    EXPECT_TRUE(Heard().empty()) << "no level above 12";
    for (uint32_t level = 12; level > 0; --level) {
        EXPECT_EQ(Rec(22).pointsAtLevel, uint32_t(costs[level - 1])) << level;
        CharCliAttribLower(kAgent, 22);
    }
    EXPECT_EQ(Rec(22).baseValue, 0u);
    EXPECT_EQ(Points(), 100u);
    EXPECT_EQ(CharAttribPendingSequences(kAgent).size(), 24u);
    Heard();
    CharCliAttribLower(kAgent, 22);
    EXPECT_TRUE(Heard().empty()) << "no level below 0";
    EXPECT_EQ(CharAttribPendingSequences(kAgent).size(), 24u);
}

// Who may buy levels in what: an agent of professions 2 and 1 raises its
// primary profession's attributes and the secondary one's others, nothing
// else; a raise it cannot pay for does nothing either.
TEST_F(CharCliAttribs, OnlyTheProfessionsAttributesCanBeRaised) {
    const struct {
        uint32_t attribute;
        int32_t toNext;
    } cases[] = {
        {22, 2}, {23, 2}, {18, 2},  // primary's, primary's own primary, secondary's
        {17, -1},                   // the secondary profession's primary attribute
        {26, -1},                   // every profession's
        {0, -1},                    // another profession's
    };
    std::vector<CharAttribLevel> levels;
    for (const auto& c : cases)
        levels.push_back({c.attribute, 1, 1});
    MakeAgent(1, levels);
    for (const auto& c : cases) {
        EXPECT_EQ(Rec(c.attribute).pointsToNext, c.toNext) << c.attribute;
        CharCliAttribRaise(kAgent, c.attribute);
        EXPECT_EQ(Rec(c.attribute).baseValue, 1u) << c.attribute << ": nothing bought";
    }
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(CharAttribPendingSequences(kAgent).empty());
}

// Server values arriving while a change is pending: the set shows the
// server's level plus the raise; points and levels that the pending deltas
// would take below zero stop at zero, and the clamped delta is what is
// withdrawn.
TEST_F(CharCliAttribs, ServerValuesShowPendingChangesClampedAtZero) {
    MakeAgent(10, {{22, 3, 3}, {24, 1, 1}});
    CharCliAttribRaise(kAgent, 22);  // costs 4: 6 left
    CharCliOnMsg60(kAgent, 22, 5, 7);
    EXPECT_EQ(Rec(22).baseValue, 6u);
    EXPECT_EQ(Rec(22).value, 8u);
    EXPECT_EQ(Rec(22).pointsToNext, 7);
    CharCliOnMsg57(kAgent, 2);  // the raise's -4 stops at 0 and is kept as -2
    EXPECT_EQ(Points(), 0u);
    EXPECT_EQ(CharAttribStateOf(kAgent).mods[0].pointsDelta, -2);
    CharCliAttribLower(kAgent, 24);  // refunds 1
    CharCliOnMsg60(kAgent, 24, 0, 0);  // the lowering's -1 stops at 0 and is kept as 0
    EXPECT_EQ(Rec(24).baseValue, 0u);
    EXPECT_EQ(CharAttribStateOf(kAgent).mods[1].baseDelta, 0);
    CharCliOnMsg55(kAgent, 0);
    EXPECT_EQ(Points(), 1u + 2u);
    EXPECT_EQ(Rec(22).baseValue, 5u);
    CharCliOnMsg55(kAgent, 1);
    EXPECT_EQ(Rec(24).baseValue, 0u);
    EXPECT_EQ(Points(), 2u);
    // A raise re-applied on the server's top level shows a level past the
    // table, which refunds the top step and goes no higher.
    CharCliOnMsg60(kAgent, 22, 11, 11);
    CharCliOnMsg57(kAgent, 30);
    CharCliAttribRaise(kAgent, 22);
    CharCliOnMsg60(kAgent, 22, 12, 12);
    EXPECT_EQ(Rec(22).baseValue, 13u);
    EXPECT_EQ(Rec(22).pointsAtLevel, 20u);
    EXPECT_EQ(Rec(22).pointsToNext, -1);
}

// A full set takes back every pending change (saying the points each time),
// frees their sequences and lists exactly what it names and what the
// professions add.
TEST_F(CharCliAttribs, AFullSetWithdrawsEveryPendingChange) {
    MakeAgent(20, {{22, 3, 3}});
    CharCliAttribRaise(kAgent, 22);
    CharCliAttribRaise(kAgent, 22);
    Heard();
    CharAttribFullSet(kAgent, {{25, 2, 2}, {25, 2, 2}});
    const CharHeard heard = Heard();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[0], (CharHeard::value_type{kPointsMsg, {kAgent, 15}}));
    EXPECT_EQ(heard[1], (CharHeard::value_type{kPointsMsg, {kAgent, 20}}));
    EXPECT_EQ(heard[2], (CharHeard::value_type{kRecordMsg, {kAgent, 25, 2, 2, 3}}));
    EXPECT_TRUE(CharAttribPendingSequences(kAgent).empty());
    EXPECT_EQ(CharAttribStateOf(kAgent).freeSequences.Count(), 2u);
    EXPECT_EQ(Rec(22).baseValue, 0u);
    EXPECT_EQ(Rec(22).attribute, 22u) << "the professions list it again";
    EXPECT_EQ(CharAttribListed(kAgent), (std::vector<uint32_t>{18, 19, 20, 21, 22, 23, 24, 25}))
        << "listed once, with the primary's and the secondary's others";
}

// The list follows the professions: what a former profession leaves stays
// while it has levels, the rest leaves from the end; the new professions'
// attributes join, each heard with its record.
TEST_F(CharCliAttribs, TheListFollowsTheProfessionsButKeepsLevelsBought) {
    MakeAgent(5, {{18, 2, 2}, {22, 1, 1}});
    CharCliOnMsg184(kAgent, kPrimary, 3, 0);
    CharHeard heard = Heard();
    ASSERT_EQ(heard.size(), 7u);
    EXPECT_EQ(heard[0].first, UI_MSG_CHAR_PROFESSIONS_SET);
    EXPECT_EQ(heard[1], (CharHeard::value_type{UI_MSG_CHAR_ATTRIB_LEFT, {kAgent, 21}}));
    EXPECT_EQ(heard[2], (CharHeard::value_type{UI_MSG_CHAR_ATTRIB_LEFT, {kAgent, 20}}));
    EXPECT_EQ(heard[3], (CharHeard::value_type{UI_MSG_CHAR_ATTRIB_LEFT, {kAgent, 19}}));
    std::vector<uint32_t> joined;
    for (size_t i = 4; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].first, kRecordMsg);
        joined.push_back(heard[i].second[1]);
    }
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, (std::vector<uint32_t>{13, 14, 15})) << "not 16, profession 3's primary";
    EXPECT_EQ(CharAttribListed(kAgent), (std::vector<uint32_t>{13, 14, 15, 18, 22, 23, 24, 25}));
    // The level bought in the former secondary profession goes with its
    // last level.
    CharCliOnMsg60(kAgent, 18, 0, 0);
    EXPECT_EQ(Heard().back(), (CharHeard::value_type{UI_MSG_CHAR_ATTRIB_LEFT, {kAgent, 18}}));
    EXPECT_EQ(CharAttribListed(kAgent), (std::vector<uint32_t>{13, 14, 15, 22, 23, 24, 25}));
}

// What the records cannot take, or the server should not say, is logged
// and leaves the state as it was: attributes past the table (51, 255) in
// a set, levels past the cost table, messages for an agent without
// attributes, a second state, an acknowledgement of a change that is not
// the first pending one or with nothing pending.
TEST_F(CharCliAttribs, HostileMessagesAreLoggedAndChangeNothing) {
    MakeAgent(20, {{22, 3, 3}});
    CharCliAttribRaise(kAgent, 22);
    CharCliAttribRaise(kAgent, 22);
    const std::vector<uint32_t> before = CharAttribSnapshot(kAgent);
    Heard();
    TestLogRead(m_log);
    const struct {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"message 60:", [] { CharCliOnMsg60(kAgent, 51, 1, 1); }},
        {"message 60:", [] { CharCliOnMsg60(kAgent, 255, 1, 1); }},
        {"message 60:", [] { CharCliOnMsg60(kAgent, 22, 13, 13); }},
        {"message 59:", [] { CharAttribFullSet(kAgent, {{22, 1, 1}, {51, 1, 1}}); }},
        {"message 59:", [] { CharAttribFullSet(kAgent, {{255, 1, 1}}); }},
        {"message 59:", [] { CharAttribFullSet(kAgent, {{22, 200, 1}}); }},
        {"message 57:", [] { CharCliOnMsg57(kAgent + 1, 1); }},
        {"message 58:", [] { CharCliOnMsg58(kAgent + 1, 1); }},
        {"message 59:", [] { CharAttribFullSet(kAgent + 1, {{22, 1, 1}}); }},
        {"message 60:", [] { CharCliOnMsg60(kAgent + 1, 22, 1, 1); }},
        {"message 56:", [] { CharCliOnMsg56(kAgent, 1, 1); }},
        {"message 55:", [] { CharCliOnMsg55(kAgent, 1); }},
        {"message 55:", [] { CharCliOnMsg55(kAgent, 0xFFFFFFFF); }},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_TRUE(Logged(c.what)) << c.what;
        EXPECT_EQ(CharAttribSnapshot(kAgent), before) << c.what;
    }
    EXPECT_TRUE(Heard().empty());
    EXPECT_FALSE(CharCliAttribExists(kAgent + 1));
    // With nothing pending an acknowledgement is refused too; for an agent
    // without attributes it says nothing.
    CharCliOnMsg55(kAgent, 0);
    CharCliOnMsg55(kAgent, 1);
    const std::vector<uint32_t> settled = CharAttribSnapshot(kAgent);
    TestLogRead(m_log);
    CharCliOnMsg55(kAgent, 0);
    EXPECT_TRUE(Logged("message 55:"));
    EXPECT_EQ(CharAttribSnapshot(kAgent), settled);
    CharCliOnMsg55(kAgent + 1, 0);
    EXPECT_FALSE(Logged("message 55:"));
    // The program's own calls assert.
    EXPECT_ASSERT(CharCliAttribRaise(kAgent + 1, 22), "attribState");
    EXPECT_ASSERT(CharCliAttribRaise(kAgent, CHAR_ATTRIBS), "attrib < arrsize(attribState->attrib)");
    EXPECT_ASSERT(CharCliAttribLower(kAgent, CHAR_ATTRIBS), "attrib < arrsize(attribState->attrib)");
    uint32_t cursor = 0;
    EXPECT_ASSERT(CharCliAttribEnum(kAgent + 1, &cursor), "attribState");
}

// The requests as the game server's own table reads them.
class CharCliAttribWire : public GcGame {};

TEST_F(CharCliAttribWire, RaisesLoweringsAndTheWholeSetReachTheServer) {
    Start();
    ConnectReady();
    Client([] {
        CharCliOnMsg184(kAgent, kPrimary, kSecondary, 0);
        CharCliOnMsg56(kAgent, 20, 30);
        CharAttribFullSet(kAgent, {{22, 3, 3}, {23, 4, 4}});
        CharCliAttribRaise(kAgent, 22);
        CharCliAttribLower(kAgent, 23);
        const uint32_t ids[CHAR_ATTRIB_SEND_MAX] = {22, 23, 24}, values[CHAR_ATTRIB_SEND_MAX] = {5, 6, 7};
        CharCliAttribSendAll(kAgent, 3, ids, values);
        CharCliAttribSendAll(kAgent, CHAR_ATTRIB_SEND_MAX, ids, values);
        EXPECT_ASSERT(CharCliAttribSendAll(kAgent, CHAR_ATTRIB_SEND_MAX + 1, ids, values),
                      "count <= arrsize(message.attribs)");
    });
    ASSERT_TRUE(Await([&] {
        const std::vector<MprMessage>& received = Received();
        return std::count_if(received.begin(), received.end(), [](const MprMessage& m) { return m.id == 16; }) == 2;
    }));
    std::vector<const MprMessage*> got;
    for (const MprMessage& m : Received())
        if (m.id == 14 || m.id == 15 || m.id == 16)
            got.push_back(&m);
    ASSERT_EQ(got.size(), 4u);
    auto words = [](const MprMessage& m) {
        std::vector<uint32_t> out;
        for (const MprValue& v : m.values)
            out.push_back(v.word);
        return out;
    };
    EXPECT_EQ(got[0]->id, 15);
    EXPECT_EQ(words(*got[0]), (std::vector<uint32_t>{kAgent, 0, 22}));
    EXPECT_EQ(got[1]->id, 14);
    EXPECT_EQ(words(*got[1]), (std::vector<uint32_t>{kAgent, 1, 23}));
    // The agent, then each array as its count and its elements.
    ASSERT_EQ(got[2]->values.size(), 5u);
    EXPECT_EQ(got[2]->values[0].word, kAgent);
    EXPECT_EQ(got[2]->values[1].word, 3u);
    EXPECT_EQ(got[2]->values[2].bytes, (std::vector<uint8_t>{22, 0, 0, 0, 23, 0, 0, 0, 24, 0, 0, 0}));
    EXPECT_EQ(got[2]->values[3].word, 3u);
    EXPECT_EQ(got[2]->values[4].bytes, (std::vector<uint8_t>{5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}));
    ASSERT_EQ(got[3]->values.size(), 5u);
    EXPECT_EQ(got[3]->values[2].bytes.size(), 4u * CHAR_ATTRIB_SEND_MAX);
    Client([] { CharCliResetRecords(); });
}

}  // namespace
