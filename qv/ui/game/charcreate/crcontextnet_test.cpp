// The creation record against the local game server on loopback: a
// connection of the creation game type gets the character being built and
// its pieces, and the server answers the record's profession and dye
// requests; the test hands the answers to the record as the wizard does.
#include <gtest/gtest.h>

#include <string>

#include "qv/char/charpet.h"
#include "qv/char/charreq.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/uitest.h"
#include "tools/gameserver/gsworld.h"

namespace {

// The world's script with the creation routines first; the gold line is
// the world's own, which a creation connection never gets.
constexpr char kCrWorld[] =
    "mission 12\n"
    "[keyed]\n"
    "run creation\n"
    "327 1 0\n"
    "323 1 2500\n"
    "[on 102]\n"
    "run profession\n"
    "[on 138]\n"
    "run dye\n";

class UiCrContextNet : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(kCrWorld, m_game.RoutineNames(), &world, &error)) << error;
        m_game.SetWorld(world);
    }
    void TearDown() override {
        if (g_clientProp)
            Client([&] {
                delete m_record;
                ItemCliResetRecords();
            });
        m_record = nullptr;
        GcGame::TearDown();
    }
    // The piece in an equip slot of the player's inventory, 0 for none.
    uint32_t Piece(uint32_t equipSlot) {
        return AsClientValue<uint32_t>([&] {
            bool shown = false;
            return ItemCliHasPlayerInventory() ? ItemCliGetEquippedItem(GS_PLAYER_INVENTORY, equipSlot, &shown) : 0;
        });
    }
    uint32_t Gold() {
        return AsClientValue<uint32_t>([] { return ItemCliGetGold(); });
    }

    UiTestPrefs m_prefs;
    CrContext* m_record = nullptr;
};

TEST_F(UiCrContextNet, TheCreationServerAnswersProfessionsAndDyes) {
    Start();
    Connect(GS_GAME_TYPE_CREATION, 12);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    ASSERT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    ASSERT_TRUE(Await([&] {
        return Piece(5) == GsCreationPiece(1, 4) &&
               AsClientValue<uint32_t>([] { return CharCliGetCreationAgent(); }) == GS_CREATION_AGENT;
    }));
    EXPECT_EQ(Piece(4), GsCreationPiece(1, 0));
    EXPECT_EQ(Gold(), 0u) << "the world's lines are skipped";
    // Each piece is a composite item of the part the data set's layout
    // names, so the figure wears parts the data set carries.
    std::string parts;
    for (uint32_t k = 0; k < GS_CREATION_PIECES; ++k)
        parts += (k ? ", " : "[") + std::to_string(GS_CREATION_PIECE_PARTS[k]);
    EXPECT_EQ(TestDataSetText("str(list(layout.CREATION_PIECE_PARTS))"), parts + "]");
    for (uint32_t k = 0; k < GS_CREATION_PIECES; ++k) {
        const ItemData data = AsClientValue<ItemData>([&] { return ItemCliGetData(GsCreationPiece(1, k)); });
        EXPECT_EQ(data.fileId, GS_CREATION_PIECE_PARTS[k]) << k;
        EXPECT_EQ(data.flags & ITEM_FLAG_COMPOSITE, ITEM_FLAG_COMPOSITE) << k;
    }

    // A profession: the answer names it and dresses the character anew.
    Client([&] {
        m_record = new CrContext(0);
        CrContextSetNameValid(m_record, true);
        EXPECT_TRUE(CrContextIsReady(m_record));
        CrContextRequestProfession(m_record, 3);
        EXPECT_FALSE(CrContextIsReady(m_record));
    });
    ASSERT_TRUE(Await([&] {
        Client([&] { CrContextUpdate(m_record); });
        return Piece(4) == GsCreationPiece(3, 0) &&
               AsClientValue<uint32_t>([] { return CharCliAgentGetPrimaryProfession(GS_CREATION_AGENT); }) == 3;
    }));
    EXPECT_TRUE(AsClientValue<bool>([] { return !ItemCliValidate(GsCreationPiece(1, 0)); })) << "the old pieces go";
    Client([&] {
        CrContextOnProfession(m_record, CharCliAgentGetPrimaryProfession(GS_CREATION_AGENT));
        EXPECT_EQ(CrContextGetProfession(m_record), 3u);
        EXPECT_TRUE(CrContextIsReady(m_record));
    });

    // A colour: the piece comes again with it, and the record takes it.
    const uint32_t head = GsCreationPiece(3, 0);
    const uint32_t color = AsClientValue<uint32_t>([&] { return CrContextGetSlotColor(m_record, 0) % 13 + 1; });
    Client([&] {
        CrContextSetSlotColor(m_record, 0, color);
        EXPECT_TRUE(CrContextIsSlotBusy(m_record, 0));
    });
    // A request held back by the pacing goes out on a later update.
    ASSERT_TRUE(Await([&] {
        Client([&] { CrContextUpdate(m_record); });
        return AsClientValue<uint32_t>([&] { return ItemCliGetData(head).dyeColor; }) == color;
    }));
    Client([&] {
        CrContextOnItemRemoved(m_record, head);
        CrContextOnItemAdded(m_record, head);
        EXPECT_EQ(m_record->m_slotItems[0], head);
        EXPECT_FALSE(CrContextIsSlotBusy(m_record, 0));
        EXPECT_TRUE(CrContextIsReady(m_record));
    });

    // What no client of ours sends: the server refuses it and changes
    // nothing.
    const auto lines = TestLogRead(m_log);
    EXPECT_FALSE(TestLogHas(lines, 2, u"Item")) << "the client took every item line";
    EXPECT_FALSE(TestLogHas(lines, 2, u"FileId")) << "the client took every item line";
    Client([] {
        ItemMsgSend138(9, 1);
        ItemMsgSend138(4, 14);
    });
    size_t refused = 0;
    ASSERT_TRUE(Await([&] {
        for (const auto& [severity, text] : TestLogRead(m_log))
            refused += severity == 2 && text.find(u"dye of equip slot") != std::u16string::npos;
        return refused == 2;
    }));
    EXPECT_EQ(AsClientValue<uint32_t>([&] { return ItemCliGetData(head).dyeColor; }), color);
}

// A connection of another game type to the world's mission gets the
// world's lines and no character to build.
TEST_F(UiCrContextNet, OtherConnectionsGetTheWorld) {
    Start();
    Connect(1, 12);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    ASSERT_TRUE(Await([&] { return Gold() == 2500; }));
    EXPECT_EQ(Piece(4), 0u);
    EXPECT_EQ(AsClientValue<uint32_t>([] { return CharCliGetCreationAgent(); }), 0u);
}

}  // namespace
