/*
 * Feeds command-line text to ParamParseText and reads the outcome back by id through the getters.
 * The three arrays and the mark that a parse has run are shared by the whole process, so the
 * fixture resets them around each test, and a test that parses several lines must reset between
 * them. Besides the mapping of options to ids, the tests cover what the parser reports on standard
 * error, the cut of long strings, the range checks on ids, and the password's warning and wipe.
 * Response files are written to a temporary directory and named in the text with "@".
 */
#include "qv/param/param.h"

#include <string>
#include <sys/stat.h>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

// Only the expectation that fits the kind of id is compared. A row with a string id needs a
// non-null str, because the check builds a std::u16string from it; the other rows leave it null.
struct OptionCase {
    const char16_t* args;
    uint32_t id;
    uint32_t flag;        // expected flag value (flags)
    const char16_t* str;  // expected string (strings)
    uint32_t value;       // expected value (values)
};

class ParParam : public ::testing::Test {
protected:
    // Clears the parsed mark as well as the arrays. Without that, the first parse of a test would
    // return at once and leave the previous test's values in place.
    void SetUp() override { ParamReset(); }
    void TearDown() override { ParamReset(); }
};

// Returns a copy, so EXPECT_EQ compares characters and not pointers into the parameter array.
std::u16string Str(uint32_t id) {
    return ParamGetString(id);
}

}  // namespace

// Each row is parsed alone, then every id of all three arrays is checked. The rows also vary the
// syntax: "/fqdn" uses a slash, "-password=x" an equals sign and "-NOUI" capitals.
TEST_F(ParParam, EveryOptionReachesItsId) {
    const OptionCase cases[] = {
        {u"-authsrv 127.0.0.9", PARAM_STRING_AUTHSRV, 0, u"127.0.0.9", 0},
        {u"-bmp", PARAM_FLAG_BMP, 1, nullptr, 0},
        {u"-character Hero", PARAM_STRING_CHARACTER, 0, u"Hero", 0},
        {u"-diag", PARAM_FLAG_DIAG, 1, nullptr, 0},
        {u"-dsound", PARAM_FLAG_DSOUND, 1, nullptr, 0},
        {u"-email a@b.example", PARAM_STRING_EMAIL, 0, u"a@b.example", 0},
        {u"-exit", PARAM_FLAG_EXIT, 1, nullptr, 0},
        {u"-fps 45", PARAM_VALUE_FPS, 0, nullptr, 45},
        {u"/fqdn", PARAM_FLAG_FQDN, 1, nullptr, 0},
        {u"-lodfull", PARAM_FLAG_LODFULL, 1, nullptr, 0},
        {u"-image", PARAM_FLAG_IMAGE, 1, nullptr, 0},
        {u"-mce", PARAM_FLAG_MCE, 1, nullptr, 0},
        {u"-mute", PARAM_FLAG_MUTE, 1, nullptr, 0},
        {u"-oldfov", PARAM_FLAG_OLDFOV, 1, nullptr, 0},
        {u"-password=x", PARAM_STRING_PASSWORD, 0, u"x", 0},
        {u"-perf", PARAM_FLAG_PERF, 1, nullptr, 0},
        {u"-portal tok", PARAM_STRING_PORTAL, 0, u"tok", 0},
        {u"-repair", PARAM_FLAG_REPAIR, 1, nullptr, 0},
        {u"-resetmap", PARAM_FLAG_RESETMAP, 1, nullptr, 0},
        {u"-nofqdn", PARAM_FLAG_NOFQDN, 1, nullptr, 0},
        {u"-noshaders", PARAM_FLAG_NOSHADERS, 1, nullptr, 0},
        {u"-nosound", PARAM_FLAG_NOSOUND, 1, nullptr, 0},
        {u"-NOUI", PARAM_FLAG_NOUI, 1, nullptr, 0},
        {u"-sndasio", PARAM_FLAG_SNDASIO, 1, nullptr, 0},
        {u"-sndfastbuf", PARAM_FLAG_SNDFASTBUF, 1, nullptr, 0},
        {u"-sndwinmm", PARAM_FLAG_SNDWINMM, 1, nullptr, 0},
        {u"-uninstall", PARAM_FLAG_UNINSTALL, 1, nullptr, 0},
        {u"-update", PARAM_FLAG_UPDATE, 1, nullptr, 0},
        {u"-windowed", PARAM_FLAG_WINDOWED, 1, nullptr, 0},
        {u"-prefresetlocal", PARAM_FLAG_PREFRESETLOCAL, 1, nullptr, 0},
        {u"-install", PARAM_FLAG_INSTALL, 1, nullptr, 0},
        {u"-headless", PARAM_FLAG_HEADLESS, 1, nullptr, 0},
        // Accepted and kept, though nothing reads them.
        {u"-dx8", PARAM_FLAG_DX8, 1, nullptr, 0},
        {u"-map Ascalo", PARAM_STRING_MAP, 0, u"Ascalo", 0},
        {u"-newauth", PARAM_FLAG_NEWAUTH, 1, nullptr, 0},
        {u"-oldauth", PARAM_FLAG_OLDAUTH, 1, nullptr, 0},
        {u"-port 7000", PARAM_VALUE_PORT, 0, nullptr, 7000},
        {u"-portaldll lib.so", PARAM_STRING_PORTALDLL, 0, u"lib.so", 0},
    };
    // An option added to the table without a row here stops the build. Only the number of rows is
    // checked, so a row given twice in place of another would still compile.
    static_assert(sizeof cases / sizeof cases[0] == PARAM_OPTIONS);
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(std::string(c.args, c.args + std::char_traits<char16_t>::length(c.args)));
        // SetUp covers only the first row. Without this reset the parse of "-bmp" would do
        // nothing, as "-authsrv" has already set the parsed mark.
        ParamReset();
        ParamParseText(c.args);
        // The option set its own id and nothing else.
        for (uint32_t id = 0; id < PARAM_FLAGS; ++id)
            EXPECT_EQ(ParamGetFlag(id), id == c.id ? c.flag : 0u) << id;
        // Covers ids 39 to 50, including those without an option, such as 46, which must stay
        // empty. The null str of other rows is not touched, since the string is built only when
        // the id matches.
        for (uint32_t id = PARAM_STRING_FIRST; id < PARAM_STRING_FIRST + PARAM_STRINGS; ++id)
            EXPECT_EQ(Str(id), id == c.id ? std::u16string(c.str) : u"") << id;
        for (uint32_t id = PARAM_VALUE_FIRST; id < PARAM_VALUE_FIRST + PARAM_VALUES; ++id)
            EXPECT_EQ(ParamGetValue(id), id == c.id ? c.value : 0u) << id;
    }
}

