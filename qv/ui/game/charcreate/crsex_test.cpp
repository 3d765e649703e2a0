// The sex page: picking a card sets the record (and an activation moves
// the wizard on); drawn for real (the graphics core on the Direct3D 9 back
// end and the software device), each card's target shows its sex's
// picture behind a figure that has no camera point yet, a device that
// cannot draw into textures leaves the cards their pictures and draws
// nothing, and a device reset hands the cards new targets before they are
// drawn into.
#include "qv/ui/game/charcreate/crsex.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/text/text.h"
#include "engine/model/model.h"
#include "qv/composite/composite.h"
#include "qv/ui/char/uicharpreviewtest.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/game/charcreate/crpages.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

class UiCrSex : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        CrTestRecordRequests(true);
        m_context = std::make_unique<CrContext>(0);
    }
    void TearDown() override {
        if (m_page)
            FrameDestroy(m_page);
        m_context.reset();
        CrTestRecordRequests(false);
        m_prefs.reset();
        UiFixture::TearDown();
    }
    std::unique_ptr<UiTestPrefs> m_prefs;
    uint32_t m_page = 0;
    std::unique_ptr<CrContext> m_context;
};

// The card of the record's sex starts chosen; a click sets the sex, an
// activation also tells the wizard to go on.
TEST_F(UiCrSex, ACardSetsTheSexAndAnActivationMovesOn) {
    CrContextSetSex(m_context.get(), 1);
    m_page = MakeChild(CrSexProc, 0, {500, 400}, m_context.get(), 8);
    const uint32_t cards = FrameGetChild(m_page, CR_SEX_CHILD_CARDS);
    ASSERT_TRUE(cards);
    EXPECT_EQ(UiCardSelectTestGet(cards).cards.size(), 2u);
    EXPECT_EQ(UiCardSelectTestGet(cards).selected, 1);
    Take();
    const struct {
        UiCardSelectNote note;
        uint32_t sex;
        std::vector<uint32_t> notes;
    } cases[] = {{{0, 0}, 0, {}}, {{1, 1}, 1, {CR_PAGE_NOTIFY_NEXT}}, {{1, 0}, 0, {CR_PAGE_NOTIFY_NEXT}}};
    for (const auto& c : cases) {
        FrameNotifyInternal(FrameFromId(cards), UI_CARDSEL_NOTIFY_SELECTED, const_cast<UiCardSelectNote*>(&c.note),
                            nullptr);
        EXPECT_EQ(CrContextGetSex(m_context.get()), c.sex);
        EXPECT_EQ(TakeIds(), c.notes) << c.note.flag << c.note.index;
    }
    EXPECT_FALSE(CrSexGetTarget(0)) << "no device, no targets";
    // A new profession refreshes the figures, and each enables its card.
    for (uintptr_t i : {0u, 1u})
        FrameSendMsg(cards, UI_CARDSEL_MSG_DISABLE, reinterpret_cast<void*>(i), nullptr);
    FrameSendMsg(m_page, CR_MSG_PROFESSION, nullptr, nullptr);
    for (const UiCardSelectTestCard& card : UiCardSelectTestGet(cards).cards)
        EXPECT_TRUE(card.flags & UI_CARD_SELECTABLE);
}

// The figures wear the chosen campaign's starter items, the first before
// one is chosen; a player-against-player character those of its campaign
// index, kept when the campaign is cleared.
TEST_F(UiCrSex, TheFiguresDressForTheCampaign) {
    EXPECT_EQ(CrSexStarterCampaign(m_context.get()), 1u);
    CrContextSetChapter(m_context.get(), 3);
    EXPECT_EQ(CrSexStarterCampaign(m_context.get()), 3u);
    CrContextSetChapter(m_context.get(), 0);
    EXPECT_EQ(CrSexStarterCampaign(m_context.get()), 1u);
    CrContextSetChapter(m_context.get(), 2);
    CrContextSetPvp(m_context.get(), true);
    CrContextSetChapter(m_context.get(), 0);
    EXPECT_EQ(CrSexStarterCampaign(m_context.get()), 2u);
}

}  // namespace

