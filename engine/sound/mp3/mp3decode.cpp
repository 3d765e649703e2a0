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

// Frame decoding.
//
// Mends against a literal reading of the decoder's description, each
// where that would give plainly wrong sound: region 1 of a long block with
// window switching begins at the end of long band 8, as the standards
// place it (the same line 36 in MPEG-1, later at the lower rates); alias
// reduction runs at the boundary between subbands 0 and 1 of a mixed
// block, and reaches one subband past the decoded lines, whose IMDCT then
// runs too; the last long and short band take their intensity position
// from the band below; and the overlap that a subband above the decoded
// ones puts out is frequency-inverted like any output.

namespace {

const float kMp3InvSqrt2 = 0.70710677f;

// Reads the scale factors of granule gr, channel ch.
void Mp3ReadScaleFactors(Mp3Stream* mp, Mp3Bits* bits, int gr, int ch) {
    Mp3GranuleInfo& g = mp->granule[gr][ch];
    uint8_t* lsf = mp->scalefacLong[ch];
    uint8_t(*ssf)[13] = mp->scalefacShort[ch];
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    if (mp->header.id) {
        const int slen1 = s_mp3Slen[0][g.scalefacCompress], slen2 = s_mp3Slen[1][g.scalefacCompress];
        if (shortBlocks) {
            int band = 0;
            if (g.mixedBlock) {
                for (; band < 8; ++band)
                    lsf[band] = uint8_t(Mp3ReadBits(bits, slen1));
                band = 3;
            }
            for (; band < 12; ++band) {
                for (int w = 0; w < 3; ++w)
                    ssf[w][band] = uint8_t(Mp3ReadBits(bits, band < 6 ? slen1 : slen2));
            }
            ssf[0][12] = ssf[1][12] = ssf[2][12] = 0;
            return;
        }
        static const int kGroups[5] = {0, 6, 11, 16, 21};
        for (int group = 0; group < 4; ++group) {
            if (gr == 1 && mp->scfsi[ch][group])
                continue;  // the first granule's stay
            for (int band = kGroups[group]; band < kGroups[group + 1]; ++band)
                lsf[band] = uint8_t(Mp3ReadBits(bits, group < 2 ? slen1 : slen2));
        }
        lsf[21] = 0;
        return;
    }
    // MPEG-2 and 2.5: four partitions of slen bits each.
    int slen[4], group;
    const bool intensityRight = ch == 1 && mp->header.mode == 1 && (mp->header.modeExtension & 1);
    int sfc = g.scalefacCompress;
    g.preflag = 0;
    if (!intensityRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
            group = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3, slen[3] = 0;
            group = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3, slen[2] = 0, slen[3] = 0;
            group = 2;
            g.preflag = 1;
        }
    } else {
        sfc >>= 1;
        if (sfc < 180) {
            slen[0] = sfc / 36, slen[1] = sfc % 36 / 6, slen[2] = sfc % 36 % 6, slen[3] = 0;
            group = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc & 63) >> 4, slen[1] = (sfc & 15) >> 2, slen[2] = sfc & 3, slen[3] = 0;
            group = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3, slen[1] = sfc % 3, slen[2] = 0, slen[3] = 0;
            group = 5;
        }
    }
    const int kind = shortBlocks ? (g.mixedBlock ? 2 : 1) : 0;
    const uint8_t* counts = s_mp3NrOfSfb[group][kind];
    // The values in order: long bands first (all of them, or the mixed
    // block's six), then short bands window by window.
    int longBands = kind == 0 ? 22 : kind == 2 ? 6 : 0;
    int index = 0, band = 0, window = 0, shortBand = kind == 2 ? 3 : 0;
    std::memset(mp->scalefacMaxLong, 0, sizeof mp->scalefacMaxLong);
    std::memset(mp->scalefacMaxShort, 0, sizeof mp->scalefacMaxShort);
    for (int part = 0; part < 4; ++part) {
        for (int n = 0; n < counts[part]; ++n, ++index) {
            const uint8_t value = uint8_t(Mp3ReadBits(bits, slen[part]));
            const uint8_t largest = uint8_t((1 << slen[part]) - 1);
            if (band < longBands) {
                lsf[band] = value;
                mp->scalefacMaxLong[band++] = largest;
            } else if (shortBand < 13) {
                ssf[window][shortBand] = value;
                mp->scalefacMaxShort[window][shortBand] = largest;
                if (++window == 3)
                    window = 0, ++shortBand;
            }
        }
    }
    for (; band < longBands; ++band)
        lsf[band] = 0;
    for (; shortBand < 13; ++shortBand) {
        for (; window < 3; ++window)
            ssf[window][shortBand] = 0;
        window = 0;
    }
}

