// The option table and the three parameter arrays. Parsing itself (option
// syntax, response files and their bounds) is the command-line parser's.
#include "qv/param/param.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/cmd.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

constexpr uint32_t FLAG = CMD_ARG_NAMED | CMD_ARG_BOOL;
constexpr uint32_t STRING = CMD_ARG_NAMED | CMD_ARG_STRING;
constexpr uint32_t VALUE = CMD_ARG_NAMED | CMD_ARG_UNSIGNED;

// In the order launchers and support pages have always listed them.
const CmdArgDef s_options[PARAM_OPTIONS] = {
    {STRING, u"authsrv", PARAM_STRING_AUTHSRV},
    {FLAG, u"bmp", PARAM_FLAG_BMP},
    {STRING, u"character", PARAM_STRING_CHARACTER},
    {FLAG, u"diag", PARAM_FLAG_DIAG},
    {FLAG, u"dsound", PARAM_FLAG_DSOUND},
    {FLAG, u"dx8", PARAM_FLAG_DX8},  // accepted, no effect
    {STRING, u"email", PARAM_STRING_EMAIL},
    {FLAG, u"exit", PARAM_FLAG_EXIT},
    {VALUE, u"fps", PARAM_VALUE_FPS},
    {FLAG, u"fqdn", PARAM_FLAG_FQDN},
    {FLAG, u"lodfull", PARAM_FLAG_LODFULL},
    {FLAG, u"image", PARAM_FLAG_IMAGE},
    {STRING, u"map", PARAM_STRING_MAP},  // accepted, no effect
    {FLAG, u"mce", PARAM_FLAG_MCE},
    {FLAG, u"mute", PARAM_FLAG_MUTE},
    {FLAG, u"newauth", PARAM_FLAG_NEWAUTH},  // accepted, no effect
    {FLAG, u"oldauth", PARAM_FLAG_OLDAUTH},  // accepted, no effect
    {FLAG, u"oldfov", PARAM_FLAG_OLDFOV},
    {STRING, u"password", PARAM_STRING_PASSWORD},
    {FLAG, u"perf", PARAM_FLAG_PERF},
    {VALUE, u"port", PARAM_VALUE_PORT},  // accepted, no effect
    {STRING, u"portal", PARAM_STRING_PORTAL},
    {STRING, u"portaldll", PARAM_STRING_PORTALDLL},  // accepted, no effect
    {FLAG, u"repair", PARAM_FLAG_REPAIR},
    {FLAG, u"resetmap", PARAM_FLAG_RESETMAP},
    {FLAG, u"nofqdn", PARAM_FLAG_NOFQDN},
    {FLAG, u"noshaders", PARAM_FLAG_NOSHADERS},
    {FLAG, u"nosound", PARAM_FLAG_NOSOUND},
    {FLAG, u"noui", PARAM_FLAG_NOUI},
    {FLAG, u"sndasio", PARAM_FLAG_SNDASIO},
    {FLAG, u"sndfastbuf", PARAM_FLAG_SNDFASTBUF},
    {FLAG, u"sndwinmm", PARAM_FLAG_SNDWINMM},
    {FLAG, u"uninstall", PARAM_FLAG_UNINSTALL},
    {FLAG, u"update", PARAM_FLAG_UPDATE},
    {FLAG, u"windowed", PARAM_FLAG_WINDOWED},
    {FLAG, u"prefresetlocal", PARAM_FLAG_PREFRESETLOCAL},
    // Ours: the install mode of the updater, and a start without windows.
    {FLAG, u"install", PARAM_FLAG_INSTALL},
    {FLAG, u"headless", PARAM_FLAG_HEADLESS},
};

uint32_t s_parsed;                                  // ParamParse has run
uint32_t s_flags[PARAM_FLAGS];                      // by id
char16_t s_strings[PARAM_STRINGS][PARAM_STRING_CHARS];  // by id - PARAM_STRING_FIRST
uint32_t s_values[PARAM_VALUES];                    // by id - PARAM_VALUE_FIRST
bool s_passwordWarned;                              // the last parse warned

#define ARRSIZE(a) (sizeof(a) / sizeof((a)[0]))

void Wipe(char16_t* text, size_t chars) {
    // explicit_bzero is not optimised away although nothing reads the
    // text again.
    explicit_bzero(text, chars * sizeof(char16_t));
}

// The parser's complaints go to standard error. An unknown option ends the
// parse; the parser then also reports its token as one too many, which
// says nothing new.
bool s_unknownSeen;
void ReportParseError(const char16_t* message, unsigned code, const char16_t* text1,
                      const char16_t*, void*) {
    char text[1024];
    if (code == CMD_ERROR_INVALID_ARG) {
        s_unknownSeen = true;
        OsStrToAnsi(text, text1 ? text1 : message, sizeof text);
        std::fprintf(stderr,
                     "quorvane: unknown option -%s: it and the options after it are ignored\n",
                     text);
        return;
    }
    if (code == CMD_ERROR_TOO_MANY && s_unknownSeen)
        return;
    OsStrToAnsi(text, message, sizeof text);
    std::fprintf(stderr, "quorvane: %s (ignored)\n", text);
}

}  // namespace

void ParamParse() {
    ParamParseText(nullptr);
}

