// The mission client's record, its map-entry messages, the map-load
// announcement with its deletion rule, the ready handshake and the named
// settings; the entry against the local game server, which plays the data
// set's own world script.
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missiontest.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/pref/pref.h"
#include "testing/testarchive.h"
#include "tools/gameserver/gsagents.h"

namespace {

// What the receiver of the map-load announcement saw; it accepts when told.
struct MapLoadSeen {
    // Assigning the message's file name copies its text, so a test can still compare the path
    // after the announcement's own buffer is gone.
    std::u16string path;
    uint32_t mapId = 0, mapKind = 0, spawn = 0;
    float x = 0, y = 0, facing = 0;
    // Counts announcements whether or not they were accepted. Zeroed fields alone could not tell
    // "nothing announced" from "announced with zeros".
    unsigned count = 0;
};
MapLoadSeen g_misSeen;
// While false the receiver leaves the result at 0, which is how a map nobody loads looks to the
// handler. MisFrames sets it back to false, so a test has to set it after the frames are built.
bool g_misAccept;

// The number travels in the payload pointer itself and the pointer is never followed, hence the
// cast to an integer.
std::vector<uintptr_t> g_misDistricts;  // UI 195's payloads

// Runs inside the handler's broadcast and leaves what it heard in the globals, which the tests
// read once the handler has returned. It answers 1 for its two messages and 0 for others.
int MisLoadReceiver(const FrameMsgHdr* hdr, void* msg, void*) {
    if (hdr->msgId == UI_MSG_MISSION_DISTRICT) {
        g_misDistricts.push_back(reinterpret_cast<uintptr_t>(msg));
        return 1;
    }
    if (hdr->msgId != UI_MSG_MISSION_MAP_LOAD)
        return 0;
    auto* load = static_cast<UiMsgMissionMapLoad*>(msg);
    g_misSeen.path = load->fileName;
    g_misSeen.mapId = load->mapId;
    g_misSeen.mapKind = load->mapKind;
    g_misSeen.x = load->x;
    g_misSeen.y = load->y;
    g_misSeen.facing = load->facing;
    g_misSeen.spawn = load->connectFlags;
    ++g_misSeen.count;
    // The sender has to clear the result before it announces. A leftover 1 would make a map nobody
    // took look accepted.
    EXPECT_EQ(*load->result, 0u);
    if (g_misAccept)
        *load->result = 1;
    return 1;
}

std::u16string PathOf(uint32_t fileId) {
    // Four units have to hold the path with its closing zero, because the conversion to a string
    // on return reads up to that zero. The conversion also copies the text out before the local
    // array dies.
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return path;
}

// A frame that hears the announcement (frames are the process's).
class MisFrames {
public:
    // The order matters: the fake graphics go in before the device is made, the device exists
    // before the frames start, and the frame exists before it is registered for its two messages.
    MisFrames() {
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        m_frame = FrameCreate(0, 0, 1, MisLoadReceiver, nullptr);
        FrameRegisterMsg(m_frame, UI_MSG_MISSION_MAP_LOAD);
        FrameRegisterMsg(m_frame, UI_MSG_MISSION_DISTRICT);
        // The globals outlive a test, so what an earlier one left is wiped here. Otherwise a check
        // for exactly one announcement would depend on the order of the tests.
        g_misDistricts.clear();
        g_misSeen = MapLoadSeen{};
        g_misAccept = false;
    }
    // Undone in reverse: the frames go while their device is still open, and the fake graphics go
    // last because the device was made under them.
    ~MisFrames() {
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }

private:
    HGrDevice m_device = nullptr;
    uint32_t m_frame = 0;
};

// The record alone, in this thread's default context.
class MisRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The context belongs to the thread and not to the fixture, so it is reset before each
        // test as well as after it.
        MissionCliTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        MissionCliTestReset();
    }
    // Only severity 2 counts, so a matching line of severity 1 does not satisfy a test. The part
    // may stand anywhere in the logged text.
    bool Logged2(const std::u16string& part) {
        for (const auto& [severity, text] : TestLogRead(m_log))
            if (severity == 2 && text.find(part) != std::u16string::npos)
                return true;
        return false;
    }
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// The first values for mission and map kind are ones no message can set: 877 is one past 876, the
// highest mission accepted, and 2 is one past map kind 1. The reset has to bring them back without
// touching the part that belongs to the player.
TEST_F(MisRecord, ANewRecordHasNoMapAndTheResetKeepsThePlayersOwnPart) {
    EXPECT_EQ(MissionCliGetMap(), 2u);
    EXPECT_EQ(MissionCliGetMissionId(), 877u);
    EXPECT_EQ(MissionCliGetPlayerMissionId(), 877u);
    EXPECT_EQ(MissionCliGetDistrict(), -1);
    EXPECT_EQ(MissionCliGetDistrictLanguage(), 18u);
    MissionCliContext& c = MissionCliCtx();
    EXPECT_EQ(c.manifestMission, 877u);
    EXPECT_EQ(c.manifestPhase, 2u);
    EXPECT_EQ(c.manifestType, 4u);
    EXPECT_EQ(c.playerMap, 2u);

    // Every field away from its first value, then the reset.
    const uint8_t id[16] = {1, 2, 3};
    // The array's other thirteen bytes are zero. Byte 2, holding 3, is the one looked at after the
    // reset.
    MissionCliSetCharacterId(id);
    MissionCliSetCharacterName(u"A name longer than nineteen");
    MissionCliSetAccountEmail(u"player@example.test");
    MissionTestRec settingRec(395);
    settingRec.S(u"MsgQueueFlushMs", 128).U(40);
    MissionCliOnMsg395(settingRec.Data(), nullptr);
    // The entry's six values are player 7, mission 12, map kind 1, district 3, language 2 and
    // observer 0. The server's clock is put 1000000000 units ahead, so that a lost offset shows
    // clearly in the checks.
    MissionTestRec rec = MissionTest425({7, 12, 1, 3, 2, 0}, {}, u"Server Name", TimeGetFileTime() + 1000000000);
    MissionCliOnMsg425(rec.Data(), nullptr);
    MissionTestRec gm(371);
    // 7 sets all three flag bits, so the reset has something to clear in each.
    gm.U(7);
    MissionCliOnMsg371(gm.Data(), nullptr);
    MissionTestRec item(432);
    item.U(9);
    // Besides storing the value 9, message 432 switches on the item client's file notices, which
    // is state outside the mission record.
    MissionCliOnMsg432(item.Data(), nullptr);
    EXPECT_TRUE(ItemCliIsFileNotifyOn());
    // The manifest fields, the state and the observe time are written straight into the context,
    // so the reset is tested on them without the messages that would normally lead there.
    c.manifestMission = 3;
    c.manifestPhase = 0;
    c.manifestType = 1;
    c.state = MISSION_STATE_ENTERED | MISSION_STATE_REPORTED;
    c.lastObserveListMs = 5;
    c.systemText = u"text";
    EXPECT_EQ(MissionCliGetMap(), 1u);
    EXPECT_EQ(std::u16string(MissionCliGetCharacterName()), u"Server Name");
    EXPECT_EQ(MissionCliGetItemValue(), 9u);
    // Only half of the 1000000000 units is asked for, since the local clock moves on between
    // building the message and this check.
    EXPECT_GT(MissionCliGetServerFileTime(), TimeGetFileTime() + 500000000);

    // The reset is given the context itself, so the references and getters used above go on
    // reading the same object afterwards.
    MissionCliContextReset(&c);
    EXPECT_EQ(MissionCliGetMap(), 2u);
    EXPECT_EQ(MissionCliGetMissionId(), 877u);
    EXPECT_EQ(MissionCliGetDistrict(), -1);
    EXPECT_EQ(MissionCliGetDistrictLanguage(), 18u);
    EXPECT_EQ(MissionCliGetCharacterName()[0], 0);
    EXPECT_EQ(c.manifestMission, 877u);
    EXPECT_EQ(c.manifestPhase, 2u);
    EXPECT_EQ(c.manifestType, 4u);
    EXPECT_EQ(c.state, 0u);
    EXPECT_EQ(c.playerFlags, 0u);
    EXPECT_EQ(c.lastObserveListMs, 0u);
    EXPECT_TRUE(c.systemText.empty());
    EXPECT_EQ(MissionCliGetItemValue(), 0u);
    // The difference is unsigned, so it is turned into a signed number before it becomes a double.
    // A server time 5 units behind would otherwise read as about 1.8e19 and not as -5.
    EXPECT_NEAR(double(int64_t(MissionCliGetServerFileTime() - TimeGetFileTime())), 0.0, 1e8);
    // Kept: the character id, the player's own mission and map kind, the
    // player id, the settings and the e-mail.
    EXPECT_EQ(MissionCliGetCharacterId()[2], 3);
    EXPECT_EQ(MissionCliGetPlayerMissionId(), 12u);
    EXPECT_EQ(c.playerMap, 1u);
    EXPECT_EQ(MissionCliGetPlayerId(), 7u);
    EXPECT_EQ(MissionCliGetConfigValue("MsgQueueFlushMs", 16), 40);
    EXPECT_EQ(std::u16string(MissionCliGetAccountEmail()), u"player@example.test");
    // The mission reset does not reach the item client, so the notices that 432 switched on are
    // cleared here for the tests that follow.
    ItemCliResetRecords();
}

