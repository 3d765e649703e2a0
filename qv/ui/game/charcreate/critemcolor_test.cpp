// The colour page over a creation record of the test's own: which panel is
// lit and which forms apply for each profession, what a picked swatch sends
// and what it does to the helm, and how the server's items come back to the
// panels. The test registers forms of its own that tell the form names
// apart by where they put one child.
#include "qv/ui/game/charcreate/critemcolor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/const/constcolor.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclictx.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/game/controls/gmctlitemimage.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

enum : uint32_t {
    COLOR_INVENTORY = 1,
    COLOR_EQUIP_BAG = 10,
    COLOR_HEAD = 60,   // creation slot 0, equip slot 4
    COLOR_TORSO = 61,  // 1, 2
    COLOR_LEGS = 62,   // 2, 3
};

// Where the test's forms put the marker child: the page's head panel, a
// panel's icon.
constexpr float GROUP_X = 0, GROUP_NO_HELM_X = 7;
constexpr float PICK_X = 1, PICK_HEAD_X = 2, PICK_NO_HELM_X = 3;

class UiCrItemColor : public UiFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        m_log = LogQueueOpen(0);
        ItemCliResetRecords();
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        RandomSeed(0x2468ACE, 0x1357BDF);
        CrTestRecordRequests(true);
        Form(u"CharCreate-ItemColorGroup", 0, GROUP_X, {380, 420});
        Form(u"CharCreate-ItemColorGroupNoHelmColor", 0, GROUP_NO_HELM_X, {380, 420});
        Form(u"CharCreate-ItemColorPick", CR_COLOR_CHILD_ICON, PICK_X, {380, 64});
        Form(u"CharCreate-ItemColorPickHead", CR_COLOR_CHILD_ICON, PICK_HEAD_X, {380, 64});
        Form(u"CharCreate-ItemColorNoHelmColor", CR_COLOR_CHILD_ICON, PICK_NO_HELM_X, {380, 64});
        m_context = std::make_unique<CrContext>(0);
        CrContextSetState(m_context.get(), CREATE_STATE_BODY);
        ItemCliTestReceive(327, {COLOR_INVENTORY, 0});
        ItemCliTestReceive(322, {COLOR_INVENTORY, 2, 21, COLOR_EQUIP_BAG, 9, 0});
        m_dyeCount = CrColorDyes(m_dyes);
    }
    void TearDown() override {
        Close();
        m_context.reset();
        CrTestRecordRequests(false);
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        ItemCliResetRecords();
        LogQueueClose(m_log);
        m_prefs.reset();
        UiFixture::TearDown();
        m_archive.Close();
    }
    void Form(const char16_t* name, uint32_t child, float x, FrameSize size) {
        const FrameFormControl control{child, uint32_t(x), 0, 40, 40, FRAME_FORM_L | FRAME_FORM_T, 0, 0};
        FrameRegisterForm(0xFFFFFFFF, name, size, 1, &control);
    }
    // An item of a profession on an equip slot of the player.
    void Equip(uint32_t itemId, uint32_t equipSlot, uint32_t profession = ITEM_PROFESSION_NONE) {
        ItemCliTestItem item{};
        item.data.fileId = 0x4000B00 + itemId;
        item.name = u"Piece";
        ItemCliTestPutItem(itemId, item);
        ItemCliFindItem(itemId)->m_profession = uint8_t(profession);
        ItemCliTestReceive(321, {COLOR_INVENTORY, itemId, COLOR_EQUIP_BAG, equipSlot});
    }
    void Open() {
        m_page = FrameCreate(m_parent, 0, CHAR_CREATE_CHILD_ITEM_COLOR, CrItemColorProc, m_context.get(), u"ItemColor");
        ASSERT_TRUE(m_page);
        FrameSetPosition(m_page, {0, 0}, {380, 420});
        Render(0.3f);
    }
    void Close() {
        if (m_page && FrameIsValid(m_page))
            FrameDestroy(m_page);
        m_page = 0;
    }
    static void Render(float seconds) {
        FrameLayoutPass();
        FrameRender(seconds);
        FrameLayoutPass();
    }
    uint32_t Panel(uint32_t slot) const { return FrameGetChild(m_page, slot); }
    uint32_t Picker(uint32_t slot) const { return FrameGetChild(Panel(slot), CR_COLOR_CHILD_COLORS); }
    uint32_t ShowHead() const { return FrameGetChild(Panel(0), CR_COLOR_CHILD_SHOW_HEAD); }
    static float X(uint32_t frame) {
        FramePoint at{-1, -1};
        FrameGetMetrics(frame, &at, nullptr, nullptr, nullptr);
        return at.x;
    }
    float PanelForm(uint32_t slot) const { return X(FrameGetChild(Panel(slot), CR_COLOR_CHILD_ICON)); }
    int32_t Selected(uint32_t slot) const {
        int32_t selected = -2;
        FrameSendMsg(Picker(slot), GM_CTL_COLOR_PICK_MSG_GET_SELECTED, nullptr, &selected);
        return selected;
    }
    int32_t DyeIndex(uint32_t color) const {
        for (uint32_t i = 0; i < m_dyeCount; ++i)
            if (m_dyes[i] == color)
                return int32_t(i);
        return -1;
    }
    uint32_t Shown(uint32_t slot) const {
        uint32_t item = 0xDEAD;
        FrameSendMsg(FrameGetChild(Panel(slot), CR_COLOR_CHILD_ICON), GM_CTL_ITEM_MSG_GET_ITEM, nullptr, &item);
        return item;
    }
    bool Checked() const {
        uintptr_t checked = 0;
        FrameSendMsg(ShowHead(), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        return checked != 0;
    }
    void Click(uint32_t frame) const { FrameSendMsg(frame, CTLBTN_MSG_CLICK, nullptr, nullptr); }
    void Pick(uint32_t slot, uint32_t index) const { Click(FrameGetChild(Picker(slot), index)); }
    std::vector<float> Opacities() const {
        std::vector<float> out;
        for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot)
            out.push_back(std::round(FrameGetOpacity(Panel(slot)) * 100) / 100);  // the fade's float steps
        return out;
    }
    static std::vector<float> Lit(uint32_t slot) {
        std::vector<float> out(CR_COLOR_PANELS, 0.1f);
        out[slot] = 1;
        return out;
    }

    TestArchive m_archive;  // the icons' files are looked for there
    TimeContext m_clock{TIME_EPOCH_FILETIME, 100000};
    std::unique_ptr<UiTestPrefs> m_prefs;
    std::unique_ptr<CrContext> m_context;
    LogQueueNode* m_log = nullptr;
    uint32_t m_page = 0;
    uint32_t m_dyes[CR_COLOR_DYES_MAX] = {};
    uint32_t m_dyeCount = 0;
};

}  // namespace

