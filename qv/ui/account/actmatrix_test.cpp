// The dialogs a login may need before it goes on: the matrix-card prompt
// (its card, its shuffled keypad, the answer box) and the terms of use,
// read from agreement files made by iconv.
#include "qv/ui/account/actmatrix.h"

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/const/consteula.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actdialogs.h"
#include "qv/ui/account/acteula.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

std::u16string Label(uint32_t frame) {
    CArray<char16_t> text;
    FrameSendMsg(frame, CTLTEXT_MSG_GET_STORED, nullptr, &text);
    return text.Count() ? std::u16string(text.Ptr()) : std::u16string();
}

std::u16string BoxText(uint32_t box) {
    char16_t text[64] = {};
    CtlEditGetText(box, 64, text);
    return text;
}

class UiMatrix : public UiFixture {
protected:
    uint32_t Cell(uint32_t grid, uint32_t item) {
        return CtlFrameListGetItemFrameId(FrameGetChild(grid, ACT_MATRIX_GRID_CHILD_LIST), item);
    }
};

}  // namespace

// Cells 0, 40 and 80 are items 11, 55 and 99, marked "1" to "3" in their
// order; the header row and column carry the letters and the digits; only
// marked cells have a colour under the card's art; item (r, c) stands at
// (c w, H - (r + 1) h).
TEST_F(UiMatrix, TheGridMarksTheChallengeInOrder) {
    const uint32_t cells[MATRIX_CHALLENGE_CELLS] = {0, 40, 80};
    const uint32_t grid = MakeChild(ActMatrixGridProc, 0, {250, 200}, const_cast<uint32_t*>(cells));
    struct Case {
        uint32_t item;
        const char16_t* label;
        bool colored;
    } cases[] = {{11, u"1", true}, {55, u"2", true}, {99, u"3", true}, {1, u"A", true}, {9, u"I", true},
                 {10, u"1", true}, {90, u"9", true}, {0, u"", false}, {12, u"", false}, {98, u"", false}};
    Redraw();
    for (const Case& c : cases) {
        const uint32_t cell = Cell(grid, c.item);
        ASSERT_TRUE(cell) << c.item;
        EXPECT_EQ(Label(FrameGetChild(cell, ACT_MATRIX_CELL_CHILD_TEXT)), c.label) << c.item;
        EXPECT_EQ(UiTestLayerModels(cell, 0).size(), c.colored ? 1u : 0u) << c.item;
    }
    EXPECT_EQ(ActMatrixCellItem(9), 21u);
    const FrameRectF list = FrameGetFrameRect(FrameGetChild(grid, ACT_MATRIX_GRID_CHILD_LIST));
    const FrameRectF item = FrameGetFrameRect(Cell(grid, 23));
    EXPECT_FLOAT_EQ(item.x0 - list.x0, 3 * 25.0f);
    EXPECT_FLOAT_EQ(item.y0 - list.y0, 200 - 3 * 20.0f);
    EXPECT_FLOAT_EQ(item.x1 - item.x0, 25.0f);
    EXPECT_FLOAT_EQ(item.y1 - item.y0, 20.0f);
}

