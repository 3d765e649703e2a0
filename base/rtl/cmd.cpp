/*
 * Turns a table of argument definitions into a parser object and fills its values from command
 * lines. ParseText splits the text into tokens and hands each to the first taker: an option
 * waiting for its value, ParseOption, ParseResponseFile, the next positional, then the caller's
 * extra-argument procedure. ParseResponseFile calls ParseText again with the same ParseCtx, so
 * nested files continue the parse where the token stood. Values live in the parser and outlast a
 * parse; the ParseCtx is made anew for each one.
 */
#include "base/rtl/cmd.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/str.h"

namespace {

constexpr uint32_t CMD_HANDLE_KEY = HANDLE_KEY(0, 'c', 'm', 'd');
constexpr unsigned NONE = ~0u;
constexpr unsigned TOKEN_RESERVE = 260;

// Tokens split at these; double quotes group a token with spaces.
const char16_t kTokenSeparators[] = u" \"\t\r\n\x1A";
// Option tokens split further at these.
const char16_t kOptionSeparators[] = u" \"\t\r\n\x1A-/=:+";

class CCmdParser : public CHandleObject {
public:
    // Only strCopy is freed, not value.str, since an unset string's value points at a literal.
    ~CCmdParser() override {
        for (CmdArg& arg : m_args)
            MemFree(arg.strCopy);
    }

