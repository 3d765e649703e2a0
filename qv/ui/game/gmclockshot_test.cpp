// Recharge clocks drawn for real over white squares at 0, a quarter, a half
// and three quarters of their time: the software device's picture shows
// the shade from the hand round to 12 o'clock. The picture stays beside
// the build (artifacts/clocks.png) for people to look at.
#include <vector>

#include "engine/frame/frame.h"
#include "qv/ui/game/gmclock.h"
#include "qv/ui/uiscreentest.h"

namespace dx9test {
namespace {

constexpr unsigned CLOCK_W = 400, CLOCK_H = 120;
constexpr uint32_t CLOCK_CLEAR = 0xFF000000;
// In pixels; frame units are pixels times g_shotUnit.
constexpr float SIDE = 80, GAP = 20;

GmClock g_shotClocks[4];
float g_shotUnit = 1;

FrameRectF ShotSquare(unsigned i) {
    const float x = (GAP + i * (SIDE + GAP)) * g_shotUnit, y = 20 * g_shotUnit, side = SIDE * g_shotUnit;
    return {x, y, x + side, y + side};
}

// White squares in layer 0 and the clocks over them in layer 1.
int ClockSceneProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 1) {
            for (unsigned i = 0; i < 4; ++i) {
                const FrameContentRect square = {hdr->frameId, ShotSquare(i), 0xFFFFFFFF, 0, 0, nullptr};
                FrameContentAddRect(&square);
            }
        }
        if (rebuild->layers & 2) {
            for (unsigned i = 0; i < 4; ++i) {
                const FrameRectF r = ShotSquare(i);
                HGrModel model = g_shotClocks[i].BuildModel({r.x0, r.y0, r.x1, r.y1});
                FrameContentSetModels(hdr->frameId, 1, &model, 1);
                HandleClose(model);
            }
        }
    }
    return FrameBaseProc(hdr, msg, out);
}

class GmClockScreen : public UiScreenFixture {
protected:
    GmClockScreen() : UiScreenFixture(CLOCK_W, CLOCK_H) {}
    std::vector<uint32_t> Frame() {
        std::vector<uint32_t> pixels(CLOCK_W * CLOCK_H, 1);
        for (unsigned k = 0; k < 2; ++k) {
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, CLOCK_CLEAR);
            FrameRender(0.05f);
            if (k == 1) {
                EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {CLOCK_W, CLOCK_H}, pixels.data()), 1);
            }
            GrDeviceEndFrame(m_device);
        }
        return pixels;
    }
};

TEST_F(GmClockScreen, ClocksShadeFromTheHandTo12OClock) {
    for (unsigned i = 0; i < 4; ++i) {
        g_shotClocks[i].Init(4);
        g_shotClocks[i].Set(float(i), 4);
    }
    const FrameSize screen = FrameGetScreenSize();
    g_shotUnit = screen.w / CLOCK_W;
    const uint32_t scene = FrameCreate(0, 0, 1, ClockSceneProc, nullptr);
    FrameSetPosition(scene, {0, 0}, {screen.w, screen.h});
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frame();
    EXPECT_TRUE(SaveShot("clocks.png"));
    const float sx = float(CLOCK_W) / screen.w, sy = float(CLOCK_H) / screen.h;
    const FrameRectF client = FrameGetFrameRect(scene);
    auto at = [&](float x, float y) {
        return pixels[(CLOCK_H - 1 - unsigned((client.y0 + y) * sy)) * CLOCK_W + unsigned((client.x0 + x) * sx)];
    };
    // White shaded by black at 0xA0 alpha: 0xFF * (1 - 0xA0 / 0xFF) = 0x5F.
    auto shaded = [](uint32_t p) { return UiScreenNear(p, 0xFF5F5F5F, 12); };
    auto white = [](uint32_t p) { return UiScreenNear(p, 0xFFFFFFFF, 6); };
    // Each square's quadrants, clockwise from the upper right: shaded once
    // the hand has not reached them.
    const float q = SIDE * g_shotUnit / 4;
    for (unsigned i = 0; i < 4; ++i) {
        const FrameRectF r = ShotSquare(i);
        const float quadrant[4][2] = {{r.x1 - q, r.y1 - q}, {r.x1 - q, r.y0 + q}, {r.x0 + q, r.y0 + q},
                                      {r.x0 + q, r.y1 - q}};
        for (unsigned k = 0; k < 4; ++k) {
            const uint32_t p = at(quadrant[k][0], quadrant[k][1]);
            EXPECT_TRUE(k < i ? white(p) : shaded(p)) << "clock " << i << " quadrant " << k << " " << std::hex << p;
        }
    }
    EXPECT_TRUE(UiScreenNear(at(5, 5), CLOCK_CLEAR, 6));
    FrameDestroy(scene);
    for (GmClock& clock : g_shotClocks)
        clock.Destroy();
}

}  // namespace
}  // namespace dx9test
