// Inside a device's shader cache (dx9shcache.cpp): its records and tables,
// shared with the back end's test support.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "engine/gr/dx9/dx9shader.h"

namespace dx9shcache {

// A precompiled record's parts, pointing into its bytes.
struct RecordView {
    const uint32_t* tokens = nullptr;
    uint32_t tokenCount = 0;
    const uint32_t* entries = nullptr;  // first register | count << 16, one a constant
    uint32_t constCount = 0;
    std::vector<const char*> names;
    size_t size = 0;  // 8 + its byte count
};

// The key of a data record: its parts and the hash of them.
struct DataKey {
    RecordView view;
    uint32_t hash = 0;
    uint32_t GetHash() const { return hash; }
    bool operator==(const DataKey& other) const {
        const RecordView &a = view, &b = other.view;
        if (a.tokenCount != b.tokenCount || a.constCount != b.constCount ||
            std::memcmp(a.tokens, b.tokens, 4 * size_t(a.tokenCount)) != 0)
            return false;
        if (a.constCount && std::memcmp(a.entries, b.entries, 4 * size_t(a.constCount)) != 0)
            return false;
        for (uint32_t k = 0; k < a.constCount; ++k) {
            if (std::strcmp(a.names[k], b.names[k]) != 0)
                return false;
        }
        return true;
    }
};

struct VariantKey {
    uint32_t bits = 0;
    uint32_t fvf = 0;
    uint32_t vertexShaderId = 0;
    uint32_t texGenCount = 0;
    uint32_t texGen[8] = {};
    uint32_t GetHash() const {
        uint32_t h = vertexShaderId ^ fvf ^ bits;
        for (uint32_t i = 0; i < texGenCount; ++i)
            h ^= texGen[i];
        return h;
    }
    bool operator==(const VariantKey& other) const {
        return bits == other.bits && fvf == other.fvf &&
               vertexShaderId == other.vertexShaderId && texGenCount == other.texGenCount &&
               std::equal(texGen, texGen + texGenCount, other.texGen);
    }
};

struct Variant : VariantKey {
    ~Variant() {
        if (shader)
            shader->Release();
    }
    Dx9ShaderConstList constList;
    win::IDirect3DVertexShader9* shader = nullptr;
    CListLink dataLink;  // in its precompiled data's list
    CHashLink link;      // in the variant table
};

struct ShaderData : CHandleObject, DataKey {
    ~ShaderData() override {
        if (pixelShader)
            pixelShader->Release();
    }
    std::vector<uint8_t> data;  // the cache's copy of the record
    uint32_t id = 0;
    uint32_t isPixelShader = 0;
    CHashLink link;
    // Pixel shaders: the shader, made on first request, and its constants.
    win::IDirect3DPixelShader9* pixelShader = nullptr;
    Dx9ShaderConstList constList;
    // Vertex shaders: the variants made from it.
    CListDecl<Variant, &Variant::dataLink>* variants = nullptr;
};

using DataTable = CHashTableDecl<ShaderData, &ShaderData::link>;
using VariantTable = CHashTableDecl<Variant, &Variant::link>;
using VariantList = CListDecl<Variant, &Variant::dataLink>;

}  // namespace dx9shcache

struct Dx9ShaderCache {
    std::vector<uint32_t> m_tokens;  // the generator's buffer, reused
    win::IDirect3DDevice9* m_device = nullptr;
    dx9shcache::VariantTable m_variants;
    std::vector<dx9shcache::ShaderData*> m_shaderData;  // by id; empty where released
    std::vector<uint32_t> m_freeIds;
    dx9shcache::DataTable m_pixelShaders;
    dx9shcache::DataTable m_vertexShaders;
    Dx9ConstantRegisterProc m_registerConstant = nullptr;
};
