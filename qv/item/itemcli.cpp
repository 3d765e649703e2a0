/*
 * Keeps the client's record of each item the server describes and answers the questions the rest
 * of the client asks about items. Records live in a table indexed by item id inside a context that
 * is created on first use and kept in a property slot. A record is filled in two stages: general
 * data creates or resets it, then details add the definition, quantity, codes and names, and
 * queries that need the second stage answer with a default until it has come. Data from the server
 * is checked before use, and what cannot be used is logged and turned away with false. When a
 * record goes, its bag links and its assignment are undone before its memory returns to the pool.
 */
#include "qv/item/itemcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/composite/composite.h"
#include "qv/const/constitem.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"

using ItemClient::CItem;

namespace {

// The record keeps the quantity in 16 bits. Without this limit 70000 would be stored as 70000 -
// 65536 = 4464.
constexpr uint32_t ITEM_QUANTITY_MAX = 0xFFFF;
// A base name arrives as at most 64 characters and its end.
constexpr size_t ITEM_BASE_NAME_MAX_WORDS = 65;

// A null value leaves the array empty, while any string is stored with its end mark, so the empty
// string has a count of 1. This is why tests for a present name ask for a count above 1.
void ItemCliTextSet(CArray<char16_t>* text, const char16_t* value) {
    text->Clear();
    if (!value)
        return;
    unsigned n = 0;
    while (value[n])
        ++n;
    text->Append(value, n);
    text->Add(u'\0');
}

// The code, names and texts go; so do the details bit and the price.
void ItemCliDropDetails(CItem* item) {
    item->m_code.Free();
    item->m_ownName.Free();
    item->m_description.Free();
    item->m_baseName.Free();
    item->m_composedName.Free();
    item->m_singleName.Free();
    // Clearing the bit makes the record answer as not detailed, so the queries stop reading the
    // arrays freed above.
    item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_DETAILS;
    item->m_price = 0;
}

// Writes the log line and nothing more; the caller still has to return false. Quantity for an
// unknown item 99 reads "Item: quantity of item 99: no such item; ignored".
void ItemCliRefuse(const char* operation, uint32_t itemId, const char* why) {
    LogMsg(2, "Item: %s of item %u: %s; ignored", operation, itemId, why);
}

// Gives null both for an unknown item and for one whose details have not come, so callers handle
// the two with a single test and answer their default.
CItem* ItemCliDetailed(uint32_t itemId) {
    CItem* item = ItemCliFindItem(itemId);
    return item && item->IsDetailHigh() ? item : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- codes

const uint32_t* ItemCodeFind(const uint32_t* words, uint32_t count, uint32_t code) {
    // The scan ends at the count or at the first word from the terminator up, whichever comes
    // first, so it also works on an empty array. With repeated codes the first one wins. The
    // result points into the caller's words and is valid while they stay unchanged.
    for (uint32_t i = 0; i < count && words[i] < ITEM_CODE_TERMINATOR; ++i)
        if (ItemCodeGetId(words[i]) == code)
            return &words[i];
    return nullptr;
}

// The default stands for a missing code only. A code that is present with argument 0 returns 0, so
// callers pick a default outside the valid range where they must tell the two apart.
uint32_t ItemCodeFindArg(const uint32_t* words, uint32_t count, uint32_t code, uint32_t def) {
    const uint32_t* word = ItemCodeFind(words, count, code);
    return word ? ItemCodeGetArg(*word) : def;
}

uint32_t ItemCodeFindValue(const uint32_t* words, uint32_t count, uint32_t code, uint32_t def) {
    const uint32_t* word = ItemCodeFind(words, count, code);
    return word ? ItemCodeGetValue(*word) : def;
}

uint32_t CItem::CodeArg(uint32_t code, uint32_t def) const {
    return ItemCodeFindArg(m_code.Ptr(), m_code.Count(), code, def);
}

uint32_t CItem::CodeValue(uint32_t code, uint32_t def) const {
    return ItemCodeFindValue(m_code.Ptr(), m_code.Count(), code, def);
}

// ---------------------------------------------------------------- the context

namespace {

void* ItemContextCreate() {
    ItemCliRegisterAgents();
    return new ItemCliContext;
}

// The record goes with its assignment. A destroyed item's world view is
// told the assignment ended; the reset leaves the views, which go with
// their agents.
void ItemCliFreeItem(ItemCliContext* context, CItem* item, bool tellView) {
    // The assignment has to end while the record still exists, and the table entry is cleared
    // before the pool takes the memory, so a lookup by id cannot return a released record.
    ItemCliEndAssignment(item, tellView);
    context->m_itemArray[item->m_itemId] = nullptr;
    context->itemPool.Delete(item);
}

// destroying: the context goes, and the windows hear nothing of it.
void ItemCliResetContext(ItemCliContext* context, bool destroying) {
    // Bags and items refer to each other, so the bags are reset while the item records still
    // exist. Only then are the items released and the table freed.
    ItemCliBagReset(context);
    // The table has gaps wherever an id was not used, hence the test for null. Releasing an item
    // clears its entry but does not resize the table, so the loop stays valid.
    for (CItem* item : context->m_itemArray)
        if (item)
            ItemCliFreeItem(context, item, false);
    context->m_itemArray.Free();
    context->fileTable.Clear();
    context->useRequest = {};
    if (destroying)
        context->marketPending = {};
    else
        ItemCliMarketClear(context);
}

// The reset returns the items to their pool, so the pools are destroyed after it, and the context
// that owns them goes last.
void ItemCliContextFree(ItemCliContext* context) {
    ItemCliResetContext(context, true);
    context->itemPool.Destroy();
    context->bagPool.Destroy();
    // The agents of items go after the context without a word to it.
    context->agentPool.Destroy();
    ItemCliTimersFree(context);
    delete context;
}

}  // namespace

// The context is made at the first call from anywhere and stored in the slot, so later calls get
// the same one. Even a plain query therefore creates it.
ItemCliContext* ItemCliCtx() {
    auto* context = static_cast<ItemCliContext*>(PropGet(PROP_SLOT_ITEM));
    if (!context) {
        context = static_cast<ItemCliContext*>(ItemContextCreate());
        PropSet(PROP_SLOT_ITEM, context);
    }
    return context;
}

// Ids beyond the table and gaps in it both give null. Id 0 has no record either, since
// ItemCliItemGeneral refuses it. The pointer is good until the item is destroyed or the records
// are reset.
CItem* ItemCliFindItem(uint32_t itemId) {
    ItemCliContext* context = ItemCliCtx();
    return itemId < context->m_itemArray.Count() ? context->m_itemArray[itemId] : nullptr;
}

void ItemCliReset() {
    ItemCliResetContext(ItemCliCtx(), false);
}

// Looks into the slot directly, because ItemCliCtx would create a context just to empty it.
void ItemCliResetRecords() {
    if (auto* context = static_cast<ItemCliContext*>(PropGet(PROP_SLOT_ITEM)))
        ItemCliResetContext(context, false);
}

void ItemCliEnableFileNotify() {
    ItemCliCtx()->fileTable.notify = true;
}

bool ItemCliIsFileNotifyOn() {
    return ItemCliCtx()->fileTable.notify;
}

// ---------------------------------------------------------------- queries

bool ItemCliValidate(uint32_t itemId) {
    return ItemCliFindItem(itemId) != nullptr;
}

// The reference points into the record and an unknown id asserts, so a caller unsure of the id
// asks ItemCliValidate first and does not keep the reference past the item's life.
const ItemData& ItemCliGetData(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    ASSERT_TEXT(item, "item");
    return item->m_data;
}

uint32_t ItemCliGetItemQuantity(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item ? item->m_quantity : 0;
}

uint32_t ItemCliGetItemFormula(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item ? item->m_formula : ITEM_FORMULAS;
}

uint32_t ItemCliGetItemFormulaCount(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item && item->m_formula != ITEM_FORMULAS ? item->m_formulaCount : 0;
}

uint32_t ItemCliGetItemProfession(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    return item ? item->m_profession : ITEM_PROFESSION_NONE;
}

// An unknown item gives 0, which is also the first slot, so the answer means something only for an
// item known to be in a bag.
uint32_t ItemCliGetItemSlot(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item ? item->m_slot : 0;
}

// Bit n stands for weapon set n: an item in sets 0 and 2 gives 1 + 4 = 5.
uint32_t ItemCliGetItemEquipSets(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item ? item->m_equipSets : 0;
}

bool ItemCliIsItemInInventory(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item && item->IsInInventory();
}

bool ItemCliItemHasOwnName(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    return item && item->m_ownName.Count() > 1;
}

// Does not ask for details: a record with general data alone has quantity 1 and no own name, so
// the flag by itself decides.
bool ItemCliIsItemPlain(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item && item->m_quantity <= 1 && item->m_ownName.Count() <= 1 &&
           !(item->m_data.flags & ITEM_FLAG_NOT_PLAIN);
}

bool ItemCliIsItemEquippable(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    if (!item || (item->m_holdingBag && item->m_holdingBag->bagSlot == 6) || !item->m_data.type)
        return false;
    return ItemCliTypeGetEquipSlot(item->m_data.type) != ITEM_EQUIP_SLOTS;
}

uint32_t ItemCliTypeGetEquipSlot(uint32_t type) {
    return ItemTypeGetEquipSlot(type);
}

uint32_t ItemCliGetItemEquipMask(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    return item ? ItemTypeGetEquipMask(item->m_data.type) : 0;
}

// One field holds the definition for both queries and the loot flag tells which kind it is, so a
// detailed item answers true to exactly one of this and ItemCliGetLootDef. The output is written
// in either case, 0 on false.
bool ItemCliGetItemDef(uint32_t itemId, uint32_t* def) {
    const CItem* item = ItemCliDetailed(itemId);
    const bool has = item && !(item->m_data.flags & ITEM_FLAG_LOOT_DEF);
    *def = has ? item->m_definition : 0;
    return has;
}

bool ItemCliGetLootDef(uint32_t itemId, uint32_t* def) {
    const CItem* item = ItemCliDetailed(itemId);
    const bool has = item && (item->m_data.flags & ITEM_FLAG_LOOT_DEF);
    *def = has ? item->m_definition : 0;
    return has;
}

namespace {

uint32_t ItemCliCodeArg(uint32_t itemId, uint32_t code, uint32_t def) {
    const CItem* item = ItemCliDetailed(itemId);
    return item ? item->CodeArg(code, def) : def;
}

uint32_t ItemCliCodeValue(uint32_t itemId, uint32_t code, uint32_t def) {
    const CItem* item = ItemCliDetailed(itemId);
    return item ? item->CodeValue(code, def) : def;
}

}  // namespace

uint32_t ItemCliGetItemColor(uint32_t itemId) {
    return ItemCliCodeArg(itemId, ITEM_CODE_COLOR, ITEM_COLOR_NONE);
}

uint32_t ItemCliGetItemComponents(uint32_t itemId, uint32_t* components) {
    const CItem* item = ItemCliDetailed(itemId);
    const uint32_t* word = item ? ItemCodeFind(item->m_code.Ptr(), item->m_code.Count(), ITEM_CODE_COMPONENTS) : nullptr;
    *components = word ? ItemCodeGetValue(*word) : 0;
    return word ? ItemCodeGetValue(*word) : 14;
}

uint32_t ItemCliGetItemElement(uint32_t itemId) {
    return ItemCliCodeArg(itemId, ITEM_CODE_ELEMENT, ITEM_ELEMENTS);
}

uint32_t ItemCliGetItemViewValue(uint32_t itemId) {
    return ItemCliCodeValue(itemId, ITEM_CODE_VIEW_VALUE, 0);
}

// Reads the first target code alone. ItemCliCanApplyUpgrade walks through all of them, so a
// component with several targets can fit types this does not report.
uint32_t ItemCliGetUpgradeTargetType(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    if (!item || item->m_data.type != ITEM_TYPE_UPGRADE)
        return ITEM_TYPES;
    return item->CodeArg(ITEM_CODE_UPGRADE_TARGET, ITEM_TYPES);
}

uint32_t ItemCliGetItemTool(uint32_t itemId) {
    return ItemCliCodeArg(itemId, ITEM_CODE_TOOL, ITEM_TOOLS);
}

uint32_t ItemCliGetItemUnlock(uint32_t itemId) {
    return ItemCliCodeValue(itemId, ITEM_CODE_UNLOCK, 0);
}

uint32_t ItemCliGetItemBook(uint32_t itemId) {
    return ItemCliCodeValue(itemId, ITEM_CODE_BOOK, ITEM_BOOKS);
}

uint32_t ItemCliGetBookPageMask(uint32_t itemId) {
    return ItemCliCodeValue(itemId, ITEM_CODE_BOOK_PAGES, 0);
}

uint32_t ItemCliGetItemPvpIndex(uint32_t itemId) {
    const CItem* item = ItemCliDetailed(itemId);
    if (!item || !(item->m_data.flags & ITEM_FLAG_PVP))
        return 0;
    const uint32_t index = item->CodeValue(ITEM_CODE_PVP, 0);
    // The range test must stand before the table lookup. The answer 0 covers an unknown item, a
    // missing flag or code, an index out of range and a table entry without a key.
    return index < ITEM_PVP_ITEM_COUNT && ConstItemPvpGet(index)->key ? index : 0;
}

bool ItemCliCanApplyUpgrade(uint32_t baseItemId, uint32_t componentItemId) {
    const CItem* base = ItemCliDetailed(baseItemId);
    const CItem* component = ItemCliDetailed(componentItemId);
    if (!base || !component || component->m_data.type != ITEM_TYPE_UPGRADE)
        return false;
    // A component without a profession fits any base; otherwise the professions must be equal, so
    // one bound to a profession does not fit a base that has none.
    if (component->m_profession != ITEM_PROFESSION_NONE && component->m_profession != base->m_profession)
        return false;
    // The type groups and the bit of the base type's compatibility word
    // that puts a type in each.
    struct Group {
        uint32_t target;
        uint32_t bit;
    };
    // A target can name a group of types instead of one type. Target 37, for example, goes with
    // bit 5, so it fits when the base type's word has 1 << 5 = 0x20 set.
    static constexpr Group GROUPS[] = {{0, 1}, {37, 5}, {38, 3}, {39, 4}, {40, 0}, {41, 2}};
    const uint32_t baseType = base->m_data.type;
    // A base type beyond the type table gets no group bits, which keeps the lookup inside the
    // table and leaves only an exact match in the loop below.
    const uint32_t baseBits = baseType < ITEM_TYPES ? ItemTypeGet(baseType).bits : 0;
    if (!ItemNameUpgradeFlagsFit(component->m_data.flags, base->m_data.flags, baseBits))
        return false;
    const CArray<uint32_t>& code = component->m_code;
    // One matching target is enough, so the loop goes on past targets that do not fit. A component
    // without any target code ends at false.
    for (uint32_t i = 0; i < code.Count() && code[i] < ITEM_CODE_TERMINATOR; ++i) {
        if (ItemCodeGetId(code[i]) != ITEM_CODE_UPGRADE_TARGET)
            continue;
        const uint32_t target = ItemCodeGetArg(code[i]);
        if (target == baseType)
            return true;
        for (const Group& group : GROUPS)
            if (target == group.target && (baseBits & (1u << group.bit)))
                return true;
    }
    return false;
}

// ---------------------------------------------------------------- records

bool ItemCliItemGeneral(const ItemCliGeneral& general, bool* existed, const uint32_t* detailName) {
    *existed = false;
    // The table is indexed by the id: an id past the limit would make it
    // take gigabytes.
    if (!general.itemId || general.itemId >= ITEM_ID_LIMIT) {
        ItemCliRefuse("general data", general.itemId, "item id out of range");
        return false;
    }
    // The top bit is not part of the file id but asks for the file to be put into the file table
    // at the end. 0x80004001 is file 0x4001 with that request, and 0x80000000 alone counts as no
    // file and is refused.
    const uint32_t fileId = general.fileId & 0x7FFFFFFF;
    if (!fileId) {
        if (detailName)
            LogMsg(2, "FileId=0, item name=%d. type=%d", int(*detailName), int(general.type));
        else
            LogMsg(2, "FileId=0, type=%d", int(general.type));
        return false;
    }
    ItemCliContext* context = ItemCliCtx();
    CItem* item = ItemCliFindItem(general.itemId);
    uint32_t price = 0;
    if (item) {
        ItemCliEndAssignment(item);
        *existed = true;
        // ItemCliDropDetails sets the price to 0, and general data does not carry one. It is saved
        // here and written back below, so an update does not lose the known price.
        price = item->m_price;
        ItemCliDropDetails(item);
    } else {
        CArray<CItem*>& table = context->m_itemArray;
        if (general.itemId >= table.Count()) {
            const unsigned old = table.Count();
            // Growing makes room up to the new id, and the new entries are set to null because
            // lookups take any other value for a record. With 3 entries and id 6 the count becomes
            // 7 and entries 3 to 6 are cleared.
            table.SetCount(general.itemId + 1);
            for (unsigned i = old; i < table.Count(); ++i)
                table[i] = nullptr;
        }
        item = context->itemPool.New();
        item->m_itemId = general.itemId;
        table[general.itemId] = item;
    }
    item->m_data.fileId = fileId;
    item->m_data.type = uint8_t(general.type);
    item->m_data.dyeByte = uint8_t(general.dyeByte);
    item->m_data.dyeColor = uint16_t(general.dyeColor);
    item->m_price = price;
    item->m_data.value = general.value;
    item->m_data.flags = general.flags;
    item->m_quantity = 1;
    // A formula past the formula table is none: readers index the table
    // with what they get here.
    uint32_t formula = general.formulaPlusOne ? general.formulaPlusOne - 1 : ITEM_FORMULAS;
    // The value arrives one higher so that 0 can mean none: 1 is formula 0, and 0 becomes
    // ITEM_FORMULAS. That limit itself passes the test, since it is the mark for none.
    if (formula > ITEM_FORMULAS) {
        LogMsg(2, "Item: general data of item %u: formula %u past the formula table; read as none", general.itemId,
               formula);
        formula = ITEM_FORMULAS;
    }
    item->m_formula = uint16_t(formula);
    item->m_formulaCount = uint8_t(formula != ITEM_FORMULAS ? general.formulaCount : 0);
    // Everything but the inventory bit is cleared, the details bit included, so the item counts as
    // not detailed until ItemCliItemDetails runs again.
    item->m_internalFlags &= ITEM_FLAG_INTERNAL_INVENTORY;
    item->m_profession = ITEM_PROFESSION_NONE;
    // An item in the inventory keeps its slot and weapon sets, so new data does not move it. For
    // one outside, the old place is dropped so that a reused id does not inherit it.
    if (!item->IsInInventory()) {
        ItemCliBagDropStalePlace(item);
        item->m_slot = 0;
        item->m_equipSets = 0;
    }
    if ((general.fileId & 0x80000000) && !(general.flags & ITEM_FLAG_COMPOSITE))
        context->fileTable.Add(general.itemId, 1, &fileId);
    return true;
}

bool ItemCliItemDetails(uint32_t itemId, uint32_t def, uint32_t quantity, const char16_t* baseName,
                        const uint32_t* code, uint32_t count) {
    // The checks from here down to the code words come before the first write, so refused details
    // leave the record as it was. General data must have created the record before.
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemCliRefuse("details", itemId, "no such item");
        return false;
    }
    if (quantity > ITEM_QUANTITY_MAX) {
        ItemCliRefuse("details", itemId, "quantity above 65535");
        return false;
    }
    if (count > ITEM_CODE_MAX_WORDS) {
        ItemCliRefuse("details", itemId, "code longer than 64 words");
        return false;
    }
    // A word at or above the terminator would end every scan early.
    for (uint32_t i = 0; i < count; ++i)
        if (code[i] >= ITEM_CODE_TERMINATOR) {
            ItemCliRefuse("details", itemId, "terminator inside the code");
            return false;
        }
    item->m_definition = def;
    item->m_quantity = uint16_t(quantity);
    item->m_code.Clear();
    item->m_code.Append(code, count);
    // The terminator ends the scans in the stored array, so a code of the full 64 words takes 65
    // entries.
    item->m_code.Add(ITEM_CODE_TERMINATOR);
    // The composer nests the base name in every name it builds, so it must
    // be a coded string.
    if (baseName && *baseName && TextValidateCoded(baseName, ITEM_BASE_NAME_MAX_WORDS)) {
        ItemCliTextSet(&item->m_baseName, baseName);
    } else {
        LogMsg(2, "Item: details of item %u: the base name is not a coded string; shown as no text", itemId);
        TextBuildCodedBufId(&item->m_baseName, TEXT_ID_NONE);
    }
    // The names and the description are built from the fields stored above, so this has to follow
    // them. A later change of price or quantity composes them again.
    ItemCliComposeTexts(item);
    item->m_internalFlags |= ITEM_FLAG_INTERNAL_DETAILS;
    if (item->m_data.type == ITEM_TYPE_BOOK) {
        // ITEM_BOOKS is the default for a missing code and passes quietly as no book. A larger
        // number can only come from the server and is logged, since it would index past the book
        // table.
        const uint32_t book = item->CodeValue(ITEM_CODE_BOOK, ITEM_BOOKS);
        if (book < ITEM_BOOKS) {
            const ConstItemBook* entry = ConstItemGetBook(book);
            CArray<uint32_t> files;
            // Empty pages have a 0 in the list and are skipped, so the file table is asked just
            // for files that exist as ids; the book's own file follows if it has one.
            for (const uint32_t* page = entry->pagesBegin; page != entry->pagesEnd; ++page)
                if (*page)
                    files.Add(*page);
            if (entry->fileId)
                files.Add(entry->fileId);
            ItemCliCtx()->fileTable.Add(itemId, files.Count(), files.Ptr());
        } else if (book != ITEM_BOOKS) {
            LogMsg(2, "Item: book item %u names book %u past the book table", itemId, book);
        }
    }
    return true;
}

bool ItemCliItemSetPrice(uint32_t itemId, uint32_t price) {
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemCliRefuse("price", itemId, "no such item");
        return false;
    }
    // Details are not needed for a price. If they come later, composing the texts then picks up
    // the price stored here.
    item->m_price = price;
    // The description shows the price.
    if (item->IsDetailHigh())
        ItemCliComposeTexts(item);
    return true;
}

