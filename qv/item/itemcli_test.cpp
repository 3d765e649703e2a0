// The item client's records: the table by id, the general and detail
// updates, the code readers, the queries, and what it refuses of a server.
#include "qv/item/itemcli.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "qv/const/constitem.h"
#include "qv/download/download.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/item/itemmsg.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// The code sits from bit 20 up and the value below it, with no mask: Word(590, 7) is 0x24E00007,
// while a value wider than 20 bits would run into the code.
constexpr uint32_t Word(uint32_t code, uint32_t value) {
    return code << 20 | value;
}
// The argument starts at bit 8 and is not masked either, so ArgWord(592, 5) is 0x25000500. 0x3FF,
// the widest argument used here, fills bits 8 to 17.
constexpr uint32_t ArgWord(uint32_t code, uint32_t arg) {
    return code << 20 | arg << 8;
}

// The records and the download switch are shared by the whole process, so the fixture sets them up
// before each test and puts them back after it. The log queue is opened per test so that refusals
// can be checked by their text.
class ItemCliRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test may have left, as the tests reuse the same small ids.
        ItemCliResetRecords();
        DownloadEnable(false);  // no file client: the files items ask for are dropped
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ItemCliResetRecords();
        DownloadEnable(true);
    }
    static ItemCliGeneral General(uint32_t itemId, uint32_t type = 1, uint32_t flags = 0) {
        // The file id is derived from the item id and is not 0 for the ids the tests send as
        // valid, because a file id of 0 is refused. The two zeros are the formula and its count,
        // so these items have no formula.
        return {itemId, 0x1000 + itemId, type, 2, 0x5555, 0, 0, flags, 250};
    }
    // A general message, then details with the code words.
    static void Put(uint32_t itemId, uint32_t type, std::initializer_list<uint32_t> code, uint32_t flags = 0,
                    uint32_t quantity = 1) {
        // The general message has to come first: details for an id without a record are refused.
        ItemCliTestSendGeneral(General(itemId, type, flags));
        // A failed ASSERT_TRUE returns from Put alone, so the calling test would go on with an
        // item that has no details.
        ASSERT_TRUE(ItemCliItemDetails(itemId, 77, quantity, u"Base", code.begin(), uint32_t(code.size())));
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    LogQueueNode* m_log = nullptr;
};

TEST_F(ItemCliRecords, AnIdBeyondTheTableGrowsItWithEmptySlots) {
    // Id 9 arrives in an empty table. The values differ from one another where they are read back,
    // so a swapped field would show.
    ItemCliTestSendGeneral({9, 0x1234, 5, 1, 2, 11, 3, 0x80, 40});
    EXPECT_TRUE(ItemCliValidate(9));
    // Covers the slots that growth left empty, the ids on both sides of 9, and ids far past the
    // end, up to the largest 32-bit value.
    for (uint32_t id : {0u, 1u, 8u, 10u, 5000u, 0xFFFFFFFFu})
        EXPECT_FALSE(ItemCliValidate(id)) << id;
    const ItemData& data = ItemCliGetData(9);
    EXPECT_EQ(data.fileId, 0x1234u);
    EXPECT_EQ(data.type, 5);
    EXPECT_EQ(data.dyeColor, 2);
    EXPECT_EQ(data.value, 40u);
    EXPECT_EQ(ItemCliGetItemFormula(9), 10u) << "the field is the formula + 1";
    EXPECT_EQ(ItemCliGetItemFormulaCount(9), 3u);
    // No details have come yet, and the quantity then reads as 1.
    EXPECT_EQ(ItemCliGetItemQuantity(9), 1u);
    EXPECT_FALSE(ItemCliIsItemPlain(9)) << "flag 0x80";

    // No formula: 1498 and count 0, whatever the count field says.
    ItemCliTestSendGeneral({3, 0x1234, 5, 1, 2, 0, 3, 0, 40});
    EXPECT_EQ(ItemCliGetItemFormula(3), ITEM_FORMULAS);
    EXPECT_EQ(ItemCliGetItemFormulaCount(3), 0u);
    EXPECT_EQ(ItemCliGetItemProfession(3), ITEM_PROFESSION_NONE);
    EXPECT_TRUE(ItemCliIsItemPlain(3));
    // The table holds empty slots as well, so this counts records: items 9 and 3.
    EXPECT_EQ(ItemCliTestCountItems(), 2u);
}

