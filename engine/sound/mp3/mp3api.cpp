// The decoder's interface: opening a stream on a file in memory and the
// size of a frame's PCM. Frame search and decoding are in mp3decode.
#include "engine/sound/mp3/mp3api.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/sound/mp3/mp3decode.h"

// Opening zeroes the record, locks the stream to the first acceptable header and fills the wave
// format from it. Each decode call then searches for a frame, decodes it into the record's own
// output buffer and copies it out whole or not at all.
int Mp3Open(Mp3Stream* mp, const void* data, int32_t size, Mp3WaveFormat* format) {
    ASSERT(s_mp3Started);
    ASSERT(mp);
    std::memset(mp, 0, sizeof *mp);
    mp->data = static_cast<const uint8_t*>(data);
    mp->size = data && size > 0 ? size : 0;
    if (!Mp3FindFrame(mp, 0))
        return 0;
    // Rewinds the first decode's search to byte 0; the header lock stays.
    mp->nextSearch = 0;
    if (format) {
        format->formatTag = 1;
        format->channels = uint16_t(mp->channels);
        format->samplesPerSec = uint32_t(mp->sampleRate);
        format->avgBytesPerSec = uint32_t(mp->sampleRate * mp->channels * 2);
        format->blockAlign = uint16_t(mp->channels * 2);
        format->bitsPerSample = 16;
        format->extraSize = 0;
    }
    return 1;
}

// 44100 Hz stereo gives 1152 * 2 * 2 = 4608 bytes; 22050 Hz mono gives 576 * 1 * 2 = 1152.
int32_t Mp3GetFrameBytes(int32_t sampleRate, int32_t channels, int32_t bytesPerSample) {
    ASSERT_TEXT(channels == 1 || channels == 2, "channels==1 || channels==2");
    ASSERT_TEXT(bytesPerSample == 2, "bytesPerSample == 2");
    return (sampleRate < 32000 ? 576 : 1152) * channels * bytesPerSample;
}

int Mp3Decode(Mp3Stream* mp, uint8_t** dstPtr, int32_t* dstBytes) {
    ASSERT(s_mp3Started);
    ASSERT(mp);
    ASSERT(dstPtr);
    ASSERT(dstBytes);
    mp->outputStart = mp->outputEnd = 0;
    const bool found = Mp3FindFrame(mp, mp->nextSearch);
    // From now on searches continue at scanPos, which decoding moves past the frame's main data.
    mp->nextSearch = -1;
    mp->finished = !found;
    if (!found || !Mp3DecodeFrame(mp))
        return 0;
    const int32_t bytes = mp->outputEnd - mp->outputStart;
    // By now scanPos, overlap and synthesis history have advanced, so a retry yields the following
    // frame.
    if (bytes > *dstBytes)
        return -2;
    std::memcpy(*dstPtr, mp->output + mp->outputStart, size_t(bytes));
    *dstPtr += bytes;
    *dstBytes -= bytes;
    return bytes ? 1 : 0;
}

bool Mp3IsFinished(const Mp3Stream* mp) {
    return mp->finished != 0;
}