// Reads the Huffman values of granule gr, channel ch, ending at the bit
// where part2_3_length says; sets the decoded-line count.
void Mp3ReadHuffman(Mp3Stream* mp, Mp3Bits* bits, int gr, int ch, int32_t part2Start) {
    const Mp3GranuleInfo& g = mp->granule[gr][ch];
    int16_t* values = mp->values[ch];
    const int32_t end = part2Start + g.part23Length;
    const uint16_t* longBands = s_mp3LongBands[mp->rateIndex];
    int bigEnd = g.bigValues * 2;
    if (bigEnd > 576)
        bigEnd = 576;
    int region1, region2;
    if (g.windowSwitching) {
        region1 = g.blockType == 2 && !g.mixedBlock ? 3 * s_mp3ShortBands[mp->rateIndex][3] : longBands[8];
        region2 = 576;
    } else {
        region1 = longBands[g.region0Count + 1];
        const int r2 = g.region0Count + g.region1Count + 2;
        region2 = longBands[r2 < 22 ? r2 : 22];
    }
    if (region1 > bigEnd)
        region1 = bigEnd;
    if (region2 > bigEnd)
        region2 = bigEnd;
    if (region1 > region2)
        region1 = region2;
    const int bounds[3] = {region1, region2, bigEnd};
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const Mp3HuffTable& table = s_mp3Huff[g.tableSelect[region]];
        const int stop = bounds[region];
        if (!table.decoder) {
            for (; i < stop; ++i)
                values[i] = 0;
            continue;
        }
        for (; i < stop; i += 2) {
            int x, y;
            Mp3HuffDecode(table.decoder, bits, &x, &y);
            if (table.linbits && x == 15)
                x += int(Mp3ReadBits(bits, table.linbits));
            values[i] = int16_t(x && Mp3ReadBits(bits, 1) ? x | 0x4000 : x);
            if (table.linbits && y == 15)
                y += int(Mp3ReadBits(bits, table.linbits));
            values[i + 1] = int16_t(y && Mp3ReadBits(bits, 1) ? y | 0x4000 : y);
        }
    }
    // count1 quadruples while bits remain.
    const Mp3HuffDecoder* quad = s_mp3Huff[32 + g.count1Table].decoder;
    while (bits->pos < end && i < 576) {
        int v, unused;
        Mp3HuffDecode(quad, bits, &v, &unused);
        for (int k = 0; k < 4; ++k) {
            const int on = v >> (3 - k) & 1;
            values[i + k] = int16_t(on && Mp3ReadBits(bits, 1) ? 1 | 0x4000 : on);
        }
        i += 4;
    }
    mp->decodedLines[ch] = i < 576 ? i : 576;
    bits->pos = end;
}

