// Travel between game servers against the local game server: the
// redirects and the pending one, the close reasons and the reconnect
// record, the leave clean-up across the clients, and the drop and
// reconnect of the local world; the small handlers of the mission channel
// and the reconnect record's validity, on the record alone; the list of
// observable games and the tournaments.
#include <cstring>

#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcliint.h"
#include "qv/composite/composite.h"
#include "qv/const/constmissiontest.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missiontest.h"
#include "qv/net/cli/gcgametest.h"
#include "engine/text/text.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "testing/testarchive.h"
#include "tools/gameserver/gsagents.h"

namespace {

// The UI messages the windows would hear, with their payloads as words.
struct TravelUiSeen {
    uint32_t id;
    // Filled by TravelUiReceiver in an order fixed per message id; the expectations below index
    // into it.
    std::vector<uint32_t> words;
    // Text and bytes are copied, because the message behind them need not outlast the handler
    // call.
    std::u16string text;
    std::vector<uint8_t> bytes;
};
// A global, since the receiver is a plain function without an object. TravelFrames empties it when
// built, and tests clear it again between their phases.
std::vector<TravelUiSeen> g_travelUi;

// A message is seen only when its id stands here and has a case in TravelUiReceiver. An id listed
// without a case would fall to the default there and leave no trace.
const uint32_t TRAVEL_UI_IDS[] = {
    UI_MSG_MISSION_SERVER_DATA, UI_MSG_MISSION_SERVER_REFUSAL, UI_MSG_MISSION_SERVER_VALUE,
    UI_MSG_MISSION_SERVER_FLAG, UI_MSG_MISSION_MAP_VALUES,     UI_MSG_MISSION_DISCONNECT,
    UI_MSG_MISSION_TRAVEL,      UI_MSG_MISSION_TRAVEL_RESULT,  UI_MSG_MISSION_MAP_LOAD,
    UI_MSG_MISSION_OBSERVE_LIST, UI_MSG_MISSION_TOURNAMENTS, UI_MSG_MISSION_TOURNAMENT_ENTRIES,
    UI_MSG_MISSION_TOURNAMENT_ROUND, UI_MSG_MISSION_TOURNAMENT_NOTICE,
};

// The first text id of a coded string, 0 for none.
uint32_t TravelCodedTextId(const char16_t* coded) {
    // Each character holds one digit in its low 15 bits, offset by WORD_VALUE_BASE, highest digit
    // first. WORD_BIT_MORE says that another digit follows, so the digits 2 and 3 give 2 *
    // WORD_VALUE_RADIX + 3. A text that is null, empty or ends while more digits are due gives 0.
    uint32_t value = 0;
    for (; coded && *coded; ++coded) {
        value = value * WORD_VALUE_RADIX + ((*coded & 0x7FFF) - WORD_VALUE_BASE);
        if (!(*coded & WORD_BIT_MORE))
            return value;
    }
    return 0;
}

int TravelUiReceiver(const FrameMsgHdr* hdr, void* msg, void*) {
    TravelUiSeen seen{hdr->msgId, {}, {}, {}};
    // Takes n words straight from the payload without a check, so n must not exceed what the
    // message of that id carries.
    auto words = [&](unsigned n) {
        const auto* w = static_cast<const uint32_t*>(msg);
        seen.words.assign(w, w + n);
    };
    switch (hdr->msgId) {
    case UI_MSG_MISSION_SERVER_DATA: {
        const auto* d = static_cast<const MissionUiServerData*>(msg);
        // Six words: the four of the id, then the value and the byte count. The test of message
        // 397 expects them in this order.
        seen.words = {d->words[0], d->words[1], d->words[2], d->words[3], d->value, d->byteCount};
        seen.text = d->text;
        seen.bytes.assign(d->bytes, d->bytes + d->byteCount);
        break;
    }
    case UI_MSG_MISSION_SERVER_REFUSAL:
    case UI_MSG_MISSION_SERVER_VALUE:
    case UI_MSG_MISSION_DISCONNECT:
        words(1);
        break;
    case UI_MSG_MISSION_SERVER_FLAG:
        words(2);
        break;
    case UI_MSG_MISSION_MAP_VALUES:
    case UI_MSG_MISSION_TRAVEL:
        words(3);
        break;
    case UI_MSG_MISSION_TRAVEL_RESULT: {
        const auto* r = static_cast<const MissionTravelResult*>(msg);
        // The address is left out, so the extra value is word 1 here.
        seen.words = {uint32_t(r->result), r->extra};
        break;
    }
    // The sender reads its answer from the message, so this case writes to it, besides being
    // recorded like the others.
    case UI_MSG_MISSION_MAP_LOAD:
        *static_cast<UiMsgMissionMapLoad*>(msg)->result = 1;  // a map is loading
        break;
    // Recorded without words: the tests only count these.
    case UI_MSG_MISSION_OBSERVE_LIST:
    case UI_MSG_MISSION_TOURNAMENTS:
    case UI_MSG_MISSION_TOURNAMENT_ENTRIES:
        break;
    case UI_MSG_MISSION_TOURNAMENT_ROUND:
        words(2);
        break;
    case UI_MSG_MISSION_TOURNAMENT_NOTICE: {
        const auto* n = static_cast<const MissionTournamentNotice*>(msg);
        // A notice that clears the display may carry no text; the text id is 0 then and the text
        // stays empty.
        seen.words = {TravelCodedTextId(n->text), n->kind, n->tournament, n->seconds};
        if (n->text)
            seen.text = n->text;
        break;
    }
    default:
        return 0;
    }
    // Reached by every case but the default, so the list keeps the order in which the messages
    // arrived.
    g_travelUi.push_back(seen);
    return 1;
}

// A frame that hears them (frames are the process's).
class TravelFrames {
public:
    // The fake graphics come first because the device is created on them, and the frames need the
    // device. The list is emptied last, so a test starts with nothing seen.
    TravelFrames() {
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        const uint32_t frame = FrameCreate(0, 0, 1, TravelUiReceiver, nullptr);
        for (uint32_t id : TRAVEL_UI_IDS)
            FrameRegisterMsg(frame, id);
        g_travelUi.clear();
    }
    // Takes down in the reverse order: the frames, the device, then the fake graphics.
    ~TravelFrames() {
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }

private:
    HGrDevice m_device = nullptr;
};

// Returns copies, so a result stays usable after the global list grows or is cleared.
std::vector<TravelUiSeen> TravelUiOf(uint32_t id) {
    std::vector<TravelUiSeen> out;
    for (const TravelUiSeen& s : g_travelUi)
        if (s.id == id)
            out.push_back(s);
    return out;
}

// The reconnect record's 73 bytes as the file holds them, written here
// field by field.
std::vector<uint8_t> TravelReconnectBytes(uint32_t minutes, uint8_t version, uint32_t build,
                                          const uint8_t characterId[16]) {
    // Does not call the client's own writer, so a change of layout on either side shows up as a
    // failed test. 1 + 4 + 12 + 24 + 8 + 16 + 4 + 4 bytes make the 73.
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        // Low byte first, as the reader expects it.
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    b.push_back(version);
    u32(build);
    u32(0x5E4);  // server key
    u32(12);     // mission
    u32(1);      // type flag
    SocketAddr address;
    SocketAddrSet(&address, 0x7F000001, 1);
    // The address goes in as its raw bytes, which must agree with the fields ReadAddress takes one
    // after the other.
    const auto* a = reinterpret_cast<const uint8_t*>(&address);
    b.insert(b.end(), a, a + sizeof address);
    u32(0x70C3);  // token
    u32(0);       // extra
    b.insert(b.end(), characterId, characterId + 16);
    u32(minutes);
    // The checksum is computed over the 69 bytes present so far, before its own four are added.
    u32(CrcCompute(0, b.data(), uint32_t(b.size())));
    return b;
}

void TravelPutFile(uint32_t id, const std::vector<uint8_t>& bytes) {
    HFile f = FileOpenInArchive(nullptr, id, 0, FILE_OPEN_WRITE, nullptr);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(f, nullptr);
    FileWriteData(f, bytes.data(), uint32_t(bytes.size()));
    HandleClose(f);
}

// A redirect (426) to the local game server.
MissionTestRec TravelRedirect(uint32_t serverKey, uint32_t mission, uint32_t typeFlag, uint32_t token,
                              uint32_t region = 0xFD) {
    // The default region 0xFD is -3 as a signed byte, for which the handler does not touch the
    // region.
    MissionTestRec r(426);
    SocketAddr address;
    SocketAddrSet(&address, 0x7F000001, 1);
    // The address fills six words, since the record is built from 32-bit fields.
    uint32_t words[6];
    std::memcpy(words, &address, sizeof words);
    for (uint32_t w : words)
        r.U(w);
    return r.U(serverKey).U(region).U(mission).U(typeFlag).U(token);
}

}  // namespace

