// Text layout: a text broken into lines that fit a rectangle, placed by
// alignment flags and turned into one glyph model per line. Breaks follow
// the line-start and line-end rules of East Asian typography for CJK text
// and fall at spaces elsewhere. Also the text styles, the frame's style and
// the asynchronous decoding of coded strings for frames.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"

namespace {

// One slot per style number, filled by FrameSetMarkupFontTag. A slot that exists only because a
// higher number was set keeps these defaults: font 0, no flags, opaque white and an empty tag,
// which FrameFindMarkupFontTag skips.
struct StyleData {
    uint32_t fontId = 0;
    uint32_t flags = 0;
    uint32_t color = 0xFFFFFFFF;
    std::u16string tag;
};

std::vector<StyleData> s_styleData;

// Characters that may not begin a line, and that may not end one.
constexpr char16_t NO_LINE_START[] = {
    0x0021, 0x0022, 0x0025, 0x0027, 0x0029, 0x002C, 0x002E, 0x003A, 0x003B, 0x003F, 0x005D,
    0x007D, 0x00B0, 0x00B7, 0x2013, 0x2014, 0x2019, 0x201D, 0x2022, 0x2025, 0x2026, 0x2027,
    0x2032, 0x2033, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x301E,
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x30A1,
    0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30FB, 0x30FC,
    0xFF01, 0xFF05, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61,
    0xFF64, 0xFF70, 0xFF9E, 0xFF9F, 0xFFE0,
};
constexpr char16_t NO_LINE_END[] = {
    0x0028, 0x005B, 0x005C, 0x007B, 0x00A5, 0x2018, 0x2019, 0x201C, 0x2035, 0x3008, 0x300A, 0x300C,
    0x300E, 0x3010, 0x3014, 0x301D, 0xFF04, 0xFF08, 0xFF3B, 0xFF5B, 0xFFE1, 0xFFE5, 0xFFE6,
};
// The counts catch an entry lost or added by accident, so they change together with the tables.
static_assert(sizeof NO_LINE_START / sizeof NO_LINE_START[0] == 71);
static_assert(sizeof NO_LINE_END / sizeof NO_LINE_END[0] == 23);

template <size_t N>
bool InTable(const char16_t (&table)[N], char16_t ch) {
    // The binary search needs both tables in ascending order; a character added out of place could
    // make it miss others as well.
    return std::binary_search(table, table + N, ch);
}

// Looks at single UTF-16 units. Surrogates fall in none of the ranges, so characters written as
// pairs follow the rule for spaced text.
bool IsCjk(char16_t ch) {
    return (ch >= 0x3000 && ch <= 0x9FAF) || (ch >= 0xAC00 && ch <= 0xD7A3) ||
           (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFF00 && ch <= 0xFFDC);
}

// Whether a line may break before text[p] (the line starting at text[t]).
bool BreakAllowed(const char16_t* text, size_t t, size_t p) {
    char16_t ch = text[p];
    // At the line's start there is no earlier character of this line to look at, so only a space
    // or control character, such as a newline, counts as a break.
    if (p == t)
        return ch <= 0x20;
    char16_t before = text[p - 1];
    // Between two non-CJK characters only the space itself is a break, not the letter after it.
    // One CJK neighbour on either side is enough to go on to the tables.
    if (ch > 0x20 && !IsCjk(ch) && !IsCjk(before))
        return false;
    return !InTable(NO_LINE_START, ch) && !InTable(NO_LINE_END, before);
}

// Numbers outside the table are clamped: with five styles, 9 gives style 4 and -3 gives style 0.
// The reference points into s_styleData, so it must not be kept across a call that resizes or
// clears the table.
const StyleData& GetStyleData(int32_t style) {
    static const StyleData s_empty;
    if (s_styleData.empty())
        return s_empty;
    size_t index = std::min<size_t>(style < 0 ? 0 : size_t(style), s_styleData.size() - 1);
    // Zero alpha marks a style as not set; the nearest lower one that is set takes its place.
    while (!(s_styleData[index].color >> 24)) {
        ASSERT_TEXT(index > 0, "s_styleData[style].color.a != 0");
        --index;
    }
    return s_styleData[index];
}

// Leaves at most one of the four effect bits and keeps all other flags. Priority is 0x1, 0x8,
// 0x40, then 0x10: 0x5A holds effects 0x58, keeps 0x8 and becomes 0x0A.
uint32_t ReduceEffects(uint32_t flags) {
    constexpr uint32_t EFFECTS = 0x1 | 0x8 | 0x10 | 0x40;
    uint32_t effects = flags & EFFECTS;
    // Clearing the lowest set bit leaves something only when two or more were set.
    if (!(effects & (effects - 1)))
        return flags;  // at most one
    uint32_t keep = (effects & 0x1) ? 0x1 : (effects & 0x8) ? 0x8 : (effects & 0x40) ? 0x40 : 0x10;
    return (flags & ~EFFECTS) | keep;
}

constexpr float MEASURE_LIMIT = 1e6f;

// Both counts run from start. drawn is what gets glyphs and width; consumed is how far the layout
// moves on and also covers trimmed spaces and the newline, so it is never less than drawn.
struct Line {
    size_t start, drawn, consumed;
    float width;
};

// Holds what stays the same for one layout, so that Break needs only a position. The font is
// borrowed: TextLayout gets it and closes it.
struct Breaker {
    HGrFont font;
    float fontHeight;
    uint32_t flags;
    const char16_t* text;
    size_t length;  // characters available, never past the terminator

