// The skill bars and the skill inventory as the server's messages and the
// windows' calls drive them: what each changes, what the windows hear
// (read by a listening frame), the clock's wrap, the adrenaline the agent
// views hold back, and hostile messages that must leave everything as it
// was. Adrenaline costs and effect models come from a copy of the game's
// tables with a few rows of the test's own.
#include "qv/char/charskill.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/const/constskill.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/ui/uitest.h"

namespace {

// SetUp registers the listening frame for each id in this list. An id that is missing here would
// go unheard, and a check that nothing was told would then pass for the wrong reason. An id added
// here also needs a case in SklNoteProc, because its default branch records nothing.
constexpr uint32_t SKL_UI_MSGS[] = {
    UI_MSG_CHAR_SKILL_COPIES, UI_MSG_CHAR_SKILL_REPLACED, UI_MSG_CHAR_ADRENALINE_GAIN,
    UI_MSG_CHAR_ADRENALINE,   UI_MSG_CHAR_HOTKEY_FLAG,    UI_MSG_CHAR_SKILL_PENDING,
    UI_MSG_CHAR_HOTKEY_ACTIVE, UI_MSG_CHAR_RECHARGE,      UI_MSG_CHAR_SKILLBAR,
    UI_MSG_CHAR_SKILL_INVENTORY, UI_MSG_CHAR_SKILL_COPY_GONE,
};

// A UI message as heard: its number (id - 0x10000000) and its payload
// words (floats as their bits).
struct SklHeard {
    // The expected lists give this number in decimal: 81 is 0x51 (copies), 84 is 0x54 (replaced),
    // 88 to 94 are 0x58 to 0x5E, 95 is 0x5F (inventory) and 96 is 0x60 (copy gone).
    uint32_t n;
    std::vector<uint32_t> words;
    // Member-wise equality lets a test compare a whole vector of heard messages at once, so their
    // order and number are checked along with the payloads.
    bool operator==(const SklHeard&) const = default;
};
// Kept at file level because the frame procedure is a plain function with no fixture to write to.
// SetUp empties it and Take hands it over.
std::vector<SklHeard> g_sklHeard;

// Copies the bits instead of converting the value, so a float payload can sit among integer words
// and be compared exactly, infinity included. An integer argument is converted to float first, so
// SklBits(25) is the pattern of 25.0f.
uint32_t SklBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Records each registered message with as many words as its payload holds. The counts follow the
// payload notes in charskill.h and must change with them: one too many reads past the sender's
// struct, one too few leaves a field unchecked.
int SklNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t n = hdr->msgId - 0x10000000;
    // Copies the words out during the call, so the record does not depend on the sender's payload
    // afterwards.
    auto words = [&](unsigned count) {
        const auto* p = static_cast<const uint32_t*>(msg);
        return std::vector<uint32_t>(p, p + count);
    };
    switch (hdr->msgId) {
    case UI_MSG_CHAR_SKILL_REPLACED:
        // This payload is the word itself, carried in the pointer: skill 13 arrives as the address
        // 13. It has to be converted, not read through.
        g_sklHeard.push_back({n, {uint32_t(reinterpret_cast<uintptr_t>(msg))}});
        break;
    case UI_MSG_CHAR_SKILL_INVENTORY:
        EXPECT_EQ(msg, nullptr);
        g_sklHeard.push_back({n, {}});
        break;
    case UI_MSG_CHAR_ADRENALINE:
    case UI_MSG_CHAR_SKILLBAR:
        g_sklHeard.push_back({n, words(1)});
        break;
    case UI_MSG_CHAR_ADRENALINE_GAIN:
    case UI_MSG_CHAR_SKILL_COPY_GONE:
        g_sklHeard.push_back({n, words(2)});
        break;
    case UI_MSG_CHAR_SKILL_COPIES:
    case UI_MSG_CHAR_HOTKEY_FLAG:
        g_sklHeard.push_back({n, words(3)});
        break;
    case UI_MSG_CHAR_SKILL_PENDING:
    case UI_MSG_CHAR_HOTKEY_ACTIVE:
        g_sklHeard.push_back({n, words(4)});
        break;
    case UI_MSG_CHAR_RECHARGE:
        g_sklHeard.push_back({n, words(5)});
        break;
    default:
        break;
    }
    // Recorded or not, each message still goes on to the default procedure, so the listener
    // behaves as an ordinary frame otherwise.
    return FrameDefProc(hdr, msg, out);
}

// Skill ids of the test's rows.
constexpr uint32_t SKILL_STRIKES4 = 10;  // adrenaline cost 100
constexpr uint32_t SKILL_FREE = 11;      // no adrenaline cost
constexpr uint32_t SKILL_STRIKES2 = 12;  // 50
constexpr uint32_t SKILL_EFFECTS = 13;   // effects 5 (a model), 6 (none), 7 (a model)
// Two different ids, so that the expected path lists also show the order in which the models were
// asked for.
constexpr uint32_t SKL_MODEL_A = 0x1234, SKL_MODEL_B = 0x2345;

// The rows are changed in copies, which leaves the game's tables alone for other tests. Only the
// operations that take a view see these costs and effects; the CharCliOnMsg handlers read the
// game's tables, so a test that depends on a cost or a model has to pass View().
struct SklTables {
    std::vector<ConstSkill> skills{ConstSkillGetTable().begin(), ConstSkillGetTable().end()};
    std::vector<ConstEffect> effects{ConstEffectGetTable().begin(), ConstEffectGetTable().end()};
    SklTables() {
        skills[SKILL_STRIKES4].adrenaline = 100;
        skills[SKILL_FREE].adrenaline = 0;
        skills[SKILL_STRIKES2].adrenaline = 50;
        // CONST_EFFECTS fills the slots that hold no effect. One sits between 5 and 6 on purpose:
        // a scan that stopped at the first such slot would miss effect 7 and its model.
        const uint32_t fx[6] = {5, CONST_EFFECTS, 6, 7, CONST_EFFECTS, CONST_EFFECTS};
        std::copy(fx, fx + 6, skills[SKILL_EFFECTS].effects);
        effects[5].fileId = SKL_MODEL_A;
        // File id 0 stands for an effect without a model, so it must add no entry to the preload
        // list.
        effects[6].fileId = 0;
        effects[7].fileId = SKL_MODEL_B;
    }
    // The spans point into this object's vectors, so a view is good only while the object lives
    // and neither vector is resized.
    CharSkillTables View() const { return {skills, effects}; }
};

// Builds the path text for a file id with the same helper type of text that the call log holds, so
// the tests can name a model by its id.
std::u16string SklArchivePath(uint32_t fileId) {
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    return path;
}

