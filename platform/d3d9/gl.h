// The OpenGL device (not for callers): the device core (objects, states,
// trace, validation, device.cpp) with a renderer that draws through OpenGL
// 3.3 core in place of the software one.
//
// Contexts: one per device, drawing into framebuffer objects. A device
// whose window is on an X display gets a GLX context on that window (on a
// connection of its own) and presents by copying the back buffer into the
// window's frame buffer, upside down, and swapping: the frame never leaves
// the card. Other devices (headless, tests) get an EGL context without a
// surface (Mesa's surfaceless platform) and present through the window's
// pixels. Functions are loaded through libepoxy. Every GL call runs on the
// thread that calls the device, which makes its context current where
// another is.
//
// Pixels: the surfaces keep their bytes on the processor as on the
// software device; each image the renderer draws into or samples has a
// copy on the card (Image::remote). A copy is uploaded when the bytes'
// version moved past the one it holds; a draw makes the copy newer, and
// Image::Fetch reads it back before the processor touches the bytes
// (locks, clears, copies, present).
//
// Drawing, in Direct3D 9's conventions:
// - Vertices are fetched on the processor exactly as on the software device
//   (fetch.h). A vertex shader runs on the card as the GLSL translation of
//   the interpreter's compiled form (vshader.h), reading the v registers it
//   uses from one packed array; its float constants go up as one uniform
//   array, by the range of registers that changed since the program last
//   had them. Where the device has more constants than the driver holds
//   (software vertex processing) the interpreter shades on the processor
//   instead. Screen (XYZRHW) vertices go up as they are.
// - Positions: y is flipped and everything moves by half a pixel (Direct3D
//   puts pixel centres at integers, GL at halves), rows are stored top
//   first on both sides; depth runs 0..1 in clip space (clip control where
//   the driver has it, else z becomes 2z - w). Screen (XYZRHW) vertices are
//   placed over the whole target, depth-clamped rather than clipped.
// - The viewport scissors; culling follows Direct3D's clockwise fronts;
//   depth, stencil (both sides), depth bias, blending (separate alpha too)
//   and the colour write mask map to GL state. Each texture unit samples
//   through a sampler object of its own stage's states.
// - The texture stages, fog and alpha test run in a fragment program made
//   from the stage and render states and cached by a key of them; a pixel
//   shader runs as its GLSL translation (pshader.h), for the samplers
//   bound at the draw, followed by the same fog and alpha test. Where the
//   driver links stages as programs of their own (separate shader
//   objects), each vertex and each fragment stage is linked once, cached,
//   and paired with any other in one pipeline, so a stage is compiled once
//   however many it is drawn with; elsewhere a program is linked per pair
//   and cached. Either is bound only when it changes.
// - Shaders are translated when made: a stream whose translation the
//   driver refuses is refused as Direct3D refuses one (INVALIDCALL), its
//   words once in the log.
//
// Not drawn (answering as the software device does): points, untransformed
// vertices without a vertex shader, targets of formats GL cannot draw
// into.
#pragma once

#include <memory>
#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/render.h"

namespace win::d3d {

struct Image;
struct VsProgram;
struct PsProgram;

// What a headless OpenGL 3.3 core context reports, probed once per process.
struct GlAdapter {
    bool ok = false;
    std::string why;  // when not ok
    std::string renderer, vendor, version;
    DWORD vendorId = 0, deviceId = 0;  // PCI ids where the driver tells them
    int maxTexture = 0;
    bool s3tc = false;
};
const GlAdapter& GlProbe();

class GlRenderer {
public:
    virtual ~GlRenderer() = default;
    virtual RenderResult Draw(const RenderDraw& d) = 0;
    // Clears rectangles (already inside the viewport) of the target and the
    // depth surface as Direct3D's Clear does; false where the card cannot
    // (a format it does not draw into), and the processor clears instead.
    virtual bool Clear(Image* target, Image* depth, const D3DRECT* rects, DWORD count,
                       DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    // Shows the back buffer in `window` on its display, scaled to width x
    // height, after `interval` refreshes where the driver can wait for
    // them; false where the renderer does not draw into that window (no
    // display context, or another window): the caller shows the image
    // through the window's pixels.
    virtual bool Show(Image* backBuffer, HWND window, int width, int height, int interval) = 0;
    // Whether the driver compiles the shaders' translations (GLSL 3.30,
    // vshader.h and pshader.h) for a device of `vsConsts` vertex
    // constants; either may be null. A refusal goes once into the log with
    // the driver's words.
    virtual bool Accepts(const VsProgram* vs, unsigned vsConsts, const PsProgram* ps) = 0;
    // Whether Show waits for the refresh itself (the driver's swap control):
    // otherwise the device paces the presents.
    virtual bool ShowWaits() const = 0;
};

struct VsIo;
struct VsFlowConsts;

// For tests: runs the GLSL translation of `p` (vshader.h) on the card for
// each of ios[0 .. n) (their v set), captured by transform feedback, and
// writes the outputs as VsRun does (oPts left alone); false with the
// reason where no context can be made or the driver refuses the program.
bool GlRunVertexShader(const VsProgram& p, const float* consts, unsigned constCount,
                       const VsFlowConsts* flow, VsIo* ios, size_t n, std::string* why);

// Draws the card reported an error for, since the process started (each
// kind of failure is logged once).
unsigned GlDrawErrors();

// A renderer with its own context, drawing into `window` on its display
// where it can (null: never); null with the reason when no context can be
// made.
std::shared_ptr<GlRenderer> GlRendererMake(HWND window, std::string* why);

}  // namespace win::d3d
