// The game-server connection against the local game server on loopback:
// the connect transaction and its record, readiness, the disconnect
// reasons, the polite close and its timer, the game commands and the ping
// history.
#include "qv/net/cli/gcgame.h"

#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"

// Drives a real client context against loopback servers and checks what comes back. In the GcGame
// tests, Start() brings up the servers and the client, Connect() queues a game connect, and the
// Await helpers pump the client until a posted event or a server counter shows the result. Client
// functions run through Client(), which installs the client's prop context around the call. Events
// stay in g_events for the whole test, so a repeated code is picked by its index, and Got() also
// sees messages taken earlier. Faults are set before Start(), so the first connection already
// meets them.
TEST_F(GcGame, ConnectSendsTheRecordAndBecomesReady) {
    Start();
    // Puts 33 into the history first, so the zeros read after the connect can only come from the
    // connect clearing it.
    Client([] { GcTakePing(33); });
    // Five different values, so that a swapped or dropped one shows up both in the event and in
    // the record.
    Connect(0x11, 0x22, 0x33, 0x44, 0x55);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    GcEventGameConnect done{};
    // The event body is a plain byte vector; it is copied into a real struct before the fields are
    // read.
    std::memcpy(&done, Event(GC_EVENT_GAME_CONNECT)->data.data(), sizeof done);
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(std::vector<uint32_t>({done.a, done.b, done.c, done.d, done.e}),
              std::vector<uint32_t>({0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(SocketAddrGetHostAddress(&done.address), 0x7F000001u);

    // The record, as the server's own reader took it.
    const std::vector<GsRecord> records = m_game.Records();
    ASSERT_EQ(records.size(), 1u);
    const GsRecord& r = records[0];
    EXPECT_EQ(r.magic, 0x000C0500u);
    EXPECT_EQ(r.build, ProgramGetBuild());
    EXPECT_EQ(r.programId, ProgramGetId());
    EXPECT_EQ(std::vector<uint32_t>({r.a, r.b, r.c, r.d, r.e}),
              std::vector<uint32_t>({0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(r.accountId, kAccountId);
    EXPECT_EQ(r.characterId, kCharacterId);

    Client([] {
        ASSERT_NE(GcGetGameConnection(), nullptr);
        EXPECT_EQ(AgentGetConnection(), GcGetGameConnection());
        EXPECT_TRUE(GcGameIsConnecting()) << "the connection keeps its connect until it goes";
        // Starts both at 1, so the zeros expected below must have been written by the call.
        uint32_t latest = 1, average = 1;
        GcGetPingStats(&latest, &average);
        EXPECT_EQ(latest, 0u) << "a connect clears the ping history";
        EXPECT_EQ(average, 0u);
    });
    EXPECT_EQ(Reason(), 0u);
}

// Connect and close run in one client call with no pump between them. The reason is therefore set
// at once, while the failed transaction and the end of the connection are only seen after pumping.
TEST_F(GcGame, CloseWhileConnectingFailsTheConnectWith1AndSaysNoGoodbye) {
    Start();
    Client([] {
        SocketAddr address;
        SocketAddrSet(&address, 0x7F000001, 1);
        GcGameConnect(1, 2, &address, 3, 4, 5);
        GcGameClose();
        EXPECT_EQ(GcGameGetDisconnectReason(), 1u);
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 1u);
    // Gone() needs both the connect and the connection to be over, so it is awaited apart from the
    // event.
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Reason(), 1u);
    EXPECT_FALSE(Got(GC_GAME_C_GOODBYE));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST), nullptr) << "it never was ready";
}

TEST_F(GcGame, TheServersReasonWinsAndOutlivesTheConnection) {
    Start();
    ConnectReady();
    m_game.SendReason(20);
    // Waits until 20 is stored, so that the drop further down cannot overtake it.
    ASSERT_TRUE(Await([&] { return Reason() == 20; }));
    m_game.SendReason(21);  // the first reason stays
    m_game.DropAll();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 20u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Reason(), 20u) << "the reason stays after the record is destroyed";
    // While connected, the agent layer holds the same pointer as the game connection; it has to be
    // cleared along with it.
    Client([] { EXPECT_EQ(AgentGetConnection(), nullptr); });
    // Counted only after the connection is gone, when a second report of the same loss would have
    // had its chance to appear.
    EXPECT_EQ(Count(GC_EVENT_GAME_LOST), 1u);
}

// ConnectReady() asserts a result of 0, so the garbling must take effect only after the connect
// has completed. The break is then reported as a lost connection, not as a failed connect.
TEST_F(GcGame, ABrokenStreamLosesTheConnectionWith7) {
    m_game.SetFault(GS_FAULT_GARBLE);
    Start();
    ConnectReady();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 7u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
}

// 77 is passed through unchanged as the connect's result. As the connect never completed with 0,
// no loss is posted afterwards.
TEST_F(GcGame, ACodePacketCompletesTheConnectWithItsCode) {
    m_game.SetFault(GS_FAULT_CODE, 77);
    Start();
    Connect();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 77u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST), nullptr);
}

// Records the server refuses end the connection before the key exchange:
// the connect fails with 7 (the socket closed).
TEST_F(GcGame, RecordsTheServerRefuses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> account;
        std::vector<uint8_t> character;
        uint32_t build;  // 0: this program's
        // Compared word for word with the server's lastRefusal, so a change of the server's texts
        // has to be made here too.
        const char* why;
    };
    // The fixture's account is sixteen bytes of 0xA7 with characters 0xC1 and 0xC3. The first two
    // cases each change one id; the third keeps both and moves the build the server expects one
    // above the client's.
    const Case cases[] = {
        {"unknown account", std::vector<uint8_t>(16, 0x01), kCharacterId, 0, "an unknown account"},
        {"someone else's character", kAccountId, std::vector<uint8_t>(16, 0xEE), 0,
         "a character the account does not have"},
        {"another build", kAccountId, kCharacterId, ProgramGetBuild() + 1,
         "another build or program"},
    };
    Start();
    size_t nth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the server keeps the last setting; 0 in the table
        // selects this program's own build.
        m_game.SetProgram(c.build ? c.build : ProgramGetBuild(), ProgramGetId());
        Client([&] {
            std::memcpy(GcState().accountId, c.account.data(), 16);
            std::memcpy(GcState().characterId, c.character.data(), 16);
        });
        Connect();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, nth));
        EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, nth)->Word(), 7u);
        EXPECT_EQ(m_game.Stats().lastRefusal, c.why);
        // The next connect must start from nothing: with a connection still there it would first
        // have to close it.
        ASSERT_TRUE(Await([&] { return Gone(); }));
        ++nth;
    }
    EXPECT_EQ(m_game.Stats().refused, 3u);
    EXPECT_EQ(m_game.Stats().accepted, 0u);
}

