// The markup language's parser and layout engine.
//
// Every read of the markup stops at its terminator: a tag, a parameter
// list or a literal count that runs off the end simply ends there.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/tokentable.h"
#include "engine/controls/ctltextml.h"
#include "engine/gr/gr.h"

using namespace CtlTextMl;

namespace {

// Tag ids; opening tags carry TAG_OPEN, closing tags TAG_CLOSE.
enum : unsigned {
    // The first five act once, where they stand. From TAG_A on, a tag styles the text until it is
    // closed and is kept on the layout's stack in between.
    TAG_BR = 0,
    TAG_BRX = 1,
    TAG_IMG = 2,
    TAG_P = 3,
    TAG_QUOTE = 4,
    TAG_A = 5,
    TAG_B = 6,
    TAG_C = 7,
    TAG_FONT = 8,
    TAG_INDENT = 9,
    TAG_LI = 10,
    TAG_U = 11,
    TAG_S = 12,
};
constexpr unsigned TAG_OPEN = 0x40000000;
// Contains the TAG_OPEN bit too, so "id & TAG_OPEN" is true for opening and closing tags alike. A
// closing tag must be recognised by comparing both bits: "<b" is 0x40000006 and "</b" is
// 0xC0000006.
constexpr unsigned TAG_CLOSE = 0xC0000000;
constexpr unsigned TAG_ID_MASK = 0x3FFFFFFF;

// Longer names sharing a start come first: a prefix lookup takes the
// first match of a probe chain.
constexpr TokenTablePair TAG_TOKENS[] = {
    {u"<brx", TAG_BRX},
    {u"<br", TAG_BR},
    {u"<img", TAG_IMG},
    {u"<p", TAG_P},
    {u"<quote", TAG_QUOTE},
    {u"<a", TAG_OPEN + TAG_A},
    {u"</a", TAG_CLOSE + TAG_A},
    {u"<b", TAG_OPEN + TAG_B},
    {u"</b", TAG_CLOSE + TAG_B},
    {u"<c", TAG_OPEN + TAG_C},
    {u"</c", TAG_CLOSE + TAG_C},
    {u"<font", TAG_OPEN + TAG_FONT},
    {u"</font", TAG_CLOSE + TAG_FONT},
    {u"<indent", TAG_OPEN + TAG_INDENT},
    {u"</indent", TAG_CLOSE + TAG_INDENT},
    {u"<li", TAG_OPEN + TAG_LI},
    {u"</li", TAG_CLOSE + TAG_LI},
    {u"<u", TAG_OPEN + TAG_U},
    {u"</u", TAG_CLOSE + TAG_U},
    {u"<s", TAG_OPEN + TAG_S},
    {u"</s", TAG_CLOSE + TAG_S},
};

// The names include their '=', so a match leaves the cursor on the value. The bare "=" serves tags
// that take a value directly, such as "<c=#32F00d>", where the list starts right after the tag
// name.
constexpr TokenTablePair PARAM_TOKENS[] = {
    {u"halign=", PARAM_HALIGN},         {u"artSize=", PARAM_ART_SIZE},
    {u"consumeV=", PARAM_CONSUME_V},    {u"fileId=", PARAM_FILE_ID},
    {u"color=", PARAM_COLOR},           {u"size=", PARAM_SIZE},
    {u"hoverColor=", PARAM_HOVER_COLOR}, {u"textFlow=", PARAM_TEXT_FLOW},
    {u"viewPos=", PARAM_VIEW_POS},      {u"viewSize=", PARAM_VIEW_SIZE},
    {u"=", PARAM_VALUE},                {u"text=", PARAM_TEXT},
};

enum ParamType { TYPE_ALIGN, TYPE_COORD, TYPE_UNSIGNED, TYPE_COLOR, TYPE_TEXT };
// Indexed by the PARAM_ value, so this table must keep the order of those constants. The kind
// picks the converter in ConvertParamSeries, and a wrong one would send the value to the last
// field of a selection chain there.
constexpr ParamType PARAM_TYPES[TAG_PARAMS] = {
    TYPE_ALIGN,    TYPE_COORD, TYPE_UNSIGNED, TYPE_UNSIGNED, TYPE_COLOR,    TYPE_COORD,
    TYPE_COLOR,    TYPE_UNSIGNED, TYPE_COORD, TYPE_COORD,    TYPE_UNSIGNED, TYPE_TEXT,
};

constexpr TokenTablePair ALIGN_TOKENS[] = {
    {u"left", HALIGN_LEFT},
    {u"center", HALIGN_CENTER},
    {u"right", HALIGN_RIGHT},
};

// Reached through '@', as in "<c=@Warning>". The values have the same layout as '#' colours, with
// 0xff in the top byte.
constexpr TokenTablePair COLOR_TOKENS[] = {
    {u"CinName", 0xffffd373},      {u"ItemBonus", 0xffa0f5f8},  {u"ItemCommon", 0xffffffff},
    {u"ItemAssign", 0xff6cc16d},   {u"ItemEnhance", 0xffa0f5f8}, {u"ItemCustom", 0xffa0a0a0},
    {u"ItemUncommon", 0xffb38aec}, {u"ItemRestrict", 0xfff67d4d}, {u"ItemRare", 0xffffd24f},
    {u"ItemSell", 0xffffff00},     {u"ItemUnique", 0xff00ff00}, {u"Label", 0xffffeab8},
    {u"ItemUniquePvp", 0xffed1c24}, {u"Quest", 0xff00ff00},     {u"ItemDull", 0xffa0a0a0},
    {u"SkillDull", 0xffa0a0a0},    {u"ItemBasic", 0xffffffff},  {u"Warning", 0xffed0002},
};

template <size_t N>
CTokenTable BuildTable(const TokenTablePair (&pairs)[N]) {
    CTokenTable table;
    TokenTableBuild(&table, unsigned(N), pairs);
    return table;
}

const CTokenTable& Tags() {
    // Built on the first call and kept, so later tags cost just a lookup. The other three tables
    // work the same way.
    static const CTokenTable s_table = BuildTable(TAG_TOKENS);
    return s_table;
}
const CTokenTable& Params() {
    static const CTokenTable s_table = BuildTable(PARAM_TOKENS);
    return s_table;
}
const CTokenTable& Aligns() {
    static const CTokenTable s_table = BuildTable(ALIGN_TOKENS);
    return s_table;
}
const CTokenTable& Colors() {
    static const CTokenTable s_table = BuildTable(COLOR_TOKENS);
    return s_table;
}

// The longest context a log line quotes.
constexpr size_t CONTEXT_CHARS = 256;
// The deepest tag nesting kept; deeper opening tags are logged and ignored.
constexpr unsigned TAG_STACK_MAX = 64;
// The longest colour or font name, and alignment name, read.
constexpr size_t NAME_CHARS = 80;

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= 9 && c <= 13);
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
// Gives -1 for the terminator as well, which is what stops the digit loops at the end of the text.
int HexValue(char16_t c) {
    if (IsDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The text from at up to and including the next '>' (bounded).
std::u16string Context(const char16_t* at) {
    std::u16string out;
    for (; *at && out.size() < CONTEXT_CHARS; ++at) {
        out += *at;
        if (*at == u'>')
            break;
    }
    return out;
}

// Used to get past a bad parameter. It stops at '>' so that an error inside a tag cannot swallow
// the tag's end, and it does not move when it already stands on a space.
const char16_t* SkipToSpaceOrEnd(const char16_t* text) {
    while (*text && *text != u'>' && !IsSpace(*text))
        ++text;
    return text;
}

// A word up to white space or '>' into out; false when it is longer.
bool ReadName(const char16_t** cursor, char16_t* out, size_t outChars) {
    const char16_t* text = *cursor;
    size_t n = 0;
    for (; *text && *text != u'>' && !IsSpace(*text); ++text) {
        // Keeps one place for the terminator. On this failure the caller's cursor is left where it
        // was.
        if (n + 1 >= outChars)
            return false;
        out[n++] = *text;
    }
    out[n] = 0;
    *cursor = text;
    // An empty word counts as a failure too.
    return n != 0;
}

// Quoted text may hold spaces and '>' and ends at the next quote. Unquoted text runs to '>' with
// its spaces, so any parameter after it becomes part of the text. Returns the position behind the
// text, or null when a quote is not closed or the text exceeds TEXT_CHARS - 1 characters.
const char16_t* ParseText(const char16_t* text, char16_t* out) {
    size_t n = 0;
    if (*text == u'"') {
        for (++text; *text != u'"'; ++text) {
            if (!*text || n + 1 >= TEXT_CHARS)
                return nullptr;
            out[n++] = *text;
        }
        out[n] = 0;
        return text + 1;
    }
    for (; *text && *text != u'>'; ++text) {
        if (n + 1 >= TEXT_CHARS)
            return nullptr;
        out[n++] = *text;
    }
    out[n] = 0;
    return text;
}

// The shared bullet image.
struct SharedImage {
    // Owned here; stays null until CtlTextMlSetSharedImage loads an image.
    HGrMaterial material = nullptr;
    FramePoint artSize{}, viewPos{}, viewSize{}, offset{};
};
// One image for the whole program: replacing it changes the bullets of every layout run
// afterwards.
SharedImage& SharedBullet() {
    static SharedImage s_bullet;
    return s_bullet;
}

// The full parameters are kept because closing a tag does not undo its effect; the style is worked
// out again from the entries that remain.
struct StackEntry {
    uint32_t tagId;
    ParamSeries params;
};

// A side image: the edge it narrowed and what that edge was before.
struct SideImage {
    // 0 keeps the narrowed edge after the image has ended; any other value gives the old edge
    // back.
    uint32_t textFlow;
    FrameRectF rect;
    bool left;
    float savedEdge;
};

// Lays out one markup text in a single pass. Run cuts the text into tags and plain runs: Tag
// changes the stack, the lines or the images, and Snippet hands a run to the callback, which does
// the text layout and reports how much it took. The y axis grows upwards, so m_top falls as lines
// are used up.
class CLayout {
public:
    CLayout(const Style* defaultStyle, float fontHeight, const FrameRectF* rect,
            const HGrMaterial* images, unsigned imageCount, ImageCallback imageCallback,
            SnippetCallback snippetCallback, void* param)
        : m_default(*defaultStyle), m_style(*defaultStyle), m_fontHeight(fontHeight),
          m_rect(*rect), m_images(images), m_imageCount(imageCount),
          m_imageCallback(imageCallback), m_snippetCallback(snippetCallback), m_param(param) {
        m_left = m_rect.x0;
        m_right = m_rect.x1;
        m_top = m_rect.y1;
        m_bottom = m_rect.y0;
        // Taken from the base font, so indentation stays the same when a font tag changes the line
        // height.
        m_unit = 3 * fontHeight;
        m_lineHeight = LineHeight(m_style);
    }

    void Run(const char16_t* text, FrameRectF* outBounds);

private:
    float LineHeight(const Style& style) const {
        return style.font == -1 ? m_fontHeight : FrameGetTextStyleHeight(style.font);
    }
    void RebuildStyle();
    void Apply(const StackEntry& entry, Style* style) const;
    void LineBreak(float heights, float advances);
    void NewLineBelowPen() {
        m_top += m_pen.y - m_lineHeight - 2;
        m_pen = {0, 0};
    }
    const char16_t* Tag(const char16_t* text);
    void TagImage(const ParamSeries& params, const char16_t* context);
    void Bullet(const ParamSeries& params);
    const char16_t* Snippet(const char16_t* text, size_t count);
    void EndSideImages();
    void GrowBounds(const FrameRectF& box) {
        // An inverted box means nothing was drawn. Snippet starts with such a box, so a callback
        // that leaves it untouched adds nothing.
        if (box.x0 > box.x1 || box.y0 > box.y1)
            return;
        // The first box is copied as it is; merging it with the initial zero rectangle would
        // stretch the bounds to the origin.
        if (!m_haveBounds) {
            m_bounds = box;
            m_haveBounds = true;
            return;
        }
        m_bounds.x0 = std::min(m_bounds.x0, box.x0);
        m_bounds.y0 = std::min(m_bounds.y0, box.y0);
        m_bounds.x1 = std::max(m_bounds.x1, box.x1);
        m_bounds.y1 = std::max(m_bounds.y1, box.y1);
    }

    const Style m_default;
    Style m_style;
    float m_fontHeight;
    FrameRectF m_rect;
    const HGrMaterial* m_images;
    unsigned m_imageCount;
    ImageCallback m_imageCallback;
    SnippetCallback m_snippetCallback;
    void* m_param;

    // m_left and m_right close in beside side images and m_left also moves with the indentation.
    // m_bottom is the layout's bottom, or the bottom edge of the side image that ends first.
    float m_left, m_right, m_top, m_bottom;  // the remaining area
    float m_unit;                            // one indentation level
    float m_lineHeight;
    FramePoint m_pen{0, 0};  // from the area's top-left; y <= 0
    std::vector<StackEntry> m_stack;
    std::vector<SideImage> m_sides;
    // Set when the stack changes and cleared by RebuildStyle, which Run calls before the next
    // piece of text or tag.
    bool m_styleDirty = false;
    bool m_full = false;
    // Stays set from the first text taken onwards; an image tag then starts below the current
    // line.
    bool m_anyText = false;
    // SIZE_MAX stands for the rest of the text and is not counted down.
    size_t m_literal = 0;  // characters still literal after "<quote>"
    bool m_haveBounds = false;
    FrameRectF m_bounds{};
};

// Applied from the outermost entry to the innermost, so an inner colour or font replaces an outer
// one, while effects are merged and indentation adds up.
void CLayout::Apply(const StackEntry& entry, Style* style) const {
    const ParamSeries& p = entry.params;
    bool has[TAG_PARAMS];
    // ConvertParamSeries clears just the mask, so a field whose bit is missing holds no usable
    // value and needs a default here.
    for (unsigned i = 0; i < TAG_PARAMS; ++i)
        has[i] = p.specifiedParams & (1u << i);
    switch (entry.tagId & TAG_ID_MASK) {
    case TAG_A:
        style->anchorId = has[PARAM_VALUE] ? int32_t(p.value) : -1;
        style->inAnchor = 1;
        // Without a hover colour of its own, the anchor gets its colour brightened by 30 per
        // channel, with the top byte kept: 0xff6cc16d becomes 0xff8adf8b. Channels above 225 stop
        // at 255 so that they cannot carry into the next one.
        if (has[PARAM_COLOR]) {
            style->anchorColor = p.color;
            uint32_t hover = p.color & 0xFF000000u;
            for (unsigned shift = 0; shift < 24; shift += 8) {
                uint32_t channel = (p.color >> shift) & 0xFF;
                hover |= (channel > 225 ? 255 : channel + 30) << shift;
            }
            style->anchorHoverColor = hover;
        }
        // Comes after the derived colour so that a hover colour given in the tag wins.
        if (has[PARAM_HOVER_COLOR])
            style->anchorHoverColor = p.hoverColor;
        StrCopy(style->anchorText, has[PARAM_TEXT] ? p.text : u"", TEXT_CHARS);
        break;
    case TAG_B:
        style->effects |= 1;
        break;
    case TAG_C:
        style->textColor = has[PARAM_VALUE] ? p.value : 0xFFFFFFFFu;
        break;
    case TAG_FONT:
        style->font = has[PARAM_VALUE] ? int32_t(p.value) : -1;
        break;
    case TAG_U:
        style->effects |= 0x100;
        break;
    case TAG_S:
        style->effects |= 0x80;
        break;
    case TAG_INDENT:
    case TAG_LI:
        ++style->indent;
        break;
    }
}

// Starts from the default style and replays the stack, so a tag closed in the middle of others
// drops out without disturbing them.
void CLayout::RebuildStyle() {
    Style style = m_default;
    for (const StackEntry& entry : m_stack)
        Apply(entry, &style);
    float oldHeight = m_lineHeight;
    uint32_t oldIndent = m_style.indent;
    m_style = style;
    m_lineHeight = LineHeight(m_style);
    // Lines in the area share one height, so a change starts a new area below the current line:
    // with top 100, old height 12 and the pen at -14, the top becomes 100 - 26 = 74. The old
    // height must be used, as it describes the line being left.
    if (m_lineHeight != oldHeight) {
        m_top -= oldHeight - m_pen.y;
        m_pen = {0, 0};
    }
    // Moves the edge by the difference in levels, which keeps the shift a left side image has
    // added. Both counts become float first, because going from 2 levels to 1 would wrap around in
    // unsigned arithmetic.
    m_left += (float(m_style.indent) - float(oldIndent)) * m_unit;
    m_styleDirty = false;
}

// Heights says how many lines the top drops below the pen, advances how far the reported bounds
// grow. Breaks before anything is drawn leave the bounds alone, since there is no box to extend
// yet.
void CLayout::LineBreak(float heights, float advances) {
    m_top += m_pen.y - FrameRoundToPixel(heights * m_lineHeight);
    m_pen = {0, 0};
    if (m_haveBounds)
        m_bounds.y0 -= FrameRoundToPixel(advances * (m_lineHeight + 2));
}

// Runs before the style is rebuilt, so m_left still lacks the item's own indentation and m_unit is
// added for it. With left 0, font height 12 and a bullet 8 wide, the bullet starts at 0 - 8 - 6 +
// 36 = 22 and ends 6 before the text at 36.
void CLayout::Bullet(const ParamSeries& params) {
    const SharedImage& bullet = SharedBullet();
    FrameSize size{bullet.viewSize.x, bullet.viewSize.y};
    // Changes the size on screen; the part of the artwork shown still comes from the shared image.
    if (params.specifiedParams & (1u << PARAM_SIZE))
        size = {params.size[0], params.size[1]};
    FramePoint position{m_left - size.w - m_fontHeight / 2 + m_unit + bullet.offset.x,
                        m_top - size.h + bullet.offset.y};
    m_imageCallback(&m_style, bullet.material, position, size, bullet.artSize, bullet.viewPos,
                    bullet.viewSize, m_param);
}

// Checks the parameters, hands the image to the callback and then takes its space from the text
// area. A rejected image is logged and leaves the area and pen as they were on entry. The first
// two checks are mere warnings, and layout goes on after them.
void CLayout::TagImage(const ParamSeries& p, const char16_t* context) {
    auto has = [&](unsigned index) { return (p.specifiedParams & (1u << index)) != 0; };
    std::u16string where = Context(context);
    if (has(PARAM_VIEW_SIZE) && !has(PARAM_ART_SIZE))
        CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() WARNING: It does not make sense to "
                             u"specify a view size without also specifying the artwork size. "
                             u"Context: \"%s\".",
                             where.c_str());
    if (has(PARAM_VALUE) && has(PARAM_FILE_ID))
        CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() WARNING: It does not make sense to "
                             u"specify both an image index and a file ID. Only one will be "
                             u"used. Context: \"%s\".",
                             where.c_str());

    HGrMaterial material = nullptr;
    bool ownMaterial = false;
    // Tested before the file id, so the index wins when both are given. Its material belongs to
    // the caller's array and is not closed here.
    if (has(PARAM_VALUE)) {
        if (p.value >= m_imageCount) {
            CtlTextMlReportError(
                u"CtlTextMl::MarkupTagImage() ERROR: The image index of an image tag is %u, but "
                u"only %u image filenames have been specified (max image index = %u). Context: "
                u"\"%s\".",
                p.value, m_imageCount, m_imageCount ? m_imageCount - 1 : 0, where.c_str());
            return;
        }
        material = m_images[p.value];
    } else if (has(PARAM_FILE_ID)) {
        // The id must lie between 1 and FILE_ID_PATH_MAX before a path is made from it, and the
        // archive is checked before the file is looked up.
        if (!p.fileId || p.fileId > FILE_ID_PATH_MAX || !ArchiveGetExeArchive(nullptr) ||
            !FileExists(nullptr, p.fileId, 0)) {
            CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() ERROR: The image file specified "
                                 u"using file ID %u does not exist in this client's archive. "
                                 u"Context: \"%s\".",
                                 p.fileId, where.c_str());
            return;
        }
        char16_t path[4];
        FileMakeArchivePathId(p.fileId, path);
        material = CtlTextMlMaterialFromFile(path);
        ownMaterial = true;
    } else {
        CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() ERROR: Either the image index or "
                             u"file ID of an image tag must be specified. Examples: \"img=3\" "
                             u"or \"img fileId=1337\". Context: \"%s\".",
                             where.c_str());
        return;
    }
    // From here the material taken for a file id goes back on every path.
    struct Release {
        HGrMaterial material;
        bool own;
        // Runs at each return below, so the rejected cases release the material too. In the normal
        // case the callback has already been called by then.
        ~Release() {
            if (own)
                HandleCloseSafe(material);
        }
    } release{material, ownMaterial};

    if (!has(PARAM_SIZE)) {
        CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() ERROR: The placement size of an "
                             u"image tag must be specified. Example: \"size=(32,32)\" Context: "
                             u"\"%s\".",
                             where.c_str());
        return;
    }
    uint32_t halign = has(PARAM_HALIGN) ? p.halign : HALIGN_LEFT;
    FrameSize size{p.size[0], p.size[1]};
    // Without an artwork or view size, the placement size stands in for it, which maps the image
    // one to one.
    FramePoint artSize = has(PARAM_ART_SIZE) ? FramePoint{p.artSize[0], p.artSize[1]}
                                             : FramePoint{size.w, size.h};
    FramePoint viewSize = has(PARAM_VIEW_SIZE) ? FramePoint{p.viewSize[0], p.viewSize[1]}
                                               : FramePoint{size.w, size.h};
    FramePoint viewPos = has(PARAM_VIEW_POS) ? FramePoint{p.viewPos[0], p.viewPos[1]}
                                             : FramePoint{0, 0};
    uint32_t consumeV = has(PARAM_CONSUME_V) ? p.consumeV : 0;
    uint32_t textFlow = has(PARAM_TEXT_FLOW) ? p.textFlow : 1;
    // The numbers were read as unsigned, so zero is what fails here.
    if (!(size.w > 0 && size.h > 0 && artSize.x > 0 && artSize.y > 0 && viewSize.x > 0 &&
          viewSize.y > 0)) {
        CtlTextMlReportError(u"CtlTextMl::MarkupTagImage() ERROR: All size parameters must "
                             u"have dimensions greater than zero. Context: \"%s\".",
                             where.c_str());
        return;
    }

    // An image starts on a line of its own. When Tag has already moved below earlier text, the pen
    // is back at 0, 0 and no second line is dropped.
    if (m_pen.x != 0 || m_pen.y != 0)
        NewLineBelowPen();
    float top = m_top;
    float x = m_left;
    if (halign == HALIGN_RIGHT)
        x = m_right - size.w;
    else if (halign == HALIGN_CENTER)
        x = (m_left + m_right - size.w) / 2;
    // The position is the image's bottom-left corner, hence top - size.h.
    m_imageCallback(&m_style, material, {x, top - size.h}, size, artSize, viewPos, viewSize,
                    m_param);

    // A centred image leaves no room at its sides: the text goes on below it and no side entry is
    // needed.
    if (halign == HALIGN_CENTER) {
        m_top -= size.h;
        return;
    }
    SideImage side{textFlow, {x, top - size.h, x + size.w, top}, halign == HALIGN_LEFT, 0};
    // The edge is saved before it is narrowed. With left 0 and an image 32 wide, 0 is saved and
    // the text starts at 32.
    if (side.left) {
        side.savedEdge = m_left;
        m_left += size.w;
    } else {
        side.savedEdge = m_right;
        m_right -= size.w;
    }
    // Text then starts level with the image's bottom edge instead of beside it.
    if (consumeV)
        m_top -= size.h;
    m_sides.push_back(side);
    // Takes the highest of the images' bottom edges: with edges at 60 and 40 the area ends at 60,
    // where the first image stops and the width may change.
    m_bottom = m_rect.y0;
    for (const SideImage& s : m_sides)
        m_bottom = std::max(m_bottom, s.rect.y0);
}

