// The item client's names: stored texts composed on details, quantity and
// price changes; the on-demand names and descriptions with the own name and
// suffix; PvP names; and what the server's data cannot break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "engine/text/textdumptest.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/item/itemname.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t NameWord(uint32_t id, uint32_t d, uint32_t f = 0) {
    return id << 20 | d << 8 | f;
}

std::string Inspect(const char16_t* coded) {
    return coded ? TextInspect(coded) : "null";
}

class ItemCliNames : public ::testing::Test {
protected:
    void SetUp() override {
        ItemCliResetRecords();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ItemCliResetRecords();
    }
    // An item of unit value 250 with details: base name text 1000.
    static void Put(uint32_t itemId, uint32_t type, std::vector<uint32_t> code, uint32_t flags = 0,
                    uint32_t quantity = 1, const char16_t* baseName = nullptr) {
        ItemCliTestSendGeneral({itemId, 0x1000 + itemId, type, 0, 0, 0, 0, flags, 250});
        if (!baseName)
            baseName = TextBuildCodedId(1000);
        ItemCliItemDetails(itemId, 7, quantity, baseName, code.data(), uint32_t(code.size()));
    }
    static void SetOwnName(uint32_t itemId, const std::u16string& name) {
        CArray<char16_t>& own = ItemCliFindItem(itemId)->m_ownName;
        own.Clear();
        own.Append(name.c_str(), unsigned(name.size() + 1));
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    LogQueueNode* m_log = nullptr;
};

TEST_F(ItemCliNames, DetailsQuantityAndPriceComposeTheStoredTexts) {
    // A range that heads the description and a bonus, composed with 255:
    // wrapped in colours, the name in the rarity wrap once a line took it.
    Put(1, 2, {NameWord(573, 20, 10) | 0x80000, NameWord(528, 0, 7)}, 0, 3);
    const ItemClient::CItem* item = ItemCliFindItem(1);
    const std::string head = "2363([2440([2372], 10, 20)]) + 2366([2472([51163])])";
    const std::string bonus = "2364([2436([2372], 7)])";
    EXPECT_EQ(ItemCliComposeItemName(1, 255, 0), item->m_composedName.Ptr()) << "the stored text itself";
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 255, 0)), "2367([2357(3, [1000])])");
    EXPECT_EQ(Inspect(ItemCliGetItemName(1, 0xFD, 0)), "2367([1000])");
    EXPECT_EQ(ItemCliGetItemDescription(1, 0xE5, 0), item->m_description.Ptr());
    EXPECT_EQ(Inspect(item->m_description.Ptr()), head + " + 2 + " + bonus);

    // On demand: the request's own flags, the caller's quantity and level.
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 254, 0)), "2357(3, [1000])");
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 255, 5)), "2367([2357(5, [1000])])");
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 0, 0)), "1000");
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(1, 0xE5, 10)),
              "2363([2438([2372], 15)]) + 2366([2472([51163])]) + 2 + " + bonus);
    const char16_t* name = nullptr;
    const char16_t* description = nullptr;
    EXPECT_EQ(ItemCliGetItemNameEx(1, 0x2, 4, &name, &description), name);
    EXPECT_EQ(Inspect(name), "2357(4, [1000])");
    EXPECT_EQ(Inspect(description), "2440([2372], 10, 20) + 2472([51163]) + 2 + 2436([2372], 7)");

    // A quantity change and a price compose the stored texts again.
    ASSERT_TRUE(ItemCliItemSetQuantity(1, 9));
    EXPECT_EQ(ItemCliGetItemQuantity(1), 9u);
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 255, 0)), "2367([2357(9, [1000])])");
    ASSERT_TRUE(ItemCliItemSetPrice(1, 40));
    EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 255, 0)), "2367([2357(9, [1000])]) + 71729");
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(1, 0xE5, 0)),
              head + " + 2 + " + bonus + " + 2 + 71727([2442([71728], [2498(40)])])");
    ASSERT_TRUE(ItemCliItemSetPrice(1, 0));
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(1, 0xE5, 0)), head + " + 2 + " + bonus);

    // Refused quantities change nothing.
    ItemCliTestSendGeneral({2, 0x1002, 2, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(ItemCliItemSetQuantity(3, 4));
    EXPECT_TRUE(Logged(u"no such item"));
    EXPECT_FALSE(ItemCliItemSetQuantity(2, 4));
    EXPECT_TRUE(Logged(u"no details"));
    EXPECT_FALSE(ItemCliItemSetQuantity(1, 70000));
    EXPECT_TRUE(Logged(u"quantity above 65535"));
    EXPECT_EQ(ItemCliGetItemQuantity(1), 9u);

    // No details, no names.
    EXPECT_EQ(ItemCliComposeItemName(2, 255, 0), nullptr);
    EXPECT_EQ(ItemCliGetItemName(2, 0, 0, 0, &name, &description), nullptr);
    EXPECT_EQ(description, nullptr);
    EXPECT_EQ(ItemCliGetItemDescription(3, 0, 0), nullptr);
}

TEST_F(ItemCliNames, TheOwnNameAndTheSuffixJoinTheDescription) {
    Put(1, 2, {NameWord(528, 0, 7)}, ITEM_FLAG_NAME_SUFFIX);
    SetOwnName(1, u"Gift [of] \u5149");
    const std::string own = "2503(\"Gift [of] \\u5149\")";
    const char16_t* name = nullptr;
    const char16_t* description = nullptr;
    ItemCliGetItemName(1, 0xFD, 0, 0, &name, &description);
    EXPECT_EQ(Inspect(name), "2367([1000])");
    EXPECT_EQ(Inspect(description), "2364([2436([2372], 7)]) + 2 + " + own + " + 2 + 77462");
    // Without a description the name is the own name, as a literal.
    EXPECT_EQ(Inspect(ItemCliGetItemName(1, 0xFD, 0)), "8(\"Gift [of] \\u5149\")");
    EXPECT_TRUE(TextValidateCoded(ItemCliGetItemName(1, 0xFD, 0)));
    // Neither without their request flags.
    ItemCliGetItemName(1, 0x1, 0, 0, &name, &description);
    EXPECT_EQ(Inspect(description), "2364([2436([2372], 7)])");
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(1, 0x10, 0)), "2436([2372], 7) + 2 + 77462");

    // An item without a description gets them alone.
    Put(2, 2, {});
    SetOwnName(2, u"Gift");
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(2, 0xE5, 0)), "2503(\"Gift\")");
    Put(3, 2, {}, ITEM_FLAG_NAME_SUFFIX);
    EXPECT_EQ(Inspect(ItemCliGetItemDescription(3, 0xF5, 0)), "77462");
    EXPECT_EQ(ItemCliGetItemDescription(3, 0x4, 0), nullptr);
}

