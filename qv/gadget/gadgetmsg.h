// The gadget module on the game channel: its tables (gadgetmsggen.h, from
// gadgetmsg.txt by tools/msggen.py), the dispatch procedures of 269-271,
// the gadget text buffer and the gadget client's context slot.
//
// The gadget text: messages 270 append their strings to one buffer, and
// 271 hands the whole text (null when none came) to the gadget client and
// empties it. The buffer holds at most GADGET_TEXT_MAX_UNITS units: a
// string that would pass it is logged and dropped, and so is every
// further 270 until the next 271, so the server cannot make it grow
// without end.
#pragma once

#include <cstdint>

#include "qv/gadget/gadgetmsggen.h"

inline constexpr uint32_t GADGET_TEXT_MAX_UNITS = 32768;  // 64 KiB

// Registers the gadget client's context procedures for slot 14.
void GadgetMsgStartup();

// Units in the gadget text buffer (tests).
uint32_t GadgetMsgTextUnits();
void GadgetMsgTestReset();
