/*
 * Exercises the input-method layer against a scripted input method manager. A test scripts what
 * the manager does; Records then pumps the window messages through GameProc into the input queue,
 * pops what the layer queued and decodes it for comparison. The fixture's tests share a game
 * window and g_dispatched, and the resets around them keep one test's scripts and queued records
 * away from the next. Start has to run before a test scripts a composition, because it selects the
 * layout, starts the layer and drains the start-up records. The last test needs no window: it
 * checks the byte layout of the payload records.
 */
#include "base/os/win32/ime/ime.h"

#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "platform/ime/script.h"
#include "platform/winsys/inject.h"
#include "testing/testing.h"

namespace {

using namespace win;

const HKL kJapanese = reinterpret_cast<HKL>(uintptr_t(0xE0010411));
const HKL kKorean = reinterpret_cast<HKL>(uintptr_t(0xE0010412));
const HKL kCht = reinterpret_cast<HKL>(uintptr_t(0xE0080404));

std::vector<UINT> g_dispatched;  // key-downs the game window's procedure saw

// Key-downs are noted before OsInputPush sees them, so g_dispatched tells what the pump let
// through, even when the input layer then takes the message. WM_CLOSE is answered here because
// DefWindowProcW would destroy the window.
LRESULT GameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN)
        g_dispatched.push_back(UINT(wParam));
    if (OsInputPush(hwnd, message, wParam, lParam) || message == WM_CLOSE)
        return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A record with its payload decoded.
struct Rec {
    uint32_t code;
    OsInputRecord raw;
    ImeCandidateRecord cand;
    std::vector<std::u16string> cands;
    ImeCompositionRecord comp;
    std::u16string text;
    std::vector<ImeRun> runs;
    ImeReadingRecord reading;
};

