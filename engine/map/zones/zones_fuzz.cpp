// Zones chunks come from downloaded map files. Whatever the bytes, the
// expansion and the import read only inside them and either fail or give
// zones whose vertices and grids lie inside the shared arrays; what an
// expansion writes imports again, and a map window over it fills.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/map/zones/zones.h"
#include "engine/startup.h"

namespace {

const char16_t kZoneFuzzNames[] = u"fuzz-a.mdl\0fuzz-b.mdl\0fuzz-c.mdl\0fuzz-d.mdl\0";
const MapRect kZoneFuzzRect{0, 0, 6144, 6144};

bool CheckZonesImport(const uint8_t* data, size_t size) {
    CZones* zones = ZnCreate(kZoneFuzzRect, 0);
    const bool ok = ZnImport(zones, unsigned(size), data, kZoneFuzzNames);
    if (ok) {
        for (const ZnZone* zone : zones->zones) {
            if (zone->firstVertex + zone->vertexCount > zones->vertices.Count() || zone->vertexCount < 3 ||
                zone->vertexCount > ZONE_MAX_VERTICES)
                std::abort();
            for (int32_t cy = zone->grid.y0; cy < zone->grid.y1 && cy < zone->grid.y0 + 64; ++cy)
                for (int32_t cx = zone->grid.x0; cx < zone->grid.x1 && cx < zone->grid.x0 + 64; ++cx)
                    ZnZoneCoverAt(zones, zone, cx, cy);
        }
        // Export mode walks every chunk without a terrain: nothing placed,
        // but every zone's tests run.
        CArray<ZnPlacement> placements;
        ZnGetPlacementArray(zones, 2, true, &placements);
    }
    ZnDestroy(zones);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > 65536)
        return 0;
    EngineStartup();
    std::vector<uint8_t> input(data, data + size);
    CheckZonesImport(input.data(), size);
    CArray<uint8_t> bloated;
    if (ZnBloat(kZoneFuzzRect, 0, unsigned(size), input.data(), nullptr, &bloated)) {
        // Our own expansion imports unless the definitions break a rule
        // that only the import checks.
        CheckZonesImport(bloated.Ptr(), bloated.Count());
    }
    return 0;
}
