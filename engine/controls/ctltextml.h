// The markup language of the text controls, and its layout engine.
//
// A markup text is plain text with tags: "<br>", "<brx>" (one and a half
// lines), "<p>" (two lines), "<img ...>", "<quote=n>" (the next n
// characters, or all the rest, are literal), and the pairs "<a>" (link),
// "<b>", "<c>" (colour), "<font>", "<indent>", "<li>", "<u>" and "<s>".
// Tag and parameter names ignore ASCII case. Parameters follow the tag name
// separated by white space, each a name directly followed by its value.
//
// Markup arrives in server texts, so it is outside input: an unknown tag or
// parameter, a bad value, an unmatched or crossed closing tag, an image
// index out of range or a literal count beyond the text is logged at
// severity 2 with the text from the offending place up to its '>', and is
// skipped; the layout always goes on and never reads past the text.
//
// Markup lays a text out once and hands every piece to callbacks: one for
// runs of text (draw, measure, make link children or collect links) and
// one for images, so drawing, measuring and laying out children give the
// same result. Coordinates grow upward; the first line sits at the
// rectangle's top. Game thread only; layouts never nest.
#pragma once

#include <cstdint>

#include "engine/frame/frame.h"

namespace CtlTextMl {

inline constexpr unsigned TEXT_CHARS = 128;  // a link's parameter text, terminator included

// The state under which a piece of text is laid out.
struct Style {
    int32_t anchorId;           // the link id, -1 outside links
    uint32_t anchorColor;       // ARGB
    uint32_t anchorEffects;     // the text-effect word of link children
    uint32_t anchorHoverColor;  // ARGB
    uint32_t textColor;         // ARGB; alpha 0: the text style's colour
    uint32_t effects;           // text-effect bits
    int32_t font;               // markup font index, -1: the control's own
    uint32_t indent;            // indentation level
    uint32_t inAnchor;          // 1 inside a link
    char16_t anchorText[TEXT_CHARS];
};

// Parameter indices (bits of ParamSeries::specifiedParams).
enum : unsigned {
    PARAM_HALIGN = 0,
    PARAM_ART_SIZE = 1,
    PARAM_CONSUME_V = 2,
    PARAM_FILE_ID = 3,
    PARAM_COLOR = 4,
    PARAM_SIZE = 5,
    PARAM_HOVER_COLOR = 6,
    PARAM_TEXT_FLOW = 7,
    PARAM_VIEW_POS = 8,
    PARAM_VIEW_SIZE = 9,
    PARAM_VALUE = 10,  // "=": the tag's own value
    PARAM_TEXT = 11,
    TAG_PARAMS = 12,
};

// Image alignments ("halign=").
enum : uint32_t { HALIGN_CENTER = 1, HALIGN_LEFT = 2, HALIGN_RIGHT = 3 };

// One tag's parameters; a value is defined only when its bit is set.
struct ParamSeries {
    uint32_t specifiedParams;
    float artSize[2];
    uint32_t halign;
    uint32_t consumeV;
    uint32_t fileId;
    uint32_t textFlow;
    uint32_t color;
    float size[2];
    uint32_t hoverColor;
    float viewPos[2];
    float viewSize[2];
    uint32_t value;
    char16_t text[TEXT_CHARS];
};

// Lays out up to *charCount characters of text starting at the pen offset
// (x to the right of rect's left, y <= 0 below its top), wrapping inside
// rect; sets *charCount to the characters taken, moves the pen to where
// the run ended and sets *bounds to what it covered (empty: x0 > x1).
using SnippetCallback = void (*)(const Style* style, const FrameRectF* rect, FramePoint* offset,
                                 FrameRectF* bounds, uint32_t* charCount, const char16_t* text,
                                 void* param);
// Places one image: position is its bottom-left corner.
using ImageCallback = void (*)(const Style* style, HGrMaterial material, FramePoint position,
                               FrameSize size, FramePoint artSize, FramePoint viewPos,
                               FramePoint viewSize, void* param);

// Lays text out in rect {left, bottom, right, top}; *outBounds (when given)
// receives the union of the snippets' bounds, or zeros when nothing was
// laid out. images[n] are the materials "<img=n>" names.
void Markup(const Style* defaultStyle, float fontHeight, const FrameRectF* rect,
            FrameRectF* outBounds, const char16_t* text, const HGrMaterial* images,
            unsigned imageCount, ImageCallback imageCallback, SnippetCallback snippetCallback,
            void* param);

// Parses the parameters of one tag; returns the text at the '>' or the
// terminator that ended them.
const char16_t* ConvertParamSeries(const char16_t* text, ParamSeries* params);
// One unsigned value; returns the text after it, or null with *value -1.
const char16_t* ConvertParamUnsigned(const char16_t* text, uint32_t* value,
                                     bool warnOnSeparators);
// "(x, y)"; returns the text after ')', or null (unparsed dimensions 0).
const char16_t* ConvertParamCoordinateFloat(const char16_t* text, unsigned dimensions,
                                            float* values);

}  // namespace CtlTextMl

// The bullet image of list items: a texture file (null only releases the
// previous one), the artwork size, the shown part and the offset.
void CtlTextMlSetSharedImage(const char16_t* textureFile, FramePoint artSize, FramePoint viewPos,
                             FramePoint viewSize, FramePoint offset);
// A material from a texture file (one reference for the caller).
HGrMaterial CtlTextMlMaterialFromFile(const char16_t* textureFile);
// Formats a markup error (at most 1024 characters) and logs it at severity 2.
void CtlTextMlReportError(const char16_t* format, ...);