// ---- the small handlers, on the record alone

TEST(MisChannel, SmallHandlersPassTheirValuesOnAndDropWhatTheirFieldsCannotHold) {
    // The mission context belongs to the process, so the test clears it here and again at the end
    // to leave nothing for the next one.
    MissionCliTestReset();
    TravelFrames frames;
    LogQueueNode* log = LogQueueOpen(0);
    // Records the calls made to the world as if a map were loaded; false further down stands for
    // no map.
    MissionTestWorldRecord(true);
    struct Case {
        MissionTestRec rec;
        int (*handler)(const uint8_t*, void*);
        // The one UI message expected. With 0 the test demands that no message at all was sent.
        uint32_t ui;  // 0: none
        std::vector<uint32_t> words;
        std::string world;  // the map or music call, "" none
        uint32_t a, b;
        // Whether a line of severity 2 must appear, which is how a value that is refused shows
        // itself.
        bool logged;
    };
    // Pairs of rows mark the limits. For 409 only the value 2 sets the second word, while 1 and 3
    // leave it 0. Music 22 is passed on and 23 is logged. For 431 the values 0 and 1 start
    // fireworks, 2 stops them and 3 is logged.
    std::vector<Case> cases = {
        {MissionTestRec(400).U(0xDEAD0001), MissionCliOnMsg400, UI_MSG_MISSION_SERVER_REFUSAL, {0xDEAD0001}, "", 0, 0, false},
        {MissionTestRec(401).U(200), MissionCliOnMsg401, UI_MSG_MISSION_SERVER_VALUE, {200}, "", 0, 0, false},
        {MissionTestRec(409).U(2), MissionCliOnMsg409, UI_MSG_MISSION_SERVER_FLAG, {0, 1}, "", 0, 0, false},
        {MissionTestRec(409).U(1), MissionCliOnMsg409, UI_MSG_MISSION_SERVER_FLAG, {0, 0}, "", 0, 0, false},
        {MissionTestRec(409).U(3), MissionCliOnMsg409, UI_MSG_MISSION_SERVER_FLAG, {0, 0}, "", 0, 0, false},
        {MissionTestRec(438).U(0xFFFF).U(7).U(0x12345678), MissionCliOnMsg438, UI_MSG_MISSION_MAP_VALUES,
         {0xFFFF, 7, 0x12345678}, "", 0, 0, false},
        {MissionTestRec(404).U(3).U(9).U(2500), MissionCliOnMsg404, 0, {}, "fade", 3, 9, false},
        {MissionTestRec(416).U(22), MissionCliOnMsg416, 0, {}, "music", 22, 0, false},
        {MissionTestRec(416).U(23), MissionCliOnMsg416, 0, {}, "", 0, 0, true},
        {MissionTestRec(431).U(0), MissionCliOnMsg431, 0, {}, "fireworks", 0, 0, false},
        {MissionTestRec(431).U(1), MissionCliOnMsg431, 0, {}, "fireworks", 1, 0, false},
        {MissionTestRec(431).U(2), MissionCliOnMsg431, 0, {}, "fireworks stop", 0, 0, false},
        {MissionTestRec(431).U(3), MissionCliOnMsg431, 0, {}, "", 0, 0, true},
    };
    for (Case& c : cases) {
        // The first word of a record is its message id, used here to label failures.
        const uint32_t id = ByteLoadLe32(c.rec.Data());
        g_travelUi.clear();
        // Reading empties the log, so the check at the end of the loop sees the lines of this case
        // alone.
        TestLogRead(log);
        // The handlers return 1 for refused values too; a bad field does not count as a failure of
        // the message.
        EXPECT_EQ(c.handler(c.rec.Data(), nullptr), 1) << id;
        // Takes the recorded calls out, so the next case begins with none.
        const std::vector<MissionTestWorldCall> calls = MissionTestWorldTake();
        if (c.ui) {
            ASSERT_EQ(g_travelUi.size(), 1u) << id;
            EXPECT_EQ(g_travelUi[0].id, c.ui) << id;
            EXPECT_EQ(g_travelUi[0].words, c.words) << id;
        } else {
            EXPECT_TRUE(g_travelUi.empty()) << id;
        }
        if (c.world.empty()) {
            EXPECT_TRUE(calls.empty()) << id;
        } else {
            ASSERT_EQ(calls.size(), 1u) << id;
            EXPECT_EQ(calls[0].what, c.world) << id;
            EXPECT_EQ(calls[0].a, c.a) << id;
            EXPECT_EQ(calls[0].b, c.b) << id;
        }
        bool logged = false;
        // Lines of other severities do not count.
        for (const auto& [severity, text] : TestLogRead(log))
            logged |= severity == 2;
        EXPECT_EQ(logged, c.logged) << id;
    }
    // The fade's milliseconds go on as seconds.
    MissionTestRec fade = MissionTestRec(404).U(1).U(2).U(1500);
    MissionCliOnMsg404(fade.Data(), nullptr);
    const std::vector<MissionTestWorldCall> fadeCalls = MissionTestWorldTake();
    // The loop compares two numbers of a call and not its duration, so the conversion gets this
    // check of its own: 1500 ms must arrive as 1.5.
    ASSERT_EQ(fadeCalls.size(), 1u);
    EXPECT_FLOAT_EQ(fadeCalls[0].seconds, 1.5f);

    // 397: the 16 bytes as four words, the name, the value and the bytes.
    MissionTestRec made(397);
    // The count 3 covers the low three bytes of 0x00CCBBAA, low byte first: AA, BB, CC. The fourth
    // byte only fills the word and must not appear.
    made.U(0x04030201).U(0x08070605).U(0x0C0B0A09).U(0x100F0E0D).S(u"Made Ranger", 20).U(0xBEEF).U(3).U(0x00CCBBAA);
    g_travelUi.clear();
    MissionCliOnMsg397(made.Data(), nullptr);
    ASSERT_EQ(g_travelUi.size(), 1u);
    EXPECT_EQ(g_travelUi[0].words, (std::vector<uint32_t>{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D, 0xBEEF, 3}));
    EXPECT_EQ(g_travelUi[0].text, u"Made Ranger");
    EXPECT_EQ(g_travelUi[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    // A count beyond the field's 1024 bytes never reaches the windows.
    MissionTestRec over(397);
    // 1025 is one more than the field holds, the smallest count that has to be refused.
    over.U(0).U(0).U(0).U(0).S(u"x", 20).U(0).U(1025);
    g_travelUi.clear();
    TestLogRead(log);
    MissionCliOnMsg397(over.Data(), nullptr);
    EXPECT_TRUE(g_travelUi.empty());
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"397"));

    // Without a map the environment is not asked.
    MissionTestWorldRecord(false);
    MissionCliOnMsg404(fade.Data(), nullptr);
    MissionTestRec start = MissionTestRec(431).U(0);
    // Starting fireworks is a valid request, as the table shows, so an empty record here comes
    // from the missing map alone.
    MissionCliOnMsg431(start.Data(), nullptr);
    EXPECT_TRUE(MissionTestWorldTake().empty());
    LogQueueClose(log);
    MissionCliTestReset();
}

// A redirect to no mission, or an error redirect to a mission without a
// game type, is logged and goes nowhere.
TEST(MisChannel, RedirectsThatNameNoGameAreLoggedAndIgnored) {
    MissionCliTestReset();
    LogQueueNode* log = LogQueueOpen(0);
    // Type 21 passes the range check of the mission id and fails only at the game type, which
    // reaches the second refusal of the error redirect.
    ConstMissionClientData typeless{};
    typeless.type = 21;  // no row of the game-type table
    // Changes the process's constant data for mission 40; ConstMissionTestReset at the end puts it
    // back.
    ConstMissionTestSetRecord(40, &typeless);
    struct Case {
        MissionTestRec rec;
        int (*handler)(const uint8_t*, void*);
        const char16_t* logged;
    };
    // 877 and 65535 fail the range check of the mission id. Mission 40 is within range but its
    // type has no game kind, and since type 21 is not a player-versus-player type the log shows
    // mp0.
    Case cases[] = {
        {TravelRedirect(1, 877, 1, 2), MissionCliOnMsg426, u"877"},
        {TravelRedirect(1, 0xFFFF, 0, 2), MissionCliOnMsg426, u"65535"},
        {MissionTestRec(406).U(877), MissionCliOnMsg406, u"ms877"},
        {MissionTestRec(406).U(40), MissionCliOnMsg406, u"OnErrorRedirect: ms40 mp0"},
    };
    for (Case& c : cases) {
        TestLogRead(log);
        EXPECT_EQ(c.handler(c.rec.Data(), nullptr), 1);
        // The label is made of the first three characters, so every expected text must have at
        // least three.
        EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, c.logged)) << std::string(c.logged, c.logged + 3);
        // A state of 0 shows that neither the request bit nor the connecting bit was set on the
        // way to the refusal.
        EXPECT_EQ(MissionCliGetState(), 0u) << "no request, no connect";
        EXPECT_EQ(MissionCliCtx().request.kind, 0u);
    }
    ConstMissionTestReset();
    LogQueueClose(log);
    MissionCliTestReset();
}

