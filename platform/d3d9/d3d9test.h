// The graphics device as tests drive it: adapters, the call trace, failure
// injection and the draws the device accepted.
//
// Adapters are caps profiles. A profile is what a graphics card and its
// driver answer: identifier, 64-bit driver version, the operating system it
// runs on, shader versions and constant count, filter and texture caps, its
// display modes, desktop mode and video memory, and the texture and render
// target formats it takes. D3dProfiles() is the table of the profiles the
// tests choose from; D3dTestSetAdapters installs one or more (Direct3D
// objects made afterwards see them). D3dTestReset goes back to one adapter
// of the first profile, an empty trace, no faults and no draws.
//
// The trace (kept from the first D3dTestReset on, so the program itself
// keeps none; at most 2^20 calls) holds every call made on any Direct3D
// interface, in order: the
// method name ("CreateDevice", "Lock" ...), its arguments as numbers (a
// pointer as its address, a float as its bits, a structure by the fields
// documented below) and its result (AddRef and Release record the count
// they return, other methods without a result 0). Only the caller's calls
// are there: what the device does on its own objects meanwhile is not.
//
// A fault makes a method answer a chosen result instead of doing its work,
// for the next `times` calls (-1: until cleared) whose arguments match:
// every (index, value) pair of `where` must equal the recorded argument.
// The failed call is in the trace with the injected result. Present or
// Reset answering D3DERR_DEVICELOST also loses the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace win {

struct D3dProfile {
    const char* name;
    const char* description;
    DWORD vendorId;
    DWORD deviceId;
    uint64_t driverVersion;  // product, version, subversion, build (16 bits each)
    DWORD osMajor;           // the operating system the driver reports for
    DWORD osMinor;
    DWORD vertexShaderVersion;  // D3DVS_VERSION, 0 for none
    DWORD pixelShaderVersion;   // D3DPS_VERSION, 0 for none
    DWORD maxVertexShaderConst;
    DWORD devCaps;
    DWORD caps2;
    DWORD textureCaps;
    DWORD textureFilterCaps;
    DWORD cubeTextureFilterCaps;
    DWORD maxAnisotropy;
    DWORD maxUserClipPlanes;
    DWORD maxTextureBlendStages;
    DWORD maxSimultaneousTextures;
    DWORD maxTextureSize;
    uint64_t videoMemory;  // bytes
    D3DDISPLAYMODE desktop;
    const D3DDISPLAYMODE* modes;  // X8R8G8B8 modes
    unsigned modeCount;
    const D3DFORMAT* textureFormats;  // usage 0
    unsigned textureFormatCount;
    const D3DFORMAT* targetFormats;  // D3DUSAGE_RENDERTARGET
    unsigned targetFormatCount;
    DWORD maxMultiSample;  // highest sample count, 0 for none
    DWORD multiSampleQualities;  // NONMASKABLE quality levels
    bool opengl = false;  // the device draws through OpenGL
};

// The profiles the tests choose from; the first, "soft" (ps_2_0, vs_2_0,
// 256 vertex constants, hardware vertex processing), is the program's
// adapter.
const std::vector<D3dProfile>& D3dProfiles();
// (null when unknown; "gl" finds D3dGlProfile's, null where it cannot start)
const D3dProfile* D3dProfileFind(const char* name);
// The OpenGL adapter: the software profile's caps with the driver's
// renderer, vendor and ids, drawing through OpenGL; null (and why) when no
// OpenGL 3.3 core context can be made.
const D3dProfile* D3dGlProfile(std::string* why = nullptr);

void D3dTestReset();
void D3dTestSetAdapters(std::vector<D3dProfile> adapters);  // at least one

// --- the trace ---

