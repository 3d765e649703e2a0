// The message of the day's flag lines.
#include "qv/ui/account/actmotd.h"

#include <gtest/gtest.h>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

TEST(UiMotd, FlagLinesJoinTheirWordsAndFailAtAnUnknownOne) {
    ActMotdStartup();
    LogQueueNode* log = LogQueueOpen(0);
    struct Case {
        const char16_t* line;
        bool ok;
        uint32_t flags;
    } cases[] = {
        {u"", true, 0},
        {u"LangEnglish LocEurope", true, 0x40001},
        {u"\tlangchs  LangCHT \"LocJPN\"", true, 0x1000C0},  // case ignored, tabs and quotes
        {u"LangRussian LocCHN LocCHT LocKorea", true, 0x4A0400},
        {u"LangGerman Klingon LocEurope", false, 0x8},
    };
    for (const Case& c : cases) {
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(ActMotdParseFlags(c.line, &flags), c.ok);
        EXPECT_EQ(flags, c.flags);
    }
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Unknown flag token 'Klingon' in MotD file"));
    LogQueueClose(log);
    EXPECT_ASSERT(ActMotdParseFlags(u"LangEnglish", nullptr), "flags");
}

}  // namespace