// ---- the reconnect record

TEST(MisReconnect, ARecordHoldsForTenMinutesForItsBuildAndCharacter) {
    MissionCliTestReset();
    TestArchive archive;
    // Without an open default archive every record reads as none, and the valid rows would fail.
    ASSERT_TRUE(archive.Open());
    // The ids differ in their first byte, which is enough for the comparison of all 16.
    const uint8_t mine[16] = {0xC3, 1, 2, 3}, other[16] = {0xC4};
    struct Case {
        // Negative values put the stamp into the future.
        int32_t minutesAgo;
        uint8_t version;
        // Added to the running build, so 1 stands for a record of another build.
        int32_t buildDelta;
        int sizeDelta;  // bytes cut (negative) or added
        bool flipCrc;
        bool valid;
    };
    // Two rows are valid: a new record and one exactly ten minutes old. The others each break one
    // rule: eleven minutes, a stamp from the future, another version, another build, a byte too
    // few, a byte too many and a damaged byte.
    const Case cases[] = {
        {0, 1, 0, 0, false, true},    {10, 1, 0, 0, false, true},  {11, 1, 0, 0, false, false},
        {-1, 1, 0, 0, false, false},  {0, 2, 0, 0, false, false},  {0, 1, 1, 0, false, false},
        {0, 1, 0, -1, false, false},  {0, 1, 0, 1, false, false},  {0, 1, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        // The minute may turn between writing and reading: then once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The minute is noted so that the reading can be compared with it afterwards.
            const uint32_t now = TimeGetMinutes();
            std::vector<uint8_t> bytes = TravelReconnectBytes(uint32_t(int32_t(now) - c.minutesAgo), c.version,
                                                              ProgramGetBuild() + uint32_t(c.buildDelta), mine);
            // Byte 20 lies within the address, which begins at offset 17. The stored checksum is
            // left as it was, so it no longer agrees.
            if (c.flipCrc)
                bytes[20] ^= 0x40;
            // The checksum is not redone for a changed size, but the size is tested first and
            // decides alone.
            if (c.sizeDelta < 0)
                bytes.resize(bytes.size() - 1);
            else if (c.sizeDelta > 0)
                bytes.push_back(0);
            TravelPutFile(MISSION_RECONNECT_FILE, bytes);
            const bool has = MissionCliHasReconnect(mine);
            const bool hasOther = MissionCliHasReconnect(other);
            SocketAddr address;
            MissionCliGetReconnectAddress(&address);
            // The ages in the table are exact to the minute, so results count only when no minute
            // passed while they were taken.
            if (TimeGetMinutes() != now)
                continue;
            EXPECT_EQ(has, c.valid) << c.minutesAgo << " " << int(c.version) << " " << c.buildDelta << " "
                                    << c.sizeDelta << " " << c.flipCrc;
            // Holds for the valid rows as well: the file may be good and still belong to another
            // character.
            EXPECT_FALSE(hasOther);
            // A refused record leaves the address cleared, so the host is 0 and not something
            // taken from the bad file.
            EXPECT_EQ(SocketAddrGetHostAddress(&address), c.valid ? 0x7F000001u : 0u);
            break;
        }
    }
    MissionCliDeleteReconnect();
    EXPECT_FALSE(FileExists(nullptr, MISSION_RECONNECT_FILE, 0));
    // With the file gone there is nothing to connect to, which MissionCliReconnect tells by
    // returning 0.
    EXPECT_EQ(MissionCliReconnect(), 0);
    MissionCliTestReset();
}

// ---- against the local game server

namespace {

// Runs the mission client against a local game server, with an archive for the reconnect record
// and a frame that records the UI messages. Client and AsClientValue run a piece of code as the
// client; results that come by event or from the server have to be awaited.
class MisTravel : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        PrefTestReset();
        // Opened before any client starts, because the reconnect record is neither written nor
        // read without an archive.
        ASSERT_TRUE(m_archive.Open());
        m_frames = std::make_unique<TravelFrames>();
    }
    void TearDown() override {
        GcGame::TearDown();
        MissionCliTestReset();
        ConstMissionTestReset();
        // The frames are held by pointer so that they can be taken down at this point and not only
        // with the fixture.
        m_frames.reset();
        PrefTestReset();
        PrefSetEnv(nullptr);
    }
    void StartMission() {
        Start();
        Client([] {
            // The reconnect record stores this id, and the tests ask for a record of the same
            // character.
            MissionCliSetCharacterId(kCharacterId.data());
            MissionTestStartClient();
        });
    }
    // The handler runs as the client, as it would for a real message, because it may start timers
    // and connects.
    void Deliver(MissionTestRec rec, int (*handler)(const uint8_t*, void*)) {
        Client([&] { handler(rec.Data(), nullptr); });
    }
    bool Connected() {
        return AsClientValue<bool>([] { return MissionCliIsConnected(); });
    }
    uint32_t State() {
        return AsClientValue<uint32_t>([] { return MissionCliGetState(); });
    }
    // Stands in for the login server's answer, so a test can choose any error. It is posted as an
    // event and not handled at once, so callers have to wait for its effect.
    void PostEnterDone(int32_t error, uint32_t mission) {
        GcEventRedirect e{};
        e.error = error;
        e.b = mission;
        SocketAddrSet(&e.address, 0x7F000001, 1);
        // The size is that of the whole structure, since Payload refuses anything shorter.
        ASSERT_EQ(EventPost(m_context, 0, GC_EVENT_MISSION_REDIRECT, &e, sizeof e), 1);
    }
    TestArchive m_archive;
    std::unique_ptr<TravelFrames> m_frames;
};

}  // namespace

TEST_F(MisTravel, TwoRedirectsDuringAConnectKeepTheSecond) {
    StartMission();
    Client([] {
        // The player gets a guild first, so the check further down that none is left has something
        // to lose.
        GuildTestSend(GuildTestFull({5, 0x50, u"Fifth", u"FIF"}));
        GuildTestJoin(5, 3);
        // Nothing is connecting yet, so this one starts at once. The next two arrive within the
        // same client call, before its completion event can be handled, and have to wait.
        MissionCliOnMsg426(TravelRedirect(0xA1, 10, 0, 0x111).Data(), nullptr);
        EXPECT_TRUE(MissionCliGetState() & MISSION_STATE_CONNECTING);
        MissionCliOnMsg426(TravelRedirect(0xA2, 11, 0, 0x222).Data(), nullptr);
        // Takes the single waiting place from the redirect to mission 11, which is then never
        // connected to.
        MissionCliOnMsg426(TravelRedirect(0xA3, 12, 1, 0x333).Data(), nullptr);
        EXPECT_TRUE(MissionCliGetState() & MISSION_STATE_REDIRECT_PENDING);
    });
    // Both connects must have reached the server and the second must be complete; the connecting
    // bit alone could be clear for neither reason.
    ASSERT_TRUE(Await([&] { return m_game.Records().size() == 2 && Connected() && !(State() & MISSION_STATE_CONNECTING); }));
    const std::vector<GsRecord> records = m_game.Records();
    EXPECT_EQ(std::vector<uint32_t>({records[0].a, records[0].b, records[0].c}),
              std::vector<uint32_t>({0xA1, 10, 0x111}));
    EXPECT_EQ(std::vector<uint32_t>({records[1].a, records[1].b, records[1].c}),
              std::vector<uint32_t>({0xA3, 12, 0x333}))
        << "the later redirect replaced the pending one";
    EXPECT_EQ(records[1].d, 0u) << "the guild client's connect value";
    Client([] { EXPECT_EQ(GuildCliGetPlayerGuild(), 0u) << "a connect leaves the player's guild to the server"; });
    // Each connect was announced; each result reported.
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_TRAVEL).size(), 2u);
    // The connecting bit is cleared before the result is broadcast, so the second result may still
    // be on its way and is awaited.
    ASSERT_TRUE(Await([&] { return TravelUiOf(UI_MSG_MISSION_TRAVEL_RESULT).size() == 2; }));
    EXPECT_FALSE(State() & MISSION_STATE_REDIRECT_PENDING);
    SocketAddr address;
    Client([&] { MissionCliGetConnectAddress(&address); });
    // The address kept is that of the last connect made.
    EXPECT_EQ(SocketAddrGetHostAddress(&address), 0x7F000001u);
}

