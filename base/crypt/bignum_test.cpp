#include "base/crypt/bignum.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/crypt/cryptsettings.h"
#include "base/crypt/testhelp.h"
#include "testing/testing.h"

namespace {

using Val = CBigNum::Val;

// Hexadecimal, most significant digit first, as in the vector table.
void FromHex(CBigNum* n, const std::string& hex) {
    std::vector<uint8_t> bytes = TestHexBytes(hex);
    std::reverse(bytes.begin(), bytes.end());
    n->SetBytes(bytes.size(), bytes.data());
}

// Every stored digit, padded: shows digit count as well as value.
std::string DigitsHex(const CBigNum& n) {
    std::string hex;
    for (size_t i = n.Count(); i-- > 0;) {
        char digit[9];
        std::snprintf(digit, sizeof digit, "%08x", n[i]);
        hex += digit;
    }
    return hex;
}

std::string ToHex(const CBigNum& n) {
    std::string hex = DigitsHex(n);
    hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size()));
    return hex.empty() ? "0" : hex;
}

unsigned Small(const std::string& hex) {
    return unsigned(std::stoul(hex, nullptr, 16));
}

}  // namespace

// Each case runs once with separate operands and once with the result
// aliasing an operand, since the operations promise both.
TEST(RtlBigNum, MatchesVectorsComputedByPython) {
    const auto lines = TestReadVectorLines("base/crypt/testdata/bignum_vectors.txt");
    ASSERT_GT(lines.size(), 400u);
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const auto w = TestSplitWords(line);
        const size_t eq = std::find(w.begin(), w.end(), "=") - w.begin();
        ASSERT_LT(eq, w.size());
        const std::string& op = w[0];
        const std::vector<std::string> in(w.begin() + 1, w.begin() + eq);
        const std::vector<std::string> out(w.begin() + eq + 1, w.end());
        CBigNum a, b, m, r, q;
        if (op == "mul") {
            FromHex(&a, in[0]);
            FromHex(&b, in[1]);
            r.Multiply(a, b);
            EXPECT_EQ(ToHex(r), out[0]);
            a.Multiply(a, b);
            EXPECT_EQ(ToHex(a), out[0]);
        } else if (op == "sqr") {
            FromHex(&a, in[0]);
            r.Square(a);
            EXPECT_EQ(ToHex(r), out[0]);
            a.Square(a);
            EXPECT_EQ(ToHex(a), out[0]);
        } else if (op == "div" || op == "mod") {
            auto divide = op == "div" ? &CBigNum::Divide : &CBigNum::Mod;
            FromHex(&a, in[0]);
            FromHex(&b, in[1]);
            divide(a, b, &r, &q);
            EXPECT_EQ(ToHex(q), out[0]);
            EXPECT_EQ(ToHex(r), out[1]);
            divide(a, b, nullptr, &q);
            EXPECT_EQ(ToHex(q), out[0]);
            // Remainder over the numerator, quotient over the divisor.
            divide(a, b, &a, &b);
            EXPECT_EQ(ToHex(b), out[0]);
            EXPECT_EQ(ToHex(a), out[1]);
        } else if (op == "shl" || op == "shr") {
            auto shift = op == "shl" ? &CBigNum::ShiftLeft : &CBigNum::ShiftRight;
            FromHex(&a, in[0]);
            (r.*shift)(a, Small(in[1]));
            EXPECT_EQ(ToHex(r), out[0]);
            (a.*shift)(a, Small(in[1]));
            EXPECT_EQ(ToHex(a), out[0]);
        } else if (op == "cmp") {
            FromHex(&a, in[0]);
            FromHex(&b, in[1]);
            EXPECT_EQ(a.Compare(b), std::stoi(out[0]));
        } else if (op == "pow") {
            FromHex(&a, in[0]);
            FromHex(&b, in[1]);
            FromHex(&m, in[2]);
            r.PowMod(a, b, m);
            EXPECT_EQ(ToHex(r), out[0]);
            a.PowMod(a, b, m);
            EXPECT_EQ(ToHex(a), out[0]);
        } else if (op == "rand") {
            FromHex(&a, in[1]);
            r.Random(Small(in[0]), &a);
            EXPECT_EQ(ToHex(r), out[0]);
            EXPECT_EQ(DigitsHex(a), out[1]);
        } else {
            ADD_FAILURE() << "unknown operation";
        }
        ++seen[op];
    }
    EXPECT_EQ(seen.size(), 9u);
}

