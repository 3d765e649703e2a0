// The account client's unlock sets as the account channel's messages change
// them, the UI messages they send, and the reads the windows use.
#include "qv/account/accountcli.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "base/rtl/bitarray.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "qv/account/accountctx.h"
#include "qv/account/accountmsggen.h"
#include "qv/account/accounttest.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/ui/uitest.h"

namespace {

// One UI message as the listener saw it. Parts that a message does not use stay empty, so whole
// lists of notes can be compared with ==.
struct AccountNote {
    uint32_t msg;  // n of 0x10000000 + n
    std::vector<uint32_t> words;
    std::u16string a, b;  // texts a payload refers to
    bool operator==(const AccountNote&) const = default;
};
// Used by the test library to print a note when a comparison fails. Texts are narrowed to one byte
// a character, which affects the printout only.
std::ostream& operator<<(std::ostream& os, const AccountNote& n) {
    os << "{" << std::hex << n.msg << std::dec << ":";
    for (uint32_t w : n.words)
        os << " " << w;
    return os << " '" << std::string(n.a.begin(), n.a.end()) << "' '" << std::string(n.b.begin(), n.b.end())
              << "'}";
}
using AccountNotes = std::vector<AccountNote>;
// The frame procedure is a plain function without a fixture to write to, so the notes are kept
// here; SetUp clears them.
AccountNotes g_accountNotes;

// Null and an empty text come out alike, so a comparison of notes cannot tell them apart.
std::u16string AccountText(const char16_t* t) {
    return t ? std::u16string(t) : std::u16string();
}

// Copies the payload while the broadcast is running, because the payload is a local of the
// handler. Messages below 0x10000000 are the frame's own and go to the default procedure.
int AccountNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    AccountNote note{hdr->msgId - 0x10000000, {}, {}, {}};
    switch (hdr->msgId) {
    case UI_MSG_ACCOUNT_FLAG_CLEARED:
    case UI_MSG_ACCOUNT_PVP_REMOVED:
    case UI_MSG_ACCOUNT_SKILL_CLEARED:
        note.words = {static_cast<const AccountUiIndex*>(msg)->index};
        break;
    case UI_MSG_ACCOUNT_FLAG_SET: {
        auto* f = static_cast<const AccountUiFlag*>(msg);
        note.words = {f->flag, f->kind, f->value1, f->value2};
        break;
    }
    case UI_MSG_ACCOUNT_PVP_SET: {
        auto* p = static_cast<const AccountUiPvpUnlock*>(msg);
        note.words = {p->unlock, p->key};
        note.a = AccountText(p->name);
        note.b = AccountText(p->description);
        break;
    }
    case UI_MSG_ACCOUNT_SKILL_SET: {
        auto* s = static_cast<const AccountUiSkill*>(msg);
        note.words = {s->skill, s->zero};
        break;
    }
    case UI_MSG_ACCOUNT_TEXT:
        note.a = static_cast<const char16_t*>(msg);
        break;
    // Messages without a payload land here, and so would a new one that has a payload but no case
    // of its own; the null check makes that show.
    default:
        EXPECT_EQ(msg, nullptr) << std::hex << hdr->msgId;
        break;
    }
    g_accountNotes.push_back(note);
    return 0;
}

// A record as the message layer hands it over: the id, then a word per
// field (a count before its elements).
void AccountSend(uint32_t id, std::vector<uint32_t> words) {
    // Sized by the channel's table and zero-filled, so fields that a test leaves out read as 0.
    std::vector<uint8_t> rec(AccountMsgRecordBytes(id), 0);
    words.insert(words.begin(), id);
    // A failed ASSERT leaves this helper before the loop could write past the record; the calling
    // test goes on.
    ASSERT_LE(words.size() * 4, rec.size());
    for (size_t i = 0; i < words.size(); ++i)
        ByteStoreLe32(&rec[4 * i], words[i]);
    using Handler = int (*)(const uint8_t*, void*);
    // Indexed by id - 17, so message 23 is at 6. Ids 20 to 22 have no handler, and their null
    // slots are caught by the assertion below.
    static const Handler handlers[] = {
        AccountCliOnMsg17, AccountCliOnMsg18, AccountCliOnMsg19, nullptr, nullptr, nullptr,
        AccountCliOnMsg23, AccountCliOnMsg24, AccountCliOnMsg25, AccountCliOnMsg26, AccountCliOnMsg27,
        AccountCliOnMsg28, AccountCliOnMsg29, AccountCliOnMsg30};
    ASSERT_TRUE(id >= 17 && id <= 30 && handlers[id - 17]) << id;
    // Handlers return 1 for records they refuse as well, so refusals are tested by log lines and
    // state, not by this value.
    EXPECT_EQ(handlers[id - 17](rec.data(), nullptr), 1);
}

