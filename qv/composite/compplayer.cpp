#include "qv/composite/compplayer.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "qv/composite/compdata.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"

namespace {

constexpr float s_scaleBase[CHAR_PROFESSIONS] = {1, 1.05f, 1, 0.95f, 1.03f, 1.05f, 1.05f, 1, 1.03f, 1, 1};
constexpr uint32_t COMPOSITE_TYPE_SKELETON = 1;
constexpr uint32_t COMPOSITE_TYPE_SKELETON_2 = 2;
constexpr uint32_t COMPOSITE_TYPE_FACE_0 = 11;  // sex 1: 10
constexpr uint32_t COMPOSITE_TYPE_HAIR_0 = 13;  // sex 1: 12

// The first id of a list, 0 when the list is empty.
uint32_t CompPlayerFirst(uint32_t type, uint32_t race, uint32_t profession) {
    uint32_t count = 0;
    const uint16_t* ids = CompositeDataLookup(type, race, profession, &count);
    return count ? ids[0] : 0;
}

bool CompPlayerMissing(bool log, const char* what, uint32_t race, uint32_t sex, uint32_t profession) {
    if (log)
        LogMsg(1, "Composite: %s [race %u, sex %u, profession %u]", what, race, sex, profession);
    return false;
}

}  // namespace

bool CompositePlayerValidate(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession, bool log) {
    ASSERT(race < CHAR_APPEARANCE_RACES);
    ASSERT(sex < 2);
    ASSERT(profession < CHAR_PROFESSIONS);
    const uint32_t offset = sex ? 5 : 0;
    const uint32_t skeleton =
        CompPlayerFirst((flags & 1) ? COMPOSITE_TYPE_SKELETON_2 : COMPOSITE_TYPE_SKELETON, race, profession);
    if (!skeleton || !CompositeDataGetItem(skeleton).file[offset])
        return CompPlayerMissing(log, "Missing skeleton", race, sex, profession);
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
    for (uint32_t type : {3u, 4u, 5u, 6u}) {
        const uint32_t id = CompPlayerFirst(type, race, profession);
        if (!id)
            return CompPlayerMissing(log, "Missing base composite", race, sex, profession);
        if (!CompositeDataGetItem(id).file[offset])
            return CompPlayerMissing(log, "Missing base geometry", race, sex, profession);
    }
    return true;
}

bool CompositePlayerFindAssets(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession,
                               CompositePlayerAssets* out) {
    if (race >= CHAR_APPEARANCE_RACES || profession >= CHAR_PROFESSIONS || sex > 1) {
        LogMsg(2, "Composite: appearance of race %u, sex %u, profession %u is past the tables; searching from 0", race,
               sex, profession);
        race = race < CHAR_APPEARANCE_RACES ? race : 0;
        profession = profession < CHAR_PROFESSIONS ? profession : 0;
        sex &= 1;
    }
    const uint32_t race0 = race, sex0 = sex, profession0 = profession;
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
            sex ^= 1;
        } while (sex != sex0);
        profession = (profession + 1) % CHAR_PROFESSIONS;
    } while (profession != profession0);
    LogMsg(2, "Failed to find any composite assets [race %u, sex %u, profession %u]", race0, sex0, profession0);
    return false;
}

float CompositePlayerScale(uint32_t profession, uint32_t sex, int32_t height) {
    ASSERT(profession < CHAR_PROFESSIONS);
    float lo = s_scaleBase[profession] - 0.08f, hi = s_scaleBase[profession] + 0.08f;
    if (sex) {
        lo -= 0.06f;
        hi -= 0.06f;
    }
    return lo + float(height + 8) * (hi - lo) / 15;
}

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
    return ids[index % count];
}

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
    uint32_t n = faceNumber, set = race, start = 0;
    for (uint32_t chapter = 0; chapter < CHAR_APPEARANCE_RACES; ++chapter) {
        const uint32_t count = ConstCharGetAppearanceCount(0, chapter, profession, sex);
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
    const uint32_t file = item.file[10] ? item.file[10] : item.file[sex ? 5 : 0];
    if (!file)
        LogMsg(2, "CICompositePlayer::GetCompositeGeometry(): Composite id %u does not have a geometry file.", id);
    return file;
}
