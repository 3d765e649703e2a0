// The coded-text inspector of the tests reads back what the builders wrote:
// ids, numbers, literals with their escapes, nested strings and joins; and
// refuses what is not a coded string.
#include <string>

#include "base/rtl/prop.h"
#include "engine/text/text.h"
#include "engine/text/textdumptest.h"
#include "testing/testing.h"

namespace {

TEST(TxtInspect, ReadsBackWhatTheBuildersWrote) {
    PropContext* previous = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());
    const char16_t* inner = TextAppendCodedId(TextBuildCodedId(5), 6);
    const struct {
        const char16_t* coded;
        const char* expected;
    } cases[] = {
        {TextBuildCodedId(2436), "2436"},
        {TextBuildCodedId(100298), "100298"},  // two words
        {TextBuildCoded(2436, {{10, inner}, {1, 7u}, {2, 70000u}}), "2436([5 + 6], 7, 70000)"},
        {TextBuildCoded(8, {{7, u"a [b] \\c\u00e9"}}), "8(\"a [b] \\c\\u00E9\")"},
        {TextAppendCoded(TextBuildCodedId(1), 2, {{11, TextBuildCodedId(3)}}), "1 + 2([3])"},
        {u"Axe", "<invalid>"},
        {u"", "<invalid>"},
        {nullptr, "<invalid>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextInspect(c.coded), c.expected) << c.expected;
    const char16_t open[] = {0x100 + 2436, 0x10A, 0x105, 0};  // a nested string never closed
    EXPECT_EQ(TextInspect(open), "<invalid>");
    PropContextSet(previous);
    PropContextDestroy(context);
}

}  // namespace
