// The trade client: its requests with the one pending request, the server's
// messages with the UI messages the trade window hears, and a whole trade
// against the game server on loopback.
#include "qv/trade/tradecli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frametest.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/trade/trademsg.h"
#include "qv/ui/uitest.h"
#include "tools/gameserver/gsworld.h"

namespace {

// What the listener frame heard, in order, each message as its number with any words in braces,
// such as 352{0,3}. Both fixtures empty it in SetUp.
std::vector<std::string> g_tradeUi;

// Turns a trade message into text for g_tradeUi. The numbers 258, 259 and 349 to 358 pass the
// test; the rest go to FrameDefProc. An id below 0x10000000 wraps to a huge unsigned value and so
// also counts as above 358.
int TradeUiProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t n = hdr->msgId - 0x10000000;
    if (n < 258 || (n > 259 && n < 349) || n > 358)
        return FrameDefProc(hdr, msg, out);
    std::string s = std::to_string(n);
    // How many payload words to print. Message 352 has two and 258, 259 and 356 have one; the
    // others are broadcast with a null payload, so msg must not be read for them.
    const unsigned words = n == 352 ? 2 : (n == 258 || n == 259 || n == 356) ? 1 : 0;
    if (words) {
        s += "{" + std::to_string(static_cast<const uint32_t*>(msg)[0]);
        if (words == 2)
            s += "," + std::to_string(static_cast<const uint32_t*>(msg)[1]);
        s += "}";
    }
    g_tradeUi.push_back(s);
    return 0;
}

// Creates the frame that stands in for the trade window. The numbers registered here must match
// those TradeUiProc accepts, or a message would go unrecorded.
void TradeListen(uint32_t parent) {
    const uint32_t frame = FrameCreate(parent, 0, 9, TradeUiProc, nullptr);
    for (uint32_t n : {258u, 259u, 349u, 350u, 351u, 352u, 353u, 354u, 355u, 356u, 357u, 358u})
        FrameRegisterMsg(frame, 0x10000000 + n);
}

// Calls a message handler directly with a record built by hand. The 16 bytes hold a leading word
// and up to three fields; fields that are not given read as zero.
void TradeRecv(int (*handler)(const uint8_t*, void*), std::initializer_list<uint32_t> words) {
    uint8_t record[16] = {};
    // Word 0 stays zero because the handlers read field 0 at byte 4.
    unsigned i = 1;
    for (uint32_t w : words)
        ByteStoreLe32(record + 4 * i++, w);
    handler(record, nullptr);
}

using TradePairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies the own offer into pairs that can be compared. The entries pointer leads into the
// client's own vector, so the copy outlives later changes to the offer.
TradePairs TradeOwn() {
    uint32_t gold, count;
    const TradeCliEntry* entries;
    TradeCliGetOwnOffer(&gold, &count, &entries);
    TradePairs out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({entries[i].itemId, entries[i].quantity});
    return out;
}

// Drives the trade client without a server: the test calls the handlers itself and so decides when
// an answer arrives and with what status.
class TradeCli : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_tradeUi.clear();
        TradeListen(m_parent);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // Clears the trade while the fixture still stands, so the next test does not start with an
        // open trade or a pending request.
        TradeCliReset();
        LogQueueClose(m_log);
        UiFixture::TearDown();
    }
    // Hands over the recorded messages and leaves the list empty, so a check covers just what came
    // since the last one.
    std::vector<std::string> TakeUi() {
        std::vector<std::string> out;
        out.swap(g_tradeUi);
        return out;
    }
    LogQueueNode* m_log = nullptr;
};

