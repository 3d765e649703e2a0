/*
 * Drives both controls through their messages inside a simulated frame tree and checks what
 * reaches the renderer, the parent and the handle counts. The fixture makes a parent whose
 * notifications are noted as text, and a material that the image helper hands to a new control. A
 * test then lays out, renders and reads back the models of layer 5. Rendering has to come before
 * models are read or points are mapped, since the control fits its picture while drawing.
 */
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/frameinputtest.h"

namespace {

class CtlImg : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        m_parent = Win("P", 0, 0, 0, 300, 300);
        // Writes a child's name and notification number to m_notes, such as "I6 ". Numbers below
        // FRAME_NOTIFY_EX are left out, so the expected strings hold just the controls' own
        // notifications.
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId >= FRAME_NOTIFY_EX)
                m_notes += FrmName(notify->childId) + std::to_string(notify->notifyId) + " ";
            return 0;
        };
        m_material = GrMaterialCreateSolidColorFlags(0xFF00FF00, 0, 0);
    }
    void TearDown() override {
        HandleCloseSafe(m_material);
        InFixture::TearDown();
    }
    // Stops after the layout pass without rendering, so a caller can still see the control before
    // its first draw.
    uint32_t MakeImage(uint32_t styles, FrameSize natural, FrameSize frame) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlImgProc, nullptr);
        g_frmNames[id] = "I";
        CtlImgSetMaterial(id, m_material, natural, {1, 1}, {0, 0});
        FrameSetPosition(id, {0, 0}, frame);
        FrameLayoutPass();
        return id;
    }
    static FramePoint Map(uint32_t id, uint32_t msgId, FramePoint in) {
        // A value no case expects, so a message left unanswered shows up as -99.
        FramePoint out{-99, -99};
        CtlImgPoint point{in.x, in.y, &out};
        FrameSendMsg(id, msgId, &point, nullptr);
        return out;
    }
    // Hides InFixture::Take, which is why the frame log is fetched with a qualified call below.
    // Emptying m_notes lets the next check start from nothing.
    std::string Take() {
        std::string out = m_notes;
        m_notes.clear();
        return out;
    }

    uint32_t m_parent = 0;
    HGrMaterial m_material = nullptr;
    std::string m_notes;
};

