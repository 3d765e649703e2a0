// Rasterising and the per-pixel operations (raster.h).
//
// Coverage is exact integer arithmetic: positions snapped to 1/256 pixel,
// edge functions in 64 bits (positions stay within the guard band, below
// 2^15 pixels, so products stay below 2^47), and each row's span solved
// from them by floor division, which gives the same pixels as testing
// every centre. Everything a pixel gets (depth, 1/w, the interpolated
// values) is evaluated from planes at its own centre, never stepped from a
// neighbour, so the result does not depend on where a tile begins; 1/w and
// the values' planes are taken from the triangle's first pixel, not the
// screen's origin, so single precision near the triangle keeps its bits.
#include "platform/d3d9/raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/pshader.h"
#include "platform/d3d9/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace win::d3d {

// Outside the file's anonymous namespace: PixelState, which the header
// names, holds them.
enum TargetFormat {
    TF_A8R8G8B8, TF_X8R8G8B8, TF_R8G8B8, TF_R5G6B5, TF_X1R5G5B5, TF_A1R5G5B5, TF_A4R4G4B4,
    TF_X4R4G4B4, TF_A2R10G10B10, TF_R32F,
};

enum DepthKind { DK_NONE, DK_16, DK_24, DK_32 };

namespace {

enum : DWORD {
    RS_LASTPIXEL = 16, RS_FOGSTART = 36, RS_FOGEND = 37, RS_FOGDENSITY = 38,
    RS_STENCILFAIL = 53, RS_STENCILZFAIL = 54, RS_STENCILWRITEMASK = 59, RS_BLENDOP = 171,
    RS_SLOPESCALEDEPTHBIAS = 175, RS_BLENDFACTOR = 193, RS_SEPARATEALPHABLENDENABLE = 206,
    RS_SRCBLENDALPHA = 207, RS_DESTBLENDALPHA = 208, RS_BLENDOPALPHA = 209,
    RS_TWOSIDEDSTENCILMODE = 185, RS_CCW_STENCILFAIL = 186, RS_CCW_STENCILZFAIL = 187,
    RS_CCW_STENCILPASS = 188, RS_CCW_STENCILFUNC = 189,
};

float RasterBitsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

inline float Clamp01(float f) {
    return f > 0 ? (f < 1 ? f : 1.0f) : 0.0f;
}

inline uint32_t Quant(float c, float max) {
    return uint32_t(Clamp01(c) * max + 0.5f);
}

inline int64_t FloorDiv(int64_t a, int64_t b) {
    // b > 0 and |a| < 2^53: the double quotient is within one of the true
    // one, and integer products (which cannot overflow here) settle it;
    // cheaper than a 64-bit division on every row.
    int64_t q = int64_t(double(a) / double(b));
    while (q * b > a)
        --q;
    while ((q + 1) * b <= a)
        ++q;
    return q;
}

// The functions NEVER (1) .. ALWAYS (8) less one are masks of the outcomes
// they pass: 1 less, 2 equal, 4 greater. Values Direct3D 9 does not define
// pass everything, as ALWAYS. Without a branch on the outcome: depth tests
// of overlapping primitives are unpredictable.
inline uint32_t CompareMask(DWORD func) {
    return func >= 1 && func <= 8 ? func - 1 : 7;
}

inline bool Compare(DWORD func, uint32_t a, uint32_t b) {
    return (CompareMask(func) >> (unsigned(a >= b) + unsigned(a > b))) & 1;
}

inline uint32_t StencilOp(DWORD op, uint32_t s, uint32_t ref) {
    switch (op) {
    case 2: return 0;
    case 3: return ref & 0xFF;
    case 4: return s < 255 ? s + 1 : 255;
    case 5: return s > 0 ? s - 1 : 0;
    case 6: return ~s & 0xFF;
    case 7: return (s + 1) & 0xFF;
    case 8: return (s - 1) & 0xFF;
    default: return s;  // KEEP
    }
}

}  // namespace

struct PixelState {
    Image* target;
    Image* depth;
    TargetFormat fmt;
    size_t px;
    bool fog;
    DWORD fogTable;
    float fogColor[3];
    float fogStart, fogEnd, fogDensity;
    bool alphaTest;
    DWORD alphaFunc;
    uint32_t alphaRef;
    DepthKind dk;
    bool zTest, zWrite;
    DWORD zFunc;
    double zBias, slopeBias;
    bool stencil;
    DWORD sFunc, sFail, sZFail, sPass;
    uint32_t sRef, sMask, sWriteMask;
    bool blend;
    DWORD src, dst, op;
    DWORD srcA, dstA, opA;  // the alpha channel's: the colour's unless blended apart
    float blendFactor[4];
    uint32_t writeMask;
    Stages stages;  // under a pixel shader only its samplers, the shader's
    const PsProgram* shader;
    PsDraw shaderDraw;
    int shaderVar[9];  // the var of each coordinate set and of oD1, -1: none
    int shaderVars;
    // Bit i: var i reaches a pixel's bytes, so its plane is set up and it
    // is interpolated (under a pixel shader, the components the program
    // and the draw's samplers read; under the stages, the coordinates
    // their reads take).
    uint64_t readVars;
    // A quad whose pixels all fail the depth test changes nothing: a depth
    // test without stencil, and a shader that leaves the depth as it is.
    bool shaderEarlyDepth;
    bool shaderKills;  // the shader can leave a pixel unwritten
};

namespace rastervars {

std::atomic<bool> s_allVars{false};

// The vars a pixel shader's draw reads: v0's and each set's components the
// program reads, a cube texture's third coordinate, the coordinate a
// projected ps_1_x read divides by, and the fog value where vertex fog
// applies. The others are never evaluated: the quad keeps what it held.
uint64_t ShaderReadVars(const PixelState& p, const PsReads& r) {
    if (s_allVars.load(std::memory_order_relaxed))
        return ~0ull;
    uint64_t vars = uint64_t(r.comps[9]) << VAR_R;
    if (p.fog && p.fogTable == 0)
        vars |= 1ull << VAR_FOG;
    for (int i = 0; i < 9; ++i) {
        if (p.shaderVar[i] < 0)
            continue;
        unsigned comps = r.comps[i];
        if (i < 8) {
            for (unsigned st = 0; st < kPsSamplers; ++st) {
                if ((r.cubeStages[i] >> st & 1) && p.stages.sm[st].cube)
                    comps |= r.cube[i];
            }
            unsigned proj = p.shaderDraw.project[i];
            if ((r.projected >> i & 1) && proj)
                comps |= 1u << (proj - 1);
        }
        vars |= uint64_t(comps & 0xF) << p.shaderVar[i];
    }
    return vars;
}

// The vars the stages read: oD0 and the fog value, and of each sampling
// stage's coordinate set s and t on the one-stage span road (its only
// reads), s, t and r four pixels at a time, all four where the stage
// divides by one of them or the stages combine pixel by pixel (a bump
// stage).
uint64_t StageReadVars(const Stages& st) {
    if (s_allVars.load(std::memory_order_relaxed) || !st.active)
        return ~0ull;
    uint64_t vars = (1ull << VAR_TEX) - 1;
    for (unsigned i = 0; i < st.count; ++i) {
        const Stage& g = st.st[i];
        if (!g.sample || g.coordVar < 0)
            continue;
        const unsigned comps = st.fast ? 0x3u : g.project || !st.stepped ? 0xFu : 0x7u;
        vars |= uint64_t(comps) << g.coordVar;
    }
    return vars;
}

}  // namespace rastervars

using rastervars::ShaderReadVars;
using rastervars::StageReadVars;

void RasterInterpolateAllVars(bool all) {
    rastervars::s_allVars.store(all, std::memory_order_relaxed);
}

RasterBatch::RasterBatch() : ps(new PixelState{}) {}
RasterBatch::~RasterBatch() {
    delete ps;
    delete m_ccwStore;
}

// Two-sided stencil: counter-clockwise triangles draw with a copy of the
// pixel state that holds the counter-clockwise stencil function and
// operations.
void RasterBatch::BeginSides(const State& s) {
    const DWORD* rs = s.rs;
    ccw = nullptr;
    if (!ps->stencil || !rs[RS_TWOSIDEDSTENCILMODE])
        return;
    if (!m_ccwStore)
        m_ccwStore = new PixelState{};
    PixelState& c = *m_ccwStore;
    c = *ps;
    c.sFail = rs[RS_CCW_STENCILFAIL];
    c.sZFail = rs[RS_CCW_STENCILZFAIL];
    c.sPass = rs[RS_CCW_STENCILPASS];
    c.sFunc = rs[RS_CCW_STENCILFUNC];
    ccw = &c;
}

