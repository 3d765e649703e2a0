// Frame rectangles and layout: the screen size and UI scale, placements and
// their setters, preferred sizes, the layout queue and the pass that works
// it off, layout items, and pixel snapping.
//
// Placement: anchor flags and four distances a, b, c, d inside the parent's
// client rectangle. Horizontally (vertically the same with b, d and the
// bottom and top flags), with parent client width Wp:
//   left and right   x0 = a,          x1 = max(a, Wp - c)
//   left             x0 = a,          x1 = c
//   right            x0 = Wp - a,     x1 = Wp - c
//   neither          x0 = Wp / 2 - a, x1 = c + Wp / 2
// so the flags decide which distances stay fixed when the parent resizes.
//
// The layout queue holds each queued frame once; the pass takes frames from
// its head, skips a frame whose parent has never been laid out (the
// parent's pass queues it again), and lays out the rest. Only frames that
// changed are queued (a placement change, a changed parent client or clip
// rectangle, a requested layout, a screen-size change), so a pass costs in
// proportion to what changed. Messages 19, 51, 52 and 48 may destroy
// frames; the pass re-tests the id after each.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/frame/framepriv.h"

namespace {

// Below either minimum ComputeScreen stretches the UI screen instead of letting it shrink further:
// a 640 x 480 window gives ratios 0.808 and 0.896, and dividing both sides by the smaller gives
// 792 x 594 before the font scale is applied.
constexpr float MIN_UI_WIDTH = 792;
constexpr float MIN_UI_HEIGHT = 536;
// Kept squared so that ComputeScreen needs no square root. 1024 x 768 comes to exactly this value
// and, since the test is a strict less-than, keeps the full scale.
constexpr float SMALL_DIAGONAL_SQUARED = 1280.0f * 1280.0f;
// In UI pixels. Edges that moved by less than this count as unmoved, which keeps rounding noise
// from queueing whole subtrees again.
constexpr float EDGE_EPSILON = 0.1f;
// Stands for "no limit" when measuring. It is finite, so insets and used space can be subtracted
// from it as from a real length.
constexpr float NO_LIMIT = 100000;

float s_rectScreenW = 1024, s_rectScreenH = 768;  // the screen in UI pixels
float s_unit = 1;                         // g: UI pixels per screen pixel
// Zero means that no size is stored; the setters below zero both on purpose to make ComputeScreen
// treat the same size as new.
unsigned s_windowW, s_windowH;            // the window size last stored, in pixels
// The list runs through the link inside the frame record and does not own the frames, so a record
// must leave it before it is freed (FrameRectRelease).
CList<CFrame> s_layoutQueue(ListLinkOffsetOf<CFrame, &CFrame::layoutLink>());

bool RectSameRect(const FrameRectF& a, const FrameRectF& b) {
    return std::fabs(a.x0 - b.x0) < EDGE_EPSILON && std::fabs(a.y0 - b.y0) < EDGE_EPSILON &&
           std::fabs(a.x1 - b.x1) < EDGE_EPSILON && std::fabs(a.y1 - b.y1) < EDGE_EPSILON;
}

FrameRectF ScreenRect() {
    return {0, 0, s_rectScreenW, s_rectScreenH};
}

// The size comes from the parent's last pass, so it is zero until the parent has first been laid
// out. The root measures against the screen.
FrameSize ParentClientSize(const CFrame* frame) {
    const CFrame* parent = frame->Parent();
    if (!parent)
        return {s_rectScreenW, s_rectScreenH};
    const FrameRectF& client = parent->rect.client;
    return {client.x1 - client.x0, client.y1 - client.y0};
}

// One axis of a placement: the local edges for the two anchor bits.
void AxisEdges(bool low, bool high, float near, float far, float size, float* e0, float* e1) {
    // With size 800, near 10 and far 20, both anchors give 10 to 780, and near 50 and far 50 with
    // neither give 350 to 450. The closing min pulls e0 down to e1 when the distances cross, so an
    // axis can end up with zero length but not a negative one. ComputeRect takes zero length as a
    // request to measure the frame.
    if (low && high) {
        *e0 = near;
        *e1 = std::max(near, size - far);
    } else if (low) {
        *e0 = near;
        *e1 = far;
    } else if (high) {
        *e0 = size - near;
        *e1 = size - far;
    } else {
        *e0 = size / 2 - near;
        *e1 = far + size / 2;
    }
    *e0 = std::min(*e0, *e1);
}

// The distances that give edges e0, e1 for the two anchor bits.
void AxisDistances(bool low, bool high, float e0, float e1, float size, float* near, float* far) {
    // The inverse of AxisEdges for the same size. For edges 700 to 780 in 800 with the high anchor
    // alone, near is 100 and far is 20, both counted from the high side, and AxisEdges turns them
    // back into 700 and 780.
    if (low && high) {
        *near = e0;
        *far = size - e1;
    } else if (low) {
        *near = e0;
        *far = e1;
    } else if (high) {
        *near = size - e0;
        *far = size - e1;
    } else {
        *near = size / 2 - e0;
        *far = e1 - size / 2;
    }
}

// What the placement alone asks for, relative to the corner of the parent's client rectangle.
// Default sizes, measuring, the child offset and popup shifting come later in the pass, so this
// can differ from rect.frame.
FrameRectF LocalRect(const CFrame* frame) {
    if (!frame->Parent())
        return ScreenRect();
    const FramePlacement& p = frame->rect.placement;
    FrameSize parent = ParentClientSize(frame);
    FrameRectF local;
    AxisEdges(p.flags & FRAME_ANCHOR_LEFT, p.flags & FRAME_ANCHOR_RIGHT, p.a, p.c, parent.w,
              &local.x0, &local.x1);
    AxisEdges(p.flags & FRAME_ANCHOR_BOTTOM, p.flags & FRAME_ANCHOR_TOP, p.b, p.d, parent.h,
              &local.y0, &local.y1);
    return local;
}

// Rewrites the placement so that it gives this rectangle at the parent's present size; the
// rectangles themselves change in the next pass. form.control stays as it is, and a frame bound to
// a form goes on taking its rectangle from the form.
void Place(CFrame* frame, float x, float y, float w, float h, uint32_t flags) {
    FrameSize parent = ParentClientSize(frame);
    FramePlacement& p = frame->rect.placement;
    p.flags = flags;
    AxisDistances(flags & FRAME_ANCHOR_LEFT, flags & FRAME_ANCHOR_RIGHT, x, x + w, parent.w, &p.a,
                  &p.c);
    AxisDistances(flags & FRAME_ANCHOR_BOTTOM, flags & FRAME_ANCHOR_TOP, y, y + h, parent.h, &p.b,
                  &p.d);
    FrameQueueLayout(frame);
}

// Sets one axis' size keeping the anchored edge (or the centre).
void SetAxisSize(CFrame* frame, float size, bool vertical) {
    // A negative size becomes 1, while 0 passes through and leaves the axis to be measured from
    // the content.
    if (size < 0)
        size = 1;
    FramePlacement& p = frame->rect.placement;
    bool low = p.flags & (vertical ? FRAME_ANCHOR_BOTTOM : FRAME_ANCHOR_LEFT);
    bool high = p.flags & (vertical ? FRAME_ANCHOR_TOP : FRAME_ANCHOR_RIGHT);
    float& near = vertical ? p.b : p.a;
    float& far = vertical ? p.d : p.c;
    // With both edges anchored the length follows the parent, so there is no size to store and
    // nothing to queue.
    if (low && high)
        return;
    if (low) {
        far = near + size;
    } else if (high) {
        // Both distances count from the parent's high edge here, so the near one is the larger:
        // far 20 and size 100 give near 120.
        near = far + size;
    } else {
        // Without an anchor the middle stays put: edges 350 to 450 in a parent of 800, set to size
        // 60, become 370 to 430, stored as distances 30 and 30.
        FrameRectF local = LocalRect(frame);
        float e0 = vertical ? local.y0 : local.x0;
        float e1 = vertical ? local.y1 : local.x1;
        float middle = (e0 + e1) / 2;
        float parent = vertical ? ParentClientSize(frame).h : ParentClientSize(frame).w;
        AxisDistances(false, false, middle - size / 2, middle + size / 2, parent, &near, &far);
    }
    FrameQueueLayout(frame);
}

// Per axis the frame's own default size or its control's in the parent's
// form; where neither is set, the design size of the form applied to the
// frame, so a window designed at a size opens at least that large.
FrameSize DefaultSize(const CFrame* frame) {
    // Zero on an axis means no default. With an own default of 300 x 0, a control default of 200 x
    // 0 and a design size of 640 x 480 the result is 300 x 480.
    FrameSize control = FrameFormDefSize(frame);
    FrameSize size{std::max(float(frame->rect.defW), control.w), std::max(float(frame->rect.defH), control.h)};
    if (size.w == 0 || size.h == 0) {
        FrameSize design = FrameFormDesignSize(frame);
        if (size.w == 0)
            size.w = design.w;
        if (size.h == 0)
            size.h = design.h;
    }
    return size;
}

// The four values are distances inward from the edges, not coordinates, and stay zero if the
// message goes unanswered. Handling the message may destroy the frame, so callers that go on using
// it test its id again.
FrameRectF Insets(CFrame* frame) {
    FrameRectF insets{};
    FrameSendInternal(frame, FRAME_MSG_GET_CLIENT_INSETS, nullptr, &insets);
    return insets;
}

// The layout items' nine regions: columns left, centre, right by rows
// bottom, middle, top, each with the extent it occupies.
struct ItemRegions {
    FrameSize used[3][3] = {};  // [row][column]
};

// The 0x100 bit wins if both are set, and neither gives the centre. ItemRow follows the same
// pattern with 0x40 and 0x400.
unsigned ItemColumn(uint32_t flags) {
    return (flags & 0x100) ? 0 : (flags & 0x200) ? 2 : 1;
}
unsigned ItemRow(uint32_t flags) {
    return (flags & 0x40) ? 0 : (flags & 0x400) ? 2 : 1;
}

// Places (or, with move false, only measures) the items of frame in an
// area of w x h.
void RunItems(CFrame* frame, float w, float h, bool move, ItemRegions* regions) {
    // Items are taken in the order they were added, and each gets the room left by those before
    // it, so that order is part of the layout. The id is kept because the messages sent below may
    // destroy the frame, after which its pointer can't be asked.
    uint32_t id = frame->Id();
    for (unsigned i = 0; i < frame->layoutItems.Count(); ++i) {
        CFrameLayoutItem* item = frame->layoutItems[i];
        if (item->siblingKey >= 0)
            ASSERT_TEXT(unsigned(item->siblingKey) < frame->layoutItems.Count(),
                        "siblingIndex < state.anchorFlags.Count()");
        if (item->childCode == 0xFFFFFFFF)
            continue;  // nested items are set by no caller
        CFrame* child = nullptr;
        // The child is looked up by code on every run, so an item may be added before its child
        // exists and simply has no effect until then.
        for (CFrame* c = FrameRelative(frame, FRAME_REL_FIRST_CHILD, nullptr); c;
             c = FrameRelative(frame, FRAME_REL_NEXT_CHILD, c)) {
            if (c->msg.m_code == item->childCode) {
                child = c;
                break;
            }
        }
        // A hidden child leaves its region unoccupied, which gives its room to the later items.
        if (!child || child->Test(FRAME_STATE_HIDDEN))
            continue;
        unsigned row = ItemRow(item->flags), column = ItemColumn(item->flags);
        float usedW = 0, usedH = 0;
        // The widths used along the item's row and the heights used along its column are taken
        // from the area: with 100 already used in the row, an area 400 wide leaves 300. The 0x800
        // flag offers the whole area instead.
        for (unsigned k = 0; k < 3; ++k) {
            usedW += regions->used[row][k].w;
            usedH += regions->used[k][column].h;
        }
        float availW = (item->flags & 0x800) ? w : std::max(0.0f, w - usedW);
        float availH = (item->flags & 0x800) ? h : std::max(0.0f, h - usedH);
        uint32_t childId = child->Id();
        FrameSize size = FrameCalcSize(childId, {availW, availH});
        // Measuring sends messages to the child, and these may have destroyed either frame. The
        // regions are then incomplete, so callers test the frame's id before relying on them.
        if (!CMsg::Validate(id) || !CMsg::Validate(childId))
            return;
        // FrameCalcSize reads a limit of 0 as none and raises a limit to the child's default size,
        // so its answer can exceed the room and is cut back here.
        size.w = std::min(size.w, availW);
        size.h = std::min(size.h, availH);
        float leftUsed = regions->used[row][0].w, rightUsed = regions->used[row][2].w;
        float bottomUsed = regions->used[0][column].h, topUsed = regions->used[2][column].h;
        // In an area 400 wide with 50 used on the right, a child 80 wide goes to 270 in the right
        // column, and to 160 in the centre whatever the sides hold.
        float x = column == 0 ? leftUsed : column == 2 ? w - rightUsed - size.w : (w - size.w) / 2;
        float y = row == 0 ? bottomUsed : row == 2 ? h - topUsed - size.h : (h - size.h) / 2;
        if (move) {
            // The move has to come first: it sets the left and bottom anchors, and FrameSetSize
            // does nothing on an axis anchored at both ends. Both calls queue the child, so the
            // running pass reaches it after its parent. The offset shifts the child without
            // counting towards the region.
            FrameMove(childId, {x + item->offset.x, y + item->offset.y});
            FrameSetSize(childId, size.w, size.h);
            if (!CMsg::Validate(id))
                return;
        }
        FrameSize& used = regions->used[row][column];
        used.w = std::max(used.w, size.w);
        used.h = std::max(used.h, size.h);
    }
}

FrameSize MeasureItems(CFrame* frame) {
    if (!frame->layoutItems.Count())
        return {0, 0};
    ItemRegions regions;
    // With move false no placement changes, but the children still receive measuring messages, so
    // the caller must test the frame's id afterwards. The frame is not touched again in this
    // function.
    RunItems(frame, NO_LIMIT, NO_LIMIT, false, &regions);
    float gap = 0;
    FontGet(0, nullptr, &gap, nullptr);  // one line of the body text between regions
    FrameSize size{0, 0};
    for (unsigned r = 0; r < 3; ++r) {
        // One loop sums row r across and column r upwards. The post-increment adds a gap before
        // each occupied region except the first: widths 100, 0 and 50 with a gap of 12 make 162.
        float rowW = 0, colH = 0;
        unsigned rowUsed = 0, colUsed = 0;
        for (unsigned k = 0; k < 3; ++k) {
            if (regions.used[r][k].w > 0) {
                rowW += regions.used[r][k].w + (rowUsed++ ? gap : 0);
            }
            if (regions.used[k][r].h > 0) {
                colH += regions.used[k][r].h + (colUsed++ ? gap : 0);
            }
        }
        size.w = std::max(size.w, rowW);
        size.h = std::max(size.h, colH);
    }
    return size;
}

// The overlap of a and b, collapsed to its corner when they do not meet.
FrameRectF Intersect(const FrameRectF& a, const FrameRectF& b) {
    // A high edge that falls below its low edge is raised to it, so a clip rectangle never has a
    // negative size.
    FrameRectF r;
    MathRectIntersect(&r, a, b);
    r.x1 = std::max(r.x1, r.x0);
    r.y1 = std::max(r.y1, r.y0);
    return r;
}

// Moves the low edges up and the high edges down to multiples of s_unit, so the result does not
// spill over the clip. With s_unit 0.5, the edges 10.2 and 30.3 become 10.5 and 30. The 0.01 keeps
// an edge that rounding error put just past a multiple from jumping a whole step, and max handles
// a span too narrow to hold one.
FrameRectF SnapInward(FrameRectF r) {
    r.x0 = std::ceil(r.x0 / s_unit - 0.01f) * s_unit;
    r.y0 = std::ceil(r.y0 / s_unit - 0.01f) * s_unit;
    r.x1 = std::max(r.x0, std::floor(r.x1 / s_unit + 0.01f) * s_unit);
    r.y1 = std::max(r.y0, std::floor(r.y1 / s_unit + 0.01f) * s_unit);
    return r;
}

// Direct children are enough: deeper frames are queued in turn when a child's own client or clip
// rectangle changes.
void QueueChildren(CFrame* frame) {
    for (CFrame* child = FrameRelative(frame, FRAME_REL_FIRST_CHILD, nullptr); child;
         child = FrameRelative(frame, FRAME_REL_NEXT_CHILD, child))
        FrameQueueLayout(child);
}

// The frame rectangle from the placement; false when the frame died.
bool ComputeRect(CFrame* frame, FrameRectF* out) {
    // The first case that applies decides: root, fill-parent style, form control, then the
    // placement. The result is in the root's coordinates with y up.
    CFrame* parent = frame->Parent();
    if (!parent) {
        *out = ScreenRect();
        return true;
    }
    // Such a frame follows the parent's client rectangle exactly; its placement, its default size
    // and the parent's child offset play no part.
    if (frame->styles & FRAME_STYLE_FILL_PARENT) {
        *out = parent->rect.client;
        return true;
    }
    if (frame->form.control >= 0) {
        // Bound to its parent's form: the form gives size and position,
        // measured from the parent's top-left corner.
        const FrameRectF& pc = parent->rect.client;
        FrameSize ps{pc.x1 - pc.x0, pc.y1 - pc.y0};
        FrameSize size = FrameFormControlSize(frame, ps);
        FramePoint pos = FrameFormControlPosition(frame, size, ps);
        float x0 = parent->rect.offsetX + pc.x0 + pos.x;
        // The form counts y down from the top while rectangles count up: in a parent 600 high, a
        // control 100 high at y 20 gets its bottom edge at 480.
        float y0 = parent->rect.offsetY + pc.y0 + (ps.h - pos.y - size.h);
        *out = {x0, y0, x0 + size.w, y0 + size.h};
        return true;
    }
    uint32_t id = frame->Id();
    FrameRectF local = LocalRect(frame);
    float w = local.x1 - local.x0, h = local.y1 - local.y0;
    // An axis of zero length is measured. The other axis passes its own length as the limit, so a
    // frame 200 wide with no height is asked how high it gets within 200, and the measured width
    // is ignored.
    if (w == 0 || h == 0) {
        FrameSize max{w ? w : s_rectScreenW, h ? h : s_rectScreenH};
        FrameSize preferred = FrameCalcSize(id, max);
        if (!CMsg::Validate(id))
            return false;
        if (w == 0)
            w = preferred.w;
        if (h == 0)
            h = preferred.h;
    }
    // The default size is also a minimum for an axis that has a length: 120 with a default of 200
    // becomes 200.
    FrameSize def = DefaultSize(frame);
    w = std::max(w, def.w);
    h = std::max(h, def.h);
    float x = local.x0, y = local.y0;
    // With no height the placement gave the top edge itself. For a top edge at 500 and a measured
    // height of 80 the frame must start at 420, or it would grow upwards out of its place.
    if ((frame->rect.placement.flags & FRAME_ANCHOR_TOP) &&
        !(frame->rect.placement.flags & FRAME_ANCHOR_BOTTOM) && local.y1 == local.y0)
        y -= h;  // hangs down from its top edge
    float x0, y0;
    // A modal popup is centred on the screen: of its placement just the size counts, not the
    // position.
    if ((frame->styles & (FRAME_STYLE_POPUP | FRAME_STYLE_MODAL)) ==
        (FRAME_STYLE_POPUP | FRAME_STYLE_MODAL)) {
        x0 = (s_rectScreenW - w) / 2;
        y0 = (s_rectScreenH - h) / 2;
    } else {
        // The parent's child offset is added here and not stored in the child's placement, so
        // scrolling leaves the placements alone.
        x0 = parent->rect.offsetX + parent->rect.client.x0 + x;
        y0 = parent->rect.offsetY + parent->rect.client.y0 + y;
    }
    *out = {x0, y0, x0 + w, y0 + h};
    return true;
}

// Applies a computed rectangle; false when the frame died.
bool ApplyRect(CFrame* frame, FrameRectF rect) {
    // New rectangles are stored before the rect-changed and layout-done messages go out, so
    // handlers that query the frame see the new state. After each message the id is tested before
    // the record is used again.
    uint32_t id = frame->Id();
    CFrame* parent = frame->Parent();
    FrameRect& r = frame->rect;
    if (frame->styles & FRAME_STYLE_POPUP) {
        // A popup that overhangs is pushed back whole before anything is cut: on a screen 1024
        // wide, 900 to 1100 becomes 824 to 1024.
        float dx = rect.x0 < 0 ? -rect.x0 : rect.x1 > s_rectScreenW ? s_rectScreenW - rect.x1 : 0;
        float dy = rect.y0 < 0 ? -rect.y0 : rect.y1 > s_rectScreenH ? s_rectScreenH - rect.y1 : 0;
        rect = {rect.x0 + dx, rect.y0 + dy, rect.x1 + dx, rect.y1 + dy};
        // Cuts what the shift could not fit. A popup from 100 to 1300 on that screen was shifted
        // to -176 to 1024 and ends as 0 to 1024.
        rect = {std::clamp(rect.x0, 0.0f, s_rectScreenW), std::clamp(rect.y0, 0.0f, s_rectScreenH),
                std::clamp(rect.x1, 0.0f, s_rectScreenW), std::clamp(rect.y1, 0.0f, s_rectScreenH)};
    }
    ASSERT(MathRectIsValid(rect));
    // A difference below the tolerance leaves the old rectangle stored, so that a slow drift adds
    // up against it and is noticed in the end.
    bool frameSame = RectSameRect(rect, r.frame);
    if (!frameSame)
        r.frame = rect;

    // Popups and overlays may reach beyond their parent, so they are tested against the screen and
    // not the parent's clip rectangle.
    bool screenClipped = frame->styles & (FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY);
    FrameRectF area = !parent || screenClipped ? ScreenRect() : parent->rect.clip;
    // Edges that merely touch count as outside, since no area is shared.
    bool outside = rect.x1 <= area.x0 || rect.x0 >= area.x1 || rect.y1 <= area.y0 ||
                   rect.y0 >= area.y1;
    if (outside != frame->Test(FRAME_STATE_CLIPPED))
        FrameSetState(frame, outside ? uint32_t(FRAME_STATE_CLIPPED) : 0,
                      outside ? 0 : uint32_t(FRAME_STATE_CLIPPED), 0);

    FrameRectF insets = Insets(frame);
    if (!CMsg::Validate(id))
        return false;
    FrameRectF client{rect.x0 + insets.x0, rect.y0 + insets.y0, rect.x1 - insets.x1,
                      rect.y1 - insets.y1};
    // Insets larger than the frame leave an empty client rectangle, not an inverted one: a frame
    // from 0 to 20 with insets of 15 on both sides gives 15 to 5, which becomes 5 to 5.
    client.x0 = std::min(client.x0, client.x1);
    client.y0 = std::min(client.y0, client.y1);
    // Size is compared apart from position because a frame that merely moved keeps its content.
    // Both comparisons must come before r.client is overwritten.
    bool sizeChanged =
        std::fabs((client.x1 - client.x0) - (r.client.x1 - r.client.x0)) >= EDGE_EPSILON ||
        std::fabs((client.y1 - client.y0) - (r.client.y1 - r.client.y0)) >= EDGE_EPSILON;
    bool clientChanged = !RectSameRect(client, r.client);
    if (clientChanged)
        r.client = client;

    FrameRectF parentClip = parent ? parent->rect.clip : ScreenRect();
    FrameRectF clip;
    // A scene or a frame with a child offset cuts its children to its own client rectangle; an
    // ordinary frame passes its parent's clip rectangle on unchanged.
    if ((frame->styles & FRAME_STYLE_SCENE) || frame->Test(FRAME_STATE_CHILD_OFFSET))
        clip = Intersect(client, parentClip);
    else if (screenClipped)
        clip = ScreenRect();
    else
        clip = parentClip;
    clip = SnapInward(clip);
    // The first layout counts as a clip change even if the rectangle is the same. The pass drops
    // children whose parent was not yet laid out, and this is what brings them back into the
    // queue.
    bool clipChanged = !RectSameRect(clip, r.clip) || (!frame->Test(FRAME_STATE_LAID_OUT));
    r.clip = clip;

    if (!frameSame || clientChanged)
        FrameCacheRectChanged(frame);
    if (clientChanged || clipChanged)
        QueueChildren(frame);
    // Content follows the client corner; a new size draws it afresh.
    if (sizeChanged)
        FrameContentRectChanged(frame, 0, 0);
    else if (clientChanged)
        FrameContentRectChanged(frame, 1, 0);

    // The flag makes the message go out even when the size is unchanged. It is cleared before
    // sending, so that a layout requested from within the handler sets it again and is not lost.
    if (sizeChanged || frame->Test(FRAME_STATE_LAYOUT_PENDING)) {
        FrameSetState(frame, 0, FRAME_STATE_LAYOUT_PENDING, 0);
        // The frame rectangle is given relative to the client corner, so with insets its low edges
        // are negative: frame 100 to 300 with client 104 to 296 gives width 192 and edges -4 and
        // 196.
        FrameMsgRectChanged changed{client.x1 - client.x0, client.y1 - client.y0,
                                    {rect.x0 - client.x0, rect.y0 - client.y0,
                                     rect.x1 - client.x0, rect.y1 - client.y0}};
        FrameSendInternal(frame, FRAME_MSG_RECT_CHANGED, &changed, nullptr);
        if (!CMsg::Validate(id))
            return false;
    }
    // Sent when the frame moved, changed size or was laid out for the first time. The root gets
    // none, as the message describes a place within a parent.
    if (parent && !(frameSame && frame->Test(FRAME_STATE_LAID_OUT))) {
        const FrameRectF& pc = parent->rect.client;
        FrameMsgLayoutDone done{rect.x0 - pc.x0, rect.y0 - pc.y0, rect.x1 - rect.x0,
                                rect.y1 - rect.y0, pc.x1 - pc.x0,  pc.y1 - pc.y0};
        FrameSendInternal(frame, FRAME_MSG_LAYOUT_DONE, &done, nullptr);
        if (!CMsg::Validate(id))
            return false;
    }
    return true;
}

void ComputeScreen(unsigned width, unsigned height) {
    float w = float(width), h = float(height);
    // A larger font scale means fewer UI pixels for the same window, as s_unit is its inverse.
    float s = FrameGetUiFontScale();
    if (w < MIN_UI_WIDTH || h < MIN_UI_HEIGHT) {
        float k = std::min(h / MIN_UI_HEIGHT, w / MIN_UI_WIDTH);
        // A window with a zero side gives k = 0, and the division is skipped.
        if (k > 0) {
            w /= k;
            h /= k;
        }
    } else if (w * w + h * h < SMALL_DIAGONAL_SQUARED) {
        // At font scale 1 a window of 1000 x 700 falls under the diagonal: the scale becomes 0.9
        // and the UI screen about 1111 x 778, which leaves more room for the frames.
        s *= 0.9f;
    }
    s_unit = 1 / s;
    s_rectScreenW = w * s_unit;
    s_rectScreenH = h * s_unit;
    // The globals above are already updated when the broadcast goes out, so a handler that asks
    // for the screen size gets the new one.
    if (width != s_windowW || height != s_windowH) {
        s_windowW = width;
        s_windowH = height;
        FrameBroadcastInternal(FRAME_MSG_SCREEN_SIZE, nullptr, nullptr);
    }
}

CFrame* LookupRect(uint32_t frameId) {
    return FrameLookup(frameId);
}

}  // namespace

