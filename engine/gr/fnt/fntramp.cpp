// Colour ramps and their cache (see fntramp.h). All arithmetic is on
// unsigned integers with truncating division; every divisor below is
// non-zero by the branch it sits in (the knee is raised to 1 first).
#include "engine/gr/fnt/fntramp.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"

namespace {

struct CFontRampKey {
    unsigned format;
    uint8_t c[4];  // c0..c2 colour channels (c0 the lowest byte), c3 alpha
    uint8_t p0, p1, q0, q1;

    // A plain sum: equal sums of unlike keys share a chain, told apart by
    // the comparison.
    uint32_t GetHash() const { return format + c[0] + c[1] + c[2] + c[3] + p0 + p1 + q0 + q1; }
    bool operator==(const CFontRampKey& o) const {
        return format == o.format && c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] &&
               c[3] == o.c[3] && p0 == o.p0 && p1 == o.p1 && q0 == o.q0 && q1 == o.q1;
    }
};

struct CFontRamp : CFontRampKey {
    uint32_t m_ramp[FONT_RAMP_ENTRIES];
    uint32_t m_age = 0;  // frames since the last lookup
    CHashLink m_link;
};

using RampTable = CHashTableDecl<CFontRamp, &CFontRamp::m_link>;

RampTable& Ramps() {
    static RampTable s_ramps;  // every cached ramp
    return s_ramps;
}

FontRampPacker s_packer;  // of the following builds; null packs nothing

uint32_t PackAsIs(unsigned, uint32_t color) {
    return color;
}

uint32_t Lerp(uint32_t from, uint32_t to, uint32_t num, uint32_t denom) {
    ASSERT(denom);
    // Either direction: the colour may dim or brighten along the ramp.
    if (to >= from)
        return from + (to - from) * num / denom;
    return from - (from - to) * num / denom;
}

}  // namespace

void FontRampSetPacker(FontRampPacker packer) {
    s_packer = packer;
}

void FontRampBuild(uint32_t* ramp, FontRampPacker packer, unsigned format, uint32_t color,
                   uint8_t p0, uint8_t p1, uint8_t q0, uint8_t q1) {
    if (!packer)
        packer = PackAsIs;
    const uint32_t c[4] = {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, color >> 24};
    const uint32_t knee = q0 ? q0 : 1;
    uint32_t dim[3], bright[3];
    for (unsigned k = 0; k < 3; ++k) {
        dim[k] = c[k] * std::min<uint32_t>(p1, knee) / knee;
        uint32_t other = std::max(c[(k + 1) % 3], c[(k + 2) % 3]);
        bright[k] = std::min<uint32_t>(255, (5 * c[k] + other) / 3);
    }
    uint32_t alpha[256];
    for (uint32_t i = 0; i < 256; ++i) {
        if (i <= p0)
            alpha[i] = 0;
        else if (i >= p1)
            alpha[i] = c[3];
        else
            alpha[i] = c[3] * (i - p0) / (p1 - p0);
    }
    for (uint32_t j = 0; j < 256; ++j) {
        uint32_t r[3];
        for (unsigned k = 0; k < 3; ++k) {
            if (j <= knee && j <= p1)
                r[k] = dim[k];
            else if (j <= knee)  // p1 < j <= knee
                r[k] = Lerp(dim[k], c[k], j - p1, knee - p1);
            else if (j < q1)
                r[k] = Lerp(c[k], bright[k], j - knee, q1 - knee);
            else
                r[k] = bright[k];
        }
        const uint32_t a = alpha[j];
        ramp[FONT_RAMP_NORMAL + j] = packer(format, a << 24 | r[2] << 16 | r[1] << 8 | r[0]);
        for (uint32_t b = 0; b < 16; ++b) {
            // The pixel over a black layer of alpha s: the alphas combine,
            // and the colour keeps its share of the combined alpha.
            uint32_t s = alpha[16 * b];
            uint32_t t = (255 - s) * (255 - a) / 255;
            uint32_t ac = 255 - t;
            uint32_t rb[3] = {r[0], r[1], r[2]};
            if (ac)
                for (unsigned k = 0; k < 3; ++k)
                    rb[k] = r[k] * a / ac;
            unsigned index = FONT_RAMP_BLENDED_BLACK + 256 * b + j;
            ASSERT_TEXT(index + FONT_RAMP_NORMAL < FONT_RAMP_ENTRIES,
                        "index + FONT_RAMP_NORMAL < arrsize(m_ramp)");
            ramp[index] = packer(format, ac << 24 | rb[2] << 16 | rb[1] << 8 | rb[0]);
        }
        ASSERT(ramp[FONT_RAMP_BLENDED_BLACK + j] == ramp[FONT_RAMP_NORMAL + j]);
    }
}

const uint32_t* FontRampGet(unsigned format, uint32_t color, uint8_t p0, uint8_t p1, uint8_t q0,
                            uint8_t q1) {
    CFontRampKey key{format,
                     {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)},
                     p0, p1, q0, q1};
    CFontRamp* ramp = Ramps().Find(key);
    if (!ramp) {
        ramp = new CFontRamp;
        static_cast<CFontRampKey&>(*ramp) = key;
        FontRampBuild(ramp->m_ramp, s_packer, format, color, p0, p1, q0, q1);
        Ramps().Add(ramp);
    }
    ramp->m_age = 0;
    return ramp->m_ramp;
}

void FontRampAge(int all) {
    RampTable& ramps = Ramps();
    for (CFontRamp* ramp = ramps.Head(); ramp;) {
        CFontRamp* next = ramps.Next(ramp);
        if (all || ++ramp->m_age > FONT_RAMP_MAX_AGE)
            delete ramp;  // its link leaves the table
        ramp = next;
    }
}

unsigned FontRampCount() {
    unsigned count = 0;
    for (CFontRamp* ramp = Ramps().Head(); ramp; ramp = Ramps().Next(ramp))
        ++count;
    return count;
}