// Drops the side images that end at m_bottom and keeps those reaching further down. Going
// backwards keeps the indexes valid while erasing, and gives back nested edges in the reverse
// order of their saving, so the edge from before the first of them is restored last.
void CLayout::EndSideImages() {
    for (size_t i = m_sides.size(); i-- > 0;) {
        const SideImage& side = m_sides[i];
        if (side.rect.y0 < m_bottom)
            continue;
        if (side.textFlow)
            (side.left ? m_left : m_right) = side.savedEdge;
        m_sides.erase(m_sides.begin() + ptrdiff_t(i));
    }
    // With no image left, the text moves below the current line, where the full width may be used.
    if (m_sides.empty()) {
        m_top += m_pen.y - m_lineHeight - 2;
        m_pen = {0, 0};
    }
    m_bottom = m_rect.y0;
    for (const SideImage& s : m_sides)
        m_bottom = std::max(m_bottom, s.rect.y0);
}

// Offers a run of text to the callback and returns the position behind what it took, which may be
// the same position. The remainder is offered again by Run in the area as it stands then.
const char16_t* CLayout::Snippet(const char16_t* text, size_t count) {
    float advance = m_lineHeight + 2;
    float height = m_top - m_bottom;
    // Rounds to whole lines and adds one, so the rectangle reaches below m_bottom. With lines
    // advancing by 14 and 70 units of height, it gets 5 + 1 = 6 lines, or 84 units. An area
    // already used up gets none.
    float lines = height >= 0 ? std::floor(height / advance) + 1 : 0;
    FrameRectF rect{m_left, m_top - lines * advance, m_right, m_top};
    // The count given to the callback has 32 bits; a longer run is handed over in several rounds.
    uint32_t offered = uint32_t(std::min<size_t>(count, 0x7FFFFFFF));
    uint32_t taken = offered;
    FrameRectF bounds{1, 1, 0, 0};
    size_t sidesBefore = m_sides.size();
    // The callback gets the pen, the bounds and the count to change: it moves the pen, reports the
    // box it drew and lowers taken to what fitted.
    m_snippetCallback(&m_style, &rect, &m_pen, &bounds, &taken, text, m_param);
    ASSERT_TEXT(taken <= offered, "outputSnippetCharCount <= idealSnippetCharCount");
    GrowBounds(bounds);
    if (taken)
        m_anyText = true;
    bool tooLong = taken < offered;
    if (!m_sides.empty() &&
        (tooLong || m_top + m_pen.y - m_lineHeight < m_bottom + m_lineHeight))
        EndSideImages();
    // Text left over at the layout's bottom means there is no more room. Nothing taken from a
    // non-empty offer also ends the run, unless a side image ended and changed the area; without
    // this, Run would offer the same text for ever. Otherwise, a piece ending in a newline breaks
    // the line here.
    if ((tooLong && rect.y0 <= m_rect.y0) || (offered && !taken && m_sides.size() == sidesBefore))
        m_full = true;
    else if (taken && text[taken - 1] == u'\n')
        LineBreak(1, 1);
    return text + taken;
}