void FrameRectInit(CFrame* frame) {
    FrameQueueLayout(frame);
}

void FrameRectRelease(CFrame* frame) {
    // A destroyed frame must leave the queue here, or the next pass would take a freed record from
    // it.
    frame->layoutLink.Unlink();
}

void FrameQueueLayout(CFrame* frame) {
    s_layoutQueue.InsertTail(frame);  // moves it to the end when queued already
}

void FrameRectReset() {
    // Unlinks the frames without deleting them. With the window size back at zero, the next size
    // counts as a change even if it equals the last one.
    s_layoutQueue.UnlinkAll();
    s_windowW = s_windowH = 0;
    s_rectScreenW = 1024;
    s_rectScreenH = 768;
    s_unit = 1;
}

void FrameInvalidateSizeInternal(CFrame* frame, bool atCreation) {
    CFrame* parent = frame->Parent();
    if (!parent)
        return;
    uint32_t id = frame->Id();
    // The change travels up the tree: where the parent's size depends on this frame, the parent is
    // invalidated first, and so on until a frame lacks the style or the root returns at once.
    if (frame->styles & FRAME_STYLE_PARENT_SIZE)
        FrameInvalidateSizeInternal(parent, false);
    if (frame->styles & FRAME_STYLE_PARENT_LAYOUT) {
        // Without the pending flag a parent whose size stays the same would be laid out without
        // FRAME_MSG_RECT_CHANGED and would not rearrange its children.
        FrameSetState(parent, FRAME_STATE_LAYOUT_PENDING, 0, 0);
        FrameQueueLayout(parent);
    }
    if (atCreation || !CMsg::Validate(id))
        return;
    FrameNotifyInternal(frame, FRAME_NOTIFY_SIZE, nullptr, nullptr);
    if (!CMsg::Validate(id))
        return;
    // An axis with neither a length nor a default size gets its length from measuring, so new
    // content can change it; otherwise the frame need not be queued here.
    FrameRectF local = LocalRect(frame);
    FrameSize def = DefaultSize(frame);
    if ((local.x1 == local.x0 && def.w == 0) || (local.y1 == local.y0 && def.h == 0))
        FrameQueueLayout(frame);
}

