// Inside the Layer III decoder: its global tables, the frame search and
// side information, the Huffman decoders and the numeric kernels. Only
// the decoder's own files (and their tests) include this.
//
// Kernels. The four numeric steps have a plain form; the windowing also has
// an SSE form, taken when the processor reports SSE. Their data layout:
// - spectral lines of a granule and channel are 32 subbands x 18 lines, and
//   the IMDCT writes 32 subbands x 18 time samples, so the 32 samples of
//   one time slot lie 18 floats apart;
// - the matrixing computes, for one time slot, a[m] = 2 sum_k S[k]
//   cos(m (2k+1) pi/64), m = 0..32 (a[32] is always 0), from which every
//   value of the standard's 64-value vector V follows by symmetry. It
//   writes a[16..32] into history half (ring & 1) and a[16..0] (reversed)
//   into the other half, each value q of the 17 at q x 16 + ring;
// - so the half of the current ring parity holds, at the ring position of
//   a slot an even distance back, a[16 + q], and at an odd distance
//   a[16 - q]: exactly the values the standard's window multiplies for
//   output sample q (and, mirrored, for 32 - q);
// - the window, 17 rows of 32 values (544), holds for row q the
//   coefficients of output q by distance p = 0..15 (with the sign of the
//   odd distances folded in), twice over, so that the 16 history values
//   of a row (in ring order, not in age order) meet their coefficients
//   when the row is entered at 16 - ring; output 32 - q reads the same row
//   backwards from 15 + ring, with alternating signs.
#pragma once

#include <cstdint>

#include "engine/sound/mp3/mp3api.h"

inline constexpr int MP3_HUFF_TABLES = 34;  // 0..31 big values, 32 and 33 count1 A and B
inline constexpr int MP3_HUFF_NODES = 512;
inline constexpr int MP3_POW_ENTRIES = 8208;  // magnitudes up to 15 + 8191

// Where a decoder table's code entries start in the runs, and its linbits.
struct Mp3HuffSource {
    int16_t offset;  // -1: no entries (table 0)
    uint8_t linbits;
};

// A Huffman decoder: the tree for codes longer than 8 bits and the 8-bit
// lookup for the others.
struct Mp3HuffDecoder {
    int16_t (*tree)[4];  // {child for 0, child for 1, x, y}; inner nodes have x = y = -1
    int32_t nodes;
    uint8_t values[256];   // x | y << 4, by the next 8 bits
    uint8_t lengths[256];  // code length; above 8: walk the tree
};

struct Mp3HuffTable {
    const Mp3HuffDecoder* decoder;  // null for table 0
    int32_t linbits;
};

// The global tables (built by Mp3Startup, read-only afterwards).
extern bool s_mp3Started;
extern Mp3HuffTable s_mp3Huff[MP3_HUFF_TABLES];
extern float* s_mp3Pow43;                   // i^(4/3)
extern float s_mp3ScaleGain[256];           // 2^(-i/2)
extern float s_mp3SubblockGain[256];        // 2^(-2i)
extern float s_mp3ImdctWindow[4][36];       // by block type; type 2 all zero
extern float s_mp3DctCoef[32];              // 2 cos(k pi/64)
alignas(16) extern float s_mp3SynthWindow[544];
extern bool s_mp3UseSse;                    // the SSE windowing

// The generated tables (mp3tables.inc), rates indexed by version
// (MPEG-1, MPEG-2, MPEG-2.5) x 3 + sampling-frequency index.
extern const uint8_t s_mp3HuffRuns[];
extern const Mp3HuffSource s_mp3HuffSources[MP3_HUFF_TABLES];
extern const uint16_t s_mp3BitRates[2][15];
extern const int32_t s_mp3SampleRates[12];
extern const uint16_t s_mp3LongBands[9][23];
extern const uint16_t s_mp3ShortBands[9][14];
extern const uint16_t s_mp3Reorder[9][576];
extern const uint8_t s_mp3Pretab[22];
extern const uint8_t s_mp3Slen[2][16];
extern const uint8_t s_mp3NrOfSfb[6][3][4];
extern const float s_mp3AliasCs[8];
extern const float s_mp3AliasCa[8];
extern const int32_t s_mp3WindowD[512];

// A reader of bits, first bit most significant; bits at or past `end`
// read as zero, and nothing past `bytes` is touched.
struct Mp3Bits {
    const uint8_t* data;
    int32_t bytes;
    int32_t pos;  // bit position
    int32_t end;  // bit position where the data end
};
uint32_t Mp3ReadBits(Mp3Bits* bits, int count);  // count 0..24

// Decodes one code of a decoder: *x and *y (for count1 tables the
// quadruple v w x y as a 4-bit number in *x). The position moves by the
// code's length.
void Mp3HuffDecode(const Mp3HuffDecoder* decoder, Mp3Bits* bits, int* x, int* y);

// Finds the next acceptable header from byte `from` (-1: the scan
// position) and reads its side information; false when none is found.
bool Mp3FindFrame(Mp3Stream* mp, int32_t from);
// Reads the side information after the header (and CRC) and derives the
// frame's rates and lengths; false on a short read.
bool Mp3ReadSideInfo(Mp3Stream* mp);

// Decodes the frame the search found: main data into the reservoir, then
// each granule into the output buffer. True also for a frame whose main
// data reach before the reservoir (it has no output).
bool Mp3DecodeFrame(Mp3Stream* mp);
// MPEG-2 intensity factors of position p (left, right).
void Mp3LsfIntensityRatio(int position, float i0, float* left, float* right);

// Feature bits: 1 MMX, 2 3DNow!, 4 SSE; 0 without MMX.
enum : uint32_t { MP3_CPU_MMX = 1, MP3_CPU_3DNOW = 2, MP3_CPU_SSE = 4 };
uint32_t Mp3CpuFeatures();

// The kernels (see the opening). `lines` is scratch; odd subbands come out
// frequency-inverted.
void Mp3ImdctLong(float* lines, int subband, float* out, float* overlap, const float* window);
void Mp3ImdctShort(float* lines, int subband, float* out, float* overlap);
// Matrixing of time slot `slot` of the granule's IMDCT output into the
// two history halves at ring position `ring`.
void Mp3Dct32(const float* samples, const float* coef, int slot, float* half0, float* half1,
              int ring);
// The 32 samples of a slot from the half of the ring's parity, stride in bytes.
void Mp3SynthWindow(const float* half, const float* window, int ring, int16_t* out, int stride);
void Mp3SynthWindowSse(const float* half, const float* window, int ring, int16_t* out,
                       int stride);
