/*
 * Exercises the text store, the candidate elements and the data object of the text-services side
 * by playing the framework's part and checking results and queued input records. Sink and its
 * subclass take the locks a store grants and read text inside them, while Candidates serves a list
 * whose paging can be rewritten. What the objects report arrives in a shared input queue, which
 * the fixture resets around each case. A popped payload belongs to whoever popped it: Records()
 * frees it at once, and cases that look inside one pop for themselves and call MemFree.
 */
#include "base/os/win32/ime/ctf.h"

#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/ime/ime.h"
#include "platform/winsys/inject.h"
#include "testing/testing.h"

namespace {

using namespace win;

// The framework's side: takes locks and runs what the test asks in them.
struct Sink : CtfTextStoreSink {
    // Borrowed, and set before the first lock is requested, because OnLockGranted calls straight
    // through it.
    CtfTextStore* store = nullptr;
    std::vector<uint32_t> granted;
    int layoutChanges = 0;
    bool requestWriteInside = false;
    CtfResult insideSession = 0;
    std::u16string read;
    CtfResult OnLockGranted(uint32_t flags) override {
        granted.push_back(flags);
        // The flag is cleared before the request, so the second grant does not ask again. The
        // request is made while the first lock is still held, and its immediate answer lands in
        // insideSession.
        if (requestWriteInside) {
            requestWriteInside = false;
            store->RequestLock(CTF_LOCK_READWRITE, &insideSession);
        }
        char16_t buf[64];
        unsigned n = 0;
        // An end of -1 reads to the end of the text. When the call fails, read keeps its earlier
        // value.
        if (store->GetText(0, -1, buf, 64, &n) == CtfResult(CTF_S_OK))
            read.assign(buf, n);
        return CTF_S_OK;
    }
    void OnLayoutChange() override { ++layoutChanges; }
};

class OsCtfTest : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        OsInputReset();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"CtfEdit";
        ASSERT_TRUE(RegisterClassExW(&wc));
        m_window = CreateWindowExW(0, u"CtfEdit", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                   nullptr);
        ASSERT_TRUE(m_window);
    }
    void TearDown() override {
        Records();  // frees what a failed case left
        OsInputReset();
        WinInjectReset();
    }
    // Drains the queue. Payloads are freed and the copies' pointers nulled, so the result serves
    // for checking codes and plain fields but not payload contents.
    static std::vector<OsInputRecord> Records() {
        std::vector<OsInputRecord> out;
        OsInputRecord r;
        while (OsInputPop(&r)) {
            out.push_back(r);
            MemFree(r.payload);
            out.back().payload = nullptr;
        }
        return out;
    }
    HWND m_window = nullptr;
};

TEST_F(OsCtfTest, SinksLocksAndText) {
    CtfTextStore store(m_window);
    Sink sink, other;
    sink.store = other.store = &store;
    CtfResult session = 0;
    // No sink is connected yet, so there is nobody to grant the lock to and the request fails.
    EXPECT_EQ(store.RequestLock(CTF_LOCK_READ, &session), CtfResult(CTF_E_UNEXPECTED));
    EXPECT_EQ(store.AdviseSink(&sink, 1), CtfResult(CTF_S_OK));
    EXPECT_EQ(store.AdviseSink(&sink, 2), CtfResult(CTF_S_OK));  // the same sink: a new mask
    // The store takes one sink at a time. A different sink is refused, and since it was never
    // connected, removing it fails as well.
    EXPECT_EQ(store.AdviseSink(&other, 1), CtfResult(CTF_E_ADVISELIMIT));
    EXPECT_EQ(store.UnadviseSink(&other), CtfResult(CTF_E_NOCONNECTION));

    store.SetDocText(u"hello", 5);
    EXPECT_EQ(sink.layoutChanges, 1);
    // Without a lock nothing is read.
    char16_t buf[8];
    unsigned n = 9;
    EXPECT_EQ(store.GetText(0, -1, buf, 8, &n), CtfResult(CTF_E_NOLOCK));

    // A write asked for during a read is granted when the read ends.
    sink.requestWriteInside = true;
    EXPECT_EQ(store.RequestLock(CTF_LOCK_READ, &session), CtfResult(CTF_S_OK));
    EXPECT_EQ(sink.insideSession, CtfResult(CTF_S_ASYNC));
    EXPECT_EQ(sink.granted, (std::vector<uint32_t>{CTF_LOCK_READ, CTF_LOCK_READWRITE}));
    EXPECT_EQ(sink.read, u"hello");
}