// Handles one tag, with text on its '<', and returns the position behind its '>'. An unknown tag
// is logged and left out of the output whole.
const char16_t* CLayout::Tag(const char16_t* text) {
    const char16_t* start = text;
    unsigned id;
    if (!Tags().FindPrefix(&text, &id)) {
        CtlTextMlReportError(
            u"CtlTextMl::Markup() ERROR: Invalid tag name detected. Context: \"%s\".",
            Context(start).c_str());
        while (*text && *text != u'>')
            ++text;
        return *text ? text + 1 : text;
    }
    ParamSeries params;
    text = ConvertParamSeries(text, &params);
    // The parameter list ends at '>' or at the end of the text.
    if (*text)
        ++text;

    // Tags without this bit act at once and do not touch the stack.
    if (!(id & TAG_OPEN)) {
        switch (id) {
        case TAG_BR:
            LineBreak(1, 1);
            break;
        case TAG_BRX:
            LineBreak(1.5f, 1.5f);
            break;
        case TAG_P:
            LineBreak(2, 2);
            break;
        case TAG_IMG:
            // Without an image callback the tag has no effect on the layout either.
            if (m_imageCallback) {
                if (m_anyText)
                    NewLineBelowPen();
                TagImage(params, start);
            }
            break;
        case TAG_QUOTE:
            // "<quote=5>" makes the next five characters literal, '<' included. Without a number
            // the rest of the text is literal, so no later tag can end it.
            m_literal = (params.specifiedParams & (1u << PARAM_VALUE)) ? params.value : SIZE_MAX;
            break;
        }
        return text;
    }
    uint32_t tagId = id & TAG_ID_MASK;
    if ((id & TAG_CLOSE) == TAG_CLOSE) {
        // Removes the innermost entry of this kind even when others lie above it: after
        // "<b><u>x</b>" the underline stays on. A closing tag without a partner changes nothing.
        for (size_t i = m_stack.size(); i-- > 0;) {
            if (m_stack[i].tagId == tagId) {
                m_stack.erase(m_stack.begin() + ptrdiff_t(i));
                m_styleDirty = true;
                break;
            }
        }
        return text;
    }
    if (m_stack.size() >= TAG_STACK_MAX) {
        CtlTextMlReportError(
            u"CtlTextMl::Markup() ERROR: Tags are nested too deeply. Context: \"%s\".",
            Context(start).c_str());
        return text;
    }
    m_stack.push_back({tagId, params});
    m_styleDirty = true;
    // The break uses the line height from before the item, since the style is rebuilt later.
    // Without a shared image the callback still gets the bullet call, with a null material.
    if (tagId == TAG_LI) {
        LineBreak(1, 1);
        if (m_imageCallback)
            Bullet(params);
    }
    return text;
}

