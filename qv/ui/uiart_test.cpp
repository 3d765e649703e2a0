// The interface art helpers: which art each helper adds where, the class
// image lists of the buttons, and the quad geoset.
#include "qv/ui/uiart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"
#include "engine/gr/img/img.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

using Extent = UiTestExtent;

std::u16string ArtName(uint32_t fileId) {
    return UiTestArtName(fileId);
}

// Draws helper output in real frames and reads back the resulting models. Draw keeps the frame's
// id in m_frame so that a test can destroy it or look at it again.
class UiArt : public UiFixture {
protected:
    // A frame whose background rebuild runs `draw`, rendered once; returns
    // the models of content layer `layer`.
    std::vector<HGrModel> Draw(std::function<void(uint32_t, const FrameMsgRebuild&)> draw,
                               unsigned layer, FrameSize size = {200, 100}) {
        uint32_t id = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
        FrameSetPosition(id, {0, 0}, size);
        // The hook holds its own copy of draw, but whatever draw captures by reference must
        // outlive every rebuild of the frame.
        g_frmHooks[{id, FRAME_MSG_DRAW_BACKGROUND}] = [draw](const FrameMsgHdr* hdr, void* msg, void*) {
            draw(hdr->frameId, *static_cast<FrameMsgRebuild*>(msg));
            return 0;
        };
        // The hook has to be installed before this, since the adding calls work only during the
        // rebuild that the redraw causes.
        Redraw();
        m_frame = id;
        return Models(id, layer);
    }
    static std::vector<HGrModel> Models(uint32_t id, unsigned layer) { return UiTestLayerModels(id, layer); }
    static Extent Bounds(HGrModel model) { return UiTestModelBounds(model); }
    static std::pair<float, float> TexCorner(HGrModel model) { return UiTestTexCorner(model); }
    uint32_t m_frame = 0;
};

}  // namespace

TEST_F(UiArt, TheSelectionBorderShowsItsStateOverTheGrownRectangle) {
    struct Case {
        bool highlighted, selected;
        uint32_t fileId;  // 0: no border
    };
    const Case cases[] = {{false, false, 0},
                          {false, true, UI_ART_SELECTED_FILE_ID},
                          {true, false, UI_ART_HIGHLIGHT_FILE_ID},
                          {true, true, UI_ART_HIGHLIGHT_SELECTED_FILE_ID}};
    for (const Case& c : cases) {
        // Fractions on every edge, so that the truncation shows as well as the growth.
        const FrameRectF rect{10.5f, 20.75f, 100.5f, 40.25f};
        std::vector<HGrModel> models = Draw(
            [&](uint32_t id, const FrameMsgRebuild&) {
                UiArtAddSelectionBorder(id, &rect, 2, c.highlighted, c.selected, 0);
            },
            2);
        // With neither state set, the layer must hold no model at all, not an empty border.
        if (!c.fileId) {
            EXPECT_TRUE(models.empty());
        } else {
            ASSERT_EQ(models.size(), 1u) << c.fileId;
            EXPECT_EQ(GrTestModelMaterial(models[0]).textures.at(0), ArtName(c.fileId));
            // Growing by 2 gives 8.5, 18.75, 102.5 and 42.25, and truncation leaves these whole
            // numbers.
            EXPECT_EQ(Bounds(models[0]), (Extent{8, 18, 102, 42}));
        }
        // The frame's hook refers to this pass's rect, so the frame goes before the pass ends.
        FrameDestroy(m_frame);
    }
}

TEST_F(UiArt, TheBackgroundIsAStripAlongTheBottomAsWideAsTheRectangle) {
    // Placed away from the origin on purpose: the strip must still start at (0, 0) and take only
    // the width, 330 - 30 = 300.
    const FrameRectF rect{30, 10, 330, 200};
    std::vector<HGrModel> models =
        Draw([&](uint32_t id, const FrameMsgRebuild&) { UiArtAddBackground(id, &rect, 0); }, 0,
             {400, 300});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(GrTestModelMaterial(models[0]).textures.at(0), ArtName(UI_ART_BACKGROUND_FILE_ID));
    EXPECT_EQ(Bounds(models[0]), (Extent{0, 0, 300, 64}));
}

TEST_F(UiArt, APanelFramesItsContentAndHasNoNonClientParts) {
    uint32_t panel = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    // Laid over the plain base class, whose log later shows which messages got past the panel.
    FrameSubclass(panel, UiArtPanelProc, 0);
    FrameSetPosition(panel, {0, 0}, {300, 200});
    Redraw();
    FrameRectF insets = FrameGetClientInsets(panel);
    EXPECT_EQ((Extent{insets.x0, insets.y0, insets.x1, insets.y1}), (Extent{8, 14, 16, 10}));
    std::vector<HGrModel> models = Models(panel, 0);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(GrTestModelMaterial(models[0]).textures.at(0), ArtName(UI_ART_PANEL_FILE_ID));
    EXPECT_EQ(Bounds(models[0]), (Extent{-8, -14, 292, 186}));  // the frame, from the client corner
    // Drops what the setup and redraw logged, so the count below covers only the message sent
    // here.
    g_frmLog.clear();
    // An arbitrary marker: finding it unchanged shows that nobody wrote a hit result.
    int element = 7;
    FrameMsgHitTest hit{5, 5, 300, 200, &element};
    FrameSendInternal(FrameFromId(panel), FRAME_MSG_HIT_TEST, &hit, nullptr);
    EXPECT_EQ(element, 7);
    // Swallowed: the frame's own class never sees it.
    EXPECT_EQ(std::count(g_frmLog.begin(), g_frmLog.end(), std::to_string(panel) + ".base:21"), 0);
}

