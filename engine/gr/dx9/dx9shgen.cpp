// The vertex-shader generator: a vs_1_1 token stream in the published
// Direct3D 9 bytecode layout for one request key, with lighting, haze and
// texture-coordinate generation.
//
// Operands are the register fields of a parameter token (type in bits 28-30
// and 11-12, number in bits 0-10, bit 13 for c[a0.x + n]); a source adds its
// swizzle and the negate modifier, a destination its write mask. Literals
// are pooled and named by constant registers from 512 on while the body is
// written; the finish packs them four to a register after the named
// constants, rewrites their source tokens and puts one def per register
// right after the version token. Derived vectors are computed on first use
// and kept in their temporaries to the end, so each costs its instructions
// once.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"

namespace {

// Turns one request key into a vertex shader's tokens and a list of the constants it reads.
// Dx9ShaderGenRun makes a Gen for a single run; Build writes declarations, position, lighting,
// texture coordinates and fog in that order, and Finish then gives the literals their registers.
// The steps share the token vector, the register maps, a bit mask of temporaries and m_temp, where
// derived vectors are kept, so asking for a vector may first emit the instructions that compute
// it. A false result means the constants did not fit.
constexpr uint32_t NONE = 0xFFFFFFFF;
// Named constants stay below this number, so the number alone tells a literal's placeholder from a
// real register until Finish replaces it.
constexpr uint32_t CONST_FLOAT_OFFSET = 512;

// Direct3D 9 instruction codes. The matrix ones read consecutive constant registers from the one
// given: four for OP_M4X4, three for OP_M4X3 and OP_M3X3.
enum : uint32_t {
    OP_MOV = 1, OP_ADD = 2, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7, OP_DP3 = 8,
    OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_M4X4 = 20, OP_M4X3 = 21,
    OP_M3X3 = 23, OP_DCL = 31, OP_DEF = 81, OP_END = 0x0000FFFF,
};
enum : uint32_t {
    REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_RASTOUT = 4, REG_ATTROUT = 5,
    REG_TEXCRDOUT = 6,
};
enum : uint32_t {
    USAGE_POSITION = 0, USAGE_BLENDINDICES = 2, USAGE_NORMAL = 3, USAGE_TEXCOORD = 5,
    USAGE_TANGENT = 6, USAGE_BINORMAL = 7, USAGE_COLOR = 10,
};
// Bit 31 marks a token as a parameter instead of an instruction.
constexpr uint32_t PARAM = 0x80000000;
constexpr uint32_t RELATIVE = 0x2000;
constexpr uint32_t NEGATE = 1u << 24;

// Swizzles and write masks.
constexpr uint32_t XYZW = 0xE4, XXXX = 0x00, YYYY = 0x55, ZZZZ = 0xAA, WWWW = 0xFF, SWZ_WYZX = 0x27;
// One bit per component with x lowest, so MZW is 4 | 8 = 0xC. Emit shifts the mask to bits 16-19.
constexpr uint32_t MX = 1, MY = 2, MZ = 4, MW = 8, MXY = 3, MXYZ = 7, MZW = 0xC, MALL = 0xF;

// The type is split: its low three bits go to bits 28-30 and the next two to bits 11-12.
// Reg(REG_CONST, 5) is 0x20000005. The number is not masked, so it has to fit in 11 bits.
constexpr uint32_t Reg(uint32_t type, uint32_t num) {
    return (type & 7) << 28 | (type & 0x18) << 8 | num;
}
constexpr uint32_t Temp(uint32_t n) {
    return Reg(REG_TEMP, n);
}
constexpr uint32_t Input(uint32_t n) {
    return Reg(REG_INPUT, n);
}
constexpr uint32_t O_POS = Reg(REG_RASTOUT, 0);
constexpr uint32_t O_FOG = Reg(REG_RASTOUT, 1);
constexpr uint32_t OD(uint32_t n) {
    return Reg(REG_ATTROUT, n);
}
constexpr uint32_t OT(uint32_t n) {
    return Reg(REG_TEXCRDOUT, n);
}

// One source operand before encoding; Emit turns it into a parameter token.
struct Src {
    uint32_t reg;
    uint32_t swz = XYZW;
    bool neg = false;
};
Src S(uint32_t reg, uint32_t swz = XYZW) {
    return Src{reg, swz, false};
}
// Negation is a modifier bit in the source token, so it costs no instruction.
Src N(uint32_t reg, uint32_t swz = XYZW) {
    return Src{reg, swz, true};
}

// The derived values, in the order the generator state keeps them.
enum Derived : unsigned {
    // These values index m_temp, so DERIVED_COUNT has to stay last to size it.
    BINORMAL, DOT_EYE_NORMAL, EYE_DIR_TANGENT, EYE_DIR_VIEW, EYE_DIR_WORLD, HALF_ANGLE_TANGENT,
    HALF_ANGLE_VIEW, HALF_ANGLE_WORLD, LIGHT_ACCUM, LIGHT_ACCUM_DUAL, LIGHT_DIR_OBJECT,
    LIGHT_DIR_TANGENT, LIGHT_DIR_WORLD, NORMAL, NORMAL_TANGENT, NORMAL_VIEW, NORMAL_WORLD, O_POS_T,
    POS_VIEW, POS_WORLD, TANGENT, DERIVED_COUNT,
};

// One object writes one shader. Build clears the token vector but not the register maps, the
// literal pool or the cached vectors, so a second Build would refer to registers that the new
// stream has not filled.
class Gen {
public:
    Gen(std::vector<uint32_t>* tokens, std::vector<uint32_t>* constList, uint32_t bits,
        uint32_t fvf, uint32_t maxBones)
        : m_constList(constList), m_maxBones(maxBones), m_tokens(tokens),
          m_skinned((fvf & win::D3DFVF_POSITION_MASK) == win::D3DFVF_XYZB1), m_fvf(fvf),
          m_key(bits) {
        // NONE stands for "not assigned yet" in both maps; zero could not, because it is the valid
        // operand of temporary r0.
        std::fill(std::begin(m_constRegs), std::end(m_constRegs), NONE);
        std::fill(std::begin(m_temp), std::end(m_temp), NONE);
    }
    bool Build(uint32_t texGenCount, const uint32_t* texGen);

private:
    // --- registers ---
    uint32_t ConstReg(uint32_t id, uint32_t count);
    uint32_t Literal(float value);
    uint32_t AllocTemp();
    void FreeTemp(uint32_t reg);
    // A bone takes three registers, one for each row of its matrix.
    uint32_t Bones() { return ConstReg(DX9_CONST_BONES, 3 * m_maxBones); }
    // World matrix of the vertex: the item's, or its bone's.
    uint32_t WorldMatrix() { return m_skinned ? Bones() : ConstReg(DX9_CONST_WORLD, 3); }

