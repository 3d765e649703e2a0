// The district chooser on a test clock with district counts the test
// answers: the entries it offers, when it asks for counts, what it reports
// or broadcasts, and its selection dialog.
#include "qv/ui/controls/uictldistrict.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/event/event.h"
#include "qv/const/constmissiontest.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/uidistrict.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uitest.h"

namespace {

// Drives the chooser and its dialog through frame messages and compares entry lists, wait bits and
// reported districts. Time and the network are replaced: g_now is the clock, s_net records each
// request for counts, and Answer hands a made-up reply straight to the event handler of the
// counts. Pick and Open stand in for the user on any drop list, and Values, Selected and Wait read
// the state back. Results leave by two routes, choices reported to the parent in m_chosen and
// travel broadcasts in g_travels. SetUp installs the clock and the network before it creates the
// counts, and a test that needs counts has to query before it answers.
constexpr uint32_t MAP = 30;
constexpr uint32_t DIALOG = UI_DISTRICT_ENTRY_DIALOG_VALUE;

// Milliseconds, moved by hand. It is a global because the tick procedure is a lambda without
// captures, which can reach only static state.
uint32_t g_now;
std::vector<std::vector<uint32_t>> g_requests;  // {mission, key}
std::vector<UiDistrict> g_travels;

// The request callback stores mission and key and drops its first argument. The handler passed to
// the last callback is ignored, so no reply arrives by itself: a request stays open until the test
// calls Answer.
const DistrictCountsNet s_net = {
    [] { return 1; },
    [] {},
    [](uint32_t, uint32_t mission, uint32_t key) { g_requests.push_back({mission, key}); },
    [](DistrictCountsHandler, bool) {},
};

int TravelListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Copies the district, so the tests can compare it after the broadcast has returned and the
    // sender's record may be gone. The message still goes on to FrameDefProc.
    if (hdr->msgId == UI_MSG_DISTRICT_TRAVEL)
        g_travels.push_back(*static_cast<const UiDistrict*>(msg));
    return FrameDefProc(hdr, msg, out);
}

// The instance is 0 because a plain entry has none; Plain(-2, 0) packs to 0xFE000000.
uint32_t Plain(int32_t territory, uint32_t language) {
    return UiDistrictPackEntry({territory, language, UI_DISTRICT_ENTRY_PLAIN, 0});
}
uint32_t Numbered(int32_t territory, uint32_t language, uint32_t instance) {
    return UiDistrictPackEntry({territory, language, UI_DISTRICT_ENTRY_NUMBERED, instance});
}

