#include "qv/gadget/gadgetcli.h"

#include <map>

namespace {

struct GadgetCliStore {
    std::map<uint32_t, GadgetKind> kinds;
    std::map<uint32_t, const char16_t*> names;
};

GadgetCliStore s_gadgetStore;
const GadgetKind s_noGadgetKind{};

}  // namespace

const GadgetKind& GadgetCliGetKind(uint32_t kind) {
    auto it = s_gadgetStore.kinds.find(kind);
    return it == s_gadgetStore.kinds.end() ? s_noGadgetKind : it->second;
}
const char16_t* GadgetCliGetName(uint32_t agent) {
    auto it = s_gadgetStore.names.find(agent);
    return it == s_gadgetStore.names.end() ? nullptr : it->second;
}
void GadgetCliSetKind(uint32_t kind, const GadgetKind& record) {
    s_gadgetStore.kinds[kind] = record;
}
void GadgetCliSetName(uint32_t agent, const char16_t* name) {
    s_gadgetStore.names[agent] = name;
}
void GadgetCliResetRecords() {
    s_gadgetStore = GadgetCliStore();
}