// Every layout puts each digit on one of the ten places, all different;
// and over 100,000 shuffles every digit takes every place equally often
// (a draw that never gives the last index, or favours one, fails).
TEST_F(UiMatrix, TheKeypadOrderIsAUniformPermutation) {
    const uint32_t keypad = MakeChild(ActMatrixKeypadProc, 0, {200, 300});
    const float d = FrameGetFontHeight(keypad) / 2 + 32;
    for (int layout = 0; layout < 20; ++layout) {
        FrameSetPosition(keypad, {0, 0}, {200.0f + float(layout % 2), 300});
        Redraw();
        const FrameRectF pad = FrameGetFrameRect(keypad);
        std::set<std::pair<int, int>> places;
        for (uint32_t digit = 0; digit < MATRIX_KEYPAD_DIGITS; ++digit) {
            const FrameRectF r = FrameGetFrameRect(FrameGetChild(keypad, digit));
            EXPECT_FLOAT_EQ(r.x1 - r.x0, 32);
            places.insert({int((r.x0 - pad.x0) / d + 0.5f), int((pad.y1 - r.y0) / d + 0.5f)});
        }
        EXPECT_EQ(places.size(), size_t(MATRIX_KEYPAD_DIGITS));
        for (const auto& [column, row] : places)
            EXPECT_TRUE(row >= 1 && row <= 4 && column >= 0 && column <= 2 && (row < 4 || column == 0));
    }
    const FrameRectF clear = FrameGetFrameRect(FrameGetChild(keypad, ACT_MATRIX_KEYPAD_CHILD_CLEAR));
    EXPECT_FLOAT_EQ(clear.x0 - FrameGetFrameRect(keypad).x0, d);
    EXPECT_FLOAT_EQ(clear.x1 - clear.x0, 32 + d);

    constexpr int SHUFFLES = 100000;
    uint32_t counts[MATRIX_KEYPAD_DIGITS][MATRIX_KEYPAD_DIGITS] = {};
    for (int n = 0; n < SHUFFLES; ++n) {
        uint8_t order[MATRIX_KEYPAD_DIGITS];
        ActMatrixKeypadShuffle(order);
        uint32_t seen = 0;
        for (uint32_t digit = 0; digit < MATRIX_KEYPAD_DIGITS; ++digit) {
            ++counts[digit][order[digit]];
            seen |= 1u << order[digit];
        }
        ASSERT_EQ(seen, 0x3FFu);
    }
    std::ostringstream table;
    for (const auto& row : counts) {
        for (uint32_t count : row)
            table << count << ' ';
        table << '\n';
    }
    std::istringstream verdicts(TestRunReference("tools/chisquare_ref.py", table.str()));
    double p = 0;
    for (uint32_t row = 0; row <= MATRIX_KEYPAD_DIGITS; ++row) {
        ASSERT_TRUE(verdicts >> p);
        EXPECT_GT(p, 1e-6) << (row < MATRIX_KEYPAD_DIGITS ? "digit " + std::to_string(row) : "all");
    }
}

namespace {

class UiMatrixCard : public UiMatrix {
protected:
    void SetUp() override {
        UiMatrix::SetUp();
        m_card = MakeChild(ActMatrixCardProc, 0, {400, 560}, const_cast<uint32_t*>(m_cells));
        m_answer = [this](const FrameMsgNotify& n) {
            if (n.childId == m_card && n.notifyId == ACT_MATRIX_NOTIFY_ANSWER)
                m_answers.push_back(static_cast<const char16_t*>(n.data));
        };
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_card, code); }
    void Digit(uint32_t digit) { CtlBtnClick(FrameGetChild(Child(ACT_MATRIX_CHILD_KEYPAD), digit)); }
    bool SubmitEnabled() const { return FrameIsEnabled(Child(ACT_MATRIX_CHILD_SUBMIT)); }

    const uint32_t m_cells[MATRIX_CHALLENGE_CELLS] = {3, 17, 77};
    uint32_t m_card = 0;
    std::vector<std::u16string> m_answers;
};

}  // namespace

// The keypad fills the box (never past 31 digits), clear empties it, and
// Submit follows the box; keys typed into the box do nothing. Submit hands
// the answer up and empties the box; Cancel goes up as 6.
TEST_F(UiMatrixCard, TheKeypadAloneFillsTheAnswer) {
    const uint32_t box = Child(ACT_MATRIX_CHILD_ANSWER);
    EXPECT_FALSE(SubmitEnabled());
    EXPECT_EQ(Cell(Child(ACT_MATRIX_CHILD_GRID), ActMatrixCellItem(77)) != 0, true);
    Digit(4);
    Digit(0);
    EXPECT_EQ(BoxText(box), u"40");
    EXPECT_TRUE(SubmitEnabled());
    FrameSetKeyFocus(box);
    FrameMsgChar typed{u'7', 0, 0};
    FrameSendInternal(FrameFromId(box), FRAME_MSG_CHAR, &typed, nullptr);
    Key(box, OS_KEY_BACKSPACE);
    EXPECT_EQ(BoxText(box), u"40");
    Digit(ACT_MATRIX_KEYPAD_CHILD_CLEAR);
    EXPECT_EQ(BoxText(box), u"");
    EXPECT_FALSE(SubmitEnabled());
    for (int n = 0; n < 40; ++n)
        Digit(uint32_t(n % 10));
    EXPECT_EQ(BoxText(box), std::u16string(u"0123456789012345678901234567890"));
    Take();
    CtlBtnClick(Child(ACT_MATRIX_CHILD_SUBMIT));
    EXPECT_EQ(m_answers, std::vector<std::u16string>{u"0123456789012345678901234567890"});
    EXPECT_EQ(BoxText(box), u"");
    EXPECT_FALSE(SubmitEnabled());
    CtlBtnClick(Child(ACT_MATRIX_CHILD_CANCEL));
    std::vector<uint32_t> ids;
    for (const CtlNote& n : Take())
        if (n.childId == m_card)
            ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{ACT_MATRIX_NOTIFY_ANSWER, ACT_MATRIX_NOTIFY_CANCEL}));
}

