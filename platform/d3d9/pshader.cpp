// The pixel shader interpreter (pshader.h).
//
// Compiling turns the checked stream into Ins records whose register
// numbers are bounded against the banks below, drops what does nothing at
// run time (dcl, def, nop, phase) and refuses what the interpreter does not
// run. Running keeps every register as four components of four lanes, so
// an instruction is a few loops over 16 floats.
#include "platform/d3d9/pshader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d9/shader.h"
#include "platform/d3d9/stages.h"

namespace win::d3d {

namespace {

constexpr int L = kPsLanes;

enum : uint16_t {
    OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6,
    OP_RSQ = 7, OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_EXP = 14, OP_LOG = 15,
    OP_LRP = 18, OP_FRC = 19, OP_M4X4 = 20, OP_M4X3 = 21, OP_M3X4 = 22, OP_M3X3 = 23,
    OP_M3X2 = 24, OP_DCL = 31, OP_POW = 32, OP_CRS = 33, OP_ABS = 35, OP_NRM = 36,
    OP_SINCOS = 37, OP_DEFB = 47, OP_DEFI = 48, OP_TEXCOORD = 64, OP_TEXKILL = 65, OP_TEX = 66,
    OP_TEXBEM = 67, OP_TEXBEML = 68, OP_TEXREG2AR = 69, OP_TEXREG2GB = 70, OP_TEXM3X2PAD = 71,
    OP_TEXM3X2TEX = 72, OP_TEXM3X3PAD = 73, OP_TEXM3X3TEX = 74, OP_TEXM3X3SPEC = 76,
    OP_TEXM3X3VSPEC = 77, OP_EXPP = 78, OP_LOGP = 79, OP_CND = 80, OP_DEF = 81,
    OP_TEXREG2RGB = 82, OP_TEXDP3TEX = 83, OP_TEXM3X2DEPTH = 84, OP_TEXDP3 = 85,
    OP_TEXM3X3 = 86, OP_TEXDEPTH = 87, OP_CMP = 88, OP_BEM = 89, OP_DP2ADD = 90,
    OP_PHASE = 0xFFFD, OP_COMMENT = 0xFFFE, OP_END = 0xFFFF,
};

}  // namespace

// Outside the file's anonymous namespace: PsProgram, which the header
// names, holds them.
namespace psh {

// The token format's register types, and the banks they map to.
enum : unsigned { T_TEMP = 0, T_INPUT = 1, T_CONST = 2, T_TEXTURE = 3, T_COLOROUT = 8,
                  T_DEPTHOUT = 9, T_SAMPLER = 10 };
enum Bank : uint8_t { B_R, B_V, B_C, B_T, B_OC, B_OD, B_S };
constexpr unsigned kBankSize[] = {12, 2, kPsConsts, 8, 4, 1, 16};

enum : uint8_t {
    SM_NONE = 0, SM_NEG = 1, SM_BIAS = 2, SM_BIASNEG = 3, SM_SIGN = 4, SM_SIGNNEG = 5,
    SM_COMP = 6, SM_X2 = 7, SM_X2NEG = 8, SM_DZ = 9, SM_DW = 10, SM_ABS = 11, SM_ABSNEG = 12,
};

struct Src {
    Bank bank;
    uint8_t num;
    uint8_t swz[4];
    uint8_t mod;
};

struct Dst {
    Bank bank;
    uint8_t num;
    uint8_t mask;
    int8_t shift;  // result times 2^shift
    bool sat;
};

struct Ins {
    uint16_t op;
    uint8_t ctrl;     // texld: 0 plain, 1 projected, 2 biased
    bool coissue;     // runs beside the instruction before it
    uint8_t srcs;
    uint8_t stage;    // texture instructions: the stage (sampler) read
    uint8_t pad[2];   // texm3x2/3x3 finishers: the pads' stages
    Dst d;
    Src s[3];
};

// The compiled forms of the common instruction shapes. A run goes down a
// list of steps, each a function made for its instruction's operation,
// source modifiers and kind of write (arithmetic of registers and
// constants), for a co-issued pair of them, a plain texture read, or the
// general instruction it stands for, so a step costs a call and its own
// work. A step finds each register where it lies (XSrc): in the run's
// file of lane registers (F_*), in the quad itself (the colour, which
// ps_1_x's r0 and ps_2_0's oC0 are written to at once; the coordinate
// sets and the colours v0 and v1, read where they stand until the
// program writes them) or in the draw's constants spread over the lanes.
enum : uint8_t { F_R = 0, F_T = 12, F_OC = 20, F_REGS = 24 };
enum : uint8_t { AT_FILE, AT_COLOR, AT_SETS, AT_V, AT_CONSTS, AT_BASES };

struct Run;
struct XStep;

#if defined(__SSE2__)
using Calc = void (*)(const Run&, const XStep&, __m128 res[4]);
#else
using Calc = void (*)();
#endif

// How a step writes its result: whole and held in the version's range,
// whole as it is, whole times 1 (which quiets a signalling NaN, as the
// general write's scale does), or through the mask, scale and holds.
enum : uint8_t { PUT_HOLD, PUT_PLAIN, PUT_QUIET, PUT_MASKED };

struct XSrc {
    uint8_t base;     // AT_*
    uint8_t mod;
    uint16_t at[4];   // each swizzled component's four lanes, in floats from the base
};

struct XStep {
    void (*run)(Run&, const XStep&);
    Calc calc;        // arithmetic: the result, for a pair
    uint8_t span;     // 2: a co-issued pair, the partner the step after
    uint8_t put;      // PUT_*
    uint8_t base;     // the destination: AT_FILE or AT_COLOR
    uint8_t mask;
    uint16_t at;      // the destination, in floats from its base
    int8_t shift;     // result times 2^shift
    bool sat;
    uint16_t code;    // the instruction in PsProgram::code
    uint8_t stage;    // texture reads: the sampler
    XSrc s[3];
};

}  // namespace psh

namespace {
using namespace psh;
}  // namespace

struct PsProgram {
    uint32_t version;  // 0x0101 .. 0x0200
    uint32_t inputs;
    PsReads reads;
    unsigned temps;    // r0 .. r(temps - 1) are all it names
    float lo, hi;      // the range values are held in (ps_1_x)
    bool clamp;
    std::vector<Ins> code;
    std::vector<XStep> steps;  // code as the run goes down it (empty: code itself)
    // What a run of the steps sets up: file registers as 0 (bit F_*), the
    // coordinate sets copied into t0-t7's file registers, the quad's
    // colour as 0; and whether the colour is written in the quad (else it
    // is copied from the file at the end).
    uint32_t zero = 0;
    uint8_t copy = 0;
    bool zeroColor = false;
    bool direct = false;
    std::vector<std::pair<uint8_t, std::array<float, 4>>> defs;
    uint64_t serial = 0;
};

namespace {

// The most a compiled program runs: the check's budgets (64 + 32) with a
// co-issued partner for every arithmetic instruction, rounded up.
constexpr size_t kMaxRun = 256;

bool BankOf(unsigned type, Bank* out) {
    switch (type) {
    case T_TEMP: *out = B_R; return true;
    case T_INPUT: *out = B_V; return true;
    case T_CONST: *out = B_C; return true;
    case T_TEXTURE: *out = B_T; return true;
    case T_COLOROUT: *out = B_OC; return true;
    case T_DEPTHOUT: *out = B_OD; return true;
    case T_SAMPLER: *out = B_S; return true;
    default: return false;
    }
}

unsigned TypeOf(uint32_t t) {
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

bool DecodeSrc(uint32_t t, Src* s, unsigned rows = 1) {
    if (!BankOf(TypeOf(t), &s->bank) || s->bank == B_OC || s->bank == B_OD)
        return false;
    unsigned num = t & 0x7FF;
    if (num + rows > kBankSize[s->bank] || (t & 0x2000u))
        return false;
    s->num = uint8_t(num);
    for (int k = 0; k < 4; ++k)
        s->swz[k] = uint8_t((t >> (16 + 2 * k)) & 3);
    s->mod = uint8_t((t >> 24) & 0xF);
    return s->mod <= SM_ABSNEG;
}

bool DecodeDst(uint32_t t, Dst* d) {
    if (!BankOf(TypeOf(t), &d->bank) || d->bank == B_V || d->bank == B_C || d->bank == B_S)
        return false;
    unsigned num = t & 0x7FF;
    if (num >= kBankSize[d->bank])
        return false;
    d->num = uint8_t(num);
    d->mask = uint8_t((t >> 16) & 0xF);
    int shift = int((t >> 24) & 0xF);
    d->shift = int8_t(shift >= 8 ? shift - 16 : shift);
    d->sat = (t >> 20) & 1;
    return d->shift >= -3 && d->shift <= 3;
}

float BitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Holds a value in [lo, hi]; NaN, which fixed-point hardware cannot hold, is 0.
inline float Hold(float v, float lo, float hi) {
    return v >= lo ? (v <= hi ? v : hi) : (v < lo ? lo : 0.0f);
}

#if defined(__SSE2__)
// Hold on four lanes, the same bits lane by lane (lo <= hi): maxps and
// minps give their second operand unless the first is beyond it, so a
// value equal to a bound (a -0.0 against 0 too) is kept as it is and a
// NaN passes through both, to be cleared by its own unordered mask.
inline __m128 Hold4(__m128 v, __m128 lo, __m128 hi) {
    return _mm_and_ps(_mm_min_ps(hi, _mm_max_ps(lo, v)), _mm_cmpord_ps(v, v));
}
#endif

}  // namespace

// What the general instructions and the compiled steps share, so that
// both give the same bits.
namespace psfast {

#if defined(__SSE2__)
// A source modifier on a register's four components (four lanes each).
inline void Modify(uint8_t mod, __m128 x[4]) {
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1), two = _mm_set1_ps(2),
                 sign = _mm_set1_ps(-0.0f);
    auto each = [&](auto f) {
        for (int k = 0; k < 4; ++k)
            x[k] = f(x[k]);
    };
    switch (mod) {
    case psh::SM_NEG: each([&](__m128 a) { return _mm_xor_ps(a, sign); }); break;
    case psh::SM_BIAS: each([&](__m128 a) { return _mm_sub_ps(a, half); }); break;
    case psh::SM_BIASNEG: each([&](__m128 a) { return _mm_sub_ps(half, a); }); break;
    case psh::SM_SIGN: each([&](__m128 a) { return _mm_sub_ps(_mm_mul_ps(two, a), one); }); break;
    case psh::SM_SIGNNEG: each([&](__m128 a) { return _mm_sub_ps(one, _mm_mul_ps(two, a)); }); break;
    case psh::SM_COMP: each([&](__m128 a) { return _mm_sub_ps(one, a); }); break;
    case psh::SM_X2: each([&](__m128 a) { return _mm_mul_ps(two, a); }); break;
    case psh::SM_X2NEG: each([&](__m128 a) { return _mm_mul_ps(_mm_set1_ps(-2.0f), a); }); break;
    case psh::SM_ABS: each([&](__m128 a) { return _mm_andnot_ps(sign, a); }); break;
    case psh::SM_ABSNEG: each([&](__m128 a) { return _mm_or_ps(a, sign); }); break;
    default: break;  // _dz and _dw: the texture instructions divide
    }
}

// The write of v into the masked components of reg: times 2^shift, then
// _sat, then the version's range when `range`.
inline void Store(float (*reg)[kPsLanes], uint8_t mask, int8_t shift, bool sat, bool range,
                  float lo, float hi, const __m128 v[4]) {
    static constexpr float kScale[7] = {0.125f, 0.25f, 0.5f, 1, 2, 4, 8};
    const __m128 vs = _mm_set1_ps(kScale[shift + 3]), zero = _mm_setzero_ps(),
                 one = _mm_set1_ps(1), vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k)))
            continue;
        __m128 x = _mm_mul_ps(v[k], vs);
        if (sat)
            x = Hold4(x, zero, one);
        if (range)
            x = Hold4(x, vlo, vhi);
        _mm_storeu_ps(reg[k], x);
    }
}
#endif

