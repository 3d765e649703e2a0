/*
 * Turns a packed appearance word and worn items into a skeletal model with geometry, textures and
 * colours. CompositePlayerFindAssets settles race, sex and profession first, because later lookups
 * of parts and colours depend on them. Construct then builds the model and fills the base
 * components, while SetItem fills the item layer over them. The setters only change components,
 * set bits in the pending, geometry and texture masks and call CompositeQueue; Update later turns
 * those bits into model calls. Bit i in each mask stands for component i in both layers.
 */
#include "qv/composite/compplayer.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/model/model.h"
#include "qv/char/charcli.h"
#include "qv/composite/compbase.h"
#include "qv/composite/compdata.h"
#include "qv/composite/comptex.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/const/constcomposite.h"
#include "qv/const/constcostume.h"
#include "qv/item/itemcli.h"

namespace {

// Indexed by profession; CompositePlayerScale spreads the height range around these values.
constexpr float s_scaleBase[CHAR_PROFESSIONS] = {1, 1.05f, 1, 0.95f, 1.03f, 1.05f, 1.05f, 1, 1.03f, 1, 1};
// Bit 0 of the composite's flags chooses between these two skeleton types, in the validation and
// in Construct alike, so the skeleton that was checked is the one that gets loaded.
constexpr uint32_t COMPOSITE_TYPE_SKELETON = 1;
constexpr uint32_t COMPOSITE_TYPE_SKELETON_2 = 2;

// The first id of a list, 0 when the list is empty.
uint32_t CompPlayerFirst(uint32_t type, uint32_t race, uint32_t profession) {
    uint32_t count = 0;
    const uint16_t* ids = CompositeDataLookup(type, race, profession, &count);
    // Callers read 0 as "no such part", so the count is tested before the list is touched.
    return count ? ids[0] : 0;
}

// Returns false in both cases, so a failed check can log and leave in one statement.
bool CompPlayerMissing(bool log, const char* what, uint32_t race, uint32_t sex, uint32_t profession) {
    if (log)
        LogMsg(1, "Composite: %s [race %u, sex %u, profession %u]", what, race, sex, profession);
    return false;
}

}  // namespace

// Checks in a fixed order and stops at the first gap, so one call logs at most one missing part.
// The arguments must already be in range; CompositePlayerFindAssets brings them there before
// calling.
bool CompositePlayerValidate(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession, bool log) {
    ASSERT(race < CHAR_APPEARANCE_RACES);
    ASSERT(sex < 2);
    ASSERT(profession < CHAR_PROFESSIONS);
    // An item's files for sex 0 start at index 0 and those for sex 1 at index 5; the same offset
    // is used wherever this code picks a file by sex.
    const uint32_t offset = sex ? 5 : 0;
    const uint32_t skeleton =
        CompPlayerFirst((flags & 1) ? COMPOSITE_TYPE_SKELETON_2 : COMPOSITE_TYPE_SKELETON, race, profession);
    // The id is tested first, so the catalogue is not asked for item 0 when the skeleton list is
    // empty.
    if (!skeleton || !CompositeDataGetItem(skeleton).file[offset])
        return CompPlayerMissing(log, "Missing skeleton", race, sex, profession);
    // Face and hair lists are separate for each sex: the type for sex 1 is one below the type for
    // sex 0, hence the subtraction.
    if (!CompPlayerFirst(COMPOSITE_TYPE_FACE_0 - sex, race, profession))
        return CompPlayerMissing(log, "Missing face", race, sex, profession);
    if (!CompPlayerFirst(COMPOSITE_TYPE_HAIR_0 - sex, race, profession))
        return CompPlayerMissing(log, "Missing hair", race, sex, profession);
    uint32_t count = 0;
    ConstColorSkinGet(race, sex, profession, &count);
    if (!count)
        return CompPlayerMissing(log, "Missing skin color", race, sex, profession);
    ConstColorHairGet(race, sex, profession, &count);
    if (!count)
        return CompPlayerMissing(log, "Missing hair color", race, sex, profession);
    // These are the types Construct puts into components 3 to 6. Only the first id of each list is
    // checked, as only the first is used there.
    for (uint32_t type : {3u, 4u, 5u, 6u}) {
        const uint32_t id = CompPlayerFirst(type, race, profession);
        if (!id)
            return CompPlayerMissing(log, "Missing base composite", race, sex, profession);
        if (!CompositeDataGetItem(id).file[offset])
            return CompPlayerMissing(log, "Missing base geometry", race, sex, profession);
    }
    return true;
}

