// The renderer: what turns a draw the device accepted into pixels.
//
// The device's draw methods check a draw (scene, streams, index range) and
// then hand it here as one RenderDraw: the states, the bound surfaces, the
// vertex format, the vertex shader and the stream and index bytes. The
// renderer never calls back into the device.
//
// The pipeline, in Direct3D 9's conventions:
// - Fetch: each declared element (or FVF field) is read into the vertex
//   shader's input register of the same usage and index; FLOAT1-3 fill
//   y, z with 0 and w with 1; D3DCOLOR's bytes B, G, R, A give
//   (R, G, B, A) / 255; UBYTE4 gives its bytes as integers. A read beyond a
//   stream's bytes gives zeros.
// - Vertices: the vs_1_1 and vs_2_0 interpreter (vshader.h) makes clip-space ones;
//   XYZRHW vertices are already screen ones and skip it.
// - Primitives: triangle lists, strips and fans and line lists and strips,
//   culled by their winding on the screen (clockwise is the front), filled
//   or drawn as wire frames; flat shading takes the first vertex's colours.
// - Clipping to -w <= x, y <= w (widened by a guard band, the viewport
//   scissors what lies beyond), 0 <= z <= w and w > 0, in floating point,
//   before anything is snapped; primitives with a NaN or infinite position
//   are dropped whole.
// - Rasterising: screen positions snapped to 1/256 pixel; pixel centres at
//   integer coordinates; 64-bit edge functions; top-left rule; lines lit by
//   the diamond-exit rule, the last pixel too while LASTPIXEL is TRUE.
//   Colours, fog and coordinates are interpolated perspective-correct,
//   depth linearly on the screen.
// - Pixels: colour (the texture stages over oD0, stages.h, or the pixel
//   shader in their place, pshader.h, run on 2 x 2 quads), fog, alpha test,
//   stencil, depth (with bias, or the shader's), blending, colour write
//   mask, then the write into the target's format rounded to nearest.
//
// Draws not covered (points, untransformed vertices without a vertex
// shader, pixel shaders the interpreter does not run, vertex shaders it
// does not run, targets of other formats) draw nothing and answer why; the
// device counts and logs them.
//
// Threads: with a thread starter installed (the program installs one; tests
// may), a device draws with QV_D3D_THREADS threads (the caller's included;
// unset: the processors, at most 8). They shade the draw's vertices in
// runs, set its primitives up in runs (each into a list of its own, binned
// to tiles of the target there), then draw tiles: each tile draws its
// primitives list after list, in draw order, so a pixel sees the same
// sequence of operations as with one thread and the bytes are the same.
// Queued draws (RenderFlush) are set up and draw their tiles together: a
// frame of many draws hands each step of their set-ups to the threads
// once, small draws' too, and waits once for its slowest tile, not once
// a draw.
//
// Memory: a draw works in storage its thread keeps between draws (vertex
// results, primitive lists, bins), so it allocates nothing unless it is
// larger than every draw before it on that thread.
//
// Locking: a draw's workers share nothing writable but the vertices, lists
// and tiles they own; the pool's lock guards only the job hand-out and the
// done count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/d3d9/d3d9.h"

namespace win {

// Installed by the program: starts proc(arg) on a new named thread and
// returns its handle; join waits for it and frees the handle.
struct D3dThreadHooks {
    void* (*start)(void (*proc)(void* arg), void* arg, const char* name);
    void (*join)(void* thread);
};
void D3dSetThreadHooks(const D3dThreadHooks* hooks);  // null: no threads
// The program's log, for the draws the renderer skips (severity, text).
void D3dSetLogProc(void (*log)(int severity, const char* text));
// Installed by the program: decodes one texture level in `format` (width x
// height, rows `pitch` bytes apart) into width * height ARGB 8888 words,
// rows packed, as Direct3D 9 reads the format; false when it does not
// convert the format. Null: only the packed colour formats decode.
using D3dLevelConverter = bool (*)(D3DFORMAT format, UINT width, UINT height, size_t pitch,
                                   const uint8_t* bytes, uint32_t* out);
void D3dSetLevelConverter(D3dLevelConverter convert);

}  // namespace win

