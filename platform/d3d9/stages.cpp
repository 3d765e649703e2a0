// Texture sampling and the stage combiner (stages.h).
#include "platform/d3d9/stages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define QV_STAGES_AVX2 1
#endif

namespace win {

namespace {
std::atomic<D3dLevelConverter> s_convert{nullptr};
std::atomic<uint64_t> s_convertGeneration{1};  // decoded copies of another converter are stale
}  // namespace

void D3dSetLevelConverter(D3dLevelConverter convert) {
    s_convert.store(convert);
    s_convertGeneration.fetch_add(1);
}

}  // namespace win

namespace win::d3d {

namespace {

enum : DWORD {
    SAMP_BORDERCOLOR = 4, SAMP_MAXMIPLEVEL = 9,
    TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4, TOP_MODULATE2X = 5, TOP_ADD = 7,
    TOP_ADDSMOOTH = 11, TOP_BLENDTEXTUREALPHA = 13, TOP_BLENDTEXTUREALPHAPM = 15,
    TOP_BLENDCURRENTALPHA = 16, TOP_MODULATEALPHA_ADDCOLOR = 18, TOP_BUMPENVMAP = 22,
    TA_SELECTMASK = 0xF, TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3,
    TA_COMPLEMENT = 0x10, TA_ALPHAREPLICATE = 0x20,
};

float StagesBitsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

void Unpack(uint32_t c, float out[4]) {
    out[0] = float(c >> 16 & 0xFF) * (1.0f / 255);
    out[1] = float(c >> 8 & 0xFF) * (1.0f / 255);
    out[2] = float(c & 0xFF) * (1.0f / 255);
    out[3] = float(c >> 24) * (1.0f / 255);
}

bool KnownOp(DWORD op) {
    switch (op) {
    case TOP_SELECTARG1: case TOP_SELECTARG2: case TOP_MODULATE: case TOP_MODULATE2X:
    case TOP_ADD: case TOP_ADDSMOOTH: case TOP_BLENDTEXTUREALPHA: case TOP_BLENDTEXTUREALPHAPM:
    case TOP_BLENDCURRENTALPHA: case TOP_MODULATEALPHA_ADDCOLOR: case TOP_BUMPENVMAP:
        return true;
    default:
        return false;
    }
}

bool KnownArg(DWORD a) {
    DWORD sel = a & TA_SELECTMASK;
    return (sel <= TA_TFACTOR) && !(a & ~DWORD(TA_SELECTMASK | TA_COMPLEMENT | TA_ALPHAREPLICATE));
}

bool ReadsTexture(DWORD op, DWORD a1, DWORD a2) {
    if (op == TOP_BLENDTEXTUREALPHA || op == TOP_BLENDTEXTUREALPHAPM || op == TOP_BUMPENVMAP)
        return true;
    bool one = op != TOP_SELECTARG2, two = op != TOP_SELECTARG1;
    return (one && (a1 & TA_SELECTMASK) == TA_TEXTURE) || (two && (a2 & TA_SELECTMASK) == TA_TEXTURE);
}

// Whether the level's decoded copy holds its texels as they are now.
bool Fresh(const Image& im, uint64_t gen) {
    return im.decodedVersion == im.version && im.decodedConverter == gen &&
           im.decoded.size() == size_t(im.width) * im.height;
}

// Rows [y0, y1) of the level into its decoded copy, which has its size.
// Formats of 4 x 4 blocks are decoded whole (y0 0, y1 the height).
void DecodeRows(const Image& im, D3dLevelConverter convert, UINT y0, UINT y1) {
    uint32_t* out = im.decoded.data() + size_t(y0) * im.width;
    const size_t from = size_t(y0) * im.pitch;
    bool done = convert && im.bytes.size() > from &&
                convert(im.format, im.width, y1 - y0, im.pitch, im.bytes.data() + from, out);
    if (done)
        return;
    std::fill(out, out + size_t(y1 - y0) * im.width, 0xFF000000u);
    if (!D3dFormatIsColor(im.format) || !im.info)
        return;
    size_t px = im.info->bits / 8;
    for (UINT y = y0; y < y1; ++y)
        for (UINT x = 0; x < im.width; ++x)
            im.decoded[size_t(y) * im.width + x] =
                D3dColorLoad(im.format, im.bytes.data() + size_t(y) * im.pitch + x * px);
}

// The level's texels as ARGB 8888, decoded when the bytes or the converter
// changed since the last time; a large level in bands of rows on the
// pool's threads when there is a pool.
const uint32_t* Decoded(const Image& im, TilePool* pool) {
    uint64_t gen = s_convertGeneration.load();
    if (Fresh(im, gen))
        return im.decoded.data();
    im.decoded.resize(size_t(im.width) * im.height);
    const D3dLevelConverter convert = s_convert.load();
    constexpr UINT kBand = 32;
    if (pool && im.info && !im.info->block && size_t(im.width) * im.height >= (size_t(1) << 16)) {
        // A large level (a target drawn this frame, say) in bands of rows.
        struct Job {
            const Image* im;
            D3dLevelConverter convert;
        } job{&im, convert};
        TilePoolRun(pool, int32_t((im.height + kBand - 1) / kBand),
                    [](void* context, int32_t band) {
                        const Job& j = *static_cast<const Job*>(context);
                        const UINT y0 = UINT(band) * kBand;
                        DecodeRows(*j.im, j.convert, y0, std::min(y0 + kBand, j.im->height));
                    },
                    &job);
    } else {
        DecodeRows(im, convert, 0, im.height);
    }
    im.decodedVersion = im.version;
    im.decodedConverter = gen;
    return im.decoded.data();
}

void LogOnce(std::atomic<bool>& told, const char* text) {
    if (!told.exchange(true))
        RenderLog(2, text);
}

std::atomic<bool> s_toldOp, s_toldArg;

void BuildSampler(Sampler& sm, const DWORD* samp, const CBaseTexture* t, TilePool* pool) {
    sm = Sampler{};
    if (!t || !t->m_levels)
        return;
    const Image& top = t->Level(0, 0)->m_image;
    sm.kind = top.format == D3DFMT_V8U8 ? TEX_V8U8 : top.format == D3DFMT_R32F ? TEX_R32F : TEX_ARGB;
    sm.cube = t->m_cube;
    int32_t levels = int32_t(std::min<unsigned>(t->m_levels, kMaxLevels));
    DWORD base = std::max<DWORD>(t->m_lod, samp[SAMP_MAXMIPLEVEL]);
    sm.first = int32_t(std::min<DWORD>(base, DWORD(levels - 1)));
    sm.last = levels - 1;
    for (unsigned f = 0; f < t->m_faces && f < 6; ++f) {
        for (int32_t l = sm.first; l <= sm.last; ++l) {
            const Image& im = t->Level(f, unsigned(l))->m_image;
            TexLevel& lv = sm.lv[f][l];
            lv.w = int32_t(std::max<UINT>(im.width, 1));
            lv.h = int32_t(std::max<UINT>(im.height, 1));
            lv.pitch = im.pitch;
            if (sm.kind == TEX_ARGB) {
                lv.argb = Decoded(im, pool);
            } else {
                size_t need = im.pitch * (size_t(lv.h) - 1) + size_t(lv.w) * (sm.kind == TEX_V8U8 ? 2 : 4);
                if (im.bytes.size() < need)
                    return;  // not a level of its format: nothing bound
                lv.raw = im.bytes.data();
            }
        }
    }
    for (int k = 0; k < 3; ++k)
        sm.addr[k] = samp[D3DSAMP_ADDRESSU + k];
    Unpack(samp[SAMP_BORDERCOLOR], sm.border);
    sm.borderArgb = samp[SAMP_BORDERCOLOR];
    sm.mag = samp[D3DSAMP_MAGFILTER];
    sm.min = samp[D3DSAMP_MINFILTER];
    sm.mip = samp[D3DSAMP_MIPFILTER];
    sm.bias = StagesBitsFloat(samp[D3DSAMP_MIPMAPLODBIAS]);
    if (!std::isfinite(sm.bias))
        sm.bias = 0;
    sm.bias = std::clamp(sm.bias, -32.0f, 32.0f);
    sm.bound = true;
}

}  // namespace

// What one channel group of stage 0 computes, when it is one the fast
// path does (FAST_NONE: not): CURRENT is the diffuse colour there, and a
// factor of exactly 1 (a white TFACTOR, white: its channels are all 1)
// leaves what it multiplies as it is.
unsigned StageMode(DWORD op, DWORD a1, DWORD a2, bool white) {
    enum { ARG_OTHER, ARG_DIFFUSE, ARG_TEXTURE, ARG_ONE };
    auto kind = [&](DWORD a) {
        return a == TA_DIFFUSE || a == TA_CURRENT ? ARG_DIFFUSE
               : a == TA_TEXTURE                  ? ARG_TEXTURE
               : a == TA_TFACTOR && white         ? ARG_ONE
                                                  : ARG_OTHER;
    };
    auto mode = [](int k) {
        return k == ARG_DIFFUSE ? FAST_DIFFUSE : k == ARG_TEXTURE ? FAST_TEXTURE : FAST_NONE;
    };
    if (op == TOP_SELECTARG1 || op == TOP_SELECTARG2)
        return mode(kind(op == TOP_SELECTARG1 ? a1 : a2));
    if (op != TOP_MODULATE)
        return FAST_NONE;
    int k1 = kind(a1), k2 = kind(a2);
    if (k1 == ARG_ONE)
        return mode(k2);
    if (k2 == ARG_ONE)
        return mode(k1);
    if ((k1 == ARG_TEXTURE && k2 == ARG_DIFFUSE) || (k1 == ARG_DIFFUSE && k2 == ARG_TEXTURE))
        return FAST_MODULATE;
    return FAST_NONE;
}

void StagesBuild(Stages& s, const State& st, const CBaseTexture* const* textures,
                 TilePool* pool) {
    s.active = false;
    s.count = 0;
    s.vars = kBaseVars;
    Unpack(st.rs[D3DRS_TEXTUREFACTOR], s.tfactor);
    int varOfSet[kMaxSets];
    std::fill(std::begin(varOfSet), std::end(varOfSet), -1);
    bool built[D3DSTAGES] = {};
    for (unsigned i = 0; i < D3DSTAGES; ++i) {
        const DWORD* t = st.tss[i];
        Stage& g = s.st[i];
        g.cop = t[D3DTSS_COLOROP];
        if (g.cop == D3DTOP_DISABLE)
            break;
        g.carg1 = t[D3DTSS_COLORARG1];
        g.carg2 = t[D3DTSS_COLORARG2];
        g.aop = t[D3DTSS_ALPHAOP];
        g.aarg1 = t[D3DTSS_ALPHAARG1];
        g.aarg2 = t[D3DTSS_ALPHAARG2];
        // Alpha DISABLE keeps the current alpha, as SELECTARG2 of CURRENT does.
        if (g.aop == D3DTOP_DISABLE)
            g.aop = TOP_SELECTARG2, g.aarg2 = TA_CURRENT;
        if (!KnownOp(g.cop) || !KnownOp(g.aop)) {
            LogOnce(s_toldOp, "The graphics device ends the texture stages at an operation it "
                              "does not perform");
            break;
        }
        if (!KnownArg(g.carg1) || !KnownArg(g.carg2) || !KnownArg(g.aarg1) ||
            !KnownArg(g.aarg2)) {
            LogOnce(s_toldArg, "The graphics device ends the texture stages at an argument it "
                               "does not read");
            break;
        }
        g.sample = ReadsTexture(g.cop, g.carg1, g.carg2) || ReadsTexture(g.aop, g.aarg1, g.aarg2);
        if (g.sample && !built[i]) {
            BuildSampler(s.sm[i], st.samp[i], textures[i], pool);
            built[i] = true;
        }
        g.sample = g.sample && s.sm[i].bound;
        g.coordVar = -1;
        if (g.sample) {
            unsigned set = t[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
            if (set < kMaxSets) {
                if (varOfSet[set] < 0) {
                    varOfSet[set] = s.vars;
                    s.vars += 4;
                }
                g.coordVar = varOfSet[set];
            }
        }
        DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        unsigned count = ttff & 0xFF;
        g.project = (ttff & D3DTTFF_PROJECTED) ? (count >= 1 && count <= 4 ? count : 4) : 0;
        for (int k = 0; k < 4; ++k) {
            float m = StagesBitsFloat(t[D3DTSS_BUMPENVMAT00 + k]);
            g.bump[k] = std::isfinite(m) ? m : 0.0f;
        }
        s.count = i + 1;
    }
    // One stage is judged by what it computes, not how it is spelled: one
    // that gives the diffuse colour in both channel groups (SELECTARG1
    // DIFFUSE, MODULATE by a white TFACTOR, an operation on a texture not
    // bound, ...) leaves the colour as it was, and one that selects or
    // modulates the texture with the diffuse colour runs span by span.
    s.active = s.count > 0;
    s.fast = false;
    if (s.count == 1) {
        const Stage& g = s.st[0];
        bool white[2] = {s.tfactor[0] == 1 && s.tfactor[1] == 1 && s.tfactor[2] == 1,
                         s.tfactor[3] == 1};
        unsigned cm = g.sample || !ReadsTexture(g.cop, g.carg1, g.carg2)
                          ? StageMode(g.cop, g.carg1, g.carg2, white[0])
                          : unsigned(FAST_DIFFUSE);
        unsigned am = g.sample || !ReadsTexture(g.aop, g.aarg1, g.aarg2)
                          ? StageMode(g.aop, g.aarg1, g.aarg2, white[1])
                          : unsigned(FAST_DIFFUSE);
        s.active = !(cm == FAST_DIFFUSE && am == FAST_DIFFUSE);
        auto plain = [](DWORD a) { return a == 1 || a == 3; };  // WRAP, CLAMP
        const Sampler& sm = s.sm[0];
        s.fast = s.active && g.sample && g.coordVar >= 0 && !g.project && !sm.cube &&
                 sm.kind == TEX_ARGB && plain(sm.addr[0]) && plain(sm.addr[1]) &&
                 cm != FAST_NONE && am != FAST_NONE;
        s.fastColor = cm;
        s.fastAlpha = am;
    }
    StagesPrepare(s);
}

void StagesPrepare(Stages& s) {
    s.stepped = true;
    for (unsigned i = 0; i < s.count; ++i) {
        const Stage& g = s.st[i];
        StageStep& p = s.step[i];
        if (g.cop == TOP_BUMPENVMAP) {
            s.stepped = false;
            return;
        }
        // As StageCombine: an operation on a texture not bound keeps
        // CURRENT, and so does a bump operation in the alpha group.
        p.cop = !g.sample && ReadsTexture(g.cop, g.carg1, g.carg2) ? 0 : g.cop;
        p.aop = (!g.sample && ReadsTexture(g.aop, g.aarg1, g.aarg2)) || g.aop == TOP_BUMPENVMAP
                    ? 0
                    : g.aop;
        p.c1 = g.carg1, p.c2 = g.carg2, p.a1 = g.aarg1, p.a2 = g.aarg2;
        for (DWORD a : {p.c1, p.c2, p.a1, p.a2}) {
            if (!KnownArg(a)) {  // the steps read four sources only
                s.stepped = false;
                return;
            }
        }
        p.tex = g.sample && g.coordVar >= 0;
    }
}

// --- sampling ---

namespace {

// Index i into [0, n): -1 for the border colour. Inside, every mode agrees.
inline int32_t Address(DWORD mode, int32_t i, int32_t n) {
    if (uint32_t(i) < uint32_t(n))
        return i;
    switch (mode) {
    case 2: {  // MIRROR
        int32_t p = 2 * n, m = i % p;
        m = m < 0 ? m + p : m;
        return m < n ? m : p - 1 - m;
    }
    case 3:  // CLAMP
        return i < 0 ? 0 : n - 1;
    case 4:  // BORDER
        return -1;
    case 5: {  // MIRRORONCE
        int32_t j = i < 0 ? -1 - i : i;
        return j >= n ? n - 1 : j;
    }
    default: {  // WRAP
        int32_t m = i % n;
        return m < 0 ? m + n : m;
    }
    }
}

// floor for |x| < 2^31 (every coordinate here is reduced first).
inline int32_t FastFloor(float x) {
    int32_t i = int32_t(x);
    return i - int32_t(float(i) > x);
}

// log2 from the float's exponent and a polynomial of its mantissa (error
// below 1e-4): the level of detail of every pixel, cheaply and the same
// on every thread.
inline float FastLog2(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    float e = float(int32_t(b >> 23 & 0xFF) - 127);
    b = (b & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &b, 4);  // [1, 2)
    float t = m - 1;
    float p = t * (1.4425449f + t * (-0.7181452f + t * (0.4575485f + t * (-0.2779042f +
              t * (0.1217970f + t * -0.0258411f)))));
    return e + p;
}

// A coordinate made safe to scale: NaN is 0; the repeating modes reduce it
// to one period; the others need it only a little beyond [0, 1].
inline float Reduce(DWORD mode, float u) {
    if (!(u == u))
        return 0;
    if (mode == 3 || mode == 4 || mode == 5)
        return u < -2.0f ? -2.0f : (u > 3.0f ? 3.0f : u);
    float period = mode == 2 ? 2.0f : 1.0f;
    if (!(std::fabs(u) < 8388608.0f))
        return 0;  // so large that it is a whole number of periods (or infinite)
    float q = u / period;
    u = u - period * float(FastFloor(q));
    return u >= 0 && u < period ? u : 0.0f;
}

inline void Texel(const Sampler& sm, const TexLevel& lv, int32_t x, int32_t y, float out[4]) {
    if (x < 0 || y < 0) {
        std::memcpy(out, sm.border, 4 * sizeof(float));
        return;
    }
    switch (sm.kind) {
    case TEX_V8U8: {
        const uint8_t* p = lv.raw + size_t(y) * lv.pitch + size_t(x) * 2;
        out[0] = std::max(float(int8_t(p[0])) / 127, -1.0f);
        out[1] = std::max(float(int8_t(p[1])) / 127, -1.0f);
        out[2] = out[3] = 1;
        return;
    }
    case TEX_R32F: {
        const uint8_t* p = lv.raw + size_t(y) * lv.pitch + size_t(x) * 4;
        std::memcpy(&out[0], p, 4);
        out[1] = out[2] = out[3] = 1;
        return;
    }
    default:
        Unpack(lv.argb[size_t(y) * size_t(lv.w) + size_t(x)], out);
        return;
    }
}

inline bool Linear(DWORD filter) {
    return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
}

// V8U8 and R32F: in floating point, their values being signed or unbounded.
void SampleLevel(const Sampler& sm, const TexLevel& lv, DWORD filter, float u, float v,
                 const DWORD addr[2], float out[4]) {
    float x = u * float(lv.w), y = v * float(lv.h);
    if (!Linear(filter)) {
        Texel(sm, lv, Address(addr[0], FastFloor(x), lv.w), Address(addr[1], FastFloor(y), lv.h),
              out);
        return;
    }
    x -= 0.5f, y -= 0.5f;
    int32_t x0 = FastFloor(x), y0 = FastFloor(y);
    float fx = x - float(x0), fy = y - float(y0);
    int32_t ax0 = Address(addr[0], x0, lv.w), ax1 = Address(addr[0], x0 + 1, lv.w);
    int32_t ay0 = Address(addr[1], y0, lv.h), ay1 = Address(addr[1], y0 + 1, lv.h);
    float t00[4], t10[4], t01[4], t11[4];
    Texel(sm, lv, ax0, ay0, t00);
    Texel(sm, lv, ax1, ay0, t10);
    Texel(sm, lv, ax0, ay1, t01);
    Texel(sm, lv, ax1, ay1, t11);
    for (int k = 0; k < 4; ++k) {
        float top = t00[k] + (t10[k] - t00[k]) * fx;
        float bottom = t01[k] + (t11[k] - t01[k]) * fx;
        out[k] = top + (bottom - top) * fy;
    }
}

// ARGB 8888 texels: filtered in 8.8 fixed point, every channel of a texel
// at once: (a * (256 - f) + b * f + 128) >> 8, whose sums stay below 2^16.
#if !defined(__SSE2__)
inline uint32_t Lerp8(uint32_t a, uint32_t b, uint32_t f) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t x = a >> k & 0xFF, y = b >> k & 0xFF;
        out |= ((x * (256 - f) + y * f + 128) >> 8) << k;
    }
    return out;
}
#endif

inline uint32_t Bilerp8(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, uint32_t fx,
                        uint32_t fy) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Lanes: the top pair, then the bottom pair, 16 bits a channel.
    __m128i top = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(t10), int(t00)), zero);
    __m128i bottom = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(t11), int(t01)), zero);
    __m128i r = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(int16_t(256 - fy))),
                              _mm_mullo_epi16(bottom, _mm_set1_epi16(int16_t(fy))));
    r = _mm_srli_epi16(_mm_add_epi16(r, _mm_set1_epi16(128)), 8);  // left | right
    __m128i right = _mm_srli_si128(r, 8);
    r = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(int16_t(256 - fx))),
                      _mm_mullo_epi16(right, _mm_set1_epi16(int16_t(fx))));
    r = _mm_srli_epi16(_mm_add_epi16(r, _mm_set1_epi16(128)), 8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
#else
    return Lerp8(Lerp8(t00, t10, fx), Lerp8(t01, t11, fx), fy);
#endif
}

