// The fonts' test access (grtest.h): the count of text builds, what a
// font holds and the last page placed. Test support: the tests link it,
// the program does not.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/fnt/font.h"
#include "engine/gr/fnt/fontpriv.h"
#include "engine/gr/grtest.h"

unsigned GrFontTestBuildSum() {
    return g_grFontBuilds.sum;
}

void GrFontTestReset() {
    g_grFontBuilds = GrFontBuildCounts{};
}

unsigned GrFontTestRangeKind(HGrFont font, unsigned index) {
    CIGrFont* ptr = IGrFontLookup(font);
    ASSERT(index < ptr->m_ranges.size());
    return ptr->m_ranges[index]->kind;
}

void GrFontTestLevels(HGrFont font, uint8_t levels[4], unsigned* threshold) {
    CIGrFont* ptr = IGrFontLookup(font);
    if (ptr->m_dirty)
        IGrFontUpdateMetrics(ptr);
    std::memcpy(levels, ptr->m_levels, 4);
    *threshold = ptr->m_inkThreshold;
}

void GrFontTestLastPageRect(uint32_t rect[4]) {
    for (unsigned i = 0; i < 4; ++i)
        rect[i] = fontpage::s_lastRect[i];
}
