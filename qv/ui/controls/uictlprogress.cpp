// The looks' geometry and timing (uictlprogress.h).
#include "qv/ui/controls/uictlprogress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"

namespace {

constexpr float ARROW_ASPECT = 10.0f / 16.0f;  // the arrow image's width over its height

}  // namespace

// A max of 0 gives an empty bar instead of a division by zero.
float UiCtlProgressRatio(uint32_t value, uint32_t max) {
    // The bar draws no further than full, whatever the server said.
    return max ? std::min(float(value) / float(max), 1.0f) : 0.0f;
}

// Eases from 0 to 1 as x, the time left, runs from d down to 0: a quarter left gives c = 0.75 and
// 0.84375. Expects x within 0 to d, as the clamp acts on the result and not on c. A d of 0 or less
// counts as finished.
float UiCtlProgressSmoothstep(float x, float d) {
    if (d <= 0)
        return 1;
    const float c = 1 - x / d;
    return std::clamp(3 * c * c - 2 * c * c * c, 0.0f, 1.0f);
}

uint32_t UiCtlProgressFadeColor(uint32_t start, uint32_t target, float left) {
    const float s = UiCtlProgressSmoothstep(left, UI_CTL_PROGRESS_COLOR_FADE);
    uint32_t shown = 0;
    // Blends the four bytes separately, alpha included. Halfway from 0 to 255 gives 127.5, floored
    // to 127; the clamp keeps a byte from spilling into its neighbour.
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const float a = float(start >> shift & 0xFF), b = float(target >> shift & 0xFF);
        shown |= uint32_t(std::clamp(std::floor(a + s * (b - a)), 0.0f, 255.0f)) << shift;
    }
    return shown;
}

// Rises from 0 to 1, then falls back to 0. The rise passes the time left and the fall the time
// elapsed, which runs the same curve backwards. Returns false once both are over.
bool UiCtlProgressFlashValue(float t, float* value) {
    ASSERT(value);
    if (t < UI_CTL_PROGRESS_FLASH_RISE) {
        *value = UiCtlProgressSmoothstep(UI_CTL_PROGRESS_FLASH_RISE - t, UI_CTL_PROGRESS_FLASH_RISE);
        return true;
    }
    if (t < UI_CTL_PROGRESS_FLASH_RISE + UI_CTL_PROGRESS_FLASH_FALL) {
        *value = UiCtlProgressSmoothstep(t - UI_CTL_PROGRESS_FLASH_RISE, UI_CTL_PROGRESS_FLASH_FALL);
        return true;
    }
    *value = 0;
    return false;
}

// Slides the image so that columns c1 to c2 touch the left end at ratio 0 and the right end at 1,
// and fills the rest by stretching its outer columns. Over 0 to 200 with width 64, c1 24, c2 40
// and ratio 0.5, h is 92 and the image lies at 68 to 132 between two stretched quads. Writes up to
// three quads, so out needs room for three.
unsigned UiCtlProgressTexturedFill(const UiCtlProgressFillImage& image, const FrameRectF& rect, float ratio,
                                   UiCtlProgressQuad* out) {
    ASSERT_TEXT(MathRectIsValid(rect), "MathRectIsValid(rect)");
    ASSERT(out && image.width);
    const float r = std::clamp(ratio, 0.0f, 1.0f);
    const float L = rect.x0, R = rect.x1, width = float(image.width);
    const float e = float(int64_t(image.c2) - int64_t(image.c1));
    // Rounding keeps the image on whole pixels as the ratio changes.
    const float h = std::round(L + r * (R - L - e));
    const float p = std::min(h, h + e), q = std::max(h, h + e);
    // Where the image's column 0 and its end fall.
    const float first = p - float(image.c1), last = q + width - float(image.c2);
    const float du = image.u1 - image.u0;
    unsigned n = 0;
    auto quad = [&](float x0, float x1, float u0, float u1) {
        if (x1 > x0)
            out[n++] = {{x0, rect.y0, x1, rect.y1}, u0, image.v0, u1, image.v1};
    };
    if (first > L)
        quad(L, std::min(first, R), image.u0, image.u0);
    const float a = std::max(L, first), b = std::min(R, last);
    quad(a, b, image.u0 + du * (a - first) / width, image.u1 - du * (last - b) / width);
    if (last < R)
        quad(std::max(last, L), R, image.u1, image.u1);
    return n;
}

