// Where and how much of a frame is drawn, and getting pixels back out:
// clearing, the render target (back buffer or a render-target texture),
// the viewport as fractions of the target, the clip planes, copying the
// back buffer into a texture and reading the finished frame back.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/img/img.h"

using namespace win;

namespace {

// With this flag set, a clear made while the back buffer is the target also clears colour, even if
// the command asks for depth or stencil alone.
constexpr uint32_t kCompatClearTargetWithDepth = 0x80000;
// With this flag set, a texture target gets a depth surface bound even when the command wants no
// depth buffer.
constexpr uint32_t kCompatTargetNeedsDepth = 0x800000;

// Nulling the pointer lets callers use this on a surface that was never made or is already
// released, and lets a later null test tell that it is gone.
void TargetRelease(IDirect3DSurface9** surface) {
    if (*surface) {
        (*surface)->Release();
        *surface = nullptr;
    }
}

// The depth surface is fetched once and the context keeps that reference. The device answers
// whichever depth surface is bound at the time, so this has to run before another one is bound for
// a texture target.
void FetchSurfaces(Dx9Context* context) {
    Dx9DeviceGetBackBuffer(context);
    if (!context->depthSurface)
        DX9_CHECK(context->device->GetDepthStencilSurface(&context->depthSurface));
}

// The depth buffer for a render-target texture of w x h: the device's own
// when the texture fits in the back buffer and that is not multisampled,
// else the render-target depth surface, grown to cover both sizes.
uint32_t TargetDepth(Dx9Context* context, uint32_t w, uint32_t h, IDirect3DSurface9** depth) {
    // Direct3D 9 wants a depth surface at least as large as the colour target and with the same
    // multisample type, hence all three tests.
    if (w <= context->backBufferDesc.Width && h <= context->backBufferDesc.Height &&
        context->backBufferDesc.MultiSampleType == D3DMULTISAMPLE_NONE) {
        *depth = context->depthSurface;
        return DX9_OK;
    }
    if (context->targetDepthSurface && context->rtDepthWidth >= w && context->rtDepthHeight >= h) {
        *depth = context->targetDepthSurface;
        return DX9_OK;
    }
    // Each side grows separately, so targets of different shapes share one surface: holding
    // 512x256 and asked for 256x512, it makes 512x512, and both then fit without another create.
    uint32_t width = w > context->rtDepthWidth ? w : context->rtDepthWidth;
    uint32_t height = h > context->rtDepthHeight ? h : context->rtDepthHeight;
    // The old surface goes first so its video memory is free for the new one. Zeroing the size
    // means that after a failed create the next call asks only for its own size, not the grown
    // one.
    TargetRelease(&context->targetDepthSurface);
    context->rtDepthWidth = context->rtDepthHeight = 0;
    // Drops the video memory copies of managed resources to make room; the runtime uploads them
    // again from their system memory copies when they are next used.
    context->device->EvictManagedResources();
    HRESULT hr = context->device->CreateDepthStencilSurface(
        width, height, context->depthFormat, D3DMULTISAMPLE_NONE, 0, 1,
        &context->targetDepthSurface, nullptr);
    // Running out of video memory is an answer for the caller, not a failed check: the target is
    // still bound, without depth, and the code is passed on.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        *depth = nullptr;
        return DX9_OUT_OF_VIDEO_MEMORY;
    }
    if (hr < 0)
        Dx9CheckResult(hr, __FILE__, __LINE__);
    context->rtDepthWidth = width;
    context->rtDepthHeight = height;
    *depth = context->targetDepthSurface;
    return DX9_OK;
}

