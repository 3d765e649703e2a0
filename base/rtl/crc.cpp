// Table-driven, eight bytes per step ("slicing by eight"): table k holds the
// CRC of a byte followed by k zero bytes, so the eight lookups of one step are
// independent and combine by exclusive or. The tables are built at compile
// time.
#include "base/rtl/crc.h"

#include <array>
#include <cstring>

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

}  // namespace

uint32_t CrcCompute(uint32_t previous, const void* data, size_t bytes) {
    ASSERT(data || !bytes);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = ~previous;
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
    return ~crc;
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
