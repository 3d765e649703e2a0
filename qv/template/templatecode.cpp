/*
 * Packs skill and equipment templates into a bit stream, spells that stream as text with six bits
 * to a character, and turns such text back into templates. Encoding runs a writer, flushes it and
 * converts the bytes to text; decoding cuts and narrows the text, rebuilds the bits, reads the
 * header and then the body. The stream has no field tags, so each writer and its reader must agree
 * on the order and width of every field. Writers take their input as valid, with asserts on the
 * skill side, while readers check what they read against the game's constants and return false.
 */
#include "qv/template/templatecode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/services/bitio.h"
#include "qv/const/constchar.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"

namespace {

// A character's position is its six-bit value: 'A' is 0, 'a' is 26, '0' is 52 and '/' is 63.
// Changing the order would change the meaning of existing codes.
constexpr char TEXT_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned TEXT_CHAR_BITS = 6;

constexpr unsigned HEADER_BITS = 4;
constexpr unsigned VERSION_BITS = 4;
constexpr unsigned HEADER_SKILL = 14;
constexpr unsigned HEADER_EQUIP = 15;
constexpr unsigned HEADER_LEGACY_EQUIP = 1;  // before versions, for TemplateCodeReadAny
// The readers refuse any other version, so raising this number makes them reject the codes written
// until then.
constexpr unsigned VERSION = 0;

// The four-bit field can hold up to 15, so the reader has to refuse 13 to 15 itself.
constexpr unsigned ATTRIB_VALUE_MAX = 12;
constexpr unsigned ATTRIB_VALUE_BITS = 4;
// Holds a step and not the width: the width is twice the step plus 4, so 4, 6, 8 or 10 bits.
constexpr unsigned SKILL_PROF_WIDTH_BITS = 2;
constexpr unsigned SKILL_COUNT_BITS = 4;
// Holds the bits beyond a base width, which is 4 for attributes and 8 for skills.
constexpr unsigned SKILL_WIDTH_BITS = 4;

// Unlike the skill widths, these are stored directly with no base added, so 15 bits is the most.
constexpr unsigned EQUIP_WIDTH_BITS = 4;
constexpr unsigned EQUIP_COUNT_BITS = 3;
constexpr unsigned EQUIP_SLOT_BITS = 3;
constexpr unsigned EQUIP_UNLOCK_COUNT_BITS = 2;
constexpr unsigned EQUIP_COLOR_BITS = 4;
constexpr unsigned EQUIP_SLOT_MAX = 8;
// The four-bit field reaches 15. With the excluded 1, the accepted colours are 0 and 2 to 13.
constexpr unsigned EQUIP_COLORS = 14;
constexpr unsigned EQUIP_COLOR_NOT_DYE = 1;  // never a template's colour

// The bits m needs: the position of its highest set bit plus one.
unsigned BitsFor(unsigned m) {
    // 15 gives 4, 16 gives 5 and 0 gives 0.
    return unsigned(std::bit_width(m));
}

int TextCharValue(char c) {
    // strchr also finds the string's terminator, so without this test a zero would yield 64 and
    // the loop in TemplateCodeTextToBits would run past the end of the text.
    if (!c)
        return -1;
    const char* found = std::strchr(TEXT_ALPHABET, c);
    return found ? int(found - TEXT_ALPHABET) : -1;
}

// The header of one kind: its own versioned header or any legacy one, never
// the other kind's.
bool ReadHeaderOfKind(CBitReader* reader, unsigned own, unsigned other) {
    unsigned header = reader->Read(HEADER_BITS);
    if (header == other)
        return false;
    // Only a versioned header is followed by version bits. In a legacy code the body starts right
    // after the header, so reading a version there would shift every later field.
    if (header == own)
        return reader->Read(VERSION_BITS) == VERSION;
    return true;
}

// A code as the 8-bit text the converter reads: cut, then through the ANSI
// code page, where a character without a one-byte form ends the code.
void CodeToBits(const char16_t* code, CArray<uint8_t>* bits) {
    char16_t cut[TEMPLATE_CODE_MAX_CHARS + 1];
    unsigned length = 0;
    while (length < TEMPLATE_CODE_MAX_CHARS && code[length])
        ++length;
    std::memcpy(cut, code, length * sizeof(char16_t));
    cut[length] = 0;
    // Leaves room for three bytes a character, as a multi-byte code page can need more than one.
    char ansi[TEMPLATE_CODE_MAX_CHARS * 3 + 1];
    OsStrToAnsi(ansi, cut, sizeof(ansi));
    TemplateCodeTextToBits(ansi, bits);
}

// Replaces the text and ends it with a zero, so its Count() is one more than the code's length.
// The alphabet is plain ASCII, so widening each character keeps it the same.
void SetText(const CArray<uint8_t>& bits, CArray<char16_t>* text) {
    CArray<char> narrow;
    TemplateCodeBitsToText(bits, &narrow);
    text->SetCount(narrow.Count() + 1);
    for (unsigned i = 0; i < narrow.Count(); ++i)
        (*text)[i] = char16_t(narrow[i]);
    (*text)[narrow.Count()] = 0;
}

}  // namespace