// The loops run race fastest, then sex, then profession. From race 1, sex 0, profession 2 the
// order is (1,0,2), (2,0,2), (0,0,2), then (1,1,2) and so on; profession 3 comes only after all
// six combinations of profession 2. On failure out is left unwritten.
bool CompositePlayerFindAssets(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession,
                               CompositePlayerAssets* out) {
    if (race >= CHAR_APPEARANCE_RACES || profession >= CHAR_PROFESSIONS || sex > 1) {
        LogMsg(2, "Composite: appearance of race %u, sex %u, profession %u is past the tables; searching from 0", race,
               sex, profession);
        // The start values must be inside the tables, or the loops below would not end: race runs
        // modulo 3, so it could never come back to a starting race of 3 or more.
        race = race < CHAR_APPEARANCE_RACES ? race : 0;
        profession = profession < CHAR_PROFESSIONS ? profession : 0;
        sex &= 1;
    }
    const uint32_t race0 = race, sex0 = sex, profession0 = profession;
    // True only for the combination asked for. It makes that one log what it lacks, keeps the
    // later attempts quiet, and tells a substitution from a direct hit.
    bool first = true;
    do {
        do {
            do {
                if (CompositePlayerValidate(flags, race, sex, profession, first)) {
                    if (!first)
                        LogMsg(1, "Composite: %s [race %u, sex %u, profession %u]", "Substituting", race, sex,
                               profession);
                    *out = {race, sex, profession};
                    return true;
                }
                first = false;
                race = (race + 1) % CHAR_APPEARANCE_RACES;
            } while (race != race0);
            // The inner loop ends with race back at its start, so the other sex is searched from
            // the same race again.
            sex ^= 1;
        } while (sex != sex0);
        profession = (profession + 1) % CHAR_PROFESSIONS;
    } while (profession != profession0);
    LogMsg(2, "Failed to find any composite assets [race %u, sex %u, profession %u]", race0, sex0, profession0);
    return false;
}

// Linear from lo at height -8 to hi at height 7, which is 15 steps. For base 1 and sex 0 the range
// is 0.92 to 1.08, and height 0 gives 0.92 + 8 * 0.16 / 15, about 1.005. For sex 1 the range is
// 0.86 to 1.02.
float CompositePlayerScale(uint32_t profession, uint32_t sex, int32_t height) {
    ASSERT(profession < CHAR_PROFESSIONS);
    float lo = s_scaleBase[profession] - 0.08f, hi = s_scaleBase[profession] + 0.08f;
    if (sex) {
        lo -= 0.06f;
        hi -= 0.06f;
    }
    return lo + float(height + 8) * (hi - lo) / 15;
}

// Reads the low four bits as two's complement: 7 stays 7, 8 becomes -8 and 15 becomes -1. That is
// exactly the range CompositePlayerScale spreads over.
int32_t CompositePlayerHeight(uint32_t slotValue) {
    const int32_t v = int32_t(slotValue & 0xF);
    return v >= 8 ? v - 16 : v;
}

namespace {

// ids[index mod count] of a list; 0 when the list is empty.
uint32_t CompPlayerPick(uint32_t type, uint32_t set, uint32_t profession, uint32_t index, const char* what) {
    uint32_t count = 0;
    const uint16_t* ids = CompositeDataLookup(type, set, profession, &count);
    if (!ids || !count) {
        LogMsg(2, "Composite: no %s list in set %u for profession %u; the part is left out", what, set, profession);
        return 0;
    }
    // The remainder keeps an index past the list usable: index 9 in a list of 4 gives entry 1.
    return ids[index % count];
}

// The getter is passed in so that hair and skin share the lookup and the wrap-around. The result
// points into the getter's table: with 8 entries, index 10 wraps to entry 2, which starts at byte
// 10.
const uint8_t* CompPlayerColor(const uint8_t* (*get)(uint32_t, uint32_t, uint32_t, uint32_t*), uint32_t index,
                               uint32_t set, uint32_t sex, uint32_t profession, const char* what) {
    uint32_t count = 0;
    const uint8_t* entries = get(set, sex, profession, &count);
    if (!count) {
        LogMsg(2, "Composite: no %s colours in set %u for profession %u", what, set, profession);
        return nullptr;
    }
    return entries + 5 * (index % count);
}

}  // namespace

uint32_t CompositePlayerFaceId(uint32_t faceNumber, uint32_t race, uint32_t sex, uint32_t profession) {
    ASSERT(race < CHAR_APPEARANCE_RACES && sex < 2 && profession < CHAR_PROFESSIONS);
    // Starts with the fallback: if no chapter holds the number, set stays the character's race and
    // n stays the whole number, which CompPlayerPick then wraps into that set's list.
    uint32_t n = faceNumber, set = race, start = 0;
    for (uint32_t chapter = 0; chapter < CHAR_APPEARANCE_RACES; ++chapter) {
        const uint32_t count = ConstCharGetAppearanceCount(0, chapter, profession, sex);
        // start is the number of faces in the chapters before this one. With counts of 10, 8 and
        // 6, face 12 fails 12 < 10, passes 12 < 18, and becomes index 2 of set 1.
        if (n < start + count) {
            set = chapter;
            n -= start;
            break;
        }
        start += count;
    }
    return CompPlayerPick(COMPOSITE_TYPE_FACE_0 - sex, set, profession, n, "face");
}