// Requantizes channel ch's values into its lines.
void Mp3Dequantize(Mp3Stream* mp, int gr, int ch) {
    const Mp3GranuleInfo& g = mp->granule[gr][ch];
    const int16_t* values = mp->values[ch];
    float* xr = mp->lines[ch];
    const int count = mp->decodedLines[ch];
    const float gain = std::exp2(0.25f * float(g.globalGain - 210));
    const int shift = 1 + g.scalefacScale;  // in halves of the exponent
    auto line = [&](int i, float factor) {
        const int v = values[i];
        const float x = s_mp3Pow43[v & 0x3FFF] * factor;
        xr[i] = v & 0x4000 ? -x : x;
    };
    const uint16_t* longBands = s_mp3LongBands[mp->rateIndex];
    const uint16_t* shortBands = s_mp3ShortBands[mp->rateIndex];
    std::memset(xr, 0, sizeof(float) * 576);
    int i = 0;
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;
    if (!shortBlocks || g.mixedBlock) {
        const int longEnd = shortBlocks ? 36 : 576;
        for (int band = 0; band < 22 && i < count && i < longEnd; ++band) {
            const int sf = mp->scalefacLong[ch][band] + (g.preflag ? s_mp3Pretab[band] : 0);
            const float factor = gain * s_mp3ScaleGain[shift * sf];
            const int stop = longBands[band + 1] < longEnd ? longBands[band + 1] : longEnd;
            for (; i < stop && i < count; ++i)
                line(i, factor);
        }
    }
    if (shortBlocks) {
        int band = 0;
        if (g.mixedBlock) {
            while (band < 13 && 3 * shortBands[band] < 36)
                ++band;
            i = 3 * shortBands[band];
        }
        for (; band < 13 && i < count; ++band) {
            const int width = shortBands[band + 1] - shortBands[band];
            for (int w = 0; w < 3; ++w) {
                const float factor = gain * s_mp3SubblockGain[g.subblockGain[w]] *
                                     s_mp3ScaleGain[shift * mp->scalefacShort[ch][w][band]];
                for (int k = 0; k < width && i < count; ++k, ++i)
                    line(i, factor);
            }
        }
    }
}

}  // namespace

void Mp3LsfIntensityRatio(int position, float i0, float* left, float* right) {
    *left = *right = 1.0f;
    if (position & 1)
        *left = std::pow(i0, float((position + 1) / 2));
    else if (position)
        *right = std::pow(i0, float(position / 2));
}

