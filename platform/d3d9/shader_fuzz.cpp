// Shader token streams come from downloaded material files: the check must
// refuse any stream it does not accept without reading past it, and what
// it accepts must end with the end token inside the stream. A vertex
// shader it accepts also runs, on inputs and constants from the data, so
// the interpreter's register bounds meet every stream the check lets by.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/shader.h"
#include "platform/d3d9/vshader.h"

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
        auto prog = win::d3d::VsCompile(tokens.data(), info.tokens);
        if (prog) {
            std::vector<float> c(size_t(consts) * 4);
            for (size_t i = 0; i < c.size(); ++i)
                c[i] = float(data[i % size]) - 128.0f;
            win::d3d::VsIo io{};
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned k = 0; k < 4; ++k)
                    io.v[r][k] = float(data[(r * 4 + k) % size]) / 16.0f - 8.0f;
            // Loop counts, starts and steps and branch bits from the data too.
            win::d3d::VsFlowConsts flow{};
            for (unsigned r = 0; r < 16; ++r) {
                for (unsigned k = 0; k < 4; ++k)
                    flow.i[r][k] = int32_t(int8_t(data[(r * 4 + k + 7) % size])) * 3;
                flow.b[r] = data[(r + 3) % size] & 1;
            }
            win::d3d::VsRun(*prog, c.data(), consts, io, &flow);
        }
    }
    return 0;
}
