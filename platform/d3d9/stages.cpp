// Texture sampling and the stage combiner (stages.h).
#include "platform/d3d9/stages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/render.h"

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

float BitsFloat(DWORD d) {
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

// The level's texels as ARGB 8888, decoded when the bytes or the converter
// changed since the last time.
const uint32_t* Decoded(const Image& im) {
    uint64_t gen = s_convertGeneration.load();
    if (im.decodedVersion == im.version && im.decodedConverter == gen &&
        im.decoded.size() == size_t(im.width) * im.height)
        return im.decoded.data();
    im.decoded.assign(size_t(im.width) * im.height, 0xFF000000u);
    D3dLevelConverter convert = s_convert.load();
    bool done = convert && !im.bytes.empty() &&
                convert(im.format, im.width, im.height, im.pitch, im.bytes.data(),
                        im.decoded.data());
    if (!done && D3dFormatIsColor(im.format) && im.info) {
        size_t px = im.info->bits / 8;
        for (UINT y = 0; y < im.height; ++y)
            for (UINT x = 0; x < im.width; ++x)
                im.decoded[size_t(y) * im.width + x] =
                    D3dColorLoad(im.format, im.bytes.data() + size_t(y) * im.pitch + x * px);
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

void BuildSampler(Sampler& sm, const DWORD* samp, const CBaseTexture* t) {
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
                lv.argb = Decoded(im);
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
    sm.mag = samp[D3DSAMP_MAGFILTER];
    sm.min = samp[D3DSAMP_MINFILTER];
    sm.mip = samp[D3DSAMP_MIPFILTER];
    sm.bias = BitsFloat(samp[D3DSAMP_MIPMAPLODBIAS]);
    if (!std::isfinite(sm.bias))
        sm.bias = 0;
    sm.bias = std::clamp(sm.bias, -32.0f, 32.0f);
    sm.bound = true;
}

}  // namespace

void StagesBuild(Stages& s, const State& st, const CBaseTexture* const* textures) {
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
            BuildSampler(s.sm[i], st.samp[i], textures[i]);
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
            float m = BitsFloat(t[D3DTSS_BUMPENVMAT00 + k]);
            g.bump[k] = std::isfinite(m) ? m : 0.0f;
        }
        s.count = i + 1;
    }
    // Only the default chain over no texture leaves the colour as it was.
    s.active = s.count > 0;
    if (s.count == 1 && !s.st[0].sample) {
        const Stage& g = s.st[0];
        bool plainColour = g.cop == TOP_MODULATE && (g.carg1 & 0x3F) == TA_TEXTURE &&
                           ((g.carg2 & 0x3F) == TA_CURRENT || (g.carg2 & 0x3F) == TA_DIFFUSE);
        bool plainAlpha = g.aop == TOP_SELECTARG1 && (g.aarg1 & 0x3F) == TA_TEXTURE;
        s.active = !(plainColour && plainAlpha);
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

// A coordinate made safe to scale: NaN is 0; the repeating modes reduce it
// to one period; the others need it only a little beyond [0, 1].
inline float Reduce(DWORD mode, float u) {
    if (!(u == u))
        return 0;
    if (mode == 2) {
        u = u - 2.0f * std::floor(u * 0.5f);
        return u == u ? u : 0.0f;
    }
    if (mode == 3 || mode == 4 || mode == 5)
        return std::clamp(u, -2.0f, 3.0f);
    u = u - std::floor(u);
    return u == u ? u : 0.0f;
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

void SampleLevel(const Sampler& sm, const TexLevel& lv, DWORD filter, float u, float v,
                 const DWORD addr[2], float out[4]) {
    float x = u * float(lv.w), y = v * float(lv.h);
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC) {
        int32_t ix = Address(addr[0], int32_t(std::floor(x)), lv.w);
        int32_t iy = Address(addr[1], int32_t(std::floor(y)), lv.h);
        Texel(sm, lv, ix, iy, out);
        return;
    }
    x -= 0.5f, y -= 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    float fx = x - fx0, fy = y - fy0;
    int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
    int32_t ax0 = Address(addr[0], x0, lv.w), ax1 = Address(addr[0], x0 + 1, lv.w);
    int32_t ay0 = Address(addr[1], y0, lv.h), ay1 = Address(addr[1], y0 + 1, lv.h);
    float t00[4], t10[4], t01[4], t11[4];
    Texel(sm, lv, ay0 < 0 ? -1 : ax0, ay0, t00);
    Texel(sm, lv, ay0 < 0 ? -1 : ax1, ay0, t10);
    Texel(sm, lv, ay1 < 0 ? -1 : ax0, ay1, t01);
    Texel(sm, lv, ay1 < 0 ? -1 : ax1, ay1, t11);
    for (int k = 0; k < 4; ++k) {
        float top = t00[k] + (t10[k] - t00[k]) * fx;
        float bottom = t01[k] + (t11[k] - t01[k]) * fx;
        out[k] = top + (bottom - top) * fy;
    }
}

// u, v in [0, 1] of a face (or the 2-D texture) and the level of detail's
// square of the longest derivative, in level-0 texels.
void SampleFace(const Sampler& sm, unsigned face, float u, float v, float rho2,
                const DWORD addr[2], float out[4]) {
    float lod = rho2 > 0 ? 0.5f * std::log2(rho2) + sm.bias : -1000.0f;
    if (!(lod == lod))
        lod = 0;
    const TexLevel* lv = sm.lv[face];
    if (lod <= 0 || sm.first == sm.last) {
        SampleLevel(sm, lv[sm.first], lod <= 0 ? sm.mag : sm.min, u, v, addr, out);
        return;
    }
    if (sm.mip == D3DTEXF_NONE) {
        SampleLevel(sm, lv[sm.first], sm.min, u, v, addr, out);
        return;
    }
    lod = std::min(lod, 64.0f);
    if (sm.mip == D3DTEXF_LINEAR) {
        float fl = std::floor(lod);
        int32_t l0 = std::clamp(int32_t(fl), sm.first, sm.last);
        int32_t l1 = std::clamp(int32_t(fl) + 1, sm.first, sm.last);
        float f = lod - fl;
        SampleLevel(sm, lv[l0], sm.min, u, v, addr, out);
        if (l1 == l0 || f == 0)
            return;
        float b[4];
        SampleLevel(sm, lv[l1], sm.min, u, v, addr, b);
        for (int k = 0; k < 4; ++k)
            out[k] += (b[k] - out[k]) * f;
        return;
    }
    int32_t l = std::clamp(int32_t(std::floor(lod + 0.5f)), sm.first, sm.last);
    SampleLevel(sm, lv[l], sm.min, u, v, addr, out);
}

// c: coordinates (s, t, r); dx, dy: their derivatives.
void Sample(const Sampler& sm, const float c[3], const float dx[3], const float dy[3],
            float out[4]) {
    float w0 = float(sm.lv[0][sm.first].w << sm.first), h0 = float(sm.lv[0][sm.first].h << sm.first);
    if (!sm.cube) {
        float ux = dx[0] * w0, vx = dx[1] * h0, uy = dy[0] * w0, vy = dy[1] * h0;
        float rho2 = std::max(ux * ux + vx * vx, uy * uy + vy * vy);
        float u = Reduce(sm.addr[0], c[0]), v = Reduce(sm.addr[1], c[1]);
        SampleFace(sm, 0, u, v, rho2, sm.addr, out);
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
    SampleFace(sm, face, std::clamp(s, 0.0f, 1.0f), std::clamp(t, 0.0f, 1.0f), rho2, kClamp, out);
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
        float nextShift[2] = {0, 0};
        bool useTex = g.sample && g.coordVar >= 0;
        if (useTex) {
            const float* c = var + g.coordVar;
            const float* cx = ddx ? ddx + g.coordVar : kZero;
            const float* cy = ddy ? ddy + g.coordVar : kZero;
            float q[3], qx[3], qy[3];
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
            q[0] += shift[0];
            q[1] += shift[1];
            Sample(s.sm[i], q, qx, qy, tex);
        }
        if (g.cop == TOP_BUMPENVMAP) {
            // (du, dv) from the texel moves the next stage's coordinates.
            float du = useTex ? tex[0] : 0, dv = useTex ? tex[1] : 0;
            nextShift[0] = g.bump[0] * du + g.bump[2] * dv;
            nextShift[1] = g.bump[1] * du + g.bump[3] * dv;
            std::memcpy(shift, nextShift, sizeof shift);
            continue;  // its colour and alpha are CURRENT
        }
        std::memcpy(shift, nextShift, sizeof shift);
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
        std::memcpy(current, next, sizeof current);
    }
    std::memcpy(out, current, sizeof current);
}

}  // namespace win::d3d
