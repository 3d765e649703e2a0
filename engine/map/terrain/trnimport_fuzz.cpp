// Terrain chunks come from downloaded map files. Whatever the bytes, the
// bloat and the import read only inside them, allocate only what a 64 x 64
// terrain needs (the map rectangle bounds the dims), and either fail or give
// a terrain whose tile ids all have tile types.
#include <cstdint>
#include <cstdlib>

#include "base/rtl/prop.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnimport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A context without the user interface: the terrain makes no textures.
    PropContext* saved = PropContextGet();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(context);
    const CRect rect{0, 0, 64 * 96, 64 * 96};
    const char16_t deps[2] = {0, 0};
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    // The input is a stripped chunk; what it bloats to is imported, and the
    // input itself is imported as a bloated chunk too.
    CArray<uint8_t> bloated;
    int ok = TrnBloatData(rect, uint32_t(size), data, &progress, &bloated);
    const uint8_t* inputs[2] = {ok ? bloated.Ptr() : nullptr, data};
    const uint32_t sizes[2] = {ok ? bloated.Count() : 0, uint32_t(size)};
    for (int i = 0; i < 2; ++i) {
        if (!sizes[i])
            continue;
        MsProgressInit(&progress, nullptr, nullptr);
        CTerrain* terrain = TrnImport(rect, 0, sizes[i], inputs[i], deps, &progress);
        if (!terrain)
            continue;
        const CTrnMapMgr& mgr = terrain->mapMgr;
        for (uint32_t y = 0; y <= 64; ++y)
            for (uint32_t x = 0; x <= 64; ++x)
                if (mgr.m_tileIds.At(x, y) >= mgr.GetTileCount())
                    std::abort();
        TrnDestroy(terrain);
    }
    PropContextSet(saved);
    PropContextDestroy(context);
    return 0;
}