// The last unit of each field is kept for the closing zero: 26 letters are cut to 19, a to s, and
// an address of 100 units to 63.
TEST_F(MisRecord, NamesAndTheEMailAreCutToTheirFields) {
    MissionCliSetCharacterName(u"abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(std::u16string(MissionCliGetCharacterName()), u"abcdefghijklmnopqrs");
    std::u16string longMail(100, u'm');
    MissionCliSetAccountEmail(longMail.c_str());
    EXPECT_EQ(std::u16string(MissionCliGetAccountEmail()).size(), 63u);
}

TEST_F(MisRecord, TheFlagsMessageCopiesItsThreeBitsAndKeepsTheOthers) {
    // The connected mark stands for the state that message 371 must not touch. It is set once and
    // checked again after each case.
    MissionCliTestSetConnected(true);
    struct Case {
        uint32_t flags;
        bool gameMaster, flag2;
        uint32_t bit0;
    };
    // 4 is the game master bit, 2 the second flag and 1 the raw low bit. The closing 0 comes
    // straight after 7, which shows that the message clears bits as well as setting them.
    const Case cases[] = {{4, true, false, 0}, {2, false, true, 0}, {1, false, false, 1}, {7, true, true, 1},
                          {0, false, false, 0}};
    for (const Case& c : cases) {
        MissionTestRec r(371);
        r.U(c.flags);
        MissionCliOnMsg371(r.Data(), nullptr);
        EXPECT_EQ(MissionCliIsGameMaster(), c.gameMaster) << c.flags;
        EXPECT_EQ(MissionCliGetFlag2(), c.flag2) << c.flags;
        EXPECT_EQ(MissionCliCtx().playerFlags & 1, c.bit0) << c.flags;
        EXPECT_TRUE(MissionCliIsConnected()) << c.flags;
    }
}

// The sixth value of an entry marks an observer. The first entry plays mission 12 with map kind 0,
// the second watches mission 40 with kind 1. The current map follows the second, while the
// player's own mission and kind stay at 12 and 0.
TEST_F(MisRecord, AnObservedMapKeepsThePlayersOwnMission) {
    MissionTestRec played = MissionTest414({5, 12, 0, 2, 0, 0});
    MissionCliOnMsg414(played.Data(), nullptr);
    MissionTestRec watched = MissionTest414({5, 40, 1, 3, 4, 1});
    MissionCliOnMsg414(watched.Data(), nullptr);
    EXPECT_EQ(MissionCliGetMissionId(), 40u);
    EXPECT_EQ(MissionCliGetMap(), 1u);
    EXPECT_EQ(MissionCliGetDistrict(), 3);
    EXPECT_EQ(MissionCliGetDistrictLanguage(), 4u);
    EXPECT_EQ(MissionCliGetPlayerMissionId(), 12u);
    EXPECT_EQ(MissionCliCtx().playerMap, 0u);
    EXPECT_TRUE(MissionCliIsObserver());
    EXPECT_TRUE(MissionCliGetState() & MISSION_STATE_ENTERED);
}

// Outside data that cannot be is dropped whole, before anything is stored.
TEST_F(MisRecord, MapMessagesWithImpossibleValuesAreLoggedAndDropped) {
    // The frames are here so that the announcement count can prove that no refused map was
    // announced.
    MisFrames frames;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        MissionTestEntry entry;
        MissionTestMap map;
    };
    // Each case spoils one value and leaves the other half of the message at the helper's
    // defaults, so a refusal can only come from the value the case names.
    const Case cases[] = {
        {"mission 877", {1, 877, 0, 1, 0, 0}, {}},
        {"kind 2", {1, 12, 2, 1, 0, 0}, {}},
        {"language 19", {1, 12, 0, 1, 19, 0}, {}},
        {"player 65536", {65536, 12, 0, 1, 0, 0}, {}},
        {"file 0", {}, {0, 1, 1, 0, 0}},
        {"file bit 31", {}, {0x80000001, 1, 1, 0, 0}},
        {"x not a number", {}, {5, nan, 1, 0, 0}},
        {"y infinite", {}, {5, 1, inf, 0, 0}},
    };
    for (const Case& c : cases) {
        // 425 carries the entry and the map together. The bad half is then sent again by itself,
        // an entry as 414 and a map as 410, since each of these handlers has to refuse it too.
        MissionTestRec r425 = MissionTest425(c.entry, c.map, u"Name", 0);
        MissionCliOnMsg425(r425.Data(), nullptr);
        EXPECT_TRUE(Logged2(u"dropped")) << c.what;
        // The messages with the bad part alone.
        const bool badEntry = c.map.fileId == MissionTestMap{}.fileId;
        // A case whose map still has the helper's default file id is taken for a bad entry. A new
        // map case therefore has to use some other file id, or it would be sent as a 414 with a
        // good entry.
        MissionTestRec part = badEntry ? MissionTest414(c.entry) : MissionTest410(c.map, 0);
        if (badEntry)
            MissionCliOnMsg414(part.Data(), nullptr);
        else
            MissionCliOnMsg410(part.Data(), nullptr);
        EXPECT_TRUE(Logged2(u"dropped")) << c.what;
    }
    // All of these still hold their first values. Even the good name that came with each bad 425
    // was not stored, so the checks have to run before the first write.
    EXPECT_EQ(MissionCliGetMissionId(), 877u);
    EXPECT_EQ(MissionCliGetMap(), 2u);
    EXPECT_EQ(MissionCliGetPlayerId(), 0u);
    EXPECT_EQ(MissionCliGetState(), 0u);
    EXPECT_EQ(MissionCliGetCharacterName()[0], 0);
    EXPECT_EQ(g_misSeen.count, 0u);
    // The bounds themselves pass.
    MissionTestRec edge = MissionTest425({65535, 876, 1, -1u, 18, 0}, {0x7FFFFFFF, -1e30f, 1e30f, 0, 0},
                                         u"Name", 0);
    // Player 65535, mission 876, map kind 1, language 18 and file 0x7FFFFFFF are the last accepted
    // values. Coordinates of 1e30 pass because they are finite, and district -1 passes as well.
    MissionCliOnMsg425(edge.Data(), nullptr);
    EXPECT_EQ(MissionCliGetMissionId(), 876u);
    EXPECT_EQ(g_misSeen.count, 1u);
}

