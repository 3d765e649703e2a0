// Sight chunks come from map files in the archive (the client bloats them,
// but the archive's copy may be damaged or hostile). Whatever the bytes,
// the import reads only inside them and either fails or gives sight data
// the walk can trust: lines and capsules across the map, before and after
// every keyed placement changes its state, read only inside the data, and
// the same query asked twice gets the same answer. Seeds: the meadow's
// Sight chunk as the client bloats it, and the table of broken ones.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/map/sight/sight.h"

namespace {

void SightFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

// Lines and capsules across the map, each asked twice.
void SightFuzzQueries(CSight* sight, const MapRect& rect) {
    const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    for (unsigned i = 0; i <= 8; ++i) {
        const float t = float(i) / 8;
        const CVector3 segments[][2] = {
            {{rect.x0 + t * w, rect.y0, -100}, {rect.x1 - t * w, rect.y1, -100}},
            {{rect.x0, rect.y0 + t * h, -50}, {rect.x1, rect.y1 - t * h, -300}},
            {{rect.x0 + t * w, rect.y0 + t * h, 0}, {rect.x0 + t * w + 500, rect.y0 + t * h + 500, -200}},
        };
        for (const auto& s : segments)
            for (unsigned flags : {0u, 0x1Cu})
                for (float radius : {0.0f, 60.0f}) {
                    float first = 1.0f, second = 1.0f;
                    const bool hit = SightTestLine(sight, s[0], s[1], flags, &first, radius);
                    SightFuzzCheck(SightTestLine(sight, s[0], s[1], flags, &second, radius) == hit);
                    SightFuzzCheck(first == second || (first != first && second != second));
                }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > (1u << 20))
        return 0;
    // The input in a buffer of its own size, so reading past it is caught.
    const std::vector<uint8_t> input(data, data + size);
    const MapRect rect{0, 0, 24576, 24576};  // the meadow's
    CSight* sight = SightCreate(nullptr, rect);
    if (SightImport(sight, unsigned(size), input.data())) {
        SightFuzzQueries(sight, rect);
        // Every keyed placement shown at each state in turn.
        std::vector<uint32_t> keys;
        for (const auto& [key, placement] : sight->keys) {
            SightFuzzCheck(placement < sight->placements.Count());
            keys.push_back(key);
        }
        for (uint32_t state : {1u, 2u}) {
            for (uint32_t key : keys)
                SightSetKeyState(sight, key, state);
            SightFuzzQueries(sight, rect);
        }
    }
    SightDestroy(sight);
    return 0;
}