inline uint32_t TexelArgb(const Sampler& sm, const TexLevel& lv, int32_t x, int32_t y) {
    return x < 0 || y < 0 ? sm.borderArgb : lv.argb[size_t(y) * size_t(lv.w) + size_t(x)];
}

uint32_t SampleLevelArgb(const Sampler& sm, const TexLevel& lv, DWORD filter, float u, float v,
                         const DWORD addr[2]) {
    float x = u * float(lv.w), y = v * float(lv.h);
    if (!Linear(filter))
        return TexelArgb(sm, lv, Address(addr[0], FastFloor(x), lv.w),
                         Address(addr[1], FastFloor(y), lv.h));
    x -= 0.5f, y -= 0.5f;
    int32_t x0 = FastFloor(x), y0 = FastFloor(y);
    uint32_t fx = uint32_t((x - float(x0)) * 256), fy = uint32_t((y - float(y0)) * 256);
    fx = fx > 255 ? 255 : fx, fy = fy > 255 ? 255 : fy;
    int32_t ax0 = Address(addr[0], x0, lv.w), ax1 = Address(addr[0], x0 + 1, lv.w);
    int32_t ay0 = Address(addr[1], y0, lv.h), ay1 = Address(addr[1], y0 + 1, lv.h);
    return Bilerp8(TexelArgb(sm, lv, ax0, ay0), TexelArgb(sm, lv, ax1, ay0),
                   TexelArgb(sm, lv, ax0, ay1), TexelArgb(sm, lv, ax1, ay1), fx, fy);
}

// u, v in [0, 1] of a face (or the 2-D texture) and the level of detail's
// square of the longest derivative, in level-0 texels.
struct Pick {
    int32_t l0, l1;  // levels mixed by f (0: l0 alone)
    float f;
    DWORD filter;    // within them
};

// The levels and filter of a level of detail.
Pick PickFromLod(const Sampler& sm, float lod) {
    if (!(lod == lod))
        lod = 0;
    Pick p{sm.first, sm.first, 0, lod <= 0 ? sm.mag : sm.min};
    if (lod > 0 && sm.first != sm.last && sm.mip != D3DTEXF_NONE) {
        lod = std::min(lod, 64.0f);
        if (sm.mip == D3DTEXF_LINEAR) {
            int32_t fl = FastFloor(lod);
            p.l0 = std::clamp(fl, sm.first, sm.last);
            p.l1 = std::clamp(fl + 1, sm.first, sm.last);
            p.f = lod - float(fl);
        } else {
            p.l0 = p.l1 = std::clamp(FastFloor(lod + 0.5f), sm.first, sm.last);
        }
    }
    return p;
}

Pick PickLevels(const Sampler& sm, float rho2, float bias = 0) {
    return PickFromLod(sm, rho2 > 0 && rho2 < 1e30f ? 0.5f * FastLog2(rho2) + sm.bias + bias
                                                    : (rho2 > 0 ? 64.0f : -1000.0f + bias));
}