bool RasterBatch::Begin(const State& s, Image* target, Image* depth) {
    PixelState& p = *ps;
    p = PixelState{};
    p.target = target;
    switch (target->format) {
    case D3DFMT_A8R8G8B8: p.fmt = TF_A8R8G8B8; break;
    case D3DFMT_X8R8G8B8: p.fmt = TF_X8R8G8B8; break;
    case D3DFMT_R8G8B8: p.fmt = TF_R8G8B8; break;
    case D3DFMT_R5G6B5: p.fmt = TF_R5G6B5; break;
    case D3DFMT_X1R5G5B5: p.fmt = TF_X1R5G5B5; break;
    case D3DFMT_A1R5G5B5: p.fmt = TF_A1R5G5B5; break;
    case D3DFMT_A4R4G4B4: p.fmt = TF_A4R4G4B4; break;
    case D3DFMT_X4R4G4B4: p.fmt = TF_X4R4G4B4; break;
    case D3DFMT_A2R10G10B10: p.fmt = TF_A2R10G10B10; break;
    case D3DFMT_R32F: p.fmt = TF_R32F; break;
    default: return false;
    }
    p.px = target->info->bits / 8;
    const DWORD* rs = s.rs;
    p.fog = rs[D3DRS_FOGENABLE] != 0;
    p.fogTable = rs[D3DRS_FOGTABLEMODE];
    DWORD fc = rs[D3DRS_FOGCOLOR];
    p.fogColor[0] = float(fc >> 16 & 0xFF) / 255;
    p.fogColor[1] = float(fc >> 8 & 0xFF) / 255;
    p.fogColor[2] = float(fc & 0xFF) / 255;
    p.fogStart = RasterBitsFloat(rs[RS_FOGSTART]);
    p.fogEnd = RasterBitsFloat(rs[RS_FOGEND]);
    p.fogDensity = RasterBitsFloat(rs[RS_FOGDENSITY]);
    p.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    p.alphaFunc = rs[D3DRS_ALPHAFUNC];
    p.alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
    if (depth && depth->info) {
        p.depth = depth;
        p.dk = depth->info->bits == 16                   ? DK_16
               : depth->format == D3DFMT_D32             ? DK_32
                                                         : DK_24;
    }
    p.zTest = p.dk != DK_NONE && rs[D3DRS_ZENABLE] != 0;
    p.zWrite = p.zTest && rs[D3DRS_ZWRITEENABLE] != 0;
    p.zFunc = rs[D3DRS_ZFUNC];
    p.zBias = RasterBitsFloat(rs[D3DRS_DEPTHBIAS]);
    p.slopeBias = RasterBitsFloat(rs[RS_SLOPESCALEDEPTHBIAS]);
    if (!std::isfinite(p.zBias))
        p.zBias = 0;
    if (!std::isfinite(p.slopeBias))
        p.slopeBias = 0;
    p.stencil = p.depth && depth->info->stencilBits && rs[D3DRS_STENCILENABLE] != 0;
    p.sFunc = rs[D3DRS_STENCILFUNC];
    p.sFail = rs[RS_STENCILFAIL];
    p.sZFail = rs[RS_STENCILZFAIL];
    p.sPass = rs[D3DRS_STENCILPASS];
    p.sRef = rs[D3DRS_STENCILREF] & 0xFF;
    p.sMask = rs[D3DRS_STENCILMASK] & 0xFF;
    p.sWriteMask = rs[RS_STENCILWRITEMASK] & 0xFF;
    p.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    p.src = rs[D3DRS_SRCBLEND];
    p.dst = rs[D3DRS_DESTBLEND];
    p.op = rs[RS_BLENDOP];
    bool apart = rs[RS_SEPARATEALPHABLENDENABLE] != 0;
    p.srcA = apart ? rs[RS_SRCBLENDALPHA] : p.src;
    p.dstA = apart ? rs[RS_DESTBLENDALPHA] : p.dst;
    p.opA = apart ? rs[RS_BLENDOPALPHA] : p.op;
    auto both = [](DWORD& src, DWORD& dst) {
        if (src == 12) {  // BOTHSRCALPHA
            src = 5;
            dst = 6;
        } else if (src == 13) {  // BOTHINVSRCALPHA
            src = 6;
            dst = 5;
        }
    };
    both(p.src, p.dst);
    both(p.srcA, p.dstA);
    DWORD bf = rs[RS_BLENDFACTOR];
    p.blendFactor[0] = float(bf >> 16 & 0xFF) / 255;
    p.blendFactor[1] = float(bf >> 8 & 0xFF) / 255;
    p.blendFactor[2] = float(bf & 0xFF) / 255;
    p.blendFactor[3] = float(bf >> 24) / 255;
    p.writeMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;

    const D3DVIEWPORT9& vp = s.viewport;
    sx0 = int32_t(std::min<uint64_t>(vp.X, target->width));
    sy0 = int32_t(std::min<uint64_t>(vp.Y, target->height));
    sx1 = int32_t(std::min<uint64_t>(uint64_t(vp.X) + vp.Width, target->width));
    sy1 = int32_t(std::min<uint64_t>(uint64_t(vp.Y) + vp.Height, target->height));
    if (p.depth) {  // a smaller depth surface bounds the pixels too
        sx1 = std::min(sx1, int32_t(p.depth->width));
        sy1 = std::min(sy1, int32_t(p.depth->height));
    }
    p.stages.active = false;
    p.stages.fast = false;
    p.stages.vars = VAR_TEX;
    p.shader = nullptr;
    p.readVars = ~0ull;
    return true;
}

void RasterBatch::BeginStages(const State& s, const CBaseTexture* const* textures,
                              TilePool* pool) {
    StagesBuild(ps->stages, s, textures, pool);
    ps->readVars = StageReadVars(ps->stages);
    BeginSides(s);
}

void RasterBatch::BeginShader(const State& s, const PsProgram& prog,
                              const CBaseTexture* const* textures, TilePool* pool) {
    PixelState& p = *ps;
    p.shader = &prog;
    p.stages.active = false;
    p.stages.fast = false;
    PsDraw& d = p.shaderDraw;
    PsPrepare(prog, s.psConst, kPixelConsts, d);
    for (unsigned i = 0; i < kPsSamplers; ++i) {
        StagesSampler(p.stages.sm[i], s.samp[i], textures[i], pool);
        const DWORD* t = s.tss[i];
        for (int k = 0; k < 4; ++k)
            d.bump[i][k] = RasterBitsFloat(t[D3DTSS_BUMPENVMAT00 + k]);
        d.bump[i][4] = RasterBitsFloat(t[22 /* BUMPENVLSCALE */]);
        d.bump[i][5] = RasterBitsFloat(t[23 /* BUMPENVLOFFSET */]);
        for (float& f : d.bump[i])
            f = std::isfinite(f) ? f : 0.0f;
        DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        unsigned count = ttff & 0xFF;
        d.project[i] = (ttff & D3DTTFF_PROJECTED) ? (count >= 1 && count <= 4 ? count : 4) : 0;
    }
    d.samplers = p.stages.sm;
    p.shaderEarlyDepth = p.zTest && !p.stencil && !PsWritesDepth(prog);
    p.shaderKills = PsKills(prog);
    uint32_t inputs = PsInputs(prog);
    p.shaderVars = VAR_TEX;
    for (int i = 0; i < 9; ++i) {
        p.shaderVar[i] = -1;
        if (inputs & (1u << i)) {
            p.shaderVar[i] = p.shaderVars;
            p.shaderVars += 4;
        }
    }
    p.readVars = ShaderReadVars(p, PsInputReads(prog));
    BeginSides(s);
}

void RasterVarSources(const RasterBatch& b, int* setOfVar) {
    const PixelState& p = *b.ps;
    if (!p.shader)
        return;
    for (int i = 0; i < 9; ++i) {
        if (p.shaderVar[i] >= 0)
            setOfVar[p.shaderVar[i]] = i;
    }
}

int StageCoordVar(const RasterBatch& b, unsigned stage) {
    const Stages& s = b.ps->stages;
    if (!s.active || stage >= s.count || !s.st[stage].sample)
        return -1;
    return s.st[stage].coordVar;
}

int RasterBatch::Vars() const {
    if (ps->shader)
        return ps->shaderVars;
    return ps->stages.active ? ps->stages.vars : VAR_TEX;
}

// --- the target's pixels ---

