// Two ways, the same result bit for bit:
// - Table-driven, eight bytes per step ("slicing by eight"): table k holds the
//   CRC of a byte followed by k zero bytes, so the eight lookups of one step
//   are independent and combine by exclusive or. The tables are built at
//   compile time. Used below 64 bytes and where the processor lacks
//   carry-less multiplication.
// - Folding with carry-less multiplication (x86 PCLMULQDQ, and VPCLMULQDQ
//   on 256-bit registers where present), chosen at run time: eight 128-bit
//   lanes each move 128 bytes ahead per step by multiplying with
//   x^(1024 +- 32) mod P, the lanes then fold into one, and a Barrett
//   reduction brings the last 128 bits down to 32.
#include "base/rtl/crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr uint32_t CRC_POLY = 0xEDB88320u;

struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables CrcBuildTables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ CRC_POLY : c >> 1;
        tables.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) {
            uint32_t c = tables.t[k - 1][i];
            tables.t[k][i] = (c >> 8) ^ tables.t[0][c & 0xFF];
        }
    }
    return tables;
}

constexpr CrcTables s_crc = CrcBuildTables();  // the eight lookup tables

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the eight-byte step loads little-endian");

// Runs the register (already complemented) over the bytes with the tables.
uint32_t CrcTableUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
    const auto& t = s_crc.t;
    while (bytes >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
              t[4][lo >> 24] ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^
              t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        bytes -= 8;
    }
    while (bytes--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// Below this many bytes the fold's set-up and final reduction cost more than
// the tables.
constexpr size_t CRC_FOLD_MIN_BYTES = 64;

#if defined(__x86_64__)

// x^n mod P in the bit-reflected order the folding works in, shifted left by
// one so that the 64-bit carry-less product lines up with reflected data.
constexpr uint64_t CrcFoldConstant(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7ull;  // P in the normal order
    }
    uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        reflected |= ((r >> bit) & 1) << (31 - bit);
    return reflected << 1;
}
static_assert(CrcFoldConstant(544) == 0x154442BD4ull && CrcFoldConstant(480) == 0x1C6E41596ull);
static_assert(CrcFoldConstant(160) == 0x1751997D0ull && CrcFoldConstant(96) == 0x0CCAA009Eull);

// The pair that moves a 128-bit lane `bits` further along the message.
constexpr std::array<uint64_t, 2> CrcFoldPair(unsigned bits) {
    return {CrcFoldConstant(bits + 32), CrcFoldConstant(bits - 32)};
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i CrcFold128(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i CrcConstant(std::array<uint64_t, 2> pair) {
    return _mm_set_epi64x(int64_t(pair[1]), int64_t(pair[0]));
}

#define QV_CRC_FOLD __attribute__((target("pclmul,sse4.1")))
#define QV_CRC_FOLD_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

QV_CRC_FOLD inline __m128i CrcLoad(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds eight lanes that lie one after another into one, each moved on by
// the distance to the last.
QV_CRC_FOLD __m128i CrcMergeLanes(const __m128i (&v)[8]) {
    static constexpr uint64_t s_lanes[7][2] = {
        {CrcFoldPair(7 * 128)[0], CrcFoldPair(7 * 128)[1]},
        {CrcFoldPair(6 * 128)[0], CrcFoldPair(6 * 128)[1]},
        {CrcFoldPair(5 * 128)[0], CrcFoldPair(5 * 128)[1]},
        {CrcFoldPair(4 * 128)[0], CrcFoldPair(4 * 128)[1]},
        {CrcFoldPair(3 * 128)[0], CrcFoldPair(3 * 128)[1]},
        {CrcFoldPair(2 * 128)[0], CrcFoldPair(2 * 128)[1]},
        {CrcFoldPair(1 * 128)[0], CrcFoldPair(1 * 128)[1]},
    };
    __m128i x = v[7];
    for (int i = 0; i < 7; ++i)
        x = _mm_xor_si128(x, CrcFold128(v[i], CrcConstant({s_lanes[i][0], s_lanes[i][1]})));
    return x;
}

// Folds the remaining whole 16-byte blocks into the lane, reduces it to the
// register and runs the last bytes through the tables.
QV_CRC_FOLD uint32_t CrcFoldFinish(__m128i x, const uint8_t* p, size_t bytes) {
    const __m128i k1 = CrcConstant(CrcFoldPair(128));
    while (bytes >= 16) {
        x = _mm_xor_si128(CrcFold128(x, k1), CrcLoad(p));
        p += 16;
        bytes -= 16;
    }
    // 128 bits to 64 (x^96 times the low half), then to 32 more bits' worth
    // (x^64 times the low 32 bits), then the Barrett reduction with
    // mu = x^64 / P and P itself.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k1, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(
        _mm_clmulepi64_si128(_mm_and_si128(x, mask32),
                             _mm_set_epi64x(0, int64_t(CrcFoldConstant(64))), 0x00),
        _mm_srli_si128(x, 4));
    const __m128i barrett = _mm_set_epi64x(0x1F7011641ll, 0x1DB710641ll);
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), barrett, 0x00);
    const uint32_t crc = uint32_t(_mm_extract_epi32(_mm_xor_si128(q, x), 1));
    return CrcTableUpdate(crc, p, bytes);
}