// One sample of ARGB 8888 levels as floats (r, g, b, a).
inline void SampleArgb(const Sampler& sm, const TexLevel* lv, const Pick& p, float u, float v,
                       const DWORD addr[2], float out[4]) {
    Unpack(SampleLevelArgb(sm, lv[p.l0], p.filter, u, v, addr), out);
    if (p.l1 != p.l0 && p.f > 0) {
        // Between levels in floating point: one rounding fewer.
        float b[4];
        Unpack(SampleLevelArgb(sm, lv[p.l1], p.filter, u, v, addr), b);
        for (int k = 0; k < 4; ++k)
            out[k] += (b[k] - out[k]) * p.f;
    }
}

// u, v in [0, 1] of a face (or the 2-D texture) and the level of detail's
// square of the longest derivative, in level-0 texels.
void SampleFace(const Sampler& sm, unsigned face, float u, float v, float rho2,
                const DWORD addr[2], float out[4], float bias) {
    const TexLevel* lv = sm.lv[face];
    Pick p = PickLevels(sm, rho2, bias);
    int32_t l0 = p.l0, l1 = p.l1;
    float f = p.f;
    DWORD filter = p.filter;
    bool argb = sm.kind == TEX_ARGB;
    if (argb) {
        SampleArgb(sm, lv, p, u, v, addr, out);
        return;
    }
    SampleLevel(sm, lv[l0], filter, u, v, addr, out);
    if (l1 == l0 || f == 0)
        return;
    float b[4];
    SampleLevel(sm, lv[l1], filter, u, v, addr, b);
    for (int k = 0; k < 4; ++k)
        out[k] += (b[k] - out[k]) * f;
}

// c: coordinates (s, t, r); dx, dy: their derivatives.
void Sample(const Sampler& sm, const float c[3], const float dx[3], const float dy[3],
            float out[4], float bias = 0) {
    float w0 = float(sm.lv[0][sm.first].w << sm.first), h0 = float(sm.lv[0][sm.first].h << sm.first);
    if (!sm.cube) {
        float ux = dx[0] * w0, vx = dx[1] * h0, uy = dy[0] * w0, vy = dy[1] * h0;
        float rho2 = std::max(ux * ux + vx * vx, uy * uy + vy * vy);
        float u = Reduce(sm.addr[0], c[0]), v = Reduce(sm.addr[1], c[1]);
        SampleFace(sm, 0, u, v, rho2, sm.addr, out, bias);
        return;
    }
    // The face of the major axis: (sc, tc) along it, as the faces are laid out.
    float x = c[0] == c[0] ? c[0] : 0, y = c[1] == c[1] ? c[1] : 0, z = c[2] == c[2] ? c[2] : 0;
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    unsigned face;
    int is, it, im;  // components of sc, tc and the major axis
    float ss, ts;    // their signs
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1;
        is = 2, it = 1, im = 0;
        ss = x >= 0 ? -1.0f : 1.0f, ts = -1;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        is = 0, it = 2, im = 1;
        ss = 1, ts = y >= 0 ? 1.0f : -1.0f;
    } else {
        face = z >= 0 ? 4 : 5;
        is = 0, it = 1, im = 2;
        ss = z >= 0 ? 1.0f : -1.0f, ts = -1;
    }
    const float v3[3] = {x, y, z};
    float ma = std::fabs(v3[im]);
    if (!(ma > 1e-30f) || !std::isfinite(ma)) {
        out[0] = out[1] = out[2] = 0, out[3] = 1;
        return;
    }
    float sc = ss * v3[is], tc = ts * v3[it];
    float s = 0.5f * (sc / ma + 1), t = 0.5f * (tc / ma + 1);
    // d(sc / ma) = (dsc * ma - sc * dma) / ma^2, halved into face units.
    float sgn = v3[im] >= 0 ? 1.0f : -1.0f;
    auto deriv = [&](const float* d, float* ds, float* dt) {
        float dma = sgn * d[im];
        *ds = 0.5f * (ss * d[is] * ma - sc * dma) / (ma * ma);
        *dt = 0.5f * (ts * d[it] * ma - tc * dma) / (ma * ma);
    };
    float sx, tx, sy, ty;
    deriv(dx, &sx, &tx);
    deriv(dy, &sy, &ty);
    sx *= w0, tx *= h0, sy *= w0, ty *= h0;
    float rho2 = std::max(sx * sx + tx * tx, sy * sy + ty * ty);
    static constexpr DWORD kClamp[2] = {3, 3};
    SampleFace(sm, face, std::clamp(s, 0.0f, 1.0f), std::clamp(t, 0.0f, 1.0f), rho2, kClamp, out,
               bias);
}

inline void Arg(DWORD a, const float* diffuse, const float* current, const float* tex,
                const float* tfactor, float out[4]) {
    const float* src;
    switch (a & TA_SELECTMASK) {
    case TA_DIFFUSE: src = diffuse; break;
    case TA_TEXTURE: src = tex; break;
    case TA_TFACTOR: src = tfactor; break;
    default: src = current; break;
    }
    if (a & TA_ALPHAREPLICATE)
        out[0] = out[1] = out[2] = out[3] = src[3];
    else
        std::memcpy(out, src, 4 * sizeof(float));
    if (a & TA_COMPLEMENT) {
        for (int k = 0; k < 4; ++k)
            out[k] = 1 - out[k];
    }
}

inline float Op(DWORD op, float a1, float a2, float texA, float curA, float a1A) {
    float r;
    switch (op) {
    case TOP_SELECTARG1: r = a1; break;
    case TOP_SELECTARG2: r = a2; break;
    case TOP_MODULATE: r = a1 * a2; break;
    case TOP_MODULATE2X: r = 2 * a1 * a2; break;
    case TOP_ADD: r = a1 + a2; break;
    case TOP_ADDSMOOTH: r = a1 + a2 - a1 * a2; break;
    case TOP_BLENDTEXTUREALPHA: r = a1 * texA + a2 * (1 - texA); break;
    case TOP_BLENDTEXTUREALPHAPM: r = a1 + a2 * (1 - texA); break;
    case TOP_BLENDCURRENTALPHA: r = a1 * curA + a2 * (1 - curA); break;
    case TOP_MODULATEALPHA_ADDCOLOR: r = a1 + a1A * a2; break;
    default: r = a1; break;
    }
    return r > 0 ? (r < 1 ? r : 1.0f) : 0.0f;
}

}  // namespace

namespace {

// The fast path's coordinates as Reduce gives them: WRAP to [0, 1), CLAMP
// to a little beyond (NaN: 0).
inline float ReduceWrapClamp(bool wrap, float u) {
    if (!wrap) {
        if (!(u == u))
            return 0;
        return u < -2.0f ? -2.0f : (u > 3.0f ? 3.0f : u);
    }
    if (!(std::fabs(u) < 8388608.0f))
        return 0;  // NaN, infinite, or a whole number of periods
    u -= float(FastFloor(u));
    return u < 1.0f ? u : 0.0f;
}

// Bilinear ARGB 8888 of one level under WRAP or CLAMP: after the
// reduction a wrapped x0 lies in [-1, w - 1] and x0 + 1 in [0, w]. A
// fraction that rounds up to a whole texel weighs 255, as in
// SampleLevelArgb.
inline uint32_t BilinearArgb(const TexLevel& lv, float u, float v, bool wu, bool wv) {
    float x = u * float(lv.w) - 0.5f, y = v * float(lv.h) - 0.5f;
    int32_t x0 = FastFloor(x), y0 = FastFloor(y);
    uint32_t fx = uint32_t((x - float(x0)) * 256), fy = uint32_t((y - float(y0)) * 256);
    fx = fx > 255 ? 255 : fx, fy = fy > 255 ? 255 : fy;
    int32_t x1 = x0 + 1, y1 = y0 + 1;
    if (wu) {
        x0 = x0 < 0 ? x0 + lv.w : x0;
        x1 = x1 >= lv.w ? x1 - lv.w : x1;
    } else {
        x0 = std::clamp(x0, 0, lv.w - 1);
        x1 = std::clamp(x1, 0, lv.w - 1);
    }
    if (wv) {
        y0 = y0 < 0 ? y0 + lv.h : y0;
        y1 = y1 >= lv.h ? y1 - lv.h : y1;
    } else {
        y0 = std::clamp(y0, 0, lv.h - 1);
        y1 = std::clamp(y1, 0, lv.h - 1);
    }
    const uint32_t* r0 = lv.argb + size_t(y0) * size_t(lv.w);
    const uint32_t* r1 = lv.argb + size_t(y1) * size_t(lv.w);
    return Bilerp8(r0[x0], r0[x1], r1[x0], r1[x1], fx, fy);
}

#if defined(__SSE2__)
// Four pixels of ReduceWrapClamp and BilinearArgb: the same operations lane
// by lane, so a pixel gives the same bytes whichever loop takes it.
inline __m128i Floor4(__m128 x) {
    __m128i t = _mm_cvttps_epi32(x);
    __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), x);
    return _mm_sub_epi32(t, _mm_and_si128(_mm_castps_si128(above), _mm_set1_epi32(1)));
}

// FastLog2 and PickLevels' level of detail of four squared derivatives
// (and biases): the same operations lane by lane.
inline __m128 FastLog2x4(__m128 x) {
    __m128i b = _mm_castps_si128(x);
    __m128 e = _mm_cvtepi32_ps(
        _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(b, 23), _mm_set1_epi32(0xFF)),
                      _mm_set1_epi32(127)));
    __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(b, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    __m128 t = _mm_sub_ps(m, _mm_set1_ps(1));
    auto mad = [&](float c, __m128 r) { return _mm_add_ps(_mm_set1_ps(c), _mm_mul_ps(t, r)); };
    __m128 p = _mm_mul_ps(t, mad(1.4425449f, mad(-0.7181452f, mad(0.4575485f,
                          mad(-0.2779042f, mad(0.1217970f, _mm_set1_ps(-0.0258411f)))))));
    return _mm_add_ps(e, p);
}

// Masks and selects of the level choice in the compiler's vector notation
// (`m ? a : b` lane by lane), so the instructions come from the function
// it is inlined into: blends and integer min/max in the AVX2 reads
// (Plain4Wide), and/andnot/or elsewhere; the same values either way.
using Lanes4 = int32_t __attribute__((vector_size(16)));

inline __m128 Lod4(const Sampler& sm, __m128 rho2, __m128 bias = _mm_setzero_ps()) {
    const __m128 zero = _mm_setzero_ps();
    const Lanes4 pos = rho2 > zero, ok = pos & (rho2 < _mm_set1_ps(1e30f));
    const __m128 lod = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.5f), FastLog2x4(rho2)), _mm_set1_ps(sm.bias)), bias);
    const __m128 other = pos ? _mm_set1_ps(64.0f) : _mm_add_ps(_mm_set1_ps(-1000.0f), bias);
    return ok ? lod : other;
}

// PickFromLod of four levels of detail: each lane's levels and fraction,
// the same as PickFromLod's (it truncates where that takes the floor, the
// same wherever the value is kept), whether the four read the same two
// levels, and the lanes that mix two (bit l).
struct Picks {
    alignas(16) int32_t l0[4], l1[4];
    alignas(16) float f[4];
    alignas(16) int32_t mixing[4];  // all ones in the lanes that mix two levels
    bool same;
    unsigned mixes;                 // the same lanes as bits
};

// The same, kept in registers.
struct PickLanes {
    __m128i l0, l1;
    __m128 f, mixing;
    bool same;
    unsigned mixes;
};

