/*
 * Checks the profile functions end to end through real files: each test writes exact bytes or sets
 * values in memory, then reads them back with the getters and enumerators or compares the saved
 * file. Helpers convert between 8-bit and UTF-16 strings and read or write raw files, so expected
 * texts can spell out the byte-order mark and line ends. The fixture owns one profile handle and a
 * temporary folder, and a test may close that handle and put a new one in its place. Two orders
 * matter throughout: parsing waits for the first read after a load, and a saved file may be
 * inspected only once the background writes have finished.
 */
#include "base/rtl/profile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

// The capacity is counted in char16_t units here but in bytes in ProfileA. The callers pass
// temporary paths and short decimal numbers.
std::u16string ProfileW(const std::string& s) {
    char16_t buf[1024];
    OsStrToWide(buf, s.c_str(), 1024);
    return buf;
}

std::string ProfileA(const std::u16string& s) {
    char buf[4096];
    OsStrToAnsi(buf, s.c_str(), sizeof buf);
    return buf;
}

// Returns void because a fatal assertion returns from the function it stands in. It ends only this
// helper: the calling test runs on with the file unwritten.
void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Saves reach the disk in the background: wait until every file is closed.
std::string ReadBytes(const std::string& path) {
    // A wait that times out marks the test as failed but still reads whatever the file holds by
    // then.
    EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    return TestReadFile(path);
}

// Little-endian UTF-16; the text brings its own byte-order mark.
void WriteProfile(const std::string& path, const std::u16string& text) {
    // Low byte first whatever the host's byte order: U+FEFF becomes FF FE.
    std::string bytes;
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    WriteBytes(path, bytes);
}

std::u16string ReadProfile(const std::string& path) {
    std::string bytes = ReadBytes(path);
    std::u16string text;
    // The casts to uint8_t matter where char is signed: without them a byte such as E9 would widen
    // to a negative number and overwrite the high half.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    return text;
}

// A test that replaces m_prof must leave a handle there, since TearDown closes whatever it holds.
class RtlProfile : public testing::Test {
protected:
    void SetUp() override { m_prof = ProfileCreate(); }
    // Saves and reads start the I/O threads; the next test starts without
    // them.
    void TearDown() override {
        // The order is close, wait, shut down: the I/O is stopped only after the wait for the open
        // file records to reach zero.
        HandleClose(m_prof);
        EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
        ExeIoShutdown();
    }

    // Success here means only that the file was opened and queued. Its text is parsed by the
    // test's first Get, Keys or other read.
    void Load(const std::u16string& text) {
        WriteProfile(m_tmp.File("in.ini"), text);
        ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("in.ini")).c_str()));
    }
    // The default is a text no test file holds, so an absent or empty value cannot be mistaken for
    // a stored one. The result is copied into a string and so outlives later changes to the
    // profile.
    std::u16string Get(const char16_t* section, const char16_t* key, unsigned index = 0) {
        return ProfileGetString(m_prof, section, key, u"<none>", index);
    }
    std::vector<std::u16string> Keys(const char16_t* section) {
        std::vector<std::u16string> names;
        HProfKeyEnum e = ProfKeyEnumCreate(m_prof, section);
        while (const char16_t* name = ProfKeyEnumNext(e))
            names.push_back(name);
        HandleClose(e);
        return names;
    }

    TestTempDir m_tmp;
    HProfile m_prof = nullptr;
};

}  // namespace