// A projected ps_1_1-1_3 tex's coordinates: the set's first three divided
// by its coordinate `proj` (1-4), 0 where that is 0.
inline void Projected(const float (*set)[kPsLanes], unsigned proj, float c[3][kPsLanes]) {
    for (int l = 0; l < kPsLanes; ++l) {
        const float w = set[proj - 1][l], inv = w != 0 ? 1 / w : 0.0f;
        for (int k = 0; k < 3; ++k)
            c[k][l] = set[k][l] * inv;
    }
}

}  // namespace psfast

namespace {

bool IsTexOp(uint16_t op) {
    return op == OP_TEX || op == OP_TEXCOORD || (op >= OP_TEXBEM && op <= OP_TEXM3X3VSPEC) ||
           (op >= OP_TEXREG2RGB && op <= OP_TEXDEPTH);
}

// The components of the inputs that PsRun's instructions read, as Run
// reads them: sources through their swizzles (and a matrix's further
// rows) where the program has not written that component of the register
// before (ps_1_1-1_3's texture results replace their coordinates), the
// texture instructions' coordinates directly.
PsReads InputReads(const PsProgram& p) {
    PsReads r{};
    uint8_t written[8] = {};  // of each t register, the components written so far
    auto mark = [&](Bank bank, unsigned num, uint8_t comps) {
        if (bank == B_T && num < 8)
            r.comps[num] |= comps;
        else if (bank == B_V && num < 2)
            r.comps[num == 1 ? 8 : 9] |= comps;
    };
    auto source = [&](const Src& s, unsigned num) {
        uint8_t m = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if (!(s.bank == B_T && num < 8 && (written[num] >> s.swz[k] & 1)))
                m |= uint8_t(1u << s.swz[k]);
        }
        mark(s.bank, num, m);
    };
    // Whether Run writes the instruction's destination register.
    auto writes = [](const Ins& in) {
        switch (in.op) {
        case OP_TEXKILL: case OP_TEXDEPTH: case OP_TEXM3X2PAD: case OP_TEXM3X3PAD:
        case OP_TEXM3X2DEPTH:
            return false;
        default:
            return in.d.bank == B_T;
        }
    };
    // Writes take effect at the next instruction not co-issued: a pair
    // reads its sources before either writes.
    uint8_t pending[8] = {};
    // The third coordinate of a read of `stage` from component `comp` of set `set`.
    auto third = [&](unsigned set, unsigned comp, unsigned stage) {
        if (set >= 8 || stage >= kPsSamplers)
            return;
        r.cube[set] |= uint8_t(1u << comp);
        r.cubeStages[set] |= uint8_t(1u << stage);
    };
    constexpr uint8_t kXy = 3, kXyz = 7, kW = 8;
    for (const Ins& in : p.code) {
        const unsigned m = in.d.num;
        if (!in.coissue) {
            for (int k = 0; k < 8; ++k)
                written[k] |= pending[k];
            std::fill(pending, pending + 8, uint8_t(0));
        }
        if (writes(in) && m < 8)
            pending[m] |= uint8_t(in.d.mask & 0xF);
        if (in.op == OP_TEXKILL) {
            mark(in.s[0].bank, in.s[0].num, uint8_t(in.d.mask & 0xF));
            continue;
        }
        if (in.op == OP_TEX) {
            const Src& s = in.s[0];
            if (p.version == 0x200) {
                // s, t; q when projected or biased; r for a cube.
                mark(s.bank, s.num, uint8_t(1u << s.swz[0] | 1u << s.swz[1] |
                                            (in.ctrl ? 1u << s.swz[3] : 0u)));
                if (s.bank == B_T)
                    third(s.num, s.swz[2], in.stage);
            } else if (p.version == 0x104) {
                if (s.bank == B_T) {
                    mark(B_T, s.num,
                         uint8_t(kXy | (s.mod == SM_DZ ? 4 : 0) | (s.mod == SM_DW ? kW : 0)));
                    third(s.num, 2, in.stage);
                }
            } else {
                mark(B_T, m, kXy);
                third(m, 2, m);
                r.projected |= uint8_t(m < 8 ? 1u << m : 0u);
            }
            continue;
        }
        for (unsigned k = 0; k < in.srcs; ++k) {
            const Src& s = in.s[k];
            if (s.bank != B_T && s.bank != B_V)
                continue;
            for (unsigned row = 0; row < (k == 1 ? D3dShaderMatrixRows(in.op) : 1u); ++row)
                source(s, s.num + row);
        }
        switch (in.op) {
        case OP_TEXCOORD:
            if (p.version != 0x104)
                mark(B_T, m, kXyz);
            break;
        case OP_TEXBEM: case OP_TEXBEML:
            mark(B_T, m, kXy);
            third(m, 2, m);
            break;
        case OP_TEXM3X2PAD: case OP_TEXM3X3PAD: case OP_TEXDP3TEX: case OP_TEXDP3:
        case OP_TEXM3X2TEX: case OP_TEXM3X2DEPTH: case OP_TEXM3X3TEX: case OP_TEXM3X3:
        case OP_TEXM3X3SPEC:
            mark(B_T, m, kXyz);
            break;
        case OP_TEXM3X3VSPEC:
            // The eye vector is the three sets' fourth coordinates.
            mark(B_T, m, kXyz | kW);
            mark(B_T, in.pad[0], kW);
            mark(B_T, in.pad[1], kW);
            break;
        default:
            break;
        }
    }
    return r;
}

}  // namespace

namespace psfast {

// Whether Run::Texture runs the instruction.
bool RunsAsTexture(uint16_t op) {
    switch (op) {
    case OP_TEXKILL: case OP_TEXCOORD: case OP_TEX: case OP_TEXBEM: case OP_TEXBEML:
    case OP_TEXREG2AR: case OP_TEXREG2GB: case OP_TEXREG2RGB: case OP_TEXM3X2PAD:
    case OP_TEXM3X3PAD: case OP_TEXDP3TEX: case OP_TEXDP3: case OP_TEXM3X2TEX:
    case OP_TEXM3X2DEPTH: case OP_TEXM3X3TEX: case OP_TEXM3X3: case OP_TEXM3X3SPEC:
    case OP_TEXM3X3VSPEC: case OP_TEXDEPTH:
        return true;
    default:
        return false;
    }
}

// Whether code[i] runs with the instruction after it as a co-issued pair
// (a texture instruction runs alone, as Run::General has it).
bool Paired(const std::vector<Ins>& code, size_t i) {
    return !RunsAsTexture(code[i].op) && i + 1 < code.size() && code[i + 1].coissue;
}

// The arithmetic instructions the steps run, by their sources (0: none).
constexpr unsigned Sources(uint16_t op) {
    switch (op) {
    case OP_MOV: return 1;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DP3: case OP_DP4: case OP_MIN: case OP_MAX:
        return 2;
    case OP_MAD: case OP_LRP: case OP_CND: case OP_CMP: return 3;
    default: return 0;
    }
}

// Registers a step can write (oDepth is the general instruction's) and read.
bool StepDst(const Dst& d) {
    return d.bank == B_R || d.bank == B_T || d.bank == B_OC;
}

bool StepSrc(const Src& s) {
    return s.bank == B_R || s.bank == B_T || s.bank == B_V || s.bank == B_C;
}

// Whether a step runs the arithmetic instruction.
bool StepArith(const Ins& in) {
    const unsigned n = Sources(in.op);
    if (!n || in.srcs != n || !StepDst(in.d))
        return false;
    for (unsigned k = 0; k < n; ++k)
        if (!StepSrc(in.s[k]))
            return false;
    return true;
}

// The registers a run must set up before the steps: those that may be
// read (by an instruction, or as the colour at the end) before an
// instruction writes them whole. Bits 0-11: r, 12-19: t (from the
// coordinates), 20: oC0.
uint32_t SetUp(const PsProgram& p) {
    const std::vector<Ins>& code = p.code;
    uint32_t whole = 0, need = 0;
    auto read = [&](Bank bank, unsigned num) {
        unsigned bit = bank == B_R && num < 12 ? F_R + num : bank == B_T && num < 8 ? F_T + num : 32;
        if (bit < 32 && !(whole >> bit & 1))
            need |= 1u << bit;
    };
    auto reads = [&](const Ins& in) {
        unsigned n = in.op == OP_TEXKILL ? 1 : in.srcs;
        for (unsigned k = 0; k < n; ++k) {
            for (unsigned row = 0; row < (k == 1 ? D3dShaderMatrixRows(in.op) : 1u); ++row)
                read(in.s[k].bank, in.s[k].num + row);
        }
        if (in.op == OP_TEXDEPTH)
            read(B_R, 5);
    };
    auto writes = [&](const Ins& in) {
        bool arith = !RunsAsTexture(in.op);
        if (!(arith || in.op == OP_TEX || in.op == OP_TEXCOORD) || in.d.mask != 0xF)
            return;
        if (in.d.bank == B_R)
            whole |= 1u << (F_R + in.d.num);
        else if (in.d.bank == B_T)
            whole |= 1u << (F_T + in.d.num);
        else if (in.d.bank == B_OC && in.d.num == 0)
            whole |= 1u << F_OC;
    };
    for (size_t i = 0; i < code.size(); ++i) {
        reads(code[i]);
        if (Paired(code, i)) {
            // Both read before either writes.
            reads(code[i + 1]);
            writes(code[i]);
            writes(code[i + 1]);
            ++i;
            continue;
        }
        writes(code[i]);
    }
    unsigned out = p.version >= 0x200 ? F_OC : F_R;
    if (!(whole >> out & 1))
        need |= 1u << out;
    return need;
}

enum : uint8_t {
    STEP_GENERAL,  // code[at], with its co-issued partner
    STEP_ARITH,    // code[at]
    STEP_PAIR,     // code[at] and code[at + 1] co-issued
    STEP_TEX,      // ps_1_1-1_3 tex
    STEP_TEXLD,    // ps_2_0 texld, neither projected nor biased
};

struct Plan {
    uint8_t kind;
    uint16_t at;
};

// The program's instructions as steps of each kind.
std::vector<Plan> PlanSteps(const PsProgram& p) {
    const std::vector<Ins>& code = p.code;
    std::vector<Plan> plan;
    for (size_t i = 0; i < code.size(); ++i) {
        const Ins& in = code[i];
        Plan st{STEP_GENERAL, uint16_t(i)};
        if (Paired(code, i)) {
            if (StepArith(in) && StepArith(code[i + 1]))
                st.kind = STEP_PAIR;
            ++i;
        } else if (StepArith(in)) {
            st.kind = STEP_ARITH;
        } else if (in.op == OP_TEX && p.version < 0x104 && StepDst(in.d)) {
            st.kind = STEP_TEX;
        } else if (in.op == OP_TEX && p.version == 0x200 && in.ctrl == 0 && StepDst(in.d) &&
                   StepSrc(in.s[0])) {
            st.kind = STEP_TEXLD;
        }
        plan.push_back(st);
    }
    return plan;
}

void BuildSteps(PsProgram& p);

}  // namespace psfast

