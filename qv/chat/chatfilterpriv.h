// The chat word filter's state, shared with its test support.
#pragma once

#include <cstdint>

#include "qv/chat/chatfilter.h"

namespace chatfilter {

struct State {
    ChatWordList userCensor;
    ChatWordList userSuppress;
    ChatWordList builtinCensor;
    ChatWordList builtinSuppress;
    bool userLoaded = false;
    uint32_t lastLookMs = 0;  // when the player's file was last looked at
    uint64_t userFileTime = 0;  // of the file the user lists came from
    bool builtinLoaded = false;
};

State& S();

}  // namespace chatfilter
