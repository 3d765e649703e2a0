// The navigation model of the screens made of pages: each page is a
// numbered state that remembers the state after it (forward) and the one
// that led to it (back), so that Next, Back and jumps keep one chain. It
// draws nothing; its owner shows the page of the current state. -1 is "no
// state" and "no link".
#pragma once

#include <cstdint>
#include <vector>

class UiInterfaceState {
public:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;

    explicit UiInterfaceState(uint32_t count = 0) { Reset(count); }
    // Starts over with count states, at initial.
    void Init(uint32_t count, uint32_t initial);
    bool ValidateState(uint32_t state) const { return state < m_stateCount; }

    uint32_t GetCurrent() const { return m_current; }
    uint32_t GetForward() const;
    uint32_t GetBack() const;
    void SetForward(uint32_t to);
    void SetStateForward(uint32_t state, uint32_t to);
    void SetStateBack(uint32_t state, uint32_t to);
    void SetState(uint32_t state);
    // To the current state's forward link, which learns its way back here.
    uint32_t GoForward();
    // To the current state's back link; the links stay, so forward returns.
    uint32_t GoBack();
    // Puts state in the current one's place in the chain: the state before
    // now leads to it. 0 when state is the current one already.
    int GoTo(uint32_t state);

private:
    struct Links {
        uint32_t forward, back;
    };
    void Reset(uint32_t count);

    uint32_t m_current = NONE;
    std::vector<Links> m_links;
    uint32_t m_stateCount = 0;
};
