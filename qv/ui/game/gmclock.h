// The recharge clock: a dark, translucent sweep over a rectangle, like a
// clock hand going round. At the start the whole rectangle is shaded; as
// time passes the shaded part shrinks clockwise from straight up until
// nothing is left. Skill windows embed one clock a slot, give it a
// rectangle and advance it each frame. A clock whose total is 0 or less
// is finished: nothing is shaded. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrDynaset = HHandle;
using HGrModel = HHandle;

inline constexpr unsigned GM_CLOCK_VERTICES = 265;
inline constexpr uint32_t GM_CLOCK_COLOR = 0xA0000000;
inline constexpr unsigned GM_CLOCK_RENDER_GROUP = 6;

// The clock's vertices: a position, a colour and one texture coordinate.
struct GmClockVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};

class GmClock {
public:
    // The first clock makes the shared material.
    void Init(float totalSeconds);
    // The last clock releases the shared material.
    void Destroy();
    // Asserts "elapsedSeconds <= seconds".
    void Set(float elapsedSeconds, float seconds);
    // True while the clock runs; elapsed stops at the total.
    bool Advance(float seconds);
    // A model of the sweep over rect, drawn with the clock's material in
    // render group 6; the caller releases it.
    HGrModel BuildModel(const CRect& rect);

    HGrDynaset m_dynaset = nullptr;
    float m_elapsed = 0;
    CRect m_rect{};
    float m_total = 0;

private:
    void Rebuild();
};