TEST_F(ItemCliNames, WhatTheServerSendsCannotBreakTheNames) {
    // Base names that are no coded strings show as no text.
    std::u16string runaway(100, char16_t(0x8101));
    runaway.back() = 0x101;
    for (const char16_t* bad : {u"Axe", u"", static_cast<const char16_t*>(runaway.c_str())}) {
        Put(1, 2, {}, 0, 2, bad);
        EXPECT_TRUE(Logged(u"the base name is not a coded string")) << Inspect(bad);
        EXPECT_EQ(Inspect(ItemCliComposeItemName(1, 254, 0)), "2357(2, [100298])");
    }
    ItemCliItemDetails(1, 7, 1, nullptr, nullptr, 0);
    EXPECT_EQ(Inspect(ItemCliGetItemName(1, 0xFD, 0)), "2365([100298])");

    // A formula past the table is none.
    ItemCliTestSendGeneral({4, 0x1004, 2, 0, 0, 2000, 5, 0, 0});
    EXPECT_TRUE(Logged(u"formula 1999 past the formula table"));
    EXPECT_EQ(ItemCliGetItemFormula(4), ITEM_FORMULAS);
    EXPECT_EQ(ItemCliGetItemFormulaCount(4), 0u);
    ItemCliTestSendGeneral({4, 0x1004, 2, 0, 0, ITEM_FORMULAS, 5, 0, 0});
    EXPECT_EQ(ItemCliGetItemFormula(4), ITEM_FORMULAS - 1);
    EXPECT_EQ(ItemCliGetItemFormulaCount(4), 5u);

    // Table indexes from the server's data.
    EXPECT_EQ(Inspect(ItemCliGetElementName(ITEM_ELEMENTS)), "100298");
    EXPECT_TRUE(Logged(u"element 41 past the element table"));
    EXPECT_EQ(Inspect(ItemCliGetElementName(3)), std::to_string(ConstItemGetElement(3)->textId));
    const char16_t* name = u"x";
    const char16_t* description = u"x";
    EXPECT_EQ(ItemCliGetPvpItemName(ITEM_PVP_ITEM_COUNT, 0, &name, &description), nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(description, nullptr);
    EXPECT_TRUE(Logged(u"PvP item 340 past its table"));
    EXPECT_EQ(ItemCliGetPvpUnlockName(ITEM_PVP_UNLOCK_COUNT, 0, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(Logged(u"PvP unlock 390 past its table"));
    uint32_t attribute = 0, rank = 9;
    EXPECT_FALSE(ItemCliGetPvpItemRestriction(ITEM_PVP_ITEM_COUNT, &attribute, &rank));
    EXPECT_EQ(attribute, 51u);
    EXPECT_EQ(rank, 0u);

    // Inside the tables they compose: an unlock is an upgrade with the
    // caller's code.
    EXPECT_EQ(Inspect(ItemCliGetPvpItemName(0, 0, &name, &description)),
              std::to_string(ConstItemPvpGet(0)->nameTextId));
    const uint32_t code[] = {NameWord(603, 2), ITEM_CODE_TERMINATOR};
    EXPECT_EQ(Inspect(ItemCliGetPvpUnlockName(0, 0x2, 2, code, &name, &description)),
              std::to_string(ConstItemPvpGetUnlock(0)->textId));
    EXPECT_EQ(Inspect(description), "37404([37285])");
    EXPECT_FALSE(ItemCliGetPvpItemRestriction(0, &attribute, &rank));
    EXPECT_EQ(attribute, 51u);
}

}  // namespace
