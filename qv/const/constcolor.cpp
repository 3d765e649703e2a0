/*
 * Turns compact colour codes for items, guilds, hair and skin into five-float records, or into
 * pointers to the five-byte colours those records are decoded from. Item colours take one of two
 * routes, chosen by a flag: bit fields scaled back to floats, or dye numbers in nibbles that are
 * averaged as RGB and encoded again as five bytes. Both dye cases end in ConstColorDecode5. The
 * tables are compiled in and constant, and static assertions tie their sizes to the header's
 * counts.
 */
#include "qv/const/constcolor.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/services/color.h"

namespace {

// One row for each colour id. Ids start at 1, so id 1 is row 0; ColorIdIndex does the conversion.
struct ConstColorId {
    uint32_t argb;
    uint32_t argbLight;
    uint32_t textId;
    ConstColorRecord info;
};

struct ConstColorGuildInfo {
    // Entries 0 to 3 become c[1] to c[4] of the result, while c[0] comes from the range below.
    float record[5];  // {1.0, hue, saturation, lightness, 0}
    float range[2];   // brightness steps 0 and 15
};

#include "qv/const/tool/colorguild.inc"
#include "qv/const/tool/colorhair.inc"
#include "qv/const/tool/colorhairflags.inc"
#include "qv/const/tool/colorhairinfo.inc"
#include "qv/const/tool/colorid.inc"
#include "qv/const/tool/colorskin.inc"
#include "qv/const/tool/colorskinflags.inc"
#include "qv/const/tool/colorskininfo.inc"
#include "qv/const/tool/materialcolor.inc"

static_assert(std::size(s_itemMaterial) == ITEM_MATERIALS && std::size(s_colorId) == COLOR_IDS &&
              std::size(s_colorGuild) == COLOR_COUNT_GUILD);

// Decodes to {0, 1, 0, 1, 1}: 128 is the zero point of the first byte, and 64 x 4 / 256 and 128 x
// 2 / 256 are both 1.
constexpr uint8_t NEUTRAL_COLOR[5] = {128, 64, 0, 64, 128};
constexpr unsigned MIX_COLORS = 4;  // dyes a packed value can hold in a 16-bit field

// Packing A: one output per field, quantised between a minimum and a
// maximum.
struct PackField {
    unsigned bits, shift;
    float minimum, maximum;
};
// The fields fill 16 bits without gap or overlap: 2 bits from 14, 2 from 12, 5 from 7, 5 from 2
// and 2 from 0. A change of one width has to move the shifts of the others.
constexpr PackField PACK_FIELDS[5] = {
    {2, 14, -0.25f, 0.0f}, {2, 12, 0.5f, 1.25f}, {5, 7, 0.0f, 6.283185f},
    {5, 2, 0.0f, 2.214f},  {2, 0, 1.0f, 1.3f},
};

// The quantisation factors, built once: scale = (2^bits - 1) / range and
// its inverse, both rounded to single precision on their own, as the
// packing's other users compute them.
struct PackScales {
    float scale[5];
    float inverse[5];
};

// Built on the first call; the language makes the initialisation of a local static safe between
// threads.
const PackScales& Scales() {
    static const PackScales s_scales = [] {
        PackScales scales{};
        for (unsigned k = 0; k < 5; ++k) {
            const PackField& f = PACK_FIELDS[k];
            // The highest field value has to reach the maximum. For field 1 that is 3 / (1.25 -
            // 0.5) = 4, with an inverse of 0.25.
            scales.scale[k] = float((1u << f.bits) - 1) / (f.maximum - f.minimum);
            scales.inverse[k] = 1.0f / scales.scale[k];
        }
        return scales;
    }();
    return s_scales;
}

uint8_t ClampByte(int value) {
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Id 0 is a caller's error and asserts, but an id past the end quietly takes the last row:
// COLOR_IDS + 5 gives COLOR_IDS - 1.
uint32_t ColorIdIndex(uint32_t colorId) {
    ASSERT(colorId);
    return (colorId > COLOR_IDS ? COLOR_IDS : colorId) - 1;
}

// The colour lists hold sex 0's entries and then sex 1's, hence twice the entries. The flags are
// shared by both sexes.
static_assert(std::size(s_colorHair) == 2 * COLOR_HAIR_ENTRIES && std::size(s_flagsHair) == COLOR_HAIR_ENTRIES &&
              std::size(s_colorSkin) == 2 * COLOR_SKIN_ENTRIES && std::size(s_flagsSkin) == COLOR_SKIN_ENTRIES &&
              std::size(s_colorInfoHair) == COLOR_RACES * 11 && std::size(s_colorInfoSkin) == COLOR_RACES * 11);

// The compiled ranges of each race's professions lie inside the lists.
constexpr bool RangesFit(const ConstColorRange* info, uint32_t entries) {
    // The info tables are flat, 11 professions for each race. The check is against one sex's
    // entries, so a range cannot run from sex 0's half into sex 1's.
    for (uint32_t i = 0; i < COLOR_RACES * 11; ++i)
        if (info[i].first + info[i].count > entries)
            return false;
    return true;
}
static_assert(RangesFit(s_colorInfoHair, COLOR_HAIR_ENTRIES) && RangesFit(s_colorInfoSkin, COLOR_SKIN_ENTRIES));

// Finds the row at race x 11 + profession, so race 1's profession 3 is row 14. The result points
// at the first colour's first byte, and the caller steps 5 bytes for each of the count colours.
// With a count of 0 the pointer must not be read as a colour.
const uint8_t* CharColors(const ConstColorRange* info, const uint8_t (*list)[5], uint32_t entries, uint32_t race,
                          uint32_t sex, uint32_t profession, uint32_t* count) {
    ASSERT_TEXT(race < COLOR_RACES, "race < arrsize(s_colorInfo)");
    ASSERT_TEXT(profession < 11, "profession < arrsize(s_colorInfo[0])");
    ASSERT_TEXT(sex <= 1, "sex <= 1");
    ASSERT(count);
    const ConstColorRange& range = info[race * 11 + profession];
    *count = range.count;
    // Sex 1 uses the same range, moved on by one whole list.
    return list[sex * entries + range.first];
}

}  // namespace

const uint8_t* ConstColorHairGet(uint32_t race, uint32_t sex, uint32_t profession, uint32_t* count) {
    return CharColors(s_colorInfoHair, s_colorHair, COLOR_HAIR_ENTRIES, race, sex, profession, count);
}

const uint8_t* ConstColorSkinGet(uint32_t race, uint32_t sex, uint32_t profession, uint32_t* count) {
    return CharColors(s_colorInfoSkin, s_colorSkin, COLOR_SKIN_ENTRIES, race, sex, profession, count);
}

const uint32_t* ConstColorHairGetFlags(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_flagsHair), "index < arrsize(s_flags)");
    return &s_flagsHair[index];
}