namespace {

// The MPEG-1 intensity factors of positions 0..6: tan(p pi/12) = r,
// left r/(1 + r), right 1/(1 + r).
struct Mp3IntensityTable {
    float left[7], right[7];
    Mp3IntensityTable() {
        for (int p = 0; p < 7; ++p) {
            const double a = p * 3.14159265358979323846 / 12;
            left[p] = float(std::sin(a) / (std::sin(a) + std::cos(a)));
            right[p] = float(std::cos(a) / (std::sin(a) + std::cos(a)));
        }
    }
};

// Middle/side and intensity stereo of one granule, then the short-block
// reordering of both channels.
void Mp3Stereo(Mp3Stream* mp, int gr) {
    static const Mp3IntensityTable s_is;
    const Mp3GranuleInfo& g = mp->granule[gr][1];
    const bool ms = mp->header.mode == 1 && (mp->header.modeExtension & 2);
    const bool is = mp->header.mode == 1 && (mp->header.modeExtension & 1);
    float* left = mp->lines[0];
    float* right = mp->lines[1];
    int count = std::max(mp->decodedLines[0], mp->decodedLines[1]);
    if (is) {
        const bool mpeg1 = mp->header.id == 1;
        const float i0 = g.scalefacCompress & 1 ? 0.70710677f : 0.8408964f;
        // Intensity region: above the right channel's last non-zero line,
        // band by band (window by window for short blocks).
        const uint16_t* longBands = s_mp3LongBands[mp->rateIndex];
        const uint16_t* shortBands = s_mp3ShortBands[mp->rateIndex];
        const bool shortBlocks = g.windowSwitching && g.blockType == 2;
        int lastRight = -1;
        for (int i = 575; i >= 0; --i) {
            if (right[i] != 0.0f) {
                lastRight = i;
                break;
            }
        }
        auto apply = [&](int start, int stop, int position, int largest) {
            const bool intensity = mpeg1 ? position < 7 : position != largest;
            for (int i = start; i < stop; ++i) {
                const float m = left[i], s = right[i];
                if (!intensity) {
                    if (ms) {
                        left[i] = (m + s) * kMp3InvSqrt2;
                        right[i] = (m - s) * kMp3InvSqrt2;
                    }
                } else if (mpeg1) {
                    left[i] = m * s_is.left[position];
                    right[i] = m * s_is.right[position];
                } else {
                    float kl, kr;
                    Mp3LsfIntensityRatio(position, i0, &kl, &kr);
                    left[i] = m * kl;
                    right[i] = m * kr;
                }
            }
        };
        auto plain = [&](int start, int stop) {
            if (!ms)
                return;
            for (int i = start; i < stop; ++i) {
                const float m = left[i], s = right[i];
                left[i] = (m + s) * kMp3InvSqrt2;
                right[i] = (m - s) * kMp3InvSqrt2;
            }
        };
        int longEnd = 576, shortStartBand = 0;
        if (shortBlocks) {
            longEnd = g.mixedBlock ? 36 : 0;
            while (shortStartBand < 13 && 3 * shortBands[shortStartBand] < longEnd)
                ++shortStartBand;
        }
        // Long bands (all, or a mixed block's first ones).
        for (int band = 0; band < 22 && longBands[band] < longEnd; ++band) {
            const int start = longBands[band], stop = std::min<int>(longBands[band + 1], longEnd);
            if (start <= lastRight) {
                plain(start, stop);
                continue;
            }
            const int source = band == 21 ? 20 : band;
            apply(start, stop, mp->scalefacLong[1][source], mp->scalefacMaxLong[source]);
        }
        if (shortBlocks) {
            for (int w = 0; w < 3; ++w) {
                // This window's last non-zero band of the right channel.
                int lastBand = -1;
                for (int band = shortStartBand; band < 13; ++band) {
                    const int width = shortBands[band + 1] - shortBands[band];
                    const int start = 3 * shortBands[band] + w * width;
                    for (int k = 0; k < width; ++k) {
                        if (right[start + k] != 0.0f)
                            lastBand = band;
                    }
                }
                if (lastBand < 0 && g.mixedBlock && lastRight >= 0 && lastRight < 36)
                    lastBand = shortStartBand - 1;  // the long part ends the right channel
                for (int band = shortStartBand; band < 13; ++band) {
                    const int width = shortBands[band + 1] - shortBands[band];
                    const int start = 3 * shortBands[band] + w * width;
                    if (band <= lastBand) {
                        plain(start, start + width);
                        continue;
                    }
                    const int source = band == 12 ? 11 : band;
                    apply(start, start + width, mp->scalefacShort[1][w][source],
                          mp->scalefacMaxShort[w][source]);
                }
            }
        }
        count = 576;
    } else if (ms) {
        for (int i = 0; i < count; ++i) {
            const float m = left[i], s = right[i];
            left[i] = (m + s) * kMp3InvSqrt2;
            right[i] = (m - s) * kMp3InvSqrt2;
        }
    }
    mp->decodedLines[0] = mp->decodedLines[1] = count;
}

// Short-block lines from band order into the short IMDCT's order (a mixed
// block's first 36 lines stay).
void Mp3Reorder(Mp3Stream* mp, int gr, int ch) {
    const Mp3GranuleInfo& g = mp->granule[gr][ch];
    if (!g.windowSwitching || g.blockType != 2)
        return;
    const uint16_t* dest = s_mp3Reorder[mp->rateIndex];
    float* xr = mp->lines[ch];
    float* scratch = mp->samples;
    const int from = g.mixedBlock ? 36 : 0;
    for (int j = from; j < 576; ++j)
        scratch[j] = 0.0f;
    for (int j = from; j < 576; ++j) {
        if (dest[j] >= from)
            scratch[dest[j]] = xr[j];
    }
    std::memcpy(xr + from, scratch + from, sizeof(float) * size_t(576 - from));
}

void Mp3Antialias(float* xr, int boundaries) {
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* up = xr + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const float a = up[-1 - i], b = up[i];
            up[-1 - i] = a * s_mp3AliasCs[i] - b * s_mp3AliasCa[i];
            up[i] = b * s_mp3AliasCs[i] + a * s_mp3AliasCa[i];
        }
    }
}

