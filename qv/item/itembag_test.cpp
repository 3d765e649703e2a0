// The bag model and the item channel's messages: scripted sequences of the
// server's messages against the UI messages the windows hear, the queries
// the windows read, and what a server that breaks the model's rules gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "qv/download/download.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/item/itemmsg.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

using BagWords = std::vector<uint32_t>;

// The words of each item UI message's payload.
const std::map<uint32_t, unsigned> kBagUiWords = {
    {225, 3}, {226, 2}, {227, 3}, {228, 2}, {229, 3}, {231, 2}, {232, 2}, {233, 2}, {234, 2},
    {235, 2}, {236, 4}, {237, 4}, {238, 3}, {239, 4}, {240, 3}, {241, 1}, {242, 2}, {245, 1},
    {246, 1}, {247, 1}, {248, 1}, {249, 1}, {251, 5}, {252, 0}, {253, 0}, {254, 0}, {255, 1},
    {257, 3}, {260, 1}, {262, 5}, {263, 2}, {264, 0}, {265, 0}, {266, 1}};

// A plain function receives the messages and has no fixture to write to, so the record is a
// global. SetUp and SetUpWorld empty it and TakeUi drains it, which leaves a test comparing just
// what was broadcast since the last take.
std::vector<std::string> g_bagUi;  // "n{w,w,...}" in the order broadcast

int BagUiProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The UI ids start at 0x10000000, so 0x100000E1 is recorded as 225. An id below that base
    // wraps to a huge unsigned number, misses the map and goes to FrameDefProc.
    const uint32_t n = hdr->msgId - 0x10000000;
    auto words = kBagUiWords.find(n);
    if (words == kBagUiWords.end())
        return FrameDefProc(hdr, msg, out);
    // Number, payload and order end up comparable in a single vector comparison: message 225 with
    // the words 1, 1 and 6 becomes "225{1,1,6}", and a message without payload stays a bare number
    // such as "252".
    std::string s = std::to_string(n);
    if (words->second) {
        s += "{";
        // Nothing in the message tells its length, so the map's count bounds the read. A count
        // larger than the sender's payload would read past the end of the sender's array.
        for (unsigned i = 0; i < words->second; ++i)
            s += (i ? "," : "") + std::to_string(static_cast<const uint32_t*>(msg)[i]);
        s += "}";
    } else {
        // A message listed with zero words has to arrive with a null payload. If it gains a
        // payload, this fails instead of silently dropping the words.
        EXPECT_EQ(msg, nullptr) << n;
    }
    g_bagUi.push_back(s);
    return 0;
}

void BagSend(uint32_t id, const BagWords& words) {
    ItemCliTestReceive(id, words);
}

// Message words are integers, so a time travels as its bit pattern: 1.0f becomes 0x3F800000. A
// cast would convert the value to 1 instead of keeping the bits.
uint32_t BagFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// An item with details (357): general fields, definition, quantity, a
// literal base name, no code.
void BagItem(uint32_t itemId, uint32_t type, uint32_t flags = 0, uint32_t def = 0, uint32_t msg = 357) {
    // Nine words of general data come first, then the definition and the quantity 1. The file id
    // 0x4000 + itemId is nonzero, as ItemCliItemGeneral demands, and its top bit is clear, so the
    // general data puts nothing into the file table.
    BagWords w = {itemId, 0x4000 + itemId, type, 0, 0, 0, 0, flags, 10, def, 1};
    const char16_t* name = TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Thing"}});
    // The array starts zeroed and at most 63 units are copied, so the last unit stays zero and the
    // name is terminated whatever its length.
    uint16_t units[64] = {};
    for (unsigned i = 0; name[i] && i < 63; ++i)
        units[i] = name[i];
    // Two UTF-16 units share a word, the earlier one in the low half. The 64 units give 32 words,
    // so with the 11 before them and the code count after them the message has 44 words.
    for (unsigned i = 0; i < 64; i += 2)
        w.push_back(units[i] | uint32_t(units[i + 1]) << 16);
    w.push_back(0);  // no code words
    BagSend(msg, w);
}

// Item ids of the fixture: what their types make them.
enum : uint32_t {
    BAG_SWORD = 1,     // type 2: main hand
    BAG_SHIELD = 2,    // type 12: off hand
    BAG_GREAT = 3,     // type 5 with 0x200000: main hand, hides the off hand
    BAG_HELD = 4,      // type 6: held
    BAG_TRINKET = 5,   // type 19: equip slot 3
    BAG_POUCHITEM = 6, // type 3: a bag
    // Items, inventories and bags are numbered apart, so the sword and the player's inventory can
    // both be 1. In "240{1,1,0}" the first 1 is the inventory, the second the sword, and the 0 the
    // equip slot.
    BAG_PLAYER = 1,    // inventory ids
    BAG_HERO = 2,
    BAG_EQUIP = 10,  // bag ids
    BAG_PACK = 11,
    BAG_HERO_EQUIP = 20,
};