TEST_F(RtlProfile, ReadingRules) {
    // In the file itself the third quoted value is "C:\dir\", whose last backslash stands right
    // before the closing quote, and the fourth is "1\n2" with a backslash and an n. The last line
    // ends in blanks without a line break, so the end of the text must finish a value too.
    Load(u"\uFEFFtop=1\r\n"
         u"; a comment\r\n"
         u"[Net] ;trailing comment\r\n"
         u"key = a , b,,c\r\n"
         u"Trail=a,\r\n"
         u"semi=x;y\n"
         u"cut=x ;y\n"
         u"quoted=\" a, b ; c \",\"say \"\"hi\"\"\",\"C:\\dir\\\",\"1\\n2\"\r\n"
         u"novalue\r\n"
         u"[ spaced ]\r\n"
         u"[NET]\r\n"
         u"PORT=6112\r\n"
         u"last=value   ");
    EXPECT_EQ(Get(u"", u"top"), u"1");
    EXPECT_EQ(Get(u"net", u"key", 0), u"a");
    EXPECT_EQ(Get(u"net", u"key", 1), u"b");
    EXPECT_EQ(Get(u"net", u"key", 2), u"<none>");  // empty reads as absent
    EXPECT_EQ(Get(u"net", u"key", 3), u"c");
    EXPECT_EQ(Get(u"net", u"semi"), u"x;y");
    EXPECT_EQ(Get(u"net", u"cut"), u"x");
    EXPECT_EQ(Get(u"net", u"quoted", 0), u" a, b ; c ");
    EXPECT_EQ(Get(u"net", u"quoted", 1), u"say \"hi\"");
    EXPECT_EQ(Get(u"net", u"quoted", 2), u"C:\\dir\\");  // a lone backslash stays
    EXPECT_EQ(Get(u"net", u"quoted", 3), u"1\n2");
    EXPECT_EQ(Get(u"Net", u"port"), u"6112");
    EXPECT_EQ(Get(u"Net", u"last"), u"value");
    // [NET] goes back to the section that [Net] created, so PORT and last follow novalue. Each
    // name keeps the spelling it was created with.
    EXPECT_EQ(Keys(u"NET"), (std::vector<std::u16string>{u"key", u"Trail", u"semi", u"cut", u"quoted",
                                                         u"novalue", u"PORT", u"last"}));
    EXPECT_EQ(Get(u"net", u"novalue"), u"<none>");

    std::vector<std::u16string> sections;
    HProfSectionEnum e = ProfSectionEnumCreate(m_prof);
    while (const char16_t* name = ProfSectionEnumNext(e))
        sections.push_back(name);
    HandleClose(e);
    // The unnamed section comes first because top=1 precedes any header. [NET] adds no entry, and
    // the blanks inside the brackets belong to the name.
    EXPECT_EQ(sections, (std::vector<std::u16string>{u"", u"Net", u" spaced "}));

    // "Trail=a," keeps one value: saving writes it back without the comma.
    ASSERT_TRUE(ProfileSave(m_prof, ProfileW(m_tmp.File("out.ini")).c_str()));
    EXPECT_NE(ReadProfile(m_tmp.File("out.ini")).find(u"\r\nTrail=a\r\n"), std::u16string::npos);
}

TEST_F(RtlProfile, QueuedFilesParseInOrderAndLaterValuesWin) {
    WriteProfile(m_tmp.File("a.ini"), u"\uFEFF[s]\r\nk=1,2,3\r\nonly=a\r\n");
    // 8-bit text is widened; big-endian UTF-16 is swapped.
    WriteBytes(m_tmp.File("b.ini"), "[S]\nK=x,,z\n");
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end. The 22 bytes are 11 units: the mark, "[s]", a line feed, "only=" and U+00E9.
    WriteBytes(m_tmp.File("c.ini"), std::string("\xFE\xFF\0[\0s\0]\0\n\0o\0n\0l\0y\0=\0\xE9", 22));
    ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("a.ini")).c_str()));
    ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("b.ini")).c_str()));
    ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("c.ini")).c_str()));
    // This first read parses all three files. For k, "1,2,3" is overlaid by "x,,z", and the empty
    // middle value replaces the 2 rather than leaving it.
    EXPECT_EQ(Get(u"s", u"k", 0), u"x");
    EXPECT_EQ(Get(u"s", u"k", 1), u"<none>");  // replaced by an empty value
    EXPECT_EQ(Get(u"s", u"k", 2), u"z");
    EXPECT_EQ(Get(u"s", u"only"), u"\u00e9");

    EXPECT_FALSE(ProfileLoad(m_prof, ProfileW(m_tmp.File("missing.ini")).c_str()));
    EXPECT_FALSE(ProfileLoad(m_prof, ProfileW(m_tmp.Path()).c_str()));
    WriteBytes(m_tmp.File("huge.ini"), "x");
    // Stretches the one-byte file to 16777217 bytes, one past the limit, without writing that much
    // data.
    ASSERT_EQ(truncate(m_tmp.File("huge.ini").c_str(), PROFILE_MAX_FILE_BYTES + 1), 0);
    EXPECT_FALSE(ProfileLoad(m_prof, ProfileW(m_tmp.File("huge.ini")).c_str()));
}