// Appends to the text without clearing it or adding a terminator.
void TemplateCodeBitsToText(const CArray<uint8_t>& bits, CArray<char>* text) {
    // The last character's missing bits read as zeros.
    CBitReader reader(bits);
    // Rounds up so that no bit is lost: 1 byte gives 13 / 6 = 2 characters, 3 bytes give 29 / 6 =
    // 4, and none gives 0.
    unsigned chars = (8 * bits.Count() + TEXT_CHAR_BITS - 1) / TEXT_CHAR_BITS;
    for (unsigned i = 0; i < chars; ++i)
        text->Add(TEXT_ALPHABET[reader.Read(TEXT_CHAR_BITS)]);
}

void TemplateCodeTextToBits(const char* text, CArray<uint8_t>* bits) {
    CBitWriter writer(bits);
    // Stops at the first character outside the alphabet, so a space or line break ends the code
    // and whatever follows it is ignored.
    for (int value; (value = TextCharValue(*text)) >= 0; ++text)
        writer.Write(TEXT_CHAR_BITS, unsigned(value));
    writer.Flush();
}

// Each group of ids is preceded by a width taken from its largest id, so small ids make a shorter
// code. The caller must flush the writer afterwards.
void TemplateSkillWrite(const TemplateSkill& data, CBitWriter* writer) {
    ASSERT(data.profPrimary < CHAR_PROFESSIONS);
    ASSERT(data.profSecondary < CHAR_PROFESSIONS);
    ASSERT_TEXT(data.attribCount < TEMPLATE_ATTRIB_SLOTS, "data.attribCount < arrsize(data.attrib)");
    // The count has to fit its four-bit field.
    ASSERT(data.attribCount < 16);

    writer->Write(HEADER_BITS, HEADER_SKILL);
    writer->Write(VERSION_BITS, VERSION);

    unsigned profBits = BitsFor(std::max({data.profPrimary, data.profSecondary, 1u}));
    // Picks the smallest step whose width holds both professions: up to 4 bits is step 0, 5 or 6
    // bits is step 1 (width 6), and 7 or 8 bits is step 2 (width 8).
    unsigned bitCountEncoding = profBits < 5 ? 0 : (profBits - 3) / 2;
    ASSERT(bitCountEncoding < 4);
    writer->Write(SKILL_PROF_WIDTH_BITS, bitCountEncoding);
    writer->Write(2 * bitCountEncoding + 4, data.profPrimary);
    writer->Write(2 * bitCountEncoding + 4, data.profSecondary);
    writer->Write(SKILL_COUNT_BITS, data.attribCount);

    unsigned attribMax = 1;
    for (unsigned index = 0; index < data.attribCount; ++index)
        attribMax = std::max(attribMax, data.attrib[index]);
    unsigned attribBits = BitsFor(attribMax);
    // A largest attribute of 15 needs 4 bits and stores 0; one of 40 needs 6 bits and stores 2.
    unsigned bitCountAttrib = attribBits >= 5 ? attribBits - 4 : 0;
    ASSERT(bitCountAttrib < 16);
    writer->Write(SKILL_WIDTH_BITS, bitCountAttrib);
    for (unsigned index = 0; index < data.attribCount; ++index) {
        ASSERT(data.attrib[index] < CHAR_ATTRIBS);
        ASSERT(data.attribValue[index] <= 12);
        writer->Write(bitCountAttrib + 4, data.attrib[index]);
        writer->Write(ATTRIB_VALUE_BITS, data.attribValue[index]);
    }

    unsigned skillMax = 1;
    for (uint32_t skill : data.skill)
        skillMax = std::max(skillMax, skill);
    unsigned skillBits = BitsFor(skillMax);
    // A largest skill of 255 fits the base 8 bits and stores 0; one of 300 needs 9 and stores 1.
    unsigned bitCountSkill = skillBits >= 9 ? skillBits - 8 : 0;
    ASSERT(bitCountSkill < 16);
    writer->Write(SKILL_WIDTH_BITS, bitCountSkill);
    // The stream holds no skill count, so empty slots are written as 0 too.
    for (unsigned index = 0; index < TEMPLATE_SKILLS; ++index) {
        ASSERT_TEXT(data.skill[index] < CONST_SKILLS, "data.skill[index] < SKILLS");
        writer->Write(bitCountSkill + 8, data.skill[index]);
    }
}