    CArray<CmdArg> m_args;
    CArray<unsigned> m_idMap;       // id -> index in m_args, NONE for no such id
    CArray<unsigned> m_positional;  // indexes: required ones, then optional ones
    unsigned m_required = 0;
};

// The state of one parse, shared by the command line and the response files it opens. The limits
// and the waiting option therefore hold across file boundaries.
struct ParseCtx {
    CCmdParser* parser;
    CmdExtraArgProc extraArgProc;
    CmdErrorProc errorProc;
    void* param;
    unsigned waiting = NONE;  // index of an option waiting for its value
    unsigned positionals = 0;  // positional tokens taken
    unsigned depth = 0;        // response files open now
    unsigned files = 0;        // response files read in this parse
};

CCmdParser* GetParser(HCmdParser parser) {
    auto* ptr = static_cast<CCmdParser*>(HandleGetObject(parser, CMD_HANDLE_KEY));
    ASSERT(ptr);
    return ptr;
}

uint32_t ArgType(uint32_t flags) {
    return (flags & CMD_ARG_TYPE_MASK) >> CMD_ARG_TYPE_SHIFT;
}

bool DefaultTrue(const CmdArg& arg) {
    return arg.flags & CMD_ARG_DEFAULT_TRUE;
}

void Report(ParseCtx* ctx, unsigned code, const char16_t* format, const char16_t* text1 = nullptr,
            const char16_t* text2 = nullptr) {
    if (!ctx->errorProc)
        return;
    // 256 units cover the format's own words, and the inserted texts are added at full length. The
    // buffer goes away on return, so an error procedure must copy any message it keeps.
    size_t chars = 256 + (text1 ? StrLen(text1) : 0) + (text2 ? StrLen(text2) : 0);
    CArray<char16_t> message;
    message.SetCount(unsigned(chars));
    StrPrintf(message.Ptr(), chars, format, text1, text2);
    ctx->errorProc(message.Ptr(), code, text1, text2, ctx->param);
}

void SetBool(CmdArg* arg, bool value) {
    // Writes the whole word, so CmdParserGetValue gives exactly 0 or 1.
    arg->value.word = value;
}

// Parses text as the argument's value. A value that does not parse is
// reported; what could be read of it is kept.
void SetValue(ParseCtx* ctx, CmdArg* arg, const char16_t* text) {
    const char16_t* end = text;
    bool ok = true;
    uint32_t argType = ArgType(arg->flags);
    switch (argType) {
        // An empty text, as in "-on:", counts as the option given alone and flips the default.
        // Otherwise only a single "+" or "-" is a value; anything else leaves the boolean as it
        // was.
        case 0:
            if (!*text)
                SetBool(arg, !DefaultTrue(*arg));
            else if (text[0] == u'+' && !text[1])
                SetBool(arg, true);
            else if (text[0] == u'-' && !text[1])
                SetBool(arg, false);
            else
                ok = false;
            break;
        case 1:
            // The float and integers fill just 32 bits of the union. Clearing the word first keeps
            // old upper bits out of CmdParserGetValue where uintptr_t is wider.
            arg->value.word = 0;
            arg->value.f = StrToFloat(text, &end);
            ok = !*end;
            break;
        case 2:
            arg->value.word = 0;
            arg->value.i = StrToInt(text, &end, 0);
            // The whole text must be used up: "12abc" stores 12, stops at "a" and is reported.
            ok = !*end;
            break;
        case 4:
            arg->value.word = 0;
            arg->value.u = StrToUnsigned(text, &end, 0);
            ok = !*end;
            break;
        case 3: {
            // Copied before the old string is freed, so the text may even lie in that old copy.
            char16_t* copy = StrDupW(text);
            MemFree(arg->strCopy);
            arg->strCopy = copy;
            arg->value.str = copy;
            break;
        }
        default:
            ASSERT_SWITCH(argType);
    }
    if (!ok)
        Report(ctx, CMD_ERROR_INVALID_VALUE, u"Argument %s invalid value: %s",
               arg->name ? arg->name : u"", text);
}

bool NameMatches(const CmdArg& arg, const char16_t* name, const char16_t* text, size_t count) {
    return (arg.flags & CMD_ARG_CASE_SENSITIVE) ? !StrCmp(name, text, count)
                                                : !StrCmpI(name, text, count);
}

// Finds the named option whose name (or, continuing after `previous`, the
// part of its name after what it shares with `previous`) starts the text
// at *cursor, preferring the longest; moves the cursor past it. NONE when
// nothing fits.
unsigned MatchName(const CCmdParser* parser, const char16_t** cursor, unsigned previous) {
    const char16_t* text = *cursor;
    size_t textLen = StrLen(text);
    const CmdArg* prev = previous == NONE ? nullptr : &parser->m_args[previous];
    // k is how many leading characters the name must share with the previous one; it falls from
    // the full length to 0. For "abc" with options "ab" and "ac", "ab" fits first and leaves "c".
    // No name extends "ab" by "c" at k = 2, but at k = 1 "ac" shares "a" and its rest is "c". At k
    // = 0 the text must start with a whole name, as in "-flagon".
    for (size_t k = prev ? prev->nameLen : 0;; --k) {
        unsigned best = NONE;
        size_t bestLen = 0;
        for (unsigned i = 0; i < parser->m_args.Count(); ++i) {
            const CmdArg& arg = parser->m_args[i];
            if ((arg.flags & CMD_ARG_KIND_MASK) != CMD_ARG_NAMED || arg.nameLen <= k)
                continue;
            size_t rest = arg.nameLen - k;
            // An equal length is let through, so of two equal fits the later definition wins,
            // unless the fit uses the whole text, where the scan stops at the first.
            if (rest < bestLen || rest > textLen)
                continue;
            if (k && !NameMatches(arg, arg.name, prev->name, k))
                continue;
            if (!NameMatches(arg, arg.name + k, text, rest))
                continue;
            best = i;
            bestLen = rest;
            if (rest == textLen)
                break;  // the whole text: nothing can fit better
        }
        if (best != NONE) {
            *cursor = text + bestLen;
            return best;
        }
        // k is unsigned, so the loop must end here before --k would wrap.
        if (!k)
            return NONE;
    }
}

// One option token without its leading '-' or '/'. False when a piece of
// it names no option; what was set before that stays set.
bool ParseOption(ParseCtx* ctx, const char16_t* option) {
    CCmdParser* parser = ctx->parser;
    CArray<char16_t> piece;
    piece.Reserve(TOKEN_RESERVE);
    const char16_t* cursor = option;
    for (;;) {
        piece.Clear();
        // Leaves the cursor on the separator that ended the piece, which the tests below read to
        // tell "=", ":", "+" and "-" apart.
        if (!StrTokenizeArray(&cursor, &piece, kOptionSeparators))
            return true;
        if (!piece[0])
            continue;
        const char16_t* at = piece.Ptr();
        unsigned match = MatchName(parser, &at, NONE);
        if (match == NONE) {
            Report(ctx, CMD_ERROR_INVALID_ARG, u"Invalid argument: %s", at);
            return false;
        }
        // Booleans run together: each one set, the rest matched anew.
        while (ArgType(parser->m_args[match].flags) == 0 && *at) {
            SetBool(&parser->m_args[match], !DefaultTrue(parser->m_args[match]));
            // A typed option may close such a run: "-flagport80" sets flag, then matches port with
            // "80" left as its value.
            unsigned next = MatchName(parser, &at, match);
            if (next == NONE) {
                Report(ctx, CMD_ERROR_INVALID_ARG, u"Invalid argument: %s", at);
                return false;
            }
            match = next;
        }
        CmdArg* arg = &parser->m_args[match];
        // The value is the rest of the token, separators included, so "-name=a-b" stores "a-b".
        // Nothing can follow it in this token.
        if (*cursor == u'=' || *cursor == u':') {
            SetValue(ctx, arg, cursor + 1);
            return true;
        }
        // Text left in the piece is the value, as in "-port80". With none left, ParseText gives
        // the option the next token it reads.
        if (ArgType(arg->flags) != 0) {
            if (*at)
                SetValue(ctx, arg, at);
            else
                ctx->waiting = match;
        } else if (*cursor == u'+' || *cursor == u'-') {
            SetBool(arg, *cursor == u'+');
            // Steps over the sign so it is not read again: "-on-flag" clears on, then goes on with
            // "flag".
            ++cursor;
        } else {
            SetBool(arg, !DefaultTrue(*arg));
        }
    }
}

// Declared early because ParseText and ParseResponseFile call each other.
bool ParseText(ParseCtx* ctx, const char16_t* text);

// A response file is a disk file: a name that reads as an archive pseudo
// path is refused like a missing file, never looked for in an archive.
HFile OpenResponseFile(const char16_t* path) {
    if (ExtractArchiveFileId(path, nullptr))
        return nullptr;
    HFile file = FileOpen(path, FILE_OPEN_READ, nullptr);
    if (file && FileGetSize(file) > CMD_MAX_RESPONSE_BYTES) {
        HandleClose(file);
        return nullptr;
    }
    return file;
}

bool ParseResponseFile(ParseCtx* ctx, const char16_t* path) {
    HFile file = nullptr;
    // The limits come before the open, so a refused file is never touched. depth falls again when
    // a file ends, while files only grows; that bounds files naming many others side by side as
    // well as chains.
    if (ctx->depth >= CMD_MAX_RESPONSE_DEPTH || ctx->files >= CMD_MAX_RESPONSE_FILES ||
        !(file = OpenResponseFile(path))) {
        Report(ctx, CMD_ERROR_INVALID_FILE, u"Invalid file: %s", path);
        return false;
    }
    ++ctx->files;
    ++ctx->depth;
    uint32_t bytes;
    const char16_t* text = FileLockText(file, &bytes);
    bool ok = ParseText(ctx, text + 1);  // after the byte-order mark
    // The text must not be used after this. Values taken from it survive because SetValue copies
    // strings.
    FileUnlock(file, text);
    HandleClose(file);
    --ctx->depth;
    return ok;
}

bool ParseText(ParseCtx* ctx, const char16_t* text) {
    CCmdParser* parser = ctx->parser;
    CArray<char16_t> token;
    token.Reserve(TOKEN_RESERVE);
    const char16_t* cursor = text;
    for (;;) {
        token.Clear();
        if (!StrTokenizeArray(&cursor, &token, kTokenSeparators))
            return true;
        const char16_t* t = token.Ptr();
        // Tested before anything else, so a value may start with "-" or "@": "-offset -0x10" gives
        // -16. The wait is cleared even if the value turns out not to parse.
        if (ctx->waiting != NONE) {
            unsigned waiting = ctx->waiting;
            ctx->waiting = NONE;
            SetValue(ctx, &parser->m_args[waiting], t);
            continue;
        }
        // An option that fails has been reported by now, but its token is not dropped: it falls
        // through and may still become a positional or an extra.
        if ((t[0] == u'-' || t[0] == u'/') && ParseOption(ctx, t + 1))
            continue;
        if (t[0] == u'@') {
            if (!ParseResponseFile(ctx, t + 1))
                return false;
            continue;
        }
        if (ctx->positionals < parser->m_positional.Count()) {
            // The position advances even when the value does not parse, so a bad number still uses
            // up its place.
            SetValue(ctx, &parser->m_args[parser->m_positional[ctx->positionals++]], t);
            continue;
        }
        if (ctx->extraArgProc && ctx->extraArgProc(t, ctx->param))
            continue;
        Report(ctx, CMD_ERROR_TOO_MANY, u"Too many arguments: %s", t);
        return false;
    }
}

// Past the program's name (quoted or not) and the spaces after it.
const char16_t* SkipProgramName(const char16_t* line) {
    if (*line == u'"') {
        ++line;
        while (*line && *line != u'"')
            ++line;
        if (*line)
            ++line;
    }
    // Also skips text glued to a closing quote. Only spaces end the name here.
    while (*line && *line != u' ')
        ++line;
    while (*line == u' ')
        ++line;
    return line;
}

}  // namespace