// Gives item 7 details, a bag place, a price and the assigned flag, sends a second general message
// for it, and checks field by field what survived.
TEST_F(ItemCliRecords, AGeneralUpdateKeepsTheBagPlaceAndPriceAndDropsTheDetails) {
    ItemClient::CBag bag;
    bag.bagIndex = 4;
    bag.bagSlot = 1;
    Put(7, 2, {ArgWord(ITEM_CODE_COLOR, 3)}, 0, 5);
    // Slot 6 and set mask 0x5 are not 0, so the values kept below can be told from cleared ones.
    ItemCliTestPlace(7, &bag, 6, 0x5);
    ASSERT_TRUE(ItemCliItemSetPrice(7, 900));
    ItemCliTestSetAssigned(7);
    uint32_t def = 0;
    // The 77 is the definition id that Put passes with the details.
    ASSERT_TRUE(ItemCliGetItemDef(7, &def));
    EXPECT_EQ(def, 77u);
    EXPECT_EQ(ItemCliGetItemColor(7), 3u);
    EXPECT_EQ(ItemCliGetItemQuantity(7), 5u);

    // Type 12 in place of 2 proves that the update itself was taken, and not dropped as a whole.
    ItemCliTestSendGeneral(General(7, 12));
    const ItemClient::CItem* item = ItemCliFindItem(7);
    EXPECT_TRUE(ItemCliIsItemInInventory(7));
    EXPECT_EQ(item->m_holdingBag, &bag);
    EXPECT_EQ(ItemCliGetItemSlot(7), 6u);
    EXPECT_EQ(ItemCliGetItemEquipSets(7), 0x5u);
    EXPECT_EQ(item->m_price, 900u);
    EXPECT_FALSE(item->IsDetailHigh());
    EXPECT_FALSE(item->IsAssigned()) << "the update ends the assignment";
    EXPECT_EQ(ItemCliGetItemColor(7), ITEM_COLOR_NONE) << "no details, no code";
    EXPECT_FALSE(ItemCliGetItemDef(7, &def));
    // A failed read also clears the output, which still held 77 from the call above.
    EXPECT_EQ(def, 0u);
    EXPECT_EQ(ItemCliGetItemQuantity(7), 1u);
    EXPECT_EQ(ItemCliGetData(7).type, 12);

    // Out of the inventory, an update takes it out of its bag too.
    item = ItemCliFindItem(7);
    // The flag is cleared by hand on the record, so that the next update differs from the previous
    // one in this condition alone.
    const_cast<ItemClient::CItem*>(item)->m_internalFlags &= ~ITEM_FLAG_INTERNAL_INVENTORY;
    ItemCliTestSendGeneral(General(7));
    EXPECT_EQ(item->m_holdingBag, nullptr);
    EXPECT_EQ(ItemCliGetItemSlot(7), 0u);
    EXPECT_EQ(ItemCliGetItemEquipSets(7), 0u);
}

