/*
 * Moves a window by way of a second frame laid over it, and stores the result as a preference.
 * UiCtlPlaceProc keeps one PlaceHandle in the frame's param word and passes messages on to the
 * helpers. The lead changes sides: PlaceAlign copies the window's rectangle to the handle,
 * PlaceFollow carries the handle's over to the window after a layout, and PlaceSave reads the
 * window last. The waiting flag joins them: while it is set, ticks drive PlaceAlign and
 * PlaceFollow does nothing. PlaceNonClient has to record the tracked part before the layout,
 * because PlaceFollow picks the edges to keep from it.
 */
#include "qv/ui/controls/uictlplace.h"

#include <cmath>
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/pref/pref.h"
#include "qv/ui/uistart.h"

namespace {

constexpr float PLACE_GRIP = 8;                      // grip side
constexpr float PLACE_SIZE_SLACK_SQUARED = 64;       // sizes this close count as equal
constexpr uint32_t PLACE_SOLID = 0xFFFFFFFF;         // line patterns, one bit a pixel
// Bits 0 to 3 of each byte are set, which gives four pixels drawn, then four left out.
constexpr uint32_t PLACE_DASHED = 0x0F0F0F0F;
constexpr unsigned PLACE_LAYER_OUTLINE = 0, PLACE_LAYER_TITLE = 3;
constexpr uint32_t PLACE_TITLE_FLAGS = 64;
// The four codes are consecutive, and the range test under FRAME_MSG_KEY_DOWN relies on that.
constexpr uint32_t PLACE_KEY_DOWN = 28, PLACE_KEY_LEFT = 29, PLACE_KEY_RIGHT = 30, PLACE_KEY_UP = 31;

// Made in FRAME_MSG_CREATE and deleted in FRAME_MSG_DESTROY; the frame's param word holds the only
// lasting pointer to it.
struct PlaceHandle {
    // True exactly while the frame is registered for ticks; change it through PlaceWait so that
    // the two stay in step.
    bool waiting = false;
    uint32_t childCode = 0;
    int tracked = 0;  // the non-client part last reported tracked
    uint32_t frameId = 0;
    unsigned pref = 0;
    PrefWindow opened{};  // the window's record when the handle was made
};

PlaceHandle* PlaceFetch(const FrameMsgHdr* hdr) {
    auto* handle = reinterpret_cast<PlaceHandle*>(*hdr->param);
    ASSERT_TEXT(handle, "ptr");
    return handle;
}

// Looks the window up afresh at each use instead of keeping its id, so the window may come and go
// while the handle lives. Callers treat 0 as no window.
uint32_t PlaceWindow(const PlaceHandle& handle) {
    return FrameGetChild(FrameGetParent(handle.frameId), handle.childCode);
}

// The style is read from the window even when the result is meant for the handle, so both are
// anchored by the same rule.
uint32_t PlaceAnchors(uint32_t window, FramePoint position, FrameSize size, FrameSize parent) {
    const float p[2] = {position.x, position.y}, s[2] = {size.w, size.h}, ps[2] = {parent.w, parent.h};
    return UiPlacementAnchor(p, s, ps, FrameTestStyles(window, UI_CTL_PLACE_WINDOW_NO_CENTRE) ? 1 : 0);
}

// Returns early when nothing changes, so ticks are registered once on entering the wait and
// unregistered once on leaving it.
void PlaceWait(PlaceHandle* handle, bool wait) {
    if (handle->waiting == wait)
        return;
    handle->waiting = wait;
    if (wait)
        FrameRegisterMsg(handle->frameId, FRAME_MSG_TICK);
    else
        FrameUnregisterMsg(handle->frameId, FRAME_MSG_TICK);
}

// Lays the handle over its window, or waits for the window to have a size.
void PlaceAlign(PlaceHandle* handle) {
    const uint32_t window = PlaceWindow(*handle);
    if (window) {
        FramePoint position{};
        FrameSize size{}, parent{};
        FrameGetMetrics(window, &position, &size, &parent, nullptr);
        // One dimension above zero is enough to count as having a size; a missing window and a 0 x
        // 0 one both end in the wait below.
        if (size.w > 0 || size.h > 0) {
            FrameSetAnchoredPosition(handle->frameId, position, size, PlaceAnchors(window, position, size, parent));
            PlaceWait(handle, false);
            return;
        }
    }
    PlaceWait(handle, true);
}

// Stores where the window is, not where the handle is, so a caller has to move the window first.
void PlaceSave(const PlaceHandle& handle) {
    const uint32_t window = PlaceWindow(handle);
    if (!window)
        return;
    FramePlacement placement{};
    FrameGetPlacement(window, &placement);
    const PrefPlacement from{placement.flags, {placement.a, placement.b, placement.c, placement.d}};
    PrefWindow record{};
    PrefWindowFromPlacement(handle.pref, &from, &record);
    PrefSetWindow(handle.pref, &record);
}

// A rectangle's outline one pixel wide, its sides walked pixel by pixel
// through the 32-pixel pattern; each run of set bits is one quad.
void PlaceOutline(uint32_t frameId, FrameRectF r, uint32_t color, uint32_t pattern) {
    auto add = [&](FrameRectF quad) {
        const FrameContentRect record{frameId, quad, color, 0, PLACE_LAYER_OUTLINE, nullptr};
        FrameContentAddRect(&record);
    };
    auto side = [&](float length, auto&& quadOf) {
        if (pattern == PLACE_SOLID) {
            add(quadOf(0.0f, length));
            return;
        }
        // The pattern starts again at the left or lower end of each side. With PLACE_DASHED a side
        // 10 long gives the quads 0 to 4 and 8 to 10; the last run is cut at the side's length,
        // which may be fractional.
        for (float start = 0; start < length;) {
            if (!((pattern >> (unsigned(start) % 32)) & 1)) {
                start += 1;
                continue;
            }
            float end = start + 1;
            while (end < length && ((pattern >> (unsigned(end) % 32)) & 1))
                end += 1;
            add(quadOf(start, std::fmin(end, length)));
            start = end;
        }
    };
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    side(w, [&](float a, float b) { return FrameRectF{r.x0 + a, r.y0, r.x0 + b, r.y0 + 1}; });
    side(w, [&](float a, float b) { return FrameRectF{r.x0 + a, r.y1 - 1, r.x0 + b, r.y1}; });
    side(h, [&](float a, float b) { return FrameRectF{r.x0, r.y0 + a, r.x0 + 1, r.y0 + b}; });
    side(h, [&](float a, float b) { return FrameRectF{r.x1 - 1, r.y0 + a, r.x1, r.y0 + b}; });
}

// The grip of a resize part (4 to 11): the 8 x 8 square centred on its
// point of the rectangle.
FrameRectF PlaceGrip(int part, float w, float h) {
    // Fractions of width and height, with y growing upwards, indexed by part minus
    // FRAME_ELEMENT_TOP_LEFT. In a 100 x 60 handle part 4 sits on (0, 60) and covers -4 to 4 by 56
    // to 64, so half of it lies outside the handle. A part outside 4 to 11 would read past the
    // table.
    static constexpr float POINT[8][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0.5f, 1}, {1, 0.5f}, {0.5f, 0}, {0, 0.5f}};
    const float x = POINT[part - FRAME_ELEMENT_TOP_LEFT][0] * w, y = POINT[part - FRAME_ELEMENT_TOP_LEFT][1] * h;
    return {x - PLACE_GRIP / 2, y - PLACE_GRIP / 2, x + PLACE_GRIP / 2, y + PLACE_GRIP / 2};
}

