#include "base/crypt/rc4.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

void Rc4Init(Rc4State* state, size_t bytes, const void* key) {
    ASSERT(state);
    ASSERT(bytes);
    ASSERT(key);
    const uint8_t* k = static_cast<const uint8_t*>(key);
    uint8_t* s = state->s;
    for (unsigned i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    unsigned j = 0;
    size_t keyIndex = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + k[keyIndex]) & 0xFF;
        if (++keyIndex == bytes)
            keyIndex = 0;
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    state->i = 0;
    state->j = 0;
}

namespace {

// One keystream byte. The two entries are read once into locals and the
// output is formed before anything else is stored, so no store can force a
// reload of the state; byte-wide indices wrap by themselves.
inline uint8_t Rc4Next(uint8_t* s, uint8_t& i, uint8_t& j) {
    ++i;
    const uint8_t si = s[i];
    j = uint8_t(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[uint8_t(si + sj)];
}

}  // namespace

void Rc4Process(Rc4State* state, size_t bytes, const void* in, void* out) {
    ASSERT(state);
    ASSERT((in && out) || !bytes);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    uint8_t* s = state->s;
    uint8_t i = uint8_t(state->i);
    uint8_t j = uint8_t(state->j);
    // Eight keystream bytes gather in a word before one load and one store
    // of the data, which keeps the stores to the state and to the output
    // apart.
    size_t n = 0;
#if defined(__x86_64__)
    // The indices live in the low bytes of 64-bit registers, so their
    // additions wrap by themselves and address the state directly, and each
    // keystream byte goes straight into the low byte of the rotating word:
    // nine instructions a byte, where the compiler's own take needs about
    // fifteen.
    uint64_t i64 = i, j64 = j;
    for (; n + 8 <= bytes; n += 8) {
        uint64_t key, x, y;
#define QV_RC4_STEP                    \
    "inc %b[i]\n\t"                    \
    "movzbl (%[s],%[i]), %k[x]\n\t"    \
    "add %b[x], %b[j]\n\t"             \
    "movzbl (%[s],%[j]), %k[y]\n\t"    \
    "movb %b[y], (%[s],%[i])\n\t"      \
    "movb %b[x], (%[s],%[j])\n\t"      \
    "add %b[x], %b[y]\n\t"             \
    "ror $8, %[key]\n\t"               \
    "movb (%[s],%[y]), %b[key]\n\t"
        asm(QV_RC4_STEP QV_RC4_STEP QV_RC4_STEP QV_RC4_STEP QV_RC4_STEP QV_RC4_STEP QV_RC4_STEP
                QV_RC4_STEP "ror $8, %[key]"
            : [i] "+r"(i64), [j] "+r"(j64), [key] "=&r"(key), [x] "=&r"(x), [y] "=&r"(y)
            : [s] "r"(s)
            : "memory", "cc");
#undef QV_RC4_STEP
        ByteStoreLe64(dst + n, ByteLoadLe64(src + n) ^ key);
    }
    i = uint8_t(i64);
    j = uint8_t(j64);
#else
    for (; n + 8 <= bytes; n += 8) {
        uint64_t key = 0;
#pragma GCC unroll 8
        for (unsigned k = 0; k < 8; ++k)
            key |= uint64_t(Rc4Next(s, i, j)) << (8 * k);
        ByteStoreLe64(dst + n, ByteLoadLe64(src + n) ^ key);
    }
#endif
    for (; n < bytes; ++n)
        dst[n] = uint8_t(src[n] ^ Rc4Next(s, i, j));
    state->i = i;
    state->j = j;
}