// The back buffer copied into the read-back surface, resolved first when it
// is multisampled; answers the result of the copy.
uint32_t CopyBackBuffer(Dx9Context* context, IDirect3DSurface9* back, uint32_t w, uint32_t h) {
    IDirect3DDevice9* device = context->device;
    IDirect3DSurface9* resolved = nullptr;
    // GetRenderTargetData does not read a multisampled surface, so the samples are first resolved
    // into a plain render target of the same size and format.
    if (context->backBufferDesc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        D3DFORMAT format = context->backBufferDesc.Format;
        HRESULT hr = device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, 0,
                                                &resolved, nullptr);
        // One more try after evicting managed resources. If that fails too, it is logged and the
        // copy below is made from the back buffer itself, whose result then decides the answer.
        if (hr < 0) {
            device->EvictManagedResources();
            hr = device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, 0, &resolved,
                                            nullptr);
        }
        if (hr < 0) {
            LogMsg(2,
                   "Unable to create temp resolving surface for anti-aliased back buffer. "
                   "(%u, %u) %u 0x%08x",
                   unsigned(w), unsigned(h), unsigned(format), unsigned(hr));
            resolved = nullptr;
        } else {
            hr = device->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_POINT);
            if (hr < 0) {
                LogMsg(2, "StretchRect to resolve surface failed. (%u, %u) %u 0x%08x",
                       unsigned(w), unsigned(h), unsigned(format), unsigned(hr));
                TargetRelease(&resolved);
            }
        }
    }
    // The destination must be a system memory surface of the same size and format as the source;
    // Dx9FrameRead makes sure of that before it calls here.
    HRESULT hr = device->GetRenderTargetData(resolved ? resolved : back,
                                             context->readbackSurface);
    TargetRelease(&resolved);
    if (hr == D3DERR_DEVICELOST)
        return DX9_DEVICE_LOST;
    if (hr == D3DERR_NOTAVAILABLE)
        return DX9_NOT_SUPPORTED;
    return hr < 0 ? DX9_UNKNOWN : DX9_OK;
}

}  // namespace

// Formats with unused X bits share a code with their alpha twins, so the answer alone does not
// tell whether the alpha bits carry meaning.
uint32_t Dx9ReadbackFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R8G8B8:
            return GR_FORMAT_RGB888;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            return GR_FORMAT_ARGB8888;
        case D3DFMT_R5G6B5:
            return GR_FORMAT_RGB565;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            return GR_FORMAT_ARGB1555;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
            return GR_FORMAT_ARGB4444;
        default:
            ErrAssert("No valid case for switch variable 'mode.Format'", __FILE__, __LINE__);
    }
}

uint32_t Dx9DeviceClear(Dx9Context* context, const DdiCmdClear* cmd) {
    if (!context->device) {
        ASSERT_TEXT(context->device, "context->device");
        return DX9_NO_DEVICE;
    }
    if (Dx9BeginScene(context) != DX9_OK)
        return DX9_DEVICE_LOST;
    DWORD flags = 0;
    if ((cmd->flags & GR_CLEAR_COLOR) ||
        (context->devRenderTarget == DDI_INVALID_ID &&
         (context->adapter.compatFlags & kCompatClearTargetWithDepth)))
        flags |= D3DCLEAR_TARGET;
    if (cmd->flags & GR_CLEAR_DEPTH) {
        // Dx9RenderTargetSet sets depthDisabled from the command, so a target chosen without a
        // depth buffer must not be sent depth or stencil clears.
        ASSERT_TEXT(!context->depthDisabled, "!context->depthDisabled");
        flags |= D3DCLEAR_ZBUFFER;
    }
    // A stencil request is dropped when there is no stencil buffer, because Direct3D fails the
    // whole Clear, colour and depth included, if asked for a buffer that is not there.
    if ((cmd->flags & GR_CLEAR_STENCIL) && context->hasStencil) {
        ASSERT_TEXT(!context->depthDisabled, "!context->depthDisabled");
        flags |= D3DCLEAR_STENCIL;
    }
    // With no rectangles given, Clear covers the current viewport, not the whole target. Depth
    // goes to the far value 1 and stencil to 0; only the colour comes from the command.
    context->device->Clear(0, nullptr, flags, cmd->color, 1.0f, 0);
    return DX9_OK;
}

