// Mip filters: each new level is made from the one above it by halving one
// or both sides. Packed formats are averaged field by field in integers:
// plainly, with colour weighted by alpha where a multi-bit alpha exists,
// or by the one-bit rule (only opaque pixels give colour). Block formats
// are decoded into ARGB 8888, averaged the same way and encoded again; a
// destination block whose quadrant lies outside a small level repeats the
// pixels of the quadrant computed last, which only steers the encoder.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/img/imgpriv.h"

namespace {

// The rule matters only where the averaged pixels differ in alpha; with equal alpha, Average takes
// the plain path for colour under each of them.
enum Rule { RULE_PLAIN, RULE_ALPHA, RULE_ONEBIT };

struct Px {
    uint32_t f[4];  // fields; the alpha field is f[alphaField]
};

// Averages n (2 or 4) pixels of nf fields.
Px Average(const Px* p, unsigned n, unsigned nf, int alphaField, Rule rule, uint32_t opaque) {
    Px out{};
    uint32_t half = n / 2;
    // Rounds to nearest with halves going up: 1 and 2 give (3 + 1) / 2 = 2, and four fields with
    // sum 5 give (5 + 2) / 4 = 1.
    auto plain = [&](unsigned f) {
        uint32_t s = 0;
        for (unsigned i = 0; i < n; ++i)
            s += p[i].f[f];
        return (s + half) / n;
    };
    if (rule == RULE_PLAIN || alphaField < 0) {
        for (unsigned f = 0; f < nf; ++f)
            out.f[f] = plain(f);
        return out;
    }
    unsigned af = unsigned(alphaField);
    bool equal = true;
    for (unsigned i = 1; i < n; ++i)
        equal &= p[i].f[af] == p[0].f[af];
    // Equal weights cancel out, so colour is averaged plainly and alpha is kept exactly. This also
    // takes the case where all alphas are zero, which would otherwise divide by zero in both
    // branches below.
    if (equal) {
        for (unsigned f = 0; f < nf; ++f)
            out.f[f] = f == af ? p[0].f[af] : plain(f);
        return out;
    }
    // Colour is the alpha-weighted mean, so a transparent pixel does not darken its neighbours.
    // Field 255 at alpha 255 with field 0 at alpha 0 gives 255 at alpha 127, where a plain mean
    // would give 128. Both divisions round down, and a weighted mean cannot exceed the largest
    // input, so the result still fits its field.
    if (rule == RULE_ALPHA) {
        uint32_t sa = 0;
        for (unsigned i = 0; i < n; ++i)
            sa += p[i].f[af];
        ASSERT_TEXT(sa, "a");
        for (unsigned f = 0; f < nf; ++f) {
            if (f == af) {
                out.f[f] = sa / n;
                continue;
            }
            uint32_t s = 0;
            for (unsigned i = 0; i < n; ++i)
                s += p[i].f[f] * p[i].f[af];
            out.f[f] = s / sa;
        }
        return out;
    }
    // One-bit alpha, not all equal.
    if (n == 2)
        return p[0].f[af] ? p[0] : p[1];
    // Four pixels with mixed alpha have one to three opaque ones, so t is not zero when it
    // divides. Two or more make the result opaque; a single one gives alpha 0 but still passes on
    // its colour. A pair is treated differently above: its one opaque pixel is taken whole.
    unsigned t = 0;
    uint32_t sum[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < n; ++i) {
        if (!p[i].f[af])
            continue;
        ++t;
        for (unsigned f = 0; f < nf; ++f)
            sum[f] += p[i].f[f];
    }
    for (unsigned f = 0; f < nf; ++f)
        out.f[f] = f == af ? (t >= 2 ? opaque : 0) : sum[f] / t;
    return out;
}

// Kept apart from the filter so that a lookup needs just a format number, not a filter object.
struct MipKey {
    unsigned m_format;
    uint32_t GetHash() const { return m_format; }
    bool operator==(const MipKey& other) const { return m_format == other.m_format; }
};

// The three named entry points fix the halving factors and pass everything to the virtual Shrink,
// which subclasses write for packed pixels or for blocks. dims is the size of the destination
// level; the source size follows from it and the factors. Shrink changes no member, so one filter
// object serves all images of its format.
class CImgMipFilter : public MipKey {
public:
    explicit CImgMipFilter(unsigned format) : MipKey{format} {}
    virtual ~CImgMipFilter() = default;
    // Both sides halve; only the width (a level one pixel high); only the
    // height (a level one pixel wide). A pitch of 0 means packed rows.
    void ShrinkXY(uint8_t* dest, uint32_t destPitch, const Coord2u* dims, const uint8_t* source,
                  uint32_t sourcePitch) const {
        Shrink(dest, destPitch, dims, source, sourcePitch, 2, 2);
    }
    void ShrinkX(uint8_t* dest, uint32_t destPitch, const Coord2u* dims, const uint8_t* source,
                 uint32_t sourcePitch) const {
        Shrink(dest, destPitch, dims, source, sourcePitch, 2, 1);
    }
    void ShrinkY(uint8_t* dest, uint32_t destPitch, const Coord2u* dims, const uint8_t* source,
                 uint32_t sourcePitch) const {
        Shrink(dest, destPitch, dims, source, sourcePitch, 1, 2);
    }
    // sx, sy: the halving factor in x and y (2 or 1).
    virtual void Shrink(uint8_t* dest, uint32_t destPitch, const Coord2u* dims,
                        const uint8_t* source, uint32_t sourcePitch, unsigned sx,
                        unsigned sy) const = 0;

