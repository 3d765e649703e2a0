// The appearance page, its pickers and their previews (crappearance.h).
//
// Each picker keeps whether it is open, whether its previews are stale
// (rebuild pending) or its choices changed with the sex or profession
// (layout pending), the record's step as last seen and how many previews
// the running build has given their word. A preview is a doll (gmdoll.h)
// under a class of its own that grows under the mouse and while chosen,
// fades on its own timer and tells the record when clicked.
#include "qv/ui/game/charcreate/crappearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/random.h"
#include "engine/controls/ctl.h"
#include "engine/text/text.h"
#include "qv/char/chardata.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/game/gmdoll.h"
#include "qv/ui/uistart.h"

namespace crappearance {

// ---- geometry

constexpr float PICKER_WIDTH = 308, CELL_PITCH = 73, PICKER_EXTRA_HEIGHT = 27;
constexpr float GRID_LEFT = 8, GRID_BOTTOM = 23;  // from the picker's edges to the grid's
constexpr uint32_t GRID_COLUMNS = 4;
// Measured from a cell at its resting size: how far the ring reaches left of it and above its top
// edge, and the side of the square ring.
constexpr float RING_LEFT = 8.1f, RING_TOP = 7.1f, RING_SIZE = 85.1f;
constexpr float CELL_ART_GROWTH = 2.5f;
constexpr float LABEL_LEFT = 8, LABEL_BOTTOM = 2, LABEL_HEIGHT = 24;
constexpr float PAGE_SIDE = 20, PAGE_BOTTOM = 36, PAGE_GAP = 40;

// ---- looks

constexpr uint32_t PICKER_STYLES = FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t CELL_STYLES = 0x18200;
// A grown cell takes a depth of its own above its resting neighbours, which it overlaps, and the
// ring's depth is higher than both.
constexpr int32_t BACKGROUND_DEPTH = 0, CELL_DEPTH = 1, CELL_DEPTH_GROWN = 2, RING_DEPTH = 4;
constexpr float BACKGROUND_CLOSED = 0.1f;
constexpr int32_t LABEL_TEXT_STYLE = 8;
// As an unsigned word this is 0xFFFFEAB8.
constexpr uint32_t LABEL_COLOR = uint32_t(-5448);
constexpr uintptr_t LABEL_EFFECTS = 16;
constexpr unsigned ART_VALUE = 7, ART_FLAGS = 0x12;
constexpr const char16_t* GROUP_FORM = u"CharCreate-AppearanceGroup";
// The range must match the cases of CrAppearanceKeyMove, which asserts on another key.
constexpr uint32_t KEY_FIRST = 28, KEY_LAST = 31, KEY_FLAGS = FRAME_KEY_ANY_MODIFIERS;
constexpr float PHASE_MAX = 2;

// ---- behaviour

constexpr uint32_t TIMER_BUILD = 1, TIMER_FADE = 2;
// This sets how finely a fade is stepped, not how long it lasts: OnTimer advances by the time that
// really passed.
constexpr float FADE_STEP_SECONDS = 0.01666f;
constexpr uint32_t CELL_CAMERA_IMMEDIATE = 1;
// Every bit set but the lowest four.
constexpr intptr_t CELL_PART_MASK = -16;
// Kinds whose change leaves a picker's previews as they are: the body
// scale (every preview has its own) and the profession (its broadcast
// refreshes them).
constexpr uint32_t KIND_BODY_SCALE = CHAR_APPEARANCE_BODY, KIND_PROFESSION = CHAR_APPEARANCE_PROFESSION;
// Given to each preview in place of the record's own body scale, see CCrAppearancePicker::Word.
constexpr uint32_t BODY_SCALE_ALL = 0xF;

struct PickerRow {
    const char16_t* name;
    uint32_t kind, preset, label;
};
// A row's index is also the picker's child code on the page, so the rows must stay in the order of
// the CR_APPEARANCE_PICKER_ codes that the page's layout uses.
constexpr PickerRow PICKERS[CR_APPEARANCE_PICKERS] = {
    {u"HairStyle", CHAR_APPEARANCE_HAIR_STYLE, 5, 415},
    {u"HairColor", CHAR_APPEARANCE_HAIR_COLOR, 5, 416},
    {u"FaceType", CHAR_APPEARANCE_FACE, 4, 419},
    {u"SkinColor", CHAR_APPEARANCE_SKIN_COLOR, 3, 417},
};

// Lives on the picker's stack while the cell's frame is created, so the cell copies what it needs
// in OnCreate. The word is 0 at that time; the real one follows with GM_DOLL_MSG_APPEARANCE.
struct CellParam {
    CrContext* context;
    uint32_t kind, preset, index, word;
};

// Small numbers and flags travel in the message pointer itself; ValueOf reads them back. A value
// of 0 arrives as a null pointer, which the receivers of flags take as false.
void* Value(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

uintptr_t ValueOf(const void* msg) {
    return reinterpret_cast<uintptr_t>(msg);
}

// Both forms use the art from its origin to dims. The nine-slice form is for frames whose size
// varies, such as the picker's panel.
void AddArt(uint32_t frameId, const FrameRectF& rect, uint32_t fileId, FramePoint dims, bool nineSlice) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    if (nineSlice)
        FrameContentAddArtNineSlice(frameId, &rect, path, dims, ART_VALUE, ART_FLAGS, 0, nullptr);
    else
        FrameContentAddArt(frameId, &rect, path, dims, {0, 0}, dims, ART_VALUE, ART_FLAGS, 0, nullptr);
}

// The picker's panel: nine-slice art over the whole frame.
int PanelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 1)
            AddArt(hdr->frameId, rebuild->frameRect, CR_APPEARANCE_PANEL_FILE_ID, {128, 128}, true);
    }
    return FrameDefProc(hdr, msg, out);
}