TEST_F(OsCtfTest, GetTextBounds) {
    CtfTextStore store(m_window);
    // Reads one range per lock. The buffer has room for 16 characters but the request is for 3, so
    // the count passed to GetText is what cuts the text. An error leaves read empty, which is what
    // the failing cases expect.
    struct Reader : Sink {
        int32_t start, end;
        CtfResult result;
        unsigned copied;
        CtfResult OnLockGranted(uint32_t) override {
            char16_t buf[16];
            copied = 99;
            result = store->GetText(start, end, buf, 3, &copied);
            read.assign(buf, result == CtfResult(CTF_S_OK) ? copied : 0);
            return CTF_S_OK;
        }
    } r;
    r.store = &store;
    store.AdviseSink(&r, 0);
    store.SetDocText(u"abcdef", 6);
    // The text has six characters, so a start of 6 is still valid and 7 is not. The range {1, -1}
    // covers "bcdef" and is cut to "bcd"; the end is exclusive, so {4, 5} gives just "e".
    struct Case {
        int32_t start, end;
        CtfResult result;
        const char16_t* text;
    } cases[] = {
        {1, -1, CTF_S_OK, u"bcd"},  // to the end, cut at the requested count
        {6, -1, CTF_S_OK, u""},     // a start at the end returns nothing
        {7, -1, CtfResult(CTF_E_INVALIDPOS), u""},
        {-1, 2, CtfResult(CTF_E_INVALIDPOS), u""},
        {4, 5, CTF_S_OK, u"e"},
    };
    for (const Case& c : cases) {
        r.start = c.start;
        r.end = c.end;
        CtfResult session;
        store.RequestLock(CTF_LOCK_READ, &session);
        EXPECT_EQ(r.result, c.result) << c.start;
        EXPECT_EQ(r.read, c.text) << c.start;
    }
}

TEST_F(OsCtfTest, SelectionReportsOnlyOutsideACompositionAndNotAfterShutdown) {
    CtfTextStore store(m_window);
    store.SetDocText(u"abc", 3);
    // The end of 9 lies past the three characters and is clamped to 3. With CTF_AE_END the caret
    // sits at that end, while value and flag carry the start and the end.
    CtfSelection sel{1, 9, CTF_AE_END, 0};
    store.SetSelection(&sel, 1);
    std::vector<OsInputRecord> recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, uint32_t(OS_INPUT_IME_SELECTION));
    EXPECT_EQ(recs[0].x, 3);  // the caret, at the clamped end
    EXPECT_EQ(recs[0].value, 1u);
    EXPECT_EQ(recs[0].flag, 3u);

    store.OnStartComposition();
    store.SetSelection(&sel, 1);
    EXPECT_TRUE(Records().empty());
    store.OnEndComposition(0, 0);
    store.Shutdown();
    store.SetSelection(&sel, 1);
    store.OnEndEdit();
    // The queue was last drained before OnEndComposition, so this also shows that ending the
    // composition queued nothing.
    EXPECT_TRUE(Records().empty());
}

TEST_F(OsCtfTest, EndOfEditReportsTheCompositionWithItsAttributeRuns) {
    CtfTextStore store(m_window);
    Sink sink;
    sink.store = &store;
    store.AdviseSink(&sink, 0);
    store.SetDocText(u"xabcy", 5);
    store.OnStartComposition();
    // The composition covers [1, 4), the "abc" inside "xabcy". The attribute ranges and the
    // reported runs count from the start of the document, not of the composition.
    store.OnUpdateComposition(0, 0, 1, 4);
    store.SetAttribute(1, 3, 1);
    // Attribute 7 comes back as 6 in the second run, so a reported attribute can differ from the
    // one that was set.
    store.SetAttribute(3, 4, 7);
    store.OnEndEdit();
    OsInputRecord r;
    ASSERT_TRUE(OsInputPop(&r));
    ASSERT_EQ(r.code, uint32_t(OS_INPUT_IME_COMPOSITION));
    auto* c = static_cast<ImeCompositionRecord*>(r.payload);
    EXPECT_EQ(c->composing, 1u);
    ASSERT_EQ(c->runCount, 2u);
    const ImeRun runs[] = {ImeCompositionRun(c, 0), ImeCompositionRun(c, 1)};
    EXPECT_EQ(runs[0].start, 1u);
    EXPECT_EQ(runs[0].end, 3u);
    EXPECT_EQ(runs[0].attr, 1u);
    EXPECT_EQ(runs[1].start, 3u);
    EXPECT_EQ(runs[1].end, 4u);
    EXPECT_EQ(runs[1].attr, 6u);
    EXPECT_EQ(std::u16string(ImeCompositionText(c)), u"xabcy");
    MemFree(r.payload);
}