TEST_F(MisRecord, TheAnnouncementCarriesThePathTheMapAndTheRotationInRadians) {
    MisFrames frames;
    // Accepting keeps the handlers off the path for a map nobody loads, which deletes a linked
    // file such as 0x4000001.
    g_misAccept = true;
    struct Case {
        uint32_t rotation;
        float radians;
    };
    // The 0 to 255 of the rotation cover a whole turn, so 255 gives 2 pi and not a step less. 64
    // gives 128 pi / 255, about 1.577, slightly more than a quarter turn.
    const Case cases[] = {{0, 0.0f}, {255, 2 * 3.1415927f}, {64, 128 * 3.1415927f / 255}};
    for (const Case& c : cases) {
        MissionTestRec r = MissionTest425({3, 12, 0, 1, 0, 0}, {0x4000001, 12288, 6000.5f, c.rotation, 2},
                                          u"Demo Ranger", 0);
        MissionCliOnMsg425(r.Data(), nullptr);
        EXPECT_EQ(g_misSeen.path, PathOf(0x4000001));
        EXPECT_EQ(g_misSeen.mapId, 12u);
        EXPECT_EQ(g_misSeen.mapKind, 0u);
        EXPECT_EQ(g_misSeen.x, 12288.0f);
        EXPECT_EQ(g_misSeen.y, 6000.5f);
        EXPECT_EQ(g_misSeen.spawn, 2u);
        EXPECT_FLOAT_EQ(g_misSeen.facing, c.radians) << c.rotation;
    }
    // 410 names the map the record already holds.
    MissionTestRec reload = MissionTest410({0x123, 1, 2, 0, 0}, 0);
    MissionCliOnMsg410(reload.Data(), nullptr);
    // The file differs from the one before, so a path left over from the 425 would fail here,
    // while map 12 can only come from the record.
    EXPECT_EQ(g_misSeen.path, PathOf(0x123));
    EXPECT_EQ(g_misSeen.mapId, 12u);
}

