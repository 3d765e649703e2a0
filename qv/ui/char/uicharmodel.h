// The character preview of the pregame stage: a reference-counted 3-D
// model of a character. It poses the player composite of its appearance
// (or a model file linked in its place) and keeps what it is told; its
// bounds are the placeholder's unless set. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "qv/composite/composite.h"

using HGrModel = HHandle;
using HModel = HHandle;

// The model file a preview poses until its composite is linked.
inline constexpr uint32_t UI_CHAR_MODEL_FILE_ID = COMPOSITE_DEMO_FILE_ID;
inline constexpr uint32_t UI_CHAR_MODEL_ANIM_HASH = 0x8985fc38;

class UiCharSelectModel {
public:
    // One reference, held by the creator.
    static UiCharSelectModel* Create();
    void AddRef() { ++m_refs; }
    void Release();

    void SetAppearance(uint32_t appearance);
    // Wears a composite item (kept for the composites made later).
    void SetCompositeValue(uint32_t compositeId, uint32_t color, uint32_t value);
    void RefreshComposite();
    void SetItem(unsigned index, uint32_t value);
    void PlayRandomSequence(uint32_t chapter, uint32_t sequenceSet);
    void SetSequence(unsigned slot, uint32_t value, uint32_t animListHash);
    // Poses the preview and appends its renderer models.
    void Update(float seconds, CArray<HGrModel>* list);
    void GetBounds(float* height, float sizes[2]) const;
    float GetAnimScale() const;
    void LinkModelFile(uint32_t fileId);
    void FindAttachPoints(uint32_t key, CArray<CVector3>* positions,
                          CArray<CVector3>* directions) const;
    void SetFlag4() { m_flag4 = true; }
    void Invalidate() { m_invalid = true; }
    // Builds the model when there is none; the model (none without one).
    HModel MakeCurrent();
    void SetPlacement(const CVector3& position, const CVector3& facingPoint);

    // What it was told, for the stage's tests.
    HModel Model() const { return m_model; }
    void TestSetBounds(float height, float size0, float size1);
    uint32_t m_appearance = 0;
    uint32_t m_linkedFile = 0;
    uint32_t m_sequenceHash = 0;
    uint32_t m_randomChapter = 0;
    unsigned m_refreshes = 0;
    bool m_flag4 = false;
    bool m_invalid = false;
    CVector3 m_position{0, 0, 0}, m_facingPoint{0, 0, 0};
    int RefCount() const { return m_refs; }

private:
    UiCharSelectModel() = default;
    ~UiCharSelectModel();
    int m_refs = 1;
    HModel m_model = nullptr;
    HCompositePlayer m_composite = nullptr;
    uint32_t m_composedAppearance = 0;
    // The composite items worn: id, colour, dye byte.
    struct Worn {
        uint32_t id, color, value;
    };
    static constexpr unsigned WORN_MAX = 8;
    Worn m_worn[WORN_MAX] = {};
    unsigned m_wornCount = 0;
    void WearAll();
    bool m_boundsSet = false;
    float m_height = 0, m_sizes[2] = {0, 0};
};

// The shared pair of lights that make every figure inside a window look
// the same: one zone of two directional lights, built by the first holder
// (half bright while the model texture mode is on, read at that moment)
// and freed with the last. Game thread only.
void UiCharModelLightAcquire();
void UiCharModelLightRelease();
// Lights the renderer models with the zone (a holder must exist).
void UiCharModelApplyLight(unsigned count, const HGrModel* models);

// Equipment of a figure inside a window. Slot s (0-8) of the composite
// takes items[s] with dyes[s] (dyes may be null: 0); ids that name no item
// the client holds are 0. Flags 1, 4 and 8 keep slots 4, 7 and 8 empty.
// The hands (0 main, 1 off) go together: a two-handed main hand
// (ITEM_FLAG_HIDES_OFF_HAND) empties the off hand; the model plays the
// stance of the held weapon, flag 2 passed to it.
inline constexpr unsigned UI_CHAR_MODEL_SLOTS = 9;
void UiCharModelSetSlot(HComposite composite, HModel model, const uint32_t* items, const uint32_t* dyes,
                        unsigned slot, uint32_t flags);
// Plays the first sequence the model has of the weapon type's stance
// preferences (no item or an unknown type: the default ones), index 0 when
// it has none; sequence flags 18 with the flag, else 16.
void UiCharModelPlayStance(HModel model, uint32_t itemId, uint32_t flag);
// The sequence id of a stance letter (0x33E46F23 for anything else).
uint32_t UiCharModelStanceSequence(char letter);
