// Test helpers of the terrain: a terrain's owner, and writers of height
// codes and of stripped Terrain chunks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnbits.h"

namespace trntest {

// Destroys a test's terrain, if it got one.
struct TerrainGuard {
    CTerrain* terrain;
    explicit TerrainGuard(CTerrain* t) : terrain(t) {}
    TerrainGuard(const TerrainGuard&) = delete;
    TerrainGuard& operator=(const TerrainGuard&) = delete;
    ~TerrainGuard() {
        if (terrain)
            TrnDestroy(terrain);
    }
};

// A growable bit stream for tests (most significant bit first).
struct Bits {
    std::vector<uint8_t> bytes;
    unsigned bitPos = 0;
    // Writes the low n bits of value, the highest of them first, and drops the bits above. An n of
    // 0 writes nothing; n must not pass 32, the width of the shifted value.
    void Put(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bitPos % 8 == 0)
                bytes.push_back(0);
            if (value >> i & 1)
                bytes.back() |= uint8_t(0x80 >> (bitPos % 8));
            ++bitPos;
        }
    }
    // Moves the position alone, 13 to 16 for instance: the skipped bits are already zero in the
    // last byte.
    void Align() { bitPos = (bitPos + 7) / 8 * 8; }
};

// Canonical codes in the decoder's order: by length, then as listed.
inline std::map<unsigned, std::pair<uint32_t, unsigned>> Canonical(
    const std::vector<std::pair<unsigned, unsigned>>& symbolLengths) {
    std::map<unsigned, std::pair<uint32_t, unsigned>> codes;
    uint32_t code = 0;
    // Codes of one length count up, and the shift after each length starts the next one past the
    // shorter codes. Symbols a, b and c of lengths 1, 2 and 2 get 0, then binary 10 and 11. A
    // symbol of length 0 gets no code.
    for (unsigned l = 1; l <= 18; ++l) {
        for (auto [s, len] : symbolLengths)
            if (len == l)
                codes[s] = {code++, l};
        code <<= 1;
    }
    return codes;
}

// The Huffman table: W, 18 counts of W + 1 bits, the symbols by length.
inline void PutTable(Bits* out, const std::vector<std::pair<unsigned, unsigned>>& symbolLengths, unsigned w) {
    // Indexed by code length, so lengths must lie in 0..18.
    unsigned counts[19] = {};
    for (auto [s, len] : symbolLengths)
        ++counts[len];
    out->Put(w, 8);
    for (unsigned l = 1; l <= 18; ++l)
        out->Put(counts[l], w + 1);
    for (unsigned l = 1; l <= 18; ++l)
        for (auto [s, len] : symbolLengths)
            if (len == l)
                out->Put(s, 10);
}

// One block's code: subs holds 64 sub-blocks of 16 coefficients X (row by
// row, DC first); coefficients outside -512..510 are escaped.
inline void PutBlock(Bits* out, int dcBase, unsigned dcWidth, int escBase, unsigned escWidth,
                     const std::vector<std::pair<unsigned, unsigned>>& symbolLengths,
                     const std::vector<std::vector<int>>& subs) {
    // A negative base keeps its low 16 bits in two's complement: -200 is written as 0xFF38.
    out->Put(uint32_t(dcBase) & 0xFFFF, 16);
    out->Put(dcWidth - 1, 4);
    out->Put(uint32_t(escBase) & 0xFFFF, 16);
    out->Put(escWidth - 1, 4);
    out->Align();
    unsigned maxCount = 0, counts[19] = {};
    for (auto [s, len] : symbolLengths)
        maxCount = std::max(maxCount, ++counts[len]);
    unsigned w = 0;
    // Finds the smallest w whose w + 1 bits hold the largest count: for 5 the loop stops at w = 2,
    // as 5 fits in three bits.
    while ((1u << (w + 1)) <= maxCount)
        ++w;
    PutTable(out, symbolLengths, w);
    auto codes = Canonical(symbolLengths);
    for (const auto& x : subs) {
        // The offset is cut to dcWidth bits, so dcBase must not exceed a DC value of the block and
        // the width must cover the largest offset.
        out->Put(uint32_t(x[0] - dcBase), dcWidth);
        for (int k = 1; k < 16; ++k) {
            bool escape = x[k] < -512 || x[k] > 510;
            // Coefficient x has symbol x + 512, so -512..510 take 0..1022 and 1023 is left for the
            // escape. The table must list each symbol that occurs, or at() throws.
            auto [code, len] = codes.at(escape ? 1023u : unsigned(x[k] + 512));
            out->Put(code, len);
            if (escape)
                out->Put(uint32_t(x[k] - escBase), escWidth);
        }
    }
    out->Align();
}

