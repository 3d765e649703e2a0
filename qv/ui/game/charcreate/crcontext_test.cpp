// The creation record: its looks per campaign, sex and profession, the
// picker index maps over the compiled tables, its broadcasts, and the
// pacing of its requests on the context clock, with the requests recorded
// at the character and item clients' senders and the answers given as the
// item and character clients give them.
#include "qv/ui/game/charcreate/crcontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/composite/compdata.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/item/itemmsg.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

struct CrHeard {
    uint32_t id;
    uint32_t value;
    bool operator==(const CrHeard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CrHeard& h) {
    return os << std::hex << "0x" << h.id << std::dec << "(" << h.value << ")";
}

std::vector<CrHeard> g_crHeard;

int CrListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if ((hdr->msgId & 0xFFFFFFF0u) == 0x20000000u) {
        g_crHeard.push_back({hdr->msgId, uint32_t(reinterpret_cast<uintptr_t>(msg))});
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// The catalogue: for campaign indices 0 and 1, every profession 1-10 has
// three faces and four hair styles of each sex, except profession 2 of
// campaign index 0, whose sex-0 faces are missing.
std::string CrCatalogue() {
    std::string lists;
    for (int set = 0; set < 3; ++set) {
        for (int profession = 1; profession <= 10; ++profession) {
            for (int type : {10, 11, 12, 13}) {
                if (set == 0 && profession == 2 && type == 11)
                    continue;
                const char* ids = type < 12 ? "[1, 2, 3]" : "[4, 5, 6, 7]";
                lists += (lists.empty() ? "" : ", ") + std::string("[") + std::to_string(set) + ", " +
                         std::to_string(profession) + ", " + std::to_string(type) + ", " + ids + "]";
            }
        }
    }
    std::string items = "{}";
    for (int i = 1; i <= 7; ++i)
        items += ", {\"type\": " + std::to_string(i < 4 ? 10 : 12) + "}";
    return TestRunReference("tools/dataset/compdatagen.py",
                            "{\"sets\": 3, \"lists\": [" + lists + "], \"items\": [" + items + "]}");
}

// The bits of an appearance word, written out.
uint32_t CrPack(uint32_t face, uint32_t hairColor, uint32_t hairStyle, uint32_t profession, uint32_t campaignIndex,
                int32_t body, uint32_t sex, uint32_t skin) {
    return sex | (uint32_t(body) & 15) << 1 | skin << 5 | hairColor << 10 | face << 15 | profession << 20 |
           hairStyle << 24 | campaignIndex << 30;
}

// Items of the player's inventory as the item channel enters them.
enum : uint32_t {
    CR_INVENTORY = 1,
    CR_EQUIP_BAG = 10,
    CR_HEAD = 50,   // equip slot 4: creation slot 0
    CR_TORSO = 51,  // equip slot 2: creation slot 1
};

void CrItem(uint32_t itemId) {
    std::vector<uint32_t> w = {itemId, 0x4000 + itemId, 7, 0, 0, 0, 0, 0, 10, 0, 1};
    const char16_t* name = TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Piece"}});
    uint16_t units[64] = {};
    for (unsigned i = 0; name[i] && i < 63; ++i)
        units[i] = name[i];
    for (unsigned i = 0; i < 64; i += 2)
        w.push_back(units[i] | uint32_t(units[i + 1]) << 16);
    w.push_back(0);  // no code words
    ItemCliTestReceive(357, w);
}

class UiCrContext : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        m_log = LogQueueOpen(0);
        ItemCliResetRecords();
        const std::string catalogue = CrCatalogue();
        ASSERT_TRUE(CompositeDataLoadBytes(catalogue.data(), catalogue.size()));
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, CrListenProc, nullptr);
        for (uint32_t id = CR_MSG_APPEARANCE; id <= CR_MSG_STATE; ++id)
            FrameRegisterMsg(listener, id);
        g_crHeard.clear();
        CrTestRecordRequests(true);
        RandomSeed(0x1234567, 0x89ABCDE);
    }
    void TearDown() override {
        m_context.reset();
        CrTestRecordRequests(false);
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        CompositeDataClear();
        ItemCliResetRecords();
        LogQueueClose(m_log);
        m_prefs.reset();
        UiFixture::TearDown();
    }
    CrContext* Make() {
        m_context = std::make_unique<CrContext>(77);
        g_crHeard.clear();
        return m_context.get();
    }
    void Wait(uint32_t ms) { m_clock.ms += ms; }
    static std::vector<CrHeard> Heard() { return std::exchange(g_crHeard, {}); }
    static std::vector<CrTestRequest> Sent() { return CrTestTakeRequests(); }
    // The player's inventory with its equipment bag, and items in it.
    static void Inventory() {
        ItemCliTestReceive(327, {CR_INVENTORY, 0});
        ItemCliTestReceive(322, {CR_INVENTORY, 2, 21, CR_EQUIP_BAG, 9, 0});
    }
    static void Equip(uint32_t itemId, uint32_t equipSlot) {
        CrItem(itemId);
        ItemCliTestReceive(321, {CR_INVENTORY, itemId, CR_EQUIP_BAG, equipSlot});
    }
    size_t Severity2Lines() {
        size_t n = 0;
        for (const auto& [severity, text] : TestLogRead(m_log))
            n += severity == 2;
        return n;
    }

    TimeContext m_clock{TIME_EPOCH_FILETIME, 100000};
    std::unique_ptr<UiTestPrefs> m_prefs;
    std::unique_ptr<CrContext> m_context;
    LogQueueNode* m_log = nullptr;
};