TEST_F(RtlProfile, Numbers) {
    // The default 7 differs from every number the file should give, so only the "bad" line may
    // return it.
    Load(u"\uFEFF[n]\r\nhex=0x10\r\noct=010\r\nneg=-5\r\ntrail=12abc\r\nbad=abc\r\nf=1.5,2e3\r\n");
    EXPECT_EQ(ProfileGetInt(m_prof, u"n", u"hex", 7, 0), 16);
    EXPECT_EQ(ProfileGetUnsigned(m_prof, u"n", u"oct", 7, 0), 8u);
    EXPECT_EQ(ProfileGetInt(m_prof, u"n", u"neg", 7, 0), -5);
    EXPECT_EQ(ProfileGetInt(m_prof, u"n", u"trail", 7, 0), 12);
    EXPECT_EQ(ProfileGetInt(m_prof, u"n", u"bad", 7, 0), 7);
    EXPECT_EQ(ProfileGetFloat(m_prof, u"n", u"f", 0.f, 1), 2000.f);
    // Key f has values at indexes 0 and 1 only, so index 2 gives the default.
    EXPECT_EQ(ProfileGetFloat(m_prof, u"n", u"f", 9.f, 2), 9.f);
    EXPECT_EQ(ProfileGetInt(m_prof, u"none", u"hex", 3, 0), 3);

    ProfileSetInt(m_prof, u"n", u"set", -1, 0);
    // -1 is stored through "%u" as 4294967295, the text the unsigned getter must turn back into
    // all 32 bits set.
    EXPECT_EQ(Get(u"n", u"set"), u"4294967295");
    EXPECT_EQ(ProfileGetUnsigned(m_prof, u"n", u"set", 0, 0), 0xFFFFFFFFu);
}

TEST_F(RtlProfile, SettingPastTheEndLeavesEmptyValues) {
    ProfileSetString(m_prof, u"Sec", u"key", u"first", 0);
    // Finds the key made above despite the other case and writes index 3, which fills indexes 1
    // and 2 with empty values. They show in the saved line as the bare commas of "first,,,last".
    ProfileSetString(m_prof, u"sec", u"KEY", u"last", 3);
    EXPECT_EQ(Get(u"sec", u"key", 1), u"<none>");
    ASSERT_TRUE(ProfileSave(m_prof, ProfileW(m_tmp.File("out.ini")).c_str()));
    EXPECT_EQ(ReadProfile(m_tmp.File("out.ini")), u"\uFEFF[Sec]\r\nkey=first,,,last\r\n\r\n");
}

TEST_F(RtlProfile, AwkwardValuesSurviveSaveAndReload) {
    const std::u16string values[] = {
        u"plain", u"a,b", u" leading", u"trailing ", u"\ttab", u"say \"hi\"", u"\"", u"\"\"",
        u"x;y", u"x ;y", u";lead", u"line1\r\nline2", u"\n", u"cr\ronly",
        u"C:\\dir\\", u"back\\slash, with comma", u"\\n is not a break", u"",
        u"v\r\n[Evil]\r\nport=1",  // tries to start a section and a key
        u"caf\u00e9 \u65e5\u672c",
    };
    unsigned index = 0;
    for (const std::u16string& v : values) {
        // Each value is stored twice: as one element of the list in "one", where commas separate
        // it from its neighbours, and alone under its own key. The index is already raised when
        // the key name is built, so the 20 keys run from "kb" to "ku"; the reading loop below has
        // to count the same way.
        ProfileSetString(m_prof, u"s", u"one", v.c_str(), index++);
        std::u16string key = u"k" + std::u16string(1, char16_t(u'a' + index));
        ProfileSetString(m_prof, u"s", key.c_str(), v.c_str(), 0);
    }
    ASSERT_TRUE(ProfileSave(m_prof, ProfileW(m_tmp.File("out.ini")).c_str()));

    // No line break inside a value: every CR is followed by LF and every LF
    // ends one of the lines the format writes.
    std::u16string text = ReadProfile(m_tmp.File("out.ini"));
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r')
            EXPECT_EQ(text[i + 1], u'\n');
        else if (text[i] == u'\n')
            ++lines;
    }
    // With 20 values this is 23 lines. A break that leaked out of a value would raise the count.
    EXPECT_EQ(lines, 1 + 1 + std::size(values) + 1);  // header, "one", the k keys, blank

    HProfile back = ProfileCreate();
    ASSERT_TRUE(ProfileLoad(back, ProfileW(m_tmp.File("out.ini")).c_str()));
    index = 0;
    for (const std::u16string& v : values) {
        std::u16string expected = v.empty() ? u"<none>" : v;
        EXPECT_EQ(ProfileGetString(back, u"s", u"one", u"<none>", index++), expected) << ProfileA(v);
        std::u16string key = u"k" + std::u16string(1, char16_t(u'a' + index));
        EXPECT_EQ(ProfileGetString(back, u"s", key.c_str(), u"<none>", 0), expected) << ProfileA(v);
    }
    HProfSectionEnum e = ProfSectionEnumCreate(back);
    // Loading yields the unnamed section although no key precedes [s]. After it only "s" may
    // follow: an "Evil" section here would mean a value had escaped its quotes.
    EXPECT_EQ(std::u16string(ProfSectionEnumNext(e)), u"");
    EXPECT_EQ(std::u16string(ProfSectionEnumNext(e)), u"s");
    EXPECT_EQ(ProfSectionEnumNext(e), nullptr);
    HandleClose(e);
    HandleClose(back);
}

