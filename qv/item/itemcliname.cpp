// The item client's names and descriptions: the stored texts of each item,
// composed when its details, quantity or price change, the texts the
// windows ask for on demand, and the names of PvP items and unlocks.
//
// Indexes that reach these functions from the server's data (a PvP item or
// unlock of an account message, a crafting element of an item code) are
// checked against their tables: past them there is no name, and a log line.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "qv/const/constchar.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"
#include "qv/item/itemname.h"

using ItemClient::CItem;

namespace {

// The text ids the additions build with, and two masks tested against a request's flags to see
// whether an item's stored text can answer it.
enum : uint32_t {
    TEXT_ITEM_BREAK = 2,
    TEXT_ITEM_WRAP = 8,  // a text around a literal
    TEXT_ITEM_OWN_NAME = 2503,
    TEXT_ITEM_SUFFIX = 77462,
    // The request flags that leave the stored texts as they are.
    ITEM_NAME_STORED_NAME = 0xFD,
    // Leaves bits 0x02, 0x08 and 0x10 free, as they do not decide whether the stored description
    // fits; ITEM_NAME_STORED_NAME leaves only 0x02 free, the bit that picks between the two stored
    // names.
    ITEM_NAME_STORED_DESCRIPTION = 0xE5,
};

// An empty array becomes null, so callers can test a text for presence by its pointer alone.
const char16_t* ItemCliNamePtr(const CArray<char16_t>& text) {
    return text.Count() ? text.Ptr() : nullptr;
}

// An item whose details have not arrived counts as missing here, since the base name and the code
// come with the details.
const CItem* ItemCliNamedItem(uint32_t itemId) {
    const CItem* item = ItemCliFindItem(itemId);
    return item && item->IsDetailHigh() ? item : nullptr;
}

// The result borrows the item's base name and code, so it must be used before those arrays change
// or the record goes. Quantity 0 stands for the item's own quantity; a caller cannot ask for a
// literal zero.
ItemNameInput ItemCliNameInput(const CItem* item, uint32_t flags, uint32_t quantity, uint32_t level) {
    return {item->m_baseName.Ptr(),
            quantity ? quantity : item->m_quantity,
            item->m_data.type,
            level,
            flags,
            item->m_data.flags,
            item->m_data.value,
            item->m_price,
            item->m_code.Ptr(),
            item->m_code.Count()};
}

// Composes into the text context's buffers: the name that flag 0x2 picks,
// and the description when asked for.
void ItemCliComposeOnDemand(const ItemNameInput& input, const char16_t** name, const char16_t** description) {
    CArray<char16_t>* nameBuf = TextContextGetBuffer();
    // Without a description wanted no second buffer is taken, and the composer gets a null target
    // for it.
    CArray<char16_t>* descBuf = description ? TextContextGetBuffer() : nullptr;
    ItemNameOutput output;
    if (input.request & ITEM_NAME_QUANTITY)
        output.nameWithQuantity = nameBuf;
    else
        output.singleName = nameBuf;
    output.description = descBuf;
    ItemNameCompose(&ItemCliCtx()->composer, input, output);
    *name = nameBuf->Ptr();
    // An empty description is handed on as null; ItemCliNameAdditions relies on that to start a
    // new text instead of putting a break before nothing.
    if (description)
        *description = ItemCliNamePtr(*descBuf);
}

// The own name and the suffix text, as the request asks.
void ItemCliNameAdditions(const CItem* item, uint32_t flags, const char16_t** name, const char16_t** description) {
    // The count includes the terminator, so a count of 1 would be an empty name.
    if ((flags & ITEM_NAME_OWN_NAME) && item->m_ownName.Count() > 1) {
        // The own name is a player's text: it travels as a literal, never
        // as coded words of its own.
        const char16_t* own = item->m_ownName.Ptr();
        // What counts is whether the caller takes a description, not whether it has text. Without
        // one the own name replaces the composed name; with one the name stays and the own name
        // becomes a line of the description.
        if (!description) {
            *name = TextBuildCoded(TEXT_ITEM_WRAP, {{TEXT_PARAM_STR1, own}});
        } else if (*description) {
            *description = TextAppendCoded(TextAppendCodedId(*description, TEXT_ITEM_BREAK), TEXT_ITEM_OWN_NAME,
                                           {{TEXT_PARAM_STR1, own}});
        } else {
            *description = TextBuildCoded(TEXT_ITEM_OWN_NAME, {{TEXT_PARAM_STR1, own}});
        }
    }
    // The suffix needs both the request's flag and the item's flag, and goes into a description
    // only. It runs after the own name, so with both present the order is description, own name,
    // suffix.
    if ((flags & ITEM_NAME_SUFFIX) && (item->m_data.flags & ITEM_FLAG_NAME_SUFFIX) && description)
        *description = *description
                           ? TextAppendCodedId(TextAppendCodedId(*description, TEXT_ITEM_BREAK), TEXT_ITEM_SUFFIX)
                           : TextBuildCodedId(TEXT_ITEM_SUFFIX);
}

}  // namespace

