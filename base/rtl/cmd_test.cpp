/*
 * Parses literal command lines and temporary response files against one table and checks the
 * values, the error codes in order and the messages. The fixture makes a parser for each test and
 * passes itself as the parse parameter, so OnError can collect what is reported. Values and errors
 * both pile up across parses in a test; where that would blur a result, the test makes a new
 * parser or clears m_errors. The last two tests use parsers of their own, for the process's real
 * command line and for bad tables.
 */
#include "base/rtl/cmd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/str.h"
#include "testing/testing.h"

namespace {

enum {
    // The ids run from 0 to 13, then jump to 1000. Fifteen definitions give a map of 30 slots, so
    // ID_FAR is out of its reach.
    ID_FLAG, ID_ON, ID_PORT, ID_SPEED, ID_OFFSET, ID_NAME, ID_AB, ID_AC, ID_LOD, ID_LODFULL,
    ID_EXACT, ID_FIRST, ID_SECOND, ID_THIRD, ID_FAR = 1000,
};

// Some names overlap: "lod" starts "lodfull", and "ab" and "ac" share a letter. The optional
// positional stands before the required ones, so table order and fill order differ.
const CmdArgDef kDefs[] = {
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"flag", ID_FLAG},
    {CMD_ARG_NAMED | CMD_ARG_BOOL | CMD_ARG_DEFAULT_TRUE, u"on", ID_ON},
    {CMD_ARG_NAMED | CMD_ARG_UNSIGNED, u"port", ID_PORT},
    {CMD_ARG_NAMED | CMD_ARG_FLOAT, u"speed", ID_SPEED},
    {CMD_ARG_NAMED | CMD_ARG_INT, u"offset", ID_OFFSET},
    {CMD_ARG_NAMED | CMD_ARG_STRING, u"name", ID_NAME},
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"ab", ID_AB},
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"ac", ID_AC},
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"lod", ID_LOD},
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"lodfull", ID_LODFULL},
    {CMD_ARG_NAMED | CMD_ARG_BOOL | CMD_ARG_CASE_SENSITIVE, u"Exact", ID_EXACT},
    {CMD_ARG_OPTIONAL | CMD_ARG_STRING, nullptr, ID_THIRD},
    {CMD_ARG_REQUIRED | CMD_ARG_STRING, nullptr, ID_FIRST},
    {CMD_ARG_REQUIRED | CMD_ARG_INT, nullptr, ID_SECOND},
    {CMD_ARG_NAMED | CMD_ARG_BOOL, u"far", ID_FAR},
};

// Holds its own copy of the message, because the parser's buffer is gone once the error procedure
// returns.
struct Error {
    unsigned code;
    std::u16string message;
};

// Narrow text for the messages of failed checks.
std::string A(const std::u16string& s) {
    char buf[4096];
    OsStrToAnsi(buf, s.c_str(), sizeof buf);
    return buf;
}

// Holds the parser under test and the errors of all its parses so far.
class RtlCmd : public testing::Test {
protected:
    void SetUp() override { m_parser = CmdParserCreate(kDefs, sizeof kDefs / sizeof kDefs[0]); }
    // Response files are read on the I/O threads; the next test starts
    // without them.
    void TearDown() override {
        HandleClose(m_parser);
        ExeIoShutdown();
    }

    bool Parse(const char16_t* line, CmdExtraArgProc extra = nullptr) {
        // Passing this as the parameter is what lets the static OnError find its fixture.
        return CmdParserParse(m_parser, extra, &RtlCmd::OnError, line, this);
    }
    static void OnError(const char16_t* message, unsigned code, const char16_t*, const char16_t*,
                        void* param) {
        static_cast<RtlCmd*>(param)->m_errors.push_back({code, message});
    }
    uintptr_t Value(uint32_t id) { return CmdParserGetValue(m_parser, id); }
    // Returns a copy, which stays valid when a later parse replaces the parser's string.
    std::u16string Str(uint32_t id) { return CmdParserGetArg(m_parser, id)->value.str; }
    std::vector<unsigned> Codes() {
        std::vector<unsigned> codes;
        for (const Error& e : m_errors)
            codes.push_back(e.code);
        return codes;
    }

