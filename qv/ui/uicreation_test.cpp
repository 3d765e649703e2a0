// The kind page: which card it focuses for each availability, the
// restriction texts of greyed cards, and Back and Next.
#include "qv/ui/uicreation.h"

#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "engine/sound/sndtest.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// Builds the page under the fixture's parent and plays the part of its children by sending their
// notifications. What the page tells its parent is then read back with Take.
class UiCreation : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The tests compare exact play counts, so the count has to start fresh.
        SndTestReset();
    }
    void TearDown() override {
        // A test that destroyed its page sets m_page to 0. The page must go before the card count
        // below is checked, since that count includes its carousel.
        if (m_page)
            FrameDestroy(m_page);
        MissionCliResetCreationAccess();
        EXPECT_EQ(UiCardSelectTestCardCount(), 0u);
        UiFixture::TearDown();
    }
    void Make(bool world, bool pvp) {
        // The access has to be set before the page is created, because OnCreate reads it only
        // once.
        MissionCliSetCreationAccess(world, pvp);
        m_page = FrameCreate(m_parent, 0, 2, UiCreationPageProc, nullptr);
        FrameSetPosition(m_page, {0, 0}, {800, 600});
        Redraw();
    }
    uint32_t Cards() { return FrameGetChild(m_page, UI_CREATION_CHILD_CARDS); }
    int32_t Focused() {
        // -2 tells a message nobody answered from the carousel's own -1 for no selection.
        int32_t index = -2;
        FrameSendMsg(Cards(), UI_CARDSEL_MSG_GET_SELECTED, nullptr, &index);
        return index;
    }
    // The carousel telling the page that a card rose or fell under the pointer.
    void Focus(uint32_t shown, uint32_t index) {
        // Sent from the carousel's frame, so the page receives it with child code
        // UI_CREATION_CHILD_CARDS.
        UiCardSelectNote note{shown, index};
        FrameNotifyParent(Cards(), UI_CARDSEL_NOTIFY_RAISED, &note, nullptr);
    }
    uint32_t m_page = 0;
};

TEST_F(UiCreation, FocusesTheFirstAvailableKindAndGreysTheOthers) {
    struct Case {
        bool world, pvp;
        int32_t focused;
    };
    // All four combinations: card 0 whenever the world kind is available, card 1 only when it
    // alone is, and -1 for neither.
    const Case cases[] = {{true, true, 0}, {false, true, 1}, {true, false, 0}, {false, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "world " << c.world << " pvp " << c.pvp);
        Make(c.world, c.pvp);
        EXPECT_EQ(Focused(), c.focused);
        UiCardSelectTestState state = UiCardSelectTestGet(Cards());
        // An assertion that stops the test, because the next lines index both cards.
        ASSERT_EQ(state.cards.size(), 2u);
        EXPECT_EQ(bool(state.cards[0].flags & UI_CARD_SELECTABLE), c.world);
        EXPECT_EQ(bool(state.cards[1].flags & UI_CARD_SELECTABLE), c.pvp);
        // Codes 1 to 4 are the title, cards, Back and Next, which exist from the start; the
        // restriction texts come only with a raise.
        for (uint32_t code = 1; code <= 4; ++code)
            EXPECT_TRUE(FrameGetChild(m_page, code)) << code;
        EXPECT_FALSE(FrameGetChild(m_page, UI_CREATION_CHILD_PVM_RESTRICT));
        FrameDestroy(m_page);
        m_page = 0;
    }
}

TEST_F(UiCreation, GreyedCardsFadeOneRestrictionTextInAndOut) {
    Make(false, true);
    Focus(1, 1);  // available: no restriction, ever
    EXPECT_FALSE(FrameGetChild(m_page, UI_CREATION_CHILD_PVP_RESTRICT));
    EXPECT_FALSE(FrameGetChild(m_page, UI_CREATION_CHILD_PVM_RESTRICT));

    Focus(1, 0);
    const uint32_t text = FrameGetChild(m_page, UI_CREATION_CHILD_PVM_RESTRICT);
    ASSERT_TRUE(text);
    // A quarter second of the half-second fade gives 0.5; the next half second runs past the end
    // and must stop at 1.
    FrameRender(0.25f);
    EXPECT_NEAR(FrameGetOpacity(text), 0.5f, 1e-3f);
    FrameRender(0.5f);
    EXPECT_NEAR(FrameGetOpacity(text), 1.0f, 1e-3f);

    Focus(0, 0);
    FrameRender(0.25f);
    EXPECT_NEAR(FrameGetOpacity(text), 0.5f, 1e-3f);
    FrameRender(0.5f);
    EXPECT_NEAR(FrameGetOpacity(text), 0.0f, 1e-3f);

    Focus(1, 0);  // the same text again, from 0
    // The same frame id shows that the faded text was reused and not created again.
    EXPECT_EQ(FrameGetChild(m_page, UI_CREATION_CHILD_PVM_RESTRICT), text);
    FrameRender(0.25f);
    EXPECT_NEAR(FrameGetOpacity(text), 0.5f, 1e-3f);
    EXPECT_FALSE(FrameGetChild(m_page, UI_CREATION_CHILD_PVP_RESTRICT));
}

TEST_F(UiCreation, BackAndNextEndThePage) {
    Make(false, true);
    FrameNotifyParent(FrameGetChild(m_page, UI_CREATION_CHILD_NEXT), CTLBTN_NOTIFY_CLICKED,
                      nullptr, nullptr);
    // The world kind is unavailable, so the page selected card 1 by itself and Next reports 1.
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{m_page, UI_CREATION_NOTIFY_CHOSEN, 1}}));
    EXPECT_EQ(SndGetState().plays, 1u);
    // A double click on a card chooses too; a single one does not.
    UiCardSelectNote single{0, 1}, twice{1, 1};
    FrameNotifyParent(Cards(), UI_CARDSEL_NOTIFY_SELECTED, &single, nullptr);
    EXPECT_TRUE(Take().empty());
    FrameNotifyParent(Cards(), UI_CARDSEL_NOTIFY_SELECTED, &twice, nullptr);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{m_page, UI_CREATION_NOTIFY_CHOSEN, 1}}));

    FrameNotifyParent(FrameGetChild(m_page, UI_CREATION_CHILD_BACK), CTLBTN_NOTIFY_CLICKED,
                      nullptr, nullptr);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{m_page, UI_CREATION_NOTIFY_BACK, 0}}));
    EXPECT_FALSE(FrameIsEnabled(m_page));
    // Next and Back played one sound each; the double click in between added none.
    EXPECT_EQ(SndGetState().plays, 2u);
}

TEST_F(UiCreation, NextWithoutAKindToCreateAsksForNone) {
    Make(false, false);
    // With no selection the index is -1, so Confirm returns before telling the parent.
    FrameNotifyParent(FrameGetChild(m_page, UI_CREATION_CHILD_NEXT), CTLBTN_NOTIFY_CLICKED,
                      nullptr, nullptr);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