uint32_t CompositePlayerHairId(uint32_t styleNumber, uint32_t sex, uint32_t profession) {
    ASSERT(sex < 2 && profession < CHAR_PROFESSIONS);
    uint32_t index = 0, set = 0;
    // Splits the global style number into a race set and an index within it. The set comes from
    // the number and not from the character's race, which is why this function takes no race.
    ConstCharAppearance2FromGlobal(styleNumber, profession, &index, &set, sex);
    return CompPlayerPick(COMPOSITE_TYPE_HAIR_0 - sex, set, profession, index, "hair");
}

const uint8_t* CompositePlayerHairColor(uint32_t number, uint32_t sex, uint32_t profession) {
    ASSERT(sex < 2 && profession < CHAR_PROFESSIONS);
    uint32_t index = 0, set = 0;
    ConstCharAppearance1FromGlobal(number, profession, &index, &set);
    return CompPlayerColor(ConstColorHairGet, index, set, sex, profession, "hair");
}

const uint8_t* CompositePlayerSkinColor(uint32_t number, uint32_t sex, uint32_t profession) {
    ASSERT(sex < 2 && profession < CHAR_PROFESSIONS);
    uint32_t index = 0, set = 0;
    ConstCharAppearance7FromGlobal(number, profession, &index, &set);
    return CompPlayerColor(ConstColorSkinGet, index, set, sex, profession, "skin");
}

uint32_t CompositePlayerGetCompositeGeometry(uint32_t id, uint32_t sex) {
    if (!CompositeDataIsItem(id)) {
        LogMsg(2, "CICompositePlayer::GetCompositeGeometry(): Composite id %u is not an item.", id);
        return 0;
    }
    const CompositeItem& item = CompositeDataGetItem(id);
    // A stand-alone model in file[10] wins for both sexes; the per-sex files count only without
    // one.
    const uint32_t file = item.file[10] ? item.file[10] : item.file[sex ? 5 : 0];
    if (!file)
        LogMsg(2, "CICompositePlayer::GetCompositeGeometry(): Composite id %u does not have a geometry file.", id);
    return file;
}

// ---------------------------------------------------------------- the player composite's model

namespace {

constexpr uint32_t COMPOSITE_MODEL_FLAGS = 0x100;
constexpr uint32_t COMPOSITE_MODEL_FLAGS_FLAG2 = 0x110;
// Blit textures 0 to 2 are created for each player model; the environment cube is put into the
// array separately.
constexpr unsigned COMPOSITE_PLAYER_BLITS = 3;
// Base components 3-6 take the first parts of these types.
constexpr uint32_t s_compPlayerBodyTypes[4] = {3, 5, 6, 4};

uint32_t CompPlayerSlot(uint32_t slot, uint32_t appearance) {
    return CharCliAppearanceGetSlot(slot, appearance);
}

// Fills a component from a part id (0: left empty); its pending bit.
bool CompPlayerInit(CompositeComponent* component, uint32_t id, uint32_t sex, uint32_t resolution) {
    // Reset comes before the id test, so passing 0 empties a component that held a part.
    CompositeComponentReset(component);
    if (!id)
        return false;
    bool pending = false;
    CompositeComponentInit(component, id, sex, resolution, &pending);
    return pending;
}

}  // namespace

CICompositePlayer::~CICompositePlayer() {
    // Both layers hold components that were set up through CompositeComponentInit, so each is
    // reset here.
    for (unsigned i = 0; i < COMPOSITE_COMPONENTS; ++i) {
        CompositeComponentReset(&m_componentBase[i]);
        CompositeComponentReset(&m_componentItem[i]);
    }
}

// Refills component 0 and gives it two colours, hair as A and skin as B. It reads m_race, m_sex
// and m_profession, so these must be settled first. The dirty bits are left to the caller, or to
// Update once a pending load ends.
void CICompositePlayer::SetFace(uint32_t appearance) {
    const uint32_t id = CompositePlayerFaceId(CompPlayerSlot(0, appearance), m_race, m_sex, m_profession);
    CompositeComponent& face = m_componentBase[0];
    if (CompPlayerInit(&face, id, m_sex, m_resolution))
        m_pending |= 1;
    if (!id)
        return;
    if (const uint8_t* hair = CompositePlayerHairColor(CompPlayerSlot(1, appearance), m_sex, m_profession))
        CompositeComponentSetColorA(&face, hair);
    if (const uint8_t* skin = CompositePlayerSkinColor(CompPlayerSlot(7, appearance), m_sex, m_profession))
        CompositeComponentSetColorB(&face, skin);
}