// Turns the stored fractions into pixels of the current target, so it has to run after
// devRenderTarget is set. If the texture's size cannot be had, the back buffer's size is used.
uint32_t Dx9ViewportApply(Dx9Context* context) {
    uint32_t width = context->backBufferDesc.Width;
    uint32_t height = context->backBufferDesc.Height;
    uint32_t target = context->devRenderTarget;
    if (target != DDI_INVALID_ID) {
        uint32_t w = 0, h = 0;
        if (Dx9TextureGetSize(context, target, &w, &h)) {
            width = w;
            height = h;
        }
    }
    if (int32_t(width) < 0 || int32_t(height) < 0) {
        LogMsg(2, "rt 0x%x, width %u, height %u, bb width %u, bb height %u", unsigned(target),
               unsigned(width), unsigned(height), unsigned(context->backBufferDesc.Width),
               unsigned(context->backBufferDesc.Height));
        ASSERT_TEXT(int32_t(width) >= 0, "(int)width >= 0");
        ASSERT_TEXT(int32_t(height) >= 0, "(int)height >= 0");
    }
    const float* v = context->viewport;
    auto w = float(width), h = float(height);
    // The fractions count y upwards and Direct3D counts it downwards, so top comes from y1 and
    // bottom from y0: {0, 0.5, 1, 1} on 800x600 gives top 0 and height 300, the upper half. Edges
    // are rounded rather than sizes, so two viewports sharing a fraction share the same pixel
    // edge.
    unsigned left = MathRoundToUnsigned(v[0] * w);
    unsigned right = MathRoundToUnsigned(v[2] * w);
    unsigned top = MathRoundToUnsigned((1 - v[3]) * h);
    unsigned bottom = MathRoundToUnsigned((1 - v[1]) * h);
    D3DVIEWPORT9 viewport{left, top, right - left, bottom - top, 0.0f, 1.0f};
    return context->device->SetViewport(&viewport) < 0 ? DX9_NOT_SUPPORTED : DX9_OK;
}

// The fractions are stored before any check, so they are kept even with no device or a lost one,
// and the next Dx9ViewportApply picks them up.
uint32_t Dx9ViewportSet(Dx9Context* context, const DdiCmdViewport* cmd) {
    context->viewport[0] = cmd->x0;
    context->viewport[1] = cmd->y0;
    context->viewport[2] = cmd->x1;
    context->viewport[3] = cmd->y1;
    if (!cmd->applyNow)
        return DX9_OK;
    if (!context->device) {
        ASSERT_TEXT(context->device, "context->device");
        return DX9_NO_DEVICE;
    }
    if (!context->devLost)
        Dx9ViewportApply(context);
    return DX9_OK;
}

uint32_t Dx9ClipPlanesApply(Dx9Context* context, const float* matrix) {
    // Planes reach the device folded into the projection by the draw code
    // (every adapter draws user clip planes in the shader), so only the
    // count is brought up to date.
    (void)matrix;
    // Four floats make a plane, so 12 floats count as 3 planes.
    context->clipPlanes = uint32_t(context->clipPlaneArray.size() / 4);
    return DX9_OK;
}

uint32_t Dx9ClipPlanesSet(Dx9Context* context, const DdiCmdClipPlanes* cmd) {
    if (!context->device) {
        ASSERT_TEXT(context->device, "context->device");
        return DX9_NO_DEVICE;
    }
    // The core writes the planes right behind the command; its size says
    // how many fit.
    ASSERT(cmd->size >= sizeof(DdiCmdClipPlanes) &&
           (cmd->size - sizeof(DdiCmdClipPlanes)) / 16 >= cmd->count);
    auto* planes = reinterpret_cast<const uint8_t*>(cmd + 1);
    // Replaces the whole former set; a count of zero leaves it empty. The size check above rounds
    // down to whole planes: 40 bytes behind the command hold 2 planes, not 3.
    context->clipPlaneArray.resize(size_t(cmd->count) * 4);
    if (cmd->count)
        __builtin_memcpy(context->clipPlaneArray.data(), planes, size_t(cmd->count) * 16);
    // Without applyNow the planes are stored but clipPlanes keeps its old count until the next
    // Dx9ClipPlanesApply.
    if (cmd->applyNow && !context->devLost)
        Dx9ClipPlanesApply(context, nullptr);
    return DX9_OK;
}

