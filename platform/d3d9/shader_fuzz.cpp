// Shader token streams come from downloaded material files: the check must
// refuse any stream it does not accept without reading past it, and what
// it accepts must end with the end token inside the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the constant count, as devices differ in it.
    unsigned consts = 96u + data[0] * 32u;
    std::vector<uint32_t> tokens((size - 1) / 4);
    if (!tokens.empty())
        std::memcpy(tokens.data(), data + 1, tokens.size() * 4);
    win::D3dShaderInfo info{};
    if (win::D3dShaderValidate(tokens.data(), tokens.size(), consts, &info)) {
        if (info.tokens == 0 || info.tokens > tokens.size() || tokens[info.tokens - 1] != 0xFFFF)
            __builtin_trap();
    }
    return 0;
}