// Component 2 takes only the hair colour. As in SetFace, the colour is set after the refill,
// because the refill resets the component.
void CICompositePlayer::SetHair(uint32_t appearance) {
    const uint32_t id = CompositePlayerHairId(CompPlayerSlot(2, appearance), m_sex, m_profession);
    CompositeComponent& hair = m_componentBase[2];
    if (CompPlayerInit(&hair, id, m_sex, m_resolution))
        m_pending |= 1u << 2;
    if (!id)
        return;
    if (const uint8_t* colour = CompositePlayerHairColor(CompPlayerSlot(1, appearance), m_sex, m_profession))
        CompositeComponentSetColorA(&hair, colour);
}

// The order matters: assets are chosen before the skeleton, the model exists before it is scaled,
// and the components are filled before the composite is queued. The returned scale is the one set
// on the model, or 1 for the empty model.
float CICompositePlayer::Construct(uint32_t flags, uint32_t resolution, uint32_t appearance,
                                   const CVector3& position) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    m_flags = flags;
    m_resolution = resolution;
    m_appearance = appearance;
    // No item has a place in the model's geometry list yet, so GetItemClassFlags gives 0 for
    // composite items until Update assigns one.
    for (uint8_t& index : m_componentClassIndex)
        index = COMPOSITE_NO_CLASS_INDEX;
    CompositePlayerAssets assets{};
    if (!CompositePlayerFindAssets(flags, CompPlayerSlot(4, appearance), CompPlayerSlot(6, appearance),
                                   CompPlayerSlot(3, appearance), &assets)) {
        // No catalogue entry can dress anyone: an empty model, not drawn.
        m_profession = CHAR_PROFESSIONS;
        // This path leaves before m_hasAssets is set to true, the flag that later keeps Update and
        // SetEmblemTeam off the empty model. The profession past the tables also makes SetItem
        // turn down parts made for a real profession.
        m_model = gr.modelCreateBasic(u"", position);
        return 1.0f;
    }
    m_hasAssets = true;
    // From here on the settled values are used, which may differ from those in the appearance word
    // after a substitution.
    m_race = assets.race;
    m_sex = assets.sex;
    m_profession = assets.profession;

    // The skeleton and the model with its three modifiable blit textures.
    const uint32_t skeleton = CompPlayerFirst((flags & 1) ? COMPOSITE_TYPE_SKELETON_2 : COMPOSITE_TYPE_SKELETON,
                                              m_race, m_profession);
    char16_t path[4];
    CompositeDataMakePath(CompositeDataGetItem(skeleton).file[m_sex ? 5 : 0], path, 4);
    // Slots not filled below stay null.
    HGrTexture blits[MODEL_NUM_TEX_BLITIDS] = {};
    for (unsigned i = 0; i < COMPOSITE_PLAYER_BLITS; ++i)
        blits[i] = CompositeCreateBlitTexture(i, resolution, COMPOSITE_TEX_FILE_FLAGS);
    // The environment cube: the map's, else the archive's default.
    if (gr.mapIsLoaded()) {
        blits[COMPOSITE_BLIT_ENVIRONMENT] = gr.mapGetEnvironmentCube(1);
    } else {
        char16_t cubePath[4];
        CompositeDataMakePath(COMPOSITE_ENVIRONMENT_CUBE_FILE, cubePath, 4);
        blits[COMPOSITE_BLIT_ENVIRONMENT] = gr.textureCubeCreateFromFile(cubePath, 0);
    }
    m_model = gr.modelCreateSkeletal(path, position, (flags & 2) ? COMPOSITE_MODEL_FLAGS_FLAG2 : COMPOSITE_MODEL_FLAGS,
                                     blits);
    // These handles are needed only to create the model. SetEmblemTeam later asks the model for
    // its blit texture instead of keeping a handle here. The loop also meets the slots left null,
    // hence HandleCloseSafe.
    for (HGrTexture texture : blits)
        HandleCloseSafe(texture);

    const float scale = CompositePlayerScale(m_profession, m_sex, CompositePlayerHeight(CompPlayerSlot(5, appearance)));
    gr.modelSetScale(m_model, scale);

    // The base components.
    SetFace(appearance);
    SetHair(appearance);
    const uint8_t* skin = CompositePlayerSkinColor(CompPlayerSlot(7, appearance), m_sex, m_profession);
    for (unsigned k = 0; k < 4; ++k) {
        CompositeComponent& part = m_componentBase[3 + k];
        // The part types are not in component order: k = 1 fills component 4 with type 5, and k =
        // 3 fills component 6 with type 4.
        if (CompPlayerInit(&part, CompPlayerFirst(s_compPlayerBodyTypes[k], m_race, m_profession), m_sex, resolution))
            m_pending |= 1u << (3 + k);
        if (part.m_id && skin)
            CompositeComponentSetColorB(&part, skin);
    }
    CompositeQueue(this);
    return scale;
}

