/*
 * Computes SHA-1 over a streaming state, using either portable code or, on x86, the processor's
 * SHA instructions. Sha1InitWith stores the chosen block function in the state, and Sha1Update and
 * Sha1Final hand it to MdUpdate and MdFinal, which do the buffering and padding. Both block
 * functions keep h in the same layout between calls, so the framing works alike for either.
 */
#include "base/crypt/sha1.h"

#include <bit>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_SHA_EXTENSIONS 1
#endif

namespace {

// One 20-round stage: the stage's function and constant are fixed, so the
// rounds test no round number.
template <typename F>
inline void Sha1Stage(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                      const uint32_t* w, uint32_t k, F f) {
    for (int t = 0; t < 20; ++t) {
        // All five old values go into temp, so it is formed before the shifting below overwrites
        // them. The caller offsets w, so t = 0 in the third stage means word 40.
        const uint32_t temp = std::rotl(a, 5) + f(b, c, d) + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
}

void Sha1BlocksPlain(uint32_t* h, const uint8_t* blocks, size_t count) {
    for (; count; --count, blocks += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t)
            w[t] = ByteLoadBe32(blocks + 4 * t);
        // Each word depends on words at least three back, so the order must be ascending: w[16]
        // comes from w[13], w[8], w[2] and w[0].
        for (int t = 16; t < 80; ++t)
            w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // The first function takes y's bit where x is 1 and z's bit where x is 0; the third
        // stage's takes the majority of the three bits.
        Sha1Stage(a, b, c, d, e, w, 0x5A827999,
                  [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); });
        Sha1Stage(a, b, c, d, e, w + 20, 0x6ED9EBA1,
                  [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
        Sha1Stage(a, b, c, d, e, w + 40, 0x8F1BBCDC,
                  [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); });
        Sha1Stage(a, b, c, d, e, w + 60, 0xCA62C1D6,
                  [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#ifdef QV_SHA_EXTENSIONS

// Lets these functions use the SHA instructions even if the rest of the build does not enable
// them, so they may run only where ShaMethodAvailable says so.
#define QV_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds: group G of the twenty. w holds the message words of groups
// G-4 .. G-1 (each in slot group % 4) and receives those of group G.
template <int G>
QV_SHA_TARGET inline void Sha1Group(__m128i& abcd, __m128i& prev, __m128i w[4], __m128i e0) {
    // Groups 0 to 3 use the loaded words as they are. Group 4 overwrites slot 0 (words 0-3) with
    // words 16-19, made from all four slots.
    if constexpr (G >= 4) {
        w[G & 3] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[G & 3], w[(G + 1) & 3]), w[(G + 2) & 3]),
            w[(G + 3) & 3]);
    }
    // The e for this group is the a of four rounds earlier, rotated by 30, which sha1nexte takes
    // from prev and adds to the words. Group 0 has no earlier group, so it adds e0 directly and
    // never reads prev.
    const __m128i e = G ? _mm_sha1nexte_epu32(prev, w[G & 3]) : _mm_add_epi32(e0, w[0]);
    prev = abcd;
    // G / 5 selects the stage's function and constant: groups 0-4 give 0, groups 15-19 give 3. The
    // instruction needs it as a compile-time constant, hence the template parameter.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G < 19)
        Sha1Group<G + 1>(abcd, prev, w, e0);
}

QV_SHA_TARGET void Sha1BlocksExtensions(uint32_t* h, const uint8_t* blocks, size_t count) {
    // The instructions keep a, b, c, d in one register, a in the top lane,
    // and e in the top lane of another; message words go top lane first.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, since loading puts h[0] in the lowest; the same shuffle undoes
    // it before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; count; --count, blocks += 64) {
        const __m128i abcdSave = abcd, e0Save = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), reverse);
        __m128i prev;
        Sha1Group<0>(abcd, prev, w, e0);
        // After group 19, prev holds the state before the last four rounds, so its rotated a is
        // the final e; the same instruction adds the saved e.
        e0 = _mm_sha1nexte_epu32(prev, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#endif

MdBlockProc Sha1Proc(ShaMethod method) {
    ASSERT(ShaMethodAvailable(method));
#ifdef QV_SHA_EXTENSIONS
    if (method == ShaMethod::Extensions)
        return Sha1BlocksExtensions;
#endif
    return Sha1BlocksPlain;
}

}  // namespace

void Sha1Init(Sha1State* state) {
    // The processor is asked once, on the first call, and the answer is kept.
    static const ShaMethod s_best =
        ShaMethodAvailable(ShaMethod::Extensions) ? ShaMethod::Extensions : ShaMethod::Plain;
    Sha1InitWith(state, s_best);
}

void Sha1InitWith(Sha1State* state, ShaMethod method) {
    ASSERT(state);
    state->h[0] = 0x67452301;
    state->h[1] = 0xEFCDAB89;
    state->h[2] = 0x98BADCFE;
    state->h[3] = 0x10325476;
    state->h[4] = 0xC3D2E1F0;
    state->bytes = 0;
    state->proc = Sha1Proc(method);
}

void Sha1Update(Sha1State* state, const void* data, size_t bytes) {
    ASSERT(state);
    ASSERT(data || !bytes);
    MdUpdate(state->h, state->block, &state->bytes, data, bytes, state->proc);
}

void Sha1Final(Sha1State* state, uint32_t words[SHA1_WORDS]) {
    ASSERT(state);
    ASSERT(words);
    MdFinal(state->h, state->block, state->bytes, state->proc);
    // The words are copied as integers, with no byte order applied.
    for (size_t i = 0; i < SHA1_WORDS; ++i)
        words[i] = state->h[i];
}