TEST_F(MisRecord, TheNameNumberLoadAndDistrictMessagesStoreTheirValues) {
    MisFrames frames;
    MissionTestRec name(386);
    name.S(u"Renamed", 20);
    MissionCliOnMsg386(name.Data(), nullptr);
    EXPECT_EQ(std::u16string(MissionCliGetCharacterName()), u"Renamed");
    MissionTestRec number(396);
    number.U(4242);
    MissionCliOnMsg396(number.Data(), nullptr);
    EXPECT_EQ(MissionCliGetDisplayedNumber(), 4242u);
    MissionTestRec load(415);
    // 0.25 has an exact float form, so the value can be compared for equality after its trip
    // through the message.
    load.F(0.25f);
    MissionCliOnMsg415(load.Data(), nullptr);
    EXPECT_EQ(GcGetServerLoad(), 0.25f);
    // The load is kept by the game client and not by the mission record, so the fixture's reset
    // would leave it at 0.25.
    GcSetServerLoad(0);
    MissionTestRec district(437);
    district.U(7);
    MissionCliOnMsg437(district.Data(), nullptr);
    EXPECT_EQ(MissionCliGetDistrict(), 7);
    // Comparing the whole vector checks two things at once: one broadcast was made, and its
    // payload is the number 7 itself.
    EXPECT_EQ(g_misDistricts, std::vector<uintptr_t>{7});
}