    HCmdParser m_parser = nullptr;
    std::vector<Error> m_errors;
};

}  // namespace

TEST_F(RtlCmd, InitialValues) {
    EXPECT_EQ(Value(ID_FLAG), 0u);
    EXPECT_EQ(Value(ID_ON), 1u);
    EXPECT_EQ(Value(ID_PORT), 0u);
    EXPECT_EQ(Str(ID_NAME), u"");
    EXPECT_EQ(Str(ID_FIRST), u"");
    // 77 is past the map's 30 slots, so the search runs, finds nothing and the assertion on arg
    // fires.
    EXPECT_ASSERT(CmdParserGetValue(m_parser, 77), "arg");
    // Ids beyond the map are found by searching.
    EXPECT_TRUE(Parse(u"-far a 1"));
    EXPECT_EQ(Value(ID_FAR), 1u);
}

TEST_F(RtlCmd, BooleansTakeTheirOppositeOrAnExplicitSign) {
    struct Case { const char16_t* line; uintptr_t flag; uintptr_t on; };
    const Case cases[] = {
        {u"-flag -on", 1, 0},
        {u"-flag+ -on+", 1, 1},
        {u"/FLAG- /ON-", 0, 0},
        {u"-flag=+ -on:", 1, 0},
        {u"-on-flag", 1, 0},  // '-' after a boolean is its value, then the next name
    };
    for (const Case& c : cases) {
        // Values outlast a parse, so without a new parser a flag set by one case would still be
        // set in the next.
        HandleClose(m_parser);
        m_parser = CmdParserCreate(kDefs, sizeof kDefs / sizeof kDefs[0]);
        // The added "a 1" fills the two required positionals; without them every case would fail
        // with too few arguments.
        EXPECT_TRUE(Parse((std::u16string(c.line) + u" a 1").c_str())) << A(c.line);
        EXPECT_EQ(Value(ID_FLAG), c.flag) << A(c.line);
        EXPECT_EQ(Value(ID_ON), c.on) << A(c.line);
    }
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(RtlCmd, EveryPortForm) {
    for (const char16_t* line : {u"-port 80", u"-port=80", u"-port:80", u"-port80", u"/Port 80",
                                 u"-port 0x50", u"-port 0120"}) {
        HandleClose(m_parser);
        m_parser = CmdParserCreate(kDefs, sizeof kDefs / sizeof kDefs[0]);
        EXPECT_TRUE(Parse((std::u16string(line) + u" a 1").c_str())) << A(line);
        // The last two forms are 80 as well: 0x50 is 5 * 16, and octal 0120 is 64 + 16.
        EXPECT_EQ(Value(ID_PORT), 80u) << A(line);
    }
    // The value may come from the next token even across spaces and quotes.
    EXPECT_TRUE(Parse(u"-name \"two words\" a 1"));
    EXPECT_EQ(Str(ID_NAME), u"two words");
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(RtlCmd, NamesMatchByLongestFitAndBooleansCombine) {
    // "-abc" sets ab, then reads the remaining "c" as ac, which shares its "a". "-lodfull" goes to
    // the longer name alone, so lod stays 0.
    EXPECT_TRUE(Parse(u"-abc -lodfull a 1"));
    EXPECT_EQ(Value(ID_AB), 1u);
    EXPECT_EQ(Value(ID_AC), 1u);
    EXPECT_EQ(Value(ID_LODFULL), 1u);
    EXPECT_EQ(Value(ID_LOD), 0u);
    EXPECT_TRUE(Parse(u"-lod -Exact a 1"));
    EXPECT_EQ(Value(ID_LOD), 1u);
    EXPECT_EQ(Value(ID_EXACT), 1u);
    EXPECT_TRUE(m_errors.empty());

    // A case-sensitive name does not match another case: the token is
    // reported, then taken as a positional.
    EXPECT_TRUE(Parse(u"-exact 2 x"));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0].code, unsigned(CMD_ERROR_INVALID_ARG));
    EXPECT_EQ(m_errors[0].message, u"Invalid argument: exact");
    // The refused token takes the first required place, which moves "2" to the second and "x" to
    // the optional one.
    EXPECT_EQ(Str(ID_FIRST), u"-exact");
    EXPECT_EQ(Str(ID_THIRD), u"x");
}