// IMDCT and synthesis of one channel of a granule into the output.
void Mp3Synthesize(Mp3Stream* mp, int gr, int ch, int limit) {
    const Mp3GranuleInfo& g = mp->granule[gr][ch];
    float* xr = mp->lines[ch];
    float* out = mp->samples;
    float* overlap = mp->overlap[ch];
    const int blockType = g.windowSwitching ? g.blockType : 0;
    for (int sb = 0; sb < 32; ++sb) {
        float* lines = xr + 18 * sb;
        float* o = out + 18 * sb;
        float* ov = overlap + 18 * sb;
        if (sb >= limit) {
            for (int i = 0; i < 18; ++i) {
                o[i] = sb & 1 && i & 1 ? -ov[i] : ov[i];
                ov[i] = 0.0f;
            }
        } else if (sb < 2 && g.windowSwitching && g.mixedBlock) {
            Mp3ImdctLong(lines, sb, o, ov, s_mp3ImdctWindow[0]);
        } else if (blockType == 2) {
            Mp3ImdctShort(lines, sb, o, ov);
        } else {
            Mp3ImdctLong(lines, sb, o, ov, s_mp3ImdctWindow[blockType]);
        }
    }
    const int channels = mp->channels;
    uint8_t* base = mp->output + mp->outputEnd + ch * 2;
    const int stride = 2 * channels;
    for (int slot = 0; slot < 18; ++slot) {
        int& ring = mp->ring[ch];
        Mp3Dct32(out, s_mp3DctCoef, slot, mp->history[ch][0], mp->history[ch][1], ring);
        int16_t* pcm = reinterpret_cast<int16_t*>(base + slot * 32 * stride);
        if (s_mp3UseSse)
            Mp3SynthWindowSse(mp->history[ch][ring & 1], s_mp3SynthWindow, ring, pcm, stride);
        else
            Mp3SynthWindow(mp->history[ch][ring & 1], s_mp3SynthWindow, ring, pcm, stride);
        ring = (ring + 15) & 15;
    }
}

}  // namespace

bool Mp3DecodeFrame(Mp3Stream* mp) {
    // The reservoir: this frame's main data after what is kept.
    const int32_t main = mp->mainDataBytes;
    if (mp->reservoirFill + main >= MP3_RESERVOIR_BYTES - 4) {
        std::memmove(mp->reservoir, mp->reservoir + MP3_RESERVOIR_BYTES / 2, MP3_RESERVOIR_BYTES / 2);
        mp->reservoirFill -= MP3_RESERVOIR_BYTES / 2;
    }
    const int32_t oldFill = mp->reservoirFill;
    const int32_t available = std::max(0, std::min(main, mp->size - mp->scanPos));
    std::memcpy(mp->reservoir + oldFill, mp->data + mp->scanPos, size_t(available));
    std::memset(mp->reservoir + oldFill + available, 0, size_t(main - available));
    mp->scanPos += main;
    mp->reservoirFill += main;
    const int32_t begin = oldFill - mp->mainDataBegin;
    if (begin < 0)
        return true;  // the stream began after this frame's main data did
    Mp3Bits bits{mp->reservoir, mp->reservoirFill, begin * 8, mp->reservoirFill * 8};
    for (int gr = 0; gr < mp->granules; ++gr) {
        for (int ch = 0; ch < mp->channels; ++ch) {
            const int32_t part2Start = bits.pos;
            Mp3ReadScaleFactors(mp, &bits, gr, ch);
            Mp3ReadHuffman(mp, &bits, gr, ch, part2Start);
            Mp3Dequantize(mp, gr, ch);
        }
        if (mp->channels == 2)
            Mp3Stereo(mp, gr);
        bool anyShort = false;
        int limit = 1;
        for (int ch = 0; ch < mp->channels; ++ch) {
            Mp3Reorder(mp, gr, ch);
            const Mp3GranuleInfo& g = mp->granule[gr][ch];
            if (g.windowSwitching && g.blockType == 2)
                anyShort = true;
            limit = std::max(limit, (mp->decodedLines[ch] - 1) / 18 + 1);
        }
        if (anyShort) {
            limit = 32;
        } else if (limit < 32) {
            ++limit;  // alias reduction spreads into the next subband
        }
        for (int ch = 0; ch < mp->channels; ++ch) {
            const Mp3GranuleInfo& g = mp->granule[gr][ch];
            if (!(g.windowSwitching && g.blockType == 2))
                Mp3Antialias(mp->lines[ch], limit < 32 ? limit - 1 : 31);
            else if (g.mixedBlock)
                Mp3Antialias(mp->lines[ch], 1);
            Mp3Synthesize(mp, gr, ch, limit);
        }
        mp->outputEnd += mp->channels * 1152;
    }
    return true;
}
