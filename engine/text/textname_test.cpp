// Name, e-mail and password checks.
#include <string>

#include "engine/text/textname.h"
#include "testing/testing.h"

namespace {

using ValidateProc = void (*)(char16_t*, const char16_t*, size_t, unsigned, uint32_t*, uint32_t*);

// One row of the table: the flags must match exactly, so a row also proves that no other rule
// fired.
struct NameCase {
    ValidateProc proc;
    unsigned mode;
    const char16_t* name;
    uint32_t flags;
    const char16_t* out;  // null: the name itself
};

// A "#" in an expected output stands where the offending character was, so the length of the name
// is kept: in "Mira  Vale" the second space is replaced, giving "Mira #Vale". Rows that expect
// only 0x02, 0x04 or 0x08 concern the name as a whole and leave its text unchanged.
TEST(TxtName, NamesByMode) {
    const ValidateProc name = GmNameValidate, guild = GmGuildNameValidate, tag = GmGuildTagValidate;
    const NameCase cases[] = {
        {name, NAME_MODE_ENGLISH, u"Mira Vale", 0, nullptr},
        {name, NAME_MODE_ENGLISH, u"mira Vale", 0x10, u"#ira Vale"},
        {name, NAME_MODE_ENGLISH, u"Mira", 0x08, nullptr},
        {name, NAME_MODE_ENGLISH, u"Mira  Vale", 0x10, u"Mira #Vale"},
        {name, NAME_MODE_ENGLISH, u"Mira2 Vale", 0x20, u"Mira# Vale"},
        {name, NAME_MODE_ENGLISH, u"Ab", 0x02 | 0x08, nullptr},
        {name, NAME_MODE_ENGLISH, u"MIra Vale", 0x10, u"M#ra Vale"},
        {name, NAME_MODE_ENGLISH, u"Mira Vale ", 0x10, u"Mira Vale#"},
        {name, NAME_MODE_ENGLISH, u" Mira Vale", 0x10, u"#Mira Vale"},
        {name, NAME_MODE_ENGLISH, u"Mira Vale\u00e9", 0x10, u"Mira Vale#"},
        {name, NAME_MODE_ENGLISH, u"", 0x02 | 0x08, nullptr},
        {name, NAME_MODE_ENGLISH, u"Abcdefghijklmnopqrst", 0x01 | 0x08, u"Abcdefghijklmnopqrs#"},
        {guild, NAME_MODE_ENGLISH, u"Abcdefghijklmnopqrst Uv", 0, nullptr},  // 31 for guilds
        {name, NAME_MODE_KOR, u"\ud64d \uae38\ub3d9", 0, nullptr},  // spaces allowed
        {name, NAME_MODE_KOR, u"Hong", 0x04, nullptr},              // no Hangul
        {name, NAME_MODE_KOR, u"\ud64d\uae38\ub3d92", 0, nullptr},  // digits allowed
        {name, NAME_MODE_KOR, u"\ud64d\uae38 ", 0x10, u"\ud64d\uae38#"},
        {name, NAME_MODE_CHS, u"\u4e2d\u56fd", 0, nullptr},         // two ideographs: length 4
        {name, NAME_MODE_CHS, u"\u4e2d", 0x02, nullptr},
        {name, NAME_MODE_CHS, u"Abcd", 0x04, nullptr},
        {name, NAME_MODE_CHS, u"\u4e2d \u56fd", 0x40, u"\u4e2d#\u56fd"},
        {name, NAME_MODE_CHS, u"\u4e2d\u56fd1", 0x20, u"\u4e2d\u56fd#"},
        {name, NAME_MODE_JPN, u"\u3072\u308d\u3057", 0, nullptr},  // kana count two
        {name, NAME_MODE_JPN, u"\u30fc\u3072\u308d", 0x10, u"#\u3072\u308d"},
        {name, NAME_MODE_JPN, u"\u3072\u308d\u30fb", 0x10, u"\u3072\u308d#"},
        {tag, NAME_MODE_ENGLISH, u"abC", 0, nullptr},  // relaxed capitals
        {tag, NAME_MODE_ENGLISH, u"ab C", 0x40, u"ab#C"},
        {tag, NAME_MODE_ENGLISH, u"a", 0x02, nullptr},
        {tag, NAME_MODE_CHS, u"\u4e2d\u56fd\u4eba", 0, nullptr},  // ideographs count one
    };
    for (const NameCase& c : cases) {
        char16_t out[32];
        // No row expects 99, so a validator that never writes its flags fails here. The vacant
        // count is not compared in this test.
        uint32_t flags = 99, vacant = 99;
        c.proc(out, c.name, 32, c.mode, &flags, &vacant);
        EXPECT_EQ(flags, c.flags) << "case " << (&c - cases);
        // With a null `out` the name must come back unaltered, even where flags are expected.
        EXPECT_EQ(std::u16string(out), c.out ? c.out : c.name) << "case " << (&c - cases);
    }
}

TEST(TxtName, CutsAndVacantCounts) {
    // Room for seven characters and the terminator.
    char16_t out[8];
    uint32_t flags, vacant;
    // The name has 12 characters, below the limit of 19, so the flag here comes from the size of
    // the destination alone.
    GmNameValidate(out, u"Abcdef Ghijk", 8, NAME_MODE_ENGLISH, &flags, &vacant);
    EXPECT_EQ(std::u16string(out), u"Abcdef ");  // cut at the destination
    // Just this bit is tested; the cut name ends in a space, and other flags are left open.
    EXPECT_TRUE(flags & NAME_RULE_FLAG_MAXIMUM_CHARS);
    char16_t big[32];
    GmNameValidate(big, u"Mira Vale", 32, NAME_MODE_ENGLISH, &flags, &vacant);
    // 19 allowed less the 9 characters used, the space included.
    EXPECT_EQ(vacant, 10u);
    // Four characters at two each use 8 of 16.
    GmNameValidate(big, u"\u3072\u308d\u30fb\u3057", 32, NAME_MODE_JPN, &flags, &vacant);
    EXPECT_EQ(vacant, 8u);  // the middle dot uses two as well
    // Nine ideographs at two each need 18 of 16. Eight fill the limit exactly, so the ninth
    // becomes "#" and the vacant count stops at 0 instead of wrapping below it.
    GmNameValidate(big, u"\u4e2d\u56fd\u4e2d\u56fd\u4e2d\u56fd\u4e2d\u56fd\u4e2d", 32,
                   NAME_MODE_CHS, &flags, &vacant);
    EXPECT_EQ(flags, NAME_RULE_FLAG_MAXIMUM_CHARS);
    EXPECT_EQ(std::u16string(big), u"\u4e2d\u56fd\u4e2d\u56fd\u4e2d\u56fd\u4e2d\u56fd#");
    EXPECT_EQ(vacant, 0u);
}

TEST(TxtName, TablesOfModesAndRegions) {
    // These arrays are indexed by mode and hold five entries each; a larger NAME_MODES needs a new
    // entry in each, or the loop reads past their ends.
    const uint32_t rules[] = {0x77, 0x77, 0x3B, 0x77, 0x17};
    const unsigned nameMin[] = {4, 3, 3, 4, 3}, nameMax[] = {16, 16, 19, 16, 19};
    const unsigned guildMax[] = {16, 16, 31, 16, 31};
    for (unsigned mode = 0; mode < NAME_MODES; ++mode) {
        unsigned lo, hi;
        EXPECT_EQ(GmNameGetRules(mode), rules[mode]);
        EXPECT_EQ(GmGuildTagGetRules(mode), 0x73u);
        GmNameGetLengths(mode, &lo, &hi);
        EXPECT_EQ(lo, nameMin[mode]);
        EXPECT_EQ(hi, nameMax[mode]);
        GmGuildNameGetLengths(mode, &lo, &hi);
        EXPECT_EQ(hi, guildMax[mode]);
        GmGuildTagGetLengths(mode, &lo, &hi);
        // Checks both limits at once: 2 * 10 + 4 is 24.
        EXPECT_EQ(lo * 10 + hi, 24u);
    }
    unsigned lo, hi;
    // One past the last mode: the lengths must be written as zeros, since `lo` and `hi` start
    // uninitialized.
    GmGuildTagGetLengths(5, &lo, &hi);
    EXPECT_EQ(lo + hi, 0u);
    EXPECT_EQ(GmNameGetRules(5), 0u);

    // Indexed by region. Order counts in the comparison, and the first mode of each row is also
    // that region's default below.
    const std::vector<unsigned> allowed[] = {{2}, {4, 2}, {2}, {1, 2}, {3, 2}, {0, 2}, {0, 2}};
    const unsigned defaults[] = {2, 4, 2, 1, 3, 0, 0};
    for (unsigned region = 0; region < 8; ++region) {
        // Region 7 lies past the table and must answer as region 0 does.
        unsigned r = region == 7 ? 0 : region, count;
        const unsigned* modes = GmRegionGetNameModes(region, &count);
        EXPECT_EQ(std::vector<unsigned>(modes, modes + count), allowed[r]) << region;
        modes = GmRegionGetDefaultNameModes(region, &count);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(*modes, defaults[r]) << region;
    }
}

TEST(TxtName, NormalizeNames) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
        uint32_t code;
    } cases[] = {
        {u"  sarah   JONES ", u"Sarah Jones", 0},
        {u" x ", u"X", 27},
        {u"\tab\r\ncD", u"Ab Cd", 0},
        {u"", u"", 27},
    };
    for (const Case& c : cases) {
        std::u16string s = c.in;
        // The name is rewritten in place, also when it is refused: " x " becomes "X" though the
        // code is 27.
        EXPECT_EQ(GmNameNormalize(s.data()), c.code);
        // Read up to the terminator, because `s` keeps its old size: the 16 characters of the
        // first case shrink to 11.
        EXPECT_EQ(std::u16string(s.c_str()), c.out);
    }
}