// A matrix may be left out only when the id is DDI_INVALID_ID. The plane count is refreshed here
// as well.
void Dx9ClipSetFrustum(Dx9Context* context, const float* matrix, uint32_t frustumId) {
    ASSERT_TEXT(frustumId == DDI_INVALID_ID || matrix,
                "frustumId == DDI_INVALID_ID || matrix");
    context->frustumId = frustumId;
    Dx9ClipPlanesApply(context, matrix);
}

uint32_t Dx9RenderTargetSet(Dx9Context* context, const DdiCmdRenderTarget* cmd) {
    if (!context->device) {
        ASSERT_TEXT(context->device, "context->device");
        return DX9_NO_DEVICE;
    }
    if (context->devLost)
        return DX9_DEVICE_LOST;
    IDirect3DDevice9* device = context->device;
    FetchSurfaces(context);
    // Recorded before anything is bound, because Dx9ViewportApply reads it to choose whose size
    // the fractions refer to.
    context->devRenderTarget = cmd->textureId;
    if (cmd->textureId == DDI_INVALID_ID) {
        context->depthDisabled = 0;
        DX9_CHECK(device->SetRenderTarget(0, context->backBuffer));
        DX9_CHECK(device->SetDepthStencilSurface(context->depthSurface));
        // Comes after SetRenderTarget, which resets the viewport to the whole target and would
        // undo an earlier one.
        Dx9ViewportApply(context);
        return DX9_OK;
    }
    uint32_t format = GR_FORMATS, w = 0, h = 0;
    IDirect3DSurface9* surface = nullptr;
    uint32_t result =
        Dx9TextureGetRenderSurface(context, cmd->textureId, 0, 1, &format, &w, &h, &surface);
    if (!surface)
        return result;
    // Follows the command alone: when the compatibility flag binds a depth surface nobody asked
    // for, depth still counts as disabled for Dx9DeviceClear.
    context->depthDisabled = !cmd->useDepthBuffer;
    IDirect3DSurface9* depth = nullptr;
    result = DX9_OK;
    if (cmd->useDepthBuffer || (context->adapter.compatFlags & kCompatTargetNeedsDepth))
        result = TargetDepth(context, w, h, &depth);
    HRESULT hr = device->SetRenderTarget(0, surface);
    // The driver refused the target, so the depth binding is left as it was and needReset is
    // raised.
    if (hr == D3DERR_DRIVERINTERNALERROR) {
        surface->Release();
        context->needReset = 1;
        return DX9_TARGET_FAILED;
    }
    // A null depth unbinds the previous surface, which might not suit this target. The device
    // holds its own reference to the bound colour surface, so the one obtained above can be
    // released.
    device->SetDepthStencilSurface(depth);
    surface->Release();
    return result;
}

uint32_t Dx9BackBufferCopy(Dx9Context* context, const DdiCmdCopyToTexture* cmd) {
    if (context->devLost)
        return DX9_DEVICE_LOST;
    Dx9EndScene(context);
    ASSERT_TEXT(context->devRenderTarget == DDI_INVALID_ID,
                "context->devRenderTarget == DDI_INVALID_ID");
    IDirect3DSurface9* back = nullptr;
    DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    uint32_t format = GR_FORMATS, w = 0, h = 0;
    IDirect3DSurface9* surface = nullptr;
    Dx9TextureGetRenderSurface(context, cmd->textureId, 0, 0, &format, &w, &h, &surface);
    uint32_t result = DX9_NOT_SUPPORTED;
    // The copy is one to one without filtering, so the texture must match the back buffer exactly;
    // otherwise nothing is copied and DX9_NOT_SUPPORTED is returned.
    if (surface && w == context->backBufferDesc.Width && h == context->backBufferDesc.Height) {
        HRESULT hr = context->device->StretchRect(back, nullptr, surface, nullptr, D3DTEXF_NONE);
        result = DX9_OK;
        // A lost device is an ordinary answer here; other failures log both formats before the
        // result is checked.
        if (hr == D3DERR_DEVICELOST) {
            result = DX9_DEVICE_LOST;
        } else if (hr < 0) {
            D3DSURFACE_DESC desc{};
            surface->GetDesc(&desc);
            LogMsg(2, "Failed to copy %u to %u.\n", unsigned(Dx9DeviceGetFormat(context)),
                   unsigned(desc.Format));
            Dx9CheckResult(hr, __FILE__, __LINE__);
        }
    }
    if (surface)
        surface->Release();
    back->Release();
    return result;
}