// The paths ModelPreload was asked for since the log was cleared.
std::vector<std::u16string> SklPreloaded() {
    // Walks the call log in order and decodes the first argument of each ModelPreload entry.
    // Entries of other calls, and entries whose first argument is not text, are passed over.
    std::vector<std::u16string> out;
    for (unsigned i = 0; i < CallLogCount(); ++i) {
        const CallLogEntry* e = CallLogGet(i);
        // strcmp gives nonzero for a different name, so this skips the other calls.
        if (std::strcmp(e->name, "ModelPreload"))
            continue;
        CByteReader r(e->data, e->bytes);
        if (r.U8() != CALLLOG_ARG_TEXT)
            continue;
        // After the tag byte comes a 32-bit count of characters, then that many 16-bit characters.
        // The string is sized from the count first and filled in place by the loop below.
        std::u16string text(r.U32(), u'\0');
        for (char16_t& c : text)
            c = char16_t(r.U16());
        out.push_back(text);
    }
    return out;
}

// The order matters: 7 sorts before 9, which the check of the sorted bar array relies on.
constexpr uint32_t SKL_AGENT = 7, SKL_OTHER = 9;

// Each test drives the real handlers and requests, then reads the results in three ways: through
// the getters, through the records themselves (State), and through what the listening frame heard
// (Take). It starts with no controlled character, in an outpost, with the context clock at 1000
// and an empty call log.
class CharCliSkill : public UiFixture {
protected:
    // The base fixture goes first because the listener is created under its m_parent.
    void SetUp() override {
        UiFixture::SetUp();
        MissionCliCtx().playerId = 0;
        MissionCliSetMapKind(CHAR_MAP_OUTPOST);
        g_sklHeard.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, SklNoteProc, nullptr);
        for (uint32_t id : SKL_UI_MSGS)
            FrameRegisterMsg(listener, id);
        // The context clock, which the test moves.
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        CallLogClear();
        m_log = LogQueueOpen(0);
    }
    // Undoes SetUp. The clock property points at m_clock, a member of this fixture, so the real
    // clock is put back and the slot cleared before the object goes; otherwise later time reads
    // would follow a dangling pointer.
    void TearDown() override {
        LogQueueClose(m_log);
        CharCliResetRecords();
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        MissionCliCtx().playerId = 0;
        MissionCliSetMapKind(2);
        UiFixture::TearDown();
    }
    // The test clock moves only through this call, which is why remaining times can be compared to
    // the millisecond.
    void SetNow(uint32_t ms) { m_clock.ms = ms; }
    // The agent becomes the controlled character (player 1's agent).
    static void Control(uint32_t agent) {
        // Both halves are needed: the player number selects the record, and that record names the
        // agent. Any agent number will do, also one without a bar.
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = agent;
    }
    // A bar made by the server: skills with their copies.
    static void MakeBar(uint32_t agent, std::vector<uint32_t> skills, std::vector<uint32_t> copies = {},
                        uint32_t create = 1) {
        // Gives the copies the same length as the skills, filling with 0, because the message
        // takes one count for both arrays. {1, 2} without copies thus becomes skill 1 copy 0 and
        // skill 2 copy 0.
        copies.resize(skills.size());
        CharCliOnMsg219(agent, uint32_t(skills.size()), skills.data(), copies.data(), create);
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Bar(uint32_t agent) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t k = 0; k < CHAR_SKILL_HOTKEYS; ++k) {
            // Starting from 99 shows that the getter writes both outputs even when the agent has
            // no bar: a value left alone would appear as 99 instead of 0.
            uint32_t skill = 99, copy = 99;
            CharCliSkillbarGetHotKey(agent, k, &skill, &copy);
            out.push_back({skill, copy});
        }
        return out;
    }
    // Looks at the record directly for what the getters do not give, such as adrenaline not yet
    // shown or the raw recharge end. Null means the agent has no bar.
    static const CharHotKeyState* State(uint32_t agent) {
        return CharCliCtx()->hotKeyState.FindSorted(agent);
    }
    // Swaps the list out, so each call returns only what was heard since the one before. A bare
    // Take() in a test throws away the messages of its preparation.
    std::vector<SklHeard> Take() {
        std::vector<SklHeard> out;
        out.swap(g_sklHeard);
        return out;
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    // SetUp hands out the address of this member, so it must outlive the clock's use in a test. It
    // starts at 1000 ms.
    TimeContext m_clock{TIME_EPOCH_FILETIME, 1000};
    LogQueueNode* m_log = nullptr;
    SklTables m_tables;
};

using SklBar8 = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(CharCliSkill, TheServerMakesAndRearrangesBarsKeepingEachCopysState) {
    // Without the create flag an agent without a bar gets none.
    MakeBar(SKL_AGENT, {1, 2}, {}, 0);
    EXPECT_EQ(State(SKL_AGENT), nullptr);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Bar(SKL_AGENT), SklBar8(8, {0, 0})) << "no bar reads empty";

    // The higher agent number is made first, so the order checked below comes from sorting and not
    // from the order of arrival.
    MakeBar(SKL_OTHER, {5});
    MakeBar(SKL_AGENT, {SKILL_STRIKES4, SKILL_STRIKES2, SKILL_STRIKES4, 20}, {0, 0, 1, 0});
    ASSERT_EQ(CharCliCtx()->hotKeyState.Count(), 2u);
    EXPECT_EQ(CharCliCtx()->hotKeyState[0].agent, SKL_AGENT) << "sorted by agent";
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{94, {SKL_OTHER}}, {94, {SKL_AGENT}}}));
    EXPECT_EQ(Bar(SKL_AGENT), (SklBar8{{10, 0}, {12, 0}, {10, 1}, {20, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));

    // Charge, a recharge, a flag and the key in use.
    CharCliOnMsg210(SKL_AGENT, SKILL_STRIKES4, 1, 75);
    // Eight seconds from a clock of 1000 ends at 9000. The clock does not move in this test, so
    // the same recharge still reads 8000 after the bar is rearranged.
    CharCliOnMsg230(SKL_AGENT, 20, 0, 8);
    CharCliOnMsg100(SKL_AGENT, 2, 1);
    CharCliOnMsg104(SKL_AGENT, SKILL_STRIKES2, 0);
    Take();

    // Rearranged without the create flag: each copy keeps its record
    // wherever it lands; a copy new to the bar starts clean; flags and the
    // key in use go.
    MakeBar(SKL_AGENT, {20, SKILL_STRIKES4, 30, SKILL_STRIKES4}, {0, 1, 0, 0}, 0);
    // Records are matched by skill and copy together. Copy 1 of skill 10 goes from key 2 to key 1
    // with its 75, copy 0 goes from key 0 to key 3 with nothing, and skill 20 brings its recharge
    // from key 3 to key 0. Matching by skill alone could give the 75 to the wrong copy.
    EXPECT_EQ(Bar(SKL_AGENT), (SklBar8{{20, 0}, {10, 1}, {30, 0}, {10, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 1), 75u);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 0), 8000u);
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 3), 0u);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 2), 0u);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_FALSE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, k)) << k;
        EXPECT_FALSE(CharCliSkillbarIsActiveHotKey(SKL_AGENT, k)) << k;
    }
    // The whole rearrangement is told once, not once per hot key.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{94, {SKL_AGENT}}}));

    // With the create flag an existing bar starts clean.
    MakeBar(SKL_AGENT, {20, SKILL_STRIKES4}, {0, 1});
    // The same two copies were on the bar just before, with 75 and a running recharge, so these
    // zeros come from the create flag alone.
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 1), 0u);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 0), 0u);

    // One hot key from the server (218): only that record.
    CharCliOnMsg100(SKL_AGENT, 5, 1);
    CharCliOnMsg218(SKL_AGENT, 5, 40, 2);
    EXPECT_EQ(Bar(SKL_AGENT)[5], (std::pair<uint32_t, uint32_t>{40, 2}));
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 5)) << "218 leaves the flags";

    // The agent's removal drops its bar only.
    CharCliOnMsg249(SKL_AGENT);
    EXPECT_EQ(State(SKL_AGENT), nullptr);
    EXPECT_NE(State(SKL_OTHER), nullptr);
}

