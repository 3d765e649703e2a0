/*
 * Compares the country and state codes with the ISO lists that a Python script prints, then
 * spot-checks name ids and the behaviour past the ends. IsoCodes runs the script through a pipe
 * and groups the codes by the number printed before each.
 */
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "qv/const/constcountry.h"
#include "qv/const/consttest.h"

namespace {

using ConstCountryList = ConstTextFixture;

// Debian's iso-codes, read by qv/const/testdata/iso_codes.py: the current
// (1) and former (3) country codes and the United States' subdivisions (2).
std::map<int, std::set<std::u16string>> IsoCodes() {
    std::string command = "/usr/bin/python3 " + TestDataPath("qv/const/testdata/iso_codes.py");
    FILE* pipe = popen(command.c_str(), "r");
    std::map<int, std::set<std::u16string>> codes;
    if (!pipe)
        return codes;
    int part;
    // Room for the seven characters that %7s admits and the terminating zero.
    char code[8];
    // Reading stops at the end of the output or at the first entry that is not a number and a
    // word.
    while (std::fscanf(pipe, "%d %7s", &part, code) == 2)
        codes[part].insert(TestWide(code));
    // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be used
    // in a function that returns the map.
    EXPECT_EQ(pclose(pipe), 0);
    return codes;
}

TEST_F(ConstCountryList, CodesAgainstTheIsoLists) {
    std::map<int, std::set<std::u16string>> iso = IsoCodes();
    // Stops here when the script gave little or nothing; otherwise each code below would fail in
    // turn.
    ASSERT_GT(iso[1].size(), 240u);
    ASSERT_GT(iso[2].size(), 50u);
    std::map<std::u16string, unsigned> seen;
    for (unsigned i = 0; i < CONST_COUNTRIES; ++i) {
        ASSERT_NE(ConstCountryGetCode(i), nullptr) << i;
        std::u16string code = ConstCountryGetCode(i);
        EXPECT_TRUE(iso[1].count(code) || iso[3].count(code)) << i;
        ++seen[code];
    }
    std::set<std::u16string> twice;
    for (const auto& [code, count] : seen)
        if (count > 1)
            twice.insert(code);
    // Compared as a whole set, so both a new duplicate and a lost one fail.
    EXPECT_EQ(twice, (std::set<std::u16string>{u"AU", u"SV", u"SK", u"PF", u"AN", u"LC"}));
    EXPECT_TRUE(iso[3].count(u"AN") && !iso[1].count(u"AN"));  // a former code

    // The states: the United States' subdivisions but the minor outlying
    // islands, and five of the postal service's own.
    std::set<std::u16string> states;
    for (unsigned i = 0; i < CONST_STATES; ++i)
        states.insert(ConstStateGetCode(i));
    std::set<std::u16string> expected = iso[2];
    expected.erase(u"UM");
    expected.insert({u"CZ", u"AE", u"AA", u"AP", u"Ot"});
    EXPECT_EQ(states, expected);
    // The set drops duplicates, so a size of 61 shows that no state code repeats.
    EXPECT_EQ(states.size(), size_t(CONST_STATES));
}

TEST_F(ConstCountryList, NamesAndTheEnds) {
    const std::pair<unsigned, uint32_t> countries[] = {{0, 203}, {56, 259}, {57, 263}, {58, 100298},
                                                       {86, 33913}, {195, 40206}};
    for (const auto& [index, textId] : countries)
        EXPECT_EQ(ConstRead(ConstCountryGetNameText(index)).id, textId) << index;
    EXPECT_EQ(std::u16string(ConstCountryGetCode(0)), u"AF");
    EXPECT_EQ(std::u16string(ConstCountryGetCode(195)), u"ZW");
    EXPECT_EQ(ConstRead(ConstStateGetNameText(0)).id, 40400u);
    EXPECT_EQ(ConstRead(ConstStateGetNameText(60)).id, 40460u);
    EXPECT_EQ(std::u16string(ConstStateGetCode(60)), u"Ot");
    // The first index past the end, one well past it and the largest unsigned value.
    for (unsigned past : {CONST_COUNTRIES, CONST_COUNTRIES + 1000, ~0u}) {
        EXPECT_EQ(ConstCountryGetCode(past), nullptr);
        EXPECT_EQ(ConstCountryGetNameText(past), nullptr);
    }
    for (unsigned past : {CONST_STATES, ~0u}) {
        EXPECT_EQ(ConstStateGetCode(past), nullptr);
        EXPECT_EQ(ConstStateGetNameText(past), nullptr);
    }
}

}  // namespace