// The label's strip behind its text.
int LabelArtProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 1)
            AddArt(hdr->frameId, rebuild->frameRect, CR_APPEARANCE_LABEL_FILE_ID, {256, 64}, false);
    }
    return FrameDefProc(hdr, msg, out);
}

// ---- one preview

class CCrAppearanceCell : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    // The click changes the record but not m_selected: that comes from the picker through
    // CR_CELL_MSG_SELECTED, so the cells cannot disagree about which of them is chosen.
    void OnMouseDown(const FrameMsgMouse*) override {
        CrContextSetAppearance(m_context, m_kind, m_index);
        UiPlaySoundFile(CHAR_CREATE_SOUND_FILE_ID);
    }
    // A chosen cell stays grown when the mouse leaves it, and a hovered one stays grown when it
    // loses the choice (Select).
    void OnMouseOver(uintptr_t entered) override {
        m_hovered = entered != 0;
        Grow(m_hovered || m_selected);
    }
    // Size and offset approach their targets step by step. The velocities are kept between ticks,
    // so a target that flips halfway turns the motion around without a jump.
    void OnTick(const FrameMsgTick* msg) override {
        m_size = GmCtlColorCellSmooth(m_size, m_sizeTarget, &m_sizeVelocity, msg->elapsed);
        m_offset = GmCtlColorCellSmooth(m_offset, m_offsetTarget, &m_offsetVelocity, msg->elapsed);
        Place();
    }
    void OnTimer(const FrameMsgTimer* msg) override;
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        if (!(msg->layers & 1))
            return;
        const FrameRectF& r = msg->clientRect;
        const float g = CELL_ART_GROWTH;
        // The frame art reaches 2.5 units past the client rectangle on each side.
        AddArt(m_frameId, {r.x0 - g, r.y0 - g, r.x1 + g, r.y1 + g}, CR_APPEARANCE_CELL_FILE_ID, {64, 64}, true);
    }

    void Select(bool selected) {
        m_selected = selected;
        Grow(m_selected || m_hovered);
    }
    void Fade(const CrAppearanceFade& fade);

private:
    // Sets the targets and leaves the motion to OnTick. The depth changes at once, so a growing
    // cell lies over its neighbours from its first step and a shrinking one drops back before it
    // has its resting size.
    void Grow(bool grown) {
        m_sizeTarget = grown ? CR_CELL_SIZE_GROWN : CR_CELL_SIZE_REST;
        m_offsetTarget = grown ? CR_CELL_OFFSET_GROWN : 0;
        FrameSetDepth(m_frameId, grown ? CELL_DEPTH_GROWN : CELL_DEPTH);
    }
    // Runs on each tick, so it leaves the frame alone once the motion has settled.
    void Place() {
        if (m_size == m_placedSize && m_offset == m_placedOffset)
            return;
        m_placedSize = m_size;
        m_placedOffset = m_offset;
        FrameSetPosition(m_frameId, CrAppearanceCellPosition(m_index, m_size, m_offset), {m_size, m_size});
    }

    CrContext* m_context = nullptr;
    uint32_t m_kind = 0, m_index = 0;
    bool m_hovered = false, m_selected = false;
    float m_fadeSeconds = 0, m_fadeProgress = 0, m_fadeFrom = 0, m_fadeTo = 0;
    float m_size = CR_CELL_SIZE_REST, m_sizeTarget = CR_CELL_SIZE_REST, m_sizeVelocity = 0;
    float m_offset = 0, m_offsetTarget = 0, m_offsetVelocity = 0;
    // No real offset starts at -1, so the first Place, in OnCreate, goes through although size and
    // offset already stand at their resting values.
    float m_placedSize = -1, m_placedOffset = -1;
};