TEST(RtlBigNum, BytesAreLittleEndianDigitsWithoutPadding) {
    const uint8_t five[] = {1, 2, 3, 4, 5};
    CBigNum n(sizeof five, five);
    ASSERT_EQ(n.Count(), 2u);
    EXPECT_EQ(n[0], 0x04030201u);
    EXPECT_EQ(n[1], 5u);
    size_t bytes = 0;
    const uint8_t* p = n.GetBytes(&bytes);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(TestBytesHex(p, bytes), "0102030405000000");

    const uint8_t zeros[4] = {};
    n.SetBytes(sizeof zeros, zeros);
    EXPECT_EQ(n.Count(), 0u);
    n.GetBytes(&bytes);
    EXPECT_EQ(bytes, 0u);
    CBigNum zero(0u);
    EXPECT_EQ(zero.Count(), 0u);
}

// Lent storage is used while the value fits and left (not freed) when the
// value outgrows it; the value survives the move.
TEST(RtlBigNum, OutgrowsCallerStorageWithoutLosingTheValue) {
    Val buf[2];
    CBigNum n(buf, 2);
    FromHex(&n, "ffffffffffffffff");
    EXPECT_EQ(n.Ptr(), buf);
    n.ShiftLeft(n, 4);
    EXPECT_NE(n.Ptr(), buf);
    EXPECT_EQ(ToHex(n), "ffffffffffffffff0");
}

// Sizes are bounded: a value past the ceiling is refused before anything
// is allocated, while leading zero bytes of any length cost nothing.
TEST(RtlBigNum, SizeCeiling) {
    std::vector<uint8_t> bytes(BIGNUM_MAX_DIGITS * 4 + 64, 0);
    bytes[0] = 5;
    CBigNum n(bytes.size(), bytes.data());
    EXPECT_EQ(ToHex(n), "5");

    bytes[BIGNUM_MAX_DIGITS * 4] = 1;
    EXPECT_ASSERT(n.SetBytes(bytes.size(), bytes.data()), "digits <= BIGNUM_MAX_DIGITS");
    EXPECT_EQ(ToHex(n), "5");

    const std::vector<uint8_t> ones(BIGNUM_MAX_DIGITS * 2 + 4, 0xFF);
    CBigNum half(ones.size(), ones.data());
    EXPECT_EQ(half.Count(), BIGNUM_MAX_DIGITS / 2 + 1);
    EXPECT_ASSERT(n.Multiply(half, half), "digits <= BIGNUM_MAX_DIGITS");
    EXPECT_ASSERT(n.Random(BIGNUM_MAX_DIGITS * 32 + 1, &half), "digits <= BIGNUM_MAX_DIGITS");
}

// The key exchange as the connection runs it: the secret exponent drawn
// from 20 seed bytes, both sides' powers, and the shared value (which does
// not need a prime modulus to agree).
TEST(RtlBigNum, KeyExchangeAgreesBothWays) {
    CBigNum p, g(5u), x, y, clientPublic, serverPublic, clientShared, serverShared;
    FromHex(&p, "c4f1a3b2d5e6978812345678abcdef0123456789fedcba9876543210deadbeef"
                "0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdeffedcba9876543211");
    const uint8_t seedBytes[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 1};
    CBigNum seed(sizeof seedBytes, seedBytes), serverSeed(0x1234u);
    x.Random(512, &seed);
    y.Random(512, &serverSeed);
    EXPECT_GT(x.Count(), 12u);
    clientPublic.PowMod(g, x, p);
    serverPublic.PowMod(g, y, p);
    clientShared.PowMod(serverPublic, x, p);
    serverShared.PowMod(clientPublic, y, p);
    EXPECT_EQ(clientShared.Compare(serverShared), 0);
    EXPECT_LT(clientShared.Compare(p), 0);
    size_t bytes = 0;
    clientPublic.GetBytes(&bytes);
    EXPECT_LE(bytes, 64u);
}

