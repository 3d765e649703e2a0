#include "engine/map/services/mschunk.h"

#include "base/rtl/bytes.h"

bool MsChunkReadTag(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned tag, uint32_t* size) {
    ASSERT_TEXT(tag < 256, "tag < 256");
    const uint8_t* p = *cursor;
    if (stage == MAP_STAGE_STRIP) {
        ASSERT_TEXT(size == nullptr, "bytes == NULL");
        if (end - p < 1)
            return false;
        *cursor = p + 1;
        return p[0] == tag;
    }
    if (end - p < 5)
        return false;
    *cursor = p + 5;
    uint32_t bytes = ByteLoadLe32(p + 1);
    if (size)
        *size = bytes;
    return p[0] == tag && uint64_t(end - (p + 5)) >= bytes;
}

void MsChunkWriteTag(unsigned stage, unsigned tag, uint32_t size, uint32_t* sizePos, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(tag < 256, "tag < 256");
    buffer->Add(uint8_t(tag));
    if (stage == MAP_STAGE_STRIP)
        return;
    uint8_t bytes[4];
    ByteStoreLe32(bytes, size);
    if (sizePos)
        *sizePos = buffer->Count();
    buffer->Append(bytes, 4);
}

void MsChunkPatchSize(unsigned stage, uint32_t sizePos, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(stage != MAP_STAGE_STRIP, "stage != MAP_STAGE_STRIP");
    ASSERT(sizePos + 4 <= buffer->Count());
    ByteStoreLe32(buffer->Ptr() + sizePos, buffer->Count() - sizePos - 4);
}
