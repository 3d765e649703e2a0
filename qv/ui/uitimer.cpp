/*
 * Keeps time as float seconds and floors it wherever whole seconds are needed, so the change
 * report and the printed text agree.
 */
#include "qv/ui/uitimer.h"

#include <cmath>
#include <cstdlib>

#include "base/rtl/str.h"
#include "engine/text/text.h"

int CUiTimer::GetSeconds() const {
    return int(std::floor(m_seconds));
}

void CUiTimer::Advance(float dt, bool* changed) {
    const int before = GetSeconds();
    m_seconds += dt;
    *changed = GetSeconds() != before;
}

const char16_t* CUiTimer::Format() const {
    // The sign is dropped after flooring: -90.5 becomes -91 and prints as 01 and 31.
    const int n = std::abs(GetSeconds());
    // At most 5 and 2 characters.
    char16_t minutes[6], seconds[3];
    StrPrintf(minutes, 6, u"%02i", n / 60);
    StrPrintf(seconds, 3, u"%02i", n % 60);
    return TextBuildCoded(UI_TIMER_TEXT_ID, {TextParam(TEXT_PARAM_STR1, minutes),
                                             TextParam(TEXT_PARAM_STR1 + 1, seconds)});
}
