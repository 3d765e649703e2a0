/*
 * Builds, dresses and animates the character figure of a preview, and supplies the lights,
 * equipment, stance and camera helpers that go with it. SetAppearance creates the composite and
 * its model, so the item and sequence calls that assert on them come after it. Update then moves
 * the fade and the animation on and refills m_models with duplicated handles, which GetModels and
 * GetHeightRange read. One static pointer records which preview supplies the controlled player's
 * composite. The lights are shared by count: the first holder builds them and the last frees them.
 */
#include "qv/ui/char/uicharmodel.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "qv/char/chardata.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/ui/char/uicharmodelint.h"

namespace {

// The preview whose composite is the controlled player's.
UiCharSelectModel* s_currentPreview;

constexpr uint32_t UI_CHAR_MODEL_COMPOSITE_FLAGS = 3;  // type-2 skeletons, model flag 0x10
constexpr uint32_t UI_CHAR_MODEL_SEQ_REBUILT = 2;
constexpr float UI_CHAR_MODEL_FADE_RATE = 4;  // opacity per second
// Random starts are drawn in hundredths of the sequence length, 0 to 49, so they fall in its first
// half.
constexpr unsigned UI_CHAR_MODEL_PHASES = 50;
constexpr unsigned UI_CHAR_MODEL_STARTER_TYPES = 4;
constexpr unsigned UI_CHAR_MODEL_DYES = 8;
constexpr uint32_t UI_CHAR_MODEL_CAMPAIGNS = 5;  // the starter table's campaigns 1-5
// Appearance slots (the appearance word's layout is the character data's).
constexpr uint32_t UI_CHAR_APPEARANCE_PROFESSION = 3;
constexpr uint32_t UI_CHAR_APPEARANCE_BODY_SCALE = 5;
constexpr uint32_t UI_CHAR_BODY_SCALE_MIN = 8;  // -8 in the 4-bit signed slot
constexpr uint32_t UI_CHAR_BODY_SCALE_MAX = 7;

// The initial sequence lists: {slot, id}; slots 0 and 2 start empty.
constexpr struct {
    unsigned slot;
    uint32_t id;
} UI_CHAR_MODEL_SEQUENCES[] = {
    {1, UI_CHAR_MODEL_ANIM_HASH}, {3, 0x7F6FAA22}, {4, 0xC2420D5A}, {5, 0xD0EB63A4}, {6, 0x372E7A83},
};

// The model system takes unit directions only: a direction of nothing (a
// stage without a facing) faces along y.
CVector3 UnitForward(const CVector3& forward) {
    CVector3 unit;
    MathNormalize3(&unit, forward);
    // A zero input has no length to divide by, so the result is tested instead of the input and
    // replaced by the y axis.
    if (unit.x == 0 && unit.y == 0 && unit.z == 0)
        unit = {0, 1, 0};
    return unit;
}

// Writing all ones into the slot yields that slot's mask, so the old scale can be cleared without
// knowing here where the slot lies in the word.
uint32_t WithBodyScale(uint32_t appearance, uint32_t scale) {
    const uint32_t mask = CharCliAppearanceSetSlot(UI_CHAR_APPEARANCE_BODY_SCALE, 0xFFFFFFFFu);
    return (appearance & ~mask) | CharCliAppearanceSetSlot(UI_CHAR_APPEARANCE_BODY_SCALE, scale);
}

}  // namespace

UiCharSelectModel::UiCharSelectModel() {
    for (const auto& entry : UI_CHAR_MODEL_SEQUENCES)
        m_sequence[entry.slot].Add(entry.id);
}

// The caller receives the preview with one reference already counted and gives it back through
// Release, which deletes the object at zero.
UiCharSelectModel* UiCharSelectModel::Create() {
    auto* preview = new UiCharSelectModel;
    preview->AddRef();
    return preview;
}

// Declared noexcept(false) so that an exception raised by the assert or the calls below can leave
// the destructor instead of ending the program.
UiCharSelectModel::~UiCharSelectModel() noexcept(false) {
    ASSERT_TEXT(!m_refCount, "!m_refCount");
    // The controlled player is cleared while the composite is still open, and only if a later
    // MakeCurrent has not passed the role to another preview.
    if (s_currentPreview == this) {
        CompositeSetControlledPlayer(nullptr);
        s_currentPreview = nullptr;
    }
    ClearModels();
    // The link is undone while both models are still held, before their handles are closed.
    if (m_linked && m_model)
        ModelUnlink(m_model, ModelGetLinkKey(m_linked), m_linked);
    HandleCloseSafe(m_composite);
    HandleCloseSafe(m_model);
    HandleCloseSafe(m_linked);
}

