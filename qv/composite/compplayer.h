// The player composite's choices that come before its model: which race
// set, sex and profession of the catalogue can dress a character (the
// appearance's own, else the nearest that has every part, searched in a
// fixed order), and the character's scale from its profession, sex and
// height. Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_APPEARANCE_RACES = 3;

struct CompositePlayerAssets {
    uint32_t race;
    uint32_t sex;
    uint32_t profession;
};

// Whether the catalogue and the colour tables hold every part the
// combination needs (a skeleton file, faces, hair styles, skin and hair
// colours, and the four base parts with geometry for the sex). With log,
// what is missing is logged at severity 1.
bool CompositePlayerValidate(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession, bool log);
// From the appearance's race, sex and profession (values the server sends:
// a race or profession past the tables starts the search at 0, logged):
// the combination itself, else races in turn, then the other sex, then the
// next professions; a substitution is logged. False when no combination
// has its parts (logged at severity 2: the composite stays without model).
bool CompositePlayerFindAssets(uint32_t flags, uint32_t race, uint32_t sex, uint32_t profession,
                               CompositePlayerAssets* out);
// The character's scale: its profession's base +- 0.08 (0.06 lower for
// sex 1), spread over the heights -8 to 7.
float CompositePlayerScale(uint32_t profession, uint32_t sex, int32_t height);
// The signed height of the appearance word's 4-bit height slot.
int32_t CompositePlayerHeight(uint32_t slotValue);

// The parts an appearance's numbers choose (sets are the race sets of the
// catalogue and the colour tables). Ids are 0 and colours null, logged,
// when the set computed has no such list.
// The face: numbers run through the faces of sets 0, 1 and 2 in turn;
// past them, the character's race set.
uint32_t CompositePlayerFaceId(uint32_t faceNumber, uint32_t race, uint32_t sex, uint32_t profession);
uint32_t CompositePlayerHairId(uint32_t styleNumber, uint32_t sex, uint32_t profession);
// 5-byte colour entries.
const uint8_t* CompositePlayerHairColor(uint32_t number, uint32_t sex, uint32_t profession);
const uint8_t* CompositePlayerSkinColor(uint32_t number, uint32_t sex, uint32_t profession);

// The geometry an item part shows on its own (the interface's item
// pictures): its stand-alone model, else its geometry for the sex; 0,
// logged, for an id that is no item part (ids come from item data) or has
// no geometry.
uint32_t CompositePlayerGetCompositeGeometry(uint32_t id, uint32_t sex);