// A close keeps the reconnect record only when the connection was lost
// (reason 7) while the server asked for it to be kept fresh.
TEST_F(MisTravel, ACloseKeepsTheReconnectRecordOnlyForALostConnectionWhileRefreshing) {
    struct Case {
        uint32_t serverReason;  // 0: the stream just breaks (7)
        bool refresh;
        bool kept;
    };
    // A broken stream while refreshing keeps the record. Without the refresh the same break
    // deletes it, and with reason 20 it is deleted in spite of the refresh, so both conditions are
    // needed.
    const Case cases[] = {{0, true, true}, {0, false, false}, {20, true, false}};
    StartMission();
    for (const Case& c : cases) {
        g_travelUi.clear();
        // Type flag 1 is needed here: without it WriteReconnect would delete the record and not
        // write one.
        Client([] { MissionCliOnMsg426(TravelRedirect(0xB1, 12, 1, 0x70C3).Data(), nullptr); });
        // The reported bit is set once no redirect is left to follow, so the connect is fully
        // handled and not merely up.
        ASSERT_TRUE(Await([&] { return Connected() && (State() & MISSION_STATE_REPORTED); }));
        if (c.refresh) {
            // Message 403 turns the refresh on and writes the record in the same call, so the file
            // can be tested without waiting.
            Deliver(MissionTestRec(403), MissionCliOnMsg403);
            ASSERT_TRUE(FileExists(nullptr, MISSION_RECONNECT_FILE, 0));
        } else {
            // A record of an earlier session is there.
            TravelPutFile(MISSION_RECONNECT_FILE,
                          TravelReconnectBytes(TimeGetMinutes(), 1, ProgramGetBuild(), kCharacterId.data()));
        }
        // The reason has to go out before the connection is dropped, or the client would see a
        // plain break.
        if (c.serverReason)
            m_game.SendReason(c.serverReason);
        m_game.DropAll();
        // OnGameLost clears the connected bit as its last step, after the record is settled and
        // the windows are told, so the checks below need no wait of their own.
        ASSERT_TRUE(Await([&] { return !Connected(); }));
        EXPECT_EQ(FileExists(nullptr, MISSION_RECONNECT_FILE, 0), c.kept) << c.serverReason << " " << c.refresh;
        // A file that is there must also be valid and belong to this character.
        EXPECT_EQ(AsClientValue<bool>([] { return MissionCliHasReconnect(kCharacterId.data()); }), c.kept);
        EXPECT_FALSE(State() & MISSION_STATE_REFRESH) << "the refresh timer goes with the connection";
        const std::vector<TravelUiSeen> closed = TravelUiOf(UI_MSG_MISSION_DISCONNECT);
        ASSERT_EQ(closed.size(), 1u);
        // A stream that breaks without a reason is reported as 7.
        EXPECT_EQ(closed[0].words[0], c.serverReason ? c.serverReason : 7u);
        // Removes a record that was kept, so it cannot serve the next case.
        Client([] { MissionCliDeleteReconnect(); });
    }
}

// The enter request's result 20 sends the player home when the request
// named a mission or a key; a request for the character selection reports
// it like any other error.
TEST_F(MisTravel, Result20RetriesHomeOnlyForAMissionOrAKey) {
    StartMission();
    // Sets the stored request to the character selection, which is what decides how the answer
    // posted next is treated.
    Client([] { MissionCliEnterCharSelect(0); });
    PostEnterDone(20, 0);
    // Looks for the result 20 itself among all results, since others may have been reported as
    // well.
    ASSERT_TRUE(Await([&] {
        for (const TravelUiSeen& s : TravelUiOf(UI_MSG_MISSION_TRAVEL_RESULT))
            if (s.words[0] == 20)
                return true;
        return false;
    }));
    // A retry would have replaced the stored request by one of kind 3.
    Client([] { EXPECT_EQ(MissionCliCtx().request.kind, 1u) << "not retried"; });

    // Mission 5 is not 0, so result 20 leads home and not to a report.
    Client([] { MissionCliRedirect(3, 5, -3, 0, -1); });
    PostEnterDone(20, 0);
    // The retry replaces the stored request: kind 3 as before, but game type 1 in place of 3 and
    // mission 0 in place of 5. Mission 0 is also what stops a further retry.
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([] {
            const MissionEnterRequest& r = MissionCliCtx().request;
            return r.kind == 3 && r.gameType == 1 && r.mission == 0;
        });
    }));
    Client([] {
        const MissionEnterRequest& r = MissionCliCtx().request;
        // Region -3, district 0 and language -1 are the values OnEnterDone passes for the way
        // home.
        EXPECT_EQ(r.region, -3);
        EXPECT_EQ(r.district, 0u);
        EXPECT_EQ(r.language, -1);
    });
}

// The local world as scripts/run plays it: a connect to another mission is
// sent on to the world's mission (426), which keeps a reconnect record
// (403); the connection drops, every client is emptied, and the reconnect
// brings the same world back once, not twice.
TEST_F(MisTravel, TheWorldsDropAndReconnectLeaveOneOfEachAndTheCleanUpEmptiesEveryClient) {
    const std::string text = TestDataSetText("world_text()");
    ASSERT_FALSE(text.empty());
    CGsAgentWorld agents(m_game, 0);
    agents.Register();
    GsWorldScript world;
    std::string error;
    // The script names server routines, so the agents have to be registered before it is parsed.
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    std::vector<uint8_t> address(sizeof(SocketAddr));
    SocketAddr local;
    SocketAddrSet(&local, 0x7F000001, 1);
    std::memcpy(address.data(), &local, sizeof local);
    // A connect to any other mission is answered with a redirect to this one at the local address.
    m_game.SetRedirect(world.mission, address);
    StartMission();
    // The client makes character views, whose models the graphics core
    // builds on the game thread: the client's context stands in for it.
    g_clientProp->nonInteractive = 0;
    Client([] { AgentSetWorldBounds(0, 0, 32768, 32768); });

    // A snapshot of what several clients hold. The defaulted comparison covers every field, so a
    // single doubled player or pool makes two snapshots differ.
    struct Held {
        unsigned players, pool;
        bool inventory;
        uint32_t party, partyPlayers, map;
        bool operator==(const Held&) const = default;
    };
    auto held = [&] {
        return AsClientValue<Held>([] {
            return Held{CharCliCtx()->players.Count(), CharCliCtx()->poolRecords.Count(), ItemCliHasPlayerInventory(),
                        PartyCliGetPlayerPartyId(), PartyCliGetPlayerCount(0), MissionCliGetMap()};
        });
    };
    // The server's data arrives in many messages after the connect, so being connected is not
    // enough: players, inventory and party must all be there.
    auto settled = [&] {
        const Held h = held();
        return Connected() && h.players > 0 && h.inventory && h.party != 0 && h.partyPlayers > 0;
    };
    // To another mission: sent on to the world's.
    Connect(1, world.mission + 1);
    ASSERT_TRUE(Await(settled));
    ASSERT_TRUE(Await([&] { return FileExists(nullptr, MISSION_RECONNECT_FILE, 0); }));
    // The first connect and the one it was sent on to make at least two.
    ASSERT_GE(m_game.Records().size(), 2u);
    EXPECT_EQ(m_game.Records().back().b, world.mission);
    ASSERT_TRUE(Await([&] { return Got(152); }));
    // Taken only once the world has settled, because the state after the reconnect is compared
    // with it for equality.
    const Held before = held();
    EXPECT_EQ(before.map, 0u);

    // The drop: every client empty, the record kept.
    const GuildTestGuild guild{3, 0x30, u"Third", u"TAG"};
    Client([&] {
        // The guild is added by hand just before the drop, so that the clean-up of the guild
        // client has something to remove.
        GuildTestSend(GuildTestFull(guild));
        GuildTestJoin(3, 4);
        EXPECT_EQ(GuildCliGetPlayerGuild(), 3u);
    });
    m_game.DropAll();
    ASSERT_TRUE(Await([&] { return !Connected(); }));
    const Held gone = held();
    // Nothing is left of the players, pools, inventory and party, and the map is 2, the value
    // outside any server.
    EXPECT_EQ(gone, (Held{0, 0, false, 0, 0, 2}));
    Client([] {
        EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
        EXPECT_EQ(GuildCliGetGuildName(3), nullptr);
        // Mission 877 and district -1 are the values after a reset; 877 itself is refused as a
        // destination by the redirect test above.
        EXPECT_EQ(MissionCliGetMissionId(), 877u);
        EXPECT_EQ(MissionCliGetDistrict(), -1);
    });
    // Kept because message 403 had turned the refresh on and the connection broke without a
    // reason.
    EXPECT_TRUE(FileExists(nullptr, MISSION_RECONNECT_FILE, 0));

    // The reconnect: the world again, once.
    const size_t records = m_game.Records().size();
    // The guild client starts over before the reconnect.
    Client([&] {
        GuildTestSend(GuildTestFull(guild));
        // Makes sure that the guild is really held, or its absence after the reconnect would prove
        // nothing.
        ASSERT_NE(GuildCliGetGuildName(3), nullptr);
    });
    EXPECT_EQ(AsClientValue<int>([] { return MissionCliReconnect(); }), 1);
    // The guilds are cleared within MissionCliReconnect itself, so this needs no wait.
    Client([] { EXPECT_EQ(GuildCliGetGuildName(3), nullptr); });
    // Exactly one more connect: the record names the world's own mission, so no redirect is needed
    // this time.
    ASSERT_TRUE(Await([&] { return m_game.Records().size() == records + 1 && settled(); }));
    EXPECT_EQ(m_game.Records().back().b, world.mission);
    const std::vector<TravelUiSeen> travel = TravelUiOf(UI_MSG_MISSION_TRAVEL);
    ASSERT_FALSE(travel.empty());
    // The words are the mission, the same-outpost flag and the loading flag. The outpost flag is 0
    // too, as the map went with the lost connection.
    EXPECT_EQ(travel.back().words, (std::vector<uint32_t>{world.mission, 0, 0})) << "no load screen for a reconnect";
    // The counts must return to the same numbers. If the drop had left anything behind, the second
    // delivery would add to it.
    ASSERT_TRUE(Await([&] { return held() == before; }));
    Client([] { MissionCliStop(); });
    EXPECT_FALSE(FileExists(nullptr, MISSION_RECONNECT_FILE, 0)) << "stopping deletes the record";
    // The agents made for the world belong to the process and are removed as the client, which
    // created them.
    Client([] {
        AgentDestroyAll(1);
        AgentTestReset();
        ManagerTestReset();
        CompositeSetControlledPlayer(nullptr);
    });
}

