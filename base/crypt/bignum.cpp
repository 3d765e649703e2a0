#include "base/crypt/bignum.h"

#include <algorithm>
#include <bit>

#include "base/crypt/cryptsettings.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"

static_assert(std::endian::native == std::endian::little,
              "GetBytes hands out the digit storage as the little-endian byte string");

using Val = CBigNum::Val;

// Stack buffers for temporaries: enough for the product of two 2048-bit
// numbers with room for a normalising shift, so exponentiation with moduli
// of that size never touches the heap.
static constexpr size_t BIGNUM_STACK_DIGITS = 136;

static constexpr unsigned VAL_BITS = 8 * sizeof(Val);

// The minimal-standard step that Random applies to seed digits.
static Val RandomStep(Val c) {
    return Val(c * 48271u + c / 44488u) & 0x7FFFFFFFu;
}

// Two digit strings of one length, as numbers.
static int CompareDigits(const Val* a, const Val* b, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

CBigNum::CBigNum(Val value) {
    SetValue(value);
}

CBigNum::CBigNum(size_t bytes, const void* data) {
    SetBytes(bytes, data);
}

CBigNum::CBigNum(Val* storage, size_t alloc) {
    ASSERT(storage || !alloc);
    ASSERT(alloc <= BIGNUM_MAX_DIGITS);
    m_data = storage;
    m_alloc = uint32_t(alloc);
    m_callerOwned = true;
}

CBigNum::~CBigNum() {
    if (!m_callerOwned)
        MemFree(m_data);
}

Val CBigNum::operator[](size_t index) const {
    ASSERT(index < m_count);
    return m_data[index];
}

void CBigNum::Reserve(size_t digits) {
    ASSERT(digits <= BIGNUM_MAX_DIGITS);
    if (digits <= m_alloc)
        return;
    size_t alloc = std::max(digits, std::min(2 * size_t(m_alloc), BIGNUM_MAX_DIGITS));
    if (m_callerOwned) {
        Val* data = static_cast<Val*>(MEMALLOC(alloc * sizeof(Val), 0));
        MemCopy(data, m_data, m_count * sizeof(Val));
        m_data = data;
        m_callerOwned = false;
    } else {
        m_data = static_cast<Val*>(MEMREALLOC(m_data, alloc * sizeof(Val), 0));
    }
    m_alloc = uint32_t(alloc);
}

void CBigNum::SetCount(size_t digits) {
    Reserve(digits);
    m_count = uint32_t(digits);
}

void CBigNum::Normalize() {
    while (m_count && !m_data[m_count - 1])
        --m_count;
}

void CBigNum::SetBytes(size_t bytes, const void* data) {
    ASSERT(data || !bytes);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Leading zeros carry no value and must not count against the ceiling.
    while (bytes && !src[bytes - 1])
        --bytes;
    const size_t digits = (bytes + sizeof(Val) - 1) / sizeof(Val);
    SetCount(digits);
    if (digits) {
        m_data[digits - 1] = 0;
        MemMove(m_data, src, bytes);
    }
}

const uint8_t* CBigNum::GetBytes(size_t* bytes) const {
    ASSERT(bytes);
    *bytes = size_t(m_count) * sizeof(Val);
    return reinterpret_cast<const uint8_t*>(m_data);
}

void CBigNum::Set(const CBigNum& other) {
    if (&other == this)
        return;
    SetCount(other.m_count);
    MemCopy(m_data, other.m_data, size_t(m_count) * sizeof(Val));
}

void CBigNum::SetValue(Val value) {
    SetCount(value ? 1 : 0);
    if (value)
        m_data[0] = value;
}

int CBigNum::Compare(const CBigNum& a) const {
    const size_t thisCount = m_count;
    const size_t compCount = a.m_count;
    ASSERT(!thisCount || (*this)[thisCount - 1]);
    ASSERT(!compCount || a[compCount - 1]);
    if (thisCount != compCount)
        return thisCount > compCount ? 1 : -1;
    return CompareDigits(m_data, a.m_data, thisCount);
}

void CBigNum::Multiply(const CBigNum& a, const CBigNum& b) {
    if (!a.m_count || !b.m_count) {
        m_count = 0;
        return;
    }
    if (this == &a || this == &b) {
        Val buf[BIGNUM_STACK_DIGITS];
        CBigNum t(buf, BIGNUM_STACK_DIGITS);
        t.Multiply(a, b);
        Set(t);
        return;
    }
    const size_t na = a.m_count, nb = b.m_count;
    SetCount(na + nb);
    MemZero(m_data, (na + nb) * sizeof(Val));
    for (size_t i = 0; i < na; ++i) {
        uint64_t carry = 0;
        const uint64_t ai = a.m_data[i];
        for (size_t j = 0; j < nb; ++j) {
            // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: no overflow.
            uint64_t t = ai * b.m_data[j] + m_data[i + j] + carry;
            m_data[i + j] = Val(t);
            carry = t >> VAL_BITS;
        }
        m_data[i + nb] = Val(carry);
    }
    Normalize();
}

void CBigNum::Square(const CBigNum& a) {
    const size_t n = a.m_count;
    if (!n) {
        m_count = 0;
        return;
    }
    if (this == &a) {
        Val buf[BIGNUM_STACK_DIGITS];
        CBigNum t(buf, BIGNUM_STACK_DIGITS);
        t.Square(a);
        Set(t);
        return;
    }
    SetCount(2 * n);
    Val* r = m_data;
    const Val* x = a.m_data;
    MemZero(r, 2 * n * sizeof(Val));
    // Each cross product once...
    for (size_t i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (size_t j = i + 1; j < n; ++j) {
            uint64_t t = uint64_t(x[i]) * x[j] + r[i + j] + carry;
            r[i + j] = Val(t);
            carry = t >> VAL_BITS;
        }
        r[i + n] = Val(carry);
    }
    // ...doubled (the sum is below a^2 / 2, so the top bit shifted out is 0)...
    for (size_t i = 2 * n - 1; i > 0; --i)
        r[i] = (r[i] << 1) | (r[i - 1] >> (VAL_BITS - 1));
    r[0] <<= 1;
    // ...plus the squares on the diagonal.
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t sq = uint64_t(x[i]) * x[i];
        uint64_t t = uint64_t(r[2 * i]) + Val(sq) + carry;
        r[2 * i] = Val(t);
        t = uint64_t(r[2 * i + 1]) + (sq >> VAL_BITS) + (t >> VAL_BITS);
        r[2 * i + 1] = Val(t);
        carry = t >> VAL_BITS;
    }
    Normalize();
}