TEST(TxtName, EmailAddresses) {
    struct Case {
        const char16_t* address;
        // In these cases 2 admits a host without a dot, and 4 admits the form with ";" and "\".
        uint32_t options;
        uint32_t code;
    } cases[] = {
        {u"mira.vale@host.example", 0, 0},
        {u"mira_v-1+x@mail.host.example", 0, 0},
        {u"mira@host", 0, 27},
        {u"mira@host", 2, 0},
        {u"mira.host.example", 0, 27},
        {u"@host.example", 0, 27},
        {u"mira@vale@host.example", 0, 28},
        {u"mira..vale@host.example", 0, 28},
        {u"mira@.host.example", 0, 28},
        {u"mira@ho+st.example", 0, 28},
        {u"mira@host.example-", 0, 28},
        {u"Mira@host.example", 0, 28},  // capitals are refused here
        {u"mira;x\\host.example", 4, 0},
        {u"mira;x@host.example", 0, 28},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        // Only the code is compared here; the output text is checked by the separate calls below.
        EXPECT_EQ(GmEmailCheck(out, c.address, 64, c.options), c.code)
            << "case " << (&c - cases);
    }
    char16_t out[64];
    EXPECT_EQ(GmEmailCheck(out, u"a..b@c.d", 64, 0), 28u);
    // Of two adjacent dots the second is marked.
    EXPECT_EQ(std::u16string(out), u"a.#b@c.d");
    // Unlike GmEmailCheck, which refuses capitals with 28, this call accepts them and writes the
    // address in lower case.
    EXPECT_EQ(GmEmailValidate(out, u"Mira.Vale@Host.Example", 64, 0), 0u);
    EXPECT_EQ(std::u16string(out), u"mira.vale@host.example");
    // Room for five of the eight characters and the terminator. The cut text still looks like an
    // address, so the code 30 is what tells a caller that it is incomplete.
    char16_t small[6];
    EXPECT_EQ(GmEmailCheck(small, u"a@b.cdef", 6, 0), 30u);
    EXPECT_EQ(std::u16string(small), u"a@b.c");
    // The two passwords sit on either side of the limit: six characters fail, seven pass.
    EXPECT_FALSE(GmPasswordIsValid(u"sixsix"));
    EXPECT_TRUE(GmPasswordIsValid(u"sevenly"));
}

}  // namespace