// Copies the parameter, then sets up the doll beneath by messages to the cell's own frame;
// CrAppearanceCellProc names GmDollProc as its base. Place must come after m_index is set, as the
// position depends on it.
void CCrAppearanceCell::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    const auto* param = static_cast<const CellParam*>(msg->createParam);
    ASSERT_TEXT(param->index < CR_PICK_CELLS, "index < CELLS");
    m_context = param->context;
    m_kind = param->kind;
    m_index = param->index;
    const uint32_t camera[2] = {param->preset, CELL_CAMERA_IMMEDIATE};
    FrameSendMsg(m_frameId, GM_DOLL_MSG_CAMERA, const_cast<uint32_t*>(camera), nullptr);
    FrameSendMsg(m_frameId, GM_DOLL_MSG_PART_MASK, Value(uintptr_t(CELL_PART_MASK)), nullptr);
    const uint32_t view[3] = {0, 0, param->preset};
    FrameSendMsg(m_frameId, GM_DOLL_MSG_VIEW, const_cast<uint32_t*>(view), nullptr);
    FrameSendMsg(m_frameId, GM_DOLL_MSG_APPEARANCE, Value(param->word), nullptr);
    FrameRegisterMsg(m_frameId, FRAME_MSG_TICK);
    Place();
}

// Starts a fade or turns a running one around. The opacity itself does not change here; the first
// timer step does that.
void CCrAppearanceCell::Fade(const CrAppearanceFade& fade) {
    m_fadeFrom = fade.from;
    m_fadeTo = fade.to;
    m_fadeSeconds = std::max(fade.seconds, 0.0f);
    // The fade takes up from where the opacity stands now.
    const float span = m_fadeTo - m_fadeFrom;
    // The share of the way already covered: at opacity 0.25 a fade from 0 to 1 is 0.25 done, one
    // from 1 to 0 is 0.75 done. With equal ends there is no way to go, and 1 avoids dividing by
    // zero.
    const float done = span != 0 ? (FrameGetOpacity(m_frameId) - m_fadeFrom) / span : 1;
    // An opacity outside the two ends counts as the nearer end. A cell that already has its target
    // opacity thus starts at the full time and finishes with the first step, without a flicker
    // when it is told to open again.
    m_fadeProgress = std::clamp(done, 0.0f, 1.0f) * m_fadeSeconds;
    // A running fade's timer goes first, so that one timer drives the cell.
    FrameKillTimer(m_frameId, TIMER_FADE);
    FrameSetTimer(m_frameId, TIMER_FADE, FADE_STEP_SECONDS);
}

void CCrAppearanceCell::OnTimer(const FrameMsgTimer* msg) {
    if (msg->code != TIMER_FADE)
        return;
    m_fadeProgress += msg->elapsed;
    // A fade of zero seconds is done on its first step, before the division below could see a
    // zero. The last step uses a share of exactly 1, so the opacity ends on its target.
    const bool done = !(m_fadeProgress < m_fadeSeconds);
    const float share = done ? 1 : m_fadeProgress / m_fadeSeconds;
    FrameSetOpacity(m_frameId, std::clamp(m_fadeFrom + share * (m_fadeTo - m_fadeFrom), 0.0f, 1.0f));
    if (!done)
        FrameSetTimer(m_frameId, TIMER_FADE, FADE_STEP_SECONDS);
}

// ---- one picker

class CCrAppearancePicker : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnTimer(const FrameMsgTimer* msg) override;
    void OnKeyDown(const FrameMsgKey* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;

    void SetOpen(bool open);
    void OnAppearance(uint32_t kind);
    void OnChoicesChanged();
    void OnState();
    // The number of choices for the record's race, sex and profession, capped at the cell frames
    // that exist. It is worked out anew at each call, so it can differ from one message to the
    // next.
    uint32_t Count() const {
        const uint32_t count = CrAppearanceCount(CrContextGetRace(m_context), CrContextGetSex(m_context),
                                                 CrContextGetProfession(m_context), m_kind);
        return std::min(count, uint32_t(CR_PICK_CELLS));
    }

private:
    uint32_t Cell(uint32_t index) const { return FrameGetChild(m_frameId, CR_PICK_CHILD_FIRST_CELL + index); }
    // The place of the record's value in the current choices. It may lie outside them, so callers
    // compare it with Count() before using it as a place.
    uint32_t Selected() const {
        return CrAppearanceValueToIndex(m_kind, CrContextGetAppearance(m_context, m_kind), CrContextGetRace(m_context),
                                        CrContextGetSex(m_context), CrContextGetProfession(m_context));
    }
    uint32_t Word(uint32_t index) const;
    // Goes by the step last seen in OnState, not by the record directly.
    bool Active() const { return m_state == CREATE_STATE_APPEARANCE; }
    void Refresh();
    void Rebuild();
    void MoveSelection();
    void Ring(uint32_t selected);

    CrContext* m_context = nullptr;
    uint32_t m_kind = 0, m_preset = 0;
    bool m_rebuildPending = true;  // no preview has its word yet
    bool m_open = false;
    bool m_layoutPending = false;
    // Starts as the appearance step, so the page can open a picker right after creating it, before
    // a CR_MSG_STATE has come.
    uint32_t m_state = CREATE_STATE_APPEARANCE;
    // The next preview the running build gives its word; at Count() or beyond the build is over.
    uint32_t m_built = 0;
};