void UiCharSelectModel::Release() {
    // Checked before the decrement, so one release too many is caught instead of taking the count
    // below zero.
    ASSERT_TEXT(m_refCount, "m_refCount");
    if (--m_refCount == 0)
        delete this;
}

// Each entry is a duplicate owned by this list and must be closed before the list is emptied.
// Handles handed out by GetModels are those same ones, so they last only until the next Update,
// figure rebuild or destruction.
void UiCharSelectModel::ClearModels() {
    for (HGrModel model : m_models)
        HandleClose(model);
    m_models.Clear();
}

// Tries to change the existing composite first and returns its non-zero result if that worked.
// Otherwise it builds a new composite and model and returns 0; the items in m_slotItems are not
// put on the new composite here, so a caller can use the 0 to know that it has to dress the figure
// again.
int UiCharSelectModel::SetAppearance(uint32_t appearance) {
    m_appearance = appearance;
    if (m_composite)
        if (int inPlace = CompositeSetAppearance(m_composite, appearance, nullptr))
            return inPlace;
    HandleCloseSafe(m_composite);
    HModel model = nullptr;
    m_composite = CompositeCreatePlayer(UI_CHAR_MODEL_COMPOSITE_FLAGS, 0, appearance, m_position, &model, nullptr);
    ASSERT_TEXT(m_composite, "m_composite");
    ASSERT_TEXT(model, "model");
    // The old composite has just been closed, so the controlled player must be pointed at its
    // replacement.
    if (s_currentPreview == this)
        CompositeSetControlledPlayer(m_composite);
    if (m_model) {
        // The linked model moves onto the new figure.
        if (m_linked)
            ModelUnlink(m_model, ModelGetLinkKey(m_linked), m_linked);
        HandleClose(m_model);
        m_model = model;
        if (m_linked)
            ModelLink(m_model, ModelGetLinkKey(m_linked), m_linked, 0);
        // The new figure takes up the animation where the old one was.
        const float time = m_time;
        // PlaySequence picks afresh from slot 1 and zeroes m_time, which is why the time was
        // saved. It is put back and the new model is advanced by the same amount: a figure 1.5
        // seconds in stays 1.5 seconds in.
        PlaySequence(1, UI_CHAR_MODEL_SEQ_REBUILT);
        m_time = time;
        ModelRender(m_model, time, nullptr, 0);
    } else {
        m_model = model;
        PlaySequence(1, 0);
    }
    ModelSetPositionForward(m_model, m_position, m_forward);
    // These handles belong to the old figure's last render; the list stays empty until Update
    // renders again.
    ClearModels();
    return 0;
}

// An id of 0 is ignored, so this call cannot be used to take an item off.
void UiCharSelectModel::SetCompositeItem(uint32_t itemId, uint32_t colour, uint32_t value) {
    ASSERT_TEXT(m_composite, "m_composite");
    if (itemId)
        CompositePlayerSetItem(m_composite, itemId, colour, value);
}

// Records the item first and passes the whole array, because the two hand slots are resolved
// together. No dyes are given, so each slot gets dye 0.
void UiCharSelectModel::SetItem(uint32_t itemId, unsigned slot) {
    ASSERT_TEXT(m_composite, "m_composite");
    ASSERT_TEXT(m_model, "m_model");
    ASSERT_TEXT(slot < UI_CHAR_MODEL_SLOTS, "slot < arrsize(m_slotItems)");
    m_slotItems[slot] = itemId;
    UiCharModelSetSlot(m_composite, m_model, m_slotItems, nullptr, slot, 0);
}

void UiCharSelectModel::SetStarterItems(uint32_t campaign, uint32_t wantedColour) {
    ASSERT_TEXT(m_composite, "m_composite");
    CompositeRebuild(m_composite);
    // Chosen once, ahead of the loop, so that all starter pieces share one colour even when the
    // dye is picked at random.
    const uint32_t colour = UiCharModelStarterDye(wantedColour);
    // The profession comes with the appearance word (a server's summary):
    // one past the tables dresses in nothing.
    const uint32_t profession = CharCliAppearanceGetSlot(UI_CHAR_APPEARANCE_PROFESSION, m_appearance);
    // Campaigns 1 to 5 are accepted; 0, 6 or a profession past the tables is logged and leaves the
    // composite rebuilt but without starter items.
    if (!campaign || campaign > UI_CHAR_MODEL_CAMPAIGNS || profession >= CHAR_PROFESSIONS) {
        LogMsg(2, "UiCharSelectModel: no starter items for campaign %u, profession %u", campaign, profession);
        return;
    }
    for (uint32_t type = 0; type < UI_CHAR_MODEL_STARTER_TYPES; ++type) {
        uint32_t value = 0;
        if (const uint32_t item = ConstItemGetStarter(campaign, profession, type, &value))
            CompositePlayerSetItem(m_composite, item, colour, value);
    }
}

