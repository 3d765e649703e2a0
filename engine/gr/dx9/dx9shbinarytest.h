// Test support for precompiled shaders: a small assembler of the published
// shader bytecode and a builder of DX9S chunks in the layout material
// files carry (self-relative offsets, records laid out one after another).
// The fuzz target's seeds are chunks of this builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/gr/dx9/dx9shbinary.h"

namespace dx9s {

// ---------------------------------------------------------------- assembler

enum : uint32_t {
    REG_TEMP = 0,
    REG_INPUT = 1,
    REG_CONST = 2,
    REG_RASTOUT = 4,
    REG_ATTROUT = 5,
    REG_TEXCRDOUT = 6,
    REG_COLOROUT = 8,
};
enum : uint32_t { OP_MOV = 1, OP_M4X4 = 20, OP_DCL = 31, OP_END = 0xFFFF };

// The five-bit register type is stored in two places: its low three bits at bits 28-30 and its
// upper two at bits 11-12. REG_COLOROUT (8) therefore gives 0x80000800 for register 0. The number
// is not masked, so it must stay below 2048 or it spills into the type bits.
inline uint32_t Reg(uint32_t type, uint32_t number) {
    return 0x80000000u | (type & 7) << 28 | (type >> 3 & 3) << 11 | number;
}
// The write mask has one bit per component, so the default 0xF writes all four: Dst(REG_RASTOUT,
// 0) is 0xC00F0000.
inline uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask = 0xF) {
    return Reg(type, number) | mask << 16;
}
inline uint32_t Src(uint32_t type, uint32_t number) {
    return Reg(type, number) | 0xE4u << 16;  // .xyzw
}

// vs_1_1: oPos = v0 x grWorldViewProj (c0-c3), oD0 = grModelColor (c4),
// oT0 = grTime (c5).
inline std::vector<uint32_t> VertexTokens() {
    // The m4x4 names only c0 but reads c0 to c3, so the next free constant is c4. These registers
    // must agree with the constant list that Simple() pairs with the tokens.
    return {0xFFFE0101,
            OP_DCL, 0x80000000, Dst(REG_INPUT, 0),
            OP_M4X4, Dst(REG_RASTOUT, 0), Src(REG_INPUT, 0), Src(REG_CONST, 0),
            OP_MOV, Dst(REG_ATTROUT, 0), Src(REG_CONST, 4),
            OP_MOV, Dst(REG_TEXCRDOUT, 0), Src(REG_CONST, 5),
            OP_END};
}
// ps_1_1: r0 = v0. ps_2_0: oC0 = c0 (from 2.0 on an opcode carries its
// length).
inline std::vector<uint32_t> PixelTokens11() {
    return {0xFFFF0101, OP_MOV, Dst(REG_TEMP, 0), Src(REG_INPUT, 0), OP_END};
}
inline std::vector<uint32_t> PixelTokens20() {
    // The 2 in bits 24-27 counts the operand tokens that follow the opcode; change it together
    // with the operands.
    return {0xFFFF0200, OP_MOV | 2u << 24, Dst(REG_COLOROUT, 0), Src(REG_CONST, 0), OP_END};
}

// ---------------------------------------------------------------- chunks

struct Constant {
    std::string name;
    // Build() packs the register into the low 16 bits of an entry and the count into the high 16,
    // so both must stay below 65536.
    uint32_t reg;
    uint32_t count = 1;
};
struct Shader {
    std::vector<uint32_t> tokens;
    std::vector<Constant> constants;
};
struct Sampler {
    uint32_t texture = 0;
    std::vector<uint32_t> block = {0};  // mask, then a value per bit
};
struct Pass {
    uint32_t id = KMAT_DATA_CHUNK_PASS;
    std::vector<uint32_t> renderStates;  // empty: none
    std::vector<uint32_t> samplers;      // indices into the sampler records
    // Both shader fields index Chunk::shaders and are written unchecked; the defaults fit a chunk
    // whose pixel shader comes first.
    uint32_t pixelShader = 0;
    uint32_t vertexShader = 1;
    std::vector<uint32_t> codes;       // one per coordinate set
    std::vector<uint32_t> transforms;  // the same count
    uint32_t vertexFlags = 0;
    uint32_t passFlags = 0;
};
struct Technique {
    uint32_t id = KMAT_DATA_CHUNK_TECHNIQUE;
    std::string name = "high";
    uint16_t psVersion = 0x0101;
    uint16_t vsVersion = 0x0101;
    std::vector<Pass> passes = {Pass{}};
};
struct Chunk {
    std::vector<Sampler> samplers;
    std::vector<Shader> shaders;
    std::vector<Technique> techniques;

    std::vector<uint8_t> Build() const;
};

// A chunk of one technique of one pass: pixel shader 0 (ps_1_1), vertex
// shader 1 (the vs_1_1 above), one sampler of texture 0.
inline Chunk Simple() {
    Chunk c;
    c.shaders = {Shader{PixelTokens11(), {{"grModelColor", 0}, {"grLightDirDir0", 1},
                                          {"matGlow", 2}, {"grLightAmbient", 3}}},
                 Shader{VertexTokens(),
                        {{"grWorldViewProj", 0, 4}, {"grModelColor", 4}, {"grTime", 5}}}};
    // The mask 0x60 has two bits set, so exactly two values follow it.
    c.samplers = {Sampler{0, {0x60, 2, 2}}};
    c.techniques = {Technique{}};
    c.techniques[0].passes[0].samplers = {0};
    return c;
}