// Each test starts at tick 1000 with empty records and home region 0; a test that needs another
// region sets it before it makes the chooser, since the entries depend on it.
class UiCtlDistrict : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_now = 1000;
        g_requests.clear();
        g_travels.clear();
        ExeTimeSetTickProc([] { return g_now; });
        // Clock and network go in before DistrictCountsCreate, so the counts work on the
        // replacements from the start.
        DistrictCountsSetNet(&s_net);
        DistrictCountsCreate();
        GcTestSetHomeRegion(0);
        GcSetRegion(0);
        const uint32_t listener = FrameCreate(m_parent, 0, 90, TravelListener, nullptr);
        // The broadcast is delivered by registration, so the listener must register before a test
        // confirms a travel.
        FrameRegisterMsg(listener, UI_MSG_DISTRICT_TRAVEL);
        m_log = LogQueueOpen(0);
        m_answer = [this](const FrameMsgNotify& n) {
            // Other notifications of the chooser are left out of m_chosen; the data is copied
            // because it is only pointed to here.
            if (n.notifyId == UI_CTL_DISTRICT_NOTIFY_CHOSEN)
                m_chosen.push_back(*static_cast<const UiDistrict*>(n.data));
        };
    }
    void TearDown() override {
        LogQueueClose(m_log);
        // The counts are destroyed while s_net is still installed, and only then is the network
        // taken away. The base fixture goes last because SetUp started it first.
        DistrictCountsDestroy();
        DistrictCountsSetNet(nullptr);
        ExeTimeSetTickProc(nullptr);
        ConstMissionTestReset();
        GcTestSetHomeRegion(-1);
        UiLangSetEnv(nullptr);
        UiLangTestReset();
        UiFixture::TearDown();
    }

    uint32_t Make(uint32_t styles, UiDistrict current) {
        const uint32_t id = MakeChild(UiCtlDistrictProc, styles, {300, 40}, nullptr, 1);
        // A chooser has no create value, so it learns its district from this message, and the list
        // is filled by the time Make returns.
        FrameSendMsg(id, UI_CTL_DISTRICT_MSG_SET, &current, nullptr);
        return id;
    }
    static uint32_t List(uint32_t id) { return FrameGetChild(id, UI_CTL_DISTRICT_CHILD_LIST); }
    static std::vector<uint32_t> Values(uint32_t list) {
        std::vector<uint32_t> values;
        // The item count is read once, before the loop, and the values come back in list order,
        // which the expectations rely on.
        for (uint32_t i = 0, n = CtlGetValueByParam74(list); i < n; ++i)
            values.push_back(CtlDropListGetItemValue(list, i));
        return values;
    }
    static uint32_t Selected(uint32_t list) {
        const uint32_t index = CtlGetValueByParam76(list);
        // 0xFFFFFFFF stands for no selection, so that case can't be mistaken for index 0.
        return index == CTL_DROPLIST_INDEX_NULL ? 0xFFFFFFFF : CtlDropListGetItemValue(list, index);
    }
    static uint32_t Wait(uint32_t id) {
        uint32_t wait = 0;
        FrameSendMsg(id, UI_CTL_DISTRICT_MSG_GET_WAIT, nullptr, &wait);
        return wait;
    }
    // The user picks the entry of that value (as the drop list reports it).
    static void Pick(uint32_t list, uint32_t value) {
        const std::vector<uint32_t> values = Values(list);
        const auto at = std::find(values.begin(), values.end(), value);
        // A fatal assertion leaves only this function: after a missing value the calling test goes
        // on without a pick.
        ASSERT_NE(at, values.end()) << std::hex << value;
        const auto index = uintptr_t(at - values.begin());
        // Selecting the item and telling the parent are two steps, as the notification is what the
        // chooser acts on. Its data is the index itself cast to a pointer, not an address.
        CtlSendValue81(list, index);
        FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(index), nullptr);
    }
    // The user opens the list (the drop list opens it, then tells).
    static void Open(uint32_t list) {
        // The popup is opened before the notification, so a chooser that lacks fresh counts has to
        // end up without a popup although the list was just opened.
        CtlSendMsg79(list);
        FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_OPENED, nullptr, nullptr);
    }
    // The login server's answer for a map's territory: count for every language.
    static void Answer(uint32_t mission, int32_t territory, uint32_t count) {
        GcEventDistrictCounts answer{};
        answer.mapId = mission;
        answer.c = uint32_t(territory);
        // Every slot gets the same count, so the result doesn't depend on which slot a language
        // reads.
        for (unsigned i = 0; i < GC_DISTRICTS; ++i)
            answer.counts[i] = count;
        // Header and payload lie back to back in one byte buffer, and the event's size covers
        // both. They are copied in with memcpy because a byte array has no alignment promise for
        // either structure.
        uint8_t data[sizeof(EventDataMessage) + sizeof answer];
        EventDataMessage msg{GC_EVENT_DISTRICT_COUNTS, 0, sizeof answer};
        std::memcpy(data, &msg, sizeof msg);
        std::memcpy(data + sizeof msg, &answer, sizeof answer);
        uint32_t handled = 0;
        EventHdr hdr{0, EVENT_MESSAGE, sizeof data, &handled, nullptr};
        DistrictCountsOnNetEvent(&hdr, data);
    }
    // The chosen districts reported to the parent since the last call.
    std::vector<UiDistrict> Chosen() { return std::exchange(m_chosen, {}); }

    std::vector<UiDistrict> m_chosen;

    LogQueueNode* m_log = nullptr;
};

}  // namespace