// With the accounts file, each record is checked against the file as it
// is then: a character the login server added or renamed there since the
// start is let in.
TEST_F(GcGame, TheAccountsFileIsReadAgainForEachConnection) {
    TestTempDir dir;
    const std::string path = dir.File("accounts.txt");
    // Writes the high four bits before the low four, so 0xA7 becomes "a7".
    auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        for (uint8_t b : bytes)
            out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    // The last hex field has to be kAccountId, the account id the client sends in its record.
    const std::string account = "account a@example.test pw " + hex(std::vector<uint8_t>(16, 1)) + " " +
                                hex(std::vector<uint8_t>(16, 2)) + " " + hex(kAccountId) + "\n";
    // The only character listed is 0xC1, while the client asks for 0xC3, so the account is found
    // but the character is not.
    TestWriteFile(path, account + "character " + hex(std::vector<uint8_t>(16, 0xC1)) + " Old One\n");
    m_game.SetAccountsFile(path);
    Start();
    Client([&] {
        std::memcpy(GcState().accountId, kAccountId.data(), 16);
        std::memcpy(GcState().characterId, kCharacterId.data(), 16);
    });
    Connect();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, 0));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, 0)->Word(), 7u) << "the file's account lacks the character";
    EXPECT_EQ(m_game.Stats().lastRefusal, "a character the account does not have");
    ASSERT_TRUE(Await([&] { return Gone(); }));
    // Replaces the file while the server runs, with no restart and no new SetAccountsFile(). Only
    // the character line differs, so the changed answer comes from reading it again.
    TestWriteFile(path, account + "character " + hex(kCharacterId) + " New One\n");
    Connect();
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, 1));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, 1)->Word(), 0u);
    EXPECT_EQ(m_game.Stats().accepted, 1u);
}