// ---- observable games

namespace {

// What a test varies of a team; ObserveGameRec derives the remaining values from x.
struct ObserveTeamSpec {
    uint32_t flags, x;
    std::u16string name;
};
// A 418 as the message layer hands it over: the key, 16-bit, 16-bit, three
// 8-bit values, the team count and the teams in their room.
MissionTestRec ObserveGameRec(uint32_t key, uint32_t count, const std::vector<ObserveTeamSpec>& teams) {
    // The count is separate from the teams given, so a record can state more teams than there can
    // be.
    MissionTestRec r(418);
    r.U(key).U(0x1601).U(0x1602).U(81).U(82).U(83).U(count);
    for (const ObserveTeamSpec& t : teams) {
        r.U(t.flags).U(t.x);
        // Five values that follow x: a team with x 12 gets 13 to 17, so a value read from the
        // place of its neighbour is noticed.
        for (uint32_t v = 1; v <= 5; ++v)
            r.U(t.x + v);
        r.U(0xABCD).U(9).S(t.name, MISSION_OBSERVE_NAME_CHARS);
    }
    return r;
}

}  // namespace

TEST(MisObserve, AListReplacesTheOldWithTheQueuedGamesInTheirOrder) {
    MissionCliTestReset();
    TravelFrames frames;
    // Longer than the name field, to see where it is cut.
    const std::u16string longName(60, u'n');
    // The flags 0x3 set both flags of the first team and 0x2 only the second flag of the other, so
    // the two bits can be told apart.
    MissionTestRec a = ObserveGameRec(70, 2, {{0x3, 11, u"Red"}, {0x2, 12, longName}});
    MissionTestRec b = ObserveGameRec(71, 9, {{0x1, 21, u"One"}, {0x0, 22, u"Two"}});  // a count past 2
    MissionTestRec c = ObserveGameRec(72, 1, {{0x0, 31, u"Solo"}});
    MissionCliOnMsg418(a.Data(), nullptr);
    MissionCliOnMsg418(b.Data(), nullptr);
    EXPECT_EQ(MissionCliObserveGetCount(), 0u) << "queued until the list is replaced";
    MissionCliOnMsg419(MissionTestRec(419).Data(), nullptr);
    // One message for the finished list and none for the two games that were queued.
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_OBSERVE_LIST).size(), 1u);
    ASSERT_EQ(MissionCliObserveGetCount(), 2u);
    const MissionObserveGame* first = MissionCliObserveGetAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key, 70u);
    EXPECT_EQ(std::vector<uint32_t>({first->value16a, first->value16b, first->values8[0], first->values8[2]}),
              std::vector<uint32_t>({0x1601, 0x1602, 81, 83}));
    EXPECT_EQ(first->teamCount, 2u);
    EXPECT_EQ(std::vector<uint32_t>({first->teams[0].valueX, first->teams[0].flag0, first->teams[0].flag1}),
              std::vector<uint32_t>({11, 1, 1}));
    EXPECT_EQ(std::vector<uint32_t>({first->teams[1].flag0, first->teams[1].flag1, first->teams[1].values8[0],
                                     first->teams[1].values8[4], first->teams[1].value16, first->teams[1].value8}),
              std::vector<uint32_t>({0, 1, 13, 17, 0xABCD, 9}));
    EXPECT_EQ(std::u16string(first->teams[0].name), u"Red");
    // 47 characters stay, which leaves one place of the 48 for the terminator.
    EXPECT_EQ(std::u16string(first->teams[1].name), longName.substr(0, 47));
    // The stated count of 9 is held to the two teams a game has room for.
    EXPECT_EQ(MissionCliObserveGetAt(1)->teamCount, 2u);
    // Searching by key and asking by position must lead to the same object, not to copies.
    EXPECT_EQ(MissionCliObserveFind(71), MissionCliObserveGetAt(1));
    EXPECT_EQ(MissionCliObserveGetAt(2), nullptr);
    EXPECT_EQ(MissionCliObserveFind(72), nullptr);

    // The next list: only what came since; the team past the count is zero.
    MissionCliOnMsg418(c.Data(), nullptr);
    // The second 419 takes only game 72, which was queued after the first; 70 and 71 are not
    // carried over.
    MissionCliOnMsg419(MissionTestRec(419).Data(), nullptr);
    ASSERT_EQ(MissionCliObserveGetCount(), 1u);
    EXPECT_EQ(MissionCliObserveFind(70), nullptr);
    const MissionObserveGame* solo = MissionCliObserveFind(72);
    ASSERT_NE(solo, nullptr);
    // The record states one team, so the place of the second reads as zero with no name.
    EXPECT_EQ(solo->teams[1].valueX, 0u);
    EXPECT_EQ(solo->teams[1].name, nullptr);
    // Leaving the server forgets the list.
    MissionCliContextReset(&MissionCliCtx());
    EXPECT_EQ(MissionCliObserveGetCount(), 0u);
    MissionCliTestReset();
}

TEST(MisObserve, AFloodOfGamesQueuesAtMost1024) {
    MissionCliTestReset();
    TravelFrames frames;
    LogQueueNode* log = LogQueueOpen(0);
    // The same key is sent throughout. Repeats are not merged, so they fill the queue as different
    // games would.
    MissionTestRec game = ObserveGameRec(1, 2, {{0, 1, u"A"}, {0, 2, u"B"}});
    for (unsigned i = 0; i < MISSION_OBSERVE_MAX + 50; ++i)
        MissionCliOnMsg418(game.Data(), nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"observable game"));
    MissionCliOnMsg419(MissionTestRec(419).Data(), nullptr);
    // The surplus 50 were refused and the first 1024 kept; going over the limit does not empty the
    // list.
    EXPECT_EQ(MissionCliObserveGetCount(), MISSION_OBSERVE_MAX);
    LogQueueClose(log);
    MissionCliTestReset();
}

TEST_F(MisTravel, TheObserveListIsAskedForAtMostOnceIn15Seconds) {
    StartMission();
    ConnectReady();
    auto sent = [&](uint16_t id) {
        // Counts among all messages the server has received so far, so the expected numbers below
        // add up over the test.
        const std::vector<MprMessage>& got = Received();
        return std::count_if(got.begin(), got.end(), [&](const MprMessage& m) { return m.id == id; });
    };
    // The first call goes to the server. The second falls within the 15 seconds and is answered by
    // the list message alone, with nothing sent.
    Client([] {
        MissionCliObserveRequestList();
        MissionCliObserveRequestList();
    });
    ASSERT_TRUE(Await([&] { return sent(150) == 1; }));
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_OBSERVE_LIST).size(), 1u) << "the second call is answered at once";
    // Moves the clock by exactly the waiting time, after which a request must be let through
    // again.
    Advance(MISSION_OBSERVE_LIST_MS);
    Client([] { MissionCliObserveRequestList(); });
    ASSERT_TRUE(Await([&] { return sent(150) == 2; }));
    // Still one: the third call went to the server and was not answered from the list held.
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_OBSERVE_LIST).size(), 1u);

    // Watching: only a game of the list.
    Client([] {
        MissionCliOnMsg418(ObserveGameRec(0x77, 0, {}).Data(), nullptr);
        MissionCliOnMsg419(MissionTestRec(419).Data(), nullptr);
        // 0x78 is asked for first although it is not listed, so if it were sent it would show up
        // among the messages checked below.
        MissionCliObserveGame(0x78);
        MissionCliObserveGame(0x77);
    });
    ASSERT_TRUE(Await([&] { return sent(148) == 1; }));
    for (const MprMessage& m : Received())
        if (m.id == 148)
            EXPECT_EQ(m.values[0].word, 0x77u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"not in the list"));
}

