// Command-line parser.
//
// A parser is made from the caller's table of argument definitions and then
// parses one or more command lines into the values it keeps; the caller
// reads them back by id. Three kinds of argument:
//   - named options, "-name" or "/name": booleans, floats, signed and
//     unsigned integers and strings. A typed option takes its value as
//     "-port=80", "-port:80", "-port80" or "-port 80"; a boolean given alone
//     takes the opposite of its default, "+" or "-" after it sets it. Names
//     match by their longest fit, ignoring ASCII case unless the definition
//     says otherwise, and booleans combine: "-abc" sets "ab" and "ac".
//   - positional arguments, the required ones first, then the optional
//     ones, each group in table order. A positional token left over goes to
//     the caller's extra-argument procedure, which may accept it.
//   - response files, "@path": the file's text is parsed in place of the
//     token, with the same state (an option waiting for its value takes the
//     file's first token). The text is UTF-16 with a byte-order mark or
//     8-bit text.
//
// Command lines and response files are outside input. Response files may
// name further response files, but at most CMD_MAX_RESPONSE_DEPTH deep and
// CMD_MAX_RESPONSE_FILES in one parse, each of at most
// CMD_MAX_RESPONSE_BYTES: a file beyond these is an invalid file, so files
// that name each other end the parse with an error instead of recursing
// without end.
//
// Errors go to the caller's error procedure, if any, as a code and a
// message; a value that does not parse is reported but does not stop the
// parse, every other error does. Misuse (a bad handle, an unknown id, a
// named positional, an unknown type) is an assertion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/handle.h"

using HCmdParser = HHandle;

enum : uint32_t {
    CMD_ARG_KIND_MASK = 0xFF,  // 0 named, 2 required positional, else optional
    CMD_ARG_NAMED = 0,
    CMD_ARG_OPTIONAL = 1,
    CMD_ARG_REQUIRED = 2,

    CMD_ARG_TYPE_SHIFT = 8,  // bits 8-15: the value's type
    CMD_ARG_TYPE_MASK = 0xFF00,
    CMD_ARG_BOOL = 0 << 8,
    CMD_ARG_FLOAT = 1 << 8,
    CMD_ARG_INT = 2 << 8,
    CMD_ARG_STRING = 3 << 8,
    CMD_ARG_UNSIGNED = 4 << 8,

    CMD_ARG_DEFAULT_TRUE = 1 << 17,    // a boolean that starts true
    CMD_ARG_CASE_SENSITIVE = 1 << 24,  // the name's case counts
};

enum : unsigned {
    CMD_ERROR_INVALID_ARG = 0,    // "Invalid argument: %s"
    CMD_ERROR_INVALID_FILE = 1,   // "Invalid file: %s"
    CMD_ERROR_INVALID_VALUE = 2,  // "Argument %s invalid value: %s"
    CMD_ERROR_TOO_FEW = 3,        // "Too few arguments"
    CMD_ERROR_TOO_MANY = 4,       // "Too many arguments: %s"
};

inline constexpr unsigned CMD_MAX_RESPONSE_DEPTH = 16;
inline constexpr unsigned CMD_MAX_RESPONSE_FILES = 64;
inline constexpr size_t CMD_MAX_RESPONSE_BYTES = 1 << 20;

struct CmdArgDef {
    uint32_t flags;
    const char16_t* name;  // without '-' or '/'; null for positionals
    uint32_t id;
};

// A value word: 0 or 1 for a boolean, the float's bits, the integer's 32
// bits, or the address of the parser's own copy of a string (never null; an
// unset string is empty). Strings stay valid until the option is set again
// or the parser is closed.
union CmdValue {
    uintptr_t word;
    uint32_t u;
    int32_t i;
    float f;
    const char16_t* str;
};

struct CmdArg {
    uint32_t flags;
    const char16_t* name;
    uint32_t id;
    CmdValue value;
    char16_t* strCopy;  // the parser's copy of a string value, or null
    unsigned nameLen;
};

// The extra-argument procedure returns nonzero when it takes the token.
using CmdExtraArgProc = int (*)(const char16_t* token, void* param);
// text1 and text2 are the texts the message was made from (or null).
using CmdErrorProc = void (*)(const char16_t* message, unsigned code, const char16_t* text1,
                              const char16_t* text2, void* param);

HCmdParser CmdParserCreate(const CmdArgDef* defs, unsigned count);
// A null command line parses the program's own, without its first token.
// True when every token was taken and every required positional was given.
bool CmdParserParse(HCmdParser parser, CmdExtraArgProc extraArgProc, CmdErrorProc errorProc,
                    const char16_t* cmdLine, void* param);
const CmdArg* CmdParserGetArg(HCmdParser parser, uint32_t id);
uintptr_t CmdParserGetValue(HCmdParser parser, uint32_t id);