namespace dx9test {
namespace {

constexpr unsigned SEX_SIDE = 128;
constexpr uint32_t SEX_COLORS[2] = {0xFFD02020, 0xFF2040D0};

bool SexNear(uint32_t pixel, uint32_t color) {
    for (unsigned shift = 0; shift < 24; shift += 8)
        if (std::abs(int(pixel >> shift & 0xFF) - int(color >> shift & 0xFF)) > 24)
            return false;
    return true;
}

std::vector<std::pair<uint32_t, HGrMaterial>> g_sexMaterials;

// Over the card select: the materials the page hands it.
int SexCardsSpyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_CARDSEL_MSG_SET_MATERIAL && msg) {
        const auto* face = static_cast<const UiCardSelectMaterial*>(msg);
        g_sexMaterials.emplace_back(face->index, face->material);
    }
    return FrameDefProc(hdr, msg, out);
}

class UiCrSexDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SEX_SIDE, SEX_SIDE);
        if (HasFatalFailure())
            return;
        ModelTestReset();
        ASSERT_TRUE(m_files.Open());
        // The textures load in the background: figures are shown without
        // waiting for them.
        ModelSetPlainRender(1);
        for (unsigned sex = 0; sex < 2; ++sex)
            MdlTestPutArchive(CR_SEX_PICTURE_FILE_IDS[sex], MdlTestSolidTga(16, 32, SEX_COLORS[sex]), 0);
        m_previous = PropContextGet();
        m_prop = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_prop);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        PropSet(PROP_SLOT_RANDOM, RandomRecordDefault());
        FrameInitialize(m_device);
        FrameSetWindowSize(SEX_SIDE, SEX_SIDE);
        m_prefs = std::make_unique<UiTestPrefs>();
        CrTestRecordRequests(true);
        m_context = std::make_unique<CrContext>(0);
        g_sexMaterials.clear();
    }
    void TearDown() override {
        if (m_page)
            FrameDestroy(m_page);
        EXPECT_FALSE(CrSexGetTarget(0)) << "the targets go with the last page";
        m_context.reset();
        CrTestRecordRequests(false);
        m_prefs.reset();
        FrameTestReset();
        if (m_prop) {
            PropContextSet(m_previous);
            PropContextDestroy(m_prop);
        }
        ModelSetPlainRender(0);
        CompositeSetControlledPlayer(nullptr);
        EXPECT_EQ(CompositeGetCount(), 0u);
        m_files.Close();
        ModelTestReset();  // the model files the figures read
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    void Open() {
        m_page = FrameCreate(0, FRAME_STYLE_FILL_PARENT, 8, CrSexProc, m_context.get(), u"Sex");
        FrameSubclass(FrameGetChild(m_page, CR_SEX_CHILD_CARDS), SexCardsSpyProc, 0);
    }
    void Render() {
        FrameMsgRender render{0.1f};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
        FrameRender(0.1f);
        GrDeviceEndFrame(m_device);
    }
    // The middle pixel of a target.
    uint32_t TargetMiddle(HGrTexture target) {
        GrDeviceSetRenderTarget(m_device, target, 0);
        std::vector<uint32_t> pixels(size_t(CR_SEX_TARGET_WIDTH) * CR_SEX_TARGET_HEIGHT, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {CR_SEX_TARGET_WIDTH, CR_SEX_TARGET_HEIGHT},
                                    pixels.data()),
                  1);
        GrDeviceSetRenderTarget(m_device, nullptr, 1);
        return pixels[(CR_SEX_TARGET_HEIGHT / 2) * CR_SEX_TARGET_WIDTH + CR_SEX_TARGET_WIDTH / 2];
    }

    UiCharPreviewFiles m_files;  // the data set's composite figure
    std::unique_ptr<UiTestPrefs> m_prefs;
    PropContext* m_previous = nullptr;
    PropContext* m_prop = nullptr;
    std::unique_ptr<CrContext> m_context;
    uint32_t m_page = 0;
};

TEST_F(UiCrSexDraw, EachTargetShowsItsSexsPictureBehindAFigureWithoutACameraPoint) {
    ASSERT_TRUE(GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & 0x80000);
    Open();
    ASSERT_TRUE(CrSexGetTarget(0) && CrSexGetTarget(1));
    Render();
    for (unsigned sex = 0; sex < 2; ++sex) {
        const uint32_t middle = TargetMiddle(CrSexGetTarget(sex));
        EXPECT_TRUE(SexNear(middle, SEX_COLORS[sex])) << sex << " " << std::hex << middle;
    }
    EXPECT_TRUE(g_sexMaterials.empty()) << "the cards keep the targets they were made with";
}