    // Returns the width used and puts in fit how many of the count characters go into the given
    // width.
    float Measure(size_t start, size_t count, float width, size_t* fit) const {
        unsigned chars = 0;
        float used = 0;
        if (fontHeight <= 0) {
            // A font without height measures nothing: everything fits.
            *fit = count;
            return 0;
        }
        // Wider than any screen, so the font's pixel limit cannot overflow.
        width = std::min(width, MEASURE_LIMIT);
        GrFontMeasureText(font, text + start, unsigned(std::min<size_t>(count, 0xFFFFFFFFu)), width,
                          fontHeight, flags, &chars, &used);
        *fit = std::min<size_t>(chars, count);
        return used;
    }

    // Cuts one line from text[t], which must lie before length. With "ab cd" and room for four
    // characters, the search steps back from 'd' over 'c' to the space at 2: two characters are
    // drawn, three consumed, and the next line starts at 'c'.
    Line Break(size_t t, float available, float indent, bool singleLine) const {
        size_t r = length - t;
        size_t fit;
        float width = Measure(t, r, std::max(0.0f, available - indent), &fit);
        if (singleLine)
            return {t, fit, fit, width};
        // s stops at the first newline, or else at the first character that does not fit.
        size_t s = t;
        while (s < t + fit && text[s] != u'\n')
            ++s;
        size_t end, next;
        // All the remaining text fits and holds no newline, so text[s] may lie past the usable
        // characters and must not be read.
        if (s == t + r) {
            end = next = s;
        } else {
            // The search starts at s itself, not before it, so a space just past the edge still
            // lets the full word stay. It tries every position down to t; when it fails, p has
            // moved below t and is not usable.
            size_t p = s + 1;
            bool found = false;
            while (p-- > t) {
                if (BreakAllowed(text, t, p)) {
                    found = true;
                    break;
                }
            }
            if (found) {
                // Only the space at the break is skipped, while spaces before it are consumed but
                // not drawn. "ab  cd" broken at its second space draws two characters and consumes
                // four. Before a CJK character nothing is skipped.
                next = text[p] <= 0x20 ? p + 1 : p;
                end = p;
                while (end > t && text[end - 1] <= 0x20)
                    --end;
            } else if (indent > 0) {
                return {t, 0, 0, 0};  // the word moves whole to the next line
            } else {
                // A word longer than a full line is cut where the width or a newline ends it.
                end = next = s;
            }
        }
        if (next == t && indent <= 0) {
            // Not even one character fits: take one, so a narrow box still
            // shows the text, a character a line, and the layout ends.
            end = next = t + 1;
        }
        // The first measurement covered all characters that fit. Without a new one, trimmed spaces
        // would shift right-aligned and centred lines.
        if (end - t != fit) {
            size_t ignored;
            width = Measure(t, end - t, MEASURE_LIMIT, &ignored);
        }
        return {t, end - t, next - t, width};
    }
};

// Pending decodes: one per frame and tag.
struct DecodeRequest {
    uint32_t frameId;
    uint32_t tag;
    // Identifies the request to the callback. A number stays good when the vector moves its
    // elements, which a pointer to one would not.
    uint64_t serial;
};
std::vector<DecodeRequest> s_decodes;
// Not set back by FrameTextReset, so a late answer from before a reset cannot match a newer
// request.
uint64_t s_decodeSerial;

void TextOnDecoded(uintptr_t param, const char16_t* text) {
    uint64_t serial = param;
    // A request that was cancelled or replaced is no longer listed, and its answer is dropped.
    auto found = std::find_if(s_decodes.begin(), s_decodes.end(),
                              [&](const DecodeRequest& r) { return r.serial == serial; });
    if (found == s_decodes.end())
        return;
    // Copied and erased before the message goes out, because the handler may call FrameDecodeText
    // and change s_decodes, which would invalidate the iterator.
    DecodeRequest request = *found;
    s_decodes.erase(found);
    if (!CMsg::Validate(request.frameId))
        return;
    FrameMsgDecodedText msg{request.tag, text};
    FrameSendInternal(FrameFromId(request.frameId), FRAME_MSG_DECODED_TEXT, &msg, nullptr);
}

}  // namespace

