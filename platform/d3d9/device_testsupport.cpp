// The test side's view of a device (d3d9test.h): its loss and regain, its
// draws, resources and frames. Test support: the tests and benchmarks link
// it, the program does not.
#include <vector>

#include "platform/d3d9/d3d9test.h"
#include "platform/d3d9/frame.h"
#include "platform/d3d9/gl.h"
#include "platform/d3d9/internal.h"

namespace win {

namespace {
// Gives tests a way to read and steer a device's internals through the plain interface pointer.
// Each query treats a null device as having nothing to report and returns zero, false or an empty
// list. The cast is unchecked, so a non-null pointer must really be a d3d::CDevice. Two of the
// queries flush the frame recorder first, so they change when recorded draws are made.
d3d::CDevice* D3dTestDeviceOf(IDirect3DDevice9* device) {
    return static_cast<d3d::CDevice*>(device);
}
}  // namespace

void D3dTestLoseDevice(IDirect3DDevice9* device) {
    if (device)
        D3dTestDeviceOf(device)->m_lost = d3d::CDevice::LOST_LOST;
}

// Only a lost device moves on, and it moves to not reset rather than straight back to working. In
// any other state the call changes nothing.
void D3dTestRegain(IDirect3DDevice9* device) {
    if (device && D3dTestDeviceOf(device)->m_lost == d3d::CDevice::LOST_LOST)
        D3dTestDeviceOf(device)->m_lost = d3d::CDevice::LOST_NOTRESET;
}

// Returns a copy of the list, so later draws do not alter what the test holds.
std::vector<D3dDraw> D3dTestDraws(IDirect3DDevice9* device) {
    return device ? D3dTestDeviceOf(device)->m_draws : std::vector<D3dDraw>{};
}

unsigned D3dTestDefaultResources(IDirect3DDevice9* device) {
    return device ? D3dTestDeviceOf(device)->DefaultResources() : 0;
}

unsigned D3dTestSkippedDraws(IDirect3DDevice9* device) {
    if (device)
        D3dTestDeviceOf(device)->Frames()->Flush();  // a test asks: the draws are made
    return device ? D3dTestDeviceOf(device)->m_skipped : 0;
}

std::vector<uint8_t> D3dTestDepthBytes(IDirect3DDevice9* device) {
    d3d::CSurface* depth = device ? D3dTestDeviceOf(device)->CurrentBindings().depth : nullptr;
    if (!depth)
        return {};
    // Recorded draws must reach the depth image before its bytes are fetched, or the copy would
    // miss them.
    D3dTestDeviceOf(device)->Frames()->Flush();
    depth->m_image.Fetch();
    return depth->m_image.bytes;
}

uint64_t D3dTestOverdrawn(IDirect3DDevice9* device) {
    // No flush here, unlike D3dTestSkippedDraws: the figure is whatever the recorder holds at the
    // time of the call.
    d3d::FrameRecorder* frames = device ? D3dTestDeviceOf(device)->Frames() : nullptr;
    return frames ? frames->Overdrawn() : 0;
}

bool D3dTestPresentsDirect(IDirect3DDevice9* device) {
    return device && D3dTestDeviceOf(device)->PresentsDirect();
}

// Both out pointers are written unconditionally, so neither may be null.
void D3dTestFrames(IDirect3DDevice9* device, uint64_t* drawn, uint64_t* spared) {
    d3d::FrameRecorder* frames = device ? D3dTestDeviceOf(device)->Frames() : nullptr;
    *drawn = frames ? frames->Drawn() : 0;
    *spared = frames ? frames->Spared() : 0;
}

size_t D3dTestFrameLogCost(IDirect3DDevice9* device) {
    d3d::FrameRecorder* frames = device ? D3dTestDeviceOf(device)->Frames() : nullptr;
    return frames ? frames->LogCost() : 0;
}

void D3dTestSetFrameLogLimit(IDirect3DDevice9* device, size_t bytes) {
    if (d3d::FrameRecorder* frames = device ? D3dTestDeviceOf(device)->Frames() : nullptr)
        frames->SetLogLimit(bytes);
}

bool D3dTestDialogBoxMode(IDirect3DDevice9* device) {
    return device && D3dTestDeviceOf(device)->m_dialogBoxMode;
}

}  // namespace win
