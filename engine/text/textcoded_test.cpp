#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"
#include "testing/testing.h"

namespace {

using Words = std::vector<char16_t>;

Words WordsOf(const char16_t* coded) {  // up to and including TERM_FINAL
    Words words;
    do
        words.push_back(*coded);
    while (*coded++);
    return words;
}

// Each test runs in a property context of its own, so the ring and the
// context's settings start fresh.
class TxtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

using TxtCoded = TxtFixture;

TEST_F(TxtCoded, WorkedExampleWordForWord) {
    const char16_t* coded = TextBuildCoded(1234, {{TEXT_PARAM_NUM1, 5},
                                                  {2, 100000},
                                                  {TEXT_PARAM_STR1, u"a[b"}});
    Words expected{0x05D2, 0x0101, 0x0105, 0x0102, 0x8103, 0x0AA0, 0x0107,
                   0x0061, 0x005C, 0x005B, 0x0062, 0x0001, 0x0000};
    EXPECT_EQ(WordsOf(coded), expected);
    EXPECT_TRUE(TextValidateCoded(coded));

    const char16_t* appended = TextAppendCodedId(coded, 300);
    expected.back() = CONCAT_CODED;
    expected.insert(expected.end(), {0x022C, 0x0000});
    EXPECT_EQ(WordsOf(appended), expected);
    EXPECT_EQ(WordsOf(coded).size(), 13u);  // the original is left as it was
}

TEST_F(TxtCoded, ValuesTakeOneToThreeWordsAndReadBack) {
    struct Case {
        uint64_t value;
        Words words;
    } cases[] = {
        {0, {0x0100}},
        {32511, {0x7FFF}},
        {32512, {0x8101, 0x0100}},
        {100000, {0x8103, 0x0AA0}},
        {4000000000u, {0x8103, 0xE497, 0x4000}},
        {0xFFFFFFFFu, {0x8104, 0x8908, 0x08FF}},
        {~uint64_t(0), {0x8110, 0xC1C2, 0xC443, 0x8481, 0x01FF}},  // a key's widest
    };
    for (const Case& c : cases) {
        CArray<char16_t> buf;
        TextAppendValue(&buf, c.value);
        EXPECT_EQ(Words(buf.begin(), buf.end()), c.words) << c.value;
        const char16_t* cursor = buf.Ptr();
        EXPECT_EQ(TextReadValue(&cursor), c.value);
        EXPECT_EQ(cursor, buf.Term());
        if (c.value > 0xFFFFFFFFu)
            continue;
        // As a text id and as a number parameter.
        Words id = WordsOf(TextBuildCodedId(uint32_t(c.value)));
        Words expected = c.words;
        expected.push_back(0);
        EXPECT_EQ(id, expected);
        Words param = WordsOf(TextBuildCoded(7, {{TEXT_PARAM_ID3, uint32_t(c.value)}}));
        expected = {0x0107, 0x010F};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        expected.push_back(0);
        EXPECT_EQ(param, expected);
    }
}

TEST_F(TxtCoded, LiteralParametersAreEscaped) {
    EXPECT_EQ(WordsOf(TextBuildCoded(0, {{TEXT_PARAM_STR1, u"\\"}})),
              (Words{0x0100, 0x0107, 0x005C, 0x005C, 0x0001, 0x0000}));
    EXPECT_EQ(WordsOf(TextBuildCoded(0, {{TEXT_PARAM_STR3, u""}})),
              (Words{0x0100, 0x0109, 0x0001, 0x0000}));
    EXPECT_EQ(WordsOf(TextBuildCoded(0, {{8, u"]"}})),
              (Words{0x0100, 0x0108, 0x005C, 0x005D, 0x0001, 0x0000}));
    // A tab from a user's text is no literal character: it becomes a blank
    // rather than an invalid string.
    EXPECT_EQ(WordsOf(TextBuildCoded(0, {{TEXT_PARAM_STR1, u"a\tb"}})),
              (Words{0x0100, 0x0107, 'a', ' ', 'b', 0x0001, 0x0000}));
    // A kind 0 ends the list; a nested string is copied without its end.
    const char16_t* inner = TextBuildCoded(9, {{1, 2}});
    EXPECT_EQ(WordsOf(TextBuildCoded(1, {{TEXT_PARAM_CODED1, inner}, {0, 0}, {1, 3}})),
              (Words{0x0101, 0x010A, 0x0109, 0x0101, 0x0102, 0x0001, 0x0000}));
}

TEST_F(TxtCoded, AppendingToBuffersAndStrings) {
    CArray<char16_t> buf;
    TextAppendCodedBufId(&buf, 5);
    EXPECT_EQ(Words(buf.begin(), buf.end()), (Words{0x0105, 0x0000}));
    TextAppendCodedBuf(&buf, 6, {{1, 1}});
    EXPECT_EQ(Words(buf.begin(), buf.end()),
              (Words{0x0105, 0x0002, 0x0106, 0x0101, 0x0101, 0x0000}));
    TextBuildCodedBufId(&buf, 7);  // empties first
    EXPECT_EQ(Words(buf.begin(), buf.end()), (Words{0x0107, 0x0000}));
    TextAppendCodedStrBuf(&buf, TextBuildCodedId(8));
    EXPECT_EQ(Words(buf.begin(), buf.end()), (Words{0x0107, 0x0002, 0x0108, 0x0000}));

    // An empty existing string gives a result that opens with CONCAT_CODED:
    // the parser takes it, the gate for outside strings does not.
    const char16_t empty[] = {TERM_FINAL};
    const char16_t* opened = TextAppendCodedStr(empty, TextBuildCodedId(8));
    EXPECT_EQ(WordsOf(opened), (Words{0x0002, 0x0108, 0x0000}));
    EXPECT_EQ(CParser::Validate(opened, opened + 3, false), opened + 3);
    EXPECT_FALSE(TextValidateCoded(opened));
    EXPECT_EQ(WordsOf(TextAppendCodedId(empty, 9)), (Words{0x0002, 0x0109, 0x0000}));

    // Such a string, or one opening with a literal run, appended to a
    // non-empty one keeps a single introducer, so the result stays valid.
    EXPECT_EQ(WordsOf(TextAppendCodedStr(TextBuildCodedId(7), opened)),
              (Words{0x0107, 0x0002, 0x0108, 0x0000}));
    const char16_t literal[] = {CONCAT_LITERAL, 'h', 'i', TERM_INTERMEDIATE, TERM_FINAL};
    EXPECT_EQ(WordsOf(TextAppendCodedStr(TextBuildCodedId(7), literal)),
              (Words{0x0107, 0x0003, 'h', 'i', 0x0001, 0x0000}));
}

TEST_F(TxtCoded, BuildParamsKeepsTheIdAndKeyOnly) {
    // Id 40000 (two words) with a key, and a parameter that is dropped.
    const char16_t base[] = {0x8101, 0x1E40, 0x8123, 0x0456, 0x0101, 0x0105, 0x0000};
    ASSERT_TRUE(TextValidateCoded(base));
    EXPECT_EQ(WordsOf(TextBuildCodedParams(base, {{TEXT_PARAM_NUM6, 2}})),
              (Words{0x8101, 0x1E40, 0x8123, 0x0456, 0x0106, 0x0102, 0x0000}));
    const char16_t plain[] = {0x0105, 0x0101, 0x0105, 0x0000};
    EXPECT_EQ(WordsOf(TextBuildCodedParams(plain, {})), (Words{0x0105, 0x0000}));
    const char16_t bad[] = {0x0004, 0x0000};
    EXPECT_ASSERT(TextBuildCodedParams(bad, {}), "(w & 0x7FFF) >= WORD_VALUE_BASE");
}

TEST_F(TxtCoded, EncryptedIdsEncodeAsTextZero) {
    uint32_t bits[2] = {1u << 5, 1u << 2};  // ids 5 and 34
    TextSetEncryptedStrings(40, bits);
    EXPECT_EQ(WordsOf(TextBuildCodedId(34)), (Words{0x0100, 0x0000}));
    EXPECT_TRUE(TestLogHas(Log(), 2,
                           u"Text: Encoding encrypted string (34). Check this string's security "
                           u"field."));
    EXPECT_EQ(WordsOf(TextBuildCoded(6, {{1, 5}})), (Words{0x0106, 0x0101, 0x0105, 0x0000}));
    EXPECT_EQ(WordsOf(TextBuildCodedId(40)), (Words{0x0128, 0x0000}));  // past the count
    EXPECT_TRUE(Log().empty());
    TextSetEncryptedStrings(40, bits);
    EXPECT_ASSERT(TextSetEncryptedStrings(41, bits),
                  "!context->encryptedIds || context->strCount == strCount");
}

TEST_F(TxtCoded, BuilderMisuseAsserts) {
    EXPECT_ASSERT(TextBuildCoded(1, {{16, 1}}), "param.kind <= TEXT_PARAM_ID3");
    EXPECT_ASSERT(TextBuildCoded(1, {{TEXT_PARAM_NUM1, u"x"}}), "!text");
    EXPECT_ASSERT(TextBuildCoded(1, {{TEXT_PARAM_CODED1, static_cast<const char16_t*>(nullptr)}}),
                  "coded");
    const char16_t empty[] = {TERM_FINAL};
    EXPECT_ASSERT(TextAppendCodedStr(TextBuildCodedId(1), empty), "coded && *coded");
    CArray<char16_t> unfinished;
    unfinished.Add(0x0105);
    EXPECT_ASSERT(TextAppendCodedBufId(&unfinished, 2), "buf->Top() == TERM_FINAL");
    // A nested string that is not valid shows in the builder's own check.
    const char16_t broken[] = {0x0105, 0x0110, 0x0000};
    EXPECT_ASSERT(TextBuildCoded(1, {{TEXT_PARAM_CODED1, broken}}),
                  "an unknown word where a parameter may begin");
}

using TxtValidate = TxtFixture;

TEST_F(TxtValidate, GateAcceptsAndRefuses) {
    struct Case {
        const char* name;
        Words words;
        bool valid;
    } cases[] = {
        {"id", {0x0105, 0}, true},
        {"id and key", {0x0105, 0x8123, 0x0456, 0x0101, 0x0102, 0}, true},
        {"literal item", {0x0105, 0x0003, 'a', 0x0001, 0x0002, 0x0106, 0}, true},
        {"segment right after a literal run", {0x0105, 0x0003, 'a', 0x0001, 0x0106, 0}, true},
        {"nested", {0x0105, 0x010A, 0x0106, 0x0107, 'x', 0x0001, 0x0001, 0x0101, 0x0100, 0},
         true},
        {"empty nested", {0x0105, 0x010B, 0x0001, 0}, true},
        {"words after the terminator are not read", {0x0105, 0, 0x0004}, true},
        {"starts with CONCAT_LITERAL", {0x0003, 'a', 0x0001, 0}, false},
        {"starts with CONCAT_CODED", {0x0002, 0x0105, 0}, false},
        {"starts with a character word", {0x0041, 0}, false},
        {"word 4 as a parameter", {0x0105, 0x0004, 0}, false},
        {"word 9 in a value", {0x0105, 0x0101, 0x8105, 0x0009, 0}, false},
        {"word 5 in a literal", {0x0105, 0x0107, 'a', 0x0005, 0x0001, 0}, false},
        {"intermediate ends the top level", {0x0105, 0x0001, 0}, false},
        {"intermediate is the last word", {0x0105, 0x0001}, false},
        {"0x110 where a parameter may begin", {0x0105, 0x0110, 0}, false},
        {"0x100 where a parameter may begin", {0x0105, 0x0100, 0}, false},
        {"value cut by the terminator", {0x0105, 0x0101, 0x8105, 0}, false},
        {"literal cut by the terminator", {0x0105, 0x0107, 'a', 'b', 0}, false},
        {"nested ends with the final terminator", {0x0105, 0x010A, 0x0106, 0}, false},
        {"CONCAT_CODED twice", {0x0105, 0x0002, 0x0002, 0x0106, 0}, false},
        {"concat at the end", {0x0105, 0x0002, 0}, false},
    };
    for (const Case& c : cases) {
        Log();
        EXPECT_EQ(TextValidateCoded(c.words.data(), c.words.size()), c.valid) << c.name;
        auto lines = Log();
        EXPECT_EQ(TestLogHas(lines, 2, u"Text: coded string refused"), !c.valid) << c.name;
    }
}

TEST_F(TxtValidate, BoundsAndTerminators) {
    // No terminator within the bound: refused without reading past it.
    Words unterminated(64, 0x0105);
    EXPECT_FALSE(TextValidateCoded(unterminated.data(), unterminated.size()));
    EXPECT_TRUE(TestLogHas(Log(), 2, u"no terminator within 64 words"));
    EXPECT_FALSE(TextValidateCoded(unterminated.data(), 0));

    // The parser's term: a final terminator must be the last word before
    // it, an intermediate one must have a word after it.
    const char16_t s[] = {0x0105, 0x0000, 0x0105};
    EXPECT_EQ(CParser::Validate(s, s + 2, false), s + 2);
    EXPECT_EQ(CParser::Validate(s, s + 3, false), nullptr);
    const char16_t t[] = {0x0105, 0x0001, 0x0000};
    EXPECT_EQ(CParser::Validate(t, t + 3, false), t + 2);
    EXPECT_EQ(CParser::Validate(t, t + 2, false), nullptr);
    EXPECT_EQ(CParser::Validate(t, t, false), nullptr);

    // Deep nesting costs the parser no stack; the gate lets in strings
    // nested at most TEXT_CODED_MAX_DEPTH deep, and says why it refuses.
    auto nested = [](unsigned depth) {
        Words deep;
        for (unsigned i = 0; i < depth; ++i)
            deep.insert(deep.end(), {0x0105, 0x010A});
        deep.push_back(0x0105);
        deep.insert(deep.end(), depth, 0x0001);
        deep.push_back(0);
        return deep;
    };
    Words deep = nested(50000);
    EXPECT_EQ(CParser::Validate(deep.data(), deep.data() + deep.size(), false),
              deep.data() + deep.size());
    EXPECT_FALSE(TextValidateCoded(deep.data(), deep.size()));
    deep[deep.size() - 2] = 0;  // one nested string left open
    EXPECT_EQ(CParser::Validate(deep.data(), deep.data() + deep.size(), false), nullptr);
    LogQueueNode* log = LogQueueOpen(0);
    const Words limit = nested(TEXT_CODED_MAX_DEPTH), past = nested(TEXT_CODED_MAX_DEPTH + 1);
    EXPECT_TRUE(TextValidateCoded(limit.data(), limit.size()));
    EXPECT_FALSE(TextValidateCoded(past.data(), past.size()));
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"nested deeper than the limit"));

    // Fifteen pairs of a text id and a segment marker, then the final
    // terminator: every marker opens a nested string, and the innermost
    // one ends with the final terminator instead of an intermediate one
    // (a nested string always ends with TERM_INTERMEDIATE), so the gate
    // refuses it for that, not for its depth. Closed properly, the same
    // fifteen levels pass.
    Words open;
    for (unsigned i = 0; i < 15; ++i)
        open.insert(open.end(), {0x0105, 0x010A});
    ASSERT_EQ(open.size(), 30u);
    open.push_back(0);
    EXPECT_FALSE(TextValidateCoded(open.data(), open.size()));
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"a nested string ends with the final terminator"));
    const Words closed = nested(15);
    EXPECT_TRUE(TextValidateCoded(closed.data(), closed.size()));
    LogQueueClose(log);
}

