// Least forms of the inventory queries until the item client keeps the
// inventories: no inventory, no equipped item.
#include "qv/item/itemcliinv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/item/itemmsg.h"

bool ItemCliHasPlayerInventory() {
    return false;
}

uint32_t ItemCliGetPlayerInventory() {
    return 0;
}

uint32_t ItemCliGetEquippedItem(uint32_t, uint32_t slot, bool* shown) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "slot < ITEM_EQUIP_SLOTS");
    if (shown)
        *shown = false;
    return 0;
}
