// Coverage histograms of coded glyph data: the fonts choose their ramp
// levels and the ink threshold of the spacing profiles from them.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/fnt/fntglyph.h"

void FontHistBuild(const uint8_t* begin, const uint8_t* end, uint32_t counts[256]) {
    std::memset(counts, 0, 256 * sizeof counts[0]);
    CFontRle rle;
    uint8_t coverage;
    unsigned count;
    for (const uint8_t* compressed = begin; compressed < end; compressed = rle.End()) {
        if (!rle.Begin(compressed, end))
            return;
        while (rle.NextSpan(&coverage, &count))
            counts[coverage] += count;
        if (rle.Failed())
            return;
    }
}

unsigned FontHistMode(const uint32_t counts[256], unsigned first, unsigned last) {
    ASSERT(first <= last);
    ASSERT(last < 256);
    unsigned best = first;
    for (unsigned i = first + 1; i <= last; ++i)
        if (counts[i] > counts[best])
            best = i;
    return best;
}

unsigned FontHistPercentile(const uint32_t counts[256], unsigned first, unsigned last,
                            unsigned percent) {
    ASSERT(first <= last);
    ASSERT(last < 256);
    uint32_t total = 0;
    for (unsigned i = first; i <= last; ++i)
        total += counts[i];
    if (!total)
        return first;
    // Kept in 32 bits as the levels always were: large totals scale first.
    uint32_t threshold = total >= 42949672 ? percent * (total / 100) : percent * total / 100;
    for (unsigned i = first; i <= last; ++i) {
        if (counts[i] > threshold)
            return i;
        threshold -= counts[i];
    }
    return last;
}
