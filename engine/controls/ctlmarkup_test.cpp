/*
 * Runs the text markup engine without a real font and checks where it puts text and images, which
 * styles it gives them and what it logs. The fixture's Lay hands Markup two callbacks, FakeSnippet
 * for text runs and RecordImage for images, and both write into one Recorder through the param
 * pointer. The tests then compare the recorded pieces and images with positions worked out by
 * hand. LogLines collects the engine's messages, so it has to be constructed before the layout
 * whose messages it should see. The last test calls the two parameter parsers directly.
 */
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/controls/ctltextml.h"
#include "engine/frame/frametest.h"

namespace {

using namespace CtlTextMl;

constexpr float FONT = 10;     // font height of every layout here
constexpr float CHAR_W = 10;   // width of every character of the fake snippet

// Messages logged while it lives, at severity 2, as narrow text.
class LogLines {
public:
    LogLines() : m_reader(LogQueueOpen(0)) {}
    ~LogLines() { LogQueueClose(m_reader); }
    // Drains the queue until LogQueueRead returns null. Lines gather in m_lines, so a second call
    // returns the earlier lines as well as any new ones.
    std::vector<std::string> Read() {
        int severity;
        while (const char16_t* text = LogQueueRead(m_reader, &severity)) {
            std::string s;
            // Characters outside ASCII become '?', which keeps each line the same length when it
            // is narrowed for comparison.
            for (; *text; ++text)
                s += char(*text < 0x80 ? *text : '?');
            if (severity == 2)
                m_lines.push_back(s);
        }
        return m_lines;
    }

private:
    LogQueueNode* m_reader;
    std::vector<std::string> m_lines;
};

struct Piece {
    std::u16string text;
    Style style;
    float x, top;  // the first character's left and its line's top
};
struct Placed {
    HGrMaterial material;
    FramePoint position;
    FrameSize size;
    FramePoint artSize, viewPos, viewSize;
};
// Filled by the two callbacks in the order they are called, so the order of pieces and images is
// the order in which the engine laid them out.
struct Recorder {
    std::vector<Piece> pieces;  // one per line of each run
    std::vector<Placed> images;
};

// Fixed-width characters, broken at any character: enough to check where
// the engine puts runs without a font.
void FakeSnippet(const Style* style, const FrameRectF* rect, FramePoint* offset,
                 FrameRectF* bounds, uint32_t* charCount, const char16_t* text, void* param) {
    auto* rec = static_cast<Recorder*>(param);
    // The offset is the pen measured from the rectangle's top left corner. With y upward,
    // offset->y goes negative as lines are added: in a rectangle with y1 = 200, an offset of -12
    // gives a top of 188.
    float x = rect->x0 + offset->x, top = rect->y1 + offset->y;
    uint32_t taken = 0;
    bool started = false;
    *bounds = {1, 1, 0, 0};
    for (; taken < *charCount; ++taken) {
        // Two things end a line: no room for another character, or a newline just placed. The
        // started flag guarantees that text[taken - 1] exists, and being cleared below it stops
        // the same newline from breaking twice. The newline itself is recorded and takes a
        // character's width.
        if (x + CHAR_W > rect->x1 || (started && text[taken - 1] == u'\n')) {
            // The next line would start at top - 12 and end 10 below that, so its bottom is top -
            // 22. It is tested before the pen moves, so a text that stops here leaves the pen at
            // the end of the last line that fitted.
            if (top - 2 * FONT - 2 < rect->y0)
                break;
            top -= FONT + 2;
            x = rect->x0;
            started = false;
        }
        // Matters for the first line of a call, which has not been through the wrap test above. If
        // even that does not fit, nothing is taken and bounds stay inverted.
        if (top - FONT < rect->y0)
            break;
        // A piece is opened only after its character has passed the fit tests, so no recorded
        // piece is empty.
        if (!started) {
            rec->pieces.push_back({u"", *style, x, top});
            started = true;
        }
        rec->pieces.back().text += text[taken];
        FrameRectF box{x, top - FONT, x + CHAR_W, top};
        // The inverted rectangle set at the start marks bounds as empty. The first box has to
        // replace it, because merging with it would pull the point (0, 0) or (1, 1) into the
        // result.
        if (bounds->x0 > bounds->x1)
            *bounds = box;
        bounds->x0 = std::min(bounds->x0, box.x0);
        bounds->y0 = std::min(bounds->y0, box.y0);
        bounds->x1 = std::max(bounds->x1, box.x1);
        bounds->y1 = std::max(bounds->y1, box.y1);
        x += CHAR_W;
    }
    *charCount = taken;
    // Hands the pen back in the same form it came in, so the caller can pass it on and the next
    // run continues on the same line.
    offset->x = x - rect->x0;
    offset->y = top - rect->y1;
}

void RecordImage(const Style*, HGrMaterial material, FramePoint position, FrameSize size,
                 FramePoint artSize, FramePoint viewPos, FramePoint viewSize, void* param) {
    static_cast<Recorder*>(param)->images.push_back(
        {material, position, size, artSize, viewPos, viewSize});
}

// The style in force before any tag. Members not set here are zero, which is why the tables below
// expect a textColor and effects of 0 for untagged text, and -1 is the anchorId of text outside a
// link.
Style DefaultStyle() {
    Style style{};
    style.anchorId = -1;
    style.anchorColor = 0xff64beeb;
    style.anchorEffects = 256;
    style.anchorHoverColor = 0xff78d2ff;
    style.font = -1;
    return style;
}

class CtlMarkup : public FrmFixture {
protected:
    // Lays out one text and returns what was recorded. The text goes to Markup as a bare pointer,
    // so its end is the terminator. imageCount must not exceed 2, the size of the handle array.
    Recorder Lay(const std::u16string& text, FrameRectF rect = {0, 0, 200, 200},
                 FrameRectF* bounds = nullptr, unsigned imageCount = 0) {
        Recorder rec;
        Style style = DefaultStyle();
        HGrMaterial images[2] = {m_device, m_device};  // any handles: only passed along
        Markup(&style, FONT, &rect, bounds, text.c_str(), images, imageCount, RecordImage,
               FakeSnippet, &rec);
        return rec;
    }
    // Joins the pieces with '|', so a separator appears wherever a new run or a new line began.
    // Characters are narrowed by a plain cast, which suits the ASCII texts used here.
    static std::string Joined(const Recorder& rec) {
        std::string out;
        for (const Piece& p : rec.pieces) {
            if (!out.empty())
                out += "|";
            for (char16_t c : p.text)
                out += char(c);
        }
        return out;
    }
};

TEST_F(CtlMarkup, TagsParametersAndTheirLogLines) {
    // Some rows pin down recovery after an error: <bold> still turns on effect 1 although "old" is
    // refused, and a bad colour leaves 0xffffffff. <quote=3> shows the next three characters as
    // they are, so "<b>" appears as text and x stays without bold.
    struct Case {
        const char16_t* text;
        const char* shown;     // the pieces, '|' between them
        uint32_t lastColor;    // textColor of the last piece
        uint32_t lastEffects;  // effects of the last piece
        const char* log;       // the expected log line's start, or ""
    } cases[] = {
        {u"a<BR>b", "a|b", 0, 0, ""},
        {u"<bold>x", "x", 0, 1,
         "CtlTextMl::ConvertParamSeries() ERROR: Invalid parameter name detected. Context: "
         "\"old>\"."},
        {u"<b><u>text</b>more</u>", "text|more", 0, 0x100, ""},
        {u"</b>x", "x", 0, 0, ""},
        {u"<x>y", "y", 0, 0,
         "CtlTextMl::Markup() ERROR: Invalid tag name detected. Context: \"<x>\"."},
        {u"<c=@ItemRare>r", "r", 0xffffd24f, 0, ""},
        {u"<c=#32F00d>r", "r", 0xff32f00d, 0, ""},
        {u"<c=#32F00>r", "r", 0xffffffff, 0,
         "CtlTextMl::ConvertParamUnsigned() ERROR: A non-hex character was found"},
        {u"<c=@NoSuchColour>r", "r", 0xffffffff, 0,
         "CtlTextMl::ConvertParamSeries() ERROR: Invalid unsigned integer detected."},
        {u"<c=0x80ff0000 =1>r", "r", 0x80ff0000, 0,
         "CtlTextMl::ConvertParamSeries() WARNING: Redundant tag parameter found and ignored. "
         "Full Context: \"=0x80ff0000 =1>\"."},
        {u"<s><quote=3><b>x", "<b>|x", 0, 0x80, ""},
        {u"<quote>a<b>c", "a<b>c", 0, 0, ""},
        {u"<quote=99>ab", "ab", 0, 0, ""},  // a count beyond the text ends with it
        {u"<b", "", 0, 0, ""},              // a tag cut off by the end of the text
        {u"<a text=\"x>y\" color=#000000>l", "l", 0, 0, ""},
        {u"<a text=0123456789012345678901234567890123456789012345678901234567890123456789"
         u"01234567890123456789012345678901234567890123456789012345678901234567890123>z",
         "z", 0, 0, "CtlTextMl::ConvertParamSeries() ERROR: Invalid text param."},
    };
    for (const Case& t : cases) {
        // A new reader for each case keeps one case's messages out of the next case's lines.
        LogLines log;
        Recorder rec = Lay(t.text);
        std::string name(t.text, t.text + std::char_traits<char16_t>::length(t.text));
        EXPECT_EQ(Joined(rec), t.shown) << name;
        // The cut-off tag lays out nothing, so its row has no last piece and its colour and
        // effects go unchecked.
        if (!rec.pieces.empty()) {
            EXPECT_EQ(rec.pieces.back().style.textColor, t.lastColor) << name;
            EXPECT_EQ(rec.pieces.back().style.effects, t.lastEffects) << name;
        }
        std::vector<std::string> lines = log.Read();
        if (*t.log) {
            // An ASSERT leaves the test here, which keeps lines[0] below from being read from an
            // empty vector. It also skips the remaining cases.
            ASSERT_FALSE(lines.empty()) << name;
            // rfind with position 0 can match only at the start, so this is a prefix test and the
            // table may leave out the end of a message.
            EXPECT_EQ(lines[0].rfind(t.log, 0), 0u) << name << ": " << lines[0];
        } else {
            // The streamed part is evaluated only when the check fails, and in that case lines[0]
            // exists.
            EXPECT_TRUE(lines.empty()) << name << ": " << lines[0];
        }
    }
}

TEST_F(CtlMarkup, LinksTakeTheirIdColoursAndText) {
    Recorder rec = Lay(u"<a=7 color=#ff0000 text=go>x</a><a=8 color=#f0f0f0 hoverColor=#010203>y"
                       u"</a>z");
    ASSERT_EQ(rec.pieces.size(), 3u);
    const Style& a = rec.pieces[0].style;
    EXPECT_EQ(a.anchorId, 7);
    EXPECT_EQ(a.inAnchor, 1u);
    EXPECT_EQ(a.anchorColor, 0xffff0000u);
    // Without a hoverColor, the hover colour is the link colour with 0x1e added to each channel
    // and capped at 0xff: ff0000 becomes ff1e1e. Six-digit colours also get an alpha of ff.
    EXPECT_EQ(a.anchorHoverColor, 0xffff1e1eu);
    EXPECT_EQ(std::u16string(a.anchorText), u"go");
    const Style& b = rec.pieces[1].style;
    EXPECT_EQ(b.anchorId, 8);
    EXPECT_EQ(b.anchorHoverColor, 0xff010203u);  // the explicit hover colour wins
    // The second link gives no text, so it must not keep "go" from the first.
    EXPECT_EQ(std::u16string(b.anchorText), u"");
    EXPECT_EQ(rec.pieces[2].style.anchorId, -1);
    EXPECT_EQ(rec.pieces[2].style.inAnchor, 0u);
    // A channel of 240 is raised to 255.
    Recorder light = Lay(u"<a color=#f01e00>q");
    EXPECT_EQ(light.pieces[0].style.anchorHoverColor, 0xffff3c1eu);
    EXPECT_EQ(light.pieces[0].style.anchorId, -1);
}

TEST_F(CtlMarkup, BreaksLeaveTheirGaps) {
    // Top of each piece after a break: one, one and a half, two line heights.
    Recorder br = Lay(u"a<br>b");
    Recorder brx = Lay(u"a<brx>b");
    Recorder p = Lay(u"a<p>b");
    ASSERT_EQ(br.pieces.size(), 2u);
    ASSERT_EQ(brx.pieces.size(), 2u);
    ASSERT_EQ(p.pieces.size(), 2u);
    float gapBr = br.pieces[0].top - br.pieces[1].top;
    // A break tag moves down by the font height alone, from 200 to 190. The 2 extra units in
    // FakeSnippet apply only to lines it wraps itself.
    EXPECT_FLOAT_EQ(gapBr, FONT);
    EXPECT_FLOAT_EQ(brx.pieces[0].top - brx.pieces[1].top, FrameRoundToPixel(1.5f * FONT));
    EXPECT_FLOAT_EQ(p.pieces[0].top - p.pieces[1].top, 2 * gapBr);
    EXPECT_FLOAT_EQ(br.pieces[0].top, 200);  // the first line sits at the top
    EXPECT_FLOAT_EQ(br.pieces[1].x, 0);
}

TEST_F(CtlMarkup, IndentsAndListItems) {
    // Clears the shared image so that the bullet's width counts as 0 in the position checked
    // below, whatever was set earlier.
    CtlTextMlSetSharedImage(nullptr, {}, {}, {}, {});
    Recorder rec = Lay(u"a<indent>b</indent><li>c</li>d");
    ASSERT_EQ(rec.pieces.size(), 4u);
    EXPECT_FLOAT_EQ(rec.pieces[0].x, 0);
    // The character a ends at 10 and one indent unit is 3 * FONT = 30, so b starts at 40.
    EXPECT_FLOAT_EQ(rec.pieces[1].x, CHAR_W + 3 * FONT);  // the pen stays on the line
    EXPECT_EQ(rec.pieces[2].style.indent, 1u);
    EXPECT_FLOAT_EQ(rec.pieces[2].x, 3 * FONT);
    EXPECT_LT(rec.pieces[2].top, rec.pieces[1].top);  // a list item starts a line
    ASSERT_EQ(rec.images.size(), 1u);                 // its bullet
    // Bullet left = left edge - bullet width - half the font height + one unit.
    EXPECT_FLOAT_EQ(rec.images[0].position.x, 0 - 0 - FONT / 2 + 3 * FONT);
    // The pen after c is at 40, and closing the item takes one unit of 30 back, so d starts at 10.
    EXPECT_FLOAT_EQ(rec.pieces[3].x, CHAR_W + 3 * FONT - 3 * FONT);
}

TEST_F(CtlMarkup, ImagesAndTheirErrors) {
    struct Case {
        const char16_t* text;
        unsigned imageCount;
        // Tells errors that drop the image (0) from those that only lose a setting (1): a missing
        // or malformed size prevents placement, while an unknown alignment name or a stray digit
        // separator is logged and the image is still placed.
        size_t placed;
        const char* log;
    } cases[] = {
        {u"<img=1 size=(16,16)>", 2, 1, ""},
        {u"<img=2 size=(16,16)>", 2, 0,
         "CtlTextMl::MarkupTagImage() ERROR: The image index of an image tag is 2, but only 2 "
         "image filenames have been specified (max image index = 1). Context: \"<img=2 "
         "size=(16,16)>\"."},
        {u"<img=0 size=(16,16)>", 0, 0, "CtlTextMl::MarkupTagImage() ERROR: The image index of "
                                        "an image tag is 0, but only 0 image filenames have "
                                        "been specified (max image index = 0)."},
        {u"<img fileId=0 size=(16,16)>", 2, 0,
         "CtlTextMl::MarkupTagImage() ERROR: The image file specified using file ID 0 does not "
         "exist in this client's archive."},
        {u"<img size=(16,16)>", 2, 0,
         "CtlTextMl::MarkupTagImage() ERROR: Either the image index or file ID"},
        {u"<img=0>", 2, 0, "CtlTextMl::MarkupTagImage() ERROR: The placement size of an image "
                           "tag must be specified."},
        {u"<img=0 size=(32,0)>", 2, 0,
         "CtlTextMl::MarkupTagImage() ERROR: All size parameters must have dimensions greater "
         "than zero."},
        {u"<img=0 size=(8,8) viewSize=(4,4)>", 2, 1,
         "CtlTextMl::MarkupTagImage() WARNING: It does not make sense to specify a view size"},
        {u"<img=0 size=(8 8)>", 2, 0,
         "CtlTextMl::ConvertParamCoordinateFloat() ERROR: A dimension delimeter was expected"},
        {u"<img=0 size=16,16)>", 2, 0,
         "CtlTextMl::ConvertParamCoordinateFloat() ERROR: Coordinates must begin with a left "
         "parenthesis."},
        {u"<img=0 size=(16)>", 2, 0,
         "CtlTextMl::ConvertParamCoordinateFloat() ERROR: 2 dimensions were expected, but only "
         "1 dimension(s) could be parsed out."},
        {u"<img=0 size=(16,16,16)>", 2, 0,
         "CtlTextMl::ConvertParamCoordinateFloat() ERROR: 2 dimensions were expected, but the "
         "coordinate's end was not found after 2 dimensions were parsed out."},
        {u"<img=0 size=(16,16) halign=middle>", 2, 1,
         "CtlTextMl::ConvertParamSeries() ERROR: Unknown alignment name detected."},
        {u"<img=0 size=(16,16) consumeV=1,000>", 2, 1,
         "CtlTextMl::ConvertParamUnsigned() WARNING: An unexpected digit separator was found"},
    };
    for (const Case& t : cases) {
        LogLines log;
        Recorder rec = Lay(t.text, {0, 0, 200, 200}, nullptr, t.imageCount);
        std::string name(t.text, t.text + std::char_traits<char16_t>::length(t.text));
        EXPECT_EQ(rec.images.size(), t.placed) << name;
        std::vector<std::string> lines = log.Read();
        if (*t.log) {
            ASSERT_FALSE(lines.empty()) << name;
            EXPECT_EQ(lines[0].rfind(t.log, 0), 0u) << name << ": " << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << name;
        }
    }
    // consumeV=1,000 takes 1: the text below starts under the image.
    Recorder consumed = Lay(u"<img=0 size=(16,16) consumeV=1,000>t", {0, 0, 200, 200}, nullptr, 1);
    ASSERT_EQ(consumed.pieces.size(), 1u);
    // The image is 16 high, so the text's top is 184. It also keeps the 16 units the image took at
    // the left.
    EXPECT_FLOAT_EQ(consumed.pieces[0].top, 200 - 16);
    EXPECT_FLOAT_EQ(consumed.pieces[0].x, 16);
}

TEST_F(CtlMarkup, SideImagesNarrowTheTextUntilItPassesBelow) {
    // A left image 30 wide and 24 high: text flows at its right, then returns
    // to the full width once it passes below.
    Recorder rec = Lay(u"<img=0 size=(30,24)>" + std::u16string(30, u'a'), {0, 0, 100, 200},
                       nullptr, 1);
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_FLOAT_EQ(rec.images[0].position.x, 0);
    // The position is the image's lower left corner: its top touches 200, so y is 176.
    EXPECT_FLOAT_EQ(rec.images[0].position.y, 200 - 24);
    ASSERT_GE(rec.pieces.size(), 2u);
    EXPECT_FLOAT_EQ(rec.pieces[0].x, 30);
    EXPECT_EQ(rec.pieces[0].text.size(), 7u);  // 70 units beside the image
    EXPECT_FLOAT_EQ(rec.pieces.back().x, 0);
    EXPECT_LE(rec.pieces.back().top, 200 - 24);
    size_t total = 0;
    for (const Piece& p : rec.pieces)
        total += p.text.size();
    // The text is laid out in more than one call, beside the image and then below it. The total
    // shows that no character is lost or repeated where one call stops and the next resumes.
    EXPECT_EQ(total, 30u);

    // Right and centred images.
    Recorder right = Lay(u"<img=0 size=(30,24) halign=right>ab", {0, 0, 100, 200}, nullptr, 1);
    EXPECT_FLOAT_EQ(right.images[0].position.x, 70);
    EXPECT_FLOAT_EQ(right.pieces[0].x, 0);
    Recorder centre = Lay(u"<img=0 size=(30,24) halign=CENTER>ab", {0, 0, 100, 200}, nullptr, 1);
    // Centred in the width: (100 - 30) / 2 = 35. The upper-case alignment name is accepted.
    EXPECT_FLOAT_EQ(centre.images[0].position.x, 35);
    EXPECT_FLOAT_EQ(centre.pieces[0].top, 200 - 24);  // below the whole band
}

TEST_F(CtlMarkup, ALongTextStopsAtTheRectangle) {
    FrameRectF bounds;
    // Three lines of 10 characters fit (heights 10 + 2 per line in 34).
    Recorder rec = Lay(std::u16string(100, u'x'), {0, 0, 100, 34}, &bounds);
    size_t total = 0;
    for (const Piece& p : rec.pieces)
        total += p.text.size();
    // Lines start at 34, 22 and 10 and the third ends exactly at 0, which still fits. A fourth
    // would end at -12, so 30 of the 100 characters are placed.
    EXPECT_EQ(total, 30u);
    EXPECT_FLOAT_EQ(bounds.x0, 0);
    EXPECT_FLOAT_EQ(bounds.x1, 100);
    EXPECT_FLOAT_EQ(bounds.y1, 34);
    EXPECT_FLOAT_EQ(bounds.y0, 34 - 2 * (FONT + 2) - FONT);
    // Nothing laid out: zero bounds.
    Lay(u"<b></b>", {0, 0, 100, 34}, &bounds);
    EXPECT_FLOAT_EQ(bounds.x0, 0);
    // The same variable still holds 100 from the layout above, so this fails unless Markup writes
    // the bounds even when there is nothing to show.
    EXPECT_FLOAT_EQ(bounds.x1, 0);
    // Deep nesting is bounded and logged, and the text still shows.
    LogLines log;
    std::u16string deep;
    // The tags are left unclosed so that all 100 are open at once when z is reached.
    for (int i = 0; i < 100; ++i)
        deep += u"<b>";
    Recorder nested = Lay(deep + u"z");
    EXPECT_EQ(Joined(nested), "z");
    EXPECT_FALSE(log.Read().empty());
}

TEST_F(CtlMarkup, UnsignedAndCoordinateForms) {
    struct Case {
        const char16_t* text;
        uint32_t value;  // -1: refused
        // Characters consumed, with 0 standing for a null return. The value alone cannot show a
        // refusal: 99999999999 is held at 0xFFFFFFFF with all 11 digits used, and 0xFFFFFFFF1
        // stops after eight hex digits, at 10.
        size_t used;
    } cases[] = {
        {u"42>", 42, 2},        {u"0x1F>", 0x1F, 4},         {u"0xFFFFFFFF1", 0xFFFFFFFF, 10},
        {u"#00ff00", 0xff00ff00, 7}, {u"@Quest>", 0xff00ff00, 6}, {u"@quest>", 0xff00ff00, 6},
        {u"@ItemUniquePvp", 0xffed1c24, 14}, {u"x", 0xFFFFFFFF, 0}, {u"0x", 0xFFFFFFFF, 0},
        {u"99999999999", 0xFFFFFFFF, 11},
    };
    for (const Case& t : cases) {
        // Left unset on purpose of the check below: the parser has to write a value even when it
        // returns null.
        uint32_t value;
        const char16_t* end = ConvertParamUnsigned(t.text, &value, false);
        std::string name(t.text, t.text + std::char_traits<char16_t>::length(t.text));
        EXPECT_EQ(value, t.value) << name;
        if (t.used)
            EXPECT_EQ(end, t.text + t.used) << name;
        else
            EXPECT_EQ(end, nullptr) << name;
    }
    float xy[2];
    const char16_t* text = u"( 200 ,\t0x10 )>";
    // Spaces and tabs around the numbers are skipped and each number may be decimal or hex. The
    // closing parenthesis is at index 13, so the returned pointer is at the '>' after it.
    EXPECT_EQ(ConvertParamCoordinateFloat(text, 2, xy), text + 14);
    EXPECT_FLOAT_EQ(xy[0], 200);
    EXPECT_FLOAT_EQ(xy[1], 16);
}

}  // namespace