// Each test starts from the same small world, built by sending the server's own messages, with a
// frame that records the item UI messages and a log queue that shows refusals. The expected
// strings in the tests rely on the ids and slots SetUpWorld hands out, so a change there reaches
// nearly every expectation below.
class ItemBag : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ItemCliResetRecords();
        g_bagUi.clear();
        // The recording frame has to exist and be registered for its messages before the world is
        // built, or broadcasts would pass unrecorded. A message number missing from kBagUiWords is
        // not registered here, so its broadcasts do not show up in the comparisons.
        const uint32_t frame = FrameCreate(m_parent, 0, 9, BagUiProc, nullptr);
        for (const auto& [n, words] : kBagUiWords)
            FrameRegisterMsg(frame, 0x10000000 + n);
        m_log = LogQueueOpen(0);
        // No file client: the files items ask for are dropped.
        DownloadEnable(false);
        SetUpWorld();
    }
    // The table test calls this again for every case, so it begins by dropping the records of the
    // case before. Without the reset the second 327 for the same inventory would be refused as
    // already existing.
    void SetUpWorld() {
        ItemCliResetRecords();
        CallLogClear();
        // The player's inventory with its equipment bag and a backpack at
        // carried slot 0, a hero's with its equipment bag, and the items.
        BagSend(327, {BAG_PLAYER, 0});
        // The words of 322 are inventory, bag type, bag slot, bag id, size and the item that
        // provides the bag, 0 for none. The inventory must be made first, since a 322 that names
        // an unknown one is refused.
        BagSend(322, {BAG_PLAYER, 2, 21, BAG_EQUIP, 9, 0});
        BagSend(322, {BAG_PLAYER, 1, 0, BAG_PACK, 20, 0});
        BagSend(327, {BAG_HERO, 1});
        BagSend(322, {BAG_HERO, 2, 21, BAG_HERO_EQUIP, 9, 0});
        // The sword and the trinket share definition 700 on purpose: the search by definition
        // needs two candidates, one that gets equipped and one that gets carried.
        BagItem(BAG_SWORD, 2, 0, 700);
        BagItem(BAG_SHIELD, 12);
        BagItem(BAG_GREAT, 5, ITEM_FLAG_HIDES_OFF_HAND);
        BagItem(BAG_HELD, ITEM_TYPE_HELD);
        BagItem(BAG_TRINKET, 19, 0, 700);
        BagItem(BAG_POUCHITEM, ITEM_TYPE_BAG);
        // Building the world broadcasts messages as well. They are dropped here so that a case's
        // expected list starts at its own first step.
        g_bagUi.clear();
    }
    // The records go first, while the frames and the log queue they may still report to exist.
    // Downloads are switched on again because that setting outlives the fixture.
    void TearDown() override {
        ItemCliResetRecords();
        DownloadEnable(true);
        LogQueueClose(m_log);
        UiFixture::TearDown();
    }
    // The swap returns the messages and empties the record in one step, so consecutive calls see
    // separate stretches of the sequence.
    std::vector<std::string> TakeUi() {
        std::vector<std::string> out;
        out.swap(g_bagUi);
        return out;
    }
    // Opened in SetUp and closed in TearDown. Refusals from the item code are written at level 2
    // and start with "Item:", which is what the tests look for here.
    LogQueueNode* m_log = nullptr;
};

struct BagStep {
    uint32_t id;
    BagWords words;
};

// A case runs in the order of its fields: the setup, whose messages are thrown away, then the
// steps, then the comparison with ui, then the check. The check runs against the state the last
// step left.
struct BagCase {
    const char* what;
    std::vector<BagStep> setup;  // its UI messages are not compared
    std::vector<BagStep> steps;
    std::vector<std::string> ui;
    void (*check)();  // queries after the steps, or null
};

// Both bags have type 4, but the first asks for bag slot 21, which already belongs to the
// equipment bag. Bag 30 therefore exists without being attached, and the count of 1 comes from bag
// 31 at slot 7.
void BagCheckStorageBags() {
    EXPECT_EQ(ItemCliGetStorageBagCount(), 1u) << "only the attached one counts";
    EXPECT_EQ(ItemCliGetBagIdBySlot(7), 31u);
}

// Hiding does not move anything: the shield still sits in equip slot 1 and is returned with shown
// false. The query for the weapon set goes further and leaves a hidden off hand out as 0.
void BagCheckHiddenOffHand() {
    bool shown = true;
    EXPECT_EQ(ItemCliGetEquippedItem(BAG_PLAYER, 1, &shown), BAG_SHIELD);
    EXPECT_FALSE(shown);
    EXPECT_EQ(ItemCliGetEquippedItem(BAG_PLAYER, 0, &shown), BAG_GREAT);
    EXPECT_TRUE(shown);
    uint32_t set[2];
    ItemCliGetEquipSetItems(0, set);
    EXPECT_EQ(set[0], BAG_GREAT);
    EXPECT_EQ(set[1], 0u) << "the off hand is hidden";
}

// The queries take no inventory and answer for the player, so zeros here show that the hero's 330
// and 331 did not leak into the player's sets or active set.
void BagCheckHeroUnchanged() {
    EXPECT_EQ(ItemCliGetActiveEquipSet(), 0u);
    uint32_t set[2];
    ItemCliGetEquipSetItems(0, set);
    EXPECT_EQ(set[0], 0u);
    EXPECT_EQ(ItemCliGetItemEquipSets(BAG_SWORD), 0u);
}

// Before the move the sword was in sets 0 and 2, a mask of 1 + 4 = 5. The 334 takes it out of
// both, so the mask ends at 0, and the item's bag slot becomes the storage bag's slot 7.
void BagCheckStorageClearsSets() {
    uint32_t set[2];
    ItemCliGetEquipSetItems(0, set);
    EXPECT_EQ(set[0], 0u);
    EXPECT_EQ(ItemCliGetItemEquipSets(BAG_SWORD), 0u);
    EXPECT_EQ(ItemCliGetItemBagSlot(BAG_SWORD), 7u);
}

void BagCheckDestroyed() {
    EXPECT_FALSE(ItemCliValidate(BAG_TRINKET));
    EXPECT_EQ(ItemCliGetBagItemCount(0), 0u);
}

// The bag itself moved from slot 0 to slot 3 and its contents stayed inside, so the trinket's bag
// slot changes although no message named the trinket.
void BagCheckSwappedBags() {
    EXPECT_EQ(ItemCliGetBagIdBySlot(0), 0u);
    EXPECT_EQ(ItemCliGetBagIdBySlot(3), uint32_t(BAG_PACK));
    EXPECT_EQ(ItemCliGetItemBagSlot(BAG_TRINKET), 3u);
}

