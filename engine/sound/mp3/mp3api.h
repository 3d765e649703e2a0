// The program's own MPEG audio Layer III decoder (MPEG-1, MPEG-2 and the
// MPEG-2.5 extension). It decodes a whole file held in memory, one frame
// per call, into 16-bit signed PCM interleaved by channel.
//
// Tables: Mp3Startup builds the global tables once (before the decode
// thread starts); afterwards they are only read, by any thread.
//
// Streams: the caller owns an Mp3Stream record (in its own task record)
// and keeps the file's bytes alive while it decodes. Mp3Open zeroes the
// record and finds the first frame; the first acceptable header is locked,
// and later headers of another version, sampling rate, layer or channel
// count are skipped as if they were not there. Nothing is allocated while
// a stream decodes: every buffer lives in the record. A record is used by
// one thread at a time; it holds no resources, so there is no close, and a
// finished stream is started again by opening it again.
//
// The file is outside input: every read stays inside the data, and the
// search for a header gives up 4096 bytes past where it began.
#pragma once

#include <cstdint>

inline constexpr int MP3_SEARCH_LIMIT = 4096;       // bytes a header search looks at
inline constexpr int MP3_RESERVOIR_BYTES = 8192;    // main data of recent frames
inline constexpr int MP3_OUTPUT_BYTES = 32768;      // PCM of one frame at most
inline constexpr int MP3_HISTORY_VALUES = 17 * 16;  // one half of a synthesis history
inline constexpr int MP3_FRAME_BYTES_MAX = 4 + 2 + 32;  // header, CRC, side information

// The wave format record Mp3Open fills (PCM, 16 bits).
struct Mp3WaveFormat {
    uint16_t formatTag;  // 1: PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;  // samplesPerSec x channels x 2
    uint16_t blockAlign;      // channels x 2
    uint16_t bitsPerSample;   // 16
    uint16_t extraSize;       // 0
};

// A frame header's fields, each as the standard numbers it.
struct Mp3Header {
    int32_t lsf25;  // 1 for MPEG-2.5 (the bit after the 11-bit sync is 0)
    int32_t id;     // 1 MPEG-1, 0 MPEG-2 and 2.5
    int32_t layer;  // 1 for Layer III
    int32_t protection;  // 0: a CRC follows the header
    int32_t bitRateIndex;
    int32_t frequencyIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;  // 3 single channel
    int32_t modeExtension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
};

// Side information of one granule and channel.
struct Mp3GranuleInfo {
    int32_t part23Length;
    int32_t bigValues;
    int32_t globalGain;
    int32_t scalefacCompress;
    int32_t windowSwitching;
    int32_t blockType;
    int32_t mixedBlock;
    int32_t tableSelect[3];
    int32_t subblockGain[3];
    int32_t region0Count;
    int32_t region1Count;
    int32_t preflag;
    int32_t scalefacScale;
    int32_t count1Table;
};

struct Mp3Stream {
    // Input: the caller's bytes, not copied.
    const uint8_t* data;
    int32_t size;
    int32_t scanPos;     // where the next header search goes on
    int32_t nextSearch;  // 0 right after opening (find the first frame again), -1 after

    // This frame's header, CRC and side information bytes, and the bit
    // position of their reader.
    uint8_t frameBytes[MP3_FRAME_BYTES_MAX];
    int32_t frameBitPos;
    int32_t headerBytes;    // 4, or 6 with a CRC
    int32_t sideInfoBytes;  // 17 or 32 (MPEG-1 mono or stereo), 9 or 17

    Mp3Header header;
    // The first accepted header's fields, which later frames must share.
    int32_t locked;
    Mp3Header lockedHeader;

    // Derived for this frame.
    int32_t bitRate;     // bits per second
    int32_t sampleRate;  // Hz
    int32_t frameLength;    // bytes without padding
    int32_t mainDataBytes;  // this frame's main data
    int32_t channels;
    int32_t granules;  // 2 for MPEG-1, else 1
    int32_t rateIndex;  // version x 3 + sampling-frequency index (the band tables' row)

    // Side information.
    int32_t mainDataBegin;
    int32_t scfsi[2][4];
    Mp3GranuleInfo granule[2][2];  // [granule][channel]

    // Per channel the lines the Huffman data reached (at most 576; the
    // rest are zero).
    int32_t decodedLines[2];

    // Scale factors of the current granule per channel (the first
    // granule's stay for the second where scfsi says so): 22 long bands,
    // 3 windows x 13 short bands (the last always 0), and for MPEG-2 and
    // 2.5 the largest value of each (2^slen - 1), which as an intensity
    // position means "not intensity-coded".
    uint8_t scalefacLong[2][22];
    uint8_t scalefacShort[2][3][13];
    uint8_t scalefacMaxLong[22];
    uint8_t scalefacMaxShort[3][13];

    // Bit reservoir: the main data of this and recent frames.
    uint8_t reservoir[MP3_RESERVOIR_BYTES];
    int32_t reservoirFill;
    int32_t finished;  // the last search found no frame

    // One granule: the Huffman values per channel (magnitude, 0x4000 for
    // negative; room for a last quadruple started below line 576), the
    // spectral lines, and a channel's IMDCT output (32 subbands x 18).
    int16_t values[2][576 + 4];
    alignas(16) float lines[2][576];
    alignas(16) float samples[576];

    // Per channel: the IMDCT overlap (32 subbands x 18), and the synthesis
    // history (two halves; see the kernels) with its ring position.
    alignas(16) float overlap[2][32 * 18];
    alignas(16) float history[2][2][MP3_HISTORY_VALUES];
    int32_t ring[2];

    // The current frame's PCM.
    alignas(16) uint8_t output[MP3_OUTPUT_BYTES];
    int32_t outputStart;
    int32_t outputEnd;
};

// Builds the global tables; a second call does nothing. The tables are
// freed at process exit.
void Mp3Startup();
void Mp3Shutdown();
// 1 when an acceptable first frame was found within the search limit;
// fills *format (when given) from it. On 0 the record is unusable until
// opened again.
int Mp3Open(Mp3Stream* mp, const void* data, int32_t size, Mp3WaveFormat* format);
// Decodes the next frame into *dstPtr (at most *dstBytes bytes), moving
// the pointer and lowering the count by what it wrote. 1: bytes written;
// 0: no frame, or a frame without bytes (its main data reached before the
// stream's start); -2: the frame's PCM did not fit and is lost.
int Mp3Decode(Mp3Stream* mp, uint8_t** dstPtr, int32_t* dstBytes);
// Whether the last Mp3Decode found no further frame: a 0 from Mp3Decode
// with this false was a frame without bytes, and decoding goes on.
bool Mp3IsFinished(const Mp3Stream* mp);
// Bytes of PCM in one frame.
int32_t Mp3GetFrameBytes(int32_t sampleRate, int32_t channels, int32_t bytesPerSample);