// Creates all child frames once: panel, label, ring and the full set of cells. Later changes in
// the number of choices only show and hide cells. Panel, label and ring have their mouse flags
// cleared, so they do not take the mouse from the cells and the picker.
void CCrAppearancePicker::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    const auto* param = static_cast<const CrAppearancePickParam*>(msg->createParam);
    ASSERT_TEXT(param->context, "context");
    m_context = param->context;
    m_kind = param->kind;
    m_preset = param->preset;
    const uint32_t id = m_frameId;

    const uint32_t background = FrameCreate(id, 0, CR_PICK_CHILD_BACKGROUND, PanelProc, nullptr, u"Background");
    FrameSetOpacity(background, BACKGROUND_CLOSED);
    FrameSetDepth(background, BACKGROUND_DEPTH);
    FrameSetMouseFlags(background, 0, FRAME_MOUSE_ALL);

    uint32_t label = 0;
    for (const PickerRow& row : PICKERS)
        if (row.kind == m_kind)
            label = row.label;
    const uint32_t text = FrameCreate(id, 0, CR_PICK_CHILD_LABEL, CtlTextProc,
                                      const_cast<char16_t*>(TextBuildCodedId(label)), u"Label");
    FrameSubclass(text, LabelArtProc, 0);
    FrameSetTextStyle(text, LABEL_TEXT_STYLE);
    uint32_t color = LABEL_COLOR;
    FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, Value(LABEL_EFFECTS), nullptr);
    FrameSetMouseFlags(text, 0, FRAME_MOUSE_ALL);

    const uint32_t ring = FrameCreate(id, 0, CR_PICK_CHILD_SELECTION, UiCtlAnimSelectionProc, nullptr, u"Selection");
    // Opacity and visibility are separate for the ring: SetOpen fades it with the picker, while
    // Ring shows or hides it depending on whether the selection has a place.
    FrameSetOpacity(ring, 0);
    FrameSetDepth(ring, RING_DEPTH);
    FrameSetMouseFlags(ring, 0, FRAME_MOUSE_ALL);

    // The cells start hidden and without a word; SetOpen shows those that have a choice.
    for (uint32_t i = 0; i < CR_PICK_CELLS; ++i) {
        char16_t name[16];
        char narrow[16];
        // Numbered from 1: Face1 is the cell of index 0. Four letters, at most ten digits and the
        // terminator fit the 16 characters, and plain ASCII lets the loop below widen it unit by
        // unit.
        std::snprintf(narrow, sizeof narrow, "Face%u", i + 1);
        unsigned n = 0;
        for (; narrow[n]; ++n)
            name[n] = char16_t(narrow[n]);
        name[n] = 0;
        CellParam cell{m_context, m_kind, m_preset, i, 0};
        const uint32_t frame = FrameCreate(id, CELL_STYLES | FRAME_STYLE_HIDDEN, CR_PICK_CHILD_FIRST_CELL + i,
                                           CrAppearanceCellProc, &cell, name);
        FrameSetDepth(frame, CELL_DEPTH);
    }
    for (uint32_t key = KEY_FIRST; key <= KEY_LAST; ++key)
        FrameRegisterKey(id, key, KEY_FLAGS);
    // These arrive in CrAppearancePickProc, which hands them to OnAppearance, OnChoicesChanged and
    // OnState.
    for (uint32_t m : {uint32_t(CR_MSG_APPEARANCE), uint32_t(CR_MSG_SEX), uint32_t(CR_MSG_PROFESSION),
                       uint32_t(CR_MSG_STATE)})
        FrameRegisterMsg(id, m);
}

// The figure a preview shows: the record's word with this picker's field replaced by the choice at
// index. The other fields follow the record, which is why a change to one of them makes the
// previews stale.
uint32_t CCrAppearancePicker::Word(uint32_t index) const {
    const uint32_t value = CrAppearanceIndexToValue(m_kind, index, CrContextGetRace(m_context),
                                                    CrContextGetSex(m_context), CrContextGetProfession(m_context));
    // Passing all ones through the slot function gives the mask of the kind's field, so the old
    // value is cleared before the new one goes in.
    const uint32_t mask = CharCliAppearanceSetSlot(m_kind, 0xFFFFFFFFu);
    const uint32_t word = (CrContextGetWord(m_context) & ~mask) | CharCliAppearanceSetSlot(m_kind, value);
    return word | CharCliAppearanceSetSlot(KIND_BODY_SCALE, BODY_SCALE_ALL);
}

