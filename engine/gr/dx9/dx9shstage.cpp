// Stage shader objects: a material program drawn with the fixed-function
// texture stages and a generated vertex shader.
//
// Each pass is turned once into words: the frame blend mode, the pass
// flags, the vertex flag, per stage its texture-coordinate code, texture
// and transform word, then per stage a texture-stage-state block and a
// sampler-state block, and last a render-state block. Drawing a pass only
// applies these blocks through the state cache.
//
// Stage definitions come from material files through the graphics core:
// an operation or blend code outside the tables, a coordinate source
// outside -3..7 or flags the stages cannot follow fail the stage, and the
// pass is asked again with one stage fewer; a pass that cannot be built
// even with one texture stage, or a program with more passes than a shader
// object holds, leaves the object without passes (it draws nothing).
//
// A pass of a program material names the core's pixel program (and maybe
// a vertex program) in its output stage. Its stages still give the
// samplers, coordinates and frame blend; the programs replace the stage
// operations and the generated vertex shader. Such a pass keeps all its
// stages or fails: the program reads every texture it was given. The
// programs are made on the device when the object is built, so a device
// that refuses one leaves the material invalid before it is drawn.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9shader.h"

using namespace win;

namespace {

// Direct3D values the stages and blends use.
enum : uint32_t {
    // These are the API's own numbers and go to the device unchanged, so they cannot be
    // renumbered.
    TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4,
    TOP_MODULATE2X = 5, TOP_ADD = 7, TOP_ADDSMOOTH = 11, TOP_BLENDTEXTUREALPHA = 13,
    TOP_BLENDTEXTUREALPHAPM = 15, TOP_BLENDCURRENTALPHA = 16, TOP_MODULATEALPHA_ADDCOLOR = 18,
    TOP_BUMPENVMAP = 22,
};
// The first four are sources and TA_COMPLEMENT is a flag added to one of them: 0x12 reads one
// minus the texture.
enum : uint32_t { TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_COMPLEMENT = 0x10 };
enum : uint32_t {
    BL_ZERO = 1, BL_ONE = 2, BL_SRCCOLOR = 3, BL_INVSRCCOLOR = 4, BL_SRCALPHA = 5,
    BL_INVSRCALPHA = 6, BL_DESTCOLOR = 9,
};
enum : uint32_t { CMP_EQUAL = 3, CMP_LESSEQUAL = 4, CMP_GREATEREQUAL = 7 };
enum : uint32_t { STENCIL_REPLACE = 3, STENCIL_INCRSAT = 4, STENCIL_DECRSAT = 5 };
enum : uint32_t { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
enum : uint32_t { FILL_WIREFRAME = 2 };
enum : uint32_t { TEXF_POINT = 1, TEXF_LINEAR = 2, TEXF_ANISOTROPIC = 3, ADDRESS_CLAMP = 3 };
// State numbers double as indexes into Collected and as bit positions in its masks. RS_FOGCOLOR is
// never put in a block; ApplyPass sets it separately because it depends on the haze colour at draw
// time.
enum : uint32_t {
    RS_FILLMODE = 8, RS_ALPHATESTENABLE = 15, RS_SRCBLEND = 19, RS_DESTBLEND = 20,
    RS_CULLMODE = 22, RS_ALPHAREF = 24, RS_ALPHAFUNC = 25, RS_ALPHABLENDENABLE = 27,
    RS_FOGCOLOR = 34, RS_STENCILPASS = 55, RS_STENCILFUNC = 56,
};
enum : uint32_t {
    SAMP_ADDRESSU = 1, SAMP_ADDRESSV = 2, SAMP_MAGFILTER = 5, SAMP_MINFILTER = 6,
    SAMP_MIPFILTER = 7, SAMP_MIPMAPLODBIAS = 8, SAMP_MAXANISOTROPY = 10,
};
// All of these are state numbers but the last: TTFF_PROJECTED is a value for
// TSS_TEXTURETRANSFORMFLAGS.
enum : uint32_t {
    TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3, TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5,
    TSS_ALPHAARG2 = 6, TSS_TEXTURETRANSFORMFLAGS = 24, TTFF_PROJECTED = 0x100,
};

// Stage definition bits.
enum : uint32_t {
    // Two bits tested together; either one is enough.
    TEXFLAG_VERTEX_COLOR = 0x60,
    TEXFLAG_CLAMP_U = 0x80,
    TEXFLAG_CLAMP_V = 0x100,
    TEXFLAG_PROJECTED = 0x1000,
    TEXFLAG_ANISOTROPIC = 0x2000,
    TEXFLAG_LOD_UP = 0x4000,
    TEXFLAG_LOD_DOWN = 0x8000,
    TEXFLAG_NO_MIP_BLEND = 0x10000,
    TEXFLAG_MIP_BLEND = 0x20000,
    TEXFLAG_ALPHA_REF = 0x40000,
    TEXFLAG_KEEP_DEPTH_TEST = 0x80000,
    TEXFLAG_WIREFRAME = 0x400000,
    TEXFLAG_PERTURB = 0x800000,
    TEXFLAG_PROCEDURAL_3D = 0x1000000,
    // The two argument bits, 0x10 and 0x20, by which argument 1 of the colour or of the alpha
    // operation picks the vertex colour.
    ARGFLAG_VERTEX_COLOR = 0x30,
};
// The length of both tables below. Codes from the material are compared with it before they index
// either table.
constexpr uint32_t kOpCodes = 24;
constexpr uint32_t kOpBump = 23;
// As an alpha operation this code passes argument 2 through and does not go through the table.
constexpr uint32_t kKeepAlpha = 16;

// How one operation code maps to the device. With exchange the two arguments trade places; with
// sense the meaning of argument 1's complement bit is reversed.
struct StageOp {
    uint8_t op;
    bool exchange;
    bool sense;
};
// Indexed by the stage's operation code. A TOP_DISABLE entry marks a code the stages cannot carry
// out: BuildStage fails on it and does not write a disabled stage.
constexpr StageOp kStageOps[kOpCodes] = {
    {TOP_SELECTARG1, false, false},
    {TOP_DISABLE, false, false},
    {TOP_DISABLE, false, false},
    {TOP_ADD, false, false},
    {TOP_DISABLE, false, false},
    {TOP_MODULATEALPHA_ADDCOLOR, false, false},
    {TOP_ADDSMOOTH, false, false},
    {TOP_BLENDTEXTUREALPHA, false, false},
    {TOP_DISABLE, false, false},
    {TOP_DISABLE, false, false},
    {TOP_DISABLE, false, false},
    {TOP_BLENDTEXTUREALPHAPM, false, false},
    {TOP_DISABLE, false, false},
    {TOP_MODULATE, false, false},
    {TOP_MODULATE2X, false, false},
    {TOP_MODULATE, false, true},
    {TOP_SELECTARG2, false, false},
    {TOP_DISABLE, false, false},
    {TOP_DISABLE, false, false},
    {TOP_MODULATEALPHA_ADDCOLOR, true, false},
    {TOP_DISABLE, false, false},
    {TOP_BLENDCURRENTALPHA, false, false},
    {TOP_BLENDCURRENTALPHA, true, false},
    {TOP_BUMPENVMAP, false, false},
};

// TEST_ON keeps pixels with alpha at or above a reference, TEST_INVERTED those at or below 255
// minus the reference, and TEST_REF0 compares against 0, which lets every alpha pass.
enum AlphaTest : uint8_t { TEST_NONE, TEST_ON, TEST_INVERTED, TEST_REF0 };
// One frame blend mode. The fog value counts only where forcesFog is set; elsewhere the context's
// own haze colour applies.
struct FrameBlend {
    uint8_t src, dst;
    AlphaTest test;
    bool forcesFog;
    uint32_t fog;
};
// Indexed by the output stage's colour code. Forced fog colours suit the blend, so that a fully
// fogged pixel leaves the frame as it was: black adds nothing under ONE, ONE; white multiplies by
// one under DESTCOLOR, ZERO; and 0x7f under DESTCOLOR, SRCCOLOR gives 2 x 0.498 x the frame, or
// nearly the frame itself.
constexpr FrameBlend kFrameBlends[kOpCodes] = {
    {0, 0, TEST_NONE, false, 0},
    {BL_ONE, BL_ZERO, TEST_ON, false, 0},
    {BL_ONE, BL_ZERO, TEST_INVERTED, false, 0},
    {BL_ONE, BL_ONE, TEST_NONE, true, 0x00000000},
    {BL_SRCALPHA, BL_ONE, TEST_ON, true, 0x00000000},
    {BL_ONE, BL_SRCALPHA, TEST_REF0, true, 0x00000000},
    {BL_ONE, BL_INVSRCCOLOR, TEST_NONE, true, 0x00000000},
    {BL_SRCALPHA, BL_INVSRCALPHA, TEST_ON, false, 0},
    {BL_INVSRCALPHA, BL_SRCALPHA, TEST_INVERTED, false, 0},
    {BL_SRCCOLOR, BL_INVSRCCOLOR, TEST_NONE, true, 0x00000000},
    {BL_INVSRCCOLOR, BL_SRCCOLOR, TEST_NONE, true, 0xffffffff},
    {BL_ONE, BL_INVSRCALPHA, TEST_NONE, true, 0x00000000},
    {BL_INVSRCALPHA, BL_ONE, TEST_ON, true, 0x00000000},
    {BL_DESTCOLOR, BL_ZERO, TEST_NONE, true, 0xffffffff},
    {BL_DESTCOLOR, BL_SRCCOLOR, TEST_NONE, true, 0xff7f7f7f},
    {BL_ZERO, BL_INVSRCCOLOR, TEST_NONE, true, 0x00000000},
    {BL_ZERO, BL_ONE, TEST_NONE, false, 0},
    {BL_ONE, BL_ZERO, TEST_ON, false, 0},
    {BL_ONE, BL_ZERO, TEST_ON, false, 0},
    {BL_SRCALPHA, BL_ONE, TEST_ON, true, 0x00000000},
    {BL_ONE, BL_SRCALPHA, TEST_ON, true, 0x00000000},
    {BL_SRCALPHA, BL_INVSRCALPHA, TEST_ON, false, 0},
    {BL_INVSRCALPHA, BL_SRCALPHA, TEST_ON, false, 0},
    {BL_ZERO, BL_ZERO, TEST_NONE, false, 0},
};

// Device states are 32-bit words, so a float state is passed as its bit pattern: -0.5 becomes
// 0xBF000000.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// States collected by number, written as a block at the end: a mask of
// the states away from their defaults, then their values in order.
template <unsigned N>
struct Collected {
    // Kept apart from the values so that a state put as 0 can be told from one never put; 0 is not
    // every state's default.
    bool set[N] = {};
    uint32_t value[N] = {};
    // The state must be below N. A second Put of the same state replaces the first.
    void Put(uint32_t state, uint32_t v) {
        set[state] = true;
        value[state] = v;
    }
    // The masks (one per 32 states) first, then the values in state order.
    template <class Default>
    void Append(std::vector<uint32_t>* words, Default defaultOf) const {
        // One mask word for each 32 states, rounded up. With two mask words, state 34 is bit 2 of
        // the second. The reader must expect the same number of masks, as a block does not record
        // its own length.
        constexpr unsigned kMasks = (N + 31) / 32;
        // The place is kept as an index because the push_back calls below may move the vector's
        // storage.
        size_t maskAt = words->size();
        words->insert(words->end(), kMasks, 0u);
        for (unsigned state = 0; state < N; ++state) {
            // A state put with its default value is left out, just like one never put, so the mask
            // names only real differences.
            if (set[state] && value[state] != defaultOf(state)) {
                (*words)[maskAt + state / 32] |= 1u << (state % 32);
                words->push_back(value[state]);
            }
        }
    }
};

// CoordCode relies on this range: after testing for -3 and -2 it takes any other negative source
// to be -1.
bool ValidTexArray(int32_t texArray) {
    return texArray >= -3 && texArray <= 7;
}

// A colour or alpha argument from its selection bits: {texture, diffuse,
// factor} for argument 1, {diffuse, factor} for argument 2.
uint32_t Argument(uint32_t args, uint32_t textureBit, uint32_t diffuseBit, uint32_t factorBit) {
    // The first matching bit wins, in the order texture, diffuse, factor. Callers asking for
    // argument 2 pass 0 as the texture bit, which never matches. With no bit set the argument is
    // the result of the stage before.
    if (args & textureBit)
        return TA_TEXTURE;
    if (args & diffuseBit)
        return TA_DIFFUSE;
    if (args & factorBit)
        return TA_TFACTOR;
    return TA_CURRENT;
}

// One texture stage's blocks; false when the stage cannot be built.
bool BuildStage(uint32_t stage, const DdiStageDef& d, uint32_t devCaps, uint32_t compatFlags,
                bool trilinear, bool anisotropic, bool* alphaRef, std::vector<uint32_t>* words) {
    // Must come before the table lookups. Any failure in this function leaves the words of earlier
    // stages in the vector; the constructor cuts them off again.
    if (d.colorOp >= kOpCodes || d.alphaOp >= kOpCodes)
        return false;
    // With this compatibility bit the adapter is not given bump stages, even though the table has
    // an entry for them.
    if ((d.colorOp == kOpBump || d.alphaOp == kOpBump) && (compatFlags & 0x400))
        return false;
    const StageOp& color = kStageOps[d.colorOp];
    if (color.op == TOP_DISABLE)
        return false;
    Collected<SHADER_TSS_COUNT> tss;
    Collected<SHADER_SAMPLER_STATE_COUNT> sampler;

    // Stage 0 has no current colour to read.
    uint32_t arg1 = Argument(d.argFlags, 0x1, 0x10, 0x4);
    if (arg1 == TA_CURRENT && stage == 0)
        return false;
    // The complement bit and the operation's sense are combined as exclusive or. Code 15 has sense
    // set, so it complements argument 1 when bit 0x40 is clear and leaves it alone when the bit is
    // set.
    if (((d.argFlags & 0x40) != 0) != color.sense)
        arg1 |= TA_COMPLEMENT;
    uint32_t arg2 = Argument(d.argFlags, 0, 0x400, 0x100);
    if (d.argFlags & 0x1000)
        arg2 |= TA_COMPLEMENT;
    // The exchange comes after the complements are added, so each complement travels with its
    // argument.
    if (color.exchange)
        std::swap(arg1, arg2);
    tss.Put(TSS_COLOROP, color.op);
    tss.Put(TSS_COLORARG1, arg1);
    tss.Put(TSS_COLORARG2, arg2);

    // Argument 2 is not put, so it stays at the stage's default. This branch also leaves alphaRef
    // as an earlier stage set it.
    if (d.alphaOp == kKeepAlpha) {
        tss.Put(TSS_ALPHAOP, TOP_SELECTARG2);
    } else {
        // A stage with its own alpha operation goes the same way as the colour above, with its own
        // argument bits, and then overwrites alphaRef. The last such stage therefore decides the
        // reference used by BuildOutput.
        const StageOp& alpha = kStageOps[d.alphaOp];
        if (alpha.op == TOP_DISABLE)
            return false;
        uint32_t a1 = Argument(d.argFlags, 0x2, 0x20, 0x8);
        if (a1 == TA_CURRENT && stage == 0)
            return false;
        if (((d.argFlags & 0x80) != 0) != alpha.sense)
            a1 |= TA_COMPLEMENT;
        uint32_t a2 = Argument(d.argFlags, 0, 0x800, 0x200);
        if (d.argFlags & 0x2000)
            a2 |= TA_COMPLEMENT;
        if (alpha.exchange)
            std::swap(a1, a2);
        tss.Put(TSS_ALPHAOP, alpha.op);
        tss.Put(TSS_ALPHAARG1, a1);
        tss.Put(TSS_ALPHAARG2, a2);
        *alphaRef = d.texFlags & TEXFLAG_ALPHA_REF;
    }

    sampler.Put(SAMP_MAGFILTER, TEXF_LINEAR);
    // Either the stage or the global setting asks for anisotropic filtering, but the device must
    // offer at least 4 samples, and bump stages keep linear filtering.
    if (((d.texFlags & TEXFLAG_ANISOTROPIC) || anisotropic) && (devCaps & DX9_CAPS_ANISO4) &&
        d.colorOp != kOpBump && d.alphaOp != kOpBump) {
        sampler.Put(SAMP_MINFILTER, TEXF_ANISOTROPIC);
        // The highest level the device reports; 4 is certain here because the condition above
        // tested for it.
        sampler.Put(SAMP_MAXANISOTROPY, (devCaps & DX9_CAPS_ANISO16)  ? 16
                                        : (devCaps & DX9_CAPS_ANISO8) ? 8
                                                                      : 4);
    } else {
        sampler.Put(SAMP_MINFILTER, TEXF_LINEAR);
    }
    // TEXFLAG_NO_MIP_BLEND overrides all three reasons to blend between mip levels.
    bool mipBlend = (trilinear || (d.texFlags & TEXFLAG_MIP_BLEND) || anisotropic) &&
                    !(d.texFlags & TEXFLAG_NO_MIP_BLEND);
    sampler.Put(SAMP_MIPFILTER, mipBlend ? TEXF_LINEAR : TEXF_POINT);
    // A negative bias picks larger, sharper mip levels. When both flags are set the downward one
    // wins.
    if (d.texFlags & TEXFLAG_LOD_DOWN)
        sampler.Put(SAMP_MIPMAPLODBIAS, FloatBits(-0.5f));
    else if (d.texFlags & TEXFLAG_LOD_UP)
        sampler.Put(SAMP_MIPMAPLODBIAS, FloatBits(0.5f));
    // Projection and clamping concern only a stage that has a texture.
    if (d.texture != -1) {
        if (d.texFlags & TEXFLAG_PROJECTED) {
            // Projected coordinates exist only for generated
            // three-dimensional ones.
            if (!(d.texFlags & TEXFLAG_PROCEDURAL_3D) || d.texArray >= 0)
                return false;
            tss.Put(TSS_TEXTURETRANSFORMFLAGS, TTFF_PROJECTED);
        }
        if (d.texFlags & TEXFLAG_CLAMP_U)
            sampler.Put(SAMP_ADDRESSU, ADDRESS_CLAMP);
        if (d.texFlags & TEXFLAG_CLAMP_V)
            sampler.Put(SAMP_ADDRESSV, ADDRESS_CLAMP);
    }
    // The stage block comes first and the sampler block second, the order in which ApplyPass walks
    // them. Stage defaults depend on the stage number, hence the capture.
    tss.Append(words, [stage](unsigned s) { return Dx9ShaderStageStateDefault(stage, s); });
    sampler.Append(words, [](unsigned s) { return Dx9ShaderSamplerStateDefault(s); });
    return true;
}

// Writes the output stage's part of the pass. The colour code indexes kFrameBlends unchecked here;
// Dx9ShaderStageBuildPass has compared it with the table's length already.
void BuildOutput(const DdiStageDef& d, uint32_t materialFlags, bool alphaRef,
                 std::vector<uint32_t>* words) {
    Collected<SHADER_RS_COUNT> rs;
    const uint32_t mode = d.colorOp;
    const FrameBlend& blend = kFrameBlends[mode];
    // Mode 0 is opaque: blending and alpha test are not put and so stay at their defaults.
    if (mode) {
        rs.Put(RS_ALPHABLENDENABLE, 1);
        rs.Put(RS_SRCBLEND, blend.src);
        rs.Put(RS_DESTBLEND, blend.dst);
        if (blend.test != TEST_NONE) {
            rs.Put(RS_ALPHATESTENABLE, 1);
            if (blend.test == TEST_REF0) {
                rs.Put(RS_ALPHAFUNC, CMP_GREATEREQUAL);
                rs.Put(RS_ALPHAREF, 0);
            } else {
                // Three references: 0xc0 when a stage asked for it, 0x80 for the two cut-out modes
                // 1 and 2, and otherwise 1, which drops only pixels with zero alpha.
                uint32_t ref = alphaRef ? 0xc0 : (mode == 1 || mode == 2) ? 0x80 : 1;
                if (blend.test == TEST_INVERTED) {
                    rs.Put(RS_ALPHAFUNC, CMP_LESSEQUAL);
                    // The mirrored limit: mode 2 keeps alpha up to 127, or up to 63 with the 0xc0
                    // reference, and mode 8 keeps alpha up to 254.
                    rs.Put(RS_ALPHAREF, 255 - ref);
                } else {
                    rs.Put(RS_ALPHAFUNC, CMP_GREATEREQUAL);
                    rs.Put(RS_ALPHAREF, ref);
                }
            }
        }
    }
    // Bit 0x4 wins when both culling bits are set; with neither, both faces are drawn.
    rs.Put(RS_CULLMODE, (materialFlags & 0x4) ? CULL_CCW : (materialFlags & 0x8) ? CULL_CW
                                                                                 : CULL_NONE);
    // At most one stencil behaviour applies, the first bit found in this order. The EQUAL case
    // changes only the comparison and leaves the pass operation at its default.
    if (materialFlags & 0x800000)
        rs.Put(RS_STENCILPASS, STENCIL_INCRSAT);
    else if (materialFlags & 0x1000000)
        rs.Put(RS_STENCILPASS, STENCIL_DECRSAT);
    else if (materialFlags & 0x2000000)
        rs.Put(RS_STENCILFUNC, CMP_EQUAL);
    else
        rs.Put(RS_STENCILPASS, STENCIL_REPLACE);
    if (d.texFlags & TEXFLAG_WIREFRAME)
        rs.Put(RS_FILLMODE, FILL_WIREFRAME);
    // Two empty masks give the output stage a pair of blocks like any other, so ApplyPass can walk
    // all n stages in one loop.
    words->push_back(0);  // the output stage's texture-stage states
    words->push_back(0);  // and sampler states: defaults
    rs.Append(words, [](unsigned s) { return Dx9ShaderRenderStateDefault(s); });
}

// The texture-coordinate code of a stage; false for a source the stages
// cannot read.
bool CoordCode(const DdiStageDef& d, uint32_t* code) {
    // A stage without a texture gets all ones as its code, and its coordinate source is not
    // examined.
    if (d.texture == -1) {
        *code = 0xFFFFFFFF;
        return true;
    }
    if (!ValidTexArray(d.texArray))
        return false;
    // Sources 0 to 7 stand for themselves. The negative ones become generated coordinates, with
    // the source in the low four bits and a count above it: 0x2b is 11 | 2 << 4 and 0x2c is 12 | 2
    // << 4.
    uint32_t c = d.texArray >= 0 ? uint32_t(d.texArray)
                 : d.texArray == -3 ? 0x2028u
                 : d.texArray == -2 ? 0x2bu
                                    : 0x2cu;
    // The additions below work like setting bits, since no two of them overlap. Source 1 with a
    // transform gives 0x8001, source -2 without one gives 0x22b, and a projected, transformed
    // three-dimensional source -3 gives 0x12128.
    const bool transform = d.texTransform != -1;
    if (d.texFlags & TEXFLAG_PROJECTED) {
        // The same condition as in BuildStage. The two must be changed together, because one
        // writes the coordinate code and the other the matching projection state.
        if (!(d.texFlags & TEXFLAG_PROCEDURAL_3D) || d.texArray >= 0)
            return false;
        c += 0x100;
    }
    if (transform)
        c += (d.texFlags & TEXFLAG_PROCEDURAL_3D) ? 0x10000 : 0x8000;
    else if (d.texArray < 0)
        c += 0x200;
    *code = c;
    return true;
}

}  // namespace

// On false the colour is left untouched. ApplyPass depends on this: it passes in the haze colour
// and uses whatever is there afterwards.
bool Dx9ShaderForcedFogColor(uint32_t blendMode, uint32_t* color) {
    if (blendMode >= kOpCodes || !kFrameBlends[blendMode].forcesFog)
        return false;
    *color = kFrameBlends[blendMode].fog;
    return true;
}

// Appends one pass. For n stages, counting the output stage, the coordinate codes start at word 3,
// the textures at 3 + n, the transforms at 3 + 2n and the state blocks at 3 + 3n; with n = 3 the
// blocks start at word 12. ApplyPass and GetVertexInfo use the same offsets. On failure the words
// already appended stay behind, and the caller has to cut the vector back.
bool Dx9ShaderStageBuildPass(uint32_t pass, uint32_t n, const DdiStageDef* defs,
                             uint32_t materialFlags, uint32_t devCaps, uint32_t compatFlags,
                             bool trilinear, bool anisotropic, std::vector<uint32_t>* words) {
    ASSERT_TEXT(n >= 2, "stage");  // a pass needs at least one texture stage
    // The last definition is no texture stage: its colour code is the frame blend mode, and its
    // reserved fields name programs.
    const DdiStageDef& out = defs[n - 1];
    if (out.colorOp >= kOpCodes)
        return false;
    const size_t start = words->size();
    words->reserve(start + 3 + 3 * size_t(n));
    words->push_back(out.colorOp);
    // Plain passes must not name programs. The constructor hands in a copy with both fields set to
    // -1 for a pass that does.
    if (out.reserved[0] != -1 || out.reserved[1] != -1)
        return false;
    // Placeholders for the pass flags and the vertex flag, which are known only after the loops
    // below.
    words->push_back(0);
    words->push_back(0);
    uint32_t flags = 0;
    // Only passes after the first can take this flag, and a textured stage with
    // TEXFLAG_KEEP_DEPTH_TEST takes it away again further down.
    if (pass != 0 && (materialFlags & 0x44000000))
        flags |= DX9_PASS_LESSEQUAL;
    // The mask contains 0x800000 and 0x1000000, the bits that make BuildOutput count the stencil
    // up or down, so those passes write no colour.
    if (materialFlags & 0x1800020)
        flags |= DX9_PASS_NO_COLOR;
    else if (materialFlags & 0x40)
        flags |= DX9_PASS_ALPHA_ONLY;
    uint32_t vertexFlag = 0;
    // The output stage takes part too, which keeps the three lists equally long at n words each.
    for (uint32_t i = 0; i < n; ++i) {
        const DdiStageDef& d = defs[i];
        if ((d.texFlags & TEXFLAG_VERTEX_COLOR) || (d.argFlags & ARGFLAG_VERTEX_COLOR))
            vertexFlag = 1;
        uint32_t code;
        if (!CoordCode(d, &code))
            return false;
        words->push_back(code);
        if (d.texture != -1 && (d.texFlags & TEXFLAG_KEEP_DEPTH_TEST))
            flags &= ~DX9_PASS_LESSEQUAL;
    }
    (*words)[start + 2] = vertexFlag;
    for (uint32_t i = 0; i < n; ++i)
        words->push_back(uint32_t(defs[i].texture));
    for (uint32_t i = 0; i < n; ++i) {
        const DdiStageDef& d = defs[i];
        // All ones stands for no transform, and such a stage does not raise the transform flag.
        if (d.texTransform == -1) {
            words->push_back(0xFFFFFFFF);
            continue;
        }
        flags |= DX9_PASS_TEX_TRANSFORMS;
        if (d.texFlags & TEXFLAG_PERTURB)
            flags |= DX9_PASS_PERTURB;
        // The 0x100 on top of the transform's number marks a perturbed one, so transform 3 is
        // stored as 0x103.
        words->push_back(uint32_t(d.texTransform) + ((d.texFlags & TEXFLAG_PERTURB) ? 0x100 : 0));
    }
    // Carried through the texture stages in order and then given to BuildOutput, which is why the
    // output stage has to be built last.
    bool alphaRef = false;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (!BuildStage(i, defs[i], devCaps, compatFlags, trilinear, anisotropic, &alphaRef,
                        words))
            return false;
    }
    BuildOutput(out, materialFlags, alphaRef, words);
    (*words)[start + 1] = flags;
    return true;
}