TEST_F(RtlProfile, NamesThatCannotBeReadBackAreNotSaved) {
    // Read back, these would split at '=', break the line, lose their outer blanks, open a
    // section, turn into a comment or have no name at all.
    const char16_t* badKeys[] = {u"a=b", u"two\nlines", u" lead", u"trail ", u"[x", u";c", u"a ;b", u""};
    for (const char16_t* key : badKeys)
        ProfileSetString(m_prof, u"s", key, u"1", 0);
    ProfileSetString(m_prof, u"s", u"good;key", u"2", 0);
    // A '=' in first place counts as part of the name, so "=odd=3" splits at the second one and
    // reads back as key "=odd" with value 3.
    ProfileSetString(m_prof, u"s", u"=odd", u"3", 0);
    ProfileSetString(m_prof, u"bad]name", u"k", u"4", 0);
    ProfileSetString(m_prof, u"bad\r\nname", u"k", u"5", 0);
    ASSERT_TRUE(ProfileSave(m_prof, ProfileW(m_tmp.File("out.ini")).c_str()));
    // Both badly named sections are missing together with their keys, though "k" alone would be a
    // valid name.
    EXPECT_EQ(ReadProfile(m_tmp.File("out.ini")), u"\uFEFF[s]\r\ngood;key=2\r\n=odd=3\r\n\r\n");

    HandleClose(m_prof);
    // A new profile, so the names checked below can come only from the saved file.
    m_prof = ProfileCreate();
    ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("out.ini")).c_str()));
    EXPECT_EQ(Keys(u"s"), (std::vector<std::u16string>{u"good;key", u"=odd"}));
    EXPECT_EQ(Get(u"s", u"=odd"), u"3");
}

TEST_F(RtlProfile, EnumeratorsKeepTheProfileAlive) {
    Load(u"\uFEFF[a]\r\nx=1\r\ny=2\r\n[b]\r\n");
    HProfKeyEnum keys = ProfKeyEnumCreate(m_prof, u"A");
    // A missing section still gives an enumerator that must be closed; its first call returns
    // null.
    HProfKeyEnum none = ProfKeyEnumCreate(m_prof, u"missing");
    HandleClose(m_prof);
    // From here the two enumerators alone refer to the loaded profile. The new one gives TearDown
    // a handle to close.
    m_prof = ProfileCreate();
    EXPECT_EQ(std::u16string(ProfKeyEnumNext(keys)), u"x");
    EXPECT_EQ(std::u16string(ProfKeyEnumNext(keys)), u"y");
    EXPECT_EQ(ProfKeyEnumNext(keys), nullptr);
    EXPECT_EQ(ProfKeyEnumNext(none), nullptr);
    HandleClose(keys);
    HandleClose(none);
}

TEST_F(RtlProfile, MisuseAndUnwritableFiles) {
    EXPECT_FALSE(ProfileSave(m_prof, ProfileW(m_tmp.File("no/such/dir/out.ini")).c_str()));
    EXPECT_ASSERT(ProfileGetString(nullptr, u"s", u"k", u"", 0), "profile");
    EXPECT_ASSERT(ProfileGetString(m_prof, nullptr, u"k", u"", 0), "sectionStr");
    EXPECT_ASSERT(ProfileGetInt(m_prof, u"s", nullptr, 0, 0), "keyStr");
    EXPECT_ASSERT(ProfileSetString(m_prof, u"s", u"k", nullptr, 0), "valuestr");
    EXPECT_ASSERT(ProfileLoad(m_prof, nullptr), "path");
    EXPECT_ASSERT(ProfSectionEnumNext(nullptr), "enumerator");
    // The limit itself is the first index refused; 65535 is the highest allowed.
    EXPECT_ASSERT(ProfileSetString(m_prof, u"s", u"k", u"v", PROFILE_MAX_VALUES),
                  "index < PROFILE_MAX_VALUES");
}