namespace {

// The terms of territory 0 (the only one with a file of ours: archive file
// 0x7e800 in every language this test uses) written as iconv writes them.
class UiEula : public UiFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        if (m_dialog && FrameIsValid(m_dialog))
            FrameDestroy(m_dialog);
        LogQueueClose(m_log);
        TextSetLanguage(0);
        UiFixture::TearDown();
        m_archive.Close();
    }
    // The text converted from UTF-8 by iconv into the encoding given.
    std::string Iconv(const std::string& text, const char* encoding) {
        const std::string in = m_dir.File("in.txt"), out = m_dir.File("out.txt");
        TestWriteFile(in, text);
        const std::string command = std::string("iconv -f UTF-8 -t ") + encoding + " " + in + " > " + out;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return TestReadFile(out);
    }
    void Put(const std::string& bytes) {
        HFile file = FileOpenInArchive(m_archive.Handle(), 0x7E800, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
    void Open(uint32_t territory = 0) {
        m_dialog = MakeChild(ActDlgEulaProc, 0, {500, 400}, reinterpret_cast<void*>(uintptr_t(territory)));
        Redraw();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }
    std::vector<std::u16string> Lines() {
        std::vector<std::u16string> lines;
        const uint32_t list = CtlViewGetPage(Child(ACT_EULA_CHILD_TEXT));
        for (uint32_t code = 0;; ++code) {
            const uint32_t item = CtlFrameListGetItemFrameId(list, code);
            if (!item)
                break;
            lines.push_back(Line(item));
        }
        return lines;
    }
    // The text a line item draws.
    static std::u16string Line(uint32_t item);

    TestArchive m_archive;
    TestTempDir m_dir;
    LogQueueNode* m_log = nullptr;
    uint32_t m_dialog = 0;
};

}  // namespace

std::u16string UiEula::Line(uint32_t item) {
    std::u16string text;
    FrameSendMsg(item, ACT_EULA_LINE_MSG_GET_TEXT, nullptr, &text);
    return text;
}

