// The character client's records: lookups over players, NPC classes and
// character agents, the identity messages as their handlers take them,
// hostile ids, and the reset. Agents are made in the agent system as a
// create message would; the views' calls are read from the call log and
// the UI messages from a listening frame.
#include "qv/char/charcli.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "qv/composite/composite.h"
#include "engine/agent/agenttest.h"
#include "engine/text/text.h"
#include "qv/char/charcliint.h"
#include "qv/char/charpool.h"
#include "qv/const/constcostume.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/net/gamemsg.h"
#include "base/rtl/file.h"
#include "qv/char/charmsggen.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "qv/char/charplayer.h"
#include "qv/char/charreq.h"
#include "qv/char/charskill.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/ui/uitest.h"

namespace {

// One UI message as the listening frame heard it. Words and text are copies, so a test can compare
// them long after the message's own record is gone. Payload words stand in the order CharNoteProc
// puts them, not in a form the message itself defines.
struct CharUiNote {
    uint32_t msgId;
    std::vector<uint32_t> words;  // the payload word, or the record's words
    std::u16string text;
};
// Global because CharNoteProc is a plain function that knows nothing of the fixture. SetUp clears
// it, and a test clears it again before a step whose messages it counts; without that the notes of
// the setting-up messages would be counted too.
std::vector<CharUiNote> g_charNotes;

// Declared ahead because CharNoteProc filters with it while the id table it walks stands further
// down.
bool CharIsUiMsg(uint32_t msgId);

// Turns a message into a CharUiNote by the payload shape its id implies, then passes it on as if
// nobody had listened. An id newly added to kCharUiMsgs without a case of its own falls to the
// default, which reads one word behind the pointer; a message that carries no payload, or carries
// a number in the pointer, must get a case first.
int CharNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The filter comes before any payload is read: the frame's other messages have shapes the
    // switch does not know, and the default case would dereference them.
    if (!CharIsUiMsg(hdr->msgId))
        return FrameDefProc(hdr, msg, out);
    CharUiNote note{hdr->msgId, {}, {}};
    switch (hdr->msgId) {
    // These two are recorded with no words, so Notes() returns nothing for them whether they were
    // heard or not; tests look at msgId in g_charNotes instead.
    case UI_MSG_AGENT_INIT_REPORTING:
    case UI_MSG_CHAR_STOPPED:
        break;
    case UI_MSG_CHAR_CONTROLLED_REFRESH:
        note.words = {*static_cast<const uint32_t*>(msg)};
        break;
    case UI_MSG_CHAR_CONTROLLED:
    case UI_MSG_CHAR_PLAYER_GROUP:
        // The number travels in the pointer itself, not behind it. Dereferencing it would read
        // from an address such as 5, so the pointer is turned back into a word.
        note.words = {uint32_t(reinterpret_cast<uintptr_t>(msg))};
        break;
    case UI_MSG_CHAR_DISPLAY_NAME: {
        auto* p = static_cast<const CharUiDisplayName*>(msg);
        note.words = {p->agent};
        // A null name is noted as empty text, since a string may not be built from a null pointer.
        note.text = p->name ? p->name : u"";
        break;
    }
    case UI_MSG_CHAR_ACCOUNT_NAME:
    case UI_MSG_CHAR_ACCOUNT_RENAMED:
    case UI_MSG_CHAR_ACCOUNT_VALUES: {
        auto* p = static_cast<const CharCliAcctNameData*>(msg);
        // Six values and then the record's zero word make seven words: message 49 with 1 to 6 is
        // noted as 1, 2, 3, 4, 5, 6, 0.
        note.words.assign(p->values, p->values + 6);
        note.words.push_back(p->zero);
        note.text = p->name;
        break;
    }
    case UI_MSG_CHAR_ATTRIB: {
        auto* p = static_cast<const CharUiAttribRecordMsg*>(msg);
        // The message points to a record, which is flattened here to agent, attribute, base and
        // value. Message 60 for agent 5, attribute 9, base 4, value 6 becomes 5, 9, 4, 6. The
        // attribute test relies on base and value being words 2 and 3.
        note.words = {p->agent, p->record->attribute, p->record->baseValue, p->record->value};
        break;
    }
    case UI_MSG_CHAR_ATTRIB_POINTS:
    case UI_MSG_CHAR_ATTRIB_TOTAL:
    case UI_MSG_CHAR_WEAPON_SET:
    case UI_MSG_CHAR_VALUE_48:
    case UI_MSG_CHAR_PLAYER_VALUE: {
        auto* p = static_cast<const uint32_t*>(msg);
        // These five share one shape, two words behind the pointer with the agent or player first,
        // such as 4, 70 for player 4 given the value 70.
        note.words = {p[0], p[1]};
        break;
    }
    default:
        // What is left of the table is server word 1, listed, unlisted and weapon clear, each with
        // a single word behind the pointer.
        note.words = {*static_cast<const uint32_t*>(msg)};
    }
    g_charNotes.push_back(note);
    return FrameDefProc(hdr, msg, out);
}

// The table serves twice: SetUp registers the listener for each id in it, and CharIsUiMsg lets
// just these through. A message missing here is never noted, so a test expecting silence about it
// would pass without proving anything.
constexpr uint32_t kCharUiMsgs[] = {
    UI_MSG_CHAR_CONTROLLED_REFRESH, UI_MSG_CHAR_DISPLAY_NAME,   UI_MSG_CHAR_ACCOUNT_NAME,
    UI_MSG_CHAR_ACCOUNT_RENAMED,    UI_MSG_CHAR_ACCOUNT_VALUES, UI_MSG_CHAR_SERVER_WORD1,
    UI_MSG_CHAR_AGENT_LISTED,       UI_MSG_CHAR_AGENT_UNLISTED, UI_MSG_CHAR_PLAYER_GROUP,
    UI_MSG_CHAR_PLAYER_VALUE,       UI_MSG_CHAR_WEAPON_SET,     UI_MSG_CHAR_WEAPON_CLEAR,
    UI_MSG_CHAR_VALUE_48,           UI_MSG_AGENT_INIT_REPORTING,   UI_MSG_CHAR_CONTROLLED,
    UI_MSG_CHAR_STOPPED,            UI_MSG_CHAR_ATTRIB,         UI_MSG_CHAR_ATTRIB_POINTS,
    UI_MSG_CHAR_ATTRIB_TOTAL,
};

bool CharIsUiMsg(uint32_t msgId) {
    for (uint32_t id : kCharUiMsgs)
        if (id == msgId)
            return true;
    return false;
}

// A view call or party call as the call log keeps it: name and words.
struct CharCall {
    // Name and words are compared together by the defaulted equality below, which lets a test
    // match a whole sequence of calls, order included, in one EXPECT_EQ.
    std::string name;
    std::vector<uint32_t> words;
    bool operator==(const CharCall&) const = default;
};

// Decodes the call log into comparable values. The log is not emptied by reading, so a test calls
// CallLogClear before the step it wants to see alone.
std::vector<CharCall> CharCalls() {
    std::vector<CharCall> out;
    for (unsigned i = 0; i < CallLogCount(); ++i) {
        const CallLogEntry* e = CallLogGet(i);
        CharCall call{e->name, {}};
        CByteReader r(e->data, e->bytes);
        // Each argument is a tag byte followed by its value. The offset is tested before the tag
        // is read, so the end of the entry is not read past, and the loop ends at the first
        // argument that is not a word; arguments after that one do not appear in the result.
        while (r.Offset() < e->bytes && !r.Error() && r.U8() == CALLLOG_ARG_WORD)
            call.words.push_back(r.U32());
        out.push_back(call);
    }
    return out;
}

// The professions the agent's character data keeps.
std::pair<uint32_t, uint32_t> CharViewProfessions(uint32_t agent) {
    // Both start at 0 so that the pair is defined even where the read leaves them alone.
    uint8_t primary = 0, secondary = 0;
    AvCharReadProfessions(agent, &primary, &secondary);
    return {primary, secondary};
}

// Message 89's summary block as its dispatch builds it.
void CharPlayerArrives(uint32_t player, uint32_t agent, uint32_t appearance, uint32_t level,
                       const char16_t* name, uint32_t flags = 0) {
    // Only words 3 to 6 are filled: appearance, flags, profession and level. The others stay 0, so
    // a test that needs one of them has to build its own block.
    uint32_t block[8] = {};
    block[3] = appearance;
    block[4] = flags;
    // The profession is not passed separately but cut out of the appearance, so the two cannot
    // disagree. An appearance of 4 << 20 yields profession 4, which is why the tests write
    // professions shifted by 20.
    block[5] = CharCliAppearanceGetSlot(3, appearance);
    block[6] = level;
    CharCliOnMsg89(player, agent, block, name);
}

// Sends message 86 for one NPC class. Calling it again for the same index rewrites that class,
// which the allegiance test uses to change the flags between agents.
void CharNpcClass(uint32_t index, uint32_t flags, uint32_t level, const char16_t* name = u"",
                  uint32_t sizeAndTint = 100u << 24) {
    // The model file id is derived from the index so that tests can recognise the class: class 7
    // has model 0x107. The size sits in the top byte of word 2 and is 100 by default, flags are
    // word 4 and the level is word 7.
    const uint32_t block[8] = {0x100 + index, 0, sizeAndTint, 0, flags, 3, 0, level};
    CharCliOnMsg86(index, block, name);
}

// The state shared by the character tests: an agent world, the character client's global record, a
// listening frame and a log reader. Much of it is global and outlives a test, so what SetUp
// establishes TearDown puts back, and a test that changes another global has to restore it there
// too.
class CharCli : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        AgentTestReset();
        // Registered after the reset and before the first agent is made: creating an agent of this
        // definition calls CharCliCharCreate, which gives the agent its character object.
        AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
        // MakeAgent places agent n at x = 100 * n, so the width of 10000 has room for the ids used
        // here; agent 41, the highest one made, stands at x = 4100.
        AgentSetWorldBounds(0, 0, 10000, 10000);
        MissionCliCtx().playerId = 0;
        MissionCliTestResetTeams();
        MissionCliSetMapKind(2);
        g_charNotes.clear();
        // The listener is a child of the UI fixture's frame and is told only of ids registered for
        // it one by one, hence the loop over the table.
        const uint32_t listener = FrameCreate(m_parent, 0, 9, CharNoteProc, nullptr);
        for (uint32_t id : kCharUiMsgs)
            FrameRegisterMsg(listener, id);
        // Cleared near the end of the set-up so that calls made by the resets above are not taken
        // for the test's own.
        CallLogClear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        // Agents go before the records. Each character object belongs to its agent and is linked
        // into the record, so resetting the record first would leave live objects behind in a list
        // that has been emptied.
        AgentDestroyAll(1);
        AgentTestReset();
        CharCliResetRecords();
        PartyCliReset();
        ManagerTestReset();  // the controlled agent the views were told of
        CompositeSetControlledPlayer(nullptr);  // the own character's composite
        MissionCliCtx().playerId = 0;
        MissionCliTestResetTeams();
        MissionCliSetMapKind(2);
        UiFixture::TearDown();
    }
    // Creates agent n at x = 100 * n and the given y, with the class id and team that a create
    // message would carry. When it returns the character object can be found, even for a class
    // that gets no view.
    static void MakeAgent(uint32_t agent, uint32_t classId, uint32_t team, float y = 100) {
        AgentCreateParams p = AgtParams(agent, 100.0f * agent, y);
        p.defValue = classId;
        p.teamToken = team;
        // An agent exists in two worlds and needs both here: the tests read movement and turning
        // from the asynchronous one, while the timers run on the synchronous one's queue.
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        // Delivers the notifications the creation queued before the test goes on, so they do not
        // arrive in the middle of a later step.
        AgentNotifyDispatch();
    }
    // Whether a severity-2 line since the last look names the message.
    bool Refused(uint32_t msgId) {
        // The colon ends the number. Without it a search for message 5 would also be satisfied by
        // a line about message 50.
        const std::u16string text = TestWide("message " + std::to_string(msgId) + ":");
        // Reading takes the lines out of the queue, so a second call without a new refusal gives
        // false. Tests use a bare TestLogRead in the same way, to throw away lines from their
        // set-up.
        return TestLogHas(TestLogRead(m_log), 2, text.c_str());
    }
    // Runs the words of all notes with this id together in the order heard. The borders between
    // notes are lost: 2, 4 may be two notes of one word or one note of two, so a test that cares
    // has to look at g_charNotes itself.
    std::vector<uint32_t> Notes(uint32_t msgId) {
        std::vector<uint32_t> words;
        for (const CharUiNote& n : g_charNotes)
            if (n.msgId == msgId)
                words.insert(words.end(), n.words.begin(), n.words.end());
        return words;
    }
    static CharCliContext* Ctx() { return CharCliCtx(); }

    LogQueueNode* m_log = nullptr;
};

TEST_F(CharCli, PlayerLookupsGrowTheArrayButNameLookupsDoNot) {
    EXPECT_EQ(CharCliPlayerGetAgent(5), 0u);
    // Asking for player 5 makes the records 0 to 5, hence a count of 6. The reset further on
    // empties the array again, so that the lookups after it start from nothing and any growth
    // would show.
    ASSERT_EQ(Ctx()->players.Count(), 6u);
    EXPECT_EQ(Ctx()->players[5].linked.Chunk(), 64u);
    CharCliResetRecords();
    EXPECT_EQ(CharCliPlayerGetName(5), nullptr);
    EXPECT_EQ(CharCliPlayerGetCodedName(5), nullptr);
    EXPECT_EQ(CharCliPlayerGetValue(5), 0u);
    EXPECT_EQ(CharCliPlayerGetTitleTier(5), 0u);
    EXPECT_EQ(Ctx()->players.Count(), 0u);
    // Our own calls keep their assertion on class bits.
    EXPECT_ASSERT(CharCliPlayerGetAgent(0x30000001), "!(playerId & CHAR_CLASS_BASE_MASK)");
}

