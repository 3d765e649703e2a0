// The key bindings page as a player uses it: a command picked, a key
// pressed in the capture box, assigned or removed, the map put back to the
// defaults or to the opening map; every change stored at once and followed
// by the frame system's key remapping.
#include "qv/ui/dialog/dlgkey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctlnotifytest.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/const/constkey.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t KEY_ESCAPE = 9, KEY_BACKSPACE = 18, KEY_RETURN = 20, KEY_TAB = 22, KEY_F5 = 36,
                   KEY_F9 = 40, KEY_A = 65;
constexpr uint32_t COMMAND_OPTIONS = 141;

class DlgKeyPage : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        // The key names the capture box shows.
        for (int f = 0; f < 2; ++f)
            m_strings[f] = TestWide(TestDataPath("qv/ui/dialog/testdata/strings/en" + std::to_string(f) + ".bin"));
        const char16_t* files[] = {m_strings[0].c_str(), m_strings[1].c_str()};
        TextSetDownloadFunc(nullptr, 1024);
        TextSetLanguageFiles(0, 2, files);
        m_page = FrameCreate(m_parent, 0, 5, DlgKeyProc, nullptr);
        FrameSetPosition(m_page, {0, 0}, {700, 500});
        FrameLayoutPass();
    }
    void TearDown() override {
        if (m_page)
            FrameDestroy(m_page);
        m_prefs.reset();
        UiFixture::TearDown();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_page, code); }
    uint32_t List() const { return CtlViewGetPage(Child(DLG_KEY_CHILD_COMMANDS)); }
    bool Enabled(uint32_t code) const { return FrameIsEnabled(Child(code)); }
    void Pick(uint32_t command) {
        FrameSendMsg(List(), 88, reinterpret_cast<void*>(uintptr_t(command)), nullptr);
    }
    // A key pressed in the capture box.
    void PressKey(uint32_t key) { Key(Child(DLG_KEY_CHILD_CAPTURE), key); }
    void Click(uint32_t code) {
        ASSERT_TRUE(Enabled(code)) << code;
        FrameNotifyParent(Child(code), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    }
    // The bound keys listed, by key code.
    std::vector<uint32_t> Listed() const {
        std::vector<uint32_t> keys;
        uintptr_t rows = 0;
        FrameSendMsg(Child(DLG_KEY_CHILD_BOUND), CTL_LIST_MSG_GET_ROWS, nullptr, &rows);
        for (uint32_t row = 0; row < rows; ++row) {
            CtlListItem item{};
            item.fieldMask = CtlListItem::FIELD_PARAM;
            item.index = row;
            FrameSendMsg(Child(DLG_KEY_CHILD_BOUND), CTL_LIST_MSG_GET_FIELDS, &item, nullptr);
            keys.push_back(uint32_t(item.param));
        }
        return keys;
    }
    static std::u16string BoxText(uint32_t box) {
        char16_t text[64] = {};
        CtlEditGetText(box, 64, text);
        return text;
    }
    std::u16string BoxText() const { return BoxText(Child(DLG_KEY_CHILD_CAPTURE)); }
    // The state line's coded text: its first id and, for text 164, the
    // nested text's first id.
    std::pair<uint32_t, uint32_t> State() const {
        CArray<char16_t> stored;
        FrameSendMsg(Child(DLG_KEY_CHILD_STATE), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        const char16_t* coded = stored.Count() ? stored.Ptr() : u"";
        const uint32_t id = CodedTextId(coded);
        // The nested string starts after the id and the parameter's kind.
        const char16_t* at = coded;
        while (*at && (*at & WORD_BIT_MORE))
            ++at;
        uint32_t nested = 0;
        if (id == 164 && *at && at[1])
            nested = CodedTextId(at + 2);
        return {id, nested};
    }
    static std::vector<uint32_t> Stored() {
        const uint32_t* keys = PrefGetKeys();
        return {keys, keys + KEYS};
    }

    std::unique_ptr<UiTestPrefs> m_prefs;
    std::u16string m_strings[2];
    uint32_t m_page = 0;
};

TEST_F(DlgKeyPage, AssigningMovesAKeyAndEveryChangeIsStoredAndRemapped) {
    const std::vector<uint32_t> defaults(ConstKeyGetDefaults(), ConstKeyGetDefaults() + KEYS);
    ASSERT_EQ(Stored(), defaults);
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_UNDO));
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_DEFAULTS)) << "the map is the defaults";
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_ASSIGN)) << "no key captured";

    // F9 to the options command: stored at once, and the frame system
    // routes F9 to the command.
    Pick(COMMAND_OPTIONS);
    PressKey(KEY_F9);
    ASSERT_TRUE(Enabled(DLG_KEY_CHILD_ASSIGN));
    Click(DLG_KEY_CHILD_ASSIGN);
    EXPECT_EQ(Stored()[KEY_F9], COMMAND_OPTIONS);
    uint32_t table[KEYS];
    FrameGetKeyRemapTable(KEYS, table);
    EXPECT_EQ(table[KEY_F9], COMMAND_OPTIONS);
    EXPECT_EQ(Listed().back(), KEY_F9);
    EXPECT_EQ(BoxText(), u"") << "the box is cleared";
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_ASSIGN));
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_UNDO));
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_DEFAULTS));

    // The same key for another command moves it: one command per key.
    const uint32_t other = COMMAND_OPTIONS + 1;
    Pick(other);
    EXPECT_TRUE(Listed().empty() || Listed().back() != KEY_F9);
    PressKey(KEY_F9);
    EXPECT_EQ(State(), std::make_pair(164u, CodedTextId(ConstKeyGetName(COMMAND_OPTIONS))))
        << "the state line names the command the key does now";
    Click(DLG_KEY_CHILD_ASSIGN);
    EXPECT_EQ(Stored()[KEY_F9], other);
    Pick(COMMAND_OPTIONS);
    for (uint32_t key : Listed())
        EXPECT_NE(key, KEY_F9) << "the options command lost F9";

    // Removing a key's row unbinds it (the key stands for itself), stored.
    Pick(other);
    std::vector<uint32_t> listed = Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_REMOVE));
    const auto at = std::find(listed.begin(), listed.end(), KEY_F9);
    ASSERT_NE(at, listed.end());
    const uint32_t row = uint32_t(at - listed.begin());
    FrameSendMsg(Child(DLG_KEY_CHILD_BOUND), CTL_LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(row)), nullptr);
    FrameNotifyParent(Child(DLG_KEY_CHILD_BOUND), CTL_LIST_NOTIFY_SELECT, reinterpret_cast<void*>(uintptr_t(row)),
                      nullptr);
    Click(DLG_KEY_CHILD_REMOVE);
    EXPECT_EQ(Stored()[KEY_F9], KEY_F9);
    listed.erase(listed.begin() + row);
    EXPECT_EQ(Listed(), listed);
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_REMOVE));

    // Undo goes back to the opening map, which is the defaults here.
    Click(DLG_KEY_CHILD_UNDO);
    EXPECT_EQ(Stored(), defaults);
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_UNDO));
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_DEFAULTS));
}