TEST_F(UiCrContext, StartsBeforeTheFirstStepWithOneDyeAndALookForEveryCombination) {
    PrefSetFlag(15, 1);
    PrefSetFlag(16, 1);
    RandomSeed(5, 6);
    const uint32_t sex = RandomUnsigned() & 1;
    RandomSeed(5, 6);
    CrContext* c = Make();
    EXPECT_EQ(CrContextGetState(c), uint32_t(CREATE_STATES));
    EXPECT_EQ(CrContextGetProfession(c), 1u);
    EXPECT_EQ(CrContextGetChapter(c), 0u);
    EXPECT_EQ(c->m_pendingProfession, CR_PROFESSION_NONE);
    EXPECT_EQ(CrContextGetSceneFrame(c), 77u);
    EXPECT_EQ(CrContextGetSex(c), sex);
    EXPECT_EQ(TextIsPlayerFemale(), sex == 1);
    EXPECT_EQ(PrefGetFlag(13), 1u);
    EXPECT_EQ(PrefGetFlag(15), 0u);
    EXPECT_EQ(PrefGetFlag(16), 0u);
    EXPECT_FALSE(CrContextIsReady(c));
    const uint32_t dye = CrContextGetSlotColor(c, 0);
    bool listed = false;
    for (uint32_t i = 0; ConstItemColorGetChoice(i); ++i)
        listed |= ConstItemColorGetChoice(i) == dye;
    EXPECT_TRUE(listed) << dye;
    for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot) {
        EXPECT_EQ(CrContextGetSlotColor(c, slot), dye);
        EXPECT_FALSE(CrContextIsSlotBusy(c, slot));
    }
    // Each word names its own campaign index, sex and profession, or is 0
    // where the combination has no looks.
    for (uint32_t index = 0; index < CR_WORDS; ++index) {
        const uint32_t word = c->m_words[index];
        const uint32_t campaignIndex = index / 22, wordSex = index / 11 % 2, profession = index % 11;
        // The compiled colour lists: campaign index 0 has professions 1-6,
        // 1 has 1-8, 2 has 1-6, 9 and 10.
        const bool listed = campaignIndex == 0   ? profession >= 1 && profession <= 6
                            : campaignIndex == 1 ? profession >= 1 && profession <= 8
                                                 : (profession >= 1 && profession <= 6) || profession >= 9;
        const bool looks = listed && !(campaignIndex == 0 && profession == 2 && !wordSex);
        if (!looks) {
            EXPECT_EQ(word, 0u) << index;
            continue;
        }
        EXPECT_EQ(word & 1, wordSex) << index;
        EXPECT_EQ(word >> 20 & 15, profession) << index;
        EXPECT_EQ(word >> 30, campaignIndex) << index;
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Heard().empty());
    EXPECT_ASSERT(CrContextGetSlotColor(c, 9), "slot < EQUIPMENT_SLOTS");
    EXPECT_ASSERT(CrContextSetSlotColor(c, 9, 1), "slot < EQUIPMENT_SLOTS");
    EXPECT_ASSERT(CrContextIsSlotBusy(c, 9), "slot < EQUIPMENT_SLOTS");
}