TEST_F(CharCli, PlayerRecordsNameAndFindPlayers) {
    CharPlayerArrives(3, 12, 4u << 20, 17, u"Ada Ranger", 0x800);
    EXPECT_EQ(CharCliPlayerGetAgent(3), 12u);
    EXPECT_EQ(std::u16string(CharCliPlayerGetName(3)), u"Ada Ranger");
    const char16_t* coded = CharCliPlayerGetCodedName(3);
    ASSERT_NE(coded, nullptr);
    // The coded name is text 2729 with the plain name as its first string parameter. It is
    // compared with a string built the same way, not with spelled-out code units.
    EXPECT_EQ(std::u16string(coded), std::u16string(TextBuildCoded(2729, {{TEXT_PARAM_STR1, u"Ada Ranger"}})));
    EXPECT_EQ(CodedTextId(coded), 2729u);
    const CharClassData& summary = CharCliPlayerGetAppearance(3);
    // The flags went in as 0x800 and come back as 0x808: the handler of message 89 adds 0x8 to
    // whatever the block holds.
    EXPECT_EQ(summary.flags, 0x808u) << "announced";
    EXPECT_EQ(summary.profession, 4u);
    EXPECT_EQ(summary.playerLevel, 17u);
    EXPECT_EQ(CharCliPlayerFindByName(u"Ada Ranger"), 3u);
    // The search compares whole names, so a leading part finds nobody. 0 means no player, also for
    // a null name.
    EXPECT_EQ(CharCliPlayerFindByName(u"Ada"), 0u);
    EXPECT_EQ(CharCliPlayerFindByName(nullptr), 0u);
    EXPECT_EQ(CharCliPlayerIsFlag11(), 0u) << "no local player yet";
    // Flag 11 is the bit 1 << 11 = 0x800 given to player 3 above. The query goes by the local
    // player, so it stays 0 until localPlayerId names that player.
    Ctx()->localPlayerId = 3;
    EXPECT_EQ(CharCliPlayerIsFlag11(), 1u);
    // The local name override names the local player only.
    const std::u16string local = TextBuildCodedId(77);
    CharCliOnMsg176(local.c_str());
    EXPECT_EQ(std::u16string(CharCliPlayerGetCodedName(3)), local);
    EXPECT_EQ(std::u16string(CharCliGetLocalName()), local);
}

// An override by message 175 lends the agent the look, size and level of an NPC class, while name
// and base class still come from the player record. Class 7 and player 2 differ in level (30 and
// 11) and size so that each answer shows its source.
TEST_F(CharCli, ClassOverrideDressesTheAgentButNamesStayThePlayers) {
    CharNpcClass(7, CHAR_CLASS_FLAG_HERO, 30, u"", 150u << 24);
    CharPlayerArrives(2, 9, 1u << 20, 11, u"Bo");
    MakeAgent(9, CHAR_CLASS_PLAYER_BASE + 2, 1);
    CallLogClear();
    CharCliOnMsg175(9, 7);
    EXPECT_EQ(CharCliAgentGetClassData(9).defaultLevel, 30u);
    EXPECT_EQ(CharCliAgentClassData(9).modelFileId, 0x107u);
    EXPECT_EQ(CharCliAgentGetBaseClassData(9).profession, 1u);
    EXPECT_EQ(std::u16string(CharCliAgentGetName(9)), std::u16string(CharCliPlayerGetCodedName(2)));
    EXPECT_EQ(CharCliAgentGetSizeAndTint(9), 150u << 24);
    EXPECT_EQ(CharCliAgentGetLevel(9), 30u) << "the override's class";
    // Class 0 takes the override off, and the level falls back from the class's 30 to the player's
    // 11.
    CharCliOnMsg175(9, 0);
    EXPECT_EQ(CharCliAgentGetLevel(9), 11u);

    // An NPC's own size-and-tint gives way to the record's override when
    // that has a size.
    MakeAgent(10, CHAR_CLASS_MONSTER_BASE + 7, 2);
    // The size is the top byte. In 0x00123456 it is 0, so the whole word is passed over and the
    // class's 150 << 24 is used; 0x50123456 has size 0x50 and replaces the class's word, tint
    // included.
    CharCliOnMsg155(10, 0x00123456);
    EXPECT_EQ(CharCliAgentGetSizeAndTint(10), 150u << 24);
    CharCliOnMsg155(10, 0x50123456);
    EXPECT_EQ(CharCliAgentGetSizeAndTint(10), 0x50123456u);
}

TEST_F(CharCli, AllegianceByTeamAndClassFlags) {
    // Sets the own team to 0x77. Allegiance is decided relative to this token, so it must be known
    // before an agent is asked about.
    CharCliOnMsg243(0x77);
    // The first six cases share the own team and differ in class flags: 0x10 and 0x20 stay allied
    // (1), 0x100 gives 5 but 0x300 gives 6, and 0x4008 gives 4. The next three use team tokens
    // that decide by themselves whatever the own team is. The last is simply another team, which
    // gives 3.
    struct Case {
        uint32_t team;
        uint32_t classId;
        uint32_t npcFlags;
        uint32_t allegiance;
    } cases[] = {
        {0x77, CHAR_CLASS_PLAYER_BASE + 1, 0, 1},
        {0x77, CHAR_CLASS_MONSTER_BASE + 1, 0x10, 1},
        {0x77, CHAR_CLASS_MONSTER_BASE + 1, 0x20, 1},
        {0x77, CHAR_CLASS_MONSTER_BASE + 1, 0x300, 6},
        {0x77, CHAR_CLASS_MONSTER_BASE + 1, 0x100, 5},
        {0x77, CHAR_CLASS_MONSTER_BASE + 1, 0x4008, 4},
        {0x616E696D, CHAR_CLASS_MONSTER_BASE + 1, 0x10, 2},
        {0x6E6F6E63, CHAR_CLASS_MONSTER_BASE + 1, 0, 6},
        {0x6E6F6E6E, CHAR_CLASS_PLAYER_BASE + 1, 0, 6},
        {0x78, CHAR_CLASS_PLAYER_BASE + 1, 0, 3},
    };
    uint32_t agent = 20;
    for (const Case& c : cases) {
        // Class 1 is written anew with the case's flags before its agent is made, and each case
        // uses a fresh agent id, so no record from an earlier case can answer for it.
        CharNpcClass(1, c.npcFlags, 1);
        MakeAgent(agent, c.classId, c.team);
        EXPECT_EQ(CharCliAgentGetAllegiance(agent), c.allegiance)
            << std::hex << c.team << " " << c.classId << " " << c.npcFlags;
        EXPECT_GT(Ctx()->charRecords.Count(), agent) << "the record exists after";
        ++agent;
    }
}

TEST_F(CharCli, NamesByTheirRulesInOrder) {
    // Three different text ids, 501 to 503, so that the text found tells which rule supplied the
    // name.
    const std::u16string npcName = TextBuildCodedId(501);
    const std::u16string shown = TextBuildCodedId(502);
    const std::u16string local = TextBuildCodedId(503);
    CharNpcClass(4, 0, 1, npcName.c_str());
    MakeAgent(30, CHAR_CLASS_MONSTER_BASE + 4, 2);
    EXPECT_EQ(std::u16string(CharCliAgentGetName(30)), npcName);
    CharCliOnMsg156(30, shown.c_str());
    EXPECT_EQ(std::u16string(CharCliAgentGetName(30)), shown) << "the display name comes first";
    // Agent 31 was never made. The fallback is text 3, and the line after compares pointers, not
    // text: both unknown agents get the very same string, so a caller must not alter or free it.
    EXPECT_EQ(CodedTextId(CharCliAgentGetName(31)), 3u) << "an agent the agent system does not know";
    EXPECT_EQ(CharCliAgentGetName(31), CharCliAgentGetName(33)) << "asked every frame: built once";
    // The controlled agent is named by the local override.
    MissionCliCtx().playerId = 6;
    CharPlayerArrives(6, 32, 0, 1, u"Me");
    MakeAgent(32, CHAR_CLASS_PLAYER_BASE + 6, 1);
    EXPECT_EQ(CharCliAgentGetControlled(), 32u);
    EXPECT_EQ(std::u16string(CharCliAgentGetName(32)), std::u16string(CharCliPlayerGetCodedName(6)));
    CharCliOnMsg176(local.c_str());
    EXPECT_EQ(std::u16string(CharCliAgentGetName(32)), local);
}

TEST_F(CharCli, CompositesSkipMaskedBitsAndPlayersHaveNone) {
    CharNpcClass(5, 0, 1);
    const uint32_t ids[] = {11, 12, 13};
    CharCliOnMsg87(5, 3, ids);
    MakeAgent(40, CHAR_CLASS_MONSTER_BASE + 5, 2);
    // Bit n of the mask hides composite n. 0x2 is bit 1, so of 11, 12 and 13 the middle one is
    // skipped and the enumeration goes on to 13 without stopping at the gap.
    CharCliCharFind(40)->m_compositeMask = 0x2;
    std::vector<uint32_t> got;
    // The cursor must start at 0 and belongs to the enumeration between calls. It is set back to 0
    // before the next agent is asked, since it would otherwise start in the middle.
    uint32_t cursor = 0, id = 0;
    while (CharCliCharacterEnumCompositeData(40, &cursor, &id))
        got.push_back(id);
    EXPECT_EQ(got, (std::vector<uint32_t>{11, 13}));
    MakeAgent(41, CHAR_CLASS_PLAYER_BASE + 1, 1);
    cursor = 0;
    EXPECT_FALSE(CharCliCharacterEnumCompositeData(41, &cursor, &id));
    // The bundle: only while holding.
    CCharCliChar* character = CharCliCharFind(40);
    // An agent id alone is not enough: with the hold state not yet set the answer is 0, and only
    // the holding state lets 77 through.
    character->m_heldAgent = 77;
    EXPECT_EQ(CharCliAgentGetBundle(40), 0u);
    character->m_holdState = CHAR_HOLD_STATE_HOLDING;
    EXPECT_EQ(CharCliAgentGetBundle(40), 77u);
    EXPECT_EQ(CharCliAgentGetBundle(999), 0u);
}

// Every field of the record: filled, reset, then empty or as it was.
TEST_F(CharCli, ResetEmptiesTheRecordButKeepsWhatTheServerDoesNotSendAgain) {
    CharCliContext* c = Ctx();
    const uint32_t values[6] = {1, 2, 3, 4, 5, 6};
    // Sent ahead because the account name row has an empty fill of its own.
    CharCliOnMsg49(u"Acct", values[0], values[1], values[2], values[3], values[4], values[5]);
    // One row for each part of the record: how to fill it, how to see that it is empty, and
    // whether the reset must leave it. The lambdas keep the context pointer, which works after the
    // reset too because the record itself is not replaced. A member added to the context needs a
    // row here, or nothing checks what the reset does to it.
    struct Field {
        const char* name;
        std::function<void()> fill;
        std::function<bool()> empty;
        // True for what has to survive. The pending parts show why it is set row by row: indices 0
        // to 4 hold parts 23 to 27, and index 2, part 25, is kept while its four neighbours are
        // cleared.
        bool kept;
    } fields[] = {
        {"account name", [] {}, [c] { return !c->acctNameData; }, false},
        {"text accumulators", [c] { c->textAccum[1].Add(u'x'); }, [c] { return !c->textAccum[1].Count(); }, false},
        {"int lists", [c] { c->accumIntList[0].Add(1); }, [c] { return !c->accumIntList[0].Count(); }, false},
        {"map init", [c] { c->accumMapInitData.Add(1); c->accumMapInitOffset = 1; c->accumMapInitDims[0] = 2; },
         [c] { return !c->accumMapInitData.Count() && !c->accumMapInitOffset && !c->accumMapInitDims[0]; }, false},
        {"notices", [c] { c->noticeEntries.Add({1, 2, 3, 4, {}}); }, [c] { return !c->noticeEntries.Count(); }, false},
        {"score values", [c] { c->scoreValues.Add(1); }, [c] { return !c->scoreValues.Count(); }, false},
        {"pool records", [] { CharCliPoolRecordAt(2); }, [c] { return !c->poolRecords.Count(); }, false},
        {"displays", [] { CharCliOnMsg171(3, 1, 0x20000001); }, [c] { return !c->displays.Count(); }, false},
        {"map point", [c] { c->mapPoint = {1, 2, 3, 4}; },
         [c] { return c->mapPoint.x == CHAR_POINT_NONE && c->mapPoint.y == CHAR_POINT_NONE && !c->mapPoint.plane; }, false},
        {"dialog buttons", [c] { c->dialogButtons.Add({1, nullptr}); }, [c] { return !c->dialogButtons.Count(); }, false},
        {"completed quests", [c] { c->completedQuests.Set(40); }, [c] { return !c->completedQuests.BitTest(40); }, true},
        {"active quest", [c] { c->activeQuest = 9; }, [c] { return !c->activeQuest; }, false},
        {"quest log", [] { CharCliOnMsg80(1, 0, u"", u"", u"", 0); }, [c] { return !c->challengeSortArray.Count(); }, false},
        {"client flags", [] { CharCliOnMsg91(CHAR_CLIENT_FLAG_SYNTH); }, [c] { return !c->clientFlags; }, false},
        {"requested files", [c] { c->requestedFiles.Add(1); }, [c] { return !c->requestedFiles.Count(); }, false},
        {"pending parts 23, 24, 26, 27", [c] { c->pendingParts[0] = c->pendingParts[1] = c->pendingParts[3] = c->pendingParts[4] = 1; },
         [c] { return !(c->pendingParts[0] | c->pendingParts[1] | c->pendingParts[3] | c->pendingParts[4]); }, false},
        {"pending part 25", [c] { c->pendingParts[2] = 1; }, [c] { return !c->pendingParts[2]; }, true},
        {"value list", [c] { c->valueList.Add({1, nullptr, 2}); }, [c] { return !c->valueList.Count(); }, false},
        {"listed agents", [] { CharCliOnMsg113(4); }, [c] { return !c->listedAgents.Count(); }, false},
        {"map bits and dims", [c] { c->mapBits.Set(3); c->mapDims[0] = 8; }, [c] { return !c->mapBits.BitTest(3) && !c->mapDims[0]; }, true},
        {"pair list", [c] { c->pairs.Add({1, 2}); }, [c] { return !c->pairs.Count(); }, false},
        {"mission bits", [c] { for (CBitArray& b : c->missionBits) b.Set(5); },
         [c] { for (CBitArray& b : c->missionBits) if (b.BitTest(5)) return false; return true; }, true},
        {"pending source", [c] { c->pendingSource = 1; }, [c] { return !c->pendingSource; }, false},
        {"pending stat", [c] { c->pendingStat = 1; }, [c] { return !c->pendingStat; }, false},
        {"local player", [c] { c->localPlayerId = 2; }, [c] { return !c->localPlayerId; }, false},
        {"server words", [] { CharCliOnMsg112(1); CharCliOnMsg124(2); CharCliOnMsg125(3); },
         [] { return !CharCliGetServerWord1() && !CharCliGetServerWord2() && !CharCliCtx()->serverWords[2]; }, false},
        {"local name", [] { CharCliOnMsg176(TextBuildCodedId(4)); }, [] { return !CharCliGetLocalName(); }, false},
        {"last position", [c] { c->lastPosition = {1, 2, 3, 4}; },
         [c] { return c->lastPosition.x == CHAR_POINT_NONE && !c->lastPosition.word; }, false},
        {"type-64 agent", [c] { c->type64Agent = 1; }, [c] { return !c->type64Agent; }, false},
        {"team token", [] { CharCliOnMsg243(5); }, [c] { return !c->playerTeamToken; }, false},
        {"statistics", [c] { c->stat[14] = {1, 2}; }, [c] { return !c->stat[14].shown && !c->stat[14].confirmed; }, false},
        {"words 235-237", [c] { c->statWords[0] = c->statWords[2] = 1; }, [c] { return !c->statWords[0] && !c->statWords[2]; }, false},
        {"word 238", [c] { c->statWords[3] = 7; }, [c] { return !c->statWords[3]; }, true},
        {"statistics visibility", [c] { c->statVisible = 1; }, [c] { return !c->statVisible; }, false},
        {"character records", [] { CharCliOnMsg155(6, 1); }, [c] { return !c->charRecords.Count(); }, false},
        {"markers", [] { CharCliSetMarker({2, 1, 1, 0, 0}); }, [c] { return !c->markers.Count(); }, false},
        {"NPC records", [] { CharNpcClass(2, 0, 1); }, [c] { return !c->npcs.Count(); }, false},
        {"player records", [] { CharPlayerArrives(2, 0, 0, 1, u"P"); }, [c] { return !c->players.Count(); }, false},
        {"title tiers", [] { CharCliSetTitleTierName(3, u"T"); }, [c] { return c->titleTiers.Count() != 4; }, true},
        {"server bits", [c] { c->serverBits.Set(9); }, [c] { return !c->serverBits.BitTest(9); }, true},
        {"words 253", [c] { c->words253[1] = 1; }, [c] { return !c->words253[1]; }, false},
    };
    // The whole record is filled before the single reset, so a part that is cleared by mistake
    // together with a neighbour is noticed as well.
    for (const Field& f : fields)
        f.fill();
    // Without this check a fill that did nothing would later pass for a successful reset.
    for (const Field& f : fields)
        ASSERT_FALSE(f.empty()) << f.name << " was filled";
    CharCliReset();
    // Works in both directions: a part not marked kept must be empty, and a kept one must still be
    // filled.
    for (const Field& f : fields)
        EXPECT_EQ(f.empty(), !f.kept) << f.name;
    EXPECT_EQ(c, Ctx()) << "the record stays; only its contents go";
}

