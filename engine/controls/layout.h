// The row and column layout that places a frame's children, in the least
// form the control instances need so far: a layout bound to its frame.
// The tree of rows, columns, frames and gaps, with its measuring and
// arranging, comes with the first control that lays out children.
#pragma once

#include <cstdint>

namespace Ui {

class CLayout {
public:
    void SetFrame(uint32_t frameId) { m_frameId = frameId; }
    uint32_t GetFrame() const { return m_frameId; }

protected:
    uint32_t m_frameId = 0;  // the frame whose children are placed
};

}  // namespace Ui