class OsImeTest : public ::testing::Test {
protected:
    // The resets come first so that the window is created on a clean slate. Registering a class
    // name that still exists fails, so nothing may leave ImeGame registered between tests.
    void SetUp() override {
        WinInjectReset();
        ImmScriptReset();
        OsInputReset();
        g_dispatched.clear();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = GameProc;
        wc.lpszClassName = u"ImeGame";
        ASSERT_TRUE(RegisterClassExW(&wc));
        m_window = CreateWindowExW(0, u"ImeGame", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
        SetFocus(m_window);
    }
    // The layer shuts down first, while its window and the scripted manager are still there. Some
    // tests have already called ImeShutdown by then, so a second call must do no harm.
    void TearDown() override {
        ImeShutdown(m_window);
        OsInputReset();
        ImmScriptReset();
        WinInjectReset();
    }

    // Installs and activates the layout, then starts the layer on the window.
    void Start(HKL layout, const char* file = "TEST.IME", DWORD versionMS = 0x00010000,
               bool exports = false) {
        // The method must be installed before the switch to its layout, and both come before
        // ImeInit so that the layer starts with this layout active.
        ImmScriptInstallIme(ImmScriptIme{layout, file, versionMS, 0, exports});
        ImmScriptSwitchLayout(layout);
        ImeInit();
        ImeAttachWindow(m_window);
        ImeEnable(m_window);
        // Throws away what starting up queued; a test's next Records call then returns just what
        // the test itself caused.
        Records();
    }

    // Pumps until no message is left, then empties the queue. Payloads are copied into the Rec
    // before they are freed, so the returned records can be compared at leisure.
    static std::vector<Rec> Records() {
        int quit = 0;
        while (OsInputPump(&quit)) {
        }
        std::vector<Rec> out;
        OsInputRecord r;
        while (OsInputPop(&r)) {
            // Braces zero the whole record, so the parts that do not belong to its code read as 0
            // or empty.
            Rec rec{};
            rec.code = r.code;
            rec.raw = r;
            if (r.payload && (r.code == OS_INPUT_IME_CAND_OPEN || r.code == OS_INPUT_IME_CAND_CHANGE)) {
                rec.cand = *static_cast<ImeCandidateRecord*>(r.payload);
                const char16_t* p = rec.cand.text;
                // The candidate strings lie one behind the other, each with its terminator, so the
                // step to the next is the length plus one.
                for (uint32_t i = 0; i < rec.cand.copied; ++i) {
                    rec.cands.emplace_back(p);
                    p += rec.cands.back().size() + 1;
                }
            } else if (r.payload && r.code == OS_INPUT_IME_COMPOSITION) {
                auto* c = static_cast<ImeCompositionRecord*>(r.payload);
                rec.comp = *c;
                // textBytes counts the terminator: "ab" takes 6 bytes, and 6 / 2 - 1 gives 2
                // characters.
                rec.text.assign(ImeCompositionText(c), c->textBytes / 2 - 1);
                // Runs are read through the payload pointer, not through rec.comp: they lie behind
                // the text in the payload, and the copied fixed part does not bring them along.
                for (uint32_t i = 0; i < c->runCount; ++i)
                    rec.runs.push_back(ImeCompositionRun(c, i));
            } else if (r.payload && r.code == OS_INPUT_IME_READING) {
                auto* c = static_cast<ImeReadingRecord*>(r.payload);
                rec.reading = *c;
                for (uint32_t i = 0; i < c->count; ++i)
                    rec.text += ImeReadingChar(c, i);
            }
            // Whoever pops a record owns its payload and has to free it.
            MemFree(r.payload);
            out.push_back(rec);
        }
        return out;
    }

    // The tests compare bare codes: 4 and 5 carry a candidate list, 9 a reading and 12 a
    // composition, while 8 has the open state in raw.value and the language in raw.flag.
    static std::vector<uint32_t> Codes(const std::vector<Rec>& recs) {
        std::vector<uint32_t> out;
        for (const Rec& r : recs)
            out.push_back(r.code);
        return out;
    }

    HWND m_window = nullptr;
};

// Follows one Japanese composition from opening the method to the committed text. Positions in the
// records count from the start of the whole text, not of the composition.
TEST_F(OsImeTest, CompositionThroughCandidatesToCommittedText) {
    Start(kJapanese);
    ImeSetText(u"ab", 2);
    ImeSetSelection(1, 1, 1);

    ImmScriptSetOpen(true);
    ImmScriptSetConversion(IME_CMODE_NATIVE);
    std::vector<Rec> recs = Records();
    // Opening and the mode change each queue a status record; the later one holds the final state.
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(recs[1].raw.value, 1u);  // open, no indicator for Japanese
    EXPECT_EQ(recs[1].raw.flag, uint32_t(IME_LANG_JAPANESE));

    ASSERT_TRUE(ImmScriptBeginComposition());
    const uint8_t attrs[] = {ATTR_TARGET_CONVERTED, ATTR_TARGET_CONVERTED};
    // Composed at position 1 of "ab": two characters give the range 1 to 3, and the cursor at 1
    // within them becomes 2.
    ASSERT_TRUE(ImmScriptSetComposition(u"かん", attrs, nullptr, 0, 1));
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{12}));
    EXPECT_EQ(recs[0].text, u"aかんb");
    EXPECT_EQ(recs[0].comp.start, 1u);
    EXPECT_EQ(recs[0].comp.end, 3u);
    EXPECT_EQ(recs[0].comp.cursor, 2u);
    EXPECT_EQ(recs[0].comp.composing, 1u);
    // Both characters have the same attribute and no clauses are given, so they form a single run.
    ASSERT_EQ(recs[0].runs.size(), 1u);
    EXPECT_EQ(recs[0].runs[0].start, 1u);
    EXPECT_EQ(recs[0].runs[0].end, 3u);
    EXPECT_EQ(recs[0].runs[0].attr, uint32_t(ATTR_TARGET_CONVERTED));

    // Twelve candidates on a page of twelve are shown ten at a time.
    std::vector<std::u16string> words;
    std::vector<const char16_t*> ptrs;
    for (int i = 0; i < 12; ++i)
        words.push_back(u"漢 " + std::u16string(1, char16_t(u'A' + i)));  // the space is dropped
    // Pointers are taken only after the last push_back, since a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& w : words)
        ptrs.push_back(w.c_str());
    ASSERT_TRUE(ImmScriptOpenCandidates(ptrs.data(), 12, 12));
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{4}));
    EXPECT_EQ(recs[0].cand.total, 12u);
    EXPECT_EQ(recs[0].cand.pageSize, 10u);
    EXPECT_EQ(recs[0].cand.copied, 10u);
    EXPECT_EQ(recs[0].cand.first, 0u);
    EXPECT_EQ(recs[0].cand.selected, 0);
    EXPECT_EQ(recs[0].cand.vertical, 1u);
    ASSERT_EQ(recs[0].cands.size(), 10u);
    EXPECT_EQ(recs[0].cands[3], u"漢D");

    // The edit control picks the twelfth: the page holding it shows.
    ImeSelectCandidate(0, 11);
    // Index 11 lies on the second page of ten, which starts at 10 and has just two entries left.
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{5}));
    EXPECT_EQ(recs[0].cand.selected, 11);
    EXPECT_EQ(recs[0].cand.first, 10u);
    ASSERT_EQ(recs[0].cands.size(), 2u);
    EXPECT_EQ(recs[0].cands[1], u"漢L");

    ImeCompleteComposition();
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{6, 12, 12}));
    // The space missing from the shown candidates is still in the committed text. "a" plus the
    // three characters of the result put the caret at 4.
    EXPECT_EQ(recs[1].text, u"a漢 Lb");  // the result replaces exactly the composed range
    EXPECT_EQ(recs[1].comp.start, 4u);
    EXPECT_EQ(recs[1].comp.end, 4u);
    EXPECT_EQ(recs[1].comp.composing, 0u);
    EXPECT_EQ(recs[2].comp.composing, 0u);
    EXPECT_EQ(recs[2].comp.start, recs[2].comp.end);
    EXPECT_FALSE(ImmScriptIsComposing(ImmScriptContextOf(m_window)));
}