// 26 and 27: an unlock and its words.
void AccountSetPvp(uint32_t unlock, const std::vector<uint32_t>& words, uint32_t silent = 1) {
    // The second word is the silent mark. It defaults to 1 here, so a test that wants the
    // announcement has to pass 0.
    std::vector<uint32_t> rec = {unlock, silent, uint32_t(words.size())};
    rec.insert(rec.end(), words.begin(), words.end());
    AccountSend(26, rec);
}
void AccountListPvp(uint32_t unlock, const std::vector<uint32_t>& words) {
    // Unlike 26, this message has no silent mark, so the count follows the unlock directly.
    std::vector<uint32_t> rec = {unlock, uint32_t(words.size())};
    rec.insert(rec.end(), words.begin(), words.end());
    AccountSend(27, rec);
}

// The set's length counts too: an expected list must have no zero words at its end.
std::vector<uint32_t> Words(const CBitArray& bits) {
    return std::vector<uint32_t>(bits.Ptr(), bits.Ptr() + bits.Count());
}

// The name and description the item client gives for these words.
std::pair<std::u16string, std::u16string> ItemNames(uint32_t unlock, uint32_t flags,
                                                    const std::vector<uint32_t>& words) {
    // Expected texts come from the item client itself, so the tests check which words the account
    // client passes on, not the wording.
    const char16_t *name = nullptr, *description = nullptr;
    ItemCliGetPvpUnlockName(unlock, flags, uint32_t(words.size()), words.empty() ? nullptr : words.data(), &name,
                            &description);
    return {AccountText(name), AccountText(description)};
}
std::pair<std::u16string, std::u16string> AccountNames(uint32_t unlock, uint32_t flags) {
    // Both start as a text that is not expected, so an output that the call leaves unwritten fails
    // the comparison.
    const char16_t *name = u"x", *description = u"x";
    AccountCliPvpUnlockName(unlock, flags, &name, &description);
    return {AccountText(name), AccountText(description)};
}

constexpr uint32_t ACCOUNT_WORD_A = 603u << 20 | 2u << 8, ACCOUNT_WORD_B = 528u << 20 | 7u;

// Gives each test an empty account record, a frame that notes the account's UI messages and a log
// queue of its own. The usual pattern is to send records, then compare Take(), Entries() and
// Words() with what should be there.
class AccountCli : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        AccountCliTestReset();
        g_accountNotes.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, AccountNoteProc, nullptr);
        // These are the ten UI messages of the account client's header. A new one has to be added
        // here for the listener to ask for it.
        for (uint32_t n : {0xA5u, 0xA6u, 0xA7u, 0xBCu, 0xBDu, 0xBEu, 0xC1u, 0xC2u, 0xC4u, 0xFAu})
            FrameRegisterMsg(listener, 0x10000000 + n);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        AccountCliTestReset();
        UiFixture::TearDown();
    }
    // Hands over the notes and empties the list, so each check covers just what came since the
    // last one.
    static AccountNotes Take() {
        AccountNotes out;
        out.swap(g_accountNotes);
        return out;
    }
    // Whether a line of severity 2 with the text was logged in this test.
    bool Logged(const char16_t* text) {
        // Lines read from the queue are kept in m_lines, so a second call still finds a line that
        // an earlier call took out.
        for (auto& line : TestLogRead(m_log))
            m_lines.push_back(line);
        return TestLogHas(m_lines, 2, text);
    }
    // Not const, so a test can plant a state that the messages would not produce.
    static AccountPvpList& Pvp() { return AccountCliCtx().pvp; }
    // The committed entries as {unlock, their words...}.
    static std::vector<std::vector<uint32_t>> Entries() {
        // Reads each entry's words through its offset and count, so unreferenced words in the pool
        // do not show; tests check the pool's size for those.
        std::vector<std::vector<uint32_t>> out;
        for (const AccountPvpEntry& e : Pvp().entries) {
            out.push_back({e.unlock});
            out.back().insert(out.back().end(), Pvp().pool.begin() + e.first, Pvp().pool.begin() + e.first + e.count);
        }
        return out;
    }

    LogQueueNode* m_log = nullptr;
    std::vector<std::pair<int, std::u16string>> m_lines;
};

}  // namespace

