// Inside the font page pool (fontpage.cpp): the last page it placed, which
// its test support (font_testsupport.cpp) reads back.
#pragma once

#include <cstdint>

namespace fontpage {

extern uint32_t s_lastRect[4];  // x0, y0, x1, y1

}  // namespace fontpage