TEST_F(ItemCliRecords, Bit31OfTheFileIdAsksForTheDataFileUnlessComposite) {
    // 0x80000000 | 0x321 asks for file 0x321. Of the four items here, this one adds the single
    // entry expected in the list.
    ItemCliTestSendGeneral({1, 0x80000000 | 0x321, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ItemCliGetData(1).fileId, 0x321u) << "stored without bit 31";
    ItemCliTestSendGeneral({2, 0x80000000 | 0x322, 1, 0, 0, 0, 0, ITEM_FLAG_COMPOSITE, 0});
    ItemCliTestSendGeneral({3, 0x323, 1, 0, 0, 0, 0, 0, 0});
    // The same file asked for by another item adds no second entry.
    ItemCliTestSendGeneral({4, 0x80000000 | 0x321, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ItemCliTestFiles(), std::vector<uint32_t>({0x321}));

    // A book whose code names no book (33) asks for no page files.
    Put(5, ITEM_TYPE_BOOK, {Word(ITEM_CODE_BOOK, ITEM_BOOKS)});
    EXPECT_EQ(ItemCliGetItemBook(5), ITEM_BOOKS);
    EXPECT_EQ(ItemCliTestFiles().size(), 1u);
}

TEST_F(ItemCliRecords, CodeLookupsTakeTheFirstMatchBeforeTheTerminator) {
    const uint32_t T = ITEM_CODE_TERMINATOR;
    // Each row is read with the defaults 41 and 99, which no matching row expects, so a default
    // can't pass for a found word.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        // The argument is bits 8 to 17 and the value is bits 0 to 17 of the same word:
        // ArgWord(592, 3) | 0xAB gives the argument 3 and the value 0x3AB.
        uint32_t arg, value;  // of code 592
        // The ten argument bits read as two's complement: 0x3FF is 1023 unsigned and -1 signed,
        // 0x200 is 512 and -512. Rows without a match hold 0 here, which is not compared.
        int32_t signedArg;
    } cases[] = {
        {"absent", {Word(590, 7), T}, 41, 99, 0},
        {"first match wins", {ArgWord(592, 5), ArgWord(592, 6), T}, 5, 5 << 8, 5},
        {"bit 17 signs the argument", {ArgWord(592, 0x3FF), T}, 0x3FF, 0x3FF00, -1},
        {"bits 18 and 19 stay out", {ArgWord(592, 0x200) | 0xC0000, T}, 0x200, 0x20000, -512},
        {"low byte stays out of the argument", {ArgWord(592, 3) | 0xAB, T}, 3, 0x3AB, 3},
        {"a word at the terminator ends the scan", {Word(590, 1), T, ArgWord(592, 4)}, 41, 99, 0},
        {"so does any word above it", {0xC0000001, ArgWord(592, 4)}, 41, 99, 0},
        {"bit 31 alone does not", {0x80000000 | ArgWord(592, 4), T}, 4, 4 << 8, 4},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.words.size());
        EXPECT_EQ(ItemCodeFindArg(c.words.data(), n, 592, 41), c.arg) << c.what;
        EXPECT_EQ(ItemCodeFindValue(c.words.data(), n, 592, 99), c.value) << c.what;
        // The search gives null when nothing matches, so the signed reader runs on found words
        // alone.
        if (const uint32_t* w = ItemCodeFind(c.words.data(), n, 592)) {
            EXPECT_EQ(ItemCodeGetSignedArg(*w), c.signedArg) << c.what;
        }
    }
    // The count bounds a code without its terminator.
    const uint32_t open[] = {Word(590, 1), ArgWord(592, 4)};
    // With a count of 1 the scan stops before the 592 word in the second place, and the default
    // comes back.
    EXPECT_EQ(ItemCodeFindArg(open, 1, 592, 41), 41u);
}

