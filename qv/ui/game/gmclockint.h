// The clocks' shared material and their count.
#pragma once

#include "base/rtl/handle.h"

extern HHandle g_gmClockMaterial;  // while a clock lives
extern unsigned g_gmClockCount;
