// Map files arrive from downloads and the archive: whatever the bytes,
// loading one as a map of the archive and converting it to the Bloated
// stage never reads outside the image, asserts or leaks; every progress
// task pushed is popped again; and a conversion writes an image exactly when
// it succeeds, which then loads or fails as cleanly as any other.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/msprogress.h"
#include "engine/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > 65536)
        return 0;
    // The registrations the program makes at its start (image converters,
    // the terrain's tables); the list runs once.
    EngineStartup();
    // The image in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> image(data, data + size);
    char16_t name[4];
    FileMakeArchivePathId(0x1234, name);
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    if (CMap* map = MapLoadImage(MAP_TYPE_CLIENT, name, unsigned(size), image.data(), &progress))
        MapDestroy(map);
    if (progress.m_tasks.Count() != 1)
        std::abort();

    CArray<uint8_t> bloated;
    if (MapConvert(name, unsigned(size), image.data(), MAP_TYPE_CLIENT, MAP_STAGE_BLOAT, &progress, &bloated, nullptr,
                   nullptr)) {
        if (!bloated.Count())
            std::abort();
        if (CMap* map = MapLoadImage(MAP_TYPE_CLIENT, name, bloated.Count(), bloated.Ptr(), &progress))
            MapDestroy(map);
    } else if (bloated.Count()) {
        std::abort();  // a failed conversion leaves the buffer as it was
    }
    if (progress.m_tasks.Count() != 1)
        std::abort();
    return 0;
}