TEST_F(RtlCmd, ValuesThatDoNotParseAreReportedAndKept) {
    // Three values are bad: "12abc" keeps 12, "x" is no boolean value, and "7z" keeps 7. "-0x10"
    // is taken as a value despite its dash because offset is waiting for one.
    EXPECT_TRUE(Parse(u"-port 12abc -speed=1.5 -offset -0x10 -name=first -name=second -flag=x a 7z"));
    EXPECT_EQ(Value(ID_PORT), 12u);
    EXPECT_EQ(CmdParserGetArg(m_parser, ID_SPEED)->value.f, 1.5f);
    EXPECT_EQ(CmdParserGetArg(m_parser, ID_OFFSET)->value.i, -16);
    EXPECT_EQ(Str(ID_NAME), u"second");
    EXPECT_EQ(CmdParserGetArg(m_parser, ID_SECOND)->value.i, 7);
    // Each is CMD_ERROR_INVALID_VALUE, in the order of the tokens; none of them stops the parse.
    ASSERT_EQ(Codes(), (std::vector<unsigned>{2, 2, 2}));
    EXPECT_EQ(m_errors[0].message, u"Argument port invalid value: 12abc");
    EXPECT_EQ(m_errors[1].message, u"Argument flag invalid value: x");
    EXPECT_EQ(m_errors[2].message, u"Argument  invalid value: 7z");  // positionals have no name
}

// Takes only tokens that start with "+", so the tests can show both an accepted and a refused
// extra.
static int AcceptExtra(const char16_t* token, void*) {
    return token[0] == u'+';
}

TEST_F(RtlCmd, PositionalsExtrasAndTheirErrors) {
    // Required positionals fill first, whatever the table order.
    EXPECT_TRUE(Parse(u"one 2 three +extra", AcceptExtra));
    EXPECT_EQ(Str(ID_FIRST), u"one");
    EXPECT_EQ(Value(ID_SECOND), 2u);
    EXPECT_EQ(Str(ID_THIRD), u"three");

    // "four 5 six" fills all three positionals. "-zz" then names no option (code 0), finds no
    // place left and is refused by AcceptExtra, which ends the parse (code 4).
    EXPECT_FALSE(Parse(u"four 5 six -flag -zz", AcceptExtra));
    EXPECT_EQ(Codes(), (std::vector<unsigned>{0, 4}));
    EXPECT_EQ(m_errors[1].message, u"Too many arguments: -zz");
    EXPECT_EQ(Value(ID_FLAG), 1u);
}

TEST_F(RtlCmd, TooFewPositionalsFailAfterSettingEverything) {
    // "only" fills the first required place and the second stays empty. The shortage is noticed
    // only at the end, so the port and the first positional are set all the same.
    EXPECT_FALSE(Parse(u"-port=5 only"));
    ASSERT_EQ(Codes(), (std::vector<unsigned>{3}));
    EXPECT_EQ(m_errors[0].message, u"Too few arguments");
    EXPECT_EQ(Value(ID_PORT), 5u);
    EXPECT_EQ(Str(ID_FIRST), u"only");
    // Without an error procedure the result alone tells.
    EXPECT_FALSE(CmdParserParse(m_parser, nullptr, nullptr, u"", nullptr));
}

