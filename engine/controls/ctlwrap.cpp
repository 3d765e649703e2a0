// The wrapper family through which all code sends control messages. Each
// shape is one small function per message id, so call sites read as the
// control's own interface and the message layout lives in one place.
#include "engine/controls/ctl.h"

namespace {

// The value travels inside the msg pointer itself, not behind it, so a handler has to cast msg
// back to an integer and must not dereference it. A value of 5 arrives as the address 5, and a
// value of 0 arrives as a null msg, just like a message sent with no value.
int Send(uint32_t frameId, uint32_t msgId, uintptr_t value, void* out) {
    return FrameSendMsg(frameId, msgId, reinterpret_cast<void*>(value), out);
}

// A handler answers by writing through out, which points at this one word, so it must not write
// more than a uintptr_t. The result of the send is dropped, and a caller therefore cannot tell an
// answer of 0 from no answer.
uintptr_t Query(uint32_t frameId, uint32_t msgId, uintptr_t value) {
    uintptr_t word = 0;  // what the caller sees when no class answers
    FrameSendMsg(frameId, msgId, reinterpret_cast<void*>(value), &word);
    return word;
}

}  // namespace

// The id alone does not fix the payload. Id 73, for example, goes out here with a null msg, in
// CtlSendValue73 with an integer in msg, and in CtlSendPair73 with a pointer to two words. The
// caller has to pick the shape that the receiving frame's class expects.
int CtlSendMsg70(uint32_t frameId) { return Send(frameId, 70, 0, nullptr); }
int CtlSendMsg72(uint32_t frameId) { return Send(frameId, 72, 0, nullptr); }
int CtlSendMsg73(uint32_t frameId) { return Send(frameId, 73, 0, nullptr); }
int CtlSendMsg79(uint32_t frameId) { return Send(frameId, 79, 0, nullptr); }
int CtlSendMsg80(uint32_t frameId) { return Send(frameId, 80, 0, nullptr); }
int CtlSendMsg81(uint32_t frameId) { return Send(frameId, 81, 0, nullptr); }
int CtlSendMsg86(uint32_t frameId) { return Send(frameId, 86, 0, nullptr); }

int CtlSendValue71(uint32_t frameId, uintptr_t value) { return Send(frameId, 71, value, nullptr); }
int CtlSendValue72(uint32_t frameId, uintptr_t value) { return Send(frameId, 72, value, nullptr); }
int CtlSendValue73(uint32_t frameId, uintptr_t value) { return Send(frameId, 73, value, nullptr); }
int CtlSendValue74(uint32_t frameId, uintptr_t value) { return Send(frameId, 74, value, nullptr); }
int CtlSendValue75(uint32_t frameId, uintptr_t value) { return Send(frameId, 75, value, nullptr); }
int CtlSendValue76(uint32_t frameId, uintptr_t value) { return Send(frameId, 76, value, nullptr); }
int CtlSendValue77(uint32_t frameId, uintptr_t value) { return Send(frameId, 77, value, nullptr); }
int CtlSendValue78(uint32_t frameId, uintptr_t value) { return Send(frameId, 78, value, nullptr); }
int CtlSendValue79(uint32_t frameId, uintptr_t value) { return Send(frameId, 79, value, nullptr); }
int CtlSendValue80(uint32_t frameId, uintptr_t value) { return Send(frameId, 80, value, nullptr); }
int CtlSendValue81(uint32_t frameId, uintptr_t value) { return Send(frameId, 81, value, nullptr); }
int CtlSendValue82(uint32_t frameId, uintptr_t value) { return Send(frameId, 82, value, nullptr); }
int CtlSendValue83(uint32_t frameId, uintptr_t value) { return Send(frameId, 83, value, nullptr); }
int CtlSendValue84(uint32_t frameId, uintptr_t value) { return Send(frameId, 84, value, nullptr); }
int CtlSendValue86(uint32_t frameId, uintptr_t value) { return Send(frameId, 86, value, nullptr); }
int CtlSendValue88(uint32_t frameId, uintptr_t value) { return Send(frameId, 88, value, nullptr); }

// Here the caller supplies the out buffer and gets the send result back, so the buffer must
// already have the size and the starting contents that the handler expects.
int CtlSendOut70(uint32_t frameId, void* out) { return Send(frameId, 70, 0, out); }
int CtlSendOut73(uint32_t frameId, void* out) { return Send(frameId, 73, 0, out); }