void TemplateEquipWrite(const TemplateEquip& data, CBitWriter* writer) {
    writer->Write(HEADER_BITS, HEADER_EQUIP);
    writer->Write(VERSION_BITS, VERSION);

    // One past the largest index and unlock id, as older readers expect.
    unsigned bitCountPvpItemIndex = BitsFor(ITEM_PVP_ITEM_COUNT + 1);
    // Both widths come from the table sizes and not from this template, and they are stored so
    // that a reader needn't know those sizes.
    unsigned bitCountUnlockId = BitsFor(ITEM_PVP_UNLOCK_COUNT + 1);
    ASSERT(bitCountPvpItemIndex < 16);
    ASSERT(bitCountUnlockId < 16);
    writer->Write(EQUIP_WIDTH_BITS, bitCountPvpItemIndex);
    writer->Write(EQUIP_WIDTH_BITS, bitCountUnlockId);

    // The writer's own width checks keep the counts inside the record.
    writer->Write(EQUIP_COUNT_BITS, data.itemCount);
    // The unlock count goes ahead of the ids it governs, so the reader knows how many follow.
    for (unsigned i = 0; i < data.itemCount; ++i) {
        const TemplateEquipItem& item = data.item[i];
        writer->Write(EQUIP_SLOT_BITS, item.slot);
        writer->Write(bitCountPvpItemIndex, item.pvpItemIndex);
        writer->Write(EQUIP_UNLOCK_COUNT_BITS, item.unlockCount);
        writer->Write(EQUIP_COLOR_BITS, item.color);
        for (unsigned u = 0; u < item.unlockCount; ++u)
            writer->Write(bitCountUnlockId, item.unlock[u]);
    }
}

bool TemplateSkillReadBody(TemplateSkill* data, CBitReader* reader) {
    return TemplateSkillReadBody(ConstSkillGetTable(), data, reader);
}

