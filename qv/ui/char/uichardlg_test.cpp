// The delete and rename dialogs under a test parent: the typed name in name
// form unlocks Delete, the rename dialog's buttons follow the name creator,
// and the login server's rename results (real ones, foreign ones, short
// ones and refusals) end, keep or leave the dialog as they should.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uichardlg.h"
#include "qv/ui/game/gmconfirmname.h"
#include "qv/ui/uinamecreator.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t DLG_STYLES = 48;
// At file scope because the capturing callback below is a lambda without captures; SetUp empties
// it for each test.
std::vector<std::u16string> s_renameRequests;  // the captured requests, "old>new"

// Opens either dialog under the fixture's parent and gathers what it reports in m_done. Server
// answers are made up by Result, so no connection is involved.
class UiCharDlgTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        s_renameRequests.clear();
        GcTestCaptureRenames([](const char16_t* oldName, const char16_t* newName) {
            s_renameRequests.push_back(std::u16string(oldName) + u">" + newName);
        });
        // Both dialogs report success as 6 but with different data, so the sender is compared with
        // m_rename before the data is read as a UiCharRenameDone. The strings are copied because
        // that record is a local of OnClientEvent.
        m_answer = [this](const FrameMsgNotify& n) {
            if (n.notifyId == UI_CHAR_RENAME_NOTIFY_DONE && n.childId == m_rename && n.data) {
                const auto* done = static_cast<const UiCharRenameDone*>(n.data);
                m_done.push_back(std::u16string(done->oldName) + u">" + done->newName);
            } else if (n.notifyId == UI_CONFIRM_NAME_NOTIFY_CONFIRMED && n.data) {
                m_done.push_back(static_cast<const char16_t*>(n.data));
            }
        };
    }
    void TearDown() override {
        // A test may leave a dialog open or have seen it end itself, so an id can be zero or stale
        // by now.
        for (uint32_t frame : {m_delete, m_rename})
            if (frame && FrameIsValid(frame))
                FrameDestroy(frame);
        GcTestReset();
        UiFixture::TearDown();
    }
    // Text typed into an edit box, as its change notification reports it.
    static void Type(uint32_t edit, const char16_t* text) {
        // The text is set first and the notification sent by hand after it, since the receiver
        // reads the text when notified.
        FrameSendMsg(edit, CTLEDIT_MSG_SET_TEXT, const_cast<char16_t*>(text), nullptr);
        FrameNotifyParent(edit, CTL_EDIT_NOTIFY_CHANGED, nullptr, nullptr);
    }
    // This goes straight to the button's parent and does not look at whether the button is
    // enabled; tests check that separately.
    static void Click(uint32_t button) { FrameNotifyParent(button, CTLBTN_NOTIFY_CLICKED, nullptr, nullptr); }
    void OpenRename(const char16_t* name) {
        // The address of the parameter itself is passed, which gives the word holding the name's
        // address. It need not outlive this call, as OnCreate copies the name.
        m_rename = MakeChild(UiCharRenameProc, DLG_STYLES, {450, 300}, &name, 20);
    }
    uint32_t RenameChild(uint32_t code) { return FrameGetChild(m_rename, code); }
    // The edit box is a child of the creator, so the change passes through the creator before the
    // dialog hears of it.
    void TypeNewName(const char16_t* name) {
        Type(FrameGetChild(RenameChild(UI_CHAR_RENAME_CHILD_CREATOR), UI_NAME_CREATOR_CHILD_EDIT), name);
    }
    // bytes is only the size claimed in the posted message; the event behind it is complete either
    // way, which lets a test pose as a cut record.
    void Result(int32_t error, const char16_t* newName, const char16_t* oldName, uint32_t bytes = sizeof(GcEventCharRename)) {
        GcEventCharRename event{};
        event.error = error;
        // The count is in characters, hence the times 2 for bytes. No terminator is copied: a
        // shorter name ends in the zeros of event{}, one that fills the field has no end of its
        // own.
        std::memcpy(event.newName, newName, std::min<size_t>(StrLen(newName), GC_NAME_CHARS) * 2);
        std::memcpy(event.oldName, oldName, std::min<size_t>(StrLen(oldName), GC_NAME_CHARS) * 2);
        FrameMsgPosted posted{GC_EVENT_CHAR_RENAME, 0, bytes, &event};
        // Sent directly to the frame, so the dialog has dealt with the answer when Result returns.
        FrameSendInternal(FrameFromId(m_rename), FRAME_MSG_EVENT_66, &posted, nullptr);
    }

    uint32_t m_delete = 0, m_rename = 0;
    std::vector<std::u16string> m_done;
};