uintptr_t CtlQueryValue70(uint32_t frameId) { return Query(frameId, 70, 0); }
uintptr_t CtlQueryValue71(uint32_t frameId) { return Query(frameId, 71, 0); }
uintptr_t CtlQueryValue72(uint32_t frameId) { return Query(frameId, 72, 0); }
uintptr_t CtlQueryValue73(uint32_t frameId) { return Query(frameId, 73, 0); }
uintptr_t CtlQueryValue74(uint32_t frameId) { return Query(frameId, 74, 0); }
// This sends exactly what CtlQueryValue71 sends; a change to the layout of one has to be made in
// the other too.
uintptr_t CtlGetValue71(uint32_t frameId) { return Query(frameId, 71, 0); }
uintptr_t CtlGetValue73(uint32_t frameId) { return Query(frameId, 73, 0); }
uintptr_t CtlGetValue74(uint32_t frameId) { return Query(frameId, 74, 0); }
uintptr_t CtlQueryValue77(uint32_t frameId) { return Query(frameId, 77, 0); }
uintptr_t CtlQueryValue79(uint32_t frameId) { return Query(frameId, 79, 0); }
uintptr_t CtlQueryValue80(uint32_t frameId) { return Query(frameId, 80, 0); }
uintptr_t CtlQueryIndexed70(uint32_t frameId, uintptr_t value) { return Query(frameId, 70, value); }
uintptr_t CtlQueryIndexed74(uint32_t frameId, uintptr_t value) { return Query(frameId, 74, value); }
uintptr_t CtlQueryIndexed75(uint32_t frameId, uintptr_t value) { return Query(frameId, 75, value); }
uintptr_t CtlQueryIndexed76(uint32_t frameId, uintptr_t value) { return Query(frameId, 76, value); }
uintptr_t CtlQueryIndexed78(uint32_t frameId, uintptr_t value) { return Query(frameId, 78, value); }

// The handler fills two adjacent words through out. Both start at 0, so a half that the handler
// leaves alone reads as 0, and a caller passes null for a half it does not want.
void CtlQueryPair70(uint32_t frameId, uintptr_t* first, uintptr_t* second) {
    uintptr_t pair[2] = {0, 0};
    FrameSendMsg(frameId, 70, nullptr, pair);
    if (first)
        *first = pair[0];
    if (second)
        *second = pair[1];
}

// The two words live on this stack frame, so msg is valid only during the call; a handler that
// needs them later has to copy them.
int CtlSendPair73(uint32_t frameId, uintptr_t first, uintptr_t second) {
    uintptr_t pair[2] = {first, second};
    return FrameSendMsg(frameId, 73, pair, nullptr);
}

int CtlSendPair83(uint32_t frameId, uintptr_t first, uintptr_t second) {
    uintptr_t pair[2] = {first, second};
    return FrameSendMsg(frameId, 83, pair, nullptr);
}

// A float cannot ride in the pointer as the integer values do, so msg is the address of this
// parameter, while CtlSendValue80 puts its integer in msg itself.
int CtlSendArgs80(uint32_t frameId, float value) { return FrameSendMsg(frameId, 80, &value, nullptr); }

// The answer comes back through msg while out is null, the reverse of CtlQueryValue74 with the
// same id. The handler may write only 32 bits.
uint32_t CtlGetValueByParam74(uint32_t frameId) {
    uint32_t word = 0;
    FrameSendMsg(frameId, 74, &word, nullptr);
    return word;
}

uint32_t CtlGetValueByParam76(uint32_t frameId) {
    uint32_t word = 0;
    FrameSendMsg(frameId, 76, &word, nullptr);
    return word;
}

int CtlSendPair85(uint32_t frameId, uintptr_t first, uintptr_t second) {
    uintptr_t pair[2] = {first, second};
    return FrameSendMsg(frameId, 85, pair, nullptr);
}

// The caller's own array is passed on without a copy or a length, so it must hold as many words as
// the handler reads. The cast only fits the untyped msg parameter; a handler must treat the words
// as read-only.
int CtlSendArgsRecord76(uint32_t frameId, const uintptr_t* words) {
    return FrameSendMsg(frameId, 76, const_cast<uintptr_t*>(words), nullptr);
}