// The layout itself; style -1 means the record's style.
void TextLayout(const FrameText* record, const char16_t* text, uint32_t maxChars,
                const FrameRectF* rectIn, uint32_t layoutFlags, int32_t style, uint32_t fontFlags,
                uint32_t color, FrameTextParams* params, CArray<HGrModel>* models) {
    ASSERT_TEXT(params || models, "params || models");
    ASSERT_TEXT(text, "text");
    ASSERT(rectIn);
    if (style == FRAME_TEXT_STYLE_DEFAULT)
        style = record ? record->style : 0;
    const StyleData& data = GetStyleData(style);
    HGrFont font = nullptr;
    float fontHeight = 0;
    uint32_t fontValue = 0;
    FontGet(data.fontId, &font, &fontHeight, &fontValue);
    // Call, style and font can each bring an effect, so conflicts are settled only after merging.
    uint32_t flags = ReduceEffects(fontFlags | data.flags | fontValue);
    // Zero alpha means the caller gave no colour.
    if (!(color >> 24))
        color = data.color;
    ASSERT_TEXT(color >> 24, "color.a");

    FrameRectF rect = *rectIn;
    uint32_t pflags = params ? params->flags : 0;
    FramePoint* pen = (pflags & FrameTextParams::PEN) ? params->pen : nullptr;
    // The pen carries a position from one call to the next, so pieces of text can follow each
    // other. Y grows upwards: pen->y falls by one step for each further line and lowers the top
    // edge here, though not below the bottom.
    if (pen)
        rect.y1 = std::max(rect.y0, rect.y1 + pen->y);
    // An inverted rectangle counts as zero width and height, which still leaves room for one line.
    bool valid = rect.x0 <= rect.x1 && rect.y0 <= rect.y1;
    float w = valid ? rect.x1 - rect.x0 : 0, h = valid ? rect.y1 - rect.y0 : 0;
    // Each line takes its height plus a gap of 2, and the last needs no gap, hence h + 2. With
    // height 12, h = 40 gives 42 / 14 = 3 lines. Rounding keeps a last line that mostly fits: h =
    // 34 gives 36 / 14 = 2.57, so 3.
    unsigned maxLines;
    if (layoutFlags & FRAME_TEXT_SINGLE_LINE)
        maxLines = 1;
    else if (h > 4194303)
        maxLines = 1000;
    else
        maxLines = std::max(1u, unsigned(std::lround((h + 2) / (fontHeight + 2))));

    Breaker breaker{font, fontHeight, flags, text, 0};
    // Never past the terminator nor past maxChars (-1: no limit).
    size_t limit = maxChars == 0xFFFFFFFFu ? size_t(-1) : maxChars;
    // The limit is tested first, so text with a given maxChars needs no terminator.
    while (breaker.length < limit && text[breaker.length])
        ++breaker.length;

    std::vector<Line> lines;
    size_t pos = 0;
    float indent = pen ? pen->x : 0;
    while (lines.size() < maxLines && pos < breaker.length) {
        Line line = breaker.Break(pos, w, lines.empty() ? indent : 0,
                                  layoutFlags & FRAME_TEXT_SINGLE_LINE);
        lines.push_back(line);
        pos += line.consumed;
        // A first line that consumes nothing means its word did not fit behind the pen; the loop
        // goes on and tries it at full width. That empty line still counts towards maxLines.
        if (!line.consumed && !(lines.size() == 1 && indent > 0))
            break;
    }

    if (pflags & FrameTextParams::LINES)
        params->lineData->Reserve(params->lineData->Count() + unsigned(lines.size()));
    if (pflags & FrameTextParams::CHARS)
        *params->chars = uint32_t(pos);
    FrameRectF* bounds = (pflags & FrameTextParams::BOUNDS) ? params->bounds : nullptr;
    // Starts inside out, so that the first box sets every edge. If there are no lines it stays
    // that way, which FrameMeasureText reads as empty.
    if (bounds)
        *bounds = {rect.x1, rect.y1, rect.x0, rect.y0};

    float s = FrameGetUiScale();  // one screen pixel in UI units
    float step = fontHeight + 2 * s;
    float count = float(lines.size());
    // y is the bottom edge of the first line. Centring two lines of height 12 in 0 to 100 gives 13
    // + 50 - 12 = 51; at a scale of 1 the second stands at 37, so the block covers 37 to 63.
    float y;
    if (layoutFlags & FRAME_TEXT_BOTTOM)
        y = rect.y0 + (count - 1) * (fontHeight + 2);
    else if (layoutFlags & FRAME_TEXT_VCENTER)
        y = 0.5f * ((fontHeight + 2) * count - 2) + 0.5f * (rect.y0 + rect.y1) - fontHeight;
    else
        y = rect.y1 - fontHeight;
    y = std::min(y, rect.y1);

    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        float x;
        if (layoutFlags & FRAME_TEXT_RIGHT)
            x = rect.x1 - line.width;
        else if (layoutFlags & FRAME_TEXT_CENTER)
            x = 0.5f * (rect.x0 + rect.x1) - 0.5f * line.width;
        else
            x = rect.x0;
        if (pen) {
            if (i == 0) {
                // Taken before the pen's offset is added, so the bounds include the space the pen
                // skips.
                if (bounds)
                    bounds->x0 = x;
                // Centred text moves by half the offset, which centres it in the space left after
                // the pen.
                x += (layoutFlags & FRAME_TEXT_CENTER) ? pen->x / 2 : pen->x;
            } else {
                pen->y -= step;
            }
            // Overwritten for each line, so the end of the last one remains as the next call's
            // indent.
            pen->x = x + line.width - rect.x0;
        }
        // Snaps to whole screen pixels: at s = 0.75, 10 becomes 13 * 0.75 = 9.75. y itself stays
        // unrounded, so errors do not add up from line to line.
        float X = std::round(x / s) * s, Y = std::round(y / s) * s;
        FrameRectF box{X, Y, X + line.width, Y + fontHeight};
        if (bounds) {
            bounds->x0 = std::min(bounds->x0, box.x0);
            bounds->y0 = std::min(bounds->y0, box.y0);
            bounds->x1 = std::max(bounds->x1, box.x1);
            bounds->y1 = std::max(bounds->y1, box.y1);
        }
        if (pflags & FrameTextParams::LINES)
            params->lineData->Add({text + line.start, uint32_t(line.drawn), uint32_t(line.consumed),
                                   box.x0, box.y0, box.x1, box.y1});
        // Empty lines get no model but have already counted in the bounds and the line data.
        if (models && fontHeight != 0 && line.drawn) {
            const float origin[3] = {X, Y, 0};
            const float clip[4] = {box.x0, box.y0, box.x1, box.y1};
            HGrModel model = GrFontBuildModel(font, text + line.start, unsigned(line.drawn),
                                              fontHeight, origin, clip, color, flags);
            if (model) {
                FrameModelFinish(model);
                models->Add(model);
            }
        }
        y -= step;
    }
    HandleCloseSafe(font);
}