namespace win::d3d {

struct State;
struct Image;
struct VsProgram;
struct PsProgram;
struct TilePool;
class CBaseTexture;

enum RenderResult {
    RENDER_DRAWN,
    RENDER_POINTS,          // point lists and point fill mode
    RENDER_FIXED_FUNCTION,  // untransformed vertices without a vertex shader
    RENDER_PIXEL_SHADER,
    RENDER_SHADER_VERSION,  // a vertex shader the interpreter does not run
    RENDER_TARGET_FORMAT,
    RENDER_RESULT_COUNT
};

struct RenderStream {
    const uint8_t* data = nullptr;  // null: not bound
    size_t size = 0;
    UINT offset = 0;
    UINT stride = 0;
};

struct RenderDraw {
    const State* state;
    Image* target;
    Image* depth;  // null: none
    DWORD primitive;
    UINT primitiveCount;
    const D3DVERTEXELEMENT9* elements;  // the declaration, end element included; null: FVF
    size_t elementCount;
    RenderStream streams[16];
    // Vertices [first, first + count) of the streams are read; indices, when
    // given, are relative to baseVertex and already checked to fall there.
    UINT first;
    UINT count;
    const uint8_t* indices;  // null: not indexed
    size_t indexCount;       // of primitive vertices
    bool index32;
    int64_t baseVertex;
    bool vertexShader;
    const VsProgram* program;  // the vertex shader's, null when the interpreter lacks it
    bool pixelShader;
    const PsProgram* pixelProgram;  // the pixel shader's, null when the interpreter lacks it
    const CBaseTexture* textures[D3DSTAGES];  // of samplers 0-7, null: none
    TilePool* pool;  // null: one thread
    // The draw's tiles may wait for RenderFlush (with the pool's threads).
    bool queue;
};

RenderResult RenderPrimitives(const RenderDraw& draw);
// Draws the tiles of the calling thread's queued draws. A queued draw is
// checked and its pixel state made at once (the states it reads are
// copied); its vertices and primitives are set up beside the other queued
// draws', and its pixels drawn, tile by tile with theirs, before the next
// draw that cannot wait with them (another target, depth surface, scissor
// or pool, a texture that is their target, a full queue) and at the
// flush. The caller flushes before anything else reads or writes the
// target or depth surface, and while the objects and bytes the draws were
// given still stand (textures' levels, shaders, stream and index bytes).
void RenderFlush();
// Sets every pixel of `rect` (inside the image) to `pixel`, the image's
// bytes for one pixel (at most 16). With `wait` and the pool's threads the
// fill waits like a queued draw: when the next draw queues and its tiles
// cover the rectangle, each tile fills its part before that draw's
// pixels (a clear costs no hand-out of its own); otherwise before that
// draw, or at the flush. The image's version is bumped at once. keep: the
// bits of each pixel (of 32 bits) that stay as they are, the others set
// from `pixel`; 0: the whole pixel.
void RenderFill(Image& image, const D3DRECT& rect, const uint8_t* pixel, TilePool* pool, bool wait,
                uint32_t keep = 0);
// A read-back of `from` into `to` (the same format and size) in the tiles
// of the flushes until RenderReadBackEnd: a flush whose tiles cover the
// whole of `from`, its target, copies each tile's pixels into `to` once
// drawn, while they are in the cache. RenderReadBackEnd leaves `to`
// holding `from`'s bytes: those a flush copied when neither image changed
// since (and tilesMayHaveCopied: `from` was drawn here, not elsewhere),
// otherwise copied then, a large image in bands on the pool's threads.
void RenderReadBackBegin(const Image& from, Image& to);
void RenderReadBackEnd(TilePool* pool, bool tilesMayHaveCopied);
// Whether the draw writes every pixel of its target with colours that do
// not depend on what the target held: two triangles, seen from the front,
// that make a rectangle over the whole target, through a viewport over all
// of it, without blending, alpha or stencil test, depth test, a pixel
// shader that kills, or a colour channel masked (a full-screen pass, say).
// `draw.pool` is not used; no pixel is drawn.
bool RenderCoversTarget(const RenderDraw& draw);
const char* RenderResultName(RenderResult r);
void RenderLog(int severity, const char* text);  // through the program's log, when set

// The threads a device draws with (the caller's included): QV_D3D_THREADS,
// else the processors the process may use, at most 8.
unsigned TileThreadCount();
// A device's drawing threads: none without a starter or with one thread.
std::unique_ptr<TilePool, void (*)(TilePool*)> TilePoolMake();
// f(context, 0) .. f(context, items - 1) in any order, on the pool's threads
// and the caller's (all on the caller's without a pool); returns when all
// are done.
void TilePoolRun(TilePool* pool, int32_t items, void (*f)(void* context, int32_t item),
                 void* context);
// Holds the pool's workers awake between jobs (true) while a run of jobs
// close together goes on (a frame's), or gives up the hold (false); holds
// nest. A worker still sleeps when no job comes for a couple of
// milliseconds. No pool: nothing.
void TilePoolStayAwake(TilePool* pool, bool awake);

}  // namespace win::d3d