// Keeps the wanted colour only if it is one of the eight choices. Any other value gives a random
// choice, so repeated calls with it may return different colours.
uint32_t UiCharModelStarterDye(uint32_t wantedColour) {
    for (unsigned i = 0; i < UI_CHAR_MODEL_DYES; ++i)
        if (ConstItemColorGetChoice(i) == wantedColour)
            return wantedColour;
    return ConstItemColorGetChoice(RandomUnsigned() % UI_CHAR_MODEL_DYES);
}

void UiCharSelectModel::RefreshComposite() {
    ASSERT_TEXT(m_composite, "m_composite");
    CompositeRebuild(m_composite);
}

// Copies the ids but does not touch the animation being played; the new list counts from the next
// PlaySequence on that slot. A count of 0 with null ids is allowed and empties the list, which
// makes PlaySequence fall back to slot 1.
void UiCharSelectModel::SetSequence(unsigned slot, unsigned count, const uint32_t* ids) {
    ASSERT_TEXT(slot < UI_CHAR_MODEL_SEQUENCE_SLOTS, "sequence < arrsize(m_sequence)");
    ASSERT_TEXT(ids || !count, "ids || !count");
    m_sequence[slot].Clear();
    for (unsigned i = 0; i < count; ++i)
        m_sequence[slot].Add(ids[i]);
}

void UiCharSelectModel::PlaySequence(unsigned slot, uint32_t sequenceFlags) {
    ASSERT_TEXT(m_model, "m_model");
    ASSERT_TEXT(slot < UI_CHAR_MODEL_SEQUENCE_SLOTS, "sequence < arrsize(m_sequence)");
    const CArray<uint32_t>& list = m_sequence[slot];
    // An empty list plays slot 1's first id; with that empty too, the
    // model's first sequence.
    bool named = true;
    uint32_t id = 0;
    if (list.Count())
        id = list[RandomUnsigned() % list.Count()];
    else if (m_sequence[1].Count())
        id = m_sequence[1][0];
    else
        named = false;
    unsigned count = 0, first = 0;
    if (named)
        ModelGetSequenceRange(m_model, id, &count, &first);
    // An id can cover a run of sequences, so a second draw picks within it: first 10 and count 3
    // give 10, 11 or 12. An id the model lacks has count 0 and plays index 0.
    m_sequenceIndex = count ? first + RandomUnsigned() % count : 0;
    ModelSequenceInfo info{};
    ModelGetSequenceInfo(m_model, m_sequenceIndex, &info);
    // Kept for Update, which scales its random starting point by this length.
    m_sequenceLength = info.duration;
    m_time = 0;
    ModelPlaySequenceIndex(m_model, m_sequenceIndex, sequenceFlags);
}

void UiCharSelectModel::Update(float seconds, CArray<HGrModel>* models) {
    // Done before either early return, so a missing or fully faded model leaves an empty list and
    // not the last frame's handles.
    ClearModels();
    if (!m_model)
        return;
    if (m_fade != m_fadeTarget) {
        const float step = UI_CHAR_MODEL_FADE_RATE * seconds;
        // Clamping makes the fade land exactly on its target, which is what ends the inequality
        // test above. At 4 per second a 0.05 second frame moves it by 0.2, so a full fade takes a
        // quarter of a second.
        m_fade = m_fade < m_fadeTarget ? std::min(m_fade + step, m_fadeTarget) : std::max(m_fade - step, m_fadeTarget);
        ModelSetOpacity(m_model, uint32_t(std::lround(m_fade * 255)));
    }
    m_time += seconds;
    // At zero opacity nothing is rendered, though m_time has already been moved on.
    if (m_fade == 0)
        return;
    float advance = seconds;
    if (m_flags & UI_CHAR_MODEL_FLAG_RANDOM_PHASE) {
        // The flag is cleared on use, so the jump happens once, on the first frame that is
        // actually rendered. A draw of 25 in a 2 second sequence starts it at 0.5 seconds.
        m_flags &= ~UI_CHAR_MODEL_FLAG_RANDOM_PHASE;
        m_time = float(RandomUnsigned() % UI_CHAR_MODEL_PHASES) * 0.01f * m_sequenceLength;
        advance = m_time;
    }
    // The rendered handles are duplicated because m_models outlives this local array and closes
    // its entries itself.
    CArray<HGrModel> rendered;
    ModelRender(m_model, advance, &rendered, 0);
    for (HGrModel model : rendered)
        m_models.Add(HandleDuplicate(model));
    if (models)
        GetModels(models);
}

