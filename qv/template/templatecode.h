// Skill and equipment templates and the codes players exchange them as.
//
// A code is a bit stream (base/services/bitio.h: fields least significant
// bit first, the last byte padded with zeros) written six bits to a
// character over "A-Za-z0-9+/". It opens with a 4-bit header: 14 a skill
// template and 15 an equipment template, each followed by a 4-bit version
// (only 0 exists); any other header is an older skill or equipment code
// with no version behind it. Players, chat and saved files hand these codes
// around, so the format is kept bit for bit, and every reader takes a code
// as outside input: it reads no more than the code holds, takes whatever
// field widths the code declares, and decides validity against the game's
// tables.
#pragma once

#include <cstdint>
#include <span>

#include "base/rtl/array.h"

class CBitReader;
class CBitWriter;
struct ConstSkill;

inline constexpr unsigned TEMPLATE_ATTRIB_SLOTS = 12;
inline constexpr unsigned TEMPLATE_SKILLS = 8;
inline constexpr unsigned TEMPLATE_EQUIP_ITEMS = 7;
inline constexpr unsigned TEMPLATE_EQUIP_UNLOCKS = 3;
// Longer codes are cut to this many characters before they are converted.
inline constexpr unsigned TEMPLATE_CODE_MAX_CHARS = 1024;

// 35 words.
struct TemplateSkill {
    uint32_t profPrimary;
    uint32_t profSecondary;  // 0: none
    uint32_t attribCount;    // the first attribCount pairs are used
    uint32_t attrib[TEMPLATE_ATTRIB_SLOTS];
    uint32_t attribValue[TEMPLATE_ATTRIB_SLOTS];  // 0-12, paired with attrib
    uint32_t skill[TEMPLATE_SKILLS];              // bar order; 0 empty
};
static_assert(sizeof(TemplateSkill) == 35 * 4);

struct TemplateEquipItem {
    uint32_t slot;          // 0-8
    uint32_t pvpItemIndex;  // below ITEM_PVP_ITEM_COUNT
    uint32_t unlockCount;   // the first unlockCount ids are used
    uint32_t unlock[TEMPLATE_EQUIP_UNLOCKS];
    uint32_t color;  // dye colour
};

// 50 words.
struct TemplateEquip {
    uint32_t itemCount;
    TemplateEquipItem item[TEMPLATE_EQUIP_ITEMS];
};
static_assert(sizeof(TemplateEquip) == 50 * 4);

// Error words of the decoders and the template store.
enum : uint32_t {
    TEMPLATE_ERROR_INVALID_CODE = 0,
    TEMPLATE_ERROR_INVALID_NAME = 1,
    TEMPLATE_ERROR_FILE = 2,
    TEMPLATE_ERROR_NONE = 3,
};

// What TemplateCodeReadAny found.
enum : unsigned {
    TEMPLATE_CODE_SKILL = 0,
    TEMPLATE_CODE_EQUIP = 1,
    TEMPLATE_CODE_INVALID = 2,
};

// Appends the text of a whole bit stream: ceil(8 * bytes / 6) characters,
// no filler and no terminator.
void TemplateCodeBitsToText(const CArray<uint8_t>& bits, CArray<char>* text);
// Appends the bits of text up to its first character outside the alphabet
// (the terminator included), completed to a whole byte.
void TemplateCodeTextToBits(const char* text, CArray<uint8_t>* bits);

// The writers assert that the record is one of ours: in range and fitting
// the format's widths.
void TemplateSkillWrite(const TemplateSkill& data, CBitWriter* writer);
void TemplateEquipWrite(const TemplateEquip& data, CBitWriter* writer);

// Read the body that follows the header into *data; true when it is valid.
// A skill body is judged against the compiled skill table, or against the
// one given.
bool TemplateSkillReadBody(TemplateSkill* data, CBitReader* reader);
bool TemplateSkillReadBody(std::span<const ConstSkill> skills, TemplateSkill* data,
                           CBitReader* reader);
bool TemplateEquipReadBody(TemplateEquip* data, CBitReader* reader);

// Header and body; true when the header is one this kind accepts and the
// body is valid.
bool TemplateSkillRead(TemplateSkill* data, CBitReader* reader);
bool TemplateEquipRead(TemplateEquip* data, CBitReader* reader);
// TEMPLATE_CODE_SKILL, TEMPLATE_CODE_EQUIP (that record filled) or
// TEMPLATE_CODE_INVALID.
unsigned TemplateCodeReadAny(CBitReader* reader, TemplateSkill* skillData, TemplateEquip* equipData);
// The same for a code as text, read as the decoders read it.
unsigned TemplateCodeGetKind(const char16_t* code);

// Replace *text with the record's code, terminated; its count is the code's
// length plus one.
void TemplateSkillEncode(const TemplateSkill& data, CArray<char16_t>* text);
void TemplateEquipEncode(const TemplateEquip& data, CArray<char16_t>* text);

// True with *error TEMPLATE_ERROR_NONE for a valid code of the kind; else
// false, a zeroed record and TEMPLATE_ERROR_INVALID_CODE.
bool TemplateSkillDecode(const char16_t* code, TemplateSkill* skillData, uint32_t* error);
bool TemplateEquipDecode(const char16_t* code, TemplateEquip* equipData, uint32_t* error);

// Whether the secondary profession is set and one of the used attributes or
// skills belongs to it.
bool TemplateSkillUsesSecondary(const TemplateSkill& data);
// Drops a secondary profession that nothing in the template uses.
void TemplateSkillClearUnusedSecondary(TemplateSkill* data);
