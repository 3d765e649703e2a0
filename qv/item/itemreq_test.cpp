// The item requests as the game server reads them: each operation's message
// decoded by the server's own table, field by field, and the cases where
// the client sends nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/net/cli/gcgametest.h"

namespace {

using ReqWords = std::vector<uint32_t>;

// A message's values as words: integers as they are, an array's elements
// (u32, or u16 for message 140) after its count.
ReqWords ReqFlatten(const MprMessage& m) {
    ReqWords out;
    for (const MprValue& v : m.values) {
        // A value without bytes is taken as an integer and gives one word.
        if (v.bytes.empty()) {
            out.push_back(v.word);
            continue;
        }
        // Message 140 carries its unlock ids as 16-bit elements. Read with a width of 4, its two
        // ids 389 and 7 would merge into one word.
        const size_t size = m.id == 140 ? 2 : 4;
        for (size_t at = 0; at + size <= v.bytes.size(); at += size) {
            // Zeroed for each element, since a 2-byte copy fills only part of the word.
            uint32_t e = 0;
            std::memcpy(&e, v.bytes.data() + at, size);
            out.push_back(e);
        }
    }
    return out;
}

// One request and what it should lead to. Calls that return nothing are wrapped to return true, so
// result says something about the request only for the move functions.
struct ReqCase {
    const char* what;
    std::function<bool()> call;  // its result where it has one
    bool result;
    int id;  // -1: nothing is sent
    ReqWords words;
};

// Inventory 1: equipment bag 10, carried bags 11 (slot 0, two slots, full)
// and 13 (slot 1, one slot, full, the bag of item 4), the bag of slot 6
// (12); items 1 (in 11 at 0), 2 (quantity 5, in 11 at 1), 3 (a bag item
// not yet a bag), 4, 5 (in 13 at 0).
void ReqWorld() {
    // Starts from empty records, so the world is the same whatever ran before.
    ItemCliResetRecords();
    ItemCliTestReceive(327, {1, 0});
    ItemCliTestReceive(322, {1, 2, 21, 10, 9, 0});
    ItemCliTestReceive(322, {1, 1, 0, 11, 2, 0});
    ItemCliTestReceive(322, {1, 3, 0, 12, 4, 0});
    for (uint32_t id = 1; id <= 5; ++id) {
        // Items 3 and 4 get the bag type, the others type 2. The assertion tests rely on this
        // split.
        ItemCliTestSendGeneral({id, 0x100 + id, id == 3 || id == 4 ? ITEM_TYPE_BAG : 2u, 0, 0, 0, 0, 0, 0});
        // Item 2 alone has a quantity above 1, which gives the quantity moves a limit to test: 5
        // is sent, 6 is not.
        ItemCliItemDetails(id, 0, id == 2 ? 5 : 1, nullptr, nullptr, 0);
    }
    // Comes after the loop because it names item 4, whose bag becomes 13. Item 3 stays a bag item
    // without a bag, so both sides of the GetBag checks can be tested.
    ItemCliTestReceive(329, {1, 1, 13, 1, 4});
    ItemCliTestReceive(321, {1, 1, 11, 0});
    ItemCliTestReceive(321, {1, 2, 11, 1});
    // Fills the single slot of bag 13. Without this item, a move to bag slot -1 would find room
    // there and the first silent case would send a message.
    ItemCliTestReceive(321, {1, 5, 13, 0});
}

class ItemReq : public GcGame {
protected:
    void TearDown() override {
        // A test may end before there is a client to run the reset on. The reset comes before the
        // base teardown, while the client can still be called.
        if (g_clientProp)
            Client([] { ItemCliResetRecords(); });
        GcGame::TearDown();
    }
};

TEST_F(ItemReq, EachRequestReachesTheServerFieldByField) {
    Start();
    ConnectReady();
    Client(ReqWorld);
    // Drops what arrived while connecting, because the messages are later compared by index from
    // 0.
    Received().clear();
    const uint32_t dyes[] = {4, 5};
    // 389 is the highest unlock id accepted; the assertion test shows 390 refused.
    const uint32_t unlocks[] = {389, 7};
    // All cases share one world and run in this order. They can do so because no request changes
    // the client's records, so a case may still use item 2 after asking for its destruction.
    const ReqCase cases[] = {
        {"107", [] { ItemCliSendMsg107(1); return true; }, true, 107, {1}},
        {"108", [] { ItemCliSendMsg108(1, 2, 17); return true; }, true, 108, {1, 2, 17}},
        {"109 to no bag", [] { ItemCliSendMsg109(1, 3, -1, 9); return true; }, true, 109, {1, 3, 0, 9}},
        {"109 to the equipment bag", [] { ItemCliSendMsg109(1, 3, 21, 9); return true; }, true, 109, {1, 3, 0, 9}},
        {"109 to a bag", [] { ItemCliSendMsg109(1, 3, 1, 9); return true; }, true, 109, {1, 3, 13, 9}},
        {"109 to an empty bag slot", [] { ItemCliSendMsg109(1, 3, 4, 9); return true; }, true, -1, {}},
        {"111", [] { ItemCliDestroyItem(2); return true; }, true, 111, {2}},
        {"112", [&] { ItemCliDye(1, 2, dyes); return true; }, true, 112, {1, 2, 4, 5}},
        {"113 sends the slot + 1", [] { ItemCliEquipBag(3, 2); return true; }, true, 113, {3, 3}},
        {"114", [] { ItemCliUseItemOnItem(1, 2); return true; }, true, 114, {1, 2}},
        {"115", [] { ItemCliUseTome(1, 44); return true; }, true, 115, {1, 44}},
        {"118", [] { ItemCliUseItem(2); return true; }, true, 118, {2}},
        {"every carried bag is full", [] { return ItemCliMoveItem(3, -1, 0); }, false, -1, {}},
        {"to an empty bag slot", [] { return ItemCliMoveItem(3, 4, 0); }, false, -1, {}},
        {"to its own place", [] { return ItemCliMoveItem(1, 0, 0); }, false, -1, {}},
        {"a quantity to its own place", [] { return ItemCliMoveItemQuantity(2, 1, 0, 1); }, false, -1, {}},
        {"more than the quantity", [] { return ItemCliMoveItemQuantity(2, 6, 1, 0); }, false, -1, {}},
        {"120", [] { return ItemCliMoveItem(1, 0, 1); }, true, 120, {1, 11, 1}},
        {"123", [] { return ItemCliMoveItemQuantity(2, 5, 21, 3); }, true, 123, {2, 5, 10, 3}},
        {"121 for slot 6 only", [] { ItemCliAcceptAuxItems(5); ItemCliAcceptAuxItems(6); return true; }, true, 121,
         {12}},
        {"122 without a negative or an empty slot",
         [] { ItemCliSendMsg122(-1, 2); ItemCliSendMsg122(0, -2); ItemCliSendMsg122(3, 2); ItemCliSendMsg122(1, 2);
              // Of the four calls only the last sends: the first two have a negative argument and
              // slot 3 holds no bag.
              return true; },
         true, 122, {1, 2}},
        {"125", [] { ItemCliApplyItemTo(1, 1, 2); return true; }, true, 125, {1, 1, 2}},
        {"126", [] { ItemCliSendMsg126(); return true; }, true, 126, {}},
        {"127", [] { ItemCliSendMsg127(); return true; }, true, 127, {}},
        {"128", [] { ItemCliSendMsg128(); return true; }, true, 128, {}},
        {"129", [] { ItemCliSendMsg129(200); return true; }, true, 129, {200}},
        {"130", [] { ItemCliTransferGold(5, 6); return true; }, true, 130, {5, 6}},
        {"131 sends the slot + 1", [] { ItemCliMoveBagItem(4, 0, 1); return true; }, true, 131, {4, 11, 2}},
        {"131 to an empty bag slot", [] { ItemCliMoveBagItem(4, 3, 0); return true; }, true, 131, {4, 0, 1}},
        {"132", [] { ItemCliSendMsg132(1); return true; }, true, 132, {1}},
        {"133", [] { ItemCliSendUpgrade(3, 2); return true; }, true, 133, {3, 2}},
        {"134", [] { ItemCliSendMsg134(1, 2); return true; }, true, 134, {1, 2}},
        {"135", [] { ItemCliSendMsg135(); return true; }, true, 135, {}},
        {"136", [] { ItemCliSendMsg136(); return true; }, true, 136, {}},
        {"138", [] { ItemCliSetEquipColor(8, 13); return true; }, true, 138, {8, 13}},
        {"139", [] { ItemCliRequestEquipSpec(1); return true; }, true, 139, {1}},
        {"140", [&] { ItemCliApplyPvpUnlock(1, 339, 2, unlocks, 3, 9, 255); return true; }, true, 140,
         {1, 339, 2, 389, 7, 3, 9, 255}},
    };
    std::vector<std::pair<int, ReqWords>> want;
    for (const ReqCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AsClientValue<bool>(c.call), c.result);
        // Silent cases add nothing to the list. If one did send a message, it would shift the
        // later entries or raise the total, and the comparison below would fail.
        if (c.id >= 0)
            want.push_back({c.id, c.words});
    }
    ASSERT_TRUE(Await([&] { return Received().size() >= want.size(); }));
    // Stops the test on a wrong count, so that the loop cannot index past the end of the received
    // messages.
    ASSERT_EQ(Received().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(Received()[i].id, want[i].first) << i;
        EXPECT_EQ(ReqFlatten(Received()[i]), want[i].second) << "message " << want[i].first;
    }
    // Makes sure that the server also turned no message away, which the list of received ones
    // alone would not show.
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
    // Nothing changed in the client: the server's answers do that.
    Client([] {
        // Item 1 is still in slot 0 although message 120 asked for slot 1.
        EXPECT_EQ(ItemCliGetItemSlot(1), 0u);
        // Item 2 still exists although message 111 asked to destroy it.
        EXPECT_TRUE(ItemCliValidate(2));
    });
}

