// The trim header and the stream decision (snddecode.h).
#include "engine/sound/snddecode.h"

#include <algorithm>
#include <cstring>

#include "engine/sound/snddevice.h"

#include "base/rtl/bytes.h"

unsigned SndDecodeReadTrim(const void* data, uint32_t size, SndTrim* trim) {
    *trim = SndTrim{0, 0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size < SND_TRIM_HEADER_BYTES || p[0] != 'A' || p[1] != 'M' || p[2] != 'P')
        return 0;
    trim->skip = ByteLoadLe32(p + 3);
    trim->cut = ByteLoadLe32(p + 7);
    return SND_TRIM_HEADER_BYTES;
}

int SndDecodeShouldStream(const void* data, uint32_t size, uint32_t flags) {
    if (size <= SND_DECODE_WHOLE_BYTES)
        return 0;
    if (flags & (SND_FLAG_LOOPING | SND_FLAG_TIMED)) {
        SndTrim trim;
        if (SndDecodeReadTrim(data, size, &trim) && (trim.skip || trim.cut))
            return 0;
    }
    return 1;
}

uint32_t SndDecodeTrim(uint8_t* pcm, uint32_t bytes, const SndTrim& trim, unsigned bitsPerSample) {
    const uint64_t b = bitsPerSample / 8;
    const uint64_t skip = std::min<uint64_t>(trim.skip * b, bytes);
    const uint64_t cut = std::min<uint64_t>(trim.cut * b, bytes - skip);
    if (!skip && !cut)
        return bytes;
    const uint32_t left = uint32_t(bytes - skip - cut);
    if (skip && left)
        std::memmove(pcm, pcm + skip, left);
    return left;
}
