#include "engine/frame/frameinputtest.h"

namespace {

using Log = std::vector<std::string>;

class FrmKey : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        // F holds the focus; A and B are registrants, B drawn above A.
        f = Win("F", 0, 0, 0, 100, 100);
        a = Win("A", 0, 100, 0, 100, 100);
        b = Win("B", 0, 200, 0, 100, 100);
        FrameSetDepth(b, 1);
        FrameSetKeyFocus(f);
        Take();
    }
    uint32_t f = 0, a = 0, b = 0;
};

struct Reg {
    char frame;  // 'A' or 'B'
    uint32_t key, flags;
};
struct RouteCase {
    const char* name;
    std::vector<Reg> regs;
    uint32_t key, mods;
    Log expected;
};

TEST_F(FrmKey, FrmRankingDecidesWhoGetsAPress) {
    const RouteCase cases[] = {
        {"focus alone", {}, 65, 0, {"F:30/65,0,0"}},
        {"plain registration loses to the focus", {{'A', 65, 0}}, 65, 0, {"F:30/65,0,0"}},
        {"0x1 outranks the focus", {{'A', 65, 0x1}}, 65, 0, {"A:30/65,0,0"}},
        {"a plain registration takes F1", {{'A', 32, 0}}, 32, 0, {"A:30/32,0,0"}},
        {"0x1 decides between two F1 registrations", {{'A', 32, 0}, {'B', 32, 0x1}}, 32, 0,
         {"B:30/32,0,0"}},
        {"drawn on top wins among equals", {{'A', 65, 0x1}, {'B', 65, 0x1}}, 65, 0,
         {"B:30/65,0,0"}},
        {"any-modifier registrations rank below exact ones", {{'A', 65, 0x1}, {'B', 65, 0x1 | 0x4}},
         65, 0, {"A:30/65,0,0"}},
        {"required Ctrl does not match a bare press", {{'A', 65, 0x1 | 0x8}}, 65, 0,
         {"F:30/65,0,0"}},
        {"required Ctrl matches Ctrl exactly", {{'A', 65, 0x1 | 0x8}}, 65, EVENT_MOD_CTRL,
         {"A:30/65,0,2"}},
        {"Ctrl and Shift is not Ctrl", {{'A', 65, 0x1 | 0x8}}, 65, EVENT_MOD_CTRL | EVENT_MOD_SHIFT,
         {"F:30/65,0,6"}},
        {"0x4 matches whatever the modifiers", {{'A', 65, 0x1 | 0x4}}, 65, EVENT_MOD_ALT,
         {"A:30/65,0,1"}},
        {"Shift itself needs its own modifier bit", {{'A', 2, 0x1}}, 2, EVENT_MOD_SHIFT,
         {"A:30/2,0,4"}},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Reg& r : c.regs)
            FrameRegisterKey(r.frame == 'A' ? a : b, r.key, r.flags);
        KeyDown(c.key, 0, c.mods);
        KeyUp(c.key, c.mods);
        Log log = Take();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], c.expected[0]);
        // The release goes where the press went, with the delivered code.
        EXPECT_EQ(log[1].substr(0, 4), c.expected[0].substr(0, 2) + "32");
        FrameUnregisterAllKeys(a);
        FrameUnregisterAllKeys(b);
    }
}

TEST_F(FrmKey, FrmAReleaseReachesTheFramesThatGotThePress) {
    KeyDown(65);
    FrameSetKeyFocus(b);
    KeyDown(66);
    KeyUp(65);
    KeyUp(66);
    EXPECT_EQ(Take(), (Log{"F:30/65,0,0", "F:31/0", "B:31/1", "B:30/66,0,0", "F:32/65,0,0",
                           "B:32/66,0,0"}));
    // A second first press of a held key is ignored; a release of a key
    // nobody holds reaches nobody.
    KeyDown(67);
    KeyDown(67);
    KeyUp(67);
    KeyUp(67);
    EXPECT_EQ(Take(), (Log{"B:30/67,0,0", "B:32/67,0,0"}));
    // Key codes outside the table (a damaged recording) are dropped.
    KeyDown(FRAME_KEYS);
    EventDataKey shortKey{65, 0, 0};
    Dispatch(FrameKeyOnKeyDown, EVENT_KEY_DOWN, &shortKey, 8);
    EXPECT_EQ(Take(), Log{});
}