namespace {

void Load(TargetFormat f, const uint8_t* p, float c[4]) {
    uint32_t v;
    switch (f) {
    case TF_A8R8G8B8: case TF_X8R8G8B8:
        c[2] = float(p[0]) / 255, c[1] = float(p[1]) / 255, c[0] = float(p[2]) / 255;
        c[3] = f == TF_X8R8G8B8 ? 1.0f : float(p[3]) / 255;
        return;
    case TF_R8G8B8:
        c[2] = float(p[0]) / 255, c[1] = float(p[1]) / 255, c[0] = float(p[2]) / 255, c[3] = 1;
        return;
    case TF_R32F:
        std::memcpy(&c[0], p, 4);
        c[1] = c[2] = c[3] = 1;
        return;
    case TF_A2R10G10B10:
        std::memcpy(&v, p, 4);
        c[0] = float(v >> 20 & 1023) / 1023, c[1] = float(v >> 10 & 1023) / 1023;
        c[2] = float(v & 1023) / 1023, c[3] = float(v >> 30) / 3;
        return;
    default: break;
    }
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    switch (f) {
    case TF_R5G6B5:
        c[0] = float(v >> 11) / 31, c[1] = float(v >> 5 & 63) / 63, c[2] = float(v & 31) / 31;
        c[3] = 1;
        return;
    case TF_X1R5G5B5: case TF_A1R5G5B5:
        c[0] = float(v >> 10 & 31) / 31, c[1] = float(v >> 5 & 31) / 31, c[2] = float(v & 31) / 31;
        c[3] = f == TF_X1R5G5B5 || (v & 0x8000) ? 1.0f : 0.0f;
        return;
    default:  // A4R4G4B4, X4R4G4B4
        c[0] = float(v >> 8 & 15) / 15, c[1] = float(v >> 4 & 15) / 15, c[2] = float(v & 15) / 15;
        c[3] = f == TF_X4R4G4B4 ? 1.0f : float(v >> 12) / 15;
        return;
    }
}

void Store(TargetFormat f, uint8_t* p, const float c[4]) {
    uint32_t v;
    switch (f) {
    case TF_A8R8G8B8: case TF_X8R8G8B8:
        p[0] = uint8_t(Quant(c[2], 255)), p[1] = uint8_t(Quant(c[1], 255));
        p[2] = uint8_t(Quant(c[0], 255));
        p[3] = f == TF_X8R8G8B8 ? 0xFF : uint8_t(Quant(c[3], 255));
        return;
    case TF_R8G8B8:
        p[0] = uint8_t(Quant(c[2], 255)), p[1] = uint8_t(Quant(c[1], 255));
        p[2] = uint8_t(Quant(c[0], 255));
        return;
    case TF_R32F:
        std::memcpy(p, &c[0], 4);
        return;
    case TF_A2R10G10B10:
        v = Quant(c[3], 3) << 30 | Quant(c[0], 1023) << 20 | Quant(c[1], 1023) << 10 |
            Quant(c[2], 1023);
        std::memcpy(p, &v, 4);
        return;
    case TF_R5G6B5:
        v = Quant(c[0], 31) << 11 | Quant(c[1], 63) << 5 | Quant(c[2], 31);
        break;
    case TF_X1R5G5B5: case TF_A1R5G5B5:
        v = (f == TF_X1R5G5B5 ? 1u : Quant(c[3], 1)) << 15 | Quant(c[0], 31) << 10 |
            Quant(c[1], 31) << 5 | Quant(c[2], 31);
        break;
    default:
        v = (f == TF_X4R4G4B4 ? 15u : Quant(c[3], 15)) << 12 | Quant(c[0], 15) << 8 |
            Quant(c[1], 15) << 4 | Quant(c[2], 15);
        break;
    }
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

inline float Factor(DWORD f, int k, const float s[4], const float d[4], const float bf[4]) {
    switch (f) {
    case 1: return 0;
    case 3: return s[k];
    case 4: return 1 - s[k];
    case 5: case 12: return s[3];
    case 6: case 13: return 1 - s[3];
    case 7: return d[3];
    case 8: return 1 - d[3];
    case 9: return d[k];
    case 10: return 1 - d[k];
    case 11: return k == 3 ? 1.0f : std::min(s[3], 1 - d[3]);
    case 14: return bf[k];
    case 15: return 1 - bf[k];
    default: return 1;  // ONE
    }
}

// A pixel's depth word at `at`, the depth it holds and z in its format.
inline void DepthOf(const PixelState& p, const uint8_t* at, double z, uint32_t* word,
                    uint32_t* stored, uint32_t* zq) {
    if (p.dk == DK_16) {
        *word = uint32_t(at[0]) | uint32_t(at[1]) << 8;
        *stored = *word;
        *zq = uint32_t(z * 65535.0 + 0.5);
    } else {
        std::memcpy(word, at, 4);
        if (p.dk == DK_32) {
            *stored = *word;
            *zq = uint32_t(std::min(z * 4294967295.0 + 0.5, 4294967295.0));
        } else {
            *stored = *word >> 8;
            *zq = uint32_t(z * 16777215.0 + 0.5);
        }
    }
}

inline uint8_t* DepthAt(const PixelState& p, int32_t x, int32_t y) {
    Image& im = *p.depth;
    return im.bytes.data() + size_t(y) * im.pitch + size_t(x) * (p.dk == DK_16 ? 2 : 4);
}

// Depth and stencil; false when the pixel is discarded.
bool DepthStencil(const PixelState& p, int32_t x, int32_t y, double z) {
    uint8_t* at = DepthAt(p, x, y);
    uint32_t word, stored, zq;
    DepthOf(p, at, z, &word, &stored, &zq);
    uint32_t next = word;
    bool keep = true;
    if (p.stencil) {
        uint32_t sv = word & 0xFF;
        DWORD op;
        if (!Compare(p.sFunc, p.sRef & p.sMask, sv & p.sMask)) {
            op = p.sFail;
            keep = false;
        } else if (p.zTest && !Compare(p.zFunc, zq, stored)) {
            op = p.sZFail;
            keep = false;
        } else {
            op = p.sPass;
        }
        uint32_t ns = StencilOp(op, sv, p.sRef);
        ns = (sv & ~p.sWriteMask) | (ns & p.sWriteMask);
        next = (next & ~0xFFu) | ns;
    } else if (p.zTest && !Compare(p.zFunc, zq, stored)) {
        keep = false;
    }
    if (keep && p.zWrite) {
        if (p.dk == DK_16 || p.dk == DK_32)
            next = zq;
        else
            next = (next & 0xFF) | zq << 8;
    }
    if (next != word) {
        if (p.dk == DK_16)
            at[0] = uint8_t(next), at[1] = uint8_t(next >> 8);
        else
            std::memcpy(at, &next, 4);
    }
    return keep;
}

// A pixel of colour `colour` (stages' or shader's): fog by the vertex fog
// value or the table over z, alpha test, depth and stencil at depth,
// blending and the write.
void ShadeColor(const PixelState& p, int32_t x, int32_t y, double z, double depth, float fogVar,
                const float* colour) {
    float c[4] = {Clamp01(colour[0]), Clamp01(colour[1]), Clamp01(colour[2]),
                  Clamp01(colour[3])};
    if (p.fog) {
        float f;
        if (p.fogTable == 0) {
            f = Clamp01(fogVar);
        } else {
            float d = float(z);
            if (p.fogTable == 3)
                f = p.fogEnd != p.fogStart ? (p.fogEnd - d) / (p.fogEnd - p.fogStart) : 1.0f;
            else if (p.fogTable == 1)
                f = std::exp(-p.fogDensity * d);
            else
                f = std::exp(-(p.fogDensity * d) * (p.fogDensity * d));
            f = Clamp01(f);
        }
        for (int k = 0; k < 3; ++k)
            c[k] = f * c[k] + (1 - f) * p.fogColor[k];
    }
    if (p.alphaTest && !Compare(p.alphaFunc, Quant(c[3], 255), p.alphaRef))
        return;
    if ((p.zTest || p.stencil) && !DepthStencil(p, x, y, depth))
        return;
    if (!p.writeMask)
        return;
    Image& t = *p.target;
    uint8_t* at = t.bytes.data() + size_t(y) * t.pitch + size_t(x) * p.px;
    if (!p.blend && p.writeMask == 0xF) {
        Store(p.fmt, at, c);
        return;
    }
    float d[4];
    Load(p.fmt, at, d);
    float out[4];
    for (int k = 0; k < 4; ++k) {
        if (!(p.writeMask & (1u << k))) {
            out[k] = d[k];
            continue;
        }
        if (!p.blend) {
            out[k] = c[k];
            continue;
        }
        bool a = k == 3;
        float fs = Factor(a ? p.srcA : p.src, k, c, d, p.blendFactor);
        float fd = Factor(a ? p.dstA : p.dst, k, c, d, p.blendFactor);
        float sv = c[k] * fs, dv = d[k] * fd;
        switch (a ? p.opA : p.op) {
        case 2: out[k] = sv - dv; break;
        case 3: out[k] = dv - sv; break;
        case 4: out[k] = std::min(c[k], d[k]); break;
        case 5: out[k] = std::max(c[k], d[k]); break;
        default: out[k] = sv + dv; break;
        }
    }
    Store(p.fmt, at, out);
}

void Shade(const PixelState& p, int32_t x, int32_t y, double z, const float* var) {
    ShadeColor(p, x, y, z, z, var[VAR_FOG], var);
}

int64_t Snap(double v) {
    double t = v * 256.0;  // inside the guard band: far from int64's ends
    return int64_t(t < 0 ? t - 0.5 : t + 0.5);
}

// The plane through (x_k, y_k, f_k): its value at (ox, oy) and its slopes.
void Plane(double x0, double y0, double x1, double y1, double x2, double y2, double invArea2,
           double f0, double f1, double f2, double out[3], double ox = 0, double oy = 0) {
    double dx = ((f1 - f0) * (y2 - y0) - (f2 - f0) * (y1 - y0)) * invArea2;
    double dy = ((f2 - f0) * (x1 - x0) - (f1 - f0) * (x2 - x0)) * invArea2;
    out[0] = f0 + dx * (ox - x0) + dy * (oy - y0);
    out[1] = dx;
    out[2] = dy;
}

// One triangle, clockwise on the screen (positive area) in fixed point;
// ccw: it was counter-clockwise before its vertices were put in that order.
void AddTriangle(const RasterBatch& b, PrimList& out, const ScreenV* const v[3],
                 const int64_t fx[3], const int64_t fy[3], bool ccw) {
    int64_t minx = std::min({fx[0], fx[1], fx[2]}), maxx = std::max({fx[0], fx[1], fx[2]});
    int64_t miny = std::min({fy[0], fy[1], fy[2]}), maxy = std::max({fy[0], fy[1], fy[2]});
    // Snapped positions lie inside the guard band: shifts floor exactly.
    int32_t x0 = int32_t(std::max<int64_t>((minx + 255) >> 8, b.sx0));
    int32_t y0 = int32_t(std::max<int64_t>((miny + 255) >> 8, b.sy0));
    int32_t x1 = int32_t(std::min<int64_t>(maxx >> 8, b.sx1 - 1));
    int32_t y1 = int32_t(std::min<int64_t>(maxy >> 8, b.sy1 - 1));
    if (x0 > x1 || y0 > y1)
        return;  // no pixel centre inside the scissor can be covered
    Prim& pr = out.prims.emplace_back();
    pr.line = false;
    pr.ccw = ccw;
    pr.x0 = x0, pr.y0 = y0, pr.x1 = x1, pr.y1 = y1;
    for (int k = 0; k < 3; ++k) {
        int a = (k + 1) % 3, c = (k + 2) % 3;  // edge a -> c, opposite vertex k
        int64_t dx = fx[c] - fx[a], dy = fy[c] - fy[a];
        pr.e[k][0] = -dy * 256;
        pr.e[k][1] = dx * 256;
        pr.e[k][2] = fx[a] * dy - fy[a] * dx;
        bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        if (!topLeft)
            pr.e[k][2] -= 1;
    }
    double x[3], y[3];
    for (int k = 0; k < 3; ++k)
        x[k] = double(fx[k]) / 256, y[k] = double(fy[k]) / 256;
    double inv = 1 / ((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]));
    Plane(x[0], y[0], x[1], y[1], x[2], y[2], inv, v[0]->z, v[1]->z, v[2]->z, pr.zp);
    const PixelState& p = *b.ps;
    pr.zp[0] += p.zBias + p.slopeBias * std::max(std::fabs(pr.zp[1]), std::fabs(pr.zp[2]));
    // The others from the triangle's first pixel, (x0, y0): evaluated in
    // single precision near the triangle, they keep their bits where 1/w
    // changes steeply, as they would not from the screen's origin.
    const double ox = pr.x0, oy = pr.y0;
    Plane(x[0], y[0], x[1], y[1], x[2], y[2], inv, v[0]->rhw, v[1]->rhw, v[2]->rhw, pr.wp, ox,
          oy);
    // A var no pixel reads keeps the zero plane it was made with.
    const uint64_t read = p.readVars;
    for (int i = 0; i < VAR_TEX; ++i) {
        if (!(read >> i & 1))
            continue;
        Plane(x[0], y[0], x[1], y[1], x[2], y[2], inv, v[0]->var[i] * v[0]->rhw,
              v[1]->var[i] * v[1]->rhw, v[2]->var[i] * v[2]->rhw, pr.vp[i], ox, oy);
    }
    pr.texPlanes = uint32_t(out.texPlanes.size());
    int nv = b.Vars();
    if (nv > VAR_TEX) {
        size_t at = out.texPlanes.size();
        out.texPlanes.resize(at + 3 * size_t(nv - VAR_TEX));
        double* tp = out.texPlanes.data() + at;
        for (int i = VAR_TEX; i < nv; ++i, tp += 3) {
            if (!(read >> i & 1))
                continue;
            Plane(x[0], y[0], x[1], y[1], x[2], y[2], inv, double(v[0]->var[i]) * v[0]->rhw,
                  double(v[1]->var[i]) * v[1]->rhw, double(v[2]->var[i]) * v[2]->rhw, tp, ox,
                  oy);
        }
    }
}

// A convex polygon of n vertices as a fan, culled by its winding.
void AddFan(const RasterBatch& b, PrimList& out, const ScreenV* const* v, unsigned n, DWORD cull) {
    int64_t fx[16], fy[16];
    for (unsigned i = 0; i < n; ++i)
        fx[i] = Snap(v[i]->x), fy[i] = Snap(v[i]->y);
    int64_t area = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned j = (i + 1) % n;
        area += fx[i] * fy[j] - fx[j] * fy[i];
    }
    if (area == 0 || (cull == 2 && area > 0) || (cull == 3 && area < 0))
        return;
    for (unsigned i = 1; i + 1 < n; ++i) {
        unsigned idx[3] = {0, i, i + 1};
        if (area < 0)
            std::swap(idx[1], idx[2]);
        int64_t tx[3], ty[3];
        const ScreenV* tv[3];
        for (int k = 0; k < 3; ++k)
            tx[k] = fx[idx[k]], ty[k] = fy[idx[k]], tv[k] = v[idx[k]];
        int64_t a = (tx[1] - tx[0]) * (ty[2] - ty[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
        if (a > 0)  // a sliver that snapping folded over draws nothing
            AddTriangle(b, out, tv, tx, ty, area < 0);
    }
}

}  // namespace

void RasterAddPolygon(const RasterBatch& b, PrimList& out, const ScreenV* v, unsigned n,
                      DWORD cull) {
    if (n < 3 || n > 16)
        return;
    const ScreenV* p[16];
    for (unsigned i = 0; i < n; ++i)
        p[i] = &v[i];
    AddFan(b, out, p, n, cull);
}

void RasterAddTriangle(const RasterBatch& b, PrimList& out, const ScreenV& v0, const ScreenV& v1,
                       const ScreenV& v2, DWORD cull) {
    const ScreenV* p[3] = {&v0, &v1, &v2};
    AddFan(b, out, p, 3, cull);
}

void RasterAddLine(const RasterBatch& b, PrimList& out, const ScreenV& a, const ScreenV& c,
                   bool lastPixel) {
    Prim pr{};
    pr.line = true;
    int64_t ax = Snap(a.x), ay = Snap(a.y), cx = Snap(c.x), cy = Snap(c.y);
    int64_t dx = cx - ax, dy = cy - ay;
    if (!dx && !dy)
        return;
    pr.xMajor = std::llabs(dx) >= std::llabs(dy);
    pr.la[0] = pr.xMajor ? ax : ay;
    pr.la[1] = pr.xMajor ? ay : ax;
    pr.lb[0] = pr.xMajor ? cx : cy;
    pr.lb[1] = pr.xMajor ? cy : cx;
    // Along the major axis in the line's direction, the pixels whose
    // diamonds the line leaves: start < centre + 1/2 <= end (mirrored when
    // it runs backwards); the last pixel is the one holding the end.
    bool back = pr.lb[0] < pr.la[0];
    int64_t s = back ? -pr.la[0] : pr.la[0], e = back ? -pr.lb[0] : pr.lb[0];
    int64_t first = FloorDiv(s - 128, 256) + 1;
    int64_t last = lastPixel ? FloorDiv(e + 128, 256) : FloorDiv(e - 128, 256);
    if (first > last)
        return;
    pr.first = int32_t(back ? -first : first);
    pr.last = int32_t(back ? -last : last);
    // Bounds: the rows at both lit ends enclose the rest.
    int64_t dM = pr.lb[0] - pr.la[0], dN = pr.lb[1] - pr.la[1];
    auto row = [&](int64_t i) {
        int64_t num = (pr.la[1] + 128) * dM + (i * 256 - pr.la[0]) * dN;
        int64_t den = 256 * dM;
        return den > 0 ? FloorDiv(num, den) : FloorDiv(-num, -den);
    };
    int64_t r0 = row(pr.first), r1 = row(pr.last);
    int64_t m0 = std::min(pr.first, pr.last), m1 = std::max(pr.first, pr.last);
    int64_t n0 = std::min(r0, r1), n1 = std::max(r0, r1);
    int64_t x0 = pr.xMajor ? m0 : n0, x1 = pr.xMajor ? m1 : n1;
    int64_t y0 = pr.xMajor ? n0 : m0, y1 = pr.xMajor ? n1 : m1;
    pr.x0 = int32_t(std::max<int64_t>(x0, b.sx0));
    pr.y0 = int32_t(std::max<int64_t>(y0, b.sy0));
    pr.x1 = int32_t(std::min<int64_t>(x1, b.sx1 - 1));
    pr.y1 = int32_t(std::min<int64_t>(y1, b.sy1 - 1));
    if (pr.x0 > pr.x1 || pr.y0 > pr.y1)
        return;
    pr.zp[0] = b.ps->zBias;
    pr.ends = uint32_t(out.lineEnds.size());
    out.lineEnds.push_back(a);
    out.lineEnds.push_back(c);
    out.prims.push_back(pr);
}

namespace {

constexpr int kSpan = 64;

// The values of one run of pixels of a row.
struct Span {
    float var[kVars][kSpan];
    float w[kSpan];   // 1 / (1/w): the perspective divisor of each pixel
};

// The stages' colour of each pixel of a span, into its oD0 values. The
// span holds the values below VAR_TEX and each pixel's divisor; the
// coordinates are evaluated here, four pixels at a time, as TileTriangle
// evaluates values: (row base rv + x slope bx * fx) * w, fx the pixel's x
// from the triangle's first pixel (xFirst for the span's first). Their
// derivatives are exact at the pixel: d(P / W) = (dP - (P / W) dW) / W for
// the planes P of value / w and W of 1 / w. StagesShade4 gives each pixel
// the bytes StagesShade would; a short last group is filled up with copies
// of its first pixel, which are not kept. tex: the nt coordinates the
// stages read (StageReadVars), the others never evaluated.
void CombineSpan(const Stages& st, const int* tex, int nt, const float* rv, const float* bx,
                 const float* by, float wx, float wy, int32_t xFirst, int n, Span& s) {
    float var[kVars][4], ddx[kVars][4], ddy[kVars][4], c[4][4];
    for (int i = 0; i < n; i += 4) {
        const int m = std::min(4, n - i);
        if (m == 4) {
#if defined(__SSE2__)
            // Each lane the operations of the loop below.
            const __m128 w = _mm_loadu_ps(&s.w[i]), vwx = _mm_set1_ps(wx), vwy = _mm_set1_ps(wy);
            const int32_t x = xFirst + i;
            const __m128 fx = _mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3));
            for (int k = 0; k < VAR_TEX; ++k)
                std::memcpy(var[k], &s.var[k][i], sizeof var[k]);
            for (int j = 0; j < nt; ++j) {
                const int k = tex[j];
                const __m128 v = _mm_mul_ps(
                    _mm_add_ps(_mm_set1_ps(rv[k]), _mm_mul_ps(_mm_set1_ps(bx[k]), fx)), w);
                _mm_storeu_ps(var[k], v);
                _mm_storeu_ps(ddx[k],
                              _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(bx[k]), _mm_mul_ps(v, vwx)), w));
                _mm_storeu_ps(ddy[k],
                              _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(by[k]), _mm_mul_ps(v, vwy)), w));
            }
            StagesShade4(st, var, ddx, ddy, c);
            for (int k = 0; k < 4; ++k)
                std::memcpy(&s.var[k][i], c[k], sizeof c[k]);
            continue;
