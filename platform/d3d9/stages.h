// The texture stages (not for callers): sampling a draw's textures and
// combining stage by stage into a pixel's colour. raster.cpp calls it per
// pixel with the pixel's interpolated values and their screen derivatives.
//
// Texels are as Direct3D 9 gives them: every format but V8U8 and R32F is
// read from a decoded ARGB 8888 copy of its level, made at draw time by the
// level converter the program installs (render.h) and kept on the level
// until its bytes change (a lock, AddDirtyRect, UpdateTexture, a draw or
// clear into it); V8U8 (signed, -128 gives -1) and R32F (a float) are read
// from their bytes. Without a converter the device decodes only the packed
// colour formats it reads back; other formats read as opaque black.
//
// Sampling: texel centres at (i + 0.5) / size; MAG and MIN filters POINT
// and LINEAR (ANISOTROPIC as LINEAR); MIPFILTER NONE, POINT, LINEAR; the
// level of detail is log2 of the longer of the coordinates' x and y
// derivatives in texels, plus MIPMAPLODBIAS, and the largest level sampled
// is the larger of the texture's SetLOD and MAXMIPLEVEL. The derivatives
// are exact at the pixel's centre (from the attribute planes, perspective
// included), so a pixel's level does not depend on its neighbours or its
// tile. Addressing WRAP, MIRROR, CLAMP, BORDER and MIRRORONCE per axis;
// NaN reads as 0 and huge coordinates are reduced before they become
// texel indices, so no read leaves its level. Cube textures pick the face
// by the major axis of (s, t, r) and filter within it (clamped to its
// edges).
//
// Stages 0-7 run up to the first COLOROP DISABLE; stage i samples sampler
// i with the coordinate set of its TEXCOORDINDEX (generation bits ignored),
// divided by its last coordinate under D3DTTFF_PROJECTED. A stage whose
// sampler has no texture passes CURRENT through for an operation that
// reads the texture, so the default stage 0 (MODULATE with the texture)
// draws the diffuse colour when nothing is bound. Operations outside the
// set the back end emits, and arguments other than DIFFUSE, CURRENT,
// TEXTURE and TFACTOR (with COMPLEMENT or ALPHAREPLICATE), end the chain
// there (logged once). Each stage's result is clamped to [0, 1].
//
// The usual case (one stage selecting or modulating a 2-D ARGB texture with
// the diffuse colour, WRAP or CLAMP) runs span by span, four pixels at a
// time, with the same arithmetic per pixel as one at a time, so a pixel's
// bytes do not depend on where its span or tile begins.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace win::d3d {

struct State;
class CBaseTexture;
struct TilePool;

inline constexpr int kBaseVars = 5;  // oD0 and fog: raster.h's VAR_R .. VAR_FOG
inline constexpr int kMaxSets = 8;
inline constexpr int kMaxLevels = 16;

struct TexLevel {
    int32_t w, h;
    const uint32_t* argb;  // decoded texels, rows of w
    const uint8_t* raw;    // V8U8 and R32F: the level's bytes
    size_t pitch;
};

enum TexKind { TEX_ARGB, TEX_V8U8, TEX_R32F };

struct Sampler {
    bool bound;
    bool cube;
    TexKind kind;
    int32_t first, last;  // levels sampled
    TexLevel lv[6][kMaxLevels];
    DWORD addr[3];
    float border[4];
    uint32_t borderArgb;
    DWORD mag, min, mip;
    float bias;
};

struct Stage {
    DWORD cop, carg1, carg2, aop, aarg1, aarg2;
    bool sample;    // the operation or an argument reads the texture
    int coordVar;   // the var index of the set's first coordinate
    unsigned project;  // 0: none, else the coordinate (1-4) to divide by
    float bump[4];  // BUMPENVMAT00, 01, 10, 11
};

enum { FAST_NONE, FAST_TEXTURE, FAST_MODULATE, FAST_DIFFUSE };

// A stage as StagesShade4 runs it, resolved once for a draw: the
// operations (0: the channel group keeps CURRENT, as an operation on a
// texture not bound does) and the arguments as Direct3D spells them.
struct StageStep {
    DWORD cop, aop;
    DWORD c1, c2, a1, a2;
    bool tex;  // reads its sampler at its coordinates (else the texel is white)
};

struct Stages {
    bool active;     // false: the colour is oD0
    bool fast;       // StagesShadeSpan serves it
    unsigned fastColor, fastAlpha;
    unsigned count;  // stages that run
    Stage st[D3DSTAGES];
    Sampler sm[D3DSTAGES];
    float tfactor[4];
    int vars;  // values interpolated: kBaseVars + 4 per coordinate set used
    // StagesPrepare's steps; false (a bump stage): StagesShade4 combines
    // each pixel as StagesShade does.
    bool stepped;
    StageStep step[D3DSTAGES];
};

// Reads the stage and sampler states and prepares the textures (decoding
// levels as needed); runs on the drawing thread before any tile. A large
// level's stale copy (a target drawn this frame and sampled now, say) is
// decoded in bands of rows on the pool's threads; without a pool, on this
// thread.
void StagesBuild(Stages& s, const State& st, const CBaseTexture* const* textures,
                 TilePool* pool);
// Resolves the stages' steps from st[0 .. count); StagesBuild calls it,
// and whoever fills a Stages by hand.
void StagesPrepare(Stages& s);
// The fast case (Stages::fast) over a span: rgba holds the diffuse rows
// and gets the colours; u, v the coordinates, w each pixel's divisor;
// slopes the x and y slopes of the planes of u / w, v / w and 1 / w.
void StagesShadeSpan(const Stages& s, float* const rgba[4], const float* u, const float* v,
                     const float* w, const float slopes[6], int n);
// A sampler for the texture (null: unbound) under the sampler states samp,
// its levels decoded as StagesBuild decodes them.
void StagesSampler(Sampler& sm, const DWORD* samp, const CBaseTexture* t, TilePool* pool);
// One texture read of a bound sampler at (s, t, r) with their derivatives
// along x and y, the level of detail moved by bias: (r, g, b, a).
void StagesSample(const Sampler& sm, const float c[3], const float dx[3], const float dy[3],
                  float bias, float out[4]);
// Four reads, of a 2 x 2 quad's pixels (lane l of each array; bias null:
// none): the texels of four StagesSample calls, four lanes at once for
// bilinear 2-D ARGB reads under WRAP or CLAMP.
void StagesSample4(const Sampler& sm, const float c[3][4], const float dx[3][4],
                   const float dy[3][4], const float* bias, float out[4][4]);
// A 2 x 2 quad's four reads (lane l of c: pixel l, row by row) at the
// derivatives its differences give, across and down (of r only for a cube):
// StagesSample4's texels at those derivatives.
void StagesSampleQuad(const Sampler& sm, const float c[3][4], const float* bias,
                      float out[4][4]);
// One pixel's colour (r, g, b, a) from its values and their derivatives
// along x and y (only the coordinates' are read; null: no derivatives).
void StagesShade(const Stages& s, const float* var, const float* ddx, const float* ddy,
                 float out[4]);
// Whether the four-pixel reads use the processor's wider registers where it
// has them (the default; the bytes are the same either way): returns the
// setting before.
bool StagesWideReads(bool on);
// Four pixels' colours at once (lane l of each row: var[k][l] is value k
// of pixel l; out[k][l] its channel k): the bytes of four StagesShade
// calls, the textures read four pixels at a time and the stages combined
// four lanes at once.
void StagesShade4(const Stages& s, const float (*var)[4], const float (*ddx)[4],
                  const float (*ddy)[4], float out[4][4]);

}  // namespace win::d3d
