// The vertex-shader interpreter (vshader.h).
//
// Compiling checks again what running relies on, so a stream that passed a
// looser check still cannot index outside a register file: every register
// number is compared with its file here, the matrix instructions' rows with
// the file's end, and the flow instructions' blocks, labels and call graph
// with the fixed stacks that run them. Constants are the one file whose
// size is known only when the program runs: their reads are bounded there.
#include "platform/d3d9/vshader.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/shader.h"

namespace win::d3d {
namespace {

// Register files. The order matters: IsArith takes everything up to F_ADDR as a numeric operand,
// so a new file that arithmetic may not read belongs after it. F_NONE marks an operand the
// instruction does not have.
enum : uint8_t {
    F_TEMP, F_INPUT, F_CONST, F_ADDR, F_POS, F_FOG, F_PTS, F_D, F_T, F_INT, F_BOOL, F_LOOP,
    F_LABEL, F_NONE,
};

// The values are the low 16 bits of an instruction token, so the bytecode format fixes them and
// they cannot be renumbered.
enum : uint16_t {
    OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6,
    OP_RSQ = 7, OP_DP3 = 8, OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13,
    OP_EXP = 14, OP_LOG = 15, OP_LIT = 16, OP_DST = 17, OP_LRP = 18, OP_FRC = 19, OP_M4X4 = 20,
    OP_M4X3 = 21, OP_M3X4 = 22, OP_M3X3 = 23, OP_M3X2 = 24, OP_CALL = 25, OP_CALLNZ = 26,
    OP_LOOP = 27, OP_RET = 28, OP_ENDLOOP = 29, OP_LABEL = 30, OP_DCL = 31, OP_POW = 32,
    OP_CRS = 33, OP_SGN = 34, OP_ABS = 35, OP_NRM = 36, OP_SINCOS = 37, OP_REP = 38,
    OP_ENDREP = 39, OP_IF = 40, OP_ELSE = 42, OP_ENDIF = 43, OP_MOVA = 46, OP_DEFB = 47,
    OP_DEFI = 48, OP_EXPP = 78, OP_LOGP = 79, OP_DEF = 81, OP_COMMENT = 0xFFFE,
};

// kTemps sizes the interpreter's register array as well as the decoders' checks. kLabels allows
// labels 0 to 15, which Link turns into routines 1 to 16 behind the main program's 0.
constexpr unsigned kTemps = 12;
constexpr unsigned kIfNestLimit = 24;
constexpr unsigned kLabels = 16;

enum : uint8_t { MOD_NONE, MOD_NEG, MOD_ABS, MOD_ABSNEG, MOD_NOT };
enum : uint8_t { REL_NONE, REL_A0, REL_AL };

}  // namespace

// Outside the file's anonymous namespace: VsProgram, which the header
// names, holds them.
struct VshSrc {
    uint8_t file = F_NONE;
    uint8_t rel = REL_NONE;
    uint8_t relComp = 0;  // the a0 component
    uint8_t mod = MOD_NONE;
    // For a matrix operand this is the first row's register; the later rows follow it.
    uint16_t num = 0;
    uint8_t swz[4] = {0, 1, 2, 3};
    bool plain = true;  // .xyzw, no modifier: read as it stands
};

struct VshDst {
    uint8_t file = F_NONE;
    // Bit k lets component k be written, so 0x3 is x and y; 0 writes nothing.
    uint8_t mask = 0;
    bool sat = false;
    uint16_t num = 0;
};

// Sources fill src from the front. Slots not filled keep F_NONE, which the GLSL writer tests
// before it turns an operand into text.
struct Instr {
    uint16_t op;
    VshDst dst;
    VshSrc src[3];
    uint32_t target = 0;  // flow: where a jump goes (a label's number until resolved)
};

namespace {

// Parameters of each vs_1_1 instruction, the destination included; -1: not
// run here. vs_2_0 gives the count in the opcode token.
int ParamsOf11(unsigned op) {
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
    // The register and its four raw values.
    case OP_DEF: return 5;
    default: return -1;
    }
}

// vs_2_0's own instructions: their sources (after the destination, when
// they have one) and whether they write; -1: not run here.
int Sources20(unsigned op, bool* writes) {
    *writes = true;
    // Operations that leave a result return from this first switch with writes still true; the
    // flow instructions fall through to the second, where it is false.
    switch (op) {
    case OP_LRP: return 3;
    case OP_POW: case OP_CRS: return 2;
    case OP_SGN: return 3;  // two scratch temporaries the result does not depend on
    case OP_ABS: case OP_NRM: case OP_MOVA: return 1;
    case OP_SINCOS: return 3;  // the two series constants are not needed here
    default: break;
    }
    *writes = false;
    switch (op) {
    case OP_CALL: case OP_REP: case OP_IF: case OP_LABEL: return 1;
    case OP_CALLNZ: case OP_LOOP: return 2;
    case OP_RET: case OP_ENDLOOP: case OP_ENDREP: case OP_ELSE: case OP_ENDIF: return 0;
    default: return -1;
    }
}

// The register type is split in the token: its low three bits sit at bits 28 to 30, its high two
// at bits 11 and 12. Type 14 (8 + 6) has 6 in the upper field and bit 11 set.
unsigned VshaderRegType(uint32_t t) {
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}

}  // namespace

// What VsCompile leaves for VsRun and VsGlsl. Both take it const: a run keeps its own state in
// Regs, and the translation keeps its own in VsGlslWriter.
struct VsProgram {
    std::vector<Instr> code;
    std::vector<VsDecl> decls;
    std::vector<uint16_t> defNums;    // constants the program defines
    std::vector<float> defValues;     // 4 per defined constant
    unsigned lastDef = 0;             // highest defined constant + 1
    unsigned temps = 0;               // highest temporary used + 1
    std::vector<int32_t> defIndex;    // per constant below lastDef: index into defNums, or -1
    bool intDefined[16] = {};         // defi
    int32_t intDefs[16][4] = {};
    bool boolDefined[16] = {};        // defb
    int32_t boolDefs[16] = {};
    bool flow = false;                // holds flow instructions
    // Different for each compiled program; counting starts at 1.
    uint64_t serial = 0;
    uint32_t inputRegs = 0;           // bit n: v<n> is read
};