// Four kinds of item go through every reader: 1 has details without code words, 2 has a word for
// each reader, 3 has no details, and 40 doesn't exist. The first, third and fourth must read
// alike.
TEST_F(ItemCliRecords, TheCodeReadersGiveTheirCodesOrTheirDefaults) {
    Put(1, 8, {});
    // Type 8 matters for the 603 word, which is ignored on other types, as item 4 shows at the
    // end.
    Put(2, 8,
        {ArgWord(587, 6), Word(590, 0x2A), ArgWord(592, 12), Word(598, 0x20001), ArgWord(603, 22), ArgWord(606, 3),
         Word(614, 70), Word(647, 4), Word(648, 0x15)});
    ItemCliTestSendGeneral(General(3));  // no details: read as without codes
    struct Case {
        const char* reader;
        // The components reader has two results, so its lambda packs them as result * 1000 +
        // output. Item 2 gives 42 for both, which is 42042. The output starts at 5, so the default
        // of 14000 also proves that it is set to 0.
        std::function<uint32_t(uint32_t)> read;
        uint32_t def, value;
    } cases[] = {
        {"colour", ItemCliGetItemColor, 14, 6},
        {"components", [](uint32_t id) { uint32_t out = 5; return ItemCliGetItemComponents(id, &out) * 1000 + out; },
         14000, 0x2A * 1000 + 0x2A},
        {"element", ItemCliGetItemElement, ITEM_ELEMENTS, 12},
        {"view value", ItemCliGetItemViewValue, 0, 0x20001},
        {"upgrade target", ItemCliGetUpgradeTargetType, ITEM_TYPES, 22},
        {"tool", ItemCliGetItemTool, ITEM_TOOLS, 3},
        {"unlock", ItemCliGetItemUnlock, 0, 70},
        {"book", ItemCliGetItemBook, ITEM_BOOKS, 4},
        {"page mask", ItemCliGetBookPageMask, 0, 0x15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(1), c.def) << c.reader << ": no code";
        EXPECT_EQ(c.read(2), c.value) << c.reader;
        EXPECT_EQ(c.read(3), c.def) << c.reader << ": no details";
        EXPECT_EQ(c.read(40), c.def) << c.reader << ": no item";
    }
    // Only an upgrade component names a target type.
    Put(4, 2, {ArgWord(603, 22)});
    EXPECT_EQ(ItemCliGetUpgradeTargetType(4), ITEM_TYPES);
}

// Being equippable and having a mask are separate answers: type 0 and the item in bag slot 6 have
// a mask and still can't be equipped.
TEST_F(ItemCliRecords, EquipQueriesFollowTheTypeTable) {
    ItemClient::CBag unequippable;
    unequippable.bagSlot = 6;
    Put(1, 2, {});        // slot 0
    Put(2, 44, {});       // slot 7
    Put(3, 0, {});        // type 0 (slot 2)
    Put(4, 14, {});       // no slot
    Put(5, 200, {});      // past the table
    Put(6, 2, {});
    // Item 6 has the same type as item 1, so its bag's slot is what makes it unequippable. Its
    // mask stays 1.
    ItemCliTestPlace(6, &unequippable, 0, 0);
    ItemCliTestSendGeneral(General(7, 2));  // no details
    // The mask is 1 shifted by the type's slot: type 44 has slot 7, so the mask is 0x80. It is 0
    // without a slot, without details or without an item.
    const struct {
        uint32_t id;
        bool equippable;
        uint32_t mask;
    } cases[] = {{1, true, 1}, {2, true, 1u << 7}, {3, false, 1u << 2}, {4, false, 0}, {5, false, 0},
                 {6, false, 1}, {7, false, 0}, {99, false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ItemCliIsItemEquippable(c.id), c.equippable) << c.id;
        EXPECT_EQ(ItemCliGetItemEquipMask(c.id), c.mask) << c.id;
    }
    // The lookup by type needs no item. A type without a slot and a type past the table both give
    // ITEM_EQUIP_SLOTS, which is not a slot index.
    EXPECT_EQ(ItemCliTypeGetEquipSlot(44), 7u);
    EXPECT_EQ(ItemCliTypeGetEquipSlot(46), ITEM_EQUIP_SLOTS);
    EXPECT_EQ(ItemCliTypeGetEquipSlot(255), ITEM_EQUIP_SLOTS);
}