std::shared_ptr<const PsProgram> PsCompile(const uint32_t* tokens, size_t count) {
    D3dShaderInfo info{};
    if (!D3dShaderValidate(tokens, count, 0, &info) || !info.pixel)
        return nullptr;
    uint32_t v = info.version & 0xFFFF;
    if (v > 0x200)
        return nullptr;
    auto p = std::make_shared<PsProgram>();
    p->version = v;
    p->clamp = v < 0x200;
    p->lo = v == 0x104 ? -8.0f : -1.0f;
    p->hi = -p->lo;
    bool v14 = v == 0x104, v2 = v == 0x200;
    unsigned pads = 0;
    uint8_t padStage[2] = {0, 0};
    uint32_t inputs = 0;
    // A matrix's further rows are inputs as its first is.
    auto useT = [&](const Src& s, unsigned rows = 1) {
        for (unsigned n = s.num; n < s.num + rows; ++n) {
            if (s.bank == B_T)
                inputs |= 1u << n;
            if (s.bank == B_V && n == 1)
                inputs |= 0x100;
        }
    };
    size_t i = 1;
    while (i < info.tokens) {
        uint32_t t = tokens[i];
        uint16_t code = uint16_t(t & 0xFFFF);
        if (t == 0x0000FFFF)
            break;
        if (code == OP_COMMENT) {
            i += 1 + ((t >> 16) & 0x7FFF);
            continue;
        }
        if (code == OP_PHASE) {
            ++i;
            continue;
        }
        // The check accepted the stream, so the lengths fit; the parameter
        // count before 2.0 follows from the opcode.
        size_t n;
        if (v2) {
            n = (t >> 24) & 0xF;
        } else {
            switch (code) {
            case OP_NOP: case OP_PHASE: n = 0; break;
            case OP_TEXCOORD: case OP_TEX: n = v14 ? 2 : 1; break;
            case OP_TEXKILL: case OP_TEXDEPTH: n = 1; break;
            case OP_MOV: case OP_TEXBEM: case OP_TEXBEML: case OP_TEXREG2AR: case OP_TEXREG2GB:
            case OP_TEXM3X2PAD: case OP_TEXM3X2TEX: case OP_TEXM3X3PAD: case OP_TEXM3X3TEX:
            case OP_TEXM3X3VSPEC: case OP_TEXREG2RGB: case OP_TEXDP3TEX: case OP_TEXM3X2DEPTH:
            case OP_TEXDP3: case OP_TEXM3X3:
                n = 2; break;
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_DP3: case OP_DP4: case OP_BEM:
            case OP_TEXM3X3SPEC:
                n = 3; break;
            case OP_MAD: case OP_LRP: case OP_CND: case OP_CMP: n = 4; break;
            case OP_DEF: n = 5; break;
            default: return nullptr;
            }
        }
        if (n > info.tokens - i - 1)
            return nullptr;
        const uint32_t* a = tokens + i + 1;
        bool coissue = (t & 0x40000000u) != 0;
        i += 1 + n;
        if (code == OP_NOP || code == OP_DCL || code == OP_DEFI || code == OP_DEFB)
            continue;
        if (code == OP_DEF) {
            unsigned reg = a[0] & 0x7FF;
            if (n != 5 || reg >= kPsConsts)
                return nullptr;
            p->defs.push_back({uint8_t(reg), {BitsFloat(a[1]), BitsFloat(a[2]), BitsFloat(a[3]),
                                              BitsFloat(a[4])}});
            continue;
        }
        Ins in{};
        in.op = code;
        in.coissue = coissue;
        if (coissue && (p->code.empty() || p->code.back().coissue || IsTexOp(code)))
            return nullptr;  // a pair is two arithmetic instructions
        if (n == 0 || p->code.size() >= kMaxRun)
            return nullptr;
        if (!DecodeDst(a[0], &in.d))
            return nullptr;
        in.srcs = uint8_t(n - 1);
        if (in.srcs > 3)
            return nullptr;
        for (unsigned k = 0; k < in.srcs; ++k) {
            const unsigned rows = k == 1 ? D3dShaderMatrixRows(code) : 1;
            if (!DecodeSrc(a[1 + k], &in.s[k], rows))
                return nullptr;
            if (in.s[k].bank == B_S && !(v2 && code == OP_TEX && k == 1))
                return nullptr;
            useT(in.s[k], rows);
        }
        if (code == OP_SINCOS && !v2)
            return nullptr;
        // Texture instructions: which stage they read, and the registers
        // they name in place of sources.
        switch (code) {
        case OP_TEXKILL: {
            // The parameter names a register like a destination does.
            Src s{};
            if (!DecodeSrc(a[0] & ~0x0FFF0000u, &s) || s.bank == B_C || s.bank == B_V)
                return nullptr;
            in.s[0] = s;
            in.s[0].swz[0] = 0, in.s[0].swz[1] = 1, in.s[0].swz[2] = 2, in.s[0].swz[3] = 3;
            in.d.mask = in.d.mask ? in.d.mask : 0xF;
            in.d.mask &= v2 ? 0xF : 0x7;
            useT(s);
            break;
        }
        case OP_TEX:
            if (v2) {
                if (in.srcs != 2 || in.s[1].bank != B_S)
                    return nullptr;
                in.stage = in.s[1].num;
                in.ctrl = uint8_t((t >> 16) & 0xFF);
                if (in.ctrl > 2)
                    return nullptr;
            } else if (v14) {
                if (in.d.bank != B_R || in.srcs != 1 ||
                    (in.s[0].bank != B_T && in.s[0].bank != B_R))
                    return nullptr;
                in.stage = in.d.num;
            } else {
                in.stage = in.d.num;
                inputs |= 1u << in.d.num;
            }
            break;
        case OP_TEXCOORD:
            if (v14 && (in.srcs != 1 || in.s[0].bank != B_T))
                return nullptr;
            if (!v14)
                inputs |= 1u << in.d.num;
            in.stage = in.d.num;
            break;
        case OP_TEXDEPTH:
            if (in.d.bank != B_R || in.d.num != 5)
                return nullptr;
            break;
        case OP_TEXM3X2PAD: case OP_TEXM3X3PAD:
            if (pads >= 2)
                return nullptr;
            padStage[pads] = in.d.num;
            in.pad[0] = uint8_t(pads++);
            in.stage = in.d.num;
            inputs |= 1u << in.d.num;
            break;
        case OP_TEXM3X2TEX: case OP_TEXM3X2DEPTH:
        case OP_TEXM3X3TEX: case OP_TEXM3X3: case OP_TEXM3X3SPEC: case OP_TEXM3X3VSPEC: {
            bool three = code != OP_TEXM3X2TEX && code != OP_TEXM3X2DEPTH;
            if (pads != (three ? 2u : 1u))
                return nullptr;
            in.pad[0] = padStage[0];
            in.pad[1] = padStage[1];
            pads = 0;
            in.stage = in.d.num;
            inputs |= 1u << in.d.num;
            break;
        }
        case OP_TEXBEM: case OP_TEXBEML: case OP_TEXREG2AR: case OP_TEXREG2GB:
        case OP_TEXREG2RGB: case OP_TEXDP3TEX: case OP_TEXDP3:
            in.stage = in.d.num;
            inputs |= 1u << in.d.num;
            break;
        case OP_BEM:
            if (in.d.bank != B_R)
                return nullptr;
            in.stage = in.d.num;
            break;
        default:
            break;
        }
        // The 1.x texture instructions index a coordinate set by their
        // destination's number.
        if (IsTexOp(code) && code != OP_TEXKILL && !v2 && in.d.num >= 8)
            return nullptr;
        if (in.stage >= kPsSamplers && (code == OP_TEX || code == OP_TEXBEM || code == OP_BEM ||
                                        code == OP_TEXBEML))
            in.stage = 0xFF;  // a sampler the device has no texture for
        p->code.push_back(in);
    }
    p->inputs = inputs;
    p->reads = InputReads(*p);
    p->temps = std::min(info.temps, kBankSize[B_R]);
#if defined(__SSE2__)
    psfast::BuildSteps(*p);
#endif
    static std::atomic<uint64_t> s_psSerial{0};
    p->serial = ++s_psSerial;
    return p;
}

uint32_t PsInputs(const PsProgram& p) {
    return p.inputs;
}

const PsReads& PsInputReads(const PsProgram& p) {
    return p.reads;
}

uint32_t PsVersion(const PsProgram& p) {
    return p.version;
}

void PsPrepare(const PsProgram& p, const float* consts, size_t count, PsDraw& d) {
    std::memset(d.consts, 0, sizeof d.consts);
    if (consts)
        std::memcpy(d.consts, consts, std::min<size_t>(count, kPsConsts) * 4 * sizeof(float));
    for (const auto& def : p.defs)
        std::memcpy(d.consts[def.first], def.second.data(), 4 * sizeof(float));
    if (p.clamp) {
        for (auto& c : d.consts)
            for (float& f : c)
                f = Hold(f, -1, 1);
    }
    for (int n = 0; n < kPsConsts; ++n)
        for (int k = 0; k < 4; ++k)
            std::fill_n(d.lanes[n][k], kPsLanes, d.consts[n][k]);
}

namespace {

using Vec = float[4][L];  // component, lane

}  // namespace

namespace psh {

struct Run {
    // The registers stay unset: PsRun sets what the program can read.
    Run(const PsProgram& program, const PsDraw& draw, PsQuad& quad)
        : p(program), d(draw), q(quad) {}
    const PsProgram& p;
    const PsDraw& d;
    PsQuad& q;
    // One file of lane registers, which the steps index.
    alignas(16) float file[F_REGS][4][L];
    float (*const r)[4][L] = file + F_R;
    float (*const t)[4][L] = file + F_T;
    float (*const oc)[4][L] = file + F_OC;
    float pad[2][L];  // texm3x2/3x3 dot products so far
    // Where the steps find their registers (AT_*), and where they write.
    const float* const in[AT_BASES] = {&file[0][0][0], &q.color[0][0], &q.t[0][0][0],
                                       &q.v[0][0][0], &d.lanes[0][0][0]};
    float* const out[2] = {&file[0][0][0], &q.color[0][0]};

    // The register num of a source's bank; null for a bank that reads 0.
    const float (*Bank(const Src& s, unsigned num) const)[L] {
        return s.bank == B_R   ? r[num]
               : s.bank == B_V ? q.v[num]
               : s.bank == B_T ? t[num]
                               : nullptr;
    }

