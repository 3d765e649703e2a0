// Layer III tables and frame decoding.
//
// The fixed tables of the standards come from tools/mp3tables.txt through
// its generator (mp3tables.inc); Mp3Startup turns them into what decoding
// reads: the Huffman decoders, the power and gain tables, the IMDCT
// windows and the synthesis window in the kernels' order.
//
// A frame is found by scanning for the 11-bit sync; a header that is not
// Layer III, has a reserved field, free format, or differs from the locked
// first header in version, sampling rate or channel count is passed over,
// since decoding it would garble the stream the first header promised.
// The first header is locked only when the next frame's header follows it
// (or the data end), so a sync pattern in other data does not start a
// stream of garbage. The CRC bytes are skipped, not checked.
#include "engine/sound/mp3/mp3decode.h"

#include <cpuid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

#include "engine/sound/mp3/mp3tables.inc"

bool s_mp3Started;                        // the tables exist
Mp3HuffTable s_mp3Huff[MP3_HUFF_TABLES];  // by table number
float* s_mp3Pow43;                        // MP3_POW_ENTRIES values of i^(4/3)
float s_mp3ScaleGain[256];
float s_mp3SubblockGain[256];
float s_mp3ImdctWindow[4][36];
float s_mp3DctCoef[32];
alignas(16) float s_mp3SynthWindow[544];
bool s_mp3UseSse;

namespace {

// One decoder per code table of the runs; the 34 table numbers point at
// them (aliases and the linbits families share one).
Mp3HuffDecoder s_mp3Decoders[MP3_HUFF_TABLES];

// Builds the decoder of the run at `offset`.
void Mp3BuildDecoder(Mp3HuffDecoder* d, int offset) {
    d->tree = static_cast<int16_t(*)[4]>(MEMALLOC(MP3_HUFF_NODES * sizeof(int16_t[4]), MEM_FLAG_ZERO));
    d->tree[0][2] = d->tree[0][3] = -1;
    d->nodes = 1;
    std::memset(d->values, 0, sizeof d->values);
    std::memset(d->lengths, 0, sizeof d->lengths);
    for (const uint8_t* e = s_mp3HuffRuns + offset; e[0] != 0x64; e += 5) {
        const int x = e[0], y = e[1], length = e[2];
        const unsigned code = e[3] | e[4] << 8;
        // The code's bits in reading order: n - 16 zeros first for a code
        // longer than 16 bits, then the stored bits from the lowest.
        unsigned first8 = 0;
        int node = 0;
        for (int i = 0; i < length; ++i) {
            const int lead = length > 16 ? length - 16 : 0;
            const int bit = i < lead ? 0 : (code >> (i - lead)) & 1;
            if (i < 8)
                first8 |= unsigned(bit) << (7 - i);
            ASSERT(d->tree[node][2] == -1);  // no code is a prefix of another
            int16_t& child = d->tree[node][bit];
            if (!child) {
                ASSERT(d->nodes < MP3_HUFF_NODES);
                child = int16_t(d->nodes++);
                d->tree[child][2] = d->tree[child][3] = -1;
            }
            node = child;
        }
        d->tree[node][2] = int16_t(x);
        d->tree[node][3] = int16_t(y);
        if (length <= 8) {
            for (unsigned fill = 0; fill < 1u << (8 - length); ++fill) {
                d->values[first8 | fill] = uint8_t(x | y << 4);
                d->lengths[first8 | fill] = uint8_t(length);
            }
        } else {
            d->lengths[first8] = uint8_t(length);
        }
    }
}

// The synthesis window in the kernels' order (see mp3decode.h): row q,
// entry x is the coefficient of output q for distance x mod 16.
void Mp3ArrangeWindow() {
    for (int q = 0; q <= 16; ++q) {
        for (int x = 0; x < 32; ++x) {
            const int p = x % 16;
            const float d = float(s_mp3WindowD[32 * p + q]) / 65536.0f;
            s_mp3SynthWindow[q * 32 + x] = (p & 1 ? -d : d) * 16383.5f;
        }
    }
}

}  // namespace