// The draws in their order: face, hair style, hair colour, skin colour,
// body scale. Profession 6 of campaign index 0 offers the hair colours at
// positions 0 and 8 and the skin colours at 0 and 8 to a random look.
TEST_F(UiCrContext, ARandomLookTakesItsDrawsInOrder) {
    // A seed whose draws tell every other order apart.
    uint32_t seed = 0, r[5];
    for (bool apart = false; !apart;) {
        RandomSeed(++seed, 22);
        for (uint32_t& value : r)
            value = RandomUnsigned();
        apart = r[0] % 3 != r[1] % 3 && r[0] % 4 != r[1] % 4 && r[2] % 2 != r[3] % 2 && (r[4] & 15) != (r[3] & 15) &&
                (r[4] & 15) != (r[0] & 15);
    }
    struct Case {
        uint32_t campaignIndex, profession, sex;
        uint32_t expected;
    } cases[] = {
        {0, 6, 1, CrPack(r[0] % 3, r[2] % 2 * 8, r[1] % 4, 6, 0, int32_t(r[4] & 15) - 8, 1, r[3] % 2 * 8)},
        // Campaign index 1: the faces follow campaign index 0's twelve; one
        // hair and one skin colour each, mapped by the tables.
        {1, 6, 1,
         CrPack(r[0] % 3 + 12, ConstCharAppearance1ToGlobal(0, 1, 6), ConstCharAppearance2ToGlobal(r[1] % 4, 1, 6, 1),
                6, 1, int32_t(r[4] & 15) - 8, 1, ConstCharAppearance7ToGlobal(0, 1, 6))},
    };
    for (const Case& k : cases) {
        RandomSeed(seed, 22);
        EXPECT_EQ(CrRandomAppearance(k.campaignIndex, k.profession, k.sex), k.expected) << k.campaignIndex;
    }
    // No faces: no look, and nothing drawn.
    RandomSeed(seed, 22);
    EXPECT_EQ(CrRandomAppearance(0, 2, 0), 0u);
    EXPECT_EQ(RandomUnsigned(), r[0]);
    // A record whose current word has no faces reads 0 for every kind.
    CrContext* c = Make();
    c->m_sex = 0;
    c->m_profession = 2;
    for (uint32_t kind = 0; kind < CHAR_APPEARANCE_SLOTS; ++kind)
        EXPECT_EQ(CrContextGetAppearance(c, kind), 0u) << kind;
    EXPECT_EQ(CrAppearanceCount(0, 0, 2, CHAR_APPEARANCE_FACE), 0u);
    EXPECT_EQ(CrAppearanceCount(0, 1, 2, CHAR_APPEARANCE_FACE), 3u);
    EXPECT_EQ(CrAppearanceCount(0, 1, 2, CHAR_APPEARANCE_HAIR_STYLE), 4u);
    EXPECT_EQ(CrAppearanceCount(0, 1, 4, CHAR_APPEARANCE_HAIR_COLOR), 11u);
    EXPECT_EQ(CrAppearanceCount(0, 1, 4, CHAR_APPEARANCE_SKIN_COLOR), 7u);
    EXPECT_EQ(CrAppearanceCount(0, 1, 4, CHAR_APPEARANCE_BODY), 0u);
}