// ---- tournaments

namespace {

// A 374 (or 377): the id, kind, name text, a value, the age, two values,
// the start offset, five 8-bit, five 16-bit, 32-bit, 8-bit, 8-bit, 32-bit,
// the state.
MissionTestRec TournamentRec(uint32_t id, uint32_t msgId = 374, uint32_t state = 1, uint32_t age = 30,
                             uint32_t kind = 1) {
    MissionTestRec r(msgId);
    // The start lies 600 s after the base, and the default age puts the base 30 s into the past,
    // so the notices expect about 570 s.
    r.U(id).U(kind).U(5000 + id).U(4).U(age).U(6).U(7).U(600);
    // Ten rising numbers: 9 to 13 are the 8-bit values and 14 to 18 the 16-bit ones, so each
    // position can be recognised in the result.
    for (uint32_t v = 9; v <= 18; ++v)
        r.U(v);
    return r.U(19).U(20).U(21).U(22).U(state);
}
MissionTestRec MatchRec(uint32_t first, const std::u16string& name, uint32_t value2) {
    MissionTestRec r(381);
    r.U(first).S(name, 64).S(u"TAGXY", 6).U(value2);
    // Numbers that do not repeat within a record, so that a value stored in another field's place
    // shows up.
    r.U(1).U(2).U(3).U(4).U(0x1111).U(0x2222);
    r.U(5).U(6).U(7).U(8).U(0x3333).U(0x4444);
    return r.U(100).U(200).U(300).U(9);
}
std::vector<uint32_t> TournamentIds() {
    std::vector<uint32_t> ids;
    // The cursor starts at 0 and is moved on by the call, which returns null after the last
    // tournament.
    uint32_t cursor = 0;
    while (const MissionTournament* t = MissionCliNextTournament(&cursor))
        ids.push_back(t->id);
    return ids;
}
// Calls a handler directly, for tests that need no client or server running.
void Deliver0(MissionTestRec rec, int (*handler)(const uint8_t*, void*)) {
    handler(rec.Data(), nullptr);
}

}  // namespace

TEST(MisTournament, ABatchBuildsANewTableWhileTheWindowsReadTheOld) {
    MissionCliTestReset();
    TravelFrames frames;
    // Outside a batch a change applies at once.
    Deliver0(TournamentRec(7), MissionCliOnMsg374);
    Deliver0(TournamentRec(3), MissionCliOnMsg374);
    // Sent as 7 and then 3 but listed as 3, 7: the table is ordered by id and not by arrival.
    EXPECT_EQ(TournamentIds(), (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_TOURNAMENTS).size(), 2u);
    const MissionTournament* t = MissionCliGetTournament(7);
    ASSERT_NE(t, nullptr);
    // The name's text id is 5000 + 7. The 8-bit values begin at 9, so index 2 holds 11, and the
    // 16-bit ones begin at 14.
    EXPECT_EQ(std::vector<uint32_t>({t->kind, t->nameTextId, t->value4, t->value6, t->value7, t->startOffset,
                                     t->values8[2], t->values8[4], t->values16[0], t->values16[4], t->value19,
                                     t->value20, t->value21, t->value22, t->state}),
              std::vector<uint32_t>({1, 5007, 4, 6, 7, 600, 11, 13, 14, 18, 19, 20, 21, 22, 1}));
    // Two seconds are allowed for the clock moving between the message and this line.
    EXPECT_NEAR(double(t->timeBase), double(TimeGetUnixTime() - 30), 2.0) << "now less the server's age";

    g_travelUi.clear();
    // 372 opens a batch. From here the changes go to a new, empty table.
    Deliver0(MissionTestRec(372), MissionCliOnMsg372);
    Deliver0(TournamentRec(9), MissionCliOnMsg374);
    // Replaces a tournament that exists only in the new table, so it must be looked up there and
    // not in the one being shown.
    Deliver0(TournamentRec(9, 377, 3), MissionCliOnMsg377);
    EXPECT_EQ(TournamentIds(), (std::vector<uint32_t>{3, 7})) << "the windows read the old table until the end";
    EXPECT_TRUE(TravelUiOf(UI_MSG_MISSION_TOURNAMENTS).empty());
    Deliver0(MissionTestRec(373), MissionCliOnMsg373);
    // 3 and 7 are gone because the batch did not name them again: the new table replaces the old
    // one and is not merged into it.
    EXPECT_EQ(TournamentIds(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(MissionCliGetTournament(9)->state, 3u);
    // One message for the whole batch, not one for each change in it.
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_TOURNAMENTS).size(), 1u);
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_TOURNAMENT_ENTRIES).size(), 1u);

    // Removal, outside a batch again.
    Deliver0(TournamentRec(10), MissionCliOnMsg374);
    Deliver0(MissionTestRec(375).U(9), MissionCliOnMsg375);
    EXPECT_EQ(TournamentIds(), (std::vector<uint32_t>{10}));
    // The new tournament came before the other was removed, so exactly one is left.
    EXPECT_EQ(MissionCliGetTournamentCount(), 1u);
    MissionCliContextReset(&MissionCliCtx());
    EXPECT_EQ(MissionCliGetTournamentCount(), 0u);
    MissionCliTestReset();
}

TEST(MisTournament, EntriesAreFoundByTournamentAndChangedOrRemovedFirstFirst) {
    MissionCliTestReset();
    TravelFrames frames;
    Deliver0(TournamentRec(4), MissionCliOnMsg374);
    Deliver0(MissionTestRec(378).U(4).U(2).U(1).S(u"A name longer than thirty-one characters", 64), MissionCliOnMsg378);
    Deliver0(MissionTestRec(378).U(4).U(5).U(7).S(u"Second", 64), MissionCliOnMsg378);
    // Two entries are held, of types 2 and 5, and the query answers with the first.
    EXPECT_EQ(MissionCliGetTournamentEntryType(4), 2u);
    // A tournament without an entry gives type 0.
    EXPECT_EQ(MissionCliGetTournamentEntryType(5), 0u);
    Deliver0(MissionTestRec(380).U(4).U(3).U(9).S(u"Renamed", 64), MissionCliOnMsg380);
    // 380 changed the first entry from type 2 to 3; the one of type 5 was not touched.
    EXPECT_EQ(MissionCliGetTournamentEntryType(4), 3u);
    Deliver0(MissionTestRec(379).U(4).U(5), MissionCliOnMsg379);  // the one of type 5
    EXPECT_EQ(MissionCliGetTournamentEntryType(4), 3u);
    Deliver0(MissionTestRec(379).U(4).U(0), MissionCliOnMsg379);  // any type: the first
    EXPECT_EQ(MissionCliGetTournamentEntryType(4), 0u);
    // Two entries added, one changed and two removed make five messages.
    EXPECT_EQ(TravelUiOf(UI_MSG_MISSION_TOURNAMENT_ENTRIES).size(), 5u);
    // Falls back to an empty entry when the list is empty, so the check below never indexes into
    // nothing.
    const MissionTournamentEntry& kept = MissionCliCtx().tournament.entries.size()
                                             ? MissionCliCtx().tournament.entries[0]
                                             : MissionTournamentEntry{};
    EXPECT_EQ(kept.key, 0u) << "both entries went";
    // A new batch drops the entries; removing the tournament drops its entry.
    Deliver0(MissionTestRec(378).U(4).U(2).U(1).S(u"x", 64), MissionCliOnMsg378);
    Deliver0(MissionTestRec(376).U(4), MissionCliOnMsg376);
    // 376 takes the tournament's entries with it.
    EXPECT_EQ(MissionCliGetTournamentEntryType(4), 0u);
    MissionCliTestReset();
}

