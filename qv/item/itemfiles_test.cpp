// The item client's data files (against a recording download client), its
// book texts and its market lists, with the windows' messages they send.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/log.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// What the download client was asked for, and the progress it reports.
struct FilesRequest {
    std::vector<uint32_t> ids;
    uint32_t flags;
};
// Its size doubles as the count of requests made, which Arrived reports back as the progress.
std::vector<FilesRequest> g_requests;
FileCliProgress g_progress;

// Stands in for the real file client. The table is filled by position, so the lambdas must keep
// the member order of DownloadFileCli; none captures anything, hence the recordings in globals.
const DownloadFileCli* RecordingFileCli() {
    static const DownloadFileCli cli = {
        [](HArchive, const char16_t*) {},
        [] {},
        [](const uint32_t* ids, unsigned count, uint32_t flags) {
            // The ids are copied because the caller's array need not outlive the call:
            // CFileTable::Add passes a local one. The returned number is the new count, so the
            // first request gets 1 and never 0.
            g_requests.push_back({std::vector<uint32_t>(ids, ids + count), flags});
            return uint32_t(g_requests.size());
        },
        [](uint32_t) {},
        [](uint32_t) { return unsigned(FILECLI_STATE_CONNECTED); },
        [](FileCliProgress* p) {
            *p = g_progress;
            return unsigned(FILECLI_STATE_DONE);
        },
        [](uint32_t) {},
        [] { return false; },
        nullptr,
        nullptr,
    };
    return &cli;
}

std::vector<std::string> g_ui;  // "n{w}" in the order broadcast

// Notes the two item messages and passes the others to the default procedure. The subtraction is
// unsigned, so an id below the base wraps to a large number and is passed on as well.
int UiRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t n = hdr->msgId - 0x10000000;
    if (n != 243 && n != 261)
        return FrameDefProc(hdr, msg, out);
    // The first payload word is the item id for 261 and the list index for 243. It is turned into
    // text at once, since ItemCliUi keeps the payload on its stack.
    g_ui.push_back(std::to_string(n) + "{" + std::to_string(*static_cast<const uint32_t*>(msg)) + "}");
    return 0;
}

// Runs the stores against the recording file client, with one frame listening for their
// broadcasts. Requests collect in g_requests and messages in g_ui, and a download finishes only
// when a test calls Arrived.
class ItemStores : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_requests.clear();
        g_progress = {};
        g_ui.clear();
        // The recorder is in place before a test can ask for a file, so g_requests sees each
        // request from the first on.
        DownloadSetFileCli(RecordingFileCli());
        DownloadEnable(true);
        const uint32_t frame = FrameCreate(m_parent, 0, 9, UiRecorder, nullptr);
        FrameRegisterMsg(frame, UI_MSG_ITEM_MARKET_LIST);
        FrameRegisterMsg(frame, UI_MSG_ITEM_FILES_READY);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ItemCliResetRecords();
        // Book texts survive ItemCliReset, so they are emptied by hand; otherwise one test's cells
        // would show up in the next.
        ItemCliCtx()->bookTexts.clear();
        Arrived();  // the download manager is left with nothing outstanding
        DownloadSetFileCli(nullptr);
        UiFixture::TearDown();
    }
    // Everything asked for has arrived: the download client reports it.
    static void Arrived() {
        // Index equal to total means all done: after two requests it reads 2 of 2. Asking for the
        // progress then makes the download manager notice and run the queued idle callback, so the
        // notices are out when this returns.
        g_progress.downloadIndex = g_progress.indexTotal = uint32_t(g_requests.size());
        uint32_t bytes;
        DownloadGetProgress(&bytes);
    }
    // Hands over the messages and empties the recorder, so each check sees only what came since
    // the last one.
    static std::vector<std::string> TakeUi() { return std::exchange(g_ui, {}); }
    static ItemClient::CFileTable& Files() { return ItemCliCtx()->fileTable; }

    LogQueueNode* m_log = nullptr;
};

