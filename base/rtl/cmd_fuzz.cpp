// Command lines are typed by anyone. Any text must parse to a result
// without faults, whatever options, values and quotes it holds. Response
// files are left out: a fuzzed name could open any file.
#include <cstdint>
#include <string>

#include "base/rtl/cmd.h"

namespace {

const CmdArgDef kDefs[] = {
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"a", 1},
    {CMD_ARG_NAMED | CMD_ARG_BOOL | CMD_ARG_DEFAULT_TRUE, u"ab", 2},
    {CMD_ARG_NAMED | CMD_ARG_UNSIGNED, u"port", 3},
    {CMD_ARG_NAMED | CMD_ARG_FLOAT, u"f", 4},
    {CMD_ARG_NAMED | CMD_ARG_INT, u"int", 5},
    {CMD_ARG_NAMED | CMD_ARG_STRING, u"name", 6},
    {CMD_ARG_NAMED | CMD_ARG_BOOL | CMD_ARG_CASE_SENSITIVE, u"Abc", 7},
    {CMD_ARG_REQUIRED | CMD_ARG_STRING, nullptr, 8},
    {CMD_ARG_OPTIONAL | CMD_ARG_INT, nullptr, 9},
};

int Extra(const char16_t* token, void*) {
    return token[0] & 1;
}

void Error(const char16_t* message, unsigned code, const char16_t*, const char16_t*, void*) {
    if (!message || code > CMD_ERROR_TOO_MANY)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string line;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = char16_t(data[i] | data[i + 1] << 8);
        if (unit && unit != u'@')
            line.push_back(unit);
    }
    HCmdParser parser = CmdParserCreate(kDefs, sizeof kDefs / sizeof kDefs[0]);
    CmdParserParse(parser, Extra, Error, line.c_str(), nullptr);
    if (!CmdParserGetArg(parser, 6)->value.str)
        __builtin_trap();
    HandleClose(parser);
    return 0;
}