TEST_F(CharCliSkill, RequestsKeepToTheirMapsAndChangeTheBarLocally) {
    MakeBar(SKL_AGENT, {SKILL_STRIKES4, 0, SKILL_STRIKES2});
    // Sets all eight flag bits, so that each later clearing can be told from a bit that was never
    // set.
    CharCliOnMsg101(SKL_AGENT, 0xFF);
    Take();
    // Use and cancel: only on a game map; elsewhere the map kind.
    MissionCliSetMapKind(CHAR_MAP_OUTPOST);
    EXPECT_EQ(CharCliSkillbarUseHotKey(SKL_AGENT, 0, 3), 0u);
    MissionCliSetMapKind(2);
    // Map kind 2 makes the refusal visible: the kind comes back as 2, against 0 for a request that
    // was sent.
    EXPECT_EQ(CharCliSkillbarUseHotKey(SKL_AGENT, 0, 3), 2u);
    EXPECT_EQ(CharCliSkillbarCancelHotKey(SKL_AGENT, 0), 2u);
    MissionCliSetMapKind(CHAR_MAP_GAME);
    EXPECT_EQ(CharCliSkillbarUseHotKey(SKL_AGENT, 0, 3), 0u);
    EXPECT_EQ(CharCliSkillbarCancelHotKey(SKL_AGENT, 0), 0u);

    // Assigning: refused on a game map (nothing changes) unless the client
    // shows no character visuals.
    EXPECT_EQ(CharCliSkillbarAssignHotKey(SKL_AGENT, 1, 30, 0), CHAR_MAP_GAME);
    const uint32_t list[] = {SKILL_STRIKES2, 31, SKILL_STRIKES2};
    EXPECT_EQ(CharCliSkillbarAssignAll(SKL_AGENT, 3, list), CHAR_MAP_GAME);
    EXPECT_EQ(Bar(SKL_AGENT)[1], (std::pair<uint32_t, uint32_t>{0, 0}));
    // Nothing has been taken since the flags were set, so this also shows that using and
    // cancelling told the listener none of its messages.
    EXPECT_TRUE(Take().empty());
    // With this flag the same call that was just refused on the game map goes through, and key 1
    // takes skill 30 copy 4.
    CharCliCtx()->clientFlags = CHAR_CLIENT_FLAG_SYNTH;
    EXPECT_EQ(CharCliSkillbarAssignHotKey(SKL_AGENT, 1, 30, 4), 0u);
    EXPECT_EQ(Bar(SKL_AGENT)[1], (std::pair<uint32_t, uint32_t>{30, 4}));
    EXPECT_FALSE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 1)) << "the assigned key's flag clears";
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 2));
    // Put back to 0 so that the outpost alone permits the assignment below, and because the
    // assertion for agent 0 at the end of the test needs the flag off.
    CharCliCtx()->clientFlags = 0;

    // In an outpost: {A, B, A} stores copies 0, 0, 1 and clears every flag.
    MissionCliSetMapKind(CHAR_MAP_OUTPOST);
    // Gives key 0 a charge, so that the zero read after the assignment shows the old record did
    // not stay behind in the key.
    CharCliOnMsg210(SKL_AGENT, SKILL_STRIKES4, 0, 40);
    EXPECT_EQ(CharCliSkillbarAssignAll(SKL_AGENT, 3, list), 0u);
    // The third entry has one earlier entry of skill 12, hence copy 1. The five keys beyond the
    // list's three entries end up empty.
    EXPECT_EQ(Bar(SKL_AGENT), (SklBar8{{12, 0}, {31, 0}, {12, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 0u) << "the records start clean";
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FALSE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, k)) << k;

    // Swapping: whole records and flag bits change places, also for two
    // empty keys; swapping is allowed anywhere.
    MissionCliSetMapKind(CHAR_MAP_GAME);
    CharCliOnMsg210(SKL_AGENT, 31, 0, 20);
    CharCliOnMsg101(SKL_AGENT, 0x42);  // keys 1 and 6
    Take();
    // Key 4 is empty, so skill 31 moves there with its 20 adrenaline and its flag, and key 1 is
    // left empty with its flag off.
    CharCliSkillbarSwapHotKeys(SKL_AGENT, 1, 4);
    EXPECT_EQ(Bar(SKL_AGENT)[4], (std::pair<uint32_t, uint32_t>{31, 0}));
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 4), 20u);
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 4));
    EXPECT_FALSE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 1));
    // Neither key holds a skill, so only the flag bit moves, from 6 to 7. The windows are still
    // told, which accounts for the second 94 below.
    CharCliSkillbarSwapHotKeys(SKL_AGENT, 6, 7);
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 7));
    EXPECT_FALSE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 6));
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{94, {SKL_AGENT}}, {94, {SKL_AGENT}}}));

    // An agent without a bar: 0, nothing heard.
    EXPECT_EQ(CharCliSkillbarUseHotKey(SKL_OTHER, 0, 0), 0u);
    MissionCliSetMapKind(CHAR_MAP_OUTPOST);
    EXPECT_EQ(CharCliSkillbarAssignHotKey(SKL_OTHER, 0, 5, 0), 0u);
    CharCliSkillbarSwapHotKeys(SKL_OTHER, 0, 1);
    EXPECT_TRUE(Take().empty());

    // The program's own calls keep their assertions.
    EXPECT_ASSERT(CharCliSkillbarUseHotKey(SKL_AGENT, 8, 0), "hotKey < arrsize(hotKeyState->hotKey)");
    EXPECT_ASSERT(CharCliSkillbarSwapHotKeys(SKL_AGENT, 0, 8), "hotKey2 < arrsize(hotKeyState->hotKey)");
    // Agent 0 is accepted only with CHAR_CLIENT_FLAG_SYNTH set, and the flag was cleared earlier
    // in this test.
    EXPECT_ASSERT(CharCliSkillbarGetRecharge(0, 0), "agent || (context->clientFlags & CHAR_CLIENT_FLAG_SYNTH)");
}