// The pouch has turned into bag 50 at carried slot 1. It lies in no bag any more, yet it still
// counts as in the player's inventory because it provides an attached bag. The count starts at 9
// so that an unwritten output would be noticed.
void BagCheckCarriedBag() {
    uint32_t bagSlot = 0, count = 9;
    ItemCliGetItemBagInfo(BAG_POUCHITEM, &bagSlot, &count);
    EXPECT_EQ(bagSlot, 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ItemCliGetBagItem(1), uint32_t(BAG_POUCHITEM));
    EXPECT_TRUE(ItemCliIsItemInInventory(BAG_POUCHITEM));
    EXPECT_EQ(ItemCliGetItemInventory(BAG_POUCHITEM), uint32_t(BAG_PLAYER));
}

// The steps give 2500 - 500 = 2000 carried and 100 - 30 = 70 in storage: 323 and 324 add, 338 and
// 339 take.
void BagCheckGold() {
    EXPECT_EQ(ItemCliGetGold(), 2000u);
    EXPECT_EQ(ItemCliGetStorageGold(), 70u);
}

// The shield and the trinket started in slots 2 and 9, so compaction puts them into 0 and 1. That
// has to come before the resize to 4: with the trinket still in slot 9 the smaller size would drop
// an item, which is refused. The result counts slots, empty ones included, hence 4.
void BagCheckCompacted() {
    uint32_t ids[20];
    ASSERT_EQ(ItemCliGetBagItems(0, ids, 20), 4u);
    EXPECT_EQ(ids[0], uint32_t(BAG_SHIELD));
    EXPECT_EQ(ids[1], uint32_t(BAG_TRINKET));
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(ItemCliGetItemSlot(BAG_TRINKET), 1u);
    EXPECT_EQ(ItemCliGetBagSize(0), 4u);
}