uint32_t Dx9FrameRead(Dx9Context* context, const DdiCmdReadFrame* cmd) {
    if (!context->device) {
        ASSERT_TEXT(context->device, "context->device");
        return DX9_NO_DEVICE;
    }
    if (context->devLost)
        return DX9_DEVICE_LOST;
    Dx9EndScene(context);
    Dx9PerfHudDrawOver(context);
    Dx9DrawForgetVertexFormat(context);
    IDirect3DSurface9* source = nullptr;
    uint32_t format = GR_FORMATS, w = 0, h = 0;
    uint32_t result = DX9_OK;
    bool ownSurface = false;
    if (context->devRenderTarget != DDI_INVALID_ID) {
        result = Dx9TextureGetRenderSurface(context, context->devRenderTarget, 1, 1, &format, &w,
                                            &h, &source);
        if (result != DX9_OK) {
            if (source)
                source->Release();
            return result;
        }
        // An empty target counts as success, and the command's convert is not called.
        if (!w || !h) {
            if (source)
                source->Release();
            return DX9_OK;
        }
        ownSurface = true;
    } else {
        w = context->backBufferDesc.Width;
        h = context->backBufferDesc.Height;
        if (!w || !h)
            return DX9_OK;
        D3DFORMAT display = Dx9DeviceGetFormat(context);
        format = Dx9ReadbackFormat(display);
        // The system memory surface is kept between reads and remade only when the size or display
        // format changes.
        if (!context->readbackSurface || context->readbackWidth != w ||
            context->readbackHeight != h || context->readbackFormat != display) {
            TargetRelease(&context->readbackSurface);
            HRESULT hr = context->device->CreateOffscreenPlainSurface(
                w, h, display, D3DPOOL_SYSTEMMEM, &context->readbackSurface, nullptr);
            if (hr == D3DERR_INVALIDCALL)
                LogMsg(2, "(%u, %u, %u)\n", unsigned(w), unsigned(h), unsigned(display));
            if (hr < 0)
                Dx9CheckResult(hr, __FILE__, __LINE__);
            context->readbackWidth = w;
            context->readbackHeight = h;
            context->readbackFormat = display;
        }
        IDirect3DSurface9* back = nullptr;
        DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        result = CopyBackBuffer(context, back, w, h);
        back->Release();
        source = context->readbackSurface;
    }
    D3DLOCKED_RECT locked{};
    // Rows are locked.Pitch bytes apart, which may be more than the pixels need. If there is no
    // surface or the lock fails, convert still runs, with null pixels and a pitch of 0.
    if (source && source->LockRect(&locked, nullptr, D3DLOCK_READONLY) >= 0) {
        cmd->convert(cmd->bits, cmd->format, cmd->width, cmd->height, locked.pBits, format, w, h,
                     uint32_t(locked.Pitch));
        DX9_CHECK(source->UnlockRect());
    } else {
        cmd->convert(cmd->bits, cmd->format, cmd->width, cmd->height, nullptr, format, w, h, 0);
    }
    // Only the texture's surface is released here; the read-back surface belongs to the context
    // and serves the next read.
    if (ownSurface && source)
        source->Release();
    return result;
}