inline PickLanes PickLanes4(const Sampler& sm, __m128 lod) {
    const Lanes4 first = Lanes4(_mm_set1_epi32(sm.first)), last = Lanes4(_mm_set1_epi32(sm.last));
    Lanes4 l0 = first, l1 = first;
    __m128 f = _mm_setzero_ps();
    if (sm.first != sm.last && sm.mip != D3DTEXF_NONE) {
        auto clamp = [&](Lanes4 v) {
            v = v < first ? first : v;
            return v > last ? last : v;
        };
        // A level of detail above 0 is cut at 64 and truncated: its floor.
        // The others (NaN too) count from -2, which leaves them the first
        // level alone (first is never below 0) and a fraction of +0.
        const __m128 c = lod > _mm_setzero_ps() ? _mm_min_ps(lod, _mm_set1_ps(64.0f))
                                                : _mm_set1_ps(-2.0f);
        if (sm.mip == D3DTEXF_LINEAR) {
            const __m128i fl = _mm_cvttps_epi32(c);
            l0 = clamp(Lanes4(fl));
            l1 = clamp(Lanes4(fl) + 1);
            f = _mm_sub_ps(c, _mm_cvtepi32_ps(fl));
        } else {
            l0 = l1 = clamp(Lanes4(_mm_cvttps_epi32(_mm_add_ps(c, _mm_set1_ps(0.5f)))));
        }
    }
    PickLanes p;
    p.l0 = __m128i(l0), p.l1 = __m128i(l1), p.f = f;
    __m128i both = _mm_and_si128(_mm_cmpeq_epi32(p.l0, _mm_shuffle_epi32(p.l0, 0)),
                                 _mm_cmpeq_epi32(p.l1, _mm_shuffle_epi32(p.l1, 0)));
    p.same = _mm_movemask_epi8(both) == 0xFFFF;
    __m128 differ = _mm_castsi128_ps(
        _mm_xor_si128(_mm_cmpeq_epi32(p.l0, p.l1), _mm_set1_epi32(-1)));
    p.mixing = _mm_and_ps(differ, _mm_cmpgt_ps(f, _mm_setzero_ps()));
    p.mixes = unsigned(_mm_movemask_ps(p.mixing));
    return p;
}

inline Picks PicksOf(const PickLanes& q) {
    Picks p;
    _mm_store_si128(reinterpret_cast<__m128i*>(p.l0), q.l0);
    _mm_store_si128(reinterpret_cast<__m128i*>(p.l1), q.l1);
    _mm_store_ps(p.f, q.f);
    _mm_store_ps(reinterpret_cast<float*>(p.mixing), q.mixing);
    p.same = q.same;
    p.mixes = q.mixes;
    return p;
}

inline Picks PickFromLod4(const Sampler& sm, __m128 lod) {
    return PicksOf(PickLanes4(sm, lod));
}

inline __m128 ReduceWrapClamp4(bool wrap, __m128 u) {
    if (!wrap)  // NaN lanes: max gives -2, the mask 0
        return _mm_and_ps(_mm_cmpord_ps(u, u),
                          _mm_min_ps(_mm_max_ps(u, _mm_set1_ps(-2.0f)), _mm_set1_ps(3.0f)));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 ok = _mm_cmplt_ps(_mm_and_ps(u, absMask), _mm_set1_ps(8388608.0f));
    u = _mm_and_ps(ok, u);
    u = _mm_sub_ps(u, _mm_cvtepi32_ps(Floor4(u)));
    return _mm_and_ps(_mm_cmplt_ps(u, _mm_set1_ps(1.0f)), u);
}

inline void Axis4(__m128 u, int32_t size, bool wrap, __m128i* i0, __m128i* i1, __m128i* f) {
    __m128 x = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(float(size))), _mm_set1_ps(0.5f));
    __m128i a = Floor4(x);
    *f = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(a)), _mm_set1_ps(256.0f)));
    __m128i b = _mm_add_epi32(a, _mm_set1_epi32(1));
    const __m128i n = _mm_set1_epi32(size), last = _mm_set1_epi32(size - 1);
    const __m128i zero = _mm_setzero_si128();
    if (wrap && (size & (size - 1)) == 0) {
        // A power of two: -1 and size wrap by the mask alone.
        a = _mm_and_si128(a, last);
        b = _mm_and_si128(b, last);
    } else if (wrap) {
        a = _mm_add_epi32(a, _mm_and_si128(_mm_cmplt_epi32(a, zero), n));
        b = _mm_sub_epi32(b, _mm_and_si128(_mm_cmpgt_epi32(b, last), n));
    } else {
        auto clamp = [&](__m128i v) {
            v = _mm_andnot_si128(_mm_cmplt_epi32(v, zero), v);
            __m128i over = _mm_cmpgt_epi32(v, last);
            return _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, v));
        };
        a = clamp(a);
        b = clamp(b);
    }
    *i0 = a;
    *i1 = b;
}

// y * w of four lanes, as 32-bit offsets (0 <= y < h, and w * h below 2^32).
inline __m128i RowOffsets4(__m128i y, int32_t w) {
    const __m128i vw = _mm_set1_epi32(w);
    __m128i even = _mm_mul_epu32(y, vw);                     // lanes 0 and 2
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), vw);  // lanes 1 and 3
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// The texels of four lanes' 2 x 2 footprints: top[k] holds lane k's (x0,
// y0) and (x1, y0) in 16-bit channels, bottom[k] its (x0, y1) and (x1, y1).
// Where every lane's x1 is x0 + 1 (none at the wrap or clamp edge) a row's
// two texels are one 64-bit load.
inline void Footprints4(const TexLevel& lv, __m128i x0, __m128i x1, __m128i y0, __m128i y1,
                        __m128i top[4], __m128i bottom[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i next = _mm_cmpeq_epi32(x1, _mm_add_epi32(x0, _mm_set1_epi32(1)));
    if (_mm_movemask_epi8(next) == 0xFFFF && uint64_t(lv.w) * uint64_t(lv.h) <= 0xFFFFFFFFu) {
        alignas(16) uint32_t o0[4], o1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o0), _mm_add_epi32(RowOffsets4(y0, lv.w), x0));
        _mm_store_si128(reinterpret_cast<__m128i*>(o1), _mm_add_epi32(RowOffsets4(y1, lv.w), x0));
        for (int k = 0; k < 4; ++k) {
            top[k] = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lv.argb + o0[k])), zero);
            bottom[k] = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lv.argb + o1[k])), zero);
        }
        return;
    }
    alignas(16) int32_t X0[4], X1[4], Y0[4], Y1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(X0), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(X1), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y0), y0);
    _mm_store_si128(reinterpret_cast<__m128i*>(Y1), y1);
    auto pair = [](const uint32_t* row, int32_t a, int32_t b) {
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(row[a])), _mm_cvtsi32_si128(int(row[b])));
    };
    for (int k = 0; k < 4; ++k) {
        const uint32_t* r0 = lv.argb + size_t(Y0[k]) * size_t(lv.w);
        const uint32_t* r1 = lv.argb + size_t(Y1[k]) * size_t(lv.w);
        top[k] = _mm_unpacklo_epi8(pair(r0, X0[k], X1[k]), zero);
        bottom[k] = _mm_unpacklo_epi8(pair(r1, X0[k], X1[k]), zero);
    }
}

// Four lanes of BilinearArgb: the texels as ARGB 8888 words.
inline __m128i Bilinear4(const TexLevel& lv, __m128 u, __m128 v, bool wu, bool wv) {
    __m128i x0, x1, fx, y0, y1, fy;
    Axis4(u, lv.w, wu, &x0, &x1, &fx);
    Axis4(v, lv.h, wv, &y0, &y1, &fy);
    __m128i top[4], bottom[4];
    Footprints4(lv, x0, x1, y0, y1, top, bottom);
    // Bilerp8 of the four pixels: each one's columns first (left | right in
    // 16-bit channels, mixed by its fy), then two pixels' left and right
    // mixed by their fx at once: the same sums, so the same bytes.
    const __m128i half = _mm_set1_epi16(128);
    auto spread = [&](__m128i f) {  // f0 f0 f1 f1 f2 f2 f3 f3, 16 bits each
        f = _mm_sub_epi32(f, _mm_srli_epi32(f, 8));  // [0, 256] to [0, 255]: 256 weighs 255
        f = _mm_packs_epi32(f, f);
        return _mm_unpacklo_epi16(f, f);
    };
    const __m128i fy2 = spread(fy), fx2 = spread(fx);
    // a * (256 - f) + b * f is a * 256 + (b - a) * f, modulo 2^16 as well:
    // one product fewer for the same sums.
    auto mix = [&](__m128i a, __m128i b, __m128i f) {
        __m128i r = _mm_add_epi16(_mm_slli_epi16(a, 8), _mm_mullo_epi16(_mm_sub_epi16(b, a), f));
        return _mm_srli_epi16(_mm_add_epi16(r, half), 8);
    };
    const __m128i fys[4] = {_mm_shuffle_epi32(fy2, 0x00), _mm_shuffle_epi32(fy2, 0x55),
                            _mm_shuffle_epi32(fy2, 0xAA), _mm_shuffle_epi32(fy2, 0xFF)};
    __m128i col[4];
    for (int k = 0; k < 4; ++k)
        col[k] = mix(top[k], bottom[k], fys[k]);
    __m128i lo = mix(_mm_unpacklo_epi64(col[0], col[1]), _mm_unpackhi_epi64(col[0], col[1]),
                     _mm_unpacklo_epi32(fx2, fx2));
    __m128i hi = mix(_mm_unpacklo_epi64(col[2], col[3]), _mm_unpackhi_epi64(col[2], col[3]),
                     _mm_unpackhi_epi32(fx2, fx2));
    return _mm_packus_epi16(lo, hi);
}

#if defined(QV_STAGES_AVX2)
// Bilinear4 of two levels at once, eight lanes (lanes 0-3 the four pixels
// in level a, 4-7 in level b) on processors with AVX2: lane by lane the
// same operations, so the same bytes. Chosen at run time (StagesWideReads).
bool HasAvx2() {
    return __builtin_cpu_supports("avx2") != 0;
}
std::atomic<bool> s_wide{HasAvx2()};

// Axis4 of two axes or two levels at once: lanes 0-3 of u against size sa
// (WRAP where wa), lanes 4-7 against sb (where wb).
__attribute__((target("avx2"), always_inline)) inline void Axis8(__m256 u, int32_t sa,
                                                                 int32_t sb, bool wa, bool wb,
                                                                 __m256i* i0, __m256i* i1,
                                                                 __m256i* f) {
    const __m256i n = _mm256_setr_epi32(sa, sa, sa, sa, sb, sb, sb, sb);
    const __m256i last = _mm256_sub_epi32(n, _mm256_set1_epi32(1));
    __m256 x = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_cvtepi32_ps(n)), _mm256_set1_ps(0.5f));
    // Floor4's whole part, rounded down as a float: x is reduced, well
    // inside the integers, so it is the float of Floor4's integer.
    const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256i a = _mm256_cvttps_epi32(whole);
    *f = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(x, whole), _mm256_set1_ps(256.0f)));
    __m256i b = _mm256_add_epi32(a, _mm256_set1_epi32(1));
    const __m256i zero = _mm256_setzero_si256();
    if (wa && wb && (sa & (sa - 1)) == 0 && (sb & (sb - 1)) == 0) {
        *i0 = _mm256_and_si256(a, last);
        *i1 = _mm256_and_si256(b, last);
        return;
    }
    __m256i wrap0 = a, wrap1 = b, clamp0 = a, clamp1 = b;
    if (wa || wb) {
        wrap0 = _mm256_add_epi32(a, _mm256_and_si256(_mm256_cmpgt_epi32(zero, a), n));
        wrap1 = _mm256_sub_epi32(b, _mm256_and_si256(_mm256_cmpgt_epi32(b, last), n));
    }
    if (!wa || !wb) {
        clamp0 = _mm256_min_epi32(_mm256_max_epi32(a, zero), last);
        clamp1 = _mm256_min_epi32(_mm256_max_epi32(b, zero), last);
    }
    // Lanes 0-3 from wrap or clamp by wa, 4-7 by wb.
    const __m256i useWrap = _mm256_setr_epi32(-int(wa), -int(wa), -int(wa), -int(wa), -int(wb),
                                              -int(wb), -int(wb), -int(wb));
    *i0 = _mm256_blendv_epi8(clamp0, wrap0, useWrap);
    *i1 = _mm256_blendv_epi8(clamp1, wrap1, useWrap);
}

// Two lanes' texel pairs of a row where x1 is x0 + 1: one 64-bit load a
// lane (lane a from ta at offset a0, lane b from tb at b0).
__attribute__((target("avx2"), always_inline)) inline __m128i RowPairs2(const uint32_t* ta,
                                                                        uint32_t a0,
                                                                        const uint32_t* tb,
                                                                        uint32_t b0) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ta + a0))),
                     reinterpret_cast<const double*>(tb + b0)));
}