void CLayout::Run(const char16_t* text, FrameRectF* outBounds) {
    while (*text && !m_full) {
        // Must come before the next piece is read, so that its text, image or bullet sees the
        // current indentation and line height.
        if (m_styleDirty)
            RebuildStyle();
        if (m_literal) {
            // A literal count beyond the text ends with the text.
            size_t n = 0;
            while (n < m_literal && text[n])
                ++n;
            const char16_t* next = Snippet(text, n);
            // Counts down just what was taken, so the rest stays literal when it is offered again.
            if (m_literal != SIZE_MAX)
                m_literal -= size_t(next - text);
            text = next;
            continue;
        }
        if (*text == u'<') {
            text = Tag(text);
            continue;
        }
        // A plain run ends before the next '<' or at the terminator.
        size_t n = 0;
        while (text[n] && text[n] != u'<')
            ++n;
        text = Snippet(text, n);
    }
    if (outBounds)
        *outBounds = m_haveBounds ? m_bounds : FrameRectF{0, 0, 0, 0};
}

}  // namespace

namespace CtlTextMl {

// Reads one value and returns the position behind it, or null. "0x1F" gives 31, "#32F00d" gives
// 0xFF32F00D, "@Warning" gives 0xffed0002, "$" with a font name gives that font's index, and
// digits give a decimal number. On failure the value stays 0xFFFFFFFF, which can also be a valid
// result, so callers must test the returned pointer.
const char16_t* ConvertParamUnsigned(const char16_t* text, uint32_t* value,
                                     bool warnOnSeparators) {
    ASSERT(text);
    ASSERT(value);
    *value = 0xFFFFFFFFu;
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const char16_t* p = text + 2;
        uint32_t v = 0;
        int digits = 0;
        // Eight digits fill the 32 bits; a ninth is left in the text. "0x" without digits is a
        // failure.
        for (int h; digits < 8 && (h = HexValue(*p)) >= 0; ++p, ++digits)
            v = v << 4 | uint32_t(h);
        if (!digits)
            return nullptr;
        *value = v;
        return p;
    }
    if (text[0] == u'#') {
        uint32_t v = 0;
        // Exactly six digits are needed. A short text fails at its terminator, so nothing behind
        // it is read.
        for (int i = 1; i <= 6; ++i) {
            int h = HexValue(text[i]);
            if (h < 0) {
                CtlTextMlReportError(
                    u"CtlTextMl::ConvertParamUnsigned() ERROR: A non-hex character was found in "
                    u"some text that should be a set of six hex digits. Both upper and lower "
                    u"case letters are accepted. Example of a correct number: \"#32F00d\". "
                    u"Context: \"%s\".",
                    Context(text).c_str());
                return nullptr;
            }
            v = v << 4 | uint32_t(h);
        }
        *value = 0xFF000000u | v;
        return text + 7;
    }
    if (text[0] == u'@' || text[0] == u'$') {
        const char16_t* p = text + 1;
        char16_t name[NAME_CHARS + 1];
        if (!ReadName(&p, name, NAME_CHARS + 1))
            return nullptr;
        if (text[0] == u'@') {
            unsigned color;
            if (!Colors().Find(name, &color))
                return nullptr;
            *value = color;
        } else {
            // A negative index means the name is unknown. It must not be stored, as -1 stands for
            // the base font elsewhere.
            int32_t font = FrameFindMarkupFontTag(name);
            if (font < 0)
                return nullptr;
            *value = uint32_t(font);
        }
        return p;
    }
    if (!IsDigit(text[0]))
        return nullptr;
    uint64_t v = 0;
    const char16_t* p = text;
    // The sum is held at 0xFFFFFFFF after every digit, so 4294967296 reads as 4294967295 and the
    // 64-bit value cannot overflow however long the number is.
    for (; IsDigit(*p); ++p)
        v = std::min<uint64_t>(v * 10 + uint64_t(*p - u'0'), 0xFFFFFFFFu);
    // "1,000" reads as 1 and stops at the comma. Coordinates switch the warning off, because a
    // comma after a number is normal there.
    if (warnOnSeparators && (*p == u',' || *p == u'.'))
        CtlTextMlReportError(
            u"CtlTextMl::ConvertParamUnsigned() WARNING: An unexpected digit separator was "
            u"found inside of text for an unsigned integer. If this is because of a numerical "
            u"substitution being made during text decoding, please use \"[nosep]\" to remove "
            u"these digit serperators. Context: \"%s\".",
            Context(text).c_str());
    *value = uint32_t(v);
    return p;
}