// A built figure stands in front of its card's picture: the middle of the
// target shows the figure, its corner the picture.
TEST_F(UiCrSexDraw, AFigureWithItsCameraPointStandsOverTheCardsPicture) {
    m_context->m_profession = PREVIEW_PROFESSION;  // the one the data set's catalogue dresses
    m_context->m_words[PREVIEW_PROFESSION] = PreviewWord();  // campaign index 0, sex 0
    m_context->m_words[CR_PROFESSIONS + PREVIEW_PROFESSION] = PreviewWord() | CharCliAppearanceSetSlot(CHAR_APPEARANCE_SEX, 1);
    Open();
    CompositePollPending();
    for (unsigned k = 0; k < 10; ++k) {  // the figure fades in
        ModelAdvanceTime(0.1f);
        Render();
    }
    for (unsigned sex = 0; sex < 2; ++sex) {
        GrDeviceSetRenderTarget(m_device, CrSexGetTarget(sex), 0);
        std::vector<uint32_t> pixels(size_t(CR_SEX_TARGET_WIDTH) * CR_SEX_TARGET_HEIGHT, 1);
        ASSERT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {CR_SEX_TARGET_WIDTH, CR_SEX_TARGET_HEIGHT},
                                    pixels.data()),
                  1);
        GrDeviceSetRenderTarget(m_device, nullptr, 1);
        const uint32_t corner = pixels[4 * CR_SEX_TARGET_WIDTH + 4];
        EXPECT_TRUE(SexNear(corner, SEX_COLORS[sex])) << sex << " " << std::hex << corner;
        unsigned figure = 0;
        for (uint32_t p : pixels)
            figure += !SexNear(p, SEX_COLORS[sex]);
        EXPECT_GT(figure, pixels.size() / 20) << sex << ": the figure covers part of the card";
    }
}

TEST_F(UiCrSexDraw, WithoutRenderTargetsTheCardsKeepTheirPicturesAndNothingIsDrawn) {
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS,
                          GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & ~0x80000u);
    Open();
    EXPECT_FALSE(CrSexGetTarget(0));
    const unsigned before = GrDeviceGetResetCount(m_device);
    GrDeviceReset(m_device);  // would make targets if the page drew any
    ASSERT_NE(GrDeviceGetResetCount(m_device), before);
    for (unsigned k = 0; k < 3; ++k)
        Render();
    EXPECT_FALSE(CrSexGetTarget(0));
    EXPECT_FALSE(CrSexGetTarget(1));
    EXPECT_TRUE(g_sexMaterials.empty());
}

// After a reset the page makes its targets again and hands the cards their
// materials in the same render, before it draws into them; later renders
// hand nothing.
TEST_F(UiCrSexDraw, ADeviceResetGivesTheCardsNewTargetsBeforeTheyAreDrawn) {
    Open();
    Render();
    const HGrTexture old[2] = {CrSexGetTarget(0), CrSexGetTarget(1)};
    ASSERT_TRUE(old[0] && old[1]);
    const unsigned before = GrDeviceGetResetCount(m_device);
    GrDeviceReset(m_device);
    ASSERT_NE(GrDeviceGetResetCount(m_device), before);
    FrameMsgRender render{0.1f};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    ASSERT_EQ(g_sexMaterials.size(), 2u);
    for (unsigned sex = 0; sex < 2; ++sex) {
        EXPECT_EQ(g_sexMaterials[sex].first, sex);
        EXPECT_TRUE(g_sexMaterials[sex].second);
        EXPECT_TRUE(CrSexGetTarget(sex));
        const uint32_t middle = TargetMiddle(CrSexGetTarget(sex));
        EXPECT_TRUE(SexNear(middle, SEX_COLORS[sex])) << sex << " " << std::hex << middle;
    }
    GrDeviceEndFrame(m_device);
    g_sexMaterials.clear();
    Render();
    EXPECT_TRUE(g_sexMaterials.empty());
}

}  // namespace
}  // namespace dx9test