// Every picker position maps to a value and back, except where a later
// campaign reuses an earlier one's look: the way back then finds the
// first position with that value.
TEST_F(UiCrContext, PickerPositionsMapToValuesAndBack) {
    unsigned shared = 0;
    for (uint32_t kind : {CHAR_APPEARANCE_FACE, CHAR_APPEARANCE_HAIR_COLOR, CHAR_APPEARANCE_HAIR_STYLE,
                          CHAR_APPEARANCE_SKIN_COLOR}) {
        for (uint32_t campaignIndex = 0; campaignIndex < CR_CAMPAIGN_INDICES; ++campaignIndex) {
            for (uint32_t sex = 0; sex < 2; ++sex) {
                for (uint32_t profession = 1; profession <= 10; ++profession) {
                    const uint32_t count = ConstCharGetAppearanceCount(kind, campaignIndex, profession, sex);
                    for (uint32_t i = 0; i < count; ++i) {
                        SCOPED_TRACE(testing::Message() << "kind " << kind << " campaign index " << campaignIndex
                                                        << " sex " << sex << " profession " << profession << " " << i);
                        const uint32_t value = CrAppearanceIndexToValue(kind, i, campaignIndex, sex, profession);
                        const uint32_t back = CrAppearanceValueToIndex(kind, value, campaignIndex, sex, profession);
                        if (back != i) {
                            ++shared;
                            ASSERT_LT(back, i);
                            EXPECT_EQ(CrAppearanceIndexToValue(kind, back, campaignIndex, sex, profession), value);
                        }
                    }
                }
            }
        }
    }
    EXPECT_LT(shared, 20u) << "only the few looks the tables share";
    // Faces run on across the campaigns: profession 1, sex 0 has 9, 7, 8.
    EXPECT_EQ(CrAppearanceIndexToValue(CHAR_APPEARANCE_FACE, 2, 2, 0, 1), 18u);
    EXPECT_EQ(CrAppearanceValueToIndex(CHAR_APPEARANCE_FACE, 18, 2, 0, 1), 2u);
    EXPECT_EQ(CrAppearanceValueToIndex(CHAR_APPEARANCE_FACE, 30, 2, 0, 1), 30u) << "past every campaign";
    EXPECT_EQ(CrAppearanceIndexToValue(CHAR_APPEARANCE_BODY, 13, 2, 0, 1), 13u);
    EXPECT_EQ(CrAppearanceValueToIndex(CHAR_APPEARANCE_HAIR_COLOR, 31, 1, 0, 1), 31u) << "no position has it";
}

// Each change and what it broadcasts.
TEST_F(UiCrContext, ChangesAnnounceThemselves) {
    CrContext* c = Make();
    struct Case {
        const char* what;
        void (*change)(CrContext*);
        std::vector<CrHeard> heard;
    } cases[] = {
        {"pvp from before the first step", [](CrContext* x) { CrContextSetPvp(x, true); }, {{CR_MSG_STATE, 0}}},
        {"pvp again in step 0", [](CrContext* x) { CrContextSetPvp(x, false); }, {}},
        {"state", [](CrContext* x) { CrContextSetState(x, CREATE_STATE_SEX); }, {{CR_MSG_STATE, 0}}},
        {"the same state", [](CrContext* x) { CrContextSetState(x, CREATE_STATE_SEX); }, {}},
        {"sex", [](CrContext* x) { CrContextSetSex(x, 1 - x->m_sex); }, {{CR_MSG_SEX, 0}}},
        {"the same sex", [](CrContext* x) { CrContextSetSex(x, x->m_sex); }, {}},
        {"show helm", [](CrContext* x) { CrContextSetFlags(x, CR_FLAG_SHOW_HELM); }, {{CR_MSG_FLAGS, 0}}},
        {"show helm again", [](CrContext* x) { CrContextSetFlags(x, CR_FLAG_SHOW_HELM); }, {}},
        {"hide helm", [](CrContext* x) { CrContextClearFlags(x, CR_FLAG_SHOW_HELM); }, {{CR_MSG_FLAGS, 0}}},
        {"hair style", [](CrContext* x) { CrContextSetAppearance(x, CHAR_APPEARANCE_HAIR_STYLE, (CrContextGetAppearance(x, CHAR_APPEARANCE_HAIR_STYLE) + 1) % 4); },
         {{CR_MSG_APPEARANCE, CHAR_APPEARANCE_HAIR_STYLE}}},
        {"body", [](CrContext* x) { CrContextSetAppearance(x, CHAR_APPEARANCE_BODY, (CrContextGetAppearance(x, CHAR_APPEARANCE_BODY) + 1) & 15); },
         {{CR_MSG_APPEARANCE, CHAR_APPEARANCE_BODY}}},
        {"the same face", [](CrContext* x) { CrContextSetAppearance(x, CHAR_APPEARANCE_FACE, CrContextGetAppearance(x, CHAR_APPEARANCE_FACE)); }, {}},
        {"name valid", [](CrContext* x) { CrContextSetNameValid(x, true); }, {{CR_MSG_READY, 0}}},
        {"name valid again", [](CrContext* x) { CrContextSetNameValid(x, true); }, {}},
        {"no campaign", [](CrContext* x) { CrContextSetChapter(x, 0); }, {{CR_MSG_CHAPTER, 0}}},
    };
    for (const Case& k : cases) {
        k.change(c);
        EXPECT_EQ(Heard(), k.heard) << k.what;
    }
    EXPECT_TRUE(TextIsPlayerFemale() == (c->m_sex == 1));
    EXPECT_TRUE(CrContextIsReady(c));
    EXPECT_TRUE(Sent().empty());
    // Player-against-player mode and its preference.
    CrContextSetPvp(c, true);
    EXPECT_TRUE(CrContextIsPvp(c));
    EXPECT_EQ(PrefGetFlag(14), 1u);
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_STATE, 0}}));
    EXPECT_EQ(CrContextGetState(c), 0u);
    // The assertions of the wizard's own mistakes.
    EXPECT_ASSERT(CrContextSetState(c, CREATE_STATES), "state < CREATE_STATES");
    EXPECT_ASSERT(CrContextSetChapter(c, 4), "chapter != CHAPTER_4");
    EXPECT_ASSERT(CrContextSetAppearance(c, CHAR_APPEARANCE_PROFESSION, 0), "property != CHAR_APPEARANCE_PROFESSION");
    EXPECT_ASSERT(CrContextSetAppearance(c, CHAR_APPEARANCE_SEX, 0), "property != CHAR_APPEARANCE_SEX");
    EXPECT_ASSERT(CrContextSetAppearance(c, CHAR_APPEARANCE_RACE, 0), "property != CHAR_APPEARANCE_RACE");
    EXPECT_ASSERT(CrContextSetAppearance(c, 8, 0), "property < CHAR_APPEARANCES");
}

