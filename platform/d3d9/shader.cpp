// The shader token check (shader.h).
//
// One table gives every opcode the versions that have it, its parameter
// count (before 2.0 the only way to know where the next instruction
// starts), whether its first parameter is written, and its vs_1_1 slot
// cost. The register files per version are in RegisterCount. Everything
// read is bounded by the count the caller gives: the end token, a comment
// and every instruction must fit before it.
#include "platform/d3d9/shader.h"

#include <algorithm>

namespace win {
namespace {

enum : uint16_t {
    V11 = 0x101, V20 = 0x200, V2X = 0x201, V30 = 0x300,
    P11 = 0x101, P12 = 0x102, P13 = 0x103, P14 = 0x104, P20 = 0x200, P2X = 0x201, P30 = 0x300,
    ANY = 0xFFFF,
};

enum : uint16_t {
    OP_NOP = 0, OP_MOV = 1, OP_TEXCOORD = 64, OP_TEXKILL = 65, OP_TEX = 66, OP_DCL = 31,
    OP_DEF = 81, OP_DEFI = 48, OP_DEFB = 47, OP_SINCOS = 37, OP_TEXDEPTH = 87, OP_TEXLDD = 93,
    OP_TEXLDL = 95, OP_PHASE = 0xFFFD, OP_COMMENT = 0xFFFE, OP_END = 0xFFFF,
};

enum : unsigned {
    REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3 /* ps: texture */, REG_RASTOUT = 4,
    REG_ATTROUT = 5, REG_OUTPUT = 6 /* before vs 3.0: texture coordinates */, REG_CONSTINT = 7,
    REG_COLOROUT = 8, REG_DEPTHOUT = 9, REG_SAMPLER = 10, REG_CONSTBOOL = 14, REG_LOOP = 15,
    REG_MISC = 17, REG_LABEL = 18, REG_PREDICATE = 19,
};

struct Op {
    uint16_t code;
    uint8_t params;  // with the destination; 0xFF: depends on the version
    bool dst;        // the first parameter is written
    uint8_t slots;   // vs_1_1 cost
    uint16_t vsMin, vsMax, psMin, psMax;  // 0: not in that kind
    bool tex;        // a texture instruction (pixel shader budgets)
};

constexpr Op kOps[] = {
    {0, 0, false, 1, V11, ANY, P11, ANY, false},   // nop
    {1, 2, true, 1, V11, ANY, P11, ANY, false},    // mov
    {2, 3, true, 1, V11, ANY, P11, ANY, false},    // add
    {3, 3, true, 1, V11, ANY, P11, ANY, false},    // sub
    {4, 4, true, 1, V11, ANY, P11, ANY, false},    // mad
    {5, 3, true, 1, V11, ANY, P11, ANY, false},    // mul
    {6, 2, true, 1, V11, ANY, P20, ANY, false},    // rcp
    {7, 2, true, 1, V11, ANY, P20, ANY, false},    // rsq
    {8, 3, true, 1, V11, ANY, P11, ANY, false},    // dp3
    {9, 3, true, 1, V11, ANY, P12, ANY, false},    // dp4
    {10, 3, true, 1, V11, ANY, P20, ANY, false},   // min
    {11, 3, true, 1, V11, ANY, P20, ANY, false},   // max
    {12, 3, true, 1, V11, ANY, 0, 0, false},       // slt
    {13, 3, true, 1, V11, ANY, 0, 0, false},       // sge
    {14, 2, true, 10, V11, ANY, P20, ANY, false},  // exp
    {15, 2, true, 10, V11, ANY, P20, ANY, false},  // log
    {16, 2, true, 3, V11, ANY, 0, 0, false},       // lit
    {17, 3, true, 1, V11, ANY, 0, 0, false},       // dst
    {18, 4, true, 2, V20, ANY, P11, ANY, false},   // lrp
    {19, 2, true, 3, V11, ANY, P20, ANY, false},   // frc
    {20, 3, true, 4, V11, ANY, P20, ANY, false},   // m4x4
    {21, 3, true, 3, V11, ANY, P20, ANY, false},   // m4x3
    {22, 3, true, 4, V11, ANY, P20, ANY, false},   // m3x4
    {23, 3, true, 3, V11, ANY, P20, ANY, false},   // m3x3
    {24, 3, true, 2, V11, ANY, P20, ANY, false},   // m3x2
    {25, 1, false, 2, V20, ANY, P2X, ANY, false},  // call
    {26, 2, false, 3, V20, ANY, P2X, ANY, false},  // callnz
    {27, 2, false, 3, V20, ANY, P30, ANY, false},  // loop
    {28, 0, false, 1, V20, ANY, P2X, ANY, false},  // ret
    {29, 0, false, 2, V20, ANY, P30, ANY, false},  // endloop
    {30, 1, false, 0, V20, ANY, P2X, ANY, false},  // label
    {31, 2, true, 0, V11, ANY, P20, ANY, false},   // dcl
    {32, 3, true, 3, V20, ANY, P20, ANY, false},   // pow
    {33, 3, true, 2, V20, ANY, P20, ANY, false},   // crs
    {34, 4, true, 3, V20, ANY, 0, 0, false},       // sgn
    {35, 2, true, 1, V20, ANY, P20, ANY, false},   // abs
    {36, 2, true, 3, V20, ANY, P20, ANY, false},   // nrm
    {37, 0xFF, true, 8, V20, ANY, P20, ANY, false},  // sincos
    {38, 1, false, 3, V20, ANY, P2X, ANY, false},  // rep
    {39, 0, false, 2, V20, ANY, P2X, ANY, false},  // endrep
    {40, 1, false, 3, V20, ANY, P2X, ANY, false},  // if
    {41, 2, false, 3, V2X, ANY, P2X, ANY, false},  // ifc
    {42, 0, false, 1, V20, ANY, P2X, ANY, false},  // else
    {43, 0, false, 1, V20, ANY, P2X, ANY, false},  // endif
    {44, 0, false, 1, V2X, ANY, P2X, ANY, false},  // break
    {45, 2, false, 3, V2X, ANY, P2X, ANY, false},  // breakc
    {46, 2, true, 1, V20, ANY, 0, 0, false},       // mova
    {47, 2, true, 0, V20, ANY, P20, ANY, false},   // defb
    {48, 5, true, 0, V20, ANY, P20, ANY, false},   // defi
    {64, 0xFF, true, 1, 0, 0, P11, P14, true},     // texcoord / texcrd
    {65, 1, false, 1, 0, 0, P11, ANY, true},       // texkill
    {66, 0xFF, true, 1, 0, 0, P11, ANY, true},     // tex / texld
    {67, 2, true, 1, 0, 0, P11, P13, true},        // texbem
    {68, 2, true, 1, 0, 0, P11, P13, true},        // texbeml
    {69, 2, true, 1, 0, 0, P11, P13, true},        // texreg2ar
    {70, 2, true, 1, 0, 0, P11, P13, true},        // texreg2gb
    {71, 2, true, 1, 0, 0, P11, P13, true},        // texm3x2pad
    {72, 2, true, 1, 0, 0, P11, P13, true},        // texm3x2tex
    {73, 2, true, 1, 0, 0, P11, P13, true},        // texm3x3pad
    {74, 2, true, 1, 0, 0, P11, P13, true},        // texm3x3tex
    {76, 3, true, 1, 0, 0, P11, P13, true},        // texm3x3spec
    {77, 2, true, 1, 0, 0, P11, P13, true},        // texm3x3vspec
    {78, 2, true, 1, V11, ANY, P20, ANY, false},   // expp
    {79, 2, true, 1, V11, ANY, P20, ANY, false},   // logp
    {80, 4, true, 1, 0, 0, P11, P14, false},       // cnd
    {81, 5, true, 0, V11, ANY, P11, ANY, false},   // def
    {82, 2, true, 1, 0, 0, P12, P13, true},        // texreg2rgb
    {83, 2, true, 1, 0, 0, P12, P13, true},        // texdp3tex
    {84, 2, true, 1, 0, 0, P13, P13, true},        // texm3x2depth
    {85, 2, true, 1, 0, 0, P12, P13, true},        // texdp3
    {86, 2, true, 1, 0, 0, P12, P13, true},        // texm3x3
    {87, 1, true, 1, 0, 0, P14, P14, true},        // texdepth
    {88, 4, true, 1, 0, 0, P12, ANY, false},       // cmp
    {89, 3, true, 1, 0, 0, P14, P14, false},       // bem
    {90, 4, true, 1, 0, 0, P20, ANY, false},       // dp2add
    {91, 2, true, 1, 0, 0, P2X, ANY, false},       // dsx
    {92, 2, true, 1, 0, 0, P2X, ANY, false},       // dsy
    {93, 5, true, 1, 0, 0, P2X, ANY, true},        // texldd
    {94, 3, true, 1, V2X, ANY, P2X, ANY, false},   // setp
    {95, 3, true, 1, V30, ANY, P30, ANY, true},    // texldl
    {96, 1, false, 3, V2X, ANY, P2X, ANY, false},  // breakp
};

const Op* FindOp(unsigned code) {
    for (const Op& o : kOps) {
        if (o.code == code)
            return &o;
    }
    return nullptr;
}

bool Known(bool pixel, unsigned v) {
    if (pixel)
        return v == P11 || v == P12 || v == P13 || v == P14 || v == P20 || v == P2X || v == P30;
    return v == V11 || v == V20 || v == V2X || v == V30;
}

// How many registers of a type the version has, 0 when it has none; a
// register that may be written (dst) or read (!dst).
unsigned RegisterCount(bool pixel, unsigned v, unsigned type, bool dst, unsigned consts) {
    if (!pixel) {
        switch (type) {
        case REG_TEMP: return v >= V2X ? 32 : 12;
        case REG_INPUT: return dst ? 0 : 16;
        case REG_CONST: return dst ? 0 : consts;
        case REG_ADDR: return 1;
        case REG_RASTOUT: return v < V30 && dst ? 3 : 0;
        case REG_ATTROUT: return v < V30 && dst ? 2 : 0;
        case REG_OUTPUT: return v >= V30 ? 12 : (dst ? 8 : 0);
        case REG_CONSTINT: case REG_CONSTBOOL: return v >= V20 && !dst ? 16 : 0;
        case REG_LOOP: return v >= V20 && !dst ? 1 : 0;
        case REG_LABEL: return v >= V30 ? 2048 : (v >= V20 ? 16 : 0);
        case REG_PREDICATE: return v >= V2X ? 1 : 0;
        case REG_SAMPLER: return v >= V30 && !dst ? 4 : 0;
        default: return 0;
        }
    }
    switch (type) {
    case REG_TEMP: return v >= P2X ? 32 : v >= P20 ? 12 : v == P14 ? 6 : 2;
    case REG_INPUT: return dst ? 0 : (v >= P30 ? 10 : 2);
    case REG_CONST: return dst ? 0 : (v >= P30 ? 224 : v >= P20 ? 32 : 8);
    case REG_ADDR: return v >= P30 ? 0 : v >= P20 ? 8 : v == P14 ? 6 : 4;  // t registers
    case REG_SAMPLER: return v >= P20 ? 16 : 0;
    case REG_COLOROUT: return v >= P20 && dst ? 4 : 0;
    case REG_DEPTHOUT: return v >= P20 && dst ? 1 : 0;
    case REG_CONSTINT: case REG_CONSTBOOL: return v >= P20 && !dst ? 16 : 0;
    case REG_LOOP: return v >= P30 && !dst ? 1 : 0;
    case REG_LABEL: return v >= P30 ? 2048 : (v >= P2X ? 16 : 0);
    case REG_PREDICATE: return v >= P2X ? 1 : 0;
    case REG_MISC: return v >= P30 && !dst ? 2 : 0;
    default: return 0;
    }
}

unsigned RegType(uint32_t t) {
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

// Parameters of a 1.x instruction whose count depends on the version.
unsigned ParamsOf(const Op& op, bool pixel, unsigned v) {
    if (op.params != 0xFF)
        return op.params;
    if (op.code == OP_SINCOS)
        return v >= V30 || (pixel && v >= P30) ? 2 : 4;
    if (op.code == OP_TEXCOORD)
        return v == P14 ? 2 : 1;
    // tex: tex t# before 1.4, texld r#, t# in 1.4, texld r#, t#, s# from 2.0
    return v >= P20 ? 3 : v == P14 ? 2 : 1;
}

}  // namespace

unsigned D3dShaderMatrixRows(unsigned opcode) {
    switch (opcode) {
    case 20: case 22: return 4;  // m4x4, m3x4
    case 21: case 23: return 3;  // m4x3, m3x3
    case 24: return 2;           // m3x2
    default: return 1;
    }
}

bool D3dShaderValidate(const uint32_t* tokens, size_t count, unsigned vertexConsts,
                       D3dShaderInfo* info, const char** why) {
    auto refuse = [&](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!tokens || count < 2)
        return refuse("too short");
    uint32_t versionToken = tokens[0];
    uint32_t kind = versionToken >> 16;
    if (kind != 0xFFFE && kind != 0xFFFF)
        return refuse("no version token");
    bool pixel = kind == 0xFFFF;
    unsigned v = versionToken & 0xFFFF;
    if (!Known(pixel, v))
        return refuse("unknown version");
    bool lengthField = v >= 0x200;
    unsigned consts = std::min(vertexConsts, 8192u);

    unsigned slots = 0, texSlots = 0, temps = 0, phases = 0;
    size_t i = 1;
    for (;;) {
        if (i >= count)
            return refuse("no end token");
        uint32_t t = tokens[i];
        unsigned code = t & 0xFFFF;
        if (t == 0x0000FFFF)
            break;
        if (code == OP_COMMENT) {
            size_t len = (t >> 16) & 0x7FFF;
            if (t & 0x80000000u)
                return refuse("bad comment token");
            if (len > count - i - 1)
                return refuse("comment runs past the stream");
            i += 1 + len;
            continue;
        }
        if (t & 0x80000000u)
            return refuse("parameter token where an instruction belongs");
        if (code == OP_PHASE) {
            if (!pixel || v != P14 || ++phases > 1)
                return refuse("phase outside ps_1_4");
            ++i;
            continue;
        }
        const Op* op = FindOp(code);
        if (!op)
            return refuse("unknown opcode");
        unsigned lo = pixel ? op->psMin : op->vsMin;
        unsigned hi = pixel ? op->psMax : op->vsMax;
        if (!lo || v < lo || v > hi)
            return refuse("opcode not in this version");
        if ((t & 0x10000000u) && v < 0x201)
            return refuse("predication before 2.x");
        if ((t & 0x40000000u) && !(pixel && v < P20))
            return refuse("co-issue outside ps_1_x");
        size_t params = lengthField ? (t >> 24) & 0xF : ParamsOf(*op, pixel, v);
        if (params > count - i - 1)
            return refuse("instruction runs past the stream");
        const uint32_t* p = tokens + i + 1;
        i += 1 + params;

        bool isDef = code == OP_DEF || code == OP_DEFI || code == OP_DEFB;
        bool isDcl = code == OP_DCL;
        size_t regParams = params;
        if (isDef) {
            size_t want = code == OP_DEFB ? 2 : 5;
            if (params != want)
                return refuse("bad literal definition");
            regParams = 1;
        } else if (isDcl) {
            if (params != 2 || !(p[0] & 0x80000000u))
                return refuse("bad declaration");
            if (!pixel && v < V30 && RegType(p[1]) != REG_INPUT)
                return refuse("declaration of a register other than an input");
            if (pixel && v < P20)
                return refuse("declaration in ps_1_x");
            ++p;  // the usage token; the register follows
            regParams = 1;
        } else if (lengthField && params < ParamsOf(*op, pixel, v)) {
            return refuse("instruction shorter than its opcode needs");
        }

        // Registers, and the vs_1_1 read ports.
        int constRead = -1, inputRead = -1;
        for (size_t k = 0, named = 0; k < regParams; ++k, ++named) {
            uint32_t r = p[k];
            if (!(r & 0x80000000u))
                return refuse("bad parameter token");
            bool writes = k == 0 && op->dst && !isDcl;  // a declaration names, not writes
            unsigned type = RegType(r);
            unsigned num = r & 0x7FF;
            bool relative = (r & 0x2000u) != 0;
            if (isDef) {
                unsigned want = code == OP_DEF ? REG_CONST : code == OP_DEFI ? REG_CONSTINT
                                                                           : REG_CONSTBOOL;
                if (type != want || num >= RegisterCount(pixel, v, want, false, consts))
                    return refuse("literal outside the constant file");
                continue;
            }
            unsigned files = RegisterCount(pixel, v, type, writes, consts);
            if (pixel && type == REG_ADDR && writes)
                files = v <= P13 ? 4 : 0;  // from 1.4 on, t registers are read-only
            // A matrix's second source names its first row; every row is
            // a read of its own register.
            const unsigned rows = named == 2 ? D3dShaderMatrixRows(code) : 1;
            if (relative && !writes && type == REG_CONST && !pixel) {
                // c[a0.x + n]: the index is known only when it runs.
            } else if (num + rows > files) {
                return refuse(files ? "register beyond the version's file"
                                    : "register kind not allowed here");
            }
            if (relative && (pixel ? v < P30 : (v < V30 && type != REG_CONST)))
                return refuse("relative addressing not allowed here");
            if (relative && lengthField && k + 1 < regParams)
                ++k;  // the relative address token
            if (type == REG_TEMP)
                temps = std::max(temps, num + rows);
            if (!pixel && v == V11 && !writes) {
                if (type == REG_CONST && !relative) {
                    if (constRead >= 0 && unsigned(constRead) != num)
                        return refuse("vs_1_1 reads one constant register per instruction");
                    constRead = int(num);
                } else if (type == REG_INPUT) {
                    if (inputRead >= 0 && unsigned(inputRead) != num)
                        return refuse("vs_1_1 reads one input register per instruction");
                    inputRead = int(num);
                }
            }
            if (!pixel && v == V11 && writes && type == REG_ADDR && code != OP_MOV)
                return refuse("vs_1_1 writes a0 with mov only");
        }
        if (isDef || isDcl || code == 30 /* label */)
            continue;
        if (pixel) {
            if (t & 0x40000000u)
                continue;  // a co-issued instruction shares its partner's slot
            if (op->tex)
                ++texSlots;
            else if (code != OP_NOP)
                ++slots;
        } else {
            slots += v == V11 ? op->slots : std::max<unsigned>(1, op->slots == 10 ? 1 : op->slots);
        }
    }
    // Budgets.
    if (!pixel) {
        unsigned limit = v == V11 ? 128 : v < V30 ? 256 : 512;
        if (slots > limit)
            return refuse("too many instruction slots");
    } else {
        unsigned arith = 0, tex = 0;
        if (v <= P13) {
            arith = 8;
            tex = 4;
        } else if (v == P14) {
            arith = 16;
            tex = 12;
        } else if (v == P20) {
            arith = 64;
            tex = 32;
        } else {
            arith = 512;
            tex = 512;
        }
        if (slots > arith || texSlots > tex || (v > P20 && slots + texSlots > 512))
            return refuse("too many instructions");
    }
    if (info)
        *info = D3dShaderInfo{versionToken, pixel, i + 1, slots, texSlots, temps};
    return true;
}

}  // namespace win

namespace win::d3d {

const char* const kGlslStageLink =
    "#ifdef GL_ARB_separate_shader_objects\n"
    "#extension GL_ARB_separate_shader_objects : enable\n"
    "#define AT_(n) layout(location = n)\n"
    "#else\n"
    "#define AT_(n)\n"
    "#endif\n";

}  // namespace win::d3d