// The expected order matters as much as the content, because windows react to each message as it
// comes. A case that fails prints its title through the scoped trace, so titles should state the
// rule that is tested.
TEST_F(ItemBag, MessagesChangeTheModelAndTellTheWindowsInOrder) {
    // Reading the second case: 336 takes the sword off, so 240 names equip slot 0, 237 repeats the
    // shield in slot 1 as shown, 239 names bag slot 21 and slot 0, 238 gives the sword's new set
    // mask 0, and 233 names set 0. In 237 the last word is 1 for shown and 0 for hidden.
    const BagCase cases[] = {
        {"a type-4 bag at bag slot 21 is made but never attached",
         {},
         {{322, {BAG_PLAYER, 4, 21, 30, 10, 0}}, {322, {BAG_PLAYER, 4, 7, 31, 10, 0}}},
         {},
         BagCheckStorageBags},
        {"leaving equip slot 0: 240, slot 1 again, 239 with bag slot 21, then the active set",
         {{321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0}}, {321, {BAG_PLAYER, BAG_SHIELD, BAG_EQUIP, 1}}},
         {{336, {BAG_PLAYER, BAG_SWORD}}},
         {"240{1,1,0}", "237{1,2,1,1}", "239{1,1,21,0}", "238{1,1,0}", "233{1,0}"},
         nullptr},
        {"a main hand of flag 0x200000 hides the off hand",
         {{321, {BAG_PLAYER, BAG_SHIELD, BAG_EQUIP, 1}}},
         {{321, {BAG_PLAYER, BAG_GREAT, BAG_EQUIP, 0}}},
         {"237{1,3,0,1}", "237{1,2,1,0}", "238{1,3,1}", "233{1,0}"},
         BagCheckHiddenOffHand},
        {"set messages for a hero's inventory change nothing",
         {},
         {{330, {BAG_HERO, 0, BAG_SWORD, 0}}, {331, {BAG_HERO, 2}}, {321, {BAG_HERO, BAG_SWORD, BAG_HERO_EQUIP, 0}}},
         {"237{2,1,0,1}"},
         BagCheckHeroUnchanged},
        {"a move into storage takes the item out of every weapon set",
         {{322, {BAG_PLAYER, 4, 7, 40, 5, 0}},
          {321, {BAG_PLAYER, BAG_SWORD, BAG_PACK, 0}},
          {330, {BAG_PLAYER, 0, BAG_SWORD, 0}},
          {330, {BAG_PLAYER, 2, BAG_SWORD, 0}}},
         {{334, {BAG_PLAYER, BAG_SWORD, 40, 0}}},
         {"239{1,1,0,0}", "236{1,1,7,0}", "238{1,1,4}", "233{1,0}", "238{1,1,0}", "233{1,2}"},
         BagCheckStorageClearsSets},
        {"353 with a = b = 0 sends nothing; with b in a bag the item leaves it first",
         {{321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 2}}},
         {{353, {0, 0}}, {353, {0, BAG_TRINKET}}, {353, {7, 0}}, {353, {7, 7}}},
         {"239{1,5,0,2}", "247{5}", "246{7}", "249{7}"},
         BagCheckDestroyed},
        {"353 with b in an equip slot: 240 and 239 before 247, then a",
         {{321, {BAG_PLAYER, BAG_TRINKET, BAG_EQUIP, 3}}},
         {{353, {9, BAG_TRINKET}}},
         {"240{1,5,3}", "239{1,5,21,3}", "247{5}", "246{9}"},
         nullptr},
        {"319 of kind 3 only",
         {},
         {{319, {2, 44}}, {319, {3, 44}}},
         {"232{0,44}"},
         nullptr},
        {"the held item hides both hands and shows in the main hand",
         {{321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0}}, {321, {BAG_PLAYER, BAG_SHIELD, BAG_EQUIP, 1}}},
         {{340, {BAG_PLAYER, BAG_HELD}}, {340, {BAG_PLAYER, 0}}},
         {"237{1,1,0,0}", "237{1,4,0,1}", "237{1,2,1,0}", "237{1,1,0,1}", "237{1,2,1,1}"},
         nullptr},
        {"gold and storage gold add and take",
         {},
         {{323, {BAG_PLAYER, 2500}}, {338, {BAG_PLAYER, 500}}, {324, {BAG_PLAYER, 100}}, {339, {BAG_PLAYER, 30}}},
         {"234{1,2500}", "234{1,2000}", "235{1,100}", "235{1,70}"},
         BagCheckGold},
        {"the active set changes once; set items announce their masks",
         {},
         {{331, {BAG_PLAYER, 2}}, {331, {BAG_PLAYER, 2}}, {330, {BAG_PLAYER, 1, BAG_SWORD, BAG_SHIELD}},
          {330, {BAG_PLAYER, 1, BAG_SWORD, 0}}},
         {"231{1,2}", "238{1,1,2}", "238{1,2,2}", "233{1,1}", "238{1,2,0}", "233{1,1}"},
         nullptr},
        {"carried bags swap, and a bag moves into an empty slot",
         {{321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 2}}},
         {{335, {BAG_PLAYER, 0, 3}}, {335, {BAG_PLAYER, 3, 3}}},
         {"227{1,0,3}"},
         BagCheckSwappedBags},
        {"a carried bag from its item: the item leaves its slot first",
         {{321, {BAG_PLAYER, BAG_POUCHITEM, BAG_PACK, 4}}},
         {{329, {BAG_PLAYER, 1, 50, 8, BAG_POUCHITEM}}, {321, {BAG_PLAYER, BAG_TRINKET, 50, 2}}},
         {"239{1,6,0,4}", "225{1,1,6}", "236{1,5,1,2}"},
         BagCheckCarriedBag},
        {"detach: the items leave, then the bag",
         {{321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 2}}, {321, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 5}}},
         {{337, {BAG_PLAYER, BAG_PACK}}},
         {"239{1,5,0,2}", "239{1,2,0,5}", "228{1,0}"},
         nullptr},
        {"compaction keeps the order; resize keeps the first slots",
         {{321, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 2}}, {321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 9}}},
         {{326, {BAG_PLAYER, BAG_PACK}}, {332, {BAG_PLAYER, BAG_PACK, 4}}},
         {"226{1,0}", "229{1,0,4}"},
         BagCheckCompacted},
        {"a swap puts each item in the other's place",
         {{321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0}}, {321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 2}}},
         {{341, {BAG_PLAYER, BAG_SWORD, BAG_TRINKET}}},
         {"240{1,1,0}", "239{1,1,21,0}", "238{1,1,0}", "233{1,0}", "239{1,5,0,2}", "236{1,1,0,2}",
          "237{1,5,0,1}", "238{1,5,1}", "233{1,0}"},
         nullptr},
        {"each notice message with its payload",
         {},
         {{313, {5}}, {314, {6, 7}}, {344, {BAG_SWORD, 1, 2}}, {351, {3, 4}}, {351, {3, 3}}, {351, {0, 0}},
          {359, {1, 2, 2, 8, 9}}, {360, {}}, {361, {}}, {362, {}}, {363, {4}}, {365, {1, 2}},
          {366, {1, 2, 3, 7, 8, 9}}, {367, {}}, {368, {}}, {369, {6}}},
         {"241{5}", "242{6,7}", "257{1,1,2}", "245{3}", "251{1,2,8,9,0}", "252", "253", "254", "255{4}",
          "263{1,2}", "262{1,2,7,8,9}", "264", "265", "266{6}"},
         nullptr},
    };
    for (const BagCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases do not build on each other; the world is new for each, so they can be reordered or
        // removed without changing the others.
        SetUpWorld();
        for (const BagStep& s : c.setup)
            BagSend(s.id, s.words);
        // The result is dropped on purpose: the broadcasts of the setup are not part of what the
        // case expects.
        TakeUi();
        for (const BagStep& s : c.steps)
            BagSend(s.id, s.words);
        EXPECT_EQ(TakeUi(), c.ui);
        if (c.check)
            c.check();
        // A refused step would also broadcast nothing, so an empty expected list could hide a
        // mistake in a case's own messages. The log check tells the two apart.
        EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Item:")) << "nothing refused";
    }
}