// Music follows the profession in the profession step only.
TEST_F(UiCrContext, TheProfessionStepPlaysTheProfessionsTheme) {
    CrContext* c = Make();
    SndSetMusicState(0, 0);
    CrContextSetState(c, CREATE_STATE_CHAPTER_SELECTION);
    Heard();
    CrContextOnProfession(c, 3);
    EXPECT_EQ(SndGetParam(SND_PARAM_MUSIC_ID), 0);
    CrContextSetState(c, CREATE_STATE_PROFESSION);
    EXPECT_EQ(SndGetMusicMode(), CR_MUSIC_MODE);
    EXPECT_EQ(uint32_t(SndGetParam(SND_PARAM_MUSIC_ID)), 0x84342CB6u);
    CrContextOnProfession(c, 10);
    EXPECT_EQ(uint32_t(SndGetParam(SND_PARAM_MUSIC_ID)), 0xBEC4444Du);
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_PROFESSION, 0},
                                             {CR_MSG_APPEARANCE, CHAR_APPEARANCE_PROFESSION},
                                             {CR_MSG_STATE, 0},
                                             {CR_MSG_PROFESSION, 0},
                                             {CR_MSG_APPEARANCE, CHAR_APPEARANCE_PROFESSION}}));
    // A profession no client can show is the server's mistake.
    for (uint32_t bad : {0u, 11u, 0xFFFFFFFFu})
        CrContextOnProfession(c, bad);
    EXPECT_EQ(CrContextGetProfession(c), 10u);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(Severity2Lines(), 3u);
}