void CBigNum::ShiftLeft(const CBigNum& a, unsigned b) {
    ASSERT(b < 8 * sizeof(Val));
    const size_t n = a.m_count;
    if (!n || !b) {
        Set(a);
        return;
    }
    // Top down, so the shift also works in place.
    SetCount(n + 1);
    const Val* src = a.m_data;  // read after SetCount: a may be this number
    m_data[n] = src[n - 1] >> (VAL_BITS - b);
    for (size_t i = n - 1; i > 0; --i)
        m_data[i] = (src[i] << b) | (src[i - 1] >> (VAL_BITS - b));
    m_data[0] = src[0] << b;
    Normalize();
}

void CBigNum::ShiftRight(const CBigNum& a, unsigned b) {
    ASSERT(b < 8 * sizeof(Val));
    const size_t n = a.m_count;
    if (!n || !b) {
        Set(a);
        return;
    }
    SetCount(n);
    const Val* src = a.m_data;
    for (size_t i = 0; i + 1 < n; ++i)
        m_data[i] = (src[i] >> b) | (src[i + 1] << (VAL_BITS - b));
    m_data[n - 1] = src[n - 1] >> b;
    Normalize();
}

void CBigNum::Divide(const CBigNum& a, const CBigNum& b, CBigNum* remainder,
                     CBigNum* quotient) {
    ASSERT_TEXT(!remainder || remainder != quotient, "instance != remainder");
    const size_t n = b.m_count;
    ASSERT_TEXT(n && MathHighBitPos(b.m_data[n - 1]) == VAL_BITS - 1,
                "MathHighBitPos(b[b.Count() - 1]) == 8 * sizeof(Val) - 1");
    size_t na = a.m_count;
    while (na && !a.m_data[na - 1])  // a seed may carry top zero digits
        --na;
    if (na < n || (na == n && CompareDigits(a.m_data, b.m_data, n) < 0)) {
        if (remainder) {
            remainder->Set(a);
            remainder->Normalize();
        }
        if (quotient)
            quotient->m_count = 0;
        return;
    }

    // Scratch copies, so outputs may be inputs: the remainder forms in u,
    // the quotient in q, and both are written out only at the end.
    Val ubuf[BIGNUM_STACK_DIGITS], qbuf[BIGNUM_STACK_DIGITS];
    CBigNum u(ubuf, BIGNUM_STACK_DIGITS), q(qbuf, BIGNUM_STACK_DIGITS);
    const size_t m = na - n;
    u.SetCount(na + 1);
    MemCopy(u.m_data, a.m_data, na * sizeof(Val));
    u.m_data[na] = 0;
    q.SetCount(m + 1);
    Val* un = u.m_data;
    Val* qn = q.m_data;
    const Val* v = b.m_data;

    if (n == 1) {
        uint64_t rem = 0;
        for (size_t j = na; j-- > 0;) {
            const uint64_t num = (rem << VAL_BITS) | un[j];
            qn[j] = Val(num / v[0]);
            rem = num % v[0];
        }
        un[0] = Val(rem);
    } else {
        // Knuth's algorithm D; the divisor is already normalised.
        const uint64_t base = uint64_t(1) << VAL_BITS;
        for (size_t j = m + 1; j-- > 0;) {
            const uint64_t num = (uint64_t(un[j + n]) << VAL_BITS) | un[j + n - 1];
            uint64_t qhat = num / v[n - 1];
            uint64_t rhat = num % v[n - 1];
            while (qhat >= base || qhat * v[n - 2] > ((rhat << VAL_BITS) | un[j + n - 2])) {
                --qhat;
                rhat += v[n - 1];
                if (rhat >= base)
                    break;
            }
            // u[j..j+n] -= qhat * v
            int64_t k = 0, t = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint64_t p = qhat * v[i];
                t = int64_t(un[i + j]) - k - int64_t(p & 0xFFFFFFFFu);
                un[i + j] = Val(t);
                k = int64_t(p >> VAL_BITS) - (t >> VAL_BITS);
            }
            t = int64_t(un[j + n]) - k;
            un[j + n] = Val(t);
            qn[j] = Val(qhat);
            if (t < 0) {  // qhat was one too large: add the divisor back
                --qn[j];
                k = 0;
                for (size_t i = 0; i < n; ++i) {
                    t = int64_t(un[i + j]) + v[i] + k;
                    un[i + j] = Val(t);
                    k = t >> VAL_BITS;
                }
                un[j + n] = Val(un[j + n] + k);
            }
        }
    }

    if (remainder) {
        remainder->SetCount(n);
        MemCopy(remainder->m_data, un, n * sizeof(Val));
        remainder->Normalize();
    }
    if (quotient) {
        q.Normalize();
        quotient->Set(q);
    }
}