TEST_F(UiCharDlgTest, DeleteUnlocksOnlyForTheNameInNameForm) {
    const char16_t* name = u"Demo Ranger";
    m_delete = MakeChild(UiCharDeleteProc, DLG_STYLES, {400, 300}, &name, 15);
    const uint32_t edit = FrameGetChild(m_delete, UI_CONFIRM_NAME_CHILD_EDIT);
    const uint32_t confirm = FrameGetChild(m_delete, UI_CONFIRM_NAME_CHILD_CONFIRM);
    EXPECT_FALSE(FrameIsEnabled(confirm));
    // Letter case, outer spaces and runs of blanks, tabs or line breaks do not matter, but a
    // missing space between words does. The wrong names cover one letter too many, one changed
    // letter and a mere beginning. The exact name comes last so that Delete is enabled for the
    // click below.
    const struct {
        const char16_t* typed;
        bool enables;
    } cases[] = {
        {u"  demo   ranger ", true}, {u"DEMO RANGER", true},  {u"demo\t\r\nranger", true},
        {u"Demo Rangers", false},    {u"Demo Rangor", false}, {u"Demo", false},
        {u"DemoRanger", false},      {u"", false},            {u"Demo Ranger", true},
    };
    for (const auto& c : cases) {
        Type(edit, c.typed);
        EXPECT_EQ(FrameIsEnabled(confirm), c.enables) << std::string(c.typed, c.typed + StrLen(c.typed));
    }
    // Drops the notifications gathered while typing, so the count below covers the click alone.
    Take();
    Click(confirm);
    EXPECT_EQ(m_done, std::vector<std::u16string>{u"Demo Ranger"});
    EXPECT_FALSE(FrameIsValid(m_delete)) << "the dialog ends itself";
    std::vector<uint32_t> ids;
    for (const CtlNote& n : Take())
        ids.push_back(n.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UI_CONFIRM_NAME_NOTIFY_CONFIRMED), 1);

    // Cancel reports 7 and ends the dialog too.
    m_delete = MakeChild(UiCharDeleteProc, DLG_STYLES, {400, 300}, &name, 15);
    // Opening the dialog may have left notifications too, so they are dropped before the click.
    Take();
    Click(FrameGetChild(m_delete, UI_CONFIRM_NAME_CHILD_CANCEL));
    ids.clear();
    for (const CtlNote& n : Take())
        ids.push_back(n.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UI_CONFIRM_NAME_NOTIFY_CANCELLED), 1);
    EXPECT_FALSE(FrameIsValid(m_delete));
}

TEST_F(UiCharDlgTest, DeleteMeasuresBothTextsTwoFontHeightsAndTheTallerButton) {
    const char16_t* name = u"Demo Ranger";
    m_delete = MakeChild(UiCharDeleteProc, DLG_STYLES, {400, 300}, &name, 15);
    const FrameSize size = FrameCalcSize(m_delete, {1000, 1000});
    const float font = FrameGetFontHeight(m_delete);
    // Children are fetched by number here: 0 is the prompt, 1 the edit box, 2 Delete and 3 Cancel.
    const FrameSize text = FrameCalcSize(FrameGetChild(m_delete, 0), {300, 1000});
    const FrameSize edit = FrameCalcSize(FrameGetChild(m_delete, 1), {300, 1000});
    const float button = std::max(FrameCalcSize(FrameGetChild(m_delete, 2), {120, 1000}).h,
                                  FrameCalcSize(FrameGetChild(m_delete, 3), {120, 1000}).h);
    // With a prompt of 20, an edit box of 22, a font height of 14 and a taller button of 25, the
    // expected height is 20 + 22 + 28 + 25 = 95.
    EXPECT_FLOAT_EQ(size.h, text.h + edit.h + 2 * font + button);
    // Two buttons of at least 120 each side by side need 240.
    EXPECT_GE(size.w, 240.0f);
    // The buttons sit side by side at the bottom right, each at least 120
    // wide, Cancel outermost; the edit box spans the width.
    const FrameRectF client = FrameGetClientRect(m_delete);
    const FrameRectF cancel = FrameGetFrameRect(FrameGetChild(m_delete, 3));
    const FrameRectF confirm = FrameGetFrameRect(FrameGetChild(m_delete, 2));
    for (const FrameRectF& r : {cancel, confirm}) {
        EXPECT_GE(r.x1 - r.x0, 120.0f);
        // The y axis points up, so y0 is the lower edge and both buttons rest on the bottom of the
        // client area.
        EXPECT_FLOAT_EQ(r.y0, client.y0);
    }
    EXPECT_FLOAT_EQ(cancel.x1, client.x1);
    EXPECT_FLOAT_EQ(confirm.x1, cancel.x0);
    const FrameRectF box = FrameGetFrameRect(FrameGetChild(m_delete, 1));
    EXPECT_FLOAT_EQ(box.x0, client.x0);
    EXPECT_FLOAT_EQ(box.x1, client.x1);
    // The top of the edit box lies one font height under the bottom of the prompt, which is one of
    // the two font heights in the sum above.
    EXPECT_FLOAT_EQ(box.y1, FrameGetFrameRect(FrameGetChild(m_delete, 0)).y0 - font);
}

