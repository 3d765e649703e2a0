#include "qv/item/itemcli.h"

#include <map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agent.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"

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

// ---------------------------------------------------------------- the server's items

int ItemCliOnMsg354(const uint8_t* record, void*) {
    const uint32_t itemId = ByteLoadLe32(record + 4);
    // Bit 31 asks for the item's data file, which the client does not read
    // yet.
    const uint32_t fileId = ByteLoadLe32(record + 8) & 0x7FFFFFFF;
    const uint8_t type = uint8_t(ByteLoadLe32(record + 12));
    if (!fileId) {
        LogMsg(2, "FileId=0, type=%d", int(type));
        return 1;
    }
    ItemCliRecord item = {};
    if (const ItemCliRecord* old = ItemCliFind(itemId))
        item = *old;
    item.data.fileId = fileId;
    item.data.type = type;
    item.data.dyeByte = uint8_t(ByteLoadLe32(record + 16));
    item.data.dyeColor = uint16_t(ByteLoadLe32(record + 20));
    item.data.flags = ByteLoadLe32(record + 32);
    item.data.value = ByteLoadLe32(record + 36);
    ItemCliSetItem(itemId, item);
    return 1;
}

namespace {

struct ItemAgent {
    uint32_t agent;
    uint32_t itemId;
};
std::map<uint32_t, ItemAgent*> s_itemAgents;  // by agent

void ItemAgentNotify(const AgentNotify* notify) {
    auto* agent = static_cast<ItemAgent*>(notify->targetObject);
    if (!agent)
        return;
    switch (notify->code) {
    case NOTIFY_CREATE:
        // The item id comes from the server.
        if (!ItemCliValidate(agent->itemId)) {
            LogMsg(2, "Item agent %u of unknown item %u: no view", agent->agent, agent->itemId);
            break;
        }
        AvCreateItem(agent->agent, agent->itemId);
        break;
    case NOTIFY_DESTROY:
        AvItemRemoveApi(agent->agent);
        if (auto it = s_itemAgents.find(agent->agent); it != s_itemAgents.end() && it->second == agent)
            s_itemAgents.erase(it);
        delete agent;
        break;
    default:
        break;
    }
}

void ItemAgentCreate(uint32_t agent, uint32_t itemId, void*, AgentNotifyFunc* notifyFunc, void** object, float*,
                     uint32_t*) {
    auto* record = new ItemAgent{agent, itemId};
    s_itemAgents[agent] = record;
    *notifyFunc = ItemAgentNotify;
    *object = record;
}

// The records of agents still alive go with the context: the agent system
// frees its agents after it without telling their owners.
void ItemAgentsFree() {
    for (auto& [agent, record] : s_itemAgents)
        delete record;
    s_itemAgents.clear();
}

struct ItemCliContext {};

void* ItemContextCreate() {
    ItemCliRegisterAgents();
    return new ItemCliContext;
}
void ItemContextDestroy(void* context) {
    ItemAgentsFree();
    delete static_cast<ItemCliContext*>(context);
}

}  // namespace

void ItemCliRegisterAgents() {
    AgentRegisterDef(QV_AGENTDEF_ITEM, ItemAgentCreate);
}
unsigned ItemCliCountAgents() {
    return unsigned(s_itemAgents.size());
}
void ItemMsgStartup() {
    PropRegisterCreate(PROP_SLOT_ITEM, ItemContextCreate);
    PropRegisterDestroy(PROP_SLOT_ITEM, ItemContextDestroy);
}