// The definitions are copied but their name pointers are kept as they are, so the name texts must
// outlive the parser. The whole table is checked before anything is allocated.
HCmdParser CmdParserCreate(const CmdArgDef* defs, unsigned count) {
    ASSERT(defs || !count);
    const CmdArgDef* def = defs;
    for (unsigned loop = 0; loop < count; ++loop) {
        bool flagged = (def[loop].flags & CMD_ARG_KIND_MASK) == CMD_ARG_NAMED;
        ASSERT(flagged || !def[loop].name);
        uint32_t argType = ArgType(def[loop].flags);
        if (argType > 4)
            ASSERT_SWITCH(argType);
    }
    auto* parser = new CCmdParser;
    uint32_t maxId = 0;
    for (unsigned loop = 0; loop < count; ++loop) {
        uint32_t argType = ArgType(def[loop].flags);
        CmdArg arg{};
        arg.flags = def[loop].flags;
        arg.name = def[loop].name;
        arg.id = def[loop].id;
        arg.nameLen = arg.name ? unsigned(StrLen(arg.name)) : 0;
        // Booleans start at their default and strings at an empty literal, so value.str is never
        // null; other types start at zero.
        if (argType == 0)
            arg.value.word = (arg.flags & CMD_ARG_DEFAULT_TRUE) ? 1 : 0;
        else if (argType == 3)
            arg.value.str = u"";
        parser->m_args.Add(arg);
        if (arg.id > maxId)
            maxId = arg.id;
    }
    // The map covers ids up to the largest, but at most twice the definition count, so one large
    // id cannot make it huge. Ids 0 to 2 in three definitions give 3 slots; fifteen definitions
    // with an id of 1000 give 30. Comparing before adding 1 keeps the largest possible id from
    // wrapping to 0.
    unsigned mapSize = count ? unsigned(maxId < 2 * count - 1 ? maxId + 1 : 2 * count) : 0;
    parser->m_idMap.SetCount(mapSize);
    for (unsigned& index : parser->m_idMap)
        index = NONE;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = parser->m_args[i].id;
        // The first definition with an id wins, as it does in the search CmdParserGetArg makes for
        // ids past the map.
        if (id < mapSize && parser->m_idMap[id] == NONE)
            parser->m_idMap[id] = i;
    }
    // The first pass takes the required positionals and the second the rest, so m_required is also
    // the length of the required part at the front of m_positional.
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned i = 0; i < count; ++i) {
            uint32_t kind = parser->m_args[i].flags & CMD_ARG_KIND_MASK;
            if (kind == CMD_ARG_NAMED || (kind == CMD_ARG_REQUIRED) != (pass == 0))
                continue;
            parser->m_positional.Add(i);
            if (pass == 0)
                ++parser->m_required;
        }
    }
    return HandleCreate(parser, "HCmdParser", CMD_HANDLE_KEY);
}