void Mp3Shutdown() {
    for (Mp3HuffDecoder& d : s_mp3Decoders) {
        MemFree(d.tree);
        d.tree = nullptr;
    }
    MemFree(s_mp3Pow43);
    s_mp3Pow43 = nullptr;
}

void Mp3Startup() {
    if (s_mp3Started)
        return;
    for (int n = 0; n < MP3_HUFF_TABLES; ++n) {
        const Mp3HuffSource& source = s_mp3HuffSources[n];
        s_mp3Huff[n].linbits = source.linbits;
        s_mp3Huff[n].decoder = nullptr;
        if (source.offset < 0)
            continue;
        // Tables that read another's run share its decoder.
        for (int m = 0; m < n && !s_mp3Huff[n].decoder; ++m) {
            if (s_mp3HuffSources[m].offset == source.offset)
                s_mp3Huff[n].decoder = s_mp3Huff[m].decoder;
        }
        if (!s_mp3Huff[n].decoder) {
            Mp3BuildDecoder(&s_mp3Decoders[n], source.offset);
            s_mp3Huff[n].decoder = &s_mp3Decoders[n];
        }
    }
    s_mp3Pow43 = static_cast<float*>(MEMALLOC(MP3_POW_ENTRIES * sizeof(float), 0));
    for (int i = 0; i < MP3_POW_ENTRIES; ++i)
        s_mp3Pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
    for (int i = 0; i < 256; ++i) {
        s_mp3ScaleGain[i] = float(std::pow(2.0, -0.5 * i));
        s_mp3SubblockGain[i] = float(std::pow(2.0, -2.0 * i));
    }
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 36; ++i) {
        const float longSine = float(std::sin(pi / 36 * (i + 0.5)));
        s_mp3ImdctWindow[0][i] = longSine;
        s_mp3ImdctWindow[1][i] = i < 18 ? longSine
                                 : i < 24 ? 1.0f
                                 : i < 30 ? float(std::sin(pi / 12 * (i - 18 + 0.5)))
                                          : 0.0f;
        s_mp3ImdctWindow[2][i] = 0.0f;  // short blocks window inside their kernel
        s_mp3ImdctWindow[3][i] = i < 6    ? 0.0f
                                 : i < 12 ? float(std::sin(pi / 12 * (i - 6 + 0.5)))
                                 : i < 18 ? 1.0f
                                          : longSine;
    }
    s_mp3DctCoef[0] = 0.0f;
    for (int k = 1; k < 32; ++k)
        s_mp3DctCoef[k] = float(2.0 * std::cos(k * pi / 64));
    Mp3ArrangeWindow();
    s_mp3UseSse = (Mp3CpuFeatures() & MP3_CPU_SSE) != 0;
    s_mp3Started = true;
    std::atexit(Mp3Shutdown);
}

uint32_t Mp3CpuFeatures() {
    // __get_cpuid_max answers 0 where the processor has no CPUID.
    unsigned a, b, c, d;
    if (!__get_cpuid_max(0, nullptr) || !__get_cpuid(1, &a, &b, &c, &d) || !(d & 1u << 23))
        return 0;
    uint32_t features = MP3_CPU_MMX;
    if (d & 1u << 25)
        features |= MP3_CPU_SSE;
    if (unsigned(__get_cpuid_max(0x80000000, nullptr)) > 0x80000000u && __get_cpuid(0x80000001, &a, &b, &c, &d) &&
        (d & 1u << 31))
        features |= MP3_CPU_3DNOW;
    return features;
}

uint32_t Mp3ReadBits(Mp3Bits* bits, int count) {
    if (count <= 0)
        return 0;
    // Four bytes from the position's byte, zero past the data, then the
    // bits past the end cleared.
    const int32_t byte = bits->pos >> 3;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t at = byte + i;
        word = word << 8 | (at >= 0 && at < bits->bytes ? bits->data[at] : 0);
    }
    uint32_t value = (word << (bits->pos & 7)) >> (32 - count);
    const int32_t past = bits->pos + count - bits->end;
    if (past > 0)
        value = past >= count ? 0 : value & ~((1u << past) - 1);
    bits->pos += count;
    return value;
}