TEST_F(ItemStores, NewFilesAreAskedForOnceAndTheirItemsAnnouncedWhenIn) {
    // Notices start off, and Add puts an item in the waiting list only while they are on, so this
    // comes before the first Add.
    ItemCliEnableFileNotify();
    // The lists overlap on purpose: the second has one new file, 0x12, and the third has none.
    // Item 7 therefore causes no request and does not wait for a notice either.
    const uint32_t first[] = {0x10, 0x11}, second[] = {0x11, 0x12}, known[] = {0x10, 0x12};
    Files().Add(5, 2, first);
    Files().Add(6, 2, second);
    Files().Add(7, 2, known);
    ASSERT_EQ(g_requests.size(), 2u) << "known files alone ask for nothing";
    EXPECT_EQ(g_requests[0].ids, std::vector<uint32_t>({0x10, 0x11}));
    EXPECT_EQ(g_requests[1].ids, std::vector<uint32_t>({0x11, 0x12})) << "the whole list goes";
    EXPECT_EQ(g_requests[0].flags, 2u | FILECLI_REQUEST_NO_DEPS);
    EXPECT_EQ(Files().waiting, std::vector<uint32_t>({5, 6}));
    EXPECT_TRUE(TakeUi().empty());
    Arrived();
    // One queued callback serves both items, announced in the order they were added.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"261{5}", "261{6}"}));
    for (const auto& def : Files().defs)
        EXPECT_TRUE(def.ready) << def.fileId;
    EXPECT_TRUE(Files().waiting.empty());

    // Through the messages: 318 names one file, a general message one with
    // bit 31 (a composite item's names none).
    ItemCliTestReceive(318, {8, 0x13});
    ItemCliTestSendGeneral({9, 0x80000014, 1, 0, 0, 0, 0, 0, 0});
    ItemCliTestSendGeneral({10, 0x80000015, 1, 0, 0, 0, 0, ITEM_FLAG_COMPOSITE, 0});
    // Two requests from before, one for item 8 and one for item 9; the composite item 10 adds
    // none.
    EXPECT_EQ(g_requests.size(), 4u);
    Arrived();
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"261{8}", "261{9}"}));
}

TEST_F(ItemStores, WithoutNoticesFilesAreAskedForQuietlyAndTheResetForgetsThem) {
    const uint32_t ids[] = {0x20};
    Files().Add(5, 1, ids);
    EXPECT_EQ(g_requests.size(), 1u);
    Arrived();
    EXPECT_TRUE(TakeUi().empty());

    // A callback still queued is withdrawn by the reset, which also turns
    // the notices off and forgets the files: the next map asks again.
    ItemCliEnableFileNotify();
    // A file not yet known is needed here: with 0x20 again, Add would return before it queued a
    // callback.
    const uint32_t more[] = {0x21};
    Files().Add(6, 1, more);
    ItemCliReset();
    EXPECT_FALSE(ItemCliIsFileNotifyOn());
    Arrived();
    EXPECT_TRUE(TakeUi().empty());
    Files().Add(5, 1, ids);
    // 0x20, 0x21, then 0x20 once more. Had the index survived the reset, the count would have
    // stayed at 2.
    EXPECT_EQ(g_requests.size(), 3u);
}

TEST_F(ItemStores, AMapAsksForAtMostItsShareOfFiles) {
    std::vector<uint32_t> ids(ITEM_FILES_MAX);
    // Distinct ids, so that each takes a row of its own and the table is exactly full.
    for (uint32_t i = 0; i < ids.size(); ++i)
        ids[i] = i + 1;
    Files().Add(5, uint32_t(ids.size()), ids.data());
    const uint32_t past[] = {ITEM_FILES_MAX + 1};
    Files().Add(6, 1, past);
    EXPECT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(Files().defs.size(), size_t(ITEM_FILES_MAX));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"not asked for"));
}

// 315's strings: eight units each, two to a word.
std::vector<uint32_t> BookCell(uint32_t row, uint32_t column, std::vector<std::u16string> texts) {
    std::vector<uint32_t> words = {row, column};
    for (const std::u16string& text : texts)
        for (unsigned i = 0; i < 8; i += 2) {
            // The first unit goes in the low half: "Ti" becomes 0x00690054. Shorter texts are
            // padded with zeros, and units past the eighth are dropped, so "Body text" is sent as
            // "Body tex".
            const uint32_t lo = i < text.size() ? text[i] : 0, hi = i + 1 < text.size() ? text[i + 1] : 0;
            words.push_back(lo | hi << 16);
        }
    return words;
}