TEST(UiCrItemColorDyes, TheListIsTheDyeTableUpToItsFirstZero) {
    uint32_t dyes[CR_COLOR_DYES_MAX] = {};
    const uint32_t count = CrColorDyes(dyes);
    EXPECT_EQ(std::vector<uint32_t>(dyes, dyes + count), (std::vector<uint32_t>{9, 2, 3, 4, 5, 6, 7, 8}));
}

// The profession decides the lit panel and the page's form; the head
// piece's own profession decides whether the head panel offers colours.
TEST_F(UiCrItemColor, TheProfessionLightsAPanelAndAHelmOfSixOrNineTakesNoColour) {
    const struct {
        uint32_t profession, headProfession, lit;
        float group, head;
    } cases[] = {
        {1, ITEM_PROFESSION_NONE, 0, GROUP_X, PICK_HEAD_X},
        {6, 6, 1, GROUP_NO_HELM_X, PICK_NO_HELM_X},
        {9, 9, 0, GROUP_NO_HELM_X, PICK_NO_HELM_X},
        {9, 3, 0, GROUP_NO_HELM_X, PICK_HEAD_X},  // another profession's helm keeps its colours
        {3, 9, 0, GROUP_X, PICK_NO_HELM_X},
    };
    for (const auto& c : cases) {
        ItemCliResetRecords();
        ItemCliTestReceive(327, {COLOR_INVENTORY, 0});
        ItemCliTestReceive(322, {COLOR_INVENTORY, 2, 21, COLOR_EQUIP_BAG, 9, 0});
        Equip(COLOR_HEAD, 4, c.headProfession);
        Equip(COLOR_TORSO, 2, c.profession);
        CrContextOnProfession(m_context.get(), c.profession);
        Open();
        EXPECT_EQ(Opacities(), Lit(c.lit)) << c.profession;
        EXPECT_EQ(X(Panel(0)), c.group) << c.profession;
        EXPECT_EQ(PanelForm(0), c.head) << c.profession;
        EXPECT_EQ(FrameIsShown(Picker(0)), c.head != PICK_NO_HELM_X) << c.profession;
        EXPECT_EQ(PanelForm(1), PICK_X) << c.profession;
        EXPECT_EQ(Shown(0), uint32_t(COLOR_HEAD));
        EXPECT_EQ(Shown(2), 0u) << "nothing on the legs";
        for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot)
            EXPECT_EQ(Selected(slot), DyeIndex(CrContextGetSlotColor(m_context.get(), slot))) << slot;
        Close();
    }
}

