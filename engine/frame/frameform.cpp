// Forms: designed layouts for the children of one window. A form gives each
// control a position and size in a design space and the edges it keeps its
// distance to; applying the form binds the window's children to their
// entries, by name (loaded forms) or child code (registered forms), and the
// layout pass asks here for their sizes and positions.
//
// Form files come from the data archive and are outside input: malformed
// entries are logged (severity 2) and skipped, so the frame they name keeps
// its default placement.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"
#include "base/rtl/str.h"
#include "engine/frame/framepriv.h"

namespace {

// Marks a ControlSpec whose key is a child code instead of a name hash. FrameRegisterForm sets it
// on the specs it adds, and FindChild chooses its comparison by it.
constexpr uint32_t CONTROL_REGISTERED = 0x80000000u;
constexpr unsigned MAX_CONTROLS = 0xFFFF;  // the form record's u16 indices

// One form: its design size and the run of its controls in s_ctlSpecs, from first up to but not
// including first + count. The run is contiguous because each form's controls are appended
// together.
struct FormRecord {
    uint32_t hash;
    uint16_t defW, defH;
    uint16_t first, count;
};

// One control's entry. x and y are signed design coordinates from the top left. A zero w or h is
// passed on as zero and never stretched. defW and defH are handed out separately by
// FrameFormDefSize.
struct ControlSpec {
    uint32_t key;
    uint32_t formHash;
    uint32_t flags;
    int16_t x, y;
    uint16_t w, h, defW, defH;
};

// FindForm searches by halves, so new records must go in through InsertForm. Frames remember the
// form's hash, not a pointer, because an insertion moves the records.
std::vector<FormRecord> s_forms;  // sorted by hash
// Grows at the end until the reset, so the indices stored in FormRecord::first and in a frame's
// form.control keep pointing at the same entry.
std::vector<ControlSpec> s_ctlSpecs;
uint16_t s_screenW, s_screenH;    // the design size of the form "SCREEN"

FormRecord* FindForm(uint32_t hash) {
    auto it = std::lower_bound(s_forms.begin(), s_forms.end(), hash,
                               [](const FormRecord& f, uint32_t h) { return f.hash < h; });
    return it != s_forms.end() && it->hash == hash ? &*it : nullptr;
}

// The caller has already checked with FindForm that the hash is new. The returned pointer holds
// only until the next insertion, so both callers assign through it at once.
FormRecord* InsertForm(uint32_t hash) {
    auto it = std::lower_bound(s_forms.begin(), s_forms.end(), hash,
                               [](const FormRecord& f, uint32_t h) { return f.hash < h; });
    return &*s_forms.insert(it, FormRecord{hash, 0, 0, 0, 0});
}

// True for exactly two or three characters that are all 0x100 or above. The tests run left to
// right and stop at the terminator, so a short or empty string is not read past its end.
bool IsPseudoPath(const char16_t* path) {
    if (path[0] < 0x100 || path[1] < 0x100)
        return false;
    return !path[2] || (path[2] >= 0x100 && !path[3]);
}

// A whole decimal number in [lo, hi]; an absent value is 0.
bool ParseNumber(const char16_t* text, long lo, long hi, long* out) {
    *out = 0;
    if (!text || !*text)
        return true;
    // One sign is taken off first; a lone "-" or "+" is then rejected because no digit follows.
    bool negative = *text == u'-';
    if (negative || *text == u'+')
        ++text;
    if (!*text)
        return false;
    long value = 0;
    for (; *text; ++text) {
        if (*text < u'0' || *text > u'9')
            return false;
        value = value * 10 + (*text - u'0');
        // Checked after each digit, so value never gets beyond 10 * 1000000 + 9 and cannot
        // overflow a long, however many digits the text has.
        if (value > 1000000)
            return false;
    }
    value = negative ? -value : value;
    if (value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

// Letters may come in either case, order and number: setting bit 0x20 turns 'R' (0x52) into 'r'
// (0x72). Unknown letters are ignored, and absent text gives no flags.
uint32_t ParseFlags(const char16_t* text) {
    uint32_t flags = 0;
    for (; text && *text; ++text) {
        switch (*text | 0x20) {
        case u'b': flags |= FRAME_FORM_B; break;
        case u'l': flags |= FRAME_FORM_L; break;
        case u'r': flags |= FRAME_FORM_R; break;
        case u't': flags |= FRAME_FORM_T; break;
        case u's': flags |= FRAME_FORM_S; break;
        default: break;
        }
    }
    return flags;
}

void LoadSection(HProfile profile, const char16_t* section) {
    uint32_t hash = StrHashI(section);
    // Names are compared by hash only, so a repeated section and a true collision look alike. The
    // form that came first is kept.
    if (FindForm(hash)) {
        LogMsg(2, "Frame: Form '%S' hashes to same value as an existing form.", section);
        return;
    }
    long dw = 0, dh = 0;
    const char16_t* dwText = ProfileGetString(profile, section, u"DefSize", nullptr, 0);
    const char16_t* dhText = ProfileGetString(profile, section, u"DefSize", nullptr, 1);
    if (!ParseNumber(dwText, 0, 0xFFFF, &dw) || !ParseNumber(dhText, 0, 0xFFFF, &dh)) {
        LogMsg(2, "Frame: Form '%S' has a bad 'DefSize'; the form is skipped", section);
        return;
    }
    // first is taken before any control is appended. Together with the count worked out at the
    // end, it covers just the entries this section added.
    FormRecord form{hash, uint16_t(dw), uint16_t(dh), uint16_t(s_ctlSpecs.size()), 0};
    // Controls with the S flag are laid out against this size, so it is kept apart from the sorted
    // records.
    if (!StrCmpI(section, u"SCREEN")) {
        s_screenW = form.defW;
        s_screenH = form.defH;
    }
    std::vector<uint32_t> keys;
    HProfKeyEnum keyEnum = ProfKeyEnumCreate(profile, section);
    while (const char16_t* key = ProfKeyEnumNext(keyEnum)) {
        if (!StrCmpI(key, u"DefSize"))
            continue;
        // Keeps indices and counts within 16 bits. The form is still recorded below with the
        // controls that did fit.
        if (s_ctlSpecs.size() >= MAX_CONTROLS) {
            LogMsg(2, "Frame: Too many form controls; '%S' and later ones are skipped", key);
            break;
        }
        uint32_t keyHash = StrHashI(key);
        if (std::find(keys.begin(), keys.end(), keyHash) != keys.end()) {
            LogMsg(2,
                   "Frame: Control key '%S' in form '%S' hashes to the same value as another "
                   "key in the same section.",
                   key, section);
            continue;  // the first entry stays bound
        }
        // The values are x, y, w, h, flags, defW, defH. Slot 4 is skipped because flags are
        // letters, so v[4] stays unset and must not be read.
        long v[7];
        static constexpr long LO[7] = {-32768, -32768, 0, 0, 0, 0, 0};
        static constexpr long HI[7] = {32767, 32767, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF};
        bool good = true;
        for (unsigned i = 0; i < 7 && good; ++i) {
            if (i == 4)
                continue;  // the flags
            good = ParseNumber(ProfileGetString(profile, section, key, nullptr, i), LO[i], HI[i],
                               &v[i]);
        }
        // A value at index 7 means the entry has more fields than the format knows, which counts
        // as malformed too.
        if (!good || ProfileGetString(profile, section, key, nullptr, 7)) {
            LogMsg(2, "Frame: Control '%S' in form '%S' is malformed and is skipped", key,
                   section);
            continue;
        }
        // Recorded only once the entry has parsed, so a malformed entry does not claim its hash.
        keys.push_back(keyHash);
        uint32_t flags = ParseFlags(ProfileGetString(profile, section, key, nullptr, 4));
        // Left-only and top-only controls take their offset straight from x or y. Right, stretched
        // and centred ones subtract the design size, so a zero there is worth a warning. The S
        // flag uses the size of SCREEN instead.
        if (!(flags & FRAME_FORM_S)) {
            if ((flags & (FRAME_FORM_L | FRAME_FORM_R)) != FRAME_FORM_L && !form.defW)
                LogMsg(1, "Control '%S' in form '%S' requires a non-zero 'DefSize' width value",
                       key, section);
            if ((flags & (FRAME_FORM_B | FRAME_FORM_T)) != FRAME_FORM_T && !form.defH)
                LogMsg(1, "Control '%S' in form '%S' requires a non-zero 'DefSize' height value",
                       key, section);
        }
        s_ctlSpecs.push_back({keyHash, hash, flags, int16_t(v[0]), int16_t(v[1]), uint16_t(v[2]),
                              uint16_t(v[3]), uint16_t(v[5]), uint16_t(v[6])});
    }
    HandleClose(keyEnum);
    // Skipped entries were never appended, so the growth of the array is the number of usable
    // controls.
    form.count = uint16_t(s_ctlSpecs.size() - form.first);
    *InsertForm(hash) = form;
}

// Returns the first match in child order; a later sibling with the same name or code is not bound
// by this entry.
CFrame* FindChild(CFrame* parent, const ControlSpec& spec) {
    for (CFrame* child = FrameRelative(parent, FRAME_REL_FIRST_CHILD, nullptr); child;
         child = FrameRelative(parent, FRAME_REL_NEXT_CHILD, child)) {
        if (spec.flags & CONTROL_REGISTERED ? child->msg.m_code == spec.key
                                            : child->relation.nameHash == spec.key)
            return child;
    }
    return nullptr;
}

// The parent keeps the form's hash, and each matched child keeps the index of its own entry. An
// unknown form changes nothing, and children without an entry keep whatever binding they had.
void Apply(CFrame* frame, uint32_t hash) {
    const FormRecord* form = FindForm(hash);
    if (!form)
        return;
    frame->form.form = int32_t(hash);
    for (unsigned i = form->first; i < unsigned(form->first) + form->count; ++i) {
        if (CFrame* child = FindChild(frame, s_ctlSpecs[i])) {
            child->form.control = int32_t(i);
            // The binding alone moves nothing; the child has to go through layout again to take
            // its new size and position.
            FrameQueueLayout(child);
        }
    }
}

// A negative index means the frame is not bound. The upper check also covers frames that outlive
// FrameFormReset, which empties the array.
const ControlSpec* SpecOf(const CFrame* frame) {
    if (frame->form.control < 0 || size_t(frame->form.control) >= s_ctlSpecs.size())
        return nullptr;
    return &s_ctlSpecs[size_t(frame->form.control)];
}

// The design size the control is laid out against.
bool DesignSize(const CFrame* frame, const ControlSpec& spec, long* w, long* h) {
    if (spec.flags & FRAME_FORM_S) {
        *w = s_screenW;
        *h = s_screenH;
        return true;
    }
    const CFrame* parent = frame->Parent();
    // Looked up by hash on every call, since the form belongs to the parent and its record may
    // have moved since the form was applied.
    const FormRecord* form = parent ? FindForm(uint32_t(parent->form.form)) : nullptr;
    if (!form) {
        LOG_THROTTLED(2, "Frame: The form of frame %u's parent is gone", frame->Id());
        return false;
    }
    *w = form->defW;
    *h = form->defH;
    return true;
}

// Gives the actual size to compare with DesignSize: the parent's, or the rounded screen size for S
// controls. Both functions must choose by the same flag, or the differences taken from them mean
// nothing.
FrameSize ParentSizeFor(const ControlSpec& spec, FrameSize parent) {
    if (!(spec.flags & FRAME_FORM_S))
        return parent;
    FrameSize screen = FrameGetScreenSize();
    return {std::round(screen.w), std::round(screen.h)};
}

}  // namespace

FrameSize FrameFormDefSize(const CFrame* frame) {
    const ControlSpec* spec = SpecOf(frame);
    return spec ? FrameSize{float(spec->defW), float(spec->defH)} : FrameSize{0, 0};
}

FrameSize FrameFormDesignSize(const CFrame* frame) {
    if (frame->form.form == -1)
        return {0, 0};
    const FormRecord* form = FindForm(uint32_t(frame->form.form));
    return form ? FrameSize{float(form->defW), float(form->defH)} : FrameSize{0, 0};
}

// An axis stretches when both of its edges are kept: 50 wide in a 200 wide design gives 50 + 300 -
// 200 = 150 in a 300 wide parent. In a much smaller parent the result stops at 1.
FrameSize FrameFormControlSize(const CFrame* frame, FrameSize parentSize) {
    const ControlSpec* spec = SpecOf(frame);
    long dw, dh;
    if (!spec || !DesignSize(frame, *spec, &dw, &dh))
        return {0, 0};
    FrameSize p = ParentSizeFor(*spec, parentSize);
    long pw = std::lround(p.w), ph = std::lround(p.h);
    long w = spec->w, h = spec->h;
    constexpr uint32_t LR = FRAME_FORM_L | FRAME_FORM_R, BT = FRAME_FORM_B | FRAME_FORM_T;
    if (w && (spec->flags & LR) == LR)
        w = std::max(1L, w + pw - dw);
    if (h && (spec->flags & BT) == BT)
        h = std::max(1L, h + ph - dh);
    return {float(w), float(h)};
}

// Works in whole pixels measured down from the parent's top. size is the size the frame really
// has, which may differ from the entry's, so right and bottom edges stay in place for any size.
FramePoint FrameFormControlPosition(const CFrame* frame, FrameSize size, FrameSize parentSize) {
    const ControlSpec* spec = SpecOf(frame);
    long dw, dh;
    if (!spec || !DesignSize(frame, *spec, &dw, &dh))
        return {0, 0};
    FrameSize p = ParentSizeFor(*spec, parentSize);
    long pw = std::lround(p.w), ph = std::lround(p.h);
    long fw = std::lround(size.w), fh = std::lround(size.h);
    auto half = [](long v) { return long(uint32_t(v) / 2u); };
    long x, y;
    // L wins over R, because a control keeping both edges starts at x and has already been
    // stretched. R alone: x 10, w 50, design 200, parent 300, frame 50 give 10 + 50 + 300 - 200 -
    // 50 = 110. With neither, the distance between the middles is kept: x 0, w 40 and a frame of
    // 40 give 20 + 150 + 0 - 100 - 20 = 50.
    if (spec->flags & FRAME_FORM_L)
        x = spec->x;
    else if (spec->flags & FRAME_FORM_R)
        x = spec->x + spec->w + pw - dw - fw;
    else
        x = half(spec->w) + half(pw) + spec->x - half(dw) - half(fw);
    if (spec->flags & FRAME_FORM_T)
        y = spec->y;
    else if (spec->flags & FRAME_FORM_B)
        y = spec->y + spec->h + ph - dh - fh;
    else
        y = half(spec->h) + half(ph) + spec->y - half(dh) - half(fh);
    if ((spec->flags & FRAME_FORM_S) && frame->Parent()) {
        // Placed on the screen: take away where the parent sits on it.
        const FrameRectF& pc = frame->Parent()->rect.client;
        x -= std::lround(pc.x0);
        // Screen coordinates run upwards, so the parent's distance from the top is the screen
        // height less y1. With a height of 600 and y1 at 100, a y of 50 becomes 50 - 500 = -450.
        y -= std::lround(FrameGetScreenSize().h - pc.y1);
    }
    return {float(x), float(y)};
}

void FrameLoadForms(const char16_t* filename) {
    ASSERT_TEXT(filename, "filename");
    HProfile profile = ProfileCreate();
    if (!ProfileLoad(profile, filename)) {
        // Such a path has no readable name to print, so the archive file id is logged in its
        // place.
        if (IsPseudoPath(filename))
            LogMsg(1, "Frame: Failed to load form file %#08x", ExtractArchiveFileId(filename, nullptr));
        else
            LogMsg(1, "Frame: Failed to load form file %S", filename);
        HandleClose(profile);
        return;
    }
    HProfSectionEnum sections = ProfSectionEnumCreate(profile);
    while (const char16_t* section = ProfSectionEnumNext(sections))
        LoadSection(profile, section);
    HandleClose(sections);
    HandleClose(profile);
}

// Registers the form once and applies it on each call. If the name is already known, the table
// passed in is ignored and the existing form is applied; if the controls would not fit, nothing is
// added.
void FrameRegisterForm(uint32_t frameId, const char16_t* formName, FrameSize defSize,
                       unsigned controlCount, const FrameFormControl* controls) {
    ASSERT_TEXT(formName, "formName");
    ASSERT_TEXT(controlCount, "formControlCount");
    ASSERT_TEXT(controls, "formControls");
    uint32_t hash = StrHashI(formName);
    if (!FindForm(hash) && s_ctlSpecs.size() + controlCount <= MAX_CONTROLS) {
        FormRecord form{hash, uint16_t(defSize.w), uint16_t(defSize.h),
                        uint16_t(s_ctlSpecs.size()), uint16_t(controlCount)};
        for (unsigned i = 0; i < controlCount; ++i) {
            const FrameFormControl& c = controls[i];
            // Coordinates are cut to 16 bits and then read as signed, so 0xFFFB arrives as -5. The
            // added flag makes FindChild compare child codes.
            s_ctlSpecs.push_back({c.childCode, hash, c.flags | CONTROL_REGISTERED,
                                  int16_t(uint16_t(c.x)), int16_t(uint16_t(c.y)), uint16_t(c.w),
                                  uint16_t(c.h), uint16_t(c.defW), uint16_t(c.defH)});
        }
        *InsertForm(hash) = form;
    }
    if (CFrame* frame = FrameLookupOrRoot(frameId))
        Apply(frame, hash);
}

void FrameApplyForm(uint32_t frameId, const char16_t* formName) {
    ASSERT_TEXT(formName, "formName");
    if (CFrame* frame = FrameLookupOrRoot(frameId))
        Apply(frame, StrHashI(formName));
}

// Frames are not touched. Those still bound find no entry in the emptied array and get zero sizes
// and positions.
void FrameFormReset() {
    s_forms.clear();
    s_ctlSpecs.clear();
    s_screenW = s_screenH = 0;
}