// Equipped, carried and unplaced items are present together here, so each query has to pick the
// right group. Lookups of unknown ids answer with a default, while a bag slot, equip slot or set
// number out of range is the caller's error and asserts.
TEST_F(ItemBag, QueriesReadThePlayersInventory) {
    BagSend(321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0});
    BagSend(321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 4});
    BagSend(321, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 1});
    BagSend(322, {BAG_PLAYER, 1, 2, 12, 5, 0});
    BagSend(321, {BAG_PLAYER, BAG_HELD, 12, 0});
    EXPECT_EQ(ItemCliGetPlayerInventory(), uint32_t(BAG_PLAYER));
    EXPECT_TRUE(ItemCliHasPlayerInventory());
    // This lookup accepts -1 and answers with no bag, unlike ItemCliGetBagSize, which asserts on
    // the same argument further down.
    EXPECT_EQ(ItemCliGetBagIdBySlot(-1), 0u);
    EXPECT_EQ(ItemCliGetBagIdBySlot(21), uint32_t(BAG_EQUIP));
    EXPECT_EQ(ItemCliGetBagIdBySlot(2), 12u);
    EXPECT_EQ(ItemCliGetBagIdBySlot(1), 0u);
    EXPECT_EQ(ItemCliGetBagItemCount(0), 2u);
    EXPECT_EQ(ItemCliGetBagSize(2), 5u);
    EXPECT_EQ(ItemCliGetBagSize(4), 0u);
    // Carried slots run from 0 to 4. Slot 4 counts as carried although no bag is there, since the
    // question is about the slot and not its content.
    EXPECT_TRUE(ItemCliIsCarriedBagSlot(4));
    EXPECT_FALSE(ItemCliIsCarriedBagSlot(5));
    EXPECT_EQ(ItemCliGetItemBagSlot(BAG_SWORD), 21u);
    EXPECT_EQ(ItemCliGetItemEquipSlot(BAG_SWORD), 0u);
    EXPECT_EQ(ItemCliGetItemEquipSlot(BAG_TRINKET), ITEM_EQUIP_SLOTS);
    // An item in no bag answers 21, the same number as an item in the equipment bag. A caller that
    // must tell them apart needs ItemCliIsItemInInventory or the equip slot as well.
    EXPECT_EQ(ItemCliGetItemBagSlot(BAG_GREAT), 21u) << "in no bag";
    EXPECT_EQ(ItemCliGetItemInventory(BAG_GREAT), 0u);
    EXPECT_EQ(ItemCliGetItemInventory(999), 0u);
    // Carried bags in bag order, then the equipment bag; max cuts.
    uint32_t ids[8];
    uint32_t count = 0;
    ItemCliGetInventoryItems(BAG_PLAYER, 8, ids, &count);
    // Bag slot 0 gives the shield in slot 1 and the trinket in slot 4, bag slot 2 gives the held
    // item, and the sword follows from the equipment bag. The order of insertion plays no part:
    // the trinket was put in before the shield.
    EXPECT_EQ(BagWords(ids, ids + count), BagWords({BAG_SHIELD, BAG_TRINKET, BAG_HELD, BAG_SWORD}));
    ItemCliGetInventoryItems(BAG_PLAYER, 2, ids, &count);
    EXPECT_EQ(count, 2u);
    ItemCliGetInventoryItems(77, 8, ids, &count);
    EXPECT_EQ(count, 0u);
    // By definition (700: the sword and the trinket), in the carried bags.
    EXPECT_EQ(ItemCliFindItemByDef(700, 0), uint32_t(BAG_TRINKET)) << "the sword is equipped, not carried";
    EXPECT_EQ(ItemCliFindItemByDef(700, BAG_TRINKET), 0u);
    // The search resumes behind the previous item. After the shield comes the trinket, which has
    // definition 700 and not 0, and then the held item in the next bag.
    EXPECT_EQ(ItemCliFindItemByDef(0, BAG_SHIELD), uint32_t(BAG_HELD)) << "after the shield";
    BagSend(321, {BAG_HERO, BAG_GREAT, BAG_HERO_EQUIP, 0});
    EXPECT_EQ(ItemCliFindItemByDef(0, BAG_GREAT), 0u) << "a hero's item as the previous one";
    EXPECT_EQ(ItemCliFindItemByDef(0, BAG_SWORD), 0u) << "an equipped item as the previous one";
    // Bag slots are the callers' arguments.
    EXPECT_THROW(ItemCliGetBagSize(-1), ErrAssertFailure);
    EXPECT_THROW(ItemCliGetBagItem(21), ErrAssertFailure);
    bool shown;
    // The equipment bag has nine slots, 0 to 8, so 9 is the first one out of range; for the weapon
    // sets it is 4.
    EXPECT_THROW(ItemCliGetEquippedItem(BAG_PLAYER, 9, &shown), ErrAssertFailure);
    uint32_t set[2];
    EXPECT_THROW(ItemCliGetEquipSetItems(4, set), ErrAssertFailure);
}

TEST_F(ItemBag, TheEquipmentSpecificationIsFilledOnRequest) {
    ItemEquipSpec spec;
    // After the inventory and the entry count come seven words an entry: equip slot, PvP item
    // index, unlock count, three unlock ids and the dye colour. The 999 is an id beyond the count
    // of 2 and must not reach the record.
    const BagWords entries = {BAG_PLAYER, 2, 0, 17, 2, 300, 301, 999, 5, 3, 18, 0, 0, 0, 0, 6};
    BagSend(352, entries);
    EXPECT_TRUE(TakeUi().empty()) << "not requested";
    EXPECT_FALSE(ItemCliGetEquipSpec(BAG_PLAYER, &spec));
    // The request is what opens the record for a 352. Without it the same message above was
    // ignored without a broadcast, and after it the record stays not ready until the answer comes.
    ItemCliRequestEquipSpec(BAG_PLAYER);
    EXPECT_FALSE(ItemCliIsEquipSpecReady(BAG_PLAYER));
    EXPECT_FALSE(ItemCliIsEquipSpecReady(77));
    BagSend(352, entries);
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"248{1}"}));
    ASSERT_TRUE(ItemCliGetEquipSpec(BAG_PLAYER, &spec));
    EXPECT_EQ(spec.count, 2u);
    EXPECT_EQ(spec.entries[0].pvpItemIndex, 17u);
    EXPECT_EQ(spec.entries[0].unlockCount, 2u);
    EXPECT_EQ(spec.entries[0].unlockIds[1], 301u);
    EXPECT_EQ(spec.entries[0].unlockIds[2], 0u) << "only the ids the count names";
    EXPECT_EQ(spec.entries[0].dyeColor, 5u);
    EXPECT_EQ(spec.entries[1].equipSlot, 3u);
    ItemCliRequestEquipSpec(BAG_PLAYER);
    EXPECT_FALSE(ItemCliGetEquipSpec(BAG_PLAYER, &spec)) << "asked again: not ready";
    // A failed call still writes its output: the count of 2 from the earlier success is back to 0,
    // so a caller that ignores the result finds no old entries.
    EXPECT_EQ(spec.count, 0u);
}

