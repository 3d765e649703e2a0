// What the least forms of the game's windows kept, for the tests.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "qv/ui/game/gmwindow.h"

struct GmWindowMsg {
    uint32_t msgId;
    uintptr_t param;  // the message's parameter word as sent (a value or an address)
};
struct GmWindowState {
    GmWindowProc proc;
    uintptr_t createParam;
    std::vector<GmWindowMsg> msgs;
    std::map<uint32_t, std::vector<uint32_t>> answers;  // words a test set, by message
};

// The frame's record, null when no least form has that id.
const GmWindowState* GmWindowFind(uint32_t frameId);
// The parameter of the last message msgId the frame got; false without one.
bool GmWindowLastMsg(uint32_t frameId, uint32_t msgId, uintptr_t* param);
// The words the frame's least form writes to the out of a control message
// from now on, in place of 0 (the caller's out must hold them).
void GmWindowSetAnswer(uint32_t frameId, uint32_t msgId, std::vector<uint32_t> words);