// The code of `blocks` flat blocks of one height.
inline std::vector<uint8_t> FlatHeightCode(unsigned blocks, int height) {
    Bits out;
    std::vector<std::vector<int>> subs(64, std::vector<int>(16, 0));
    for (auto& x : subs)
        x[0] = height;
    // The DC offset is 0 in one bit, and symbol 512, a zero coefficient, has a one-bit code. A
    // block is 40 bits of head, 36 of table and 64 x 16 of data, which pads to 138 bytes.
    for (unsigned b = 0; b < blocks; ++b)
        PutBlock(&out, height, 1, 0, 1, {{512, 1}}, subs);
    return out.bytes;
}

inline void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    ByteStoreLe32(b, v);
    out->insert(out->end(), b, b + 4);
}

// A bit-packed byte list: 8 bits count, 3 bits width, the values, padding.
inline std::vector<uint8_t> PackedList(const std::vector<unsigned>& values, unsigned width) {
    // {0, 1, 2} at width 2 takes 8 + 3 + 6 = 17 bits, so three bytes. An empty list is a single
    // zero byte without a width. The width itself must fit in 3 bits.
    Bits out;
    out.Put(unsigned(values.size()), 8);
    if (!values.empty()) {
        out.Put(width, 3);
        for (unsigned v : values)
            out.Put(v, width);
    }
    return out.bytes;
}

// A stripped chunk of flat ground, field by field, for tests to vary.
struct Stripped {
    // These give the sizes of the parts only. packedBytes states the dimensions separately, so a
    // test that varies one has to vary the other to keep the chunk consistent.
    uint32_t w = 64, h = 64;
    uint8_t packedBytes[4] = {0x83, 0x60, 0x01, 0x01};  // 3 chunks, 2, 96, 64 x 64
    uint8_t sun = 114, base = 70, scale = 89;
    uint16_t tint = 0x1082;
    int height = -200;
    std::vector<uint8_t> heightCode;  // empty: flat at `height`
    int tileIdBytes = -1;             // -1: w h
    std::vector<unsigned> tileTypes = {0, 1, 2};
    unsigned typeWidth = 2;
    std::vector<unsigned> surfaceCodes = {4, 8, 12};
    unsigned codeWidth = 4;
    int variantBytes = -1;            // -1: w h / 4
    bool shadows = true;
    bool shine = false;
    uint8_t tileId = 0;

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        PutU32(&out, 0x87821134);
        PutU32(&out, 17);
        out.push_back(0);
        out.insert(out.end(), packedBytes, packedBytes + 4);
        out.push_back(sun);
        out.push_back(uint8_t(tint));
        out.push_back(uint8_t(tint >> 8));
        out.push_back(base);
        out.push_back(scale);
        out.push_back(1);
        // 64 x 64 cells make 4 blocks. A heightCode set by the test goes in unchanged, and height
        // is then not used.
        std::vector<uint8_t> code = heightCode.empty() ? FlatHeightCode(w * h / 1024, height) : heightCode;
        out.insert(out.end(), code.begin(), code.end());
        out.push_back(2);
        out.insert(out.end(), size_t(tileIdBytes < 0 ? w * h : unsigned(tileIdBytes)), tileId);
        out.push_back(4);
        std::vector<uint8_t> list = PackedList(tileTypes, typeWidth);
        out.insert(out.end(), list.begin(), list.end());
        out.push_back(5);
        list = PackedList(surfaceCodes, codeWidth);
        out.insert(out.end(), list.begin(), list.end());
        out.push_back(3);
        for (int i = 0; i < (variantBytes < 0 ? int(w * h / 4) : variantBytes); ++i)
            out.push_back(uint8_t(i * 29));
        if (shadows) {
            out.push_back(7);
            for (unsigned c = 0; c < w * h / 1024; ++c) {
                // The length counts the 272 byte pairs alone, 2 x 272 = 544; the 128 bytes that
                // follow are outside it.
                PutU32(&out, 544);
                for (int i = 0; i < 272; ++i) {
                    out.push_back(255);
                    out.push_back(18);
                }
                out.insert(out.end(), 128, uint8_t(c));
            }
        }
        if (shine) {
            out.push_back(3);
            out.push_back(0);
            const float values[4] = {2.0f, 150.0f, 400.0f, 0.5f};
            for (float v : values) {
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                PutU32(&out, bits);
            }
        }
        out.push_back(255);
        return out;
    }
};

}  // namespace trntest
