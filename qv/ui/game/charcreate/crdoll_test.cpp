// The Doll page over a creation record of the test's own and a stand-in for
// the pregame scene: what it puts on the figure in each step, the order of
// a change of looks, the wait for files the archive lacks (the archive and
// the download requests are the test's), and the indicator's icons.
#include "qv/ui/game/charcreate/crdoll.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/file.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

struct SceneMsg {
    uint32_t id, a, b;
    bool operator==(const SceneMsg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SceneMsg& m) {
    return os << m.id << "{" << m.a << "," << m.b << "}";
}

std::vector<SceneMsg> g_dollScene;
uint32_t g_dollAccepted;
std::vector<std::vector<uint32_t>> g_dollRequests;

// The pregame scene: the looks, the pieces and the show flag it is told.
int DollSceneProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case UI_PREGAME_MSG_APPEARANCE:
        g_dollScene.push_back({hdr->msgId, uint32_t(reinterpret_cast<uintptr_t>(msg)), 0});
        return 0;
    case UI_PREGAME_MSG_SET_ITEM: {
        const auto* item = static_cast<const UiPregameItem*>(msg);
        g_dollScene.push_back({hdr->msgId, item->itemId, item->slot});
        return 0;
    }
    case UI_PREGAME_MSG_SHOW_CREATION:
        g_dollScene.push_back({hdr->msgId, msg ? 1u : 0u, 0});
        return 0;
    case 0x10000168:  // the wizard's answer: the login server has the character
        if (msg && g_dollAccepted)
            *static_cast<uint32_t*>(msg) = 1;
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

const DownloadFileCli* DollFileCli() {
    static DownloadFileCli cli = *DlmTestConnectedFileCli();
    cli.request = [](const uint32_t* ids, unsigned count, uint32_t) {
        g_dollRequests.emplace_back(ids, ids + count);
        return 1u;
    };
    return &cli;
}

// The player's inventory; items enter it as the item channel enters them.
enum : uint32_t {
    DOLL_INVENTORY = 1,
    DOLL_EQUIP_BAG = 10,
    DOLL_HEAD = 50,  // equip slot 4 (creation slot 0)
    DOLL_TORSO = 51,  // 2 (1)
    DOLL_LEGS = 52,   // 3 (2)
    DOLL_MAIN = 53,   // 0 (5)
    DOLL_OFF = 54,    // 1 (6)
};

uint32_t ModelFile(uint32_t itemId) {
    return 0x4000A00 + itemId;
}

class UiCrDoll : public UiFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        ItemCliResetRecords();
        DownloadSetFileCli(DollFileCli());
        DownloadEnable(true);
        g_dollScene.clear();
        g_dollRequests.clear();
        g_dollAccepted = 0;
        CrTestRecordRequests(true);
        m_scene = FrameCreate(m_parent, 0, 40, DollSceneProc, nullptr);
        FrameRegisterMsg(m_scene, 0x10000168);
        m_context = std::make_unique<CrContext>(m_scene);
        ItemCliTestReceive(327, {DOLL_INVENTORY, 0});
        ItemCliTestReceive(322, {DOLL_INVENTORY, 2, 21, DOLL_EQUIP_BAG, 9, 0});
    }
    void TearDown() override {
        if (m_doll && FrameIsValid(m_doll))
            FrameDestroy(m_doll);
        EXPECT_EQ(CrDollFileCount(), 0u) << "the table goes with the last page";
        FrameDestroy(m_scene);
        m_context.reset();
        CrTestRecordRequests(false);
        for (HFile file : m_read)
            HandleClose(file);
        ItemCliResetRecords();
        CompositeDataClear();
        m_prefs.reset();
        UiFixture::TearDown();
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        m_archive.Close();
    }
    // An item on an equip slot of the player, its model file fetched or not.
    void Equip(uint32_t itemId, uint32_t equipSlot, bool fetched = true, uint32_t flags = 0,
               uint32_t fileId = 0) {
        ItemCliTestItem item{};
        item.data.fileId = fileId ? fileId : ModelFile(itemId);
        item.data.flags = flags;
        item.name = u"Piece";
        ItemCliTestPutItem(itemId, item);
        ItemCliTestReceive(321, {DOLL_INVENTORY, itemId, DOLL_EQUIP_BAG, equipSlot});
        if (fetched)
            Fetch(item.data.fileId);
    }
    // The file arrives in the archive and has been read there.
    void Fetch(uint32_t fileId) {
        MdlTestPutArchive(fileId, "model", 0);
        HFile file = FileOpenById(fileId, FILE_OPEN_READ, nullptr);
        ASSERT_TRUE(file);
        uint32_t bytes = 0;
        FileUnlock(file, FileLock(file, &bytes));
        m_read.push_back(file);
    }
    void Open() {
        g_dollRequests.clear();  // the item client's own requests
        m_doll = FrameCreate(m_parent, 0, CHAR_CREATE_CHILD_DOLL, CrDollProc, m_context.get(), u"Doll");
        ASSERT_TRUE(m_doll);
        FrameSetPosition(Indicator(), {0, 0}, {400, 32});
        Render(0);
    }
    uint32_t Indicator() const { return FrameGetChild(m_doll, CR_DOLL_CHILD_DOWNLOAD); }
    // A rendered frame as the frame system runs it: the layout, the render
    // broadcast, then the fades and the drawing.
    static void Render(float seconds) {
        FrameLayoutPass();
        FrameMsgRender render{seconds};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
        FrameRender(seconds);
        FrameLayoutPass();
    }
    static std::vector<SceneMsg> Told() { return std::exchange(g_dollScene, {}); }
    // What the figure wears now on equip slots 0-8, from everything told.
    std::vector<uint32_t> Worn() {
        for (const SceneMsg& m : Told())
            if (m.id == UI_PREGAME_MSG_SET_ITEM && m.b < ITEM_EQUIP_SLOTS)
                m_worn[m.b] = m.a;
        return m_worn;
    }
    // The icons' left edges, by equip slot, and the label's width.
    float IconX(uint32_t equipSlot) {
        FramePoint at{-1, -1};
        const uint32_t icon = FrameGetChild(Indicator(), equipSlot + 1);
        if (!icon)
            return -1;
        FrameGetMetrics(icon, &at, nullptr, nullptr, nullptr);
        return at.x;
    }
    float LabelWidth() {
        FrameSize size{};
        FrameGetMetrics(FrameGetChild(Indicator(), CR_DOWNLOAD_CHILD_LABEL), nullptr, &size, nullptr, nullptr);
        return size.w;
    }

    TestArchive m_archive;
    std::unique_ptr<UiTestPrefs> m_prefs;
    std::unique_ptr<CrContext> m_context;
    uint32_t m_scene = 0, m_doll = 0;
    std::vector<HFile> m_read;
    std::vector<uint32_t> m_worn = std::vector<uint32_t>(ITEM_EQUIP_SLOTS, 0xDEAD);
};

}  // namespace