#endif
        }
        for (int l = 0; l < 4; ++l) {
            const int at = i + (l < m ? l : 0);
            const float w = s.w[at], fx = float(int64_t(xFirst) + at);
            for (int k = 0; k < VAR_TEX; ++k)
                var[k][l] = s.var[k][at];
            for (int j = 0; j < nt; ++j) {
                const int k = tex[j];
                var[k][l] = (rv[k] + bx[k] * fx) * w;
                ddx[k][l] = (bx[k] - var[k][l] * wx) * w;
                ddy[k][l] = (by[k] - var[k][l] * wy) * w;
            }
        }
        StagesShade4(st, var, ddx, ddy, c);
        for (int k = 0; k < 4; ++k)
            std::memcpy(&s.var[k][i], c[k], size_t(m) * sizeof(float));
    }
}

// The usual cases, without the general pixel's branches: an 8-bit target
// written whole, no stencil; vertex fog, the alpha test, a 24-bit depth
// test and blending by source alpha optional.
enum FastKind { SPAN_NONE, SPAN_PLAIN, SPAN_DEPTH, SPAN_BLEND, SPAN_DEPTH_BLEND };

FastKind FastOf(const PixelState& p) {
    if ((p.fmt != TF_A8R8G8B8 && p.fmt != TF_X8R8G8B8) || (p.fog && p.fogTable != 0) ||
        p.stencil || p.writeMask != 0xF)
        return SPAN_NONE;
    if (p.zTest && p.dk != DK_24)
        return SPAN_NONE;
    bool blend = p.blend;
    if (blend && !(p.src == 5 && p.dst == 6 && (p.op == 1 || p.op < 1 || p.op > 5)))
        return SPAN_NONE;
    if (blend && (p.srcA != p.src || p.dstA != p.dst || p.opA != p.op))
        return SPAN_NONE;
    if (p.zTest)
        return blend ? SPAN_DEPTH_BLEND : SPAN_DEPTH;
    return blend ? SPAN_BLEND : SPAN_PLAIN;
}

// One pixel of those cases at px (its depth word at dz), colour r, g, b, a
// before clamping and its vertex fog value: what ShadeColor writes for it.
template <bool Depth, bool Blend>
inline void FastPixel(const PixelState& p, uint32_t zmask, uint8_t* px, uint8_t* dz, double z,
                      float r, float g, float b, float a, float fog) {
    r = Clamp01(r), g = Clamp01(g), b = Clamp01(b), a = Clamp01(a);
    if (p.fog) {
        float f = Clamp01(fog);
        r = f * r + (1 - f) * p.fogColor[0];
        g = f * g + (1 - f) * p.fogColor[1];
        b = f * b + (1 - f) * p.fogColor[2];
    }
    if (p.alphaTest && !Compare(p.alphaFunc, Quant(a, 255), p.alphaRef))
        return;
    bool pass = true;
    if (Depth) {
        uint32_t word;
        std::memcpy(&word, dz, 4);
        uint32_t zq = uint32_t(z * 16777215.0 + 0.5), old = word >> 8;
        pass = (zmask >> (unsigned(zq >= old) + unsigned(zq > old))) & 1;
        uint32_t next = (word & 0xFF) | zq << 8;
        word = pass && p.zWrite ? next : word;
        std::memcpy(dz, &word, 4);
    }
    const bool x8 = p.fmt == TF_X8R8G8B8;
    if (Blend) {
        float ia = 1 - a;
        float db = float(px[0]) / 255, dg = float(px[1]) / 255, dr = float(px[2]) / 255,
              da = x8 ? 1.0f : float(px[3]) / 255;
        b = b * a + db * ia;
        g = g * a + dg * ia;
        r = r * a + dr * ia;
        a = a * a + da * ia;
    }
    uint32_t was, out = Quant(b, 255) | Quant(g, 255) << 8 | Quant(r, 255) << 16 |
                        (x8 ? 0xFFu : Quant(a, 255)) << 24;
    std::memcpy(&was, px, 4);
    out = pass ? out : was;
    std::memcpy(px, &out, 4);
}

