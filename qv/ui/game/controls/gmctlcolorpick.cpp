// The colour picker and its swatches (see the header).
//
// The picker keeps a tint image list of its own, one image a swatch: each
// is a copy of the shared white swatch adjusted by the colour's record.
// Recolouring makes the copy once and tints a reference on it per colour.
//
// A swatch is a button (radio, fires on press, no check element) that
// draws itself: its frame image over its tinted image, both a square of
// the cell's size times its current scale, centred. The scale follows its
// target (full while checked, pushed, hovered or focused, else small) by
// critically damped smoothing on every tick.
#include "qv/ui/game/controls/gmctlcolorpick.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/img/img.h"
#include "qv/const/constcolor.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr unsigned SWATCH_SIZE = 32;
constexpr unsigned SWATCH_IMAGES = 4;
// Indexes into the shared picture's row of four images, 4 * 32 = 128 wide; index 1 is never drawn.
constexpr unsigned SWATCH_IMAGE_FRAME = 0;
constexpr unsigned SWATCH_IMAGE_HIGHLIGHT = 2;
constexpr unsigned SWATCH_IMAGE_WHITE = 3;
// The image lists' page format, texture operation and layer flags (as the
// interface's other art).
constexpr unsigned SWATCH_LIST_FORMAT = 17;
constexpr unsigned SWATCH_LIST_OP = 7;
constexpr unsigned SWATCH_LIST_LAYER_FLAGS = 18;

constexpr uint32_t CELL_STYLES = 0x70000;  // fires on press, no check element, radio
constexpr int32_t CELL_RING_DEPTH = 2;
constexpr float CELL_SMOOTH_SECONDS = 0.075f;

// Shared by the cells of all pickers: the first cell made creates the list, the last one destroyed
// closes it. Pickers and cells otherwise only borrow the handle.
HFrameImageList s_colorPickImages;
unsigned s_colorPickCells;

// ------------------------------------------------------------------ cell