// Returns false, with nothing changed, when profession, race or sex (slots 3, 4 and 6) differ,
// since skeleton and parts were chosen by them. The comparison is with the word last given, not
// with the substituted values, so a substituted character still accepts updates to its other
// slots.
bool CICompositePlayer::SetAppearance(uint32_t appearance, float* scale) {
    auto changed = [this, appearance](uint32_t slot) {
        return CompPlayerSlot(slot, appearance) != CompPlayerSlot(slot, m_appearance);
    };
    if (changed(3) || changed(4) || changed(6))
        return false;
    // The scale the word gives, whether or not the height changes.
    if (scale && m_hasAssets)
        *scale = CompositePlayerScale(m_profession, m_sex, CompositePlayerHeight(CompPlayerSlot(5, appearance)));
    bool any = false;
    for (uint32_t slot = 0; slot < 8; ++slot)
        any |= changed(slot);
    if (!any)
        return true;
    // With no parts to change, only the word is kept, so that later calls compare against it.
    if (!m_hasAssets) {
        m_appearance = appearance;
        return true;
    }
    const CompositeGrOps& gr = CompositeGetGrOps();
    if (changed(5)) {
        const float s = CompositePlayerScale(m_profession, m_sex, CompositePlayerHeight(CompPlayerSlot(5, appearance)));
        gr.modelSetScale(m_model, s);
    }
    if (changed(7)) {
        if (const uint8_t* skin = CompositePlayerSkinColor(CompPlayerSlot(7, appearance), m_sex, m_profession))
            for (unsigned i : {3u, 4u, 5u, 6u})
                if (m_componentBase[i].m_id)
                    CompositeComponentSetColorB(&m_componentBase[i], skin);
        // A new skin colour repaints all 16 components, not only the four recoloured here.
        m_textureDirty |= 0xFFFF;
    }
    // SetFace applies both hair and skin colour, so a change to either refills the face. Geometry
    // is marked here only for a new face number. A change of hair colour alone marks texture bits
    // 0 and 2, and Update widens them to bits 0 to 2.
    if (changed(0) || changed(1) || changed(7)) {
        SetFace(appearance);
        m_textureDirty |= 1;
        if (changed(0))
            m_geometryDirty |= 1;
    }
    if (changed(1) || changed(2)) {
        SetHair(appearance);
        m_textureDirty |= 1u << 2;
        if (changed(2))
            m_geometryDirty |= 1u << 2;
    }
    // Stored last, because changed() compares against the old word up to this point.
    m_appearance = appearance;
    CompositeQueue(this);
    return true;
}

// Finishes loads, then rebuilds the geometry list and repaints dirty components. The result is
// true once no component is pending; components that are ready are applied without waiting for the
// others.
bool CICompositePlayer::Update() {
    const CompositeGrOps& gr = CompositeGetGrOps();
    // The first three components share their texture space.
    if (m_textureDirty & 0x7)
        m_textureDirty |= 0x7;
    UpdateLinks();
    for (unsigned i = 0; i < COMPOSITE_COMPONENTS; ++i) {
        if (!(m_pending & (1u << i)))
            continue;
        // Both layers are polled into separate variables, so a base part that is still loading
        // does not keep the item from being polled. The bit is cleared only when neither is
        // pending, and the component is then marked dirty to show what arrived.
        const bool base = CompositeComponentPoll(&m_componentBase[i]);
        const bool item = CompositeComponentPoll(&m_componentItem[i]);
        if (!base && !item) {
            m_pending &= ~(1u << i);
            m_geometryDirty |= 1u << i;
            m_textureDirty |= 1u << i;
        }
    }
    // An empty model drops its dirty bits here, as there is nothing to dress.
    if (!m_hasAssets || (!(m_geometryDirty & 0xFFFF) && !(m_textureDirty & 0xFFFF))) {
        m_geometryDirty = m_textureDirty = 0;
        return m_pending == 0;
    }
    // The list below is rebuilt in full even if one component changed, and these indices are
    // positions in it, so the old ones are cleared first.
    for (uint8_t& index : m_componentClassIndex)
        index = COMPOSITE_NO_CLASS_INDEX;
    uint32_t files[COMPOSITE_MAX_GEOMETRIES];
    unsigned count = 0;
    for (unsigned i = 0; i < COMPOSITE_COMPONENTS; ++i) {
        const CompositeComponent& base = m_componentBase[i];
        const CompositeComponent& item = m_componentItem[i];
        const bool showBase = (m_baseVisible & (1u << i)) && base.m_id;
        const bool showItem = (m_itemVisible & (1u << i)) && item.m_id;
        const bool blit = (m_textureDirty & (1u << i)) != 0;
        bool overlay = false;
        const uint32_t itemGeometry = showItem ? CompositeComponentGetGeometry(&item, &overlay) : 0;
        if (showBase) {
            bool unused = false;
            const uint32_t geometry = CompositeComponentGetGeometry(&base, &unused);
            // An item's geometry replaces the base part's unless it is an overlay. With base file
            // 100 and item file 200, the list gets 200 alone, or 100 and then 200 for an overlay.
            // The base texture is applied in both cases, before the item's.
            if (geometry && (!itemGeometry || overlay))
                files[count++] = geometry;
            if (blit)
                CompositeComponentApply(&base, m_model, m_profession, m_sex, i, m_resolution);
        }
        if (showItem) {
            if (itemGeometry) {
                // Taken before count moves on, so it is the position of this item's own geometry
                // and the matching index into m_classFlags. In the overlay example above, with an
                // empty list before it, that is 1.
                m_componentClassIndex[i] = uint8_t(count);
                files[count++] = itemGeometry;
            }
            if (blit)
                CompositeComponentApply(&item, m_model, m_profession, m_sex, i, m_resolution);
        }
    }
    // An update that is dirty only in textures has done its work in the loop and leaves the
    // model's geometry alone.
    if (count && (m_geometryDirty & 0xFFFF))
        gr.modelSetGeometryByFileId(m_model, count, files, m_classFlags);
    m_geometryDirty = m_textureDirty = 0;
    return m_pending == 0;
}