const uint32_t* ConstColorSkinGetFlags(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_flagsSkin), "index < arrsize(s_flags)");
    return &s_flagsSkin[index];
}

// Byte 0 is signed around 128 and spans about -0.5 to 0.5. Byte 2 divides the full circle into 256
// steps, so 64 is a quarter turn.
void ConstColorDecode5(const uint8_t* color, ConstColorRecord* result) {
    ASSERT(result);
    result->c[0] = float(int(color[0]) - 128) / 255.0f;
    result->c[1] = float(color[1]) * 4.0f / 256.0f;
    result->c[2] = float(color[2]) * 2.0f * 3.1415927f / 256.0f;
    result->c[3] = float(color[3]) * 4.0f / 256.0f;
    result->c[4] = float(color[4]) * 2.0f / 256.0f;
}

// Gives a displayable colour for averaging. Saturation is full from byte value 64 on, and
// lightness is squeezed into 0.25 to 0.75, so even the extreme bytes give neither black nor white.
void ConstColorToRgb(const uint8_t* color, uint8_t* bgr) {
    float hue = float(color[2]) / 255.0f;
    float saturation = float(color[3]) / 64.0f;
    if (saturation > 1.0f)
        saturation = 1.0f;
    float lightness = float(color[4]) / 510.0f + 0.25f;
    float rgb[3];
    ColorHslToRgb(hue, saturation, lightness, &rgb[0], &rgb[1], &rgb[2]);
    // The conversion yields red, green, blue, and the index 2 - i stores them as blue, green, red.
    for (unsigned i = 0; i < 3; ++i)
        bgr[2 - i] = ClampByte(MathRoundToInt(rgb[i] * 255.0f));
}

std::span<const ConstItemMaterial> ConstItemGetMaterialTable() {
    return s_itemMaterial;
}