TEST_F(CharCliSkill, FlagsAndTheKeyInUseAreReportedAsTheyChange) {
    MakeBar(SKL_AGENT, {1, 2, 3});
    Take();
    // The value 9 is reported as it came, though the bar keeps a single bit for the key.
    CharCliOnMsg100(SKL_AGENT, 3, 9);
    CharCliOnMsg100(SKL_AGENT, 3, 0);
    CharCliOnMsg101(SKL_AGENT, 0x05);  // 0 and 2 set
    // Only bits that differ are told: 0x05 to 0x84 differ in 0x81, keys 0 and 7. Key 2 is set in
    // both words and stays silent.
    CharCliOnMsg101(SKL_AGENT, 0x84);  // 0 clears, 7 sets
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{90, {SKL_AGENT, 3, 9}},
                                          {90, {SKL_AGENT, 3, 0}},
                                          {90, {SKL_AGENT, 0, 1}},
                                          {90, {SKL_AGENT, 2, 1}},
                                          {90, {SKL_AGENT, 0, 0}},
                                          {90, {SKL_AGENT, 7, 1}}}));
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 7));

    CharCliOnMsg104(SKL_AGENT, 2, 0);
    CharCliOnMsg104(SKL_AGENT, 2, 0);  // already in use: nothing
    CharCliOnMsg104(SKL_AGENT, 9, 0);  // on no key: nothing
    CharCliOnMsg104(SKL_AGENT, 3, 0);
    // The argument is a hot key, not a skill: key 2 holds skill 3, which was the last one put in
    // use.
    EXPECT_TRUE(CharCliSkillbarIsActiveHotKey(SKL_AGENT, 2));
    CharCliOnMsg105(SKL_AGENT);
    CharCliOnMsg105(SKL_AGENT);  // none in use: nothing
    // Going from skill 2 to skill 3 tells first that the old key is no longer in use, then that
    // the new one is. The repeated start, the skill on no key and the second 105 add nothing.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{92, {SKL_AGENT, 2, 0, 1}},
                                          {92, {SKL_AGENT, 2, 0, 0}},
                                          {92, {SKL_AGENT, 3, 0, 1}},
                                          {92, {SKL_AGENT, 3, 0, 0}}}));
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FALSE(CharCliSkillbarIsActiveHotKey(SKL_AGENT, k)) << k;
}

TEST_F(CharCliSkill, RechargesReadOnTheWrappingClock) {
    // Skill n sits on hot key n - 1, so the messages below name skills and the getters name keys
    // one lower.
    MakeBar(SKL_AGENT, {1, 2, 3, 4});
    Take();
    struct Case {
        const char* what;
        uint32_t start, seconds, later;  // clock at 230, its seconds, the clock when read
        // atOnce is the time left right after the message, thenRead the time left once the clock
        // stands at later.
        uint32_t atOnce, thenRead;
    } cases[] = {
        {"plain", 1000, 4, 3000, 4000, 2000},
        {"passed but not yet cleared", 1000, 4, 5000, 4000, 1},
        {"over the wrap", 0xFFFFFF00, 4, 0xEA0, 4000, 1},
        {"before the wrapped end", 0xFFFFFF00, 4, 0xE00, 4000, 0xA0},
        {"ending on 0 is stepped", 0xFFFFFFFF - 3999, 4, 0, 4001, 1},
        {"ending on the disabled word is stepped", 0xFFFFFFFF - 4000, 4, 0xFFFFFFFE, 4002, 3},
    };
    // The wrap cases by number: 0xFFFFFF00 + 4000 is 0xEA0 in 32 bits, so at 0xE00 there are 0xA0
    // ms left. An end that lands on 0 becomes 1 and reads 4001. One that lands on 0xFFFFFFFF has
    // to pass both reserved words, also ends at 1 and reads 4002; at 0xFFFFFFFE that leaves 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNow(c.start);
        CharCliOnMsg230(SKL_AGENT, 1, 0, c.seconds);
        // The raw end is checked against both reserved words: 0 would read as ready at once, and
        // 0xFFFFFFFF as disabled without an end.
        const uint32_t end = State(SKL_AGENT)->hotKey[0].rechargeEnd;
        EXPECT_NE(end, 0u);
        EXPECT_NE(end, CHAR_SKILL_RECHARGE_DISABLED);
        EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 0), c.atOnce);
        SetNow(c.later);
        EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 0), c.thenRead);
    }
    // The wrapped case's end, as the clock reads it.
    SetNow(0xFFFFFF00);
    CharCliOnMsg230(SKL_AGENT, 1, 0, 4);
    EXPECT_EQ(State(SKL_AGENT)->hotKey[0].rechargeEnd, 0xEA0u);
    // One millisecond past the end the signed difference is -1, which reads as 1. An unsigned
    // difference would be nearly 50 days.
    SetNow(0xEA1);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 0), 1u);

    Take();
    SetNow(5000);
    // Zero seconds stores 0 as the end. An end of "now", 5000, would read as 1, passed but not yet
    // ready.
    CharCliOnMsg230(SKL_AGENT, 2, 0, 0);  // 0 seconds: ready
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 1), 0u);
    CharCliOnMsg232(SKL_AGENT, 3, 0);  // disabled
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 2), CHAR_SKILL_RECHARGE_FOREVER);
    CharCliOnMsg233(SKL_AGENT, 4, 0, 10, 2.5004f);  // remaining 2500.4 ms rounds to 2500
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 3), 2500u);
    // A remaining time of 0 also ends the disabled state that 232 gave this key.
    CharCliOnMsg233(SKL_AGENT, 3, 0, 10, 0.0f);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 2), 0u);
    CharCliOnMsg230(SKL_AGENT, 2, 0, 6);
    CharCliOnMsg231(SKL_AGENT, 2, 0);
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_AGENT, 1), 0u);
    const float inf = INFINITY;
    // The payload carries the seconds as the message gave them: 2.5004 is told unrounded although
    // the key stores whole milliseconds. A disabled key has infinity for both the remaining and
    // the total time.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{93, {SKL_AGENT, 2, 0, SklBits(0), SklBits(0)}},
                                          {93, {SKL_AGENT, 3, 0, SklBits(inf), SklBits(inf)}},
                                          {93, {SKL_AGENT, 4, 0, SklBits(2.5004f), SklBits(10)}},
                                          {93, {SKL_AGENT, 3, 0, SklBits(0), SklBits(10)}},
                                          {93, {SKL_AGENT, 2, 0, SklBits(6), SklBits(6)}}}))
        << "231 tells nobody";
    // No bar: 0.
    EXPECT_EQ(CharCliSkillbarGetRecharge(SKL_OTHER, 0), 0u);
}