TEST_F(ItemCliRecords, AnUpgradeFitsItsTypeOrAGroupTheBaseTypeBelongsTo) {
    // Base types and their compatibility bits: 2 (bits 0, 3, 5), 4 (bit 1),
    // 12 (bit 4), 22 (bits 0, 2, 5), 200 (past the table: none).
    const struct {
        uint32_t target, baseType;
        bool fits;
    } cases[] = {
        {0, 4, true},    {0, 2, false},   {37, 2, true},  {37, 4, false}, {38, 2, true},   {38, 12, false},
        {39, 12, true},  {39, 2, false},  {40, 2, true},  {40, 4, false}, {41, 22, true},  {41, 2, false},
        {22, 22, true},  {5, 22, false},  {0, 200, false},
        // A type past the table has no compatibility word for the flags.
        {200 & 0x3FF, 200, false},
    };
    // The component's flag kind 0x100000 fits bases with bit 8 of their
    // type's word (and, for types with bit 9, base flag 0x400).
    constexpr uint32_t KIND = 0x100000, BASE = 0x400;
    // Both flags stay fixed over the rows so that the target decides, except for type 200, which
    // is refused even when the target names it exactly.
    for (const auto& c : cases) {
        // Starts each pair from an empty table, so nothing of the previous base or component is
        // left under ids 1 and 2.
        ItemCliResetRecords();
        Put(1, c.baseType, {}, BASE);
        // The 598 word comes first, so the search for the 603 word has to pass over another code.
        Put(2, ITEM_TYPE_UPGRADE, {Word(598, 1), ArgWord(603, c.target)}, KIND);
        EXPECT_EQ(ItemCliCanApplyUpgrade(1, 2), c.fits) << c.target << " on " << c.baseType;
    }
    // Any 603 word may name the base's type; a non-upgrade never fits, nor
    // does a component whose flags name no kind or the wrong one.
    ItemCliResetRecords();
    Put(1, 22, {}, BASE);
    // The first word names type 5, which doesn't fit the base; the second names 22, which does.
    // Stopping at the first 603 word would fail this component.
    Put(2, ITEM_TYPE_UPGRADE, {ArgWord(603, 5), ArgWord(603, 22)}, KIND);
    Put(3, 2, {ArgWord(603, 22)}, KIND);
    // The same target as the fitting component but with flags of 0, so the missing kind is the
    // reason it is refused.
    Put(4, ITEM_TYPE_UPGRADE, {ArgWord(603, 22)});
    Put(5, ITEM_TYPE_UPGRADE, {ArgWord(603, 22)}, 0x10000);  // bit 7: not in type 22's word
    EXPECT_FALSE(ItemCliCanApplyUpgrade(1, 4));
    EXPECT_FALSE(ItemCliCanApplyUpgrade(1, 5));
    EXPECT_TRUE(ItemCliCanApplyUpgrade(1, 2));
    EXPECT_FALSE(ItemCliCanApplyUpgrade(1, 3));
    EXPECT_FALSE(ItemCliCanApplyUpgrade(1, 9)) << "no component";
    EXPECT_FALSE(ItemCliCanApplyUpgrade(9, 2)) << "no base";

    // Professions: the component's 11 fits every base; another only its own.
    const struct {
        uint8_t base, component;
        bool fits;
    } professions[] = {{3, 11, true}, {3, 3, true}, {11, 11, true}, {3, 4, false}, {11, 4, false}};
    // Items 1 and 2 are still the pair that fitted above, so the profession alone decides here.
    // The row 11 with 4 shows that 11 on the base is no wildcard.
    for (const auto& p : professions) {
        ItemCliFindItem(1)->m_profession = p.base;
        ItemCliFindItem(2)->m_profession = p.component;
        EXPECT_EQ(ItemCliCanApplyUpgrade(1, 2), p.fits) << int(p.base) << " " << int(p.component);
        EXPECT_EQ(ItemCliGetItemProfession(2), p.component);
    }
}

