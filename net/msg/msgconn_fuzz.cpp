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

#include "base/crypt/crypt.h"
#include "base/crypt/rc4.h"
#include "base/rtl/array.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgtest.h"

namespace {

constexpr uint32_t FUZZ_PROTOCOL = 0x4D7F;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    // Registered for each input, so nothing outlives it.
    msgtest::RegisterChannel(FUZZ_PROTOCOL);
    static const std::vector<uint8_t> s_params = SmallParams();
    const uint8_t seed[20] = {7};
    MsgConn* conn = MsgConnCreate(nullptr, FUZZ_PROTOCOL, msgtest::Callback,
                                  uint32_t(s_params.size()), s_params.data(), sizeof seed, seed);
    msgtest::Inbox inbox;
    const size_t block = (data[0] & 0x7F) + 1u;
    std::vector<uint8_t> stream(data + 1, data + size);
    if (!(data[0] & 0x80)) {
        MsgConnReceive(conn, KEY_PACKET, sizeof KEY_PACKET, &inbox);
        uint8_t key[20];
        for (int k = 0; k < 20; ++k)
            key[k] = uint8_t(KEY_PACKET[2 + k] ^ (k == 0 ? 1 : 0));
        CArray<uint8_t> mixed;
        CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof key, key, &mixed);
        Rc4State rc4;
        Rc4Init(&rc4, mixed.Count(), mixed.Ptr());
        Rc4Process(&rc4, stream.size(), stream.data(), stream.data());
    }
    for (size_t at = 0; at < stream.size(); at += block) {
        const size_t n = stream.size() - at < block ? stream.size() - at : block;
        if (!MsgConnReceive(conn, stream.data() + at, uint32_t(n), &inbox))
            break;
    }
    MsgConnDestroy(conn, 0, 0);
    MsgChannelUnregister(FUZZ_PROTOCOL, 0);
    return 0;
}