// The order of the options matters: -windowed follows the bad value and must still take effect,
// while -mute follows the unknown option and must not.
TEST_F(ParParam, UnknownOptionsBadValuesAndLongStrings) {
    const std::u16string longName(400, u'n');
    // A bad value is skipped; an unknown option ends the parse there.
    const std::u16string line = u"-fps=fast -windowed -character " + longName + u" -bogus -mute";
    // ReportParseError writes to standard error and not to the log, so that stream is captured
    // around the parse.
    testing::internal::CaptureStderr();
    ParamParseText(line.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    // Each is named for the user.
    EXPECT_NE(said.find("unknown option -bogus"), std::string::npos) << said;
    EXPECT_NE(said.find("fps invalid value: fast"), std::string::npos) << said;
    // The parser reports the unknown token a second time as one too many; ReportParseError drops
    // that message once it has named the option.
    EXPECT_EQ(said.find("Too many"), std::string::npos) << said;
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_WINDOWED), 1u);
    // A skipped value reads as 0, the same as an option that was not given.
    EXPECT_EQ(ParamGetValue(PARAM_VALUE_FPS), 0u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_MUTE), 0u);
    // The 400 characters are cut to 259, since the 260th place holds the terminator.
    EXPECT_EQ(Str(PARAM_STRING_CHARACTER), std::u16string(PARAM_STRING_CHARS - 1, u'n'));

    // No option fills this id, so the cut is checked here on the path through ParamSetString.
    ParamSetString(PARAM_STRING_PLAYBACK, longName.c_str());
    EXPECT_EQ(Str(PARAM_STRING_PLAYBACK).size(), PARAM_STRING_CHARS - 1);
}