TEST_F(AccountCli, ContextLivesInItsSlotAndAcceptsAnAbsentOne) {
    AccountCliContextDestroy(nullptr);
    // This record is never put into the slot, so destroying it leaves the current one alone.
    void* c = AccountCliContextCreate();
    ASSERT_NE(c, nullptr);
    AccountCliContextDestroy(c);
    AccountCliOnConnect();
    const CBitArray* out = nullptr;
    EXPECT_EQ(&AccountCliGetPvpUnlocks(&out), out);
    EXPECT_EQ(AccountCliGetPvpUnlocks(nullptr).Count(), 0u);
    EXPECT_EQ(&AccountCliGetSkillUnlocks(&out), out);
    EXPECT_FALSE(AccountCliPvpUnlocksCommitted());
}

TEST_F(AccountCli, ChangedUnlockWordsGoInPlaceAppendOrInsertInOrder) {
    // The pool becomes 1, 2, 3 and then 1, 2, 3, 9. The entry of unlock 5 still goes before that
    // of 20, as entries are sorted while the pool keeps the order of arrival.
    AccountSetPvp(20, {1, 2, 3});
    AccountSetPvp(5, {9});
    // Same count: in place.
    AccountSetPvp(20, {4, 5, 6});
    EXPECT_EQ(Pvp().pool.size(), 4u);
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{5, 9}, {20, 4, 5, 6}}));
    // Another count: appended, the old words stay unreferenced.
    AccountSetPvp(20, {7, 8});
    // Four words and two more: 4, 5, 6, 9, 7, 8. Unlock 20 now starts at offset 4, and nothing
    // refers to 4, 5, 6.
    EXPECT_EQ(Pvp().pool.size(), 6u);
    // An unlock without words is still owned: it gets its bit and an entry of length 0.
    AccountSetPvp(12, {});
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{5, 9}, {12}, {20, 7, 8}}));
    EXPECT_EQ(Words(AccountCliGetPvpUnlocks(nullptr)), (std::vector<uint32_t>{1u << 5 | 1u << 12 | 1u << 20}));
    EXPECT_TRUE(Take().empty());  // all silent
    // A later list replaces the whole pool.
    AccountListPvp(3, {11});
    AccountSend(28, {});
    EXPECT_EQ(Pvp().pool, (std::vector<uint32_t>{11}));
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{3, 11}}));
    EXPECT_EQ(Take(), (AccountNotes{{0xFA, {}, {}, {}}}));
}

TEST_F(AccountCli, AnAnnouncedUnlockCarriesTheNamesOfItsNewWords) {
    const std::vector<uint32_t> words = {ACCOUNT_WORD_A, ITEM_CODE_TERMINATOR};
    AccountSetPvp(7, words, 0);
    const auto [name, description] = ItemNames(7, 1, words);
    // Without this, two empty names would compare equal below and prove nothing.
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(Take(), (AccountNotes{{0xBE, {7, ConstItemPvpGetUnlock(7)->key}, name, description}}));
}