TEST(MisTournament, QueuedMatchRecordsJoinTheirRoundNumberedInArrivalOrder) {
    MissionCliTestReset();
    TravelFrames frames;
    Deliver0(TournamentRec(8), MissionCliOnMsg374);
    // 0xFFFF is the value -1 in 16 bits, and the check below expects it with its sign.
    Deliver0(MatchRec(1, u"First team with a very long name here", 0xFFFF), MissionCliOnMsg381);
    Deliver0(MatchRec(2, u"Second", 12), MissionCliOnMsg381);
    Deliver0(MatchRec(3, u"Third", 0), MissionCliOnMsg381);
    // The match records do not say where they belong. This message names tournament 8 and round 2
    // and takes all three that are queued.
    Deliver0(MissionTestRec(382).U(8).U(2).U(44), MissionCliOnMsg382);
    ASSERT_EQ(MissionCliGetTournamentMatchCount(8, 2), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const MissionTournamentMatch* m = MissionCliGetTournamentMatch(8, 2, i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value1, i + 1);
        // The numbering begins at 1 and follows arrival.
        EXPECT_EQ(m->sequence, i + 1);
    }
    const MissionTournamentMatch* m = MissionCliGetTournamentMatch(8, 2, 0);
    // Cut to 31 characters, and the tag below to 4, each leaving room for the terminator.
    EXPECT_EQ(std::u16string(m->name), u"First team with a very long nam");
    EXPECT_EQ(std::u16string(m->tag), u"TAGX");
    EXPECT_EQ(m->value2, -1);
    EXPECT_EQ(MissionCliGetTournamentMatch(8, 2, 1)->value2, 12);
    // The two 32-bit values of each pair are stored the other way round: 0x1111 came first and
    // stands at index 1.
    EXPECT_EQ(std::vector<uint32_t>({m->pairA[0], m->pairA[1], m->pairB[0], m->pairB[1], m->values32[2], m->value8}),
              std::vector<uint32_t>({0x2222, 0x1111, 0x4444, 0x3333, 300, 9}));
    const std::vector<TravelUiSeen> round = TravelUiOf(UI_MSG_MISSION_TOURNAMENT_ROUND);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].words, (std::vector<uint32_t>{8, 2}));
    EXPECT_EQ(MissionCliGetTournamentMatchCount(8, 1), 0u);
    // Three matches have the positions 0 to 2, so 3 is the first past the end.
    EXPECT_EQ(MissionCliGetTournamentMatch(8, 2, 3), nullptr);

    // Records for a tournament not held go with the round message.
    Deliver0(MatchRec(4, u"Lost", 0), MissionCliOnMsg381);
    Deliver0(MissionTestRec(382).U(99).U(1).U(0), MissionCliOnMsg382);
    // A valid round afterwards stays empty, which shows that the refused message emptied the queue
    // and did not leave the match for the next one.
    Deliver0(MissionTestRec(382).U(8).U(3).U(0), MissionCliOnMsg382);
    EXPECT_EQ(MissionCliGetTournamentMatchCount(8, 3), 0u);
    // A round cleared.
    Deliver0(MissionTestRec(376).U(8), MissionCliOnMsg376);
    EXPECT_EQ(MissionCliGetTournamentMatchCount(8, 2), 0u);
    MissionCliTestReset();
}

// What the server cannot make the client do or hold.
TEST(MisTournament, MisusedBatchesAbsentTournamentsAndFloodsAreLoggedAndBounded) {
    MissionCliTestReset();
    TravelFrames frames;
    LogQueueNode* log = LogQueueOpen(0);
    struct Case {
        MissionTestRec rec;
        int (*handler)(const uint8_t*, void*);
        const char16_t* logged;
    };
    // An end without a beginning, three messages about a tournament that is not held, and the
    // first id past the largest one allowed.
    Case cases[] = {
        {MissionTestRec(373), MissionCliOnMsg373, u"outside"},
        {MissionTestRec(375).U(77), MissionCliOnMsg375, u"77 to remove"},
        {MissionTestRec(376).U(77), MissionCliOnMsg376, u"77 whose rounds"},
        {TournamentRec(77, 377), MissionCliOnMsg377, u"77 to replace"},
        {TournamentRec(MISSION_TOURNAMENT_IDS), MissionCliOnMsg374, u"65536"},
    };
    for (Case& c : cases) {
        TestLogRead(log);
        EXPECT_EQ(c.handler(c.rec.Data(), nullptr), 1);
        // The label takes five characters, and the shortest expected text has exactly five.
        EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, c.logged)) << std::string(c.logged, c.logged + 5);
        EXPECT_EQ(MissionCliGetTournamentCount(), 0u);
    }
    Deliver0(MissionTestRec(372), MissionCliOnMsg372);
    TestLogRead(log);
    // A second beginning while a batch is open must be logged.
    Deliver0(MissionTestRec(372), MissionCliOnMsg372);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"inside"));
    // Closes the batch, so the floods below act on the table that the queries read.
    Deliver0(MissionTestRec(373), MissionCliOnMsg373);

    // Floods stop at their bounds.
    for (uint32_t id = 0; id < MISSION_TOURNAMENT_MAX + 10; ++id)
        Deliver0(TournamentRec(id), MissionCliOnMsg374);
    // The ten tournaments past the limit were refused; those already held stay.
    EXPECT_EQ(MissionCliGetTournamentCount(), MISSION_TOURNAMENT_MAX);
    Deliver0(TournamentRec(5), MissionCliOnMsg374);  // a held one is still replaced
    EXPECT_EQ(MissionCliGetTournamentCount(), MISSION_TOURNAMENT_MAX);
    MissionTestRec match = MatchRec(1, u"m", 0);
    MissionTestRec entry = MissionTestRec(378).U(5).U(1).U(1).S(u"e", 64);
    // Each pass sends one match and one entry, so both lists run ten past the same limit.
    for (unsigned i = 0; i < MISSION_TOURNAMENT_LIST_MAX + 10; ++i) {
        Deliver0(match, MissionCliOnMsg381);
        Deliver0(entry, MissionCliOnMsg378);
    }
    EXPECT_EQ(MissionCliCtx().tournament.entries.size(), MISSION_TOURNAMENT_LIST_MAX);
    // Rounds run from 0 to 255, so 256 is the first that is refused.
    Deliver0(MissionTestRec(382).U(5).U(MISSION_TOURNAMENT_ROUNDS).U(0), MissionCliOnMsg382);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"round 256"));
    EXPECT_TRUE(MissionCliCtx().tournament.queued.empty()) << "the queue went with the refused round";
    for (unsigned i = 0; i < MISSION_TOURNAMENT_LIST_MAX + 10; ++i)
        Deliver0(match, MissionCliOnMsg381);
    // 255 is the last valid round. The queue was refilled from empty, so the number it delivers
    // shows the limit of the queue itself.
    Deliver0(MissionTestRec(382).U(5).U(255).U(0), MissionCliOnMsg382);
    EXPECT_EQ(MissionCliGetTournamentMatchCount(5, 255), MISSION_TOURNAMENT_LIST_MAX);
    LogQueueClose(log);
    MissionCliTestReset();
}

namespace {

// An outpost of that mission type is the current map; the party is reset.
class NoticeOutpost {
public:
    // Resets first, then replaces the data of mission 40 and makes it the current one, because the
    // mission's type decides whether the outpost shows notices.
    explicit NoticeOutpost(uint32_t missionType) {
        MissionCliTestReset();
        PartyCliReset();
        m_record.type = missionType;
        ConstMissionTestSetRecord(40, &m_record);
        MissionCliTestSetMission(40);
    }
    // Undoes all three, so the next case of a loop starts without party, outpost or tournaments.
    ~NoticeOutpost() {
        ConstMissionTestReset();
        PartyCliReset();
        MissionCliTestReset();
    }

private:
    ConstMissionClientData m_record{};
};

MissionTestRec NoticeEntry(uint32_t msgId, uint32_t tournament, uint32_t value) {
    // The entry's type is 1 throughout; the value is what the notice depends on.
    return MissionTestRec(msgId).U(tournament).U(1).U(value).S(u"Entrant", 64);
}

}  // namespace