namespace {

constexpr uint32_t COMPOSITE_COSTUME_SET_HIDING_HEAD = 15;
constexpr uint32_t s_compPlayerFaceCostumes[] = {10, 12, 13, 16, 17};

}  // namespace

// The checks run before anything is touched, so a rejected part leaves the component, the masks
// and the visibility as they were.
void CICompositePlayer::SetItem(uint32_t id, uint32_t colour, uint32_t flagWord, uint32_t dyeByte) {
    // Ids come from item data: none past the catalogue is looked up.
    if (CompositeDataGetType(id) >= COMPOSITE_TYPES) {
        LogMsg(2, "Composite: composite id %u is no part of the catalogue; the item is not shown", id);
        return;
    }
    const CompositeItem& item = CompositeDataGetItem(id);
    if (CompositeDescProfession(item.descriptor) != m_profession) {
        LogMsg(2, "Composite item %u is not compatible with character profession %u", id, m_profession);
        return;
    }
    if (item.descriptor & COMPOSITE_DESC_DEV) {
        LogMsg(2, "Composite::ValidateComposite(): Composite item %u marked with DEV flag used in LIVE build", id);
        return;
    }
    const uint32_t component = ConstCompositeGetComponent(CompositeDescType(item.descriptor));
    if (component >= COMPOSITE_COMPONENTS) {
        LogMsg(2, "CICompositePlayer::SetItem(): Undefined component for composite item %u.", id);
        return;
    }
    const uint32_t bit = 1u << component;
    CompositeComponent& part = m_componentItem[component];
    // A part already in place is not loaded again and its geometry stays as it is; colour and
    // texture are still brought up to date below.
    if (part.m_id != id) {
        if (CompPlayerInit(&part, id, m_sex, m_resolution))
            m_pending |= bit;
        m_geometryDirty |= bit;
    }
    if (!ConstItemColorIsDefault(colour, flagWord))
        CompositeComponentSetColor(&part, CompositeColorAdjustFromDye(colour, flagWord, dyeByte));
    // The costume lookups count professions from 0, so profession 1 asks for index 0 and
    // profession 0 is left out.
    if (m_profession >= 1 && m_profession < CHAR_PROFESSIONS) {
        if (ConstCostumeSetFind(id, m_profession - 1) == COMPOSITE_COSTUME_SET_HIDING_HEAD) {
            SetVisibility(0, COMPOSITE_HEAD_COMPONENTS, 0, COMPOSITE_HEAD_COMPONENTS);
        } else {
            const uint32_t single = ConstCostumeSingleFind(id, m_profession - 1);
            for (uint32_t costume : s_compPlayerFaceCostumes)
                if (single == costume)
                    SetVisibility(0, 1, 0, 1);
        }
    }
    m_textureDirty |= bit;
    CompositeQueue(this);
}

void CICompositePlayer::RefreshSlot(unsigned slot) {
    const CompositeSlotData& data = m_slotItemData[slot];
    // The dye word holds the colour from bit 16 up and the dye byte in bits 8 to 15: 0x00123400
    // gives colour 0x12 and dye byte 0x34. Slots that are empty or hold no composite part go to
    // the base class.
    if (data.fileId && (data.flags & ITEM_FLAG_COMPOSITE))
        SetItem(data.fileId, data.dye >> 16, data.flags, (data.dye >> 8) & 0xFF);
    else
        CIComposite::RefreshSlot(slot);
}

// ---------------------------------------------------------------- class flags, links, emblems

