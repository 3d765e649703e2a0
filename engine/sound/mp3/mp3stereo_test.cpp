// Intensity stereo and mixed blocks, which no encoder we have writes:
// frames made here from random spectra by a small bit writer, decoded by
// us and by both independent decoders.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sound/mp3/mp3decode.h"
#include "engine/sound/mp3/mp3test.h"
#include "testing/testing.h"

namespace {

struct Mp3BitWriter {
    std::string bytes;
    int bits = 0;
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits % 8 == 0)
                bytes += '\0';
            if (value >> i & 1)
                bytes.back() = char(bytes.back() | 0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Writes the code of (x, y) in code table `table` of the runs.
void Mp3PutCode(Mp3BitWriter* w, int table, int x, int y) {
    for (const uint8_t* e = s_mp3HuffRuns + s_mp3HuffSources[table].offset; e[0] != 0x64; e += 5) {
        if (e[0] != x || e[1] != y)
            continue;
        const int length = e[2], lead = length > 16 ? length - 16 : 0;
        const unsigned code = e[3] | e[4] << 8;
        for (int i = 0; i < length; ++i)
            w->Put(i < lead ? 0 : code >> (i - lead) & 1, 1);
        return;
    }
    ADD_FAILURE() << "no code for " << x << ", " << y;
}

// One granule and channel of a hand-made frame.
struct Mp3HandChannel {
    bool mixed = false;     // a mixed block (else long blocks)
    int scfCompress = 0;
    int globalGain = 170;
    std::vector<int> values = std::vector<int>(576);  // signed, in band order
    std::vector<int> scalefactors;                     // in the bit stream's order
    std::vector<int> slens;                            // each one's width
};

// A frame: MPEG-1 at 44.1 kHz and 320 kbit/s, or MPEG-2 at 22.05 kHz and
// 160 kbit/s; joint stereo with the mode extension given; main data
// starting in the frame itself. Values use code table 15 (no linbits).
std::string Mp3HandFrame(bool mpeg1, int modeExtension, const std::vector<Mp3HandChannel>& channels) {
    const int granules = mpeg1 ? 2 : 1;
    Mp3BitWriter side, main;
    struct Info {
        int part23, bigValues;
    };
    std::vector<Info> info;
    for (const Mp3HandChannel& c : channels) {
        const int start = main.bits;
        for (size_t i = 0; i < c.scalefactors.size(); ++i)
            main.Put(uint32_t(c.scalefactors[i]), c.slens[i]);
        int last = -1;
        for (int i = 0; i < 576; ++i) {
            if (c.values[size_t(i)])
                last = i;
        }
        const int bigValues = (last + 2) / 2;
        for (int i = 0; i < 2 * bigValues; i += 2) {
            const int x = c.values[size_t(i)], y = c.values[size_t(i) + 1];
            Mp3PutCode(&main, 15, std::abs(x), std::abs(y));
            if (x)
                main.Put(x < 0, 1);
            if (y)
                main.Put(y < 0, 1);
        }
        info.push_back({main.bits - start, bigValues});
    }
    side.Put(0, mpeg1 ? 9 : 8);  // main_data_begin
    side.Put(0, mpeg1 ? 3 : 2);  // private bits
    if (mpeg1)
        side.Put(0, 8);  // scfsi
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            const Mp3HandChannel& c = channels[size_t(gr * 2 + ch)];
            side.Put(uint32_t(info[size_t(gr * 2 + ch)].part23), 12);
            side.Put(uint32_t(info[size_t(gr * 2 + ch)].bigValues), 9);
            side.Put(uint32_t(c.globalGain), 8);
            side.Put(uint32_t(c.scfCompress), mpeg1 ? 4 : 9);
            side.Put(c.mixed, 1);
            if (c.mixed) {
                side.Put(2, 2);
                side.Put(1, 1);
                side.Put(15, 5);
                side.Put(15, 5);
                side.Put(0, 9);  // subblock gains
            } else {
                side.Put(15, 5);
                side.Put(15, 5);
                side.Put(15, 5);
                side.Put(7, 4);
                side.Put(7, 3);
            }
            if (mpeg1)
                side.Put(0, 1);  // preflag
            side.Put(0, 1);      // scalefac_scale
            side.Put(0, 1);      // count1 table
        }
    }
    const int frameBytes = mpeg1 ? 320000 * 144 / 44100 : 160000 * 72 / 22050;
    std::string frame;
    frame += char(0xFF);
    frame += char(mpeg1 ? 0xFB : 0xF3);
    frame += char(mpeg1 ? 0xE0 : 0xE0);  // bit-rate index 14, first sampling rate, no padding
    frame += char(0x40 | modeExtension << 4);
    frame += side.bytes;
    EXPECT_LE(frame.size() + main.bytes.size(), size_t(frameBytes));
    frame += main.bytes;
    frame.resize(size_t(frameBytes), '\0');
    return frame;
}

