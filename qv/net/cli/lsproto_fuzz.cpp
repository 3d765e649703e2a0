// Everything the login server sends is outside input. Whatever the message
// stream, the login protocol's handlers must neither fault nor read or
// write outside their records, nor keep more than their caps.
//
// The input is the decrypted stream of one login connection; the harness
// encrypts it with the key of a fixed key packet over parameters whose
// shared value is known (a server public value of 1), so the fuzzer works
// on messages. Byte 0 gives the block size ((byte 0 & 0x7F) + 1).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/msg/msgconn.h"
#include "net/msg/msgfuzztest.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/lspriv.h"

namespace {

int Ready(void*, uint32_t code) {
    return code == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    GcTestReset();
    GcAuthRegister();
    const std::vector<uint8_t>& params = msgfuzz::Params();
    MsgConn* conn = MsgConnCreate(nullptr, GC_PROTOCOL_AUTH, Ready, uint32_t(params.size()),
                                  params.data(), sizeof msgfuzz::SEED, msgfuzz::SEED);
    void* user = GcAuthTestAttach(conn);
    MsgConnReceive(conn, msgfuzz::KEY_PACKET, sizeof msgfuzz::KEY_PACKET, user);
    std::vector<uint8_t> stream(data + 1, data + size);
    msgfuzz::Encrypt(&stream);
    msgfuzz::FeedBlocks(data[0], stream, [&](const uint8_t* block, uint32_t n) {
        return MsgConnReceive(conn, block, n, user) != 0;
    });
    GcTestReset();
    GcAuthUnregister();
    return 0;
}