    // --- emission ---
    void Emit(uint32_t op, uint32_t dst, uint32_t mask, std::initializer_list<Src> srcs);
    void Dcl(uint32_t usage, uint32_t index, uint32_t reg);
    void Normalize(uint32_t r);
    void ToObject(Src source, uint32_t dst);
    uint32_t ViewDepth();
    bool Finish();

    // --- derived values ---
    uint32_t PosWorld();
    uint32_t PosView();
    uint32_t NormalWorld();
    uint32_t NormalView();
    uint32_t NormalTangent();
    uint32_t EyeWorld();
    uint32_t EyeView();
    uint32_t EyeTangent();
    uint32_t HalfAngleWorld();
    uint32_t HalfAngleView();
    uint32_t HalfAngleTangent();
    uint32_t LightObject();
    uint32_t LightTangent();
    uint32_t LightWorld();

    // --- steps ---
    void Lighting();
    void DirLights(uint32_t count);
    void PointLights(uint32_t count, bool dual);
    void LightOutput();
    void LightOutputDual(uint32_t lightCount, bool diffuse);
    void Haze();
    void TexGen(uint32_t count, const uint32_t* words);
    void Reflect(uint32_t dst, Src source, uint32_t normal);

    // Holds whole operands, not bare register numbers, so the bone entry keeps its
    // relative-addressing bit.
    uint32_t m_constRegs[DX9_CONST_BUILTINS];
    // In order of first use: entry i is named c[512 + i] while the body is written.
    std::vector<float> m_floatConsts;
    // Next free register. Named constants take registers from 0 upward, and Finish adds the
    // literals after them.
    uint32_t m_constRegIndex = 0;
    // Pairs of words: the constant's id, then its first register | count << 16.
    std::vector<uint32_t>* m_constList;
    uint32_t m_maxBones;
    std::vector<uint32_t>* m_tokens;
    bool m_skinned;
    // Bit n is set while temporary rn is in use.
    uint32_t m_tempRegisters = 0;
    uint32_t m_fvf;
    uint32_t m_key;
    // Operand that holds a derived value, or NONE. TANGENT, BINORMAL and NORMAL may name input
    // registers, which must not go to FreeTemp.
    uint32_t m_temp[DERIVED_COUNT];
    std::vector<size_t> m_literalTokens;  // where the body reads a literal
    bool m_overflow = false;               // named constants past register 52
};

// Assigns registers on the first request and returns the same operand afterwards. The count
// matters on that first request alone, so callers have to agree on it. In an unskinned shader the
// world-view-projection matrix takes c0 to c3, and a single-register constant requested next gets
// c4 and the list word 4 | 1 << 16 = 0x10004.
uint32_t Gen::ConstReg(uint32_t id, uint32_t count) {
    if (m_constRegs[id] != NONE)
        return m_constRegs[id];
    uint32_t reg;
    if (id == DX9_CONST_BONES) {
        // The palette has a fixed place and does not advance m_constRegIndex, so the other
        // constants fill the registers below it.
        reg = SHADER_MAX_VS_CONST;
    } else {
        reg = m_constRegIndex;
        m_constRegIndex += count;
        ASSERT_TEXT(m_constRegIndex <= CONST_FLOAT_OFFSET, "m_constRegIndex <= CONST_FLOAT_OFFSET");
        // Many lights with many transformed coordinate sets (both from the
        // draw's data) can ask for more than the registers below the bone
        // palette: the shader counts as refused and is simplified.
        if (m_constRegIndex > SHADER_MAX_VS_CONST)
            m_overflow = true;
    }
    m_constList->push_back(id);
    m_constList->push_back(reg | count << 16);
    uint32_t operand = Reg(REG_CONST, reg);
    if (id == DX9_CONST_BONES)
        operand |= RELATIVE;  // c[a0.x + 53]
    m_constRegs[id] = operand;
    return operand;
}

// Returns the placeholder operand for a value, adding the value to the pool if it is new. The
// comparison is by float equality, so 0.0f and -0.0f would share an entry. The caller's swizzle
// does not matter, because Finish replaces it with the one that picks the value's component.
uint32_t Gen::Literal(float value) {
    size_t index = 0;
    while (index < m_floatConsts.size() && !(m_floatConsts[index] == value))
        ++index;
    if (index == m_floatConsts.size())
        m_floatConsts.push_back(value);
    // The operand's number field has 11 bits.
    ASSERT_TEXT(index < 2048 - CONST_FLOAT_OFFSET, "index < 2048 - CONST_FLOAT_OFFSET");
    return Reg(REG_CONST, CONST_FLOAT_OFFSET + uint32_t(index));
}

// Takes the lowest free register: with r0, r1 and r3 in use the mask is binary 1011, the lowest
// set bit of its complement is bit 2, and r2 is returned. The assert guards the full mask, for
// which __builtin_ctz(0) is undefined.
uint32_t Gen::AllocTemp() {
    ASSERT_TEXT(m_tempRegisters != NONE, "m_tempRegisters != (unsigned)-1");
    uint32_t n = uint32_t(__builtin_ctz(~m_tempRegisters));
    m_tempRegisters |= 1u << n;
    return Temp(n);
}

// Reads just the number field, so an input or constant operand passed here would release an
// unrelated temporary. A value cached in m_temp also needs its entry reset to NONE, or later steps
// would use a register that has been given away.
void Gen::FreeTemp(uint32_t reg) {
    uint32_t bit = 1u << (reg & 0x7FF);
    ASSERT_TEXT(bit & m_tempRegisters, "bit & m_tempRegisters");
    m_tempRegisters &= ~bit;
}

// Writes the opcode, the destination with its mask, then one token per source with the swizzle in
// bits 16-23. The opcode goes in bare, as vs_1_1 instruction tokens carry no length. A full move
// from r0 to the output position becomes 1, 0xC00F0000, 0x80E40000.
void Gen::Emit(uint32_t op, uint32_t dst, uint32_t mask, std::initializer_list<Src> srcs) {
    m_tokens->push_back(op);
    m_tokens->push_back(PARAM | dst | mask << 16);
    for (const Src& s : srcs) {
        uint32_t num = s.reg & 0x7FF;
        // The mask 0x70001800 selects the type bits. Relative operands are left out because their
        // number is the offset of the palette.
        bool literal = (s.reg & 0x70001800) == Reg(REG_CONST, 0) && !(s.reg & RELATIVE) &&
                       num >= CONST_FLOAT_OFFSET;
        // Taken before the push, so the size is the index of the token about to be written.
        if (literal)
            m_literalTokens.push_back(m_tokens->size());
        m_tokens->push_back(PARAM | s.reg | s.swz << 16 | (s.neg ? NEGATE : 0));
    }
}

// A declaration has two parameter tokens: the usage with its index from bit 16 on, then the input
// register with a full mask.
void Gen::Dcl(uint32_t usage, uint32_t index, uint32_t reg) {
    m_tokens->push_back(OP_DCL);
    m_tokens->push_back(PARAM | usage | index << 16);
    m_tokens->push_back(PARAM | reg | MALL << 16);
}

// Uses w as scratch and leaves 1 / length there, so r has to be a temporary whose w is not needed.
// For (0, 3, 4), w becomes 25, then 0.2, and xyz becomes (0, 0.6, 0.8).
void Gen::Normalize(uint32_t r) {
    Emit(OP_DP3, r, MW, {S(r), S(r)});
    Emit(OP_RSQ, r, MW, {S(r, WWWW)});
    Emit(OP_MUL, r, MXYZ, {S(r), S(r, WWWW)});
}

// Multiplies by the transpose of the object matrix's 3x3 part: a world
// direction into object space.
void Gen::ToObject(Src source, uint32_t dst) {
    // Sums x * row 0 + y * row 1 + z * row 2, so each instruction reads a single constant
    // register. The source's own swizzle is ignored. dst must differ from the source register,
    // because the first instruction overwrites it before y and z are read.
    uint32_t m = WorldMatrix();
    Emit(OP_MUL, dst, MALL, {Src{source.reg, XXXX, source.neg}, S(m)});
    Emit(OP_MAD, dst, MALL, {Src{source.reg, YYYY, source.neg}, S(m + 1), S(dst)});
    Emit(OP_MAD, dst, MALL, {Src{source.reg, ZZZZ, source.neg}, S(m + 2), S(dst)});
}

// Returns a register whose z is the view-space depth. It is either the cached view position, which
// the caller must keep, or a fresh temporary with z alone written, which the caller must free;
// comparing the result with m_temp[POS_VIEW] tells them apart.
uint32_t Gen::ViewDepth() {
    if (m_temp[POS_VIEW] != NONE)
        return m_temp[POS_VIEW];
    uint32_t t = AllocTemp();
    // Skinned vertices take the second branch, since Build has computed their world position by
    // then; the combined world-view matrix would leave out the bone.
    if (m_temp[POS_WORLD] == NONE)
        Emit(OP_DP4, t, MZ, {S(Input(0)), S(ConstReg(DX9_CONST_WORLD_VIEW, 3) + 2)});
    else
        Emit(OP_DP4, t, MZ, {S(m_temp[POS_WORLD]), S(ConstReg(DX9_CONST_VIEW, 3) + 2)});
    return t;
}

// The matrix instruction fills xyz alone, so w is set to 1 for later four-component products to
// pick up the translation. For skinned vertices the matrix is read through a0, which Build loads
// beforehand.
uint32_t Gen::PosWorld() {
    if (m_temp[POS_WORLD] != NONE)
        return m_temp[POS_WORLD];
    uint32_t p = AllocTemp();
    Emit(OP_M4X3, p, MXYZ, {S(Input(0)), S(WorldMatrix())});
    Emit(OP_MOV, p, MW, {S(Literal(1.0f))});
    return m_temp[POS_WORLD] = p;
}

uint32_t Gen::PosView() {
    if (m_temp[POS_VIEW] != NONE)
        return m_temp[POS_VIEW];
    // A skinned vertex has its bone as world matrix, so it goes through world space and the view
    // matrix instead of the combined constant.
    if (m_skinned) {
        uint32_t world = PosWorld();
        uint32_t p = AllocTemp();
        Emit(OP_M4X3, p, MXYZ, {S(world), S(ConstReg(DX9_CONST_VIEW, 3))});
        Emit(OP_MOV, p, MW, {S(Literal(1.0f))});
        return m_temp[POS_VIEW] = p;
    }
    uint32_t p = AllocTemp();
    Emit(OP_M4X3, p, MXYZ, {S(Input(0)), S(ConstReg(DX9_CONST_WORLD_VIEW, 3))});
    Emit(OP_MOV, p, MW, {S(Literal(1.0f))});
    return m_temp[POS_VIEW] = p;
}

// Starts from the object-space normal that Build puts in m_temp[NORMAL]. Normalizing afterwards
// removes any scale the matrix brings in.
uint32_t Gen::NormalWorld() {
    if (m_temp[NORMAL_WORLD] != NONE)
        return m_temp[NORMAL_WORLD];
    uint32_t n = AllocTemp();
    Emit(OP_M3X3, n, MXYZ, {S(m_temp[NORMAL]), S(WorldMatrix())});
    Normalize(n);
    return m_temp[NORMAL_WORLD] = n;
}

uint32_t Gen::NormalView() {
    if (m_temp[NORMAL_VIEW] != NONE)
        return m_temp[NORMAL_VIEW];
    // Same detour through world space as in PosView, for the same reason.
    if (m_skinned) {
        uint32_t world = NormalWorld();
        uint32_t n = AllocTemp();
        Emit(OP_M3X3, n, MXYZ, {S(world), S(ConstReg(DX9_CONST_VIEW, 3))});
        Normalize(n);
        return m_temp[NORMAL_VIEW] = n;
    }
    uint32_t n = AllocTemp();
    Emit(OP_M3X3, n, MXYZ, {S(m_temp[NORMAL]), S(ConstReg(DX9_CONST_WORLD_VIEW, 3))});
    Normalize(n);
    return m_temp[NORMAL_VIEW] = n;
}

// In tangent space the normal is the z axis, so no matrix is needed. Two moves are used because a
// literal operand supplies one value to all the components it writes.
uint32_t Gen::NormalTangent() {
    if (m_temp[NORMAL_TANGENT] != NONE)
        return m_temp[NORMAL_TANGENT];
    uint32_t n = AllocTemp();
    Emit(OP_MOV, n, MXY, {S(Literal(0.0f))});
    Emit(OP_MOV, n, MZW, {S(Literal(1.0f))});
    return m_temp[NORMAL_TANGENT] = n;
}

uint32_t Gen::EyeWorld() {
    if (m_temp[EYE_DIR_WORLD] != NONE)
        return m_temp[EYE_DIR_WORLD];
    uint32_t world = PosWorld();
    uint32_t e = AllocTemp();
    // Camera minus vertex: the vector points from the surface to the eye.
    Emit(OP_ADD, e, MXYZ, {S(ConstReg(DX9_CONST_CAMERA_POSITION, 1)), N(world)});
    Normalize(e);
    return m_temp[EYE_DIR_WORLD] = e;
}

// The camera is the origin of view space, so the direction to the eye is the view position negated
// and normalized. It goes to a register of its own, as the cached position is still needed
// unchanged.
uint32_t Gen::EyeView() {
    if (m_temp[EYE_DIR_VIEW] != NONE)
        return m_temp[EYE_DIR_VIEW];
    uint32_t view = PosView();
    uint32_t e = AllocTemp();
    Emit(OP_DP3, e, MW, {S(view), S(view)});
    Emit(OP_RSQ, e, MW, {S(e, WWWW)});
    Emit(OP_MUL, e, MXYZ, {N(view), S(e, WWWW)});
    return m_temp[EYE_DIR_VIEW] = e;
}

uint32_t Gen::EyeTangent() {
    if (m_temp[EYE_DIR_TANGENT] != NONE)
        return m_temp[EYE_DIR_TANGENT];
    uint32_t world = EyeWorld();
    ASSERT_TEXT(m_temp[EYE_DIR_WORLD] != NONE, "m_temp.eyeDirWorld != (unsigned)-1");
    uint32_t e = AllocTemp();
    uint32_t t = AllocTemp();
    // The direction goes from world to object space first, because the tangent, binormal and
    // normal are object-space vectors.
    ToObject(S(world), t);
    // The negated source makes this vector point from the eye to the vertex, opposite to EyeWorld
    // and EyeView.
    Emit(OP_DP3, e, MX, {S(m_temp[TANGENT]), N(t)});
    Emit(OP_DP3, e, MY, {S(m_temp[BINORMAL]), N(t)});
    Emit(OP_DP3, e, MZ, {S(m_temp[NORMAL]), N(t)});
    FreeTemp(t);
    Normalize(e);
    return m_temp[EYE_DIR_TANGENT] = e;
}

uint32_t Gen::HalfAngleWorld() {
    if (m_temp[HALF_ANGLE_WORLD] != NONE)
        return m_temp[HALF_ANGLE_WORLD];
    uint32_t eye = EyeWorld();
    uint32_t h = AllocTemp();
    // Subtracting the direction of light 0 adds the vector towards that light, so the normalized
    // sum lies halfway between eye and light.
    Emit(OP_ADD, h, MXYZ, {S(eye), N(ConstReg(DX9_CONST_LIGHT_DIR_DIR0, 1))});
    Normalize(h);
    return m_temp[HALF_ANGLE_WORLD] = h;
}

uint32_t Gen::HalfAngleView() {
    if (m_temp[HALF_ANGLE_VIEW] != NONE)
        return m_temp[HALF_ANGLE_VIEW];
    uint32_t world = HalfAngleWorld();
    ASSERT_TEXT(m_temp[HALF_ANGLE_WORLD] != NONE, "m_temp.halfAngleWorld != (unsigned)-1");
    uint32_t h = AllocTemp();
    uint32_t view = ConstReg(DX9_CONST_VIEW, 3);
    // Rotates the world-space result by the three view rows. It is not normalized again, so its
    // length relies on the view matrix having no scale.
    Emit(OP_DP3, h, MX, {S(world), S(view)});
    Emit(OP_DP3, h, MY, {S(world), S(view + 1)});
    Emit(OP_DP3, h, MZ, {S(world), S(view + 2)});
    return m_temp[HALF_ANGLE_VIEW] = h;
}

uint32_t Gen::HalfAngleTangent() {
    if (m_temp[HALF_ANGLE_TANGENT] != NONE)
        return m_temp[HALF_ANGLE_TANGENT];
    uint32_t world = HalfAngleWorld();
    ASSERT_TEXT(m_temp[HALF_ANGLE_WORLD] != NONE, "m_temp.halfAngleWorld != (unsigned)-1");
    // The object-space vector needs its own temporary: the three products read all of t while h is
    // filled component by component.
    uint32_t h = AllocTemp();
    uint32_t t = AllocTemp();
    ToObject(S(world), t);
    Emit(OP_DP3, h, MX, {S(m_temp[TANGENT]), S(t)});
    Emit(OP_DP3, h, MY, {S(m_temp[BINORMAL]), S(t)});
    Emit(OP_DP3, h, MZ, {S(m_temp[NORMAL]), S(t)});
    FreeTemp(t);
    Normalize(h);
    return m_temp[HALF_ANGLE_TANGENT] = h;
}

uint32_t Gen::LightObject() {
    if (m_temp[LIGHT_DIR_OBJECT] != NONE)
        return m_temp[LIGHT_DIR_OBJECT];
    // vs_1_1 reads one constant register per instruction: the direction
    // goes through a temporary before it meets the matrix.
    uint32_t l = AllocTemp();
    // A short-lived copy, freed once the product is done. Negating it there makes the result point
    // towards the light; its length is not normalized.
    uint32_t a = AllocTemp();
    Emit(OP_MOV, a, MALL, {S(ConstReg(DX9_CONST_LIGHT_DIR_DIR0, 1))});
    ToObject(N(a), l);
    FreeTemp(a);
    return m_temp[LIGHT_DIR_OBJECT] = l;
}

uint32_t Gen::LightTangent() {
    if (m_temp[LIGHT_DIR_TANGENT] != NONE)
        return m_temp[LIGHT_DIR_TANGENT];
    uint32_t l = AllocTemp();
    // l first holds the copied constant and later the result. That works because ToObject has read
    // all of it before the products below overwrite it.
    Emit(OP_MOV, l, MALL, {S(ConstReg(DX9_CONST_LIGHT_DIR_DIR0, 1))});
    uint32_t t = AllocTemp();
    ToObject(N(l), t);
    Emit(OP_DP3, l, MX, {S(m_temp[TANGENT]), S(t)});
    Emit(OP_DP3, l, MY, {S(m_temp[BINORMAL]), S(t)});
    Emit(OP_DP3, l, MZ, {S(m_temp[NORMAL]), S(t)});
    FreeTemp(t);
    Normalize(l);
    return m_temp[LIGHT_DIR_TANGENT] = l;
}

uint32_t Gen::LightWorld() {
    if (m_temp[LIGHT_DIR_WORLD] != NONE)
        return m_temp[LIGHT_DIR_WORLD];
    uint32_t l = AllocTemp();
    Emit(OP_MOV, l, MALL, {S(ConstReg(DX9_CONST_LIGHT_DIR_DIR0, 1))});
    // Flips the stored direction so that it points towards the light, like the other light
    // vectors.
    Emit(OP_MOV, l, MALL, {N(l)});
    return m_temp[LIGHT_DIR_WORLD] = l;
}

// ---------------------------------------------------------------- lighting and haze

void Gen::Lighting() {
    // Writes oD0 for DX9_VS_DIFFUSE and oD1 for DX9_VS_DUAL_LIGHTING. A vertex colour is passed
    // through unlit, a vertex without a normal gets white, and anything else sums the lights.
    const bool diffuse = m_key & DX9_VS_DIFFUSE, dual = m_key & DX9_VS_DUAL_LIGHTING;
    if (!diffuse && !dual)
        return;
    if (m_fvf & win::D3DFVF_DIFFUSE) {
        if (diffuse)
            Emit(OP_MOV, OD(0), MALL, {S(Input(5))});
        if (dual)
            Emit(OP_MOV, OD(1), MALL, {S(Input(5))});
        return;
    }
    if (!(m_fvf & (win::D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME))) {
        if (diffuse)
            Emit(OP_MOV, OD(0), MALL, {S(Literal(1.0f))});
        if (dual)
            Emit(OP_MOV, OD(1), MALL, {S(Literal(1.0f))});
        return;
    }
    // Computed here because DirLights and PointLights read this entry without checking it.
    if ((m_key & DX9_VS_EYE_ANGLE) && m_temp[DOT_EYE_NORMAL] == NONE) {
        uint32_t normal = NormalWorld();
        uint32_t eye = EyeWorld();
        uint32_t d = AllocTemp();
        Emit(OP_DP3, d, MX, {S(eye), S(normal)});
        m_temp[DOT_EYE_NORMAL] = d;
    }
    uint32_t ambient = ConstReg(DX9_CONST_LIGHT_AMBIENT, 1);
    uint32_t zero = Literal(0.0f);
    if (diffuse)
        m_temp[LIGHT_ACCUM] = AllocTemp();
    if (dual)
        m_temp[LIGHT_ACCUM_DUAL] = AllocTemp();
    // With dual lighting the ambient term starts the second sum and the first starts at zero;
    // otherwise the first sum takes the ambient. In that last case diffuse is set, or the method
    // would have returned above, so the accumulator exists.
    if (dual) {
        if (diffuse)
            Emit(OP_MOV, m_temp[LIGHT_ACCUM], MALL, {S(zero)});
        Emit(OP_MOV, m_temp[LIGHT_ACCUM_DUAL], MALL, {S(ambient)});
    } else {
        Emit(OP_MOV, m_temp[LIGHT_ACCUM], MALL, {S(ambient)});
    }
    uint32_t dirCount = m_key & DX9_VS_DIR_LIGHTS_MASK;
    uint32_t pointCount = (m_key & DX9_VS_POINT_LIGHTS_MASK) >> DX9_VS_POINT_LIGHTS_SHIFT;
    if (dirCount)
        DirLights(dirCount);
    if (pointCount)
        PointLights(pointCount, dual);
    if (!dual)
        LightOutput();
    else
        LightOutputDual(dirCount + pointCount, diffuse);
    // Nothing after this step reads the sums, so their registers go back for texture coordinates
    // and fog.
    for (Derived accum : {LIGHT_ACCUM, LIGHT_ACCUM_DUAL}) {
        if (m_temp[accum] != NONE) {
            FreeTemp(m_temp[accum]);
            m_temp[accum] = NONE;
        }
    }
}

void Gen::DirLights(uint32_t count) {
    const bool diffuse = m_key & DX9_VS_DIFFUSE, dual = m_key & DX9_VS_DUAL_LIGHTING;
    uint32_t normal = NormalWorld();
    uint32_t t = AllocTemp();
    // Without a diffuse output there is no first accumulator, so light 0 is skipped. With both
    // outputs and three lights, light 0 goes to the first sum and lights 1 and 2 to the second.
    for (uint32_t i = diffuse ? 0 : 1; i < count; ++i) {
        Emit(OP_DP3, t, MX, {S(normal), N(ConstReg(DX9_CONST_LIGHT_DIR_DIR0 + i, 1))});
        // Wrapped lighting uses (0.5 * d + 0.5) squared: a cosine of -1 gives 0, 0 gives 0.25 and
        // 1 gives 1, so light reaches around to the far side.
        if (m_key & DX9_VS_WRAPPED) {
            uint32_t half = Literal(0.5f);
            Emit(OP_MAD, t, MX, {S(t, XXXX), S(half), S(half)});
            Emit(OP_MUL, t, MX, {S(t, XXXX), S(t, XXXX)});
        }
        // Scaling by the eye-normal product replaces the clamp at zero, so a term can be negative
        // here and take light away from its sum.
        if (m_key & DX9_VS_EYE_ANGLE)
            Emit(OP_MUL, t, MX, {S(t, XXXX), S(m_temp[DOT_EYE_NORMAL], XXXX)});
        else
            Emit(OP_MAX, t, MX, {S(t, XXXX), S(Literal(0.0f))});
        uint32_t acc = dual && i != 0 ? m_temp[LIGHT_ACCUM_DUAL] : m_temp[LIGHT_ACCUM];
        Emit(OP_MAD, acc, MALL,
             {S(t, XXXX), S(ConstReg(DX9_CONST_LIGHT_DIR_DIFFUSE0 + i, 1)), S(acc)});
    }
    FreeTemp(t);
}

// Adds the point lights to the second sum under dual lighting, otherwise to the first. A light
// contributes its colour * cosine / distance * position.w, and nothing once the distance reaches
// diffuse.w. With cosine 1, position.w 2 and diffuse.w 10, distance 4 gives a factor of 0.5 and
// distance 12 gives 0.
void Gen::PointLights(uint32_t count, bool dual) {
    uint32_t pos = PosWorld();
    uint32_t normal = NormalWorld();
    uint32_t s = AllocTemp(), a = AllocTemp(), d = AllocTemp();
    uint32_t acc = dual ? m_temp[LIGHT_ACCUM_DUAL] : m_temp[LIGHT_ACCUM];
    ASSERT_TEXT(acc != NONE, "outReg != (unsigned)-1");
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t p = ConstReg(DX9_CONST_LIGHT_PT_POS0 + j, 1);
        uint32_t k = ConstReg(DX9_CONST_LIGHT_PT_DIFFUSE0 + j, 1);
        Emit(OP_ADD, d, MALL, {S(p), N(pos)});
        Emit(OP_DP3, d, MW, {S(d), S(d)});
        // d.w goes from squared distance to 1 / distance, which both normalizes d.xyz and serves
        // as the falloff below.
        Emit(OP_RSQ, d, MW, {S(d, WWWW)});
        Emit(OP_MUL, d, MXYZ, {S(d), S(d, WWWW)});
        Emit(OP_DP3, a, MALL, {S(normal), S(d)});
        if (m_key & DX9_VS_EYE_ANGLE)
            Emit(OP_MUL, a, MALL, {S(a), S(m_temp[DOT_EYE_NORMAL], XXXX)});
        else
            Emit(OP_MAX, a, MALL, {S(a), S(Literal(0.0f))});
        Emit(OP_MUL, a, MALL, {S(a), S(d, WWWW)});
        // Turns 1 / distance back into the distance for the range test, so it has to follow the
        // falloff multiply.
        Emit(OP_RCP, d, MW, {S(d, WWWW)});
        Emit(OP_MUL, a, MALL, {S(a), S(p, WWWW)});
        // SLT gives 1 when the distance is less than the range and 0 otherwise, which switches the
        // light off without a branch.
        Emit(OP_SLT, s, MX, {S(d, WWWW), S(k, WWWW)});
        Emit(OP_MUL, a, MALL, {S(a), S(s, XXXX)});
        Emit(OP_MAD, acc, MALL, {S(a), S(k), S(acc)});
    }
    FreeTemp(s);
    FreeTemp(a);
    FreeTemp(d);
}

