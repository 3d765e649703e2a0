// The local world's inventory end to end: the data set's item lines played
// by the game server on loopback reach the item client's model, and the
// server's item routines answer the client's move and destroy.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/text.h"
#include "qv/download/download.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "tools/gameserver/gsworld.h"

namespace {

class ItemWorld : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        DownloadEnable(false);  // no file client: the files items ask for are dropped
    }
    void TearDown() override {
        if (g_clientProp)
            Client([] { ItemCliResetRecords(); });
        GcGame::TearDown();
        DownloadEnable(true);
    }
};

TEST_F(ItemWorld, ThePlayerOwnsItsInventoryAndTheServerAnswersItsRequests) {
    // The world script's item lines and routines, as world_text() has them.
    const std::string text = TestDataSetText(
        "\"mission %d\\n[ready]\\n\" % layout.MISSION + \"\\n\".join(item_lines()) + "
        "\"\\n[on 120]\\nrun item-move\\n[on 111]\\nrun item-destroy\\n\"");
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    Start();
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    TestLogRead(m_log);
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(Await([&] { return AsClientValue<bool>([] { return ItemCliGetGold() == 2500; }); }));
    Client([] {
        EXPECT_EQ(ItemCliGetPlayerInventory(), 1u);
        bool shown = false;
        EXPECT_EQ(ItemCliGetEquippedItem(1, 0, &shown), 1002u);
        EXPECT_TRUE(shown);
        EXPECT_EQ(ItemCliGetEquippedItem(1, 5, &shown), 1003u);
        EXPECT_EQ(ItemCliGetEquippedItem(1, 6, &shown), 1004u);
        EXPECT_EQ(ItemCliGetData(1003).flags & ITEM_FLAG_COMPOSITE, ITEM_FLAG_COMPOSITE);
        uint32_t set[2];
        ItemCliGetEquipSetItems(ItemCliGetActiveEquipSet(), set);
        EXPECT_EQ(set[0], 1002u);
        uint32_t ids[20] = {};
        ASSERT_EQ(ItemCliGetBagItems(0, ids, 20), 20u);
        EXPECT_EQ(ids[0], 1005u);
        EXPECT_EQ(ids[3], 1006u);
        EXPECT_EQ(ItemCliGetBagItemCount(0), 2u);
        EXPECT_EQ(ItemCliGetBagIdBySlot(21), 1u);
        // The names arrive as coded strings.
        const ItemClient::CItem* sword = ItemCliFindItem(1002);
        ASSERT_TRUE(sword && sword->IsDetailHigh());
        EXPECT_EQ(std::u16string(sword->m_baseName.Ptr()),
                  std::u16string(TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Meadow Sword"}})));
        // The client asks; only the answers change the model.
        ItemMsgSend120(1005, 2, 7);
        ItemMsgSend111(1006);
    });
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] { return ItemCliGetItemSlot(1005) == 7 && !ItemCliValidate(1006); });
    }));
    Client([] { EXPECT_EQ(ItemCliGetBagItemCount(0), 1u); });
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Item")) << "no line was refused";
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

}  // namespace
