// Composites: the characters' layered models. Built so far: the catalogue
// of parts (compdata.h, read at start), the texture side (comptex.h: the
// shared texture cache, components, blits and emblems) and what the
// client's exit calls (the texture cache purged, the reset counted).
//
// Handles: a composite is a counted object behind a handle (key 'comp'):
// "HCompositePlayer" for player characters, "HComposite" for the others
// (compbase.h: the equipment slots with their costume rules and the held
// items linked to the model). Monster composites are made from their
// class's model, skin, tint and catalogue parts; player composites dress
// their catalogue skeleton from the appearance word (face, hair and body
// parts combined into one model; an empty model when the catalogue can
// dress nobody).
// The model goes with the last handle on the composite and the last model
// handle the callers were given. Game thread only.
#pragma once

// The catalogue of parts (CompositeInitialize, the lookups, the manifests).
#include "qv/composite/compdata.h"

// Empties the composite cache.
void CompositeReset();
unsigned CompositeGetResetCount();
void CompositeTestReset();

// The controlled player's composite summary, as the character summary
// upload reads it: the profession word and up to five composites.
#include <cstdint>
inline constexpr unsigned COMPOSITE_SUMMARY_ITEMS = 5;
struct CompositeSummary {
    uint32_t profession;
    uint32_t count;
    uint32_t ids[COMPOSITE_SUMMARY_ITEMS];
    uint32_t colours[COMPOSITE_SUMMARY_ITEMS];
    uint32_t values[COMPOSITE_SUMMARY_ITEMS];
};
// 0 without a controlled composite (there are none until composites are
// built; tests set one).
int CompositeGetSummary(uint32_t flags, CompositeSummary* out);
// The composite of the player the camera follows (the module takes its
// own reference; none releases it).
using HCompositePlayer = struct HandleRec*;
void CompositeSetControlledPlayer(HCompositePlayer composite);
void CompositeTestSetSummary(const CompositeSummary* summary);

// A composite for a profession: the model file id it yields, 0 when it
// cannot be made (always, until composites are built).
uint32_t CompositeCreateFor(uint32_t id, uint32_t profession, uint32_t flags);
// Advances the loads of composites waiting for their files.
void CompositePollPending(float seconds);
unsigned CompositeGetPollCount();
// Empties the catalogue and the poll count.
void CompositeTestClearKnown();

// ---- composite handles

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HComposite = HHandle;
using HModel = HHandle;
using HGrTexture = HHandle;
struct GuildEmblem;

inline constexpr uint32_t COMPOSITE_HANDLE_KEY = HANDLE_KEY('c', 'o', 'm', 'p');
inline constexpr unsigned ITEM_EQUIP_SLOTS = 9;
// The character model of the local data set (the character preview's).
inline constexpr uint32_t COMPOSITE_DEMO_FILE_ID = 164377;

// flags: 1 type-2 skeletons, 2 model flag 0x10, 4 linked models only once
// built; resolution 0 full, 1 half size. outModel receives a second handle
// to the composite's model (the caller closes it), outScale the scale.
HCompositePlayer CompositeCreatePlayer(uint32_t flags, uint32_t resolution, uint32_t appearance,
                                       const CVector3& position, HModel* outModel, float* outScale);
// The appearance word changed: 1 when the composite follows it in place
// (outScale, may be null, gets a new scale when the height changed), 0
// when race, sex or profession differ and a new composite is needed.
int CompositeSetAppearance(HCompositePlayer composite, uint32_t appearance, float* outScale);
// A monster around a model file (with one geometry file when not 0).
HComposite CompositeCreateMonster(uint32_t modelFileId, uint32_t geometryFileId, const CVector3& position,
                                  HModel* outModel, float* outScale);
HComposite CompositeCreateMonsterForAgent(uint32_t agent, uint32_t classId, const CVector3& position,
                                          HModel* outModel, float* outScale);
// A null handle means the controlled player's composite.
void CompositePlayerSetItem(HCompositePlayer composite, uint32_t id, uint32_t dyeColor, uint32_t dyeByte);
uint32_t CompositeGetSlotItem(HComposite composite, unsigned slot);
// Edits a player composite's two component visibility masks (bits per
// component); nothing for a monster composite.
void CompositeSetVisibility(HCompositePlayer composite, uint32_t baseSet, uint32_t baseClear, uint32_t itemSet,
                            uint32_t itemClear);
// An item's data changed: every composite wearing it shows it anew.
void CompositeOnItemChanged(uint32_t itemId);
void CompositeSetSlot(HComposite composite, unsigned slot, uint32_t itemId, uint32_t dyeColor);
// New handles the caller closes; the slot's model is none until items link
// models.
HModel CompositeGetSlotModel(HComposite composite, unsigned slot);
HModel CompositeGetModel(HComposite composite);
uint32_t CompositeGetSlotClassFlags(HComposite composite, unsigned slot);
void CompositeSetTeamColor(HComposite composite, uint32_t teamColorId);
void CompositeSetEmblem(HComposite composite, const GuildEmblem* emblem, uint32_t teamColorId);
void CompositeClearEmblem(HComposite composite);
void CompositeSetAgentGeometry(HComposite composite, uint32_t agent);
// An empty emblem texture (blit 2's size at the resolution) and the
// drawing of a tabard and/or team colour into it (comptex.h).
HGrTexture CompositeCreateEmblemTexture(uint32_t resolution);
void CompositeDrawEmblem(HGrTexture texture, uint32_t resolution, uint32_t teamColorId,
                         const GuildEmblem* emblem);
// The model of an item lying on the ground; none unless the item is a
// composite item.
HModel CompositeCreateItemModel(uint32_t itemId, const CVector3& position);
// Team marking of a composite as the last calls left it (0: none).
uint32_t CompositeGetTeamColor(HComposite composite);
bool CompositeHasEmblem(HComposite composite);
// Composites alive now.
unsigned CompositeGetCount();
