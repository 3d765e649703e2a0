/*
 * Refreshes a window's child pages from a constant row table and draws the art behind them. Both
 * public refresh overloads run one template, which turns each row into a common Page and then
 * creates, shows or hides the child whose code is the row's index. That child code is the only
 * link between row and page, so nothing is cached here between refreshes. The frame procedures
 * below work apart from the refresh: they add their art on a background draw and pass every
 * message on to the default procedure.
 */
#include "qv/ui/account/actpage.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uiinterfacestate.h"

namespace {

// One row in the shape the refresh reads, from either table's.
struct Page {
    const char16_t* name;
    FrameProc proc;
    uint32_t stateMask;
    int32_t depth;
    bool focus, showByBack, enableByForward, border;
};

// The initialiser is positional, so its order must follow Page's fields. This row shape has no
// show-by-back word, hence the constant false.
Page ToPage(const ActCreateRow& r) {
    return {r.name, r.proc, r.stateMask, r.depth, r.focus != 0, false, r.enableByForward != 0, r.border != 0};
}

Page ToPage(const ActEditRow& r) {
    return {r.name,
            r.proc,
            r.stateMask,
            r.depth,
            (r.flags & ACT_PAGE_FLAG_FOCUS) != 0,
            (r.flags & ACT_PAGE_FLAG_SHOW_BY_BACK) != 0,
            (r.flags & ACT_PAGE_FLAG_ENABLE_BY_FORWARD) != 0,
            r.border != 0};
}

// A focus of 0 means no frame has it. Counting descendants keeps a refresh from pulling the focus
// out of a control within the page.
bool FocusInside(uint32_t page) {
    const uint32_t focus = FrameGetKeyFocus();
    return focus && (focus == page || FrameIsAncestorOf(page, focus));
}

void ShowPage(uint32_t window, uint32_t code, const Page& row, const UiInterfaceState& state) {
    uint32_t page = FrameGetChild(window, code);
    if (page) {
        FrameShow(page, 1);
    } else {
        // The row index becomes the child code, by which later refreshes find the page. If
        // creation fails, the next refresh showing this row tries again.
        page = FrameCreate(window, 0, code, row.proc, nullptr, row.name);
        if (!page)
            return;
        // Panel look and depth are set only at creation; a page that already exists keeps what it
        // got then.
        if (row.border)
            FrameSubclass(page, UiArtPanelProc, 0);
        FrameSetDepth(page, row.depth);
    }
    if (row.enableByForward)
        FrameEnable(page, state.GetForward() != UiInterfaceState::NONE);
    // Overrides the showing above, so a row whose mask matches still ends up hidden while there is
    // no back link.
    if (row.showByBack)
        FrameShow(page, state.GetBack() != UiInterfaceState::NONE);
    // After the enabling: a disabled page takes no focus.
    if (row.focus && !FocusInside(page))
        FrameSetKeyFocus(page);
}

// Overload resolution on ToPage picks the conversion, so a new row shape needs its own ToPage.
template <class Row>
void Refresh(uint32_t window, const UiInterfaceState& state, const ActPageTable<Row>& table) {
    const uint32_t current = state.GetCurrent();
    ASSERT_TEXT(state.ValidateState(current), "m_state.ValidateState(state)");
    uint32_t topBar = 0;
    for (unsigned code = 0; code < table.rowCount; ++code) {
        const Page row = ToPage(table.rows[code]);
        // The bound keeps the shift within the mask's 32 bits. With mask 0x6, state 2 gives 0x6 >>
        // 2 = 1, shown; state 0 gives 6, whose low bit is 0, hidden.
        if (current < 32 && (row.stateMask >> current & 1)) {
            ShowPage(window, code, row, state);
        } else if (uint32_t page = FrameGetChild(window, code)) {
            FrameShow(page, 0);
        }
        // Looked up after the row is handled, so a bar created in this very pass gets its title
        // too.
        if (row.name && StrCmp(row.name, ACT_PAGE_TOP_BAR_TEXT) == 0)
            topBar = FrameGetChild(window, code);
    }
    if (topBar)
        CtlTextSetCodedText(topBar, TextBuildCodedId(table.titles[current]));
    FrameApplyForm(window, table.forms[current]);
}

}  // namespace