#if defined(__SSE2__)
// FastPixel of four pixels at once, each lane the same operations as one
// pixel: the constants of a draw's pixel state, then Four() on the lanes'
// colours, fog values and depths, their depth words (updated where the
// depth is written) and the pixels they hold (the new ones returned, the
// old where a lane does not pass; lanes outside `pass` pass nowhere).
struct FastPixels {
    const PixelState& p;
    const bool x8, fog, alphaTest;
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), k255 = _mm_set1_ps(255),
                 half = _mm_set1_ps(0.5f);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i lessOk, equalOk, greaterOk, write;
    const __m128d scale = _mm_set1_pd(16777215.0), halfd = _mm_set1_pd(0.5);
    const __m128 fogR, fogG, fogB;
    const __m128i aLessOk, aEqualOk, aGreaterOk, aref;

    static __m128i On(uint32_t mask, uint32_t bit) { return _mm_set1_epi32(mask & bit ? -1 : 0); }
    explicit FastPixels(const PixelState& ps)
        : p(ps), x8(ps.fmt == TF_X8R8G8B8), fog(ps.fog), alphaTest(ps.alphaTest),
          lessOk(On(CompareMask(ps.zFunc), 1)), equalOk(On(CompareMask(ps.zFunc), 2)),
          greaterOk(On(CompareMask(ps.zFunc), 4)), write(_mm_set1_epi32(ps.zWrite ? -1 : 0)),
          fogR(_mm_set1_ps(ps.fogColor[0])), fogG(_mm_set1_ps(ps.fogColor[1])),
          fogB(_mm_set1_ps(ps.fogColor[2])), aLessOk(On(CompareMask(ps.alphaFunc), 1)),
          aEqualOk(On(CompareMask(ps.alphaFunc), 2)), aGreaterOk(On(CompareMask(ps.alphaFunc), 4)),
          aref(_mm_set1_epi32(int32_t(ps.alphaRef))) {}

    __m128 Clamp(__m128 v) const { return _mm_min_ps(_mm_max_ps(v, zero), one); }
    __m128i Quant(__m128 v) const {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(Clamp(v), k255), half));
    }
    // The outcomes a test's mask passes of a compared with b.
    static __m128i Passes(__m128i a, __m128i b, __m128i less, __m128i equal, __m128i greater) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmplt_epi32(a, b), less),
                                         _mm_and_si128(_mm_cmpeq_epi32(a, b), equal)),
                            _mm_and_si128(_mm_cmpgt_epi32(a, b), greater));
    }
    // The lanes' depths as a 24-bit depth word holds them.
    __m128i Depth24(__m128d z01, __m128d z23) const {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(z01, scale), halfd)),
                                  _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(z23, scale), halfd)));
    }
    // The lanes whose depths zq pass the depth test against their words'.
    __m128i DepthPasses(__m128i zq, __m128i word) const {
        return Passes(zq, _mm_srli_epi32(word, 8), lessOk, equalOk, greaterOk);
    }

    // tested: the lanes' depths as Depth24 gives them and the lanes whose
    // depths pass against *word, when the caller has them already (null:
    // worked out here).
    template <bool Depth, bool Blend>
    __m128i Four(__m128 r, __m128 g, __m128 b, __m128 a, __m128 f, __m128d z01, __m128d z23,
                 __m128i pass, __m128i* word, __m128i was,
                 const __m128i* tested = nullptr) const {
        r = Clamp(r), g = Clamp(g), b = Clamp(b), a = Clamp(a);
        if (fog) {
            f = Clamp(f);
            __m128 nf = _mm_sub_ps(one, f);
            r = _mm_add_ps(_mm_mul_ps(f, r), _mm_mul_ps(nf, fogR));
            g = _mm_add_ps(_mm_mul_ps(f, g), _mm_mul_ps(nf, fogG));
            b = _mm_add_ps(_mm_mul_ps(f, b), _mm_mul_ps(nf, fogB));
        }
        // No branch on the alpha test's outcome, which textures with holes
        // make unpredictable: a lane that fails passes nowhere below, so it
        // keeps its pixel and its depth word.
        if (alphaTest)
            pass = _mm_and_si128(pass, Passes(Quant(a), aref, aLessOk, aEqualOk, aGreaterOk));
        if (Depth) {
            const __m128i zq = tested ? tested[0] : Depth24(z01, z23);
            pass = _mm_and_si128(pass, tested ? tested[1] : DepthPasses(zq, *word));
            __m128i next = _mm_or_si128(_mm_and_si128(*word, byte), _mm_slli_epi32(zq, 8));
            __m128i keep = _mm_and_si128(pass, write);
            *word = _mm_or_si128(_mm_and_si128(keep, next), _mm_andnot_si128(keep, *word));
        }
        if (Blend) {
            __m128 db = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(was, byte)), k255);
            __m128 dg =
                _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(was, 8), byte)), k255);
            __m128 dr =
                _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(was, 16), byte)), k255);
            __m128 da = x8 ? one : _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(was, 24)), k255);
            __m128 ia = _mm_sub_ps(one, a);
            b = _mm_add_ps(_mm_mul_ps(b, a), _mm_mul_ps(db, ia));
            g = _mm_add_ps(_mm_mul_ps(g, a), _mm_mul_ps(dg, ia));
            r = _mm_add_ps(_mm_mul_ps(r, a), _mm_mul_ps(dr, ia));
            a = _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(da, ia));
        }
        __m128i out = _mm_or_si128(
            _mm_or_si128(Quant(b), _mm_slli_epi32(Quant(g), 8)),
            _mm_or_si128(_mm_slli_epi32(Quant(r), 16), x8 ? _mm_set1_epi32(int32_t(0xFF000000u))
                                                          : _mm_slli_epi32(Quant(a), 24)));
        return _mm_or_si128(_mm_and_si128(pass, out), _mm_andnot_si128(pass, was));
    }
};
#endif

template <bool Depth, bool Blend>
void FastSpan(const PixelState& p, int32_t x0, int32_t y, int n, const Span& s, const double* z) {
    Image& t = *p.target;
    uint8_t* row = t.bytes.data() + size_t(y) * t.pitch + size_t(x0) * 4;
    uint8_t* drow = Depth ? p.depth->bytes.data() + size_t(y) * p.depth->pitch + size_t(x0) * 4
                          : nullptr;
    uint32_t zmask = CompareMask(p.zFunc);
    int i = 0;
#if defined(__SSE2__)
    {
        const FastPixels fp(p);
        const __m128i all = _mm_set1_epi32(-1);
        for (; i + 4 <= n; i += 4) {
            __m128i* px = reinterpret_cast<__m128i*>(row + 4 * i);
            __m128i* dz = Depth ? reinterpret_cast<__m128i*>(drow + 4 * i) : nullptr;
            __m128i word = Depth ? _mm_loadu_si128(dz) : all;
            __m128i was = _mm_loadu_si128(px);
            __m128i out = fp.Four<Depth, Blend>(
                _mm_loadu_ps(&s.var[VAR_R][i]), _mm_loadu_ps(&s.var[VAR_G][i]),
                _mm_loadu_ps(&s.var[VAR_B][i]), _mm_loadu_ps(&s.var[VAR_A][i]),
                _mm_loadu_ps(&s.var[VAR_FOG][i]), Depth ? _mm_loadu_pd(&z[i]) : _mm_setzero_pd(),
                Depth ? _mm_loadu_pd(&z[i + 2]) : _mm_setzero_pd(), all, &word, was);
            if (Depth)
                _mm_storeu_si128(dz, word);
            _mm_storeu_si128(px, out);
        }
    }
#endif
    for (; i < n; ++i)
        FastPixel<Depth, Blend>(p, zmask, row + 4 * i, Depth ? drow + 4 * i : nullptr,
                                Depth ? z[i] : 0.0,
                                s.var[VAR_R][i], s.var[VAR_G][i], s.var[VAR_B][i],
                                s.var[VAR_A][i], s.var[VAR_FOG][i]);
}

// z: the pixels' depths (null: they need none).
void ShadeSpan(const PixelState& p, FastKind fast, int32_t x0, int32_t y, int n, const Span& s,
               const double* z) {
    switch (fast) {
    case SPAN_PLAIN: FastSpan<false, false>(p, x0, y, n, s, z); return;
    case SPAN_DEPTH: FastSpan<true, false>(p, x0, y, n, s, z); return;
    case SPAN_BLEND: FastSpan<false, true>(p, x0, y, n, s, z); return;
    case SPAN_DEPTH_BLEND: FastSpan<true, true>(p, x0, y, n, s, z); return;
    default: break;
    }
    float var[kVars];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < VAR_TEX; ++k)
            var[k] = s.var[k][i];
        Shade(p, x0 + i, y, z ? z[i] : 0.0, var);
    }
}

// The depths of a run of a row (n <= 64 pixels from x0, z = rz + dz * x
// clamped to [0, 1]) into z, and the pixels whose depth passes the test
// against what the depth surface holds now, bit i for pixel x0 + i; the
// test itself, and any write, comes later with the pixel's other
// operations.
uint64_t DepthPasses(const PixelState& p, int32_t x0, int32_t y, int n, double rz, double dz,
                     double* z) {
    const Image& im = *p.depth;
    const uint8_t* row = im.bytes.data() + size_t(y) * im.pitch;
    uint32_t mask = CompareMask(p.zFunc);
    uint64_t live = 0;
    int i = 0;
#if defined(__SSE2__)
    if (p.dk == DK_24) {
        // Four at a time, each lane the same operations as one below.
        const __m128d vrz = _mm_set1_pd(rz), vdz = _mm_set1_pd(dz), zero = _mm_setzero_pd(),
                      one = _mm_set1_pd(1), scale = _mm_set1_pd(16777215.0),
                      half = _mm_set1_pd(0.5);
        auto on = [&](uint32_t bit) { return _mm_set1_epi32(mask & bit ? -1 : 0); };
        const __m128i lessOk = on(1), equalOk = on(2), greaterOk = on(4);
        for (; i + 4 <= n; i += 4) {
            __m128i q[2];
            for (int h = 0; h < 2; ++h) {
                double x = double(x0 + i + 2 * h);
                __m128d v = _mm_add_pd(vrz, _mm_mul_pd(vdz, _mm_setr_pd(x, x + 1)));
                // NaN and below 0 give 0, above 1 gives 1.
                v = _mm_min_pd(_mm_max_pd(v, zero), one);
                _mm_storeu_pd(z + i + 2 * h, v);
                q[h] = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(v, scale), half));
            }
            __m128i zq = _mm_unpacklo_epi64(q[0], q[1]);
            __m128i stored = _mm_srli_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x0 + i) * 4)), 8);
            __m128i pass = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_cmplt_epi32(zq, stored), lessOk),
                             _mm_and_si128(_mm_cmpeq_epi32(zq, stored), equalOk)),
                _mm_and_si128(_mm_cmpgt_epi32(zq, stored), greaterOk));
            live |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(pass))) << i;
        }
    }