TEST_F(TxtValidate, StrictFaultDumpsWithTheKeysMasked) {
    // Id, key, a bad word, then words the parse never reached, among them
    // a two-word value that could be a key.
    const char16_t s[] = {0x0105, 0x8123, 0x0456, 0x0004, 0x0106, 0x8777, 0x0999, 0x0102, 0};
    TextParserSetSubstitute(77, u"AB");
    EXPECT_ASSERT(CParser::Validate(s, s + 9, true), "an unknown word where a parameter may begin");
    TextParserSetSubstitute(0, nullptr);
    auto lines = Log();
    std::vector<std::u16string> texts;
    for (auto& line : lines) {
        EXPECT_EQ(line.first, 2);
        texts.push_back(line.second);
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{
                         u"Text parser data string:",
                         u"0105 xxxx xxxx 0004 0106 xxxx xxxx 0102 ",
                         u"0000 ",
                         u"",
                         u"Text parser substitute string 77:",
                         u"0041 0042 ",
                         u"",
                     }));
    // The parse record is clear again: the next parse may start.
    EXPECT_EQ(CParser::Validate(s, s + 3, false), nullptr);
}

using TxtRing = TxtFixture;

TEST_F(TxtRing, KeepsTheLast16Buffers) {
    std::vector<const char16_t*> built;
    std::vector<CArray<char16_t>*> buffers;
    for (uint32_t id = 0; id < 20; ++id) {
        buffers.push_back(TextContextGetBuffer());
        built.push_back(TextBuildCodedBufId(buffers.back(), id));
    }
    TextReleaseBuffers();
    TextContext* context = TextContextGet();
    EXPECT_EQ(context->m_useCount, 0u);
    EXPECT_EQ(context->m_freeCount, 16u);
    // The newest 16 keep their words until handed out again (a freed one
    // would show under the address sanitizer), and come back oldest first.
    for (uint32_t id = 4; id < 20; ++id)
        EXPECT_EQ(WordsOf(built[id]), (Words{char16_t(0x100 + id), 0}));
    for (unsigned i = 4; i < 20; ++i)
        EXPECT_EQ(TextContextGetBuffer(), buffers[i]);
    // With all 16 kept ones handed out, the next is a new one. (The four
    // oldest were freed, so the allocator may give one of their addresses
    // again: only the ones in use are compared.)
    CArray<char16_t>* fresh = TextContextGetBuffer();
    for (unsigned i = 4; i < 20; ++i)
        EXPECT_NE(fresh, buffers[i]);
    EXPECT_EQ(context->m_freeCount, 0u);
    EXPECT_EQ(context->m_useCount, 17u);
    TextReleaseBuffers();
    EXPECT_EQ(context->m_freeCount, 16u);
    // A steady tick allocates nothing: the same buffers come round.
    TextBuildCodedId(1);
    EXPECT_EQ(context->m_freeCount, 15u);
}