// ---- settings

namespace {

// The message id picks the table: 393 is table A, 394 the texts and 395 table B. For 394 the value
// is ignored, and for the other two the text is.
void SendSetting(uint32_t id, const std::u16string& name, uint32_t value, const std::u16string& text = u"") {
    MissionTestRec r(id);
    r.S(name, 128);
    if (id == 394)
        r.S(text, 256);
    else
        r.U(value);
    if (id == 393)
        MissionCliOnMsg393(r.Data(), nullptr);
    else if (id == 394)
        MissionCliOnMsg394(r.Data(), nullptr);
    else
        MissionCliOnMsg395(r.Data(), nullptr);
}

}  // namespace

TEST_F(MisRecord, SettingsReplaceByNameAndEachTableIsItsOwn) {
    // A name that is not held gives back the caller's default, so 16 and 1 are simply the
    // arguments.
    EXPECT_EQ(MissionCliGetConfigValue("MsgQueueFlushMs", 16), 16);
    EXPECT_EQ(MissionCliGetConfigValue("CostumeRefreshFix", 1), 1);
    SendSetting(395, u"MsgQueueFlushMs", 40);
    SendSetting(395, u"MsgQueueFlushMs", 25);
    EXPECT_EQ(MissionCliGetConfigValue("MsgQueueFlushMs", 16), 25);
    // One entry after two messages shows that the second value replaced the first and was not
    // added beside it.
    EXPECT_EQ(MissionCliCtx().settingsB.entries.size(), 1u);
    // Names are compared with their case, so the lower-case spelling finds nothing and the default
    // comes back.
    EXPECT_EQ(MissionCliGetConfigValue("msgqueueflushms", 16), 16);
    // Table A and the texts are not what MissionCliGetConfigValue reads.
    SendSetting(393, u"CostumeRefreshFix", 0);
    SendSetting(393, u"CostumeRefreshFix", 5);
    EXPECT_EQ(MissionCliGetConfigValue("CostumeRefreshFix", 1), 1);
    // Table 0 is A and table 2 holds the texts. The check is an ASSERT because the next line
    // follows the pointer.
    ASSERT_NE(MissionCliFindSetting(0, "CostumeRefreshFix"), nullptr);
    EXPECT_EQ(MissionCliFindSetting(0, "CostumeRefreshFix")->value, 5);
    SendSetting(394, u"Motd", 0, u"first");
    SendSetting(394, u"Motd", 0, u"second");
    ASSERT_NE(MissionCliFindSetting(2, "Motd"), nullptr);
    EXPECT_EQ(MissionCliFindSetting(2, "Motd")->text, u"second");
    EXPECT_EQ(MissionCliCtx().settingsText.entries.size(), 1u);
}