void Gen::LightOutput() {
    uint32_t acc = m_temp[LIGHT_ACCUM];
    ASSERT_TEXT(acc != NONE, "m_temp.lightAccum != (unsigned)-1");
    if (m_key & DX9_VS_HALVED)
        Emit(OP_MUL, OD(0), MXYZ, {S(acc), S(Literal(0.5f))});
    else
        Emit(OP_MOV, OD(0), MXYZ, {S(acc)});
    // The w of the sum is built from the fourth components of the light constants, so alpha is
    // written separately as 1, and halving does not touch it.
    Emit(OP_MOV, OD(0), MW, {S(Literal(1.0f))});
}

void Gen::LightOutputDual(uint32_t lightCount, bool diffuse) {
    const bool halve = m_key & DX9_VS_HALVED;
    uint32_t acc = m_temp[LIGHT_ACCUM], dual = m_temp[LIGHT_ACCUM_DUAL];
    if (diffuse)
        ASSERT_TEXT(acc != NONE, "m_temp.lightAccum != (unsigned)-1");
    ASSERT_TEXT(dual != NONE, "m_temp.lightAccumDual != (unsigned)-1");
    if (diffuse) {
        // Counts both kinds of light. With exactly one, the second sum is not applied to the
        // first; with none, the other branch runs.
        if (lightCount == 1) {
            if (halve)
                Emit(OP_MUL, OD(0), MALL, {S(acc), S(Literal(0.5f))});
            else
                Emit(OP_MOV, OD(0), MALL, {S(acc)});
        } else {
            // Only the negative part of the second sum darkens the first.
            uint32_t t = AllocTemp();
            // If the first sum is 0.7, a second sum of -0.2 gives 0.5, while one of 0.3 is cut to
            // 0 and leaves 0.7.
            Emit(OP_MIN, t, MALL, {S(dual), S(Literal(0.0f))});
            if (halve) {
                // Halving comes after the addition, so both sums are scaled alike.
                Emit(OP_ADD, t, MALL, {S(acc), S(t)});
                Emit(OP_MUL, OD(0), MALL, {S(t), S(Literal(0.5f))});
            } else {
                Emit(OP_ADD, OD(0), MALL, {S(acc), S(t)});
            }
            FreeTemp(t);
        }
    }
    if (halve)
        Emit(OP_MUL, OD(1), MXYZ, {S(dual), S(Literal(0.5f))});
    else
        Emit(OP_MOV, OD(1), MXYZ, {S(dual)});
    Emit(OP_MOV, OD(1), MW, {S(Literal(1.0f))});
}

