// Composites: the characters' layered models. The catalogue of parts
// (compdata.h, read at start), the texture side (comptex.h: the shared
// texture cache, components, blits and emblems) and the composites behind
// handles.
//
// Handles: a composite is a counted object behind a handle (key 'comp'):
// "HCompositePlayer" for player characters, "HComposite" for the others
// (compbase.h: the equipment slots with their costume rules and the held
// items linked to the model). Monster composites are made from their
// class's model, skin, tint and catalogue parts; player composites dress
// their catalogue skeleton from the appearance word and the parts they
// wear (one model of all the parts' geometry; an empty model when the
// catalogue can dress nobody), with team colours and guild emblems painted
// on. The module keeps the controlled player's composite, which stands in
// where a caller passes no player composite.
// The model goes with the last handle on the composite and the last model
// handle the callers were given. Game thread only.
#pragma once

#include <cstdint>

// The catalogue of parts (CompositeInitialize, the lookups, the manifests).
#include "qv/composite/compdata.h"

// Purges the texture cache and releases the controlled player's composite.
void CompositeReset();
unsigned CompositeGetResetCount();
void CompositeTestReset();

// ---- composite handles

#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "qv/item/itemmsg.h"  // ITEM_EQUIP_SLOTS

using HComposite = HHandle;
using HCompositePlayer = HHandle;
using HModel = HHandle;
using HGrTexture = HHandle;
struct GuildEmblem;

// A player composite's look as the character summary keeps it (17 words):
// the appearance word and up to five worn composite items (slots 4, 2, 6,
// 3 and 5 in that order) with their dye colours and dye bytes.
inline constexpr unsigned COMPOSITE_SUMMARY_ITEMS = 5;
struct CompositeSummary {
    uint32_t appearance;
    uint32_t count;
    uint32_t ids[COMPOSITE_SUMMARY_ITEMS];
    uint32_t colours[COMPOSITE_SUMMARY_ITEMS];
    uint32_t values[COMPOSITE_SUMMARY_ITEMS];
};
// The summary of composite (null: the controlled player's): 1, or 0 with
// the record zeroed when there is no composite.
int CompositeGetSummary(HCompositePlayer composite, CompositeSummary* out);
// The composite of the player the camera follows: the module takes its
// own reference (before it lets the previous one go); null releases it.
void CompositeSetControlledPlayer(HCompositePlayer composite);

// Brings every composite with work outstanding up to date (each frame).
void CompositePollPending();
unsigned CompositeGetPollCount();
// Empties the catalogue and the poll count.
void CompositeTestClearKnown();

inline constexpr uint32_t COMPOSITE_HANDLE_KEY = HANDLE_KEY('c', 'o', 'm', 'p');
// The character model of the local data set (the character preview's).
inline constexpr uint32_t COMPOSITE_DEMO_FILE_ID = 164377;

// flags: 1 type-2 skeletons, 2 model flag 0x10, 4 linked models only once
// built; resolution 0 full, 1 half size. outModel receives a second handle
// to the composite's model (the caller closes it), outScale the scale.
HCompositePlayer CompositeCreatePlayer(uint32_t flags, uint32_t resolution, uint32_t appearance,
                                       const CVector3& position, HModel* outModel, float* outScale);
// The appearance word changed (null: the controlled player's composite):
// 1 when the composite follows it in place (outScale, may be null, gets
// the scale of the word's height, which the figure now has), 0 when race,
// sex or profession differ and a new composite is needed.
int CompositeSetAppearance(HCompositePlayer composite, uint32_t appearance, float* outScale);
// A monster around a model file (with one geometry file when not 0).
HComposite CompositeCreateMonster(uint32_t modelFileId, uint32_t geometryFileId, const CVector3& position,
                                  HModel* outModel, float* outScale);
HComposite CompositeCreateMonsterForAgent(uint32_t agent, uint32_t classId, const CVector3& position,
                                          HModel* outModel, float* outScale);
// Wears a composite item directly (no item id; null: the controlled
// player's composite); a dye byte other than 0 selects the second colour
// format.
void CompositePlayerSetItem(HCompositePlayer composite, uint32_t id, uint32_t dyeColor, uint32_t dyeByte);
// Drops every worn part and composes the model again (null: the
// controlled player's; nothing without one).
void CompositeRebuild(HCompositePlayer composite);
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
// The agent's character changed: an NPC of a composite class takes its
// geometry anew and every equipment slot the item the agent's character
// object holds for it. An agent without a character object (server data)
// is logged and left as it is.
void CompositeRefreshAgent(HComposite composite, uint32_t agent);
// An empty emblem texture (blit 2's size at the resolution) and the
// drawing of a tabard and/or team colour into it (comptex.h).
HGrTexture CompositeCreateEmblemTexture(uint32_t resolution);
void CompositeDrawEmblem(HGrTexture texture, uint32_t resolution, uint32_t teamColorId,
                         const GuildEmblem* emblem);
// A stand-alone model of a composite item for the interface, shaped for
// the controlled player's sex; none (logged) for an item without the
// composite flag.
HModel CompositeCreateItemModel(uint32_t itemId, const CVector3& position);
// The geometry file a composite id shows on its own, for the controlled
// player's sex (0, logged, for an id that is no item part).
uint32_t CompositeGetGeometry(uint32_t compositeId);
// Interface pictures of models: the model file's image, dyed through its
// mask unless the dye is the default. With ITEM_FLAG_COMPOSITE in the
// flags the id is a composite id and its geometry's image is used (a white
// solid texture when it has none); a file without an image gives the
// default image. A new texture handle.
HGrTexture LoadUiTexture(uint32_t id, uint32_t itemFlags, uint32_t dyeColor, uint32_t dyeByte);
HGrTexture CompositeLoadItemUiTexture(uint32_t itemId);
HGrTexture CompositeLoadUiTextureFile(uint32_t fileId);
HGrTexture CompositeLoadUiTextureFlags(uint32_t id, uint32_t itemFlags);
HGrTexture CompositeLoadUiTextureDyed(uint32_t id, uint32_t itemFlags, uint32_t dyeColor, uint32_t dyeByte);
// The default interface image and its mask.
inline constexpr uint32_t COMPOSITE_UI_DEFAULT_IMAGE = 54560;
inline constexpr uint32_t COMPOSITE_UI_DEFAULT_MASK = 54561;
// Team marking of a composite as the last calls left it (0: none).
uint32_t CompositeGetTeamColor(HComposite composite);
bool CompositeHasEmblem(HComposite composite);
// Composites alive now.
unsigned CompositeGetCount();
