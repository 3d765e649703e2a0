// Non-client areas: moving a frame by its title, sizing it by its borders
// and corners, closing it by its close box, and its title and hot-key texts.
//
// A frame answers FRAME_MSG_HIT_TEST with the element under the mouse
// (FRAME_ELEMENT_*). The mouse router makes the frame under the mouse the
// non-client focus and hands it presses, motion and releases with the
// element (0 when the mouse is over another frame). One frame tracks at a
// time: the click element (pressed) and the track element (under the mouse
// or being dragged) are process-wide, and every change of either reaches
// the frame as FRAME_MSG_NONCLIENT_STATE.
//
// A drag starts only past 4 UI pixels from the press. Moving anchors the
// frame to its parent's left and top edges; sizing keeps the opposite
// edges, never goes under 10 pixels or the default size, nor over the
// maximum size.
//
// Titles and hot keys arrive coded; the text service decodes them (and
// again after a language change), and the decoded text redraws layers 2
// and 3.
#include <cmath>
#include <iterator>
#include <map>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"

namespace {

constexpr float DRAG_THRESHOLD_SQUARED = 16;
constexpr float MIN_SIZE = 10;

// Cursor slot of each element.
constexpr unsigned s_elementCursor[13] = {0, 0, 0, 0, 5, 4, 5, 4, 3, 2, 3, 2, 0};

int s_click;            // the element pressed, 0 when none
int s_track;            // the element under the mouse or being dragged
float s_pressX, s_pressY;  // the normalised mouse at the press
float s_posX, s_posY;   // the frame's top-left from its parent's client top-left, y down
float s_sizeW, s_sizeH;
bool s_moved;
int s_cursorSlot = -1;  // the slot last shown

struct Text {
    std::u16string encoded;
    std::u16string decoded;
    bool ready = false;
    uint64_t serial = 0;  // the pending decode, 0 when none
};
struct Titles {
    Text hotkey;
    Text title;
};
std::map<uint32_t, Titles> s_titles;  // by frame id
uint64_t s_serial;

uint32_t Bit(int element) {
    return element >= 0 && element < 32 ? 1u << element : 0;
}

bool IsSizing(int element) {
    return element >= FRAME_ELEMENT_TOP_LEFT && element <= FRAME_ELEMENT_LEFT;
}

void SetElements(CFrame* frame, int click, int track, uint32_t modifiers, bool doubleClick = false) {
    if (click == s_click && track == s_track)
        return;
    uint32_t changed = 0;
    if (click != s_click)
        changed |= Bit(s_click) | Bit(click);
    if (track != s_track)
        changed |= Bit(s_track) | Bit(track);
    s_click = click;
    s_track = track;
    FrameMsgNonClientState msg{modifiers, changed, uint32_t(click), uint32_t(track), doubleClick ? 1u : 0u};
    FrameSendInternal(frame, FRAME_MSG_NONCLIENT_STATE, &msg, nullptr);
}

void ShowCursor(int element) {
    int slot = element >= 0 && element < int(std::size(s_elementCursor)) ? int(s_elementCursor[element]) : 0;
    if (slot == s_cursorSlot)
        return;
    s_cursorSlot = slot;
    FrameCursorSelectSystem(unsigned(slot));
}

float ParentHeight(const CFrame* frame) {
    const FrameRectF& c = frame->Parent()->rect.client;
    return c.y1 - c.y0;
}

// The frame's top-left corner from its parent's client top-left, y down.
FramePoint TopLeft(const CFrame* frame) {
    const CFrame* parent = frame->Parent();
    const FrameRectF& pc = parent->rect.client;
    return {frame->rect.frame.x0 - pc.x0 - parent->rect.offsetX,
            pc.y1 + parent->rect.offsetY - frame->rect.frame.y1};
}

void PlaceTopLeft(CFrame* frame, float x, float y, float w, float h) {
    // Where the user puts a frame it stays: a form no longer places it.
    frame->form.control = -1;
    float bottom = ParentHeight(frame) - y - h;
    FrameSetAnchoredPosition(frame->Id(), {x, bottom}, {w, h},
                             FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP);
}

FramePoint Motion(const EventDataMouse& evt) {
    FrameSize screen = FrameGetScreenSize();
    float x = std::fmin(std::fmax(evt.x, 0.0f), 1.0f);
    float y = std::fmin(std::fmax(evt.y, 0.0f), 1.0f);
    return {(x - s_pressX) * screen.w, (y - s_pressY) * screen.h};
}

bool Beyond(FramePoint d) {
    return s_moved || d.x * d.x + d.y * d.y > DRAG_THRESHOLD_SQUARED;
}

void Resize(CFrame* frame, FramePoint d) {
    if (!Beyond(d))
        return;
    int e = s_click;
    float w = s_sizeW, h = s_sizeH;
    if (e == 4 || e == 7 || e == 11)
        w = std::fmax(s_sizeW - d.x, MIN_SIZE);
    else if (e == 5 || e == 6 || e == 9)
        w = std::fmax(s_sizeW + d.x, MIN_SIZE);
    if (e == 4 || e == 5 || e == 8)
        h = std::fmax(s_sizeH + d.y, MIN_SIZE);
    else if (e == 6 || e == 7 || e == 10)
        h = std::fmax(s_sizeH - d.y, MIN_SIZE);
    FrameSize def = FrameGetDefSize(frame->Id());
    if (w > 0) {
        w = std::fmax(w, def.w);
        if (frame->rect.maxW)
            w = std::fmin(w, float(frame->rect.maxW));
    }
    if (h > 0) {
        h = std::fmax(h, def.h);
        if (frame->rect.maxH)
            h = std::fmin(h, float(frame->rect.maxH));
    }
    float x = (e == 4 || e == 7 || e == 11) ? s_posX - (w - s_sizeW) : s_posX;
    float y = (e == 4 || e == 5 || e == 8) ? s_posY - (h - s_sizeH) : s_posY;
    if (!s_moved) {
        uint32_t id = frame->Id();
        s_moved = true;
        FrameSetState(frame, FRAME_STATE_SIZING, 0, 0);
        FrameSendInternal(frame, FRAME_MSG_SIZE_BEGIN, nullptr, nullptr);
        if (!CMsg::Validate(id) || frame != s_nonClientFocus)
            return;
    }
    PlaceTopLeft(frame, x, y, w, h);
}

void OnDecoded(uintptr_t param, const char16_t* text);

void Request(Text* text) {
    if (text->serial)
        TextResolveCancel(OnDecoded, uintptr_t(text->serial));
    text->decoded.clear();
    text->ready = false;
    text->serial = ++s_serial;
    TextResolveCoded(text->encoded.c_str(), OnDecoded, uintptr_t(text->serial));
}

void OnDecoded(uintptr_t param, const char16_t* text) {
    for (auto& [frameId, titles] : s_titles) {
        for (Text* t : {&titles.hotkey, &titles.title}) {
            if (t->serial != param)
                continue;
            t->serial = 0;
            t->decoded = text ? text : u"";
            t->ready = true;
            // Layer 2 holds the close box's and layer 3 the title's
            // drawing of the frames that show their titles.
            FrameInvalidateLayers(frameId, 0x4 | 0x8);
            return;
        }
    }
}

void SetText(uint32_t frameId, const char16_t* encoded, bool title) {
    ASSERT_TEXT(encoded, title ? "encodedTitle" : "encodedHotkey");
    if (!FrameLookup(frameId))
        return;
    Titles& titles = s_titles[frameId];
    Text& text = title ? titles.title : titles.hotkey;
    text.encoded = encoded;
    Request(&text);
}

const char16_t* GetText(uint32_t frameId, bool title) {
    if (!FrameLookup(frameId))
        return u"";
    auto found = s_titles.find(frameId);
    if (found == s_titles.end())
        return u"";
    const Text& text = title ? found->second.title : found->second.hotkey;
    return text.ready ? text.decoded.c_str() : u"";
}

void CancelAll(Titles& titles) {
    for (Text* t : {&titles.hotkey, &titles.title})
        if (t->serial)
            TextResolveCancel(OnDecoded, uintptr_t(t->serial));
}

}  // namespace