// ---- the identity messages

TEST_F(CharCli, AccountNameRecordAndServerWords) {
    // 49 makes the account record, 50 changes only its name, 51 only its six values. Each tells
    // the windows with a message of its own that carries the full record.
    CharCliOnMsg49(u"Acct", 1, 2, 3, 4, 5, 6);
    CharCliOnMsg50(u"Renamed");
    CharCliOnMsg51(9, 8, 7, 6, 5, 4);
    ASSERT_EQ(g_charNotes.size(), 3u);
    EXPECT_EQ(g_charNotes[0].msgId, UI_MSG_CHAR_ACCOUNT_NAME);
    EXPECT_EQ(g_charNotes[0].text, u"Acct");
    EXPECT_EQ(g_charNotes[0].words, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(g_charNotes[1].text, u"Renamed");
    EXPECT_EQ(g_charNotes[2].words, (std::vector<uint32_t>{9, 8, 7, 6, 5, 4, 0}));
    // Message 51 came last and left the name from 50 in place.
    EXPECT_EQ(std::u16string(CharCliGetAccountNameData()->name), u"Renamed");

    g_charNotes.clear();
    CharCliOnMsg112(200);
    CharCliOnMsg124(5);
    CharCliOnMsg125(6);
    EXPECT_EQ(Notes(UI_MSG_CHAR_SERVER_WORD1), (std::vector<uint32_t>{200}));
    EXPECT_EQ(g_charNotes.size(), 1u) << "124 and 125 tell no window";
    EXPECT_EQ(CharCliGetServerWord1(), 200u);
    EXPECT_EQ(CharCliGetServerWord2(), 5u);
}

TEST_F(CharCli, PlayerMessagesTellTheViewAndKeepNamesWhenThePlayerLeaves) {
    // A player may be announced before there is a character: with agent 0 the record and its name
    // are stored, but there is no view to tell.
    CharPlayerArrives(1, 0, 2u << 20, 20, u"Nobody Yet");
    EXPECT_TRUE(CharCalls().empty()) << "agent 0 tells no view";
    EXPECT_EQ(CharCliPlayerGetAgent(1), 0u);
    CharPlayerArrives(2, 14, 2u << 20, 20, u"Walker");
    // The 2 is the profession cut from bits 20 upwards of the appearance; the second number equals
    // the level of 20 passed in the same call.
    EXPECT_EQ(CharViewProfessions(14), (std::pair<uint32_t, uint32_t>{2, 20}));
    // Listing the agent, giving the player a value and linking it to player 1 leaves something for
    // message 90 to take back in each place checked below.
    CharCliOnMsg113(14);
    CharCliOnMsg245(2, 33);
    CharCliOnMsg178(2, 1);

    CallLogClear();
    g_charNotes.clear();
    // The player's leaving clears agent, value, link and summary and unlists the agent. The record
    // and both names stay, and message 88 can still rename it.
    CharCliOnMsg90(2);
    EXPECT_EQ(CharViewProfessions(14), (std::pair<uint32_t, uint32_t>{0, 0})) << "the agent left: its data is reset";
    EXPECT_EQ(Notes(UI_MSG_CHAR_AGENT_UNLISTED), (std::vector<uint32_t>{14}));
    EXPECT_EQ(CharCliPlayerGetAgent(2), 0u);
    EXPECT_EQ(CharCliPlayerGetValue(2), 0u);
    EXPECT_EQ(CharCliPlayerGetRecord(2).linkedPlayer, 0u);
    EXPECT_EQ(CharCliPlayerGetAppearance(2).profession, 0u);
    EXPECT_EQ(std::u16string(CharCliPlayerGetName(2)), u"Walker") << "chat lines still name it";
    EXPECT_NE(CharCliPlayerGetCodedName(2), nullptr);
    // 88 names a player without a character.
    CharCliOnMsg88(2, u"Renamed");
    EXPECT_EQ(std::u16string(CharCliPlayerGetName(2)), u"Renamed");
}

TEST_F(CharCli, RepeatedMessagesActOnce) {
    // Map kind 1 is set for this test's team parties; the fixture puts kind 2 back. Parties 31 and
    // 33 belong to team 0xA and 32 to 0xB, so that a message for 0xA has two parties to reach and
    // one to leave alone.
    MissionCliSetMapKind(1);
    ASSERT_TRUE(MissionCliTestAddTeamParty(31, 0xA, 2));
    ASSERT_TRUE(MissionCliTestAddTeamParty(32, 0xB, 3));
    ASSERT_TRUE(MissionCliTestAddTeamParty(33, 0xA, 4));
    // Each message is sent twice and may act the first time only. The rows depend on their order:
    // 171 gives agent 8 its display record, and this is why message 156 tells the windows about
    // agent 8 but not about agent 9, which has none.
    struct Case {
        const char* what;
        std::function<void()> send;
        std::vector<uint32_t> notes;  // UI message ids, in order
        std::vector<CharCall> calls;
    } cases[] = {
        {"113", [] { CharCliOnMsg113(8); }, {UI_MSG_CHAR_AGENT_LISTED}, {}},
        {"178", [] { CharCliOnMsg178(3, 4); }, {UI_MSG_CHAR_PLAYER_GROUP}, {}},
        {"171", [] { CharCliOnMsg171(8, 0xA, 0x20000002); }, {}, {}},
        {"156 without a display record", [] { CharCliOnMsg156(9, TextBuildCodedId(8)); }, {}, {}},
        {"156 with one", [] { CharCliOnMsg156(8, TextBuildCodedId(9)); }, {UI_MSG_CHAR_DISPLAY_NAME}, {}},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            g_charNotes.clear();
            CallLogClear();
            c.send();
            std::vector<uint32_t> notes;
            for (const CharUiNote& n : g_charNotes)
                notes.push_back(n.msgId);
            // Round 0 expects the row's messages, round 1 an empty list. The notes and the call
            // log are cleared before each round, so the second round sees nothing of the first.
            EXPECT_EQ(notes, round ? std::vector<uint32_t>{} : c.notes) << c.what << " round " << round;
            EXPECT_EQ(CharCalls(), round ? std::vector<CharCall>{} : c.calls) << c.what << " round " << round;
        }
    }
    // The team's parties gained the agent, once.
    for (uint32_t party : {31u, 33u}) {
        // Message 171 ran twice, so a count of 1 also proves that the repeat did not add the agent
        // again.
        ASSERT_EQ(PartyCliGetAgentCount(party), 1u) << party;
        EXPECT_EQ(*PartyCliGetAgent(party, 0), 8u);
    }
    EXPECT_EQ(PartyCliGetAgentCount(32), 0u) << "another team's party";
    EXPECT_EQ(Ctx()->listedAgents.Count(), 1u);
    EXPECT_EQ(Ctx()->displays.Count(), 1u);
    EXPECT_TRUE(CharCliIsAlly(8));
    EXPECT_EQ(CodedTextId(CharCliCharRecordFind(9)->displayName), 8u) << "stored without telling";
    uint32_t cursor = 0;
    // The enumeration returns the agent id and then 0 as its end, which works because agent 0 is
    // no agent.
    EXPECT_EQ(CharCliListedAgentEnum(&cursor), 8u);
    EXPECT_EQ(CharCliListedAgentEnum(&cursor), 0u);

    // The agent leaves: its parties drop it, its records go.
    CallLogClear();
    g_charNotes.clear();
    // The removal has to undo what 113, 171 and 156 stored in separate places: the list of agents,
    // the display record, the display name and the membership of each party of the team.
    CharCliOnMsg62(8);
    EXPECT_EQ(PartyCliGetAgentCount(31), 0u);
    EXPECT_EQ(PartyCliGetAgentCount(33), 0u);
    EXPECT_EQ(Notes(UI_MSG_CHAR_AGENT_UNLISTED), (std::vector<uint32_t>{8}));
    EXPECT_FALSE(CharCliAgentHasDisplay(8));
    EXPECT_EQ(CharCliCharRecordFind(8)->displayName, nullptr);
}

TEST_F(CharCli, LinkedPlayersAndGroups) {
    // Linking, unlinking and linking again leaves record 0's list empty.
    for (uint32_t linked : {5u, 0u, 5u})
        CharCliOnMsg178(2, linked);
    EXPECT_EQ(CharCliPlayerGetRecord(0).linked.Count(), 0u);
    EXPECT_EQ(CharCliPlayerGetRecord(5).linked.Count(), 1u);
    CharCliOnMsg178(3, 5);
    CharCliOnMsg178(4, 5);
    // Player 3 moves from record 5 to record 0. Record 5 keeps 2 and 4, closed up and in the order
    // they joined, and the message for the group relies on that order.
    CharCliOnMsg178(3, 0);
    EXPECT_EQ(CharCliPlayerGetRecord(0).linked.Count(), 1u) << "record 0 collects the unlinked";
    g_charNotes.clear();
    // The value belongs to the head of the group, but the windows are told once for each linked
    // player: 2 and then 4, not 5.
    CharCliOnMsg177(5, 9);
    EXPECT_EQ(Notes(UI_MSG_CHAR_PLAYER_GROUP), (std::vector<uint32_t>{2, 4})) << "in list order";
    // Player 4 is not the head. The lookup goes through its link to player 5 and returns that
    // record's value and list.
    const CharCliPlayerGroup group = CharCliPlayerGetLinkedList(4);
    EXPECT_EQ(group.groupHead, 5u);
    EXPECT_EQ(group.groupValue, 9u);
    ASSERT_EQ(group.linkedCount, 2u);
    EXPECT_EQ(group.linked[1], 4u);

    g_charNotes.clear();
    CharCliOnMsg245(4, 70);
    EXPECT_EQ(Notes(UI_MSG_CHAR_PLAYER_VALUE), (std::vector<uint32_t>{4, 70}));
    PartyTestMakeOwnParty(1, {4});
    // With player 4 in the own party, the new value must also reach the copy the party keeps, not
    // just the player's record.
    CharCliOnMsg53(4, 71);
    EXPECT_EQ(PartyCliGetPlayer(0, 0)->value, 71u) << "the own party's player carries the value";
}

TEST_F(CharCli, RefreshClientFlagsAndPairs) {
    MissionCliCtx().playerId = 1;
    CharPlayerArrives(1, 3, 0, 1, u"Me");
    CallLogClear();
    g_charNotes.clear();
    // Of the three agents only 3 is the controlled one, so the messages for 5 and for 0 pass
    // without a note.
    CharCliOnMsg191(5);
    CharCliOnMsg191(3);
    CharCliOnMsg191(0);
    EXPECT_EQ(Notes(UI_MSG_CHAR_CONTROLLED_REFRESH), (std::vector<uint32_t>{3}));
    CharCliOnMsg91(7);
    EXPECT_EQ(Ctx()->clientFlags, 7u);
    // Key 4 is there twice on purpose. Removal takes the first match and moves the last entry into
    // its place, so 4:40, 5:50, 4:41, 6:60 becomes 6:60, 5:50, 4:41. Index 0 then has key 6 and a
    // search for 4 finds 41; the order of the list is not kept.
    for (CharCliPair pair : {CharCliPair{4, 40}, CharCliPair{5, 50}, CharCliPair{4, 41}, CharCliPair{6, 60}})
        Ctx()->pairs.Add(pair);
    CharCliOnMsg249(4);
    EXPECT_EQ(CharCliPairFind(4), 41u);
    EXPECT_EQ(Ctx()->pairs[0].key, 6u) << "the last entry takes its place";
    EXPECT_EQ(CharCliPairFind(9), 0u);
}

