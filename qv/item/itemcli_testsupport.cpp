/*
 * Puts items into the item client for tests and turns its state back into something a test can
 * compare. Items go in as byte records handed straight to the message handlers, so they pass the
 * same checks as a server's; the bag place, flags and shown names are then written on the stored
 * record. All of it works on the one context from ItemCliCtx(), and an item must be sent before it
 * can be placed or marked. For longer message sequences, one function dumps the model as text and
 * another follows its pointers and names the first broken link.
 */
#include <cstdio>
#include <map>

#include "base/rtl/bytes.h"
#include "engine/text/text.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/item/itemmsg.h"

namespace {

// A null value leaves the array empty, without even a terminator, while an empty string leaves one
// element, the terminator. "ab" gives three.
void ItemCliTestSetText(CArray<char16_t>* text, const char16_t* value) {
    text->Clear();
    if (!value)
        return;
    while (*value)
        text->Add(*value++);
    text->Add(u'\0');
}

}  // namespace

void ItemCliTestSendGeneral(const ItemCliGeneral& general) {
    // Four bytes of message id and nine fields of four bytes make 40.
    uint8_t record[40] = {};
    ByteStoreLe32(record, 354);
    // The order is that of the record, so field i lands at 4 + 4 * i: the item id at 4, the type
    // at 12, the value at 36.
    const uint32_t fields[] = {general.itemId,         general.fileId, general.type,  general.dyeByte, general.dyeColor,
                               general.formulaPlusOne, general.formulaCount, general.flags, general.value};
    for (unsigned i = 0; i < 9; ++i)
        ByteStoreLe32(record + 4 + 4 * i, fields[i]);
    // The result is ignored. A refused item leaves no record, which callers notice when they look
    // for it.
    ItemCliOnMsg354(record, nullptr);
}

void ItemCliTestPutItem(uint32_t itemId, const ItemCliTestItem& item) {
    const ItemData& d = item.data;
    // The details below need this record to exist. The two zeros mean no formula.
    ItemCliTestSendGeneral({itemId, d.fileId, d.type, d.dyeByte, d.dyeColor, 0, 0, d.flags, d.value});
    // Two words are enough, as there is at most one for the colour and one for the view value.
    uint32_t code[2];
    uint32_t count = 0;
    // Colour has its own flag because 0 is a colour a test may want. Colour 3 is stored as 3 << 8,
    // which is 0x300 below the code.
    if (item.hasColor)
        code[count++] = ITEM_CODE_COLOR << 20 | (item.color & 0x3FF) << 8;
    // A view value of 0 needs no word, since the reader gives 0 without one. Larger values are cut
    // to the 18 bits a word has for them.
    if (item.viewValue)
        code[count++] = ITEM_CODE_VIEW_VALUE << 20 | (item.viewValue & 0x3FFFF);
    // A plain name goes to the server's side as a literal inside a coded
    // text; the record then shows the test's names as they are.
    const char16_t* name = item.name ? item.name : u"";
    // Bit 15 is masked off before the comparison. An ordinary letter falls below the base and is
    // wrapped; an empty name starts with 0 and counts as plain.
    const bool coded = (name[0] & 0x7FFF) >= WORD_VALUE_BASE;
    ItemCliItemDetails(itemId, 0, 1, coded ? name : TextBuildCoded(8, {{TEXT_PARAM_STR1, name}}), code, count);
    // Comes after the details, so the test's names are the last ones written. The record is
    // missing if the general message was refused.
    if (ItemClient::CItem* record = ItemCliFindItem(itemId)) {
        ItemCliTestSetText(&record->m_singleName, item.name);
        // Without a composed name of its own, the item shows its single name in both places.
        ItemCliTestSetText(&record->m_composedName, item.composedName ? item.composedName : item.name);
    }
}

