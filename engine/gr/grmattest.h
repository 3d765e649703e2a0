// Material files built byte by byte for the materials' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gr/grmatfile.h"

// Builds a material file in memory: a signature word and a version word, then one chunk after
// another, each an id word, a size word and its data. The building methods append to one shared
// byte vector and return the object, so calls can be chained and their order is the order in the
// file. Nothing is checked on the way, so a test can make a broken file as easily as a good one.
class GrTestMatFile {
public:
    explicit GrTestMatFile(uint32_t signature = KMAT_SIGNATURE, uint32_t version = KMAT_VERSION) {
        Word(signature);
        Word(version);
    }
    // A chunk with its size as given (sizes that lie are the point of some
    // tests) and its data.
    GrTestMatFile& Chunk(uint32_t id, const std::vector<uint8_t>& data) {
        return ChunkSized(id, uint32_t(data.size()), data);
    }
    GrTestMatFile& ChunkSized(uint32_t id, uint32_t size, const std::vector<uint8_t>& data) {
        Word(id);
        Word(size);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    GrTestMatFile& Summary(uint8_t texArrayRange, uint8_t textureCount, uint8_t texTransformRange,
                           uint8_t sortCode, uint16_t fileFlags = 0, uint16_t textureTypes = 0,
                           const uint32_t* masks = nullptr) {
        // Eight bytes of fields, the 16-bit ones low byte first, then four mask words: 24 bytes in
        // all. Without masks each mask word has all its bits set.
        std::vector<uint8_t> d = {texArrayRange, textureCount, texTransformRange, sortCode,
                                  uint8_t(fileFlags), uint8_t(fileFlags >> 8),
                                  uint8_t(textureTypes), uint8_t(textureTypes >> 8)};
        for (unsigned q = 0; q < 4; ++q)
            AppendWord(d, masks ? masks[q] : 0xFFFFFFFF);
        return Chunk(KMAT_CHUNK_SUMMARY, d);
    }
    // GRSN with the five arrays right after its header, one entry per layer:
    // ops (file indices), texArray, texTransform, flags (file flags), texLayer.
    struct Layer {
        uint32_t op;
        int32_t texArray;
        uint32_t texTransform;
        uint32_t flags;
        int32_t texLayer;
    };
    static std::vector<uint8_t> LayerData(const std::vector<Layer>& layers) {
        std::vector<uint8_t> d;
        uint32_t n = uint32_t(layers.size());
        AppendWord(d, n);
        // The header is six words, 24 bytes, and each offset counts from its own word. With n = 2
        // the word for a = 1 sits at byte 8 and holds 24 + 8 - 8 = 24, so its array starts at byte
        // 32.
        for (uint32_t a = 0; a < 5; ++a)
            AppendWord(d, 24 + 4 * n * a - (4 + 4 * a));
        for (const Layer& l : layers)
            AppendWord(d, l.op);
        for (const Layer& l : layers)
            AppendWord(d, uint32_t(l.texArray));
        for (const Layer& l : layers)
            AppendWord(d, l.texTransform);
        for (const Layer& l : layers)
            AppendWord(d, l.flags);
        for (const Layer& l : layers)
            AppendWord(d, uint32_t(l.texLayer));
        return d;
    }
    GrTestMatFile& Layers(const std::vector<Layer>& layers) {
        return Chunk(KMAT_CHUNK_LAYERS, LayerData(layers));
    }
    GrTestMatFile& Raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::string String() const { return std::string(m_bytes.begin(), m_bytes.end()); }

    // Low byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
    static void AppendWord(std::vector<uint8_t>& d, uint32_t w) {
        for (unsigned b = 0; b < 4; ++b)
            d.push_back(uint8_t(w >> (8 * b)));
    }

private:
    void Word(uint32_t w) { AppendWord(m_bytes, w); }
    std::vector<uint8_t> m_bytes;
};
