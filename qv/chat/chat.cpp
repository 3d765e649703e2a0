#include "qv/chat/chat.h"

#include "base/rtl/calllog.h"

namespace {

void Log(const char* name) {
    if (CallLogIsOn())
        CallLogBegin(name, 0);
}

}  // namespace

void ChatLogStart() {
    Log("ChatLogStart");
}
void ChatLogStop() {
    Log("ChatLogStop");
}
void ChatLogPause() {
    Log("ChatLogPause");
}
void ChatLogResume() {
    Log("ChatLogResume");
}
void ChatLogAddLine(const char16_t* codedText, uint32_t channel) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("ChatLogAddLine", 0);
    CallLogText(codedText);
    CallLogWord(channel);
}
void ChatEditRefresh() {
    Log("ChatEditRefresh");
}