// Appends to the caller's array without emptying it. The handles are not duplicated, so the caller
// must not close them.
void UiCharSelectModel::GetModels(CArray<HGrModel>* models) const {
    ASSERT_TEXT(models, "models");
    for (HGrModel model : m_models)
        models->Add(model);
}

void UiCharSelectModel::FindAttachPoints(uint32_t key, CArray<CVector3>* positions,
                                         CArray<CVector3>* directions) const {
    // A model not built yet has no points.
    if (m_model)
        ModelFindAttachPoints(m_model, key, positions, directions);
}

// Works out the figure's height at the smallest and the largest body size, in heights[0] and
// heights[1], and optionally its present height. All of them are 0 until the model is built and an
// Update has rendered it.
void UiCharSelectModel::GetHeightRange(float heights[2], float* height) {
    ASSERT_TEXT(heights, "heights");
    heights[0] = heights[1] = 0;
    if (height)
        *height = 0;
    if (!m_composite || !m_model || !ModelIsBuilt(m_model) || !m_models.Count())
        return;
    // The composite reports the scale each body size gives the figure.
    const uint32_t bodyScales[2] = {UI_CHAR_BODY_SCALE_MIN, UI_CHAR_BODY_SCALE_MAX};
    float scales[2];
    // The composite is switched to each extreme just to learn its scale. Starting from the model's
    // own scale leaves a usable value if the call writes none.
    for (unsigned i = 0; i < 2; ++i) {
        scales[i] = ModelGetScale(m_model);
        CompositeSetAppearance(m_composite, WithBodyScale(m_appearance, bodyScales[i]), &scales[i]);
    }
    // Restores the real appearance after the two trial settings, so that the figure does not stay
    // at the largest size.
    CompositeSetAppearance(m_composite, m_appearance, nullptr);
    CVector3 min, max;
    GrModelGetExtent(1, m_models.Ptr(), &min, &max);
    const float extent = max.z - min.z;
    const float scale = ModelGetScale(m_model);
    // Dividing by the current scale gives the height at scale 1. An extent of 90 at scale 0.9
    // gives 100, so scales of 0.8 and 1.1 report 80 and 110.
    const float unscaled = scale != 0 ? extent / scale : 0;
    heights[0] = scales[0] * unscaled;
    heights[1] = scales[1] * unscaled;
    if (height)
        *height = extent;
}

float UiCharSelectModel::GetAnimScale() const {
    return m_model ? ModelGetScale(m_model) : 1.0f;
}

// Holds one linked model at a time. The link is kept only if the figure exists and the file's
// model is built at once; otherwise the handle is closed and m_linked stays null, so the call can
// be made again.
void UiCharSelectModel::LinkModelFile(uint32_t fileId) {
    ASSERT_TEXT(!m_linked, "!m_linked");
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    HModel linked = ModelCreate(path, m_position, 0, nullptr);
    if (!linked)
        return;
    if (!m_model || !ModelIsBuilt(linked)) {
        HandleClose(linked);
        return;
    }
    m_linked = linked;
    ModelLink(m_model, ModelGetLinkKey(m_linked), m_linked, 0);
}

// Brings the current model in line with m_effectOn. Without a model nothing is remembered beyond
// that field, so it has to be called again once a figure exists.
void UiCharSelectModel::UpdateEffect() {
    if (!m_model)
        return;
    if (m_effectOn)
        ModelEffectAdd(m_model, UI_CHAR_MODEL_EFFECT);
    else
        ModelEffectRemove(m_model, UI_CHAR_MODEL_EFFECT);
}

// Takes the role from whichever preview had it. SetAppearance keeps it pointed at the right
// composite, and the destructor gives it up.
void UiCharSelectModel::MakeCurrent() {
    s_currentPreview = this;
    CompositeSetControlledPlayer(m_composite);
}

