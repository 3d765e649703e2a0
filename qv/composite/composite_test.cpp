// Composite handles: each kind is one model instance, its nine slots keep
// their items, and nothing stays once every handle is closed.
#include "qv/composite/composite.h"

#include <gtest/gtest.h>

#include "engine/model/model.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "testing/testing.h"

namespace {

// Both baselines are read before the loop, so the checks compare differences and instances alive
// elsewhere don't disturb them. Each pass has to return both counts to these values, or the next
// kind's checks would start off by one.
TEST(CompHandles, EachKindMakesOneInstanceAndLeavesNothingBehind) {
    unsigned models = ModelGetInstanceCount();
    unsigned composites = CompositeGetCount();
    struct Kind {
        const char* name;
        HComposite (*create)(HModel*, float*);
    } kinds[] = {
        {"player", [](HModel* m, float* s) { return CompositeCreatePlayer(0, 0, 0, {1, 2, 3}, m, s); }},
        {"monster", [](HModel* m, float* s) { return CompositeCreateMonster(COMPOSITE_DEMO_FILE_ID, 0, {1, 2, 3}, m, s); }},
    };
    for (const Kind& k : kinds) {
        HModel model = nullptr;
        // Starts at 0 so that the 1.0 expected below can only come from the create call writing
        // through the pointer.
        float scale = 0;
        HComposite c = k.create(&model, &scale);
        ASSERT_NE(c, nullptr) << k.name;
        ASSERT_NE(model, nullptr) << k.name;
        EXPECT_EQ(scale, 1.0f) << k.name;
        // The composite and the returned model handle share one instance, hence one more and not
        // two.
        EXPECT_EQ(ModelGetInstanceCount(), models + 1) << k.name;
        EXPECT_EQ(CompositeGetCount(), composites + 1) << k.name;

        // Every slot is filled before any is read back, each with its own id (slot 0 gets 100,
        // slot 3 gets 103), so a write landing in the wrong slot shows up.
        for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot) {
            ItemCliTestItem item{};
            item.data.fileId = 5000 + slot;
            ItemCliTestPutItem(100 + slot, item);
            CompositeSetSlot(c, slot, 100 + slot, slot);
        }
        for (unsigned slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot)
            EXPECT_EQ(CompositeGetSlotItem(c, slot), 100 + slot) << k.name << " slot " << slot;
        // ITEM_EQUIP_SLOTS is one past the last valid index, the smallest value that must trip the
        // bounds check.
        EXPECT_ASSERT(CompositeGetSlotItem(c, ITEM_EQUIP_SLOTS), "slot < arrsize(m_slotItemId)");
        EXPECT_ASSERT(CompositeSetSlot(c, ITEM_EQUIP_SLOTS, 1, 0), "slot < arrsize(m_slotItemId)");
        ItemCliResetRecords();

        // The composite's model outlives the composite while a caller holds it.
        HModel second = CompositeGetModel(c);
        // Compares the objects behind the handles, since two handles to one model need not be
        // equal themselves.
        EXPECT_EQ(HandleGetObject(second, MODEL_HANDLE_KEY), HandleGetObject(model, MODEL_HANDLE_KEY));
        // Ends the composite at once, while its model lives on through the two handles still open;
        // the instance count drops only after both are closed.
        HandleClose(c);
        EXPECT_EQ(CompositeGetCount(), composites) << k.name;
        EXPECT_EQ(ModelGetInstanceCount(), models + 1) << k.name;
        HandleClose(second);
        HandleClose(model);
        EXPECT_EQ(ModelGetInstanceCount(), models) << k.name;
    }
}

TEST(CompHandles, ControlledPlayerHoldsItsOwnReferenceAndTakesDirectItems) {
    unsigned composites = CompositeGetCount();
    HCompositePlayer c = CompositeCreatePlayer(0, 0, 0, {0, 0, 0}, nullptr, nullptr);
    CompositeSetControlledPlayer(c);
    // Leaves the module's reference as the only one, so the count below proves that it took its
    // own.
    HandleClose(c);
    EXPECT_EQ(CompositeGetCount(), composites + 1);
    // A null handle means the controlled player's composite.
    CompositePlayerSetItem(nullptr, 4242, 7, 0);
    EXPECT_ASSERT(CompositePlayerSetItem(nullptr, 0, 7, 0), "id");
    CompositeReset();
    EXPECT_EQ(CompositeGetCount(), composites);
    // The id is valid here, so the missing composite is what trips the assertion.
    EXPECT_ASSERT(CompositePlayerSetItem(nullptr, 1, 0, 0), "composite || s_controlledPlayer");
    CompositeTestReset();
}

TEST(CompHandles, TeamMarkingAndItemModels) {
    HComposite c = CompositeCreateMonster(COMPOSITE_DEMO_FILE_ID, 0, {0, 0, 0}, nullptr, nullptr);
    EXPECT_ASSERT(CompositeSetTeamColor(c, 0), "teamColorId");
    CompositeSetTeamColor(c, 3);
    EXPECT_EQ(CompositeGetTeamColor(c), 3u);
    CompositeSetEmblem(c, reinterpret_cast<const GuildEmblem*>(&c), 2);
    EXPECT_TRUE(CompositeHasEmblem(c));
    CompositeClearEmblem(c);
    EXPECT_FALSE(CompositeHasEmblem(c));
    // Clearing the emblem takes the team colour with it, including one set through
    // CompositeSetTeamColor.
    EXPECT_EQ(CompositeGetTeamColor(c), 0u);
    EXPECT_ASSERT(CompositeSetAgentGeometry(c, 0), "agentId");
    HandleClose(c);

    // Only composite items lie on the ground as a model.
    ItemCliTestItem item{};
    item.data.fileId = 5000;
    ItemCliTestPutItem(1, item);
    // Both items have the same file id, so the flag alone decides which one gets a model.
    item.data.flags = ITEM_FLAG_COMPOSITE;
    ItemCliTestPutItem(2, item);
    unsigned models = ModelGetInstanceCount();
    EXPECT_EQ(CompositeCreateItemModel(1, {0, 0, 0}), nullptr);
    HModel model = CompositeCreateItemModel(2, {0, 0, 0});
    EXPECT_NE(model, nullptr);
    HandleClose(model);
    EXPECT_EQ(ModelGetInstanceCount(), models);
    ItemCliResetRecords();
}

}  // namespace
