// The row and column layout: places the children of one frame by a small
// tree of rows, columns, frames and gaps that the window code builds in
// code, in the manner of docking.
//
// Each node is placed at an edge of, or centred in, the free area that is
// left, and may take its width (inside a row) or its height (inside a
// column) out of that area, so that the next node goes beside it. The same
// tree measures the frame (Measure, from the measure message) and places the
// children (Arrange, from the rectangle-changed message).
//
// Building: between Reset and use, in tree order:
//     layout.BeginColumn(H_FILL, V_TOP, false);      // the root container
//         layout.BeginRow(H_FILL, V_TOP, true);      // one line, top edge down
//             layout.AddFrame(1, H_LEFT, V_TOP, true);
//             layout.AddSpace(10, H_LEFT, V_TOP);
//             layout.AddFrame(2, H_LEFT, V_TOP, true);
//         layout.End();
//     layout.End();
// The tree is a flat array in pre-order; a null entry closes the innermost
// open container. The nodes returned by the Begin and Add calls can be
// adjusted (SetDims, SetMargins, SetReserveHidden) until the next Reset.
//
// Flags: every node names both axes, in the frame system's margin terms
// (x to the right, y upward: TOP is the edge with the larger y). A frame
// node whose child does not exist, or is hidden without reserving its
// space, is absent: it takes no space at all, not even its margins.
//
// Misuse (a frame or gap outside a container, contradictory flags, an
// unclosed tree, arranging without a frame) is asserted; a child code with
// no child is not an error.
//
// Nodes come from one block pool shared by every layout. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/frame/frame.h"

namespace Ui {

class CLayout {
public:
    // Placement flags.
    enum : uint32_t {
        BOTTOM = FRAME_MARGIN_BOTTOM,      // at the bottom edge of the free area
        CENTER = FRAME_MARGIN_CENTER,      // centred on each axis with no other flag
        LEFT = FRAME_MARGIN_LEFT,
        RIGHT = FRAME_MARGIN_RIGHT,
        TOP = FRAME_MARGIN_TOP,
        FILL_H = FRAME_MARGIN_FILL_WIDTH,  // the whole free width
        FILL_V = FRAME_MARGIN_FILL_HEIGHT,
        CONSUME_H = FRAME_MARGIN_CONSUME_X,  // takes its width out (inside a row)
        CONSUME_V = FRAME_MARGIN_CONSUME_Y,  // takes its height out (inside a column)
        HORIZONTAL_MASK = CENTER | LEFT | RIGHT | FILL_H,
        VERTICAL_MASK = CENTER | BOTTOM | TOP | FILL_V,
    };
    // The places MakeMarginFlags takes.
    enum HPlace : uint32_t { H_LEFT, H_CENTER, H_RIGHT, H_FILL };
    enum VPlace : uint32_t { V_BOTTOM, V_CENTER, V_TOP, V_FILL };
    // SetDims types.
    enum DimsType : uint32_t {
        DIMS_MAX,    // caps the size; a 0 dimension is no cap
        DIMS_MIN,    // raises the measured size to the non-zero dims
        DIMS_FIXED,  // replaces the measured size by the non-zero dims
    };
    enum NodeType : uint32_t { CODE_COLUMN, CODE_FRAME, CODE_SPACE, CODE_ROW };
    static constexpr float DIMS_UNBOUNDED = 100000.0f;

    class SizeNode {
    public:
        void SetDims(FrameSize dims, DimsType dimsType);
        void SetMargins(float left, float top, float right, float bottom);
        void SetReserveHidden(bool reserve);

    private:
        friend class CLayout;
        enum : uint8_t {
            FLAG_DIMS_MAX = 0x1,
            FLAG_DIMS_MIN = 0x2,
            FLAG_DIMS_FIXED = 0x4,
            FLAG_DIMS_TYPES = 0x7,
            FLAG_RESERVE_HIDDEN = 0x8,
        };
        union {
            uint32_t m_childCode;  // CODE_FRAME
            float m_gap;           // CODE_SPACE
        };
        FrameSize m_dims{DIMS_UNBOUNDED, DIMS_UNBOUNDED};
        uint8_t m_dimsFlags = FLAG_DIMS_MAX;
        float m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;  // margins
        uint32_t m_marginFlags = 0;
        NodeType m_nodeType = CODE_COLUMN;
    };

    CLayout();
    virtual ~CLayout();
    CLayout(const CLayout&) = delete;
    CLayout& operator=(const CLayout&) = delete;

    void SetFrame(uint32_t frameId) { m_frameId = frameId; }
    uint32_t GetFrame() const { return m_frameId; }
    // Returns every node to the pool; the tree is empty.
    void Reset() { FreeNodes(); }
    void FreeNodes();

    static uint32_t MakeMarginFlags(uint32_t hPlace, uint32_t vPlace, bool consume);
    static void ValidateMarginFlags(uint32_t marginFlags);

    // Containers: flags from MakeMarginFlags, unbounded DIMS_MAX.
    SizeNode* BeginColumn(uint32_t hPlace, uint32_t vPlace, bool consume);
    SizeNode* BeginRow(uint32_t hPlace, uint32_t vPlace, bool consume);
    // The generic forms; a first node with flags 0 is the root and goes
    // unvalidated.
    SizeNode* BeginColumnNode(uint32_t marginFlags, FrameSize dims, DimsType dimsType);
    SizeNode* BeginRowNode(uint32_t marginFlags, FrameSize dims, DimsType dimsType);
    // The child of m_frameId with this child code (FrameGetChild), looked up
    // each time the tree is used.
    SizeNode* AddFrame(uint32_t childCode, uint32_t hPlace, uint32_t vPlace, bool consume);
    SizeNode* AddFrameNode(uint32_t childCode, uint32_t marginFlags, FrameSize dims,
                           DimsType dimsType);
    // A gap of size along the edge it names; it always consumes.
    SizeNode* AddSpace(float size, uint32_t hPlace, uint32_t vPlace);
    // Closes the innermost container.
    void End();

    // The size the tree needs within maxDims (a 0 dimension: unbounded);
    // (0, 0) for an empty tree.
    FrameSize Measure(FrameSize maxDims);
    // Places the children inside rect; on return rect holds the area the
    // tree left free. An empty tree does nothing.
    void Arrange(FrameRectF* rect);

    // Keeps only the placement bits of the axes the flags consume on.
    virtual uint32_t FilterPlacement(uint32_t marginFlags) const;

private:
    SizeNode* NewNode(NodeType type, uint32_t marginFlags, FrameSize dims, DimsType dimsType);
    void CheckTree() const;
    bool IsPresent(const SizeNode* node) const;
    FrameSize MeasureNode(unsigned* index, FrameSize maxDims, uint32_t axisConsume);
    void ArrangeNode(unsigned* index, FrameRectF* freeRect, uint32_t axisConsume);

    uint32_t m_frameId = 0;    // the frame whose children are placed
    CArray<SizeNode*> m_nodes;  // pre-order; null closes a container
    unsigned m_openCount = 0;   // containers begun and not yet ended
};

}  // namespace Ui