struct D3dCall {
    std::string method;
    std::vector<uint64_t> args;
    HRESULT result;
};
std::vector<D3dCall> D3dTrace();
void D3dTraceClear();
unsigned D3dTraceCount(const char* method);
// The last call of a method (method empty when there was none).
D3dCall D3dTraceLast(const char* method);
// The methods in order, e.g. "BeginScene Clear EndScene Present".
std::string D3dTraceMethods();
inline uint64_t D3dFloatArg(float f) {
    uint32_t u;
    static_assert(sizeof u == sizeof f);
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}

// Arguments of the structured calls:
//   CreateDevice: adapter, type, focus window, behaviour, then of the
//     presentation parameters width, height, back-buffer format,
//     multisample type, windowed, auto depth-stencil, depth format, flags,
//     presentation interval.
//   Reset: the same nine presentation fields.
//   SetViewport: X, Y, Width, Height, bits of MinZ, bits of MaxZ.
//   Lock (buffers): object, offset, size, flags; LockRect: object,
//     [face,] level, left, top, right, bottom (all 0: whole), flags.
//   CheckDeviceFormat: adapter, type, adapter format, usage, resource type,
//     format.

struct D3dFault {
    std::string method;
    HRESULT result;
    int times;  // -1: until cleared
    std::vector<std::pair<unsigned, uint64_t>> where;
};
void D3dFaultAdd(D3dFault fault);
void D3dFaultClear();

// --- the device's state, for tests ---

// Loses the device, as when another program takes the display: Present and
// TestCooperativeLevel answer D3DERR_DEVICELOST until D3dTestRegain, then
// TestCooperativeLevel answers D3DERR_DEVICENOTRESET until a Reset.
void D3dTestLoseDevice(IDirect3DDevice9* device);
void D3dTestRegain(IDirect3DDevice9* device);

// The draws a device accepted (once tests keep the trace, at most 65536),
// with what they read: the primitive, its
// counts, and the vertex and index data as they were at the draw (a later
// DISCARD lock does not change them).
struct D3dDraw {
    std::string method;
    DWORD primitive;
    UINT primitiveCount;
    int baseVertex;
    UINT minIndex;
    UINT numVertices;
    UINT startVertex;  // DrawPrimitive
    UINT startIndex;   // DrawIndexedPrimitive
    UINT stride;       // of stream 0
    UINT streamOffset;
    std::shared_ptr<const std::vector<uint8_t>> vertices;  // stream 0's bytes
    std::shared_ptr<const std::vector<uint8_t>> indices;   // null when not indexed
    D3DFORMAT indexFormat;
    DWORD fvf;
    bool vertexShader;
    bool pixelShader;
};
std::vector<D3dDraw> D3dTestDraws(IDirect3DDevice9* device);

// Resources of the DEFAULT pool that the device holds now.
unsigned D3dTestDefaultResources(IDirect3DDevice9* device);
// Draws the renderer skipped (points, pixel shaders ...: render.h).
unsigned D3dTestSkippedDraws(IDirect3DDevice9* device);
// Frames the device drew at a present or on a read, and frames it never drew
// (equal to the one shown, or presented without a display and never read).
void D3dTestFrames(IDirect3DDevice9* device, uint64_t* drawn, uint64_t* spared);
// What the frame being recorded costs against its log's limit, and a lower
// limit for a test to reach (frame.h).
size_t D3dTestFrameLogCost(IDirect3DDevice9* device);
void D3dTestSetFrameLogLimit(IDirect3DDevice9* device, size_t bytes);
// Draws not drawn because the next one drew over them.
uint64_t D3dTestOverdrawn(IDirect3DDevice9* device);
// Whether the device's last present reached its window straight from the
// card (the OpenGL device on a window of a display).
bool D3dTestPresentsDirect(IDirect3DDevice9* device);
// Whether the device shows dialog boxes over its back buffer.
bool D3dTestDialogBoxMode(IDirect3DDevice9* device);
// The bytes of the device's depth-stencil surface, every recorded clear and
// draw made (empty without one).
std::vector<uint8_t> D3dTestDepthBytes(IDirect3DDevice9* device);

}  // namespace win