class CGmColorCell : public CCtlInstance {
public:
    static constexpr FrameProc BaseProc = CtlBtnProc;

    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        // The creation value is the tint image's index itself, cast to a pointer, so it must not
        // be dereferenced.
        m_tintIndex = unsigned(reinterpret_cast<uintptr_t>(createParam));
        // The old count is tested: only the cell that takes it from 0 to 1 loads the art.
        if (!s_colorPickCells++) {
            ASSERT_TEXT(!s_colorPickImages, "!s_colorPickImages");
            char16_t path[4];
            FileMakeArchivePath(GM_CTL_COLOR_PICK_ART, 0, path);
            s_colorPickImages =
                FrameImageListCreate(SWATCH_LIST_FORMAT, SWATCH_LIST_OP, SWATCH_LIST_LAYER_FLAGS,
                                     {SWATCH_SIZE, SWATCH_SIZE}, {SWATCH_SIZE * SWATCH_IMAGES, SWATCH_SIZE},
                                     path, SWATCH_IMAGES);
        }
        // The ring is created with child code 0, by which UpdateState and OnMsg find it again. It
        // starts hidden until the cell is chosen.
        const uint32_t ring = FrameCreate(hdr->frameId, 0, 0, UiCtlAnimSelectionProc, nullptr);
        FrameShow(ring, 0);
        FrameSetDepth(ring, CELL_RING_DEPTH);
        FrameSetMouseFlags(ring, 0, 0xFFFFFFFF);
        // Without ticks the scale would never move, as OnMsg advances it only there.
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_TICK);
    }

    void OnDestroy(const CtlMsgHdr*) {
        ASSERT_TEXT(s_colorPickCells, "s_colorPickCells");
        if (!--s_colorPickCells) {
            HandleCloseSafe(s_colorPickImages);
            // Cleared so that the next first cell passes the assert in OnCreate and loads the art
            // afresh.
            s_colorPickImages = nullptr;
        }
    }

    // Takes the four words sent by Recolor; words[1] is not read. The list handles are borrowed,
    // so the cell never closes them. The redraw is needed even when the handles are the same,
    // because the tint behind the index may have changed.
    void SetImages(const uintptr_t* words) {
        ASSERT_TEXT(words, "msg");
        m_images = reinterpret_cast<HFrameImageList>(words[0]);
        m_tints = reinterpret_cast<HFrameImageList>(words[2]);
        m_noSwatch = words[3] != 0;
        FrameInvalidate(m_frameId);
    }

    // The look by the button's state: ring, target scale, frame image and
    // depth. Kept out of drawing, which must not reorder the frames.
    void UpdateState() {
        const uint32_t id = m_frameId;
        // A pushed button counts as chosen just like a checked one, so the ring shows during the
        // press too.
        const bool chosen = CtlQueryValue72(id) || CtlQueryValue73(id);
        if (const uint32_t ring = FrameGetChild(id, 0))
            FrameShow(ring, chosen);
        // Hover and key focus enlarge the swatch but do not give it the ring.
        const bool full = chosen || FrameIsMouseOver(id) || FrameHasKeyFocus(id);
        const unsigned image = full ? SWATCH_IMAGE_HIGHLIGHT : SWATCH_IMAGE_FRAME;
        m_target = full ? GM_CTL_COLOR_CELL_FULL : GM_CTL_COLOR_CELL_SMALL;
        // An enlarged swatch goes above its siblings, which rest at depth 0.
        FrameSetDepth(id, full ? 1 : 0);
        // This runs on every tick, so a redraw is asked for only when the image differs. Changes
        // of size are redrawn by the tick handler.
        if (image != m_image) {
            m_image = image;
            FrameInvalidate(id);
        }
    }

    void Draw(const FrameMsgRebuild* rebuild) {
        // Uses the current scale, not the target. In a 50 x 50 cell at 0.85 the side is 42.5 and
        // the margin 3.75, so the square runs from 3.75 to 46.25.
        const float w = rebuild->width * m_scale, h = rebuild->height * m_scale;
        const float x = (rebuild->width - w) / 2, y = (rebuild->height - h) / 2;
        const FrameRectF square = {x, y, x + w, y + h};
        // Bit 2 of the mask asks for layer 1, the frame image; bit 1 below asks for layer 0, the
        // tint under it. Only layers being rebuilt get content. Either list may still be null
        // before SetImages has run.
        if (m_images && (rebuild->layers & 2))
            FrameContentAddImage(m_frameId, &square, m_images, m_image, 1, nullptr);
        if (m_tints && !m_noSwatch && (rebuild->layers & 1))
            FrameContentAddImage(m_frameId, &square, m_tints, m_tintIndex, 0, nullptr);
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_TICK: {
            // Refreshes the target before the step below uses it, and picks up state changes that
            // came without one of the messages listed in GmCtlColorCellProc.
            UpdateState();
            const float was = m_scale;
            m_scale = GmCtlColorCellSmooth(m_scale, m_target, &m_velocity,
                                           static_cast<const FrameMsgTick*>(msg)->elapsed);
            // A swatch resting on its target with no velocity gets exactly the same scale back, so
            // it costs no redraw.
            if (m_scale != was)
                FrameInvalidate(m_frameId);
            break;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            // The ring takes the whole client area, whatever the swatch's current scale.
            if (const uint32_t ring = FrameGetChild(m_frameId, 0))
                FrameSetPosition(ring, {0, 0}, {rect->clientWidth, rect->clientHeight});
            break;
        }
        default:
            break;
        }
    }

    unsigned m_tintIndex = 0;
    HFrameImageList m_images = nullptr;
    HFrameImageList m_tints = nullptr;
    bool m_noSwatch = false;
    // The image last picked by UpdateState, kept to detect a change.
    unsigned m_image = SWATCH_IMAGE_FRAME;
    // Scale and target both start small, so a swatch selected at creation grows into its full size
    // over the first ticks.
    float m_scale = GM_CTL_COLOR_CELL_SMALL;
    float m_target = GM_CTL_COLOR_CELL_SMALL;
    // Scale units per second, carried from tick to tick so that a target changed halfway does not
    // make the motion jerk.
    float m_velocity = 0;
};