// A profession chosen while the page is open dresses the panels anew.
TEST_F(UiCrItemColor, ANewProfessionRedressesTheOpenPage) {
    Equip(COLOR_HEAD, 4);
    CrContextOnProfession(m_context.get(), 1);
    Open();
    EXPECT_EQ(PanelForm(0), PICK_HEAD_X);
    ItemCliTestReceive(322, {COLOR_INVENTORY, 2, 21, COLOR_EQUIP_BAG, 9, 0});  // the bag emptied
    Equip(COLOR_HEAD + 10, 4, 6);
    CrContextOnProfession(m_context.get(), 6);
    Render(0.3f);
    EXPECT_EQ(Opacities(), Lit(1));
    EXPECT_EQ(X(Panel(0)), GROUP_NO_HELM_X);
    EXPECT_EQ(PanelForm(0), PICK_NO_HELM_X);
    EXPECT_FALSE(FrameIsShown(Picker(0)));
    EXPECT_EQ(Shown(0), uint32_t(COLOR_HEAD + 10));
    // Back to a profession with helm colours: its helm brings the picker
    // back.
    CrContextOnProfession(m_context.get(), 2);
    ItemCliTestReceive(322, {COLOR_INVENTORY, 2, 21, COLOR_EQUIP_BAG, 9, 0});
    CrContextOnItemRemoved(m_context.get(), COLOR_HEAD + 10);
    Equip(COLOR_HEAD + 20, 4, 2);
    CrContextOnItemAdded(m_context.get(), COLOR_HEAD + 20);
    Render(0.3f);
    EXPECT_EQ(X(Panel(0)), GROUP_X);
    EXPECT_EQ(PanelForm(0), PICK_HEAD_X);
    EXPECT_TRUE(FrameIsShown(Picker(0)));
    EXPECT_EQ(Shown(0), uint32_t(COLOR_HEAD + 20));
}

// The panel under the mouse (or under one of its children) lights up, the
// others dim; a frame outside the panels dims them all.
TEST_F(UiCrItemColor, TheHoveredPanelLightsUp) {
    Open();
    FrameMsgHover hover{FrameGetChild(Panel(3), CR_COLOR_CHILD_ICON), Panel(0)};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    Render(0.3f);
    EXPECT_EQ(Opacities(), Lit(3));
    hover = {m_parent, Panel(3)};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    Render(0.3f);
    EXPECT_EQ(Opacities(), std::vector<float>(CR_COLOR_PANELS, 0.1f));
}