// Files with and without the mark, in either order, read the same: no
// stray first character; a language past the ten shows language 0's text;
// a change of language breaks the lines again.
TEST_F(UiEula, TheTextShowsWithoutItsMarkInEveryEncoding) {
    const std::string words = "Terms of the meadow: be kind, report bugs and keep the servers whole. "
                              "Accepting lets you play; declining logs you out.\n";
    std::string text;
    for (int n = 0; n < 6; ++n)
        text += words;
    for (const char* encoding : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
        SCOPED_TRACE(encoding);
        std::string bytes = Iconv(text, encoding);
        if (std::string(encoding) == "UTF-16BE")
            bytes = "\xFE\xFF" + bytes;  // big-endian with its mark
        Put(bytes + "x");                // an odd last byte goes
        TextSetLanguage(std::string(encoding) == "UTF-16LE" ? 11 : 0);
        Open();
        const std::vector<std::u16string> lines = Lines();
        ASSERT_GT(lines.size(), 6u);
        EXPECT_EQ(lines[0].substr(0, 5), u"Terms");
        std::u16string joined;
        for (const std::u16string& line : lines)
            joined += line;
        EXPECT_EQ(joined.find(u'x'), std::u16string::npos);
        EXPECT_EQ(joined.find(char16_t(0xFEFF)), std::u16string::npos);
        EXPECT_TRUE(FrameIsEnabled(Child(ACT_EULA_CHILD_ACCEPT)));
        // Every line fits inside the view that shows it, with its margin.
        const FrameRectF view = FrameGetClientRect(Child(ACT_EULA_CHILD_TEXT));
        ASSERT_GT(view.x1 - view.x0, 100.0f);
        for (const std::u16string& line : lines) {
            FrameRectF room{0, 0, 100000, 100000};
            const FrameSize size = FrameMeasureText(Child(ACT_EULA_CHILD_TEXT), line.c_str(), uint32_t(line.size()),
                                                    &room, 0, FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
            EXPECT_LE(size.w, view.x1 - view.x0 - 20) << line.size() << " characters";
        }
        // A change of language breaks the lines anew; the buttons keep
        // their state.
        const uint32_t list = CtlViewGetPage(Child(ACT_EULA_CHILD_TEXT));
        const uint32_t first = CtlFrameListGetItemFrameId(list, 0);
        uint32_t language[2] = {TextGetLanguage(), 0};  // the language and the change's tag
        FrameBroadcastInternal(FRAME_MSG_LANGUAGE, language, nullptr);
        Redraw();
        EXPECT_NE(CtlFrameListGetItemFrameId(list, 0), first);
        EXPECT_EQ(Lines(), lines);
        EXPECT_TRUE(FrameIsEnabled(Child(ACT_EULA_CHILD_ACCEPT)));
        FrameDestroy(m_dialog);
        m_dialog = 0;
    }
}

// A change of the interface scale reads the terms again (the archive may
// hold another text by then); another preference leaves them as they are.
TEST_F(UiEula, TheInterfaceScaleReadsTheTermsAgain) {
    Put(Iconv("First terms.\n", "UTF-16"));
    Open();
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines()[0].substr(0, 5), u"First");
    Put(Iconv("Second terms.\n", "UTF-16"));
    for (uint32_t id : {uint32_t(PREF_ENUM_UI_SCALE + 1), uint32_t(PREF_ENUM_UI_SCALE)}) {
        UiMsgPrefEnum change{id, 1};
        FrameBroadcastInternal(PREF_MSG_ENUM, &change, nullptr);
        Redraw();
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines()[0].substr(0, 5), id == PREF_ENUM_UI_SCALE ? u"Secon" : u"First") << id;
    }
    EXPECT_TRUE(FrameIsEnabled(Child(ACT_EULA_CHILD_ACCEPT)));
}

// The first answer disables both buttons: Accept twice sends one version;
// Decline after it sends nothing.
TEST_F(UiEula, OnlyTheFirstAnswerGoes) {
    Put(Iconv("Short terms.\n", "UTF-16"));
    Open();
    Take();
    CtlBtnClick(Child(ACT_EULA_CHILD_ACCEPT));
    CtlBtnClick(Child(ACT_EULA_CHILD_ACCEPT));
    CtlBtnClick(Child(ACT_EULA_CHILD_DECLINE));
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{m_dialog, ACT_EULA_NOTIFY_ACCEPTED, ConstEulaGet(0)->value}}));
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_EULA_CHILD_ACCEPT)));
    EXPECT_FALSE(FrameIsEnabled(Child(ACT_EULA_CHILD_DECLINE)));
}

// Terms never shown cannot be accepted: a missing file, an empty one and
// one past the bound leave Accept disabled (each logged but the empty one)
// and Decline working.
TEST_F(UiEula, AcceptWaitsForTermsThatShow) {
    struct Case {
        const char* name;
        std::string bytes;  // "-": no file
        const char16_t* logged;
    } cases[] = {
        {"missing", "-", u"Eula: the terms of territory 1 (language 0) cannot be opened"},
        {"empty", "\xFF\xFE", nullptr},
        {"large", std::string(ACT_EULA_MAX_BYTES + 2, 'a'), u"Eula: the terms of territory 0 are 1048578 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes != "-")
            Put(c.bytes);
        Open(c.bytes == "-" ? 1 : 0);
        EXPECT_TRUE(Lines().empty());
        EXPECT_FALSE(FrameIsEnabled(Child(ACT_EULA_CHILD_ACCEPT)));
        if (c.logged) {
            bool found = false;
            for (const auto& line : TestLogRead(m_log))
                found |= line.first == 2 && line.second.find(c.logged) == 0;
            EXPECT_TRUE(found);
        }
        Take();
        CtlBtnClick(Child(ACT_EULA_CHILD_DECLINE));
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{ACT_EULA_NOTIFY_DECLINED});
        FrameDestroy(m_dialog);
        m_dialog = 0;
    }
}
