// Shader token streams come from downloaded material files: the check must
// refuse any stream it does not accept without reading past it, and what
// it accepts must end with the end token inside the stream. A vertex
// shader it accepts also runs, on inputs and constants from the data, so
// the interpreter's register bounds meet every stream the check lets by;
// so does a pixel shader, on one 2 x 2 quad whose inputs, constants, bump
// matrices and samplers (2-D and cube, every texel kind and addressing
// mode) come from the data, which must give the same bits through the
// interpreter's pre-decoded forms and its general instructions. Both are
// also written out as GLSL (what the OpenGL device compiles), for samplers
// of kinds from the data: the writers meet every stream the check lets by
// too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/pshader.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/stages.h"
#include "platform/d3d9/vshader.h"

namespace {

using namespace win::d3d;

// The data's bytes over and over, as floats of a chosen scale (some huge,
// some tiny, a few NaN or infinite through their bits).
struct Bytes {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Next() { return data[at++ % size]; }
    float Float() {
        uint8_t b = Next();
        if (b == 0xFF) {
            uint32_t bits = uint32_t(Next()) << 24 | uint32_t(Next()) << 16 | Next();
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return float(int(b) - 128) / 32.0f;
    }
};

void RunPixelShader(const PsProgram& ps, const uint8_t* data, size_t size) {
    Bytes in{data, size};
    static const uint32_t kArgb[4] = {0xFF102030, 0x80FFFFFF, 0x00000000, 0x7F804020};
    uint8_t raw[16];
    for (uint8_t& b : raw)
        b = in.Next();
    Sampler sm[kPsSamplers] = {};
    for (unsigned i = 0; i < kPsSamplers; ++i) {
        Sampler& s = sm[i];
        uint8_t pick = in.Next();
        s.bound = (pick & 7) != 0;
        s.kind = TexKind(pick % 3);
        s.cube = (pick & 8) != 0;
        s.first = s.last = 0;
        for (auto& face : s.lv)
            face[0] = TexLevel{2, 2, kArgb, raw, s.kind == TEX_R32F ? 8u : 4u};
        for (win::DWORD& a : s.addr)
            a = in.Next() % 6;
        s.mag = in.Next() % 4;
        s.min = in.Next() % 4;
        s.mip = in.Next() % 3;
        s.bias = in.Float();
    }
    std::vector<float> consts(size_t(kPsConsts) * 4);
    for (float& f : consts)
        f = in.Float();
    PsDraw d{};
    PsPrepare(ps, consts.data(), kPsConsts, d);
    d.samplers = sm;
    for (auto& m : d.bump)
        for (float& f : m)
            f = in.Float();
    for (unsigned& p : d.project)
        p = in.Next() % 5;
    PsQuad q{};
    for (auto& reg : q.v)
        for (auto& c : reg)
            for (float& f : c)
                f = in.Float();
    for (auto& reg : q.t)
        for (auto& c : reg)
            for (float& f : c)
                f = in.Float();
    for (float& z : q.z)
        z = float(in.Next()) / 255.0f;
    PsQuad general = q;
    PsRun(ps, d, q);
    PsRunGeneral(ps, d, general);
    auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (int l = 0; l < kPsLanes; ++l) {
        if (!(q.depth[l] >= 0.0f && q.depth[l] <= 1.0f))
            __builtin_trap();  // a written depth is held in [0, 1]
        // The pre-decoded forms give the general interpreter's bits.
        bool alike = same(q.depth[l], general.depth[l]) && q.kill[l] == general.kill[l];
        for (int k = 0; k < 4; ++k)
            alike = alike && same(q.color[k][l], general.color[k][l]);
        if (!alike)
            __builtin_trap();
    }
}

}  // namespace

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
            if (win::d3d::VsGlsl(*prog, consts).find("void main()") == std::string::npos)
                __builtin_trap();
        }
        if (auto ps = win::d3d::PsCompile(tokens.data(), info.tokens)) {
            RunPixelShader(*ps, data, size);
            win::d3d::PsGlslSampler sm[win::d3d::kPsSamplers];
            for (unsigned i = 0; i < win::d3d::kPsSamplers; ++i) {
                uint8_t b = data[(i + 5) % size];
                sm[i].kind = uint8_t(b % 3);
                sm[i].channels = uint8_t(b / 3 % 3);
                sm[i].project = uint8_t(b / 9 % 5);
            }
            if (win::d3d::PsGlsl(*ps, sm, data[1 % size] & 1).find("vec4 ps_()") == std::string::npos)
                __builtin_trap();
        }
    }
    return 0;
}
