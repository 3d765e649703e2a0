// Everything a game server sends is outside input. Whatever the message
// stream of protocol 0, the game connection's dispatch and its handlers
// (the game commands and every game module's tables, which the connection
// registers) must neither fault nor read or write outside their records.
//
// The input is the decrypted stream of one ready game connection; the
// harness encrypts it with the key of a fixed key packet over parameters
// whose shared value is known (a server public value of 1), so the fuzzer
// works on messages, and feeds it to GcGameDispatch as received data.
// Byte 0 gives the block size ((byte 0 & 0x7F) + 1).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/crypt/crypt.h"
#include "base/crypt/rc4.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "net/msg/msgconn.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/net/cli/lspriv.h"

namespace {

constexpr uint8_t KEY_PACKET[22] = {1, 22, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                    1,  2,  3,    4,    5,    6,    7,    8,    9,    10, 11, 12};

std::vector<uint8_t> SmallParams() {
    std::vector<uint8_t> rec(MSGCONN_DH_PARAM_BYTES, 0);
    ByteStoreLe32(rec.data(), 1);
    ByteStoreLe32(rec.data() + 4, 5);
    ByteStoreLe32(rec.data() + 8, 0xFFFFFFFB);
    ByteStoreLe32(rec.data() + 72, 1);  // the shared value is 1
    return rec;
}

int Ready(void*, uint32_t code) {
    return code == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    GcTestReset();
    GcGameRegister();
    static const std::vector<uint8_t> s_params = SmallParams();
    const uint8_t seed[20] = {7};
    MsgConn* conn = MsgConnCreate(nullptr, GC_PROTOCOL_GAME, Ready, uint32_t(s_params.size()),
                                  s_params.data(), sizeof seed, seed);
    MsgConnReceive(conn, KEY_PACKET, sizeof KEY_PACKET, nullptr);
    void* state = GcGameTestAttach(conn);
    uint8_t key[20];
    for (int k = 0; k < 20; ++k)
        key[k] = uint8_t(KEY_PACKET[2 + k] ^ (k == 0 ? 1 : 0));
    CArray<uint8_t> mixed;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof key, key, &mixed);
    Rc4State rc4;
    Rc4Init(&rc4, mixed.Count(), mixed.Ptr());
    std::vector<uint8_t> stream(data + 1, data + size);
    Rc4Process(&rc4, stream.size(), stream.data(), stream.data());
    const size_t block = (data[0] & 0x7F) + 1u;
    for (size_t at = 0; at < stream.size(); at += block) {
        const size_t n = stream.size() - at < block ? stream.size() - at : block;
        if (!GcGameDispatch(4, nullptr, uint32_t(n), stream.data() + at, &state))
            break;
    }
    GcGameDispatch(2, nullptr, 0, nullptr, &state);
    GcGameDispatch(3, nullptr, 0, nullptr, &state);
    GcTestReset();
    GcGameUnregister();
    GadgetMsgTestReset();
    return 0;
}