// Links the item and the bag in both directions, as the model check expects. The item must exist,
// and it should be placed once and in an empty slot: the count goes up with each call, whatever
// the slot held.
void ItemCliTestPlace(uint32_t itemId, ItemClient::CBag* bag, uint32_t slot, uint32_t equipSets) {
    ItemClient::CItem* item = ItemCliFindItem(itemId);
    // The bag grows to just fit the slot, with empty slots before it: slot 6 in a new bag gives 7
    // slots.
    if (bag->slots.size() <= slot)
        bag->slots.resize(slot + 1, nullptr);
    bag->slots[slot] = item;
    ++bag->itemCount;
    item->m_holdingBag = bag;
    // Cut to 8 bits, so slots above 255 would no longer match the index in the bag: 300 would be
    // stored as 44.
    item->m_slot = uint8_t(slot);
    item->m_equipSets = uint8_t(equipSets);
    // With this flag set, a later general message leaves the item in its bag.
    item->m_internalFlags |= ITEM_FLAG_INTERNAL_INVENTORY;
}

// The item must exist, as the found record is used without a check; the same goes for the agent
// setter below.
void ItemCliTestSetAssigned(uint32_t itemId) {
    ItemCliFindItem(itemId)->m_internalFlags |= ITEM_FLAG_INTERNAL_ASSIGNED;
}

void ItemCliTestSetAgent(uint32_t itemId, uint32_t agent) {
    ItemCliFindItem(itemId)->m_agent = agent;
}

// The ids come in the table's own order, and tests compare them in that order.
std::vector<uint32_t> ItemCliTestFiles() {
    std::vector<uint32_t> out;
    for (const ItemClient::CFileTable::FileDef& def : ItemCliCtx()->fileTable.defs)
        out.push_back(def.fileId);
    return out;
}

// Counts records and not slots: with item 9 alone the table has at least ten slots and the result
// is 1.
unsigned ItemCliTestCountItems() {
    unsigned n = 0;
    for (ItemClient::CItem* item : ItemCliCtx()->m_itemArray)
        n += item != nullptr;
    return n;
}

// Everything is printed as ids and numbers, without addresses, so that dumps of two equal models
// are equal text.
std::string ItemCliTestDumpModel() {
    ItemCliContext* context = ItemCliCtx();
    std::string out;
    // Holds one line or piece of a line at a time; snprintf would cut a longer one at 255
    // characters.
    char line[256];
    // An absent item prints as 0, which can't be mistaken for a real one because item id 0 is
    // refused.
    auto id = [](const ItemClient::CItem* item) { return item ? item->m_itemId : 0u; };
    for (const auto& [inventoryId, inv] : context->inventoryTable) {
        std::snprintf(line, sizeof line, "inventory %u%s gold %u storage %u bags %u held %u active %u spec %d%d\n",
                      inventoryId, inv == context->playerInventory ? " (player)" : "", inv->gold, inv->storageGold,
                      inv->storageBagCount, id(inv->heldItem), inv->activeSet, inv->m_equipSpec != nullptr,
                      inv->equipSpecReady);
        out += line;
        // Sets are printed even when empty, as "0 0", while bag slots below appear when they hold
        // a bag.
        for (uint32_t set = 0; set < ITEM_PLAYER_EQUIP_SETS; ++set) {
            std::snprintf(line, sizeof line, " set %u: %u %u\n", set, id(inv->equipSets[set][0]),
                          id(inv->equipSets[set][1]));
            out += line;
        }
        for (uint32_t slot = 0; slot < ITEM_BAG_SLOTS; ++slot)
            if (inv->m_bag[slot]) {
                std::snprintf(line, sizeof line, " slot %u: bag %u\n", slot, inv->m_bag[slot]->bagId);
                out += line;
            }
        if (inv->m_bagEquip) {
            std::snprintf(line, sizeof line, " equipment: bag %u\n", inv->m_bagEquip->bagId);
            out += line;
        }
    }
    for (const ItemClient::CBag* bag : context->m_bagArray) {
        if (!bag)
            continue;
        // Ends without a line break, as the slots follow on the same line: item 7 in the middle of
        // three slots reads ": 0 7 0".
        std::snprintf(line, sizeof line, "bag %u type %u slot %u item %u count %u of %zu inventory %u:", bag->bagId,
                      bag->type, bag->bagSlot, id(bag->item), bag->itemCount, bag->slots.size(),
                      bag->inventory ? bag->inventory->inventoryId : 0u);
        out += line;
        for (const ItemClient::CItem* item : bag->slots) {
            std::snprintf(line, sizeof line, " %u", id(item));
            out += line;
        }
        out += "\n";
    }
    for (const ItemClient::CItem* item : context->m_itemArray) {
        if (!item)
            continue;
        // The flags are in hex, the client's own before the slash and those from the general
        // message after it.
        std::snprintf(line, sizeof line, "item %u bag %u slot %u own %u sets %u flags %x/%x qty %u price %u prof %u\n",
                      item->m_itemId, item->m_holdingBag ? item->m_holdingBag->bagId : 0u, item->m_slot,
                      item->m_ownBag ? item->m_ownBag->bagId : 0u, item->m_equipSets, item->m_internalFlags,
                      item->m_data.flags, item->m_quantity, item->m_price, item->m_profession);
        out += line;
    }
    return out;
}

