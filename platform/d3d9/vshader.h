// The vs_1_1 interpreter: a validated token stream (shader.h) compiled once
// into a flat instruction list, then run per vertex.
//
// Registers: r0-r11 (start at 0), v0-v15 (filled by the vertex fetch by the
// stream's dcl usages), c0-c(n-1) (the device's constants, overridden by
// the stream's def literals), a0 (integers), and the outputs oPos, oFog,
// oPts, oD0, oD1, oT0-oT7. Every register number is bounded when the
// stream is compiled; the only index known at run time, c[a0.x + n], reads
// (0, 0, 0, 0) outside the constant file.
//
// Rules where the published ones leave a choice or the hardware differs:
// `mov a0` rounds to nearest (floor(x + 0.5)); scalar instructions (rcp,
// rsq, exp, log, expp, logp) read the last component of their swizzled
// source, which a replicate swizzle makes the one named; rcp and rsq of 0
// give +inf, rsq and log take |x|, log and logp of 0 give -FLT_MAX; dot
// products add left to right in single precision, mad rounds the product
// before the sum. Outputs that the program never writes read oD0 (1,1,1,1),
// oD1 (0,0,0,0), oT (0,0,0,1), oFog 1; oD0, oD1 and oFog are clamped to
// [0, 1] when the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

struct VsProgram;

// Null when the stream is not vs_1_1 or holds what the interpreter does not
// run (a source modifier other than negate, an instruction beyond vs_1_1).
std::shared_ptr<const VsProgram> VsCompile(const uint32_t* tokens, size_t count);
const std::vector<VsDecl>& VsDecls(const VsProgram& p);

// Runs the program on io (v filled; outputs are set, defaults included).
// consts holds `constCount` registers of 4 floats.
void VsRun(const VsProgram& p, const float* consts, size_t constCount, VsIo& io);

}  // namespace win::d3d