TEST_F(ItemCliRecords, APvpIndexNeedsTheFlagAndAnEntryOfTheTable) {
    // The table's entries are all empty until the game data bring them.
    Put(1, 2, {Word(630, 5)}, ITEM_FLAG_PVP);
    Put(2, 2, {Word(630, 5)});
    Put(3, 2, {Word(630, 0x3FFFF)}, ITEM_FLAG_PVP);
    for (uint32_t id : {1u, 2u, 3u, 4u})
        EXPECT_EQ(ItemCliGetItemPvpIndex(id), 0u) << id;
    // Shows that entry 5 can be read and has the key 0, which explains the result for item 1.
    EXPECT_EQ(ConstItemPvpGet(5)->key, 0u);
}

TEST_F(ItemCliRecords, WhatBreaksTheServersRulesIsLoggedAndChangesNothing) {
    // The record that must survive each refusal: type 2, quantity 3, colour 6. Most cases aim at
    // this same id with other values, so a partial update would show.
    Put(1, 2, {ArgWord(587, 6)}, 0, 3);
    // One word more than the 64 that are allowed.
    std::vector<uint32_t> longCode(65, Word(598, 1));
    struct Case {
        const char* what;
        // Each call is run later, inside the loop, so that its log line falls between the emptying
        // of the queue and the check.
        std::function<bool()> call;
        const char16_t* line;
    } cases[] = {
        {"id 2^31", [] { bool e; return ItemCliItemGeneral(General(0x80000000), &e); }, u"item id out of range"},
        {"id 2^20", [] { bool e; return ItemCliItemGeneral(General(ITEM_ID_LIMIT), &e); }, u"item id out of range"},
        {"id 0", [] { bool e; return ItemCliItemGeneral(General(0), &e); }, u"item id out of range"},
        {"file id 0",
         [] { bool e; ItemCliGeneral g = General(1, 9); g.fileId = 0x80000000; return ItemCliItemGeneral(g, &e); },
         u"FileId=0, type=9"},
        {"file id 0 with details",
         [] { bool e; uint32_t name = 77; ItemCliGeneral g = General(1, 9); g.fileId = 0;
              return ItemCliItemGeneral(g, &e, &name); },
         u"FileId=0, item name=77. type=9"},
        {"terminator inside a code",
         [] { const uint32_t code[] = {Word(598, 1), ITEM_CODE_TERMINATOR, Word(598, 2)}; return ItemCliItemDetails(1, 5, 1, u"X", code, 3); },
         u"terminator inside the code"},
        {"a word above the terminator",
         [] { const uint32_t code[] = {0xFFFFFFFF}; return ItemCliItemDetails(1, 5, 1, u"X", code, 1); },
         u"terminator inside the code"},
        {"quantity 70,000", [] { return ItemCliItemDetails(1, 5, 70000, u"X", nullptr, 0); }, u"quantity above 65535"},
        {"65 code words", [&] { return ItemCliItemDetails(1, 5, 1, u"X", longCode.data(), 65); },
         u"code longer than 64 words"},
        {"details of no item", [] { return ItemCliItemDetails(2, 5, 1, u"X", nullptr, 0); }, u"no such item"},
        {"price of no item", [] { return ItemCliItemSetPrice(2, 5); }, u"no such item"},
        {"destroy of no item", [] { return ItemCliItemDestroy(0x80000000); }, u"no such item"},
    };
    for (const Case& c : cases) {
        // The result is dropped: this read empties the queue, as several cases expect the same
        // text and an earlier line would satisfy a later one.
        TestLogRead(m_log);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_TRUE(Logged(c.line)) << c.what;
        EXPECT_EQ(ItemCliTestCountItems(), 1u) << c.what;
        EXPECT_EQ(ItemCliGetData(1).type, 2) << c.what;
        EXPECT_EQ(ItemCliGetItemQuantity(1), 3u) << c.what;
        EXPECT_EQ(ItemCliGetItemColor(1), 6u) << c.what;
    }
    // Item 1 needs slots 0 and 1, hence 2. Growing the table before checking the id would show
    // here, even with no record added.
    EXPECT_EQ(ItemCliCtx()->m_itemArray.Count(), 2u) << "no refused id grew the table";

    // Message 354 with file id 0 goes the same way.
    uint8_t record[40] = {};
    ByteStoreLe32(record + 4, 1);
    ByteStoreLe32(record + 12, 4);
    // The handler returns 1 for a refused record too, so the refusal has to be seen in the log and
    // in the unchanged type.
    EXPECT_EQ(ItemCliOnMsg354(record, nullptr), 1);
    EXPECT_TRUE(Logged(u"FileId=0, type=4"));
    EXPECT_EQ(ItemCliGetData(1).type, 2);
}

