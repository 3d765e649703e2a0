// The row and column layout (see layout.h for the model).
//
// Both walks go over the flat pre-order array with an index that each node
// call leaves on the node's last entry: the node itself for a frame or a
// gap, the closing null for a container. A container's axis is the consume
// flag it honours in its children: CONSUME_H in a row, CONSUME_V in a
// column and at the root; a child's consume flag of the other axis is
// dropped, and a node placed only CENTER never consumes.
#include "engine/controls/layout.h"

#include <algorithm>

#include "base/rtl/blockpool.h"

namespace Ui {

namespace {

// The pool is built on first use and shared by all layouts. A node goes back to it only through
// FreeNodes, so nothing else may delete one.
CTypedPool<CLayout::SizeNode>& NodePool() {
    static CTypedPool<CLayout::SizeNode> s_pool;  // every layout's nodes
    return s_pool;
}

constexpr uint32_t EDGES = CLayout::LEFT | CLayout::RIGHT | CLayout::TOP | CLayout::BOTTOM;

// One CENTER bit serves both axes, and an axis counts as centred only if no edge or fill bit
// claims it. LEFT | CENTER is thus left-aligned horizontally and centred vertically.
bool CenteredH(uint32_t flags) {
    return (flags & CLayout::CENTER) &&
           !(flags & (CLayout::LEFT | CLayout::RIGHT | CLayout::FILL_H));
}

bool CenteredV(uint32_t flags) {
    return (flags & CLayout::CENTER) &&
           !(flags & (CLayout::TOP | CLayout::BOTTOM | CLayout::FILL_V));
}

// The node's flags as its container sees them.
uint32_t ReduceFlags(uint32_t flags, uint32_t axisConsume) {
    uint32_t placement = flags & ~(CLayout::CONSUME_H | CLayout::CONSUME_V);
    // A node centred on both axes touches no edge from which room could be taken, so its consume
    // flags are dropped. Otherwise only the container's axis survives: in a row, LEFT | TOP |
    // CONSUME_H | CONSUME_V becomes LEFT | TOP | CONSUME_H.
    if (placement == CLayout::CENTER)
        return CLayout::CENTER;
    return placement | (flags & axisConsume);
}

}  // namespace

// A 0 leaves that axis unconstrained in each mode. For a maximum it is stored as DIMS_UNBOUNDED,
// so that the std::min in MeasureNode needs no special case; for a minimum or fixed size it stays
// 0 and is tested later. Only the type bits are replaced, so a reserve-hidden setting survives.
void CLayout::SizeNode::SetDims(FrameSize dims, DimsType dimsType) {
    switch (dimsType) {
    case DIMS_MAX:
        m_dims = {dims.w ? dims.w : DIMS_UNBOUNDED, dims.h ? dims.h : DIMS_UNBOUNDED};
        m_dimsFlags = uint8_t((m_dimsFlags & ~FLAG_DIMS_TYPES) | FLAG_DIMS_MAX);
        break;
    case DIMS_MIN:
        m_dims = dims;
        m_dimsFlags = uint8_t((m_dimsFlags & ~FLAG_DIMS_TYPES) | FLAG_DIMS_MIN);
        break;
    case DIMS_FIXED:
        m_dims = dims;
        m_dimsFlags = uint8_t((m_dimsFlags & ~FLAG_DIMS_TYPES) | FLAG_DIMS_FIXED);
        break;
    default:
        ASSERT_SWITCH(dimsType);
    }
}

void CLayout::SizeNode::SetMargins(float left, float top, float right, float bottom) {
    m_left = left, m_top = top, m_right = right, m_bottom = bottom;
}

// With this set, IsPresent accepts a hidden frame, which keeps its place in both measuring and
// arranging.
void CLayout::SizeNode::SetReserveHidden(bool reserve) {
    m_dimsFlags = uint8_t(reserve ? (m_dimsFlags | FLAG_RESERVE_HIDDEN)
                                  : (m_dimsFlags & ~FLAG_RESERVE_HIDDEN));
}

CLayout::CLayout() : m_nodes(64) {}

CLayout::~CLayout() {
    FreeNodes();
}

// The array also holds a null for each closed container, so Delete receives those too. Node
// pointers handed out by the Begin and Add calls are dead after this, and the open count restarts
// at 0 for a new tree.
void CLayout::FreeNodes() {
    for (SizeNode* node : m_nodes)
        NodePool().Delete(node);
    m_nodes.Free();
    m_openCount = 0;
}

// Turns one placement per axis into flags. A centred axis gets no consume flag: H_LEFT with
// V_CENTER and consume gives LEFT | CENTER | CONSUME_H.
uint32_t CLayout::MakeMarginFlags(uint32_t hPlace, uint32_t vPlace, bool consume) {
    uint32_t flags = 0;
    switch (hPlace) {
    case H_LEFT: flags = LEFT; break;
    case H_CENTER: flags = CENTER; break;
    case H_RIGHT: flags = RIGHT; break;
    case H_FILL: flags = FILL_H; break;
    default: ASSERT_SWITCH(hPlace);
    }
    switch (vPlace) {
    case V_BOTTOM: flags |= BOTTOM; break;
    case V_CENTER: flags |= CENTER; break;
    case V_TOP: flags |= TOP; break;
    case V_FILL: flags |= FILL_V; break;
    default: ASSERT_SWITCH(vPlace);
    }
    if (consume) {
        if (hPlace != H_CENTER)
            flags |= CONSUME_H;
        if (vPlace != V_CENTER)
            flags |= CONSUME_V;
    }
    return flags;
}

// Each axis needs a placement, and the placements of one axis exclude each other. CENTER beside
// LEFT is not rejected, because the shared bit may belong to the other axis.
void CLayout::ValidateMarginFlags(uint32_t marginFlags) {
    ASSERT_TEXT(marginFlags & HORIZONTAL_MASK, "marginFlags & HORIZONTAL_MASK");
    ASSERT_TEXT(marginFlags & VERTICAL_MASK, "marginFlags & VERTICAL_MASK");
    ASSERT_TEXT(!((marginFlags & LEFT) && (marginFlags & RIGHT)),
                "!(((marginFlags) & (LEFT)) && ((marginFlags) & (RIGHT)))");
    ASSERT_TEXT(!((marginFlags & BOTTOM) && (marginFlags & TOP)),
                "!(((marginFlags) & (BOTTOM)) && ((marginFlags) & (TOP)))");
    ASSERT_TEXT(!((marginFlags & FILL_H) && (marginFlags & (LEFT | RIGHT))),
                "!(((marginFlags) & (FILL_H)) && ((marginFlags) & (LEFT | RIGHT)))");
    ASSERT_TEXT(!((marginFlags & FILL_V) && (marginFlags & (BOTTOM | TOP))),
                "!(((marginFlags) & (FILL_V)) && ((marginFlags) & (BOTTOM | TOP)))");
}

// Keeps an axis's placement only if the node consumes on that axis. LEFT | TOP | CONSUME_V loses
// LEFT, which makes a gap act along one direction only.
uint32_t CLayout::FilterPlacement(uint32_t marginFlags) const {
    if (!(marginFlags & CONSUME_H))
        marginFlags &= ~uint32_t(HORIZONTAL_MASK);
    if (!(marginFlags & CONSUME_V))
        marginFlags &= ~uint32_t(VERTICAL_MASK);
    return marginFlags;
}

// Nodes are stored in call order, and that order is the pre-order tree both walks rely on. The
// layout owns the node; the caller gets the pointer to set margins or the reserve flag.
CLayout::SizeNode* CLayout::NewNode(NodeType type, uint32_t marginFlags, FrameSize dims,
                                    DimsType dimsType) {
    SizeNode* node = NodePool().New();
    node->m_nodeType = type;
    node->m_childCode = 0;
    node->m_marginFlags = marginFlags;
    node->SetDims(dims, dimsType);
    m_nodes.Add(node);
    return node;
}

CLayout::SizeNode* CLayout::BeginColumnNode(uint32_t marginFlags, FrameSize dims,
                                            DimsType dimsType) {
    // Only the first node, the root, may have no placement at all; ArrangeNode then gives it the
    // whole free rectangle. Nested containers must pass the check.
    if (m_nodes.Count() || marginFlags)
        ValidateMarginFlags(marginFlags);
    SizeNode* node = NewNode(CODE_COLUMN, marginFlags, dims, dimsType);
    ++m_openCount;
    return node;
}

CLayout::SizeNode* CLayout::BeginRowNode(uint32_t marginFlags, FrameSize dims,
                                         DimsType dimsType) {
    if (m_nodes.Count() || marginFlags)
        ValidateMarginFlags(marginFlags);
    SizeNode* node = NewNode(CODE_ROW, marginFlags, dims, dimsType);
    ++m_openCount;
    return node;
}

CLayout::SizeNode* CLayout::BeginColumn(uint32_t hPlace, uint32_t vPlace, bool consume) {
    return BeginColumnNode(MakeMarginFlags(hPlace, vPlace, consume), {0, 0}, DIMS_MAX);
}

CLayout::SizeNode* CLayout::BeginRow(uint32_t hPlace, uint32_t vPlace, bool consume) {
    return BeginRowNode(MakeMarginFlags(hPlace, vPlace, consume), {0, 0}, DIMS_MAX);
}

CLayout::SizeNode* CLayout::AddFrameNode(uint32_t childCode, uint32_t marginFlags,
                                         FrameSize dims, DimsType dimsType) {
    // The test is on open containers, so a frame can be neither the root nor a sibling of a closed
    // root.
    ASSERT_TEXT(m_openCount != 0, "m_nodes.Count() != 0");
    ValidateMarginFlags(marginFlags);
    SizeNode* node = NewNode(CODE_FRAME, marginFlags, dims, dimsType);
    // Only the code is kept. The child is looked up again in every walk, so it may be created,
    // replaced or destroyed after the tree is built.
    node->m_childCode = childCode;
    return node;
}

CLayout::SizeNode* CLayout::AddFrame(uint32_t childCode, uint32_t hPlace, uint32_t vPlace,
                                     bool consume) {
    return AddFrameNode(childCode, MakeMarginFlags(hPlace, vPlace, consume), {0, 0}, DIMS_MAX);
}

// The gap may name an edge on both axes, and the container's axis then picks one: size 4 with
// H_LEFT and V_TOP is 4 wide in a row and 4 high in a column. Fills are refused because a gap must
// be cut from a definite edge.
CLayout::SizeNode* CLayout::AddSpace(float size, uint32_t hPlace, uint32_t vPlace) {
    ASSERT_TEXT(m_openCount != 0, "m_nodes.Count() != 0");
    uint32_t marginFlags = MakeMarginFlags(hPlace, vPlace, true);
    if (marginFlags & (LEFT | RIGHT))
        marginFlags |= CONSUME_H;
    if (marginFlags & (TOP | BOTTOM))
        marginFlags |= CONSUME_V;
    ASSERT_TEXT(marginFlags, "marginFlags");
    ASSERT_TEXT(!(marginFlags & (FILL_H | FILL_V)), "!IS_TRUE(marginFlags & (FILL_H | FILL_V))");
    SizeNode* node = NewNode(CODE_SPACE, marginFlags, {0, 0}, DIMS_MAX);
    node->m_gap = size;
    return node;
}

// The null closes the innermost open container and is what stops the child loops in both walks, so
// each Begin needs its own End.
void CLayout::End() {
    ASSERT_TEXT(m_nodes.Count(), "m_nodes.Count()");
    ASSERT_TEXT(m_openCount, "m_openCount");
    --m_openCount;
    m_nodes.Add(nullptr);
}

// Rows, columns and gaps always count as present. A frame whose child does not exist is absent
// even when it reserves room while hidden.
bool CLayout::IsPresent(const SizeNode* node) const {
    if (node->m_nodeType != CODE_FRAME)
        return true;
    uint32_t childId = FrameGetChild(m_frameId, node->m_childCode);
    if (!childId)
        return false;
    return FrameIsShown(childId) || (node->m_dimsFlags & SizeNode::FLAG_RESERVE_HIDDEN);
}

void CLayout::CheckTree() const {
    ASSERT_TEXT(m_frameId, "m_frameId");
    // This shows only that the last call was End. A container left open further out is caught when
    // the walk runs past the end of the array.
    ASSERT_TEXT(m_nodes.Top() == nullptr, "*m_nodes.Top() == NULL");
}

// Returns the node's size with its margins, given maxDims that also include them, and leaves the
// index on the node's last entry so that the caller's increment reaches the next sibling.
FrameSize CLayout::MeasureNode(unsigned* index, FrameSize maxDims, uint32_t axisConsume) {
    ASSERT_TEXT(*index < m_nodes.Count(), "node == NULL");
    const SizeNode* node = m_nodes[*index];
    ASSERT_TEXT(node, "node");
    const uint8_t dimsFlags = node->m_dimsFlags;
    const FrameSize dims = node->m_dims;
    const bool present = IsPresent(node);

    // The room the content may use.
    FrameSize local = maxDims;
    bool askFrame = true;
    if (dimsFlags & SizeNode::FLAG_DIMS_MAX) {
        local.w = std::min(local.w, dims.w);
        local.h = std::min(local.h, dims.h);
    } else if (dimsFlags & SizeNode::FLAG_DIMS_FIXED) {
        // With one axis fixed, the frame is asked for the other axis at that size, such as its
        // height at a given width. With both fixed there is nothing to ask.
        if (dims.w == 0 && dims.h != 0)
            local.h = dims.h;
        else if (dims.w != 0 && dims.h == 0)
            local.w = dims.w;
        else if (dims.w != 0 && dims.h != 0)
            askFrame = false;
    }
    // A maximum includes the margins: 100 with margins of 5 and 5 leaves 90 for the content. Fixed
    // and minimum sizes exclude them, since margins are added to those below.
    local.w = std::max(0.0f, local.w - (node->m_left + node->m_right));
    local.h = std::max(0.0f, local.h - (node->m_top + node->m_bottom));

    FrameSize size{0, 0};
    switch (node->m_nodeType) {
    case CODE_FRAME:
        if (present && askFrame)
            size = FrameCalcSize(FrameGetChild(m_frameId, node->m_childCode), local);
        break;
    case CODE_SPACE: {
        uint32_t flags = FilterPlacement(node->m_marginFlags & ~((CONSUME_H | CONSUME_V) &
                                                                  ~axisConsume));
        if (flags & (LEFT | RIGHT))
            size.w = node->m_gap;
        else if (flags & (TOP | BOTTOM))
            size.h = node->m_gap;
        break;
    }
    case CODE_ROW:
    case CODE_COLUMN: {
        const bool row = node->m_nodeType == CODE_ROW;
        const uint32_t axis = row ? CONSUME_H : CONSUME_V;
        FrameSize room = local;
        for (++*index;; ++*index) {
            ASSERT_TEXT(*index < m_nodes.Count(), "node == NULL");
            const SizeNode* child = m_nodes[*index];
            if (!child)
                break;
            if (row)
                ASSERT_TEXT(child->m_marginFlags & HORIZONTAL_MASK,
                            "node->m_marginFlags.TestBits(HORIZONTAL_MASK)");
            else
                ASSERT_TEXT(child->m_marginFlags & VERTICAL_MASK,
                            "node->m_marginFlags.TestBits(VERTICAL_MASK)");
            const bool consumes = ReduceFlags(child->m_marginFlags, axis) & axis;
            // Each child is offered only what earlier consuming siblings left, so the order of the
            // children decides who runs short.
            FrameSize childSize = MeasureNode(index, room, axis);
            // The clamp keeps the room from going negative: a child asking for 50 in a room of 30
            // counts as 30 and leaves 0.
            childSize.w = std::min(childSize.w, room.w);
            childSize.h = std::min(childSize.h, room.h);
            // Consuming children add up along the axis, while a non-consuming one overlaps them
            // and only raises the sum so far if it is larger. In a row, consuming widths 60 and 40
            // followed by a non-consuming 80 give 100.
            if (row) {
                if (consumes) {
                    size.w += childSize.w;
                    room.w -= childSize.w;
                } else {
                    size.w = std::max(size.w, childSize.w);
                }
                size.h = std::max(size.h, childSize.h);
            } else {
                if (consumes) {
                    size.h += childSize.h;
                    room.h -= childSize.h;
                } else {
                    size.h = std::max(size.h, childSize.h);
                }
                size.w = std::max(size.w, childSize.w);
            }
            ASSERT_TEXT(room.w >= 0.0f, "localMaxDims.x >= 0.0f");
            ASSERT_TEXT(room.h >= 0.0f, "localMaxDims.y >= 0.0f");
        }
        break;
    }
    }

    // An absent frame takes no room at all, not even its margins or its fixed size.
    if (!present)
        return {0, 0};
    if (dimsFlags & SizeNode::FLAG_DIMS_FIXED) {
        if (dims.w != 0)
            size.w = dims.w;
        if (dims.h != 0)
            size.h = dims.h;
    } else if (dimsFlags & SizeNode::FLAG_DIMS_MIN) {
        if (dims.w != 0)
            size.w = std::max(size.w, dims.w);
        if (dims.h != 0)
            size.h = std::max(size.h, dims.h);
    }
    size.w += node->m_left + node->m_right;
    size.h += node->m_top + node->m_bottom;
    // If margins use up the offered room, the node claims exactly that room: margins of 10 and 10
    // in a width of 15 give 15, not 20.
    if (local.w == 0)
        size.w = maxDims.w;
    if (local.h == 0)
        size.h = maxDims.h;
    return size;
}

// On entry freeRect is the room still free in the container, on return what remains for the next
// sibling. The y axis grows upward, so TOP is y1.
void CLayout::ArrangeNode(unsigned* index, FrameRectF* freeRect, uint32_t axisConsume) {
    ASSERT_TEXT(*index < m_nodes.Count(), "node == NULL");
    const SizeNode* node = m_nodes[*index];
    ASSERT_TEXT(node, "node");
    const uint32_t flags = ReduceFlags(node->m_marginFlags, axisConsume);
    const bool present = IsPresent(node);
    const float ml = node->m_left, mt = node->m_top, mr = node->m_right, mb = node->m_bottom;
    FrameRectF work = *freeRect;

    if (present) {
        const bool hBoth = CenteredH(flags) || (flags & FILL_H);
        const bool vBoth = CenteredV(flags) || (flags & FILL_V);
        // An edge-placed node gets only the margin on that edge now; the opposite one is taken
        // after the content, and only if the node consumes. Centred and filling nodes lose both
        // margins at once.
        if ((flags & LEFT) || hBoth)
            FrameMarginsInset(ml, FRAME_EDGE_LEFT, &work);
        if ((flags & RIGHT) || hBoth)
            FrameMarginsInset(mr, FRAME_EDGE_RIGHT, &work);
        if ((flags & TOP) || vBoth)
            FrameMarginsInset(mt, FRAME_EDGE_TOP, &work);
        if ((flags & BOTTOM) || vBoth)
            FrameMarginsInset(mb, FRAME_EDGE_BOTTOM, &work);
    }

    switch (node->m_nodeType) {
    case CODE_ROW:
    case CODE_COLUMN: {
        // Measuring uses its own index so that the loop below can still start at the first child.
        // A nested container is therefore measured again at each level above it as well as its
        // own.
        unsigned measureIndex = *index;
        FrameSize size = MeasureNode(
            &measureIndex, {freeRect->x1 - freeRect->x0, freeRect->y1 - freeRect->y0},
            axisConsume);
        // MeasureNode included the margins, which work has already given up, so they come off
        // here. std::clamp requires an upper bound of at least 0, so work must not be inverted.
        size.w = std::clamp(size.w - (ml + mr), 0.0f, work.x1 - work.x0);
        size.h = std::clamp(size.h - (mt + mb), 0.0f, work.y1 - work.y0);
        FrameRectF rect = work;
        // A filling axis matches no branch and keeps the full extent of work. A centred width of
        // 40 in 0..100 becomes 30..70.
        if (flags & LEFT)
            rect.x1 = rect.x0 + size.w;
        else if (flags & RIGHT)
            rect.x0 = rect.x1 - size.w;
        else if (CenteredH(flags))
            rect.x0 += 0.5f * (work.x1 - work.x0 - size.w), rect.x1 = rect.x0 + size.w;
        if (flags & BOTTOM)
            rect.y1 = rect.y0 + size.h;
        else if (flags & TOP)
            rect.y0 = rect.y1 - size.h;
        else if (CenteredV(flags))
            rect.y0 += 0.5f * (work.y1 - work.y0 - size.h), rect.y1 = rect.y0 + size.h;

        const uint32_t axis = node->m_nodeType == CODE_ROW ? CONSUME_H : CONSUME_V;
        for (++*index;; ++*index) {
            ASSERT_TEXT(*index < m_nodes.Count(), "node == NULL");
            if (!m_nodes[*index])
                break;
            // The children carve up this local rect in turn; what the container itself takes from
            // its parent is cut from work afterwards.
            ArrangeNode(index, &rect, axis);
        }
        // The layout's own bits are passed where other calls pass FRAME_EDGE values, so the two
        // sets must stay equal.
        if ((flags & CONSUME_H) && (flags & (LEFT | RIGHT)))
            FrameMarginsInset(size.w, flags & (LEFT | RIGHT), &work);
        if ((flags & CONSUME_V) && (flags & (TOP | BOTTOM)))
            FrameMarginsInset(size.h, flags & (TOP | BOTTOM), &work);
        break;
    }
    case CODE_FRAME: {
        if (!present)
            break;
        FrameMarginsParams params{};
        const uint8_t dimsFlags = node->m_dimsFlags;
        const FrameSize dims = node->m_dims;
        // Each axis sets at most one mask bit: 0x1 fixed, 0x2 maximum or 0x4 minimum for the
        // width, and the same shifted left by three for the height. A fixed size yields to a fill
        // on its axis, and the maximum is passed without margins, matching MeasureNode.
        if ((dimsFlags & SizeNode::FLAG_DIMS_FIXED) && !(flags & FILL_H) && dims.w != 0)
            params.inputMask |= 0x1, params.width = dims.w;
        else if ((dimsFlags & SizeNode::FLAG_DIMS_MIN) && dims.w != 0)
            params.inputMask |= 0x4, params.width = dims.w;
        else if (!(dimsFlags & (SizeNode::FLAG_DIMS_FIXED | SizeNode::FLAG_DIMS_MIN)) &&
                 dims.w - (ml + mr) > 0)
            params.inputMask |= 0x2, params.width = dims.w - (ml + mr);
        if ((dimsFlags & SizeNode::FLAG_DIMS_FIXED) && !(flags & FILL_V) && dims.h != 0)
            params.inputMask |= 0x8, params.height = dims.h;
        else if ((dimsFlags & SizeNode::FLAG_DIMS_MIN) && dims.h != 0)
            params.inputMask |= 0x20, params.height = dims.h;
        else if (!(dimsFlags & (SizeNode::FLAG_DIMS_FIXED | SizeNode::FLAG_DIMS_MIN)) &&
                 dims.h - (mt + mb) > 0)
            params.inputMask |= 0x10, params.height = dims.h - (mt + mb);
        FramePlaceInMargins(FrameGetChild(m_frameId, node->m_childCode), flags, &work, &params);
        break;
    }
    case CODE_SPACE: {
        // ReduceFlags has already removed the other axis's consume flag, so this leaves only edges
        // along the container's axis.
        uint32_t edges = FilterPlacement(flags) & EDGES;
        if (edges)
            FrameMarginsInset(node->m_gap, edges, &work);
        break;
    }
    }

    if (present) {
        // This takes the far margin. A consuming LEFT container 20 wide with margins 5 and 3 in a
        // room starting at 0 occupies 5..25, and the next sibling starts at 28.
        if (flags & CONSUME_H) {
            if (flags & LEFT)
                FrameMarginsInset(mr, FRAME_EDGE_LEFT, &work);
            else if (flags & RIGHT)
                FrameMarginsInset(ml, FRAME_EDGE_RIGHT, &work);
        } else if (ml != 0 || mr != 0) {
            // A node that does not consume must not narrow its siblings' room, so the margin
            // insets on this axis are undone.
            work.x0 = freeRect->x0, work.x1 = freeRect->x1;
        }
        if (flags & CONSUME_V) {
            if (flags & TOP)
                FrameMarginsInset(mb, FRAME_EDGE_TOP, &work);
            else if (flags & BOTTOM)
                FrameMarginsInset(mt, FRAME_EDGE_BOTTOM, &work);
        } else if (mt != 0 || mb != 0) {
            work.y0 = freeRect->y0, work.y1 = freeRect->y1;
        }
    }
    *freeRect = work;
}

FrameSize CLayout::Measure(FrameSize maxDims) {
    if (!m_nodes.Count())
        return {0, 0};
    CheckTree();
    // Zero means unlimited only at this entry point; inside the walk a room of 0 really is no
    // room.
    if (maxDims.w == 0)
        maxDims.w = DIMS_UNBOUNDED;
    if (maxDims.h == 0)
        maxDims.h = DIMS_UNBOUNDED;
    unsigned index = 0;
    FrameSize size = MeasureNode(&index, maxDims, CONSUME_V);
    // The walk has to end on the root's closing null, so a second root after the first trips this.
    ASSERT_TEXT(index == m_nodes.Count() - 1, "index == m_nodes.Count() - 1");
    return size;
}

// The rectangle is updated in place: on return it holds what the root left over, and an empty
// layout leaves it unchanged.
void CLayout::Arrange(FrameRectF* rect) {
    if (!m_nodes.Count())
        return;
    CheckTree();
    unsigned index = 0;
    ArrangeNode(&index, rect, CONSUME_V);
    ASSERT_TEXT(index == m_nodes.Count() - 1, "index == m_nodes.Count() - 1");
}

}  // namespace Ui
