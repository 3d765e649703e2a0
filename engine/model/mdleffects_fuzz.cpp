// Model effects files come from the data archive or the disk. Whatever the
// bytes, a file the reader accepts can be read whole through the lookups
// without a read outside it: every key, every layer, every binary record
// with its textures and constants. In a table of file ids every texture
// and every material a record names turn into archive paths as the
// material builders make them.
#include <cstdint>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "engine/model/mdleffects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    ModelEffectsTable table;
    table.data.Append(data, unsigned(size));
    if (!ModelEffectsCheck(table.data.Ptr(), table.data.Count()))
        return 0;
    table.header = table.data.Ptr();
    const uint8_t* h = table.header;
    const uint32_t effectCount = ByteLoadLe32(h + MDL_KMET_EFFECT_COUNT);
    const uint32_t binaryCount = ByteLoadLe32(h + MDL_KMET_BINARY_COUNT);
    const bool ids = ByteLoadLe32(h + MDL_KMET_FLAGS) & MODEL_EFFECTS_FLAG_FILE_IDS;
    const uint8_t* keys = h + MDL_KMET_KEYS + int32_t(ByteLoadLe32(h + MDL_KMET_KEYS));
    const uint8_t* names = h + MDL_KMET_BINARY_NAMES + int32_t(ByteLoadLe32(h + MDL_KMET_BINARY_NAMES));
    volatile uint32_t sink = 0;
    if (ids) {
        const uint32_t texCount = ByteLoadLe32(h + MDL_KMET_TEX_COUNT);
        for (uint32_t t = 0; t < texCount; ++t) {
            char16_t path[260];
            ModelEffectsTexturePath(h, t, path);
            sink = sink + path[0];
        }
    }
    for (uint32_t k = 0; k < effectCount; ++k) {
        const uint32_t key = ByteLoadLe32(keys + 4 * k);
        ModelEffect effect;
        if (!ModelEffectsFind(&table, key, &effect))
            __builtin_trap();
        for (unsigned l = 0; l < effect.layerCount; ++l)
            sink = sink + effect.Layer(l).texFlags;
        for (uint32_t n = 0; n < binaryCount; ++n) {
            ModelEffectBinary binary;
            bool found;
            if (ids) {
                found = ModelEffectsFindBinaryById(&table, key, ByteLoadLe32(names + 4 * n), &binary);
            } else {
                const uint8_t* field = names + 4 * n;
                char16_t path[260];
                ModelEffectsReadName(field + int32_t(ByteLoadLe32(field)), path, 260);
                found = ModelEffectsFindBinaryByPath(&table, key, path, &binary);
            }
            if (!found)
                __builtin_trap();
            sink = sink + binary.IsEmpty();
            if (ids && !binary.IsEmpty()) {
                char16_t path[4];
                FileMakeArchivePathId(binary.materialFileId, path);
                sink = sink + path[0];
            }
            for (unsigned t = 0; t < binary.texCount; ++t) {
                uint32_t source, index;
                binary.Texture(t, &source, &index);
                sink = sink + source + index;
            }
            for (unsigned p = 0; p < binary.paramCount; ++p) {
                const char* name;
                uint32_t kind, index;
                float value[4];
                binary.Param(p, &name, &kind, value, &index);
                sink = sink + uint32_t(std::strlen(name)) + kind + index;
            }
        }
    }
    return 0;
}
