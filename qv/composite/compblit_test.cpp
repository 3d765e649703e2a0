// The texture side's tables and arithmetic: colour adjustments, blit sizes
// by resolution, component bounds and the emblem's style and place.
#include "qv/composite/compblit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/rtl/log.h"
#include "engine/gr/img/img.h"
#include "qv/const/constcomposite.h"
#include "testing/testing.h"

namespace {

// The value's index and the case name go into the failure message, since one call compares five
// numbers, each within 1e-6.
void ExpectAdjust(const CompositeColorAdjust& adjust, const float (&expected)[5], const char* what) {
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(adjust.values[i], expected[i], 1e-6f) << what << " value " << i;
}

TEST(CompBlit, ColourEntriesScaleEachByteOnItsOwn) {
    // The bytes that give the identity: (128 - 128) / 255 = 0, 64 / 64 = 1, hue 0, 64 / 64 = 1 and
    // 128 / 128 = 1.
    const uint8_t neutral[5] = {128, 64, 0, 64, 128};
    ExpectAdjust(CompositeColorAdjustFromEntry(neutral), {0, 1, 0, 1, 1}, "neutral");
    // Every byte differs, so a swapped position or divisor shows: 32 / 64 = 0.5, 64 x 2 pi / 256 =
    // pi / 2, 128 / 64 = 2.
    const uint8_t entry[5] = {255, 32, 64, 128, 0};
    ExpectAdjust(CompositeColorAdjustFromEntry(entry), {127.0f / 255, 0.5f, float(M_PI / 2), 2, 0}, "entry");
}

TEST(CompBlit, BlitSizesHalveAtResolutionOne) {
    struct Case {
        uint32_t blit, resolution, width, height;
    } cases[] = {{0, 0, 512, 256}, {0, 1, 256, 128}, {1, 0, 512, 512}, {1, 1, 256, 256},
                 {2, 0, 256, 128}, {2, 1, 128, 64},  {3, 0, 0, 0},     {5, 1, 0, 0}};
    for (const Case& c : cases) {
        // Starting at 1 gives the {0, 0} cases meaning: an unused blit passes only if the call
        // really writes the zeros.
        uint32_t width = 1, height = 1;
        CompositeBlitDims(c.blit, c.resolution, &width, &height);
        EXPECT_EQ(width, c.width) << c.blit << " " << c.resolution;
        EXPECT_EQ(height, c.height) << c.blit << " " << c.resolution;
    }
    uint32_t width, height;
    // Resolution 2 is the first value past the divisor table, so the assert must fire before any
    // size is computed.
    EXPECT_ASSERT(CompositeBlitDims(0, 2, &width, &height), "resolution < COMPOSITE_RESOLUTIONS");
}

// Every component's bounds hold each of its rectangles and touch them on
// every side; one without rectangles spans nothing.
TEST(CompBlit, BoundsSpanTheComponentsRectangles) {
    // Both kinds of component are counted, so the test can't pass with one of the two branches
    // never run.
    unsigned empty = 0, filled = 0;
    for (uint32_t profession = 0; profession < 11; ++profession)
        for (uint32_t sex = 0; sex < 2; ++sex)
            for (uint32_t blit = 0; blit < 3; ++blit)
                for (uint32_t component = 0; component < COMPOSITE_COMPONENTS; ++component) {
                    uint32_t count = 0;
                    const ConstCompositeRect* rects = ConstCompositeGetBlit(profession, sex, blit, component, &count);
                    const ImgRect b = CompositeBlitBounds(profession, sex, blit, component);
                    if (!count) {
                        const uint32_t* dims = ConstCompositeGetBlitDims(blit);
                        EXPECT_EQ(b.x0, dims[0]);
                        EXPECT_EQ(b.y0, dims[1]);
                        EXPECT_EQ(b.x1, 0u);
                        EXPECT_EQ(b.y1, 0u);
                        ++empty;
                        continue;
                    }
                    ++filled;
                    bool left = false, top = false, right = false, bottom = false;
                    for (uint32_t i = 0; i < count; ++i) {
                        const ConstCompositeRect& r = rects[i];
                        // The bounds are unsigned and the rectangles signed, so the bounds are
                        // widened to int64_t; compared directly, a negative corner would turn into
                        // a huge unsigned number.
                        EXPECT_TRUE(int64_t(b.x0) <= r.x0 && int64_t(b.y0) <= r.y0 && r.x1 <= int64_t(b.x1) &&
                                    r.y1 <= int64_t(b.y1));
                        // Containment alone would accept bounds that are too large. Each flag
                        // records that some rectangle reaches that side; the four may come from
                        // different rectangles.
                        left |= int64_t(b.x0) == r.x0;
                        top |= int64_t(b.y0) == r.y0;
                        right |= int64_t(b.x1) == r.x1;
                        bottom |= int64_t(b.y1) == r.y1;
                    }
                    EXPECT_TRUE(left && top && right && bottom) << profession << " " << sex << " " << blit << " " << component;
                }
    EXPECT_GT(empty, 0u);
    EXPECT_GT(filled, 0u);
}

TEST(CompBlit, EmblemStylesAndPlace) {
    // Opened before the first call, so that the messages of the calls below can be read back.
    LogQueueNode* log = LogQueueOpen(0);
    CompositeColorAdjust adjust{};
    EXPECT_FALSE(CompositeEmblemStyle(0, &adjust));
    // Stops the test on a refusal, because the values compared next would not have been written.
    ASSERT_TRUE(CompositeEmblemStyle(9, &adjust));
    ExpectAdjust(adjust, {0.15f, 0, 0, 0, 0}, "style 9");
    ASSERT_TRUE(CompositeEmblemStyle(13, &adjust));
    ExpectAdjust(adjust, {0.9f, 1, 2.8f, 0.9f, 1}, "style 13");
    // Style 0 and the styles inside the table must log nothing.
    EXPECT_TRUE(TestLogRead(log).empty());
    EXPECT_FALSE(CompositeEmblemStyle(14, &adjust));  // from a guild message
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Guild emblem style 14"));
    LogQueueClose(log);
    EXPECT_EQ(CompositeEmblemX(0), 104u);
    EXPECT_EQ(CompositeEmblemX(1), 52u);
}

}  // namespace