// The weapons and the helm stay off the figure outside the body step
// whatever the server equips; in the body step the helm follows the
// show-helm flag both ways, and everything else is worn in every step.
TEST_F(UiCrDoll, TheStepsShowTheWeaponsAndTheHelmOnlyInTheBodyStep) {
    Equip(DOLL_HEAD, 4);
    Equip(DOLL_TORSO, 2);
    Equip(DOLL_LEGS, 3);
    Equip(DOLL_MAIN, 0);
    Equip(DOLL_OFF, 1);
    CrContextSetState(m_context.get(), CREATE_STATE_APPEARANCE);
    Open();
    struct Case {
        uint32_t state;
        bool helm;
        std::vector<uint32_t> worn;  // equip slots 0-4
    };
    const Case cases[] = {
        {CREATE_STATE_APPEARANCE, false, {0, 0, DOLL_TORSO, DOLL_LEGS, 0}},
        {CREATE_STATE_APPEARANCE, true, {0, 0, DOLL_TORSO, DOLL_LEGS, 0}},
        {CREATE_STATE_BODY, true, {DOLL_MAIN, DOLL_OFF, DOLL_TORSO, DOLL_LEGS, DOLL_HEAD}},
        {CREATE_STATE_BODY, false, {DOLL_MAIN, DOLL_OFF, DOLL_TORSO, DOLL_LEGS, 0}},
        {CREATE_STATE_BODY, true, {DOLL_MAIN, DOLL_OFF, DOLL_TORSO, DOLL_LEGS, DOLL_HEAD}},
        {CREATE_STATE_NAME, true, {0, 0, DOLL_TORSO, DOLL_LEGS, 0}},
        {CREATE_STATE_BODY, true, {DOLL_MAIN, DOLL_OFF, DOLL_TORSO, DOLL_LEGS, DOLL_HEAD}},
        {CREATE_STATE_CHAPTER_SELECTION, false, {0, 0, DOLL_TORSO, DOLL_LEGS, 0}},
    };
    for (const Case& c : cases) {
        CrContextSetState(m_context.get(), c.state);
        if (c.helm)
            CrContextSetFlags(m_context.get(), CR_FLAG_SHOW_HELM);
        else
            CrContextClearFlags(m_context.get(), CR_FLAG_SHOW_HELM);
        const std::vector<uint32_t> worn = Worn();
        EXPECT_EQ(std::vector<uint32_t>(worn.begin(), worn.begin() + 5), c.worn) << c.state << " " << c.helm;
    }
    EXPECT_EQ(g_dollRequests.size(), 5u) << "each model file asked for once";
    EXPECT_TRUE(FrameIsShown(m_doll));
    FrameShow(m_doll, 0);
    FrameShow(m_doll, 1);
    EXPECT_EQ(Told(), (std::vector<SceneMsg>{{UI_PREGAME_MSG_SHOW_CREATION, 0, 0}, {UI_PREGAME_MSG_SHOW_CREATION, 1, 0}}));
}