// Ids and states the records cannot take: a line naming the message, and
// nothing changed.
TEST_F(CharCli, HostileIdsAreLoggedAndDropped) {
    CharCliOnMsg49(u"Acct", 1, 2, 3, 4, 5, 6);
    // Class 1 and agent 3 exist so that each 175 row fails for one reason: an index out of range,
    // a class 2 that has no record, or an agent 4 that has no character.
    CharNpcClass(1, 0, 1);
    MakeAgent(3, CHAR_CLASS_PLAYER_BASE + 1, 1);
    TestLogRead(m_log);
    const uint32_t block[8] = {};
    // Nine real ids, so that message 87 with a count of 9 is refused for its count and not because
    // the array is short.
    const uint32_t ids[9] = {};
    // A refusal has to be complete: the line must name the message, and neither a view nor a
    // window may hear of it. The rows use ids just past 16 bits, such as 70000, as well as ids
    // near the top of 32 bits, where adding one or multiplying by a record size could wrap.
    struct Case {
        uint32_t msgId;
        std::function<void()> send;
    } cases[] = {
        {49, [] { CharCliOnMsg49(u"Again", 0, 0, 0, 0, 0, 0); }},
        {88, [] { CharCliOnMsg88(0xFFFFFFF0, u"X"); }},
        {88, [] { CharCliOnMsg88(70000, u"X"); }},
        {89, [&] { CharCliOnMsg89(0xFFFFFFF0, 1, block, u"X"); }},
        {89, [&] { CharCliOnMsg89(70000, 1, block, u"X"); }},
        {89, [&] { CharCliOnMsg89(2, 70000, block, u"X"); }},
        {90, [] { CharCliOnMsg90(0xFFFFFFF0); }},
        {86, [&] { CharCliOnMsg86(0x80000000, block, u""); }},
        {87, [&] { CharCliOnMsg87(0x80000000, 1, ids); }},
        {87, [&] { CharCliOnMsg87(1, 9, ids); }},
        {175, [] { CharCliOnMsg175(3, 0x80000000); }},
        {175, [] { CharCliOnMsg175(3, 2); }},
        {175, [] { CharCliOnMsg175(4, 1); }},
        {155, [] { CharCliOnMsg155(70000, 1); }},
        {156, [] { CharCliOnMsg156(0xFFFFFFF0, u"X"); }},
        {113, [] { CharCliOnMsg113(70000); }},
        {171, [] { CharCliOnMsg171(70000, 1, 0x20000001); }},
        {171, [] { CharCliOnMsg171(5, 1, 0x30000001); }},
        {62, [] { CharCliOnMsg62(70000); }},
        {249, [] { CharCliOnMsg249(70000); }},
        {191, [] { CharCliOnMsg191(70000); }},
    };
    for (const Case& c : cases) {
        CallLogClear();
        g_charNotes.clear();
        c.send();
        // Refused takes the lines it reads out of the queue, so each row is judged by its own line
        // and cannot pass on that of the row before.
        EXPECT_TRUE(Refused(c.msgId)) << c.msgId;
        EXPECT_TRUE(CharCalls().empty()) << c.msgId;
        EXPECT_TRUE(g_charNotes.empty()) << c.msgId;
    }
    AgentDestroyAll(1);  // the objects go with their agents first
    CharCliResetRecords();
    // Without a record, 50 and 51 are refused too.
    CharCliOnMsg50(u"X");
    EXPECT_TRUE(Refused(50));
    CharCliOnMsg51(1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(Refused(51));
    EXPECT_EQ(CharCliGetAccountNameData(), nullptr);
}

TEST_F(CharCli, HostileIdsAllocateNothing) {
    CharCliOnMsg49(u"Acct", 1, 2, 3, 4, 5, 6);
    // The second account record is refused and the first stays whole; it is neither merged nor
    // replaced.
    CharCliOnMsg49(u"Again", 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(std::u16string(CharCliGetAccountNameData()->name), u"Acct");
    CharCliOnMsg88(0xFFFFFFF0, u"X");
    // Grows the array to 0x10000 records, the full range of a 16-bit id. The larger ids around it
    // must leave the count exactly there, which is checked below.
    CharCliOnMsg245(0xFFFF, 1);  // the widest the u16 field carries: allowed
    CharCliOnMsg88(70000, u"X");
    CharCliOnMsg178(0xFFFFFFF0, 1);
    const uint32_t block[8] = {};
    CharCliOnMsg86(0x80000000, block, u"");
    CharCliOnMsg155(0x80000000, 1);
    EXPECT_EQ(Ctx()->players.Count(), 0x10000u);
    EXPECT_EQ(Ctx()->npcs.Count(), 0u);
    EXPECT_EQ(Ctx()->charRecords.Count(), 0u);
    // An NPC name that is not a coded string is dropped with a line.
    TestLogRead(m_log);
    // Just the name is refused: NPC record 1 is made all the same, with a null coded name, so
    // users of that field must expect null.
    CharCliOnMsg86(1, block, u"plain");
    EXPECT_EQ(Ctx()->npcs[1].codedName, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Invalid coded string received from server"));
}

// ---- pools and agent value updates

void CharClock(uint32_t t) {
    // Sets the synchronous world's clock, by which the pools advance and their timers fall due.
    AgentTimerSetClock(&AgentCtx()->world[WORLD_SYNC].timerQueue, t);
}

TEST(CharCliPool, AdvanceBoundsRangesAndRates) {
    // Each row runs one operation on a plain pool, with no agent behind it. The last four members
    // are the pool expected afterwards, time included, because a change that does not move the
    // time along would let the same seconds count twice at the next advance.
    struct Case {
        const char* what;
        // Given as value, range, rate per second and time in milliseconds. 0.5 at -0.1 a second
        // for 10000 ms would lose 1.0 and is stopped at 0.
        CharPool pool;
        // Takes a pointer to the row's copy and may hold checks of its own, such as whether the
        // call reports a change. A call that changes nothing returns false and leaves the time
        // alone, so the seconds since then still count later.
        std::function<void(CharPool*)> act;
        // A changed range moves the value by the difference: 0.5 in a range of 1 raised to 3
        // becomes 2.5, and 0.5 in a range of 2 lowered to 1 becomes -0.5. A changed rate first
        // settles the old one: 0.5 + 0.1 * 2 s = 0.7, and only then does -1 apply.
        float value, range, rate;
        // Elapsed time is an unsigned difference, so a wrap is harmless: from 0xFFFFF830 to 0x7D0
        // is 2000 + 2000 = 4000 ms, which at 0.1 a second takes 0.5 to 0.9. From 5000 back to 1000
        // must not be read as such a wrap; the value stays and only the time is set.
        uint32_t time;
    } cases[] = {
        {"0.5 at -0.1/s for 10 s stops at 0", {0.5f, 1, -0.1f, 0}, [](CharPool* p) { CharPoolAdvance(p, 10000); }, 0, 1, -0.1f, 10000},
        {"-0.2 is not pushed further down", {-0.2f, 1, -0.1f, 0}, [](CharPool* p) { CharPoolAdvance(p, 10000); }, -0.2f, 1, -0.1f, 10000},
        {"regeneration stops at the range", {0.5f, 1, 0.1f, 0}, [](CharPool* p) { CharPoolAdvance(p, 60000); }, 1, 1, 0.1f, 60000},
        {"the same range changes nothing", {0.5f, 1, 0.1f, 7}, [](CharPool* p) { EXPECT_FALSE(CharPoolSetRange(p, 5000, 1, true)); }, 0.5f, 1, 0.1f, 7},
        {"a range up adds the difference", {0.5f, 1, 0, 0}, [](CharPool* p) { EXPECT_TRUE(CharPoolSetRange(p, 10, 3, true)); }, 2.5f, 3, 0, 10},
        {"but not past the new range", {3.5f, 1, 0, 0}, [](CharPool* p) { CharPoolSetRange(p, 10, 3, true); }, 3, 3, 0, 10},
        {"a range down takes the difference off", {0.5f, 2, 0, 0}, [](CharPool* p) { CharPoolSetRange(p, 10, 1, true); }, -0.5f, 1, 0, 10},
        {"without adjusting the value stays", {0.5f, 2, 0, 0}, [](CharPool* p) { CharPoolSetRange(p, 10, 1, false); }, 0.5f, 1, 0, 10},
        {"a rate change advances first", {0.5f, 1, 0.1f, 0}, [](CharPool* p) { EXPECT_TRUE(CharPoolSetRate(p, 2000, -1)); }, 0.7f, 1, -1, 2000},
        {"the same rate changes nothing", {0.5f, 1, 0.1f, 0}, [](CharPool* p) { EXPECT_FALSE(CharPoolSetRate(p, 2000, 0.1f)); }, 0.5f, 1, 0.1f, 0},
        {"a floored set from a positive base stops at 0", {0.5f, 1, 0, 0}, [](CharPool* p) { CharPoolSetFromBase(p, 9, 0.5f, -0.8f, true); }, 0, 1, 0, 9},
        {"an unfloored set goes below", {0.5f, 1, 0, 0}, [](CharPool* p) { CharPoolSetFromBase(p, 9, 0.5f, -0.8f, false); }, -0.3f, 1, 0, 9},
        {"a set above the range is the range", {0.5f, 1, 0, 0}, [](CharPool* p) { CharPoolSetFromBase(p, 9, 0.5f, 0.8f, true); }, 1, 1, 0, 9},
        {"a clock set back leaves the value", {0.5f, 1, 0.1f, 5000}, [](CharPool* p) { CharPoolAdvance(p, 1000); }, 0.5f, 1, 0.1f, 1000},
        {"a clock across the wrap counts forward", {0.5f, 1, 0.1f, 0xFFFFF830u}, [](CharPool* p) { CharPoolAdvance(p, 0x000007D0u); }, 0.9f, 1, 0.1f, 0x000007D0u},
        {"fraction and value", {0.5f, 4, 0, 0}, [](CharPool* p) { CharPoolSetFraction(p, 3, 0.25f); EXPECT_EQ(p->value, 1.0f); CharPoolSetValue(p, 4, 9); }, 4, 4, 0, 4},
    };
    for (const Case& c : cases) {
        CharPool pool = c.pool;
        c.act(&pool);
        // The value comes out of float arithmetic and is compared within a tolerance. Range and
        // rate are stored as given and the time is an integer, so those have to match exactly.
        EXPECT_NEAR(pool.value, c.value, 1e-5f) << c.what;
        EXPECT_EQ(pool.range, c.range) << c.what;
        EXPECT_EQ(pool.rate, c.rate) << c.what;
        EXPECT_EQ(pool.time, c.time) << c.what;
    }
    CharPool pool;
    // A new pool is full: value 1 in a range of 1. Until the server sends a real range, values
    // therefore read as fractions.
    CharPoolInit(&pool);
    EXPECT_EQ(pool.value, 1.0f);
    EXPECT_EQ(pool.range, 1.0f);
    // These arguments are the caller's duty and assert; the message handlers have to turn away
    // such numbers before they get this far.
    EXPECT_ASSERT(CharPoolSetFraction(&pool, 0, 1.5f), "fraction <= 1.0f");
    EXPECT_ASSERT(CharPoolSetRange(&pool, 0, 0, true), "range > 0");
}

// A concrete timer to hand to CharPoolScheduleTimer. The test looks at whether it is linked and
// when it is due, and does not run the queue.
class CharCliPoolTimer : public CAgentTimer {
public:
    void OnTimer() override { ++fired; }
    int fired = 0;
};

TEST(CharCliPool, TheTimerTakesTheEarliestMaskedTimeAcrossTheWrap) {
    AgentTestReset();
    // The clock stands 256 ms before the wrap, so times must be ordered by their distance from now
    // and not by size.
    CharClock(0xFFFFFF00u);
    // From the clock these are 512, 240 and 272 ms away. Compared as plain numbers 0x10 would come
    // first, although 0xFFFFFFF0 is due before it.
    const uint32_t times[3] = {0x00000100u, 0xFFFFFFF0u, 0x00000010u};
    uint32_t earliest = 0;
    ASSERT_TRUE(CharPoolEarliest(7, 3, times, &earliest));
    EXPECT_EQ(earliest, 0xFFFFFFF0u) << "before the wrap";
    // Bit n of the mask admits time n. 5 leaves out the middle one, so the choice is between 512
    // and 272 ms. With mask 0 there is nothing to choose and the function returns false.
    ASSERT_TRUE(CharPoolEarliest(5, 3, times, &earliest));
    EXPECT_EQ(earliest, 0x00000010u);
    EXPECT_FALSE(CharPoolEarliest(0, 3, times, &earliest));
    CharCliPoolTimer timer;
    CharPoolScheduleTimer(&timer, 6, 3, times);
    ASSERT_TRUE(timer.IsLinked());
    EXPECT_EQ(timer.GetTargetMs(), 0xFFFFFFF0u);
    // The timer is already linked for the earlier time. Scheduling it again with mask 4 has to
    // move it, even though the new time is later.
    CharPoolScheduleTimer(&timer, 4, 3, times);
    EXPECT_EQ(timer.GetTargetMs(), 0x00000010u) << "re-armed";
    CharPoolScheduleTimer(&timer, 0, 3, times);
    EXPECT_FALSE(timer.IsLinked()) << "mask 0 takes it out";
    AgentTestReset();
}

// Makes a float from its bit pattern, for the values a message can carry but a literal cannot
// spell: 0x7FC00000 is not a number, 0x7F800000 and 0xFF800000 are the two infinities. The copy by
// memcpy keeps the bits as they are.
float Bits(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Each update: what it leaves in the records (the view operations it
// reaches keep no trace without a view).
TEST_F(CharCli, ValueUpdatesReachThePoolsAndTheView) {
    CharClock(1000);
    // A constant with a constant initializer, so the lambdas below can use it without capturing
    // it.
    const uint32_t a = 5;
    // Each row sends one update after its own preparation and then reads the record. Float updates
    // are fractions of the range: with type 42 setting 200, float 16 with -0.25 takes off 50 and
    // leaves 150, and float 44 with 0.01 gives a rate of 2.0.
    struct Case {
        const char* what;
        std::function<void()> setUp;
        // Under the SYNTH flag float 16 still changes the pool, to 0.75 of the default range 1,
        // but the pending source is not used up. Without the flag the same update consumes it.
        std::function<void()> send;
        std::function<bool()> after;
    } cases[] = {
        {"type 0", [] {}, [] { CharCliOnMsg160(0, a, 0, 77); },
         [] { return CharCliAgentGetSummary(a) == 77; }},
        {"type 10 keeps the source", [] {}, [] { CharCliOnMsg160(10, a, 0, 44); }, [] { return CharCliCtx()->pendingSource == 44; }},
        {"type 14", [] {}, [] { CharCliOnMsg160(14, a, 4, 123); },
         [] { return CharCliAgentGetEquipItem(a, 4) == 123; }},
        {"type 15", [] {}, [] { CharCliOnMsg160(15, a, 1, 9); },
         [] { return CharCliAgentGetEquipColor(a, 1) == 9; }},
        {"type 22 with parts 25 and 26", [] { CharCliOnMsg160(25, a, 0, 6); CharCliOnMsg160(26, a, 0, 7); },
         [] { CharCliOnMsg160(22, a, 0, 1); },
         [] { for (uint32_t p : CharCliCtx()->pendingParts) if (p) return false; return true; }},
        {"type 22 with parts 23 and 24", [] { CharCliOnMsg160(23, a, 0, 2); CharCliOnMsg160(24, a, 0, 3); },
         [] { CharCliOnMsg160(22, a, 0, 1); }, [] { return !CharCliCtx()->pendingParts[0] && !CharCliCtx()->pendingParts[1]; }},
        {"type 28", [] { CharCliOnMsg160(23, a, 0, 2); }, [] { CharCliOnMsg160(28, a, 0, 1); }, [] { return !CharCliCtx()->pendingParts[0]; }},
        {"type 32", [] {}, [] { CharCliOnMsg160(32, a, 0, 0); },
         [] { return CharCliPoolRecordAt(a).pool1.value == 1.0f; }},
        {"type 36", [] {}, [] { CharCliOnMsg160(36, a, 0, 12); },
         [] { return CharCliCharRecordAt(a).levelOverride == 12; }},
        {"type 41", [] {}, [] { CharCliOnMsg160(41, a, 0, 300); },
         [] { const CharCliPoolRecord& p = CharCliPoolRecordAt(a); return p.pool0.range == 300 && p.pool0.value == 300 && p.cap.range == 300; }},
        {"type 41 on a dead agent", [] { CharCliOnMsg241(a, 0x10); }, [] { CharCliOnMsg160(41, a, 0, 300); },
         [] { const CharCliPoolRecord& p = CharCliPoolRecordAt(a); return p.pool0.range == 300 && p.pool0.value == 0 && p.cap.value == 0; }},
        {"type 41 with SYNTH", [] { CharCliOnMsg91(CHAR_CLIENT_FLAG_SYNTH); }, [] { CharCliOnMsg160(41, a, 0, 50); },
         [] { return CharCliPoolRecordAt(a).pool0.range == 50; }},
        {"type 64", [] {}, [] { CharCliOnMsg160(64, a, 0, 0); }, [] { return CharCliCtx()->type64Agent == a; }},
        {"float 16", [] { CharCliOnMsg160(42, a, 0, 200); CharCliOnMsg160(10, a, 0, 8); }, [] { CharCliOnMsg163(16, a, 3, -0.25f); },
         [] { return CharCliPoolRecordAt(a).pool1.value == 150 && !CharCliCtx()->pendingSource; }},
        {"float 16 with SYNTH", [] { CharCliOnMsg160(10, a, 0, 8); CharCliOnMsg91(CHAR_CLIENT_FLAG_SYNTH); },
         [] { CharCliOnMsg163(16, a, 3, -0.25f); },
         [] { return CharCliPoolRecordAt(a).pool1.value == 0.75f && CharCliCtx()->pendingSource == 8; }},
        {"float 33", [] {}, [] { CharCliOnMsg163(33, a, 0, 0.8f); },
         [] { return CharCliPoolRecordAt(a).pool0.value == 0.8f; }},
        {"float 44", [] { CharCliOnMsg160(42, a, 0, 200); }, [] { CharCliOnMsg163(44, a, 0, 0.01f); }, [] { return CharCliPoolRecordAt(a).pool1.rate == 2.0f; }},
        {"float 62 against the cap", [] { CharCliOnMsg160(41, a, 0, 100); CharCliOnMsg158(a, 0.5f, 0); CharCliOnMsg163(33, a, 0, 0.1f); },
         [] { CharCliOnMsg163(62, a, 0, 0.2f); },
         [] { return std::abs(CharCliPoolRecordAt(a).pool0.value - 30.0f) < 1e-4f; }},
        {"158", [] {}, [] { CharCliOnMsg158(a, 0.5f, -0.1f); },
         [] { const CharPool& cap = CharCliPoolRecordAt(a).cap; return cap.value == 0.5f && cap.rate == -0.1f; }},
        {"242 dead", [] {}, [] { CharCliOnMsg242(a, 0x10); },
         [] { const CharCliPoolRecord& p = CharCliPoolRecordAt(a); return p.status == 0x10 && p.pool0.value == 0 && p.pool1.rate == 0; }},
    };
    for (const Case& c : cases) {
        // Each row starts from empty records; otherwise a range, a pending part or the SYNTH flag
        // from an earlier row would change its numbers.
        CharCliResetRecords();
        c.setUp();
        c.send();
        EXPECT_TRUE(c.after()) << c.what;
    }
}

// The reverse of Bits. The call log keeps a float argument as its word, so expected floats are
// given as words and must match bit for bit.
uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Hears the views' forwards for the test's length.
struct CharViewEar {
    CharViewEar() {
        AvFwdSetRecording(true);
        // Cleared after recording is on, so the ear starts with an empty log whatever was sent
        // before.
        CallLogClear();
    }
    // Clears the log too, so the calls must be read while the ear is still alive.
    ~CharViewEar() {
        AvFwdSetRecording(false);
        CallLogClear();
    }
};

// What the views are handed: every word the update carries for them, in the
// order their operations take it.
TEST_F(CharCli, ValueUpdatesHandTheViewsTheirWholeWords) {
    CharClock(1000);
    // Agent and source differ so that a call with the two exchanged does not pass for the right
    // one.
    const uint32_t a = 5, src = 6;
    // The pending parts choose the operation for type 22: 25 with 26 gives ghost A with part 26's
    // value 7, 27 gives ghost B, 25 alone the profession emote, and 23 with 24 the plain emote.
    // Type 28 is that emote with 0x10 joined to the style, so 2 becomes 0x12.
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::function<void()> send;
        // The calls are compared whole. In the health change the fourth word is the pending skill,
        // 8 the first time and 0 once a float 16 has taken it, and the last word tells float 17
        // (1) from float 16 (0).
        std::vector<CharCall> calls;
    } cases[] = {
        {"22 emote: sequence, variant (part 24), style (part 23)",
         [] { CharCliOnMsg160(23, a, 0, 2); CharCliOnMsg160(24, a, 0, 3); }, [] { CharCliOnMsg160(22, a, 0, 9); },
         {{"AvCharQueueEmote", {a, 9, 3, 2}}}},
        {"22 with parts 25 and 26: ghost A with part 26",
         [] { CharCliOnMsg160(25, a, 0, 6); CharCliOnMsg160(26, a, 0, 7); }, [] { CharCliOnMsg160(22, a, 0, 9); },
         {{"AvCharQueueSequenceGhostA", {a, 9, 7}}}},
        {"22 with part 27", [] { CharCliOnMsg160(27, a, 0, 8); }, [] { CharCliOnMsg160(22, a, 0, 9); },
         {{"AvCharQueueSequenceGhostB", {a, 9, 8}}}},
        {"22 with part 25", [] { CharCliOnMsg160(25, a, 0, 6); }, [] { CharCliOnMsg160(22, a, 0, 9); },
         {{"AvCharQueueProfessionEmote", {a, 9, 6}}}},
        {"28: the style gains 0x10", [] { CharCliOnMsg160(23, a, 0, 2); CharCliOnMsg160(24, a, 0, 3); },
         [] { CharCliOnMsg160(28, a, 0, 9); }, {{"AvCharQueueEmote", {a, 9, 3, 0x12}}}},
        {"38: attacker and result", [] {}, [] { CharCliOnMsg160(38, a, src, 4); },
         {{"AvCharQueueAttackResult", {a, src, 4}}}},
        {"50: target, then skill", [] {}, [] { CharCliOnMsg160(50, a, src, 77); }, {{"AvCharQueueSkill", {a, src, 77}}}},
        {"60: target, then skill", [] {}, [] { CharCliOnMsg160(60, a, src, 77); }, {{"AvCharQueueCast", {a, src, 77}}}},
        {"54: the number is the second word", [] {}, [] { CharCliOnMsg160(54, a, 0, 120); },
         {{"AvCharQueueFloatingNumber", {a, 0, 120}}}},
        {"35: a pose of 0.4 s", [] {}, [] { CharCliOnMsg160(35, a, 0, 0); },
         {{"AvCharQueueTimedPose", {a, FloatWord(0.4f)}}}},
        {"float 17: source, amount, pending skill, kind", [] { CharCliOnMsg160(10, a, 0, 8); },
         [] { CharCliOnMsg163(17, a, src, -0.25f); },
         {{"AvCharQueueHealthChange", {a, src, FloatWord(-0.25f), 8, 1}}}},
        {"float 16 after the pending skill was taken", [] { CharCliOnMsg160(10, a, 0, 8); CharCliOnMsg163(16, a, src, -0.25f); },
         [] { CharCliOnMsg163(16, a, src, -0.5f); },
         {{"AvCharQueueHealthChange", {a, src, FloatWord(-0.5f), 0, 0}}}},
        {"float 53: pool 0, no skill, variant 1", [] { CharCliOnMsg160(10, a, 0, 8); },
         [] { CharCliOnMsg163(53, a, src, 0.1f); },
         {{"AvCharQueueStatChange", {a, src, 0, FloatWord(0.1f), 0, 1}}}},
        {"float 55: pool 1 with the pending skill", [] { CharCliOnMsg160(10, a, 0, 8); },
         [] { CharCliOnMsg163(55, a, src, 0.1f); },
         {{"AvCharQueueStatChange", {a, src, 1, FloatWord(0.1f), 8, 0}}}},
        {"float 63", [] {}, [] { CharCliOnMsg163(63, a, 0, 1.5f); }, {{"AvCharQueueTimedPose", {a, FloatWord(1.5f)}}}},
        {"float 16 with SYNTH: the views hear nothing",
         [] { CharCliOnMsg91(CHAR_CLIENT_FLAG_SYNTH); }, [] { CharCliOnMsg163(16, a, src, -0.25f); }, {}},
    };
    for (const Case& c : cases) {
        CharCliResetRecords();
        c.setUp();
        // Made after setUp, so only what the update itself forwards is heard. Row \"float 16 after
        // the pending skill was taken\" depends on this, since its preparation forwards a health
        // change of its own.
        CharViewEar ear;
        c.send();
        EXPECT_EQ(CharCalls(), c.calls) << c.what;
    }
}

TEST_F(CharCli, HostileValuesAreLoggedAndChangeNothing) {
    CharClock(1000);
    // Gives pool 1 a range of 200, so a fraction that is finite by itself can overflow once it is
    // scaled: -1e37 * 200 is -2e39, past the largest float of about 3.4e38. Such a product has to
    // be refused as firmly as an infinity in the message.
    CharCliOnMsg160(42, 5, 0, 200);
    // A copy and not a reference, because the comparison at the end needs the record as it was.
    const CharCliPoolRecord before = CharCliPoolRecordAt(5);
    TestLogRead(m_log);
    struct Case {
        uint32_t msgId;
        std::function<void()> send;
    } cases[] = {
        {163, [] { CharCliOnMsg163(16, 5, 0, Bits(0x7FC00000)); }},
        {163, [] { CharCliOnMsg163(43, 5, 0, Bits(0x7F800000)); }},
        {163, [] { CharCliOnMsg163(34, 5, 0, 1.5f); }},
        {163, [] { CharCliOnMsg163(33, 5, 0, -0.5f); }},
        {158, [] { CharCliOnMsg158(5, 1.5f, 0); }},
        {158, [] { CharCliOnMsg158(5, 0.5f, Bits(0xFF800000)); }},
        // Finite, but times the range past the floats.
        {163, [] { CharCliOnMsg163(43, 5, 0, 3e38f); }},
        {163, [] { CharCliOnMsg163(44, 5, 0, -1e37f); }},
        {158, [] { CharCliOnMsg158(5, 0.5f, 2e38f); }},
        {160, [] { CharCliOnMsg160(42, 5, 0, 0); }},
        {160, [] { CharCliOnMsg160(14, 5, 5, 1); }},
        {160, [] { CharCliOnMsg160(15, 5, 0xFFFFFFFF, 1); }},
        {160, [] { CharCliOnMsg160(41, 70000, 0, 1); }},
        {241, [] { CharCliOnMsg241(70000, 0x10); }},
    };
    for (const Case& c : cases) {
        CallLogClear();
        c.send();
        EXPECT_TRUE(Refused(c.msgId)) << c.msgId;
        EXPECT_TRUE(CharCalls().empty()) << c.msgId;
    }
    const CharCliPoolRecord& after = CharCliPoolRecordAt(5);
    // Compared byte by byte, so every field is covered without naming it, and a stored
    // not-a-number cannot slip through a comparison of floats.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // Agent 5 is the highest one with a pool, which makes 6 records; the refused messages for
    // agent 70000 added none.
    EXPECT_EQ(Ctx()->poolRecords.Count(), 6u);
    EXPECT_EQ(CharCliAgentGetEquipItem(5, 0), 0u);
}

TEST_F(CharCli, TypesFourFiftyAndSixtyTurnTowardTheSource) {
    MakeAgent(6, CHAR_CLASS_PLAYER_BASE + 1, 1);       // at (600, 100), facing +x
    MakeAgent(7, CHAR_CLASS_PLAYER_BASE + 2, 1, 800);  // at (700, 800)
    CharCliOnMsg160(50, 6, 7, 1);
    // The turn is made in the asynchronous world, so that is the copy to look at.
    const CAgent* turning = AgentFind(WORLD_ASYNC, 6);
    ASSERT_NE(turning, nullptr);
    EXPECT_TRUE(turning->IsTurning());
    // From (600, 100) to (700, 800) is 100 along x and 700 along y, so the angle is atan2(700,
    // 100), about 1.43 radians. The rate is two thirds of pi, that is 120 degrees.
    EXPECT_NEAR(turning->m_targetAngle, std::atan2(700.0f, 100.0f), 1e-5f);
    EXPECT_NEAR(turning->m_rotationRate, 2.0943952f, 1e-5f);
    CharCliOnMsg160(4, 6, 0, 1);  // no source: no turn to check, and no assertion
    CharCliOnMsg160(60, 6, 99, 1);  // no such source: nothing, no assertion
}

// ---- equipment visuals and forwarded messages

std::vector<CharCall> CharCallsNamed(const char* prefix) {
    std::vector<CharCall> out;
    // Keeps the calls whose name begins with the prefix: a backward search from position 0 can
    // match at the very start only.
    for (const CharCall& c : CharCalls())
        if (c.name.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// Costume tables of the test's own: set 1 (found by its slot-3 item of
// profession 0, 300) shows aura 41; single costumes 1 and 2 (items 400 and
// 401) show auras 42 and 43.
ConstCostumeSet g_charSets[1] = {{41, {0, 0, 0, 300}}};
ConstCostumeSingle g_charSingles[2] = {{42, {400}}, {43, {401}}};

void CharItem(uint32_t id, uint32_t fileId, uint8_t type) {
    ItemCliTestItem item{};
    // The costume tables are matched by the file id, not by the item id. Item 200 with file id 400
    // is single costume 1 and shows aura 42.
    item.data.fileId = fileId;
    item.data.type = type;
    ItemCliTestPutItem(id, item);
}

// Adds items and costume tables to the character fixture. The tables are handed over from arrays
// of this file and are global to the client, so they are taken back in TearDown, before the base
// fixture goes.
class CharCliEquip : public CharCli {
protected:
    void SetUp() override {
        CharCli::SetUp();
        ItemCliResetRecords();
        CharCliSetCostumeTables(g_charSets, g_charSingles);
    }
    void TearDown() override {
        CharCliSetCostumeTables({}, {});
        ItemCliResetRecords();
        CharCli::TearDown();
    }
};

TEST_F(CharCliEquip, SlotZeroTellsTheWindowsAboutItemsOfType6) {
    MakeAgent(5, CHAR_CLASS_PLAYER_BASE + 1, 1);
    CharItem(100, 1, 6);
    CharItem(101, 2, 6);
    CharItem(102, 3, 2);
    struct Step {
        // The steps build on one another, since what is sent depends on the item before. Item 102,
        // not of type 6, follows one of type 6 and clears the weapon; the unknown item 999 and
        // then 0 follow an item that was not of type 6 either, so both are silent.
        uint32_t item;
        std::vector<uint32_t> set, clear;
    } steps[] = {
        {100, {5, 100}, {}},
        {101, {5, 101}, {}},  // type 6 replacing type 6: 49 only
        {101, {}, {}},        // no change
        {102, {}, {5}},
        {999, {}, {}},        // an item the item client does not hold has no type
        {0, {}, {}},
    };
    for (const Step& st : steps) {
        g_charNotes.clear();
        CharCliOnMsg111(5, 0, st.item);
        EXPECT_EQ(Notes(UI_MSG_CHAR_WEAPON_SET), st.set) << st.item;
        EXPECT_EQ(Notes(UI_MSG_CHAR_WEAPON_CLEAR), st.clear) << st.item;
    }
    // Equip and unequip reach the view by view slot; the object keeps the
    // items by equipment slot.
    const uint32_t items[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    CharCliOnMsg110(5, items);
    // The view-slot read: equipment slot 3 shows in view slot 5, 4 in 3,
    // 5 in 6, 6 in 4; the others in their own.
    const uint32_t viewSlot[9] = {0, 1, 2, 5, 3, 6, 4, 7, 8};
    // Nine different items make each slot recognisable: equipment slot 3 holds 14, which has to
    // come back from view slot 5.
    for (uint32_t slot = 0; slot < 9; ++slot)
        EXPECT_EQ(CharCliAgentGetViewSlotItem(5, viewSlot[slot]), items[slot]) << "slot " << slot;
    EXPECT_ASSERT(CharCliAgentGetViewSlotItem(5, 9), "No valid case for switch variable 'prop'");
    // Message 109 carries slots 0 and 1 only: 0 empties the first and 21 replaces the 12 in the
    // second.
    const uint32_t two[2] = {0, 21};
    CharCliOnMsg109(5, two);
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 0), 0u);
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 1), 21u);
}

TEST_F(CharCliEquip, CostumeAurasSwapDetachPreloadAttach) {
    MakeAgent(5, CHAR_CLASS_PLAYER_BASE + 1, 1);
    CharItem(200, 400, 3);
    CharItem(201, 401, 3);
    CharItem(202, 300, 3);
    // Puts on costume item 200, whose aura is 42. The log is cleared after it, so only the change
    // to item 201 is counted.
    CharCliOnMsg111(5, 8, 200);
    CallLogClear();
    CharCliOnMsg111(5, 8, 201);
    // The new aura's model is loaded ahead when it has one (the aura's
    // detach and attach go to the view, which keeps no trace of them yet).
    const size_t preloads = ConstAuraGet(43)->fileId ? 1 : 0;
    EXPECT_EQ(CharCallsNamed("ModelPreload").size(), preloads);
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 8), 201u);
    // Taking the costume off loads nothing.
    CallLogClear();
    CharCliOnMsg111(5, 8, 0);
    EXPECT_TRUE(CharCallsNamed("ModelPreload").empty());
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 8), 0u);
    // An item the item client does not hold has no aura.
    CallLogClear();
    // The slot takes the item id even though nothing is known about the item. Just the aura, which
    // needs the item's file id, is left out.
    CharCliOnMsg111(5, 8, 999);
    EXPECT_TRUE(CharCallsNamed("ModelPreload").empty());
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 8), 999u);
}