// Each packing has its own default value, so the same number may be default under one and a colour
// under the other.
bool ConstItemColorIsDefault(uint32_t packed, uint32_t flags) {
    if (flags & ITEM_COLOR_PACKING_B)
        return packed == ITEM_COLOR_IDENTITY;
    return packed == ITEM_COLOR_DEFAULT_A;
}

// With packing B the identity value must be filtered out first, for instance by
// ConstItemColorIsDefault, because the mix asserts on it. Packing A ignores the material.
void ConstItemColorUnpack(uint32_t packed, uint32_t flags, uint32_t material, ConstColorRecord* result) {
    if (flags & ITEM_COLOR_PACKING_B) {
        ConstItemColorMix(packed, material, result);
        return;
    }
    ASSERT(result);
    const PackScales& scales = Scales();
    for (unsigned k = 0; k < 5; ++k) {
        const PackField& f = PACK_FIELDS[k];
        // For example, 0x1000 has field 1 equal to 1, which gives 1 x 0.25 + 0.5 = 0.75.
        uint32_t field = (packed >> f.shift) & ((1u << f.bits) - 1);
        result->c[k] = float(field) * scales.inverse[k] + f.minimum;
    }
}

void ConstItemColorMix(uint32_t packed, uint32_t material, ConstColorRecord* result) {
    ConstItemColorMix(s_itemMaterial, packed, material, result);
}

void ConstItemColorMix(std::span<const ConstItemMaterial> materials, uint32_t packed, uint32_t material,
                       ConstColorRecord* result) {
    ASSERT(result);
    // An unknown material falls back to row 1, so a table passed in needs at least two rows.
    if (material >= materials.size())
        material = 1;
    ASSERT_TEXT(packed != ITEM_COLOR_IDENTITY, "packed != ITEM_COLOR_IDENTITY");
    const ConstItemMaterial& colors = materials[material];
    // A single dye is decoded directly and keeps its exact bytes; the route through RGB below
    // would round them and shift the second and fourth.
    if (packed < ITEM_COLORS) {
        ConstColorDecode5(colors.Color(packed), result);
        return;
    }

    uint8_t rgb[MIX_COLORS][3];
    unsigned colorCount = 0;
    unsigned sum0 = 0, sum1 = 0;
    bool dropped = false;
    // Reads dyes from the lowest nibble up and stops after the highest one that is not zero: 0x23
    // gives dye 3, then dye 2. Zero nibbles in between are skipped and do not end the loop.
    for (uint32_t rest = packed;; rest >>= 4) {
        uint32_t nibble = rest & 15;
        if (nibble >= 1 && nibble < ITEM_COLORS) {
            // A server value may name more dyes than an item holds: the
            // first four are mixed.
            if (colorCount < MIX_COLORS) {
                const uint8_t* color = colors.Color(nibble);
                ConstColorToRgb(color, rgb[colorCount++]);
                sum0 += color[0];
                sum1 += color[1];
            } else {
                dropped = true;
            }
        }
        if (rest < 16)
            break;
    }
    if (dropped)
        LogMsg(2, "Item colour %#x names more than %u dyes; the first %u are mixed", packed, MIX_COLORS,
               MIX_COLORS);
    if (!colorCount) {
        // Nibbles 14 and 15 name no dye: nothing to average.
        LogMsg(2, "Item colour %#x names no dye", packed);
        ConstColorDecode5(NEUTRAL_COLOR, result);
        return;
    }

    uint8_t average[3];  // blue, green, red
    ColorAverageRgb(&rgb[0][0], colorCount, average);
    float hue, saturation, lightness;
    // The average is stored blue first, so it is read backwards to pass red, green, blue.
    ColorRgbToHsl(float(average[2]) / 255.0f, float(average[1]) / 255.0f, float(average[0]) / 255.0f, &hue,
                  &saturation, &lightness);
    uint8_t mixed[5];
    // Bytes 0 and 1 have no part in the RGB colour, so they are averaged on their own; integer
    // division drops the fraction. The count is at least 1 here because of the return above.
    mixed[0] = uint8_t(sum0 / colorCount);
    mixed[1] = uint8_t(10 + sum1 / colorCount);  // 9.6 rounded; the byte wraps as the game's does
    mixed[2] = ClampByte(MathRoundToInt(hue * 255.0f));
    // Raises saturation by 0.1 and then scales it so that 64 is about 1: full saturation gives 1.1
    // x 63.75 = 70 after rounding, which decodes to about 1.09.
    mixed[3] = ClampByte(MathRoundToInt((saturation + 0.1f) * 255.0f * 0.25f));
    mixed[4] = ClampByte(MathRoundToInt(lightness * 255.0f));
    ConstColorDecode5(mixed, result);
}