// Reads "(200, 100)" into as many floats as asked for and returns the position behind the ')'.
// Spaces are allowed around the numbers and commas. After a failure the first values may already
// be filled in, so null is the sign to go by.
const char16_t* ConvertParamCoordinateFloat(const char16_t* text, unsigned dimensions,
                                            float* values) {
    ASSERT(text);
    ASSERT(values);
    for (unsigned i = 0; i < dimensions; ++i)
        values[i] = 0;
    if (*text != u'(') {
        CtlTextMlReportError(u"CtlTextMl::ConvertParamCoordinateFloat() ERROR: Coordinates "
                             u"must begin with a left parenthesis. Example: \"(200, 100)\" "
                             u"Context: \"%s\".",
                             Context(text).c_str());
        return nullptr;
    }
    const char16_t* p = text + 1;
    for (unsigned i = 0; i < dimensions; ++i) {
        while (IsSpace(*p))
            ++p;
        if (!*p || *p == u')' || *p == u'>') {
            CtlTextMlReportError(u"CtlTextMl::ConvertParamCoordinateFloat() ERROR: %u "
                                 u"dimensions were expected, but only %u dimension(s) could "
                                 u"be parsed out. Context: \"%s\".",
                                 dimensions, i, Context(text).c_str());
            return nullptr;
        }
        // The comma is required between two values: "(200 100)" fails here.
        if (i) {
            if (*p != u',') {
                CtlTextMlReportError(u"CtlTextMl::ConvertParamCoordinateFloat() ERROR: A "
                                     u"dimension delimeter was expected, but could not be "
                                     u"found. Context: \"%s\".",
                                     Context(text).c_str());
                return nullptr;
            }
            ++p;
            while (IsSpace(*p))
                ++p;
        }
        uint32_t v;
        p = ConvertParamUnsigned(p, &v, false);
        if (!p)
            return nullptr;
        values[i] = float(v);
    }
    while (IsSpace(*p))
        ++p;
    // Also catches too many values: with two dimensions, "(1, 2, 3)" fails at the second comma.
    if (*p != u')') {
        CtlTextMlReportError(u"CtlTextMl::ConvertParamCoordinateFloat() ERROR: %u dimensions "
                             u"were expected, but the coordinate's end was not found after %u "
                             u"dimensions were parsed out. Context: \"%s\".",
                             dimensions, dimensions, Context(text).c_str());
        return nullptr;
    }
    return p + 1;
}