// Clauses are given by their end offsets: 2, 5 and 6 cut the six characters into 0-2, 2-5 and 5-6.
// With the composition starting at 2, the runs become 2-4, 4-7 and 7-8.
TEST_F(OsImeTest, JapaneseClausesBecomeRunsOffsetByTheCompositionStart) {
    Start(kJapanese);
    ImeSetText(u"xyz", 3);
    ImeSetSelection(2, 2, 2);
    const uint8_t attrs[] = {0, 0, 1, 1, 1, 9};
    const DWORD clauses[] = {2, 5, 6};
    ASSERT_TRUE(ImmScriptSetComposition(u"abcdef", attrs, clauses, 3));
    std::vector<Rec> recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{12}));
    ASSERT_EQ(recs[0].runs.size(), 3u);
    const uint32_t want[3][3] = {{2, 4, 0}, {4, 7, 1}, {7, 8, 6}};  // 9 is no attribute: 6
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[0].runs[i].start, want[i][0]) << i;
        EXPECT_EQ(recs[0].runs[i].end, want[i][1]) << i;
        EXPECT_EQ(recs[0].runs[i].attr, want[i][2]) << i;
    }
}

TEST_F(OsImeTest, KoreanHidesTheSelectionAndNeedsNativeModeToCountAsOpen) {
    Start(kKorean);
    ImmScriptSetOpen(true);
    std::vector<Rec> recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{8}));
    EXPECT_EQ(recs[0].raw.value, 0u);  // open but not native: closed
    EXPECT_EQ(recs[0].raw.flag, uint32_t(IME_LANG_KOREAN));
    ImmScriptSetConversion(IME_CMODE_NATIVE);
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{8}));
    EXPECT_EQ(recs[0].raw.value, 1u);

    ImmScriptSetComposition(u"한");
    const char16_t* cands[] = {u"韓", u"漢", u"汗"};
    // The last argument scripts a selection of 1, yet the Korean record must report -1. The list
    // is also horizontal, unlike the Japanese one.
    ImmScriptOpenCandidates(cands, 3, 9, 1);
    recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{12, 4}));
    EXPECT_EQ(recs[0].comp.korean, 1u);
    EXPECT_EQ(recs[1].cand.selected, -1);
    EXPECT_EQ(recs[1].cand.vertical, 0u);
    EXPECT_EQ(recs[1].cand.copied, 3u);

    ImeCancelComposition();
    recs = Records();
    // Cancelling while the list is open ends the list first, then reports the text without the
    // composed range, then the end of composing.
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{6, 12, 12}));
    EXPECT_EQ(recs[1].text, u"");  // the composed range is gone, nothing was committed
    EXPECT_EQ(recs[2].comp.composing, 0u);
}

TEST_F(OsImeTest, ProcessKeyHotKeysAreSwallowedByThePump) {
    Start(kJapanese);
    WinInjectKey(0x1D, false, true);  // Ctrl down
    Records();
    // Ctrl's own key-down has reached GameProc by now and must not count in the checks below.
    g_dispatched.clear();
    ImmScriptProcessKey(VK_F9);
    Records();
    EXPECT_TRUE(g_dispatched.empty());  // Ctrl+F9 is the input method's
    ImmScriptProcessKey('K');
    Records();
    // A key the input method handles but that is no hot key still reaches the window, as
    // VK_PROCESSKEY instead of its own code.
    EXPECT_EQ(g_dispatched, (std::vector<UINT>{VK_PROCESSKEY}));
    WinInjectKey(0x1D, false, false);
    Records();
    g_dispatched.clear();
    ImmScriptProcessKey(VK_F9);  // F9 alone is no hot key
    Records();
    EXPECT_EQ(g_dispatched, (std::vector<UINT>{VK_PROCESSKEY}));
}