void Gen::Haze() {
    // Writes the fog output from linear ramps. Without haze the register is left unwritten.
    const uint32_t hazeMode = (m_key & DX9_VS_HAZE_MASK) >> DX9_VS_HAZE_SHIFT;
    switch (hazeMode) {
        case DX9_HAZE_DISTANCE: {
            uint32_t p = ConstReg(DX9_CONST_HAZE_PARAMS, 1);
            uint32_t d = ViewDepth();
            // Fog is p.w - depth * p.z: with p.z 0.01 and p.w 1.5, a depth of 100 gives 0.5.
            Emit(OP_MAD, O_FOG, MALL, {N(d, ZZZZ), S(p, ZZZZ), S(p, WWWW)});
            // The depth register is freed only if ViewDepth allocated it; the cached view position
            // stays in use.
            if (d != m_temp[POS_VIEW])
                FreeTemp(d);
            return;
        }
        case DX9_HAZE_HEIGHT: {
            // Requested before ViewDepth, which can then derive the depth from the world position.
            uint32_t world = PosWorld();
            uint32_t p = ConstReg(DX9_CONST_HAZE_PARAMS, 1);
            uint32_t h = ConstReg(DX9_CONST_HAZE_HEIGHT, 1);
            uint32_t t = AllocTemp();
            uint32_t d = ViewDepth();
            Emit(OP_MAD, t, MX, {N(d, ZZZZ), S(p, ZZZZ), S(p, WWWW)});
            Emit(OP_MAD, t, MY, {N(world, ZZZZ), S(h, ZZZZ), S(h, WWWW)});
            // The 1 goes through a temporary because the next instruction already reads the height
            // constant, and vs_1_1 allows one constant register per instruction.
            Emit(OP_MOV, t, MW, {S(Literal(1.0f))});
            Emit(OP_MAD, t, MZ, {N(d, ZZZZ), S(h, YYYY), S(t, WWWW)});
            Emit(OP_MIN, t, MX, {S(t, XXXX), S(t, YYYY)});
            // The smaller of the distance and height ramps applies, but not below the third ramp,
            // 1 - depth * h.y. With 0.7, 0.2 and 0.4 the result is 0.4.
            Emit(OP_MAX, O_FOG, MALL, {S(t, XXXX), S(t, ZZZZ)});
            FreeTemp(t);
            if (d != m_temp[POS_VIEW])
                FreeTemp(d);
            return;
        }
        case DX9_HAZE_NONE:
            return;
        default:
            ASSERT_SWITCH(hazeMode);
    }
}

