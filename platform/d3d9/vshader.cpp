// The vs_1_1 interpreter (vshader.h).
//
// Compiling checks again what running relies on, so a stream that passed a
// looser check still cannot index outside a register file: every register
// number is compared with its file here, and the matrix instructions' rows
// with the file's end. Constants are the one file whose size is known only
// when the program runs: their reads are bounded there.
#include "platform/d3d9/vshader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace win::d3d {
namespace {

enum : uint8_t {
    F_TEMP, F_INPUT, F_CONST, F_ADDR, F_POS, F_FOG, F_PTS, F_D, F_T, F_NONE,
};

enum : uint16_t {
    OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6,
    OP_RSQ = 7, OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13,
    OP_EXP = 14, OP_LOG = 15, OP_LIT = 16, OP_DST = 17, OP_FRC = 19, OP_M4X4 = 20, OP_M4X3 = 21,
    OP_M3X4 = 22, OP_M3X3 = 23, OP_M3X2 = 24, OP_DCL = 31, OP_EXPP = 78, OP_LOGP = 79,
    OP_DEF = 81, OP_COMMENT = 0xFFFE,
};

constexpr unsigned kTemps = 12;

struct Src {
    uint8_t file = F_NONE;
    bool rel = false;
    bool neg = false;
    uint16_t num = 0;
    uint8_t swz[4] = {0, 1, 2, 3};
    bool plain = true;  // .xyzw, not negated: read as it stands
};

struct Dst {
    uint8_t file = F_NONE;
    uint8_t mask = 0;
    bool sat = false;
    uint16_t num = 0;
};

struct Instr {
    uint16_t op;
    Dst dst;
    Src src[3];
};

// Parameters of each vs_1_1 instruction, the destination included; -1: not
// run here.
int ParamsOf(unsigned op) {
    switch (op) {
    case OP_NOP: return 0;
    case OP_MOV: case OP_RCP: case OP_RSQ: case OP_EXP: case OP_LOG: case OP_LIT: case OP_FRC:
    case OP_EXPP: case OP_LOGP: case OP_DCL:
        return 2;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DP3: case OP_DP4: case OP_MIN: case OP_MAX:
    case OP_SLT: case OP_SGE: case OP_DST: case OP_M4X4: case OP_M4X3: case OP_M3X4:
    case OP_M3X3: case OP_M3X2:
        return 3;
    case OP_MAD: return 4;
    case OP_DEF: return 5;
    default: return -1;
    }
}

// Rows the matrix instructions read from their second source.
unsigned RowsOf(unsigned op) {
    switch (op) {
    case OP_M4X4: case OP_M3X4: return 4;
    case OP_M4X3: case OP_M3X3: return 3;
    case OP_M3X2: return 2;
    default: return 1;
    }
}

unsigned RegType(uint32_t t) {
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

}  // namespace

struct VsProgram {
    std::vector<Instr> code;
    std::vector<VsDecl> decls;
    std::vector<uint16_t> defNums;    // constants the program defines
    std::vector<float> defValues;     // 4 per defined constant
    unsigned lastDef = 0;             // highest defined constant + 1
    unsigned temps = 0;               // highest temporary used + 1
    std::vector<int32_t> defIndex;    // per constant below lastDef: index into defNums, or -1
};

namespace {

bool DecodeSrc(uint32_t t, Src* s) {
    unsigned type = RegType(t);
    unsigned num = t & 0x7FF;
    switch (type) {
    case 0: s->file = F_TEMP; if (num >= kTemps) return false; break;
    case 1: s->file = F_INPUT; if (num >= 16) return false; break;
    case 2: s->file = F_CONST; break;
    case 3: s->file = F_ADDR; if (num) return false; break;
    default: return false;
    }
    s->num = uint16_t(num);
    s->rel = (t & 0x2000u) != 0;
    if (s->rel && s->file != F_CONST)
        return false;
    unsigned mod = (t >> 24) & 0xF;
    if (mod > 1)
        return false;
    s->neg = mod == 1;
    for (int i = 0; i < 4; ++i)
        s->swz[i] = uint8_t((t >> (16 + 2 * i)) & 3);
    s->plain = !s->neg && ((t >> 16) & 0xFF) == 0xE4;
    return true;
}

bool DecodeDst(uint32_t t, Dst* d) {
    unsigned type = RegType(t);
    unsigned num = t & 0x7FF;
    switch (type) {
    case 0: d->file = F_TEMP; if (num >= kTemps) return false; break;
    case 3: d->file = F_ADDR; if (num) return false; break;
    case 4:
        if (num > 2)
            return false;
        d->file = num == 0 ? F_POS : num == 1 ? F_FOG : F_PTS;
        break;
    case 5: d->file = F_D; if (num >= 2) return false; break;
    case 6: d->file = F_T; if (num >= 8) return false; break;
    default: return false;
    }
    if (t & 0x2000u)
        return false;
    unsigned mod = (t >> 20) & 0xF;
    if (mod > 1 || ((t >> 24) & 0xF))
        return false;
    d->sat = mod == 1;
    d->num = uint16_t(num);
    d->mask = uint8_t((t >> 16) & 0xF);
    return true;
}

}  // namespace

std::shared_ptr<const VsProgram> VsCompile(const uint32_t* tokens, size_t count) {
    if (!tokens || count < 2 || tokens[0] != 0xFFFE0101u)
        return nullptr;
    auto p = std::make_shared<VsProgram>();
    size_t i = 1;
    while (i < count) {
        uint32_t t = tokens[i];
        if (t == 0x0000FFFFu)
            break;
        unsigned op = t & 0xFFFF;
        if (op == OP_COMMENT) {
            i += 1 + ((t >> 16) & 0x7FFF);
            continue;
        }
        int params = ParamsOf(op);
        if (params < 0 || size_t(params) > count - i - 1)
            return nullptr;
        const uint32_t* a = tokens + i + 1;
        i += 1 + size_t(params);
        if (op == OP_NOP)
            continue;
        if (op == OP_DCL) {
            Src r;
            if (!DecodeSrc(a[1], &r) || r.file != F_INPUT)
                return nullptr;
            p->decls.push_back(VsDecl{uint8_t(a[0] & 0x1F), uint8_t((a[0] >> 16) & 0xF),
                                      uint8_t(r.num)});
            continue;
        }
        if (op == OP_DEF) {
            if (RegType(a[0]) != 2)
                return nullptr;
            unsigned num = a[0] & 0x7FF;
            p->defNums.push_back(uint16_t(num));
            for (int k = 0; k < 4; ++k) {
                float f;
                std::memcpy(&f, &a[1 + k], sizeof f);
                p->defValues.push_back(f);
            }
            p->lastDef = std::max(p->lastDef, num + 1);
            continue;
        }
        Instr in{};
        in.op = uint16_t(op);
        if (!DecodeDst(a[0], &in.dst))
            return nullptr;
        for (int k = 1; k < params; ++k) {
            if (!DecodeSrc(a[k], &in.src[k - 1]))
                return nullptr;
        }
        unsigned rows = RowsOf(op);
        if (rows > 1) {
            const Src& m = in.src[1];
            unsigned limit = m.file == F_TEMP ? kTemps : m.file == F_INPUT ? 16 : 0x7FF + 8;
            if (m.file == F_ADDR || m.num + rows > limit)
                return nullptr;
        }
        if (in.dst.file == F_ADDR && op != OP_MOV)
            return nullptr;
        if (rows > 1)
            in.dst.mask &= uint8_t((1u << rows) - 1);  // a matrix writes one row per component
        if (in.dst.file == F_TEMP)
            p->temps = std::max<unsigned>(p->temps, in.dst.num + 1u);
        for (int k = 0; k + 1 < params; ++k) {
            if (in.src[k].file == F_TEMP)
                p->temps = std::max<unsigned>(p->temps, in.src[k].num + (k == 1 ? rows : 1u));
        }
        p->code.push_back(in);
    }
    if (i >= count)
        return nullptr;
    // A later def of the same register wins, as each def overwrites it.
    p->defIndex.assign(p->lastDef, -1);
    for (size_t k = 0; k < p->defNums.size(); ++k)
        p->defIndex[p->defNums[k]] = int32_t(k);
    return p;
}

const std::vector<VsDecl>& VsDecls(const VsProgram& p) {
    return p.decls;
}

namespace {

constexpr float kZero[4] = {0, 0, 0, 0};

struct Regs {
    float r[kTemps][4];
    int32_t a0[4];
    float a0f[4];
    const VsProgram* prog;
    const float* consts;
    size_t constCount;
    VsIo* io;
};

const float* ConstAt(const Regs& R, int64_t idx) {
    if (idx < 0 || uint64_t(idx) >= R.constCount)
        return kZero;  // outside the file: (0, 0, 0, 0)
    if (uint64_t(idx) < R.prog->lastDef) {
        int32_t d = R.prog->defIndex[size_t(idx)];
        if (d >= 0)
            return &R.prog->defValues[size_t(d) * 4];
    }
    return R.consts + size_t(idx) * 4;
}

const float* RegOf(const Regs& R, const Src& s, unsigned row) {
    switch (s.file) {
    case F_TEMP: return R.r[s.num + row];
    case F_INPUT: return R.io->v[s.num + row];
    case F_CONST:
        return ConstAt(R, int64_t(s.num) + row + (s.rel ? int64_t(R.a0[0]) : 0));
    case F_ADDR: return R.a0f;
    default: return kZero;
    }
}

inline void Fetch(const Regs& R, const Src& s, float out[4], unsigned row = 0) {
    const float* r = RegOf(R, s, row);
    if (s.plain) {
        std::memcpy(out, r, 4 * sizeof(float));
        return;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = s.neg ? -r[s.swz[k]] : r[s.swz[k]];
}

inline float Dp3(const float* a, const float* b) {
    float s = a[0] * b[0];
    s = s + a[1] * b[1];
    s = s + a[2] * b[2];
    return s;
}

inline float Dp4(const float* a, const float* b) {
    float s = Dp3(a, b);
    s = s + a[3] * b[3];
    return s;
}

inline float Clamp01(float f) {
    return f > 0 ? (f < 1 ? f : 1.0f) : 0.0f;  // NaN reads 0
}

int32_t RoundAddress(float f) {
    // Nearest, half up; beyond every constant file (and NaN) stays out of it.
    double d = std::floor(double(f) + 0.5);
    if (!(d > -(1 << 20)))
        return -(1 << 20);
    if (d > (1 << 20))
        return 1 << 20;
    return int32_t(d);
}

float Log2Abs(float x) {
    float v = std::fabs(x);
    return v != 0 ? std::log2(v) : -FLT_MAX;
}

void Write(Regs& R, const Dst& d, const float v[4]) {
    float* out;
    float scratch[4];
    switch (d.file) {
    case F_TEMP: out = R.r[d.num]; break;
    case F_POS: out = R.io->pos; break;
    case F_D: out = R.io->d[d.num]; break;
    case F_T: out = R.io->t[d.num]; break;
    case F_FOG:
        if (d.mask & 1)
            R.io->fog = d.sat ? Clamp01(v[0]) : v[0];
        return;
    case F_PTS:
        if (d.mask & 1)
            R.io->pts = d.sat ? Clamp01(v[0]) : v[0];
        return;
    case F_ADDR:
        for (int k = 0; k < 4; ++k) {
            if (d.mask & (1 << k)) {
                R.a0[k] = RoundAddress(v[k]);
                R.a0f[k] = float(R.a0[k]);
            }
        }
        return;
    default: out = scratch; break;
    }
    for (int k = 0; k < 4; ++k) {
        if (d.mask & (1 << k))
            out[k] = d.sat ? Clamp01(v[k]) : v[k];
    }
}

}  // namespace

void VsRun(const VsProgram& p, const float* consts, size_t constCount, VsIo& io) {
    Regs R;
    std::memset(R.r, 0, sizeof(R.r[0]) * p.temps);  // the only ones the program touches
    std::memset(R.a0, 0, sizeof R.a0);
    std::memset(R.a0f, 0, sizeof R.a0f);
    R.prog = &p;
    R.consts = consts;
    R.constCount = constCount;
    R.io = &io;
    for (int k = 0; k < 4; ++k) {
        io.pos[k] = 0;
        io.d[0][k] = 1;
        io.d[1][k] = 0;
    }
    for (auto& t : io.t) {
        t[0] = t[1] = t[2] = 0;
        t[3] = 1;
    }
    io.fog = 1;
    io.pts = 0;

    for (const Instr& in : p.code) {
        float a[4], b[4], c[4], r[4];
        switch (in.op) {
        case OP_MOV:
            Fetch(R, in.src[0], r);
            break;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_MIN: case OP_MAX: case OP_SLT:
        case OP_SGE:
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            for (int k = 0; k < 4; ++k) {
                switch (in.op) {
                case OP_ADD: r[k] = a[k] + b[k]; break;
                case OP_SUB: r[k] = a[k] - b[k]; break;
                case OP_MUL: r[k] = a[k] * b[k]; break;
                case OP_MIN: r[k] = a[k] < b[k] ? a[k] : b[k]; break;
                case OP_MAX: r[k] = a[k] >= b[k] ? a[k] : b[k]; break;
                case OP_SLT: r[k] = a[k] < b[k] ? 1.0f : 0.0f; break;
                default: r[k] = a[k] >= b[k] ? 1.0f : 0.0f; break;
                }
            }
            break;
        case OP_MAD:
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            Fetch(R, in.src[2], c);
            for (int k = 0; k < 4; ++k) {
                float m = a[k] * b[k];
                r[k] = m + c[k];
            }
            break;
        case OP_DP3: case OP_DP4:
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            r[0] = r[1] = r[2] = r[3] = in.op == OP_DP3 ? Dp3(a, b) : Dp4(a, b);
            break;
        case OP_RCP: case OP_RSQ: case OP_EXP: case OP_LOG: {
            Fetch(R, in.src[0], a);
            float x = a[3], f;
            if (in.op == OP_RCP)
                f = x == 1.0f ? 1.0f : x == 0 ? INFINITY : 1.0f / x;
            else if (in.op == OP_RSQ) {
                float v = std::fabs(x);
                f = v == 1.0f ? 1.0f : v == 0 ? INFINITY : 1.0f / std::sqrt(v);
            } else if (in.op == OP_EXP)
                f = std::exp2(x);
            else
                f = Log2Abs(x);
            r[0] = r[1] = r[2] = r[3] = f;
            break;
        }
        case OP_EXPP: {
            Fetch(R, in.src[0], a);
            float w = a[3], fl = std::floor(w);
            r[0] = std::exp2(fl);
            r[1] = w - fl;
            float e = std::exp2(w);
            uint32_t bits;
            std::memcpy(&bits, &e, sizeof bits);
            bits &= 0xFFFFFF00u;  // the reduced precision the instruction promises
            std::memcpy(&r[2], &bits, sizeof bits);
            r[3] = 1;
            break;
        }
        case OP_LOGP: {
            Fetch(R, in.src[0], a);
            float v = std::fabs(a[3]);
            if (v != 0 && std::isfinite(v)) {
                int e;
                float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
                r[0] = float(e - 1);
                r[1] = m * 2;
                r[2] = std::log2(v);
            } else {
                r[0] = r[2] = v != 0 ? INFINITY : -FLT_MAX;
                r[1] = 1;
            }
            r[3] = 1;
            break;
        }
        case OP_LIT: {
            Fetch(R, in.src[0], a);
            r[0] = 1;
            r[1] = 0;
            r[2] = 0;
            r[3] = 1;
            float power = a[3];
            const float kMaxPower = 127.9961f;
            if (power < -kMaxPower)
                power = -kMaxPower;
            else if (power > kMaxPower)
                power = kMaxPower;
            if (a[0] > 0) {
                r[1] = a[0];
                if (a[1] > 0)
                    r[2] = std::pow(a[1], power);
            }
            break;
        }
        case OP_DST:
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            r[0] = 1;
            r[1] = a[1] * b[1];
            r[2] = a[2];
            r[3] = b[3];
            break;
        case OP_FRC:
            Fetch(R, in.src[0], a);
            for (int k = 0; k < 4; ++k)
                r[k] = a[k] - std::floor(a[k]);
            break;
        case OP_M4X4: case OP_M4X3: case OP_M3X4: case OP_M3X3: case OP_M3X2: {
            Fetch(R, in.src[0], a);
            unsigned rows = RowsOf(in.op);
            bool four = in.op == OP_M4X4 || in.op == OP_M4X3;
            r[0] = r[1] = r[2] = r[3] = 0;
            for (unsigned row = 0; row < rows; ++row) {
                Fetch(R, in.src[1], b, row);
                r[row] = four ? Dp4(a, b) : Dp3(a, b);
            }
            break;
        }
        default:
            continue;
        }
        Write(R, in.dst, r);
    }
    for (int k = 0; k < 4; ++k) {
        io.d[0][k] = Clamp01(io.d[0][k]);
        io.d[1][k] = Clamp01(io.d[1][k]);
    }
    io.fog = Clamp01(io.fog);
}

}  // namespace win::d3d