// A change of sex (or profession, or campaign) empties all nine pieces,
// sends the new looks and puts the pieces back in slot order; any other
// change of looks sends the word alone. The page starts by sending the
// looks and every piece.
TEST_F(UiCrDoll, AChangeOfSexEmptiesEveryPieceThenSendsTheLooksThenTheItems) {
    Equip(DOLL_HEAD, 4);
    Equip(DOLL_TORSO, 2);
    Equip(DOLL_MAIN, 0);
    CrContextSetState(m_context.get(), CREATE_STATE_BODY);
    CrContextSetFlags(m_context.get(), CR_FLAG_SHOW_HELM);
    m_doll = FrameCreate(m_parent, 0, CHAR_CREATE_CHILD_DOLL, CrDollProc, m_context.get(), u"Doll");
    // Creation: the looks, the helm for the flag, then slots 0-6 (equip
    // slots 4, 2, 3, 6, 5, 0, 1).
    const uint32_t word = CrContextGetWord(m_context.get());
    const std::vector<SceneMsg> pieces = {
        {75, DOLL_HEAD, 4}, {75, DOLL_TORSO, 2}, {75, 0, 3}, {75, 0, 6}, {75, 0, 5}, {75, DOLL_MAIN, 0}, {75, 0, 1},
    };
    std::vector<SceneMsg> expected = {{74, word, 0}, {75, DOLL_HEAD, 4}};
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(Told(), expected);

    CrContextSetSex(m_context.get(), 1 - CrContextGetSex(m_context.get()));
    expected.clear();
    for (uint32_t slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot)
        expected.push_back({75, 0, slot});
    expected.push_back({74, CrContextGetWord(m_context.get()), 0});
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(Told(), expected);

    FrameBroadcastMsg(CR_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(CHAR_APPEARANCE_FACE)), nullptr);
    EXPECT_EQ(Told(), (std::vector<SceneMsg>{{74, CrContextGetWord(m_context.get()), 0}}));
    // An item message refreshes its own slot only, and none while the
    // slot's colour change is on its way.
    FrameBroadcastMsg(CR_MSG_ITEM, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_EQ(Told(), (std::vector<SceneMsg>{{75, DOLL_TORSO, 2}}));
    const uint32_t dye = CrContextGetSlotColor(m_context.get(), 1) == 2 ? 3 : 2;
    CrContextSetSlotColor(m_context.get(), 1, dye);
    ASSERT_TRUE(CrContextIsSlotBusy(m_context.get(), 1));
    FrameBroadcastMsg(CR_MSG_ITEM, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_TRUE(Told().empty());
}

// Pieces whose files the archive lacks wait with their icons behind the
// label, 28 apart; when the first arrives it goes on and the second slides
// into its place; once the login server has the character nothing more is
// put on, and the files are asked for once each.
TEST_F(UiCrDoll, MissingFilesWaitWithIconsAndGoOnWhenTheyArrive) {
    Equip(DOLL_HEAD, 4, false);
    Equip(DOLL_TORSO, 2, false);
    Equip(DOLL_LEGS, 3, false);
    Equip(DOLL_MAIN, 0, false);
    CrContextSetState(m_context.get(), CREATE_STATE_BODY);
    CrContextSetFlags(m_context.get(), CR_FLAG_SHOW_HELM);
    Open();
    std::vector<uint32_t> worn = Worn();
    EXPECT_EQ(std::vector<uint32_t>(worn.begin(), worn.begin() + 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    // The helm first (creation slot 0), then the torso and legs; a weapon
    // has no icon.
    const float label = LabelWidth();
    EXPECT_EQ(IconX(4), label + 4);
    EXPECT_EQ(IconX(2), label + 4 + 28);
    EXPECT_EQ(IconX(3), label + 4 + 56);
    EXPECT_EQ(IconX(0), -1);
    EXPECT_EQ(FrameGetSize(FrameGetChild(Indicator(), 5)).w, 24);

    // Each render also lets pending composites finish and moves the model
    // clock by its time.
    const unsigned polls = CompositeGetPollCount();
    const int64_t clock = ModelGetClock();
    Fetch(ModelFile(DOLL_HEAD));
    Render(0.25f);
    EXPECT_EQ(CompositeGetPollCount(), polls + 1);
    EXPECT_EQ(ModelGetClock() - clock, 25000);
    EXPECT_EQ(Worn()[4], uint32_t(DOLL_HEAD));
    EXPECT_EQ(IconX(2), label + 4 + 28) << "the slide has only begun";
    Render(0.5f);
    EXPECT_FALSE(FrameGetChild(Indicator(), 5)) << "faded out and gone";
    EXPECT_EQ(IconX(2), label + 4 + 14) << "halfway";
    Render(1);
    EXPECT_EQ(IconX(2), label + 4);
    EXPECT_EQ(IconX(3), label + 4 + 28);
    EXPECT_EQ(IconX(0), -1);

    // The weapon arrives: worn, though it never had an icon.
    Fetch(ModelFile(DOLL_MAIN));
    Render(0.1f);
    EXPECT_EQ(Worn()[0], uint32_t(DOLL_MAIN));

    g_dollAccepted = 1;
    Fetch(ModelFile(DOLL_TORSO));
    Render(0.1f);
    Render(0.1f);
    EXPECT_EQ(Worn()[2], 0u);
    EXPECT_TRUE(FrameGetChild(Indicator(), 3));
    std::vector<std::vector<uint32_t>> asked = g_dollRequests;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::vector<uint32_t>>{{ModelFile(DOLL_HEAD)},
                                                         {ModelFile(DOLL_TORSO)},
                                                         {ModelFile(DOLL_LEGS)},
                                                         {ModelFile(DOLL_MAIN)}}));
}

// The second of two waiting pieces slides into the first place, and a
// piece taken off while it waits takes its icon with it; the label fades
// out with the last icon.
TEST_F(UiCrDoll, ATakenOffPieceStopsWaitingAndTheLabelGoesWithTheLastIcon) {
    Equip(DOLL_TORSO, 2, false);
    Equip(DOLL_LEGS, 3, false);
    CrContextSetState(m_context.get(), CREATE_STATE_APPEARANCE);
    Open();
    const uint32_t labelId = FrameGetChild(Indicator(), CR_DOWNLOAD_CHILD_LABEL);
    Render(1);
    EXPECT_EQ(FrameGetOpacity(labelId), 1);
    // The server takes the torso off: its slot is retried with nothing.
    ItemCliTestReceive(336, {DOLL_INVENTORY, DOLL_TORSO});
    Render(1);
    Render(1);
    EXPECT_EQ(Worn()[2], 0u);
    EXPECT_FALSE(FrameGetChild(Indicator(), 3));
    EXPECT_EQ(IconX(3), LabelWidth() + 4);
    Fetch(ModelFile(DOLL_LEGS));
    Render(1);
    Render(1);
    EXPECT_EQ(Worn()[3], uint32_t(DOLL_LEGS));
    EXPECT_FALSE(FrameGetChild(Indicator(), 4));
    EXPECT_EQ(FrameGetOpacity(labelId), 0);
}

// A composite item waits for every file of its catalogue entry; one the
// catalogue holds no files for, or does not hold, has nothing to load; an
// id the item client does not hold answers without asking anything.
TEST_F(UiCrDoll, ACompositeItemWaitsForItsManifestFiles) {
    const std::string catalogue = TestRunReference(
        "tools/dataset/compdatagen.py",
        R"({"items": [{}, {"type": 14, "files": {"0": 67111680, "3": 67111681}}, {"type": 15}]})");
    ASSERT_TRUE(CompositeDataLoadBytes(catalogue.data(), catalogue.size()));
    const uint32_t first = 67111680, second = 67111681;  // 0x4000B00, 0x4000B01
    Equip(DOLL_TORSO, 2, false, ITEM_FLAG_COMPOSITE, 1);
    Equip(DOLL_LEGS, 3, false, ITEM_FLAG_COMPOSITE, 2);
    Equip(DOLL_HEAD, 4, false, ITEM_FLAG_COMPOSITE, 900);
    CrContextSetState(m_context.get(), CREATE_STATE_BODY);
    CrContextSetFlags(m_context.get(), CR_FLAG_SHOW_HELM);
    Open();
    std::vector<uint32_t> worn = Worn();
    EXPECT_EQ(worn[2], 0u);
    EXPECT_EQ(worn[3], uint32_t(DOLL_LEGS));
    EXPECT_EQ(worn[4], uint32_t(DOLL_HEAD));
    // The files in order, stopping at the first missing one.
    EXPECT_EQ(g_dollRequests, (std::vector<std::vector<uint32_t>>{{first}}));
    Fetch(first);
    Render(0.1f);
    EXPECT_EQ(Worn()[2], 0u);
    EXPECT_EQ(g_dollRequests.back(), std::vector<uint32_t>{second});
    Fetch(second);
    Render(0.1f);
    EXPECT_EQ(Worn()[2], uint32_t(DOLL_TORSO));
    EXPECT_EQ(CrDollFileCount(), 2u);

    const size_t requests = g_dollRequests.size();
    EXPECT_TRUE(CrItemFilesReady(7777));
    EXPECT_EQ(g_dollRequests.size(), requests);
    g_dollAccepted = 1;
    EXPECT_FALSE(CrItemFilesReady(DOLL_LEGS));
}

// The page inside the wizard: child 4 from the start, hidden before the
// appearance step, its indicator child 0 without icons.
TEST_F(UiCrDoll, TheWizardMakesTheDollAtOnceAndShowsItFromTheAppearanceStep) {
    CharCreateParam param{0, m_scene};
    const uint32_t wizard = MakeChild(CharCreateProc, 0, {1024, 768}, &param, 3);
    ASSERT_TRUE(wizard);
    const uint32_t doll = FrameGetChild(wizard, CHAR_CREATE_CHILD_DOLL);
    ASSERT_TRUE(doll);
    EXPECT_TRUE(FrameHasClass(doll, CrDollProc));
    EXPECT_FALSE(FrameIsShown(doll));
    const uint32_t indicator = FrameGetChild(doll, CR_DOLL_CHILD_DOWNLOAD);
    ASSERT_TRUE(indicator);
    EXPECT_EQ(FrameGetOpacity(FrameGetChild(indicator, CR_DOWNLOAD_CHILD_LABEL)), 0);
    const std::vector<SceneMsg> told = Told();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().id, uint32_t(UI_PREGAME_MSG_APPEARANCE));
    EXPECT_EQ(told.back(), (SceneMsg{UI_PREGAME_MSG_SHOW_CREATION, 0, 0}));
    FrameDestroy(wizard);
}
