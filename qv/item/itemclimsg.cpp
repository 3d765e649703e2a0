// The item channel's server messages that are not the bag model's
// (itembag.cpp): item records, their names, prices and assignments, and
// the messages the windows hear of as they are.
#include <cmath>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemmsg.h"

using ItemClient::CItem;

namespace {

// A base name and the code words of an item's details (message 356 and
// the details after the general fields of 357 and 358).
constexpr uint32_t ITEM_MSG_NAME_UNITS = 64;
constexpr uint32_t ITEM_MSG_OWN_NAME_UNITS = 32;
constexpr uint32_t ITEM_MSG_BOOK_UNITS = 8;

uint32_t Field(const uint8_t* record, unsigned field) {
    return ByteLoadLe32(record + 4 + 4 * field);
}

// A string field of the record, copied out (the record has no alignment)
// and ended within its room.
void ItemMsgText(const uint8_t* at, uint32_t units, char16_t* out) {
    uint32_t n = 0;
    for (; n < units; ++n) {
        out[n] = char16_t(ByteLoadLe16(at + 2 * n));
        if (!out[n])
            return;
    }
    out[n] = u'\0';
}

void ItemMsgUi(uint32_t id, std::initializer_list<uint32_t> words) {
    uint32_t payload[5] = {};
    uint32_t n = 0;
    for (uint32_t word : words)
        payload[n++] = word;
    FrameBroadcastMsg(id, n ? payload : nullptr, nullptr);
}

ItemCliGeneral ItemMsgGeneral(const uint8_t* record) {
    return {Field(record, 0), Field(record, 1), Field(record, 2), Field(record, 3), Field(record, 4),
            Field(record, 5), Field(record, 6), Field(record, 7), Field(record, 8)};
}

// The details that start at `at` (definition, quantity, base name, code).
void ItemMsgDetails(uint32_t itemId, const uint8_t* at) {
    char16_t name[ITEM_MSG_NAME_UNITS + 1];
    ItemMsgText(at + 8, ITEM_MSG_NAME_UNITS, name);
    const uint8_t* codeAt = at + 8 + 2 * ITEM_MSG_NAME_UNITS;
    const uint32_t count = ByteLoadLe32(codeAt);
    uint32_t code[ITEM_CODE_MAX_WORDS];
    if (count > ITEM_CODE_MAX_WORDS) {
        LogMsg(2, "Item: details of item %u with %u code words; ignored", itemId, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        code[i] = ByteLoadLe32(codeAt + 4 + 4 * i);
    ItemCliItemDetails(itemId, ByteLoadLe32(at), ByteLoadLe32(at + 4), name, code, count);
}

// Whether a general message may replace its item: the checks of the
// general update, made before the old record goes.
bool ItemMsgGeneralAcceptable(const ItemCliGeneral& general) {
    return general.itemId && general.itemId < ITEM_ID_LIMIT && (general.fileId & 0x7FFFFFFF);
}

// 355 and 358: the old record goes first, and with it its market entries.
bool ItemMsgReplace(const ItemCliGeneral& general, const uint32_t* detailName) {
    bool existed = false;
    if (ItemMsgGeneralAcceptable(general) && ItemCliValidate(general.itemId)) {
        ItemCliItemDestroy(general.itemId);
        ItemCliMarketDropItem(general.itemId);
    }
    return ItemCliItemGeneral(general, &existed, detailName);
}

void ItemMsgRefuse(uint32_t msg, uint32_t itemId, const char* why) {
    LogMsg(2, "Item: message %u of item %u: %s; ignored", msg, itemId, why);
}

}  // namespace

// ---------------------------------------------------------------- messages

// 312: item id, assignee, seconds (float bits).
int ItemCliOnMsg312(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    const uint32_t bits = Field(record, 2);
    float seconds;
    std::memcpy(&seconds, &bits, 4);
    const CItem* item = ItemCliFindItem(itemId);
    if (!item || !item->IsDetailHigh()) {
        ItemMsgRefuse(312, itemId, item ? "no details" : "no such item");
        return 1;
    }
    // The agent timer waits at most ITEM_ASSIGN_MAX_MS.
    const double ms = std::isfinite(seconds) ? std::round(double(seconds) * 1000.0) : -1.0;
    if (!(ms >= 0 && ms <= double(ITEM_ASSIGN_MAX_MS))) {
        ItemMsgRefuse(312, itemId, "the seconds are no time the timer can wait");
        return 1;
    }
    ItemCliAssignItem(itemId, Field(record, 1), uint32_t(ms));
    return 1;
}

int ItemCliOnMsg313(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_241, {Field(record, 0)});
    return 1;
}

int ItemCliOnMsg314(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_BOOK_OPEN, {Field(record, 0), Field(record, 1)});
    return 1;
}

