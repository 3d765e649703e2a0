// Shader token streams: the check the device runs before it accepts one.
//
// A stream is 32-bit tokens: a version token (0xFFFE0000 | major << 8 |
// minor for vertex shaders, 0xFFFF0000 | ... for pixel shaders), then
// instructions, each an opcode token followed by its parameter tokens, then
// the end token 0x0000FFFF. Comment tokens (opcode 0xFFFE, length in bits
// 16-30) carry data that is skipped. From version 2.0 on an opcode token
// gives its instruction's length in bits 24-27; before that the length
// follows from the opcode. A parameter token names a register: its type in
// bits 28-30 and 11-12, its number in bits 0-10.
//
// Recognised: vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_1_1 to ps_1_4, ps_2_0,
// ps_2_x, ps_3_0. Refused: any other version; a stream that ends (or whose
// instruction or comment claims tokens) beyond the tokens given; an opcode
// the version lacks; a register beyond the version's file (each row a
// matrix instruction reads after its second source's register too) or of a
// kind the instruction may not read or write; for vs_1_1 more than 12 temporaries
// (r0-r11), more than 128 instruction slots (m4x4 takes 4, exp and log 10
// ...), outputs past oD1 or oT7, a constant past the device's count, or an
// instruction reading two different constant or input registers; for pixel
// shaders more arithmetic or texture instructions than the version runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

struct D3dShaderInfo {
    uint32_t version;    // the version token
    bool pixel;
    size_t tokens;       // the stream's length, end token included
    unsigned slots;      // instruction slots (vertex) or instructions (pixel)
    unsigned texSlots;   // pixel shaders: texture instructions
    unsigned temps;      // the highest temporary used (matrix rows too), plus one
};

// Checks tokens[0 .. count) (the end token must lie inside) against the
// version's rules; vertexConsts is the number of float constants the device
// has (its caps). On refusal `why` (when given) says what was wrong.
bool D3dShaderValidate(const uint32_t* tokens, size_t count, unsigned vertexConsts,
                       D3dShaderInfo* info, const char** why = nullptr);

// The registers a matrix instruction (m4x4, m4x3, m3x4, m3x3, m3x2) reads
// from its second source's on, one a row; 1 for any other opcode.
unsigned D3dShaderMatrixRows(unsigned opcode);

}  // namespace win

namespace win::d3d {

// Follows the #version line of the GLSL that the OpenGL device makes of
// shaders and stages: `AT_(n)` gives a value passed from the vertex stage
// to the fragment stage its location where the driver can link the stages
// as programs of their own (so a stage is compiled once, whatever it is
// paired with), and nothing where it cannot. The locations: v_d0 0, v_d1
// 1, v_d0f 2, v_d1f 3, v_t0 to v_t7 4 to 11, v_fog 12.
extern const char* const kGlslStageLink;

}  // namespace win::d3d