// Opens or closes the picker with its fades, and brings stale previews up to date on opening.
// Repeated calls with the same value are normal: the page sends the state to all its pickers
// whenever the mouse moves onto a frame in one of them.
void CCrAppearancePicker::SetOpen(bool open) {
    // Kept even outside the appearance step, where nothing is shown; OnState applies it when the
    // step comes back.
    m_open = open;
    if (!Active())
        return;
    const uint32_t count = Count();
    for (uint32_t i = 0; i < CR_PICK_CELLS; ++i) {
        const uint32_t cell = Cell(i);
        if (i >= count) {
            FrameShow(cell, 0);
            continue;
        }
        // The ends are those of a full fade; the cell itself takes up from its present opacity. On
        // closing the cells stay shown and merely fade out.
        CrAppearanceFade fade{open ? 0.0f : 1.0f, open ? 1.0f : 0.0f, CR_APPEARANCE_FADE_SECONDS};
        FrameSendMsg(cell, CR_CELL_MSG_FADE, &fade, nullptr);
        if (open) {
            FrameShow(cell, 1);
            // A phase of its own for each preview, between 0 and PHASE_MAX.
            float phase = RandomFloatRange(0, PHASE_MAX);
            FrameSendMsg(cell, GM_DOLL_MSG_PHASE, &phase, nullptr);
        }
    }
    const uint32_t background = FrameGetChild(m_frameId, CR_PICK_CHILD_BACKGROUND);
    const uint32_t ring = FrameGetChild(m_frameId, CR_PICK_CHILD_SELECTION);
    // Pending work stays pending while the picker is closed, so several changes to the record cost
    // one update at the next opening.
    if (!open) {
        FrameFadeOpacity(background, 1, BACKGROUND_CLOSED, CR_APPEARANCE_FADE_SECONDS, 0);
        FrameFadeOpacity(ring, 1, 0, CR_APPEARANCE_FADE_SECONDS, 0);
        return;
    }
    // The order matters: Refresh does the whole work of Rebuild and clears both flags, so after it
    // the check below finds nothing left to do.
    if (m_layoutPending)
        Refresh();
    if (m_rebuildPending)
        Rebuild();
    FrameFadeOpacity(background, BACKGROUND_CLOSED, 1, CR_APPEARANCE_FADE_SECONDS, 0);
    FrameFadeOpacity(ring, 0, 1, CR_APPEARANCE_FADE_SECONDS, 0);
    // The keys go to the picker opened last.
    FrameSetKeyFocus(m_frameId);
}

// Every preview at once with its word (the choices themselves changed).
void CCrAppearancePicker::Refresh() {
    m_layoutPending = false;
    m_rebuildPending = false;
    // A staggered build still under way would repeat what the loop below does at once.
    FrameKillTimer(m_frameId, TIMER_BUILD);
    const uint32_t count = Count();
    const uint32_t selected = Selected();
    for (uint32_t i = 0; i < CR_PICK_CELLS; ++i) {
        const uint32_t cell = Cell(i);
        if (i >= count) {
            FrameShow(cell, 0);
            continue;
        }
        FrameSendMsg(cell, GM_DOLL_MSG_APPEARANCE, Value(Word(i)), nullptr);
        FrameSendMsg(cell, CR_CELL_MSG_SELECTED, Value(i == selected), nullptr);
        // More choices than before: the new ones come in as on opening.
        if (m_open && Active() && !FrameIsShown(cell)) {
            CrAppearanceFade fade{0, 1, CR_APPEARANCE_FADE_SECONDS};
            FrameSendMsg(cell, CR_CELL_MSG_FADE, &fade, nullptr);
            FrameShow(cell, 1);
        }
    }
    // Marks the build as finished, so OnTimer has nothing to send.
    m_built = count;
    Ring(selected);
    // The height depends on the number of choices, so the measured size is out of date as well.
    FrameInvalidateSize(m_frameId);
    FrameRequestLayout(m_frameId);
}

// The previews anew one by one, one a tick (OnTimer).
void CCrAppearancePicker::Rebuild() {
    m_rebuildPending = false;
    FrameKillTimer(m_frameId, TIMER_BUILD);
    // Starts over from the first preview even when a build is running: those already done hold the
    // word from before this change.
    m_built = 0;
    // The selection is right at once; the words follow by timer.
    MoveSelection();
    FrameSetTimer(m_frameId, TIMER_BUILD, CR_APPEARANCE_BUILD_SECONDS);
}