using TxtReplace = TxtFixture;

const char16_t* NameOf(uint32_t value) {
    return value == 8 ? nullptr : TextBuildCodedId(500 + value);
}

TEST_F(TxtReplace, PlayerIdsBecomeNames) {
    const char16_t* inner = TextBuildCoded(9, {{TEXT_PARAM_ID1, 7}});
    const char16_t* coded = TextBuildCoded(
        0x105 - 0x100, {{TEXT_PARAM_ID1, 7}, {14, 8}, {1, 9},
                        {TEXT_PARAM_CODED1, inner}, {TEXT_PARAM_ID3, 40000}});
    const char16_t* replaced = TextReplaceParams(coded, 13, 15, NameOf);
    // 7 -> segment 10 with text 507; 8 -> an empty literal of kind 8; kind 1
    // stays; inside the nested string 7 is replaced too; 40000 -> 40500.
    EXPECT_EQ(WordsOf(replaced),
              (Words{0x0105, 0x010A, 0x02FB, 0x0001, 0x0108, 0x0001, 0x0101, 0x0109,
                     0x010A, 0x0109, 0x010A, 0x02FB, 0x0001, 0x0001, 0x010C, 0x8101,
                     0x2034, 0x0001, 0x0000}));
    EXPECT_TRUE(TextValidateCoded(replaced));

    // Only the kinds of the range are touched.
    EXPECT_EQ(WordsOf(TextReplaceParams(TextBuildCoded(5, {{TEXT_PARAM_ID1, 7}, {TEXT_PARAM_ID3, 8}}),
                                        15, 15, NameOf)),
              (Words{0x0105, 0x010D, 0x0107, 0x0107, 0x0001, 0x0000}));
}

TEST_F(TxtReplace, InvalidInputGivesTextZero) {
    const char16_t bad[] = {0x0105, 0x010D, 0x0107, 0x0004, 0};
    EXPECT_EQ(WordsOf(TextReplaceParams(bad, 13, 15, NameOf)), (Words{0x0100, 0x0000}));
    Words unterminated(TEXT_CODED_MAX_WORDS + 8, 0x0105);
    unterminated.push_back(0);
    EXPECT_EQ(WordsOf(TextReplaceParams(unterminated.data(), 13, 15, NameOf)),
              (Words{0x0100, 0x0000}));
    EXPECT_ASSERT(TextReplaceParams(bad, 14, 16, NameOf), "lastKind <= TEXT_PARAM_ID3");
}

TEST_F(TxtCoded, ContextSettings) {
    EXPECT_EQ(TextGetLanguage(), 0u);
    TextSetLanguage(8);
    EXPECT_EQ(TextGetLanguage(), 8u);
    EXPECT_FALSE(TextIsPlayerFemale());
    TextSetPlayerFemale(true);
    EXPECT_TRUE(TextIsPlayerFemale());
}

}  // namespace
