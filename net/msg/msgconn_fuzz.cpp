// Everything a server sends is outside input. Whatever the bytes, however
// they are cut into blocks, the receive path must neither fault nor read or
// write outside the connection's record, nor allocate by what they say.
//
// Input: byte 0 chooses the path and the block size. With bit 7 set the
// rest is fed as it stands, so the control packets are fuzzed; otherwise
// the rest is the decrypted message stream, which the harness encrypts
// with the key of a fixed key packet (a server public value of 1 makes the
// shared value known), so the fuzzer works on messages, not ciphertext.
// Blocks are (byte 0 & 0x7F) + 1 bytes long.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/msg/msgconn.h"
#include "net/msg/msgfuzztest.h"
#include "net/msg/msgtest.h"

namespace {

constexpr uint32_t FUZZ_PROTOCOL = 0x4D7F;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    // Registered for each input, so nothing outlives it.
    msgtest::RegisterChannel(FUZZ_PROTOCOL);
    const std::vector<uint8_t>& params = msgfuzz::Params();
    MsgConn* conn = MsgConnCreate(nullptr, FUZZ_PROTOCOL, msgtest::Callback,
                                  uint32_t(params.size()), params.data(), sizeof msgfuzz::SEED,
                                  msgfuzz::SEED);
    msgtest::Inbox inbox;
    std::vector<uint8_t> stream(data + 1, data + size);
    if (!(data[0] & 0x80)) {
        MsgConnReceive(conn, msgfuzz::KEY_PACKET, sizeof msgfuzz::KEY_PACKET, &inbox);
        msgfuzz::Encrypt(&stream);
    }
    msgfuzz::FeedBlocks(data[0], stream, [&](const uint8_t* block, uint32_t n) {
        return MsgConnReceive(conn, block, n, &inbox) != 0;
    });
    MsgConnDestroy(conn, 0, 0);
    MsgChannelUnregister(FUZZ_PROTOCOL, 0);
    return 0;
}
