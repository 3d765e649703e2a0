// The composite base: the object behind every composite handle. It owns
// the character's model, keeps the nine equipment slots with the costume
// rules that let a costume replace the look of other slots, and links the
// models of held items at four attachment points of the model. Monster
// composites take it as it is; player composites override its virtual
// operations. Changes queue the composite; CompositePollPending brings it
// up to date. Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/handle.h"
#include "qv/composite/composite.h"
#include "qv/composite/comptex.h"
#include "qv/const/constcomposite.h"

inline constexpr unsigned COMPOSITE_LINK_POINTS = 4;
inline constexpr uint32_t COMPOSITE_PROFESSION_NONE = 11;  // GetProfession of composites without costume rules
inline constexpr unsigned COMPOSITE_LINK_NONE = 9;  // a link point showing no slot
inline constexpr int COMPOSITE_LINK_BOTH = -1;      // points 0 and 1
inline constexpr int COMPOSITE_LINK_NOWHERE = -2;   // a kind that links nowhere
inline constexpr unsigned COMPOSITE_NPC_IDS = 8;
inline constexpr uint32_t COMPOSITE_FILE_RESERVED_BIT = 0x80000000u;
// The flag word of a slot a costume dresses: a composite item with the
// dye in the second colour format.
inline constexpr uint32_t COMPOSITE_COSTUME_FLAGS = 0x20000006;
inline constexpr uint32_t COMPOSITE_VAR_COMBAT_IDLES = 0xD0997AE3;
inline constexpr unsigned MODEL_TEX_BLITID_SKIN = 0;
// Class flags the composites read: bit 2 the NPC is composed of catalogue
// parts, bit 15 (CHAR_CLASS_FLAG_COMBAT_IDLES) its idles vary in outposts.
inline constexpr uint32_t COMPOSITE_CLASS_FLAG_COMPOSITE = 0x4;
inline constexpr uint32_t COMPOSITE_CLASS_FLAG_COMBAT_IDLES = 0x8000;

// The attachment keys of the link points.
inline constexpr uint32_t s_actionPoint[COMPOSITE_LINK_POINTS] = {0x0932B878, 0x5F19EA9B, 0x00009A20, 0x002AE38F};

// What an equipment slot shows: the item client's words (the file id is a
// composite id when the flags hold ITEM_FLAG_COMPOSITE; the dye word holds
// the item kind in byte 0, the dye byte in byte 1, the dye colour in bits
// 16-31).
struct CompositeSlotData {
    uint32_t fileId;
    uint32_t dye;
    uint32_t value;
    uint32_t flags;
};

class CIComposite : public CHandleObject {
public:
    CIComposite();
    ~CIComposite() override;

    virtual uint32_t GetItemClassFlags(unsigned slot);
    virtual void ApplySlot(unsigned slot);
    virtual void RefreshSlot(unsigned slot);
    virtual void RemoveItem(unsigned slot);
    // True when no work is left.
    virtual bool Update();
    virtual bool AcceptLinkModel(HModel model);
    // 11 (none) takes no costume rules.
    virtual uint32_t GetProfession();

    void SetSlot(unsigned slot, uint32_t itemId, uint32_t dyeColor);
    void OnItemChanged(uint32_t itemId);
    // Rebuilds the invalid link points.
    void UpdateLinks();

    HModel m_model = nullptr;
    uint32_t m_linkInvalid = 0;
    HModel m_linkModels[COMPOSITE_LINK_POINTS] = {};
    uint8_t m_linkSlot[COMPOSITE_LINK_POINTS];
    CompositeSlotData m_slotItemData[ITEM_EQUIP_SLOTS] = {};
    uint32_t m_slotItemId[ITEM_EQUIP_SLOTS] = {};
    uint32_t m_costumeOverride[ITEM_EQUIP_SLOTS] = {};
    // Kept for the player composite until it composes them.
    uint32_t m_teamColor = 0;
    bool m_emblem = false;

private:
    uint32_t CostumeOverride(unsigned slot, uint32_t itemId);
    float CompositeLinkScale();
    void DyeLinked(HModel linked, const CompositeSlotData& data);
};

// The player composite: its skeleton's model dressed from the appearance
// word (base components: 0 face, 2 hair, 3-6 the body parts of types 3,
// 5, 6 and 4), the costume rules' visibility of its components (0-2 are
// face, component 1 and hair) with the dirty masks they set, and the
// update that rebuilds the geometry list and blits the textures.
inline constexpr uint32_t COMPOSITE_COSTUME_BODY_HIDING_HEAD = 2801;
inline constexpr uint32_t COMPOSITE_HEADGEAR_HIDING_FACE[] = {2784, 2795, 2804, 3548, 3668};
inline constexpr uint32_t COMPOSITE_HEAD_COMPONENTS = 0x7;

inline constexpr unsigned COMPOSITE_MAX_GEOMETRIES = 16;
inline constexpr uint8_t COMPOSITE_NO_CLASS_INDEX = 255;
// The environment cube of a player composite when no map gives one.
inline constexpr uint32_t COMPOSITE_ENVIRONMENT_CUBE_FILE = 296939;

