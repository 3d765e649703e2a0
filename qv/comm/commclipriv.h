// The communication client's ring, shared with its test support.
#pragma once

#include "qv/comm/commcli.h"

namespace commcli {

extern char16_t* s_ring[COMM_RING_SLOTS];  // the lines sent, whole; null: empty
extern unsigned s_writeIndex;              // the slot of the next line

}  // namespace commcli