TEST_F(UiCharDlgTest, RenameNeedsAnAcceptedNameOtherThanTheOld) {
    OpenRename(u"Demo Ranger");
    const uint32_t rename = RenameChild(UI_CHAR_RENAME_CHILD_RENAME);
    EXPECT_TRUE(FrameIsEnabled(RenameChild(UI_CHAR_RENAME_CHILD_CANCEL)));
    // Nothing has been typed yet, so the creator has no acceptable name to offer.
    EXPECT_FALSE(FrameIsEnabled(rename));
    TypeNewName(u"Demo Ranger");
    uint32_t valid = 0;
    // The creator is asked directly because a disabled button alone would not show which condition
    // failed, the name's validity or its difference from the old one.
    FrameSendMsg(RenameChild(UI_CHAR_RENAME_CHILD_CREATOR), UI_NAME_CREATOR_MSG_IS_VALID, nullptr, &valid);
    EXPECT_EQ(valid, 1u) << "the creator accepts the old name";
    EXPECT_FALSE(FrameIsEnabled(rename)) << "but it is the old one";
    TypeNewName(u"Demo Wanderer");
    EXPECT_TRUE(FrameIsEnabled(rename));
    TypeNewName(u"x");
    EXPECT_FALSE(FrameIsEnabled(rename)) << "not accepted";
    // Disabling the dialog takes the creator and both buttons with it.
    TypeNewName(u"Demo Wanderer");
    // A good name is in place first, so the disabled dialog is the only reason left for Rename to
    // be off.
    FrameEnable(m_rename, 0);
    EXPECT_FALSE(FrameIsEnabled(rename));
    EXPECT_FALSE(FrameIsEnabled(RenameChild(UI_CHAR_RENAME_CHILD_CANCEL)));
    EXPECT_FALSE(FrameIsEnabled(RenameChild(UI_CHAR_RENAME_CHILD_CREATOR)));
    FrameEnable(m_rename, 1);
    // The typed name survived the disabling: OnEnable works the button out afresh, with no new
    // typing.
    EXPECT_TRUE(FrameIsEnabled(rename));
}

