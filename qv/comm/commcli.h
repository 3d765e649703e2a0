// The communication client as the UI reaches it: chat lines posted to the
// interface. The chat window is not built yet: each call is written to the
// call log (base/rtl/calllog.h) with its arguments.
#pragma once

#include <cstdint>

void CommCliClear();
// Posts a chat line (a coded text) on a channel.
void CommCliPostChatLine(uint32_t channel, const char16_t* codedText);
