// The communication client as tests see it (commtest.h): its ring, and a
// frame that records the chat lines it broadcasts.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/comm/commcli.h"
#include "qv/comm/commclipriv.h"
#include "qv/comm/commtest.h"

namespace {

std::vector<CommTestLine> g_commTestLines;

int CommTestListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId != UI_MSG_COMM_CHAT_LINE)
        return FrameDefProc(hdr, msg, out);
    const auto* line = static_cast<const CommChatLine*>(msg);
    // The text is valid only while the message is handled, so it is measured to its terminator and
    // copied into an owning string that tests can read later.
    size_t n = 0;
    while (line->text[n])
        ++n;
    g_commTestLines.push_back({line->channel, std::u16string(line->text, n)});
    return 0;
}

}  // namespace

const char16_t* CommCliTestSlot(unsigned index) {
    ASSERT(index < COMM_RING_SLOTS);
    return commcli::s_ring[index];
}

unsigned CommCliTestWriteIndex() {
    return commcli::s_writeIndex;
}

uint32_t CommTestListen(uint32_t parent) {
    // One list serves all listeners: a second call also drops the lines an earlier listener
    // recorded. Tests that go through several cases empty the list themselves through the
    // reference CommTestLines returns.
    g_commTestLines.clear();
    const uint32_t frame = FrameCreate(parent, 0, 0, CommTestListenProc, nullptr);
    FrameRegisterMsg(frame, UI_MSG_COMM_CHAT_LINE);
    return frame;
}

std::vector<CommTestLine>& CommTestLines() {
    return g_commTestLines;
}