TEST_F(UiCtlDistrict, EntryValuesPackBothWaysAndRegionsMapBackToTerritories) {
    const struct {
        UiDistrictEntry entry;
        uint32_t value;
    } packed[] = {
        {{-2, 0, UI_DISTRICT_ENTRY_PLAIN, 0}, 0xFE000000},
        {{7, 18, UI_DISTRICT_ENTRY_DIALOG, 0}, DIALOG},
        {{2, 10, UI_DISTRICT_ENTRY_NUMBERED, 4095}, 0x020A3FFF},
        {{6, 0, UI_DISTRICT_ENTRY_NUMBERED, 1}, 0x06003001},
    };
    for (const auto& c : packed) {
        EXPECT_EQ(UiDistrictPackEntry(c.entry), c.value);
        EXPECT_EQ(UiDistrictUnpackEntry(c.value), c.entry);
    }

    const struct {
        uint32_t region, language;
        int32_t territory;
    } back[] = {
        {0, 0, 0}, {1, 7, 6}, {2, 7, 5}, {4, 3, 2}, {5, 0, -2},
        {3, 1, 1}, {3, 6, 3}, {3, 8, 4}, {3, 0, 7}, {6, 0, 7},
    };
    for (const auto& c : back) {
        EXPECT_EQ(UiDistrictTerritoryOf(c.region, c.language), c.territory) << c.region << " " << c.language;
        // Territory 7 means none and belongs to no region, so there is no way back to check.
        if (c.territory != 7)
            EXPECT_EQ(UiDistrictRegionOf(c.territory), c.region);
    }
    EXPECT_EQ(UiDistrictRegionOf(9), UI_DISTRICT_REGIONS);
}

