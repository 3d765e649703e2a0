#include "qv/agentview/avgadget.h"

#include <array>
#include <initializer_list>

#include "base/rtl/log.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avmanager.h"

CAvGadget::CAvGadget(uint32_t agent, uint32_t gadgetId) : CAvAgent(agent, AV_TYPE_GADGET), m_gadgetId(gadgetId) {}

bool CAvGadget::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    (void)culled;
    (void)elapsed;
    (void)list;
    return false;  // no model yet
}

CAvItem::CAvItem(uint32_t agent, uint32_t itemId) : CAvAgent(agent, AV_TYPE_ITEM), m_itemId(itemId) {}

bool CAvItem::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    (void)culled;
    (void)elapsed;
    (void)list;
    return false;  // no model yet
}

CAvGadget* AvGadgetFind(uint32_t agent) {
    return dynamic_cast<CAvGadget*>(ManagerFindGadget(agent));
}
CAvItem* AvItemFind(uint32_t agent) {
    return dynamic_cast<CAvItem*>(ManagerFindItem(agent));
}

void AvCreateGadget(uint32_t agent, uint32_t gadgetId) {
    if (!AvFwdAgentOk("AvCreateGadget", agent))
        return;
    if (ManagerFindAgent(agent)) {
        AvFwdDrop("AvCreateGadget", agent, "!ManagerFindAgent(agent)");
        return;
    }
    ManagerAddAgent(new CAvGadget(agent, gadgetId));
}

void AvCreateItem(uint32_t agent, uint32_t itemId) {
    if (!AvFwdAgentOk("AvCreateItem", agent))
        return;
    if (CAvAgent* old = ManagerFindAgent(agent)) {
        LogMsg(2, "Agentview type %u replaced by item", old->GetType());
        ManagerRemoveAgent(old);
    }
    ManagerAddAgent(new CAvItem(agent, itemId));
}

// ---------------------------------------------------------------- item sounds

namespace avgadget {

constexpr AvItemSound ITEM_SOUND_DEFAULT = {91607, 91614};

constexpr std::array<AvItemSound, AV_ITEM_SOUND_TYPES> ItemSoundTable() {
    std::array<AvItemSound, AV_ITEM_SOUND_TYPES> table{};
    table.fill(ITEM_SOUND_DEFAULT);
    const struct {
        std::initializer_list<unsigned> types;
        AvItemSound sound;
    } rows[] = {
        {{0, 19}, {91602, 91603}},         {{2, 15, 16, 24}, {91612, 91613}}, {{4, 13, 27, 32}, {91617, 91618}},
        {{5, 26}, {91626, 91627}},         {{7}, {91604, 91605}},             {{10}, {91619, 91620}},
        {{20}, {91606, 91611}},
    };
    for (const auto& row : rows)
        for (unsigned type : row.types)
            table[type] = row.sound;
    return table;
}
constexpr std::array<AvItemSound, AV_ITEM_SOUND_TYPES> ITEM_SOUNDS = ItemSoundTable();

}  // namespace avgadget

AvItemSound AvItemSounds(uint32_t itemType) {
    return itemType < AV_ITEM_SOUND_TYPES ? avgadget::ITEM_SOUNDS[itemType] : avgadget::ITEM_SOUND_DEFAULT;
}
