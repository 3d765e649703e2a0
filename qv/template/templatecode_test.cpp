/*
 * Holds the template encoders, decoders and bit-level writers and readers to a reference file, to
 * a few codes written out by hand and to the assertions the writers raise. Records are compared as
 * vectors of 32-bit words, so a failure shows the word that differs. Codes pass through Bits into
 * a CBitReader, or through Wide into the decoders, which take wide text. Skill bodies from the
 * reference file are judged against a made-up skill table first, and go through the public decoder
 * only where the compiled table can give the same verdict.
 */
#include "qv/template/templatecode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/services/bitio.h"
#include "qv/const/constchar.h"
#include "qv/const/constskill.h"
#include "testing/testing.h"

namespace {

// One line of the reference file, written by tools/templatecode_ref.py from
// the format alone.
struct RefCase {
    // kind is "skill" for a skill code; the main comparison takes any other value as equipment.
    // Ref finds a case by kind and name together.
    std::string kind, name, code;
    // canonical means the encoder must produce exactly this code from words. valid is the verdict
    // expected of the decoder.
    bool canonical = false, valid = false;
    // The whole expected record, 35 words for a skill template and 50 for equipment. An invalid
    // code needs a full record of zeros here, because a failed decode is compared with it too.
    std::vector<uint32_t> words;
};

// The file is parsed on the first call and kept for the rest of the run, so references to its
// cases stay good. A file that cannot be opened gives an empty list and no error here; the size
// check in MatchesTheReferenceBothWays catches that.
const std::vector<RefCase>& RefCases() {
    static const std::vector<RefCase> cases = [] {
        std::vector<RefCase> out;
        std::ifstream in(TestDataPath("qv/template/testdata/templatecodes.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            RefCase c;
            int canonical, valid;
            fields >> c.kind >> c.name >> c.code >> canonical >> valid;
            c.canonical = canonical;
            c.valid = valid;
            // The rest of the line is the record, in hexadecimal words. Their number is not
            // checked until SkillOf or EquipOf copies them into a record.
            for (std::string word; fields >> word;)
                c.words.push_back(uint32_t(std::stoul(word, nullptr, 16)));
            out.push_back(c);
        }
        return out;
    }();
    return cases;
}

const RefCase& Ref(const std::string& kind, const std::string& name) {
    for (const RefCase& c : RefCases())
        if (c.kind == kind && c.name == name)
            return c;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still needs a case to
    // refer to: an empty one, static so that it outlives the call.
    ADD_FAILURE() << "no reference case " << kind << " " << name;
    static const RefCase none;
    return none;
}

// The stand-in skill table the reference file assumes: skill s is a
// player's skill when s % 4 != 0, of profession s % 11.
const std::vector<ConstSkill>& StandInSkills() {
    // For example, skill 12 is not playable (12 % 4 is 0), skill 13 is playable with profession 2,
    // and skill 11 is playable with profession 0.
    static const std::vector<ConstSkill> table = [] {
        std::vector<ConstSkill> skills(CONST_SKILLS);
        for (uint32_t s = 0; s < CONST_SKILLS; ++s) {
            skills[s].id = s;
            skills[s].playable = s % 4 != 0;
            skills[s].profession = uint8_t(s % 11);
        }
        return skills;
    }();
    return table;
}

// Widens character by character, which is right for ASCII only; the code alphabet is within it.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// bytes must be a multiple of 4. Both records consist of uint32_t fields alone, so there is no
// padding to upset a comparison.
std::vector<uint32_t> Words(const void* record, size_t bytes) {
    std::vector<uint32_t> words(bytes / 4);
    std::memcpy(words.data(), record, bytes);
    return words;
}

// The reverse of Words: the words must fill the record exactly, in the order of its fields.
TemplateSkill SkillOf(const std::vector<uint32_t>& words) {
    TemplateSkill data;
    EXPECT_EQ(words.size() * 4, sizeof(data));
    std::memcpy(&data, words.data(), sizeof(data));
    return data;
}

TemplateEquip EquipOf(const std::vector<uint32_t>& words) {
    TemplateEquip data;
    EXPECT_EQ(words.size() * 4, sizeof(data));
    std::memcpy(&data, words.data(), sizeof(data));
    return data;
}

CArray<uint8_t> Bits(const std::string& code) {
    CArray<uint8_t> bits;
    TemplateCodeTextToBits(code.c_str(), &bits);
    return bits;
}

// A skill code judged against the stand-in table; the header as a skill
// reader takes it.
bool ReadSkillWithStandIns(const std::string& code, TemplateSkill* data) {
    CArray<uint8_t> bits = Bits(code);
    CBitReader reader(bits);
    unsigned header = reader.Read(4);
    // The version is read only after header 14. An older header is followed directly by the body,
    // so reading four more bits there would shift every field behind it.
    if (header == 15 || (header == 14 && reader.Read(4) != 0))
        return false;
    return TemplateSkillReadBody(StandInSkills(), data, &reader);
}

// The count of an encoded text includes its terminator, which is checked and then left out of the
// result.
std::string Encoded(const CArray<char16_t>& text) {
    EXPECT_GT(text.Count(), 0u);
    EXPECT_EQ(text[text.Count() - 1], 0);
    return std::string(text.Ptr(), text.Ptr() + text.Count() - 1);
}

bool HasSkills(const std::vector<uint32_t>& words) {
    // The bar begins at word 27: three single words, then 12 attributes and 12 values. Words 27 to
    // 34 are its eight skills.
    for (size_t i = offsetof(TemplateSkill, skill) / 4; i < words.size(); ++i)
        if (words[i])
            return true;
    return false;
}

TEST(TmplCode, TheFormatsOwnExamples) {
    TemplateSkill skill = {};
    skill.profPrimary = 1;
    CArray<char16_t> text;
    TemplateSkillEncode(skill, &text);
    // O is 14: its low four bits are the header, and its two high bits with the two low bits of Q
    // make version 0. Sixteen characters are 96 bits, the 12 bytes expected below.
    EXPECT_EQ(Encoded(text), "OQAAAAAAAAAAAAAA");
    EXPECT_EQ(Bits("OQAAAAAAAAAAAAAA").Count(), 12u);

    TemplateEquip equip = {};
    TemplateEquipEncode(equip, &text);
    // P is 15, the equipment header; the version is 0 again, split between P and k.
    EXPECT_EQ(Encoded(text), "PkJA");

    // 99 is no error word, so the check below passes only if the decoder sets one.
    uint32_t error = 99;
    TemplateSkill skillBack;
    EXPECT_TRUE(TemplateSkillDecode(u"OQAAAAAAAAAAAAAA", &skillBack, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_EQ(Words(&skillBack, sizeof(skillBack)), Words(&skill, sizeof(skill)));
    TemplateEquip equipBack;
    // A count other than the expected 0 shows that the decoder overwrites it.
    equipBack.itemCount = 5;
    EXPECT_TRUE(TemplateEquipDecode(u"PkJA", &equipBack, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_NONE);
    EXPECT_EQ(equipBack.itemCount, 0u);
}

// Random valid records, the older headers, other widths and one fault per
// invalid code, each against the reference's bits and record.
TEST(TmplCode, MatchesTheReferenceBothWays) {
    // Without this an absent or truncated file would let the loop pass with little or nothing
    // compared.
    ASSERT_GT(RefCases().size(), 100u);
    for (const RefCase& c : RefCases()) {
        SCOPED_TRACE(c.kind + " " + c.name + " " + c.code);
        CArray<char16_t> text;
        uint32_t error = 99;
        if (c.kind == "skill") {
            TemplateSkill data;
            if (c.canonical) {
                TemplateSkillEncode(SkillOf(c.words), &text);
                EXPECT_EQ(Encoded(text), c.code);
            }
            EXPECT_EQ(ReadSkillWithStandIns(c.code, &data), c.valid);
            // The record is compared only for a valid code: the body reader promises nothing about
            // it otherwise, while TemplateSkillDecode, further down, promises zeros.
            if (c.valid) {
                EXPECT_EQ(Words(&data, sizeof(data)), c.words);
            }
            if (c.valid && HasSkills(c.words))
                continue;  // the compiled table knows no player's skills yet
            // The filler makes any word the decoder leaves untouched show up, above all on
            // failure, when the whole record must be zeroed.
            std::memset(&data, 0xAB, sizeof(data));
            EXPECT_EQ(TemplateSkillDecode(Wide(c.code).c_str(), &data, &error), c.valid);
            EXPECT_EQ(error, c.valid ? TEMPLATE_ERROR_NONE : TEMPLATE_ERROR_INVALID_CODE);
            EXPECT_EQ(Words(&data, sizeof(data)), c.words);
        } else {
            if (c.canonical) {
                TemplateEquipEncode(EquipOf(c.words), &text);
                EXPECT_EQ(Encoded(text), c.code);
            }
            TemplateEquip data;
            std::memset(&data, 0xAB, sizeof(data));
            EXPECT_EQ(TemplateEquipDecode(Wide(c.code).c_str(), &data, &error), c.valid);
            EXPECT_EQ(error, c.valid ? TEMPLATE_ERROR_NONE : TEMPLATE_ERROR_INVALID_CODE);
            EXPECT_EQ(Words(&data, sizeof(data)), c.words);
        }
    }
}

TEST(TmplCode, TextToBitsAndBack) {
    // Six bits a character, lowest first; the last byte completed with zeros.
    CArray<uint8_t> bits = Bits("/A");  // 63, then 0: 0x3F, then 4 zero bits
    ASSERT_EQ(bits.Count(), 2u);
    EXPECT_EQ(bits[0], 0x3F);
    EXPECT_EQ(bits[1], 0x00);
    bits = Bits("BAB");  // bit 0, then bit 12
    // 18 bits take three bytes. Bit 12 is bit 4 of the second byte, hence 0x10.
    ASSERT_EQ(bits.Count(), 3u);
    EXPECT_EQ(bits[0], 0x01);
    EXPECT_EQ(bits[1], 0x10);
    EXPECT_EQ(bits[2], 0x00);
    EXPECT_EQ(Bits("").Count(), 0u);

    // ceil(8b / 6) characters, no filler.
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } rows[] = {
        {{}, ""}, {{0xFF}, "/D"}, {{0x01, 0x10, 0x00}, "BABA"}, {{0x80, 0x80}, "ACI"},
    };
    // 0xFF gives 63 and then the two bits left over, 3: "/D". In 0x80 0x80 bits 7 and 15 are set,
    // which are bit 1 of the second character and bit 3 of the third: "ACI". The bytes of "BAB"
    // come back as "BABA", since the padding to a whole byte is written out too.
    for (const auto& row : rows) {
        CArray<uint8_t> in;
        in.Append(row.bytes.data(), unsigned(row.bytes.size()));
        CArray<char> text;
        TemplateCodeBitsToText(in, &text);
        EXPECT_EQ(std::string(text.Ptr(), text.Ptr() + text.Count()), row.text);
    }
}

// Codes come from chat, files and the keyboard: whatever follows the code
// proper is ignored, and long or odd text costs nothing.
TEST(TmplCode, TextAfterTheCodeIsIgnored) {
    const std::u16string code = Wide(Ref("equip", "random-3").code);
    // Most tails begin outside the alphabet, where conversion stops, so the letters behind must
    // not be picked up. The last is all alphabet letters: it is cut at TEMPLATE_CODE_MAX_CHARS,
    // and what remains of it must not disturb the record.
    const std::u16string tails[] = {
        u" ", u"\n", u"=", u"\r\n", u" AAAA////", u"=\u00E9", u"\u00E9/////", u"\U0001F600////",
        std::u16string(100000, u'A'),
    };
    for (const std::u16string& tail : tails) {
        SCOPED_TRACE(tail.size());
        TemplateEquip data;
        uint32_t error = 0;
        ASSERT_TRUE(TemplateEquipDecode((code + tail).c_str(), &data, &error));
        EXPECT_EQ(Words(&data, sizeof(data)), Ref("equip", "random-3").words);
    }
    // A character outside the alphabet in the middle cuts the code short.
    TemplateEquip data;
    // 3 is TEMPLATE_ERROR_NONE, so the failure has to overwrite a value that means success.
    uint32_t error = 3;
    std::u16string broken = code;
    // Six characters remain, 36 bits completed to 5 bytes, and the decoder must refuse them.
    broken[6] = u'\u00E9';
    EXPECT_FALSE(TemplateEquipDecode(broken.c_str(), &data, &error));
    EXPECT_EQ(error, TEMPLATE_ERROR_INVALID_CODE);
}

TEST(TmplCode, ReadAnyTellsTheKinds) {
    const struct {
        const char* kind;
        const char* name;
        unsigned result;
    } rows[] = {
        {"skill", "primary-1", TEMPLATE_CODE_SKILL},
        {"skill", "legacy-0", TEMPLATE_CODE_SKILL},
        {"skill", "legacy-13", TEMPLATE_CODE_SKILL},
        {"skill", "version-1", TEMPLATE_CODE_INVALID},
        {"skill", "primary-0", TEMPLATE_CODE_INVALID},
        {"skill", "cut", TEMPLATE_CODE_INVALID},
        {"equip", "empty", TEMPLATE_CODE_EQUIP},
        {"equip", "random-5", TEMPLATE_CODE_EQUIP},
        {"equip", "legacy-1", TEMPLATE_CODE_EQUIP},
        {"equip", "version-1", TEMPLATE_CODE_INVALID},
        {"equip", "colour-1", TEMPLATE_CODE_INVALID},
    };
    // TemplateCodeReadAny is given no skill table, so a skill row expected to be accepted needs an
    // empty bar as long as the compiled table has no player's skills.
    for (const auto& row : rows) {
        const RefCase& c = Ref(row.kind, row.name);
        SCOPED_TRACE(c.name);
        CArray<uint8_t> bits = Bits(c.code);
        CBitReader reader(bits);
        TemplateSkill skill = {};
        TemplateEquip equip = {};
        EXPECT_EQ(TemplateCodeReadAny(&reader, &skill, &equip), row.result);
        if (row.result == TEMPLATE_CODE_SKILL) {
            EXPECT_EQ(Words(&skill, sizeof(skill)), c.words);
        }
        if (row.result == TEMPLATE_CODE_EQUIP) {
            EXPECT_EQ(Words(&equip, sizeof(equip)), c.words);
        }
    }
    // A legacy header other than 1 is a skill template to the reader of
    // either kind, but the equipment reader's own.
    CArray<uint8_t> bits = Bits(Ref("equip", "legacy-7").code);
    // Reading moves a reader forward, so each of the two calls gets its own, starting at the
    // header.
    CBitReader any(bits), own(bits);
    TemplateSkill skill;
    TemplateEquip equip;
    // Only the kind is ruled out: these bits, read as a skill body, may turn out valid or not.
    EXPECT_NE(TemplateCodeReadAny(&any, &skill, &equip), TEMPLATE_CODE_EQUIP);
    EXPECT_TRUE(TemplateEquipRead(&equip, &own));
}

TEST(TmplCode, WritersAssertOnRecordsOfOurOwn) {
    CArray<uint8_t> bits;
    CBitWriter writer(&bits);
    TemplateSkill skill = {};
    skill.profPrimary = 11;
    // The text is the asserted expression as the writer spells it, so renaming something there
    // means changing it here. The record is reset between most cases, so that an earlier fault
    // does not trip first.
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.profPrimary < CHAR_PROFESSIONS");
    skill = {};
    skill.profSecondary = 11;
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.profSecondary < CHAR_PROFESSIONS");
    skill = {};
    // The count must stay below the 12 slots, so a record that fills them all is refused and 11
    // pairs are the most that can be written.
    skill.attribCount = 12;
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.attribCount < arrsize(data.attrib)");
    skill = {};
    skill.attribCount = 1;
    skill.attrib[0] = CHAR_ATTRIBS;
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.attrib[index] < CHAR_ATTRIBS");
    // Back in range, so that the writer gets past the attribute and reaches its value.
    skill.attrib[0] = 0;
    skill.attribValue[0] = 13;
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.attribValue[index] <= 12");
    skill = {};
    // The fault sits in the last place of the bar, so the check has to cover all eight.
    skill.skill[7] = CONST_SKILLS;
    EXPECT_ASSERT(TemplateSkillWrite(skill, &writer), "data.skill[index] < SKILLS");

    // The equipment writer leaves ranges to the widths: a slot of 9 or a
    // fourth unlock cannot be written.
    TemplateEquip equip = {};
    equip.itemCount = 1;
    equip.item[0].slot = 9;
    EXPECT_ASSERT(TemplateEquipWrite(equip, &writer), "!(value & ~MathBitMaskCreate(bitCount))");
    equip.item[0].slot = 0;
    // 4 needs three bits, while the field for the count holds 0 to 3. The slot was put back to 0
    // so that it is this value that fails.
    equip.item[0].unlockCount = 4;
    EXPECT_ASSERT(TemplateEquipWrite(equip, &writer), "!(value & ~MathBitMaskCreate(bitCount))");
}

TEST(TmplCode, SecondaryProfessionInUse) {
    // Attributes from the compiled table: the first of each profession.
    auto attribOf = [](uint32_t profession) {
        // Primary attributes are passed over, so the result is the profession's first attribute
        // that is not primary.
        for (uint32_t a = 0; a < CHAR_ATTRIBS; ++a)
            if (ConstAttribGetProfession(a) == profession && !ConstAttribIsPrimary(a))
                return a;
        ADD_FAILURE() << "no attribute of profession " << profession;
        return 0u;
    };
    TemplateSkill data = {};
    data.profPrimary = 1;
    data.profSecondary = 2;
    data.attribCount = 2;
    data.attrib[0] = attribOf(1);
    data.attrib[1] = attribOf(2);
    EXPECT_TRUE(TemplateSkillUsesSecondary(data));
    TemplateSkillClearUnusedSecondary(&data);
    EXPECT_EQ(data.profSecondary, 2u);

    // Only the first `count` attributes count, and ids past the table are
    // passed over.
    data.attribCount = 1;
    data.attrib[2] = 999;
    // attrib[1] still belongs to profession 2, but with a count of 1 only attrib[0] is looked at.
    EXPECT_FALSE(TemplateSkillUsesSecondary(data));
    // The count now takes in both 999s, and the one in attrib[1] has replaced the only attribute
    // of profession 2. With skill 50000 outside the table as well, nothing belongs to the
    // secondary profession and it is dropped.
    data.attribCount = 3;
    data.attrib[1] = 999;
    data.skill[0] = 50000;
    EXPECT_FALSE(TemplateSkillUsesSecondary(data));
    TemplateSkillClearUnusedSecondary(&data);
    EXPECT_EQ(data.profSecondary, 0u);
    EXPECT_FALSE(TemplateSkillUsesSecondary(data));
}

}  // namespace