// An item has at most one running assignment. The second 312 replaces the first, which leaves a
// single timer, keyed by the item id and holding assignee 8, and the 349 then removes that as
// well.
TEST_F(ItemBag, AssignmentsEndBeforeTheNextAndThe349HandsTheItemOver) {
    BagSend(312, {BAG_SWORD, 7, BagFloat(2.5f)});
    BagSend(312, {BAG_SWORD, 8, BagFloat(1.0f)});
    EXPECT_TRUE(ItemCliFindItem(BAG_SWORD)->IsAssigned());
    ASSERT_EQ(ItemCliCtx()->timers.size(), 1u);
    EXPECT_EQ(ItemCliCtx()->timers.at(BAG_SWORD)->m_assignee, 8u);
    BagSend(349, {BAG_SWORD, 3});
    EXPECT_FALSE(ItemCliFindItem(BAG_SWORD)->IsAssigned());
    BagSend(312, {BAG_SHIELD, 7, BagFloat(0.0f)});
    EXPECT_FALSE(ItemCliFindItem(BAG_SHIELD)->IsAssigned()) << "no time: it ends at once";
    EXPECT_TRUE(ItemCliCtx()->timers.empty());
}

TEST_F(ItemBag, ItemMessagesUpdateTheRecords) {
    BagSend(316, {BAG_SWORD, 5});
    EXPECT_EQ(ItemCliGetItemQuantity(BAG_SWORD), 5u);
    // The name arrives as packed UTF-16 with the first character in the low half, here "My"
    // followed by a zero word as its end. A name that begins with the end mark takes the own name
    // away again.
    BagSend(317, {BAG_SWORD, 'M' | 'y' << 16, 0});
    EXPECT_TRUE(ItemCliItemHasOwnName(BAG_SWORD));
    BagSend(317, {BAG_SWORD, 0});
    EXPECT_FALSE(ItemCliItemHasOwnName(BAG_SWORD));
    BagSend(345, {BAG_SWORD, 90});
    EXPECT_EQ(ItemCliFindItem(BAG_SWORD)->m_price, 90u);
    BagSend(346, {BAG_SWORD});
    EXPECT_EQ(ItemCliFindItem(BAG_SWORD)->m_price, 0u);
    BagSend(350, {BAG_SWORD, 4});
    EXPECT_EQ(ItemCliGetItemProfession(BAG_SWORD), 4u);
    // Five notices stand against the six messages above, so a change of the record does not in
    // every case mean a 260.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"260{1}", "260{1}", "260{1}", "260{1}", "260{1}"}));
    BagSend(318, {BAG_SWORD, 0x777});
    EXPECT_EQ(ItemCliTestFiles().back(), 0x777u);
    // 355 replaces the record (out of its bag first), 358 with details.
    BagSend(321, {BAG_PLAYER, BAG_SWORD, BAG_PACK, 3});
    TakeUi();
    // Nine words are general data without details. The sword leaves its bag with a 239, keeps its
    // id, and answers as not detailed until a message with details follows.
    BagSend(355, {BAG_SWORD, 0x4001, 2, 0, 0, 0, 0, 0, 10});
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"239{1,1,0,3}"}));
    EXPECT_TRUE(ItemCliValidate(BAG_SWORD));
    EXPECT_FALSE(ItemCliIsItemInInventory(BAG_SWORD));
    EXPECT_EQ(ItemCliGetBagItemCount(0), 0u);
    EXPECT_FALSE(ItemCliFindItem(BAG_SWORD)->IsDetailHigh());
    BagItem(BAG_SWORD, 2, 0, 0, 358);
    EXPECT_TRUE(ItemCliFindItem(BAG_SWORD)->IsDetailHigh());
    // 357 of a known item: details, then the notice.
    BagItem(BAG_SWORD, 2);
    // The single notice comes from the 357. The 358 just before it filled in details for the same
    // item without telling the windows.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"260{1}"}));
}

// The mends: nothing keeps reading a record that went.
TEST_F(ItemBag, ADestroyedInventoryLeavesNoPointerToIt) {
    BagSend(321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0});
    BagSend(321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 1});
    // Bag slot 30 cannot be attached, so this bag is known by its id alone. It covers the path
    // where the inventory goes while a bag outside its slots still holds an item.
    BagSend(322, {BAG_PLAYER, 4, 30, 60, 4, 0});  // never attached
    BagSend(321, {BAG_PLAYER, BAG_SHIELD, 60, 0});
    BagSend(340, {BAG_PLAYER, BAG_HELD});
    BagSend(325, {BAG_PLAYER});
    EXPECT_FALSE(ItemCliHasPlayerInventory());
    // The bag and its inventory point at each other, so destroying the inventory has to cut the
    // link on the bag's side. The answer 0 shows that the item's way through its bag ends there.
    EXPECT_EQ(ItemCliGetItemInventory(BAG_SWORD), 0u) << "the equipment bag stays, without its inventory";
    EXPECT_EQ(ItemCliGetItemInventory(BAG_SHIELD), 0u);
    EXPECT_EQ(ItemCliGetItemInventory(BAG_TRINKET), 0u);
    EXPECT_FALSE(ItemCliIsItemInInventory(BAG_TRINKET));
    EXPECT_EQ(ItemCliGetItemEquipSets(BAG_SWORD), 0u);
    bool shown = true;
    EXPECT_EQ(ItemCliGetEquippedItem(BAG_PLAYER, 0, &shown), 0u);
    EXPECT_FALSE(shown);
    EXPECT_EQ(ItemCliGetGold(), 0u);
    // The server reuses the ids: a new inventory, a bag with the old
    // equipment bag's id; then the items go.
    BagSend(327, {BAG_PLAYER, 0});
    BagSend(322, {BAG_PLAYER, 2, 21, BAG_EQUIP, 9, 0});
    EXPECT_EQ(ItemCliGetItemBagSlot(BAG_SWORD), 21u);
    EXPECT_EQ(ItemCliGetItemEquipSlot(BAG_SWORD), ITEM_EQUIP_SLOTS) << "out of the released bag";
    // This move is accepted only if the sword really left the released bag: a 321 for an item that
    // is already in a bag is refused and would show up in the log check at the end.
    BagSend(321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0});
    for (uint32_t item : {BAG_SWORD, BAG_SHIELD, BAG_TRINKET, BAG_HELD})
        BagSend(353, {0, item});
    BagSend(328, {BAG_PLAYER});
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Item:"));
}