TEST_F(CharCliEquip, ForwardedMessagesAndTheirRefusals) {
    MissionCliCtx().playerId = 1;
    // Player 1 with agent 5 is the own player, which makes 5 the controlled agent. Message 92 acts
    // for that agent alone, so the same message for 6 below leaves no call.
    CharPlayerArrives(1, 5, 0, 1, u"Me");
    MakeAgent(5, CHAR_CLASS_PLAYER_BASE + 1, 1);
    const GamePositionRecord pos{10.5f, 20.5f, 2, 0};
    // The forwards to view operations the views do not keep yet leave no
    // trace; these are the ones that do: the mannequins' call log and the
    // character data record of the professions.
    CallLogClear();
    CharCliOnMsg136(3);
    EXPECT_EQ(CharCalls(), (std::vector<CharCall>{{"AvMannequinRemoveApi", {3}}}));
    CharCliOnMsg167(5, 3, 4);
    EXPECT_EQ(CharViewProfessions(5), (std::pair<uint32_t, uint32_t>{3, 4}));
    // Every other forward reaches its view with the arguments it takes and
    // refuses nothing for a known agent.
    TestLogRead(m_log);
    {
        CharViewEar ear;
        CharCliOnMsg54(5, 1.5f, 0.5f);
        CharCliOnMsg72(5, 1);
        CharCliOnMsg92(5, 7, 8);
        CharCliOnMsg92(6, 7, 8);  // not the controlled agent
        CharCliOnMsg165(5, &pos, 0.25f, 1, 2, 3);
        CharCliOnMsg165(6, &pos, 0.25f, 1, 2, 3);  // not an agent of the map
        CharCliOnMsg168(5, 3, 4);
        const uint32_t x = FloatWord(10.5f), y = FloatWord(20.5f);
        // Seven sends, five calls: those for agent 6 are dropped in silence. The launch shows the
        // position taken apart into x, y and plane 2, followed by the 0.25 and the first two of
        // the message's last three words.
        EXPECT_EQ(CharCalls(), (std::vector<CharCall>{
                                   {"AvCharSetAttackSpeed", {5, FloatWord(1.5f), FloatWord(0.5f)}},
                                   {"AvCharSetNearNameMask", {5, 1}},
                                   {"AvCharQueueBadge", {5, 7}},
                                   {"AvCharQueueLaunch", {5, x, y, 2, FloatWord(0.25f), 1, 2}},
                                   {"AvCharQueueAwaitKey", {5, 3, 4}},
                               }));
    }
    CharCliOnMsg162(&pos, 5, 1, 2, 3);
    CharCliOnMsg170(5, 0x4000001);
    // Dropping a message for another or an unknown agent is normal traffic and must not look like
    // a refusal, so no line may say so.
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"ignored"));

    // A position whose x is not a number. Message 162 above went through with a good position for
    // the same agent, so here the coordinate alone is the cause.
    const GamePositionRecord bad{Bits(0x7FC00000), 1, 0, 0};
    const uint32_t items[2] = {};
    TestLogRead(m_log);
    struct Hostile {
        uint32_t msgId;
        std::function<void()> send;
    } hostile[] = {
        {111, [] { CharCliOnMsg111(5, 9, 1); }},
        {109, [&] { CharCliOnMsg109(70000, items); }},
        {170, [] { CharCliOnMsg170(5, 0); }},
        {170, [] { CharCliOnMsg170(5, 0x80000001); }},
        {54, [] { CharCliOnMsg54(5, Bits(0x7F800000), 1); }},
        {162, [&] { CharCliOnMsg162(&bad, 5, 1, 2, 3); }},
        {167, [] { CharCliOnMsg167(0, 1, 2); }},
    };
    for (const Hostile& h : hostile) {
        CallLogClear();
        h.send();
        EXPECT_TRUE(Refused(h.msgId)) << h.msgId;
        EXPECT_TRUE(CharCalls().empty()) << h.msgId;
    }
    EXPECT_EQ(CharCliAgentGetViewSlotItem(5, 0), 0u);
}