// Queues the whole tree with parents ahead of their children, so that a parent is laid out by the
// time the pass reaches its children. Children are pushed from last to first because the stack
// reverses them.
void FrameRectResetAll() {
    CArray<CFrame*> stack;
    if (CFrame* root = FrameGetRoot())
        stack.Add(root);
    while (stack.Count()) {
        CFrame* frame = stack.Top();
        stack.SetCount(stack.Count() - 1);
        FrameSetState(frame, 0, FRAME_STATE_LAID_OUT, 0);
        // With empty rectangles to compare against, the next pass finds real sizes changed and
        // sends the messages again.
        frame->rect.client = frame->rect.clip = frame->rect.frame = FrameRectF{};
        FrameQueueLayout(frame);
        for (CFrame* child = FrameRelative(frame, FRAME_REL_LAST_CHILD, nullptr); child;
             child = FrameRelative(frame, FRAME_REL_PREV_CHILD, child))
            stack.Add(child);
    }
}

void FrameRectSetRoot(unsigned width, unsigned height) {
    // Stores the screen size without queueing a frame, unlike FrameSetWindowSize.
    ComputeScreen(width, height);
}

void FrameSetWindowSize(unsigned width, unsigned height) {
    // A size with a zero side is ignored, and the last one stays in force.
    if (!width || !height)
        return;
    ComputeScreen(width, height);
    if (FrameIsInitialized())
        FrameRectResetAll();
}

