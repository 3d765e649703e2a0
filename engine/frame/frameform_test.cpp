// Forms from form files and tables, and margin placement.
#include <fstream>

#include "base/rtl/log.h"
#include "engine/frame/frametest.h"

namespace {

// Gives each test its own temporary folder for form files and remembers the children it creates,
// in order, so results can be matched by position.
class FrmForm : public FrmFixture {
protected:
    // Binary mode keeps the \r\n line ends as written. The stream is a temporary, so the file is
    // closed, and with that flushed, before the function returns.
    void WriteForms(const std::string& text) {
        std::ofstream(m_tmp.File("forms.ini"), std::ios::binary) << text;
    }
    std::u16string FormPath() { return TestWide(m_tmp.File("forms.ini")); }
    // A 300 x 100 window at the screen's corner with named children.
    uint32_t Window(std::initializer_list<const char16_t*> names) {
        uint32_t window = Make("W");
        FrameSetPosition(window, {0, 0}, {300, 100});
        // Each child gets a small explicit placement first. A child that no form entry moves is
        // then recognised by its rectangle from 1 to 6.
        for (const char16_t* name : names) {
            uint32_t child = FrameCreate(window, 0, 0, FrmBaseProc, nullptr, name);
            FrameSetPosition(child, {1, 1}, {5, 5});  // the default placement
            m_children.push_back(child);
        }
        return window;
    }
    TestTempDir m_tmp;
    std::vector<uint32_t> m_children;
};

// Covers each way to keep an edge, plus entries that must fail: "abc" is not a number, and 99999
// is above the 32767 allowed for x. In NoSize, Left keeps the left and top edges and so needs no
// design size, while Floating does.
constexpr char FORMS[] =
    "[SCREEN]\r\nDefSize=800,600\r\n"
    "[Dialog]\r\n"
    "DefSize=200,100\r\n"
    "Ok=10,70,50,20,R\r\n"
    "Stretch=10,70,50,20,lr\r\n"
    "Center=0,0,40,20,,30,10\r\n"
    "Screen=100,50,40,20,LTS\r\n"
    "Bad=1,2,abc,4,L\r\n"
    "Big=99999,0,1,1,L\r\n"
    "[NoSize]\r\nFloating=0,0,10,10,\r\nLeft=0,0,10,10,LT\r\n";

TEST_F(FrmForm, FrmFormFilesPlaceChildrenByName) {
    WriteForms(FORMS);
    // Opened before the load so that the lines logged by it can be read back.
    LogQueueNode* reader = LogQueueOpen(0);
    FrameLoadForms(FormPath().c_str());
    auto lines = TestLogRead(reader);
    uint32_t window = Window({u"Ok", u"Stretch", u"Center", u"Screen", u"Bad", u"Big", u"Other"});
    // Written in lower case on purpose: the section is "Dialog", and form names are matched
    // without regard to case.
    FrameApplyForm(window, u"dialog");
    FrameLayoutPass();
    struct Expect {
        FrameRectF rect;  // from the window's corner, y upwards
    };
    // In the order of the names passed to Window. Entries count y down from the top and these
    // rectangles count it up: Ok has y 70 and height 20 in a 100 high window, so it spans 100 - 90
    // = 10 to 100 - 70 = 30.
    const Expect expected[] = {
        {{110, 10, 160, 30}},  // R only: 50 + 10 + 300 - 200 - 50
        {{10, 10, 160, 30}},   // L and R: 50 + 300 - 200 wide
        {{50, 80, 90, 100}},   // centred: kept at the same distance from the middle
        {{100, 10, 140, 30}},  // on the screen: 50 from its top edge
        {{1, 1, 6, 6}},        // malformed entries leave the defaults
        {{1, 1, 6, 6}},
        {{1, 1, 6, 6}},        // no entry
    };
    for (size_t i = 0; i < m_children.size(); ++i) {
        FrameRectF r = FrameGetFrameRect(m_children[i]);
        // The S entry is placed from the top of the screen, so its expected y depends on the
        // screen height and is computed here.
        if (i == 3) {  // relative to the screen's top
            EXPECT_EQ(r.x0, 100);
            EXPECT_EQ(r.y1, FrameGetScreenSize().h - 50);
            continue;
        }
        EXPECT_EQ(r.x0, expected[i].rect.x0) << i;
        EXPECT_EQ(r.y0, expected[i].rect.y0) << i;
        EXPECT_EQ(r.x1, expected[i].rect.x1) << i;
        EXPECT_EQ(r.y1, expected[i].rect.y1) << i;
    }
    // 30 is the sixth value of the Center entry, which is separate from its laid-out width of 40.
    // Ok leaves that value out and so reports 0.
    EXPECT_EQ(FrameFormDefSize(FrameFromId(m_children[2])).w, 30);
    EXPECT_EQ(FrameFormDefSize(FrameFromId(m_children[0])).w, 0);
    // Malformed entries are errors in the file;
    // missing design sizes are warnings.
    EXPECT_TRUE(TestLogHas(lines, 2, u"Control 'Bad' in form 'Dialog' is malformed"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Control 'Big' in form 'Dialog' is malformed"));
    EXPECT_TRUE(TestLogHas(
        lines, 1, u"Control 'Floating' in form 'NoSize' requires a non-zero 'DefSize' width value"));
    EXPECT_TRUE(TestLogHas(
        lines, 1, u"Control 'Floating' in form 'NoSize' requires a non-zero 'DefSize' height value"));
    EXPECT_FALSE(TestLogHas(lines, -1, u"Control 'Left'"));
    // Loading again reports every form as known.
    FrameLoadForms(FormPath().c_str());
    lines = TestLogRead(reader);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Form 'Dialog' hashes to same value as an existing form."));
    FrameLoadForms(TestWide(m_tmp.File("missing.ini")).c_str());
    lines = TestLogRead(reader);
    LogQueueClose(reader);
    // The path starts with '/', which is below 0x100, so it is logged as text and not as an
    // archive file id.
    EXPECT_TRUE(TestLogHas(lines, 1, u"Failed to load form file /"));
}

TEST_F(FrmForm, FrmRegisteredFormsBindChildrenByCode) {
    uint32_t window = Make("W");
    FrameSetPosition(window, {0, 0}, {300, 100});
    // The last argument is the child code, which the table below names as 7. The name "C" plays no
    // part in the binding.
    uint32_t child = Make("C", window, 0, 7);
    const FrameFormControl controls[] = {{7, 10, uint32_t(-5) & 0xFFFF, 50, 20, FRAME_FORM_L | FRAME_FORM_T, 0, 0}};
    FrameRegisterForm(window, u"Registered", {200, 100}, 1, controls);
    FrameLayoutPass();
    FrameRectF r = FrameGetFrameRect(child);
    EXPECT_EQ(r.x0, 10);
    // The window's top is at 100, and a y of -5 puts the child 5 above it.
    EXPECT_EQ(r.y1, 105);  // y -5 read as a signed 16-bit value
    EXPECT_ASSERT(FrameRegisterForm(window, u"X", {1, 1}, 0, controls), "formControlCount");
    EXPECT_ASSERT(FrameApplyForm(window, nullptr), "formName");
}

TEST_F(FrmForm, FrmMarginsStackFillAndInset) {
    uint32_t panel = Make("P");
    FrameSetPosition(panel, {0, 0}, {200, 300});
    const float heights[] = {20, 30, 40};
    FrameRectF margins{0, 0, 200, 300};
    FrameSize occupied{0, 0};
    std::vector<float> ys;
    for (float h : heights) {
        uint32_t id = Make("F", panel);
        // The measured size must be in place before the call that places the frame.
        g_frmMeasure[id] = {60, h};
        FrameMarginsParams params{};
        FrameMarginsPlace(id, FRAME_MARGIN_TOP | FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_CONSUME_Y,
                          &margins, &occupied, &params);
        ys.push_back(params.outY);
        EXPECT_EQ(params.outWidth, 200);
    }
    // Each frame takes its height off the top of what is left: 300 - 20 = 280, 280 - 30 = 250, 250
    // - 40 = 210. The heights add up to the 90 expected in occupied.
    EXPECT_EQ(ys, (std::vector<float>{280, 250, 210}));
    EXPECT_EQ(occupied.h, 90);
    EXPECT_EQ(occupied.w, 200);
    EXPECT_EQ(margins.y1, 210);

    struct Case {
        uint32_t flags, inputMask;
        float width, height;
        FrameRectF outRect, margins;  // placed rectangle; margins after
    };
    // Each case starts from a 200 x 200 area and a measured size of 60 x 40. Centred, that leaves
    // 70 at the sides and 80 above and below. The next three replace measured sizes with the given
    // width or height, as the mask selects. In the last, filling the height uses up all of y, and
    // both y margins meet at 100.
    const Case cases[] = {
        {FRAME_MARGIN_CENTER, 0, 0, 0, {70, 80, 130, 120}, {0, 0, 200, 200}},
        {FRAME_MARGIN_LEFT | FRAME_MARGIN_BOTTOM | FRAME_MARGIN_CONSUME_X, 0x1, 150, 0,
         {0, 0, 150, 40}, {150, 0, 200, 200}},
        {FRAME_MARGIN_RIGHT | FRAME_MARGIN_TOP, 0x2 | 0x20, 10, 100, {190, 100, 200, 200},
         {0, 0, 200, 200}},
        {FRAME_MARGIN_RIGHT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_X, 0x4, 100, 0,
         {100, 160, 200, 200}, {0, 0, 100, 200}},
        {FRAME_MARGIN_LEFT | FRAME_MARGIN_FILL_HEIGHT | FRAME_MARGIN_CONSUME_Y, 0, 0, 0,
         {0, 0, 60, 200}, {0, 100, 200, 100}},
    };
    uint32_t id = Make("G", panel);
    g_frmMeasure[id] = {60, 40};
    for (const Case& c : cases) {
        // A fresh copy for each case, since the call changes the margins it is given.
        FrameRectF m{0, 0, 200, 200};
        FrameMarginsParams params{c.inputMask, c.width, c.height, 0, 0, 0, 0};
        FramePlaceInMargins(id, c.flags, &m, &params);
        EXPECT_EQ(params.outX, c.outRect.x0) << c.flags;
        EXPECT_EQ(params.outY, c.outRect.y0) << c.flags;
        EXPECT_EQ(params.outX + params.outWidth, c.outRect.x1) << c.flags;
        EXPECT_EQ(params.outY + params.outHeight, c.outRect.y1) << c.flags;
        EXPECT_EQ(m.x0, c.margins.x0) << c.flags;
        EXPECT_EQ(m.y0, c.margins.y0) << c.flags;
        EXPECT_EQ(m.x1, c.margins.x1) << c.flags;
        EXPECT_EQ(m.y1, c.margins.y1) << c.flags;
    }
    FrameLayoutPass();
    FrameRectF placed = FrameGetFrameRect(id);  // the last case was applied
    EXPECT_EQ(placed.x1 - placed.x0, 60);
    EXPECT_EQ(placed.y1 - placed.y0, 200);

    FrameRectF m{0, 0, 100, 50};
    FrameSize used{0, 0};
    // 80 is more than the height of 50, so the top edge stops at 0 and just 50 counts as used. The
    // width of 100 has room for the full 80.
    FrameMarginsConsume(80, FRAME_EDGE_TOP | FRAME_EDGE_LEFT, &m, &used);
    EXPECT_EQ(m.y1, 0);  // stops at the opposite edge
    EXPECT_EQ(m.x0, 80);
    EXPECT_EQ(used.w, 80);
    EXPECT_EQ(used.h, 50);
    EXPECT_ASSERT(FrameMarginsInset(1, 0x2, &m), "marginsFlags & EDGE_FLAGS");
    FrameRectF wide{0, 0, 10, 10};
    EXPECT_ASSERT(FrameCalcPlacement(id, FRAME_MARGIN_TOP, &wide, nullptr, false),
                  "No horizontal placement flags were specified.");
    // x0 lies to the right of x1, which makes the rectangle invalid before any placement is worked
    // out.
    FrameRectF inverted{10, 0, 0, 10};
    EXPECT_ASSERT(FrameCalcPlacement(id, FRAME_MARGIN_CENTER, &inverted, nullptr, false),
                  "MathRectIsValid(*margins)");
}

}  // namespace