// ---- character objects

void CharNotify(uint32_t agent, uint32_t code, uint32_t value) {
    AgentNotify n{};
    n.code = code;
    n.targetAgent = agent;
    n.targetDef = QV_AGENTDEF_CHAR;
    n.targetObject = CharCliCharFind(agent);
    n.value = value;
    CharCliCharNotify(&n);
}

TEST_F(CharCli, ObjectsMakeTheirViewsOrLogWhyNot) {
    // 0x1030 is 0x1000, 0x20 and 0x10 together, and the object made from this class has to show
    // one flag for each. Making class 2 also sets the size of the NPC records to 3, so class 3
    // lies just past them.
    CharNpcClass(2, 0x1030, 1);
    struct Case {
        uint32_t agent, classId;
        bool refused;
    } cases[] = {
        {20, CHAR_CLASS_MONSTER_BASE + 2, false},
        {21, CHAR_CLASS_PLAYER_BASE + 4, false},
        {22, CHAR_CLASS_MONSTER_BASE + 3, true},  // past the NPC records
        {23, 0x50000001, true},                   // no valid base
    };
    for (const Case& c : cases) {
        CallLogClear();
        TestLogRead(m_log);
        MakeAgent(c.agent, c.classId, 2);
        // A bad class costs the agent its view, not its object: both refused agents can still be
        // found as characters, so code that goes from a character to its view must expect none.
        EXPECT_EQ(AvCharFind(c.agent) != nullptr, !c.refused) << c.agent;
        EXPECT_EQ(TestLogHas(TestLogRead(m_log), 2, u"without view or control"), c.refused) << c.agent;
        ASSERT_NE(CharCliCharFind(c.agent), nullptr) << "the object exists either way";
    }
    EXPECT_EQ(CharCliCharFind(20)->m_flags, uint32_t(CHAR_FLAG_NPC_10 | CHAR_FLAG_NPC_20 | CHAR_FLAG_NPC_1000));
    EXPECT_EQ(CharCliCharFind(20)->m_weaponType, CHAR_WEAPON_NONE);
    EXPECT_TRUE(AvCharIsPlayer(21));
    EXPECT_EQ(AvCharGetPlayerId(21), 4u);
    // A team change reaches the view; the destruction removes the views.
    CharNotify(21, NOTIFY_TEAM, 0);
    // Destroying the agents has to take the views with them and unlink the objects, which is why
    // the list of characters is empty afterwards.
    AgentDestroyAll(1);
    EXPECT_EQ(AvCharFind(20), nullptr);
    EXPECT_EQ(AvCharFind(21), nullptr);
    EXPECT_TRUE(Ctx()->chars.IsEmpty());
}

TEST_F(CharCli, ControlMakesTheControlledCharacterAndTellsTheGameView) {
    CharCliOnMsg243(1);
    CharPlayerArrives(1, 3, 1, 20, u"Me");  // appearance slot 6 set
    MakeAgent(3, CHAR_CLASS_PLAYER_BASE + 1, 1);
    MakeAgent(4, CHAR_CLASS_PLAYER_BASE + 2, 9);
    // The value list and the last position are filled beforehand so that taking control can be
    // seen to clear them.
    Ctx()->valueList.Add({5, nullptr, 0});
    Ctx()->lastPosition = {1, 2, 0, 0};
    g_charNotes.clear();
    EXPECT_FALSE(CharCliHasActiveCharacter());
    // Another team's agent is refused control.
    TestLogRead(m_log);
    // Agent 4 is on team 9 and the own team is 1. The refusal must come before any message, or the
    // windows would set themselves up for a character that was never taken.
    CharNotify(4, NOTIFY_SERVER_VALUE, 3);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"another team"));
    EXPECT_TRUE(g_charNotes.empty());
    // The order of the two messages is part of the contract: the initialisation report comes
    // before the windows hear of the controlled character.
    CharNotify(3, NOTIFY_SERVER_VALUE, 3);
    ASSERT_EQ(g_charNotes.size(), 2u);
    EXPECT_EQ(g_charNotes[0].msgId, UI_MSG_AGENT_INIT_REPORTING);
    EXPECT_EQ(g_charNotes[1].msgId, UI_MSG_CHAR_CONTROLLED);
    EXPECT_EQ(g_charNotes[1].words, (std::vector<uint32_t>{1}));
    EXPECT_EQ(Ctx()->playerControlledChar, CharCliCharFind(3));
    EXPECT_EQ(Ctx()->localPlayerId, 1u);
    EXPECT_EQ(Ctx()->valueList.Count(), 0u);
    EXPECT_EQ(Ctx()->lastPosition.x, CHAR_POINT_NONE);
    EXPECT_TRUE(CharCliHasActiveCharacter());
    // Destroying it leaves no controlled character.
    Ctx()->lastPosition = {1, 2, 0, 0};
    AgentDestroyAll(1);
    EXPECT_EQ(Ctx()->playerControlledChar, nullptr);
    EXPECT_EQ(Ctx()->lastPosition.x, CHAR_POINT_NONE);
    EXPECT_FALSE(CharCliHasActiveCharacter());
}

TEST_F(CharCliEquip, ObjectsTakeStatusValuesAndEquipment) {
    CharItem(100, 1, 6);
    MakeAgent(5, CHAR_CLASS_PLAYER_BASE + 1, 1);
    // Agent 6 stands at (600, 900), so the 900 found later as the target's y can only have come
    // from the source of the type 4 update.
    MakeAgent(6, CHAR_CLASS_PLAYER_BASE + 2, 1, 900);
    CCharCliChar* character = CharCliCharFind(5);
    CharCliOnMsg111(5, 0, 100);
    // The object keeps the item's type, not its id: item 100 was put in with type 6. An unknown
    // item has no type and resets it to none.
    EXPECT_EQ(character->m_weaponType, 6u);
    CharCliOnMsg111(5, 0, 999);
    EXPECT_EQ(character->m_weaponType, CHAR_WEAPON_NONE) << "an item the item client does not hold";
    CharCliOnMsg160(13, 5, 0, 77);
    EXPECT_EQ(character->m_extra, 77u);
    // Type 8 works as a switch by its value: 1 sets the held flag and 0 clears it.
    CharCliOnMsg160(8, 5, 0, 1);
    EXPECT_TRUE(character->m_flags & CHAR_FLAG_HELD);
    CharCliOnMsg160(8, 5, 0, 0);
    EXPECT_FALSE(character->m_flags & CHAR_FLAG_HELD);
    CharCliOnMsg160(4, 5, 6, 0);
    EXPECT_EQ(character->m_targetPoint.y, 900.0f);
    EXPECT_NE(character->m_targetTime, 0u);
    CharCliOnMsg241(5, CHAR_STATUS_DEAD);
    EXPECT_EQ(character->m_status, uint32_t(CHAR_STATUS_DEAD));
    // A new object takes its status from the pool record.
    MakeAgent(7, CHAR_CLASS_PLAYER_BASE + 3, 1);
    EXPECT_EQ(CharCliCharFind(7)->m_status, 0u);
    // The status arrives before agent 8 exists. It waits in the pool record, and the object made
    // afterwards must pick it up, or a character that comes into view dead would be taken for
    // living.
    CharCliOnMsg242(8, CHAR_STATUS_DEAD);
    MakeAgent(8, CHAR_CLASS_PLAYER_BASE + 4, 1);
    EXPECT_EQ(CharCliCharFind(8)->m_status, uint32_t(CHAR_STATUS_DEAD));
}