// The same anywhere: the two texels of lane a at a0 and a1, of lane b at
// b0 and b1.
__attribute__((target("avx2"), always_inline)) inline __m128i RowTexels2(
    const uint32_t* ta, uint32_t a0, uint32_t a1, const uint32_t* tb, uint32_t b0, uint32_t b1) {
    return _mm_setr_epi32(int(ta[a0]), int(ta[a1]), int(tb[b0]), int(tb[b1]));
}

// Bilinear4's weights: [0, 256] to [0, 255], in both 16-bit halves.
__attribute__((target("avx2"), always_inline)) inline __m256i Spread8(__m256i f) {
    f = _mm256_sub_epi32(f, _mm256_srli_epi32(f, 8));
    return _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
}

// Bilinear4's mix: a * 256 + (b - a) * f, rounded (half: 128 in every
// channel), in 16-bit channels.
__attribute__((target("avx2"), always_inline)) inline __m256i Mix16(__m256i a, __m256i b,
                                                                    __m256i f, __m256i half) {
    __m256i r = _mm256_add_epi16(_mm256_slli_epi16(a, 8),
                                 _mm256_mullo_epi16(_mm256_sub_epi16(b, a), f));
    return _mm256_srli_epi16(_mm256_add_epi16(r, half), 8);
}

// 128 in every 16-bit channel, kept in a register or loaded where the
// registers run out, rather than built again for every mix.
__attribute__((target("avx2"), always_inline)) inline __m256i Half16() {
    __m256i half = _mm256_set1_epi16(128);
    __asm__("" : "+x"(half));
    return half;
}

// Two lanes' columns: their rows' texel pairs (top, bottom: RowPairs2's)
// mixed by the weights in lanes a and a + 1 of f.
__attribute__((target("avx2"), always_inline)) inline __m256i Columns2(__m128i top,
                                                                       __m128i bottom, __m256i f,
                                                                       int a, __m256i half) {
    const __m256i fa = _mm256_permutevar8x32_epi32(
        f, _mm256_setr_epi32(a, a, a, a, a + 1, a + 1, a + 1, a + 1));
    return Mix16(_mm256_cvtepu8_epi16(top), _mm256_cvtepu8_epi16(bottom), fa, half);
}

// Four pixels' columns (col0: pixels 0 and 1, col1: 2 and 3, Columns2's)
// mixed left against right by the weights in lanes a to a + 3 of f, as
// [pixel 0, pixel 2 | pixel 1, pixel 3].
__attribute__((target("avx2"), always_inline)) inline __m256i Across(__m256i col0, __m256i col1,
                                                                     __m256i f, int a,
                                                                     __m256i half) {
    const __m256i fs = _mm256_permutevar8x32_epi32(
        f, _mm256_setr_epi32(a, a, a + 2, a + 2, a + 1, a + 1, a + 3, a + 3));
    return Mix16(_mm256_unpacklo_epi64(col0, col1), _mm256_unpackhi_epi64(col0, col1), fs, half);
}

// Levels a and b at (u, v) (uu: u in both halves, vv: v): the four pixels'
// texels in a and b, as lanes [a0 a2 b0 b2 a1 a3 b1 b3].
__attribute__((target("avx2"), always_inline)) inline __m256i Bilinear8Body(
    const TexLevel& la, const TexLevel& lb, __m256 uu, __m256 vv, bool wu, bool wv) {
    __m256i x0, x1, fx, y0, y1, fy;
    Axis8(uu, la.w, lb.w, wu, wu, &x0, &x1, &fx);
    Axis8(vv, la.h, lb.h, wv, wv, &y0, &y1, &fy);
    const __m256i w = _mm256_setr_epi32(la.w, la.w, la.w, la.w, lb.w, lb.w, lb.w, lb.w);
    const __m256i r0 = _mm256_mullo_epi32(y0, w), r1 = _mm256_mullo_epi32(y1, w);
    alignas(32) uint32_t o00[8], o01[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o00), _mm256_add_epi32(r0, x0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o01), _mm256_add_epi32(r1, x0));
    const bool next = _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                          x1, _mm256_add_epi32(x0, _mm256_set1_epi32(1)))) == -1;
    // Bilinear4's sums, two lanes a register: columns by fy, then left and
    // right by fx.
    const __m256i half = Half16();
    const __m256i fyw = Spread8(fy), fxw = Spread8(fx);
    // A level's columns, then its [left 0, left 2 | left 1, left 3] against
    // the rights (level a: lanes 0-3, b: 4-7), before the next level's.
    __m256i mixed[2];
    if (next) {
        for (int level = 0; level < 2; ++level) {
            const uint32_t* t = level ? lb.argb : la.argb;
            const int a = 4 * level;
            mixed[level] = Across(Columns2(RowPairs2(t, o00[a], t, o00[a + 1]),
                                           RowPairs2(t, o01[a], t, o01[a + 1]), fyw, a, half),
                                  Columns2(RowPairs2(t, o00[a + 2], t, o00[a + 3]),
                                           RowPairs2(t, o01[a + 2], t, o01[a + 3]), fyw, a + 2,
                                           half),
                                  fxw, a, half);
        }
    } else {
        alignas(32) uint32_t o10[8], o11[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(o10), _mm256_add_epi32(r0, x1));
        _mm256_store_si256(reinterpret_cast<__m256i*>(o11), _mm256_add_epi32(r1, x1));
        for (int level = 0; level < 2; ++level) {
            const uint32_t* t = level ? lb.argb : la.argb;
            __m256i col[2];
            for (int k = 0; k < 2; ++k) {
                const int a = 4 * level + 2 * k, b = a + 1;
                col[k] = Columns2(RowTexels2(t, o00[a], o10[a], t, o00[b], o10[b]),
                                  RowTexels2(t, o01[a], o11[a], t, o01[b], o11[b]), fyw, a, half);
            }
            mixed[level] = Across(col[0], col[1], fxw, 4 * level, half);
        }
    }
    return _mm256_packus_epi16(mixed[0], mixed[1]);
}

// Bilinear4 of one level at (u, v) (uv: u in lanes 0-3, v in 4-7), on
// processors with AVX2: both axes in one register, two lanes a mix. The
// four pixels' texels as lanes [p0 p2 p0 p2 p1 p3 p1 p3].
__attribute__((target("avx2"), always_inline)) inline __m256i Bilinear4WideBody(
    const TexLevel& lv, __m256 uv, bool wu, bool wv) {
    __m256i a0, a1, fa;  // lanes 0-3: x, 4-7: y
    Axis8(uv, lv.w, lv.h, wu, wv, &a0, &a1, &fa);
    const __m128i x0 = _mm256_castsi256_si128(a0), x1 = _mm256_castsi256_si128(a1);
    const __m128i w = _mm_set1_epi32(lv.w);
    const __m128i r0 = _mm_mullo_epi32(_mm256_extracti128_si256(a0, 1), w);
    const __m128i r1 = _mm_mullo_epi32(_mm256_extracti128_si256(a1, 1), w);
    alignas(16) uint32_t o00[4], o01[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(o00), _mm_add_epi32(r0, x0));
    _mm_store_si128(reinterpret_cast<__m128i*>(o01), _mm_add_epi32(r1, x0));
    const bool next =
        _mm_movemask_epi8(_mm_cmpeq_epi32(x1, _mm_add_epi32(x0, _mm_set1_epi32(1)))) == 0xFFFF;
    const uint32_t* t = lv.argb;
    const __m256i half = Half16();
    const __m256i f = Spread8(fa);  // fx in lanes 0-3, fy in 4-7
    __m256i col[2];
    if (next) {
        for (int k = 0; k < 2; ++k)
            col[k] = Columns2(RowPairs2(t, o00[2 * k], t, o00[2 * k + 1]),
                              RowPairs2(t, o01[2 * k], t, o01[2 * k + 1]), f, 4 + 2 * k, half);
    } else {
        alignas(16) uint32_t o10[4], o11[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o10), _mm_add_epi32(r0, x1));
        _mm_store_si128(reinterpret_cast<__m128i*>(o11), _mm_add_epi32(r1, x1));
        for (int k = 0; k < 2; ++k) {
            const int a = 2 * k, b = 2 * k + 1;
            col[k] = Columns2(RowTexels2(t, o00[a], o10[a], t, o00[b], o10[b]),
                              RowTexels2(t, o01[a], o11[a], t, o01[b], o11[b]), f, 4 + a, half);
        }
    }
    const __m256i px = Across(col[0], col[1], f, 0, half);
    return _mm256_packus_epi16(px, px);
}

// The texels of Bilinear8Body's and Bilinear4WideBody's lanes put in order,
// pixels 0-3 of the level picked (0: a, 1: b) in both halves.
__attribute__((target("avx2"), always_inline)) inline __m256i InOrder(__m256i packed, int level) {
    const int a = 2 * level;
    return _mm256_permutevar8x32_epi32(
        packed, _mm256_setr_epi32(a, a + 4, a + 1, a + 5, a, a + 4, a + 1, a + 5));
}

__attribute__((target("avx2"))) void Bilinear8(const TexLevel& la, const TexLevel& lb, __m128 u,
                                               __m128 v, bool wu, bool wv, __m128i* ca,
                                               __m128i* cb) {
    const __m256i packed = Bilinear8Body(la, lb, _mm256_set_m128(u, u), _mm256_set_m128(v, v),
                                         wu, wv);
    *ca = _mm256_castsi256_si128(InOrder(packed, 0));
    *cb = _mm256_castsi256_si128(InOrder(packed, 1));
}

__attribute__((target("avx2"))) __m128i Bilinear4Wide(const TexLevel& lv, __m128 u, __m128 v,
                                                      bool wu, bool wv) {
    return _mm256_castsi256_si128(InOrder(Bilinear4WideBody(lv, _mm256_set_m128(v, u), wu, wv), 0));
}

// Offsets in 32 bits: levels of fewer than 2^31 texels, as every one the
// device makes.
inline bool Fits31(const TexLevel& l) {
    return uint64_t(l.w) * uint64_t(l.h) <= 0x7FFFFFFFu;
}
#endif

// Bilinear4 of levels a and b (b read where mix is set, else 0).
inline void BilinearPair4(const TexLevel& la, const TexLevel& lb, bool mix, __m128 u, __m128 v,
                          bool wu, bool wv, __m128i* ca, __m128i* cb) {
#if defined(QV_STAGES_AVX2)
    if (mix && s_wide.load(std::memory_order_relaxed) && Fits31(la) && Fits31(lb)) {
        Bilinear8(la, lb, u, v, wu, wv, ca, cb);
        return;
    }
    if (!mix && s_wide.load(std::memory_order_relaxed) && Fits31(la)) {
        *ca = Bilinear4Wide(la, u, v, wu, wv);
        *cb = _mm_setzero_si128();
        return;
    }
#endif
    *ca = Bilinear4(la, u, v, wu, wv);
    *cb = mix ? Bilinear4(lb, u, v, wu, wv) : _mm_setzero_si128();
}

// Four lanes' texels at their levels: *c0 in each lane's l0, *c1 in its l1
// where any lane of the same two levels mixes (else 0). Lanes of different
// levels (a quad across a level's edge): each pair of levels the lanes use
// read for all four, each lane keeping its own.
inline void ReadPicks4(const TexLevel* lv, const Picks& p, __m128 u, __m128 v, bool wu, bool wv,
                       __m128i* c0, __m128i* c1) {
    if (p.same) {
        // The level found by counting up to it rather than by its index:
        // the count's branches are predicted, so the reads that follow need
        // not wait for the level of detail's arithmetic. Mixing, the lanes'
        // second level is the next.
        const TexLevel* la = lv;
        for (int32_t l = 0; l < p.l0[0]; ++l) {
            ++la;
            __asm__("" : "+r"(la));  // so the compiler keeps the count, not lv + l0
        }
        const bool mix = p.mixes != 0;
        BilinearPair4(*la, mix ? la[1] : *la, mix, u, v, wu, wv, c0, c1);
        return;
    }
    *c0 = *c1 = _mm_setzero_si128();
    for (unsigned l = 0, done = 0; l < 4; ++l) {
        if (done >> l & 1)
            continue;
        unsigned lanes = 0;
        for (unsigned k = l; k < 4; ++k)
            lanes |= unsigned(p.l0[k] == p.l0[l] && p.l1[k] == p.l1[l]) << k;
        done |= lanes;
        __m128i a, b;
        BilinearPair4(lv[p.l0[l]], lv[p.l1[l]], (p.mixes & lanes) != 0, u, v, wu, wv, &a, &b);
        const __m128i keep = _mm_setr_epi32(-int(lanes & 1), -int(lanes >> 1 & 1),
                                            -int(lanes >> 2 & 1), -int(lanes >> 3 & 1));
        *c0 = _mm_or_si128(_mm_and_si128(keep, a), _mm_andnot_si128(keep, *c0));
        *c1 = _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, *c1));
    }
}
#endif

}  // namespace

