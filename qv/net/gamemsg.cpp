/*
 * Puts outgoing game messages together field by field in a writer the caller owns, and enters the
 * modules' tables in the game channel. The put helpers append at the writer's current offset, so
 * they must run in the field order of the message. Strings, arrays and items always take their
 * whole room, which keeps the fields behind them at fixed offsets. GameMsgSend comes last, because
 * it takes the record's length from that offset.
 */
#include "qv/net/gamemsg.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "net/msg/msgconn.h"
#include "qv/account/accountmsggen.h"
#include "qv/agent/agentmsggen.h"
#include "qv/char/charmsg.h"
#include "qv/cinematic/cinematicmsggen.h"
#include "qv/comm/commmsggen.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/guild/guildmsggen.h"
#include "qv/item/itemmsggen.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgame.h"
#include "qv/party/partymsggen.h"
#include "qv/trade/trademsggen.h"

void GameMsgRegisterAll() {
    AgentMsgRegister();
    TradeMsgRegister();
    AccountMsgRegister();
    CharMsgRegister();
    CinematicMsgRegister();
    CommMsgRegister();
    GadgetMsgRegister();
    ItemMsgRegister();
    MissionMsgRegister();
    PartyMsgRegister();
    GuildMsgRegister();
}

void GameMsgPutPosition(CByteWriter* w, const GamePosition* pos) {
    ASSERT(pos);
    w->F32(pos->x);
    w->F32(pos->y);
    w->U32(pos->plane);
}

void GameMsgPutFloats(CByteWriter* w, const float* values, unsigned count) {
    ASSERT(values);
    for (unsigned i = 0; i < count; ++i)
        w->F32(values[i]);
}

void GameMsgPutBytes(CByteWriter* w, const void* data, uint32_t bytes) {
    ASSERT(data);
    w->Write(data, bytes);
}

void GameMsgPutString(CByteWriter* w, const char16_t* text, uint32_t room) {
    ASSERT(text);
    uint32_t n = 0;
    // The last unit stays free for the terminator: with a room of 6, "abcdefgh" is written as
    // abcde and one zero.
    for (; n + 1 < room && text[n]; ++n)
        w->U16(text[n]);
    for (; n < room; ++n)
        w->U16(0);
}

void GameMsgPutArray(CByteWriter* w, uint32_t count, const void* elements, uint32_t elementBytes,
                     uint32_t most) {
    ASSERT(count <= most);
    ASSERT(elements || !count);
    w->U32(count);
    const uint8_t* p = static_cast<const uint8_t*>(elements);
    for (uint32_t i = 0; i < count; ++i) {
        switch (elementBytes) {
        case 1:
            w->U8(p[i]);
            break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            w->U16(v);
            break;
        }
        // Every width but 1 and 2 is read as 4 bytes per element, so callers pass 1, 2 or 4.
        default: {
            uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            w->U32(v);
            break;
        }
        }
    }
    // Fills by bytes: 3 elements of 2 bytes in a room of 8 leave bytes 6 to 15 to write.
    for (uint32_t i = count * elementBytes; i < most * elementBytes; ++i)
        w->U8(0);
}

void GameMsgPutItems(CByteWriter* w, uint32_t count, const uint32_t* items, uint32_t words,
                     uint32_t most) {
    ASSERT(count <= most);
    ASSERT(items || !count);
    w->U32(count);
    for (uint32_t i = 0; i < count * words; ++i)
        w->U32(items[i]);
    for (uint32_t i = count * words; i < most * words; ++i)
        w->U32(0);
}

void GameMsgSend(CByteWriter* w, const uint8_t* record) {
    ASSERT(!w->Error());
    if (MsgConn* conn = GcGetGameConnection())
        MsgConnSend(conn, uint32_t(w->Offset()), record);
}