// ---- the controlled character's moves

class CharCliMove : public CharCli {
protected:
    void SetUp() override {
        CharCli::SetUp();
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CMap* map = MapCurrentGet();
        // The map owns its path data, so the loaded one is destroyed before the pointer is
        // overwritten. The new path is one square from 0 to 5000 on both axes; a point such as x =
        // 6000 lies outside it.
        PathDestroy(map->path);
        pathtest::Chunk chunk;
        chunk.maps = {pathtest::Square(0, 0, 5000, 5000)};
        map->path = pathtest::Load(pathtest::Write(chunk));
        ASSERT_TRUE(map->path);
        // The own team has to be set before control is given: the notification below is refused
        // for an agent of another team.
        CharCliOnMsg243(1);
        MakeAgent(5, CHAR_CLASS_PLAYER_BASE + 1, 1, 1000);  // at (500, 1000), facing +x
        CharNotify(5, NOTIFY_SERVER_VALUE, 1);
        m_char = CharCliCharFind(5);
        ASSERT_EQ(Ctx()->playerControlledChar, m_char);
    }
    void TearDown() override {
        // The base goes first, because it destroys the agents, and these stand on the map that is
        // reset after them.
        CharCli::TearDown();
        MapTestReset();
    }
    static const CAgent* Async() { return AgentFind(WORLD_ASYNC, 5); }
    CCharCliChar* m_char = nullptr;
};

TEST_F(CharCliMove, KeyboardMovesByTheSignsOfTheirInput) {
    // a is the input along the heading, b the one across it. Forward with or without b runs at
    // full speed, pure sidesteps at 0.75 and anything backward at 0.66. No input at all counts as
    // plain forward, type 1.
    struct Case {
        float a, b;
        uint32_t moveType;
        float speed;
    } cases[] = {
        {1, -1, 2, 1}, {1, 0, 1, 1},     {1, 1, 3, 1},     {0, -1, 7, 0.75f}, {0, 0, 1, 1},
        {0, 1, 8, 0.75f}, {-1, -1, 5, 0.66f}, {-1, 0, 4, 0.66f}, {-1, 1, 6, 0.66f},
    };
    for (const Case& c : cases) {
        // Given a real position each time, so that the check below sees this very move clear it.
        Ctx()->lastPosition = {1, 2, 0, 0};
        // 0 is the answer of a request that was not refused. It does not say that the character
        // moved, so movement is checked apart from it.
        EXPECT_EQ(CharCliMoveDirection(1, 0, 768, c.a, c.b, false), 0u);
        EXPECT_EQ(m_char->m_moveType, c.moveType) << c.a << " " << c.b;
        EXPECT_NEAR(Async()->m_speedFraction, c.speed, 1e-6f) << c.a << " " << c.b;
        EXPECT_EQ(Ctx()->lastPosition.x, CHAR_POINT_NONE) << "a move reports again";
        EXPECT_TRUE(Async()->IsMoving());
    }
    // A move that ends within a unit of the start (the trace of no length
    // gives the start) makes none.
    AgentPoint start;
    AgentGetPoint(&start, 5);
    EXPECT_EQ(CharCliCharMoveDirection(m_char, start, {1, 0}, {0, 0}, 1), 0u);
}

TEST_F(CharCliMove, PointMovesFollowTheirPathAndOldSequencesEndIt) {
    // From (500, 1000) straight along x, which is why the heading's first part must be exactly 1.
    EXPECT_EQ(CharCliMoveToPoint(2500, 1000, 0), 0u);
    EXPECT_TRUE(Async()->IsMoving());
    EXPECT_EQ(m_char->m_heading[0], 1.0f);
    EXPECT_EQ(m_char->m_moveType, 1u);
    EXPECT_EQ(CharCliMoveToPoint(6000, 1000, 0), 0u) << "outside the map: nothing";
    // A path of two more points: the current sequence moves on, an old one
    // clears it.
    m_char->m_path[0] = {800, 1000, 0, 0};
    m_char->m_path[1] = {900, 1000, 0, 0};
    // Kept aside because following the path gives the move a new sequence; the same number is used
    // again below as the old one.
    const uint32_t sequence = m_char->m_moveSequence;
    m_char->m_moveDirection[0] = 0;
    // The direction asked for is (0, 1) and the next leg runs along x, so the two are at right
    // angles and the speed falls to 0.33.
    m_char->m_moveDirection[1] = 1;  // at right angles to the leg: 0.33
    m_char->m_speedFactor = 1;
    // The finished move's number matches, so the character goes on to the first point, the second
    // one moves up in its place and the sequence rises by one.
    CharNotify(5, NOTIFY_MOVE_DONE, sequence);
    EXPECT_EQ(m_char->m_moveSequence, sequence + 1);
    EXPECT_NEAR(Async()->m_speedFraction, 0.33f, 1e-6f) << "no 0.01 added when following";
    EXPECT_EQ(m_char->m_path[0].x, 900.0f);
    EXPECT_EQ(m_char->m_path[1].x, CHAR_POINT_NONE);
    // A late report about a move already replaced. It must not start another leg; it clears what
    // is left of the path.
    CharNotify(5, NOTIFY_MOVE_DONE, sequence);
    EXPECT_EQ(m_char->m_path[0].x, CHAR_POINT_NONE) << "an old sequence ends the path";
    // A next point on the agent's own spot is not moved to.
    AgentPoint here;
    AgentGetPoint(&here, 5);
    m_char->m_path[0] = here;
    CharNotify(5, NOTIFY_MOVE_DONE, m_char->m_moveSequence);
    EXPECT_EQ(m_char->m_path[0].x, CHAR_POINT_NONE);
}

TEST_F(CharCliMove, ADeadCharacterIsRefusedAndAStillOneStops) {
    CharCliOnMsg241(5, CHAR_STATUS_DEAD);
    // A refusal is the complement of the status shifted right by 4. The shift leaves the top four
    // bits 0 and the complement sets them, so the result can never be the 0 of an accepted move.
    EXPECT_EQ(CharCliMoveDirection(1, 0, 768, 1, 0, false), ~(uint32_t(CHAR_STATUS_DEAD) >> 4));
    EXPECT_EQ(CharCliMoveToPoint(2500, 1000, 0), ~(uint32_t(CHAR_STATUS_DEAD) >> 4));
    EXPECT_FALSE(Async()->IsMoving());
    CharCliOnMsg241(5, 0);
    CharCliOnMsg160(8, 5, 0, 1);  // held still
    // Unlike death, being held is no refusal: the answer is 0, yet the character does not move.
    EXPECT_EQ(CharCliMoveDirection(1, 0, 768, 1, 0, false), 0u);
    EXPECT_FALSE(Async()->IsMoving());
    // A stop ends the move and tells the windows.
    CharCliOnMsg160(8, 5, 0, 0);
    CharCliMoveDirection(1, 0, 768, 1, 0, false);
    g_charNotes.clear();
    CharCliCharStop(m_char);
    EXPECT_FALSE(Async()->IsMoving());
    ASSERT_EQ(g_charNotes.size(), 1u);
    EXPECT_EQ(g_charNotes[0].msgId, UI_MSG_CHAR_STOPPED);
}

// The checks run on the agent timer's clock, which the test sets.
void CharTimerClock(uint32_t t) {
    // Writes the time straight into the queue. Tests then call OnTimer themselves, so a check runs
    // exactly when they say.
    AgentCtx()->world[WORLD_SYNC].timerQueue.m_time = t;
}

// An action of the controlled character (value type 4 or 50 with a source)
// counts as recent for 2500 ms of the agent timer; a clock that read 0 is
// taken as 1.
TEST_F(CharCliMove, AnActionIsRecentForTwoAndAHalfSeconds) {
    EXPECT_FALSE(CharCliControlledActedRecently()) << "none yet";
    MakeAgent(6, CHAR_CLASS_PLAYER_BASE + 2, 1, 900);
    // At clock 0 the stored time becomes 1, since a stored 0 means that there was no action. At
    // 2500 the action is then 2499 ms old and still recent; at 2501 it is 2500 ms old and no
    // longer so.
    CharTimerClock(0);
    CharCliOnMsg160(50, 5, 6, 0);
    EXPECT_EQ(m_char->m_targetTime, 1u);
    struct Case {
        uint32_t clock;
        bool recent;
    } cases[] = {{1, true}, {2500, true}, {2501, false}, {100000, false}};
    for (const Case& c : cases) {
        CharTimerClock(c.clock);
        EXPECT_EQ(CharCliControlledActedRecently(), c.recent) << c.clock;
    }
}

TEST_F(CharCliMove, TheTurnCheckFacesTheHeadingWhenStanding) {
    CharTimerClock(10000);
    CharCliSetAutoTurn(true);
    // Bit 1 is the turn check, due 250 ms after it is armed: 10000 + 250 = 10250. A new heading
    // does not push this back, or steady steering would put the turn off for ever.
    EXPECT_EQ(m_char->m_timerFlags, 1u);
    ASSERT_TRUE(m_char->IsLinked());
    EXPECT_EQ(m_char->GetTargetMs(), 10250u);
    CharCliSetHeading(0, 1);  // armed already: the due time stays
    EXPECT_EQ(m_char->GetTargetMs(), 10250u);
    CharTimerClock(10249);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_timerFlags, 1u) << "not due yet";
    CharTimerClock(10250);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_timerFlags, 0u);
    EXPECT_FALSE(m_char->IsLinked()) << "nothing armed: unscheduled";
    // The heading (0, 1) is a quarter turn from the agent's facing, half of pi in radians.
    EXPECT_NEAR(m_char->m_lastSentHeading[0], 1.5707964f, 1e-5f);
    EXPECT_EQ(m_char->m_lastSentHeading[1], 1.0f) << "a quarter turn is more than half of 120 degrees";
    EXPECT_TRUE(Async()->IsTurning());
    EXPECT_NEAR(Async()->m_rotationRate, 2.0943952f, 1e-5f);

    // Less than about 6 degrees away: nothing turns, nothing is sent.
    AgentStopRotation(5, 0);
    CVector2 facing;
    AgentGetDirection(&facing, 5);
    // 0.09 radians is about 5.2 degrees, just inside the margin. The last sent heading is zeroed
    // next, so that anything sent would show.
    const float angle = std::atan2(facing.y, facing.x) + 0.09f;
    m_char->m_lastSentHeading[0] = m_char->m_lastSentHeading[1] = 0;
    CharCliSetHeading(std::cos(angle), std::sin(angle));
    CharTimerClock(10600);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_lastSentHeading[0], 0.0f);
    EXPECT_FALSE(Async()->IsTurning());

    // While the character moves the check waits for it to stand.
    CharCliMoveDirection(1, 0, 768, 1, 0, false);
    CharCliSetHeading(0, -1);
    CharTimerClock(10900);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_timerFlags & 1, 1u) << "re-armed";
    EXPECT_EQ(m_char->m_checkDue[0], 11150u);
    // A dead character arms nothing.
    CharCliOnMsg241(5, CHAR_STATUS_DEAD);
    // The flags are cleared by hand first, because the check was still armed from before and would
    // hide whether the new heading armed it.
    m_char->m_timerFlags = 0;
    CharCliSetHeading(1, 0);
    EXPECT_EQ(m_char->m_timerFlags, 0u);
}

TEST_F(CharCliMove, TheVelocityCheckTakesTheHeadingFromTheMoveForTwoSeconds) {
    CharTimerClock(20000);
    CharCliMoveToPoint(2500, 3000, 0);
    // Bit 2 is the velocity check. A move arms it for 100 ms later and stamps the time; it keeps
    // arming itself as long as the stamp is fresh.
    EXPECT_EQ(m_char->m_timerFlags & 2, 2u);
    EXPECT_EQ(m_char->m_checkDue[1], 20100u);
    EXPECT_EQ(m_char->m_velocityStamp, 20000u);
    // The heading is wiped so that a value found after the check must have come from the velocity.
    m_char->m_heading[0] = m_char->m_heading[1] = 0;
    CharTimerClock(20100);
    m_char->OnTimer();
    CVector2 velocity;
    AgentGetVelocity(&velocity, 5);
    EXPECT_EQ(m_char->m_heading[0], velocity.x) << "the heading follows the move";
    EXPECT_EQ(m_char->m_velocityStamp, 20100u);
    EXPECT_EQ(m_char->m_timerFlags & 2, 2u) << "armed again";
    EXPECT_EQ(m_char->m_checkDue[1], 20200u);
    // Standing, the stamp ages; two seconds after it the check is dropped.
    AgentStop(5, 0);
    CharTimerClock(22099);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_timerFlags & 2, 2u) << "1999 ms after the stamp";
    EXPECT_EQ(m_char->m_checkDue[1], 22199u);
    CharTimerClock(22199);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_timerFlags & 2, 0u) << "2099 ms after it: dropped";

    // A keyboard move within the two seconds after a stop keeps the
    // heading it was steered by: a sidestep does not turn the character.
    CharCliStopAtPosition();
    // The check was dropped a moment ago; the client's own stop arms it again, which is the state
    // a following keyboard move has to cope with.
    EXPECT_EQ(m_char->m_timerFlags & 2, 2u);
    CharCliSetHeading(0, 1);
    CharCliMoveDirection(1, 0, 768, 0, 1, false);
    AgentGetVelocity(&velocity, 5);
    // Makes sure the sidestep really has a velocity along x. If it had none, the unchanged heading
    // (0, 1) below would prove nothing.
    ASSERT_NE(velocity.x, 0.0f) << "it steps sideways";
    CharTimerClock(22299);
    m_char->OnTimer();
    EXPECT_EQ(m_char->m_heading[0], 0.0f);
    EXPECT_EQ(m_char->m_heading[1], 1.0f);
}

}  // namespace