// One word per campaign index: going back finds the look as it was left;
// only a profession the new campaign introduces is kept, and the profession
// goes to the server either way.
TEST_F(UiCrContext, SwitchingCampaignsKeepsEachLookAndAsksForAProfession) {
    CrContext* c = Make();
    CrContextSetChapter(c, 1);
    EXPECT_EQ(Sent().front(), (CrTestRequest{102, 1, 1}));
    CrContextOnProfession(c, 1);
    CrContextSetAppearance(c, CHAR_APPEARANCE_HAIR_STYLE, 2);
    CrContextSetAppearance(c, CHAR_APPEARANCE_FACE, 1);
    const uint32_t first = CrContextGetWord(c);
    CrContextSetChapter(c, 2);
    CrContextOnProfession(c, 1);
    EXPECT_EQ(CrContextGetRace(c), 1u);
    EXPECT_EQ(CrContextGetAppearance(c, CHAR_APPEARANCE_RACE), 1u);
    CrContextSetAppearance(c, CHAR_APPEARANCE_FACE, 0);
    const uint32_t second = CrContextGetWord(c);
    CrContextSetChapter(c, 1);
    CrContextOnProfession(c, 1);
    EXPECT_EQ(CrContextGetWord(c), first);
    CrContextSetChapter(c, 2);
    CrContextOnProfession(c, 1);
    EXPECT_EQ(CrContextGetWord(c), second);
    Sent();
    Heard();

    struct Case {
        uint32_t profession, campaign, requested;
    } cases[] = {{7, 2, 7}, {8, 2, 8}, {9, 2, 1}, {10, 2, 1}, {3, 2, 1}, {9, 3, 9}, {7, 3, 1}, {1, 3, 1}};
    for (const Case& k : cases) {
        CrContextOnProfession(c, k.profession);
        Heard();
        Wait(1000);
        CrContextSetChapter(c, k.campaign);
        const std::vector<CrTestRequest> sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), (CrTestRequest{102, k.campaign, k.requested})) << k.profession << " " << k.campaign;
        EXPECT_EQ(sent.size(), 8u) << "the profession and all seven colours";
        EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_CHAPTER, k.campaign}}));
        EXPECT_EQ(CrContextGetProfession(c), k.profession) << "until the server answers";
    }
    // A player-against-player character asks without a campaign; no
    // campaign asks for nothing and drops what waited.
    CrContextOnProfession(c, 1);
    CrContextSetPvp(c, true);
    CrContextSetChapter(c, 2);
    EXPECT_EQ(Sent().front(), (CrTestRequest{102, 0, 1}));
    CrContextSetChapter(c, 3);
    EXPECT_EQ(c->m_pendingProfession, 1u) << "a request is in flight";
    CrContextSetChapter(c, 0);
    EXPECT_EQ(c->m_pendingProfession, CR_PROFESSION_NONE);
    EXPECT_TRUE(Sent().empty());
}

// Three changes of a colour within half a second: the first goes at once,
// the other two become one request after the answer and 500 ms after the
// last change, with the last colour.
TEST_F(UiCrContext, ColourChangesGoOneRequestAtATime) {
    CrContext* c = Make();
    Inventory();
    const uint32_t start = CrContextGetSlotColor(c, 0);
    const uint32_t colors[3] = {start % 13 + 1, (start + 1) % 13 + 1, (start + 2) % 13 + 1};
    CrContextSetNameValid(c, true);
    Heard();
    CrContextSetSlotColor(c, 0, colors[0]);
    EXPECT_EQ(Sent(), (std::vector<CrTestRequest>{{138, 4, colors[0]}}));
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_READY, 0}}));
    EXPECT_TRUE(CrContextIsSlotBusy(c, 0));
    Wait(100);
    CrContextSetSlotColor(c, 0, colors[1]);
    Wait(200);
    CrContextSetSlotColor(c, 0, colors[2]);
    CrContextUpdate(c);
    EXPECT_TRUE(Sent().empty()) << "a request is in flight";
    Wait(100);
    Equip(CR_HEAD, 4);
    CrContextOnItemAdded(c, CR_HEAD);
    EXPECT_EQ(c->m_slotItems[0], uint32_t(CR_HEAD));
    EXPECT_EQ(CrContextGetEquippedItem(c, 0), uint32_t(CR_HEAD));
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_ITEM, 0}})) << "still not ready: a colour waits";
    Wait(399);
    CrContextUpdate(c);
    EXPECT_TRUE(Sent().empty()) << "499 ms after the last change";
    Wait(1);
    CrContextUpdate(c);
    EXPECT_EQ(Sent(), (std::vector<CrTestRequest>{{138, 4, colors[2]}}));
    CrContextUpdate(c);
    EXPECT_TRUE(Sent().empty());
    CrContextOnItemRemoved(c, CR_HEAD);
    EXPECT_EQ(c->m_slotItems[0], 0u);
    EXPECT_FALSE(CrContextIsSlotBusy(c, 0));
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_ITEM, 0}, {CR_MSG_READY, 0}}));
    EXPECT_TRUE(CrContextIsReady(c));
}

