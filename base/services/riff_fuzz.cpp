// Chunk files arrive from downloads and the data archive: whatever the
// bytes, opening one never reads outside the image or asserts, every chunk
// reads back as the last occurrence of its id in the image, and a save
// writes exactly those chunks, which parse again to the same image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/services/riff.h"

namespace {

struct Span {
    size_t offset;
    uint32_t bytes;
};

// An independent reading of the image: the chunks that fit, last one wins.
std::map<uint32_t, Span> Model(const uint8_t* data, size_t size, size_t* savedBytes) {
    std::map<uint32_t, Span> chunks;
    size_t pos = 5;
    while (size >= pos + 8) {
        uint32_t id = ByteLoadLe32(data + pos), bytes = ByteLoadLe32(data + pos + 4);
        pos += 8;
        if (uint64_t(bytes) > size - pos)
            break;
        if (bytes)
            chunks[id] = Span{pos, bytes};
        pos += bytes;
    }
    *savedBytes = 5;
    for (auto& [id, span] : chunks)
        *savedBytes += 8 + span.bytes;
    return chunks;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckChunks(HRiff riff, const uint8_t* data, const std::map<uint32_t, Span>& chunks) {
    for (auto& [id, span] : chunks) {
        unsigned bytes;
        auto* chunk = static_cast<const uint8_t*>(RiffChunkRead(riff, id, &bytes));
        Check(chunk && bytes == span.bytes && !std::memcmp(chunk, data + span.offset, bytes));
        RiffChunkReadEnd(riff, id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    unsigned type = RiffGetType(unsigned(size), size ? data : nullptr);
    // The image in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> image(data, data + size);
    HRiff riff = RiffOpen(0, unsigned(size), image.data());
    HRiff kept = RiffOpen(RIFF_OPEN_USE_BUFFER | RIFF_CREATE_WRITE, unsigned(size), image.data());
    Check(!riff == !type && !kept == !type);
    if (!type)
        return 0;

    size_t savedBytes;
    std::map<uint32_t, Span> chunks = Model(image.data(), size, &savedBytes);
    CheckChunks(riff, image.data(), chunks);
    CheckChunks(kept, image.data(), chunks);

    CArray<uint8_t> saved;
    RiffSave(riff, &saved);
    Check(saved.Count() == savedBytes && saved.Count() <= size);
    HRiff again = RiffOpen(RIFF_OPEN_USE_BUFFER, saved.Count(), saved.Ptr());
    CArray<uint8_t> savedAgain;
    RiffSave(again, &savedAgain);
    Check(savedAgain.Count() == saved.Count() &&
          !std::memcmp(savedAgain.Ptr(), saved.Ptr(), saved.Count()));

    // Rewriting the first chunk with half its bytes changes the total by
    // exactly that much.
    if (!chunks.empty()) {
        uint32_t id = chunks.begin()->first;
        unsigned half = chunks.begin()->second.bytes / 2;
        CArray<uint8_t>* array = RiffChunkWrite(kept, id);
        array->Append(image.data() + chunks.begin()->second.offset, half);
        RiffChunkWriteEnd(kept, id);
        CArray<uint8_t> rewritten;
        RiffSave(kept, &rewritten);
        size_t expected = saved.Count() - chunks.begin()->second.bytes + half - (half ? 0 : 8);
        Check(rewritten.Count() == expected);
    }

    HandleClose(again);
    HandleClose(kept);
    HandleClose(riff);
    return 0;
}