// ---------------------------------------------------------------- texture coordinates

// source is the vector negated: the result is 2 (V.N) N - V.
void Gen::Reflect(uint32_t dst, Src source, uint32_t normal) {
    // With V = (1, 0, 1) and N = (0, 0, 1) the product is -1, doubled -2, and the last step gives
    // (0, 0, 2) + (-1, 0, -1) = (-1, 0, 1). dst must be a register other than the source and the
    // normal, and the normal needs unit length.
    Emit(OP_DP3, dst, MALL, {source, S(normal)});
    Emit(OP_ADD, dst, MALL, {S(dst), S(dst)});
    Emit(OP_MAD, dst, MXYZ, {N(dst), S(normal), source});
}

void Gen::TexGen(uint32_t count, const uint32_t* words) {
    const uint32_t sets = (m_fvf & win::D3DFVF_TEXCOUNT_MASK) >> win::D3DFVF_TEXCOUNT_SHIFT;
    // n counts coordinate outputs and m colour outputs. Words for a coordinate, a colour and a
    // coordinate go to oT0, oD0 and oT1, while the texture matrix follows the word's own position
    // i.
    uint32_t n = 0, m = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = words[i];
        // An unused word still takes an output, so the coordinates after it keep their numbers.
        if (w == DX9_TEXGEN_UNUSED) {
            Emit(OP_MOV, OT(n++), MXY, {S(Literal(0.0f))});
            continue;
        }
        const uint32_t kind = w & DX9_TEXGEN_KIND_MASK;
        const uint32_t space = (w & DX9_TEXGEN_SPACE_MASK) >> DX9_TEXGEN_SPACE_SHIFT;
        // Kinds below 8 name a texture-coordinate set of the vertex. A set the format lacks was
        // not declared, so zeros are written instead of reading it.
        if (kind < 8 && kind >= sets) {
            if (w & DX9_TEXGEN_COLOR)
                Emit(OP_MOV, OD(m++), MALL, {S(Literal(0.0f))});
            else
                Emit(OP_MOV, OT(n++), MXY, {S(Literal(0.0f))});
            continue;
        }
        bool three = w & DX9_TEXGEN_THREE;
        // v is the current value and own is the temporary this word must free, if any. Cached
        // vectors and inputs are put in v alone, so they outlive the word.
        uint32_t v = NONE, own = NONE;
        auto unhandled = [&] {
            // Words come from material files: an unknown combination writes
            // zeros rather than stopping the program.
            LogMsg(2, "Unhandled vector / space combination %u, %u.", kind, space);
            v = Literal(0.0f);
        };
        // Sets start at v7, matching the declarations in Build.
        if (kind < 8) {
            v = Input(7 + kind);
        } else if (space > 3 && kind != DX9_TEXGEN_DEPTH) {
            unhandled();
        } else {
            switch (kind) {
                case DX9_TEXGEN_EYE:
                    if (space == 0) {
                        unhandled();
                    } else if (space == 1) {
                        v = EyeTangent();
                        three = true;
                    } else {
                        v = space == 2 ? EyeView() : EyeWorld();
                    }
                    break;
                case DX9_TEXGEN_HALF_ANGLE:
                    if (space == 0) {
                        unhandled();
                    } else {
                        v = space == 1   ? HalfAngleTangent()
                            : space == 2 ? HalfAngleView()
                                         : HalfAngleWorld();
                        three = true;
                    }
                    break;
                case DX9_TEXGEN_LIGHT:
                    if (space == 2) {
                        unhandled();
                    } else {
                        v = space == 0 ? LightObject() : space == 1 ? LightTangent() : LightWorld();
                        three = true;
                    }
                    break;
                case DX9_TEXGEN_NORMAL:
                    v = space == 0   ? m_temp[NORMAL]
                        : space == 1 ? NormalTangent()
                        : space == 2 ? NormalView()
                                     : NormalWorld();
                    break;
                case DX9_TEXGEN_POSITION:
                    // Object and tangent space both take the position as it comes from the vertex.
                    v = space <= 1 ? Input(0) : space == 2 ? PosView() : PosWorld();
                    break;
                case DX9_TEXGEN_DEPTH: {
                    // Holds because Build scans the same words for this kind and then keeps the
                    // position in a temporary.
                    ASSERT_TEXT(m_temp[O_POS_T] != NONE, "m_temp.oPos != (unsigned)-1");
                    own = AllocTemp();
                    // Leaves 1 / w in y and z / w in x: a position with z 5 and w 10 gives x =
                    // 0.5.
                    Emit(OP_RCP, own, MY, {S(m_temp[O_POS_T], WWWW)});
                    Emit(OP_MUL, own, MX, {S(m_temp[O_POS_T], ZZZZ), S(own, YYYY)});
                    v = own;
                    break;
                }
                default:  // 14 and 15
                    unhandled();
                    break;
            }
        }
        // Replaces v by its reflection about the normal of the same space. A space number above 3
        // has no normal and ends in zeros.
        if (w & DX9_TEXGEN_REFLECT) {
            uint32_t normal = NONE;
            switch (space) {
                case 0: normal = m_temp[NORMAL]; break;
                case 1: normal = NormalTangent(); break;
                case 2: normal = NormalView(); break;
                case 3: normal = NormalWorld(); break;
                default: break;
            }
            if (normal != NONE) {
                // The new register is allocated before the old one is freed, so Reflect does not
                // write over its own source.
                uint32_t r = AllocTemp();
                Reflect(r, N(v), normal);
                if (own != NONE)
                    FreeTemp(own);
                own = v = r;
            } else {
                unhandled();
            }
        }
        // Maps x and y from -1..1 to 0..1 with y flipped: (0, 1) becomes (0.5, 0). The result has
        // two components, hence three is cleared.
        if (w & DX9_TEXGEN_SPHERE) {
            uint32_t t = AllocTemp();
            uint32_t half = Literal(0.5f);
            Emit(OP_MAD, t, MX, {S(v, XXXX), S(half), S(half)});
            Emit(OP_MAD, t, MY, {N(v, YYYY), S(half), S(half)});
            if (own != NONE)
                FreeTemp(own);
            own = v = t;
            three = false;
        }
        if (w & (DX9_TEXGEN_MATRIX_2D | DX9_TEXGEN_MATRIX_3D)) {
            uint32_t matrix = ConstReg(DX9_CONST_TEX_TRANS0 + i, 3);
            uint32_t a = AllocTemp(), r = AllocTemp();
            // The third matrix row is needed if the output has a third component; its result is
            // written to both z and w.
            bool rows3 = w & DX9_TEXGEN_FOUR;
            if (w & DX9_TEXGEN_MATRIX_2D) {
                Emit(OP_MOV, a, MXY, {S(v)});
                // With z and w both 1, a row's third and fourth elements are simply added to the
                // product.
                Emit(OP_MOV, a, MZW, {S(Literal(1.0f))});
                three = false;
            } else {
                Emit(OP_MOV, a, MXYZ, {S(v)});
                Emit(OP_MOV, a, MW, {S(Literal(1.0f))});
                rows3 = rows3 || three;
            }
            Emit(OP_DP4, r, MX, {S(a), S(matrix)});
            Emit(OP_DP4, r, MY, {S(a), S(matrix + 1)});
            if (rows3)
                Emit(OP_DP4, r, MZW, {S(a), S(matrix + 2)});
            // Both inputs have been read by now, so they are freed and the result becomes the
            // value this word owns.
            FreeTemp(a);
            if (own != NONE)
                FreeTemp(own);
            own = v = r;
        }
        if (!(w & DX9_TEXGEN_COLOR)) {
            // The four-component flag wins over three; without either, xy alone is written.
            uint32_t mask = (w & DX9_TEXGEN_FOUR) ? MALL : three ? MXYZ : MXY;
            Emit(OP_MOV, OT(n++), mask, {S(v)});
        } else {
            uint32_t half = Literal(0.5f);
            // Colour outputs are limited to 0..1, so a vector is packed as v * 0.5 + 0.5: -1
            // becomes 0 and 0 becomes 0.5.
            Emit(OP_MAD, OD(m++), MALL,
                 {S(v, (w & DX9_TEXGEN_COLOR_WYZX) ? SWZ_WYZX : XYZW), S(half), S(half)});
        }
        if (own != NONE)
            FreeTemp(own);
    }
}