void StagesShadeSpan(const Stages& s, float* const rgba[4], const float* u, const float* v,
                     const float* w, const float slopes[6], int n) {
    const Sampler& sm = s.sm[0];
    const TexLevel* lv = sm.lv[0];
    float w0 = float(lv[sm.first].w << sm.first), h0 = float(lv[sm.first].h << sm.first);
    auto rho2Of = [&](float uu, float vv, float ww) {
        float ux = (slopes[0] - uu * slopes[4]) * ww * w0, uy = (slopes[1] - uu * slopes[5]) * ww * w0;
        float vx = (slopes[2] - vv * slopes[4]) * ww * h0, vy = (slopes[3] - vv * slopes[5]) * ww * h0;
        return std::max(ux * ux + vx * vx, uy * uy + vy * vy);
    };
    // An affine plane (1/w the same everywhere): one level of detail for all.
    bool affine = slopes[4] == 0 && slopes[5] == 0;
    Pick pick{};
    if (affine && n > 0)
        pick = PickLevels(sm, rho2Of(0, 0, w[0]));
    const unsigned cm = s.fastColor, am = s.fastAlpha;
#if defined(__SSE2__)
    if (Linear(sm.min) && Linear(sm.mag)) {
        // Bilinear within each level, the levels mixed and the diffuse
        // colour applied four channels at once (lanes b, g, r, a).
        const bool wu = sm.addr[0] == 1, wv = sm.addr[1] == 1;
        auto lane = [](unsigned mode, unsigned want) { return mode == want ? -1 : 0; };
        const __m128 modulate = _mm_castsi128_ps(
            _mm_setr_epi32(lane(cm, FAST_MODULATE), lane(cm, FAST_MODULATE),
                           lane(cm, FAST_MODULATE), lane(am, FAST_MODULATE)));
        const __m128 diffuse = _mm_castsi128_ps(
            _mm_setr_epi32(lane(cm, FAST_DIFFUSE), lane(cm, FAST_DIFFUSE), lane(cm, FAST_DIFFUSE),
                           lane(am, FAST_DIFFUSE)));
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), scale = _mm_set1_ps(1.0f / 255);
        const __m128i zi = _mm_setzero_si128();
        auto toFloat = [&](uint32_t c) {
            __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c)), zi), zi);
            return _mm_cvtepi32_ps(x);
        };
        // One pixel from its level samples: mixed, then with the diffuse colour.
        auto finish = [&](int i, uint32_t c0, uint32_t c1, const Pick& p) {
            __m128 t = toFloat(c0);
            if (p.l1 != p.l0 && p.f > 0)
                t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(toFloat(c1), t), _mm_set1_ps(p.f)));
            t = _mm_mul_ps(t, scale);
            __m128 d = _mm_setr_ps(rgba[2][i], rgba[1][i], rgba[0][i], rgba[3][i]);
            d = _mm_min_ps(_mm_max_ps(d, zero), one);
            __m128 m = _mm_or_ps(_mm_and_ps(modulate, d), _mm_andnot_ps(modulate, one));
            t = _mm_mul_ps(t, m);
            t = _mm_or_ps(_mm_and_ps(diffuse, d), _mm_andnot_ps(diffuse, t));
            float o[4];
            _mm_storeu_ps(o, t);
            rgba[2][i] = o[0], rgba[1][i] = o[1], rgba[0][i] = o[2], rgba[3][i] = o[3];
        };
        // Four pixels sampled from the same two levels (c1 read where any
        // mixes; f 0 where one does not), as finish() does, channel by
        // channel over the four.
        auto four = [&](int i, const Picks& ps, __m128 f) {
            __m128 uu = ReduceWrapClamp4(wu, _mm_loadu_ps(u + i));
            __m128 vv = ReduceWrapClamp4(wv, _mm_loadu_ps(v + i));
            const __m128i byte = _mm_set1_epi32(0xFF);
            const bool mix = ps.mixes != 0;
            __m128i p0, p1;
            ReadPicks4(lv, ps, uu, vv, wu, wv, &p0, &p1);
            for (int k = 0; k < 4; ++k) {  // r, g, b, a: bits 16, 8, 0, 24
                int shift = k == 3 ? 24 : 16 - 8 * k;
                __m128 t = _mm_cvtepi32_ps(
                    _mm_and_si128(_mm_srl_epi32(p0, _mm_cvtsi32_si128(shift)), byte));
                if (mix) {
                    __m128 b = _mm_cvtepi32_ps(
                        _mm_and_si128(_mm_srl_epi32(p1, _mm_cvtsi32_si128(shift)), byte));
                    t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(b, t), f));
                }
                t = _mm_mul_ps(t, scale);
                __m128 d = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(rgba[k] + i), zero), one);
                unsigned mode = k < 3 ? cm : am;
                if (mode == FAST_MODULATE)
                    t = _mm_mul_ps(t, d);
                else if (mode == FAST_DIFFUSE)
                    t = d;
                _mm_storeu_ps(rgba[k] + i, t);
            }
        };
        int i = 0;
        if (affine) {
            Picks ps{};
            for (int k = 0; k < 4; ++k)
                ps.l0[k] = pick.l0, ps.l1[k] = pick.l1, ps.f[k] = pick.f;
            ps.same = true;
            ps.mixes = pick.l1 != pick.l0 && pick.f > 0 ? 15u : 0u;
            for (int32_t& m : ps.mixing)
                m = ps.mixes ? -1 : 0;
            for (; i + 4 <= n; i += 4)
                four(i, ps, _mm_set1_ps(pick.f));
        } else {
            // Each pixel its own level of detail, four at once (a pixel
            // that does not mix adds 0 times the difference: its own value).
            for (; i + 4 <= n; i += 4) {
                alignas(16) float fk[4];
                // rho2Of, four at once: max(x, y) as std::max(x, y) takes it.
                __m128 uu = _mm_loadu_ps(u + i), vv = _mm_loadu_ps(v + i), ww = _mm_loadu_ps(w + i);
                auto term = [&](float slope, __m128 c, float wslope, float size) {
                    __m128 d = _mm_sub_ps(_mm_set1_ps(slope), _mm_mul_ps(c, _mm_set1_ps(wslope)));
                    return _mm_mul_ps(_mm_mul_ps(d, ww), _mm_set1_ps(size));
                };
                __m128 ux = term(slopes[0], uu, slopes[4], w0), uy = term(slopes[1], uu, slopes[5], w0);
                __m128 vx = term(slopes[2], vv, slopes[4], h0), vy = term(slopes[3], vv, slopes[5], h0);
                __m128 along = _mm_add_ps(_mm_mul_ps(ux, ux), _mm_mul_ps(vx, vx));
                __m128 across = _mm_add_ps(_mm_mul_ps(uy, uy), _mm_mul_ps(vy, vy));
                const Picks ps = PickFromLod4(sm, Lod4(sm, _mm_max_ps(across, along)));
                for (int k = 0; k < 4; ++k)
                    fk[k] = ps.mixes >> k & 1 ? ps.f[k] : 0.0f;
                four(i, ps, _mm_load_ps(fk));
            }
        }
        for (; i < n; ++i) {
            if (!affine)
                pick = PickLevels(sm, rho2Of(u[i], v[i], w[i]));
            float uu = ReduceWrapClamp(wu, u[i]), vv = ReduceWrapClamp(wv, v[i]);
            uint32_t c0 = BilinearArgb(lv[pick.l0], uu, vv, wu, wv), c1 = 0;
            if (pick.l1 != pick.l0 && pick.f > 0)
                c1 = BilinearArgb(lv[pick.l1], uu, vv, wu, wv);
            finish(i, c0, c1, pick);
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        if (!affine)
            pick = PickLevels(sm, rho2Of(u[i], v[i], w[i]));
        float t[4];
        SampleArgb(sm, lv, pick, Reduce(sm.addr[0], u[i]), Reduce(sm.addr[1], v[i]), sm.addr, t);
        for (int k = 0; k < 4; ++k) {
            float d = rgba[k][i];
            d = d > 0 ? (d < 1 ? d : 1.0f) : 0.0f;
            unsigned mode = k < 3 ? cm : am;
            rgba[k][i] = mode == FAST_TEXTURE ? t[k] : mode == FAST_MODULATE ? t[k] * d : d;
        }
    }
}

bool StagesWideReads(bool on) {
#if defined(QV_STAGES_AVX2)
    return s_wide.exchange(on && HasAvx2());
#else
    (void)on;
    return false;
#endif
}

void StagesSampler(Sampler& sm, const DWORD* samp, const CBaseTexture* t, TilePool* pool) {
    BuildSampler(sm, samp, t, pool);
}

namespace {

// The usual read: a 2-D ARGB texture, bilinear, under WRAP or CLAMP.
bool Plain(const Sampler& sm) {
    return !sm.cube && sm.kind == TEX_ARGB && (sm.addr[0] == 1 || sm.addr[0] == 3) &&
           (sm.addr[1] == 1 || sm.addr[1] == 3) && Linear(sm.mag) && Linear(sm.min);
}

// A bias beyond the levels there are is as good as the last level.
float HoldBias(float bias) {
    return bias == bias ? std::clamp(bias, -32.0f, 32.0f) : 0.0f;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Four lanes' texels of two levels as Unpack gives them, each lane mixed
// (t += (t1 - t) * f) where it mixes two levels: channel by channel over
// the lanes, the same operations as one lane at a time.
inline void UnpackMix4(__m128i p0, __m128i p1, const PickLanes& p, float out[4][4]) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128 scale = _mm_set1_ps(1.0f / 255), vf = p.f;
    const __m128 on = p.mixing;
    for (int k = 0; k < 4; ++k) {  // r, g, b, a: bits 16, 8, 0, 24
        const __m128i shift = _mm_cvtsi32_si128(k == 3 ? 24 : 16 - 8 * k);
        __m128 t = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(p0, shift), byte)), scale);
        if (p.mixes) {
            __m128 t1 = _mm_mul_ps(
                _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(p1, shift), byte)), scale);
            __m128 m = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(t1, t), vf));
            t = _mm_or_ps(_mm_and_ps(on, m), _mm_andnot_ps(on, t));
        }
        _mm_storeu_ps(out[k], t);
    }
}

#if defined(QV_STAGES_AVX2)
// UnpackMix4 eight lanes at a time: two channels a register (r | g, then
// b | a, each level's own register), mixed and stored two rows at once;
// lane by lane the same operations.
__attribute__((target("avx2"), always_inline)) inline void UnpackMix8(__m256i a, __m256i b,
                                                                      __m128 f, __m128 mixing,
                                                                      bool mixes, float out[4][4]) {
    // a, b: each level's four texels in both halves; r, g, b, a: bytes 2,
    // 1, 0, 3 of each texel.
    constexpr char z = char(0x80);
    const __m256i rg = _mm256_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z,
                                        1, z, z, z, 5, z, z, z, 9, z, z, z, 13, z, z, z);
    const __m256i ba = _mm256_setr_epi8(0, z, z, z, 4, z, z, z, 8, z, z, z, 12, z, z, z,
                                        3, z, z, z, 7, z, z, z, 11, z, z, z, 15, z, z, z);
    const __m256 scale = _mm256_set1_ps(1.0f / 255);
    __m256 t[2] = {_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(a, rg)), scale),
                   _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(a, ba)), scale)};
    if (mixes) {
        const __m256 t1[2] = {
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(b, rg)), scale),
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(b, ba)), scale)};
        const __m256 vf = _mm256_set_m128(f, f), on = _mm256_set_m128(mixing, mixing);
        for (int k = 0; k < 2; ++k) {
            const __m256 m = _mm256_add_ps(t[k], _mm256_mul_ps(_mm256_sub_ps(t1[k], t[k]), vf));
            t[k] = _mm256_blendv_ps(t[k], m, on);
        }
    }
    float* const o = &out[0][0];  // the four rows, one after another
    _mm256_storeu_ps(o, t[0]);
    _mm256_storeu_ps(o + 8, t[1]);
}