TEST_F(TradeCli, OneRequestAtATime) {
    EXPECT_TRUE(TradeCliCancel()) << "no trade: nothing to cancel";
    EXPECT_FALSE(TradeCliIsBusy());
    // Message 5 opens the trade with 0 as the first UI word, where message 0 puts 1.
    TradeRecv(TradeCliOnMsg5, {3});
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"352{0,3}"}));
    ASSERT_TRUE(TradeCliAddItem(7, 2));
    EXPECT_TRUE(TradeCliIsBusy());
    // Every request while one is pending is refused.
    EXPECT_FALSE(TradeCliCancel());
    EXPECT_FALSE(TradeCliAccept());
    EXPECT_FALSE(TradeCliAddItem(8, 1));
    EXPECT_FALSE(TradeCliSubmitOffer(5));
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN) << "the refused submit set nothing";
    // The answer holds a status and no item. The 7 in 258{7} comes from what TradeCliAddItem
    // remembered.
    TradeRecv(TradeCliOnMsg1, {0});
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"258{7}", "358"}));
    // Adding the same item again makes a new entry and does not merge quantities, which gives the
    // three entries checked below.
    ASSERT_TRUE(TradeCliAddItem(7, 3));
    TradeRecv(TradeCliOnMsg1, {0});
    ASSERT_TRUE(TradeCliAddItem(7, 2));
    TradeRecv(TradeCliOnMsg1, {0});
    EXPECT_EQ(TradeOwn(), TradePairs({{7, 2}, {7, 3}, {7, 2}}));
    // A remove names the first entry of the item; its answer drops the
    // first entry of that item and quantity only.
    EXPECT_FALSE(TradeCliRemoveItem(9)) << "not offered";
    TakeUi();
    // Picks the first 7, with quantity 2, so entry 0 goes and the later {7, 2} stays.
    ASSERT_TRUE(TradeCliRemoveItem(7));
    TradeRecv(TradeCliOnMsg1, {0});
    EXPECT_EQ(TradeOwn(), TradePairs({{7, 3}, {7, 2}}));
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"259{7}", "358"}));
    // Submit sets its flag at once and loses it on failure; a failed add
    // adds nothing.
    ASSERT_TRUE(TradeCliSubmitOffer(40));
    // The submitted flag is already set here, so it is the pending request that refuses the
    // withdrawal.
    EXPECT_FALSE(TradeCliWithdrawOffer());
    TradeRecv(TradeCliOnMsg1, {1});
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN);
    ASSERT_TRUE(TradeCliSubmitOffer(40));
    TradeRecv(TradeCliOnMsg1, {3});
    EXPECT_TRUE(TradeCliIsBusy()) << "status 3 leaves the request pending";
    TradeRecv(TradeCliOnMsg1, {0});
    uint32_t gold, count;
    const TradeCliEntry* entries;
    TradeCliGetOwnOffer(&gold, &count, &entries);
    EXPECT_EQ(gold, 40u);
    EXPECT_FALSE(TradeCliSubmitOffer(50)) << "submitted already";
    ASSERT_TRUE(TradeCliWithdrawOffer());
    TradeRecv(TradeCliOnMsg1, {0});
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN);
    // In order: 357 for the failed submit, 355 for status 3, then 358 for the submit and 358 for
    // the withdrawal.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"357", "355", "358", "358"}));
    // Acceptance: revoked only once sent; 7 drops it, 8 does not.
    EXPECT_FALSE(TradeCliRevokeAccept());
    ASSERT_TRUE(TradeCliAccept());
    TradeRecv(TradeCliOnMsg1, {0});
    TradeRecv(TradeCliOnMsg4, {30, 1});
    TradeRecv(TradeCliOnMsg8, {});
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN | TRADE_FLAG_ACCEPTED);
    TradeCliGetPartnerOffer(&gold, &count, &entries);
    EXPECT_EQ(count, 0u);
    TradeRecv(TradeCliOnMsg4, {30, 1});
    TradeRecv(TradeCliOnMsg7, {});
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN);
    TradeCliGetPartnerOffer(&gold, &count, &entries);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(TradeCliAccept());
    // The accepted flag is set as soon as the acceptance is sent, yet the revoke must wait for the
    // answer.
    ASSERT_TRUE(!TradeCliRevokeAccept());  // pending
    TradeRecv(TradeCliOnMsg1, {0});
    ASSERT_TRUE(TradeCliRevokeAccept());
    TradeRecv(TradeCliOnMsg1, {0});
    EXPECT_EQ(TradeCliGetFlags(), TRADE_FLAG_OPEN);
    // The acceptance is answered (358), messages 8 and 7 empty the partner's offer (354 twice),
    // then the second acceptance and its revoke are answered (358 twice). Message 4 tells the
    // window nothing.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"358", "354", "354", "358", "358"}));
    // The server ends the trade: each own entry is released, then 351.
    TradeRecv(TradeCliOnMsg9, {});
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"259{7}", "259{7}", "351"}));
    EXPECT_TRUE(TradeOwn().empty());
    EXPECT_EQ(TradeCliGetFlags(), 0u);
    EXPECT_TRUE(TradeCliCancel());
    EXPECT_FALSE(TradeCliIsBusy());
}