namespace {

// The component of a worn part's type; COMPOSITE_COMPONENTS for none or an
// id outside the catalogue (ids come from item data).
uint32_t CompPlayerComponentOf(uint32_t id) {
    const uint32_t type = CompositeDataGetType(id);
    return type < COMPOSITE_TYPES ? ConstCompositeGetComponent(type) : COMPOSITE_COMPONENTS;
}

}  // namespace

// Goes from the slot's part to its component, and from there to the place Update gave that
// component's item in the geometry list. The result is 0 while the item has no geometry in the
// list.
uint32_t CICompositePlayer::GetItemClassFlags(unsigned slot) {
    const CompositeSlotData& data = m_slotItemData[slot];
    if (!data.fileId)
        return 0;
    if (!(data.flags & ITEM_FLAG_COMPOSITE))
        return CIComposite::GetItemClassFlags(slot);
    const uint32_t component = CompPlayerComponentOf(data.fileId);
    if (component >= COMPOSITE_COMPONENTS) {
        LogMsg(2, "CICompositePlayer::GetItemClassFlags(): Undefined component for composite item %u.", data.fileId);
        return 0;
    }
    const uint8_t index = m_componentClassIndex[component];
    return index == COMPOSITE_NO_CLASS_INDEX ? 0 : m_classFlags[index];
}

// Without COMPOSITE_FLAG_BUILT_LINKS any model is accepted at once; with it, only one that is
// already built.
bool CICompositePlayer::AcceptLinkModel(HModel model) {
    return !(m_flags & COMPOSITE_FLAG_BUILT_LINKS) || CompositeGetGrOps().modelIsBuilt(model);
}

// Paints the emblem into the model's own blit texture, passes the team colour as a model
// parameter, and shows the first emblem part as a base component. With neither team nor emblem the
// texture is left unpainted, but the part is still set.
void CICompositePlayer::SetEmblemTeam(uint32_t teamColorId, const GuildEmblem* emblem) {
    if (!m_hasAssets)
        return;  // an empty model has nothing to paint
    const CompositeGrOps& gr = CompositeGetGrOps();
    uint32_t count = 0;
    const uint16_t* emblems = CompositeDataLookup(COMPOSITE_TYPE_EMBLEM, m_race, m_profession, &count);
    if (!emblems || !count) {
        LogMsg(2, "Composite: no emblems found for profession %u", m_profession);
        return;
    }
    HGrTexture texture = gr.modelGetBlitTexture(m_model, COMPOSITE_PLAYER_BLIT_EMBLEM);
    if (!texture) {
        LogMsg(2, "Composite: emblem texture not found in model for profession %u", m_profession);
        return;
    }
    if (teamColorId || emblem)
        CompositeDrawEmblemInto(texture, m_resolution, teamColorId, emblem);
    // The handle from modelGetBlitTexture is closed here, after the last use of the texture.
    HandleClose(texture);
    if (teamColorId) {
        uint32_t argb = 0;
        ConstColorGetArgb(&argb, teamColorId);
        // Red, green and blue are scaled to 0 to 1 and alpha is dropped: 0xFFFF8000 gives 1, about
        // 0.502, 0, and 0 in the fourth place.
        const float rgb[4] = {float((argb >> 16) & 0xFF) / 255, float((argb >> 8) & 0xFF) / 255,
                              float(argb & 0xFF) / 255, 0};
        uint32_t words[4];
        // modelSetParam takes 32-bit words, so the floats' bit patterns are copied, not their
        // values converted: 1.0f becomes 0x3F800000.
        std::memcpy(words, rgb, sizeof words);
        gr.modelSetParam(m_model, COMPOSITE_MODEL_PARAM_TEAM, words);
    }
    const uint32_t id = emblems[0];
    const uint32_t bit = 1u << COMPOSITE_COMPONENT_EMBLEM;
    CompositeComponent& part = m_componentBase[COMPOSITE_COMPONENT_EMBLEM];
    // Compared before CompPlayerInit, which resets the component and so loses the old id.
    if (part.m_id != id)
        m_geometryDirty |= bit;
    if (CompPlayerInit(&part, id, m_sex, m_resolution))
        m_pending |= bit;
    m_textureDirty |= bit;
    CompositeQueue(this);
}

void CICompositePlayer::ClearEmblem() {
    const uint32_t bit = 1u << COMPOSITE_COMPONENT_EMBLEM;
    CompositeComponentReset(&m_componentBase[COMPOSITE_COMPONENT_EMBLEM]);
    // Both bits are set so that the next Update makes a geometry list without the emblem part.
    m_geometryDirty |= bit;
    m_textureDirty |= bit;
    CompositeQueue(this);
}

// Empties only the item layer; base components and the slots' item data stay. With all 16 bits
// dirty, the next Update goes over the whole model.
void CICompositePlayer::Rebuild() {
    for (CompositeComponent& item : m_componentItem)
        CompositeComponentReset(&item);
    m_geometryDirty = m_textureDirty = 0xFFFF;
    CompositeQueue(this);
}