// Keeps reading after a failed check, so data may be filled although the result is false; callers
// must go by the result.
bool TemplateSkillReadBody(std::span<const ConstSkill> skills, TemplateSkill* data,
                           CBitReader* reader) {
    *data = {};
    unsigned profWidth = 2 * reader->Read(SKILL_PROF_WIDTH_BITS) + 4;
    data->profPrimary = reader->Read(profWidth);
    data->profSecondary = reader->Read(profWidth);
    data->attribCount = reader->Read(SKILL_COUNT_BITS);
    unsigned primary = data->profPrimary, secondary = data->profSecondary;
    // A primary profession is required, while a secondary of 0 means none.
    bool valid = primary && primary < CHAR_PROFESSIONS && secondary < CHAR_PROFESSIONS &&
                 data->attribCount < TEMPLATE_ATTRIB_SLOTS;

    unsigned attribWidth = reader->Read(SKILL_WIDTH_BITS) + 4;
    // The count field can say up to 15; the cap keeps the loop inside the arrays even when the
    // count was already found invalid.
    unsigned pairs = std::min(data->attribCount, TEMPLATE_ATTRIB_SLOTS);
    for (unsigned index = 0; index < pairs && !reader->Error(); ++index) {
        unsigned attrib = data->attrib[index] = reader->Read(attribWidth);
        unsigned value = data->attribValue[index] = reader->Read(ATTRIB_VALUE_BITS);
        if (!valid)
            continue;
        // Must come before the profession lookup, which takes the attribute as its id.
        if (value > ATTRIB_VALUE_MAX || attrib >= CHAR_ATTRIBS) {
            valid = false;
            continue;
        }
        unsigned profession = ConstAttribGetProfession(attrib);
        // An attribute must belong to one of the two professions, and a primary attribute to the
        // primary one.
        if (profession == CHAR_PROFESSIONS || (profession != primary && profession != secondary))
            valid = false;
        else if (ConstAttribIsPrimary(attrib) && profession != primary)
            valid = false;
    }

    unsigned skillWidth = reader->Read(SKILL_WIDTH_BITS) + 8;
    for (unsigned index = 0; index < TEMPLATE_SKILLS && !reader->Error(); ++index) {
        unsigned skill = data->skill[index] = reader->Read(skillWidth);
        if (!valid || !skill)
            continue;
        // The table passed in may be shorter than CONST_SKILLS, so both limits are tested before
        // it is indexed.
        if (skill >= CONST_SKILLS || skill >= skills.size() || skills[skill].playable != 1) {
            valid = false;
            continue;
        }
        unsigned profession = skills[skill].profession;
        // Skills of profession 0 are open to every template.
        if (profession && profession != primary && profession != secondary)
            valid = false;
    }
    // Running out of bits in the last field is caught here, after the loops.
    return valid && !reader->Error();
}

bool TemplateEquipReadBody(TemplateEquip* data, CBitReader* reader) {
    *data = {};
    // Takes the widths from the code itself, so codes written with other table sizes still line
    // up.
    unsigned indexWidth = reader->Read(EQUIP_WIDTH_BITS);
    unsigned unlockWidth = reader->Read(EQUIP_WIDTH_BITS);
    data->itemCount = reader->Read(EQUIP_COUNT_BITS);
    bool valid = true;
    for (unsigned i = 0; i < data->itemCount && !reader->Error(); ++i) {
        TemplateEquipItem& item = data->item[i];
        item.slot = reader->Read(EQUIP_SLOT_BITS);
        item.pvpItemIndex = reader->Read(indexWidth);
        item.unlockCount = reader->Read(EQUIP_UNLOCK_COUNT_BITS);
        item.color = reader->Read(EQUIP_COLOR_BITS);
        valid = valid && item.pvpItemIndex < ITEM_PVP_ITEM_COUNT && item.slot <= EQUIP_SLOT_MAX &&
                item.unlockCount <= TEMPLATE_EQUIP_UNLOCKS && item.color < EQUIP_COLORS &&
                item.color != EQUIP_COLOR_NOT_DYE;
        for (unsigned u = 0; u < item.unlockCount; ++u) {
            item.unlock[u] = reader->Read(unlockWidth);
            valid = valid && item.unlock[u] < ITEM_PVP_UNLOCK_COUNT;
        }
    }
    return valid && !reader->Error();
}

bool TemplateSkillRead(TemplateSkill* data, CBitReader* reader) {
    if (!ReadHeaderOfKind(reader, HEADER_SKILL, HEADER_EQUIP))
        return false;
    return TemplateSkillReadBody(data, reader);
}

bool TemplateEquipRead(TemplateEquip* data, CBitReader* reader) {
    if (!ReadHeaderOfKind(reader, HEADER_EQUIP, HEADER_SKILL))
        return false;
    return TemplateEquipReadBody(data, reader);
}