// A random channel: values below `top` (in band order), scale factors of
// the widths of the frame's kind; the right channel's (`right`) are its
// intensity positions, 0..7.
Mp3HandChannel Mp3HandRandom(std::mt19937* rng, bool mpeg1, bool mixed, bool right, int top) {
    const bool intensityRight = right && !mpeg1;
    Mp3HandChannel c;
    c.mixed = mixed;
    std::uniform_int_distribution<int> mag(0, 5), sign(0, 1);
    for (int i = 0; i < top; ++i) {
        const int v = mag(*rng) > 2 ? mag(*rng) : 0;
        c.values[size_t(i)] = sign(*rng) ? -v : v;
    }
    int counts[4], widths[4];
    if (mpeg1) {
        c.scfCompress = 13;  // slen1 3, slen2 3
        const int total = mixed ? 8 + 9 + 18 : 21;
        counts[0] = total, widths[0] = 3, counts[1] = counts[2] = counts[3] = 0;
    } else if (!intensityRight) {
        c.scfCompress = (3 * 5 + 3) << 4 | 3 << 2 | 3;  // slen 3, 3, 3, 3
        const int nr[2][4] = {{6, 5, 5, 5}, {6, 9, 9, 9}};
        for (int p = 0; p < 4; ++p)
            counts[p] = nr[mixed][p], widths[p] = 3;
    } else {
        c.scfCompress = 2 * (36 * 3 + 6 * 3 + 3) + int(sign(*rng));  // slen 3, 3, 3; odd or even
        const int nr[2][4] = {{7, 7, 7, 0}, {6, 15, 12, 0}};
        for (int p = 0; p < 4; ++p)
            counts[p] = nr[mixed][p], widths[p] = 3;
    }
    std::uniform_int_distribution<int> sf(0, 7);
    for (int p = 0; p < 4; ++p) {
        for (int n = 0; n < counts[p]; ++n) {
            c.scalefactors.push_back(sf(*rng) / (right ? 1 : 3));
            c.slens.push_back(widths[p]);
        }
    }
    return c;
}

}  // namespace

TEST(SndMp3Stereo, SndMp3StereoHandMadeFrames) {
    Mp3Startup();
    auto mp = std::make_unique<Mp3Stream>();
    // mpg123 departs from libmad (and from us) on MPEG-2 mixed blocks with
    // intensity stereo, so those are compared with libmad alone.
    struct Case {
        const char* what;
        bool mpeg1;
        int modeExtension;
        bool mixed, withMpg123;
    };
    const Case cases[] = {
        {"MPEG-1 intensity", true, 1, true, true},
        {"MPEG-1 intensity and middle/side", true, 3, true, true},
        {"MPEG-2 intensity", false, 1, false, true},
        {"MPEG-2 intensity and middle/side", false, 3, false, true},
        {"MPEG-2 intensity, mixed blocks", false, 3, true, false},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::string file;
        for (int f = 0; f < 8; ++f) {
            std::vector<Mp3HandChannel> channels;
            for (int gr = 0; gr < (c.mpeg1 ? 2 : 1); ++gr) {
                const bool mixed = c.mixed && (f + gr) % 3 == 2;
                channels.push_back(Mp3HandRandom(&rng, c.mpeg1, mixed, false, c.mpeg1 ? 300 : 200));
                // The right channel ends low (in the long part of a mixed
                // block every other time), so the bands above are
                // intensity-coded.
                const int top = mixed ? (f % 2 ? 30 : 150) : 60 + 20 * f;
                channels.push_back(Mp3HandRandom(&rng, c.mpeg1, mixed, true, top));
            }
            file += Mp3HandFrame(c.mpeg1, c.modeExtension, channels);
        }
        const std::string ours = Mp3TestDecodeAll(mp.get(), file);
        ASSERT_FALSE(ours.empty()) << c.what;
        if (c.withMpg123)
            Mp3TestExpectClose(ours, Mp3TestMpg123(file), std::string(c.what) + " (mpg123)");
        Mp3TestExpectClose(ours, Mp3TestLibmad(file), std::string(c.what) + " (libmad)");
    }
}
