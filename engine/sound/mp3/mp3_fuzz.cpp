// Sound files are downloaded. Whatever the bytes, opening a stream and
// searching it frame by frame reads only inside them, ends, and gives
// frames whose fields stay in the ranges decoding relies on.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/sound/mp3/mp3decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    Mp3Startup();
    // The input in a buffer of its own size, so reading past it is caught.
    std::vector<uint8_t> input(data, data + size);
    static auto* s_mp = new Mp3Stream;  // large: one for the process
    if (!Mp3Open(s_mp, input.data(), int32_t(size), nullptr))
        return 0;
    int frames = 0;
    do {
        if (s_mp->scanPos > int32_t(size) || s_mp->mainDataBytes < 0 || s_mp->mainDataBytes > 1441 ||
            s_mp->channels < 1 || s_mp->channels > 2 || s_mp->rateIndex < 0 || s_mp->rateIndex > 8)
            std::abort();
        if (++frames > int(size))
            std::abort();  // every frame moves the search on
        s_mp->scanPos += s_mp->mainDataBytes < s_mp->size - s_mp->scanPos ? s_mp->mainDataBytes
                                                                            : s_mp->size - s_mp->scanPos;
    } while (Mp3FindFrame(s_mp, -1));
    return 0;
}
