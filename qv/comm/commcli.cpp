/*
 * Remembers sent chat texts in a ring of slots and, when a forward record names a slot, passes
 * that text to GcSendText. Each filled slot owns its copy, which is freed on overwrite, clear or
 * reset. Going the other way, coded chat lines get their player names filled in and are broadcast
 * to the UI, and server codes are looked up as text ids.
 */
#include "qv/comm/commcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charplayer.h"
#include "qv/comm/commclipriv.h"
#include "qv/comm/commmsggen.h"
#include "qv/net/cli/lscli.h"

char16_t* commcli::s_ring[COMM_RING_SLOTS];
unsigned commcli::s_writeIndex;

namespace {

using commcli::s_ring;
using commcli::s_writeIndex;

void FreeRing() {
    for (char16_t*& slot : s_ring) {
        if (slot)
            MemFree(slot);
        // Null marks the slot as empty, so CommCliForward skips it and a later send does not free
        // the text twice.
        slot = nullptr;
    }
}

// Chat lines may carry numbers a server put in them: a number with class
// bits names no player (the character client asserts on those).
const char16_t* PlayerName(uint32_t player) {
    if (player & CHAR_CLASS_BASE_MASK)
        return nullptr;
    return CharCliPlayerGetCodedName(player);
}

struct ServerText {
    uint32_t code;
    uint32_t textId;
};
constexpr ServerText SERVER_TEXTS[] = {
    {2, 1646},    {23, 501},   {28, 715},   {31, 1275},  {36, 499},   {37, 500},
    {44, 1268},   {52, 1922},  {53, 1920},  {54, 1921},  {55, 1918},  {65, 1924},
    {91, 502},    {117, 1919}, {118, 1646}, {123, 1294}, {231, 83574},
};

}  // namespace

void CommCliSendChat(const char16_t* text, uint32_t targetAgent) {
    ASSERT(text);
    char16_t*& slot = s_ring[s_writeIndex];
    if (slot)
        MemFree(slot);
    slot = StrDupW(text);
    // After COMM_RING_SLOTS more sends this slot is overwritten, so an index names a given text
    // only until then.
    s_writeIndex = (s_writeIndex + 1) % COMM_RING_SLOTS;
    CommMsgSend106(targetAgent, text);
}

int CommCliOnForward(const uint8_t* record, void*) {
    CommCliForward(ByteLoadLe32(record + 4));
    return 1;
}

void CommCliForward(uint32_t index) {
    if (index >= COMM_RING_SLOTS || !s_ring[index])
        return;
    GcSendText(s_ring[index]);
}

void CommCliPostChatLine(uint32_t channel, const char16_t* codedText) {
    ASSERT_TEXT(TextValidateCoded(codedText), "TextValidateCoded(codedText)");
    const char16_t* text = TextReplaceParams(codedText, TEXT_PARAM_ID1, TEXT_PARAM_ID3, PlayerName);
    CommChatLine line{channel, text};
    // The line lives on this stack frame, so a listener that keeps it has to copy it.
    FrameBroadcastMsg(UI_MSG_COMM_CHAT_LINE, &line, nullptr);
}

void CommCliClearRing() {
    // The write index stays where it is; CommCliReset also starts again at slot 0.
    FreeRing();
}

void CommCliReset() {
    s_writeIndex = 0;
    FreeRing();
}

uint32_t CommCliGetServerText(uint32_t code) {
    for (const ServerText& entry : SERVER_TEXTS)
        if (entry.code == code)
            return entry.textId;
    return 0;
}