void FrameNcPress(CFrame* frame, int element, const EventDataMouse& evt) {
    if (evt.buttons != 1 || !frame->Parent())
        return;
    s_pressX = std::fmin(std::fmax(evt.x, 0.0f), 1.0f);
    s_pressY = std::fmin(std::fmax(evt.y, 0.0f), 1.0f);
    s_moved = false;
    if (IsSizing(element)) {
        FramePoint pos = TopLeft(frame);
        s_posX = pos.x;
        s_posY = pos.y;
        const FrameRectF& r = frame->rect.frame;
        const FramePlacement& p = frame->rect.placement;
        s_sizeW = r.x1 - r.x0;
        s_sizeH = r.y1 - r.y0;
        // An edge of one axis leaves a frame sized by its content so.
        if ((element == FRAME_ELEMENT_TOP || element == FRAME_ELEMENT_BOTTOM) && p.a == p.c)
            s_sizeW = 0;
        if ((element == FRAME_ELEMENT_RIGHT || element == FRAME_ELEMENT_LEFT) && p.b == p.d)
            s_sizeH = 0;
    } else if (element == FRAME_ELEMENT_TITLE) {
        FramePoint pos = TopLeft(frame);
        s_posX = pos.x;
        s_posY = pos.y;
        s_sizeW = frame->rect.frame.x1 - frame->rect.frame.x0;
        s_sizeH = frame->rect.frame.y1 - frame->rect.frame.y0;
    } else if (element != FRAME_ELEMENT_CLOSE) {
        return;
    }
    ShowCursor(element);
    SetElements(frame, element, element, evt.modifiers, evt.flag & 1);
}