TEST_F(CharCliSkill, AdrenalineGrowsToTheCostOfReadyKeysAndIsSpentByUse) {
    // The keys cover the cases a gain tells apart: cost 100 ready, no cost, cost 50, cost 100
    // recharging, and empty.
    MakeBar(SKL_AGENT, {SKILL_STRIKES4, SKILL_FREE, SKILL_STRIKES2, SKILL_STRIKES4, 0}, {0, 0, 0, 1, 0});
    CharCliOnMsg230(SKL_AGENT, SKILL_STRIKES4, 1, 10);  // key 3 recharges
    Take();
    // The costs come from the test's rows, so the operation is called with the view. After both
    // gains key 0 holds 30 + 30 = 60, while key 2 would hold 60 and is cut to its cost of 50.
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_AGENT, 30);
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_AGENT, 30);
    // No view holds anything back: shown at once.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{88, {SKL_AGENT, SklBits(25)}},
                                          {89, {SKL_AGENT}},
                                          {88, {SKL_AGENT, SklBits(25)}},
                                          {89, {SKL_AGENT}}}));
    const uint32_t want[] = {60, 0, 50, 0, 0};  // up to the cost; none for no cost, none recharging
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, k), want[k]) << k;
    EXPECT_EQ(CharCliCtx()->skillAdrenalineUpdateArray.Count(), 0u);
    // In 32 bits 60 + 0xFFFFFFF0 wraps to 44, so adding first and cutting afterwards would lower
    // the charge. The gain has to stop at the cost, 100.
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_AGENT, 0xFFFFFFF0);  // no wrap past the cost
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 100u);

    // A bar where nothing can charge hears nothing.
    MakeBar(SKL_OTHER, {SKILL_FREE, 0});
    // The bar's own 94 is dropped here, so the emptiness below speaks only for the gain.
    Take();
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_OTHER, 25);
    EXPECT_TRUE(Take().empty());

    // Use of key 2's skill: its charge is spent, the others lose a strike
    // (to 0 at 25 or less), empty keys are left.
    CharCliOnMsg210(SKL_AGENT, SKILL_FREE, 0, 25);
    CharCliOnMsg211(SKL_AGENT, SKILL_STRIKES2, 0);
    // Key 0 had 100 and loses 25; key 2, whose skill was used, gives up its whole 50.
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 75u);
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 1), 0u);
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 2), 0u);
    Take();

    // A recharge start spends the charge and tells the controlled
    // character's windows; an uncharged one tells nobody.
    Control(1);
    CharCliOnMsg230(SKL_AGENT, SKILL_STRIKES4, 0, 3);
    CharCliOnMsg230(SKL_AGENT, SKILL_STRIKES2, 0, 3);
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 0u);
    const std::vector<SklHeard> heard = Take();
    // Key 0 still had 75, so its recharge tells 89 before its own 93. Key 2 had nothing left and
    // adds only a 93, which makes three.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], (SklHeard{89, {1}}));
    CharCliOnMsg210(SKL_AGENT, SKILL_STRIKES4, 0, 50);
    CharCliOnMsg232(SKL_AGENT, SKILL_STRIKES4, 0);
    // Element 0 belongs to the 210 that set the charge; the disable's adrenaline message follows
    // it.
    EXPECT_EQ(Take()[1], (SklHeard{89, {SKL_AGENT}})) << "a disable names its own agent";
    CharCliOnMsg209(SKL_AGENT);
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{89, {SKL_AGENT}}}));
}

TEST_F(CharCliSkill, ShownAdrenalineWaitsForWhatTheViewsHold) {
    AvCharInit();
    MakeBar(SKL_AGENT, {SKILL_STRIKES4});
    MakeBar(SKL_OTHER, {SKILL_STRIKES2});
    Take();
    // While this key waits, the views keep back the updates queued after it. Without it both gains
    // would show at once, as in the test before.
    AvCharQueueWorldKey(40, 0);  // something the views still have to play
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_AGENT, 25);
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_OTHER, 25);
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{88, {SKL_AGENT, SklBits(25)}}, {88, {SKL_OTHER, SklBits(25)}}}));
    // The gain is in the record already, but the getter returns what the windows are shown, and
    // that has not caught up.
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 0u);
    EXPECT_EQ(State(SKL_AGENT)->hotKey[0].adrenaline, 25u);
    // SKL_OTHER's bar goes before its update runs: SKL_AGENT's still shows.
    CharCliOnMsg249(SKL_OTHER);
    // Cancelling the key lets both held updates run. The one for agent 9 finds no bar, changes
    // nothing and tells nobody, yet it must not stop agent 7's or leave its entry in the queue.
    EXPECT_TRUE(AvCharCancelWorldKey(40));
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 0), 25u);
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{89, {SKL_AGENT}}}));
    EXPECT_EQ(CharCliCtx()->skillAdrenalineUpdateArray.Count(), 0u);

    // A reset between the gain and its update leaves the update nothing.
    AvCharQueueWorldKey(41, 0);
    CharSkillbarGainAdrenaline(m_tables.View(), SKL_AGENT, 25);
    // The reset empties the adrenaline queue while the views still hold an update for it. When the
    // cancel below lets that update run, it must cope with finding neither an entry nor a bar.
    CharCliReset();
    EXPECT_TRUE(AvCharCancelWorldKey(41));
    EXPECT_EQ(State(SKL_AGENT), nullptr);
    AvTestReset();
}