// The placement is stored even without a model; SetAppearance applies it when it builds one.
void UiCharSelectModel::SetPlacement(const CVector3& position, const CVector3& forward) {
    m_position = position;
    m_forward = UnitForward(forward);
    if (m_model)
        ModelSetPositionForward(m_model, m_position, m_forward);
}

// ---------------------------------------------------------------- figure lights

namespace uicharmodel {

// The zone and the lights exist exactly while this is above zero.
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

// Packs the bytes with full alpha on top: 134, 164, 209 becomes 0xFF86A4D1.
constexpr uint32_t UiCharLightArgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace

void UiCharModelLightAcquire() {
    // Recorded on each acquire, although the lights take their brightness from the mode only when
    // the first holder builds them.
    s_charLightTextureMode = ModelGetTextureMode();
    if (s_charLightRefCount++)
        return;
    // Scales both the main and the secondary colour: the first light's 0.347 becomes 0.1735 when a
    // texture mode is set.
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
    // The lights go before the zone they were created in, and the statics are nulled so that no
    // closed handle stays behind.
    for (HGrLight& light : s_charLights) {
        HandleCloseSafe(light);
        light = nullptr;
    }
    HandleCloseSafe(s_charLightZone);
    s_charLightZone = nullptr;
}

// The caller must hold the lights through UiCharModelLightAcquire, since the zone is null without
// a holder.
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
// Used for an empty hand, an item the client does not hold, or a weapon type absent from the
// table.
constexpr char UI_CHAR_STANCE_DEFAULT[UI_CHAR_STANCE_CHARS] = "usthbcr";

constexpr uint32_t UI_CHAR_STANCE_BASE = 0x8985FC25;
constexpr uint32_t UI_CHAR_STANCE_NONE = 0x33E46F23;
constexpr uint32_t UI_CHAR_STANCE_FLAGS = 16, UI_CHAR_STANCE_FLAGS_SET = 18;

}  // namespace

// Turns a stance letter into a sequence id. The offsets are not one to one: j and k share 9, q and
// v share 15, x and z share 21. Anything else, including the zero padding, gives
// UI_CHAR_STANCE_NONE.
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

// Plays the first stance in the weapon's order of preference that the model has. For type 5,
// "bswuhcr", it tries offset 1 for b, then 17 for s, and so on.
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
    // Sequence 0 is the fallback if no letter matches. Unlike PlaySequence, the loop takes the
    // first sequence of a range and draws nothing at random.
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
    // Flag bits 1, 4 and 8 empty slots 4, 7 and 8 whatever the items array says; bit 2 is left for
    // the stance.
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
    // Such a main item empties slot 1 without changing the items array, so the off-hand item comes
    // back on a later hand update with a different main item.
    if (main && (ItemCliGetData(main).flags & ITEM_FLAG_HIDES_OFF_HAND)) {
        CompositeSetSlot(composite, 1, 0, 0);
        CompositeSetSlot(composite, 0, main, dye(0));
        UiCharModelPlayStance(model, main, stanceFlag);
        return;
    }
    // Both hands are written whichever one changed, because an earlier main item may have emptied
    // slot 1.
    CompositeSetSlot(composite, 1, off, dye(1));
    CompositeSetSlot(composite, 0, main, dye(0));
    // A change to slot 1 plays the off-hand item's stance and then the main item's, so the main
    // one has the last word; with no main item the off-hand stance stays.
    UiCharModelPlayStance(model, slot ? off : main, stanceFlag);
    if (slot == 1 && main)
        UiCharModelPlayStance(model, main, stanceFlag);
}

void UiCharModelSetCardCamera(const CVector3& eye, const CVector3& target, float halfAngle, float distance,
                              float aspect) {
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, CVector3{0, 0, -1});
    // Half the width of the view rectangle at the given distance: a tangent of 0.5 at distance 10
    // gives 5, and an aspect of 2 makes the half height 2.5.
    const float h = std::tan(halfAngle) * distance;
    const float rect[4] = {-h, -h / aspect, h, h / aspect};
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformFrustum(GR_TRANSFORM_PROJECTION, rect, distance);
    CVector3 centre, ray;
    // The centre point and ray are derived from the transforms, so both must be set before the
    // model view's camera is taken from them.
    GrTransformScreenToWorld(&centre, 0, 0, 0);
    GrTransformScreenToRay({&ray, 0, 0});
    ModelViewSetCamera(centre, ray);
}
