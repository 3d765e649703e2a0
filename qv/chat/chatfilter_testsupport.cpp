// The chat word filter's reset for tests (chattest.h).
#include "qv/chat/chatfilterpriv.h"
#include "qv/chat/chattest.h"

void ChatFilterTestReset() {
    chatfilter::S() = chatfilter::State();
}
