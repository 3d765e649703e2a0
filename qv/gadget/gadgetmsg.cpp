// The gadget module's hand-written dispatch procedures (see gadgetmsg.h).
#include "qv/gadget/gadgetmsg.h"

#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "qv/char/charmsg.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/gadget/gadgetpriv.h"
#include "qv/net/gamemsg.h"

namespace gadgetmsg {

// Decodes gadget messages from little-endian records and passes them on: 266 and 271 to the gadget
// client, 269 to the character client. Messages 270 only gather text for the next 271, through a
// buffer and a drop flag that both handlers share.
std::vector<char16_t> s_text;  // the units without the terminator
bool s_dropping;               // a string was dropped since the last 271

void TextFree() {
    // Swapping with an empty vector releases the storage, where clear() would keep the capacity.
    std::vector<char16_t>().swap(s_text);
    s_dropping = false;
}

}  // namespace gadgetmsg

namespace {

// The gadget text; the game thread that runs the game connection alone
// uses it.
using gadgetmsg::s_dropping;
using gadgetmsg::s_text;
using gadgetmsg::TextFree;

void* ContextCreate() {
    return GadgetCliContextCreate();
}

void ContextDestroy(void* context) {
    GadgetCliContextDestroy(context);
}

}  // namespace

void GadgetMsgStartup() {
    PropRegisterCreate(PROP_SLOT_GADGET, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_GADGET, ContextDestroy);
}

int GadgetMsgRecv266(const uint8_t* record, void*) {
    // Only the low byte of the third word is kept: 0x1234 becomes 0x34.
    const uint32_t block[3] = {ByteLoadLe32(record + 8), ByteLoadLe32(record + 12),
                               uint32_t(uint8_t(ByteLoadLe32(record + 16)))};
    GadgetCliOnMsg266(ByteLoadLe32(record + 4), block, GameMsgText(record + 20));
    return 1;
}

// The same character-client operation as character message 126.
int GadgetMsgRecv269(const uint8_t* record, void*) {
    CharMsg126Record info;
    info.kind = ByteLoadLe32(record + 4);
    info.text = GameMsgText(record + 8);
    // The text field spans 122 two-byte units from offset 8, so the values sit at 252 and 256.
    info.a = ByteLoadLe32(record + 8 + 2 * 122);
    info.b = ByteLoadLe32(record + 12 + 2 * 122);
    CharCliOnMsg126(&info);
    return 1;
}

int GadgetMsgRecv270(const uint8_t* record, void*) {
    const char16_t* text = GameMsgText(record + 4);
    uint32_t n = 0;
    while (text[n])
        ++n;
    // With 32760 units held, 10 more would make 32770 and are dropped. A single unit after that
    // would fit but goes too, so the text never has a gap.
    if (s_dropping || s_text.size() + n > GADGET_TEXT_MAX_UNITS) {
        if (!s_dropping)
            LogMsg(2, "Gadget: the gadget text passes %u units; dropped until its end",
                   unsigned(GADGET_TEXT_MAX_UNITS));
        s_dropping = true;
        return 1;
    }
    s_text.insert(s_text.end(), text, text + n);
    return 1;
}

int GadgetMsgRecv271(const uint8_t* record, void*) {
    const uint32_t value = ByteLoadLe32(record + 4);
    if (s_text.empty()) {
        GadgetCliOnMsg271(value, nullptr);
    } else {
        s_text.push_back(0);
        GadgetCliOnMsg271(value, s_text.data());
    }
    // Must follow the call, which was given a pointer into this buffer.
    TextFree();
    return 1;
}

