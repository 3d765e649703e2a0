// The renderer's back half (not for callers): primitives set up on the
// screen, rasterised into a rectangle of the target, and the per-pixel
// operations. render.cpp clips and hands screen vertices here; a draw's
// pixel state is one RasterBatch, its primitives go into one or more
// PrimLists (runs of the draw's primitives in order, set up on any thread)
// that any number of tiles then draw.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace win::d3d {

struct State;
struct Image;
struct PsProgram;
class CBaseTexture;
struct TilePool;

// What a vertex carries to its pixels: oD0, the fog factor, then four
// coordinates of each texture coordinate set the stages read (stages.h),
// or, under a pixel shader, of each set and oD1 it reads.
enum { VAR_R, VAR_G, VAR_B, VAR_A, VAR_FOG, VAR_TEX, kVars = VAR_TEX + 36 };
// RasterVarSources' value for the group holding oD1.
inline constexpr int kVarSpecular = 8;

struct ScreenV {
    double x, y;  // pixels; centres at integers
    double z;     // depth in [0, 1] before bias
    double rhw;   // 1 / w
    float var[kVars];
};

// A line or a triangle ready to draw: fixed-point edges, attribute planes.
struct Prim {
    bool line;
    bool ccw;  // a triangle counter-clockwise on the screen
    int32_t x0, y0, x1, y1;  // the pixels it may touch, inclusive, inside the scissor
    // Triangles: edge k is inside where e[k][0] * px + e[k][1] * py + e[k][2] >= 0.
    int64_t e[3][3];
    // Planes (a + b * px + c * py) of depth, 1/w and var * (1/w); those of
    // the texture coordinates are the batch's, from texPlanes.
    double zp[3];
    double wp[3];
    double vp[VAR_TEX][3];
    uint32_t texPlanes;
    // Lines: endpoints in 1/256 pixel along the major axis (x when xMajor).
    bool xMajor;
    int64_t la[2], lb[2];  // start and end, (major, minor), 1/256 pixel
    int32_t first, last;   // the major-axis pixels lit, first to last in either order
    uint32_t ends;         // the first of its two ends in the list's lineEnds
};

// Primitives set up, in draw order, with what they refer to. Cleared for
// each draw, its storage kept: it grows only past the largest draw before.
// A cache line of its own: threads fill lists side by side.
struct alignas(64) PrimList {
    std::vector<Prim> prims;
    std::vector<double> texPlanes;  // 3 per coordinate of each triangle
    std::vector<ScreenV> lineEnds;  // 2 per line
    void Clear() {
        prims.clear();
        texPlanes.clear();
        lineEnds.clear();
    }
};

struct PixelState;

struct RasterBatch {
    RasterBatch();
    ~RasterBatch();
    RasterBatch(const RasterBatch&) = delete;
    RasterBatch& operator=(const RasterBatch&) = delete;
    // False when the target's format is not one the renderer writes.
    bool Begin(const State& s, Image* target, Image* depth);
    // The texture stages, their textures prepared (textures: samplers 0-7;
    // large levels decoded on the pool's threads, null: on this thread).
    void BeginStages(const State& s, const CBaseTexture* const* textures, TilePool* pool);
    // Or a pixel shader in their place.
    void BeginShader(const State& s, const PsProgram& prog, const CBaseTexture* const* textures,
                     TilePool* pool);
    int Vars() const;  // the values each vertex carries: VAR_TEX and the coordinates
    int32_t sx0, sy0, sx1, sy1;  // the scissor: viewport inside the target, exclusive ends
    PixelState* ps;
    // Counter-clockwise triangles' state under two-sided stencil, else null.
    const PixelState* ccw = nullptr;

private:
    void BeginSides(const State& s);
    PixelState* m_ccwStore = nullptr;
};

// The var index of the coordinates stage i reads, -1 when it reads none.
int StageCoordVar(const RasterBatch& b, unsigned stage);
// Under a pixel shader: what each group of four vars from VAR_TEX on
// holds, setOfVar[group's first var] = a coordinate set (0-7) or
// kVarSpecular; other entries are left as they are.
void RasterVarSources(const RasterBatch& b, int* setOfVar);

// Tests: every var a draw carries is interpolated, read or not (from the
// next batch begun on), to compare with the draws that skip the unread.
void RasterInterpolateAllVars(bool all);

// cull: D3DCULL_NONE 1, CW 2, CCW 3. A clipped polygon (n >= 3, convex) is
// culled by its winding, then drawn as a fan. Setting up reads the batch
// only, so lists of one batch fill on several threads at once.
void RasterAddPolygon(const RasterBatch& b, PrimList& out, const ScreenV* v, unsigned n,
                      DWORD cull);
// A triangle as the polygon of its three vertices.
void RasterAddTriangle(const RasterBatch& b, PrimList& out, const ScreenV& v0, const ScreenV& v1,
                       const ScreenV& v2, DWORD cull);
void RasterAddLine(const RasterBatch& b, PrimList& out, const ScreenV& a, const ScreenV& c,
                   bool lastPixel);
// Draws the listed primitives of l (in list order; null: all) over the
// pixels [x0, x1) x [y0, y1).
void RasterTile(const RasterBatch& b, const PrimList& l, const uint32_t* list, size_t count,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1);

}  // namespace win::d3d