TEST_F(ItemCliRecords, DestroyAndResetFreeTheRecordsButKeepTheBookTexts) {
    Put(1, 2, {ArgWord(587, 6)});
    Put(2, 2, {});
    // Marks item 2 so that its successor under the same id can be told from it.
    ItemCliTestSetAssigned(2);
    ASSERT_TRUE(ItemCliItemSetPrice(1, 10));
    ASSERT_TRUE(ItemCliItemDestroy(2));
    EXPECT_FALSE(ItemCliValidate(2));
    EXPECT_TRUE(ItemCliValidate(1));
    ItemCliTestSendGeneral(General(2));
    EXPECT_FALSE(ItemCliFindItem(2)->IsAssigned()) << "a new record, not the assigned one";
    EXPECT_EQ(ItemCliFindItem(2)->m_price, 0u);

    // Adds an entry to the file list, and the next two lines set the notify flag and add a book
    // text, so that the reset has each kind of state to deal with.
    ItemCliTestSendGeneral({3, 0x80000000 | 0x99, 1, 0, 0, 0, 0, 0, 0});
    ItemCliEnableFileNotify();
    ItemCliCtx()->bookTexts.push_back({{u"a", u"b", u"c", u"d"}});
    // Unlike the destroy above, this clears the files and the notify flag as well as the items.
    ItemCliReset();
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_FALSE(ItemCliValidate(id));
    EXPECT_TRUE(ItemCliTestFiles().empty());
    EXPECT_FALSE(ItemCliIsFileNotifyOn());
    EXPECT_EQ(ItemCliCtx()->bookTexts.size(), 1u);
    // The table takes items again after the reset.
    ItemCliTestSendGeneral(General(1));
    EXPECT_TRUE(ItemCliValidate(1));
    // The reset leaves the texts in place, so the test removes its own.
    ItemCliCtx()->bookTexts.clear();
}

// Kept global because the window procedure is a plain function and has no fixture to write to.
std::vector<uint32_t> g_itemChanged;  // the ids of UI 260

// Records the id for the one message under test and leaves the others to the default procedure, so
// the frame still works as a normal one.
int ItemChangedProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId != UI_MSG_ITEM_CHANGED)
        return FrameDefProc(hdr, msg, out);
    g_itemChanged.push_back(*static_cast<const uint32_t*>(msg));
    return 0;
}

class ItemCliNotice : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The list outlives a test, so it is emptied before each one.
        g_itemChanged.clear();
        // A frame has to be registered for the message to get it; this one stands for the windows
        // that show items.
        FrameRegisterMsg(FrameCreate(m_parent, 0, 9, ItemChangedProc, nullptr), UI_MSG_ITEM_CHANGED);
    }
};

TEST_F(ItemCliNotice, AGeneralMessageOfAKnownItemTellsTheWindows) {
    ItemCliTestSendGeneral({4, 0x100, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(g_itemChanged.empty()) << "a new item is no change";
    // The second message for id 4 finds a record, which makes it a change.
    ItemCliTestSendGeneral({4, 0x101, 1, 0, 0, 0, 0, 0, 0});
    // An id that is refused must not be announced, so the list holds 4 once and nothing else.
    ItemCliTestSendGeneral({0x80000000, 0x101, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(g_itemChanged, std::vector<uint32_t>({4}));
}

}  // namespace
