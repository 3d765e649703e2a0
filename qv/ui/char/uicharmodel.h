// The character preview: the animated 3-D figure of a character outside
// the world (the select screen's slots, the creation figures, the pregame
// stage). It wraps a player composite of its appearance word and items,
// plays idle sequences picked at random from short lists of sequence ids,
// fades towards the opacity its owner asks for, and hands the renderer
// models of each update to whoever draws the scene. Reference counted:
// holders take and drop references; the last one gone destroys it. One
// preview at a time is the current one: its composite is the composite
// service's controlled player. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "qv/composite/composite.h"

using HGrModel = HHandle;
using HModel = HHandle;

// The sequence list slot 1 starts with: the idle played whenever the
// figure is (re)built.
inline constexpr uint32_t UI_CHAR_MODEL_ANIM_HASH = 0x8985fc38;
inline constexpr unsigned UI_CHAR_MODEL_SEQUENCE_SLOTS = 7;
// The model effect shown while the owner sets m_effectOn.
inline constexpr unsigned UI_CHAR_MODEL_EFFECT = 4;
inline constexpr unsigned UI_CHAR_MODEL_SLOTS = 9;

class UiCharSelectModel {
public:
    UiCharSelectModel();
    // Asserts "!m_refCount": only the last Release may destroy it.
    virtual ~UiCharSelectModel() noexcept(false);
    UiCharSelectModel(const UiCharSelectModel&) = delete;
    UiCharSelectModel& operator=(const UiCharSelectModel&) = delete;
    // A new preview with one reference, held by the caller.
    static UiCharSelectModel* Create();
    void AddRef() { ++m_refCount; }
    void Release();
    uint32_t RefCount() const { return m_refCount; }

    // Non-zero when the composite followed the word in place; else a new
    // composite and model (0), the animation kept at its time.
    int SetAppearance(uint32_t appearance);
    void SetCompositeItem(uint32_t itemId, uint32_t colour, uint32_t value);
    // Equipment slot 0-8 through the figure-slot rules (no dyes, no flags).
    void SetItem(uint32_t itemId, unsigned slot);
    // The campaign's starter items for the appearance's profession in the
    // wanted dye colour (a random one when it is not a dye colour).
    void SetStarterItems(uint32_t campaign, uint32_t wantedColour);
    void RefreshComposite();
    void SetSequence(unsigned slot, unsigned count, const uint32_t* ids);
    void PlaySequence(unsigned slot, uint32_t sequenceFlags);
    // Once per rendered frame: fade, animation and the models of this
    // frame (none while fully faded out), appended to models when given.
    void Update(float seconds, CArray<HGrModel>* models);
    void GetModels(CArray<HGrModel>* models) const;
    void FindAttachPoints(uint32_t key, CArray<CVector3>* positions, CArray<CVector3>* directions) const;
    // The figure's heights at the smallest and largest body size (0 and 0
    // until it has been built and updated); height gets its extent now.
    void GetHeightRange(float heights[2], float* height);
    float GetAnimScale() const;
    void LinkModelFile(uint32_t fileId);
    void UpdateEffect();
    // The next update starts the animation at a random phase.
    void RandomizePhase() { m_flags |= UI_CHAR_MODEL_FLAG_RANDOM_PHASE; }
    void MakeCurrent();
    void SetPlacement(const CVector3& position, const CVector3& forward);
    HModel Model() const { return m_model; }

    // Set by the owner.
    uint32_t m_effectOn = 0;
    float m_fadeTarget = 1.0f;
    float m_fade = 1.0f;

private:
    static constexpr uint32_t UI_CHAR_MODEL_FLAG_RANDOM_PHASE = 1;
    void ClearModels();

    uint32_t m_refCount = 0;
    uint32_t m_appearance = 0;
    HCompositePlayer m_composite = nullptr;
    uint32_t m_flags = 0;
    CVector3 m_forward{0, 1, 0};
    CArray<HGrModel> m_models{64};
    uint32_t m_slotItems[UI_CHAR_MODEL_SLOTS] = {};
    HModel m_linked = nullptr;
    HModel m_model = nullptr;
    CVector3 m_position{0, 0, 0};
    CArray<uint32_t> m_sequence[UI_CHAR_MODEL_SEQUENCE_SLOTS] = {CArray<uint32_t>{64}, CArray<uint32_t>{64},
                                                                   CArray<uint32_t>{64}, CArray<uint32_t>{64},
                                                                   CArray<uint32_t>{64}, CArray<uint32_t>{64},
                                                                   CArray<uint32_t>{64}};

public:
    // The animation's clock and the sequence playing.
    float m_time = 0;
    float m_sequenceLength = 0;
    uint32_t m_sequenceIndex = 0;
};

// The dye starter items are worn in: the wanted colour when it is one of
// the eight dye colours, else one of them drawn at random.
uint32_t UiCharModelStarterDye(uint32_t wantedColour);

// The shared pair of lights that make every figure inside a window look
// the same: one zone of two directional lights, built by the first holder
// (half bright while the model texture mode is on, read at that moment)
// and freed with the last. Game thread only.
void UiCharModelLightAcquire();
void UiCharModelLightRelease();
// Lights the renderer models with the zone (a holder must exist).
void UiCharModelApplyLight(unsigned count, const HGrModel* models);
// The camera of a figure drawn into a card: the view from eye to target
// (up along -z), a frustum of the half angle at the distance for the
// card's width / height, and the model system's camera to match. The
// caller keeps the transforms it changes.
void UiCharModelSetCardCamera(const CVector3& eye, const CVector3& target, float halfAngle, float distance,
                              float aspect);

// Equipment of a figure inside a window. Slot s (0-8) of the composite
// takes items[s] with dyes[s] (dyes may be null: 0); ids that name no item
// the client holds are 0. Flags 1, 4 and 8 keep slots 4, 7 and 8 empty.
// The hands (0 main, 1 off) go together: a two-handed main hand
// (ITEM_FLAG_HIDES_OFF_HAND) empties the off hand; the model plays the
// stance of the held weapon, flag 2 passed to it.
void UiCharModelSetSlot(HComposite composite, HModel model, const uint32_t* items, const uint32_t* dyes,
                        unsigned slot, uint32_t flags);
// Plays the first sequence the model has of the weapon type's stance
// preferences (no item or an unknown type: the default ones), index 0 when
// it has none; sequence flags 18 with the flag, else 16.
void UiCharModelPlayStance(HModel model, uint32_t itemId, uint32_t flag);
// The sequence id of a stance letter (0x33E46F23 for anything else).
uint32_t UiCharModelStanceSequence(char letter);
