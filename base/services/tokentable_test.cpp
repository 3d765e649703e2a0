#include "base/services/tokentable.h"

#include <string>
#include <vector>

#include "base/rtl/str.h"
#include "testing/testing.h"

TEST(RtlTokenTable, SharedChainFirstMatchWins) {
    const TokenTablePair pairs[] = {{u"bold", 1}, {u"b", 2}, {u"big", 3}};
    CTokenTable table;
    TokenTableBuild(&table, 3, pairs);
    EXPECT_EQ(table.HashLength(), 1u);

    unsigned id = 0;
    const char16_t* text = u"bigger";
    EXPECT_TRUE(table.FindPrefix(&text, &id));
    EXPECT_EQ(id, 2u);  // "b" stands before "big" in the chain
    EXPECT_EQ(std::u16string(text), u"igger");
    text = u"BOLDLY";
    EXPECT_TRUE(table.FindPrefix(&text, &id));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(std::u16string(text), u"LY");

    EXPECT_TRUE(table.Find(u"BIG", &id));
    EXPECT_EQ(id, 3u);
    EXPECT_TRUE(table.Find(u"B", &id));
    EXPECT_EQ(id, 2u);
    EXPECT_FALSE(table.Find(u"bigger", &id));  // Find wants the whole text
    EXPECT_EQ(id, TOKEN_NOT_FOUND);
    EXPECT_FALSE(table.Find(u"", &id));
    EXPECT_EQ(id, TOKEN_NOT_FOUND);

    id = 0;
    text = u"xbig";
    EXPECT_FALSE(table.FindPrefix(&text, &id));
    EXPECT_EQ(id, TOKEN_NOT_FOUND);
    EXPECT_EQ(std::u16string(text), u"xbig");  // the cursor stays
}

TEST(RtlTokenTable, HashCoversTheShortestTokensLength) {
    // Hashed on three characters: "{s}" and "{sc" start different chains.
    const TokenTablePair pairs[] = {{u"{s}", 0}, {u"{sc}", 1}};
    CTokenTable table;
    TokenTableBuild(&table, 2, pairs);
    EXPECT_EQ(table.HashLength(), 3u);
    unsigned id;
    const char16_t* text = u"{SC}Find the key{s}";
    EXPECT_TRUE(table.FindPrefix(&text, &id));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(text[0], u'F');
    text += 12;
    EXPECT_TRUE(table.FindPrefix(&text, &id));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(*text, 0);
    EXPECT_FALSE(table.FindPrefix(&text, &id));  // at the end of the text
    text = u"{s";  // shorter than the hash length
    EXPECT_FALSE(table.FindPrefix(&text, &id));
    EXPECT_FALSE(table.Find(u"{s", &id));
    // Only ASCII letters fold.
    const TokenTablePair accented[] = {{u"\u00e9t\u00e9", 5}};
    TokenTableBuild(&table, 1, accented);  // a rebuild replaces the tokens
    EXPECT_FALSE(table.Find(u"{s}", &id));
    EXPECT_TRUE(table.Find(u"\u00e9T\u00e9", &id));
    EXPECT_FALSE(table.Find(u"\u00c9T\u00c9", &id));
}

TEST(RtlTokenTable, ProbesWrapAroundTheSlotArray) {
    // Two tokens take four slots; find a first letter that hashes to the last
    // slot, so the second token of its chain wraps to slot 0.
    char16_t letter = 0;
    for (char16_t c = u'A'; c <= u'Z' && !letter; ++c) {
        const char16_t one[] = {c, 0};
        if ((StrHashI(one) & 3) == 3)
            letter = c;
    }
    ASSERT_NE(letter, 0);
    const char16_t shortToken[] = {letter, 0};
    const char16_t longToken[] = {letter, u'q', 0};
    const TokenTablePair pairs[] = {{shortToken, 10}, {longToken, 20}};
    CTokenTable table;
    TokenTableBuild(&table, 2, pairs);
    unsigned id;
    EXPECT_TRUE(table.Find(longToken, &id));
    EXPECT_EQ(id, 20u);
    const char16_t missing[] = {letter, u'z', 0};
    EXPECT_FALSE(table.Find(missing, &id));
}

TEST(RtlTokenTable, ManyTokensAndDuplicates) {
    std::vector<std::u16string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w = "cmd" + std::to_string(i * 7);
        words.emplace_back(w.begin(), w.end());
    }
    std::vector<TokenTablePair> pairs;
    for (unsigned i = 0; i < words.size(); ++i)
        pairs.push_back({words[i].c_str(), i});
    pairs.push_back({u"CMD0", 999});  // the same token again: the first keeps it
    CTokenTable table;
    TokenTableBuild(&table, unsigned(pairs.size()), pairs.data());
    unsigned id;
    for (unsigned i = 0; i < words.size(); ++i) {
        std::u16string upper = words[i];
        upper[0] = u'C';
        upper[2] = u'D';
        ASSERT_TRUE(table.Find(upper.c_str(), &id)) << i;
        EXPECT_EQ(id, i);
    }
    EXPECT_FALSE(table.Find(u"cmd1", &id));
    EXPECT_FALSE(table.Find(u"cmd", &id));
}

TEST(RtlTokenTable, RefusesEmptyInput) {
    CTokenTable table;
    unsigned id = 0;
    EXPECT_FALSE(table.Find(u"x", &id));  // never built: nothing found
    EXPECT_EQ(id, TOKEN_NOT_FOUND);
    const TokenTablePair pairs[] = {{u"on", 1}, {u"", 2}};
    EXPECT_ASSERT(TokenTableBuild(&table, 0, pairs), "count");
    EXPECT_ASSERT(TokenTableBuild(&table, 2, pairs), "m_hashLength");
}