// The list for each state of the counts, with the selection it keeps.
TEST_F(UiCtlDistrict, TheListOffersTheKnownInstancesAndTheOtherDistricts) {
    const uint32_t intl = Plain(-2, 0);
    const struct {
        const char* what;
        int counts;  // -1 none, -2 asked and waiting, else the answer
        uint32_t ageMs;
        int32_t instance;
        std::vector<uint32_t> values;
    } cases[] = {
        {"no counts", -1, 0, 0, {Plain(0, 0), Numbered(0, 0, 1), intl, DIALOG}},
        {"no counts, a higher instance", -1, 0, 4, {Plain(0, 0), Numbered(0, 0, 1), Numbered(0, 0, 4), intl, DIALOG}},
        {"waiting", -2, 0, 0, {Plain(0, 0), Numbered(0, 0, 1), intl, DIALOG}},
        {"fresh 0", 0, 0, 0, {Plain(0, 0), Numbered(0, 0, 1), intl, DIALOG}},
        {"fresh 3", 3, 0, 2,
         {Plain(0, 0), Numbered(0, 0, 1), Numbered(0, 0, 2), Numbered(0, 0, 3), intl, DIALOG}},
        {"stale 3", 3, 31000, 0,
         {Plain(0, 0), Numbered(0, 0, 1), Numbered(0, 0, 2), Numbered(0, 0, 3), intl, DIALOG}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts outlive the chooser, so without this a case would see the answer given to the
        // one before it.
        DistrictCountsClear();
        // Three states: -1 skips the query, -2 queries and leaves it open, and 0 or more queries
        // and answers.
        if (c.counts != -1)
            DistrictCountsQuery(MAP, 0);
        if (c.counts >= 0)
            Answer(MAP, 0, uint32_t(c.counts));
        // The clock moves after the answer and before the chooser is made, so the counts are ageMs
        // old when the list is built.
        g_now += c.ageMs;
        const uint32_t id = Make(0, {MAP, 0, 0, c.instance});
        EXPECT_EQ(Values(List(id)), c.values);
        EXPECT_EQ(Selected(List(id)), c.instance ? Numbered(0, 0, uint32_t(c.instance)) : Plain(0, 0));
        FrameDestroy(id);
    }
}

TEST_F(UiCtlDistrict, HomeRegionInterfaceLanguageAndMapTypeShapeTheOtherEntries) {
    UiTestPrefs prefs;
    // Logged in with home region 2, so French may be the interface language.
    const UiLangEnv env = {[] { return 3u; }, [] { return uint32_t(0); }, [] { return int32_t(2); },
                           [] { return false; }, [] { return 0; }};
    UiLangSetEnv(&env);
    UiLangTestReset();
    // Territory 2 in German: English and the interface language (French)
    // beside it; its other languages only through the dialog.
    GcTestSetHomeRegion(2);
    UiLanguageSet(2, 0, nullptr);
    uint32_t id = Make(0, {MAP, 2, 3, 0});
    // The current territory and language come first with their instance, then the same territory
    // in English and in the interface language, then the international district and the dialog
    // entry.
    EXPECT_EQ(Values(List(id)), (std::vector<uint32_t>{Plain(2, 3), Numbered(2, 3, 1), Plain(2, 0), Plain(2, 2),
                                                       Plain(-2, 0), DIALOG}));
    FrameDestroy(id);

    // Home region 5 meets only itself: nothing else to offer.
    GcTestSetHomeRegion(5);
    id = Make(0, {MAP, 5, 0, 0});
    // Both the international district and the dialog entry are gone, not just the languages.
    EXPECT_EQ(Values(List(id)), (std::vector<uint32_t>{Plain(5, 0), Numbered(5, 0, 1)}));
    FrameDestroy(id);

    // In the international district: the district last visited outside it
    // (values 6 and 5), else the home region's.
    GcTestSetHomeRegion(0);
    UiLangSetEnv(nullptr);
    UiLangTestReset();
    id = Make(0, {MAP, -2, 0, 0});
    // No district has been stored yet, so the entry beside the international ones falls back to
    // territory 0, the home region.
    EXPECT_EQ(Values(List(id)), (std::vector<uint32_t>{Plain(-2, 0), Numbered(-2, 0, 1), Plain(0, 0), DIALOG}));
    FrameDestroy(id);
    // Value 6 holds the territory and value 5 the language: 2 and 4 turn the fallback Plain(0, 0)
    // into Plain(2, 4).
    PrefSetValue(6, 2);
    PrefSetValue(5, 4);
    id = Make(0, {MAP, -2, 0, 0});
    EXPECT_EQ(Values(List(id)), (std::vector<uint32_t>{Plain(-2, 0), Numbered(-2, 0, 1), Plain(2, 4), DIALOG}));
    FrameDestroy(id);

    // A map of type 19 under a region that meets the international one.
    ConstMissionClientData record = *ConstMissionGetClientData(MAP);
    record.type = 19;
    ConstMissionTestSetRecord(MAP, &record);
    id = Make(0, {MAP, 0, 0, 0});
    // Compare the first case of the instance test: same district and home region, but type 19
    // removes the international and the dialog entry.
    EXPECT_EQ(Values(List(id)), (std::vector<uint32_t>{Plain(0, 0), Numbered(0, 0, 1)}));
    FrameDestroy(id);
}

TEST_F(UiCtlDistrict, OpeningAsksForMissingOrStaleCountsAndOpensWhenTheyArrive) {
    const uint32_t id = Make(0, {MAP, 0, 0, 0});
    const uint32_t list = List(id);
    Open(list);
    EXPECT_FALSE(CtlDropListHasPopup(list));
    // The key of the request is the territory, here 0.
    EXPECT_EQ(g_requests, (std::vector<std::vector<uint32_t>>{{MAP, 0}}));
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_COUNTS);
    EXPECT_FALSE(FrameIsEnabled(list));
    // The wait is tied to the territory asked for, so an answer for territory 1 must neither
    // enable the list nor open it.
    Answer(MAP, 1, 2);  // another territory's: still waiting
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_COUNTS);
    Answer(MAP, 0, 2);
    EXPECT_EQ(Wait(id), 0u);
    EXPECT_TRUE(FrameIsEnabled(list));
    EXPECT_TRUE(CtlDropListHasPopup(list));
    EXPECT_EQ(Values(list).size(), 5u);  // plain, 1, 2, international, dialog

    // Fresh: opens at once with the list rebuilt; at 31 s asks again.
    CtlSendMsg73(list);
    // The answer came at tick 1000, so the counts are now 30999 ms old and still fresh. One tick
    // more makes 31000, which already counts as stale: the limit itself is included.
    g_now += 30999;
    Open(list);
    EXPECT_TRUE(CtlDropListHasPopup(list));
    EXPECT_EQ(g_requests.size(), 1u);
    CtlSendMsg73(list);
    g_now += 1;
    Open(list);
    EXPECT_FALSE(CtlDropListHasPopup(list));
    EXPECT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_COUNTS);
}