TEST_F(UiArt, ABulletSitsLeftOfTheLine) {
    uint32_t line = FrameCreate(m_parent, 0, 1, FrmBaseProc, nullptr);
    FrameSubclass(line, UiArtBulletProc, 0);
    // Placed at (100, 100), yet the bounds below are around zero, because content is measured from
    // the frame's own corner.
    FrameSetPosition(line, {100, 100}, {200, 20});
    Redraw();
    std::vector<HGrModel> models = Models(line, 0);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(GrTestModelMaterial(models[0]).textures.at(0), ArtName(UI_ART_BULLET_FILE_ID));
    EXPECT_EQ(Bounds(models[0]), (Extent{-16, -12, 0, 4}));
}

TEST_F(UiArt, TitleButtonsShowTheirImageAndItsPressedNeighbour) {
    // The same cut of the same art as the buttons' class list.
    char16_t path[4];
    FileMakeArchivePath(UI_ART_TITLE_BTN_FILE_ID, 0, path);
    // Must repeat the arguments of the class's list exactly; the comparison is by texture corner,
    // and a different cut would move the corners.
    HFrameImageList list = FrameImageListCreate(0x11, 7, 0x12, {21, 21}, {128, 32}, path, 6);
    auto corner = [&](unsigned index) { return UiTestImageCorner(list, index); };
    struct Case {
        const char16_t* name;
        uint32_t style;
        unsigned image;
    };
    const Case cases[] = {{u"BtnExit", 0, 0},
                          {u"BtnRestore", UI_TITLE_BTN_STYLE_RESTORE, 2},
                          {u"BtnMin", UI_TITLE_BTN_STYLE_MIN, 4}};
    for (const Case& c : cases) {
        // The title procedure is the frame's class itself here, not a subclass, and gets its
        // button behaviour by naming CtlBtnProc as its base.
        uint32_t btn = FrameCreate(m_parent, c.style, 1, UiTitleBtnProc, nullptr, c.name);
        FrameSetPosition(btn, {0, 0}, {21, 21});
        Redraw();
        std::vector<HGrModel> models = Models(btn, 0);
        ASSERT_FALSE(models.empty());
        // All six images come from one file, so the texture name could not tell them apart; the
        // corner can.
        EXPECT_EQ(TexCorner(models[0]), corner(c.image)) << c.image;
        // Held down: the pressed picture beside it.
        Press(btn, 5, 5);
        Redraw();
        models = Models(btn, 0);
        ASSERT_FALSE(models.empty());
        EXPECT_EQ(TexCorner(models[0]), corner(c.image + 1)) << c.image;
        // Ends the press before the frame is destroyed, so the next case starts with no button
        // held.
        Release(btn, 5, 5);
        FrameDestroy(btn);
    }
    // Closes only the test's own list; the class closes its own when it is unregistered.
    HandleClose(list);
}

TEST_F(UiArt, TheSmallButtonPicksItsImageByState) {
    char16_t path[4];
    FileMakeArchivePath(UI_ART_SMALL_BTN_FILE_ID, 0, path);
    HFrameImageList list = FrameImageListCreate(0x13, 7, 0, {32, 16}, {64, 32}, path, 3);
    auto corner = [&](unsigned index) { return UiTestImageCorner(list, index); };
    uint32_t btn = FrameCreate(m_parent, 0, 1, CtlBtnProc, nullptr);
    // The small face is laid over a real button, since it asks that button for its pushed and
    // checked state.
    FrameSubclass(btn, UiArtSmallBtnProc, 0);
    FrameSize size{};
    // Offers far more room than needed, to show that the answer is the fixed art size whatever is
    // offered.
    FrameMsgMeasure measure{500, 500, &size};
    FrameSendInternal(FrameFromId(btn), FRAME_MSG_MEASURE, &measure, nullptr);
    EXPECT_EQ(size.w, 32);
    EXPECT_EQ(size.h, 16);
    FrameSetPosition(btn, {0, 0}, {32, 16});
    Redraw();
    EXPECT_EQ(TexCorner(Models(btn, 0).at(0)), corner(0));
    CtlSendValue71(btn, 1);  // checked
    Redraw();
    EXPECT_EQ(TexCorner(Models(btn, 0).at(0)), corner(1));
    // The button is still checked at this point, so image 2 proves that disabled takes precedence.
    FrameEnable(btn, 0);
    Redraw();
    EXPECT_EQ(TexCorner(Models(btn, 0).at(0)), corner(2));
    HandleClose(list);
}