// ReduceWrapClamp4 of eight lanes under WRAP: lane by lane the same
// operations.
__attribute__((target("avx2"), always_inline)) inline __m256 ReduceWrap8(__m256 x) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 ok =
        _mm256_cmp_ps(_mm256_and_ps(x, absMask), _mm256_set1_ps(8388608.0f), _CMP_LT_OS);
    x = _mm256_and_ps(ok, x);
    // Floor4's floor.
    const __m256i t = _mm256_cvttps_epi32(x);
    const __m256 above = _mm256_cmp_ps(_mm256_cvtepi32_ps(t), x, _CMP_GT_OS);
    const __m256i fl =
        _mm256_sub_epi32(t, _mm256_and_si256(_mm256_castps_si256(above), _mm256_set1_epi32(1)));
    x = _mm256_sub_ps(x, _mm256_cvtepi32_ps(fl));
    return _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(1.0f), _CMP_LT_OS), x);
}
#endif

// The usual read (Plain) of four lanes: each its own level of detail, as
// StagesSample picks it (max(x, y) as std::max(y, x) takes it), read
// bilinear four lanes at a time: the texels in each lane's two levels, for
// UnpackMix4 to mix by each lane's own fraction. vb: the lanes' biases, held.
struct PlainReads {
    __m128i c0, c1;
    PickLanes p;
};

// The derivatives Plain4 reads: of s and t along x and y.
struct Slopes4 {
    __m128 sx, tx, sy, ty;
};

inline Slopes4 SlopesOf(const float dx[3][4], const float dy[3][4]) {
    return {_mm_loadu_ps(dx[0]), _mm_loadu_ps(dx[1]), _mm_loadu_ps(dy[0]), _mm_loadu_ps(dy[1])};
}

// Plain4's levels. With one level to read, or no mip filter, the level of
// detail changes nothing (both filters are bilinear): it is not worked out.
inline PickLanes PlainLod4(const Sampler& sm, const Slopes4& d, __m128 vb) {
    if (sm.first == sm.last || sm.mip == D3DTEXF_NONE)
        return PickLanes4(sm, _mm_setzero_ps());
    const TexLevel* lv = sm.lv[0];
    const __m128 vw = _mm_set1_ps(float(lv[sm.first].w << sm.first));
    const __m128 vh = _mm_set1_ps(float(lv[sm.first].h << sm.first));
    __m128 ux = _mm_mul_ps(d.sx, vw), vx = _mm_mul_ps(d.tx, vh);
    __m128 uy = _mm_mul_ps(d.sy, vw), vy = _mm_mul_ps(d.ty, vh);
    __m128 along = _mm_add_ps(_mm_mul_ps(ux, ux), _mm_mul_ps(vx, vx));
    __m128 across = _mm_add_ps(_mm_mul_ps(uy, uy), _mm_mul_ps(vy, vy));
    return PickLanes4(sm, Lod4(sm, _mm_max_ps(across, along), vb));
}

inline PlainReads Plain4(const Sampler& sm, const float c[3][4], const float dx[3][4],
                         const float dy[3][4], __m128 vb) {
    PlainReads r;
    r.p = PlainLod4(sm, SlopesOf(dx, dy), vb);
    const bool wu = sm.addr[0] == 1, wv = sm.addr[1] == 1;
    const __m128 u = ReduceWrapClamp4(wu, _mm_loadu_ps(c[0]));
    const __m128 v = ReduceWrapClamp4(wv, _mm_loadu_ps(c[1]));
    ReadPicks4(sm.lv[0], PicksOf(r.p), u, v, wu, wv, &r.c0, &r.c1);
    return r;
}

#if defined(QV_STAGES_AVX2)
// Plain4 and its mix compiled for processors with AVX2 (the same
// operations, wider registers where they serve): four lanes of the same
// levels read here, without a call; others as ReadPicks4 reads them.
__attribute__((target("avx2"))) void Plain4Wide(const Sampler& sm, const float c[3][4],
                                                __m128 sx, __m128 tx, __m128 sy, __m128 ty,
                                                __m128 vb, float out[4][4]) {
    const PickLanes p = PlainLod4(sm, {sx, tx, sy, ty}, vb);
    const bool wu = sm.addr[0] == 1, wv = sm.addr[1] == 1;
    // Rows s and t, each loaded as the caller stored it (one load across
    // two stores just made waits for both); reduced together under WRAP,
    // else row by row (which measured faster there).
    const __m256 uv = wu && wv ? ReduceWrap8(_mm256_set_m128(_mm_loadu_ps(c[1]),
                                                             _mm_loadu_ps(c[0])))
                               : _mm256_set_m128(ReduceWrapClamp4(wv, _mm_loadu_ps(c[1])),
                                                 ReduceWrapClamp4(wu, _mm_loadu_ps(c[0])));
    if (p.same) {
        const TexLevel* la = sm.lv[0];
        const int32_t l0 = _mm_cvtsi128_si32(p.l0);
        for (int32_t l = 0; l < l0; ++l) {  // counted, as ReadPicks4 does
            ++la;
            __asm__("" : "+r"(la));
        }
        if (!p.mixes && Fits31(*la)) {
            const __m256i a = InOrder(Bilinear4WideBody(*la, uv, wu, wv), 0);
            UnpackMix8(a, a, p.f, p.mixing, false, out);
            return;
        }
        if (p.mixes && Fits31(la[0]) && Fits31(la[1])) {
            const __m256i packed =
                Bilinear8Body(la[0], la[1], _mm256_permute2f128_ps(uv, uv, 0x00),
                              _mm256_permute2f128_ps(uv, uv, 0x11), wu, wv);
            UnpackMix8(InOrder(packed, 0), InOrder(packed, 1), p.f, p.mixing, true, out);
            return;
        }
    }
    __m128i c0, c1;
    ReadPicks4(sm.lv[0], PicksOf(p), _mm256_castps256_ps128(uv), _mm256_extractf128_ps(uv, 1), wu,
               wv, &c0, &c1);
    UnpackMix8(_mm256_broadcastsi128_si256(c0), _mm256_broadcastsi128_si256(c1), p.f, p.mixing,
               p.mixes != 0, out);
}
#endif

}  // namespace
#endif

namespace {

#if defined(__SSE2__)
// The lanes' biases held (none: 0); a NaN bias is 0 before the clamp.
inline __m128 HoldBias4(const float* bias) {
    if (!bias)
        return _mm_setzero_ps();
    __m128 vb = _mm_loadu_ps(bias);
    vb = _mm_and_ps(_mm_cmpord_ps(vb, vb), vb);
    return _mm_min_ps(_mm_max_ps(vb, _mm_set1_ps(-32.0f)), _mm_set1_ps(32.0f));
}
#endif

// StagesSample4 but for the wide reads of the usual read.
__attribute__((noinline)) void Sample4(const Sampler& sm, const float c[3][4],
                                       const float dx[3][4], const float dy[3][4],
                                       const float* bias, float out[4][4]) {
    alignas(16) float b[4];
#if defined(__SSE2__)
    const __m128 vb = HoldBias4(bias);
    _mm_store_ps(b, vb);
    if (Plain(sm)) {
        const PlainReads r = Plain4(sm, c, dx, dy, vb);
        UnpackMix4(r.c0, r.c1, r.p, out);
        return;
    }
#else
    for (int l = 0; l < 4; ++l)
        b[l] = bias ? HoldBias(bias[l]) : 0.0f;
#endif
    for (int l = 0; l < 4; ++l) {
        float cc[3] = {c[0][l], c[1][l], c[2][l]}, x[3] = {dx[0][l], dx[1][l], dx[2][l]},
              y[3] = {dy[0][l], dy[1][l], dy[2][l]}, t[4];
        StagesSample(sm, cc, x, y, b[l], t);
        for (int k = 0; k < 4; ++k)
            out[k][l] = t[k];
    }
}

}  // namespace

void StagesSample4(const Sampler& sm, const float c[3][4], const float dx[3][4],
                   const float dy[3][4], const float* bias, float out[4][4]) {
#if defined(QV_STAGES_AVX2)
    if (s_wide.load(std::memory_order_relaxed) && Plain(sm)) {
        Plain4Wide(sm, c, _mm_loadu_ps(dx[0]), _mm_loadu_ps(dx[1]), _mm_loadu_ps(dy[0]),
                   _mm_loadu_ps(dy[1]), HoldBias4(bias), out);
        return;
    }
#endif
    Sample4(sm, c, dx, dy, bias, out);
}

void StagesSampleQuad(const Sampler& sm, const float c[3][4], const float* bias,
                      float out[4][4]) {
#if defined(QV_STAGES_AVX2)
    if (s_wide.load(std::memory_order_relaxed) && Plain(sm)) {
        // The differences of s and t, a component's four lanes at once.
        const __m128 s = _mm_loadu_ps(c[0]), t = _mm_loadu_ps(c[1]);
        auto across = [](__m128 x) {
            return _mm_sub_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1)),
                              _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0)));
        };
        auto down = [](__m128 x) {
            return _mm_sub_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 2, 3, 2)),
                              _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 1, 0)));
        };
        Plain4Wide(sm, c, across(s), across(t), down(s), down(t), HoldBias4(bias), out);
        return;
    }
#endif
    // Only a cube's faces are chosen by r; a 2-D read's levels come from s
    // and t alone, so r's differences are not taken for it.
    float dx[3][4] = {}, dy[3][4] = {};
    const int n = sm.cube ? 3 : 2;
    for (int l = 0; l < 4; ++l) {
        const int row = l & 2, col = l & 1;
        for (int k = 0; k < n; ++k) {
            dx[k][l] = c[k][row | 1] - c[k][row];
            dy[k][l] = c[k][col | 2] - c[k][col];
        }
    }
    StagesSample4(sm, c, dx, dy, bias, out);
}

void StagesSample(const Sampler& sm, const float c[3], const float dx[3], const float dy[3],
                  float bias, float out[4]) {
    bias = HoldBias(bias);
    const bool wu = sm.addr[0] == 1, wv = sm.addr[1] == 1;
    if (!Plain(sm)) {
        Sample(sm, c, dx, dy, out, bias);
        return;
    }
    // The usual read, bilinear under WRAP or CLAMP: Sample's arithmetic
    // without its general addressing, so the texels are the same.
    const TexLevel* lv = sm.lv[0];
    float w0 = float(lv[sm.first].w << sm.first), h0 = float(lv[sm.first].h << sm.first);
    float ux = dx[0] * w0, vx = dx[1] * h0, uy = dy[0] * w0, vy = dy[1] * h0;
    Pick p = PickLevels(sm, std::max(ux * ux + vx * vx, uy * uy + vy * vy), bias);
    float u = ReduceWrapClamp(wu, c[0]), v = ReduceWrapClamp(wv, c[1]);
    Unpack(BilinearArgb(lv[p.l0], u, v, wu, wv), out);
    if (p.l1 != p.l0 && p.f > 0) {
        float b[4];
        Unpack(BilinearArgb(lv[p.l1], u, v, wu, wv), b);
        for (int k = 0; k < 4; ++k)
            out[k] += (b[k] - out[k]) * p.f;
    }
}

