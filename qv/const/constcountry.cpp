/*
 * Answers code and name lookups by index in two constant lists, giving null past the end. Codes
 * come straight from the table, while a name is stored as a text id and built into a coded string
 * at the call.
 */
#include "qv/const/constcountry.h"

#include <iterator>

#include "engine/text/text.h"

namespace {

#include "qv/const/tool/country.inc"
#include "qv/const/tool/state.inc"

static_assert(std::size(s_country) == CONST_COUNTRIES && std::size(s_state) == CONST_STATES);

}  // namespace

const char16_t* ConstCountryGetCode(unsigned index) {
    return index < std::size(s_country) ? s_country[index].code : nullptr;
}

const char16_t* ConstCountryGetNameText(unsigned index) {
    return index < std::size(s_country) ? TextBuildCodedId(s_country[index].nameTextId) : nullptr;
}

const char16_t* ConstStateGetCode(unsigned index) {
    return index < std::size(s_state) ? s_state[index].code : nullptr;
}

const char16_t* ConstStateGetNameText(unsigned index) {
    return index < std::size(s_state) ? TextBuildCodedId(s_state[index].nameTextId) : nullptr;
}