// 315: row, column, four strings of a book cell.
int ItemCliOnMsg315(const uint8_t* record, void*) {
    char16_t texts[4][ITEM_MSG_BOOK_UNITS + 1];
    const char16_t* cell[4];
    for (unsigned i = 0; i < 4; ++i) {
        ItemMsgText(record + 12 + 2 * ITEM_MSG_BOOK_UNITS * i, ITEM_MSG_BOOK_UNITS, texts[i]);
        cell[i] = texts[i];
    }
    ItemCliBookTextSet(Field(record, 0), Field(record, 1), cell);
    return 1;
}

// 316: item id, quantity; the table's quantity is 32 bits, the record's 16.
int ItemCliOnMsg316(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    if (ItemCliItemSetQuantity(itemId, Field(record, 1)))
        ItemCliItemChanged(itemId);
    return 1;
}

// 317: item id, own name.
int ItemCliOnMsg317(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemMsgRefuse(317, itemId, "no such item");
        return 1;
    }
    char16_t name[ITEM_MSG_OWN_NAME_UNITS + 1];
    ItemMsgText(record + 8, ITEM_MSG_OWN_NAME_UNITS, name);
    item->m_ownName.Free();
    if (name[0]) {
        unsigned n = 0;
        while (name[n])
            ++n;
        item->m_ownName.Append(name, n + 1);
    }
    ItemCliItemChanged(itemId);
    return 1;
}

// 318: item id, file id.
int ItemCliOnMsg318(const uint8_t* record, void*) {
    if (const uint32_t fileId = Field(record, 1))
        ItemCliCtx()->fileTable.Add(Field(record, 0), 1, &fileId);
    return 1;
}

int ItemCliOnMsg319(const uint8_t* record, void*) {
    if (Field(record, 0) == 3)
        ItemMsgUi(UI_MSG_ITEM_232, {0, Field(record, 1)});
    return 1;
}

int ItemCliOnMsg344(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_257, {Field(record, 0), Field(record, 1), Field(record, 2)});
    return 1;
}

int ItemCliOnMsg345(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    if (ItemCliItemSetPrice(itemId, Field(record, 1)))
        ItemCliItemChanged(itemId);
    return 1;
}

int ItemCliOnMsg346(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    if (ItemCliItemSetPrice(itemId, 0))
        ItemCliItemChanged(itemId);
    return 1;
}

// 347: item id, a, b, age of a pending market entry; 348: list, value.
int ItemCliOnMsg347(const uint8_t* record, void*) {
    ItemCliMarketPending(Field(record, 0), Field(record, 1), Field(record, 2), Field(record, 3));
    return 1;
}

int ItemCliOnMsg348(const uint8_t* record, void*) {
    ItemCliMarketCommit(Field(record, 0), Field(record, 1));
    return 1;
}

// 349: item id, owner: the assignment ends and the item goes to the owner.
int ItemCliOnMsg349(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemMsgRefuse(349, itemId, "no such item");
        return 1;
    }
    ItemCliEndAssignment(item);
    item->m_data.flags &= ~ITEM_FLAG_NO_SPARKLE;
    if (item->m_agent)
        AvItemPickUp(item->m_agent, Field(record, 1));
    return 1;
}

int ItemCliOnMsg350(const uint8_t* record, void*) {
    const uint32_t itemId = Field(record, 0);
    CItem* item = ItemCliFindItem(itemId);
    if (!item) {
        ItemMsgRefuse(350, itemId, "no such item");
        return 1;
    }
    item->m_profession = uint8_t(Field(record, 1));
    return 1;
}