// Appends to one growing buffer and hands out byte offsets rather than pointers, since growth may
// move the storage.
class Writer {
public:
    size_t Here() const { return m_bytes.size(); }
    size_t Words(size_t n) {
        size_t at = m_bytes.size();
        m_bytes.resize(at + 4 * n, 0);
        return at;
    }
    void Set(size_t at, uint32_t v) { std::memcpy(&m_bytes[at], &v, 4); }
    // The stored distance counts from the offset field itself, not from the record: Point(12, 32)
    // writes 20.
    void Point(size_t at, size_t target) { Set(at, uint32_t(int32_t(target) - int32_t(at))); }
    size_t Put(const std::vector<uint32_t>& words) {
        size_t at = Words(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            Set(at + 4 * i, words[i]);
        return at;
    }
    // Padding after the terminator keeps whatever follows word-aligned: "high" takes 5 bytes and
    // is padded to 8.
    size_t Text(const std::string& s) {
        size_t at = Here();
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        return at;
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Tables are reserved as zeroed words first, and each slot is patched once its record's position
// is known.
inline std::vector<uint8_t> Chunk::Build() const {
    Writer w;
    w.Put({DX9S_CHUNK_ID, 0, uint32_t(samplers.size()), 0, uint32_t(shaders.size()), 0,
           uint32_t(techniques.size()), 0});
    size_t samplerTable = w.Words(samplers.size());
    size_t shaderTable = w.Words(shaders.size());
    size_t techniqueTable = w.Words(techniques.size());
    w.Point(12, samplerTable);
    w.Point(20, shaderTable);
    w.Point(28, techniqueTable);
    for (size_t i = 0; i < samplers.size(); ++i) {
        size_t record = w.Put({samplers[i].texture, uint32_t(samplers[i].block.size()), 0});
        w.Point(samplerTable + 4 * i, record);
        // The inner Put appends the block before Point writes, so the patch lands in the already
        // grown buffer.
        w.Point(record + 8, w.Put(samplers[i].block));
    }
    for (size_t i = 0; i < shaders.size(); ++i) {
        const Shader& s = shaders[i];
        // Seven words make the 28-byte header that the shader cache parses; the zeros at bytes 4,
        // 12, 20 and 24 are filled in below.
        size_t record = w.Put({0, 0, uint32_t(s.tokens.size()), 0, uint32_t(s.constants.size()),
                               0, 0});
        w.Point(shaderTable + 4 * i, record);
        w.Point(record + 12, w.Put(s.tokens));
        std::vector<uint32_t> entries;
        // Four registers from c0 become 0x40000.
        for (const Constant& k : s.constants)
            entries.push_back(k.reg | k.count << 16);
        w.Point(record + 20, w.Put(entries));
        // The whole offset table is reserved before any text, so the slots stay contiguous; each
        // offset is relative to its own slot.
        size_t names = w.Words(s.constants.size());
        w.Point(record + 24, names);
        for (size_t k = 0; k < s.constants.size(); ++k)
            w.Point(names + 4 * k, w.Text(s.constants[k].name));
        // The byte count leaves out the record's first two words and must be set after the last
        // name. The vertex shader of Simple() takes 152 bytes, so 144 is stored.
        w.Set(record + 4, uint32_t(w.Here() - record - 8));
    }
    for (size_t t = 0; t < techniques.size(); ++t) {
        const Technique& tech = techniques[t];
        size_t record = w.Put({tech.id, 0, 0, 0, uint32_t(tech.passes.size()), 0,
                               uint32_t(tech.psVersion) | uint32_t(tech.vsVersion) << 16});
        w.Point(techniqueTable + 4 * t, record);
        w.Point(record + 8, w.Text(tech.name));
        size_t passTable = w.Words(tech.passes.size());
        w.Point(record + 20, passTable);
        for (size_t j = 0; j < tech.passes.size(); ++j) {
            const Pass& p = tech.passes[j];
            // The zeros at bytes 12, 20, 36 and 40 are offsets patched below; adding or moving a
            // word here shifts those positions.
            size_t pass = w.Put({p.id, 0, uint32_t(p.renderStates.size()), 0,
                                 uint32_t(p.samplers.size()), 0, p.pixelShader, p.vertexShader,
                                 uint32_t(p.codes.size()), 0, 0, p.vertexFlags, p.passFlags});
            w.Point(passTable + 4 * j, pass);
            w.Point(pass + 12, w.Put(p.renderStates));
            w.Point(pass + 20, w.Put(p.samplers));
            w.Point(pass + 36, w.Put(p.codes));
            // Only the size of codes is recorded, so transforms must have the same length or a
            // reader would run into the words after it.
            w.Point(pass + 40, w.Put(p.transforms));
        }
    }
    // The total is known only now; it excludes the chunk id and this size word.
    w.Set(4, uint32_t(w.Here() - 8));
    return w.Bytes();
}

}  // namespace dx9s
