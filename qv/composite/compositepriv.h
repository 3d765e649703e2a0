// Inside the composites' module: the counts (composite.cpp) that their test
// support resets, and the controlled player's composite it shows tests.
#pragma once

#include "qv/composite/composite.h"

namespace composite {

extern unsigned s_resets;  // CompositeReset calls
extern unsigned s_polls;   // CompositePollPending calls
extern HCompositePlayer s_controlledPlayer;  // CompositeSetControlledPlayer's

}  // namespace composite