TEST_F(ItemStores, BookCellsGrowTheTableAndOutliveTheReset) {
    // A book item: code 647 names book 2, the row of its texts.
    ItemCliTestSendGeneral({3, 0x30, ITEM_TYPE_BOOK, 0, 0, 0, 0, 0, 0});
    const uint32_t code[] = {ITEM_CODE_BOOK << 20 | 2};
    ASSERT_TRUE(ItemCliItemDetails(3, 0, 1, u"Book", code, 1));
    ItemCliTestReceive(315, BookCell(2, 1, {u"Title", u"Missing", u"Body text", u"Cipher"}));
    // "Full8ch!" fills all eight units and leaves no terminating zero, so the reader has to stop
    // at the field's length.
    ItemCliTestReceive(315, BookCell(2, 1, {u"Again", u"", u"", u"Full8ch!"}));  // replaces

    const char16_t* texts[4];
    ASSERT_TRUE(ItemCliGetBookPage(3, 1, texts));
    EXPECT_EQ(std::u16string(texts[0]), u"Again");
    EXPECT_EQ(std::u16string(texts[1]), u"");
    EXPECT_EQ(std::u16string(texts[3]), u"Full8ch!");
    EXPECT_TRUE(ItemCliGetBookPage(3, 0, texts)) << "a cell the row grew past";
    EXPECT_EQ(std::u16string(texts[0]), u"");
    // Row 2 holds cells 0 and 1, so page 2 is the first one past it. A refused page still sets all
    // four texts to empty strings, never null.
    for (uint32_t page : {2u, 255u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(ItemCliGetBookPage(3, page, texts)) << page;
        for (const char16_t* text : texts)
            EXPECT_EQ(std::u16string(text), u"");
    }
    ItemCliTestReceive(315, BookCell(ITEM_BOOK_ROWS_MAX, 0, {u"x", u"", u"", u""}));
    ItemCliTestReceive(315, BookCell(0, ITEM_BOOK_CELLS_MAX, {u"x", u"", u"", u""}));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"past the 4096 rows"));
    EXPECT_EQ(ItemCliCtx()->bookTexts.size(), 3u) << "refused cells grow nothing";

    ItemCliReset();
    ItemCliTestSendGeneral({3, 0x30, ITEM_TYPE_BOOK, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(ItemCliGetBookPage(3, 1, texts)) << "an item without details has no book";
    ASSERT_TRUE(ItemCliItemDetails(3, 0, 1, u"Book", code, 1));
    EXPECT_TRUE(ItemCliGetBookPage(3, 1, texts)) << "the texts outlive the reset";
    EXPECT_EQ(std::u16string(texts[0]), u"Again");
}

TEST_F(ItemStores, MarketListsTakeTheStagedEntries) {
    // Taken before the messages, because an entry's time is the clock at arrival less its age. The
    // clock may tick in between, so the stamp is checked against a range.
    const int64_t before = TimeGetUnixTime();
    ItemCliTestReceive(347, {1, 10, 11, 60});
    ItemCliTestReceive(347, {2, 20, 21, 0});
    ItemCliTestReceive(347, {1, 30, 31, 0});
    ItemCliTestReceive(348, {2, 9});
    ItemCliTestReceive(348, {3, 5});  // nothing staged: an empty list
    ItemCliTestReceive(348, {6, 1});  // no such list
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"243{2}", "243{3}"}));
    ItemCliContext* context = ItemCliCtx();
    EXPECT_TRUE(context->marketPending.empty());
    ASSERT_TRUE(context->marketLists[2] && context->marketLists[3]);
    // This reference stays good through the drop and the second commit, which change the list in
    // place. The reset at the end frees the list, and the reference must not be used after it.
    const auto& entries = context->marketLists[2]->entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(context->marketLists[2]->value, 9u);
    EXPECT_GE(entries[0].time, uint32_t(before - 60));
    EXPECT_LE(entries[0].time, uint32_t(TimeGetUnixTime() - 60));
    EXPECT_EQ(entries[1].a, 20u);
    EXPECT_TRUE(context->marketLists[3]->entries.empty());
    EXPECT_EQ(context->marketLists[3]->value, 5u);

    // A replaced item leaves the first of its entries in each list.
    ItemCliTestSendGeneral({1, 0x40, 1, 0, 0, 0, 0, 0, 0});
    // Item 1 was staged twice, with 10, 11 and with 30, 31. Only the first goes, leaving item 2
    // and the entry whose b is 31. List 3 has no entry of it and sends no message.
    ItemCliTestReceive(355, {1, 0x41, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"243{2}"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].itemId, 2u);
    EXPECT_EQ(entries[1].b, 31u);

    // A second commit starts the list again.
    ItemCliTestReceive(348, {2, 4});
    EXPECT_TRUE(context->marketLists[2]->entries.empty());
    EXPECT_EQ(context->marketLists[2]->value, 4u);
    // Discards the second commit's message, so that the last check sees the reset's alone.
    TakeUi();

    // Staged entries stop at the bound; the reset frees every list.
    for (uint32_t i = 0; i <= ITEM_MARKET_PENDING_MAX; ++i)
        ItemCliMarketPending(i, 0, 0, 0);
    EXPECT_EQ(context->marketPending.size(), size_t(ITEM_MARKET_PENDING_MAX));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"past the 4096 staged"));
    ItemCliReset();
    // Both lists are empty by now but still allocated, and the reset sends a message for each
    // allocated list, lowest index first.
    EXPECT_EQ(TakeUi(), std::vector<std::string>({"243{2}", "243{3}"}));
    EXPECT_TRUE(context->marketPending.empty());
    EXPECT_FALSE(context->marketLists[2]);
}

}  // namespace
