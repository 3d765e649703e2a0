// Stored model files are downloaded. Whatever the bytes, the expansion reads
// only inside them (and inside the files they list), allocates only what
// their checked counts allow, and what it writes loads without reading
// outside itself. Seeds: the data set's models (tools/dataset/models.py).
#include <cstdint>
#include <cstdlib>

#include "base/rtl/file.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlformat.h"
#include "engine/model/model.h"
#include "testing/scratchfolder.h"

namespace {

void MdlExpandFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScratchFolder folder("mdlexpand_fuzz");
    HArchive archive = folder.OpenDefaultArchive();
    const uint32_t fileId = 0x100;
    if (HFile file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_WRITE, nullptr)) {
        FileWriteData(file, data, uint32_t(size));
        HandleClose(file);
    }
    void* state = nullptr;
    ModelBloatFile(fileId, uint32_t(size), data, &state);
    if (state)
        ModelBloatFile(fileId, uint32_t(size), data, &state);
    MdlExpandFuzzCheck(state == nullptr);
    if (FileExists(nullptr, fileId, MDL_STREAM_EXPANDED)) {
        char16_t path[4];
        FileMakeArchivePathId(fileId, path);
        ModelGeometryFile* geom = nullptr;
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(path, &geom, &skel, nullptr);
        MdlExpandFuzzCheck(geom && skel);
        ModelFileTestReset();
    }
    HandleClose(archive);
    return 0;
}