TEST_F(UiCtlDistrict, AChoiceIsReportedWithInstanceZeroWhenTheCountsSayNone) {
    // Queried but not answered on purpose: a pending count must not be taken for zero, so instance
    // 1 is reported as picked.
    DistrictCountsQuery(MAP, 0);
    uint32_t id = Make(0, {MAP, 0, 0, 0});
    // Asked and unanswered: the counts are not known to be zero.
    Pick(List(id), Numbered(0, 0, 1));
    EXPECT_EQ(Chosen(), (std::vector<UiDistrict>{{MAP, 0, 0, 1}}));
    Answer(MAP, 0, 0);
    Pick(List(id), Numbered(0, 0, 1));
    // The same pick as before now gives instance 0, because the answer says that there is no
    // district of this language.
    EXPECT_EQ(Chosen(), (std::vector<UiDistrict>{{MAP, 0, 0, 0}}));
    Pick(List(id), Plain(-2, 0));
    EXPECT_EQ(Chosen(), (std::vector<UiDistrict>{{MAP, -2, 0, 0}}));
    // The choice stays shown, beside the current district.
    EXPECT_EQ(Selected(List(id)), Plain(-2, 0));
    EXPECT_TRUE(g_travels.empty());
}

TEST_F(UiCtlDistrict, TravelAsksFirstAndDisablesTheListUntilTheTravelIsAnswered) {
    DistrictCountsQuery(MAP, 0);
    Answer(MAP, 0, 3);
    const uint32_t id = Make(UI_CTL_DISTRICT_STYLE_TRAVEL, {MAP, 0, 0, 2});
    const uint32_t list = List(id);
    // The district the player is in: nothing.
    Pick(list, Numbered(0, 0, 2));
    EXPECT_EQ(FrameGetChild(id, UI_CTL_DISTRICT_CHILD_CONFIRM), 0u);
    EXPECT_EQ(Wait(id), 0u);

    // Another: a question; No shows the current one again.
    Pick(list, Numbered(0, 0, 3));
    uint32_t box = FrameGetChild(id, UI_CTL_DISTRICT_CHILD_CONFIRM);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_CONFIRM);
    EXPECT_FALSE(FrameIsEnabled(list));
    FrameSendMsg(FrameGetChild(box, DLG_MSG_CHILD_BTN_NO), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(FrameGetChild(id, UI_CTL_DISTRICT_CHILD_CONFIRM), 0u);
    EXPECT_EQ(Wait(id), 0u);
    // The pick had moved the selection to instance 3; refusing has to put it back to the current
    // instance 2.
    EXPECT_EQ(Selected(list), Numbered(0, 0, 2));
    EXPECT_TRUE(g_travels.empty());

    // Yes: the travel is broadcast and the list waits for its answer.
    Pick(list, Numbered(0, 0, 1));
    box = FrameGetChild(id, UI_CTL_DISTRICT_CHILD_CONFIRM);
    ASSERT_NE(box, 0u);
    FrameSendMsg(FrameGetChild(box, DLG_MSG_CHILD_BTN_YES), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(g_travels, (std::vector<UiDistrict>{{MAP, 0, 0, 1}}));
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_TRAVEL);
    EXPECT_FALSE(FrameIsEnabled(list));
    // In travel mode the choice goes out as a broadcast and the parent is not notified.
    EXPECT_TRUE(Chosen().empty());
    // A first word other than 0 must leave the wait alone; only 0 there would end it.
    uint32_t notOver[2] = {1, 0};
    FrameBroadcastMsg(UI_MSG_DISTRICT_TRAVEL_ENDED, notOver, nullptr);
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_TRAVEL);
    FrameBroadcastMsg(UI_MSG_DISTRICT_TRAVEL_ANSWERED, nullptr, nullptr);
    EXPECT_EQ(Wait(id), 0u);
    EXPECT_TRUE(FrameIsEnabled(list));
    // Being answered does not make instance 1 current. No new district was set, so the list
    // returns to instance 2.
    EXPECT_EQ(Selected(list), Numbered(0, 0, 2));
}