void FrameLayoutText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                     const FrameRectF* rect, uint32_t layoutFlags, int32_t style,
                     uint32_t fontFlags, uint32_t color, FrameTextParams* params,
                     CArray<HGrModel>* models) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return;
    TextLayout(&frame->text, text, maxChars, rect, layoutFlags, style, fontFlags, color, params,
               models);
}

void FrameSetText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                  const FrameRectF* rect, uint32_t layoutFlags, int32_t style, uint32_t fontFlags,
                  uint32_t color, FrameTextParams* params, CArray<HGrModel>* models,
                  unsigned layer) {
    ASSERT_TEXT(layer < FRAME_CONTENT_LAYERS, "layer < FRAME_CONTENT_LAYERS");
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return;
    CArray<HGrModel> temporary;
    CArray<HGrModel>* target = models ? models : &temporary;
    // The caller's array may already hold models; only those added from here on go to the frame.
    unsigned first = target->Count();
    uint32_t id = frame->Id();
    TextLayout(&frame->text, text, maxChars, rect, layoutFlags, style, fontFlags, color, params,
               target);
    unsigned added = target->Count() - first;
    // The id is checked again because the frame must still exist after the layout. If nothing is
    // attached, temporary models are closed here, while the caller's stay in the caller's array.
    if (added && CMsg::Validate(id))
        FrameContentAddModels(frame, added, target->Ptr() + first, layer, !models);
    else if (!models)
        for (HGrModel model : temporary)
            HandleClose(model);
}