void CBigNum::Mod(const CBigNum& a, const CBigNum& b, CBigNum* remainder, CBigNum* quotient) {
    ASSERT(b.Count() && b[b.Count() - 1]);
    const unsigned s = VAL_BITS - 1 - MathHighBitPos(b.m_data[b.m_count - 1]);
    if (!s) {
        Divide(a, b, remainder, quotient);
        return;
    }
    // Shifting both operands leaves the quotient as it is and scales the
    // remainder by 2^s, which is shifted back out.
    Val abuf[BIGNUM_STACK_DIGITS], bbuf[BIGNUM_STACK_DIGITS];
    CBigNum as(abuf, BIGNUM_STACK_DIGITS), bs(bbuf, BIGNUM_STACK_DIGITS);
    as.ShiftLeft(a, s);
    bs.ShiftLeft(b, s);
    Divide(as, bs, remainder, quotient);
    if (remainder)
        remainder->ShiftRight(*remainder, s);
}

namespace {

// The loops over limbs unroll, which makes the versions with a fixed limb
// count straight code. The sanitizer builds keep them loops: there each copy
// carries its own checks and counters, and unrolled they made this file take
// longer to compile than any folder of the tree (an unroll changes no
// result).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_LIMB_LOOPS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_LIMB_LOOPS 1
#endif
#ifdef QV_LIMB_LOOPS
#define QV_LIMB_UNROLL
#else
#define QV_LIMB_UNROLL _Pragma("GCC unroll 16")
#endif

// Montgomery arithmetic on 64-bit limbs for odd moduli: a value x is held as
// x * R mod m with R = 2^(64 n), so a product reduces with multiplications
// and shifts instead of a long division.
using Limb = uint64_t;
using Wide = unsigned __int128;

// Odd moduli of up to 4096 bits take this path; temporaries stay on the stack.
constexpr size_t MONT_MAX_LIMBS = 64;
constexpr size_t MONT_MAX_WINDOW = 6;

struct Mont {
    const Limb* m;
    Limb minv;  // -m^-1 mod 2^64
    size_t n;
};

// -m0^-1 mod 2^64 by Newton's iteration: m0 * m0 = 1 mod 8 for odd m0, and
// every step doubles the correct low bits (3, 6, 12, 24, 48, 96).
Limb MontInverse(Limb m0) {
    Limb x = m0;
    for (int i = 0; i < 5; ++i)
        x *= 2 - m0 * x;
    return Limb(0) - x;
}

// t[0..n] (t[n] 0 or 1) holds a value below 2m: r = it reduced below m.
inline void MontFinish(Limb* r, const Limb* t, const Limb* m, size_t n) {
    bool subtract = t[n] != 0;
    if (!subtract) {
        subtract = true;
        QV_LIMB_UNROLL
        for (size_t j = n; j-- > 0;) {
            if (t[j] != m[j]) {
                subtract = t[j] > m[j];
                break;
            }
        }
    }
    if (subtract) {
        Limb borrow = 0;
        QV_LIMB_UNROLL
        for (size_t j = 0; j < n; ++j) {
            const Wide x = Wide(t[j]) - m[j] - borrow;
            r[j] = Limb(x);
            borrow = Limb(x >> 64) & 1;
        }
    } else {
        QV_LIMB_UNROLL
        for (size_t j = 0; j < n; ++j)
            r[j] = t[j];
    }
}

// r = a * b / R mod m for a, b < m; r may be a or b. N fixes the limb count
// at compile time where it is known (0: mt.n).
template <size_t N>
inline void MontMulT(Limb* r, const Limb* a, const Limb* b, const Mont& mt) {
    const size_t n = N ? N : mt.n;
    const Limb* m = mt.m;
    Limb t[MONT_MAX_LIMBS + 2];
    QV_LIMB_UNROLL
    for (size_t j = 0; j < n + 2; ++j)
        t[j] = 0;
    // Interleaved: add a * b[i], then a multiple of m that clears the low
    // limb, and drop that limb.
    QV_LIMB_UNROLL
    for (size_t i = 0; i < n; ++i) {
        Limb carry = 0;
        const Limb bi = b[i];
        QV_LIMB_UNROLL
        for (size_t j = 0; j < n; ++j) {
            const Wide x = Wide(a[j]) * bi + t[j] + carry;
            t[j] = Limb(x);
            carry = Limb(x >> 64);
        }
        Wide x = Wide(t[n]) + carry;
        t[n] = Limb(x);
        t[n + 1] = Limb(x >> 64);
        const Limb mu = t[0] * mt.minv;
        x = Wide(mu) * m[0] + t[0];
        carry = Limb(x >> 64);
        QV_LIMB_UNROLL
        for (size_t j = 1; j < n; ++j) {
            x = Wide(mu) * m[j] + t[j] + carry;
            t[j - 1] = Limb(x);
            carry = Limb(x >> 64);
        }
        x = Wide(t[n]) + carry;
        t[n - 1] = Limb(x);
        t[n] = t[n + 1] + Limb(x >> 64);
    }
    // t < 2m: one subtraction at most.
    MontFinish(r, t, m, n);
}

// r = a * a / R mod m; r may be a. Squaring computes each cross product
// once and doubles it, then reduces the 2n-limb square by n steps that each
// clear its lowest limb.
template <size_t N>
inline void MontSqrT(Limb* r, const Limb* a, const Mont& mt) {
    const size_t n = N ? N : mt.n;
    const Limb* m = mt.m;
    Limb t[2 * MONT_MAX_LIMBS + 1];
    QV_LIMB_UNROLL
    for (size_t j = 0; j < 2 * n; ++j)
        t[j] = 0;
    QV_LIMB_UNROLL
    for (size_t i = 0; i + 1 < n; ++i) {
        Limb carry = 0;
        const Limb ai = a[i];
        QV_LIMB_UNROLL
        for (size_t j = i + 1; j < n; ++j) {
            const Wide x = Wide(ai) * a[j] + t[i + j] + carry;
            t[i + j] = Limb(x);
            carry = Limb(x >> 64);
        }
        t[i + n] = carry;
    }
    // Doubled (the cross products sum to below a^2 / 2: no bit is lost),
    // plus the squares on the diagonal.
    Limb carry = 0, shifted = 0;
    QV_LIMB_UNROLL
    for (size_t i = 0; i < n; ++i) {
        const Wide sq = Wide(a[i]) * a[i];
        const Limb lo = (t[2 * i] << 1) | shifted;
        const Limb hi = (t[2 * i + 1] << 1) | (t[2 * i] >> 63);
        shifted = t[2 * i + 1] >> 63;
        Wide x = Wide(lo) + Limb(sq) + carry;
        t[2 * i] = Limb(x);
        x = Wide(hi) + Limb(sq >> 64) + Limb(x >> 64);
        t[2 * i + 1] = Limb(x);
        carry = Limb(x >> 64);
    }
    Limb top = 0;
    QV_LIMB_UNROLL
    for (size_t i = 0; i < n; ++i) {
        const Limb mu = t[i] * mt.minv;
        Limb c = 0;
        QV_LIMB_UNROLL
        for (size_t j = 0; j < n; ++j) {
            const Wide x = Wide(mu) * m[j] + t[i + j] + c;
            t[i + j] = Limb(x);
            c = Limb(x >> 64);
        }
        const Wide x = Wide(t[i + n]) + c + top;
        t[i + n] = Limb(x);
        top = Limb(x >> 64);
    }
    t[2 * n] = top;
    MontFinish(r, t + n, m, n);
}

using MontMulProc = void (*)(Limb*, const Limb*, const Limb*, const Mont&);
using MontSqrProc = void (*)(Limb*, const Limb*, const Mont&);

// The key exchange's 512-bit moduli and the common sizes get versions with
// the limb count fixed, which the compiler unrolls.
struct MontProcs {
    MontMulProc mul;
    MontSqrProc sqr;
};

MontProcs MontProcsFor(size_t n) {
    switch (n) {
    case 8: return {MontMulT<8>, MontSqrT<8>};
    case 16: return {MontMulT<16>, MontSqrT<16>};
    case 32: return {MontMulT<32>, MontSqrT<32>};
    default: return {MontMulT<0>, MontSqrT<0>};
    }
}

// Limbs from 32-bit digits (little-endian both), zero-padded to n limbs.
void LimbsFromDigits(Limb* out, size_t n, const uint32_t* digits, size_t count) {
    for (size_t i = 0; i < n; ++i) {
        const Limb lo = 2 * i < count ? digits[2 * i] : 0;
        const Limb hi = 2 * i + 1 < count ? digits[2 * i + 1] : 0;
        out[i] = lo | (hi << 32);
    }
}

// The window width for an exponent of the given bits: wider windows cost
// more table entries and save multiplications on longer exponents.
size_t MontWindowBits(size_t bits) {
    return bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
}

}  // namespace