namespace {

// Reads parameter tokens of one instruction, never past its end.
struct Params {
    const uint32_t* p;
    size_t left;
    bool Take(uint32_t* t) {
        if (!left)
            return false;
        *t = *p++;
        --left;
        return true;
    }
};

// Decodes one source token into s and refuses what the interpreter cannot run. It may take a
// second token from ps, for a vs_2_0 relative address, so sources must be decoded in stream order.
// Declarations and labels use it too, for their register.
bool VshaderDecodeSrc(uint32_t t, Params& ps, bool v20, VshSrc* s) {
    if (!(t & 0x80000000u))
        return false;
    unsigned type = VshaderRegType(t);
    unsigned num = t & 0x7FF;
    switch (type) {
    case 0: s->file = F_TEMP; if (num >= kTemps) return false; break;
    case 1: s->file = F_INPUT; if (num >= 16) return false; break;
    // The one file without a number check here, because ConstAt bounds each read against the
    // caller's count.
    case 2: s->file = F_CONST; break;
    case 3: s->file = F_ADDR; if (num) return false; break;
    case 7: s->file = F_INT; if (!v20 || num >= 16) return false; break;
    case 14: s->file = F_BOOL; if (!v20 || num >= 16) return false; break;
    case 15: s->file = F_LOOP; if (!v20 || num) return false; break;
    case 18: s->file = F_LABEL; if (!v20 || num >= kLabels) return false; break;
    default: return false;
    }
    s->num = uint16_t(num);
    // Bit 13 asks for relative addressing, which only constants have. In vs_1_1 the address is
    // a0.x without a further token, so relComp keeps its 0.
    if (t & 0x2000u) {
        if (s->file != F_CONST)
            return false;
        s->rel = REL_A0;
        if (v20) {
            // The address register follows: a0 and the component its
            // swizzle names, or aL.
            uint32_t r;
            // There is one a0 and one aL, so any register number but 0 is refused. The token
            // counts towards the instruction's length, which is why it comes from the same ps.
            if (!ps.Take(&r) || !(r & 0x80000000u) || (r & 0x7FF))
                return false;
            unsigned rt = VshaderRegType(r);
            if (rt == 3)
                s->relComp = uint8_t((r >> 16) & 3);
            else if (rt == 15)
                s->rel = REL_AL;
            else
                return false;
        }
    }
    // The abs forms are taken from vs_2_0 programs only, and the logical not only on a bool
    // register, where BoolOf applies it.
    unsigned mod = (t >> 24) & 0xF;
    switch (mod) {
    case 0: s->mod = MOD_NONE; break;
    case 1: s->mod = MOD_NEG; break;
    case 0xB: if (!v20) return false; s->mod = MOD_ABS; break;
    case 0xC: if (!v20) return false; s->mod = MOD_ABSNEG; break;
    case 0xD: if (s->file != F_BOOL) return false; s->mod = MOD_NOT; break;
    default: return false;
    }
    // Two bits per component from bit 16 up. 0xE4 is 11 10 01 00, so x reads 0, y 1, z 2 and w 3:
    // the identity that plain stands for. 0xFF would read w four times.
    for (int i = 0; i < 4; ++i)
        s->swz[i] = uint8_t((t >> (16 + 2 * i)) & 3);
    s->plain = s->mod == MOD_NONE && ((t >> 16) & 0xFF) == 0xE4;
    return true;
}

// Decodes a destination token. Inputs, constants and the flow registers are not among its types,
// so an instruction that tries to write one is refused here.
bool VshaderDecodeDst(uint32_t t, VshDst* d) {
    if (!(t & 0x80000000u))
        return false;
    unsigned type = VshaderRegType(t);
    unsigned num = t & 0x7FF;
    switch (type) {
    case 0: d->file = F_TEMP; if (num >= kTemps) return false; break;
    case 3: d->file = F_ADDR; if (num) return false; break;
    // Type 4 holds three separate outputs told apart by number: 0 position, 1 fog, 2 point size.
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
    // Of the result modifiers only saturation (1) is run; other values, and a nonzero field at
    // bits 24 to 27, refuse the program rather than being ignored.
    unsigned mod = (t >> 20) & 0xF;
    if (mod > 1 || ((t >> 24) & 0xF))
        return false;
    d->sat = mod == 1;
    d->num = uint16_t(num);
    d->mask = uint8_t((t >> 16) & 0xF);
    return true;
}

// Rests on the enum's order: temporaries, inputs, constants and a0 come first.
bool IsArith(const VshSrc& s) {
    return s.file <= F_ADDR;
}

// The flow instructions' shape: blocks that nest, labels, and a call graph
// that is acyclic and at most kVsNestLimit deep. Jumps are resolved here.
bool Link(VsProgram& p, const int32_t (&labelPc)[kLabels]) {
    std::vector<Instr>& code = p.code;
    size_t n = code.size();
    // Routine of each instruction: 0 the main program, 1 + label.
    std::vector<uint8_t> routineOf(n, 0);
    // Index 0 is the main program and label l is at l + 1; a label the program does not define
    // keeps -1 from labelPc.
    int32_t routineStart[kLabels + 1];
    routineStart[0] = 0;
    for (unsigned l = 0; l < kLabels; ++l)
        routineStart[l + 1] = labelPc[l];
    for (unsigned r = 1; r <= kLabels; ++r) {
        if (routineStart[r] < 0)
            continue;
        // A routine runs from its label to its first ret, or to the end of the code. Instructions
        // in no labelled routine keep 0 and count as the main program's.
        for (size_t pc = size_t(routineStart[r]); pc < n; ++pc) {
            routineOf[pc] = uint8_t(r);
            if (code[pc].op == OP_RET)
                break;
        }
    }
    // Calls: resolved to pcs, and the graph's edges.
    bool calls[kLabels + 1][kLabels + 1] = {};
    // This waits until the whole stream is read because a call may name a label that comes later.
    // Until here target holds the label's number, afterwards a pc; a label without a definition
    // refuses the program.
    for (size_t pc = 0; pc < n; ++pc) {
        Instr& in = code[pc];
        if (in.op != OP_CALL && in.op != OP_CALLNZ)
            continue;
        unsigned label = in.target;
        if (label >= kLabels || labelPc[label] < 0)
            return false;
        in.target = uint32_t(labelPc[label]);
        calls[routineOf[pc]][label + 1] = true;
    }
    // Depth of the deepest call chain from each routine; a routine met
    // again on its own chain is recursion.
    int depth[kLabels + 1];
    std::fill(std::begin(depth), std::end(depth), -1);
    uint8_t state[kLabels + 1] = {};  // 0 new, 1 on the chain, 2 done
    // A depth-first walk over the call table. It is a struct because it must call itself, and it
    // works on the arrays above by reference.
    struct Walk {
        bool (&calls)[kLabels + 1][kLabels + 1];
        int (&depth)[kLabels + 1];
        uint8_t (&state)[kLabels + 1];
        // Fills depth[r] with the longest chain of calls below r: 0 for a routine that calls
        // nothing. If main calls label 0 and label 0 calls label 1, label 1 gets 0, label 0 gets 1
        // and main gets 2. False means recursion.
        bool Visit(unsigned r, unsigned level) {
            if (state[r] == 1 || level > kLabels + 1)
                return false;
            // Reached before by another path: its depth is known, so shared routines are not
            // walked again.
            if (state[r] == 2)
                return true;
            state[r] = 1;
            int d = 0;
            for (unsigned c = 0; c <= kLabels; ++c) {
                if (!calls[r][c])
                    continue;
                if (!Visit(c, level + 1))
                    return false;
                d = std::max(d, depth[c] + 1);
            }
            depth[r] = d;
            state[r] = 2;
            return true;
        }
    } walk{calls, depth, state};
    // The limit is the size of VsRun's return stack: a chain of kVsNestLimit calls just fills it.
    if (!walk.Visit(0, 0) || depth[0] > int(kVsNestLimit))
        return false;
    return true;
}

}  // namespace

// Makes one pass over the tokens, decoding and checking an instruction at a time and patching each
// block's jumps when the block closes. Calls are left to Link, after the pass. Anything malformed
// or not run here gives null, with no partial program. The first token must be vs_1_1 (0xFFFE0101)
// or vs_2_0 (0xFFFE0200), and the shortest stream is that token and the end token.
std::shared_ptr<const VsProgram> VsCompile(const uint32_t* tokens, size_t count) {
    if (!tokens || count < 2 || (tokens[0] != 0xFFFE0101u && tokens[0] != 0xFFFE0200u))
        return nullptr;
    bool v20 = tokens[0] == 0xFFFE0200u;
    auto p = std::make_shared<VsProgram>();
    int32_t labelPc[kLabels];
    std::fill(std::begin(labelPc), std::end(labelPc), -1);
    // Open blocks: the pc of their loop, rep, if or else instruction.
    uint32_t blocks[kVsNestLimit + kIfNestLimit];
    // depth counts the open blocks of every kind and indexes blocks; loops counts just the open
    // loop and rep blocks, which have their own, tighter limit.
    unsigned depth = 0, loops = 0;
    bool ended = false;  // the routine so far has ended at a ret
    size_t i = 1;
    while (i < count) {
        uint32_t t = tokens[i];
        if (t == 0x0000FFFFu)
            break;
        unsigned op = t & 0xFFFF;
        if (op == OP_COMMENT) {
            // The comment's length in tokens is at bits 16 to 30. One at i = 10 with length 3
            // continues at 14. The subtraction below cannot wrap, as i is less than count.
            size_t len = (t >> 16) & 0x7FFF;
            if (len > count - i - 1)
                return nullptr;
            i += 1 + len;
            continue;
        }
        if (t & 0xF0000000u)  // predication, co-issue, or a parameter token
            return nullptr;
        size_t params;
        bool writes = true;
        int sources = -1;
        // The token gives the number of parameter tokens, while the tables give the number of
        // operands. The two may differ, because a relative address adds a token; the check for
        // leftovers after decoding compares them.
        if (v20) {
            params = (t >> 24) & 0xF;
            int p11 = ParamsOf11(op);
            if (op == OP_DEFI)
                sources = 4;
            else if (op == OP_DEFB)
                sources = 1;
            else if (p11 >= 0)
                sources = p11 ? p11 - 1 : 0;
            else
                sources = Sources20(op, &writes);
            if (op == OP_NOP)
                writes = false;
            if (sources < 0)
                return nullptr;
        } else {
            // With no count in the token, an opcode missing from the table cannot even be skipped,
            // so it refuses the program.
            int p11 = ParamsOf11(op);
            if (p11 < 0)
                return nullptr;
            params = size_t(p11);
            sources = p11 ? p11 - 1 : 0;
            writes = op != OP_NOP;
        }
        // Must come before ps is built: Params trusts its count and would otherwise read past the
        // stream.
        if (params > count - i - 1)
            return nullptr;
        Params ps{tokens + i + 1, params};
        // i moves on before the parameters are decoded, so each continue below goes straight to
        // the next instruction.
        i += 1 + params;
        if (op == OP_NOP)
            continue;
        if (op == OP_DCL) {
            // The usage token holds the usage at bits 0 to 4 and its index at bits 16 to 19:
            // 0x80010005 is usage 5, index 1. The register goes through the source decoder, since
            // VshaderDecodeDst accepts no inputs.
            uint32_t usage, reg;
            VshSrc r;
            if (!ps.Take(&usage) || !ps.Take(&reg) || !VshaderDecodeSrc(reg, ps, v20, &r) ||
                r.file != F_INPUT || ps.left)
                return nullptr;
            p->decls.push_back(VsDecl{uint8_t(usage & 0x1F), uint8_t((usage >> 16) & 0xF),
                                      uint8_t(r.num)});
            continue;
        }
        if (op == OP_DEF || op == OP_DEFI || op == OP_DEFB) {
            uint32_t reg;
            // The values after the register are raw data and may have any bits, so their number is
            // checked here and they are read directly from ps.p instead of being decoded as
            // operands.
            if (!ps.Take(&reg) || ps.left != (op == OP_DEFB ? 1u : 4u))
                return nullptr;
            unsigned num = reg & 0x7FF;
            unsigned want = op == OP_DEF ? 2 : op == OP_DEFI ? 7 : 14;
            if (VshaderRegType(reg) != want || (op != OP_DEF && num >= 16))
                return nullptr;
            if (op == OP_DEF) {
                // Constant numbers are not held to a file size here; ConstAt applies the caller's
                // count. A repeated def adds another entry, and defIndex picks the one that
                // counts.
                p->defNums.push_back(uint16_t(num));
                for (int k = 0; k < 4; ++k) {
                    float f;
                    std::memcpy(&f, ps.p + k, sizeof f);
                    p->defValues.push_back(f);
                }
                // Sizes defIndex: after def c5 and def c2 it is 6.
                p->lastDef = std::max(p->lastDef, num + 1);
            } else if (op == OP_DEFI) {
                p->intDefined[num] = true;
                for (int k = 0; k < 4; ++k)
                    p->intDefs[num][k] = int32_t(ps.p[k]);
            } else {
                p->boolDefined[num] = true;
                p->boolDefs[num] = ps.p[0] != 0;
            }
            continue;
        }
        if (op == OP_LABEL) {
            // A subroutine starts: only where the code before has ended.
            uint32_t reg;
            VshSrc l;
            // Being inside a block, using a number twice or following code that has not ended each
            // refuse the label. The last rule keeps execution from running out of one routine into
            // the next.
            if (!ps.Take(&reg) || !VshaderDecodeSrc(reg, ps, v20, &l) || l.file != F_LABEL || ps.left ||
                depth || labelPc[l.num] >= 0 || !ended)
                return nullptr;
            // Labels, declarations and definitions take no place in code, so this is the pc of the
            // routine's first instruction.
            labelPc[l.num] = int32_t(p->code.size());
            ended = false;
            p->flow = true;
            continue;
        }
        if (ended)
            return nullptr;  // code that no label starts after a ret
        Instr in{};
        in.op = uint16_t(op);
        if (writes) {
            uint32_t d;
            if (!ps.Take(&d) || !VshaderDecodeDst(d, &in.dst))
                return nullptr;
        }
        for (int k = 0; k < sources; ++k) {
            uint32_t s;
            VshSrc tmp;
            if (!ps.Take(&s) || !VshaderDecodeSrc(s, ps, v20, &tmp))
                return nullptr;
            if (k < 3)
                in.src[k] = tmp;
            else
                return nullptr;
        }
        // The token promised more parameters than the operands used.
        if (ps.left)
            return nullptr;
        // What each source may be.
        uint32_t here = uint32_t(p->code.size());
        // Each flow instruction names the register files it accepts; all others fall to the
        // default, which takes numeric operands only. Target and block bookkeeping happens here
        // too, while the instruction is not yet in code.
        switch (op) {
        case OP_CALL:
            if (in.src[0].file != F_LABEL)
                return nullptr;
            in.target = in.src[0].num;
            p->flow = true;
            break;
        case OP_CALLNZ:
            if (in.src[0].file != F_LABEL || in.src[1].file != F_BOOL)
                return nullptr;
            in.target = in.src[0].num;
            p->flow = true;
            break;
        case OP_LOOP: case OP_REP: case OP_IF: {
            // The operand that controls the block: second in a loop, which has aL first, and first
            // in rep and if. IntOf looks at the register number alone, so a modifier on an integer
            // operand is refused.
            const VshSrc& c = in.src[op == OP_LOOP ? 1 : 0];
            if ((op == OP_LOOP && in.src[0].file != F_LOOP) ||
                c.file != (op == OP_IF ? F_BOOL : F_INT) ||
                (op != OP_IF && c.mod != MOD_NONE))
                return nullptr;
            // Open loops are counted per routine in effect, since a ret needs every block closed.
            // VsRun's frame stack is sized from this limit.
            if (op != OP_IF && ++loops > kVsNestLimit)
                return nullptr;
            if (depth >= std::size(blocks))
                return nullptr;
            // The opening instruction's pc goes on the stack so that the closing one can fill in
            // its target.
            blocks[depth++] = here;
            p->flow = true;
            break;
        }
        case OP_ELSE: case OP_ENDIF: case OP_ENDLOOP: case OP_ENDREP: {
            if (!depth)
                return nullptr;
            // A reference into code, usable because nothing is appended until the instruction is
            // pushed at the end of the pass; a push may move the vector.
            Instr& open = p->code[blocks[depth - 1]];
            unsigned want = op == OP_ENDLOOP ? OP_LOOP : op == OP_ENDREP ? OP_REP : OP_IF;
            if (open.op != want && !(op == OP_ENDIF && open.op == OP_ELSE))
                return nullptr;
            // With if at 4, else at 7 and endif at 10, the if gets target 8 and the else 11.
            // Putting the else on the stack in the if's place is what lets the endif patch it, and
            // it makes a second else fail the test above.
            if (op == OP_ELSE) {
                open.target = here + 1;  // a false condition runs the else part
                blocks[depth - 1] = here;
            } else {
                // With loop at 4 and endloop at 9, the loop gets target 10 for a count of zero and
                // the endloop gets 5.
                open.target = here + 1;  // past the block
                in.target = blocks[depth - 1] + 1;  // loops: the body's start
                --depth;
                if (op != OP_ENDIF)
                    --loops;
            }
            break;
        }
        // A ret inside an open block is refused: the loop frame would stay on VsRun's stack, and
        // the block would have no end in the GLSL function.
        case OP_RET:
            if (depth)
                return nullptr;
            ended = true;
            break;
        default:
            for (int k = 0; k < sources; ++k) {
                if (!IsArith(in.src[k]))
                    return nullptr;
            }
            break;
        }
        // a0 holds rounded integers, so only the moves may write it, and mova may write nothing
        // else.
        if (writes && in.dst.file == F_ADDR && op != OP_MOV && op != OP_MOVA)
            return nullptr;
        if (op == OP_MOVA && in.dst.file != F_ADDR)
            return nullptr;
        unsigned rows = D3dShaderMatrixRows(op);
        if (rows > 1) {
            const VshSrc& m = in.src[1];
            // The last row must be inside the file as well. A four-row matrix at r8 ends at r11
            // and passes (8 + 4 = 12); at r9 it is refused. Constants get a limit no number can
            // exceed, as ConstAt bounds them when the program runs.
            unsigned limit = m.file == F_TEMP ? kTemps : m.file == F_INPUT ? 16 : 0x7FF + 8;
            if (m.file == F_ADDR || m.num + rows > limit)
                return nullptr;
            in.dst.mask &= uint8_t((1u << rows) - 1);  // a matrix writes one row per component
        }
        if (op == OP_SINCOS)
            in.dst.mask &= 0x3;  // cos in x, sin in y; z and w keep their values
        // A cross product has no w, so the destination keeps its own.
        if (op == OP_CRS)
            in.dst.mask &= 0x7;
        // temps must cover each temporary the program names, read or written, because VsRun clears
        // just that many. A matrix in the second source counts its rows: three rows from r2 make
        // it at least 5.
        if (writes && in.dst.file == F_TEMP)
            p->temps = std::max<unsigned>(p->temps, in.dst.num + 1u);
        for (int k = 0; k < sources && k < 3; ++k) {
            if (in.src[k].file == F_TEMP)
                p->temps = std::max<unsigned>(p->temps, in.src[k].num + (k == 1 ? rows : 1u));
        }
        p->code.push_back(in);
    }
    // Running out of tokens before the end token, or ending with a block still open, refuses the
    // program.
    if (i >= count || depth)
        return nullptr;
    if (p->flow && !Link(*p, labelPc))
        return nullptr;
    // Atomic, so that programs compiled on different threads at once still get different serials.
    static std::atomic<uint64_t> s_vsSerial{0};
    p->serial = ++s_vsSerial;
    // Collects the inputs read, with the further rows of a matrix operand: three rows from v4 set
    // bits 4, 5 and 6. VsGlsl declares an input for each bit, so a register left out would be an
    // undeclared name in its text.
    for (const Instr& in : p->code) {
        unsigned rows = D3dShaderMatrixRows(in.op);
        for (int k = 0; k < 3; ++k) {
            if (in.src[k].file == F_INPUT)
                for (unsigned r = 0; r < (k == 1 ? rows : 1u) && in.src[k].num + r < 16; ++r)
                    p->inputRegs |= 1u << (in.src[k].num + r);
        }
    }
    // A later def of the same register wins, as each def overwrites it.
    p->defIndex.assign(p->lastDef, -1);
    // Walking in program order does this: with def c5 as entries 0 and 3, defIndex[5] ends as 3.
    for (size_t k = 0; k < p->defNums.size(); ++k)
        p->defIndex[p->defNums[k]] = int32_t(k);
    return p;
}

const std::vector<VsDecl>& VsDecls(const VsProgram& p) {
    return p.decls;
}

namespace {

// Shared zero register for reads that have no register behind them. RegOf and ConstAt hand out
// pointers, so it must outlive the call.
constexpr float kZero[4] = {0, 0, 0, 0};

// The state of one run. Temporaries at or above the program's temps are not initialised.
struct Regs {
    float r[kTemps][4];
    // a0 is kept twice: as integers for relative addresses, and as floats in a0f so that it can be
    // read as a source like other registers. Write sets both together.
    int32_t a0[4];
    float a0f[4];
    int64_t aL;
    const VsProgram* prog;
    const float* consts;
    size_t constCount;
    VsIo* io;
};

// The order of the tests is the rule: first the caller's count, then the program's own def, then
// the caller's values. With a count of 96 even a def of c100 reads as zeros. The index is 64-bit
// and signed, so a negative sum is caught before it becomes a size.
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

// Gives a pointer to the register itself, before swizzle and modifier; row steps through a matrix
// operand. For c[a0.x + 5] with a0.x = -2, row 1 reads c4.
const float* RegOf(const Regs& R, const VshSrc& s, unsigned row) {
    switch (s.file) {
    case F_TEMP: return R.r[s.num + row];
    case F_INPUT: return R.io->v[s.num + row];
    case F_CONST: {
        int64_t idx = int64_t(s.num) + row;
        if (s.rel == REL_A0)
            idx += R.a0[s.relComp];
        else if (s.rel == REL_AL)
            idx += R.aL;
        return ConstAt(R, idx);
    }
    case F_ADDR: return R.a0f;
    default: return kZero;
    }
}

// Copies the operand out with swizzle and modifier applied, absolute value before negation. VsRun
// fetches its operands into locals before it writes, so an instruction may have its destination
// among its sources: mul r0, r0.yxzw, r1 sees the old r0 throughout.
inline void Fetch(const Regs& R, const VshSrc& s, float out[4], unsigned row = 0) {
    const float* r = RegOf(R, s, row);
    if (s.plain) {
        std::memcpy(out, r, 4 * sizeof(float));
        return;
    }
    for (int k = 0; k < 4; ++k) {
        float f = r[s.swz[k]];
        if (s.mod == MOD_ABS || s.mod == MOD_ABSNEG)
            f = std::fabs(f);
        out[k] = s.mod == MOD_NEG || s.mod == MOD_ABSNEG ? -f : f;
    }
}

// The terms are added in the fixed order x, y, z. Float addition is not associative, so another
// order could change the last bits of a result.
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

inline float VshaderClamp01(float f) {
    return f > 0 ? (f < 1 ? f : 1.0f) : 0.0f;  // NaN reads 0
}

// The sign is ignored: -4 gives 0.5. Zero gives infinity, and 1 gives exactly 1. The rsq
// instruction and nrm share it, as the GLSL side shares rsq_.
inline float Rsq(float x) {
    float v = std::fabs(x);
    return v == 1.0f ? 1.0f : v == 0 ? INFINITY : 1.0f / std::sqrt(v);
}

int32_t RoundAddress(float f) {
    // Nearest, half up; beyond every constant file (and NaN) stays out of it.
    double d = std::floor(double(f) + 0.5);
    // Written as a negated comparison so that NaN, for which every comparison is false, also lands
    // here. Both limits come before the cast, which is undefined for values an int32_t cannot
    // hold. Within them 2.5 gives 3 and -2.5 gives -2; the sum is in double because 0.49999997f +
    // 0.5f would round up to 1.
    if (!(d > -(1 << 20)))
        return -(1 << 20);
    if (d > (1 << 20))
        return 1 << 20;
    return int32_t(d);
}

// Log of zero is the lowest finite float, not minus infinity, so a later multiplication by 0 gives
// 0 and not NaN.
float Log2Abs(float x) {
    float v = std::fabs(x);
    return v != 0 ? std::log2(v) : -FLT_MAX;
}

// Stores the components the mask names and leaves the others as they were. Saturation applies to
// the stored value; a0 ignores it and rounds instead.
void Write(Regs& R, const VshDst& d, const float v[4]) {
    float* out;
    float scratch[4];
    switch (d.file) {
    case F_TEMP: out = R.r[d.num]; break;
    case F_POS: out = R.io->pos; break;
    case F_D: out = R.io->d[d.num]; break;
    case F_T: out = R.io->t[d.num]; break;
    // Fog and point size are single floats, taken from x; a mask without x leaves them alone.
    case F_FOG:
        if (d.mask & 1)
            R.io->fog = d.sat ? VshaderClamp01(v[0]) : v[0];
        return;
    case F_PTS:
        if (d.mask & 1)
            R.io->pts = d.sat ? VshaderClamp01(v[0]) : v[0];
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
            out[k] = d.sat ? VshaderClamp01(v[k]) : v[k];
    }
}

// The flow constants as the program sees them: its defi and defb first.
const int32_t* IntOf(const VsProgram& p, const VsFlowConsts* flow, unsigned n) {
    // Without flow constants an integer register reads as zeros, which makes a loop count of 0,
    // and a bool reads false.
    static constexpr int32_t kNone[4] = {0, 0, 0, 0};
    if (p.intDefined[n])
        return p.intDefs[n];
    return flow ? flow->i[n] : kNone;
}

// The not is applied last, so it also inverts a defb value and the false that stands for missing
// flow constants.
bool BoolOf(const VsProgram& p, const VsFlowConsts* flow, const VshSrc& s) {
    bool b = p.boolDefined[s.num] ? p.boolDefs[s.num] != 0 : flow && flow->b[s.num] != 0;
    return s.mod == MOD_NOT ? !b : b;
}

struct LoopFrame {
    uint32_t body;       // the first instruction of the body
    uint32_t remaining;  // iterations still to start, this one included
    int32_t step;        // loop: added to aL per iteration
    int64_t outerAL;     // loop: aL to restore at its end
    bool loop;
};

}  // namespace

// Runs the program once on io.v and leaves the outputs in io. It depends on the checks in
// VsCompile: register numbers and jump targets are used without testing them again. consts must
// hold four floats for each of constCount registers; flow may be null.
void VsRun(const VsProgram& p, const float* consts, size_t constCount, VsIo& io,
           const VsFlowConsts* flow) {
    Regs R;
    // Temporaries read before being written are therefore 0, as in the GLSL translation.
    std::memset(R.r, 0, sizeof(R.r[0]) * p.temps);  // the only ones the program touches
    std::memset(R.a0, 0, sizeof R.a0);
    std::memset(R.a0f, 0, sizeof R.a0f);
    R.aL = 0;
    R.prog = &p;
    R.consts = consts;
    R.constCount = constCount;
    R.io = &io;
    // Outputs the program does not write keep these values: position 0, first colour 1, second
    // colour 0, texture coordinates (0, 0, 0, 1), fog 1 and point size 0. VsGlsl starts its
    // outputs from the same ones.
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

    // Compiling bounds both stacks: loops nest at most kVsNestLimit deep in
    // each of at most kVsNestLimit + 1 routines on the call chain.
    LoopFrame loops[kVsNestLimit * (kVsNestLimit + 1)];
    uint32_t returns[kVsNestLimit];
    unsigned loopDepth = 0, callDepth = 0, executed = 0;
    const Instr* code = p.code.data();
    const size_t n = p.code.size();
    for (size_t pc = 0; pc < n;) {
        // Nested loops can multiply into a very long run, so the number of instructions is
        // bounded. Past the limit the program stops where it is; the outputs written so far stand
        // and still get the final clamp.
        if (++executed > kVsExecutedLimit)
            break;
        // pc is already past the instruction here. Loop bodies and return addresses are saved from
        // it as they stand, and a case that just continues runs on with the next instruction.
        const Instr& in = code[pc++];
        float a[4], b[4], c[4], r[4];
        switch (in.op) {
        case OP_MOV: case OP_MOVA: case OP_ABS:
            Fetch(R, in.src[0], r);
            if (in.op == OP_ABS) {
                for (float& f : r)
                    f = std::fabs(f);
            }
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
                // The form of the comparison decides what NaN does: with a NaN on either side min
                // and max both give b, and slt and sge give 0. The GLSL min_ and max_ select in
                // the same way.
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
        case OP_LRP:
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            Fetch(R, in.src[2], c);
            for (int k = 0; k < 4; ++k) {
                // Written as c + a * (b - c): a = 0.25, b = 8 and c = 4 give 5.
                float d = b[k] - c[k];
                float m = a[k] * d;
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
            // Scalar instructions read w after the swizzle. A replicated swizzle such as .x puts
            // the chosen component in all four places, so w has it too.
            float x = a[3], f;
            if (in.op == OP_RCP)
                f = x == 1.0f ? 1.0f : x == 0 ? INFINITY : 1.0f / x;
            else if (in.op == OP_RSQ)
                f = Rsq(x);
            else if (in.op == OP_EXP)
                f = std::exp2(x);
            else
                f = Log2Abs(x);
            r[0] = r[1] = r[2] = r[3] = f;
            break;
        }
        case OP_POW: {
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            // The base is taken without its sign, so a negative one does not give NaN.
            r[0] = r[1] = r[2] = r[3] = std::pow(std::fabs(a[3]), b[3]);
            break;
        }
        case OP_SGN:
            Fetch(R, in.src[0], a);
            for (int k = 0; k < 4; ++k)
                r[k] = a[k] > 0 ? 1.0f : a[k] < 0 ? -1.0f : 0.0f;
            break;
        case OP_NRM: {
            Fetch(R, in.src[0], a);
            // The length comes from x, y and z, but w is scaled by it too: (3, 0, 4, 10) has
            // length 5 and becomes (0.6, 0, 0.8, 2).
            float f = Rsq(Dp3(a, a));
            for (int k = 0; k < 4; ++k)
                r[k] = a[k] * f;
            break;
        }
        case OP_SINCOS: {
            Fetch(R, in.src[0], a);
            double x = a[3];
            r[0] = float(std::cos(x));
            r[1] = float(std::sin(x));
            r[2] = r[3] = 0;
            break;
        }
        case OP_CRS: {
            Fetch(R, in.src[0], a);
            Fetch(R, in.src[1], b);
            for (int k = 0; k < 3; ++k) {
                // The other two axes in cyclic order: for k = 0 they are 1 and 2, which gives a.y
                // * b.z - a.z * b.y.
                int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
                float m1 = a[i1] * b[i2];
                float m2 = a[i2] * b[i1];
                r[k] = m1 - m2;
            }
            r[3] = 0;
            break;
        }
        case OP_EXPP: {
            Fetch(R, in.src[0], a);
            // Splits the power into a whole and a fractional part. For w = 2.5, x is 4 (2 to the
            // 2), y is 0.5, and z is about 5.657 with its low 8 mantissa bits cleared.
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
            // frexp gives a mantissa below 1, the instruction one from 1 up, hence e - 1 and m *
            // 2. For 10, frexp gives 0.625 and 4, so x is 3, y 1.25 and z about 3.32. Zero,
            // infinity and NaN have no such split and take the other branch.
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
            // x is the diffuse term, y the specular base and w its exponent. The specular result
            // needs both x and y above 0, so a surface turned from the light gets none. (0.5, 0.5,
            // 0, 2) gives (1, 0.5, 0.25, 1).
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
            // Meant for a = (-, d*d, d*d, -) and b = (-, 1/d, -, 1/d), which gives (1, d, d*d,
            // 1/d). For d = 2 the factors 4 and 0.5 make y = 2.
            r[0] = 1;
            r[1] = a[1] * b[1];
            r[2] = a[2];
            r[3] = b[3];
            break;
        case OP_FRC:
            // Taken from the floor, so negative inputs give a positive part: -0.25 becomes 0.75.
            Fetch(R, in.src[0], a);
            for (int k = 0; k < 4; ++k)
                r[k] = a[k] - std::floor(a[k]);
            break;
        case OP_M4X4: case OP_M4X3: case OP_M3X4: case OP_M3X3: case OP_M3X2: {
            Fetch(R, in.src[0], a);
            unsigned rows = D3dShaderMatrixRows(in.op);
            bool four = in.op == OP_M4X4 || in.op == OP_M4X3;
            r[0] = r[1] = r[2] = r[3] = 0;
            // The vector is fetched once and the matrix a row at a time from consecutive
            // registers, with one swizzle and modifier for every row. With the matrix at c4, x
            // comes from c4 and z from c6. Rows past the last stay 0 and are masked off.
            for (unsigned row = 0; row < rows; ++row) {
                Fetch(R, in.src[1], b, row);
                r[row] = four ? Dp4(a, b) : Dp3(a, b);
            }
            break;
        }
        case OP_LOOP: case OP_REP: {
            // The integer register holds the count, aL's start and aL's step. (3, 10, 2) runs the
            // body with aL = 10, 12 and 14. The count is clamped first, so a negative one skips
            // the block, as 0 does, and aL is not touched.
            const int32_t* i = IntOf(p, flow, in.src[in.op == OP_LOOP ? 1 : 0].num);
            int64_t count = std::clamp<int64_t>(i[0], 0, kVsLoopLimit);
            if (!count || loopDepth >= std::size(loops)) {
                pc = in.target;
                continue;
            }
            LoopFrame& f = loops[loopDepth++];
            f.body = uint32_t(pc);
            f.remaining = uint32_t(count);
            f.loop = in.op == OP_LOOP;
            f.step = i[2];
            f.outerAL = R.aL;
            if (f.loop)
                R.aL = i[1];
            continue;
        }
        case OP_ENDLOOP: case OP_ENDREP: {
            if (!loopDepth)
                continue;  // compiling rules it out
            LoopFrame& f = loops[loopDepth - 1];
            // remaining includes the pass just finished, so a count of 1 ends here the first time.
            // aL is stepped only when another pass follows; otherwise a loop gives the enclosing
            // loop its aL back, while a rep has left it alone.
            if (--f.remaining) {
                if (f.loop)
                    R.aL += f.step;
                pc = f.body;
            } else {
                if (f.loop)
                    R.aL = f.outerAL;
                --loopDepth;
            }
            continue;
        }
        // The target is the first instruction of the else part, or the one past the endif when
        // there is none.
        case OP_IF:
            if (!BoolOf(p, flow, in.src[0]))
                pc = in.target;
            continue;
        case OP_ELSE:
            pc = in.target;  // reached at the end of the part that ran
            continue;
        case OP_CALL: case OP_CALLNZ:
            if (in.op == OP_CALLNZ && !BoolOf(p, flow, in.src[1]))
                continue;
            if (callDepth >= kVsNestLimit)
                continue;  // compiling rules it out
            // pc is already the instruction after the call, which is where ret continues.
            returns[callDepth++] = uint32_t(pc);
            pc = in.target;
            continue;
        case OP_RET:
            if (!callDepth) {
                pc = n;  // the main program ends
                continue;
            }
            pc = returns[--callDepth];
            continue;
        default:
            // Instructions that leave no result, such as endif, must not reach Write, as r has not
            // been set.
            continue;
        }
        Write(R, in.dst, r);
    }
    // Colours and fog are clamped once the program has ended, whether or not it saturated them;
    // while it runs they hold what was written. Position, texture coordinates and point size pass
    // unclamped.
    for (int k = 0; k < 4; ++k) {
        io.d[0][k] = VshaderClamp01(io.d[0][k]);
        io.d[1][k] = VshaderClamp01(io.d[1][k]);
    }
    io.fog = VshaderClamp01(io.fog);
}

uint64_t VsSerial(const VsProgram& p) {
    return p.serial;
}

uint32_t VsInputRegs(const VsProgram& p) {
    return p.inputRegs;
}

// --- GLSL ---

namespace {

// Helpers every translated program has: the interpreter's arithmetic
// where GLSL's differs or leaves a choice.
const char* const kVsGlslHelpers = R"(const float INF_ = uintBitsToFloat(0x7F800000u);
const float FMAX_ = uintBitsToFloat(0x7F7FFFFFu);
vec4 sat_(vec4 v) { return mix(vec4(0.0), min(v, vec4(1.0)), greaterThan(v, vec4(0.0))); }
float sat1_(float f) { return f > 0.0 ? min(f, 1.0) : 0.0; }
float pow_(float x, float y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x == 0.0) return y > 0.0 ? 0.0 : INF_;
    return pow(x, y);
}
float rcp_(float x) { return x == 1.0 ? 1.0 : x == 0.0 ? INF_ : 1.0 / x; }
float rsq_(float x) { float v = abs(x); return v == 1.0 ? 1.0 : v == 0.0 ? INF_ : 1.0 / sqrt(v); }
float log_(float x) { float v = abs(x); return v != 0.0 ? log2(v) : -FMAX_; }
int ra_(float f) {
    float d = floor(f + 0.5);
    if (!(d > -1048576.0)) return -1048576;
    if (d > 1048576.0) return 1048576;
    return int(d);
}
vec4 min_(vec4 a, vec4 b) { return mix(b, a, lessThan(a, b)); }
vec4 max_(vec4 a, vec4 b) { return mix(b, a, greaterThanEqual(a, b)); }
vec4 lit_(vec4 a) {
    vec4 r = vec4(1.0, 0.0, 0.0, 1.0);
    float power = clamp(a.w, -127.9961, 127.9961);
    if (a.x > 0.0) {
        r.y = a.x;
        if (a.y > 0.0) r.z = pow(a.y, power);
    }
    return r;
}
vec4 expp_(float w) {
    float fl = floor(w);
    float e = uintBitsToFloat(floatBitsToUint(exp2(w)) & 0xFFFFFF00u);
    return vec4(exp2(fl), w - fl, e, 1.0);
}
vec4 logp_(float x) {
    float v = abs(x);
    if (v != 0.0 && !isinf(v) && !isnan(v)) {
        uint b = floatBitsToUint(v);
        int e = int((b >> 23) & 0xFFu) - 127;
        float m = uintBitsToFloat((b & 0x7FFFFFu) | 0x3F800000u);
        if (e == -127) {  // below the normal range
            float l = floor(log2(v));
            return vec4(l, v / exp2(l), log2(v), 1.0);
        }
        return vec4(float(e), m, log2(v), 1.0);
    }
    float o = v != 0.0 ? INF_ : -FMAX_;
    return vec4(o, 1.0, o, 1.0);
}
)";

// Writes the float by its bits, because decimal text could round and has no form for infinity or
// NaN. 1.0 becomes uintBitsToFloat(0x3F800000u).
std::string VsFloatLit(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    char text[48];
    std::snprintf(text, sizeof text, "uintBitsToFloat(0x%08Xu)", b);
    return text;
}

// Writes the GLSL statements of one routine at a time into out. VsGlsl clears out, level and
// loopDepth before each routine, while the program and the constant count stay the same
// throughout.
struct VsGlslWriter {
    const VsProgram& p;
    // Length of the c array in the generated text, at least 1. Fixed reads at or beyond it are
    // written as zeros, since GLSL rejects a constant index outside an array.
    unsigned consts;
    std::string out;
    unsigned level = 1;  // indentation
    // Numbers the locals of nested loops (i0_, i1_ and so on), so an inner loop does not hide the
    // outer one's.
    unsigned loopDepth = 0;