// The goodbye goes out, and a server that holds it is cut off after 4 s of
// the context's clock; the second connect waits for the first connection to
// be destroyed and only then sends its record.
TEST_F(GcGame, ASecondConnectClosesTheFirstPolitelyAndStartsAfterIt) {
    // The server keeps the goodbye without ending the connection, which leaves the client's close
    // timer as the only way out.
    m_game.SetHoldGoodbye(true);
    Start();
    ConnectReady();
    Connect(9, 9, 9, 9, 9);
    ASSERT_TRUE(Await([&] { return Got(GC_GAME_C_GOODBYE); }));
    // Twenty pumps give a second connect that started too early the time to send its record;
    // without them the check below could pass too soon.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(m_game.Records().size(), 1u) << "the second waits";
    EXPECT_EQ(GcTestQueueCount(), 1u);
    // Advance() adds up: this puts the clock 3000 ms ahead of real time, and the 1100 further down
    // makes it 4100, just past the 4 s limit.
    Advance(3000);
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(m_game.Records().size(), 1u) << "not yet 4 s";
    Advance(1100);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 1u) << "closed by this client";
    // Index 1, as ConnectReady() already used the first connect event.
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT, 1));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT, 1)->Word(), 0u);
    const std::vector<GsRecord> records = m_game.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].a, 9u);
    // Only the first connection said goodbye; the second is still open here.
    EXPECT_EQ(m_game.Stats().goodbyes, 1u);
    EXPECT_EQ(Reason(), 0u) << "the new connect cleared the old reason";
}

// A connect still in its key exchange has nothing to say goodbye on; the
// silent server is cut off by the timer as well, and the connect fails
// with 1.
TEST_F(GcGame, CloseDuringTheKeyExchangeWaitsForTheTimer) {
    m_game.SetFault(GS_FAULT_SILENT);
    Start();
    Connect();
    // Both sides must have the connection before the close. Closing earlier would take the path of
    // a connect that has no connection yet, which is tested further up.
    ASSERT_TRUE(Await([&] {
        return m_game.Stats().accepted == 1 &&
               AsClientValue<bool>([] { return GcGetGameConnection() != nullptr; });
    }));
    Client([] { GcGameClose(); });
    // No goodbye can end this one early, so the clock is moved past the 4 s in one step.
    Advance(4100);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 1u);
    ASSERT_TRUE(Await([&] { return Gone(); }));
    EXPECT_FALSE(Got(GC_GAME_C_GOODBYE));
}

// Setting the bit must end like a GcGameClose() on a ready connection: reason 1, and a goodbye
// sent.
TEST_F(GcGame, TheCancelBitClosesTheGameConnection) {
    Start();
    ConnectReady();
    Client([] { GcSetCancelFlag(0x20000000); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_LOST));
    EXPECT_EQ(Event(GC_EVENT_GAME_LOST)->Word(), 1u);
    EXPECT_TRUE(Got(GC_GAME_C_GOODBYE));
    ASSERT_TRUE(Await([&] { return Gone(); }));
}

