// Sound files are downloaded. Whatever the bytes, a stream opens or not,
// each decode call reads only inside the file and the stream record,
// writes at most one frame's PCM into the room it was given, and decoding
// ends; the frames the search accepts keep their fields in the ranges
// decoding relies on.
#include <cstdint>
#include <cstdlib>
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
    // Room for one frame of the largest kind, and a guard after it.
    std::vector<uint8_t> pcm(4608 + 64, 0xA5);
    for (size_t calls = 0;; ++calls) {
        if (calls > size)
            std::abort();  // every call moves the search on
        uint8_t* at = pcm.data();
        int32_t room = 4608;
        const int result = Mp3Decode(s_mp, &at, &room);
        if (result == 0 && Mp3IsFinished(s_mp))
            break;
        if (s_mp->mainDataBytes < 0 || s_mp->mainDataBytes > 1441 || s_mp->channels < 1 ||
            s_mp->channels > 2 || s_mp->rateIndex < 0 || s_mp->rateIndex > 8 || s_mp->reservoirFill < 0 ||
            s_mp->reservoirFill > MP3_RESERVOIR_BYTES - 4)
            std::abort();
        if (result == -2 || at - pcm.data() != 4608 - room || pcm[4608] != 0xA5)
            std::abort();
    }
    return 0;
}