static void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Writes a byte-order mark, then two bytes per character with the high one zero, so the input must
// be ASCII. The braces build a string of exactly two characters, keeping the zero byte.
static std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii)
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

static std::u16string W(const std::string& s) {
    char16_t buf[1024];
    OsStrToWide(buf, s.c_str(), 1024);
    return buf;
}

TEST_F(RtlCmd, ResponseFilesNestAndShareTheParseState) {
    TestTempDir tmp;
    // Ends with port still waiting, so the "81" after the file on the outer line becomes its
    // value.
    WriteBytes(tmp.File("le.rsp"), Utf16("-flag -port\r\n", false));
    // Gives the first positional, then opens the UTF-8 file from inside this one; that file
    // supplies the name and the second positional.
    WriteBytes(tmp.File("be.rsp"), Utf16("first @" + tmp.File("utf8.rsp"), true));
    WriteBytes(tmp.File("utf8.rsp"), "\xEF\xBB\xBF-name=caf\xC3\xA9 2");
    // The option left waiting at the end of a file takes the next token.
    std::u16string line = u"@" + W(tmp.File("le.rsp")) + u" 81 @" + W(tmp.File("be.rsp"));
    EXPECT_TRUE(Parse(line.c_str()));
    EXPECT_TRUE(m_errors.empty());
    // The two UTF-8 bytes C3 A9 have become the single unit 00E9.
    EXPECT_EQ(Str(ID_NAME), u"caf\u00e9");
    EXPECT_EQ(Value(ID_FLAG), 1u);
    EXPECT_EQ(Value(ID_PORT), 81u);
    EXPECT_EQ(Str(ID_FIRST), u"first");
    EXPECT_EQ(Value(ID_SECOND), 2u);

    // A waiting option takes even a token that names a file.
    EXPECT_TRUE(Parse(u"-name @file a 1"));
    // The waiting option is served before "@" is looked at, so no file is opened.
    EXPECT_EQ(Str(ID_NAME), u"@file");
}

TEST_F(RtlCmd, BadResponseFilesStopTheParse) {
    TestTempDir tmp;
    std::u16string missing = W(tmp.File("missing.rsp"));
    EXPECT_FALSE(Parse((u"@" + missing + u" -flag a 1").c_str()));
    ASSERT_EQ(Codes(), (std::vector<unsigned>{1}));
    EXPECT_EQ(m_errors[0].message, u"Invalid file: " + missing);
    EXPECT_EQ(Value(ID_FLAG), 0u);  // nothing after the bad file is parsed

    // Files that name each other: an error at the depth limit, not a crash.
    WriteBytes(tmp.File("a.rsp"), "@" + tmp.File("b.rsp"));
    WriteBytes(tmp.File("b.rsp"), "@" + tmp.File("a.rsp"));
    m_errors.clear();
    EXPECT_FALSE(Parse((u"@" + W(tmp.File("a.rsp"))).c_str()));
    // Only the innermost refusal is reported; the files around it just pass the failure up, so
    // there is one error and not one per level.
    ASSERT_EQ(Codes(), (std::vector<unsigned>{1}));

    // Files that each name the next many times: the file count stops the
    // work from multiplying long before the depth limit would.
    std::string wide, wider;
    // Read in full this would be 1 + 10 + 100 = 111 files, only three deep. Each mid.rsp costs 11
    // with its leaves, so five of them and top.rsp make 56; the sixth and seven of its leaves
    // reach 64, and the next leaf is refused.
    for (int i = 0; i < 10; ++i) {
        wide += "@" + tmp.File("mid.rsp") + " ";
        wider += "@" + tmp.File("leaf.rsp") + " ";
    }
    WriteBytes(tmp.File("top.rsp"), wide);
    WriteBytes(tmp.File("mid.rsp"), wider);
    WriteBytes(tmp.File("leaf.rsp"), "-flag");
    m_errors.clear();
    EXPECT_FALSE(Parse((u"@" + W(tmp.File("top.rsp"))).c_str()));
    EXPECT_EQ(Codes(), (std::vector<unsigned>{1}));
    // The leaves read before the limit have set the flag, and a failed parse does not undo it.
    EXPECT_EQ(Value(ID_FLAG), 1u);

    // Too large, or not a regular file.
    WriteBytes(tmp.File("big.rsp"), std::string(CMD_MAX_RESPONSE_BYTES + 1, ' '));
    // The file is one byte over the limit, and its spaces alone would parse without an error, so
    // the failure comes from its size.
    m_errors.clear();
    EXPECT_FALSE(Parse((u"@" + W(tmp.File("big.rsp"))).c_str()));
    EXPECT_FALSE(Parse((u"@" + W(tmp.Path())).c_str()));
    // A name that reads as an archive pseudo path is no file either.
    EXPECT_FALSE(Parse(u"@\x0100\x0100"));
    // One error for each of the three: the large file, the directory and the pseudo path.
    EXPECT_EQ(Codes(), (std::vector<unsigned>{1, 1, 1}));
}

