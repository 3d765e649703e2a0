// Big integers: unsigned integers of any size up to a fixed ceiling, with
// the operations a Diffie-Hellman exchange and an RSA-style encryption need.
//
// A number is an array of 32-bit digits, least significant first. Every
// operation leaves its result normalised: no zero digit at the top, and zero
// has no digits. Because digits are stored little-endian on a little-endian
// machine, the digit storage is also the value's little-endian byte string,
// which is what GetBytes hands out.
//
// Storage is either the number's own heap block or a block the caller lends
// (temporaries on the stack); lent storage is never freed or resized by the
// number. When a value outgrows lent storage it moves to the heap, so a
// computation allocates only for numbers larger than its stack buffers.
//
// No number grows past BIGNUM_MAX_DIGITS digits: a request beyond that is an
// assertion, never an unbounded allocation. Callers that build numbers from
// outside data bound the data first (the key exchange deals in 512-bit
// values). Leading zero bytes of an input do not count against the ceiling.
//
// Misuse by the program (operands that are not normalised where an operation
// needs them, a zero or unnormalised divisor, forbidden aliasing, shift
// counts of 32 or more) is an assertion. Aliasing that the operations allow:
// the result of Multiply, Square, the shifts and PowMod may be one of their
// inputs; Divide and Mod accept outputs that are also inputs, but not one
// number as both remainder and quotient.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t BIGNUM_MAX_DIGITS = 2048;  // 65536 bits

class CBigNum {
public:
    using Val = uint32_t;

    CBigNum() = default;
    explicit CBigNum(Val value);
    CBigNum(size_t bytes, const void* data);
    // A zero in caller-owned storage of `alloc` digits.
    CBigNum(Val* storage, size_t alloc);
    ~CBigNum();
    CBigNum(const CBigNum&) = delete;
    CBigNum& operator=(const CBigNum&) = delete;

    size_t Count() const { return m_count; }
    const Val* Ptr() const { return m_data; }
    Val operator[](size_t index) const;

    // Little-endian bytes; a last partial digit is zero-extended.
    void SetBytes(size_t bytes, const void* data);
    // The digit storage as little-endian bytes: 4 bytes a digit, no padding
    // to any fixed length; zero gives 0 bytes.
    const uint8_t* GetBytes(size_t* bytes) const;
    void Set(const CBigNum& other);
    void SetValue(Val value);

    // 1, 0 or -1 as this is above, equal to or below a.
    int Compare(const CBigNum& a) const;

    void Multiply(const CBigNum& a, const CBigNum& b);  // this = a * b
    void Square(const CBigNum& a);                      // this = a * a
    void ShiftLeft(const CBigNum& a, unsigned b);       // this = a << b, b < 32
    void ShiftRight(const CBigNum& a, unsigned b);      // this = a >> b, b < 32

    // Long division by a divisor whose top digit has its top bit set.
    // Either output may be null.
    static void Divide(const CBigNum& a, const CBigNum& b, CBigNum* remainder,
                       CBigNum* quotient);
    // Division by any nonzero divisor. Either output may be null.
    static void Mod(const CBigNum& a, const CBigNum& b, CBigNum* remainder, CBigNum* quotient);

    // this = base ^ exponent mod modulus (modulus nonzero).
    void PowMod(const CBigNum& base, const CBigNum& exponent, const CBigNum& modulus);

    // this = a pseudo-random number of at most bitCount bits drawn from the
    // seed, which the call advances. The seed is generator state: it keeps
    // its digit count, so it may carry zero digits at the top afterwards.
    void Random(unsigned bitCount, CBigNum* seed);

private:
    Val* m_data = nullptr;
    uint32_t m_alloc = 0;       // digits of storage
    uint32_t m_count = 0;       // digits in use
    bool m_callerOwned = false;  // storage lent by the caller, never freed here

    void Reserve(size_t digits);  // keeps the digits in use
    void SetCount(size_t digits);  // new digits are not initialised
    void Normalize();
    // PowMod by Montgomery multiplication; false (nothing done) for moduli
    // it does not take: even ones and those above 4096 bits.
    bool PowModMontgomery(const CBigNum& base, const CBigNum& exponent, const CBigNum& modulus);
};