#endif
    for (; i < n; ++i) {
        double zz = rz + dz * double(x0 + i);
        z[i] = zz > 0 ? (zz < 1 ? zz : 1.0) : 0.0;
        uint32_t stored, zq;
        if (p.dk == DK_16) {
            const uint8_t* at = row + size_t(x0 + i) * 2;
            stored = uint32_t(at[0]) | uint32_t(at[1]) << 8;
            zq = uint32_t(z[i] * 65535.0 + 0.5);
        } else {
            std::memcpy(&stored, row + size_t(x0 + i) * 4, 4);
            if (p.dk == DK_32) {
                zq = uint32_t(std::min(z[i] * 4294967295.0 + 0.5, 4294967295.0));
            } else {
                stored >>= 8;
                zq = uint32_t(z[i] * 16777215.0 + 0.5);
            }
        }
        live |= uint64_t((mask >> (unsigned(zq >= stored) + unsigned(zq > stored))) & 1) << i;
    }
    return live;
}

// The reciprocals of a triangle's edges' x coefficients, for RowSpan.
struct EdgeInv {
    double inv[3];
    explicit EdgeInv(const Prim& pr) {
        for (int k = 0; k < 3; ++k)
            inv[k] = pr.e[k][0] ? 1.0 / double(pr.e[k][0] > 0 ? pr.e[k][0] : -pr.e[k][0]) : 0.0;
    }
};

// floor(a / b) for b > 0 and |a| < 2^53, from 1 / b: the product is within
// one or two of the quotient, and integer products settle it exactly.
inline int64_t FloorDivBy(int64_t a, int64_t b, double inv) {
    int64_t q = int64_t(double(a) * inv);
    while (q * b > a)
        --q;
    while ((q + 1) * b <= a)
        ++q;
    return q;
}

// Narrows [lo, hi] to the pixels of row y inside the triangle's edges:
// a * x + (b * y + c) >= 0 for each.
inline void RowSpan(const Prim& pr, const EdgeInv& ei, int32_t y, int64_t& lo, int64_t& hi) {
    for (int k = 0; k < 3; ++k) {
        int64_t a = pr.e[k][0], r = pr.e[k][1] * y + pr.e[k][2];
        if (a > 0)
            lo = std::max(lo, -FloorDivBy(r, a, ei.inv[k]));  // x >= ceil(-r / a)
        else if (a < 0)
            hi = std::min(hi, FloorDivBy(r, -a, ei.inv[k]));
        else if (r < 0)
            hi = lo - 1;
    }
}

#if !defined(__SSE2__)
// Without SSE2 the quads' short road goes pixel by pixel: nothing to set up.
struct FastPixels {
    explicit FastPixels(const PixelState&) {}
};
#endif

// What the early depth test found of a quad whose shader leaves its depth
// (the pixel write tests the same depths against the same words): the
// lanes' depths as a 24-bit depth word holds them, then the live lanes
// that pass; and the words of the live lanes.
struct QuadDepth {
#if defined(__SSE2__)
    __m128i tested[2];
    __m128i words;
#endif
};

#if defined(__SSE2__)
namespace rasterlanes {

// The 32-bit words of a quad's lanes from its top-left one at `at` (rows
// `pitch` bytes apart), 0 in a lane not in the bits of `lanes`, which is
// never read: it may lie outside the tile or the image. Built in
// registers (a 16-byte load of words just stored lane by lane waits for
// the stores).
inline __m128i LaneWords(const uint8_t* at, size_t pitch, unsigned lanes) {
    if (lanes == 0xF)
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + pitch)));
    int32_t w[4] = {};
    for (int l = 0; l < kPsLanes; ++l) {
        if (lanes >> l & 1)
            std::memcpy(&w[l], at + (l >> 1) * pitch + (l & 1) * 4, 4);
    }
    return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
}

inline __m128i LaneMask(unsigned lanes) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(lanes)), bit), bit);
}

}  // namespace rasterlanes
#endif

// One quad of the shader: the lanes in `todo` written (live, not killed).
// fp: the draw's constants for p, set up once per primitive; known: the
// early depth test's findings, or null.
template <bool Depth, bool Blend>
void FastQuad(const PixelState& p, const FastPixels& fp, const PsQuad& q, int32_t x, int32_t y,
              unsigned todo, const float fog[4], const QuadDepth* known) {
    if (!todo)
        return;
    uint8_t* row = p.target->bytes.data() + size_t(y) * p.target->pitch + size_t(x) * 4;
    uint8_t* drow =
        Depth ? p.depth->bytes.data() + size_t(y) * p.depth->pitch + size_t(x) * 4 : nullptr;
    uint8_t* at[4] = {row, row + 4, row + p.target->pitch, row + p.target->pitch + 4};
    uint8_t* dz[4] = {};
    if (Depth)
        dz[0] = drow, dz[1] = drow + 4, dz[2] = drow + p.depth->pitch, dz[3] = dz[2] + 4;
#if defined(__SSE2__)
    {
        // The four lanes at once; only the lanes to write are read and
        // written (the others may lie outside the tile or the target).
        // The depth tested is the shader's, as ShadeColor is given it.
        const __m128 depth = _mm_loadu_ps(q.depth);
        const __m128d z01 = _mm_cvtps_pd(depth), z23 = _mm_cvtps_pd(_mm_movehl_ps(depth, depth));
        const __m128i was = rasterlanes::LaneWords(row, p.target->pitch, todo);
        const __m128i words =
            !Depth ? was
                   : known ? known->words : rasterlanes::LaneWords(drow, p.depth->pitch, todo);
        __m128i word = words;
        __m128i px = fp.template Four<Depth, Blend>(
            _mm_loadu_ps(q.color[0]), _mm_loadu_ps(q.color[1]), _mm_loadu_ps(q.color[2]),
            _mm_loadu_ps(q.color[3]), _mm_loadu_ps(fog), z01, z23, rasterlanes::LaneMask(todo),
            &word, was, known ? known->tested : nullptr);
        if (todo == 0xF) {
            // A whole quad: its rows' pixel pairs stored whole.
            auto put = [](uint8_t* a, size_t pitch, __m128i v) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(a + pitch), _mm_unpackhi_epi64(v, v));
            };
            put(row, p.target->pitch, px);
            if (Depth)
                put(drow, p.depth->pitch, word);
            return;
        }
        alignas(16) uint32_t out[4], newWords[4], wasW[4], oldWords[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), px);
        _mm_store_si128(reinterpret_cast<__m128i*>(newWords), word);
        _mm_store_si128(reinterpret_cast<__m128i*>(wasW), was);
        _mm_store_si128(reinterpret_cast<__m128i*>(oldWords), words);
        for (int l = 0; l < kPsLanes; ++l) {
            if (!(todo >> l & 1))
                continue;
            if (out[l] != wasW[l])
                std::memcpy(at[l], &out[l], 4);
            if (Depth && newWords[l] != oldWords[l])
                std::memcpy(dz[l], &newWords[l], 4);
        }
        return;
    }
#else
    (void)known;
    const uint32_t zmask = CompareMask(p.zFunc);
    for (int l = 0; l < kPsLanes; ++l) {
        if (todo >> l & 1)
            FastPixel<Depth, Blend>(p, zmask, at[l], dz[l], double(q.depth[l]), q.color[0][l],
                                    q.color[1][l], q.color[2][l], q.color[3][l], fog[l]);
    }
#endif
}

// The shader of a quad whose live lanes are the bits of `live`, then its
// pixel write by the draw's kind (SPAN_NONE: the general one, at depths z).
template <FastKind Fast>
inline void ShadeQuadAs(const PixelState& p, const FastPixels& fp, PsQuad& q, int32_t x,
                        int32_t y, unsigned live, const float fog[4], const double z[4],
                        const QuadDepth* known) {
    PsRun(*p.shader, p.shaderDraw, q);
    unsigned todo = live;
    if (p.shaderKills) {
        for (int l = 0; l < kPsLanes; ++l)
            todo &= q.kill[l] ? ~(1u << l) : ~0u;
    }
    if constexpr (Fast == SPAN_PLAIN) {
        FastQuad<false, false>(p, fp, q, x, y, todo, fog, nullptr);
    } else if constexpr (Fast == SPAN_DEPTH) {
        FastQuad<true, false>(p, fp, q, x, y, todo, fog, known);
    } else if constexpr (Fast == SPAN_BLEND) {
        FastQuad<false, true>(p, fp, q, x, y, todo, fog, nullptr);
    } else if constexpr (Fast == SPAN_DEPTH_BLEND) {
        FastQuad<true, true>(p, fp, q, x, y, todo, fog, known);
    } else {
        for (int l = 0; l < kPsLanes; ++l) {
            if (!(todo >> l & 1))
                continue;
            float c[4] = {q.color[0][l], q.color[1][l], q.color[2][l], q.color[3][l]};
            ShadeColor(p, x + (l & 1), y + (l >> 1), z[l], q.depth[l], fog[l], c);
        }
    }
}

void ShadeQuad(const PixelState& p, FastKind fast, const FastPixels& fp, PsQuad& q, int32_t x,
               int32_t y, unsigned live, const float fog[4], const double z[4]) {
    switch (fast) {
    case SPAN_PLAIN: ShadeQuadAs<SPAN_PLAIN>(p, fp, q, x, y, live, fog, z, nullptr); return;
    case SPAN_DEPTH: ShadeQuadAs<SPAN_DEPTH>(p, fp, q, x, y, live, fog, z, nullptr); return;
    case SPAN_BLEND: ShadeQuadAs<SPAN_BLEND>(p, fp, q, x, y, live, fog, z, nullptr); return;
    case SPAN_DEPTH_BLEND:
        ShadeQuadAs<SPAN_DEPTH_BLEND>(p, fp, q, x, y, live, fog, z, nullptr);
        return;
    default: ShadeQuadAs<SPAN_NONE>(p, fp, q, x, y, live, fog, z, nullptr); return;
    }
}

// Whether every live pixel of the quad at (x, y) fails the depth test at
// its interpolated depth, as the shader leaves it (the pixel write tests
// q.depth, which the shader sets to q.z): then the quad changes nothing
// and its shader need not run.
bool DepthFailsAll(const PixelState& p, const PsQuad& q, int32_t x, int32_t y, unsigned live) {
    if (!p.shaderEarlyDepth)
        return false;
    for (int l = 0; l < kPsLanes; ++l) {
        if (!(live >> l & 1))
            continue;
        uint32_t word, stored, zq;
        DepthOf(p, DepthAt(p, x + (l & 1), y + (l >> 1)), double(q.z[l]), &word, &stored, &zq);
        if (Compare(p.zFunc, zq, stored))
            return false;
    }
    return true;
}