// Takes every token it is offered and keeps a copy in order.
static int CollectExtra(const char16_t* token, void* param) {
    static_cast<std::vector<std::u16string>*>(param)->push_back(token);
    return 1;
}

// The process's own arguments as the kernel holds them, program first.
static std::vector<std::u16string> RtlCmdOwnArguments() {
    std::vector<std::u16string> args;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f)
        return args;
    std::string all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        all.append(buffer, n);
    std::fclose(f);
    // The arguments lie one after another, each ended by a zero byte. c_str() + at reads up to the
    // next zero, and the step of size + 1 passes it; an empty argument still moves on by one.
    for (size_t at = 0; at < all.size();) {
        const std::string arg = all.c_str() + at;
        // UTF-16 never needs more units than UTF-8 has bytes, so the byte count plus one for the
        // terminator is enough.
        std::u16string wide(arg.size() + 1, u'\0');
        wide.resize(StrFromUtf8(wide.data(), arg.c_str(), wide.size()));
        args.push_back(wide);
        at += arg.size() + 1;
    }
    return args;
}

TEST(RtlCmdLine, OwnCommandLineSkipsTheProgramName) {
    const std::vector<std::u16string> args = RtlCmdOwnArguments();
    ASSERT_FALSE(args.empty());
    ASSERT_NE(std::u16string(OsGetCommandLine()).find(args[0]), std::u16string::npos);
    // A null table is allowed when the count is 0. With no definitions, no token can match an
    // option or fill a positional.
    HCmdParser parser = CmdParserCreate(nullptr, 0);
    std::vector<std::u16string> extras;
    // The null command line selects the process's own. A token such as "--x" fails as an option,
    // unreported since no error procedure is given, and then reaches CollectExtra whole.
    EXPECT_TRUE(CmdParserParse(parser, CollectExtra, nullptr, nullptr, &extras));
    // The parser starts after the program: the arguments the test was given
    // (whatever they hold, the program's own name too) are the extras.
    EXPECT_EQ(extras, std::vector<std::u16string>(args.begin() + 1, args.end()));
    HandleClose(parser);
}

TEST(RtlCmdLine, TableMisuseAsserts) {
    // A positional must not have a name, since nothing would ever match it.
    const CmdArgDef namedPositional[] = {{CMD_ARG_REQUIRED, u"x", 0}};
    EXPECT_ASSERT(CmdParserCreate(namedPositional, 1), "flagged || !def[loop].name");
    // Type 7 is past the last known type, 4. The check runs before the parser is created, so the
    // assertion leaves nothing half built.
    const CmdArgDef badType[] = {{CMD_ARG_NAMED | (7 << CMD_ARG_TYPE_SHIFT), u"x", 0}};
    EXPECT_ASSERT(CmdParserCreate(badType, 1), "No valid case for switch variable 'argType'");
}