    void Line(const std::string& text) {
        out.append(4 * level, ' ');
        out += text;
        out += '\n';
    }

    // The caller must have checked that num is below lastDef and has an entry: for a constant
    // without a def, d would be -1.
    std::string DefLit(unsigned num) const {
        int32_t d = p.defIndex[num];
        const float* v = &p.defValues[size_t(d) * 4];
        return "vec4(" + VsFloatLit(v[0]) + ", " + VsFloatLit(v[1]) + ", " + VsFloatLit(v[2]) +
               ", " + VsFloatLit(v[3]) + ")";
    }

    std::string Reg(const VshSrc& s, unsigned row) const {
        switch (s.file) {
        case F_TEMP: return "r" + std::to_string(s.num + row);
        case F_INPUT: return "v" + std::to_string(s.num + row);
        case F_ADDR: return "vec4(a0)";
        case F_CONST: {
            // The index is known only in the shader, so the read goes through rc_, which makes
            // ConstAt's checks there. c[a0.x + 5] with row 1 becomes rc_(a0.x + 6).
            if (s.rel != REL_NONE) {
                std::string idx = s.rel == REL_AL ? std::string("aL")
                                                  : std::string("a0.") + "xyzw"[s.relComp];
                return "rc_(" + idx + " + " + std::to_string(s.num + row) + ")";
            }
            // A fixed index is decided now, in ConstAt's order: outside the file, the program's
            // own def, then the uniform.
            unsigned n = s.num + row;
            if (n >= consts)
                return "vec4(0.0)";
            if (n < p.lastDef && p.defIndex[n] >= 0)
                return DefLit(n);
            return "c[" + std::to_string(n) + "]";
        }
        default: return "vec4(0.0)";
        }
    }