void FrameNcMotion(CFrame* frame, int element, const EventDataMouse& evt) {
    int track = s_track;
    if (IsSizing(s_click)) {
        uint32_t id = frame->Id();
        Resize(frame, Motion(evt));
        if (!CMsg::Validate(id) || frame != s_nonClientFocus)
            return;
    } else if (s_click == FRAME_ELEMENT_CLOSE) {
        track = element;
    } else if (s_click == FRAME_ELEMENT_TITLE) {
        FramePoint d = Motion(evt);
        if (Beyond(d)) {
            if (!s_moved) {
                uint32_t id = frame->Id();
                s_moved = true;
                FrameSetState(frame, FRAME_STATE_MOVING, 0, 0);
                FrameSendInternal(frame, FRAME_MSG_MOVE_BEGIN, nullptr, nullptr);
                if (!CMsg::Validate(id) || frame != s_nonClientFocus)
                    return;
            }
            PlaceTopLeft(frame, s_posX + d.x, s_posY - d.y, s_sizeW, s_sizeH);
        }
        track = FRAME_ELEMENT_TITLE;
    } else {
        ShowCursor(element);
        track = element;
    }
    SetElements(frame, s_click, track, evt.modifiers);
}

void FrameNcRelease(CFrame* frame, int element, const EventDataMouse& evt) {
    uint32_t id = frame->Id();
    if (s_click == FRAME_ELEMENT_CLOSE && element == FRAME_ELEMENT_CLOSE) {
        if (FrameCloseInternal(frame))
            return;
    } else if (s_click == FRAME_ELEMENT_TITLE && s_moved) {
        s_moved = false;
        FrameSetState(frame, 0, FRAME_STATE_MOVING, 0);
        FrameSendInternal(frame, FRAME_MSG_MOVE_END, nullptr, nullptr);
    } else if (IsSizing(s_click) && s_moved) {
        s_moved = false;
        FrameSetState(frame, 0, FRAME_STATE_SIZING, 0);
        FrameSendInternal(frame, FRAME_MSG_SIZE_END, nullptr, nullptr);
    }
    if (!CMsg::Validate(id) || frame != s_nonClientFocus)
        return;
    ShowCursor(element);
    SetElements(frame, 0, element, evt.modifiers);
}

void FrameNcLeave(CFrame* frame) {
    // A drag cut short by the frame's release still ends its state.
    if (s_moved) {
        s_moved = false;
        FrameSetState(frame, 0, FRAME_STATE_MOVING | FRAME_STATE_SIZING, 0);
    }
    SetElements(frame, 0, 0, 0);
}

void FrameNcDestroy(CFrame* frame) {
    ASSERT_TEXT(frame != s_nonClientFocus, "this != s_focus");
    auto found = s_titles.find(frame->Id());
    if (found != s_titles.end()) {
        CancelAll(found->second);
        s_titles.erase(found);
    }
}

void FrameNcLanguageChanged() {
    for (auto& entry : s_titles)
        for (Text* t : {&entry.second.hotkey, &entry.second.title})
            if (!t->encoded.empty())
                Request(t);
}

void FrameNcReset() {
    for (auto& entry : s_titles)
        CancelAll(entry.second);
    s_titles.clear();
    s_click = s_track = 0;
    s_moved = false;
    s_cursorSlot = -1;
}

void FrameSetTitle(uint32_t frameId, const char16_t* encodedTitle) {
    SetText(frameId, encodedTitle, true);
}

void FrameSetHotkey(uint32_t frameId, const char16_t* encodedHotkey) {
    SetText(frameId, encodedHotkey, false);
}

const char16_t* FrameGetTitle(uint32_t frameId) {
    return GetText(frameId, true);
}

const char16_t* FrameGetHotkey(uint32_t frameId) {
    return GetText(frameId, false);
}

const char16_t* FrameNcGetCodedHotkey(uint32_t frameId) {
    auto found = s_titles.find(frameId);
    return FrameLookup(frameId) && found != s_titles.end() ? found->second.hotkey.encoded.c_str()
                                                           : u"";
}

void FrameGetNonClientElements(uint32_t frameId, int* clickElement, int* trackElement) {
    ASSERT_TEXT(clickElement, "clickElement");
    ASSERT_TEXT(trackElement, "trackElement");
    CFrame* frame = FrameLookup(frameId);
    bool focus = frame && frame == s_nonClientFocus;
    *clickElement = focus ? s_click : 0;
    *trackElement = focus ? s_track : 0;
}