bool ItemCliItemSetQuantity(uint32_t itemId, uint32_t quantity) {
    CItem* item = ItemCliFindItem(itemId);
    if (!item || !item->IsDetailHigh()) {
        ItemCliRefuse("quantity", itemId, item ? "no details" : "no such item");
        return false;
    }
    if (quantity > ITEM_QUANTITY_MAX) {
        ItemCliRefuse("quantity", itemId, "quantity above 65535");
        return false;
    }
    item->m_quantity = uint16_t(quantity);
    ItemCliComposeTexts(item);
    return true;
}

bool ItemCliItemDestroy(uint32_t itemId) {
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemCliRefuse("destroy", itemId, "no such item");
        return false;
    }
    // Nothing may keep pointing at the record that goes.
    ItemCliBagForgetItem(item);
    ItemCliDropDetails(item);
    // The record is gone after this call. It comes last because the two steps before it still work
    // on the record, and true lets the item's view in the world hear that the assignment ended.
    ItemCliFreeItem(ItemCliCtx(), item, true);
    return true;
}

void ItemCliItemChanged(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    ASSERT_TEXT(item, "item");
    // An item lying in the world has a view that shows its data.
    if (item->m_agent)
        AvItemReload(item->m_agent);
    // The payload lives on the stack, so a window that needs the id after the broadcast must copy
    // it.
    uint32_t payload[] = {itemId};
    FrameBroadcastMsg(UI_MSG_ITEM_CHANGED, payload, nullptr);
    CompositeOnItemChanged(itemId);
}