TEST_F(CharCliSkill, PendingCopiesAreCountedPerAgent) {
    Control(SKL_AGENT);
    MakeBar(SKL_AGENT, {5, 5, 6}, {0, 1, 0});
    MakeBar(SKL_OTHER, {5});
    Take();
    CharCliSkillbarPendingAdd(SKL_AGENT, 5, 1);
    CharCliSkillbarPendingAdd(SKL_AGENT, 5, 1);
    // The controlled character's copies are added by the program's own use request. Counting the
    // server's report as well would take two removals to clear one use.
    CharCliOnMsg229(SKL_AGENT, 6, 0);  // the controlled character's own: skipped
    CharCliOnMsg229(SKL_OTHER, 5, 0);
    EXPECT_TRUE(CharCliSkillbarIsPending(SKL_AGENT, 1));
    // Key 0 holds the same skill as key 1 but another copy, so it is not pending: the match is on
    // skill and copy.
    EXPECT_FALSE(CharCliSkillbarIsPending(SKL_AGENT, 0));
    EXPECT_FALSE(CharCliSkillbarIsPending(SKL_AGENT, 2));
    EXPECT_TRUE(CharCliSkillbarIsPending(SKL_OTHER, 0));
    CharCliOnMsg227(SKL_AGENT, 5, 1);
    EXPECT_TRUE(CharCliSkillbarIsPending(SKL_AGENT, 1)) << "added twice, removed once";
    CharCliOnMsg227(SKL_AGENT, 5, 1);  // 228 shares the handler
    EXPECT_FALSE(CharCliSkillbarIsPending(SKL_AGENT, 1));
    // Five calls on the two agents' counts that took effect give three messages. Only a count that
    // leaves 0 or returns to 0 is told; 1 to 2 and 2 to 1 are silent.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{91, {SKL_AGENT, 5, 1, 1}},
                                             {91, {SKL_OTHER, 5, 0, 1}},
                                             {91, {SKL_AGENT, 5, 1, 0}}}));
    // Taking away a copy that is not pending is logged and has no other effect, so the count
    // cannot run below 0.
    CharCliOnMsg227(SKL_AGENT, 5, 1);
    EXPECT_TRUE(Logged(u"Pending skill 5 copy 1 not found"));
    EXPECT_TRUE(Take().empty());
    // Kept sorted by key across skills and copies.
    for (uint32_t key : {6u, 3u, 9u})
        CharCliSkillbarPendingAdd(SKL_OTHER, key, 2);
    const CArray<CharPendingCopy>& pending = State(SKL_OTHER)->pending;
    // Copy 0 of skill 5 from the 229 above and copy 2 of skills 3, 6 and 9. They were added as 5,
    // 6, 3, 9 and sort to 3, 5, 6, 9.
    ASSERT_EQ(pending.Count(), 4u);
    EXPECT_EQ(pending[0].key, 3u * 65536 + 2);
    EXPECT_EQ(pending[3].key, 9u * 65536 + 2);
}

TEST_F(CharCliSkill, TheInventoryKeepsBitsAndCopyCounts) {
    // 0x426 has bits 1, 2, 5 and 10 set; bit 0 of the second word is skill 32.
    const uint32_t image[] = {0x00000426, 0x00000001};  // skills 1, 2, 5, 10, 32
    CharCliOnMsg220(2, image);
    CharCliOnMsg221(5, 2);
    CharCliOnMsg221(10, 1);  // an entry also for one copy
    CharCliOnMsg222(32, 3);
    CharCliOnMsg222(2, 1);
    CharCliOnMsg222(1, 0);
    // 221 tells the highest copy index, one less than the count: two copies give 1, one copy gives
    // 0. The 222 messages set counts without telling anyone.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{95, {}}, {81, {5, 1, 0xFFFFFFFF}}, {81, {10, 0, 0xFFFFFFFF}}}));
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t cursor = 0, skill = 9, copies = 9;
    while (CharCliSkillInvEnum(&cursor, &skill, &copies))
        seen.push_back({skill, copies});
    // Skill 2 has its bit and no entry, so it counts as one copy. Skill 1 is missing because 222
    // with count 0 took its bit away.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {5, 2}, {10, 1}, {32, 3}}));
    EXPECT_EQ(skill, 0u);
    EXPECT_EQ(copies, 0u);
    // The cursor may start anywhere: from 6 the next skill found is 10, and the cursor is left one
    // past it.
    cursor = 6;
    ASSERT_TRUE(CharCliSkillInvEnum(&cursor, &skill, &copies));
    EXPECT_EQ(skill, 10u);
    EXPECT_EQ(cursor, 11u);
    // The largest cursor must end the walk at once, without wrapping round to the start or reading
    // outside the bits.
    cursor = 0xFFFFFFFF;
    EXPECT_FALSE(CharCliSkillInvEnum(&cursor, &skill, &copies));
    EXPECT_EQ(CharCliSkillGetCopies(1), 0u) << "222 with count 0 clears the bit";
    EXPECT_EQ(CharCliSkillGetCopies(2), 1u);
    // The image had two words, 64 bits, so skill 3000 lies outside them and reads as no copies.
    EXPECT_EQ(CharCliSkillGetCopies(3000), 0u) << "beyond the words";
    // 222 with 1 drops the entry but keeps the bit; with 0 both.
    CharCliOnMsg222(32, 1);
    EXPECT_EQ(CharCliSkillGetCopies(32), 1u);
    EXPECT_EQ(CharCliCtx()->inventoryCountSortArray.FindSorted(32), nullptr);
    CharCliOnMsg222(5, 0);
    EXPECT_EQ(CharCliSkillGetCopies(5), 0u);
    EXPECT_EQ(CharCliCtx()->inventoryCountSortArray.FindSorted(5), nullptr);

    // Removal tells of every copy, the last first; a skill of one copy
    // (or none) of copy 0.
    CharCliOnMsg221(40, 3);
    Take();
    CharCliOnMsg223(40);
    CharCliOnMsg223(2);
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{96, {40, 2}}, {96, {40, 1}}, {96, {40, 0}}, {96, {2, 0}}}));
    EXPECT_EQ(CharCliSkillGetCopies(40), 0u);

    // 212 keeps its own bits.
    const uint32_t aux[] = {0, 0x10};
    CharCliOnMsg212(8, reinterpret_cast<const uint8_t*>(aux));
    EXPECT_TRUE(CharCliCtx()->skillAuxBits.BitTest(36));
    EXPECT_EQ(CharCliSkillGetCopies(36), 0u);
    EXPECT_TRUE(Take().empty());
}