void ParamParseText(const char16_t* cmdLine) {
    if (s_parsed)
        return;
    s_parsed = 1;

    HCmdParser parser = CmdParserCreate(s_options, PARAM_OPTIONS);
    ASSERT(parser);
    // Unknown options and bad values do not stop the program; they are named.
    s_unknownSeen = false;
    CmdParserParse(parser, nullptr, ReportParseError, cmdLine, nullptr);

    for (const CmdArgDef* ptr = s_options; ptr != s_options + PARAM_OPTIONS; ++ptr) {
        const CmdArg* arg = CmdParserGetArg(parser, ptr->id);
        switch (ptr->flags & CMD_ARG_TYPE_MASK) {
        case CMD_ARG_BOOL:
            ASSERT_TEXT(ptr->id - PARAM_FLAG_FIRST < ARRSIZE(s_flags),
                        "ptr->id - PARAM_FLAG_FIRST < arrsize(s_flags)");
            s_flags[ptr->id - PARAM_FLAG_FIRST] = arg->value.u ? 1 : 0;
            break;
        case CMD_ARG_STRING:
            ASSERT_TEXT(ptr->id - PARAM_STRING_FIRST < ARRSIZE(s_strings),
                        "ptr->id - PARAM_STRING_FIRST < arrsize(s_strings)");
            StrCopy(s_strings[ptr->id - PARAM_STRING_FIRST], arg->value.str, PARAM_STRING_CHARS);
            break;
        case CMD_ARG_UNSIGNED:
            ASSERT_TEXT(ptr->id - PARAM_VALUE_FIRST < ARRSIZE(s_values),
                        "ptr->id - PARAM_VALUE_FIRST < arrsize(s_values)");
            s_values[ptr->id - PARAM_VALUE_FIRST] = arg->value.u;
            break;
        default:
            ErrAssert("No valid case for switch variable 'ptr->flags & CMD_TYPE_MASK'", __FILE__,
                      __LINE__);
        }
    }

    // The parser's own copy of the password goes before its memory is
    // freed, so no stale copy lingers in the heap.
    const CmdArg* password = CmdParserGetArg(parser, PARAM_STRING_PASSWORD);
    if (password->strCopy)
        Wipe(password->strCopy, StrLen(password->strCopy));
    HandleClose(parser);

    // Anyone on the machine can list a process's arguments; a response
    // file of the user's own does not show.
    const char16_t* pass = s_strings[PARAM_STRING_PASSWORD - PARAM_STRING_FIRST];
    const char16_t* args = cmdLine ? cmdLine : OsGetCommandLine();
    s_passwordWarned = pass[0] && args && StrStr(args, pass);
    if (s_passwordWarned) {
        LogMsg(2, "The password was given on the command line, where other users can read it: "
                  "pass it in a response file (@file) that only you can read");
        // Our copy is taken: mask it where the system shows the arguments.
        if (!cmdLine)
            OsHideCommandLineText(pass);
    }
}

uint32_t ParamGetFlag(uint32_t id) {
    ASSERT_TEXT(id - PARAM_FLAG_FIRST < ARRSIZE(s_flags),
                "flag - PARAM_FLAG_FIRST < (sizeof(s_flags) / sizeof((s_flags)[0]))");
    return s_flags[id - PARAM_FLAG_FIRST];
}

const char16_t* ParamGetString(uint32_t id) {
    ASSERT_TEXT(id - PARAM_STRING_FIRST < ARRSIZE(s_strings),
                "string - PARAM_STRING_FIRST < (sizeof(s_strings) / sizeof((s_strings)[0]))");
    return s_strings[id - PARAM_STRING_FIRST];
}

uint32_t ParamGetValue(uint32_t id) {
    ASSERT_TEXT(id - PARAM_VALUE_FIRST < ARRSIZE(s_values),
                "value - PARAM_VALUE_FIRST < (sizeof(s_values) / sizeof((s_values)[0]))");
    return s_values[id - PARAM_VALUE_FIRST];
}

int ParamSetFlag(uint32_t id, uint32_t value) {
    ASSERT_TEXT(id - PARAM_FLAG_FIRST < ARRSIZE(s_flags),
                "flag - PARAM_FLAG_FIRST < (sizeof(s_flags) / sizeof((s_flags)[0]))");
    s_flags[id - PARAM_FLAG_FIRST] = value;
    return 1;
}

int ParamSetString(uint32_t id, const char16_t* text) {
    ASSERT_TEXT(id - PARAM_STRING_FIRST < ARRSIZE(s_strings),
                "string - PARAM_STRING_FIRST < (sizeof(s_strings) / sizeof((s_strings)[0]))");
    StrCopy(s_strings[id - PARAM_STRING_FIRST], text, PARAM_STRING_CHARS);
    return 1;
}

void ParamWipeString(uint32_t id) {
    ASSERT_TEXT(id - PARAM_STRING_FIRST < ARRSIZE(s_strings),
                "string - PARAM_STRING_FIRST < (sizeof(s_strings) / sizeof((s_strings)[0]))");
    Wipe(s_strings[id - PARAM_STRING_FIRST], PARAM_STRING_CHARS);
}

bool ParamPasswordWarned() {
    return s_passwordWarned;
}

void ParamReset() {
    s_parsed = 0;
    std::memset(s_flags, 0, sizeof s_flags);
    explicit_bzero(s_strings, sizeof s_strings);
    std::memset(s_values, 0, sizeof s_values);
    s_passwordWarned = false;
}