TEST_F(AccountCli, AnUnlockNameUsesTheAccountsWordsElseTheTables) {
    const std::vector<uint32_t> words = {ACCOUNT_WORD_A, ACCOUNT_WORD_B, ITEM_CODE_TERMINATOR};
    AccountSetPvp(9, words);
    for (uint32_t flags : {0u, 2u}) {
        EXPECT_EQ(AccountNames(9, flags), ItemNames(9, flags, words));
        // Unlock 10 was never set, so its name has to be built from the table's modifiers.
        const ConstItemPvpUnlock* entry = ConstItemPvpGetUnlock(10);
        const std::vector<uint32_t> defaults(entry->modifiers, entry->modifiers + entry->modifierCount);
        EXPECT_EQ(AccountNames(10, flags), ItemNames(10, flags, defaults));
    }
    // The words differ from the table's, so the names do too.
    EXPECT_NE(AccountNames(9, 2).second, ItemNames(9, 2, {}).second);
    // Past the table: no name, as the item client answers.
    EXPECT_EQ(AccountNames(ITEM_PVP_UNLOCK_COUNT, 0), ItemNames(ITEM_PVP_UNLOCK_COUNT, 0, {}));
}

TEST_F(AccountCli, RemovingAnUnlockAnnouncesOnlyOneThatWasSet) {
    AccountSetPvp(4, {1});
    AccountSetPvp(8, {2});
    AccountSetPvp(40, {3});
    // Unlock 9 is valid but not set, so the handler stops at the bit test and announces nothing.
    AccountSend(18, {9});
    EXPECT_TRUE(Take().empty());
    AccountSend(18, {8});
    EXPECT_EQ(Take(), (AccountNotes{{0xA6, {8}, {}, {}}}));
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{4, 1}, {40, 3}}));
    // Unlock 40 is bit 8 of the second word, since 40 = 32 + 8.
    EXPECT_EQ(Words(AccountCliGetPvpUnlocks(nullptr)), (std::vector<uint32_t>{1u << 4, 1u << 8}));
    // The highest goes: the set shrinks to its last set word.
    AccountSend(18, {40});
    EXPECT_EQ(Words(AccountCliGetPvpUnlocks(nullptr)), (std::vector<uint32_t>{1u << 4}));
    // A bit without its entry is cleared and reported.
    Pvp().bits.Set(33);
    AccountSend(18, {33});
    EXPECT_TRUE(Logged(u"removal of PvP unlock 33, which has no entry"));
    // Holds the removal of 40 as well, which came after the last Take().
    EXPECT_EQ(Take(), (AccountNotes{{0xA6, {40}, {}, {}}, {0xA6, {33}, {}, {}}}));
}

TEST_F(AccountCli, GeneralFlagsSetClearAndComeWhole) {
    AccountSend(24, {3, 1, 100, 200, 0});
    // The last word makes this one silent. Flag 70 is bit 6 of the third word, as 70 = 2 * 32 + 6.
    AccountSend(24, {70, 2, 0, 0, 1});
    EXPECT_EQ(Words(AccountCliCtx().flags), (std::vector<uint32_t>{1u << 3, 0, 1u << 6}));
    // Clearing the highest drops its words; it reads clear.
    AccountSend(17, {70});
    EXPECT_EQ(Words(AccountCliCtx().flags), (std::vector<uint32_t>{1u << 3}));
    EXPECT_FALSE(AccountCliCtx().flags.BitTest(70));
    // Three words are sent, but the two zero words at the end are not kept.
    AccountSend(25, {3, 5, 0, 0});
    EXPECT_EQ(Words(AccountCliCtx().flags), (std::vector<uint32_t>{5}));
    AccountSend(25, {0});
    EXPECT_EQ(AccountCliCtx().flags.Count(), 0u);
    // Flag 70 has no 0xBC note, as it was set silently, yet its clearing is announced: message 17
    // has no silent mark.
    EXPECT_EQ(Take(), (AccountNotes{{0xBC, {3, 1, 100, 200}, {}, {}},
                                    {0xA5, {70}, {}, {}},
                                    {0xBD, {}, {}, {}},
                                    {0xBD, {}, {}, {}}}));
}

