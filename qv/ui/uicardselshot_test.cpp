// Five cards of the carousel drawn for real: the frame system, the graphics
// core, the Direct3D 9 back end and the software device, presented into the
// game window of a private X server. The picture stays beside the build
// (artifacts/cardsel-five.png) for people to look at.
#include <cmath>
#include <vector>

#include "qv/ui/uicardsel.h"
#include "qv/ui/uiscreentest.h"

namespace dx9test {
namespace {

constexpr unsigned W = 480, H = 360;
constexpr uint32_t BACKGROUND = 0xFF000000;
constexpr uint32_t COLORS[5] = {0xFFC03030, 0xFF30C030, 0xFF3030C0, 0xFFC0C030, 0xFF30C0C0};

bool Near(uint32_t pixel, uint32_t color) {
    return UiScreenNear(pixel, color, 2);
}

class UiCardSelectScreen : public UiScreenFixture {
protected:
    UiCardSelectScreen() : UiScreenFixture(W, H) {}
};

TEST_F(UiCardSelectScreen, FiveCardsStandAlongTheCurveWithTheSelectedOneLarger) {
    // Eleven places on the path, so that all five cards stand inside the
    // view (the path's ends lie beyond its sides).
    UiCardSelectParams params{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 11};
    const uint32_t frame = FrameCreate(0, FRAME_STYLE_FILL_PARENT, 1, UiCardSelectProc, &params);
    for (uint32_t i = 0; i < 5; ++i) {
        HGrMaterial material = GrMaterialCreateSolidColor(COLORS[i]);
        UiCardSelectAdd add{1, material, {0, 0, 1, 1}};
        FrameSendMsg(frame, UI_CARDSEL_MSG_ADD, &add, nullptr);
        HandleClose(material);
    }
    // The screen x (-1..1) of card i, which stands at t = 0.3 + i / 10.
    std::vector<CVector3> path;
    float viewWidth = 0, fov = 0;
    UiCardSelectBuildPath(params, float(W) / H, &path, &viewWidth, &fov);
    auto screenX = [&](unsigned i) {
        CVector3 p, tangent;
        UiCardSelectPathEval(path, 0.3f + float(i) / 10, &p, &tangent);
        return p.x / ((p.z - UI_CARDSEL_EYE_Z) * std::tan(fov / 2));
    };
    std::vector<uint32_t> pixels(W * H, 1);
    // Every frame moves the animations on by 0.1 s, but only every fifth
    // frame and the last are drawn: enough to draw the cards mid-fade and
    // mid-raise, and the settled picture is the same as when every frame is
    // drawn (the carousel's state moves with its render message; the frame
    // system's render only draws it). The software device's rasterising of
    // the frames between was most of this test's time.
    auto frames = [&](unsigned count, bool read) {
        for (unsigned k = 0; k < count; ++k) {
            FrameMsgRender render{0.1f};
            FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
            if (k % 5 != 0 && k + 1 != count)
                continue;
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, BACKGROUND);
            FrameRender(0.1f);
            if (read && k + 1 == count) {
                EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {W, H}, pixels.data()), 1);
            }
            GrDeviceEndFrame(m_device);
        }
    };
    frames(20, false);
    // A click on the middle card selects it; the pointer then rests on card 3.
    FrameMsgMouse mouse{};
    mouse.value = 1;
    mouse.buttonState = 1;
    FrameSendInternal(FrameFromId(frame), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    int32_t selected = -1;
    FrameSendMsg(frame, UI_CARDSEL_MSG_GET_SELECTED, nullptr, &selected);
    EXPECT_EQ(selected, 2);
    FrameSendInternal(FrameFromId(frame), FRAME_MSG_MOUSE_OVER,
                      reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    mouse.x = screenX(3);
    FrameSendInternal(FrameFromId(frame), FRAME_MSG_MOUSE_MOVE, &mouse, nullptr);
    frames(15, true);
    EXPECT_TRUE(SaveShot("cardsel-five.png"));

    // Each card's colour shows at its place, left to right, in the middle
    // row; in the column through its place the selected card stands
    // tallest, and the raised card taller than its mirror image, card 1.
    unsigned heights[5] = {};
    const unsigned y = H / 2;
    for (unsigned i = 0; i < 5; ++i) {
        const unsigned x = unsigned(std::lround((screenX(i) + 1) / 2 * (W - 1)));
        ASSERT_LT(x, W);
        EXPECT_TRUE(Near(pixels[y * W + x], COLORS[i]))
            << "card " << i << " at " << x << ": " << std::hex << pixels[y * W + x];
        for (unsigned yy = 0; yy < H; ++yy)
            heights[i] += (pixels[yy * W + x] & 0xFFFFFF) != (BACKGROUND & 0xFFFFFF);
    }
    EXPECT_GT(heights[2], heights[3]);
    EXPECT_GT(heights[3], heights[1]);
    EXPECT_EQ(heights[0], heights[4]);
    FrameDestroy(frame);
}

}  // namespace
}  // namespace dx9test
