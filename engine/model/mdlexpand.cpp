// Model file expansion: what of it is built so far, the copying of a
// stored model's interface impostor images into streams of their own.
//
// A stored model of container type 5 carries its interface impostor images
// as chunk 4003 (a 16-byte head, then the image) and chunk 4010; the
// expansion copies them whole into streams 1 and 12 of the file id, where
// the interface texture loader opens them as files. The chunks are copied,
// not read: their heads are checked by the loader that decodes them.
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/model/mdlformat.h"
#include "engine/model/mdlinst.h"

namespace {

// Writes a chunk of the container, when present, as the whole content of a
// stream of the file id; whether the chunk was there.
bool MdlExpandCopyChunk(HRiff riff, uint32_t chunkId, uint32_t fileId, unsigned stream) {
    unsigned bytes = 0;
    const void* chunk = RiffChunkRead(riff, chunkId, &bytes);
    if (!chunk)
        return false;
    if (HFile out = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_WRITE, nullptr)) {
        FileWriteData(out, chunk, bytes);
        HandleClose(out);
    }
    RiffChunkReadEnd(riff, chunkId);
    return true;
}

}  // namespace

int MdlExpandImpostor(uint32_t fileId, HRiff stored) {
    if (!MdlExpandCopyChunk(stored, MDL_CHUNK_UI_IMPOSTOR, fileId, MDL_STREAM_UI_IMPOSTOR))
        return 0;
    MdlExpandCopyChunk(stored, MDL_CHUNK_UI_IMPOSTOR2, fileId, MDL_STREAM_UI_IMPOSTOR2);
    return 1;
}

int IMdlDecompUnpackUiImpostor(uint32_t fileId) {
    HFile file = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_READ, nullptr);
    if (!file)
        return 0;
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    int result = 0;
    if (!data || !bytes) {
        LogMsg(2, "IMdlDecompUnpackUiImpostor: unable to lock file %x", fileId);
    } else {
        const unsigned type = RiffGetType(bytes, data);
        if (type == MDL_RIFF_TYPE_MODEL || type == MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR) {
            if (HRiff riff = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data)) {
                result = MdlExpandImpostor(fileId, riff);
                HandleClose(riff);
            }
        }
    }
    if (data)
        FileUnlock(file, data);
    HandleClose(file);
    return result;
}
