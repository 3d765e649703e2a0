#include "qv/ui/char/uicharmodel.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/gr/gr.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "qv/item/itemcli.h"
#include "qv/ui/char/uicharmodelint.h"

namespace {

// The unit direction from a position to the point it faces; the model
// system takes only unit vectors (a point on the position faces the
// default way).
CVector3 FacingOf(const CVector3& position, const CVector3& facingPoint) {
    CVector3 forward;
    MathNormalize3(&forward, facingPoint - position);
    if (forward.x == 0 && forward.y == 0 && forward.z == 0)
        forward = {0, 1, 0};
    return forward;
}

}  // namespace

UiCharSelectModel* UiCharSelectModel::Create() {
    return new UiCharSelectModel;
}

UiCharSelectModel::~UiCharSelectModel() {
    HandleCloseSafe(m_model);
    HandleCloseSafe(m_composite);
}

void UiCharSelectModel::Release() {
    ASSERT_TEXT(m_refs > 0, "m_refs > 0");
    if (--m_refs == 0)
        delete this;
}

void UiCharSelectModel::SetAppearance(uint32_t appearance) {
    m_appearance = appearance;
    m_invalid = true;
}
void UiCharSelectModel::SetCompositeValue(uint32_t compositeId, uint32_t color, uint32_t value) {
    if (!compositeId)
        return;
    unsigned i = 0;
    while (i < m_wornCount && m_worn[i].id != compositeId)
        ++i;
    if (i == WORN_MAX)
        return;
    m_worn[i] = {compositeId, color, value};
    m_wornCount = std::max(m_wornCount, i + 1);
    if (m_composite)
        CompositePlayerSetItem(m_composite, compositeId, color, value);
    m_invalid = true;
}

void UiCharSelectModel::WearAll() {
    for (unsigned i = 0; i < m_wornCount; ++i)
        CompositePlayerSetItem(m_composite, m_worn[i].id, m_worn[i].color, m_worn[i].value);
}
void UiCharSelectModel::RefreshComposite() {
    ++m_refreshes;
    m_invalid = true;
}
void UiCharSelectModel::SetItem(unsigned, uint32_t) {
    m_invalid = true;
}
void UiCharSelectModel::PlayRandomSequence(uint32_t chapter, uint32_t) {
    m_randomChapter = chapter;
}
void UiCharSelectModel::SetSequence(unsigned, uint32_t, uint32_t animListHash) {
    m_sequenceHash = animListHash;
}

HModel UiCharSelectModel::MakeCurrent() {
    // A new appearance is followed in place unless race, sex or profession
    // changed, which takes a new composite.
    if (m_composite && m_model && m_appearance != m_composedAppearance) {
        if (CompositeSetAppearance(m_composite, m_appearance, nullptr)) {
            m_composedAppearance = m_appearance;
        } else {
            HandleClose(m_model);
            HandleClose(m_composite);
            m_model = nullptr;
            m_composite = nullptr;
        }
    }
    if (!m_model) {
        if (m_linkedFile) {
            char16_t path[4];
            FileMakeArchivePathId(m_linkedFile, path);
            m_model = ModelCreate(path, m_position, 0x22, nullptr);
        } else {
            m_composite = CompositeCreatePlayer(0, 0, m_appearance, m_position, &m_model, nullptr);
            m_composedAppearance = m_appearance;
            WearAll();
        }
        ModelSetPositionForward(m_model, m_position, FacingOf(m_position, m_facingPoint));
    }
    m_invalid = false;
    return m_model;
}

void UiCharSelectModel::Update(float seconds, CArray<HGrModel>* list) {
    if (m_invalid || !m_model)
        MakeCurrent();
    if (m_model)
        ModelRender(m_model, seconds, list, 0);
}

void UiCharSelectModel::GetBounds(float* height, float sizes[2]) const {
    if (m_boundsSet) {
        *height = m_height;
        sizes[0] = m_sizes[0];
        sizes[1] = m_sizes[1];
    } else if (m_model) {
        *height = MODEL_PLACEHOLDER_HEIGHT;
        sizes[0] = sizes[1] = MODEL_PLACEHOLDER_HEIGHT;
    } else {
        *height = sizes[0] = sizes[1] = 0;
    }
}