TEST_F(ItemBag, ABagMadeWithTheIdOfAnAttachedBagTakesItsPlaceQuietly) {
    BagSend(321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 1});
    BagSend(329, {BAG_PLAYER, 2, 70, 4, BAG_POUCHITEM});
    BagSend(321, {BAG_PLAYER, BAG_SHIELD, 70, 0});
    TakeUi();
    // The backpack's id at carried slot 1; the pouch's bag as storage.
    BagSend(322, {BAG_PLAYER, 1, 1, BAG_PACK, 10, 0});
    BagSend(322, {BAG_PLAYER, 4, 8, 70, 4, 0});
    // Only the new bag is announced. The old bags of the same ids go without a 228 and their items
    // without a 239, and the storage bag at slot 8 sends nothing either.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"225{1,1,0}"}));
    EXPECT_EQ(ItemCliGetBagIdBySlot(0), 0u);
    EXPECT_EQ(ItemCliGetBagIdBySlot(1), uint32_t(BAG_PACK));
    EXPECT_EQ(ItemCliGetBagIdBySlot(2), 0u);
    EXPECT_EQ(ItemCliGetStorageBagCount(), 1u);
    for (uint32_t item : {BAG_TRINKET, BAG_SHIELD, BAG_POUCHITEM}) {
        EXPECT_FALSE(ItemCliIsItemInInventory(item)) << item;
        EXPECT_EQ(ItemCliGetItemBagSlot(item), 21u) << item;
    }
    uint32_t bagSlot, count;
    ItemCliGetItemBagInfo(BAG_POUCHITEM, &bagSlot, &count);
    EXPECT_EQ(bagSlot, 21u) << "the pouch provides no bag any more";
    // The items and bags go without reading what went.
    BagSend(321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 0});
    for (uint32_t item : {BAG_TRINKET, BAG_SHIELD, BAG_POUCHITEM})
        BagSend(353, {0, item});
    BagSend(325, {BAG_PLAYER});
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Item:"));
}

// A server that breaks the model's rules: each message is logged and
// dropped, and nothing changes.
TEST_F(ItemBag, MessagesThatBreakTheModelAreLoggedAndChangeNothing) {
    // The setup makes each rule breakable: slot 1 of the backpack is taken, the pouch has become
    // bag 70, bag 80 has no room and is detached, and an equipment specification is awaited so
    // that a bad 352 gets as far as its entries.
    BagSend(321, {BAG_PLAYER, BAG_SWORD, BAG_EQUIP, 0});
    BagSend(321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 1});
    BagSend(329, {BAG_PLAYER, 2, 70, 4, BAG_POUCHITEM});
    BagSend(322, {BAG_PLAYER, 1, 3, 80, 0, 0});  // carried, no room
    BagSend(337, {BAG_PLAYER, 80});              // detached: still in the table
    BagSend(330, {BAG_PLAYER, 1, BAG_SWORD, 0});
    ItemCliRequestEquipSpec(BAG_PLAYER);
    // The model is compared as a text dump of its state, so a message that is refused halfway,
    // after a first write, is caught as well as one that is wrongly accepted.
    const std::string before = ItemCliTestDumpModel();
    TakeUi();
    // Every entry breaks a single rule and is otherwise well formed, which ties the refusal to
    // that rule. A new check in a handler should get its own entry here.
    const BagStep hostile[] = {
        {321, {9, BAG_SHIELD, BAG_PACK, 2}},             // no inventory
        {321, {BAG_PLAYER, 99, BAG_PACK, 2}},            // no item
        {321, {BAG_PLAYER, BAG_SHIELD, 99, 2}},          // no bag
        {321, {BAG_PLAYER, BAG_SHIELD, BAG_HERO_EQUIP, 2}},  // another inventory's bag
        {321, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 20}},   // outside the bag
        {321, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 1}},    // slot taken
        {321, {BAG_PLAYER, BAG_TRINKET, BAG_PACK, 2}},   // already in a bag
        {321, {BAG_PLAYER, BAG_POUCHITEM, 70, 0}},       // into its own bag
        {322, {BAG_PLAYER, 2, 21, 90, 9, 0}},            // a second equipment bag
        {322, {BAG_PLAYER, 1, 0, 91, 9, 0}},             // bag slot taken
        {322, {BAG_PLAYER, 1, 4, 92, 9, 99}},            // no bag item
        {322, {9, 1, 4, 92, 9, 0}},                      // no inventory
        {327, {BAG_PLAYER, 0}},                          // exists
        {325, {9}},
        {328, {9}},
        {329, {BAG_PLAYER, 5, 93, 4, 0}},                // no carried slot
        {329, {BAG_PLAYER, 0, 93, 4, 0}},                // taken
        {330, {BAG_PLAYER, 4, BAG_SWORD, 0}},            // set past the four
        {330, {BAG_PLAYER, 0, 99, 0}},                   // no item
        {331, {BAG_PLAYER, 4}},
        {335, {BAG_PLAYER, 0, 5}},                       // no carried slot
        {337, {BAG_PLAYER, 99}},                         // no bag
        {337, {BAG_PLAYER, 80}},                         // not attached
        {332, {BAG_PLAYER, BAG_PACK, 1}},                // would drop an item
        {334, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 1}},    // taken
        {334, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 200}},  // outside
        {336, {BAG_PLAYER, BAG_SHIELD}},                 // in no inventory
        {341, {BAG_PLAYER, BAG_SWORD, BAG_SHIELD}},      // item 2 in no inventory
        {343, {BAG_PLAYER, BAG_SHIELD, BAG_PACK, 3}},    // no bag item
        {343, {BAG_PLAYER, BAG_POUCHITEM, 99, 3}},       // no target
        {340, {BAG_PLAYER, 99}},
        {323, {9, 5}},
        {352, {BAG_PLAYER, 1, 0, 17, 9, 1, 2, 3, 4}},    // nine unlock ids
        {352, {BAG_PLAYER, 8}},                           // more entries than the record holds
        {316, {BAG_SWORD, 70000}},
        {316, {99, 2}},
        {312, {BAG_SWORD, 1, BagFloat(NAN)}},
        {312, {BAG_SWORD, 1, BagFloat(-1.0f)}},
        {312, {BAG_SWORD, 1, BagFloat(INFINITY)}},
        {312, {BAG_SWORD, 1, BagFloat(1e30f)}},
        {312, {99, 1, BagFloat(1.0f)}},
        {317, {99, 0}},
        {349, {99, 1}},
        {350, {99, 1}},
        {353, {0, 99}},
        {355, {BAG_SWORD, 0, 2, 0, 0, 0, 0, 0, 0}},      // file id 0: the old record stays
        {357, {0x7FFFFFFF, 5, 2, 0, 0, 0, 0, 0, 0, 0, 1}},  // id past the table
    };
    for (const BagStep& s : hostile) {
        SCOPED_TRACE("message " + std::to_string(s.id) + " " + ::testing::PrintToString(s.words));
        BagSend(s.id, s.words);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"")) << "logged";
        // The dump is taken once before the loop, so a change made by one message would also fail
        // the ones after it; the first failure is the one to look at.
        EXPECT_EQ(ItemCliTestDumpModel(), before);
        EXPECT_TRUE(TakeUi().empty());
    }
    // Equal carried slots and a missing item for 336 are nothing at all.
    BagSend(335, {BAG_PLAYER, 1, 1});
    BagSend(336, {BAG_PLAYER, 99});
    EXPECT_EQ(ItemCliTestDumpModel(), before);
    EXPECT_TRUE(TakeUi().empty());
}