    // The filter table links filters through this member, whose offset is given to it in
    // ImgMipRegisterFilters.
    CHashLink m_link;
};

// A packed format: bytes per pixel and its fields (shift, width).
class CPackedFilter : public CImgMipFilter {
public:
    // Only the first nf entries of the tables are read, which lets a format without alpha use the
    // tables of one with it. A width of 5 gives the mask 31, and m_opaque is the full mask of the
    // alpha field.
    CPackedFilter(unsigned format, unsigned bytes, unsigned nf, const uint8_t* shifts,
                  const uint8_t* widths, int alphaField, Rule rule)
        : CImgMipFilter(format), m_bytes(bytes), m_nf(nf), m_alphaField(alphaField), m_rule(rule) {
        for (unsigned f = 0; f < nf; ++f) {
            m_shift[f] = shifts[f];
            m_mask[f] = (1u << widths[f]) - 1;
        }
        m_opaque = alphaField >= 0 ? m_mask[alphaField] : 0;
    }


private:
    // Reading single bytes, lowest first, handles 3-byte pixels and needs no alignment of p.
    uint32_t Load(const uint8_t* p) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < m_bytes; ++i)
            v |= uint32_t(p[i]) << (8 * i);
        return v;
    }
    void Store(uint8_t* p, uint32_t v) const {
        for (unsigned i = 0; i < m_bytes; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
    Px Unpack(uint32_t v) const {
        Px px{};
        for (unsigned f = 0; f < m_nf; ++f)
            px.f[f] = (v >> m_shift[f]) & m_mask[f];
        return px;
    }
    // Fields are not masked here; this relies on Average staying within each field's range. Bits
    // that belong to no field come out as 0, such as the top bit of RGB555.
    uint32_t Pack(const Px& px) const {
        uint32_t v = 0;
        for (unsigned f = 0; f < m_nf; ++f)
            v |= px.f[f] << m_shift[f];
        return v;
    }

    // Each destination pixel takes two source pixels, or four when both sides halve, and is
    // written only after they are unpacked and averaged.
    void Shrink(uint8_t* dest, uint32_t destPitch, const Coord2u* dims, const uint8_t* source,
                uint32_t sourcePitch, unsigned sx, unsigned sy) const override {
        if (!destPitch)
            destPitch = dims->x * m_bytes;
        // A destination row of dims->x pixels comes from sx times as many source pixels.
        if (!sourcePitch)
            sourcePitch = dims->x * sx * m_bytes;
        for (uint32_t y = 0; y < dims->y; ++y) {
            const uint8_t* row0 = source + size_t(y) * sy * sourcePitch;
            const uint8_t* row1 = sy == 2 ? row0 + sourcePitch : row0;
            uint8_t* out = dest + size_t(y) * destPitch;
            for (uint32_t x = 0; x < dims->x; ++x) {
                Px p[4];
                unsigned n = 0;
                size_t at = size_t(x) * sx * m_bytes;
                p[n++] = Unpack(Load(row0 + at));
                if (sx == 2)
                    p[n++] = Unpack(Load(row0 + at + m_bytes));
                if (sy == 2) {
                    p[n++] = Unpack(Load(row1 + at));
                    if (sx == 2)
                        p[n++] = Unpack(Load(row1 + at + m_bytes));
                }
                Store(out + size_t(x) * m_bytes, Pack(Average(p, n, m_nf, m_alphaField, m_rule, m_opaque)));
            }
        }
    }

    unsigned m_bytes, m_nf;
    uint8_t m_shift[4];
    uint32_t m_mask[4];
    int m_alphaField;
    Rule m_rule;
    uint32_t m_opaque;
};

// A block format: decode, average, encode.
class CBlockFilter : public CImgMipFilter {
public:
    // The encoder gets the colour mode as given, but decoding uses plain colour even for
    // premultiplied formats. Those set unpremultiply, so that Decode itself divides the alpha out
    // before averaging.
    CBlockFilter(unsigned format, unsigned alphaEnc, unsigned colorMode, Rule rule, bool unpremultiply)
        : CImgMipFilter(format), m_alphaEnc(alphaEnc), m_colorMode(colorMode), m_rule(rule),
          m_unpremultiply(unpremultiply) {
        m_blockBytes = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 8 : 16;
        m_decodeAlpha = alphaEnc;
        m_decodeColor = colorMode == IMG_DXT_COLOR_NONE ? IMG_DXT_COLOR_NONE : IMG_DXT_COLOR_PLAIN;
    }


private:
    // An 8-byte block fills just the first two words. Premultiplied colour is divided by alpha
    // here because RULE_ALPHA weights by alpha again; without this step alpha would count twice.
    void Decode(uint32_t pixels[16], const uint8_t* block) const {
        uint32_t words[4];
        for (unsigned i = 0; i < m_blockBytes / 4; ++i)
            words[i] = ByteLoadLe32(block + 4 * i);
        ImgDxtDecodeBlock(pixels, words, m_decodeAlpha, m_decodeColor);
        if (m_unpremultiply) {
            for (int i = 0; i < 16; ++i)
                pixels[i] = ImgMipUnpremultiply(pixels[i]);
        }
    }
    // Splits the pixels into bytes with alpha as field 3, so 255 is the opaque value whatever
    // alpha depth the block format stores.
    uint32_t Avg(const uint32_t* in, unsigned n) const {
        Px p[4];
        for (unsigned i = 0; i < n; ++i)
            p[i] = Px{{in[i] & 0xFF, (in[i] >> 8) & 0xFF, (in[i] >> 16) & 0xFF, in[i] >> 24}};
        Px o = Average(p, n, 4, 3, m_rule, 255);
        return o.f[0] | o.f[1] << 8 | o.f[2] << 16 | o.f[3] << 24;
    }

    // Builds each destination block from up to four source blocks. When both sides halve, one
    // source block shrinks to a 2 x 2 quadrant; when one side halves, it shrinks to half a block
    // and there are two of them. Pixels of the block that lie outside the level must be filled as
    // well, since the encoder takes all 16.
    void Shrink(uint8_t* dest, uint32_t destPitch, const Coord2u* dims, const uint8_t* source,
                uint32_t sourcePitch, unsigned sx, unsigned sy) const override {
        // Rounded up, so a level of 1 or 2 pixels still gets one whole block.
        uint32_t destBlocksX = (dims->x + 3) / 4, destBlocksY = (dims->y + 3) / 4;
        uint32_t srcW = dims->x * sx;
        if (!destPitch)
            destPitch = destBlocksX * m_blockBytes;
        if (!sourcePitch)
            sourcePitch = ((srcW + 3) / 4) * m_blockBytes;
        for (uint32_t by = 0; by < destBlocksY; ++by) {
            for (uint32_t bx = 0; bx < destBlocksX; ++bx) {
                uint32_t out[16];
                // The first quadrant starts inside the level for each block visited, so this holds
                // real pixels before any repeat needs it.
                uint32_t quad[4] = {0, 0, 0, 0};  // the quadrant computed last
                // Source block (qx, qy) feeds the destination quadrant(s) it covers.
                for (unsigned qy = 0; qy < 2; ++qy) {
                    for (unsigned qx = 0; qx < 2; ++qx) {
                        unsigned ox = 2 * qx, oy = 2 * qy;  // quadrant origin in the block
                        if (sx == 1 && qx)
                            continue;  // one source column feeds all columns
                        if (sy == 1 && qy)
                            continue;
                        // Besides choosing the fill, this keeps reads inside the source. A
                        // destination 6 pixels wide has a source of 12 pixels, or blocks 0 to 2;
                        // the quadrant at column 6 would need block 3.
                        bool inside = (sx == 2 ? bx * 4 + ox < dims->x : true) &&
                                      (sy == 2 ? by * 4 + oy < dims->y : true);
                        unsigned w = sx == 2 ? 2 : 4, h = sy == 2 ? 2 : 4;
                        if (inside) {
                            // A halved axis pairs source blocks: destination block 3 is made from
                            // source blocks 6 and 7.
                            uint32_t sbx = sx == 2 ? 2 * bx + qx : bx;
                            uint32_t sby = sy == 2 ? 2 * by + qy : by;
                            uint32_t px[16];
                            Decode(px, source + size_t(sby) * sourcePitch + size_t(sbx) * m_blockBytes);
                            for (unsigned v = 0; v < h; ++v) {
                                for (unsigned u = 0; u < w; ++u) {
                                    uint32_t in[4];
                                    unsigned n = 0;
                                    // On a halved axis, destination pixel 1 reads source pixels 2
                                    // and 3; on the other axis the positions match.
                                    unsigned r = sy == 2 ? 2 * v : v, c = sx == 2 ? 2 * u : u;
                                    in[n++] = px[r * 4 + c];
                                    if (sx == 2)
                                        in[n++] = px[r * 4 + c + 1];
                                    if (sy == 2) {
                                        in[n++] = px[(r + 1) * 4 + c];
                                        if (sx == 2)
                                            in[n++] = px[(r + 1) * 4 + c + 1];
                                    }
                                    uint32_t value = Avg(in, n);
                                    out[(oy + v) * 4 + ox + u] = value;
                                    if (sx == 2 && sy == 2)
                                        quad[v * 2 + u] = value;
                                }
                            }
                        } else if (sx == 2 && sy == 2) {
                            // For a 4 x 2 level both lower quadrants repeat the upper right one;
                            // for a 2 x 4 level each right quadrant repeats the one to its left.
                            // The qy-then-qx order decides which is repeated.
                            for (unsigned v = 0; v < 2; ++v)
                                for (unsigned u = 0; u < 2; ++u)
                                    out[(oy + v) * 4 + ox + u] = quad[v * 2 + u];
                        } else {
                            // One direction: repeat the half computed last.
                            for (unsigned v = 0; v < h; ++v)
                                for (unsigned u = 0; u < w; ++u)
                                    out[(oy + v) * 4 + ox + u] =
                                        sx == 2 ? out[(oy + v) * 4 + u] : out[v * 4 + ox + u];
                        }
                    }
                }
                // The encoder reports how many words it made, and just those are stored.
                uint32_t words[4];
                unsigned count = 0;
                ImgDxtEncodeBlock(words, &count, out, m_alphaEnc, m_colorMode);
                uint8_t* d = dest + size_t(by) * destPitch + size_t(bx) * m_blockBytes;
                for (unsigned i = 0; i < count; ++i)
                    ByteStoreLe32(d + 4 * i, words[i]);
            }
        }
    }

    unsigned m_alphaEnc, m_colorMode;
    Rule m_rule;
    bool m_unpremultiply;
    unsigned m_blockBytes;
    unsigned m_decodeAlpha, m_decodeColor;
};

// Holds pointers to the static filters below and stays without entries until ImgMipRegisterFilters
// has run.
CHashTable<CImgMipFilter> s_mipFilters;  // by format

// Shifts and widths list the fields from the lowest bits up. Where a format has separate alpha it
// comes last, which is the index passed as alphaField in the filters below.
const uint8_t SH_8888[4] = {0, 8, 16, 24}, W_8888[4] = {8, 8, 8, 8};
const uint8_t SH_4444[4] = {0, 4, 8, 12}, W_4444[4] = {4, 4, 4, 4};
const uint8_t SH_1555[4] = {0, 5, 10, 15}, W_1555[4] = {5, 5, 5, 1};
const uint8_t SH_565[3] = {0, 5, 11}, W_565[3] = {5, 6, 5};
const uint8_t SH_88[2] = {0, 8}, W_88[2] = {8, 8};
const uint8_t SH_44[2] = {0, 4}, W_44[2] = {4, 4};
const uint8_t SH_8[1] = {0}, W_8[1] = {8};

CPackedFilter s_argb8888(GR_FORMAT_ARGB8888, 4, 4, SH_8888, W_8888, 3, RULE_ALPHA);
CPackedFilter s_xrgb8888(GR_FORMAT_XRGB8888, 4, 4, SH_8888, W_8888, 3, RULE_ALPHA);
CPackedFilter s_argb4444(GR_FORMAT_ARGB4444, 2, 4, SH_4444, W_4444, 3, RULE_ALPHA);
CPackedFilter s_argb1555(GR_FORMAT_ARGB1555, 2, 4, SH_1555, W_1555, 3, RULE_ONEBIT);
CPackedFilter s_rgb888(GR_FORMAT_RGB888, 3, 3, SH_8888, W_8888, -1, RULE_PLAIN);
CPackedFilter s_rgb565(GR_FORMAT_RGB565, 2, 3, SH_565, W_565, -1, RULE_PLAIN);
CPackedFilter s_rgb555(GR_FORMAT_RGB555, 2, 3, SH_1555, W_1555, -1, RULE_PLAIN);
CPackedFilter s_al88(GR_FORMAT_AL88, 2, 2, SH_88, W_88, 1, RULE_ALPHA);
CPackedFilter s_al44(GR_FORMAT_AL44, 1, 2, SH_44, W_44, 1, RULE_ALPHA);
// A single field has no colour to weight, so -1 selects plain averaging, even where that field is
// alpha.
CPackedFilter s_al8(GR_FORMAT_AL8, 1, 1, SH_8, W_8, -1, RULE_PLAIN);
CPackedFilter s_l8(GR_FORMAT_L8, 1, 1, SH_8, W_8, -1, RULE_PLAIN);
CPackedFilter s_a8(GR_FORMAT_A8, 1, 1, SH_8, W_8, -1, RULE_PLAIN);
CBlockFilter s_dxt1(GR_FORMAT_DXT1, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN, RULE_ONEBIT, false);
// The two premultiplied formats, this and DXT4, are the ones that ask for unpremultiplying on
// decode.
CBlockFilter s_dxt2(GR_FORMAT_DXT2, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PREMULTIPLIED, RULE_ALPHA, true);
CBlockFilter s_dxt3(GR_FORMAT_DXT3, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PLAIN, RULE_ALPHA, false);
CBlockFilter s_dxt4(GR_FORMAT_DXT4, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PREMULTIPLIED, RULE_ALPHA, true);
CBlockFilter s_dxt5(GR_FORMAT_DXT5, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PLAIN, RULE_ALPHA, false);
CBlockFilter s_dxta(GR_FORMAT_DXTA, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_NONE, RULE_PLAIN, false);
CBlockFilter s_dxtl(GR_FORMAT_DXTL, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PLAIN, RULE_PLAIN, false);

const CImgMipFilter* Find(unsigned format) { return s_mipFilters.Find(MipKey{format}); }

}  // namespace

