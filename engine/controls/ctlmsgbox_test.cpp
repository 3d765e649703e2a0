/*
 * Tests of the message box through its public messages and its child frames. The main fixture
 * makes boxes under a parent that records their notifications, which the tests take as "id:data"
 * strings, so the numbers also pin the order of the DLG_MSG_NOTIFY_* values. Tests of geometry
 * give the box a size where they need one, then run TextUpdate and FrameLayoutPass before they
 * read any rectangle. The image list is shared by all boxes and outlives each of them, so the
 * fixture releases it after every test. A second fixture drives event contexts by hand to check
 * when that list is freed.
 */
#include <string>
#include <vector>

#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctltest.h"
#include "engine/controls/ctlview.h"
#include "engine/event/evttest.h"
#include "engine/text/text.h"

namespace {

// The two skin procedures do the same thing and pass everything on; the tests use only their
// identity, asking FrameHasClass which one was laid over a child.
int SkinButtonProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
int SkinTextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
// A game class laid over the box: answers the skin query.
int SkinnedBoxProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Names DlgMsgProc as the class below and then still goes on to FrameDefProc. The skin query,
    // in contrast, returns at once, so nothing below can overwrite the answer.
    if (hdr->msgId == FRAME_MSG_GET_BASE)
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = DlgMsgProc;
    if (hdr->msgId == DLG_MSG_MSG_GET_SKIN) {
        *static_cast<DlgMsgSkin*>(out) = {SkinButtonProc, SkinTextProc};
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlMsgBox : public CtlParentFixture {
protected:
    // Hands the notification to the base fixture before it may destroy the sender. Only ids from
    // FRAME_NOTIFY_EX up trigger the destroy, so the frame system's own lower ids cannot start it.
    void OnNotify(const FrameMsgNotify& notify) override {
        CtlParentFixture::OnNotify(notify);
        if (notify.notifyId == FRAME_NOTIFY_DESTROYED)
            ++m_destroyed;
        if (notify.notifyId >= FRAME_NOTIFY_EX && m_destroyOnNotify)
            FrameDestroy(notify.childId);
    }
    void TearDown() override {
        // The list belongs to the module and not to a box, so without this a list set by one test
        // would still be there in the next.
        DlgMsgReleaseImageList();
        CtlParentFixture::TearDown();
    }
    // Forgets what creation itself notified, so a test sees only what follows. Making a second box
    // therefore also wipes the notes and the destroy count gathered for the first.
    uint32_t Box(uint32_t styles, const char16_t* coded = nullptr, FrameProc proc = DlgMsgProc) {
        uint32_t id = FrameCreate(m_parent, styles, 0, proc, const_cast<char16_t*>(coded));
        m_notes.clear();
        m_destroyed = 0;
        return id;
    }
    // The children's codes in creation order.
    static std::string Codes(uint32_t box) {
        std::string codes;
        // Each code is followed by a space, the last one too, which is why the expected strings
        // end in one: OK then Cancel reads "5 2 ".
        for (uint32_t c = FrameGetRelative(box, FRAME_REL_FIRST_CHILD, 0); c;
             c = FrameGetRelative(box, FRAME_REL_NEXT_CHILD, c))
            codes += std::to_string(FrameGetCode(c)) + " ";
        return codes;
    }
    // Gives the child's rectangle relative to the low corner of the box's client area. The y axis
    // points up, so y0 = 0 is the bottom edge and y1 = h the top.
    static FrameRectF Rect(uint32_t box, uint32_t code) {
        FrameRectF r = FrameGetFrameRect(FrameGetChild(box, code));
        FrameRectF client = FrameGetClientRect(box);
        return {r.x0 - client.x0, r.y0 - client.y0, r.x1 - client.x0, r.y1 - client.y0};
    }
    int m_destroyed = 0;
    bool m_destroyOnNotify = false;
};

TEST_F(CtlMsgBox, ButtonSetsByStyle) {
    // The expected styles show how a button's place in its set changes its bits. A lone button has
    // both 0x4000 and 0x2000 (0x226300); in a larger set the first keeps 0x4000 (0x224300) and the
    // last keeps 0x2000 (0x222300). No has neither when it stands between Yes and Cancel
    // (0x220300), but takes 0x2000 when it is last.
    const uint32_t OK = DLG_MSG_STYLE_BTN_OK, CANCEL = DLG_MSG_STYLE_BTN_CANCEL,
                   YES = DLG_MSG_STYLE_BTN_YES, NO = DLG_MSG_STYLE_BTN_NO;
    struct Case {
        uint32_t styles;
        const char* codes;
        std::vector<std::pair<uint32_t, uint32_t>> buttons;  // {child code, button style}
    } const cases[] = {
        {0, "1 2 ", {{2, 0x226300}}},
        {CANCEL, "1 2 ", {{2, 0x226300}}},
        {OK, "1 5 ", {{5, 0x226300}}},
        {OK | CANCEL, "1 5 2 ", {{5, 0x224300}, {2, 0x222300}}},
        {YES | NO | CANCEL, "1 6 4 2 ", {{6, 0x224300}, {4, 0x220300}, {2, 0x222300}}},
        {YES | NO, "1 6 4 ", {{6, 0x224300}, {4, 0x222300}}},
        {OK | CANCEL | YES | NO, "1 5 2 ", {{5, 0x224300}, {2, 0x222300}}},
        {YES, "1 2 ", {{2, 0x226300}}},  // Yes without No makes no set
        {OK | DLG_MSG_STYLE_BTN_CHECK | DLG_MSG_STYLE_IMAGE_1, "0 1 5 3 ",
         {{5, 0x226300}, {3, 0x8300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        uint32_t box = Box(c.styles);
        EXPECT_EQ(Codes(box), c.codes);
        for (auto [code, style] : c.buttons) {
            uint32_t button = FrameGetChild(box, code);
            ASSERT_TRUE(button);
            EXPECT_TRUE(FrameHasClass(button, CtlBtnProc));
            // The mask leaves out the lowest byte and everything above bit 23, so only the bits in
            // between are compared.
            EXPECT_EQ(FrameTestStyles(button, 0xFFFF00u), style) << code;
        }
        FrameDestroy(box);
    }
}

TEST_F(CtlMsgBox, AButtonNotifiesAndCloses) {
    // The notes give the id and then the data, which is 0 for a button. Cancel is FRAME_NOTIFY_EX
    // + 1 and reads 7, so OK at + 4 reads 10 and Yes at + 5 reads 11.
    struct Case {
        uint32_t styles;
        uint32_t pressed;
        const char* notes;
        bool stays;
    } const cases[] = {
        {0, DLG_MSG_CHILD_BTN_CANCEL, "7:0 ", false},
        {DLG_MSG_STYLE_BTN_OK, DLG_MSG_CHILD_BTN_OK, "10:0 ", false},
        {DLG_MSG_STYLE_BTN_YES | DLG_MSG_STYLE_BTN_NO, DLG_MSG_CHILD_BTN_YES, "11:0 ", false},
        {DLG_MSG_STYLE_BTN_YES | DLG_MSG_STYLE_BTN_NO, DLG_MSG_CHILD_BTN_NO, "9:0 ", false},
        {DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_NO_DESTROY, DLG_MSG_CHILD_BTN_OK, "10:0 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        uint32_t box = Box(c.styles);
        CtlBtnClick(FrameGetChild(box, c.pressed));
        EXPECT_EQ(TakeNotes(), c.notes);
        EXPECT_EQ(FrameIsValid(box), c.stays);
        // A box with DLG_MSG_STYLE_NO_DESTROY outlives its own notification, so its owner has to
        // destroy it, as the test does here.
        if (c.stays)
            FrameDestroy(box);
    }
}

TEST_F(CtlMsgBox, AParentThatDestroysTheBoxInTheNotificationDestroysItOnce) {
    // The parent destroys the box from inside the notification, so DlgMsgClose comes back to a box
    // that is already gone and must leave it at that.
    m_destroyOnNotify = true;
    uint32_t box = Box(DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_BTN_CANCEL);
    uint32_t other = Box(DLG_MSG_STYLE_BTN_OK);  // made after: must survive
    CtlBtnClick(FrameGetChild(box, DLG_MSG_CHILD_BTN_CANCEL));
    EXPECT_FALSE(FrameIsValid(box));
    EXPECT_TRUE(FrameIsValid(other));
    // Making the second box reset the count, so this 1 covers just the click.
    EXPECT_EQ(m_destroyed, 1);
}

TEST_F(CtlMsgBox, ALinkInTheTextNotifiesItsValueAndCloses) {
    uint32_t box = Box(DLG_MSG_STYLE_BTN_OK, u"Read <a=42>the notes</a> first.");
    // The link is a child frame of the text's page, so the text is sized, updated, laid out and
    // drawn before the search for it.
    FrameSetPosition(box, {0, 0}, {400, 200});
    TextUpdate(0);
    FrameLayoutPass();
    FrameRender(0);
    uint32_t text = CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT));
    uint32_t link = 0;
    // Stops at the first child with code 2, which the test takes for the link.
    for (uint32_t c = FrameGetRelative(text, FRAME_REL_FIRST_CHILD, 0); c && !link;
         c = FrameGetRelative(text, FRAME_REL_NEXT_CHILD, c))
        if (FrameGetCode(c) == 2)
            link = c;
    ASSERT_TRUE(link);
    // Drops whatever was recorded up to here, so the string below holds the click alone.
    TakeNotes();
    SendMouse(link, FRAME_MSG_MOUSE_DOWN, true);
    SendMouse(link, FRAME_MSG_MOUSE_UP, true);
    // 6 is FRAME_NOTIFY_EX itself, the link's id, and 42 is the value written in the <a=42> tag.
    EXPECT_EQ(TakeNotes(), "6:42 ");
    EXPECT_FALSE(FrameIsValid(box));
}

TEST_F(CtlMsgBox, TheCheckBoxNotifiesAndStays) {
    uint32_t box = Box(DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_BTN_CHECK);
    uint32_t check = FrameGetChild(box, DLG_MSG_CHILD_BTN_CHECK);
    // Starts at a value that is neither answer, so a query that wrote nothing would fail the
    // comparison with 1.
    uintptr_t checked = 7;
    CtlBtnClick(check);
    EXPECT_EQ(TakeNotes(), "8:1 ");
    FrameSendMsg(box, DLG_MSG_MSG_GET_CHECKED, nullptr, &checked);
    EXPECT_EQ(checked, 1u);
    CtlBtnClick(check);
    EXPECT_EQ(TakeNotes(), "8:0 ");
    FrameSendMsg(box, DLG_MSG_MSG_GET_CHECKED, nullptr, &checked);
    EXPECT_EQ(checked, 0u);
    EXPECT_TRUE(FrameIsValid(box));

    // Set by message: no notification.
    FrameSendMsg(box, DLG_MSG_MSG_SET_CHECKED, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(TakeNotes(), "");
    FrameSendMsg(box, DLG_MSG_MSG_GET_CHECKED, nullptr, &checked);
    EXPECT_EQ(checked, 1u);

    // The query needs somewhere to write its answer.
    EXPECT_ASSERT(FrameSendMsg(box, DLG_MSG_MSG_GET_CHECKED, nullptr, nullptr), "isChecked");
    // On a box without a check box, both reading and setting the flag assert, while setting a
    // label is harmless. An owner must know the box's style before it uses the check messages.
    uint32_t plain = Box(DLG_MSG_STYLE_BTN_OK);
    EXPECT_ASSERT(FrameSendMsg(plain, DLG_MSG_MSG_GET_CHECKED, nullptr, &checked),
                  "styles & DLG_MSG_STYLE_BTN_CHECK");
    EXPECT_ASSERT(FrameSendMsg(plain, DLG_MSG_MSG_SET_CHECKED, nullptr, nullptr),
                  "styles & DLG_MSG_STYLE_BTN_CHECK");
    // Labels of buttons the box lacks are ignored.
    FrameSendMsg(plain, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(u"Yes"), nullptr);
    FrameSendMsg(plain, DLG_MSG_MSG_SET_OK_TEXT, const_cast<char16_t*>(u"OK"), nullptr);
}

TEST_F(CtlMsgBox, MeasuresAtLeastTheMinimumAndWithinItsWidth) {
    // 40 times 11 characters make 440, enough to push the width past the minimum in each case that
    // uses this text.
    std::u16string longText;
    for (int i = 0; i < 40; ++i)
        longText += u"many words ";
    // Each range tells one rule apart from the others. Exactly 330 is the minimum; 331 to 360
    // means the text widened the box but stayed within the normal limit; from 361 up only the wide
    // style can explain it; a picture raises the limit to 400.
    struct Case {
        uint32_t styles;
        const char16_t* text;
        float minW, maxW;
    } const cases[] = {
        {0, nullptr, 330, 330},
        {DLG_MSG_STYLE_BTN_CHECK, u"x", 330, 330},
        {0, longText.c_str(), 331, 360},
        {DLG_MSG_STYLE_WIDE, longText.c_str(), 361, 560},
        {DLG_MSG_STYLE_IMAGE_0, longText.c_str(), 331, 400},
    };
    for (const Case& c : cases) {
        uint32_t box = Box(c.styles, c.text);
        TextUpdate(0);
        FrameSize size = FrameCalcSize(box, {0, 0});
        EXPECT_GE(size.w, c.minW) << c.styles;
        EXPECT_LE(size.w, c.maxW) << c.styles;
        EXPECT_GE(size.h, 130) << c.styles;
        // Without text nothing can raise the height, so it must be exactly the minimum and not
        // just reach it.
        if (!c.text) {
            EXPECT_EQ(size.h, 130);
        }
        FrameDestroy(box);
    }
}

// Owners give a box no placement (the root's boxes, the dialogs' boxes under
// a frame that fills the screen): it stands centred on the screen at its
// measured size, with every child on it, and holds the input.
TEST_F(CtlMsgBox, WithoutAPlacementTheBoxStandsCentredOnTheScreen) {
    // FrameSetPosition is left out on purpose here: the layout pass alone must place the box.
    const uint32_t box = Box(DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_IMAGE_0, u"A network error occurred.");
    TextUpdate(0);
    FrameLayoutPass();
    EXPECT_TRUE(FrameTestStyles(box, FRAME_STYLE_MODAL));
    // The placed rectangle is compared with a fresh measurement, so a box stretched over the
    // parent or the screen would fail.
    const FrameRectF rect = FrameGetFrameRect(box);
    const FrameSize size = FrameCalcSize(box, {0, 0});
    EXPECT_FLOAT_EQ(rect.x1 - rect.x0, size.w);
    EXPECT_FLOAT_EQ(rect.y1 - rect.y0, size.h);
    EXPECT_TRUE(FrameTestCentredOnScreen(box, 0.5f));
    EXPECT_TRUE(FrameTestChildrenInside(box, {DLG_MSG_CHILD_IMAGE, DLG_MSG_CHILD_TEXT, DLG_MSG_CHILD_BTN_OK}));
    FrameDestroy(box);
}

TEST_F(CtlMsgBox, LaysButtonsFromTheRightAndTheTextBesideThePicture) {
    const uint32_t styles = DLG_MSG_STYLE_BTN_YES | DLG_MSG_STYLE_BTN_NO |
                            DLG_MSG_STYLE_BTN_CANCEL | DLG_MSG_STYLE_BTN_CHECK;
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture);
        uint32_t box = Box(styles | (picture ? uint32_t(DLG_MSG_STYLE_IMAGE_2) : 0u), u"Some text.");
        // The fixed size gives the edges below something to be measured from; the expectations use
        // the client area, which may be smaller.
        FrameSetPosition(box, {0, 0}, {500, 200});
        TextUpdate(0);
        FrameLayoutPass();
        FrameRectF client = FrameGetClientRect(box);
        const float w = client.x1 - client.x0, h = client.y1 - client.y0;

        FrameRectF cancel = Rect(box, DLG_MSG_CHILD_BTN_CANCEL), no = Rect(box, DLG_MSG_CHILD_BTN_NO),
                   yes = Rect(box, DLG_MSG_CHILD_BTN_YES);
        // The row is checked as a chain from the right: Cancel ends at the client's edge, No ends
        // where Cancel begins and Yes ends where No begins. With y0 at 0 all three stand on the
        // bottom edge.
        EXPECT_FLOAT_EQ(cancel.x1, w);
        EXPECT_FLOAT_EQ(no.x1, cancel.x0);
        EXPECT_FLOAT_EQ(yes.x1, no.x0);
        for (const FrameRectF& b : {cancel, no, yes}) {
            EXPECT_GE(b.x1 - b.x0, 120);
            EXPECT_FLOAT_EQ(b.y0, 0);
        }
        // The check box sits 10 above the buttons at the left.
        FrameRectF check = Rect(box, DLG_MSG_CHILD_BTN_CHECK);
        EXPECT_FLOAT_EQ(check.y0, cancel.y1 + 10);
        FrameRectF text = Rect(box, DLG_MSG_CHILD_TEXT);
        EXPECT_FLOAT_EQ(text.y1, h - 10);
        if (picture) {
            // The picture takes a 56 by 56 square in the top left corner. The text starts at 66,
            // which leaves a gap of 10, and must end at least 20 short of the right edge.
            FrameRectF image = Rect(box, DLG_MSG_CHILD_IMAGE);
            EXPECT_FLOAT_EQ(image.x0, 0);
            EXPECT_FLOAT_EQ(image.x1, 56);
            EXPECT_FLOAT_EQ(image.y1, h);
            EXPECT_FLOAT_EQ(image.y0, h - 56);
            EXPECT_FLOAT_EQ(text.x0, 66);
            EXPECT_LE(text.x1, w - 20);
        } else {
            EXPECT_FLOAT_EQ(text.x0, 0);
        }
        // The check box moves right together with the text, so it lines up with the text and not
        // with the picture.
        EXPECT_FLOAT_EQ(check.x0, picture ? 66 : 0);
        FrameDestroy(box);
    }
}

TEST_F(CtlMsgBox, ALongTextScrollsInItsView) {
    std::u16string text;
    for (int i = 0; i < 60; ++i)
        text += u"A line of a long message.<br>";
    uint32_t box = Box(DLG_MSG_STYLE_BTN_OK, text.c_str());
    FrameSetPosition(box, {0, 0}, {400, 200});
    TextUpdate(0);
    FrameLayoutPass();
    FrameRender(0);
    FrameLayoutPass();
    uint32_t view = FrameGetChild(box, DLG_MSG_CHILD_TEXT);
    uint32_t bar = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V);
    ASSERT_NE(bar, 0u);
    CtlViewScrollData data;
    CtlViewGetScrollDataV(view, &data);
    // The content's extent is greater than what one page shows, so there is something to scroll.
    EXPECT_GT(data.max, data.page);
    // A short one fits: no bar.
    uint32_t small = Box(DLG_MSG_STYLE_BTN_OK, u"Short.");
    FrameSetPosition(small, {0, 0}, {400, 200});
    TextUpdate(0);
    FrameLayoutPass();
    EXPECT_EQ(FrameGetChild(FrameGetChild(small, DLG_MSG_CHILD_TEXT), CTL_VIEW_CHILD_SCROLL_V), 0u);
}

TEST_F(CtlMsgBox, ASkinClassIsLaidOverTheButtonsAndTheText) {
    uint32_t box = Box(DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_BTN_CANCEL | DLG_MSG_STYLE_BTN_CHECK,
                       nullptr, SkinnedBoxProc);
    for (uint32_t code : {DLG_MSG_CHILD_BTN_OK, DLG_MSG_CHILD_BTN_CANCEL, DLG_MSG_CHILD_BTN_CHECK})
        EXPECT_TRUE(FrameHasClass(FrameGetChild(box, code), SkinButtonProc)) << code;
    EXPECT_TRUE(FrameHasClass(FrameGetChild(box, DLG_MSG_CHILD_TEXT), SkinTextProc));
    // The text must not carry the button skin either; this would catch the two fields of
    // DlgMsgSkin being mixed up.
    EXPECT_FALSE(FrameHasClass(FrameGetChild(box, DLG_MSG_CHILD_TEXT), SkinButtonProc));

    // A box made straight from DlgMsgProc stays bare even after a skinned one, so the skin comes
    // from the box's own class chain and is not kept between boxes.
    uint32_t plain = Box(DLG_MSG_STYLE_BTN_OK);
    EXPECT_FALSE(FrameHasClass(FrameGetChild(plain, DLG_MSG_CHILD_BTN_OK), SkinButtonProc));
}

TEST_F(CtlMsgBox, ThePictureComesFromTheSharedImageList) {
    // Three entries, one for each of the DLG_MSG_STYLE_IMAGE_* styles, so that IMAGE_2 has a
    // picture to show.
    HFrameImageList list = FrameImageListCreateEmpty(0, 0, 0, {32, 24}, 3);
    for (int i = 0; i < 3; ++i)
        FrameImageListAlloc(list);
    DlgMsgSetImageList(list);
    DlgMsgSetImageList(list);  // again: still one reference of the box module's
    // Gives up the test's own reference; from here on the list lives by the module's alone.
    HandleClose(list);
    uint32_t box = Box(DLG_MSG_STYLE_IMAGE_2);
    FrameSize picture = FrameCalcSize(FrameGetChild(box, DLG_MSG_CHILD_IMAGE), {0, 0});
    EXPECT_FLOAT_EQ(picture.w, 32);
    EXPECT_FLOAT_EQ(picture.h, 24);
    FrameDestroy(box);
    // Released by hand so that the next box is made with no list at all.
    DlgMsgReleaseImageList();

    // Without a list the picture child is still made, empty.
    box = Box(DLG_MSG_STYLE_IMAGE_0);
    EXPECT_TRUE(FrameGetChild(box, DLG_MSG_CHILD_IMAGE));
    EXPECT_ASSERT(DlgMsgSetImageList(nullptr), "imageList");
}

// The shared image list lives until the exit of the event context that set
// it, whatever the number of boxes or settings.
std::atomic<int> g_listObjects{0};
// An object that only counts how many of its kind are alive, so the test sees the moment the last
// reference goes. It is put behind an HFrameImageList handle but holds no images.
struct ListObject : CHandleObject {
    ListObject() { ++g_listObjects; }
    ~ListObject() override { --g_listObjects; }
};

// Setting the same list again must neither drop the reference the module holds nor add a second
// one. After the HandleClose only the module's is left.
void SetListTwice(const EventHdr*, const void*) {
    HHandle list = HandleCreate(new ListObject, "HFrameImageList", 0);
    DlgMsgSetImageList(list);
    DlgMsgSetImageList(list);
    HandleClose(list);
}

// Kept apart from the message box fixture because this test makes no box; it needs only an event
// context to start and end.
class CtlMsgBoxImages : public EvtFixture {};

TEST_F(CtlMsgBoxImages, TheSharedListIsReleasedAtTheContextsExit) {
    EventContextCreate(SetListTwice, 0, nullptr, nullptr);
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(g_listObjects.load(), 1);  // the module's reference keeps it
    EventQuit();
    // At most 100 rounds, so a context that never ends lets the test go on to the check below and
    // not hang.
    for (int i = 0; i < 100 && EventContextCount(); ++i)
        EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(g_listObjects.load(), 0);
}

}  // namespace