// Long runs of the model's messages over a few ids, in a random order:
// whatever the server sends, the model stays whole and nothing reads a
// record that went (the sanitizer watches).
TEST_F(ItemBag, RandomMessagesKeepTheModelWhole) {
    // The fixed seed makes a failing step come back on the next run.
    uint32_t seed = 20261216;
    auto next = [&](uint32_t n) {
        // The generator works modulo 2^32, where the low bits repeat after short periods. The
        // shift by 8 drops them, because the small remainders used here would show that pattern.
        // The argument must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const uint32_t ids[] = {321, 322, 325, 326, 327, 329, 330, 331, 332, 334, 335, 336,
                            337, 340, 341, 343, 353, 355, 357, 323};
    unsigned changes = 0;  // UI messages: what the model did
    for (unsigned step = 0; step < 20000; ++step) {
        const uint32_t id = ids[next(std::size(ids))];
        // The ranges are small so that messages meet the same records again and again, and each
        // reaches a little past what exists at first: inventory 3 and items 7 and 8 are unknown
        // until a message creates them. Bag ids 1 to 6 are new as well, since the fixture's bags
        // are 10, 11 and 20.
        const uint32_t inventory = 1 + next(3), item = 1 + next(8), bag = 1 + next(6), slot = next(6);
        switch (id) {
        case 321: case 334: case 343: BagSend(id, {inventory, item, bag, slot}); break;
        // Type, bag slot and size all reach beyond what can be attached or used, including a bag
        // without room, and about half of the bags name an item as their provider.
        case 322: BagSend(id, {inventory, 1 + next(7), next(9), bag, next(7), next(2) ? 0 : item}); break;
        case 325: case 327: BagSend(id, {inventory, next(2)}); break;
        case 326: case 337: BagSend(id, {inventory, bag}); break;
        case 329: BagSend(id, {inventory, next(6), bag, next(7), next(2) ? 0 : item}); break;
        case 330: BagSend(id, {inventory, next(5), next(2) ? 0 : item, 1 + next(8)}); break;
        case 331: BagSend(id, {inventory, next(5)}); break;
        case 332: BagSend(id, {inventory, bag, next(7)}); break;
        case 335: BagSend(id, {inventory, next(6), next(6)}); break;
        case 336: case 340: BagSend(id, {inventory, next(3) ? item : 0}); break;
        case 341: BagSend(id, {inventory, item, 1 + next(8)}); break;
        case 353: BagSend(id, {next(3), item}); break;
        case 355: BagSend(id, {item, 0x100 + item, next(20), 0, 0, 0, 0, next(2) ? ITEM_FLAG_HIDES_OFF_HAND : 0, 0}); break;
        // The type is 0 to 19, or with the bag type 3 added 3 to 22, so the record of a known item
        // also changes its type while the item is in use.
        case 357: BagItem(item, ITEM_TYPE_BAG * next(2) + next(20), 0); break;
        default: BagSend(id, {inventory, next(1000)}); break;
        }
        // The check runs after every message and the assertion stops the test at the first broken
        // step, so the message it names is the one that did the damage and not a later one that
        // stumbled over it.
        const std::string wrong = ItemCliTestCheckModel();
        ASSERT_EQ(wrong, "") << "step " << step << ": message " << id;
        // Taking the messages counts them and also keeps the record from growing over 20000 steps.
        changes += unsigned(TakeUi().size());
    }
    // The run reached the model, not only its refusals.
    EXPECT_GT(changes, 2000u);
    TestLogRead(m_log);
}

}  // namespace