TEST_F(TradeCli, ServerMessagesOutsideTheirPlaceChangeNothing) {
    // 1 outside a trade.
    TradeRecv(TradeCliOnMsg1, {0});
    // Even the closing status is dropped while no trade is open, so no 349 is heard.
    TradeRecv(TradeCliOnMsg1, {2});
    EXPECT_TRUE(TakeUi().empty());
    TradeRecv(TradeCliOnMsg0, {9});
    ASSERT_TRUE(TradeCliAddItem(4, 1));
    TradeRecv(TradeCliOnMsg1, {4});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"status 4"));
    EXPECT_TRUE(TradeCliIsBusy()) << "status 4: ignored";
    // 2 with a status other than 0.
    TradeRecv(TradeCliOnMsg2, {1, 5});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"status 1"));
    TradeRecv(TradeCliOnMsg2, {0, 5});
    // The partner's offer stops at 64 entries.
    for (uint32_t i = 0; i < 65; ++i)
        TradeRecv(TradeCliOnMsg4, {100 + i, 1});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"more than 64"));
    uint32_t gold, count;
    const TradeCliEntry* entries;
    TradeCliGetPartnerOffer(&gold, &count, &entries);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(entries[63].itemId, 163u);
    // Status 2 closes the trade.
    TradeRecv(TradeCliOnMsg1, {2});
    TradeRecv(TradeCliOnMsg3, {6});
    TradeRecv(TradeCliOnMsg6, {});
    // No 259 appears before 349, because the add of item 4 never got status 0 and the own offer
    // was empty.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"352{1,9}", "356{5}", "349", "350", "353"}));
    // Message 3 replaces the whole flag word, which the close had set to 0.
    EXPECT_EQ(TradeCliGetFlags(), 6u);
    EXPECT_FALSE(TradeCliIsBusy());
    // The partner's name.
    EXPECT_FALSE(TradeCliIsPartnerName(u"Ana"));
    TradeCliSetPartnerName(u"Ana");
    EXPECT_TRUE(TradeCliIsPartnerName(u"Ana"));
    EXPECT_FALSE(TradeCliIsPartnerName(u"Anb"));
    EXPECT_FALSE(TradeCliIsPartnerName(nullptr));
    // A null name means no partner, so even the empty string does not match afterwards.
    TradeCliSetPartnerName(nullptr);
    EXPECT_FALSE(TradeCliIsPartnerName(u""));
}

// A whole trade against the game server's script: it opens the trade,
// answers the add, the submit and the acceptance, then ends it.
class TradeWorld : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        TradeListen(0);
        g_tradeUi.clear();
    }
    void TearDown() override {
        // Runs through Client like the test's other trade calls, and is skipped when g_clientProp
        // is null.
        if (g_clientProp)
            Client(TradeCliReset);
        GcGame::TearDown();
        FrameTestReset();
        // The device is closed after the frames are reset and before the fake graphics layer goes,
        // the reverse of SetUp.
        HandleClose(m_device);
        GrFakeUninstall();
    }
    HGrDevice m_device = nullptr;
};

TEST_F(TradeWorld, ATradeFromOpenToEnd) {
    GsWorldScript world;
    std::string error;
    // The script sends message 0 with 77, answers requests 2 (add), 3 (submit) and 7 (accept) with
    // status 0, and follows the last answer with message 9.
    ASSERT_TRUE(GsWorldParse("mission 12\n[ready]\n0 77\n[on 2]\n1 0\n[on 3]\n1 0\n[on 7]\n1 0\n9\n",
                             m_game.RoutineNames(), &world, &error))
        << error;
    m_game.SetWorld(world);
    Start();
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(Await([&] { return AsClientValue<uint32_t>(TradeCliGetFlags) == TRADE_FLAG_OPEN; }));
    ASSERT_TRUE(Await([&] { return Got(0); })) << "the opening's value goes back";
    ASSERT_TRUE(AsClientValue<bool>([] { return TradeCliAddItem(1005, 1); }));
    ASSERT_TRUE(Await([&] { return !AsClientValue<bool>(TradeCliIsBusy); }));
    ASSERT_TRUE(AsClientValue<bool>([] { return TradeCliSubmitOffer(300); }));
    ASSERT_TRUE(Await([&] { return !AsClientValue<bool>(TradeCliIsBusy); }));
    ASSERT_TRUE(AsClientValue<bool>(TradeCliAccept));
    // Waits for the seventh UI message and not for the end of the pending state, since message 9
    // follows the acceptance's answer.
    ASSERT_TRUE(Await([&] { return g_tradeUi.size() >= 7; }));
    // The add gives 258{1005} and 358, the submit and the acceptance 358 each; the end releases
    // item 1005 and closes with 351.
    EXPECT_EQ(g_tradeUi, std::vector<std::string>({"352{1,77}", "258{1005}", "358", "358", "358", "259{1005}", "351"}));
    EXPECT_EQ(AsClientValue<uint32_t>(TradeCliGetFlags), 0u);
    const MprMessage* echo = nullptr;
    for (const MprMessage& m : Received())
        if (m.id == 0)
            echo = &m;
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->values[0].word, 77u);
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

}  // namespace
