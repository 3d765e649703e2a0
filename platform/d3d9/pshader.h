// The pixel shader interpreter: ps_1_1 to ps_1_4 and ps_2_0 token streams
// compiled once into a flat instruction list, then run on 2 x 2 quads of
// pixels.
//
// Only a stream the device's check (shader.h) accepts is compiled, and the
// compiler bounds every register number again against the version's file,
// so a run never indexes outside its registers; a program has at most the
// check's instruction budget (ps_2_0: 32 texture and 64 arithmetic), and
// there are no jumps, so a run is bounded too. Texture reads go through the
// stages' sampler (stages.h), which keeps every read inside its level.
//
// A quad is the unit because the level of detail of a texture read comes
// from how its coordinates change across the quad: along x between the
// two pixels of a row, along y between the two of a column, the way the
// stages' derivatives measure it. Pixels outside the primitive run too (as
// helpers) so the covered ones have neighbours; a line's pixel runs as a
// quad of four copies (no derivatives: the largest level).
//
// Lanes 0-3 are the quad's pixels (x, y), (x + 1, y), (x, y + 1) and
// (x + 1, y + 1). texkill and a written depth belong to their lane only.
//
// Versions, as the published instruction sets give them:
// - ps_1_1-1_3: t registers take texture reads (tex, texbem, texm3x3tex,
//   ...) of the stage of their number, from that set's coordinates; the
//   colour is r0. Every value is held in [-1, 1] (constants too); source
//   modifiers bias, bx2, invert, negate and replicate swizzles,
//   destination modifiers _x2, _x4, _d2 and _sat; co-issued pairs read
//   their sources before either writes. texbem and bem use the bump matrix
//   of their destination's stage.
// - ps_1_4: texld, texcrd (with _dz and _dw), bem, texdepth, phase;
//   r0-r5; values in [-8, 8].
// - ps_2_0: float registers without clamping, texld, texldp, texldb,
//   texkill, oC0 and oDepth.
// Scalar operands (rcp, rsq, exp, log, pow, dp2add's third) read the last
// component of their swizzled source, which a replicate swizzle makes the
// one it names; rcp and rsq of 0 give +inf, log of 0 gives -FLT_MAX. A
// sampler without a texture reads (0, 0, 0, 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace win::d3d {

struct Sampler;
struct PsProgram;

inline constexpr int kPsLanes = 4;
inline constexpr int kPsSamplers = 8;     // the device's texture slots
inline constexpr int kPsConsts = 32;      // ps_2_0's constant file

// One quad's inputs and outputs.
struct PsQuad {
    float v[2][4][kPsLanes];  // colours v0 (diffuse) and v1 (specular)
    float t[8][4][kPsLanes];  // texture coordinate sets
    float z[kPsLanes];        // depth of each pixel, [0, 1]
    // Out:
    float color[4][kPsLanes];  // r, g, b, a before any clamping
    float depth[kPsLanes];     // z unless the program writes depth
    bool kill[kPsLanes];
};

// What a draw gives every quad: constants, samplers and the stages'
// bump and projection settings.
struct PsDraw {
    float consts[kPsConsts][4];  // the device's, with the program's def literals
    float lanes[kPsConsts][4][kPsLanes];  // consts, each value over the four lanes
    const Sampler* samplers;     // kPsSamplers of them
    float bump[kPsSamplers][6];  // BUMPENVMAT00, 01, 10, 11, LSCALE, LOFFSET
    unsigned project[kPsSamplers];  // ps_1_1-1_3 tex: 0 or the coordinate (1-4) to divide by
};

// Null when the stream fails the device's check or is of a version this
// interpreter does not run (above 2.0).
std::shared_ptr<const PsProgram> PsCompile(const uint32_t* tokens, size_t count);
// Bits 0-7: the coordinate sets the program reads; bit 8: v1.
uint32_t PsInputs(const PsProgram& p);
uint32_t PsVersion(const PsProgram& p);  // 0x0101 .. 0x0200

// What the program reads of its inputs, component by component (bit k:
// component k): coordinate sets 0-7, v1 (8) and v0 (9). A texture read
// takes its third coordinate only from a cube texture: those components
// are in cube[set], with the stages whose textures decide in
// cubeStages[set]. A ps_1_1-1_3 tex of a set in projected also reads the
// coordinate its stage divides by (PsDraw::project), which the draw gives.
struct PsReads {
    uint8_t comps[10];
    uint8_t cube[8];
    uint8_t cubeStages[8];
    uint8_t projected;
};
const PsReads& PsInputReads(const PsProgram& p);

// Fills d.consts from the device's constants (`count` registers of four
// floats) and the program's literals; samplers, bump and project are the
// caller's.
void PsPrepare(const PsProgram& p, const float* consts, size_t count, PsDraw& d);
void PsRun(const PsProgram& p, const PsDraw& d, PsQuad& q);
// The same run without the compiled steps PsRun takes for the common
// instruction shapes (arithmetic of registers and constants, plain texture
// reads): every instruction through the general interpreter, which gives
// the same bits.
void PsRunGeneral(const PsProgram& p, const PsDraw& d, PsQuad& q);

// Whether the program can leave a pixel unwritten (texkill).
bool PsKills(const PsProgram& p);
// Whether the program writes its pixels' depth (oDepth, texdepth, texm3x2depth).
bool PsWritesDepth(const PsProgram& p);

// A number of its own for every compiled program (never reused in the
// process), which a cache of what was made from it can key on.
uint64_t PsSerial(const PsProgram& p);

// What a sampler holds at a draw, for the GLSL form.
struct PsGlslSampler {
    uint8_t kind = 0;      // 0 no texture (reads (0, 0, 0, 1)), 1 2-D, 2 cube
    uint8_t channels = 0;  // 0 as stored, 1 V8U8 (r, g, 1, 1), 2 R32F (r, 1, 1, 1)
    uint8_t project = 0;   // ps_1_1-1_3 tex: 0 or the coordinate (1-4) to divide by
};

// The program as GLSL 3.30 fragment code running as PsRun does (ranges,
// modifiers, co-issue, texture instructions), for samplers bound as
// `samplers` says, to follow a #version line (it starts with
// kGlslStageLink). `flat` picks the flat colour inputs. The text declares
// its inputs (`v_d0`, `v_d1` or `v_d0f`, `v_d1f`, and the `v_t<n>` it
// reads), its uniforms (`pc`, vec4[32]: the device's constants; `u_s<n>`:
// the samplers; `u_bump`, vec4[8]: BUMPENVMAT00, 01, 10, 11; `u_lum`,
// vec2[8]: BUMPENVLSCALE and LOFFSET) and a function `vec4 ps_()` giving
// the colour before clamping; it discards a killed pixel and writes
// gl_FragDepth when the program writes depth.
std::string PsGlsl(const PsProgram& p, const PsGlslSampler (&samplers)[kPsSamplers], bool flat);

}  // namespace win::d3d