void FrameSetTextRecord(uint32_t frameId, const FrameTextRecord* record) {
    ASSERT(record);
    // The colour 0 picks the style's own colour, and the style is the frame's.
    FrameSetText(frameId, record->text, record->maxChars, &record->rect, record->layoutFlags,
                 FRAME_TEXT_STYLE_DEFAULT, record->fontFlags, 0, record->params, record->models,
                 6);
}

FrameSize FrameMeasureText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                           const FrameRectF* rect, uint32_t layoutFlags, int32_t style,
                           uint32_t fontFlags, FrameTextParams* params) {
    // Works on a copy, so the caller's flags stay as they were and the bounds go to the local
    // rectangle. Pen, character count and line data are still written through the copied pointers.
    FrameTextParams local = params ? *params : FrameTextParams{};
    FrameRectF bounds{};
    local.flags |= FrameTextParams::BOUNDS;
    local.bounds = &bounds;
    FrameLayoutText(frameId, text, maxChars, rect, layoutFlags, style, fontFlags, 0, &local,
                    nullptr);
    // Also covers an unknown frame, for which the bounds stay all zero.
    if (bounds.x0 >= bounds.x1 || bounds.y0 >= bounds.y1)
        return {0, 0};
    return {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
}

void FrameSetTextStyle(uint32_t frameId, int32_t style) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return;
    // Stored before the message is sent, so handlers that measure text already see the new style.
    frame->text.style = style;
    FrameSendInternal(frame, FRAME_MSG_TEXT_STYLE, nullptr, nullptr);
}

float FrameGetTextStyleHeight(int32_t style) {
    ASSERT_TEXT(style != FRAME_TEXT_STYLE_DEFAULT, "style != FRAME_TEXT_STYLE_DEFAULT");
    float height = 0;
    FontGet(GetStyleData(style).fontId, nullptr, &height, nullptr);
    return height;
}

float FrameGetFontHeight(uint32_t frameId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    return frame ? FrameGetTextStyleHeight(frame->text.style) : 0;
}

void FrameSetMarkupFontTag(int32_t style, unsigned fontId, uint32_t flags, uint32_t color,
                           const char16_t* tagName) {
    ASSERT(style >= 0 && style < 0x10000);
    ASSERT_TEXT(color >> 24, "color.a != 0");
    // Refused because GetStyleData takes zero alpha for a style that is not set.
    if (!(color >> 24))
        return;
    // Setting style 5 in an empty table makes six slots. Setting a style again replaces its slot.
    if (s_styleData.size() <= size_t(style))
        s_styleData.resize(size_t(style) + 1);
    s_styleData[size_t(style)] = {fontId, flags, color, tagName ? tagName : u""};
}

// The lowest matching style number wins, and -1 means no match.
int32_t FrameFindMarkupFontTag(const char16_t* tagName) {
    ASSERT_TEXT(tagName, "textMlFontTag");
    for (size_t i = 0; i < s_styleData.size(); ++i)
        if (!s_styleData[i].tag.empty() && !StrCmpI(s_styleData[i].tag.c_str(), tagName))
            return int32_t(i);
    return -1;
}

void FrameDecodeText(uint32_t frameId, uint32_t tag, const char16_t* codedString) {
    ASSERT_TEXT(codedString, "string");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    // A newer request for the same frame and tag replaces the older one, so the frame does not get
    // an outdated text afterwards.
    for (auto it = s_decodes.begin(); it != s_decodes.end();) {
        if (it->frameId == frameId && it->tag == tag) {
            TextResolveCancel(TextOnDecoded, uintptr_t(it->serial));
            it = s_decodes.erase(it);
        } else {
            ++it;
        }
    }
    uint64_t serial = ++s_decodeSerial;
    // Listed before the resolver is called, since an answer given during that call must find its
    // request.
    s_decodes.push_back({frameId, tag, serial});
    TextResolveCoded(codedString, TextOnDecoded, uintptr_t(serial));
}

// Cancels the frame's pending decodes under all tags.
void FrameTextDestroy(CFrame* frame) {
    uint32_t id = frame->Id();
    for (auto it = s_decodes.begin(); it != s_decodes.end();) {
        if (it->frameId == id) {
            TextResolveCancel(TextOnDecoded, uintptr_t(it->serial));
            it = s_decodes.erase(it);
        } else {
            ++it;
        }
    }
}

// After this, every style number gives the built-in default until styles are set again.
void FrameTextReset() {
    for (const DecodeRequest& request : s_decodes)
        TextResolveCancel(TextOnDecoded, uintptr_t(request.serial));
    s_decodes.clear();
    s_styleData.clear();
}
