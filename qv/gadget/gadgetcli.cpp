#include "qv/gadget/gadgetcli.h"

#include <map>
#include <string>

#include "base/rtl/log.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"

namespace {

struct GadgetObject {
    uint32_t agent;
    uint32_t flags;  // the kind's when the agent was made
    uint32_t kind;
};

struct GadgetCliStore {
    std::map<uint32_t, GadgetKind> kinds;
    std::map<uint32_t, std::u16string> kindNames;
    std::map<uint32_t, const char16_t*> names;
    std::map<uint32_t, GadgetObject*> objects;  // by agent
};

GadgetCliStore s_gadgetStore;
const GadgetKind s_noGadgetKind{};

void GadgetCliNotify(const AgentNotify* notify) {
    auto* gadget = static_cast<GadgetObject*>(notify->targetObject);
    if (!gadget)
        return;
    const bool viewed = !(gadget->flags & GADGET_KIND_FLAG_NO_VIEW);
    switch (notify->code) {
    case NOTIFY_CREATE:
        if (viewed)
            AvCreateGadget(gadget->agent, gadget->kind);
        break;
    case NOTIFY_DESTROY:
        if (viewed && AvGadgetFind(gadget->agent))
            AvRemoveGadget(gadget->agent);
        if (auto it = s_gadgetStore.objects.find(gadget->agent); it != s_gadgetStore.objects.end() && it->second == gadget)
            s_gadgetStore.objects.erase(it);
        delete gadget;
        break;
    default:
        break;
    }
}

void GadgetCliIgnore(const AgentNotify*) {}

}  // namespace

const GadgetKind& GadgetCliGetKind(uint32_t kind) {
    auto it = s_gadgetStore.kinds.find(kind);
    return it == s_gadgetStore.kinds.end() ? s_noGadgetKind : it->second;
}
const char16_t* GadgetCliGetName(uint32_t agent) {
    auto it = s_gadgetStore.names.find(agent);
    if (it != s_gadgetStore.names.end())
        return it->second;
    auto object = s_gadgetStore.objects.find(agent);
    if (object == s_gadgetStore.objects.end())
        return nullptr;
    auto kindName = s_gadgetStore.kindNames.find(object->second->kind);
    return kindName == s_gadgetStore.kindNames.end() ? nullptr : kindName->second.c_str();
}
void GadgetCliSetKind(uint32_t kind, const GadgetKind& record) {
    s_gadgetStore.kinds[kind] = record;
}
void GadgetCliSetName(uint32_t agent, const char16_t* name) {
    s_gadgetStore.names[agent] = name;
}
void GadgetCliResetRecords() {
    for (auto& [agent, object] : s_gadgetStore.objects)
        delete object;
    s_gadgetStore = GadgetCliStore();
}

void GadgetCliOnMsg266(uint32_t kind, const uint32_t* block, const char16_t* name) {
    GadgetCliSetKind(kind, {block[0], block[1], block[2]});
    if (name && name[0])
        s_gadgetStore.kindNames[kind] = std::u16string(name).substr(0, GADGET_NAME_CHARS);
}

void GadgetCliCreate(uint32_t agent, uint32_t kind, void*, AgentNotifyFunc* notifyFunc, void** object, float*,
                     uint32_t*) {
    auto* gadget = new GadgetObject{agent, GadgetCliGetKind(kind).flags, kind};
    // The kind comes from the server: one it never described has no model
    // to show.
    if (!s_gadgetStore.kinds.count(kind)) {
        LogMsg(2, "Gadget agent %u of undescribed kind %u: no view", agent, kind);
        gadget->flags |= GADGET_KIND_FLAG_NO_VIEW;
    }
    s_gadgetStore.objects[agent] = gadget;
    *notifyFunc = GadgetCliNotify;
    *object = gadget;
}

void GadgetCliCreateSilent(uint32_t, uint32_t, void*, AgentNotifyFunc* notifyFunc, void** object, float*,
                           uint32_t*) {
    *notifyFunc = GadgetCliIgnore;
    *object = nullptr;
}

unsigned GadgetCliCountObjects() {
    return unsigned(s_gadgetStore.objects.size());
}