void CCrAppearancePicker::OnTimer(const FrameMsgTimer* msg) {
    if (msg->code != TIMER_BUILD)
        return;
    // Count and word are read when the timer fires, not when the build began. A preview thus gets
    // the record as it stands now, and a list that has become shorter ends the build.
    const uint32_t count = Count();
    if (m_built >= count)
        return;
    FrameSendMsg(Cell(m_built), GM_DOLL_MSG_APPEARANCE, Value(Word(m_built)), nullptr);
    if (++m_built < count)
        FrameSetTimer(m_frameId, TIMER_BUILD, CR_APPEARANCE_BUILD_SECONDS);
}

void CCrAppearancePicker::MoveSelection() {
    const uint32_t count = Count();
    const uint32_t selected = Selected();
    for (uint32_t i = 0; i < count; ++i)
        FrameSendMsg(Cell(i), CR_CELL_MSG_SELECTED, Value(i == selected), nullptr);
    Ring(selected);
}

// Puts the ring around the chosen cell's resting place, or hides it when the record's value is not
// among the choices. The ring does not follow the cell as it grows.
void CCrAppearancePicker::Ring(uint32_t selected) {
    const uint32_t ring = FrameGetChild(m_frameId, CR_PICK_CHILD_SELECTION);
    if (selected >= Count()) {
        FrameShow(ring, 0);
        return;
    }
    const FrameRectF r = CrAppearanceSelectionRect(selected);
    FrameSetPosition(ring, {r.x0, r.y0}, {r.x1 - r.x0, r.y1 - r.y0});
    FrameShow(ring, 1);
}

// Handles a change of one field of the record. For the picker's own kind the previews stay valid,
// as Word replaces that field in each of them; only the selection moves. Another kind makes them
// stale, and they are rebuilt now if they can be seen, otherwise on the next opening.
void CCrAppearancePicker::OnAppearance(uint32_t kind) {
    if (kind == m_kind) {
        MoveSelection();
        return;
    }
    if (kind == KIND_BODY_SCALE || kind == KIND_PROFESSION)
        return;
    m_rebuildPending = true;
    if (m_open && Active())
        Rebuild();
}

// The sex or profession changed, and with it the list of choices. An open picker refreshes at
// once. A closed one puts its previews off but not its size: the measuring uses the live Count(),
// so the page can lay it out correctly before its previews catch up.
void CCrAppearancePicker::OnChoicesChanged() {
    if (m_open && Active()) {
        Refresh();
        return;
    }
    m_layoutPending = true;
    FrameInvalidateSize(m_frameId);
    FrameRequestLayout(m_frameId);
}

void CCrAppearancePicker::OnState() {
    // On leaving the appearance step this is all that happens; the page's pickers keep what they
    // have and note changes as pending.
    m_state = CrContextGetState(m_context);
    if (!Active())
        return;
    // Applies the open state that may have changed in the meantime and does the pending work if
    // the picker is open.
    SetOpen(m_open);
    // A closed picker returns early from SetOpen without touching its selection, so it is brought
    // up to date here.
    MoveSelection();
    for (uint32_t i = 0; i < CR_PICK_CELLS; ++i)
        FrameRequestLayout(Cell(i));
}

// Moves the choice by key while the picker is open. The new value goes to the record; cells and
// ring move in OnAppearance, as they do after a click.
void CCrAppearancePicker::OnKeyDown(const FrameMsgKey* msg) {
    if (msg->key < KEY_FIRST || msg->key > KEY_LAST || !m_open)
        return;
    const uint32_t count = Count();
    if (!count)
        return;
    const uint32_t next = CrAppearanceKeyMove(msg->key, Selected(), count);
    // A word holding a value outside the list has no place to move from.
    if (next < count)
        CrContextSetAppearance(m_context, m_kind, next);
}

// Fits the panel, the label and the ring to the new size. The cells are not moved here: their
// places count from the picker's lower left corner and do not depend on its size.
void CCrAppearancePicker::OnRectChanged(const FrameMsgRectChanged* msg) {
    FrameSetPosition(FrameGetChild(m_frameId, CR_PICK_CHILD_BACKGROUND), {0, 0}, {msg->clientWidth, msg->clientHeight});
    // A client width of 308 leaves the label 292, 8 at either side; a frame narrower than both
    // margins gives 0 instead of a negative width.
    FrameSetPosition(FrameGetChild(m_frameId, CR_PICK_CHILD_LABEL), {LABEL_LEFT, LABEL_BOTTOM},
                     {std::max(0.0f, msg->clientWidth - 2 * LABEL_LEFT), LABEL_HEIGHT});
    Ring(Selected());
}

// ---- the page

class CCrAppearancePage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnHover(const FrameMsgHover* msg);

private:
    uint32_t Picker(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    CrContext* m_context = nullptr;
};

