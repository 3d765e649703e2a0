// Stage definitions come from material files. Whatever the definitions,
// flags and adapter, a stage shader object builds without failing a check:
// each pass it keeps has one to six texture stages and coordinate codes the
// generator reads, and a pass built on its own ends where its blocks' masks
// say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gr/dx9/dx9shader.h"

namespace {

struct Pass {
    std::vector<DdiStageDef> defs;
    uint32_t flags = 0;
    uint32_t last = 0;
};

std::vector<Pass> s_passes;
std::vector<DdiStageDef> s_answer;
uint32_t s_filter;

int GetPass(uint32_t, uint32_t pass, uint32_t* counts, const void** stages, uint32_t* flags,
            uint32_t* last) {
    if (pass >= s_passes.size())
        return 0;
    const Pass& p = s_passes[pass];
    s_answer = p.defs;
    if (s_answer.size() > counts[pass] && counts[pass] >= 1) {
        DdiStageDef output = s_answer.back();
        s_answer.resize(counts[pass] - 1);
        s_answer.push_back(output);
    }
    // Program ids in the output stage name the core's own program objects,
    // never a file's data: the core answers them only for its programs,
    // which this target does not make. Passes built on their own below
    // still meet the words.
    if (!s_answer.empty())
        s_answer.back().reserved[0] = s_answer.back().reserved[1] = -1;
    counts[pass] = uint32_t(s_answer.size());
    *stages = s_answer.data();
    *flags = p.flags;
    *last = p.last;
    return 1;
}

int GetModeMetric(uint32_t, uint32_t metric, uint32_t* value) {
    if (metric != GR_METRIC_TEXTURE_FILTER)
        return 0;
    *value = s_filter;
    return 1;
}

const uint32_t* Mark(uint32_t, uint32_t, uint32_t) {
    return nullptr;
}

struct Reader {
    const uint8_t* p;
    size_t left;
    uint32_t Word() {
        uint32_t w = 0;
        size_t n = left < 4 ? left : 4;
        std::memcpy(&w, p, n);
        p += n;
        left -= n;
        return w;
    }
    uint8_t Byte() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
};

// Walks a pass's blocks as they are applied; false when they do not fit.
bool BlocksFit(const uint32_t* w, size_t words, uint32_t n) {
    size_t at = 3 + 3 * size_t(n);
    for (uint32_t k = 0; k < 2 * n; ++k) {
        if (at >= words)
            return false;
        at += 1 + size_t(__builtin_popcount(w[at]));
    }
    if (at + 2 > words)
        return false;
    at += 2 + size_t(__builtin_popcount(w[at]) + __builtin_popcount(w[at + 1]));
    return at == words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    auto* context = new Dx9Context{};
    context->adapter.maxStages = in.Byte() % 9;
    context->adapter.compatFlags = in.Byte() & 1 ? 0x400 : 0;
    context->adapter.devCaps = in.Byte() & 0x0E;
    context->trilinear = in.Byte() & 1;
    s_filter = in.Byte() % 3;
    context->callbacks.materialGetPass = GetPass;
    context->callbacks.deviceGetModeMetric = GetModeMetric;
    context->callbacks.idMark = Mark;
    s_passes.clear();
    unsigned passes = 1 + in.Byte() % 10;
    for (unsigned k = 0; k < passes && in.left; ++k) {
        Pass pass;
        unsigned count = in.Byte() % 9;
        pass.flags = in.Word();
        pass.last = k + 1 == passes;
        for (unsigned d = 0; d < count; ++d) {
            DdiStageDef def{};
            uint32_t words[9];
            for (uint32_t& w : words)
                w = in.Word();
            // Small values reach the tables' edges more often than any.
            def.argFlags = words[0];
            def.colorOp = words[1] % 32;
            def.alphaOp = words[2] % 32;
            def.texFlags = words[3];
            def.texture = int32_t(words[4] % 4) - 1;
            def.texArray = int32_t(words[5] % 13) - 4;
            def.texTransform = int32_t(words[6] % 4) - 1;
            def.reserved[0] = words[7] % 8 ? -1 : int32_t(words[7]);
            def.reserved[1] = words[8] % 8 ? -1 : int32_t(words[8]);
            pass.defs.push_back(def);
        }
        s_passes.push_back(pass);
    }
    IDx9::DxShader* shader = Dx9ShaderGet(context, 3);
    for (uint32_t pass = 0; pass < shader->PassCount(); ++pass) {
        uint32_t vsId = 0, flags = 0, count = 0;
        const uint32_t* codes = nullptr;
        shader->GetVertexInfo(pass, &vsId, &flags, &count, &codes);
        if (vsId != DX9_SHADER_GENERATED || count < 1 || count > SHADER_MAX_STAGES - 1 ||
            flags > 1)
            std::abort();
        for (uint32_t k = 0; k <= count; ++k) {
            // An input set, or the view-space reflected eye vector, normal
            // or position.
            uint32_t code = codes[k], base = code & 0xFF;
            if (code != 0xFFFFFFFF && base > 7 && base != 0x28 && base != 0x2b && base != 0x2c)
                std::abort();
        }
    }
    // Every pass built on its own walks to its end.
    for (const Pass& pass : s_passes) {
        if (pass.defs.size() < 2)
            continue;
        std::vector<uint32_t> words;
        if (Dx9ShaderStageBuildPass(0, uint32_t(pass.defs.size()), pass.defs.data(), pass.flags,
                                    context->adapter.devCaps, context->adapter.compatFlags,
                                    context->trilinear, s_filter == 1, &words) &&
            !BlocksFit(words.data(), words.size(), uint32_t(pass.defs.size())))
            std::abort();
    }
    Dx9ShaderFreeState(context);
    delete context;
    return 0;
}
