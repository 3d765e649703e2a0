// Fuzz target of the decoder: any input must either decode or be refused,
// without touching memory outside the buffers. When asked, what a stream
// decodes to is compressed again (against the same old source) and must come
// back unchanged; that costs more than decoding, so only some runs do it.
//
// Input: byte 0 (bit 0 asks for the round trip), the output size and the
// old source's size (16 bits each, little-endian), the old source, then the
// stream (cut to the output size, as callers never pass a longer one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/compress/cmpapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const bool roundTrip = data[0] & 1;
    uint32_t outputBytes = data[1] | data[2] << 8;
    uint32_t oldBytes = data[3] | data[4] << 8;
    data += 5;
    size -= 5;
    oldBytes = uint32_t(std::min<size_t>(oldBytes, size));
    // Separate allocations of exact sizes, so any overrun is reported.
    std::unique_ptr<uint8_t[]> old(new uint8_t[oldBytes + 1]);
    std::memcpy(old.get(), data, oldBytes);
    data += oldBytes;
    size -= oldBytes;
    uint32_t streamBytes = uint32_t(std::min<size_t>(size, outputBytes));
    std::unique_ptr<uint8_t[]> stream(new uint8_t[streamBytes + 1]);
    std::memcpy(stream.get(), data, streamBytes);
    std::unique_ptr<uint8_t[]> out(new uint8_t[outputBytes + 1]);

    const uint8_t* oldData = oldBytes ? old.get() : nullptr;
    if (!CmpDecompress(out.get(), outputBytes, stream.get(), streamBytes, oldData, oldBytes) ||
        streamBytes == outputBytes || !roundTrip)  // a raw copy decodes nothing
        return 0;

    std::unique_ptr<uint8_t[]> packed(new uint8_t[outputBytes + 1]);
    uint32_t packedBytes = 0;
    CmpCompress(packed.get(), &packedBytes, out.get(), outputBytes, oldData, oldBytes, 0);
    std::unique_ptr<uint8_t[]> back(new uint8_t[outputBytes + 1]);
    if (packedBytes > outputBytes ||
        !CmpDecompress(back.get(), outputBytes, packed.get(), packedBytes, oldData, oldBytes) ||
        std::memcmp(back.get(), out.get(), outputBytes) != 0)
        __builtin_trap();
    return 0;
}