// Creates the four pickers and opens the hair style. Each picker copies its parameter in its own
// OnCreate, so the local one may go out of scope after the call.
void CCrAppearancePage::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    m_context = static_cast<CrContext*>(msg->createParam);
    // The page spans the stage: between the pickers the mouse reaches
    // what lies below (the doll's turning, the scene).
    FrameSetMouseFlags(m_frameId, 0, FRAME_MOUSE_ALL);
    for (uint32_t code = 0; code < CR_APPEARANCE_PICKERS; ++code) {
        CrAppearancePickParam param{m_context, PICKERS[code].kind, PICKERS[code].preset};
        FrameCreate(m_frameId, PICKER_STYLES, code, CrAppearancePickProc, &param, PICKERS[code].name);
    }
    FrameApplyForm(m_frameId, GROUP_FORM);
    for (uint32_t m : {uint32_t(CR_MSG_SEX), uint32_t(CR_MSG_PROFESSION), uint32_t(FRAME_MSG_HOVER)})
        FrameRegisterMsg(m_frameId, m);
    for (uint32_t code = 0; code < CR_APPEARANCE_PICKERS; ++code)
        FrameRequestLayout(Picker(code));
    FrameSendMsg(Picker(CR_APPEARANCE_PICKER_HAIR_STYLE), CR_PICK_MSG_OPEN, Value(1), nullptr);
}

// Opens the picker under the mouse and closes the others. The new frame may be the picker or
// anything inside it, such as a cell. When the mouse leaves for another place or for no frame, the
// last picker stays open.
void CCrAppearancePage::OnHover(const FrameMsgHover* msg) {
    uint32_t hit = CR_APPEARANCE_PICKERS;
    for (uint32_t code = 0; code < CR_APPEARANCE_PICKERS; ++code) {
        const uint32_t picker = Picker(code);
        if (picker && msg->newId && (msg->newId == picker || FrameIsAncestorOf(picker, msg->newId)))
            hit = code;
    }
    if (hit == CR_APPEARANCE_PICKERS)
        return;
    for (uint32_t code = 0; code < CR_APPEARANCE_PICKERS; ++code)
        FrameSendMsg(Picker(code), CR_PICK_MSG_OPEN, Value(code == hit), nullptr);
}

// Places the pickers by their measured sizes, with y counted from the bottom. In a page 1024 wide,
// a right-hand picker of 308 starts at 1024 - 308 - 20 = 696; above a lower one with two rows
// (height 173) the upper begins at 36 + 173 + 40 = 249.
void CCrAppearancePage::OnRectChanged(const FrameMsgRectChanged* msg) {
    const float w = msg->clientWidth;
    // Hair at the left, face and skin at the right: the first of each
    // pair at the bottom, the second above it.
    const struct {
        uint32_t lower, upper;
        bool right;
    } columns[2] = {{CR_APPEARANCE_PICKER_HAIR_STYLE, CR_APPEARANCE_PICKER_HAIR_COLOR, false},
                    {CR_APPEARANCE_PICKER_FACE, CR_APPEARANCE_PICKER_SKIN_COLOR, true}};
    for (const auto& column : columns) {
        const uint32_t lower = Picker(column.lower), upper = Picker(column.upper);
        const FrameSize a = FrameCalcSize(lower, {w, msg->clientHeight});
        const FrameSize b = FrameCalcSize(upper, {w, msg->clientHeight});
        FrameSetPosition(lower, {column.right ? w - a.w - PAGE_SIDE : PAGE_SIDE, PAGE_BOTTOM}, a);
        FrameSetPosition(upper, {column.right ? w - b.w - PAGE_SIDE : PAGE_SIDE, PAGE_BOTTOM + a.h + PAGE_GAP}, b);
    }
}

}  // namespace crappearance

FrameSize CrAppearancePickerSize(uint32_t count) {
    using namespace crappearance;
    // Rounded up to whole rows: 5 choices take 2 rows and a height of 2 * 73 + 27 = 173. Without
    // choices the 27 remain.
    const uint32_t rows = (count + GRID_COLUMNS - 1) / GRID_COLUMNS;
    return {PICKER_WIDTH, CELL_PITCH * float(rows) + PICKER_EXTRA_HEIGHT};
}

FramePoint CrAppearanceCellPosition(uint32_t index, float size, float offset) {
    using namespace crappearance;
    // Row 0 is the lowest. Index 5 is column 1, row 1: at offset 0 its left edge is 73 + 8 = 81
    // and its top edge 2 * 73 + 23 = 169, whatever the size, so y is 169 - size.
    const float column = float(index % GRID_COLUMNS), row = float(index / GRID_COLUMNS);
    // The cell's top edge lies (row + 1) pitches and the grid's margin above
    // the picker's bottom; growing moves it up and left by the offset.
    return {column * CELL_PITCH + GRID_LEFT - offset, (row + 1) * CELL_PITCH + GRID_BOTTOM + offset - size};
}