float UiCharSelectModel::GetAnimScale() const {
    return m_model ? ModelGetScale(m_model) : 1.0f;
}

void UiCharSelectModel::LinkModelFile(uint32_t fileId) {
    m_linkedFile = fileId;
    HandleCloseSafe(m_model);
    HandleCloseSafe(m_composite);
    m_model = nullptr;
    m_composite = nullptr;
    m_invalid = true;
}

void UiCharSelectModel::FindAttachPoints(uint32_t key, CArray<CVector3>* positions,
                                         CArray<CVector3>* directions) const {
    if (m_model)
        ModelFindAttachPoints(m_model, key, positions, directions);
}

void UiCharSelectModel::SetPlacement(const CVector3& position, const CVector3& facingPoint) {
    m_position = position;
    m_facingPoint = facingPoint;
    if (m_model)
        ModelSetPositionForward(m_model, position, FacingOf(position, facingPoint));
}

// ---------------------------------------------------------------- figure lights

namespace uicharmodel {

unsigned s_charLightRefCount;
HGrLightZone s_charLightZone;
HGrLight s_charLights[UI_CHAR_LIGHTS];
int s_charLightTextureMode;

}  // namespace uicharmodel

using namespace uicharmodel;

namespace {

struct UiCharLight {
    uint8_t r, g, b;
    float intensity;
    CVector3 direction;
    uint8_t r2, g2, b2;
};
constexpr UiCharLight UI_CHAR_LIGHT_TABLE[UI_CHAR_LIGHTS] = {
    {134, 164, 209, 0.347f, {0.219465f, -0.845841f, 0.484308f}, 112, 98, 98},
    {255, 205, 125, 0.323232f, {0.0f, -1.0f, 0.0f}, 0, 0, 0},
};

constexpr uint32_t UiCharLightArgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace

void UiCharModelLightAcquire() {
    s_charLightTextureMode = ModelGetTextureMode();
    if (s_charLightRefCount++)
        return;
    const float f = s_charLightTextureMode ? 0.5f : 1.0f;
    s_charLightZone = GrLightZoneCreate(0);
    for (unsigned i = 0; i < UI_CHAR_LIGHTS; ++i) {
        const UiCharLight& l = UI_CHAR_LIGHT_TABLE[i];
        s_charLights[i] = GrLightCreate(s_charLightZone, GR_LIGHT_DIRECTIONAL, UiCharLightArgb(l.r, l.g, l.b),
                                        l.intensity * f);
        GrLightSetSecondaryColor(s_charLights[i], UiCharLightArgb(l.r2, l.g2, l.b2), f);
        GrLightSetDirection(s_charLights[i], l.direction, 0);
    }
}

void UiCharModelLightRelease() {
    ASSERT_TEXT(s_charLightRefCount, "s_charLightRefCount");
    if (--s_charLightRefCount)
        return;
    for (HGrLight& light : s_charLights) {
        HandleCloseSafe(light);
        light = nullptr;
    }
    HandleCloseSafe(s_charLightZone);
    s_charLightZone = nullptr;
}

void UiCharModelApplyLight(unsigned count, const HGrModel* models) {
    ASSERT_TEXT(s_charLightRefCount, "s_charLightRefCount");
    ASSERT_TEXT(count && models, "count && models");
    GrModelSetLightZone(count, models, s_charLightZone);
}

// ---------------------------------------------------------------- equipment and stances

namespace {

// Stance preferences by weapon type: letters, then zero padding to 12.
constexpr unsigned UI_CHAR_STANCE_CHARS = 12;
struct UiCharStance {
    uint8_t types[4];  // 0 ends the list
    char letters[UI_CHAR_STANCE_CHARS];
};
constexpr UiCharStance UI_CHAR_STANCES[] = {
    {{1, 2, 12, 27}, "wstuhcr"}, {{5}, "bswuhcr"},  {{6}, "phbuscr"},  {{15}, "hbwsucr"},
    {{22}, "rswcubh"},           {{24}, "stuhbcr"}, {{26}, "crswuhb"}, {{28}, "tsrcubh"},
    {{32}, "dswtuhc"},           {{35}, "yhcwsur"}, {{36}, "atrswch"},
};
constexpr char UI_CHAR_STANCE_DEFAULT[UI_CHAR_STANCE_CHARS] = "usthbcr";

constexpr uint32_t UI_CHAR_STANCE_BASE = 0x8985FC25;
constexpr uint32_t UI_CHAR_STANCE_NONE = 0x33E46F23;
constexpr uint32_t UI_CHAR_STANCE_FLAGS = 16, UI_CHAR_STANCE_FLAGS_SET = 18;

}  // namespace

uint32_t UiCharModelStanceSequence(char letter) {
    if (letter >= 'a' && letter <= 'j')
        return UI_CHAR_STANCE_BASE + uint32_t(letter - 'a');
    if (letter >= 'l' && letter <= 'u')
        return UI_CHAR_STANCE_BASE + 10 + uint32_t(letter - 'l');
    switch (letter) {
    case 'k': return UI_CHAR_STANCE_BASE + 9;
    case 'v': return UI_CHAR_STANCE_BASE + 15;
    case 'w': return UI_CHAR_STANCE_BASE + 20;
    case 'x':
    case 'z': return UI_CHAR_STANCE_BASE + 21;
    case 'y': return UI_CHAR_STANCE_BASE + 22;
    default: return UI_CHAR_STANCE_NONE;
    }
}

namespace {

// The item's id when the client holds it, else 0 (ids come from servers
// and templates).
uint32_t UiCharHeldItem(uint32_t itemId) {
    return itemId && ItemCliValidate(itemId) ? itemId : 0;
}

}  // namespace

void UiCharModelPlayStance(HModel model, uint32_t itemId, uint32_t flag) {
    ASSERT_TEXT(model, "model");
    const char* letters = UI_CHAR_STANCE_DEFAULT;
    if (UiCharHeldItem(itemId)) {
        const uint32_t type = ItemCliGetData(itemId).type;
        for (const UiCharStance& stance : UI_CHAR_STANCES)
            for (uint8_t t : stance.types)
                if (t && t == type)
                    letters = stance.letters;
    }
    unsigned index = 0;
    for (unsigned i = 0; i < UI_CHAR_STANCE_CHARS; ++i) {
        unsigned count = 0, first = 0;
        ModelGetSequenceRange(model, UiCharModelStanceSequence(letters[i]), &count, &first);
        if (count) {
            index = first;
            break;
        }
    }
    ModelPlaySequenceIndex(model, index, flag ? UI_CHAR_STANCE_FLAGS_SET : UI_CHAR_STANCE_FLAGS);
}

void UiCharModelSetSlot(HComposite composite, HModel model, const uint32_t* items, const uint32_t* dyes,
                        unsigned slot, uint32_t flags) {
    ASSERT(items);
    ASSERT(slot < UI_CHAR_MODEL_SLOTS);
    if (((flags & 1) && slot == 4) || ((flags & 4) && slot == 7) || ((flags & 8) && slot == 8)) {
        CompositeSetSlot(composite, slot, 0, 0);
        return;
    }
    auto dye = [&](unsigned s) { return dyes ? dyes[s] : 0; };
    if (slot >= 2) {
        const uint32_t item = UiCharHeldItem(items[slot]);
        CompositeSetSlot(composite, slot, item, dye(slot));
        return;
    }
    const uint32_t stanceFlag = flags & 2;
    const uint32_t main = UiCharHeldItem(items[0]), off = UiCharHeldItem(items[1]);
    if (main && (ItemCliGetData(main).flags & ITEM_FLAG_HIDES_OFF_HAND)) {
        CompositeSetSlot(composite, 1, 0, 0);
        CompositeSetSlot(composite, 0, main, dye(0));
        UiCharModelPlayStance(model, main, stanceFlag);
        return;
    }
    CompositeSetSlot(composite, 1, off, dye(1));
    CompositeSetSlot(composite, 0, main, dye(0));
    UiCharModelPlayStance(model, slot ? off : main, stanceFlag);
    if (slot == 1 && main)
        UiCharModelPlayStance(model, main, stanceFlag);
}