TEST_F(GcGame, GameCommands) {
    Start();
    ConnectReady();
    // The frame-time query: the graphics core counts no frames yet, so the
    // answer is the default 40 ms; the server pings the round trip back.
    m_game.AskFrameTime();
    ASSERT_TRUE(Await([&] { return m_game.Stats().frameTimes == 1; }));
    EXPECT_EQ(m_game.Stats().lastFrameTime, 40u);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING));
    Client([] {
        uint32_t latest = 0, average = 0;
        GcGetPingStats(&latest, &average);
        EXPECT_GE(latest, 1u);
        // The connect cleared the history and one ping came since, so the average of that single
        // entry is the entry itself.
        EXPECT_EQ(average, latest);
    });

    m_game.SendText(3, 4, u"first", u"second");
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_TEXT));
    GcEventServerText text{};
    std::memcpy(&text, Event(GC_EVENT_SERVER_TEXT)->data.data(), sizeof text);
    EXPECT_EQ(text.values[0], 3u);
    EXPECT_EQ(text.values[1], 4u);
    EXPECT_EQ(std::u16string(text.texts[0]), u"first");
    EXPECT_EQ(std::u16string(text.texts[1]), u"second");

    // Message 10 completes whatever transaction waits under that id.
    m_login.Hold(23);
    // With the counter set to 500, the request's transaction gets id 501, the id the game server
    // answers below.
    Client([] {
        GcTestSetNextId(500);
        GcRequestValidationResend();
    });
    bool sent = false;
    // The login server holds message 23 unanswered, so the only completion can come from the game
    // server. TakeReceived() empties its list on each poll, which is why the finding is kept in
    // sent.
    ASSERT_TRUE(Await([&] {
        for (const MprMessage& m : m_login.TakeReceived())
            sent = sent || m.id == 23;
        return sent;
    }));
    m_game.SendResult(501, 0);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_VALIDATION_RESEND));
    EXPECT_EQ(Event(GC_EVENT_VALIDATION_RESEND)->Word(), 0u);
}

TEST_F(GcGame, TheServerAsksAndPingsOnItsOwn) {
    m_game.SetPingInterval(10);
    Start();
    ConnectReady();
    // Index 1 waits for the second ping. A ping follows an answered frame-time query, so at least
    // two answers have been counted by then.
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING, 1));
    EXPECT_GE(m_game.Stats().frameTimes, 2u);
    EXPECT_EQ(m_game.Stats().lastFrameTime, 40u);
}

// 5000 is the largest value kept. The 5001 stands in the middle, where keeping it would raise the
// average: the four kept values give 5060 / 4 = 1265, all five would give 10061 / 5 = 2012.
TEST_F(GcGame, PingsAbove5000AreNotKept) {
    Start();
    ConnectReady();
    for (uint32_t ms : {10u, 20u, 5001u, 30u, 5000u})
        m_game.SendPing(ms);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_PING, 4)) << "every ping is posted";
    Client([] {
        uint32_t latest = 0, average = 0;
        GcGetPingStats(&latest, &average);
        EXPECT_EQ(latest, 5000u);
        EXPECT_EQ(average, (5000u + 30 + 20 + 10) / 4);
    });
}