TEST_F(CharCliSkill, ReplacingACopyMovesItToTheNewSkillOnTheControlledBar) {
    Control(SKL_AGENT);
    MissionCliSetMapKind(CHAR_MAP_OUTPOST);
    CharCliOnMsg221(20, 2);
    CharCliOnMsg221(21, 3);
    // The copies are out of order across the keys, so renumbering has to go by copy index and not
    // by position on the bar.
    MakeBar(SKL_AGENT, {20, 21, 20, 21, 21}, {1, 0, 0, 2, 1});
    CharCliOnMsg210(SKL_AGENT, 20, 0, 40);
    CharCliOnMsg100(SKL_AGENT, 2, 1);
    MakeBar(SKL_OTHER, {20, 20}, {0, 1});
    Take();
    CallLogClear();
    // Source copy 0 of skill 20 is on key 2, which becomes the new skill's copy 0. Copy 1 on key 0
    // is a later copy and moves down to 0. Skill 21 is not involved and keeps copies 0, 2 and 1.
    CharSkillReplaceCopy(m_tables.View(), SKILL_EFFECTS, 20, 0);
    // Copy 0 of the two goes: one copy left, and the bar's copy 1 is now 0.
    EXPECT_EQ(CharCliSkillGetCopies(20), 1u);
    EXPECT_EQ(CharCliSkillGetCopies(SKILL_EFFECTS), 1u);
    EXPECT_EQ(Bar(SKL_AGENT),
              (SklBar8{{20, 0}, {21, 0}, {SKILL_EFFECTS, 0}, {21, 2}, {21, 1}, {0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(CharCliSkillbarGetAdrenaline(SKL_AGENT, 2), 0u) << "the new copy's record is clean";
    EXPECT_TRUE(CharCliSkillbarIsHotKeyFlagged(SKL_AGENT, 2)) << "flags stay";
    EXPECT_EQ(Bar(SKL_OTHER)[1], (std::pair<uint32_t, uint32_t>{20, 1})) << "another agent's bar is left";
    // The inventory is told first, the new skill's count and then the copy that went; after that
    // the bar, and last the replacement itself.
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{81, {SKILL_EFFECTS, 0, 0xFFFFFFFF}},
                                          {96, {20, 0}},
                                          {94, {SKL_AGENT}},
                                          {84, {SKILL_EFFECTS}}}));
    // The new skill's models load in an outpost too.
    EXPECT_EQ(SklPreloaded(),
              (std::vector<std::u16string>{SklArchivePath(SKL_MODEL_A), SklArchivePath(SKL_MODEL_B)}));

    // A copy of a one-copy skill: the skill leaves the inventory; copy 1 of
    // three: the later copy moves down.
    CharCliOnMsg215(30, 21, 1);
    EXPECT_EQ(CharCliSkillGetCopies(21), 2u);
    // Key 4 held copy 1 of skill 21 and becomes skill 30; key 3 held copy 2 and moves down to 1.
    // Copy 0 on key 1 lies below the gap and needs no change.
    EXPECT_EQ(Bar(SKL_AGENT)[3], (std::pair<uint32_t, uint32_t>{21, 1}));
    EXPECT_EQ(Bar(SKL_AGENT)[4], (std::pair<uint32_t, uint32_t>{30, 0}));
    CharCliOnMsg215(31, 20, 0);
    EXPECT_EQ(CharCliSkillGetCopies(20), 0u);
    // Without a controlled bar only the inventory changes, and no 94.
    CharCliOnMsg249(SKL_AGENT);
    Take();
    CharCliOnMsg215(32, 30, 0);
    EXPECT_EQ(CharCliSkillGetCopies(32), 1u);
    EXPECT_EQ(Take(), (std::vector<SklHeard>{{81, {32, 0, 0xFFFFFFFF}}, {96, {30, 0}}, {84, {32}}}));
}

TEST_F(CharCliSkill, EffectModelsLoadAheadOnGameMaps) {
    struct Case {
        const char* what;
        uint32_t map;
        std::function<void(const CharSkillTables&)> act;
        bool preloads;
    } cases[] = {
        {"219 on a game map", CHAR_MAP_GAME,
         [](const CharSkillTables& t) {
             const uint32_t skills[] = {SKILL_EFFECTS}, copies[] = {0};
             CharSkillbarSet(t, SKL_AGENT, 1, skills, copies, 1);
         },
         true},
        {"219 in an outpost", CHAR_MAP_OUTPOST,
         [](const CharSkillTables& t) {
             const uint32_t skills[] = {SKILL_EFFECTS}, copies[] = {0};
             CharSkillbarSet(t, SKL_AGENT, 1, skills, copies, 1);
         },
         false},
        {"218 on a game map", CHAR_MAP_GAME,
         [](const CharSkillTables& t) { CharSkillbarSetHotKey(t, SKL_AGENT, 3, SKILL_EFFECTS, 0); }, true},
        {"218 before a map", 2,
         [](const CharSkillTables& t) { CharSkillbarSetHotKey(t, SKL_AGENT, 3, SKILL_EFFECTS, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 218 needs a bar to change, so each case gets one first, and the removal at the end of
        // the loop keeps it from reaching the next case.
        MakeBar(SKL_AGENT, {1});
        MissionCliSetMapKind(c.map);
        // Cleared after the bar is made: the map kind of the case before still stands at that
        // point, and a bar made on a game map may ask for models of its own.
        CallLogClear();
        c.act(m_tables.View());
        // Effect 6 has no model and the rest none: two files.
        const std::vector<std::u16string> both = {SklArchivePath(SKL_MODEL_A), SklArchivePath(SKL_MODEL_B)};
        EXPECT_EQ(SklPreloaded(), c.preloads ? both : std::vector<std::u16string>{});
        CharCliOnMsg249(SKL_AGENT);
    }
}

// Hostile messages: each is logged and leaves every record as it was.
TEST_F(CharCliSkill, HostileMessagesChangeNothing) {
    Control(SKL_AGENT);
    MakeBar(SKL_AGENT, {20, 21}, {0, 1});
    // Gives both skills two copies, so the 215 cases below fail for the one value they get wrong
    // and not for want of a source copy.
    CharCliOnMsg221(20, 2);
    CharCliOnMsg221(21, 2);
    CharCliOnMsg230(SKL_AGENT, 21, 1, 5);
    // Flattens bars, bits and counts into one list of words, so a single comparison catches any
    // change. Of the pending copies only their number goes in.
    auto snapshot = [] {
        const CharCliContext* c = CharCliCtx();
        std::vector<uint32_t> words;
        for (const CharHotKeyState& s : c->hotKeyState) {
            words.push_back(s.agent);
            for (const CharHotKey& k : s.hotKey)
                words.insert(words.end(), {k.adrenaline, k.adrenalineShown, k.rechargeEnd, k.skill, k.copy});
            words.insert(words.end(), {s.hotKeyFlags, s.activeHotKey, s.pending.Count()});
        }
        for (const CBitArray* bits : {&c->skillInvBits, &c->skillAuxBits})
            words.insert(words.end(), bits->begin(), bits->end());
        for (const CharSkillCount& e : c->inventoryCountSortArray)
            words.insert(words.end(), {e.skill, e.copies});
        return words;
    };
    const std::vector<uint32_t> before = snapshot();
    Take();
    struct Case {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"100 hot key 8", [] { CharCliOnMsg100(SKL_AGENT, 8, 1); }},
        {"218 hot key 8", [] { CharCliOnMsg218(SKL_AGENT, 8, 20, 0); }},
        {"218 skill past the table", [] { CharCliOnMsg218(SKL_AGENT, 0, CONST_SKILLS, 0); }},
        {"218 copy 65536", [] { CharCliOnMsg218(SKL_AGENT, 0, 20, 65536); }},
        {"219 skill past the table",
         [] {
             // The first entry is good and the second is not. A handler that stored entries while
             // checking them would already have changed key 0, so the whole list has to be checked
             // first.
             const uint32_t skills[] = {20, 0xFFFF}, copies[] = {0, 0};
             CharCliOnMsg219(SKL_AGENT, 2, skills, copies, 1);
         }},
        {"219 copy 65536",
         [] {
             const uint32_t skills[] = {20}, copies[] = {65536};
             CharCliOnMsg219(SKL_AGENT, 1, skills, copies, 0);
         }},
        {"210 skill 0", [] { CharCliOnMsg210(SKL_AGENT, 0, 0, 50); }},
        {"211 skill 0", [] { CharCliOnMsg211(SKL_AGENT, 0, 0); }},
        {"230 skill past the table", [] { CharCliOnMsg230(SKL_AGENT, 5000, 0, 3); }},
        {"229 copy 65536", [] { CharCliOnMsg229(SKL_OTHER, 20, 0x10000); }},
        {"227 skill past the table", [] { CharCliOnMsg227(SKL_AGENT, 3422, 0); }},
        {"233 negative", [] { CharCliOnMsg233(SKL_AGENT, 21, 1, 5, -1.0f); }},
        {"233 not a number", [] { CharCliOnMsg233(SKL_AGENT, 21, 1, 5, NAN); }},
        {"233 infinite", [] { CharCliOnMsg233(SKL_AGENT, 21, 1, 5, INFINITY); }},
        {"233 beyond the clock", [] { CharCliOnMsg233(SKL_AGENT, 21, 1, 5, 3.0e6f); }},
        {"221 copies 0", [] { CharCliOnMsg221(30, 0); }},
        {"221 copies past the copy limit", [] { CharCliOnMsg221(30, 65537); }},
        {"221 skill 0", [] { CharCliOnMsg221(0, 2); }},
        {"222 skill past the table", [] { CharCliOnMsg222(3422, 1); }},
        {"223 skill past the table", [] { CharCliOnMsg223(0xFFFF); }},
        {"215 onto itself", [] { CharCliOnMsg215(20, 20, 0); }},
        {"215 negative copy", [] { CharCliOnMsg215(30, 20, 0x80000000); }},
        {"215 copy not below the copies", [] { CharCliOnMsg215(30, 20, 2); }},
        {"215 target with copies", [] { CharCliOnMsg215(21, 20, 0); }},
        {"215 target past the table", [] { CharCliOnMsg215(3500, 20, 0); }},
        {"agent past the limit", [] { CharCliOnMsg208(0xFFFFFFF0, 25); }},
    };
    // Some limits by number: 3.0e6 seconds is 3,000,000,000 ms, past the clock's half range of
    // 2,147,483,648. 65537 copies would need copy index 65536, one over the limit. Copy 2 of skill
    // 20 is refused because its two copies are 0 and 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reads away what earlier cases logged, so the check after the message can be met only by
        // this case's own line.
        TestLogRead(m_log);
        c.send();
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Char: message")) << "logged";
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(Take().empty());
    }

    // An image with bits no skill can be: those are dropped (logged), the
    // rest kept.
    std::vector<uint32_t> image(128, 0);
    image[0] = 0x3;                 // skill 0 and 1
    image[CONST_SKILLS / 32] = ~0u;  // 3392-3423
    // Bit 31 of word 127 is id 4095.
    image[127] = 0x80000000;
    CharCliOnMsg220(128, image.data());
    EXPECT_TRUE(Logged(u"Char: message 220"));
    std::vector<uint32_t> seen;
    uint32_t cursor = 0, skill = 0, copies = 0;
    while (CharCliSkillInvEnum(&cursor, &skill, &copies))
        seen.push_back(skill);
    // Skill 1, and from word 106 the ids from 3392 up to the last one in the table.
    ASSERT_EQ(seen.size(), 1u + (CONST_SKILLS - 3392));
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_EQ(seen.back(), CONST_SKILLS - 1);
    // The stored bits are cut to the words that can hold a skill id, so the 128 received become
    // 107.
    EXPECT_EQ(CharCliCtx()->skillInvBits.Count(), CONST_SKILLS / 32 + 1);
}

TEST_F(CharCliSkill, TheResetEmptiesBarsQueueAndInventory) {
    MakeBar(SKL_AGENT, {1});
    CharCliSkillbarPendingAdd(SKL_AGENT, 1, 0);
    CharCliOnMsg221(5, 2);
    const uint32_t aux[] = {1};
    // One call for each record the reset has to empty: the bar with a pending copy, the skill bits
    // with a count entry, and the bits of 212.
    CharCliOnMsg212(4, reinterpret_cast<const uint8_t*>(aux));
    CharCliReset();
    const CharCliContext* c = CharCliCtx();
    EXPECT_EQ(c->hotKeyState.Count(), 0u);
    EXPECT_EQ(c->skillInvBits.Count(), 0u);
    EXPECT_EQ(c->skillAuxBits.Count(), 0u);
    EXPECT_EQ(c->inventoryCountSortArray.Count(), 0u);
    // The getter must also work on an emptied inventory and read 0.
    EXPECT_EQ(CharCliSkillGetCopies(5), 0u);
}

}  // namespace