void ActPageRefresh(uint32_t windowId, const UiInterfaceState& state,
                    const ActPageTable<ActCreateRow>& table) {
    Refresh(windowId, state, table);
}

void ActPageRefresh(uint32_t windowId, const UiInterfaceState& state,
                    const ActPageTable<ActEditRow>& table) {
    Refresh(windowId, state, table);
}

// ---- art ---------------------------------------------------------------------------

namespace {

constexpr unsigned PAGE_ART_TEXTURE_FLAGS = 112;  // modifiable
constexpr unsigned PAGE_ART_OP = 7;
// The art's draw order is the interface's default: the graphics core has
// sort orders 0 to 16 only, below the page art's own key (410).
constexpr unsigned PAGE_ART_SORT = 0;
constexpr unsigned PAGE_ART_LAYER = 1;
constexpr float PAGE_ART_HEIGHT = 380;
constexpr float PAGE_ART_RIGHT_MARGIN = 8;
constexpr unsigned BOTTOM_BAR_LAYER = 1;
constexpr uint32_t LAYER_0 = 0x1;

// The caller owns the returned material and must close it; null means there is nothing to draw.
HGrMaterial PageArtMaterial(uint32_t style) {
    const ActPageArtAdjust art = ActPageArtFor(style);
    HGrTexture texture = UiArtTexture(art.fileId, PAGE_ART_TEXTURE_FLAGS);
    if (!texture) {
        LogMsg(2, "Account page: the art %u cannot be read", art.fileId);
        return nullptr;
    }
    GrTextureAdjust(texture, 0, 1, art.a, art.b, 1);
    const uint32_t layerFlags = 0;
    HGrMaterial material =
        GrMaterialCreate(1, &texture, &PAGE_ART_OP, &layerFlags, nullptr, nullptr, 0x3E0, PAGE_ART_SORT);
    HandleClose(texture);
    return material;
}

}  // namespace

// Bit 2 wins over bit 3: style 12 gives -3 and 1, just as 4 does. Bit 0 picks the file and also
// changes the bit 3 values, so 8 gives -1.6 and 0.46 but 9 gives -2.5 and 1.
ActPageArtAdjust ActPageArtFor(uint32_t style) {
    const bool alt = style & 0x1;
    ActPageArtAdjust art{alt ? ACT_PAGE_ART_ALT_FILE_ID : ACT_PAGE_ART_FILE_ID, 0, 1};
    if (style & 0x4) {
        art.a = -3;
        art.b = 1;
    } else if (style & 0x8) {
        art.a = alt ? -2.5f : -1.6f;
        art.b = alt ? 1 : 0.46f;
    }
    return art;
}

int ActPageBorderProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & LAYER_0) {
            // The frame's flags serve as the style word. Without a material the page goes on to
            // its default drawing, only without art.
            if (HGrMaterial material = PageArtMaterial(hdr->flags)) {
                const FrameRectF& client = rebuild->clientRect;
                const FrameRectF rect{client.x0, client.y0 - PAGE_ART_HEIGHT,
                                      client.x1 - PAGE_ART_RIGHT_MARGIN, client.y0};
                FrameContentAddMaterial(hdr->frameId, &rect, material, {0, 0}, {1, 1}, PAGE_ART_LAYER,
                                        nullptr);
                HandleClose(material);
            }
        }
    }
    return FrameDefProc(hdr, msg, out);
}

int ActBottomBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        UiArtAddBackground(hdr->frameId, &rebuild->frameRect, BOTTOM_BAR_LAYER);
    }
    return FrameDefProc(hdr, msg, out);
}

// Sets the mouse flags once, at creation, then hands that message on as well, so the default
// procedure still sees it.
int ActFrLoginBottomBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CREATE)
        FrameSetMouseFlags(hdr->frameId, 0, uint32_t(-1));
    return ActBottomBarProc(hdr, msg, out);
}