// ---------------------------------------------------------------- the whole shader

bool Gen::Build(uint32_t texGenCount, const uint32_t* texGen) {
    // The order of the steps matters: a0 and the base vectors must exist before anything derives
    // from them, and fog comes last so that it can reuse positions computed earlier.
    m_tokens->clear();
    m_tokens->reserve(512);
    m_tokens->push_back(0xFFFE0101);  // vs_1_1

    const bool frame = m_fvf & D3DFVF_TANGENT_FRAME;
    // Input numbers are fixed by meaning, not packed, so the later steps can name v0, v2 or v5
    // without looking at the format.
    Dcl(USAGE_POSITION, 0, Input(0));
    if (m_skinned)
        Dcl(USAGE_BLENDINDICES, 0, Input(1));
    if (m_fvf & (win::D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME))
        Dcl(USAGE_NORMAL, 0, Input(2));
    if (m_fvf & (D3DFVF_TANGENT | D3DFVF_TANGENT_FRAME))
        Dcl(USAGE_TANGENT, 0, Input(3));
    if (m_fvf & (D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME))
        Dcl(USAGE_BINORMAL, 0, Input(4));
    if (m_fvf & win::D3DFVF_DIFFUSE)
        Dcl(USAGE_COLOR, 0, Input(5));
    const uint32_t sets = (m_fvf & win::D3DFVF_TEXCOUNT_MASK) >> win::D3DFVF_TEXCOUNT_SHIFT;
    for (uint32_t i = 0; i < sets; ++i)
        Dcl(USAGE_TEXCOORD, i, Input(7 + i));

    if (m_skinned) {
        // The group byte reads as b / 255; 765.01 makes 3b whether a0
        // rounds to nearest (the vs_1_1 rule) or floors, where 768 would
        // give 3b + 1 from b = 43 on under rounding.
        uint32_t t = AllocTemp();
        // Has to precede any read of the palette. Bone 2 reads as 2 / 255, which gives 6.00008 and
        // a0 = 6, so its matrix starts at c59.
        Emit(OP_MUL, t, MX, {S(Input(1), ZZZZ), S(Literal(765.01f))});
        Emit(OP_MOV, Reg(REG_ADDR, 0), MX, {S(t, XXXX)});
        FreeTemp(t);
    }

    // This frame is stored in 0..1, so x * 2 - 1 restores the signed vectors: 0.5 becomes 0 and 1
    // stays 1.
    if (frame) {
        uint32_t two = Literal(2.0f), minusOne = Literal(-1.0f);
        m_temp[TANGENT] = AllocTemp();
        m_temp[BINORMAL] = AllocTemp();
        m_temp[NORMAL] = AllocTemp();
        Emit(OP_MAD, m_temp[TANGENT], MXYZ, {S(Input(3)), S(two), S(minusOne)});
        Emit(OP_MAD, m_temp[BINORMAL], MXYZ, {S(Input(4)), S(two), S(minusOne)});
        Emit(OP_MAD, m_temp[NORMAL], MXYZ, {S(Input(2)), S(two), S(minusOne)});
    } else {
        // Unpacked vectors are used straight from the inputs, which costs no instruction or
        // temporary.
        m_temp[TANGENT] = Input(3);
        m_temp[BINORMAL] = Input(4);
        m_temp[NORMAL] = Input(2);
    }

    // The output position cannot be read back in a vs_1_1 shader, so a depth word makes the
    // position go through a temporary first.
    bool depthWanted = false;
    for (uint32_t i = 0; i < texGenCount; ++i)
        depthWanted |= (texGen[i] & DX9_TEXGEN_KIND_MASK) == DX9_TEXGEN_DEPTH;
    uint32_t pos = depthWanted ? AllocTemp() : O_POS;
    if (!m_skinned) {
        Emit(OP_M4X4, pos, MALL, {S(Input(0)), S(ConstReg(DX9_CONST_WORLD_VIEW_PROJ, 4))});
    } else {
        // Also fills the world-position cache, which lighting, view space and fog reuse.
        uint32_t world = PosWorld();
        Emit(OP_M4X4, pos, MALL, {S(world), S(ConstReg(DX9_CONST_VIEW_PROJ, 4))});
    }
    if (depthWanted) {
        Emit(OP_MOV, O_POS, MALL, {S(pos)});
        m_temp[O_POS_T] = pos;
    }

    Lighting();
    if (texGenCount)
        TexGen(texGenCount, texGen);
    Haze();
    m_tokens->push_back(OP_END);
    return Finish();
}

