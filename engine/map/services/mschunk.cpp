/*
 * Reads, skips and writes the headers that divide a map chunk's payload into records. The readers
 * share one helper that checks the bounds and leaves the cursor on the payload, which the caller
 * then steps over. A size not known in advance takes three steps: write the header, append the
 * payload, then patch the size before appending anything else.
 */
#include "engine/map/services/mschunk.h"

#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "engine/map/mapfile.h"

namespace {

constexpr unsigned MS_RECORD_HEADER = 5;

// Reads the header at *cursor: the tag and, unless stripped, the size with
// whether the payload fits. False (cursor kept) when the header itself does
// not fit.
bool MsReadHeader(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned* tag,
                  uint32_t* size, bool* payloadFits) {
    const uint8_t* p = *cursor;
    // A cursor already past the end counts as nothing left; a negative distance would turn into a
    // huge size_t.
    const size_t left = p <= end ? size_t(end - p) : 0;
    if (stage == MAP_STAGE_STRIP) {
        if (left < 1)
            return false;
        *tag = p[0];
        *size = 0;
        *payloadFits = true;
        *cursor = p + 1;
        return true;
    }
    // From here on left is at least 5, so the subtraction below cannot wrap. The size is compared
    // with what remains and not added to the pointer first, so even 0xffffffff is handled.
    if (left < MS_RECORD_HEADER)
        return false;
    *tag = p[0];
    *size = ByteLoadLe32(p + 1);
    *payloadFits = *size <= left - MS_RECORD_HEADER;
    *cursor = p + MS_RECORD_HEADER;
    return true;
}

}  // namespace

bool MsChunkReadTag(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned tag,
                    uint32_t* size) {
    ASSERT_TEXT(tag < 256, "tag < 256");
    ASSERT_TEXT(stage != MAP_STAGE_STRIP || !size, "bytes == NULL");
    unsigned found;
    uint32_t bytes;
    bool fits;
    if (!MsReadHeader(stage, cursor, end, &found, &bytes, &fits))
        return false;
    if (size)
        *size = bytes;
    return found == tag && fits;
}

bool MsChunkReadNext(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned* tag,
                     uint32_t* size) {
    ASSERT_TEXT(tag, "tag");
    ASSERT_TEXT(stage != MAP_STAGE_STRIP || !size, "bytes == NULL");
    uint32_t bytes;
    bool fits;
    if (!MsReadHeader(stage, cursor, end, tag, &bytes, &fits))
        return false;
    if (size)
        *size = bytes;
    return fits;
}

bool MsChunkSkip(unsigned stage, const uint8_t** cursor, const uint8_t* end) {
    ASSERT_TEXT(stage != MAP_STAGE_STRIP, "stage != MAP_STAGE_STRIP");
    // Works on a copy, so the caller's cursor stays before the record on failure.
    const uint8_t* p = *cursor;
    unsigned tag;
    uint32_t bytes;
    bool fits;
    if (!MsReadHeader(stage, &p, end, &tag, &bytes, &fits) || !fits)
        return false;
    *cursor = p + bytes;
    return true;
}

void MsChunkWriteTag(unsigned stage, unsigned tag, uint32_t size, unsigned* sizePos,
                     CArray<uint8_t>* buffer) {
    ASSERT_TEXT(tag < 256, "tag < 256");
    ASSERT_TEXT(buffer, "buffer");
    buffer->Add(uint8_t(tag));
    if (stage == MAP_STAGE_STRIP)
        return;
    if (sizePos)
        *sizePos = buffer->Count();
    uint8_t field[4];
    ByteStoreLe32(field, size);
    buffer->Append(field, 4);
}

void MsChunkPatchSize(unsigned stage, unsigned sizePos, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(stage != MAP_STAGE_STRIP, "stage != MAP_STAGE_STRIP");
    ASSERT_TEXT(sizePos + 4 <= buffer->Count(), "sizePos + 4 <= buffer->Count()");
    // With the tag at 0, sizePos 1 and 8 bytes in total, this gives 8 - 1 - 4 = 3.
    ByteStoreLe32(buffer->Ptr() + sizePos, buffer->Count() - sizePos - 4);
}
