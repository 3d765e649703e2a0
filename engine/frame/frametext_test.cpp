// Text layout with the built-in font (14 high; characters 0x21-0x7E have
// glyphs, everything else is a gap 4 wide), text styles and coded-text
// decoding for frames. Boxes are sized from the font's own measures, so the
// cases test the layout's rules, not the glyphs' shapes.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlprogress.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"

namespace {

using Lines = std::vector<std::u16string>;  // expected lines

// The width of a text in the built-in font at its own height.
float Width(const char16_t* text) {
    HGrFont font = GrFontCreateDefault();
    float width = 0;
    unsigned fit = 0;
    GrFontMeasureText(font, text, unsigned(std::char_traits<char16_t>::length(text)), 100000, 14,
                      0, &fit, &width);
    HandleClose(font);
    return width;
}

// A box as wide as the widest of texts (each fitting, one character more
// not).
float WidestOf(std::initializer_list<const char16_t*> texts) {
    float width = 0;
    for (const char16_t* text : texts)
        width = std::max(width, Width(text));
    return width;
}

class FrmText : public FrmFixture {
protected:
    void TearDown() override {
        TextResolveReset();
        FrmFixture::TearDown();
    }
    // The lines of a layout as strings.
    std::vector<std::u16string> Layout(const char16_t* text, FrameRectF rect, uint32_t flags = 0,
                                      uint32_t maxChars = 0xFFFFFFFFu, FramePoint* pen = nullptr) {
        CArray<FrameTextLine> lines;
        FrameTextParams params{FrameTextParams::LINES | (pen ? FrameTextParams::PEN : 0u),
                               nullptr, nullptr, &lines, pen};
        FrameLayoutText(0, text, maxChars, &rect, flags, FRAME_TEXT_STYLE_DEFAULT, 0, 0, &params,
                        nullptr);
        std::vector<std::u16string> out;
        for (const FrameTextLine& line : lines)
            out.emplace_back(line.start, line.drawn);
        return out;
    }
};

TEST_F(FrmText, FrmLinesBreakByTheRules) {
    const float hello = Width(u"hello"), space = Width(u" ");
    const float three = WidestOf({u"abc", u"def", u"ghi"});
    ASSERT_LT(three, std::min({Width(u"abcd"), Width(u"defg"), Width(u"ghij")}));
    ASSERT_LT(hello + space, Width(u"hello w"));
    ASSERT_GE(hello + space, Width(u"world"));
    struct Case {
        const char16_t* text;
        float width, height;
        uint32_t flags, maxChars;
        Lines lines;
    };
    const Case cases[] = {
        // A space at the break is swallowed.
        {u"hello world", hello + space, 1000, 0, ~0u, {u"hello", u"world"}},
        {u"hello world", WidestOf({u"hello", u"world"}), 1000, 0, ~0u, {u"hello", u"world"}},
        // CJK breaks anywhere but before U+3002 and after U+300C.
        {u"\u4E00\u4E8C\u4E09\u3002\u56DB", 12, 1000, 0, ~0u,
         {u"\u4E00\u4E8C", u"\u4E09\u3002\u56DB"}},
        {u"\u4E00\u300C\u4E8C\u4E09", 8, 1000, 0, ~0u, {u"\u4E00", u"\u300C\u4E8C", u"\u4E09"}},
        // A word wider than the box is cut.
        {u"abcdefghij", three, 1000, 0, ~0u, {u"abc", u"def", u"ghi", u"j"}},
        // Line feeds end lines; two give an empty one.
        {u"ab\n\ncd", 100, 1000, 0, ~0u, {u"ab", u"", u"cd"}},
        // One line, cut at the box.
        {u"hello world", hello + space, 1000, FRAME_TEXT_SINGLE_LINE, ~0u, {u"hello "}},
        // A box 3 lines high holds 3 lines.
        {u"a\nb\nc\nd", 100, 3 * 16 - 2, 0, ~0u, {u"a", u"b", u"c"}},
        // Too narrow for one character: one a line, never stuck.
        {u"abc", 1, 1000, 0, ~0u, {u"a", u"b", u"c"}},
        {u"ab", -5, 1000, 0, ~0u, {u"a"}},  // invalid box: one line, one character
        // maxChars is a hard limit.
        {u"abcdef", 100, 1000, 0, 3, {u"abc"}},
        {u"", 100, 1000, 0, ~0u, {}},
    };
    for (const Case& c : cases) {
        FrameRectF rect{0, 0, c.width, c.height};
        if (c.width < 0)
            rect = {10, 0, 10 + c.width, 20};
        EXPECT_EQ(Layout(c.text, rect, c.flags, c.maxChars), c.lines)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
}

TEST_F(FrmText, FrmAPenIndentsTheFirstLineAndMovesALongWordDown) {
    const float three = WidestOf({u"abc", u"def", u"ghi"});
    FramePoint pen{10, 0};
    EXPECT_EQ(Layout(u"abcdefghij", {0, 0, three, 1000}, 0, ~0u, &pen),
              (Lines{u"", u"abc", u"def", u"ghi", u"j"}));
    pen = {10, 0};
    EXPECT_EQ(Layout(u"ab cd", {0, 0, 100, 1000}, 0, ~0u, &pen), Lines{u"ab cd"});
    EXPECT_FLOAT_EQ(pen.x, 10 + Width(u"ab cd"));  // where the next text goes on
}

TEST_F(FrmText, FrmLinesArePlacedByTheAlignmentFlags) {
    const float ab = Width(u"ab");
    struct Case {
        uint32_t flags;
        float x, y;  // the first line box's corner
    };
    const Case cases[] = {
        {0, 0, 86},
        {FRAME_TEXT_RIGHT, 100 - ab, 86},
        {FRAME_TEXT_CENTER, std::round((100 - ab) / 2), 86},
        {FRAME_TEXT_BOTTOM, 0, 0},
        {FRAME_TEXT_VCENTER, 0, 43},
    };
    for (const Case& c : cases) {
        CArray<FrameTextLine> lines;
        FrameTextParams params{FrameTextParams::LINES, nullptr, nullptr, &lines, nullptr};
        FrameRectF rect{0, 0, 100, 100};
        FrameLayoutText(0, u"ab", ~0u, &rect, c.flags, FRAME_TEXT_STYLE_DEFAULT, 0, 0, &params,
                        nullptr);
        ASSERT_EQ(lines.Count(), 1u);
        EXPECT_EQ(lines[0].x0, c.x) << c.flags;
        EXPECT_EQ(lines[0].y0, c.y) << c.flags;
        EXPECT_EQ(lines[0].y1 - lines[0].y0, 14);
    }
    FrameRectF rect{0, 0, Width(u"hello "), 1000};
    FrameSize size = FrameMeasureText(0, u"hello world", ~0u, &rect, 0,
                                      FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
    EXPECT_EQ(size.w, std::ceil(WidestOf({u"hello", u"world"})));
    EXPECT_EQ(size.h, 30);  // two lines 16 apart
    size = FrameMeasureText(0, u"", ~0u, &rect, 0, FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
    EXPECT_EQ(size.w, 0);
}

TEST_F(FrmText, FrmTextModelsAreOnePerLineInTheStylesColour) {
    FrameSetMarkupFontTag(0, 0, 0, 0xFF112233, u"Body");
    FrameSetMarkupFontTag(3, 0, 0, 0xFF445566, u"Header1");
    EXPECT_EQ(FrameFindMarkupFontTag(u"header1"), 3);
    EXPECT_EQ(FrameFindMarkupFontTag(u"Missing"), -1);
    EXPECT_ASSERT(FrameSetMarkupFontTag(4, 0, 0, 0x00FFFFFF, u"Bad"), "color.a != 0");
    EXPECT_EQ(FrameGetTextStyleHeight(3), 14);
    EXPECT_ASSERT(FrameGetTextStyleHeight(FRAME_TEXT_STYLE_DEFAULT),
                  "style != FRAME_TEXT_STYLE_DEFAULT");

    uint32_t id = Make("T", 0, 0, 0, FrmTopProc);
    const float box = Width(u"hello ");
    FrameSetPosition(id, {0, 0}, {box, 100});
    FrameSetTextStyle(id, 3);
    EXPECT_EQ(g_frmLog.back(), "T.top:53");
    g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [id, box](const FrameMsgHdr*, void*, void*) {
        FrameTextRecord record{u"hello world", ~0u, {0, 0, box, 100}, 0, 0, nullptr, nullptr};
        FrameSetTextRecord(id, &record);
        return 0;
    };
    GrTestClearDrawn(m_device);
    FrameRender(0);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 2u);
    // One call: its draws follow their materials, not the lines' order.
    std::set<std::u16string> lines{drawn[0].text, drawn[1].text};
    EXPECT_EQ(lines, (std::set<std::u16string>{u"hello", u"world"}));
    EXPECT_EQ(drawn[0].color, 0xFF445566u);
    EXPECT_EQ(drawn[1].color, 0xFF445566u);
}

TEST_F(FrmText, FrmASecondDecodeSupersedesTheFirstAndDestroyCancels) {
    uint32_t id = Make("T", 0, 0, 0, FrmTopProc);
    std::vector<std::u16string> heard;
    g_frmHooks[{id, FRAME_MSG_DECODED_TEXT}] = [&](const FrameMsgHdr*, void* msg, void*) {
        auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
        heard.push_back(std::u16string(decoded->text) + u"/" + char16_t(u'0' + decoded->tag));
        return 0;
    };
    FrameDecodeText(id, 1, u"first");
    FrameDecodeText(id, 2, u"other");
    FrameDecodeText(id, 1, u"second");
    EXPECT_TRUE(heard.empty());  // always delivered later
    TextUpdate(0);
    EXPECT_EQ(heard, (std::vector<std::u16string>{u"other/2", u"second/1"}));
    FrameDecodeText(id, 1, u"late");
    FrameDestroy(id);
    TextUpdate(0);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_ASSERT(FrameDecodeText(Make("U"), 0, nullptr), "string");
}

TEST_F(FrmText, FrmControlsDrawTextPicturesAndProgress) {
    uint32_t text = FrameCreate(0, 0, 0, CtlTextProc, const_cast<char16_t*>(u"Hello"));
    FrameSetPosition(text, {0, 0}, {100, 20});
    EXPECT_TRUE(FrameHasClass(text, FrameBaseProc));
    FrameRender(0);
    const HGrModel* models;
    EXPECT_EQ(FrameContentGetModels(text, 6, &models), 0u);  // not decoded yet
    TextUpdate(0);
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(text, 6, &models), 1u);
    EXPECT_EQ(GrTestModelText(models[0]), u"Hello");
    CtlTextSetCodedText(text, u"Bye");
    TextUpdate(0);
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(text, 6, &models), 1u);
    EXPECT_EQ(GrTestModelText(models[0]), u"Bye");

    HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFF00FF00, 0, 0);
    CtlPicture picture{material, 1, 1, 0, 0, 32, 16};
    uint32_t image = FrameCreate(0, 0, 0, CtlImgProc, &picture);
    HandleClose(material);  // the control keeps its own reference
    FrameRender(0);
    EXPECT_EQ(FrameGetSize(image).w, 32);  // its preferred size
    ASSERT_EQ(FrameContentGetModels(image, 5, &models), 1u);

    uint32_t bar = FrameCreate(0, 0, 0, CtlProgressProc, nullptr);
    FrameSetPosition(bar, {0, 0}, {200, 10});
    CtlSendValue75(bar, 25);
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(bar, 4, &models), 1u);
    EXPECT_EQ(GrTestModelVertices(models[0])[5], 50);  // a quarter of 200
    CtlSendValue75(bar, 1000);  // more than the maximum: full
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(bar, 4, &models), 1u);
    EXPECT_EQ(GrTestModelVertices(models[0])[5], 200);
}

}  // namespace
