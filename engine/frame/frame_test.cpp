#include "engine/frame/frametest.h"

namespace {

TEST_F(FrmFixture, FrmBaseProcDrawsElementRectanglesIntoContentLayers) {
    uint32_t id = Make("F", 0, 0, 0, FrmTopProc);
    FrameSetPosition(id, {0, 0}, {50, 50});
    FrameRectF rect{10.2f, 20, 30, 40.5f};
    HGrModel model = nullptr;
    g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [&](const FrameMsgHdr*, void*, void*) {
        FrameSendDrawMsg(id, 1, 0, &rect, 3, &model);
        FrameSendDrawMsg(id, 2, 0, &rect, 8, nullptr);
        return 0;
    };
    g_frmHooks[{id, FRAME_MSG_DRAW_CONTENT}] = [&](const FrameMsgHdr* hdr, void* msg, void* out) {
        return FrameBaseProc(hdr, msg, out);
    };
    FrameRender(0);
    const HGrModel* models = nullptr;
    ASSERT_EQ(FrameContentGetModels(id, 3, &models), 1u);
    // The layer's handle and the caller's are two handles on one model.
    EXPECT_EQ(GrTestModelVertices(models[0]), GrTestModelVertices(model));
    EXPECT_EQ(GrTestModelVertices(model)[0], 11);  // snapped up to whole pixels
    EXPECT_EQ(FrameContentGetModels(id, 8, &models), 1u);
    GrTestClearDrawn(m_device);
    GrDeviceDrawModels(m_device, 1, &model, 0);
    const GrTestDraw& drawn = GrTestDrawn(m_device).back();
    EXPECT_EQ(drawn.tag, HANDLE_KEY('f', 'r', 'm', 'e'));
    EXPECT_EQ(drawn.renderGroup, 6u);
    EXPECT_EQ(drawn.color, 0xFFFFFFFFu);  // layer 3's colour
    // Transform 0 places the content at the client corner.
    EXPECT_EQ(drawn.world.m[0][0], 1);
    EXPECT_EQ(drawn.world.m[0][3], 0);
    // The layer holds a reference of its own: the caller's goes.
    HandleClose(model);
    EXPECT_ASSERT(FrameSendDrawMsg(id, 1, 0, &rect, 10, nullptr),
                  "add.layer < arrsize(s_layerColor)");
    // Drawing outside the frame's rebuild is a programming error.
    EXPECT_ASSERT(FrameSendDrawMsg(id, 1, 0, &rect, 3, nullptr), "s_layerInvalid & 1 << layer");
    // Other messages go down the chain (here: to nobody).
    EXPECT_EQ(FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr), 0);
    FrameDestroy(id);
    EXPECT_EQ(GrTestObjectCounts().models, 0u);  // the layers released their models
}

TEST_F(FrmFixture, FrmStartAndStateWords) {
    EXPECT_ASSERT(FrameInitialize(m_device), "!s_initialized");
    uint32_t id = Make("F");
    EXPECT_EQ(FrameGetState(id), 0x4104u);  // 0x4100 at creation, then created
    FrameSetHideWithInterface(id, 0);
    FrameSetOwnOpacity(id, 1);
    FrameEnableDrawMsg(id, 0);
    EXPECT_EQ(FrameGetState(id) & 0xFFFF,
              FRAME_STATE_INITIAL | FRAME_STATE_CREATED | FRAME_STATE_OWN_OPACITY |
                  FRAME_STATE_NO_DRAW_MSG);
    FrameSetUserData(id, 77);
    EXPECT_EQ(FrameGetUserData(id), 77u);
    g_frmLog.clear();
    EXPECT_EQ(FrameEnable(id, 1), 1);  // already enabled: nothing sent
    FrameEnable(id, 0);
    EXPECT_EQ(g_frmLog, std::vector<std::string>{"F.base:12"});
    EXPECT_FALSE(FrameIsEnabled(id));
    FrameShutdown();
    EXPECT_FALSE(FrameIsValid(id));
    FrameShutdown();  // not started: nothing
}

TEST_F(FrmFixture, FrmKeyFocusMovesWithItsMessagesAndHandlersMayRedirectIt) {
    uint32_t a = Make("A");
    uint32_t b = Make("B");
    uint32_t c = Make("C");
    uint32_t hidden = Make("H");
    FrameShow(hidden, 0);
    g_frmLog.clear();
    EXPECT_EQ(FrameSetKeyFocus(a), 1);
    EXPECT_EQ(FrameGetKeyFocus(), a);
    EXPECT_TRUE(FrameHasKeyFocus(a));
    EXPECT_EQ(FrameSetKeyFocus(a), 0);  // already there: nothing sent
    EXPECT_EQ(FrameSetKeyFocus(hidden), 0);
    EXPECT_EQ(FrameSetKeyFocus(0xDEAD), 0);
    EXPECT_EQ(FrameGetKeyFocus(), a);

    // A frame that, on losing the focus, gives it to another keeps that choice.
    std::vector<uint32_t> values;
    g_frmHooks[{a, FRAME_MSG_KEY_FOCUS}] = [&](const FrameMsgHdr*, void* msg, void*) {
        values.push_back(static_cast<FrameMsgKeyFocus*>(msg)->focus);
        FrameSetKeyFocus(c);
        return 0;
    };
    EXPECT_EQ(FrameSetKeyFocus(b), 0);
    EXPECT_EQ(FrameGetKeyFocus(), c);
    EXPECT_FALSE(FrameHasKeyFocus(a));
    EXPECT_FALSE(FrameHasKeyFocus(b));
    EXPECT_EQ(values, std::vector<uint32_t>{0});
    FrameDestroy(c);  // the focus goes with its frame
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
    EXPECT_EQ(FrameSetKeyFocus(0), 0);
}

}  // namespace