// Builds a record from the message id and the words after it, and runs that message's handler
// directly. An id without an entry, such as 320, 333 or 342, makes at() throw std::out_of_range.
void ItemCliTestReceive(uint32_t id, const std::vector<uint32_t>& words) {
    using Handler = int (*)(const uint8_t*, void*);
    static const std::map<uint32_t, Handler> handlers = {
        {312, ItemCliOnMsg312}, {313, ItemCliOnMsg313}, {314, ItemCliOnMsg314}, {315, ItemCliOnMsg315},
        {316, ItemCliOnMsg316}, {317, ItemCliOnMsg317}, {318, ItemCliOnMsg318}, {319, ItemCliOnMsg319},
        {321, ItemCliOnMsg321}, {322, ItemCliOnMsg322}, {323, ItemCliOnMsg323}, {324, ItemCliOnMsg324},
        {325, ItemCliOnMsg325}, {326, ItemCliOnMsg326}, {327, ItemCliOnMsg327}, {328, ItemCliOnMsg328},
        {329, ItemCliOnMsg329}, {330, ItemCliOnMsg330}, {331, ItemCliOnMsg331}, {332, ItemCliOnMsg332},
        {334, ItemCliOnMsg334}, {335, ItemCliOnMsg335}, {336, ItemCliOnMsg336}, {337, ItemCliOnMsg337},
        {338, ItemCliOnMsg338}, {339, ItemCliOnMsg339}, {340, ItemCliOnMsg340}, {341, ItemCliOnMsg341},
        {343, ItemCliOnMsg343}, {344, ItemCliOnMsg344}, {345, ItemCliOnMsg345}, {346, ItemCliOnMsg346},
        {347, ItemCliOnMsg347}, {348, ItemCliOnMsg348}, {349, ItemCliOnMsg349}, {350, ItemCliOnMsg350},
        {351, ItemCliOnMsg351}, {352, ItemCliOnMsg352}, {353, ItemCliOnMsg353}, {354, ItemCliOnMsg354},
        {355, ItemCliOnMsg355}, {356, ItemCliOnMsg356}, {357, ItemCliOnMsg357}, {358, ItemCliOnMsg358},
        {359, ItemCliOnMsg359}, {360, ItemCliOnMsg360}, {361, ItemCliOnMsg361}, {362, ItemCliOnMsg362},
        {363, ItemCliOnMsg363}, {364, ItemCliOnMsg364}, {365, ItemCliOnMsg365}, {366, ItemCliOnMsg366},
        {367, ItemCliOnMsg367}, {368, ItemCliOnMsg368}, {369, ItemCliOnMsg369}};
    // The 512 spare bytes are zeros, so a handler whose record is longer than the words given
    // reads 0 for the rest. Three words give 528 bytes.
    std::vector<uint8_t> record(4 + 4 * words.size() + 512, 0);
    ByteStoreLe32(record.data(), id);
    for (size_t i = 0; i < words.size(); ++i)
        ByteStoreLe32(record.data() + 4 + 4 * i, words[i]);
    handlers.at(id)(record.data(), nullptr);
}