void PlaceDraw(const PlaceHandle& handle, const FrameMsgRebuild* rebuild) {
    const uint32_t window = PlaceWindow(handle);
    if (!window)
        return;
    const uint32_t id = handle.frameId;
    const float w = rebuild->width, h = rebuild->height;
    if (rebuild->layers & (1u << PLACE_LAYER_OUTLINE)) {
        int click = 0, track = 0;
        FrameGetNonClientElements(id, &click, &track);
        const bool focus = FrameHasKeyFocus(id);
        const uint32_t color =
            focus ? UI_CTL_PLACE_COLOR_FOCUS : track ? UI_CTL_PLACE_COLOR_TRACKED : UI_CTL_PLACE_COLOR_IDLE;
        // Both rectangles must be in the same space for the subtraction, which turns the window's
        // into the handle's own coordinates, where the quads are placed.
        const FrameRectF mine = FrameGetClientRect(id), theirs = FrameGetFrameRect(window);
        const FrameRectF windowRect{theirs.x0 - mine.x0, theirs.y0 - mine.y0, theirs.x1 - mine.x0,
                                    theirs.y1 - mine.y0};
        PlaceOutline(id, windowRect, color, PLACE_SOLID);
        const float dw = w - (theirs.x1 - theirs.x0), dh = h - (theirs.y1 - theirs.y0);
        // Compares squared lengths, which needs no root: 8 off in width alone gives 64 and no
        // dashes, 6 off in both gives 72 and draws them.
        if (dw * dw + dh * dh > PLACE_SIZE_SLACK_SQUARED)
            PlaceOutline(id, {0, 0, w, h}, color, PLACE_DASHED);
        if (focus)
            for (int part = FRAME_ELEMENT_TOP_LEFT; part <= FRAME_ELEMENT_LEFT; ++part)
                PlaceOutline(id, PlaceGrip(part, w, h), color, PLACE_SOLID);
    }
    if (rebuild->layers & (1u << PLACE_LAYER_TITLE)) {
        const char16_t* title = FrameGetTitle(window);
        if (title && *title) {
            const FrameRectF rect{1, 1, w + 1, h + 1};
            FrameSetText(id, title, UINT32_MAX, &rect, 0, FRAME_TEXT_STYLE_DEFAULT, PLACE_TITLE_FLAGS,
                         UI_CTL_PLACE_COLOR_FOCUS, nullptr, nullptr, PLACE_LAYER_TITLE);
        }
    }
}