// Keeps its page starts in a vector that SetPageIndex overwrites, which lets the case see how
// UpdateCandidates divided the list. String points into items, so they must not change while a
// pointer is in use.
struct Candidates : CtfCandidateElement {
    std::vector<std::u16string> items;
    std::vector<unsigned> pages;
    unsigned current = 0;
    unsigned Count() override { return unsigned(items.size()); }
    int Selection() override { return 0; }
    unsigned CurrentPage() override { return current; }
    unsigned PageIndex(unsigned* starts, unsigned max) override {
        unsigned n = std::min(unsigned(pages.size()), max);
        std::copy_n(pages.begin(), n, starts);
        return n;
    }
    void SetPageIndex(const unsigned* starts, unsigned count) override {
        pages.assign(starts, starts + count);
    }
    const char16_t* String(unsigned index) override { return items[index].c_str(); }
};

TEST_F(OsCtfTest, CandidatePagesShowAtMostTenAndReportAtLeastNine) {
    CtfUiElements ui(m_window);
    Candidates c;
    for (int i = 0; i < 15; ++i)
        c.items.push_back(std::u16string(1, char16_t(u'a' + i)));
    c.pages = {0, 12};  // the framework's page of twelve
    ui.BeginCandidates(IME_LANG_JAPANESE, false);
    ui.UpdateCandidates(&c, true, true);
    EXPECT_EQ(c.pages, (std::vector<unsigned>{0, 10}));  // re-paged by ten
    // Page 1 now starts at item 10 and holds the remaining 15 - 10 = 5 candidates. That is why the
    // second record has copied 5 while pageSize stays at 9.
    c.current = 1;
    ui.UpdateCandidates(&c, false, true);
    ui.EndCandidates();

    std::vector<uint32_t> codes;
    std::vector<ImeCandidateRecord> cands;
    OsInputRecord r;
    while (OsInputPop(&r)) {
        codes.push_back(r.code);
        // Three records are expected but just two carry a list, so the payload is tested before it
        // is copied.
        if (r.payload)
            cands.push_back(*static_cast<ImeCandidateRecord*>(r.payload));
        MemFree(r.payload);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{4, 5, 6}));
    ASSERT_EQ(cands.size(), 2u);
    EXPECT_EQ(cands[0].copied, 10u);
    EXPECT_EQ(cands[0].pageSize, 10u);
    EXPECT_EQ(cands[0].vertical, 1u);
    EXPECT_EQ(cands[1].first, 10u);
    EXPECT_EQ(cands[1].copied, 5u);
    EXPECT_EQ(cands[1].pageSize, 9u);  // a short page still reports nine
}

TEST_F(OsCtfTest, DataObjectOffersItsTextAsUnicode) {
    CtfDataObject data(u"abc");
    HGLOBAL block = nullptr;
    // The unsupported format fails with a different code at each entry: CTF_E_INVALIDARG here,
    // CTF_DV_E_CLIPFORMAT from GetDataHere and CTF_DV_E_TYMED from QueryGetData.
    EXPECT_EQ(data.GetData(CF_TEXT, &block), CtfResult(CTF_E_INVALIDARG));
    ASSERT_EQ(data.GetData(CF_UNICODETEXT, &block), CtfResult(CTF_S_OK));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(block))), u"abc");
    // GetData hands the block over, so the caller unlocks and frees it.
    GlobalUnlock(block);
    GlobalFree(block);
    // Text and terminator need 4 * 2 = 8 bytes, so a block of 2 cannot take them.
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 2);
    EXPECT_EQ(data.GetDataHere(CF_UNICODETEXT, true, small), CtfResult(CTF_STG_E_MEDIUMFULL));
    EXPECT_EQ(data.GetDataHere(CF_UNICODETEXT, false, small), CtfResult(CTF_DV_E_TYMED));
    EXPECT_EQ(data.GetDataHere(CF_TEXT, true, small), CtfResult(CTF_DV_E_CLIPFORMAT));
    GlobalFree(small);
    EXPECT_EQ(data.QueryGetData(CF_UNICODETEXT, false, true), CtfResult(CTF_DV_E_DVASPECT));
    EXPECT_EQ(data.QueryGetData(CF_TEXT, true, true), CtfResult(CTF_DV_E_TYMED));
    EXPECT_EQ(data.QueryGetData(CF_UNICODETEXT, true, true), CtfResult(CTF_S_OK));
}

}  // namespace