TEST_F(UiArt, TheQuadCarriesOneCoordinatePairPerLayer) {
    EXPECT_EQ(UiArtQuadVertexFormat(1), 0x101u);
    EXPECT_EQ(UiArtQuadVertexFormat(3), 0x701u);
    // The expected text is the asserted condition itself, so rewording that condition breaks this
    // line.
    EXPECT_ASSERT(UiArtQuadVertexFormat(0), "layers >= 1 && layers <= UI_ART_QUAD_LAYERS_MAX");

    // Each layer has its own spans and origins, so mixing up layers shows in the result. The third
    // runs u from -1 to -1 + 2 = 1 and v from 3 to 3 + 4 = 7.
    const UiArtTexPoint spans[3] = {{1, 1}, {0.5f, 0.25f}, {2, 4}};
    const UiArtTexPoint origins[3] = {{0, 0}, {0.25f, 0.5f}, {-1, 3}};
    // Nine floats a vertex: three for the position and two for each of three layers.
    float v[4 * 9];
    ASSERT_EQ(UiArtBuildQuadVertices(64, 32, 3, spans, origins, v), 36u);
    const float expected[36] = {
        0,  32, 0, 0, 0, 0.25f, 0.5f,  -1, 3,   // top-left: the origins
        64, 32, 0, 1, 0, 0.75f, 0.5f,  1,  3,   // top-right: + du
        0,  0,  0, 0, 1, 0.25f, 0.75f, -1, 7,   // bottom-left: + dv
        64, 0,  0, 1, 1, 0.75f, 0.75f, 1,  7};  // bottom-right: both
    // Exact comparison works because all these fractions are exact in binary floating point.
    EXPECT_EQ(std::vector<float>(v, v + 36), std::vector<float>(expected, expected + 36));

    // The geoset the core holds today: the first layer's pairs, two triangles.
    HGrGeoset geoset = UiArtCreateQuadGeoset(64, 32, 3, spans, origins);
    HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    // Five floats a vertex, not nine: the position and the first layer's pair, although the geoset
    // was given three layers.
    EXPECT_EQ(GrTestModelVertices(model),
              (std::vector<float>{0, 32, 0, 0, 0, 64, 32, 0, 1, 0, 0, 0, 0, 0, 1, 64, 0, 0, 1, 1}));
    EXPECT_EQ(GrTestModelIndices(model), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
    HandleClose(model);
    HandleClose(material);
    HandleClose(geoset);
}

// The data set serves every picture these widgets cut, as TGA files the
// image library reads at the sizes the widgets expect.
TEST_F(UiArt, TheDataSetServesTheArtAtItsSizes) {
    const std::string dataSet = TestDataSet();
    ASSERT_FALSE(dataSet.empty());
    const std::string listing = TestReadFile(dataSet + "/server/files.txt");
    struct Art {
        uint32_t fileId;
        unsigned width, height;
    };
    // Mostly the sizes the helpers pass with their cuts. The banner's 512 is not passed anywhere,
    // but its cap fraction counts on it: 0.75 x 512 = 384.
    const Art arts[] = {{UI_ART_TITLE_BTN_FILE_ID, 128, 32}, {UI_ART_SMALL_BTN_FILE_ID, 64, 32},
                        {UI_ART_SELECTED_FILE_ID, 16, 16},   {UI_ART_HIGHLIGHT_FILE_ID, 16, 16},
                        {UI_ART_HIGHLIGHT_SELECTED_FILE_ID, 16, 16},
                        {UI_ART_BACKGROUND_FILE_ID, 256, 64}, {UI_ART_PANEL_FILE_ID, 128, 128},
                        {UI_ART_BULLET_FILE_ID, 16, 16},     {UI_ART_BANNER_FILE_ID, 512, 128}};
    for (const Art& a : arts) {
        const std::string name = "art" + std::to_string(a.fileId) + ".tga";
        char id[16];
        // Lower-case hexadecimal with its 0x prefix, as the listing writes ids: 122679 becomes
        // 0x1df37.
        std::snprintf(id, sizeof id, "%#x", a.fileId);
        // The listing must hold the id twice and then the file name, separated by single spaces.
        EXPECT_NE(listing.find(std::string(id) + " " + id + " " + name), std::string::npos) << name;
        const std::string data = TestReadFile(dataSet + "/server/" + name);
        unsigned format = 0;
        Coord2u dims{};
        unsigned levels = 0;
        // Stops the test if the picture is not recognised, since the sizes checked next would then
        // mean nothing.
        ASSERT_TRUE(ImgTgaIdentify(data.data(), data.size(), &format, &dims, &levels)) << name;
        EXPECT_EQ(dims.x, a.width) << name;
        EXPECT_EQ(dims.y, a.height) << name;
    }
}
