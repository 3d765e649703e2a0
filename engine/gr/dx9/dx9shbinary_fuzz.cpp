// DX9S chunks come from downloaded material files. Whatever the bytes, the
// check answers without reading outside them, and a chunk it passes can
// have its technique chosen and its sampler blocks rebuilt without failing
// an assertion.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9shbinary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    if (!Dx9ShaderBinaryValidateData(bytes.data(), bytes.size()))
        return 0;
    for (uint32_t quality = 0; quality <= 3; ++quality)
        Dx9ShaderBinaryChooseTechnique(bytes.data(), quality, 0x200, 0x200, 1);
    // Sampler blocks that passed the check rebuild at every level.
    uint32_t count = ByteLoadLe32(bytes.data() + 8);
    if (count > 64)
        return 0;
    std::vector<std::vector<uint32_t>> blocks;
    auto follow = [&](size_t at) { return size_t(int64_t(at) + int32_t(ByteLoadLe32(&bytes[at]))); };
    size_t table = follow(12);
    for (uint32_t i = 0; i < count; ++i) {
        size_t record = follow(table + 4 * i);
        uint32_t words = ByteLoadLe32(&bytes[record + 4]);
        std::vector<uint32_t> block(words ? words : 1, 0);
        if (words) {
            size_t at = follow(record + 8);
            for (uint32_t w = 0; w < words; ++w)
                block[w] = ByteLoadLe32(&bytes[at + 4 * w]);
        }
        blocks.push_back(block);
    }
    for (uint32_t level : {0u, 4u, 8u, 16u})
        Dx9ShaderBinaryBuildSamplers(blocks, level);
    return 0;
}