bool Gen::Finish() {
    // Pads the pool to whole registers: five literals become eight and fill two.
    while (m_floatConsts.size() % 4)
        m_floatConsts.push_back(0.0f);
    const uint32_t registers = uint32_t(m_floatConsts.size() / 4);
    // Literals follow the last named constant. Without skinning they may run into the palette's
    // registers, as no bones are loaded there.
    const uint32_t first = m_constRegIndex;
    m_constRegIndex += registers;
    ASSERT_TEXT(m_constRegIndex <= CONST_FLOAT_OFFSET, "m_constRegIndex <= CONST_FLOAT_OFFSET");
    static constexpr uint32_t kReplicate[4] = {XXXX, YYYY, ZZZZ, WWWW};
    // With first = 8, literal 5 becomes c9 with swizzle YYYY, since 5 / 4 is 1 and 5 % 4 is 1. The
    // whole token is rebuilt, so a negate flag is lost; that does no harm for zero, the one
    // literal negated here.
    for (size_t at : m_literalTokens) {
        uint32_t index = ((*m_tokens)[at] & 0x7FF) - CONST_FLOAT_OFFSET;
        (*m_tokens)[at] = PARAM | Reg(REG_CONST, first + index / 4) | kReplicate[index % 4] << 16;
    }
    std::vector<uint32_t> defs;
    defs.reserve(size_t(registers) * 6);
    // A def takes six tokens: the opcode, the destination and four raw float bit patterns.
    for (uint32_t k = 0; k < registers; ++k) {
        defs.push_back(OP_DEF);
        defs.push_back(PARAM | Reg(REG_CONST, first + k) | MALL << 16);
        for (unsigned c = 0; c < 4; ++c) {
            uint32_t bits;
            std::memcpy(&bits, &m_floatConsts[4 * k + c], 4);
            defs.push_back(bits);
        }
    }
    // Done after the rewrite above, because the insertion shifts the positions recorded in
    // m_literalTokens.
    m_tokens->insert(m_tokens->begin() + 1, defs.begin(), defs.end());
    // The bone palette starts at register 53: literals there would be
    // overwritten by the bones (or overwrite them).
    return !m_overflow && !(m_skinned && m_constRegIndex > SHADER_MAX_VS_CONST);
}

}  // namespace

// Replaces the contents of tokens but appends to constList, so the caller should pass that one
// empty. On false both vectors are still filled, so the result has to be checked before they are
// used.
bool Dx9ShaderGenRun(std::vector<uint32_t>* tokens, std::vector<uint32_t>* constList,
                     uint32_t bits, uint32_t fvf, uint32_t texGenCount, const uint32_t* texGen,
                     uint32_t maxBones) {
    Gen gen(tokens, constList, bits, fvf, maxBones);
    return gen.Build(texGenCount, texGen);
}