// Reads the parameters of one tag up to its '>' or the end of the text, and returns that position
// without stepping over it. A bad parameter is logged and skipped while the others still count, so
// one mistake does not cost the whole tag.
const char16_t* ConvertParamSeries(const char16_t* text, ParamSeries* params) {
    ASSERT(text);
    ASSERT(params);
    params->specifiedParams = 0;
    const char16_t* listStart = text;
    for (;;) {
        while (IsSpace(*text))
            ++text;
        if (!*text || *text == u'>')
            return text;
        const char16_t* nameStart = text;
        unsigned index;
        if (!Params().FindPrefix(&text, &index)) {
            CtlTextMlReportError(u"CtlTextMl::ConvertParamSeries() ERROR: Invalid parameter "
                                 u"name detected. Context: \"%s\".",
                                 Context(nameStart).c_str());
            text = SkipToSpaceOrEnd(text);
            continue;
        }
        ASSERT_TEXT(index < TAG_PARAMS, "tagParam < TAG_PARAMS");
        // The first valid value of a parameter stands. A parameter that failed to convert has no
        // bit set, so a later one may still supply it.
        if (params->specifiedParams & (1u << index)) {
            CtlTextMlReportError(u"CtlTextMl::ConvertParamSeries() WARNING: Redundant tag "
                                 u"parameter found and ignored. Full Context: \"%s\".",
                                 Context(listStart).c_str());
            continue;
        }
        // Each converter leaves this null on failure, which the shared check below the switch
        // relies on.
        const char16_t* next = nullptr;
        const char16_t* error = nullptr;
        switch (PARAM_TYPES[index]) {
        case TYPE_ALIGN: {
            char16_t name[NAME_CHARS + 1];
            const char16_t* p = text;
            unsigned align;
            // The whole word must match here, unlike the parameter names, which are found as
            // prefixes of the text.
            if (ReadName(&p, name, NAME_CHARS + 1) && Aligns().Find(name, &align)) {
                params->halign = align;
                next = p;
            }
            error = u"CtlTextMl::ConvertParamSeries() ERROR: Unknown alignment name detected. "
                    u"Context: \"%s\".";
            break;
        }
        case TYPE_COORD: {
            float* out = index == PARAM_ART_SIZE    ? params->artSize
                         : index == PARAM_SIZE      ? params->size
                         : index == PARAM_VIEW_POS  ? params->viewPos
                                                    : params->viewSize;
            next = ConvertParamCoordinateFloat(text, 2, out);
            error = u"CtlTextMl::ConvertParamSeries() ERROR: Invalid coordinate format "
                    u"detected. Context: \"%s\".";
            break;
        }
        case TYPE_UNSIGNED:
        case TYPE_COLOR: {
            uint32_t* out = index == PARAM_CONSUME_V    ? &params->consumeV
                            : index == PARAM_FILE_ID    ? &params->fileId
                            : index == PARAM_TEXT_FLOW  ? &params->textFlow
                            : index == PARAM_COLOR      ? &params->color
                            : index == PARAM_HOVER_COLOR ? &params->hoverColor
                                                         : &params->value;
            next = ConvertParamUnsigned(text, out, true);
            // Colours and plain numbers share one syntax; the type chooses the error message
            // alone.
            error = PARAM_TYPES[index] == TYPE_COLOR
                        ? u"CtlTextMl::ConvertParamSeries() ERROR: Invalid color detected. "
                          u"Context: \"%s\"."
                        : u"CtlTextMl::ConvertParamSeries() ERROR: Invalid unsigned integer "
                          u"detected. Context: \"%s\".";
            break;
        }
        case TYPE_TEXT:
            next = ParseText(text, params->text);
            error = u"CtlTextMl::ConvertParamSeries() ERROR: Invalid text param. Context: "
                    u"\"%s\".";
            break;
        }
        // The converter may have written part of the field, but with its bit left clear the
        // parameter counts as absent.
        if (!next) {
            CtlTextMlReportError(error, Context(nameStart).c_str());
            text = SkipToSpaceOrEnd(text);
            continue;
        }
        params->specifiedParams |= 1u << index;
        text = next;
    }
}

