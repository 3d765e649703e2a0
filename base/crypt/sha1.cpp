#include "base/crypt/sha1.h"

#include "base/crypt/mdblock.h"

#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

static void Sha1Block(uint32_t h[SHA1_WORDS], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = ByteLoadBe32(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void Sha1Init(Sha1State* state) {
    ASSERT(state);
    state->h[0] = 0x67452301;
    state->h[1] = 0xEFCDAB89;
    state->h[2] = 0x98BADCFE;
    state->h[3] = 0x10325476;
    state->h[4] = 0xC3D2E1F0;
    state->bytes = 0;
}

void Sha1Update(Sha1State* state, const void* data, size_t bytes) {
    ASSERT(state);
    ASSERT(data || !bytes);
    MdUpdate(state->h, state->block, &state->bytes, data, bytes, Sha1Block);
}

void Sha1Final(Sha1State* state, uint32_t words[SHA1_WORDS]) {
    ASSERT(state);
    ASSERT(words);
    MdFinal(state->h, state->block, state->bytes, Sha1Block);
    for (size_t i = 0; i < SHA1_WORDS; ++i)
        words[i] = state->h[i];
}
