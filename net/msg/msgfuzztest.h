// The fuzz targets' keyed connection: parameters whose shared value is known
// (a server public value of 1) and a fixed key packet, so a harness can
// encrypt the fuzzer's message stream with the key the connection will use
// and the fuzzer works on messages, not ciphertext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/crypt/crypt.h"
#include "base/crypt/rc4.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "net/msg/msgconn.h"

namespace msgfuzz {

inline constexpr uint8_t KEY_PACKET[22] = {1, 22, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA,
                                           0xDC, 0xFE, 1, 2, 3, 4, 5, 6,
                                           7, 8, 9, 10, 11, 12};
inline constexpr uint8_t SEED[20] = {7};

// The parameter record to create the connection with.
inline const std::vector<uint8_t>& Params() {
    static const std::vector<uint8_t> s_params = [] {
        std::vector<uint8_t> rec(MSGCONN_DH_PARAM_BYTES, 0);
        ByteStoreLe32(rec.data(), 1);
        ByteStoreLe32(rec.data() + 4, 5);
        ByteStoreLe32(rec.data() + 8, 0xFFFFFFFB);
        ByteStoreLe32(rec.data() + 72, 1);  // the shared value is 1
        return rec;
    }();
    return s_params;
}

// Encrypts a message stream in place as the server would after KEY_PACKET.
inline void Encrypt(std::vector<uint8_t>* stream) {
    uint8_t key[20];
    for (int k = 0; k < 20; ++k)
        key[k] = uint8_t(KEY_PACKET[2 + k] ^ (k == 0 ? 1 : 0));
    CArray<uint8_t> mixed;
    CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof key, key, &mixed);
    Rc4State rc4;
    Rc4Init(&rc4, mixed.Count(), mixed.Ptr());
    Rc4Process(&rc4, stream->size(), stream->data(), stream->data());
}

// Feeds the stream in blocks of (byte 0 & 0x7F) + 1 bytes until receive
// answers 0.
template <class Receive>
void FeedBlocks(uint8_t first, const std::vector<uint8_t>& stream, Receive receive) {
    const size_t block = (first & 0x7F) + 1u;
    for (size_t at = 0; at < stream.size(); at += block) {
        const size_t n = stream.size() - at < block ? stream.size() - at : block;
        if (!receive(stream.data() + at, uint32_t(n)))
            break;
    }
}

}  // namespace msgfuzz