namespace {

// An agent's attributes from the server: made by 56, set whole (59, the
// records not named back to zero) or one by one (60), points and total
// (57, 58), each change heard; the step costs follow the bought level; the
// agent's removal (249) takes them.
TEST_F(CharCli, AttributesFollowTheServerAndAreHeard) {
    CharCliOnMsg184(5, 5, 6, 0);  // attributes 2 and 3 are profession 5's, 9 profession 6's
    CharCliOnMsg56(5, 7, 30);
    EXPECT_EQ(CharCliAttribGetPointsAvail(5), 7u);
    EXPECT_EQ(CharCliAttribGetPointsTotal(5), 30u);
    // Attribute 9 gets a base of 4 first, so that the full set in message 59, which names only 2
    // and 3, has something to zero.
    CharCliOnMsg60(5, 9, 4, 6);
    const uint32_t ids[2] = {2, 3}, bases[2] = {12, 0}, values[2] = {14, 1};
    CharCliOnMsg59(5, 2, ids, bases, values);
    EXPECT_EQ(CharCliAttribGet(5, 9).baseValue, 0u) << "the full set zeroes what it does not name";
    // The expected cost state for each base: 12 has taken 20 points and has no next step, shown as
    // -1, while 0 has taken none and needs 1. After message 60 a base of 8 stands at 9 points with
    // 11 to the next. The cost follows the base and not the value, which may be higher.
    const struct {
        uint32_t attribute, base, value, atLevel;
        int32_t toNext;
    } records[] = {{2, 12, 14, 20, -1}, {3, 0, 1, 0, 1}, {9, 0, 0, 0, 0}};  // 9: zeroed whole
    for (const auto& r : records) {
        const CharCliAttrib& got = CharCliAttribGet(5, r.attribute);
        EXPECT_EQ(got.baseValue, r.base) << r.attribute;
        EXPECT_EQ(got.value, r.value) << r.attribute;
        EXPECT_EQ(got.pointsAtLevel, r.atLevel) << r.attribute;
        EXPECT_EQ(got.pointsToNext, r.toNext) << r.attribute;
    }
    CharCliOnMsg60(5, 9, 8, 8);
    EXPECT_EQ(CharCliAttribGet(5, 9).pointsAtLevel, 9u);
    EXPECT_EQ(CharCliAttribGet(5, 9).pointsToNext, 11);
    CharCliOnMsg57(5, 2);
    CharCliOnMsg58(5, 31);
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> heard;
    for (const CharUiNote& n : g_charNotes)  // not the professions' empty records joining the list
        if (n.msgId != UI_MSG_CHAR_ATTRIB || n.words[2] || n.words[3])
            heard.push_back({n.msgId, n.words});
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> want = {
        {UI_MSG_CHAR_ATTRIB, {5, 9, 4, 6}},       {UI_MSG_CHAR_ATTRIB, {5, 2, 12, 14}},
        {UI_MSG_CHAR_ATTRIB, {5, 3, 0, 1}},       {UI_MSG_CHAR_ATTRIB, {5, 9, 8, 8}},
        {UI_MSG_CHAR_ATTRIB_POINTS, {5, 2}},      {UI_MSG_CHAR_ATTRIB_TOTAL, {5, 31}},
    };
    EXPECT_EQ(heard, want);
    EXPECT_ASSERT(CharCliAttribGet(5, CHAR_ATTRIBS), "attrib < CHAR_ATTRIBS");
    CharCliOnMsg249(5);
    EXPECT_FALSE(CharCliAttribExists(5));
    EXPECT_ASSERT(CharCliAttribGet(5, 0), "attribState");
}

// What the records cannot take is logged under its message and changes
// nothing: an agent without attributes (or made twice), an attribute past
// the attributes, a level past the cost table, an acknowledgement with
// nothing pending.
TEST_F(CharCli, HostileAttributeMessagesAreLoggedAndDropped) {
    // Agent 5 gets attributes and agent 6 does not, so rows can fail for a missing agent, an
    // attribute out of range or a level of 13, one past the 12 that the other test reaches.
    CharCliOnMsg56(5, 7, 30);
    g_charNotes.clear();
    TestLogRead(m_log);
    const struct {
        uint32_t msgId;
        std::function<void()> send;
    } cases[] = {
        {56, [] { CharCliOnMsg56(5, 1, 1); }},
        {57, [] { CharCliOnMsg57(6, 1); }},
        {58, [] { CharCliOnMsg58(6, 1); }},
        {60, [] { CharCliOnMsg60(6, 1, 1, 1); }},
        {60, [] { CharCliOnMsg60(5, CHAR_ATTRIBS, 1, 1); }},
        {60, [] { CharCliOnMsg60(5, 4, 13, 13); }},
        {59, [] {
             const uint32_t id = 60, base = 1, value = 1;
             CharCliOnMsg59(5, 1, &id, &base, &value);
         }},
        {56, [] { CharCliOnMsg56(AGENT_ID_LIMIT, 1, 1); }},
        {55, [] { CharCliOnMsg55(5, 0); }},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_TRUE(Refused(c.msgId)) << c.msgId;
    }
    CharCliOnMsg55(6, 0);  // no attributes: nothing to say
    EXPECT_FALSE(Refused(55));
    // The notes are not cleared inside the loop, so this one check covers all the rows above it.
    EXPECT_TRUE(g_charNotes.empty());
    EXPECT_EQ(CharCliAttribGetPointsAvail(5), 7u);
    EXPECT_EQ(CharCliAttribGet(5, 4).baseValue, 0u);
    EXPECT_FALSE(CharCliAttribExists(6));
}

}  // namespace


namespace {

// The skill windows' target check from the controlled character (agent 1,
// player 1, team 1) on: itself; an ally player (class flags 0x4300); an
// enemy; a dead ally in the own party (class flags 0x8); a dead ally
// outside it; its own dead pet.
TEST_F(CharCli, TargetTypesAcceptTheirTargets) {
    CharCliOnMsg243(1);
    MissionCliCtx().playerId = 1;
    // The own player's record is pointed at agent 1 directly, which is enough for the controlled
    // agent to be found; no control notification is needed.
    CharCliPlayerRecordAt(1).agent = 1;
    const uint32_t self = 1, ally = 2, enemy = 3, deadParty = 4, deadOther = 5, pet = 6;
    for (uint32_t agent : {self, ally, deadParty, deadOther, pet})
        MakeAgent(agent, CHAR_CLASS_PLAYER_BASE + agent, 1);
    MakeAgent(enemy, CHAR_CLASS_PLAYER_BASE + enemy, 2);
    // The summaries are written straight into the records, since the check reads class flags and
    // does not care which message brought them.
    CharCliPlayerRecordAt(ally).summary.flags = 0x4300;
    CharCliPlayerRecordAt(deadParty).summary.flags = 0x8;
    for (uint32_t agent : {deadParty, deadOther, pet})
        CharCliOnMsg241(agent, CHAR_STATUS_DEAD);
    CharCliOnMsg179(pet, self, u"Rex", 0, 0, 0);
    // Builds the own party from player 1 and the player of agent 4. Agent 5 is left out, so the
    // two dead allies differ in membership as well as in flags.
    PartyTestSend(471, {1});
    PartyTestSend(464, {1, 1, 1});
    PartyTestSend(464, {1, deadParty, 0});
    PartyTestSend(472, {1});
    PartyTestSend(439, {1, 1});
    // If the party messages did not take, agent 4 would look like any dead ally and the table
    // would fail in a misleading way, so this is settled first.
    ASSERT_NE(PartyCliFindMemberByPlayer(0, deadParty), nullptr);
    // One letter a target, in the order above: 1 accepted.
    const struct {
        uint32_t type;
        // Read by position: \"111000\" for type 1 accepts itself, the ally and the enemy, and
        // \"000111\" for type 15 the three dead. The loop that builds the answer must keep the
        // same order of targets.
        const char* accepts;
    } cases[] = {
        {0, "100000"},  {1, "111000"},  {2, "011000"},  {3, "110000"},  {4, "010000"},
        {5, "001000"},  {6, "000100"},  {7, "000001"},  {8, "000000"},  {9, "010000"},
        {10, "000000"}, {11, "000100"}, {12, "111000"}, {13, "011000"}, {14, "010000"},
        {15, "000111"}, {16, "001000"}, {18, "010000"}, {19, "010000"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (uint32_t target : {self, ally, enemy, deadParty, deadOther, pet})
            got += CharCliTargetTypeAccepts(c.type, target) ? '1' : '0';
        EXPECT_EQ(got, c.accepts) << "type " << c.type;
    }
    EXPECT_FALSE(CharCliTargetTypeAccepts(1, 99)) << "no character";
    // 17 and 20 are no valid types and assert, as does target 0. Agent 99 is a plausible id
    // without a character, so it is simply not accepted.
    EXPECT_ASSERT(CharCliTargetTypeAccepts(17, ally), "No valid case for switch variable 'targetType'");
    EXPECT_ASSERT(CharCliTargetTypeAccepts(20, ally), "No valid case for switch variable 'targetType'");
    EXPECT_ASSERT(CharCliTargetTypeAccepts(1, 0), "targetAgent");
}

// The skills a profession's attribute offers, in id order, from a table of
// the test's own; and the training costs.
TEST_F(CharCli, SkillsAreFoundByProfessionAndAttributeAndTrainingHasItsCost) {
    // A table of full size whose entries start out empty, so only the marked skills can match.
    // 3421 shows that the search runs on to high ids.
    std::vector<ConstSkill> skills(CONST_SKILLS);
    auto mark = [&](uint32_t id, uint8_t playable, uint8_t profession, uint8_t attribute) {
        skills[id].playable = playable;
        skills[id].profession = profession;
        skills[id].attribute = attribute;
    };
    mark(5, 1, 2, 20);
    mark(6, 0, 2, 20);   // not playable
    mark(7, 1, 3, 20);   // another profession
    mark(8, 1, 2, 21);   // another attribute
    mark(3421, 1, 2, 20);
    std::vector<uint32_t> found;
    uint32_t cursor = 0;
    // The cursor is both where the search goes on and its result: after a find it holds that
    // skill's id, and 0 starts from the beginning. A search without a find returns false and
    // leaves it as it was.
    while (CharSkillFindNext(skills, 2, 20, &cursor))
        found.push_back(cursor);
    EXPECT_EQ(found, (std::vector<uint32_t>{5, 3421}));
    EXPECT_EQ(cursor, 3421u) << "the last find stays";
    const uint32_t costs[] = {50, 60, 70, 80, 90, 100, 125, 150, 175, 200, 250,
                              300, 350, 400, 475, 550, 625, 700, 800, 900, 1000};
    for (uint32_t n = 0; n < std::size(costs); ++n)
        EXPECT_EQ(CharCliSkillTrainingCost(n), costs[n]) << n;
    // The list has 21 steps, 0 to 20. Any count beyond the last costs the same 1000, up to the
    // largest number a word can hold.
    EXPECT_EQ(CharCliSkillTrainingCost(21), 1000u);
    EXPECT_EQ(CharCliSkillTrainingCost(0xFFFFFFFF), 1000u);
    CharCliOnMsg160(64, 7, 0, 0);
    EXPECT_EQ(CharCliGetCreationAgent(), 7u);
}

// The ranges the requests' callers must keep are assertions, checked
// before anything is sent.
TEST_F(CharCli, RequestArgumentsOutOfRangeAreAssertions) {
    // One item more than the limit of a transaction, so the array really covers the count of 17
    // that has to be refused.
    const uint32_t items[17] = {};
    // Each call breaks a single rule, and the assertion's text tells which one answered. The
    // values at the limit itself, such as hot key 8 or mode CHAR_AI_MODES, make sure the
    // comparison does not let the limit through.
    EXPECT_ASSERT(CharCliHeroSetBehavior(1, CHAR_AI_MODES), "mode < CHAR_AI_MODES");
    EXPECT_ASSERT(CharCliHeroAdd(38), "hero < HEROES");
    EXPECT_ASSERT(CharCliHeroAdd(0), "hero != HERO_UNUSED");
    // The range is one wider than for adding: HEROES itself may be kicked, while CharCliHeroAdd
    // wants an id below it.
    EXPECT_ASSERT(CharCliHeroKick(39), "hero <= HEROES");
    EXPECT_ASSERT(CharCliHeroClearPlayerLook(0), "hero != HERO_UNUSED");
    EXPECT_ASSERT(CharCliSkillbarUseSkill(1, 8), "hotKey < CHAR_SKILL_HOTKEYS");
    EXPECT_ASSERT(CharCliUseSkill(1, 8, 0, 0), "hotKey < CHAR_SKILL_HOTKEYS");
    EXPECT_ASSERT(CharCliSendVote(u"Demo", CHAR_VOTES), "vote < CHAR_VOTES");
    EXPECT_ASSERT(CharCliSendCreateCommand(256, 1), "value < 256");
    EXPECT_ASSERT(CharCliSendCreateCommand(1, 300), "value < 256");
    // The arrays passed as null here and below belong to counts of 0, so the item limit is the
    // only thing wrong in either call.
    EXPECT_ASSERT(CharCliTransactionRequest(0, 0, 17, items, nullptr, 0, 0, nullptr, nullptr),
                  "giveItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    EXPECT_ASSERT(CharCliTransactionRequest(0, 0, 0, nullptr, nullptr, 0, 17, items, nullptr),
                  "recvItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
}

}  // namespace

// The server's speech and notice messages turn the controlled character
// toward their agent; a missing agent turns nothing.
TEST_F(CharCliMove, SpeechAndNoticesTurnTowardTheirAgent) {
    MakeAgent(6, CHAR_CLASS_PLAYER_BASE + 2, 1, 1600);  // at (600, 1600): north-east
    for (uint32_t msgId : {129u, 197u}) {
        // Ends the turn the message before has started; otherwise the check that an unknown agent
        // turns nothing would fail in the second round.
        AgentStopRotation(5, 0);
        auto send = [msgId](uint32_t agent) {
            if (msgId == 129)
                CharCliOnMsg129(agent);
            else
                CharCliOnMsg197(agent);
        };
        send(40);  // no such agent
        EXPECT_FALSE(Async()->IsTurning()) << msgId;
        send(6);
        EXPECT_TRUE(Async()->IsTurning()) << msgId;
        EXPECT_NEAR(Async()->m_rotationRate, 2.0943952f, 1e-5f) << msgId;
    }
}