// ---------------------------------------------------------------- picker

class CGmColorPick : public CCtlInstance {
public:
    // The order matters: the tint list must exist before its images are allocated, and the cells
    // before Recolor, which sends them messages and copies the white swatch from the art the first
    // cell loaded.
    void OnCreate(const CtlMsgHdr* hdr, void* createParam) {
        const auto* params = static_cast<const GmCtlColorPickParams*>(createParam);
        ASSERT_TEXT(params, "createParam");
        // Layout divides by the row count, so zero is refused here.
        ASSERT_TEXT(params->rows, "m_rows");
        ASSERT_TEXT(!params->count || params->colors, "colors");
        m_count = params->count;
        m_rows = params->rows;
        m_guild = params->guildColors != 0;
        m_noSwatch = params->noSwatch != 0;
        m_tints = FrameImageListCreateEmpty(SWATCH_LIST_FORMAT, SWATCH_LIST_OP, SWATCH_LIST_LAYER_FLAGS,
                                            {SWATCH_SIZE, SWATCH_SIZE}, m_count);
        for (uint32_t i = 0; i < m_count; ++i) {
            const uintptr_t index = FrameImageListAlloc(m_tints);
            m_tintIndexes.push_back(unsigned(index));
            // The child code is the swatch index, which Cell and the click notification rely on;
            // the creation value is the image index, which may be a different number.
            FrameCreate(hdr->frameId, 0, i, GmCtlColorCellProc, reinterpret_cast<void*>(index));
        }
        Recolor(params->colors, params->selected);
    }

    void OnDestroy(const CtlMsgHdr*) {
        // The tint list belongs to the picker alone, unlike the shared art, which the cells count.
        HandleCloseSafe(m_tints);
        m_tints = nullptr;
    }

    uint32_t Cell(uint32_t i) const { return FrameGetChild(m_frameId, i); }

    // Unpacks a colour by the chosen palette; both ways fill the same record, whose five values
    // Recolor passes to GrTextureAdjust.
    void Record(uint32_t packed, ConstColorRecord* record) const {
        if (m_guild)
            ConstColorGetGuildRecord(packed, record);
        else
            ConstItemColorUnpack(packed, ITEM_COLOR_PACKING_B, 0, record);
    }

    // A modifiable copy of the shared white swatch, which each colour's
    // reference tints on its own.
    static HGrTexture WhiteSwatch() {
        // Null when no cell exists, as in a picker with a count of 0. Recolor then skips the
        // tinting.
        if (!s_colorPickImages)
            return nullptr;
        FramePoint dims{}, pos{};
        HGrTexture image = FrameImageListCreateImageTexture(s_colorPickImages, SWATCH_IMAGE_WHITE, &dims, &pos);
        if (!image)
            return nullptr;
        HGrTexture white = GrTextureCreateEmpty(GR_FORMAT_ARGB8888, {SWATCH_SIZE, SWATCH_SIZE}, 0,
                                                GR_TEXTURE_ENABLE_MODIFICATION);
        if (white)
            GrTextureBlt(white, {0, 0}, image, {0, 0, SWATCH_SIZE, SWATCH_SIZE}, 0, 0);
        // The source is released whether or not the copy was made. The returned texture is the
        // caller's to close.
        HandleClose(image);
        return white;
    }