// A file with more sections, or more keys in one section, than a profile
// takes is ignored whole with a log line, and what earlier files gave stays;
// one at the limit loads.
TEST_F(RtlProfile, FilesWithTooManyNamesAreIgnored) {
    // Makes n headers in all. The k=after at the top shows whether an ignored file left anything
    // behind, since it is read long before the limit is reached.
    auto sections = [](unsigned n) {
        std::u16string text = u"\uFEFF[keep]\r\nk=after\r\n";
        for (unsigned i = 1; i < n; ++i)  // [keep] is the first
            text += u"[s" + ProfileW(std::to_string(i)) + u"]\n";
        return text;
    };
    // Counts n keys over the whole file, of which n - 1 land in [many].
    auto keys = [](unsigned n) {
        std::u16string text = u"\uFEFF[keep]\r\nk=after\r\n[many]\n";
        for (unsigned i = 1; i < n; ++i)  // k in [keep] is one more
            text += u"k" + ProfileW(std::to_string(i)) + u"=1\n";
        return text;
    };
    struct Case {
        const char* what;
        std::u16string text;
        bool loads;
    };
    // The limit holds per section, so keys(PROFILE_MAX_KEYS + 1) puts exactly 16384 keys in [many]
    // and still loads, while one more makes 16385.
    const Case cases[] = {
        {"sections at the limit", sections(PROFILE_MAX_SECTIONS), true},
        {"one section more", sections(PROFILE_MAX_SECTIONS + 1), false},
        {"keys at the limit", keys(PROFILE_MAX_KEYS + 1), true},
        {"one key more", keys(PROFILE_MAX_KEYS + 2), false},
    };
    WriteProfile(m_tmp.File("before.ini"), u"\uFEFF[keep]\r\nk=before\r\n");
    for (const Case& c : cases) {
        HandleClose(m_prof);
        m_prof = ProfileCreate();
        WriteProfile(m_tmp.File("case.ini"), c.text);
        ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("before.ini")).c_str()));
        ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("case.ini")).c_str()));
        // Opened after both loads but before Get, because the parse inside Get is what writes the
        // log line.
        LogQueueNode* log = LogQueueOpen(0);
        EXPECT_EQ(Get(u"keep", u"k"), c.loads ? u"after" : u"before") << c.what;
        EXPECT_EQ(TestLogHas(TestLogRead(log), 2, u"the file is ignored"), !c.loads) << c.what;
        LogQueueClose(log);
    }
}

// A profile at its limit parses in time linear in its sections: 4 x the
// sections cost at most 8 x the time (the best of five runs each).
TEST_F(RtlProfile, ParseTimeIsLinearUpToTheLimit) {
    auto text = [](unsigned n) {
        std::u16string t = u"\uFEFF";
        for (unsigned i = 0; i < n; ++i)
            t += u"[s" + ProfileW(std::to_string(i)) + u"]\nk=v\n";
        return t;
    };
    double best[2];
    // 4096 and 16384 sections.
    const unsigned counts[2] = {PROFILE_MAX_SECTIONS / 4, PROFILE_MAX_SECTIONS};
    for (int c = 0; c < 2; ++c) {
        WriteProfile(m_tmp.File("t.ini"), text(counts[c]));
        // Larger than any real run, so the first one replaces it.
        best[c] = 1e9;
        for (int run = 0; run < 5; ++run) {
            HandleClose(m_prof);
            // A fresh profile for each run makes the Get below parse the whole file again.
            m_prof = ProfileCreate();
            ASSERT_TRUE(ProfileLoad(m_prof, ProfileW(m_tmp.File("t.ini")).c_str()));
            // The thread's own processor time: other work on the machine
            // does not count.
            const double start = TestThreadSeconds();
            // The parse happens in this call, so opening and queuing the file stay out of the
            // measured time. The lookup itself is for one early section.
            const std::u16string value = Get(u"s1", u"k");
            const double took = TestThreadSeconds() - start;
            EXPECT_EQ(value, u"v");
            best[c] = std::min(best[c], took);
        }
    }
    // Linear parsing gives a ratio near 4 and quadratic near 16, so 8 leaves room for noise on
    // either side. Comparing two runs keeps the test independent of the machine's speed.
    EXPECT_LT(best[1], 8 * best[0]) << best[0] << " s, then " << best[1] << " s";
}
