// What the character client hands to the agent views: the views' own
// operations (the character and gadget views and their forward table), and
// the mannequins, which belong to no view: their forwards also record each
// call in the call log while it is on (the client's tests read them there).
#pragma once

#include <cstdint>

#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"

void AvMannequinRemoveApi(uint32_t index);
// index, the seven words, the five u16 and the five u8 (each widened).
void AvMannequinCreateApi(uint32_t index, uint32_t a, uint32_t b, const uint32_t* words,
                          const uint32_t* halves, const uint32_t* bytes);
void AvMannequinPlaceApi(uint32_t index, const float* three, const float* two);
