// Person notices: reports merge by type and character for two seconds,
// then the notice is dispatched and gone; reports without names are
// refused.
#include "qv/ui/game/gmperson.h"

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "qv/ui/game/gmpersonint.h"
#include "qv/ui/uitest.h"

namespace {

struct GmPersonTestNotice {
    uint32_t type;
    std::u16string character, friendName, member;
    bool operator==(const GmPersonTestNotice&) const = default;
};
using NoticeList = std::vector<GmPersonTestNotice>;

class GmPerson : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GmPersonContextCreate();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GmPersonContextDestroy();
        UiFixture::TearDown();
    }
    static NoticeList Notices() {
        NoticeList out;
        for (GmPersonNotice* n : g_personContext->notices)
            out.push_back({n->type, n->characterName.Ptr(), n->friendName.Ptr(), n->guildMemberName.Ptr()});
        return out;
    }
    LogQueueNode* m_log = nullptr;
};

TEST_F(GmPerson, ReportsMergeByTypeAndCharacterUntilDispatched) {
    GmPersonAddFriend(GM_PERSON_ONLINE, u"Ann", u"Blade");
    GmPersonUpdate(1.0f);
    GmPersonAddGuildMember(GM_PERSON_ONLINE, u"Annie", u"BLADE");  // the same character
    GmPersonAddFriend(GM_PERSON_ONLINE, u"Ann2", u"blade");        // a later name replaces
    GmPersonAddFriend(GM_PERSON_OFFLINE, u"Ann", u"Blade");        // another type: a second notice
    EXPECT_EQ(Notices(), (NoticeList{{0, u"Blade", u"Ann2", u"Annie"}, {1, u"Blade", u"Ann", u""}}));
    GmPersonUpdate(0.75f);
    EXPECT_EQ(Notices().size(), 2u);
    GmPersonUpdate(0.25f);  // two seconds since the first report
    EXPECT_EQ(Notices(), (NoticeList{{1, u"Blade", u"Ann", u""}}));
    GmPersonAddGuildMember(GM_PERSON_ONLINE, u"Annie", u"Blade");  // starts afresh
    GmPersonUpdate(1.0f);
    EXPECT_EQ(Notices(), (NoticeList{{0, u"Blade", u"", u"Annie"}}));
    GmPersonUpdate(1.0f);
    EXPECT_TRUE(Notices().empty());
    GmPersonAddFriend(GM_PERSON_OFFLINE, u"Ann", u"Blade");
    GmPersonClear();
    EXPECT_TRUE(Notices().empty());
}

// What the friend and guild clients may pass on: no character name (a
// friend going offline), no friend name, a type beyond the two; and names
// longer than a notice keeps.
TEST_F(GmPerson, ReportsWithoutNamesAreLoggedAndIgnored) {
    GmPersonAddFriend(GM_PERSON_OFFLINE, u"Ann", nullptr);
    GmPersonAddFriend(GM_PERSON_OFFLINE, u"Ann", u"");
    GmPersonAddGuildMember(GM_PERSON_ONLINE, nullptr, u"Blade");
    GmPersonAddFriend(2, u"Ann", u"Blade");
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Person: friend report of type 1 without a name ignored"));
    const std::u16string longName(300, u'x');
    GmPersonAddFriend(GM_PERSON_ONLINE, longName.c_str(), longName.c_str());
    GmPersonAddFriend(GM_PERSON_ONLINE, u"Ann", (longName + u"y").c_str());  // the same, once cut
    const NoticeList notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].character, std::u16string(GM_PERSON_NAME_CHARS, u'x'));
    EXPECT_EQ(notices[0].friendName, u"Ann");
}

}  // namespace