void Mp3HuffDecode(const Mp3HuffDecoder* decoder, Mp3Bits* bits, int* x, int* y) {
    Mp3Bits peek = *bits;
    const uint32_t first8 = Mp3ReadBits(&peek, 8);
    const int length = decoder->lengths[first8];
    if (length <= 8) {
        *x = decoder->values[first8] & 15;
        *y = decoder->values[first8] >> 4;
        bits->pos += length;
        return;
    }
    int node = 0;
    while (decoder->tree[node][2] < 0)
        node = decoder->tree[node][Mp3ReadBits(bits, 1)];
    *x = decoder->tree[node][2];
    *y = decoder->tree[node][3];
}

namespace {

// Reads `count` bytes of the file into the frame bytes at `at`; false when
// the data end first.
bool Mp3ReadFrameBytes(Mp3Stream* mp, int at, int count) {
    if (mp->size - mp->scanPos < count)
        return false;
    std::memcpy(mp->frameBytes + at, mp->data + mp->scanPos, size_t(count));
    mp->scanPos += count;
    return true;
}

// Whether the first header of a stream is a real one: the next frame's
// header must follow where this frame ends, with the same version, layer
// and sampling rate, unless the frame reaches the end of the data. A
// sync pattern inside other data (a tag, a frame of another layer) is
// rarely followed by a second one at the right distance.
bool Mp3ConfirmFirst(const Mp3Stream* mp, int32_t at, const Mp3Header& h) {
    const int32_t bitRate = int32_t(s_mp3BitRates[h.id ? 0 : 1][h.bitRateIndex]) * 1000;
    const int32_t rate = s_mp3SampleRates[(h.id + 2 * h.lsf25) * 4 + h.frequencyIndex];
    const int32_t next = at + bitRate * (h.id ? 144 : 72) / rate + h.padding;
    if (next > mp->size - 4)
        return true;
    const uint8_t* b = mp->data + next;
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x1E) == (mp->data[at + 1] & 0x1E) &&
           (b[2] & 0x0C) == (mp->data[at + 2] & 0x0C);
}

// Whether this header may be decoded into the locked stream.
bool Mp3SameStream(const Mp3Header& h, const Mp3Header& locked) {
    return h.id == locked.id && h.lsf25 == locked.lsf25 && h.frequencyIndex == locked.frequencyIndex &&
           (h.mode == 3) == (locked.mode == 3);
}

}  // namespace

bool Mp3FindFrame(Mp3Stream* mp, int32_t from) {
    mp->outputEnd = 0;
    if (from >= 0)
        mp->scanPos = from;
    const int32_t start = mp->scanPos;
    uint32_t window = 0;  // the last four bytes, oldest lowest
    for (;;) {
        if (mp->scanPos - start > MP3_SEARCH_LIMIT || mp->scanPos >= mp->size)
            return false;
        window = window >> 8 | uint32_t(mp->data[mp->scanPos++]) << 24;
        if ((window & 0xFF) != 0xFF || (window & 0xE000) != 0xE000)
            continue;
        const uint32_t b1 = window >> 8 & 0xFF, b2 = window >> 16 & 0xFF, b3 = window >> 24;
        Mp3Header h;
        h.lsf25 = !(b1 >> 4 & 1);
        h.id = b1 >> 3 & 1;
        h.layer = b1 >> 1 & 3;
        h.protection = b1 & 1;
        h.bitRateIndex = b2 >> 4;
        h.frequencyIndex = b2 >> 2 & 3;
        h.padding = b2 >> 1 & 1;
        h.privateBit = b2 & 1;
        h.mode = b3 >> 6;
        h.modeExtension = b3 >> 4 & 3;
        h.copyright = b3 >> 3 & 1;
        h.original = b3 >> 2 & 1;
        h.emphasis = b3 & 3;
        // Free format (index 0) would read no main data, and the reserved
        // version (MPEG-2.5 flag with ID 1) has no sampling rates.
        if (h.bitRateIndex == 15 || h.bitRateIndex == 0 || h.frequencyIndex == 3 || h.layer != 1 ||
            (h.lsf25 && h.id))
            continue;
        if (!mp->locked) {
            if (!Mp3ConfirmFirst(mp, mp->scanPos - 4, h))
                continue;
            mp->locked = 1;
            mp->lockedHeader = h;
        } else if (!Mp3SameStream(h, mp->lockedHeader)) {
            continue;
        }
        mp->header = h;
        std::memcpy(mp->frameBytes, mp->data + mp->scanPos - 4, 4);
        mp->headerBytes = 4;
        mp->frameBitPos = 32;
        if (!h.protection) {
            if (!Mp3ReadFrameBytes(mp, 4, 2))
                return false;
            mp->headerBytes = 6;
            mp->frameBitPos += 16;
        }
        return Mp3ReadSideInfo(mp);
    }
}

