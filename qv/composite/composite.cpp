#include "qv/composite/composite.h"

#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/model/model.h"
#include "qv/composite/comptex.h"
#include "qv/item/itemcli.h"

namespace {

unsigned s_resets;

}  // namespace

void CompositeReset() {
    CompositeTexCachePurge();
    CompositeSetControlledPlayer(nullptr);
    ++s_resets;
}
unsigned CompositeGetResetCount() {
    return s_resets;
}
void CompositeTestReset() {
    s_resets = 0;
    CompositeTestClearKnown();
}

namespace {

CompositeSummary s_summary;
bool s_haveSummary;
bool s_testControlled;
HCompositePlayer s_controlledPlayer;

}  // namespace

int CompositeGetSummary(uint32_t flags, CompositeSummary* out) {
    (void)flags;
    if (!s_haveSummary || !(s_testControlled || s_controlledPlayer))
        return 0;
    *out = s_summary;
    return 1;
}

void CompositeSetControlledPlayer(HCompositePlayer composite) {
    HCompositePlayer previous = s_controlledPlayer;
    s_controlledPlayer = composite ? HandleDuplicate(composite) : nullptr;
    HandleCloseSafe(previous);
    s_testControlled = false;
}

void CompositeTestSetSummary(const CompositeSummary* summary) {
    s_haveSummary = summary != nullptr;
    if (summary)
        s_summary = *summary;
    s_testControlled = summary != nullptr;
}

namespace {

unsigned s_polls;

}  // namespace

uint32_t CompositeCreateFor(uint32_t, uint32_t, uint32_t) {
    return 0;
}

void CompositePollPending(float) {
    ++s_polls;
}
unsigned CompositeGetPollCount() {
    return s_polls;
}

void CompositeTestClearKnown() {
    CompositeDataClear();
    s_polls = 0;
}

// ---------------------------------------------------------------- handles

namespace {

struct CompositeSlot {
    uint32_t itemId;
    uint32_t dyeColor;
};

class CComposite : public CHandleObject {
public:
    CComposite(HModel model, uint32_t classId) : m_model(model), m_classId(classId) { ++s_compositeCount; }
    ~CComposite() override {
        HandleCloseSafe(m_model);
        --s_compositeCount;
    }

    static unsigned s_compositeCount;
    HModel m_model;
    uint32_t m_classId;
    CompositeSlot m_slots[ITEM_EQUIP_SLOTS] = {};
    uint32_t m_teamColor = 0;
    bool m_emblem = false;
    uint32_t m_geometryAgent = 0;
};
unsigned CComposite::s_compositeCount;

CComposite* CompositeGet(HComposite composite) {
    auto* object = static_cast<CComposite*>(HandleGetObject(composite, COMPOSITE_HANDLE_KEY));
    ASSERT_TEXT(object, "ptr");
    return object;
}

HComposite CompositeCreate(const char* typeName, uint32_t classId, const CVector3& position,
                           HModel* outModel, float* outScale) {
    char16_t path[4];
    FileMakeArchivePathId(COMPOSITE_DEMO_FILE_ID, path);
    auto* composite = new CComposite(ModelCreate(path, position, 0, nullptr), classId);
    if (outModel)
        *outModel = HandleDuplicate(composite->m_model);
    if (outScale)
        *outScale = 1.0f;
    return HandleCreate(composite, typeName, COMPOSITE_HANDLE_KEY);
}

CompositeSlot& CompositeSlotOf(HComposite composite, unsigned slot) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "equipSlot < ITEM_EQUIP_SLOTS");
    return CompositeGet(composite)->m_slots[slot];
}

}  // namespace