    // Tints the cells, hands them their images and moves the check mark, without notifying the
    // parent. A negative index selects none. Null colours, or no white swatch, leave the tints
    // alone but still update the selection.
    void Recolor(const uint32_t* colors, int32_t selected) {
        ASSERT_TEXT(selected < 0 || uint32_t(selected) < m_count, "colorIndex < m_colorCount");
        HGrTexture white = WhiteSwatch();
        // The old cell is unchecked explicitly because a new selection of -1 checks no other:
        // going from 5 to -1 leaves none checked.
        if (m_selected >= 0)
            CtlSendValue71(Cell(uint32_t(m_selected)), 0);
        for (uint32_t i = 0; i < m_count; ++i) {
            const uint32_t cell = Cell(i);
            if (white && colors) {
                ConstColorRecord record;
                Record(colors[i], &record);
                HGrTexture tinted = GrTextureCreateReference(white);
                GrTextureAdjust(tinted, record.c[0], record.c[1], record.c[2], record.c[3], record.c[4]);
                const int rect[4] = {0, 0, int(SWATCH_SIZE), int(SWATCH_SIZE)};
                FrameImageListSet(m_tints, m_tintIndexes[i], {0, 0}, tinted, rect, 0);
                HandleClose(tinted);
            }
            // Only swatch 0 can lose its colour. The array lives for this pass alone, which is
            // enough because SetImages copies the values out.
            const uintptr_t words[4] = {reinterpret_cast<uintptr_t>(s_colorPickImages), 0,
                                        reinterpret_cast<uintptr_t>(m_tints), i == 0 && m_noSwatch ? 1u : 0u};
            FrameSendMsg(cell, GM_CTL_COLOR_CELL_MSG_SET_IMAGES, const_cast<uintptr_t*>(words), nullptr);
            if (int32_t(i) == selected)
                CtlSendValue71(cell, 1);
        }
        HandleCloseSafe(white);
        // Every negative index is stored as -1, so the owner sees a single value for no selection.
        m_selected = selected < 0 ? -1 : selected;
    }

    void Select(uint32_t index) {
        ASSERT_TEXT(index < m_count, "colorIndex < m_colorCount");
        // The click comes back as the cell's notification, which stores the
        // selection and tells the parent.
        FrameSendMsg(Cell(index), CTLBTN_MSG_CLICK, nullptr, nullptr);
        // Also covers a click that brought back no notification.
        m_selected = int32_t(index);
    }

    void Layout(float width, float height) {
        // Written as negated tests so that a NaN is refused too. An empty picker keeps the squares
        // it had.
        if (!(width > 0) || !(height > 0) || !m_count)
            return;
        // Rounds up: 8 swatches in 3 rows give (8 + 2) / 3 = 3 a row. At 90 x 120 the side is
        // min(30, 40) = 30, and swatch 7 lands in column 1 of row 2, at (30, 60).
        const uint32_t perRow = (m_count + m_rows - 1) / m_rows;
        const float side = std::min(width / float(perRow), height / float(m_rows));
        // Row 0 along the bottom edge, each next row one side higher.
        for (uint32_t i = 0; i < m_count; ++i)
            FrameSetPosition(Cell(i), {float(i % perRow) * side, float(i / perRow) * side}, {side, side});
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(rect->clientWidth, rect->clientHeight);
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* notify = static_cast<const FrameMsgNotify*>(msg);
            // The code must be in range and must lead back to the sender, so a notification from
            // any other child is ignored.
            if (notify->notifyId == CTLBTN_NOTIFY_CLICKED && notify->childCode < m_count &&
                Cell(notify->childCode) == notify->childId) {
                // Stored before the parent is told, so a parent that asks for the selection while
                // handling the notification gets the new index.
                m_selected = int32_t(notify->childCode);
                FrameNotifyParent(m_frameId, GM_CTL_COLOR_PICK_NOTIFY_SELECTED,
                                  reinterpret_cast<void*>(uintptr_t(notify->childCode)), nullptr);
            }
            break;
        }
        default:
            break;
        }
    }

    int32_t m_selected = -1;
    uint32_t m_count = 0;
    uint32_t m_rows = 1;
    bool m_guild = false;
    bool m_noSwatch = false;
    HFrameImageList m_tints = nullptr;
    std::vector<unsigned> m_tintIndexes;  // each cell's image in m_tints
};

}  // namespace