// The quad and texture window of each fit, and where the whole image lies
// (seen through the point mapping: image (0, 0) is its top-left, (1, 1)
// its bottom-right; frame y runs up from the bottom edge).
TEST_F(CtlImg, FitModesAndPointMapping) {
    // All cases use a 64x64 frame and the full texture, so the expected values follow from the
    // aspect ratio alone: 200x100 has ratio 2 and gives halves, quarters or an overhang of 32 or
    // 64.
    struct Case {
        const char* name;
        uint32_t styles;
        FrameSize natural;
        float quad[4];      // x0, y0, x1, y1
        float uv[4];        // u0, v0, u1, v1
        FramePoint topLeft, bottomRight;
    } cases[] = {
        {"stretch", 0, {200, 100}, {0, 0, 64, 64}, {0, 0, 1, 1}, {0, 64}, {64, 0}},
        {"contain: full width, half height, centred", CTLIMG_STYLE_CONTAIN, {200, 100},
         {0, 16, 64, 48}, {0, 0, 1, 1}, {0, 48}, {64, 16}},
        {"contain, tall", CTLIMG_STYLE_CONTAIN, {100, 200}, {16, 0, 48, 64}, {0, 0, 1, 1},
         {16, 64}, {48, 0}},
        {"cover: the middle half", CTLIMG_STYLE_COVER, {200, 100}, {0, 0, 64, 64},
         {0.25f, 0, 0.75f, 1}, {-32, 64}, {96, 0}},
        {"cover from the top-left: the left half", CTLIMG_STYLE_COVER_TOP_LEFT, {200, 100},
         {0, 0, 64, 64}, {0, 0, 0.5f, 1}, {0, 64}, {128, 0}},
        {"cover, tall: the middle half", CTLIMG_STYLE_COVER, {100, 200}, {0, 0, 64, 64},
         {0, 0.25f, 1, 0.75f}, {0, 96}, {64, -32}},
        {"cover from the top-left, tall: the top half", CTLIMG_STYLE_COVER_TOP_LEFT, {100, 200},
         {0, 0, 64, 64}, {0, 0, 1, 0.5f}, {0, 64}, {64, -64}},
        {"both cover bits: centred", CTLIMG_STYLE_COVER | CTLIMG_STYLE_COVER_TOP_LEFT,
         {200, 100}, {0, 0, 64, 64}, {0.25f, 0, 0.75f, 1}, {-32, 64}, {96, 0}},
        {"no natural size: stretched", CTLIMG_STYLE_CONTAIN, {0, 0}, {0, 0, 64, 64},
         {0, 0, 1, 1}, {0, 64}, {64, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t id = MakeImage(c.styles, c.natural, {64, 64});
        // Nothing drawn yet: the drawn rectangle is empty.
        EXPECT_EQ(Map(id, CTLIMG_MSG_TO_IMAGE, {10, 10}).x, 0);
        EXPECT_EQ(Map(id, CTLIMG_MSG_TO_IMAGE, {10, 10}).y, 0);
        FrameRender(0);
        const HGrModel* models;
        ASSERT_EQ(FrameContentGetModels(id, 5, &models), 1u);
        std::vector<float> v = GrTestModelVertices(models[0]);
        // Four vertices of five floats, with x and y at 0 and 1 and the texture point at 3 and 4.
        // Vertex 2 therefore starts at 10 and has its texture point at 13 and 14, so v[4] is
        // compared with uv[3] and v[14] with uv[1].
        ASSERT_EQ(v.size(), 20u);
        // Vertex 0 is the bottom-left corner, vertex 2 the top-right; the
        // texture's v runs down the image.
        EXPECT_FLOAT_EQ(v[0], c.quad[0]);
        EXPECT_FLOAT_EQ(v[1], c.quad[1]);
        EXPECT_FLOAT_EQ(v[10], c.quad[2]);
        EXPECT_FLOAT_EQ(v[11], c.quad[3]);
        EXPECT_FLOAT_EQ(v[3], c.uv[0]);
        EXPECT_FLOAT_EQ(v[14], c.uv[1]);
        EXPECT_FLOAT_EQ(v[13], c.uv[2]);
        EXPECT_FLOAT_EQ(v[4], c.uv[3]);
        FramePoint tl = Map(id, CTLIMG_MSG_TO_FRAME, {0, 0});
        FramePoint br = Map(id, CTLIMG_MSG_TO_FRAME, {1, 1});
        EXPECT_FLOAT_EQ(tl.x, c.topLeft.x);
        EXPECT_FLOAT_EQ(tl.y, c.topLeft.y);
        EXPECT_FLOAT_EQ(br.x, c.bottomRight.x);
        EXPECT_FLOAT_EQ(br.y, c.bottomRight.y);
        // Frame to image undoes image to frame.
        FramePoint there = Map(id, CTLIMG_MSG_TO_FRAME, {0.25f, 0.75f});
        FramePoint back = Map(id, CTLIMG_MSG_TO_IMAGE, there);
        EXPECT_FLOAT_EQ(back.x, 0.25f);
        EXPECT_FLOAT_EQ(back.y, 0.75f);
        FrameDestroy(id);
    }
    uint32_t id = MakeImage(0, {64, 64}, {64, 64});
    FrameRender(0);
    // The centre maps to the centre whether or not y is flipped: 0.5 * 64 = 32 on both axes.
    FramePoint centre = Map(id, CTLIMG_MSG_TO_FRAME, {0.5f, 0.5f});
    EXPECT_EQ(centre.x, 32);
    EXPECT_EQ(centre.y, 32);
}

TEST_F(CtlImg, MeasureScalesTheNaturalSizeDown) {
    uint32_t id = MakeImage(0, {200, 100}, {10, 10});
    struct Case {
        // 200x100 within 100x100 is halved by its width; within 300x40 the width fits and the
        // height gives 0.4, so 80x40; within 500x500 it is not enlarged.
        FrameSize within, size;
    } cases[] = {
        {{100, 100}, {100, 50}},
        {{300, 40}, {80, 40}},
        {{500, 500}, {200, 100}},
    };
    for (const Case& c : cases) {
        FrameSize size = FrameCalcSize(id, c.within);
        EXPECT_FLOAT_EQ(size.w, c.size.w);
        EXPECT_FLOAT_EQ(size.h, c.size.h);
    }
}

// The picture holds its own reference; a new picture gives the old one
// back, and a null material draws nothing.
TEST_F(CtlImg, PicturesTransformsAndReferences) {
    uint32_t id = MakeImage(0, {8, 8}, {32, 32});
    FrameRender(0);
    // Counted while both the test and the control hold the material. If closing the test's handle
    // lowered the count, the control would have been drawing with a reference that was not its
    // own.
    unsigned materials = GrTestObjectCounts().materials;
    HandleClose(m_material);
    // TearDown closes m_material too, so it must not see the handle again.
    m_material = nullptr;
    EXPECT_EQ(GrTestObjectCounts().materials, materials);  // the control holds it

    // Each row gives one output coordinate, its last number being the offset: x' = -y + 1 and y' =
    // x.
    const CtlImgTexTransform turn{1, {{0, -1, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
    CtlImgTexTransforms set{1, &turn};
    FrameSendMsg(id, CTLIMG_MSG_SET_TRANSFORMS, &set, nullptr);
    FrameRender(0);
    const HGrModel* models;
    ASSERT_EQ(FrameContentGetModels(id, 5, &models), 1u);
    std::vector<GrMatrix> stored = GrTestModelTextureTransforms(models[0]);
    ASSERT_EQ(stored.size(), 2u);  // stage 1; stage 0 left zero
    EXPECT_EQ(stored[0].m[0][0], 0);
    // The quarter turn maps texture point (1, 0) to (0 - 0 + 1, 1) = (1, 1).
    CVector3 p;
    GrMatrixTransformPoint(&p, stored[1], {1, 0, 0});
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 1);

    CtlImgSetMaterial(id, nullptr, {8, 8}, {1, 1}, {0, 0});
    FrameRender(0);
    EXPECT_EQ(FrameContentGetModels(id, 5, &models), 0u);
    EXPECT_EQ(GrTestObjectCounts().materials, materials - 1);
    EXPECT_ASSERT(FrameSendMsg(id, CTL_MSG_IMAGE, nullptr, nullptr), "prop");
}

// Both controls let the mouse through until their creator makes them
// hit-testable; then a press, hovering and a drag's end go to the parent.
TEST_F(CtlImg, MouseTransparencyAndNotifications) {
    uint32_t image = FrameCreate(m_parent, 0, 0, CtlImgProc, nullptr);
    uint32_t list = FrameCreate(m_parent, 0, 0, CtlImageListProc, nullptr);
    g_frmNames[image] = "I";
    g_frmNames[list] = "L";
    FrameSetPosition(image, {50, 50}, {50, 50});
    FrameSetPosition(list, {150, 50}, {50, 50});
    FrameLayoutPass();
    // 60 falls inside the first control and 160 inside the second, both at y 60. With the flags as
    // created, the press has to be logged for the parent and no note may appear.
    for (float x : {60.0f, 160.0f}) {
        Take();
        g_frmLog.clear();
        Move(x, 60);
        Down(0, x, 60, 1);
        Up(0, x, 60, 0);
        std::vector<std::string> log = InFixture::Take();
        EXPECT_NE(std::find(log.begin(), log.end(), "P:34/b0,v1,(" + InNum(x) + ",60)"),
                  log.end())
            << "the parent takes the press at " << x;
        EXPECT_EQ(Take(), "");
    }
    for (uint32_t id : {image, list})
        FrameSetMouseFlags(id, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_MOTION, 0);
    Move(60, 60);
    Down(0, 60, 60, 1);
    Up(0, 60, 60, 0);
    Move(160, 60);
    Down(0, 160, 60, 1);
    Up(0, 160, 60, 0);
    Move(250, 250);
    // Entering gives 6 and pressing 7, then leaving gives 6 again: the move to 160 leaves the
    // first control and enters the second, and the move to 250 leaves that. Releasing the button
    // adds nothing.
    EXPECT_EQ(Take(), "I6 I7 I6 L6 L7 L6 ");
}

TEST_F(CtlImg, ImageListShowsOneCell) {
    HFrameImageList cells = FrameImageListCreateEmpty(0, 7, 0, {16, 8}, 0);
    unsigned first = FrameImageListAlloc(cells);
    unsigned second = FrameImageListAlloc(cells);
    uint32_t id = FrameCreate(m_parent, 0, 0, CtlImageListProc, nullptr);
    FrameSetPosition(id, {0, 0}, {32, 32});
    FrameLayoutPass();
    // Without a list an index has nothing to refer to, so setting one asserts and the control
    // stays empty.
    EXPECT_ASSERT(CtlSendValue72(id, first), "m_imageList");
    EXPECT_EQ(FrameCalcSize(id, {100, 100}).w, 0);
    FrameRender(0);
    const HGrModel* models;
    EXPECT_EQ(FrameContentGetModels(id, 5, &models), 0u);

    CtlSendPair73(id, reinterpret_cast<uintptr_t>(cells), second);
    HandleClose(cells);  // the control keeps its own reference
    FrameSize size = FrameCalcSize(id, {100, 100});
    EXPECT_EQ(size.w, 16);
    EXPECT_EQ(size.h, 8);
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(id, 5, &models), 1u);
    std::vector<float> v = GrTestModelVertices(models[0]);
    EXPECT_EQ(v[10], 32);  // drawn at the frame's size
    EXPECT_EQ(v[11], 32);
    EXPECT_EQ(CtlQueryValue71(id), second);

    // -1 hides the image but keeps the list, so an index can be set again below without sending
    // the list.
    CtlSendValue72(id, uintptr_t(-1));  // no image
    EXPECT_EQ(FrameCalcSize(id, {100, 100}).w, 0);
    FrameRender(0);
    EXPECT_EQ(FrameContentGetModels(id, 5, &models), 0u);

    uintptr_t got = 0, index = 0;
    CtlSendValue72(id, first);
    CtlQueryPair70(id, &got, &index);
    EXPECT_EQ(index, first);
    ASSERT_NE(got, 0u);
    HandleClose(reinterpret_cast<HFrameImageList>(got));  // a reference of the caller's
    EXPECT_ASSERT(CtlSendPair73(id, 0, 0), "image.imageList");

    // Made with a list and an index.
    HFrameImageList other = FrameImageListCreateEmpty(0, 7, 0, {4, 4}, 0);
    CtlImageListRef ref{other, intptr_t(FrameImageListAlloc(other))};
    uint32_t made = FrameCreate(m_parent, 0, 0, CtlImageListProc, &ref);
    // The control made from ref took its own reference, so the list is still there to be measured
    // as 4 wide.
    HandleClose(other);
    EXPECT_EQ(FrameCalcSize(made, {100, 100}).w, 4);
    FrameDestroy(made);
    FrameDestroy(id);
}

}  // namespace