    // The text of an operand, complete in itself: signs and swizzled parts are in parentheses, so
    // Emit can put it next to an operator or add a further swizzle. A .w swizzle on c3 gives
    // (c[3]).wwww. As in Fetch, abs is inside the negation.
    std::string Src(const VshSrc& s, unsigned row = 0) const {
        std::string e = Reg(s, row);
        bool identity = s.swz[0] == 0 && s.swz[1] == 1 && s.swz[2] == 2 && s.swz[3] == 3;
        if (!identity) {
            e = "(" + e + ").";
            for (int k = 0; k < 4; ++k)
                e += "xyzw"[s.swz[k]];
        }
        switch (s.mod) {
        case MOD_NEG: return "(-" + e + ")";
        case MOD_ABS: return "abs(" + e + ")";
        case MOD_ABSNEG: return "(-abs(" + e + "))";
        default: return e;
        }
    }

    // Assigns from res, which Emit has computed in full beforehand; that is what lets the
    // destination be one of the sources. An empty mask writes no statement, because a swizzle
    // without letters is not valid GLSL.
    void Write(const VshDst& d) {
        std::string mask;
        for (int k = 0; k < 4; ++k)
            if (d.mask & (1 << k))
                mask += "xyzw"[k];
        if (mask.empty())
            return;
        std::string v = d.sat ? "sat_(res)" : "res";
        switch (d.file) {
        case F_TEMP: Line("r" + std::to_string(d.num) + "." + mask + " = " + v + "." + mask + ";"); break;
        case F_POS: Line("o_pos." + mask + " = " + v + "." + mask + ";"); break;
        case F_D: Line("o_d" + std::to_string(d.num) + "." + mask + " = " + v + "." + mask + ";"); break;
        case F_T: Line("o_t[" + std::to_string(d.num) + "]." + mask + " = " + v + "." + mask + ";"); break;
        case F_FOG:
            if (d.mask & 1)
                Line(std::string("o_fog = ") + (d.sat ? "sat1_(res.x)" : "res.x") + ";");
            break;
        case F_ADDR:
            for (int k = 0; k < 4; ++k)
                if (d.mask & (1 << k))
                    Line(std::string("a0.") + "xyzw"[k] + " = ra_(res." + "xyzw"[k] + ");");
            break;
        default: break;  // oPts: no points are drawn
        }
    }