TEST_F(OsImeTest, DisabledInputGetsNothingAndEnablingGivesThePrivateContextBack) {
    Start(kJapanese);
    // Taken after Start, so this is the layer's private context, not the one the window was
    // created with.
    HIMC priv = ImmScriptContextOf(m_window);
    ASSERT_TRUE(priv);
    ImeDisable(m_window);
    EXPECT_EQ(ImmScriptContextOf(m_window), nullptr);
    // With no context on the window there is nothing to compose in, so the script call itself
    // fails and no record may appear.
    EXPECT_FALSE(ImmScriptSetComposition(u"a"));
    EXPECT_TRUE(Records().empty());
    ImeEnable(m_window);
    EXPECT_EQ(ImmScriptContextOf(m_window), priv);
    ImeShutdown(m_window);
    // The window's own context is back and the manager is released.
    EXPECT_NE(ImmScriptContextOf(m_window), priv);
    EXPECT_NE(ImmScriptContextOf(m_window), nullptr);
    // Loads are counted against releases, so 0 means that ImeShutdown gave back what ImeInit took.
    EXPECT_EQ(ImmScriptGetSeen().libraryLoads, 0u);
}

TEST_F(OsImeTest, WithoutTheManagerNothingIsProducedAndNothingBreaks) {
    // Has to come before Start, where ImeInit would otherwise find the manager.
    ImmScriptSetLibraryPresent(false);
    Start(kJapanese);
    ImmScriptSetComposition(u"a");
    const char16_t* cands[] = {u"x"};
    ImmScriptOpenCandidates(cands, 1, 9);
    ImmScriptSetOpen(true);
    // An empty list passes too: the records may be absent, but none may carry candidates or a
    // reading.
    for (const Rec& r : Records())
        EXPECT_TRUE(r.code == OS_INPUT_IME_COMPOSITION || r.code == OS_INPUT_IME_STATUS) << r.code;
    // These calls pass simply by returning.
    ImeCompleteComposition();
    ImeSelectCandidate(0, 0);
}

TEST_F(OsImeTest, ReadingStringsFromTheExportAndFromPhoneticCompositions) {
    // A traditional-Chinese method with the reading export is recognised
    // whatever its version.
    Start(kCht, "NEWCHT.IME", 0x00070002, true);
    // The id is built from the version and the language: 7.2 gives 0x0702, and the layout's low
    // word 0x0404 follows.
    EXPECT_EQ(ImeGetId(kCht), 0x07020404u);
    EXPECT_EQ(ImmScriptGetSeen().readingWindowShown, 0);
    ImmScriptSetReading(u"ㄅㄆ", 1, false);
    std::vector<Rec> recs = Records();
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{9}));
    EXPECT_EQ(recs[0].text, u"ㄅㄆ");
    EXPECT_EQ(recs[0].reading.cursor, 1);
    EXPECT_EQ(recs[0].reading.horizontal, 1u);
    // Each character takes a four-byte entry, so two make 8 bytes.
    EXPECT_EQ(recs[0].reading.textBytes, 8u);

    // An unknown one without the export has no id: its composition string
    // is a reading, and the composition stays as it was.
    ImeShutdown(m_window);
    const HKL other = reinterpret_cast<HKL>(uintptr_t(0xE0090404));
    Start(other, "UNKNOWN.IME");
    EXPECT_EQ(ImeGetId(other), 0u);
    ImeSetText(u"q", 1);
    ImmScriptSetComposition(u"ㄇ");
    recs = Records();
    // The reading comes first, then a composition record that still holds just "q" and is not
    // composing.
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{9, 12}));
    EXPECT_EQ(recs[0].text, u"ㄇ");
    EXPECT_EQ(recs[0].reading.cursor, -1);
    EXPECT_EQ(recs[1].text, u"q");
    EXPECT_EQ(recs[1].comp.composing, 0u);
}

TEST_F(OsImeTest, KnownMethodIdsByFileAndVersion) {
    // versionMS holds the major number in its high word and the minor one in its low word, so
    // 0x00050001 on layout 0xE0080404 gives 0x05010404. An id of 0 stands for an unknown method.
    struct Case {
        uintptr_t layout;
        const char* file;
        DWORD versionMS;
        uint32_t id;
    } cases[] = {
        {0xE0080404, "MSTCIPHA.IME", 0x00050001, 0x05010404},  // traditional 5.1
        {0xE0080404, "mstcipha.ime", 0x00050003, 0},           // 5.3 is not one of them
        {0xE0080404, "OTHER.IME", 0x00050001, 0},              // nor is the file
        {0xE00E0804, "MSSCIPYA.IME", 0x00040001, 0x04010804},  // simplified 4.1
        {0xE0010411, "MSTCIPHA.IME", 0x00050001, 0},           // only Chinese has ids
    };
    for (const Case& c : cases) {
        HKL layout = reinterpret_cast<HKL>(c.layout);
        Start(layout, c.file, c.versionMS);
        EXPECT_EQ(ImeGetId(layout), c.id) << c.file;
        // The layer lets go of the manager before the scripts are reset, and the next case then
        // starts from nothing.
        ImeShutdown(m_window);
        ImmScriptReset();
    }
}

