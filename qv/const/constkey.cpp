/*
 * Turns key and command codes into coded strings and supplies the default bindings.
 * ConstKeyGetName tries the printable character first, then the key's table name, and passes codes
 * from KEYS up to CommandText, which ConstKeyGetInfo shares for help texts. Table names and
 * command texts go through Numbered, which adds a number when the code lies in a run.
 */
#include "qv/const/constkey.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "engine/text/text.h"

namespace {

#include "qv/const/tool/keydefault.inc"
#include "qv/const/tool/keyinfo.inc"
#include "qv/const/tool/keyname.inc"

static_assert(std::size(s_keyName) == KEYS && std::size(s_keyDefaults) == KEYS + 1 &&
              std::size(s_keyInfo) == CONST_KEY_TERM - CONST_KEY_FIRST);

constexpr uint32_t TEXT_KEY_CHARACTER = 8;  // "%str1%": the character a key makes

// Runs of keys and commands whose name carries their number: kind 1 =
// code - base, and for the eight-member groups kind 2 = the group.
struct Run {
    uint32_t first, last, base, group;
};
constexpr Run s_keyRuns[] = {{32, 43, 31, 0}, {95, 104, 95, 0}, {107, 111, 106, 0}};
// Codes 198 to 201 take base 189, giving 9 to 12, and so continue 150 to 157, which give 1 to 8.
// Code 240 gives 240 - 236 = 4 in group 2.
constexpr Run s_commandRuns[] = {
    {129, 132, 128, 0}, {150, 157, 149, 0}, {198, 201, 189, 0}, {164, 171, 163, 0},
    {180, 181, 179, 0}, {229, 236, 228, 1}, {237, 244, 236, 2}, {245, 252, 244, 3},
    {262, 269, 261, 4}, {270, 277, 269, 5}, {278, 285, 277, 6}, {286, 293, 285, 7},
};

template <size_t N>
const char16_t* Numbered(const Run (&runs)[N], uint32_t code, uint32_t textId) {
    for (const Run& run : runs) {
        if (code < run.first || code > run.last)
            continue;
        if (run.group)
            return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, code - run.base}, {2, run.group}});
        return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, code - run.base}});
    }
    return TextBuildCodedId(textId);
}

const char16_t* CommandText(uint32_t key, bool help) {
    // The unsigned subtraction wraps below CONST_KEY_FIRST, so this one test also stops codes 117
    // to 127.
    ASSERT_TEXT(key - CONST_KEY_FIRST < std::size(s_keyInfo), "key - CONST_KEY_FIRST < arrsize(s_keyInfo)");
    const ConstKeyInfo& info = s_keyInfo[key - CONST_KEY_FIRST];
    return Numbered(s_commandRuns, key, help ? info.infoTextId : info.nameTextId);
}

}  // namespace

const char16_t* ConstKeyGetName(uint32_t key) {
    // Codes 91 to 106 skip the character lookup, so the keypad digits, 95 to 104, get their
    // numbers from s_keyRuns.
    if (key < KEYS && (key < 91 || key > 106)) {
        char16_t character = OsInputMapVirtualKey(key);
        // Zero, control characters, space and 127 show nothing readable, so such keys fall through
        // to their table name.
        if (character > 32 && character != 127) {
            const char16_t text[2] = {character, 0};
            return TextBuildCoded(TEXT_KEY_CHARACTER, {{TEXT_PARAM_STR1, text}});
        }
    }
    if (key < KEYS)
        return Numbered(s_keyRuns, key, s_keyName[key]);
    return CommandText(key, false);
}

const char16_t* ConstKeyGetInfo(uint32_t key) {
    ASSERT_TEXT(key >= CONST_KEY_FIRST, "key >= CONST_KEY_FIRST");
    ASSERT_TEXT(key < CONST_KEY_TERM, "key < CONST_KEY_TERM");
    return CommandText(key, true);
}

const uint32_t* ConstKeyGetDefaults() {
    return s_keyDefaults;
}

bool ConstKeyIsBinding(uint32_t key, uint32_t code) {
    return code == key || code == CONST_KEY_NONE || (code >= CONST_KEY_FIRST && code < CONST_KEY_TERM);
}
