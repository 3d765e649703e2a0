// The character cards drawn for real (the frame system on the graphics core,
// the Direct3D 9 back end and the software device, no display): with render
// targets the card shows the portrait target with the region picture behind
// the figure; without them it keeps the empty card's frame.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdltest.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharselector.h"
#include "qv/ui/uicardsel.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned DRAW_SIDE = 128;
constexpr uint32_t DRAW_REGION_COLOR = 0xFFD02020, DRAW_FRAME_COLOR = 0xFF2020D0;

class UiCharSelectorDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(DRAW_SIDE, DRAW_SIDE);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        MdlTestPutArchive(164404, MdlTestSolidTga(16, 16, DRAW_REGION_COLOR), 0);
        MdlTestPutArchive(UI_CHAR_SELECTOR_FRAME_FILE_ID, MdlTestSolidTga(16, 16, DRAW_FRAME_COLOR), 0);
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        FrameInitialize(m_device);
        FrameSetWindowSize(DRAW_SIDE, DRAW_SIDE);
    }
    void TearDown() override {
        FrameTestReset();
        if (m_context) {
            PropContextSet(m_previous);
            PropContextDestroy(m_context);
        }
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // One character card (no figure: the backdrop alone), frames rendered
    // until the carousel has swung it up; the middle pixel of the last.
    uint32_t DrawCard() {
        const uint32_t frame = FrameCreate(0, FRAME_STYLE_FILL_PARENT, 1, UiCharSelectorProc, nullptr);
        GcCharSummary summary{};
        summary.name[0] = u'A';
        UiCharSelectorAdd add{&summary, nullptr};
        FrameSendMsg(frame, UI_CHAR_SELECTOR_MSG_ADD, &add, nullptr);
        std::vector<uint32_t> pixels(DRAW_SIDE * DRAW_SIDE, 1);
        for (unsigned k = 0; k < 12; ++k) {
            FrameMsgRender render{0.1f};
            FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
            FrameRender(0.1f);
            if (k + 1 == 12)
                EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {DRAW_SIDE, DRAW_SIDE}, pixels.data()), 1);
            GrDeviceEndFrame(m_device);
        }
        FrameDestroy(frame);
        return pixels[(DRAW_SIDE / 2) * DRAW_SIDE + DRAW_SIDE / 2];
    }
    static bool Near(uint32_t pixel, uint32_t color) {
        for (unsigned shift = 0; shift < 24; shift += 8)
            if (std::abs(int(pixel >> shift & 0xFF) - int(color >> shift & 0xFF)) > 24)
                return false;
        return true;
    }

    MdlTestArchive m_archive;
    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};

TEST_F(UiCharSelectorDraw, PortraitTargetsShowTheRegionAndWithoutThemTheCardKeepsItsFrame) {
    ASSERT_TRUE(GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & 0x80000);
    const uint32_t with = DrawCard();
    EXPECT_TRUE(Near(with, DRAW_REGION_COLOR)) << std::hex << with;
    // A device that cannot draw into textures.
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS,
                          GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & ~0x80000u);
    ASSERT_FALSE(GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & 0x80000);
    const uint32_t without = DrawCard();
    EXPECT_TRUE(Near(without, DRAW_FRAME_COLOR)) << std::hex << without;
}

// With nobody to see them, the select screen's frames cost no drawing:
// each redraws the portrait targets the one before drew, whole, so the
// device drops the one before unseen.
TEST_F(UiCharSelectorDraw, WithoutADisplayTheCardsFramesAreDroppedUnseen) {
    ASSERT_TRUE(GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & 0x80000);
    const uint32_t frame = FrameCreate(0, FRAME_STYLE_FILL_PARENT, 1, UiCharSelectorProc, nullptr);
    std::vector<GcCharSummary> summaries(3);
    for (unsigned i = 0; i < summaries.size(); ++i) {
        summaries[i].name[0] = char16_t(u'A' + i);
        UiCharSelectorAdd add{&summaries[i], nullptr};
        FrameSendMsg(frame, UI_CHAR_SELECTOR_MSG_ADD, &add, nullptr);
    }
    auto present = [&] {
        FrameMsgRender render{0.1f};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
        FrameRender(0.1f);
        GrDeviceEndFrame(m_device);
    };
    for (unsigned k = 0; k < 12; ++k)  // the carousel swings the cards up
        present();
    Dx9Context* context = Dx9ContextGet(GrTestDeviceId(m_device));
    ASSERT_TRUE(context);
    win::IDirect3DDevice9* device = context->device;
    uint64_t drawn = 0, spared = 0, drawnAfter = 0, sparedAfter = 0;
    win::D3dTestFrames(device, &drawn, &spared);
    for (unsigned k = 0; k < 20; ++k)
        present();
    win::D3dTestFrames(device, &drawnAfter, &sparedAfter);
    EXPECT_LE(drawnAfter - drawn, 1u) << "frames drawn with nobody to see them";
    EXPECT_GE(sparedAfter - spared, 19u);
    FrameDestroy(frame);
}

}  // namespace
}  // namespace dx9test