// Runs the register over the bytes (at least CRC_FOLD_MIN_BYTES) by folding
// eight 128-bit lanes, or one lane below 128 bytes.
QV_CRC_FOLD uint32_t CrcFoldUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
    if (bytes < 128) {
        __m128i x = _mm_xor_si128(CrcLoad(p), _mm_cvtsi32_si128(int(crc)));
        return CrcFoldFinish(x, p + 16, bytes - 16);
    }
    __m128i v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = CrcLoad(p + 16 * i);
    v[0] = _mm_xor_si128(v[0], _mm_cvtsi32_si128(int(crc)));
    p += 128;
    bytes -= 128;
    const __m128i k8 = CrcConstant(CrcFoldPair(8 * 128));
    while (bytes >= 128) {
        for (int i = 0; i < 8; ++i)
            v[i] = _mm_xor_si128(CrcFold128(v[i], k8), CrcLoad(p + 16 * i));
        p += 128;
        bytes -= 128;
    }
    return CrcFoldFinish(CrcMergeLanes(v), p, bytes);
}

// The same eight lanes, two to a 256-bit register, so each multiplication
// instruction moves two of them; from 256 bytes on.
QV_CRC_FOLD_WIDE uint32_t CrcFoldWideUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
    if (bytes < 256)
        return CrcFoldUpdate(crc, p, bytes);
    const __m256i* at = reinterpret_cast<const __m256i*>(p);
    __m256i w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm256_loadu_si256(at + i);
    w[0] = _mm256_xor_si256(w[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
    p += 128;
    bytes -= 128;
    const auto pair = CrcFoldPair(8 * 128);
    const __m256i k8 = _mm256_set_epi64x(int64_t(pair[1]), int64_t(pair[0]), int64_t(pair[1]),
                                         int64_t(pair[0]));
    while (bytes >= 128) {
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(w[i], k8, 0x00),
                                                     _mm256_clmulepi64_epi128(w[i], k8, 0x11)),
                                    _mm256_loadu_si256(at + 4 + i));
        }
        at += 4;
        p += 128;
        bytes -= 128;
    }
    __m128i v[8];
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm256_castsi256_si128(w[i]);
        v[2 * i + 1] = _mm256_extracti128_si256(w[i], 1);
    }
    return CrcFoldFinish(CrcMergeLanes(v), p, bytes);
}

bool CrcFoldSupported() {
    static const bool s_supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return s_supported;
}

bool CrcFoldWideSupported() {
    static const bool s_supported = [] {
        __builtin_cpu_init();
        return CrcFoldSupported() && __builtin_cpu_supports("vpclmulqdq") &&
               __builtin_cpu_supports("avx2");
    }();
    return s_supported;
}

#else

uint32_t CrcFoldUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
    return CrcTableUpdate(crc, p, bytes);
}

uint32_t CrcFoldWideUpdate(uint32_t crc, const uint8_t* p, size_t bytes) {
    return CrcTableUpdate(crc, p, bytes);
}

bool CrcFoldSupported() {
    return false;
}

bool CrcFoldWideSupported() {
    return false;
}

#endif

// The method CrcCompute uses for buffers of CRC_FOLD_MIN_BYTES and more.
uint32_t (*CrcBestUpdate())(uint32_t, const uint8_t*, size_t) {
    static const auto s_best = CrcFoldWideSupported() ? CrcFoldWideUpdate
                               : CrcFoldSupported()   ? CrcFoldUpdate
                                                      : CrcTableUpdate;
    return s_best;
}

}  // namespace

uint32_t CrcCompute(uint32_t previous, const void* data, size_t bytes) {
    ASSERT(data || !bytes);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (bytes >= CRC_FOLD_MIN_BYTES)
        return ~CrcBestUpdate()(~previous, p, bytes);
    return ~CrcTableUpdate(~previous, p, bytes);
}

bool CrcMethodAvailable(CrcMethod method) {
    switch (method) {
    case CrcMethod::Table: return true;
    case CrcMethod::Fold: return CrcFoldSupported();
    case CrcMethod::FoldWide: return CrcFoldWideSupported();
    }
    return false;
}

uint32_t CrcComputeWith(CrcMethod method, uint32_t previous, const void* data, size_t bytes) {
    ASSERT(data || !bytes);
    ASSERT(CrcMethodAvailable(method));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (bytes < CRC_FOLD_MIN_BYTES || method == CrcMethod::Table)
        return ~CrcTableUpdate(~previous, p, bytes);
    if (method == CrcMethod::Fold)
        return ~CrcFoldUpdate(~previous, p, bytes);
    return ~CrcFoldWideUpdate(~previous, p, bytes);
}

namespace {

// a * b modulo the polynomial, both in the reflected order (bit 31 is x^0).
uint32_t CrcMulMod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 0x80000000u; m; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ CRC_POLY : b >> 1;
    }
    return product;
}

}  // namespace

uint32_t CrcCombine(uint32_t crcA, uint32_t crcB, uint64_t bytesB) {
    // Appending bytesB bytes multiplies the register by x^(8 * bytesB): the
    // product of the powers x^(8 * 2^k) for the bits k of bytesB.
    static const auto s_powers = [] {
        std::array<uint32_t, 64> powers{};
        uint32_t square = 0x00800000u;  // x^8
        for (uint32_t& p : powers) {
            p = square;
            square = CrcMulMod(square, square);
        }
        return powers;
    }();
    uint32_t power = 0x80000000u;  // x^0
    for (unsigned k = 0; bytesB; ++k, bytesB >>= 1) {
        if (bytesB & 1)
            power = CrcMulMod(power, s_powers[k]);
    }
    return CrcMulMod(power, crcA) ^ crcB;
}