HCompositePlayer CompositeCreatePlayer(uint32_t, uint32_t, uint32_t, const CVector3& position,
                                       HModel* outModel, float* outScale) {
    return CompositeCreate("HCompositePlayer", 0, position, outModel, outScale);
}
HComposite CompositeCreateMonsterForAgent(uint32_t, uint32_t classId, const CVector3& position,
                                          HModel* outModel, float* outScale) {
    return CompositeCreate("HComposite", classId, position, outModel, outScale);
}
void CompositePlayerSetItem(HCompositePlayer composite, uint32_t id, uint32_t dyeColor, uint32_t) {
    ASSERT_TEXT(id, "id");
    if (!composite)
        composite = s_controlledPlayer;
    ASSERT_TEXT(composite, "composite || s_controlledPlayer");
    // The least composite has no item kinds: a composite item worn directly
    // takes the first empty slot.
    CComposite* c = CompositeGet(composite);
    for (CompositeSlot& slot : c->m_slots)
        if (!slot.itemId) {
            slot = {id, dyeColor};
            return;
        }
}
uint32_t CompositeGetSlotItem(HComposite composite, unsigned slot) {
    ASSERT_TEXT(slot < ITEM_EQUIP_SLOTS, "slot < arrsize(m_slotItemId)");
    return CompositeGet(composite)->m_slots[slot].itemId;
}
void CompositeSetSlot(HComposite composite, unsigned slot, uint32_t itemId, uint32_t dyeColor) {
    ASSERT_TEXT(composite, "composite");
    CompositeSlotOf(composite, slot) = {itemId, dyeColor};
}
HModel CompositeGetSlotModel(HComposite composite, unsigned slot) {
    ASSERT_TEXT(composite, "composite");
    CompositeSlotOf(composite, slot);
    return nullptr;
}
HModel CompositeGetModel(HComposite composite) {
    ASSERT_TEXT(composite, "composite");
    return HandleDuplicate(CompositeGet(composite)->m_model);
}
uint32_t CompositeGetSlotClassFlags(HComposite composite, unsigned slot) {
    ASSERT_TEXT(composite, "composite");
    CompositeSlotOf(composite, slot);
    return 0;
}
void CompositeSetTeamColor(HComposite composite, uint32_t teamColorId) {
    ASSERT_TEXT(teamColorId, "teamColorId");
    ASSERT_TEXT(composite, "composite");
    CComposite* c = CompositeGet(composite);
    c->m_teamColor = teamColorId;
    c->m_emblem = false;
}
void CompositeSetEmblem(HComposite composite, const GuildEmblem* emblem, uint32_t teamColorId) {
    CComposite* c = CompositeGet(composite);
    c->m_teamColor = teamColorId;
    c->m_emblem = emblem != nullptr;
}
void CompositeClearEmblem(HComposite composite) {
    CComposite* c = CompositeGet(composite);
    c->m_teamColor = 0;
    c->m_emblem = false;
}
void CompositeSetAgentGeometry(HComposite composite, uint32_t agent) {
    ASSERT_TEXT(composite, "composite");
    ASSERT_TEXT(agent, "agentId");
    CompositeGet(composite)->m_geometryAgent = agent;
}
void CompositeDrawEmblem(HGrTexture texture, uint32_t resolution, uint32_t teamColorId,
                         const GuildEmblem* emblem) {
    CompositeDrawEmblemInto(texture, resolution, teamColorId, emblem);
}
HModel CompositeCreateItemModel(uint32_t itemId, const CVector3& position) {
    ASSERT_TEXT(itemId, "itemId");
    if (!(ItemCliGetData(itemId).flags & ITEM_FLAG_COMPOSITE))
        return nullptr;
    char16_t path[4];
    FileMakeArchivePathId(ItemCliGetData(itemId).fileId, path);
    return ModelCreate(path, position, 0, nullptr);
}
uint32_t CompositeGetTeamColor(HComposite composite) {
    return CompositeGet(composite)->m_teamColor;
}
bool CompositeHasEmblem(HComposite composite) {
    return CompositeGet(composite)->m_emblem;
}
unsigned CompositeGetCount() {
    return CComposite::s_compositeCount;
}
