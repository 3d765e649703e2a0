#include "engine/gr/grperf.h"

#include "base/os/win32/exe/errdump/errassert.h"

uint32_t GrPerfGetCounter(uint32_t counter, uint32_t period) {
    ASSERT_TEXT(counter < GR_COUNTERS, "counter < GR_COUNTERS");
    ASSERT_TEXT(period < GR_PERIODS, "period < GR_PERIODS");
    return 0;
}
