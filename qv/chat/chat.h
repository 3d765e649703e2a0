// The chat window and its log as the UI root reaches them. The chat window
// is not built yet: each call is written to the call log
// (base/rtl/calllog.h) under its own name, with its arguments.
#pragma once

#include <cstdint>

void ChatLogStart();
void ChatLogStop();
void ChatLogPause();
void ChatLogResume();
void ChatLogAddLine(const char16_t* codedText, uint32_t channel);
void ChatEditRefresh();
