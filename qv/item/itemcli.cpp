#include "qv/item/itemcli.h"

#include <map>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

std::map<uint32_t, ItemCliRecord> s_itemStore;
bool s_itemFileNotify;  // the file table's arrival notices are on

const ItemCliRecord* ItemCliFind(uint32_t itemId) {
    auto it = s_itemStore.find(itemId);
    return it == s_itemStore.end() ? nullptr : &it->second;
}

const char16_t* ItemCliNameOf(uint32_t itemId, uint32_t flags) {
    const ItemCliRecord* item = ItemCliFind(itemId);
    if (!item)
        return nullptr;
    return (flags & 0x2) && item->composedName ? item->composedName : item->name;
}

}  // namespace

bool ItemCliValidate(uint32_t itemId) {
    return ItemCliFind(itemId) != nullptr;
}
const ItemData& ItemCliGetData(uint32_t itemId) {
    const ItemCliRecord* item = ItemCliFind(itemId);
    ASSERT_TEXT(item, "item");
    return item->data;
}
const char16_t* ItemCliComposeItemName(uint32_t itemId, uint32_t flags, uint32_t) {
    return ItemCliNameOf(itemId, flags);
}
const char16_t* ItemCliGetItemName(uint32_t itemId, uint32_t flags, uint32_t) {
    return ItemCliNameOf(itemId, flags);
}
uint32_t ItemCliGetItemColor(uint32_t itemId) {
    const ItemCliRecord* item = ItemCliFind(itemId);
    return item && item->hasColor ? item->color : ITEM_COLOR_NONE;
}
uint32_t ItemCliGetItemViewValue(uint32_t itemId) {
    const ItemCliRecord* item = ItemCliFind(itemId);
    return item ? item->viewValue : 0;
}
void ItemCliSetItem(uint32_t itemId, const ItemCliRecord& record) {
    s_itemStore[itemId] = record;
}
void ItemCliRemoveItem(uint32_t itemId) {
    s_itemStore.erase(itemId);
}
void ItemCliResetRecords() {
    s_itemStore.clear();
    s_itemFileNotify = false;
}

void ItemCliEnableFileNotify() {
    s_itemFileNotify = true;
}

bool ItemCliIsFileNotifyOn() {
    return s_itemFileNotify;
}