// The local world's data set: the account that signs in at the login
// server chooses a character there and is let into the game server with
// the ids the login gave it, both servers reading the accounts file that
// tools/dataset/make_dataset.py writes.
TEST_F(GcGame, TheLocalWorldsAccountsCarryALoginIntoTheGame) {
    // The accounts as the data set writes them as accounts.txt.
    TestTempDir dir;
    TestWriteFile(dir.File("accounts.txt"), TestDataSetText("accounts_text()"));
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(dir.File("accounts.txt"), &world, &error)) << error;
    ASSERT_GE(world.size(), 1u);  // the demo account first
    ASSERT_GE(world[0].characters.size(), 1u);
    // Both servers get the same entry of the file, so the ids handed out by the login are ones the
    // game server knows.
    m_login.AddAccount(LsAccountFromWorld(world[0]));
    m_game.AddAccount(GsAccountFromWorld(world[0]));
    // The login server takes the game address as the raw bytes of a SocketAddr, and the client
    // reads it back as chosen.address. Port 1 is a filler, since game connects use the file
    // servers' port.
    std::vector<uint8_t> gameAddress(sizeof(SocketAddr));
    SocketAddr address;
    SocketAddrSet(&address, 0x7F000001, 1);
    std::memcpy(gameAddress.data(), &address, sizeof address);
    m_login.SetGameAddress(gameAddress);
    Start();
    // Start() filled in the fixture's account id; it is wiped so that the id in the record can
    // only come from the login.
    Client([] { std::memset(GcState().accountId, 0, 16); });

    const WorldAccount& a = world[0];
    const std::u16string name = a.characters[0].name;
    // The character and the account are named before the login is queued.
    Client([&] {
        GcSetLoginCharacter(name.c_str());
        GcSetLoginAccount(a.email.c_str(), u"");
        GcQueueLogin(a.portalUserId.data(), a.token.data());
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN));
    ASSERT_EQ(Event(GC_EVENT_LOGIN)->Word(), 0u);
    Client([&] { GcChooseCharacter(name.c_str()); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_CHAR_CHOOSE));
    GcEventCharChoose chosen{};
    std::memcpy(&chosen, Event(GC_EVENT_CHAR_CHOOSE)->data.data(), sizeof chosen);
    ASSERT_EQ(chosen.error, 0);
    Client([&] { GcGameConnect(0, 0, &chosen.address, 0, 0, 0); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    EXPECT_EQ(Event(GC_EVENT_GAME_CONNECT)->Word(), 0u);
    ASSERT_EQ(m_game.Records().size(), 1u);
    EXPECT_EQ(m_game.Records()[0].accountId, a.accountId);
    EXPECT_EQ(m_game.Records()[0].characterId, a.characters[0].id);
}

// The history keeps the ten newest; the average stops at the first empty
// entry.
TEST(GcPing, HistoryAndAverage) {
    // This test has no fixture, and the ping history is state shared by the whole process, so it
    // resets before and after itself.
    GcTestReset();
    uint32_t latest = 9, average = 9;
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(latest, 0u);
    EXPECT_EQ(average, 0u);
    GcTakePing(7);
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(average, 7u);
    // Twelve more pings push out the 7, the 100 and the 200. What stays is 300 to 1200, which sums
    // to 7500 and averages 750.
    for (uint32_t ms = 1; ms <= 12; ++ms)
        GcTakePing(ms * 100);
    GcGetPingStats(&latest, &average);
    EXPECT_EQ(latest, 1200u);
    EXPECT_EQ(average, (1200u + 300) * 10 / 2 / 10) << "only the ten newest";
    GcSetNetGraphValue(2.5f);
    float value = 0;
    GcGetNetGraphValue(&value);
    EXPECT_EQ(value, 2.5f);
    GcTestReset();
}

TEST_F(GcGame, TheWorldScriptPlaysOnKeyAndOnTheReadyMessage) {
    GsWorldScript world;
    std::string error;
    // The script is for mission 2, matching the second default value of Connect(). Each section
    // sends one text with its own values and wording, so the events tell which section played.
    ASSERT_TRUE(GsWorldParse("mission 2\n"
                             "[keyed]\n14 1 2 \"keyed\" \"\"\n"
                             "[ready]\n14 3 4 \"ready\" \"\"\n",
                             {}, &world, &error))
        << error;
    m_game.SetWorld(world);
    Start();
    ConnectReady();  // names mission 2
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_TEXT));
    GcEventServerText text{};
    std::memcpy(&text, Event(GC_EVENT_SERVER_TEXT)->data.data(), sizeof text);
    EXPECT_EQ(std::u16string(text.texts[0]), u"keyed");
    EXPECT_EQ(Count(GC_EVENT_SERVER_TEXT), 1u) << "nothing of [ready] before the ready message";

    // The ready message is sent only after the count above, which shows that the connect alone
    // does not start [ready].
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_SERVER_TEXT, 1));
    std::memcpy(&text, Event(GC_EVENT_SERVER_TEXT, 1)->data.data(), sizeof text);
    EXPECT_EQ(text.values[0], 3u);
    EXPECT_EQ(std::u16string(text.texts[0]), u"ready");
    EXPECT_TRUE(Got(143)) << "the server records the ready message";
}
