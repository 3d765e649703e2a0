// Inside the composites' module: the counts (composite.cpp) that their test
// support resets.
#pragma once

#include "qv/composite/composite.h"

namespace composite {

extern unsigned s_resets;  // CompositeReset calls
extern unsigned s_polls;   // CompositePollPending calls

}  // namespace composite