// Must run before ImgBuildMips, which asserts that its format has a filter. A new filter object
// has to be listed here as well, or Find will not see it.
void ImgMipRegisterFilters() {
    s_mipFilters.Init(MemberOffset(&CImgMipFilter::m_link));
    CImgMipFilter* filters[] = {&s_argb8888, &s_xrgb8888, &s_argb4444, &s_argb1555, &s_rgb888,
                                &s_rgb565,   &s_rgb555,   &s_al88,     &s_al44,     &s_al8,
                                &s_l8,       &s_a8,       &s_dxt1,     &s_dxt2,     &s_dxt3,
                                &s_dxt4,     &s_dxt5,     &s_dxta,     &s_dxtl};
    for (CImgMipFilter* f : filters)
        s_mipFilters.Add(f, f->GetHash());
}

// Zero alpha is returned unchanged, since there is nothing to divide by. Colour above alpha would
// pass 255 and spill into the next byte, so it is clamped: 64 at alpha 128 gives 127, while 200 at
// alpha 100 gives 510 and becomes 255.
uint32_t ImgMipUnpremultiply(uint32_t pixel) {
    uint32_t a = pixel >> 24;
    if (!a)
        return pixel;
    uint32_t out = pixel & 0xFF000000;
    for (int c = 0; c < 3; ++c) {
        uint32_t v = ((pixel >> (8 * c)) & 0xFF) * 255 / a;
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    return out;
}

// Uses the alpha-weighted rule: 0xFF0000FF with 0x00000000 gives 0x7F0000FF, halving alpha but
// keeping the colour.
uint32_t ImgMipAverage2(uint32_t a, uint32_t b) {
    Px p[2] = {{{a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24}},
               {{b & 0xFF, (b >> 8) & 0xFF, (b >> 16) & 0xFF, b >> 24}}};
    Px o = Average(p, 2, 4, 3, RULE_ALPHA, 255);
    return o.f[0] | o.f[1] << 8 | o.f[2] << 16 | o.f[3] << 24;
}

uint32_t ImgMipAverage4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t in[4] = {a, b, c, d};
    Px p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = Px{{in[i] & 0xFF, (in[i] >> 8) & 0xFF, (in[i] >> 16) & 0xFF, in[i] >> 24}};
    Px o = Average(p, 4, 4, 3, RULE_ALPHA, 255);
    return o.f[0] | o.f[1] << 8 | o.f[2] << 16 | o.f[3] << 24;
}

