// Material files are downloaded. Whatever the bytes, the reader finds only
// chunks that lie inside them, reads layers only inside their chunk, and
// hands out transform numbers below the count it was given.
#include <cstdint>
#include <cstdlib>

#include "engine/gr/grmatfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    for (uint32_t id : {KMAT_CHUNK_SUMMARY, KMAT_CHUNK_LAYERS, KMAT_CHUNK_SHADER}) {
        const uint8_t* chunk = IGrMaterialFindChunkIn(data, size, id);
        if (chunk && (chunk < data + 8 ||
                      uint64_t(end - chunk) < 8 + uint64_t(IGrMaterialChunkSize(chunk))))
            std::abort();
    }
    GrMaterialSummary summary;
    if (IGrMaterialReadSummary(data, size, &summary) &&
        (summary.texArrayRange > 8 || summary.texTransformRange > 8 || summary.sortOrder > 16))
        std::abort();
    // The transform count the material was given: the file's own first byte
    // past the header, so that both sides of the bound are reached.
    const unsigned transforms = size > 8 ? data[8] % 10 : 0;
    GrMaterialLayers layers;
    if (IGrMaterialReadLayers(data, size, transforms, &layers)) {
        if (!layers.layerCount || layers.layerCount > GR_MATERIAL_MAX_LAYERS)
            std::abort();
        for (unsigned i = 0; i < layers.layerCount; ++i) {
            uint32_t transform = layers.TexTransform(i);
            if ((transform != 0xFFFFFFFF && transform >= transforms) || layers.Op(i) >= 16 ||
                layers.TexArray(i) < -3)
                std::abort();
            (void)layers.Flags(i);
            (void)layers.TexLayer(i);
        }
    }
    return 0;
}