// The part under a point of the handle: a grip (left and lower edges
// inclusive), else the caption inside, else none.
int PlaceHit(float x, float y, float w, float h) {
    // Grips go before the caption because their inner halves overlap it. Corners (4 to 7) come
    // before edge middles (8 to 11), so on a handle too small to keep them apart the corner wins.
    for (int part = FRAME_ELEMENT_TOP_LEFT; part <= FRAME_ELEMENT_LEFT; ++part) {
        const FrameRectF g = PlaceGrip(part, w, h);
        if (x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1)
            return part;
    }
    if (x >= 0 && x < w && y >= 0 && y < h)
        return FRAME_ELEMENT_TITLE;
    return FRAME_ELEMENT_NONE;
}

void PlaceNudge(const PlaceHandle& handle, uint32_t key) {
    const uint32_t window = PlaceWindow(handle);
    if (!window)
        return;
    const float step = FrameGetUiScale();
    FramePoint position{};
    FrameSize size{}, parent{};
    // The new place starts from the handle's position, and window and handle both get it. Their
    // sizes are read separately, so each keeps its own.
    FrameGetMetrics(handle.frameId, &position, &size, &parent, nullptr);
    switch (key) {
    case PLACE_KEY_DOWN:
        position.y -= step;
        break;
    case PLACE_KEY_LEFT:
        position.x -= step;
        break;
    case PLACE_KEY_RIGHT:
        position.x += step;
        break;
    // Only the up key gets here, as the caller lets no other key through.
    default:
        position.y += step;
        break;
    }
    FrameSize windowSize{};
    FrameGetMetrics(window, nullptr, &windowSize, nullptr, nullptr);
    FrameSetAnchoredPosition(window, position, windowSize, PlaceAnchors(window, position, windowSize, parent));
    FrameSetAnchoredPosition(handle.frameId, position, size, PlaceAnchors(window, position, size, parent));
    // Comes after the window has moved, since PlaceSave reads the placement back from it.
    PlaceSave(handle);
}

// The window follows the handle: the size its own rule gives for the
// handle's (0 takes the handle's), its edge opposite the grip kept where
// the handle's is.
void PlaceFollow(const PlaceHandle& handle, const FrameMsgLayoutDone* done) {
    const uint32_t window = PlaceWindow(handle);
    // While waiting, the handle has yet to be laid over the window, so following it now would move
    // the window to an outdated rectangle.
    if (handle.waiting || !window)
        return;
    FrameSize size = FrameCalcSize(window, {done->width, done->height});
    if (size.w == 0)
        size.w = done->width;
    if (size.h == 0)
        size.h = done->height;
    const int part = handle.tracked;
    const bool keepRight = part == FRAME_ELEMENT_TOP_LEFT || part == FRAME_ELEMENT_BOTTOM_LEFT ||
                           part == FRAME_ELEMENT_LEFT;
    const bool keepBottom = part == FRAME_ELEMENT_TOP_LEFT || part == FRAME_ELEMENT_TOP_RIGHT ||
                            part == FRAME_ELEMENT_TOP;
    // A handle dragged by its left grip to x 100 to 260, y 100 to 190 over a window that stays 100
    // x 50 puts the window at x = 100 + 160 - 100 = 160 and y = 100 + 90 - 50 = 140. Parts that
    // keep neither right nor bottom, the caption among them, hold the left and upper edges.
    const FramePoint position{keepRight ? done->x + done->width - size.w : done->x,
                              keepBottom ? done->y : done->y + done->height - size.h};
    FrameSetAnchoredPosition(window, position, size,
                             PlaceAnchors(window, position, size, {done->parentWidth, done->parentHeight}));
    // The outline compares the two rectangles, so it has to be redrawn after each layout; the
    // title layer can stay.
    FrameInvalidateLayers(handle.frameId, 1u << PLACE_LAYER_OUTLINE);
}

