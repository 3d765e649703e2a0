// Fuzzes big-integer division and exponentiation with arbitrary operands,
// checking identities rather than known answers: a = q * b + r with r < b,
// a square equals the self-product, shifts invert, and PowMod agrees with
// repeated multiplication for small exponents.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/crypt/bignum.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

std::vector<uint32_t> Digits(const CBigNum& n) {
    return std::vector<uint32_t>(n.Ptr(), n.Ptr() + n.Count());
}

// q * b + r, digit by digit (CBigNum has no addition of its own).
std::vector<uint32_t> AddDigits(const CBigNum& x, const CBigNum& y) {
    std::vector<uint32_t> sum;
    uint64_t carry = 0;
    for (size_t i = 0; i < x.Count() || i < y.Count() || carry; ++i) {
        carry += uint64_t(i < x.Count() ? x[i] : 0) + (i < y.Count() ? y[i] : 0);
        sum.push_back(uint32_t(carry));
        carry >>= 32;
    }
    while (!sum.empty() && !sum.back())
        sum.pop_back();
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 1024)
        return 0;
    const unsigned exponent = data[0] & 15;
    const unsigned shift = data[1] & 31;
    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    const size_t na = (size_t(data[1] >> 5) + 1) * n / 9;  // a's share of the rest
    CBigNum a(na, p), b(n - na, p + na);

    CBigNum sq, prod;
    sq.Square(a);
    prod.Multiply(a, a);
    Check(sq.Compare(prod) == 0);

    CBigNum t;
    t.ShiftLeft(a, shift);
    t.ShiftRight(t, shift);
    Check(t.Compare(a) == 0);

    if (!b.Count())
        return 0;
    CBigNum q, r, qb;
    CBigNum::Mod(a, b, &r, &q);
    Check(r.Compare(b) < 0);
    qb.Multiply(q, b);
    Check(AddDigits(qb, r) == Digits(a));

    CBigNum pow, expect(1u), e(exponent), tmp;
    pow.PowMod(a, e, b);
    CBigNum::Mod(expect, b, &expect, nullptr);
    for (unsigned i = 0; i < exponent; ++i) {
        tmp.Multiply(expect, a);
        CBigNum::Mod(tmp, b, &expect, nullptr);
    }
    Check(pow.Compare(expect) == 0);
    return 0;
}
