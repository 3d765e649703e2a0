// The item slot's pictures: the stack count's digits, the key character's
// cell and the sheets' cell rectangles.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdltest.h"
#include "engine/text/text.h"
#include "qv/const/constitem.h"
#include "qv/item/itemclitest.h"
#include "qv/ui/game/controls/gmctlitemimage.h"
#include "qv/ui/game/gmtipitem.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

std::string ItemImageDigitsText(uint32_t count) {
    unsigned digits[GM_CTL_ITEM_DIGITS] = {};
    const unsigned n = GmCtlItemImageStackDigits(count, digits);
    std::string text;
    for (unsigned i = 0; i < n; ++i)
        text += (i ? " " : "") + std::to_string(digits[i]);
    return text;
}

}  // namespace

TEST(GmCtlItemImage, StackCountsShowUpToFourDigits) {
    const struct {
        uint32_t count;
        const char* shown;
    } cases[] = {
        {0, ""},           {1, ""},           {2, "2"},          {9, "9"},
        {10, "1 0"},       {11, "1 1"},       {100, "1 0 0"},    {250, "2 5 0"},
        {999, "9 9 9"},    {1000, "1 0 0 0"}, {1001, "1 0 0 1"}, {9999, "9 9 9 9"},
        {12345, "9 9 9 9"}, {65535, "9 9 9 9"}, {0xFFFFFFFF, "9 9 9 9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemImageDigitsText(c.count), c.shown) << c.count;
}

TEST(GmCtlItemImage, KeyCharactersPickTheirCells) {
    const struct {
        uint32_t character;
        int cell;
    } cases[] = {
        {'1', 0}, {'9', 8}, {'0', 9}, {'_', 9}, {32, 10}, {43, 21}, {96, 0}, {'a', 1}, {104, 8},
        {'A', -1}, {105, -1}, {44, -1}, {31, -1}, {0, -1}, {0x10031, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GmCtlItemImageKeyCell(c.character), c.cell) << c.character;
}

TEST(GmCtlItemImage, CellsFollowTheSheetWithTheFramesHalfTexelInset) {
    const struct {
        unsigned sheetW, sheetH, cellW, cellH, n;
        bool inset;
        GmCtlItemImageTexRect want;
    } cases[] = {
        // The slot frame: 2 x 2 cells of 52 x 64 on 128 x 128, less half a
        // texel each side.
        {128, 128, 52, 64, 0, true, {0.5f / 128, 0.5f / 128, 51.5f / 128, 63.5f / 128}},
        {128, 128, 52, 64, 3, true, {52.5f / 128, 64.5f / 128, 103.5f / 128, 127.5f / 128}},
        // Key characters: 5 columns of 24 x 24; cell 21 is row 4, column 1.
        {128, 128, 24, 24, 21, false, {24.0f / 128, 96.0f / 128, 48.0f / 128, 120.0f / 128}},
        // Digits: 6 columns of 20 x 20 on 128 x 64; 9 is row 1, column 3.
        {128, 64, 20, 20, 9, false, {60.0f / 128, 20.0f / 64, 80.0f / 128, 40.0f / 64}},
        // Mark A, cell 11: row 1, column 5.
        {128, 64, 20, 20, 11, false, {100.0f / 128, 20.0f / 64, 120.0f / 128, 40.0f / 64}},
    };
    for (const auto& c : cases) {
        const GmCtlItemImageTexRect r = GmCtlItemImageSheetCell(c.sheetW, c.sheetH, c.cellW, c.cellH, c.n, c.inset);
        EXPECT_FLOAT_EQ(r.u0, c.want.u0) << c.n;
        EXPECT_FLOAT_EQ(r.v0, c.want.v0) << c.n;
        EXPECT_FLOAT_EQ(r.u1, c.want.u1) << c.n;
        EXPECT_FLOAT_EQ(r.v1, c.want.v1) << c.n;
    }
    EXPECT_ASSERT(GmCtlItemImageSheetCell(128, 128, 0, 24, 0, false), "cell");
}

TEST(GmCtlItemImage, TheFrameTakesTheRarityColourOnlyWhenAskedAndPlain) {
    const struct {
        unsigned cell;
        bool pref;
        uint32_t flags, color;
    } cases[] = {
        {0, true, 0, 0xFFFFFFFF},
        {0, true, 0x10, 0xFF00FF00},
        {0, true, 0x10 | 0x10000000, 0xFFED1C24},
        {0, true, 0x10 | 0x400000 | 0x20000, 0xFF00FF00},  // 0x10 first
        {0, true, 0x400000 | 0x20000, 0xFFAF78FF},
        {0, true, 0x20000, 0xFFFFD232},
        {0, true, 0x10000000, 0xFFFFFFFF},  // the red bit alone asks nothing
        {0, false, 0x10, 0xFFFFFFFF},       // the preference off
        {2, true, 0x10, 0xFFFFFFFF},        // the frame's other cells stay white
        {3, true, 0x20000, 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GmCtlItemImageFrameColor(c.cell, c.pref, c.flags), c.color)
            << c.cell << " " << c.pref << " " << std::hex << c.flags;
}

// ------------------------------------------------------------------ control

namespace {

// A slot of 52 x 64 cells on a 128 x 128 sheet, inset by half a texel.
GmCtlItemImageTexRect ItemSlotCell(unsigned n) {
    return GmCtlItemImageSheetCell(128, 128, 52, 64, n, true);
}

class GmCtlItemImageCtl : public UiFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
    }
    void TearDown() override {
        ItemCliResetRecords();
        UiFixture::TearDown();
        m_prefs.reset();
        m_archive.Close();
    }
    // An inventory item with a quantity, its icon file named fileId.
    static void PutItem(uint32_t itemId, uint32_t quantity, uint32_t flags = 0, uint32_t fileId = 0x4000900) {
        ItemCliTestItem item{};
        item.data.fileId = fileId;
        item.data.flags = flags;
        item.name = u"Bolt";
        ItemCliTestPutItem(itemId, item);
        ItemCliItemDetails(itemId, 0, quantity, TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Bolt"}}), nullptr, 0);
    }
    static void PutIconFile(uint32_t fileId) { MdlTestPutArchive(fileId, "icon", 0); }
    uint32_t MakeSlot(uint32_t styles, uint32_t itemId, uint32_t kind = GM_CTL_ITEM_TYPE_ITEM) {
        GmCtlItemImageCreate create{styles | GM_CTL_ITEM_STYLE_REPLACEMENT, 0, itemId, kind};
        const uint32_t id = FrameCreate(m_parent, 0, 3, GmCtlItemImageProc, &create);
        FrameSetPosition(id, {0, 0}, {58, 72});
        Redraw();
        return id;
    }
    static std::pair<float, float> Corner(const GmCtlItemImageTexRect& r) { return {r.u0, r.v0}; }
    static std::vector<std::pair<float, float>> Corners(uint32_t id, unsigned layer) {
        std::vector<std::pair<float, float>> corners;
        // The quad's own corner moved by its texture transform, if any.
        for (HGrModel model : UiTestLayerModels(id, layer)) {
            auto corner = UiTestTexCorner(model);
            const std::vector<GrMatrix> transforms = GrTestModelTextureTransforms(model);
            if (!transforms.empty())
                corner = {corner.first + transforms[0].m[0][3], corner.second + transforms[0].m[1][3]};
            corners.push_back(corner);
        }
        return corners;
    }
    static uint32_t Get(uint32_t id, uint32_t msgId) {
        uint32_t value = 0x5A5A;
        FrameSendMsg(id, msgId, nullptr, &value);
        return value;
    }
    TestArchive m_archive;
    std::unique_ptr<UiTestPrefs> m_prefs;
};

// The digits shown for a count, as their cells of the 6 x 3 sheet of
// 20 x 20 cells, from the item's quantity or from an override.
TEST_F(GmCtlItemImageCtl, TheStackCountShowsTheQuantityOrTheOverride) {
    const struct {
        uint32_t quantity, override_;
        std::vector<unsigned> digits;
    } cases[] = {
        {1, GM_CTL_ITEM_STACK_COUNT_ITEM, {}},
        {9, GM_CTL_ITEM_STACK_COUNT_ITEM, {9}},
        {10, GM_CTL_ITEM_STACK_COUNT_ITEM, {1, 0}},
        {250, GM_CTL_ITEM_STACK_COUNT_ITEM, {2, 5, 0}},
        {1000, GM_CTL_ITEM_STACK_COUNT_ITEM, {1, 0, 0, 0}},
        {12345, GM_CTL_ITEM_STACK_COUNT_ITEM, {9, 9, 9, 9}},  // the server's quantity, past four digits
        {3, 250, {2, 5, 0}},
        {3, 0, {}},
    };
    for (const auto& c : cases) {
        PutItem(7, c.quantity);
        const uint32_t slot = MakeSlot(GM_CTL_ITEM_STYLE_COUNT, 7);
        FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_COUNT, reinterpret_cast<void*>(uintptr_t(c.override_)), nullptr);
        Redraw();
        std::vector<std::pair<float, float>> expected;
        for (unsigned d : c.digits)
            expected.push_back(Corner(GmCtlItemImageSheetCell(128, 64, 20, 20, d, false)));
        EXPECT_EQ(Corners(slot, GM_CTL_ITEM_LAYER_DIGITS), expected) << c.quantity << " / " << c.override_;
        EXPECT_EQ(Get(slot, GM_CTL_ITEM_MSG_GET_COUNT),
                  c.override_ == GM_CTL_ITEM_STACK_COUNT_ITEM ? c.quantity : c.override_);
        // The digits stand left to right in their slots, 12/64 of the icon apart.
        const std::vector<HGrModel> models = UiTestLayerModels(slot, GM_CTL_ITEM_LAYER_DIGITS);
        const float step = 72 * 1.1111112f * 12 / 64;
        for (size_t k = 1; k < models.size(); ++k)
            EXPECT_NEAR(UiTestModelBounds(models[k]).x0 - UiTestModelBounds(models[k - 1]).x0, step, 1e-3f);
        FrameDestroy(slot);
    }
    // Without style 0x20 no count is drawn.
    PutItem(7, 250);
    const uint32_t plain = MakeSlot(0, 7);
    EXPECT_TRUE(UiTestLayerModels(plain, GM_CTL_ITEM_LAYER_DIGITS).empty());
}

TEST_F(GmCtlItemImageCtl, KeyCharactersPickTheirCellOrNone) {
    const struct {
        uint32_t character;
        int cell;
    } cases[] = {
        {'1', 0}, {'9', 8}, {'0', 9}, {'_', 9}, {32, 10}, {43, 21}, {96, 0}, {'a', 1}, {104, 8},
        {'A', -1}, {105, -1}, {44, -1}, {0, -1},
    };
    PutItem(4, 1);
    const uint32_t slot = MakeSlot(0, 4);
    for (const auto& c : cases) {
        FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_KEY, reinterpret_cast<void*>(uintptr_t(c.character)), nullptr);
        Redraw();
        std::vector<std::pair<float, float>> expected;
        if (c.cell >= 0)
            expected.push_back(Corner(GmCtlItemImageSheetCell(128, 128, 24, 24, unsigned(c.cell), false)));
        EXPECT_EQ(Corners(slot, GM_CTL_ITEM_LAYER_MARKS), expected) << "character " << c.character;
    }
}

// Which frame, overlay and icon a style shows, and which layers stay empty.
TEST_F(GmCtlItemImageCtl, StylesPickTheFrameOverlayAndIcon) {
    PutItem(4, 1);
    const struct {
        uint32_t styles;
        int frame;  // -1 none
        unsigned overlay, iconAlpha;
    } cases[] = {
        {0, 0, 0, 255},
        {GM_CTL_ITEM_STYLE_NO_FRAME, -1, 0, 255},
        {0x1, -1, 0, 255},
        {GM_CTL_ITEM_STYLE_STATE3, 3, 3, 255},
        {GM_CTL_ITEM_STYLE_FRAME2 | GM_CTL_ITEM_STYLE_STATE3, 2, 3, 255},
        {GM_CTL_ITEM_STYLE_DIMMED, 0, 2, 192},
        {GM_CTL_ITEM_STYLE_OVERLAY1, 0, 1, 255},
        {GM_CTL_ITEM_STYLE_NO_FRAME | GM_CTL_ITEM_STYLE_DIMMED, -1, 2, 192},
    };
    for (const auto& c : cases) {
        const uint32_t slot = MakeSlot(c.styles, 4);
        std::vector<std::pair<float, float>> frame;
        if (c.frame >= 0)
            frame.push_back(Corner(ItemSlotCell(unsigned(c.frame))));
        EXPECT_EQ(Corners(slot, GM_CTL_ITEM_LAYER_FRAME), frame) << std::hex << c.styles;
        EXPECT_EQ(Corners(slot, GM_CTL_ITEM_LAYER_OVERLAY),
                  (std::vector<std::pair<float, float>>{Corner(ItemSlotCell(c.overlay))}))
            << std::hex << c.styles;
        const std::vector<HGrModel> icon = UiTestLayerModels(slot, GM_CTL_ITEM_LAYER_ICON);
        ASSERT_EQ(icon.size(), 1u) << std::hex << c.styles;
        EXPECT_EQ(GrTestModelAlpha(icon[0]), c.iconAlpha) << std::hex << c.styles;
        FrameDestroy(slot);
    }
    // Without an item: frame and overlay only.
    const uint32_t empty = MakeSlot(GM_CTL_ITEM_STYLE_COUNT | GM_CTL_ITEM_STYLE_MARK_A, 0);
    EXPECT_EQ(UiTestLayerModels(empty, GM_CTL_ITEM_LAYER_FRAME).size(), 1u);
    EXPECT_EQ(UiTestLayerModels(empty, GM_CTL_ITEM_LAYER_OVERLAY).size(), 1u);
    for (unsigned layer : {GM_CTL_ITEM_LAYER_ICON, GM_CTL_ITEM_LAYER_MARKS, GM_CTL_ITEM_LAYER_DIGITS})
        EXPECT_TRUE(UiTestLayerModels(empty, layer).empty()) << layer;
    EXPECT_EQ(FrameGetChild(empty, 0), 0u) << "no loading picture without an item";
}

// The frame takes the rarity colour of the item's flags only with the
// preference on and on its plain cell; mark B wins over mark A.
TEST_F(GmCtlItemImageCtl, TheFrameWearsTheRarityColourWhenThePlayerWantsIt) {
    const struct {
        uint32_t itemFlags, styles;
        bool pref;
        uint32_t color;
    } cases[] = {
        {0x10, 0, true, 0xFF00FF00},
        {0x10 | 0x10000000, 0, true, 0xFFED1C24},
        {0x400000 | 0x20000, 0, true, 0xFFAF78FF},
        {0x20000, 0, true, 0xFFFFD232},
        {0, 0, true, 0xFFFFFFFF},
        {0x20000, 0, false, 0xFFFFFFFF},
        {0x20000, GM_CTL_ITEM_STYLE_STATE3, true, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        PrefSetFlag(GM_CTL_ITEM_PREF_RARITY_COLORS, c.pref);
        PutItem(5, 1, c.itemFlags);
        const uint32_t slot = MakeSlot(c.styles, 5);
        const std::vector<HGrModel> frame = UiTestLayerModels(slot, GM_CTL_ITEM_LAYER_FRAME);
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(GrTestModelColor(frame[0]), c.color) << std::hex << c.itemFlags << " pref " << c.pref;
        FrameDestroy(slot);
    }
    const uint32_t marked = MakeSlot(GM_CTL_ITEM_STYLE_MARK_A | GM_CTL_ITEM_STYLE_MARK_B, 5);
    EXPECT_EQ(Corners(marked, GM_CTL_ITEM_LAYER_MARKS), (std::vector<std::pair<float, float>>{{0.0f, 0.0f}}));
    FrameSendMsg(marked, GM_CTL_ITEM_MSG_SET_STYLES, reinterpret_cast<void*>(uintptr_t(GM_CTL_ITEM_STYLE_MARK_A)),
                 nullptr);
    Redraw();
    EXPECT_EQ(Corners(marked, GM_CTL_ITEM_LAYER_MARKS),
              (std::vector<std::pair<float, float>>{Corner(GmCtlItemImageSheetCell(128, 64, 20, 20, 11, false))}));
}

// Items from windows: the messages set and answer them; an unknown PvP
// index, a PvP item without an icon and an unknown kind show an empty slot.
TEST_F(GmCtlItemImageCtl, MessagesSetTheItemAndUnknownItemsShowAnEmptySlot) {
    PutItem(6, 40);
    const uint32_t slot = MakeSlot(0, 6);
    EXPECT_EQ(Get(slot, GM_CTL_ITEM_MSG_GET_ITEM), 6u);
    EXPECT_EQ(Get(slot, GM_CTL_ITEM_MSG_GET_COUNT), 40u);
    uint32_t pvpWithoutIcon = 0, pvpWithIcon = 0;
    for (uint32_t i = 1; i < ITEM_PVP_ITEM_COUNT && !(pvpWithoutIcon && pvpWithIcon); ++i)
        (ConstItemPvpGet(i)->key ? pvpWithIcon : pvpWithoutIcon) = i;
    const struct {
        GmCtlItemImageItem item;
        uint32_t shown;
    } cases[] = {
        {{0, ITEM_PVP_ITEM_COUNT, GM_CTL_ITEM_TYPE_PVP}, 0},
        {{0, 0xFFFFFFFF, GM_CTL_ITEM_TYPE_UNLOCK}, 0},
        {{0, 6, 7}, 0},
        {{0, pvpWithIcon, GM_CTL_ITEM_TYPE_PVP}, pvpWithIcon},
        {{0, pvpWithoutIcon, GM_CTL_ITEM_TYPE_PVP}, 0},
    };
    for (const auto& c : cases) {
        if (!c.item.itemId && c.item.kind == GM_CTL_ITEM_TYPE_PVP)
            continue;  // the table has no PvP item without an icon
        FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_ITEM, const_cast<GmCtlItemImageItem*>(&c.item), nullptr);
        Redraw();
        EXPECT_EQ(Get(slot, GM_CTL_ITEM_MSG_GET_ITEM), c.shown) << c.item.itemId << " kind " << c.item.kind;
        EXPECT_EQ(UiTestLayerModels(slot, GM_CTL_ITEM_LAYER_ICON).size(), c.shown ? 1u : 0u);
    }
    EXPECT_ASSERT(FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_ITEM, nullptr, nullptr), "data");
    EXPECT_ASSERT(FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_SIZE, nullptr, nullptr), "data");
    EXPECT_ASSERT(FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_COUNT, reinterpret_cast<void*>(uintptr_t(251)), nullptr),
                  "m_stackCountOverride <= ITEM_STACK_SIZE_MAX || m_stackCountOverride == (unsigned)-1");
    // The size it measures as.
    GmCtlItemImageSize size{40, 48};
    FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_SIZE, &size, nullptr);
    const FrameSize measured = FrameCalcSize(slot, {500, 500});
    EXPECT_EQ(measured.w, 40);
    EXPECT_EQ(measured.h, 48);
}