// A swatch goes to the record as the dye at its index; the slot's own
// colour sends nothing; a head colour turns the helm on, and the box
// turns it off and on again.
TEST_F(UiCrItemColor, APickedSwatchDyesThePieceAndAHeadColourShowsTheHelm) {
    Equip(COLOR_HEAD, 4);
    Equip(COLOR_TORSO, 2);
    CrContextSetNameValid(m_context.get(), true);
    Open();
    CrTestTakeRequests();
    const int32_t own = DyeIndex(CrContextGetSlotColor(m_context.get(), 1));
    ASSERT_GE(own, 0);
    Pick(1, uint32_t(own));
    EXPECT_TRUE(CrTestTakeRequests().empty()) << "the torso's own colour";

    const uint32_t other = (uint32_t(own) + 3) % m_dyeCount;
    m_clock.ms += CR_COLOR_DELAY_MS;
    Pick(1, other);
    EXPECT_EQ(CrContextGetSlotColor(m_context.get(), 1), m_dyes[other]);
    EXPECT_EQ(CrTestTakeRequests(), (std::vector<CrTestRequest>{{138, 2, m_dyes[other]}}));

    // The helm: unchecked by the player, checked again by a head colour.
    Click(ShowHead());
    EXPECT_FALSE(Checked());
    EXPECT_EQ(CrContextTestFlags(m_context.get(), CR_FLAG_SHOW_HELM), 0u);
    const uint32_t head = (uint32_t(DyeIndex(CrContextGetSlotColor(m_context.get(), 0))) + 1) % m_dyeCount;
    Pick(0, head);
    EXPECT_TRUE(Checked());
    EXPECT_EQ(CrContextTestFlags(m_context.get(), CR_FLAG_SHOW_HELM), uint32_t(CR_FLAG_SHOW_HELM));
    EXPECT_EQ(CrContextGetSlotColor(m_context.get(), 0), m_dyes[head]);
    EXPECT_TRUE(CrContextIsSlotBusy(m_context.get(), 0)) << "it waits for the torso's answer";
}

// The server's dyed piece comes back through the record: the panel shows
// it and selects the record's colour. An item the item client does not
// hold is logged and shown as none, and a dropped connection clears the
// icons.
TEST_F(UiCrItemColor, TheServersItemsComeBackToThePanels) {
    Equip(COLOR_LEGS, 3);
    Open();
    EXPECT_EQ(Shown(2), uint32_t(COLOR_LEGS));
    const int32_t before = Selected(2);
    ASSERT_GE(before, 0);
    // A colour the record takes on its own (the panel hears of it only
    // with the piece): the swatch stays until the server answers.
    const uint32_t index = (uint32_t(before) + 2) % m_dyeCount;
    m_clock.ms += CR_COLOR_DELAY_MS;
    CrContextSetSlotColor(m_context.get(), 2, m_dyes[index]);
    ASSERT_EQ(CrTestTakeRequests(), (std::vector<CrTestRequest>{{138, 3, m_dyes[index]}}));
    EXPECT_EQ(Selected(2), before);
    // The answer: the piece leaves and comes again, dyed.
    ItemCliTestReceive(322, {COLOR_INVENTORY, 2, 21, COLOR_EQUIP_BAG, 9, 0});
    CrContextOnItemRemoved(m_context.get(), COLOR_LEGS);
    Equip(COLOR_LEGS + 10, 3);
    CrContextOnItemAdded(m_context.get(), COLOR_LEGS + 10);
    EXPECT_EQ(Shown(2), uint32_t(COLOR_LEGS + 10));
    EXPECT_EQ(Selected(2), int32_t(index));
    EXPECT_TRUE(CrTestTakeRequests().empty()) << "selecting the record's colour sends nothing";

    FrameSendMsg(Panel(2), CR_COLOR_MSG_SET_ITEM, reinterpret_cast<void*>(uintptr_t(999)), nullptr);
    EXPECT_EQ(Shown(2), 0u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"unknown item 999"));

    FrameSendMsg(Panel(2), CR_COLOR_MSG_SET_ITEM, reinterpret_cast<void*>(uintptr_t(COLOR_LEGS + 10)), nullptr);
    uint32_t reason = 0;
    FrameBroadcastMsg(UI_MSG_MISSION_DISCONNECT, &reason, nullptr);
    EXPECT_EQ(Shown(2), 0u);
}