// Loads one lane of a quad from a pixel's vars.
void LoadLane(const PixelState& p, PsQuad& q, int l, const float* var, double z) {
    for (int k = 0; k < 4; ++k) {
        q.v[0][k][l] = var[VAR_R + k];
        q.v[1][k][l] = p.shaderVar[kVarSpecular] >= 0 ? var[p.shaderVar[kVarSpecular] + k] : 0.0f;
    }
    for (int i = 0; i < 8; ++i) {
        int at = p.shaderVar[i];
        if (at < 0)
            continue;  // never read: the quad keeps what it holds
        for (int k = 0; k < 4; ++k)
            q.t[i][k][l] = var[at + k];
    }
    q.z[l] = float(z);
}

// A triangle under a pixel shader, by quads aligned to even pixels (so a
// quad is the same whichever tile draws it): every lane is evaluated from
// the planes, covered or not, and only covered pixels inside the tile are
// written. Fast: the draw's pixel write (FastOf).
template <FastKind Fast>
void ShaderTriangle(const RasterBatch& b, const PrimList& l, const Prim& pr, const PixelState& p,
                    int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Only the general pixel write and the depth tests read a quad's
    // depths (the fast writes without depth have no depth test, so no
    // early one either).
    constexpr bool kNeedZ = Fast == SPAN_NONE || Fast == SPAN_DEPTH || Fast == SPAN_DEPTH_BLEND;
    const int nv = b.Vars();
    const double* pl[kVars];
    for (int i = 0; i < VAR_TEX; ++i)
        pl[i] = pr.vp[i];
    for (int i = VAR_TEX; i < nv; ++i)
        pl[i] = l.texPlanes.data() + pr.texPlanes + 3 * size_t(i - VAR_TEX);
    const EdgeInv ei(pr);
    PsQuad q{};
    // The vars read, in order (rd), and where each quad's lanes of them go
    // (dst): the others are never evaluated, and what the quad holds in
    // their place (zero) reaches no byte.
    float fog[4] = {};
    int rd[kVars], nr = 0;
    float* dst[kVars];
    for (int i = 0; i < nv; ++i) {
        if (p.readVars >> i & 1)
            rd[nr++] = i;
    }
    for (int k = 0; k < 4; ++k) {
        dst[VAR_R + k] = q.v[0][k];
        if (p.shaderVar[kVarSpecular] >= 0)
            dst[p.shaderVar[kVarSpecular] + k] = q.v[1][k];
        for (int i = 0; i < 8; ++i) {
            if (p.shaderVar[i] >= 0)
                dst[p.shaderVar[i] + k] = q.t[i][k];
        }
    }
    dst[VAR_FOG] = fog;
    // As TileTriangle evaluates them: a row's base plus the x slope times
    // x, both from the triangle's first pixel.
    float bw = float(pr.wp[1]), bv[kVars];
    for (int i = 0; i < nv; ++i)
        bv[i] = float(pl[i][1]);
    const FastPixels fp(p);
#if defined(__SSE2__)
    // The quads' depths and, for a 24-bit depth test, their early test:
    // each lane the operations of the loop without SSE2 and DepthFailsAll.
    const __m128d zp0 = _mm_set1_pd(pr.zp[0]), zp1 = _mm_set1_pd(pr.zp[1]),
                  zp2 = _mm_set1_pd(pr.zp[2]), zeroD = _mm_setzero_pd(), oneD = _mm_set1_pd(1);
    const bool early24 = p.shaderEarlyDepth && p.dk == DK_24;
    // The x slopes of 1/w and of the read vars (in read order), and where
    // each read var's lanes go.
    const __m128 bwq = _mm_set1_ps(bw);
    __m128 bq[kVars];
    float* dq[kVars];
    for (int j = 0; j < nr; ++j)
        bq[j] = _mm_set1_ps(bv[rd[j]]), dq[j] = dst[rd[j]];
    // Each lane's x from its quad's.
    const __m128i laneX = _mm_setr_epi32(0, 1, 0, 1);
#endif
    for (int32_t qy = y0 - (y0 & 1); qy <= y1; qy += 2) {
        int64_t lo[2], hi[2];
        float rw[2], rv[2][kVars];
        for (int r = 0; r < 2; ++r) {
            int32_t y = qy + r;
            lo[r] = x0, hi[r] = x1;
            if (y < y0 || y > y1)
                hi[r] = lo[r] - 1;
            else
                RowSpan(pr, ei, y, lo[r], hi[r]);
            double py = y - pr.y0;
            rw[r] = float(pr.wp[0] + pr.wp[2] * py);
            for (int j = 0; j < nr; ++j)
                rv[r][rd[j]] = float(pl[rd[j]][0] + pl[rd[j]][2] * py);
        }
        int64_t from = std::min(lo[0], lo[1]), to = std::max(hi[0], hi[1]);
        if (from > to)
            continue;
#if defined(__SSE2__)
        // The row pair's bases in each quad's lanes (row 0, row 0, row 1,
        // row 1), the read vars' in read order; the rows' spans, held to
        // the pixels a quad of the tile can reach (x0 - 1 to x1 + 1), which
        // leaves every lane's coverage as it is and fits 32 bits.
        const __m128 wq = _mm_setr_ps(rw[0], rw[0], rw[1], rw[1]);
        __m128 rq[kVars];
        for (int j = 0; j < nr; ++j)
            rq[j] = _mm_setr_ps(rv[0][rd[j]], rv[0][rd[j]], rv[1][rd[j]], rv[1][rd[j]]);
        int32_t lo32[2], hi32[2];
        for (int r = 0; r < 2; ++r) {
            lo32[r] = int32_t(std::min<int64_t>(lo[r], int64_t(x1) + 1));
            hi32[r] = int32_t(std::max<int64_t>(hi[r], int64_t(x0) - 1));
        }
        const __m128i loq = _mm_setr_epi32(lo32[0], lo32[0], lo32[1], lo32[1]);
        const __m128i hiq = _mm_setr_epi32(hi32[0], hi32[0], hi32[1], hi32[1]);
#endif
        for (int64_t qx = from - (from & 1); qx <= to; qx += 2) {
            unsigned live = 0;
            double z[4] = {};
#if defined(__SSE2__)
            {
                // The four lanes at once, each the operations of one below.
                const __m128i xs = _mm_add_epi32(_mm_set1_epi32(int32_t(qx)), laneX);
                const __m128i inside = _mm_andnot_si128(
                    _mm_or_si128(_mm_cmplt_epi32(xs, loq), _mm_cmpgt_epi32(xs, hiq)),
                    _mm_set1_epi32(-1));
                live = unsigned(_mm_movemask_ps(_mm_castsi128_ps(inside)));
                if (!live)
                    continue;
                QuadDepth qd;
                const QuadDepth* known = nullptr;
                if constexpr (kNeedZ) {
                    // (zp0 + zp1 * px) + zp2 * py of each lane, clamped to
                    // [0, 1] with NaN as 0, and its single-precision copy.
                    const double fqx = double(qx);
                    const __m128d zx =
                        _mm_add_pd(zp0, _mm_mul_pd(zp1, _mm_setr_pd(fqx, fqx + 1)));
                    const double fqy = double(qy);
                    const __m128d z01 = _mm_min_pd(
                        _mm_max_pd(_mm_add_pd(zx, _mm_mul_pd(zp2, _mm_set1_pd(fqy))), zeroD),
                        oneD);
                    const __m128d z23 = _mm_min_pd(
                        _mm_max_pd(_mm_add_pd(zx, _mm_mul_pd(zp2, _mm_set1_pd(fqy + 1))), zeroD),
                        oneD);
                    _mm_storeu_pd(z, z01);
                    _mm_storeu_pd(z + 2, z23);
                    const __m128 qz = _mm_movelh_ps(_mm_cvtpd_ps(z01), _mm_cvtpd_ps(z23));
                    _mm_storeu_ps(q.z, qz);
                    // A quad the depth test rejects whole needs no vars;
                    // what the test found serves the pixel write.
                    if (early24) {
                        const uint8_t* d = p.depth->bytes.data() + size_t(qy) * p.depth->pitch +
                                           size_t(qx) * 4;
                        qd.words = rasterlanes::LaneWords(d, p.depth->pitch, live);
                        qd.tested[0] =
                            fp.Depth24(_mm_cvtps_pd(qz), _mm_cvtps_pd(_mm_movehl_ps(qz, qz)));
                        qd.tested[1] =
                            _mm_and_si128(inside, fp.DepthPasses(qd.tested[0], qd.words));
                        if (!_mm_movemask_epi8(qd.tested[1]))
                            continue;
                        known = &qd;
                    } else if (DepthFailsAll(p, q, int32_t(qx), qy, live)) {
                        continue;
                    }
                }
                const int32_t fx0 = int32_t(qx - pr.x0);
                const __m128 fx = _mm_cvtepi32_ps(_mm_setr_epi32(fx0, fx0 + 1, fx0, fx0 + 1));
                const __m128 iw = _mm_add_ps(wq, _mm_mul_ps(bwq, fx));
                const __m128 inv =
                    _mm_and_ps(_mm_div_ps(_mm_set1_ps(1), iw), _mm_cmpgt_ps(iw, _mm_setzero_ps()));
                for (int j = 0; j < nr; ++j)
                    _mm_storeu_ps(dq[j], _mm_mul_ps(_mm_add_ps(rq[j], _mm_mul_ps(bq[j], fx)), inv));
                ShadeQuadAs<Fast>(p, fp, q, int32_t(qx), qy, live, fog, z, known);
                continue;
            }
#endif
            for (int l = 0; l < kPsLanes; ++l) {
                int64_t x = qx + (l & 1);
                int r = l >> 1;
                live |= unsigned(x >= lo[r] && x <= hi[r]) << l;
                float fx = float(x - pr.x0);
                float iw = rw[r] + bw * fx;
                float inv = iw > 0 ? 1.0f / iw : 0.0f;
                for (int j = 0; j < nr; ++j)
                    dst[rd[j]][l] = (rv[r][rd[j]] + bv[rd[j]] * fx) * inv;
                double px = double(x), py = double(qy + r);
                double zz = pr.zp[0] + pr.zp[1] * px + pr.zp[2] * py;
                z[l] = zz > 0 ? (zz < 1 ? zz : 1.0) : 0.0;
                q.z[l] = float(z[l]);
            }
            if (live && !DepthFailsAll(p, q, int32_t(qx), qy, live))
                ShadeQuadAs<Fast>(p, fp, q, int32_t(qx), qy, live, fog, z, nullptr);
        }
    }
}

void TileTriangleShader(const RasterBatch& b, const PrimList& l, const Prim& pr, int32_t x0,
                        int32_t y0, int32_t x1, int32_t y1) {
    const PixelState& p = pr.ccw && b.ccw ? *b.ccw : *b.ps;
    switch (FastOf(p)) {
    case SPAN_PLAIN: ShaderTriangle<SPAN_PLAIN>(b, l, pr, p, x0, y0, x1, y1); return;
    case SPAN_DEPTH: ShaderTriangle<SPAN_DEPTH>(b, l, pr, p, x0, y0, x1, y1); return;
    case SPAN_BLEND: ShaderTriangle<SPAN_BLEND>(b, l, pr, p, x0, y0, x1, y1); return;
    case SPAN_DEPTH_BLEND: ShaderTriangle<SPAN_DEPTH_BLEND>(b, l, pr, p, x0, y0, x1, y1); return;
    default: ShaderTriangle<SPAN_NONE>(b, l, pr, p, x0, y0, x1, y1); return;
    }
}