// Lays out the text in one call, with both callbacks running before it returns. The image callback
// may be null, which leaves out images and bullets; the image array may be null when its count is
// 0.
void Markup(const Style* defaultStyle, float fontHeight, const FrameRectF* rect,
            FrameRectF* outBounds, const char16_t* text, const HGrMaterial* images,
            unsigned imageCount, ImageCallback imageCallback, SnippetCallback snippetCallback,
            void* param) {
    ASSERT(defaultStyle);
    ASSERT(rect);
    ASSERT(text);
    ASSERT(snippetCallback);
    ASSERT(!imageCount || images);
    CLayout layout(defaultStyle, fontHeight, rect, images, imageCount, imageCallback,
                   snippetCallback, param);
    layout.Run(text, outBounds);
}

}  // namespace CtlTextMl

void CtlTextMlReportError(const char16_t* format, ...) {
    char16_t buffer[1024];
    va_list args;
    va_start(args, format);
    StrPrintfV(buffer, 1024, format, args);
    va_end(args);
    // The finished text goes through "%s", so a '%' in quoted markup is not taken for a format.
    LogMsgW(2, u"%s", buffer);
}

// Returns a material the caller has to close, or null when the texture cannot be created.
HGrMaterial CtlTextMlMaterialFromFile(const char16_t* textureFile) {
    ASSERT_TEXT(textureFile, "filename");
    HGrTexture texture = GrTextureCreateFromFile(textureFile, 0);
    if (!texture)
        return nullptr;
    unsigned op = 0, flags = 0x192;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 0);
    // The texture handle was needed just to build the material, so it is closed whether or not
    // that worked.
    HandleClose(texture);
    return material;
}

// Replaces the bullet image used by later "<li>" tags; a null file name removes it. The old
// material is closed before the record is reset, as the reset would lose its handle.
void CtlTextMlSetSharedImage(const char16_t* textureFile, FramePoint artSize, FramePoint viewPos,
                             FramePoint viewSize, FramePoint offset) {
    SharedImage& bullet = SharedBullet();
    HandleCloseSafe(bullet.material);
    // Also clears the sizes and the offset, so a removed image leaves no old placement behind.
    bullet = {};
    if (!textureFile)
        return;
    bullet.material = CtlTextMlMaterialFromFile(textureFile);
    bullet.artSize = artSize;
    bullet.viewPos = viewPos;
    bullet.viewSize = viewSize;
    bullet.offset = offset;
}