// The targets are the item's own arrays, distinct from the base name and code the input borrows,
// so composing does not overwrite what it reads.
void ItemCliComposeTexts(CItem* item) {
    ItemNameOutput output;
    output.nameWithQuantity = &item->m_composedName;
    output.singleName = &item->m_singleName;
    output.description = &item->m_description;
    ItemNameCompose(&ItemCliCtx()->composer, ItemCliNameInput(item, ITEM_NAME_STORED, 0, 0), output);
}

const char16_t* ItemCliComposeItemName(uint32_t itemId, uint32_t flags, uint32_t quantity) {
    const CItem* item = ItemCliNamedItem(itemId);
    if (!item)
        return nullptr;
    // Only the two low bits and the quantity matter here: flags 3 with quantity 0 returns the text
    // stored in the item, while flags 3 with quantity 5 composes a new one for 5.
    if ((flags & 3) == 3 && !quantity)
        return ItemCliNamePtr(item->m_composedName);
    const char16_t* name = nullptr;
    // This path adds neither own name nor suffix; ItemCliGetItemName does.
    ItemCliComposeOnDemand(ItemCliNameInput(item, flags, quantity, 0), &name, nullptr);
    return name;
}

// Both out pointers are optional and are written even when the item is missing or has no details,
// then with null. Passing descriptionOut can change the returned name too, because the own name
// then goes to the description instead of replacing the name.
const char16_t* ItemCliGetItemName(uint32_t itemId, uint32_t flags, uint32_t quantity, uint32_t level,
                                   const char16_t** nameOut, const char16_t** descriptionOut) {
    const CItem* item = ItemCliNamedItem(itemId);
    const char16_t* name = nullptr;
    const char16_t* description = nullptr;
    if (item) {
        // Flags 0xFF take the stored name with quantity and 0xFD the single one; 0xF5 lacks 0x08
        // and is composed. A given quantity also forces composing, as the stored texts hold the
        // item's own.
        if ((flags & ITEM_NAME_STORED_NAME) == ITEM_NAME_STORED_NAME && !quantity) {
            name = ItemCliNamePtr(flags & ITEM_NAME_QUANTITY ? item->m_composedName : item->m_singleName);
            description = ItemCliNamePtr(item->m_description);
        } else {
            ItemCliComposeOnDemand(ItemCliNameInput(item, flags, quantity, level), &name,
                                   descriptionOut ? &description : nullptr);
        }
        // Runs for stored and composed texts alike, and redirects only these local pointers; the
        // item's stored texts stay unchanged.
        ItemCliNameAdditions(item, flags, &name, descriptionOut ? &description : nullptr);
    }
    if (nameOut)
        *nameOut = name;
    if (descriptionOut)
        *descriptionOut = description;
    return name;
}

const char16_t* ItemCliGetItemNameEx(uint32_t itemId, uint32_t flags, uint32_t quantity, const char16_t** name,
                                     const char16_t** description) {
    return ItemCliGetItemName(itemId, flags, quantity, 0, name, description);
}

const char16_t* ItemCliGetItemDescription(uint32_t itemId, uint32_t flags, uint32_t level) {
    const CItem* item = ItemCliNamedItem(itemId);
    if (!item)
        return nullptr;
    const char16_t* name = nullptr;
    const char16_t* description = nullptr;
    // The stored description was composed for level 0, so another level must compose anew. At
    // level 0, flags 0xE5 and 0xFF both use it, while 0xC5 lacks 0x20 and composes.
    if (!level && (flags & ITEM_NAME_STORED_DESCRIPTION) == ITEM_NAME_STORED_DESCRIPTION)
        description = ItemCliNamePtr(item->m_description);
    else
        ItemCliComposeOnDemand(ItemCliNameInput(item, flags, 0, level), &name, &description);
    // With a description pointer passed, the own name goes into the description; the name composed
    // above is dropped.
    ItemCliNameAdditions(item, flags, &name, &description);
    return description;
}

const char16_t* ItemCliFormatGold(uint32_t amount, uint32_t flag) {
    return ItemFormatMoney(amount, flag);
}

