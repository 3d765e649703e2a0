// The player's inventory as the other clients ask about it: whether it
// exists, its id, and the item in an equip slot of an inventory.
//
// The inventories and their bags are not kept yet: these are their least
// forms, which answer that the player has no inventory and that no equip
// slot holds an item.
#pragma once

#include <cstdint>

bool ItemCliHasPlayerInventory();
uint32_t ItemCliGetPlayerInventory();  // 0 without one
// The item in the equip slot (asserts "slot < ITEM_EQUIP_SLOTS"); 0 when
// empty. *shown: whether the item shows on its character.
uint32_t ItemCliGetEquippedItem(uint32_t inventoryId, uint32_t slot, bool* shown);