// Fills levels levelsProvided up to levelsRequested - 1, each from the one just made, so the order
// of the loop matters. dims is the size of level 0, and bits needs pointers from the last provided
// level onwards. Equal counts leave the image untouched.
void ImgBuildMips(uint8_t* const* bits, unsigned format, const Coord2u* dims,
                  const uint32_t* pitches, unsigned levelsProvided, unsigned levelsRequested) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    ASSERT(levelsProvided);
    ASSERT(levelsProvided <= levelsRequested);
    const CImgMipFilter* shrink = Find(format);
    ASSERT(shrink);
    unsigned s = levelsProvided - 1;
    // Starts from the size of the last provided level; the test against 32 avoids an undefined
    // shift.
    Coord2u prevDims = {s < 32 ? dims->x >> s : 0, s < 32 ? dims->y >> s : 0};
    prevDims.x = prevDims.x ? prevDims.x : 1;
    prevDims.y = prevDims.y ? prevDims.y : 1;
    for (unsigned level = levelsProvided; level < levelsRequested; ++level) {
        // An odd side cannot be split into pairs unless it is already 1. A 6 x 6 level can make a
        // 3 x 3 one, but asking for a further level stops here.
        ASSERT((prevDims.x == 1) || !(prevDims.x & 1));
        ASSERT((prevDims.y == 1) || !(prevDims.y & 1));
        Coord2u nextDims = {prevDims.x > 1 ? prevDims.x >> 1 : 1, prevDims.y > 1 ? prevDims.y >> 1 : 1};
        uint32_t destPitch = pitches ? pitches[level] : 0;
        uint32_t sourcePitch = pitches ? pitches[level - 1] : 0;
        // A side already at 1 stays there, so 8 x 1 halves the width alone and 1 x 8 the height
        // alone.
        if (prevDims.x > nextDims.x) {
            if (prevDims.y > nextDims.y)
                shrink->ShrinkXY(bits[level], destPitch, &nextDims, bits[level - 1], sourcePitch);
            else
                shrink->ShrinkX(bits[level], destPitch, &nextDims, bits[level - 1], sourcePitch);
        } else {
            // Fails when both sides are 1: a 4 x 4 image has levels 0 to 2, and asking for a
            // fourth ends here.
            ASSERT(prevDims.y > nextDims.y);
            shrink->ShrinkY(bits[level], destPitch, &nextDims, bits[level - 1], sourcePitch);
        }
        prevDims = nextDims;
    }
}