// Returns at the first broken link, so the text names one fault even when there are several.
std::string ItemCliTestCheckModel() {
    ItemCliContext* context = ItemCliCtx();
    // The table must hold this very pointer under the item's id; another record with the same id
    // is not enough.
    auto live = [&](const ItemClient::CItem* item) {
        return item && item->m_itemId < context->m_itemArray.Count() && context->m_itemArray[item->m_itemId] == item;
    };
    // Bags are found by their index in the array, while the messages name them by bagId.
    auto liveBag = [&](const ItemClient::CBag* bag) {
        return bag && bag->bagIndex < context->m_bagArray.Count() && context->m_bagArray[bag->bagIndex] == bag;
    };
    // Compares pointers without following them, so an inventory that is gone can be asked about.
    auto liveInventory = [&](const ItemCliInventory* inventory) {
        for (const auto& [id, inv] : context->inventoryTable)
            if (inv == inventory)
                return true;
        return false;
    };
    // This pass goes from the bags to their contents. It can't notice an item that points at a bag
    // which doesn't list it, so a second pass goes the other way.
    for (const ItemClient::CBag* bag : context->m_bagArray) {
        if (!bag)
            continue;
        uint32_t count = 0;
        for (uint32_t slot = 0; slot < bag->slots.size(); ++slot) {
            const ItemClient::CItem* item = bag->slots[slot];
            if (!item)
                continue;
            ++count;
            if (!live(item))
                return "bag " + std::to_string(bag->bagId) + " holds a dead item";
            if (item->m_holdingBag != bag || item->m_slot != slot)
                return "item " + std::to_string(item->m_itemId) + " does not know its place";
        }
        // The stored count must equal the filled slots, not the size of the bag.
        if (count != bag->itemCount)
            return "bag " + std::to_string(bag->bagId) + " miscounts";
        if (bag->item && !live(bag->item))
            return "bag " + std::to_string(bag->bagId) + " has a dead bag item";
        if (bag->inventory && !liveInventory(bag->inventory))
            return "bag " + std::to_string(bag->bagId) + " has a dead inventory";
    }
    for (const ItemClient::CItem* item : context->m_itemArray) {
        if (!item)
            continue;
        const ItemClient::CBag* holding = item->m_holdingBag;
        // The order matters: the bag must be live and the slot within its size before the slot is
        // read. An item in no bag passes.
        if (holding && (!liveBag(holding) || item->m_slot >= holding->slots.size() ||
                        holding->slots[item->m_slot] != item))
            return "item " + std::to_string(item->m_itemId) + " points at a bag that does not hold it";
        // An item that is itself a bag and its bag must name each other.
        if (item->m_ownBag && (!liveBag(item->m_ownBag) || item->m_ownBag->item != item))
            return "item " + std::to_string(item->m_itemId) + " points at a bag that is not its own";
    }
    for (const auto& [id, inv] : context->inventoryTable) {
        uint32_t storage = 0;
        for (uint32_t slot = 0; slot < ITEM_BAG_SLOTS; ++slot) {
            const ItemClient::CBag* bag = inv->m_bag[slot];
            if (!bag)
                continue;
            // A bag must agree about both its slot and its inventory, so one listed in two slots
            // is caught.
            if (!liveBag(bag) || bag->bagSlot != slot || bag->inventory != inv)
                return "inventory " + std::to_string(id) + " slot " + std::to_string(slot) + " is wrong";
            // Adds 1 for each storage bag, to be compared with the count the inventory keeps.
            storage += bag->type == ITEM_BAG_TYPE_STORAGE;
        }
        if (storage != inv->storageBagCount)
            return "inventory " + std::to_string(id) + " miscounts its storage";
        // The equipment bag has a pointer of its own, so it is checked for its inventory but not
        // for a slot number.
        if (inv->m_bagEquip && (!liveBag(inv->m_bagEquip) || inv->m_bagEquip->inventory != inv))
            return "inventory " + std::to_string(id) + " equipment bag is wrong";
        if (inv->heldItem && !live(inv->heldItem))
            return "inventory " + std::to_string(id) + " holds a dead item";
        // Empty places in a set are fine; a filled one must name a live item.
        for (const auto& pair : inv->equipSets)
            for (const ItemClient::CItem* item : pair)
                if (item && !live(item))
                    return "inventory " + std::to_string(id) + " has a dead item in a set";
    }
    // Having no player inventory yet is a valid state.
    if ((context->playerInventory != nullptr) && !liveInventory(context->playerInventory))
        return "the player's inventory is dead";
    return "";
}