TEST_F(MisRecord, NamesEqualInTheEightBitCodeShareAnEntry) {
    // Lone surrogates have no 8-bit form: both names come out alike.
    const std::u16string a = u"Key\xD800", b = u"Key\xDBFF";
    // Settings are looked up by an 8-bit name, so it is the converted name that tells entries
    // apart. The second message therefore finds the first one's entry and sets it to 2.
    SendSetting(395, a, 1);
    SendSetting(395, b, 2);
    EXPECT_EQ(MissionCliCtx().settingsB.entries.size(), 1u);
    EXPECT_EQ(MissionCliCtx().settingsB.entries[0].value, 2);
}

TEST_F(MisRecord, ATableTakesAtMost256NamesAndThenOnlyReplaces) {
    // Each number is both part of the name and the value, so name7 starts out with 7 before it is
    // replaced by 700 below.
    for (unsigned i = 0; i < MISSION_SETTINGS_MAX; ++i)
        SendSetting(393, u"name" + TestWide(std::to_string(i)), i);
    // Checked before the extra name is sent, so the refusal logged next cannot come from one of
    // the names that had to fit.
    EXPECT_FALSE(Logged2(u"dropped"));
    SendSetting(393, u"one too many", 1);
    EXPECT_TRUE(Logged2(u"dropped"));
    EXPECT_EQ(MissionCliCtx().settingsA.entries.size(), MISSION_SETTINGS_MAX);
    EXPECT_EQ(MissionCliFindSetting(0, "one too many"), nullptr);
    // A full table still takes a name it already holds, because replacing needs no new entry.
    SendSetting(393, u"name7", 700);
    EXPECT_EQ(MissionCliFindSetting(0, "name7")->value, 700);
    // A full-length name and text fit their fields.
    const std::u16string longName(127, u'n'), longText(255, u't');
    // 127 and 255 units plus the closing zero fill the rooms of 128 and 256 exactly. They go to
    // the text table, so the full table A has no part in the result.
    SendSetting(394, longName, 0, longText);
    const MissionSetting* s = MissionCliFindSetting(2, std::string(127, 'n').c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text, longText);
}

// ---- against the local game server