// A missing icon file shows the loading picture, which polls every 0.1 s
// and fades out in 0.75 s once the file arrives; the slot draws again.
// The class's materials are made once and released with the frame system.
TEST_F(GmCtlItemImageCtl, TheLoadingPictureFadesOutWhenTheIconArrives) {
    const unsigned materialsBefore = GrTestObjectCounts().materials;
    PutItem(8, 1, 0, 0x4000901);
    const uint32_t slot = MakeSlot(0, 8);
    PutItem(9, 1, 0, 0x4000902);
    PutIconFile(0x4000902);
    const uint32_t ready = MakeSlot(0, 9);
    EXPECT_EQ(FrameGetChild(ready, 0), 0u) << "the icon is there: no loading picture";
    const uint32_t loading = FrameGetChild(slot, 0);
    ASSERT_NE(loading, 0u);
    EXPECT_EQ(UiTestLayerModels(loading, 0).size(), 1u);
    EXPECT_FALSE(GmCtlItemImageIconExists(8, GM_CTL_ITEM_TYPE_ITEM));
    EXPECT_TRUE(GmCtlItemImageIconExists(9, GM_CTL_ITEM_TYPE_ITEM));
    EXPECT_FALSE(GmCtlItemImageIconExists(99, GM_CTL_ITEM_TYPE_ITEM));
    EXPECT_ASSERT(GmCtlItemImageIconExists(0, 0), "itemId && type < GM_CTL_ITEM_TYPES");
    for (int poll = 0; poll < 3; ++poll) {
        FrameTimerUpdate(0.1f);
        Redraw();
        EXPECT_EQ(FrameGetOpacity(loading), 1.0f);
    }
    EXPECT_TRUE(Take().empty());
    PutIconFile(0x4000901);
    FrameTimerUpdate(0.1f);
    FrameRender(0.5f);
    ASSERT_TRUE(FrameIsValid(loading));
    EXPECT_LT(FrameGetOpacity(loading), 1.0f);
    FrameRender(0.3f);
    FrameRender(0);
    EXPECT_FALSE(FrameIsValid(loading)) << "faded out and gone";
    EXPECT_EQ(FrameGetChild(slot, 0), 0u);
    Redraw();
    EXPECT_EQ(FrameGetChild(slot, 0), 0u) << "the arrived icon draws without it";
    // Seven class materials and the loading picture's page, whichever many
    // slots there were; the slots' own icons go with them.
    FrameDestroy(slot);
    FrameDestroy(ready);
    Redraw();
    EXPECT_EQ(GrTestObjectCounts().materials, materialsBefore + 7 + 1);
}