void PlaceNonClient(PlaceHandle* handle, const FrameMsgNonClientState* state) {
    if (!PlaceWindow(*handle))
        return;
    // A double click inside puts the window back where the page found it,
    // shown or hidden as it is now.
    if (state->click == FRAME_ELEMENT_TITLE && state->doubleClick) {
        // Read before the opening record is written back, because that record carries the
        // visibility of the time the handle was made.
        const bool visible = PrefIsWindowVisible(handle->pref);
        PrefSetWindow(handle->pref, &handle->opened);
        PrefSetWindowVisible(handle->pref, visible);
    }
    if (state->track)
        FrameSetKeyFocus(handle->frameId);
    // Kept for PlaceFollow, which runs on a later message that does not name the part.
    handle->tracked = int(state->track);
    FrameInvalidateLayers(handle->frameId, 1u << PLACE_LAYER_OUTLINE);
}

}  // namespace

int UiCtlPlaceProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_POPUP;
        break;
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        const auto* create = static_cast<const UiCtlPlaceCreate*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(create, "createParam");
        auto* handle = new PlaceHandle;
        *hdr->param = reinterpret_cast<uintptr_t>(handle);
        handle->frameId = hdr->frameId;
        handle->childCode = create->childCode;
        handle->pref = create->pref;
        PrefGetWindow(handle->pref, &handle->opened);
        // Needs frameId and childCode filled in, and may already register for ticks if the window
        // has no size yet.
        PlaceAlign(handle);
        FrameRegisterMsg(hdr->frameId, UI_MSG_CUSTOMIZE_CLOSE);
        FrameRegisterMsg(hdr->frameId, UI_MSG_CUSTOMIZE_MODE);
        FrameRegisterMsg(hdr->frameId, PREF_MSG_WINDOW);
        break;
    }
    case FRAME_MSG_DESTROY:
        delete PlaceFetch(hdr);
        *hdr->param = 0;
        break;
    case FRAME_MSG_DRAW_BACKGROUND:
        PlaceDraw(*PlaceFetch(hdr), static_cast<const FrameMsgRebuild*>(msg));
        break;
    case FRAME_MSG_HIT_TEST: {
        const auto* hit = static_cast<const FrameMsgHitTest*>(msg);
        // A result of zero leaves the element as the sender set it.
        if (const int part = PlaceHit(hit->x, hit->y, hit->width, hit->height))
            *hit->element = part;
        return 0;
    }
    case FRAME_MSG_KEY_DOWN: {
        const uint32_t key = static_cast<const FrameMsgKey*>(msg)->key;
        if (key >= PLACE_KEY_DOWN && key <= PLACE_KEY_UP)
            PlaceNudge(*PlaceFetch(hdr), key);
        break;
    }
    case FRAME_MSG_KEY_FOCUS:
        // Redraws everything, since both the outline colour and the presence of the grips depend
        // on the focus.
        FrameInvalidate(hdr->frameId);
        break;
    case FRAME_MSG_NONCLIENT_STATE:
        PlaceNonClient(PlaceFetch(hdr), static_cast<const FrameMsgNonClientState*>(msg));
        break;
    case FRAME_MSG_LAYOUT_DONE:
        PlaceFollow(*PlaceFetch(hdr), static_cast<const FrameMsgLayoutDone*>(msg));
        break;
    case FRAME_MSG_MOVE_END:
    case FRAME_MSG_SIZE_END: {
        PlaceHandle* handle = PlaceFetch(hdr);
        // Snaps the handle back onto the window first, which removes any difference left by a
        // window that kept its own size.
        PlaceAlign(handle);
        PlaceSave(*handle);
        break;
    }
    case FRAME_MSG_TICK: {
        PlaceHandle* handle = PlaceFetch(hdr);
        // Holds because PlaceWait changes the flag and the tick registration together.
        ASSERT_TEXT(handle->waiting, "m_waitingForClientPosition");
        PlaceAlign(handle);
        break;
    }
    case PREF_MSG_WINDOW: {
        PlaceHandle* handle = PlaceFetch(hdr);
        // Only marks the handle; the realignment is left to the next tick, so several changes
        // before it cost one PlaceAlign.
        if (static_cast<const UiMsgPrefWindow*>(msg)->id == handle->pref && !handle->waiting)
            PlaceWait(handle, true);
        break;
    }
    case UI_MSG_CUSTOMIZE_MODE:
        FrameShow(hdr->frameId, *static_cast<const uint32_t*>(msg) ? 1 : 0);
        break;
    case UI_MSG_CUSTOMIZE_CLOSE:
        FrameDestroy(hdr->frameId);
        // The frame is gone by now, so the message is not passed on to FrameDefProc.
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
