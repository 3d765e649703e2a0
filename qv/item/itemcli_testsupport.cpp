#include "base/rtl/bytes.h"
#include "engine/text/text.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"

namespace {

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
    uint8_t record[40] = {};
    ByteStoreLe32(record, 354);
    const uint32_t fields[] = {general.itemId,         general.fileId, general.type,  general.dyeByte, general.dyeColor,
                               general.formulaPlusOne, general.formulaCount, general.flags, general.value};
    for (unsigned i = 0; i < 9; ++i)
        ByteStoreLe32(record + 4 + 4 * i, fields[i]);
    ItemCliOnMsg354(record, nullptr);
}

void ItemCliTestPutItem(uint32_t itemId, const ItemCliTestItem& item) {
    const ItemData& d = item.data;
    ItemCliTestSendGeneral({itemId, d.fileId, d.type, d.dyeByte, d.dyeColor, 0, 0, d.flags, d.value});
    uint32_t code[2];
    uint32_t count = 0;
    if (item.hasColor)
        code[count++] = ITEM_CODE_COLOR << 20 | (item.color & 0x3FF) << 8;
    if (item.viewValue)
        code[count++] = ITEM_CODE_VIEW_VALUE << 20 | (item.viewValue & 0x3FFFF);
    // A plain name goes to the server's side as a literal inside a coded
    // text; the record then shows the test's names as they are.
    const char16_t* name = item.name ? item.name : u"";
    const bool coded = (name[0] & 0x7FFF) >= WORD_VALUE_BASE;
    ItemCliItemDetails(itemId, 0, 1, coded ? name : TextBuildCoded(8, {{TEXT_PARAM_STR1, name}}), code, count);
    if (ItemClient::CItem* record = ItemCliFindItem(itemId)) {
        ItemCliTestSetText(&record->m_singleName, item.name);
        ItemCliTestSetText(&record->m_composedName, item.composedName ? item.composedName : item.name);
    }
}

void ItemCliTestPlace(uint32_t itemId, ItemClient::CBag* bag, uint32_t slot, uint32_t equipSets) {
    ItemClient::CItem* item = ItemCliFindItem(itemId);
    item->m_holdingBag = bag;
    item->m_slot = uint8_t(slot);
    item->m_equipSets = uint8_t(equipSets);
    item->m_internalFlags |= ITEM_FLAG_INTERNAL_INVENTORY;
}

void ItemCliTestSetAssigned(uint32_t itemId) {
    ItemCliFindItem(itemId)->m_internalFlags |= ITEM_FLAG_INTERNAL_ASSIGNED;
}

void ItemCliTestSetAgent(uint32_t itemId, uint32_t agent) {
    ItemCliFindItem(itemId)->m_agent = agent;
}

std::vector<uint32_t> ItemCliTestFiles() {
    const CArray<uint32_t>& files = ItemCliCtx()->fileTable.files;
    std::vector<uint32_t> out;
    for (unsigned i = 0; i < files.Count(); ++i)
        out.push_back(files[i]);
    return out;
}

unsigned ItemCliTestCountItems() {
    unsigned n = 0;
    for (ItemClient::CItem* item : ItemCliCtx()->m_itemArray)
        n += item != nullptr;
    return n;
}
