/*
 * Walks the settings table through one sequence of set, read and clear calls, checking defaults,
 * replacement and both limits. The steps build on each other, since the table keeps its values
 * between calls, so it is cleared first and again at the end.
 */
#include "qv/mission/missioncfg.h"

#include <string>

#include "testing/testing.h"

TEST(MisConfig, ServerSettingsWithDefaults) {
    MissionCliClearConfigValues();
    EXPECT_EQ(MissionCliGetConfigValue(u"MsgQueueFlushMs", 16), 16);
    EXPECT_TRUE(MissionCliSetConfigValue(u"MsgQueueFlushMs", 40));
    EXPECT_EQ(MissionCliGetConfigValue(u"MsgQueueFlushMs", 16), 40);
    EXPECT_TRUE(MissionCliSetConfigValue(u"MsgQueueFlushMs", 25));
    EXPECT_EQ(MissionCliGetConfigValue(u"MsgQueueFlushMs", 16), 25);
    // Lookup is case-sensitive: the lower-case spelling is a different, unset name.
    EXPECT_EQ(MissionCliGetConfigValue(u"msgqueueflushms", 16), 16);

    // Names and their number are bounded: what the server sends beyond
    // them is refused, and what was set stays.
    const std::u16string longName(MISSION_CONFIG_NAME_CHARS + 1, u'n');
    EXPECT_FALSE(MissionCliSetConfigValue(longName.c_str(), 1));
    EXPECT_EQ(MissionCliGetConfigValue(longName.c_str(), -1), -1);
    // Starts at 1 because MsgQueueFlushMs already holds one of the 64 places; Setting01 to
    // Setting63 take the rest.
    for (unsigned i = 1; i < MISSION_CONFIG_VALUES; ++i) {
        const std::u16string name = u"Setting" + std::u16string(1, char16_t(u'0' + i / 10)) +
                                    std::u16string(1, char16_t(u'0' + i % 10));
        EXPECT_TRUE(MissionCliSetConfigValue(name.c_str(), int(i)));
    }
    EXPECT_FALSE(MissionCliSetConfigValue(u"OneTooMany", 1));
    // A full table still accepts a new value for a name it holds.
    EXPECT_TRUE(MissionCliSetConfigValue(u"MsgQueueFlushMs", 30));
    EXPECT_EQ(MissionCliGetConfigValue(u"MsgQueueFlushMs", 16), 30);
    MissionCliClearConfigValues();
}
