// The vertex-shader interpreter: a validated token stream (shader.h) of
// version vs_1_1 or vs_2_0 compiled once into a flat instruction list, then
// run per vertex.
//
// Registers: r0-r11 (start at 0), v0-v15 (filled by the vertex fetch by the
// stream's dcl usages), c0-c(n-1) (the device's constants, overridden by
// the stream's def literals), i0-i15 and b0-b15 (vs_2_0: the device's
// integer and boolean constants, overridden by defi and defb), a0 (four
// integers), aL (the innermost loop's counter), and the outputs oPos,
// oFog, oPts, oD0, oD1, oT0-oT7. Every register number is bounded when the
// stream is compiled; the indices known only at run time, c[a0.x + n] and
// in vs_2_0 c[a0.<any> + n] and c[aL + n], read (0, 0, 0, 0) outside the
// constant file.
//
// Rules where the published ones leave a choice or the hardware differs:
// `mov a0` and `mova` round to nearest (floor(x + 0.5)); scalar
// instructions (rcp, rsq, exp, log, expp, logp, pow, sincos) read the last
// component of their swizzled source, which a replicate swizzle makes the
// one named; rcp and rsq of 0 give +inf, rsq, log and pow take |x|, log and
// logp of 0 give -FLT_MAX; nrm scales all four components by rsq of the
// dot product of x, y and z; dot products add left to right in single
// precision, mad and lrp round every product and difference before the
// sum. Outputs that the program never writes read oD0 (1,1,1,1), oD1
// (0,0,0,0), oT (0,0,0,1), oFog 1; oD0, oD1 and oFog are clamped to [0, 1]
// when the program ends.
//
// Flow control (vs_2_0): loop aL, i# runs i#.x times (at most 255) with aL
// from i#.y in steps of i#.z; rep i# runs i#.x times (at most 255); if b#,
// else, endif; call l#, callnz l#, b# (or !b#), ret, label l#. The main
// program ends at its ret (or the end token); subroutines follow it, each
// a label up to its ret. Compiling refuses a stream whose blocks do not
// nest, with loops nested deeper than 4, a ret inside a block, code after a
// ret that no label starts, a call to a label it lacks, recursion, or calls
// nested deeper than 4. A vertex runs at most 65535 instructions, flow
// instructions included; one that would run more stops there with its
// outputs as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win::d3d {

// One vertex's inputs and outputs.
struct VsIo {
    float v[16][4];
    float pos[4];
    float fog;
    float pts;
    float d[2][4];
    float t[8][4];
};

struct VsDecl {
    uint8_t usage;
    uint8_t index;
    uint8_t reg;  // v register
};

// The integer and boolean constants of vs_2_0.
struct VsFlowConsts {
    int32_t i[16][4];
    int32_t b[16];  // non-zero: true
};

inline constexpr unsigned kVsLoopLimit = 255;        // iterations of one loop or rep
inline constexpr unsigned kVsNestLimit = 4;          // loops in loops; calls in calls
inline constexpr unsigned kVsExecutedLimit = 65535;  // instructions per vertex

struct VsProgram;

// Null when the stream is not vs_1_1 or vs_2_0 or holds what the
// interpreter does not run (in vs_1_1 a source modifier other than negate;
// an instruction beyond the version; flow control it refuses, above).
std::shared_ptr<const VsProgram> VsCompile(const uint32_t* tokens, size_t count);
const std::vector<VsDecl>& VsDecls(const VsProgram& p);

// Runs the program on io (v filled; outputs are set, defaults included).
// consts holds `constCount` registers of 4 floats; flow the integer and
// boolean constants (null: all 0).
void VsRun(const VsProgram& p, const float* consts, size_t constCount, VsIo& io,
           const VsFlowConsts* flow = nullptr);

// A number of its own for every compiled program (never reused in the
// process), which a cache of what was made from it can key on.
uint64_t VsSerial(const VsProgram& p);
// Bit n: the program reads v<n>.
uint32_t VsInputRegs(const VsProgram& p);

// The program as a GLSL 3.30 vertex shader running exactly as VsRun does
// (the same rules above, the instruction budget included), for a device
// of `constCount` float constants. Its interface:
// - inputs `v<n>` (vec4) for the registers VsInputRegs names;
// - uniforms `c` (vec4[constCount]), `u_i` (ivec4[16]) and `u_b`
//   (int[16], non-zero: true) for the device's constants, the program's
//   def, defi and defb in their place; `u_fix` (vec4): x and y added
//   times w to the position's x and -y (half a pixel of the viewport, in
//   clip units), z 1 where clip depth must become 2z - w;
// - outputs `v_d0`, `v_d1` (and `v_d0f`, `v_d1f` the same, flat), `v_t0`
//   to `v_t7`, `v_fog`, clamped as VsRun clamps them; gl_Position is oPos
//   with y flipped and moved by u_fix.
std::string VsGlsl(const VsProgram& p, unsigned constCount);

}  // namespace win::d3d
