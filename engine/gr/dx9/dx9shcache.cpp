// The shader cache of a device: precompiled shader data registered once and
// shared by reference count under small ids, and one vertex shader per
// request key, generated or made from precompiled data, with the constant
// list that says which registers to fill.
//
// Precompiled records come from material files: a record is read only
// when every offset in it leads inside its own byte count, and its tokens
// reach the device with their count, so nothing reads past the copy the
// cache keeps.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9shcachepriv.h"

using namespace win;

namespace {

using dx9shcache::DataKey;
using dx9shcache::DataTable;
using dx9shcache::RecordView;
using dx9shcache::ShaderData;
using dx9shcache::Variant;
using dx9shcache::VariantKey;
using dx9shcache::VariantList;
using dx9shcache::VariantTable;

constexpr size_t kRecordHeader = 28;

// Where a self-relative offset at byte `at` leads, or -1 outside [0, size).
int64_t Follow(const uint8_t* record, size_t at, size_t size) {
    int64_t target = int64_t(at) + int32_t(ByteLoadLe32(record + at));
    return target >= 0 && target < int64_t(size) ? target : -1;
}

// Reads a record of at most `bytes` bytes; false when it does not hold
// together. Token and entry arrays must be word-aligned in the record.
bool ParseRecord(const uint8_t* record, size_t bytes, RecordView* view) {
    if (!record || bytes < kRecordHeader)
        return false;
    uint64_t size = 8 + uint64_t(ByteLoadLe32(record + 4));
    if (size > bytes || size < kRecordHeader)
        return false;
    view->size = size_t(size);
    view->tokenCount = ByteLoadLe32(record + 8);
    view->constCount = ByteLoadLe32(record + 16);
    int64_t tokens = Follow(record, 12, view->size);
    int64_t entries = Follow(record, 20, view->size);
    int64_t names = Follow(record, 24, view->size);
    auto fits = [&](int64_t at, uint64_t words) {
        return at >= 0 && at % 4 == 0 && words <= (size - uint64_t(at)) / 4;
    };
    if (!view->tokenCount || !fits(tokens, view->tokenCount))
        return false;
    if (view->constCount && (!fits(entries, view->constCount) || names < 0 ||
                             uint64_t(view->constCount) > (size - uint64_t(names)) / 4))
        return false;
    view->tokens = reinterpret_cast<const uint32_t*>(record + tokens);
    view->entries = view->constCount ? reinterpret_cast<const uint32_t*>(record + entries)
                                     : nullptr;
    view->names.clear();
    for (uint32_t k = 0; k < view->constCount; ++k) {
        int64_t name = Follow(record, size_t(names) + 4 * size_t(k), view->size);
        if (name < 0 || !std::memchr(record + name, 0, view->size - size_t(name)))
            return false;
        view->names.push_back(reinterpret_cast<const char*>(record + name));
    }
    return true;
}

uint32_t DataHash(const RecordView& view) {
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(view.tokens),
                               reinterpret_cast<const uint8_t*>(view.tokens + view.tokenCount));
    auto* entries = reinterpret_cast<const uint8_t*>(view.entries);
    if (entries)
        bytes.insert(bytes.end(), entries, entries + 4 * size_t(view.constCount));
    for (const char* name : view.names)
        bytes.insert(bytes.end(), name, name + std::strlen(name) + 1);
    return HashComputeBytes(bytes.data(), bytes.size());
}

}  // namespace


namespace {

void FillConstList(Dx9ShaderCache* cache, const RecordView& view, Dx9ShaderConstList* list) {
    list->clear();
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t k = 0; k < view.constCount; ++k) {
        uint32_t entry = view.entries[k];
        uint32_t id = Dx9ShaderConstantLookup(view.names[k]);
        if (id == DX9_CONST_BUILTINS) {
            ASSERT(cache->m_registerConstant);
            id = DX9_CONST_BUILTINS + cache->m_registerConstant(view.names[k], entry >> 16);
        }
        pairs.emplace_back(id, entry);
    }
    if (pairs.size() >= 2)
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, entry] : pairs) {
        list->push_back(id);
        list->push_back(entry);
    }
}

void DestroyVariant(Variant* variant) {
    variant->link.Unlink();
    variant->dataLink.Unlink();
    delete variant;
}

}  // namespace

Dx9ShaderCache* Dx9ShaderCacheCreate(IDirect3DDevice9* device,
                                     Dx9ConstantRegisterProc registerConstant) {
    auto* cache = new Dx9ShaderCache;
    cache->m_device = device;
    cache->m_registerConstant = registerConstant;
    return cache;
}

void Dx9ShaderCacheDestroy(Dx9ShaderCache* cache) {
    if (!cache)
        return;
    while (Variant* variant = cache->m_variants.Head())
        DestroyVariant(variant);
    for (DataTable* table : {&cache->m_pixelShaders, &cache->m_vertexShaders}) {
        while (ShaderData* data = table->Head()) {
            data->link.Unlink();
            delete data->variants;
            delete data;  // a record still referenced fails "!m_refCount"
        }
    }
    delete cache;
}

