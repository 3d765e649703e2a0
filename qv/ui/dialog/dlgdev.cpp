/*
 * Runs two popup windows for tuning and inspection: one of sliders for 3D sound distances and
 * per-category values, one listing text styles and markup colours. In the sound window a slider's
 * code ties everything together, with its label one below and its value text one above. A slider
 * change is clamped, stored in file-level state, shown as text and, for a distance, passed to the
 * sound engine. That state outlives the window, and the getters at the end read it. The text
 * window is built once on creation from constant tables and the style data, and holds no state
 * here.
 */
#include "qv/ui/dialog/dlgdev.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/const/constfont.h"
#include "qv/ui/controls/uictl.h"

namespace dlgdev {

constexpr uint32_t LITERAL_TEXT = 8;  // "%str1%": the argument as it stands
// Length in characters, not bytes, of the buffers given to StrPrintf; each formatted piece has to
// fit in it.
constexpr unsigned PRINT_CHARS = 512;

// A literal coded text.
const char16_t* Literal(const std::u16string& text) {
    return TextBuildCoded(LITERAL_TEXT, {{TEXT_PARAM_STR1, text.c_str()}});
}

// ---- The sound window -------------------------------------------------------

constexpr uint32_t POPUP_STYLE = FRAME_STYLE_POPUP;
constexpr float ROW_HEIGHT = 24, WIDTH = 404, LABEL_WIDTH = 100, VALUE_WIDTH = 60, GAP = 2;
// Comes to 240: the label covers 0 to 100, the slider 102 to 342 and the value text 344 to 404.
constexpr float SLIDER_WIDTH = WIDTH - LABEL_WIDTH - VALUE_WIDTH - 2 * GAP;
constexpr int32_t CATEGORY_MIN = -4000, CATEGORY_MAX = 0;
// Multiplies the default distance on its way to the sound engine, so 90 on the slider is passed as
// 1080.
constexpr float DEFAULT_DISTANCE_SCALE = 12;

// Kept at file level so that a reopened window starts from the last distances set.
DlgDevSoundSettings s_settings = {100, 30, 1200, 90};
// Either 0 or 1, as the create and destroy messages assert.
unsigned s_instances;

struct Category {
    const char16_t* name;
    uint32_t word;  // kept with the record; these windows do not read it
    int32_t value;
};
// The position in this table decides the child codes: entry k has its slider at
// DLG_DEV_SOUND_CHILD_CATEGORY + 3k. Reordering entries therefore changes which code and index
// belong to which name.
Category s_categories[DLG_DEV_SOUND_CATEGORIES] = {
    {u"default", 0, 0}, {u"fires", 0, 0},  {u"watfall", 0, 0}, {u"shrine", 0, 0},  {u"skillb", 0, 0},
    {u"skills", 0, 0},  {u"skillw", 0, 0}, {u"axehit", 0, 0},  {u"hamhit", 0, 0},  {u"swohit", 0, 0},
    {u"arrhit", 0, 0},  {u"maghit", 0, 0}, {u"woosh", 0, 0},   {u"plyvoc", 0, 0},  {u"monvoc", 0, 0},
    {u"ambloop", 0, 0}, {u"ambone", 0, 0}, {u"feet", 0, 0},    {u"chamhit", 0, 0}, {u"caxehit", 0, 0},
    {u"cmaghit", 0, 0}, {u"carrhit", 0, 0}, {u"speech", 0, 0},
};

// The distance sliders: label, range and the setting each holds.
struct Distance {
    // The slider's code; code - 1 is its label and code + 1 its value text.
    uint32_t code;
    const char16_t* label;
    CtlSliderRange range;
    // A pointer to member, so that Init and OnNotify treat all the distances with the same code.
    int32_t DlgDevSoundSettings::*setting;
};
constexpr Distance DISTANCES[] = {
    {DLG_DEV_SOUND_CHILD_FALLOFF, u"FallOff", {0, 1000}, &DlgDevSoundSettings::falloff},
    {DLG_DEV_SOUND_CHILD_MIN_DIST, u"MinDist", {0, 100}, &DlgDevSoundSettings::minPercent},
    {DLG_DEV_SOUND_CHILD_MAX_DIST, u"MaxDist", {1, 10000}, &DlgDevSoundSettings::maxPercent},
    {DLG_DEV_SOUND_CHILD_DEF_DIST, u"DefDist", {1, 500}, &DlgDevSoundSettings::defDistance},
};

// The category of a slider code, or -1.
int CategoryOfSlider(uint32_t code) {
    // The lower bound is tested first because the unsigned subtraction would wrap. Codes come in
    // threes, so base + 6 is the slider of category 2, while base + 7 is its value text and gives
    // -1.
    if (code < DLG_DEV_SOUND_CHILD_CATEGORY || (code - DLG_DEV_SOUND_CHILD_CATEGORY) % 3)
        return -1;
    const uint32_t k = (code - DLG_DEV_SOUND_CHILD_CATEGORY) / 3;
    return k < DLG_DEV_SOUND_CATEGORIES ? int(k) : -1;
}

// Returns null for a code that is not a distance slider, which OnNotify uses to ignore it.
const Distance* DistanceOfSlider(uint32_t code) {
    for (const Distance& d : DISTANCES)
        if (d.code == code)
            return &d;
    return nullptr;
}

// Does nothing when the child does not exist.
void SetText(uint32_t frame, uint32_t code, const std::u16string& text) {
    if (uint32_t child = FrameGetChild(frame, code))
        CtlTextSetCodedText(child, Literal(text));
}

std::u16string Print(const char16_t* format, double value) {
    char16_t buf[PRINT_CHARS];
    StrPrintf(buf, std::size(buf), format, value);
    return buf;
}

// The value text of a code, and after a distance the default distance's
// minimum and maximum.
void ShowValue(uint32_t frame, uint32_t code, int32_t value) {
    SetText(frame, code, DlgDevSoundFormatValue(code, value));
    if (code == DLG_DEV_SOUND_CHILD_MIN_DIST + 1 || code == DLG_DEV_SOUND_CHILD_MAX_DIST + 1 ||
        code == DLG_DEV_SOUND_CHILD_DEF_DIST + 1) {
        // Both derived texts come from the stored settings, not from the value argument, so a
        // caller has to store a new setting before showing it. With a default distance of 90, a
        // minimum of 30 percent shows 27.00 and a maximum of 1200 percent shows 1080.00.
        const double def = s_settings.defDistance;
        SetText(frame, DLG_DEV_SOUND_CHILD_DEF_MIN, Print(u"DefMinDist: %.2f'", def * s_settings.minPercent / 100));
        SetText(frame, DLG_DEV_SOUND_CHILD_DEF_MAX, Print(u"DefMaxDist: %.2f'", def * s_settings.maxPercent / 100));
    }
}

// The first three settings are kept as whole hundredths, so the integer sliders can give
// fractions: a falloff of 250 is passed as 2.5.
void Apply3d() {
    SndSet3dParams(float(s_settings.falloff) / 100, float(s_settings.minPercent) / 100,
                   float(s_settings.maxPercent) / 100, float(s_settings.defDistance) * DEFAULT_DISTANCE_SCALE);
}

void CreateControls(uint32_t frame) {
    const auto text = [frame](uint32_t code, const std::u16string& literal) {
        FrameCreate(frame, 0, code, CtlTextProc, const_cast<char16_t*>(Literal(literal)));
    };
    for (const Distance& d : DISTANCES) {
        text(d.code - 1, d.label);
        // A copy, because the table is constant and FrameCreate takes a pointer to data that is
        // not.
        CtlSliderRange range = d.range;
        FrameCreate(frame, 0, d.code, UiCtlSliderProc, &range);
        // Value texts start empty; Init fills them once all the controls exist.
        text(d.code + 1, u"");
    }
    text(DLG_DEV_SOUND_CHILD_DEF_MIN, u"");
    text(DLG_DEV_SOUND_CHILD_DEF_MAX, u"");
    for (unsigned k = 0; k < DLG_DEV_SOUND_CATEGORIES; ++k) {
        // Steps of three leave room for the label below and the value text above without touching
        // the neighbouring category's codes.
        const uint32_t slider = DLG_DEV_SOUND_CHILD_CATEGORY + 3 * k;
        text(slider - 1, s_categories[k].name);
        CtlSliderRange range{CATEGORY_MIN, CATEGORY_MAX};
        FrameCreate(frame, 0, slider, UiCtlSliderProc, &range);
        text(slider + 1, u"");
    }
}

// One row per slider (label, slider and value text side by side), the
// two derived distances a row each between the distances and the
// categories.
void RegisterForm(uint32_t frame) {
    FrameFormControl controls[DLG_DEV_SOUND_CONTROLS] = {};
    // Counts the controls filled in so far, across all the rows; y likewise adds up the row
    // heights and ends as the height of the form.
    unsigned n = 0;
    float y = 0;
    const auto row = [&](uint32_t slider) {
        const auto at = [&](uint32_t code, float x, float w) {
            controls[n++] = {code, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(ROW_HEIGHT),
                             FRAME_FORM_L | FRAME_FORM_T, uint32_t(w), uint32_t(ROW_HEIGHT)};
        };
        at(slider - 1, 0, LABEL_WIDTH);
        at(slider, LABEL_WIDTH + GAP, SLIDER_WIDTH);
        at(slider + 1, WIDTH - VALUE_WIDTH, VALUE_WIDTH);
        y += ROW_HEIGHT;
    };
    for (const Distance& d : DISTANCES)
        row(d.code);
    // These two texts have no slider, so each takes the full width as a single control.
    for (uint32_t code : {DLG_DEV_SOUND_CHILD_DEF_MIN, DLG_DEV_SOUND_CHILD_DEF_MAX}) {
        controls[n++] = {code, 0, uint32_t(y), uint32_t(WIDTH), uint32_t(ROW_HEIGHT), FRAME_FORM_L | FRAME_FORM_T,
                         uint32_t(WIDTH), uint32_t(ROW_HEIGHT)};
        y += ROW_HEIGHT;
    }
    for (unsigned k = 0; k < DLG_DEV_SOUND_CATEGORIES; ++k)
        row(DLG_DEV_SOUND_CHILD_CATEGORY + 3 * k);
    // Three controls per distance, two derived texts and three per category must fill the array
    // exactly. Adding a row means changing DLG_DEV_SOUND_CONTROLS too, as the array is sized by
    // it.
    ASSERT(n == DLG_DEV_SOUND_CONTROLS);
    FrameRegisterForm(frame, DLG_DEV_SOUND_FORM, {WIDTH, y}, n, controls);
    FrameSetSize(frame, WIDTH, y);
}

void SetSlider(uint32_t frame, uint32_t code, int32_t value) {
    // The value is carried in the pointer itself. Going through intptr_t keeps the sign, which the
    // negative category values need; OnNotify unpacks it the same way.
    FrameSendMsg(FrameGetChild(frame, code), CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(intptr_t(value)),
                 nullptr);
}

// The sliders at the kept settings; every category back to 0.
void Init(uint32_t frame) {
    for (const Distance& d : DISTANCES) {
        // Reads the setting through the table's member pointer, so a slider, its text and its
        // stored value cannot get out of step here.
        const int32_t value = s_settings.*d.setting;
        SetSlider(frame, d.code, value);
        ShowValue(frame, d.code + 1, value);
    }
    for (unsigned k = 0; k < DLG_DEV_SOUND_CATEGORIES; ++k) {
        Category& c = s_categories[k];
        c.value = 0;
        SetSlider(frame, DLG_DEV_SOUND_CHILD_CATEGORY + 3 * k, c.value);
        ShowValue(frame, DLG_DEV_SOUND_CHILD_CATEGORY + 3 * k + 1, c.value);
    }
}

// The order matters: the form refers to the controls by code, and Init sends values to sliders and
// texts that must already exist.
void Build(uint32_t frame) {
    FrameSetTitle(frame, Literal(u"DlgDevSound"));
    CreateControls(frame);
    RegisterForm(frame);
    Init(frame);
}

// Other notifications are ignored. A changed slider is looked up first as a category and then as a
// distance; a code that is neither changes nothing.
void OnNotify(uint32_t frame, const FrameMsgNotify* n) {
    if (n->notifyId != CTL_SLIDER_NOTIFY_CHANGED)
        return;
    const auto value = int32_t(reinterpret_cast<intptr_t>(n->data));
    if (const int k = CategoryOfSlider(n->childCode); k >= 0) {
        // The clamped value is both stored and shown, so the text matches what
        // DlgDevSoundGetCategory returns.
        s_categories[k].value = std::clamp(value, CATEGORY_MIN, CATEGORY_MAX);
        ShowValue(frame, n->childCode + 1, s_categories[k].value);
    } else if (const Distance* d = DistanceOfSlider(n->childCode)) {
        // Stored before ShowValue and Apply3d run, since both read s_settings. A value of 5000
        // from the MinDist slider, whose range ends at 100, would be kept as 100.
        s_settings.*d->setting = std::clamp(value, d->range.min, d->range.max);
        ShowValue(frame, n->childCode + 1, s_settings.*d->setting);
        Apply3d();
    }
}

// ---- The text window --------------------------------------------------------

constexpr uint32_t VIEW_STYLES = 0x20380;  // scrolls on the right, filling and sized by the window
constexpr uint32_t DIALOG_LOOK = 89;
constexpr uint32_t VIEW_CHILD = 0;
// Each name serves twice in BuildTextList, as the colour reference and as the text shown in that
// colour.
constexpr const char16_t* MARKUP_COLORS[DLG_DEV_TEXT_MARKUP_COLORS] = {
    u"@CinName",   u"@ItemCommon", u"@ItemEnhance", u"@ItemUncommon", u"@ItemRare",
    u"@ItemUnique", u"@ItemDull",  u"@ItemBasic",   u"@ItemBonus",    u"@ItemAssign",
    u"@ItemCustom", u"@ItemRestrict", u"@Label",    u"@Quest",        u"@Warning",
};
// Indexed by text style number, so the order must follow the style numbering.
constexpr const char16_t* STYLE_NAMES[] = {
    u"BODY",     u"BODY_EMPHASIS", u"BODY_DEEMPHASIS", u"CONTROL",    u"CONTROL_DISABLED", u"CONTROL_HIGHLIGHT",
    u"TITLEBAR", u"HEADER_1",      u"HEADER_2",        u"BANNER_SUB", u"BANNER",           u"CINECAPTION",
};
// Indexed by a style's font number, which is a different numbering: TITLEBAR is 2 here but 6 among
// the styles.
constexpr const char16_t* FONT_NAMES[] = {
    u"BODY", u"BODY_EMPHASIS", u"TITLEBAR", u"HEADER_1", u"HEADER_2", u"CINECAPTION", u"BANNER_SUB", u"BANNER",
};
struct Effect {
    uint32_t bit;
    const char16_t* name;
};
// DlgDevTextDescribe prints effect names in this order. Each entry has a single bit of its own,
// which its clearing of handled bits relies on.
constexpr Effect EFFECTS[] = {
    {0x1, u"Bold"},   {0x2, u"Hotkey"},          {0x4, u"Inverse"},     {0x8, u"Outline"},    {0x10, u"Shadow"},
    {0x20, u"Shadow Inverse"}, {0x40, u"Shadow Soft"}, {0x80, u"Strikeout"}, {0x100, u"Underline"},
};

template <size_t N>
const char16_t* NameOf(const char16_t* const (&names)[N], uint32_t index) {
    // An index past the table gives a question mark, so a style or font added without a name still
    // prints.
    return index < N ? names[index] : u"?";
}

// The arguments go to StrPrintf as they are, so their types must match the format; strings are
// passed as character pointers.
void Append(std::u16string* out, const char16_t* format, auto... args) {
    char16_t buf[PRINT_CHARS];
    StrPrintf(buf, std::size(buf), format, args...);
    *out += buf;
}

void BuildTextList(uint32_t frame) {
    const uint32_t view = FrameCreate(frame, VIEW_STYLES, VIEW_CHILD, UiCtlViewProc, nullptr);
    const CtlViewPageSpec listSpec{0, CtlFrameListProc, nullptr};
    CtlViewSetPage(view, &listSpec);
    // The list is the page that the view has just made from the spec, so it can be fetched only
    // after CtlViewSetPage.
    const uint32_t list = CtlViewGetPage(view);
    // Runs through the whole list to keep the codes unique: style i takes 2i for its sample and 2i
    // + 1 for its description, and the markup items follow on.
    uint32_t code = 0;
    for (unsigned i = 0; i < CONST_TEXT_STYLES; ++i) {
        const uint32_t sample =
            CtlFrameListAddItem(list, 0, code++, CtlTextProc, const_cast<char16_t*>(TextBuildCodedId(DLG_DEV_TEXT_SAMPLE)));
        // Only the sample is drawn in the style being shown; the description below it keeps its
        // own look and gets a fixed colour.
        FrameSetTextStyle(sample, int32_t(i));
        const uint32_t info = CtlFrameListAddItem(list, 0, code++, CtlTextProc,
                                                  const_cast<char16_t*>(Literal(DlgDevTextStyleInfo(i))));
        uint32_t color = DLG_DEV_TEXT_INFO_COLOR;
        FrameSendMsg(info, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    }
    for (const char16_t* name : MARKUP_COLORS) {
        std::u16string markup;
        // Wraps the name in a colour tag that refers to that same name. The item is made with
        // CtlTextMlProc, unlike the plain texts above.
        Append(&markup, u"<c=%s>%s</c>", name, name);
        const uint32_t item =
            CtlFrameListAddItem(list, 0, code++, CtlTextMlProc, const_cast<char16_t*>(Literal(markup)));
        FrameSetTextStyle(item, DLG_DEV_TEXT_MARKUP_STYLE);
    }
}

}  // namespace dlgdev

// A reference to the live record, so a caller that holds it sees later slider changes.
const DlgDevSoundSettings& DlgDevSoundGetSettings() {
    return dlgdev::s_settings;
}

// Holds the last slider value until the window is next created, when Init sets every category back
// to 0.
int32_t DlgDevSoundGetCategory(unsigned index) {
    ASSERT(index < DLG_DEV_SOUND_CATEGORIES);
    return dlgdev::s_categories[index].value;
}

const char16_t* DlgDevSoundGetCategoryName(unsigned index) {
    ASSERT(index < DLG_DEV_SOUND_CATEGORIES);
    return dlgdev::s_categories[index].name;
}

// Takes the code of the value text, not of the slider. For example, 250 reads 2.50 for the
// falloff, 30 reads 30% for the minimum and -1200 stays -1200 for a category.
std::u16string DlgDevSoundFormatValue(uint32_t code, int32_t value) {
    char16_t buf[dlgdev::PRINT_CHARS];
    switch (code) {
    case DLG_DEV_SOUND_CHILD_FALLOFF + 1:
        StrPrintf(buf, std::size(buf), u"%.2f", double(value) / 100);
        break;
    case DLG_DEV_SOUND_CHILD_MIN_DIST + 1:
    case DLG_DEV_SOUND_CHILD_MAX_DIST + 1:
        // The unsigned casts here and below fit the distance ranges, which start at 0 or 1.
        StrPrintf(buf, std::size(buf), u"%u%%", unsigned(value));
        break;
    case DLG_DEV_SOUND_CHILD_DEF_DIST + 1:
        StrPrintf(buf, std::size(buf), u"%u'", unsigned(value));
        break;
    default:
        // Whatever is left must be a category's value text, so one is taken off to get back to the
        // slider code that CategoryOfSlider expects.
        ASSERT_TEXT(dlgdev::CategoryOfSlider(code - 1) >= 0, "code");
        StrPrintf(buf, std::size(buf), u"%d", value);
        break;
    }
    return buf;
}

// Each case goes on to FrameDefProc after its own work, so the default handling still sees the
// message.
int DlgDevSoundProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlTipProc;
        *base->styles |= dlgdev::POPUP_STYLE;
        break;
    }
    case FRAME_MSG_CREATE:
        // Only one window may exist at a time, since its sliders show and change the single set of
        // file-level values.
        ASSERT_TEXT(!dlgdev::s_instances, "!s_instance++");
        ++dlgdev::s_instances;
        dlgdev::Build(hdr->frameId);
        break;
    case FRAME_MSG_DESTROY:
        ASSERT_TEXT(dlgdev::s_instances == 1, "!--s_instance");
        --dlgdev::s_instances;
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        dlgdev::OnNotify(hdr->frameId, static_cast<const FrameMsgNotify*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Works from its arguments and the name tables alone; DlgDevTextStyleInfo supplies the stored
// style and its height.
std::u16string DlgDevTextDescribe(unsigned index, const ConstTextStyle& style, float height) {
    using dlgdev::Append;
    std::u16string out;
    Append(&out, u"    * Style: %s (%d)\n    * Font: %s (%d)\n", dlgdev::NameOf(dlgdev::STYLE_NAMES, index), int(index),
           dlgdev::NameOf(dlgdev::FONT_NAMES, style.font), int(style.font));
    Append(&out, u"    * Effects: %#x", style.flags);
    if (style.flags) {
        out += u" (";
        // Holds the bits still to be named. When it reaches 0 the name being printed is the last
        // one and closes the bracket: 0x11 gives "Bold, " with 0x10 left, then "Shadow)".
        uint32_t left = style.flags;
        for (const dlgdev::Effect& e : dlgdev::EFFECTS) {
            if (!(left & e.bit))
                continue;
            left &= ~e.bit;
            Append(&out, left ? u"%s, " : u"%s)", e.name);
        }
        // Bits without a name are left over and end the list with a question mark: 0x201 gives
        // "Bold, ?)".
        if (left)
            out += u"?)";
    }
    out += u"\n";
    Append(&out, u"    * Color (RGB): 0x%X%X%X (%u, %u, %u)\n", style.red, style.green, style.blue, style.red,
           style.green, style.blue);
    Append(&out, u"    * Height: %.1f\n\n", double(height));
    return out;
}

// The looked-up style is dereferenced at once, so the index must be that of an existing style, as
// in the loop of BuildTextList.
std::u16string DlgDevTextStyleInfo(unsigned index) {
    return DlgDevTextDescribe(index, *ConstTextStyleGet(index), FrameGetTextStyleHeight(int32_t(index)));
}

int DlgDevTextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= dlgdev::POPUP_STYLE;
        break;
    case FRAME_MSG_CREATE:
        dlgdev::BuildTextList(hdr->frameId);
        FrameSubclass(hdr->frameId, UiCtlDlgProc, dlgdev::DIALOG_LOOK);
        FrameSetTitle(hdr->frameId, dlgdev::Literal(u"DlgDevText"));
        break;
    case FRAME_MSG_MEASURE:
        // The window asks for the size its view wants within the space available; without the view
        // the size is left to the default handling.
        if (uint32_t view = FrameGetChild(hdr->frameId, dlgdev::VIEW_CHILD)) {
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            *measure->size = FrameCalcSize(view, {measure->availWidth, measure->availHeight});
        }
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
