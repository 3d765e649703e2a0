// Inside the composites' module: the counts and the summary (composite.cpp)
// that their test support resets and sets.
#pragma once

#include "qv/composite/composite.h"

namespace composite {

extern unsigned s_resets;  // CompositeReset calls
extern unsigned s_polls;   // CompositePollPending calls
extern CompositeSummary s_summary;
extern bool s_haveSummary;
extern bool s_testControlled;  // the summary stands without a controlled player

}  // namespace composite
