/*
 * Computes SHA-256 over a streaming state, using either portable code or, on x86, the processor's
 * SHA instructions. Sha256InitWith sets the starting words and stores the block function that
 * MdUpdate and MdFinal later call for whole blocks. The vector code rearranges h on entry and
 * restores its order on exit, so both block functions leave the same chaining value. A state must
 * be initialised before Update, and again after Final before it hashes another message.
 */
#include "base/crypt/sha256.h"

#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_SHA_EXTENSIONS 1
#endif

// The alignment is required by the aligned load in Sha256Group, which reads four constants at a
// time.
alignas(16) static const uint32_t s_k[64] = {  // round constants
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
};

namespace {

void Sha256BlocksPlain(uint32_t* h, const uint8_t* blocks, size_t count) {
    for (; count; --count, blocks += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = ByteLoadBe32(blocks + 4 * t);
        // Each new word needs earlier ones, down to t - 2, so they are built in order: w[16] uses
        // w[0], w[1], w[9] and w[14].
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 =
                std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 =
                std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                 hh = h[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            // Takes f's bit where e is 1 and g's bit where e is 0; maj below takes the majority of
            // a, b and c.
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = hh + s1 + ch + s_k[t] + w[t];
            const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = s0 + maj;
            // The shift runs from hh upward so each value is copied before it is overwritten; e
            // must take d before d takes c. Both sums are already formed from the old values.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the value it started from, and that sum is the start of
        // the next block.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#ifdef QV_SHA_EXTENSIONS

#define QV_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds: group G of the sixteen. w holds the message words of groups
// G-4 .. G-1 (each in slot group % 4) and receives those of group G; the
// recursion unrolls the block.
template <int G>
QV_SHA_TARGET inline void Sha256Group(__m128i& abef, __m128i& cdgh, __m128i w[4]) {
    // For group 4, msg1 combines words 0-3 with the small sigma of words 1-4, and alignr picks
    // words 9-12 out of slots 2 and 3. The msg2 step adds the sigma of the words two back, which
    // for words 18 and 19 are the new words 16 and 17.
    if constexpr (G >= 4) {
        const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[G & 3], w[(G + 1) & 3]),
                                          _mm_alignr_epi8(w[(G + 3) & 3], w[(G + 2) & 3], 4));
        w[G & 3] = _mm_sha256msg2_epu32(sum, w[(G + 3) & 3]);
    }
    __m128i msg =
        _mm_add_epi32(w[G & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(s_k) + G));
    // Each instruction runs two rounds and returns the new (a, b, e, f), while the old (a, b, e,
    // f) becomes the new (c, d, g, h). After this line the two names are therefore exchanged, and
    // the second call puts them right again.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
    // The instruction reads only the low two lanes, so the upper two sums are moved down for
    // rounds three and four.
    msg = _mm_shuffle_epi32(msg, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
    if constexpr (G < 15)
        Sha256Group<G + 1>(abef, cdgh, w);
}

QV_SHA_TARGET void Sha256BlocksExtensions(uint32_t* h, const uint8_t* blocks, size_t count) {
    // The instructions keep the working words as (a, b, e, f) and
    // (c, d, g, h), a and c in the top lanes.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // 0xB1 swaps the lanes within each pair and 0x1B reverses all four, so that one alignr and one
    // blend can gather the two registers from them.
    const __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count; --count, blocks += 64) {
        // Both registers are kept in their rearranged form, so the additions after the rounds need
        // no further shuffling.
        const __m128i abefSave = abef, cdghSave = cdgh;
        __m128i w[4];
        for (int g = 0; g < 4; ++g)
            w[g] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), swap);
        Sha256Group<0>(abef, cdgh, w);
        abef = _mm_add_epi32(abef, abefSave);
        cdgh = _mm_add_epi32(cdgh, cdghSave);
    }
    // Reverses the entry shuffles: the blend yields a to d and the alignr e to h, each with its
    // first word in the lowest lane as h expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

// On other processors ShaMethodAvailable refuses Extensions, so the assertion catches that request
// before the portable function is returned.
MdBlockProc Sha256Proc(ShaMethod method) {
    ASSERT(ShaMethodAvailable(method));
#ifdef QV_SHA_EXTENSIONS
    if (method == ShaMethod::Extensions)
        return Sha256BlocksExtensions;
#endif
    return Sha256BlocksPlain;
}

}  // namespace

void Sha256Init(Sha256State* state) {
    static const ShaMethod s_best =
        ShaMethodAvailable(ShaMethod::Extensions) ? ShaMethod::Extensions : ShaMethod::Plain;
    Sha256InitWith(state, s_best);
}

void Sha256InitWith(Sha256State* state, ShaMethod method) {
    ASSERT(state);
    // The words are copied into the state because hashing changes them in place.
    static const uint32_t init[SHA256_WORDS] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                0x1f83d9ab, 0x5be0cd19};
    for (size_t i = 0; i < SHA256_WORDS; ++i)
        state->h[i] = init[i];
    state->bytes = 0;
    state->proc = Sha256Proc(method);
}

void Sha256Update(Sha256State* state, const void* data, size_t bytes) {
    ASSERT(state);
    // A null pointer is accepted only with a zero length.
    ASSERT(data || !bytes);
    MdUpdate(state->h, state->block, &state->bytes, data, bytes, state->proc);
}

void Sha256Final(Sha256State* state, uint32_t words[SHA256_WORDS]) {
    ASSERT(state);
    ASSERT(words);
    // Padding is compressed into h here, so the words are complete only after this call.
    MdFinal(state->h, state->block, state->bytes, state->proc);
    for (size_t i = 0; i < SHA256_WORDS; ++i)
        words[i] = state->h[i];
}