void FrameLayoutPass() {
    while (CFrame* frame = s_layoutQueue.Head()) {
        // Unlinked before the work starts, so that a handler which queues this frame during its
        // own layout gets it another turn. The loop ends once layouts stop queueing frames.
        s_layoutQueue.Unlink(frame);
        CFrame* parent = frame->Parent();
        if (parent && !parent->Test(FRAME_STATE_LAID_OUT))
            continue;
        uint32_t id = frame->Id();
        FrameRectF rect;
        if (!ComputeRect(frame, &rect) || !ApplyRect(frame, rect))
            continue;
        // Runs after ApplyRect because the items are placed within the new client rectangle. The
        // children it queues are handled later in this same loop.
        if (frame->layoutItems.Count()) {
            ItemRegions regions;
            const FrameRectF& client = frame->rect.client;
            RunItems(frame, client.x1 - client.x0, client.y1 - client.y0, true, &regions);
            if (!CMsg::Validate(id))
                continue;
        }
        // Set last, since ApplyRect reads the old value to recognise a first layout. No child is
        // taken from the queue before this point, so each finds its parent marked.
        FrameSetState(frame, FRAME_STATE_LAID_OUT, 0, 0);
    }
}

void FrameSetPosition(uint32_t frameId, FramePoint position, FrameSize size) {
    if (CFrame* frame = LookupRect(frameId))
        Place(frame, position.x, position.y, size.w, size.h, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
}

void FrameSetAnchoredPosition(uint32_t frameId, FramePoint position, FrameSize size,
                              uint32_t flags) {
    // The rectangle holds for the parent's present size and the flags say what stays fixed after
    // that: x 700 and width 80 in a parent of 800, anchored right, becomes 900 to 980 when the
    // parent grows to 1000.
    if (CFrame* frame = LookupRect(frameId))
        Place(frame, position.x, position.y, size.w, size.h, flags);
}

void FrameMove(uint32_t frameId, FramePoint position) {
    if (CFrame* frame = LookupRect(frameId)) {
        // The size comes from the placement and not from the laid-out rectangle, so an axis sized
        // by its content keeps zero length and is still measured after the move. A stretched axis
        // becomes fixed at its present length.
        FrameRectF local = LocalRect(frame);
        Place(frame, position.x, position.y, local.x1 - local.x0, local.y1 - local.y0,
              FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM);
    }
}

void FrameSetWidth(uint32_t frameId, float w) {
    if (CFrame* frame = LookupRect(frameId))
        SetAxisSize(frame, w, false);
}

void FrameSetHeight(uint32_t frameId, float h) {
    if (CFrame* frame = LookupRect(frameId))
        SetAxisSize(frame, h, true);
}

void FrameSetSize(uint32_t frameId, float w, float h) {
    if (CFrame* frame = LookupRect(frameId)) {
        SetAxisSize(frame, w, false);
        SetAxisSize(frame, h, true);
    }
}

void FrameGetPlacement(uint32_t frameId, FramePlacement* position) {
    ASSERT(position);
    CFrame* frame = LookupRect(frameId);
    *position = frame ? frame->rect.placement : FramePlacement{};
}

void FrameSetPlacement(uint32_t frameId, const FramePlacement* placement) {
    ASSERT(placement);
    if (CFrame* frame = LookupRect(frameId)) {
        // Released from its form control, as ComputeRect would otherwise go on using the form and
        // ignore the placement.
        frame->form.control = -1;
        frame->rect.placement = *placement;
        FrameQueueLayout(frame);
    }
}

void FrameSetDefSize(uint32_t frameId, FrameSize size) {
    if (CFrame* frame = LookupRect(frameId)) {
        // Clamped first, because converting a float outside the range of uint16_t is undefined.
        // Fractions are dropped, so 120.7 is stored as 120. The frame is not queued, and the new
        // default counts from its next layout.
        frame->rect.defW = uint16_t(std::clamp(size.w, 0.0f, 65535.0f));
        frame->rect.defH = uint16_t(std::clamp(size.h, 0.0f, 65535.0f));
    }
}

FrameSize FrameGetDefSize(uint32_t frameId) {
    CFrame* frame = LookupRect(frameId);
    return frame ? DefaultSize(frame) : FrameSize{};
}

void FrameSetMaxSize(uint32_t frameId, FrameSize size) {
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return;
    auto w = uint16_t(std::clamp(size.w, 0.0f, 65535.0f));
    auto h = uint16_t(std::clamp(size.h, 0.0f, 65535.0f));
    // Compared after clamping and truncating, so a request that comes to the same whole numbers
    // does not cost a layout.
    if (w != frame->rect.maxW || h != frame->rect.maxH) {
        frame->rect.maxW = w;
        frame->rect.maxH = h;
        FrameQueueLayout(frame);
    }
}

FrameSize FrameCalcSize(uint32_t frameId, FrameSize maxSize) {
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return {0, 0};
    FrameSize def = DefaultSize(frame);
    // A limit of 0 or less means none, and a limit below the default size is raised to it: a
    // default of 200 with a limit of 150 measures against 200.
    float maxW = maxSize.w <= 0 ? NO_LIMIT : std::max(maxSize.w, def.w);
    float maxH = maxSize.h <= 0 ? NO_LIMIT : std::max(maxSize.h, def.h);
    FrameRectF insets = Insets(frame);
    if (!CMsg::Validate(frameId))
        return {0, 0};
    float availW = std::max(0.0f, maxW - insets.x0 - insets.x1);
    float availH = std::max(0.0f, maxH - insets.y0 - insets.y1);
    FrameSize size{0, 0};
    // The handler writes its answer through the pointer. An axis it leaves at 0 falls back to the
    // default size and then to the layout items.
    FrameMsgMeasure measure{availW, availH, &size};
    FrameSendInternal(frame, FRAME_MSG_MEASURE, &measure, nullptr);
    if (!CMsg::Validate(frameId))
        return {0, 0};
    // Cut to the room inside the insets: a default of 200 under a limit of 200 with insets of 5
    // and 5 gives 190 here, and the insets added at the end bring it back to 200.
    if (size.w == 0)
        size.w = std::min(def.w, availW);
    if (size.h == 0)
        size.h = std::min(def.h, availH);
    if (size.w == 0 || size.h == 0) {
        FrameSize items = MeasureItems(frame);
        if (!CMsg::Validate(frameId))
            return {0, 0};
        if (size.w == 0)
            size.w = items.w;
        if (size.h == 0)
            size.h = items.h;
    }
    return {insets.x0 + insets.x1 + size.w, insets.y0 + insets.y1 + size.h};
}

FrameSize FrameGetSize(uint32_t frameId) {
    // Zero limits mean none, so this is the size the frame would like to have and not the one it
    // has now; FrameGetFrameRect gives that.
    return FrameCalcSize(frameId, {0, 0});
}

FrameRectF FrameGetClientInsets(uint32_t frameId) {
    CFrame* frame = LookupRect(frameId);
    return frame ? Insets(frame) : FrameRectF{};
}

FrameRectF FrameGetClientRect(uint32_t frameId) {
    // As in the next two getters, this is the rectangle of the last pass in the root's
    // coordinates. A placement set since then does not show until FrameLayoutPass has run.
    CFrame* frame = FrameLookupOrRoot(frameId);
    return frame ? frame->rect.client : FrameRectF{};
}

FrameRectF FrameGetFrameRect(uint32_t frameId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    return frame ? frame->rect.frame : FrameRectF{};
}

FrameRectF FrameGetClipRect(uint32_t frameId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    return frame ? frame->rect.clip : FrameRectF{};
}

void FrameGetMetrics(uint32_t frameId, FramePoint* position, FrameSize* size,
                     FrameSize* parentSize, uint32_t* anchors) {
    FramePoint p{};
    FrameSize s{}, ps{};
    uint32_t a = 0;
    if (CFrame* frame = FrameLookupOrRoot(frameId)) {
        // Position and size come from the laid-out rectangle, so they include popup shifting,
        // default sizes and the child offset, while the anchors come from the placement. Callers
        // may pass null for what they don't need.
        const FrameRectF& r = frame->rect.frame;
        const FrameRectF parent =
            frame->Parent() ? frame->Parent()->rect.client : ScreenRect();
        p = {r.x0 - parent.x0, r.y0 - parent.y0};
        s = {r.x1 - r.x0, r.y1 - r.y0};
        ps = {parent.x1 - parent.x0, parent.y1 - parent.y0};
        a = frame->rect.placement.flags;
    }
    if (position)
        *position = p;
    if (size)
        *size = s;
    if (parentSize)
        *parentSize = ps;
    if (anchors)
        *anchors = a;
}

void FrameSetPerspective(uint32_t frameId, float fov, float zFar, uint32_t flags) {
    ASSERT(fov > 0);
    ASSERT(zFar > 0);
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return;
    if (frame->rect.perspective == fov && frame->rect.perspectiveFar == zFar &&
        frame->rect.perspectiveFlags == flags)
        return;
    frame->rect.perspective = fov;
    frame->rect.perspectiveFar = zFar;
    frame->rect.perspectiveFlags = flags;
    // Its models are projected anew.
    FrameInvalidate(frameId);
}

bool FrameGetPerspective(uint32_t frameId, float* fov, float* zFar, uint32_t* flags) {
    CFrame* frame = LookupRect(frameId);
    // A field of view above 0 is what marks a perspective as set. Without one, or for a stale id,
    // the outputs are still written, as zeros.
    bool set = frame && frame->rect.perspective > 0;
    if (fov)
        *fov = set ? frame->rect.perspective : 0;
    if (zFar)
        *zFar = set ? frame->rect.perspectiveFar : 0;
    if (flags)
        *flags = set ? frame->rect.perspectiveFlags : 0;
    return set;
}

FrameSize FrameGetScreenSize() {
    return {s_rectScreenW, s_rectScreenH};
}

void FrameInvalidateSize(uint32_t frameId) {
    if (CFrame* frame = LookupRect(frameId))
        FrameInvalidateSizeInternal(frame, false);
}

void FrameRequestLayout(uint32_t frameId) {
    if (CFrame* frame = LookupRect(frameId)) {
        // Queueing alone would send no FRAME_MSG_RECT_CHANGED to a frame whose size stays the
        // same; the flag forces it.
        FrameSetState(frame, FRAME_STATE_LAYOUT_PENDING, 0, 0);
        FrameQueueLayout(frame);
    }
}

void FrameSetChildOffset(uint32_t frameId, FramePoint offset) {
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return;
    // Rounded to whole UI pixels and held within the range of the 16-bit fields.
    auto x = int16_t(std::clamp(std::lround(offset.x), -32768L, 32767L));
    auto y = int16_t(std::clamp(std::lround(offset.y), -32768L, 32767L));
    // The state bit and not the value tells whether an offset was ever set, so a first offset of
    // 0, 0 still turns on clipping to the client rectangle, and going back to 0, 0 leaves it on.
    bool first = !frame->Test(FRAME_STATE_CHILD_OFFSET);
    if (!first && x == frame->rect.offsetX && y == frame->rect.offsetY)
        return;
    frame->rect.offsetX = x;
    frame->rect.offsetY = y;
    if (first) {
        FrameSetState(frame, FRAME_STATE_CHILD_OFFSET, 0, 0);
        FrameQueueLayout(frame);  // its clip rectangle becomes its client rectangle
    }
    QueueChildren(frame);
}

FramePoint FrameTransformPoint(FramePoint point, uint32_t srcFrameId, uint32_t dstFrameId) {
    ASSERT(srcFrameId != dstFrameId);
    CFrame* src = FrameLookupOrRoot(srcFrameId);
    CFrame* dst = FrameLookupOrRoot(dstFrameId);
    if (!src || !dst)
        return {0, 0};
    // Client rectangles share the root's coordinates, and child offsets are already part of them,
    // so the difference of the corners is enough: x 5 in a client at 100 is 65 in a client at 40.
    return {point.x + src->rect.client.x0 - dst->rect.client.x0,
            point.y + src->rect.client.y0 - dst->rect.client.y0};
}

FramePoint FrameNormalizedToPoint(uint32_t frameId, FramePoint point) {
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return {0, 0};
    const FrameRectF& c = frame->rect.client;
    // Maps -1 to 1 onto the client rectangle from its lower left corner: x 0.5 in a width of 200
    // gives 150.
    return {(point.x + 1) / 2 * (c.x1 - c.x0), (point.y + 1) / 2 * (c.y1 - c.y0)};
}

void FrameAddLayoutItem(uint32_t frameId, uint32_t childCode, uint32_t flags, int siblingKey) {
    CFrame* frame = LookupRect(frameId);
    if (!frame)
        return;
    auto* item = new CFrameLayoutItem;
    item->childCode = childCode;
    // The first item is offered the whole area through 0x800, and later ones what is left unless
    // their flags carry it too. The item belongs to the frame and is deleted with it.
    item->flags = frame->layoutItems.Count() ? flags : flags | 0x800;
    item->siblingKey = siblingKey;
    frame->layoutItems.Add(item);
    FrameQueueLayout(frame);
}

void FrameSetUiScale(int level) {
    // The font scale has to be set first, because ComputeScreen reads the UI font scale to work
    // out s_unit.
    FrameFontSetScale(level);
    if (s_windowW && s_windowH) {
        unsigned w = s_windowW, h = s_windowH;
        s_windowW = s_windowH = 0;  // the size is the same; the scale changed
        ComputeScreen(w, h);
    }
    if (FrameIsInitialized())
        FrameRectResetAll();
}

int FrameGetUiScaleLevel() {
    return FrameFontGetScale();
}

bool FrameIsUiScaleAuto() {
    return false;
}

void FrameSetLanguage(unsigned language, unsigned use) {
    FrameFontSetLanguage(language);
    // Bit 0 of use skips the new layout and bit 1 is handed on in the message: 2 lays out again
    // and sends 1, while 3 sends 1 without a layout.
    if (!(use & 1)) {
        if (s_windowW && s_windowH) {
            unsigned w = s_windowW, h = s_windowH;
            s_windowW = s_windowH = 0;
            ComputeScreen(w, h);
        }
        if (FrameIsInitialized())
            FrameRectResetAll();
    }
    // Lives on the stack, so a handler must copy what it needs before the broadcast returns.
    uint32_t record[2] = {language, (use >> 1) & 1};
    FrameBroadcastInternal(FRAME_MSG_LANGUAGE, record, nullptr);
    FrameNcLanguageChanged();  // titles and hot keys decode in the new language
}

float FrameGetUiScale() {
    return s_unit;
}

float FrameRoundToPixel(float x) {
    // Rounds up to a multiple of s_unit, not to the nearest: with 0.5, 10.2 becomes 10.5. The 0.01
    // lets 10.004 stay at 10 and not jump a step.
    return std::ceil(x / s_unit - 0.01f) * s_unit;
}

FramePoint FrameSnapPoint(FramePoint point) {
    // Rounds to the nearest multiple, unlike FrameRoundToPixel, so a point moves by at most half a
    // step.
    return {std::round(point.x / s_unit) * s_unit, std::round(point.y / s_unit) * s_unit};
}

FrameRectF FrameSnapRect(FrameRectF rect) {
    // All four edges round upwards, so a rectangle whose sides are multiples of s_unit keeps its
    // size wherever it lies: with 0.5, 10.2 to 20.2 becomes 10.5 to 20.5. SnapInward may shrink it
    // instead.
    return {FrameRoundToPixel(rect.x0), FrameRoundToPixel(rect.y0), FrameRoundToPixel(rect.x1),
            FrameRoundToPixel(rect.y1)};
}