bool CBigNum::PowModMontgomery(const CBigNum& base, const CBigNum& exponent,
                               const CBigNum& modulus) {
    const size_t n = (size_t(modulus.m_count) + 1) / 2;
    // A zero modulus is left to the division's check.
    if (!n || !(modulus.m_data[0] & 1) || n > MONT_MAX_LIMBS)
        return false;
    // Numbers in 32-bit digits that set up the limbs: base mod m, and
    // R^2 mod m, which takes a value into Montgomery form.
    Val rbuf[BIGNUM_STACK_DIGITS], bbuf[BIGNUM_STACK_DIGITS];
    CBigNum r2(rbuf, BIGNUM_STACK_DIGITS), b(bbuf, BIGNUM_STACK_DIGITS);
    r2.SetCount(4 * n + 1);
    MemZero(r2.m_data, 4 * n * sizeof(Val));
    r2.m_data[4 * n] = 1;
    Mod(r2, modulus, &r2, nullptr);
    Mod(base, modulus, &b, nullptr);

    Limb m[MONT_MAX_LIMBS], acc[MONT_MAX_LIMBS], tmp[MONT_MAX_LIMBS];
    LimbsFromDigits(m, n, modulus.m_data, modulus.m_count);
    const Mont mt{m, MontInverse(m[0]), n};
    const MontProcs procs = MontProcsFor(n);
    const MontMulProc mul = procs.mul;
    const MontSqrProc sqr = procs.sqr;

    // Odd powers base^1, base^3 .. base^(2^w - 1) in Montgomery form.
    size_t bits = 0;
    for (size_t d = exponent.m_count; d-- > 0;) {
        if (exponent.m_data[d]) {
            bits = d * VAL_BITS + MathHighBitPos(exponent.m_data[d]) + 1;
            break;
        }
    }
    const size_t window = MontWindowBits(bits);
    Limb table[size_t(1) << (MONT_MAX_WINDOW - 1)][MONT_MAX_LIMBS];
    LimbsFromDigits(tmp, n, r2.m_data, r2.m_count);
    LimbsFromDigits(acc, n, b.m_data, b.m_count);
    mul(table[0], acc, tmp, mt);
    // acc = R mod m: one in Montgomery form, the start value.
    MemZero(acc, n * sizeof(Limb));
    acc[0] = 1;
    mul(acc, acc, tmp, mt);
    if (window > 1) {
        Limb square[MONT_MAX_LIMBS];
        sqr(square, table[0], mt);
        for (size_t i = 1; i < (size_t(1) << (window - 1)); ++i)
            mul(table[i], table[i - 1], square, mt);
    }

    // Left to right over the exponent: zero bits square; a window that
    // starts and ends with a one bit squares w times and multiplies once.
    auto bit = [&](size_t i) { return (exponent.m_data[i / VAL_BITS] >> (i % VAL_BITS)) & 1; };
    bool started = false;
    for (size_t i = bits; i > 0;) {
        if (!bit(i - 1)) {
            if (started)
                sqr(acc, acc, mt);
            --i;
            continue;
        }
        size_t width = std::min(window, i);
        while (!bit(i - width))
            --width;
        size_t value = 0;
        for (size_t k = 0; k < width; ++k)
            value = (value << 1) | bit(i - 1 - k);
        if (started) {
            for (size_t k = 0; k < width; ++k)
                sqr(acc, acc, mt);
            mul(acc, acc, table[value >> 1], mt);
        } else {
            MemCopy(acc, table[value >> 1], n * sizeof(Limb));
            started = true;
        }
        i -= width;
    }

    // Out of Montgomery form: multiply by plain 1.
    MemZero(tmp, n * sizeof(Limb));
    tmp[0] = 1;
    mul(acc, acc, tmp, mt);
    SetCount(2 * n);
    for (size_t i = 0; i < n; ++i) {
        m_data[2 * i] = Val(acc[i]);
        m_data[2 * i + 1] = Val(acc[i] >> 32);
    }
    Normalize();
    return true;
}