int ItemCliOnMsg351(const uint8_t* record, void*) {
    const uint32_t a = Field(record, 0);
    if (a && a == Field(record, 1))
        ItemMsgUi(UI_MSG_ITEM_245, {a});
    return 1;
}

// 353: a, b. The same nonzero value twice is a notice of its own; else
// item b (when named) leaves its inventory and goes, then a is announced.
int ItemCliOnMsg353(const uint8_t* record, void*) {
    const uint32_t a = Field(record, 0), b = Field(record, 1);
    if (a && a == b) {
        ItemMsgUi(UI_MSG_ITEM_249, {a});
        return 1;
    }
    if (b) {
        if (!ItemCliValidate(b)) {
            ItemMsgRefuse(353, b, "no such item");
            return 1;
        }
        // The destroy takes it out of its bag and sets as 336 does.
        ItemCliItemDestroy(b);
        ItemMsgUi(UI_MSG_ITEM_DESTROYED, {b});
    }
    if (a)
        ItemMsgUi(UI_MSG_ITEM_246, {a});
    return 1;
}

int ItemCliOnMsg355(const uint8_t* record, void*) {
    ItemMsgReplace(ItemMsgGeneral(record), nullptr);
    return 1;
}

int ItemCliOnMsg356(const uint8_t* record, void*) {
    ItemMsgDetails(Field(record, 0), record + 8);
    return 1;
}

int ItemCliOnMsg357(const uint8_t* record, void*) {
    const ItemCliGeneral general = ItemMsgGeneral(record);
    const uint32_t nameWord = ByteLoadLe16(record + 48);
    bool existed = false;
    if (!ItemCliItemGeneral(general, &existed, &nameWord))
        return 1;
    ItemMsgDetails(general.itemId, record + 40);
    if (existed)
        ItemCliItemChanged(general.itemId);
    return 1;
}

int ItemCliOnMsg358(const uint8_t* record, void*) {
    const ItemCliGeneral general = ItemMsgGeneral(record);
    const uint32_t nameWord = ByteLoadLe16(record + 48);
    if (ItemMsgReplace(general, &nameWord))
        ItemMsgDetails(general.itemId, record + 40);
    return 1;
}

namespace {

// 359 and 366: a, b and up to three more words (missing ones 0).
void ItemMsgFiveWords(const uint8_t* record, uint32_t ui) {
    const uint32_t count = Field(record, 2);
    uint32_t c[3] = {};
    for (uint32_t i = 0; i < count && i < 3; ++i)
        c[i] = Field(record, 3 + i);
    ItemMsgUi(ui, {Field(record, 0), Field(record, 1), c[0], c[1], c[2]});
}

}  // namespace

int ItemCliOnMsg359(const uint8_t* record, void*) {
    ItemMsgFiveWords(record, UI_MSG_ITEM_251);
    return 1;
}

int ItemCliOnMsg360(const uint8_t*, void*) {
    ItemMsgUi(UI_MSG_ITEM_252, {});
    return 1;
}

int ItemCliOnMsg361(const uint8_t*, void*) {
    ItemMsgUi(UI_MSG_ITEM_253, {});
    return 1;
}

int ItemCliOnMsg362(const uint8_t*, void*) {
    ItemMsgUi(UI_MSG_ITEM_254, {});
    return 1;
}

int ItemCliOnMsg363(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_255, {Field(record, 0)});
    return 1;
}

// 364: a value for an agent's view.
int ItemCliOnMsg364(const uint8_t* record, void*) {
    AvQueueItemEvent(Field(record, 1), Field(record, 0));
    return 1;
}

int ItemCliOnMsg365(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_263, {Field(record, 0), Field(record, 1)});
    return 1;
}

int ItemCliOnMsg366(const uint8_t* record, void*) {
    ItemMsgFiveWords(record, UI_MSG_ITEM_262);
    return 1;
}

int ItemCliOnMsg367(const uint8_t*, void*) {
    ItemMsgUi(UI_MSG_ITEM_264, {});
    return 1;
}

int ItemCliOnMsg368(const uint8_t*, void*) {
    ItemMsgUi(UI_MSG_ITEM_265, {});
    return 1;
}

int ItemCliOnMsg369(const uint8_t* record, void*) {
    ItemMsgUi(UI_MSG_ITEM_266, {Field(record, 0)});
    return 1;
}
