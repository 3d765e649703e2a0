// The page chain of the screens made of pages.
#include "qv/ui/uiinterfacestate.h"

#include "testing/testing.h"

namespace {

constexpr uint32_t NONE = UiInterfaceState::NONE;

TEST(UiInterfaceState, ForwardLearnsItsWayBackAndBackKeepsTheWayForward) {
    UiInterfaceState chain(4);
    EXPECT_EQ(chain.GetCurrent(), NONE);
    chain.Init(4, 0);
    chain.SetForward(1);
    EXPECT_EQ(chain.GetBack(), NONE);
    EXPECT_EQ(chain.GoForward(), 1u);
    EXPECT_EQ(chain.GetBack(), 0u);
    EXPECT_EQ(chain.GoBack(), 0u);
    EXPECT_EQ(chain.GetForward(), 1u);
    EXPECT_EQ(chain.GoForward(), 1u);
    EXPECT_EQ(chain.GetCurrent(), 1u);
}

TEST(UiInterfaceState, GoToTakesThePlaceOfTheCurrentPage) {
    UiInterfaceState chain;
    chain.Init(5, 0);
    chain.SetForward(1);
    chain.GoForward();
    chain.SetStateForward(1, 2);
    chain.SetStateForward(3, 4);
    EXPECT_EQ(chain.GoTo(1), 0);  // already there: nothing changes
    EXPECT_EQ(chain.GoTo(3), 1);
    // The page before now leads to 3, which leads back to it; 3 keeps its
    // own way forward and 1 is out of the chain.
    EXPECT_EQ(chain.GetCurrent(), 3u);
    EXPECT_EQ(chain.GetBack(), 0u);
    EXPECT_EQ(chain.GetForward(), 4u);
    EXPECT_EQ(chain.GoBack(), 0u);
    EXPECT_EQ(chain.GetForward(), 3u);

    // On the first page nothing before it changes.
    UiInterfaceState first;
    first.Init(3, 0);
    first.SetStateBack(2, 1);
    first.SetStateForward(1, 2);
    EXPECT_EQ(first.GoTo(2), 1);
    EXPECT_EQ(first.GetBack(), NONE);
    first.SetState(1);
    EXPECT_EQ(first.GetForward(), 2u);
    EXPECT_EQ(first.GetBack(), NONE);
}

TEST(UiInterfaceState, LinksAndStatesOutsideTheChainAreRefused) {
    UiInterfaceState chain(3);
    EXPECT_ASSERT(chain.GetForward(), "ValidateState(fromState)");
    EXPECT_ASSERT(chain.SetState(3), "ValidateState(newState)");
    EXPECT_ASSERT(chain.SetState(NONE), "ValidateState(newState)");
    EXPECT_ASSERT(chain.Init(3, 5), "ValidateState(newState)");
    chain.Init(3, 1);
    EXPECT_ASSERT(chain.SetForward(1), "fromState != toState");
    EXPECT_ASSERT(chain.SetStateBack(2, 2), "fromState != toState");
    EXPECT_ASSERT(chain.SetStateForward(7, 1), "ValidateState(fromState)");
    EXPECT_ASSERT(chain.GoForward(), "ValidateState(newState)");  // no link
    EXPECT_ASSERT(chain.GoBack(), "ValidateState(newState)");
    EXPECT_EQ(chain.GetCurrent(), 1u);
}

}  // namespace