    // The register a source names, row rows further on (matrices).
    void Read(const Src& s, Vec out, unsigned row = 0) const {
        unsigned num = s.num + row;  // bounded when compiled
#if defined(__SSE2__)
        {
            // The same operations as below, a component's four lanes at once.
            __m128 raw[4];
            if (s.bank == B_C) {
                for (int k = 0; k < 4; ++k)
                    raw[k] = _mm_set1_ps(d.consts[num][k]);
            } else {
                const float(*reg)[L] = Bank(s, num);
                if (!reg) {
                    std::memset(out, 0, sizeof(Vec));
                    return;
                }
                for (int k = 0; k < 4; ++k)
                    raw[k] = _mm_loadu_ps(reg[k]);
            }
            __m128 x[4] = {raw[s.swz[0]], raw[s.swz[1]], raw[s.swz[2]], raw[s.swz[3]]};
            psfast::Modify(s.mod, x);
            for (int k = 0; k < 4; ++k)
                _mm_storeu_ps(out[k], x[k]);
            return;
        }
#endif
        float raw[4][L];
        if (s.bank == B_C) {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < L; ++l)
                    raw[k][l] = d.consts[num][k];
        } else {
            const float(*reg)[L] = Bank(s, num);
            if (!reg) {
                std::memset(out, 0, sizeof(Vec));
                return;
            }
            std::memcpy(raw, reg, sizeof raw);
        }
        for (int k = 0; k < 4; ++k)
            std::memcpy(out[k], raw[s.swz[k]], sizeof(float) * L);
        auto each = [&](auto f) {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < L; ++l)
                    out[k][l] = f(out[k][l]);
        };
        switch (s.mod) {
        case SM_NEG: each([](float x) { return -x; }); break;
        case SM_BIAS: each([](float x) { return x - 0.5f; }); break;
        case SM_BIASNEG: each([](float x) { return 0.5f - x; }); break;
        case SM_SIGN: each([](float x) { return 2 * x - 1; }); break;
        case SM_SIGNNEG: each([](float x) { return 1 - 2 * x; }); break;
        case SM_COMP: each([](float x) { return 1 - x; }); break;
        case SM_X2: each([](float x) { return 2 * x; }); break;
        case SM_X2NEG: each([](float x) { return -2 * x; }); break;
        case SM_ABS: each([](float x) { return std::fabs(x); }); break;
        case SM_ABSNEG: each([](float x) { return -std::fabs(x); }); break;
        default: break;  // _dz and _dw: the texture instructions divide
        }
    }

    // hold: false for coordinates (texcrd), which keep their range.
    void Write(const Dst& dst, const Vec v, bool hold = true) {
        if (dst.bank == B_OD) {
            if (dst.mask & 1) {
                for (int l = 0; l < L; ++l)
                    q.depth[l] = Hold(v[0][l], 0, 1);
            }
            return;
        }
        float(*reg)[L] = dst.bank == B_R   ? r[dst.num]
                         : dst.bank == B_T ? t[dst.num]
                                           : oc[dst.num];
#if defined(__SSE2__)
        static_assert(L == 4, "a component's lanes are one vector");
        {
            const __m128 x[4] = {_mm_loadu_ps(v[0]), _mm_loadu_ps(v[1]), _mm_loadu_ps(v[2]),
                                 _mm_loadu_ps(v[3])};
            psfast::Store(reg, dst.mask, dst.shift, dst.sat, p.clamp && hold, p.lo, p.hi, x);
            return;
        }
#endif
        static constexpr float kScale[7] = {0.125f, 0.25f, 0.5f, 1, 2, 4, 8};
        float scale = kScale[dst.shift + 3];  // the shift is checked when compiled
        for (int k = 0; k < 4; ++k) {
            if (!(dst.mask & (1u << k)))
                continue;
            for (int l = 0; l < L; ++l) {
                float x = v[k][l] * scale;
                if (dst.sat)
                    x = Hold(x, 0, 1);
                if (p.clamp && hold)
                    x = Hold(x, p.lo, p.hi);
                reg[k][l] = x;
            }
        }
    }

    // A texture read of the stage at coordinates c (s, t, r per lane), the
    // derivatives taken across the quad.
    [[gnu::always_inline]] void Sample(unsigned stage, const float c[3][L], const float* bias,
                                       Vec out) const {
        const Sampler* sm = stage < kPsSamplers ? &d.samplers[stage] : nullptr;
        if (!sm || !sm->bound) {
            for (int l = 0; l < L; ++l)
                out[0][l] = out[1][l] = out[2][l] = 0, out[3][l] = 1;
            return;
        }
        static_assert(L == 4, "the sampler reads quads");
        StagesSampleQuad(*sm, c, bias, out);
    }

    // The dot product of the stage's coordinates with a register's rgb.
    void Dot3Tc(unsigned stage, const Vec s, float out[L]) const {
        for (int l = 0; l < L; ++l) {
            float a = q.t[stage][0][l] * s[0][l];
            a += q.t[stage][1][l] * s[1][l];
            a += q.t[stage][2][l] * s[2][l];
            out[l] = a;
        }
    }

    void Kill(const Ins& in) {
        Vec v;
        if (p.version < 0x200 && in.s[0].bank == B_T) {
            std::memcpy(v, q.t[in.s[0].num], sizeof v);  // the coordinates
        } else {
            Read(in.s[0], v);
        }
        for (int l = 0; l < L; ++l) {
            for (int k = 0; k < 4; ++k) {
                if ((in.d.mask & (1u << k)) && v[k][l] < 0)
                    q.kill[l] = true;
            }
        }
    }

    // Texture instructions; false when `in` is not one.
    bool Texture(const Ins& in) {
        Vec res, s;
        float c[3][L];
        unsigned m = in.d.num;
        auto coords = [&](const float (*src)[L]) {
            for (int k = 0; k < 3; ++k)
                std::memcpy(c[k], src[k], sizeof c[k]);
        };
        switch (in.op) {
        case OP_TEXKILL:
            Kill(in);
            return true;
        case OP_TEXCOORD:
            if (p.version == 0x104) {
                Read(in.s[0], s);
                Divide(in.s[0].mod, s);
                for (int l = 0; l < L; ++l)
                    s[3][l] = 1;
                Write(in.d, s, false);
            } else {
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < L; ++l)
                        res[k][l] = Hold(q.t[m][k][l], 0, 1);
                for (int l = 0; l < L; ++l)
                    res[3][l] = 1;
                Write(in.d, res);
            }
            return true;
        case OP_TEX:
            if (p.version == 0x200) {
                Read(in.s[0], s);
                float bias[L];
                for (int l = 0; l < L; ++l) {
                    if (in.ctrl == 1) {
                        float w = s[3][l], inv = w != 0 ? 1 / w : 0.0f;
                        for (int k = 0; k < 3; ++k)
                            s[k][l] *= inv;
                    }
                    bias[l] = s[3][l];
                }
                coords(s);
                Sample(in.stage, c, in.ctrl == 2 ? bias : nullptr, res);
            } else if (p.version == 0x104) {
                if (in.s[0].bank == B_T)
                    std::memcpy(s, q.t[in.s[0].num], sizeof s);
                else
                    Read(Src{in.s[0].bank, in.s[0].num, {0, 1, 2, 3}, 0}, s);
                Divide(in.s[0].mod, s);
                coords(s);
                Sample(in.stage, c, nullptr, res);
            } else {
                unsigned proj = d.project[m & 7];
                if (proj)
                    psfast::Projected(q.t[m], proj, c);
                else
                    coords(q.t[m]);
                Sample(m, c, nullptr, res);
            }
            Write(in.d, res);
            return true;
        case OP_TEXBEM: case OP_TEXBEML: {
            Read(in.s[0], s);
            const float* b = d.bump[m & 7];
            for (int l = 0; l < L; ++l) {
                c[0][l] = q.t[m][0][l] + b[0] * s[0][l] + b[2] * s[1][l];
                c[1][l] = q.t[m][1][l] + b[1] * s[0][l] + b[3] * s[1][l];
                c[2][l] = q.t[m][2][l];
            }
            Sample(m, c, nullptr, res);
            if (in.op == OP_TEXBEML) {
                for (int l = 0; l < L; ++l) {
                    float lum = Hold(s[2][l] * b[4] + b[5], 0, 1);
                    for (int k = 0; k < 3; ++k)
                        res[k][l] *= lum;
                }
            }
            Write(in.d, res);
            return true;
        }
        case OP_TEXREG2AR: case OP_TEXREG2GB: case OP_TEXREG2RGB: {
            Read(in.s[0], s);
            int a = in.op == OP_TEXREG2AR ? 3 : in.op == OP_TEXREG2GB ? 1 : 0;
            int b = in.op == OP_TEXREG2AR ? 0 : in.op == OP_TEXREG2GB ? 2 : 1;
            for (int l = 0; l < L; ++l) {
                c[0][l] = s[a][l];
                c[1][l] = s[b][l];
                c[2][l] = in.op == OP_TEXREG2RGB ? s[2][l] : 0.0f;
            }
            Sample(m, c, nullptr, res);
            Write(in.d, res);
            return true;
        }
        case OP_TEXM3X2PAD: case OP_TEXM3X3PAD:
            Read(in.s[0], s);
            Dot3Tc(m, s, pad[in.pad[0]]);
            return true;
        case OP_TEXDP3TEX: case OP_TEXDP3: {
            Read(in.s[0], s);
            float dot[L];
            Dot3Tc(m, s, dot);
            if (in.op == OP_TEXDP3) {
                for (int k = 0; k < 4; ++k)
                    std::memcpy(res[k], dot, sizeof dot);
            } else {
                std::memcpy(c[0], dot, sizeof dot);
                std::fill(c[1], c[1] + L, 0.0f);
                std::fill(c[2], c[2] + L, 0.0f);
                Sample(m, c, nullptr, res);
            }
            Write(in.d, res);
            return true;
        }
        case OP_TEXM3X2TEX: case OP_TEXM3X2DEPTH: {
            Read(in.s[0], s);
            float dot[L];
            Dot3Tc(m, s, dot);
            if (in.op == OP_TEXM3X2DEPTH) {
                for (int l = 0; l < L; ++l)
                    q.depth[l] = dot[l] != 0 ? Hold(pad[0][l] / dot[l], 0, 1) : 1.0f;
                return true;
            }
            std::memcpy(c[0], pad[0], sizeof dot);
            std::memcpy(c[1], dot, sizeof dot);
            std::fill(c[2], c[2] + L, 0.0f);
            Sample(m, c, nullptr, res);
            Write(in.d, res);
            return true;
        }
        case OP_TEXM3X3TEX: case OP_TEXM3X3: case OP_TEXM3X3SPEC: case OP_TEXM3X3VSPEC: {
            Read(in.s[0], s);
            float dot[L];
            Dot3Tc(m, s, dot);
            float n[3][L];
            std::memcpy(n[0], pad[0], sizeof dot);
            std::memcpy(n[1], pad[1], sizeof dot);
            std::memcpy(n[2], dot, sizeof dot);
            if (in.op == OP_TEXM3X3) {
                for (int k = 0; k < 3; ++k)
                    std::memcpy(res[k], n[k], sizeof dot);
                std::fill(res[3], res[3] + L, 1.0f);
                Write(in.d, res);
                return true;
            }
            if (in.op == OP_TEXM3X3TEX) {
                std::memcpy(c, n, sizeof c);
            } else {
                // The reflection of the eye vector about the normal.
                float e[3][L];
                Vec ce;
                if (in.op == OP_TEXM3X3SPEC)
                    Read(in.s[1], ce);
                for (int l = 0; l < L; ++l) {
                    for (int k = 0; k < 3; ++k)
                        e[k][l] = in.op == OP_TEXM3X3SPEC ? ce[k][l]
                                                         : q.t[k == 2 ? m : in.pad[k]][3][l];
                    float ne = n[0][l] * e[0][l] + n[1][l] * e[1][l] + n[2][l] * e[2][l];
                    float nn = n[0][l] * n[0][l] + n[1][l] * n[1][l] + n[2][l] * n[2][l];
                    float f = nn != 0 ? 2 * ne / nn : 0.0f;
                    for (int k = 0; k < 3; ++k)
                        c[k][l] = f * n[k][l] - e[k][l];
                }
            }
            Sample(m, c, nullptr, res);
            Write(in.d, res);
            return true;
        }
        case OP_TEXDEPTH:
            for (int l = 0; l < L; ++l) {
                float g = r[5][1][l];
                q.depth[l] = g != 0 ? Hold(r[5][0][l] / g, 0, 1) : 1.0f;
            }
            return true;
        default:
            return false;
        }
    }

    // ps_1_4's projective source modifiers.
    static void Divide(uint8_t mod, Vec s) {
        if (mod != SM_DZ && mod != SM_DW)
            return;
        int by = mod == SM_DZ ? 2 : 3;
        for (int l = 0; l < L; ++l) {
            float w = s[by][l], inv = w != 0 ? 1 / w : 0.0f;
            s[0][l] *= inv;
            s[1][l] *= inv;
        }
    }

    // Arithmetic: the result of `in` into res (what the mask leaves out is
    // the destination's old value, so partial results merge on write).
    void Arith(const Ins& in, Vec res) {
        Vec a, b, c;
        if (in.srcs > 0)
            Read(in.s[0], a);
        if (in.srcs > 1 && D3dShaderMatrixRows(in.op) == 1)
            Read(in.s[1], b);
        if (in.srcs > 2)
            Read(in.s[2], c);
        auto each = [&](auto f) {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < L; ++l)
                    res[k][l] = f(k, l);
        };
        auto scalar = [&](auto f) {
            for (int l = 0; l < L; ++l) {
                float x = f(a[3][l], l);
                for (int k = 0; k < 4; ++k)
                    res[k][l] = x;
            }
        };
        auto dot = [&](const Vec x, const Vec y, int n, int l) {
            float s = x[0][l] * y[0][l];
            for (int k = 1; k < n; ++k)
                s += x[k][l] * y[k][l];
            return s;
        };
        switch (in.op) {
        case OP_MOV: each([&](int k, int l) { return a[k][l]; }); break;
        case OP_ADD: each([&](int k, int l) { return a[k][l] + b[k][l]; }); break;
        case OP_SUB: each([&](int k, int l) { return a[k][l] - b[k][l]; }); break;
        case OP_MUL: each([&](int k, int l) { return a[k][l] * b[k][l]; }); break;
        case OP_MAD: each([&](int k, int l) { return a[k][l] * b[k][l] + c[k][l]; }); break;
        case OP_MIN: each([&](int k, int l) { return a[k][l] < b[k][l] ? a[k][l] : b[k][l]; }); break;
        case OP_MAX: each([&](int k, int l) { return a[k][l] >= b[k][l] ? a[k][l] : b[k][l]; }); break;
        case OP_LRP:
            each([&](int k, int l) { return a[k][l] * (b[k][l] - c[k][l]) + c[k][l]; });
            break;
        case OP_CND: each([&](int k, int l) { return a[k][l] > 0.5f ? b[k][l] : c[k][l]; }); break;
        case OP_CMP: each([&](int k, int l) { return a[k][l] >= 0 ? b[k][l] : c[k][l]; }); break;
        case OP_FRC: each([&](int k, int l) { return a[k][l] - std::floor(a[k][l]); }); break;
        case OP_ABS: each([&](int k, int l) { return std::fabs(a[k][l]); }); break;
        case OP_DP3: each([&](int, int l) { return dot(a, b, 3, l); }); break;
        case OP_DP4: each([&](int, int l) { return dot(a, b, 4, l); }); break;
        case OP_DP2ADD:
            each([&](int, int l) { return a[0][l] * b[0][l] + a[1][l] * b[1][l] + c[3][l]; });
            break;
        case OP_RCP: scalar([](float x, int) { return x == 0 ? INFINITY : 1 / x; }); break;
        case OP_RSQ:
            scalar([](float x, int) { x = std::fabs(x); return x == 0 ? INFINITY : 1 / std::sqrt(x); });
            break;
        case OP_EXP: case OP_EXPP: scalar([](float x, int) { return std::exp2(x); }); break;
        case OP_LOG: case OP_LOGP:
            scalar([](float x, int) { return x == 0 ? -FLT_MAX : std::log2(std::fabs(x)); });
            break;
        case OP_POW:
            scalar([&](float x, int l) { return std::pow(std::fabs(x), b[3][l]); });
            break;
        case OP_NRM:
            for (int l = 0; l < L; ++l) {
                float n = dot(a, a, 3, l);
                float inv = n == 0 ? INFINITY : 1 / std::sqrt(n);
                for (int k = 0; k < 4; ++k)
                    res[k][l] = a[k][l] * inv;
            }
            break;
        case OP_CRS:
            for (int l = 0; l < L; ++l) {
                res[0][l] = a[1][l] * b[2][l] - a[2][l] * b[1][l];
                res[1][l] = a[2][l] * b[0][l] - a[0][l] * b[2][l];
                res[2][l] = a[0][l] * b[1][l] - a[1][l] * b[0][l];
                res[3][l] = 0;
            }
            break;
        case OP_SINCOS:
            for (int l = 0; l < L; ++l) {
                float x = a[3][l];
                res[0][l] = std::cos(x);
                res[1][l] = std::sin(x);
                res[2][l] = res[3][l] = 0;
            }
            break;
        case OP_M4X4: case OP_M4X3: case OP_M3X4: case OP_M3X3: case OP_M3X2: {
            int n = in.op == OP_M4X4 || in.op == OP_M4X3 ? 4 : 3;
            std::memset(res, 0, sizeof(Vec));
            for (int row = 0; row < int(D3dShaderMatrixRows(in.op)); ++row) {
                Read(in.s[1], b, unsigned(row));
                for (int l = 0; l < L; ++l)
                    res[row][l] = dot(a, b, n, l);
            }
            break;
        }
        case OP_BEM: {
            std::memset(res, 0, sizeof(Vec));
            const float* m = in.stage < kPsSamplers ? d.bump[in.stage] : nullptr;
            for (int l = 0; l < L && m; ++l) {
                res[0][l] = a[0][l] + m[0] * b[0][l] + m[2] * b[1][l];
                res[1][l] = a[1][l] + m[1] * b[0][l] + m[3] * b[1][l];
            }
            break;
        }
        default:
            std::memset(res, 0, sizeof(Vec));
            break;
        }
    }

    // The general instruction code[i] (with its co-issued partner); the
    // index of the last instruction run.
    size_t General(size_t i) {
        const std::vector<Ins>& code = p.code;
        const Ins& in = code[i];
        if (Texture(in))
            return i;
        Vec res, partner;
        Arith(in, res);
        if (i + 1 < code.size() && code[i + 1].coissue) {
            // Both read their sources before either writes.
            Arith(code[i + 1], partner);
            Write(in.d, res);
            Write(code[i + 1].d, partner);
            return i + 1;
        }
        Write(in.d, res);
        return i;
    }

    // Only what the program can read is set up: the temporaries it names
    // (from 0; r0 is ps_1_x's colour), the coordinate sets it reads, and
    // ps_2_0's colour.
    void Begin() {
        std::memset(r, 0, sizeof r[0] * std::max(p.temps, 1u));
        std::memset(oc[0], 0, sizeof oc[0]);
        for (unsigned i = 0; i < 8; ++i) {
            if (p.inputs & (1u << i))
                std::memcpy(t[i], q.t[i], sizeof t[i]);
        }
        for (int l = 0; l < L; ++l) {
            q.kill[l] = false;
            q.depth[l] = q.z[l];
        }
    }

    void End() {
        const float(*out)[L] = p.version >= 0x200 ? oc[0] : r[0];
        std::memcpy(q.color, out, sizeof q.color);
    }

};

}  // namespace psh