    // The instruction budget: flow programs count every instruction as the
    // interpreter does and stop where it stops.
    void Count() {
        // A return leaves one function only, so halt_ is set too, and the text after each call
        // tests it to unwind the callers.
        if (p.flow)
            Line("if (++ex_ > " + std::to_string(kVsExecutedLimit) + ") { halt_ = true; return; }");
    }

    std::string IntOf(unsigned n) const {
        if (p.intDefined[n]) {
            const int32_t* v = p.intDefs[n];
            return "ivec4(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                   std::to_string(v[2]) + ", " + std::to_string(v[3]) + ")";
        }
        return "u_i[" + std::to_string(n) + "]";
    }

    // The comparison is in parentheses so that a not in front applies to its result: !(u_b[3] !=
    // 0).
    std::string BoolOf(const VshSrc& s) const {
        std::string b = p.boolDefined[s.num] ? (p.boolDefs[s.num] ? "true" : "false")
                                             : "(u_b[" + std::to_string(s.num) + "] != 0)";
        return s.mod == MOD_NOT ? "!" + b : b;
    }

    // One instruction; false where the routine ends (ret).
    bool Emit(const Instr& in, size_t pc, const std::vector<size_t>& routineStart) {
        // Finds the routine that holds a pc: the last one starting at or before it. With starts 0,
        // 12 and 20, a target of 12 gives f1_. Labels come directly after a ret, which is also
        // where VsGlsl begins a routine.
        auto routineName = [&](uint32_t target) {
            size_t k = 0;
            while (k + 1 < routineStart.size() && routineStart[k + 1] <= target)
                ++k;
            return "f" + std::to_string(k) + "_";
        };
        (void)pc;
        switch (in.op) {
        // Opens two scopes: an outer block with the copied integer register, the clamped count and
        // the saved aL, and inside it the for loop. The end instruction closes both. aL is set
        // only if a pass will run, as the interpreter leaves it alone for a count of 0.
        case OP_LOOP: case OP_REP: {
            Count();
            std::string d = std::to_string(loopDepth++);
            std::string i = IntOf(in.src[in.op == OP_LOOP ? 1 : 0].num);
            Line("{");
            ++level;
            Line("ivec4 i" + d + "_ = " + i + ";");
            Line("int n" + d + "_ = clamp(i" + d + "_.x, 0, " + std::to_string(kVsLoopLimit) + ");");
            if (in.op == OP_LOOP) {
                Line("int al" + d + "_ = aL;");
                Line("if (n" + d + "_ > 0) aL = i" + d + "_.y;");
            }
            Line("for (int k" + d + "_ = 0; k" + d + "_ < n" + d + "_; ++k" + d + "_) {");
            ++level;
            return true;
        }
        case OP_ENDLOOP: case OP_ENDREP: {
            Count();
            std::string d = std::to_string(--loopDepth);
            // Stepping aL also after the last pass, unlike the interpreter, does no harm: the
            // saved value is put back right after the loop.
            if (in.op == OP_ENDLOOP)
                Line("aL += i" + d + "_.z;");
            --level;
            Line("}");
            if (in.op == OP_ENDLOOP)
                Line("aL = al" + d + "_;");
            --level;
            Line("}");
            return true;
        }
        // Where Count stands matters for if, else and endif. The else is counted inside the part
        // that ran before it, and the endif inside the part it closes, so a skipped part counts
        // neither. The interpreter's jumps pass over the same instructions.
        case OP_IF:
            Count();
            Line("if (" + BoolOf(in.src[0]) + ") {");
            ++level;
            return true;
        case OP_ELSE:
            Count();
            --level;
            Line("} else {");
            ++level;
            return true;
        case OP_ENDIF:
            Count();
            --level;
            Line("}");
            return true;
        // Both kinds use one block, with a condition in front for callnz. The test of halt_ must
        // come directly after the call, or the caller would go on past the instruction limit.
        case OP_CALL: case OP_CALLNZ:
            Count();
            if (in.op == OP_CALLNZ)
                Line("if (" + BoolOf(in.src[1]) + ") {");
            else
                Line("{");
            Line("    " + routineName(in.target) + "();");
            Line("    if (halt_) return;");
            Line("}");
            return true;
        case OP_RET:
            Count();
            // No return statement is needed: VsGlsl stops here and closes the function.
            return false;
        default:
            break;
        }
        Count();
        // A block for each instruction, so that res and helpers such as a_ can be declared anew
        // every time. Their trailing underscore keeps them apart from register names.
        Line("{");
        ++level;
        std::string a = in.src[0].file != F_NONE ? Src(in.src[0]) : "vec4(0.0)";
        std::string b = in.src[1].file != F_NONE ? Src(in.src[1]) : "vec4(0.0)";
        std::string c = in.src[2].file != F_NONE ? Src(in.src[2]) : "vec4(0.0)";
        switch (in.op) {
        case OP_MOV: case OP_MOVA: Line("vec4 res = " + a + ";"); break;
        case OP_ABS: Line("vec4 res = abs(" + a + ");"); break;
        case OP_ADD: Line("vec4 res = " + a + " + " + b + ";"); break;
        case OP_SUB: Line("vec4 res = " + a + " - " + b + ";"); break;
        case OP_MUL: Line("vec4 res = " + a + " * " + b + ";"); break;
        case OP_MIN: Line("vec4 res = min_(" + a + ", " + b + ");"); break;
        case OP_MAX: Line("vec4 res = max_(" + a + ", " + b + ");"); break;
        // Converting a bvec4 to vec4 gives 1.0 for true and 0.0 for false.
        case OP_SLT: Line("vec4 res = vec4(lessThan(" + a + ", " + b + "));"); break;
        case OP_SGE: Line("vec4 res = vec4(greaterThanEqual(" + a + ", " + b + "));"); break;
        case OP_MAD: Line("vec4 res = " + a + " * " + b + " + " + c + ";"); break;
        case OP_LRP:
            // Held in a local because the formula uses it twice.
            Line("vec4 c_ = " + c + ";");
            Line("vec4 res = " + a + " * (" + b + " - c_) + c_;");
            break;
        case OP_DP3: Line("vec4 res = vec4(dot((" + a + ").xyz, (" + b + ").xyz));"); break;
        case OP_DP4: Line("vec4 res = vec4(dot(" + a + ", " + b + "));"); break;
        case OP_RCP: Line("vec4 res = vec4(rcp_((" + a + ").w));"); break;
        case OP_RSQ: Line("vec4 res = vec4(rsq_((" + a + ").w));"); break;
        case OP_EXP: Line("vec4 res = vec4(exp2((" + a + ").w));"); break;
        case OP_LOG: Line("vec4 res = vec4(log_((" + a + ").w));"); break;
        case OP_POW: Line("vec4 res = vec4(pow_(abs((" + a + ").w), (" + b + ").w));"); break;
        case OP_SGN: Line("vec4 res = sign(" + a + ");"); break;
        case OP_NRM:
            Line("vec4 a_ = " + a + ";");
            Line("vec4 res = a_ * rsq_(dot(a_.xyz, a_.xyz));");
            break;
        case OP_SINCOS:
            Line("float x_ = (" + a + ").w;");
            Line("vec4 res = vec4(cos(x_), sin(x_), 0.0, 0.0);");
            break;
        case OP_CRS:
            Line("vec4 res = vec4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0);");
            break;
        case OP_EXPP: Line("vec4 res = expp_((" + a + ").w);"); break;
        case OP_LOGP: Line("vec4 res = logp_((" + a + ").w);"); break;
        case OP_LIT: Line("vec4 res = lit_(" + a + ");"); break;
        case OP_DST:
            Line("vec4 a_ = " + a + ", b_ = " + b + ";");
            Line("vec4 res = vec4(1.0, a_.y * b_.y, a_.z, b_.w);");
            break;
        case OP_FRC:
            Line("vec4 a_ = " + a + ";");
            Line("vec4 res = a_ - floor(a_);");
            break;
        case OP_M4X4: case OP_M4X3: case OP_M3X4: case OP_M3X3: case OP_M3X2: {
            unsigned rows = D3dShaderMatrixRows(in.op);
            bool four = in.op == OP_M4X4 || in.op == OP_M4X3;
            Line("vec4 a_ = " + a + ";");
            Line("vec4 res = vec4(0.0);");
            // A row is one statement, its register chosen here and not in a GLSL loop. With m4x3
            // and the matrix at c4, res.x uses c[4] and res.z c[6]; res.w stays 0 and the mask
            // leaves it out.
            for (unsigned row = 0; row < rows; ++row) {
                std::string m = Src(in.src[1], row);
                Line(std::string("res.") + "xyzw"[row] + " = " +
                     (four ? "dot(a_, " + m + ");" : "dot(a_.xyz, (" + m + ").xyz);"));
            }
            break;
        }
        default:
            Line("vec4 res = vec4(0.0);");
            break;
        }
        Write(in.dst);
        --level;
        Line("}");
        return true;
    }
};

}  // namespace