uint32_t Dx9ShaderCacheAddShader(Dx9ShaderCache* cache, const void* record, size_t bytes) {
    DataKey key;
    if (!ParseRecord(static_cast<const uint8_t*>(record), bytes, &key.view)) {
        LogMsg(2, "Invalid shader data (%u bytes)", unsigned(bytes));
        return DX9_SHADER_ID_NONE;
    }
    const bool pixel = key.view.tokens[0] >> 16 == 0xFFFF;
    key.hash = DataHash(key.view);
    DataTable& table = pixel ? cache->m_pixelShaders : cache->m_vertexShaders;
    ShaderData* data = table.Find(key);
    if (!data) {
        data = new ShaderData;
        data->isPixelShader = pixel;
        auto* from = static_cast<const uint8_t*>(record);
        data->data.assign(from, from + key.view.size);
        // The copy reads as the original did: same offsets, same bounds.
        ParseRecord(data->data.data(), data->data.size(), &data->view);
        data->hash = key.hash;
        if (!pixel)
            data->variants = new VariantList;
        if (!cache->m_freeIds.empty()) {
            data->id = cache->m_freeIds.back();
            cache->m_freeIds.pop_back();
        } else {
            data->id = uint32_t(cache->m_shaderData.size());
        }
        if (cache->m_shaderData.size() <= data->id)
            cache->m_shaderData.resize(size_t(data->id) + 1, nullptr);
        cache->m_shaderData[data->id] = data;
        table.Add(data, data->hash);
    }
    data->AddRef();
    return data->id;
}

void Dx9ShaderCacheRelease(Dx9ShaderCache* cache, uint32_t id) {
    ASSERT_TEXT(id < cache->m_shaderData.size(), "index < m_count");
    ShaderData* data = cache->m_shaderData[id];
    ASSERT_TEXT(data, "ptr");
    if (data->RefCount() == 1) {
        cache->m_shaderData[id] = nullptr;
        cache->m_freeIds.push_back(id);
        if (data->variants) {
            while (Variant* variant = data->variants->Head())
                DestroyVariant(variant);
            delete data->variants;
            data->variants = nullptr;
        }
    }
    data->Release();  // the last reference leaves the table and frees the copy
}

IDirect3DPixelShader9* Dx9ShaderCacheGetPixelShader(Dx9ShaderCache* cache, uint32_t id,
                                                    const Dx9ShaderConstList** constList) {
    ASSERT_TEXT(id < cache->m_shaderData.size(), "pixelShaderId < m_shaderData.Count()");
    ShaderData* data = cache->m_shaderData[id];
    ASSERT_TEXT(data && data->id == id, "ptr->id == pixelShaderId");
    ASSERT_TEXT(data->isPixelShader, "ptr->isPixelShader");
    if (!data->pixelShader) {
        // A refusal leaves the record without a shader; the next request
        // asks the device again.
        cache->m_device->CreatePixelShader(data->view.tokens, &data->pixelShader,
                                           data->view.tokenCount);
        FillConstList(cache, data->view, &data->constList);
    }
    *constList = &data->constList;
    return data->pixelShader;
}

IDirect3DVertexShader9* Dx9ShaderCacheGetVertexShader(
    Dx9ShaderCache* cache, const Dx9ShaderConstList** constList, uint32_t vertexShaderId,
    uint32_t bits, uint32_t fvf, uint32_t texGenCount, const uint32_t* texGen, uint32_t maxBones) {
    VariantKey key;
    key.vertexShaderId = vertexShaderId;
    if (vertexShaderId == DX9_SHADER_GENERATED) {
        ASSERT_TEXT(texGenCount < std::size(key.texGen), "texGenCount < arrsize(key.texGen)");
        key.bits = bits;
        key.fvf = fvf;
        key.texGenCount = texGenCount;
        std::copy(texGen, texGen + texGenCount, key.texGen);
    }
    if (Variant* found = cache->m_variants.Find(key)) {
        *constList = &found->constList;
        return found->shader;
    }
    auto* variant = new Variant;
    static_cast<VariantKey&>(*variant) = key;
    cache->m_variants.Add(variant, key.GetHash());

    if (vertexShaderId != DX9_SHADER_GENERATED) {
        ASSERT_TEXT(vertexShaderId < cache->m_shaderData.size(), "index < m_count");
        ShaderData* data = cache->m_shaderData[vertexShaderId];
        ASSERT_TEXT(data, "data");
        ASSERT_TEXT(!data->isPixelShader, "!vsData->isPixelShader");
        ASSERT_TEXT(data->id == vertexShaderId, "data->id == vertexShaderId");
        data->variants->InsertTail(variant);
        FillConstList(cache, data->view, &variant->constList);
        // Downloaded tokens: a refusal is answered, not fatal; the shader
        // object that asked drops its technique.
        if (cache->m_device->CreateVertexShader(data->view.tokens, &variant->shader,
                                                data->view.tokenCount) < 0) {
            variant->shader = nullptr;
            DestroyVariant(variant);
            *constList = nullptr;
            return nullptr;
        }
        *constList = &variant->constList;
        return variant->shader;
    }

    // A shader the device refuses loses a point light, then a directional
    // light, then its haze, until one is accepted or nothing is left. The
    // variant keeps the key asked for, so the next request finds the
    // simplified shader at once.
    for (;;) {
        cache->m_tokens.clear();
        variant->constList.clear();
        bool fits = Dx9ShaderGenRun(&cache->m_tokens, &variant->constList, bits, fvf,
                                    texGenCount, texGen, maxBones);
        if (fits && cache->m_device->CreateVertexShader(cache->m_tokens.data(), &variant->shader,
                                                        cache->m_tokens.size()) >= 0)
            break;
        variant->shader = nullptr;
        LogMsg(2, "Failed to create vertex shader, reducing complexity.\n");
        if (bits & DX9_VS_POINT_LIGHTS_MASK)
            bits -= 1u << DX9_VS_POINT_LIGHTS_SHIFT;
        else if (bits & DX9_VS_DIR_LIGHTS_MASK)
            bits -= 1;
        else if ((bits & DX9_VS_HAZE_MASK) >> DX9_VS_HAZE_SHIFT == DX9_HAZE_NONE)
            break;
        else
            bits = (bits & 0xFFFFFF80) | DX9_HAZE_NONE << DX9_VS_HAZE_SHIFT;
    }
    *constList = &variant->constList;
    return variant->shader;
}