void CBigNum::PowMod(const CBigNum& base, const CBigNum& exponent, const CBigNum& modulus) {
    if (this == &base || this == &exponent || this == &modulus) {
        Val buf[BIGNUM_STACK_DIGITS];
        CBigNum t(buf, BIGNUM_STACK_DIGITS);
        t.PowMod(base, exponent, modulus);
        Set(t);
        return;
    }
    if (PowModMontgomery(base, exponent, modulus))
        return;
    // Even moduli and very large ones: 2-bit windows, reducing by long
    // division against the normalised modulus.
    // base^1..base^3 reduced.
    Val b1[BIGNUM_STACK_DIGITS], b2[BIGNUM_STACK_DIGITS], b3[BIGNUM_STACK_DIGITS];
    CBigNum pw1(b1, BIGNUM_STACK_DIGITS), pw2(b2, BIGNUM_STACK_DIGITS),
        pw3(b3, BIGNUM_STACK_DIGITS);
    Mod(base, modulus, &pw1, nullptr);
    const unsigned s = VAL_BITS - 1 - MathHighBitPos(modulus.m_data[modulus.m_count - 1]);

    Val mbuf[BIGNUM_STACK_DIGITS], abuf[BIGNUM_STACK_DIGITS], tbuf[BIGNUM_STACK_DIGITS];
    CBigNum mod(mbuf, BIGNUM_STACK_DIGITS), acc(abuf, BIGNUM_STACK_DIGITS),
        t(tbuf, BIGNUM_STACK_DIGITS);
    mod.ShiftLeft(modulus, s);
    t.Square(pw1);
    Mod(t, modulus, &pw2, nullptr);
    t.Multiply(pw2, pw1);
    Mod(t, modulus, &pw3, nullptr);
    const CBigNum* pw[4] = {nullptr, &pw1, &pw2, &pw3};

    // The accumulator holds A * 2^s for the running value A, so every
    // reduction divides by the normalised modulus m * 2^s directly. A
    // product with base^w keeps the factor 2^s; a square doubles it, and the
    // extra factor is shifted out (exactly) before reducing. Reducing the
    // start value makes a modulus of 1 give 0.
    acc.SetValue(1);
    acc.ShiftLeft(acc, s);
    Divide(acc, mod, &acc, nullptr);
    bool seen = false;
    for (size_t d = exponent.m_count; d-- > 0;) {
        const Val e = exponent.m_data[d];
        for (int shift = VAL_BITS - 2; shift >= 0; shift -= 2) {
            if (seen) {
                for (int k = 0; k < 2; ++k) {
                    t.Square(acc);
                    t.ShiftRight(t, s);
                    Divide(t, mod, &acc, nullptr);
                }
            }
            const unsigned w = (e >> shift) & 3;
            if (w) {
                seen = true;
                t.Multiply(acc, *pw[w]);
                Divide(t, mod, &acc, nullptr);
            }
        }
    }
    ShiftRight(acc, s);
}

void CBigNum::Random(unsigned bitCount, CBigNum* seed) {
    ASSERT(seed != this);
    ASSERT(seed);
    if (!seed->m_count) {
        seed->SetCount(1);
        seed->m_data[0] = 0;
    }
    const size_t k = (size_t(bitCount) + VAL_BITS - 1) / VAL_BITS;
    const size_t seedCount = seed->m_count;
    Val* sd = seed->m_data;
    SetCount(k);
    size_t i = 0;
    for (size_t j = 0; j < k; ++j) {
        Val c = sd[i];
        if (i == j)  // first pass over the seed
            c ^= BIGNUM_RANDOM_SEED_MIX;
        c = RandomStep(c);
        const Val low = c & 0xFFFF;
        c = RandomStep(c);
        m_data[j] = low | ((c & 0xFFFF) << 16);
        sd[i] = c;
        if (++i == seedCount)
            i = 0;
    }
    if (bitCount % VAL_BITS)
        m_data[k - 1] &= (Val(1) << (bitCount % VAL_BITS)) - 1;
    Normalize();
    // The digit to be taken next starts the next call.
    if (i)
        std::rotate(sd, sd + i, sd + seedCount);
}

#undef QV_LIMB_UNROLL
#undef QV_LIMB_LOOPS