// Maps a position in the choice list to a dye number: 0 gives 9, and 1 to 7 give 2 to 8. Any other
// index gives 0, without an assertion.
uint32_t ConstItemColorGetChoice(uint32_t index) {
    static constexpr uint32_t s_choice[] = {9, 2, 3, 4, 5, 6, 7, 8};
    return index < std::size(s_choice) ? s_choice[index] : 0;
}

// Writes the colour through argb and returns it too, so argb must not be null.
uint32_t ConstColorGetArgb(uint32_t* argb, uint32_t colorId) {
    return *argb = s_colorId[ColorIdIndex(colorId)].argb;
}

uint32_t ConstColorGetArgbLight(uint32_t* argb, uint32_t colorId) {
    return *argb = s_colorId[ColorIdIndex(colorId)].argbLight;
}

uint32_t ConstColorGetTextId(uint32_t colorId) {
    return s_colorId[ColorIdIndex(colorId)].textId;
}

const ConstColorRecord* ConstColorGetInfo(uint32_t colorId) {
    return &s_colorId[ColorIdIndex(colorId)].info;
}

// Colour 3 at brightness 5 packs to 3 x 16 + 5 = 53, and ConstColorUnpack turns 53 back into {3,
// 5}. The byte holds the pair only while colour ids stay below 16.
uint8_t ConstColorGetGuild(const ConstColorGuild& color) {
    ASSERT_TEXT(color.colorId < COLOR_COUNT_GUILD, "color.colorId < COLOR_COUNT_GUILD");
    ASSERT_TEXT(color.brightness < COLOR_COUNT_GUILD_BRIGHTNESS, "color.brightness < COLOR_COUNT_GUILD_BRIGHTNESS");
    return uint8_t(color.colorId * 16 + color.brightness);
}

// Splits any byte without checking the colour id against the guild table;
// ConstColorGetGuildColorRecord asserts on that.
ConstColorGuild ConstColorUnpack(uint32_t packed) {
    ASSERT(packed < 256);
    return {packed / 16, packed % 16};
}

void ConstColorGetGuildColorRecord(const ConstColorGuild& colorGuild, ConstColorRecord* result) {
    ASSERT_TEXT(colorGuild.colorId < COLOR_COUNT_GUILD, "colorGuild.colorId < COLOR_COUNT_GUILD");
    ASSERT_TEXT(colorGuild.brightness < COLOR_COUNT_GUILD_BRIGHTNESS,
                "colorGuild.brightness < COLOR_COUNT_GUILD_BRIGHTNESS");
    ASSERT(result);
    const ConstColorGuildInfo& info = s_colorGuild[colorGuild.colorId];
    float low = info.range[0], high = info.range[1];
    // Brightness runs linearly between the ends of the range: 0 gives low, 15 gives high and 5
    // lies a third of the way up.
    result->c[0] = low + (float(colorGuild.brightness) / 15.0f) * (high - low);
    for (unsigned k = 1; k < 5; ++k)
        result->c[k] = info.record[k - 1];
}

void ConstColorGetGuildRecord(uint32_t packed, ConstColorRecord* result) {
    ConstColorGetGuildColorRecord(ConstColorUnpack(packed), result);
}

void ConstUnpackAngleScale(const uint8_t* bytes, CVector3* result) {
    ASSERT(result);
    // The angle counts hundredths of a turn, and a negative byte has one turn added: 0xFF is -1 +
    // 100 = 99. Bytes from 0x80 to 0x9B still come out negative, from -28 to -1.
    int angle = int8_t(bytes[0]) + (bytes[0] >= 0x80 ? 100 : 0);
    result->x = float(angle) * 0.06283186f;
    // The scales are signed percentages around 1: a byte of 50 gives 1.5 and -50 gives 0.5.
    result->y = float(int8_t(bytes[1])) * 0.01f + 1.0f;
    result->z = float(int8_t(bytes[2])) * 0.01f + 1.0f;
}