namespace stagepixel {

// A stage's coordinates (s, t, r) and their derivatives from its set's
// values c and their derivatives cx, cy, divided under projection.
inline void StageCoords(const Stage& g, const float* c, const float* cx, const float* cy,
                        float q[3], float qx[3], float qy[3]) {
    if (g.project) {
        int d = int(g.project) - 1;
        float inv = c[d] != 0 ? 1 / c[d] : 0.0f;
        for (int k = 0; k < 3; ++k) {
            q[k] = c[k] * inv;
            qx[k] = (cx[k] - q[k] * cx[d]) * inv;
            qy[k] = (cy[k] - q[k] * cy[d]) * inv;
        }
    } else {
        for (int k = 0; k < 3; ++k)
            q[k] = c[k], qx[k] = cx[k], qy[k] = cy[k];
    }
}

// One stage of one pixel after its texel: current becomes the stage's
// result, shift the bump it gives the next stage's coordinates.
inline void StageCombine(const Stages& s, const Stage& g, bool useTex, const float* diffuse,
                         const float tex[4], float current[4], float shift[2]) {
    if (g.cop == TOP_BUMPENVMAP) {
        // (du, dv) from the texel moves the next stage's coordinates.
        float du = useTex ? tex[0] : 0, dv = useTex ? tex[1] : 0;
        shift[0] = g.bump[0] * du + g.bump[2] * dv;
        shift[1] = g.bump[1] * du + g.bump[3] * dv;
        return;  // its colour and alpha are CURRENT
    }
    shift[0] = shift[1] = 0;
    bool passC = !g.sample && ReadsTexture(g.cop, g.carg1, g.carg2);
    bool passA = !g.sample && ReadsTexture(g.aop, g.aarg1, g.aarg2);
    float a1[4], a2[4], b1[4], b2[4];
    Arg(g.carg1, diffuse, current, tex, s.tfactor, a1);
    Arg(g.carg2, diffuse, current, tex, s.tfactor, a2);
    Arg(g.aarg1, diffuse, current, tex, s.tfactor, b1);
    Arg(g.aarg2, diffuse, current, tex, s.tfactor, b2);
    float next[4];
    for (int k = 0; k < 3; ++k)
        next[k] = passC ? current[k] : Op(g.cop, a1[k], a2[k], tex[3], current[3], a1[3]);
    next[3] = passA || g.aop == TOP_BUMPENVMAP
                  ? current[3]
                  : Op(g.aop, b1[3], b2[3], tex[3], current[3], b1[3]);
    std::memcpy(current, next, 4 * sizeof(float));
}

}  // namespace stagepixel

using stagepixel::StageCombine;
using stagepixel::StageCoords;

void StagesShade(const Stages& s, const float* var, const float* ddx, const float* ddy,
                 float out[4]) {
    float diffuse[4], current[4];
    for (int k = 0; k < 4; ++k)
        diffuse[k] = std::clamp(var[k], 0.0f, 1.0f);
    std::memcpy(current, diffuse, sizeof current);
    float shift[2] = {0, 0};  // the bump of the stage before
    static constexpr float kZero[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < s.count; ++i) {
        const Stage& g = s.st[i];
        float tex[4] = {1, 1, 1, 1};
        bool useTex = g.sample && g.coordVar >= 0;
        if (useTex) {
            const float* c = var + g.coordVar;
            const float* cx = ddx ? ddx + g.coordVar : kZero;
            const float* cy = ddy ? ddy + g.coordVar : kZero;
            float q[3], qx[3], qy[3];
            StageCoords(g, c, cx, cy, q, qx, qy);
            q[0] += shift[0];
            q[1] += shift[1];
            Sample(s.sm[i], q, qx, qy, tex);
        }
        StageCombine(s, g, useTex, diffuse, tex, current, shift);
    }
    std::memcpy(out, current, sizeof current);
}

#if defined(__SSE2__)
namespace stagelanes {

// The four lanes of a channel: StageCombine's arithmetic, lane by lane.
inline __m128 Clamp01x4(__m128 r) {
    // NaN and below 0 give 0 (+0 for -0), above 1 gives 1: as Op's clamp.
    return _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps(1));
}

// Arg's four channels of the four lanes from src (DIFFUSE, CURRENT,
// TEXTURE, TFACTOR: four channels each), and its alpha alone.
inline void Arg4(DWORD a, const __m128* const* src, __m128 out[4]) {
    const __m128* v = src[a & TA_SELECTMASK];
    for (int k = 0; k < 4; ++k)
        out[k] = v[a & TA_ALPHAREPLICATE ? 3 : k];
    if (a & TA_COMPLEMENT) {
        for (int k = 0; k < 4; ++k)
            out[k] = _mm_sub_ps(_mm_set1_ps(1), out[k]);
    }
}

inline __m128 ArgAlpha4(DWORD a, const __m128* const* src) {
    const __m128 v = src[a & TA_SELECTMASK][3];
    return a & TA_COMPLEMENT ? _mm_sub_ps(_mm_set1_ps(1), v) : v;
}

// Op over channels [0, n) of the arguments (a1A: argument 1's alpha).
template <int N>
inline void Op4(DWORD op, const __m128* a1, const __m128* a2, __m128 texA, __m128 curA,
                __m128 a1A, __m128* r) {
    const __m128 one = _mm_set1_ps(1);
    switch (op) {
    case TOP_SELECTARG1:
        for (int k = 0; k < N; ++k)
            r[k] = a1[k];
        break;
    case TOP_SELECTARG2:
        for (int k = 0; k < N; ++k)
            r[k] = a2[k];
        break;
    case TOP_MODULATE:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_mul_ps(a1[k], a2[k]);
        break;
    case TOP_MODULATE2X:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2), a1[k]), a2[k]);
        break;
    case TOP_ADD:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_add_ps(a1[k], a2[k]);
        break;
    case TOP_ADDSMOOTH:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_sub_ps(_mm_add_ps(a1[k], a2[k]), _mm_mul_ps(a1[k], a2[k]));
        break;
    case TOP_BLENDTEXTUREALPHA:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_add_ps(_mm_mul_ps(a1[k], texA), _mm_mul_ps(a2[k], _mm_sub_ps(one, texA)));
        break;
    case TOP_BLENDTEXTUREALPHAPM:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_add_ps(a1[k], _mm_mul_ps(a2[k], _mm_sub_ps(one, texA)));
        break;
    case TOP_BLENDCURRENTALPHA:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_add_ps(_mm_mul_ps(a1[k], curA), _mm_mul_ps(a2[k], _mm_sub_ps(one, curA)));
        break;
    case TOP_MODULATEALPHA_ADDCOLOR:
        for (int k = 0; k < N; ++k)
            r[k] = _mm_add_ps(a1[k], _mm_mul_ps(a1A, a2[k]));
        break;
    default:
        for (int k = 0; k < N; ++k)
            r[k] = a1[k];
        break;
    }
    for (int k = 0; k < N; ++k)
        r[k] = Clamp01x4(r[k]);
}

// One resolved stage of the four lanes: current becomes its result.
inline void Step4(const StageStep& p, const __m128* diffuse, const __m128* tex,
                  const __m128* tfactor, __m128* current) {
    const __m128* const src[4] = {diffuse, current, tex, tfactor};
    __m128 next[4];
    if (p.cop) {
        __m128 a1[4], a2[4];
        Arg4(p.c1, src, a1);
        Arg4(p.c2, src, a2);
        Op4<3>(p.cop, a1, a2, tex[3], current[3], a1[3], next);
    } else {
        next[0] = current[0], next[1] = current[1], next[2] = current[2];
    }
    if (p.aop) {
        const __m128 b1 = ArgAlpha4(p.a1, src), b2 = ArgAlpha4(p.a2, src);
        Op4<1>(p.aop, &b1, &b2, tex[3], current[3], b1, &next[3]);
    } else {
        next[3] = current[3];
    }
    for (int k = 0; k < 4; ++k)
        current[k] = next[k];
}

}  // namespace stagelanes
#endif

void StagesShade4(const Stages& s, const float (*var)[4], const float (*ddx)[4],
                  const float (*ddy)[4], float out[4][4]) {
#if defined(__SSE2__)
    if (s.stepped) {
        // Channel by channel, the four lanes at once: each lane the
        // arithmetic of one pixel of StagesShade.
        using namespace stagelanes;
        __m128 diffuse[4], current[4], tfactor[4];
        const __m128 one = _mm_set1_ps(1);
        for (int k = 0; k < 4; ++k) {
            // std::clamp(v, 0, 1): v < 0 gives 0, 1 < v gives 1, else v
            // (NaN and -0 kept).
            const __m128 v = _mm_loadu_ps(var[k]);
            const __m128 below = _mm_cmplt_ps(v, _mm_setzero_ps()), above = _mm_cmplt_ps(one, v);
            diffuse[k] = current[k] = _mm_andnot_ps(
                below, _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, v)));
            tfactor[k] = _mm_set1_ps(s.tfactor[k]);
        }
        const __m128 zero = _mm_setzero_ps();
        for (unsigned i = 0; i < s.count; ++i) {
            const StageStep& p = s.step[i];
            __m128 tex[4];
            if (p.tex) {
                const Stage& g = s.st[i];
                const int cv = g.coordVar;
                float q[3][4], qx[3][4], qy[3][4];
                alignas(16) float t[4][4];
                if (g.project) {
                    for (int l = 0; l < 4; ++l) {
                        float c[4], cx[4], cy[4], a[3], ax[3], ay[3];
                        for (int k = 0; k < 4; ++k) {
                            c[k] = var[cv + k][l];
                            cx[k] = ddx[cv + k][l];
                            cy[k] = ddy[cv + k][l];
                        }
                        StageCoords(g, c, cx, cy, a, ax, ay);
                        for (int k = 0; k < 3; ++k)
                            q[k][l] = a[k], qx[k][l] = ax[k], qy[k][l] = ay[k];
                    }
                } else {
                    for (int k = 0; k < 3; ++k) {
                        std::memcpy(q[k], var[cv + k], sizeof q[k]);
                        std::memcpy(qx[k], ddx[cv + k], sizeof qx[k]);
                        std::memcpy(qy[k], ddy[cv + k], sizeof qy[k]);
                    }
                }
                // The bump the stage before gives: none (no bump stage is
                // stepped), added as StagesShade adds it.
                for (int k = 0; k < 2; ++k)
                    _mm_storeu_ps(q[k], _mm_add_ps(_mm_loadu_ps(q[k]), zero));
                StagesSample4(s.sm[i], q, qx, qy, nullptr, t);
                for (int k = 0; k < 4; ++k)
                    tex[k] = _mm_load_ps(t[k]);
            } else {
                for (int k = 0; k < 4; ++k)
                    tex[k] = _mm_set1_ps(1);
            }
            Step4(p, diffuse, tex, tfactor, current);
        }
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(out[k], current[k]);
        return;
    }
#endif
    float diffuse[4][4], current[4][4];  // lane, channel
    float shift[4][2] = {};
    for (int l = 0; l < 4; ++l) {
        for (int k = 0; k < 4; ++k)
            diffuse[l][k] = std::clamp(var[k][l], 0.0f, 1.0f);
        std::memcpy(current[l], diffuse[l], sizeof current[l]);
    }
    for (unsigned i = 0; i < s.count; ++i) {
        const Stage& g = s.st[i];
        float tex[4][4];  // lane, channel
        bool useTex = g.sample && g.coordVar >= 0;
        if (useTex) {
            // The four pixels' reads at once: StagesSample4 gives the texels
            // of four reads, as Sample would.
            float q[3][4], qx[3][4], qy[3][4], t[4][4];
            for (int l = 0; l < 4; ++l) {
                float c[4], cx[4], cy[4], a[3], ax[3], ay[3];
                for (int k = 0; k < 4; ++k) {
                    c[k] = var[g.coordVar + k][l];
                    cx[k] = ddx[g.coordVar + k][l];
                    cy[k] = ddy[g.coordVar + k][l];
                }
                StageCoords(g, c, cx, cy, a, ax, ay);
                a[0] += shift[l][0];
                a[1] += shift[l][1];
                for (int k = 0; k < 3; ++k)
                    q[k][l] = a[k], qx[k][l] = ax[k], qy[k][l] = ay[k];
            }
            StagesSample4(s.sm[i], q, qx, qy, nullptr, t);
            for (int l = 0; l < 4; ++l)
                for (int k = 0; k < 4; ++k)
                    tex[l][k] = t[k][l];
        } else {
            std::fill(&tex[0][0], &tex[0][0] + 16, 1.0f);
        }
        for (int l = 0; l < 4; ++l)
            StageCombine(s, g, useTex, diffuse[l], tex[l], current[l], shift[l]);
    }
    for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 4; ++k)
            out[k][l] = current[l][k];
}

}  // namespace win::d3d