FrameRectF CrAppearanceSelectionRect(uint32_t index) {
    using namespace crappearance;
    // The resting size is subtracted in the position and added again for the top, so it cancels
    // out: index 0 gives left 8 - 8.1 = -0.1, top 96 + 7.1 = 103.1 and bottom 18.
    const FramePoint cell = CrAppearanceCellPosition(index, CR_CELL_SIZE_REST, 0);
    const float left = cell.x - RING_LEFT, top = cell.y + CR_CELL_SIZE_REST + RING_TOP;
    return {left, top - RING_SIZE, left + RING_SIZE, top};
}

// The place a key moves the selection to, wrapping at the ends. Since row 0 is the lowest, 28 goes
// a row up and 31 a row down; 29 and 30 go one place back and on, across row ends. There must be
// at least one choice, which OnKeyDown checks before calling.
uint32_t CrAppearanceKeyMove(uint32_t key, uint32_t selected, uint32_t count) {
    ASSERT_TEXT(count, "count");
    // Signed and wider than the inputs, so stepping below 0 gives a negative number to test for
    // and adding 4 cannot overflow.
    const int64_t n = count, l = selected;
    int64_t next = l;
    switch (key) {
    case 28:
        // Past the last place it returns to the same column in row 0: with 10 choices, 5 goes to 9
        // but 6 goes to 2.
        next = l + 4 < n ? l + 4 : l % 4;
        break;
    case 29:
        next = l - 1 < 0 ? n - 1 : l - 1;
        break;
    case 30:
        next = l + 1 >= n ? 0 : l + 1;
        break;
    case 31:
        next = l - 4;
        if (next < 0) {
            // Down from row 0 leads to the same column in the highest row, counted as if that row
            // were full. With 10 choices 1 gives -3 + 12 = 9; 3 gives 11, which does not exist,
            // and drops one row to 7.
            next += (n + 3) / 4 * 4;
            if (next >= n)
                next -= 4;
        }
        break;
    default:
        ASSERT_SWITCH(key);
    }
    return uint32_t(std::max<int64_t>(next, 0));
}

int CrAppearanceProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using crappearance::CCrAppearancePage;
    // Without an instance, before creation or after the end, these messages have no object to go
    // to and fall through to the general handler.
    if (hdr->param && *hdr->param) {
        switch (hdr->msgId) {
        case CR_MSG_SEX:
        case CR_MSG_PROFESSION:
            // The pickers may have changed height with their choices, so the page places them
            // again.
            FrameRequestLayout(hdr->frameId);
            return 0;
        case FRAME_MSG_HOVER:
            if (msg)
                static_cast<CCrAppearancePage*>(UiCtlInstanceGet(hdr))->OnHover(static_cast<const FrameMsgHover*>(msg));
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<CCrAppearancePage>(hdr, msg, out);
}

int CrAppearancePickProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using crappearance::CCrAppearancePicker;
    if (hdr->param && *hdr->param) {
        auto* picker = static_cast<CCrAppearancePicker*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_PICK_MSG_OPEN:
            // Any non-null pointer means open; the page sends 1 or 0 through Value.
            picker->SetOpen(msg != nullptr);
            return 0;
        case CR_MSG_APPEARANCE:
            picker->OnAppearance(uint32_t(crappearance::ValueOf(msg)));
            return 0;
        case CR_MSG_SEX:
        case CR_MSG_PROFESSION:
            picker->OnChoicesChanged();
            return 0;
        case CR_MSG_STATE:
            picker->OnState();
            return 0;
        // Answers the page's FrameCalcSize with the size for the present choices; the space
        // offered is not looked at.
        case FRAME_MSG_MEASURE:
            *static_cast<FrameMsgMeasure*>(msg)->size = CrAppearancePickerSize(picker->Count());
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<CCrAppearancePicker>(hdr, msg, out);
}

int CrAppearanceCellProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using crappearance::CCrAppearanceCell;
    // Comes before the instance check, as the base must be known whether or not a cell object
    // exists. Through it the GM_DOLL_MSG_ messages sent to a cell's frame reach the doll.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = GmDollProc;
        return 0;
    }
    if (hdr->param && *hdr->param) {
        auto* cell = static_cast<CCrAppearanceCell*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_CELL_MSG_SELECTED:
            cell->Select(msg != nullptr);
            return 0;
        case CR_CELL_MSG_FADE:
            ASSERT_TEXT(msg, "msg");
            // Fade copies what it needs, so the sender's record may be a local variable.
            cell->Fade(*static_cast<const CrAppearanceFade*>(msg));
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<CCrAppearanceCell>(hdr, msg, out);
}