void CICompositePlayer::GetSummary(CompositeSummary* out) const {
    *out = {};
    out->appearance = m_appearance;
    // The order of this list is the order of the entries, and empty slots leave no gaps: with only
    // slots 2 and 3 worn, slot 2 becomes entry 0 and slot 3 entry 1.
    for (unsigned slot : {4u, 2u, 6u, 3u, 5u}) {
        const CompositeSlotData& data = m_slotItemData[slot];
        if (!data.fileId || !(data.flags & ITEM_FLAG_COMPOSITE))
            continue;
        const unsigned n = out->count++;
        out->ids[n] = data.fileId;
        out->colours[n] = data.dye >> 16;
        const uint32_t dyeByte = (data.dye >> 8) & 0xFF;
        // The dye byte is reported only for items with ITEM_COLOR_PACKING_B; for those, a byte of
        // 0 is replaced by the default dye constant.
        if (!(data.flags & ITEM_COLOR_PACKING_B))
            out->values[n] = 0;
        else
            out->values[n] = dyeByte ? dyeByte : COMPOSITE_SUMMARY_DEFAULT_DYE;
    }
}

// Builds a model of one item apart from any character. Each failure returns a basic model with an
// empty path. The composite may be null and only supplies the preferred sex, with 0 as the
// default.
HModel CICompositePlayer::CreateItemModel(const CICompositePlayer* composite, uint32_t id, uint32_t colour,
                                          uint32_t flagWord, uint32_t dyeByte, const CVector3& position) {
    const CompositeGrOps& gr = CompositeGetGrOps();
    // 1. Ids come from item data.
    if (!CompositeDataIsItem(id)) {
        LogMsg(2, "CICompositePlayer::CreateItemModel(): Composite id %u is not an item.", id);
        return gr.modelCreateBasic(u"", position);
    }
    const CompositeItem& item = CompositeDataGetItem(id);
    char16_t path[4];
    // 2. A model of its own.
    if (item.file[10]) {
        CompositeDataMakePath(item.file[10], path, 4);
        return gr.modelCreateBasic(path, position);
    }
    // 3. The geometry of the wearer's sex, else the other's.
    uint32_t sex = composite ? composite->m_sex : 0;
    uint32_t geometry = item.file[sex ? 5 : 0];
    if (!geometry) {
        // sex changes together with the geometry, because the skeleton file and the component
        // below must match the geometry that was found.
        sex ^= 1;
        geometry = item.file[sex ? 5 : 0];
    }
    if (!geometry) {
        LogMsg(2, "CICompositePlayer::CreateItemModel(): No geometry defined for composite id %u.", id);
        return gr.modelCreateBasic(u"", position);
    }
    // 4. The skeleton of the part's profession, in the geometry's sex.
    const uint32_t profession = CompositeDescProfession(item.descriptor);
    uint32_t skeletonFile = 0;
    if (profession < CHAR_PROFESSIONS) {
        // Chapters count from 1 and race sets from 0, so chapter 3 reads set 2; chapter 0 falls
        // back to set 0.
        const uint32_t chapter = ConstCharGetProfessionChapter(profession);
        const uint32_t skeleton = CompPlayerFirst(COMPOSITE_TYPE_SKELETON, chapter ? chapter - 1 : 0, profession);
        skeletonFile = skeleton ? CompositeDataGetItem(skeleton).file[sex ? 5 : 0] : 0;
    }
    if (!skeletonFile) {
        LogMsg(2, "Composite: Failed to find skeleton for composite item %u", id);
        return gr.modelCreateBasic(u"", position);
    }
    constexpr uint32_t resolution = 1;
    HGrTexture blits[MODEL_NUM_TEX_BLITIDS] = {};
    // Only blit texture 1 is created for this model, and its handle is closed once the model has
    // been made.
    blits[1] = CompositeCreateBlitTexture(1, resolution, COMPOSITE_TEX_FILE_FLAGS);
    CompositeDataMakePath(skeletonFile, path, 4);
    HModel model = gr.modelCreateSkeletal(path, position, 0, blits);
    HandleClose(blits[1]);
    gr.modelSetGeometryByFileId(model, 1, &geometry, nullptr);
    const uint32_t component = CompPlayerComponentOf(id);
    if (component < COMPOSITE_COMPONENTS) {
        CompositeComponent part;
        // No pending flag is asked for, as nothing polls this local component: it is coloured,
        // applied to the model at once and reset before it goes out of scope.
        CompositeComponentInit(&part, id, sex, resolution, nullptr);
        if (!ConstItemColorIsDefault(colour, flagWord))
            CompositeComponentSetColor(&part, CompositeColorAdjustFromDye(colour, flagWord, dyeByte));
        CompositeComponentApply(&part, model, profession, sex, component, resolution);
        CompositeComponentReset(&part);
    }
    return model;
}