// Steps the spring in closed form, with the cubic series of e^x standing in for the exponential.
// From 0.85 towards 1 at rest, dt = 1/60: x = 0.444, e = 0.642, change = -0.15, t = -0.0667,
// giving 1 - 0.2167 * 0.642 = 0.861 and a velocity of about 1.14.
float GmCtlColorCellSmooth(float scale, float target, float* velocity, float dt) {
    const float omega = 2.0f / CELL_SMOOTH_SECONDS;
    const float x = omega * dt;
    // The divisor only grows with dt, so a long tick brings e near 0 and the scale close to its
    // target instead of blowing up.
    const float e = 1.0f / (1.0f + x + x * x / 2.0f + x * x * x / 6.0f);
    const float change = scale - target;
    // Must read the old velocity, before the next line overwrites it.
    const float t = (*velocity + omega * change) * dt;
    *velocity = (*velocity - omega * t) * e;
    return target + (change + t) * e;
}

// Handles some messages ahead of the button and returns at once, so the button never sees those;
// the rest go through CtlInstanceProc, after which the look is brought up to date.
int GmCtlColorCellProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        // The button below gets the style bits and no text.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->styles |= CELL_STYLES;
        *base->baseCreateParam = nullptr;
        // Breaks instead of returning, so that CtlInstanceProc still handles the message.
        break;
    }
    case GM_CTL_COLOR_CELL_MSG_SET_IMAGES:
        static_cast<CGmColorCell*>(CtlInstanceGet(hdr))->SetImages(static_cast<const uintptr_t*>(msg));
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND:
        static_cast<CGmColorCell*>(CtlInstanceGet(hdr))->Draw(static_cast<const FrameMsgRebuild*>(msg));
        return 0;
    // Swallowed, so the button below draws no content of its own over the swatch.
    case FRAME_MSG_DRAW_CONTENT:
        return 0;
    // Zero insets make the client area the whole frame, so a full-scale swatch fills its grid
    // square.
    case FRAME_MSG_GET_CLIENT_INSETS:
        if (out)
            *static_cast<FrameRectF*>(out) = {0, 0, 0, 0};
        return 0;
    default:
        break;
    }
    const int result = CtlInstanceProc<CGmColorCell>(hdr, msg, out);
    // The button's state changes below this class: the look follows it.
    switch (hdr->msgId) {
    case CTLBTN_MSG_CLICK:
    case CTLBTN_MSG_SET_CHECKED:
    case FRAME_MSG_MOUSE_DOWN:
    case FRAME_MSG_MOUSE_UP:
    case FRAME_MSG_MOUSE_OVER:
    case FRAME_MSG_KEY_FOCUS:
    case FRAME_MSG_CREATED:
        // A click can reach the parent, which may destroy the picker in response; the frame and
        // its instance are checked again before use.
        if (FrameIsValid(hdr->frameId) && hdr->param && *hdr->param)
            static_cast<CGmColorCell*>(CtlInstanceGet(hdr))->UpdateState();
        break;
    default:
        break;
    }
    return result;
}

// The picker's own messages need a live instance; without one they go to CtlInstanceProc like any
// other message.
int GmCtlColorPickProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->param && *hdr->param) {
        auto* pick = static_cast<CGmColorPick*>(CtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case GM_CTL_COLOR_PICK_MSG_GET_SELECTED:
            ASSERT_TEXT(out, "out");
            *static_cast<int32_t*>(out) = pick->m_selected;
            return 0;
        case GM_CTL_COLOR_PICK_MSG_SELECT:
            // The message pointer is the index itself, not an address.
            pick->Select(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case GM_CTL_COLOR_PICK_MSG_RECOLOR: {
            const auto* recolor = static_cast<const GmCtlColorPickRecolor*>(msg);
            ASSERT_TEXT(recolor, "msg");
            pick->Recolor(recolor->colors, recolor->selected);
            return 0;
        }
        default:
            break;
        }
    }
    return CtlInstanceProc<CGmColorPick>(hdr, msg, out);
}