namespace {

// Holds the words of all passes in one vector, and a reference in the shader cache for each
// program used. Everything is built in the constructor; later calls only read the words, so the
// pointers they hand out stay good as long as the object lives.
class DxShaderStage final : public IDx9::DxShader {
public:
    DxShaderStage(Dx9Context* context, uint32_t shaderId);
    ~DxShaderStage() override { ReleasePrograms(); }

    uint32_t ApplyPass(uint32_t pass, Dx9PassOutputs* out) override;
    uint32_t PassCount() const override { return m_passCount; }
    void GetVertexInfo(uint32_t pass, uint32_t* vsId, uint32_t* vertexFlags,
                       uint32_t* texCoordCount, const uint32_t** texCoordCodes) const override;
    bool IsValid() const override { return m_passCount != 0; }

private:
    // On failure the ids already stored stay in the arrays, for ReleasePrograms to give back.
    bool AddPrograms(uint32_t pass, int32_t pixelProgram, int32_t vertexProgram);
    void ReleasePrograms();
    const uint32_t* Words(uint32_t pass) const {
        ASSERT_TEXT(m_stateOffset[pass] < m_states.size(), "offset < m_states.Count()");
        return m_states.data() + m_stateOffset[pass];
    }

    // Stays 0 until the last pass has been built, so 0 means the material is invalid.
    uint32_t m_passCount = 0;
    // Counts the output stage as well, so a pass has one texture stage fewer than this. While
    // building it also carries the number of stages asked for.
    uint32_t m_stageCount[SHADER_MAX_PASSES] = {};
    // Offsets and not pointers, because m_states grows while later passes are being built.
    uint32_t m_stateOffset[SHADER_MAX_PASSES] = {};
    std::vector<uint32_t> m_states;
    // Shader-cache ids of a program pass's shaders.
    uint32_t m_pixelShader[SHADER_MAX_PASSES];
    // DX9_SHADER_GENERATED where the pass has no vertex program of its own.
    uint32_t m_vertexShader[SHADER_MAX_PASSES];
};

// The program's record added to the cache: its id, or DX9_SHADER_ID_NONE
// when the program is not of the kind its place says.
uint32_t AddProgram(Dx9ShaderCache* cache, const DdiCallbacks& cb, bool vertex, uint32_t programId) {
    // The callbacks fill in the program's bytes and the names of its constants; the record made
    // from them is what goes to the cache.
    uint32_t byteCount = 0, constantCount = 0;
    const void* bytes = nullptr;
    const char* const* names = nullptr;
    (vertex ? cb.vertexProgramGetData : cb.pixelProgramGetData)(programId, &byteCount, &bytes,
                                                                 &constantCount, &names);
    std::vector<uint8_t> record = Dx9ShaderProgramRecord(bytes, byteCount, constantCount, names);
    // The word at byte 28 of the record is the program's version token, whose upper half tells the
    // kind: 0xFFFE0101 is a vertex program and 0xFFFF0101 a pixel program. An empty record has to
    // be ruled out before that word is read.
    if (record.empty() || ByteLoadLe32(record.data() + 28) >> 16 != (vertex ? 0xFFFEu : 0xFFFFu))
        return DX9_SHADER_ID_NONE;
    return Dx9ShaderCacheAddShader(cache, record.data(), record.size());
}

bool DxShaderStage::AddPrograms(uint32_t pass, int32_t pixelProgram, int32_t vertexProgram) {
    Dx9ShaderCache* cache = Dx9ShaderStateOf(m_context)->shaderCache;
    ASSERT_TEXT(cache, "cache");
    const DdiCallbacks& cb = m_context->callbacks;
    // The id goes straight into the member, so that a later failure in this function still
    // releases it.
    m_pixelShader[pass] = AddProgram(cache, cb, false, uint32_t(pixelProgram));
    if (m_pixelShader[pass] == DX9_SHADER_ID_NONE)
        return false;
    const Dx9ShaderConstList* list = nullptr;
    // Asking for the shader now, and not at the first draw, brings a refusal by the device to
    // light while the object can still be marked invalid. The constant list is not needed here.
    if (!Dx9ShaderCacheGetPixelShader(cache, m_pixelShader[pass], &list))
        return false;
    if (vertexProgram == -1)
        return true;
    m_vertexShader[pass] = AddProgram(cache, cb, true, uint32_t(vertexProgram));
    if (m_vertexShader[pass] == DX9_SHADER_ID_NONE) {
        // ReleasePrograms releases every vertex id other than DX9_SHADER_GENERATED, so the failed
        // id must not stay in the array.
        m_vertexShader[pass] = DX9_SHADER_GENERATED;
        return false;
    }
    return Dx9ShaderCacheGetVertexShader(cache, &list, m_vertexShader[pass], 0, 0, 0, nullptr,
                                         m_context->maxBones) != nullptr;
}

// Runs after a failed build and again on destruction. Each id is reset once handled, so the second
// run releases nothing twice. If the shader state or its cache is already gone, the ids are merely
// dropped.
void DxShaderStage::ReleasePrograms() {
    Dx9ShaderCache* cache = m_context->shaderState ? m_context->shaderState->shaderCache : nullptr;
    for (uint32_t pass = 0; pass < SHADER_MAX_PASSES; ++pass) {
        if (cache && m_pixelShader[pass] != DX9_SHADER_ID_NONE)
            Dx9ShaderCacheRelease(cache, m_pixelShader[pass]);
        if (cache && m_vertexShader[pass] != DX9_SHADER_GENERATED)
            Dx9ShaderCacheRelease(cache, m_vertexShader[pass]);
        m_pixelShader[pass] = DX9_SHADER_ID_NONE;
        m_vertexShader[pass] = DX9_SHADER_GENERATED;
    }
}

DxShaderStage::DxShaderStage(Dx9Context* context, uint32_t shaderId)
    : DxShader(context, shaderId) {
    // The two arrays have no initial values of their own and must be filled before anything can
    // lead to ReleasePrograms, which would take stray values for cache ids.
    std::fill(std::begin(m_pixelShader), std::end(m_pixelShader), DX9_SHADER_ID_NONE);
    std::fill(std::begin(m_vertexShader), std::end(m_vertexShader), DX9_SHADER_GENERATED);
    const Dx9Adapter& adapter = context->adapter;
    const DdiCallbacks& cb = context->callbacks;
    uint32_t filter = 0;
    // The callback is optional; without it, or when it fails, anisotropic filtering is left to the
    // stage flags.
    bool anisotropic = cb.deviceGetModeMetric &&
                       cb.deviceGetModeMetric(context->deviceIndex, GR_METRIC_TEXTURE_FILTER,
                                              &filter) &&
                       filter == 1;
    // One of the SHADER_MAX_STAGES places is kept for the output stage.
    const uint32_t usable = std::min(adapter.maxStages, SHADER_MAX_STAGES - 1);
    bool failed = false;
    // Passes are fetched until one is reported as the last, which sets m_passCount, or until
    // something fails.
    for (uint32_t pass = 0; !m_passCount && !failed; ++pass) {
        if (pass >= SHADER_MAX_PASSES) {
            failed = true;  // more passes than an object holds
            break;
        }
        m_stageCount[pass] = usable + 1;
        m_stateOffset[pass] = uint32_t(m_states.size());
        // Each round asks for the pass with at most the current number of stages. With 4 usable
        // stages a plain pass is asked for with 5, 4, 3 and 2 entries, output stage included,
        // until one can be built.
        for (;;) {
            const void* stages = nullptr;
            uint32_t materialFlags = 0, last = 0;
            // Remembered because the callback gets the m_stageCount array itself and may write the
            // actual count there.
            const uint32_t asked = m_stageCount[pass];
            if (!cb.materialGetPass(shaderId, pass, m_stageCount, &stages, &materialFlags, &last)) {
                failed = true;  // no pass 0, or the passes end without a last one
                break;
            }
            const uint32_t n = m_stageCount[pass];
            // Fewer than two entries would leave no texture stage beside the output stage, and
            // more than asked would exceed the limits set above.
            if (!stages || n < 2 || n > asked) {
                failed = true;
                break;
            }
            auto* defs = static_cast<const DdiStageDef*>(stages);
            const int32_t pixelProgram = defs[n - 1].reserved[0];
            const int32_t vertexProgram = defs[n - 1].reserved[1];
            if (pixelProgram != -1) {
                // The definitions belong to the core and are read-only here, so the program fields
                // are cleared in a copy.
                std::vector<DdiStageDef> copy(defs, defs + n);
                copy[n - 1].reserved[0] = copy[n - 1].reserved[1] = -1;
                if (n - 1 > usable ||
                    !Dx9ShaderStageBuildPass(pass, n, copy.data(), materialFlags,
                                             adapter.devCaps, adapter.compatFlags,
                                             context->trilinear, anisotropic, &m_states) ||
                    !AddPrograms(pass, pixelProgram, vertexProgram)) {
                    // No retry with fewer stages for a program pass; the partial words go away
                    // with everything else below.
                    failed = true;
                    break;
                }
                if (last) {
                    m_passCount = pass + 1;
                    m_states.shrink_to_fit();
                }
                break;
            }
            if (Dx9ShaderStageBuildPass(pass, n, defs, materialFlags, adapter.devCaps,
                                        adapter.compatFlags, context->trilinear, anisotropic,
                                        &m_states) &&
                n - 1 <= usable) {
                if (last) {
                    m_passCount = pass + 1;
                    m_states.shrink_to_fit();
                }
                break;
            }
            // Removes what the failed attempt wrote, so that the next one starts at the offset
            // already recorded for this pass.
            m_states.resize(m_stateOffset[pass]);
            if (n <= 2) {
                failed = true;  // not even one texture stage can be built
                break;
            }
            m_stageCount[pass] = n - 1;
        }
    }
    // One bad pass voids the whole material: words and programs of passes built earlier are
    // dropped too.
    if (failed) {
        m_passCount = 0;
        m_states.clear();
        ReleasePrograms();
    }
    // Done for failed objects as well as for good ones.
    cb.idMark(context->deviceIndex, DDI_MATERIAL_DATA, shaderId);
}

// Fills the outputs with pointers into this object's words and brings the device to the pass's
// states. Returns 0, touching neither, for a pass that does not exist, which covers every pass of
// an invalid material.
uint32_t DxShaderStage::ApplyPass(uint32_t pass, Dx9PassOutputs* out) {
    if (pass >= m_passCount)
        return 0;
    const uint32_t n = m_stageCount[pass];
    const uint32_t* w = Words(pass);
    out->pixelConstants = nullptr;
    // The output stage has no sampler or coordinates of its own, so the counts leave it out
    // although the lists contain its entry.
    out->samplerCount = n - 1;
    out->textures = w + 3 + n;
    out->texCoordCount = n - 1;
    out->texCoordCodes = w + 3;
    out->texTransforms = w + 3 + 2 * n;
    out->passFlags = w[1];
    Dx9ShaderState* s = Dx9ShaderStateOf(m_context);
    // Starts from the haze colour of the context; a blend mode that forces a fog colour replaces
    // it.
    if (m_context->hazeEnabled) {
        uint32_t fog = m_context->hazeColor;
        Dx9ShaderForcedFogColor(w[0], &fog);
        // The fog colour lives beside the cache: its value is compared and
        // kept, its mask bit is left alone.
        if (fog != s->rsValue[RS_FOGCOLOR]) {
            s->rsValue[RS_FOGCOLOR] = fog;
            DX9_CHECK(m_context->device->SetRenderState(RS_FOGCOLOR, fog));
        }
    }
    const uint32_t* block = w + 3 + 3 * n;
    for (uint32_t stage = 0; stage < n; ++stage) {
        // A block is one mask word followed by one value for each bit set, so a mask of 0x16 makes
        // a block of 4 words. The length must be worked out this way to find the next block.
        uint32_t count = 1 + uint32_t(__builtin_popcount(block[0]));
        Dx9ShaderApplyStageStates(m_context, stage, count, block);
        block += count;
        count = 1 + uint32_t(__builtin_popcount(block[0]));
        Dx9ShaderApplySamplerStates(m_context, stage, count, block);
        block += count;
    }
    // The render-state block has two mask words, to match what BuildOutput wrote through
    // Collected.
    uint32_t count = 2 + uint32_t(__builtin_popcount(block[0]) + __builtin_popcount(block[1]));
    Dx9ShaderApplyRenderStates(m_context, count, block);
    // A null pixel shader puts the device back on the fixed-function texture stages, which is what
    // a pass without a program draws with.
    IDirect3DPixelShader9* shader = nullptr;
    if (m_pixelShader[pass] != DX9_SHADER_ID_NONE)
        shader = Dx9ShaderCacheGetPixelShader(s->shaderCache, m_pixelShader[pass],
                                              &out->pixelConstants);
    // The device is called only when the shader differs from the one last set, so curPixelShader
    // has to stay in step with the device.
    if (shader != s->curPixelShader) {
        s->curPixelShader = shader;
        DX9_CHECK(m_context->device->SetPixelShader(shader));
    }
    return 1;
}

void DxShaderStage::GetVertexInfo(uint32_t pass, uint32_t* vsId, uint32_t* vertexFlags,
                                  uint32_t* texCoordCount,
                                  const uint32_t** texCoordCodes) const {
    // There is no result to report a bad pass with, so the caller has to stay below PassCount.
    ASSERT_TEXT(pass < m_passCount, "pass < m_passCount");
    const uint32_t* w = Words(pass);
    *vsId = m_vertexShader[pass];
    *vertexFlags = w[2];
    *texCoordCount = m_stageCount[pass] - 1;
    *texCoordCodes = w + 3;
}

}  // namespace

// The caller owns the object. One that could not be built is returned all the same, with IsValid
// false.
IDx9::DxShader* Dx9ShaderStageCreate(Dx9Context* context, uint32_t shaderId) {
    return new DxShaderStage(context, shaderId);
}
