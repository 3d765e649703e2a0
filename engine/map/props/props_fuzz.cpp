// Props chunks come from downloaded map files. Whatever the bytes, the
// expansion and the import read only inside them and either fail or give
// props whose points, keys and names all lie inside what they hold; what an
// expansion writes imports again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/map/props/props.h"
#include "engine/map/services/msprogress.h"
#include "engine/startup.h"

namespace {

// Two model names (no such files) and a texture name.
const char16_t kFuzzNames[] = u"fuzz-a.mdl\0fuzz-b.mdl\0fuzz.dds\0";

void CheckImport(const uint8_t* data, size_t size, bool keep) {
    CProps* props = PropsCreate(MapRect{0, 0, 6144, 6144});
    if (PropsImport(props, unsigned(size), data, kFuzzNames, keep)) {
        for (const IProps::Prop* prop : props->propArray)
            if (prop->pointCount && prop->firstPoint + prop->pointCount > props->points.Count())
                std::abort();
        if (!keep && (props->collisionPoints.Count() || props->pathLayers.Count() || props->portalPoints.Count()))
            std::abort();
    }
    PropsDestroy(props);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > 65536)
        return 0;
    EngineStartup();
    // The input in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> input(data, data + size);
    CheckImport(input.data(), size, false);
    CheckImport(input.data(), size, true);
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    CArray<uint8_t> bloated;
    if (PropsBloat(unsigned(size), input.data(), kFuzzNames, &progress, &bloated)) {
        CProps* props = PropsCreate(MapRect{0, 0, 6144, 6144});
        if (!PropsImport(props, bloated.Count(), bloated.Ptr(), kFuzzNames, true))
            std::abort();  // our own expansion always imports
        PropsDestroy(props);
    }
    return 0;
}