// A colour changed while a profession is asked for waits for the answer,
// then 500 ms after the change; professions wait 50 ms between requests,
// and the last of those that waited goes.
TEST_F(UiCrContext, ProfessionsAndColoursShareTheOneRequest) {
    CrContext* c = Make();
    Inventory();
    Equip(CR_TORSO, 2);
    CrContextSetChapter(c, 1);
    const uint32_t dye = CrContextGetSlotColor(c, 0), other = dye % 13 + 1;
    std::vector<CrTestRequest> everyColour;
    for (uint32_t slot = 0; slot < 7; ++slot)
        everyColour.push_back({138, CrContextSlotToEquipSlot(slot), dye});
    std::vector<CrTestRequest> expected = {{102, 1, 1}};
    expected.insert(expected.end(), everyColour.begin(), everyColour.end());
    EXPECT_EQ(Sent(), expected);
    Wait(600);
    CrContextSetSlotColor(c, 1, other);
    Wait(100);
    CrContextUpdate(c);
    CrContextOnProfession(c, 1);
    CrContextUpdate(c);
    Wait(399);
    CrContextUpdate(c);
    EXPECT_TRUE(Sent().empty());
    Wait(1);
    CrContextUpdate(c);
    EXPECT_EQ(Sent(), (std::vector<CrTestRequest>{{138, 2, other}}));
    CrContextOnItemAdded(c, CR_TORSO);

    CrContextRequestProfession(c, 2);
    expected = {{102, 1, 2}};
    expected.insert(expected.end(), everyColour.begin(), everyColour.end());
    expected[2].b = other;
    EXPECT_EQ(Sent(), expected) << "the last profession went long ago";
    Wait(10);
    CrContextOnProfession(c, 2);
    CrContextRequestProfession(c, 3);
    Wait(10);
    CrContextRequestProfession(c, 4);
    EXPECT_EQ(c->m_pendingProfession, 4u);
    Wait(49);
    CrContextUpdate(c);
    EXPECT_TRUE(Sent().empty());
    Wait(1);
    CrContextUpdate(c);
    const std::vector<CrTestRequest> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (CrTestRequest{102, 1, 4}));
    EXPECT_EQ(c->m_pendingProfession, CR_PROFESSION_NONE);
}

// After the server accepted the character nothing more is sent; a
// player-against-player character's empty slot sends no colour; slots
// without an equip slot send none either.
TEST_F(UiCrContext, NothingGoesOutWhileCreatingOrForEmptySlots) {
    CrContext* c = Make();
    CrContextSetNameValid(c, true);
    CrContextSetCreating(c);
    CrContextSetSlotColor(c, 2, CrContextGetSlotColor(c, 2) % 13 + 1);
    CrContextRequestProfession(c, 5);
    for (int i = 0; i < 4; ++i) {
        Wait(1000);
        CrContextUpdate(c);
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(CrContextIsReady(c));

    CrContext* p = Make();
    CrContextSetPvp(p, true);
    CrContextSetNameValid(p, true);
    Wait(1000);
    for (uint32_t slot : {0u, 7u, 8u})
        CrContextSetSlotColor(p, slot, CrContextGetSlotColor(p, slot) % 13 + 1);
    Wait(1000);
    CrContextUpdate(p);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(CrContextIsReady(p));
    EXPECT_EQ(CrContextSlotToEquipSlot(7), ITEM_EQUIP_SLOTS);
    EXPECT_EQ(CrContextGetEquippedItem(p, 7), 0u);
    EXPECT_EQ(CrContextGetEquippedItem(p, 0), 0u) << "no inventory yet";
}

// The item answers: the item of an equip slot lands in its creation slot;
// an item the item client does not know is the server's mistake.
TEST_F(UiCrContext, ItemAnswersFillTheirSlots) {
    CrContext* c = Make();
    Inventory();
    Equip(CR_TORSO, 2);
    CrItem(CR_HEAD);  // in no equip slot
    Wait(1000);
    CrContextSetSlotColor(c, 1, CrContextGetSlotColor(c, 1) % 13 + 1);
    Sent();
    Heard();
    CrContextOnItemAdded(c, 9999);
    EXPECT_EQ(c->m_netRequestPending, 1u);
    EXPECT_EQ(Severity2Lines(), 1u);
    CrContextOnItemAdded(c, CR_HEAD);
    EXPECT_EQ(c->m_netRequestPending, 0u) << "an answer without a slot still ends the request";
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(CrContextIsSlotBusy(c, 1));
    CrContextOnItemAdded(c, CR_TORSO);
    EXPECT_EQ(c->m_slotItems[1], uint32_t(CR_TORSO));
    EXPECT_FALSE(CrContextIsSlotBusy(c, 1));
    EXPECT_EQ(Heard(), (std::vector<CrHeard>{{CR_MSG_ITEM, 1}}));
    CrContextOnItemRemoved(c, 0);
    CrContextOnItemRemoved(c, CR_HEAD);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(c->m_slotItems[1], uint32_t(CR_TORSO));
}

}  // namespace