// Random powers checked against Python's pow: moduli odd and even, at and
// around the 64-bit limb boundaries, up to and past the largest the
// Montgomery path takes, bases above the modulus, exponents of every length
// from zero; and the key exchange's 512-bit shape most often. Python draws
// the cases from a fixed seed and prints each with its result.
TEST(RtlBigNum, PowModMatchesPython) {
    const char* script =
        "import random\n"
        "r=random.Random(47)\n"
        "sizes=[1,2,31,32,33,63,64,65,95,96,127,128,129,511,512,513,1024,2047,2048,4095,4096,4097,"
        "4160,4500]+[512]*40+[r.randint(2,3000) for _ in range(40)]\n"
        "for bits in sizes:\n"
        " for odd in (1,0):\n"
        "  m=r.getrandbits(bits)|(1<<(bits-1))\n"
        "  m=m|1 if odd else m&~1\n"
        "  if m<1: m=1\n"
        "  b=r.getrandbits(r.choice([1,bits,bits+70]))\n"
        "  e=r.choice([0,1,2,3,r.getrandbits(r.randint(1,40)),r.getrandbits(512),"
        "(1<<r.randint(1,600))-1])\n"
        "  print('%x %x %x %x'%(b,e,m,pow(b,e,m)))\n";
    FILE* pipe = popen(("python3 -c \"" + std::string(script) + "\"").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(text);
    size_t cases = 0;
    for (std::string line; std::getline(lines, line); ++cases) {
        const auto w = TestSplitWords(line);
        ASSERT_EQ(w.size(), 4u);
        CBigNum b, e, m, r;
        FromHex(&b, w[0]);
        FromHex(&e, w[1]);
        FromHex(&m, w[2]);
        r.PowMod(b, e, m);
        EXPECT_EQ(ToHex(r), w[3]) << "base " << w[0] << " exponent " << w[1] << " modulus " << w[2];
    }
    EXPECT_EQ(cases, 2u * (24 + 40 + 40));
}

TEST(RtlBigNum, RandomStaysWithinTheBitCount) {
    for (Val s = 0; s < 64; ++s) {
        CBigNum seed(s * 0x9E3779B9u), r;
        r.Random(33, &seed);
        ASSERT_LE(r.Count(), 2u);
        if (r.Count() == 2) {
            EXPECT_LE(r[1], 1u);
        }
    }
}

// A seed digit equal to the first-pass mix turns to zero for good, so the
// seed can end with a zero top digit: it keeps its digit count, and
// comparisons refuse it, while division still treats it by value.
TEST(RtlBigNum, AdvancedSeedMayBeUnnormalised) {
    const Val digits[2] = {1, BIGNUM_RANDOM_SEED_MIX};
    CBigNum seed(sizeof digits, digits), r, one(1u), rem;
    r.Random(64, &seed);
    ASSERT_EQ(seed.Count(), 2u);
    EXPECT_EQ(seed[1], 0u);
    EXPECT_ASSERT((void)seed.Compare(one), "!thisCount || (*this)[thisCount - 1]");
    EXPECT_ASSERT((void)one.Compare(seed), "!compCount || a[compCount - 1]");
    CBigNum big(0x80000000u), q;
    CBigNum::Divide(seed, big, &rem, &q);
    EXPECT_EQ(rem.Compare(CBigNum(seed[0] & 0x7FFFFFFF)), 0);
}

TEST(RtlBigNum, MisuseAsserts) {
    CBigNum n, zero, one(1u), unnormalised(0x7FFFFFFFu), two(2u);
    EXPECT_ASSERT(n.SetBytes(3, nullptr), "data || !bytes");
    EXPECT_ASSERT(n.ShiftLeft(one, 32), "b < 8 * sizeof(Val)");
    EXPECT_ASSERT(n.ShiftRight(one, 32), "b < 8 * sizeof(Val)");
    EXPECT_ASSERT(CBigNum::Divide(two, unnormalised, &n, nullptr),
                  "MathHighBitPos(b[b.Count() - 1]) == 8 * sizeof(Val) - 1");
    EXPECT_ASSERT(CBigNum::Divide(two, zero, &n, nullptr),
                  "MathHighBitPos(b[b.Count() - 1]) == 8 * sizeof(Val) - 1");
    CBigNum top(0x80000000u);
    EXPECT_ASSERT(CBigNum::Divide(two, top, &n, &n), "instance != remainder");
    EXPECT_ASSERT(CBigNum::Mod(two, zero, &n, nullptr), "b.Count() && b[b.Count() - 1]");
    EXPECT_ASSERT(n.PowMod(two, two, zero), "b.Count() && b[b.Count() - 1]");
    EXPECT_ASSERT(n.Random(8, &n), "seed != this");
    EXPECT_ASSERT((void)zero[0], "index < m_count");
}