void TileTriangle(const RasterBatch& b, const PrimList& l, const Prim& pr, int32_t x0,
                  int32_t y0, int32_t x1, int32_t y1) {
    const PixelState& p = pr.ccw && b.ccw ? *b.ccw : *b.ps;
    FastKind fast = FastOf(p);
    bool needZ = p.zTest || p.stencil || (p.fog && p.fogTable);
    // Pixels the depth test rejects get no stage work: they change
    // nothing, whatever the alpha test says (without stencil, whose
    // depth-fail operation writes).
    bool early = p.zTest && !p.stencil;
    const int nv = b.Vars();
    const double* pl[kVars];
    for (int i = 0; i < VAR_TEX; ++i)
        pl[i] = pr.vp[i];
    for (int i = VAR_TEX; i < nv; ++i)
        pl[i] = l.texPlanes.data() + pr.texPlanes + 3 * size_t(i - VAR_TEX);
    const EdgeInv ei(pr);
    Span s;
    const bool combine = !p.stages.fast && p.stages.active;
    float bw = float(pr.wp[1]), bv[kVars], byv[kVars];
    for (int i = 0; i < nv; ++i)
        bv[i] = float(pl[i][1]), byv[i] = float(pl[i][2]);
    // The coordinates read, in order (the values below VAR_TEX are read
    // always): evaluated here with the values, or four pixels at a time by
    // the stages themselves.
    int tex[kVars], nt = 0;
    for (int i = VAR_TEX; i < nv; ++i) {
        if (p.readVars >> i & 1)
            tex[nt++] = i;
    }
    const int nc = combine ? 0 : nt;  // evaluated here
    for (int32_t y = y0; y <= y1; ++y) {
        int64_t lo = x0, hi = x1;
        RowSpan(pr, ei, y, lo, hi);
        if (lo > hi)
            continue;
        // Each value is (its row's base) + (its x slope) * x, from the
        // triangle's first pixel (x0, y0): the same at a pixel whichever
        // span or tile computes it. Depth alone is a plane of the screen
        // (in double precision), evaluated at the pixel itself, as the
        // shader path does: a triangle drawn either way leaves one depth.
        double py = y - pr.y0;
        float rw = float(pr.wp[0] + pr.wp[2] * py), rv[kVars];
        for (int k = 0; k < VAR_TEX; ++k)
            rv[k] = float(pl[k][0] + pl[k][2] * py);
        for (int j = 0; j < nt; ++j)
            rv[tex[j]] = float(pl[tex[j]][0] + pl[tex[j]][2] * py);
        double rz = pr.zp[0] + pr.zp[2] * double(y);
        for (int64_t x0s = lo; x0s <= hi; x0s += kSpan) {
            int n0 = int(std::min<int64_t>(kSpan, hi - x0s + 1));
            uint64_t live = n0 == 64 ? ~0ull : (1ull << n0) - 1;
            double zs[kSpan];
            if (early) {
                live = DepthPasses(p, int32_t(x0s), y, n0, rz, pr.zp[1], zs);
            } else if (needZ) {
                for (int i = 0; i < n0; ++i) {
                    double z = rz + pr.zp[1] * double(x0s + i);
                    zs[i] = z > 0 ? (z < 1 ? z : 1.0) : 0.0;
                }
            }
            // Runs of the pixels that may pass.
            while (live) {
                int a = __builtin_ctzll(live);
                uint64_t rest = live >> a;
                int n = rest == ~0ull ? 64 : __builtin_ctzll(~rest);
                live &= n == 64 ? 0 : ~(((1ull << n) - 1) << a);
                int64_t xs = x0s + a;
                int i = 0;
#if defined(__SSE2__)
                // Four at a time, each lane the same operations as one below.
                const __m128 vrw = _mm_set1_ps(rw), vbw = _mm_set1_ps(bw), one = _mm_set1_ps(1);
                for (; i + 4 <= n; i += 4) {
                    int32_t x = int32_t(xs) + i - pr.x0;
                    __m128 fx = _mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3));
                    __m128 iw = _mm_add_ps(vrw, _mm_mul_ps(vbw, fx));
                    __m128 inv =
                        _mm_and_ps(_mm_div_ps(one, iw), _mm_cmpgt_ps(iw, _mm_setzero_ps()));
                    _mm_storeu_ps(&s.w[i], inv);
                    auto value = [&](int k) {
                        __m128 v =
                            _mm_add_ps(_mm_set1_ps(rv[k]), _mm_mul_ps(_mm_set1_ps(bv[k]), fx));
                        _mm_storeu_ps(&s.var[k][i], _mm_mul_ps(v, inv));
                    };
                    for (int k = 0; k < VAR_TEX; ++k)
                        value(k);
                    for (int j = 0; j < nc; ++j)
                        value(tex[j]);
                }
#endif
                for (; i < n; ++i) {
                    float fx = float(xs + i - pr.x0);
                    float iw = rw + bw * fx;
                    float inv = iw > 0 ? 1.0f / iw : 0.0f;
                    s.w[i] = inv;
                    for (int k = 0; k < VAR_TEX; ++k)
                        s.var[k][i] = (rv[k] + bv[k] * fx) * inv;
                    for (int j = 0; j < nc; ++j)
                        s.var[tex[j]][i] = (rv[tex[j]] + bv[tex[j]] * fx) * inv;
                }
                if (p.stages.fast) {
                    int c = p.stages.st[0].coordVar;
                    float* rgba[4] = {s.var[VAR_R], s.var[VAR_G], s.var[VAR_B], s.var[VAR_A]};
                    const float slopes[6] = {bv[c], byv[c], bv[c + 1], byv[c + 1], bw,
                                             float(pr.wp[2])};
                    StagesShadeSpan(p.stages, rgba, s.var[c], s.var[c + 1], s.w, slopes, n);
                } else if (p.stages.active) {
                    CombineSpan(p.stages, tex, nt, rv, bv, byv, bw, float(pr.wp[2]),
                                int32_t(xs - pr.x0), n, s);
                }
                ShadeSpan(p, fast, int32_t(xs), y, n, s, needZ ? zs + a : nullptr);
            }
        }
    }
}

void TileLine(const RasterBatch& b, const PrimList& l, const Prim& pr, int32_t x0, int32_t y0,
              int32_t x1, int32_t y1) {
    const PixelState& p = *b.ps;
    const int nv = b.Vars();
    int64_t dM = pr.lb[0] - pr.la[0], dN = pr.lb[1] - pr.la[1];
    int32_t m0 = pr.xMajor ? x0 : y0, m1 = pr.xMajor ? x1 : y1;
    int32_t n0 = pr.xMajor ? y0 : x0, n1 = pr.xMajor ? y1 : x1;
    int32_t lo = std::max(std::min(pr.first, pr.last), m0);
    int32_t hi = std::min(std::max(pr.first, pr.last), m1);
    const ScreenV& a = l.lineEnds[pr.ends];
    const ScreenV& c = l.lineEnds[pr.ends + 1];
    float var[kVars];
    for (int32_t i = lo; i <= hi; ++i) {
        int64_t num = (pr.la[1] + 128) * dM + (int64_t(i) * 256 - pr.la[0]) * dN;
        int64_t den = 256 * dM;
        int64_t n = den > 0 ? FloorDiv(num, den) : FloorDiv(-num, -den);
        if (n < n0 || n > n1)
            continue;
        double t = double(int64_t(i) * 256 - pr.la[0]) / double(dM);
        t = t > 0 ? (t < 1 ? t : 1.0) : 0.0;
        double iw = a.rhw + (c.rhw - a.rhw) * t;
        double inv = iw > 0 ? 1.0 / iw : 0.0;
        for (int k = 0; k < nv; ++k) {
            double va = double(a.var[k]) * a.rhw, vc = double(c.var[k]) * c.rhw;
            var[k] = float((va + (vc - va) * t) * inv);
        }
        if (p.stages.active) {
            // Lines sample their largest level: they have no derivatives across.
            float c4[4];
            StagesShade(p.stages, var, nullptr, nullptr, c4);
            std::memcpy(var, c4, sizeof c4);
        }
        double z = a.z + (c.z - a.z) * t + pr.zp[0];
        z = z > 0 ? (z < 1 ? z : 1.0) : 0.0;
        int32_t x = pr.xMajor ? i : int32_t(n), y = pr.xMajor ? int32_t(n) : i;
        if (p.shader) {
            // A quad of four copies of the pixel, only the first written.
            PsQuad q{};
            float fog[4];
            double zs[4];
            for (int l = 0; l < kPsLanes; ++l) {
                LoadLane(p, q, l, var, z);
                fog[l] = var[VAR_FOG];
                zs[l] = z;
            }
            ShadeQuad(p, FastOf(p), FastPixels(p), q, x, y, 1, fog, zs);
            continue;
        }
        Shade(p, x, y, z, var);
    }
}

}  // namespace

void RasterTile(const RasterBatch& b, const PrimList& l, const uint32_t* list, size_t count,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, b.sx0);
    y0 = std::max(y0, b.sy0);
    x1 = std::min(x1, b.sx1);
    y1 = std::min(y1, b.sy1);
    if (x0 >= x1 || y0 >= y1)
        return;
    size_t n = list ? count : l.prims.size();
    for (size_t i = 0; i < n; ++i) {
        const Prim& pr = l.prims[list ? list[i] : i];
        if (i + 1 < n) {
            // The next primitive's set-up, on its way while this one draws:
            // a tile's primitives lie apart in lists far larger than the
            // caches.
            const char* next = reinterpret_cast<const char*>(&l.prims[list ? list[i + 1] : i + 1]);
            for (size_t at = 0; at < sizeof(Prim); at += 64)
                __builtin_prefetch(next + at);
        }
        int32_t a0 = std::max(pr.x0, x0), b0 = std::max(pr.y0, y0);
        int32_t a1 = std::min(pr.x1, x1 - 1), b1 = std::min(pr.y1, y1 - 1);
        if (a0 > a1 || b0 > b1)
            continue;
        if (pr.line)
            TileLine(b, l, pr, a0, b0, a1, b1);
        else if (b.ps->shader)
            TileTriangleShader(b, l, pr, a0, b0, a1, b1);
        else
            TileTriangle(b, l, pr, a0, b0, a1, b1);
    }
}

}  // namespace win::d3d