TEST_F(AccountCli, SkillUnlocksSetClearAndComeWhole) {
    AccountSend(29, {33, 0});
    // The last skill of the table, as 3422 is the first one refused. It makes the set 107 words
    // long.
    AccountSend(29, {3421, 1});
    EXPECT_TRUE(AccountCliGetSkillUnlocks(nullptr).BitTest(3421));
    AccountSend(19, {3421});
    // Clearing 3421 shrinks the set to two words; skill 33 is bit 1 of the second, hence the value
    // 2.
    EXPECT_EQ(Words(AccountCliGetSkillUnlocks(nullptr)), (std::vector<uint32_t>{0, 2}));
    AccountSend(30, {2, 0xF0, 0});
    EXPECT_EQ(Words(AccountCliGetSkillUnlocks(nullptr)), (std::vector<uint32_t>{0xF0}));
    EXPECT_EQ(Take(), (AccountNotes{{0xC1, {33, 0}, {}, {}}, {0xA7, {3421}, {}, {}}, {0xC2, {}, {}, {}}}));
}

TEST_F(AccountCli, TheAccountTextGoesOutAsItCameEvenEmpty) {
    // 61 words are 122 characters of two bytes, the whole room, all zero.
    std::vector<uint32_t> none(61, 0);
    AccountSend(23, none);
    // A record that fills the room with no end of its own is ended there.
    std::vector<uint8_t> rec(AccountMsgRecordBytes(23), 0);
    ByteStoreLe32(rec.data(), 23);
    for (uint32_t i = 0; i < (rec.size() - 4) / 2; ++i)
        ByteStoreLe16(&rec[4 + 2 * i], u'a');
    // Called directly, because AccountSend builds records from whole words and this one is filled
    // by character.
    AccountCliOnMsg23(rec.data(), nullptr);
    EXPECT_EQ(Take(), (AccountNotes{{0xC4, {}, u"", {}}, {0xC4, {}, std::u16string(122, u'a'), {}}}));
}

TEST_F(AccountCli, ABulkListCommitsWholeOrIsDroppedWithTheConnection) {
    AccountSetPvp(2, {5});
    AccountListPvp(1, {6});
    AccountListPvp(3, {7, 8});
    AccountCliReset();
    // The committed data and its flag are as they were.
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{2, 5}}));
    // Unlock 2 came by a single change, which does not count as a committed list.
    EXPECT_FALSE(AccountCliPvpUnlocksCommitted());
    EXPECT_EQ(AccountCliCtx().pending.entries.size(), 0u);
    // Nothing is staged after the reset, so this commits an empty list: unlock 2 goes and the flag
    // is set.
    AccountSend(28, {});
    EXPECT_TRUE(AccountCliPvpUnlocksCommitted());
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{}));
    // A list in order commits; entries out of order or repeated are dropped.
    AccountListPvp(1, {6});
    AccountListPvp(3, {7, 8});
    AccountListPvp(3, {9});
    AccountListPvp(2, {9});
    EXPECT_TRUE(Logged(u"listed PvP unlock 3 after 3"));
    EXPECT_TRUE(Logged(u"listed PvP unlock 2 after 3"));
    AccountSend(28, {});
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{1, 6}, {3, 7, 8}}));
    // Bits 1 and 3: 2 + 8 = 0xA.
    EXPECT_EQ(Words(AccountCliGetPvpUnlocks(nullptr)), (std::vector<uint32_t>{0xA}));
    // The committed entries stay searchable.
    AccountSend(18, {3});
    EXPECT_EQ(Entries(), (std::vector<std::vector<uint32_t>>{{1, 6}}));
}

