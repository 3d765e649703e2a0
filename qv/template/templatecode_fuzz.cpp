// Template codes arrive in chat, in saved files and from the keyboard. The
// decoders must read any text without reading past it, and whatever they
// call valid must be a record our own writers accept and write back to the
// same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/services/bitio.h"
#include "qv/template/templatecode.h"

namespace {

template <class Record, class Encode, class Decode>
void CheckRoundTrip(const Record& data, Encode encode, Decode decode) {
    CArray<char16_t> text;
    encode(data, &text);
    Record back;
    uint32_t error = 0;
    if (!decode(text.Ptr(), &back, &error) || std::memcmp(&back, &data, sizeof(data)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192)
        return 0;
    // The input as wide text, two bytes a character.
    std::vector<char16_t> code(size / 2 + 1);
    std::memcpy(code.data(), data, size / 2 * 2);
    code[size / 2] = 0;

    TemplateSkill skill;
    uint32_t error = 99;
    if (TemplateSkillDecode(code.data(), &skill, &error)) {
        if (error != TEMPLATE_ERROR_NONE)
            std::abort();
        CheckRoundTrip(skill, TemplateSkillEncode, TemplateSkillDecode);
    } else if (error != TEMPLATE_ERROR_INVALID_CODE) {
        std::abort();
    }
    TemplateEquip equip;
    if (TemplateEquipDecode(code.data(), &equip, &error))
        CheckRoundTrip(equip, TemplateEquipEncode, TemplateEquipDecode);

    // The same bytes as narrow text through the reader of either kind.
    std::vector<char> narrow(data, data + size);
    narrow.push_back(0);
    CArray<uint8_t> bits;
    TemplateCodeTextToBits(narrow.data(), &bits);
    CBitReader reader(bits);
    unsigned kind = TemplateCodeReadAny(&reader, &skill, &equip);
    if (kind == TEMPLATE_CODE_SKILL)
        CheckRoundTrip(skill, TemplateSkillEncode, TemplateSkillDecode);
    else if (kind == TEMPLATE_CODE_EQUIP)
        CheckRoundTrip(equip, TemplateEquipEncode, TemplateEquipDecode);
    else if (kind != TEMPLATE_CODE_INVALID)
        std::abort();
    return 0;
}