TEST_F(FrmKey, FrmAutoRepeatGoesToTheFocusOrToRegistrationsThatAskForIt) {
    FrameRegisterKey(a, 65, 0x1);
    FrameRegisterKey(b, 66, 0x1 | 0x10);
    KeyDown(65);
    KeyDown(65, 1);  // A has no 0x10: the repeat is dropped
    KeyDown(66);
    KeyDown(66, 1);
    KeyUp(65);
    KeyUp(66);
    KeyDown(67, 1);  // a repeat without a first press reaches the focus, holds nothing
    KeyUp(67);
    EXPECT_EQ(Take(), (Log{"A:30/65,0,0", "B:30/66,0,0", "B:30/66,1,0", "A:32/65,0,0",
                           "B:32/66,0,0", "F:30/67,1,0"}));
}

TEST_F(FrmKey, FrmARemappedKeyReachesTheMappedRegistrationWithTheMappedCode) {
    uint32_t table[FRAME_KEYS];
    FrameGetKeyRemapTable(FRAME_KEYS, table);
    unsigned index = 0;
    uint32_t osKey = 0;
    EXPECT_TRUE(FrameEnumKeyRemap(70, &index, &osKey));
    EXPECT_EQ(osKey, 70u);
    EXPECT_FALSE(FrameEnumKeyRemap(70, &index, &osKey));

    FrameRegisterMsg(a, FRAME_MSG_KEY_REMAP);
    table[65] = 80;  // A stands for 80 too
    FrameSetKeyRemapTable(FRAME_KEYS, table);
    EXPECT_EQ(Take(), (Log{"A:63"}));
    index = 0;
    ASSERT_TRUE(FrameEnumKeyRemap(80, &index, &osKey));
    EXPECT_EQ(osKey, 65u);
    ASSERT_TRUE(FrameEnumKeyRemap(80, &index, &osKey));
    EXPECT_EQ(osKey, 80u);

    KeyDown(65);  // nobody registered 80: the focus gets the unmapped code
    KeyUp(65);
    FrameRegisterKey(a, 80, 0x1);
    KeyDown(65);
    KeyUp(65);
    EXPECT_EQ(Take(), (Log{"F:30/65,0,0", "F:32/65,0,0", "A:30/80,0,0", "A:32/80,0,0"}));
    EXPECT_ASSERT(FrameSetKeyRemapTable(3, table), "count == arrsize(s_remapTable)");
}

TEST_F(FrmKey, FrmCharactersFollowThePressOrACharacterRegistration) {
    Char('x');  // the focus holds no key: nothing
    KeyDown(65);
    Char('a');
    KeyUp(65);
    FrameRegisterKey(a, 66, 0x1);
    KeyDown(66);
    Char('b');  // its press went to A: the focus does not see it
    KeyUp(66);
    EXPECT_EQ(Take(), (Log{"F:30/65,0,0", "F:3/a,0", "F:32/65,0,0", "A:30/66,0,0", "A:32/66,0,0"}));
    FrameRegisterAnyKey(b, 0);
    KeyDown(65);
    Char('c');
    Char('d', 1);  // a repeated character needs 0x10
    FrameRegisterAnyKey(b, 0x10);
    Char('e', 1);
    KeyUp(65);
    FrameUnregisterAnyKey(b);
    KeyDown(65);
    Char('f');
    KeyUp(65);
    EXPECT_EQ(Take(), (Log{"F:30/65,0,0", "B:3/c,0", "B:3/e,1", "F:32/65,0,0", "F:30/65,0,0",
                           "F:3/f,0", "F:32/65,0,0"}));
}