// The tip follows the item: none without one or with a no-tip style; the
// tip's text is the item's name, and text 1 for what no table knows.
TEST_F(GmCtlItemImageCtl, TheToolTipFollowsTheItemUnlessTheStyleForbidsIt) {
    PutItem(3, 5);
    const struct {
        uint32_t styles, itemId;
        bool tip;
    } cases[] = {
        {0, 3, true}, {GM_CTL_ITEM_STYLE_TIP_RAISED, 3, true}, {0, 0, false}, {0x8, 3, false}, {0x400, 3, false},
    };
    for (const auto& c : cases) {
        const uint32_t slot = MakeSlot(c.styles, c.itemId);
        EXPECT_EQ(FrameHasTooltip(slot), c.tip) << std::hex << c.styles << " item " << c.itemId;
        FrameDestroy(slot);
    }
    // Taking the item away clears the tip.
    const uint32_t slot = MakeSlot(0, 3);
    GmCtlItemImageItem none{0, 0, 0};
    FrameSendMsg(slot, GM_CTL_ITEM_MSG_SET_ITEM, &none, nullptr);
    EXPECT_FALSE(FrameHasTooltip(slot));

    EXPECT_NE(CodedTextId(GmTipItemCompose(0, 3, 255)), 1u);
    // A tip frame of each kind builds its text child, a known item or not.
    const uint32_t records[][3] = {{3, 255, 0}, {99, 255, 0}, {3, 20, 255}};
    for (FrameProc proc : {GmTipItemProc, GmTipItemPvpProc, GmTipItemUnlockProc, GmTipItemStackProc})
        for (const auto& record : records) {
            const uint32_t tip = FrameCreate(m_parent, 0, 9, proc, const_cast<uint32_t*>(record));
            EXPECT_NE(FrameGetChild(tip, 0), 0u) << record[0];
            FrameDestroy(tip);
        }
    for (const auto& [kind, id] : {std::pair{0u, 99u}, std::pair{1u, ITEM_PVP_ITEM_COUNT},
                                   std::pair{2u, 0xFFFFFFFFu}, std::pair{7u, 3u}})
        EXPECT_EQ(CodedTextId(GmTipItemCompose(kind, id, 255)), 1u) << kind << " " << id;
}

}  // namespace
