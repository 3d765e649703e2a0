// Colours of dyes, hair, skin, the named colour ids and guilds.
//
// The colour record is five floats that the character composite applies to
// a texture: brightness, scale, hue (radians), saturation and lightness;
// {0, 1, 0, 1, 1} changes nothing. Three forms lead to it:
// - The 5-byte colour of the material tables: five bytes, each scaled on
//   its own (ConstColorDecode5); (128, 64, 0, 64, 128) is the neutral one.
// - An item's packed dye, 32 bits beside a flag word. With the flag word's
//   ITEM_COLOR_PACKING_B bit the value holds up to four dye colours (1-13),
//   one per nibble from the lowest, mixed on the item's material
//   (ConstItemColorMix); otherwise (packing A) its low 16 bits hold the
//   five outputs quantised to 2, 2, 5, 5 and 2 bits.
// - A guild colour byte: colour id x 16 + brightness, 16 x 16 of them.
// All arithmetic is single precision, in the order written, so the floats
// match those the servers and the other clients compute.
//
// Packed dyes come from servers: the mix takes any nibbles (values without
// a colour give the neutral colour, a fifth colour is dropped, each logged
// at severity 2). Colour ids and guild colours are the caller's own and
// are asserted. The mix works over a view of the material table, so a test
// may give it a table of its own.
#pragma once

#include <cstdint>
#include <span>

struct CVector3;

inline constexpr uint32_t ITEM_COLORS = 14;  // dye colours; 0 is none
inline constexpr uint32_t ITEM_MATERIALS = 50;
inline constexpr uint32_t ITEM_COLOR_IDENTITY = 0;        // packing B: no dye
inline constexpr uint32_t ITEM_COLOR_DEFAULT_A = 57400;   // packing A: uncoloured
inline constexpr uint32_t ITEM_COLOR_PACKING_B = 0x20000000;  // in the flag word
inline constexpr uint32_t COLOR_IDS = 7;  // named colour ids 1-7
inline constexpr uint32_t COLOR_COUNT_GUILD = 16;
inline constexpr uint32_t COLOR_COUNT_GUILD_BRIGHTNESS = 16;
inline constexpr uint32_t COLOR_RACES = 4;
inline constexpr uint32_t COLOR_HAIR_ENTRIES = 243;  // per sex
inline constexpr uint32_t COLOR_SKIN_ENTRIES = 161;

struct ConstColorRecord {
    float c[5];  // brightness, scale, hue, saturation, lightness
};

// One material's 5-byte colour of each dye colour, colour after colour.
struct ConstItemMaterial {
    uint8_t colors[ITEM_COLORS * 5];

    const uint8_t* Color(uint32_t color) const { return &colors[5 * color]; }
};

// A profession's hair or skin colours: entries first .. first + count - 1
// of the sex's list.
struct ConstColorRange {
    uint32_t first;
    uint32_t count;
};

struct ConstColorGuild {
    uint32_t colorId;
    uint32_t brightness;
};

void ConstColorDecode5(const uint8_t* color, ConstColorRecord* result);
// The colour as bytes blue, green, red.
void ConstColorToRgb(const uint8_t* color, uint8_t* bgr);

// The compiled material table (ITEM_MATERIALS entries).
std::span<const ConstItemMaterial> ConstItemGetMaterialTable();
bool ConstItemColorIsDefault(uint32_t packed, uint32_t flags);
void ConstItemColorUnpack(uint32_t packed, uint32_t flags, uint32_t material, ConstColorRecord* result);
// A material past the table's end is taken as material 1.
void ConstItemColorMix(uint32_t packed, uint32_t material, ConstColorRecord* result);
void ConstItemColorMix(std::span<const ConstItemMaterial> materials, uint32_t packed, uint32_t material,
                       ConstColorRecord* result);
// The dye colour offered at position index of the dye lists, 0 past them.
uint32_t ConstItemColorGetChoice(uint32_t index);

// The hair and skin colours that character creation offers a race (0-3),
// sex and profession (0-10): the first 5-byte colour of the range and its
// count (0 where the race has no such profession).
const uint8_t* ConstColorHairGet(uint32_t race, uint32_t sex, uint32_t profession, uint32_t* count);
const uint8_t* ConstColorSkinGet(uint32_t race, uint32_t sex, uint32_t profession, uint32_t* count);
// The flag of an entry of the lists (1 on the first colour of every range).
const uint32_t* ConstColorHairGetFlags(uint32_t index);
const uint32_t* ConstColorSkinGetFlags(uint32_t index);

// Colour ids 1-7; ids above 7 act as 7.
uint32_t ConstColorGetArgb(uint32_t* argb, uint32_t colorId);
uint32_t ConstColorGetArgbLight(uint32_t* argb, uint32_t colorId);
uint32_t ConstColorGetTextId(uint32_t colorId);
const ConstColorRecord* ConstColorGetInfo(uint32_t colorId);

uint8_t ConstColorGetGuild(const ConstColorGuild& color);
ConstColorGuild ConstColorUnpack(uint32_t packed);
void ConstColorGetGuildColorRecord(const ConstColorGuild& colorGuild, ConstColorRecord* result);
void ConstColorGetGuildRecord(uint32_t packed, ConstColorRecord* result);

// Three bytes f, a, b: x the angle (100 steps a turn; f read as a signed
// byte, with 100 added when f >= 0x80), y and z scales of 1 + signed / 100.
void ConstUnpackAngleScale(const uint8_t* bytes, CVector3* result);
