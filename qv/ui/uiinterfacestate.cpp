/*
 * Keeps one forward and one back link per state in a vector indexed by state number, with
 * m_current selecting the entry in use. A link is stored without checking its target, which is
 * validated when a move follows it. Init has to run before the current state's links are used,
 * since a reset leaves no current state.
 */
#include "qv/ui/uiinterfacestate.h"

#include "base/os/win32/exe/errdump/errassert.h"

void UiInterfaceState::Reset(uint32_t count) {
    m_stateCount = count;
    m_current = NONE;
    m_links.assign(count, Links{NONE, NONE});
}

void UiInterfaceState::Init(uint32_t count, uint32_t initial) {
    // Reset comes first because SetState checks initial against the new count.
    Reset(count);
    SetState(initial);
}

uint32_t UiInterfaceState::GetForward() const {
    const uint32_t fromState = m_current;
    ASSERT_TEXT(ValidateState(fromState), "ValidateState(fromState)");
    return m_links[fromState].forward;
}

uint32_t UiInterfaceState::GetBack() const {
    const uint32_t fromState = m_current;
    ASSERT_TEXT(ValidateState(fromState), "ValidateState(fromState)");
    return m_links[fromState].back;
}

void UiInterfaceState::SetForward(uint32_t to) {
    SetStateForward(m_current, to);
}

void UiInterfaceState::SetStateForward(uint32_t fromState, uint32_t toState) {
    ASSERT_TEXT(ValidateState(fromState), "ValidateState(fromState)");
    ASSERT_TEXT(fromState != toState, "fromState != toState");
    m_links[fromState].forward = toState;
}

void UiInterfaceState::SetStateBack(uint32_t fromState, uint32_t toState) {
    ASSERT_TEXT(ValidateState(fromState), "ValidateState(fromState)");
    ASSERT_TEXT(fromState != toState, "fromState != toState");
    m_links[fromState].back = toState;
}

void UiInterfaceState::SetState(uint32_t newState) {
    ASSERT_TEXT(ValidateState(newState), "ValidateState(newState)");
    m_current = newState;
}

uint32_t UiInterfaceState::GoForward() {
    const uint32_t next = GetForward();
    ASSERT_TEXT(ValidateState(next), "ValidateState(newState)");
    // Written while m_current still names the state being left.
    m_links[next].back = m_current;
    m_current = next;
    return next;
}

uint32_t UiInterfaceState::GoBack() {
    const uint32_t back = GetBack();
    SetState(back);
    return back;
}

int UiInterfaceState::GoTo(uint32_t state) {
    if (state == m_current)
        return 0;
    ASSERT_TEXT(ValidateState(state), "ValidateState(newState)");
    const uint32_t back = ValidateState(m_current) ? m_links[m_current].back : NONE;
    // With 0 before 1 and 1 current, GoTo(3) sets 0's forward link to 3 and 3's back link to 0;
    // with nothing before 1, only 3's back link changes, to NONE.
    if (ValidateState(back))
        m_links[back].forward = state;
    m_links[state].back = back;
    m_current = state;
    return 1;
}