TEST_F(UiCtlDistrict, ACurrentDistrictOutOfRangeIsLoggedAndChangesNothing) {
    const uint32_t id = Make(0, {MAP, 0, 0, 0});
    const std::vector<uint32_t> before = Values(List(id));
    // Throws away what was logged so far, so that the first bad record can't pass on an older
    // line.
    TestLogRead(m_log);
    // Each record breaks one bound: territory 9 is past 6, language 18 means none, instance 4096
    // is one past the 12 bits, -1 is none, and mission 900 lies past 877. The none values are
    // accepted only together, as in the record set at the end.
    for (UiDistrict bad : {UiDistrict{MAP, 9, 0, 0}, UiDistrict{MAP, 0, 18, 0}, UiDistrict{MAP, 0, 0, 4096},
                           UiDistrict{MAP, 0, 0, -1}, UiDistrict{900, 0, 0, 0}}) {
        FrameSendMsg(id, UI_CTL_DISTRICT_MSG_SET, &bad, nullptr);
        EXPECT_EQ(Values(List(id)), before);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"District chooser")) << bad.territory;
    }
    // The none record is taken: an empty list.
    UiDistrict none = UI_DISTRICT_NONE;
    FrameSendMsg(id, UI_CTL_DISTRICT_MSG_SET, &none, nullptr);
    EXPECT_TRUE(Values(List(id)).empty());
}

TEST_F(UiCtlDistrict, CountsPastTheInstanceFieldStopAtItsLargestNumber) {
    DistrictCountsQuery(MAP, 0);
    // Instance 4096 is 0x1000 and would run into the kind bits of the packed value, so the list
    // has to stop at 4095 however large the count is.
    Answer(MAP, 0, 100000);
    const uint32_t id = Make(0, {MAP, 0, 0, 0});
    const std::vector<uint32_t> values = Values(List(id));
    // One plain entry, 4095 instances, then the international district and the dialog entry: 4098
    // in all. The plain entry takes index 0, so index n holds instance n.
    ASSERT_EQ(values.size(), 1u + UI_DISTRICT_INSTANCE_MAX + 2);
    EXPECT_EQ(values[UI_DISTRICT_INSTANCE_MAX], Numbered(0, 0, UI_DISTRICT_INSTANCE_MAX));
}

// The dialog's region and language lists by home region.
TEST_F(UiCtlDistrict, TheDialogOffersTheRegionsAndLanguagesOfTheHomeRegion) {
    const struct {
        int32_t home, territory;
        std::vector<uint32_t> regions;
        uint32_t region;
        std::vector<uint32_t> languages;
    } cases[] = {
        {0, 0, {0, 4, 3, 5}, 0, {0}},
        {2, 2, {0, 4, 3, 5}, 4, {0, 2, 3, 4, 5, 9, 10}},
        {0, 3, {0, 4, 3, 5}, 3, {1, 6, 8}},
        {5, 5, {2}, 2, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        GcTestSetHomeRegion(c.home);
        const uint32_t id = Make(0, {MAP, c.territory, 0, 0});
        // The dialog is made directly under the chooser, not picked from its list, so it has to be
        // given its district by the message below.
        const uint32_t dialog = FrameCreate(id, 0x10, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG, UiCtlDistrictDlgProc,
                                            nullptr);
        UiDistrict d{MAP, c.territory, 0, 0};
        FrameSendMsg(dialog, UI_CTL_DISTRICT_MSG_SET, &d, nullptr);
        const uint32_t regions = FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_REGIONS);
        const uint32_t languages = FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES);
        EXPECT_EQ(Values(regions), c.regions);
        EXPECT_EQ(Selected(regions), c.region);
        EXPECT_EQ(Values(languages), c.languages);
        // A list with one entry leaves nothing to choose and is disabled: home region 5 offers
        // region 2 alone, and region 0 has one language.
        EXPECT_EQ(FrameIsEnabled(regions), c.regions.size() >= 2);
        EXPECT_EQ(FrameIsEnabled(languages), c.languages.size() >= 2);
        UiDistrict selected{};
        FrameSendMsg(dialog, UI_CTL_DISTRICT_DLG_MSG_GET, nullptr, &selected);
        EXPECT_EQ(selected, (UiDistrict{MAP, c.territory, 0, 0}));
        FrameDestroy(id);
    }
}