namespace {

class MisServer : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        PrefTestReset();
        m_frames = std::make_unique<MisFrames>();
    }
    void TearDown() override {
        // The game goes down first, while the frames its handlers broadcast to still exist. The
        // frames follow once the record is reset.
        GcGame::TearDown();
        MissionCliTestReset();
        m_frames.reset();
        PrefTestReset();
        PrefSetEnv(nullptr);
    }
    // Started with the mission client listening to the connect result.
    void StartMission() {
        Start();
        Client([] { MissionTestStartClient(); });
    }
    // The lambda holds the record by reference, so this relies on Client having run the handler
    // before it returns.
    void Deliver(MissionTestRec rec, int (*handler)(const uint8_t*, void*)) {
        Client([&] { handler(rec.Data(), nullptr); });
    }
    // Keeps the ids from 142 to 157 in the order they arrived, so the tests can count the mission
    // client's messages without the rest of the traffic.
    std::vector<uint16_t> Sent() {
        std::vector<uint16_t> ids;
        for (const MprMessage& m : Received())
            if (m.id >= 142 && m.id <= 157)
                ids.push_back(m.id);
        return ids;
    }
    // Gives the first message with the id, or null while none has arrived, which is what the Await
    // conditions wait on.
    const MprMessage* Find(uint16_t id) {
        for (const MprMessage& m : Received())
            if (m.id == id)
                return &m;
        return nullptr;
    }
    std::unique_ptr<MisFrames> m_frames;
};

}  // namespace

TEST_F(MisServer, TheHandshakeWaitsForTheEntryAndTheConnectResult) {
    StartMission();
    Client([] {
        // Two different languages, both within the limit of ten, so that values swapped in the
        // handshake would show.
        PrefSetValue(PREF_VALUE_LANGUAGE, 3);
        PrefSetValue(PREF_VALUE_LANGUAGE_AUDIO, 7);
    });
    // The entry before the connection is up: no handshake yet (and what
    // goes out before the connection is up is lost anyway).
    Deliver(MissionTest425({}, {}, u"Demo Ranger", 0), MissionCliOnMsg425);
    // With this entry in place the connect result is the one thing still lacking, so the 152
    // awaited below is set off by the connection.
    Deliver(MissionTest414({}), MissionCliOnMsg414);
    Connect(1, 12);
    ASSERT_TRUE(Await([&] { return Find(152) != nullptr; }));
    const MprMessage* ready = Find(152);
    EXPECT_EQ(ready->values[0].word, 3u);
    EXPECT_EQ(ready->values[1].word, 7u);
    // The map was announced once and nobody accepted it, yet the handshake went out. It does not
    // depend on the map being loaded.
    EXPECT_EQ(g_misSeen.count, 1u);
    // 143 is the answer to a 398, and none has been delivered in this test.
    EXPECT_EQ(Find(143), nullptr);
}

TEST_F(MisServer, LanguagesAboveTenGoAsZeroAnd398AnswersWith143) {
    StartMission();
    ConnectReady();
    Client([] { PrefSetValue(PREF_VALUE_LANGUAGE, 17); });
    Deliver(MissionTest414({}), MissionCliOnMsg414);
    ASSERT_TRUE(Await([&] { return Find(152) != nullptr; }));
    // 17 is above ten, so the handshake carries 0 in its place.
    EXPECT_EQ(Find(152)->values[0].word, 0u);
    Deliver(MissionTestRec(398), MissionCliOnMsg398);
    ASSERT_TRUE(Await([&] { return Find(143) != nullptr; }));
    EXPECT_TRUE(AsClientValue<bool>([] { return MissionCliGetStateBit0(); }));
}

TEST_F(MisServer, AnAcceptedReloadSendsTheCharacterIdentity) {
    StartMission();
    ConnectReady();
    g_misAccept = true;
    Deliver(MissionTest410({}, 0), MissionCliOnMsg410);
    ASSERT_TRUE(Await([&] { return Find(151) != nullptr; }));
    EXPECT_EQ(Find(151)->values[0].bytes, kCharacterId);
    // An accepted 425 sends nothing of its own.
    Deliver(MissionTest425({}, {}, u"Demo Ranger", 0), MissionCliOnMsg425);
    // The 399 is delivered after the 425 and answered with 144. Once the 144 has arrived, whatever
    // the 425 might have sent is expected to be there too, so the counts below can be taken.
    Deliver(MissionTestRec(399), MissionCliOnMsg399);
    ASSERT_TRUE(Await([&] { return Find(144) != nullptr; }));
    std::vector<uint16_t> sent = Sent();
    // The single 151 belongs to the 410. A second one would mean that the 425 had sent the
    // identity as well.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 151), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 146), 0);
}