bool CmdParserParse(HCmdParser parser, CmdExtraArgProc extraArgProc, CmdErrorProc errorProc,
                    const char16_t* cmdLine, void* param) {
    // Positionals are counted from the first again, but values set by an earlier parse stay until
    // they are set anew.
    ParseCtx ctx{GetParser(parser), extraArgProc, errorProc, param};
    if (!cmdLine)
        cmdLine = SkipProgramName(OsGetCommandLine());
    if (!ParseText(&ctx, cmdLine))
        return false;
    // Since required positionals fill first, a count below m_required means one is missing. By now
    // the options and positionals that were given are already set.
    if (ctx.positionals < ctx.parser->m_required) {
        Report(&ctx, CMD_ERROR_TOO_FEW, u"Too few arguments");
        return false;
    }
    return true;
}

const CmdArg* CmdParserGetArg(HCmdParser parser, uint32_t id) {
    const CCmdParser* ptr = GetParser(parser);
    const CmdArg* arg = nullptr;
    // An id inside the map's range is either in the map or unknown, so only larger ids need the
    // search.
    if (id < ptr->m_idMap.Count()) {
        if (ptr->m_idMap[id] != NONE)
            arg = &ptr->m_args[ptr->m_idMap[id]];
    } else {
        for (const CmdArg& a : ptr->m_args)
            if (a.id == id) {
                arg = &a;
                break;
            }
    }
    ASSERT(arg);
    return arg;
}

uintptr_t CmdParserGetValue(HCmdParser parser, uint32_t id) {
    return CmdParserGetArg(parser, id)->value.word;
}
