// The progress looks' geometry and timing: fills as tables of (value,
// maximum, width) against their quads and texture ranges, the solid and
// thin bars, the rate arrows, and the fade and flash curves at a few times.
#include "qv/ui/controls/uictlprogress.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "testing/testing.h"

namespace {

struct UiProgQuadWant {
    float x0, x1, u0, u1;
};

// The action skins' image (256 wide, columns 180-186 bracket the end) in
// the second of four rows of its image list; a stat fill (16 wide, 5 and 4).
constexpr UiCtlProgressFillImage UIPROG_ACTION = {0, 0.25f, 1, 0.5f, 256, 16, 180, 186};
constexpr UiCtlProgressFillImage UIPROG_STAT = {0.5f, 0, 0.5625f, 1, 16, 16, 5, 4};

TEST(UiCtlProgressGeometry, TexturedFillsCutTheImageAtTheEdgesAndRepeatItsEndColumns) {
    struct Case {
        const char* what;
        const UiCtlProgressFillImage* image;
        uint32_t value, max;
        float width;
        std::vector<UiProgQuadWant> quads;
    } cases[] = {
        // The fill's end lies on the image's column 180 at L: the image's
        // tail reaches to 76, its last column repeats to R.
        {"maximum 0: empty", &UIPROG_ACTION, 5, 0, 300, {{0, 76, 180 / 256.0f, 1}, {76, 300, 1, 1}}},
        {"empty", &UIPROG_ACTION, 0, 100, 300, {{0, 76, 180 / 256.0f, 1}, {76, 300, 1, 1}}},
        // Full: the end at R - e (294), the 70 columns past R cut off, not
        // squeezed; the first column repeats from L.
        {"full", &UIPROG_ACTION, 100, 100, 300, {{0, 114, 0, 0}, {114, 300, 0, 1 - 70 / 256.0f}}},
        {"twice the maximum draws as full", &UIPROG_ACTION, 200, 100, 300,
         {{0, 114, 0, 0}, {114, 300, 0, 1 - 70 / 256.0f}}},
        {"half", &UIPROG_ACTION, 50, 100, 300, {{0, 223, 33 / 256.0f, 1}, {223, 300, 1, 1}}},
        // c2 below c1: the end columns in the other order; all three quads.
        {"stat half", &UIPROG_STAT, 1, 2, 100,
         {{0, 45, 0.5f, 0.5f}, {45, 63, 0.5f, 0.5625f}, {63, 100, 0.5625f, 0.5625f}}},
        {"stat full", &UIPROG_STAT, 7, 7, 100, {{0, 95, 0.5f, 0.5f}, {95, 100, 0.5f, 0.5625f - 0.0625f * 13 / 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameRectF rect = {0, 4, c.width, 20};
        UiCtlProgressQuad quads[UI_CTL_PROGRESS_FILL_QUADS];
        const unsigned n = UiCtlProgressTexturedFill(*c.image, rect, UiCtlProgressRatio(c.value, c.max), quads);
        ASSERT_EQ(n, c.quads.size());
        for (unsigned i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(quads[i].rect.x0, c.quads[i].x0);
            EXPECT_FLOAT_EQ(quads[i].rect.x1, c.quads[i].x1);
            EXPECT_FLOAT_EQ(quads[i].u0, c.quads[i].u0);
            EXPECT_FLOAT_EQ(quads[i].u1, c.quads[i].u1);
            // Inside the bar, v0 at its top and v1 at its bottom.
            EXPECT_GE(quads[i].rect.x0, rect.x0);
            EXPECT_LE(quads[i].rect.x1, rect.x1);
            EXPECT_EQ(quads[i].rect.y0, 4.0f);
            EXPECT_EQ(quads[i].rect.y1, 20.0f);
            EXPECT_EQ(quads[i].v0, c.image->v0);
            EXPECT_EQ(quads[i].v1, c.image->v1);
        }
        // The quads tile the bar without gaps.
        EXPECT_EQ(quads[0].rect.x0, rect.x0);
        EXPECT_EQ(quads[n - 1].rect.x1, rect.x1);
        for (unsigned i = 1; i < n; ++i)
            EXPECT_EQ(quads[i].rect.x0, quads[i - 1].rect.x1);
    }
}

TEST(UiCtlProgressGeometry, SolidAndThinBarsNeverPassTheirMaximum) {
    struct Case {
        uint32_t value, max;
        float split;
    } cases[] = {{0, 0, 10}, {9, 0, 10}, {1, 4, 35}, {4, 4, 110}, {9, 4, 110}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " / " << c.max);
        FrameRectF filled, empty;
        UiCtlProgressSolidFill({10, 0, 110, 8}, UiCtlProgressRatio(c.value, c.max), &filled, &empty);
        EXPECT_EQ(filled.x0, 10.0f);
        EXPECT_FLOAT_EQ(filled.x1, c.split);
        EXPECT_FLOAT_EQ(empty.x0, c.split);
        EXPECT_EQ(empty.x1, 110.0f);
    }
    // The thin bar: whole scaled pixels inside a border of one; empty keeps
    // a sliver 0.001 of a pixel wide; past the maximum it is full.
    FrameRectF back, fore;
    UiCtlProgressSmoothRects(101, 7, 2, UiCtlProgressRatio(1, 2), &back, &fore);
    EXPECT_EQ(back.x1, 102.0f);
    EXPECT_EQ(back.y1, 8.0f);
    EXPECT_EQ(fore.x0, 2.0f);
    EXPECT_EQ(fore.y0, 2.0f);
    EXPECT_EQ(fore.x1, 52.0f);  // round(98 x 0.5 / 2) = 25 pixels of 2
    EXPECT_EQ(fore.y1, 6.0f);
    UiCtlProgressSmoothRects(101, 7, 2, UiCtlProgressRatio(0, 0), &back, &fore);
    EXPECT_NEAR(fore.x1 - fore.x0, 0.002f, 1e-6f);
    UiCtlProgressSmoothRects(101, 7, 2, UiCtlProgressRatio(50, 2), &back, &fore);
    EXPECT_EQ(fore.x1, back.x1 - 2) << "no wider than its background";
}

TEST(UiCtlProgressGeometry, RateArrowsSitBesideTheTextAndStayInsideTheBar) {
    const FrameRectF rect = {0, 0, 200, 20};
    FrameRectF arrows[64];
    unsigned image = 9;
    // 16 high: 10 wide, centred on the bar's middle.
    ASSERT_EQ(UiCtlProgressArrows(rect, 2, 16, 0, arrows, 64, &image), 2u);
    EXPECT_EQ(image, 1u);
    EXPECT_EQ(arrows[0].x0, 115.0f);  // the centre plus 1.5 arrows
    EXPECT_EQ(arrows[1].x0, 125.0f);
    EXPECT_EQ(arrows[0].y0, 2.0f);
    EXPECT_EQ(arrows[0].y1, 18.0f);
    ASSERT_EQ(UiCtlProgressArrows(rect, -2, 16, 0, arrows, 64, &image), 2u);
    EXPECT_EQ(image, 0u);
    EXPECT_EQ(arrows[0].x1, 85.0f);
    EXPECT_EQ(arrows[1].x1, 75.0f);
    // A text 60 wide pushes them out; ten fit up to the right edge less one.
    ASSERT_EQ(UiCtlProgressArrows(rect, 10, 16, 60, arrows, 64, &image), 10u);
    EXPECT_EQ(arrows[0].x0, 90.0f);
    EXPECT_EQ(arrows[9].x1, 190.0f);
    // More than fit: none leaves the bar.
    for (int32_t n : {20, -20, 1000000, INT32_MIN})
        EXPECT_EQ(UiCtlProgressArrows(rect, n, 16, 0, arrows, 64, &image), 0u) << n;
    EXPECT_EQ(UiCtlProgressArrows(rect, 3, 16, 0, arrows, 2, &image), 2u) << "no more than the room given";
    EXPECT_ASSERT(UiCtlProgressArrows(rect, 0, 16, 0, arrows, 64, &image), "0 != arrows");
    EXPECT_ASSERT(UiCtlProgressArrows(rect, 1, 0, 0, arrows, 64, &image), "arrowHeight > 0.0f");
}

TEST(UiCtlProgressTiming, FadesAndFlashesFollowTheirCurves) {
    struct Fade {
        float left;
        uint32_t shown;
    } fades[] = {{0.5f, 0xFF000080}, {0.25f, 0xFF7F7F40}, {0.0f, 0xFFFFFF00}};
    for (const Fade& f : fades)
        EXPECT_EQ(UiCtlProgressFadeColor(0xFF000080, 0xFFFFFF00, f.left), f.shown) << f.left;
    // 0.25 of 0.5 left: c = 0.5, 3c^2 - 2c^3 = 0.5; each channel halfway,
    // rounded down.
    struct Flash {
        float t;
        bool running;
        float value;
    } flashes[] = {{0, true, 0}, {0.1f, true, 0.5f}, {0.2f, true, 1}, {0.7f, true, 0.5f},
                   {1.1f, true, 0.028f}, {1.2f, false, 0}, {5, false, 0}};
    for (const Flash& f : flashes) {
        float value = -1;
        EXPECT_EQ(UiCtlProgressFlashValue(f.t, &value), f.running) << f.t;
        EXPECT_NEAR(value, f.value, 1e-3f) << f.t;
    }
    EXPECT_EQ(UiCtlProgressSmoothstep(3, 0), 1.0f) << "no duration: done";
}

// The pulse's spring against x'' = -2wx' - w^2 x (w = 2/T, T = 0.5 s) from
// x = 1 at rest, integrated by SciPy's solve_ivp (rtol 1e-10) and sampled
// every 0.1 s; the bar steps it at 60 ticks a second. The largest deviation
// over the second is 9.8e-6.
TEST(UiCtlProgressTiming, ThePulseSettlesAsACriticallyDampedSpring) {
    const float reference[] = {1.000000f, 0.938448f, 0.808792f, 0.662627f, 0.524931f, 0.406006f,
                               0.308441f, 0.231078f, 0.171201f, 0.125689f, 0.091578f};
    float x = 1, velocity = 0, deviation = 0;
    for (int step = 0; step <= 60; ++step) {
        if (step % 6 == 0)
            deviation = std::max(deviation, std::abs(x - reference[step / 6]));
        UiCtlProgressSpringStep(&x, &velocity, 0, UI_CTL_PROGRESS_SPRING_TIME, 1.0f / 60);
    }
    EXPECT_LT(deviation, 5e-5f);
    // Never overshoots, even in long steps.
    x = 1, velocity = 0;
    for (int step = 0; step < 20; ++step) {
        UiCtlProgressSpringStep(&x, &velocity, 0, UI_CTL_PROGRESS_SPRING_TIME, 0.5f);
        EXPECT_GE(x, 0.0f) << step;
    }
    EXPECT_LT(x, 1e-3f);
}

TEST(UiCtlProgressTiming, ThePulseBrightensTheThinBarTowardWhite) {
    uint32_t back = 0, fore = 0;
    UiCtlProgressSmoothColors(0x20406080, 0, 1, &back, &fore);
    EXPECT_EQ(back, 0xFF000000u);
    EXPECT_EQ(fore, 0xFF406080u) << "its own alpha byte is not used";
    UiCtlProgressSmoothColors(0x20406080, 0.5f, 0.5f, &back, &fore);
    EXPECT_EQ(back, 0x40000000u) << "opacity squared";
    EXPECT_EQ(fore, 0x40A0B0C0u);
    UiCtlProgressSmoothColors(0x00000000, 1, 1, &back, &fore);
    EXPECT_EQ(fore, 0xFFFFFFFFu);
}

}  // namespace