// An element past the table still yields a coded text, that of TEXT_ID_NONE, not null as the
// refused PvP names do.
const char16_t* ItemCliGetElementName(uint32_t element) {
    if (!ConstItemElementIsValid(element)) {
        LogMsg(2, "Item: element %u past the element table; no name", element);
        return TextBuildCodedId(TEXT_ID_NONE);
    }
    return TextBuildCodedId(ConstItemGetElement(element)->textId);
}

namespace {

// Names a table entry that has no item record, so there is no own name or suffix to add. The
// description is composed even if the caller does not take it.
const char16_t* ItemCliComposeListed(uint32_t nameText, uint32_t type, uint32_t flags, uint32_t itemFlags,
                                     const uint32_t* code, uint32_t codeCount, const char16_t** name,
                                     const char16_t** description) {
    // Quantity is 1, and level, value and price are 0. Bit 0 of the entry's flags is masked off
    // before composing: 0x5 goes in as 0x4.
    const ItemNameInput input = {TextBuildCodedId(nameText), 1, type, 0, flags, itemFlags & ~1u, 0, 0, code,
                                 codeCount};
    const char16_t* result = nullptr;
    const char16_t* text = nullptr;
    ItemCliComposeOnDemand(input, &result, &text);
    if (name)
        *name = result;
    if (description)
        *description = text;
    return result;
}

// Clears the out pointers as well, so a caller that ignores the null result does not read what
// they held before.
const char16_t* ItemCliRefuseListed(const char* what, uint32_t index, const char16_t** name,
                                    const char16_t** description) {
    LogMsg(2, "Item: %s %u past its table; no name", what, index);
    if (name)
        *name = nullptr;
    if (description)
        *description = nullptr;
    return nullptr;
}

}  // namespace

const char16_t* ItemCliGetPvpItemName(uint32_t pvpItemIndex, uint32_t flags, const char16_t** name,
                                      const char16_t** description) {
    if (!ConstItemPvpIsValid(pvpItemIndex))
        return ItemCliRefuseListed("PvP item", pvpItemIndex, name, description);
    const ConstItemPvp* entry = ConstItemPvpGet(pvpItemIndex);
    // An entry without modifiers passes a count of 0, whatever its modifierCount says.
    return ItemCliComposeListed(entry->nameTextId, entry->type, flags, entry->flags, entry->modifiers,
                                entry->modifiers ? entry->modifierCount : 0, name, description);
}

// Unlike a PvP item, whose modifiers come from its entry, an unlock takes its code from the
// caller; a null code makes codeCount count as 0. The type is ITEM_TYPE_UPGRADE for each unlock.
const char16_t* ItemCliGetPvpUnlockName(uint32_t unlockIndex, uint32_t flags, uint32_t codeCount, const uint32_t* code,
                                        const char16_t** name, const char16_t** description) {
    if (!ConstItemPvpUnlockIsValid(unlockIndex))
        return ItemCliRefuseListed("PvP unlock", unlockIndex, name, description);
    const ConstItemPvpUnlock* entry = ConstItemPvpGetUnlock(unlockIndex);
    return ItemCliComposeListed(entry->textId, ITEM_TYPE_UPGRADE, flags, entry->flags, code, code ? codeCount : 0,
                                name, description);
}

// Both out pointers are required here. They hold CHAR_ATTRIBS and 0 unless a modifier word sets
// them.
bool ItemCliGetPvpItemRestriction(uint32_t pvpItemIndex, uint32_t* attribute, uint32_t* rank) {
    ASSERT(attribute && rank);
    *attribute = CHAR_ATTRIBS;
    *rank = 0;
    if (!ConstItemPvpIsValid(pvpItemIndex)) {
        LogMsg(2, "Item: PvP item %u past its table; no restriction", pvpItemIndex);
        return false;
    }
    const ConstItemPvp* entry = ConstItemPvpGet(pvpItemIndex);
    const uint32_t count = entry->modifiers ? entry->modifierCount : 0;
    // The scan ends at the entry's count or at the first word that is not below the terminator,
    // whichever comes first.
    for (uint32_t i = 0; i < count && entry->modifiers[i] < ITEM_CODE_TERMINATOR; ++i) {
        const uint32_t word = entry->modifiers[i];
        const uint32_t id = ItemCodeGetId(word);
        // A word of id 633 settles the answer and ends the scan. One of id 1 fills the outputs but
        // the scan goes on, so ids 1 then 633 give the values of 633 and true.
        if (id == 633 || id == 1) {
            *attribute = ItemCodeGetArg(word);
            *rank = ItemCodeGetLowByte(word);
            if (id == 633)
                return true;
        }
    }
    // False does not mean the outputs hold their defaults: with a word of id 1 and none of 633
    // they carry that word's attribute and rank.
    return false;
}
