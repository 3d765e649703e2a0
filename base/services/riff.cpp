#include "base/services/riff.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

enum : uint32_t {
    CHUNK_FLAG_WRITE_LOCK = 1,
};

constexpr unsigned CHUNK_WRITE_GROWTH = 256;
constexpr size_t CHUNK_ALIGN = 8;

struct RiffChunk : THashKeyVal<uint32_t> {
    explicit RiffChunk(uint32_t id) : THashKeyVal(id) {}

    CHashLink link;
    uint32_t flags = 0;             // CHUNK_FLAG_*
    uint32_t readLock = 0;          // readers between read and read end
    const uint8_t* data = nullptr;  // into the image buffer or writeArray
    uint32_t bytes = 0;             // 0: neither counted nor saved
    CArray<uint8_t> writeArray{CHUNK_WRITE_GROWTH};  // content once written
};

class CRiff : public CHandleObject {
public:
    ~CRiff() override {
        while (RiffChunk* chunk = chunks.Head())
            delete chunk;  // its link's destructor takes it out of the table
        if (!(flags & RIFF_OPEN_USE_BUFFER))
            MemFree(buffer);
    }

    RiffChunk* Find(uint32_t id) const { return chunks.Find(THashKeyVal<uint32_t>(id)); }
    RiffChunk* Add(uint32_t id) {
        auto* chunk = new RiffChunk(id);
        chunks.Add(chunk);
        return chunk;
    }

    unsigned type = RIFF_TYPE_INVALID;
    unsigned flags = 0;             // RIFF_OPEN_USE_BUFFER, RIFF_CREATE_*
    uint64_t totalBytes = RIFF_HEADER_BYTES;  // what RiffSave writes
    uint8_t* buffer = nullptr;      // the image copy (ours unless USE_BUFFER)
    CHashTableDecl<RiffChunk, &RiffChunk::link> chunks;  // in save order
};

CRiff* RiffFromHandle(HRiff handle) {
    // Chunk files carry no access key, so the object's own type is what
    // tells a chunk file from another handle.
    auto* riff = dynamic_cast<CRiff*>(HandleGetObject(handle, 0));
    ASSERT(riff);
    return riff;
}

uint64_t ChunkTotal(uint32_t bytes) {
    return bytes ? uint64_t(bytes) + RIFF_CHUNK_HEADER_BYTES : 0;
}

size_t AlignUp(size_t bytes) {
    return (bytes + CHUNK_ALIGN - 1) & ~(CHUNK_ALIGN - 1);
}

// Builds the records from the image. A chunk that runs past the end of the
// image ends the parse; the chunks before it stay. False for an image of
// more chunks than a container takes.
bool ParseChunks(CRiff* riff, const uint8_t* image, unsigned imageBytes) {
    CByteReader r(image, imageBytes);
    r.Skip(RIFF_HEADER_BYTES);
    unsigned count = 0;
    while (r.Remaining() >= RIFF_CHUNK_HEADER_BYTES) {
        const uint32_t id = r.U32();
        const uint32_t bytes = r.U32();
        const uint8_t* data = r.Take(bytes);
        if (!data)
            break;  // truncated: keep what was read
        if (!bytes) {
            LogMsgW(1, u"Riff: Discarding zero byte chunk %u", id);
            continue;
        }
        RiffChunk* chunk = riff->Find(id);
        if (chunk) {
            riff->totalBytes -= ChunkTotal(chunk->bytes);
        } else {
            // Lookups slow down once the table is past its slot limit.
            if (++count > RIFF_MAX_CHUNKS) {
                LogMsgW(2, u"Riff: more than %u chunks; the image is refused", RIFF_MAX_CHUNKS);
                return false;
            }
            chunk = riff->Add(id);
        }
        chunk->data = data;
        chunk->bytes = bytes;
        riff->totalBytes += ChunkTotal(bytes);
    }
    return true;
}

// Copies the chunks that survived the parse into a buffer of the
// container's own, each at an aligned offset. Replaced and dropped chunks
// are not copied. False when the layout would exceed an allocation.
bool CopyChunks(CRiff* riff) {
    size_t layoutBytes = 0;
    for (RiffChunk* chunk : riff->chunks)
        layoutBytes += AlignUp(chunk->bytes);
    if (layoutBytes >= MAX_ALLOC)
        return false;
    riff->buffer = layoutBytes ? static_cast<uint8_t*>(MEMALLOC(layoutBytes, 0)) : nullptr;
    size_t offset = 0;
    for (RiffChunk* chunk : riff->chunks) {
        MemCopy(riff->buffer + offset, chunk->data, chunk->bytes);
        chunk->data = riff->buffer + offset;
        offset += AlignUp(chunk->bytes);
    }
    return true;
}

}  // namespace

unsigned RiffGetType(unsigned dataBytes, const void* data) {
    ASSERT_TEXT(data || !dataBytes, "data");
    if (dataBytes < RIFF_HEADER_BYTES)
        return RIFF_TYPE_INVALID;
    CByteReader r(data, dataBytes);
    const uint32_t signature = r.U32();
    const uint8_t type = r.U8();
    if (signature != RIFF_SIGNATURE || type >= RIFF_TYPES)
        return RIFF_TYPE_INVALID;
    return type;
}