// Translates a compiled program to a GLSL 3.30 vertex shader that gives what VsRun gives. The
// order of the text matters: declarations and helpers first, then rc_, which reads c, then a
// prototype for each routine, their bodies and main.
std::string VsGlsl(const VsProgram& p, unsigned constCount) {
    // At least one constant, because GLSL has no arrays of length 0.
    VsGlslWriter w{p, std::max(constCount, 1u), {}};
    std::string head = std::string("#version 330 core\n") + kGlslStageLink;
    // Inputs the program does not read are left out, so the set of declared attributes is exactly
    // inputRegs.
    for (unsigned n = 0; n < 16; ++n)
        if (p.inputRegs & (1u << n))
            head += "in vec4 v" + std::to_string(n) + ";\n";
    head += "uniform vec4 c[" + std::to_string(w.consts) + "];\n";
    head += "uniform ivec4 u_i[16];\nuniform int u_b[16];\nuniform vec4 u_fix;\n";
    head += "AT_(0) out vec4 v_d0;\nAT_(1) out vec4 v_d1;\n";
    head += "AT_(2) flat out vec4 v_d0f;\nAT_(3) flat out vec4 v_d1f;\n";
    // Texture coordinates take 4 to 11, between the colours at 0 to 3 and the fog at 12.
    for (unsigned n = 0; n < 8; ++n)
        head += "AT_(" + std::to_string(4 + n) + ") out vec4 v_t" + std::to_string(n) + ";\n";
    head += "AT_(12) out float v_fog;\n";
    // Registers and outputs are globals because subroutines share them with their caller. Their
    // starting values are the ones VsRun sets; o_t gets its own in main.
    head += "vec4 o_pos = vec4(0.0), o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n";
    head += "vec4 o_t[8];\nfloat o_fog = 1.0;\n";
    head += "ivec4 a0 = ivec4(0);\nint aL = 0;\nint ex_ = 0;\nbool halt_ = false;\n";
    for (unsigned r = 0; r < kTemps; ++r)
        head += "vec4 r" + std::to_string(r) + " = vec4(0.0);\n";
    head += kVsGlslHelpers;
    // Relative reads: inside the file, the program's literals where it
    // defines them.
    head += "vec4 rc_(int i) {\n    if (i < 0 || i >= " + std::to_string(w.consts) +
            ") return vec4(0.0);\n";
    // Constants beyond the array need no line, since the range test before has already returned
    // for them.
    for (unsigned n = 0; n < p.lastDef && n < w.consts; ++n)
        if (p.defIndex[n] >= 0)
            head += "    if (i == " + std::to_string(n) + ") return " + w.DefLit(n) + ";\n";
    head += "    return c[i];\n}\n";

    // Routines: the main program up to its ret, then each subroutine up to
    // its own; calls name them by where they start.
    std::vector<size_t> starts{0};
    // With rets at 11, 19 and 27 in 28 instructions, the starts are 0, 12 and 20. The bound keeps
    // a ret that ends the code from opening an empty routine after it.
    for (size_t pc = 0; pc + 1 < p.code.size(); ++pc)
        if (p.code[pc].op == OP_RET)
            starts.push_back(pc + 1);
    std::string protos, bodies;
    // A call usually goes to a routine further down, so each function is declared before the first
    // body.
    for (size_t k = 0; k < starts.size(); ++k)
        protos += "void f" + std::to_string(k) + "_();\n";
    for (size_t k = 0; k < starts.size(); ++k) {
        w.out.clear();
        w.level = 1;
        w.loopDepth = 0;
        size_t end = k + 1 < starts.size() ? starts[k + 1] : p.code.size();
        // loopDepth, level and out were reset above, so loop names and indentation begin afresh in
        // each function.
        for (size_t pc = starts[k]; pc < end; ++pc)
            if (!w.Emit(p.code[pc], pc, starts))
                break;
        bodies += "void f" + std::to_string(k) + "_() {\n" + w.out + "}\n";
    }
    std::string src = head + protos + bodies;
    src += "void main() {\n";
    src += "    for (int t = 0; t < 8; ++t) o_t[t] = vec4(0.0, 0.0, 0.0, 1.0);\n";
    // A program stopped by the instruction limit returns here too, so the outputs below are still
    // written, as VsRun does after its break.
    src += "    f0_();\n";
    // The clamp is here and not at the writes, so the program can read nothing back changed; the
    // flat copies carry the same clamped colours.
    src += "    v_d0 = sat_(o_d0); v_d1 = sat_(o_d1); v_d0f = v_d0; v_d1f = v_d1;\n";
    src += "    v_fog = sat1_(o_fog);\n";
    src += "    v_t0 = o_t[0]; v_t1 = o_t[1]; v_t2 = o_t[2]; v_t3 = o_t[3];\n";
    src += "    v_t4 = o_t[4]; v_t5 = o_t[5]; v_t6 = o_t[6]; v_t7 = o_t[7];\n";
    // (u_fix 0: the position as it stands, an infinite w too.)
    src += "    gl_Position = vec4(u_fix.x != 0.0 ? o_pos.x + o_pos.w * u_fix.x : o_pos.x,\n"
           "                       u_fix.y != 0.0 ? o_pos.w * u_fix.y - o_pos.y : -o_pos.y,\n"
           "                       u_fix.z != 0.0 ? 2.0 * o_pos.z - o_pos.w : o_pos.z, o_pos.w);\n";
    src += "}\n";
    return src;
}

}  // namespace win::d3d
