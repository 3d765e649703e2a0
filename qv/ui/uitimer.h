// A float clock in seconds (negative for a countdown) that reports changes
// of its whole seconds and prints itself as minutes and seconds.
#pragma once

#include <cstdint>

inline constexpr uint32_t UI_TIMER_TEXT_ID = 1130;  // %str1%: minutes, %str2%: seconds

class CUiTimer {
public:
    void SetSeconds(int seconds) { m_seconds = float(seconds); }
    // The whole seconds, rounded down.
    int GetSeconds() const;
    // Adds dt; *changed tells whether the whole seconds changed.
    void Advance(float dt, bool* changed);
    // Text 1130 with the minutes and seconds of |GetSeconds()|, each "%02i";
    // in the calling thread's text buffer.
    const char16_t* Format() const;

    float m_seconds = 0;
};
