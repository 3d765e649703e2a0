// The colour page against the local game server on loopback: a swatch
// clicked on the head panel leaves as the record's dye request after its
// pacing, the server equips the dyed piece anew, and the panel shows it
// with the swatch of its colour.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/rtl/prop.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "qv/char/charreq.h"
#include "qv/item/itemcli.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/critemcolor.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/game/controls/gmctlitemimage.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"
#include "tools/gameserver/gsworld.h"

namespace {

// Takes one colour change through its full round between a client and a scripted game server:
// click, request, changed item, page update. The script names the routines the server runs, and
// the fixture puts fake graphics and the frame system under the game harness. It also owns the
// record that the page merely points to. In the test body, item, record and frame calls run inside
// Client or AsClientValue, while the waiting is done around them by polling with Await. The head
// piece must be known to the client before the record and the page are made.
constexpr char kCrColorWorld[] =
    "mission 12\n"
    "[keyed]\n"
    "run creation\n"
    "[on 102]\n"
    "run profession\n"
    "[on 138]\n"
    "run dye\n";

class UiCrItemColorNet : public GcGame {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        GcGame::SetUp();
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(kCrColorWorld, m_game.RoutineNames(), &world, &error)) << error;
        m_game.SetWorld(world);
    }
    // Undoes SetUp in reverse. The page goes before the record because it was created with a raw
    // pointer to it, and both go inside the client's context while that still exists; the guard
    // covers a test that ended without a client.
    void TearDown() override {
        if (g_clientProp)
            Client([&] {
                if (m_page)
                    FrameDestroy(m_page);
                m_record.reset();
                ItemCliResetRecords();
            });
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
        GcGame::TearDown();
        m_archive.Close();
    }
    uint32_t Panel(uint32_t slot) { return FrameGetChild(m_page, slot); }
    // The colour picker is a child of the slot's panel, which is itself the page's child with the
    // slot as its code. Both are looked up anew on each call.
    uint32_t Picker(uint32_t slot) { return FrameGetChild(Panel(slot), CR_COLOR_CHILD_COLORS); }

    TestArchive m_archive;
    UiTestPrefs m_prefs;
    HGrDevice m_device = nullptr;
    std::unique_ptr<CrContext> m_record;
    uint32_t m_page = 0;
};

}  // namespace

TEST_F(UiCrItemColorNet, APickedDyeComesBackOnThePiece) {
    Start();
    // The client runs the interface, as the program's game client does.
    g_clientProp->nonInteractive = 0;
    // The 12 has to match the mission number in the script above.
    Connect(GS_GAME_TYPE_CREATION, 12);
    ASSERT_TRUE(AwaitEvent(GC_EVENT_GAME_CONNECT));
    const uint32_t head = GsCreationPiece(1, 0);
    // Polls until the client knows the head piece.
    ASSERT_TRUE(Await([&] {
        return AsClientValue<bool>([&] { return ItemCliValidate(head); });
    }));
    uint32_t dyes[CR_COLOR_DYES_MAX] = {};
    const uint32_t count = CrColorDyes(dyes);
    // Kept outside the lambdas because the wait and the final check compare against the same
    // swatch.
    uint32_t index = 0;
    Client([&] {
        m_record = std::make_unique<CrContext>(0);
        CrContextSetState(m_record.get(), CREATE_STATE_BODY);
        m_page = FrameCreate(0, 0, CHAR_CREATE_CHILD_ITEM_COLOR, CrItemColorProc, m_record.get(), u"ItemColor");
        ASSERT_TRUE(m_page);
        int32_t selected = -1;
        FrameSendMsg(Picker(0), GM_CTL_COLOR_PICK_MSG_GET_SELECTED, nullptr, &selected);
        ASSERT_GE(selected, 0) << "the record's colour is one of the swatches";
        // Takes the next swatch and wraps at the end: with 10 dyes, selection 9 gives 0. The check
        // above matters, as -1 would also end up at 0.
        index = (uint32_t(selected) + 1) % count;
        // The player's click on another swatch.
        FrameSendMsg(FrameGetChild(Picker(0), index), CTLBTN_MSG_CLICK, nullptr, nullptr);
        // The record takes the new colour at once, and the slot stays busy until the dyed piece is
        // back.
        EXPECT_EQ(CrContextGetSlotColor(m_record.get(), 0), dyes[index]);
        EXPECT_TRUE(CrContextIsSlotBusy(m_record.get(), 0));
        // Forget the selection, so that only the answer can bring it back.
        const GmCtlColorPickRecolor none{dyes, -1};
        FrameSendMsg(Picker(0), GM_CTL_COLOR_PICK_MSG_RECOLOR, const_cast<GmCtlColorPickRecolor*>(&none), nullptr);
    });
    ASSERT_TRUE(Await([&] {
        // No wizard runs here to update the record, so each poll does it; otherwise the paced
        // request would not leave.
        Client([&] { CrContextUpdate(m_record.get()); });
        return AsClientValue<uint32_t>([&] { return ItemCliGetData(head).dyeColor; }) == dyes[index];
    }));
    Client([&] {
        // The test reports the replacement itself: the same item id is taken off and put on again,
        // after which the slot must be free.
        CrContextOnItemRemoved(m_record.get(), head);
        CrContextOnItemAdded(m_record.get(), head);
        EXPECT_FALSE(CrContextIsSlotBusy(m_record.get(), 0));
        int32_t selected = -1;
        FrameSendMsg(Picker(0), GM_CTL_COLOR_PICK_MSG_GET_SELECTED, nullptr, &selected);
        EXPECT_EQ(selected, int32_t(index));
        uint32_t shown = 0;
        FrameSendMsg(FrameGetChild(Panel(0), CR_COLOR_CHILD_ICON), GM_CTL_ITEM_MSG_GET_ITEM, nullptr, &shown);
        EXPECT_EQ(shown, head);
        EXPECT_TRUE(CrContextTestFlags(m_record.get(), CR_FLAG_SHOW_HELM)) << "a head colour shows the helm";
    });
}