namespace psfast {

#if defined(__SSE2__)
using StepFn = void (*)(Run&, const XStep&);

// A source's four components, as Run::Read gives them; Mod: whether it
// has a modifier.
template <bool Mod>
inline void Load(const Run& r, const XSrc& s, __m128 x[4]) {
    const float* base = r.in[s.base];
    for (int k = 0; k < 4; ++k)
        x[k] = _mm_loadu_ps(base + s.at[k]);
    if (Mod)
        Modify(s.mod, x);
}

// An instruction's result, as Run::Arith gives it: the same operations in
// the same order, four lanes at once. Bit k of Mods: source k has a
// modifier.
template <uint16_t Op, unsigned Mods>
[[gnu::always_inline]] inline void Result(const Run& r, const XStep& st, __m128 res[4]) {
    constexpr unsigned n = Sources(Op);
    __m128 a[4], b[4], c[4];
    Load<(Mods & 1) != 0>(r, st.s[0], a);
    if constexpr (n > 1)
        Load<(Mods & 2) != 0>(r, st.s[1], b);
    if constexpr (n > 2)
        Load<(Mods & 4) != 0>(r, st.s[2], c);
    auto pick = [](__m128 m, __m128 x, __m128 y) {
        return _mm_or_ps(_mm_and_ps(m, x), _mm_andnot_ps(m, y));
    };
    if constexpr (Op == OP_DP3 || Op == OP_DP4) {
        __m128 dot = _mm_mul_ps(a[0], b[0]);
        dot = _mm_add_ps(dot, _mm_mul_ps(a[1], b[1]));
        dot = _mm_add_ps(dot, _mm_mul_ps(a[2], b[2]));
        if constexpr (Op == OP_DP4)
            dot = _mm_add_ps(dot, _mm_mul_ps(a[3], b[3]));
        for (int k = 0; k < 4; ++k)
            res[k] = dot;
        return;
    }
    for (int k = 0; k < 4; ++k) {
        if constexpr (Op == OP_MOV)
            res[k] = a[k];
        else if constexpr (Op == OP_ADD)
            res[k] = _mm_add_ps(a[k], b[k]);
        else if constexpr (Op == OP_SUB)
            res[k] = _mm_sub_ps(a[k], b[k]);
        else if constexpr (Op == OP_MUL)
            res[k] = _mm_mul_ps(a[k], b[k]);
        else if constexpr (Op == OP_MAD)
            res[k] = _mm_add_ps(_mm_mul_ps(a[k], b[k]), c[k]);
        else if constexpr (Op == OP_LRP)
            res[k] = _mm_add_ps(_mm_mul_ps(a[k], _mm_sub_ps(b[k], c[k])), c[k]);
        else if constexpr (Op == OP_MIN)
            res[k] = pick(_mm_cmplt_ps(a[k], b[k]), a[k], b[k]);
        else if constexpr (Op == OP_MAX)
            res[k] = pick(_mm_cmpge_ps(a[k], b[k]), a[k], b[k]);
        else if constexpr (Op == OP_CND)
            res[k] = pick(_mm_cmpgt_ps(a[k], _mm_set1_ps(0.5f)), b[k], c[k]);
        else
            res[k] = pick(_mm_cmpge_ps(a[k], _mm_setzero_ps()), b[k], c[k]);
    }
}

// The write of a result, as Run::Write gives it.
template <uint8_t Kind>
inline void Put(Run& r, const XStep& st, const __m128 res[4]) {
    float* to = r.out[st.base] + st.at;
    if constexpr (Kind == PUT_HOLD) {
        // Store's steps for a whole unscaled write: times 1 (which only
        // quiets a signalling NaN), then the range, which turns any NaN
        // into 0 whether quiet or not.
        const __m128 lo = _mm_set1_ps(r.p.lo), hi = _mm_set1_ps(r.p.hi);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(to + 4 * k, Hold4(res[k], lo, hi));
    } else if constexpr (Kind == PUT_PLAIN) {
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(to + 4 * k, res[k]);
    } else if constexpr (Kind == PUT_QUIET) {
        const __m128 one = _mm_set1_ps(1);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(to + 4 * k, _mm_mul_ps(res[k], one));
    } else {
        Store(reinterpret_cast<float(*)[kPsLanes]>(to), st.mask, st.shift, st.sat, r.p.clamp,
              r.p.lo, r.p.hi, res);
    }
}

void PutAny(Run& r, const XStep& st, const __m128 res[4]) {
    switch (st.put) {
    case PUT_HOLD: Put<PUT_HOLD>(r, st, res); return;
    case PUT_PLAIN: Put<PUT_PLAIN>(r, st, res); return;
    case PUT_QUIET: Put<PUT_QUIET>(r, st, res); return;
    default: Put<PUT_MASKED>(r, st, res); return;
    }
}

template <uint16_t Op, unsigned Mods, uint8_t Write>
void ArithStep(Run& r, const XStep& st) {
    __m128 res[4];
    Result<Op, Mods>(r, st, res);
    Put<Write>(r, st, res);
}

void PairStep(Run& r, const XStep& st) {
    // Both read their sources before either writes.
    const XStep& partner = (&st)[1];
    __m128 res[4], other[4];
    st.calc(r, st, res);
    partner.calc(r, partner, other);
    PutAny(r, st, res);
    PutAny(r, partner, other);
}

// A texture read into the step's destination: straight in when the write
// would change no bit of it (a sampler without a texture or of ARGB
// texels gives values in [0, 1], NaN coordinates reading as 0, which the
// range and the scale by 1 keep), else through the write.
void ReadInto(Run& r, const XStep& st, unsigned stage, const float c[3][L]) {
    const Sampler* sm = stage < kPsSamplers ? &r.d.samplers[stage] : nullptr;
    if (st.put != PUT_MASKED && (!sm || !sm->bound || sm->kind == TEX_ARGB)) {
        r.Sample(stage, c, nullptr, reinterpret_cast<float(*)[L]>(r.out[st.base] + st.at));
        return;
    }
    Vec res;
    r.Sample(stage, c, nullptr, res);
    const __m128 x[4] = {_mm_loadu_ps(res[0]), _mm_loadu_ps(res[1]), _mm_loadu_ps(res[2]),
                         _mm_loadu_ps(res[3])};
    PutAny(r, st, x);
}

// ps_1_1-1_3 tex: unprojected, the coordinates are the set itself.
// Projected, the set's first three divided by the coordinate the stage
// names (0 where it is 0), as the general tex divides them; the read then
// goes where the step writes, the colour in the quad included.
void TexStep(Run& r, const XStep& st) {
    const unsigned m = st.stage;  // below 8: checked when compiled
    const unsigned proj = r.d.project[m];
    if (!proj || proj > 4) {
        ReadInto(r, st, m, r.q.t[m]);
        return;
    }
    float c[3][L];
    Projected(r.q.t[m], proj, c);
    ReadInto(r, st, m, c);
}

void TexldStep(Run& r, const XStep& st) {
    __m128 x[4];
    Load<true>(r, st.s[0], x);
    float c[3][L];
    for (int k = 0; k < 3; ++k)
        _mm_storeu_ps(c[k], x[k]);
    ReadInto(r, st, st.stage, c);
}

void GeneralStep(Run& r, const XStep& st) {
    r.General(st.code);
}

// The step function and the result function for an operation, its
// sources' modifiers and its write.
template <uint16_t Op, uint8_t Write, unsigned... M>
StepFn StepOf(unsigned mods, std::integer_sequence<unsigned, M...>) {
    static constexpr StepFn kFns[] = {&ArithStep<Op, M, Write>...};
    return kFns[mods];
}

template <uint16_t Op>
StepFn StepOf(unsigned mods, uint8_t put) {
    constexpr auto each = std::make_integer_sequence<unsigned, 1u << Sources(Op)>{};
    switch (put) {
    case PUT_HOLD: return StepOf<Op, PUT_HOLD>(mods, each);
    case PUT_PLAIN: return StepOf<Op, PUT_PLAIN>(mods, each);
    case PUT_QUIET: return StepOf<Op, PUT_QUIET>(mods, each);
    default: return StepOf<Op, PUT_MASKED>(mods, each);
    }
}

template <uint16_t Op, unsigned... M>
Calc CalcOf(unsigned mods, std::integer_sequence<unsigned, M...>) {
    static constexpr Calc kFns[] = {&Result<Op, M>...};
    return kFns[mods];
}

template <uint16_t Op>
void Arith(unsigned mods, uint8_t put, XStep& st) {
    st.run = StepOf<Op>(mods, put);
    st.calc = CalcOf<Op>(mods, std::make_integer_sequence<unsigned, 1u << Sources(Op)>{});
}

void Arith(uint16_t op, unsigned mods, uint8_t put, XStep& st) {
    switch (op) {
    case OP_MOV: Arith<OP_MOV>(mods, put, st); return;
    case OP_ADD: Arith<OP_ADD>(mods, put, st); return;
    case OP_SUB: Arith<OP_SUB>(mods, put, st); return;
    case OP_MUL: Arith<OP_MUL>(mods, put, st); return;
    case OP_MAD: Arith<OP_MAD>(mods, put, st); return;
    case OP_LRP: Arith<OP_LRP>(mods, put, st); return;
    case OP_MIN: Arith<OP_MIN>(mods, put, st); return;
    case OP_MAX: Arith<OP_MAX>(mods, put, st); return;
    case OP_CND: Arith<OP_CND>(mods, put, st); return;
    case OP_CMP: Arith<OP_CMP>(mods, put, st); return;
    case OP_DP3: Arith<OP_DP3>(mods, put, st); return;
    case OP_DP4: Arith<OP_DP4>(mods, put, st); return;
    default: st.run = GeneralStep; return;  // StepArith admits none else
    }
}

// What a register's values may be: when `known`, finite and in [lo, hi];
// else anything, NaN and infinities too. The bounds of a result are the
// operation's own float arithmetic on its sources' bounds, which rounding
// (monotone) cannot step outside.
struct Bounds {
    bool known = false;
    float lo = 0, hi = 0;
};

Bounds Either(Bounds a, Bounds b) {
    if (!a.known || !b.known)
        return {};
    return {true, std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Bounds Sum(Bounds a, Bounds b) {
    if (!a.known || !b.known)
        return {};
    return {true, a.lo + b.lo, a.hi + b.hi};
}

Bounds Difference(Bounds a, Bounds b) {
    if (!a.known || !b.known)
        return {};
    return {true, a.lo - b.hi, a.hi - b.lo};
}

Bounds Product(Bounds a, Bounds b) {
    if (!a.known || !b.known)
        return {};
    const float c[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return {true, *std::min_element(c, c + 4), *std::max_element(c, c + 4)};
}

// A source modifier's bounds, as Modify computes it.
Bounds Modified(Bounds b, uint8_t mod) {
    if (!b.known)
        return b;
    auto rising = [&](auto f) { return Bounds{true, f(b.lo), f(b.hi)}; };
    auto falling = [&](auto f) { return Bounds{true, f(b.hi), f(b.lo)}; };
    const float big = std::max(std::fabs(b.lo), std::fabs(b.hi));
    const float small = b.lo <= 0 && b.hi >= 0 ? 0.0f : std::min(std::fabs(b.lo), std::fabs(b.hi));
    switch (mod) {
    case SM_NONE: return b;
    case SM_NEG: return falling([](float x) { return -x; });
    case SM_BIAS: return rising([](float x) { return x - 0.5f; });
    case SM_BIASNEG: return falling([](float x) { return 0.5f - x; });
    case SM_SIGN: return rising([](float x) { return 2 * x - 1; });
    case SM_SIGNNEG: return falling([](float x) { return 1 - 2 * x; });
    case SM_COMP: return falling([](float x) { return 1 - x; });
    case SM_X2: return rising([](float x) { return 2 * x; });
    case SM_X2NEG: return falling([](float x) { return -2 * x; });
    case SM_ABS: return {true, small, big};
    case SM_ABSNEG: return {true, -big, -small};
    default: return {};
    }
}

// An arithmetic instruction's result, from its sources' bounds (every
// component of a register shares them).
Bounds ResultBounds(uint16_t op, const Bounds (&s)[3]) {
    const Bounds& a = s[0];
    const Bounds& b = s[1];
    const Bounds& c = s[2];
    switch (op) {
    case OP_MOV: return a;
    case OP_ADD: return Sum(a, b);
    case OP_SUB: return Difference(a, b);
    case OP_MUL: return Product(a, b);
    case OP_MAD: return Sum(Product(a, b), c);
    case OP_LRP: return Sum(Product(a, Difference(b, c)), c);
    case OP_MIN:
        return a.known && b.known ? Bounds{true, std::min(a.lo, b.lo), std::min(a.hi, b.hi)}
                                  : Bounds{};
    case OP_MAX:
        return a.known && b.known ? Bounds{true, std::max(a.lo, b.lo), std::max(a.hi, b.hi)}
                                  : Bounds{};
    case OP_CND: case OP_CMP: return Either(b, c);
    case OP_DP3: return Sum(Sum(Product(a, b), Product(a, b)), Product(a, b));
    case OP_DP4:
        return Sum(Sum(Sum(Product(a, b), Product(a, b)), Product(a, b)), Product(a, b));
    default: return {};
    }
}

void BuildSteps(PsProgram& p) {
    const std::vector<Ins>& code = p.code;
    const std::vector<Plan> plan = PlanSteps(p);
    p.steps.clear();
    // Without general instructions, which find every register in the
    // file, the colour is written in the quad and the coordinate sets and
    // colours are read where they stand.
    p.direct = std::none_of(plan.begin(), plan.end(),
                            [](const Plan& st) { return st.kind == STEP_GENERAL; });
    const bool v1x = p.version < 0x200;
    const uint32_t need = SetUp(p);
    constexpr uint32_t kSets = 0xFFu << F_T;
    // Each instruction a step runs, by the registers it reads and writes.
    auto each = [&](const Plan& st, auto read, auto write) {
        const unsigned n = st.kind == STEP_PAIR ? 2 : 1;
        for (unsigned i = 0; i < n; ++i) {
            const Ins& in = code[st.at + i];
            const unsigned srcs = st.kind == STEP_TEX ? 0 : st.kind == STEP_TEXLD ? 1 : in.srcs;
            for (unsigned k = 0; k < srcs; ++k)
                read(in.s[k]);
        }
        for (unsigned i = 0; i < n; ++i)
            write(code[st.at + i].d);
    };
    uint8_t copy = 0;
    if (p.direct) {
        // A t register read after a write of part of it holds the
        // coordinates in the rest: its set is copied into the file, and
        // every read of it goes there.
        uint8_t part = 0;
        for (const Plan& st : plan) {
            each(
                st,
                [&](const Src& s) {
                    if (s.bank == B_T && (part >> s.num & 1))
                        copy = uint8_t(copy | 1u << s.num);
                },
                [&](const Dst& d) {
                    if (d.bank == B_T)
                        part = uint8_t(d.mask == 0xF ? part & ~(1u << d.num) : part | 1u << d.num);
                });
        }
        const unsigned color = v1x ? F_R : F_OC;
        p.zeroColor = need >> color & 1;
        p.zero = need & ~kSets & ~(1u << color);
    } else {
        copy = uint8_t((need & kSets) >> F_T);
        p.zeroColor = false;
        p.zero = need & ~kSets;
    }
    p.copy = copy;
    uint8_t written = 0;  // t registers written so far
    auto source = [&](const Src& s) {
        XSrc x{};
        x.mod = s.mod;
        unsigned reg = s.num;
        x.base = AT_FILE;
        switch (s.bank) {
        case B_C: x.base = AT_CONSTS; break;
        case B_V: x.base = AT_V; break;
        case B_R:
            if (p.direct && v1x && s.num == 0)
                x.base = AT_COLOR;
            else
                reg = F_R + s.num;
            break;
        default:  // B_T
            if (p.direct && !((copy | written) >> s.num & 1))
                x.base = AT_SETS;
            else
                reg = F_T + s.num;
            break;
        }
        for (int k = 0; k < 4; ++k)
            x.at[k] = uint16_t((reg * 4 + s.swz[k]) * L);
        return x;
    };
    auto destination = [&](const Ins& in, XStep& st) {
        const Dst& d = in.d;
        unsigned reg = d.num;
        st.base = AT_FILE;
        if (d.bank == B_R && !(p.direct && v1x && d.num == 0))
            reg = F_R + d.num;
        else if (d.bank == B_T)
            reg = F_T + d.num;
        else if (d.bank == B_OC && !(p.direct && d.num == 0))
            reg = F_OC + d.num;
        else
            st.base = AT_COLOR;
        st.at = uint16_t(reg * 4 * L);
        st.mask = d.mask;
        st.shift = d.shift;
        st.sat = d.sat;
        const bool whole = d.mask == 0xF && d.shift == 0 && !d.sat;
        st.put = !whole ? PUT_MASKED : p.clamp ? PUT_HOLD : PUT_QUIET;
    };
    // What the r and t registers hold (ps_1_x): r starts as 0, t as the
    // coordinates; every write holds its values in the range. A whole
    // write of a result the range cannot change is stored as it is.
    Bounds held[F_OC];
    const Bounds range{true, p.lo, p.hi};
    for (unsigned n = F_R; n < F_T; ++n)
        held[n] = {true, 0, 0};
    auto bounds = [&](const Src& s) {
        Bounds b;
        if (s.bank == B_C)
            b = {true, -1, 1};  // held when prepared
        else if (s.bank == B_R || s.bank == B_T)
            b = held[(s.bank == B_R ? F_R : F_T) + s.num];
        return Modified(b, s.mod);
    };
    auto wrote = [&](const Dst& d, Bounds b) {
        if (d.bank != B_R && d.bank != B_T)
            return;
        Bounds& h = held[(d.bank == B_R ? F_R : F_T) + d.num];
        if (d.mask != 0xF || !b.known) {
            h = d.mask != 0xF ? Either(h, range) : range;
            return;
        }
        // The write scales the result by 2^shift, which keeps the order of
        // values, then _sat and the range hold it.
        const float scale = std::ldexp(1.0f, d.shift);
        b = {true, b.lo * scale, b.hi * scale};
        if (d.sat)
            b = {true, std::clamp(b.lo, 0.0f, 1.0f), std::clamp(b.hi, 0.0f, 1.0f)};
        h = {true, std::min(std::max(b.lo, p.lo), p.hi), std::max(std::min(b.hi, p.hi), p.lo)};
    };
    for (const Plan& st : plan) {
        const Ins& in = code[st.at];
        XStep x{};
        x.span = 1;
        x.code = st.at;
        x.run = GeneralStep;
        switch (st.kind) {
        case STEP_ARITH: case STEP_PAIR: {
            XStep steps[2] = {x, x};
            Bounds res[2];
            const unsigned n = st.kind == STEP_PAIR ? 2 : 1;
            for (unsigned i = 0; i < n; ++i) {
                const Ins& a = code[st.at + i];
                unsigned mods = 0;
                Bounds from[3];
                for (unsigned k = 0; k < a.srcs; ++k) {
                    steps[i].s[k] = source(a.s[k]);
                    mods |= a.s[k].mod != SM_NONE ? 1u << k : 0u;
                    from[k] = bounds(a.s[k]);
                }
                res[i] = ResultBounds(a.op, from);
                steps[i].code = uint16_t(st.at + i);
                destination(a, steps[i]);
                if (steps[i].put == PUT_HOLD && res[i].known && res[i].lo >= p.lo &&
                    res[i].hi <= p.hi)
                    steps[i].put = PUT_PLAIN;
                Arith(a.op, mods, steps[i].put, steps[i]);
            }
            if (p.clamp)
                for (unsigned i = 0; i < n; ++i)
                    wrote(code[st.at + i].d, res[i]);
            if (n == 2) {
                steps[0].run = PairStep;
                steps[0].span = 2;
            }
            p.steps.insert(p.steps.end(), steps, steps + n);
            break;
        }
        case STEP_TEX:
            x.run = TexStep;
            x.stage = in.d.num;
            destination(in, x);
            p.steps.push_back(x);
            wrote(in.d, {});
            break;
        case STEP_TEXLD:
            x.run = TexldStep;
            x.stage = in.stage;
            x.s[0] = source(in.s[0]);
            destination(in, x);
            p.steps.push_back(x);
            break;
        default:
            // What a general instruction leaves is not followed.
            p.steps.push_back(x);
            for (unsigned i = 0; i < (Paired(code, st.at) ? 2u : 1u); ++i) {
                const Dst& d = code[st.at + i].d;
                if (d.bank == B_R || d.bank == B_T)
                    held[(d.bank == B_R ? F_R : F_T) + d.num] = {};
            }
            break;
        }
        each(st, [](const Src&) {}, [&](const Dst& d) {
            if (d.bank == B_T)
                written = uint8_t(written | 1u << d.num);
        });
    }
}
#else
void BuildSteps(PsProgram&) {}
#endif

}  // namespace psfast

void PsRun(const PsProgram& p, const PsDraw& d, PsQuad& q) {
#if defined(__SSE2__)
    if (!p.steps.empty()) {
        // Only what the steps can read before they write it is set up:
        // temporaries and oC0 as 0, the coordinate sets read after a
        // write of part of them.
        Run run(p, d, q);
#if !defined(NDEBUG)
        // Debug builds start from NaN, so a register the set-up misses shows.
        std::fill_n(&run.file[0][0][0], sizeof run.file / sizeof(float), std::nanf(""));
        if (p.direct)
            std::fill_n(&q.color[0][0], sizeof q.color / sizeof(float), std::nanf(""));
#endif
        for (uint32_t m = p.zero; m; m &= m - 1)
            std::memset(run.file[__builtin_ctz(m)], 0, sizeof run.file[0]);
        for (unsigned m = p.copy; m; m &= m - 1) {
            const unsigned n = unsigned(__builtin_ctz(m));
            std::memcpy(run.t[n], q.t[n], sizeof run.t[n]);
        }
        if (p.zeroColor)
            std::memset(q.color, 0, sizeof q.color);
        for (int l = 0; l < L; ++l) {
            q.kill[l] = false;
            q.depth[l] = q.z[l];
        }
        const XStep* st = p.steps.data();
        for (const XStep* end = st + p.steps.size(); st < end; st += st->span)
            st->run(run, *st);
        if (!p.direct)
            run.End();
        return;
    }
#endif
    PsRunGeneral(p, d, q);
}

void PsRunGeneral(const PsProgram& p, const PsDraw& d, PsQuad& q) {
    Run run(p, d, q);
    run.Begin();
    for (size_t i = 0; i < p.code.size(); ++i)
        i = run.General(i);
    run.End();
}

bool PsKills(const PsProgram& p) {
    return std::any_of(p.code.begin(), p.code.end(),
                       [](const psh::Ins& in) { return in.op == OP_TEXKILL; });
}

bool PsWritesDepth(const PsProgram& p) {
    return std::any_of(p.code.begin(), p.code.end(), [](const psh::Ins& in) {
        return in.op == OP_TEXDEPTH || in.op == OP_TEXM3X2DEPTH ||
               (!IsTexOp(in.op) && in.d.bank == B_OD);
    });
}

uint64_t PsSerial(const PsProgram& p) {
    return p.serial;
}

// --- GLSL ---

namespace {

const char* const kPsGlslHelpers = R"(const float INF_ = uintBitsToFloat(0x7F800000u);
const float FMAX_ = uintBitsToFloat(0x7F7FFFFFu);
vec4 hold_(vec4 v, float lo, float hi) { return mix(clamp(v, lo, hi), vec4(0.0), isnan(v)); }
float hold1_(float v, float lo, float hi) { return isnan(v) ? 0.0 : clamp(v, lo, hi); }
float pow_(float x, float y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x == 0.0) return y > 0.0 ? 0.0 : INF_;
    return pow(x, y);
}
float rcp_(float x) { return x == 0.0 ? INF_ : 1.0 / x; }
float rsq_(float x) { x = abs(x); return x == 0.0 ? INF_ : 1.0 / sqrt(x); }
float log_(float x) { return x == 0.0 ? -FMAX_ : log2(abs(x)); }
float inv_(float w) { return w != 0.0 ? 1.0 / w : 0.0; }
vec4 min_(vec4 a, vec4 b) { return mix(b, a, lessThan(a, b)); }
vec4 max_(vec4 a, vec4 b) { return mix(b, a, greaterThanEqual(a, b)); }
)";

std::string PsFloatLit(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    char text[48];
    std::snprintf(text, sizeof text, "uintBitsToFloat(0x%08Xu)", b);
    return text;
}

struct PsGlslWriter {
    const PsProgram& p;
    const PsGlslSampler (&sm)[kPsSamplers];
    std::string body;
    uint32_t sets = 0;     // coordinate sets read
    uint16_t samplers = 0;  // samplers read
    bool depth = false;    // the program writes depth
    bool kills = false;

    void Line(const std::string& text) { body += "    " + text + "\n"; }

    std::string Coords(unsigned set) {
        sets |= 1u << (set & 7);
        return "v_t" + std::to_string(set & 7);
    }

    std::string Const(unsigned n) const {
        for (auto it = p.defs.rbegin(); it != p.defs.rend(); ++it) {
            if (it->first != n)
                continue;
            const auto& v = it->second;
            std::string lit = "vec4(" + PsFloatLit(v[0]) + ", " + PsFloatLit(v[1]) + ", " +
                              PsFloatLit(v[2]) + ", " + PsFloatLit(v[3]) + ")";
            return p.clamp ? "hold_(" + lit + ", -1.0, 1.0)" : lit;
        }
        std::string c = "pc[" + std::to_string(n) + "]";
        return p.clamp ? "hold_(" + c + ", -1.0, 1.0)" : c;
    }

    std::string Reg(Bank bank, unsigned num) {
        switch (bank) {
        case B_R: return "r" + std::to_string(num);
        case B_V: return num ? "vin1" : "vin0";
        case B_C: return Const(num);
        case B_T: return "t" + std::to_string(num);
        default: return "vec4(0.0)";
        }
    }

    std::string SrcExpr(const Src& s, unsigned row = 0) {
        std::string e = Reg(s.bank, s.num + row);
        if (!(s.swz[0] == 0 && s.swz[1] == 1 && s.swz[2] == 2 && s.swz[3] == 3)) {
            e = "(" + e + ").";
            for (int k = 0; k < 4; ++k)
                e += "xyzw"[s.swz[k]];
        }
        switch (s.mod) {
        case SM_NEG: return "(-" + e + ")";
        case SM_BIAS: return "(" + e + " - 0.5)";
        case SM_BIASNEG: return "(0.5 - " + e + ")";
        case SM_SIGN: return "(2.0 * " + e + " - 1.0)";
        case SM_SIGNNEG: return "(1.0 - 2.0 * " + e + ")";
        case SM_COMP: return "(1.0 - " + e + ")";
        case SM_X2: return "(2.0 * " + e + ")";
        case SM_X2NEG: return "(-2.0 * " + e + ")";
        case SM_ABS: return "abs(" + e + ")";
        case SM_ABSNEG: return "(-abs(" + e + "))";
        default: return e;
        }
    }

    // The write of `v` into the destination, as Run::Write does.
    void Write(const Dst& d, const std::string& v, bool hold = true) {
        if (d.bank == B_OD) {
            if (d.mask & 1) {
                Line("gl_FragDepth = hold1_((" + v + ").x, 0.0, 1.0);");
                depth = true;
            }
            return;
        }
        std::string mask;
        for (int k = 0; k < 4; ++k)
            if (d.mask & (1u << k))
                mask += "xyzw"[k];
        if (mask.empty())
            return;
        static const char* const kScale[7] = {"0.125", "0.25", "0.5", "1.0", "2.0", "4.0", "8.0"};
        std::string x = "(" + v + ")";
        if (d.shift)
            x = "(" + x + " * " + kScale[d.shift + 3] + ")";
        if (d.sat)
            x = "hold_(" + x + ", 0.0, 1.0)";
        if (p.clamp && hold) {
            char range[64];
            std::snprintf(range, sizeof range, ", %s, %s)", PsFloatLit(p.lo).c_str(),
                          PsFloatLit(p.hi).c_str());
            x = "hold_(" + x + range;
        }
        std::string reg = d.bank == B_R ? "r" + std::to_string(d.num)
                          : d.bank == B_T ? "t" + std::to_string(d.num)
                                          : "oc" + std::to_string(d.num);
        Line(reg + "." + mask + " = (" + x + ")." + mask + ";");
    }

    // A texture read of `stage` at vec3 coordinates `c`.
    std::string Sample(unsigned stage, const std::string& c, const std::string& bias = "") {
        if (stage >= kPsSamplers || !sm[stage].kind)
            return "vec4(0.0, 0.0, 0.0, 1.0)";
        samplers = uint16_t(samplers | 1u << stage);
        std::string s = std::to_string(stage);
        std::string e = "texture(u_s" + s + ", (" + c + ")" + (sm[stage].kind == 2 ? "" : ".xy") +
                        (bias.empty() ? "" : ", " + bias) + ")";
        if (sm[stage].channels == 1)
            e = "vec4((" + e + ").rg, 1.0, 1.0)";
        else if (sm[stage].channels == 2)
            e = "vec4((" + e + ").r, 1.0, 1.0, 1.0)";
        return e;
    }

    std::string Arith(const Ins& in) {
        std::string a = in.srcs > 0 ? SrcExpr(in.s[0]) : "vec4(0.0)";
        bool matrix = D3dShaderMatrixRows(in.op) > 1;
        std::string b = in.srcs > 1 && !matrix ? SrcExpr(in.s[1]) : "vec4(0.0)";
        std::string c = in.srcs > 2 ? SrcExpr(in.s[2]) : "vec4(0.0)";
        switch (in.op) {
        case OP_MOV: return a;
        case OP_ADD: return a + " + " + b;
        case OP_SUB: return a + " - " + b;
        case OP_MUL: return a + " * " + b;
        case OP_MAD: return a + " * " + b + " + " + c;
        case OP_MIN: return "min_(" + a + ", " + b + ")";
        case OP_MAX: return "max_(" + a + ", " + b + ")";
        case OP_LRP: return "(" + a + ") * ((" + b + ") - (" + c + ")) + (" + c + ")";
        case OP_CND: return "mix(" + c + ", " + b + ", greaterThan(" + a + ", vec4(0.5)))";
        case OP_CMP: return "mix(" + c + ", " + b + ", greaterThanEqual(" + a + ", vec4(0.0)))";
        case OP_FRC: return "fract(" + a + ")";
        case OP_ABS: return "abs(" + a + ")";
        case OP_DP3: return "vec4(dot((" + a + ").xyz, (" + b + ").xyz))";
        case OP_DP4: return "vec4(dot(" + a + ", " + b + "))";
        case OP_DP2ADD:
            return "vec4(dot((" + a + ").xy, (" + b + ").xy) + (" + c + ").w)";
        case OP_RCP: return "vec4(rcp_((" + a + ").w))";
        case OP_RSQ: return "vec4(rsq_((" + a + ").w))";
        case OP_EXP: case OP_EXPP: return "vec4(exp2((" + a + ").w))";
        case OP_LOG: case OP_LOGP: return "vec4(log_((" + a + ").w))";
        case OP_POW: return "vec4(pow_(abs((" + a + ").w), (" + b + ").w))";
        case OP_NRM: {
            std::string n = "dot((" + a + ").xyz, (" + a + ").xyz)";
            return "(" + a + ") * (" + n + " == 0.0 ? INF_ : 1.0 / sqrt(" + n + "))";
        }
        case OP_CRS: return "vec4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0)";
        case OP_SINCOS: return "vec4(cos((" + a + ").w), sin((" + a + ").w), 0.0, 0.0)";
        case OP_M4X4: case OP_M4X3: case OP_M3X4: case OP_M3X3: case OP_M3X2: {
            bool four = in.op == OP_M4X4 || in.op == OP_M4X3;
            std::string e = "vec4(";
            for (unsigned row = 0; row < 4; ++row) {
                if (row)
                    e += ", ";
                if (row >= D3dShaderMatrixRows(in.op)) {
                    e += "0.0";
                    continue;
                }
                std::string m = SrcExpr(in.s[1], row);
                e += four ? "dot(" + a + ", " + m + ")"
                          : "dot((" + a + ").xyz, (" + m + ").xyz)";
            }
            return e + ")";
        }
        case OP_BEM: {
            if (in.stage >= kPsSamplers)
                return "vec4(0.0)";
            std::string m = "u_bump[" + std::to_string(in.stage) + "]";
            return "vec4((" + a + ").x + " + m + ".x * (" + b + ").x + " + m + ".z * (" + b +
                   ").y, (" + a + ").y + " + m + ".y * (" + b + ").x + " + m + ".w * (" + b +
                   ").y, 0.0, 0.0)";
        }
        default: return "vec4(0.0)";
        }
    }

    // ps_1_4's projective source modifiers, on vec4 `s`.
    void Divide(uint8_t mod, const std::string& s) {
        if (mod != SM_DZ && mod != SM_DW)
            return;
        Line(s + ".xy *= inv_(" + s + (mod == SM_DZ ? ".z" : ".w") + ");");
    }

    // Texture instructions; false when `in` is not one.
    bool Texture(const Ins& in) {
        unsigned m = in.d.num;
        std::string ms = std::to_string(m);
        switch (in.op) {
        case OP_TEXKILL: {
            std::string v = p.version < 0x200 && in.s[0].bank == B_T ? Coords(in.s[0].num)
                                                                     : SrcExpr(in.s[0]);
            std::string cond;
            for (int k = 0; k < 4; ++k) {
                if (!(in.d.mask & (1u << k)))
                    continue;
                cond += std::string(cond.empty() ? "" : " || ") + "(" + v + ")." + "xyzw"[k] +
                        " < 0.0";
            }
            if (!cond.empty()) {
                Line("if (" + cond + ") kill_ = true;");
                kills = true;
            }
            return true;
        }
        case OP_TEXCOORD:
            if (p.version == 0x104) {
                Line("{ vec4 s_ = " + SrcExpr(in.s[0]) + ";");
                Divide(in.s[0].mod, "s_");
                Line("s_.w = 1.0;");
                Write(in.d, "s_", false);
                Line("}");
            } else {
                Write(in.d, "vec4(clamp(" + Coords(m) + ".xyz, 0.0, 1.0), 1.0)");
            }
            return true;
        case OP_TEX:
            if (p.version == 0x200) {
                Line("{ vec4 s_ = " + SrcExpr(in.s[0]) + ";");
                if (in.ctrl == 1)
                    Line("s_.xyz *= inv_(s_.w);");
                Write(in.d, Sample(in.stage, "s_.xyz", in.ctrl == 2 ? "s_.w" : ""));
                Line("}");
            } else if (p.version == 0x104) {
                std::string from = in.s[0].bank == B_T ? Coords(in.s[0].num) : Reg(B_R, in.s[0].num);
                Line("{ vec4 s_ = " + from + ";");
                Divide(in.s[0].mod, "s_");
                Write(in.d, Sample(in.stage, "s_.xyz"));
                Line("}");
            } else {
                Line("{ vec4 s_ = " + Coords(m) + ";");
                unsigned proj = sm[m & 7].project;
                if (proj)
                    Line(std::string("s_.xyz *= inv_(s_.") + "xyzw"[proj - 1] + ");");
                Write(in.d, Sample(m, "s_.xyz"));
                Line("}");
            }
            return true;
        case OP_TEXBEM: case OP_TEXBEML: {
            std::string b = "u_bump[" + std::to_string(m & 7) + "]";
            std::string tc = Coords(m);
            Line("{ vec4 s_ = " + SrcExpr(in.s[0]) + ";");
            Line("vec3 c_ = vec3(" + tc + ".x + " + b + ".x * s_.x + " + b + ".z * s_.y, " + tc +
                 ".y + " + b + ".y * s_.x + " + b + ".w * s_.y, " + tc + ".z);");
            Line("vec4 res_ = " + Sample(m, "c_") + ";");
            if (in.op == OP_TEXBEML)
                Line("res_.rgb *= hold1_(s_.z * u_lum[" + std::to_string(m & 7) + "].x + u_lum[" +
                     std::to_string(m & 7) + "].y, 0.0, 1.0);");
            Write(in.d, "res_");
            Line("}");
            return true;
        }
        case OP_TEXREG2AR: case OP_TEXREG2GB: case OP_TEXREG2RGB: {
            const char* pick = in.op == OP_TEXREG2AR ? "vec3(s_.w, s_.x, 0.0)"
                               : in.op == OP_TEXREG2GB ? "vec3(s_.y, s_.z, 0.0)"
                                                       : "s_.xyz";
            Line("{ vec4 s_ = " + SrcExpr(in.s[0]) + ";");
            Write(in.d, Sample(m, pick));
            Line("}");
            return true;
        }
        case OP_TEXM3X2PAD: case OP_TEXM3X3PAD:
            Line("pad" + std::to_string(in.pad[0]) + "_ = dot(" + Coords(m) + ".xyz, (" +
                 SrcExpr(in.s[0]) + ").xyz);");
            return true;
        case OP_TEXDP3TEX: case OP_TEXDP3:
            Line("{ float dot_ = dot(" + Coords(m) + ".xyz, (" + SrcExpr(in.s[0]) + ").xyz);");
            Write(in.d, in.op == OP_TEXDP3 ? "vec4(dot_)" : Sample(m, "vec3(dot_, 0.0, 0.0)"));
            Line("}");
            return true;
        case OP_TEXM3X2TEX: case OP_TEXM3X2DEPTH:
            Line("{ float dot_ = dot(" + Coords(m) + ".xyz, (" + SrcExpr(in.s[0]) + ").xyz);");
            if (in.op == OP_TEXM3X2DEPTH) {
                Line("gl_FragDepth = dot_ != 0.0 ? hold1_(pad0_ / dot_, 0.0, 1.0) : 1.0;");
                depth = true;
            } else {
                Write(in.d, Sample(m, "vec3(pad0_, dot_, 0.0)"));
            }
            Line("}");
            return true;
        case OP_TEXM3X3TEX: case OP_TEXM3X3: case OP_TEXM3X3SPEC: case OP_TEXM3X3VSPEC: {
            Line("{ vec3 n_ = vec3(pad0_, pad1_, dot(" + Coords(m) + ".xyz, (" + SrcExpr(in.s[0]) +
                 ").xyz));");
            if (in.op == OP_TEXM3X3) {
                Write(in.d, "vec4(n_, 1.0)");
            } else if (in.op == OP_TEXM3X3TEX) {
                Write(in.d, Sample(m, "n_"));
            } else {
                if (in.op == OP_TEXM3X3SPEC)
                    Line("vec3 e_ = (" + SrcExpr(in.s[1]) + ").xyz;");
                else
                    Line("vec3 e_ = vec3(" + Coords(in.pad[0]) + ".w, " + Coords(in.pad[1]) +
                         ".w, " + Coords(m) + ".w);");
                Line("float nn_ = dot(n_, n_);");
                Line("float f_ = nn_ != 0.0 ? 2.0 * dot(n_, e_) / nn_ : 0.0;");
                Write(in.d, Sample(m, "f_ * n_ - e_"));
            }
            Line("}");
            return true;
        }
        case OP_TEXDEPTH:
            Line("gl_FragDepth = r5.y != 0.0 ? hold1_(r5.x / r5.y, 0.0, 1.0) : 1.0;");
            depth = true;
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

std::string PsGlsl(const PsProgram& p, const PsGlslSampler (&samplers)[kPsSamplers], bool flat) {
    PsGlslWriter w{p, samplers, {}};
    const std::vector<Ins>& code = p.code;
    for (size_t i = 0; i < code.size(); ++i) {
        const Ins& in = code[i];
        if (w.Texture(in))
            continue;
        bool pair = i + 1 < code.size() && code[i + 1].coissue;
        // Both of a pair read their sources before either writes.
        w.Line("{ vec4 res0_ = " + w.Arith(in) + ";");
        if (pair)
            w.Line("vec4 res1_ = " + w.Arith(code[i + 1]) + ";");
        w.Write(in.d, "res0_");
        if (pair) {
            w.Write(code[i + 1].d, "res1_");
            ++i;
        }
        w.Line("}");
    }
    std::string src = kGlslStageLink;
    src += flat ? "AT_(2) flat in vec4 v_d0f;\nAT_(3) flat in vec4 v_d1f;\n"
                : "AT_(0) in vec4 v_d0;\nAT_(1) in vec4 v_d1;\n";
    // The sets the program reads as registers start as their coordinates.
    for (unsigned n = 0; n < 8; ++n)
        if (p.inputs & (1u << n))
            w.sets |= 1u << n;
    for (unsigned n = 0; n < 8; ++n)
        if (w.sets & (1u << n))
            src += "AT_(" + std::to_string(4 + n) + ") in vec4 v_t" + std::to_string(n) + ";\n";
    src += "uniform vec4 pc[" + std::to_string(kPsConsts) + "];\n";
    src += "uniform vec4 u_bump[8];\nuniform vec2 u_lum[8];\n";
    for (unsigned n = 0; n < kPsSamplers; ++n)
        if (w.samplers & (1u << n))
            src += std::string("uniform ") + (samplers[n].kind == 2 ? "samplerCube" : "sampler2D") +
                   " u_s" + std::to_string(n) + ";\n";
    src += kPsGlslHelpers;
    src += "vec4 ps_() {\n";
    src += flat ? "    vec4 vin0 = v_d0f, vin1 = v_d1f;\n" : "    vec4 vin0 = v_d0, vin1 = v_d1;\n";
    for (unsigned r = 0; r < 12; ++r)
        src += "    vec4 r" + std::to_string(r) + " = vec4(0.0);\n";
    for (unsigned n = 0; n < 8; ++n)
        src += "    vec4 t" + std::to_string(n) + " = " +
               (p.inputs & (1u << n) ? "v_t" + std::to_string(n) : std::string("vec4(0.0)")) +
               ";\n";
    src += "    vec4 oc0 = vec4(0.0), oc1 = vec4(0.0), oc2 = vec4(0.0), oc3 = vec4(0.0);\n";
    src += "    float pad0_ = 0.0, pad1_ = 0.0;\n    bool kill_ = false;\n";
    if (w.depth)
        src += "    gl_FragDepth = gl_FragCoord.z;\n";
    src += w.body;
    if (w.kills)
        src += "    if (kill_) discard;\n";
    src += p.version >= 0x200 ? "    return oc0;\n" : "    return r0;\n";
    src += "}\n";
    return src;
}

}  // namespace win::d3d
