// Map files arrive from downloads and the archive: whatever the bytes,
// loading one as a map of the archive and converting it to the Bloated
// stage never reads outside the image, asserts or leaks; every progress
// task pushed is popped again; and a conversion writes an image exactly when
// it succeeds, which then loads or fails as cleanly as any other. The maps
// load from an archive of their own, as the program's do, so the files
// their chunks name (props' models, tiles) are looked for there; every
// model instance a map made goes with it. Seeds: the meadow
// (tools/dataset/mapgen.py) as it is downloaded and as the client converts
// it with the data set's props in its archive, and small maps of a few
// chunks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/msprogress.h"
#include "engine/model/mdlinst.h"
#include "engine/startup.h"
#include "testing/scratchfolder.h"

namespace {

void MapFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

void MapFuzzRun(const uint8_t* data, size_t size) {
    // The image in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> image(data, data + size);
    char16_t name[4];
    FileMakeArchivePathId(0x1234, name);
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    if (CMap* map = MapLoadImage(MAP_TYPE_CLIENT, name, unsigned(size), image.data(), &progress))
        MapDestroy(map);
    MapFuzzCheck(progress.m_tasks.Count() == 1);

    CArray<uint8_t> bloated;
    if (MapConvert(name, unsigned(size), image.data(), MAP_TYPE_CLIENT, MAP_STAGE_BLOAT, &progress, &bloated, nullptr,
                   nullptr)) {
        MapFuzzCheck(bloated.Count() != 0);
        if (CMap* map = MapLoadImage(MAP_TYPE_CLIENT, name, bloated.Count(), bloated.Ptr(), &progress))
            MapDestroy(map);
    } else {
        MapFuzzCheck(bloated.Count() == 0);  // a failed conversion leaves the buffer as it was
    }
    MapFuzzCheck(progress.m_tasks.Count() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > (4u << 20))
        return 0;
    // The registrations the program makes at its start (image converters,
    // the terrain's tables); the list runs once.
    EngineStartup();
    CScratchFolder folder("map_fuzz");
    HArchive archive = folder.OpenDefaultArchive();
    MapFuzzRun(data, size);
    // No instance outlives its map; the records the maps loaded go.
    ModelTestReset();
    HandleClose(archive);
    return 0;
}