TEST_F(OsImeTest, PayloadsOfRecordsDroppedUnreadAreFreed) {
    Start(kJapanese);
    const char16_t* cands[] = {u"x", u"y"};
    ImmScriptOpenCandidates(cands, 2, 9);
    int quit = 0;
    // Pumps without popping, unlike Records, so that the candidate record stays queued and unread.
    while (OsInputPump(&quit)) {
    }
    for (int i = 0; i < 3; ++i)
        OsInputFrameEnd(m_window);  // the candidate record is gone unread
    ImmScriptSelectCandidate(1);
    std::vector<Rec> recs = Records();
    // Had the first record survived, its code 4 would stand in front of this 5.
    ASSERT_EQ(Codes(recs), (std::vector<uint32_t>{5}));
    EXPECT_EQ(recs[0].cand.selected, 1);
    // The leak check at exit finds the dropped payload freed.
}

}  // namespace

// The payload records as the event layer copies them into events (and so
// into recordings): fixed byte layouts, read back through the accessors at
// every parity of text length, where the runs behind the text fall on
// offsets a 32-bit word may not be loaded from.
TEST(OsImeRecords, CompositionAndReadingLayoutsRoundTrip) {
    const ImeRun runs[] = {{1, 2, 3}, {4, 5, IME_RUN_ATTR_OTHER}};
    for (const char16_t* text : {u"", u"a", u"ab", u"abc"}) {
        // The count includes the terminator, so even the empty text passes one character.
        uint32_t chars = uint32_t(std::u16string(text).size()) + 1;
        // The two byte sizes are left at 0 here; the checks below show that creating the record
        // fills them in.
        ImeCompositionRecord fields{};
        fields.start = 7;
        fields.cursor = 9;
        fields.runCount = 2;
        ImeCompositionRecord* c = ImeCompositionRecordCreate(fields, text, chars, runs);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c);
        // A 32-byte fixed part, the text, then two runs of 12 bytes: "a" gives 32 + 4 + 24 = 60.
        EXPECT_EQ(MemSize(c), 32u + chars * 2 + 2 * 12) << chars;
        EXPECT_EQ(ByteLoadLe32(bytes + 0), 7u);
        EXPECT_EQ(ByteLoadLe32(bytes + 8), 9u);
        EXPECT_EQ(ByteLoadLe32(bytes + 20), 2u);
        EXPECT_EQ(ByteLoadLe32(bytes + 24), chars * 2);
        EXPECT_EQ(ByteLoadLe32(bytes + 28), 24u);
        EXPECT_EQ(std::u16string(ImeCompositionText(c)), text);
        // For the empty text this is offset 32 + 2 + 12 = 46, which is no multiple of four; hence
        // the byte-wise load.
        EXPECT_EQ(ByteLoadLe32(bytes + 32 + chars * 2 + 12), 4u);  // the second run's start
        ImeRun second = ImeCompositionRun(c, 1);
        EXPECT_EQ(second.start, 4u);
        EXPECT_EQ(second.attr, IME_RUN_ATTR_OTHER);
        // The index equal to runCount is the first one out of range and must assert.
        EXPECT_ASSERT(ImeCompositionRun(c, 2), "index < record->runCount");
        MemFree(c);
    }

    ImeReadingRecord* r = ImeReadingRecordCreate(u"xyz", 3, 1, true);
    const auto* bytes = reinterpret_cast<const uint8_t*>(r);
    // A 16-byte fixed part and three entries of four bytes make 28.
    EXPECT_EQ(MemSize(r), 16u + 3 * 4);
    EXPECT_EQ(ByteLoadLe32(bytes + 4), 3u);
    EXPECT_EQ(ByteLoadLe32(bytes + 12), 12u);
    EXPECT_EQ(ByteLoadLe16(bytes + 16 + 4), u'y');  // entries {character, 0}
    EXPECT_EQ(ByteLoadLe16(bytes + 16 + 6), 0u);
    EXPECT_EQ(ImeReadingChar(r, 2), u'z');
    MemFree(r);
}