TEST_F(ParParam, ParsedOnceSoSetValuesSurvive) {
    ParamParseText(u"-fqdn");
    ParamSetFlag(PARAM_FLAG_FQDN, 0);
    ParamSetString(PARAM_STRING_AUTHSRV, u"127.0.0.1");
    // Returns before it touches the arrays; otherwise the flag would be 1 again and the address
    // would end in 2.
    ParamParseText(u"-fqdn -authsrv 127.0.0.2");
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_FQDN), 0u);
    EXPECT_EQ(Str(PARAM_STRING_AUTHSRV), u"127.0.0.1");
}

// The ids lie just outside their ranges or a little beyond. Those below are caught by the same
// single comparison, because the subtraction is unsigned: 38 - 39 wraps to 4294967295, which is
// not below 12.
TEST_F(ParParam, BadIdsAssert) {
    EXPECT_ASSERT(ParamGetFlag(39), "flag - PARAM_FLAG_FIRST < (sizeof(s_flags) / sizeof((s_flags)[0]))");
    EXPECT_ASSERT(ParamSetFlag(55, 1), "flag - PARAM_FLAG_FIRST < (sizeof(s_flags) / sizeof((s_flags)[0]))");
    EXPECT_ASSERT(ParamGetString(38),
                  "string - PARAM_STRING_FIRST < (sizeof(s_strings) / sizeof((s_strings)[0]))");
    EXPECT_ASSERT(ParamSetString(51, u"x"),
                  "string - PARAM_STRING_FIRST < (sizeof(s_strings) / sizeof((s_strings)[0]))");
    EXPECT_ASSERT(ParamGetValue(50),
                  "value - PARAM_VALUE_FIRST < (sizeof(s_values) / sizeof((s_values)[0]))");
    EXPECT_ASSERT(ParamGetValue(55),
                  "value - PARAM_VALUE_FIRST < (sizeof(s_values) / sizeof((s_values)[0]))");
}

TEST_F(ParParam, PasswordOnTheCommandLineIsWarnedAboutAndWiped) {
    // Opened before the parse, since the warning is logged during it.
    LogQueueNode* log = LogQueueOpen(0);
    ParamParseText(u"-email a@b.example -password s3cret-pw");
    EXPECT_EQ(Str(PARAM_STRING_PASSWORD), u"s3cret-pw");
    EXPECT_TRUE(ParamPasswordWarned());
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"response file"));

    ParamWipeString(PARAM_STRING_PASSWORD);
    const char16_t* text = ParamGetString(PARAM_STRING_PASSWORD);
    // Reads all 260 places by index. A comparison through Str would stop at the first zero and
    // miss characters left behind it.
    for (unsigned i = 0; i < PARAM_STRING_CHARS; ++i)
        ASSERT_EQ(text[i], 0) << i;
    EXPECT_EQ(Str(PARAM_STRING_EMAIL), u"a@b.example");
    LogQueueClose(log);
}

// The warning depends on finding the stored password in the text that was parsed. Here that text
// holds only the file's path, so nothing matches.
TEST_F(ParParam, PasswordFromAPrivateResponseFileIsNotWarnedAbout) {
    TestTempDir dir;
    const std::string file = dir.File("login.rsp");
    // The quotes keep the space inside one value, and the line break separates the two options.
    TestWriteFile(file, "-email a@b.example\n-password \"two words\"\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::u16string line = u"-windowed @" + TestWide(file);
    ParamParseText(line.c_str());
    EXPECT_EQ(Str(PARAM_STRING_PASSWORD), u"two words");
    EXPECT_EQ(Str(PARAM_STRING_EMAIL), u"a@b.example");
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_WINDOWED), 1u);
    EXPECT_FALSE(ParamPasswordWarned());
}

TEST_F(ParParam, NestedResponseFilesAndTheirCut) {
    TestTempDir dir;
    // A file that names itself ends the parse without recursing for ever;
    // what came before it stays.
    const std::string loop = dir.File("loop.rsp");
    TestWriteFile(loop, "-mute @" + loop + "\n");
    const std::string outer = dir.File("outer.rsp");
    TestWriteFile(outer, "-fps 30 @" + loop + "\n");
    const std::u16string line = u"@" + TestWide(outer);
    // The outer file sets fps to 30 and then names the looping file, which sets mute before it
    // names itself, so both settings are expected to remain.
    ParamParseText(line.c_str());
    EXPECT_EQ(ParamGetValue(PARAM_VALUE_FPS), 30u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_MUTE), 1u);
}