// Which text and kind a tournament's state, the entry's value, the outpost
// and the party give.
TEST(MisTournament, TheNoticeTextAndKindFollowStateEntryOutpostAndParty) {
    // The second and third are in a match and differ in who leads the party. The last leads a
    // party with a tournament link but no match state.
    enum Party { ALONE, IN_MATCH, IN_MATCH_LEADING, LINKED_LEADING };
    struct Case {
        uint32_t missionType, tournamentKind, state, entryValue;
        Party party;
        // The expected text id and kind of the notice.
        uint32_t textId, kind;  // 0, 0: no notice
    } cases[] = {
        {4, 1, 3, 1, ALONE, 59901, 4},
        {4, 1, 1, 4, ALONE, 59884, 4},
        {4, 1, 2, 1, IN_MATCH_LEADING, 63053, 4},
        {4, 1, 2, 33, ALONE, 63053, 4},  // values count modulo 32
        {4, 1, 2, 6, ALONE, 61782, 5},
        {4, 1, 2, 7, IN_MATCH_LEADING, 59885, 6},
        {4, 1, 2, 8, IN_MATCH, 59885, 4},
        {4, 1, 2, 12, LINKED_LEADING, 59885, 4},  // in its match without a match state
        {4, 1, 2, 2, ALONE, 0, 0},
        {4, 1, 2, 5, ALONE, 0, 0},
        {4, 1, 2, 13, ALONE, 0, 0},
        {4, 1, 4, 1, ALONE, 0, 0},
        {4, 0, 1, 1, ALONE, 0, 0},  // kind 0 only in the other outpost
        {15, 0, 1, 1, ALONE, 59884, 4},
        {15, 1, 1, 1, ALONE, 0, 0},
        {4, 2, 1, 1, ALONE, 59884, 4},
        {5, 2, 1, 1, ALONE, 0, 0},  // an outpost that shows none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.missionType << " kind " << c.tournamentKind << " state "
                                        << c.state << " value " << c.entryValue << " party " << c.party);
        // Built before the frames, so nothing sent by its resets is among the messages seen.
        NoticeOutpost outpost(c.missionType);
        TravelFrames frames;
        // The last argument makes the player lead the party, which holds for the two leading
        // cases.
        if (c.party != ALONE)
            PartyTestMakeOwnParty(3, {10, 11}, c.party != IN_MATCH);
        // 478 gives the party a match state, and 450 below gives it the tournament link.
        if (c.party == IN_MATCH || c.party == IN_MATCH_LEADING)
            PartyTestSend(478, {3, 0});
        if (c.party == LINKED_LEADING)
            PartyTestSend(450, {1});
        // The tournament alone raises no notice, since no entry exists yet; the entry sent next
        // does, which is why one message is expected.
        Deliver0(TournamentRec(5, 374, c.state, 30, c.tournamentKind), MissionCliOnMsg374);
        Deliver0(NoticeEntry(378, 5, c.entryValue), MissionCliOnMsg378);
        const std::vector<TravelUiSeen> seen = TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE);
        if (!c.textId) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << "the entry raised it";
        EXPECT_EQ(seen[0].words[0], c.textId);
        EXPECT_EQ(seen[0].words[1], c.kind);
        EXPECT_EQ(seen[0].words[2], 5u);
        // The time left is 600 - 30 seconds; two seconds are allowed for the running clock.
        EXPECT_NEAR(double(seen[0].words[3]), 570.0, 2.0) << "600 s from a base 30 s old";
        if (c.state == 2)
            EXPECT_NE(seen[0].text.find(u"Entrant"), std::u16string::npos) << "the entry's name is inserted";
    }
}

TEST(MisTournament, TheNoticeShowsTheNearestTournamentOutsideBatchesAndIsClearedOnce) {
    NoticeOutpost outpost(4);
    TravelFrames frames;
    Deliver0(TournamentRec(5), MissionCliOnMsg374);                  // starts in 570 s
    Deliver0(TournamentRec(6, 374, 1, 1000), MissionCliOnMsg374);    // started 400 s ago
    Deliver0(TournamentRec(7, 374, 1, 100), MissionCliOnMsg374);     // in 500 s, no entry
    Deliver0(NoticeEntry(378, 5, 1), MissionCliOnMsg378);
    Deliver0(NoticeEntry(378, 6, 1), MissionCliOnMsg378);
    std::vector<TravelUiSeen> seen = TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE);
    // One notice for each entry. Tournament 7 starts sooner than 5 but has no entry, so it is
    // passed over.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].words[2], 6u) << "the one whose start passed comes first";
    // A start that has passed gives 0 seconds, not the 400 that have gone by.
    EXPECT_EQ(seen[1].words[3], 0u);

    // Inside a batch the notice waits for its end, and the old table stays.
    g_travelUi.clear();
    Deliver0(MissionTestRec(372), MissionCliOnMsg372);
    // The tournament and its entry are sent again, because the batch starts without them.
    Deliver0(TournamentRec(5), MissionCliOnMsg374);
    Deliver0(NoticeEntry(378, 5, 4), MissionCliOnMsg378);
    EXPECT_TRUE(TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE).empty());
    Deliver0(MissionTestRec(373), MissionCliOnMsg373);
    seen = TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE);
    ASSERT_EQ(seen.size(), 1u);
    // Tournament 6 was not sent again, so 5 is now the nearest.
    EXPECT_EQ(seen[0].words[2], 5u);

    // The last entry gone: cleared with zeros, once.
    g_travelUi.clear();
    Deliver0(MissionTestRec(379).U(5).U(0), MissionCliOnMsg379);
    // Another change with still no entry: the display is already clear and must not be cleared
    // again.
    Deliver0(TournamentRec(8), MissionCliOnMsg374);
    seen = TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].words, (std::vector<uint32_t>{0, 0, 0, 0}));
}

// The party's match state and tournament link move the notice as they
// change, without a tournament message.
TEST(MisTournament, ThePartysMatchMovesTheNotice) {
    NoticeOutpost outpost(4);
    TravelFrames frames;
    PartyTestMakeOwnParty(3, {10, 11}, true);
    // In state 2 the notice depends on the party, so the messages below can change it with the
    // tournament left alone.
    Deliver0(TournamentRec(5, 374, 2), MissionCliOnMsg374);
    Deliver0(NoticeEntry(378, 5, 6), MissionCliOnMsg378);
    PartyTestSend(478, {3, 0});
    PartyTestSend(478, {0, 0});
    PartyTestSend(450, {1});
    std::vector<uint32_t> kinds;
    // Collects the kind of each notice in order, so a notice too many or too few fails as well as
    // one of another kind.
    for (const TravelUiSeen& seen : TravelUiOf(UI_MSG_MISSION_TOURNAMENT_NOTICE))
        kinds.push_back(seen.words[1]);
    // The entry gives 5, the match state 6, its end 5 again and the link 4.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{5, 6, 5, 4})) << "waiting, leading in, out, linked";
}

TEST_F(MisTravel, ARoundAskedForAgainWithin2SecondsGivesItsAgeAndAfter61SecondsAsksWithValue0) {
    StartMission();
    ConnectReady();
    // Only messages 157, each as its three values: tournament, round and the round's value.
    auto sent157 = [&] {
        std::vector<std::vector<uint32_t>> out;
        for (const MprMessage& m : Received())
            if (m.id == 157)
                out.push_back({m.values[0].word, m.values[1].word, m.values[2].word});
        return out;
    };
    // All on the client's clock, moved on by hand.
    Client([] {
        MissionCliOnMsg374(TournamentRec(6).Data(), nullptr);
        // The round arrives with the value 33, which the first request has to send back.
        MissionCliOnMsg382(MissionTestRec(382).U(6).U(1).U(33).Data(), nullptr);  // the round, just come
        EXPECT_EQ(MissionCliRequestTournamentRound(6, 1), 0u) << "its records are 0 ms old";
        // 2500 ms is past the 2 seconds within which nothing is asked again.
        TimeAdvance(2500);
        EXPECT_EQ(MissionCliRequestTournamentRound(6, 1), 0u) << "asked, with the round's value";
        TimeAdvance(1000);
        // The age now counts from the request just made and not from the arrival 3500 ms ago.
        EXPECT_EQ(MissionCliRequestTournamentRound(6, 1), 1000u) << "asked 1 s ago: nothing sent";
        // The round's records are 64.5 s old by now, past the 60 s for which their value is still
        // sent.
        TimeAdvance(61000);
        EXPECT_EQ(MissionCliRequestTournamentRound(6, 1), 0u) << "asked, with value 0";
        EXPECT_EQ(MissionCliRequestTournamentRound(99, 1), 0u) << "no such tournament";
    });
    ASSERT_TRUE(Await([&] { return sent157().size() >= 2; }));
    const auto sent = sent157();
    // Five calls, two messages: one came too early, one repeated a recent request and one named no
    // tournament.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint32_t>{6, 1, 33})) << "the round's value while fresh";
    EXPECT_EQ(sent[1], (std::vector<uint32_t>{6, 1, 0})) << "0 once 60001 ms old";
}

TEST_F(MisTravel, AFeatGroupCompletedOver60SecondsAgoIsAskedOfTheServer) {
    StartMission();
    ConnectReady();
    Client([] {
        MissionTestRec entry(407);
        // An entry of group 0x120; the group counts as complete only with the message that
        // follows.
        entry.U(0x120).U(0).U(3).U(0).U(0).S(u"x", 64).U(0);
        MissionCliOnMsg407(entry.Data(), nullptr);
        MissionCliOnMsg408(MissionTestRec(408).U(0x120).U(3).Data(), nullptr);
        // 59 s after completion the group is still answered from what the client holds; the 2 s
        // added below bring it to 61, past the limit.
        TimeAdvance(59000);
        MissionCliFeatRequest(0x120, 3);  // answered here
        TimeAdvance(2000);
        MissionCliFeatRequest(0x120, 3);
        MissionCliFeatRequest(0x7, 1);  // a group never completed
    });
    auto sent147 = [&] {
        std::vector<std::vector<uint32_t>> out;
        for (const MprMessage& m : Received())
            if (m.id == 147)
                out.push_back({m.values[0].word, m.values[1].word});
        return out;
    };
    ASSERT_TRUE(Await([&] { return sent147().size() >= 2; }));
    // The first request is not among them, and the group that never arrived is asked for at once,
    // whatever its age.
    EXPECT_EQ(sent147(), (std::vector<std::vector<uint32_t>>{{0x120, 3}, {7, 1}}));
}
