// The chat filter with the test word list (testdata/chatwords.txt, written
// into the node format by tools/textgen.py), and the chat text check.
#include <algorithm>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/text/textchat.h"
#include "testing/testing.h"

namespace {

class TxtChat : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string list = TestReadFile(TestDataPath("engine/text/testdata/chatwords.bin"));
        ASSERT_FALSE(list.empty());
        ASSERT_TRUE(ConstFilterSetWords(list.data(), list.size(), 5));
    }
    static std::u16string Filter(const char16_t* text, unsigned level) {
        std::u16string s = text;
        ConstFilterChat(s.data(), level);
        return s;
    }
};

TEST_F(TxtChat, FilterActionsByLevel) {
    struct Case {
        const char16_t* text;
        unsigned level;
        const char16_t* censored;
    } cases[] = {
        {u"bad", 0, u"bad"},  // level 0: off
        {u"bad", 4, u"bad"},
        // 4: a whole word only.
        {u"bad", 1, u"---"},
        {u"so bad.", 2, u"so ---."},
        {u"badly", 3, u"badly"},
        {u"a badger", 3, u"a badger"},
        {u"xbad", 3, u"xbad"},
        // 2: anywhere, also across spaces (spaces and punctuation kept).
        {u"you ugly", 1, u"you ----"},
        {u"u g.l y!", 1, u"- -.- -!"},
        {u"smugly", 1, u"sm----"},
        // 1: inside one word, anywhere in it; level 1 leaves it out.
        {u"demeanor", 2, u"de----or"},
        {u"demeanor", 1, u"demeanor"},
        {u"me an", 2, u"me an"},
        // 3: from a word start, inside one word.
        {u"rudeness", 1, u"----ness"},
        {u"crude", 1, u"crude"},
        // Full-width capitals and katakana match their plain forms.
        {u"\uff35\uff27\uff2c\uff39", 1, u"----"},
        {u"\u30d0\u30ab\u3060", 1, u"--\u3060"},
        {u"\uff8a\uff9e\uff76", 1, u"\uff8a\uff9e\uff76"},  // halfwidth: ﾊﾞｶ is ha, dakuten, ka
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filter(c.text, c.level), c.censored)
            << "case " << (&c - cases) << " level " << c.level;
}

TEST_F(TxtChat, WordListsThatPointOutsideAreRefused) {
    uint8_t node[10] = {'a', 0, 5, 0, 1, 0, 1, 1, 1, 0};  // children 5..5 of a 1-node list
    EXPECT_FALSE(ConstFilterSetWords(node, sizeof node, 1));
    EXPECT_FALSE(ConstFilterSetWords(node, 9, 1));
    EXPECT_FALSE(ConstFilterSetWords(node, sizeof node, 2));
    EXPECT_EQ(Filter(u"bad", 1), u"---");  // the list it had stays
}

TEST_F(TxtChat, TextCheckByRegion) {
    struct Case {
        const char16_t* text;
        unsigned region;
        bool unrestricted;
        const char16_t* out;
        uint32_t flags;
    } cases[] = {
        {u"hi \uac00", 0, false, u"hi #", CHAT_CHECK_REGION},
        {u"hi \uac00", 1, false, u"hi \uac00", 0},
        {u"hi \uac00", 9, false, u"hi #", CHAT_CHECK_REGION},  // unknown regions act as 0
        {u"a\tb\uac00", 0, true, u"a#b\uac00", CHAT_CHECK_CONTROL},
        {u"\u4e2d", 5, false, u"\u4e2d", 0},   // simplified: GB 2312
        {u"\u4e2d", 0, false, u"#", CHAT_CHECK_REGION},
        {u"\u3042", 4, false, u"\u3042", 0},   // hiragana in region 4 only
        {u"\u3042", 3, false, u"#", CHAT_CHECK_REGION},
        {u"\U0001F600", 7, false, u"##", CHAT_CHECK_CONTROL},  // surrogates: no class
    };
    for (const auto& c : cases) {
        char16_t out[16];
        uint32_t flags = 99;
        uint32_t code = GmChatTextCheck(out, c.text, 16, c.region, c.unrestricted, &flags);
        EXPECT_EQ(std::u16string(out), c.out) << "case " << (&c - cases);
        EXPECT_EQ(flags, c.flags) << "case " << (&c - cases);
        EXPECT_EQ(code, c.flags ? CHAT_TEXT_REFUSED : 0u);
    }
    // Every region against one character of each range class but the
    // ideographs (their own test above).
    const char16_t samples[17] = {0,      u'a',   0xE9,   0x416,  0x2010, 0x2122,
                                  0x3002, 0x3042, 0x30A2, 0x3105, 0x3131, 0,
                                  0xAC00, 0xF900, 0xFF21, 0xFF70, 0xFFE0};
    const std::vector<unsigned> allowed[8] = {
        {1, 2, 3, 4},
        {1, 2, 4, 5, 6, 10, 12, 13, 14, 16},
        {1, 2, 3, 4},
        {1, 2, 4, 5, 6, 9, 13, 14, 16},
        {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 16},
        {1, 2, 4, 6, 13, 14, 16},
        {1, 2, 4, 6, 13, 14, 16},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16},
    };
    for (unsigned region = 0; region < 8; ++region) {
        for (unsigned cls = 1; cls < 17; ++cls) {
            if (cls == 11)
                continue;
            const char16_t text[2] = {samples[cls], 0};
            char16_t one[2];
            uint32_t flags;
            GmChatTextCheck(one, text, 2, region, false, &flags);
            bool ok = std::find(allowed[region].begin(), allowed[region].end(), cls) !=
                      allowed[region].end();
            EXPECT_EQ(flags, ok ? 0u : uint32_t(CHAT_CHECK_REGION))
                << "region " << region << " class " << cls;
        }
    }
    // A text of exactly the maximum loses its last character.
    char16_t out[4];
    uint32_t flags = 0;
    EXPECT_EQ(GmChatTextCheck(out, u"abcd", 4, 0, false, &flags), CHAT_TEXT_REFUSED);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(flags, CHAT_CHECK_CUT);
}

}  // namespace