// ---------------------------------------------------------------- the server's items

int ItemCliOnMsg354(const uint8_t* record, void*) {
    // The nine little-endian words start at byte 4 of the record and fill ItemCliGeneral in the
    // order of its members, so reordering that struct would silently mix up the fields.
    const ItemCliGeneral general = {
        ByteLoadLe32(record + 4),  ByteLoadLe32(record + 8),  ByteLoadLe32(record + 12),
        ByteLoadLe32(record + 16), ByteLoadLe32(record + 20), ByteLoadLe32(record + 24),
        ByteLoadLe32(record + 28), ByteLoadLe32(record + 32), ByteLoadLe32(record + 36),
    };
    bool existed;
    // A change is announced only for an item that was known before. For a new one or refused data
    // nothing is sent, and the handler returns 1 in all cases.
    if (ItemCliItemGeneral(general, &existed) && existed)
        ItemCliItemChanged(general.itemId);
    return 1;
}

namespace {

void ItemContextDestroy(void* context) {
    ItemCliContextFree(static_cast<ItemCliContext*>(context));
}

}  // namespace

// Ties the life of the context to its property slot: the slot makes it through ItemContextCreate
// and releases it through ItemContextDestroy, which takes the path that tells the windows nothing.
void ItemMsgStartup() {
    PropRegisterCreate(PROP_SLOT_ITEM, ItemContextCreate);
    PropRegisterDestroy(PROP_SLOT_ITEM, ItemContextDestroy);
}