// Both rectangles share the split, so they meet without gap or overlap; at ratio 0 or 1 one of
// them has no width.
void UiCtlProgressSolidFill(const FrameRectF& rect, float ratio, FrameRectF* filled, FrameRectF* empty) {
    ASSERT(filled && empty);
    const float split = rect.x0 + std::clamp(ratio, 0.0f, 1.0f) * (rect.x1 - rect.x0);
    *filled = {rect.x0, rect.y0, split, rect.y1};
    *empty = {split, rect.y0, rect.x1, rect.y1};
}

// Places arrows outwards from the centre. With height 16 (width 10), no text and a rect 0 to 200,
// three rising arrows start at 115, 125 and 135, and two falling ones at 75 and 65. A long row
// starts nearer the centre to stay one arrow width off the edge. Returns how many were placed,
// which can be fewer than asked, even 0.
unsigned UiCtlProgressArrows(const FrameRectF& rect, int32_t n, float arrowHeight, float textWidth,
                             FrameRectF* out, unsigned most, unsigned* image) {
    ASSERT_TEXT(MathRectIsValid(rect), "MathRectIsValid(boundingRect)");
    ASSERT_TEXT(n != 0, "0 != arrows");
    ASSERT_TEXT(arrowHeight > 0.0f, "arrowHeight > 0.0f");
    ASSERT_TEXT(textWidth >= 0.0f, "textWidth >= 0.0f");
    ASSERT(out && image);
    const float w = arrowHeight * ARROW_ASPECT;
    const float centre = (rect.x0 + rect.x1) / 2, middle = (rect.y0 + rect.y1) / 2;
    const float g = textWidth > 0 ? (textWidth + 2 * w) / 2 : 3 * w / 2;
    // Widened first, because the absolute value of the lowest int32_t does not fit in 32 bits.
    const float count = float(std::abs(int64_t(n)));
    // Right of the centre for a rise, left of it for a fall.
    const float step = n > 0 ? w : -w;
    float x = n > 0 ? std::min(rect.x1 - (w + count * w), centre + g)
                    : std::max(rect.x0 + w + count * w, centre - g) - w;
    *image = n > 0 ? 1 : 0;
    unsigned placed = 0;
    for (int64_t i = 0; i < std::abs(int64_t(n)) && placed < most; ++i, x += step) {
        if (x < rect.x0 || x + w > rect.x1)
            break;
        out[placed++] = {x, middle - arrowHeight / 2, x + w, middle + arrowHeight / 2};
    }
    return placed;
}

void UiCtlProgressSmoothRects(float w, float h, float k, float ratio, FrameRectF* background,
                              FrameRectF* foreground) {
    ASSERT(background && foreground && k > 0);
    const float W = std::round(w / k) * k, H = std::round(h / k) * k;
    *background = {0, 0, W, H};
    const float r = std::clamp(ratio, 0.0f, 1.0f);
    // Grows in whole steps of k and keeps a sliver of 0.001 k at ratio 0, so the width is never
    // zero. For W 100, k 2 and ratio 0.5 it is 48.
    const float width = std::max(std::round((W - 2 * k) * r / k), 0.001f) * k;
    *foreground = {k, k, k + width, H - k};
}

// One step of a critically damped spring. f stands in for exp(-t) and stays between 0 and 1 for
// any elapsed time from 0 up, so a long frame cannot blow it up. From rest at 0 towards 1, with T
// 1 and elapsed 0.5, x becomes 0.25 and the velocity 0.75.
void UiCtlProgressSpringStep(float* x, float* velocity, float target, float T, float elapsed) {
    ASSERT(x && velocity && T > 0);
    const float omega = 2 / T;
    const float t = omega * elapsed;
    const float d = *x - target;
    const float j = elapsed * (*velocity + omega * d);
    const float f = 1 / (1 + t + t * t / 2 + t * t * t / 6);
    *x = target + f * (d + j);
    *velocity = f * (*velocity - omega * j);
}

void UiCtlProgressSmoothColors(uint32_t color, float pulse, float opacity, uint32_t* background,
                               uint32_t* foreground) {
    ASSERT(background && foreground);
    // Opacity is squared, so 0.5 gives an alpha of 64. The background is black at that alpha, and
    // the alpha byte of color is ignored.
    const uint32_t alpha = uint32_t(std::lround(std::clamp(opacity * opacity, 0.0f, 1.0f) * 255)) << 24;
    *background = alpha;
    uint32_t shown = alpha;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        // Pulse moves each channel towards white: 0 leaves it alone, 1 gives 255, and 0.2 turns
        // 100 into 131.
        const float c = float(color >> shift & 0xFF);
        shown |= uint32_t(std::clamp(std::round(c + pulse * (255 - c)), 0.0f, 255.0f)) << shift;
    }
    *foreground = shown;
}