HRiff RiffOpen(unsigned flags, unsigned dataBytes, const void* data) {
    ASSERT_TEXT(data || !dataBytes, "data");
    unsigned type = RiffGetType(dataBytes, data);
    if (type == RIFF_TYPE_INVALID) {
        LogMsgW(2, u"Riff: Invalid header (%u bytes)", dataBytes);
        return nullptr;
    }
    auto* riff = new CRiff;
    riff->type = type;
    riff->flags = flags;
    auto* image = static_cast<const uint8_t*>(data);
    if (!ParseChunks(riff, image, dataBytes)) {
        delete riff;
        return nullptr;
    }
    if (flags & RIFF_OPEN_USE_BUFFER) {
        riff->buffer = const_cast<uint8_t*>(image);  // never written through
    } else if (!CopyChunks(riff)) {
        LogMsgW(2, u"Riff: Image too large (%u bytes)", dataBytes);
        delete riff;
        return nullptr;
    }
    return HandleCreate(riff, "HRiff", 0);
}

HRiff RiffCreate(unsigned type) {
    ASSERT_TEXT(type != RIFF_TYPE_INVALID && type < RIFF_TYPES,
                "type != RIFF_TYPE_INVALID && type < RIFF_TYPES");
    auto* riff = new CRiff;
    riff->type = type;
    riff->flags = RIFF_CREATE_WRITE;
    return HandleCreate(riff, "HRiff", 0);
}

const void* RiffChunkRead(HRiff handle, uint32_t id, unsigned* bytes) {
    ASSERT(bytes);
    *bytes = 0;
    CRiff* riff = RiffFromHandle(handle);
    RiffChunk* chunk = riff->Find(id);
    if (!chunk)
        return nullptr;
    ASSERT(!(chunk->flags & CHUNK_FLAG_WRITE_LOCK));
    if (!chunk->bytes)
        return nullptr;
    ++chunk->readLock;
    *bytes = chunk->bytes;
    return chunk->data;
}

void RiffChunkReadEnd(HRiff handle, uint32_t id) {
    RiffChunk* chunk = RiffFromHandle(handle)->Find(id);
    ASSERT(chunk);
    ASSERT(chunk->readLock);
    --chunk->readLock;
}

CArray<uint8_t>* RiffChunkWrite(HRiff handle, uint32_t id) {
    CRiff* riff = RiffFromHandle(handle);
    ASSERT(riff->flags & (RIFF_CREATE_WRITE | RIFF_CREATE_APPEND));
    RiffChunk* chunk = riff->Find(id);
    if (chunk) {
        ASSERT(!(riff->flags & RIFF_CREATE_APPEND));
        ASSERT(!(chunk->flags & CHUNK_FLAG_WRITE_LOCK));
        ASSERT(!chunk->readLock);
        riff->totalBytes -= ChunkTotal(chunk->bytes);
    } else {
        chunk = riff->Add(id);
    }
    chunk->flags |= CHUNK_FLAG_WRITE_LOCK;
    chunk->data = nullptr;
    chunk->bytes = 0;
    chunk->writeArray.Clear();
    return &chunk->writeArray;
}

void RiffChunkWriteEnd(HRiff handle, uint32_t id) {
    CRiff* riff = RiffFromHandle(handle);
    RiffChunk* chunk = riff->Find(id);
    ASSERT(chunk);
    ASSERT(chunk->flags & CHUNK_FLAG_WRITE_LOCK);
    chunk->flags &= ~CHUNK_FLAG_WRITE_LOCK;
    chunk->data = chunk->writeArray.Ptr();
    chunk->bytes = chunk->writeArray.Count();
    riff->totalBytes += ChunkTotal(chunk->bytes);
}

void RiffSave(HRiff handle, CArray<uint8_t>* out) {
    ASSERT(out);
    CRiff* riff = RiffFromHandle(handle);
    unsigned start = out->Count();
    ASSERT_TEXT(riff->totalBytes < MAX_ALLOC - start, "riff->totalBytes < MAX_ALLOC - start");
    out->SetCount(start + unsigned(riff->totalBytes));
    CByteWriter w(out->Ptr() + start, size_t(riff->totalBytes));
    w.U32(RIFF_SIGNATURE);
    w.U8(uint8_t(riff->type));
    for (RiffChunk* chunk : riff->chunks) {
        if (!chunk->bytes)
            continue;
        w.U32(chunk->GetValue());
        w.U32(chunk->bytes);
        w.Write(chunk->data, chunk->bytes);
    }
    ASSERT(!w.Error() && w.Offset() == riff->totalBytes);
}

const char16_t* StrListNext(const char16_t** cursor, const void* end) {
    ASSERT(cursor);
    // The list may stand at an odd address inside a caller's image, so its
    // units are read bytewise.
    auto* str = reinterpret_cast<const uint8_t*>(*cursor);
    auto* limit = static_cast<const uint8_t*>(end);
    for (const uint8_t* p = str; limit - p >= ptrdiff_t(sizeof(char16_t)); p += sizeof(char16_t)) {
        if (!ByteLoadLe16(p)) {
            *cursor = reinterpret_cast<const char16_t*>(p + sizeof(char16_t));
            return reinterpret_cast<const char16_t*>(str);
        }
    }
    return nullptr;
}

const char* StrListNextA(const char** cursor, const void* end) {
    ASSERT(cursor);
    const char* str = *cursor;
    auto* limit = static_cast<const char*>(end);
    for (const char* p = str; p < limit; ++p) {
        if (!*p) {
            *cursor = p + 1;
            return str;
        }
    }
    return nullptr;
}