TEST_F(UiCtlDistrict, TheDialogWaitsForStaleCountsAndItsChoiceReachesTheParent) {
    GcTestSetHomeRegion(2);
    const uint32_t id = Make(0, {MAP, 0, 0, 0});
    Pick(List(id), DIALOG);
    const uint32_t dialog = FrameGetChild(id, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(Wait(id), UI_CTL_DISTRICT_WAIT_DIALOG);
    EXPECT_FALSE(FrameIsEnabled(List(id)));
    // Picking the dialog entry opens the dialog and is not itself reported as a choice.
    EXPECT_TRUE(Chosen().empty());

    // The region: territory 2 in French; the list follows as it changes.
    const uint32_t regions = FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_REGIONS);
    const uint32_t languages = FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES);
    const uint32_t instances = FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_INSTANCES);
    Pick(regions, 4);
    Pick(languages, 2);
    // Changes in the dialog are mirrored in the chooser's list before OK, without a report to the
    // parent.
    EXPECT_EQ(Selected(List(id)), Plain(2, 2));

    // The instance list: no counts, so it asks and opens by itself.
    Open(instances);
    EXPECT_FALSE(CtlDropListHasPopup(instances));
    // The request is for territory 2, the one selected in the dialog, and not for the chooser's
    // current territory 0.
    EXPECT_EQ(g_requests, (std::vector<std::vector<uint32_t>>{{MAP, 2}}));
    // The other lists are locked during the wait, so the territory can't change under the request.
    EXPECT_FALSE(FrameIsEnabled(regions));
    Answer(MAP, 2, 2);
    EXPECT_TRUE(CtlDropListHasPopup(instances));
    EXPECT_TRUE(FrameIsEnabled(regions));
    // This list holds bare instance numbers with 0 for any, not packed entries like the chooser's
    // own list.
    EXPECT_EQ(Values(instances), (std::vector<uint32_t>{0, 1, 2}));
    Pick(instances, 2);
    EXPECT_EQ(Selected(List(id)), Numbered(2, 2, 2));

    FrameSendMsg(FrameGetChild(dialog, UI_CTL_DISTRICT_DLG_CHILD_OK), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(FrameGetChild(id, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG), 0u);
    // Exactly one report, with all three choices combined, after the dialog is gone.
    EXPECT_EQ(Chosen(), (std::vector<UiDistrict>{{MAP, 2, 2, 2}}));
    EXPECT_EQ(Wait(id), 0u);

    // Cancel shows the current district again.
    Pick(List(id), DIALOG);
    const uint32_t again = FrameGetChild(id, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG);
    Pick(FrameGetChild(again, UI_CTL_DISTRICT_DLG_CHILD_REGIONS), 5);
    // Region 5 is the international district, which has no languages to choose from, so the
    // language list is hidden and not merely disabled.
    EXPECT_FALSE(FrameIsShown(FrameGetChild(again, UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES)));
    EXPECT_EQ(Selected(List(id)), Plain(-2, 0));
    FrameSendMsg(FrameGetChild(again, UI_CTL_DISTRICT_DLG_CHILD_CANCEL), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(FrameGetChild(id, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG), 0u);
    // The current district is still territory 0: the choice confirmed earlier was only reported,
    // and no new district was set since.
    EXPECT_EQ(Selected(List(id)), Plain(0, 0));
    EXPECT_TRUE(Chosen().empty());
}