// Needs no server: the world is built directly and each call has one argument that breaks a rule,
// with the ones checked before it valid. The expected text shows which check fired.
TEST(ItemReqChecks, TheCallersContractIsAsserted) {
    ReqWorld();
    const uint32_t none[] = {99};
    EXPECT_ASSERT(ItemCliSendMsg107(99), "context->itemTable.Get(itemId)");
    EXPECT_ASSERT(ItemCliSendMsg109(1, 18, -1, 0), "page < 18");
    // The count checks come before the loop that reads the array, so an array of one id is enough
    // for counts 0 and 5.
    EXPECT_ASSERT(ItemCliDye(1, 0, none), "dyeItemCount > 0");
    EXPECT_ASSERT(ItemCliDye(1, 5, none), "dyeItemCount <= ITEM_DYE_MIX_MAX");
    EXPECT_ASSERT(ItemCliDye(1, 1, none), "context->itemTable.Get(dyeItemId[index])");
    EXPECT_ASSERT(ItemCliEquipBag(1, 0), "item->GetType() == ITEM_TYPE_BAG");
    // Item 4 has the right type but already owns bag 13, so it passes the type check and fails the
    // next one.
    EXPECT_ASSERT(ItemCliEquipBag(4, 0), "!item->GetBag()");
    EXPECT_ASSERT(ItemCliMoveBagItem(3, 0, 0), "item->GetBag()");
    // Inventory 7 is not in the world, but being nonzero it gets past the zero check to the
    // lookup.
    EXPECT_ASSERT(ItemCliApplyItemTo(1, 7, 2), "context->inventoryTable.Get(targetInventoryId)");
    EXPECT_ASSERT(ItemCliSetEquipColor(9, 0), "equipSlot < ITEM_EQUIP_SLOTS");
    EXPECT_ASSERT(ItemCliSetEquipColor(0, 14), "color < ITEM_COLORS");
    // One past the highest index that the sending test uses, 339.
    EXPECT_ASSERT(ItemCliApplyPvpUnlock(1, 340, 0, none, 0, 0, 255), "pvpItemIndex < ITEM_PVP_ITEM_COUNT");
    EXPECT_ASSERT(ItemCliApplyPvpUnlock(1, 0, 4, none, 0, 0, 255), "unlockCount <= ITEM_UPGRADE_SLOTS");
    EXPECT_ASSERT(ItemCliApplyPvpUnlock(1, 0, 0, none, 0, 10, 255), "equipSlot <= ITEM_EQUIP_SLOTS");
    const uint32_t big[] = {390};
    EXPECT_ASSERT(ItemCliApplyPvpUnlock(1, 0, 1, big, 0, 0, 255), "unlockId[index] < ITEM_PVP_UNLOCK_COUNT");
    // After this message there is no player inventory. Item 1 must still be found, since the item
    // is checked first and would assert with the text "item". It has to stay the last check, as it
    // alters the shared world.
    ItemCliTestReceive(325, {1});
    EXPECT_ASSERT(ItemCliMoveItem(1, 0, 0), "inventory");
    // This test has no fixture to clean up, so it clears the records itself for whatever runs
    // next.
    ItemCliResetRecords();
}

}  // namespace