TEST_F(MisServer, AMapNobodyLoadsLosesItsLinkedIdsButOtherFilesAreKept) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    const std::vector<uint8_t> map = {'f', 'f', 't', 'k', 3, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> other = {'f', 'f', 't', 'k', 8, 1, 2, 3};
    // Closes each file before the next step, so the existence checks below look at finished files.
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto put = [](uint32_t id, const std::vector<uint8_t>& bytes) {
        HFile f = FileOpenInArchive(nullptr, id, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(f, nullptr);
        FileWriteData(f, bytes.data(), uint32_t(bytes.size()));
        HandleClose(f);
    };
    put(0x4000001, map);
    put(13290, other);
    put(0x4000002, map);
    StartMission();
    ConnectReady();
    Deliver(MissionTest410({0x4000001, 1, 1, 0, 0}, 0), MissionCliOnMsg410);
    // The receiver refuses by default, so the announced file goes. Its neighbour 0x4000002 holds
    // the same bytes but was never announced, so it has to stay.
    EXPECT_FALSE(FileExists(nullptr, 0x4000001, 0));
    EXPECT_TRUE(FileExists(nullptr, 0x4000002, 0));
    // 13290 is announced and refused in the same way but is not a linked id, so its file survives.
    Deliver(MissionTest410({13290, 1, 1, 0, 0}, 0), MissionCliOnMsg410);
    EXPECT_TRUE(FileExists(nullptr, 13290, 0));
    // Each of the two refusals reports itself with a 146, whether or not a file was deleted.
    ASSERT_TRUE(Await([&] {
        const std::vector<uint16_t> sent = Sent();
        return std::count(sent.begin(), sent.end(), 146) == 2;
    }));
    bool logged = false;
    for (const auto& [severity, text] : TestLogRead(m_log))
        logged |= severity == 2 && text.find(u"no map") != std::u16string::npos;
    EXPECT_TRUE(logged);
}

// The data set's world script, played by the server as scripts/run plays
// it: the map entry for the meadow, then the ready lines after 152.
TEST_F(MisServer, TheWorldScriptEntersTheMeadow) {
    const std::string text = TestDataSetText("world_text()");
    ASSERT_FALSE(text.empty());
    // The script also starts the agents' world, whose routines the server
    // learns from it.
    CGsAgentWorld agents(m_game, 0);
    // Has to come before the parse, which is given the game's routine names and needs the agents'
    // routines among them.
    agents.Register();
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &world, &error)) << error;
    uint32_t fileId = 0;
    // Takes the map file's id from the script's own 425, so the path expected below follows the
    // data set and is not fixed here.
    for (const GsWorldLine& line : world.keyed)
        if (line.message.id == 425)
            fileId = line.message.values[6].word;
    // 0 would mean that the script has no 425, and the path check below would then compare against
    // nothing useful.
    ASSERT_NE(fileId, 0u);
    m_game.SetWorld(world);
    StartMission();
    g_misAccept = true;
    Connect(1, world.mission);
    ASSERT_TRUE(Await([&] { return Find(152) != nullptr; }));
    EXPECT_EQ(g_misSeen.count, 1u);
    EXPECT_EQ(g_misSeen.path, PathOf(fileId));
    EXPECT_EQ(g_misSeen.mapId, world.mission);
    EXPECT_EQ(g_misSeen.x, 12288.0f);
    // The record lives in the client's context, so it is read through Client and not from the
    // test's own thread.
    Client([&] {
        EXPECT_EQ(MissionCliGetMissionId(), world.mission);
        EXPECT_EQ(MissionCliGetMap(), 0u);
        EXPECT_EQ(MissionCliGetDistrict(), 1);
        // The entry names the connection's character.
        EXPECT_EQ(std::u16string(MissionCliGetCharacterName()), u"Demo Seeker");
        // The default given is 0, so the 16 can only have come from a setting that the script
        // sent.
        EXPECT_EQ(MissionCliGetConfigValue("MsgQueueFlushMs", 0), 16);
    });
    // The announcement was accepted, so the report of a map nobody loads must not have gone out.
    EXPECT_EQ(Find(146), nullptr);
}