// Unlike the single-kind readers, this one lets a legacy header choose the kind: 1 is equipment,
// and any other unversioned value is read as skills.
unsigned TemplateCodeReadAny(CBitReader* reader, TemplateSkill* skillData, TemplateEquip* equipData) {
    unsigned header = reader->Read(HEADER_BITS);
    if ((header == HEADER_SKILL || header == HEADER_EQUIP) && reader->Read(VERSION_BITS) != VERSION)
        return TEMPLATE_CODE_INVALID;
    if (header == HEADER_EQUIP || header == HEADER_LEGACY_EQUIP)
        return TemplateEquipReadBody(equipData, reader) ? TEMPLATE_CODE_EQUIP : TEMPLATE_CODE_INVALID;
    return TemplateSkillReadBody(skillData, reader) ? TEMPLATE_CODE_SKILL : TEMPLATE_CODE_INVALID;
}

// Decodes the whole code and drops the result, so a good header with a bad body still counts as
// invalid.
unsigned TemplateCodeGetKind(const char16_t* code) {
    ASSERT(code);
    CArray<uint8_t> bits;
    CodeToBits(code, &bits);
    CBitReader reader(bits);
    TemplateSkill skill{};
    TemplateEquip equip{};
    return TemplateCodeReadAny(&reader, &skill, &equip);
}

void TemplateSkillEncode(const TemplateSkill& data, CArray<char16_t>* text) {
    CArray<uint8_t> bits;
    CBitWriter writer(&bits);
    TemplateSkillWrite(data, &writer);
    // Without the flush, the last bits could be missing from the text.
    writer.Flush();
    SetText(bits, text);
}

void TemplateEquipEncode(const TemplateEquip& data, CArray<char16_t>* text) {
    CArray<uint8_t> bits;
    CBitWriter writer(&bits);
    TemplateEquipWrite(data, &writer);
    writer.Flush();
    SetText(bits, text);
}

bool TemplateSkillDecode(const char16_t* code, TemplateSkill* skillData, uint32_t* error) {
    ASSERT(code);
    ASSERT(skillData);
    ASSERT(error);
    *error = TEMPLATE_ERROR_NONE;
    CArray<uint8_t> bits;
    CodeToBits(code, &bits);
    CBitReader reader(bits);
    // An equipment code fails here as well, and gets the same error as a damaged one.
    if (TemplateSkillRead(skillData, &reader))
        return true;
    *skillData = {};
    *error = TEMPLATE_ERROR_INVALID_CODE;
    return false;
}

bool TemplateEquipDecode(const char16_t* code, TemplateEquip* equipData, uint32_t* error) {
    ASSERT(code);
    ASSERT(equipData);
    ASSERT(error);
    *error = TEMPLATE_ERROR_NONE;
    CArray<uint8_t> bits;
    CodeToBits(code, &bits);
    CBitReader reader(bits);
    if (TemplateEquipRead(equipData, &reader))
        return true;
    *equipData = {};
    *error = TEMPLATE_ERROR_INVALID_CODE;
    return false;
}

bool TemplateSkillUsesSecondary(const TemplateSkill& data) {
    // Without this, a secondary of 0 would match any skill that has no profession.
    if (!data.profSecondary)
        return false;
    unsigned count = std::min(data.attribCount, TEMPLATE_ATTRIB_SLOTS);
    for (unsigned index = 0; index < count; ++index) {
        if (data.attrib[index] < CHAR_ATTRIBS &&
            ConstAttribGetProfession(data.attrib[index]) == data.profSecondary)
            return true;
    }
    for (uint32_t skill : data.skill) {
        if (skill < CONST_SKILLS && ConstSkillGet(skill)->profession == data.profSecondary)
            return true;
    }
    return false;
}

// Call it once the attributes and skills are final, since it judges by what they hold at that
// moment.
void TemplateSkillClearUnusedSecondary(TemplateSkill* data) {
    if (!TemplateSkillUsesSecondary(*data))
        data->profSecondary = 0;
}