bool Mp3ReadSideInfo(Mp3Stream* mp) {
    const Mp3Header& h = mp->header;
    const bool mpeg1 = h.id == 1;
    mp->channels = h.mode == 3 ? 1 : 2;
    mp->granules = mpeg1 ? 2 : 1;
    mp->sideInfoBytes = mpeg1 ? (mp->channels == 1 ? 17 : 32) : (mp->channels == 1 ? 9 : 17);
    if (!Mp3ReadFrameBytes(mp, mp->headerBytes, mp->sideInfoBytes))
        return false;
    Mp3Bits bits{mp->frameBytes, mp->headerBytes + mp->sideInfoBytes, mp->frameBitPos,
                 (mp->headerBytes + mp->sideInfoBytes) * 8};
    auto read = [&bits](int count) { return int32_t(Mp3ReadBits(&bits, count)); };
    mp->mainDataBegin = read(mpeg1 ? 9 : 8);
    read(mpeg1 ? (mp->channels == 1 ? 5 : 3) : (mp->channels == 1 ? 1 : 2));  // private bits
    for (int ch = 0; ch < mp->channels; ++ch) {
        for (int band = 0; band < 4; ++band)
            mp->scfsi[ch][band] = mpeg1 ? read(1) : 0;
    }
    for (int gr = 0; gr < mp->granules; ++gr) {
        for (int ch = 0; ch < mp->channels; ++ch) {
            Mp3GranuleInfo& g = mp->granule[gr][ch];
            g.part23Length = read(12);
            g.bigValues = read(9);
            g.globalGain = read(8);
            g.scalefacCompress = read(mpeg1 ? 4 : 9);
            g.windowSwitching = read(1);
            if (g.windowSwitching) {
                g.blockType = read(2);
                g.mixedBlock = read(1);
                g.tableSelect[0] = read(5);
                g.tableSelect[1] = read(5);
                g.tableSelect[2] = 0;
                for (int w = 0; w < 3; ++w)
                    g.subblockGain[w] = read(3);
                g.region0Count = 0;
                g.region1Count = 0;
            } else {
                g.blockType = 0;
                g.mixedBlock = 0;
                for (int r = 0; r < 3; ++r)
                    g.tableSelect[r] = read(5);
                g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
                g.region0Count = read(4);
                g.region1Count = read(3);
            }
            g.preflag = mpeg1 ? read(1) : 0;
            g.scalefacScale = read(1);
            g.count1Table = read(1);
        }
    }
    mp->frameBitPos = bits.pos;
    const int version = mpeg1 ? 0 : h.lsf25 ? 2 : 1;
    mp->rateIndex = version * 3 + h.frequencyIndex;
    mp->bitRate = int32_t(s_mp3BitRates[mpeg1 ? 0 : 1][h.bitRateIndex]) * 1000;
    mp->sampleRate = s_mp3SampleRates[(h.id + 2 * h.lsf25) * 4 + h.frequencyIndex];
    mp->frameLength = mp->bitRate * (mpeg1 ? 144 : 72) / mp->sampleRate;
    const int32_t main = mp->frameLength + h.padding - mp->sideInfoBytes - mp->headerBytes;
    mp->mainDataBytes = main > 0 ? main : 0;
    return true;
}