TEST_F(UiCharDlgTest, RenameResultsEndKeepOrIgnore) {
    OpenRename(u"Demo Ranger");
    TypeNewName(u"Demo Wanderer");
    // Run once per round. The typed name stays in the creator after a cancelled or refused rename,
    // so no round has to type it again.
    auto start = [&] {
        Click(RenameChild(UI_CHAR_RENAME_CHILD_RENAME));
        EXPECT_FALSE(FrameIsEnabled(m_rename));
        EXPECT_TRUE(RenameChild(UI_CHAR_RENAME_CHILD_WAIT)) << "the wait dialog";
    };
    start();
    // Checked in the first round only, while the list holds a single request; later rounds add to
    // it.
    EXPECT_EQ(s_renameRequests, std::vector<std::u16string>{u"Demo Ranger>Demo Wanderer"});
    // Cancelled in the wait dialog: back to typing, nothing reported.
    Result(1, u"Demo Wanderer", u"Demo Ranger");
    EXPECT_FALSE(RenameChild(UI_CHAR_RENAME_CHILD_WAIT));
    EXPECT_TRUE(FrameIsEnabled(m_rename));
    EXPECT_FALSE(RenameChild(UI_CHAR_RENAME_CHILD_ERROR));
    // A refusal: the error dialog on top, the dialog open and enabled.
    start();
    // 21 stands for any code other than 0 and 1, all of which take the same branch.
    Result(21, u"Demo Wanderer", u"Demo Ranger");
    EXPECT_FALSE(RenameChild(UI_CHAR_RENAME_CHILD_WAIT));
    EXPECT_TRUE(FrameIsEnabled(m_rename));
    EXPECT_TRUE(RenameChild(UI_CHAR_RENAME_CHILD_ERROR));
    // Closed by hand, since the dialog itself leaves the error child open.
    FrameDestroy(RenameChild(UI_CHAR_RENAME_CHILD_ERROR));
    // Another character's answer and a cut record are ignored.
    start();
    // The first answer is complete but its old name is not this dialog's; the second has the right
    // names but claims 8 bytes, less than the record. Either would end the dialog if let through,
    // as both carry error 0.
    Result(0, u"Someone New", u"Someone Else");
    Result(0, u"Demo Wanderer", u"Demo Ranger", 8);
    EXPECT_TRUE(RenameChild(UI_CHAR_RENAME_CHILD_WAIT));
    // This also covers the rounds before: neither the cancelled wait nor the refusal reported
    // anything.
    EXPECT_TRUE(m_done.empty());
    // The server's spelling is reported; the dialog ends.
    Result(0, u"Demo Wanderer Twenty", u"Demo Ranger");
    // The player typed "Demo Wanderer", so the longer name can only come from the answer. At 4 + 1
    // + 8 + 1 + 6 = 20 characters it is also the longest name the dialog can take.
    EXPECT_EQ(m_done, std::vector<std::u16string>{u"Demo Ranger>Demo Wanderer Twenty"});
    EXPECT_FALSE(FrameIsValid(m_rename));
}

TEST_F(UiCharDlgTest, RenameLaysOutTextCreatorAndButtonsWithinItsWidth) {
    OpenRename(u"Demo Ranger");
    // This only asks for a size, the measuring side of Walk. The rectangles below come from the
    // placing side, for the 450 by 300 frame made by OpenRename.
    const FrameSize size = FrameCalcSize(m_rename, {2000, 2000});
    EXPECT_LE(size.w, 450.0f);
    // Two buttons of at least 100 each.
    EXPECT_GE(size.w, 200.0f) << "at least the two buttons";
    const FrameRectF client = FrameGetClientRect(m_rename);
    const FrameRectF cancel = FrameGetFrameRect(RenameChild(UI_CHAR_RENAME_CHILD_CANCEL));
    const FrameRectF rename = FrameGetFrameRect(RenameChild(UI_CHAR_RENAME_CHILD_RENAME));
    EXPECT_FLOAT_EQ(cancel.x1, client.x1);
    // Rename ends exactly where Cancel begins, with no gap between them.
    EXPECT_FLOAT_EQ(rename.x1, cancel.x0);
    EXPECT_GE(rename.x1 - rename.x0, 100.0f);
    EXPECT_FLOAT_EQ(cancel.y0, client.y0);
    // The prompt on top, the name creator a font height below it.
    const FrameRectF text = FrameGetFrameRect(RenameChild(UI_CHAR_RENAME_CHILD_TEXT));
    const FrameRectF creator = FrameGetFrameRect(RenameChild(UI_CHAR_RENAME_CHILD_CREATOR));
    // With y pointing up, y1 is the upper edge: the prompt touches the top of the client area.
    EXPECT_FLOAT_EQ(text.y1, client.y1);
    EXPECT_FLOAT_EQ(creator.y1, text.y0 - FrameGetFontHeight(m_rename));
}

TEST_F(UiCharDlgTest, RenameCancelReportsAndEnds) {
    OpenRename(u"Demo Ranger");
    // Clears what opening the dialog produced, so that the single 7 counted below belongs to the
    // click.
    Take();
    Click(RenameChild(UI_CHAR_RENAME_CHILD_CANCEL));
    std::vector<uint32_t> ids;
    for (const CtlNote& n : Take())
        ids.push_back(n.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UI_CHAR_RENAME_NOTIFY_CANCELLED), 1);
    EXPECT_FALSE(FrameIsValid(m_rename));
}

}  // namespace
