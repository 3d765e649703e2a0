#include "qv/comm/commcli.h"

#include "base/rtl/calllog.h"

void CommCliClear() {
    if (CallLogIsOn())
        CallLogBegin("CommCliClear", 0);
}

void CommCliPostChatLine(uint32_t channel, const char16_t* codedText) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("CommCliPostChatLine", 0);
    CallLogWord(channel);
    CallLogText(codedText);
}
