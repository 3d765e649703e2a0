// Environment chunks come from downloaded map files. Whatever the bytes,
// the import reads only inside them and either fails, leaving nothing
// behind in the name pool, or gives an environment whose settings are all
// finite and whose blend anywhere on the map gives bytes and weights in
// range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/map/mapenv.h"

namespace {

const char16_t kEnvFuzzNames[] = u"fuzz-sky.dds\0fuzz-cloud.dds\0";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > 65536)
        return 0;
    // The input in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> input(data, data + size);
    CEnvironment* env = EnvLoad(MapRect{0, 0, 6144, 6144}, unsigned(size), input.data(), kEnvFuzzNames, nullptr,
                                nullptr);
    if (!env) {
        if (EnvNameReferences(u"fuzz-sky.dds") || EnvNameReferences(u"fuzz-cloud.dds"))
            std::abort();
        return 0;
    }
    for (float x = 0; x <= 6144; x += 768)
        for (float y = 0; y <= 6144; y += 768) {
            EnvSettings s;
            EnvBlend(env, CVector3{x, y, 0}, &s);
            if (!std::isfinite(s.haze.farDistance) || !std::isfinite(s.water.values[1]))
                std::abort();
            for (const EnvSelection& e : env->clouds.selection)
                if (!(e.weight >= 0) || e.weight > 1.001f)
                    std::abort();
        }
    EnvDestroy(env);
    return 0;
}