TEST_F(FrmKey, FrmModalFramesConfineKeysAndGiveTheFocusBack) {
    FrameRegisterKey(a, 65, 0x1);
    uint32_t m1 = Win("M1", 0, 0, 200, 300, 300, FRAME_STYLE_MODAL);
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
    uint32_t inside = Win("I", m1, 10, 10, 50, 50);
    FrameSetKeyFocus(inside);
    uint32_t m2 = Win("M2", 0, 400, 200, 100, 100, FRAME_STYLE_MODAL);
    EXPECT_EQ(Take(), (Log{"F:31/0", "I:31/1", "I:31/0"}));
    KeyDown(65);  // A lies outside the top modal frame: nobody
    KeyUp(65);
    FrameRegisterKey(m2, 65, 0x1);
    KeyDown(65);
    KeyUp(65);
    EXPECT_EQ(Take(), (Log{"M2:30/65,0,0", "M2:32/65,0,0"}));
    // Destroying the first modal frame, not the top one, gives the focus
    // saved with it back; the second then gives back what it saved (I, gone).
    FrameDestroy(m1);
    EXPECT_EQ(FrameGetKeyFocus(), f);
    FrameDestroy(m2);
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
    KeyDown(65);
    EXPECT_EQ(Take(), (Log{"F:31/1", "F:31/0", "A:30/65,0,0"}));
    KeyUp(65);
}

TEST_F(FrmKey, FrmHiddenDisabledAndDestroyedFramesLetGo) {
    // A hidden focus frame loses the focus; a hidden frame cannot take it.
    FrameShow(f, 0);
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
    EXPECT_EQ(FrameSetKeyFocus(f), 0);
    FrameShow(f, 1);
    FrameSetKeyFocus(f);
    // Disabling releases held keys at once; the later release reaches nobody.
    KeyDown(65);
    FrameEnable(f, 0);
    KeyUp(65);
    KeyDown(66);  // a disabled focus takes no keys
    KeyUp(66);
    FrameEnable(f, 1);
    // Destroying frees what the frame holds (its classes are gone by then,
    // so the release reaches nobody) and the later release finds no holder.
    FrameRegisterKey(a, 67, 0x1);
    KeyDown(67);
    FrameDestroy(a);
    KeyUp(67);
    EXPECT_EQ(Take(), (Log{"F:31/0", "F:31/1", "F:30/65,0,0", "F:32/65,0,0", "A:30/67,0,0"}));
    FrameDestroy(f);
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
}

TEST_F(FrmKey, FrmTextInputGoesToTheFocus) {
    FrameRegisterMsg(b, FRAME_MSG_IME_STATE);
    FrameKeyImeStatus(1, 3);
    FrameKeyImeStatus(2, 3);  // the same language broadcasts nothing
    uint32_t cand[9] = {0, 5, 1, 0, 0, 5, 5, 4, 0};  // 8 words, 4 bytes of text
    Dispatch(FrameKeyOnIme, EVENT_IME_CAND_OPEN, cand, sizeof cand);
    Dispatch(FrameKeyOnIme, EVENT_IME_CAND_OPEN, cand, 20);  // short: logged, dropped
    uint32_t reading[4] = {0, 0, 0, 0};                      // no entries: closes
    Dispatch(FrameKeyOnIme, EVENT_IME_READING, reading, sizeof reading);
    struct {
        uint32_t head[9];
        char16_t text[2];
    } comp = {{0, 2, 2, 1, 0, 0, 4, 0, 100}, {u'a', u'b'}};  // claims more than it has
    FrameMsgImeComposition seen{};
    g_frmHooks[{f, FRAME_MSG_IME_29}] = [&](const FrameMsgHdr*, void* msg, void*) {
        seen = *static_cast<FrameMsgImeComposition*>(msg);
        return 0;
    };
    Dispatch(FrameKeyOnIme, EVENT_IME_COMPOSITION, &comp, sizeof comp);
    EXPECT_EQ(seen.textChars, 2u);
    EXPECT_EQ(seen.runs, nullptr);
    // Runs claimed past the bytes that carry them are not handed on.
    struct {
        uint32_t head[9];
        char16_t text[2];
        uint32_t run[3];
    } runs = {{0, 2, 2, 1, 0, 1000, 4, 12000, 16}, {u'a', u'b'}, {0, 2, 1}};
    Dispatch(FrameKeyOnIme, EVENT_IME_COMPOSITION, &runs, sizeof runs);
    EXPECT_EQ(seen.runCount, 1u);
    EXPECT_NE(seen.runs, nullptr);
    EXPECT_EQ(Take(), (Log{"F:25/1,3", "B:62/0,3", "F:25/2,3", "F:22", "F:26", "F:29", "F:29"}));
}

}  // namespace