// The blit slot of the environment cube a player composite's model gets
// (slots 3-5 take no composite blits).
inline constexpr unsigned COMPOSITE_BLIT_ENVIRONMENT = 3;
inline constexpr uint32_t COMPOSITE_TYPE_EMBLEM = 9;
inline constexpr unsigned COMPOSITE_COMPONENT_EMBLEM = 7;
inline constexpr unsigned COMPOSITE_PLAYER_BLIT_EMBLEM = 2;
// The model setting that holds the team colour (red, green, blue, 0).
inline constexpr unsigned COMPOSITE_MODEL_PARAM_TEAM = 3;
// The dye byte a summary gives a dye of the second colour format that has
// none.
inline constexpr uint32_t COMPOSITE_SUMMARY_DEFAULT_DYE = 43;
// Creation flag 4: linked models only once built.
inline constexpr uint32_t COMPOSITE_FLAG_BUILT_LINKS = 4;

class CICompositePlayer : public CIComposite {
public:
    ~CICompositePlayer() override;
    uint32_t GetItemClassFlags(unsigned slot) override;
    uint32_t GetProfession() override;
    void ApplySlot(unsigned slot) override;
    void RemoveItem(unsigned slot) override;
    bool Update() override;
    bool AcceptLinkModel(HModel model) override;
    // A team colour (0: none) and/or a guild's tabard drawn into blit
    // texture 2, the colour kept as the model's setting 3, and the emblem
    // part shown as base component 7.
    void SetEmblemTeam(uint32_t teamColorId, const GuildEmblem* emblem);
    void ClearEmblem();
    // Drops every item component and rebuilds geometry and textures.
    void Rebuild();
    void GetSummary(CompositeSummary* out) const;
    // A stand-alone model of a worn part for the interface, shaped for the
    // composite's sex (sex 0 without one); an empty model when the part
    // cannot be shown.
    static HModel CreateItemModel(const CICompositePlayer* composite, uint32_t id, uint32_t colour,
                                  uint32_t flagWord, uint32_t dyeByte, const CVector3& position);
    // Bits per component of the two visibility masks.
    void SetVisibility(uint32_t baseSet, uint32_t baseClear, uint32_t itemSet, uint32_t itemClear);
    // Construction from the appearance word (compplayer.cpp): the assets
    // found, the skeletal model with its blit textures, the scale and the
    // base components; without assets an empty model. The scale.
    float Construct(uint32_t flags, uint32_t resolution, uint32_t appearance, const CVector3& position);
    // False (nothing touched) when profession, race or sex differ.
    bool SetAppearance(uint32_t appearance, float* scale);
    // A worn catalogue part (composite id from item data) into the item
    // component of its type, with its dye and the costume rules.
    void SetItem(uint32_t id, uint32_t colour, uint32_t flagWord, uint32_t dyeByte);
    void RefreshSlot(unsigned slot) override;

    uint32_t m_appearance = 0;
    CompositeComponent m_componentBase[COMPOSITE_COMPONENTS];
    uint32_t m_classFlags[COMPOSITE_MAX_GEOMETRIES] = {};
    uint8_t m_componentClassIndex[COMPOSITE_COMPONENTS] = {};
    CompositeComponent m_componentItem[COMPOSITE_COMPONENTS];
    uint32_t m_pending = 0;
    uint32_t m_flags = 0;
    uint32_t m_resolution = 0;
    uint32_t m_race = 0;
    uint32_t m_sex = 0;
    bool m_hasAssets = false;
    uint32_t m_profession = COMPOSITE_PROFESSION_NONE;
    uint32_t m_geometryDirty = 0xFFFF;
    uint32_t m_textureDirty = 0xFFFF;
    uint32_t m_baseVisible = 0xFFFF;
    uint32_t m_itemVisible = 0xFFFF;

private:
    void ShowCostumeParts();
    void SetFace(uint32_t appearance);
    void SetHair(uint32_t appearance);
};

CIComposite* CompositeGet(HComposite composite);
// Tests: the controlled player's composite (composite_testsupport.cpp), null
// without one.
CICompositePlayer* CompositeTestGetControlledPlayer();
std::vector<CIComposite*>& CompositeAllList();
void CompositeQueue(CIComposite* composite);
void CompositeUnqueue(CIComposite* composite);
void CompositeRunPending();
bool CompositeIsQueued(HComposite composite);
// point COMPOSITE_LINK_BOTH stands for points 0 and 1.
void CompositeLinkInvalidate(CIComposite* composite, int point, unsigned slot);
// The link point of an item kind: 0-3, COMPOSITE_LINK_BOTH or
// COMPOSITE_LINK_NOWHERE.
int CompositeLinkPoint(uint32_t kind);

// What a monster composite of an agent is made from (the character and
// mission clients' records, gathered by CompositeCreateMonsterForAgent).
struct CompositeMonsterSource {
    uint32_t classId;
    uint32_t modelFileId;  // class word 0
    uint32_t skinFileId;   // class word 1, 0 none
    uint32_t classFlags;   // the agent's class flag word
    uint32_t sizeAndTint;  // bytes 0-2 hue, saturation, value (signed percent), byte 3 size in percent
    bool outpost;
    uint32_t compositeIds[COMPOSITE_NPC_IDS];
    unsigned compositeCount;
    bool unknownClass = false;  // its missing record was logged already: no more lines of it
};
HComposite CompositeCreateMonsterFrom(const CompositeMonsterSource& source, const CVector3& position,
                                      HModel* outModel, float* outScale);
// The geometry files of NPC composite ids (from the server: ids outside the
// catalogue are logged and skipped); their count.
unsigned CompositeGeometryFiles(unsigned count, const uint32_t* ids, uint32_t* files);
void CompositeSetGeometryIds(CIComposite* composite, unsigned count, const uint32_t* ids);