TEST_F(AccountCli, IndexesPastTheirTablesAreLoggedAndDropped) {
    struct Case {
        uint32_t id;
        std::vector<uint32_t> words;
        const char16_t* log;
    };
    // Most cases use the first value past a limit: unlock 390, skill 3422, 65 modifier words, 9
    // flag words, 129 skill words. Refusal comes before the elements are read, so records with a
    // bad count need not carry any.
    const Case cases[] = {
        {26, {390, 0, 1, 5}, u"a change of PvP unlock 390, past the unlock table"},
        {26, {0xFFFF, 0, 0}, u"a change of PvP unlock 65535"},
        {27, {390, 1, 5}, u"a listed entry of PvP unlock 390"},
        {18, {390}, u"removal of PvP unlock 390"},
        {29, {3422, 0}, u"a set of skill 3422, past the skill table"},
        {19, {0xFFFF}, u"a clear of skill 65535"},
        {26, {1, 0, 65}, u"PvP unlock 1 with 65 modifier words"},
        {27, {1, 65}, u"PvP unlock 1 with 65 modifier words"},
        {25, {9}, u"a set of 9 words where 8 fit"},
        {30, {129}, u"a set of 129 words where 128 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AccountSend(c.id, c.words);
        EXPECT_TRUE(Logged(c.log));
    }
    EXPECT_EQ(AccountCliGetPvpUnlocks(nullptr).Count(), 0u);
    EXPECT_EQ(AccountCliGetSkillUnlocks(nullptr).Count(), 0u);
    EXPECT_EQ(AccountCliCtx().pending.entries.size(), 0u);
    // The sets announce what they now hold; nothing else went out.
    EXPECT_EQ(Take(), (AccountNotes{{0xBD, {}, {}, {}}, {0xC2, {}, {}, {}}}));
}

TEST_F(AccountCli, AlternatingWordCountsKeepThePoolBounded) {
    const uint32_t bound = ITEM_PVP_UNLOCK_COUNT * ACCOUNT_PVP_WORDS;
    // Each change carries its message number in every word, a full list
    // for odd numbers and one word less for even ones.
    const auto change = [](uint32_t u, uint32_t i) {
        // An unchanged count would be copied in place and never make the pool grow. In the first
        // loop unlock i % 7 comes round every 7 messages, and as 7 is odd, its count changes each
        // time.
        AccountSetPvp(u, std::vector<uint32_t>(i % 2 ? ACCOUNT_PVP_WORDS : ACCOUNT_PVP_WORDS - 1, i));
    };
    const auto expectWords = [](uint32_t u, uint32_t i) {
        const auto entries = Entries();
        const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x[0] == u; });
        // Checked before the iterator is used; on failure it leaves only this lambda.
        ASSERT_NE(e, entries.end()) << u;
        EXPECT_EQ(*e, [&] {
            std::vector<uint32_t> want(i % 2 ? ACCOUNT_PVP_WORDS : ACCOUNT_PVP_WORDS - 1, i);
            want.insert(want.begin(), u);
            return want;
        }()) << u;
    };
    size_t most = 0;
    for (uint32_t i = 0; i < 10000; ++i) {
        change(i % 7, i);
        most = std::max(most, Pvp().pool.size());
    }
    EXPECT_LE(most, bound);
    // The last seven messages reach each of the seven unlocks once, so every one is checked
    // against its latest words.
    for (uint32_t i = 9993; i < 10000; ++i)
        expectWords(i % 7, i);
    // Every unlock at its most: each further change compacts and stays
    // within the bound.
    for (uint32_t u = 0; u < ITEM_PVP_UNLOCK_COUNT; ++u)
        change(u, 2 * u + 1);
    // With all unlocks full, the words in use alone reach the bound, so the pool can hold no
    // unreferenced word here.
    EXPECT_EQ(Pvp().pool.size(), bound);
    // With i = 0, unlock 100 gets one word less than it has: its old words are dropped in a
    // compaction and the pool ends one below the bound. The later changes find the count they
    // already have and are copied in place.
    for (uint32_t i = 0; i < 6; ++i) {
        change(100 + i % 2, i);
        EXPECT_LE(Pvp().pool.size(), bound);
    }
    expectWords(100, 4);
    expectWords(101, 5);
    // Unlock 389 was last changed in the filling loop, with 2 * 389 + 1 = 779 in every word, so
    // this shows that compaction moved the words of other entries intact.
    expectWords(389, 779);
    EXPECT_EQ(Entries().size(), ITEM_PVP_UNLOCK_COUNT);
}