TEST_F(DlgKeyPage, OpeningOnAChangedMapEnablesDefaultsAndUndoFollowsTheOpeningMap) {
    FrameDestroy(m_page);
    std::vector<uint32_t> changed = Stored();
    changed[KEY_F9] = COMMAND_OPTIONS;
    PrefSetKeys(KEYS, changed.data());
    m_page = FrameCreate(m_parent, 0, 5, DlgKeyProc, nullptr);
    FrameSetPosition(m_page, {0, 0}, {700, 500});
    FrameLayoutPass();
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_DEFAULTS));
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_UNDO));
    Click(DLG_KEY_CHILD_DEFAULTS);
    EXPECT_EQ(Stored()[KEY_F9], ConstKeyGetDefaults()[KEY_F9]);
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_DEFAULTS));
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_UNDO));
    Click(DLG_KEY_CHILD_UNDO);
    EXPECT_EQ(Stored(), changed);
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_DEFAULTS));
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_UNDO));
}

TEST_F(DlgKeyPage, TheCaptureBoxTakesKeysNotCharacters) {
    // A box of its own, whose reports reach the fixture's parent.
    const uint32_t box = MakeChild(DlgKeyCaptureProc, 0, {200, 30}, nullptr, DLG_KEY_CHILD_CAPTURE);
    // What the box reports (-1 cleared, NONE nothing), and whether the key
    // went on to the edit box, whose Return, Escape and Tab raise its own
    // notifications.
    constexpr int NONE = -2;
    struct Case {
        const char* name;
        bool filled;  // the box shows a key before the press
        uint32_t key;
        bool shows;   // the box shows a key after
        int captured;
        bool passedOn;
    } cases[] = {
        {"a letter", false, KEY_A, true, int(KEY_A), false},
        {"the no-key code is ignored", false, CONST_KEY_NONE, false, NONE, false},
        {"Escape into an empty box", false, KEY_ESCAPE, true, int(KEY_ESCAPE), false},
        {"Escape over a key does its work", true, KEY_ESCAPE, true, NONE, true},
        {"Return over a key does its work", true, KEY_RETURN, true, NONE, true},
        {"Tab over a key does its work", true, KEY_TAB, true, NONE, true},
        {"Backspace clears a key", true, KEY_BACKSPACE, false, -1, false},
        {"Backspace into an empty box is captured", false, KEY_BACKSPACE, true, int(KEY_BACKSPACE), false},
        {"F5 is captured", false, KEY_F5, true, int(KEY_F5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlEditSetText(box, c.filled ? u"Q" : u"");
        Take();
        Key(box, c.key);
        // The key's name arrives once its text is resolved.
        if (c.shows && !c.filled)
            EXPECT_TRUE(TestAwait([&] {
                TextUpdate(32);
                return !BoxText(box).empty();
            }));
        EXPECT_EQ(!BoxText(box).empty(), c.shows);
        int captured = NONE;
        bool passedOn = false;
        for (const CtlNote& n : Take()) {
            if (n.id == DLG_KEY_NOTIFY_CAPTURED)
                captured = int(intptr_t(n.data));
            else
                passedOn = true;
        }
        EXPECT_EQ(captured, c.captured);
        EXPECT_EQ(passedOn, c.passedOn);
    }
    // The names shown are the keys' own.
    CtlEditSetText(box, u"");
    Key(box, KEY_F5);
    TestAwait([&] {
        TextUpdate(32);
        return !BoxText(box).empty();
    });
    EXPECT_EQ(BoxText(box), u"F5");
    // Typed characters never enter the box.
    CtlEditSetText(box, u"");
    Take();
    FrameMsgChar ch{u'x', 0, 0};
    FrameSendInternal(FrameFromId(box), FRAME_MSG_CHAR, &ch, nullptr);
    EXPECT_EQ(BoxText(box), u"");
    EXPECT_TRUE(Take().empty());
}

TEST_F(DlgKeyPage, AKeyWithNoDefaultReadsAsUnbound) {
    const uint32_t* defaults = ConstKeyGetDefaults();
    uint32_t none = KEYS;
    for (uint32_t key = 0; key < KEYS && none == KEYS; ++key)
        if (defaults[key] == CONST_KEY_NONE)
            none = key;
    ASSERT_LT(none, KEYS) << "the default map has keys without a default";
    PressKey(none);
    EXPECT_EQ(State(), std::make_pair(164u, 165u));
    EXPECT_TRUE(Enabled(DLG_KEY_CHILD_ASSIGN));
    // No command lists it.
    for (uint32_t command = CONST_KEY_FIRST; command < CONST_KEY_TERM; ++command) {
        Pick(command);
        for (uint32_t key : Listed())
            ASSERT_NE(key, none) << command;
    }
    // No key captured: text 1.
    CtlEditSetText(Child(DLG_KEY_CHILD_CAPTURE), u"Q");
    PressKey(KEY_BACKSPACE);
    EXPECT_EQ(State().first, 1u);
    EXPECT_FALSE(Enabled(DLG_KEY_CHILD_ASSIGN));
}

}  // namespace
